// What the parser writes into the program records, the test encoder's own
// check, long subroutine chains, and the failure contract of ParseSM4.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"
#include "public/qelBuild.h"

using namespace sm4enc;
using sm4test::Bytes;
using sm4test::ParsePoolBlocks;

namespace {

// Builds SM4 and SM5 token streams with the test encoder, parses them and compares the resulting
// records field by field. The encoder is first checked against literal words, because the later
// tests rely on its output. Most parses go through Parsed, which frees the program when it leaves
// scope. Tests that care about ownership read the parse pool's block count before and after, so a
// Parsed object must be gone before the second reading. The rest covers subroutine chains,
// programs kept between a check and a parse, and what a failed parse leaves behind.
TEST(SM4Encoder, MatchesKnownEncodings)
{
   // add_sat r0.xy, r1.x, l(1.0)
   Inst add(kAdd);
   // The controls start at bit 11 of the opcode token, so bit 2 here lands on bit 13, the 0x2000
   // of the first expected word.
   add.controls = 1u << 2;  // bit 13
   add.operands = {Dst(0, 0, "xy"), Sel(0, 1, 'x'), Imm(F(1.0f))};
   // The 07 at the top of the first word is the instruction's length, itself included. In the
   // second word the 3 is the write mask xy, and the last word is the bit pattern of 1.0f.
   const Words expected = {0x07002000, 0x00100032, 0x00000000, 0x0010000A,
                           0x00000001, 0x00004001, 0x3F800000};
   EXPECT_EQ(add.Encode(), expected);
   EXPECT_EQ(Ret(), Words{0x0100003E});
}

// Owns one parsed program for the length of a scope. The destructor frees it whether or not the
// parse succeeded, so callers test ok and never free it themselves. Flags default to 3, which
// leaves signatures unsynthesised.
struct Parsed {
   SM4Program program{};
   bool ok = false;
   explicit Parsed(const Words &w, uint32_t flags = 3)
   {
      ok = ShaderParse_ParseSM4(w.data(), Bytes(w), flags, &program);
   }
   ~Parsed() { ShaderParse_FreeSM4(&program); }
   const SM4Instruction &operator[](uint32_t i) const { return program.instructions[i]; }
};

TEST(SM4Decode, OperandsModifiersAndOpcodeData)
{
   // Encodes cb0[r0.x + 2].yzwx: the 1 picks the second index and the 3 makes it an immediate plus
   // a relative register. Modifier 3 is negate and absolute value together.
   Op cbRel = WithRelative(Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 2, "yzwx"), 1, 3, RelR(0, 'x'));
   cbRel.modifier = 3;
   Inst sample(kSample);
   // The offsets are signed four-bit fields from bit 9 upwards, so 0xF at bit 13 reads as -1 and
   // the untouched third field as 0.
   sample.ext = {1u | 1u << 9 | 0xFu << 13};  // offsets (1, -1, 0)
   sample.operands = {Dst(0, 0), Src(0, 1, "xyxx"), Src(SM4_OPERAND_RESOURCE, 0),
                      Bare(SM4_OPERAND_SAMPLER, 0)};
   Inst addSat(kAdd);
   addSat.controls = 1u << 2;
   addSat.operands = {Dst(0, 0, "xy"), Sel(0, 1, 'x'), Imm(F(1.0f))};
   // The first list is the input signature, here register 1 with mask 3 (xy), the second the
   // output signature and the empty third the patch constants.
   Signature sig{{{1, 0, 3, 0, 0}}, {{0, 0, 0xF, 0, 0}}, {}};
   // The checks below address instructions by their position in this list, so inserting one shifts
   // every later index.
   const Words w = Program(
      kPixel, 0x50,
      {I(kDclGlobalFlags, {}, 1),
       I(kDclConstantBuffer, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 4)}, 1),
       IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x5555}, 3),
       I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 0)}),
       I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1, "xy")}, 2),
       I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}),
       IW(kDclTemps, {2}),
       IW(kDclIndexableTemp, {0, 4, 4}),
       addSat.Encode(),                                                       // 8
       I(kMov, {Dst(0, 1), cbRel}),                                           // 9
       I(kMov, {Dst(0, 0), WithRelative(Src2(3, 0, 1), 1, 3, RelR(1, 'y'))}), // 10
       sample.Encode(),                                                       // 11
       I(kIf, {Sel(0, 0, 'x')}, 1u << 7),                                     // 12: bit 18
       I(kEndif),
       I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src(0, 0)}),
       Ret()},
      &sig);
   Parsed p(w);
   ASSERT_TRUE(p.ok);
   const SM4Program &prog = p.program;
   EXPECT_EQ(prog.type, SM4_PROGRAM_PIXEL);
   // The version byte 0x50 is stored as the decimal number 50, major times ten plus minor.
   EXPECT_EQ(prog.version, 50u);
   ASSERT_EQ(prog.numInstructions, 16u);
   ASSERT_EQ(prog.numInputSignature, 1u);
   EXPECT_EQ(prog.inputSignature[0].registerIndex, 1u);
   EXPECT_EQ(prog.inputSignature[0].mask, 3u);
   ASSERT_EQ(prog.numOutputSignature, 1u);
   EXPECT_EQ(prog.outputSignature[0].mask, 0xFu);
   EXPECT_EQ(prog.numPatchConstantSignature, 0u);
   EXPECT_EQ(prog.patchConstantSignature, nullptr);

   EXPECT_EQ(p[0].opData[0], 1u);  // refactoring allowed
   EXPECT_EQ(p[1].opData[0], 1u);  // dynamically indexed
   EXPECT_EQ(p[1].src[0].index[1].value, 4u);
   EXPECT_EQ(p[2].opData[0], 3u);  // texture2d
   // The return type word 0x5555 holds one nibble per component, and they are unpacked into
   // opData[2] to opData[5].
   for (int k = 2; k <= 5; k++) {
      EXPECT_EQ(p[2].opData[k], 5u);
   }
   EXPECT_EQ(p[4].opData[0], 2u);  // linear
   // For a destination, swizzle[0] holds the write mask rather than a component selector: xy gives
   // 1 + 2 = 3.
   EXPECT_EQ(p[4].dst[0].swizzle[0], 3u);
   EXPECT_EQ(p[6].opData[0], 2u);
   EXPECT_EQ(p[7].opData[1], 4u);

   const SM4Instruction &add = p[8];
   EXPECT_EQ(add.opcode, kAdd);
   EXPECT_EQ(add.saturate, 1);
   EXPECT_EQ(add.numDst, 1u);
   EXPECT_EQ(add.numSrc, 2u);
   EXPECT_EQ(add.dst[0].numComponents, SM4_COMPONENTS_FOUR);
   EXPECT_EQ(add.dst[0].swizzle[0], 3u);
   EXPECT_EQ(add.src[0].selectionMode, SM4_SELECT_ONE);
   EXPECT_EQ(add.src[0].index[0].value, 1u);
   EXPECT_EQ(add.src[1].type, SM4_OPERAND_IMMEDIATE32);
   EXPECT_EQ(add.src[1].numComponents, SM4_COMPONENTS_ONE);
   EXPECT_EQ(add.src[1].immediate[0], F(1.0f));

   const SM4Operand &cb = p[9].src[0];
   EXPECT_EQ(cb.type, SM4_OPERAND_CONSTANT_BUFFER);
   EXPECT_EQ(cb.modifier, 3u);
   EXPECT_EQ(cb.indexDimension, 2u);
   EXPECT_EQ(cb.selectionMode, SM4_SELECT_SWIZZLE);
   const uint32_t yzwx[4] = {1, 2, 3, 0};
   for (int k = 0; k < 4; k++) {
      EXPECT_EQ(cb.swizzle[k], yzwx[k]);
   }
   EXPECT_EQ(cb.index[0].representation, SM4_INDEX_IMMEDIATE);
   EXPECT_EQ(cb.index[1].representation, SM4_INDEX_IMMEDIATE_PLUS_RELATIVE);
   // The constant part of the index stays in value, while the register added to it is described in
   // relative.
   EXPECT_EQ(cb.index[1].value, 2u);
   EXPECT_EQ(cb.index[1].relative.type, SM4_OPERAND_TEMP);
   EXPECT_EQ(cb.index[1].relative.index0, 0u);
   EXPECT_EQ(cb.index[1].relative.swizzle[0], 0u);
   EXPECT_EQ(cb.index[1].relative.selectionMode, SM4_SELECT_ONE);

   const SM4Operand &x = p[10].src[0];
   EXPECT_EQ(x.type, SM4_OPERAND_INDEXABLE_TEMP);
   EXPECT_EQ(x.index[1].value, 1u);
   EXPECT_EQ(x.index[1].relative.index0, 1u);
   EXPECT_EQ(x.index[1].relative.swizzle[0], 1u);  // .y

   const SM4Instruction &s = p[11];
   EXPECT_EQ(s.texelOffset[0], 1);
   EXPECT_EQ(s.texelOffset[1], -1);
   EXPECT_EQ(s.texelOffset[2], 0);
   EXPECT_EQ(s.numSrc, 3u);
   EXPECT_EQ(s.src[1].type, SM4_OPERAND_RESOURCE);
   EXPECT_EQ(s.src[2].numComponents, SM4_COMPONENTS_NONE);

   EXPECT_EQ(p[12].opData[0], 1u);  // non-zero test
   EXPECT_EQ(p[14].dst[0].type, SM4_OPERAND_OUTPUT);
}

TEST(SM4Decode, ExtendedTokensIcbAndLabels)
{
   Inst ld(kLd);
   // The low bits tell the two extended tokens apart: 2 carries the resource dimension, here 3 at
   // bit 6, and 3 carries four return types, one per nibble from bit 6, here 1, 2, 3 and 5.
   ld.ext = {2u | 3u << 6, 3u | 1u << 6 | 2u << 10 | 3u << 14 | 5u << 18};
   ld.operands = {Dst(0, 0), Src(0, 0), Src(SM4_OPERAND_RESOURCE, 0)};
   const Words icb = {1, 2, 3, 4, 5, 6, 7, 8};
   const Words w = Program(kVertex, 0x50,
                           {CustomData(3, icb),
                            IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x5555}, 3),
                            IW(kDclTemps, {1}), ld.Encode(),
                            I(kCall, {Bare(SM4_OPERAND_LABEL, 7)}), Ret(),
                            I(kLabel, {Bare(SM4_OPERAND_LABEL, 7)}), Ret()});
   Parsed p(w);
   ASSERT_TRUE(p.ok);
   EXPECT_EQ(p[0].opData[0], 3u);
   // The payload size is counted in words, so these 8 words are the 32 bytes compared below.
   EXPECT_EQ(p[0].opData[4], 8u);
   ASSERT_NE(p[0].payload, nullptr);
   EXPECT_EQ(std::memcmp(p[0].payload, icb.data(), 32), 0);
   EXPECT_EQ(p[3].hasResourceDim, 1);
   EXPECT_EQ(p[3].resourceDim, 3u);
   EXPECT_EQ(p[3].hasReturnType, 1);
   const uint32_t rt[4] = {1, 2, 3, 5};
   for (int k = 0; k < 4; k++) {
      EXPECT_EQ(p[3].returnType[k], rt[k]);
   }
   EXPECT_EQ(p[4].src[0].index[0].value, 7u);
   // Counts the labels defined, not the highest label number, so label 7 alone gives 1.
   EXPECT_EQ(p.program.numLabels, 1);
}

TEST(SM4Decode, SynthesisedSignatures)
{
   // No signature is passed, so entries can only come from the declarations: v2.xy as input and o0
   // as output.
   const Words vs = Program(kVertex, 0x40,
                            {I(kDclInput, {Dst(SM4_OPERAND_INPUT, 2, "xy")}),
                             IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {1}), Ret()});
   {
      Parsed p(vs, 7);
      ASSERT_TRUE(p.ok);
      ASSERT_EQ(p.program.numInputSignature, 1u);
      EXPECT_EQ(p.program.inputSignature[0].registerIndex, 2u);
      EXPECT_EQ(p.program.inputSignature[0].mask, 3u);
      // Component type 3 is float, which is what a synthesised entry gets when the declaration
      // names no type.
      EXPECT_EQ(p.program.inputSignature[0].componentType, 3u);
      ASSERT_EQ(p.program.numOutputSignature, 1u);
      EXPECT_EQ(p.program.outputSignature[0].mask, 0xFu);
   }
   {
      Parsed p(vs, 3);  // not asked for
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.program.numInputSignature, 0u);
      EXPECT_EQ(p.program.numOutputSignature, 0u);
   }
   const Words ps = Program(kPixel, 0x41,
                            {I(kDclOutput, {Dst0(SM4_OPERAND_OUTPUT_DEPTH, 1)}),
                             I(kDclOutput, {Dst0(SM4_OPERAND_OUTPUT_COVERAGE_MASK, 0)}), Ret()});
   Parsed p(ps, 7);
   ASSERT_TRUE(p.ok);
   ASSERT_EQ(p.program.numOutputSignature, 2u);
   // Depth and coverage outputs have no register number, so both entries carry the marker value.
   // The component type still differs: 3 (float) for depth, 1 (unsigned integer) for coverage.
   EXPECT_EQ(p.program.outputSignature[0].registerIndex, kSM4NoRegister);
   EXPECT_EQ(p.program.outputSignature[0].componentType, 3u);
   EXPECT_EQ(p.program.outputSignature[1].registerIndex, kSM4NoRegister);
   EXPECT_EQ(p.program.outputSignature[1].componentType, 1u);
}

// main calls l0, each li calls l(i+1); `cycle` makes the last call l0.
Words SubroutineChain(uint32_t count, bool cycle)
{
   // The upper half of the first word is the program type, 1 for vertex, and the low byte is
   // version 4.0. The second word is the total length, filled in at the end once it is known.
   Words w{0x00010040, 0};
   Append(w, I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}));
   Append(w, Ret());
   for (uint32_t i = 0; i < count; i++) {
      Append(w, I(kLabel, {Bare(SM4_OPERAND_LABEL, i)}));
      if (i + 1 < count || cycle) {
         // With count 3 and cycle set, l2 calls (2 + 1) % 3 = l0. Without cycle the last label has
         // no call and just returns.
         Append(w, I(kCall, {Bare(SM4_OPERAND_LABEL, (i + 1) % count)}));
      }
      Append(w, Ret());
   }
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

TEST(SM4Decode, LongSubroutineChainsWithoutRecursion)
{
   const uint64_t before = ParsePoolBlocks();
   EXPECT_TRUE(sm4test::Validate(SM4_PROGRAM_VERTEX, SubroutineChain(10000, false)));
   // The same chain, except that the last subroutine calls l0 again. A shader subroutine may not
   // reach itself, so this single added call must turn acceptance into refusal.
   EXPECT_FALSE(sm4test::Validate(SM4_PROGRAM_VERTEX, SubroutineChain(10000, true)));
   EXPECT_EQ(ParsePoolBlocks(), before);
   Parsed p(SubroutineChain(10000, false));
   ASSERT_TRUE(p.ok);
   // One label per link, so the count must hold well over a byte's range.
   EXPECT_EQ(p.program.numLabels, 10000);
}

TEST(SM4Decode, ValidateNeedsWholeTokens)
{
   const Words w = Program(kVertex, 0x40, {Ret()});
   EXPECT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, w.data(), Bytes(w), 3));
   // The size is given in bytes, and one byte less cuts the last token short.
   EXPECT_FALSE(ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, w.data(), Bytes(w) - 1, 3));
}

// A check with SM4_PARSE_KEEP hands its program to the define's parse only
// for the very words and flags it checked; anything else parses afresh.
TEST(SM4Decode, AKeptCheckServesOnlyTheSameWordsAndFlags)
{
   // vs: mov o0, l(7, 0, 0, 0); no signatures, so flags 7 synthesise one.
   const Words checked = Program(kVertex, 0x40,
                                 {IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {1}),
                                  I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Imm4(7, 0, 0, 0)}), Ret()});
   size_t immediate = 0;
   // Finds the mov's immediate by its value, keeping the last match. Index 0 can stand for "not
   // found" because that word belongs to the stream's header.
   for (size_t i = 0; i < checked.size(); i++) {
      immediate = checked[i] == 7 ? i : immediate;
   }
   ASSERT_NE(immediate, 0u);
   struct Row {
      const char *name;
      uint32_t defineValue;  // the word the define sees in place of the 7
      uint32_t flags;
      uint32_t outputSignatures;
   };
   const Row rows[] = {
      {"the same words", 7, 3, 0},
      {"one word changed after the check", 9, 3, 0},
      {"synthesised signatures asked for", 7, 7, 1},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      const uint64_t before = ParsePoolBlocks();
      ASSERT_TRUE(sm4test::Validate(SM4_PROGRAM_VERTEX, checked, 3 | SM4_PARSE_KEEP));
      EXPECT_GT(ParsePoolBlocks(), before) << "the program is kept";
      // The define parses a separate copy, so even the unchanged row has its words at another
      // address than the ones checked.
      Words define = checked;
      define[immediate] = row.defineValue;
      {
         Parsed p(define, row.flags);
         ASSERT_TRUE(p.ok);
         ASSERT_EQ(p.program.numInstructions, 3u);
         // In the second row this must be 9; a 7 would mean that the kept program was handed out
         // for words it was not built from.
         EXPECT_EQ(p[1].src[0].immediate[0], row.defineValue);
         EXPECT_EQ(p.program.numOutputSignature, row.outputSignatures);
      }
      // Holds for the mismatching rows too: a parse that cannot use the kept program still
      // releases it. The Parsed above has already been destroyed, so only a leftover kept program
      // could raise the count.
      EXPECT_EQ(ParsePoolBlocks(), before) << "nothing stays once the define has parsed";
      Parsed again(checked);
      ASSERT_TRUE(again.ok);
      EXPECT_EQ(again[1].src[0].immediate[0], 7u) << "a second parse of the checked words";
   }
   // What a check keeps goes with a drop, or with the next keeping check
   // whether or not that one accepts its stream; a check without the flag
   // keeps nothing.
   const uint64_t before = ParsePoolBlocks();
   EXPECT_TRUE(sm4test::Validate(SM4_PROGRAM_VERTEX, checked, 3));
   EXPECT_EQ(ParsePoolBlocks(), before);
   ASSERT_TRUE(sm4test::Validate(SM4_PROGRAM_VERTEX, checked, 3 | SM4_PARSE_KEEP));
   ShaderParse_DropKeptSM4();
   EXPECT_EQ(ParsePoolBlocks(), before);
   ASSERT_TRUE(sm4test::Validate(SM4_PROGRAM_VERTEX, checked, 3 | SM4_PARSE_KEEP));
   // A vertex stream checked as a pixel shader is refused. The program kept by the line above must
   // be gone all the same, which the block count then shows.
   EXPECT_FALSE(sm4test::Validate(SM4_PROGRAM_PIXEL, checked, 3 | SM4_PARSE_KEEP));
   EXPECT_EQ(ParsePoolBlocks(), before);
}

// Allocates the icb, signatures and label lists before failing at the end.
Words LateFailure()
{
   Signature sig{{{0, 0, 0xF, 0, 0}}, {{0, 0, 0xF, 0, 0}}, {}};
   // The call names label 3, which is never defined. That cannot be known before the whole stream
   // has been read, and by then the earlier parts have been allocated.
   return Program(kVertex, 0x40,
                  {CustomData(3, Words(16, 1)), I(kCall, {Bare(SM4_OPERAND_LABEL, 3)}), Ret()}, &sig);
}

#if QEL_BUILD_TYPE == 5
// The parse runs in the death test's child process, and the text it prints while stopping must
// match "ASSERT".
TEST(SM4DecodeDeathTest, ParseOfAnInvalidStreamStopsTheDebugBuild)
{
   const Words w = LateFailure();
   SM4Program program;
   EXPECT_DEATH(ShaderParse_ParseSM4(w.data(), Bytes(w), 3, &program), "ASSERT");
}
#else
TEST(SM4Decode, FailedParseLeavesNothing)
{
   const uint64_t before = ParsePoolBlocks();
   const Words w = LateFailure();
   SM4Program program;
   // In this build a refused stream returns false instead of stopping. No free follows, because
   // the counts and pointers checked below must be zero and null and the pool must be back at its
   // earlier level.
   EXPECT_FALSE(ShaderParse_ParseSM4(w.data(), Bytes(w), 3, &program));
   EXPECT_EQ(program.numInstructions, 0u);
   EXPECT_EQ(program.instructions, nullptr);
   EXPECT_EQ(program.numInputSignature, 0u);
   EXPECT_EQ(program.inputSignature, nullptr);
   EXPECT_EQ(program.outputSignature, nullptr);
   EXPECT_EQ(ParsePoolBlocks(), before);
}
#endif

}  // namespace
