// The render passes of the encoder's attachments when dynamic rendering is
// not in use: built from a 16-byte key and kept in an LRU cache of 64.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrVulkan.h"

inline constexpr uint32_t VKR_RENDER_PASS_CACHE_ENTRIES = 64;
static_assert(sizeof(VKRRenderPassKey) == 16);

// The create info of a key, in storage of its own.
struct VKRRenderPassDescription {
   VkAttachmentDescription attachments[9];
   VkAttachmentReference colorRefs[8];
   VkAttachmentReference depthRef;
   VkSubpassDescription subpass;
   VkSubpassDependency dependency;
   VkRenderPassCreateInfo info;
};
// Fills `out` for a key and colour slot count (at most 8). Store op NONE
// only with `loadStoreOpNone` (the device enabled the extension).
void VKR_RenderPass_Describe(const VKRRenderPassKey *key, uint32_t numColorSlots,
                             bool loadStoreOpNone, VKRRenderPassDescription *out);
// The VkFormat of a key's format byte.
VkFormat VKR_RenderPass_DecodeFormat(uint8_t byte);
VkRenderPass VKR_RenderPass_Build(VKRDevice *dev, const VKRRenderPassKey *key,
                                  uint32_t numColorSlots);
