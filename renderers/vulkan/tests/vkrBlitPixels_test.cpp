// The blits' pixels on lavapipe, read back and compared with the CPU image
// engine (logic ops, blends, keyed blits, colour fills) or with the sampling
// rule (nearest texel, bilinear filtering, sRGB encoding), under validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/svga/svga3dLogicOps.h"
#include "public/shim3dHostOps.h"
#include "renderers/vulkan/tests/vkrBlitFixture.h"
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"

namespace {

// ---- pixels ----

float Channel(uint32_t px, int c)
{
   // Channel c is byte c of the texel; for A8R8G8B8 that is blue, green, red, alpha from 0 to 3.
   return static_cast<float>((px >> (8 * c)) & 0xFF) / 255.0f;
}

uint32_t Pack(const float v[4])  // b, g, r, a in bytes 0..3
{
   uint32_t out = 0;
   for (int c = 0; c < 4; c++) {
      // Without the clamp a value above 1 would spill into the next byte: 1.2 * 255 = 306 = 0x132
      // sets a bit of the neighbouring channel.
      const float x = std::clamp(v[c], 0.0f, 1.0f);
      out |= uint32_t(std::lround(x * 255.0f)) << (8 * c);
   }
   return out;
}

// Bilinear sample of a w x h 8888 image at (u, v) in [0, 1], edges clamped.
uint32_t Bilinear(const std::vector<uint32_t> &img, uint32_t w, uint32_t h, float u, float v)
{
   // Texel centres lie at half coordinates, hence the 0.5. For a 4-wide image drawn 8 wide, target
   // x 1 has u = 1.5 / 8 = 0.1875 and x = 0.25: three quarters of texel 0 and one quarter of texel
   // 1.
   const float x = u * float(w) - 0.5f, y = v * float(h) - 0.5f;
   // floor and not a cast, which rounds towards zero. At target x 0 of the same stretch x is
   // -0.25; floor gives -1 and a weight of 0.75, where a cast would give 0 and a negative weight.
   const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
   const float fx = x - float(x0), fy = y - float(y0);
   auto at = [&](int xx, int yy) {
      // Both taps are clamped, so a position before the first centre blends texel 0 with itself.
      xx = std::clamp(xx, 0, int(w) - 1);
      yy = std::clamp(yy, 0, int(h) - 1);
      return img[size_t(yy) * w + size_t(xx)];
   };
   float out[4];
   for (int c = 0; c < 4; c++) {
      const float top = Channel(at(x0, y0), c) * (1 - fx) + Channel(at(x0 + 1, y0), c) * fx;
      const float bot = Channel(at(x0, y0 + 1), c) * (1 - fx) + Channel(at(x0 + 1, y0 + 1), c) * fx;
      out[c] = top * (1 - fy) + bot * fy;
   }
   return Pack(out);
}

TEST_F(VkrBlit, BitBltLogicOpsMatchTheCPU)
{
   // The second number is a ROP3 code and is set only in rows with logic op 7; the others pass 0.
   struct Row {
      uint16_t logicOp, rop3;
   } rows[] = {{5, 0}, {3, 0}, {2, 0}, {7, 0xCC}, {7, 0x66}, {7, 0x00}, {7, 0x33}, {1, 0}};
   // Copies 4 x 5 texels from (1, 2) to (2, 1). The two origins differ, so mixing them up changes
   // the result.
   const QELRenderOpsCopyBox box{2, 1, 0, 4, 5, 1, 1, 2, 0};
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   Define(1, SVGA3D_A8R8G8B8, 8, 8);
   Define(2, SVGA3D_A8R8G8B8, 8, 8);
   for (const Row &r : rows) {
      // Each row seeds the destination differently, and never with the source's seed 1, so neither
      // a result left by the previous row nor an unchanged source can pass.
      std::vector<uint32_t> src = Pattern(64, 1), dst = Pattern(64, 2 + r.rop3 + r.logicOp);
      Write(1, src.data(), 4);
      Write(2, dst.data(), 4);
      VKR_Blit_BitBlt(&a, &b, r.logicOp, r.rop3, &box);
      SVGA3dBltImage si = Image(src, 8, 8), di = Image(dst, 8, 8);
      // The CPU engine writes into dst through the image, which turns the vector from the old
      // contents into the expected ones. The whole surface is compared, so texels outside the box
      // must be untouched.
      SVGA3dLogicOps_BitBlt(&si, &di, r.logicOp, r.rop3, box);
      ExpectNear(Read<uint32_t>(2), dst, 0, "bit blit");
      // The blit binds its own draw state behind the shim's back. Each bit of this mask must be
      // set afterwards, so that the shim does not rely on bindings that are gone.
      EXPECT_EQ(enc->shimDirty & VKR_SHIMDIRTY_INTERNAL_DRAW, VKR_SHIMDIRTY_INTERNAL_DRAW);
   }
}

TEST_F(VkrBlit, AlphaBlends)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);
   Define(2, SVGA3D_A8R8G8B8, 8, 8);
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   const QELRenderOpsBox sb{1, 1, 0, 6, 5, 1}, db{0, 2, 0, 6, 5, 1};
   // The CPU engine takes one box with the destination origin first and the source origin last,
   // where the renderer takes two boxes.
   const SVGA3dBltBox cpu{0, 2, 0, 6, 5, 1, 1, 1, 0};
   // Constant alpha, flags, and the allowed difference. The plain opaque row must be exact; the
   // rows that use the source's alpha may differ by 2 steps of 255.
   struct Row {
      uint32_t alpha, flags;
      int tol;
   } rows[] = {{255, 0, 0}, {128, 1, 2}, {255, 1, 2}};
   for (const Row &r : rows) {
      std::vector<uint32_t> src = Pattern(64, 5), dst = Pattern(64, 6);
      // Premultiplied sources: no channel above alpha.
      for (uint32_t &p : src) {
         const uint32_t al = p >> 24;
         uint32_t q = al << 24;
         for (int c = 0; c < 3; c++) {
            // Caps each colour byte at the alpha byte: 0x40FF2010 becomes 0x40402010. In a
            // premultiplied blend the sum of source and weighted destination then stays within 1.
            q |= std::min((p >> (8 * c)) & 0xFF, al) << (8 * c);
         }
         p = q;
      }
      Write(1, src.data(), 4);
      Write(2, dst.data(), 4);
      VKR_Blit_LogicOpsAlphaBlend(&a, &b, r.alpha, r.flags, &sb, &db, nullptr);
      SVGA3dBltImage si = Image(src, 8, 8), di = Image(dst, 8, 8);
      SVGA3dLogicOps_AlphaBlend(&si, &di, r.alpha, r.flags != 0, cpu);
      ExpectNear(Read<uint32_t>(2), dst, r.tol, "alpha blend");
   }
}

TEST_F(VkrBlit, ScaledFilteredCopyAndSRGBEncode)
{
   Define(1, SVGA3D_A8R8G8B8, 4, 4);
   Define(2, SVGA3D_A8R8G8B8, 8, 8);
   std::vector<uint32_t> src = Pattern(16, 9);
   Write(1, src.data(), 4);
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   const QELRenderOpsBox sb{0, 0, 0, 4, 4, 1}, db{0, 0, 0, 8, 8, 1};
   VKR_Blit_QuadBlit(dev, &a, &b, nullptr, VKR_BLIT_KIND_FILTERED, VKR_BLIT_FLAG_LINEAR, 0, 255, 1,
                     0, &sb, &db, nullptr);
   std::vector<uint32_t> want(64);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         want[y * 8 + x] = Bilinear(src, 4, 4, (float(x) + 0.5f) / 8, (float(y) + 0.5f) / 8);
      }
   }
   // The GPU filters with limited weight precision, so a difference of 2 is allowed here where
   // unfiltered copies must match exactly.
   ExpectNear(Read<uint32_t>(2), want, 2, "linear stretch");

   // A target without an sRGB twin: the shader encodes.
   Define(3, SVGA3D_R16G16B16A16_UNORM, 4, 4);
   const QELRenderOpsImage c{3, 0, 0};
   // The source and target boxes are the same, so no filtering takes place and the values differ
   // from the source only by the curve.
   VKR_Blit_QuadBlit(dev, &a, &c, nullptr, VKR_BLIT_KIND_FILTERED, VKR_BLIT_FLAG_SRGB, 0, 255, 1, 0,
                     &sb, &sb, nullptr);
   // Four 16-bit channels make 8 bytes a texel, hence the 64-bit reads.
   const std::vector<uint64_t> got = Read<uint64_t>(3);
   // The sRGB transfer curve: linear near black, a power of 1 / 2.4 above.
   auto encode = [](float l) {
      return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
   };
   for (uint32_t i = 0; i < 16; i++) {
      // R16G16B16A16: red in the low word; the source's red is byte 2.
      const int order[4] = {2, 1, 0, 3};
      for (int k = 0; k < 4; k++) {
         const float s = Channel(src[i], order[k]);
         // Alpha is not a colour and is stored without the curve.
         const float want16 = k == 3 ? s : encode(s);
         const float g = float((got[i] >> (16 * k)) & 0xFFFF) / 65535.0f;
         // Both sides are in 0 to 1, so the allowed difference is two 8-bit steps although the
         // target has 16 bits.
         EXPECT_NEAR(g, want16, 2.0 / 255) << i << " " << k;
      }
   }
}

TEST_F(VkrBlit, ColourKeyedBlits)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);
   Define(2, SVGA3D_A8R8G8B8, 8, 8);
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   // The key's alpha byte is neither 0 nor 0xFF, so the RGB and RGBA comparisons can tell the two
   // groups of texels below apart.
   const uint32_t key = 0x80FF00FFu;
   const QELRenderOpsBox box{0, 0, 0, 8, 8, 1};
   const SVGA3dBltBox cpu{0, 0, 0, 8, 8, 1, 0, 0, 0};
   // With 0 both groups of prepared texels match the key; with 1 only those with the same alpha
   // do.
   for (uint32_t rgba : {0u, 1u}) {
      std::vector<uint32_t> src = Pattern(64, 11), dst = Pattern(64, 12);
      for (uint32_t i = 0; i < 64; i += 3) {
         src[i] = key;  // matches in all four
      }
      // Runs second and overwrites some full matches: texel 6 is a multiple of 3 but also 1 + 5,
      // and ends up matching in RGB only.
      for (uint32_t i = 1; i < 64; i += 5) {
         src[i] = (key & 0xFFFFFF) | 0x10000000u;  // matches in RGB only
      }
      Write(1, src.data(), 4);
      Write(2, dst.data(), 4);
      VKR_Blit_LogicOpsTransBlt(&a, &b, key, rgba, &box, &box, nullptr);
      SVGA3dBltImage si = Image(src, 8, 8), di = Image(dst, 8, 8);
      SVGA3dLogicOps_TransBlt(&si, &di, key, rgba != 0, cpu);
      ExpectNear(Read<uint32_t>(2), dst, 0, rgba ? "key RGBA" : "key RGB");
   }
}

TEST_F(VkrBlit, MirroredStretchAndPalette)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);
   Define(2, SVGA3D_A8R8G8B8, 8, 8);
   std::vector<uint32_t> src = Pattern(64, 21);
   Write(1, src.data(), 4);
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   const QELRenderOpsBox box{0, 0, 0, 8, 8, 1};
   VKR_Blit_LogicOpsStretchBlt(&a, &b, 3, &box, &box, nullptr);
   std::vector<uint32_t> want(64);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         // Both axes run backwards, so target texel 0 holds source texel 63. The blit is unscaled
         // and has to be exact.
         want[y * 8 + x] = src[(7 - y) * 8 + (7 - x)];
      }
   }
   ExpectNear(Read<uint32_t>(2), want, 0, "mirrored both ways");

   // Palette: P8 indices into 256 A8R8G8B8 entries.
   Define(3, SVGA3D_P8, 8, 8);
   Define(4, SVGA3D_A8R8G8B8, 256, 1);
   std::vector<uint8_t> idx(64);
   for (uint32_t i = 0; i < 64; i++) {
      idx[i] = static_cast<uint8_t>(i * 37 + (i == 63 ? 255 : 0));
   }
   idx[0] = 0;
   idx[1] = 255;
   std::vector<uint32_t> pal = Pattern(256, 22);
   // One byte per texel; the index is only looked up in the blit, so the surface holds the raw
   // numbers.
   Write(3, idx.data(), 1);
   Write(4, pal.data(), 4);
   const QELRenderOpsImage p{3, 0, 0}, table{4, 0, 0};
   const QELRenderOpsPaletteArea area{1, 2, 6, 5, 0, 1};  // destination (1, 2), source (0, 1)
   std::vector<uint32_t> dst = Pattern(64, 23);
   // The target gets a background of its own, since the blit covers 6 x 5 texels and the rest has
   // to survive.
   Write(2, dst.data(), 4);
   VKR_Blit_PaletteBlt(&p, &table, &b, &area);
   for (uint32_t y = 0; y < 5; y++) {
      for (uint32_t x = 0; x < 6; x++) {
         // Target texel (1, 2) takes its index from texel (0, 1), number 8. That index is 8 * 37 =
         // 296, cut to a byte as 40, so palette entry 40 is expected.
         dst[(2 + y) * 8 + 1 + x] = pal[idx[(1 + y) * 8 + x]];
      }
   }
   ExpectNear(Read<uint32_t>(2), dst, 0, "palette");
}

TEST_F(VkrBlit, VolumeSliceAndDepthSources)
{
   // A 4 x 4 x 4 volume: box z 2 samples slice 2 (z = 2/3, point sampled).
   Define(1, SVGA3D_A8R8G8B8, 4, 4, 1, 1, QEL3D_SURFACE_DIM_TEXTURE3D, 4,
          1, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   Define(2, SVGA3D_A8R8G8B8, 4, 4);
   std::vector<uint32_t> vol = Pattern(64, 31);
   // Write goes through the map's full depth, so one call fills the four slices from one packed
   // vector.
   Write(1, vol.data(), 4);
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   for (uint32_t z : {0u, 2u, 3u}) {
      const QELRenderOpsBox sb{0, 0, z, 4, 4, 1}, db{0, 0, 0, 4, 4, 1};
      VKR_Blit_QuadBlit(dev, &a, &b, nullptr, VKR_BLIT_KIND_ROP, 0, 0, 0, 1, 0, &sb, &db, nullptr);
      // A slice has 16 texels, so slice 2 is the range from 32 up to 48. The comparison is exact:
      // any mixing with a neighbouring slice would show.
      std::vector<uint32_t> want(vol.begin() + z * 16, vol.begin() + z * 16 + 16);
      ExpectNear(Read<uint32_t>(2), want, 0, "volume slice");
   }

   // A D32_SFLOAT depth surface is read through an R32_FLOAT view.
   Define(3, SVGA3D_D32_FLOAT, 4, 4, 1, 1, QEL3D_SURFACE_DIM_TEXTURE2D, 1, 1,
          QEL3D_SURFACE_BIND_DEPTH_STENCIL | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   // If the guest format mapped to something else, the depth read below would not test what it is
   // here for, so the test ends.
   ASSERT_EQ(S(3)->vkFormat, uint32_t{VK_FORMAT_D32_SFLOAT});
   Define(4, SVGA3D_R32_FLOAT, 4, 4);
   std::vector<float> depth(16);
   for (uint32_t i = 0; i < 16; i++) {
      // Sixteenths are exact in a float, which allows the plain equality check on the result.
      depth[i] = float(i) / 16.0f;
   }
   Write(3, depth.data(), 4);
   const QELRenderOpsImage d{3, 0, 0}, f{4, 0, 0};
   const QELRenderOpsBox box{0, 0, 0, 4, 4, 1};
   VKR_Blit_QuadBlit(dev, &d, &f, nullptr, VKR_BLIT_KIND_FILTERED, 0, 0, 255, 1, 0, &box, &box,
                     nullptr);
   EXPECT_EQ(Read<float>(4), depth);
}

TEST_F(VkrBlit, ArraySlicesAreReadThroughTheArrayShader)
{
   // A 4-slice 4 x 4 array, each slice its own pattern, blitted from one
   // slice into a 2D target: point copies of kinds 0 and 2 and a linear
   // stretch of kind 2, filtered within the slice.
   constexpr uint32_t kSlices = 4;
   Define(1, SVGA3D_A8R8G8B8, 4, 4, 1, kSlices);
   Define(2, SVGA3D_A8R8G8B8, 4, 4);
   Define(3, SVGA3D_A8R8G8B8, 8, 8);
   std::vector<std::vector<uint32_t>> slices;
   for (uint32_t i = 0; i < kSlices; i++) {
      slices.push_back(Pattern(16, 40 + i));
      // The face argument of Write is the array slice.
      Write(1, slices[i].data(), 4, i);
   }
   VKRBlitter *blitter = VKRDevice_GetBlitter(dev);
   const QELRenderOpsBox box{0, 0, 0, 4, 4, 1}, large{0, 0, 0, 8, 8, 1};
   struct Case {
      const char *name;
      uint32_t slice, kind, flags, dst;
   } const cases[] = {
      {"kind 0 from slice 2", 2, VKR_BLIT_KIND_ROP, 0, 2},
      {"kind 0 from slice 0", 0, VKR_BLIT_KIND_ROP, 0, 2},
      {"kind 2 from slice 3", 3, VKR_BLIT_KIND_FILTERED, 0, 2},
      {"kind 2 stretched linearly from slice 2", 2, VKR_BLIT_KIND_FILTERED, VKR_BLIT_FLAG_LINEAR,
       3},
   };
   for (const Case &c : cases) {
      const QELRenderOpsImage src{1, c.slice, 0}, dst{c.dst, 0, 0};
      const bool stretched = c.dst == 3;
      // Overwrites the target before each case, so the previous case's pixels cannot satisfy this
      // one.
      Write(c.dst, Pattern(stretched ? 64 : 16, 99).data(), 4);
      VKR_Blit_QuadBlit(dev, &src, &dst, nullptr, c.kind, c.flags, 0, 255, 1, 0, &box,
                        stretched ? &large : &box, nullptr);
      // Correct pixels alone would not show which shader read them. The encoder still holds the
      // variants of the last draw, and the fragment one must be the array shader.
      EXPECT_EQ(enc->current.variants[TARGI_SHADER_FRAG], blitter->ps[VKR_BLIT_PS_ARRAY]) << c.name;
      std::vector<uint32_t> want = slices[c.slice];
      if (stretched) {
         want.assign(64, 0);
         for (uint32_t y = 0; y < 8; y++) {
            for (uint32_t x = 0; x < 8; x++) {
               // The expected value filters within one slice; a tap into a neighbouring slice
               // would bring in an unrelated pattern and exceed the tolerance.
               want[y * 8 + x] =
                  Bilinear(slices[c.slice], 4, 4, (float(x) + 0.5f) / 8, (float(y) + 0.5f) / 8);
            }
         }
      }
      ExpectNear(Read<uint32_t>(c.dst), want, stretched ? 2 : 0, c.name);
   }
}

TEST_F(VkrBlit, OtherKindsReadTheChosenSliceOfAnArray)
{
   // Mirrored and opaque alpha blits from a later slice of a 4-slice array
   // read that slice, mirrored as the flags ask (llvmpipe's linear
   // rasterizer reads slice 0 through a single-slice view of a later one).
   constexpr uint32_t kSlices = 4, N = 4;
   Define(1, SVGA3D_A8R8G8B8, N, N, 1, kSlices);
   Define(2, SVGA3D_A8R8G8B8, N, N);
   std::vector<std::vector<uint32_t>> slices;
   for (uint32_t i = 0; i < kSlices; i++) {
      slices.push_back(Pattern(N * N, 70 + i));
      Write(1, slices[i].data(), 4, i);
   }
   const QELRenderOpsBox box{0, 0, 0, N, N, 1};
   struct Case {
      const char *name;
      uint32_t slice, kind, flags;
   } const cases[] = {
      {"kind 4 mirrored in x from slice 2", 2, VKR_BLIT_KIND_MIRRORED, VKR_BLIT_FLAG_MIRROR_X},
      {"kind 4 mirrored in x and y from slice 3", 3, VKR_BLIT_KIND_MIRRORED,
       VKR_BLIT_FLAG_MIRROR_X | VKR_BLIT_FLAG_MIRROR_Y},
      {"kind 4 unmirrored from slice 1", 1, VKR_BLIT_KIND_MIRRORED, 0},
      {"kind 1 opaque from slice 2", 2, VKR_BLIT_KIND_ALPHA, 0},
   };
   for (const Case &c : cases) {
      const QELRenderOpsImage src{1, c.slice, 0}, dst{2, 0, 0};
      // A fresh background for each case, with a seed that none of the slices use.
      Write(2, Pattern(N * N, 99).data(), 4);
      VKR_Blit_QuadBlit(dev, &src, &dst, nullptr, c.kind, c.flags, 0, 255, 1, 0, &box, &box,
                        nullptr);
      std::vector<uint32_t> want(N * N);
      for (uint32_t y = 0; y < N; y++) {
         for (uint32_t x = 0; x < N; x++) {
            // Mirroring turns the source coordinate round. With both flags, target (0, 1) reads
            // source (3, 2), texel 2 * 4 + 3 = 11.
            const uint32_t sx = (c.flags & VKR_BLIT_FLAG_MIRROR_X) ? N - 1 - x : x;
            const uint32_t sy = (c.flags & VKR_BLIT_FLAG_MIRROR_Y) ? N - 1 - y : y;
            want[y * N + x] = slices[c.slice][sy * N + sx];
         }
      }
      ExpectNear(Read<uint32_t>(2), want, 0, c.name);
   }
}

TEST_F(VkrBlit, FourDifferingSamplesResolveToTheirMean)
{
   // The samples of the edge pixels of a quad over [0, 5.7) x [0, 4.5)
   // differ: 0 to 4 of the 4 standard sample positions are covered.
   ASSERT_TRUE(dev->props.limits.standardSampleLocations);
   // The expected mean is computed from the standard sample positions, so it holds only on a
   // device that uses them.
   ASSERT_FALSE(dev->ext.sampleLocations) << "the blit's samples would sit at the centre";
   constexpr uint32_t N = 8;
   constexpr float kRight = 5.7f, kBottom = 4.5f;
   // Vulkan's standard positions for four samples, as offsets within the pixel.
   constexpr float kPositions[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f},
                                       {0.625f, 0.875f}};
   const uint8_t background[4] = {0, 200, 255, 128}, colour[4] = {255, 0, 60, 255};  // RGBA
   Define(1, SVGA3D_R8G8B8A8_UNORM, N, N, 1, 1, QEL3D_SURFACE_DIM_TEXTURE2D, 1, 4);
   Define(2, SVGA3D_R8G8B8A8_UNORM, N, N);
   Define(3, SVGA3D_R8G8B8A8_UNORM_SRGB, N, N);
   VkClearColorValue clear{};
   float fill[1][4];
   for (int c = 0; c < 4; c++) {
      clear.float32[c] = float(background[c]) / 255.0f;
      fill[0][c] = float(colour[c]) / 255.0f;
   }
   // Sets the four samples of each pixel to the background, so that samples the quad misses have a
   // known value.
   VKR_CommandEncoder_ClearColorImage(enc, S(1), clear,
                                      VkImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
   VKRBlitter *b = VKRDevice_GetBlitter(dev);
   VKRResourceView *rtv = VKR_ResourceView_GetCachedView(dev, dev->viewCache, VKR_VIEW_RT, S(1),
                                                         SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D, 0,
                                                         0, 0);
   ASSERT_TRUE(VKR_ResourceView_HasObject(rtv));
   // The whole target's corners, then the quad's in between.
   const QELRenderOpsBox whole{0, 0, 0, N, N, 1};
   Shim3DQuadVertex corners[4], v[4];
   // Yields the positions that cover the whole target. Corner 1 lies to the right of corner 0 and
   // corner 2 below it, which the interpolation below relies on.
   Shim3D_ComputeBlitQuad(&whole, N, N, &whole, N, N, false, corners, 0.0f);
   const float fx[4] = {0, kRight / N, 0, kRight / N}, fy[4] = {0, 0, kBottom / N, kBottom / N};
   for (int i = 0; i < 4; i++) {
      // Starts from a full vertex, so the fields other than the position are filled as well. The
      // right edge then lies 5.7 / 8 = 0.7125 of the way from corner 0 to corner 1.
      v[i] = corners[0];
      for (int k = 0; k < 2; k++) {
         v[i].position[k] = corners[0].position[k] +
                            (corners[1].position[k] - corners[0].position[k]) * fx[i] +
                            (corners[2].position[k] - corners[0].position[k]) * fy[i];
      }
   }
   // Zeroed first, so members not set below are null or 0. The quad points to v, fill and the
   // blitter's own state, which must stay alive until the draw call.
   VKRInternalQuad q{};
   q.vertices = v;
   q.stride = sizeof(Shim3DQuadVertex);
   q.layout = b->vertexLayout;
   q.vs = b->vs;
   q.ps = b->ps[VKR_BLIT_PS_SOLID];
   q.constants = fill;
   q.constantCount = 1;
   // A bit mask of shader stages; only the fragment stage gets the fill colour.
   q.constantStages = 1u << TARGI_SHADER_FRAG;
   q.target = rtv;
   q.targetWidth = q.targetHeight = N;
   q.blend = b->blend[VKR_BLIT_BLEND_OPAQUE];
   q.depthStencil = &b->depthStencil;
   q.rasterizer = &b->rasterizer;
   q.maxDepth = 1.0f;
   VKR_Blit_DrawInternalQuad(dev, q);

   // The mean of each pixel's samples.
   std::vector<float> mean(size_t(N) * N * 4);
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         int covered = 0;
         for (const auto &p : kPositions) {
            // Counts the samples inside the quad. In pixel (5, 4) only the first one is, at
            // (5.375, 4.125); the others miss the right or the bottom edge. Pixel (0, 4) has two
            // and pixel (5, 0) three, so partial coverage occurs in each amount.
            covered += float(x) + p[0] < kRight && float(y) + p[1] < kBottom;
         }
         for (int c = 0; c < 4; c++) {
            // Red of pixel (5, 4) is (1 * 255 + 3 * 0) / 4 = 63.75. The mean is kept as a float so
            // that only the GPU's result is rounded.
            mean[(y * N + x) * 4 + c] =
               (float(covered) * colour[c] + float(4 - covered) * background[c]) / 4.0f;
         }
      }
   }
   const QELRenderOpsImage a{1, 0, 0}, same{2, 0, 0}, other{3, 0, 0};
   struct Case {
      const char *name;
      const QELRenderOpsImage *dst;
      uint32_t draws;
   } const cases[] = {
      {"same format: the transfer resolve", &same, 0},
      // The bytes are the source's: both are viewed in the given format.
      {"another format: the resolve shader", &other, 1},
   };
   for (const Case &c : cases) {
      // Read again for each case. The difference tells the two ways apart, since the transfer
      // resolve issues no draw and the shader resolve issues one.
      const uint32_t before = Draws();
      VKR_Surface_DXResolveCopy(&a, c.dst, SVGA3D_R8G8B8A8_UNORM);
      EXPECT_EQ(Draws(), before + c.draws) << c.name;
      const std::vector<uint32_t> got = Read<uint32_t>(c.dst->sid);
      for (size_t i = 0; i < got.size(); i++) {
         for (int k = 0; k < 4; k++) {
            // Unorm rounding of the exact mean.
            EXPECT_NEAR(float((got[i] >> (8 * k)) & 0xFF), mean[i * 4 + k], 1.0f)
               << c.name << ": pixel " << i << " channel " << k;
         }
      }
   }
}

TEST_F(VkrBlit, WindowScaleFiltersWhenGrowing)
{
   Define(1, SVGA3D_A8R8G8B8, 100, 100);
   Define(2, SVGA3D_A8R8G8B8, 200, 100);
   std::vector<uint32_t> src(100 * 100);
   for (uint32_t y = 0; y < 100; y++) {
      for (uint32_t x = 0; x < 100; x++) {
         // Neighbours are black and white, so point sampling can return nothing in between and any
         // grey proves filtering.
         src[y * 100 + x] = ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
      }
   }
   Write(1, src.data(), 4);
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0};
   const QELRenderOpsBox sb{0, 0, 0, 100, 100, 1};
   // Wider: linear.
   const QELRenderOpsBox wide{0, 0, 0, 200, 50, 1};
   // The target grows in x and shrinks in y; growing along one axis is enough for linear
   // filtering.
   VKR_Blit_WindowScale(&a, &b, &sb, &wide, nullptr);
   std::vector<uint32_t> got = Read<uint32_t>(2);
   uint32_t mixed = 0;
   for (uint32_t y = 0; y < 50; y++) {
      for (uint32_t x = 0; x < 200; x++) {
         // Target row 0 falls halfway between source rows 0 and 1, whose checks are opposite. Each
         // expected texel is therefore a middle grey, about 128.
         const uint32_t w =
            Bilinear(src, 100, 100, (float(x) + 0.5f) / 200, (float(y) + 0.5f) / 50);
         const uint32_t g = got[y * 200 + x];
         EXPECT_NEAR(int(g & 0xFF), int(w & 0xFF), 2) << x << " " << y;
         // Counts greys well away from both ends, as a check that does not depend on Bilinear.
         mixed += (g & 0xFF) > 8 && (g & 0xFF) < 247;
      }
   }
   EXPECT_GT(mixed, 0u);
   // Smaller: point sampled, every texel black or white; a clip keeps the rest.
   std::vector<uint32_t> before = Pattern(200 * 100, 3);
   Write(2, before.data(), 4);
   const QELRenderOpsBox small{0, 0, 0, 50, 50, 1};
   // Left, top, right, bottom: the upper half of the 50 x 50 target box.
   const QELRenderOpsSignedRect clip{0, 0, 50, 25};
   VKR_Blit_WindowScale(&a, &b, &sb, &small, &clip);
   got = Read<uint32_t>(2);
   for (uint32_t y = 0; y < 100; y++) {
      for (uint32_t x = 0; x < 200; x++) {
         // Halving puts the centre of target x at 2 * x + 1 in the source, on the border of two
         // texels, and the nearest rule takes the upper one: target (0, 0) reads source (1, 1).
         const uint32_t want =
            x < 50 && y < 25 ? src[(2 * y + 1) * 100 + 2 * x + 1] : before[y * 200 + x];
         ASSERT_EQ(got[y * 200 + x], want) << x << " " << y;
      }
   }
}

TEST_F(VkrBlit, ApplyColorKeyCopiesWhereTheKeyMatches)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);  // destination
   Define(2, SVGA3D_A8R8G8B8, 8, 8);  // key
   Define(3, SVGA3D_A8R8G8B8, 8, 8);  // source
   const uint32_t key = 0xFF102030u;
   std::vector<uint32_t> dst = Pattern(64, 41), src = Pattern(64, 42), keys = Pattern(64, 43);
   for (uint32_t i = 0; i < 64; i += 3) {
      keys[i] = key;
   }
   Write(1, dst.data(), 4);
   Write(2, keys.data(), 4);
   Write(3, src.data(), 4);
   const QELRenderOpsImage d{1, 0, 0}, k{2, 0, 0}, s{3, 0, 0};
   // Left and top are inside, right and bottom outside: 5 x 5 texels from (2, 1).
   const QELRenderOpsSignedRect rect{2, 1, 7, 6};
   uint8_t corners[16];
   // The entry point takes the rectangle as 16 raw bytes, its four 32-bit edges in order.
   memcpy(corners, &rect, sizeof corners);
   // The source origin travels as one 64-bit value, x in the low half and y in the high half.
   const uint64_t srcPoint = (uint64_t{2} << 32) | 1;  // (1, 2)
   VKR_Blit_BasicApplyColorKey(&d, &k, &s, key, srcPoint, corners);
   std::vector<uint32_t> want = dst;
   for (int32_t y = rect.top; y < rect.bottom; y++) {
      for (int32_t x = rect.left; x < rect.right; x++) {
         // The comparison covers the alpha byte too. The key image is read at the destination's
         // position, while the source has its own origin.
         if (keys[y * 8 + x] == key) {
            // Target (4, 1), texel 12, has the key and takes source (4 - 2 + 1, 1 - 1 + 2) = (3,
            // 2), texel 19.
            want[y * 8 + x] = src[(y - rect.top + 2) * 8 + (x - rect.left + 1)];
         }
      }
   }
   ExpectNear(Read<uint32_t>(1), want, 0, "colour key");
}

TEST_F(VkrBlit, CoverageBlends)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);    // temporary
   Define(2, SVGA3D_A8R8G8B8, 8, 8);    // destination
   Define(3, SVGA3D_A8R8G8B8, 512, 16); // gamma table
   Define(4, SVGA3D_A8R8G8B8, 8, 8);    // coverage
   const QELRenderOpsImage t{1, 0, 0}, d{2, 0, 0}, g{3, 0, 0}, a{4, 0, 0};
   const uint32_t color = 0xFFC04010u, color2 = 0xFF20E0A0u;
   const QELRenderOpsBox box{1, 2, 0, 5, 4, 1};
   // Shifts the coverage lookup against the destination: target (1, 2) reads coverage texel (2,
   // 1). A negative and a positive offset are used, so a lost sign shows.
   const int32_t offX = 1, offY = -1;
   std::vector<uint32_t> dst = Pattern(64, 51), cov = Pattern(64, 52);
   // Two textures: per channel coverage x where the destination is below the colour, else y.
   Write(2, dst.data(), 4);
   Write(4, cov.data(), 4);
   // The gamma row of -1 selects the variant without a gamma table; the table surface is passed
   // but has not been written yet.
   VKR_Blit_LogicOpsClearTypeBlend(&t, &d, &g, &a, -1, color, color2, offX, offY, &box);
   std::vector<uint32_t> want = dst;
   const int rgb[3] = {2, 1, 0};  // red, green, blue bytes
   for (uint32_t y = 0; y < box.h; y++) {
      for (uint32_t x = 0; x < box.w; x++) {
         const uint32_t old = dst[(box.y + y) * 8 + box.x + x];
         const uint32_t c = cov[(box.y + y + offY) * 8 + box.x + x + offX];
         float out[4];
         for (int k = 0; k < 3; k++) {
            const float dv = Channel(old, rgb[k]), cv = Channel(color, rgb[k]);
            // The red byte of the coverage is used where the destination is below the colour and
            // the green byte elsewhere, decided for each channel on its own.
            const float coverage = dv < cv ? Channel(c, 2) : Channel(c, 1);
            // Moves from the old value to the colour by the coverage: old 0x40, colour 0xC0 and
            // coverage one half give 0x80.
            out[rgb[k]] = dv + (cv - dv) * coverage;
         }
         // The destination's alpha is kept.
         out[3] = Channel(old, 3);
         want[(box.y + y) * 8 + box.x + x] = Pack(out);
      }
   }
   ExpectNear(Read<uint32_t>(2), want, 1, "two-texture coverage");

   // Three textures: coverage (1, 0, 0.5) takes the second colour's red,
   // keeps the green and blends blue through the gamma row.
   std::vector<uint32_t> table(512 * 16);
   const uint32_t row = 5;
   // A row holds two tables side by side, 0 to 255 forward and 256 to 511 back, with the value in
   // the alpha byte. The second is inverted on purpose, so a result that went through it can be
   // recognised.
   for (uint32_t k = 0; k < 256; k++) {
      table[row * 512 + k] = k << 24;                // forward: identity
      table[row * 512 + 256 + k] = (255 - k) << 24;  // inverse: inverted
   }
   Write(3, table.data(), 4);
   for (uint32_t &c : cov) {
      c = 0xFF000000u | (255u << 16) | (0u << 8) | 128u;  // r 1, g 0, b 0.5
   }
   // The first blend changed the destination, so it is written again before the second one.
   Write(2, dst.data(), 4);
   Write(4, cov.data(), 4);
   VKR_Blit_LogicOpsClearTypeBlend(&t, &d, &g, &a, int32_t(row), color, color2, 0, 0, &box);
   std::vector<uint32_t> got = Read<uint32_t>(2);
   for (uint32_t y = 0; y < box.h; y++) {
      for (uint32_t x = 0; x < box.w; x++) {
         const uint32_t i = (box.y + y) * 8 + box.x + x;
         // Full coverage takes the second colour's red as it is. Had it gone through the inverted
         // table, 0x20 would come out as 0xDF.
         EXPECT_EQ((got[i] >> 16) & 0xFF, (color2 >> 16) & 0xFF) << i;
         EXPECT_EQ((got[i] >> 8) & 0xFF, (dst[i] >> 8) & 0xFF) << i;
         // Blue is blended in the table's space. With an old value of 144 and the colour's 16,
         // coverage 128 / 255 gives about 80, which the inverted half turns into 175.
         const float b = Channel(dst[i], 0) + (Channel(color, 0) - Channel(dst[i], 0)) * (128.f / 255);
         EXPECT_NEAR(int(got[i] & 0xFF), 255 - int(std::lround(b * 255)), 1) << i;
         EXPECT_EQ(got[i] >> 24, dst[i] >> 24) << i;
      }
   }
}

TEST_F(VkrBlit, RopFillMatchesTheCPU)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);
   VKRResourceView *view = VKR_ResourceView_GetCachedView(dev, dev->viewCache, VKR_VIEW_RT, S(1),
                                                          SVGA3D_A8R8G8B8, SHIM3D_DIM_2D, 0, 0, 0);
   ASSERT_TRUE(VKR_ResourceView_HasObject(view));
   const QELRenderOpsRect rect{1, 2, 5, 3};
   for (uint16_t op : {5, 3, 4, 2}) {
      // The seed depends on the operation, so the pixels of the previous one cannot pass.
      std::vector<uint32_t> px = Pattern(64, 61 + op);
      Write(1, px.data(), 4);
      const uint32_t color = 0x80C03F12u;
      VKR_Draw_ColorFill(dev, view, color, op, 0, &rect);
      SVGA3dBltImage img = Image(px, 8, 8);
      // Works in place on px, which holds the expected surface afterwards. Texels outside the 5 x
      // 3 rectangle are compared as well.
      SVGA3dLogicOps_ColorFill(&img, color, op, 0, SVGA3dRect{1, 2, 5, 3});
      ExpectNear(Read<uint32_t>(1), px, 0, "ROP fill");
   }
   // An unsupported ROP3 code draws nothing.
   std::vector<uint32_t> px = Pattern(64, 70);
   Write(1, px.data(), 4);
   const uint32_t draws = Draws();
   VKR_Draw_ColorFill(dev, view, 0xFFFFFFFFu, 7, 0x5A, &rect);
   // The draw count is checked besides the pixels, because a draw that happened to write the old
   // values would leave the surface equal.
   EXPECT_EQ(Draws(), draws);
   ExpectNear(Read<uint32_t>(1), px, 0, "unsupported ROP3");
}

TEST_F(VkrBlit, MipGenerationThroughAViewOfAnotherFormat)
{
   // An R8G8B8A8 chain viewed as its sRGB twin: each level is drawn from the
   // one above through the view's format, so filtering happens in linear space.
   Define(1, SVGA3D_R8G8B8A8_UNORM, 4, 4, 3);
   std::vector<uint32_t> top = Pattern(16, 81);
   Write(1, top.data(), 4);
   Shim3DViewDesc d{};
   d.kind = SHIM3D_VIEW_SR;
   d.sid = 1;
   d.format = SVGA3D_R8G8B8A8_UNORM_SRGB;
   d.dimension = SHIM3D_DIM_2D;
   d.mipCount = 3;
   d.layerCount = 1;
   // Created outside the view cache, so the test owns it and destroys it at the end.
   VKRResourceView *view = VKR_ResourceView_Create(dev, S(1), &d, false);
   ASSERT_TRUE(VKR_ResourceView_HasObject(view));
   // The test is about a view whose format differs from the surface's; with equal formats it would
   // say nothing about that case.
   ASSERT_NE(view->vkFormat, static_cast<VkFormat>(S(1)->vkFormat));
   auto state = std::make_unique<Shim3DDrawState>();
   auto dirty = std::make_unique<Shim3DDirtyState>();
   memset(state.get(), 0, sizeof *state);
   state->predication = {0xFFFFFFFFu, 0};
   const uint32_t draws = Draws();
   VKRHostOps.GenMips(1, state.get(), dirty.get(), view, 0);
   // One draw for each level below the top: 4 to 2 and 2 to 1.
   EXPECT_EQ(Draws(), draws + 2);
   auto decode = [](float c) {
      return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
   };
   auto encode = [](float l) {
      return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
   };
   std::vector<uint32_t> level = top;
   for (uint32_t mip = 1, w = 2; mip < 3; mip++, w /= 2) {
      std::vector<uint32_t> want(size_t(w) * w);
      for (uint32_t y = 0; y < w; y++) {
         for (uint32_t x = 0; x < w; x++) {
            float out[4];
            for (int c = 0; c < 4; c++) {
               float sum = 0;
               for (uint32_t k = 0; k < 4; k++) {
                  // k runs over a 2 x 2 block, k / 2 being the row and k % 2 the column, in a
                  // level twice as wide. Texel (1, 0) of mip 1 averages texels 2, 3, 6 and 7.
                  const float v = Channel(level[(2 * y + k / 2) * (2 * w) + 2 * x + k % 2], c);
                  sum += c == 3 ? v : decode(v);
               }
               // Colours are averaged in linear space and encoded again: half black and half white
               // gives about 188, not 128. Alpha is averaged directly.
               out[c] = c == 3 ? sum / 4 : encode(sum / 4);
            }
            want[y * w + x] = Pack(out);
         }
      }
      // The next level is predicted from the pixels read back, not from the computed ones, so
      // rounding does not add up from level to level.
      level = Read<uint32_t>(1, 0, mip);
      ExpectNear(level, want, 2, "mip level");
   }
   VKR_ResourceView_Destroy(dev, view);
}

TEST_F(VkrBlit, SurfaceCopiesAndStretchesThroughTheQuad)
{
   // X8R8G8B8 into A8R8G8B8: the swizzles differ, so the copier draws a
   // quad and alpha becomes one; the linear stretch between them too.
   Define(1, SVGA3D_X8R8G8B8, 4, 4);
   Define(2, SVGA3D_A8R8G8B8, 4, 4);
   Define(3, SVGA3D_A8R8G8B8, 8, 8);
   std::vector<uint32_t> src = Pattern(16, 91);
   Write(1, src.data(), 4);
   std::vector<uint32_t> opaque = src;
   for (uint32_t &p : opaque) {
      // The X byte of the source holds pattern bits that have no meaning; a reader of X8R8G8B8
      // sees alpha as one, so the copy must store 0xFF.
      p |= 0xFF000000u;
   }
   const QELRenderOpsImage a{1, 0, 0}, b{2, 0, 0}, c{3, 0, 0};
   const QELRenderOpsCopyBox cb{0, 0, 0, 4, 4, 1, 0, 0, 0};
   uint32_t draws = Draws();
   VKR_Surface_CopyBox(dev, &a, &b, &cb, false);
   // One draw shows that the copy went through the quad. A transfer copy would issue none and
   // would carry the X byte over.
   EXPECT_EQ(Draws(), draws + 1);
   ExpectNear(Read<uint32_t>(2), opaque, 0, "quad copy");
   const QELRenderOpsBox sb{0, 0, 0, 4, 4, 1}, db{0, 0, 0, 8, 8, 1};
   draws = Draws();
   VKR_Surface_StretchBlt(&a, &c, &sb, &db, 1, nullptr);
   EXPECT_EQ(Draws(), draws + 1);
   std::vector<uint32_t> want(64);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         // Sampled from the opaque version, as the alpha of one has to come out of the stretch as
         // well.
         want[y * 8 + x] = Bilinear(opaque, 4, 4, (float(x) + 0.5f) / 8, (float(y) + 0.5f) / 8);
      }
   }
   ExpectNear(Read<uint32_t>(3), want, 2, "quad stretch");
}

}  // namespace
