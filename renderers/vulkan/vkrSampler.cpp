// Samplers.
#include "renderers/vulkan/vkrSampler.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderState.h"

namespace {

// Turns sampler descriptors into Vulkan samplers and keeps two device-wide tallies, the number of
// samplers and the budget of custom border colours. Creation counts a sampler first, then
// translates its descriptor and calls Vulkan; past the device limit, or when the call fails, the
// object borrows the device's default sampler and is marked shared. A comparison sampler can grow
// a non-comparing sibling on first demand, and YCbCr samplers are built once per slot and kept on
// the device. Destruction reads the flags set on the way to undo exactly what was taken.
LogOnce gTooManyLogged;
LogOnce gBorderLogged;
// One throttle serves both the address mode and the comparison function warnings.
LogThrottle gGuestValueThrottle;

// The debug build stops on a failed creation; the others go on with the
// default sampler.
void CreateFailed(VkResult r)
{
   Log("Vulkan Renderer: vkCreateSampler failed (%d)\n", r);
#if QEL_BUILD_DEBUG
   Panic("Vulkan Renderer: vkCreateSampler failed (%d)\n", r);
#endif
}

VkFilter Filter(uint8_t f)
{
   switch (f) {
   case 1: return VK_FILTER_NEAREST;
   case 2: return VK_FILTER_LINEAR;
   default: NOT_IMPLEMENTED();
   }
}

// Mip filters 0 and 1 both give nearest, whereas Filter has no mapping for 0.
VkSamplerMipmapMode MipMode(uint8_t f)
{
   switch (f) {
   case 0:
   case 1: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
   case 2: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
   default: NOT_IMPLEMENTED();
   }
}

VkSamplerAddressMode AddressMode(uint32_t mode)
{
   switch (mode) {
   case 1: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
   case 2: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
   case 3: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   case 4: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
   case 5: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
   case 6: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   default:
      WarningThrottled(&gGuestValueThrottle,
                       "Vulkan Renderer: Sampler address mode %u, clamping to the edge\n", mode);
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   }
}

}  // namespace

// Picks a preset for a colour that can't be had exactly. Luminance decides first and alpha only
// counts for dark colours: (0, 1, 0, 0) has luminance 0.7152 and becomes opaque white, (1, 0, 0,
// 1) has 0.2126 and becomes opaque black, and (1, 0, 0, 0.2) becomes transparent black.
VkBorderColor VKR_Sampler_NearestBorderColor(const float c[4])
{
   if (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2] >= 0.5f) {
      return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
   }
   if (c[3] >= 0.5f) {
      return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
   }
   return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
}

// Translates a descriptor without creating anything, though it may spend one unit of the custom
// border budget. When customBorder comes back true, the caller must record it so that
// VKR_Sampler_Destroy returns the unit. In that case info points at border, so both must stay
// alive until vkCreateSampler has run; otherwise border is left unwritten.
void VKR_Sampler_FillCreateInfo(VKRDevice *dev, const Shim3DSamplerDesc *desc,
                                VkSamplerCreateInfo *info,
                                VkSamplerCustomBorderColorCreateInfoEXT *border,
                                bool *customBorder)
{
   // Callers pass uninitialised structures, and fields set only conditionally below, such as
   // pNext, flags and compareEnable, rely on this zeroing.
   memset(info, 0, sizeof *info);
   info->sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
   *customBorder = false;
   info->magFilter = Filter(desc->magFilter);
   info->minFilter = Filter(desc->minFilter);
   info->mipmapMode = MipMode(desc->mipFilter);
   info->addressModeU = AddressMode(desc->addressU);
   info->addressModeV = AddressMode(desc->addressV);
   info->addressModeW = AddressMode(desc->addressW);
   const float maxBias = dev->props.limits.maxSamplerLodBias;
   // NaN is tested first because std::clamp would let it through.
   info->mipLodBias = std::isnan(desc->lodBias) ? 0.0f : std::clamp(desc->lodBias, -maxBias, maxBias);
   // On llvmpipe anisotropy stays off unless the configuration asks for it.
   if (dev->vendor.llvmpipe && !QELConfig.qel_vk_EnableSWAnisotropicFiltering) {
      info->anisotropyEnable = VK_FALSE;
      info->maxAnisotropy = 1.0f;
   } else {
      info->anisotropyEnable = desc->maxAnisotropy != 1 ? VK_TRUE : VK_FALSE;
      // The result stays between 1 and the device limit: a request of 16 on a device that allows 8
      // gives 8.
      info->maxAnisotropy =
         desc->maxAnisotropy < 1
            ? 1.0f
            : std::min(static_cast<float>(desc->maxAnisotropy), dev->props.limits.maxSamplerAnisotropy);
   }
   if (desc->compareEnable == 1) {
      info->compareEnable = VK_TRUE;
      uint32_t func = desc->compareFunc;
      if (func > 8) {
         WarningThrottled(&gGuestValueThrottle,
                          "Vulkan Renderer: Sampler comparison function %u, comparing ALWAYS\n",
                          func);
         func = 0;
      }
      info->compareOp = VKR_SVGACompareToVkOp(func);
   }
   info->minLod = desc->minLOD;
   info->maxLod = desc->maxLOD;
   const bool usesBorder = info->addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                           info->addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                           info->addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
   // The colour is looked at only if some axis clamps to the border, so a descriptor that never
   // shows its border spends no budget. Exact matches with the three presets are tried first for
   // the same reason.
   if (usesBorder) {
      const float *c = desc->borderColor;
      if (c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f) {
         info->borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
      } else if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f && c[3] == 0.0f) {
         info->borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
      } else if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f && c[3] == 1.0f) {
         info->borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
      } else if (dev->customBorderColorBudget > 0) {
         // Taken here, before the sampler exists; the unit stays with the object even if creation
         // then fails, and comes back on destruction.
         dev->customBorderColorBudget--;
         *customBorder = true;
         memset(border, 0, sizeof *border);
         border->sType = VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT;
         memcpy(border->customBorderColor.float32, c, sizeof border->customBorderColor.float32);
         border->format = VK_FORMAT_UNDEFINED;
         info->pNext = border;
         info->borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
      } else {
         if (Log_FirstTime(&gBorderLogged)) {
            Log("Border Color Not Supported: (%f, %f, %f, %f)\n", c[0], c[1], c[2], c[3]);
         }
         info->borderColor = VKR_Sampler_NearestBorderColor(c);
      }
   }
   if (dev->ext.nonSeamlessCubeMap && dev->nonSeamlessFeatures.nonSeamlessCubeMap &&
       desc->callerFlag != 0) {
      info->flags = VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT;
   }
   info->unnormalizedCoordinates = VK_FALSE;
}

// Allocates a zeroed object and counts it, even when it ends up sharing the default sampler. With
// a limit of 4000, the 4000th object may still create its own sampler and the 4001st comes back
// shared; callers must check shared before creating one.
VKRSampler *VKR_Sampler_Alloc(VKRDevice *dev)
{
   auto *s = static_cast<VKRSampler *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRSampler)));
   // Zero is a valid slot number, so the zeroed allocation can't stand for "no slot".
   s->ycbcrSlot = VKR_YCBCR_NONE;
   dev->numSamplers++;
   if (dev->numSamplers > dev->props.limits.maxSamplerAllocationCount) {
      if (Log_FirstTime(&gTooManyLogged)) {
         Log("Vulkan Renderer: Too many samplers (%u)\n", dev->numSamplers);
      }
      s->shared = 1;
      s->sampler = VKRDevice_GetDefaultSampler(dev);
   }
   return s;
}

// Always returns an object, possibly a shared one; the caller need not handle null.
VKRSampler *VKR_Sampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc)
{
   VKRSampler *s = VKR_Sampler_Alloc(dev);
   if (s->shared) {
      return s;
   }
   VkSamplerCreateInfo info;
   VkSamplerCustomBorderColorCreateInfoEXT border;
   bool custom = false;
   VKR_Sampler_FillCreateInfo(dev, desc, &info, &border, &custom);
   // Recorded before the Vulkan call so that the failure path keeps it too.
   s->customBorder = custom ? 1 : 0;
   VkResult r = VK.CreateSampler(dev->device, &info, VK.allocator, &s->sampler);
   if (r != VK_SUCCESS) {
      CreateFailed(r);
      // Without a sampler of its own it samples through the default one.
      s->sampler = VKRDevice_GetDefaultSampler(dev);
      s->shared = 1;
      return s;
   }
   // Only comparison samplers keep their descriptor, which VKR_Sampler_ForPlainSampling needs to
   // build the sibling. Shared objects return earlier and never set compares.
   if (info.compareEnable == VK_TRUE) {
      s->compares = 1;
      s->desc = *desc;
   }
   return s;
}

// Returns a sampler that does not compare: the default one for null, the object's own if it
// doesn't compare, else the sibling, made on first use. The handle remains owned by the object or
// the device, so the caller must not destroy it.
VkSampler VKR_Sampler_ForPlainSampling(VKRDevice *dev, VKRSampler *s)
{
   if (s == nullptr) {
      return VKRDevice_GetDefaultSampler(dev);
   }
   if (!s->compares) {
      return s->sampler;
   }
   // Fallbacks are stored here as well, so a failed or over-limit sibling isn't attempted again.
   if (s->plain != VK_NULL_HANDLE) {
      return s->plain;
   }
   // The sibling is a sampler of its own within the device's budget; past
   // the budget it is the default sampler, which does not compare either.
   dev->numSamplers++;
   // Set before the limit check because the count has already gone up, and destruction must lower
   // it even if the sibling is shared.
   s->plainCounted = 1;
   if (dev->numSamplers > dev->props.limits.maxSamplerAllocationCount) {
      if (Log_FirstTime(&gTooManyLogged)) {
         Log("Vulkan Renderer: Too many samplers (%u)\n", dev->numSamplers);
      }
      s->plainShared = 1;
      s->plain = VKRDevice_GetDefaultSampler(dev);
      return s->plain;
   }
   Shim3DSamplerDesc desc = s->desc;
   desc.compareEnable = 0;
   desc.compareFunc = 0;
   VkSamplerCreateInfo info;
   VkSamplerCustomBorderColorCreateInfoEXT border;
   bool custom = false;
   // A custom border colour costs a second unit here. If the first sampler took the last one, the
   // sibling gets the nearest preset instead.
   VKR_Sampler_FillCreateInfo(dev, &desc, &info, &border, &custom);
   s->plainCustomBorder = custom ? 1 : 0;
   VkResult r = VK.CreateSampler(dev->device, &info, VK.allocator, &s->plain);
   if (r != VK_SUCCESS) {
      CreateFailed(r);
      s->plain = VKRDevice_GetDefaultSampler(dev);
      s->plainShared = 1;
   }
   return s->plain;
}

// The low bit of the slot asks for linear filtering, granted if the format offers either feature;
// slot 3 without them still gets nearest.
VkFilter VKR_Sampler_YcbcrFilter(uint32_t slot, VkFormatFeatureFlags features)
{
   const VkFormatFeatureFlags linear =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT |
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
   return (slot & 1) != 0 && (features & linear) != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

VKRSampler *VKR_Sampler_CreateYcbcr(VKRDevice *dev, uint32_t slot)
{
   VERIFY(slot < VKR_NUM_YCBCR_SLOTS);
   VKRSampler *s = VKR_Sampler_Alloc(dev);
   s->ycbcrSlot = slot;
   VkFormat format = VK_FORMAT_UNDEFINED;
   VkFormatFeatureFlags features = 0;
   // Fetched before the shared check, so a shared object carries its conversion info too.
   s->ycbcrInfo = VKRDevice_GetYcbcrConversion(dev, slot, &format, &features);
   if (s->shared) {
      return s;
   }
   VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   info.pNext = s->ycbcrInfo;
   info.magFilter = info.minFilter = VKR_Sampler_YcbcrFilter(slot, features);
   info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
   // Vulkan requires edge clamping, no anisotropy and normalised coordinates for a sampler with a
   // YCbCr conversion; the last two come from the zeroed fields.
   info.addressModeU = info.addressModeV = info.addressModeW =
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   info.maxAnisotropy = 1.0f;
   info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
   VkResult r = VK.CreateSampler(dev->device, &info, VK.allocator, &s->sampler);
   if (r != VK_SUCCESS) {
      CreateFailed(r);
      s->sampler = VKRDevice_GetDefaultSampler(dev);
      s->shared = 1;
   }
   return s;
}

// Returns null for a slot out of range or a device without the conversion extension. The device
// keeps the object for later calls, including one that fell back to the default sampler.
VKRSampler *VKR_Sampler_GetYcbcr(VKRDevice *dev, uint32_t slot)
{
   if (slot >= VKR_NUM_YCBCR_SLOTS || !dev->ext.samplerYcbcrConversion) {
      return nullptr;
   }
   if (dev->ycbcrSamplers[slot] == nullptr) {
      dev->ycbcrSamplers[slot] = VKR_Sampler_CreateYcbcr(dev, slot);
   }
   return dev->ycbcrSamplers[slot];
}

// Destroys at once, so the GPU must have finished with both handles. Null is ignored. The default
// sampler is never destroyed here, since the shared flags mark borrowed handles.
void VKR_Sampler_Destroy(VKRDevice *dev, VKRSampler *sampler)
{
   if (sampler == nullptr) {
      return;
   }
   if (sampler->customBorder) {
      dev->customBorderColorBudget++;
   }
   if (!sampler->shared && sampler->sampler != VK_NULL_HANDLE) {
      VK.DestroySampler(dev->device, sampler->sampler, VK.allocator);
   }
   if (sampler->plainCustomBorder) {
      dev->customBorderColorBudget++;
   }
   if (!sampler->plainShared && sampler->plain != VK_NULL_HANDLE) {
      VK.DestroySampler(dev->device, sampler->plain, VK.allocator);
   }
   // An object with a sibling lowers the count twice, here and at the end.
   if (sampler->plainCounted) {
      VERIFY(dev->numSamplers > 0);
      dev->numSamplers--;
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, sampler);
   VERIFY(dev->numSamplers > 0);
   dev->numSamplers--;
}

void VKR_Sampler_Release(VKRDevice *dev, VKRSampler *sampler)
{
   VKR_Sampler_Destroy(dev, sampler);
}
