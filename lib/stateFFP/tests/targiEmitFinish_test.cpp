// Finishing programs, output signatures and fixed-function constant operands.
#include "lib/stateFFP/tests/targiEmitTestUtil.h"
#include "lib/targi/targiOpcodes.h"

namespace {

// Finishes programs of several shapes and checks what comes out: header and body lengths, buffer
// size, output signature and the table of constant references. Each test creates a context for one
// shader type and emits into it. Most then hand it to FinishedProgram, which gives access to the
// words, the output struct and the signature; the others call finish or a query directly and
// destroy the context themselves. The death tests also match a source path in the message, so a
// crash somewhere else does not count as a pass.
class TARGIEmitFinish : public TARGIPoolTest {};
using TARGIEmitFinishDeathTest = TARGIEmitFinish;

// Zero is excluded by hand, because 0 & (0 - 1) is 0 and would pass. For 8 the result is 8 & 7 =
// 0; for 12 it is 12 & 11 = 8, so 12 is rejected.
bool IsPowerOfTwo(uint32_t v)
{
   return v != 0 && (v & (v - 1)) == 0;
}

TEST_F(TARGIEmitFinish, EmptyProgramPerType)
{
   for (uint32_t type = 0; type < TARGI_SHADER_COUNT; type++) {
      TARGIEmitContext *ctx = TARGIEmit_Create(type);
      FinishedProgram p(ctx);
      // Word 0 includes the two header words themselves, so an empty body gives 2 and not 0.
      EXPECT_EQ(p.words()[0], 2u);
      EXPECT_EQ(p.words()[1], type);
      EXPECT_EQ(p.out.constRefs.numRefs, 0u);
      // With no reference recorded slotMin still holds a nonzero value, so look at numRefs before
      // using it as a slot.
      EXPECT_EQ(p.out.constRefs.slotMin, 183u);
      EXPECT_TRUE(IsPowerOfTwo(p.out.bufferWords));
      EXPECT_GE(p.out.bufferWords, p.length());
      EXPECT_EQ(p.sig.count, 0u);
   }
}

TEST_F(TARGIEmitFinish, BufferIsAPowerOfTwoHoldingTheProgram)
{
   // A MOV between plain temporaries takes 4 words: the instruction, one for the destination and
   // two for the source. With the header, 1000 of them make 4002 words, so the smallest buffer
   // that passes is 4096.
   for (uint32_t n : {1u, 3u, 100u, 1000u}) {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      for (uint32_t i = 0; i < n; i++) {
         TARGIOperand d = TARGIEmit_Temp(0), s = TARGIEmit_Temp(1);
         TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &d, 1, &s, TARGIInstrExtras{});
      }
      FinishedProgram p(ctx);
      EXPECT_EQ(p.length(), 2 + 4 * n);
      EXPECT_EQ(TARGIFormat_BodyLength(p.words()), 4 * n);
      EXPECT_TRUE(IsPowerOfTwo(p.out.bufferWords)) << p.out.bufferWords;
      EXPECT_GE(p.out.bufferWords, p.length());
   }
}

TEST_F(TARGIEmitFinish, SignatureHoldsFortyOutputs)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_GEOM);
   // Outputs 32 to 39 reuse registers 0 to 7 on stream 1. Output 35 has register 3 and mask X <<
   // 3, exactly as output 3 has on stream 0, so an equal register and mask must not merge two
   // outputs.
   for (uint32_t i = 0; i < 40; i++) {
      TARGIEmit_OutputAtRegisterStream(ctx, TARGI_SEM_GENERIC, i, i % 32, TARGI_MASK_X << (i % 4), i / 32);
   }
   TARGIEmitOutput out{};
   auto *sig = new TARGIOutputSignature();  // on the heap so that ASan sees its end
   TARGIEmit_Finish(ctx, &out, sig);
   // The program in out outlives the context and is freed on its own below.
   TARGIEmit_Destroy(ctx);
   ASSERT_EQ(sig->count, 40u);
   for (uint32_t i = 0; i < 40; i++) {
      EXPECT_EQ(sig->entries[i].reg, i % 32);
      EXPECT_EQ(sig->entries[i].semantic, TARGI_SEM_GENERIC);
      EXPECT_EQ(sig->entries[i].semanticIndex, i);
      EXPECT_EQ(sig->entries[i].mask, TARGI_MASK_X << (i % 4));
   }
   delete sig;
   TARGIEmit_FreeProgram(out.program);
}

TEST_F(TARGIEmitFinish, OutputsPositionLast)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   TARGIOutputSignatureEntry e[4] = {};
   EXPECT_FALSE(TARGIEmit_GetOutputsPositionLast(ctx, e, 3));
   EXPECT_EQ(e[0].mask, 0u);  // nothing appended without POSITION
   TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_POSITION, 0, TARGI_MASK_XY);
   TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY);
   // Only the order of the entries changes. The registers stay as they were handed out, in order
   // of declaration: POSITION 0, COLOR 1, GENERIC 2.
   EXPECT_TRUE(TARGIEmit_GetOutputsPositionLast(ctx, e, 3));
   EXPECT_EQ(e[0].semantic, TARGI_SEM_COLOR);
   EXPECT_EQ(e[1].semantic, TARGI_SEM_GENERIC);
   EXPECT_EQ(e[1].reg, 2u);
   EXPECT_EQ(e[2].semantic, TARGI_SEM_POSITION);
   // POSITION was declared with XY only, yet it is reported with all four components.
   EXPECT_EQ(e[2].mask, TARGI_MASK_XYZW);
   EXPECT_EQ(e[2].reg, 0u);
   TARGIEmit_Destroy(ctx);
}

TEST_F(TARGIEmitFinish, OutputsPositionLastClampsToTheOutputCount)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_COLOR, 0, 3, TARGI_MASK_XYZW);
   TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 0, 4, TARGI_MASK_XYZW);
   TARGIOutputSignatureEntry e[8];
   // The fill shows which entries the call left alone: an untouched reg still reads 0xEE.
   std::memset(e, 0xEE, sizeof e);
   // Asking for more than exist must not invent POSITION outputs at register 0.
   EXPECT_FALSE(TARGIEmit_GetOutputsPositionLast(ctx, e, 8));
   EXPECT_EQ(e[0].reg, 3u);
   EXPECT_EQ(e[1].reg, 4u);
   EXPECT_EQ(e[2].reg, 0xEE);
   TARGIEmit_Destroy(ctx);
}

TEST_F(TARGIEmitFinishDeathTest, BodyPastTwentyFourBitsDies)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
         TARGIOperand src[5];
         for (TARGIOperand &s : src) {
            // This is the longest operand form: both indices are relative and each address has a
            // second index. It costs 1 + 5 = 6 words per destination and 2 + 5 = 7 per source, so
            // an instruction takes 1 + 12 + 35 = 47. The total of 16,779,000 is just above
            // 16,777,216.
            s = TARGIEmit_MakeOperand(TARGI_FILE_IN, 2, 0);
            s.rel0.relative = s.rel1.relative = 1;
            s.rel0.indexCount = s.rel1.indexCount = 2;
         }
         TARGIOperand dst[2];
         dst[0] = src[0];
         dst[1] = src[1];
         // 47 words per instruction: 357,000 of them pass 2^24 words.
         for (int i = 0; i < 357000; i++) {
            TARGIEmit_Instruction(ctx, TARGI_OP_MAD, 2, dst, 5, src, TARGIInstrExtras{});
         }
         TARGIEmitOutput out;
         TARGIEmit_Finish(ctx, &out, nullptr);
      },
      "VERIFY lib/stateFFP/targiEmitFlush");
}

// ---------------------------------------------------------------- constant references

TEST_F(TARGIEmitFinish, FixedFunctionOperands)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   TARGIOperand m0 = TARGIEmit_FFPMatrix(ctx, 7, 0);
   // Equal arguments share a slot, so this returns 0 again and the next new reference gets 1.
   TARGIOperand m0b = TARGIEmit_FFPMatrix(ctx, 7, 0);
   TARGIOperand m1 = TARGIEmit_FFPMatrix(ctx, 7, 1);
   TARGIOperand l = TARGIEmit_FFPLight(ctx, 0, 2);
   TARGIOperand d = TARGIEmit_FFPDerived(ctx, 12);
   TARGIOperand c = TARGIEmit_FFPCombiner(ctx, 3, 1);
   EXPECT_EQ(m0.file, TARGI_FILE_CONSTSCRATCH);
   EXPECT_EQ(m0.index0, 0);
   EXPECT_EQ(m0b.index0, 0);
   EXPECT_EQ(m1.index0, 1);
   EXPECT_EQ(l.index0, 2);
   EXPECT_EQ(d.index0, 3);
   EXPECT_EQ(c.index0, 4);
   TARGIOperand v = TARGIEmit_VSConstRef(ctx, 0, 7);
   EXPECT_EQ(v.file, TARGI_FILE_CONST);
   EXPECT_EQ(v.index0, 7);
   EXPECT_EQ(TARGIEmit_PSConstRef(ctx, 1, 3).file, TARGI_FILE_CONSTBOOL);
   EXPECT_EQ(TARGIEmit_VSConstRef(ctx, 2, 5).file, TARGI_FILE_CONSTINT);
   // A count of 0 still declares one register, which is why 20 to 20 is expected below.
   TARGIEmit_DeclareVSConstRange(ctx, 20, 0);
   TARGIEmit_DeclareVSConstRange(ctx, 30, 3);
   const StateRefTable *t = TARGIEmit_GetConstRefs(ctx);
   EXPECT_EQ(t->numRefs, 5u);
   EXPECT_EQ(t->stateMask, 0x100u | 0x300u | 0x11u | 0x20u | 0x1000u);
   EXPECT_EQ(t->floatMin, 7u);
   // The maximum is inclusive: 30 + 3 - 1 = 32.
   EXPECT_EQ(t->floatMax, 32u);
   EXPECT_EQ(t->intMax, 5u);
   EXPECT_EQ(t->boolMax, 3u);
   uint32_t def[4] = {1, 2, 3, 4};
   TARGIEmit_AddDefConst(ctx, 9, def);
   FinishedProgram p(ctx);
   EXPECT_EQ(p.out.constRefs.numRefs, 5u);
   EXPECT_EQ(p.out.constRefs.numDefs, 1u);
   ASSERT_NE(p.out.constRefs.defs, nullptr);
   EXPECT_EQ(p.out.constRefs.defs[0].value[3], 4u);
   std::vector<std::pair<uint32_t, uint32_t>> ranges;
   for (const TokenInfo &tk : ListTokens(p.words())) {
      if (tk.kind == D && tk.code == TARGI_FILE_CONST) {
         ranges.push_back({TARGIFormat_RangeFirst(tk.token.dclRange), TARGIFormat_RangeLast(tk.token.dclRange)});
      }
   }
   // Ranges with gaps stay separate instead of becoming 7 to 32, and register 9, which has only a
   // defined value, gets no declaration.
   std::vector<std::pair<uint32_t, uint32_t>> expected = {{7, 7}, {20, 20}, {30, 32}};
   EXPECT_EQ(ranges, expected);
}

TEST_F(TARGIEmitFinishDeathTest, UnknownGuestConstantTypeDies)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
         TARGIEmit_VSConstRef(ctx, 3, 0);
      },
      "NOT_REACHED lib/stateFFP/targiEmitFlush");
}

}  // namespace
