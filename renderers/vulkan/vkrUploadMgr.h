// The upload manager: a bump allocator that writes constant data straight
// into a host-visible buffer (the encoder's internal constant buffers).
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

// The buffer written into: its handle, memory and size.
struct VKRUploadTarget {
   VkBuffer buffer;
   VKRMemoryAllocation *allocation;
   uint64_t size;
   uint32_t memoryFlags;
};

struct VKRUploadManager {
   VKRDevice *device;
   VKRUploadTarget *target;
   uint32_t alignment;
   uint32_t used;
   uint8_t *mapping; // NULL until first use
};

void VKR_UploadMgr_Init(VKRUploadManager *mgr, VKRDevice *dev, VKRUploadTarget *target,
                        uint32_t alignment);
void VKR_UploadMgr_Reset(VKRUploadManager *mgr);
bool VKR_UploadMgr_Reserve(VKRUploadManager *mgr, uint32_t length, VKRUploadTarget **target,
                           uint32_t *offset);
// Reserves and copies; a failed reserve unmaps the target so that the caller
// can move on to another buffer.
bool VKR_UploadMgr_Upload(VKRUploadManager *mgr, const void *data, uint32_t length,
                          VKRUploadTarget **target, uint32_t *offset);
