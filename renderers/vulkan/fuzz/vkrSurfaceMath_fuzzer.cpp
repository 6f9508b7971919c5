// Guest values through the format lookup (with a support check scripted by
// the input), the per-format predicates, the staged-surface layout and the
// buffer-image regions: none may stop, read outside a table or overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"
#include "renderers/vulkan/vkrUtil.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

uint64_t gPattern;
uint32_t gCall;

bool Scripted(const VKRDevice *, VkFormat, VkImageType, uint32_t, uint32_t)
{
   return (gPattern >> (gCall++ & 63)) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzReader r{data, size};
   const uint32_t format = r.U32();
   const uint32_t req = r.U32();
   gPattern = (uint64_t{r.U32()} << 32) | r.U32();
   gCall = 0;
   uint32_t storedAs, swizzle, linear;
   VkFormat vk;
   // Only formats inside the table reach the predicates that stop on others.
   if (VKR_Format_Lookup(nullptr, format, VK_IMAGE_TYPE_2D, req, &storedAs, &vk, &swizzle,
                         &linear, Scripted)) {
      (void)VKR_Format_GetSwizzle(swizzle);
      (void)VKR_Format_BlockSize(vk);
      (void)VKR_Format_AspectMask(vk, format);
      uint32_t w = r.U32(), h = r.U32();
      VKR_Format_RoundYCbCrExtent(vk, &w, &h);
   }
   (void)VKR_Format_IsBlendable(format);
   (void)VKR_Format_ChannelCount(format);
   (void)VKR_Format_IsShadowCompatible(format);
   (void)VKR_Surface_IsStaged(format, r.U32(), r.U32());

   const uint32_t w = r.U32(), h = r.U32(), d = r.U32();
   const uint32_t mips = r.U32() & 31, layers = r.U32() & 0xFFFF;
   VKRStagedShape shape = VKR_Surface_StagedShape(format, w, h, d, mips, layers);
   VKRStagedImage img;
   (void)VKR_Surface_StagedOffset(shape, r.U32(), r.U32(), r.U32(), r.U32(), r.U32(), &img);
   (void)VKR_Surface_StagedTotalSize(shape);

   VkBufferImageCopy regions[3];
   const VkFormat planar[] = {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                              VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_FORMAT_D24_UNORM_S8_UINT,
                              VK_FORMAT_R8G8B8A8_UNORM};
   const uint32_t pick = r.U32();
   (void)VKR_Util_BuildBufferImageCopy(planar[pick & 3], r.U32() & 0x7F, 0, 0,
                                       static_cast<int32_t>(r.U32()),
                                       static_cast<int32_t>(r.U32()), 0, r.U32(), r.U32(), 1,
                                       r.U32(), r.U32(), r.U32(), regions);
   return 0;
}
