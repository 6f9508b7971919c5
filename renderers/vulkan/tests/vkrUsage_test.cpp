// Usage states and barriers: what each transition records (the barrier
// entry point is wrapped to log every barrier before the driver sees it),
// the mask tables and the buffer-image regions.
#include <gtest/gtest.h>

#include <vector>

#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

// Captures the barriers that usage transitions and helpers record, then checks their masks, stages
// and layouts. LogBarrier stands in for the driver entry point, copies each call into gBarriers
// and passes it on through gOriginal; both are globals because the entry point has no user
// pointer. The VkrUsage fixture opens a command buffer, installs the wrapper and lends its state
// and writes fields to each target, so that one transition starts where the last ended. The tests
// outside the fixture call the mask, layout and region helpers without a device.
struct Logged {
   VkPipelineStageFlags src, dst;
   std::vector<VkImageMemoryBarrier> images;
   std::vector<VkBufferMemoryBarrier> buffers;
   std::vector<VkMemoryBarrier> memory;
};
std::vector<Logged> gBarriers;
// Set in SetUp right after the patch goes in, before a test body can record a barrier; LogBarrier
// calls it without a check.
PFN_vkCmdPipelineBarrier gOriginal;

// The arrays belong to the caller and need to live only for the call, hence the copies. They are
// shallow: pNext chains are not followed. A count of 0 with a null pointer gives an empty vector.
// The dependency flags are forwarded but not logged.
VKAPI_ATTR void VKAPI_CALL LogBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src,
                                      VkPipelineStageFlags dst, VkDependencyFlags dep,
                                      uint32_t nm, const VkMemoryBarrier *m, uint32_t nb,
                                      const VkBufferMemoryBarrier *b, uint32_t ni,
                                      const VkImageMemoryBarrier *i)
{
   gBarriers.push_back(Logged{src, dst, std::vector<VkImageMemoryBarrier>(i, i + ni),
                              std::vector<VkBufferMemoryBarrier>(b, b + nb),
                              std::vector<VkMemoryBarrier>(m, m + nm)});
   gOriginal(cmd, src, dst, dep, nm, m, nb, b, ni, i);
}

class VkrUsage : public VkrDeviceTest {
 protected:
   void SetUp() override
   {
      VkrDeviceTest::SetUp();
      // A failed ASSERT in the base SetUp returns only from that function, so without this check
      // the code below would go on with an unusable dev.
      if (HasFatalFailure()) {
         return;
      }
      VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = dev->cmdPool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      ASSERT_EQ(VK.AllocateCommandBuffers(dev->device, &ai, &cmd), VK_SUCCESS);
      VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      ASSERT_EQ(VK.BeginCommandBuffer(cmd, &bi), VK_SUCCESS);
      patch_ = std::make_unique<VKRTestProcPatch>(&VK.CmdPipelineBarrier, &LogBarrier);
      gOriginal = reinterpret_cast<PFN_vkCmdPipelineBarrier>(patch_->Original());
      // The log is global and outlives each test, so it has to start empty here.
      gBarriers.clear();
   }
   void TearDown() override
   {
      patch_.reset();
      if (cmd != VK_NULL_HANDLE) {
         // The command buffer is ended and freed without being submitted: the barriers are
         // recorded, not executed. It goes before the image and buffer that its commands refer to.
         VK.EndCommandBuffer(cmd);
         VK.FreeCommandBuffers(dev->device, dev->cmdPool, 1, &cmd);
      }
      if (image != VK_NULL_HANDLE) VK.DestroyImage(dev->device, image, VK.allocator);
      if (buffer != VK_NULL_HANDLE) VK.DestroyBuffer(dev->device, buffer, VK.allocator);
      // Runs for both allocations even if the test made only one resource; the other is still in
      // its zeroed state.
      VKR_Memory_Free(dev, &imageMem);
      VKR_Memory_Free(dev, &bufferMem);
      VkrDeviceTest::TearDown();
   }
   void MakeImage()
   {
      VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = VK_FORMAT_R8G8B8A8_UNORM;
      ii.extent = {16, 16, 1};
      ii.mipLevels = 1;
      ii.arrayLayers = 1;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.tiling = VK_IMAGE_TILING_OPTIMAL;
      // Vulkan ties layouts to usage bits: the transfer and shader-read layouts the tests move
      // this image to need these three.
      ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT;
      ASSERT_EQ(VK.CreateImage(dev->device, &ii, VK.allocator, &image), VK_SUCCESS);
      VkMemoryPropertyFlags f = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      ASSERT_EQ(VKR_Memory_Alloc(dev, VK_NULL_HANDLE, image, false, nullptr, &f, &imageMem), 0);
      ASSERT_EQ(VK.BindImageMemory(dev->device, image, imageMem.memory, imageMem.offset),
                VK_SUCCESS);
   }
   void MakeBuffer()
   {
      VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 4096;
      bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      ASSERT_EQ(VK.CreateBuffer(dev->device, &bi, VK.allocator, &buffer), VK_SUCCESS);
      VkMemoryPropertyFlags f = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      ASSERT_EQ(VKR_Memory_Alloc(dev, buffer, VK_NULL_HANDLE, false, nullptr, &f, &bufferMem),
                0);
      ASSERT_EQ(VK.BindBufferMemory(dev->device, buffer, bufferMem.memory, bufferMem.offset),
                VK_SUCCESS);
   }
   // Passes both handles and lets isImage choose. State and writes are shared by pointer, so a
   // test that goes from the buffer to the image has to reset state itself.
   VKRUsageTarget Target(bool isImage)
   {
      return VKRUsageTarget{isImage, image, buffer, VK_IMAGE_ASPECT_COLOR_BIT, &state, &writes};
   }
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   VkImage image = VK_NULL_HANDLE;
   VkBuffer buffer = VK_NULL_HANDLE;
   VKRMemoryAllocation imageMem{}, bufferMem{};
   // Usage state 0 is the starting point of a resource that nothing has touched.
   uint32_t state = 0;
   // Goes up with each transition to a writing usage, also when the usage repeats; reads leave it
   // alone.
   uint64_t writes = 0;

 private:
   std::unique_ptr<VKRTestProcPatch> patch_;
};

TEST_F(VkrUsage, RepeatedReadRecordsNothingRepeatedWriteRecordsOne)
{
   MakeBuffer();
   VKR_SurfaceUsage_Transition(cmd, Target(false), VKR_USAGE_VERTEX_BUFFER);
   ASSERT_EQ(gBarriers.size(), 1u);
   // Nothing used the buffer before, so there is no write to make available and the source mask is
   // empty.
   EXPECT_EQ(gBarriers[0].buffers.at(0).srcAccessMask, 0u);
   EXPECT_EQ(gBarriers[0].buffers[0].dstAccessMask, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT);
   EXPECT_EQ(gBarriers[0].src, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
   EXPECT_EQ(gBarriers[0].dst, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
   // A read after the same read has no hazard, so the log must stay at one barrier.
   VKR_SurfaceUsage_Transition(cmd, Target(false), VKR_USAGE_VERTEX_BUFFER);
   EXPECT_EQ(gBarriers.size(), 1u);
   EXPECT_EQ(writes, 0u);

   gBarriers.clear();
   MakeImage();
   // The buffer part left state at VERTEX_BUFFER, which would give the image a wrong starting
   // point.
   state = VKR_USAGE_UNDEFINED;
   VKR_SurfaceUsage_Transition(cmd, Target(true), VKR_USAGE_TRANSFER_DST);
   // Two writes in a row need ordering even though the layout does not change, so the repeat
   // records a barrier from TRANSFER_DST to itself.
   VKR_SurfaceUsage_Transition(cmd, Target(true), VKR_USAGE_TRANSFER_DST);
   ASSERT_EQ(gBarriers.size(), 2u);
   const VkImageMemoryBarrier &b = gBarriers[1].images.at(0);
   EXPECT_EQ(b.oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
   EXPECT_EQ(b.newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
   EXPECT_EQ(b.subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
   EXPECT_EQ(b.subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
   EXPECT_EQ(writes, 2u);
   EXPECT_EQ(state, VKR_USAGE_TRANSFER_DST);
   // Back to a reading layout.
   VKR_SurfaceUsage_Transition(cmd, Target(true), VKR_USAGE_SHADER_READ);
   ASSERT_EQ(gBarriers.size(), 3u);
   EXPECT_EQ(gBarriers[2].images.at(0).srcAccessMask, VK_ACCESS_TRANSFER_WRITE_BIT);
   EXPECT_EQ(gBarriers[2].images[0].dstAccessMask, VK_ACCESS_SHADER_READ_BIT);
   // As stage bits, 0x8F8 is the vertex to fragment shader stages, 0x8 up to 0x80, plus compute at
   // 0x800.
   EXPECT_EQ(gBarriers[2].dst, 0x8F8u);
}

TEST_F(VkrUsage, ForcedGeneralLayoutKeepsTheMasks)
{
   MakeImage();
   QELConfig.qel_vk_forceGeneralLayout = 1;
   VKR_SurfaceUsage_Transition(cmd, Target(true), VKR_USAGE_TRANSFER_DST);
   VKR_SurfaceUsage_Transition(cmd, Target(true), VKR_USAGE_TRANSFER_SRC);
   // Put back before the first ASSERT, since a failure there would leave the global setting on for
   // later tests.
   QELConfig.qel_vk_forceGeneralLayout = 0;
   ASSERT_EQ(gBarriers.size(), 2u);
   const VkImageMemoryBarrier &a = gBarriers[0].images.at(0);
   // Forcing the general layout does not touch the undefined starting layout; only the new one is
   // replaced.
   EXPECT_EQ(a.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
   EXPECT_EQ(a.newLayout, VK_IMAGE_LAYOUT_GENERAL);
   EXPECT_EQ(a.srcAccessMask, 0u);
   EXPECT_EQ(a.dstAccessMask, VK_ACCESS_TRANSFER_WRITE_BIT);
   const VkImageMemoryBarrier &b = gBarriers[1].images.at(0);
   // Both layouts are equal now, yet the barrier is still needed to order the transfer write
   // before the read.
   EXPECT_EQ(b.oldLayout, VK_IMAGE_LAYOUT_GENERAL);
   EXPECT_EQ(b.newLayout, VK_IMAGE_LAYOUT_GENERAL);
}

TEST_F(VkrUsage, MemoryBarrierKeepsOnlyWritesOnItsSource)
{
   // Read and write go in as source access, but only the write has data to make available. The
   // source stages still cover the shaders.
   VKR_Util_MemoryBarrier(cmd, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT);
   ASSERT_EQ(gBarriers.size(), 1u);
   EXPECT_EQ(gBarriers[0].memory.at(0).srcAccessMask, VK_ACCESS_SHADER_WRITE_BIT);
   EXPECT_EQ(gBarriers[0].src, 0x8F8u);
   EXPECT_EQ(gBarriers[0].dst, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

TEST(VkrUtil, MaskTables)
{
   // 0x1FE0 is every access bit from shader read, 0x20, to transfer write, 0x1000.
   EXPECT_EQ(VKR_Util_LayoutToAccess(VK_IMAGE_LAYOUT_GENERAL), 0x1FE0u);
   // 0x200 and 0x400 are depth-stencil read and write for the stencil side, 0x20 is the shader
   // read of the depth side.
   EXPECT_EQ(VKR_Util_LayoutToAccess(VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL),
             0x620u);
   EXPECT_EQ(VKR_Util_LayoutToAccess(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR), 0u);
   // The shader stages 0x8F8 plus the early and late fragment tests, 0x100 and 0x200.
   EXPECT_EQ(VKR_Util_LayoutToStages(VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL), 0xBF8u);
   // Several access bits give the union of their stages.
   EXPECT_EQ(VKR_Util_AccessToStages(VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT),
             VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT);
   EXPECT_EQ(VKR_Util_AccessToStages(VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT), 0u);
   EXPECT_EQ(VKR_Util_AccessToStages(VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT),
             VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
   EXPECT_TRUE(VKR_SurfaceUsage_IsWrite(VKR_USAGE_STREAM_OUTPUT));
   EXPECT_FALSE(VKR_SurfaceUsage_IsWrite(VKR_USAGE_DEPTH_STENCIL_READ));
   EXPECT_FALSE(VKR_SurfaceUsage_IsWrite(40));
   // Sampling an image while rendering to it fits no read-only or attachment-only layout, so this
   // usage maps to GENERAL.
   EXPECT_EQ(VKR_SurfaceUsage_Layout(VKR_USAGE_SHADER_READ_COLOR_ATTACHMENT),
             VK_IMAGE_LAYOUT_GENERAL);
}

TEST(VkrUtilDeathTest, LayoutOutsideTheTablesStops)
{
   // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
   // so the stop does not end the test run. Stream output is a buffer usage and has no image
   // layout.
   EXPECT_DEATH(VKR_SurfaceUsage_Layout(VKR_USAGE_STREAM_OUTPUT),
                "NOT_REACHED renderers/vulkan/vkrSurfaceUsage");
   EXPECT_DEATH(VKR_Util_LayoutToStages(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR),
                "NOT_IMPLEMENTED renderers/vulkan/vkrUtil");
}

TEST(VkrUtil, BufferImageRegions)
{
   // Room for the largest case, three planes. The returned count says how many entries are valid;
   // later ones may hold values from an earlier call.
   VkBufferImageCopy r[3];
   ASSERT_EQ(VKR_Util_BuildBufferImageCopy(VK_FORMAT_D24_UNORM_S8_UINT,
                                           VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                                           0, 0, 0, 0, 0, 16, 16, 1, 0, 0, 0, r),
             2u);
   EXPECT_EQ(r[0].imageSubresource.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
   EXPECT_EQ(r[0].bufferOffset, 0u);
   EXPECT_EQ(r[1].imageSubresource.aspectMask, VK_IMAGE_ASPECT_STENCIL_BIT);
   // Vulkan wants one aspect per region here, so depth and stencil are split. Depth takes 16 * 16
   // * 4 = 1024 bytes, and stencil follows it.
   EXPECT_EQ(r[1].bufferOffset, 1024u);

   ASSERT_EQ(VKR_Util_BuildBufferImageCopy(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                                           VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT,
                                           0, 0, 0, 0, 0, 64, 32, 1, 0, 0, 0, r),
             2u);
   EXPECT_EQ(r[0].imageSubresource.aspectMask, VK_IMAGE_ASPECT_PLANE_0_BIT);
   EXPECT_EQ(r[1].imageSubresource.aspectMask, VK_IMAGE_ASPECT_PLANE_1_BIT);
   // Plane 0 has one byte a texel, 64 * 32 = 2048. The chroma plane is halved both ways, to 32x16.
   EXPECT_EQ(r[1].bufferOffset, 2048u);
   EXPECT_EQ(r[1].imageExtent.width, 32u);
   EXPECT_EQ(r[1].imageExtent.height, 16u);

   // Three planes, a row length, an offset that is not a multiple of 4.
   ASSERT_EQ(VKR_Util_BuildBufferImageCopy(
                VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
                VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
                   VK_IMAGE_ASPECT_PLANE_2_BIT,
                0, 0, 0, 0, 0, 16, 8, 1, 2, 20, 8, r),
             3u);
   // Start 2 plus 20 * 8 = 160 bytes of plane 0 gives 162, rounded up to 164.
   EXPECT_EQ(r[1].bufferOffset, (2u + 160u + 3u) & ~3u);
   EXPECT_EQ(r[1].bufferRowLength, 10u);
   // Plane 1 takes 10 bytes a row for 4 rows, and 164 + 40 = 204 is already a multiple of 4.
   EXPECT_EQ(r[2].bufferOffset, (r[1].bufferOffset + 40u + 3u) & ~3ull);
   EXPECT_EQ(r[2].imageSubresource.aspectMask, VK_IMAGE_ASPECT_PLANE_2_BIT);

   // One plane alone, and colour, stay one region.
   EXPECT_EQ(VKR_Util_BuildBufferImageCopy(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                                           VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 0, 0, 0, 0, 64, 32, 1,
                                           0, 0, 0, r),
             1u);
   EXPECT_EQ(VKR_Util_BuildBufferImageCopy(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 2,
                                           3, 1, 2, 0, 4, 4, 1, 64, 0, 0, r),
             1u);
   // The 2 and 3 after the aspect mask arrive as mip level and first layer.
   EXPECT_EQ(r[0].imageSubresource.mipLevel, 2u);
   EXPECT_EQ(r[0].imageSubresource.baseArrayLayer, 3u);
}

}  // namespace
