// The draw preparation, vertex buffers, draws and dispatches of the
// command encoder.
#pragma once

#include <cstdint>

struct VKRCommandEncoder;
struct VKREncodeBuffer;
struct VKRSurface;

struct VKRVertexBufferBinding {
   VKRSurface *surface; // null: none
   uint32_t stride;
   uint32_t offset;
};
void VKR_CommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc, const VKRVertexBufferBinding *vbs,
                                         uint32_t count);

// Under the geometry-shader patch emulation: the device's patch buffer view,
// sized for `vertexCount` vertices of the bound vertex shader's outputs, in
// the reserved UAV slot (the slot after the bound ones).
void VKR_CommandEncoder_PlacePatchBuffer(VKRCommandEncoder *enc, uint32_t vertexCount);
// Records all dirty state for a draw and returns the active buffer; none when
// the draw cannot be recorded (no rendering could be begun, no pipeline).
VKREncodeBuffer *VKR_CommandEncoder_PrepareDrawState(uint32_t kind, VKRCommandEncoder *enc,
                                                     uint32_t vertexCount, VKRSurface *indexBuffer,
                                                     VKRSurface *drawAutoBuffer);
// A draw: indexed or not, indirect when an indirect-draw buffer is set.
void VKR_CommandEncoder_Draw(VKRCommandEncoder *enc, uint32_t kind, uint32_t first, uint32_t count,
                             int32_t baseVertex, uint32_t firstInstance, uint32_t instanceCount,
                             bool indexed);
void VKR_CommandEncoder_AfterDraw(VKRCommandEncoder *enc);
bool VKR_CommandEncoder_CheckVertexBounds(VKRCommandEncoder *enc, uint32_t firstVertex,
                                          uint32_t vertexCount, uint32_t firstInstance,
                                          uint32_t instanceCount);
// A dispatch, indirect when an indirect-dispatch buffer is set.
void VKR_CommandEncoder_Dispatch(VKRCommandEncoder *enc, uint32_t kind, uint32_t x, uint32_t y,
                                 uint32_t z);
