// Usage states of surfaces: each surface is in one state; moving it to
// another records exactly one barrier (a buffer barrier for buffers and
// staged surfaces, a layout transition for images).
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

enum VKRUsageState : uint32_t {
   VKR_USAGE_UNDEFINED = 0,
   VKR_USAGE_VERTEX_BUFFER = 1,
   VKR_USAGE_INDEX_BUFFER = 2,
   VKR_USAGE_INDIRECT_ARGS = 3,
   VKR_USAGE_CONSTANT_BUFFER = 4,
   VKR_USAGE_SHADER_READ = 5,
   VKR_USAGE_STORAGE = 6,
   VKR_USAGE_COLOR_ATTACHMENT = 7,
   VKR_USAGE_SHADER_READ_COLOR_ATTACHMENT = 8,
   VKR_USAGE_DEPTH_STENCIL_ATTACHMENT = 9,
   VKR_USAGE_DEPTH_ATTACHMENT_STENCIL_READ = 10,
   VKR_USAGE_DEPTH_READ_STENCIL_ATTACHMENT = 11,
   VKR_USAGE_DEPTH_STENCIL_READ = 12,
   VKR_USAGE_STREAM_OUTPUT = 13,
   VKR_USAGE_TRANSFER_SRC = 14,
   VKR_USAGE_TRANSFER_DST = 15,
   VKR_USAGE_TRANSFER_SRC_DST = 16,
   VKR_USAGE_COUNT = 17,
};

inline constexpr uint32_t VKR_USAGE_WRITE_MASK = 0x1AFC0;

// Counts every usage change and barrier recorded for a surface or view, and
// every release of an object the encoder may have bound: a draw that finds
// the count where its preparation left it finds every usage unchanged.
inline uint64_t gVKRUsageChanges = 0;
inline void VKR_SurfaceUsage_NoteChange(void)
{
   gVKRUsageChanges++;
}
inline uint64_t VKR_SurfaceUsage_Changes(void)
{
   return gVKRUsageChanges;
}

// Counts the releases of objects a draw state refers to (views, samplers,
// shaders, surfaces, blend states, stream-output objects): what was kept
// of a draw state by pointer or id holds while the count stays.
inline uint64_t gVKRReleases = 0;
inline void VKR_SurfaceUsage_NoteRelease(void)
{
   gVKRReleases++;
   gVKRUsageChanges++;
}
inline uint64_t VKR_SurfaceUsage_Releases(void)
{
   return gVKRReleases;
}

// What a transition needs of a surface: its handles, aspects and counters.
struct VKRUsageTarget {
   bool isImage; // false: buffers and staged surfaces
   VkImage image;
   VkBuffer buffer;
   VkImageAspectFlags aspect;
   uint32_t *usageState;
   uint64_t *writeCount;
};

bool VKR_SurfaceUsage_IsWrite(uint32_t state);
// The image layout of a state; the buffer-only states stop the process.
VkImageLayout VKR_SurfaceUsage_Layout(uint32_t state);
VkAccessFlags VKR_SurfaceUsage_BufferAccess(uint32_t state);
void VKR_SurfaceUsage_Transition(VkCommandBuffer cmd, const VKRUsageTarget &target,
                                 uint32_t newState);
