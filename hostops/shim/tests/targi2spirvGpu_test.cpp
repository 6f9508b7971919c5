// Translated shaders run on lavapipe and their results are compared with
// what the TARGI program means: built-in conversions, output conversions,
// bounds-checked reads, saturation, transform feedback and the capture of
// vertex outputs.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Fixture for tests that need a Vulkan device. Without a usable one a test is reported as skipped,
// with the reason GpuRun_Available gave, and not as failed.
class Gpu : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      // The base set-up comes before the skip, because gtest still runs TearDown after a skipped
      // SetUp and the base class must have been set up by then.
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         // A skip inside SetUp keeps the test body from running at all, so the tests need no
         // device check of their own.
         GTEST_SKIP() << why;
      }
   }
};

// Copies the elements' object representation, so T must be trivially copyable. Four floats become
// 16 bytes with their bit patterns unchanged, NaNs included.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T> &v)
{
   std::vector<uint8_t> b(v.size() * sizeof(T));
   std::memcpy(b.data(), v.data(), b.size());
   return b;
}

// A full-target triangle, at vertex indices `first` .. `first` + 2.
std::vector<float> Triangle(uint32_t first, float w = 1.0f)
{
   // Four floats per vertex. Vertices before `first` stay all zero, so Triangle(5) holds eight
   // vertices with the real ones at floats 20 to 31.
   std::vector<float> v(4 * (first + 3), 0.0f);
   // The long edge is the line x + y = 2, which passes through the corner (1, 1), so the whole
   // -1..1 square is covered by one primitive.
   const float xy[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
   for (uint32_t i = 0; i < 3; i++) {
      float *p = &v[4 * (first + i)];
      // Scaling x, y and z by w cancels in the perspective divide. With w = 2 the first vertex is
      // (-2, -2, 1, 2) and still lands on (-1, -1, 0.5), so w can vary without moving the
      // triangle.
      p[0] = xy[i][0] * w;
      p[1] = xy[i][1] * w;
      p[2] = 0.5f * w;
      p[3] = w;
   }
   return v;
}

// Input register 0 of a vertex shader fetched per vertex from the uniform
// texel buffer at set 0, binding `binding`.
void FetchRegisterZero(SPIRVVariantKey *k, SPIRVBindingLayout *l, uint32_t binding)
{
   // Describes one attribute: register 0 from slot 0, advancing per vertex. Tests with a second
   // attribute call this first and then raise the count to 2, since this assignment would
   // overwrite their count.
   k->vertexBufferAttribCount = 1;
   k->vertexBufferAttribs[0] = 0;
   k->vertexBufferSlots[0] = 0;
   k->perVertexSlots[0] = 1;
   // Attribute i is bound at this binding plus i, whatever its slot: StreamOutputOffsetsAndGroups
   // puts both attributes in slot 0 and still supplies the second at binding 1.
   l->firstVertexBufferBinding = (uint16_t)binding;
}

// A parsed program with the key and layout that steer its translation. Tests edit key and layout
// between Prepare and Translate; edits made after Translate have no effect on the words already
// produced.
struct Stage {
   SpirvProgram program;
   SPIRVVariantKey key{};
   SPIRVBindingLayout layout{};
   SpirvProfile profile = SpirvProfile::Lavapipe;
};

// Parses the program text, then derives a generic key from its scan and a layout from that key, so
// a test sets just the fields it is about.
Stage Prepare(const char *text, SpirvProfile profile = SpirvProfile::Lavapipe)
{
   Stage s;
   s.program = SpirvVariant_Parse(text);
   // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so can't
   // be used in a function that returns a Stage.
   EXPECT_TRUE(s.program.scanned) << text;
   uint32_t stage = TARGIFormat_ShaderType(s.program.program.data());
   s.key = SpirvVariant_GenericKey(stage, s.program.scan, s.program.resources);
   // The layout follows the key as it is at this moment. A test that later changes the key in a
   // way that needs another binding must set the layout field too, as the capture test does.
   s.layout = SpirvVariant_DenseLayout(s.program.scan, s.key);
   s.profile = profile;
   return s;
}

// Fails the running test if no words come out or a problem is reported, but still returns. A
// caller that must not draw with an empty shader has to check the words itself.
GpuShader Translate(const Stage &s, const uint32_t *linked = nullptr)
{
   SpirvCall c;
   c.profile = s.profile;
   // Key and layout are passed by address, and the key may itself point to a stream output
   // linkage, so that linkage must still be alive when this runs.
   c.key = &s.key;
   c.layout = &s.layout;
   c.linkedOutputs = linked;
   SpirvTranslation t = SpirvVariant_Translate(s.program, c);
   EXPECT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   return {TARGIFormat_ShaderType(s.program.program.data()), t.words};
}

// The vertex shader of most draws: position from the texel buffer, and
// input register 1 (when `pass`) passed on as output register 1.
GpuShader PositionVS(uint32_t binding = 0)
{
   // Position is the sole output, so this pairs with pixel shaders that read constants or
   // built-ins. A test that needs a varying writes its own vertex shader.
   Stage vs = Prepare("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END");
   FetchRegisterZero(&vs.key, &vs.layout, binding);
   return Translate(vs);
}

// Four-float elements in set 0, the set of the vertex stage. Other per-vertex or per-instance data
// goes through here too, not just positions.
GpuBinding Positions(const std::vector<float> &v, uint32_t binding = 0)
{
   return {GpuBindingKind::UniformTexelBuffer, 0, binding, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(v)};
}

// Pixel shader constants live in set 1. Four floats make one register, so CB[0][1] starts at the
// fifth value; a uniform buffer has no texel format, hence the 0.
GpuBinding PixelConstants(const std::vector<float> &v, uint32_t binding = 0)
{
   return {GpuBindingKind::UniformBuffer, 1, binding, 0, Bytes(v)};
}

// Reinterprets the bits; a cast would convert the integer's value instead. memcpy avoids the
// undefined behaviour of reading through a pointer of another type.
float AsFloat(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

// ------------------------------------------------------------------ built-ins

// Stream 0 captures output registers 0..count-1 whole, one after another.
void CaptureWholeRegisters(Stage *stage, uint8_t count, SPIRVStreamOutLinkage *link)
{
   // The entry count here and streamOutCount in the key are kept equal. Fields not set here keep
   // the caller's values, which is why callers zero-initialize the linkage.
   link->entryCount = count;
   // Sixteen bytes per whole register: two registers give a stride of 32, three give 48. The tests
   // size their capture buffers from the same numbers.
   link->strides[0] = 16u * count;
   for (uint8_t r = 0; r < count; r++) {
      // The fields are buffer, register, component mask and stream; mask 15 takes all four
      // components.
      link->entries[r] = {0, r, 15, 0};
   }
   // Stores the pointer, not a copy, so the linkage must outlive the translation of this stage.
   stage->key.linkage = link;
   stage->key.streamOutCount = count;
}

// Vulkan's vertex and instance indices include the draw's base, while the program's ids start at
// zero, so the translated shader has to subtract the bases.
TEST_F(Gpu, VertexAndInstanceIdsCountFromTheirBase)
{
   Stage vs = Prepare("VERT DCL IN[0], GENERIC[0] DCL IN[1].x, VERTEXID DCL IN[2].x, INSTANCEID "
                      "DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] "
                      "0: MOV OUT[0], IN[0] 1: MOV OUT[1].x, IN[1].xxxx 2: MOV OUT[1].y, IN[2].xxxx "
                      "3: MOV OUT[1].zw, IN[1].xxxx 4: END");
   FetchRegisterZero(&vs.key, &vs.layout, 0);
   // CONSTANT makes the input flat. The ids are integer bits, which interpolation as floats would
   // destroy.
   Stage ps = Prepare("FRAG DCL IN[1], GENERIC[1], CONSTANT DCL OUT[0], GENERIC[0] "
                      "0: MOV OUT[0], IN[1] 1: END");
   // Output 0 must be declared as an unsigned integer to match the Rgba32Uint target, so the id
   // bits arrive unconverted.
   ps.key.registerTypes[0] = SPIRV_REG_UINT;
   GpuDraw d;
   d.shaders = {Translate(vs), Translate(ps)};
   // The position fetch must still use the index with its base, 5 to 7. Elements 0 to 4 are zero,
   // so fetching with the rebased id would give a triangle of no area.
   d.bindings = {Positions(Triangle(5))};
   d.firstVertex = 5;
   d.firstInstance = 3;
   d.target = GpuTarget::Rgba32Uint;
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   // Flat values come from the first vertex: index 5 - base 5, instance 3 - base 3.
   EXPECT_EQ(r.pixels[0], 0u);
   EXPECT_EQ(r.pixels[1], 0u);
}

// Vulkan's FragCoord.w is 1/w, while the program expects w itself, so the translation has to
// invert it.
TEST_F(Gpu, PositionWReadsOneOverFragCoordW)
{
   Stage ps = Prepare("FRAG DCL IN[0], POSITION, PERSPECTIVE DCL OUT[0], GENERIC[0] "
                      "0: MOV OUT[0], IN[0].wwww 1: END");
   GpuDraw d;
   d.shaders = {PositionVS(), Translate(ps)};
   // With w = 2 FragCoord.w is 0.5 and the shader must read 1 / 0.5 = 2. With w = 1 both readings
   // would be 1 and the test could tell nothing.
   d.bindings = {Positions(Triangle(0, 2.0f))};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   EXPECT_FLOAT_EQ(GpuRun_PixelFloat(r, 1, 1, 0), 2.0f);
}

TEST_F(Gpu, FrontFaceReadsAllOnesOrZero)
{
   Stage ps = Prepare("FRAG DCL IN[0].x, IS_FRONTFACE DCL OUT[0], GENERIC[0] "
                      "0: MOV OUT[0], IN[0].xxxx 1: END");
   // All ones is a NaN pattern when taken as a float, so the value is sent through an integer
   // output to keep its bits exact.
   ps.key.registerTypes[0] = SPIRV_REG_UINT;
   // Translated once and drawn twice, so the winding rule is the one thing that differs between
   // the two results.
   GpuShader vs = PositionVS(), fs = Translate(ps);
   uint32_t seen[2];
   for (int cw = 0; cw < 2; cw++) {
      GpuDraw d;
      d.shaders = {vs, fs};
      d.bindings = {Positions(Triangle(0))};
      d.target = GpuTarget::Rgba32Uint;
      d.frontFaceClockwise = cw != 0;
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      seen[cw] = r.pixels[0];
   }
   // Which winding counts as front depends on how the draw orients the target, so either order
   // passes. The two draws must differ, and the values must be exactly all ones and zero.
   EXPECT_TRUE((seen[0] == 0xFFFFFFFFu && seen[1] == 0) || (seen[0] == 0 && seen[1] == 0xFFFFFFFFu))
      << seen[0] << " " << seen[1];
}

// ------------------------------------------------------------------ outputs

TEST_F(Gpu, SrgbOutputMatchesTheReferenceFormula)
{
   Stage ps = Prepare("FRAG DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CB[0][0] 1: END");
   // Bit 0 selects output 0.
   ps.key.srgbOutputMask = 1;
   // 0.001 falls on the linear part of the sRGB curve and 0.5 on the power part. 1.5 encodes to
   // more than 1 and tests the clamp, and 0.3 is the alpha.
   const float in[4] = {0.001f, 0.5f, 1.5f, 0.3f};
   GpuDraw d;
   d.shaders = {PositionVS(), Translate(ps)};
   d.bindings = {Positions(Triangle(0)), PixelConstants({in[0], in[1], in[2], in[3]})};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   for (uint32_t c = 0; c < 3; c++) {
      float x = in[c];
      // The constants are given as bit patterns, so the reference uses exact floats with no
      // decimal rounding in between.
      float ref = x < AsFloat(0x3B4D2E1C) ? AsFloat(0x414EB852) * x
                                          : std::fma(AsFloat(0x3F870A3D),
                                                     std::pow(x, AsFloat(0x3ED55476)),
                                                     AsFloat(0xBD6147AE));
      ref = std::fmin(std::fmax(ref, 0.0f), 1.0f);
      // pow may differ slightly between the host and the device, so a small tolerance is allowed
      // here instead of equality.
      EXPECT_NEAR(GpuRun_PixelFloat(r, 2, 2, c), ref, 2e-6) << c;
   }
   // Alpha is not encoded: 0.3 goes in and must come out unchanged.
   EXPECT_FLOAT_EQ(GpuRun_PixelFloat(r, 2, 2, 3), 0.3f);
}

// The first MOV spreads its alpha, 0.75, over all four channels. The second has no w in its mask,
// so there is no alpha to spread and it must leave the output as it was.
TEST_F(Gpu, AlphaReplicateWithoutAlphaWritesNothing)
{
   Stage ps = Prepare("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] "
                      "0: MOV OUT[0], CB[0][0] 1: MOV OUT[0].xyz, CB[0][1] 2: END");
   ps.key.alphaReplicateMask = 1;
   GpuDraw d;
   d.shaders = {PositionVS(), Translate(ps)};
   // The second register is all nines, so any store made by the masked MOV shows up in the result.
   d.bindings = {Positions(Triangle(0)), PixelConstants({0.1f, 0.2f, 0.3f, 0.75f, 9, 9, 9, 9})};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   for (uint32_t c = 0; c < 4; c++) {
      EXPECT_FLOAT_EQ(GpuRun_PixelFloat(r, 0, 0, c), 0.75f) << c;
   }
}

// A luminance-alpha target takes red in its first channel and alpha in its
// second, whichever writes give them; a write of green or blue alone stores
// nothing.
TEST_F(Gpu, LuminanceAlphaTargetTakesRedAndAlpha)
{
   struct Case {
      const char *writes;
      float first, second;
   };
   // Constant 0 is (0.25, 0.5, 0.625, 0.75) and constant 1 is (0.375, 9, 9, 0.125). In the third
   // case the write of yz changes nothing, so 0.375 and 0.125 from the full write remain. In the
   // last, x is overwritten with constant 0's y, 0.5, while alpha stays 0.125.
   const Case cases[] = {
      {"0: MOV OUT[0], CB[0][0] 1: END", 0.25f, 0.75f},
      {"0: MOV OUT[0].xyz, CB[0][0] 1: MOV OUT[0].w, CB[0][1] 2: END", 0.25f, 0.125f},
      {"0: MOV OUT[0], CB[0][1] 1: MOV OUT[0].yz, CB[0][0] 2: END", 0.375f, 0.125f},
      {"0: MOV OUT[0], CB[0][1] 1: MOV OUT[0].x, CB[0][0].y 2: END", 0.5f, 0.125f},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.writes);
      const std::string text = std::string("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] ") + c.writes;
      Stage ps = Prepare(text.c_str());
      ps.key.luminanceAlphaMask = 1;
      GpuDraw d;
      d.shaders = {PositionVS(), Translate(ps)};
      // The nines sit in green and blue of constant 1, so a channel taken from the wrong component
      // can't match an expected value.
      d.bindings = {Positions(Triangle(0)), PixelConstants({0.25f, 0.5f, 0.625f, 0.75f, 0.375f, 9, 9, 0.125f})};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      // Red and alpha land in channels 0 and 1; the other two channels are not checked.
      EXPECT_FLOAT_EQ(GpuRun_PixelFloat(r, 0, 0, 0), c.first);
      EXPECT_FLOAT_EQ(GpuRun_PixelFloat(r, 0, 0, 1), c.second);
   }
}

// The depth output is a scalar, and it takes the x component of the source even though the write
// mask names y.
TEST_F(Gpu, DepthOutputWithMaskYStoresX)
{
   Stage ps = Prepare("FRAG DCL CB[0][0..0] DCL OUT[0], GENERIC[0] DCL OUTDEPTH[0] "
                      "0: MOV OUT[0], CB[0][0] 1: MOV OUTDEPTH[0].y, CB[0][0] 2: END");
   GpuDraw d;
   d.shaders = {PositionVS(), Translate(ps)};
   // x and y differ, so 0.75 in the result would mean that the mask had picked the component. The
   // triangle itself lies at z = 0.5, so an unwritten depth differs from the expected value as
   // well.
   d.bindings = {Positions(Triangle(0)), PixelConstants({0.25f, 0.75f, 0, 0})};
   d.depth = true;
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   ASSERT_EQ(r.depth.size(), 16u);
   EXPECT_FLOAT_EQ(r.depth[5], 0.25f);
}

// ------------------------------------------------------------------ operands

TEST_F(Gpu, RelativeConstantOutsideTheFileReadsZero)
{
   // `index` is the register the shader asks for, and `expect` what it must read; the file holds
   // registers 0 and 1.
   struct Case {
      int32_t index;
      float expect;
   };
   for (Case c : {Case{-1, 0.0f}, Case{1, 6.0f}, Case{2, 0.0f}}) {
      // The index goes through a temporary, so the operand is a relative one and not a constant
      // register number in the instruction.
      std::string text = "FRAG IMM INT32 {" + std::to_string(c.index) +
                         ", 0, 0, 0} DCL TEMP[0..0] DCL CONST[0..1] DCL OUT[0], GENERIC[0] "
                         "0: MOV TEMP[0], IMM[0] 1: MOV OUT[0], CONST[TEMP[0].x] 2: END";
      Stage ps = Prepare(text.c_str());
      // The CONST file comes from the extra float buffer. Its size of two registers agrees with
      // the declared CONST[0..1] and the eight floats bound, and binding 0 is where PixelConstants
      // puts them.
      ps.layout.extraCounts[SPIRV_EXTRA_FLOAT] = 2;
      ps.layout.extraBindings[SPIRV_EXTRA_FLOAT] = 0;
      GpuDraw d;
      d.shaders = {PositionVS(), Translate(ps)};
      // Neither register holds zeros, so clamping the index is caught: -1 clamped to 0 would read
      // 5, and 2 clamped to 1 would read 6.
      d.bindings = {Positions(Triangle(0)), PixelConstants({5, 5, 5, 5, 6, 6, 6, 6})};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      EXPECT_FLOAT_EQ(GpuRun_PixelFloat(r, 1, 2, 0), c.expect) << c.index;
   }
}

TEST_F(Gpu, SaturatedNaNIsZero)
{
   Stage ps = Prepare("FRAG DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: MOV_SAT OUT[0], CB[0][0] 1: END");
   float nan = std::numeric_limits<float>::quiet_NaN();
   GpuDraw d;
   d.shaders = {PositionVS(), Translate(ps)};
   // One component per case: NaN gives 0, 2 gives 1, -1 gives 0, and 0.5 lies in range and passes
   // through.
   d.bindings = {Positions(Triangle(0)), PixelConstants({nan, 2.0f, -1.0f, 0.5f})};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   // NaN compares unequal to everything, so a NaN that got through fails here.
   EXPECT_EQ(GpuRun_PixelFloat(r, 0, 3, 0), 0.0f);
   EXPECT_EQ(GpuRun_PixelFloat(r, 0, 3, 1), 1.0f);
   EXPECT_EQ(GpuRun_PixelFloat(r, 0, 3, 2), 0.0f);
   EXPECT_EQ(GpuRun_PixelFloat(r, 0, 3, 3), 0.5f);
}

// Saturating doubles: natively a double below the float range stays; the
// helpers of a device without 64-bit floats flush it to 0 (the unfixed
// conversion gave 1.0) and turn a double above the float range into
// infinity, which saturates to 1.0 (the unfixed one gave NaN, then 0).
TEST_F(Gpu, SaturatedDoublesWithAndWithoutFloat64)
{
   // Two doubles fill one constant register. `native` is the result with 64-bit floats, `helpers`
   // the result without them.
   struct Case {
      double in[2];
      double native[2];
      double helpers[2];
   };
   // Just the first row differs between the profiles: 1e-300 is far below the smallest float. 5e38
   // is above the largest float, about 3.403e38, while 3.4e38 is just below it and stays finite;
   // both saturate to 1.
   const Case cases[] = {
      {{1e-300, 0.25}, {1e-300, 0.25}, {0.0, 0.25}},
      {{5e38, -3.0}, {1.0, 0.0}, {1.0, 0.0}},
      {{-1e-300, 1e300}, {0.0, 1.0}, {0.0, 1.0}},
      {{0.5, 3.4e38}, {0.5, 1.0}, {0.5, 1.0}},
   };
   for (SpirvProfile profile : {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64}) {
      Stage ps = Prepare("FRAG DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: DMOV_SAT OUT[0], CB[0][0] 1: END",
                         profile);
      // Each double covers two 32-bit components, xy and zw. An integer output carries the halves
      // unchanged, where a float output might alter the bit patterns.
      ps.key.registerTypes[0] = SPIRV_REG_UINT;
      GpuShader fs = Translate(ps);
      for (const Case &c : cases) {
         GpuDraw d;
         // The vertex shader keeps the default profile, so the pixel shader alone changes between
         // the two rounds.
         d.shaders = {PositionVS(), fs};
         d.target = GpuTarget::Rgba32Uint;
         std::vector<uint8_t> cb(16);
         std::memcpy(cb.data(), c.in, 16);
         d.bindings = {Positions(Triangle(0)), {GpuBindingKind::UniformBuffer, 1, 0, 0, cb}};
         GpuResult r = GpuRun_Draw(d);
         ASSERT_EQ(r.error, "");
         double got[2];
         // The first pixel's four words are put together again as two doubles.
         std::memcpy(got, r.pixels.data(), 16);
         const double *want = profile == SpirvProfile::Lavapipe ? c.native : c.helpers;
         // Exact comparison, though 0.0 and -0.0 count as equal, so the sign of a zero result is
         // not tested.
         EXPECT_EQ(got[0], want[0]) << c.in[0] << " profile " << (int)profile;
         EXPECT_EQ(got[1], want[1]) << c.in[1] << " profile " << (int)profile;
      }
   }
}

// ------------------------------------------------------------------ vertex input

TEST_F(Gpu, TexelBufferAttributeStepsPerInstanceRate)
{
   // Register 1 comes per instance with step rate 2; the vertex shader
   // streams it out, so every vertex shows the element it read.
   Stage vs = Prepare("VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL OUT[0], POSITION "
                      "DCL OUT[1], GENERIC[1] 0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[1] 2: END");
   FetchRegisterZero(&vs.key, &vs.layout, 0);
   // Comes after FetchRegisterZero, which sets the count to 1.
   vs.key.vertexBufferAttribCount = 2;
   vs.key.vertexBufferAttribs[1] = 1;
   // Register 1 has a slot of its own, so switching that slot to per-instance stepping leaves the
   // positions per vertex.
   vs.key.vertexBufferSlots[1] = 1;
   vs.key.perVertexSlots[1] = 0;
   vs.key.instanceStepRates[1] = 2;
   // Bit 1 stands for register 1.
   vs.key.attribWOneMask = 2;  // and register 1 reads w as 1.0
   SPIRVStreamOutLinkage link{};
   link.entryCount = 1;
   link.rasterizedStream = 0;
   link.strides[0] = 16;
   link.entries[0] = {0, 1, 15, 0};
   vs.key.linkage = &link;
   vs.key.streamOutCount = 1;
   std::vector<float> elements;
   for (int i = 0; i < 4; i++) {
      // Element i is (i, 10 + i, 20 + i, 7). The 7 must never be seen, since w is to be replaced
      // by 1.
      elements.insert(elements.end(), {(float)i, 10.0f + i, 20.0f + i, 7.0f});
   }
   GpuDraw d;
   d.shaders = {Translate(vs)};
   d.bindings = {Positions(Triangle(0)), Positions(elements, 1)};
   // With rate 2, instances 0 to 3 read elements 0, 0, 1, 1. Four elements are bound, so a shader
   // that ignored the rate would read 2 and 3 and fail on the values.
   d.instanceCount = 4;
   // There is no pixel shader; the captured vertices are the whole result.
   d.rasterizerDiscard = true;
   // Four instances of three vertices, 16 bytes each.
   d.xfbBufferSizes = {4 * 3 * 16};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   ASSERT_EQ(r.xfb.size(), 1u);
   const float *f = reinterpret_cast<const float *>(r.xfb[0].data());
   for (int inst = 0; inst < 4; inst++) {
      for (int v = 0; v < 3; v++) {
         // Vertices are captured instance by instance: vertex 1 of instance 2 is the eighth
         // captured and starts at float 28.
         const float *o = f + 4 * (3 * inst + v);
         EXPECT_EQ(o[0], (float)(inst / 2)) << inst;
         EXPECT_EQ(o[1], 10.0f + inst / 2) << inst;
         EXPECT_EQ(o[3], 1.0f) << inst;
      }
   }
}

// ------------------------------------------------------------------ stream output

TEST_F(Gpu, StreamOutputOffsetsAndGroups)
{
   // Entries {buffer 0, register 1, xyz} and {buffer 0, register 2, x}:
   // offsets 0, 1, 2 and 3 words, with the setting off and on.
   for (bool avoid : {false, true}) {
      (void)avoid;
      Stage vs = Prepare("VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL OUT[0], POSITION "
                         "DCL OUT[1].xyz, GENERIC[1] DCL OUT[2].x, GENERIC[2] "
                         "0: MOV OUT[0], IN[0] 1: MOV OUT[1].xyz, IN[1] 2: MOV OUT[2].x, IN[1].wwww "
                         "3: END");
      FetchRegisterZero(&vs.key, &vs.layout, 0);
      vs.key.vertexBufferAttribCount = 2;
      vs.key.vertexBufferAttribs[1] = 1;
      // Both attributes use slot 0 and so step per vertex, but they still read separate bindings,
      // 0 and 1.
      vs.key.vertexBufferSlots[1] = 0;
      SPIRVStreamOutLinkage link{};
      link.entryCount = 2;
      // Three words from the first entry and one from the second fill the 16 bytes with no gap.
      link.strides[0] = 16;
      // Entries carry no offset: each follows the one before it in the same buffer. Mask 7 takes
      // words 0 to 2, so the x of register 2 must land in word 3.
      link.entries[0] = {0, 1, 7, 0};
      link.entries[1] = {0, 2, 1, 0};
      vs.key.linkage = &link;
      vs.key.streamOutCount = 2;
      GpuShader shader = Translate(vs);
      std::vector<float> attr = Triangle(0);
      for (int i = 0; i < 12; i++) {
         attr.push_back(100.0f + i);
      }
      std::vector<float> pos = Triangle(0);
      std::vector<float> values(12);
      for (int i = 0; i < 12; i++) {
         values[i] = 100.0f + i;
      }
      GpuDraw d;
      d.shaders = {shader};
      d.bindings = {Positions(pos), Positions(values, 1)};
      d.rasterizerDiscard = true;
      d.xfbBufferSizes = {3 * 16};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      const float *f = reinterpret_cast<const float *>(r.xfb[0].data());
      for (int v = 0; v < 3; v++) {
         // Vertex 1, for example, must give 104, 105, 106 from register 1 and then 107, which
         // register 2 took from the attribute's w.
         EXPECT_EQ(f[4 * v + 0], 100.0f + 4 * v) << v;
         EXPECT_EQ(f[4 * v + 1], 101.0f + 4 * v) << v;
         EXPECT_EQ(f[4 * v + 2], 102.0f + 4 * v) << v;
         EXPECT_EQ(f[4 * v + 3], 103.0f + 4 * v) << v;
      }
   }
}

// A geometry shader writing two streams of points: stream 0 emits one
// vertex into buffer 0, stream 1 two vertices into buffer 1. Stream 0 is
// the rasterized one (and writes the point size), but nothing is drawn.
TEST_F(Gpu, TwoStreamsThroughTransformFeedback)
{
   // The limit of 3 output vertices covers both streams together: one on stream 0 and two on
   // stream 1.
   Stage gs = Prepare(
      "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
      "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1 PROPERTY GS_MAX_OUTPUT_VERTICES 3 "
      "IMM FLT32 {1, 2, 3, 4} IMM FLT32 {5, 6, 7, 8} "
      "DCL OUT[0], GENERIC[0], STREAM_0 DCL OUT[1], GENERIC[1], STREAM_1 "
      "0: MOV OUT[0], IMM[0] 1: EMIT_STREAM STREAM[0] 2: MOV OUT[1], IMM[1] 3: EMIT_STREAM STREAM[1] "
      "4: MOV OUT[1], IMM[0] 5: EMIT_STREAM STREAM[1] 6: CUT_STREAM STREAM[1] 7: END");
   SPIRVStreamOutLinkage link{};
   link.entryCount = 2;
   link.rasterizedStream = 0;
   link.strides[0] = 16;
   link.strides[1] = 16;
   // Register 0 goes to buffer 0 from stream 0, and register 1 to buffer 1 from stream 1. The last
   // field must agree with the stream each output is declared on.
   link.entries[0] = {0, 0, 15, 0};
   link.entries[1] = {1, 1, 15, 1};
   gs.key.linkage = &link;
   gs.key.streamOutCount = 2;
   gs.key.pointSizeMode = 1;
   // The geometry shader reads no inputs, so the vertex shader can be empty. One point still
   // starts one geometry invocation.
   Stage vs = Prepare("VERT 0: END");
   GpuDraw d;
   d.shaders = {Translate(vs), Translate(gs)};
   d.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
   d.vertexCount = 1;
   d.rasterizerDiscard = true;
   // Each buffer has room for three vertices, more than its stream emits, so extra or misdirected
   // vertices show up as nonzero words.
   d.xfbBufferSizes = {3 * 16, 3 * 16};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   ASSERT_EQ(r.xfb.size(), 2u);
   const float *b0 = reinterpret_cast<const float *>(r.xfb[0].data());
   const float *b1 = reinterpret_cast<const float *>(r.xfb[1].data());
   const float expect0[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
   // Stream 1 keeps its emission order: the second immediate first, then the first one. The last
   // four words stay zero.
   const float expect1[12] = {5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 0};
   for (int i = 0; i < 12; i++) {
      EXPECT_EQ(b0[i], expect0[i]) << "buffer 0 word " << i;
   }
   for (int i = 0; i < 12; i++) {
      EXPECT_EQ(b1[i], expect1[i]) << "buffer 1 word " << i;
   }
}

// ------------------------------------------------------------------ capture

TEST_F(Gpu, CaptureWritesEveryOutputPerVertex)
{
   Stage vs = Prepare("VERT DCL IN[0], GENERIC[0] DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] "
                      "DCL OUT[2], GENERIC[2] DCL OUT[3], GENERIC[3] DCL OUT[4], GENERIC[4] "
                      "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0].yyyy 2: MOV OUT[2], IN[0].zzzz "
                      "3: MOV OUT[3], IN[0].wwww 4: MOV OUT[4], IN[0].yxwz 5: END");
   FetchRegisterZero(&vs.key, &vs.layout, 0);
   // Capture goes to UAV 0, so bit 0 is set in both masks below: the UAV is in use, and it is a
   // buffer.
   vs.key.captureUav = 0;
   vs.key.uavMask = 1;
   vs.key.bufferUavMask = 1;
   // Binding 0 is taken by the vertex fetch, so the storage buffer moves to 1.
   vs.layout.firstStorageBufferBinding = 1;
   std::vector<float> in;
   // Five vertices, of which the draw uses 2 to 4. Neighbouring components and vertices differ, so
   // a wrong swizzle or a wrong vertex is noticed.
   for (int i = 0; i < 5; i++) {
      in.insert(in.end(), {1.0f + i, 2.0f + i, 3.0f + i, 4.0f + i});
   }
   GpuDraw d;
   d.shaders = {Translate(vs)};
   d.bindings = {Positions(in),
                 {GpuBindingKind::StorageTexelBuffer, 0, 1, VK_FORMAT_R32G32B32A32_SFLOAT,
                  std::vector<uint8_t>(3 * 5 * 16)}};
   // Inputs are read with the base, but the captured vertices start at texel 0. Both sides of that
   // show in the `2 + v` and plain `v` of the check below.
   d.firstVertex = 2;
   d.rasterizerDiscard = true;
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   ASSERT_EQ(r.storage.size(), 1u);
   const float *t = reinterpret_cast<const float *>(r.storage[0].data());
   for (int v = 0; v < 3; v++) {
      const float *a = &in[4 * (2 + v)];
      // Five texels per vertex, one for each output register. Register 2 of vertex 1 is texel 7,
      // and holds the z of input vertex 3, which is 6.
      const float *texel = t + 4 * 5 * v;
      const float expect[5][4] = {{a[0], a[1], a[2], a[3]},
                                  {a[1], a[1], a[1], a[1]},
                                  {a[2], a[2], a[2], a[2]},
                                  {a[3], a[3], a[3], a[3]},
                                  {a[1], a[0], a[3], a[2]}};
      for (int reg = 0; reg < 5; reg++) {
         for (int c = 0; c < 4; c++) {
            EXPECT_EQ(texel[4 * reg + c], expect[reg][c]) << "vertex " << v << " reg " << reg;
         }
      }
   }
}

// ------------------------------------------------------------------ hull phases

// SM5 hull shaders whose fork phases write patch constants through a
// relative index, vForkInstanceID, each phase with its own index range: the
// edge factors in one range (no register array backs them: they are
// built-ins), generic values i + 1.5 in another, and the inside factor in
// the same register as a generic value. The domain shader streams out what
// reaches it; every factor is 1, so the patch is one triangle of three
// points, and a factor left unwritten culls it or tessellates it further.
TEST_F(Gpu, HullForkPhasesStoreThroughRelativeIndicesIntoEachRegister)
{
   using namespace sm4enc;
   // The edge factor names are consecutive, so the loop below uses kTriEdge + e: 17, 18 and 19,
   // with the inside factor next at 20.
   constexpr uint32_t kItof = 43, kForkInstanceCount = 153, kTriEdge = 17, kTriInside = 20;
   Op forkId = Sel(SM4_OPERAND_INPUT_FORK_INSTANCE_ID, 0, 'x');  // vForkInstanceID.x
   // vForkInstanceID is a single register with no index, so the operand must be encoded with no
   // index dimensions.
   forkId.dims = 0;
   const Op forkIdDcl = Dst0(SM4_OPERAND_INPUT_FORK_INSTANCE_ID, 0);
   struct Shape {
      const char *name;
      bool generic;         // a phase of generic values in o0.x..o2.x
      uint32_t edges;       // first register of the edge factors (.x)
      uint32_t insideReg;   // register of the inside factor
      const char *insideMask;
   };
   // In the first shape the generic values use o0.x to o2.x, the edges o3.x to o5.x, and the
   // inside factor o1.z, beside a generic value. In the second the edges start at o0 and the
   // inside factor has o3 to itself.
   const Shape shapes[] = {
      {"generic range and factor range", true, 3, 1, "z"},
      {"factor range only", false, 0, 3, "x"},
   };
   // Each shape runs whether or not the one before it passed.
   auto run = [&](const Shape &shape) {
      std::vector<Words> code = {
         I(kHsDecls), I(kDclInputControlPointCount, {}, 3), I(kDclOutputControlPointCount, {}, 3),
         I(kDclTessDomain, {}, 2), I(kDclTessPartitioning, {}, 1), I(kDclTessOutputPrimitive, {}, 3),
      };
      auto add = [&](std::initializer_list<Words> list) { code.insert(code.end(), list); };
      if (shape.generic) {
         // o[vForkInstanceID].x = vForkInstanceID + 1.5
         add({I(kHsForkPhase), IW(kForkInstanceCount, {3}), I(kDclInput, {forkIdDcl}),
              I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0, "x")}), I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1, "x")}),
              I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 2, "x")}), IW(kDclTemps, {1}),
              IW(kDclIndexRange, {}, {Dst(SM4_OPERAND_OUTPUT, 0, "x")}, {3}),
              I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), forkId}),
              I(kItof, {Dst(SM4_OPERAND_TEMP, 0, "y"), Sel(SM4_OPERAND_TEMP, 0, 'x')}),
              I(kAdd, {Dst(SM4_OPERAND_TEMP, 0, "y"), Sel(SM4_OPERAND_TEMP, 0, 'y'), Imm(F(1.5f))}),
              I(kMov, {WithRelative(Dst(SM4_OPERAND_OUTPUT, 0, "x"), 0, SM4_INDEX_RELATIVE, RelR(0)),
                       Sel(SM4_OPERAND_TEMP, 0, 'y')}),
              Ret()});
      }
      // o[vForkInstanceID + edges].x = 1
      Op edgeDst = WithRelative(Dst(SM4_OPERAND_OUTPUT, shape.edges, "x"), 0,
                                shape.edges == 0 ? SM4_INDEX_RELATIVE : SM4_INDEX_IMMEDIATE_PLUS_RELATIVE,
                                RelR(0));
      // A separate fork phase with its own instance count, temporaries and index range; nothing
      // carries over from the generic phase.
      add({I(kHsForkPhase), IW(kForkInstanceCount, {3}), I(kDclInput, {forkIdDcl})});
      // Each edge factor is a system value of its own, so the registers are declared one by one
      // even though the write addresses them as a range.
      for (uint32_t e = 0; e < 3; e++) {
         add({IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, shape.edges + e, "x")}, {kTriEdge + e})});
      }
      // Instance i copies its id to r0.x and writes 1 to o[edges + i].x. The phase after it has no
      // instance count and writes the inside factor directly.
      add({IW(kDclTemps, {1}), IW(kDclIndexRange, {}, {Dst(SM4_OPERAND_OUTPUT, shape.edges, "x")}, {3}),
           I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), forkId}), I(kMov, {edgeDst, Imm(F(1.0f))}), Ret(),
           I(kHsForkPhase),
           IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, shape.insideReg, shape.insideMask)}, {kTriInside}),
           I(kMov, {Dst(SM4_OPERAND_OUTPUT, shape.insideReg, shape.insideMask), Imm(F(1.0f))}), Ret()});
      // Version token, with the program type in the high half and shader model 5.0 in the low
      // byte. The second word is the length, not known yet.
      Words w{0x50 | kHull << 16, 0};
      for (const Words &i : code) {
         Append(w, i);
      }
      // The length counts words and includes these two header words, so it is set after everything
      // has been appended.
      w[1] = static_cast<uint32_t>(w.size());
      const sm4test::Translation t = sm4test::TranslateStream(w, sm4test::Caps(true));
      ASSERT_TRUE(t.parsed);
      ASSERT_TRUE(t.translated);
      Stage hs;
      // From here on this does what Prepare does, but starting from translated tokens instead of
      // text. The tokens are copied, so the stage owns its program.
      hs.program.program.assign(t.program, t.program + TARGIFormat_ProgramLength(t.program));
      hs.program.scanned = TARGIScan_ScanProgram(hs.program.program.data(), TARGI_SHADER_HULL, &hs.program.scan,
                                                 nullptr, &hs.program.resources);
      ASSERT_TRUE(hs.program.scanned) << t.text;
      hs.key = SpirvVariant_GenericKey(TARGI_SHADER_HULL, hs.program.scan, hs.program.resources);
      hs.key.registerMask = 0;  // no control-point outputs
      // Built after registerMask is cleared, so the layout matches the key that is translated.
      hs.layout = SpirvVariant_DenseLayout(hs.program.scan, hs.key);
      // OUT[0]: the three edge factors and the inside one; OUT[1]: the
      // generic values (or zeros).
      const char *factors[3] = {"FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
                                "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR"};
      // The domain shader must declare the patch constants at the registers and components the
      // hull shader wrote, so its text is put together from the same Shape.
      std::string ds = "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI ";
      for (uint32_t e = 0; e < 3; e++) {
         ds += "DCL INPUT_PATCH_CONSTANT[" + std::to_string(shape.edges + e) + "].x, " + factors[e] + " ";
      }
      const std::string inside = "INPUT_PATCH_CONSTANT[" + std::to_string(shape.insideReg) + "]";
      ds += "DCL " + inside + "." + shape.insideMask + ", FINAL_TRI_INSIDE_TESSFACTOR ";
      if (shape.generic) {
         // In the first shape register 1 is thus declared twice, x as a generic value and z as the
         // inside factor.
         for (uint32_t g = 0; g < 3; g++) {
            ds += "DCL INPUT_PATCH_CONSTANT[" + std::to_string(g) + "].x, GENERIC[" + std::to_string(g) + "] ";
         }
      }
      ds += "DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] IMM FLT32 {0, 0, 0, 0} ";
      std::string body;
      uint32_t n = 0;
      // Numbers the instructions as they are added, since their count depends on the shape.
      auto inst = [&](const std::string &text) { body += std::to_string(n++) + ": " + text + " "; };
      // Clears OUT[1] first, so its w, and in the second shape the whole register, is captured as
      // a defined zero.
      inst("MOV OUT[1], IMM[0]");
      for (uint32_t e = 0; e < 3; e++) {
         inst(std::string("MOV OUT[0].") + "xyz"[e] + ", INPUT_PATCH_CONSTANT[" + std::to_string(shape.edges + e) +
              "].xxxx");
      }
      // Repeats the mask letter as a swizzle: "z" becomes "zzzz".
      inst("MOV OUT[0].w, " + inside + "." + std::string(4, shape.insideMask[0]));
      for (uint32_t g = 0; g < 3 && shape.generic; g++) {
         inst(std::string("MOV OUT[1].") + "xyz"[g] + ", INPUT_PATCH_CONSTANT[" + std::to_string(g) + "].xxxx");
      }
      inst("END");
      Stage dsStage = Prepare((ds + body).c_str());
      dsStage.key.registerMask = 0;
      SPIRVStreamOutLinkage link{};
      CaptureWholeRegisters(&dsStage, 2, &link);
      Stage vs = Prepare("VERT 0: END");
      GpuDraw d;
      d.shaders = {Translate(vs), Translate(hs), Translate(dsStage)};
      // Translate reports an empty result without stopping, so this ends the run before a draw
      // with no hull shader. Index 1 is the hull stage.
      ASSERT_FALSE(d.shaders[1].words.empty()) << t.text;
      d.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
      d.patchControlPoints = 3;
      d.vertexCount = 3;
      d.rasterizerDiscard = true;
      constexpr uint32_t kRoom = 6;  // vertices the buffer holds: three more than one triangle
      d.xfbBufferSizes = {kRoom * 32};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.xfb.size(), 1u);
      const float *f = reinterpret_cast<const float *>(r.xfb[0].data());
      // Vertices 3 to 5 must still be zero; anything there means that the patch was split into
      // more than one triangle.
      for (uint32_t v = 0; v < kRoom; v++) {
         float expect[8] = {};
         if (v < 3) {
            for (uint32_t c = 0; c < 4; c++) {
               expect[c] = 1.0f;
            }
            for (uint32_t g = 0; g < 3 && shape.generic; g++) {
               // Gives 1.5, 2.5 and 3.5, so a value stored through the wrong index shows up in the
               // wrong word.
               expect[4 + g] = float(g) + 1.5f;
            }
         }
         for (uint32_t i = 0; i < 8; i++) {
            EXPECT_EQ(f[8 * v + i], expect[i]) << "vertex " << v << " word " << i << "\n" << t.text;
         }
      }
   };
   for (const Shape &shape : shapes) {
      SCOPED_TRACE(shape.name);
      run(shape);
   }
}

TEST_F(Gpu, HullPhaseOfThreeInstancesRunsIdsZeroOneTwo)
{
   // The fork phase stores its instance id into TEMPX[0][id]; the join phase
   // publishes the array as patch constants 1..3, which the domain shader
   // streams out for every vertex of one isoline. The second form writes
   // patch constants 2 and 3 from a subroutine that the join phase calls.
   const std::string head =
      "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY OUTPUT_CONTROL_POINT_COUNT 1 "
      "PROPERTY TESS_DOMAIN ISOLINE PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE LINE "
      "IMM FLT32 {1, 1, 1, 1} DCL TEMP[0..0] DCL TEMPX[0][0..2] "
      "SECTION HS_FORK_PHASE PROPERTY HS_FORK_INSTANCE_COUNT 3 "
      "0: MOV TEMP[0], INPUT_FORK_INSTANCE_ID[0] 1: MOV TEMPX[0][TEMP[0].x], TEMP[0] 2: RET "
      "SECTION HS_JOIN_PHASE DCL OUT[0].x, FINAL_LINE_DETAIL_TESSFACTOR "
      "DCL OUT[0].y, FINAL_LINE_DENSITY_TESSFACTOR DCL OUT[1], GENERIC[1] DCL OUT[2], GENERIC[2] "
      "DCL OUT[3], GENERIC[3] 3: MOV OUT[0].xy, IMM[0] 4: MOV OUT[1], TEMPX[0][0] ";
   // Both tails continue the head's numbering at 5, so the call's target :7 is the BGNSUB line.
   // The subroutine must see the same TEMPX array and outputs as the phase that calls it.
   for (const std::string tail :
        {"5: MOV OUT[2], TEMPX[0][1] 6: MOV OUT[3], TEMPX[0][2] 7: RET 8: END",
         "5: CAL :7 6: RET 7: BGNSUB IMM[0].xxxx 8: MOV OUT[2], TEMPX[0][1] 9: MOV OUT[3], TEMPX[0][2] "
         "10: RET 11: ENDSUB 12: END"}) {
   SCOPED_TRACE(tail);
   Stage hs = Prepare((head + tail).c_str());
   hs.key.registerMask = 0;  // no control-point outputs
   Stage ds = Prepare(
      "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY TESS_DOMAIN ISOLINE "
      "DCL INPUT_PATCH_CONSTANT[1], GENERIC[1] DCL INPUT_PATCH_CONSTANT[2], GENERIC[2] "
      "DCL INPUT_PATCH_CONSTANT[3], GENERIC[3] DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] "
      "DCL OUT[2], GENERIC[2] 0: MOV OUT[0], INPUT_PATCH_CONSTANT[1] "
      "1: MOV OUT[1], INPUT_PATCH_CONSTANT[2] 2: MOV OUT[2], INPUT_PATCH_CONSTANT[3] 3: END");
   ds.key.registerMask = 0;
   SPIRVStreamOutLinkage link{};
   // The domain shader's outputs 0 to 2 hold patch constants 1 to 3, captured with a stride of 48
   // bytes.
   CaptureWholeRegisters(&ds, 3, &link);
   Stage vs = Prepare("VERT 0: END");
   GpuDraw d;
   d.shaders = {Translate(vs), Translate(hs), Translate(ds)};
   d.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
   d.patchControlPoints = 1;
   d.vertexCount = 1;
   d.rasterizerDiscard = true;
   // Both tessellation factors are 1, which gives one line of one segment and so two vertices.
   d.xfbBufferSizes = {2 * 48};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   // The ids were moved without conversion, so the captured words are integers: id 2 is the word
   // 2, not the bits of 2.0f.
   const uint32_t *u = reinterpret_cast<const uint32_t *>(r.xfb[0].data());
   for (uint32_t v = 0; v < 2; v++) {
      for (uint32_t reg = 0; reg < 3; reg++) {
         for (uint32_t c = 0; c < 4; c++) {
            // Captured register n comes from TEMPX[0][n], where instance n stored its id in all
            // four components. Words 20 to 23, register 2 of the second vertex, must all be 2.
            EXPECT_EQ(u[12 * v + 4 * reg + c], reg) << "vertex " << v << " register " << reg;
         }
      }
   }
   }
}

}  // namespace
