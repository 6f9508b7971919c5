// The surface copier: the method choice as a pure function over the
// format table, pixels on lavapipe for the image copy, the blit and the
// temporary buffer, staged copies, intra-surface copies, and guest copies
// outside their surfaces, which record nothing and count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

// Builds one side of a copy straight from the format table, so the cases track whatever the table
// stores for a format. The format indexes the table without a check and must be a valid entry.
// Passing renderable as false leaves the usage at 0, which is how a case describes an image that
// can be sampled but not drawn to.
VKRCopySide Side(uint32_t format, uint32_t samples = 1, bool renderable = true)
{
   const VKRFormatMapping &m = VKRFormatTable[format];
   return VKRCopySide{format, m.storedAs, static_cast<VkFormat>(m.vkFormat), m.swizzle, samples,
                      renderable ? VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT} : 0};
}

// Runs the chooser without a device: each row gives both sides and the two flags, and the loop
// below compares the method it returns. Several rows differ in a single input, so a failure points
// at the input that decided, such as the renderable bit that turns a quad into unsupported.
TEST(VkrCopyMethod, ChoiceOverTheEdgeCases)
{
   struct Case {
      const char *name;
      // s is the source and d the destination. The order matters: ARGB into XRGB is an image copy,
      // while XRGB into ARGB needs a quad.
      VKRCopySide s, d;
      // These go to the chooser as its third and fourth arguments. RGBA into BGRA shows the first
      // at work: an image copy when it is true, a blit when it is false.
      bool sizeCompatible, amd;
      VKRCopyMethod method;
   } cases[] = {
      {"ARGB into XRGB", Side(SVGA3D_A8R8G8B8), Side(SVGA3D_X8R8G8B8), false, false,
       VKR_COPY_IMAGE},
      {"XRGB into renderable ARGB", Side(SVGA3D_X8R8G8B8), Side(SVGA3D_A8R8G8B8), true, false,
       VKR_COPY_QUAD},
      {"XRGB into sampled ARGB", Side(SVGA3D_X8R8G8B8), Side(SVGA3D_A8R8G8B8, 1, false), true,
       false, VKR_COPY_UNSUPPORTED},
      {"RGBA into BGRA, size-compatible", Side(SVGA3D_R8G8B8A8_UNORM),
       Side(SVGA3D_B8G8R8A8_UNORM), true, false, VKR_COPY_IMAGE},
      {"RGBA into BGRA, surface copy", Side(SVGA3D_R8G8B8A8_UNORM), Side(SVGA3D_B8G8R8A8_UNORM),
       false, false, VKR_COPY_BLIT},
      {"R32F into R32UI, size-compatible", Side(SVGA3D_R32_FLOAT), Side(SVGA3D_R32_UINT), true,
       false, VKR_COPY_IMAGE},
      {"R32F into renderable R32UI", Side(SVGA3D_R32_FLOAT), Side(SVGA3D_R32_UINT), false, false,
       VKR_COPY_QUAD},
      {"R32F into sampled R32UI", Side(SVGA3D_R32_FLOAT), Side(SVGA3D_R32_UINT, 1, false), false,
       false, VKR_COPY_UNSUPPORTED},
      {"into L8A8", Side(SVGA3D_R8G8_UNORM), Side(SVGA3D_LUMINANCE8_ALPHA8), true, false,
       VKR_COPY_UNSUPPORTED},
      {"D16 into R16 unorm", Side(SVGA3D_Z_D16), Side(SVGA3D_R16_UNORM), true, false,
       VKR_COPY_QUAD},
      {"D16 into R16 float", Side(SVGA3D_Z_D16), Side(SVGA3D_R16_FLOAT), true, false,
       VKR_COPY_TEMP_BUFFER},
      {"D24S8 into itself", Side(SVGA3D_Z_D24S8), Side(SVGA3D_Z_D24S8), true, false,
       VKR_COPY_IMAGE},
      {"D32S8 on amdvlk", Side(SVGA3D_D32_FLOAT_S8X24_UINT), Side(SVGA3D_D32_FLOAT_S8X24_UINT),
       true, true, VKR_COPY_TEMP_BUFFER},
      {"D32S8 on amdvlk, 4 samples", Side(SVGA3D_D32_FLOAT_S8X24_UINT, 4),
       Side(SVGA3D_D32_FLOAT_S8X24_UINT, 4), true, true, VKR_COPY_UNSUPPORTED},
      {"D32S8 elsewhere", Side(SVGA3D_D32_FLOAT_S8X24_UINT), Side(SVGA3D_D32_FLOAT_S8X24_UINT),
       true, false, VKR_COPY_IMAGE},
      {"1 sample into 4", Side(SVGA3D_R8G8B8A8_UNORM), Side(SVGA3D_R8G8B8A8_UNORM, 4), true,
       false, VKR_COPY_QUAD},
      // Equal stored formats with different sample counts, and a blit of
      // multisampled surfaces, would reach Vulkan invalid: refused.
      {"4 samples into 1", Side(SVGA3D_R8G8B8A8_UNORM, 4), Side(SVGA3D_R8G8B8A8_UNORM), true,
       false, VKR_COPY_INVALID},
      {"multisampled blit", Side(SVGA3D_R8G8B8A8_UNORM, 4), Side(SVGA3D_B8G8R8A8_UNORM, 4), false,
       false, VKR_COPY_INVALID},
   };
   for (const Case &c : cases) {
      // Compares the method alone; the quad flag that comes back in the same choice is checked
      // separately for the sRGB pair below.
      EXPECT_EQ(VKR_Surface_ChooseCopyMethod(c.s, c.d, c.sizeCompatible, c.amd).method, c.method)
         << c.name;
   }
   // sRGB source into a non-sRGB renderable destination: quad through the sRGB twin.
   VKRCopyChoice srgb = VKR_Surface_ChooseCopyMethod(Side(SVGA3D_R8G8B8A8_UNORM_SRGB),
                                                    Side(SVGA3D_R16G16B16A16_FLOAT), false, false);
   EXPECT_EQ(srgb.method, VKR_COPY_QUAD);
   // The flag accompanies the quad method and tells it apart from a plain quad, so both fields
   // have to be checked.
   EXPECT_EQ(srgb.quadFlag, 2u);
}

// Pins the numeric class for format pairs under the boolean argument and the mode bits. The result
// depends on the direction of the copy, so swapping the two formats is not neutral.
TEST(VkrCopyMethod, CompatibilityClasses)
{
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, false, 0), 0u);
   // The same pair as above gives 0 with the flag off and 1 with it on.
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, true, 0), 1u);
   // With the formats swapped the class becomes 4, since the destination now has an alpha channel
   // that the source lacks.
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, false, 0), 4u);
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8, false, 0), 4u);
   // Mode bit 1: an sRGB destination written from a linear source.
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB,
                                           false, 2),
             0u);
   // Turning the flag on moves this pair from 0 to 4, although mode 2 is unchanged.
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB,
                                           true, 2),
             4u);
   // Mode 1 does not have bit 1 set, so the linear source into an sRGB destination falls to 4 even
   // with the flag off.
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB,
                                           false, 1),
             4u);
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM, true, 1),
             1u);
   // Equal formats are no shortcut to class 0: R16_FLOAT into itself is still 4.
   EXPECT_EQ(VKR_Surface_CopyCompatibility(SVGA3D_R16_FLOAT, SVGA3D_R16_FLOAT, false, 0), 4u);
}

// Counts the copy commands recorded while a test runs.
uint32_t gCopies;
// The entry point that the patch displaced. CountCopyImage forwards to it, so it has to be set
// before anything records an image copy.
PFN_vkCmdCopyImage gRealCopyImage;
// Counts calls, not regions: one call with n = 3 adds 1. It forwards its arguments unchanged, so
// the pixel checks still see the real copy.
VKAPI_ATTR void VKAPI_CALL CountCopyImage(VkCommandBuffer c, VkImage s, VkImageLayout sl,
                                          VkImage d, VkImageLayout dl, uint32_t n,
                                          const VkImageCopy *r)
{
   gCopies++;
   gRealCopyImage(c, s, sl, d, dl, n, r);
}

// Device fixture that watches vkCmdCopyImage for the length of a test. The tests tell an image
// copy from the other paths by gCopies, and check contents through Read and Write.
class VkrSurfaceCopy : public VkrDeviceTest {
 protected:
   // The base SetUp runs first, and the patch is laid over the entry point after it. The counter
   // is global and outlives a test, so it is cleared here.
   void SetUp() override
   {
      VkrDeviceTest::SetUp();
      gCopies = 0;
      patch_ = std::make_unique<VKRTestProcPatch>(&VK.CmdCopyImage, CountCopyImage);
      // Original() belongs to the patch object, so it can be read only once the patch exists.
      // Nothing may record an image copy between these two lines, because the forwarding pointer
      // is not yet set.
      gRealCopyImage = reinterpret_cast<PFN_vkCmdCopyImage>(patch_->Original());
   }
   // Undoes SetUp in reverse: the patch goes before the base class tears down.
   void TearDown() override
   {
      patch_.reset();
      VkrDeviceTest::TearDown();
   }
   // Defines a one-layer 2D texture under a surface id; the tests then find it in
   // VKRenderer.surfaces. The defaults run usage, samples, mips, so a caller that wants two mips
   // has to spell out the usage and the sample count as well.
   void Define(uint32_t sid, uint32_t format, uint32_t w, uint32_t h, uint16_t bind,
               uint32_t usage = QEL3D_SURFACE_USAGE_DEFAULT, uint32_t samples = 1,
               uint32_t mips = 1)
   {
      VKR_HostOps_DefineSurface(sid, format, QEL3D_SURFACE_DIM_TEXTURE2D, usage, bind, 0, mips,
                                samples, 0, 0, w, h, 1, 1, 0);
   }
   // Returns the contents of slice 0, mip 0 as the map presents them, with any row padding
   // included. A caller that can't assume tight rows passes pitch to get the row stride.
   std::vector<uint8_t> Read(uint32_t sid, uint32_t *pitch = nullptr)
   {
      QELRenderOpsMapping m{};
      VKRSurface *s = VKRenderer.surfaces[sid];
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_READ, &m);
      // The bytes are copied out before the unmap, since the mapped pointer is good only while the
      // map is open.
      std::vector<uint8_t> out(static_cast<uint8_t *>(m.data),
                               static_cast<uint8_t *>(m.data) + size_t{m.rowPitch} * m.height);
      if (pitch != nullptr) {
         *pitch = m.rowPitch;
      }
      VKR_Surface_Unmap(dev, s, &m);
      return out;
   }
   // Replaces the whole of slice 0, mip 0. The discard flag fits because every mapped byte is
   // overwritten.
   void Write(uint32_t sid, const std::vector<uint8_t> &bytes)
   {
      QELRenderOpsMapping m{};
      VKRSurface *s = VKRenderer.surfaces[sid];
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      // The vector may be longer than the mapping and its tail is then ignored, but a shorter one
      // would make the memcpy read past its end.
      ASSERT_LE(size_t{m.rowPitch} * m.height, bytes.size());
      memcpy(m.data, bytes.data(), size_t{m.rowPitch} * m.height);
      VKR_Surface_Unmap(dev, s, &m);
   }
   std::unique_ptr<VKRTestProcPatch> patch_;
};

// Fills byte i with i * 7 + seed modulo 256. As 7 is odd, any 256 consecutive bytes all differ, so
// a shifted row or column shows up. With seed 1 the bytes start 1, 8, 15, and byte 37 wraps from
// 260 to 4.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
   std::vector<uint8_t> v(n);
   for (size_t i = 0; i < n; i++) {
      v[i] = static_cast<uint8_t>(i * 7 + seed);
   }
   return v;
}

// Takes three methods through the public copy entry points and compares bytes afterwards, so both
// the choice and the recorded work are covered.
TEST_F(VkrSurfaceCopy, ImageCopyBlitAndTempBufferMovePixels)
{
   const uint16_t rt = QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   // Method 0: ARGB into XRGB, a 4x4 box at (2, 3) from (1, 1).
   Define(1, SVGA3D_A8R8G8B8, 8, 8, rt);
   Define(2, SVGA3D_X8R8G8B8, 8, 8, rt);
   std::vector<uint8_t> src = Pattern(256, 1), dst(256, 0);
   Write(1, src);
   Write(2, dst);
   QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   SVGA3dBltBox box{2, 3, 0, 4, 4, 1, 1, 1, 0};
   VKRRenderOps.SurfaceCopy(&a, &b, &box);
   // Exactly one vkCmdCopyImage shows that the copy took the image path and was not split or
   // drawn.
   EXPECT_EQ(gCopies, 1u);
   std::vector<uint8_t> got = Read(2);
   // Texel (2, 3) of the destination must hold source texel (1, 1), which is byte (1 * 8 + 1) * 4
   // = 36 of src. Rows are taken as tightly packed, 32 bytes each.
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         bool in = x >= 2 && x < 6 && y >= 3 && y < 7;
         // The expected value stays 0 outside the box, so a copy that spills over the cleared
         // texels fails. All 32 bits are compared, hence the X byte must arrive with the source's
         // alpha.
         uint32_t w, e = 0;
         memcpy(&w, &got[(y * 8 + x) * 4], 4);
         if (in) {
            memcpy(&e, &src[((y - 2) * 8 + (x - 1)) * 4], 4);
         }
         EXPECT_EQ(w, e) << x << "," << y;
      }
   }

   // Method 1: RGBA into BGRA through SurfaceCopy reorders the channels.
   Define(3, SVGA3D_R8G8B8A8_UNORM, 4, 4, rt);
   Define(4, SVGA3D_B8G8R8A8_UNORM, 4, 4, rt);
   std::vector<uint8_t> rgba = Pattern(64, 9);
   Write(3, rgba);
   QELRenderOpsImage c{3, 0, 0}, d{4, 0, 0};
   SVGA3dBltBox whole{0, 0, 0, 4, 4, 1, 0, 0, 0};
   VKRRenderOps.SurfaceCopy(&c, &d, &whole);
   std::vector<uint8_t> bgra = Read(4);
   // A blit converts by channel, not by byte. Texel 0 is written as 9, 16, 23, 30 and has to come
   // back as 23, 16, 9, 30.
   for (size_t i = 0; i < 64; i += 4) {
      EXPECT_EQ(bgra[i + 0], rgba[i + 2]);
      EXPECT_EQ(bgra[i + 1], rgba[i + 1]);
      EXPECT_EQ(bgra[i + 2], rgba[i + 0]);
      EXPECT_EQ(bgra[i + 3], rgba[i + 3]);
   }

   // Method 2: D16 into R16_FLOAT keeps the bits.
   Define(5, SVGA3D_Z_D16, 4, 4, QEL3D_SURFACE_BIND_DEPTH_STENCIL);
   Define(6, SVGA3D_R16_FLOAT, 4, 4, rt);
   std::vector<uint8_t> depth = Pattern(32, 3);
   Write(5, depth);
   QELRenderOpsImage e{5, 0, 0}, f{6, 0, 0};
   // The earlier copies in this test have already moved the counter, so it is cleared to make the
   // zero below meaningful.
   gCopies = 0;
   // The same format pair is a row of the choice table above, where a size-compatible copy expects
   // the temporary buffer. The box is reused because these surfaces are 4x4 too.
   VKRRenderOps.BasicSurfaceCopy(&e, &f, &whole);
   EXPECT_EQ(gCopies, 0u);
   // Raw bytes are compared, so a path that converted depth values to floats would fail even if
   // the values were equivalent.
   EXPECT_EQ(Read(6), depth);
}

// Copies between two surfaces whose bytes live at stagedAddress, so the test can fill and inspect
// them without maps. The expected addresses are worked out by hand from the block size and the
// width.
TEST_F(VkrSurfaceCopy, StagedToStagedCopiesBytes)
{
   const uint32_t staging = QEL3D_SURFACE_USAGE_STAGING_COPY;
   struct Case {
      // Unequal widths give unequal pitches. For A8R8G8B8 these are 64 and 128 bytes, so copying
      // the rows as one run would misplace every row after the first.
      uint32_t format, srcW, dstW;
   } cases[] = {
      {SVGA3D_A8R8G8B8, 16, 16}, // equal pitches
      {SVGA3D_A8R8G8B8, 16, 32},
      {SVGA3D_DXT1, 16, 16},
      {SVGA3D_DXT1, 16, 32},
   };
   for (const Case &c : cases) {
      Define(10, c.format, c.srcW, 16, 0, staging);
      Define(11, c.format, c.dstW, 16, 0, staging);
      VKRSurface *S = VKRenderer.surfaces[10], *D = VKRenderer.surfaces[11];
      // The raw accesses through stagedAddress below depend on both surfaces being staged.
      ASSERT_TRUE(VKR_Surface_IsStagedSurface(S) && VKR_Surface_IsStagedSurface(D));
      uint64_t srcSize = VKR_Surface_StagedSize(S), dstSize = VKR_Surface_StagedSize(D);
      std::vector<uint8_t> src = Pattern(srcSize, 5);
      memcpy(S->stagedAddress, src.data(), srcSize);
      memset(D->stagedAddress, 0, dstSize);
      QELRenderOpsImage a{10, 0, 0}, b{11, 0, 0};
      // The destination is (4, 4) and the source (0, 4), both on block boundaries, so the same box
      // works for DXT1.
      SVGA3dBltBox box{4, 4, 0, 8, 8, 1, 0, 4, 0};
      VKR_Surface_DXCopyRegion(&a, &b, &box);
      bool bc = c.format == SVGA3D_DXT1;
      uint32_t bpb = bc ? 8 : 4, block = bc ? 4 : 1;
      // For DXT1 a width of 16 is 4 blocks of 8 bytes, a pitch of 32; a width of 32 gives 64.
      uint32_t srcPitch = c.srcW / block * bpb, dstPitch = c.dstW / block * bpb;
      // Walks rows of blocks. With DXT1 the 8-texel box has 2 rows of 16 bytes, starting at block
      // row 1 on both sides and 8 bytes into the destination row.
      for (uint32_t row = 0; row < 8 / block; row++) {
         const uint8_t *from = src.data() + (4 / block + row) * srcPitch;
         const uint8_t *to = D->stagedAddress + (4 / block + row) * dstPitch + 4 / block * bpb;
         EXPECT_EQ(memcmp(from, to, 8 / block * bpb), 0) << c.format << " " << c.dstW;
      }
      // Byte 0 lies outside the destination box and must keep the cleared value.
      EXPECT_EQ(D->stagedAddress[0], 0u);
      // The ids 10 and 11 are defined again by the next case, so both are released here.
      VKR_HostOps_DestroySurface(10);
      VKR_HostOps_DestroySurface(11);
   }
}

// Counts the buffer-image copies recorded while a copy call runs.
uint32_t gBufferImageCopies;
VkBuffer gStagedBuffer;  // only copies with this buffer count
// These two pointers are filled by the test that installs the patches, not by the fixture.
PFN_vkCmdCopyBufferToImage gRealCopyBufferToImage;
PFN_vkCmdCopyImageToBuffer gRealCopyImageToBuffer;
// The comparison adds 1 or 0, so the staging traffic of Read and Write, which uses other buffers,
// stays out of the count. The call is forwarded either way.
VKAPI_ATTR void VKAPI_CALL CountCopyBufferToImage(VkCommandBuffer c, VkBuffer b, VkImage i,
                                                  VkImageLayout l, uint32_t n,
                                                  const VkBufferImageCopy *r)
{
   gBufferImageCopies += b == gStagedBuffer;
   gRealCopyBufferToImage(c, b, i, l, n, r);
}
// Shares one counter with the other direction, so the test clears it before each copy it measures.
VKAPI_ATTR void VKAPI_CALL CountCopyImageToBuffer(VkCommandBuffer c, VkImage i, VkImageLayout l,
                                                  VkBuffer b, uint32_t n,
                                                  const VkBufferImageCopy *r)
{
   gBufferImageCopies += b == gStagedBuffer;
   gRealCopyImageToBuffer(c, i, l, b, n, r);
}

// Checks both directions between a staged surface and an image, by the bytes and by whether the
// copy used the staged surface's own buffer. A format that needs conversion must give the right
// bytes without such a copy.
TEST_F(VkrSurfaceCopy, StagedAndImageCopyOnTheGPUWhenTheBytesNeedNoConversion)
{
   // The patches are locals, so they cover this test alone. Their forwarding pointers must be set
   // before the first Define, Read or Write can record a transfer.
   VKRTestProcPatch toImage(&VK.CmdCopyBufferToImage, CountCopyBufferToImage);
   VKRTestProcPatch toBuffer(&VK.CmdCopyImageToBuffer, CountCopyImageToBuffer);
   gRealCopyBufferToImage = reinterpret_cast<PFN_vkCmdCopyBufferToImage>(toImage.Original());
   gRealCopyImageToBuffer = reinterpret_cast<PFN_vkCmdCopyImageToBuffer>(toBuffer.Original());
   // A format whose image a map converts (it is stored in another layout).
   uint32_t converting = 0;
   for (uint32_t f : {SVGA3D_CxV8U8, SVGA3D_A4R4G4B4}) {
      Define(30, f, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      // Asks the map code itself which candidate is converted instead of assuming one, and stops
      // at the first. If neither is, the assertion after the loop fails, so the converting case
      // can't be skipped silently.
      if (VKR_Surface_MapNeedsConversion(VKRenderer.surfaces[30])) {
         converting = f;
      }
      VKR_HostOps_DestroySurface(30);
      if (converting != 0) {
         break;
      }
   }
   ASSERT_NE(converting, 0u);
   struct Case {
      uint32_t format;
      bool onGPU;
   } cases[] = {{SVGA3D_A8R8G8B8, true}, {SVGA3D_DXT1, true}, {converting, false}};
   const uint32_t staging = QEL3D_SURFACE_USAGE_STAGING_COPY;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.format);
      Define(20, c.format, 16, 16, 0, staging);
      Define(21, c.format, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      VKRSurface *S = VKRenderer.surfaces[20];
      ASSERT_TRUE(VKR_Surface_IsStagedSurface(S));
      // Surface 20 is created anew for each case, so the buffer that the counters match against
      // has to be refreshed.
      gStagedBuffer = S->buffer;
      const uint64_t size = VKR_Surface_StagedSize(S);
      const bool bc = c.format == SVGA3D_DXT1;
      const uint32_t block = bc ? 4 : 1, rows = 16 / block;  // rows of texels or of blocks
      // The pitch and block bytes are derived from the staged size. DXT1 has 128 bytes in 4 block
      // rows, so the pitch is 32 and a block 8 bytes; A8R8G8B8 has 1024 bytes in 16 rows, so 64
      // and 4.
      const uint32_t pitch = static_cast<uint32_t>(size / rows);
      const uint32_t bpb = pitch / (16 / block);
      std::vector<uint8_t> pattern = Pattern(size, 11);

      // Staged into the image: an 8x8 box at (4, 8) from (8, 4).
      memcpy(S->stagedAddress, pattern.data(), size);
      // The image starts cleared. Write wants rowPitch times the mapped height, so DXT1 passes 4 *
      // 128 = 512 bytes, enough for 16 rows of 32.
      Write(21, std::vector<uint8_t>(size * block, 0));
      QELRenderOpsImage st{20, 0, 0}, im{21, 0, 0};
      SVGA3dBltBox box{4, 8, 0, 8, 8, 1, 8, 4, 0};
      gBufferImageCopies = 0;
      VKR_Surface_DXCopyRegion(&st, &im, &box);
      EXPECT_EQ(gBufferImageCopies, c.onGPU ? 1u : 0u);
      uint32_t imagePitch = 0;
      std::vector<uint8_t> got = Read(21, &imagePitch);
      const uint32_t rowPitch = bc ? imagePitch : pitch;
      for (uint32_t r = 0; r < rows; r++) {
         for (uint32_t b = 0; b < 16 / block; b++) {
            // Tests the destination box in block units. For DXT1 that is block rows 2 and 3 and
            // block columns 1 and 2.
            const bool in = r >= 8 / block && r < 16 / block && b >= 4 / block && b < 12 / block;
            const uint8_t *at = got.data() + size_t{r} * rowPitch + size_t{b} * bpb;
            if (in) {
               // Maps a destination block back to its source block. DXT1 block (1, 2) comes from
               // block (2, 1), at byte 1 * 32 + 2 * 8 = 48 of the pattern.
               const uint8_t *from = pattern.data() + size_t{r - 8 / block + 4 / block} * pitch +
                                     size_t{b - 4 / block + 8 / block} * bpb;
               EXPECT_EQ(memcmp(at, from, bpb), 0) << r << "," << b;
            } else {
               // Blocks outside the box must still be all zero from the earlier clear.
               EXPECT_EQ(std::count(at, at + bpb, 0), bpb) << r << "," << b;
            }
         }
      }

      // The image back into a cleared staged surface, whole.
      memset(S->stagedAddress, 0, size);
      SVGA3dBltBox whole{0, 0, 0, 16, 16, 1, 0, 0, 0};
      gBufferImageCopies = 0;
      VKR_Surface_DXCopyRegion(&im, &st, &whole);
      EXPECT_EQ(gBufferImageCopies, c.onGPU ? 1u : 0u);
      // The staged bytes are read directly through stagedAddress and not through a map, so the
      // test itself has to wait for the recorded copy to finish.
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      for (uint32_t r = 0; r < rows; r++) {
         // Compares with what Read returned for the image, not with the pattern, since the image
         // holds the moved box surrounded by zeros.
         EXPECT_EQ(memcmp(S->stagedAddress + size_t{r} * pitch, got.data() + size_t{r} * rowPitch,
                          pitch),
                   0)
            << r;
      }
      VKR_HostOps_DestroySurface(20);
      VKR_HostOps_DestroySurface(21);
   }
}

// Checks the region arithmetic alone; no copy is recorded. The staged surface is DXT1, 32x16,
// which is 8 by 4 blocks with a pitch of 64 bytes.
TEST_F(VkrSurfaceCopy, StagedCopyRegionDescribesTheBoxInTheImagesTexels)
{
   const uint32_t staging = QEL3D_SURFACE_USAGE_STAGING_COPY;
   Define(20, SVGA3D_DXT1, 32, 16, 0, staging);
   Define(21, SVGA3D_DXT1, 32, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   Define(22, SVGA3D_R32G32_UINT, 8, 4, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   const VKRSurface *S = VKRenderer.surfaces[20];
   VkBufferImageCopy r{};
   // Same block size: texel lengths; the offset of block (2, 1).
   ASSERT_TRUE(VKR_Surface_StagedCopyRegion(S, 0, 0, {8, 4, 0, 8, 8, 1}, VKRenderer.surfaces[21], 0, 0,
                                            {4, 0, 0, 8, 8, 1}, 1, &r));
   EXPECT_EQ(r.bufferOffset, 1u * 64 + 2 * 8);
   // Vulkan counts the buffer row length and image height in texels of the image, even for block
   // formats, so this is 32 and not 8 blocks.
   EXPECT_EQ(r.bufferRowLength, 32u);
   EXPECT_EQ(r.bufferImageHeight, 16u);
   EXPECT_EQ(r.imageExtent.width, 8u);
   EXPECT_EQ(r.imageOffset.x, 4);
   // A block-compressed staged side into an uncompressed image: a block is a
   // texel, and the extent is clamped to the image's mip.
   ASSERT_TRUE(VKR_Surface_StagedCopyRegion(S, 0, 0, {0, 0, 0, 32, 16, 1}, VKRenderer.surfaces[22], 0,
                                            0, {0, 0, 0, 32, 16, 1}, 1, &r));
   // The 32x16 texel box becomes 32 / 4 = 8 by 16 / 4 = 4 in the uncompressed image, whose texel
   // has the same 8 bytes as a DXT1 block.
   EXPECT_EQ(r.bufferRowLength, 8u);
   EXPECT_EQ(r.bufferImageHeight, 4u);
   EXPECT_EQ(r.imageExtent.width, 8u);
   EXPECT_EQ(r.imageExtent.height, 4u);
   // Outside the staged surface: no region.
   EXPECT_FALSE(VKR_Surface_StagedCopyRegion(S, 0, 1, {0, 0, 0, 4, 4, 1}, VKRenderer.surfaces[21], 0, 0,
                                             {0, 0, 0, 4, 4, 1}, 1, &r));
   // The box is in range here; the 0 just before the result pointer, where the accepted calls pass
   // 1, is what makes this fail.
   EXPECT_FALSE(VKR_Surface_StagedCopyRegion(S, 0, 0, {0, 0, 0, 4, 4, 1}, VKRenderer.surfaces[21], 0, 0,
                                             {0, 0, 0, 4, 4, 1}, 0, &r));
}

// The rows of the box must land back to back in the buffer, without the gaps that the image's own
// row stride would leave.
TEST_F(VkrSurfaceCopy, AnImageBoxCopiesIntoABufferSurfacePacked)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // Defined directly because the fixture's Define makes 2D textures. The 256 bytes match the size
   // of the whole 8x8 image.
   VKR_HostOps_DefineSurface(2, SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, QEL3D_SURFACE_USAGE_DEFAULT,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 256, 1, 1, 1, 0);
   std::vector<uint8_t> image = Pattern(256, 3);
   Write(1, image);
   Write(2, std::vector<uint8_t>(256, 0));
   QELRenderOpsImage src{1, 0, 0};
   VKRSurface *buffer = VKRenderer.surfaces[2];
   ASSERT_NE(buffer, nullptr);
   ASSERT_TRUE(VKR_Surface_CopyImageToBufferSurface(dev, &src, {2, 1, 0, 4, 3, 1}, buffer, 16));
   std::vector<uint8_t> got = Read(2);
   ASSERT_EQ(got.size(), 256u);
   for (uint32_t y = 0; y < 3; y++) {
      // Each box row is 4 texels, 16 bytes. Row 0 starts at image byte (1 * 8 + 2) * 4 = 40 and
      // lands at buffer byte 16.
      EXPECT_EQ(memcmp(&got[16 + y * 16], &image[((1 + y) * 8 + 2) * 4], 16), 0) << y;
   }
   // The copy covers bytes 16 to 63, so the 16 bytes before it and the 192 after it must still be
   // zero.
   EXPECT_EQ(std::count(got.begin(), got.begin() + 16, 0), 16);
   EXPECT_EQ(std::count(got.begin() + 64, got.end(), 0), 192);
   // Boxes outside the mip, packed bytes past the buffer, an unaligned offset.
   const struct {
      SVGA3dBox box;
      uint64_t offset;
   } refused[] = {
      {{6, 0, 0, 4, 1, 1}, 0}, {{0, 0, 0, 8, 8, 1}, 4}, {{0, 0, 0, 1, 1, 1}, 2},
      {{0, 0, 0, 1, 1, 1}, 256}, {{0, 0, 0, 0, 1, 1}, 0},
   };
   // By the numbers: 6 + 4 = 10 exceeds the width of 8, and 256 packed bytes from offset 4 end at
   // 260. Offset 256 leaves no room at all, and a zero width is refused rather than treated as an
   // empty success.
   for (const auto &r : refused) {
      EXPECT_FALSE(VKR_Surface_CopyImageToBufferSurface(dev, &src, r.box, buffer, r.offset))
         << r.box.x << " " << r.offset;
   }
   // Id 9 is not defined in this test, so the copy has to fail cleanly on a surface that does not
   // exist.
   QELRenderOpsImage missing{9, 0, 0};
   EXPECT_FALSE(VKR_Surface_CopyImageToBufferSurface(dev, &missing, {0, 0, 0, 1, 1, 1}, buffer, 0));
}

// With the same image on both sides the copy must handle overlap itself. Disjoint boxes may still
// use vkCmdCopyImage, while overlapping ones must behave as if the source were read in full first.
TEST_F(VkrSurfaceCopy, SameSubresourceGoesToTheIntraCopy)
{
   const uint16_t sr = QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   Define(1, SVGA3D_A8R8G8B8, 8, 8, sr);
   std::vector<uint8_t> src = Pattern(256, 2);
   Write(1, src);
   QELRenderOpsImage a{1, 0, 0};
   // Source columns and rows 0 to 3 and destination 4 to 7 share no texel.
   SVGA3dBltBox apart{4, 4, 0, 4, 4, 1, 0, 0, 0};
   VKR_Surface_DXCopyRegion(&a, &a, &apart);
   EXPECT_EQ(gCopies, 1u);
   // Overlapping boxes go through the mapped fallback (no image copy).
   SVGA3dBltBox overlapping{1, 0, 0, 6, 8, 1, 0, 0, 0};
   VKR_Surface_DXCopyRegion(&a, &a, &overlapping);
   EXPECT_EQ(gCopies, 1u);
   std::vector<uint8_t> expect = src;
   for (uint32_t y = 0; y < 4; y++) {
      memcpy(&expect[((y + 4) * 8 + 4) * 4], &src[(y * 8) * 4], 16);
   }
   // Snapshot of the state between the copies, so that the second step reads pixels as they were
   // before it started.
   std::vector<uint8_t> afterFirst = expect;
   for (uint32_t y = 0; y < 8; y++) {
      // Six texels, 24 bytes, move one column to the right in each row. A copy that read its own
      // output would smear column 0 across the row.
      memmove(&expect[(y * 8 + 1) * 4], &afterFirst[(y * 8) * 4], 24);
   }
   EXPECT_EQ(Read(1), expect);
}

// Each case breaks one rule for a guest copy. The call must record no image copy and raise the
// guest error count by exactly one.
TEST_F(VkrSurfaceCopy, CopiesOutsideTheirSurfacesRecordNothingAndCount)
{
   const uint16_t rt = QEL3D_SURFACE_BIND_RENDER_TARGET;
   // Two mips, 16x16 and 8x8, so a box can fit mip 0 and still be too large for mip 1.
   Define(1, SVGA3D_R8G8B8A8_UNORM, 16, 16, rt, QEL3D_SURFACE_USAGE_DEFAULT, 1, 2);
   Define(2, SVGA3D_R8G8B8A8_UNORM, 16, 16, rt);
   Define(3, SVGA3D_R8G8B8A8_UNORM, 16, 16, rt, QEL3D_SURFACE_USAGE_DEFAULT, 4);
   Define(4, SVGA3D_DXT1, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   Define(5, SVGA3D_DXT1, 16, 16, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   struct Case {
      const char *name;
      // The fields are surface id, slice and mip, in that order: {1, 0, 2} asks for mip 2 and {1,
      // 1, 0} for slice 1.
      QELRenderOpsImage src, dst;
      SVGA3dBltBox box;
   } cases[] = {
      {"source mip 2 of 2", {1, 0, 2}, {2, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 0}},
      {"source slice 1 of 1", {1, 1, 0}, {2, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 0}},
      {"destination mip 1 of 1", {1, 0, 0}, {2, 0, 1}, {0, 0, 0, 1, 1, 1, 0, 0, 0}},
      {"box past the edge", {1, 0, 0}, {2, 0, 0}, {10, 0, 0, 8, 8, 1, 0, 0, 0}},
      {"box past the source mip", {1, 0, 1}, {2, 0, 0}, {0, 0, 0, 9, 8, 1, 0, 0, 0}},
      {"x near 2^32", {1, 0, 0}, {2, 0, 0}, {0xFFFFFFF0u, 0, 0, 0x20, 1, 1, 0, 0, 0}},
      {"source x near 2^32", {1, 0, 0}, {2, 0, 0}, {0, 0, 0, 0x20, 1, 1, 0xFFFFFFF0u, 0, 0}},
      {"depth 2 of a 2D surface", {1, 0, 0}, {2, 0, 0}, {0, 0, 0, 1, 1, 2, 0, 0, 0}},
      {"4 samples into 1", {3, 0, 0}, {2, 0, 0}, {0, 0, 0, 4, 4, 1, 0, 0, 0}},
      {"BC box off its blocks", {4, 0, 0}, {5, 0, 0}, {0, 0, 0, 3, 4, 1, 1, 0, 0}},
   };
   // The cases near 2^32 catch 32-bit sums: 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass as
   // the edge of a 16-texel surface. The last case is off the DXT1 grid, as its source x of 1 is
   // no multiple of 4.
   for (const Case &c : cases) {
      uint64_t before = VKR_Surface_GuestErrors();
      gCopies = 0;
      VKR_Surface_CopyBox(dev, &c.src, &c.dst, &c.box, true);
      EXPECT_EQ(gCopies, 0u) << c.name;
      EXPECT_EQ(VKR_Surface_GuestErrors(), before + 1) << c.name;
   }
   // The same checks guard the intra-surface copy and the conversions.
   uint64_t before = VKR_Surface_GuestErrors();
   QELRenderOpsImage a{2, 0, 0};
   SVGA3dBltBox past{0, 0, 0, 17, 1, 1, 0, 0, 0};
   VKR_Surface_DXCopyRegion(&a, &a, &past);
   QELRenderOpsImage s1{1, 0, 0};
   // The destination box ends at 8 + 16 = 24, beyond the 16-texel surface.
   QELRenderOpsBox srcBox{0, 0, 0, 16, 16, 1}, dstBox{8, 0, 0, 16, 16, 1};
   VKR_Surface_ConvertRegion(0, nullptr, nullptr, &s1, &a, &srcBox, &dstBox);
   // One error from the intra-surface copy and one from the conversion.
   EXPECT_EQ(VKR_Surface_GuestErrors(), before + 2);
   EXPECT_EQ(gCopies, 0u);
}

// A surface with an invalid format exists but has nothing to copy. It is tried as source, as
// destination, as both, and through the conversion.
TEST_F(VkrSurfaceCopy, SurfacesWithoutStorageAreSkipped)
{
   Define(1, SVGA3D_FORMAT_INVALID, 8, 8, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   Define(2, SVGA3D_A8R8G8B8, 8, 8, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   SVGA3dBltBox box{0, 0, 0, 4, 4, 1, 0, 0, 0};
   uint64_t before = VKR_Surface_GuestErrors();
   VKR_Surface_CopyBox(dev, &a, &b, &box, true);
   VKR_Surface_CopyBox(dev, &b, &a, &box, true);
   VKR_Surface_DXCopyRegion(&a, &a, &box);
   VKR_Surface_Convert(0, nullptr, nullptr, 1, 2);
   EXPECT_EQ(gCopies, 0u);
   // Skipping such a surface is not a guest error, unlike a box outside its surface, so the count
   // stays put.
   EXPECT_EQ(VKR_Surface_GuestErrors(), before);
}

}  // namespace
