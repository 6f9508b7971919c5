// Content operations on lavapipe: zero fills, uploads into boxes, transfers
// from buffer surfaces with the guest's pitches, and mip chains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrSurfaceContent.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

// The recording calls a test looks at.
struct Calls {
   // Tests assign a fresh Calls{} right before the operation they examine, so that uploads made
   // while preparing surfaces are not counted.
   uint32_t clearColor, imageToBuffer, blits, barriers;
   // One entry per recorded call, however many regions the call carries.
   std::vector<VkBuffer> bufferToImageSources;
   // Holds the ranges of the latest clear only, since the hook replaces the contents.
   std::vector<VkImageSubresourceRange> clearRanges;
} gCalls;
// The functions the hooks forward to, filled in by Patch. They are globals because a Vulkan entry
// point has no user pointer through which a hook could reach the fixture.
PFN_vkCmdClearColorImage gClear;
PFN_vkCmdCopyImageToBuffer gI2B;
PFN_vkCmdCopyBufferToImage gB2I;
PFN_vkCmdBlitImage gBlit;
PFN_vkCmdPipelineBarrier gBarrier;

// Each hook has the exact signature and calling convention of the entry it replaces, and forwards
// its arguments unchanged so that the command is still recorded and pixels can be checked too.
VKAPI_ATTR void VKAPI_CALL Clear(VkCommandBuffer c, VkImage i, VkImageLayout l,
                                 const VkClearColorValue *v, uint32_t n,
                                 const VkImageSubresourceRange *r)
{
   gCalls.clearColor++;
   gCalls.clearRanges.assign(r, r + n);
   gClear(c, i, l, v, n, r);
}
VKAPI_ATTR void VKAPI_CALL I2B(VkCommandBuffer c, VkImage i, VkImageLayout l, VkBuffer b,
                               uint32_t n, const VkBufferImageCopy *r)
{
   gCalls.imageToBuffer++;
   gI2B(c, i, l, b, n, r);
}
VKAPI_ATTR void VKAPI_CALL B2I(VkCommandBuffer c, VkBuffer b, VkImage i, VkImageLayout l,
                               uint32_t n, const VkBufferImageCopy *r)
{
   gCalls.bufferToImageSources.push_back(b);
   gB2I(c, b, i, l, n, r);
}
VKAPI_ATTR void VKAPI_CALL Blit(VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d,
                                VkImageLayout dl, uint32_t n, const VkImageBlit *r, VkFilter f)
{
   gCalls.blits++;
   gBlit(c, s, sl, d, dl, n, r, f);
}
VKAPI_ATTR void VKAPI_CALL Barrier(VkCommandBuffer c, VkPipelineStageFlags s,
                                   VkPipelineStageFlags d, VkDependencyFlags f, uint32_t nm,
                                   const VkMemoryBarrier *m, uint32_t nb,
                                   const VkBufferMemoryBarrier *b, uint32_t ni,
                                   const VkImageMemoryBarrier *i)
{
   // Counts matching memory barriers, not calls: one call with two matches adds 2. Both masks must
   // be equal to the single transfer bit, so a barrier with further access bits is not counted,
   // nor are buffer and image barriers.
   for (uint32_t k = 0; k < nm; k++) {
      if (m[k].srcAccessMask == VK_ACCESS_TRANSFER_WRITE_BIT &&
          m[k].dstAccessMask == VK_ACCESS_TRANSFER_READ_BIT) {
         gCalls.barriers++;
      }
   }
   gBarrier(c, s, d, f, nm, m, nb, b, ni, i);
}

// Fixture that hooks five recording commands for the length of a test and reads or writes surfaces
// through the same map calls the renderer offers.
class VkrSurfaceContent : public VkrDeviceTest {
 protected:
   void SetUp() override
   {
      // The hooks go in after the base set-up, so nothing that it records reaches the counters.
      VkrDeviceTest::SetUp();
      gCalls = Calls{};
      Patch(&VK.CmdClearColorImage, Clear, &gClear);
      Patch(&VK.CmdCopyImageToBuffer, I2B, &gI2B);
      Patch(&VK.CmdCopyBufferToImage, B2I, &gB2I);
      Patch(&VK.CmdBlitImage, Blit, &gBlit);
      Patch(&VK.CmdPipelineBarrier, Barrier, &gBarrier);
   }
   void TearDown() override
   {
      // The patches are dropped while the base fixture is still up, the reverse of the order in
      // SetUp.
      patches_.clear();
      VkrDeviceTest::TearDown();
   }
   // Installs the hook first and then stores the replaced function in real, so no command may be
   // recorded in between: the hook would forward through a pointer not yet set. The patch object
   // stays in patches_ to outlive this call.
   template <typename Fn> void Patch(Fn *field, Fn fn, Fn *real)
   {
      patches_.push_back(std::make_unique<VKRTestProcPatch>(field, fn));
      *real = reinterpret_cast<Fn>(patches_.back()->Original());
   }
   // For a buffer, w is the size in bytes and h is 1. The returned pointer is the entry in the
   // renderer's surface table, so it must not be used after the id is destroyed.
   VKRSurface *Define(uint32_t sid, uint32_t format, uint32_t w, uint32_t h, uint16_t bind,
                      uint32_t mips = 1, uint32_t layers = 1)
   {
      uint32_t dim = format == SVGA3D_BUFFER ? QEL3D_SURFACE_DIM_BUFFER
                                             : QEL3D_SURFACE_DIM_TEXTURE2D;
      // The sample count is fixed at 1; a test that needs a multisampled surface calls the host
      // operation itself.
      VKR_HostOps_DefineSurface(sid, format, dim, 0, bind, 0, mips, 1, 0, 0, w, h, 1, layers, 0);
      return VKRenderer.surfaces[sid];
   }
   // Copies one slice of one subresource out before unmapping, so the result stays valid
   // afterwards. Callers index it as tightly packed rows, for example 64 bytes per row for 16 RGBA
   // texels.
   std::vector<uint8_t> Read(VKRSurface *s, uint32_t mip = 0, uint32_t face = 0)
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, face, mip, QELRO_MAP_READ, &m);
      std::vector<uint8_t> out(static_cast<uint8_t *>(m.data),
                               static_cast<uint8_t *>(m.data) + size_t{m.slicePitch});
      VKR_Surface_Unmap(dev, s, &m);
      return out;
   }
   // Discards the old content, so the whole slice is written, padding included. Other mips and
   // faces are left as they were.
   void Fill(VKRSurface *s, uint8_t value, uint32_t mip = 0, uint32_t face = 0)
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, face, mip, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      memset(m.data, value, m.slicePitch);
      VKR_Surface_Unmap(dev, s, &m);
   }
   std::vector<std::unique_ptr<VKRTestProcPatch>> patches_;
};

TEST_F(VkrSurfaceContent, ZeroFillsClearOrGoThroughMaps)
{
   VKRSurface *rgba = Define(1, SVGA3D_R8G8B8A8_UNORM, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE,
                             3, 2);
   VKRSurface *dxt = Define(2, SVGA3D_DXT1, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // Mip 2 of face 1 is the last subresource, so a clear that stopped at the first level or layer
   // would leave 0x77 behind.
   Fill(rgba, 0x77, 2, 1);
   Fill(dxt, 0x55);
   gCalls = Calls{};
   VKRRenderOps.ZeroSurface(1, 0);
   ASSERT_EQ(gCalls.clearColor, 1u);
   ASSERT_EQ(gCalls.clearRanges.size(), 1u);
   // A single range spans the three mips and two layers, instead of one range for each of the six
   // subresources.
   EXPECT_EQ(gCalls.clearRanges[0].levelCount, 3u);
   EXPECT_EQ(gCalls.clearRanges[0].layerCount, 2u);
   VKRRenderOps.ZeroSurface(2, 0);
   EXPECT_EQ(gCalls.clearColor, 1u); // the DXT1 surface was zeroed through a map
   for (auto [s, mip, face] : {std::tuple{rgba, 2u, 1u}, std::tuple{dxt, 0u, 0u}}) {
      std::vector<uint8_t> bytes = Read(s, mip, face);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
   }
   // Buffers, and surfaces without storage.
   VKRSurface *buf = Define(3, SVGA3D_BUFFER, 64, 1, QEL3D_SURFACE_BIND_VERTEX_BUFFER);
   Fill(buf, 0x33);
   VKRRenderOps.ZeroSurface(3, 0);
   std::vector<uint8_t> bytes = Read(buf);
   EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 64);
   Define(4, SVGA3D_FORMAT_INVALID, 16, 16, 0);
   // There is nothing to read back here; the call only has to return.
   VKRRenderOps.ZeroSurface(4, 0);
}

TEST_F(VkrSurfaceContent, UploadsIntoABoxKeepTheRest)
{
   struct {
      uint32_t format;
      // The pair format stores two texels in one 32-bit word and is expected to read the image
      // back once before the write, while ARGB is expected to be written without a readback.
      uint32_t readbacks; // of the destination before the write
   } cases[] = {{SVGA3D_R8G8_B8G8_UNORM, 1}, {SVGA3D_A8R8G8B8, 0}};
   for (const auto &c : cases) {
      VKRSurface *s = Define(1, c.format, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      Fill(s, 0x11);
      gCalls = Calls{};
      uint32_t src[4] = {0xA1A2A3A4u, 0xB1B2B3B4u, 0xC1C2C3C4u, 0xD1D2D3D4u};
      QELRenderOpsImage ref{1, 0, 0};
      // A 2x2 box at (4, 6): two pairs of the pair format, four texels of ARGB.
      bool pairs = c.format == SVGA3D_R8G8_B8G8_UNORM;
      // The row pitch decides which source words are used: at 4 bytes the two rows are src[0] and
      // src[1], at 8 bytes they are src[0..1] and src[2..3].
      QELRenderOpsTransfer t{{4, 6, 0, 2, 2, 1}, src, 16, pairs ? 4u : 8u, 0, 0};
      VKR_Surface_UploadSysMemToSurface(&ref, 0, &t);
      // Checked before Read, which maps the image for reading and can record a copy to a buffer
      // itself.
      EXPECT_EQ(gCalls.imageToBuffer, c.readbacks) << c.format;
      std::vector<uint8_t> got = Read(s);
      const uint32_t *w = reinterpret_cast<const uint32_t *>(got.data());
      uint32_t wordsPerRow = pairs ? 8 : 16;
      for (uint32_t y = 0; y < 16; y++) {
         for (uint32_t x = 0; x < wordsPerRow; x++) {
            // Every word of the image is compared, so a write that spills outside the box shows
            // up. In the pair format x = 4 lands in word 4 / 2 = 2, and the box is one word wide.
            uint32_t expect = 0x11111111u;
            if (y >= 6 && y < 8) {
               if (pairs && x == 2) expect = src[y - 6];
               if (!pairs && x >= 4 && x < 6) expect = src[(y - 6) * 2 + (x - 4)];
            }
            EXPECT_EQ(w[y * wordsPerRow + x], expect) << c.format << " " << x << "," << y;
         }
      }
      // The next case defines id 1 again with another format.
      VKR_HostOps_DestroySurface(1);
   }
}

TEST_F(VkrSurfaceContent, TransfersFromBuffersPickTheirPath)
{
   VKRSurface *buf = Define(1, SVGA3D_BUFFER, 4096, 1, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   std::vector<uint8_t> bytes(4096);
   for (size_t i = 0; i < bytes.size(); i++) {
      // Neighbouring rows must differ for a wrong pitch to be noticed: byte 100 holds 501 mod 256
      // = 245, and byte 164, one row later, holds 821 mod 256 = 53.
      bytes[i] = static_cast<uint8_t>(i * 5 + 1);
   }
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, buf, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      memcpy(m.data, bytes.data(), 4096);
      VKR_Surface_Unmap(dev, buf, &m);
   }
   VKRSurface *rgba = Define(2, SVGA3D_R8G8B8A8_UNORM, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   VKRSurface *ds = Define(3, SVGA3D_D24_UNORM_S8_UINT, 16, 16, QEL3D_SURFACE_BIND_DEPTH_STENCIL);
   QELRenderOpsImage toRGBA{2, 0, 0}, toDS{3, 0, 0};
   QELRenderOpsBox box{2, 3, 0, 4, 2, 1};
   gCalls = Calls{};
   // Rows of 4 texels at a pitch of 64 bytes from offset 100.
   VKR_Surface_TransferFromBuffer(1, 100, 64, 0, &toRGBA, &box);
   ASSERT_EQ(gCalls.bufferToImageSources.size(), 1u);
   // The color image is filled straight from the guest's buffer, with no staging copy in between.
   EXPECT_EQ(gCalls.bufferToImageSources[0], buf->buffer);
   std::vector<uint8_t> got = Read(rgba);
   for (uint32_t y = 0; y < 2; y++) {
      // Row 0 is read from byte 100 and lands at (3 * 16 + 2) * 4 = 200; row 1 is read from 164
      // and lands at 264. Each row is 4 texels, 16 bytes.
      EXPECT_EQ(memcmp(&got[((3 + y) * 16 + 2) * 4], &bytes[100 + y * 64], 16), 0) << y;
   }
   gCalls = Calls{};
   // A Vulkan buffer to image copy addresses one aspect at a time, so packed depth and stencil
   // texels cannot be handed over as they lie in the buffer.
   VKR_Surface_TransferFromBuffer(1, 100, 64, 0, &toDS, &box);
   // The CPU path: the image is written from staging memory, not the buffer.
   for (VkBuffer b : gCalls.bufferToImageSources) {
      EXPECT_NE(b, buf->buffer);
   }
   // Without this the loop above would also pass when no copy was recorded at all.
   EXPECT_GE(gCalls.bufferToImageSources.size(), 1u);
   (void)ds;
}

TEST_F(VkrSurfaceContent, BadPitchesAndShortBuffersAreRefused)
{
   Define(1, SVGA3D_BUFFER, 1024, 1, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   Define(2, SVGA3D_R8G8B8A8_UNORM, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // Defined directly because this surface needs 4 samples.
   VKR_HostOps_DefineSurface(3, SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                             QEL3D_SURFACE_BIND_RENDER_TARGET, 0, 1, 4, 0, 0, 16, 16, 1, 1, 0);
   struct Case {
      const char *name;
      // The buffer has 1024 bytes and a full row takes 64. At pitch 68 the last row ends at 15 *
      // 68 + 64 = 1084; at pitch 64 from offset 1 it ends at 1025. Offset 0xFFFFFFF0 plus 16 bytes
      // wraps to 0 in 32 bits, so the end has to be computed without wrapping to be refused.
      uint32_t offset, pitch, slicePitch;
      // A 4 texel row needs 16 bytes, which is why pitch 15 is too small. The box at x = 14 ends
      // at 18 on a 16 wide mip.
      QELRenderOpsBox box;
      QELRenderOpsImage dst;
   } cases[] = {
      {"row pitch 0", 0, 0, 0, {0, 0, 0, 4, 4, 1}, {2, 0, 0}},
      {"row pitch below the row", 0, 15, 0, {0, 0, 0, 4, 4, 1}, {2, 0, 0}},
      {"past the end", 0, 68, 0, {0, 0, 0, 16, 16, 1}, {2, 0, 0}},
      {"one byte past the end", 1, 64, 0, {0, 0, 0, 16, 16, 1}, {2, 0, 0}},
      {"offset past the end", 1020, 16, 0, {0, 0, 0, 4, 1, 1}, {2, 0, 0}},
      {"offset near 2^32", 0xFFFFFFF0u, 16, 0, {0, 0, 0, 4, 1, 1}, {2, 0, 0}},
      {"box outside the mip", 0, 16, 0, {14, 0, 0, 4, 1, 1}, {2, 0, 0}},
      {"mip 1 of 1", 0, 16, 0, {0, 0, 0, 1, 1, 1}, {2, 0, 1}},
      {"into a buffer", 0, 16, 0, {0, 0, 0, 4, 1, 1}, {1, 0, 0}},
      {"into a multisampled image", 0, 16, 0, {0, 0, 0, 4, 1, 1}, {3, 0, 0}},
   };
   for (const Case &c : cases) {
      uint64_t before = VKR_Surface_GuestErrors();
      gCalls = Calls{};
      VKR_Surface_TransferFromBuffer(1, c.offset, c.pitch, c.slicePitch, &c.dst, &c.box);
      // Exactly one error per request, and no upload recorded: the refusal comes before any copy
      // into the image.
      EXPECT_EQ(VKR_Surface_GuestErrors(), before + 1) << c.name;
      EXPECT_TRUE(gCalls.bufferToImageSources.empty()) << c.name;
   }
   // The slice pitch, checked as a pure function (a 2D destination has depth 1).
   SVGA3dBox vol{0, 0, 0, 4, 4, 2};
   // A slice of four rows at pitch 16 takes 64 bytes, so 63 would make the two slices overlap.
   EXPECT_EQ(VKR_Surface_CheckTransferFromBuffer(SVGA3D_R8G8B8A8_UNORM, 1024, 0, 16, 63, vol),
             VKR_TRANSFER_BAD_SLICE_PITCH);
   EXPECT_EQ(VKR_Surface_CheckTransferFromBuffer(SVGA3D_R8G8B8A8_UNORM, 1024, 0, 16, 64, vol),
             VKR_TRANSFER_OK);
   // The second slice starts at 64 and ends at 64 + 3 * 16 + 16 = 128, one byte more than the
   // buffer has.
   EXPECT_EQ(VKR_Surface_CheckTransferFromBuffer(SVGA3D_R8G8B8A8_UNORM, 127, 0, 16, 64, vol),
             VKR_TRANSFER_PAST_THE_END);
}

TEST_F(VkrSurfaceContent, MipChainsBlitEachLevelFromTheLast)
{
   VKRSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, 16, 16,
                          QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET, 5);
   // Level 0: a gradient.
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      auto *px = static_cast<uint8_t *>(m.data);
      // The three color channels vary along x, along y and along both, so swapped axes or channels
      // give different values. The largest is 15 * 16 = 240, or 30 * 8 = 240, so nothing wraps in
      // a byte.
      for (uint32_t y = 0; y < 16; y++) {
         for (uint32_t x = 0; x < 16; x++) {
            uint8_t *p = px + y * m.rowPitch + x * 4;
            p[0] = static_cast<uint8_t>(x * 16);
            p[1] = static_cast<uint8_t>(y * 16);
            p[2] = static_cast<uint8_t>((x + y) * 8);
            p[3] = 255;
         }
      }
      VKR_Surface_Unmap(dev, s, &m);
   }
   gCalls = Calls{};
   VKR_Surface_GenerateMipmaps(dev, s, 0, 1, 0, 5, true);
   // Five levels of 16, 8, 4, 2 and 1 texels need four blits. Each blit after the first reads what
   // the previous one wrote, so a transfer write to read dependency has to stand between them; one
   // matching barrier per blit is expected.
   EXPECT_EQ(gCalls.blits, 4u);
   EXPECT_EQ(gCalls.barriers, 4u);
   // Each level against a 2x2 box filter of the level above (computed on the CPU).
   std::vector<uint8_t> above = Read(s, 0);
   for (uint32_t level = 1; level < 5; level++) {
      uint32_t w = 16 >> level, aw = w * 2;
      std::vector<uint8_t> got = Read(s, level);
      for (uint32_t y = 0; y < w; y++) {
         for (uint32_t x = 0; x < w; x++) {
            for (uint32_t c = 0; c < 4; c++) {
               double sum = 0;
               for (uint32_t k = 0; k < 4; k++) {
                  // k walks the 2x2 block: k / 2 is the row and k % 2 the column. Red of level 1
                  // texel (1, 0) averages 32, 48, 32 and 48, giving 40.
                  sum += above[((2 * y + k / 2) * aw + 2 * x + k % 2) * 4 + c];
               }
               EXPECT_NEAR(got[(y * w + x) * 4 + c], sum / 4, 2.0) << level << " " << x << ","
                                                                   << y << " " << c;
            }
         }
      }
      // The next level is compared with what the GPU wrote, not with the CPU's average, so
      // rounding does not add up down the chain and the tolerance of 2 can stay the same.
      above = got;
   }
}

TEST_F(VkrSurfaceContent, TheNullConstantBufferIsZeroInTheConstantState)
{
   VKRSurface *cb = VKRDevice_GetNullConstantBuffer(dev);
   ASSERT_NE(cb, nullptr);
   ASSERT_NE(cb->buffer, VK_NULL_HANDLE);
   EXPECT_EQ(cb->usageState, static_cast<uint32_t>(VKR_USAGE_CONSTANT_BUFFER));
   EXPECT_EQ(cb->width, 65536u);
   // A second request returns the same surface, so the buffer is made once and shared.
   EXPECT_EQ(VKRDevice_GetNullConstantBuffer(dev), cb);
   // Submits and waits for the work recorded so far before the mapping setting changes under it.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   QELConfig.qel_vk_enableDirectBufferMapping = 0; // read it back through the GPU
   std::vector<uint8_t> bytes = Read(cb);
   ASSERT_EQ(bytes.size(), 65536u);
   EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 65536);
   VKRSurface *vb = VKRDevice_GetNullVertexBuffer(dev);
   EXPECT_EQ(VKRDevice_GetNullVertexBuffer(dev), vb);
   // The null vertex buffer also carries the index bind flag, so it can be bound as an index
   // buffer too.
   EXPECT_TRUE(vb->bindFlags & QEL3D_SURFACE_BIND_INDEX_BUFFER);
}

TEST_F(VkrSurfaceContent, ThePatchBufferViewIsMadeOnceAndServesLargerRequestsWithALine)
{
   LogCapture log;
   VKRResourceView *v = VKRDevice_GetPatchBufferView(dev, 12);
   ASSERT_NE(v, nullptr);
   EXPECT_TRUE(VKR_ResourceView_HasObject(v));
   EXPECT_NE(v->bufferView, VK_NULL_HANDLE);
   EXPECT_EQ(v->kind, static_cast<uint32_t>(VKR_VIEW_UA));
   EXPECT_EQ(v->vkFormat, VK_FORMAT_R32G32B32A32_SFLOAT);
   // The view has its fixed full size although only 12 vec4s were asked for, which is what lets
   // later requests share it.
   EXPECT_EQ(v->elementCount, VKR_PATCH_BUFFER_VEC4S);
   ASSERT_NE(v->surface, nullptr);
   EXPECT_EQ(v->surface, dev->nulls.patchBuffer);
   EXPECT_EQ(v->surface->width, VKR_PATCH_BUFFER_VEC4S * 16);
   EXPECT_TRUE(v->surface->bindFlags & QEL3D_SURFACE_BIND_UAVIEW);
   EXPECT_EQ(v->surface->id, 0xFFFFFFFFu);
   struct Case {
      // The limit lies between 4096, which fits, and 4097, which is the first size to log a line.
      uint32_t vec4s;
      bool line;
   } cases[] = {{0, false}, {4096, false}, {4097, true}, {70000, true}};
   for (const Case &c : cases) {
      // Cleared for each case, so a line is accepted only from the request being checked.
      log.Clear();
      // A request that is too large still gets the same view, so the caller receives fewer
      // elements than it asked for and the log line is the only sign.
      EXPECT_EQ(VKRDevice_GetPatchBufferView(dev, c.vec4s), v) << c.vec4s;
      char line[96];
      snprintf(line, sizeof line,
               "Vulkan Renderer: Patch buffer is not large enough to hold %u vec4s.", c.vec4s);
      EXPECT_EQ(log.Contains(line), c.line) << c.vec4s;
   }
}

}  // namespace
