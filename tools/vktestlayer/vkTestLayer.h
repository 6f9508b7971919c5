// What VK_LAYER_CORVEL_test counts, read by tests through the exported
// VkTestLayer_GetCounts of the loaded layer.
#pragma once

#include <cstdint>

struct VkTestLayerCounts {
   uint32_t allocateMemory;  // successful calls
   uint32_t freeMemory;      // calls with a handle
   uint32_t mapMemory;       // successful calls
   uint32_t unmapMemory;
};

using VkTestLayer_GetCountsFn = void (*)(VkTestLayerCounts *);
