// Small Vulkan helpers of the renderer: the access and stage masks of
// layouts, the barrier recorders, buffer-image regions with their plane and
// depth-stencil splits, copy recorders, fences, semaphores and compute
// pipelines.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

VkAccessFlags VKR_Util_LayoutToAccess(VkImageLayout layout);
VkPipelineStageFlags VKR_Util_LayoutToStages(VkImageLayout layout);
VkPipelineStageFlags VKR_Util_AccessToStages(VkAccessFlags access);

void VKR_Util_ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                           VkImageLayout oldLayout, VkImageLayout newLayout);
void VKR_Util_ImageBarrierRange(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                                VkImageLayout oldLayout, VkImageLayout newLayout,
                                VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                                const VkImageSubresourceRange &range);
void VKR_Util_BufferBarrier(VkCommandBuffer cmd, VkBuffer buffer, VkAccessFlags srcAccess,
                            VkAccessFlags dstAccess);
void VKR_Util_MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags srcAccess,
                            VkAccessFlags dstAccess);

// Write bits a memory barrier keeps on its source side.
inline constexpr VkAccessFlags VKR_WRITE_ACCESS_MASK = 0xA011540;

// 1 to 3 regions of a buffer-image copy.
uint32_t VKR_Util_BuildBufferImageCopy(VkFormat format, VkImageAspectFlags aspect, uint32_t mip,
                                       uint32_t layer, int32_t x, int32_t y, int32_t z,
                                       uint32_t width, uint32_t height, uint32_t depth,
                                       VkDeviceSize bufferOffset, uint32_t rowLength,
                                       uint32_t imageHeight, VkBufferImageCopy regions[3]);

struct VKRUtilBox {
   int32_t x, y, z;
   uint32_t w, h, d;
};
// The layout a transfer uses: the requested one, or GENERAL when forced.
VkImageLayout VKR_Util_TransferLayout(VkImageLayout layout);
void VKR_Util_CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize bufferOffset,
                                uint32_t rowLength, uint32_t imageHeight, VkImage image,
                                VkFormat format, VkImageAspectFlags aspect, uint32_t mip,
                                uint32_t layer, const VKRUtilBox &box);
void VKR_Util_CopyBufferToImageLevel0(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                                      VkFormat format, uint32_t width, uint32_t height);
void VKR_Util_CopyImageToBuffer(VkCommandBuffer cmd, VkFormat format, VkImageAspectFlags aspect,
                                VkImage image, uint32_t mip, uint32_t layer,
                                const VKRUtilBox &box, VkBuffer buffer,
                                VkDeviceSize bufferOffset, uint32_t rowLength,
                                uint32_t imageHeight);
void VKR_Util_CopyImageToBufferLevel0(VkCommandBuffer cmd, VkFormat format, VkImage image,
                                      uint32_t width, uint32_t height, VkBuffer buffer);
void VKR_Util_CopyImage(VkCommandBuffer cmd, VkImage srcImage, VkFormat srcFormat,
                        VkImageLayout srcLayout, VkImageAspectFlags srcAspect, uint32_t srcMip,
                        uint32_t srcLayer, int32_t sx, int32_t sy, int32_t sz, VkImage dstImage,
                        VkFormat dstFormat, VkImageLayout dstLayout,
                        VkImageAspectFlags dstAspect, uint32_t dstMip, uint32_t dstLayer,
                        int32_t dx, int32_t dy, int32_t dz, uint32_t width, uint32_t height,
                        uint32_t depth);
void VKR_Util_BlitImage(VkCommandBuffer cmd, VkImage srcImage, VkImageLayout srcLayout,
                        VkImageAspectFlags aspect, uint32_t srcMip, uint32_t srcLayer,
                        const VkOffset3D srcCorners[2], VkImage dstImage,
                        VkImageLayout dstLayout, uint32_t dstMip, uint32_t dstLayer,
                        const VkOffset3D dstCorners[2], VkFilter filter);
void VKR_Util_CopyBuffer(VkCommandBuffer cmd, VkBuffer src, VkDeviceSize srcOffset,
                         VkBuffer dst, VkDeviceSize dstOffset, VkDeviceSize size);

int32_t VKR_Util_FindQueueFamily(VkPhysicalDevice physDevice, VkQueueFlags flags);
uint32_t VKR_Util_PreferredDeviceIndex(void);
VkResult VKR_Util_CreateFence(VkDevice device, VkFence *fence);
VkResult VKR_Util_CreateSemaphore(VkDevice device, VkSemaphore *semaphore);
VkResult VKR_Util_WaitForFence(VkDevice device, VkFence fence, bool forever);

// How a sliced fence wait ended.
enum VKRFenceWait : uint32_t {
   VKR_FENCE_SIGNALLED = 0,  // the work is complete
   VKR_FENCE_TIMED_OUT,      // the limit passed with the work still running
   VKR_FENCE_GAVE_WAY,       // `giveWay` asked to stop waiting; the work is still running
   VKR_FENCE_FAILED,         // the wait failed (device lost); `*result` says how
};
inline constexpr uint64_t kVKRFenceWaitSliceNs = 100000000ull;  // 100 ms

// Waits for one fence for at most `limitNs` (UINT64_MAX: no limit) in slices
// of `sliceNs`; between slices `giveWay` (may be null) is asked whether to
// stop waiting. Only VKR_FENCE_SIGNALLED means the work completed.
VKRFenceWait VKR_Util_WaitForFenceSliced(VkDevice device, VkFence fence, uint64_t limitNs,
                                         uint64_t sliceNs, bool (*giveWay)(void),
                                         VkResult *result);
VkResult VKR_Util_CreatePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout,
                                       uint32_t pushConstantSize, VkPipelineLayout *layout);
VkResult VKR_Util_CreateComputePipeline(VkDevice device, VkShaderModule module,
                                        VkPipelineLayout layout, VkPipeline *pipeline);
