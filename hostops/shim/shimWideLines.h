// Wide-line emulation state and the draw hooks, as start, stop and the DX
// draws use them. (stubs/shimWideLinesStandin.cpp until wide lines are built.)
#pragma once

#include <cstdint>

struct QEL3dDXContext;
struct Shim3DContext;
struct Shim3DDirtyState;

struct Shim3DWideLines {
   void *programs;
   uint32_t capacity;
   uint32_t constantSid;
   uint8_t enabled;
   uint8_t warned;
   float thresholds[2];
   float lastWidth;
   float viewportSize[2];
};

// What one draw's check replaced, for the restore after the draw.
struct Shim3DWideLineDraw {
   uint8_t replacedGS;
   uint32_t gsId;
};

struct TARGIOutputSignature;

void ShimWideLines_Start(Shim3DWideLines *wl);
// A guest vertex shader's outputs, kept for its wide-line geometry shaders.
void ShimWideLines_KeepOutputs(Shim3DWideLines *wl, uint32_t shaderId,
                               const TARGIOutputSignature *outputs);
// The shader id is released: its wide-line program goes.
void ShimWideLines_ForgetProgram(Shim3DWideLines *wl, uint32_t shaderId);
void ShimWideLines_Stop(Shim3DWideLines *wl);
// Before a draw: true when the geometry stage was replaced for wide lines.
bool ShimWideLines_Check(Shim3DContext *ctx, Shim3DDirtyState *dirty, Shim3DWideLineDraw *draw);
// After such a draw: puts the DX context's own geometry stage back.
void ShimWideLines_Restore(Shim3DContext *ctx, const QEL3dDXContext *dx, Shim3DWideLineDraw *draw);
