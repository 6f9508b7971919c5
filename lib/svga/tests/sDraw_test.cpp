// Software texel access: channel coding, the small float formats, sRGB,
// extreme values through every supported format, video texels and the
// drawing helpers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/svga/sDraw.h"
#include "lib/svga/src/sDrawChannel.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/testsupport/svgaTestImage.h"
#include "platform/qelbase/logCapture.h"

namespace {

const SVGA3dFormatDesc *D(uint32_t f) { return &SVGA3dFormatDescTable[f]; }

// Packs c over the bytes of initial and returns the first 8 bytes of the texel as a little-endian
// number, so bits that SDraw_PutRaw leaves alone show up unchanged in the result. Bytes 8 to 15 of
// a wide texel are not returned.
uint64_t PutBytes(uint32_t format, const SDrawColor &c, uint64_t initial = 0)
{
   uint8_t t[16];
   memset(t, 0, sizeof t);
   memcpy(t, &initial, 8);
   SDraw_PutRaw(t, D(format), c);
   uint64_t v;
   memcpy(&v, t, 8);
   return v;
}

SDrawColor GetBytes(uint32_t format, uint64_t bytes)
{
   uint8_t t[16] = {};
   memcpy(t, &bytes, 8);
   return SDraw_GetRaw(t, D(format));
}

// Builds a float from its exact bit pattern, which the pack table needs for values such as the
// signalling NaN 0x7F800001.
float Bits(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

constexpr float kQNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SDrawRaw, PackTable)
{
   struct Case {
      const char *what;
      uint32_t format;
      SDrawColor color;
      uint64_t want;  // texel bytes, little-endian
   };
   // Normalised values round half away from zero: 0.5 x 255 = 127.5 gives 128, and -0.5 x 127 =
   // -63.5 gives -64, or 0xC0. SNORM ends at -127, not -128. For halves, 65520 lies midway between
   // the largest finite value 65504 and 65536 and rounds up into infinity. The 11 and 10 bit
   // floats instead clamp huge finite values to the largest finite code and have no sign, so -1
   // gives 0. XR bias stores 384 + 510 x value, hence 384 and 894.
   const Case cases[] = {
      {"unorm half", SVGA3D_R8_UNORM, {0.5f, 0, 0, 0}, 128},
      {"snorm -0.5", SVGA3D_R8_SNORM, {-0.5f, 0, 0, 0}, 0xC0},
      {"snorm -2 gives -max", SVGA3D_R8_SNORM, {-2.0f, 0, 0, 0}, 0x81},
      {"snorm +2", SVGA3D_R8_SNORM, {2.0f, 0, 0, 0}, 0x7F},
      {"snorm NaN", SVGA3D_R8_SNORM, {kQNaN, 0, 0, 0}, 0},
      {"uint is normalised", SVGA3D_R8G8B8A8_UINT, {1, 1, 1, 1}, 0xFFFFFFFF},
      {"rgba order", SVGA3D_R8G8B8A8_UNORM, {1, 0, 0.5f, 0}, 0x008000FF},
      {"bgra order", SVGA3D_B8G8R8A8_UNORM, {1, 0, 0.5f, 1}, 0xFFFF0080},
      {"565", SVGA3D_R5G6B5, {1, 1, 0, 0}, 0xFFE0},
      {"x1 555 leaves bit 15", SVGA3D_X1R5G5B5, {0, 0, 1, 0}, 0x001F},
      {"1555 alpha", SVGA3D_A1R5G5B5, {0, 0, 0, 1}, 0x8000},
      {"half 65536", SVGA3D_R16_FLOAT, {65536.0f, 0, 0, 0}, 0x7C00},
      {"half one", SVGA3D_R16_FLOAT, {1.0f, 0, 0, 0}, 0x3C00},
      {"half quiet NaN", SVGA3D_R16_FLOAT, {kQNaN, 0, 0, 0}, 0x7E00},
      {"half -quiet NaN", SVGA3D_R16_FLOAT, {-kQNaN, 0, 0, 0}, 0xFE00},
      {"half signalling NaN", SVGA3D_R16_FLOAT, {Bits(0x7F800001), 0, 0, 0}, 0x7C00},
      {"half 65520 carries to infinity", SVGA3D_R16_FLOAT, {65520.0f, 0, 0, 0}, 0x7C00},
      {"half rounds half away", SVGA3D_R16_FLOAT, {Bits(0x3F801000), 0, 0, 0}, 0x3C01},
      {"half smallest subnormal", SVGA3D_R16_FLOAT, {std::ldexp(1.0f, -24), 0, 0, 0}, 0x0001},
      {"half below subnormal", SVGA3D_R16_FLOAT, {std::ldexp(1.0f, -26), 0, 0, 0}, 0},
      {"r11g11b10 negative", SVGA3D_R11G11B10_FLOAT, {-1, -1, -1, 0}, 0},
      {"r11g11b10 huge", SVGA3D_R11G11B10_FLOAT, {1e10f, 1e10f, 1e10f, 0},
       0x7BFu | 0x7BFu << 11 | uint64_t(0x3DF) << 22},
      {"r11g11b10 infinity and NaN", SVGA3D_R11G11B10_FLOAT, {kInf, kQNaN, kInf, 0},
       0x7C0u | 0x7FFu << 11 | uint64_t(0x3E0) << 22},
      {"r11g11b10 one", SVGA3D_R11G11B10_FLOAT, {1, 1, 1, 0},
       0x3C0u | 0x3C0u << 11 | uint64_t(0x1E0) << 22},
      {"d24s8 depth in the top bits", SVGA3D_D24_UNORM_S8_UINT, {1, 1, 0, 0}, 0xFFFFFFFF},
      {"z_d24s8", SVGA3D_Z_D24S8, {1, 0, 0, 0}, 0xFFFFFF00},
      {"d32 float stencil", SVGA3D_D32_FLOAT_S8X24_UINT, {0.5f, 1, 0, 0}, 0xFF3F000000ull},
      {"bump4 signed w", SVGA3D_A2W10V10U10, {-1, 0, -1, 1}, 0xC0000000u | 0x201u | 0x201u << 20},
      {"bump3 unsigned l", SVGA3D_X8L8V8U8, {-1, 1, 1, 0}, 0xFF7F81},
      {"luminance8 is red", SVGA3D_LUMINANCE8, {1, 0, 0, 0}, 0xFF},
      {"ayuv white", SVGA3D_AYUV, {1, 1, 1, 1}, 0xFFEA8080},
      {"srgb half", SVGA3D_R8G8B8A8_UNORM_SRGB, {0.5f, 0, 0, 0.5f}, 0x800000BC},
      {"xr bias zero and one", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, {0, 1, 0, 1},
       384u | 894u << 10 | 384u << 20 | 3u << 30},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(PutBytes(c.format, c.color), c.want) << c.what;
   }
}

TEST(SDrawRaw, PutKeepsBitsOutsideTheChannels)
{
   // X1R5G5B5's bit 15 and X8R8G8B8's top byte belong to no channel.
   EXPECT_EQ(PutBytes(SVGA3D_X1R5G5B5, {0, 0, 0, 1}, 0x8000), 0x8000u);
   EXPECT_EQ(PutBytes(SVGA3D_X8R8G8B8, {0, 0, 0, 0}, 0xAB000000), 0xAB000000u);
   EXPECT_EQ(PutBytes(SVGA3D_R8_UNORM, {1, 0, 0, 0}, 0xFFFFFF00), 0xFFFFFFFFu);
}

TEST(SDrawRaw, UnpackTable)
{
   struct Case {
      const char *what;
      uint32_t format;
      uint64_t bytes;
      SDrawColor want;
   };
   const float l = 128.0f / 255.0f;
   // Colour channels a format lacks read as 0, missing alpha as 1, and luminance is copied to red,
   // green and blue. Both -128 and -127 decode to -1, since -128 / 127 would fall below the range.
   // XR bias can go negative: code 0 gives (0 - 384) / 510, about -0.75.
   const Case cases[] = {
      {"luminance8", SVGA3D_LUMINANCE8, 0x80, {l, l, l, 1}},
      {"l8a8", SVGA3D_LUMINANCE8_ALPHA8, 0xFF80, {l, l, l, 1}},
      {"l4a4", SVGA3D_LUMINANCE4_ALPHA4, 0x0F, {1, 1, 1, 0}},
      {"luminance16", SVGA3D_LUMINANCE16, 0xFFFF, {1, 1, 1, 1}},
      {"x8r8g8b8 alpha is one", SVGA3D_X8R8G8B8, 0x00FF0000, {1, 0, 0, 1}},
      {"alpha8", SVGA3D_ALPHA8, 0xFF, {0, 0, 0, 1}},
      {"snorm -128 is -1", SVGA3D_R8_SNORM, 0x80, {-1, 0, 0, 1}},
      {"snorm -127 is -1", SVGA3D_R8_SNORM, 0x81, {-1, 0, 0, 1}},
      {"snorm 127", SVGA3D_R8_SNORM, 0x7F, {1, 0, 0, 1}},
      {"xr bias", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, 384u | 894u << 10 | 0u << 20 | 3u << 30,
       {0, 1, -384.0f / 510.0f, 1}},
      {"d32 float s8", SVGA3D_D32_FLOAT_S8X24_UINT, 0xFF3F800000ull, {1, 1, 0, 1}},
      {"z_d24x8", SVGA3D_Z_D24X8, 0xFFFFFF00, {1, 0, 0, 1}},
      {"bump3", SVGA3D_BUMPX8L8V8U8, 0xFF7F81, {-1, 1, 1, 1}},
      {"half infinity", SVGA3D_R16_FLOAT, 0xFC00, {-kInf, 0, 0, 1}},
      {"r11g11b10 one", SVGA3D_R11G11B10_FLOAT, 0x3C0u | 0x3C0u << 11 | uint64_t(0x1E0) << 22,
       {1, 1, 1, 1}},
   };
   for (const Case &c : cases) {
      const SDrawColor g = GetBytes(c.format, c.bytes);
      EXPECT_FLOAT_EQ(g.r, c.want.r) << c.what;
      EXPECT_FLOAT_EQ(g.g, c.want.g) << c.what;
      EXPECT_FLOAT_EQ(g.b, c.want.b) << c.what;
      EXPECT_FLOAT_EQ(g.a, c.want.a) << c.what;
   }
   const SDrawColor black = GetBytes(SVGA3D_AYUV, 0x80108080);
   EXPECT_NEAR(black.r, 0.0f, 0.005f);
   EXPECT_NEAR(black.g, 0.0f, 0.005f);
   EXPECT_NEAR(black.b, 0.0f, 0.005f);
   EXPECT_FLOAT_EQ(black.a, 128.0f / 255.0f);
}

TEST(SDrawRaw, EveryHalfCodeDecodesExactlyAndReencodes)
{
   for (uint32_t h = 0; h < 0x10000; h++) {
      const float f = GetBytes(SVGA3D_R16_FLOAT, h).r;
      // A half has 5 exponent and 10 mantissa bits. With exponent 0 the value is m x 2^-24,
      // otherwise (1024 + m) x 2^(e - 25): 0x3C00 has e = 15 and m = 0, so it is 1024 x 2^-10 = 1.
      const uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FF;
      double exact;
      if (e == 31) {
         exact = m == 0 ? double(kInf) : std::nan("");
      } else if (e == 0) {
         exact = std::ldexp(double(m), -24);
      } else {
         exact = std::ldexp(double(1024 + m), int(e) - 25);
      }
      if (h & 0x8000) {
         exact = -exact;
      }
      const uint64_t back = PutBytes(SVGA3D_R16_FLOAT, {f, 0, 0, 0});
      if (e == 31 && m != 0) {
         EXPECT_TRUE(std::isnan(f)) << std::hex << h;
         // A NaN loses its payload: with the quiet bit 0x200 set it comes back as 0x7E00, without
         // it as 0x7C00, which is infinity, plus the sign. So 0x7D23 returns as 0x7C00. The loop
         // skips the checks below because a NaN equals nothing, not even itself.
         const uint32_t want = (h & 0x8000) | ((m & 0x200) ? 0x7E00 : 0x7C00);
         EXPECT_EQ(back, want) << std::hex << h;
         continue;
      }
      EXPECT_EQ(double(f), exact) << std::hex << h;
      EXPECT_EQ(back, h) << std::hex << h;
   }
}

TEST(SDrawRaw, SmallFloatsRoundTripAndBoundaries)
{
   for (uint32_t bits : {11u, 10u}) {
      const uint32_t count = 1u << bits;
      const uint32_t mbits = bits == 11 ? 6 : 5;
      for (uint32_t code = 0; code < count; code++) {
         const float f = sdraw::SmallToFloat(code, bits);
         const uint32_t e = code >> mbits, m = code & ((1u << mbits) - 1);
         const uint32_t back = sdraw::FloatToSmall(f, bits);
         if (e == 31 && m != 0) {
            EXPECT_TRUE(std::isnan(f));
            // Unlike the halves, any NaN code returns as all ones: 0x7FF for 11 bits, 0x3FF for
            // 10.
            EXPECT_EQ(back, count - 1) << bits << " " << code;
         } else {
            EXPECT_EQ(back, code) << bits << " " << code;
         }
      }
      // Smallest subnormal, largest subnormal, smallest normal, largest finite.
      const int unit = -int(14 + mbits);
      EXPECT_EQ(sdraw::SmallToFloat(1, bits), std::ldexp(1.0f, unit));
      EXPECT_EQ(sdraw::SmallToFloat((1u << mbits) - 1, bits), std::ldexp(float((1u << mbits) - 1), unit));
      EXPECT_EQ(sdraw::SmallToFloat(1u << mbits, bits), std::ldexp(1.0f, -14));
      EXPECT_EQ(sdraw::SmallToFloat((31u << mbits) - 1, bits),
                std::ldexp(float((2u << mbits) - 1), 15 - int(mbits)));
      // Below half the smallest subnormal: 0; values between codes truncate.
      EXPECT_EQ(sdraw::FloatToSmall(std::ldexp(1.0f, unit - 1), bits), 0u);
      EXPECT_EQ(sdraw::FloatToSmall(std::ldexp(1.9f, unit), bits), 1u);
      EXPECT_EQ(sdraw::FloatToSmall(-0.0f, bits), 0u);
      // 65536 is finite but out of range, so it becomes the largest finite code and not infinity,
      // in contrast to the half case in the pack table.
      EXPECT_EQ(sdraw::FloatToSmall(65536.0f, bits), ((31u << mbits) - 1));
   }
}

TEST(SDrawRaw, SRGBCurves)
{
   EXPECT_NEAR(SDraw_LinearToSRGB(0.5f), 1.055f * std::pow(0.5f, 0.41666f) - 0.055f, 1e-7);
   EXPECT_NEAR(SDraw_LinearToSRGB(0.5f), 0.7354f, 1e-4);
   EXPECT_EQ(SDraw_LinearToSRGB(kQNaN), 0.0f);
   EXPECT_EQ(SDraw_LinearToSRGB(2.0f), 1.0f);
   EXPECT_EQ(SDraw_LinearToSRGB(-1.0f), 0.0f);
   // Near black both curves are a straight line with slope 12.92, so 0.003 and 0.04 are checked
   // against the plain factor.
   EXPECT_FLOAT_EQ(SDraw_LinearToSRGB(0.003f), 12.92f * 0.003f);
   EXPECT_FLOAT_EQ(SDraw_SRGBToLinear(0.04f), 0.04f / 12.92f);
   EXPECT_EQ(SDraw_SRGBToLinear(kQNaN), 0.0f);
   EXPECT_NEAR(SDraw_SRGBToLinear(SDraw_LinearToSRGB(0.25f)), 0.25f, 1e-4);
   SDrawColor c = {0.5f, 0.0f, 1.0f, 0.25f};
   SDraw_LinearToSRGBColor(&c);
   EXPECT_FLOAT_EQ(c.r, SDraw_LinearToSRGB(0.5f));
   EXPECT_EQ(c.b, 1.0f);
   EXPECT_EQ(c.a, 0.25f);
}

TEST(SDrawRaw, XRBiasRoundTripWithinOneCode)
{
   for (uint32_t code = 0; code < 1024; code++) {
      // The same code goes into all three colour fields, with alpha code 2. Decoding to (code -
      // 384) / 510 and encoding again passes through float rounding, so a colour may move by one
      // code, but alpha must match exactly.
      const uint32_t word = code | code << 10 | code << 20 | 2u << 30;
      const SDrawColor c = GetBytes(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, word);
      const uint32_t back = uint32_t(PutBytes(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, c));
      for (uint32_t shift : {0u, 10u, 20u}) {
         EXPECT_LE(std::abs(int((back >> shift) & 0x3FF) - int(code)), 1) << code;
      }
      EXPECT_EQ(back >> 30, 2u);
   }
}

// NaN, infinities, the largest finite values, subnormals and zeros through
// PutRaw of every supported format: no undefined conversion (the sanitizer
// build checks float-to-integer casts) and nothing written outside the texel.
TEST(SDrawRaw, ExtremeValuesThroughEveryFormat)
{
   // The last value in the list is 2^32, the first that no longer fits an unsigned 32-bit integer.
   // Casting it, a NaN or an infinity directly to one would be undefined.
   const float values[] = {kQNaN, -kQNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN,
                           FLT_TRUE_MIN, -FLT_TRUE_MIN, 0.0f, -0.0f, 1e10f, -1e10f, 4294967296.0f};
   int formats = 0;
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      if (!SDraw_IsSimpleFormat(f)) {
         continue;
      }
      formats++;
      const uint32_t bpp = D(f)->bytesPerBlock;
      for (float v : values) {
         // Holds a texel of up to 16 bytes with 8 guard bytes on each side. The rear guard is
         // checked from the format's own texel size, so a 1-byte format that writes 2 bytes is
         // caught.
         uint8_t buf[16 + 2 * 8];
         memset(buf, 0x5A, sizeof buf);
         SDraw_PutRaw(buf + 8, D(f), {v, v, v, v});
         for (uint32_t i = 0; i < 8; i++) {
            EXPECT_EQ(buf[i], 0x5A) << f;
            EXPECT_EQ(buf[8 + bpp + i], 0x5A) << f;
         }
         (void)SDraw_GetRaw(buf + 8, D(f));
      }
   }
   EXPECT_GT(formats, 90);
   // Expected codes for the normalised kinds.
   EXPECT_EQ(PutBytes(SVGA3D_R8_UNORM, {kInf, 0, 0, 0}), 0xFFu);
   EXPECT_EQ(PutBytes(SVGA3D_R8_UNORM, {kQNaN, 0, 0, 0}), 0u);
   EXPECT_EQ(PutBytes(SVGA3D_R8_SNORM, {-kInf, 0, 0, 0}), 0x81u);
   // 0.99999994 is 1 - 2^-24, and 2^32 times that is 2^32 - 256, or 0xFFFFFF00. The R32 integer
   // lines below show FLT_MAX saturating, to -(2^31 - 1) on the negative side.
   EXPECT_EQ(PutBytes(SVGA3D_Z_D32, {0.99999994f, 0, 0, 0}), 0xFFFFFF00u);
   EXPECT_EQ(PutBytes(SVGA3D_R32_UINT, {FLT_MAX, 0, 0, 0}), 0xFFFFFFFFu);
   EXPECT_EQ(PutBytes(SVGA3D_R32_SINT, {-FLT_MAX, 0, 0, 0}), 0x80000001u);
   EXPECT_EQ(PutBytes(SVGA3D_R16_FLOAT, {-FLT_MAX, 0, 0, 0}), 0xFC00u);
   EXPECT_EQ(PutBytes(SVGA3D_R16_FLOAT, {-FLT_TRUE_MIN, 0, 0, 0}), 0x8000u);
   EXPECT_EQ(PutBytes(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, {kQNaN, kInf, -kInf, kQNaN}), 1023u << 10);
   // Video texels: values outside 0..1 and NaN store the low byte of the
   // truncated value (NaN and values outside 32 bits give 0).
   SVGATestImage yuy2(SVGA3D_YUY2, 2, 1);
   yuy2.Fill(0);
   for (float v : values) {
      SDraw_Put(yuy2.img(), 1, 0, 0, {v, v, v, v});
   }
   SDraw_Put(yuy2.img(), 0, 0, 0, {2.0f, 2.0f, 2.0f, 1.0f});
   // A luma of 2.0 in each channel comes to about 452.2; truncated to 452, its low byte is 452 -
   // 256 = 196. The cast goes through int32_t because converting an out-of-range float straight to
   // uint8_t is undefined.
   const float y2 = (0.255785242282f * 2 + 0.502160190982f * 2 + 0.0975233252907f * 2 + 0.0625f) * 255.0f;
   EXPECT_EQ(yuy2.bytes()[0], uint8_t(int32_t(y2)));
   SDraw_Put(yuy2.img(), 0, 0, 0, {kQNaN, 0, 0, 1});
   EXPECT_EQ(yuy2.bytes()[0], 0);
   EXPECT_EQ(yuy2.bytes()[1], 0);
   EXPECT_TRUE(yuy2.GuardsIntact());
}

// Nothing is compared: the test passes if decoding arbitrary bytes and encoding the result neither
// stops the process nor trips a sanitizer.
TEST(SDrawRaw, RandomBytesDecodeWithoutTraps)
{
   uint32_t seed = 1;
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      if (!SDraw_IsSimpleFormat(f)) {
         continue;
      }
      for (int i = 0; i < 64; i++) {
         uint8_t t[16];
         for (uint8_t &b : t) {
            // The fixed seed gives the same bytes in each run. Bits 16 to 23 are used because the
            // lowest bits of such a generator repeat after few steps.
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 16);
         }
         const SDrawColor c = SDraw_GetRaw(t, D(f));
         uint8_t out[16] = {};
         SDraw_PutRaw(out, D(f), c);
      }
   }
}

TEST(SDrawFormats, Predicates)
{
   struct Case {
      uint32_t format;
      bool supported, simple, convertible;
   };
   // In these rows a simple format is also supported and convertible. The video formats are
   // supported but not simple, as their texels share chroma with neighbours, and the buffer format
   // is supported without being simple or convertible.
   const Case cases[] = {
      {SVGA3D_R8G8B8A8_UNORM, true, true, true},
      {SVGA3D_R8G8B8A8_TYPELESS, false, false, false},
      {SVGA3D_DXT1, false, false, false},
      {SVGA3D_R9G9B9E5_SHAREDEXP, false, false, false},
      {SVGA3D_BUFFER, true, false, false},
      {SVGA3D_FORMAT_DEAD1, false, false, false},
      {SVGA3D_P8, false, false, false},
      {SVGA3D_YUY2, true, false, true},
      {SVGA3D_NV12, true, false, true},
      {SVGA3D_R11G11B10_FLOAT, true, true, true},
      {SVGA3D_D32_FLOAT_S8X24_UINT, true, true, true},
      {SVGA3D_R8G8_B8G8_UNORM, false, false, false},
      {200, false, false, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SDraw_IsFormatSupported(c.format), c.supported) << c.format;
      EXPECT_EQ(SDraw_IsSimpleFormat(c.format), c.simple) << c.format;
      EXPECT_EQ(SDraw_CanConvertFormat(c.format), c.convertible) << c.format;
   }
}

using SDrawDeathTest = ::testing::Test;

TEST(SDrawDeathTest, UnsupportedFormatsStop)
{
   SVGATestImage dxt(SVGA3D_DXT1, 4, 4);
   EXPECT_DEATH(SDraw_Get(dxt.img(), 0, 0, 0), "SDraw: SDraw_Get: format SVGA3D_DXT1 not supported");
   EXPECT_DEATH(SDraw_Put(dxt.img(), 0, 0, 0, {}), "SDraw: SDraw_Put: format SVGA3D_DXT1 not supported");
   uint8_t t[16] = {};
   EXPECT_DEATH(SDraw_GetRaw(t, D(SVGA3D_BUFFER)), "SDraw: SDraw_GetRaw: format SVGA3D_BUFFER not supported");
   // UYVY works through SDraw_Put on an image, but its chroma is shared with a neighbour, so a
   // pointer to one texel is not enough and the raw call stops.
   EXPECT_DEATH(SDraw_PutRaw(t, D(SVGA3D_UYVY), {}), "SDraw: SDraw_PutRaw: format SVGA3D_UYVY not supported");
   SVGATestImage volume(SVGA3D_R8_UNORM, 2, 2, 2);
   EXPECT_DEATH(SDraw_FillRect(volume.img(), 0, 0, 0, 1, 1, {}), "VERIFY .*sDraw");
   SVGATestImage flat(SVGA3D_R8_UNORM, 4, 4);
   EXPECT_DEATH(SDraw_DrawLine(flat.img(), 0, 0, 1, 1, {}), "VERIFY .*sDraw");
   SVGATestImage yuy2(SVGA3D_YUY2, 4, 4);
   EXPECT_DEATH(SDraw_FillGradient(yuy2.img(), 0, 0, 2, 2, {}, {}), "VERIFY .*sDraw");
}

TEST(SDrawImage, YUVPointers)
{
   uint8_t base[1];
   struct Case {
      uint32_t format, x, y;
      ptrdiff_t y0, u0, v0;
   };
   // Pitch 8, height 4.
   const Case cases[] = {
      {SVGA3D_NV12, 3, 3, 3 * 8 + 3, 32 + 8 + 2, 32 + 8 + 3},
      // V plane first, then U, each with half the pitch.
      {SVGA3D_YV12, 3, 3, 27, 32 + 4 + 1 + 8, 32 + 4 + 1},
      {SVGA3D_YUY2, 3, 1, 8 + 6, 8 + 4 + 1, 8 + 4 + 3},
      {SVGA3D_UYVY, 3, 1, 8 + 7, 8 + 4, 8 + 4 + 2},
   };
   for (const Case &c : cases) {
      const SDrawYUVPointers p = SDraw_GetYUVPointers(c.format, base, 8, 4, c.x, c.y);
      EXPECT_EQ(p.y - base, c.y0) << c.format;
      EXPECT_EQ(p.u - base, c.u0) << c.format;
      EXPECT_EQ(p.v - base, c.v0) << c.format;
   }
}

TEST(SDrawImage, VideoPutThenGet)
{
   for (uint32_t f : {SVGA3D_NV12, SVGA3D_YV12, SVGA3D_YUY2, SVGA3D_UYVY}) {
      SVGATestImage img(f, 4, 4);
      img.Fill(0);
      const SDrawColor grey = {0.5f, 0.5f, 0.5f, 1.0f};
      SDraw_Put(img.img(), 2, 2, 0, grey);
      const SDrawColor c = SDraw_Get(img.img(), 2, 2, 0);
      EXPECT_NEAR(c.r, 0.5f, 0.01f) << f;
      EXPECT_NEAR(c.g, 0.5f, 0.01f) << f;
      EXPECT_NEAR(c.b, 0.5f, 0.01f) << f;
      EXPECT_EQ(c.a, 1.0f);
      EXPECT_TRUE(img.GuardsIntact());
   }
}

TEST(SDrawImage, ClearImageKeepsRowPadding)
{
   SVGATestImage padded(SVGA3D_R8G8B8A8_UNORM, 3, 2, 1, 0, 4);
   padded.Fill(0xEE);
   SDraw_ClearImage(padded.img());
   for (uint32_t y = 0; y < 2; y++) {
      for (uint32_t i = 0; i < padded.desc().rowPitch; i++) {
         // Three 4-byte texels take 12 bytes of the 16-byte pitch, so bytes 12 to 15 of each row
         // must survive the clear.
         EXPECT_EQ(padded.bytes()[y * padded.desc().rowPitch + i], i < 12 ? 0 : 0xEE) << y << " " << i;
      }
   }
   SVGATestImage packed(SVGA3D_NV12, 4, 4);
   packed.Fill(0xEE);
   SDraw_ClearImage(packed.img());
   EXPECT_EQ(std::vector<uint8_t>(packed.size(), 0), packed.Copy());
   EXPECT_TRUE(padded.GuardsIntact() && packed.GuardsIntact());
   // With null data the clear must return without writing. The descriptor is a copy, so padded
   // keeps its own pointer.
   SVGA3dBltImage none = padded.desc();
   none.data = nullptr;
   SDraw_ClearImage(&none);
}

TEST(SDrawImage, GradientsAndLines)
{
   SVGATestImage one(SVGA3D_R32G32B32A32_FLOAT, 1, 1);
   // A ramp over one texel has a length minus one of zero, which as a divisor would give NaN. The
   // result must be 0, even though both colours are 1.
   SDraw_FillGradient(one.img(), 0, 0, 1, 1, {1, 1, 1, 1}, {1, 1, 1, 1});
   float v[4];
   memcpy(v, one.bytes(), 16);
   for (float c : v) {
      EXPECT_FALSE(std::isnan(c));
      EXPECT_EQ(c, 0.0f);
   }
   SVGATestImage column(SVGA3D_R32_FLOAT, 1, 3);
   SDraw_FillGradient(column.img(), 0, 0, 1, 3, {1, 0, 0, 0}, {1, 0, 0, 0});
   float col[3];
   for (uint32_t y = 0; y < 3; y++) {
      memcpy(&col[y], column.At(0, y), 4);
   }
   EXPECT_EQ(col[0], 0.0f);
   EXPECT_EQ(col[1], 0.5f);
   EXPECT_EQ(col[2], 1.0f);
   SVGATestImage row(SVGA3D_R8_UNORM, 5, 3);
   row.Fill(0);
   // The ramp position is x / (5 - 1), so x = 2 gives 0.5 and stores 128. The rectangle starts at
   // y = 1, which is byte 5 at a pitch of 5.
   SDraw_FillGradient(row.img(), 0, 1, 5, 1, {1, 0, 0, 0}, {0, 0, 0, 0});
   EXPECT_EQ(row.bytes()[5 + 0], 0);
   EXPECT_EQ(row.bytes()[5 + 2], 128);
   EXPECT_EQ(row.bytes()[5 + 4], 255);
   // The line is given from right to left and includes both ends, so columns 1 to 4 of row 2 are
   // set and column 0 keeps 0.
   SDraw_DrawLine(row.img(), 4, 2, 1, 2, {1, 0, 0, 0});
   EXPECT_EQ(std::vector<uint8_t>(row.bytes() + 10, row.bytes() + 15), (std::vector<uint8_t>{0, 255, 255, 255, 255}));
   SDraw_DrawLine(row.img(), 0, 0, 0, 2, {0.5f, 0, 0, 0});
   EXPECT_EQ(row.bytes()[0], 128);
   EXPECT_EQ(row.bytes()[10], 128);
   SDraw_FillRect(row.img(), 1, 0, 0, 2, 1, {1, 0, 0, 0});
   EXPECT_EQ(row.bytes()[1], 255);
   EXPECT_EQ(row.bytes()[3], 0);
   EXPECT_TRUE(row.GuardsIntact() && one.GuardsIntact() && column.GuardsIntact());
}

TEST(SDrawImage, LogDumpsRows)
{
   SVGATestImage img(SVGA3D_R8G8B8A8_UNORM, 2, 1);
   img.SetWord(0, 0, 0x11223344);
   img.SetWord(1, 0, 0xAABBCCDD);
   LogCapture capture;
   SDraw_Log(img.img());
   EXPECT_TRUE(capture.Contains("11223344 AABBCCDD \n")) << (capture.Lines().empty() ? "" : capture.Lines()[0].text);
   SVGATestImage nv12(SVGA3D_NV12, 2, 2);
   nv12.Fill(1);
   // Drops the first image's output so that the next check sees just the NV12 dump: two luma rows
   // and the one chroma row that 2 x 2 texels need.
   capture.Clear();
   SDraw_Log(nv12.img());
   EXPECT_TRUE(capture.Contains("01 01 \n01 01 \n01 01 \n"));
   SVGATestImage dxt(SVGA3D_DXT1, 4, 4);
   EXPECT_DEATH(SDraw_Log(dxt.img()), "SDraw: SDraw_Log: format SVGA3D_DXT1 not supported");
}

}  // namespace
