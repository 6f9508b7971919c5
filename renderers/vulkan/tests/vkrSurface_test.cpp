// Surface creation on lavapipe: buffers, staged surfaces and images, and the
// guest descriptions no image can be made of.
#include <gtest/gtest.h>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

// Creates surfaces from filled-in descriptions on a device and checks which handles, memory flags,
// formats and state flags come out. Desc gives a one-mip, one-layer, single-sample description
// that a test can alter before creation. The fixture creates through Make and destroys what was
// made at teardown. The last two tests use descriptions that yield no storage: one checks creation
// alone, the other defines such surfaces by id through the host operations and runs maps, copies,
// blits and transfers on them.
VKRSurfaceDesc Desc(uint32_t format, uint32_t w, uint32_t h, uint32_t bind = 0,
                    uint32_t usage = QEL3D_SURFACE_USAGE_DEFAULT)
{
   VKRSurfaceDesc d{};
   d.sid = 1;
   d.format = format;
   // Follows from the format alone, so a test that wants a cube, a volume or a mismatched pair has
   // to overwrite it afterwards.
   d.dimension = format == SVGA3D_BUFFER ? QEL3D_SURFACE_DIM_BUFFER : QEL3D_SURFACE_DIM_TEXTURE2D;
   d.usage = usage;
   // The field takes 16 bits; a bind flag above bit 15 would be dropped here without notice.
   d.bindFlags = static_cast<uint16_t>(bind);
   d.mipLevels = 1;
   d.sampleCount = 1;
   d.width = w;
   d.height = h;
   d.depth = 1;
   d.arraySize = 1;
   return d;
}

class VkrSurface : public VkrDeviceTest {
 protected:
   // Records the surface before the test looks at it, so an ASSERT that leaves the test early
   // still has it destroyed in TearDown.
   VKRSurface *Make(const VKRSurfaceDesc &d)
   {
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      made_.push_back(s);
      return s;
   }
   void TearDown() override
   {
      // Destruction needs dev, so it comes before the base class teardown.
      for (VKRSurface *s : made_) {
         VKR_Surface_Destroy(dev, s);
      }
      VkrDeviceTest::TearDown();
   }
   std::vector<VKRSurface *> made_;
};

TEST_F(VkrSurface, BuffersGetTheirMemoryByBindAndSize)
{
   // The sizes lie on either side of 4 MiB: 0x400000 is 4194304 bytes and 0x3FFFFF is one less.
   // The usage changes too, default here and dynamic below, so the pair pins two combinations and
   // does not isolate the size.
   VKRSurface *vb = Make(Desc(SVGA3D_BUFFER, 0x400000, 1, QEL3D_SURFACE_BIND_VERTEX_BUFFER));
   ASSERT_NE(vb->buffer, VK_NULL_HANDLE);
   EXPECT_TRUE(vb->memoryFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
   EXPECT_EQ(vb->stateFlags, VKR_SURFACE_BUFFER | VKR_SURFACE_MUTABLE);
   EXPECT_EQ(vb->storedAs, static_cast<uint32_t>(SVGA3D_BUFFER));
   VKRSurface *dyn = Make(Desc(SVGA3D_BUFFER, 0x3FFFFF, 1, QEL3D_SURFACE_BIND_VERTEX_BUFFER,
                               QEL3D_SURFACE_USAGE_DYNAMIC));
   ASSERT_NE(dyn->buffer, VK_NULL_HANDLE);
   EXPECT_TRUE(dyn->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   EXPECT_TRUE(dyn->memoryFlags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
   // A stream-output bind must give a second buffer handle beside the main one, even for 256
   // bytes.
   VKRSurface *so = Make(Desc(SVGA3D_BUFFER, 256, 1, QEL3D_SURFACE_BIND_STREAM_OUTPUT));
   EXPECT_NE(so->counterBuffer, VK_NULL_HANDLE);
}

TEST_F(VkrSurface, StagingCopiesWithoutBindsAreStagedExceptDepthStencil)
{
   // No bind flags and staging usage: the texels live in a mapped host-visible buffer in place of
   // an image.
   VKRSurface *st = Make(Desc(SVGA3D_A8R8G8B8, 16, 8, 0, QEL3D_SURFACE_USAGE_STAGING_COPY));
   EXPECT_TRUE(VKR_Surface_IsStagedSurface(st));
   ASSERT_NE(st->buffer, VK_NULL_HANDLE);
   EXPECT_EQ(st->image, VK_NULL_HANDLE);
   EXPECT_NE(st->stagedAddress, nullptr);
   // 16 texels of 4 bytes make a 64-byte row, and 8 rows make 512 bytes, so rows carry no padding.
   EXPECT_EQ(VKR_Surface_StagedSize(st), 16u * 8u * 4u);
   EXPECT_TRUE(st->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   st->stagedAddress[16 * 8 * 4 - 1] = 0x5A; // the whole layout is mapped

   // Same size, usage and empty binds as above; only the format differs, and that alone must lead
   // to an image with both aspects.
   VKRSurface *ds =
      Make(Desc(SVGA3D_D24_UNORM_S8_UINT, 16, 8, 0, QEL3D_SURFACE_USAGE_STAGING_COPY));
   EXPECT_FALSE(VKR_Surface_IsStagedSurface(ds));
   EXPECT_NE(ds->image, VK_NULL_HANDLE);
   EXPECT_EQ(ds->aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
   EXPECT_TRUE(ds->stateFlags & VKR_SURFACE_DEPTH_STENCIL);
}

TEST_F(VkrSurface, ImagesRecordWhatTheLookupChose)
{
   // The dimension stays TEXTURE2D, with six layers. Seven mips are the full chain of 64: 64, 32,
   // 16, 8, 4, 2, 1.
   VKRSurfaceDesc cube = Desc(SVGA3D_A8R8G8B8, 64, 64, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   cube.arraySize = 6;
   cube.mipLevels = 7;
   VKRSurface *c = Make(cube);
   ASSERT_NE(c->image, VK_NULL_HANDLE);
   EXPECT_EQ(c->vkFormat, static_cast<uint32_t>(VK_FORMAT_B8G8R8A8_UNORM));
   EXPECT_EQ(c->aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
   EXPECT_TRUE(c->stateFlags & VKR_SURFACE_MUTABLE);
   EXPECT_TRUE(c->imageUsage & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
   // A mutable surface must not gain storage usage that its bind flags did not ask for.
   EXPECT_FALSE(c->imageUsage & VK_IMAGE_USAGE_STORAGE_BIT);
   // Creation leaves the image in usage state 0, from which the first transition has to start.
   EXPECT_EQ(c->usageState, 0u);

   VKRSurfaceDesc ms = Desc(SVGA3D_R8G8B8A8_UNORM, 32, 32, QEL3D_SURFACE_BIND_RENDER_TARGET);
   ms.sampleCount = 4;
   ms.msPattern = 2;
   VKRSurface *m = Make(ms);
   ASSERT_NE(m->image, VK_NULL_HANDLE);
   EXPECT_EQ(m->numSamples, 4u);
   EXPECT_EQ(m->centeredSamples, 1u);

   VKRSurface *bc = Make(Desc(SVGA3D_DXT1, 32, 32, QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   ASSERT_NE(bc->image, VK_NULL_HANDLE);
   EXPECT_TRUE(bc->stateFlags & VKR_SURFACE_BLOCK_COMPRESSED);

   // A4R4G4B4 is always a render target.
   VKRSurface *a4 = Make(Desc(SVGA3D_A4R4G4B4, 8, 8, 0));
   // The description passed 0 as bind flags, so the bit seen here was added to the surface's own
   // copy during creation.
   EXPECT_TRUE(a4->bindFlags & QEL3D_SURFACE_BIND_RENDER_TARGET);
}

// Guest descriptions the device cannot make give image-less surfaces, with
// a warning and nothing handed to vkCreateImage (the validation log stays
// empty).
TEST_F(VkrSurface, BadDescriptionsGiveImageLessSurfaces)
{
   // The name is printed with each failed check, since all rows share the same assertions.
   struct Case {
      const char *name;
      VKRSurfaceDesc desc;
   };
   // Takes the description by value, so base stays intact and a row differs from it only by what
   // its lambda changes.
   auto with = [](VKRSurfaceDesc d, auto change) {
      change(d);
      return d;
   };
   VKRSurfaceDesc base = Desc(SVGA3D_A8R8G8B8, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // A 16x16 image has five levels, 16, 8, 4, 2, 1, so six is the smallest excess. Three samples
   // is no power of two; 128 is one, but lies past 64, the highest Vulkan sample count.
   const Case cases[] = {
      {"width 0", with(base, [](VKRSurfaceDesc &d) { d.width = 0; })},
      {"height 0", with(base, [](VKRSurfaceDesc &d) { d.height = 0; })},
      {"width 65536", with(base, [](VKRSurfaceDesc &d) { d.width = 65536; })},
      {"20 mips", with(base, [](VKRSurfaceDesc &d) { d.mipLevels = 20; })},
      {"6 mips of 16", with(base, [](VKRSurfaceDesc &d) { d.mipLevels = 6; })},
      {"0 mips", with(base, [](VKRSurfaceDesc &d) { d.mipLevels = 0; })},
      {"3 samples", with(base, [](VKRSurfaceDesc &d) { d.sampleCount = 3; })},
      {"128 samples", with(base, [](VKRSurfaceDesc &d) { d.sampleCount = 128; })},
      {"no format", with(base, [](VKRSurfaceDesc &d) { d.format = SVGA3D_FORMAT_INVALID; })},
      {"format past the table", with(base, [](VKRSurfaceDesc &d) { d.format = 5000; })},
      {"0 layers", with(base, [](VKRSurfaceDesc &d) { d.arraySize = 0; })},
      {"70000 layers", with(base, [](VKRSurfaceDesc &d) { d.arraySize = 70000; })},
      {"2D of depth 2", with(base, [](VKRSurfaceDesc &d) { d.depth = 2; })},
      {"non-square cube", with(base, [](VKRSurfaceDesc &d) {
          // Six layers are right for a cube, which leaves the 16x8 faces as the only thing wrong.
          d.dimension = QEL3D_SURFACE_DIM_TEXTURECUBE;
          d.height = 8;
          d.arraySize = 6;
       })},
      {"volume with layers", with(base, [](VKRSurfaceDesc &d) {
          // Vulkan allows a 3D image one array layer only; the depth of 4 is valid by itself.
          d.dimension = QEL3D_SURFACE_DIM_TEXTURE3D;
          d.depth = 4;
          d.arraySize = 2;
       })},
      {"multisampled mips", with(base, [](VKRSurfaceDesc &d) {
          // Vulkan requires a single mip level once an image has more than one sample.
          d.sampleCount = 4;
          d.mipLevels = 2;
       })},
      {"buffer dimension with an image format",
       with(base, [](VKRSurfaceDesc &d) { d.dimension = QEL3D_SURFACE_DIM_BUFFER; })},
      {"unknown dimension", with(base, [](VKRSurfaceDesc &d) { d.dimension = 9; })},
      {"buffer of 0 bytes", Desc(SVGA3D_BUFFER, 0, 1, QEL3D_SURFACE_BIND_VERTEX_BUFFER)},
      {"staged of width 0",
       Desc(SVGA3D_A8R8G8B8, 0, 4, 0, QEL3D_SURFACE_USAGE_STAGING_COPY)},
   };
   for (const Case &c : cases) {
      // A new capture for each case, so the warning counted below cannot come from an earlier row.
      LogCapture log;
      VKRSurface *s = Make(c.desc);
      // Failure shows as a surface without storage, not as a null pointer; the checks below read
      // its fields.
      ASSERT_NE(s, nullptr) << c.name;
      EXPECT_FALSE(VKR_Surface_HasStorage(s)) << c.name;
      EXPECT_EQ(s->allocation.memory, VK_NULL_HANDLE) << c.name;
      EXPECT_GE(log.Count("Vulkan Renderer: Failed to create"), 1u) << c.name;
   }
}

// Every operation survives surfaces without storage: nothing is recorded for
// them, and the validation log stays empty.
TEST_F(VkrSurface, EveryOperationSurvivesImageLessSurfaces)
{
   // Surface 20 is a valid 16x16 image and 21 a valid 4096-byte buffer. They are the working
   // partners in the two-surface calls below.
   VKR_HostOps_DefineSurface(20, SVGA3D_A8R8G8B8, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET,
                             0, 1, 1, 0, 0, 16, 16, 1, 1, 0);
   VKR_HostOps_DefineSurface(21, SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 0,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 4096, 1, 1, 1, 0);
   struct Bad {
      uint32_t format, w, h, mips, samples;
   } bad[] = {{SVGA3D_A8R8G8B8, 0, 16, 1, 1},     {SVGA3D_A8R8G8B8, 65536, 16, 1, 1},
              {SVGA3D_A8R8G8B8, 16, 16, 20, 1},   {SVGA3D_A8R8G8B8, 16, 16, 1, 3},
              {SVGA3D_FORMAT_INVALID, 16, 16, 1, 1}, {SVGA3D_BUFFER, 0, 1, 1, 1}};
   // Holds a full 16x16 image at 4 bytes a texel; the transfers below use the matching row pitch
   // of 64.
   std::vector<uint8_t> memory(16 * 16 * 4);
   for (const Bad &b : bad) {
      VKR_HostOps_DefineSurface(22, b.format,
                                b.format == SVGA3D_BUFFER ? QEL3D_SURFACE_DIM_BUFFER
                                                          : QEL3D_SURFACE_DIM_TEXTURE2D,
                                0, QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0, b.mips, b.samples, 0, 0,
                                b.w, b.h, 1, 1, 0);
      // Looked up again in each pass, because id 22 is destroyed at the end of the loop body and
      // the old pointer must not be reused.
      VKRSurface *s = VKRenderer.surfaces[22];
      ASSERT_FALSE(VKR_Surface_HasStorage(s));
      QELRenderOpsImage bad22{22, 0, 0}, good{20, 0, 0}, buf{21, 0, 0};
      SVGA3dBltBox box{0, 0, 0, 1, 1, 1, 0, 0, 0};
      QELRenderOpsBox one{0, 0, 0, 1, 1, 1};
      QELRenderOpsMapping m{};
      // The mapping starts zeroed and goes to the unmap whatever the map did, so the pair has to
      // cope with a map that yields nothing.
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_READ, &m);
      VKR_Surface_Unmap(dev, s, &m);
      // Storage is missing on one side, then on the other, then on both.
      VKRRenderOps.SurfaceCopy(&bad22, &good, &box);
      VKRRenderOps.SurfaceCopy(&good, &bad22, &box);
      VKR_Surface_DXCopyRegion(&bad22, &bad22, &box);
      VKRRenderOps.ZeroSurface(22, 0);
      VKR_RenderOps_GenerateMipmaps(22, 2);
      QELRenderOpsTransfer t{one, memory.data(), static_cast<uint32_t>(memory.size()), 64, 0, 0};
      VKR_Surface_UploadSysMemToSurface(&bad22, 0, &t);
      VKR_Surface_DownloadSurfaceToSysMem(&bad22, &t);
      VKR_Surface_TransferFromBuffer(21, 0, 64, 0, &bad22, &one);
      VKR_Surface_StretchBlt(&good, &bad22, &one, &one, 0, nullptr);
      VKR_Surface_DXResolveCopy(&bad22, &good, SVGA3D_A8R8G8B8);
      VKR_Surface_Convert(0, nullptr, nullptr, 22, 20);
      VKR_Surface_CopyBox(dev, &buf, &bad22, &box, true);
      VKR_HostOps_DestroySurface(22);
   }
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
}

}  // namespace
