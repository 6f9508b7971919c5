// The meta fill: the renderer's own compute pipeline that stores one
// four-component unsigned value into a range of elements of a storage texel
// buffer. One per encoder, made at the first fill and destroyed when the
// last fill view is gone.
#pragma once

#include <cstdint>
#include <span>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

struct VKRMetaPipeline {
   VkDevice device;
   VkPipelineLayout layout;
   VkPipeline pipeline;
   uint32_t numFillViews; // resource views holding a fill texel-buffer view
};

// The push constants: the value at 0, first element and count at 16.
struct VKRMetaFillConstants {
   uint32_t value[4];
   uint32_t first;
   uint32_t count;
};
static_assert(sizeof(VKRMetaFillConstants) == 24);

inline constexpr uint32_t VKR_META_LOCAL_SIZE = 64;

// The fill module's words (assembled at build time).
std::span<const uint32_t> VKR_Meta_FillModule(void);
// Workgroups of a fill of `count` elements.
constexpr uint32_t VKR_Meta_GroupCount(uint32_t count)
{
   return static_cast<uint32_t>((uint64_t(count) + VKR_META_LOCAL_SIZE - 1) / VKR_META_LOCAL_SIZE);
}

// Records one fill into `cmd`: makes the pipeline on first use (nothing is
// recorded when that fails), binds it, writes and binds `set` (when not
// null) with `view` at binding 0, pushes the constants and dispatches.
void VKR_Meta_Dispatch(VKRDevice *dev, VKRMetaPipeline *meta, VkCommandBuffer cmd,
                       const VKRMetaFillConstants &constants, VkDescriptorSetLayout setLayout,
                       VkDescriptorSet set, VkBufferView view);
// Destroys the pipeline and its layout when they exist.
void VKR_Meta_Destroy(VKRMetaPipeline *meta);
