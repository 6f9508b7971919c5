// Small ps_3_0 programs around each helper of the SM1-3 core, translated by
// the test driver, then to SPIR-V, and run on lavapipe: c#, i# and b# come
// from the extra constant buffers, oC0 goes to an RGBA32UI target read back
// as bits. Expected values are what the Direct3D 9 instructions mean.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Each test here assembles a short ps_3_0 token stream with SM3Asm and hands it to RunPS together
// with the values of its constant registers. RunPS translates the tokens to a TARGI program, then
// to SPIR-V, draws one triangle over a 4 x 4 target and returns one pixel as four raw words. Check
// compares these with the expected words, bit for bit unless the row gives a tolerance.
// Data-driven tests list Row entries for RunRows, while the others build their streams in a loop
// over cases. The scan of the translated program must come before the key and the binding layout,
// because both are made from it.
constexpr uint32_t kPS30 = SM3_Version(true, 3, 0);

// Copies the bits instead of converting the value, so -0.0 stays distinct from 0.0 and B(1.0f) is
// 0x3F800000, not 1.
uint32_t B(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

float F(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

// Raw words rather than floats, so that one type can hold c# and i# registers as well as the pixel
// read back.
struct Vec {
   uint32_t v[4];
};

Vec VF(float x, float y, float z, float w)
{
   return {{B(x), B(y), B(z), B(w)}};
}

Vec VI(int32_t x, int32_t y, int32_t z, int32_t w)
{
   return {{(uint32_t)x, (uint32_t)y, (uint32_t)z, (uint32_t)w}};
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The constant files of one draw: c# (float), i# (int), b# (one word each).
struct Consts {
   // The defaults let a row give only c#, or c# and i#. Registers that a row does not list read as
   // zero, because RunPS copies the lists into zeroed files.
   Consts(std::vector<Vec> c_ = {}, std::vector<Vec> i_ = {}, std::vector<uint32_t> b_ = {})
      : c(std::move(c_)), i(std::move(i_)), b(std::move(b_))
   {
   }
   std::vector<Vec> c;
   std::vector<Vec> i;
   std::vector<uint32_t> b;
};

// Registers in each of the three constant files. A Consts list must not be longer than this, since
// RunPS copies it into vectors of exactly this size.
constexpr uint32_t kFileSize = 16;

// Bit n of the mask enables component n: 1 is x, 2 is y, 4 is z, 8 is w, so 3 writes xy and 7
// writes xyz.
constexpr uint32_t Rd(uint32_t n, uint32_t mask = 0xF) { return SM3_Dst(SM3_REG_TEMP, n, mask); }
constexpr uint32_t Rs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW) { return SM3_Src(SM3_REG_TEMP, n, swz); }
constexpr uint32_t Cs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(SM3_REG_CONST, n, swz, mod);
}
// c#[aL]: the source with its relative bit, then the aL relative token.
constexpr uint32_t CsAL(uint32_t n) { return SM3_Src(SM3_REG_CONST, n) | 1u << 13; }
// Has to follow its CsAL source directly in the operand list, as the relative bit makes the reader
// take the next token as the index register.
constexpr uint32_t kALRel = SM3_Src(SM3_REG_LOOP, 0, SM3_SWZ_XXXX);
constexpr uint32_t Is(uint32_t n) { return SM3_Src(SM3_REG_CONSTINT, n); }
constexpr uint32_t Bs(uint32_t n, uint32_t mod = 0) { return SM3_Src(SM3_REG_CONSTBOOL, n, SM3_SWZ_XXXX, mod); }
constexpr uint32_t Ls(uint32_t n) { return SM3_Src(SM3_REG_LABEL, n); }
constexpr uint32_t P0s(uint32_t swz) { return SM3_Src(SM3_REG_PREDICATE, 0, swz); }
constexpr uint32_t P0d = SM3_Dst(SM3_REG_PREDICATE, 0);
constexpr uint32_t OC0 = SM3_Dst(SM3_REG_COLOROUT, 0);
constexpr uint32_t kAL = SM3_Src(SM3_REG_LOOP, 0);

// Direct3D 9 opcode numbers, passed as the first argument of SM3Asm's Op.
enum : uint32_t {
   OP_MOV = 1,
   OP_ADD = 2,
   OP_RCP = 6,
   OP_RSQ = 7,
   OP_LOG = 15,
   OP_DST = 17,
   OP_M4x4 = 20,
   OP_CRS = 33,
   OP_NRM = 36,
   OP_SINCOS = 37,
   OP_CMP = 88,
   OP_SETP = 94,
};

class ShaderTransGpu : public TARGIPoolTest {
protected:
   // The base fixture is set up first. A machine without a usable Vulkan device skips the tests
   // instead of failing them.
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

GpuShader PositionVS()
{
   // The position comes from a texel buffer read by vertex index.
   SpirvProgram p = SpirvVariant_Parse("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END");
   EXPECT_TRUE(p.scanned);
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
   // One attribute, advanced per vertex: IN[0] of vertex n is the nth group of four floats in the
   // texel buffer that RunPS binds.
   key.vertexBufferAttribCount = 1;
   key.perVertexSlots[0] = 1;
   SpirvCall call;
   call.key = &key;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_EQ(t.problem, "");
   return {TARGI_SHADER_VERT, t.words};
}

std::vector<uint8_t> Bytes(const void *p, size_t n)
{
   // Returns an owned copy, so a binding does not depend on the lifetime of the local array it was
   // made from.
   const uint8_t *b = static_cast<const uint8_t *>(p);
   return std::vector<uint8_t>(b, b + n);
}

// Translates the stream (which must succeed and pass the program checks),
// runs it and returns pixel (1, 1) of oC0 as four words.
Vec RunPS(const std::vector<uint32_t> &stream, const Consts &k, const std::string &name)
{
   DriverResult dr = Driver_Translate(stream);
   EXPECT_TRUE(dr.ok) << name;
   // ASSERT macros need a function returning void, so failures here are recorded with EXPECT and
   // followed by an early return of zeros.
   if (!dr.ok) {
      return {};
   }
   Driver_CheckProgram(dr, name);
   SpirvProgram p;
   p.program = dr.words;
   // Fills p.scan and p.resources, which the generic key and the dense layout below are computed
   // from.
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGI_SHADER_FRAG, &p.scan, nullptr, &p.resources);
   EXPECT_TRUE(p.scanned) << name;
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_FRAG, p.scan, p.resources);
   // Has to agree with the Rgba32Uint target chosen below: an integer output keeps the bits of
   // NaN, -0.0 and the largest floats for the exact comparison.
   key.registerTypes[0] = SPIRV_REG_UINT;
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
   // The binding numbers are float 0, bool 1, int 2, and the uniform buffers in d.bindings must
   // use the same ones. Note that bool comes before int, unlike in Consts.
   layout.extraCounts[SPIRV_EXTRA_FLOAT] = kFileSize;
   layout.extraBindings[SPIRV_EXTRA_FLOAT] = 0;
   layout.extraCounts[SPIRV_EXTRA_BOOL] = kFileSize;
   layout.extraBindings[SPIRV_EXTRA_BOOL] = 1;
   layout.extraCounts[SPIRV_EXTRA_INT] = kFileSize;
   layout.extraBindings[SPIRV_EXTRA_INT] = 2;
   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_FALSE(t.words.empty()) << name << "\n" << dr.text;
   EXPECT_EQ(t.problem, "") << name << "\n" << dr.text;
   if (t.words.empty()) {
      return {};
   }

   std::vector<Vec> c(kFileSize, Vec{}), i(kFileSize, Vec{}), b(kFileSize, Vec{});
   std::copy(k.c.begin(), k.c.end(), c.begin());
   std::copy(k.i.begin(), k.i.end(), i.begin());
   // Each b# fills a whole 16-byte register with copies of its word, so buffer n has the same
   // stride as c# and i#.
   for (size_t n = 0; n < k.b.size(); n++) {
      b[n] = {{k.b[n], k.b[n], k.b[n], k.b[n]}};
   }
   // Three vertices of (x, y, z, w). The corners (-1, -1), (3, -1) and (-1, 3) enclose the whole
   // clip square, so one triangle covers every pixel with no inner edge.
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   GpuDraw d;
   d.shaders = {PositionVS(), {TARGI_SHADER_FRAG, t.words}};
   d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(tri, sizeof tri)},
                 {GpuBindingKind::UniformBuffer, 1, 0, 0, Bytes(c.data(), c.size() * 16)},
                 {GpuBindingKind::UniformBuffer, 1, 1, 0, Bytes(b.data(), b.size() * 16)},
                 {GpuBindingKind::UniformBuffer, 1, 2, 0, Bytes(i.data(), i.size() * 16)}};
   d.target = GpuTarget::Rgba32Uint;
   GpuResult r = GpuRun_Draw(d);
   EXPECT_EQ(r.error, "") << name;
   Vec out{};
   // 64 is 4 x 4 pixels of four words. Pixel (1, 1) starts at word (1 * 4 + 1) * 4 = 20. After a
   // failed draw the size may differ, and the zeros in out are returned.
   if (r.pixels.size() == 64) {
      std::memcpy(out.v, &r.pixels[(1 * 4 + 1) * 4], 16);
   }
   return out;
}

// Expected words; a component with a tolerance compares as floats.
struct Expect {
   // Not explicit, so that a row can write {VF(...)} or {VF(...), 1e-6f}. A tolerance of 0 asks
   // for equal bits in all four components.
   Expect(Vec v_, float tolerance_ = 0.0f) : v(v_), tolerance(tolerance_) {}
   Vec v;
   float tolerance;
};

void Check(const Vec &got, const Expect &want, const std::string &name)
{
   for (uint32_t c = 0; c < 4; c++) {
      // The exact branch compares words, so 0.0 and -0.0 count as different there. The tolerance
      // is absolute, not relative to the expected value.
      if (want.tolerance > 0.0f) {
         EXPECT_NEAR(F(got.v[c]), F(want.v.v[c]), want.tolerance) << name << " component " << c;
      } else {
         EXPECT_EQ(got.v[c], want.v.v[c]) << name << " component " << c << " (" << F(got.v[c]) << " vs "
                                          << F(want.v.v[c]) << ")";
      }
   }
}

struct Row {
   const char *name;
   std::vector<uint32_t> stream;
   Consts k;
   Expect want;
};

void RunRows(const std::vector<Row> &rows)
{
   for (const Row &row : rows) {
      Check(RunPS(row.stream, row.k, row.name), row.want, row.name);
   }
}

// ---------------------------------------------------------------- arithmetic helpers

TEST_F(ShaderTransGpu, ArithmeticHelpers)
{
   // The sincos row expects the cosine in x and the sine in y.
   const float s = std::sin(1.0f), co = std::cos(1.0f);
   // Loaded into r0 before an instruction with a partial write mask. A 9 in the result shows that
   // the masked-off component was left alone.
   const Vec nine = VF(9, 9, 9, 9);
   // Reciprocals of zero give the largest finite float rather than infinity, whatever the sign of
   // the zero. rsq and log work on the absolute value: -4 gives 1 / sqrt(4) = 0.5 and -8 gives
   // log2(8) = 3. nrm divides w by the xyz length too: (3, 0, 4) has length 5, so w = 2 / 5 = 0.4.
   // The m4x4 row with mask y uses only c5: 1 * 1 + 2 * 10 + 3 * 100 + 4 * 1000 = 4321.
   std::vector<Row> rows = {
      {"rcp of +0 and -0, rsq of -4 and 0",
       SM3Asm(kPS30)
          .Op(OP_RCP, {Rd(0, 1), Cs(0, SM3_SWZ_XXXX)})
          .Op(OP_RCP, {Rd(0, 2), Cs(0, SM3_SWZ_YYYY)})
          .Op(OP_RSQ, {Rd(0, 4), Cs(0, SM3_SWZ_ZZZZ)})
          .Op(OP_RSQ, {Rd(0, 8), Cs(0, SM3_SWZ_WWWW)})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       {{VF(0.0f, -0.0f, -4.0f, 0.0f)}},
       {{{0x7F7FFFFFu, 0x7F7FFFFFu, B(0.5f), 0x7F7FFFFFu}}}},
      {"log of 0 and -8",
       SM3Asm(kPS30)
          .Op(OP_MOV, {Rd(0), Cs(1)})
          .Op(OP_LOG, {Rd(0, 1), Cs(0, SM3_SWZ_XXXX)})
          .Op(OP_LOG, {Rd(0, 2), Cs(0, SM3_SWZ_YYYY)})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       {{VF(0.0f, -8.0f, 0, 0), nine}},
       {{{0xFF7FFFFFu, B(3.0f), B(9), B(9)}}}},
      {"cmp selects src1 for -0.0 and NaN",
       SM3Asm(kPS30).Op(OP_CMP, {OC0, Cs(0), Cs(1), Cs(2)}).End(),
       {{VF(-0.0f, kNaN, -1.0f, 2.0f), VF(1, 1, 1, 1), VF(2, 2, 2, 2)}},
       {VF(1, 1, 2, 1)}},
      {"nrm", SM3Asm(kPS30).Op(OP_NRM, {OC0, Cs(0)}).End(), {{VF(3, 0, 4, 2)}}, {VF(0.6f, 0, 0.8f, 0.4f), 1e-6f}},
      {"sincos into xy leaves z and w",
       SM3Asm(kPS30)
          .Op(OP_MOV, {Rd(0), Cs(1)})
          .Op(OP_SINCOS, {Rd(0, 3), Cs(0, SM3_SWZ_XXXX)})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       {{VF(1.0f, 0, 0, 0), nine}},
       // Vulkan's sin and cos: absolute error at most 2^-11 on [-pi, pi].
       {VF(co, s, 9, 9), 1.0f / 2048}},
      {"crs",
       SM3Asm(kPS30)
          .Op(OP_MOV, {Rd(0), Cs(2)})
          .Op(OP_CRS, {Rd(0, 7), Cs(0), Cs(1)})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       {{VF(1, 2, 3, 0), VF(4, 5, 6, 0), nine}},
       {VF(-3, 6, -3, 9)}},
      {"dst", SM3Asm(kPS30).Op(OP_DST, {OC0, Cs(0), Cs(1)}).End(), {{VF(9, 2, 3, 9), VF(9, 4, 9, 5)}}, {VF(1, 8, 3, 5)}},
      {"m4x4 under mask y",
       SM3Asm(kPS30)
          .Op(OP_MOV, {Rd(0), Cs(8)})
          .Op(OP_M4x4, {Rd(0, 2), Cs(0), Cs(4)})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       {{VF(1, 2, 3, 4), {}, {}, {}, VF(100, 100, 100, 100), VF(1, 10, 100, 1000), VF(7, 7, 7, 7),
         VF(7, 7, 7, 7), nine}},
       {VF(9, 4321, 9, 9)}},
   };
   RunRows(rows);
}

// ---------------------------------------------------------------- comparisons

// setp_<code> p0, c0, c1, then one if per predicate component writing 1.0
// into that component of r0 (which starts at 0).
std::vector<uint32_t> SetpProgram(uint32_t code)
{
   SM3Asm a(kPS30);
   // The third argument of Op is the comparison code, 1 to 6, stored in the instruction token.
   a.Op(OP_SETP, {P0d, Cs(0), Cs(1)}, code);
   for (uint32_t c = 0; c < 4; c++) {
      // A swizzle has two bits per component, so multiplying by 0x55 repeats component c four
      // times: c = 2 gives 0xAA, which is zzzz.
      a.Op(SHADER_SM3_OP_IF, {P0s(c * 0x55)});
      a.Op(OP_MOV, {Rd(0, 1u << c), Cs(2)});
      a.Op(SHADER_SM3_OP_ENDIF, {});
   }
   return a.Op(OP_MOV, {OC0, Rs(0)}).End();
}

// The reference for setp, ifc and breakc: codes 1 to 6 are gt, eq, ge, lt, ne, le. C++ float
// comparison gives the NaN results wanted, false for every code but 5 (ne). Other codes return
// false.
bool Compare(uint32_t code, float a, float b)
{
   switch (code) {
   case 1: return a > b;
   case 2: return a == b;
   case 3: return a >= b;
   case 4: return a < b;
   case 5: return a != b;
   case 6: return a <= b;
   }
   return false;
}

TEST_F(ShaderTransGpu, EverySetpCodeWithNaN)
{
   // The columns cover less than, equal, NaN on the left and NaN on the right. Code 3 (ge)
   // therefore expects (0, 1, 0, 0) and code 5 (ne) expects (1, 0, 1, 1).
   const float a[4] = {1.0f, 2.0f, kNaN, 3.0f};
   const float b[4] = {2.0f, 2.0f, 1.0f, kNaN};
   for (uint32_t code = 1; code <= 6; code++) {
      Vec want{};
      for (uint32_t c = 0; c < 4; c++) {
         want.v[c] = Compare(code, a[c], b[c]) ? B(1.0f) : 0u;
      }
      Consts k{{VF(a[0], a[1], a[2], a[3]), VF(b[0], b[1], b[2], b[3]), VF(1, 1, 1, 1)}};
      Check(RunPS(SetpProgram(code), k, "setp " + std::to_string(code)), {want}, "setp " + std::to_string(code));
   }
}

TEST_F(ShaderTransGpu, IfcAndBreakc)
{
   // Besides plain greater-than, the pairs cover NaN == NaN (false), NaN != 1 (true), 1 <= 1
   // (true) and -0.0 < 0.0 (false, as the two zeros compare equal).
   struct Case {
      uint32_t code;
      float a, b;
   } cases[] = {{1, 2, 1}, {1, 1, 2}, {2, kNaN, kNaN}, {5, kNaN, 1}, {6, 1, 1}, {4, -0.0f, 0.0f}};
   for (const Case &c : cases) {
      std::string name = "ifc " + std::to_string(c.code) + " " + std::to_string(c.a) + " " + std::to_string(c.b);
      std::vector<uint32_t> s = SM3Asm(kPS30)
                                   .Op(SHADER_SM3_OP_IFC, {Cs(0, SM3_SWZ_XXXX), Cs(1, SM3_SWZ_XXXX)}, c.code)
                                   .Op(OP_MOV, {Rd(0), Cs(2)})
                                   .Op(SHADER_SM3_OP_ELSE, {})
                                   .Op(OP_MOV, {Rd(0), Cs(3)})
                                   .Op(SHADER_SM3_OP_ENDIF, {})
                                   .Op(OP_MOV, {OC0, Rs(0)})
                                   .End();
      // 1 comes from c2 in the if branch and 2 from c3 in the else branch.
      float r = Compare(c.code, c.a, c.b) ? 1.0f : 2.0f;
      Check(RunPS(s, {{VF(c.a, 0, 0, 0), VF(c.b, 0, 0, 0), VF(1, 1, 1, 1), VF(2, 2, 2, 2)}}, name), {VF(r, r, r, r)},
            name);
   }
   // rep 10 { r0 += 1; breakc_ge r0.x, c1.x (3) } leaves after the third.
   std::vector<uint32_t> s = SM3Asm(kPS30)
                                .Op(SHADER_SM3_OP_REP, {Is(0)})
                                .Op(OP_ADD, {Rd(0), Rs(0), Cs(0)})
                                .Op(SHADER_SM3_OP_BREAKC, {Rs(0, SM3_SWZ_XXXX), Cs(1, SM3_SWZ_XXXX)}, 3)
                                .Op(SHADER_SM3_OP_ENDREP, {})
                                .Op(OP_MOV, {OC0, Rs(0)})
                                .End();
   // The test follows the add, so r0 is 1, 2, then 3 when 3 >= 3 ends the loop. Without the break
   // all ten passes would run and give 10.
   Check(RunPS(s, {{VF(1, 1, 1, 1), VF(3, 3, 3, 3)}, {VI(10, 0, 0, 0)}}, "breakc"), {VF(3, 3, 3, 3)}, "breakc");
}

// ---------------------------------------------------------------- loops and calls

TEST_F(ShaderTransGpu, RepAndLoop)
{
   // r0 starts at 0 and gains c0 = 1 on each pass, so the result is the number of passes.
   auto rep = [] {
      return SM3Asm(kPS30)
         .Op(SHADER_SM3_OP_REP, {Is(0)})
         .Op(OP_ADD, {Rd(0), Rs(0), Cs(0)})
         .Op(SHADER_SM3_OP_ENDREP, {})
         .Op(OP_MOV, {OC0, Rs(0)})
         .End();
   };
   // A count of 0 must skip the body altogether and leave r0 at 0.
   for (int32_t n : {0, 1, 7}) {
      float f = (float)n;
      Check(RunPS(rep(), {{VF(1, 1, 1, 1)}, {VI(n, 0, 0, 0)}}, "rep " + std::to_string(n)), {VF(f, f, f, f)},
            "rep " + std::to_string(n));
   }

   // c[k] = (k, k, k, k).
   Consts ramp;
   // With this ramp c[aL] has the value of aL itself, so summing c[aL] sums the loop register.
   for (uint32_t k = 0; k < kFileSize; k++) {
      ramp.c.push_back(VF((float)k, (float)k, (float)k, (float)k));
   }
   // Each loop constant is (count, start, step). i0 gives aL = 10, 8, 6, which sums to 24, and i1
   // gives 5, 6, which sums to 11.
   ramp.i = {VI(3, 10, -2, 0), VI(2, 5, 1, 0)};

   // In the nested row the inner loop runs twice, so x is 2 * 24 = 48, while y adds the outer aL
   // after each inner loop: 5 + 6 = 11. In the call row, the ret before the label ends the main
   // program, and the subroutine has to see its caller's aL. With aL at 0, c[3 + aL] is c3.
   std::vector<Row> rows = {
      {"loop (3, 10, -2) sums aL",
       SM3Asm(kPS30)
          .Op(SHADER_SM3_OP_LOOP, {kAL, Is(0)})
          .Op(OP_ADD, {Rd(0), Rs(0), CsAL(0), kALRel})
          .Op(SHADER_SM3_OP_ENDLOOP, {})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       ramp,
       {VF(24, 24, 24, 24)}},
      // Outer (2, 5, 1) over an inner (3, 10, -2): the outer body reads
      // aL again after the inner endloop and must see 5 and 6.
      {"nested loops re-read aL",
       SM3Asm(kPS30)
          .Op(SHADER_SM3_OP_LOOP, {kAL, Is(1)})
          .Op(SHADER_SM3_OP_LOOP, {kAL, Is(0)})
          .Op(OP_ADD, {Rd(0, 1), Rs(0), CsAL(0), kALRel})
          .Op(SHADER_SM3_OP_ENDLOOP, {})
          .Op(OP_ADD, {Rd(0, 2), Rs(0), CsAL(0), kALRel})
          .Op(SHADER_SM3_OP_ENDLOOP, {})
          .Op(OP_MOV, {OC0, Rs(0)})
          .End(),
       ramp,
       {VF(48, 11, 0, 0)}},
      {"a call in a loop whose subroutine reads aL",
       SM3Asm(kPS30)
          .Op(SHADER_SM3_OP_LOOP, {kAL, Is(0)})
          .Op(SHADER_SM3_OP_CALL, {Ls(1)})
          .Op(SHADER_SM3_OP_ENDLOOP, {})
          .Op(OP_MOV, {OC0, Rs(0)})
          .Op(SHADER_SM3_OP_RET, {})
          .Op(SHADER_SM3_OP_LABEL, {Ls(1)})
          .Op(OP_ADD, {Rd(0), Rs(0), CsAL(0), kALRel})
          .Op(SHADER_SM3_OP_RET, {})
          .End(),
       ramp,
       {VF(24, 24, 24, 24)}},
      {"aL before any loop reads 0",
       SM3Asm(kPS30).Op(OP_MOV, {OC0, CsAL(3), kALRel}).End(),
       ramp,
       {VF(3, 3, 3, 3)}},
   };
   RunRows(rows);
}

// ---------------------------------------------------------------- if on booleans

TEST_F(ShaderTransGpu, IfOnBooleans)
{
   // The source modifier number for logical not, which Bs places in the operand of the if.
   constexpr uint32_t kNot = 13;
   auto program = [](bool def, bool value, uint32_t mod) {
      SM3Asm a(kPS30);
      // With a defb the value is part of the stream. Without it, b0 has to come from the bool
      // constant buffer.
      if (def) {
         a.Defb(0, value);
      }
      return a.Op(SHADER_SM3_OP_IF, {Bs(0, mod)})
         .Op(OP_MOV, {Rd(0), Cs(0)})
         .Op(SHADER_SM3_OP_ELSE, {})
         .Op(OP_MOV, {Rd(0), Cs(1)})
         .Op(SHADER_SM3_OP_ENDIF, {})
         .Op(OP_MOV, {OC0, Rs(0)})
         .End();
   };
   struct Case {
      const char *name;
      bool def;
      bool value;
      bool negate;
   } cases[] = {
      {"defb true", true, true, false},    {"defb false", true, false, false},
      {"not defb true", true, true, true}, {"not defb false", true, false, true},
      {"guest true", false, true, false},  {"guest false", false, false, false},
      {"not guest true", false, true, true}, {"not guest false", false, false, true},
   };
   for (const Case &c : cases) {
      Consts k{{VF(1, 1, 1, 1), VF(2, 2, 2, 2)}, {}, {c.value ? 1u : 0u}};
      // The comparison acts as an exclusive or: a true value with the not modifier takes the else
      // branch and gives 2.
      float r = c.value != c.negate ? 1.0f : 2.0f;
      Check(RunPS(program(c.def, c.value, c.negate ? kNot : 0), k, c.name), {VF(r, r, r, r)}, c.name);
   }
}

}  // namespace
