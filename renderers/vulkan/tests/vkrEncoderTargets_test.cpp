// Render targets: the bound attachments and what they give the render area,
// the rendering begun over them, and attachment clears read back on lavapipe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrStage.h"

namespace {

// Gives the raw bits of a float, since the clear call takes its colour as four 32-bit words. The
// memcpy avoids the aliasing trouble of a pointer cast; 1.0f becomes 0x3F800000.
uint32_t Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, sizeof u);
   return u;
}

// A surface record and a view on it, without Vulkan objects: what binding
// reads of them.
struct FakeTarget {
   VKRSurface surface{};
   VKRResourceView view{};
   FakeTarget(uint32_t format, uint32_t w, uint32_t h, uint32_t samples = 1,
              uint32_t viewFormat = SVGA3D_R8G8B8A8_UNORM, VkFormat vk = VK_FORMAT_R8G8B8A8_UNORM)
   {
      surface.format = format;
      surface.width = w;
      surface.height = h;
      surface.numSamples = static_cast<uint8_t>(samples);
      // The view points into its own FakeTarget, so an object must stay where it was built: a
      // copy's view would still name the first object's surface.
      view.surface = &surface;
      view.format = viewFormat;
      view.vkFormat = vk;
      view.sliceCount = 1;
   }
};

class VkrTargets : public VkrLayerTest {};

TEST_F(VkrTargets, RenderAreaLayersAndSamples)
{
   // An NV12 chroma view halves both extents, a YUY2 view as RGBA the width.
   FakeTarget nv12(SVGA3D_NV12, 640, 480, 1, SVGA3D_R8G8_UNORM, VK_FORMAT_R8G8_UNORM);
   VKRResourceView *v = &nv12.view;
   // Bit i of the mask stands for slot i of the array, so 1 binds slot 0 alone.
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
   EXPECT_EQ(enc->current.fbWidth, 320u);
   EXPECT_EQ(enc->current.fbHeight, 240u);
   EXPECT_EQ(enc->current.numRenderTargets, 1u);
   EXPECT_EQ(enc->current.key.colorFormats[0], VK_FORMAT_R8G8_UNORM);

   // One RGBA8 texel of four bytes holds two YUY2 pixels, so 640 becomes 320 and the height stays
   // 480.
   FakeTarget yuy2(SVGA3D_YUY2, 640, 480, 1, SVGA3D_R8G8B8A8_UNORM);
   v = &yuy2.view;
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
   EXPECT_EQ(enc->current.fbWidth, 320u);
   EXPECT_EQ(enc->current.fbHeight, 480u);

   // The render area is the smallest attachment's, at the view's mip.
   FakeTarget big(SVGA3D_R8G8B8A8_UNORM, 256, 256), small(SVGA3D_R8G8B8A8_UNORM, 100, 300);
   // Mip 1 of 256x256 is 128x128. Each axis takes its own minimum against 100x300: min(128, 100) =
   // 100 wide and min(128, 300) = 128 high, an area that neither attachment has by itself.
   big.view.firstMip = 1;
   VKRResourceView *two[2] = {&big.view, &small.view};
   VKR_CommandEncoder_SetFramebuffer(enc, 3, two, nullptr);
   EXPECT_EQ(enc->current.fbWidth, 100u);
   EXPECT_EQ(enc->current.fbHeight, 128u);

   // Different layer counts: the smaller, with its line.
   LogCapture capture;
   big.view.sliceCount = 4;
   small.view.sliceCount = 2;
   // The next call passes the same two pointers that were bound before the slice counts changed.
   // Binding slot 0 alone in between makes that call a real change of the bound set rather than a
   // repeat.
   VKR_CommandEncoder_SetFramebuffer(enc, 1, two, nullptr);
   VKR_CommandEncoder_SetFramebuffer(enc, 3, two, nullptr);
   EXPECT_EQ(enc->current.fbLayers, 2u);
   EXPECT_TRUE(capture.Contains("Framebuffer attachments have different layers (4 vs 2)"));

   // No attachment: the device's largest framebuffer, 1 sample, 1 layer.
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   EXPECT_EQ(enc->current.fbWidth, dev->props.limits.maxFramebufferWidth);
   EXPECT_EQ(enc->current.fbHeight, dev->props.limits.maxFramebufferHeight);
   EXPECT_EQ(enc->current.framebufferSamples, 1u);
   EXPECT_EQ(enc->current.fbLayers, 1u);
   EXPECT_EQ(enc->current.numRenderTargets, 0u);
}

// The depth view is looked at before the colour views: its single sample sets the count, and the
// colour view with 4 is the one that is dropped, although it sits in slot 0.
TEST_F(VkrTargets, MixedSamplesDropTheLaterView)
{
   FakeTarget colour(SVGA3D_R8G8B8A8_UNORM, 64, 64, 4);
   FakeTarget depth(SVGA3D_Z_D32, 64, 64, 1, SVGA3D_Z_D32, VK_FORMAT_D32_SFLOAT);
   VKRResourceView *v = &colour.view;
   LogCapture capture;
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, &depth.view);
   EXPECT_EQ(capture.Count("Vulkan Renderer: Framebuffer attachments have mixed number of samples "
                           "(1 vs 4), nulling this view.\n"),
             1u);
   EXPECT_EQ(enc->current.depthStencilView, &depth.view);
   EXPECT_EQ(enc->current.renderTargets[0], nullptr);
   // A dropped view must leave no trace in the derived state. The target count, the key's colour
   // format (0 is VK_FORMAT_UNDEFINED) and the sample count come out as if only depth had been
   // bound.
   EXPECT_EQ(enc->current.numRenderTargets, 0u);
   EXPECT_EQ(enc->current.key.colorFormats[0], 0u);
   EXPECT_EQ(enc->current.key.depthStencilFormat, VK_FORMAT_D32_SFLOAT);
   EXPECT_EQ(enc->current.framebufferSamples, 1u);
}

TEST_F(VkrTargets, TheTargetMasks)
{
   FakeTarget x8(SVGA3D_X8R8G8B8, 8, 8, 1, SVGA3D_X8R8G8B8, VK_FORMAT_B8G8R8A8_UNORM);
   // This alpha-only format is held in an R8 image, so its one channel is red on the Vulkan side.
   FakeTarget a8(SVGA3D_A8_UNORM, 8, 8, 1, SVGA3D_A8_UNORM, VK_FORMAT_R8_UNORM);
   FakeTarget si(SVGA3D_R8_SINT, 8, 8, 1, SVGA3D_R8_SINT, VK_FORMAT_R8_SINT);
   // The flag is set by hand on a SINT view, which shows that the emulation mask follows the flag
   // and not the format.
   si.view.srgbFallback = true;
   si.surface.centeredSamples = 1;
   VKRResourceView *v[4] = {&x8.view, nullptr, &a8.view, &si.view};
   // 0xD is binary 1101: slots 0, 2 and 3 are bound, and slot 1 is a hole with a null pointer.
   VKR_CommandEncoder_SetFramebuffer(enc, 0xD, v, nullptr);
   // This is the highest bound slot plus one, not the number of views: three views reach up to
   // slot 3 and give 4.
   EXPECT_EQ(enc->current.numRenderTargets, 4u);
   EXPECT_EQ(enc->current.noAlphaTargets, 0x1u);
   EXPECT_EQ(enc->current.alphaOnlyTargets, 0x4u);
   EXPECT_EQ(enc->current.srgbEmulatedTargets, 0x8u);
   // The surface with centeredSamples is in slot 3, yet the value is 1 and not 0x8, so unlike the
   // three masks above it does not hold one bit per slot.
   EXPECT_EQ(enc->current.centrePatternTargets, 1u);
   // The UNORM slot has class 1, the empty slot 0 and the signed integer slot 2.
   EXPECT_EQ(enc->current.targetClasses[0], 1u);
   EXPECT_EQ(enc->current.targetClasses[1], 0u);
   EXPECT_EQ(enc->current.targetClasses[3], 2u);
}

// Real targets on lavapipe.
class VkrTargetsGpu : public VkrTargets {
 protected:
   struct Target {
      VKRSurface *surface = nullptr;
      VKRResourceView view{};
   };
   // Creates a one-mip, one-layer surface with a view on it. The fixture keeps ownership, so a
   // test may use the pointer until TearDown but must not free it.
   Target *MakeTarget(uint32_t format, VkFormat vk, uint32_t w, uint32_t h, bool depth = false)
   {
      made_.push_back(std::make_unique<Target>());
      Target *t = made_.back().get();
      VKRSurfaceDesc d{};
      d.sid = 3;
      d.format = format;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = static_cast<uint16_t>(depth ? QEL3D_SURFACE_BIND_DEPTH_STENCIL
                                                : QEL3D_SURFACE_BIND_RENDER_TARGET);
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = w;
      d.height = h;
      t->surface = VKR_Surface_Create(dev, &d, nullptr);
      EXPECT_NE(t->surface, nullptr);
      EXPECT_NE(t->surface->image, VK_NULL_HANDLE);
      VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = t->surface->image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = vk;
      // The aspect has to suit the format, depth for a depth image and colour otherwise. The range
      // is one level from mip 0 and one layer from layer 0.
      vi.subresourceRange = {depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                   : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                             0, 1, 0, 1};
      EXPECT_EQ(VK.CreateImageView(dev->device, &vi, VK.allocator, &t->view.vkView), VK_SUCCESS);
      t->view.kind = depth ? VKR_VIEW_DS : VKR_VIEW_RT;
      t->view.surface = t->surface;
      t->view.format = format;
      t->view.vkFormat = vk;
      t->view.sliceCount = 1;
      // With 0x4 alone a depth clear still goes through; the read-only test below adds bit 0 to
      // block it.
      t->view.dsReadOnlyFlags = depth ? 0x4 : 0;
      return t;
   }
   // Reads the whole first mip back (tightly packed).
   std::vector<uint8_t> ReadBack(VKRSurface *s, uint32_t bytesPerTexel)
   {
      const uint32_t size = s->width * s->height * bytesPerTexel;
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, size, &a);
      VKRImageRegion r{};
      r.box = {0, 0, 0, s->width, s->height, 1};
      VKR_CommandEncoder_ReadbackImage(enc, &a, s, r);
      // The bytes are read right after the readback call with no wait here, so that call must have
      // finished the copy. They are copied out before the allocation they lie in is released.
      std::vector<uint8_t> out(a.cpu, a.cpu + size);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         // Order matters here: unbinding drops the encoder's pointers to the views, the sync lets
         // the GPU finish with them, and only then are the views and their surfaces destroyed. The
         // base teardown comes last because the loop needs the device.
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (auto &t : made_) {
            VK.DestroyImageView(dev->device, t->view.vkView, VK.allocator);
            VKR_Surface_Destroy(dev, t->surface);
         }
      }
      VkrTargets::TearDown();
   }
   // Held by pointer so that a growing vector does not move a Target whose view address is already
   // bound.
   std::vector<std::unique_ptr<Target>> made_;
};

TEST_F(VkrTargetsGpu, TheSameViewsKeepRenderingOpenAndUnbindingEndsIt)
{
   if (!VKR_CommandEncoder_UsesDynamicRendering(enc)) {
      GTEST_SKIP() << "dynamic rendering is off";
   }
   Target *t[4];
   VKRResourceView *v[4];
   for (int i = 0; i < 4; i++) {
      t[i] = MakeTarget(SVGA3D_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
      v[i] = &t[i]->view;
   }
   VKR_CommandEncoder_SetFramebuffer(enc, 0xF, v, nullptr);
   // Runs before ClearCalls so that whatever preparing the attachments records stays out of the
   // compared list.
   VKR_CommandEncoder_PrepareAttachments(enc);
   ClearCalls();
   VKR_CommandEncoder_BeginRendering(enc, false);
   ASSERT_TRUE(enc->renderPassActive);
   // Binding the same four views again must not end the open rendering. The list below holds a
   // single begin, so neither this bind, the second prepare nor the second begin recorded a call.
   VKR_CommandEncoder_SetFramebuffer(enc, 0xF, v, nullptr);
   VKR_CommandEncoder_PrepareAttachments(enc);
   VKR_CommandEncoder_BeginRendering(enc, false);
   EXPECT_TRUE(enc->renderPassActive);
   EXPECT_EQ(Calls(), std::vector<std::string>{"vkCmdBeginRenderingKHR"});

   ClearCalls();
   // Leaving out slot 3 changes the set, and the open rendering ends in this very call, not at the
   // next begin.
   VKR_CommandEncoder_SetFramebuffer(enc, 0x7, v, nullptr);
   EXPECT_FALSE(enc->renderPassActive);
   EXPECT_EQ(Calls(), std::vector<std::string>{"vkCmdEndRenderingKHR"});
   EXPECT_EQ(enc->current.numRenderTargets, 3u);
   EXPECT_EQ(enc->current.key.colorFormats[3], 0u);
   EXPECT_EQ(enc->current.key.colorFormats[2], VK_FORMAT_R8G8B8A8_UNORM);
}

// An entry point is a plain function pointer with no room for context, so the spy keeps its state
// in globals. It forwards to the real function so that the later end has a matching begin.
PFN_vkCmdBeginRenderingKHR gRealBegin;
bool gSawDepth;
void VKAPI_PTR SpyBegin(VkCommandBuffer cmd, const VkRenderingInfo *info)
{
   gSawDepth = info->pDepthAttachment != nullptr;
   gRealBegin(cmd, info);
}

TEST_F(VkrTargetsGpu, DepthOnlyWithRasterizerDiscardBeginsWithoutDepthUnlessAsked)
{
   if (!VKR_CommandEncoder_UsesDynamicRendering(enc)) {
      GTEST_SKIP() << "dynamic rendering is off";
   }
   Target *d = MakeTarget(SVGA3D_Z_D32, VK_FORMAT_D32_SFLOAT, 16, 16, true);
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, &d->view);
   VKR_CommandEncoder_PrepareAttachments(enc);
   // Written straight into the key, because no draw runs here that would set it.
   enc->current.key.rasterizerDiscard = 1;
   VKRTestProcPatch patch(&VK.CmdBeginRenderingKHR, SpyBegin);
   gRealBegin = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(patch.Original());
   // Preset to the opposite of what is expected, so the check fails if the spy is never reached.
   gSawDepth = true;
   VKR_CommandEncoder_BeginRendering(enc, false);
   EXPECT_FALSE(gSawDepth);
   // Rendering has to be ended first, since a begin while it is active records nothing and the spy
   // would not run again.
   VKR_CommandEncoder_EndRenderPass(enc);
   VKR_CommandEncoder_BeginRendering(enc, true);
   EXPECT_TRUE(gSawDepth);
   VKR_CommandEncoder_EndRenderPass(enc);
   enc->current.key.rasterizerDiscard = 0;
}

// Pixel tests with dynamic rendering and with render-pass objects.
class VkrTargetsModes : public VkrTargetsGpu, public ::testing::WithParamInterface<bool> {
 protected:
   void ConfigureLayer() override { QELConfig.qel_vk_enableDynamicRendering = GetParam(); }
   void SetUp() override
   {
      VkrTargetsGpu::SetUp();
      // A fatal failure in SetUp keeps the test body from running, so no pixel test passes in the
      // wrong mode.
      ASSERT_EQ(VKR_CommandEncoder_UsesDynamicRendering(enc), GetParam());
   }
};
INSTANTIATE_TEST_SUITE_P(, VkrTargetsModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return i.param ? "DynamicRendering" : "RenderPass";
                         });

TEST_P(VkrTargetsModes, ClearsReadBackExactly)
{
   // The expected bytes follow from converting the floats to each format. UNORM scales by 255 and
   // rounds: 0.25 gives 63.75, so 64, and 0.75 gives 191.25, so 191. The integer formats clamp to
   // their range: 300 becomes 127 and -300 becomes -128 (0x80) when signed, while -1 becomes 0 and
   // 256 becomes 255 when unsigned.
   struct Case {
      const char *name;
      uint32_t format;
      VkFormat vk;
      float rgba[4];
      uint8_t texel[4];
   } const cases[] = {
      {"RGBA8", SVGA3D_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, {0.25f, 0.5f, 0.75f, 1.0f},
       {64, 128, 191, 255}},
      {"SINT8 with 300", SVGA3D_R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT, {300, -300, 5, -1},
       {127, 0x80, 5, 0xFF}},
      {"UINT8 with -1", SVGA3D_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT, {-1, 256, 7, 0}, {0, 255, 7, 0}},
   };
   for (const Case &c : cases) {
      Target *t = MakeTarget(c.format, c.vk, 8, 4);
      VKRResourceView *v = &t->view;
      VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
      const uint32_t bits[4] = {Bits(c.rgba[0]), Bits(c.rgba[1]), Bits(c.rgba[2]), Bits(c.rgba[3])};
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
      // A second clear of one rectangle, and one right of the area (dropped).
      const uint32_t zero[4] = {};
      // Rectangles are x, y, width, height. The first covers x 2 to 4 and y 1 to 2, which inRect
      // repeats below; the second starts at x = 8, just past the last column.
      VKRGuestRect rects[2] = {{2, 1, 3, 2}, {8, 0, 4, 4}};
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR | VKR_CLEAR_RAW_COLOR, zero, 0, 2,
                                          rects, 0.0f);
      std::vector<uint8_t> px = ReadBack(t->surface, 4);
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            const bool inRect = x >= 2 && x < 5 && y >= 1 && y < 3;
            for (int ch = 0; ch < 4; ch++) {
               ASSERT_EQ(px[(y * 8 + x) * 4 + ch], inRect ? 0 : c.texel[ch])
                  << c.name << " at " << x << "," << y << " channel " << ch;
            }
         }
      }
   }
}

TEST_P(VkrTargetsModes, DepthClearsFollowTheReadOnlyFlags)
{
   Target *d = MakeTarget(SVGA3D_Z_D32, VK_FORMAT_D32_SFLOAT, 4, 4, true);
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, &d->view);
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_DEPTH, nullptr, 0, 0, nullptr, 2.0f);
   std::vector<uint8_t> px = ReadBack(d->surface, 4);
   float f;
   // Byte 20 is texel 5, at x = 1, y = 1 in rows of four 4-byte texels. The clear covers the whole
   // area, so one texel stands for the rest.
   memcpy(&f, px.data() + 20, sizeof f);
   EXPECT_EQ(f, 1.0f) << "depth clamped into [0, 1]";

   // A depth-only clear of a depth-read-only view records nothing.
   d->view.dsReadOnlyFlags = 0x5;
   // The view pointer is the same as before, so unbinding in between makes the second bind a real
   // change that takes in the new flags.
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, &d->view);
   ClearCalls();
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_DEPTH, nullptr, 0, 0, nullptr, 0.0f);
   EXPECT_TRUE(Calls().empty());
}

}  // namespace
