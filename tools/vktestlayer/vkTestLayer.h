// What VK_LAYER_CORVEL_test counts and logs, read by tests through the exported
// functions of the loaded layer.
#pragma once

#include <cstdint>

struct VkTestLayerCounts {
   uint32_t allocateMemory;  // successful calls
   uint32_t freeMemory;      // calls with a handle
   uint32_t mapMemory;       // successful calls
   uint32_t unmapMemory;
};

using VkTestLayer_GetCountsFn = void (*)(VkTestLayerCounts *);

// The logged call names since the last clear, oldest first: copies at most
// `max` and returns how many there are.
using VkTestLayer_GetCallLogFn = uint32_t (*)(const char **names, uint32_t max);
using VkTestLayer_ClearCallLogFn = void (*)(void);

// The create infos of the device's vkCreateSampler and vkCreateBufferView
// calls since the last clear of the call log, oldest first, and the destroy
// calls of those objects (plain numbers: the Vulkan enums' values).
struct VkTestLayerSampler {
   uint32_t magFilter, minFilter, mipmapMode;
   uint32_t addressU, addressV, addressW;
   float mipLodBias;
   uint32_t anisotropyEnable;
   float maxAnisotropy;
   uint32_t compareEnable, compareOp;
   uint32_t borderColor;
   float customBorder[4];  // when a custom border colour is chained
   uint32_t flags;
};
struct VkTestLayerBufferView {
   uint32_t format;
   uint64_t offset, range;
};
struct VkTestLayerDestroys {
   uint32_t samplers, imageViews, bufferViews;
};
// Copy at most `max` and return how many there are.
using VkTestLayer_GetSamplerInfosFn = uint32_t (*)(VkTestLayerSampler *out, uint32_t max);
using VkTestLayer_GetBufferViewInfosFn = uint32_t (*)(VkTestLayerBufferView *out, uint32_t max);
using VkTestLayer_GetDestroysFn = void (*)(VkTestLayerDestroys *out);
