// Register declarations, immediates, resources, properties and the flush.
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/stateFFP/tests/targiEmitTestUtil.h"
#include "lib/targi/targiOpcodes.h"

namespace {

// Checks the token stream that an emit context produces for declarations, immediates, resources
// and properties. A typical test creates a context, calls emit functions, hands the context to
// FinishedProgram and decodes the resulting words. Declarations are collected first and written in
// a fixed order at the flush, so the order of the calls often differs from the order of the
// tokens. Tests that build no program destroy the context themselves, and limit checks create
// theirs inside the death statement, so an abort cannot disturb later cases.
class TARGIEmitDecl : public TARGIPoolTest {};
using TARGIEmitDeclDeathTest = TARGIEmitDecl;

// Filters the token list down to the declarations of one register file. Stream order is kept, so
// callers can index the result to check the order of declarations as well as their content.
std::vector<TokenInfo> Dcls(const FinishedProgram &p, uint32_t file)
{
   std::vector<TokenInfo> v;
   for (const TokenInfo &t : ListTokens(p.words())) {
      if (t.kind == D && t.code == file) {
         v.push_back(t);
      }
   }
   return v;
}

TEST_F(TARGIEmitDecl, InputsBySemanticMergeMasks)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   TARGIOperand a = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 2, 0, TARGI_MASK_X);
   // The same semantic and index give the same register back, and the new components are added to
   // its declaration: X and then YZ end up as one XYZ declaration, which is why three declarations
   // are expected below and not four.
   TARGIOperand b = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 2, 0, TARGI_MASK_Y | TARGI_MASK_Z);
   EXPECT_EQ(a.index0, b.index0);
   EXPECT_EQ(a.file, TARGI_FILE_IN);
   EXPECT_EQ(a.swizzle, TARGI_SWIZZLE_XYZW);
   // The operand covers the whole register whatever mask was asked for; the requested components
   // show only in the declaration.
   EXPECT_EQ(a.mask, TARGI_MASK_XYZW);
   TARGIOperand c = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_COLOR, 0, 6, 0, TARGI_MASK_XYZW);
   // An automatic register follows the highest one in use, so this takes 7 after the explicit 6.
   TARGIOperand d = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_NORMAL, 0, 0, TARGI_MASK_XYZW);
   EXPECT_EQ(c.index0, 6);
   EXPECT_EQ(d.index0, 7);
   FinishedProgram p(ctx);
   auto in = Dcls(p, TARGI_FILE_IN);
   ASSERT_EQ(in.size(), 3u);
   TARGIDclWord w = TARGIFormat_DecodeDcl(in[0].token.first);
   EXPECT_EQ(w.mask, TARGI_MASK_XYZ);
   EXPECT_TRUE(w.hasSemantic);
   // The semantic adds a third word to the two of a plain declaration, and the length field has to
   // count it.
   EXPECT_EQ(w.length, 3u);
   EXPECT_EQ(in[0].token.dclSemantic, TARGIFormat_EncodeSemantic(TARGI_SEM_GENERIC, 2, 0));
}

TEST_F(TARGIEmitDecl, OutputRegistersFollowExplicitOnes)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   EXPECT_EQ(TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW).index0, 0);
   EXPECT_EQ(TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_COLOR, 0, 5, TARGI_MASK_XYZW).index0, 5);
   // Continues after the explicit register 5 and leaves 1 to 4 unused. The output count below is
   // therefore 3, the number of declarations, and not 7, the span of registers.
   EXPECT_EQ(TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 1, TARGI_MASK_XY).index0, 6);
   EXPECT_EQ(TARGIEmit_GetNumOutputs(ctx), 3u);
   TARGIEmit_Destroy(ctx);
}

TEST_F(TARGIEmitDecl, ConstantRanges)
{
   struct Case {
      std::vector<uint32_t> indices;
      std::vector<std::pair<uint32_t, uint32_t>> ranges;
   };
   std::vector<uint32_t> many;
   // Registers 100, 102, up to 164 never touch each other, so they would need 33 separate ranges.
   // The last case expects them to collapse into the single range 100..164, which also covers the
   // unused odd registers.
   for (uint32_t i = 0; i < 33; i++) {
      many.push_back(100 + 2 * i);
   }
   // Neighbours extend a range at either end: 0, 1, 2 make 0..2, then 5 opens a new range and 4
   // stretches it down to 4..5. Adding 3 closes the gap and joins both into 0..5. Ranges stay in
   // order of first use, so 9..10 comes before 2..3.
   const Case cases[] = {
      {{0, 1, 2, 5, 4}, {{0, 2}, {4, 5}}},
      {{0, 1, 2, 5, 4, 3}, {{0, 5}}},
      {{7, 7, 7}, {{7, 7}}},
      {{9, 3, 10, 2}, {{9, 10}, {2, 3}}},
      {many, {{100, 164}}},
   };
   for (const Case &c : cases) {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      for (uint32_t i : c.indices) {
         TARGIOperand op = TARGIEmit_ConstRegister(ctx, i);
         EXPECT_EQ(op.index0, (int32_t)i);
         EXPECT_EQ(op.file, TARGI_FILE_CONST);
      }
      FinishedProgram p(ctx);
      auto dcl = Dcls(p, TARGI_FILE_CONST);
      // An assertion and not an expectation, because the loop below indexes c.ranges by the number
      // of declarations found.
      ASSERT_EQ(dcl.size(), c.ranges.size());
      for (size_t i = 0; i < dcl.size(); i++) {
         EXPECT_EQ(TARGIFormat_RangeFirst(dcl[i].token.dclRange), c.ranges[i].first);
         EXPECT_EQ(TARGIFormat_RangeLast(dcl[i].token.dclRange), c.ranges[i].second);
      }
   }
}

TEST_F(TARGIEmitDecl, SplitDeclarationsKeepDisjointMasksApart)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_GEOM);
   // With split declarations on, two masks of the same register stay two tokens; XY and ZW of
   // register 1 would otherwise be candidates for merging.
   TARGIEmit_SetSplitRegisterDecls(ctx);
   TARGIEmit_DeclareInput(ctx, 3, 1, TARGI_SEM_GENERIC, 1, TARGI_MASK_XY);
   TARGIEmit_DeclareInput(ctx, 3, 1, TARGI_SEM_GENERIC, 1, TARGI_MASK_Z | TARGI_MASK_W);
   FinishedProgram p(ctx);
   auto in = Dcls(p, TARGI_FILE_IN);
   ASSERT_EQ(in.size(), 2u);
   // The array form carries the vertex count 3 in a word of its own, which together with the
   // semantic brings the length to 4 words.
   EXPECT_EQ(in[0].token.dclWordA, 3u);
   EXPECT_EQ(TARGIFormat_DecodeDcl(in[1].token.first).mask, TARGI_MASK_Z | TARGI_MASK_W);
   EXPECT_EQ(TARGIFormat_DecodeDcl(in[1].token.first).length, 4u);
}

// Split declarations of one register must not share a component. Here Y is in both masks, so the
// second call aborts.
TEST_F(TARGIEmitDeclDeathTest, OverlappingSplitDeclarationsDie)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_GEOM);
         TARGIEmit_SetSplitRegisterDecls(ctx);
         TARGIEmit_DeclareInput(ctx, 3, 1, TARGI_SEM_GENERIC, 1, TARGI_MASK_XY);
         TARGIEmit_DeclareInput(ctx, 3, 1, TARGI_SEM_GENERIC, 1, TARGI_MASK_Y);
      },
      "VERIFY lib/stateFFP/targiEmitDecl");
}

TEST_F(TARGIEmitDeclDeathTest, TableLimitsDie)
{
   struct Case {
      const char *name;
      // A plain function pointer is enough because the lambdas capture nothing. Large arrays
      // inside them are static for that reason and to stay off the stack.
      void (*run)(TARGIEmitContext *ctx);
   };
   // Some rows loop one entry too far, such as i = 0 to 32 for the inputs, and others pass one bad
   // value directly, such as register 32. The immediates are bounded at both ends: 0 words and 5
   // words both die.
   const Case cases[] = {
      {"33rd input", [](TARGIEmitContext *c) { for (uint32_t i = 0; i < 33; i++) TARGIEmit_InputBySemantic(c, 4, i, 0, 15); }},
      {"input register 32", [](TARGIEmitContext *c) { TARGIEmit_InputRegister(c, 32, 4, 0, 15); }},
      {"129th output", [](TARGIEmitContext *c) { for (uint32_t i = 0; i < 129; i++) TARGIEmit_OutputBySemantic(c, 4, i, 15); }},
      {"output register 32", [](TARGIEmitContext *c) { TARGIEmit_OutputAtRegister(c, 4, 0, 32, 15); }},
      {"CB slot 15", [](TARGIEmitContext *c) { TARGIEmit_DeclareConstantBuffer(c, 15, 1); }},
      {"TEMPX 4096", [](TARGIEmitContext *c) { TARGIEmit_DeclareIndexableTemp(c, 4096, 1, 15); }},
      {"17th index range", [](TARGIEmitContext *c) { for (int i = 0; i < 17; i++) TARGIEmit_DeclareIndexRange(c, 2, 15, 0, 2); }},
      {"257th function body", [](TARGIEmitContext *c) { for (uint32_t i = 0; i < 257; i++) TARGIEmit_DeclareFunctionBody(c, i); }},
      {"257th function table", [](TARGIEmitContext *c) { for (uint32_t i = 0; i < 257; i++) TARGIEmit_DeclareFunctionTable(c, i, 0, nullptr); }},
      {"function table of 257", [](TARGIEmitContext *c) { static uint32_t b[257]; TARGIEmit_DeclareFunctionTable(c, 0, 257, b); }},
      {"254th interface", [](TARGIEmitContext *c) { for (uint32_t i = 0; i < 254; i++) TARGIEmit_DeclareInterface(c, false, i, 1, 0, 1, nullptr); }},
      {"interface of 257 tables", [](TARGIEmitContext *c) { static uint32_t t[257]; TARGIEmit_DeclareInterface(c, false, 0, 1, 257, 1, t); }},
      {"shared memory register 8192", [](TARGIEmitContext *c) { TARGIEmit_DeclareTGSMRaw(c, 8192, 16); }},
      {"structured shared memory register 8192", [](TARGIEmitContext *c) { TARGIEmit_DeclareTGSMStructured(c, 9000, 4, 4); }},
      {"immediate array of 4097", [](TARGIEmitContext *c) { static uint32_t w[4097]; TARGIEmit_SetImmediateArray(c, w, 4097); }},
      {"immediate of 0 words", [](TARGIEmitContext *c) { uint32_t v[1] = {}; TARGIEmit_Immediate(c, v, 0, TARGI_IMM_FLT32); }},
      {"immediate of 5 words", [](TARGIEmitContext *c) { uint32_t v[5] = {}; TARGIEmit_Immediate(c, v, 5, TARGI_IMM_UINT32); }},
      {"BOOL immediate of 2 words", [](TARGIEmitContext *c) { uint32_t v[2] = {}; TARGIEmit_Immediate(c, v, 2, TARGI_IMM_BOOL); }},
      {"ARRAY32 immediate", [](TARGIEmitContext *c) { uint32_t v[4] = {}; TARGIEmit_Immediate(c, v, 4, TARGI_IMM_ARRAY32); }},
      {"ImmFloat of 5", [](TARGIEmitContext *c) { float v[5] = {}; TARGIEmit_ImmFloat(c, v, 5); }},
      {"ImmInt of 0", [](TARGIEmitContext *c) { int32_t v[1] = {}; TARGIEmit_ImmInt(c, v, 0); }},
   };
   for (const Case &c : cases) {
      // The pattern stops at the common prefix targiEmit, so it matches checks in the declaration
      // source and in the immediate source alike. Each row gets a fresh context in its own child
      // process.
      EXPECT_DEATH(
         {
            TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_COMP);
            c.run(ctx);
         },
         "VERIFY lib/stateFFP/targiEmit")
         << c.name;
   }
}

// Depth and coverage mask are accepted as special outputs in the flush test; a temp register is
// not one and has to end in the unreachable branch.
TEST_F(TARGIEmitDeclDeathTest, SpecialOutputOfAnotherFileDies)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
         TARGIEmit_SpecialOutput(ctx, TARGI_FILE_TEMP);
      },
      "NOT_REACHED lib/stateFFP/targiEmitDecl");
}

TEST_F(TARGIEmitDecl, DomainPointKeepsTheLastMask)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_DOMA);
   TARGIEmit_DomainPoint(ctx, TARGI_MASK_XY);
   // Unlike the inputs above, a second call replaces the mask: XY followed by Z leaves Z, not XYZ,
   // and still one declaration.
   TARGIOperand op = TARGIEmit_DomainPoint(ctx, TARGI_MASK_Z);
   EXPECT_EQ(op.indexCount, 0u);
   FinishedProgram p(ctx);
   auto dp = Dcls(p, TARGI_FILE_INPUT_DOMAIN_POINT);
   ASSERT_EQ(dp.size(), 1u);
   EXPECT_EQ(TARGIFormat_DecodeDcl(dp[0].token.first).mask, TARGI_MASK_Z);
}

// ---------------------------------------------------------------- immediates

uint32_t Bits(float f)
{
   // Comparing bit patterns tells 0.0 from -0.0, which compare equal as floats. The copy through
   // memcpy avoids reading a float through an integer pointer.
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

TEST_F(TARGIEmitDecl, ImmediatesShareComponents)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   float one = 1.0f;
   TARGIOperand a = TARGIEmit_ImmFloat(ctx, &one, 1);
   // The value is already in component x of the first slot, so no new component is used and the
   // swizzle is xxxx both times.
   TARGIOperand b = TARGIEmit_ImmFloat(ctx, &one, 1);
   EXPECT_EQ(a.index0, b.index0);
   EXPECT_EQ(a.swizzle, TARGI_Swizzle(0, 0, 0, 0));
   EXPECT_EQ(a.file, TARGI_FILE_IMM);
   EXPECT_EQ(a.indexCount, 1u);
   float half[2] = {1.0f, 0.5f};
   // 1.0 is found in x and only 0.5 is added, as y, so the slot now holds two values.
   EXPECT_EQ(TARGIEmit_ImmFloat(ctx, half, 2).index0, a.index0);
   float zo[2] = {0.0f, 1.0f};
   // 0.0 is new and goes to z, while 1.0 is found in x. Positions past the count repeat the first
   // component, which gives z, x, z, z.
   TARGIOperand c = TARGIEmit_ImmFloat(ctx, zo, 2);
   EXPECT_EQ(c.index0, a.index0);
   EXPECT_EQ(c.swizzle, TARGI_Swizzle(2, 0, 2, 2));  // zxzz
   float zeros[2] = {0.0f, -0.0f};
   // 0.0 is found in z, but -0.0 has other bits and takes w. That fills the slot, so the next new
   // float has to open another.
   TARGIOperand z = TARGIEmit_ImmFloat(ctx, zeros, 2);  // (1, 0.5, 0) + -0.0
   EXPECT_EQ(z.swizzle, TARGI_Swizzle(2, 3, 2, 2));
   float nan1 = std::numeric_limits<float>::quiet_NaN();
   TARGIOperand n1 = TARGIEmit_ImmFloat(ctx, &nan1, 1);
   // NaN never equals itself as a float. Sharing works here because the values are matched by
   // their bits.
   TARGIOperand n2 = TARGIEmit_ImmFloat(ctx, &nan1, 1);
   EXPECT_EQ(n1.index0, n2.index0);
   EXPECT_EQ(n1.swizzle, n2.swizzle);
   EXPECT_NE(n1.index0, a.index0);
   // The two booleans do not share a slot the way floats do, but a repeated true finds its earlier
   // slot.
   TARGIOperand t = TARGIEmit_ImmBool(ctx, true);
   TARGIOperand f = TARGIEmit_ImmBool(ctx, false);
   EXPECT_NE(t.index0, f.index0);
   EXPECT_EQ(TARGIEmit_ImmBool(ctx, true).index0, t.index0);
   // Double pairs are not searched for at all: equal pairs get separate slots, and each pair fills
   // all four components.
   TARGIOperand d1 = TARGIEmit_ImmDouble2(ctx, 1.0, 2.0);
   TARGIOperand d2 = TARGIEmit_ImmDouble2(ctx, 1.0, 2.0);
   EXPECT_NE(d1.index0, d2.index0);
   EXPECT_EQ(d1.swizzle, TARGI_SWIZZLE_XYZW);

   FinishedProgram p(ctx);
   std::vector<TokenInfo> imms;
   for (const TokenInfo &tk : ListTokens(p.words())) {
      if (tk.kind == I) {
         imms.push_back(tk);
      }
   }
   // Slots: (1, .5, 0, -0), NaN, true, false, double, double.
   ASSERT_EQ(imms.size(), 6u);
   EXPECT_EQ(imms[0].code, TARGI_IMM_FLT32);
   EXPECT_EQ(imms[0].token.immCount, 4u);
   const uint32_t expect0[4] = {Bits(1.0f), Bits(0.5f), Bits(0.0f), Bits(-0.0f)};
   EXPECT_EQ(std::memcmp(imms[0].token.immValues, expect0, 16), 0);
   EXPECT_EQ(imms[2].code, TARGI_IMM_BOOL);
   EXPECT_EQ(imms[2].token.immValues[0], 1u);
   EXPECT_EQ(imms[3].token.immValues[0], 0u);
   EXPECT_EQ(imms[4].code, TARGI_IMM_DOUBLE);
   double back;
   // Each double takes two words, so the second one starts at word 2.
   std::memcpy(&back, imms[4].token.immValues + 2, 8);
   EXPECT_EQ(back, 2.0);
}

TEST_F(TARGIEmitDecl, WrittenSlotsAreSharedButNoLongerGrow)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_HULL);
   float one = 1.0f, two = 2.0f;
   TARGIOperand a = TARGIEmit_ImmFloat(ctx, &one, 1);
   // Starting the section writes the pending immediates. A slot already written can still be read
   // by later code, but nothing can be added to it, since its token is already in the stream.
   TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_FORK_PHASE);
   EXPECT_EQ(TARGIEmit_ImmFloat(ctx, &one, 1).index0, a.index0);
   // Would have fitted into component y of the first slot, but that one is already written, so a
   // new slot is opened and its token follows the section token.
   TARGIOperand b = TARGIEmit_ImmFloat(ctx, &two, 1);
   EXPECT_EQ(b.index0, a.index0 + 1);
   FinishedProgram p(ctx);
   auto kinds = KindsAndCodes(p.words());
   std::vector<std::pair<uint32_t, uint32_t>> expected = {{I, 0}, {S, 3}, {I, 0}};
   EXPECT_EQ(kinds, expected);
}

TEST_F(TARGIEmitDeclDeathTest, The4097thSlotDies)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
         for (uint32_t i = 0; i <= 4096; i++) {
            bool b = true;
            (void)b;
            // Double pairs are used because each call takes a whole new slot. With i running from
            // 0 to 4096 the loop asks for 4097 slots, and the last request aborts.
            TARGIEmit_ImmDouble2(ctx, i, 0);
         }
      },
      "NOT_REACHED lib/stateFFP/targiEmitImm");
}

// ---------------------------------------------------------------- resources

TEST_F(TARGIEmitDecl, SamplersResourcesAndViews)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_COMP);
   TARGIOperand s = TARGIEmit_SamplerEx(ctx, 3, true);
   EXPECT_EQ(s.file, TARGI_FILE_SAMP);
   EXPECT_EQ(s.index0, 3);
   TARGIEmit_ResourceStructured(ctx, 2, 48);
   TARGIEmit_ResourceRaw(ctx, 4);
   // The fourth return type differs from the other three, so reading back ret[3] as 3 shows that
   // it is stored on its own and not copied from the first.
   TARGIEmit_ResourceTyped(ctx, 5, TARGI_DIM_2DMS, 4, 4, 4, 3, 4);
   TARGIOperand again = TARGIEmit_ResourceRaw(ctx, 2);  // already recorded: unchanged
   EXPECT_EQ(again.index0, 2);
   // View 1 is declared before view 0 and is expected first below: views keep the order of the
   // calls, while shared memory is sorted by register.
   TARGIEmit_UAVStructured(ctx, 1, 16, true, true);
   TARGIEmit_UAVTyped(ctx, 0, TARGI_DIM_2D, TARGI_RET_FLOAT, false);
   TARGIEmit_DeclareTGSMRaw(ctx, 0, 256);
   TARGIEmit_DeclareTGSMStructured(ctx, 1, 8, 32);
   FinishedProgram p(ctx);
   auto samp = Dcls(p, TARGI_FILE_SAMP);
   ASSERT_EQ(samp.size(), 1u);
   EXPECT_TRUE(TARGIFormat_DecodeDcl(samp[0].token.first).comparison);
   EXPECT_EQ(samp[0].words, 2u);
   auto res = Dcls(p, TARGI_FILE_RES);
   // Three resources for four calls, since the second use of register 2 adds nothing. Entry 0 must
   // still be the structured one with stride 48.
   ASSERT_EQ(res.size(), 3u);
   EXPECT_EQ(res[0].token.dclResource, 0x80555500u);
   EXPECT_EQ(res[0].token.dclValue0, 48u);
   EXPECT_EQ(res[0].words, 4u);
   EXPECT_EQ(TARGIFormat_DecodeRes(res[1].token.dclResource).kind, TARGI_RES_RAW);
   TARGIResWord typed = TARGIFormat_DecodeRes(res[2].token.dclResource);
   EXPECT_EQ(typed.dim, TARGI_DIM_2DMS);
   EXPECT_EQ(typed.samples, 4u);
   EXPECT_EQ(typed.ret[3], 3u);
   auto uav = Dcls(p, TARGI_FILE_UAV);
   ASSERT_EQ(uav.size(), 2u);
   TARGIUAVWord v = TARGIFormat_DecodeUAV(uav[0].token.dclView);
   EXPECT_TRUE(v.kind == TARGI_UAV_STRUCTURED && v.globallyCoherent && v.orderPreservingCounter);
   EXPECT_EQ(uav[0].token.dclValue0, 16u);
   auto tgsm = Dcls(p, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY);
   ASSERT_EQ(tgsm.size(), 2u);
   EXPECT_EQ(tgsm[0].words, 4u);
   EXPECT_EQ(TARGIFormat_DecodeDcl(tgsm[0].token.first).length, 4u);
   EXPECT_EQ(tgsm[0].token.dclValue0, 256u);
   // The structured form needs one word more than the raw form, as it stores a stride of 8 and
   // also a count of 32.
   EXPECT_EQ(tgsm[1].words, 5u);
   EXPECT_EQ(TARGIFormat_DecodeDcl(tgsm[1].token.first).length, 5u);
   EXPECT_EQ(tgsm[1].token.dclTGSMKind, 1u);
   EXPECT_EQ(tgsm[1].token.dclValue1, 32u);
}

// The shared-memory and indexable-temp tables are not cleared when a context
// is made: a context made after one that filled them declares only its own
// registers, those below its highest one included.
TEST_F(TARGIEmitDecl, SparseTablesDeclareOnlyWhatTheProgramDeclared)
{
   // The second round runs after the contexts of the first have been destroyed, so leftovers from
   // those are covered too, not just the ones from the full context.
   for (int round = 0; round < 2; round++) {
      TARGIEmitContext *full = TARGIEmit_Create(TARGI_SHADER_COMP);
      // Marks registers 0 to 63 in both tables, so that stale entries lie below and above the few
      // registers the next context declares.
      for (uint32_t r = 0; r < 64; r++) {
         TARGIEmit_DeclareTGSMRaw(full, r, 16);
         TARGIEmit_DeclareIndexableTemp(full, r, 2, 15);
      }
      TARGIEmit_Destroy(full);

      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_COMP);
      TARGIEmit_DeclareTGSMRaw(ctx, 5, 64);
      TARGIEmit_DeclareTGSMStructured(ctx, 2, 4, 8);
      TARGIEmit_DeclareIndexableTemp(ctx, 7, 3, 3);
      TARGIEmit_DeclareIndexableTemp(ctx, 4, 5, 1);
      FinishedProgram p(ctx);
      auto tgsm = Dcls(p, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY);
      // Registers 5 and 2 were declared in that order and come out as 2, 5. A scan up to the
      // highest register also passes 0, 1, 3 and 4, which must be skipped.
      ASSERT_EQ(tgsm.size(), 2u);
      EXPECT_EQ(TARGIFormat_RangeFirst(tgsm[0].token.dclRange), 2u);
      EXPECT_EQ(tgsm[0].token.dclValue1, 8u);
      EXPECT_EQ(TARGIFormat_RangeFirst(tgsm[1].token.dclRange), 5u);
      EXPECT_EQ(tgsm[1].token.dclValue0, 64u);
      auto tempx = Dcls(p, TARGI_FILE_TEMPX);
      ASSERT_EQ(tempx.size(), 2u);
      EXPECT_EQ(tempx[0].token.dclWordA, 4u);
      EXPECT_EQ(tempx[1].token.dclWordA, 7u);

      // Each hull phase declares its own temp arrays only.
      TARGIEmitContext *hs = TARGIEmit_Create(TARGI_SHADER_HULL);
      TARGIEmit_DeclareIndexableTemp(hs, 6, 3, 3);
      // Flushes the declaration of array 6 and starts the next phase with an empty set.
      TARGIEmit_BeginSection(hs, 1);
      TARGIEmit_DeclareIndexableTemp(hs, 3, 5, 1);
      TARGIEmit_DeclareIndexableTemp(hs, 1, 6, 15);
      FinishedProgram h(hs);
      auto phases = Dcls(h, TARGI_FILE_TEMPX);
      ASSERT_EQ(phases.size(), 3u);
      // Sorting by register applies within a phase only: 6 belongs to the part before the section,
      // and then 1 and 3 follow in register order although 3 was declared first.
      EXPECT_EQ(phases[0].token.dclWordA, 6u);
      EXPECT_EQ(phases[1].token.dclWordA, 1u);
      EXPECT_EQ(phases[2].token.dclWordA, 3u);
   }
}

#if QEL_BUILD_TYPE != 5
// Outside debug builds a full table does not stop the program: the request is not recorded, and
// the operand refers to the first entry.
TEST_F(TARGIEmitDecl, FullTablesReturnTheFirstEntry)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   for (uint32_t i = 0; i < 16; i++) {
      // Starting at 10 and not 0 makes the fallback visible. Sampler 99 must come back as 10,
      // which could not be told from a zeroed operand if the first entry were 0.
      TARGIEmit_Sampler(ctx, 10 + i);
   }
   for (uint32_t i = 0; i < 128; i++) {
      TARGIEmit_ResourceRaw(ctx, 200 + i);
   }
   for (uint32_t i = 0; i < 64; i++) {
      TARGIEmit_UAVRaw(ctx, 100 + i, false);
   }
   EXPECT_EQ(TARGIEmit_Sampler(ctx, 99).index0, 10);
   EXPECT_EQ(TARGIEmit_ResourceRaw(ctx, 999).index0, 200);
   EXPECT_EQ(TARGIEmit_UAVRaw(ctx, 999, false).index0, 100);
   FinishedProgram p(ctx);
   EXPECT_EQ(Dcls(p, TARGI_FILE_SAMP).size(), 16u);
   EXPECT_EQ(Dcls(p, TARGI_FILE_RES).size(), 128u);
   EXPECT_EQ(Dcls(p, TARGI_FILE_UAV).size(), 64u);
}
#else
// The debug counterpart of the test above: samplers 0 to 15 fill the table and i = 16 trips the
// assertion.
TEST_F(TARGIEmitDeclDeathTest, A17thSamplerAssertsInDebugBuilds)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
         for (uint32_t i = 0; i < 17; i++) {
            TARGIEmit_Sampler(ctx, i);
         }
      },
      "ASSERT lib/stateFFP/targiEmitImm");
}
#endif

// ---------------------------------------------------------------- flush goldens

using Golden = std::vector<std::pair<uint32_t, uint32_t>>;

// The calls in each block are deliberately out of step with the expected list, which fixes the
// order chosen by the flush for that shader type.
TEST_F(TARGIEmitDecl, FlushOrderPerShaderType)
{
   float one = 1.0f;
   // Vertex
   {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      // Called first, yet the constants are expected after the temps. The property set near the
      // end moves to the front, and the instruction follows all declarations.
      TARGIEmit_ConstRegister(ctx, 3);
      TARGIEmit_InputBySemantic(ctx, TARGI_SEM_POSITION, 0, 0, 15);
      TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_POSITION, 0, 15);
      TARGIEmit_AllocTemps(ctx, 1);
      TARGIEmit_ImmFloat(ctx, &one, 1);
      TARGIEmit_PropertyRefactoringAllowed(ctx);
      TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      FinishedProgram p(ctx);
      Golden g = {{P, TARGI_PROP_REFACTORING_ALLOWED}, {D, TARGI_FILE_IN}, {D, TARGI_FILE_OUT},
                  {D, TARGI_FILE_TEMP}, {D, TARGI_FILE_CONST}, {I, TARGI_IMM_FLT32}, {N, TARGI_OP_RET}};
      EXPECT_EQ(KindsAndCodes(p.words()), g);
   }
   // Pixel
   {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
      TARGIEmit_PropertyForceEarlyDepthStencil(ctx);
      TARGIEmit_InputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_INTERP_PERSPECTIVE, 15);
      TARGIEmit_SetFSKind(ctx, 3);
      TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, 15);
      TARGIEmit_Sampler(ctx, 0);
      TARGIEmit_ResourceTyped(ctx, 0, TARGI_DIM_2D, 4, 4, 4, 4, 0);
      // Requested before the primitive id and the input coverage mask, but expected after both:
      // special outputs close the declarations of a pixel shader.
      TARGIEmit_SpecialOutput(ctx, TARGI_FILE_OUTDEPTH);
      TARGIEmit_PrimitiveId(ctx);
      TARGIEmit_InputCoverageMask(ctx);
      TARGIEmit_SpecialOutput(ctx, TARGI_FILE_OUTPUT_COVERAGE_MASK);
      FinishedProgram p(ctx);
      Golden g = {{P, TARGI_PROP_FORCE_EARLY_DEPTH_STENCIL}, {D, TARGI_FILE_IN}, {P, TARGI_PROP_FS_KIND},
                  {D, TARGI_FILE_OUT}, {D, TARGI_FILE_SAMP}, {D, TARGI_FILE_RES}, {D, TARGI_FILE_PRIMID},
                  {D, TARGI_FILE_INPUT_COVERAGE_MASK}, {D, TARGI_FILE_OUTDEPTH},
                  {D, TARGI_FILE_OUTPUT_COVERAGE_MASK}};
      EXPECT_EQ(KindsAndCodes(p.words()), g);
      auto in = Dcls(p, TARGI_FILE_IN);
      ASSERT_EQ(in.size(), 1u);
      EXPECT_EQ(TARGIFormat_DecodeDcl(in[0].token.first).interpolation, TARGI_INTERP_PERSPECTIVE);
   }
   // Geometry with streams 0 and 1
   {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_GEOM);
      TARGIEmit_DeclareInput(ctx, 3, 0, TARGI_SEM_POSITION, 0, 15);
      TARGIEmit_SetGSInputPrimitive(ctx, TARGI_PRIM_TRIANGLE);
      TARGIEmit_SetGSOutputPrimitive(ctx, TARGI_TOPO_TRIANGLE_STRIP, 0);
      // Each stream that is set gets a property of its own, holding the topology and then the
      // stream number. Token 3 is therefore the one for stream 1.
      TARGIEmit_SetGSOutputPrimitive(ctx, TARGI_TOPO_POINTS, 1);
      TARGIEmit_SetGSMaxOutputVertices(ctx, 6);
      TARGIEmit_SetGSInstanceCount(ctx, 2);
      TARGIEmit_OutputAtRegisterStream(ctx, TARGI_SEM_POSITION, 0, 0, 15, 0);
      // The stream number travels inside the semantic word, where it is read back from token 7.
      TARGIEmit_OutputAtRegisterStream(ctx, TARGI_SEM_GENERIC, 0, 1, 15, 1);
      TARGIEmit_GSInstanceId(ctx);
      FinishedProgram p(ctx);
      Golden g = {{D, TARGI_FILE_IN}, {P, TARGI_PROP_GS_INPUT_PRIMITIVE}, {P, TARGI_PROP_GS_OUTPUT_PRIMITIVE},
                  {P, TARGI_PROP_GS_OUTPUT_PRIMITIVE}, {P, TARGI_PROP_GS_MAX_OUTPUT_VERTICES},
                  {P, TARGI_PROP_GS_INSTANCE_COUNT}, {D, TARGI_FILE_OUT}, {D, TARGI_FILE_OUT},
                  {D, TARGI_FILE_INPUT_GS_INSTANCE_ID}};
      auto t = ListTokens(p.words());
      EXPECT_EQ(KindsAndCodes(p.words()), g);
      ASSERT_EQ(t.size(), g.size());
      EXPECT_EQ(t[3].token.propValues[0], TARGI_TOPO_POINTS);
      EXPECT_EQ(t[3].token.propValues[1], 1u);
      EXPECT_EQ(TARGIFormat_SemanticStream(t[7].token.dclSemantic), 1u);
      EXPECT_EQ(t[0].words, 4u);  // array form
   }
   // Hull with three phases
   {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_HULL);
      TARGIEmit_SetInputControlPointCount(ctx, 3);
      TARGIEmit_SetOutputControlPointCount(ctx, 3);
      TARGIEmit_SetTessDomain(ctx, TARGI_DOMAIN_TRI);
      TARGIEmit_SetTessPartitioning(ctx, TARGI_PARTITION_INTEGER);
      TARGIEmit_SetTessOutputPrimitive(ctx, TARGI_TESSOUT_TRIANGLE_CW);
      TARGIEmit_SetHSMaxTessFactor(ctx, 64.0f);
      // The tessellation properties set so far are written ahead of this section token. From here
      // on, each phase writes its own declarations and instructions after its section token.
      TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_CONTROL_POINT_PHASE);
      TARGIEmit_DeclareInputControlPoint(ctx, 3, 0, 15);
      TARGIEmit_DeclareOutputControlPoint(ctx, 3, 0, 15);
      TARGIEmit_OutputControlPointId(ctx);
      TARGIEmit_AllocTemps(ctx, 1);
      TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_FORK_PHASE);
      TARGIEmit_DeclarePatchConstantRegister(ctx, 0, TARGI_MASK_X);
      TARGIEmit_SetHSForkInstanceCount(ctx, 3);
      TARGIEmit_ForkInstanceId(ctx);
      TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_JOIN_PHASE);
      // Within the phase the instance count is written before the declaration of the instance id;
      // in the fork phase the patch constant register precedes both.
      TARGIEmit_SetHSJoinInstanceCount(ctx, 1);
      TARGIEmit_JoinInstanceId(ctx);
      TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      FinishedProgram p(ctx);
      Golden g = {{P, TARGI_PROP_INPUT_CONTROL_POINT_COUNT}, {P, TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT},
                  {P, TARGI_PROP_TESS_DOMAIN}, {P, TARGI_PROP_TESS_PARTITIONING},
                  {P, TARGI_PROP_TESS_OUTPUT_PRIMITIVE}, {P, TARGI_PROP_HS_MAX_TESS_FACTOR},
                  {S, TARGI_SECTION_HS_CONTROL_POINT_PHASE}, {D, TARGI_FILE_INPUT_CONTROL_POINT},
                  {D, TARGI_FILE_OUTPUT_CONTROL_POINT}, {D, TARGI_FILE_TEMP},
                  {D, TARGI_FILE_OUTPUT_CONTROL_POINT_ID}, {N, TARGI_OP_RET},
                  {S, TARGI_SECTION_HS_FORK_PHASE}, {D, TARGI_FILE_INPUT_PATCH_CONSTANT},
                  {P, TARGI_PROP_HS_FORK_INSTANCE_COUNT}, {D, TARGI_FILE_INPUT_FORK_INSTANCE_ID}, {N, TARGI_OP_RET},
                  {S, TARGI_SECTION_HS_JOIN_PHASE}, {P, TARGI_PROP_HS_JOIN_INSTANCE_COUNT},
                  {D, TARGI_FILE_INPUT_JOIN_INSTANCE_ID}, {N, TARGI_OP_RET}};
      EXPECT_EQ(KindsAndCodes(p.words()), g);
      auto t = ListTokens(p.words());
      ASSERT_GT(t.size(), 5u);
      // The factor is stored as the bits of the float: 64.0 is 2 to the power 6, which encodes as
      // 0x42800000.
      EXPECT_EQ(t[5].token.propValues[0], 0x42800000u);
   }
   // Domain
   {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_DOMA);
      TARGIEmit_DeclareInputControlPoint(ctx, 3, 0, 15);
      // A patch constant with a semantic takes 3 words, and the one given by register alone below
      // takes 2, although both use the same register file.
      TARGIEmit_DeclarePatchConstant(ctx, 0, TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR, 0, TARGI_MASK_X);
      TARGIEmit_DeclarePatchConstantRegister(ctx, 1, 15);
      TARGIEmit_DomainPoint(ctx, TARGI_MASK_XY);
      TARGIEmit_SetInputControlPointCount(ctx, 3);
      TARGIEmit_SetTessDomain(ctx, TARGI_DOMAIN_QUAD);
      TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_POSITION, 0, 15);
      FinishedProgram p(ctx);
      // The two properties stand between the inputs and the outputs here, whereas the hull shader
      // writes its properties first.
      Golden g = {{D, TARGI_FILE_INPUT_CONTROL_POINT}, {D, TARGI_FILE_INPUT_PATCH_CONSTANT},
                  {D, TARGI_FILE_INPUT_PATCH_CONSTANT}, {D, TARGI_FILE_INPUT_DOMAIN_POINT},
                  {P, TARGI_PROP_INPUT_CONTROL_POINT_COUNT}, {P, TARGI_PROP_TESS_DOMAIN}, {D, TARGI_FILE_OUT}};
      EXPECT_EQ(KindsAndCodes(p.words()), g);
      auto t = ListTokens(p.words());
      ASSERT_EQ(t.size(), g.size());
      EXPECT_EQ(t[1].words, 3u);  // semantic form
      EXPECT_EQ(t[2].words, 2u);  // range form
   }
   // Compute with shared memory
   {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_COMP);
      TARGIEmit_PropertyThreadGroupCount(ctx, 8, 8, 1);
      TARGIEmit_DeclareTGSMStructured(ctx, 7, 4, 64);
      TARGIEmit_DeclareTGSMRaw(ctx, 2, 1024);
      // The four thread inputs are requested in a mixed order and come out in a fixed one: thread
      // id, group id, id in group, flattened id.
      TARGIEmit_ThreadIdInGroupFlattened(ctx);
      TARGIEmit_ThreadGroupId(ctx, TARGI_MASK_XY);
      TARGIEmit_ThreadId(ctx, TARGI_MASK_XYZ);
      TARGIEmit_ThreadIdInGroup(ctx, TARGI_MASK_X);
      TARGIEmit_UAVRaw(ctx, 0, false);
      TARGIEmit_DeclareIndexRange(ctx, TARGI_FILE_IN, 15, 0, 2);
      FinishedProgram p(ctx);
      Golden g = {{P, TARGI_PROP_THREAD_GROUP_COUNT}, {D, TARGI_FILE_INPUT_THREAD_ID},
                  {D, TARGI_FILE_INPUT_THREAD_GROUP_ID}, {D, TARGI_FILE_INPUT_THREAD_ID_IN_GROUP},
                  {D, TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED},
                  {D, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY}, {D, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY},
                  {D, TARGI_FILE_UAV}, {P, TARGI_PROP_INDEX_RANGE}};
      EXPECT_EQ(KindsAndCodes(p.words()), g);
      auto t = ListTokens(p.words());
      ASSERT_EQ(t.size(), g.size());
      EXPECT_EQ(TARGIFormat_RangeFirst(t[5].token.dclRange), 2u);  // register order
      EXPECT_EQ(TARGIFormat_RangeFirst(t[6].token.dclRange), 7u);
   }
}

TEST_F(TARGIEmitDecl, PropertyDefaultsWriteNothing)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_HULL);
   // A factor of 0 counts as not set, so no property is written and the program stays at its
   // minimum of 2 words.
   TARGIEmit_SetHSMaxTessFactor(ctx, 0.0f);
   FinishedProgram p(ctx);
   EXPECT_EQ(p.length(), 2u);
   TARGIEmitContext *g = TARGIEmit_Create(TARGI_SHADER_GEOM);
   // Only stream 1 has a topology. Stream 0 must not get a default property, and the single one
   // written still has to name stream 1.
   TARGIEmit_SetGSOutputPrimitive(g, TARGI_TOPO_LINE_STRIP, 1);
   FinishedProgram q(g);
   auto t = ListTokens(q.words());
   ASSERT_EQ(t.size(), 1u);
   EXPECT_EQ(t[0].token.propCount, 2u);
   EXPECT_EQ(t[0].token.propValues[0], TARGI_TOPO_LINE_STRIP);
   EXPECT_EQ(t[0].token.propValues[1], 1u);
}

TEST_F(TARGIEmitDecl, IndexRangesInBothForms)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_HULL);
   // The one-dimensional form keeps the layout of the two-dimensional one and writes 0 as its
   // second index, so the count is the last value in both: 2, 0, 3 here against 1, 4, 5 below.
   TARGIEmit_DeclareIndexRange(ctx, TARGI_FILE_IN, TARGI_MASK_XY, 2, 3);
   TARGIEmit_DeclareIndexRange2D(ctx, TARGI_FILE_INPUT_CONTROL_POINT, TARGI_MASK_XYZW, 1, 4, 5);
   FinishedProgram p(ctx);
   auto t = ListTokens(p.words());
   ASSERT_EQ(t.size(), 2u);
   const uint32_t *a = t[0].token.propValues;
   EXPECT_EQ(a[0], TARGIFormat_EncodeIndexRange0(TARGI_FILE_IN, TARGI_MASK_XY, false));
   EXPECT_EQ(a[1], 2u);
   EXPECT_EQ(a[2], 0u);
   EXPECT_EQ(a[3], 3u);
   const uint32_t *b = t[1].token.propValues;
   EXPECT_TRUE(TARGIFormat_IndexRange2D(b[0]));
   EXPECT_EQ(b[1], 1u);
   EXPECT_EQ(b[2], 4u);
   EXPECT_EQ(b[3], 5u);
}

}  // namespace
