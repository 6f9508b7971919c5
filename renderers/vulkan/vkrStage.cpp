// The staging ring and its overflow buffers.
#include "renderers/vulkan/vkrStage.h"

#include <new>

#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Hands out mapped host memory for transfers, from a ring buffer first and from separate overflow
// buffers when the ring has no room. A request is planned without touching any state, then
// committed by moving the ring head or claiming an overflow slot. Releasing ties the memory to a
// command buffer: ring space by a mark stored in that buffer, an overflow slot by its sequence
// number. Retiring with a mark and a completed sequence makes the space available again. Ring
// marks have to be retired in the order they were allocated.
constexpr VkMemoryPropertyFlags kStagingMemory =
   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Divides instead of masking because the alignment need not be a power of two: 200 rounded to 192
// gives 391 / 192 * 192 = 384. The alignment must not be zero.
uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// A host-visible transfer buffer with memory of its own, mapped.
bool CreateMapped(VKRDevice *dev, uint32_t size, VkBuffer *buffer, VKRMemoryAllocation *alloc,
                  uint32_t *memoryFlags, uint8_t **address)
{
   uint32_t flags = kStagingMemory;
   if (!VKR_Surface_CreateStagingBuffer(
          dev, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &flags,
          buffer, alloc)) {
      return false;
   }
   *memoryFlags = flags;
   *address = static_cast<uint8_t *>(VKR_Memory_Map(dev, alloc));
   // Without an address the buffer is no use to callers, so memory and buffer are both undone and
   // the handle is nulled, which lets DestroyMapped skip it.
   if (*address == nullptr) {
      VKR_Memory_Free(dev, alloc);
      VK.DestroyBuffer(dev->device, *buffer, VK.allocator);
      *buffer = VK_NULL_HANDLE;
      return false;
   }
   return true;
}

void DestroyMapped(VKRDevice *dev, VkBuffer *buffer, VKRMemoryAllocation *alloc, uint8_t **address)
{
   // A null handle marks a slot that holds nothing, so overflow slots that were never built can be
   // passed in.
   if (*buffer == VK_NULL_HANDLE) {
      return;
   }
   if (*address != nullptr) {
      VKR_Memory_Unmap(dev, alloc);
      *address = nullptr;
   }
   VKR_Memory_Free(dev, alloc);
   VK.DestroyBuffer(dev->device, *buffer, VK.allocator);
   *buffer = VK_NULL_HANDLE;
}

}  // namespace

uint8_t VKR_Stage_AlignShift(uint64_t copyOffsetAlignment, uint64_t nonCoherentAtomSize)
{
   // Or-ing in 64 sets a floor of 64 bytes and keeps the value nonzero, which __builtin_clzll
   // requires. The highest set bit decides: 16 and 256 give 336, whose top bit is 8. The result
   // lies between 6 and 8.
   uint64_t v = copyOffsetAlignment | nonCoherentAtomSize | 64;
   uint8_t shift = static_cast<uint8_t>(63 - __builtin_clzll(v));
   return shift > 8 ? 8 : shift;
}

uint64_t VKR_Stage_EffectiveAlignment(uint8_t alignShift, uint32_t alignment)
{
   // Zero means no wish of the caller and takes the base alignment; __builtin_ctz is undefined for
   // zero.
   if (alignment == 0) {
      return uint64_t{1} << alignShift;
   }
   uint32_t tz = static_cast<uint32_t>(__builtin_ctz(alignment));
   if (tz >= alignShift) {
      return alignment;  // already at least the base alignment
   }
   // Adds just enough factors of two to satisfy both alignments. With a shift of 6, an alignment
   // of 12 has two trailing zeros and becomes 12 << 4 = 192, a multiple of both 12 and 64.
   return uint64_t{alignment} << (alignShift - tz);
}

uint32_t VKR_Stage_OverflowCapacity(uint32_t size)
{
   uint64_t c = RoundUp(size, VKR_STAGING_OVERFLOW_STEP);
   if (c < VKR_STAGING_CAPACITY) {
      c = VKR_STAGING_CAPACITY;
   }
   // The sum is done in 64 bits, so a size near the 32-bit limit rounds past it visibly instead of
   // wrapping. Zero tells the planner that no buffer can be made.
   return c > UINT32_MAX ? 0 : static_cast<uint32_t>(c);
}

VKRStagePlan VKR_Stage_Plan(const VKRStagingBuffer *s, uint32_t alignment, uint32_t size,
                            bool ringOnly)
{
   VKRStagePlan p{};
   const uint64_t align = VKR_Stage_EffectiveAlignment(s->alignShift, alignment);
   const uint64_t alignedHead = RoundUp(s->head, align);
   // A limit below the head means the free space is in two parts. A head equal to the limit takes
   // the other branch and counts as full.
   if (s->limit < s->head) {
      // Wrapped: free from head to the end and from 0 to limit.
      if (alignedHead + size <= s->capacity) {
         p.kind = VKR_STAGE_PLAN_RING;
      } else if (size <= s->limit) {
         p.kind = VKR_STAGE_PLAN_RING;
         p.offset = 0;
         p.newHead = size;
         // The tail skipped by the wrap is charged too. With capacity 1000, head 900, limit 300,
         // alignment 64 and size 200, the aligned head 960 leaves too little room, so the piece
         // goes to offset 0, the head becomes 200 and 100 + 200 = 300 bytes are charged.
         p.consumedAdded = (s->capacity - s->head) + size;
         return p;
      }
   } else if (alignedHead + size <= s->limit) {
      p.kind = VKR_STAGE_PLAN_RING;
   }
   if (p.kind == VKR_STAGE_PLAN_RING) {
      p.offset = static_cast<uint32_t>(alignedHead);
      p.newHead = static_cast<uint32_t>(alignedHead + size);
      p.consumedAdded = static_cast<uint32_t>(alignedHead - s->head) + size;
      return p;
   }
   if (ringOnly) {
      return p;
   }
   const VKRStagingOverflow &o0 = s->overflow[0];
   const VKRStagingOverflow &o1 = s->overflow[1];
   if (o0.inUse == 0) {
      // An idle slot that is large enough is preferred, slot 0 before slot 1; otherwise slot 0 is
      // rebuilt. The nonzero test keeps a request of size 0 from picking a slot without a buffer.
      if (o0.capacity >= size && o0.capacity != 0) {
         p.slot = 0;
      } else if (o1.inUse == 0 && o1.capacity >= size && o1.capacity != 0) {
         p.slot = 1;
      } else {
         p.slot = 0;
         p.rebuildCapacity = VKR_Stage_OverflowCapacity(size);
         if (p.rebuildCapacity == 0) {
            return p;
         }
      }
   } else {
      // With both slots busy the request cannot be met until one is retired.
      if (o1.inUse != 0) {
         return p;
      }
      p.slot = 1;
      if (o1.capacity < size || o1.capacity == 0) {
         p.rebuildCapacity = VKR_Stage_OverflowCapacity(size);
         if (p.rebuildCapacity == 0) {
            return p;
         }
      }
   }
   p.kind = VKR_STAGE_PLAN_OVERFLOW;
   return p;
}

VKRStagingBuffer *VKR_Stage_Init(VKRDevice *dev)
{
   auto *s = static_cast<VKRStagingBuffer *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRStagingBuffer)));
   // The object is constructed in pool memory, so Destroy runs the destructor by hand before
   // freeing it.
   new (s) VKRStagingBuffer{};
   s->device = dev;
   s->alignShift = VKR_Stage_AlignShift(dev->props.limits.optimalBufferCopyOffsetAlignment,
                                        dev->props.limits.nonCoherentAtomSize);
   s->capacity = VKR_STAGING_CAPACITY;
   s->limit = s->capacity;
   VERIFY(CreateMapped(dev, s->capacity, &s->buffer, &s->allocation, &s->memoryFlags,
                       &s->address));
   return s;
}

void VKR_Stage_Destroy(VKRStagingBuffer *s)
{
   if (s == nullptr) {
      return;
   }
   DestroyMapped(s->device, &s->buffer, &s->allocation, &s->address);
   for (VKRStagingOverflow &o : s->overflow) {
      DestroyMapped(s->device, &o.buffer, &o.allocation, &o.address);
   }
   s->~VKRStagingBuffer();
   QELMM_Free(QELMM_POOL_VULKANRENDERER, s);
}

bool VKR_Stage_Alloc(VKRStagingBuffer *s, uint32_t alignment, uint32_t size, bool ringOnly,
                     VKRStagingAllocation *out)
{
   *out = VKRStagingAllocation{};
   VKRStagePlan p = VKR_Stage_Plan(s, alignment, size, ringOnly);
   if (p.kind == VKR_STAGE_PLAN_FAIL) {
      return false;
   }
   if (p.kind == VKR_STAGE_PLAN_RING) {
      s->head = p.newHead;
      s->consumed += p.consumedAdded;
      *out = VKRStagingAllocation{s->buffer, s->allocation.memory, s->memoryFlags, p.offset, size,
                                  s->address + p.offset, true};
      return true;
   }
   VKRStagingOverflow &o = s->overflow[p.slot];
   if (p.rebuildCapacity != 0) {
      DestroyMapped(s->device, &o.buffer, &o.allocation, &o.address);
      // Cleared before the attempt, so that after a failure the slot counts as empty and a later
      // plan rebuilds it.
      o.capacity = 0;
      uint32_t flags = 0;
      if (!CreateMapped(s->device, p.rebuildCapacity, &o.buffer, &o.allocation, &flags,
                        &o.address)) {
         Log("Vulkan Renderer: Failed to create a staging overflow buffer of %u bytes\n",
             p.rebuildCapacity);
         return false;
      }
      o.capacity = p.rebuildCapacity;
   }
   o.inUse = size;
   o.releaseSequence = 0;
   *out = VKRStagingAllocation{o.buffer, o.allocation.memory, s->memoryFlags, 0, size, o.address,
                               false};
   return true;
}

void VKR_Stage_SetRelease(VKRStagingBuffer *s, const VKRStagingAllocation *a, uint64_t sequence)
{
   for (VKRStagingOverflow &o : s->overflow) {
      // Slots are matched by buffer handle; the null test skips those not built. A ring allocation
      // matches none and ends at NOT_REACHED.
      if (o.buffer != VK_NULL_HANDLE && o.buffer == a->buffer) {
         // Sequence 0 means there is no command buffer to wait for, so the slot is free at once.
         if (sequence == 0) {
            o.inUse = 0;
            o.releaseSequence = 0;
         } else {
            o.releaseSequence = sequence;
         }
         return;
      }
   }
   NOT_REACHED();
}

void VKR_Stage_Retire(VKRStagingBuffer *s, uint32_t ringMark, uint64_t completedSequence)
{
   if (s == nullptr) {
      return;
   }
   // A mark of 0 leaves the ring alone. A mark equal to the head means nothing later is
   // outstanding, so the ring restarts as one free range. Otherwise space is free up to the mark:
   // with head 900 and mark 300, the next plan sees a wrapped ring.
   if (ringMark != 0) {
      if (ringMark == s->head) {
         s->head = 0;
         s->limit = s->capacity;
      } else {
         s->limit = ringMark;
      }
   }
   for (VKRStagingOverflow &o : s->overflow) {
      if (o.inUse != 0 && o.releaseSequence <= completedSequence) {
         o.inUse = 0;
         o.releaseSequence = 0;
      }
   }
}

void VKR_Stage_ResetSubmittedBytes(VKRStagingBuffer *s)
{
   if (s != nullptr) {
      s->consumed = 0;
   }
}

void VKR_CommandEncoder_AllocStaging(VKRCommandEncoder *enc, uint32_t alignment, uint32_t size,
                                     VKRStagingAllocation *out)
{
   // Tries the cheapest source first: ring only, then ring or overflow after retiring completed
   // work, and the same again after a sync. Only when all three fail does it panic.
   if (VKR_Stage_Alloc(enc->staging, alignment, size, true, out)) {
      return;
   }
   VKR_CommandEncoder_RetireCompleted(enc);
   if (VKR_Stage_Alloc(enc->staging, alignment, size, false, out)) {
      return;
   }
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_StagingMemoryFull);
   if (VKR_Stage_Alloc(enc->staging, alignment, size, false, out)) {
      return;
   }
   Panic("Vulkan Renderer: Failed to allocate staging memory.\n");
}

void VKR_CommandEncoder_ReleaseStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *a)
{
   if (a->inRing) {
      // The mark is stored in a command buffer, so one is obtained if none is active.
      if (enc->activeBuffer == nullptr) {
         VKR_CommandEncoder_GetEncodeBuffer(enc);
      }
      // This is the end of the piece, the same value the plan gave the head. A later release into
      // the same buffer overwrites it, so releases must follow allocation order.
      enc->activeBuffer->stagingMark = static_cast<uint32_t>(a->offset + a->size);
      return;
   }
   uint64_t sequence = 0;
   // The slot waits for the active buffer, or failing that for the last sequence in flight. With
   // neither, the sequence stays 0.
   if (enc->activeBuffer != nullptr) {
      sequence = enc->activeBuffer->sequence;
   } else if (enc->numInFlight != 0) {
      sequence = VKR_CommandEncoder_LastSequence(enc);
   }
   VKR_Stage_SetRelease(enc->staging, a, sequence);
}
