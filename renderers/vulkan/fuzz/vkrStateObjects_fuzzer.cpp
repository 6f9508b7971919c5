// Guest blend states, stream-output declarations, sampler descriptions and
// buffer-view ranges through the code that turns them into Vulkan's form:
// nothing may stop, and every value handed on must be one Vulkan knows
// (checked here with rules of its own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

// The neighbours the linked modules name, without a device.
VKRendererState VKRenderer;
VkSampler VKRDevice_GetDefaultSampler(VKRDevice *)
{
   return VK_NULL_HANDLE;
}
// Returns null and leaves both output parameters unwritten.
const VkSamplerYcbcrConversionInfo *VKRDevice_GetYcbcrConversion(VKRDevice *, uint32_t, VkFormat *,
                                                                 VkFormatFeatureFlags *)
{
   return nullptr;
}
// The encoder's comparison table is tested on its own; the sampler hands it
// only functions 0..8.
VkCompareOp VKR_SVGACompareToVkOp(uint32_t func)
{
   // Turns a function code outside the promised range into a finding instead of hiding it behind
   // the fixed answer below.
   if (func > 8) {
      abort();
   }
   return VK_COMPARE_OP_ALWAYS;
}

namespace {

// Calls abort directly, so the checks stay active in builds where NDEBUG would remove an assert.
void Require(bool ok)
{
   if (!ok) {
      abort();
   }
}

// One upper bound is enough because Vulkan numbers its core blend factors without gaps from zero
// up to this one.
bool ValidFactor(uint8_t f)
{
   return f <= VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
}

}  // namespace

// The first byte picks one of four independent targets and the remaining bytes are that target's
// input. Each case copies at most what is there into zeroed storage, so short inputs still run,
// with zeros for what they lack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   const uint8_t which = data[0] % 4;
   data++;
   size--;
   switch (which) {
   case 0: {
      Shim3DBlendTarget targets[8] = {};
      // Counts whole records only, at most eight; a shorter tail is ignored and the unused targets
      // stay zero.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size / sizeof targets[0], 8));
      memcpy(targets, data, n * sizeof targets[0]);
      VKRBlendState b;
      // The flag is borrowed from a padding byte of the first record, so it needs no input byte of
      // its own. Without a record it is false.
      VKR_Blend_Build(n > 0 && (targets[0].pad[0] & 1), targets, n, &b);
      Require(b.logicOp <= VK_LOGIC_OP_SET);
      // Walks every slot of the result, not just the first n, so slots without a guest record must
      // hold valid values too.
      for (const VKRBlendAttachmentKey &r : b.targets) {
         Require(r.writeMask <= 0xF);
         Require(ValidFactor(r.srcColor) && ValidFactor(r.dstColor));
         Require(ValidFactor(r.srcAlpha) && ValidFactor(r.dstAlpha));
         Require(r.colorOp <= VK_BLEND_OP_MAX && r.alphaOp <= VK_BLEND_OP_MAX);
      }
      break;
   }
   case 1: {
      auto d = std::make_unique<QELDXStreamOutputDesc>();
      memset(d.get(), 0, sizeof *d);
      memcpy(d.get(), data, std::min(size, sizeof *d));
      d->numStrides %= QELDX_MAX_SO_STRIDES + 1; // the device model caps them
      auto so = std::make_unique<VKRStreamOutput>();
      VKR_TransformFeedback_Build(d.get(), 2048, so.get());
      Require(so->entryCount <= VKR_MAX_SO_ENTRIES);
      // Bits 0 to 3 are the only ones allowed in the mask, one for each of the four possible
      // buffers.
      Require(so->bufferCount <= 4 && (so->bufferMask & ~0xFu) == 0);
      for (uint32_t i = 0; i < so->entryCount; i++) {
         const VKRStreamOutputEntry &e = so->entries[i];
         Require(e.buffer < 4 && e.stream < 4 && e.mask <= 0xF);
         // An entry names a register from 0 to 31 or carries the gap marker; no other value may
         // come out.
         Require(e.reg < 32 || e.reg == VKR_SO_GAP_REGISTER);
      }
      break;
   }
   case 2: {
      Shim3DSamplerDesc desc{};
      memcpy(&desc, data, std::min(size, sizeof desc));
      // Filters are the host's own codes (1 point, 2 linear; mip also 0).
      desc.magFilter = static_cast<uint8_t>(1 + desc.magFilter % 2);
      desc.minFilter = static_cast<uint8_t>(1 + desc.minFilter % 2);
      desc.mipFilter = static_cast<uint8_t>(desc.mipFilter % 3);
      auto dev = std::make_unique<VKRDevice>();
      // The device is only a filled-in structure. These two limits are the ones the bias and
      // anisotropy checks below compare against, so the numbers must change together.
      dev->props.limits.maxSamplerLodBias = 15.0f;
      dev->props.limits.maxSamplerAnisotropy = 16.0f;
      // The byte is read only when the input reaches it. A budget of 0 or 1 lets inputs try the
      // sampler both without and with room for a custom border colour.
      dev->customBorderColorBudget = size > 60 ? data[60] % 2 : 0;
      VkSamplerCreateInfo info;
      VkSamplerCustomBorderColorCreateInfoEXT border;
      bool custom = false;
      VKR_Sampler_FillCreateInfo(dev.get(), &desc, &info, &border, &custom);
      for (VkSamplerAddressMode m : {info.addressModeU, info.addressModeV, info.addressModeW}) {
         Require(m <= VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
      }
      Require(!(info.mipLodBias > 15.0f) && !(info.mipLodBias < -15.0f));
      // A NaN fails these comparisons, so it aborts here as well.
      Require(info.maxAnisotropy >= 1.0f && info.maxAnisotropy <= 16.0f);
      // The core border colours are numbered from zero up to this one. The custom value lies far
      // above them and is accepted only when the call also reported a custom colour.
      Require(info.borderColor <= VK_BORDER_COLOR_INT_OPAQUE_WHITE ||
              (custom && info.borderColor == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT));
      break;
   }
   default: {
      uint64_t v[4] = {};
      memcpy(v, data, std::min(size, sizeof v));
      const uint32_t elementSize = static_cast<uint32_t>(v[2] & 0xFF);
      // Ranges from 1 to 256, so it is never zero, but it need not be a power of two. With v[2] =
      // 0x0310 the element size is 16 and the alignment 4.
      const uint32_t alignment = static_cast<uint32_t>(1 + ((v[2] >> 8) & 0xFF));
      const uint64_t bufferSize = v[3] & 0xFFFFFFFFull;
      VKRTexelRange r;
      if (VKR_ResourceView_TexelRange(v[0], v[1], elementSize, alignment, (v[2] >> 16) & 1, 4,
                                      static_cast<uint32_t>(v[3] >> 32), bufferSize, &r)) {
         Require(r.start + r.range <= bufferSize);
         // The range may begin before the first element's byte, but not after it.
         Require(r.start <= v[0] * elementSize);
      }
      // The same elements as a buffer view of an image's bytes.
      uint32_t offset = 0;
      const auto first = static_cast<uint32_t>(v[0]), count = static_cast<uint32_t>(v[1]);
      if (VKR_ResourceView_ImageElementOffset(first, count, elementSize, v[3], &offset)) {
         // Multiplies in 64 bits so that a wrapped offset is caught: element 0x10000000 of size 16
         // lies at 0x100000000, which 32 bits would store as 0.
         Require(uint64_t{offset} == uint64_t{first} * elementSize);
         // An accepted range must end within the image's bytes and hold at least one element.
         Require(offset + uint64_t{count} * elementSize <= v[3] && count != 0);
      }
      break;
   }
   }
   return 0;
}
