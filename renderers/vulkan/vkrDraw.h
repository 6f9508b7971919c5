// Draw and dispatch host operations: Shim3D's render state and change record
// turned into calls of the command encoder's setters (only for the groups
// and fields that changed), then the draw, dispatch or clear. A few derived
// values in the device record turn, for example, a change of the geometry
// shader into a change of the viewport count only when it matters.
#pragma once

#include <cstdint>

#include "public/shim3dHostOps.h"
#include "public/shim3dRecords.h"

struct VKRCommandEncoder;
struct VKRDevice;
struct VKRResourceView;
struct VKRSampler;
struct VKRShader;
struct VKRSurface;
struct VKRBlendState;
struct VKRViewportDesc;
struct VKRRasterizerDesc;
struct VKRDepthStencilDesc;
struct VKRInputLayout;
struct VKRVertexBufferBinding;
struct VKRGuestRect;
struct VKRShaderStateInputs;

// Groups of the change record the preparations test.
enum : uint32_t {
   VKR_DRAW_OTHER_KIND_GROUPS = 0x1EA10, // re-applied after an operation of the other kind
   // Groups that make the shaders be set. The blend group (0x1000) is left
   // out: no stage's key reads the blend state (the shader-state inputs'
   // alpha-to-coverage and dual-source flags are not filled from it), so a
   // blend change alone would find the same variants. A key that comes to
   // read it puts the group back.
   VKR_DRAW_SHADER_GROUPS = 0x8794,
};

// What the preparation reads of a shader.
struct VKRDrawShaderInfo {
   uint32_t resourceCount; // shader-resource slots it declares (<= 128)
   uint32_t samplerCount;  // <= 16
   uint32_t uavCount;      // <= 64
   uint8_t psOutputMask;   // render targets a pixel shader writes
   bool writesViewportIndex;
   uint8_t primitiveClass; // output of a geometry or domain shader: 0 points, 1 lines, 2 triangles
};
VKRDrawShaderInfo VKR_Shader_DrawInfo(const VKRShader *shader);

// The encoder calls of the preparations, as a table so that tests see which
// setters a change reaches.
struct VKRDrawEncoderOps {
   bool (*MergeShimDirty)(VKRCommandEncoder *enc, bool isDraw, Shim3DDirtyState *dirty);
   void (*ClearShimDirty)(VKRCommandEncoder *enc);
   void (*AddShimDirty)(VKRCommandEncoder *enc, uint32_t bits);
   void (*SetFramebuffer)(VKRCommandEncoder *enc, uint32_t slotMask,
                          VKRResourceView *const *colorViews, VKRResourceView *depthView);
   void (*SetViewports)(VKRCommandEncoder *enc, uint32_t count, const VKRViewportDesc *viewports,
                        bool noHalfPixel);
   void (*SetScissor)(VKRCommandEncoder *enc, uint32_t index, int32_t left, int32_t top,
                      int32_t right, int32_t bottom);
   void (*SetBlendState)(VKRCommandEncoder *enc, const VKRBlendState *blend,
                         bool usesBlendConstants);
   void (*SetBlendConstants)(VKRCommandEncoder *enc, const float *rgba);
   void (*SetRasterizationState)(VKRCommandEncoder *enc, const VKRRasterizerDesc *desc,
                                 bool rasterizationOff, bool linePrimitives);
   void (*SetDepthStencilState)(VKRCommandEncoder *enc, const VKRDepthStencilDesc *desc,
                                uint32_t flags);
   void (*SetStencilReference)(VKRCommandEncoder *enc, uint8_t value);
   void (*SetStencilWriteMask)(VKRCommandEncoder *enc, uint8_t value);
   void (*SetStencilCompareMask)(VKRCommandEncoder *enc, uint8_t value);
   void (*SetDepthBias)(VKRCommandEncoder *enc, float constant, float clamp, float slope);
   void (*SetLineWidth)(VKRCommandEncoder *enc, float width);
   void (*SetLineStipple)(VKRCommandEncoder *enc, uint32_t factor, uint32_t pattern);
   void (*SetSampleState)(VKRCommandEncoder *enc, bool multisample, uint32_t sampleMask,
                          uint32_t forcedSampleCount);
   uint32_t (*SetVertexLayout)(VKRCommandEncoder *enc, const VKRInputLayout *layout);
   void (*SetVertexBuffers)(VKRCommandEncoder *enc, const VKRVertexBufferBinding *vbs,
                            uint32_t count);
   void (*SetStreamOutput)(VKRCommandEncoder *enc, void *layout, const uint32_t *targets);
   bool (*SetShaderResources)(VKRCommandEncoder *enc, uint32_t stage, uint32_t numViews,
                              VKRResourceView *const *views, uint32_t numSamplers,
                              VKRSampler *const *samplers);
   void (*SetUAVs)(VKRCommandEncoder *enc, uint32_t end, uint32_t start,
                   VKRResourceView *const *views);
   void (*SetShaders)(VKRCommandEncoder *enc, const VKRShaderStateInputs *in, VKRShader *vs,
                      VKRShader *hs, VKRShader *ds, VKRShader *gs, VKRShader *ps);
   void (*SetPrimitiveTopology)(VKRCommandEncoder *enc, uint32_t svgaType, bool primitiveRestart);
   void (*SetShimConstants)(VKRCommandEncoder *enc, const Shim3DDrawState *state,
                            const Shim3DDirtyState *dirty, uint32_t firstStage,
                            uint32_t endStage, bool dx);
   void (*SetDispatchShader)(VKRCommandEncoder *enc, VKRShader *cs);
   void (*SetIndexBuffer)(VKRCommandEncoder *enc, VKRSurface *surface, uint32_t indexType,
                          uint32_t offset);
   void (*SetDrawIndirectBuffer)(VKRCommandEncoder *enc, VKRSurface *surface, uint32_t offset);
   void (*SetDispatchIndirectBuffer)(VKRCommandEncoder *enc, VKRSurface *surface,
                                     uint32_t offset);
   void (*Draw)(VKRCommandEncoder *enc, uint32_t kind, uint32_t first, uint32_t count,
                int32_t baseVertex, uint32_t firstInstance, uint32_t instanceCount, bool indexed);
   void (*DrawAuto)(VKRCommandEncoder *enc, uint32_t kind);
   void (*Dispatch)(VKRCommandEncoder *enc, uint32_t kind, uint32_t x, uint32_t y, uint32_t z);
   void (*ClearAttachments)(VKRCommandEncoder *enc, uint32_t flags, const uint32_t *rgba,
                            uint32_t stencil, uint32_t numRects, const VKRGuestRect *rects,
                            float depth);
   // The device's zero-filled buffer read by indexed draws without index format.
   VKRSurface *(*NullVertexBuffer)(VKRDevice *dev);
};
extern const VKRDrawEncoderOps VKRDrawEncoder;
// Replaces the table (tests); null restores the encoder's.
void VKR_Draw_SetEncoderOps(const VKRDrawEncoderOps *ops);

// Derived values kept between preparations (the device's draw-state bytes).
void VKR_Draw_ResetDerived(VKRDevice *dev);

// The preparations; false when the operation is skipped.
bool VKR_Draw_PrepareDrawState(VKRDevice *dev, VKRCommandEncoder *enc, uint32_t cid,
                               Shim3DDrawState *state, Shim3DDirtyState *dirty, bool dx);
bool VKR_Draw_PrepareDispatchState(VKRCommandEncoder *enc, uint32_t cid, Shim3DDrawState *state,
                                   Shim3DDirtyState *dirty);
bool VKR_Draw_PrepareTexturesAndSamplers(VKRCommandEncoder *enc, const Shim3DDrawState *state,
                                         uint32_t firstStage, uint32_t endStage);
void VKR_Draw_PrepareUAViews(VKRCommandEncoder *enc, const Shim3DDrawState *state, bool draw);
// Whether a draw of this state can make a valid pipeline: a topology of
// 1..42, a vertex shader, and with a patch list both or neither of the hull
// and domain shaders.
bool VKR_Draw_CanDraw(const Shim3DDrawState *state);
// Which scissor rectangle a viewport gives (clamped to the bounds, cut by the
// scissor when the test is on, left and top at least 0, an empty result all
// zeros, right and bottom at most 32768).
struct VKRScissorInputs {
   int32_t x0, y0, x1, y1; // the clamped viewport
   bool scissorTest;
   Shim3DScissorRect scissor;
};
Shim3DScissorRect VKR_Draw_ScissorFor(const VKRScissorInputs &in);

// Host operations.
void VKR_Draw_Draw(SHIM3D_HOSTCTX, uint32_t vertexCount, uint32_t startVertex);
void VKR_Draw_DrawIndexed(SHIM3D_HOSTCTX, uint32_t indexCount, uint32_t startIndex,
                          int32_t baseVertex);
void VKR_Draw_DrawInstanced(SHIM3D_HOSTCTX, uint32_t vertexCountPerInstance,
                            uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance);
void VKR_Draw_DrawInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset);
void VKR_Draw_DrawIndexedInstanced(SHIM3D_HOSTCTX, uint32_t indexCountPerInstance,
                                   uint32_t instanceCount, uint32_t startIndex,
                                   int32_t baseVertex, uint32_t startInstance);
void VKR_Draw_DrawIndexedInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid,
                                           uint32_t byteOffset);
void VKR_Draw_DrawAuto(SHIM3D_HOSTCTX);
void VKR_Draw_Dispatch(SHIM3D_HOSTCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);
void VKR_Draw_DispatchIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset);
void VKR_Draw_Clear(SHIM3D_HOSTCTX, uint32_t flags, const float *rgba, float depth,
                    uint32_t stencil, uint32_t numRects, const QELRenderOpsRect *rects);
void VKR_Draw_ColorFill(VKRDevice *dev, void *rtView, uint32_t argb, uint16_t logicOp,
                        uint16_t rop3, const QELRenderOpsRect *rect);
