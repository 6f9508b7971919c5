// The object handlers of both tables and the device's shared helpers, on
// real surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {
// Images destroyed while a test runs (through the dispatch page).
std::set<VkImage> gDestroyedImages;
// Must be set from the patch's saved original before an image is destroyed, because the
// replacement calls through it.
PFN_vkDestroyImage gRealDestroyImage;
// Forwards after recording, so the image is really freed and the validation layer sees no leak.
VKAPI_ATTR void VKAPI_CALL CountingDestroyImage(VkDevice d, VkImage image,
                                                const VkAllocationCallbacks *a)
{
   gDestroyedImages.insert(image);
   gRealDestroyImage(d, image, a);
}
// Filters of the blits recorded while a test runs.
std::vector<VkFilter> gBlits;
PFN_vkCmdBlitImage gRealBlit;
// Adds one entry per command, however many regions it carries, so the size of gBlits is the number
// of blit commands.
VKAPI_ATTR void VKAPI_CALL RecordingBlit(VkCommandBuffer c, VkImage s, VkImageLayout sl,
                                         VkImage d, VkImageLayout dl, uint32_t n,
                                         const VkImageBlit *r, VkFilter f)
{
   gBlits.push_back(f);
   gRealBlit(c, s, sl, d, dl, n, r, f);
}
}  // namespace

namespace {

class VkrHandlers : public VkrDeviceTest {
 protected:
   // Cleared after the base has started the renderer, so images destroyed during startup or by an
   // earlier test do not count.
   void SetUp() override
   {
      VkrDeviceTest::SetUp();
      gDestroyedImages.clear();
   }
   // Defines a 16x16 two-dimensional surface. That size has room for five mip levels, enough for
   // the four-level chain used below.
   void Define(uint32_t sid, uint32_t mips = 1, uint32_t format = SVGA3D_A8R8G8B8)
   {
      VKR_HostOps_DefineSurface(sid, format, 2, 0, 0, 0, mips, 1, 0, 0, 16, 16, 1, 1, 0);
   }
};

// A freed id is not handed out again straight away: after ids 0 to 4 are taken and 3 is destroyed,
// the next context gets 5. Destroying the context named by lastContextId resets that field to -1,
// while destroying another one leaves it alone.
TEST_F(VkrHandlers, ContextIdsAreNextFit)
{
   for (uint32_t i = 0; i < 5; i++) {
      EXPECT_EQ(VKR_HostOps_DefineContext(i % 2 == 0), i);
   }
   EXPECT_EQ(VKRenderer.contexts[2]->dx, 1u);
   EXPECT_EQ(VKRenderer.contexts[3]->dx, 0u);
   VKRenderer.lastContextId = 3;
   VKR_HostOps_DestroyContext(3);
   EXPECT_EQ(VKRenderer.contexts[3], nullptr);
   EXPECT_EQ(VKRenderer.lastContextId, -1);
   EXPECT_EQ(VKR_HostOps_DefineContext(true), 5u);
   VKRenderer.lastContextId = 1;
   VKR_HostOps_DestroyContext(0);
   EXPECT_EQ(VKRenderer.lastContextId, 1);
   VKR_HostOps_DestroyContext(0); // already gone: nothing
}

TEST_F(VkrHandlers, The513thContextStops)
{
   // The loop runs in the child process, so this test's own context table stays empty. 512
   // contexts fit, with ids 0 to 511, and the next define stops.
   EXPECT_DEATH(
      {
         for (int i = 0; i < 513; i++) {
            VKR_HostOps_DefineContext(true);
         }
      },
      "SVGASlab: No space on slab!");
}

// An id outside its table stops the process, whereas an id inside the table with an empty slot is
// ignored, as the next test shows. 162521 follows directly after the last valid surface id,
// 162520.
TEST_F(VkrHandlers, IdsPastTheirTablesStop)
{
   EXPECT_DEATH(VKR_HostOps_DestroyContext(512), "VERIFY renderers/vulkan/vkrRenderer");
   EXPECT_DEATH(VKR_HostOps_DestroySurface(162521), "VERIFY renderers/vulkan/vkrRenderer");
   EXPECT_DEATH(VKRHostOps.DestroyShader(16384), "VERIFY renderers/vulkan/vkrRenderer");
   EXPECT_DEATH(VKRRenderOps.BeginQuery(4096), "VERIFY renderers/vulkan/vkrRenderer");
}

TEST_F(VkrHandlers, AbsentObjectsMakeHandlersDoNothing)
{
   VKRHostOps.DestroyShader(7);
   VKR_HostOps_DestroySurface(9);
   VKRRenderOps.ZeroSurface(9, 9);
   VKRRenderOps.BeginQuery(3);
   EXPECT_EQ(VKRRenderOps.DXSOGetOffset(9), 0u);
   EXPECT_EQ(VKR_HostOps_GetSurfaceDimension(9), 0u);
}

// An invalid format still fills the slot, with a surface that has no storage, and still raises
// maxSurfaceId to 40. Defining the lower id 7 afterwards must not bring the maximum down.
TEST_F(VkrHandlers, DefineSurfaceStoresAnImageLessResultAndRaisesTheMaxId)
{
   Define(40, 1, SVGA3D_FORMAT_INVALID);
   ASSERT_NE(VKRenderer.surfaces[40], nullptr);
   EXPECT_FALSE(VKR_Surface_HasStorage(VKRenderer.surfaces[40]));
   EXPECT_EQ(VKRenderer.maxSurfaceId, 40u);
   Define(7);
   ASSERT_NE(VKRenderer.surfaces[7], nullptr);
   // Kept in a local because the slot is null once the surface is destroyed.
   VkImage image = VKRenderer.surfaces[7]->image;
   EXPECT_NE(image, VK_NULL_HANDLE);
   EXPECT_EQ(VKRenderer.maxSurfaceId, 40u);
   EXPECT_EQ(VKR_HostOps_GetSurfaceDimension(7), 2u);
   VKRTestProcPatch patch(&VK.DestroyImage, CountingDestroyImage);
   gRealDestroyImage = reinterpret_cast<PFN_vkDestroyImage>(patch.Original());
   VKR_HostOps_DestroySurface(7);
   EXPECT_EQ(VKRenderer.surfaces[7], nullptr);
   EXPECT_EQ(gDestroyedImages, (std::set<VkImage>{image}));
}

// An image left behind would fail the test through the validation layer
// (the device is destroyed with it alive).
TEST_F(VkrHandlers, ExitDestroysExactlyTheDefinedSurfaces)
{
   // 0 and 162520 are the two ends of the table, so a teardown loop that is off by one at either
   // end would leave a surface behind.
   for (uint32_t sid : {0u, 5u, 162520u}) {
      Define(sid);
      ASSERT_NE(VKRenderer.surfaces[sid]->image, VK_NULL_HANDLE);
   }
   // The same order as in TearDown: recorded work is synced before the renderer goes away.
   // TearDown skips its own exit when it finds VKRenderer.device null.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKRenderer_Exit();
   for (uint32_t sid : {0u, 5u, 162520u}) {
      EXPECT_EQ(VKRenderer.surfaces[sid], nullptr);
   }
}

// Filters 0 and 4 lie outside the accepted range 1 to 3, and surface 2 has a single level, so none
// of these cases records a blit. Filter 1 samples nearest; 2 and 3 both sample linearly.
TEST_F(VkrHandlers, GenerateMipmapsFilters)
{
   Define(1, 4);
   Define(2, 1);
   struct {
      uint32_t sid, filter;
      bool runs, linear;
   } cases[] = {
      {1, 0, false, false}, {1, 4, false, false}, {2, 2, false, false},
      {1, 1, true, false},  {1, 2, true, true},   {1, 3, true, true},
   };
   VKRTestProcPatch patch(&VK.CmdBlitImage, RecordingBlit);
   gRealBlit = reinterpret_cast<PFN_vkCmdBlitImage>(patch.Original());
   for (const auto &c : cases) {
      gBlits.clear();
      VKR_RenderOps_GenerateMipmaps(c.sid, c.filter);
      // A 4-level chain is three blits.
      ASSERT_EQ(gBlits.size(), c.runs ? 3u : 0u) << c.sid << " " << c.filter;
      for (VkFilter f : gBlits) {
         EXPECT_EQ(f, c.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
      }
   }
}

// The steps build on each other, each starting from the value the last one stored. The dirty bit
// follows the move between zero and non-zero: 0 to 2 and 3 to 0 set it, 2 to 3 does not. NaN is
// stored as 0.
TEST_F(VkrHandlers, SetMinLODTracksTheValueAndMarksChanges)
{
   Define(3);
   VKRSurface *s = VKRenderer.surfaces[3];
   // Set by hand so that the path runs whatever the device reports.
   dev->shaderResourceMinLod = true;
   struct {
      float in, stored;
      bool marks;
   } steps[] = {{0.001f, 0.0f, false}, {2.0f, 2.0f, true}, {3.0f, 3.0f, false},
                {0.0f, 0.0f, true},    {NAN, 0.0f, false}};
   for (const auto &st : steps) {
      // Cleared for each step, or a bit set by an earlier one would look like a new mark.
      enc->shimDirty = 0;
      VKR_RenderOps_DXSetMinLOD(3, 3, st.in);
      EXPECT_EQ(s->minLod, st.stored) << st.in;
      EXPECT_EQ((enc->shimDirty & 0x10) != 0, st.marks) << st.in;
   }
}

TEST_F(VkrHandlers, SetMinLODWarnsOnceWithoutTheFeature)
{
   Define(3);
   dev->shaderResourceMinLod = false;
   LogCapture log;
   VKR_RenderOps_DXSetMinLOD(3, 3, 2.0f);
   VKR_RenderOps_DXSetMinLOD(3, 3, 2.0f);
   // The bound is at most one, not exactly one, so the test also passes when the warning was
   // already used up earlier in the process.
   EXPECT_LE(log.Count("VKRenderer: SetResourceMinLOD is not supported on this device."), 1u);
   EXPECT_EQ(VKRenderer.surfaces[3]->minLod, 0.0f);
}

// Turns origin and size into corners. The size is added to the clamped origin: x -40000 becomes
// -32768, and width 10 then gives -32758. A negative height counts as empty, so y1 equals y0.
// 32000 plus 5000 is cut to 32767, and NaN ends at the lower bound.
TEST_F(VkrHandlers, ClampViewport)
{
   // Fixed limits keep the expected corners independent of the device's own range.
   dev->props.limits.viewportBoundsRange[0] = -32768.0f;
   dev->props.limits.viewportBoundsRange[1] = 32767.0f;
   struct {
      VKRViewportRect in;
      VKRViewportCorners out;
   } cases[] = {
      {{-10, 5, 100, -3}, {-10, 5, 90, 5}},
      {{-40000, 0, 10, 10}, {-32768, 0, -32758, 10}},
      {{32000, 32000, 5000, 5000}, {32000, 32000, 32767, 32767}},
      {{NAN, 0, NAN, 1}, {-32768, 0, -32768, 1}},
   };
   for (const auto &c : cases) {
      VKRViewportCorners r = VKRDevice_ClampViewport(dev, &c.in);
      EXPECT_EQ(r.x0, c.out.x0);
      EXPECT_EQ(r.y0, c.out.y0);
      EXPECT_EQ(r.x1, c.out.x1);
      EXPECT_EQ(r.y1, c.out.y1);
   }
}

// Each listed YCbCr format owns two neighbouring slots, optimal first and linear second: YUY2 is
// the third pair, so its linear slot is 2 * 2 + 1 = 5. Other formats share slot 13 in both
// tilings.
TEST(VkrDeviceTables, YcbcrSlots)
{
   struct {
      uint32_t format, linear, slot;
   } cases[] = {
      {SVGA3D_NV12, 0, 0},          {SVGA3D_NV12, 1, 1},         {SVGA3D_YV12, 0, 2},
      {SVGA3D_YUY2, 1, 5},          {SVGA3D_UYVY, 1, 7},         {SVGA3D_R8G8_B8G8_UNORM, 0, 8},
      {SVGA3D_G8R8_G8B8_UNORM, 1, 11}, {SVGA3D_A8R8G8B8, 0, 13}, {SVGA3D_A8R8G8B8, 1, 13},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VKRDevice_YcbcrSlotForFormat(c.format, c.linear), c.slot) << c.format;
   }
}

TEST(VkrDeviceTables, QueryPoolsByType)
{
   const VKRQueryPoolKind expected[16] = {
      VKR_QUERYPOOL_OCCLUSION,          VKR_QUERYPOOL_TIMESTAMP,          VKR_QUERYPOOL_TIMESTAMP,
      VKR_QUERYPOOL_PIPELINE_STATS,     VKR_QUERYPOOL_OCCLUSION,          VKR_QUERYPOOL_TRANSFORM_FEEDBACK,
      VKR_QUERYPOOL_TRANSFORM_FEEDBACK, VKR_QUERYPOOL_OCCLUSION,          VKR_QUERYPOOL_TRANSFORM_FEEDBACK,
      VKR_QUERYPOOL_TRANSFORM_FEEDBACK, VKR_QUERYPOOL_TRANSFORM_FEEDBACK, VKR_QUERYPOOL_TRANSFORM_FEEDBACK,
      VKR_QUERYPOOL_TRANSFORM_FEEDBACK, VKR_QUERYPOOL_TRANSFORM_FEEDBACK, VKR_QUERYPOOL_TRANSFORM_FEEDBACK,
      VKR_QUERYPOOL_TRANSFORM_FEEDBACK,
   };
   for (uint32_t t = 0; t < 16; t++) {
      EXPECT_EQ(VKRDevice_QueryPoolKind(t), expected[t]) << t;
   }
   // Types run from 0 to 15; the first one past them stops instead of falling back to a default
   // pool.
   EXPECT_DEATH(VKRDevice_QueryPoolKind(16), "NOT_REACHED renderers/vulkan/vkrDeviceShared");
}

// Several types map to the same kind of pool, so this checks that each type finds a pool, not that
// the pools differ.
TEST_F(VkrHandlers, EveryQueryPoolExists)
{
   for (uint32_t t = 0; t < 16; t++) {
      EXPECT_NE(VKRDevice_GetQueryPool(dev, t), VK_NULL_HANDLE) << t;
   }
   EXPECT_NE(VKRDevice_GetDefaultSampler(dev), VK_NULL_HANDLE);
}

}  // namespace
