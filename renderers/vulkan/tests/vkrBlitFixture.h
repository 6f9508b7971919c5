// The blitter tests' fixture: a started renderer on lavapipe whose variants
// pass spirv-val, surfaces defined, written and read back through maps, and
// the CPU image engine's images over test buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

// Carries test pixels to the renderer and back. Pattern makes repeatable texels, Write uploads
// them through a map, the blit under test runs, and Read returns the result for ExpectNear. The
// expected pixels come from a formula or from the CPU engine, which works in place on a vector
// wrapped by Image. Surface ids are picked by the test and index VKRenderer.surfaces directly.
// This bind mask lets a surface be both drawn to and sampled.
constexpr uint16_t kBind = QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE;

class VkrBlit : public VkrDeviceTest {
 protected:
   // Every module the blitter makes goes through spirv-val.
   void Configure() override
   {
      QELConfig.qel_vk_validate = true;
      QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   }
   void TearDown() override
   {
      // The base class tears down first, while the library path is still set; the path is global
      // and would otherwise carry over to later tests.
      VkrDeviceTest::TearDown();
      QELConfig.qel_spirv_libSPIRVTools = nullptr;
   }
   void Define(uint32_t sid, uint32_t format, uint32_t w, uint32_t h, uint32_t mips = 1,
               uint32_t array = 1, uint32_t dim = QEL3D_SURFACE_DIM_TEXTURE2D, uint32_t depth = 1,
               uint32_t samples = 1, uint16_t bind = kBind)
   {
      VKR_HostOps_DefineSurface(sid, format, dim, 0, bind, 0, mips, samples, 0, 0, w, h, depth,
                                array, 0);
      // A failed ASSERT leaves only this helper, and the calling test goes on.
      ASSERT_NE(VKRenderer.surfaces[sid], nullptr);
   }
   VKRSurface *S(uint32_t sid) { return VKRenderer.surfaces[sid]; }
   // Texels of one subresource, `bpp` bytes each, rows packed.
   void Write(uint32_t sid, const void *texels, uint32_t bpp, uint32_t face = 0, uint32_t mip = 0)
   {
      QELRenderOpsMapping m{};
      // DISCARD gives up the old contents, so the loops must fill the whole subresource.
      VKR_Surface_MapMip(dev, S(sid), face, mip, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      ASSERT_NE(m.data, nullptr);
      const uint32_t row = m.width * bpp;
      for (uint32_t z = 0; z < m.depth; z++) {
         for (uint32_t y = 0; y < m.height; y++) {
            // The map has its own pitches while the source is packed. In a 4 x 4 x 4 volume of
            // 4-byte texels, row 1 of slice 2 starts at (2 * 4 + 1) * 16 = 144.
            memcpy(static_cast<uint8_t *>(m.data) + size_t(z) * m.slicePitch + size_t(y) * m.rowPitch,
                   static_cast<const uint8_t *>(texels) + (size_t(z) * m.height + y) * row, row);
         }
      }
      VKR_Surface_Unmap(dev, S(sid), &m);
   }
   template <typename T>
   std::vector<T> Read(uint32_t sid, uint32_t face = 0, uint32_t mip = 0)
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, S(sid), face, mip, QELRO_MAP_READ, &m);
      // Holds one slice, so a volume yields its first. T must be as large as a texel.
      std::vector<T> out(size_t(m.width) * m.height);
      // ASSERT cannot be used in a function that returns a value; a failed map yields zeros.
      EXPECT_NE(m.data, nullptr);
      if (m.data != nullptr) {
         for (uint32_t y = 0; y < m.height; y++) {
            memcpy(out.data() + size_t(y) * m.width,
                   static_cast<const uint8_t *>(m.data) + size_t(y) * m.rowPitch,
                   m.width * sizeof(T));
         }
      }
      VKR_Surface_Unmap(dev, S(sid), &m);
      return out;
   }
   // An image of `w` x `h` 32-bit texels for the CPU engine.
   static SVGA3dBltImage Image(std::vector<uint32_t> &px, uint32_t w, uint32_t h,
                               uint32_t format = SVGA3D_A8R8G8B8)
   {
      // Only points into the vector, which must outlive the image and keep its size.
      return SVGA3dBltImage{format, w, h, 1, w * 4, w * h * 4, px.data()};
   }
   static std::vector<uint32_t> Pattern(uint32_t n, uint32_t seed)
   {
      std::vector<uint32_t> v(n);
      uint32_t x = seed;
      for (uint32_t &p : v) {
         x = x * 1664525u + 1013904223u;
         p = x;
      }
      return v;
   }
   // Channel-wise comparison of two 8888 images within `tol`.
   static void ExpectNear(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                          int tol, const char *what)
   {
      ASSERT_EQ(got.size(), want.size()) << what;
      int bad = 0;
      // Stops after eight bad texels, each reported once, to keep a failure readable.
      for (size_t i = 0; i < got.size() && bad < 8; i++) {
         for (int c = 0; c < 4; c++) {
            const int g = (got[i] >> (8 * c)) & 0xFF, w = (want[i] >> (8 * c)) & 0xFF;
            if (std::abs(g - w) > tol) {
               ADD_FAILURE() << what << ": texel " << i << " channel " << c << " is " << g
                             << ", expected " << w;
               bad++;
               break;
            }
         }
      }
   }
   uint32_t Draws() const { return enc->counts.draws; }
};

