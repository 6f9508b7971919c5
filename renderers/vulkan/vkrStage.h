// The staging ring: host-visible memory every transfer between guest memory
// and a device image or buffer passes through. One 32 MiB ring, mapped for its
// whole life, plus two overflow buffers for requests that do not fit.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

inline constexpr uint32_t VKR_STAGING_CAPACITY = 0x2000000;
inline constexpr uint32_t VKR_STAGING_OVERFLOW_STEP = 0x100000;

struct VKRStagingOverflow {
   VkBuffer buffer;
   VKRMemoryAllocation allocation;
   uint8_t *address;
   uint32_t capacity;
   uint32_t inUse;          // bytes in use, 0 = free
   uint64_t releaseSequence; // 0 = none
};

struct VKRStagingBuffer {
   VKRDevice *device;
   uint32_t memoryFlags;
   uint8_t alignShift;
   VkBuffer buffer;
   VKRMemoryAllocation allocation;
   uint8_t *address;
   uint32_t capacity;
   uint32_t head;
   uint32_t limit;
   uint32_t consumed; // ring bytes handed out since the last submission
   VKRStagingOverflow overflow[2];
};

struct VKRStagingAllocation {
   VkBuffer buffer;
   VkDeviceMemory memory;
   uint32_t memoryFlags;
   uint64_t offset;
   uint32_t size;
   uint8_t *cpu;
   bool inRing;
};

// What an allocation will do, worked out from the record alone.
enum VKRStagePlanKind : uint32_t {
   VKR_STAGE_PLAN_FAIL = 0,
   VKR_STAGE_PLAN_RING = 1,
   VKR_STAGE_PLAN_OVERFLOW = 2,
};
struct VKRStagePlan {
   VKRStagePlanKind kind;
   uint32_t offset;          // ring offset
   uint32_t newHead;
   uint32_t consumedAdded;
   uint32_t slot;            // overflow slot
   uint32_t rebuildCapacity; // 0: the slot is used as it is
};

// log2 of the base alignment: the highest set bit of (copy offset alignment |
// non-coherent atom | 64), at most 8.
uint8_t VKR_Stage_AlignShift(uint64_t copyOffsetAlignment, uint64_t nonCoherentAtomSize);
uint64_t VKR_Stage_EffectiveAlignment(uint8_t alignShift, uint32_t alignment);
// The capacity an overflow buffer is rebuilt with for a request (0 when none fits 32 bits).
uint32_t VKR_Stage_OverflowCapacity(uint32_t size);
VKRStagePlan VKR_Stage_Plan(const VKRStagingBuffer *staging, uint32_t alignment, uint32_t size,
                            bool ringOnly);

VKRStagingBuffer *VKR_Stage_Init(VKRDevice *dev);
void VKR_Stage_Destroy(VKRStagingBuffer *staging);
bool VKR_Stage_Alloc(VKRStagingBuffer *staging, uint32_t alignment, uint32_t size, bool ringOnly,
                     VKRStagingAllocation *out);
void VKR_Stage_SetRelease(VKRStagingBuffer *staging, const VKRStagingAllocation *allocation,
                          uint64_t sequence);
void VKR_Stage_Retire(VKRStagingBuffer *staging, uint32_t ringMark, uint64_t completedSequence);
void VKR_Stage_ResetSubmittedBytes(VKRStagingBuffer *staging);

// The encoder's staging path: ring only; then, after retiring completed
// command buffers, an overflow buffer; then, after a StagingMemoryFull sync,
// once more; failing that the process stops.
struct VKRCommandEncoder;
void VKR_CommandEncoder_AllocStaging(VKRCommandEncoder *enc, uint32_t alignment, uint32_t size,
                                     VKRStagingAllocation *out);
// A ring allocation moves the active buffer's ring mark past it; an overflow
// allocation is released after the active buffer (at once when no command
// buffer is active or in flight).
void VKR_CommandEncoder_ReleaseStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *a);
