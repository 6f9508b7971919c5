// GPU memory: small allocations are carved out of large per-memory-type
// heaps with the range heap; dedicated, external and large ones get memory
// of their own. A heap is mapped at most once while any of its allocations
// is mapped.
#pragma once

#include <cstdint>

#include "lib/svga/svgaHeap.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRMemoryHeap;

struct VKRMemoryAllocation {
   VkDeviceMemory memory;
   uint64_t offset;
   uint64_t size;
   VKRMemoryHeap *heap; // NULL for memory of its own
   SVGAHeapChunk chunk;
   void *mapped;        // own memory: its mapping while mapped
};

struct VKRMemoryHeap {
   uint32_t memoryType;
   SVGAHeap heap;
   VkDeviceMemory memory;
   int32_t mapCount;
   void *mapAddr;
   VKRMemoryHeap *next;
};

// External request: mode 0 imports `fd`, 1 creates exportable memory.
struct VKRExternalRequest {
   int32_t fd;
   uint32_t mode;
};

// The memory-type choice over `allowedTypes` for the wished flags; -1 when
// no type matches (the caller then toggles DEVICE_LOCAL and asks again).
int32_t VKR_Memory_ChooseType(const VkPhysicalDeviceMemoryProperties *props, uint32_t allowedTypes,
                              VkMemoryPropertyFlags wish);
// The heap size in bytes from the setting (0 or less means 32 MB).
uint64_t VKR_Memory_HeapSize(void);

int VKR_Memory_Alloc(VKRDevice *dev, VkBuffer buffer, VkImage image, bool forceOwn,
                     const VKRExternalRequest *external, VkMemoryPropertyFlags *flags,
                     VKRMemoryAllocation *out);
void VKR_Memory_Free(VKRDevice *dev, VKRMemoryAllocation *alloc);
void *VKR_Memory_Map(VKRDevice *dev, VKRMemoryAllocation *alloc);
void VKR_Memory_Unmap(VKRDevice *dev, VKRMemoryAllocation *alloc);
void VKR_Memory_DestroyHeaps(VKRDevice *dev);
void VKR_Memory_LogStatistics(const VKRDevice *dev);
