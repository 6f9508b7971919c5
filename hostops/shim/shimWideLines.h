// Wide-line emulation: when `qel.shim.wideLines` is set and the host's native
// line width is small, draws of wide lines (and smooth lines, and wireframe
// triangles) get a generated geometry shader that widens every line into a
// screen-aligned quad, fed with the width and the viewport size through
// geometry-stage constant buffer 0. Start, stop and the draw hooks, as start,
// stop, the shader defines and the DX and pre-DX draws use them.
#pragma once

#include <cstdint>

#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

struct QEL3dDXContext;
struct Shim3DContext;
struct Shim3DDirtyState;
struct TARGIOutputSignature;

inline constexpr uint32_t SHIM3D_WIDE_LINE_TABLE_START = 512;
inline constexpr uint32_t SHIM3D_WIDE_LINE_TABLE_MAX = 16384;
inline constexpr float SHIM3D_WIDE_LINE_HOST_LIMIT = 10.0f;
inline constexpr uint32_t SHIM3D_WIDE_LINE_VARIANTS = 4; // smooth bit | triangle bit << 1

// One guest vertex shader's outputs (POSITION last) and its geometry shaders.
struct Shim3DWideLineProgram {
   int16_t gsIds[SHIM3D_WIDE_LINE_VARIANTS]; // -1 = not built
   uint8_t count;
   TARGIOutputSignatureEntry entries[]; // `count` of them
};

struct Shim3DWideLines {
   Shim3DWideLineProgram **programs; // by vertex-shader id
   uint32_t capacity;
   uint32_t constantSid; // -1 until the first emulated draw
   uint8_t enabled;
   uint8_t warned;
   float thresholds[2]; // aliased, smooth
   float lastWidth;
   float viewportSize[2];
};

// What one draw's check replaced, for the restore after the draw.
struct Shim3DWideLineDraw {
   uint8_t replacedGS;
   uint8_t fillChanged;
   uint8_t cullChanged;
   uint8_t savedFillMode;
   uint8_t savedCullMode;
   uint32_t dirtyFlags;
   uint32_t gsId; // the geometry shader bound before the draw
   Shim3DConstantBufferBinding savedConstantBuffer; // GS constant buffer 0 before the draw
};

// Enables emulation when the host's widest line is below 10.
void ShimWideLines_Start(Shim3DWideLines *wl);
// A guest vertex shader's (or a fixed-function VS variant's) outputs, kept for
// its wide-line geometry shaders; nothing while emulation is off.
void ShimWideLines_KeepOutputs(Shim3DWideLines *wl, uint32_t shaderId,
                               const TARGIOutputSignature *outputs);
// The shader id is released: its geometry shaders and record go.
void ShimWideLines_ForgetProgram(Shim3DWideLines *wl, uint32_t shaderId);
// Frees the table and its records and destroys the constant surface.
void ShimWideLines_Stop(Shim3DWideLines *wl);
// Before a draw: true when the geometry stage was replaced for wide lines.
bool ShimWideLines_Check(Shim3DContext *ctx, Shim3DDirtyState *dirty, Shim3DWideLineDraw *draw);
// After such a draw: puts the states back; GS constant buffer 0 comes from
// the DX context when one is given, else from the binding saved by the check.
void ShimWideLines_Restore(Shim3DContext *ctx, const QEL3dDXContext *dx, Shim3DWideLineDraw *draw);
