// The upload manager.
#include "renderers/vulkan/vkrUploadMgr.h"

#include <cstring>

#include "renderers/vulkan/vkrDevice.h"

// Hands out aligned ranges of one buffer in increasing order and copies data into them. Init binds
// the buffer, each reservation moves the used mark forward, and an upload maps the buffer on first
// use and keeps it mapped until a reservation fails. Ranges are not given back singly: the mark
// returns to zero only through init or reset.
void VKR_UploadMgr_Init(VKRUploadManager *mgr, VKRDevice *dev, VKRUploadTarget *target,
                        uint32_t alignment)
{
   mgr->device = dev;
   mgr->target = target;
   mgr->alignment = alignment == 0 ? 1 : alignment;
   mgr->used = 0;
   mgr->mapping = nullptr;
}

void VKR_UploadMgr_Reset(VKRUploadManager *mgr)
{
   mgr->device = nullptr;
   mgr->target = nullptr;
   mgr->used = 0;
}

bool VKR_UploadMgr_Reserve(VKRUploadManager *mgr, uint32_t length, VKRUploadTarget **target,
                           uint32_t *offset)
{
   if (mgr->target == nullptr) {
      return false;
   }
   uint64_t a = mgr->alignment;
   // Rounds up by division, so the alignment need not be a power of two: 100 used bytes with
   // alignment 256 give offset 256. The 64-bit arithmetic keeps the size check from wrapping.
   uint64_t at = (uint64_t{mgr->used} + a - 1) / a * a;
   if (at + length > mgr->target->size) {
      return false;
   }
   mgr->used = static_cast<uint32_t>(at + length);
   *target = mgr->target;
   *offset = static_cast<uint32_t>(at);
   return true;
}

bool VKR_UploadMgr_Upload(VKRUploadManager *mgr, const void *data, uint32_t length,
                          VKRUploadTarget **target, uint32_t *offset)
{
   if (!VKR_UploadMgr_Reserve(mgr, length, target, offset)) {
      if (mgr->mapping != nullptr) {
         VKR_Memory_Unmap(mgr->device, mgr->target->allocation);
         mgr->mapping = nullptr;
      }
      return false;
   }
   VKRDevice *dev = mgr->device;
   if (mgr->mapping == nullptr) {
      mgr->mapping = static_cast<uint8_t *>(VKR_Memory_Map(dev, mgr->target->allocation));
      if (mgr->mapping == nullptr) {
         return false;
      }
   }
   memcpy(mgr->mapping + *offset, data, length);
   if (!(mgr->target->memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
      uint64_t atom = dev->props.limits.nonCoherentAtomSize;
      atom = atom == 0 ? 1 : atom;
      const VKRMemoryAllocation *alloc = mgr->target->allocation;
      // Vulkan wants flushes of non-coherent memory on atom boundaries, measured from the start of
      // the memory object. With atom 64, bytes 100 to 140 widen to 64 to 192.
      uint64_t begin = (alloc->offset + *offset) / atom * atom;
      uint64_t end = (alloc->offset + *offset + length + atom - 1) / atom * atom;
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = alloc->memory;
      range.offset = begin;
      range.size = end - begin;
      VK.FlushMappedMemoryRanges(dev->device, 1, &range);
   }
   return true;
}
