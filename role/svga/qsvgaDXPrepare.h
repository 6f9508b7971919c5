// Preparing a DX context for a draw, a dispatch or another operation that
// reads bound state: everything the context binds must be present, guest
// surface ids are resolved to renderer handles where the renderer needs
// them, and `validBits` records what is established, so that the next
// operation with unchanged bindings costs one comparison.
//
// An absent object fails the preparation (SVGA_ErrorDriver; its binding is
// reset to unbound where the step says so); the steps after it are not run
// and keep their bits. Nothing is fetched back and nothing is allocated.
#pragma once

#include <cstdint>

struct SVGADXContext;

// The masks the operations pass: every draw (all but the compute shader),
// and dispatches.
inline constexpr uint32_t SVGADX_PREPARE_DRAW = 0x3FFFF;
inline constexpr uint32_t SVGADX_PREPARE_DISPATCH = 0x6A411;

// True when the context is ready for an operation that needs `mask` (bit 0x1,
// the renderer context, is always needed).
bool SVGA_PrepareDXContext(SVGADXContext *context, uint32_t mask);

// The shader step: `which` is SVGADX_VALID_SHADERS (graphics stages; a vertex
// shader must be bound) or SVGADX_VALID_CSSHADER (compute stage).
bool SVGA_PrepareDXShader(SVGADXContext *context, uint32_t which);
