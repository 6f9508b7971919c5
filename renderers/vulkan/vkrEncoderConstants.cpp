// The internal vertex ring and the shim-constant surfaces.
#include "renderers/vulkan/vkrEncoderConstants.h"

#include <algorithm>
#include <cstring>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

uint32_t RoundUp(uint32_t v, uint32_t a)
{
   return (v + a - 1) & ~(a - 1);
}

uint64_t ActiveSequence(VKRCommandEncoder *enc)
{
   VKR_CommandEncoder_GetCommandBuffer(enc);
   return enc->activeBuffer->sequence;
}

// Where the next write of the current quarter starts: packed after the
// active buffer's own writes, else at the next 256-byte boundary.
uint32_t NextPosition(const VKRInternalBuffers *in, uint64_t active)
{
   return RoundUp(in->position, in->quarterWriter[in->quarter] == active ? 16 : 256);
}

}  // namespace

VKRSurface *VKR_CommandEncoder_CreateInternalBuffer(VKRCommandEncoder *enc, uint32_t size,
                                                    uint32_t bindFlags)
{
   VKRSurfaceDesc d{};
   d.sid = 0xFFFFFFFFu;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.usage = QEL3D_SURFACE_USAGE_DYNAMIC;
   d.bindFlags = static_cast<uint16_t>(bindFlags);
   d.mipLevels = 1;
   d.sampleCount = 1;
   d.width = size;
   d.height = d.depth = d.arraySize = 1;
   return VKR_Surface_Create(enc->dev, &d, nullptr);
}

void VKR_CommandEncoder_SetInternalVertexData(VKRCommandEncoder *enc, const void *data,
                                              uint32_t length, uint32_t stride)
{
   // Internal callers only: a quarter is the most one call may write.
   VERIFY(length <= VKR_INTERNAL_VB_QUARTER);
   VKREncoderState *st = &enc->current;
   VKRInternalBuffers *in = &st->internal;
   if (in->vertexRing == nullptr) {
      in->vertexRing =
         VKR_CommandEncoder_CreateInternalBuffer(enc, VKR_INTERNAL_VB_SIZE,
                                                 QEL3D_SURFACE_BIND_VERTEX_BUFFER);
      VERIFY(in->vertexRing != nullptr && in->vertexRing->buffer != VK_NULL_HANDLE);
      in->vertexMap = static_cast<uint8_t *>(VKR_Memory_Map(enc->dev, &in->vertexRing->allocation));
      VERIFY(in->vertexMap != nullptr);
      in->quarter = 0;
      in->position = 0;
      in->quarterEnd = VKR_INTERNAL_VB_QUARTER;
   }
   const uint64_t active = ActiveSequence(enc);
   uint32_t pos = NextPosition(in, active);
   if (pos + length > in->quarterEnd) {
      const uint32_t next = (in->quarter + 1) % 4;
      if (in->quarterWriter[next] > enc->completedSequence) {
         VKR_CommandEncoder_SyncToSequence(enc, in->quarterWriter[next], VKR_SYNC_InternalVB);
      }
      in->quarter = next;
      in->position = next * VKR_INTERNAL_VB_QUARTER;
      in->quarterEnd = in->position + VKR_INTERNAL_VB_QUARTER;
      pos = NextPosition(in, ActiveSequence(enc));
   }
   memcpy(in->vertexMap + pos, data, length);
   in->quarterWriter[in->quarter] = ActiveSequence(enc);
   in->position = pos + length;
   in->vertexRing->lastUseSequence = in->quarterWriter[in->quarter];
   if (!(in->vertexRing->memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
      const uint64_t atom = std::max<uint64_t>(enc->dev->props.limits.nonCoherentAtomSize, 1);
      const uint64_t base = in->vertexRing->allocation.offset;
      VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      r.memory = in->vertexRing->allocation.memory;
      r.offset = (base + pos) / atom * atom;
      uint64_t end = (base + pos + length + atom - 1) / atom * atom;
      const uint64_t limit = base + in->vertexRing->allocation.size;
      r.size = (end > limit ? limit : end) - r.offset;
      VK.FlushMappedMemoryRanges(enc->dev->device, 1, &r);
   }

   VKRVertexInput *vi = &st->vertex;
   VkVertexInputBindingDescription &b = st->key.vertexBindings[0];
   if (b.binding != 0 || b.stride != stride || b.inputRate != VK_VERTEX_INPUT_RATE_VERTEX) {
      b = {0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
      st->pipelineKeyDirty = true;
   }
   if (vi->buffers[0] != in->vertexRing->buffer || vi->surfaces[0] != in->vertexRing) {
      vi->buffers[0] = in->vertexRing->buffer;
      vi->surfaces[0] = in->vertexRing;
      vi->vertexBuffersDirty = true;
   }
   if (vi->bindingCount != 1 || vi->appOffsets[0] != pos) {
      vi->bindingCount = 1;
      vi->appOffsets[0] = pos;
      vi->vertexInputDirty = true;
      vi->vertexBuffersDirty = true;
   }
   if (st->key.vertexBindingCount != 1) {
      st->key.vertexBindingCount = 1;
      for (uint32_t i = 1; i < VKR_MAX_VERTEX_BINDINGS; i++) {
         st->key.vertexBindings[i] = {};
         st->key.instanceDivisors[i] = 0;
      }
      st->pipelineKeyDirty = true;
      vi->vertexInputDirty = true;
   }
}

void VKR_CommandEncoder_UploadShimConstants(VKRCommandEncoder *enc, uint32_t stage, uint32_t slot,
                                            uint32_t vec4Count, const void *data)
{
   VERIFY(stage < VKR_NUM_STAGES && slot < VKR_MAX_CONSTANT_BUFFERS);
   VKREncoderState *st = &enc->current;
   VKRInternalBuffers *in = &st->internal;
   const uint32_t length = vec4Count * 16;
   VKRUploadTarget *target = nullptr;
   uint32_t offset = 0;
   if (in->constInUse < 0 || !VKR_UploadMgr_Upload(&in->upload, data, length, &target, &offset)) {
      int32_t pick = -1;
      for (uint32_t i = 0; i < VKR_NUM_SHIM_CONST_SURFACES && pick < 0; i++) {
         VKRSurface *&s = in->constSurfaces[i];
         if (s == nullptr) {
            s = VKR_CommandEncoder_CreateInternalBuffer(enc, VKR_SHIM_CONST_SURFACE_SIZE,
                                                        QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
            VERIFY(s != nullptr && s->buffer != VK_NULL_HANDLE);
            pick = static_cast<int32_t>(i);
         } else if (s->lastUseSequence <= enc->completedSequence) {
            pick = static_cast<int32_t>(i);
         }
      }
      if (pick < 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_InternalCB);
         pick = 0;
      }
      in->constInUse = pick;
      VKRSurface *s = in->constSurfaces[pick];
      in->constTarget = {s->buffer, &s->allocation, VKR_SHIM_CONST_SURFACE_SIZE, s->memoryFlags};
      VKR_UploadMgr_Init(&in->upload, enc->dev, &in->constTarget,
                         static_cast<uint32_t>(enc->dev->props.limits.minUniformBufferOffsetAlignment));
      VERIFY(VKR_UploadMgr_Upload(&in->upload, data, length, &target, &offset));
   }
   VKRSurface *s = in->constSurfaces[in->constInUse];
   s->lastUseSequence = ActiveSequence(enc);
   VKRBoundConstantBuffer &cb = st->constantBuffers[stage][slot];
   const auto bit = static_cast<uint8_t>(1u << stage);
   if (cb.surface != s || cb.size != length) {
      cb.surface = s;
      cb.size = length;
      st->descSetDirty |= bit;
   }
   if (cb.offset != offset) {
      cb.offset = offset;
      st->dynOffsetDirty |= bit;
   }
}

void VKR_CommandEncoder_DestroyInternalBuffers(VKRCommandEncoder *enc)
{
   VKRInternalBuffers *in = &enc->current.internal;
   if (in->vertexRing != nullptr) {
      VKR_Memory_Unmap(enc->dev, &in->vertexRing->allocation);
      VKR_Surface_Destroy(enc->dev, in->vertexRing);
      in->vertexRing = nullptr;
      in->vertexMap = nullptr;
   }
   if (in->constInUse >= 0 && in->upload.mapping != nullptr) {
      VKR_Memory_Unmap(enc->dev, in->upload.target->allocation);
      in->upload.mapping = nullptr;
   }
   VKR_UploadMgr_Reset(&in->upload);
   for (VKRSurface *&s : in->constSurfaces) {
      if (s != nullptr) {
         VKR_Surface_Destroy(enc->dev, s);
         s = nullptr;
      }
   }
   in->constInUse = -1;
}
