// Maps and unmaps on lavapipe: round trips through the stored layouts
// (depth-stencil packing, pair formats), discard maps, direct buffer maps,
// staged surfaces and surfaces without storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

// Counts calls of two recording entry points while a test runs.
uint32_t gImageToBuffer, gBufferCopies;
// The displaced entry points, which the counters forward to. SetUp fills them as it installs each
// patch.
PFN_vkCmdCopyImageToBuffer gRealImageToBuffer;
PFN_vkCmdCopyBuffer gRealCopyBuffer;
// Counts calls that copy an image into a buffer, which is how a map reads an image back. Zero
// therefore shows that a map did not touch the image's contents.
VKAPI_ATTR void VKAPI_CALL CountImageToBuffer(VkCommandBuffer c, VkImage i, VkImageLayout l,
                                              VkBuffer b, uint32_t n,
                                              const VkBufferImageCopy *r)
{
   gImageToBuffer++;
   gRealImageToBuffer(c, i, l, b, n, r);
}
// Counts buffer-to-buffer copies, which a buffer map needs only when it goes through staging.
VKAPI_ATTR void VKAPI_CALL CountCopyBuffer(VkCommandBuffer c, VkBuffer s, VkBuffer d, uint32_t n,
                                           const VkBufferCopy *r)
{
   gBufferCopies++;
   gRealCopyBuffer(c, s, d, n, r);
}

// Device fixture that creates surfaces directly and keeps them in made_, so a test doesn't release
// them itself. The two counters show which maps reached the GPU.
class VkrSurfaceMap : public VkrDeviceTest {
 protected:
   void SetUp() override
   {
      VkrDeviceTest::SetUp();
      gImageToBuffer = gBufferCopies = 0;
      p1_ = std::make_unique<VKRTestProcPatch>(&VK.CmdCopyImageToBuffer, CountImageToBuffer);
      gRealImageToBuffer = reinterpret_cast<PFN_vkCmdCopyImageToBuffer>(p1_->Original());
      p2_ = std::make_unique<VKRTestProcPatch>(&VK.CmdCopyBuffer, CountCopyBuffer);
      gRealCopyBuffer = reinterpret_cast<PFN_vkCmdCopyBuffer>(p2_->Original());
   }
   // The surfaces are destroyed while the device is still up, so this precedes the base teardown.
   // The open map count then catches a test, or a path in the map code, that left a map
   // unbalanced.
   void TearDown() override
   {
      for (VKRSurface *s : made_) {
         VKR_Surface_Destroy(dev, s);
      }
      EXPECT_EQ(VKR_Surface_NumOpenMaps(), 0u);
      p1_.reset();
      p2_.reset();
      VkrDeviceTest::TearDown();
   }
   // Creates a surface with one mip, one layer and one sample, without going through the host
   // operations. All of them carry id 3, which is why the box maps below name image {3, 0, 0}.
   VKRSurface *Make(uint32_t format, uint32_t w, uint32_t h, uint16_t bind,
                    uint32_t usage = QEL3D_SURFACE_USAGE_DEFAULT)
   {
      VKRSurfaceDesc d{};
      d.sid = 3;
      d.format = format;
      // The dimension follows from the format, so a caller gets a buffer just by passing
      // SVGA3D_BUFFER.
      d.dimension = format == SVGA3D_BUFFER ? QEL3D_SURFACE_DIM_BUFFER
                                            : QEL3D_SURFACE_DIM_TEXTURE2D;
      d.usage = usage;
      d.bindFlags = bind;
      d.mipLevels = 1;
      d.sampleCount = 1;
      d.width = w;
      d.height = h;
      d.depth = 1;
      d.arraySize = 1;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      made_.push_back(s);
      return s;
   }
   // Writes `bytes` over the whole mip (discard) and reads it back.
   std::vector<uint8_t> RoundTrip(VKRSurface *s, const std::vector<uint8_t> &bytes,
                                  uint32_t *rowPitch = nullptr)
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      EXPECT_NE(m.data, nullptr);
      // Copies no more than either side holds, so an oversized input is cut off rather than
      // written past the mapping.
      size_t n = std::min<size_t>(bytes.size(), size_t{m.rowPitch} * m.height);
      memcpy(m.data, bytes.data(), n);
      VKR_Surface_Unmap(dev, s, &m);
      QELRenderOpsMapping r{};
      // The read uses a new map, so the bytes come from the surface and not from the memory just
      // written.
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_READ, &r);
      std::vector<uint8_t> out(static_cast<uint8_t *>(r.data),
                               static_cast<uint8_t *>(r.data) + size_t{r.rowPitch} * r.height);
      if (rowPitch != nullptr) {
         *rowPitch = r.rowPitch;
      }
      VKR_Surface_Unmap(dev, s, &r);
      return out;
   }
   std::vector<VKRSurface *> made_;
   std::unique_ptr<VKRTestProcPatch> p1_, p2_;
};

// Views the values as bytes in host order, the form in which a map exposes them.
template <typename T> std::vector<uint8_t> Bytes(const std::vector<T> &v)
{
   std::vector<uint8_t> b(v.size() * sizeof(T));
   memcpy(b.data(), v.data(), b.size());
   return b;
}

// Vulkan copies depth and stencil as separate aspects, so the map has to take the guest's packed
// word apart and put it together again.
TEST_F(VkrSurfaceMap, D24S8WordsComeBackAsDepthAboveStencil)
{
   VKRSurface *s = Make(SVGA3D_Z_D24S8, 8, 4, QEL3D_SURFACE_BIND_DEPTH_STENCIL);
   ASSERT_NE(s->image, VK_NULL_HANDLE);
   ASSERT_EQ(s->vkFormat, static_cast<uint32_t>(VK_FORMAT_D24_UNORM_S8_UINT));
   std::vector<uint32_t> words(32);
   for (uint32_t i = 0; i < 32; i++) {
      // Depth goes in the upper 24 bits and stencil in the low 8. Word 0 is 0x01020301, and the
      // last stencil value is 31 * 7 + 1 = 218, which still fits a byte.
      words[i] = ((0x10203u * (i + 1)) & 0xFFFFFFu) << 8 | (i * 7 + 1);
   }
   uint32_t pitch = 0;
   std::vector<uint8_t> back = RoundTrip(s, Bytes(words), &pitch);
   EXPECT_EQ(pitch, 32u);
   ASSERT_EQ(back.size(), 128u);
   EXPECT_EQ(back, Bytes(words));
   EXPECT_EQ(gImageToBuffer, 1u); // the discard map read nothing back
}

TEST_F(VkrSurfaceMap, D32S8TexelsAreDepthThenStencilWord)
{
   VKRSurface *s = Make(SVGA3D_D32_FLOAT_S8X24_UINT, 4, 4, QEL3D_SURFACE_BIND_DEPTH_STENCIL);
   ASSERT_NE(s->image, VK_NULL_HANDLE);
   std::vector<uint32_t> texels(32);
   for (uint32_t i = 0; i < 16; i++) {
      // Sixteenths are exact in binary and stay within 0 to 1, so the floats can be compared bit
      // for bit.
      float depth = static_cast<float>(i) / 16.0f;
      memcpy(&texels[2 * i], &depth, 4);
      // Stencil runs from 200 down to 185, with the 24 unused bits left at zero so that the
      // comparison does not hinge on arbitrary values there.
      texels[2 * i + 1] = 200 - i;
   }
   EXPECT_EQ(RoundTrip(s, Bytes(texels)), Bytes(texels));
}

// Two texels share one 32-bit word, so a pair can be held as a single RGBA8 texel. The words must
// come back with their bytes in the same order.
TEST_F(VkrSurfaceMap, PairFormatsKeepOneWordPerPair)
{
   for (uint32_t format : {SVGA3D_R8G8_B8G8_UNORM, SVGA3D_G8R8_G8B8_UNORM}) {
      VKRSurface *s = Make(format, 8, 2, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      ASSERT_NE(s->image, VK_NULL_HANDLE) << format;
      ASSERT_EQ(s->storedAs, static_cast<uint32_t>(SVGA3D_R8G8B8A8_UNORM));
      // 8 texels in a row make 4 pairs, and 2 rows make 8 words.
      std::vector<uint32_t> pairs(8);
      for (uint32_t i = 0; i < 8; i++) {
         pairs[i] = 0x11223344u + i * 0x01010101u;
      }
      EXPECT_EQ(RoundTrip(s, Bytes(pairs)), Bytes(pairs)) << format;
   }
}

TEST_F(VkrSurfaceMap, ABoxWriteKeepsTheOtherTexels)
{
   VKRSurface *s = Make(SVGA3D_A8R8G8B8, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   std::vector<uint32_t> all(256, 0xFF000000u);
   RoundTrip(s, Bytes(all));
   QELRenderOpsMapping m{};
   m.image = {3, 0, 0};
   m.box = {4, 5, 0, 2, 2, 1};
   // Discard applies to the mapped box alone; the texels around it must survive the unmap.
   VKR_Surface_MapImage(dev, s, &m, QELRO_MAP_WRITE | QELRO_MAP_DISCARD);
   // The mapping covers just the box, so a row is 2 texels, 8 bytes, and not the 64 bytes of a
   // full surface row.
   ASSERT_EQ(m.rowPitch, 8u);
   for (uint32_t y = 0; y < 2; y++) {
      auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(m.data) + y * m.rowPitch);
      row[0] = row[1] = 0x12345678u;
   }
   VKR_Surface_UnmapImage(dev, s, &m);
   QELRenderOpsMapping r{};
   VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_READ, &r);
   auto *px = static_cast<uint32_t *>(r.data);
   for (uint32_t y = 0; y < 16; y++) {
      for (uint32_t x = 0; x < 16; x++) {
         bool inBox = x >= 4 && x < 6 && y >= 5 && y < 7;
         EXPECT_EQ(px[y * 16 + x], inBox ? 0x12345678u : 0xFF000000u) << x << "," << y;
      }
   }
   VKR_Surface_Unmap(dev, s, &r);
}

// Maps the same buffer with direct mapping on and then off. The contents must match both times,
// and the copy counter tells the two paths apart.
TEST_F(VkrSurfaceMap, HostVisibleBuffersMapWithoutACopy)
{
   VKRSurface *s = Make(SVGA3D_BUFFER, 256, 1, QEL3D_SURFACE_BIND_VERTEX_BUFFER,
                        QEL3D_SURFACE_USAGE_DYNAMIC);
   ASSERT_TRUE(s->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   std::vector<uint8_t> bytes(256);
   for (uint32_t i = 0; i < 256; i++) {
      bytes[i] = static_cast<uint8_t>(i * 3);
   }
   EXPECT_EQ(RoundTrip(s, bytes), bytes);
   EXPECT_EQ(gBufferCopies, 0u);

   // Without direct maps the same buffer goes through staging both ways
   // (the discard map reads nothing back).
   QELConfig.qel_vk_enableDirectBufferMapping = 0;
   // Reversing the data makes sure the second round trip can't pass on bytes left by the first.
   std::reverse(bytes.begin(), bytes.end());
   EXPECT_EQ(RoundTrip(s, bytes), bytes);
   // One copy carries the write from staging to the buffer, and one carries the contents back for
   // the read.
   EXPECT_EQ(gBufferCopies, 2u);
}

TEST_F(VkrSurfaceMap, StagedSurfacesMapInPlace)
{
   VKRSurface *s = Make(SVGA3D_A8R8G8B8, 8, 8, 0, QEL3D_SURFACE_USAGE_STAGING_COPY);
   ASSERT_TRUE(VKR_Surface_IsStagedSurface(s));
   QELRenderOpsMapping m{};
   m.image = {3, 0, 0};
   m.box = {2, 3, 0, 4, 4, 1};
   VKR_Surface_MapImage(dev, s, &m, QELRO_MAP_WRITE);
   // The box at (2, 3) starts 3 * 32 + 2 * 4 = 104 bytes into the staged memory, so the caller
   // writes the surface itself.
   EXPECT_EQ(m.data, s->stagedAddress + 3 * 32 + 2 * 4);
   // The stride is that of the surface, 8 texels, and not the 16 bytes of the 4-texel box.
   EXPECT_EQ(m.rowPitch, 32u);
   VKR_Surface_UnmapImage(dev, s, &m);
   EXPECT_EQ(gImageToBuffer + gBufferCopies, 0u);
}

// Callers get writable memory even when there is nothing behind the map, so they need no special
// case. What they write is discarded.
TEST_F(VkrSurfaceMap, SurfacesWithoutStorageMapZeroedScratch)
{
   VKRSurface *s = Make(SVGA3D_FORMAT_INVALID, 8, 8, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   ASSERT_FALSE(VKR_Surface_HasStorage(s));
   // The second pass would read 0xAB if the scratch memory were reused without being cleared.
   for (int pass = 0; pass < 2; pass++) {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_READ | QELRO_MAP_WRITE, &m);
      ASSERT_NE(m.data, nullptr);
      EXPECT_EQ(static_cast<uint8_t *>(m.data)[0], 0u); // the first pass's write is dropped
      static_cast<uint8_t *>(m.data)[0] = 0xAB;
      VKR_Surface_Unmap(dev, s, &m);
   }
   // A mip or slice the surface does not have maps scratch too, and so does
   // a multisampled image (no copy may read or write it).
   VKRSurface *t = Make(SVGA3D_A8R8G8B8, 8, 8, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   QELRenderOpsMapping m{};
   // The surface has one mip, so mip 5 does not exist; the map and unmap must still pair up.
   VKR_Surface_MapMip(dev, t, 0, 5, QELRO_MAP_READ, &m);
   VKR_Surface_Unmap(dev, t, &m);
   // Filled by hand because Make fixes the sample count at 1.
   VKRSurfaceDesc ms{};
   ms.sid = 4;
   ms.format = SVGA3D_R8G8B8A8_UNORM;
   ms.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
   ms.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
   ms.mipLevels = ms.depth = ms.arraySize = 1;
   ms.sampleCount = 4;
   ms.width = ms.height = 8;
   VKRSurface *u = VKR_Surface_Create(dev, &ms, nullptr);
   // Added to made_ so that TearDown releases it with the others.
   made_.push_back(u);
   ASSERT_NE(u->image, VK_NULL_HANDLE);
   VKR_Surface_MapMip(dev, u, 0, 0, QELRO_MAP_READ | QELRO_MAP_WRITE, &m);
   VKR_Surface_Unmap(dev, u, &m);
   EXPECT_EQ(gImageToBuffer, 0u);
}

}  // namespace

// A planar video image is a luma plane of w x h bytes and chroma planes of
// half that again; a whole-image map holds all of it and keeps it through a
// write and a read, for every planar format of the table. An image stored
// as RGB converts both ways: grey texels (chroma 128) come back within
// rounding.
TEST_F(VkrSurfaceMap, PlanarImagesMapWithTheirChromaPlanes)
{
   // Even extents, so the chroma planes at half size come out whole.
   const uint32_t w = 64, h = 64;
   uint32_t planar = 0;
   // Walks the whole table and lets the block description pick the planar formats, so a new one is
   // covered without a change here.
   for (uint32_t format = 0; format < SVGA3D_FORMAT_COUNT; format++) {
      if (!SVGA3dSurface_IsPlanar(SVGA3dFormatDescTable[format].blockDesc)) {
         continue;
      }
      planar++;
      SCOPED_TRACE(format);
      VKRSurface *s = Make(format, w, h, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      ASSERT_TRUE(VKR_Surface_HasStorage(s));
      // 4096 luma bytes plus half as many for chroma make 6144.
      const size_t luma = size_t{w} * h, image = luma * 3 / 2;
      std::vector<uint8_t> bytes(image, 128);
      for (size_t i = 0; i < luma; i++) {
         // Luma stays within 32 to 223, and i / 64 shifts the pattern from row to row: row 0
         // starts at 32 and row 1 at 97.
         bytes[i] = static_cast<uint8_t>(32 + (i * 7 + i / 64) % 192);
      }
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      ASSERT_NE(m.data, nullptr);
      EXPECT_EQ(m.rowPitch, w);
      // The slice pitch has to span the chroma planes too, or the memcpy below would run past the
      // mapping.
      ASSERT_EQ(m.slicePitch, image);
      memcpy(m.data, bytes.data(), image);
      VKR_Surface_Unmap(dev, s, &m);
      QELRenderOpsMapping r{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_READ, &r);
      ASSERT_NE(r.data, nullptr);
      ASSERT_EQ(r.slicePitch, image);
      const auto *back = static_cast<const uint8_t *>(r.data);
      size_t off = 0;
      for (size_t i = 0; i < image; i++) {
         // Bytes out of tolerance are counted and reported once per format, instead of one failure
         // for each of 6144 bytes.
         if (std::abs(int{back[i]} - int{bytes[i]}) > 2) {
            off++;
         }
      }
      EXPECT_EQ(off, 0u) << "bytes off by more than 2 (stored as " << s->storedAs << ")";
      VKR_Surface_Unmap(dev, s, &r);
   }
   // Without a lower bound the test would pass with an empty loop if the planar check matched
   // nothing.
   EXPECT_GE(planar, 2u) << "NV12 and YV12 at least";
}
