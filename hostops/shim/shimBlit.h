// Shim3D's quad blits: the video blitter, the video box clear, the quad
// stretch blit and the binding helpers the blits and the multisample copies
// share. Private to hostops/shim.
#pragma once

#include <cstdint>

#include "hostops/shim/shim3d.h"

// Draws the stretch blit of an AYUV source through the video blitter.
void Shim3D_VideoBltStretch(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                            uint32_t mode);

// Flags of the quad stretch blit.
enum : uint32_t {
   SHIM3D_QUADBLT_LINEAR = 0x1,
   SHIM3D_QUADBLT_SRGB = 0x2,
   SHIM3D_QUADBLT_SCALE_BIAS = 0x4,
   SHIM3D_QUADBLT_MIRROR_X = 0x8,
   SHIM3D_QUADBLT_MIRROR_Y = 0x10,
   SHIM3D_QUADBLT_OPAQUE = 0x20,
};
// The quad stretch blit (no render op leads to it); `clip` NULL for none.
void Shim3D_QuadStretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                           const QELRenderOpsSignedRect *clip, uint32_t flags);

// The direction that samples face `face` (0..5) of a cube at the 2D
// coordinate (u, v).
void Shim3D_CubeDirection(uint32_t face, float u, float v, float out[3]);
// Rotates the quad's texture coordinate 0 by `quarterTurns` (0..3).
void Shim3D_RotateQuad(Shim3DQuadVertex vertices[4], uint32_t quarterTurns);
// The video box clear's colour made valid for a format: floats kept, YUV
// components to 0..255, integers to their channel's range (whole values),
// normalised values to -1..1 or 0..1; NaN gives 0.
void Shim3D_NormalizeClearColor(uint32_t format, float rgba[4]);

// ---- binding helpers on a draw state and its dirty record ----
void ShimBlit_SetViewport(Shim3DDrawState *st, Shim3DDirtyState *dirty, float width, float height,
                          float maxDepth);
void ShimBlit_BindRenderTarget(Shim3DDrawState *st, Shim3DDirtyState *dirty, void *view);
void ShimBlit_BindPSView(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t slot, void *view);
void ShimBlit_BindPSSampler(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t slot, void *sampler);
// A clamped sampler without mips from the context's sampler cache.
void *ShimBlit_LookupSampler(Shim3DContext *ctx, bool linear, uint32_t format);
// Uploads the vertices to the vertex ring and binds them as vertex buffer 0,
// with no index buffer, a triangle strip and no pixel-stage constant buffer 0.
void ShimBlit_BindVertices(Shim3DDrawState *st, Shim3DDirtyState *dirty, const Shim3DQuadVertex vertices[4]);
