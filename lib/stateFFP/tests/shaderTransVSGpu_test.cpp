// Translated vertex programs on lavapipe: small streams built with the test
// assembler run one vertex each, their outputs read back through transform
// feedback and compared with the instruction set's results worked by hand.
// Every program is made with linkage, so the outputs sit at fixed registers:
// oPos 0, oD0 1, oT n at n + 3, oFog 11, the point size 12, the clip
// distances 13 and 14 (vs_3_0 outputs at their own registers).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "lib/stateFFP/tests/d3d9Ref.h"
#include "lib/stateFFP/tests/refSampler.h"
#include "lib/stateFFP/tests/shaderTransVSGpu.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/tests/targiTestPools.h"
#include "public/qelConfig.h"

namespace {

// Builds small shader streams token by token, runs them through VSGpu_Run, which translates and
// draws them, and checks the captured output registers. The first tests list rows of stream,
// inputs and expected registers; RunRows sets the strictness switch for each row, runs it and
// hands vertex 0 to CheckOutputs. The last tests have no worked numbers: CompareWithReference
// feeds the same inputs and constants to the GPU and to D3D9Ref_Run, and WrittenOutputs and
// ReferenceOutput map both sides to the same register numbers. The strictness switch is global, so
// it must return to 0 before another test runs.
constexpr uint32_t kVS11 = SM3_Version(false, 1, 1);
constexpr uint32_t kVS20 = SM3_Version(false, 2, 0);
constexpr uint32_t kVS30 = SM3_Version(false, 3, 0);
// Relative-addressing bit of a parameter token. In vs_1_1 the bit alone means a0.x; from vs_2_0 on
// a further token naming the address register (A0x or AL) must follow, or the next token of the
// instruction would be taken for it.
constexpr uint32_t kRel = 1u << 13;
// The number under which oT0 is captured, for use in Want. It is not the T0 token below, which
// names the destination inside the stream.
constexpr uint32_t kT0 = 3; // output register of oT0

// Opcode numbers as they stand in the low bits of an instruction token. The fixture matrix test
// passes two more, 20 and 24, as plain numbers.
enum : uint32_t {
   OP_MOV = 1,
   OP_ADD = 2,
   OP_RCP = 6,
   OP_SLT = 12,
   OP_SGE = 13,
   OP_LIT = 16,
   OP_CALL = 25,
   OP_CALLNZ = 26,
   OP_LOOP = 27,
   OP_RET = 28,
   OP_ENDLOOP = 29,
   OP_LABEL = 30,
   OP_MOVA = 46,
   OP_EXPP = 78,
   OP_LOGP = 79,
   OP_SETP = 94,
};

constexpr uint32_t Cs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW)
{
   return SM3_Src(SM3_REG_CONST, n, swz);
}
constexpr uint32_t Rd(uint32_t n, uint32_t mask = 0xF)
{
   return SM3_Dst(SM3_REG_TEMP, n, mask);
}
constexpr uint32_t Rs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW)
{
   return SM3_Src(SM3_REG_TEMP, n, swz);
}
// Register 0 of the OUTPUT type: oT0 before vs_3_0, where linkage puts it at register 3, but o0 in
// vs_3_0, where it keeps number 0. The rows that use T0 with kT0 are therefore all vs_1_1 or
// vs_2_0.
constexpr uint32_t T0 = SM3_Dst(SM3_REG_OUTPUT, 0);
constexpr uint32_t PosD = SM3_Dst(SM3_REG_RASTOUT, 0);
constexpr uint32_t A0x = SM3_Src(SM3_REG_ADDR, 0, SM3_SWZ_XXXX);
constexpr uint32_t AL = SM3_Src(SM3_REG_LOOP, 0);

// Skips each test when the runner has no usable device. A skip in SetUp keeps the test body from
// running, yet TearDown still runs, so the base class is set up first and torn down last.
class ShaderTransVSGpu : public TARGIPoolTest {
 public:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
   void TearDown() override
   {
      // RunRows resets the switch too, but a failed ASSERT returns from it early. This reset keeps
      // a strict row that fails from changing the tests after it.
      QELConfig.qel_shim_strictSM3 = 0;
      TARGIPoolTest::TearDown();
   }
};

// Options with linkage, which the fixed register numbers in the expectations depend on. Bit n of
// inputs says that v# n is supplied: 0x1 feeds v0 alone, 0xFFFF all sixteen.
VSOptions Linked(uint16_t inputs = 0xFFFF, uint8_t vsOptions = 0)
{
   VSOptions o;
   o.Linkage().Inputs(inputs).Options(vsOptions);
   return o;
}

// One expected output register of vertex 0. tolerance 0 compares exactly;
// otherwise relative to the value (absolute below 1).
struct Want {
   uint32_t reg;
   VSGpuVec value;
   float tolerance = 0.0f;
   // Components to compare, bit 0 for x. Needed where the output has fewer than four meaningful
   // components: the point size uses 1, two clip distances use 3.
   uint32_t mask = 0xF;
};

// One stream with its inputs and expectations. The last two members have defaults, so a row that
// sets strict must also spell out options, which come before it.
struct Row {
   const char *name;
   std::vector<uint32_t> tokens;
   VSGpuInputs in;
   std::vector<Want> want;
   VSOptions options = Linked();
   bool strict = false;
};

// Returns void because ASSERT needs it. A missing register ends only this call, so RunRows goes on
// with the next row; a wrong component does not even stop the loop here.
void CheckOutputs(const std::map<uint32_t, VSGpuVec> &got, const std::vector<Want> &want,
                  const std::string &name)
{
   for (const Want &w : want) {
      auto it = got.find(w.reg);
      ASSERT_NE(it, got.end()) << name << ": output register " << w.reg << " not written";
      for (uint32_t c = 0; c < 4; c++) {
         if (!(w.mask >> c & 1)) {
            continue;
         }
         const float g = it->second[c], e = w.value[c];
         if (w.tolerance == 0.0f) {
            EXPECT_EQ(g, e) << name << " register " << w.reg << " component " << c;
         } else {
            // The allowance grows with the expected value but never falls below the tolerance
            // itself. For tolerance 1e-5, an expected 4 allows 4e-5, while 0.25 allows 1e-5 rather
            // than a quarter of that.
            EXPECT_NEAR(g, e, w.tolerance * std::max(1.0f, std::fabs(e)))
                << name << " register " << w.reg << " component " << c;
         }
      }
   }
}

void RunRows(const std::vector<Row> &rows)
{
   for (const Row &row : rows) {
      // Must come before VSGpu_Run, since that call does the translation the switch affects.
      QELConfig.qel_shim_strictSM3 = row.strict ? 1 : 0;
      const VSGpuResult r = VSGpu_Run(row.tokens, row.options, row.in);
      // Checked before outputs[0] is touched: when translation or drawing fails, VSGpu_Run returns
      // with no outputs. The printed program goes into the message to show what was being run.
      ASSERT_EQ(r.error, "") << row.name << "\n" << r.translation.text;
      ASSERT_FALSE(r.outputs.empty()) << row.name;
      CheckOutputs(r.outputs[0], row.want, row.name);
   }
   QELConfig.qel_shim_strictSM3 = 0;
}

// Sets the listed float constants and leaves the others at zero. The array index is not checked,
// so n must be below 256; if a register is listed twice, the later value stays.
VSGpuInputs Consts(std::initializer_list<std::pair<uint32_t, VSGpuVec>> c)
{
   VSGpuInputs in;
   for (const auto &[n, v] : c) {
      in.c[n] = v;
   }
   return in;
}

// ---------------------------------------------------------------- arithmetic lowerings

TEST_F(ShaderTransVSGpu, ArithmeticLowerings)
{
   const float e25 = std::exp2(2.5f);
   // Worked results: lit of (1, 0.5, *, 2) has z = 0.5^2 = 0.25. In vs_1_1, expp of 2.5 gives
   // 2^floor(2.5) = 4, the fraction 0.5, 2^2.5 and 1; logp of 10 gives the exponent 3, the
   // mantissa 10 / 8 = 1.25, log2(10) and 1. Zero input to logp and rcp must give finite limits,
   // not infinities, hence the exact FLT_MAX. The strict lit row expects the power 300 cut to
   // 127.9961. For sge and slt, -0 equals 0, so w is 1 and 0.
   std::vector<Row> rows = {
       {"lit (1, 0.5, *, 2)",
        SM3Asm(kVS11).Op(OP_LIT, {T0, Cs(0)}).End(),
        Consts({{0, {1, 0.5f, 7, 2}}}),
        {{kT0, {1, 1, 0.25f, 1}, 1e-5f}}},
       {"lit with x <= 0",
        SM3Asm(kVS11).Op(OP_LIT, {T0, Cs(0)}).End(),
        Consts({{0, {-1, 0.5f, 7, 2}}}),
        {{kT0, {1, 0, 0, 1}}}},
       {"lit with a power of 300",
        SM3Asm(kVS11).Op(OP_LIT, {T0, Cs(0)}).End(),
        Consts({{0, {1, 1.01f, 0, 300}}}),
        {{kT0, {1, 1, std::pow(1.01f, 300.0f), 1}, 1e-3f}}},
       {"lit with a power of 300, strictSM3",
        SM3Asm(kVS11).Op(OP_LIT, {T0, Cs(0)}).End(),
        Consts({{0, {1, 1.01f, 0, 300}}}),
        {{kT0, {1, 1, std::pow(1.01f, 127.9961f), 1}, 1e-3f}},
        Linked(),
        true},
       {"expp 2.5 in vs_1_1",
        SM3Asm(kVS11).Op(OP_EXPP, {T0, Cs(0, SM3_SWZ_WWWW)}).End(),
        Consts({{0, {0, 0, 0, 2.5f}}}),
        {{kT0, {4, 0.5f, e25, 1}, 1e-5f}}},
       {"expp in vs_2_0 is 2^x",
        SM3Asm(kVS20).Op(OP_EXPP, {T0, Cs(0, SM3_SWZ_WWWW)}).End(),
        Consts({{0, {0, 0, 0, 2.5f}}}),
        {{kT0, {e25, e25, e25, e25}, 1e-5f}}},
       {"logp 0 in vs_1_1",
        SM3Asm(kVS11).Op(OP_LOGP, {T0, Cs(0, SM3_SWZ_XXXX)}).End(),
        Consts({{0, {0, 0, 0, 0}}}),
        {{kT0, {-FLT_MAX, 0, -FLT_MAX, 1}}}},
       {"logp 10 in vs_1_1",
        SM3Asm(kVS11).Op(OP_LOGP, {T0, Cs(0, SM3_SWZ_XXXX)}).End(),
        Consts({{0, {10, 0, 0, 0}}}),
        {{kT0, {3, 1.25f, std::log2(10.0f), 1}, 1e-5f}}},
       {"rcp 0",
        SM3Asm(kVS11).Op(OP_RCP, {T0, Cs(0, SM3_SWZ_XXXX)}).End(),
        Consts({{0, {0, 0, 0, 0}}}),
        {{kT0, {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}}}},
       {"rcp 4",
        SM3Asm(kVS11).Op(OP_RCP, {T0, Cs(0, SM3_SWZ_XXXX)}).End(),
        Consts({{0, {4, 0, 0, 0}}}),
        {{kT0, {0.25f, 0.25f, 0.25f, 0.25f}, 1e-6f}}},
       {"sge",
        SM3Asm(kVS11).Op(OP_SGE, {T0, Cs(0), Cs(1)}).End(),
        Consts({{0, {1, 2, 3, -0.0f}}, {1, {2, 2, 2, 0}}}),
        {{kT0, {0, 1, 1, 1}}}},
       {"slt",
        SM3Asm(kVS11).Op(OP_SLT, {T0, Cs(0), Cs(1)}).End(),
        Consts({{0, {1, 2, 3, -0.0f}}, {1, {2, 2, 2, 0}}}),
        {{kT0, {1, 0, 0, 0}}}},
   };
   RunRows(rows);
}

TEST_F(ShaderTransVSGpu, AddressRegister)
{
   // mov a0.x from 2.7 gives 2 (floor), mova gives 3 (round); both then
   // index c[a0.x + 10].
   VSGpuInputs in = Consts({{0, {2.7f, 0, 0, 0}}});
   // Neighbouring registers hold different values, so the result shows which one was read: index 2
   // reads c12 = (12, 12.5, 0, 1) and index 3 reads c13 = (13, 13.5, 0, 1).
   for (uint32_t n = 10; n < 16; n++) {
      in.c[n] = {float(n), float(n) + 0.5f, 0, 1};
   }
   std::vector<Row> rows = {
       {"mov a0.x, 2.7 in vs_1_1",
        SM3Asm(kVS11)
            .Op(OP_MOV, {SM3_Dst(SM3_REG_ADDR, 0, 1), Cs(0)})
            .Op(OP_MOV, {T0, Cs(10) | kRel})
            .End(),
        in,
        {{kT0, {12, 12.5f, 0, 1}}}},
       {"mov a0.x, 2.7 in vs_2_0",
        SM3Asm(kVS20)
            .Op(OP_MOV, {SM3_Dst(SM3_REG_ADDR, 0, 1), Cs(0)})
            .Op(OP_MOV, {T0, Cs(10) | kRel, A0x})
            .End(),
        in,
        {{kT0, {12, 12.5f, 0, 1}}}},
       {"mova a0.x, 2.7",
        SM3Asm(kVS20)
            .Op(OP_MOVA, {SM3_Dst(SM3_REG_ADDR, 0, 1), Cs(0)})
            .Op(OP_MOV, {T0, Cs(10) | kRel, A0x})
            .End(),
        in,
        {{kT0, {13, 13.5f, 0, 1}}}},
   };
   RunRows(rows);
}

// ---------------------------------------------------------------- predication and flow

TEST_F(ShaderTransVSGpu, PredicatedAdd)
{
   // setp_gt p0, c0, c1 gives (true, false, *, *); (p0.xxyy) add writes
   // x and y from p0.x and z and w from p0.y; !p0 the other way round.
   VSGpuInputs in = Consts({{0, {2, 0, 0, 0}},
                            {1, {1, 1, 0, 0}},
                            {2, {10, 20, 30, 40}},
                            {3, {1, 2, 3, 4}},
                            {4, {5, 5, 5, 5}}});
   // The first mov fills all of oT0 from c2, so components the predicate blocks keep 10, 20, 30 or
   // 40 instead of being undefined. The add would write c3 + c4 = (6, 7, 8, 9). With p0 = (true,
   // false), the plain form gives (6, 7, 30, 40). The modifier 13 negates the predicate and gives
   // (10, 20, 8, 9).
   auto stream = [](uint32_t mod) {
      return SM3Asm(kVS20)
          .Op(OP_MOV, {T0, Cs(2)})
          .Op(OP_SETP, {SM3_Dst(SM3_REG_PREDICATE, 0), Cs(0), Cs(1)}, 1)
          .OpEx({OP_ADD, 0, 0, true},
                {T0, SM3_Src(SM3_REG_PREDICATE, 0, SM3_Swizzle(0, 0, 1, 1), mod), Cs(3), Cs(4)})
          .End();
   };
   std::vector<Row> rows = {
       {"(p0.xxyy) add", stream(0), in, {{kT0, {6, 7, 30, 40}}}},
       {"(!p0.xxyy) add", stream(13), in, {{kT0, {10, 20, 8, 9}}}},
   };
   RunRows(rows);
}

TEST_F(ShaderTransVSGpu, CallsAndLoops)
{
   // A forward call and a callnz on b0 (true: called; false: skipped); a
   // loop summing c[aL] over aL = 2, 3, 4.
   auto calls = SM3Asm(kVS20)
                    .Op(OP_MOV, {Rd(0), Cs(0)})
                    .Op(OP_CALL, {SM3_Src(SM3_REG_LABEL, 1)})
                    .Op(OP_CALLNZ, {SM3_Src(SM3_REG_LABEL, 2), SM3_Src(SM3_REG_CONSTBOOL, 0)})
                    .Op(OP_MOV, {T0, Rs(0)})
                    .Op(OP_RET, {})
                    .Op(OP_LABEL, {SM3_Src(SM3_REG_LABEL, 1)})
                    .Op(OP_ADD, {Rd(0), Rs(0), Cs(1)})
                    .Op(OP_RET, {})
                    .Op(OP_LABEL, {SM3_Src(SM3_REG_LABEL, 2)})
                    .Op(OP_ADD, {Rd(0), Rs(0), Cs(2)})
                    .Op(OP_RET, {})
                    .End();
   VSGpuInputs on = Consts({{0, {1, 1, 1, 1}}, {1, {10, 10, 10, 10}}, {2, {100, 100, 100, 100}}});
   on.b[0] = true;
   VSGpuInputs off = on;
   off.b[0] = false;
   VSGpuInputs sum = Consts({{0, {0, 0, 0, 0}}});
   // c[n + 1] holds 2^n in x, so each register read leaves its own bit in the sum. With i0 = (3,
   // 2, 1) the loop runs three times from aL = 2 in steps of 1 and reads c3, c4 and c5: 4 + 8 + 16
   // = 28. Their w of 1 counts the passes, giving 3.
   for (uint32_t n = 0; n < 8; n++) {
      sum.c[n + 1] = {float(1u << n), 0, 0, 1};
   }
   sum.i[0] = {3, 2, 1, 0};
   auto loop = SM3Asm(kVS20)
                   .Op(OP_MOV, {Rd(0), Cs(0)})
                   .Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)})
                   .Op(OP_ADD, {Rd(0), Rs(0), Cs(1) | kRel, AL})
                   .Op(OP_ENDLOOP, {})
                   .Op(OP_MOV, {T0, Rs(0)})
                   .End();
   std::vector<Row> rows = {
       {"call and callnz taken", calls, on, {{kT0, {111, 111, 111, 111}}}},
       {"call and callnz not taken", calls, off, {{kT0, {11, 11, 11, 11}}}},
       {"loop over c[aL + 1]", loop, sum, {{kT0, {4 + 8 + 16, 0, 0, 3}}}},
   };
   RunRows(rows);
}

TEST_F(ShaderTransVSGpu, RelativeOutputsPastTheArray)
{
   // o[aL + 2] for aL = 8..11: o10 and o11 are written, the writes to
   // elements 12 and 13 fall outside the twelve outputs and are dropped.
   auto t = SM3Asm(kVS30)
                .Dcl(0, 0, SM3_Dst(SM3_REG_OUTPUT, 0))
                .Dcl(5, 3, SM3_Dst(SM3_REG_OUTPUT, 2)) // the base of o[aL + 2] is declared
                .Dcl(5, 0, SM3_Dst(SM3_REG_OUTPUT, 9))
                .Dcl(5, 1, SM3_Dst(SM3_REG_OUTPUT, 10))
                .Dcl(5, 2, SM3_Dst(SM3_REG_OUTPUT, 11))
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 0), Cs(0)})
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 2), Cs(1)})
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 9), Cs(1)})
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 10), Cs(1)})
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 11), Cs(1)})
                .Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)})
                .Op(OP_MOV, {SM3Asm_EncodeDst({SM3_REG_OUTPUT, 2, 0xF, 0, 0, true}), AL, Cs(2)})
                .Op(OP_ENDLOOP, {})
                .End();
   VSGpuInputs in = Consts({{0, {1, 2, 3, 1}}, {1, {7, 7, 7, 7}}, {2, {5, 6, 7, 8}}});
   // Four passes from aL = 8 in steps of 1, so o[aL + 2] names elements 10, 11, 12 and 13 in turn.
   in.i[0] = {4, 8, 1, 0};
   std::vector<Row> rows = {
       {"o[aL + 2], aL up to 11",
        t,
        in,
        {{0, {1, 2, 3, 1}},
         {2, {7, 7, 7, 7}},
         {9, {7, 7, 7, 7}},
         {10, {5, 6, 7, 8}},
         {11, {5, 6, 7, 8}}}},
   };
   RunRows(rows);
}

// A vs_3_0 stream that declares no POSITION output, with o0 and o1 declared
// as a texture coordinate and a colour: the translator's position (which the
// epilogue adjusts) takes a register no declared output uses, so o0 and o1
// read back as written.
TEST_F(ShaderTransVSGpu, PositionWithoutDeclarationKeepsOffTheDeclaredOutputs)
{
   auto t = SM3Asm(kVS30)
                .Dcl(5, 0, SM3_Dst(SM3_REG_OUTPUT, 0))
                .Dcl(10, 0, SM3_Dst(SM3_REG_OUTPUT, 1))
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 0), Cs(0)})
                .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 1), Cs(1)})
                .End();
   const VSGpuInputs in = Consts({{0, {0.25f, -0.5f, 0.75f, 2.0f}}, {1, {1, 2, 3, 4}}});
   const VSGpuResult r = VSGpu_Run(t, Linked(), in);
   ASSERT_EQ(r.error, "") << r.translation.text;
   ASSERT_FALSE(r.outputs.empty());
   CheckOutputs(r.outputs[0], {{0, {0.25f, -0.5f, 0.75f, 2.0f}}, {1, {1, 2, 3, 4}}}, "o0 and o1 without POSITION");
   // The values read back say nothing about semantics, so the printed program is searched as well:
   // neither OUT[0] nor OUT[1] may be declared as the position.
   EXPECT_EQ(r.translation.text.find("DCL OUT[0], POSITION"), std::string::npos) << r.translation.text;
   EXPECT_EQ(r.translation.text.find("DCL OUT[1], POSITION"), std::string::npos) << r.translation.text;
}

// ---------------------------------------------------------------- inputs and the epilogue

TEST_F(ShaderTransVSGpu, InputsAndEpilogue)
{
   auto inputs = SM3Asm(kVS11)
                     .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
                     .Dcl(5, 0, SM3_Dst(SM3_REG_INPUT, 1))
                     .Op(OP_MOV, {PosD, SM3_Src(SM3_REG_INPUT, 0)})
                     .Op(OP_MOV, {T0, SM3_Src(SM3_REG_INPUT, 1)})
                     .End();
   // The numbers are chosen for the epilogue. The state's point size 0.25 lies below the minimum 1
   // and comes out as 1. The clip distances are dot products with the position (0.5, -0.25, 0.5,
   // 1): plane 0 gives 1 * 0.5 = 0.5, plane 5 gives 2 * -0.25 + 1 = 0.5. They are packed, so plane
   // 5 lands in y of register 13.
   VSGpuInputs fed;
   fed.vertices[0][0] = {0.5f, -0.25f, 0.5f, 1};
   fed.vertices[0][1] = {9, 8, 7, 6};
   fed.derived[DERIVED_POINT_SIZE] = {0.25f, 0, 0, 0};
   fed.derived[DERIVED_POINT_SIZE_MINMAX] = {1, 64, 0, 0};
   fed.derived[DERIVED_UCP_0] = {1, 0, 0, 0};
   fed.derived[DERIVED_UCP_5] = {0, 2, 0, 1};
   // Writes the point size itself, from c0.x. With 100 there, the maximum of 64 applies even
   // though the row's options do not ask for the point size.
   auto psize = SM3Asm(kVS11)
                    .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
                    .Op(OP_MOV, {PosD, SM3_Src(SM3_REG_INPUT, 0)})
                    .Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 2, 1), Cs(0, SM3_SWZ_XXXX)})
                    .End();
   VSGpuInputs big = fed;
   big.c[0] = {100, 0, 0, 0};
   // A declared input whose mask bit is clear reads as (0, 0, 0, 1), not as the value in its
   // vertex slot.
   std::vector<Row> rows = {
       {"both inputs supplied",
        inputs,
        fed,
        {{0, {0.5f, -0.25f, 0.5f, 1}}, {kT0, {9, 8, 7, 6}}},
        Linked(0x3)},
       {"v1's mask bit clear",
        inputs,
        fed,
        {{0, {0.5f, -0.25f, 0.5f, 1}}, {kT0, {0, 0, 0, 1}}},
        Linked(0x1)},
       {"point size from the state, clamped",
        inputs,
        fed,
        {{12, {1, 0, 0, 0}, 0, 1}},
        Linked(0x3, 0x80)},
       {"point size written, clamped", psize, big, {{12, {64, 0, 0, 0}, 0, 1}}, Linked(0x1)},
       {"clip distances of planes 0 and 5",
        inputs,
        fed,
        {{0, {0.5f, -0.25f, 0.5f, 1}}, {13, {0.5f, 0.5f, 0, 0}, 0, 3}},
        Linked(0x3, 0x42)},
   };
   RunRows(rows);
}

// ---------------------------------------------------------------- against the reference
// interpreter

// The components of each output a stream writes, keyed by the output
// register the translation with linkage gives it.
std::map<uint32_t, uint32_t> WrittenOutputs(const std::vector<uint32_t> &tokens)
{
   std::map<uint32_t, uint32_t> written;
   ShaderReaderSM3 reader;
   // An unreadable stream gives an empty map, which CompareWithReference treats as a failure;
   // otherwise it would compare nothing and pass.
   if (!ShaderParse_InitSM3(tokens.data(), tokens.size() * 4, false, &reader)) {
      return written;
   }
   const bool vs30 = reader.version >= 0xFFFE0300u;
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
      // A relative destination has no fixed register number at parse time, so such writes are left
      // out and not compared.
      if (ShaderOpcodeInfoSM3_DstCount(info) == 0 || (inst.dst & kRel) != 0) {
         continue;
      }
      const uint32_t type = ShaderTrans_RegisterType(inst.dst),
                     n = ShaderTrans_RegisterNumber(inst.dst);
      uint32_t mask = (inst.dst >> 16) & 0xF;
      // An empty write mask is counted as x.
      mask = mask == 0 ? 1 : mask;
      int32_t reg = -1;
      // Maps the written register to its captured number. Before vs_3_0, oT2 becomes 5 and oD1
      // becomes 2; the position is 0 and the fog 11, of which only x counts. The point size,
      // RASTOUT 2, matches no branch and is not compared.
      if (type == SM3_REG_OUTPUT) {
         reg = int32_t(vs30 ? n : n + 3);
      } else if (type == SM3_REG_ATTROUT || type == SM3_REG_COLOROUT) {
         reg = int32_t(n + 1);
      } else if (type == SM3_REG_RASTOUT && n < 2) {
         reg = n == 0 ? 0 : 11;
         mask = n == 0 ? mask : mask & 1;
      }
      if (reg >= 0) {
         written[uint32_t(reg)] |= mask;
      }
   }
   return written;
}

// The reference's value of the output at `reg` (linkage numbering); the
// colour outputs are clamped as the translation clamps them.
VSGpuVec ReferenceOutput(const D3D9RefResult &ref, bool vs30, uint32_t reg)
{
   if (vs30) {
      return ref.output[reg];
   }
   if (reg == 0) {
      return ref.rastOut[0];
   }
   // Must be tested before the last return, which would otherwise read register 11 as oT8. That
   // return serves registers 3 to 10, oT0 to oT7.
   if (reg == 11) {
      return ref.rastOut[1];
   }
   if (reg == 1 || reg == 2) {
      VSGpuVec v = ref.attrOut[reg - 1];
      for (float &x : v) {
         x = std::min(1.0f, std::max(0.0f, x));
      }
      return v;
   }
   return ref.output[reg - 3];
}

// A 4 x 4 RGBA32F texture and its bilinear clamp-to-edge read at level 0.
std::vector<float> TestTexture()
{
   // Blue depends only on the column and alpha only on the row, so swapped axes show up. Texel 5,
   // in column 1 of row 1, is (0.3125, 0.75, 0.3, 0.2).
   std::vector<float> t;
   for (uint32_t i = 0; i < 16; i++) {
      t.insert(t.end(), {0.0625f * float(i), 1.0f - 0.05f * float(i), float(i % 4) * 0.3f,
                         float(i / 4) * 0.2f});
   }
   return t;
}

D3D9RefVec SampleTestTexture(const std::vector<float> &t, const D3D9RefVec &coord)
{
   // Each axis yields two clamped texel indices and the weight of the second. The rows are blended
   // along u first, then the two results along v.
   const RefAxis u = RefSampler_Axis(coord[0], 4, REF_ADDRESS_CLAMP);
   const RefAxis v = RefSampler_Axis(coord[1], 4, REF_ADDRESS_CLAMP);
   auto at = [&](int32_t x, int32_t y, uint32_t c) {
      return t[size_t(4 * (4 * y + x) + int32_t(c))];
   };
   D3D9RefVec out{};
   for (uint32_t c = 0; c < 4; c++) {
      const float top =
          at(u.first, v.first, c) * (1 - u.weight) + at(u.second, v.first, c) * u.weight;
      const float bottom =
          at(u.first, v.second, c) * (1 - u.weight) + at(u.second, v.second, c) * u.weight;
      out[c] = top * (1 - v.weight) + bottom * v.weight;
   }
   return out;
}

// Runs the stream on the GPU and in the reference with the same inputs and
// constants, and compares every written output component of each vertex.
void CompareWithReference(const std::vector<uint32_t> &tokens, const std::string &name,
                          bool texture = false)
{
   VSGpuInputs in;
   in.vertices.resize(3);
   for (size_t k = 0; k < 3; k++) {
      for (uint32_t r = 0; r < 16; r++) {
         // Each vertex and register gets its own values, so mixed-up slots or vertices show.
         // Vertex 1, v0 has f = 0.1 + 0.37 = 0.47 and reads (0.47, 0.03, 0.1175, 0.953).
         const float f = float(r + 1) * 0.1f + float(k) * 0.37f;
         in.vertices[k][r] = {f, 0.5f - f, 0.25f * f, 1.0f - 0.1f * f};
      }
   }
   for (uint32_t n = 0; n < 256; n++) {
      for (uint32_t c = 0; c < 4; c++) {
         // Multiples of 0.25 from -1 to 1, which a float holds exactly. The cast comes before the
         // subtraction because the unsigned remainder would wrap below 4. For c4.x, 28 % 9 = 1
         // gives -3 * 0.25 = -0.75.
         in.c[n][c] = 0.25f * float(int32_t((n * 7 + c * 3) % 9) - 4);
      }
   }
   for (uint32_t n = 0; n < 16; n++) {
      // As a loop constant this means three passes from n % 4 in steps of 1; i1 runs aL over 1, 2,
      // 3.
      in.i[n] = {3, int32_t(n % 4), 1, 0};
      in.b[n] = (n % 2) == 0;
   }
   // VSGpu_Run feeds zeros for state values not listed, which would make both point-size limits 0.
   // This range leaves ordinary sizes unchanged.
   in.derived[DERIVED_POINT_SIZE_MINMAX] = {0, 1e30f, 0, 0};
   if (texture) {
      in.texture = TestTexture();
      in.linear = true;
   }
   // Every input the stream declares is supplied.
   const VSGpuResult gpu = VSGpu_Run(tokens, Linked(0xFFFF), in);
   ASSERT_EQ(gpu.error, "") << name << "\n" << gpu.translation.text;
   // Vertex version tokens are 0xFFFE followed by major and minor, so a plain comparison finds
   // 3.0. A pixel shader token starts with 0xFFFF and would also pass, so only vertex streams may
   // be given.
   const bool vs30 = !tokens.empty() && tokens[0] >= 0xFFFE0300u;
   const std::map<uint32_t, uint32_t> written = WrittenOutputs(tokens);
   ASSERT_FALSE(written.empty()) << name;
   for (size_t k = 0; k < 3; k++) {
      D3D9RefInputs ri;
      for (uint32_t r = 0; r < 16; r++) {
         ri.v[r] = in.vertices[k][r];
      }
      ri.c = in.c;
      ri.i = in.i;
      ri.b = in.b;
      const std::vector<float> tex = in.texture;
      // Sampler number and level of detail are ignored: the test has one texture with one level.
      // tex is captured by reference and outlives the D3D9Ref_Run call below.
      ri.sample = [&](uint32_t, const D3D9RefVec &coord, uint32_t, float) {
         return SampleTestTexture(tex, coord);
      };
      const D3D9RefResult ref = D3D9Ref_Run(tokens, ri);
      ASSERT_EQ(ref.error, "") << name;
      for (const auto &[reg, mask] : written) {
         auto it = gpu.outputs[k].find(reg);
         ASSERT_NE(it, gpu.outputs[k].end()) << name << ": no output register " << reg;
         const VSGpuVec want = ReferenceOutput(ref, vs30, reg);
         for (uint32_t c = 0; c < 4; c++) {
            if (mask >> c & 1) {
               EXPECT_NEAR(it->second[c], want[c], 2e-4f * std::max(1.0f, std::fabs(want[c])))
                   << name << " vertex " << k << " register " << reg << " component " << c;
            }
         }
      }
   }
}

TEST_F(ShaderTransVSGpu, FixtureMatrixAgainstTheReference)
{
   // No vs_1_1 stream of the corpus uses the matrix instructions: a fixture
   // m4x4 and m3x2 (rows c[a0.x + 4..7] and c8, c9) stands in for one.
   auto t =
       SM3Asm(kVS11)
           .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
           .Dcl(3, 0, SM3_Dst(SM3_REG_INPUT, 1))
           .Op(OP_MOV, {SM3_Dst(SM3_REG_ADDR, 0, 1), Cs(3, SM3_SWZ_YYYY)})
           .Op(20, {PosD, SM3_Src(SM3_REG_INPUT, 0), Cs(4) | kRel})
           .Op(24, {SM3_Dst(SM3_REG_OUTPUT, 1, 3), SM3_Src(SM3_REG_INPUT, 1), Cs(8)})
           .Op(OP_MOV, {SM3_Dst(SM3_REG_ATTROUT, 0), SM3_Src(SM3_REG_INPUT, 1, SM3_SWZ_XYZW, 1)})
           .End();
   CompareWithReference(t, "fixture m4x4");
}

TEST_F(ShaderTransVSGpu, CorpusStreamsAgainstTheReference)
{
   // A vs_1_1 stream without declarations (exp and a plain transform), a
   // vs_2_0 loop reading c[aL] and a vs_3_0 texldl.
   struct Case {
      const char *file;
      bool texture;
   };
   const Case cases[] = {{"sm1_3/000e7ebe2dd1.d3dbc", false},
                         {"sm1_3/5d460c11fe8c.d3dbc", false},
                         {"sm1_3/7690716c4a53.d3dbc", true}};
   const std::string dir = SM3Corpus_Dir("");
   // Opened only to see whether the corpus is there. Without it the test is skipped, but once it
   // is found, a missing stream file is a failure.
   std::ifstream manifest(dir + "/manifest.tsv");
   if (!manifest) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   for (const Case &c : cases) {
      std::ifstream f(dir + "/" + c.file, std::ios::binary);
      ASSERT_TRUE(f) << c.file;
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
      std::vector<uint32_t> tokens(bytes.size() / 4);
      // Copied rather than cast, because a byte buffer has no promise of word alignment. The
      // division drops trailing bytes that do not fill a word.
      std::memcpy(tokens.data(), bytes.data(), tokens.size() * 4);
      CompareWithReference(tokens, c.file, c.texture);
   }
}

} // namespace
