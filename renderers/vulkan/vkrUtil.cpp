// Vulkan helpers: masks, barriers, copy regions and recorders.
#include "renderers/vulkan/vkrUtil.h"

#include <vector>

#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrFormat.h"

// Records barriers, copies and blits into command buffers, and wraps a few object creations and
// fence waits. Barriers translate layouts into access masks and stages, or access masks into
// stages, while the copy recorders split multi-aspect images into one region per aspect. The copy
// and blit functions record no barriers, so the caller must have moved the image into its transfer
// layout beforehand. When the configuration forces the general layout, barriers and transfers both
// substitute it and have to stay in step.
QELSTAT_DEFINE_COUNTER(VKR_NumBarriers);

namespace {

// Shared by the layout and access translations so that both agree on the stages of shader work.
constexpr VkPipelineStageFlags kShaderStages = 0x8F8;

bool ForceGeneral(void) { return QELConfig.qel_vk_forceGeneralLayout; }

}  // namespace

// Gives the accesses a barrier has to cover on either side of a layout change. An undefined layout
// yields none, because its contents need not be preserved.
VkAccessFlags VKR_Util_LayoutToAccess(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_UNDEFINED:
   case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
      return 0;
   case VK_IMAGE_LAYOUT_GENERAL: return 0x1FE0;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: return 0x180;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL: return 0x600;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL: return 0x220;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return 0x20;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return 0x800;
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return 0x1000;
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
      return 0x620;
   default:
      NOT_IMPLEMENTED();
   }
}

// Supplies the stages that go with VKR_Util_LayoutToAccess. The present layout is listed there but
// not here, so a transition to or from it has to pass its own stages to
// VKR_Util_ImageBarrierRange.
VkPipelineStageFlags VKR_Util_LayoutToStages(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_UNDEFINED: return VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
   case VK_IMAGE_LAYOUT_GENERAL: return 0x1FF8;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
      return 0xBF8;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return kShaderStages;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return VK_PIPELINE_STAGE_TRANSFER_BIT;
   default:
      NOT_IMPLEMENTED();
   }
}

// Accumulates stages for the given access bits. Color and depth attachment bits add nothing, so a
// mask holding only those returns 0, and the caller must substitute a stage before recording a
// barrier.
VkPipelineStageFlags VKR_Util_AccessToStages(VkAccessFlags a)
{
   VkPipelineStageFlags s = 0;
   if (a & VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT) {
      s |= VK_PIPELINE_STAGE_CONDITIONAL_RENDERING_BIT_EXT;
   }
   if (a & (VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT)) s |= VK_PIPELINE_STAGE_HOST_BIT;
   if (a & VK_ACCESS_INDIRECT_COMMAND_READ_BIT) s |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
   if (a & (VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT)) {
      s |= VK_PIPELINE_STAGE_TRANSFER_BIT;
   }
   // Vulkan ties counter reads to the indirect-draw stage, but counter writes to the
   // transform-feedback stage.
   if (a & VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT) {
      s |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
   }
   if (a & (VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT |
            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT)) {
      s |= VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT;
   }
   if (a & (VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT)) {
      s |= kShaderStages;
   }
   if (a & (VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT)) {
      s |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
   }
   if (a & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT)) {
      s |= VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
   }
   return s;
}

// Changes the layout of the given subresources. Access masks come from the layouts, while the
// stages are the caller's and must be able to perform those accesses. The aspect argument replaces
// the one inside range.
void VKR_Util_ImageBarrierRange(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                                VkImageLayout oldLayout, VkImageLayout newLayout,
                                VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                                const VkImageSubresourceRange &range)
{
   VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   b.srcAccessMask = VKR_Util_LayoutToAccess(oldLayout);
   b.dstAccessMask = VKR_Util_LayoutToAccess(newLayout);
   b.oldLayout = oldLayout;
   b.newLayout = newLayout;
   // The access masks above were taken from the requested layouts, so forcing GENERAL changes the
   // layouts without widening the accesses. An undefined old layout is kept, since a fresh image
   // is not in GENERAL yet.
   if (ForceGeneral()) {
      if (b.oldLayout != VK_IMAGE_LAYOUT_UNDEFINED) {
         b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
      }
      b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
   }
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.image = image;
   b.subresourceRange = range;
   b.subresourceRange.aspectMask = aspect;
   QELSTAT_INC(VKR_NumBarriers);
   VK.CmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Moves all mips and layers together, so they must share oldLayout unless it is undefined.
void VKR_Util_ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                           VkImageLayout oldLayout, VkImageLayout newLayout)
{
   VkImageSubresourceRange range{aspect, 0, VK_REMAINING_MIP_LEVELS, 0,
                                 VK_REMAINING_ARRAY_LAYERS};
   VKR_Util_ImageBarrierRange(cmd, image, aspect, oldLayout, newLayout,
                              VKR_Util_LayoutToStages(oldLayout),
                              VKR_Util_LayoutToStages(newLayout), range);
}

void VKR_Util_BufferBarrier(VkCommandBuffer cmd, VkBuffer buffer, VkAccessFlags srcAccess,
                            VkAccessFlags dstAccess)
{
   VkBufferMemoryBarrier b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
   b.srcAccessMask = srcAccess;
   b.dstAccessMask = dstAccess;
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.buffer = buffer;
   b.offset = 0;
   b.size = VK_WHOLE_SIZE;
   // With no earlier access this still waits for earlier commands: as a source, bottom-of-pipe
   // covers all prior work but makes no memory available.
   VkPipelineStageFlags src =
      srcAccess == 0 ? VkPipelineStageFlags{VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT}
                     : VKR_Util_AccessToStages(srcAccess);
   VkPipelineStageFlags dst = VKR_Util_AccessToStages(dstAccess);
   // The debug setting widens both sides to all commands and a fixed access mask, so the fallbacks
   // below no longer apply.
   if (QELConfig.qel_vk_barrierDebug) {
      b.srcAccessMask = b.dstAccessMask = 0x7FFF;
      src = dst = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   }
   // Attachment bits name no stage of their own: such a mask waits on all commands.
   if (src == 0) src = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   // A zero destination access takes top-of-pipe, which on this side holds back all later
   // commands.
   if (dst == 0) {
      dst = b.dstAccessMask != 0 ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT
                                 : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
   }
   QELSTAT_INC(VKR_NumBarriers);
   VK.CmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 1, &b, 0, nullptr);
}

void VKR_Util_MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags srcAccess,
                            VkAccessFlags dstAccess)
{
   VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
   // Only writes have to be made available, so other bits are dropped here. The stages below still
   // come from the full mask, so a shader read as source keeps later writes ordered after it.
   b.srcAccessMask = srcAccess & VKR_WRITE_ACCESS_MASK;
   b.dstAccessMask = dstAccess;
   // Unlike in the buffer barrier, a zero source waits for nothing here, and a zero destination
   // below holds nothing back.
   VkPipelineStageFlags src =
      srcAccess == 0 ? VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT}
                     : VKR_Util_AccessToStages(srcAccess);
   VkPipelineStageFlags dst = VKR_Util_AccessToStages(dstAccess);
   if (src == 0) src = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   if (dst == 0) {
      dst = dstAccess != 0 ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT
                           : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
   }
   QELSTAT_INC(VKR_NumBarriers);
   VK.CmdPipelineBarrier(cmd, src, dst, 0, 1, &b, 0, nullptr, 0, nullptr);
}

// Fills up to three regions and returns how many are valid, because Vulkan copies a single aspect
// per buffer region. Planes, or depth and stencil, are placed one after the other in the buffer;
// other aspects stay one region. A rowLength or imageHeight of 0 means tightly packed.
uint32_t VKR_Util_BuildBufferImageCopy(VkFormat format, VkImageAspectFlags aspect, uint32_t mip,
                                       uint32_t layer, int32_t x, int32_t y, int32_t z,
                                       uint32_t width, uint32_t height, uint32_t depth,
                                       VkDeviceSize bufferOffset, uint32_t rowLength,
                                       uint32_t imageHeight, VkBufferImageCopy regions[3])
{
   VkBufferImageCopy &r0 = regions[0];
   r0 = VkBufferImageCopy{};
   r0.bufferOffset = bufferOffset;
   r0.bufferRowLength = rowLength;
   r0.bufferImageHeight = imageHeight;
   r0.imageSubresource = {aspect, mip, layer, 1};
   r0.imageOffset = {x, y, z};
   r0.imageExtent = {width, height, depth};
   if ((aspect & VK_IMAGE_ASPECT_PLANE_0_BIT) && (aspect & VK_IMAGE_ASPECT_PLANE_1_BIT)) {
      r0.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_0_BIT;
      // Size of the luma plane at one byte per texel: 64 x 32 with rowLength 0 gives 2048. A
      // nonzero row length replaces the width.
      uint64_t luma = rowLength != 0 ? uint64_t{rowLength} * height : uint64_t{width} * height;
      VkBufferImageCopy &r1 = regions[1];
      r1 = r0;
      r1.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
      // Rounded up to a multiple of 4, so luma ending at byte 50 puts chroma at 52.
      r1.bufferOffset = (bufferOffset + luma + 3) & ~VkDeviceSize{3};
      // 4:2:0 halves chroma both ways and 4:2:2 only across, so a 64 x 32 box becomes 32 x 16 or
      // 32 x 32. A zero row length stays zero and keeps its tightly packed meaning.
      if (VKR_Format_Is420(format)) {
         r1.bufferRowLength /= 2;
         r1.bufferImageHeight /= 2;
         r1.imageOffset.x /= 2;
         r1.imageOffset.y /= 2;
         r1.imageExtent.width /= 2;
         r1.imageExtent.height /= 2;
      } else if (VKR_Format_Is422(format)) {
         r1.bufferRowLength /= 2;
         r1.imageOffset.x /= 2;
         r1.imageExtent.width /= 2;
      }
      if (!(aspect & VK_IMAGE_ASPECT_PLANE_2_BIT)) {
         return 2;
      }
      VkBufferImageCopy &r2 = regions[2];
      r2 = r1;
      r2.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_2_BIT;
      // For 64 x 32 in 4:2:0 with bufferOffset 0, plane 1 starts at 2048 and takes 2048 / 4 = 512
      // bytes, so plane 2 starts at 2560.
      r2.bufferOffset = (r1.bufferOffset + luma / 4 + 3) & ~VkDeviceSize{3};
      return 3;
   }
   if ((aspect & VK_IMAGE_ASPECT_DEPTH_BIT) && (aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) {
      r0.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
      VkBufferImageCopy &r1 = regions[1];
      r1 = r0;
      r1.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
      // Stencil follows the depth data, counted at 4 bytes per texel: a 16 x 8 copy puts it 512
      // bytes after bufferOffset.
      r1.bufferOffset = bufferOffset + uint64_t{width} * height * 4;
      return 2;
   }
   return 1;
}

// A transfer must name the layout the image is really in. VKR_Util_ImageBarrierRange leaves images
// in GENERAL when that is forced, so the same substitution is made here.
VkImageLayout VKR_Util_TransferLayout(VkImageLayout layout)
{
   return ForceGeneral() ? VK_IMAGE_LAYOUT_GENERAL : layout;
}

// The box is in texels of the given mip, and one array layer is written per call.
void VKR_Util_CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize bufferOffset,
                                uint32_t rowLength, uint32_t imageHeight, VkImage image,
                                VkFormat format, VkImageAspectFlags aspect, uint32_t mip,
                                uint32_t layer, const VKRUtilBox &box)
{
   VkBufferImageCopy regions[3];
   uint32_t n = VKR_Util_BuildBufferImageCopy(format, aspect, mip, layer, box.x, box.y, box.z,
                                              box.w, box.h, box.d, bufferOffset, rowLength,
                                              imageHeight, regions);
   VK.CmdCopyBufferToImage(cmd, buffer, image,
                           VKR_Util_TransferLayout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL), n,
                           regions);
}

void VKR_Util_CopyBufferToImageLevel0(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                                      VkFormat format, uint32_t width, uint32_t height)
{
   VKR_Util_CopyBufferToImage(cmd, buffer, 0, 0, 0, image, format,
                              VKR_Format_AspectMask(format, 0), 0, 0,
                              VKRUtilBox{0, 0, 0, width, height, 1});
}

// Uses the same region split as the upload direction, so data read back here can be written again
// with the same offset, row length and image height.
void VKR_Util_CopyImageToBuffer(VkCommandBuffer cmd, VkFormat format, VkImageAspectFlags aspect,
                                VkImage image, uint32_t mip, uint32_t layer,
                                const VKRUtilBox &box, VkBuffer buffer,
                                VkDeviceSize bufferOffset, uint32_t rowLength,
                                uint32_t imageHeight)
{
   VkBufferImageCopy regions[3];
   uint32_t n = VKR_Util_BuildBufferImageCopy(format, aspect, mip, layer, box.x, box.y, box.z,
                                              box.w, box.h, box.d, bufferOffset, rowLength,
                                              imageHeight, regions);
   VK.CmdCopyImageToBuffer(cmd, image,
                           VKR_Util_TransferLayout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL), buffer,
                           n, regions);
}

void VKR_Util_CopyImageToBufferLevel0(VkCommandBuffer cmd, VkFormat format, VkImage image,
                                      uint32_t width, uint32_t height, VkBuffer buffer)
{
   VKR_Util_CopyImageToBuffer(cmd, format, VKR_Format_AspectMask(format, 0), image, 0, 0,
                              VKRUtilBox{0, 0, 0, width, height, 1}, buffer, 0, 0, 0);
}

void VKR_Util_CopyImage(VkCommandBuffer cmd, VkImage srcImage, VkFormat srcFormat,
                        VkImageLayout srcLayout, VkImageAspectFlags srcAspect, uint32_t srcMip,
                        uint32_t srcLayer, int32_t sx, int32_t sy, int32_t sz, VkImage dstImage,
                        VkFormat dstFormat, VkImageLayout dstLayout,
                        VkImageAspectFlags dstAspect, uint32_t dstMip, uint32_t dstLayer,
                        int32_t dx, int32_t dy, int32_t dz, uint32_t width, uint32_t height,
                        uint32_t depth)
{
   VkImageCopy regions[3];
   VkImageCopy &r0 = regions[0];
   r0.srcSubresource = {srcAspect, srcMip, srcLayer, 1};
   r0.srcOffset = {sx, sy, sz};
   r0.dstSubresource = {dstAspect, dstMip, dstLayer, 1};
   r0.dstOffset = {dx, dy, dz};
   r0.extent = {width, height, depth};
   uint32_t n = 1;
   // Planes are split only if both formats are subsampled and the source aspect includes plane 1.
   // Otherwise a single region passes both aspects through unchanged.
   const bool chroma = VKR_Format_IsChromaSubsampled(srcFormat) &&
                       VKR_Format_IsChromaSubsampled(dstFormat);
   if (chroma && (srcAspect & VK_IMAGE_ASPECT_PLANE_1_BIT)) {
      const bool is420 = VKR_Format_Is420(srcFormat);
      r0.srcSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_0_BIT;
      r0.dstSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_0_BIT;
      // Offsets and extent arrive in luma texels and are scaled for chroma: a 64 x 32 box at (16,
      // 8) becomes 32 x 16 at (8, 4) in 4:2:0. The source format decides the vertical scaling for
      // both images.
      VkImageCopy r1 = r0;
      r1.srcOffset.x /= 2;
      r1.dstOffset.x /= 2;
      r1.extent.width /= 2;
      if (is420) {
         r1.srcOffset.y /= 2;
         r1.dstOffset.y /= 2;
         r1.extent.height /= 2;
      }
      r1.srcSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
      r1.dstSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
      regions[n++] = r1;
      // The array holds its own copy of r1, so r1 can be reused for plane 2, which has the same
      // offsets and extent as plane 1.
      if (srcAspect & VK_IMAGE_ASPECT_PLANE_2_BIT) {
         r1.srcSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_2_BIT;
         r1.dstSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_2_BIT;
         regions[n++] = r1;
      }
   }
   VK.CmdCopyImage(cmd, srcImage, VKR_Util_TransferLayout(srcLayout), dstImage,
                   VKR_Util_TransferLayout(dstLayout), n, regions);
}

// Scales when the two corner boxes differ in size and mirrors when corners are swapped along an
// axis. One aspect serves both images, with one layer on each side.
void VKR_Util_BlitImage(VkCommandBuffer cmd, VkImage srcImage, VkImageLayout srcLayout,
                        VkImageAspectFlags aspect, uint32_t srcMip, uint32_t srcLayer,
                        const VkOffset3D srcCorners[2], VkImage dstImage,
                        VkImageLayout dstLayout, uint32_t dstMip, uint32_t dstLayer,
                        const VkOffset3D dstCorners[2], VkFilter filter)
{
   VkImageBlit b{};
   b.srcSubresource = {aspect, srcMip, srcLayer, 1};
   b.srcOffsets[0] = srcCorners[0];
   b.srcOffsets[1] = srcCorners[1];
   b.dstSubresource = {aspect, dstMip, dstLayer, 1};
   b.dstOffsets[0] = dstCorners[0];
   b.dstOffsets[1] = dstCorners[1];
   VK.CmdBlitImage(cmd, srcImage, VKR_Util_TransferLayout(srcLayout), dstImage,
                   VKR_Util_TransferLayout(dstLayout), 1, &b, filter);
}

void VKR_Util_CopyBuffer(VkCommandBuffer cmd, VkBuffer src, VkDeviceSize srcOffset,
                         VkBuffer dst, VkDeviceSize dstOffset, VkDeviceSize size)
{
   VkBufferCopy r{srcOffset, dstOffset, size};
   VK.CmdCopyBuffer(cmd, src, dst, 1, &r);
}

// Returns the first family whose flags include every requested bit, or -1 if there is none. Extra
// capabilities do not rule a family out.
int32_t VKR_Util_FindQueueFamily(VkPhysicalDevice physDevice, VkQueueFlags flags)
{
   uint32_t n = 0;
   VK.GetPhysicalDeviceQueueFamilyProperties(physDevice, &n, nullptr);
   std::vector<VkQueueFamilyProperties> families(n);
   VK.GetPhysicalDeviceQueueFamilyProperties(physDevice, &n, families.data());
   for (uint32_t i = 0; i < n; i++) {
      if ((families[i].queueFlags & flags) == flags) {
         return static_cast<int32_t>(i);
      }
   }
   return -1;
}

uint32_t VKR_Util_PreferredDeviceIndex(void) { return 0; }

// The fence starts unsignalled, as no creation flag is set.
VkResult VKR_Util_CreateFence(VkDevice device, VkFence *fence)
{
   VkFenceCreateInfo ci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   return VK.CreateFence(device, &ci, VK.allocator, fence);
}

VkResult VKR_Util_CreateSemaphore(VkDevice device, VkSemaphore *semaphore)
{
   VkSemaphoreCreateInfo ci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
   return VK.CreateSemaphore(device, &ci, VK.allocator, semaphore);
}

// Vulkan timeouts are in nanoseconds, so the bounded wait lasts 5 seconds and then returns
// VK_TIMEOUT.
VkResult VKR_Util_WaitForFence(VkDevice device, VkFence fence, bool forever)
{
   return VK.WaitForFences(device, 1, &fence, VK_TRUE, forever ? UINT64_MAX : 5000000000ull);
}

// Waits in slices so that giveWay can end the wait early between them. The result receives the
// outcome of the last wait, which is VK_TIMEOUT both when the limit is reached and when giving
// way; in those cases the fence may still be pending. Time is counted from the requested slices,
// not from a clock.
VKRFenceWait VKR_Util_WaitForFenceSliced(VkDevice device, VkFence fence, uint64_t limitNs,
                                         uint64_t sliceNs, bool (*giveWay)(void),
                                         VkResult *result)
{
   // A zero slice would never advance the waited time, and the loop could run forever.
   sliceNs = sliceNs != 0 ? sliceNs : 1;
   uint64_t waited = 0;
   for (;;) {
      // The last slice is cut to what remains: limit 25 and slice 10 wait 10, 10 and 5. The loop
      // repeats only while waited is below the limit, so the subtraction cannot wrap. A zero limit
      // polls the fence once.
      const uint64_t slice = limitNs - waited < sliceNs ? limitNs - waited : sliceNs;
      const VkResult r = VK.WaitForFences(device, 1, &fence, VK_TRUE, slice);
      *result = r;
      if (r == VK_SUCCESS) {
         return VKR_FENCE_SIGNALLED;
      }
      if (r != VK_TIMEOUT) {
         return VKR_FENCE_FAILED;
      }
      waited += slice;
      if (waited >= limitNs) {
         return VKR_FENCE_TIMED_OUT;
      }
      // Asked only after a slice has timed out with time left, so a signalled or failed fence
      // takes precedence.
      if (giveWay != nullptr && giveWay()) {
         return VKR_FENCE_GAVE_WAY;
      }
   }
}

// Push constants are visible to the compute stage only. A null set layout or a zero size is left
// out by setting its count to 0, since Vulkan does not accept an empty push-constant range.
VkResult VKR_Util_CreatePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout,
                                       uint32_t pushConstantSize, VkPipelineLayout *layout)
{
   VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, pushConstantSize};
   VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   ci.setLayoutCount = setLayout != VK_NULL_HANDLE ? 1 : 0;
   ci.pSetLayouts = setLayout != VK_NULL_HANDLE ? &setLayout : nullptr;
   ci.pushConstantRangeCount = pushConstantSize != 0 ? 1 : 0;
   ci.pPushConstantRanges = pushConstantSize != 0 ? &range : nullptr;
   return VK.CreatePipelineLayout(device, &ci, VK.allocator, layout);
}

// The shader module's entry point must be called main, and the layout must match the resources it
// uses. No pipeline cache is passed.
VkResult VKR_Util_CreateComputePipeline(VkDevice device, VkShaderModule module,
                                        VkPipelineLayout layout, VkPipeline *pipeline)
{
   VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
   ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
   ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   ci.stage.module = module;
   ci.stage.pName = "main";
   ci.layout = layout;
   ci.basePipelineIndex = -1;
   return VK.CreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, VK.allocator, pipeline);
}
