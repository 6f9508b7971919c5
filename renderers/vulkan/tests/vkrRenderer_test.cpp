// Start and stop, the caps, the capability answers and the tables.
#include <gtest/gtest.h>

#include "hostops/shim/shim3d.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"

namespace {

// Starts the renderer on lavapipe and checks what it logs, the caps it reports, its yes-or-no
// capability answers and its function tables. The tests on this fixture call Start themselves, so
// they can change QELConfig between SetUp and Start, where the settings take effect. The later
// fixtures derive from VkrDeviceTest instead and make such changes in Configure, before the device
// exists. The table test needs no device at all.
class VkrStart : public ::testing::Test {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      VKRTest_ClearDoubles();
      VKRTest_InstallRenderer();
   }
   // A test may have stopped the renderer already, or its Start may have failed; in both cases the
   // device is null and must not be stopped again.
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         VKR_RenderOps_Stop();
      }
      QELRenderOps_InstallOps(nullptr);
   }
};

TEST_F(VkrStart, LavapipeIsChosenListedCreatedAndTornDown)
{
   // Has to exist before Start, since the lines checked below are logged during it.
   LogCapture log;
   QELRenderOpsCaps caps{};
   ASSERT_TRUE(VKR_RenderOps_Start(&caps));
   EXPECT_TRUE(Shim3D_IsStarted());
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Using device 0 of 1"));
   // The device is reported as unsupported and still used, because the default settings force it.
   EXPECT_TRUE(log.Contains("Vulkan Renderer:   Device supported: no"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer:   Vendor: 'Mesa'"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer:   GPU type: CPU"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Physical Device Limits:"));
   EXPECT_TRUE(VKRenderer.device->vendor.llvmpipe);
   EXPECT_EQ(VKRTest_PublishedLUID(), 0u); // no external memory capabilities extension
   // Stop has to undo all of Start: Shim3D, the device and the loaded Vulkan library.
   VKR_RenderOps_Stop();
   EXPECT_FALSE(Shim3D_IsStarted());
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKR_Vulkan_IsLoaded());
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Physical GPU heaps allocated: "));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Dedicated GPU allocations: "));
}

TEST_F(VkrStart, WithoutForceDeviceTheCpuDeviceIsNotUsed)
{
   // Without the forced name the CPU device does not qualify. The failed Start has to leave
   // nothing behind, as TearDown will not call Stop for it.
   QELConfig.qel_vk_forceDevice = nullptr;
   LogCapture log;
   QELRenderOpsCaps caps{};
   EXPECT_FALSE(VKR_RenderOps_Start(&caps));
   EXPECT_TRUE(log.Contains("Vulkan Renderer:   Device supported= no"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: No supported Vulkan device/driver found"));
   EXPECT_FALSE(Shim3D_IsStarted());
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKR_Vulkan_IsLoaded());
}

TEST_F(VkrStart, StartStopStart)
{
   QELRenderOpsCaps caps{};
   // The second round fails if Stop leaves anything that gets in the way of a new Start.
   for (int i = 0; i < 2; i++) {
      ASSERT_TRUE(VKR_RenderOps_Start(&caps)) << i;
      EXPECT_EQ(caps.maxTextureSize, 16384u);
      VKR_RenderOps_Stop();
   }
   // Nothing from the renderer's memory pool may outlive the last Stop.
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER), 0u);
}

TEST_F(VkrStart, LavapipeCaps)
{
   QELRenderOpsCaps caps{};
   ASSERT_TRUE(VKR_RenderOps_Start(&caps));
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxTextureSize, 16384u);
   EXPECT_FALSE(caps.multisample2x);
   EXPECT_TRUE(caps.multisample4x);
   EXPECT_TRUE(caps.msFullQuality);
   EXPECT_EQ(caps.maxConstantBuffers, 15u);
   EXPECT_EQ(caps.maxForcedSampleCount, 4u);
   EXPECT_TRUE(caps.sm5);
   EXPECT_TRUE(caps.gl43);
   EXPECT_EQ(caps.lineStipple, VKRenderer.device->ext.lineRasterization);
   // What Shim3D asked of the host.
   const Shim3DHostCaps *hc = Shim3D_HostCaps();
   EXPECT_FALSE(hc->hostAlphaTest);
   EXPECT_TRUE(hc->flag1 && hc->flag2);
   EXPECT_TRUE(hc->ffpFlag4);
   EXPECT_FALSE(hc->wantsBlitRings || hc->matchKnownShaders || hc->splitRegisterDecls);
   EXPECT_TRUE(hc->ps2Linkage);
   EXPECT_FALSE(hc->yuy2AsRGBA);
   EXPECT_FALSE(hc->emitSPIRV); // the switch is off unless the peer's block sets it
   EXPECT_EQ(hc->maxLineWidth, VKRenderer.device->props.limits.lineWidthRange[1]);
   // Smooth lines depend on the line rasterization extension; without it their width is reported
   // as 0.
   EXPECT_EQ(hc->maxSmoothLineWidth,
             VKRenderer.device->ext.lineRasterization ? hc->maxLineWidth : 0.0f);
   // Lavapipe has no YCbCr conversion: every video format is kept as RGB.
   EXPECT_EQ(hc->videoAsRGB, SHIM3D_VIDEO_AS_RGB_NV12 | SHIM3D_VIDEO_AS_RGB_YUY2 | SHIM3D_VIDEO_AS_RGB_UYVY |
                                 SHIM3D_VIDEO_AS_RGB_YV12);
}

TEST_F(VkrStart, ThePeersSwitchMakesShim3DEmitSPIRV)
{
   // Set before Start, which passes it on to Shim3D in the host caps.
   QELConfig.qel_vk_emitSPIRV = 1;
   QELRenderOpsCaps caps{};
   ASSERT_TRUE(VKR_RenderOps_Start(&caps));
   EXPECT_EQ(Shim3D_HostCaps()->emitSPIRV, 1);
}

TEST_F(VkrStart, WithoutSM5NoForcedSampleCount)
{
   QELConfig.qel_vk_enableSM5 = 0;
   QELRenderOpsCaps caps{};
   ASSERT_TRUE(VKR_RenderOps_Start(&caps));
   EXPECT_FALSE(caps.sm5);
   EXPECT_EQ(caps.maxForcedSampleCount, 0u);
}

TEST_F(VkrStart, CapsFromOtherDevicesLimits)
{
   QELRenderOpsCaps caps{};
   ASSERT_TRUE(VKR_RenderOps_Start(&caps));
   // The limits are changed in a copy, so the running device keeps its real ones until Stop.
   VKRDevice copy = {};
   copy.props = VKRenderer.device->props;
   VkPhysicalDeviceLimits &l = copy.props.limits;
   // Each bit is a sample count: these targets allow 1, 4 and 8, the sampled images 1, 2 and 4,
   // and sampled depth 1 and 4. Only 1 and 4 are in all of them, hence no 2x below although
   // sampled colour images have it.
   l.framebufferColorSampleCounts = l.framebufferDepthSampleCounts = 0x1 | 0x4 | 0x8;
   l.sampledImageColorSampleCounts = l.sampledImageIntegerSampleCounts = 0x1 | 0x2 | 0x4;
   l.sampledImageDepthSampleCounts = 0x5;
   l.maxPerStageDescriptorUniformBuffers = 14;
   l.framebufferNoAttachmentsSampleCounts = 0x1 | 0x2 | 0x20;
   VKR_FillCaps(&copy, &caps);
   EXPECT_FALSE(caps.multisample2x);
   EXPECT_TRUE(caps.multisample4x);
   EXPECT_TRUE(caps.msFullQuality);
   // The smaller of the device's limit and 15: 14 stays 14, and 64 further down becomes 15.
   EXPECT_EQ(caps.maxConstantBuffers, 14u);
   // The mask allows 1, 2 and 32 samples; 32 is not taken, so the answer is 2. An empty mask gives
   // 0.
   EXPECT_EQ(caps.maxForcedSampleCount, 2u);
   l.maxPerStageDescriptorUniformBuffers = 64;
   l.framebufferNoAttachmentsSampleCounts = 0;
   VKR_FillCaps(&copy, &caps);
   EXPECT_EQ(caps.maxConstantBuffers, 15u);
   EXPECT_EQ(caps.maxForcedSampleCount, 0u);
}

class VkrQueryCap : public VkrDeviceTest {};

TEST_F(VkrQueryCap, Answers)
{
   // lavapipe imports opaque memory descriptors: shared surfaces (3, 4).
   const int expected[12] = {1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0};
   for (uint32_t cap = 0; cap < 12; cap++) {
      EXPECT_EQ(VKR_RenderOps_QueryQELCap(cap), expected[cap] != 0) << cap;
   }
   // Without IMPORTABLE among the external-memory features, no shared surfaces.
   dev->externalImageFormat.externalMemoryProperties.externalMemoryFeatures &=
      ~VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
   // The answers are worked out at each call, so changing the device or the settings here changes
   // them at once.
   EXPECT_FALSE(VKR_RenderOps_QueryQELCap(3));
   EXPECT_FALSE(VKR_RenderOps_QueryQELCap(4));
   QELConfig.qel_vk_cpuChangeMap = 1;
   // This was 1 in the table above; the setting alone turns it off.
   EXPECT_FALSE(VKR_RenderOps_QueryQELCap(5));
   dev->fenceNotify = true;
   EXPECT_TRUE(VKR_RenderOps_QueryQELCap(7));
   dev->fenceNotify = false;
   // Valid numbers run from 0 to 11, so 12 is the first one that must stop the program.
   EXPECT_DEATH(VKR_RenderOps_QueryQELCap(12), "NOT_REACHED renderers/vulkan/vkrRenderer");
}

// Asks for fence notification on a device that cannot give it, and expects a log line and the
// feature left off instead of a failed start.
class VkrFenceNotifyWithoutSyncFd : public VkrDeviceTest {
   void Configure() override
   {
      QELConfig.qel_vk_fenceNotify = 1;
      // Created here and not in the test body, because the message is logged while the device is
      // being set up.
      log_ = std::make_unique<LogCapture>();
   }

 protected:
   std::unique_ptr<LogCapture> log_;
};

TEST_F(VkrFenceNotifyWithoutSyncFd, LogsAndReportsNoFenceNotify)
{
   EXPECT_TRUE(log_->Contains(
      "Vulkan Renderer: qel.vk.fenceNotify is set but not enough features tosupport it"));
   EXPECT_FALSE(dev->fenceNotify);
   EXPECT_FALSE(VKR_RenderOps_QueryQELCap(7));
}

// One setting controls three extensions, as two of them are wanted only for the sake of dynamic
// rendering.
class VkrNoDynamicRendering : public VkrDeviceTest {
   void Configure() override
   {
      QELConfig.qel_vk_enableDynamicRendering = 0;
      log_ = std::make_unique<LogCapture>();
   }

 protected:
   std::unique_ptr<LogCapture> log_;
};

TEST_F(VkrNoDynamicRendering, NoneOfTheThreeIsCheckedOrEnabled)
{
   EXPECT_FALSE(dev->ext.createRenderpass2 || dev->ext.depthStencilResolve ||
                dev->ext.dynamicRendering);
   // The names must be missing from the log altogether, which shows that the extensions were not
   // even looked for.
   EXPECT_FALSE(log_->Contains("VK_KHR_create_renderpass2"));
   EXPECT_FALSE(log_->Contains("VK_KHR_dynamic_rendering extension"));
}

TEST(VkrTables, EverySlotButTheNullOnesIsFilled)
{
   // Reads the table as an array of pointers, which works as long as it holds nothing but function
   // pointers, one to a slot.
   const void *const *ro = reinterpret_cast<const void *const *>(&VKRRenderOps);
   for (uint32_t slot = 0; slot < QELRENDEROPS_NUM_SLOTS; slot++) {
      bool null = slot == QELRO_SLOT_Reserved7 || slot == QELRO_SLOT_BeginRawUpload ||
                  slot == QELRO_SLOT_EndRawUpload;
      // Checks both ways: a slot that should be filled must not be null, and the three exceptions
      // must be.
      EXPECT_EQ(ro[slot] == nullptr, null) << QELRenderOps_SlotName(slot);
   }
   for (uint32_t slot = 0; slot < SHIM3D_HOSTOPS_NUM_SLOTS; slot++) {
      EXPECT_EQ(HostOps_Slot(&VKRHostOps, slot) == nullptr, slot == SHIM3D_HOSTOPS_OPTIONAL_SLOT)
         << HostOpsSlotName[slot];
   }
   // The loops cannot see a function placed in the wrong slot, so a few entries are compared by
   // name.
   EXPECT_EQ(VKRRenderOps.Start, VKR_RenderOps_Start);
   EXPECT_EQ(VKRRenderOps.DefineSurface, Shim3D_DefineSurface);
   EXPECT_EQ(VKRHostOps.GetCaps, VKR_HostOps_GetCaps);
}

}  // namespace
