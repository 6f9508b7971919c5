// The reference interpreter against results worked out by hand from the
// instruction set's definitions.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/stateFFP/tests/d3d9Ref.h"
#include "lib/stateFFP/tests/sm3Asm.h"

namespace {

// Assembles short Direct3D 9 token streams, runs them through D3D9Ref_Run and compares the
// registers it returns with numbers worked out by hand. The small helpers build operand tokens,
// and Inputs() gives the programs one common set of input registers. Pixel programs with a single
// expected colour sit in the Cases() table, while vertex streams, definitions and texture reads
// have tests of their own. Each test checks the error string before it looks at a register,
// because the results of a run that stopped early mean nothing.
constexpr uint32_t kPS3 = SM3_Version(true, 3, 0);
constexpr uint32_t kPS2 = SM3_Version(true, 2, 0);

uint32_t Dst(uint32_t type, uint32_t num, uint32_t mask = 0xF) { return SM3_Dst(type, num, mask); }
uint32_t Src(uint32_t type, uint32_t num, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(type, num, swz, mod);
}
// The last field marks the operand as relative. The register that supplies the offset is a
// separate token: ps_3_0 and vs_2_0 programs must pass kAL or a0 right after this operand, while
// the vs_1_1 program passes none.
uint32_t RelSrc(uint32_t type, uint32_t num) { return SM3Asm_EncodeSrc({type, num, SM3_SWZ_XYZW, 0, true}); }
// Serves twice: as the first operand of the loop instruction and as the address token that follows
// a RelSrc.
const uint32_t kAL = Src(SM3_REG_LOOP, 0, SM3_SWZ_XXXX);
const uint32_t kR0 = Dst(SM3_REG_TEMP, 0);
const uint32_t kOC0 = Dst(SM3_REG_COLOROUT, 0);

// Each v[n] is distinct, (n + 1, 10(n + 1), 0, 1), so a sum shows which registers went into it: v1
// is (2, 20, 0, 1). The w of 1 counts how many registers were added.
D3D9RefInputs Inputs()
{
   D3D9RefInputs in;
   for (uint32_t n = 0; n < 10; n++) {
      in.v[n] = {float(n + 1), 10.0f * float(n + 1), 0.0f, 1.0f};
   }
   return in;
}

// The expected colour is compared even when killed is true, so a killed program needs a correct
// oC0 as well.
struct RefCase {
   const char *name;
   std::vector<uint32_t> tokens;
   D3D9RefVec expect;
   bool killed = false;
};

// In the first loop aL takes 1, 2 and 3, so x is 2 + 3 + 4 = 9, y is 20 + 30 + 40 = 90 and w
// counts three additions. In the predicate case c0 > c1 gives p0 = (1, 0, 1, 0): the first mov may
// write xy but changes only x to 5, and the second, under not p0, may write zw but changes only w
// to 9.
std::vector<RefCase> Cases()
{
   // The rep would run ten times, but breakc compares r0.x >= 3 and leaves once r0.x has gone 1,
   // 2, 3, which gives three times c1. In the call case two calls make r0 (2, 2, 2, 2), and since
   // b0 is true, "if not b0" takes the else branch and adds 1 to y alone; the wrong branch would
   // show as 100 more in x.
   std::vector<RefCase> c;
   // aL runs from i.y in steps of i.z, i.x times; v[aL] past v9 reads 0.
   c.push_back({"loop sums v1..v3",
                SM3Asm(kPS3).Defi(0, 3, 1, 1, 0).Def(0, 0, 0, 0, 0).Op(1, {kR0, Src(SM3_REG_CONST, 0)})
                   .Op(27, {kAL, Src(SM3_REG_CONSTINT, 0)})
                   .Op(2, {kR0, Src(SM3_REG_TEMP, 0), RelSrc(SM3_REG_INPUT, 0), kAL})
                   .Op(29, {}).Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End(),
                {2 + 3 + 4, 90, 0, 3}});
   // Here aL takes 8, 9 and 10. Only v8 and v9 exist, so the third pass adds zero, and w ends at 2
   // rather than 3.
   c.push_back({"loop past v9 reads zero",
                SM3Asm(kPS3).Defi(0, 3, 8, 1, 0).Def(0, 0, 0, 0, 0).Op(1, {kR0, Src(SM3_REG_CONST, 0)})
                   .Op(27, {kAL, Src(SM3_REG_CONSTINT, 0)})
                   .Op(2, {kR0, Src(SM3_REG_TEMP, 0), RelSrc(SM3_REG_INPUT, 0), kAL})
                   .Op(29, {}).Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End(),
                {9 + 10, 190, 0, 2}});
   // breakc leaves the rep after the third add.
   c.push_back({"breakc ends a rep",
                SM3Asm(kPS3).Defi(0, 10, 0, 0, 0).Def(0, 0, 0, 0, 0).Def(1, 1, 2, 3, 4).Def(2, 3, 0, 0, 0)
                   .Op(1, {kR0, Src(SM3_REG_CONST, 0)}).Op(38, {Src(SM3_REG_CONSTINT, 0)})
                   .Op(2, {kR0, Src(SM3_REG_TEMP, 0), Src(SM3_REG_CONST, 1)})
                   .Op(45, {Src(SM3_REG_TEMP, 0, SM3_SWZ_XXXX), Src(SM3_REG_CONST, 2, SM3_SWZ_XXXX)}, 3)
                   .Op(39, {}).Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End(),
                {3, 6, 9, 12}});
   // setp_gt per component, then a predicated mov with p0.xyzw and with not p0.
   c.push_back({"predicated mov",
                SM3Asm(kPS3).Def(0, 1, -1, 1, -1).Def(1, 0, 0, 0, 0).Def(2, 5, 6, 7, 8).Def(3, 9, 9, 9, 9)
                   .Op(1, {kR0, Src(SM3_REG_CONST, 1)})
                   .Op(94, {Dst(SM3_REG_PREDICATE, 0), Src(SM3_REG_CONST, 0), Src(SM3_REG_CONST, 1)}, 1)
                   .OpEx({1, 0, 0, true}, {Dst(SM3_REG_TEMP, 0, 0x3), Src(SM3_REG_PREDICATE, 0), Src(SM3_REG_CONST, 2)})
                   .OpEx({1, 0, 0, true}, {Dst(SM3_REG_TEMP, 0, 0xC), Src(SM3_REG_PREDICATE, 0, SM3_SWZ_XYZW, 13),
                                            Src(SM3_REG_CONST, 3)})
                   .Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End(),
                {5, 0, 0, 9}});
   // A subroutine called twice; if/else on a boolean constant and its not.
   c.push_back({"call, ret and if b0 / not b0",
                SM3Asm(kPS3).Defb(0, true).Def(0, 0, 0, 0, 0).Def(1, 1, 1, 1, 1).Def(2, 100, 0, 0, 0)
                   .Op(1, {kR0, Src(SM3_REG_CONST, 0)})
                   .Op(25, {Src(SM3_REG_LABEL, 1)}).Op(25, {Src(SM3_REG_LABEL, 1)})
                   .Op(40, {Src(SM3_REG_CONSTBOOL, 0, SM3_SWZ_XXXX, 13)})
                   .Op(2, {kR0, Src(SM3_REG_TEMP, 0), Src(SM3_REG_CONST, 2)})
                   .Op(42, {}).Op(2, {Dst(SM3_REG_TEMP, 0, 0x2), Src(SM3_REG_TEMP, 0), Src(SM3_REG_CONST, 1)})
                   .Op(43, {}).Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).Op(28, {})
                   .Op(30, {Src(SM3_REG_LABEL, 1)}).Op(2, {kR0, Src(SM3_REG_TEMP, 0), Src(SM3_REG_CONST, 1)})
                   .Op(28, {}).End(),
                {2, 3, 2, 2}});
   // cmp, dp2add, lrp and the abs and negate modifiers.
   c.push_back({"cmp dp2add lrp",
                SM3Asm(kPS2).Def(0, -1, 2, -0.5f, 0.25f).Def(1, 3, 4, 5, 6).Def(2, 7, 8, 9, 10)
                   .Op(88, {Dst(SM3_REG_TEMP, 0, 0x3), Src(SM3_REG_CONST, 0), Src(SM3_REG_CONST, 1), Src(SM3_REG_CONST, 2)})
                   .Op(90, {Dst(SM3_REG_TEMP, 0, 0x4), Src(SM3_REG_CONST, 0, SM3_SWZ_XYZW, 11), Src(SM3_REG_CONST, 1),
                            Src(SM3_REG_CONST, 2, SM3_SWZ_WWWW, 1)})
                   .Op(18, {Dst(SM3_REG_TEMP, 0, 0x8), Src(SM3_REG_CONST, 0, SM3_SWZ_WWWW), Src(SM3_REG_CONST, 1),
                            Src(SM3_REG_CONST, 2)})
                   .Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End(),
                {7, 4, 1 * 3 + 2 * 4 - 10, 0.25f * (6 - 10) + 10}});
   // The mask 0x7 tests x, y and z, and z is -1. The mov after the kill must still run, since the
   // expected colour is checked as well as the flag.
   c.push_back({"texkill on a negative component",
                SM3Asm(kPS2).Def(0, 1, 1, -1, 1).Op(1, {kR0, Src(SM3_REG_CONST, 0)}).Op(65, {Dst(SM3_REG_TEMP, 0, 0x7)})
                   .Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End(),
                {1, 1, -1, 1}, true});
   return c;
}

TEST(D3D9Ref, WorkedPrograms)
{
   for (const RefCase &c : Cases()) {
      D3D9RefResult r = D3D9Ref_Run(c.tokens, Inputs());
      // ASSERT leaves the whole test, so programs later in the table are not run once one reports
      // an error.
      ASSERT_EQ(r.error, "") << c.name;
      EXPECT_EQ(r.killed, c.killed) << c.name;
      // Checked apart from the values, because an expected 0 could also match a register that no
      // instruction wrote.
      EXPECT_TRUE(r.oCWritten[0]) << c.name;
      for (int k = 0; k < 4; k++) {
         EXPECT_FLOAT_EQ(r.oC[0][k], c.expect[k]) << c.name << " component " << k;
      }
   }
}

// Vertex instructions: expp and logp in their vs_1_x forms and as plain
// exp2 and log2 from vs_2_0 on, the address register and the outputs.
TEST(D3D9Ref, VertexPrograms)
{
   const uint32_t vs11 = SM3_Version(false, 1, 1), vs20 = SM3_Version(false, 2, 0);
   const uint32_t oT0 = Dst(SM3_REG_OUTPUT, 0);
   struct VertexCase {
      const char *name;
      std::vector<uint32_t> tokens;
      D3D9RefVec expect;
   };
   // For 2.5 the vs_1_1 expp gives 2^2 = 4, the fraction 0.5, the full 2^2.5 and 1. For -10 logp
   // works on the magnitude: 10 = 1.25 * 2^3, so it gives exponent 3, mantissa 1.25, log2(10) and
   // 1. In the address case mov takes the floor of 2.7, which is 2, and reads c3; rounding to
   // nearest would read c4.
   const VertexCase cases[] = {
      {"expp 2.5 in vs_1_1", SM3Asm(vs11).Def(0, 0, 0, 0, 2.5f).Op(78, {oT0, Src(SM3_REG_CONST, 0, SM3_SWZ_WWWW)}).End(),
       {4, 0.5f, std::exp2(2.5f), 1}},
      {"expp 2.5 in vs_2_0", SM3Asm(vs20).Def(0, 0, 0, 0, 2.5f).Op(78, {oT0, Src(SM3_REG_CONST, 0, SM3_SWZ_WWWW)}).End(),
       {std::exp2(2.5f), std::exp2(2.5f), std::exp2(2.5f), std::exp2(2.5f)}},
      {"logp -10 in vs_1_1", SM3Asm(vs11).Def(0, -10, 0, 0, 0).Op(79, {oT0, Src(SM3_REG_CONST, 0, SM3_SWZ_XXXX)}).End(),
       {3, 1.25f, std::log2(10.0f), 1}},
      {"logp 8 in vs_2_0", SM3Asm(vs20).Def(0, 8, 0, 0, 0).Op(79, {oT0, Src(SM3_REG_CONST, 0, SM3_SWZ_XXXX)}).End(),
       {3, 3, 3, 3}},
      {"mov a0 from 2.7 reads c[a0.x + 1]",
       SM3Asm(vs11).Def(0, 2.7f, 0, 0, 0).Def(3, 5, 6, 7, 8)
          .Op(1, {Dst(SM3_REG_ADDR, 0, 1), Src(SM3_REG_CONST, 0, SM3_SWZ_XXXX)})
          .Op(1, {oT0, RelSrc(SM3_REG_CONST, 1)}).End(),
       {5, 6, 7, 8}},
   };
   for (const VertexCase &c : cases) {
      D3D9RefResult r = D3D9Ref_Run(c.tokens, Inputs());
      ASSERT_EQ(r.error, "") << c.name;
      for (int k = 0; k < 4; k++) {
         EXPECT_FLOAT_EQ(r.output[0][k], c.expect[k]) << c.name << " component " << k;
      }
   }
}

// The shader's definitions win over the constants the caller sets, even
// when the def comes after the read.
TEST(D3D9Ref, DefinitionsWinForTheWholeRun)
{
   // c4 is set here and defined again in the stream, while c5 comes from the caller alone. The sum
   // therefore shows both sources: x is 10 + 5 = 15, where the caller's c4 would have given 6.
   D3D9RefInputs in = Inputs();
   in.c[4] = {1, 2, 3, 4};
   in.c[5] = {5, 5, 5, 5};
   auto tokens = SM3Asm(kPS3).Op(2, {kOC0, Src(SM3_REG_CONST, 4), Src(SM3_REG_CONST, 5)}).Def(4, 10, 20, 30, 40).End();
   D3D9RefResult r = D3D9Ref_Run(tokens, in);
   ASSERT_EQ(r.error, "");
   EXPECT_FLOAT_EQ(r.oC[0][0], 15);
   EXPECT_FLOAT_EQ(r.oC[0][3], 45);
}

// Texture reads go to the callback with texldp's divided coordinate and
// texldb's bias; the sampler swizzle applies to the texel.
TEST(D3D9Ref, SamplingThroughTheCallback)
{
   // The w of 2 acts as the divisor in the first read and as the bias in the second.
   D3D9RefInputs in = Inputs();
   in.t[0] = {2, 4, 6, 2};
   // The callback records its arguments here, so the order of the entries is the order of the
   // reads.
   std::vector<std::pair<D3D9RefVec, float>> calls;
   in.sample = [&](uint32_t s, const D3D9RefVec &coord, uint32_t opcode, float lod) {
      EXPECT_EQ(s, 1u);
      EXPECT_EQ(opcode, 66u);
      calls.push_back({coord, lod});
      return D3D9RefVec{0.1f, 0.2f, 0.3f, 0.4f};
   };
   // In a pixel stream SM3_REG_ADDR names the t registers. Control 1 divides t0 by its w, giving
   // (1, 2, 3) for xyz, and control 2 leaves xyz alone and passes w as the bias. The reversed
   // swizzle on the first read turns the texel (0.1, 0.2, 0.3, 0.4) into (0.4, 0.3, 0.2, 0.1).
   auto tokens = SM3Asm(kPS2).DclSampler(1, 2)
                    .Op(66, {kR0, Src(SM3_REG_ADDR, 0), Src(SM3_REG_SAMPLER, 1, SM3_Swizzle(3, 2, 1, 0))}, 1)
                    .Op(66, {Dst(SM3_REG_TEMP, 1), Src(SM3_REG_ADDR, 0), Src(SM3_REG_SAMPLER, 1)}, 2)
                    .Op(1, {kOC0, Src(SM3_REG_TEMP, 0)}).End();
   D3D9RefResult r = D3D9Ref_Run(tokens, in);
   ASSERT_EQ(r.error, "");
   // Must be an ASSERT, since the lines below index both entries.
   ASSERT_EQ(calls.size(), 2u);
   EXPECT_FLOAT_EQ(calls[0].first[0], 1.0f);
   EXPECT_FLOAT_EQ(calls[0].first[2], 3.0f);
   EXPECT_FLOAT_EQ(calls[1].first[0], 2.0f);
   EXPECT_FLOAT_EQ(calls[1].second, 2.0f);
   EXPECT_FLOAT_EQ(r.oC[0][0], 0.4f);
   EXPECT_FLOAT_EQ(r.oC[0][3], 0.1f);
}

// A vertex stream: mova rounds to nearest, c[a0.x + n] reads relative to it,
// and the outputs land in their files.
TEST(D3D9Ref, VertexOutputsAndAddressRegister)
{
   D3D9RefInputs in = Inputs();
   in.c[0] = {1.6f, 0, 0, 0};
   in.c[3] = {7, 8, 9, 10};
   const uint32_t a0 = SM3_Src(SM3_REG_ADDR, 0, SM3_SWZ_XXXX);
   // mova rounds 1.6 to 2, so c[a0.x + 1] is c3; a floor would give 1 and read c2. The a0 token
   // follows the relative operand, as vs_2_0 requires.
   auto tokens = SM3Asm(SM3_Version(false, 2, 0))
                    .Op(46, {SM3_Dst(SM3_REG_ADDR, 0, 0x1), Src(SM3_REG_CONST, 0, SM3_SWZ_XXXX)})
                    .Op(1, {SM3_Dst(SM3_REG_RASTOUT, 0), RelSrc(SM3_REG_CONST, 1), a0})
                    .Op(1, {SM3_Dst(SM3_REG_OUTPUT, 2), Src(SM3_REG_INPUT, 1)})
                    .Op(1, {SM3_Dst(SM3_REG_ATTROUT, 1), Src(SM3_REG_INPUT, 2, SM3_SWZ_YYYY)})
                    .End();
   D3D9RefResult r = D3D9Ref_Run(tokens, in);
   ASSERT_EQ(r.error, "");
   // Exact comparison is right here, because the movs copy values without arithmetic.
   EXPECT_EQ(r.rastOut[0], (D3D9RefVec{7, 8, 9, 10}));
   EXPECT_EQ(r.output[2], in.v[1]);
   EXPECT_EQ(r.attrOut[1], (D3D9RefVec{30, 30, 30, 30}));
}

TEST(D3D9Ref, UnknownInstructionIsAnError)
{
   auto tokens = SM3Asm(SM3_Version(true, 1, 4)).Op(64, {kR0}).End();  // texcrd of ps_1_4
   // Only the presence of an error is checked, so its wording may change freely.
   EXPECT_NE(D3D9Ref_Run(tokens, Inputs()).error, "");
}

}  // namespace
