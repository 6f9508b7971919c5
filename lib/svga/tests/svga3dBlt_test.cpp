// Image blitter: the rule list, golden bytes per strategy, clipping and the
// slice loop, YUV conversions, overlapping copies and the pair predicates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "lib/svga/sDraw.h"
#include "lib/svga/src/svga3dBltInt.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "lib/svga/svgaUseCaps.h"
#include "lib/svga/testsupport/svgaTestImage.h"
#include "main/qelStats.h"

namespace {

// Records every per-slice call, then runs the strategy.
struct SliceLog {
   // The box is stored by value, so that each entry keeps its own slice's values after the hook
   // returns. The image pointers are kept just for comparing addresses.
   struct Call {
      SVGA3dBltStrategy strategy;
      const void *src, *dst;
      SVGA3dBltBox box;
      uint32_t srcDepth, dstDepth;
   };
   // The hook is a plain function without a context argument, so the log has to be static. It is
   // shared by all SliceLog objects, and two of them alive at once would write into the same list.
   static std::vector<Call> &Calls()
   {
      static std::vector<Call> calls;
      return calls;
   }
   static void Record(SVGA3dBltStrategy s, const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                      const SVGA3dBltBox *box)
   {
      Calls().push_back({s, src->data, dst->data, *box, src->depth, dst->depth});
      // The hook replaces the normal per-slice call. Without this line nothing would be copied and
      // the byte checks made while a log is alive would fail.
      SVGA3dBlt_RunStrategy(s, src, dst, box);
   }
   SliceLog()
   {
      Calls().clear();
      // Installing the hook returns the one before it, and the destructor puts that back. The
      // log's scope thus bounds the recording, which is why tests open an inner block for it.
      previous = SVGA3dBlt_SetSliceFn(&Record);
   }
   ~SliceLog() { SVGA3dBlt_SetSliceFn(previous); }
   SVGA3dBltSliceFn previous;
};

// A box over the full image with source and destination origins at zero. It also serves a pair of
// images as long as both have the same size.
SVGA3dBltBox Whole(const SVGATestImage &img)
{
   return {0, 0, 0, img.desc().width, img.desc().height, img.desc().depth, 0, 0, 0};
}

TEST(SVGA3dBltStrategy, RuleList)
{
   struct Case {
      uint32_t s, t;
      SVGA3dBltStrategy want;
   };
   // The rules depend on direction and on exact formats. A8R8G8B8 to X8R8G8B8 is a raster copy,
   // while the reverse has to fill in alpha and gets its own strategy. DXT1 to itself is a block
   // copy, but DXT1 to BC1_UNORM goes through decoding.
   const Case cases[] = {
      {SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, SVGA3dBlt_RasterConv},
      {SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3dBlt_RasterConv},
      {SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, SVGA3dBlt_RasterConv},
      {SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM, SVGA3dBlt_RGB16bppToABGR32bpp},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, SVGA3dBlt_SimpleMemCopy},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, SVGA3dBlt_SimpleMemCopy},
      {SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32_FLOAT, SVGA3dBlt_RGBA32ToRGB32},
      {SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32_TYPELESS, SVGA3dBlt_RGBA32ToRGB32},
      {SVGA3D_R32G32B32_UINT, SVGA3D_R32G32B32A32_UINT, SVGA3dBlt_RGB32ToRGBA32},
      {SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, SVGA3dBlt_RGB16bppToABGR32bpp},
      {SVGA3D_A4R4G4B4, SVGA3D_R8G8B8A8_UNORM, SVGA3dBlt_RGB16bppToABGR32bpp},
      {SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A8R8G8B8, SVGA3dBlt_L8A8ToARGB32bpp},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R5G6B5, SVGA3dBlt_ABGR8ToRGB16bpp},
      {SVGA3D_R8G8B8A8_UINT, SVGA3D_A1R5G5B5, SVGA3dBlt_ABGR8ToRGB16bpp},
      {SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, SVGA3dBlt_X8D24ToR24X8},
      {SVGA3D_YV12, SVGA3D_X8R8G8B8, SVGA3dBlt_YV12ToXRGB8},
      {SVGA3D_YV12, SVGA3D_NV12, SVGA3dBlt_YV12ToNV12},
      {SVGA3D_NV12, SVGA3D_YV12, SVGA3dBlt_NV12ToYV12},
      {SVGA3D_UYVY, SVGA3D_B8G8R8X8_UNORM, SVGA3dBlt_UYVYToXRGB8},
      {SVGA3D_YUY2, SVGA3D_X8R8G8B8, SVGA3dBlt_YUY2ToXRGB8},
      {SVGA3D_NV12, SVGA3D_NV12, SVGA3dBlt_PlanarCopy},
      {SVGA3D_NV12, SVGA3D_YUY2, SVGA3dBlt_PlanarSwizzle},
      {SVGA3D_UYVY, SVGA3D_YV12, SVGA3dBlt_PlanarSwizzle},
      {SVGA3D_YUY2, SVGA3D_UYVY, SVGA3dBlt_VideoSwizzle},
      {SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8, SVGA3dBlt_CVU8ToQWVU8},
      {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3dBlt_XRGB8ToARGB8},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8, SVGA3dBlt_RBSwap32},
      {SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM, SVGA3dBlt_RBSwap32},
      {SVGA3D_DXT1, SVGA3D_DXT1, SVGA3dBlt_ComplexMemCopy},
      {SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM_SRGB, SVGA3dBlt_ComplexMemCopy},
      {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, SVGA3dBlt_ComplexMemCopy},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, SVGA3dBlt_SimpleGeneric},
      {SVGA3D_DXT1, SVGA3D_BC1_UNORM, SVGA3dBlt_GenericBlock},
      {SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM, SVGA3dBlt_GenericBlock},
      {SVGA3D_BUFFER, SVGA3D_BUFFER, SVGA3dBlt_Buffer},
   };
   for (const Case &c : cases) {
      // Comparing names instead of enum values makes a failure say which strategy was chosen.
      EXPECT_STREQ(SVGA3dBlt_StrategyName(SVGA3dBlt_ChooseStrategy(c.s, c.t)),
                   SVGA3dBlt_StrategyName(c.want))
         << c.s << " -> " << c.t;
   }
   // The count is one past the last strategy, so this checks that the name lookup handles a value
   // outside its range.
   EXPECT_STREQ(SVGA3dBlt_StrategyName(SVGA3dBlt_StrategyCount), "SVGA3dBlt_Unknown");
}

TEST(SVGA3dBltStrategy, RasterDepth)
{
   EXPECT_EQ(SVGA3dBlt_RasterDepth(SVGA3D_B8G8R8A8_UNORM_SRGB), 32);
   EXPECT_EQ(SVGA3dBlt_RasterDepth(SVGA3D_R8G8B8A8_UINT), 32);
   EXPECT_EQ(SVGA3dBlt_RasterDepth(SVGA3D_B5G6R5_UNORM), 16);
   EXPECT_EQ(SVGA3dBlt_RasterDepth(SVGA3D_A1R5G5B5), 15);
   // The result isn't the texel size: 16-bit A4R4G4B4 reports 8, the same as one-byte R8, and
   // A1R5G5B5 reports 15.
   EXPECT_EQ(SVGA3dBlt_RasterDepth(SVGA3D_A4R4G4B4), 8);
   EXPECT_EQ(SVGA3dBlt_RasterDepth(SVGA3D_R8_UNORM), 8);
}

// One 4 x 2 copy per row: source texels, expected destination texels.
TEST(SVGA3dBltGolden, Strategies)
{
   struct Case {
      const char *what;
      uint32_t s, t;
      uint64_t src[8];
      uint64_t want[8];
   };
   // Short channels widen by repeating their top bits. In 0x8410 red is 16, giving 16 << 3 | 16 >>
   // 2 = 0x84, and green is 32, giving 32 << 2 | 32 >> 4 = 0x82. Narrowing truncates: 0x00123456
   // has red 0x56, green 0x34 and blue 0x12, which become 10, 13 and 2, so 0x51A2. For CxV8U8, u =
   // 90 gives w = sqrt(127 * 127 - 90 * 90) = 89.6, rounded to 0x5A.
   const Case cases[] = {
      {"565 expands 5 and 6 bits", SVGA3D_R5G6B5, SVGA3D_A8R8G8B8,
       {0xF800, 0x07E0, 0x001F, 0x0841, 0xFFFF, 0x0000, 0x8410, 0x1234},
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF080808, 0xFFFFFFFF, 0xFF000000, 0xFF848284,
        0xFF1045A5}},
      {"1555 alpha bit", SVGA3D_A1R5G5B5, SVGA3D_A8R8G8B8,
       {0x7FFF, 0x8000, 0xFC00, 0x03E0, 0x001F, 0x0000, 0xFFFF, 0x4210},
       {0x00FFFFFF, 0xFF000000, 0xFFFF0000, 0x0000FF00, 0x000000FF, 0x00000000, 0xFFFFFFFF,
        0x00848484}},
      {"x1 555 always opaque", SVGA3D_X1R5G5B5, SVGA3D_A8R8G8B8,
       {0x7FFF, 0x0000, 0x8000, 0x7C00, 0x03E0, 0x001F, 0x0421, 0x4210},
       {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF080808,
        0xFF848484}},
      {"4444 times 17", SVGA3D_A4R4G4B4, SVGA3D_A8R8G8B8,
       {0x1234, 0xF000, 0x0F00, 0x00F0, 0x000F, 0xFFFF, 0x0000, 0x8421},
       {0x11223344, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFFFFFFFF, 0, 0x88442211}},
      {"4444 to RGBA swaps red and blue", SVGA3D_A4R4G4B4, SVGA3D_R8G8B8A8_UNORM,
       {0x1234, 0x0F00, 0, 0, 0, 0, 0, 0},
       {0x11443322, 0x000000FF, 0, 0, 0, 0, 0, 0}},
      {"rgba to 1555 alpha from 16", SVGA3D_R8G8B8A8_UNORM, SVGA3D_A1R5G5B5,
       {0x0FFFFFFF, 0x10000000, 0xFF0000FF, 0x00FF0000, 0x0000FF00, 0xFFFFFFFF, 0x0F000000,
        0x10FFFFFF},
       {0x7FFF, 0x8000, 0xFC00, 0x001F, 0x03E0, 0xFFFF, 0x0000, 0xFFFF}},
      {"rgba to 565 truncates", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R5G6B5,
       {0x00123456, 0xFFFFFFFF, 0x00000007, 0x00000300, 0x00070000, 0x000000FF, 0x0000FF00,
        0x00FF0000},
       {0x51A2, 0xFFFF, 0x0000, 0x0000, 0x0000, 0xF800, 0x07E0, 0x001F}},
      {"rgba to 4444", SVGA3D_R8G8B8A8_UNORM, SVGA3D_A4R4G4B4,
       {0xF1E2D3C4, 0x0F0F0F0F, 0, 0, 0, 0, 0, 0xFFFFFFFF},
       {0xFCDE, 0x0000, 0, 0, 0, 0, 0, 0xFFFF}},
      {"l8a8", SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A8R8G8B8,
       {0x8040, 0x00FF, 0xFF00, 0, 0, 0, 0, 0x1234},
       {0x80404040, 0x00FFFFFF, 0xFF000000, 0, 0, 0, 0, 0x12343434}},
      {"x8d24", SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8,
       {0xABCDEF12, 0xFFFFFFFF, 0x000000FF, 0x00000100, 0, 0, 0, 0x80000000},
       {0x00ABCDEF, 0x00FFFFFF, 0, 1, 0, 0, 0, 0x00800000}},
      {"xrgb to argb", SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8,
       {0x00123456, 0x7F000000, 0xFFFFFFFF, 0, 0, 0, 0, 0x01020304},
       {0xFF123456, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
        0xFF020304}},
      {"rb swap", SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8,
       {0x11223344, 0xFF0000FF, 0, 0, 0, 0, 0, 0x00FF0000},
       {0x11443322, 0xFFFF0000, 0, 0, 0, 0, 0, 0x000000FF}},
      {"cvu8 w rounds", SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8,
       {0x0000, 0x007F, 0x0080, 0x005A, 0x0403, 0x7F00, 0x8080, 0x0A0A},
       {0x7F7F0000, 0x7F00007F, 0x7F000080, 0x7F5A005A, 0x7F7F0403, 0x7F007F00, 0x7F008080,
        0x7F7E0A0A}},
      {"raster same depth keeps alpha", SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8,
       {0x80123456, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF},
       {0x80123456, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}},
      {"raster 32 to 16", SVGA3D_X8R8G8B8, SVGA3D_R5G6B5,
       {0x00FF8040, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0x00070307},
       {0xFC08, 0xFFFF, 0, 0, 0, 0, 0, 0x0000}},
   };
   for (const Case &c : cases) {
      SVGATestImage src(c.s, 4, 2), dst(c.t, 4, 2);
      // The fill differs from the expected texels, so a strategy that writes nothing or skips a
      // byte fails.
      dst.Fill(0xCD);
      const uint32_t sb = SVGA3dFormatDescTable[c.s].bytesPerBlock;
      const uint32_t tb = SVGA3dFormatDescTable[c.t].bytesPerBlock;
      for (uint32_t i = 0; i < 8; i++) {
         // Copies the low bytes of the 64-bit value, as many as one texel has, which assumes a
         // little-endian host. Texel i lies at column i % 4 and row i / 4, so texel 5 is the
         // second one of row 1.
         memcpy(src.At(i % 4, i / 4), &c.src[i], sb);
      }
      const SVGA3dBltBox box = Whole(src);
      SVGA3dBlt_Image(src.img(), dst.img(), &box);
      for (uint32_t i = 0; i < 8; i++) {
         // Cleared first because a texel may fill just two bytes, while the comparison covers all
         // 64 bits.
         uint64_t got = 0;
         memcpy(&got, dst.At(i % 4, i / 4), tb);
         EXPECT_EQ(got, c.want[i]) << c.what << " texel " << i << std::hex << " got 0x" << got;
      }
      EXPECT_TRUE(dst.GuardsIntact()) << c.what;
   }
}

TEST(SVGA3dBltGolden, ThreeAndFourWordTexels)
{
   SVGATestImage rgba(SVGA3D_R32G32B32A32_FLOAT, 2, 1), rgb(SVGA3D_R32G32B32_FLOAT, 2, 1);
   // Small integers in float texels show that the words move as bits. A conversion through float
   // arithmetic could change such tiny denormal values.
   const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   memcpy(rgba.bytes(), words, 32);
   SVGA3dBltBox box = Whole(rgba);
   SVGA3dBlt_Image(rgba.img(), rgb.img(), &box);
   uint32_t three[6];
   memcpy(three, rgb.bytes(), 24);
   // The fourth word of each texel, 4 and 8 here, is dropped, so the second texel starts at 5.
   EXPECT_EQ(std::vector<uint32_t>(three, three + 6), (std::vector<uint32_t>{1, 2, 3, 5, 6, 7}));
   rgba.Fill(0);
   SVGA3dBlt_Image(rgb.img(), rgba.img(), &box);
   uint32_t four[8];
   memcpy(four, rgba.bytes(), 32);
   // The added fourth word is one in the format's own type: the bits of 1.0f for a float format,
   // and the integer 1 for the UINT pair below.
   EXPECT_EQ(four[3], 0x3F800000u);
   EXPECT_EQ(four[6], 7u);
   SVGATestImage uint3(SVGA3D_R32G32B32_UINT, 2, 1), uint4(SVGA3D_R32G32B32A32_UINT, 2, 1);
   memcpy(uint3.bytes(), words, 24);
   SVGA3dBlt_Image(uint3.img(), uint4.img(), &box);
   memcpy(four, uint4.bytes(), 32);
   EXPECT_EQ(four[3], 1u);
   EXPECT_EQ(four[7], 1u);
}

TEST(SVGA3dBltGolden, GenericPathsDecodeAndEncode)
{
   // R8G8B8A8 to half floats through the float colour.
   SVGATestImage src(SVGA3D_R8G8B8A8_UNORM, 2, 1), dst(SVGA3D_R16G16B16A16_FLOAT, 2, 1);
   // The low byte is red, so this texel is opaque red and the next is blue with zero alpha. 0x3C00
   // is 1.0 as a half float, and the zero alpha must survive the trip as well.
   src.SetWord(0, 0, 0xFF0000FF);
   src.SetWord(1, 0, 0x00FF0000);
   const SVGA3dBltBox box = Whole(src);
   SVGA3dBlt_Image(src.img(), dst.img(), &box);
   uint16_t h[8];
   memcpy(h, dst.bytes(), 16);
   EXPECT_EQ(std::vector<uint16_t>(h, h + 8),
             (std::vector<uint16_t>{0x3C00, 0, 0, 0x3C00, 0, 0, 0x3C00, 0}));
   // GenericBlock writes whole destination blocks: a one-texel box into YUY2
   // covers the pair.
   SVGATestImage argb(SVGA3D_A8R8G8B8, 4, 1), yuy2(SVGA3D_YUY2, 4, 1);
   for (uint32_t x = 0; x < 4; x++) {
      argb.SetWord(x, 0, 0xFFFFFFFF);
   }
   yuy2.Fill(0);
   // Texel 3 shares its four-byte group with texel 2. Writing it rewrites bytes 4 to 7, so both
   // lumas at bytes 4 and 6 become 234, while the group at byte 0 stays zero.
   const SVGA3dBltBox one = {3, 0, 0, 1, 1, 1, 3, 0, 0};
   SVGA3dBlt_Image(argb.img(), yuy2.img(), &one);
   EXPECT_EQ(yuy2.Word(0, 0), 0u);
   EXPECT_EQ(yuy2.bytes()[4], 234);
   EXPECT_EQ(yuy2.bytes()[6], 234);
   EXPECT_TRUE(yuy2.GuardsIntact());
}

// An independent integer reference in 8-bit fixed point. The constants fold in the offsets of 16
// for luma and 128 for chroma without a rounding term, so results truncate: y = 235 with u = v =
// 128 gives 65262 >> 8 = 254 in each channel, not 255. The top byte stays zero.
uint32_t RefYUV(int y, int u, int v)
{
   const auto c = [](int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); };
   const int r = 298 * y + 409 * v - 57120;
   const int g = (298 * y - 100 * u - 208 * v + 34656) >> 8;
   const int b = (298 * y + 516 * u - 70816) >> 8;
   return uint32_t(c(b)) | uint32_t(c(g)) << 8 | uint32_t(c(r < 0 ? 0 : r >> 8)) << 16;
}

// Looks at the low three bytes, so the unused top byte of X8R8G8B8 has no influence.
int MaxChannelDiff(uint32_t a, uint32_t b)
{
   int m = 0;
   for (int s = 0; s < 24; s += 8) {
      m = std::max(m, std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)));
   }
   return m;
}

// The float colour of a video texel written as X8R8G8B8.
uint32_t FloatPath(const SVGATestImage &img, uint32_t x, uint32_t y)
{
   uint32_t w = 0;
   // Goes through the texel reader and writer instead of the blitter. It is the expected value
   // wherever the blitter has to fall back to its float path.
   SDraw_PutRaw(&w, &SVGA3dFormatDescTable[SVGA3D_X8R8G8B8], SDraw_Get(img.img(), x, y, 0));
   return w;
}

TEST(SVGA3dBltYUV, PackedToRGB)
{
   for (uint32_t f : {SVGA3D_YUY2, SVGA3D_UYVY}) {
      // Seven columns end in the middle of a pair, so the last pair supplies its first luma alone
      // to the output.
      SVGATestImage src(f, 7, 3), even(SVGA3D_X8R8G8B8, 7, 3), odd(SVGA3D_X8R8G8B8, 7, 3);
      src.Random(f);
      even.Fill(0);
      odd.Fill(0);
      const bool uyvy = f == SVGA3D_UYVY;
      // Even origin: integer formulas, an odd width ends on Y0 of the last pair.
      const SVGA3dBltBox box = {0, 0, 0, 7, 3, 1, 0, 0, 0};
      SVGA3dBlt_Image(src.img(), even.img(), &box);
      int worst = 0;
      for (uint32_t y = 0; y < 3; y++) {
         for (uint32_t x = 0; x < 7; x++) {
            const uint8_t *p = src.bytes() + y * src.desc().rowPitch + (x / 2) * 4;
            // A pair is stored as Y0 U Y1 V in YUY2 and as U Y0 V Y1 in UYVY. For x = 3 the pair
            // starts at byte 4, and its second luma is byte 6 in YUY2 and byte 7 in UYVY.
            const int Y = p[(uyvy ? 1 : 0) + 2 * (x & 1)], U = p[uyvy ? 0 : 1], V = p[uyvy ? 2 : 3];
            EXPECT_EQ(even.Word(x, y), RefYUV(Y, U, V)) << f << " " << x << "," << y;
            worst = std::max(worst, MaxChannelDiff(FloatPath(src, x, y), RefYUV(Y, U, V)));
         }
      }
      // The float path scales luma by 1.16894976 where the integer formulas
      // use 298/256, and rounds where they truncate: over all texels the two
      // differ by up to 3 codes per channel.
      EXPECT_LE(worst, 3) << "float and integer conversions drift apart";
      // Odd source origin: the float path for the whole box.
      const SVGA3dBltBox shifted = {0, 0, 0, 4, 3, 1, 1, 0, 0};
      SVGA3dBlt_Image(src.img(), odd.img(), &shifted);
      for (uint32_t y = 0; y < 3; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            // Exact equality, unlike the tolerance above: on this path blitter and reference do
            // the same float conversion. Column x reads source column x + 1 because the box starts
            // at 1.
            EXPECT_EQ(odd.Word(x, y), FloatPath(src, x + 1, y)) << f;
         }
      }
      EXPECT_TRUE(even.GuardsIntact() && odd.GuardsIntact());
   }
}

TEST(SVGA3dBltYUV, YV12ToRGB)
{
   SVGATestImage src(SVGA3D_YV12, 6, 4), whole(SVGA3D_X8R8G8B8, 6, 4), part(SVGA3D_X8R8G8B8, 6, 4);
   src.Random(7);
   whole.Fill(0);
   part.Fill(0);
   const SVGA3dBltBox all = {0, 0, 0, 6, 4, 1, 0, 0, 0};
   SVGA3dBlt_Image(src.img(), whole.img(), &all);
   // An odd source origin splits the 2 x 2 chroma groups, so this box is compared with the float
   // result and the full image above with the integer one.
   const SVGA3dBltBox sub = {0, 0, 0, 4, 2, 1, 1, 1, 0};
   SVGA3dBlt_Image(src.img(), part.img(), &sub);
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 6; x++) {
         // The height of 4 is needed to find the chroma planes, which lie behind the luma rows.
         // Passing the height of the box instead would give wrong addresses.
         const SDrawYUVPointers p =
            SDraw_GetYUVPointers(SVGA3D_YV12, src.bytes(), src.desc().rowPitch, 4, x, y);
         EXPECT_EQ(whole.Word(x, y), RefYUV(*p.y, *p.u, *p.v)) << x << "," << y;
      }
   }
   for (uint32_t y = 0; y < 2; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         EXPECT_EQ(part.Word(x, y), FloatPath(src, x + 1, y + 1)) << x << "," << y;
      }
   }
}

TEST(SVGA3dBltClip, EmptyOversizeBufferAndSlices)
{
   // The two sizes differ in both directions, narrower and taller, so that clipping has to take
   // its limit from the destination on one axis and from the source on another.
   SVGATestImage src(SVGA3D_R8G8B8A8_UNORM, 4, 4, 3), dst(SVGA3D_R8G8B8A8_UNORM, 3, 5, 3);
   src.Random(3);
   dst.Fill(0);
   const std::vector<uint8_t> before = dst.Copy();
#if QEL_BUILD_STATS
   const uint64_t empty0 = *QELStats_LookupCounter("SVGA3dBlt_Empty");
#endif
   // A source origin equal to the width leaves nothing to copy. This box and the zero-width one
   // must leave all destination bytes alone and count as empty once each.
   const SVGA3dBltBox atWidth = {0, 0, 0, 1, 1, 1, 4, 0, 0};
   SVGA3dBlt_Image(src.img(), dst.img(), &atWidth);
   const SVGA3dBltBox zero = {0, 0, 0, 0, 1, 1, 0, 0, 0};
   SVGA3dBlt_Image(src.img(), dst.img(), &zero);
   EXPECT_EQ(dst.Copy(), before);
#if QEL_BUILD_STATS
   EXPECT_EQ(*QELStats_LookupCounter("SVGA3dBlt_Empty"), empty0 + 2);
#endif
   // Oversize: each axis is cut to the smaller remainder.
   {
      SliceLog log;
      // Depth is cut to the smaller of 3 - 1 in the destination and 3 - 0 in the source, so two
      // slices are left and two calls are expected.
      const SVGA3dBltBox big = {1, 0, 1, 100, 100, 100, 0, 1, 0};
      SVGA3dBlt_Image(src.img(), dst.img(), &big);
      ASSERT_EQ(SliceLog::Calls().size(), 2u);
      const SliceLog::Call &c0 = SliceLog::Calls()[0], &c1 = SliceLog::Calls()[1];
      EXPECT_EQ(c0.box.w, 2u);  // destination 3 - 1
      EXPECT_EQ(c0.box.h, 3u);  // source 4 - 1
      EXPECT_EQ(c0.box.d, 1u);
      // Each call gets a one-slice view: z is 0 and depth is 1 because the data pointer has
      // already been moved to the slice. A strategy that added z again would land too far on.
      EXPECT_EQ(c0.box.z, 0u);
      EXPECT_EQ(c0.srcDepth, 1u);
      EXPECT_EQ(c0.dstDepth, 1u);
      EXPECT_EQ(c0.strategy, SVGA3dBlt_SimpleMemCopy);
      EXPECT_EQ(static_cast<const uint8_t *>(c0.src), src.bytes());
      EXPECT_EQ(static_cast<const uint8_t *>(c0.dst), dst.bytes() + dst.desc().slicePitch);
      EXPECT_EQ(static_cast<const uint8_t *>(c1.dst), dst.bytes() + 2 * dst.desc().slicePitch);
      for (uint32_t z = 1; z < 3; z++) {
         for (uint32_t y = 0; y < 3; y++) {
            EXPECT_EQ(dst.Word(1, y, z), src.Word(0, y + 1, z - 1));
            EXPECT_EQ(dst.Word(2, y, z), src.Word(1, y + 1, z - 1));
            EXPECT_EQ(dst.Word(0, y, z), 0u);
         }
         // Row 3 exists in the destination, but the source ran out after three rows, so it keeps
         // its zero.
         EXPECT_EQ(dst.Word(1, 3, z), 0u);
      }
   }
   // Depth 3: three calls, pointers advanced by each image's slice pitch.
   {
      SVGATestImage a(SVGA3D_R5G6B5, 4, 2, 3, 0, 8), b(SVGA3D_A8R8G8B8, 4, 2, 3);
      SliceLog log;
      const SVGA3dBltBox box = Whole(a);
      SVGA3dBlt_Image(a.img(), b.img(), &box);
      ASSERT_EQ(SliceLog::Calls().size(), 3u);
      for (uint32_t i = 0; i < 3; i++) {
         // The two images have their own slice pitches, so source and destination pointers have to
         // advance separately.
         EXPECT_EQ(static_cast<const uint8_t *>(SliceLog::Calls()[i].src), a.bytes() + i * a.desc().slicePitch);
         EXPECT_EQ(static_cast<const uint8_t *>(SliceLog::Calls()[i].dst), b.bytes() + i * b.desc().slicePitch);
         EXPECT_EQ(SliceLog::Calls()[i].strategy, SVGA3dBlt_RGB16bppToABGR32bpp);
      }
   }
   // Buffers: exactly w bytes, y, z and h ignored.
   SVGATestImage bs(SVGA3D_BUFFER, 16, 1), bd(SVGA3D_BUFFER, 16, 1);
   bs.Random(9);
   bd.Fill(0);
   {
      SliceLog log;
      const SVGA3dBltBox bytes = {5, 0, 0, 6, 1, 1, 2, 0, 0};
      SVGA3dBlt_Image(bs.img(), bd.img(), &bytes);
      // Buffer copies don't pass through the slice hook, so a log can't be used to observe them.
      EXPECT_TRUE(SliceLog::Calls().empty());
   }
   for (uint32_t i = 0; i < 16; i++) {
      // Source bytes 2 to 7 land on 5 to 10, hence the shift by 3; all other bytes keep the zero
      // fill.
      EXPECT_EQ(bd.bytes()[i], (i >= 5 && i < 11) ? bs.bytes()[i - 3] : 0) << i;
   }
   EXPECT_TRUE(dst.GuardsIntact() && bd.GuardsIntact());
}

TEST(SVGA3dBltClip, SimpleMemCopyPackedAndPaddedRows)
{
   // Without padding the rows lie directly behind each other; with 12 bytes of it, each row has 5
   // * 2 = 10 bytes of texels followed by bytes 10 to 21 that must keep 0x77. Copying whole
   // pitches would break the second case.
   for (uint32_t padding : {0u, 12u}) {
      SVGATestImage src(SVGA3D_R16_UNORM, 5, 3, 1, 0, padding), dst(SVGA3D_R16_UNORM, 5, 3, 1, 0, padding);
      src.Random(padding);
      dst.Fill(0x77);
      const SVGA3dBltBox box = Whole(src);
      SVGA3dBlt_Image(src.img(), dst.img(), &box);
      for (uint32_t y = 0; y < 3; y++) {
         EXPECT_EQ(memcmp(dst.At(0, y), src.At(0, y), 10), 0);
         for (uint32_t p = 10; p < 10 + padding; p++) {
            EXPECT_EQ(dst.At(0, y)[p], 0x77) << "padding kept";
         }
      }
      EXPECT_TRUE(dst.GuardsIntact());
   }
}

TEST(SVGA3dBltExtent, ByteRanges)
{
   // A row pitch of 64, twice the 32 bytes that eight texels need, shows that the extent uses the
   // pitch and not the width.
   SVGATestImage rgba(SVGA3D_R8G8B8A8_UNORM, 8, 8, 2, 64);
   SVGA3dBltExtent e = SVGA3dBlt_ImageExtent(rgba.img(), {1, 2, 1, 3, 2, 1});
   // Slice 1 starts at 8 * 64 = 512, so the box begins at 512 + 128 + 4 = 644. The end is one past
   // the last byte of its last row, 512 + 192 + 16 = 720.
   EXPECT_EQ(e.begin, 512u + 2 * 64 + 4);
   EXPECT_EQ(e.end, 512u + 3 * 64 + 16);
   // An empty box gives an end of 0, not an empty range at the box's position.
   EXPECT_EQ(SVGA3dBlt_ImageExtent(rgba.img(), {1, 2, 1, 0, 2, 1}).end, 0u);
   SVGATestImage dxt(SVGA3D_DXT1, 8, 8);
   // Texel (5, 5) lies in block (1, 1). With two 8-byte blocks per row that block covers bytes 24
   // to 31, and the range takes in all of it.
   e = SVGA3dBlt_ImageExtent(dxt.img(), {5, 5, 0, 1, 1, 1});
   EXPECT_EQ(e.begin, 16u + 8);
   EXPECT_EQ(e.end, 16u + 16);
   // Large images: offsets beyond 32 bits.
   SVGA3dBltImage huge = {SVGA3D_R32G32B32A32_FLOAT, 16384, 16384, 2, 16384 * 16, 0, nullptr};
   SVGA3dSurface_SetImageSlicePitch(&huge);
   e = SVGA3dBlt_ImageExtent(&huge, {0, 16383, 0, 16384, 1, 1});
   // One slice is 16384 * 16384 * 16 = 4294967296 bytes, so a 32-bit end would come out as 0, the
   // same as for an empty box.
   EXPECT_EQ(e.end, uint64_t(16384) * 16384 * 16);
   // A 1-texel packed video box covers its 2 x 2 group.
   SVGATestImage yuy2(SVGA3D_YUY2, 4, 4);
   e = SVGA3dBlt_ImageExtent(yuy2.img(), {1, 1, 0, 1, 1, 1});
   EXPECT_EQ(e.begin, 0u);
   EXPECT_EQ(e.end, 8u + 4);
   SVGATestImage nv12(SVGA3D_NV12, 4, 4);
   e = SVGA3dBlt_ImageExtent(nv12.img(), {2, 2, 0, 1, 1, 1});
   // Luma begins at 2 * 4 + 2 = 10. Chroma starts behind 16 luma bytes and its second row ends at
   // 24, so one range spans both planes, including bytes between them that the box doesn't touch.
   EXPECT_EQ(e.begin, 8u + 2);
   EXPECT_EQ(e.end, 24u);
}

// A copy inside one image equals a copy through a temporary image.
void ExpectOverlapMatchesTemporary(uint32_t format, uint32_t w, uint32_t h, uint32_t d,
                                   const SVGA3dBltBox &box, uint32_t seed)
{
   // img is copied in place, ref receives the expected result and tmp stands between. Both start
   // from the same random bytes, so bytes outside the box are compared too.
   SVGATestImage img(format, w, h, d), ref(format, w, h, d), tmp(format, w, h, d);
   img.Random(seed);
   memcpy(ref.bytes(), img.bytes(), img.size());
   const SVGA3dSize size = {w, h, d};
   SVGA3dBltBox c;
   // Source and destination are the same image, so its size is passed twice. A box with nothing
   // left after clipping ends the helper without checking anything.
   if (!SVGA3dUtil_ClipCopyBox(&size, &size, box, &c)) {
      return;
   }
   // The first copy moves the source region to the origin of tmp and the second moves it from
   // there to its destination. Neither has source and destination in one image, so the order of
   // rows can't matter.
   const SVGA3dBltBox out = {0, 0, 0, c.w, c.h, c.d, c.srcx, c.srcy, c.srcz};
   SVGA3dBlt_Image(ref.img(), tmp.img(), &out);
   const SVGA3dBltBox in = {c.x, c.y, c.z, c.w, c.h, c.d, 0, 0, 0};
   SVGA3dBlt_Image(tmp.img(), ref.img(), &in);
   // Gets the box before clipping, so the function under test has to clip it to the same region by
   // itself.
   SVGA3dBlt_OverlappingImage(img.img(), &box);
   EXPECT_EQ(img.Copy(), ref.Copy()) << format << " box " << box.x << "," << box.y << "," << box.z
                                     << " from " << box.srcx << "," << box.srcy << "," << box.srcz
                                     << " size " << box.w << "x" << box.h << "x" << box.d;
   EXPECT_TRUE(img.GuardsIntact());
}

TEST(SVGA3dBltOverlap, MatchesCopyThroughTemporary)
{
   // Each row forces one copy direction. If the destination lies behind the source, a forward copy
   // would overwrite rows or slices before they are read; if it lies before the source, a backward
   // copy would.
   const SVGA3dBltBox fixed[] = {
      {0, 2, 0, 8, 5, 1, 0, 0, 0},  // srcy < y
      {0, 0, 0, 8, 5, 1, 0, 2, 0},  // srcy > y
      {2, 0, 0, 5, 7, 1, 0, 0, 0},  // same rows, srcx < x
      {0, 0, 1, 8, 7, 2, 0, 0, 0},  // srcz < z
      {0, 0, 0, 8, 7, 2, 0, 0, 1},  // srcz > z
   };
   for (const SVGA3dBltBox &b : fixed) {
      ExpectOverlapMatchesTemporary(SVGA3D_R8G8B8A8_UNORM, 8, 7, 3, b, 1);
   }
   // A fixed seed makes each run test the same boxes, so a failure can be repeated.
   std::mt19937 rng(5);
   for (int i = 0; i < 200; i++) {
      const auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
      // Sizes go up to the full image from any origin, so many boxes reach past the edge and
      // exercise clipping together with overlap. Braced initialisers are evaluated left to right,
      // which keeps the random sequence the same on each compiler.
      const SVGA3dBltBox b = {r(8), r(7), r(3), 1 + r(8), 1 + r(7), 1 + r(3), r(8), r(7), r(3)};
      ExpectOverlapMatchesTemporary(SVGA3D_R16_UNORM, 8, 8, 3, b, i);
      // Block formats: whole blocks (a partial block widens by its origin).
      const auto q = [&](uint32_t n) { return 4 * uint32_t(rng() % n); };
      // Origins are 0, 4 or 8 and sizes 4 or 8, all multiples of the block size, in an image of 12
      // x 12.
      const SVGA3dBltBox blocks = {q(3), q(3), r(2), 4 + q(2), 4 + q(2), 1, q(3), q(3), r(2)};
      ExpectOverlapMatchesTemporary(SVGA3D_DXT1, 12, 12, 2, blocks, i);
   }
   // Planar: even origins, regions sharing rows.
   ExpectOverlapMatchesTemporary(SVGA3D_NV12, 8, 8, 1, {2, 2, 0, 4, 4, 1, 0, 0, 0}, 11);
   ExpectOverlapMatchesTemporary(SVGA3D_YV12, 8, 8, 1, {0, 0, 0, 6, 6, 1, 2, 2, 0}, 12);
}

// Regions that do not meet in texels but share blocks, chroma bytes or, for
// buffers, bytes in another "slice" (found by the image fuzzer).
TEST(SVGA3dBltOverlap, SharedBlocksChromaAndBufferBytes)
{
   // Luma rows 0 and 1 share chroma row 0.
   ExpectOverlapMatchesTemporary(SVGA3D_NV12, 8, 8, 1, {0, 1, 0, 2, 1, 1, 0, 0, 0}, 21);
   ExpectOverlapMatchesTemporary(SVGA3D_YV12, 8, 8, 1, {0, 1, 0, 4, 1, 1, 0, 0, 0}, 22);
   // Texels 0..1 and 2..3 of one DXT1 block, texels 0 and 1 of one YUY2 pair:
   // the block is copied onto itself.
   for (uint32_t f : {SVGA3D_DXT1, SVGA3D_YUY2}) {
      SVGATestImage img(f, 8, 4);
      img.Random(f);
      const std::vector<uint8_t> before = img.Copy();
      // DXT1 moves texel 0 to texel 2 and YUY2 moves texel 0 to texel 1, both within one block.
      // Since whole blocks are copied, the image must come out unchanged.
      const SVGA3dBltBox box = {f == SVGA3D_DXT1 ? 2u : 1u, 0, 0, 1, 1, 1, 0, 0, 0};
      SVGA3dBlt_OverlappingImage(img.img(), &box);
      EXPECT_EQ(img.Copy(), before) << f;
   }
   // A buffer copy ignores slices: bytes 0..5 move to 2..7.
   SVGATestImage buf(SVGA3D_BUFFER, 16, 1, 2);
   buf.Random(23);
   const std::vector<uint8_t> before = buf.Copy();
   const SVGA3dBltBox box = {2, 0, 1, 6, 1, 1, 0, 0, 0};
   SVGA3dBlt_OverlappingImage(buf.img(), &box);
   for (uint32_t i = 0; i < 16; i++) {
      // The expected bytes come from the saved copy. A plain forward byte loop would overwrite
      // byte 2 before reading it and repeat the first two bytes.
      EXPECT_EQ(buf.bytes()[i], (i >= 2 && i < 8) ? before[i - 2] : before[i]) << i;
   }
}

TEST(SVGA3dBltPlanar, PlanarToPlanarOnOddOrigins)
{
   for (bool toYV12 : {true, false}) {
      const uint32_t sf = toYV12 ? SVGA3D_NV12 : SVGA3D_YV12, tf = toYV12 ? SVGA3D_YV12 : SVGA3D_NV12;
      SVGATestImage src(sf, 8, 8), dst(tf, 8, 8);
      src.Random(toYV12);
      dst.Fill(0);
      // Destination (3, 1) and source (1, 2) have odd coordinates on different axes, so luma and
      // chroma need different offsets: luma moves by exactly 2 columns and 1 row, while chroma
      // positions are halved and rounded down separately.
      const SVGA3dBltBox box = {3, 1, 0, 4, 5, 1, 1, 2, 0};
      SVGA3dBlt_Image(src.img(), dst.img(), &box);
      const auto ptr = [](SVGATestImage &i, uint32_t x, uint32_t y) {
         return SDraw_GetYUVPointers(i.desc().format, i.bytes(), i.desc().rowPitch, i.desc().height, x, y);
      };
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            const bool inside = x >= 3 && x < 7 && y >= 1 && y < 6;
            // Luma is copied texel by texel with no widening, so everything outside 3..6 by 1..5
            // keeps its zero.
            EXPECT_EQ(*ptr(dst, x, y).y, inside ? *ptr(src, x - 2, y + 1).y : 0) << x << "," << y;
         }
      }
      // Chroma columns x/2 .. (x + w)/2 - 1 = 1..2 of chroma rows 0..2, from
      // source column 0 and row 1 on.
      for (uint32_t cr = 0; cr < 4; cr++) {
         for (uint32_t cc = 0; cc < 4; cc++) {
            // Columns run from 3 / 2 = 1 to (3 + 4) / 2 - 1 = 2, rows from 1 / 2 = 0 to (1 + 5) /
            // 2 - 1 = 2. The source starts at column 1 / 2 = 0 and row 2 / 2 = 1, which gives the
            // cc - 1 and cr + 1 below.
            const bool inside = cc >= 1 && cc < 3 && cr < 3;
            const SDrawYUVPointers d = ptr(dst, 2 * cc, 2 * cr);
            if (!inside) {
               EXPECT_EQ(*d.u, 0);
               EXPECT_EQ(*d.v, 0);
               continue;
            }
            const SDrawYUVPointers s = ptr(src, 2 * (cc - 1), 2 * (cr + 1));
            EXPECT_EQ(*d.u, *s.u) << cc << "," << cr;
            EXPECT_EQ(*d.v, *s.v) << cc << "," << cr;
         }
      }
      EXPECT_TRUE(dst.GuardsIntact());
   }
}

TEST(SVGA3dBltPlanar, SwizzleRowPairs)
{
   const uint32_t planar[] = {SVGA3D_NV12, SVGA3D_YV12};
   const uint32_t packed[] = {SVGA3D_YUY2, SVGA3D_UYVY};
   for (uint32_t pf : planar) {
      for (uint32_t kf : packed) {
         // Byte positions of the first luma and of U within a four-byte pair. The second luma and
         // V are each two bytes further on.
         const uint32_t y0 = kf == SVGA3D_UYVY ? 1 : 0, u0 = kf == SVGA3D_UYVY ? 0 : 1;
         // Planar to packed on an odd origin: widened to 2 x 2 groups.
         SVGATestImage p(pf, 8, 6), k(kf, 8, 6);
         p.Random(pf + kf);
         k.Fill(0);
         const SVGA3dBltBox box = {3, 1, 0, 3, 2, 1, 3, 1, 0};
         SVGA3dBlt_Image(p.img(), k.img(), &box);
         for (uint32_t y = 0; y < 6; y++) {
            for (uint32_t x = 0; x < 8; x++) {
               const uint8_t *pair = k.bytes() + y * k.desc().rowPitch + (x / 2) * 4;
               // Columns 3 to 5 widen to 2 to 5 and rows 1 to 2 widen to 0 to 3, because a chroma
               // sample belongs to a whole 2 x 2 group.
               const bool inside = x >= 2 && x < 6 && y < 4;
               const SDrawYUVPointers s =
                  SDraw_GetYUVPointers(pf, p.bytes(), p.desc().rowPitch, 6, x, y);
               EXPECT_EQ(pair[y0 + 2 * (x & 1)], inside ? *s.y : 0) << pf << kf << " " << x << "," << y;
               EXPECT_EQ(pair[u0], inside ? *s.u : 0);
               EXPECT_EQ(pair[u0 + 2], inside ? *s.v : 0);
            }
         }
         EXPECT_TRUE(k.GuardsIntact());
         // Packed to planar: the lower row's chroma is kept.
         SVGATestImage k2(kf, 8, 6), p2(pf, 8, 6);
         k2.Random(kf);
         p2.Fill(0);
         const SVGA3dBltBox back = {1, 2, 0, 4, 2, 1, 1, 2, 0};
         SVGA3dBlt_Image(k2.img(), p2.img(), &back);
         for (uint32_t y = 0; y < 6; y++) {
            for (uint32_t x = 0; x < 8; x++) {
               // Columns 1 to 4 widen to 0 to 5; the rows already start on an even line and stay 2
               // and 3.
               const bool inside = x < 6 && y >= 2 && y < 4;
               const SDrawYUVPointers d =
                  SDraw_GetYUVPointers(pf, p2.bytes(), p2.desc().rowPitch, 6, x, y);
               const uint8_t *pair = k2.bytes() + y * k2.desc().rowPitch + (x / 2) * 4;
               // Setting the lowest bit picks the lower row of each pair, so rows 2 and 3 both
               // look at row 3. Packed formats carry chroma on each row but planar ones have room
               // for one of the two, and averaging them would fail here.
               const uint8_t *lower = k2.bytes() + (y | 1) * k2.desc().rowPitch + (x / 2) * 4;
               EXPECT_EQ(*d.y, inside ? pair[y0 + 2 * (x & 1)] : 0) << x << "," << y;
               EXPECT_EQ(*d.u, inside ? lower[u0] : 0) << x << "," << y;
               EXPECT_EQ(*d.v, inside ? lower[u0 + 2] : 0) << x << "," << y;
            }
         }
         EXPECT_TRUE(p2.GuardsIntact());
         // Fewer than two rows: nothing.
         SVGATestImage flatP(pf, 8, 1), flatK(kf, 8, 1);
         flatP.Random(1);
         flatK.Fill(0);
         const SVGA3dBltBox row = {0, 0, 0, 8, 1, 1, 0, 0, 0};
         SVGA3dBlt_Image(flatP.img(), flatK.img(), &row);
         EXPECT_EQ(flatK.Copy(), std::vector<uint8_t>(flatK.size(), 0));
      }
   }
}

TEST(SVGA3dBltPlanar, VectorNV12ToYUY2RowsEqualScalar)
{
   std::mt19937 rng(3);
   // All lengths from 1 to 40 pairs let a vector loop meet short inputs, exact multiples of its
   // step and the leftovers between them.
   for (size_t pairs = 1; pairs <= 40; pairs++) {
      std::vector<uint8_t> l0(2 * pairs), l1(2 * pairs), uv(2 * pairs);
      for (auto *v : {&l0, &l1, &uv}) {
         for (uint8_t &b : *v) {
            b = uint8_t(rng());
         }
      }
      // One byte more than the 4 * pairs of output acts as a sentinel: a vector store that runs
      // past the end would change 0xEE.
      std::vector<uint8_t> a0(4 * pairs + 1, 0xEE), a1(4 * pairs + 1, 0xEE), b0(a0), b1(a1);
      svgablt::NV12ToYUY2Rows(l0.data(), l1.data(), uv.data(), a0.data(), a1.data(), pairs);
      svgablt::NV12ToYUY2RowsScalar(l0.data(), l1.data(), uv.data(), b0.data(), b1.data(), pairs);
      EXPECT_EQ(a0, b0) << pairs;
      EXPECT_EQ(a1, b1) << pairs;
      EXPECT_EQ(a0.back(), 0xEE);
      // Equality alone would pass if both versions were wrong in the same way, so the scalar
      // result is tied to the layout Y0 U Y1 V. Both rows take their chroma from the same uv
      // bytes.
      EXPECT_EQ(b0[0], l0[0]);
      EXPECT_EQ(b0[1], uv[0]);
      EXPECT_EQ(b1[2], l1[1]);
      EXPECT_EQ(b1[3], uv[1]);
   }
}

TEST(SVGA3dBltPlanar, PlanarCopyAndVideoSwizzle)
{
   SVGATestImage a(SVGA3D_YV12, 8, 4), b(SVGA3D_YV12, 8, 4);
   a.Random(2);
   b.Fill(0);
   SVGA3dBltBox box = Whole(a);
   SVGA3dBlt_Image(a.img(), b.img(), &box);
   // Compares the complete buffers, so both chroma planes must arrive along with luma.
   EXPECT_EQ(a.Copy(), b.Copy());
   SVGATestImage yuy2(SVGA3D_YUY2, 5, 2), uyvy(SVGA3D_UYVY, 6, 2);
   yuy2.Random(4);
   uyvy.Fill(0);
   // Origin 1 widens to the pair at 0; the width is cut to whole pairs.
   box = {1, 0, 0, 4, 2, 1, 1, 0, 0};
   SVGA3dBlt_Image(yuy2.img(), uyvy.img(), &box);
   for (uint32_t y = 0; y < 2; y++) {
      for (uint32_t i = 0; i < 12; i++) {
         // The formats differ in the order of each two bytes, so i ^ 1 finds the source: output
         // byte 0 is input byte 1, a U. Two pairs are written, 8 of the 12 bytes in a row.
         const uint8_t want = i < 8 ? yuy2.bytes()[y * yuy2.desc().rowPitch + (i ^ 1)] : 0;
         EXPECT_EQ(uyvy.bytes()[y * uyvy.desc().rowPitch + i], want) << i;
      }
   }
   EXPECT_TRUE(b.GuardsIntact() && uyvy.GuardsIntact());
}

// ---- Predicates ----

struct PairCase {
   uint32_t s, t;
   bool want;
};

TEST(SVGA3dBltPredicates, BlockCopyable)
{
   // The relation has a direction: A8R8G8B8 to X8R8G8B8 is allowed and the reverse isn't. Equal
   // texel size isn't enough either, as UNORM to UNORM_SRGB is refused. The format 999 checks that
   // the function accepts a number outside the known formats and answers false.
   const PairCase cases[] = {
      {SVGA3D_NV12, SVGA3D_NV12, false},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, true},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16_UNORM, false},
      {SVGA3D_DXT1, SVGA3D_BC1_UNORM, false},
      {SVGA3D_BC1_UNORM, SVGA3D_BC1_TYPELESS, true},
      {SVGA3D_BC4_SNORM, SVGA3D_BC4_UNORM, true},
      {SVGA3D_BC4_UNORM, SVGA3D_ATI1, false},
      {SVGA3D_BC1_UNORM, SVGA3D_R16G16B16A16_UNORM, false},
      {SVGA3D_R32_TYPELESS, SVGA3D_R8G8B8A8_UNORM, true},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, false},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8, false},
      {SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, true},
      {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, false},
      {SVGA3D_R16_UINT, SVGA3D_R16_SINT, false},
      {999, SVGA3D_R8_UNORM, false},
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dBlt_IsBlockCopyable(c.s, c.t), c.want) << c.s << " " << c.t;
   }
}

TEST(SVGA3dBltPredicates, PairCopyableAndSupported)
{
   struct Case {
      uint32_t s, t;
      bool copyable, supported;
   };
   // Copyable and supported are separate answers. D16_UNORM to R16_UNORM may be copied but isn't
   // supported, and the statistics test counts that same pair as a weird blit. Integer formats are
   // strict about sign: R16_UINT to R8_UINT is supported, R16_SINT to R8_UINT isn't.
   const Case cases[] = {
      {SVGA3D_BUFFER, SVGA3D_R8_UNORM, false, false},
      {SVGA3D_BUFFER, SVGA3D_BUFFER, true, true},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, true, true},
      {SVGA3D_DXT1, SVGA3D_R8G8B8A8_UNORM, false, false},
      {SVGA3D_YUY2, SVGA3D_X8R8G8B8, true, true},
      {SVGA3D_FORMAT_DEAD1, SVGA3D_R8_UNORM, false, false},
      {SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, true, true},
      {SVGA3D_D16_UNORM, SVGA3D_R16_UNORM, true, false},
      {SVGA3D_R16_UINT, SVGA3D_R16_UNORM, true, false},
      {SVGA3D_R16_UINT, SVGA3D_R8_UINT, true, true},
      {SVGA3D_R16_SINT, SVGA3D_R8_UINT, true, false},
      {SVGA3D_R16_UNORM, SVGA3D_R8_UINT, true, false},
      {SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT, true, true},
      {SVGA3D_R32_UINT, SVGA3D_Z_D32, true, false},
      {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R32_UINT, true, true},
      {SVGA3D_V8U8, SVGA3D_R8G8_SNORM, true, false},
      {SVGA3D_V8U8, SVGA3D_Q8W8V8U8, true, true},
      {400, SVGA3D_R8_UNORM, false, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dBlt_IsPairCopyable(c.s, c.t), c.copyable) << c.s << " " << c.t;
      EXPECT_EQ(SVGA3dBlt_IsPairSupported(c.s, c.t), c.supported) << c.s << " " << c.t;
   }
}

TEST(SVGA3dBltPredicates, SameLayout)
{
   // Layout means how bytes are grouped, not what they mean: R8G8B8A8 and R32_FLOAT match with
   // four bytes per texel, DXT1 and BC4 with eight per block. Buffers and differing planar formats
   // don't match.
   const PairCase cases[] = {
      {SVGA3D_NV12, SVGA3D_NV12, true},
      {SVGA3D_NV12, SVGA3D_YV12, false},
      {SVGA3D_BUFFER, SVGA3D_R8_UNORM, false},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R32_FLOAT, true},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16_FLOAT, false},
      {SVGA3D_DXT1, SVGA3D_BC4_UNORM, true},
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dBlt_IsSameLayout(c.s, c.t), c.want) << c.s << " " << c.t;
   }
}

TEST(SVGA3dBltPredicates, ConvertingCopyMatrix)
{
   SVGAUseCaps caps = {};
   for (uint32_t f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
      // One bit per format, 64 to a word: format 70 is bit 6 of word 1. With all formats defined
      // and renderable, the results below depend on the format pair and not on the device.
      caps.defined.words[f / 64] |= uint64_t(1) << (f % 64);
      caps.renderTarget.words[f / 64] |= uint64_t(1) << (f % 64);
   }
   // Per source group: a destination the matrix refuses and one it allows.
   struct Case {
      uint32_t s, t;
      bool want;
   };
   const Case cases[] = {
      // One source of each row of the matrix, first the default row.
      {SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_A8_UNORM, false},
      {SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_AYUV, true},
      {SVGA3D_A8_UNORM, SVGA3D_YV12, false},
      {SVGA3D_A8_UNORM, SVGA3D_AYUV, true},
      {SVGA3D_ALPHA8, SVGA3D_YV12, false},
      {SVGA3D_ALPHA8, SVGA3D_AYUV, true},
      {SVGA3D_X8R8G8B8, SVGA3D_A8_UNORM, false},
      {SVGA3D_X8R8G8B8, SVGA3D_AYUV, true},
      {SVGA3D_R16G16B16A16_SNORM, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_R16G16B16A16_SNORM, SVGA3D_AYUV, true},
      {SVGA3D_Q8W8V8U8, SVGA3D_A2W10V10U10, false},
      {SVGA3D_Q8W8V8U8, SVGA3D_V16U16, true},
      {SVGA3D_CxV8U8, SVGA3D_A2W10V10U10, false},
      {SVGA3D_CxV8U8, SVGA3D_V16U16, true},
      {SVGA3D_BUMPU8V8, SVGA3D_A2W10V10U10, false},
      {SVGA3D_BUMPU8V8, SVGA3D_V16U16, true},
      {SVGA3D_A16B16G16R16, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_A16B16G16R16, SVGA3D_AYUV, true},
      {SVGA3D_BUMPX8L8V8U8, SVGA3D_V16U16, false},
      {SVGA3D_BUMPX8L8V8U8, SVGA3D_X8L8V8U8, true},
      {SVGA3D_A2W10V10U10, SVGA3D_V16U16, false},
      {SVGA3D_A2W10V10U10, SVGA3D_X8L8V8U8, true},
      {SVGA3D_R11G11B10_FLOAT, SVGA3D_A8_UNORM, false},
      {SVGA3D_R11G11B10_FLOAT, SVGA3D_AYUV, true},
      {SVGA3D_R16G16B16A16_FLOAT, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_R16G16B16A16_FLOAT, SVGA3D_AYUV, true},
      {SVGA3D_ARGB_S10E5, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_ARGB_S10E5, SVGA3D_AYUV, true},
      {SVGA3D_R32G32B32_FLOAT, SVGA3D_A8_UNORM, false},
      {SVGA3D_R32G32B32_FLOAT, SVGA3D_AYUV, true},
      {SVGA3D_R32G32B32A32_FLOAT, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_R32G32B32A32_FLOAT, SVGA3D_AYUV, true},
      {SVGA3D_ARGB_S23E8, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_ARGB_S23E8, SVGA3D_AYUV, true},
      {SVGA3D_UYVY, SVGA3D_A8_UNORM, false},
      {SVGA3D_UYVY, SVGA3D_AYUV, true},
      {SVGA3D_R8G8_SNORM, SVGA3D_B4G4R4A4_UNORM, false},
      {SVGA3D_R8G8_SNORM, SVGA3D_AYUV, true},
      {SVGA3D_R8G8_UNORM, SVGA3D_B4G4R4A4_UNORM, false},
      {SVGA3D_R8G8_UNORM, SVGA3D_AYUV, true},
      {SVGA3D_R32G32_FLOAT, SVGA3D_B4G4R4A4_UNORM, false},
      {SVGA3D_R32G32_FLOAT, SVGA3D_AYUV, true},
      {SVGA3D_R16_UNORM, SVGA3D_B4G4R4A4_UNORM, false},
      {SVGA3D_R16_UNORM, SVGA3D_AYUV, true},
      {SVGA3D_R32_FLOAT, SVGA3D_B4G4R4A4_UNORM, false},
      {SVGA3D_R32_FLOAT, SVGA3D_AYUV, true},
      {SVGA3D_G16R16, SVGA3D_AYUV, false},
      {SVGA3D_G16R16, SVGA3D_R16_FLOAT, true},
      {SVGA3D_RG_S23E8, SVGA3D_AYUV, false},
      {SVGA3D_RG_S23E8, SVGA3D_R32_FLOAT, true},
      {SVGA3D_R8_UNORM, SVGA3D_AYUV, false},
      {SVGA3D_R8_UNORM, SVGA3D_R16_FLOAT, true},
      {SVGA3D_R_S10E5, SVGA3D_AYUV, false},
      {SVGA3D_R_S10E5, SVGA3D_R32_FLOAT, true},
      {SVGA3D_R16_FLOAT, SVGA3D_AYUV, false},
      {SVGA3D_R16_FLOAT, SVGA3D_R32_FLOAT, true},
      {SVGA3D_R_S23E8, SVGA3D_AYUV, false},
      {SVGA3D_R_S23E8, SVGA3D_R16_UNORM, true},
      {SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_AYUV, false},
      {SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM_SRGB, true},
      {SVGA3D_RG_S10E5, SVGA3D_AYUV, false},
      {SVGA3D_RG_S10E5, SVGA3D_LUMINANCE16, true},
      {SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_AYUV, false},
      {SVGA3D_R32_FLOAT_X8X24, SVGA3D_AYUV, false},
      // Further pairs.
      {SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R10G10B10A2_UNORM, true},
      {SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R8G8B8A8_SNORM, false},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_B5G5R5A1_UNORM, false},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, true},
      {SVGA3D_X8R8G8B8, SVGA3D_A8_UNORM, false},
      {SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, true},
      {SVGA3D_A8_UNORM, SVGA3D_ALPHA8, true},
      {SVGA3D_ALPHA8, SVGA3D_A8_UNORM, true},
      {SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R16_FLOAT, false},
      {SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R8G8B8A8_UNORM, true},
      {SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM_SRGB, false},
      {SVGA3D_YUY2, SVGA3D_X8R8G8B8, true},
      {SVGA3D_R8G8_UNORM, SVGA3D_R8G8B8A8_UNORM, false},
      {SVGA3D_R8G8_UNORM, SVGA3D_R32G32_FLOAT, true},
      {SVGA3D_R32_FLOAT, SVGA3D_R16_FLOAT, false},
      {SVGA3D_R32_FLOAT, SVGA3D_R16_UNORM, true},
      {SVGA3D_R16_FLOAT, SVGA3D_R32_FLOAT, true},
      {SVGA3D_R16_FLOAT, SVGA3D_R8_UNORM, false},
      {SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB, true},
      {SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UNORM, false},
      {SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_R10G10B10A2_UNORM, true},
      {SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_R8G8B8A8_UNORM, false},
      {SVGA3D_R24_UNORM_X8, SVGA3D_R32_FLOAT, false},
      {SVGA3D_BUMPU8V8, SVGA3D_Q8W8V8U8, false},
      {SVGA3D_V8U8, SVGA3D_Q8W8V8U8, true},
      {SVGA3D_R16_UNORM, SVGA3D_R16_UINT, false},  // copy-compatible, but the pair is unsupported
      {SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, false},
      {SVGA3D_R16_UNORM, SVGA3D_R16G16_UNORM, false},
      {SVGA3D_R16_UNORM, SVGA3D_R16_FLOAT, true},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_IsConvertingCopySupported(c.s, c.t, &caps), c.want) << c.s << " " << c.t;
   }
   // Copy support gates the matrix: an undefined format is never converted to.
   caps.defined.words[SVGA3D_R5G6B5 / 64] &= ~(uint64_t(1) << (SVGA3D_R5G6B5 % 64));
   EXPECT_FALSE(SVGA3dSurface_IsConvertingCopySupported(SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, &caps));
}

#if QEL_BUILD_STATS
TEST(SVGA3dBltStats, CountersNameTheStrategy)
{
   SVGATestImage a(SVGA3D_X8R8G8B8, 2, 2), b(SVGA3D_A8R8G8B8, 2, 2);
   uint64_t *image = QELStats_LookupCounter("SVGA3dBlt_Image");
   uint64_t *conv = QELStats_LookupCounter("SVGA3dBlt_XRGB8ToARGB8");
   uint64_t *weird = QELStats_LookupCounter("SVGA3dBlt_WeirdBlt");
   uint64_t *buffer = QELStats_LookupCounter("SVGA3dBlt_Buffer");
   // The lookup hands out pointers, and the lines below read through them, so a missing counter
   // has to stop the test here.
   ASSERT_TRUE(image && conv && weird && buffer);
   // The counters belong to the whole process and other tests may have raised them, so the checks
   // use differences from these starting values.
   const uint64_t i0 = *image, c0 = *conv, w0 = *weird, b0 = *buffer;
   const SVGA3dBltBox box = Whole(a);
   SVGA3dBlt_Image(a.img(), b.img(), &box);
   EXPECT_EQ(*image, i0 + 1);
   EXPECT_EQ(*conv, c0 + 1);
   EXPECT_EQ(*weird, w0);
   SVGATestImage d16(SVGA3D_D16_UNORM, 2, 2), r16(SVGA3D_R16_UNORM, 2, 2);
   SVGA3dBlt_Image(d16.img(), r16.img(), &box);
   EXPECT_EQ(*weird, w0 + 1);
   SVGATestImage bs(SVGA3D_BUFFER, 4, 1), bd(SVGA3D_BUFFER, 4, 1);
   const SVGA3dBltBox bytes = {0, 0, 0, 4, 1, 1, 0, 0, 0};
   SVGA3dBlt_Image(bs.img(), bd.img(), &bytes);
   EXPECT_EQ(*buffer, b0 + 1);
   uint64_t *ov = QELStats_LookupCounter("SVGA3dBlt_OverlappingImage");
   uint64_t *ovc = QELStats_LookupCounter("SVGA3dBlt_ComplexMemCopyOverlapping");
   uint64_t *ovp = QELStats_LookupCounter("SVGA3dBlt_PlanarCopyOverlapping");
   const uint64_t o0 = *ov, oc0 = *ovc, op0 = *ovp;
   // Row 0 goes to row 1 of a two-row image. The regions don't meet, so the overlapping entry
   // point is counted but the overlapping copy isn't; the box below, copied onto itself, does
   // count it.
   const SVGA3dBltBox shift = {0, 1, 0, 2, 1, 1, 0, 0, 0};
   SVGA3dBlt_OverlappingImage(a.img(), &shift);
   EXPECT_EQ(*ov, o0 + 1);
   EXPECT_EQ(*ovc, oc0);  // the rows do not overlap
   const SVGA3dBltBox same = {0, 0, 0, 2, 2, 1, 0, 0, 0};
   SVGA3dBlt_OverlappingImage(a.img(), &same);
   EXPECT_EQ(*ovc, oc0 + 1);
   SVGATestImage nv(SVGA3D_NV12, 4, 4);
   SVGA3dBlt_OverlappingImage(nv.img(), &same);
   EXPECT_EQ(*ovp, op0 + 1);
}
#endif

TEST(SVGA3dBltReinterpret, ValidityAndCopies)
{
   const SVGA3dSize s8 = {8, 8, 1};
   // An 8 x 8 DXT1 image is 2 x 2 blocks of eight bytes, which matches 2 x 2 texels of eight
   // bytes. The next call is refused because its source box starts at column 1, inside a block.
   EXPECT_TRUE(SVGA3dBlt_IsReinterpretValid(SVGA3D_DXT1, s8, {0, 0, 0, 8, 8, 1}, SVGA3D_R16G16B16A16_UINT,
                                            {2, 2, 1}, {0, 0, 0, 2, 2, 1}));
   EXPECT_FALSE(SVGA3dBlt_IsReinterpretValid(SVGA3D_DXT1, s8, {1, 0, 0, 4, 4, 1}, SVGA3D_R16G16B16A16_UINT,
                                             {2, 2, 1}, {0, 0, 0, 1, 1, 1}));
   EXPECT_FALSE(SVGA3dBlt_IsReinterpretValid(SVGA3D_NV12, s8, {0, 0, 0, 2, 2, 1}, SVGA3D_YV12, s8,
                                             {0, 0, 0, 2, 2, 1}));
   EXPECT_FALSE(SVGA3dBlt_IsReinterpretValid(SVGA3D_BUFFER, s8, {0, 0, 0, 2, 2, 1}, SVGA3D_R8_UNORM, s8,
                                             {0, 0, 0, 2, 2, 1}));
   // 4 x 4 of DXT1 (one block) into one R16G16B16A16 texel: the bytes move.
   SVGATestImage dxt(SVGA3D_DXT1, 8, 8), wide(SVGA3D_R16G16B16A16_UINT, 2, 2);
   dxt.Random(6);
   wide.Fill(0);
   SVGA3dBlt_ReinterpretImage(dxt.img(), wide.img(), {4, 4, 0, 4, 4, 1}, {1, 0, 0, 1, 1, 1});
   // Block (1, 1) starts at 16 + 8 = 24, one row of two blocks plus one block. Its eight bytes
   // must arrive unchanged in texel (1, 0).
   EXPECT_EQ(memcmp(wide.At(1, 0), dxt.bytes() + 16 + 8, 8), 0);
   // Breaking the block alignment is a programming error and ends the process with a message. The
   // death test runs the call in a child process, so this one survives.
   EXPECT_DEATH(SVGA3dBlt_ReinterpretImage(dxt.img(), wide.img(), {1, 0, 0, 4, 4, 1}, {0, 0, 0, 1, 1, 1}),
                "VERIFY .*svga3dBlt");
   SVGATestImage a(SVGA3D_R32_UINT, 2, 1), b(SVGA3D_R8G8B8A8_UNORM, 2, 1);
   a.SetWord(0, 0, 0x11223344);
   const SVGA3dBltBox box = {1, 0, 0, 1, 1, 1, 0, 0, 0};
   SVGA3dBlt_ImageOrReinterpret(a.img(), b.img(), &box, false);
   // The number keeps its bit pattern. A conversion by value from an integer to a normalised
   // format would not give these bytes.
   EXPECT_EQ(b.Word(1, 0), 0x11223344u);
}

}  // namespace
