// The encoder's surface usage discipline, transfers, fills, clears, uploads
// and readbacks.
#include "renderers/vulkan/vkrEncoderTransfer.h"

#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// Moves surfaces between usages and records the copies, fills and clears that depend on them. Such
// commands are not allowed inside a render pass, so an open one is closed first.
// VKR_CommandEncoder_BeginTransfer is the common path: it closes the pass, puts source and
// destination into transfer usages and returns the buffer to record into. Uploads end by restoring
// the earlier usage and releasing their staging memory, readbacks by synchronising before the CPU
// reads. Used surfaces are stamped with the active buffer's sequence in lastUseSequence.
void EndOpenRenderPass(VKRCommandEncoder *enc)
{
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
}

// The active buffer's sequence, beginning a buffer when none is active.
uint64_t ActiveSequence(VKRCommandEncoder *enc)
{
   VKR_CommandEncoder_GetCommandBuffer(enc);
   return enc->activeBuffer->sequence;
}

// Reads the tracked usage, so it gives the right layout only after the surface was moved into its
// transfer usage.
VkImageLayout CurrentLayout(const VKRSurface *s)
{
   return VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(s->usageState));
}

}  // namespace

// The transition gets pointers to the surface's usage and write count, so the tracked state lives
// in the surface itself. This neither closes a render pass nor stamps the sequence; callers
// outside VKR_CommandEncoder_UseSurface must see to both.
void VKR_Surface_SetUsage(VkCommandBuffer cmd, VKRSurface *s, uint32_t usage)
{
   if (!VKR_Surface_HasStorage(s)) {
      return;
   }
   bool isImage = s->image != VK_NULL_HANDLE;
   VKRUsageTarget t{isImage, s->image, s->buffer, s->aspectMask, &s->usageState, &s->writeCount};
   VKR_SurfaceUsage_Transition(cmd, t, usage);
}

void VKR_CommandEncoder_UseSurface(VKRCommandEncoder *enc, VKRSurface *s, uint32_t usage)
{
   // Null is accepted so that VKR_CommandEncoder_BeginTransfer can pass a missing source or
   // destination straight through.
   if (s == nullptr || !VKR_Surface_HasStorage(s)) {
      return;
   }
   // Stamped before the early return below, because a surface that needs no barrier is still used
   // by this buffer.
   s->lastUseSequence = ActiveSequence(enc);
   bool write = VKR_SurfaceUsage_IsWrite(usage);
   if (write && (s->hasExternal || s->shared)) {
      VKR_SharedSurface_NoteWrite(enc, s);
   }
   // Repeated reads need no barrier between them. A write does, even in the same usage, since it
   // must be ordered after the previous write.
   if (!write && usage == s->usageState) {
      return;
   }
   EndOpenRenderPass(enc);
   if (write) {
      VKR_CommandEncoder_AddBoundDirty(enc, s->bindFlags);
   }
   VKR_Surface_SetUsage(VKR_CommandEncoder_GetCommandBuffer(enc), s, usage);
}

VkCommandBuffer VKR_CommandEncoder_BeginTransfer(VKRCommandEncoder *enc, VKRSurface *src,
                                                 VKRSurface *dst)
{
   EndOpenRenderPass(enc);
   // Two separate transitions on one surface would leave it in the destination usage alone, so a
   // copy within a surface takes the combined usage.
   if (src != nullptr && src == dst) {
      VKR_CommandEncoder_UseSurface(enc, src, VKR_USAGE_TRANSFER_SRC_DST);
   } else {
      VKR_CommandEncoder_UseSurface(enc, src, VKR_USAGE_TRANSFER_SRC);
      VKR_CommandEncoder_UseSurface(enc, dst, VKR_USAGE_TRANSFER_DST);
   }
   return VKR_CommandEncoder_GetCommandBuffer(enc);
}

// Unlike VKR_CommandEncoder_BeginTransfer this issues no barriers; it only closes the pass and
// stamps both surfaces, leaving usages to the caller.
VkCommandBuffer VKR_CommandEncoder_GetTransferBuffer(VKRCommandEncoder *enc, VKRSurface *a,
                                                     VKRSurface *b)
{
   EndOpenRenderPass(enc);
   uint64_t seq = ActiveSequence(enc);
   for (VKRSurface *s : {a, b}) {
      if (s != nullptr) {
         s->lastUseSequence = seq;
      }
   }
   return VKR_CommandEncoder_GetCommandBuffer(enc);
}

// Offset and size go to vkCmdFillBuffer unchanged, so the offset must be a multiple of 4 and the
// size too, unless it is VK_WHOLE_SIZE. The surface stays in the transfer destination usage
// afterwards.
void VKR_CommandEncoder_FillBuffer(VKRCommandEncoder *enc, VKRSurface *s, uint64_t offset,
                                   uint64_t size, uint32_t value)
{
   if (s == nullptr || s->buffer == VK_NULL_HANDLE) {
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, nullptr, s);
   VK.CmdFillBuffer(cmd, s->buffer, offset, size, value);
}

void VKR_CommandEncoder_ClearColorImage(VKRCommandEncoder *enc, VKRSurface *s,
                                        const VkClearColorValue &color,
                                        const VkImageSubresourceRange &range)
{
   if (s == nullptr || s->image == VK_NULL_HANDLE) {
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, nullptr, s);
   VK.CmdClearColorImage(cmd, s->image, CurrentLayout(s), &color, 1, &range);
}

// For buffers tracked by an access word of the caller's instead of a surface usage: the word
// supplies the source access and then takes the new one.
void VKR_CommandEncoder_BufferBarrier(VKRCommandEncoder *enc, VkBuffer buffer, uint32_t *access,
                                      uint32_t newAccess)
{
   EndOpenRenderPass(enc);
   VKR_Util_BufferBarrier(VKR_CommandEncoder_GetCommandBuffer(enc), buffer, *access, newAccess);
   *access = newAccess;
}

void VKR_Stage_FlushRange(VKRCommandEncoder *enc, const VKRStagingAllocation *a, bool invalidate)
{
   if (a->memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) {
      return;
   }
   uint64_t atom = enc->dev->props.limits.nonCoherentAtomSize;
   if (atom == 0) {
      atom = 1;
   }
   // Ranges of non-coherent memory must be aligned to the atom size, so the start is rounded down
   // and the end up. With an atom of 64, offset 100 and size 50 give 64 to 192, a range of 128
   // bytes.
   uint64_t begin = a->offset / atom * atom;
   uint64_t end = (a->offset + a->size + atom - 1) / atom * atom;
   VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
   r.memory = a->memory;
   r.offset = begin;
   r.size = end - begin;
   if (invalidate) {
      VK.InvalidateMappedMemoryRanges(enc->dev->device, 1, &r);
   } else {
      VK.FlushMappedMemoryRanges(enc->dev->device, 1, &r);
   }
}

namespace {

void FinishUpload(VKRCommandEncoder *enc, const VKRStagingAllocation *staging, VKRSurface *s,
                  uint32_t before)
{
   // Vulkan has no transition back to an undefined layout, so a surface first used by this upload
   // stays a transfer destination.
   if (before != VKR_USAGE_UNDEFINED) {
      VKR_Surface_SetUsage(VKR_CommandEncoder_GetCommandBuffer(enc), s, before);
   }
   s->lastUseSequence = ActiveSequence(enc);
   VKR_CommandEncoder_ReleaseStaging(enc, staging);
   // The product is computed in 64 bits and cannot wrap. The flush starts once `consumed` reaches
   // 11184811, as three times that is 33554433, just above the limit of 33554431.
   if (3ull * enc->staging->consumed > 0x1FFFFFFull) {
      VKR_CommandEncoder_Flush(enc);
   }
}

}  // namespace

void VKR_CommandEncoder_UploadImage(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                    VKRSurface *s, const VKRImageRegion &r)
{
   if (s->image == VK_NULL_HANDLE) {
      // The staging allocation is released on this path as well, so the caller hands it over
      // whatever happens.
      VKR_CommandEncoder_ReleaseStaging(enc, staging);
      return;
   }
   VKR_Stage_FlushRange(enc, staging, false);
   // Must be read before the transfer begins, which overwrites usageState.
   uint32_t before = s->usageState;
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, nullptr, s);
   VkFormat format = static_cast<VkFormat>(s->vkFormat);
   VKR_Util_CopyBufferToImage(cmd, staging->buffer, staging->offset + r.stagingOffset,
                              r.rowLength, r.imageHeight, s->image, format,
                              VKR_Format_AspectMask(format, s->format), r.mip, r.layer, r.box);
   FinishUpload(enc, staging, s, before);
}

void VKR_CommandEncoder_UploadBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                     VKRSurface *s, uint64_t dstOffset, uint64_t size)
{
   if (s->buffer == VK_NULL_HANDLE) {
      VKR_CommandEncoder_ReleaseStaging(enc, staging);
      return;
   }
   // The CPU's writes have to be visible to the device before the copy is submitted; this covers
   // the whole allocation, not just `size`.
   VKR_Stage_FlushRange(enc, staging, false);
   uint32_t before = s->usageState;
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, nullptr, s);
   VKR_Util_CopyBuffer(cmd, staging->buffer, staging->offset, s->buffer, dstOffset, size);
   FinishUpload(enc, staging, s, before);
}

namespace {

void FinishReadback(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                    const VKRStagingAllocation *staging)
{
   // Makes the copied bytes available to the host. The order matters: barrier, then
   // synchronisation, then invalidation, since invalidating before the copy has finished could
   // leave old data in the CPU's cache.
   VKR_Util_BufferBarrier(cmd, staging->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_MapSurfaceRead);
   VKR_Stage_FlushRange(enc, staging, true);
}

}  // namespace

// The staging allocation is not released here, as the caller still has to read from it. Without an
// image it is left unwritten. The surface remains in the transfer source usage, whereas an upload
// restores the earlier one.
void VKR_CommandEncoder_ReadbackImage(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                      VKRSurface *s, const VKRImageRegion &r)
{
   if (s->image == VK_NULL_HANDLE) {
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, s, nullptr);
   VkFormat format = static_cast<VkFormat>(s->vkFormat);
   VKR_Util_CopyImageToBuffer(cmd, format, VKR_Format_AspectMask(format, s->format), s->image,
                              r.mip, r.layer, r.box, staging->buffer,
                              staging->offset + r.stagingOffset, r.rowLength, r.imageHeight);
   FinishReadback(enc, cmd, staging);
}

void VKR_CommandEncoder_ReadbackBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                       VKRSurface *s, uint64_t srcOffset, uint64_t size)
{
   if (s->buffer == VK_NULL_HANDLE) {
      return;
   }
   // The null destination is skipped by VKR_CommandEncoder_UseSurface; the staging buffer gets its
   // barrier in FinishReadback.
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, s, nullptr);
   VKR_Util_CopyBuffer(cmd, s->buffer, srcOffset, staging->buffer, staging->offset, size);
   FinishReadback(enc, cmd, staging);
}
