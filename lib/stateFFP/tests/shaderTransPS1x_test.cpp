// The ps_1_x translator at the TARGI level: the programs it makes for small
// streams, read back through the printer. Every accepted program is also
// validated and printed and parsed to the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/sm13Ps1x.h"

namespace {

// Token streams built with SM3Asm go through Translate1x, which makes a key, runs the translator
// and has the driver check each accepted program. Program adds the expectation of success and
// hands back the printed instructions, and the tests compare these as whole lines or as prefixes.
// The expected strings hold TEMP numbers, given out in order of first use, so a change in the
// order in which the translator takes temporaries breaks them even if the program still computes
// the same. The tests share no state beyond these constants and helpers.
constexpr uint32_t kPS11 = SM3_Version(true, 1, 1);
constexpr uint32_t kPS13 = SM3_Version(true, 1, 3);
constexpr uint32_t kPS12_ = SM3_Version(true, 1, 2);
constexpr uint32_t kPS12() { return kPS12_; }
constexpr uint32_t kPS14 = SM3_Version(true, 1, 4);

// The mask has one bit per component, x in bit 0, so 0x7 is xyz and 0x8 is w. The shift is the raw
// code from the token, not a factor; ResultShifts lists what each code does.
uint32_t D(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t mod = 0, uint32_t shift = 0)
{
   return SM3Asm_EncodeDst({type, num, mask, mod, shift, false});
}
uint32_t S(uint32_t type, uint32_t num, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(type, num, swz, mod);
}
uint32_t R(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0) { return S(SM3_REG_TEMP, n, swz, mod); }
// Texture registers use the ADDR type because the two share one register type number in the token
// format: a vertex shader reads it as the address register, a pixel shader as t#. In the expected
// text an unwritten t0 shows as IN[3], t1 as IN[4] and so on.
uint32_t T(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0) { return S(SM3_REG_ADDR, n, swz, mod); }
uint32_t C(uint32_t n, uint32_t swz = SM3_SWZ_XYZW) { return S(SM3_REG_CONST, n, swz); }
// The second argument is the modifier here, while for R and T it is the swizzle. In the expected
// text v0 shows as IN[1] and v1 as IN[2].
uint32_t V(uint32_t n, uint32_t mod = 0) { return S(SM3_REG_INPUT, n, SM3_SWZ_XYZW, mod); }
// The third argument is the shift. A test that needs the saturate modifier has to call D directly,
// as ResultShifts does.
uint32_t DR(uint32_t n, uint32_t mask = 0xF, uint32_t shift = 0) { return D(SM3_REG_TEMP, n, mask, 0, shift); }
uint32_t DT(uint32_t n, uint32_t mask = 0xF) { return D(SM3_REG_ADDR, n, mask); }

using KeyTweak = std::function<void(Sm13Key &)>;

Sm13PSResult Translate1x(const std::vector<uint32_t> &tokens, const KeyTweak &tweak = nullptr)
{
   Sm13Key k;
   // A stream the key builder turns down still goes on to the translator, with the validation key.
   // That way the refusal tests see the translator's own answer and not a failure to build a key.
   if (!Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), Sm13Linkage::FixedFunction, &k)) {
      Sm13Keys_ValidationKey(&k);
   }
   // The tweak runs after the key is complete, so it overrides what was derived from the tokens.
   // The default nullptr makes an empty function, which tests as false.
   if (tweak) {
      tweak(k);
   }
   Sm13PSResult r = Sm13_TranslatePS1x(tokens, k);
   // A refused stream has no program to check and comes back as it is; tests of refusals look at
   // ok alone.
   if (r.ok) {
      Driver_CheckProgram(DriverResult{r.ok, r.words, r.text}, "program");
   }
   return r;
}

std::vector<std::string> Lines(const Sm13PSResult &r) { return Driver_Instructions(r.text); }

int Count(const std::vector<std::string> &lines, const std::string &prefix)
{
   // rfind with position 0 can match only at the start of the line, so this is a starts-with test
   // and not a search through the line.
   return (int)std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// The program text of a translated stream, or a failure of the test.
std::vector<std::string> Program(const std::vector<uint32_t> &tokens, std::string *text = nullptr,
                                 const KeyTweak &tweak = nullptr)
{
   Sm13PSResult r = Translate1x(tokens, tweak);
   // This is EXPECT because gtest's fatal ASSERT macros work only in functions that return void.
   // After a refusal the function goes on and returns the lines of whatever text there is.
   EXPECT_TRUE(r.ok);
   if (text != nullptr) {
      *text = r.text;
   }
   return Lines(r);
}

std::string Joined(const std::vector<std::string> &lines)
{
   std::string out;
   for (const std::string &l : lines) {
      out += l + "\n";
   }
   return out;
}

bool Has(const std::vector<std::string> &lines, const std::string &line)
{
   return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The highest TEMP index the program declares ("DCL TEMP[0..n]").
int TempHighWater(const std::string &text)
{
   size_t at = text.find("DCL TEMP[");
   // No TEMP declaration gives -1, which a caller can tell apart from a program that uses only
   // TEMP[0].
   if (at == std::string::npos) {
      return -1;
   }
   size_t dots = text.find("..", at);
   size_t close = text.find(']', at);
   // A single register is declared without a range, as in "DCL TEMP[0]". Dots found after the
   // closing bracket belong to some later declaration and must not be taken for this one.
   if (dots == std::string::npos || dots > close) {
      // 9 is the length of "DCL TEMP[", and stoi stops at the bracket. In the range form "DCL
      // TEMP[0..5]" the number after the dots, 5, is returned instead.
      return std::stoi(text.substr(at + 9));
   }
   return std::stoi(text.substr(dots + 2));
}

// r0 untouched, in range and out of range: the epilogue clamps r0 and
// copies it to COLOR 0 after the fixed-function stages.
TEST(ShaderTransPS1x, ColourResultIsR0ClampedToUnitRange)
{
   std::string text;
   std::vector<std::string> l = Program(SM3Asm(kPS11).End(), &text);
   // The five lines are the initialising MOV, the MAX and MIN of the clamp, the MOV to the output
   // and END. Other tests use the same count of 5 to show that an instruction added nothing.
   ASSERT_EQ(l.size(), 5u) << Joined(l);
   EXPECT_EQ(l[0].rfind("MOV TEMP[0], IMM[", 0), 0u) << l[0];
   EXPECT_NE(text.find("IMM FLT32 {1, 0, 0, 0}"), std::string::npos) << text;
   EXPECT_EQ(l[1].rfind("MAX TEMP[0], TEMP[0], IMM", 0), 0u) << l[1];
   EXPECT_EQ(l[2].rfind("MIN TEMP[0], TEMP[0], IMM", 0), 0u) << l[2];
   EXPECT_EQ(l[3], "MOV OUT[0], TEMP[0]");
   EXPECT_EQ(l[4], "END");

   // A written r0 is not initialised.
   l = Program(SM3Asm(kPS11).Op(1, {DR(0), V(0)}).End());
   ASSERT_GE(l.size(), 2u);
   EXPECT_EQ(l[0], "MOV TEMP[0], IN[1]") << Joined(l);
   EXPECT_EQ(Count(l, "MOV TEMP[0], IMM"), 0) << Joined(l);
}

TEST(ShaderTransPS1x, DefinitionsAndGuestConstantsAreClamped)
{
   std::string text;
   const float nan = std::numeric_limits<float>::quiet_NaN();
   std::vector<std::string> l =
      Program(SM3Asm(kPS11).Def(0, 2.0f, -3.0f, 0.5f, nan).Op(2, {DR(0), C(0), C(3)}).Op(2, {DR(1), C(3), C(3)}).End(),
              &text);
   // (1, -1, 0.5, 1) out of the shared immediate.
   EXPECT_NE(text.find("IMM FLT32 {1, -1, 0.5, 0}"), std::string::npos) << text;
   // The def is clamped to -1..1 at translation time: 2 becomes 1, -3 becomes -1, 0.5 stays and
   // NaN becomes 1. The swizzle xyzx picks these out of {1, -1, 0.5, 0}, where w reuses the 1 in
   // x. The 0 in the last slot is no part of c0.
   EXPECT_TRUE(Has(l, "ADD TEMP[0], IMM[0].xyzx, TEMP[1]")) << Joined(l);
   // c3 is clamped once, at its first read, and every read takes the copy.
   EXPECT_EQ(l[0], "MAX TEMP[1], CONST[3], IMM[0].yyyy") << Joined(l);
   // The value of c3 is not known until the shader runs, so its clamp needs real instructions: MAX
   // with -1 from y, then MIN with 1 from x.
   EXPECT_EQ(l[1], "MIN TEMP[1], TEMP[1], IMM[0].xxxx") << Joined(l);
   // r1 is TEMP[2] because r0 took TEMP[0] and the clamped copy of c3 took TEMP[1]. Guest register
   // numbers and TEMP numbers need not agree.
   EXPECT_TRUE(Has(l, "ADD TEMP[2], TEMP[1], TEMP[1]")) << Joined(l);
   EXPECT_EQ(Count(l, "MAX "), 2) << Joined(l);  // c3 and the epilogue
   // def names c0 to c7 only.
   EXPECT_FALSE(Translate1x(SM3Asm(kPS11).Def(8, 0, 0, 0, 0).End()).ok);
   EXPECT_TRUE(Translate1x(SM3Asm(kPS11).Def(7, 0, 0, 0, 0).End()).ok);
}

// Each source modifier code: the instructions it adds and whether the
// operand the instruction reads is negated.
TEST(ShaderTransPS1x, SourceModifiers)
{
   struct Row {
      uint32_t mod;
      const char *prep;  // prefix of the preparatory instruction, or ""
      bool negated;
   };
   // The negated forms compute first and negate on the read. With code 5 and x = 0.25 the MAD
   // gives -0.5 and the MOV reads it as 0.5. Code 6 counts as not negated because the minus sign
   // is inside its ADD, on the input. Codes 9 to 15 leave the operand of a mov as it is.
   const Row rows[] = {
      {0, "", false},    {1, "", true},      {2, "ADD ", false},  {3, "ADD ", true},  {4, "MAD ", false},
      {5, "MAD ", true}, {6, "ADD ", false}, {7, "ADD ", false},  {8, "ADD ", true},  {9, "", false},
      {10, "", false},   {11, "", false},    {12, "", false},     {13, "", false},    {14, "", false},
      {15, "", false},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.mod);
      std::vector<std::string> l = Program(SM3Asm(kPS11).Op(1, {DR(0), V(0, row.mod)}).End());
      ASSERT_GE(l.size(), 2u);
      if (*row.prep != 0) {
         EXPECT_EQ(l[0].rfind(row.prep, 0), 0u) << Joined(l);
         EXPECT_EQ(l[1].rfind(row.negated ? "MOV TEMP[0], -TEMP[" : "MOV TEMP[0], TEMP[", 0), 0u) << Joined(l);
      } else {
         // A plain negation is folded into the operand, so it costs neither an instruction nor a
         // temporary.
         EXPECT_EQ(l[0], row.negated ? "MOV TEMP[0], -IN[1]" : "MOV TEMP[0], IN[1]") << Joined(l);
      }
   }
   // The shapes: bias x - 0.5, sign 2x - 1, complement 1 - x, x2 x + x.
   std::string text;
   std::vector<std::string> l = Program(SM3Asm(kPS11).Op(1, {DR(0), V(0, 4)}).End(), &text);
   EXPECT_EQ(l[0].rfind("MAD TEMP[1], IN[1], IMM[", 0), 0u) << l[0];
   l = Program(SM3Asm(kPS11).Op(1, {DR(0), V(0, 6)}).End());
   EXPECT_NE(l[0].find(", -IN[1]"), std::string::npos) << l[0];
   l = Program(SM3Asm(kPS11).Op(1, {DR(0), V(0, 7)}).End());
   // Doubling adds the input to itself, so it needs no immediate.
   EXPECT_EQ(l[0], "ADD TEMP[1], IN[1], IN[1]");
}

TEST(ShaderTransPS1x, ResultShifts)
{
   struct Row {
      uint32_t shift;
      const char *op;  // the instruction that writes r0, or "" for none
      const char *imm;
   };
   // The code is a signed four-bit power of two: 1 to 3 scale by 2, 4 and 8, while 13 to 15 stand
   // for -3 to -1 and scale by 0.125, 0.25 and 0.5. Codes 4 and 12 are expected to have no effect.
   const Row rows[] = {
      {0, "", ""},          {1, "ADD", ""},       {2, "MUL", "4"},      {3, "MUL", "8"},
      {4, "", ""},          {12, "", ""},         {13, "MUL", "0.125"}, {14, "MUL", "0.25"},
      {15, "MUL", "0.5"},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.shift);
      for (bool sat : {false, true}) {
         std::string text;
         std::vector<std::string> l =
            Program(SM3Asm(kPS11).Op(1, {D(SM3_REG_TEMP, 0, 0xF, sat ? 1 : 0, row.shift), V(0)}).End(), &text);
         const std::string satText = sat ? "_SAT" : "";
         if (*row.op == 0) {
            // With no scale to apply, the saturate goes on the instruction itself and r0 is
            // written directly.
            EXPECT_EQ(l[0], "MOV" + satText + " TEMP[0], IN[1]") << Joined(l);
            continue;
         }
         // With a scale, the raw result goes to a temporary without saturation and _SAT sits on
         // the scaling instruction. The order matters: 2.0 scaled by 0.25 must give 0.5, but
         // clamping first would give 0.25.
         EXPECT_EQ(l[0], "MOV TEMP[1], IN[1]") << Joined(l);
         if (row.shift == 1) {
            EXPECT_EQ(l[1], "ADD" + satText + " TEMP[0], TEMP[1], TEMP[1]") << Joined(l);
         } else {
            EXPECT_EQ(l[1].rfind(std::string("MUL") + satText + " TEMP[0], TEMP[1], IMM[", 0), 0u) << l[1];
            // Only the start of the immediate is compared, as its other slots may hold values
            // needed elsewhere, such as the bounds of the final clamp.
            EXPECT_NE(text.find(std::string("{") + row.imm), std::string::npos) << text;
         }
      }
   }
}

TEST(ShaderTransPS1x, ZeroMaskWritesX)
{
   std::vector<std::string> l = Program(SM3Asm(kPS11).Op(1, {DR(1, 0), V(0)}).Op(1, {DR(0), R(1)}).End());
   // An empty mask still writes one component. The second mov reads r1 into r0 so that the stream
   // has an ordinary colour result.
   EXPECT_EQ(l[0], "MOV TEMP[0].x, IN[1]") << Joined(l);
}

// mul r0.rgb, r0, c0 + mov r0.a, r0.b: the second reads the old r0.b.
TEST(ShaderTransPS1x, CoissuedPairReadsThePreviousValue)
{
   SM3InstrFields co;
   co.opcode = 1;
   co.coissue = true;
   std::vector<std::string> l = Program(SM3Asm(kPS11)
                                           .Op(1, {DR(0), V(0)})
                                           .Op(5, {DR(0, 0x7), R(0), V(1)})
                                           .OpEx(co, {DR(0, 0x8), R(0, SM3_SWZ_ZZZZ)})
                                           .End());
   ASSERT_GE(l.size(), 4u) << Joined(l);
   // The product waits in TEMP[1] until the paired mov has read r0. If r0.b and v1.b are both 0.5,
   // writing directly would leave 0.25 in r0.b, and the mov would put that into alpha in place of
   // 0.5.
   EXPECT_EQ(l[1], "MUL TEMP[1].xyz, TEMP[0], IN[2]") << Joined(l);
   EXPECT_EQ(l[2], "MOV TEMP[0].w, TEMP[0].zzzz") << Joined(l);
   // The held components are copied back only after the second half of the pair, and with the
   // mul's own mask, so the w just written survives.
   EXPECT_EQ(l[3], "MOV TEMP[0].xyz, TEMP[1]") << Joined(l);

   // Without a read of the written components there is no temporary.
   l = Program(SM3Asm(kPS11)
                  .Op(1, {DR(0), V(0)})
                  .Op(5, {DR(0, 0x7), R(0), V(1)})
                  .OpEx(co, {DR(0, 0x8), R(0, SM3_SWZ_WWWW)})
                  .End());
   // The mov now reads only w, which the xyz mask of the mul does not touch, so the result can go
   // straight to r0.
   EXPECT_EQ(l[1], "MUL TEMP[0].xyz, TEMP[0], IN[2]") << Joined(l);
}

TEST(ShaderTransPS1x, TextureRegistersReadCoordinatesUntilWritten)
{
   // ps_1_1: t0 reads its coordinates, then the sampled value.
   std::vector<std::string> l =
      Program(SM3Asm(kPS11).Op(1, {DR(1), T(0)}).Op(66, {DT(0)}).Op(2, {DR(0), T(0), R(1)}).End());
   EXPECT_EQ(l[0], "MOV TEMP[0], IN[3]") << Joined(l);
   EXPECT_EQ(l[1].rfind("SAMPLE TEMP[1], IN[3]", 0), 0u) << Joined(l);
   // t0 now comes from TEMP[1], which holds the sample, while TEMP[0] is r1 with the coordinates
   // saved before the tex.
   EXPECT_EQ(l[2], "ADD TEMP[2], TEMP[1], TEMP[0]") << Joined(l);
   // ps_1_4: a write of a texture register goes to a scratch temporary and
   // t0 keeps reading its coordinates.
   l = Program(SM3Asm(kPS14).Op(64, {DT(0), T(1)}).Op(1, {DR(0), T(0)}).End());
   EXPECT_EQ(l[0], "MOV TEMP[0], IN[4]") << Joined(l);
   // The second MOV is the write of r0. It reads IN[3], the coordinates of t0, and not the TEMP[0]
   // that the texcrd just filled.
   EXPECT_EQ(l[1], "MOV TEMP[1], IN[3]") << Joined(l);
}

TEST(ShaderTransPS1x, MatrixSequences)
{
   SM3InstrFields pad;
   // Two pads and the closing lookup: stage 3 sampled at the three rows.
   std::vector<std::string> l = Program(
      SM3Asm(kPS11).Op(66, {DT(0)}).Op(73, {DT(1), T(0)}).Op(73, {DT(2), T(0)}).Op(74, {DT(3), T(0)}).End());
   // TEMP[0] is the sampled t0 and TEMP[1] collects the rows. Each instruction of the sequence
   // takes the dot product of its own register's coordinates, t1 to t3, with t0; the closing one
   // adds row z before it samples.
   EXPECT_EQ(Count(l, "DP3 TEMP[1].x, IN[4], TEMP[0]"), 1) << Joined(l);
   EXPECT_EQ(Count(l, "DP3 TEMP[1].y, IN[5], TEMP[0]"), 1) << Joined(l);
   EXPECT_EQ(Count(l, "DP3 TEMP[1].z, IN[6], TEMP[0]"), 1) << Joined(l);
   EXPECT_EQ(Count(l, "SAMPLE TEMP[2], TEMP[1]"), 1) << Joined(l);

   struct Row {
      const char *name;
      std::vector<uint32_t> tokens;
      bool ok;
   };
   // A sequence is state carried from one instruction to the next, so these rows try its edges:
   // closing without a pad, opening a second texm3x2pad, a pad too many, and a comment token
   // between two pads, which is enough to refuse the stream. A texm3x3tex after a single
   // texm3x2pad is accepted.
   const Row rows[] = {
      {"comment between the pads",
       SM3Asm(kPS11).Op(73, {DT(1), T(0)}).Comment({0}).Op(73, {DT(2), T(0)}).Op(74, {DT(3), T(0)}).End(), false},
      {"texm3x2tex without a pad", SM3Asm(kPS11).Op(72, {DT(1), T(0)}).End(), false},
      {"texm3x3tex after texm3x2pad", SM3Asm(kPS11).Op(71, {DT(1), T(0)}).Op(74, {DT(2), T(0)}).End(), true},
      {"texm3x2pad in an open sequence", SM3Asm(kPS11).Op(71, {DT(1), T(0)}).Op(71, {DT(2), T(0)}).End(), false},
      {"a third texm3x3pad", SM3Asm(kPS11).Op(73, {DT(1), T(0)}).Op(73, {DT(2), T(0)}).Op(73, {DT(3), T(0)}).End(),
       false},
      {"texm3x3vspec on t1", SM3Asm(kPS11).Op(73, {DT(0), T(0)}).Op(77, {DT(1), T(0)}).End(), false},
      {"texm3x3vspec on t3",
       SM3Asm(kPS11).Op(73, {DT(1), T(0)}).Op(73, {DT(2), T(0)}).Op(77, {DT(3), T(0)}).End(), true},
      {"texm3x3 without a pad", SM3Asm(kPS11).Op(86, {DT(1), T(0)}).End(), false},
      {"texm3x2depth without a pad", SM3Asm(kPS13).Op(84, {DT(1), T(0)}).End(), false},
      {"texm3x3spec without a pad", SM3Asm(kPS11).Op(76, {DT(1), T(0), C(0)}).End(), false},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Translate1x(row.tokens).ok, row.ok);
   }
   (void)pad;
   // texm3x3tex after texm3x2pad writes row z.
   l = Program(SM3Asm(kPS11).Op(71, {DT(1), T(0)}).Op(74, {DT(2), T(0)}).End());
   // The closing instruction writes z here too, although only one pad came before it. IN[5] is t2,
   // its own register, and IN[3] is the unwritten t0.
   EXPECT_EQ(Count(l, "DP3 TEMP[0].z, IN[5], IN[3]"), 1) << Joined(l);
}

TEST(ShaderTransPS1x, DepthInstructions)
{
   // texdepth on r4 emits nothing; on r5 it writes the depth output.
   std::string text;
   std::vector<std::string> l = Program(SM3Asm(kPS14).Op(87, {DR(4)}).End(), &text);
   // Five lines is the size of the program for an empty stream, so the instruction left no trace.
   EXPECT_EQ(l.size(), 5u) << Joined(l);
   EXPECT_EQ(text.find("OUTDEPTH"), std::string::npos);
   l = Program(SM3Asm(kPS14).Op(64, {DR(5), T(0)}).Op(87, {DR(5)}).End(), &text);
   EXPECT_NE(text.find("OUTDEPTH"), std::string::npos) << text;
   // The _SAT keeps the written depth within 0 to 1.
   EXPECT_EQ(Count(l, "MUL_SAT OUTDEPTH"), 1) << Joined(l);
   // texm3x2depth closes its sequence with a MOVC into the depth.
   l = Program(SM3Asm(kPS13).Op(71, {DT(1), T(0)}).Op(84, {DT(2), T(0)}).End(), &text);
   EXPECT_EQ(Count(l, "MOVC OUTDEPTH"), 1) << Joined(l);
}

// Instructions a version does not have are ignored; bounds are refused.
TEST(ShaderTransPS1x, VersionRulesAndRefusals)
{
   struct Row {
      const char *name;
      std::vector<uint32_t> tokens;
      bool ok;
      int lines;  // instruction lines of an accepted program, -1 to skip
   };
   // A count of 5 is again the empty program. For bem in ps_1_1 it also shows that an ignored
   // instruction does not count as a write of r0, since otherwise the initialising MOV would be
   // gone and 4 lines would remain. The rows for r5 and r6 mark both sides of the register bound.
   // The truncated stream is put together by hand: an add with a destination, no sources and no
   // end token.
   const Row rows[] = {
      {"texbem in ps_1_4", SM3Asm(kPS14).Op(67, {DT(1), T(0)}).End(), true, 5},
      {"texm3x3pad in ps_1_4", SM3Asm(kPS14).Op(73, {DT(1), T(0)}).End(), true, 5},
      {"bem in ps_1_1", SM3Asm(kPS11).Op(89, {DR(0), R(1), R(2)}).End(), true, 5},
      {"texdepth in ps_1_3", SM3Asm(kPS13).Op(87, {DR(5)}).End(), true, 5},
      {"bem r5", SM3Asm(kPS14).Op(89, {DR(5, 0x3), R(1), R(2)}).End(), true, -1},
      {"bem r6", SM3Asm(kPS14).Op(89, {DR(6, 0x3), R(1), R(2)}).End(), false, 0},
      {"rcp", SM3Asm(kPS11).Op(6, {DR(0), V(0)}).End(), false, 0},
      {"rsq", SM3Asm(kPS11).Op(7, {DR(0), V(0)}).End(), false, 0},
      {"exp", SM3Asm(kPS11).Op(14, {DR(0), V(0)}).End(), false, 0},
      {"dcl", SM3Asm(kPS11).Dcl(5, 0, DT(0)).End(), false, 0},
      {"texcoord t6", SM3Asm(kPS11).Op(64, {DT(6)}).End(), false, 0},
      {"tex t6", SM3Asm(kPS11).Op(66, {DT(6)}).End(), false, 0},
      {"texld r6", SM3Asm(kPS14).Op(66, {DR(6), T(0)}).End(), false, 0},
      {"texkill t6", SM3Asm(kPS11).Op(65, {DT(6)}).End(), false, 0},
      {"texbem t6", SM3Asm(kPS11).Op(67, {DT(6), T(0)}).End(), false, 0},
      {"texbeml t6", SM3Asm(kPS11).Op(68, {DT(6), T(0)}).End(), false, 0},
      {"texreg2ar t6", SM3Asm(kPS11).Op(69, {DT(6), T(0)}).End(), false, 0},
      {"texdp3 t6", SM3Asm(kPS12()).Op(85, {DT(6), T(0)}).End(), false, 0},
      {"texdp3tex t6", SM3Asm(kPS12()).Op(83, {DT(6), T(0)}).End(), false, 0},
      {"texm3x2pad t6", SM3Asm(kPS11).Op(71, {DT(6), T(0)}).End(), false, 0},
      {"ps_2_0 version", SM3Asm(SM3_Version(true, 2, 0)).End(), false, 0},
      {"vs_1_1 version", SM3Asm(SM3_Version(false, 1, 1)).End(), false, 0},
      {"truncated", {kPS11, SM3Asm_EncodeInstr({2, 0, 0, false, false}), DR(0)}, false, 0},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      Sm13PSResult r = Translate1x(row.tokens);
      EXPECT_EQ(r.ok, row.ok);
      // A refused program has no meaningful line count, so the 0 in those rows is never compared.
      if (r.ok && row.lines >= 0) {
         EXPECT_EQ((int)Lines(r).size(), row.lines) << r.text;
      }
   }
}

// Registers outside the ps_1_x set never fail; their reads share one
// never-written TEMP and their writes one sink.
TEST(ShaderTransPS1x, OutOfSetRegistersShareTwoTemporaries)
{
   // Each round writes t9, reads r7 and reads c8, all outside the ps_1_1 set, so any temporary
   // taken per access would grow with n.
   auto stream = [](int n) {
      SM3Asm a(kPS11);
      for (int i = 0; i < n; i++) {
         a.Op(1, {DT(9), R(7)});
         a.Op(1, {DR(0), C(8)});
      }
      return a.End();
   };
   std::string one, many;
   Program(stream(1), &one);
   Program(stream(200), &many);
   // Without this check two programs with no TEMP declaration would both give -1 and pass the
   // comparison below.
   EXPECT_GE(TempHighWater(one), 0);
   EXPECT_EQ(TempHighWater(one), TempHighWater(many)) << many;
}

// Every def of a new value takes an immediate: the limit check refuses the
// stream before the immediates run out.
TEST(ShaderTransPS1x, ManyDefinitionsFailBeforeTheImmediateLimit)
{
   SM3Asm a(kPS11);
   auto def = [](SM3Asm &to, int i) {
      // Steps of 1/32768 are exact in a float, so neighbouring definitions do not round to the
      // same value. The largest magnitude, about 0.28 at i = 4999, stays inside -1..1, where the
      // clamp of definitions leaves it alone and cannot merge values.
      const float f = (float)i / 32768.0f;
      to.Def(0, f, -f, f + 0.125f, -f - 0.125f);
   };
   for (int i = 0; i < 5000; i++) {
      def(a, i);
   }
   EXPECT_FALSE(Translate1x(a.End()).ok);
   SM3Asm b(kPS11);
   for (int i = 0; i < 500; i++) {
      def(b, i);
   }
   // 500 definitions of the same register still fit, so the refusal above comes from the amount
   // and not from defining c0 again.
   EXPECT_TRUE(Translate1x(b.End()).ok);
}

TEST(ShaderTransPS1x, TexldAndTexcrdDivides)
{
   // texld r0, t1_dz: projected by z, w selector from z.
   std::vector<std::string> l = Program(SM3Asm(kPS14).Op(66, {DR(0), T(1, SM3_SWZ_XYZW, 9)}).End());
   EXPECT_EQ(l[0], "RCP TEMP[1].w, IN[4].zzzz") << Joined(l);  // the projection divides by z
   // The reciprocal sits in w of the same temporary, and the xyz mask keeps it intact while it is
   // being read. Coordinates (2, 4, 2) give 1/2 in w and then (1, 2, 1).
   EXPECT_EQ(l[1], "MUL TEMP[1].xyz, IN[4].xyzz, TEMP[1].wwww") << Joined(l);
   EXPECT_EQ(l[2].rfind("SAMPLE TEMP[0], TEMP[1]", 0), 0u) << Joined(l);
   // Without a divide the key's projected bit of stage 0 does not apply.
   std::vector<std::string> plain = Program(SM3Asm(kPS14).Op(66, {DR(0), T(1)}).End(),
                                            nullptr, [](Sm13Key &k) { k.key.vs.projectedMask = 1; });
   // The sample reads the coordinates directly, with no RCP before it, even though the tweak sets
   // the bit for stage 0.
   EXPECT_EQ(plain[0].rfind("SAMPLE TEMP[0], IN[4]", 0), 0u) << Joined(plain);
   // tex in ps_1_1 follows it.
   plain = Program(SM3Asm(kPS11).Op(66, {DT(0)}).End(), nullptr, [](Sm13Key &k) { k.key.vs.projectedMask = 1; });
   EXPECT_EQ(plain[0].rfind("RCP", 0), 0u) << Joined(plain);
   // texcrd with _dw: RCP of w, then MUL.
   l = Program(SM3Asm(kPS14).Op(64, {DR(0), T(1, SM3_SWZ_XYZW, 10)}).End());
   EXPECT_EQ(l[0], "RCP TEMP[1].x, IN[4].wwww") << Joined(l);
   EXPECT_EQ(l[1], "MUL TEMP[0], IN[4], TEMP[1].xxxx") << Joined(l);
   l = Program(SM3Asm(kPS14).Op(64, {DR(0), T(1, SM3_SWZ_XYZW, 9)}).End());
   EXPECT_EQ(l[0], "RCP TEMP[1].x, IN[4].zzzz") << Joined(l);
   // The swizzle xyzz puts z in the fourth component as well, so w becomes z times 1/z. With _dw
   // above, the input is read unswizzled and w is divided by itself.
   EXPECT_EQ(l[1], "MUL TEMP[0], IN[4].xyzz, TEMP[1].xxxx") << Joined(l);
}

TEST(ShaderTransPS1x, ColourKeyOnlyAfterKeyedLookups)
{
   // All six samplers get the colour key, so whichever stage a row samples is keyed.
   auto keyed = [](Sm13Key &k) {
      for (uint32_t n = 0; n < 6; n++) {
         StateFFPKey_Store32(k.key.ps.samplers[n].bits,
                             STATEFFPKEY_TS_COLORKEY | 21u << STATEFFPKEY_TS_FORMAT_SHIFT);
      }
   };
   struct Row {
      const char *name;
      std::vector<uint32_t> tokens;
      bool keyedLookup;
   };
   // The rows that expect no discard load t0 with texcoord (opcode 64) or leave it unwritten. A
   // tex there would be a keyed lookup itself and would bring in a discard that has nothing to do
   // with the instruction under test.
   const Row rows[] = {
      {"tex", SM3Asm(kPS11).Op(66, {DT(0)}).End(), true},
      {"texld", SM3Asm(kPS14).Op(66, {DR(0), T(0)}).End(), true},
      {"texbem", SM3Asm(kPS11).Op(66, {DT(0)}).Op(67, {DT(1), T(0)}).End(), true},
      {"texbeml", SM3Asm(kPS11).Op(66, {DT(0)}).Op(68, {DT(1), T(0)}).End(), true},
      {"texreg2ar", SM3Asm(kPS11).Op(64, {DT(0)}).Op(69, {DT(1), T(0)}).End(), false},
      {"texreg2gb", SM3Asm(kPS11).Op(64, {DT(0)}).Op(70, {DT(1), T(0)}).End(), false},
      {"texm3x2tex", SM3Asm(kPS11).Op(71, {DT(1), T(0)}).Op(72, {DT(2), T(0)}).End(), false},
      {"texdp3tex", SM3Asm(kPS12()).Op(83, {DT(1), T(0)}).End(), false},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      std::string keyedText, plainText;
      Program(row.tokens, &keyedText, keyed);
      Program(row.tokens, &plainText);
      // The discard may be printed under either name, so both are searched for.
      bool discards = keyedText.find("KILL") != std::string::npos || keyedText.find("DISCARD") != std::string::npos;
      EXPECT_EQ(discards, row.keyedLookup) << keyedText;
      // The same tokens without the tweak must not discard, which ties the discard above to the
      // key and not to the stream.
      EXPECT_EQ(plainText.find("DISCARD"), std::string::npos);
   }
}

}  // namespace
