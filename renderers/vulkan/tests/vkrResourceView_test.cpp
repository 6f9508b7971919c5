// Resource views on lavapipe under validation: what each kind of view is
// made of (read from the create info it passes), texel-buffer placement,
// structure counts, the view cache, and the guest views that cannot be made
// (they exist without a Vulkan object and every consumer survives them).
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// ---- Texel-buffer placement (no device) ----

TEST(VkrTexelRange, StartAndRange)
{
   // first, count, maxElements and cut are in elements, while size, alignment, block, bufferSize,
   // start and range are in bytes. The range runs from start, so it includes any bytes between the
   // rounded-down start and the first element asked for.
   struct Case {
      const char *name;
      uint64_t first, count;
      uint32_t size, alignment;
      bool bufferFormat;
      uint32_t block, maxElements;
      uint64_t bufferSize;
      bool ok;
      uint64_t start, range;
      bool cut;
   };
   // In the first row element 3 lies at byte 36, which rounds down to 32, so the range is 4
   // leading bytes plus 5 * 12. With 12-byte texels the start must be a multiple of both 12 and
   // 16: byte 60 rounds down to 48, and the range is 12 + 12 = 24. The 64-bit row ends at
   // 0x1000000000, whose low 32 bits are 0, so 32-bit arithmetic would take it for a range inside
   // the buffer. The last row needs 800 bytes, which fit, but 100 elements allow only 400.
   const Case cases[] = {
      {"stride 12 from element 3 at alignment 16", 3, 5, 12, 16, true, 4, 1u << 20, 1024, true,
       32, 4 + 12 * 5, false},
      {"aligned start", 4, 2, 4, 16, false, 4, 1u << 20, 1024, true, 16, 8, false},
      {"12-byte texels at alignment 16: unit 48", 5, 1, 12, 16, false, 12, 1u << 20, 1024, true,
       48, 24, false},
      {"alignment 1", 3, 1, 12, 1, true, 4, 1u << 20, 1024, true, 36, 12, false},
      {"ends at the buffer's end", 0, 256, 4, 16, false, 4, 1u << 20, 1024, true, 0, 1024, false},
      {"one past the end", 0, 257, 4, 16, false, 4, 1u << 20, 1024, false, 0, 0, false},
      {"stride 0", 0, 1, 0, 16, true, 4, 1u << 20, 1024, false, 0, 0, false},
      {"count 0", 0, 0, 4, 16, false, 4, 1u << 20, 1024, false, 0, 0, false},
      {"64-bit first element", 0xFFFFFFFFull, 1, 16, 16, false, 16, 1u << 20, 1024, false, 0, 0,
       false},
      {"range cut at the element limit", 0, 200, 4, 16, false, 4, 100, 1024, true, 0, 400, true},
   };
   for (const Case &c : cases) {
      VKRTexelRange r{};
      EXPECT_EQ(VKR_ResourceView_TexelRange(c.first, c.count, c.size, c.alignment, c.bufferFormat,
                                            c.block, c.maxElements, c.bufferSize, &r),
                c.ok)
         << c.name;
      // The start, range and cut of a refused row are fillers; only the return value is compared
      // for those.
      if (c.ok) {
         EXPECT_EQ(r.start, c.start) << c.name;
         EXPECT_EQ(r.range, c.range) << c.name;
         EXPECT_EQ(r.cut, c.cut) << c.name;
      }
   }
}

// ---- On the device ----

VkImageViewCreateInfo gImageInfo;
// Holds the range of the last image view created through the recorder. It keeps its old value when
// a view is refused, so a test has to know that a view was made before it reads this.
VkImageSubresourceRange gImageRange;
// Calls that reached Vulkan since SetUp. Tests compare these before and after a step to show that
// nothing, or exactly one view, was created.
uint32_t gImageViews, gBufferViews;
// The entry points the recorders forward to. They must be set before a recorder can run.
PFN_vkCreateImageView gCreateImageView;
PFN_vkCreateBufferView gCreateBufferView;

// The copy of the create info is shallow: pNext still points into the caller's memory and must not
// be followed after the call returns. Recording happens before forwarding, so a call that the
// driver fails is counted too.
VkResult VKAPI_PTR RecordImageView(VkDevice d, const VkImageViewCreateInfo *i,
                                   const VkAllocationCallbacks *a, VkImageView *v)
{
   gImageInfo = *i;
   gImageRange = i->subresourceRange;
   gImageViews++;
   return gCreateImageView(d, i, a, v);
}

// Only counts. Tests that need a buffer view's offset and range read them from the test layer
// through BufferViewInfos.
VkResult VKAPI_PTR RecordBufferView(VkDevice d, const VkBufferViewCreateInfo *i,
                                    const VkAllocationCallbacks *a, VkBufferView *v)
{
   gBufferViews++;
   return gCreateBufferView(d, i, a, v);
}

// One mip, one sample, one layer and depth 1; a test overwrites what it needs to differ. For a
// buffer, w is the size in bytes and h is 1. Every surface gets sid 7, so a test that looks a
// surface up by id must give it an id of its own.
VKRSurfaceDesc SurfaceDesc(uint32_t format, uint32_t dim, uint32_t w, uint32_t h, uint32_t bind)
{
   VKRSurfaceDesc d{};
   d.sid = 7;
   d.format = format;
   d.dimension = dim;
   d.bindFlags = static_cast<uint16_t>(bind);
   d.mipLevels = 1;
   d.sampleCount = 1;
   d.width = w;
   d.height = h;
   d.depth = 1;
   d.arraySize = 1;
   return d;
}

// The element range, bufferFlags and uavWord stay zero, so a buffer view has to set at least
// elementCount to cover anything. For render-target and UAV views of a volume, the slice arguments
// select depth slices.
Shim3DViewDesc ViewDesc(uint32_t kind, uint32_t format, uint32_t dim, uint32_t firstMip = 0,
                        uint32_t mips = 1, uint32_t firstSlice = 0, uint32_t slices = 1)
{
   Shim3DViewDesc d{};
   d.kind = kind;
   d.format = format;
   d.dimension = dim;
   d.firstMip = firstMip;
   d.mipCount = mips;
   d.firstLayer = firstSlice;
   d.layerCount = slices;
   return d;
}

// Owns the surfaces and views its tests make and puts recorders in front of the two view-creation
// entry points, so that a test can check both the renderer's record of a view and what was passed
// to Vulkan.
class VkrViews : public VkrLayerTest {
 protected:
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      gImageViews = gBufferViews = 0;
      // Filled in before the patches go in, so the recorders never have a null pointer to forward
      // to. The values the patches report as the originals replace them below.
      gCreateImageView = VK.CreateImageView;
      gCreateBufferView = VK.CreateBufferView;
      imagePatch_ = std::make_unique<VKRTestProcPatch>(&VK.CreateImageView, RecordImageView);
      bufferPatch_ = std::make_unique<VKRTestProcPatch>(&VK.CreateBufferView, RecordBufferView);
      // From here on the recorders call what the patch displaced. Reading VK.CreateImageView again
      // at this point would risk a recorder calling itself.
      gCreateImageView = reinterpret_cast<PFN_vkCreateImageView>(imagePatch_->Original());
      gCreateBufferView = reinterpret_cast<PFN_vkCreateBufferView>(bufferPatch_->Original());
   }
   // The order matters: unbind, release the views, sync, and only then destroy the surfaces those
   // views refer to.
   void TearDown() override
   {
      // Without a device there is no encoder to release through, and only the patches and the base
      // class are left to undo.
      if (VKRenderer.device != nullptr) {
         // A test may end with one of its views still bound as a render target, so the binding
         // goes before the views do.
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         for (VKRResourceView *v : views_) {
            VKR_CommandEncoder_ReleaseView(enc, v);
         }
         // A released view can wait on the list of the command buffer being recorded, and recorded
         // commands may still use the surfaces. Syncing here lets both finish before the images
         // and buffers are destroyed.
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRSurface *s : surfaces_) {
            // StructureCounts enters a surface in the renderer's global table. The slot is cleared
            // only if it holds this very surface, because many surfaces here share one id and the
            // slot may belong to another or be empty.
            if (VKRenderer.surfaces[s->id] == s) {
               VKRenderer.surfaces[s->id] = nullptr;
            }
            VKR_Surface_Destroy(dev, s);
         }
      }
      // The patches were made after the base class set up, so they go before it tears down.
      imagePatch_.reset();
      bufferPatch_.reset();
      VkrLayerTest::TearDown();
   }
   // The fixture keeps ownership and destroys the surface in TearDown. A surface comes back even
   // when no image could be made, as for width 0, so a test that needs the image has to check it.
   VKRSurface *Surface(const VKRSurfaceDesc &d)
   {
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      surfaces_.push_back(s);
      return s;
   }
   // The surface may be null; the result is then a view without a Vulkan object. The fixture
   // releases the view in TearDown, so a test must not release it as well.
   VKRResourceView *View(VKRSurface *s, const Shim3DViewDesc &d, bool srgb = false)
   {
      VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, srgb);
      views_.push_back(v);
      return v;
   }
   std::vector<VKRSurface *> surfaces_;
   std::vector<VKRResourceView *> views_;
   std::unique_ptr<VKRTestProcPatch> imagePatch_, bufferPatch_;
};

TEST_F(VkrViews, DepthStencilViewsWriteWhatIsNotReadOnly)
{
   // One image with both planes serves the four depth-stencil views and the stencil read below,
   // hence the two bind flags.
   VKRSurface *ds = Surface(SurfaceDesc(SVGA3D_D24_UNORM_S8_UINT, QEL3D_SURFACE_DIM_TEXTURE2D, 16,
                                        16, QEL3D_SURFACE_BIND_DEPTH_STENCIL |
                                               QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   ASSERT_NE(ds->image, VK_NULL_HANDLE);
   // flags goes into the descriptor's bufferFlags, where bit 0 makes depth read-only and bit 1
   // stencil. aspect is the mask expected in the create info and readOnly the flags expected in
   // the view's record.
   struct Case {
      const char *name;
      uint32_t flags;
      VkImageAspectFlags aspect;
      uint8_t readOnly;
   };
   // The aspect mask names the planes that stay writable: flags 1 leaves stencil only. With both
   // planes read-only nothing would be left, and Vulkan does not allow an empty mask, so the view
   // names both. The low two bits of the record repeat the flags and the upper two are set in
   // every row, so flags 2 gives 0b1110.
   const Case cases[] = {
      {"writable", 0, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0b1100},
      {"read-only depth", 1, VK_IMAGE_ASPECT_STENCIL_BIT, 0b1101},
      {"read-only stencil", 2, VK_IMAGE_ASPECT_DEPTH_BIT, 0b1110},
      {"both read-only", 3, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0b1111},
   };
   for (const Case &c : cases) {
      Shim3DViewDesc d = ViewDesc(VKR_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT, SHIM3D_DIM_2D);
      d.bufferFlags = c.flags;
      VKRResourceView *v = View(ds, d);
      // Asserted rather than expected, because gImageRange describes this view only if one was
      // really created.
      ASSERT_NE(v->vkView, VK_NULL_HANDLE) << c.name;
      EXPECT_EQ(gImageRange.aspectMask, c.aspect) << c.name;
      EXPECT_EQ(v->dsReadOnlyFlags, c.readOnly) << c.name;
   }
   // A depth-only format: bit 1 follows bit 0, no stencil bit.
   VKRSurface *d32 = Surface(SurfaceDesc(SVGA3D_D32_FLOAT, QEL3D_SURFACE_DIM_TEXTURE2D, 16, 16,
                                         QEL3D_SURFACE_BIND_DEPTH_STENCIL));
   Shim3DViewDesc d = ViewDesc(VKR_VIEW_DS, SVGA3D_D32_FLOAT, SHIM3D_DIM_2D);
   // Depth is the only plane, so the view keeps the depth aspect even though depth is read-only.
   d.bufferFlags = 1;
   VKRResourceView *v = View(d32, d);
   EXPECT_EQ(v->dsReadOnlyFlags, 0b0111);
   EXPECT_EQ(gImageRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
   // The stencil plane read as X24_G8_UINT.
   VKRResourceView *st = View(ds, ViewDesc(VKR_VIEW_SR, SVGA3D_X24_G8_UINT, SHIM3D_DIM_2D));
   // If the device gave no such view, gImageRange would still describe the D32 view made before
   // it, so the aspect is only checked when the view exists.
   if (st->vkView != VK_NULL_HANDLE) {
      EXPECT_EQ(gImageRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT));
   }
   // An R32_FLOAT view of a D32 surface samples depth as D32.
   VKRSurface *d32s = Surface(SurfaceDesc(SVGA3D_R32_TYPELESS, QEL3D_SURFACE_DIM_TEXTURE2D, 16,
                                          16, QEL3D_SURFACE_BIND_DEPTH_STENCIL |
                                                 QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   // The typeless surface can have been given another Vulkan format; the rewrite of the view's
   // format is only expected when the image really is D32.
   if (d32s->vkFormat == VK_FORMAT_D32_SFLOAT) {
      VKRResourceView *r = View(d32s, ViewDesc(VKR_VIEW_SR, SVGA3D_R32_FLOAT, SHIM3D_DIM_2D));
      // The view asked for R32_FLOAT, but both the record and the create info carry the depth
      // format, matching the image and the depth aspect.
      EXPECT_EQ(r->format, uint32_t(SVGA3D_D32_FLOAT));
      EXPECT_EQ(gImageInfo.format, VK_FORMAT_D32_SFLOAT);
      EXPECT_EQ(gImageRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
   }
}

TEST_F(VkrViews, ViewTypesOfCubesVolumesAndArrays)
{
   VKRSurfaceDesc cube = SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURECUBE, 8, 8,
                                     QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // Twelve layers are two whole cubes, so the views below can take both, the second one alone, or
   // some faces as a 2D array.
   cube.arraySize = 12;
   VKRSurface *c = Surface(cube);
   ASSERT_NE(c->image, VK_NULL_HANDLE);
   VKRResourceView *v = View(c, ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_CUBE, 0, 1, 0, 12));
   EXPECT_EQ(v->viewType, uint32_t(VK_IMAGE_VIEW_TYPE_CUBE_ARRAY));
   // Six faces from layer 6 are exactly one cube, so the type is CUBE and not CUBE_ARRAY. A cube
   // view counts faces, not cubes.
   v = View(c, ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_CUBE, 0, 1, 6, 6));
   EXPECT_EQ(v->viewType, uint32_t(VK_IMAGE_VIEW_TYPE_CUBE));
   EXPECT_EQ(gImageRange.baseArrayLayer, 6u);
   // Faces 3 and 4 seen as plain layers: a 2D view of a cube surface need not start or end on a
   // cube boundary.
   v = View(c, ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 0, 1, 3, 2));
   EXPECT_EQ(v->viewType, uint32_t(VK_IMAGE_VIEW_TYPE_2D_ARRAY));
   // A cube of 7 faces cannot be.
   v = View(c, ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_CUBE, 0, 1, 0, 7));
   // Seven faces fit in the twelve layers, so it is the count not being a multiple of six that
   // rules the view out, not the range.
   EXPECT_FALSE(VKR_ResourceView_HasObject(v));

   VKRSurfaceDesc vol = SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE3D, 16, 16,
                                    QEL3D_SURFACE_BIND_SHADER_RESOURCE |
                                       QEL3D_SURFACE_BIND_RENDER_TARGET |
                                       QEL3D_SURFACE_BIND_UAVIEW);
   // Mip 0 has 8 depth slices and mip 1 has 4, so whether a slice range covers the whole volume
   // depends on the mip that is viewed.
   vol.depth = 8;
   vol.mipLevels = 2;
   VKRSurface *s3 = Surface(vol);
   ASSERT_NE(s3->image, VK_NULL_HANDLE);
   // UAV of mip 1 (depth 4) over slices 0-1: 3D over the whole mip, partial.
   v = View(s3, ViewDesc(VKR_VIEW_UA, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_3D, 1, 1, 0, 2));
   ASSERT_TRUE(VKR_ResourceView_HasObject(v));
   EXPECT_EQ(v->viewType, uint32_t(VK_IMAGE_VIEW_TYPE_3D));
   EXPECT_TRUE(v->partial3D);
   // A Vulkan 3D view has a single layer and always spans the full depth of its mip, so the
   // requested slices cannot go into the create info. The record keeps them, and partial3D tells
   // its users that the view reaches further than was asked for.
   EXPECT_EQ(v->firstDepthSlice, 0u);
   EXPECT_EQ(v->depthSliceCount, 2u);
   EXPECT_EQ(gImageRange.layerCount, 1u);
   EXPECT_EQ(gImageRange.baseMipLevel, 1u);
   // All four slices: not partial.
   v = View(s3, ViewDesc(VKR_VIEW_UA, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_3D, 1, 1, 0, 4));
   EXPECT_FALSE(v->partial3D);
   // A render-target view of depth slices 2-5 of mip 0: a 2D array.
   v = View(s3, ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_3D, 0, 1, 2, 4));
   ASSERT_TRUE(VKR_ResourceView_HasObject(v));
   EXPECT_EQ(v->viewType, uint32_t(VK_IMAGE_VIEW_TYPE_2D_ARRAY));
   // Here the depth slices do become array layers: first slice 2 and four slices turn into base
   // layer 2 and layer count 4.
   EXPECT_EQ(gImageRange.baseArrayLayer, 2u);
   EXPECT_EQ(gImageRange.layerCount, 4u);
   // A shader-resource view is the whole volume.
   v = View(s3, ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_3D, 0, 2, 0, 1));
   // The descriptor's slice count of 1 does not narrow a shader-resource view to part of the
   // volume.
   EXPECT_EQ(v->viewType, uint32_t(VK_IMAGE_VIEW_TYPE_3D));

   // The alternate UAV view of a 2D view is its array form, made once.
   VKRSurfaceDesc arr = SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 8, 8,
                                    QEL3D_SURFACE_BIND_UAVIEW);
   arr.arraySize = 3;
   VKRSurface *a = Surface(arr);
   // A single layer out of three, so the view's own type is plain 2D and differs from the array
   // form asked for next.
   v = View(a, ViewDesc(VKR_VIEW_UA, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 0, 1, 1, 1));
   EXPECT_EQ(VKR_ResourceView_GetUAVImageView(dev, v, false), v->vkView);
   // Taken after the ordinary view exists, so the check at the end counts only what the two
   // requests for the alternate view create.
   const uint32_t before = gImageViews;
   VkImageView alt = VKR_ResourceView_GetUAVImageView(dev, v, true);
   EXPECT_NE(alt, v->vkView);
   EXPECT_EQ(gImageInfo.viewType, VK_IMAGE_VIEW_TYPE_2D_ARRAY);
   EXPECT_EQ(VKR_ResourceView_GetUAVImageView(dev, v, true), alt);
   // Two requests, one creation: the second returns the handle kept from the first.
   EXPECT_EQ(gImageViews, before + 1);
}

TEST_F(VkrViews, SrgbRequestsAndSwizzles)
{
   // The surface is plain UNORM. The sRGB part comes only from the flag passed to View, not from
   // the surface's or the descriptor's format.
   VKRSurface *s = Surface(SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 8, 8,
                                       QEL3D_SURFACE_BIND_SHADER_RESOURCE |
                                          QEL3D_SURFACE_BIND_RENDER_TARGET));
   VKRResourceView *v = View(s, ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D), true);
   ASSERT_TRUE(VKR_ResourceView_HasObject(v));
   EXPECT_EQ(v->vkFormat, VK_FORMAT_R8G8B8A8_SRGB);
   EXPECT_FALSE(v->srgbFallback);
   VkImageViewUsageCreateInfo const *usage =
      static_cast<const VkImageViewUsageCreateInfo *>(gImageInfo.pNext);
   (void)usage; // the chain lives on the creator's stack
   // A format without an sRGB twin keeps its format.
   VKRSurface *f = Surface(SurfaceDesc(SVGA3D_R16G16B16A16_FLOAT, QEL3D_SURFACE_DIM_TEXTURE2D, 8,
                                       8, QEL3D_SURFACE_BIND_RENDER_TARGET));
   v = View(f, ViewDesc(VKR_VIEW_RT, SVGA3D_R16G16B16A16_FLOAT, SHIM3D_DIM_2D), true);
   EXPECT_EQ(v->vkFormat, VK_FORMAT_R16G16B16A16_SFLOAT);
   // srgbFallback records that sRGB was asked for but the format has no such variant. The view is
   // still made and usable.
   EXPECT_TRUE(v->srgbFallback);
   // Render targets are identity; shader resources take the format's swizzle.
   EXPECT_EQ(gImageInfo.components.r, VK_COMPONENT_SWIZZLE_IDENTITY);
   VKRSurface *x = Surface(SurfaceDesc(SVGA3D_X8R8G8B8, QEL3D_SURFACE_DIM_TEXTURE2D, 8, 8,
                                       QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   v = View(x, ViewDesc(VKR_VIEW_SR, SVGA3D_X8R8G8B8, SHIM3D_DIM_2D));
   ASSERT_TRUE(VKR_ResourceView_HasObject(v));
   // The record stores a swizzle that VKR_Format_GetSwizzle turns into the component mapping.
   // Alpha is the component to compare, since X8R8G8B8 has no alpha data of its own.
   const VkComponentMapping &m = VKR_Format_GetSwizzle(v->swizzle);
   EXPECT_EQ(gImageInfo.components.a, m.a);
}

// The device reports texel-buffer offsets aligned to 16 bytes (the
// alignment extension hidden) and at most 64 texels in a texel buffer.
class VkrViewsNoTexelAlignment : public VkrViews {
 protected:
   // The settings have to be in the environment by the time the device is created. The tests
   // assert the resulting limits first, because their expected offsets and ranges hold only under
   // them.
   void ConfigureLayer() override
   {
      setenv("CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_texel_buffer_alignment", 1);
      setenv("CORVEL_VKTEST_TEXEL_BUFFER_ALIGNMENT", "16", 1);
      setenv("CORVEL_VKTEST_MAX_TEXEL_BUFFER_ELEMENTS", "64", 1);
   }
   // The one buffer view made since the log was cleared.
   static VkTestLayerBufferView Made()
   {
      // ClearCalls has to come right before the view is made, or earlier views are counted as
      // well. The count is an EXPECT because gtest's fatal assertions cannot be used in a function
      // that returns a value; an empty list then yields a zeroed record instead of a read past the
      // end.
      const std::vector<VkTestLayerBufferView> made = BufferViewInfos();
      EXPECT_EQ(made.size(), 1u);
      return made.empty() ? VkTestLayerBufferView{} : made.back();
   }
};

TEST_F(VkrViewsNoTexelAlignment, StructuredBufferViewsStartAtTheAlignedUnit)
{
   ASSERT_FALSE(dev->ext.texelBufferAlignment);
   ASSERT_EQ(dev->uniformTexelAlignment, 16u);
   // 1200 bytes of 12-byte structures is 100 elements, so neither range below comes near the end
   // of the buffer.
   VKRSurfaceDesc b = SurfaceDesc(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 1200, 1,
                                  QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   b.structureStride = 12;
   VKRSurface *s = Surface(b);
   // Offset 36 is not a multiple of 16: the unit is 48, the view starts at
   // 32 and covers 4 bytes before the first element.
   for (uint32_t n : {1u, 10u}) {
      Shim3DViewDesc d = ViewDesc(VKR_VIEW_SR, SVGA3D_BUFFER, SHIM3D_DIM_BUFFER);
      d.firstElement = 3;
      d.elementCount = n;
      ClearCalls();
      VKRResourceView *v = View(s, d);
      ASSERT_NE(v->bufferView, VK_NULL_HANDLE);
      EXPECT_EQ(v->viewType, VKR_VIEW_TYPE_BUFFER);
      const VkTestLayerBufferView made = Made();
      // The structured buffer is viewed as 32-bit words, which is why a start that falls inside a
      // structure still falls on a texel. For n = 10 the range is 4 + 120 = 124 bytes, or 31
      // texels, under the limit of 64.
      EXPECT_EQ(made.format, uint32_t(VK_FORMAT_R32_UINT));
      EXPECT_EQ(made.offset, 32u) << n;
      EXPECT_EQ(made.range, 4u + 12u * n) << n;
      // The record keeps what was asked for.
      EXPECT_EQ(v->firstElement, 3u);
      // Offset and range are adjusted only in what goes to Vulkan; the record is not rewritten to
      // the aligned start.
      EXPECT_EQ(v->elementCount, n);
   }
}

TEST_F(VkrViewsNoTexelAlignment, ARangePastTheElementLimitIsCutAndWarnsOnce)
{
   ASSERT_EQ(dev->props.limits.maxTexelBufferElements, 64u);
   VKRSurface *s = Surface(SurfaceDesc(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 4096, 1,
                                       QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   LogCapture capture;
   // Two identical views: both must be cut, and the second must not log the warning again.
   for (int i = 0; i < 2; i++) {
      Shim3DViewDesc d = ViewDesc(VKR_VIEW_SR, SVGA3D_R32_UINT, SHIM3D_DIM_BUFFER);
      // 1000 elements of 4 bytes fit in the 4096-byte buffer, so only the device's element limit
      // can shorten the range, to 64 * 4 = 256 bytes.
      d.elementCount = 1000;
      ClearCalls();
      VKRResourceView *v = View(s, d);
      ASSERT_NE(v->bufferView, VK_NULL_HANDLE);
      EXPECT_EQ(Made().range, 64u * 4u);
   }
   EXPECT_EQ(capture.Count("Vulkan Renderer: Texel buffer range too large (1000, limit=64)"), 1u);
}

TEST_F(VkrViews, StructureCounts)
{
   // 256 bytes of 16-byte structures make the 16 elements that the views below cover.
   VKRSurfaceDesc b = SurfaceDesc(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 256, 1,
                                  QEL3D_SURFACE_BIND_UAVIEW);
   b.structureStride = 16;
   b.miscFlags = QEL3D_SURFACE_MISC_BUFFER_STRUCTURED;
   VKRSurface *s = Surface(b);
   Shim3DViewDesc d = ViewDesc(VKR_VIEW_UA, SVGA3D_BUFFER, SHIM3D_DIM_BUFFER);
   d.elementCount = 16;
   d.bufferFlags = 0x2; // append
   d.uavWord = 7;       // the initial count
   VKRResourceView *v = View(s, d);
   ASSERT_NE(v->counterBuffer, VK_NULL_HANDLE);
   // -1 means that no count set from the CPU is waiting, so the value has to come from the counter
   // buffer.
   EXPECT_EQ(v->pendingStructureCount, -1);

   // The initial count reads back from the counter; a set count reads back
   // without the GPU.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   // Cleared after the sync, so the submit count below covers only the two readbacks and the set
   // between them.
   ClearCalls();
   uint32_t count = 0;
   VKR_ResourceView_ReadbackStructureCount(v, &count);
   EXPECT_EQ(count, 7u);
   VKR_ResourceView_SetStructureCount(v, 42);
   VKR_ResourceView_ReadbackStructureCount(v, &count);
   EXPECT_EQ(count, 42u);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkQueueSubmit"), 0);

   // Copies land in the destination buffer: the set count, then from the
   // counter of another view.
   VKRSurfaceDesc dd = SurfaceDesc(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 64, 1,
                                   QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // Dynamic usage puts the buffer in host-visible memory, which the test needs to map it and read
   // the copied counts.
   dd.usage = QEL3D_SURFACE_USAGE_DYNAMIC;
   dd.sid = 9;
   VKRSurface *dst = Surface(dd);
   ASSERT_TRUE(dst->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   // The copy names its destination by surface id, so the surface has to be in the renderer's
   // table under its own sid. TearDown takes it out again.
   VKRenderer.surfaces[9] = dst;
   // Gives every word a known value, so that a write outside the three intended words shows up.
   VKR_CommandEncoder_FillBuffer(enc, dst, 0, 64, 0);
   VKR_ResourceView_CopyStructureCount(v, 9, 8);
   d.uavWord = 0xFFFFFFFFu; // -1: keep 0
   VKRResourceView *w = View(s, d);
   VKR_ResourceView_CopyStructureCount(w, 9, 12);
   d.uavWord = 5;
   VKRResourceView *u = View(s, d);
   // No count was set on this view, so its 5 is copied from the counter buffer on the GPU, which
   // leaves transfer read as the counter's last recorded access.
   VKR_ResourceView_CopyStructureCount(u, 9, 16);
   EXPECT_EQ(u->counterAccess, uint32_t(VK_ACCESS_TRANSFER_READ_BIT));

   LogCapture capture;
   // Refused: unaligned, past the end, not a buffer, no surface.
   VKR_ResourceView_CopyStructureCount(v, 9, 6);
   VKR_ResourceView_CopyStructureCount(v, 9, 61);
   // Adding the 4 bytes of the count to this offset gives 0 in 32 bits, so a bounds check on a
   // wrapped sum would let it through.
   VKR_ResourceView_CopyStructureCount(v, 9, 0xFFFFFFFCu);
   VKR_ResourceView_CopyStructureCount(v, 10, 0);
   // An id far outside any table must be refused before it is used as an index.
   VKR_ResourceView_CopyStructureCount(v, 0xFFFFFFFFu, 0);
   EXPECT_GE(capture.Count("Structure count copy to surface"), 1u);
   // The copies are only recorded until now; the buffer may be mapped and read once they have run.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   auto *p = static_cast<const uint32_t *>(VKR_Memory_Map(dev, &dst->allocation));
   ASSERT_NE(p, nullptr);
   // Byte offsets 8, 12 and 16 are words 2, 3 and 4. Words 0 and 15 are the two ends of the buffer
   // and must still hold the fill.
   EXPECT_EQ(p[2], 42u);
   EXPECT_EQ(p[3], 0u);
   EXPECT_EQ(p[4], 5u);
   EXPECT_EQ(p[0], 0u);
   EXPECT_EQ(p[15], 0u);
   VKR_Memory_Unmap(dev, &dst->allocation);

   // Without the append or counter flag there is no counter; its count is 0.
   d.bufferFlags = 0;
   // The descriptor still carries the initial count 5, but without a counter it has no effect. The
   // variable last held 42, so reading 0 shows that the readback writes its result even then.
   VKRResourceView *plain = View(s, d);
   EXPECT_EQ(plain->counterBuffer, VK_NULL_HANDLE);
   VKR_ResourceView_ReadbackStructureCount(plain, &count);
   EXPECT_EQ(count, 0u);
}

TEST_F(VkrViews, TheCacheHitsEvictsAndForgets)
{
   VKRSurfaceDesc sd = SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 4, 4,
                                   QEL3D_SURFACE_BIND_RENDER_TARGET |
                                      QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // 256 layers give enough distinct slices to make hundreds of different cache keys on only two
   // surfaces.
   sd.arraySize = 256;
   VKRSurface *a = Surface(sd);
   VKRSurface *b = Surface(sd);
   VKRSurface *c = Surface(sd);
   ASSERT_NE(c->image, VK_NULL_HANDLE);
   VKRResourceViewCache *cache = dev->viewCache;
   // The counters are compared as differences, so lookups made before this test do not matter.
   const VKRResourceViewCacheCounts start = VKR_ResourceView_CacheCounts(cache);
   VKRResourceView *first = VKR_ResourceView_GetCachedView(dev, cache, VKR_VIEW_RT, a,
                                                           SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D,
                                                           0, 0, 0);
   ASSERT_TRUE(VKR_ResourceView_HasObject(first));
   EXPECT_EQ(VKR_ResourceView_GetCachedView(dev, cache, VKR_VIEW_RT, a, SVGA3D_R8G8B8A8_UNORM,
                                            SHIM3D_DIM_2D, 0, 0, 0),
             first);
   // The sRGB request is part of the key.
   VKRResourceView *srgb = VKR_ResourceView_GetCachedView(
      dev, cache, VKR_VIEW_RT, a, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 1, 0, 0);
   EXPECT_NE(srgb, first);
   VKRResourceViewCacheCounts n = VKR_ResourceView_CacheCounts(cache);
   EXPECT_EQ(n.hits - start.hits, 1u);
   // The misses are `first` and `srgb`, the hit is the repeated request for `first`.
   EXPECT_EQ(n.misses - start.misses, 2u);

   // Fill the cache with 510 more views on b and c: 512 entries.
   uint32_t made = 2;
   // Starts from the two views on `a`. The remaining 510 are shared evenly, slices 0 to 254 on
   // each of b and c, which is where the 255 below comes from.
   for (uint32_t slice = 0; made < VKR_VIEW_CACHE_ENTRIES; slice++) {
      for (VKRSurface *s : {b, c}) {
         if (made < VKR_VIEW_CACHE_ENTRIES) {
            VKR_ResourceView_GetCachedView(dev, cache, VKR_VIEW_SR, s, SVGA3D_R8G8B8A8_UNORM,
                                           SHIM3D_DIM_2D, 0, 0, slice);
            made++;
         }
      }
   }
   EXPECT_EQ(VKR_ResourceView_CacheCounts(cache).entries, VKR_VIEW_CACHE_ENTRIES);
   // Keep `srgb` recent, then the 513th view evicts `first`, the least
   // recently used, through the deferred release: `a`'s last use is in the
   // recording buffer, so the view waits on that buffer's list.
   VKR_ResourceView_GetCachedView(dev, cache, VKR_VIEW_RT, a, SVGA3D_R8G8B8A8_UNORM,
                                  SHIM3D_DIM_2D, 1, 0, 0);
   // Makes sure that a command buffer is being recorded, so that activeBuffer and its sequence can
   // be read.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   VKREncodeBuffer *active = enc->activeBuffer;
   // Stands in for a real draw: with its last use in the buffer still being recorded, the evicted
   // view cannot be destroyed at once.
   a->lastUseSequence = active->sequence;
   const size_t retired = active->retiredViews.size();
   // A shader-resource view of slice 199 is a key not seen before on `a`, so it must push another
   // entry out.
   VKR_ResourceView_GetCachedView(dev, cache, VKR_VIEW_SR, a, SVGA3D_R8G8B8A8_UNORM,
                                  SHIM3D_DIM_2D, 0, 0, 199);
   EXPECT_EQ(VKR_ResourceView_CacheCounts(cache).entries, VKR_VIEW_CACHE_ENTRIES);
   // Asserted because back() on an empty list is undefined.
   ASSERT_EQ(active->retiredViews.size(), retired + 1);
   EXPECT_EQ(active->retiredViews.back(), first);

   // Evicting a surface removes its views and only its.
   VKR_ResourceView_EvictSurface(cache, b);
   // Of the 257 entries left, 255 belong to c and two to `a`: `srgb` and the view of slice 199.
   // `first` is already gone from the cache.
   EXPECT_EQ(VKR_ResourceView_CacheCounts(cache).entries, VKR_VIEW_CACHE_ENTRIES - 255);
   VKR_ResourceView_EvictSurface(cache, c);
   VKR_ResourceView_EvictSurface(cache, a);
   EXPECT_EQ(VKR_ResourceView_CacheCounts(cache).entries, 0u);
}

TEST_F(VkrViews, ViewsThatCannotBeMadeHaveNoObjectAndEveryConsumerSurvivesThem)
{
   VKRSurfaceDesc td = SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 8, 8,
                                   QEL3D_SURFACE_BIND_RENDER_TARGET |
                                      QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // Two mips and two layers: the smallest surface on which a range can start inside and still end
   // outside.
   td.mipLevels = 2;
   td.arraySize = 2;
   VKRSurface *tex = Surface(td);
   VKRSurface *raw = Surface(SurfaceDesc(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 64, 1,
                                         QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   VKRSurface *noImage = Surface(SurfaceDesc(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D,
                                             0, 8, QEL3D_SURFACE_BIND_RENDER_TARGET));
   ASSERT_EQ(noImage->image, VK_NULL_HANDLE);
   struct Case {
      const char *name;
      VKRSurface *surface;
      Shim3DViewDesc desc;
   };
   Shim3DViewDesc pastElements = ViewDesc(VKR_VIEW_SR, SVGA3D_R32_UINT, SHIM3D_DIM_BUFFER);
   pastElements.firstElement = 10;
   pastElements.elementCount = 7; // 68 bytes of 64
   // The format asks for structures, but the surface's structure stride is 0, so there is no
   // element size to compute a range from.
   Shim3DViewDesc stride0 = ViewDesc(VKR_VIEW_SR, SVGA3D_BUFFER, SHIM3D_DIM_BUFFER);
   stride0.elementCount = 4;
   // Each row breaks one rule. The ranges are checked at start and end: mips 1 to 2 and slices 1
   // to 2 start inside but end past the last one. A first mip of 1 plus 0xFFFFFFFF mips wraps to 0
   // in 32 bits, so a check on the plain sum would accept it.
   const Case cases[] = {
      {"mip past the end", tex, ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 2)},
      {"mips past the end", tex, ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 1, 2)},
      {"mip count near 2^32", tex,
       ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 1, 0xFFFFFFFFu)},
      {"slice past the end", tex,
       ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 0, 1, 2, 1)},
      {"slices past the end", tex,
       ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 0, 1, 1, 2)},
      {"no slices", tex, ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 0, 1, 0, 0)},
      {"volume view of a 2D surface", tex,
       ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_3D)},
      {"elements past the end", raw, pastElements},
      {"stride 0", raw, stride0},
      {"unsupported format", tex, ViewDesc(VKR_VIEW_RT, SVGA3D_FORMAT_INVALID, SHIM3D_DIM_2D)},
      {"format of another size", tex, ViewDesc(VKR_VIEW_RT, SVGA3D_R16G16B16A16_FLOAT, SHIM3D_DIM_2D)},
      // The surface's image lists its unorm and sRGB twins as its only view
      // formats.
      {"format of the same size outside the image's list", tex,
       ViewDesc(VKR_VIEW_SR, SVGA3D_R8G8B8A8_UINT, SHIM3D_DIM_2D)},
      {"format past the table", tex, ViewDesc(VKR_VIEW_RT, 5000, SHIM3D_DIM_2D)},
      {"image-less surface", noImage, ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D)},
      {"no surface", nullptr, ViewDesc(VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D)},
      {"depth-stencil view of a colour surface", tex,
       ViewDesc(VKR_VIEW_DS, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D)},
      {"unknown kind", tex, ViewDesc(7, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D)},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      // Taken before each case, to show that the refusal happens before any Vulkan call rather
      // than through a call that fails.
      const uint32_t images = gImageViews, buffers = gBufferViews;
      VKRResourceView *v = View(c.surface, c.desc);
      EXPECT_FALSE(VKR_ResourceView_HasObject(v)) << c.name;
      EXPECT_EQ(gImageViews, images) << c.name;
      EXPECT_EQ(gBufferViews, buffers) << c.name;
      EXPECT_EQ(VKR_ResourceView_MipCount(v), 0u) << c.name;
      // Bound as the target and cleared: nothing recorded against it.
      if (c.desc.kind == VKR_VIEW_RT) {
         VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
         // The clear colour is passed as raw words; 0x3F800000 is the bit pattern of 1.0f.
         const uint32_t red[4] = {0x3F800000u, 0, 0, 0x3F800000u};
         VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, red, 0, 0, nullptr, 0.0f);
      }
      // A count set from the CPU needs no counter buffer, so a view without an object still
      // returns it.
      VKR_ResourceView_SetStructureCount(v, 3);
      uint32_t count = 0;
      VKR_ResourceView_ReadbackStructureCount(v, &count);
      EXPECT_EQ(count, 3u) << c.name;
   }
   EXPECT_GE(capture.Count("not made"), 1u);
   EXPECT_GE(capture.Count("Failed to create resource view with format"), 1u);
   // The last refused render target is still bound. Unbinding it and syncing then submits whatever
   // the loop recorded, so that validation sees it too.
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
}

}  // namespace
