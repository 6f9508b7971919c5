// Device creation through the test layer: a driver that lacks what the
// renderer requires fails creation with its lines and leaks nothing; one that
// lacks an optional extension warns and starts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"

namespace {

// Counts the entries of /proc/self/fd. The total includes ".", ".." and the descriptor that
// opendir itself holds, so only a comparison of two calls means anything. The result is 0 when the
// directory cannot be opened.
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
      // The Vulkan loader looks at both variables when an instance is made, so they must be in
      // place before the test's first VKRenderer_Init.
      setenv("VK_LAYER_PATH", VKR_TEST_LAYER_DIR, 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_CORVEL_test", 1);
   }
   void TearDown() override
   {
      // The device is null after a failed start, and then there is nothing to sync or exit.
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
         VKRenderer_Exit();
      }
      unsetenv("VK_INSTANCE_LAYERS");
      unsetenv("VK_LAYER_PATH");
      // The environment outlives the test, so a knob left set would also change the driver that
      // the next test in this process sees.
      unsetenv("CORVEL_VKTEST_HIDE_EXTENSION");
      unsetenv("CORVEL_VKTEST_MAX_XFB_BUFFERS");
      unsetenv("CORVEL_VKTEST_PHYSICAL_DEVICES");
   }
};

// The name becomes the test's suffix, knob and value are the environment variable that takes a
// requirement away, and line is text the failed start must log.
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
   // The knob is set only after both baselines are taken, so the good cycle above runs with every
   // requirement present.
   setenv(c.knob, c.value, 1);
   LogCapture log;
   EXPECT_FALSE(VKRenderer_Init());
   EXPECT_TRUE(log.Contains(c.line)) << c.line;
   // TearDown relies on this too: with a device left behind it would sync and exit a renderer that
   // never started.
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKR_Vulkan_IsLoaded());
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER), blocks);
   EXPECT_EQ(OpenFds(), fds);
}

// The last argument turns each case's name into the test's suffix, so the names must be unique and
// valid in a test name.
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
   // The flag has to agree with the warning, since the start itself succeeds with or without the
   // extension.
   EXPECT_FALSE(VKRenderer.device->ext.robustness2);
}

TEST_F(VkrCreation, TwentyDevicesAreClampedToSixteen)
{
   setenv("CORVEL_VKTEST_PHYSICAL_DEVICES", "20", 1);
   LogCapture log;
   ASSERT_TRUE(VKRenderer_Init());
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Number of physical devices = 20, clamping to 16\n"));
   // Devices are numbered from 0, so after the clamp from 20 to 16 the last one logged is 15 and
   // number 16 must not appear.
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Vulkan Device 15:\n"));
   EXPECT_FALSE(log.Contains("Vulkan Renderer: Vulkan Device 16:\n"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Using device 0 of 16\n"));
}

// The flag is a pointer to member, so one test body can read a different extension flag of the
// device for each case.
struct SectionCase {
   const char *extension;
   uint8_t VKRDeviceExtFlags::*flag;
   const char *value;  // a line of the section
};

class VkrLimitsLog : public VkrCreation, public ::testing::WithParamInterface<SectionCase> {};

// An enabled extension adds its section to the limits log; hidden, the
// device starts without it and the section is gone.
TEST_P(VkrLimitsLog, AnExtensionSectionFollowsTheExtension)
{
   const SectionCase &c = GetParam();
   std::string header = std::string("Vulkan Renderer: ") + c.extension + ":\n";
   {
      // Each start gets its own capture: the lines of this one would defeat the checks for absence
      // further down.
      LogCapture log;
      ASSERT_TRUE(VKRenderer_Init());
      EXPECT_TRUE(VKRenderer.device->ext.*c.flag);
      EXPECT_TRUE(log.Contains(header.c_str())) << header;
      EXPECT_TRUE(log.Contains(c.value)) << c.value;
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      // The renderer is stopped in full here, so that the next VKRenderer_Init makes a new device
      // with the knob in place.
      VKRenderer_Exit();
   }
   setenv("CORVEL_VKTEST_HIDE_EXTENSION", c.extension, 1);
   LogCapture log;
   ASSERT_TRUE(VKRenderer_Init());
   EXPECT_FALSE(VKRenderer.device->ext.*c.flag);
   EXPECT_FALSE(log.Contains(header.c_str())) << header;
   EXPECT_FALSE(log.Contains(c.value)) << c.value;
   // This line shows that the limits log was written at all; without it the missing section would
   // prove nothing.
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Memory properties:"));
}

// The test names skip the first three characters of the extension, so VK_EXT_line_rasterization
// becomes EXT_line_rasterization.
INSTANTIATE_TEST_SUITE_P(
   Sections, VkrLimitsLog,
   ::testing::Values(
      SectionCase{"VK_EXT_line_rasterization", &VKRDeviceExtFlags::lineRasterization,
                  "Vulkan Renderer:   lineSubPixelPrecisionBits="},
      SectionCase{"VK_EXT_provoking_vertex", &VKRDeviceExtFlags::provokingVertex,
                  "Vulkan Renderer:   provokingVertexModePerPipeline="},
      SectionCase{"VK_EXT_primitive_topology_list_restart",
                  &VKRDeviceExtFlags::primitiveTopologyListRestart,
                  "Vulkan Renderer:   primitiveTopologyListRestart="},
      SectionCase{"VK_EXT_non_seamless_cube_map", &VKRDeviceExtFlags::nonSeamlessCubeMap,
                  "Vulkan Renderer:   Support non-seamless cube map filtering = true"},
      SectionCase{"VK_EXT_vertex_attribute_divisor", &VKRDeviceExtFlags::vertexAttributeDivisor,
                  "Vulkan Renderer:   maxVertexAttribDivisor="},
      SectionCase{"VK_KHR_shader_float_controls", &VKRDeviceExtFlags::shaderFloatControls,
                  "Vulkan Renderer:   shaderRoundingModeRTZFloat16="}),
   [](const auto &info) { return std::string(info.param.extension + 3); });

}  // namespace
