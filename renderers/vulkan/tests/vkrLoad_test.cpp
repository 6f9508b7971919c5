// Loading the library and filling the dispatch page.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrStats.h"

namespace {

// Checks how the Vulkan library is opened and how the dispatch page VK is filled, both when
// loading fails and on a started device. The first two tests point the global VKRVulkanLibraryName
// at something unusable, put it back right after the call and then read the captured log. The
// device tests compare the page with VKRProcTable and the extension flags, and check its unused
// tail, its write protection and the choice of allocator. In builds with statistics a further test
// covers the wrappers that stand in the page and their removal.
TEST(VkrLoad, ALoaderWithoutGetInstanceProcAddrIsNoRenderer)
{
   VKRTest_DefaultSettings();
   LogCapture log;
   const char *saved = VKRVulkanLibraryName;
   VKRVulkanLibraryName = VKR_FAKE_LOADER;
   QELRenderOpsCaps caps{};
   EXPECT_FALSE(VKR_RenderOps_Start(&caps));
   VKRVulkanLibraryName = saved;
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Could not find vkGetInstanceProcAddr in "));
   EXPECT_TRUE(log.Contains("libvulkan.so.1"));
   EXPECT_TRUE(log.Contains("Failed to initialize Vulkan"));
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKR_Vulkan_IsLoaded());
}

TEST(VkrLoad, AMissingLibraryIsNamed)
{
   VKRTest_DefaultSettings();
   LogCapture log;
   const char *saved = VKRVulkanLibraryName;
   VKRVulkanLibraryName = "libvulkan-not-here.so.1";
   EXPECT_FALSE(VKR_Vulkan_Load(nullptr));
   VKRVulkanLibraryName = saved;
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Failed to open libvulkan-not-here.so.1 library: "));
}

class VkrLoadDevice : public VkrDeviceTest {};

TEST_F(VkrLoadDevice, CoreFieldsAreSetAndGatedOnesExactlyByTheirFlag)
{
   // With the statistics wrappers installed, VK holds the wrappers, so the loaded pointers have to
   // be read from the saved page.
   const VKRDispatch *page = VKR_Stats_Installed() ? VKR_Stats_SavedPage() : &VK;
   for (const VKRProcInfo &p : VKRProcTable) {
      void *fn;
      // The table gives byte offsets, so copying the pointer's bytes reads any field without
      // knowing its function type.
      memcpy(&fn, reinterpret_cast<const uint8_t *>(page) + p.offset, sizeof fn);
      bool enabled = VKR_Vulkan_GroupEnabled(p.group, &dev->ext);
      // Tested both ways: an enabled group must have its pointer, and a disabled one must have
      // null, so that a null test tells whether a call exists.
      EXPECT_EQ(fn != nullptr, enabled) << p.name;
   }
   // lavapipe has transform feedback and no sync-fd semaphores.
   EXPECT_TRUE(dev->ext.transformFeedback);
   EXPECT_FALSE(dev->ext.externalSemaphoreFd);
   EXPECT_FALSE(dev->ext.externalMemoryWin32);
}

TEST_F(VkrLoadDevice, TheRestOfThePageIsZero)
{
   const uint8_t *tail = VK.unused;
   for (size_t i = 0; i < sizeof VK.unused; i++) {
      // The assertion ends the test at the first nonzero byte, where an expectation would report
      // every one.
      ASSERT_EQ(tail[i], 0) << "byte " << i;
   }
}

TEST_F(VkrLoadDevice, AWriteToThePageFaults)
{
   // The write runs in a child process, so the fault does not end the test run. Volatile keeps the
   // compiler from dropping a store that nothing reads, and the empty pattern accepts whatever the
   // child prints.
   EXPECT_DEATH(
      {
         volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&VK);
         p[8] = 0;
      },
      "");
}

TEST_F(VkrLoadDevice, NoAllocatorUnlessAsked)
{
   EXPECT_EQ(VK.allocator, nullptr);
}

class VkrLoadWithAllocator : public VkrDeviceTest {
   void Configure() override { QELConfig.qel_vk_useVkAllocationCallbacks = 1; }
};

TEST_F(VkrLoadWithAllocator, TheRendererCallbacksAreUsedAndTheDriverPoolEmptiesAfterStop)
{
   EXPECT_EQ(VK.allocator, &VKRAllocationCallbacks);
   EXPECT_GT(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANDRIVER), 0u);
   // The test stops the renderer itself, after finishing the encoder's work, because the pool can
   // be checked for leftovers only once the driver has given everything back.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKRenderer_Exit();
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANDRIVER), 0u);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_VULKANDRIVER), 0u);
}

#if QEL_BUILD_STATS
TEST_F(VkrLoadDevice, StatisticsWrappersTimeEachCallAndRestoreThePage)
{
   ASSERT_TRUE(VKR_Stats_Installed());
   const VKRDispatch *saved = VKR_Stats_SavedPage();
   EXPECT_NE(reinterpret_cast<void *>(VK.CreateImage), reinterpret_cast<void *>(saved->CreateImage));
   EXPECT_NE(saved->CreateImage, nullptr);
   // This entry stays null with the wrappers installed, so callers can still test it for a missing
   // function.
   EXPECT_EQ(VK.GetPhysicalDeviceExternalSemaphoreProperties, nullptr);
   EXPECT_EQ(VK.allocator, saved->allocator);
   uint64_t *counter = QELStats_LookupCounter("VKR_vkCreateImage");
   ASSERT_NE(counter, nullptr);
   uint64_t before = counter[0];
   VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
   ii.imageType = VK_IMAGE_TYPE_2D;
   ii.format = VK_FORMAT_R8G8B8A8_UNORM;
   ii.extent = {4, 4, 1};
   ii.mipLevels = 1;
   ii.arrayLayers = 1;
   ii.samples = VK_SAMPLE_COUNT_1_BIT;
   ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
   VkImage image;
   ASSERT_EQ(VK.CreateImage(dev->device, &ii, VK.allocator, &image), VK_SUCCESS);
   VK.DestroyImage(dev->device, image, VK.allocator);
   EXPECT_EQ(counter[0], before + 1);
   // The copy is taken before the restore, so the comparison does not depend on what the restore
   // does with the saved page.
   VKRDispatch copy;
   memcpy(&copy, saved, sizeof copy);
   VKR_Stats_RestoreDispatch();
   EXPECT_EQ(memcmp(&VK, &copy, sizeof VK), 0);
   VKR_Stats_InstallWrappers(); // Exit restores again
}
#endif

}  // namespace

namespace {

// The test environment sees what the validation layer reports.
TEST_F(VkrLoadDevice, AValidationErrorReachesTheLog)
{
   uint64_t before = VKRTest_ValidationLogSize();
   VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = 0; // invalid: a buffer has a size
   bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
   VkBuffer b = VK_NULL_HANDLE;
   VK.CreateBuffer(dev->device, &bi, VK.allocator, &b);
   // A driver may make the buffer in spite of the invalid size; the handle was preset to null, so
   // it is destroyed only if there is one.
   if (b != VK_NULL_HANDLE) {
      VK.DestroyBuffer(dev->device, b, VK.allocator);
   }
   EXPECT_GT(VKRTest_ValidationLogSize(), before);
   VKRTest_AcceptValidationErrors();
}

}  // namespace
