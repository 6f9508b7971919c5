// The legacy (pre-DX) command handlers: contexts, shaders and their state,
// the surface copy, the stretch and present blits, mipmap generation, the
// logic operations and the pre-DX draw and clear.
//
// Every body comes from the guest. The surface copy and the context and
// shader commands refuse with ReplayFifo_Error, the state, blit and draw
// commands with SVGA_ErrorDriver; a refused command returns 257 and writes
// nothing.
#pragma once

#include <cstdint>
#include <span>

#include "role/replay/replayFifoCmdTable.h"

struct SVGA3dContext;
struct QSVGASurface;

namespace replaycmd {
std::span<const ReplayFifoCmdRegistration> LegacyContextRegistrations(void);
std::span<const ReplayFifoCmdRegistration> LegacySurfaceRegistrations(void);
// A refused state, blit or draw command: counts SVGA_ErrorDriver (the debug
// build logs the file and line) and returns 257.
uint32_t RefuseDriverAt(const char *file, int line);
}  // namespace replaycmd

// One texture-state element of a legacy context: the checks and the effect
// of the texture-state command (the backend switch re-applies a context's
// bindings with it). FALSE when the element was refused (counted).
bool ReplayCmd_SetSingleTextureState(SVGA3dContext *context, uint32_t stage, uint32_t name,
                                     uint32_t value);

// After a backend switch: the texture stages, render targets and shader
// bindings of a legacy context take the new renderer ids.
void ReplayCmd_RebindLegacyContext(SVGA3dContext *context);

// The stricter surface-copy rule (no caller in the replay): FALSE for
// buffers, copy-incompatible formats, D16 with L16, a multisampled source,
// a multisampled destination unless allowed; in strict mode also compressed
// and special formats, signed formats, a copy onto itself, and anything
// but P8 to P8 or a destination bound as render target or depth-stencil.
bool QSVGASurface_CheckCopyStrict(const QSVGASurface *src, const QSVGASurface *dst,
                                  bool allowMultisampledDest, bool strict);
