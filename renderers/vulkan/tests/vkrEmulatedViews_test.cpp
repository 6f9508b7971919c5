// Emulated views: the YUV rules as a pure table; on lavapipe under
// validation, render targets of buffers cleared and drawn into (their
// elements read back against a CPU reference, with and without dynamic
// rendering), and the ring of temporary copy buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderEmulated.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"

namespace {

// Each row gives the surface format, view kind and view format passed to VKR_ResourceView_YuvRule,
// followed by the answer it must return. The kind matters as much as the formats: an R8_UNORM view
// of NV12 is a plane view when it is a shader resource, but an emulated image when it is a render
// target.
TEST(VkrYuvRule, PlanesConversionsAndEmulatedImages)
{
   // The rows are initialised by position, so a field added or moved here shifts the meaning of
   // every row. The three uint32_t fields after the name are inputs; everything from how onwards
   // is expected output.
   struct Case {
      const char *name;
      uint32_t surface, kind, view;
      uint8_t how, plane;
      // Format the rule must report, which can differ from the requested one: a R8_UINT shader
      // view of NV12 comes back as R8_UNORM with planeFlag set, while the same format as an
      // unordered access view stays R8_UINT.
      uint32_t format;
      // Right shifts for the extent of the view's image. Shifts of 1 and 1 turn a 64x32 surface
      // into 32x16, as for NV12 chroma; 1 and 0 give 32x32, as for YUY2 seen through a four-byte
      // texel that holds two pixels.
      uint8_t widthShift, heightShift;
      // In this table planeFlag goes with the integer plane views and firstSliceOnly with the
      // emulated YUY2 views. The conversion flag marks an emulated image that also needs a
      // conversion, so it stays false in the rows whose how is already VKR_YUV_CONVERSION.
      bool planeFlag, firstSliceOnly, conversion;
   };
   const Case cases[] = {
      {"NV12 R8_UNORM SRV: luma plane", SVGA3D_NV12, VKR_VIEW_SR, SVGA3D_R8_UNORM, VKR_YUV_PLANE,
       0, SVGA3D_R8_UNORM, 0, 0, false, false, false},
      {"NV12 R8_UINT SRV: luma plane as UNORM", SVGA3D_NV12, VKR_VIEW_SR, SVGA3D_R8_UINT,
       VKR_YUV_PLANE, 0, SVGA3D_R8_UNORM, 0, 0, true, false, false},
      {"NV12 R8G8_UNORM SRV: chroma plane", SVGA3D_NV12, VKR_VIEW_SR, SVGA3D_R8G8_UNORM,
       VKR_YUV_PLANE, 1, SVGA3D_R8G8_UNORM, 0, 0, false, false, false},
      {"NV12 R8G8_UINT SRV: chroma plane as UNORM", SVGA3D_NV12, VKR_VIEW_SR, SVGA3D_R8G8_UINT,
       VKR_YUV_PLANE, 1, SVGA3D_R8G8_UNORM, 0, 0, true, false, false},
      {"NV12 RGBA SRV: YCbCr conversion", SVGA3D_NV12, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM,
       VKR_YUV_CONVERSION, 0, SVGA3D_R8G8B8A8_UNORM, 0, 0, false, false, false},
      {"NV12 R8 RTV: image of the full size", SVGA3D_NV12, VKR_VIEW_RT, SVGA3D_R8_UNORM,
       VKR_YUV_EMULATED, 0, SVGA3D_R8_UNORM, 0, 0, false, false, false},
      {"NV12 R8G8 RTV: image of half each extent", SVGA3D_NV12, VKR_VIEW_RT, SVGA3D_R8G8_UNORM,
       VKR_YUV_EMULATED, 1, SVGA3D_R8G8_UNORM, 1, 1, false, false, false},
      {"NV12 R8_UINT UAV: luma image", SVGA3D_NV12, VKR_VIEW_UA, SVGA3D_R8_UINT,
       VKR_YUV_EMULATED, 0, SVGA3D_R8_UINT, 0, 0, false, false, false},
      {"NV12 DSV: ordinary", SVGA3D_NV12, VKR_VIEW_DS, SVGA3D_R8_UNORM, VKR_YUV_ORDINARY, 0,
       SVGA3D_R8_UNORM, 0, 0, false, false, false},
      {"YUY2 RGBA SRV: half width", SVGA3D_YUY2, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM,
       VKR_YUV_EMULATED, 0, SVGA3D_R8G8B8A8_UNORM, 1, 0, false, true, false},
      {"YUY2 R32_UINT UAV: half width", SVGA3D_YUY2, VKR_VIEW_UA, SVGA3D_R32_UINT,
       VKR_YUV_EMULATED, 0, SVGA3D_R32_UINT, 1, 0, false, true, false},
      {"YUY2 RGBA8_UINT RTV: half width", SVGA3D_YUY2, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UINT,
       VKR_YUV_EMULATED, 0, SVGA3D_R8G8B8A8_UINT, 1, 0, false, true, false},
      {"YUY2 as R8G8_B8G8: full width with conversion", SVGA3D_YUY2, VKR_VIEW_SR,
       SVGA3D_R8G8_B8G8_UNORM, VKR_YUV_EMULATED, 0, SVGA3D_R8G8_B8G8_UNORM, 0, 0, false, true,
       true},
      {"YUY2 as G8R8_G8B8: full width with conversion", SVGA3D_YUY2, VKR_VIEW_SR,
       SVGA3D_G8R8_G8B8_UNORM, VKR_YUV_EMULATED, 0, SVGA3D_G8R8_G8B8_UNORM, 0, 0, false, true,
       true},
      {"YUY2 as YUY2 SRV: conversion", SVGA3D_YUY2, VKR_VIEW_SR, SVGA3D_YUY2, VKR_YUV_CONVERSION,
       0, SVGA3D_YUY2, 0, 0, false, false, false},
      {"YUY2 as YUY2 RTV: ordinary", SVGA3D_YUY2, VKR_VIEW_RT, SVGA3D_YUY2, VKR_YUV_ORDINARY, 0,
       SVGA3D_YUY2, 0, 0, false, false, false},
      {"UYVY SRV: conversion", SVGA3D_UYVY, VKR_VIEW_SR, SVGA3D_UYVY, VKR_YUV_CONVERSION, 0,
       SVGA3D_UYVY, 0, 0, false, false, false},
      {"RGBA surface: ordinary", SVGA3D_R8G8B8A8_UNORM, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM,
       VKR_YUV_ORDINARY, 0, SVGA3D_R8G8B8A8_UNORM, 0, 0, false, false, false},
   };
   for (const Case &c : cases) {
      const VKRYuvView y = VKR_ResourceView_YuvRule(c.surface, c.kind, c.view);
      EXPECT_EQ(y.how, c.how) << c.name;
      EXPECT_EQ(y.format, c.format) << c.name;
      // The plane has a meaning only for a plane view or an emulated image. The 0 in the ordinary
      // and conversion rows is filler and is not compared.
      if (c.how == VKR_YUV_PLANE || c.how == VKR_YUV_EMULATED) {
         EXPECT_EQ(y.plane, c.plane) << c.name;
      }
      EXPECT_EQ(y.widthShift, c.widthShift) << c.name;
      EXPECT_EQ(y.heightShift, c.heightShift) << c.name;
      EXPECT_EQ(y.planeFlag, c.planeFlag) << c.name;
      EXPECT_EQ(y.firstSliceOnly, c.firstSliceOnly) << c.name;
      EXPECT_EQ(y.conversion, c.conversion) << c.name;
   }
}

// Sixteen elements of 4 bytes. The element ranges and the out-of-range cases in the buffer tests
// are worked out from this size.
constexpr uint32_t kBufferBytes = 64;
// Must match the byte repeated in the fill word that SetUp passes to
// VKR_CommandEncoder_FillBuffer. Four equal bytes make the expected contents independent of byte
// order.
constexpr uint8_t kFill = 0xAB;

// Clear colours are passed as raw 32-bit words, so a float channel has to go in as its bit
// pattern: Bits(1) is 0x3F800000. The memcpy avoids the undefined behaviour of reading a float
// through an integer pointer.
uint32_t Bits(float f)
{
   uint32_t b;
   memcpy(&b, &f, sizeof b);
   return b;
}

// Render targets of buffers, with dynamic rendering and with render passes:
// the fixture draw's state is set; the target is a buffer's elements.
class VkrBufferTargets : public VkrDrawTest, public ::testing::WithParamInterface<bool> {
 protected:
   // The test parameter picks the path. SetUp then asserts that the encoder really uses it, so a
   // run cannot pass under the wrong name by falling back to the other path.
   void ConfigureLayer() override { QELConfig.qel_vk_enableDynamicRendering = GetParam(); }
   void SetUp() override
   {
      // The base SetUp has to come first, because the encoder and device used below belong to it.
      VkrDrawTest::SetUp();
      ASSERT_EQ(VKR_CommandEncoder_UsesDynamicRendering(enc), GetParam());
      buffer = MakeBuffer(QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      // A known value in every byte lets the tests detect writes outside a view's elements as well
      // as missing writes inside them.
      VKR_CommandEncoder_FillBuffer(enc, buffer, 0, kBufferBytes, 0xABABABABu);
   }
   void TearDown() override
   {
      // Without a device there is nothing to unbind, wait for or destroy, and the encoder must not
      // be used.
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         // The order matters: the targets are unbound so the encoder no longer refers to the
         // views, then submitted work is waited for, because Vulkan forbids destroying an image or
         // view that pending commands still use.
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRResourceView *v : views_) {
            VKR_ResourceView_Destroy(dev, v);
         }
      }
      VkrDrawTest::TearDown();
   }
   // Makes a buffer of kBufferBytes in which only the bind flags vary, so a test can compare a
   // buffer that may be a target with one that may not.
   VKRSurface *MakeBuffer(uint32_t bind)
   {
      VKRSurfaceDesc d{};
      d.sid = 11;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = static_cast<uint16_t>(bind);
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = kBufferBytes;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      // Recorded in the base fixture's list; TearDown in this class destroys only the views.
      buffers.push_back(s);
      return s;
   }
   // The range is in elements of the view's format, not bytes: first 2 with a 4-byte format starts
   // at byte 8. The result is not checked here, because some tests ask for views that must end up
   // without an object.
   VKRResourceView *Target(VKRSurface *s, uint32_t format, uint32_t first, uint32_t count)
   {
      Shim3DViewDesc d{};
      d.kind = VKR_VIEW_RT;
      d.format = format;
      d.dimension = SHIM3D_DIM_BUFFER;
      d.firstElement = first;
      d.elementCount = count;
      d.mipCount = d.layerCount = 1;
      VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, false);
      views_.push_back(v);
      return v;
   }
   // Reads the whole buffer, so a comparison also covers the bytes no view touches. Tests call it
   // while a target is still bound, and so rely on the readback seeing what was rendered into the
   // view's image.
   std::vector<uint8_t> Bytes()
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, kBufferBytes, &a);
      VKR_CommandEncoder_ReadbackBuffer(enc, &a, buffer, 0, kBufferBytes);
      // The bytes are copied out before the staging allocation is released, since a.cpu may be
      // reused after that.
      std::vector<uint8_t> out(a.cpu, a.cpu + kBufferBytes);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   VKRSurface *buffer = nullptr;
   // Views that TearDown destroys. A view released inside a test must not be listed here, or it
   // would be destroyed twice.
   std::vector<VKRResourceView *> views_;
};
INSTANTIATE_TEST_SUITE_P(, VkrBufferTargets, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return i.param ? "DynamicRendering" : "RenderPass";
                         });

TEST_P(VkrBufferTargets, ClearsAndDrawsLandInTheViewsElementsOnly)
{
   // Elements 2..9 of 4 bytes: bytes 8..39.
   VKRResourceView *v = Target(buffer, SVGA3D_R8G8B8A8_UNORM, 2, 8);
   ASSERT_TRUE(VKR_ResourceView_HasObject(v));
   ASSERT_NE(v->emulatedImage, VK_NULL_HANDLE);
   // The offset is in bytes: first element 2 times 4 bytes.
   EXPECT_EQ(v->emulatedOffset, 8u);
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
   // The elements become one row of texels, so the framebuffer is as wide as the view's element
   // count and one texel high.
   EXPECT_EQ(enc->current.fbWidth, 8u);
   EXPECT_EQ(enc->current.fbHeight, 1u);

   // The expected bytes build up over the whole test, so each comparison also checks that earlier
   // writes survived and that bytes 0..7 and 40..63, outside the view, still hold the fill.
   std::vector<uint8_t> expect(kBufferBytes, kFill);
   // Takes an element number relative to the view: element 1 is buffer element 3 and lands at byte
   // 12.
   auto paint = [&](uint32_t element, const uint8_t rgba[4]) {
      memcpy(&expect[(2 + element) * 4], rgba, 4);
   };
   // A clear of elements 1..3 keeps the others: the image was filled from
   // the buffer first.
   const uint32_t blue[4] = {Bits(0), Bits(0), Bits(1), Bits(1)};
   const VKRGuestRect rect{1, 0, 3, 1};
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, blue, 0, 1, &rect, 0.0f);
   const uint8_t blueTexel[4] = {0, 0, 255, 255};
   for (uint32_t e = 1; e < 4; e++) paint(e, blueTexel);
   EXPECT_EQ(Bytes(), expect) << "after the clear";

   // The fixture triangle covers the left half of the viewport: elements 0..3.
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   // Shows that the draw was recorded and not dropped, which would otherwise appear only as a
   // mismatch in the bytes.
   EXPECT_EQ(enc->counts.draws, 1u);
   const uint8_t drawn[4] = {255, 128, 64, 255};
   // Elements 1..3 were blue from the clear and are now overwritten; elements 4..7 lie in the
   // right half and keep the fill.
   for (uint32_t e = 0; e < 4; e++) paint(e, drawn);
   EXPECT_EQ(Bytes(), expect) << "after the draw";

   // Written again in a later command buffer after the buffer changed
   // behind the view: the view is refreshed from it.
   VKR_CommandEncoder_FillBuffer(enc, buffer, 32, 8, 0x01020304u);
   // The word 0x01020304 is stored low byte first, giving 4, 3, 2, 1. The 8 bytes from offset 32
   // are buffer elements 8 and 9, which are elements 6 and 7 of the view.
   const uint8_t fillTexel[4] = {4, 3, 2, 1};
   paint(6, fillTexel);
   paint(7, fillTexel);
   const uint32_t green[4] = {Bits(0), Bits(1), Bits(0), Bits(1)};
   // The clear covers element 0 alone on purpose. If the view's image were not refreshed first,
   // copying it back would put the old 0xAB bytes over elements 6 and 7.
   const VKRGuestRect first{0, 0, 1, 1};
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, green, 0, 1, &first, 0.0f);
   const uint8_t greenTexel[4] = {0, 255, 0, 255};
   paint(0, greenTexel);
   EXPECT_EQ(Bytes(), expect) << "after the fill and the second clear";
}

TEST_P(VkrBufferTargets, TwoTargetsOfOneBufferAndAReleaseWhileRenderingIsOpen)
{
   // Elements 0..3 and 8..11 of the buffer, bound as targets 0 and 1.
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_RT;
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.dimension = SHIM3D_DIM_BUFFER;
   d.mipCount = d.layerCount = 1;
   d.elementCount = 4;
   // Created directly and not through Target, because the test releases both views itself and they
   // must stay out of views_.
   VKRResourceView *a = VKR_ResourceView_Create(dev, buffer, &d, false);
   // The description is reused; only the first element changes, so the two views have the same
   // size and do not overlap.
   d.firstElement = 8;
   VKRResourceView *b = VKR_ResourceView_Create(dev, buffer, &d, false);
   ASSERT_TRUE(VKR_ResourceView_HasObject(a));
   ASSERT_TRUE(VKR_ResourceView_HasObject(b));
   VKRResourceView *targets[2] = {a, b};
   // The mask has one bit for each bound target: 0x3 is targets 0 and 1.
   VKR_CommandEncoder_SetFramebuffer(enc, 0x3, targets, nullptr);
   const uint32_t red[4] = {Bits(1), Bits(0), Bits(0), Bits(1)};
   const VKRGuestRect rect{1, 0, 2, 1};
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, red, 0, 1, &rect, 0.0f);
   // The releases below test something only if rendering is still open here. The flag is expected
   // with dynamic rendering too, not just with a render pass.
   ASSERT_TRUE(enc->renderPassActive);
   // Both images now hold contents the buffer lacks, so each is waiting to be copied back.
   // Releasing the views must bring this count to 0.
   EXPECT_EQ(enc->current.numCopyBackViews, 2u);
   // Both views released while rendering into them is open: their images
   // reach the buffer before they go.
   VKR_CommandEncoder_ReleaseView(enc, a);
   VKR_CommandEncoder_ReleaseView(enc, b);
   EXPECT_EQ(enc->current.numCopyBackViews, 0u);
   std::vector<uint8_t> expect(kBufferBytes, kFill);
   const uint8_t texel[4] = {255, 0, 0, 255};
   // The one clear applies to both targets. Its rectangle covers x 1 and 2, which are elements 1
   // and 2 through the first view and 8 + 1 and 8 + 2 through the second.
   for (uint32_t e : {1u, 2u, 9u, 10u}) {
      memcpy(&expect[e * 4], texel, 4);
   }
   EXPECT_EQ(Bytes(), expect);
}

TEST_P(VkrBufferTargets, ViewsOutsideTheBufferOrItsBindingsHaveNoObject)
{
   VKRSurface *plain = MakeBuffer(QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // The first case ends at element 17 of 16. In the second, 0xFFFFFFFF + 1 wraps to 0 in 32 bits,
   // and so does the byte end, so a range check done in 32 bits would accept it.
   struct Case {
      const char *name;
      VKRSurface *surface;
      uint32_t format, first, count;
   } const cases[] = {
      {"elements past the end", buffer, SVGA3D_R8G8B8A8_UNORM, 10, 7},
      {"first element near 2^32", buffer, SVGA3D_R32_UINT, 0xFFFFFFFFu, 1},
      {"no elements", buffer, SVGA3D_R8G8B8A8_UNORM, 0, 0},
      {"a buffer not bound as a target", plain, SVGA3D_R8G8B8A8_UNORM, 0, 4},
      {"a format no target takes", buffer, SVGA3D_BC1_UNORM, 0, 4},
      {"the buffer format", buffer, SVGA3D_BUFFER, 0, 4},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      VKRResourceView *v = Target(c.surface, c.format, c.first, c.count);
      EXPECT_FALSE(VKR_ResourceView_HasObject(v)) << c.name;
      EXPECT_EQ(v->emulatedImage, VK_NULL_HANDLE) << c.name;
      // Bound and cleared: nothing is written.
      VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
      const uint32_t red[4] = {Bits(1), 0, 0, Bits(1)};
      // No rectangle is given, so nothing but the missing view object limits this clear.
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, red, 0, 0, nullptr, 0.0f);
   }
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   // One comparison after the loop covers the clears of all the cases on this buffer, since a
   // write by any of them would still be visible.
   EXPECT_EQ(Bytes(), std::vector<uint8_t>(kBufferBytes, kFill));
}

// Buffer views of an image read and write the bytes of its first mip and
// slice, its texels in row order: a 4x2 RGBA8 texture of 32 bytes.
class VkrImageBufferViews : public VkrBufferTargets {
 protected:
   // Images are fixed at 4x2 because Put and Get use that box. Depth and samples default to 1 and
   // are raised only to make images that cannot have buffer views.
   VKRSurface *Image(uint32_t format, uint32_t dim, uint32_t bind, uint32_t depth = 1,
                     uint32_t samples = 1)
   {
      VKRSurfaceDesc d{};
      // The list grows with each surface, so every image gets its own id. SetUp has already added
      // a buffer, so the ids start above 13.
      d.sid = 13 + static_cast<uint32_t>(buffers.size());
      d.format = format;
      d.dimension = dim;
      d.bindFlags = static_cast<uint16_t>(bind);
      d.mipLevels = d.arraySize = 1;
      d.sampleCount = samples;
      d.width = 4;
      d.height = 2;
      d.depth = depth;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      buffers.push_back(s);
      return s;
   }
   // Like Target, but the kind is a parameter so that shader-resource and depth-stencil views can
   // be tried too. Elements count through the texels row by row: with a 4-byte format, element 4
   // is the first texel of the second row.
   VKRResourceView *ViewOf(VKRSurface *s, uint32_t kind, uint32_t format, uint32_t first,
                           uint32_t count)
   {
      Shim3DViewDesc d{};
      d.kind = kind;
      d.format = format;
      d.dimension = SHIM3D_DIM_BUFFER;
      d.firstElement = first;
      d.elementCount = count;
      d.mipCount = d.layerCount = 1;
      VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, false);
      views_.push_back(v);
      return v;
   }
   // Uploads tightly packed rows to the first mip and slice, which the zeroed region selects. The
   // vector has to hold the full 4x2 box, 32 bytes for RGBA8.
   void Put(VKRSurface *s, const std::vector<uint8_t> &bytes)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, static_cast<uint32_t>(bytes.size()), &a);
      memcpy(a.cpu, bytes.data(), bytes.size());
      VKRImageRegion r{};
      r.box = {0, 0, 0, 4, 2, 1};
      VKR_CommandEncoder_UploadImage(enc, &a, s, r);
   }
   // The 32 bytes are 4 x 2 texels of 4 bytes, so this suits only images with 4-byte texels.
   std::vector<uint8_t> Get(VKRSurface *s)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, 32, &a);
      VKRImageRegion r{};
      r.box = {0, 0, 0, 4, 2, 1};
      VKR_CommandEncoder_ReadbackImage(enc, &a, s, r);
      std::vector<uint8_t> out(a.cpu, a.cpu + 32);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
};
// GoogleTest does not pass the base fixture's instantiation on to a derived one, so this suite
// needs its own to run on both paths.
INSTANTIATE_TEST_SUITE_P(, VkrImageBufferViews, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return i.param ? "DynamicRendering" : "RenderPass";
                         });

TEST_P(VkrImageBufferViews, ATargetOfBufferDimensionWritesTheImagesBytes)
{
   VKRSurface *tex = Image(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D,
                           QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   std::vector<uint8_t> expect(32);
   for (uint32_t i = 0; i < 32; i++) {
      // The values run from 1 to 218 without a repeat, so a texel that ends up in the wrong place
      // cannot match by chance.
      expect[i] = static_cast<uint8_t>(i * 7 + 1);
   }
   Put(tex, expect);
   // Elements 3..6: bytes 12..27, across the end of the first row.
   VKRResourceView *v = ViewOf(tex, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 3, 4);
   ASSERT_TRUE(VKR_ResourceView_HasObject(v));
   ASSERT_NE(v->emulatedImage, VK_NULL_HANDLE);
   EXPECT_EQ(v->viewType, VKR_VIEW_TYPE_BUFFER);
   EXPECT_EQ(v->emulatedOffset, 12u);
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
   EXPECT_EQ(enc->current.fbWidth, 4u);
   EXPECT_EQ(enc->current.fbHeight, 1u);
   // Relative to the view's first element 3: element 1 lands at byte 16, the start of the second
   // row.
   auto paint = [&](uint32_t element, const uint8_t rgba[4]) {
      memcpy(&expect[(3 + element) * 4], rgba, 4);
   };
   // Elements 1..2 cleared (a rectangle at x 1, 2 wide); the rest of the
   // image keeps its bytes.
   const uint32_t blue[4] = {Bits(0), Bits(0), Bits(1), Bits(1)};
   const VKRGuestRect rect{1, 0, 2, 1};
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, blue, 0, 1, &rect, 0.0f);
   const uint8_t blueTexel[4] = {0, 0, 255, 255};
   paint(1, blueTexel);
   paint(2, blueTexel);
   EXPECT_EQ(Get(tex), expect) << "after the clear";
   // The fixture triangle covers x 0..3 of its viewport: elements 0..2 of
   // a narrower view, which is the first 3.
   VKRResourceView *w = ViewOf(tex, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 3, 3);
   ASSERT_TRUE(VKR_ResourceView_HasObject(w));
   // Replaces the first view. Its clear has already reached the image, as the comparison above
   // showed, so the new view starts from those bytes.
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &w, nullptr);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(enc->counts.draws, 1u);
   const uint8_t drawn[4] = {255, 128, 64, 255};
   // Elements 1 and 2 change from blue to the drawn colour. Bytes 24..27, the last element of the
   // wider view, keep the uploaded pattern.
   for (uint32_t e = 0; e < 3; e++) {
      paint(e, drawn);
   }
   EXPECT_EQ(Get(tex), expect) << "after the draw";
}

TEST_P(VkrImageBufferViews, ViewsOfImagesWhoseBytesCannotBeReadHaveNoObject)
{
   // Used for the volume and the multisampled image as well, so that they are refused for their
   // shape and not for a missing target binding.
   constexpr uint32_t kBind = QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   VKRSurface *tex = Image(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, kBind);
   VKRSurface *plain = Image(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   VKRSurface *volume = Image(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE3D, kBind, 2);
   VKRSurface *depth = Image(SVGA3D_D32_FLOAT, QEL3D_SURFACE_DIM_TEXTURE2D,
                             QEL3D_SURFACE_BIND_DEPTH_STENCIL | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   VKRSurface *ms = Image(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, kBind, 1, 4);
   // The image has 8 texels in 32 bytes. Elements 5..8 pass the end by one, two 16-byte elements
   // from element 1 would end at byte 48, and 0xFFFFFFFF + 1 wraps to 0 in 32-bit arithmetic.
   struct Case {
      const char *name;
      VKRSurface *surface;
      uint32_t kind, format, first, count;
   } const cases[] = {
      {"elements past the end", tex, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 5, 4},
      {"first element near 2^32", tex, VKR_VIEW_RT, SVGA3D_R32_UINT, 0xFFFFFFFFu, 1},
      {"16-byte elements past the end", tex, VKR_VIEW_SR, SVGA3D_R32G32B32A32_UINT, 1, 2},
      {"no elements", tex, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 0},
      {"an image not bound as a target", plain, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 4},
      {"a depth-stencil view", depth, VKR_VIEW_DS, SVGA3D_D32_FLOAT, 0, 4},
      {"a depth image", depth, VKR_VIEW_SR, SVGA3D_R32_FLOAT, 0, 4},
      {"a volume", volume, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 4},
      {"a multisampled image", ms, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 4},
      {"a compressed view format", tex, VKR_VIEW_SR, SVGA3D_BC1_UNORM, 0, 1},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      VKRResourceView *v = ViewOf(c.surface, c.kind, c.format, c.first, c.count);
      EXPECT_FALSE(VKR_ResourceView_HasObject(v)) << c.name;
      EXPECT_EQ(v->emulatedImage, VK_NULL_HANDLE) << c.name;
      // Only render target views belong in a colour slot; the shader-resource and depth-stencil
      // cases end with the object checks.
      if (c.kind == VKR_VIEW_RT) {
         // Bound and cleared: nothing is written.
         VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
         const uint32_t red[4] = {Bits(1), 0, 0, Bits(1)};
         VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, red, 0, 0, nullptr, 0.0f);
      }
   }
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   // The whole image and a shader-resource view of 16-byte elements.
   EXPECT_TRUE(VKR_ResourceView_HasObject(ViewOf(tex, VKR_VIEW_SR, SVGA3D_R32G32B32A32_UINT, 0, 2)));
   EXPECT_TRUE(VKR_ResourceView_HasObject(ViewOf(tex, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 8)));
}

// The ring of temporary copy buffers, on views whose image is their own
// over an ordinary texture.
class VkrCopyRing : public VkrLayerTest {
 protected:
   // The views here are filled in by hand, so only their images are destroyed explicitly; the
   // structs go with their unique_ptr. The wait comes first because copies recorded by the test
   // may still use the images and surfaces.
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (auto &v : views_) {
            VKR_Surface_DestroyImage(dev, &v->emulatedImage, &v->emulatedAllocation);
         }
         for (VKRSurface *s : surfaces_) {
            VKR_Surface_Destroy(dev, s);
         }
      }
      VkrLayerTest::TearDown();
   }
   VKRSurface *Texture(uint32_t w, uint32_t h)
   {
      VKRSurfaceDesc d{};
      d.sid = 12;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = w;
      d.height = h;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      surfaces_.push_back(s);
      return s;
   }
   // Builds the view by hand: an RGBA view of an RGBA texture is ordinary under the YUV rule and
   // would not get an image of its own. The image size sets how many bytes a copy needs, which is
   // what the ring tests vary.
   VKRResourceView *Emulated(VKRSurface *s, uint32_t w, uint32_t h)
   {
      // Each view is allocated separately so that its pointer stays valid when the vector grows.
      views_.push_back(std::make_unique<VKRResourceView>());
      VKRResourceView *v = views_.back().get();
      v->kind = VKR_VIEW_SR;
      v->surface = s;
      v->vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
      v->mipCount = v->sliceCount = 1;
      v->emulatedWidth = w;
      v->emulatedHeight = h;
      VKRImageCreate ci{};
      ci.format = VK_FORMAT_R8G8B8A8_UNORM;
      ci.type = VK_IMAGE_TYPE_2D;
      ci.extent = {w, h, 1};
      ci.mips = ci.layers = 1;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      // Contents are copied both into the image and out of it, so it needs both transfer usages.
      ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      uint32_t memoryFlags = VKR_MEMREQ_DEVICE_LOCAL;
      // An ASSERT macro cannot be used in a function that returns a value, so a failure is
      // recorded here and the helper still returns.
      EXPECT_TRUE(VKR_Surface_CreateImage(dev, ci, &memoryFlags, &v->emulatedImage,
                                          &v->emulatedAllocation));
      return v;
   }
   // Assumes 4 bytes per texel, which holds for everything Texture makes.
   std::vector<uint8_t> Pixels(VKRSurface *s)
   {
      const uint32_t size = s->width * s->height * 4;
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, size, &a);
      VKRImageRegion r{};
      r.box = {0, 0, 0, s->width, s->height, 1};
      VKR_CommandEncoder_ReadbackImage(enc, &a, s, r);
      std::vector<uint8_t> out(a.cpu, a.cpu + size);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   std::vector<VKRSurface *> surfaces_;
   std::vector<std::unique_ptr<VKRResourceView>> views_;
};

TEST_F(VkrCopyRing, ContentsGoToTheViewAndBackThroughTheRing)
{
   VKRSurface *s = Texture(8, 4);
   std::vector<uint8_t> pattern(8 * 4 * 4);
   for (size_t i = 0; i < pattern.size(); i++) {
      // Steps of 7 modulo 256 do not repeat within these 128 bytes, so shifted or swapped texels
      // show up.
      pattern[i] = static_cast<uint8_t>(i * 7 + 3);
   }
   VKRStagingAllocation a{};
   VKR_CommandEncoder_AllocStaging(enc, 16, static_cast<uint32_t>(pattern.size()), &a);
   memcpy(a.cpu, pattern.data(), pattern.size());
   VKRImageRegion r{};
   r.box = {0, 0, 0, 8, 4, 1};
   VKR_CommandEncoder_UploadImage(enc, &a, s, r);
   VKRResourceView *v = Emulated(s, 8, 4);
   // With true the copy goes from the surface to the view's image; with false, below, it goes
   // back.
   ASSERT_TRUE(VKR_CommandEncoder_CopyEmulatedBuffer(enc, v, true));
   // Wipes the surface so that the pattern remains only in the view's image. Without this the
   // second copy could do nothing and the last comparison would still pass.
   VKR_CommandEncoder_ClearColorImage(enc, s, VkClearColorValue{}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
   EXPECT_EQ(Pixels(s), std::vector<uint8_t>(pattern.size(), 0));
   ASSERT_TRUE(VKR_CommandEncoder_CopyEmulatedBuffer(enc, v, false));
   EXPECT_EQ(Pixels(s), pattern);
   // Each copy needs 8 x 4 x 4 = 128 bytes, so the second one fits in the buffer made for the
   // first.
   EXPECT_EQ(enc->copyBuffers.count, 1u) << "both copies used one buffer";
}

TEST_F(VkrCopyRing, TheFifthGrowingCopyInOneBufferFindsNoBuffer)
{
   // Large enough for every view below, the largest being 72x64.
   VKRSurface *s = Texture(128, 64);
   // 4096, 6144, 10240, 14336 and 18432 bytes: each larger than the newest
   // buffer (sizes round up to 4096).
   const uint32_t widths[] = {16, 24, 40, 56, 72};
   LogCapture capture;
   // Makes sure there is an active command buffer before its sequence number is read.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   const uint64_t seq = enc->activeBuffer->sequence;
   // Rounding makes the buffers 4096, 8192, 12288 and 16384 bytes, so each next copy still exceeds
   // the newest one: 6144 over 4096, 10240 over 8192, 14336 over 12288. None can be reused and the
   // ring gains an entry each time.
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_TRUE(VKR_CommandEncoder_CopyEmulatedBuffer(enc, Emulated(s, widths[i], 64), true))
         << widths[i];
   }
   EXPECT_EQ(enc->copyBuffers.count, 4u);
   // Filling the ring only asks for a flush before the next draw. Nothing is submitted at this
   // point, which the sequence check below confirms.
   EXPECT_TRUE(enc->flushBeforeNextDraw) << "the fourth buffer fills the ring";
   // All four entries are in use by the command buffer still being recorded, so none can be waited
   // for, and 18432 bytes do not fit in the newest. The copy has to report failure and log it
   // once.
   EXPECT_FALSE(VKR_CommandEncoder_CopyEmulatedBuffer(enc, Emulated(s, widths[4], 64), true));
   EXPECT_EQ(capture.Count("Vulkan Renderer: failed to allocate tmp CopyBuffer.\n"), 1u);
   EXPECT_EQ(enc->activeBuffer->sequence, seq) << "nothing was submitted";
   // A smaller copy reuses the newest buffer.
   EXPECT_TRUE(VKR_CommandEncoder_CopyEmulatedBuffer(enc, Emulated(s, 8, 8), true));

   // In a later buffer the oldest entries are waited for and freed.
   VKR_CommandEncoder_Flush(enc);
   // The same size that failed before now succeeds, because the flush moved the old entries into
   // submitted work that can finish.
   EXPECT_TRUE(VKR_CommandEncoder_CopyEmulatedBuffer(enc, Emulated(s, widths[4], 64), true));
   // The wait is counted under its own reason, which shows that the space came from waiting for
   // the earlier work.
   EXPECT_GT(enc->syncCount[VKR_SYNC_EmulatedView], 0u);
   // All four old buffers are gone, and only the one made for this copy is left.
   EXPECT_EQ(enc->copyBuffers.count, 1u);
}

}  // namespace
