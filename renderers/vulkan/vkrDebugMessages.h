// Validation messages of the debug build: the instance asks for
// VK_EXT_debug_utils, a messenger is registered once the instance exists, and
// its callback writes the messages to the log, dropping two known false
// positives and throttling repeats per context and in total until the device
// is created again. Release and statistics builds make no messenger.
#pragma once

#include <cstdint>

#include "public/qelBuild.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

inline constexpr uint32_t VKR_MSG_MAX_KEYS = 16;      // distinct keys per table
inline constexpr uint32_t VKR_MSG_MAX_REPEATS = 5;    // prints per key
inline constexpr uint32_t VKR_MSG_MAX_PER_TABLE = 32; // prints per table
inline constexpr uint64_t VKR_MSG_MAX_TOTAL = 300;    // prints per device

// One per context and one in the device (no context current). Each entry:
// the message key in the upper 60 bits, its print count in the low 4.
struct VKRMessageTable {
   uint32_t entryCount;
   uint32_t printedCount;
   uint64_t entries[VKR_MSG_MAX_KEYS];
};
static_assert(sizeof(VKRMessageTable) == 136);

// The device's share: its own table, the counters and the "first time" bits
// of the false-positive filters. Zeroed with the device.
struct VKRDeviceMessages {
   VKRMessageTable table;
   uint64_t suppressedCount;
   uint64_t printedTotal;
   uint8_t depthCompareFormats; // bit 0 R16_UNORM, bit 1 R32_SFLOAT
   uint8_t ycbcrChromaFilter;
};

// Whether instance creation asks for VK_EXT_debug_utils when it is offered.
inline constexpr bool VKR_DebugMessages_Wanted(void)
{
   return QEL_BUILD_DEBUG;
}

// After the instance's entry points are loaded: registers the messenger when
// the instance has debug utils (debug build only).
void VKR_DebugMessages_Register(VKRDevice *dev);
// Before the instance is destroyed.
void VKR_DebugMessages_Unregister(VKRDevice *dev);

#if QEL_BUILD_DEBUG
VKAPI_ATTR VkBool32 VKAPI_CALL VKR_DebugUtilsMessengerCallback(
   VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
   const VkDebugUtilsMessengerCallbackDataEXT *data, void *user);
#endif
