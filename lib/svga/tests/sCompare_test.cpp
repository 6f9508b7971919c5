// Image comparer and the built-in font.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "lib/svga/sCompare.h"
#include "lib/svga/sFont.h"
#include "lib/svga/testsupport/svgaTestImage.h"
#include "platform/qelbase/logCapture.h"

namespace {

TEST(SCompareBits, MasksOfTheTable)
{
   struct Case {
      uint32_t format;
      uint64_t a, b;  // one texel each
      bool equal;
   };
   // Bits that belong to no channel must not count: X1R5G5B5 drops bit 15, so 0x0001 equals
   // 0x8001, and Z_D24X8 drops the low byte. For X32_G8X24 a difference in the top byte is
   // ignored, while a 1 in bit 32 makes the texels differ.
   const Case cases[] = {
      {SVGA3D_X8R8G8B8, 0x00123456, 0xFF123456, true},
      {SVGA3D_X8R8G8B8, 0x00123456, 0x00123457, false},
      {SVGA3D_A8R8G8B8, 0x00123456, 0xFF123456, false},
      {SVGA3D_X1R5G5B5, 0x0001, 0x8001, true},
      {SVGA3D_Z_D24X8, 0x12345600, 0x123456FF, true},
      {SVGA3D_Z_D24X8, 0x12345600, 0xFF345600, false},  // the top depth byte counts
      {SVGA3D_X24_G8_UINT, 0x12FFFFFF, 0x12000000, true},
      {SVGA3D_R32_FLOAT_X8X24, 0xFFFFFFFF00000001ull, 0x0000000000000001ull, true},
      {SVGA3D_X32_G8X24_UINT, 0xFF00000000000000ull, 0, true},
      {SVGA3D_X32_G8X24_UINT, 0x0000000100000000ull, 0, false},
      {SVGA3D_R8_UNORM, 1, 2, false},
   };
   for (const Case &c : cases) {
      SVGATestImage a(c.format, 1, 1), b(c.format, 1, 1);
      // Takes the low-order bytes of the uint64_t, which needs a little-endian host and a texel of
      // at most 8 bytes.
      const uint32_t n = SVGA3dFormatDescTable[c.format].bytesPerBlock;
      memcpy(a.bytes(), &c.a, n);
      memcpy(b.bytes(), &c.b, n);
      EXPECT_EQ(SCompare_CompareBits(a.img(), b.img(), false), c.equal) << c.format;
   }
   // The element size does not simply follow the block size: an 8-byte texel is one 8-byte
   // element, but DXT1 blocks and the 16-byte float format go byte by byte.
   EXPECT_EQ(SCompare_BitsRow(SVGA3D_DXT1).elementSize, 1u);
   EXPECT_EQ(SCompare_BitsRow(SVGA3D_R16G16B16A16_FLOAT).elementSize, 8u);
   EXPECT_EQ(SCompare_BitsRow(SVGA3D_R32G32B32A32_FLOAT).elementSize, 1u);
}

TEST(SCompareBits, LogsTheFirstDifferenceAndIgnoresPadding)
{
   // The last argument is row padding in bytes. Three 2-byte texels take 6 bytes, so a has a pitch
   // of 8 and b one of 12.
   SVGATestImage a(SVGA3D_R16_UNORM, 3, 2, 1, 0, 2), b(SVGA3D_R16_UNORM, 3, 2, 1, 0, 6);
   a.Fill(0);
   b.Fill(0);
   b.bytes()[b.desc().rowPitch - 1] = 0xFF;  // padding of b's first row
   EXPECT_TRUE(SCompare_CompareBits(a.img(), b.img(), true));
   // Texel (1, 1) lies at 8 + 2 = 10 in a but at 12 + 2 = 14 in b, so the expected message gives
   // the offset within the first image.
   b.SetHalf(1, 1, 0xBEEF);
   LogCapture capture;
   EXPECT_FALSE(SCompare_CompareBits(a.img(), b.img(), true));
   EXPECT_TRUE(capture.Contains("SCompare:   uint16 differs at srcOffset 10: expected 0x0000, got 0xBEEF"));
   SVGATestImage flat(SVGA3D_R16_UNORM, 3, 0), flat2(SVGA3D_R16_UNORM, 3, 0);
   EXPECT_TRUE(SCompare_CompareBits(flat.img(), flat2.img(), true));
   // Different layouts compare their bytes: 2 RGBA8 texels against 4 R16 ones.
   SVGATestImage r8(SVGA3D_R8G8B8A8_UNORM, 2, 1), r16(SVGA3D_R16_UNORM, 4, 1);
   r8.Fill(7);
   r16.Fill(7);
   EXPECT_TRUE(SCompare_CompareBitsAnyFormat(r8.img(), r16.img(), false));
   r16.bytes()[7] = 8;
   EXPECT_FALSE(SCompare_CompareBitsAnyFormat(r8.img(), r16.img(), false));
   // Two R16 texels make a row of 4 bytes against the 8 of r8. Unequal sizes stop the process
   // instead of returning false.
   SVGATestImage narrow(SVGA3D_R16_UNORM, 2, 1);
   EXPECT_DEATH(SCompare_CompareBitsAnyFormat(r8.img(), narrow.img(), false), "VERIFY .*sCompare");
   SVGATestImage r32(SVGA3D_R32_FLOAT, 2, 1);
   r32.Fill(7);
   EXPECT_TRUE(SCompare_CompareBitsAnyFormat(r8.img(), r32.img(), false));
}

TEST(SCompareTolerance, ChannelErrors)
{
   const float inf = std::numeric_limits<float>::infinity();
   const float nan = std::numeric_limits<float>::quiet_NaN();
   struct Case {
      bool clamp, halve;
      float a, b, want;
   };
   // Infinity on either side gives error 0, even against NaN, while NaN against a finite value
   // gives 1, or 0.5 when halved. Other differences are halved if asked and then capped at 1: -1
   // against 1 is 2, halved to 1, and -3 against 3 is 6, capped to 1. With clamp, -3 first becomes
   // 0, which leaves 0.5 against 0.5.
   const Case cases[] = {
      {false, false, inf, 1.0f, 0.0f},
      {false, false, nan, 0.5f, 1.0f},
      {false, true, nan, 0.5f, 0.5f},
      {false, false, nan, inf, 0.0f},
      {false, false, 0.0f, 0.0f, 0.0f},
      {false, false, 0.25f, 0.5f, 0.25f},
      {false, true, -1.0f, 1.0f, 1.0f},
      {false, true, 0.0f, 1.0f, 0.5f},
      {false, false, -3.0f, 3.0f, 1.0f},
      {true, false, -3.0f, 0.5f, 0.5f},
   };
   for (const Case &c : cases) {
      EXPECT_FLOAT_EQ(SCompare_ChannelError(c.clamp, c.halve, c.a, c.b), c.want) << c.a << " " << c.b;
   }
}

TEST(SCompareTolerance, DefaultsAndLogging)
{
   SVGATestImage a(SVGA3D_Z_D24S8, 2, 2), b(SVGA3D_Z_D24S8, 2, 2);
   a.Fill(0);
   b.Fill(0);
   b.SetWord(1, 1, 0xFF);  // the stencil only
   EXPECT_TRUE(SCompare_CompareDefault(a.img(), b.img(), true));
   // Replaces the stencil value with a depth of 0x800000, about half of the 24-bit range. Offset
   // 12 is one row of 8 bytes plus one 4-byte texel.
   b.SetWord(1, 1, 0x80000000);
   LogCapture capture;
   EXPECT_FALSE(SCompare_CompareDefault(a.img(), b.img(), true));
   EXPECT_EQ(capture.Count("SCompare: (  red) offset=12, error=0.50"), 1u);
   EXPECT_EQ(capture.Count("SCompare: (alpha) offset=12"), 1u);
   SVGATestImage c(SVGA3D_R8G8B8A8_UNORM, 1, 1), d(SVGA3D_R8G8B8A8_UNORM, 1, 1);
   c.SetWord(0, 0, 0x00000010);
   d.SetWord(0, 0, 0x00000020);
   EXPECT_TRUE(SCompare_CompareDefault(c.img(), d.img(), false));
   const SCompareTolerance exact = {0, 0, 0, 0};
   EXPECT_FALSE(SCompare_CompareTolerance(c.img(), d.img(), exact, false));
   // Alpha tolerance of the 2-bit alpha formats.
   SVGATestImage e(SVGA3D_R10G10B10A2_UNORM, 1, 1), f(SVGA3D_R10G10B10A2_UNORM, 1, 1);
   // With two bits of alpha, the neighbouring codes 1 and 2 decode to 1/3 and 2/3, so the default
   // tolerance has to admit an error of about 0.33 here.
   e.SetWord(0, 0, 1u << 30);
   f.SetWord(0, 0, 2u << 30);
   EXPECT_TRUE(SCompare_CompareDefault(e.img(), f.img(), false));
   // Typeless images are decoded as their typed formats.
   SVGATestImage g(SVGA3D_R32_TYPELESS, 1, 1), h(SVGA3D_R32_TYPELESS, 1, 1);
   const float one = 1.0f, almost = 0.95f;
   memcpy(g.bytes(), &one, 4);
   memcpy(h.bytes(), &almost, 4);
   EXPECT_TRUE(SCompare_CompareDefault(g.img(), h.img(), false));
}

// Returns a new image that the caller owns; the tests put it straight into a unique_ptr.
SVGATestImage *Grey(uint32_t w, uint32_t h, uint8_t v)
{
   auto *img = new SVGATestImage(SVGA3D_X8R8G8B8, w, h);
   img->Fill(v);
   return img;
}

TEST(SCompareMeasures, RMSAndPSNR)
{
   std::unique_ptr<SVGATestImage> a(Grey(9, 3, 0)), b(Grey(9, 3, 0));
   // One texel off by (3, 4, 0): distance 7; squared 49 over 27 texels.
   b->SetWord(8, 2, 0x00000403);
   SCompareRMS r = SCompare_RMSErrorWhole(a->img(), b->img());
   EXPECT_DOUBLE_EQ(r.rms, std::sqrt(49.0 / 27.0));
   // 765 is 3 x 255, the largest distance two texels can have when the three channel differences
   // are added up.
   EXPECT_DOUBLE_EQ(r.percent, std::sqrt(49.0 / 27.0) / 765.0 * 100.0);
   // The vector rows and the scalar tail agree: the same texel at the start.
   std::unique_ptr<SVGATestImage> c(Grey(9, 3, 0));
   c->SetWord(0, 0, 0xFF000403);
   EXPECT_DOUBLE_EQ(SCompare_RMSErrorWhole(a->img(), c.get()->img()).rms, r.rms);
   // An empty rectangle gives 0 instead of dividing by zero texels. The 8 x 2 rectangle below ends
   // just before the differing texel in column 8 and row 2.
   EXPECT_EQ(SCompare_RMSError(a->img(), b->img(), {0, 0, 0, 3}).rms, 0.0);
   EXPECT_EQ(SCompare_RMSError(a->img(), b->img(), {0, 0, 8, 2}).rms, 0.0);
   // PSNR: S = 25, -log2((51) / (27 x 390150)).
   EXPECT_DOUBLE_EQ(SCompare_PSNRBits(a->img(), b->img()), -std::log2(51.0 / (27.0 * 390150.0)));
   // Equal images have S = 0, and the 1 added to 2 x S keeps the logarithm finite: 2 x 25 + 1
   // gives the 51 above, 2 x 0 + 1 the 1 here. The factor 390150 is 2 x 3 x 255 squared.
   EXPECT_DOUBLE_EQ(SCompare_PSNRBits(a->img(), a->img()), -std::log2(1.0 / (27.0 * 390150.0)));
   SVGATestImage fa(SVGA3D_R32_FLOAT, 2, 1), fb(SVGA3D_R32_FLOAT, 2, 1);
   const float va[2] = {0.0f, 0.5f}, vb[2] = {0.0f, 0.25f};
   memcpy(fa.bytes(), va, 8);
   memcpy(fb.bytes(), vb, 8);
   EXPECT_DOUBLE_EQ(SCompare_RMSErrorWhole(fa.img(), fb.img()).rms, std::sqrt((63.75 * 63.75) / 2));
   SVGATestImage other(SVGA3D_R8_UNORM, 2, 1);
   EXPECT_DEATH(SCompare_RMSErrorWhole(other.img(), other.img()), "NOT_IMPLEMENTED .*sCompare");
   EXPECT_DEATH(SCompare_PSNRBits(fa.img(), fb.img()), "NOT_IMPLEMENTED .*sCompare");
   EXPECT_DEATH(SCompare_RMSErrorWhole(a->img(), fa.img()), "VERIFY .*sCompare");
}

TEST(SCompareMeasures, BlockRMSCoversTheEdges)
{
   // 10 x 10: tiles at (0,0), (2,0), (0,2), (2,2); a difference at (9, 9)
   // lies only in the corner tile.
   std::unique_ptr<SVGATestImage> a(Grey(10, 10, 0)), b(Grey(10, 10, 0));
   // Tiles are 8 x 8, and the last ones move back to end at the border, so 10 texels give starts
   // at 0 and 2. One difference of 8 makes the mean square of its tile 64 / 64 = 1, and the three
   // equal tiles reduce the mean to a quarter.
   b->SetWord(9, 9, 0x00000008);
   double mx = 0, mean = 0;
   SCompare_BlockRMSError(a->img(), b->img(), &mx, &mean);
   const double tile = std::sqrt(64.0 / 64.0) / 765.0 * 100.0;
   EXPECT_DOUBLE_EQ(mx, tile);
   EXPECT_DOUBLE_EQ(mean, tile / 4);
   // (1, 1) lies in the first tile only... and the overlapping right, bottom, corner tiles miss it.
   b->SetWord(9, 9, 0);
   b->SetWord(1, 1, 0x00000008);
   SCompare_BlockRMSError(a->img(), b->img(), &mx, &mean);
   EXPECT_DOUBLE_EQ(mean, tile / 4);
   // (5, 5) lies in all four.
   b->SetWord(1, 1, 0);
   b->SetWord(5, 5, 0x00000008);
   SCompare_BlockRMSError(a->img(), b->img(), &mx, &mean);
   EXPECT_DOUBLE_EQ(mean, tile);
   // Small images: the whole-image percentage.
   std::unique_ptr<SVGATestImage> s(Grey(4, 9, 0)), t(Grey(4, 9, 0));
   t->SetWord(0, 0, 0x00000006);
   SCompare_BlockRMSError(s->img(), t->img(), &mx, &mean);
   EXPECT_DOUBLE_EQ(mx, SCompare_RMSErrorWhole(s->img(), t->img()).percent);
   EXPECT_DOUBLE_EQ(mean, mx);
}

TEST(SCompareMeasures, SSIM)
{
   std::unique_ptr<SVGATestImage> a(Grey(16, 8, 0)), b(Grey(16, 8, 0));
   a->Random(1);
   memcpy(b->bytes(), a->bytes(), a->size());
   double mn = 0;
   EXPECT_DOUBLE_EQ(SCompare_ImageSSIM(a->img(), b->img(), 8, &mn), 1.0);
   EXPECT_DOUBLE_EQ(mn, 1.0);
   b->Random(2);
   const double mean = SCompare_ImageSSIM(a->img(), b->img(), 4, &mn);
   EXPECT_LT(mean, 1.0);
   EXPECT_LE(mn, mean);
   // No 9 x 9 window fits into 8 rows, and the result is then 1.0 although the images differ. A
   // window of 0 stops the process.
   EXPECT_DOUBLE_EQ(SCompare_ImageSSIM(a->img(), b->img(), 9, &mn), 1.0);  // window above the height
   EXPECT_DEATH(SCompare_ImageSSIM(a->img(), b->img(), 0, &mn), "VERIFY .*sCompare");
}

TEST(SCompareMeasures, HeatMap)
{
   struct Case {
      uint8_t diff;
      uint32_t heat;  // red, green, blue of the heat colour
   };
   // l = 20 e below 13, else 255.
   const auto heat = [](uint32_t l) {
      return ((241 * l + 255 * (255 - l)) >> 8) << 16 | (((255 - l) * 255) >> 8) << 8 |
             ((30 * l + 255 * (255 - l)) >> 8);
   };
   const Case cases[] = {{0, 0xFEFEFE}, {6, heat(120)}, {13, 0xF0001D}};
   for (const Case &c : cases) {
      std::unique_ptr<SVGATestImage> a(Grey(1, 1, 0)), b(Grey(1, 1, 0)), out(Grey(1, 1, 0x55));
      a->SetWord(0, 0, 0x00102030);
      b->SetWord(0, 0, 0x00102030 + c.diff);
      SCompare_DiffImage(a->img(), b->img(), out->img());
      uint32_t want = 0;
      for (int s = 0; s < 24; s += 8) {
         // The expected pixel is one fifth of a's colour and four fifths heat. For diff 0, blue is
         // (51 x 48 + 204 x 254) >> 8 = 211.
         want |= ((51 * (0x00102030u >> s & 0xFF) + 204 * (c.heat >> s & 0xFF)) >> 8) << s;
      }
      EXPECT_EQ(out->Word(0, 0), want) << int(c.diff);
   }
   EXPECT_EQ(heat(0), 0xFEFEFEu);
   EXPECT_EQ(heat(255), 0xF0001Du);
   // Float images: NaN and huge channels saturate.
   SVGATestImage fa(SVGA3D_R32_FLOAT, 2, 1), fb(SVGA3D_R32_FLOAT, 2, 1);
   const float va[2] = {std::numeric_limits<float>::quiet_NaN(), 1e30f}, vb[2] = {0.0f, 1e30f};
   memcpy(fa.bytes(), va, 8);
   memcpy(fb.bytes(), vb, 8);
   std::unique_ptr<SVGATestImage> out(Grey(2, 1, 0));
   SCompare_DiffImage(fa.img(), fb.img(), out->img());
   // NaN against 0 is no larger than 0 (no heat); a NaN base channel is 0,
   // 1e30 saturates to 255.
   EXPECT_EQ(out->Word(0, 0), ((204 * 254) >> 8) * 0x010101u);
   EXPECT_EQ(out->Word(1, 0), ((51 * 255 + 204 * 254) >> 8) * 0x010101u);
   fb.bytes()[7] ^= 0x80;  // -1e30 against 1e30: full heat
   SCompare_DiffImage(fa.img(), fb.img(), out->img());
   EXPECT_EQ(out->Word(1, 0), ((51 * 255 + 204 * 240) >> 8) << 16 | ((51 * 255) >> 8) << 8 |
                                 ((51 * 255 + 204 * 29) >> 8));
}

TEST(SFont, GlyphsAndStrings)
{
   // Every printable glyph has pixels (but the space), the fallback is a box.
   for (uint32_t c = 33; c < 127; c++) {
      const SFontGlyph &g = SFont_Glyph(c - 32);
      uint32_t bits = 0;
      for (uint8_t r : g.rows) {
         bits += __builtin_popcount(r);
      }
      EXPECT_GT(bits, 0u) << char(c);
      EXPECT_EQ(g.unused[0] | g.unused[1], 0u);
   }
   EXPECT_EQ(SFont_Glyph(0).rows[3], 0);
   const SFontGlyph &box = SFont_Glyph(SFONT_FALLBACK);
   // The most significant bit is the leftmost pixel: 0xFC is a top edge of six pixels, and 0x84
   // sets columns 0 and 5, the two sides.
   EXPECT_EQ(box.rows[0], 0xFC);
   EXPECT_EQ(box.rows[3], 0x84);
   // Character 10 draws the fallback glyph; unset bits are left alone.
   SVGATestImage img(SVGA3D_R8_UNORM, 24, 8);
   img.Fill(7);
   SFont_DrawChar(img.img(), 0, 0, 0, {1, 0, 0, 0}, '\n');
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         const bool set = box.rows[y] & (0x80 >> x);
         EXPECT_EQ(img.bytes()[y * 24 + x], set ? 255 : 7) << x << "," << y;
      }
   }
   SFont_DrawString(img.img(), 8, 0, 0, {0, 0, 0, 0}, "AB");
   const SFontGlyph &b = SFont_Glyph('B' - 32);
   for (uint32_t x = 0; x < 8; x++) {
      EXPECT_EQ(img.bytes()[16 + x], (b.rows[0] & (0x80 >> x)) ? 0 : 7);
   }
   // Two cells from x = 8 cover columns 8 to 23, so the corner (23, 7) changes while (7, 7), just
   // left of them, keeps the background.
   SFont_FillCells(img.img(), 8, 0, {0.5f, 0, 0, 0}, 2);
   EXPECT_EQ(img.bytes()[7 * 24 + 23], 128);
   EXPECT_EQ(img.bytes()[7 * 24 + 7], 7);
   EXPECT_TRUE(img.GuardsIntact());
   // A string without a NUL within 1024 characters stops the process.
   std::string longText(1100, 'x');
   const std::string fits(1023, ' ');
   SVGATestImage wide(SVGA3D_R8_UNORM, 8 * 1100, 8);
   SFont_DrawString(wide.img(), 0, 0, 0, {1, 0, 0, 0}, fits.c_str());
   EXPECT_DEATH(SFont_DrawString(wide.img(), 0, 0, 0, {1, 0, 0, 0}, longText.data()), "VERIFY .*sFont");
}

}  // namespace
