// The quad-blit table, the shared helpers, the copy and sampled-blit pixel
// shaders, the quad vertex shader with its layouts, and the patch pair.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/targiShadersTestUtil.h"
#include "main/qelMemMgr.h"
#include "public/shim3dRecords.h"

namespace {

class TARGIShadersTable : public TARGIPoolTest {};

using Listing = std::vector<std::string>;

TEST_F(TARGIShadersTable, EachSlotBuildsEqualIndependentPixelShadersEndingInEnd)
{
   // Both programs exist at the same time, so a builder that handed out one shared program would
   // fail the pointer check. Freeing a before b is read then shows that b does not lean on a's
   // storage.
   for (const TARGIShadersQuadBlitEntry &e : TARGIShaders_QuadBlitTable) {
      TARGIProgram *a = e.build();
      TARGIProgram *b = e.build();
      ASSERT_NE(a, b) << e.name;
      std::vector<uint32_t> wa = TARGIWords(a);
      TARGIEmit_FreeProgram(a);
      // b lives on after a is gone, with the same words.
      EXPECT_EQ(TARGIWords(b), wa) << e.name;
      DecodedProgram d = TARGIDecode(b);
      TARGIEmit_FreeProgram(b);
      ASSERT_TRUE(d.ok) << e.name;
      EXPECT_EQ(d.shaderType, (uint32_t)TARGI_SHADER_FRAG) << e.name;
      ASSERT_FALSE(d.instrs.empty()) << e.name;
      // The last instruction is END and the last token is an instruction, which together prove
      // that nothing, such as a late declaration, follows END.
      EXPECT_EQ(d.instrs.back().opcode, (uint32_t)TARGI_OP_END) << e.name;
      EXPECT_EQ(d.kinds.back(), (uint32_t)TARGI_TOKEN_INSTR) << e.name;
   }
}

TEST_F(TARGIShadersTable, ArraySlotsBuildTheProgramsOfTheirTwins)
{
   // Slot pairs whose complete word lists must match, declared resource dimension included, so an
   // array slot does not declare an array texture of its own. Slot 21, for example, yields the
   // same words as slot 18.
   const struct {
      uint32_t array, twin;
   } kTwins[] = {{21, 18}, {22, 19}, {23, 20}, {25, 24}, {27, 26}};
   for (const auto &t : kTwins) {
      BuiltProgram a = Keep(TARGIShaders_QuadBlitTable[t.array].build());
      BuiltProgram b = Keep(TARGIShaders_QuadBlitTable[t.twin].build());
      EXPECT_EQ(a.words, b.words) << t.array;
   }
   // The twins of different return types are different programs.
   EXPECT_NE(Keep(TARGIShaders_QuadBlitTable[18].build()).words, Keep(TARGIShaders_QuadBlitTable[19].build()).words);
}

// EmitPlaneSample inside a pixel shader with the table on RES[2].
BuiltProgram PlaneSample(uint32_t a, uint32_t b, TARGIOperand *result, int32_t *nextTemp)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   TARGIOperand value = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_INTERP_PERSPECTIVE, 15);
   // The row, table and sampler sit at registers other than 0, so a helper that ignored its
   // operands and used register 0 would show in the listing.
   TARGIOperand row = TARGIEmit_ConstRegister(ctx, 3);
   TARGIOperand table = TARGIEmit_ResourceTyped(ctx, 2, TARGI_DIM_2D, 4, 4, 4, 4, 0);
   TARGIOperand samp = TARGIEmit_Sampler(ctx, 2);
   // Allocating one more temp right after this call reveals the first register the helper left
   // free. No instruction uses that temp.
   TARGIShaders_EmitPlaneSample(result, ctx, a, b, value, row, table, samp);
   *nextTemp = TARGIEmit_AllocTemps(ctx, 1);
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   return Keep(TARGIShaders_Finish(ctx));
}

TEST_F(TARGIShadersTable, PlaneSampleBiasAndTableComponent)
{
   // The first selector picks half of the table's width, the second the component read from it.
   // With scale 255/512, an input of 0 to 1 lands on 1/1024 to 511/1024 for selector 0 and on
   // 513/1024 to 1023/1024 for selector 1. In a table 512 texels wide, input k/255 thus hits the
   // centre of texel k or 256 + k: k = 255 gives 510/1024 + 1/1024 = 511/1024, the centre of texel
   // 255.
   const struct {
      uint32_t a, b;
      float bias;
      const char *component;
   } kCases[] = {
      {0, 3, 1.0f / 1024.0f, "wwww"},
      {1, 3, 513.0f / 1024.0f, "wwww"},
      {1, 1, 513.0f / 1024.0f, "yyyy"},
      {0, 0, 1.0f / 1024.0f, "xxxx"},
   };
   for (const auto &c : kCases) {
      TARGIOperand result;
      int32_t next;
      BuiltProgram p = PlaneSample(c.a, c.b, &result, &next);
      ASSERT_TRUE(p.d.ok);
      const DecodedInstr &mad = p.d.instrs[0];
      ASSERT_EQ(mad.opcode, (uint32_t)TARGI_OP_MAD);
      for (uint32_t k = 0; k < 4; k++) {
         // Scale and bias are multiples of 1/1024 and exact in a float, so plain equality works.
         EXPECT_EQ(ImmValue(p.d, mad.src[1], k), 255.0f / 512.0f) << c.a;
         EXPECT_EQ(ImmValue(p.d, mad.src[2], k), c.bias) << c.a;
      }
      std::string comp = c.component;
      // The immediates are printed from the program itself, because their values are checked above
      // and their place among the immediates is left open. The row coordinate goes into TEMP[1].y
      // once; after that each lookup rewrites TEMP[1].x alone, with x, y and z of the scaled input
      // in turn.
      EXPECT_EQ(p.d.Listing(), (Listing{
                                  "MAD TEMP[0].xyz, IN[0], " + TARGIDecodedOperandText(mad.src[1], false) + ", " +
                                     TARGIDecodedOperandText(mad.src[2], false),
                                  "MOV TEMP[1].y, CONST[3].xxxx",
                                  "MOV TEMP[1].x, TEMP[0].xxxx",
                                  "SAMPLE TEMP[2], TEMP[1], RES[2], SAMP[2]",
                                  "MOV TEMP[3].x, TEMP[2]." + comp,
                                  "MOV TEMP[1].x, TEMP[0].yyyy",
                                  "SAMPLE TEMP[2], TEMP[1], RES[2], SAMP[2]",
                                  "MOV TEMP[3].y, TEMP[2]." + comp,
                                  "MOV TEMP[1].x, TEMP[0].zzzz",
                                  "SAMPLE TEMP[2], TEMP[1], RES[2], SAMP[2]",
                                  "MOV TEMP[3].z, TEMP[2]." + comp,
                                  "END",
                               }));
      // The result is TEMP[3], whole; t0 to t2 stay allocated.
      EXPECT_EQ(result.file, (uint32_t)TARGI_FILE_TEMP);
      // The next allocation returns 4, so temps the caller takes later cannot overlap this result.
      EXPECT_EQ(result.index0, 3);
      EXPECT_EQ(result.mask, (uint32_t)TARGI_MASK_XYZW);
      EXPECT_EQ(result.swizzle, (uint32_t)TARGI_SWIZZLE_XYZW);
      EXPECT_EQ(next, 4);
   }
}

TEST_F(TARGIShadersTable, SolidColorWritesConstZeroToEachColourOutput)
{
   // 1 and 8 are the two ends of the accepted range. The expected listing reads the same CONST[0]
   // for each output, so one constant colours all the targets.
   for (uint32_t n : {1u, 8u}) {
      BuiltProgram p = Keep(TARGIShaders_BuildSolidColorPS(n));
      Listing want;
      for (uint32_t i = 0; i < n; i++) {
         want.push_back("MOV OUT[" + std::to_string(i) + "], CONST[0]");
      }
      want.push_back("END");
      EXPECT_EQ(p.d.Listing(), want) << n;
      auto outs = p.d.DclsOf(TARGI_FILE_OUT);
      ASSERT_EQ(outs.size(), n);
      for (uint32_t i = 0; i < n; i++) {
         EXPECT_EQ(outs[i]->first, i);
         EXPECT_EQ(outs[i]->semantic, (uint32_t)TARGI_SEM_COLOR);
         EXPECT_EQ(outs[i]->semanticIndex, i);
         EXPECT_EQ(outs[i]->mask, (uint32_t)TARGI_MASK_XYZW);
      }
   }
   EXPECT_EQ(Keep(TARGIShaders_BuildSolidColorPS8()).words, Keep(TARGIShaders_BuildSolidColorPS(8)).words);
   EXPECT_EQ(Keep(TARGIShaders_BuildSolidColorPS1()).words, Keep(TARGIShaders_BuildSolidColorPS(1)).words);
}

// Shared opening of the colour key variants 3 and 4. The difference between CONST[0] and the
// sample is compared by magnitude with the tolerance in IMM[0].x, and the x and y results are
// joined in TEMP[1].x. The variants then AND in z, or z and w, and DISCARDC_NZ drops the pixel
// when every component tested is closer to the key than the tolerance.
const Listing kColorKeyStart = {
   "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]",
   "ADD TEMP[2], CONST[0], -TEMP[0]",
   "LT TEMP[1], |TEMP[2]|, IMM[0].xxxx",
   "AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy",
};

Listing Concat(Listing a, const Listing &b)
{
   // The first list is taken by value, so the shared openings stay unchanged for the next case.
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

TEST_F(TARGIShadersTable, SampledBlitVariants)
{
   const Listing copy = {"SAMPLE OUT[0], IN[1], RES[0], SAMP[0]", "END"};
   // Variants 7, 9 and 0xFFFFFFFF expect the plain copy of variant 0, so they neither stop the
   // build nor return null. Variants 1 and 5 treat alpha apart: 1 scales xyz by IMM[0].y, adds
   // IMM[0].x and then copies w unchanged, while 5 takes xyz from the texture and writes 1.0 to w.
   const struct {
      uint32_t variant;
      Listing listing;
      std::vector<uint32_t> imm0;  // bits of IMM[0], as far as used
   } kCases[] = {
      {0, copy, {}},
      {1,
       {"SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", "MAD OUT[0].xyz, TEMP[0], IMM[0].yyyy, IMM[0].xxxx",
        "MOV OUT[0].w, TEMP[0]", "END"},
       {0xBF40C0C1, 0x40006060}},
      {2, {"SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", "MOV OUT[0], TEMP[0].zyxw", "END"}, {}},
      {3,
       Concat(kColorKeyStart, {"AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].zzzz", "DISCARDC_NZ TEMP[1].xxxx",
                               "MOV OUT[0], TEMP[0]", "END"}),
       {0x3B008081}},
      {4,
       Concat(kColorKeyStart, {"AND TEMP[1].y, TEMP[1].zzzz, TEMP[1].wwww", "AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy",
                               "DISCARDC_NZ TEMP[1].xxxx", "MOV OUT[0], TEMP[0]", "END"}),
       {0x3B008081}},
      {5, {"SAMPLE OUT[0].xyz, IN[1], RES[0], SAMP[0]", "MOV OUT[0].w, IMM[0].xxxx", "END"}, {Bits(1.0f)}},
      {6, {"SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", "MUL OUT[0], TEMP[0], CONST[0]", "END"}, {}},
      {7, copy, {}},
      {9, copy, {}},
      {0xFFFFFFFF, copy, {}},
   };
   for (const auto &c : kCases) {
      BuiltProgram p = Keep(TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, c.variant));
      EXPECT_EQ(p.d.Listing(), c.listing) << c.variant;
      // Variant 3 has one AND from the shared opening and one for z, two in all; variant 4 needs
      // three because it joins z and w first.
      EXPECT_EQ(p.d.Count(TARGI_OP_AND), c.variant == 3 ? 2u : c.variant == 4 ? 3u : 0u) << c.variant;
      // Must hold before imms[0] is read below; it also catches an immediate declared by a variant
      // that uses none.
      ASSERT_EQ(p.d.imms.empty(), c.imm0.empty()) << c.variant;
      for (size_t k = 0; k < c.imm0.size(); k++) {
         EXPECT_EQ(p.d.imms[0].values[k], c.imm0[k]) << c.variant;
      }
      auto res = p.d.DclsOf(TARGI_FILE_RES);
      ASSERT_EQ(res.size(), 1u);
      TARGIResWord rw = TARGIFormat_DecodeRes(res[0]->resourceWord);
      EXPECT_EQ(rw.dim, (uint32_t)TARGI_DIM_2D);
      EXPECT_EQ(rw.ret[0], (uint32_t)TARGI_RET_FLOAT);
      EXPECT_EQ(rw.ret[3], (uint32_t)TARGI_RET_FLOAT);
   }
}

TEST_F(TARGIShadersTable, BlitWrappersPickDimensionAndVariant)
{
   const struct {
      TARGIShadersBuildFn build;
      uint32_t dim, variant;
   } kWrappers[] = {
      {TARGIShaders_BuildBlitPS2D, TARGI_DIM_2D, 0},
      {TARGIShaders_BuildBlitPS2DOpaque, TARGI_DIM_2D, 5},
      {TARGIShaders_BuildBlitPS2DScaleBias, TARGI_DIM_2D, 1},
      {TARGIShaders_BuildBlitPSCube, TARGI_DIM_CUBE, 0},
      {TARGIShaders_BuildBlitPS3D, TARGI_DIM_3D, 0},
      {TARGIShaders_BuildBlitPS2DArray, TARGI_DIM_2DARRAY, 0},
      {TARGIShaders_BuildBlitPS2DModulate, TARGI_DIM_2D, 6},
      {TARGIShaders_BuildBlitPS2DColorKeyRGB, TARGI_DIM_2D, 3},
      {TARGIShaders_BuildBlitPS2DColorKeyRGBA, TARGI_DIM_2D, 4},
      {TARGIShaders_BuildBlitPS2DSwapRB, TARGI_DIM_2D, 2},
   };
   for (const auto &w : kWrappers) {
      BuiltProgram p = Keep(w.build());
      EXPECT_EQ(p.words, Keep(TARGIShaders_BuildSampleBlitPS(w.dim, w.variant)).words) << w.dim << " " << w.variant;
      auto res = p.d.DclsOf(TARGI_FILE_RES);
      ASSERT_EQ(res.size(), 1u);
      // Equal words alone would also come from a builder that ignored the dimension, so the
      // declared one is checked by itself.
      EXPECT_EQ(TARGIFormat_DecodeRes(res[0]->resourceWord).dim, w.dim);
   }
}

TEST_F(TARGIShadersTable, TexelCopiesDifferOnlyInTheReturnType)
{
   // The expected listing turns the pixel position into integer texel coordinates and sets z and w
   // to integer 0, so the position's own z and w do not reach LOAD.
   BuiltProgram base = Keep(TARGIShaders_BuildTexelCopyPS(TARGI_RET_FLOAT));
   EXPECT_EQ(base.d.Listing(), (Listing{"F2I TEMP[0], IN[0]", "MOV TEMP[0].zw, IMM[0].xxxx",
                                        "LOAD OUT[0], TEMP[0], RES[0]", "END"}));
   ASSERT_EQ(base.d.imms.size(), 1u);
   EXPECT_EQ(base.d.imms[0].type, (uint32_t)TARGI_IMM_INT32);
   EXPECT_EQ(base.d.imms[0].values[0], 0u);
   for (uint32_t r : {TARGI_RET_SINT, TARGI_RET_UINT, TARGI_RET_FLOAT}) {
      BuiltProgram p = Keep(TARGIShaders_BuildTexelCopyPS(r));
      auto res = p.d.DclsOf(TARGI_FILE_RES);
      ASSERT_EQ(res.size(), 1u);
      TARGIResWord rw = TARGIFormat_DecodeRes(res[0]->resourceWord);
      EXPECT_EQ(rw.dim, (uint32_t)TARGI_DIM_2D);
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(rw.ret[c], r);
      }
      ASSERT_EQ(p.words.size(), base.words.size());
      size_t differing = 0;
      for (size_t i = 0; i < p.words.size(); i++) {
         differing += p.words[i] != base.words[i];
      }
      // The four return types share one resource word, so changing them alters a single word. For
      // TARGI_RET_FLOAT the base is compared with a second build of itself, hence 0.
      EXPECT_EQ(differing, r == TARGI_RET_FLOAT ? 0u : 1u) << r;
   }
}

TEST_F(TARGIShadersTable, TexelExactCopyListings)
{
   // Colour and stencil shaders keep the address in TEMP[0]. In the depth shaders TEMP[0] receives
   // the loaded value, which moves the address to TEMP[1].
   const Listing address = {"F2I TEMP[0], IN[0]", "MOV TEMP[0].zw, IMM[0].xxxx"};
   const Listing depthAddress = {"F2I TEMP[1], IN[0]", "MOV TEMP[1].zw, IMM[0].xxxx"};
   // In the multisampled slots the last LOAD_MS operand, CB[0][0].x, picks the sample. The stencil
   // slots 16 and 26 AND the texel's y with CB[0][0].y and discard on zero: with a mask of 4, a
   // texel value of 5 gives 4 and the pixel stays, while 3 gives 0 and the pixel is dropped.
   const struct {
      uint32_t slot;
      Listing listing;
      uint32_t cbEntries;  // 0: no constant buffer
      uint32_t dim, ret;
   } kCases[] = {
      {8, Concat(address, {"LOAD_MS OUT[0], TEMP[0], RES[0], CB[0][0].xxxx", "END"}), 1, TARGI_DIM_2DMS, TARGI_RET_SINT},
      {12, Concat(address, {"LOAD_MS OUT[0], TEMP[0], RES[0], CB[0][0].xxxx", "END"}), 1, TARGI_DIM_2DMSARRAY,
       TARGI_RET_UINT},
      {14,
       Concat(depthAddress,
              {"LOAD_MS TEMP[0], TEMP[1], RES[0].xxxx, CB[0][0].xxxx", "MOV OUTDEPTH.x, TEMP[0].xxxx", "END"}),
       1, TARGI_DIM_2DMS, TARGI_RET_FLOAT},
      {15,
       Concat(depthAddress,
              {"LOAD_MS TEMP[0], TEMP[1], RES[0].xxxx, CB[0][0].xxxx", "MOV OUTDEPTH.x, TEMP[0].xxxx", "END"}),
       1, TARGI_DIM_2DMSARRAY, TARGI_RET_FLOAT},
      {16,
       Concat(address, {"LOAD_MS TEMP[1], TEMP[0], RES[0].yyyy, CB[0][0].xxxx", "AND TEMP[1], CB[0][0].yyyy, TEMP[1].yyyy",
                        "DISCARDC_Z TEMP[1].xxxx", "END"}),
       1, TARGI_DIM_2DMS, TARGI_RET_UINT},
      {24, Concat(depthAddress, {"LOAD TEMP[0], TEMP[1], RES[0].xxxx", "MOV OUTDEPTH.x, TEMP[0].xxxx", "END"}), 0,
       TARGI_DIM_2D, TARGI_RET_FLOAT},
      {26,
       Concat(address, {"LOAD TEMP[1].xy, TEMP[0], RES[0]", "AND TEMP[1], CB[0][0].yyyy, TEMP[1].yyyy",
                        "DISCARDC_Z TEMP[1].xxxx", "END"}),
       2, TARGI_DIM_2D, TARGI_RET_UINT},
   };
   for (const auto &c : kCases) {
      BuiltProgram p = Keep(TARGIShaders_QuadBlitTable[c.slot].build());
      EXPECT_EQ(p.d.Listing(), c.listing) << c.slot;
      auto cbs = p.d.DclsOf(TARGI_FILE_CB);
      ASSERT_EQ(cbs.size(), c.cbEntries ? 1u : 0u) << c.slot;
      if (c.cbEntries) {
         EXPECT_EQ(cbs[0]->wordA, 0u) << c.slot;  // slot 0
         // The declared range is inclusive, so first 0 and last 1 make 2 entries.
         EXPECT_EQ(cbs[0]->last - cbs[0]->first + 1, c.cbEntries) << c.slot;
      }
      auto res = p.d.DclsOf(TARGI_FILE_RES);
      ASSERT_EQ(res.size(), 1u);
      TARGIResWord rw = TARGIFormat_DecodeRes(res[0]->resourceWord);
      EXPECT_EQ(rw.dim, c.dim) << c.slot;
      EXPECT_EQ(rw.ret[0], c.ret) << c.slot;
      // The declared sample count is 0 for the multisampled slots too.
      EXPECT_EQ(rw.samples, 0u) << c.slot;
      // Stencil shaders have no colour output; the others write colour 0 or depth.
      auto outs = p.d.DclsOf(TARGI_FILE_OUT);
      auto depth = p.d.DclsOf(TARGI_FILE_OUTDEPTH);
      bool stencil = c.slot == 16 || c.slot == 26;
      bool isDepth = c.slot == 14 || c.slot == 15 || c.slot == 24;
      EXPECT_EQ(outs.size(), stencil || isDepth ? 0u : 1u) << c.slot;
      EXPECT_EQ(depth.size(), isDepth ? 1u : 0u) << c.slot;
      // The position is the pixel's, at IN[0].
      auto ins = p.d.DclsOf(TARGI_FILE_IN);
      ASSERT_EQ(ins.size(), 1u);
      EXPECT_EQ(ins[0]->first, 0u);
      EXPECT_EQ(ins[0]->semantic, (uint32_t)TARGI_SEM_POSITION);
   }
}

TEST_F(TARGIShadersTable, QuadVertexShaderMatchesItsLayout)
{
   BuiltProgram p = Keep(TARGIShaders_BuildBlitVS());
   EXPECT_EQ(p.d.shaderType, (uint32_t)TARGI_SHADER_VERT);
   EXPECT_EQ(p.d.Listing(), (Listing{"MOV OUT[0], IN[0]", "MOV OUT[1], IN[1]", "MOV OUT[2], IN[2]", "END"}));
   Shim3DElementLayout *layout = TARGIShaders_CreateBlitVertexLayout();
   ASSERT_NE(layout, nullptr);
   // One table serves inputs and outputs, because the shader passes its three registers through
   // with the same semantics.
   const uint32_t semantics[3][2] = {{TARGI_SEM_POSITION, 0}, {TARGI_SEM_GENERIC, 0}, {TARGI_SEM_GENERIC, 1}};
   for (uint32_t file : {TARGI_FILE_IN, TARGI_FILE_OUT}) {
      auto dcls = p.d.DclsOf(file);
      ASSERT_EQ(dcls.size(), 3u);
      for (uint32_t i = 0; i < 3; i++) {
         // Ties the shader's registers to those the layout feeds, so changing the order on one
         // side alone fails here.
         EXPECT_EQ(dcls[i]->first, layout->elements[i].inputRegister);
         EXPECT_EQ(dcls[i]->semantic, semantics[i][0]);
         EXPECT_EQ(dcls[i]->semanticIndex, semantics[i][1]);
         EXPECT_EQ(dcls[i]->mask, (uint32_t)TARGI_MASK_XYZW);
      }
   }
   QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, layout);
}

TEST_F(TARGIShadersTable, LayoutsHoldFloat4ElementsOfSlotZero)
{
   const struct {
      Shim3DElementLayout *(*create)(void);
      uint32_t count;
   } kLayouts[] = {{TARGIShaders_CreateBlitVertexLayout, 3}, {TARGIShaders_CreateChangeMapVertexLayout, 2}};
   for (const auto &l : kLayouts) {
      // The count must rise by exactly one: the layout is a single block from this pool, which the
      // one QELMM_Free below gives back.
      uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
      Shim3DElementLayout *layout = l.create();
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), before + 1);
      EXPECT_EQ(layout->numElements, l.count);
      for (uint32_t i = 0; i < SHIM3D_MAX_ELEMENTS; i++) {
         const QELDXInputElement &e = layout->elements[i];
         if (i < l.count) {
            EXPECT_EQ(e.inputSlot, 0u);
            // Four floats of 4 bytes make 16, so the elements start at 0, 16 and 32 without gaps.
            EXPECT_EQ(e.alignedByteOffset, 16 * i);
            EXPECT_EQ(e.format, 122u);  // R32G32B32A32_FLOAT
            EXPECT_EQ(e.inputSlotClass, 0u);
            EXPECT_EQ(e.instanceDataStepRate, 0u);
            EXPECT_EQ(e.inputRegister, i);
         } else {
            // Entries past the count must be zero in every byte, so no stale pool memory shows
            // through.
            const QELDXInputElement zero{};
            EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << i;
         }
      }
      EXPECT_EQ(layout->slotMask, 0u);
      EXPECT_EQ(layout->highestRegister, 0u);
      EXPECT_EQ(layout->dxFlag, 0u);
      QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, layout);
   }
}

TEST_F(TARGIShadersTable, PatchHullShaderTokensInOrder)
{
   BuiltProgram p = Keep(TARGIShaders_BuildTrianglePatchHS());
   ASSERT_TRUE(p.d.ok);
   EXPECT_EQ(p.d.shaderType, (uint32_t)TARGI_SHADER_HULL);
   const uint32_t S = TARGI_TOKEN_SECTION, P = TARGI_TOKEN_PROPERTY, D = TARGI_TOKEN_DCL, M = TARGI_TOKEN_IMM,
                  I = TARGI_TOKEN_INSTR;
   // One entry per token in stream order: a section, five properties, a section, four outputs, one
   // immediate and six instructions. The per-kind lists checked below would not show a declaration
   // that had slipped in front of the fork phase.
   EXPECT_EQ(p.d.kinds, (std::vector<uint32_t>{S, P, P, P, P, P, S, D, D, D, D, M, I, I, I, I, I, I}));
   EXPECT_EQ(p.d.sections, (std::vector<uint32_t>{TARGI_SECTION_HS_DECLS, TARGI_SECTION_HS_FORK_PHASE}));
   const uint32_t props[5][2] = {{TARGI_PROP_INPUT_CONTROL_POINT_COUNT, 3},
                                 {TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT, 3},
                                 {TARGI_PROP_TESS_DOMAIN, TARGI_DOMAIN_TRI},
                                 {TARGI_PROP_TESS_PARTITIONING, TARGI_PARTITION_INTEGER},
                                 {TARGI_PROP_TESS_OUTPUT_PRIMITIVE, TARGI_TESSOUT_TRIANGLE_CW}};
   ASSERT_EQ(p.d.props.size(), 5u);
   for (uint32_t i = 0; i < 5; i++) {
      EXPECT_EQ(p.d.props[i].id, props[i][0]);
      EXPECT_EQ(p.d.props[i].values, std::vector<uint32_t>{props[i][1]});
   }
   // FINAL_TRI_INSIDE, then the U, V and W edge factors.
   const uint32_t semantics[4] = {30, 27, 28, 29};
   auto outs = p.d.DclsOf(TARGI_FILE_OUT);
   ASSERT_EQ(outs.size(), 4u);
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(outs[i]->first, i);
      EXPECT_EQ(outs[i]->semantic, semantics[i]);
      EXPECT_EQ(outs[i]->semanticIndex, i);
      EXPECT_EQ(outs[i]->mask, (uint32_t)TARGI_MASK_X);
   }
   ASSERT_EQ(p.d.imms.size(), 1u);
   EXPECT_EQ(p.d.imms[0].type, (uint32_t)TARGI_IMM_FLT32);
   // The single 1.0 feeds the inside factor and the three edge factors. With every factor at 1 and
   // integer partitioning, the tessellator leaves the triangle undivided.
   EXPECT_EQ(p.d.imms[0].values[0], Bits(1.0f));
   EXPECT_EQ(p.d.Listing(), (Listing{"MOV OUT[0].x, IMM[0].xxxx", "MOV OUT[1].x, IMM[0].xxxx",
                                     "MOV OUT[2].x, IMM[0].xxxx", "MOV OUT[3].x, IMM[0].xxxx", "RET", "END"}));
}

TEST_F(TARGIShadersTable, PatchDomainShaderHoldsOnlyItsDomainAndEnd)
{
   BuiltProgram p = Keep(TARGIShaders_BuildTrianglePatchDS());
   EXPECT_EQ(p.d.shaderType, (uint32_t)TARGI_SHADER_DOMA);
   // Two tokens in total, so the program declares no inputs or outputs. Its domain has to be the
   // one the hull shader names, TARGI_DOMAIN_TRI, for the two to work as a pair.
   EXPECT_EQ(p.d.kinds, (std::vector<uint32_t>{TARGI_TOKEN_PROPERTY, TARGI_TOKEN_INSTR}));
   ASSERT_EQ(p.d.props.size(), 1u);
   EXPECT_EQ(p.d.props[0].id, (uint32_t)TARGI_PROP_TESS_DOMAIN);
   EXPECT_EQ(p.d.props[0].values, std::vector<uint32_t>{TARGI_DOMAIN_TRI});
   EXPECT_EQ(p.d.Listing(), Listing{"END"});
}

}  // namespace
