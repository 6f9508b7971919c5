// Texture reads run: each translated texld is executed by the test
// interpreter and its result compared with the reference sampler. The
// emulated bump formats over a texture of raw texels for every pair of U and
// V address modes, the four formats, a 5x3 texture and a 4x4x3 volume,
// coordinates -0.3, 0, 0.05, 0.5, 1.0 and 1.2, and each single point filter
// (the odd sizes catch off-by-one texel addressing); both filters point; the
// cube average; and the sRGB decode against the IEC 61966-2-1 curve.
#include <cmath>
#include <cstring>

#include "lib/stateFFP/tests/refSampler.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/targiRun.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

constexpr uint32_t kPS30 = SM3_Version(true, 3, 0);
// At width 5 the linear footprint starts at u * 5 - 0.5, so 0.5 gives 2.0 and lands exactly on a
// texel centre, while 0.05 gives -0.25 and straddles the left edge. The values -0.3 and 1.2 fall
// outside the texture on either side, where the address modes differ.
const float kCoords[] = {-0.3f, 0.0f, 0.05f, 0.5f, 1.0f, 1.2f};
constexpr uint32_t kBorder = 0x80FF4020u;  // A8R8G8B8
// The same colour as kBorder in red, green, blue, alpha order: 0xFF is 255/255, 0x40 is 64/255,
// 0x20 is 32/255 and 0x80 is 128/255. The key takes the packed form and the reference the floats,
// so the two constants must change together.
const RefVec kBorderColor = {1.0f, 64.0f / 255, 32.0f / 255, 128.0f / 255};

class ShaderTransTexRun : public TARGIPoolTest {};

uint32_t Bits(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// Raw texels that differ in every channel from texel to texel.
RefTexture MakeTexture(uint32_t format, uint32_t w, uint32_t h, uint32_t d)
{
   RefTexture t;
   t.width = w;
   t.height = h;
   t.depth = d;
   t.format = format;
   for (uint32_t i = 0; i < w * h * d; i++) {
      // The step of 37 and the multipliers below spread the values. Texel 0 has k = 11, which
      // gives 143, 63 and 71 in the 8-bit case.
      uint32_t k = i * 37 + 11;
      if (format == REF_FORMAT_CXV8U8) {
         // The cast to signed comes before the subtraction, since an unsigned difference would
         // wrap for remainders below 127. The range is -127..127, so the quotient stays in -1..1;
         // k = 11 gives -116/127.
         t.texels.push_back({Bits((float)((int32_t)(k % 255) - 127) / 127.0f),
                             Bits((float)((int32_t)((k * 7) % 255) - 127) / 127.0f), 0, 0});
      } else if (format == REF_FORMAT_A2W10V10U10) {
         // Three 10-bit channels and a 2-bit one; the masks keep each value inside its channel's
         // width.
         t.texels.push_back({(k * 13) & 0x3FF, (k * 29) & 0x3FF, (k * 53) & 0x3FF, k & 3});
      } else {
         t.texels.push_back({(k * 13) & 0xFF, (k * 29) & 0xFF, (k * 53) & 0xFF, 0});
      }
   }
   return t;
}

// One translated program's settings. Tests fill it by position, so the order of u, v, mag and min
// matters; for the filters 1 is point and 2 is linear.
struct Case {
   uint32_t format;
   bool volume;
   uint32_t u, v;
   uint32_t mag, min;
};

// Builds the shader r1 = texld(r0, s0) with format emulation on. The third axis is set to clamp
// for volumes too, and the reference state is given no mode for that axis.
DriverResult TranslateRead(const Case &c)
{
   DriverOptions o{};
   uint32_t bits = c.mag << STATEFFPKEY_TS_MAGFILTER_SHIFT | c.min << STATEFFPKEY_TS_MINFILTER_SHIFT |
                   c.u << STATEFFPKEY_TS_ADDRESSU_SHIFT | c.v << STATEFFPKEY_TS_ADDRESSV_SHIFT |
                   3u << STATEFFPKEY_TS_ADDRESSW_SHIFT | STATEFFPKEY_TS_FORMAT_FIX |
                   c.format << STATEFFPKEY_TS_FORMAT_SHIFT;
   std::memcpy(o.stages[0].bits, &bits, 4);
   std::memcpy(o.stages[0].borderColor, &kBorder, 4);
   std::vector<uint32_t> stream = SM3Asm(kPS30)
                                     .DclSampler(0, c.volume ? 4 : 2)
                                     .Op(66, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 0),
                                              SM3_Src(SM3_REG_SAMPLER, 0)})
                                     .End();
   DriverResult r = Driver_Translate(stream, &o);
   // An ASSERT would not compile in a function that returns a value, so a failed translation is
   // recorded here and the result is still returned.
   EXPECT_TRUE(r.ok);
   return r;
}

// Runs the read at (u, v, w); false when the interpreter refused it.
bool RunRead(const DriverResult &r, const RefTexture &tex, float lod, float u, float v, float w, RefVec *out,
         std::string *error)
{
   TargiRunTexture t;
   t.width = tex.width;
   t.height = tex.height;
   t.depth = tex.depth;
   t.lod = lod;
   // The lambda holds the texture by reference, so tex has to outlive the execution below. It
   // serves raw texels by integer address; the translated program does the addressing, decoding
   // and filtering itself.
   t.load = [&tex](int32_t x, int32_t y, int32_t z) { return tex.At(x, y, z); };
   // Register r0 starts as (u, v, w, 1), passed as raw float bits, and r1 holds the result
   // afterwards.
   TargiRun run = TargiRun_Execute(r.words, &t, {{0, {Bits(u), Bits(v), Bits(w), Bits(1.0f)}}});
   *error = run.error;
   // The copy happens before the error is looked at, so out means something only when the function
   // returns true.
   for (int i = 0; i < 4; i++) {
      std::memcpy(&(*out)[i], &run.temps[1][i], 4);
   }
   return run.error.empty();
}

std::string Name(const Case &c, float u, float v, float w)
{
   return "format " + std::to_string(c.format) + (c.volume ? " volume" : " 2D") + " U " + std::to_string(c.u) +
          " V " + std::to_string(c.v) + " mag " + std::to_string(c.mag) + " min " + std::to_string(c.min) +
          " at (" + std::to_string(u) + ", " + std::to_string(v) + ", " + std::to_string(w) + ")";
}

void Compare(const RefVec &got, const RefVec &want, const std::string &name, int *failures)
{
   for (int i = 0; i < 4; i++) {
      // The negated comparison makes a NaN count as a mismatch. Messages stop after 20, but the
      // counter goes on, so the caller's final check still sees the full number.
      if (!(std::fabs(got[i] - want[i]) <= 1e-5f) && ++*failures <= 20) {
         ADD_FAILURE() << name << " component " << i << ": " << got[i] << ", reference " << want[i];
      }
   }
}

// One program per format, shape and address pair is translated and then run at every coordinate.
// That is 4 * 16 pairs times 36 flat plus 144 volume points, 11520 runs, which is why mismatches
// are counted and not all printed.
TEST_F(ShaderTransTexRun, BilinearAndTrilinearMatchTheReference)
{
   int failures = 0;
   for (uint32_t format : {22u, 29u, 30u, 31u}) {
      for (bool volume : {false, true}) {
         RefTexture tex = volume ? MakeTexture(format, 4, 4, 3) : MakeTexture(format, 5, 3, 1);
         for (uint32_t mu : {1u, 2u, 3u, 4u}) {
            for (uint32_t mv : {1u, 2u, 3u, 4u}) {
               Case c{format, volume, mu, mv, 2, 2};
               DriverResult r = TranslateRead(c);
               RefSamplerState s;
               s.addressU = mu;
               s.addressV = mv;
               s.border = kBorderColor;
               s.volume = volume;
               for (float u : kCoords) {
                  for (float v : kCoords) {
                     // The third coordinate 1.2 lies past the last slice. With 3 slices and
                     // wrapping it becomes 0.2 * 3 - 0.5 = 0.1, a blend of slices 0 and 1.
                     for (float w : volume ? std::vector<float>{0.0f, 0.05f, 0.5f, 1.2f} : std::vector<float>{0.0f}) {
                        RefVec got{};
                        std::string error;
                        // A refused program ends the test at once, whereas a wrong value is
                        // counted and the loop carries on.
                        ASSERT_TRUE(RunRead(r, tex, 0.0f, u, v, w, &got, &error)) << error << "\n" << r.text;
                        Compare(got, RefSampler_Linear(tex, s, u, v, w), Name(c, u, v, w), &failures);
                     }
                  }
               }
            }
         }
      }
   }
   EXPECT_EQ(failures, 0);
}

// One point filter: where the level of detail says magnified (<= 0) the
// magnification filter applies, elsewhere the minification filter.
TEST_F(ShaderTransTexRun, OnePointFilterMatchesTheReference)
{
   int failures = 0;
   for (uint32_t format : {22u, 31u}) {
      for (bool volume : {false, true}) {
         RefTexture tex = volume ? MakeTexture(format, 4, 4, 3) : MakeTexture(format, 5, 3, 1);
         for (uint32_t mode : {1u, 3u, 4u}) {
            for (bool magPoint : {true, false}) {
               // With U set to border, V is set to clamp, so a border axis is also combined with
               // one that never yields the border colour.
               Case c{format, volume, mode, mode == 4 ? 3u : mode, magPoint ? 1u : 2u, magPoint ? 2u : 1u};
               DriverResult r = TranslateRead(c);
               RefSamplerState s;
               s.addressU = c.u;
               s.addressV = c.v;
               s.border = kBorderColor;
               s.volume = volume;
               for (float lod : {-1.0f, 0.0f, 1.5f}) {
                  // For a point magnification filter, lod -1 and 0 expect the nearest texel and
                  // 1.5 the linear result; for a point minification filter it is the reverse. Lod
                  // 0 pins the boundary to the magnified side.
                  bool point = (lod <= 0.0f) == magPoint;
                  for (float u : kCoords) {
                     for (float v : kCoords) {
                        // The slice coordinate follows u instead of adding a loop: u = -0.3 gives
                        // -0.11 and u = 1.2 gives 0.94.
                        float w = volume ? u * 0.7f + 0.1f : 0.0f;
                        RefVec got{};
                        std::string error;
                        ASSERT_TRUE(RunRead(r, tex, lod, u, v, w, &got, &error)) << error << "\n" << r.text;
                        RefVec want = point ? RefSampler_Nearest(tex, s, u, v, w) : RefSampler_Linear(tex, s, u, v, w);
                        Compare(got, want, Name(c, u, v, w) + " lod " + std::to_string(lod), &failures);
                     }
                  }
               }
            }
         }
      }
   }
   EXPECT_EQ(failures, 0);
}



// Takes the stage word whole and leaves the border colour zero, for reads where the interpreter's
// sample or gather callback supplies the texels.
DriverResult TranslateWith(uint32_t bits, uint32_t texType, uint32_t samplerSwizzle = SM3_SWZ_XYZW)
{
   DriverOptions o{};
   std::memcpy(o.stages[0].bits, &bits, 4);
   std::vector<uint32_t> stream = SM3Asm(kPS30)
                                     .DclSampler(0, texType)
                                     .Op(66, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 0),
                                              SM3_Src(SM3_REG_SAMPLER, 0, samplerSwizzle)})
                                     .End();
   DriverResult r = Driver_Translate(stream, &o);
   EXPECT_TRUE(r.ok);
   return r;
}

RefVec Result(const TargiRun &run)
{
   RefVec v;
   for (int i = 0; i < 4; i++) {
      std::memcpy(&v[i], &run.temps.at(1)[i], 4);
   }
   return v;
}

TEST_F(ShaderTransTexRun, BothFiltersPointAndTheCubeAverage)
{
   for (uint32_t format : {22u, 29u, 30u, 31u}) {
      RefTexture tex = MakeTexture(format, 5, 3, 1);
      uint32_t emulate = STATEFFPKEY_TS_FORMAT_FIX | format << STATEFFPKEY_TS_FORMAT_SHIFT;
      TargiRunTexture t;
      // Returns texel 7 whatever the coordinate, so this half checks the decode alone and not the
      // addressing.
      t.sample = [&tex](float, float, float) { return tex.texels[7]; };
      // The cube's footprint: texels 1, 2, 3 and 4, channel by channel.
      t.gather = [&tex](uint32_t ch) {
         return TargiRunVec{tex.texels[1][ch], tex.texels[2][ch], tex.texels[3][ch], tex.texels[4][ch]};
      };
      const std::map<int32_t, TargiRunVec> coord = {{0, {Bits(0.3f), Bits(0.6f), Bits(-0.9f), 0}}};

      // The shift binds tighter than the bitwise or, so both filter fields receive 1, point.
      TargiRun run = TargiRun_Execute(TranslateWith(emulate | 1 | 1 << 3, 2).words, &t, coord);
      ASSERT_EQ(run.error, "");
      RefVec want = RefSampler_Decode(format, tex.texels[7]), got = Result(run);
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(got[c], want[c], 1e-6f) << "point, format " << format << " component " << c;
      }

      run = TargiRun_Execute(TranslateWith(emulate | 2 | 2 << 3, 3).words, &t, coord);
      ASSERT_EQ(run.error, "");
      got = Result(run);
      for (int c = 0; c < 4; c++) {
         float sum = 0;
         for (int k = 1; k <= 4; k++) {
            // Each texel is decoded before the sum. Averaging the raw words first would differ for
            // format 29, whose z comes from a square root of x and y.
            sum += RefSampler_Decode(format, tex.texels[(size_t)k])[(size_t)c];
         }
         EXPECT_NEAR(got[c], sum / 4, 1e-6f) << "cube, format " << format << " component " << c;
      }
   }
}

// Worked in double and apart from the reference sampler's own curve, so the last test can check
// the shader against both.
double IecToLinear(double c)
{
   return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

TEST_F(ShaderTransTexRun, SRGBDecodeFollowsTheCurve)
{
   // Sampler swizzle wzyx: x comes from alpha and passes unchanged.
   DriverResult r = TranslateWith(STATEFFPKEY_TS_SRGB, 2, SM3_Swizzle(3, 2, 1, 0));
   // 0.04045 and 0.0405 sit on either side of the switch from the linear segment to the power
   // curve.
   for (float v : {0.0f, 0.02f, 0.04045f, 0.0405f, 0.2f, 0.5f, 0.9f, 1.0f}) {
      TargiRunTexture t;
      t.sample = [v](float, float, float) { return TargiRunVec{Bits(v), Bits(v * 0.5f), Bits(v * 0.25f), Bits(0.75f)}; };
      TargiRun run = TargiRun_Execute(r.words, &t, {{0, {}}});
      ASSERT_EQ(run.error, "");
      RefVec got = Result(run);
      EXPECT_EQ(got[0], 0.75f) << v;
      // The reversed swizzle puts blue here, so v = 0.2 expects the curve at 0.05; the next line
      // expects it at 0.1, from green.
      EXPECT_NEAR(got[1], IecToLinear(v * 0.25f), 1e-5) << v;
      EXPECT_NEAR(got[2], IecToLinear(v * 0.5f), 1e-5) << v;
      EXPECT_NEAR(got[3], IecToLinear(v), 1e-5) << v;
      EXPECT_NEAR(got[3], RefSampler_SRGBToLinear(v), 1e-6f) << v;
   }
}

}  // namespace
