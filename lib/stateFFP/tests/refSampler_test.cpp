// The reference sampler against values worked out by hand.
#include "lib/stateFFP/tests/refSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(RefSampler, AxesByAddressMode)
{
   struct Row {
      const char *name;
      float c;
      uint32_t size, mode;
      int32_t first, second;
      float weight;
      bool firstOutside, secondOutside;
   } rows[] = {
      {"clamp below", -0.3f, 4, REF_ADDRESS_CLAMP, 0, 0, 0.5f, false, false},
      {"clamp above", 1.2f, 4, REF_ADDRESS_CLAMP, 3, 3, 0.5f, false, false},
      {"clamp at 1.0", 1.0f, 4, REF_ADDRESS_CLAMP, 3, 3, 0.5f, false, false},
      {"clamp near 0", 0.05f, 4, REF_ADDRESS_CLAMP, 0, 0, 0.7f, false, false},
      {"clamp inside", 0.5f, 5, REF_ADDRESS_CLAMP, 2, 3, 0.0f, false, false},
      {"mirror once is clamp", 1.2f, 4, 5, 3, 3, 0.5f, false, false},
      {"wrap near 0", 0.05f, 4, REF_ADDRESS_WRAP, 3, 0, 0.7f, false, false},
      {"wrap at 1.0", 1.0f, 4, REF_ADDRESS_WRAP, 3, 0, 0.5f, false, false},
      {"wrap above", 1.2f, 5, REF_ADDRESS_WRAP, 0, 1, 0.5f, false, false},
      {"mirror near 0", 0.05f, 4, REF_ADDRESS_MIRROR, 0, 0, 0.7f, false, false},
      {"mirror above", 1.2f, 4, REF_ADDRESS_MIRROR, 3, 2, 0.3f, false, false},
      {"border near 0", 0.05f, 4, REF_ADDRESS_BORDER, -1, 0, 0.7f, true, false},
      {"border at 1.0", 1.0f, 4, REF_ADDRESS_BORDER, 3, 4, 0.5f, false, true},
      {"border below", -0.3f, 4, REF_ADDRESS_BORDER, -2, -1, 0.3f, true, true},
   };
   for (const Row &r : rows) {
      RefAxis a = RefSampler_Axis(r.c, r.size, r.mode);
      EXPECT_EQ(a.first, r.first) << r.name;
      EXPECT_EQ(a.second, r.second) << r.name;
      EXPECT_NEAR(a.weight, r.weight, 1e-5f) << r.name;
      EXPECT_EQ(a.firstOutside, r.firstOutside) << r.name;
      EXPECT_EQ(a.secondOutside, r.secondOutside) << r.name;
   }
}

TEST(RefSampler, WrapAndMirrorTexelCoordinates)
{
   EXPECT_EQ(RefSampler_Mirror(-1, 4), 0);
   EXPECT_EQ(RefSampler_Mirror(4, 4), 3);
   EXPECT_EQ(RefSampler_Mirror(7, 4), 0);
   EXPECT_EQ(RefSampler_Mirror(8, 4), 0);
   EXPECT_EQ(RefSampler_Mirror(-5, 4), 3);
   EXPECT_EQ(RefSampler_Wrap(-1, 4), 3);
   EXPECT_EQ(RefSampler_Wrap(9, 4), 1);
}

uint32_t Bits(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

TEST(RefSampler, Decoders)
{
   struct Row {
      const char *name;
      uint32_t format;
      RefTexel raw;
      RefVec want;
   } rows[] = {
      {"X8L8V8U8 zero", REF_FORMAT_X8L8V8U8, {0x00, 0x00, 0, 0}, {0.0f, 0.0f, 0.0f, 1.0f}},
      {"X8L8V8U8 most negative", REF_FORMAT_X8L8V8U8, {0x80, 0x80, 255, 0}, {-1.0f, -1.0f, 1.0f, 1.0f}},
      {"X8L8V8U8 most positive", REF_FORMAT_BUMPX8L8V8U8, {0x7F, 0xFF, 0x33, 7}, {0.9921875f, -0.0078125f, 0.2f, 1.0f}},
      {"A2W10V10U10", REF_FORMAT_A2W10V10U10, {0x200, 0x1FF, 0, 3}, {-1.0f, 0.998046875f, 0.0f, 1.0f}},
      {"A2W10V10U10 alpha 1", REF_FORMAT_A2W10V10U10, {0, 0x3FF, 0x100, 1}, {0.0f, -0.001953125f, 0.5f, 1.0f / 3}},
      {"CxV8U8 on the circle", REF_FORMAT_CXV8U8, {Bits(0.6f), Bits(0.8f), 0, 0}, {0.6f, 0.8f, 0.0f, 1.0f}},
      {"CxV8U8 centre", REF_FORMAT_CXV8U8, {0, 0, 0, 0}, {0.0f, 0.0f, 1.0f, 1.0f}},
      {"CxV8U8 outside the circle", REF_FORMAT_CXV8U8, {Bits(1.0f), Bits(-1.0f), 0, 0}, {1.0f, -1.0f, 0.0f, 1.0f}},
   };
   for (const Row &r : rows) {
      RefVec got = RefSampler_Decode(r.format, r.raw);
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(got[c], r.want[c], 1e-6f) << r.name << " component " << c;
      }
   }
}

TEST(RefSampler, SRGBCurve)
{
   EXPECT_NEAR(RefSampler_SRGBToLinear(0.0f), 0.0f, 1e-7f);
   EXPECT_NEAR(RefSampler_SRGBToLinear(0.04f), 0.04f / 12.92f, 1e-6f);
   EXPECT_NEAR(RefSampler_SRGBToLinear(0.5f), 0.214041f, 1e-5f);
   EXPECT_NEAR(RefSampler_SRGBToLinear(1.0f), 1.0f, 1e-5f);
}

// A 5x3 X8L8V8U8 texture whose z channel is 10x + 50y (over 255), two
// slices for the volume rows (the second adds 100).
RefTexture Ramp(uint32_t depth)
{
   RefTexture t;
   t.width = 5;
   t.height = 3;
   t.depth = depth;
   for (uint32_t z = 0; z < depth; z++) {
      for (uint32_t y = 0; y < 3; y++) {
         for (uint32_t x = 0; x < 5; x++) {
            t.texels.push_back({0, 0, 10 * x + 50 * y + 100 * z, 0});
         }
      }
   }
   return t;
}

TEST(RefSampler, Filtering)
{
   RefTexture t = Ramp(1);
   RefSamplerState s;
   // u 0.25: t = 0.75 over texels 0 and 1; v 0.4: t = 0.7 over rows 0 and
   // 1: 7.5 and 57.5, then 42.5.
   EXPECT_NEAR(RefSampler_Linear(t, s, 0.25f, 0.4f, 0)[2], 42.5f / 255, 1e-6f);
   EXPECT_NEAR(RefSampler_Nearest(t, s, 0.25f, 0.4f, 0)[2], 60.0f / 255, 1e-6f);
   // Border on u at 0.05: t = -0.25, taps -1 (the border) and 0 (weight 0.75);
   // at -0.05 the nearest is texel -1.
   s.addressU = REF_ADDRESS_BORDER;
   s.border = {0.5f, 0.5f, 1.0f, 1.0f};
   RefVec b = RefSampler_Linear(t, s, 0.05f, 0.5f, 0);
   EXPECT_NEAR(b[2], 0.25f * 1.0f + 0.75f * (50.0f / 255), 1e-6f);
   EXPECT_NEAR(b[3], 1.0f, 1e-6f);
   EXPECT_NEAR(RefSampler_Nearest(t, s, 0.05f, 0.5f, 0)[2], 50.0f / 255, 1e-6f) << "the second texel is inside";
   EXPECT_NEAR(RefSampler_Nearest(t, s, -0.05f, 0.5f, 0)[2], 1.0f, 1e-6f) << "the first texel is the border";

   // A volume: the third axis wraps whatever the other modes say. w 0.0
   // over two slices: t = -0.5, slices 1 and 0 with weight 0.5.
   RefTexture v = Ramp(2);
   RefSamplerState sv;
   sv.volume = true;
   EXPECT_NEAR(RefSampler_Linear(v, sv, 0.5f, 0.5f, 0.0f)[2], (70.0f + 50.0f) / 255, 1e-6f);
   EXPECT_NEAR(RefSampler_Nearest(v, sv, 0.5f, 0.5f, 0.0f)[2], 70.0f / 255, 1e-6f) << "weight 0.5 takes the second";
}

}  // namespace
