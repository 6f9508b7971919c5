// Software 2D logic operations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lib/svga/svga3dLogicOps.h"
#include "lib/svga/testsupport/svgaTestImage.h"
#include "main/qelStats.h"
#include "platform/qelbase/raster.h"

namespace {

// Exercises the software 2D paths: mapping logic operations to raster codes, then fills, blits,
// alpha blends, colour-keyed copies and coverage blends on small images. Expected pixels are
// worked out by hand, by a second formula or by a plainer route through the raster library. The
// later tests check that library directly, since the blit results depend on its truth tables.
// Several tests also check guard areas, so a write outside the image is noticed.
TEST(SVGA3dLogicOps, ToRasterOp)
{
   struct Case {
      uint32_t logicOp, rop3;
      int want;
   };
   // Operations 1 to 6 map to binary raster codes and ignore rop3. Operation 7 gives 0x100 plus
   // the low byte of rop3, so 0x10066 becomes 0x166. High bits of the operation are dropped as
   // well: 0x10001 acts as 1.
   const Case cases[] = {
      {1, 0, 3}, {2, 0, 10}, {3, 0, 1}, {4, 0, 7}, {5, 0, 6}, {6, 0, 9},
      {7, 0xCC, 0x1CC}, {7, 0x10066, 0x166}, {0x10001, 0, 3},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dLogicOps_ToRasterOp(c.logicOp, c.rop3), c.want) << c.logicOp;
   }
   EXPECT_DEATH(SVGA3dLogicOps_ToRasterOp(8, 0), "NOT_IMPLEMENTED .*svga3dLogicOps");
   EXPECT_DEATH(SVGA3dLogicOps_ToRasterOp(0, 0), "NOT_IMPLEMENTED .*svga3dLogicOps");
}

TEST(SVGA3dLogicOps, FillAndSameDepthBlit)
{
   SVGATestImage img(SVGA3D_A8R8G8B8, 4, 3);
   img.Fill(0);
   img.SetWord(1, 1, 0x0F0F0F0F);
   // The box is x, y, width, height. Height 5 from row 1 runs past the three rows and must be
   // clipped to rows 1 and 2, while columns 0 and 3 stay untouched.
   SVGA3dLogicOps_ColorFill(img.img(), 0xFF00FF00, SVGA3D_LOGICOP_XOR, 0, {1, 1, 2, 5});
   EXPECT_EQ(img.Word(1, 1), 0xF00FF00Fu);
   EXPECT_EQ(img.Word(2, 2), 0xFF00FF00u);
   EXPECT_EQ(img.Word(3, 1), 0u);
   EXPECT_EQ(img.Word(0, 1), 0u);
   SVGATestImage src(SVGA3D_X8R8G8B8, 4, 3);
   src.Fill(0x11);
   // The destination corner and size come first, the source corner last: pixel (3, 2) lands on (0,
   // 0). The formats differ, but both have 32 bits per pixel.
   SVGA3dLogicOps_BitBlt(src.img(), img.img(), SVGA3D_LOGICOP_OR, 0, {0, 0, 0, 1, 1, 1, 3, 2, 0});
   EXPECT_EQ(img.Word(0, 0), 0x11111111u);
   // Pattern fill through a ternary code: PATCOPY.
   SVGA3dLogicOps_ColorFill(img.img(), 0x12345678, SVGA3D_LOGICOP_ROP3, 0xF0, {0, 0, 1, 1});
   // Code 0xF0 sets bits 4 to 7, the ones selected when the pattern bit is 1, so the colour
   // replaces the pixel whatever was there.
   EXPECT_EQ(img.Word(0, 0), 0x12345678u);
   EXPECT_TRUE(img.GuardsIntact());
}

TEST(SVGA3dLogicOps, WideBlitBetweenDepthsEqualsOneConversion)
{
   constexpr uint32_t kW = 5000;
   SVGATestImage src(SVGA3D_R5G6B5, kW, 2), dst(SVGA3D_X8R8G8B8, kW, 2), ref(SVGA3D_X8R8G8B8, kW, 2);
   src.Random(1);
   // XOR reads the destination, so dst and ref must start from the same contents for the final
   // comparison to mean anything.
   dst.Fill(0x3C);
   ref.Fill(0x3C);
   SVGA3dLogicOps_BitBlt(src.img(), dst.img(), SVGA3D_LOGICOP_XOR, 0, {0, 0, 0, kW, 2, 1, 0, 0, 0});
   // The same conversion unsplit, then the xor.
   std::vector<uint8_t> conv(size_t(kW) * 4 * 2);
   ASSERT_TRUE(Raster_ConvertPixels(conv.data(), kW * 4, 32, src.bytes(), int(src.desc().rowPitch), 16,
                                    false, nullptr, 0, 0, 0, 0, kW, 2));
   // Raster code 6 is XOR, applied here to the whole converted picture at once. Any seam or offset
   // in the blit under test shows up as a difference from this reference.
   ASSERT_TRUE(Raster_RectROPCopy(ref.bytes(), ref.desc().rowPitch, conv.data(), kW * 4, 4, 0, 0, 6, 0, 0,
                                  kW, 2));
   EXPECT_EQ(dst.Copy(), ref.Copy());
   // Looks at the last pixel of the last row, which guards against both images having been left
   // unchanged.
   EXPECT_NE(dst.Word(4999, 1), 0x3C3C3C3Cu);
   EXPECT_TRUE(dst.GuardsIntact());
}

TEST(SVGA3dLogicOps, AlphaBlendEdgeCases)
{
   SVGATestImage src(SVGA3D_A8R8G8B8, 2, 1), dst(SVGA3D_A8R8G8B8, 2, 1);
   dst.SetWord(0, 0, 0x80402010);
   dst.SetWord(1, 0, 0x01020304);
   const std::vector<uint8_t> before = dst.Copy();
   const SVGA3dBltBox box = {0, 0, 0, 2, 1, 1, 0, 0, 0};
#if QEL_BUILD_STATS
   // The counters are global and other tests may have raised them, so the checks below compare
   // differences.
   const uint64_t dest0 = *QELStats_LookupCounter("SVGA3dLogicOps_AlphaBlend_Dest");
   const uint64_t copy0 = *QELStats_LookupCounter("SVGA3dLogicOps_AlphaBlend_Copy");
#endif
   src.SetWord(0, 0, 0xFFFFFFFF);
   // A constant alpha of 0 keeps the destination even under opaque white.
   SVGA3dLogicOps_AlphaBlend(src.img(), dst.img(), 0, false, box);
   EXPECT_EQ(dst.Copy(), before);
   // Alpha 128, per-pixel alpha, a transparent black source: unchanged.
   src.SetWord(0, 0, 0);
   src.SetWord(1, 0, 0);
   SVGA3dLogicOps_AlphaBlend(src.img(), dst.img(), 128, true, box);
   EXPECT_EQ(dst.Copy(), before);
   // Opaque white: half-way, d + 128 - div255(128 d).
   src.SetWord(0, 0, 0xFFFFFFFF);
   SVGA3dLogicOps_AlphaBlend(src.img(), dst.img(), 128, true, box);
   // Divides by 255 with rounding, without a division. For the top byte, 128 * 128 = 16384 gives
   // 64, so the result is 128 + 128 - 64 = 192.
   const auto div255 = [](uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; };
   uint32_t want = 0;
   for (int s = 0; s < 32; s += 8) {
      const uint32_t d = 0x80402010u >> s & 0xFF;
      want |= (d + 128 - div255(128 * d)) << s;
   }
   EXPECT_EQ(dst.Word(0, 0), want);
   // Alpha of 255 and above without per-pixel alpha copies.
   SVGA3dLogicOps_AlphaBlend(src.img(), dst.img(), 300, false, box);
   // Alpha 300 replaces the pixel with the transparent black source, where blending would have
   // kept it.
   EXPECT_EQ(dst.Word(1, 0), 0u);
#if QEL_BUILD_STATS
   // Only the alpha 0 call takes the keep path and only the alpha 300 call the copy path; the two
   // blends at 128 raise neither counter.
   EXPECT_EQ(*QELStats_LookupCounter("SVGA3dLogicOps_AlphaBlend_Dest"), dest0 + 1);
   EXPECT_EQ(*QELStats_LookupCounter("SVGA3dLogicOps_AlphaBlend_Copy"), copy0 + 1);
#endif
   // The rectangle form: per-pixel alpha 255.
   uint32_t s[4] = {0x80FF0000, 0, 0, 0}, d[4] = {0x000000FF, 0, 0, 0};
   SVGA3dLogicOps_AlphaBlendRect(s, 0, 0, 16, d, 0, 0, 16, 1, 1);
   // Source channels are added as they are, without scaling by their own alpha: red stays 0xFF.
   // Blue is 255 - 128 = 127, or 0x7F.
   EXPECT_EQ(d[0], 0x80FF007Fu);
}

TEST(SVGA3dLogicOps, VectorAndScalarBlendRowsAgree)
{
   std::mt19937 rng(9);
   // The widths reach very short rows as well as leftover pixels after whole vectors, where the
   // two versions are most likely to part.
   for (uint32_t w = 1; w <= 37; w++) {
      std::vector<uint8_t> s(4 * w), d(4 * w);
      for (uint8_t &b : s) {
         b = uint8_t(rng());
      }
      for (uint8_t &b : d) {
         b = uint8_t(rng());
      }
      for (bool perPixel : {false, true}) {
         for (uint32_t alpha : {1u, 77u, 128u, 254u, 255u, 400u}) {
            // Blending reads the destination, so both versions need their own copy of the same
            // starting row.
            std::vector<uint8_t> a = d, b = d;
            SVGA3dLogicOps_BlendRow(s.data(), a.data(), w, alpha, perPixel);
            SVGA3dLogicOps_BlendRowScalar(s.data(), b.data(), w, alpha, perPixel);
            EXPECT_EQ(a, b) << w << " " << alpha << " " << perPixel;
         }
      }
   }
}

TEST(SVGA3dLogicOps, TransparentBlit)
{
   SVGATestImage src(SVGA3D_X8R8G8B8, 3, 1), dst(SVGA3D_X8R8G8B8, 3, 1);
   src.SetWord(0, 0, 0x00FF00FF);
   src.SetWord(1, 0, 0xAAFF00FF);  // the key but for its top byte
   src.SetWord(2, 0, 0x00123456);
   const SVGA3dBltBox box = {0, 0, 0, 3, 1, 1, 0, 0, 0};
   dst.Fill(0);
   // With the flag false the top byte is left out of the key comparison, so 0xAAFF00FF matches as
   // well and is skipped.
   SVGA3dLogicOps_TransBlt(src.img(), dst.img(), 0x00FF00FF, false, box);
   EXPECT_EQ(dst.Word(0, 0), 0u);
   EXPECT_EQ(dst.Word(1, 0), 0u);
   EXPECT_EQ(dst.Word(2, 0), 0x00123456u);
   dst.Fill(0);
   // With the flag true all 32 bits must match, so pixel 1 now differs from the key and is copied.
   SVGA3dLogicOps_TransBlt(src.img(), dst.img(), 0x00FF00FF, true, box);
   EXPECT_EQ(dst.Word(0, 0), 0u);
   EXPECT_EQ(dst.Word(1, 0), 0xAAFF00FFu);
}

TEST(SVGA3dLogicOps, CoverageBlend)
{
   SVGATestImage dst(SVGA3D_A8R8G8B8, 2, 1), cov(SVGA3D_X8R8G8B8, 4, 2), gamma(SVGA3D_R8_UNORM, 512, 2);
   // Linear: byte 2 of the coverage when the colour is above the destination,
   // byte 1 below; alpha kept.
   dst.SetWord(0, 0, 0x7F204060);
   dst.SetWord(1, 0, 0x7F204060);
   cov.Fill(0);
   // The blend is passed 2, 1 as the coverage origin, so this word belongs to destination pixel
   // (0, 0).
   cov.SetWord(2, 1, 0x00800040);  // byte 2 = 0x80, byte 1 = 0x00, byte 0 = 0x40
   cov.SetWord(3, 1, 0x00FF00FF);
   SVGA3dLogicOps_ClearTypeBlend(dst.img(), gamma.img(), cov.img(), -1, 0x00A0A000, 0, 2, 1, {0, 0, 2, 1});
   // red 0x20 -> 0xA0 with 0x80; green 0x40 -> 0xA0 with 0x80; blue 0x60 -> 0x00 with 0x00.
   EXPECT_EQ(dst.Word(0, 0), 0x7F607060u);
   // Coverage byte 2 = 0xFF moves up by 255/256 of the way; byte 1 = 0 keeps blue.
   EXPECT_EQ(dst.Word(1, 0), 0x7F9F9F60u);
   // Gamma row 1: identity tables; coverage 255 takes the display colour.
   for (uint32_t i = 0; i < 256; i++) {
      // A gamma row holds two tables of 256 bytes one after the other; row 1 starts at byte 512.
      gamma.bytes()[512 + i] = uint8_t(i);
      gamma.bytes()[512 + 256 + i] = uint8_t(i);
   }
   // The linear blend changed this pixel, so it is put back first.
   dst.SetWord(0, 0, 0x7F204060);
   cov.SetWord(2, 1, 0x00FF8000);  // red 255, green 128, blue 0
   SVGA3dLogicOps_ClearTypeBlend(dst.img(), gamma.img(), cov.img(), 1, 0x00A0A0A0, 0x00112233, 2, 1,
                                 {0, 0, 1, 1});
   // Green: k = 128 * 96 = 12288, then (12288 + 48 + 128) >> 8 = 48, so 0x40 becomes 0x70.
   const int k = 128 * (0xA0 - 0x40);
   const uint32_t g = uint32_t(0x40 + ((k + (k >> 8) + 128) >> 8));
   EXPECT_EQ(dst.Word(0, 0), 0x7F110060u | g << 8);
   EXPECT_TRUE(dst.GuardsIntact());
}

// The raster operations of the base library, by truth table.
TEST(RasterROP, TruthTables)
{
   // Binary operations: result bit for (s, d) in 11, 10, 01, 00 order of the code.
   for (int rop = 0; rop < 16; rop++) {
      for (uint32_t s = 0; s < 2; s++) {
         for (uint32_t d = 0; d < 2; d++) {
            uint8_t px = uint8_t(d ? 0xFF : 0);
            const uint8_t src = uint8_t(s ? 0xFF : 0);
            ASSERT_TRUE(Raster_RectROPCopy(&px, 1, &src, 1, 1, 0, 0, rop, 0, 0, 1, 1));
            // Bit 0 of the code answers for s = d = 1 and bit 3 for s = d = 0. Code 6 has bits 1
            // and 2 set, so it gives 1 where the inputs differ.
            const uint32_t want = (uint32_t(rop) >> ((1 - s) << 1 | (1 - d))) & 1;
            EXPECT_EQ(px, want ? 0xFF : 0) << rop << " s=" << s << " d=" << d;
         }
      }
   }
   // 0xF0 and 0xCC contain all four pairings of source and destination bits, so one byte shows the
   // complete truth table.
   const struct {
      int rop;
      uint32_t s, d, want;
   } named[] = {{0, 0xF0, 0xCC, 0x00}, {1, 0xF0, 0xCC, 0xC0}, {3, 0xF0, 0xCC, 0xF0},
                {5, 0xF0, 0xCC, 0xCC}, {6, 0xF0, 0xCC, 0x3C}, {7, 0xF0, 0xCC, 0xFC},
                {10, 0xF0, 0xCC, 0x33}, {15, 0xF0, 0xCC, 0xFF}};
   for (const auto &n : named) {
      uint8_t px = uint8_t(n.d);
      const uint8_t src = uint8_t(n.s);
      Raster_RectROPCopy(&px, 1, &src, 1, 1, 0, 0, n.rop, 0, 0, 1, 1);
      EXPECT_EQ(px, n.want) << n.rop;
   }
   // Ternary: bit (p << 2 | s << 1 | d) of the code; a copy has no pattern,
   // a fill no source.
   for (uint32_t code = 0; code < 256; code += 17) {
      uint32_t px = 0xCCCCCCCC;
      const uint32_t src = 0xF0F0F0F0;
      // Adding 0x100 marks the code as ternary, the same form that SVGA3dLogicOps_ToRasterOp
      // returns.
      Raster_RectROPCopy(&px, 4, &src, 4, 4, 0, 0, 0x100 + int(code), 0, 0, 1, 1);
      uint32_t want = 0;
      for (int bit = 0; bit < 32; bit++) {
         const uint32_t s = src >> bit & 1, d = 0xCCCCCCCCu >> bit & 1;
         want |= ((code >> (s << 1 | d)) & 1) << bit;
      }
      EXPECT_EQ(px, want) << code;
      uint16_t fill = 0xCCCC;
      // The pixel is two bytes wide, so only the low half of the colour, 0xAAAA, takes part.
      Raster_RectROPFill(&fill, 2, 2, 0xFFFFAAAA, 0x100 + int(code), 0, 0, 1, 1);
      uint32_t wantFill = 0;
      for (int bit = 0; bit < 16; bit++) {
         const uint32_t p = 0xAAAAu >> bit & 1, d = 0xCCCCu >> bit & 1;
         wantFill |= ((code >> (p << 2 | d)) & 1) << bit;
      }
      EXPECT_EQ(fill, wantFill) << code;
   }
   uint8_t one = 0;
   // Refused arguments return false: three bytes per pixel, then binary code 16 where 15 is the
   // last, then 0x200, one past the ternary range.
   EXPECT_FALSE(Raster_RectROPFill(&one, 1, 3, 0, 3, 0, 0, 1, 1));
   EXPECT_FALSE(Raster_RectROPFill(&one, 1, 1, 0, 16, 0, 0, 1, 1));
   EXPECT_FALSE(Raster_RectROPCopy(&one, 1, &one, 1, 1, 0, 0, 0x200, 0, 0, 1, 1));
}

TEST(RasterROP, OverlappingCopyInsideOneImage)
{
   uint16_t img[4 * 4];
   for (uint16_t i = 0; i < 16; i++) {
      img[i] = i;
   }
   // Down and right by one: reads every source pixel before writing it.
   ASSERT_TRUE(Raster_RectROPCopy(img, 8, img, 8, 2, 0, 0, 3, 1, 1, 3, 3));
   for (uint32_t y = 1; y < 4; y++) {
      for (uint32_t x = 1; x < 4; x++) {
         // Each value equals its starting index, so it tells where it came from: (3, 3) must hold
         // 10. Copying from the top left in place would overwrite (1, 1) before it was read and
         // smear 0 along the diagonal.
         EXPECT_EQ(img[y * 4 + x], (y - 1) * 4 + (x - 1));
      }
   }
   // Up and left again.
   ASSERT_TRUE(Raster_RectROPCopy(img, 8, img, 8, 2, 1, 1, 3, 0, 0, 3, 3));
   // The second move overlaps in the other direction and brings the 3 by 3 block back, so the
   // diagonal again holds its own indices.
   EXPECT_EQ(img[0], 0);
   EXPECT_EQ(img[5], 5);
   EXPECT_EQ(img[10], 10);
}

}  // namespace
