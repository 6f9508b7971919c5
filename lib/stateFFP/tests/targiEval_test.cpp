// The evaluator against hand-computed results, one row per opcode and per
// modifier, so that the fixed-function tests can rely on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "lib/stateFFP/tests/targiEval.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Gives the bit pattern of a float, so the table compares words rather than float values. That
// makes signed zero count: B(-0.0f) is 0x80000000 and differs from B(0), which the ROUND row
// relies on for -0.5.
uint32_t B(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// One row of the table: the program text after the shared header and the result it must give. Rows
// that expect a discard may still fill in want, but it is not compared for them.
struct EvalCase {
   const char *name;
   const char *body;  // instructions after the header
   std::array<uint32_t, 4> want;  // OUT[0] bits
   bool discarded;
};

// The word a true comparison writes. It is also -1 as an integer, which is how the OR row gets it
// (-1 | 10) and the UADD row in its last component (0 + -1).
constexpr uint32_t T = 0xFFFFFFFFu;

class TARGIEvalTest : public TARGIPoolTest {};

// Runs every row as a complete fragment program of its own. The inputs are default-constructed, so
// a row can read immediates and temporaries but no guest constants, scratch constants or textures.
TEST_F(TARGIEvalTest, EveryOpcodeAndModifier)
{
   // IMM[0] = {1, -2, 0.5, 4}, IMM[1] = {2, 3, -1, 0.25}, IMM[2] ints {12, 10, -1, 0}, IMM[3] = {2.5, 3.5, -0.5, -2.7}
   const std::string header =
      "FRAG\nIMM FLT32 {1, -2, 0.5, 4}\nIMM FLT32 {2, 3, -1, 0.25}\nIMM INT32 {12, 10, -1, 0}\n"
      "IMM FLT32 {2.5, 3.5, -0.5, -2.7}\n";
   // Some rows worked by hand: DP3 is 1*2 + -2*3 + 0.5*-1 = -4.5, and DP4 adds 4*0.25 to reach
   // -3.5. LRP weighs its second source by the first, so x is 0.5*2 + 0.5*1 = 1.5. ROUND takes 2.5
   // to 2 but 3.5 to 4, the even neighbours. The MOVC row compares against .xxzz, true in x and z,
   // so it takes 1 and 0.5 from IMM[0] and 3 and 0.25 from IMM[1]. The loop row adds 10 once and
   // breaks in the first pass.
   const EvalCase cases[] = {
      {"MOV", "0: MOV OUT[0], IMM[0]", {B(1), B(-2), B(0.5f), B(4)}, false},
      {"swizzle", "0: MOV OUT[0], IMM[0].wzyx", {B(4), B(0.5f), B(-2), B(1)}, false},
      {"negate", "0: MOV OUT[0], -IMM[0]", {B(-1), B(2), B(-0.5f), B(-4)}, false},
      {"absolute", "0: MOV OUT[0], |IMM[0]|", {B(1), B(2), B(0.5f), B(4)}, false},
      {"negated absolute", "0: MOV OUT[0], -|IMM[0]|", {B(-1), B(-2), B(-0.5f), B(-4)}, false},
      {"saturate", "0: MOV_SAT OUT[0], IMM[0]", {B(1), B(0), B(0.5f), B(1)}, false},
      {"write mask", "0: MOV OUT[0], IMM[0]\n1: MOV OUT[0].yw, IMM[1]", {B(1), B(3), B(0.5f), B(0.25f)}, false},
      {"temporaries", "0: ADD TEMP[3], IMM[0], IMM[0]\n1: MOV OUT[0], TEMP[3].xxyy", {B(2), B(2), B(-4), B(-4)}, false},
      {"RCP first component", "0: RCP OUT[0], IMM[0].zxyw", {B(2), B(2), B(2), B(2)}, false},
      {"RSQ", "0: RSQ OUT[0], IMM[0].w", {B(0.5f), B(0.5f), B(0.5f), B(0.5f)}, false},
      {"EX2", "0: EX2 OUT[0], IMM[1].y", {B(8), B(8), B(8), B(8)}, false},
      {"LG2", "0: LG2 OUT[0], IMM[0].w", {B(2), B(2), B(2), B(2)}, false},
      {"MUL", "0: MUL OUT[0], IMM[0], IMM[1]", {B(2), B(-6), B(-0.5f), B(1)}, false},
      {"ADD", "0: ADD OUT[0], IMM[0], IMM[1]", {B(3), B(1), B(-0.5f), B(4.25f)}, false},
      {"DIV", "0: DIV OUT[0], IMM[0], IMM[1]", {B(0.5f), B(-2.0f / 3), B(-0.5f), B(16)}, false},
      {"MIN", "0: MIN OUT[0], IMM[0], IMM[1]", {B(1), B(-2), B(-1), B(0.25f)}, false},
      {"MAX", "0: MAX OUT[0], IMM[0], IMM[1]", {B(2), B(3), B(0.5f), B(4)}, false},
      {"POW", "0: POW OUT[0], IMM[1].xxxx, IMM[1].yyyy", {B(8), B(8), B(8), B(8)}, false},
      {"DP3", "0: DP3 OUT[0], IMM[0], IMM[1]", {B(-4.5f), B(-4.5f), B(-4.5f), B(-4.5f)}, false},
      {"DP4", "0: DP4 OUT[0], IMM[0], IMM[1]", {B(-3.5f), B(-3.5f), B(-3.5f), B(-3.5f)}, false},
      {"MAD", "0: MAD OUT[0], IMM[0], IMM[1], IMM[0]", {B(3), B(-8), B(0), B(5)}, false},
      {"LRP", "0: LRP OUT[0], IMM[0].zzzz, IMM[1], IMM[0]", {B(1.5f), B(0.5f), B(-0.25f), B(2.125f)}, false},
      {"FRC", "0: FRC OUT[0], IMM[3]", {B(0.5f), B(0.5f), B(0.5f), B(-2.7f - std::floor(-2.7f))}, false},
      {"FLR", "0: FLR OUT[0], IMM[3]", {B(2), B(3), B(-1), B(-3)}, false},
      {"ROUND to nearest even", "0: ROUND OUT[0], IMM[3]", {B(2), B(4), B(-0.0f), B(-3)}, false},
      {"SSG", "0: SSG OUT[0], IMM[1]", {B(1), B(1), B(-1), B(1)}, false},
      {"EQ", "0: EQ OUT[0], IMM[0], IMM[0].xxzz", {T, 0, T, 0}, false},
      {"NE", "0: NE OUT[0], IMM[0], IMM[0].xxzz", {0, T, 0, T}, false},
      {"LT", "0: LT OUT[0], IMM[0], IMM[1]", {T, T, 0, 0}, false},
      {"GE", "0: GE OUT[0], IMM[0], IMM[1]", {0, 0, T, T}, false},
      {"AND bitwise", "0: AND OUT[0], IMM[2], IMM[2].yyyy", {8, 10, 10, 0}, false},
      {"OR bitwise", "0: OR OUT[0], IMM[2], IMM[2].yyyy", {14, 10, T, 10}, false},
      {"UADD", "0: UADD OUT[0], IMM[2], IMM[2].zzzz", {11, 9, 0xFFFFFFFEu, T}, false},
      {"I2F", "0: I2F OUT[0], IMM[2]", {B(12), B(10), B(-1), B(0)}, false},
      {"F2I truncates", "0: F2I OUT[0], IMM[3]", {2, 3, 0, static_cast<uint32_t>(-2)}, false},
      {"MOVC", "0: EQ TEMP[0], IMM[0], IMM[0].xxzz\n1: MOVC OUT[0], TEMP[0], IMM[0], IMM[1]",
       {B(1), B(3), B(0.5f), B(0.25f)}, false},
      {"DISCARDC_NZ on non-zero", "0: MOV OUT[0], IMM[0]\n1: DISCARDC_NZ IMM[2].x", {B(1), B(-2), B(0.5f), B(4)}, true},
      {"DISCARDC_NZ on zero", "0: MOV OUT[0], IMM[0]\n1: DISCARDC_NZ IMM[2].w", {B(1), B(-2), B(0.5f), B(4)}, false},
      {"DISCARDC_Z on zero", "0: DISCARDC_Z IMM[2].w", {0, 0, 0, 0}, true},
      {"DISCARDC_Z on non-zero", "0: DISCARDC_Z IMM[2].y", {0, 0, 0, 0}, false},
      {"UIF taken", "0: UIF_NZ IMM[2].x\n1: MOV OUT[0], IMM[0]\n2: ELSE\n3: MOV OUT[0], IMM[1]\n4: ENDIF",
       {B(1), B(-2), B(0.5f), B(4)}, false},
      {"UIF not taken", "0: UIF_NZ IMM[2].w\n1: MOV OUT[0], IMM[0]\n2: ELSE\n3: MOV OUT[0], IMM[1]\n4: ENDIF",
       {B(2), B(3), B(-1), B(0.25f)}, false},
      {"loop with break", "0: MOV TEMP[0], IMM[2].wwww\n1: BGNLOOP\n2: UADD TEMP[0], TEMP[0], IMM[2].yyyy\n"
                          "3: UIF_NZ TEMP[0].x\n4: BRK\n5: ENDIF\n6: ENDLOOP\n7: MOV OUT[0], TEMP[0]",
       {10, 10, 10, 10}, false},
   };
   for (const EvalCase &c : cases) {
      // The newline ends the last instruction; the row bodies do not carry one.
      std::string text = header + c.body + "\n";
      TARGIProgram *p = TARGIText_Parse(text.c_str());
      // A row that does not parse ends the whole test here, because the evaluator below needs a
      // program. The later checks use EXPECT, so one wrong row does not hide the results of the
      // rows after it.
      ASSERT_NE(p, nullptr) << c.name << "\n" << text;
      TARGIEvalResult r = TARGIEval_Run(p, TARGIEvalInputs{});
      EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
      EXPECT_EQ(r.discarded, c.discarded) << c.name;
      // Output is compared only for an invocation that survives. The row "DISCARDC_NZ on non-zero"
      // lists the moved values, yet only its discard flag and its ok flag are checked.
      if (!c.discarded) {
         for (int k = 0; k < 4; k++) {
            EXPECT_EQ(r.out[0][k], c.want[k]) << c.name << " component " << k;
         }
      }
      // The parsed program belongs to the test, so each pass frees its own before the next row is
      // parsed.
      TARGIEmit_FreeProgram(p);
   }
}

TEST_F(TARGIEvalTest, InputsConstantsAndUnknownOpcodes)
{
   // Slot 1 is the multiplier and slot 0 the addend, so a mix-up of the two slots changes the
   // result: x is 1*2 + 10 = 12 and w is 4*2 + 40 = 48. The result goes to OUT[1] rather than
   // OUT[0], which also checks the output register index.
   TARGIProgram *p = TARGIText_Parse(
      "FRAG\nDCL IN[2], COLOR, LINEAR\n  0: MAD OUT[1], IN[2], CONSTSCRATCH[1], CONSTSCRATCH[0]\n");
   ASSERT_NE(p, nullptr);
   TARGIEvalInputs in;
   in.in[2] = {1, 2, 3, 4};
   // The inputs keep just a pointer to this array, so it has to stay in scope for both runs below.
   const float scratch[2][4] = {{10, 20, 30, 40}, {2, 2, 2, 2}};
   in.constScratch = scratch;
   in.numConstScratch = 2;
   TARGIEvalResult r = TARGIEval_Run(p, in);
   ASSERT_TRUE(r.ok) << r.error;
   EXPECT_EQ(r.OutFloat(1), (TARGIEvalVec{12, 24, 36, 48}));
   // One bit per component: 0xF says that the unmasked MAD wrote x, y, z and w.
   EXPECT_EQ(r.written[1], 0xFu);
   in.numConstScratch = 1;  // slot 1 has no value: an error, not a silent zero
   EXPECT_FALSE(TARGIEval_Run(p, in).ok);
   TARGIEmit_FreeProgram(p);

   // The text parses, so the failure has to come from the evaluator. Its error must name the
   // opcode, so that a failing fixed-function test shows which instruction is not covered.
   p = TARGIText_Parse("FRAG\n  0: DDX TEMP[0], TEMP[1]\n");
   ASSERT_NE(p, nullptr);
   r = TARGIEval_Run(p, TARGIEvalInputs{});
   EXPECT_FALSE(r.ok);
   EXPECT_NE(r.error.find("DDX"), std::string::npos) << r.error;
   TARGIEmit_FreeProgram(p);
}

TEST_F(TARGIEvalTest, SamplingGoesThroughTheCallbackAndStreamsLogVertices)
{
   // The resource and sampler numbers differ, so passing them to the callback in the wrong order
   // would be noticed.
   TARGIProgram *p = TARGIText_Parse("FRAG\nIMM FLT32 {0.25, 0.5, 0, 1}\n  0: SAMPLE OUT[0], IMM[0], RES[3], SAMP[2]\n");
   ASSERT_NE(p, nullptr);
   TARGIEvalInputs in;
   // Starting values that the program does not use: if the callback were not called, the
   // comparisons with 3 and 2 below would fail.
   uint32_t seenRes = 99, seenSamp = 99;
   // The returned texel mixes the coordinate with fixed numbers. From (0.25, 0.5) it makes (0.5,
   // 1, 7, 9), which shows both that the coordinate arrived and that the texel reached OUT[0].
   in.sample = [&](uint32_t res, uint32_t samp, const TARGIEvalVec &coord) {
      seenRes = res;
      seenSamp = samp;
      return TARGIEvalVec{coord[0] * 2, coord[1] * 2, 7, 9};
   };
   TARGIEvalResult r = TARGIEval_Run(p, in);
   ASSERT_TRUE(r.ok) << r.error;
   EXPECT_EQ(seenRes, 3u);
   EXPECT_EQ(seenSamp, 2u);
   EXPECT_EQ(r.OutFloat(0), (TARGIEvalVec{0.5f, 1, 7, 9}));
   EXPECT_FALSE(TARGIEval_Run(p, TARGIEvalInputs{}).ok);  // no callback: an error
   TARGIEmit_FreeProgram(p);

   // In IN[v][r] the first index is the vertex. The program emits vertex 1 before vertex 0, so the
   // log has to follow the order of emission and not that of the input list.
   p = TARGIText_Parse("GEOM\n  0: MOV OUT[0], IN[1][0]\n  1: EMIT_STREAM STREAM[0]\n"
                       "  2: MOV OUT[0], IN[0][0]\n  3: EMIT_STREAM STREAM[0]\n  4: CUT_STREAM STREAM[0]\n");
   ASSERT_NE(p, nullptr);
   in = TARGIEvalInputs{};
   in.vertices.resize(2);
   in.vertices[0][0] = {1, 2, 3, 4};
   in.vertices[1][0] = {5, 6, 7, 8};
   r = TARGIEval_Run(p, in);
   ASSERT_TRUE(r.ok) << r.error;
   // Two emitted vertices and one cut marker share the log. This is an ASSERT because the checks
   // below index up to entry 2.
   ASSERT_EQ(r.vertices.size(), 3u);
   EXPECT_FALSE(r.vertices[0].cut);
   // The first entry still holds vertex 1's value although OUT[0] was overwritten before the
   // second emit: an entry is a snapshot of the outputs at its EMIT_STREAM.
   EXPECT_EQ(r.vertices[0].out[0][0], B(5));
   EXPECT_EQ(r.vertices[1].out[0][3], B(4));
   EXPECT_TRUE(r.vertices[2].cut);
   in.vertices.resize(1);  // vertex 1 missing: an error, not a read past the list
   EXPECT_FALSE(TARGIEval_Run(p, in).ok);
   TARGIEmit_FreeProgram(p);
}

}  // namespace
