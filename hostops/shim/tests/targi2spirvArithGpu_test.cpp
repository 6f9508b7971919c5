// Arithmetic, comparisons, conversions and control flow run in pixel
// shaders on lavapipe: operands come from a constant buffer, the result is
// read back as bits from an RGBA32UI target and compared with a C++
// reference of what the guest instruction means.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Fixture for the tests that run translated shaders. The pools of the base class are set up first;
// then, if no usable device is found, the skip raised in SetUp keeps gtest from running the test
// body and reports the reason.
class GpuArith : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

// Gives the exact bits of a float. Comparing bits instead of values tells -0.0 from 0.0 and lets a
// NaN be used as an operand or be detected in a result.
uint32_t B(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// Four packed words, 16 bytes, the size of one constant buffer register and of one RGBA32UI pixel.
// The copies to and from byte buffers rely on there being no padding.
struct Vec {
   uint32_t v[4];
};

Vec Splat(uint32_t x)
{
   return {{x, x, x, x}};
}

Vec SplatF(float f)
{
   return Splat(B(f));
}

// Turns shader text into SPIR-V by parsing, building a variant key, deriving the binding layout
// and translating. Failures are recorded with EXPECT because the function must return a value, so
// a caller can still receive an empty module after a reported failure. The options may be null and
// are handed on as given.
GpuShader Translate(const char *text, const SPIRVTranslateOptions *options, uint32_t registerType)
{
   SpirvProgram p = SpirvVariant_Parse(text);
   EXPECT_TRUE(p.scanned) << text;
   uint32_t stage = TARGIFormat_ShaderType(p.program.data());
   SPIRVVariantKey key = SpirvVariant_GenericKey(stage, p.scan, p.resources);
   // A vertex shader gets one buffer-fed attribute in slot 0 and ignores registerType; other
   // stages use registerType for output 0. The key has to be complete before the layout is derived
   // from it.
   if (stage == TARGI_SHADER_VERT) {
      key.vertexBufferAttribCount = 1;
      key.perVertexSlots[0] = 1;
   } else {
      key.registerTypes[0] = (uint8_t)registerType;
   }
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   call.options = options;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_FALSE(t.words.empty()) << text;
   EXPECT_EQ(t.problem, "") << text;
   return {stage, t.words};
}

// Runs a pixel shader over a full-target triangle with constant buffer
// slot 0 holding `cb`; returns the first pixel's four words.
Vec RunPixel(const std::string &ps, const std::vector<Vec> &cb, const SPIRVTranslateOptions *options = nullptr)
{
   // The pass-through vertex shader is the same for each draw, so it is translated once, on the
   // first call, and then reused.
   static const GpuShader vs =
      Translate("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END", nullptr, 0);
   // Corners (-1,-1), (3,-1) and (-1,3) enclose the whole clip square from -1 to 1, so one
   // triangle covers the target with no inner edge. Each w is 1.
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   GpuDraw d;
   // The output register is typed as unsigned to match the integer target, so result bits arrive
   // without any float conversion.
   d.shaders = {vs, Translate(ps.c_str(), options, SPIRV_REG_UINT)};
   std::vector<uint8_t> pos(sizeof tri), data(cb.size() * 16);
   std::memcpy(pos.data(), tri, sizeof tri);
   std::memcpy(data.data(), cb.data(), data.size());
   // The vertex shader fetches its positions from a texel buffer, so the draw has no separate
   // vertex buffer to describe.
   d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                 {GpuBindingKind::UniformBuffer, 1, 0, 0, data}};
   d.target = GpuTarget::Rgba32Uint;
   GpuResult r = GpuRun_Draw(d);
   EXPECT_EQ(r.error, "") << ps;
   Vec out{};
   // If the draw failed there may be no pixels to copy; the result then stays zero and the failure
   // has already been reported above.
   if (r.pixels.size() >= 4) {
      std::memcpy(out.v, r.pixels.data(), 16);
   }
   return out;
}

// One instruction with its operands and the bits it must produce. The table drives both the pixel
// and the compute test, so a new row is run in both stages. Entry k of the operands feeds source
// k.
struct Row {
   const char *op;  // mnemonic with modifiers; sources are CB[0][0..n-1]
   uint32_t sources;
   std::vector<Vec> in;
   Vec expect;
};

// Builds a one-instruction pixel shader. A row {"ADD", 2, ...} becomes "0: ADD OUT[0], CB[0][0],
// CB[0][1] 1: END". It cannot express source modifiers, so the negated MAX row needs its own text.
std::string Program(const Row &r)
{
   std::string t = "FRAG DCL CB[0][0..3] DCL OUT[0], GENERIC[0] 0: " + std::string(r.op) + " OUT[0]";
   if (std::string(r.op) == "UDIV") {
      t += ", NULL[0]";  // the quotient only
   }
   for (uint32_t i = 0; i < r.sources; i++) {
      t += ", CB[0][" + std::to_string(i) + "]";
   }
   return t + " 1: END";
}

// Exponent bits all ones with the top mantissa bit set: a quiet NaN. Infinity has the same
// exponent and a zero mantissa.
constexpr uint32_t kNaN = 0x7FC00000u;
constexpr uint32_t kInf = 0x7F800000u;

// The numeric rows: each is {op, sources, operands, expected bits}; the MAX
// row with a NaN runs with a negated first source.
const std::vector<Row> &ArithRows()
{
   // Static storage lets the compute test keep pointers to rows. Shift counts use their low five
   // bits: 1 shifted left by 33 gives 2. BFI with width 8 at offset 28 keeps just the four bits
   // that fit, so 0x12345678 becomes 0xF2345678. MSAD skips reference bytes that are zero:
   // 0x00010203 against 0x03020100 adds 1, 1 and 3 to the accumulator 1, giving 6. 70000.0
   // converts to 0x7BFF, the largest finite half float, instead of infinity.
   static const std::vector<Row> rows = {
      {"ADD", 2, {SplatF(1.5f), SplatF(2.25f)}, SplatF(3.75f)},
      {"MUL", 2, {SplatF(-3.0f), SplatF(0.5f)}, SplatF(-1.5f)},
      {"DIV", 2, {SplatF(1.0f), SplatF(0.0f)}, Splat(kInf)},
      {"MAD", 3, {SplatF(2.0f), SplatF(3.0f), SplatF(-1.0f)}, SplatF(5.0f)},
      {"DP3", 2, {{{B(1), B(2), B(3), B(100)}}, {{B(4), B(5), B(6), B(100)}}}, SplatF(32.0f)},
      {"FLR", 1, {{{B(-1.5f), B(2.5f), B(-0.0f), B(3.0f)}}}, {{B(-2.0f), B(2.0f), B(-0.0f), B(3.0f)}}},
      {"ROUND", 1, {{{B(2.5f), B(3.5f), B(-2.5f), B(0.4f)}}}, {{B(2.0f), B(4.0f), B(-2.0f), B(0.0f)}}},
      {"POW", 2, {{{B(-2.0f), B(0.0f), B(0.0f), B(4.0f)}}, {{B(2.0f), B(0.0f), B(1.0f), B(0.5f)}}},
       {{B(4.0f), B(1.0f), B(1.17549435e-38f), B(2.0f)}}},
      {"MAX", 2, {SplatF(1.0f), SplatF(2.0f)}, SplatF(2.0f)},
      {"MAX", 2, {SplatF(-1.0f), Splat(kNaN)}, SplatF(-1.0f)},  // with a modifier below
      {"EQ", 2, {Splat(kNaN), Splat(kNaN)}, Splat(0)},
      {"NE", 2, {Splat(kNaN), SplatF(1.0f)}, Splat(0xFFFFFFFFu)},
      {"GE", 2, {Splat(kNaN), SplatF(1.0f)}, Splat(0)},
      {"LT", 2, {SplatF(1.0f), Splat(kNaN)}, Splat(0)},
      {"ISLT", 2, {Splat((uint32_t)-5), Splat(3)}, Splat(0xFFFFFFFFu)},
      {"USLT", 2, {Splat((uint32_t)-5), Splat(3)}, Splat(0)},
      {"UDIV", 2, {Splat(7), Splat(0)}, Splat(0xFFFFFFFFu)},
      {"UDIV", 2, {Splat(7), Splat(2)}, Splat(3)},
      {"IDIV", 2, {Splat(7), Splat(0)}, Splat(0xFFFFFFFFu)},
      {"IDIV", 2, {Splat(0x80000000u), Splat(0xFFFFFFFFu)}, Splat(0x80000000u)},
      {"IDIV", 2, {Splat((uint32_t)-7), Splat(2)}, Splat((uint32_t)-3)},
      {"FIRSTBIT_HI", 1, {{{0, 1, 0x80000000u, 0x00010000u}}}, {{0xFFFFFFFFu, 31, 0, 15}}},
      {"FIRSTBIT_LO", 1, {{{0, 1, 0x80000000u, 12}}}, {{0xFFFFFFFFu, 0, 31, 2}}},
      {"COUNTBITS", 1, {{{0, 7, 0xFFFFFFFFu, 0x80000001u}}}, {{0, 3, 32, 2}}},
      {"F32TOF16", 1, {{{B(70000.0f), kInf, B(1.0007f), B(0.1f)}}}, {{0x7BFF, 0x7C00, 0x3C00, 0x2E66}}},
      {"F16TOF32", 1, {{{0x3C00, 0xFFFF3C00u, 0xC000, 0x7C00}}}, {{B(1.0f), B(1.0f), B(-2.0f), kInf}}},
      {"SHL", 2, {Splat(1), {{33, 31, 32, 0}}}, {{2, 0x80000000u, 1, 1}}},
      {"USHR", 2, {Splat(0x80000000u), {{33, 31, 32, 4}}}, {{0x40000000u, 1, 0x80000000u, 0x08000000u}}},
      {"ISHR", 2, {Splat(0x80000000u), {{33, 31, 32, 4}}}, {{0xC0000000u, 0xFFFFFFFFu, 0x80000000u, 0xF8000000u}}},
      {"UBFE", 3, {{{8, 4, 0, 32}}, {{28, 4, 5, 0}}, Splat(0xF1234567u)}, {{0xF, 0x6, 0, 0}}},
      {"IBFE", 3, {{{8, 4, 4, 1}}, {{28, 4, 28, 31}}, Splat(0xF1234567u)}, {{0xFFFFFFFFu, 0x6, 0xFFFFFFFFu, 0xFFFFFFFFu}}},
      {"BFI", 4, {{{8, 4, 0, 16}}, {{28, 4, 3, 24}}, Splat(0xFFu), Splat(0x12345678u)},
       {{0xF2345678u, 0x123456F8u, 0x12345678u, 0xFF345678u}}},
      {"UMAD", 3, {Splat(0x10000), Splat(0x10001), Splat(5)}, Splat(0x10005)},
      {"IMAX", 2, {Splat((uint32_t)-1), Splat(1)}, Splat(1)},
      {"UMAX", 2, {Splat((uint32_t)-1), Splat(1)}, Splat(0xFFFFFFFFu)},
      {"BFREV", 1, {Splat(1)}, Splat(0x80000000u)},
      {"MSAD", 3, {{{0x00010203u, 0x10101010u, 0, 0xFF00FF00u}}, {{0x03020100u, 0x10101010u, 0xFFFFFFFFu, 0x00FF00FFu}}, Splat(1)},
       {{1 + 3 + 1 + 1, 1, 1, 1 + 255 + 255}}},
      {"F2I", 1, {{{B(1.9f), B(-1.9f), B(100.0f), B(-0.5f)}}}, {{1, 0xFFFFFFFFu, 100, 0}}},
      {"U2F", 1, {Splat(0xFFFFFFFFu)}, SplatF(4294967296.0f)},
      {"I2F", 1, {Splat((uint32_t)-3)}, SplatF(-3.0f)},
      {"MOVC", 3, {{{0, 1, 0x80000000u, 0}}, SplatF(1.0f), SplatF(2.0f)}, {{B(2.0f), B(1.0f), B(1.0f), B(2.0f)}}},
      {"MOV_SAT", 1, {{{B(-1.0f), kNaN, B(0.5f), B(7.0f)}}}, {{B(0.0f), B(0.0f), B(0.5f), B(1.0f)}}},
   };
   return rows;
}

// Recognises the MAX row by its NaN second operand; the plain MAX row has 2.0 there. Tests must
// treat a match specially, because the table's expected value of -1.0 does not include the
// negation.
bool IsModifiedMax(const Row &r)
{
   return std::string(r.op) == "MAX" && r.in.size() > 1 && r.in[1].v[0] == kNaN;
}

TEST_F(GpuArith, RowsAgainstTheGuestSemantics)
{
   for (const Row &r : ArithRows()) {
      std::string text = Program(r);
      // Program cannot write the minus sign, so this shader is spelled out and the row's own
      // expected value is not used.
      if (std::string(r.op) == "MAX" && r.in[1].v[0] == kNaN) {
         text = "FRAG DCL CB[0][0..3] DCL OUT[0], GENERIC[0] 0: MAX OUT[0], -CB[0][0], CB[0][1] 1: END";
         // -(-1) with b NaN: the modified form returns a, that is 1.0.
         Vec got = RunPixel(text, r.in);
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(got.v[c], B(1.0f)) << text;
         }
         continue;
      }
      Vec got = RunPixel(text, r.in);
      for (uint32_t c = 0; c < 4; c++) {
         // The comparison is on bits, so FLR of -0.0 has to return 0x80000000 and not plain zero.
         EXPECT_EQ(got.v[c], r.expect.v[c]) << text << " component " << c;
      }
   }
}

// The same rows as compute dispatches: the rows of one instruction share a
// dispatch, thread i reading row i's operands from a raw buffer (64 bytes a
// row) and writing its result through STORE_RAW into a raw UAV.
TEST_F(GpuArith, RowsAsComputeDispatches)
{
   // Each group collects pointers into the static row table, which outlives them.
   std::vector<std::vector<const Row *>> groups;
   for (const Row &r : ArithRows()) {
      bool placed = false;
      for (auto &g : groups) {
         // A group shares one program, so its rows must agree on instruction, source count and
         // negation. The three IDIV rows become one dispatch of three threads, while the two MAX
         // rows end up in separate groups.
         if (std::string(g[0]->op) == r.op && g[0]->sources == r.sources && IsModifiedMax(*g[0]) == IsModifiedMax(r)) {
            g.push_back(&r);
            placed = true;
            break;
         }
      }
      if (!placed) {
         groups.push_back({&r});
      }
   }
   for (const auto &g : groups) {
      const Row &first = *g[0];
      SCOPED_TRACE(first.op);
      std::string op = std::string(first.op) + " TEMP[6]";
      // The string already carries the destination, so this tests the prefix. The result is "UDIV
      // TEMP[6], NULL[0], TEMP[1], TEMP[2]", with the remainder discarded.
      if (op.rfind("UDIV", 0) == 0) {
         op += ", NULL[0]";
      }
      for (uint32_t i = 0; i < first.sources; i++) {
         op += std::string(", ") + (i == 0 && IsModifiedMax(first) ? "-" : "") + "TEMP[" + std::to_string(i + 1) + "]";
      }
      // Shifting the thread id left by 6 gives the row's byte offset, and adding 16, 32 and 48
      // reaches its other operands. Thread 2 therefore loads from 128, 144, 160 and 176 into
      // TEMP[1] to TEMP[4]. Its result in TEMP[6] goes to 2 shifted left by 4, byte 32. Four
      // operands are loaded whatever the instruction uses, and TEMP[5] is just address scratch.
      const std::string text =
         "COMP PROPERTY THREAD_GROUP_COUNT " + std::to_string(g.size()) +
         ", 1, 1 DCL INPUT_THREAD_ID[0] DCL TEMP[0..6] DCL RES[0], RAW DCL UAV[0], RAW "
         "IMM INT32 {6, 16, 32, 48} IMM INT32 {4, 0, 0, 0} "
         "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx 1: LD_RAW TEMP[1], TEMP[0].xxxx, RES[0] "
         "2: UADD TEMP[5].x, TEMP[0].xxxx, IMM[0].yyyy 3: LD_RAW TEMP[2], TEMP[5].xxxx, RES[0] "
         "4: UADD TEMP[5].x, TEMP[0].xxxx, IMM[0].zzzz 5: LD_RAW TEMP[3], TEMP[5].xxxx, RES[0] "
         "6: UADD TEMP[5].x, TEMP[0].xxxx, IMM[0].wwww 7: LD_RAW TEMP[4], TEMP[5].xxxx, RES[0] "
         "8: " + op + " 9: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[1].xxxx "
         "10: STORE_RAW UAV[0].xyzw, TEMP[0].xxxx, TEMP[6] 11: END";
      // Unlike in Translate, the checks here are ASSERTs: this is a test body, and running on with
      // an unparsed or empty module would be pointless.
      SpirvProgram p = SpirvVariant_Parse(text.c_str());
      ASSERT_TRUE(p.scanned) << text;
      SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_COMP, p.scan, p.resources);
      SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
      SpirvCall call;
      call.key = &key;
      call.layout = &layout;
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      ASSERT_FALSE(t.words.empty()) << text;
      ASSERT_EQ(t.problem, "") << text;
      // Both buffers start zeroed, so operands a row does not supply are read as zero.
      std::vector<uint8_t> in(64 * g.size()), out(16 * g.size());
      for (size_t i = 0; i < g.size(); i++) {
         // The limit of four operands keeps the copy inside the row's 64 bytes.
         for (size_t k = 0; k < g[i]->in.size() && k < 4; k++) {
            std::memcpy(&in[64 * i + 16 * k], g[i]->in[k].v, 16);
         }
      }
      GpuDispatch d;
      d.words = t.words;
      // One thread group is enough, since the program declares as many threads in the group as
      // there are rows.
      d.groups[0] = 1;
      // The raw buffers are bound as texel buffers of single 32-bit words, at the bindings the
      // layout assigned, so they follow any change in the layout.
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, layout.firstTexelBufferBinding, VK_FORMAT_R32_UINT, in},
                    {GpuBindingKind::StorageTexelBuffer, 0, layout.firstStorageBufferBinding, VK_FORMAT_R32_UINT, out}};
      GpuResult r = GpuRun_Dispatch(d);
      ASSERT_EQ(r.error, "");
      // Checked before indexing, because the results are read from the first and sole storage
      // buffer.
      ASSERT_EQ(r.storage.size(), 1u);
      for (size_t i = 0; i < g.size(); i++) {
         Vec got;
         std::memcpy(got.v, &r.storage[0][16 * i], 16);
         for (uint32_t c = 0; c < 4; c++) {
            // The negated MAX must give 1.0, that is -(-1.0), since its other operand is NaN.
            const uint32_t expect = IsModifiedMax(*g[i]) ? B(1.0f) : g[i]->expect.v[c];
            EXPECT_EQ(got.v[c], expect) << "row " << i << " component " << c;
         }
      }
   }
}

TEST_F(GpuArith, FloatToIntWithTheClamp)
{
   SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
   // SPIR-V leaves float-to-integer conversion undefined when the value does not fit, so these
   // inputs are tested with the clamp requested, while the F2I row in the table stays in range.
   o.clampFloatToInt = 1;
   Vec got = RunPixel("FRAG DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: F2I OUT[0], CB[0][0] 1: END",
                 {{{kNaN, B(3e9f), B(-3e9f), B(-7.5f)}}}, &o);
   // NaN becomes 0, 3e9 stops at the largest signed value, -3e9 at the smallest, and -7.5 is cut
   // towards zero to -7.
   EXPECT_EQ(got.v[0], 0u);
   EXPECT_EQ(got.v[1], 0x7FFFFFFFu);
   EXPECT_EQ(got.v[2], 0x80000000u);
   EXPECT_EQ(got.v[3], (uint32_t)-7);
   got = RunPixel("FRAG DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: F2U OUT[0], CB[0][0] 1: END",
             {{{kNaN, B(5e9f), B(-3.0f), B(7.5f)}}}, &o);
   // For the unsigned form both NaN and -3.0 give 0, 5e9 stops at 0xFFFFFFFF, and 7.5 is cut to 7.
   EXPECT_EQ(got.v[0], 0u);
   EXPECT_EQ(got.v[1], 0xFFFFFFFFu);
   EXPECT_EQ(got.v[2], 0u);
   EXPECT_EQ(got.v[3], 7u);
}

TEST_F(GpuArith, TwoResultsAndNullDestinations)
{
   // 0x80000003 times 4 is 0x20000000C, so the high word is 2 and the low word 12. UMUL writes the
   // high word to its first destination and the low word to its second, and each is read by a
   // separate shader.
   const std::vector<Vec> in = {Splat(0x80000003u), Splat(4)};
   Vec lo = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: UMUL NULL[0], OUT[0], CB[0][0], CB[0][1] 1: END", in);
   Vec hi = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] DCL TEMP[0..0] "
                "0: UMUL OUT[0], TEMP[0], CB[0][0], CB[0][1] 1: END",
                in);
   EXPECT_EQ(lo.v[0], 12u);
   EXPECT_EQ(hi.v[0], 2u);
   // With the quotient discarded, the second destination holds the remainder of 7 by 2, 0, 7 and
   // 8: 1, all ones for the zero divisor, 0 and 7.
   Vec rem = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: UDIV NULL[0], OUT[0], CB[0][0], CB[0][1] 1: END",
                 {Splat(7), {{2, 0, 7, 8}}});
   EXPECT_EQ(rem.v[0], 1u);
   EXPECT_EQ(rem.v[1], 0xFFFFFFFFu);
   EXPECT_EQ(rem.v[2], 0u);
   EXPECT_EQ(rem.v[3], 7u);
   // The second destination of UADDC is the carry. 0xFFFFFFFF + 1 and 0x80000000 + 0x80000000 both
   // pass 32 bits and give 1; the other two sums do not.
   Vec carry = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: UADDC NULL[0], OUT[0], CB[0][0], CB[0][1] 1: END",
                   {{{0xFFFFFFFFu, 1, 0x80000000u, 0}}, {{1, 1, 0x80000000u, 0}}});
   EXPECT_EQ(carry.v[0], 1u);
   EXPECT_EQ(carry.v[1], 0u);
   EXPECT_EQ(carry.v[2], 1u);
   EXPECT_EQ(carry.v[3], 0u);
}

TEST_F(GpuArith, StructuredControlFlow)
{
   // One program with its constants. Just the first component of the result is checked.
   struct Case {
      const char *name;
      std::string text;
      std::vector<Vec> in;
      uint32_t expect;
   };
   // The shared immediates are IMM[0] = {1, 2, 3, 0} and IMM[1] = {0, 1, 3, 0}, which supply the
   // branch results, counter start, step and limit below.
   const std::string head = "FRAG IMM INT32 {1, 2, 3, 0} IMM INT32 {0, 1, 3, 0} DCL CB[0][0..3] DCL TEMP[0..2] "
                            "DCL OUT[0], GENERIC[0] ";
   // Writes 1, 2 or 3 depending on which branch runs. IF tests its operand as a float: the NaN
   // case has nonzero bits yet must go to the else side, and with a second condition of 0.0 it
   // ends at 3.
   const std::string ifElse = head + "0: IF CB[0][0].xxxx 1: MOV OUT[0], IMM[0].xxxx 2: ELSE "
                                     "3: IF CB[0][1].xxxx 4: MOV OUT[0], IMM[0].yyyy 5: ELSE "
                                     "6: MOV OUT[0], IMM[0].zzzz 7: ENDIF 8: ENDIF 9: END";
   // Counts up from 0 and leaves once the counter reaches the constant, so an input of 5 returns
   // 5. The exit test comes before the increment.
   const std::string loop = head + "0: MOV TEMP[0], IMM[1].xxxx 1: BGNLOOP 2: USGE TEMP[1], TEMP[0], CB[0][0] "
                                   "3: BREAKC_NZ TEMP[1].xxxx 4: UADD TEMP[0], TEMP[0], IMM[1].yyyy 5: ENDLOOP "
                                   "6: MOV OUT[0], TEMP[0] 7: END";
   // The counter is raised before CONTC, so a skipped pass still makes progress. It takes the
   // values 1, 2 and 3, the pass at 2 skips the addition, and the sum is 1 + 3 = 4.
   const std::string cont = head + "0: MOV TEMP[0], IMM[1].xxxx 1: MOV TEMP[2], IMM[1].xxxx 2: BGNLOOP "
                                   "3: USGE TEMP[1], TEMP[0], IMM[1].zzzz 4: BREAKC_NZ TEMP[1].xxxx "
                                   "5: UADD TEMP[0], TEMP[0], IMM[1].yyyy 6: USEQ TEMP[1], TEMP[0], IMM[0].yyyy "
                                   "7: CONTC_NZ TEMP[1].xxxx 8: UADD TEMP[2], TEMP[2], TEMP[0] 9: ENDLOOP "
                                   "10: MOV OUT[0], TEMP[2] 11: END";
   // Case 1 has no BRK and runs on into case 2, so selector 1 adds 1 and then 2 to reach 3.
   // Selector 2 adds only 2, and an unmatched selector such as 9 takes the default and sets 3.
   const std::string sw = head + "0: MOV TEMP[2], IMM[1].xxxx 1: SWITCH CB[0][0].xxxx 2: CASE IMM[0].xxxx "
                                 "3: UADD TEMP[2], TEMP[2], IMM[0].xxxx 4: CASE IMM[0].yyyy "
                                 "5: UADD TEMP[2], TEMP[2], IMM[0].yyyy 6: BRK 7: DEFAULT "
                                 "8: MOV TEMP[2], IMM[0].zzzz 9: BRK 10: ENDSWITCH 11: MOV OUT[0], TEMP[2] 12: END";
   const Case cases[] = {
      {"if taken", ifElse, {SplatF(1.0f), SplatF(0.0f)}, 1},
      {"nested else", ifElse, {SplatF(0.0f), SplatF(2.0f)}, 2},
      {"NaN takes the else branch", ifElse, {Splat(kNaN), SplatF(0.0f)}, 3},
      {"loop with BREAKC", loop, {Splat(5)}, 5},
      {"loop with CONTC skips 2", cont, {}, 1 + 3},
      {"switch falls through", sw, {Splat(1)}, 3},
      {"switch case 2", sw, {Splat(2)}, 2},
      {"switch default", sw, {Splat(9)}, 3},
   };
   for (const Case &c : cases) {
      std::vector<Vec> in = c.in;
      // Padding with zeros fills the four registers the shader declares, including for the CONTC
      // case, which supplies no constants.
      in.resize(4, Splat(0));
      Vec got = RunPixel(c.text, in);
      EXPECT_EQ(got.v[0], c.expect) << c.name;
   }
}

TEST_F(GpuArith, DiscardWithAndWithoutDemotion)
{
   // Runs the same shader with the demote option off and on. A discarded pixel has to look the
   // same either way.
   for (int demote = 0; demote < 2; demote++) {
      SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
      o.hasDemoteToHelper = (uint8_t)demote;
      // The colour is written before the discard, so a discard that had no effect would leave 7 in
      // the target instead of the cleared value.
      Vec kept = RunPixel("FRAG IMM INT32 {7, 7, 7, 7} DCL CB[0][0..0] DCL OUT[0], GENERIC[0] "
                     "0: MOV OUT[0], IMM[0] 1: DISCARDC_NZ CB[0][0].xxxx 2: END",
                     {Splat(0)}, &o);
      Vec gone = RunPixel("FRAG IMM INT32 {7, 7, 7, 7} DCL CB[0][0..0] DCL OUT[0], GENERIC[0] "
                     "0: MOV OUT[0], IMM[0] 1: DISCARDC_NZ CB[0][0].xxxx 2: END",
                     {Splat(1)}, &o);
      EXPECT_EQ(kept.v[0], 7u) << demote;
      EXPECT_EQ(gone.v[0], 0u) << demote;  // the cleared target
   }
}

// ------------------------------------------------------------------ doubles

Vec D2(double a, double b)
{
   // Packs two doubles into one register, the first in x and y, the second in z and w. On a
   // little-endian host the low word comes first, so 1.0 is stored as 0 and 0x3FF00000.
   Vec v;
   std::memcpy(v.v, &a, 8);
   std::memcpy(v.v + 2, &b, 8);
   return v;
}

// One instruction on pairs of doubles, the first pair member in xy and the second in zw.
struct DoubleRow {
   const char *text;  // the instruction, sources CB[0][0..]
   std::vector<Vec> in;
   Vec expect;  // the same with and without 64-bit floats (values floats hold exactly)
};

TEST_F(GpuArith, DoublesWithAndWithoutFloat64)
{
   // Used in the DMAX and DMIN rows, where the operand that is a number has to win: the maximum of
   // 6.0 and NaN is 6.0.
   const double nan = std::numeric_limits<double>::quiet_NaN();
   // DFRC subtracts the floor, so -0.25 gives 0.75. DMOVC takes one condition word per double: x =
   // 1 picks 1.0 from the first source and y = 0 picks 4.0 from the second. The conversions to
   // double read x and y, and the 9s in the other two words must not reach the result.
   const DoubleRow rows[] = {
      {"DADD OUT[0], CB[0][0], CB[0][1]", {D2(1.5, -2.0), D2(2.25, 0.5)}, D2(3.75, -1.5)},
      {"DMUL OUT[0], CB[0][0], CB[0][1]", {D2(1.5, -2.0), D2(2.0, 0.5)}, D2(3.0, -1.0)},
      {"DDIV OUT[0], CB[0][0], CB[0][1]", {D2(1.0, 6.0), D2(4.0, -3.0)}, D2(0.25, -2.0)},
      {"DMAX OUT[0], CB[0][0], CB[0][1]", {D2(1.0, 6.0), D2(4.0, nan)}, D2(4.0, 6.0)},
      {"DMIN OUT[0], CB[0][0], CB[0][1]", {D2(1.0, 6.0), D2(4.0, nan)}, D2(1.0, 6.0)},
      {"DFMA OUT[0], CB[0][0], CB[0][1], CB[0][2]", {D2(2.0, 3.0), D2(4.0, 0.5), D2(1.0, -1.5)}, D2(9.0, 0.0)},
      {"DRCP OUT[0], CB[0][0]", {D2(4.0, -0.5)}, D2(0.25, -2.0)},
      {"DRSQ OUT[0], CB[0][0]", {D2(4.0, 16.0)}, D2(0.5, 0.25)},
      {"DFRC OUT[0], CB[0][0]", {D2(2.75, -0.25)}, D2(0.75, 0.75)},
      {"DMOV OUT[0], -CB[0][0]", {D2(2.75, -0.25)}, D2(-2.75, 0.25)},
      {"DMOVC OUT[0], CB[0][0], CB[0][1], CB[0][2]", {{{1, 0, 0, 0}}, D2(1.0, 2.0), D2(3.0, 4.0)}, D2(1.0, 4.0)},
      {"FTOD OUT[0], CB[0][0]", {{{B(1.5f), B(-0.125f), 9, 9}}}, D2(1.5, -0.125)},
      {"ITOD OUT[0], CB[0][0]", {{{(uint32_t)-3, 7, 9, 9}}}, D2(-3.0, 7.0)},
      {"UTOD OUT[0], CB[0][0]", {{{3, 0x1000000u, 9, 9}}}, D2(3.0, 16777216.0)},
   };
   // Both profiles must match the same bits, which is why the operands and results are values a
   // 32-bit float holds exactly, such as 16777216.0, or 2 to the power 24.
   for (SpirvProfile profile : {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64}) {
      SPIRVTranslateOptions o = SpirvVariant_Options(profile);
      for (const DoubleRow &r : rows) {
         std::string text = std::string("FRAG DCL CB[0][0..3] DCL OUT[0], GENERIC[0] 0: ") + r.text + " 1: END";
         std::vector<Vec> in = r.in;
         // Registers a row leaves out are zeroed to fill the four the shader declares.
         in.resize(4, Splat(0));
         Vec got = RunPixel(text, in, &o);
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(got.v[c], r.expect.v[c]) << r.text << " profile " << (int)profile << " word " << c;
         }
      }
      // Two 32-bit results placed by the write mask.
      Vec cmp = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CB[0][0] "
                         "1: DLT OUT[0].yw, CB[0][0], CB[0][1] 2: END",
                         {D2(1.0, nan), D2(2.0, 0.0)}, &o);
      // The mask .yw puts the first comparison in y and the second in w: 1.0 < 2.0 is true, and
      // NaN < 0.0 is false.
      EXPECT_EQ(cmp.v[1], 0xFFFFFFFFu) << (int)profile;
      EXPECT_EQ(cmp.v[3], 0u) << (int)profile;
      Vec ne = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: DNE OUT[0].xy, CB[0][0], CB[0][1] 1: END",
                        {D2(1.0, nan), D2(1.0, 0.0)}, &o);
      // 1.0 equals 1.0, giving 0, while NaN is unequal to anything and sets the whole word.
      EXPECT_EQ(ne.v[0], 0u) << (int)profile;
      EXPECT_EQ(ne.v[1], 0xFFFFFFFFu) << (int)profile;
      Vec f = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CB[0][1] "
                       "1: DTOF OUT[0].zw, CB[0][0] 2: END",
                       {D2(0.5, -4.0), Splat(7)}, &o);
      // The MOV fills the output with 7 first, so an untouched x shows that the masked conversion
      // wrote to z and w without disturbing it.
      EXPECT_EQ(f.v[0], 7u);
      EXPECT_EQ(f.v[2], B(0.5f)) << (int)profile;
      EXPECT_EQ(f.v[3], B(-4.0f)) << (int)profile;
      Vec i = RunPixel("FRAG DCL CB[0][0..1] DCL OUT[0], GENERIC[0] 0: DTOI OUT[0].xy, CB[0][0] 1: END",
                       {D2(-7.75, 3.5)}, &o);
      // The conversion cuts towards zero: -7.75 becomes -7 and 3.5 becomes 3.
      EXPECT_EQ(i.v[0], (uint32_t)-7) << (int)profile;
      EXPECT_EQ(i.v[1], 3u) << (int)profile;
   }
}

// ------------------------------------------------------------------ subroutines

TEST_F(GpuArith, SubroutinesAfterAMainThatEndsWithRet)
{
   // IMM[0] supplies the two increments, 1 and 2, and its w component the zero that clears the
   // counter.
   const std::string head = "FRAG IMM INT32 {1, 2, 4, 0} DCL CB[0][0..0] DCL TEMP[0..0] DCL OUT[0], GENERIC[0] ";
   // main: t = 0; CAL add1; CALLC_NZ(cb.x) add2; out = t; RET — then the subroutines.
   const std::string text = head +
                            "0: MOV TEMP[0], IMM[0].wwww 1: CAL :6 2: CALLC_NZ CB[0][0].xxxx :10 "
                            "3: UIF_NZ CB[0][0].yyyy 4: RET 5: ENDIF 6: BGNSUB IMM[0].xxxx 7: UADD TEMP[0], TEMP[0], IMM[0].xxxx "
                            "8: MOV OUT[0], TEMP[0] 9: ENDSUB 10: BGNSUB IMM[0].yyyy 11: UADD TEMP[0], TEMP[0], IMM[0].yyyy "
                            "12: MOV OUT[0], TEMP[0] 13: RET 14: ENDSUB 15: END";
   struct Case {
      Vec cb;
      uint32_t expect;
   };
   // With x = 0 only the first call runs and gives 1; with x = 1 the second adds 2 and gives 3.
   // When y is 0 the RET is not taken, so main has to end before the first BGNSUB: running on into
   // it would add 1 again. Setting y takes the early RET, with the same result of 3.
   for (Case c : {Case{Splat(0), 1}, Case{{{1, 0, 0, 0}}, 3}, Case{{{1, 1, 0, 0}}, 3}}) {
      Vec got = RunPixel(text, {c.cb});
      EXPECT_EQ(got.v[0], c.expect) << c.cb.v[0] << " " << c.cb.v[1];
   }
}

// ------------------------------------------------------------------ interpolation

TEST_F(GpuArith, InputEvaluationAtCentroidSampleAndOffset)
{
   // A ramp along x: register 1 is the clip-space position, so at pixel
   // centre px its x is (px + 0.5) / 2 - 1; an offset of 8/16 pixel moves it.
   GpuShader vs = Translate("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] "
                            "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END",
                            nullptr, 0);
   // One way of evaluating the input. The shift is where the evaluation point should lie relative
   // to the pixel centre.
   struct Case {
      const char *op;
      int32_t operand;  // sample index, or x offset in sixteenths (4 bits, signed)
      float shift;      // pixels
      uint32_t samples = 1;
      float tolerance = 1e-5f;  // in clip-space x (half a pixel is 0.25)
   };
   // At 4 samples, sample i sits at the standard pattern's x: -2, 6, -6, 2
   // sixteenths. Where a fully covered pixel puts its centroid is the
   // device's choice within the pixel.
   for (Case c : {Case{"EVAL_CENTROID OUT[0], IN[1]", 0, 0.0f},
                  Case{"EVAL_SAMPLE_INDEX OUT[0], IN[1], CB[0][0]", 0, 0.0f},
                  Case{"EVAL_SNAPPED OUT[0], IN[1], CB[0][0]", 4, 0.25f},
                  Case{"EVAL_SNAPPED OUT[0], IN[1], CB[0][0]", 8, -0.5f},  // 8 is -8 in 4 bits
                  Case{"MOV OUT[0], IN[1]", 0, 0.0f},
                  Case{"EVAL_CENTROID OUT[0], IN[1]", 0, 0.0f, 4, 0.25f},
                  Case{"EVAL_SAMPLE_INDEX OUT[0], IN[1], CB[0][0]", 0, -2 / 16.0f, 4},
                  Case{"EVAL_SAMPLE_INDEX OUT[0], IN[1], CB[0][0]", 1, 6 / 16.0f, 4},
                  Case{"EVAL_SAMPLE_INDEX OUT[0], IN[1], CB[0][0]", 2, -6 / 16.0f, 4},
                  Case{"EVAL_SAMPLE_INDEX OUT[0], IN[1], CB[0][0]", 3, 2 / 16.0f, 4},
                  Case{"EVAL_SNAPPED OUT[0], IN[1], CB[0][0]", 4, 0.25f, 4}}) {
      SCOPED_TRACE(std::string(c.op) + " at " + std::to_string(c.samples) + " samples, operand " +
                   std::to_string(c.operand));
      std::string text = std::string("FRAG DCL IN[1], GENERIC[1], PERSPECTIVE DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: ") +
                         c.op + " 1: END";
      // The result is read back as floats here, so the output register is typed as float, unlike
      // in RunPixel.
      GpuShader ps = Translate(text.c_str(), nullptr, SPIRV_REG_FLOAT);
      const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
      std::vector<uint8_t> pos(sizeof tri), cb(16);
      std::memcpy(pos.data(), tri, sizeof tri);
      // The operand goes into x, where the sample index or the snapped x offset is read; y stays
      // 0. An offset of 4 means 4/16 = 0.25 pixel to the right. The centroid and plain MOV cases
      // do not read the buffer.
      const int32_t words[4] = {c.operand, 0, 0, 0};
      std::memcpy(cb.data(), words, 16);
      GpuDraw d;
      d.shaders = {vs, ps};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                    {GpuBindingKind::UniformBuffer, 1, 0, 0, cb}};
      d.samples = c.samples;
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "") << c.op;
      for (uint32_t px = 0; px < 3; px++) {
         // For pixel 1 with a shift of 0.25 this gives (1 + 0.5 + 0.25) / 2 - 1 = -0.125. Wherever
         // a centroid falls inside the pixel, it is at most half a pixel, or 0.25 in clip space,
         // from the centre, which is the tolerance used for that case.
         float expect = (px + 0.5f + c.shift) / 2.0f - 1.0f;
         EXPECT_NEAR(GpuRun_PixelFloat(r, px, 0, 0), expect, c.tolerance) << c.op << " pixel " << px;
      }
   }
}

// Derivatives of the clip-space position: x and y grow by 2/4 per pixel
// of the 4x4 target, z and w not at all.
TEST_F(GpuArith, DerivativesOfARamp)
{
   GpuShader vs = Translate("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] "
                            "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END",
                            nullptr, 0);
   // A derivative instruction with the change it should report for x and for y. Instructions along
   // the x axis see only the x ramp move, and those along the y axis only the y ramp.
   struct Case {
      const char *op;
      float dx, dy;
   };
   for (Case c : {Case{"DDX", 0.5f, 0.0f}, Case{"DDY", 0.0f, 0.5f}, Case{"DERIV_RTX_COARSE", 0.5f, 0.0f},
                  Case{"DERIV_RTX_FINE", 0.5f, 0.0f}, Case{"DERIV_RTY_COARSE", 0.0f, 0.5f},
                  Case{"DERIV_RTY_FINE", 0.0f, 0.5f}}) {
      SCOPED_TRACE(c.op);
      std::string text = std::string("FRAG DCL IN[1], GENERIC[1], PERSPECTIVE DCL OUT[0], GENERIC[0] 0: ") +
                         c.op + " OUT[0], IN[1] 1: END";
      GpuShader ps = Translate(text.c_str(), nullptr, SPIRV_REG_FLOAT);
      // With w equal to 1 at each corner, perspective interpolation stays linear across the
      // screen. The slope is therefore the same everywhere, and the coarse and fine forms must
      // agree.
      const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
      std::vector<uint8_t> pos(sizeof tri);
      std::memcpy(pos.data(), tri, sizeof tri);
      GpuDraw d;
      d.shaders = {vs, ps};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, pos}};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      // Covers one 2x2 block of pixels, the unit over which derivatives are taken.
      for (uint32_t px = 0; px < 2; px++) {
         for (uint32_t py = 0; py < 2; py++) {
            EXPECT_NEAR(GpuRun_PixelFloat(r, px, py, 0), c.dx, 1e-6);
            EXPECT_NEAR(GpuRun_PixelFloat(r, px, py, 1), c.dy, 1e-6);
            // z and w are the same at all three corners, so their differences are expected to be
            // exactly zero, with no tolerance.
            EXPECT_EQ(GpuRun_PixelFloat(r, px, py, 2), 0.0f);
            EXPECT_EQ(GpuRun_PixelFloat(r, px, py, 3), 0.0f);
         }
      }
   }
}

}  // namespace
