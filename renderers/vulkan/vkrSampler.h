// Samplers: a guest sampler description as a Vulkan sampler, within the
// device's sampler budget and its custom-border-colour budget, and the
// immutable samplers of the YCbCr conversion slots.
#pragma once

#include <cstdint>

#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

struct VKRSampler {
   VkSampler sampler;
   uint8_t shared;       // the device's default sampler: not destroyed with this object
   uint8_t customBorder; // holds one unit of the custom-border-colour budget
   uint32_t ycbcrSlot;   // VKR_YCBCR_NONE for ordinary samplers
   const VkSamplerYcbcrConversionInfo *ycbcrInfo;
   // A comparison sampler keeps its description and, once a shader samples
   // through it without comparing, a sibling of the same state that does
   // not compare (Vulkan allows a comparing sampler only with depth-reference
   // sampling instructions).
   uint8_t compares;
   uint8_t plainShared;       // the sibling is the device's default sampler
   uint8_t plainCustomBorder; // the sibling holds one custom-border unit
   uint8_t plainCounted;      // the sibling counts among the device's samplers
   VkSampler plain;
   Shim3DSamplerDesc desc;
};

// The create info of a description: `border` receives the custom colour
// when the sampler takes one unit of the budget (*customBorder set, the
// budget decremented, `border` chained). Address modes outside 1..6 clamp to
// the edge and comparison functions above 8 compare ALWAYS, with a
// throttled warning.
void VKR_Sampler_FillCreateInfo(VKRDevice *dev, const Shim3DSamplerDesc *desc,
                                VkSamplerCreateInfo *info,
                                VkSamplerCustomBorderColorCreateInfoEXT *border,
                                bool *customBorder);
// The nearest standard border colour of a colour without a custom one.
VkBorderColor VKR_Sampler_NearestBorderColor(const float rgba[4]);

VKRSampler *VKR_Sampler_Alloc(VKRDevice *dev);
VKRSampler *VKR_Sampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc);
VKRSampler *VKR_Sampler_CreateYcbcr(VKRDevice *dev, uint32_t slot);
void VKR_Sampler_Destroy(VKRDevice *dev, VKRSampler *sampler);
// The VkSampler for an instruction that samples without comparison: the
// sampler itself unless it compares, else its sibling without comparison
// (made on first use, destroyed with the sampler).
VkSampler VKR_Sampler_ForPlainSampling(VKRDevice *dev, VKRSampler *sampler);
// The encoder's release once no command buffer uses the sampler.
void VKR_Sampler_Release(VKRDevice *dev, VKRSampler *sampler);
// The filter of a YCbCr slot's sampler: LINEAR for odd slots whose format
// filters linearly through the conversion, else NEAREST.
VkFilter VKR_Sampler_YcbcrFilter(uint32_t slot, VkFormatFeatureFlags features);
// The device's sampler of a slot (created on first use), or none for a slot
// past the table or a device without the conversion.
VKRSampler *VKR_Sampler_GetYcbcr(VKRDevice *dev, uint32_t slot);
