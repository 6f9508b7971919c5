// Device creation through the test layer: a driver that lacks what the
// renderer requires fails creation with its lines and leaks nothing; one that
// lacks an optional extension warns and starts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"

namespace {

uint32_t OpenFds()
{
   uint32_t n = 0;
   if (DIR *d = opendir("/proc/self/fd")) {
      while (readdir(d) != nullptr) {
         n++;
      }
      closedir(d);
   }
   return n;
}

class VkrCreation : public ::testing::Test {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      setenv("VK_LAYER_PATH", VKR_TEST_LAYER_DIR, 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_CORVEL_test", 1);
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
         VKRenderer_Exit();
      }
      unsetenv("VK_INSTANCE_LAYERS");
      unsetenv("VK_LAYER_PATH");
      unsetenv("CORVEL_VKTEST_HIDE_EXTENSION");
      unsetenv("CORVEL_VKTEST_MAX_XFB_BUFFERS");
   }
};

struct FailCase {
   const char *name;
   const char *knob;
   const char *value;
   const char *line;
};

class VkrCreationFails : public VkrCreation, public ::testing::WithParamInterface<FailCase> {};

TEST_P(VkrCreationFails, WithItsLinesAndWithoutLeaks)
{
   const FailCase &c = GetParam();
   // A first start and stop loads what stays loaded (driver threads, caches).
   ASSERT_TRUE(VKRenderer_Init());
   VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   VKRenderer_Exit();
   uint32_t fds = OpenFds();
   uint64_t blocks = QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER);
   setenv(c.knob, c.value, 1);
   LogCapture log;
   EXPECT_FALSE(VKRenderer_Init());
   EXPECT_TRUE(log.Contains(c.line)) << c.line;
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKR_Vulkan_IsLoaded());
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER), blocks);
   EXPECT_EQ(OpenFds(), fds);
}

INSTANTIATE_TEST_SUITE_P(
   Required, VkrCreationFails,
   ::testing::Values(
      FailCase{"NoMirrorClampToEdge", "CORVEL_VKTEST_HIDE_EXTENSION",
               "VK_KHR_sampler_mirror_clamp_to_edge",
               "Vulkan Renderer: VK_KHR_sampler_mirror_clamp_to_edge extension not supported. "
               "Cannot run without it."},
      FailCase{"NoTransformFeedback", "CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_transform_feedback",
               "Vulkan Renderer: Unable to start the Vulkan renderer."},
      FailCase{"TwoTransformFeedbackBuffers", "CORVEL_VKTEST_MAX_XFB_BUFFERS", "2",
               "Vulkan Renderer: Cannot start Vulkan renderer because of missing driver "
               "feature."}),
   [](const auto &info) { return std::string(info.param.name); });

TEST_F(VkrCreation, WithoutRobustness2ItWarnsAndStarts)
{
   setenv("CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_robustness2", 1);
   LogCapture log;
   ASSERT_TRUE(VKRenderer_Init());
   EXPECT_TRUE(log.Contains("Vulkan Renderer: VK_EXT_robustness2 extension not supported. "
                            "Out-of-bounds loads/UavStore may not be correct."));
   EXPECT_FALSE(VKRenderer.device->ext.robustness2);
}

}  // namespace
