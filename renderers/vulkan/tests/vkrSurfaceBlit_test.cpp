// Stretch blits and resolves: the stretch decision as a pure function and
// guest subresources and boxes that are refused (the resolves' pixels are
// checked with the blitter's).
#include <gtest/gtest.h>

#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

// Exercises the stretch path from both ends. The chooser needs no device: each side of a copy is
// described from the shared format table, and the returned method and quad flag are compared with
// a table of expected results. The refusal test needs the device fixture, because it defines small
// surfaces and sends resolves and stretches through the surface entry points. Refusals are seen
// only through the guest error counter, which is sampled before the calls and compared as a
// difference afterwards.
VKRCopySide Side(uint32_t format, uint32_t samples = 1, bool renderable = true)
{
   const VKRFormatMapping &m = VKRFormatTable[format];
   // Storage format, Vulkan format and swizzle come from the same table entry, so a side cannot
   // disagree with the table. With renderable false the usage flags are zero, which is what makes
   // the sampled-only destination row.
   return VKRCopySide{format, m.storedAs, static_cast<VkFormat>(m.vkFormat), m.swizzle, samples,
                      renderable ? VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT} : 0};
}

TEST(VkrStretchMethod, DecisionTable)
{
   struct Case {
      const char *name;
      VKRCopySide s, d;
      bool scaling;
      uint32_t mode;
      VKRCopyMethod method;
      // Compared only when the expected method is met by a quad; the zeros in the other rows are
      // filler. It need not equal mode: the sRGB row passes mode 1 and expects flag 3.
      uint32_t quadMode;
   } cases[] = {
      {"XRGB 64 onto ARGB 128, linear", Side(SVGA3D_X8R8G8B8), Side(SVGA3D_A8R8G8B8), true, 1,
       VKR_COPY_QUAD, 1},
      {"R32UI scaled, mode 0", Side(SVGA3D_R32_UINT), Side(SVGA3D_R32_UINT), true, 0,
       VKR_COPY_BLIT, 0},
      {"R32UI scaled, linear", Side(SVGA3D_R32_UINT), Side(SVGA3D_R32_UINT), true, 1,
       VKR_COPY_QUAD, 1},
      {"ARGB onto XRGB, scaled", Side(SVGA3D_A8R8G8B8), Side(SVGA3D_X8R8G8B8), true, 0,
       VKR_COPY_BLIT, 0},
      {"ARGB onto XRGB, same size", Side(SVGA3D_A8R8G8B8), Side(SVGA3D_X8R8G8B8), false, 0,
       VKR_COPY_IMAGE, 0},
      {"same R32UI, same size", Side(SVGA3D_R32_UINT), Side(SVGA3D_R32_UINT), false, 1,
       VKR_COPY_IMAGE, 0},
      {"into L8A8 from L8A8", Side(SVGA3D_LUMINANCE8_ALPHA8), Side(SVGA3D_LUMINANCE8_ALPHA8),
       true, 0, VKR_COPY_BLIT, 0},
      {"into L8A8 from R8G8", Side(SVGA3D_R8G8_UNORM), Side(SVGA3D_LUMINANCE8_ALPHA8), true, 0,
       VKR_COPY_UNSUPPORTED, 0},
      {"multisampled source", Side(SVGA3D_R32_UINT, 4), Side(SVGA3D_R32_FLOAT), true, 0,
       VKR_COPY_UNSUPPORTED, 0},
      {"multisampled scaled pair", Side(SVGA3D_A8R8G8B8, 4), Side(SVGA3D_X8R8G8B8, 4), true, 0,
       VKR_COPY_UNSUPPORTED, 0},
      {"depth", Side(SVGA3D_Z_D16), Side(SVGA3D_R16_UNORM), true, 1, VKR_COPY_UNSUPPORTED, 0},
      {"sampled-only destination", Side(SVGA3D_R32_UINT), Side(SVGA3D_R32_UINT, 1, false), true,
       1, VKR_COPY_UNSUPPORTED, 0},
      {"sRGB onto linear", Side(SVGA3D_R8G8B8A8_UNORM_SRGB), Side(SVGA3D_R16G16B16A16_FLOAT),
       true, 1, VKR_COPY_QUAD, 3},
   };
   for (const Case &c : cases) {
      VKRCopyChoice r = VKR_Surface_ChooseStretchMethod(c.s, c.d, c.scaling, c.mode);
      EXPECT_EQ(r.method, c.method) << c.name;
      if (r.method == VKR_COPY_QUAD) {
         EXPECT_EQ(r.quadFlag, c.quadMode) << c.name;
      }
   }
}

class VkrSurfaceBlit : public VkrDeviceTest {
 protected:
   // One mip and one layer for each surface, so mip 1 or slice 1 is out of range.
   void Define(uint32_t sid, uint32_t format, uint32_t w, uint32_t h, uint32_t samples)
   {
      VKR_HostOps_DefineSurface(sid, format, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                                QEL3D_SURFACE_BIND_RENDER_TARGET |
                                   QEL3D_SURFACE_BIND_SHADER_RESOURCE,
                                0, 1, samples, 0, 0, w, h, 1, 1, 0);
   }
};

TEST_F(VkrSurfaceBlit, BadSubresourcesBoxesAndSamplesAreRefused)
{
   Define(1, SVGA3D_R8G8B8A8_UNORM, 8, 8, 4);
   Define(2, SVGA3D_R8G8B8A8_UNORM, 8, 8, 1);
   Define(3, SVGA3D_R8G8B8A8_UNORM, 4, 4, 1);
   // The fields are surface id, slice and mip, so the two bad references differ from the valid {2,
   // 0, 0} in one field each.
   QELRenderOpsImage ms{1, 0, 0}, one{2, 0, 0}, small{3, 0, 0}, badMip{2, 0, 1}, badSlice{2, 1, 0};
   uint64_t before = VKR_Surface_GuestErrors();
   VKR_Surface_DXResolveCopy(&one, &one, SVGA3D_R8G8B8A8_UNORM);    // single-sampled source
   VKR_Surface_DXResolveCopy(&ms, &small, SVGA3D_R8G8B8A8_UNORM);   // smaller destination
   VKR_Surface_DXResolveCopy(&ms, &badMip, SVGA3D_R8G8B8A8_UNORM);
   // On the 8 wide surface, past ends at 6 + 4 = 10. The end of huge, 0xFFFFFFF0 + 32, does not
   // fit in 32 bits and would wrap to 16. The box inside fits both the 8x8 and the 4x4 surface, so
   // the other box or the image is what gets refused.
   QELRenderOpsBox inside{0, 0, 0, 4, 4, 1}, past{6, 0, 0, 4, 4, 1}, huge{0xFFFFFFF0u, 0, 0, 32, 1, 1};
   VKR_Surface_StretchBlt(&one, &small, &past, &inside, 0, nullptr);
   VKR_Surface_StretchBlt(&one, &small, &inside, &huge, 0, nullptr);
   VKR_Surface_StretchBlt(&badSlice, &small, &inside, &inside, 0, nullptr);
   // Three resolves and three stretches, one error each. Only the total is checked, so a mismatch
   // does not tell which call was responsible.
   EXPECT_EQ(VKR_Surface_GuestErrors(), before + 6);
   // A fitting stretch from 8x8 onto 4x4 goes through.
   QELRenderOpsBox whole{0, 0, 0, 8, 8, 1};
   VKR_Surface_StretchBlt(&one, &small, &whole, &inside, 1, nullptr);
   EXPECT_EQ(VKR_Surface_GuestErrors(), before + 6);
}

}  // namespace
