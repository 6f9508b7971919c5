// The writing of one descriptor set from its contents, inline: the encoder's
// per-draw road builds the contents and writes them in one function, so the
// contents never go through memory; VKR_Descriptor_LoadSet is the same
// writer out of line.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

// A sampled view's descriptor: its view in the layout of its usage state
// (GENERAL when every image is kept in GENERAL).
[[gnu::always_inline]] inline VkDescriptorImageInfo
VKR_DescriptorWrite_ImageInfo(const VKRResourceView *v, bool forceGeneral)
{
   VkDescriptorImageInfo info{};
   info.imageView = v->vkView;
   const uint32_t state = v->emulatedImage != VK_NULL_HANDLE ? v->emulatedUsage
                                                             : v->surface->usageState;
   // (A sampled view is mostly in shader-read use: its layout without the
   // look-up, the same as the usage table's.)
   info.imageLayout = forceGeneral                     ? VK_IMAGE_LAYOUT_GENERAL
                      : state == VKR_USAGE_SHADER_READ ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                       : VKR_SurfaceUsage_Layout(state);
   return info;
}

// The sampler a slot without comparing instructions reads: the sampler
// itself unless it compares, else its sibling once made.
[[gnu::always_inline]] inline VkSampler VKR_DescriptorWrite_PlainSampler(VKRDevice *dev,
                                                                         VKRSampler *s)
{
   if (!s->compares) {
      return s->sampler;
   }
   return s->plain != VK_NULL_HANDLE ? s->plain : VKR_Sampler_ForPlainSampling(dev, s);
}

// A uniform buffer's descriptor: the surface's buffer (the written offset
// is 0 with dynamic offsets), else the null descriptor or the dummy buffer.
[[gnu::always_inline]] inline VkDescriptorBufferInfo
VKR_DescriptorWrite_Buffer(VKRDevice *dev, bool nullDescriptor, const VKRSurface *s,
                           uint32_t offset, uint32_t size, bool dynamic)
{
   if (s != nullptr && s->buffer != VK_NULL_HANDLE) {
      return {s->buffer, dynamic ? 0u : offset, size};
   }
   if (nullDescriptor) {
      return {VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
   }
   return {VKRDevice_GetNullConstantBuffer(dev)->buffer, 0, VK_WHOLE_SIZE};
}

// A shader resource's image descriptor (the view may be null or without
// Vulkan view: the null descriptor).
[[gnu::always_inline]] inline VkDescriptorImageInfo
VKR_DescriptorWrite_ResourceImage(const VKRResourceView *v, bool forceGeneral)
{
   return v != nullptr && v->vkView != VK_NULL_HANDLE
             ? VKR_DescriptorWrite_ImageInfo(v, forceGeneral)
             : VkDescriptorImageInfo{VK_NULL_HANDLE, VK_NULL_HANDLE,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
}

// A sampler slot's descriptor: the default sampler for an empty slot, the
// sampler itself for a comparing slot, else its plain form.
[[gnu::always_inline]] inline VkDescriptorImageInfo
VKR_DescriptorWrite_Sampler(VKRDevice *dev, VKRSampler *s, bool comparing)
{
   VkSampler vs = VK_NULL_HANDLE;
   if (s == nullptr) {
      vs = VKRDevice_GetDefaultSampler(dev);
   } else if (comparing) {
      vs = s->sampler;
   } else {
      vs = VKR_DescriptorWrite_PlainSampler(dev, s);
   }
   return {vs, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
}

inline bool VKR_DescriptorWrite_IsBufferDim(uint8_t d)
{
   return d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER;
}

inline bool VKR_DescriptorWrite_IsArrayedDim(uint8_t d)
{
   return d == TARGI_DIM_1DARRAY || d == TARGI_DIM_2DARRAY || d == TARGI_DIM_2DMSARRAY ||
          d == TARGI_DIM_CUBEARRAY;
}

// Writes the set with one vkUpdateDescriptorSets (none when empty).
[[gnu::always_inline]] inline void VKR_DescriptorWrite_Set(VKRDevice *dev, VkDescriptorSet set,
                                                           const VKRDescriptorSetContents &c)
{
   constexpr uint32_t kMaxBuffers = 80, kMaxImages = 208, kMaxTexels = 192;
   VkDescriptorBufferInfo buffers[kMaxBuffers];
   VkDescriptorImageInfo images[kMaxImages];
   VkBufferView texels[kMaxTexels];
   VkWriteDescriptorSet writes[10];
   uint32_t nb = 0, ni = 0, nt = 0, nw = 0;
   const bool nullDescriptor = dev->ext.robustness2 && dev->robustness2Features.nullDescriptor;
   auto write = [&](uint32_t binding, VkDescriptorType type, uint32_t count,
                    const VkDescriptorBufferInfo *b, const VkDescriptorImageInfo *i,
                    const VkBufferView *t) {
      if (count == 0) {
         return;
      }
      writes[nw++] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, binding, 0, count, type,
                      i, b, t};
   };
   // 1. Uniform buffers.
   if (c.cbMask != 0) {
      const uint32_t first = nb;
      for (uint32_t m = c.cbMask; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         VERIFY(nb < kMaxBuffers);
         buffers[nb++] = VKR_DescriptorWrite_Buffer(dev, nullDescriptor, c.cbSurfaces[slot],
                                                    c.cbOffsets[slot], c.cbSizes[slot],
                                                    c.cbDynamic);
      }
      write(0,
            c.cbDynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
            nb - first, buffers + first, nullptr, nullptr);
   }
   // 2-3. Shader resources.
   const bool forceGeneral = QELConfig.qel_vk_forceGeneralLayout;
   if (c.ycbcr < VKR_YCBCR_NONE) {
      const VKRResourceView *v = c.srCount > 0 ? c.srViews[0] : nullptr;
      if (v != nullptr && v->vkView != VK_NULL_HANDLE) {
         images[ni] = VKR_DescriptorWrite_ImageInfo(v, forceGeneral);
         write(c.srImageBinding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, nullptr,
               images + ni, nullptr);
         ni++;
      }
   } else if (c.srCount > 0) {
      const uint32_t firstImage = ni, firstTexel = nt;
      for (uint32_t slot = 0; slot < c.srCount; slot++) {
         const uint8_t dim = c.srDims[slot];
         if (dim == 0) {
            continue;
         }
         const VKRResourceView *v = c.srViews[slot];
         if (VKR_DescriptorWrite_IsBufferDim(dim)) {
            VERIFY(nt < kMaxTexels);
            texels[nt++] = v != nullptr ? v->bufferView : VK_NULL_HANDLE;
         } else {
            VERIFY(ni < kMaxImages);
            images[ni++] = VKR_DescriptorWrite_ResourceImage(v, forceGeneral);
         }
      }
      write(c.srImageBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, ni - firstImage, nullptr,
            images + firstImage, nullptr);
      write(c.srTexelBinding, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, nt - firstTexel, nullptr,
            nullptr, texels + firstTexel);
   }
   // 4. Samplers.
   if (c.samplerMask != 0) {
      const uint32_t first = ni;
      for (uint32_t m = c.samplerMask; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         VERIFY(ni < kMaxImages);
         images[ni++] = VKR_DescriptorWrite_Sampler(dev, c.samplers[slot],
                                                    ((c.comparisonSamplerMask >> slot) & 1) != 0);
      }
      write(c.samplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER, ni - first, nullptr, images + first,
            nullptr);
   }
   // 5. UAVs.
   if (c.uavMask != 0) {
      VkDescriptorImageInfo *storageImages = images + ni;
      uint32_t nsi = 0;
      VkBufferView *storageTexels = texels + nt;
      uint32_t nst = 0;
      VkDescriptorBufferInfo *counters = buffers + nb;
      uint32_t nc = 0;
      for (uint64_t m = c.uavMask; m != 0; m &= m - 1) {
         const uint32_t bit = static_cast<uint32_t>(std::countr_zero(m));
         // A register below the stage's first slot or past the array has no view.
         const uint32_t slot = bit - c.uavFirstSlot;
         VKRResourceView *v = bit >= c.uavFirstSlot && slot < 64 ? c.uavs[slot] : nullptr;
         if ((c.uavBufferMask >> bit) & 1) {
            VERIFY(nt + nst < kMaxTexels);
            storageTexels[nst++] = v != nullptr ? v->bufferView : VK_NULL_HANDLE;
            if ((c.uavCounterMask >> bit) & 1) {
               VERIFY(nb + nc < kMaxBuffers);
               counters[nc++] = v != nullptr && v->counterBuffer != VK_NULL_HANDLE
                                   ? VkDescriptorBufferInfo{v->counterBuffer, 0, 4}
                                   : VkDescriptorBufferInfo{
                                        nullDescriptor ? VK_NULL_HANDLE
                                                       : VKRDevice_GetNullConstantBuffer(dev)->buffer,
                                        0, VK_WHOLE_SIZE};
            }
         } else {
            VERIFY(ni + nsi < kMaxImages);
            VkImageView view = v != nullptr ? VKR_ResourceView_GetUAVImageView(
                                                 dev, v, VKR_DescriptorWrite_IsArrayedDim(c.uavDims[bit]))
                                            : VK_NULL_HANDLE;
            storageImages[nsi++] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
         }
      }
      write(c.uavImageBinding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, nsi, nullptr, storageImages,
            nullptr);
      write(c.uavTexelBinding, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, nst, nullptr, nullptr,
            storageTexels);
      write(c.uavCounterBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nc, counters, nullptr, nullptr);
      ni += nsi;
      nt += nst;
      nb += nc;
   }
   // 6. Extra texel buffers.
   write(c.extraBinding, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, c.extraCount, nullptr, nullptr,
         c.extraViews);
   if (nw != 0) {
      VK.UpdateDescriptorSets(dev->device, nw, writes, 0, nullptr);
   }
}
