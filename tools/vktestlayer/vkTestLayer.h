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
