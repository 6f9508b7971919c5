// Palette, filtered and colour-key-mask blits, the colour-key discard, the
// change-map shaders, the coverage blends and the resolve.
#include <gtest/gtest.h>

#include <set>

#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/targiShadersTestUtil.h"

namespace {

// Builds each blit-related shader through its TARGIShaders_Build function, or through a
// hand-driven emit context for the colour-key discard, and checks the decoded program. Keep turns
// the built shader into a BuiltProgram, whose member d offers instructions, declarations and
// immediates. Short shaders are compared as whole listings, so a change in register numbering or
// instruction order fails as surely as a change in the maths. Longer ones are sampled with Find,
// operand by operand. Constants that sit in immediates are checked by value as the operand reads
// them, separately from the instruction text.
class TARGIShadersBlit : public TARGIPoolTest {};

using Listing = std::vector<std::string>;

// The count nth starts at zero and drops only on a matching opcode, because && skips the decrement
// for the others. With nth = 2 two matches are passed over and the third is returned. The result
// points into d.instrs, so d must outlive it, and it is null when there are too few matches.
const DecodedInstr *Find(const DecodedProgram &d, uint32_t opcode, uint32_t nth = 0)
{
   for (const DecodedInstr &i : d.instrs) {
      if (i.opcode == opcode && nth-- == 0) {
         return &i;
      }
   }
   return nullptr;
}

TEST_F(TARGIShadersBlit, PaletteReadsTheSecondTextureAtTheIndexAndHalfway)
{
   BuiltProgram p = Keep(TARGIShaders_BuildPaletteLookupPS());
   ASSERT_EQ(p.d.Count(TARGI_OP_SAMPLE), 2u);
   ASSERT_EQ(p.d.instrs.size(), 4u);
   EXPECT_EQ(p.d.instrs[0].text, "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]");
   // TEMP[0] becomes (index, 0.5, 0, 0) before it addresses the palette.
   const DecodedInstr &mov = p.d.instrs[1];
   ASSERT_EQ(mov.opcode, (uint32_t)TARGI_OP_MOV);
   // The mask leaves x alone, since x still holds the index just sampled and is the coordinate
   // along the palette. The 0.5 in y addresses the middle of the palette texture's height.
   EXPECT_EQ(TARGIDecodedOperandText(mov.dst[0], true), "TEMP[0].yzw");
   EXPECT_EQ(ImmValue(p.d, mov.src[0], 1), 0.5f);
   EXPECT_EQ(ImmValue(p.d, mov.src[0], 2), 0.0f);
   EXPECT_EQ(ImmValue(p.d, mov.src[0], 3), 0.0f);
   EXPECT_EQ(p.d.instrs[2].text, "SAMPLE OUT[0], TEMP[0], RES[1], SAMP[1]");
}

TEST_F(TARGIShadersBlit, FilteredBlitAveragesEightTapsOpaque)
{
   BuiltProgram p = Keep(TARGIShaders_BuildFilteredBlitPS());
   EXPECT_EQ(p.d.Count(TARGI_OP_MAD), 8u);
   EXPECT_EQ(p.d.Count(TARGI_OP_SAMPLE), 8u);
   // There are as many additions as samples, so the first tap is added to the running sum just
   // like the other seven.
   EXPECT_EQ(p.d.Count(TARGI_OP_ADD), 8u);
   EXPECT_EQ(p.d.Count(TARGI_OP_MUL), 1u);
   // Offsets that CONST[0] scales before IN[1] is added. Each axis uses each multiple of 1/8 from
   // -0.5 to 0.375 exactly once, so no two taps share a column or a row.
   const float taps[8][2] = {{0.25f, -0.5f},  {-0.375f, -0.375f}, {0.0f, -0.25f}, {0.375f, -0.125f},
                             {-0.25f, 0.0f}, {0.125f, 0.125f},    {-0.5f, 0.25f}, {-0.125f, 0.375f}};
   std::set<float> xs, ys;
   for (uint32_t k = 0; k < 8; k++) {
      const DecodedInstr *mad = Find(p.d, TARGI_OP_MAD, k);
      ASSERT_NE(mad, nullptr);
      EXPECT_EQ(TARGIDecodedOperandText(mad->dst[0], true), "TEMP[0]");
      EXPECT_EQ(TARGIDecodedOperandText(mad->src[0], false), "CONST[0]");
      EXPECT_EQ(TARGIDecodedOperandText(mad->src[2], false), "IN[1]");
      EXPECT_EQ(ImmValue(p.d, mad->src[1], 0), taps[k][0]) << k;
      EXPECT_EQ(ImmValue(p.d, mad->src[1], 1), taps[k][1]) << k;
      EXPECT_EQ(ImmValue(p.d, mad->src[1], 2), 0.0f) << k;
      EXPECT_EQ(ImmValue(p.d, mad->src[1], 3), 0.0f) << k;
      xs.insert(taps[k][0]);
      ys.insert(taps[k][1]);
   }
   // The sets are filled from the expected table, so these two checks guard the table itself
   // against a repeated coordinate. The shader is tied to the table by the comparisons in the
   // loop.
   EXPECT_EQ(xs.size(), 8u);
   EXPECT_EQ(ys.size(), 8u);
   const DecodedInstr *mul = Find(p.d, TARGI_OP_MUL);
   // The text is compared only as far as "IMM", which leaves the register and swizzle of the
   // immediate open. Its value, 1/8 for eight taps, is checked on its own.
   EXPECT_EQ(mul->text.substr(0, 25), "MUL TEMP[2], TEMP[2], IMM");
   EXPECT_EQ(ImmValue(p.d, mul->src[1], 0), 0.125f);
   Listing all = p.d.Listing();
   ASSERT_GE(all.size(), 3u);
   EXPECT_EQ(all[all.size() - 3], "MOV OUT[0].xyz, TEMP[2]");
   EXPECT_EQ(all.back(), "END");
   // END is the last entry in instrs, so the alpha write is the one before it. The colour write
   // masks out w, which is why alpha needs its own move of 1.0.
   const DecodedInstr &alpha = p.d.instrs[p.d.instrs.size() - 2];
   EXPECT_EQ(TARGIDecodedOperandText(alpha.dst[0], true), "OUT[0].w");
   EXPECT_EQ(ImmValue(p.d, alpha.src[0], 0), 1.0f);
}

TEST_F(TARGIShadersBlit, ColorKeyMaskTestsTheSecondTextureAndKeepsMatches)
{
   BuiltProgram p = Keep(TARGIShaders_BuildColorKeyMaskPS());
   // A component matches when |value - key| <= tolerance, which gives a mask of all ones. The
   // first AND folds z into x and w into y, the second folds y into x, so x stays set only if all
   // four match. With key 0.5 and tolerance 0.1, a value of 0.55 passes, while a single component
   // at 0.7 clears x and DISCARDC_Z drops the pixel. The colour itself is sampled only after that
   // test.
   EXPECT_EQ(p.d.Listing(), (Listing{
                               "SAMPLE TEMP[0], IN[2], RES[1], SAMP[1]",
                               "ADD TEMP[1], TEMP[0], -CONST[0]",
                               "GE TEMP[1], CONST[1], |TEMP[1]|",
                               "AND TEMP[1].xy, TEMP[1], TEMP[1].zwww",
                               "AND TEMP[1].x, TEMP[1], TEMP[1].yyyy",
                               "DISCARDC_Z TEMP[1].xxxx",
                               "SAMPLE OUT[0], IN[1], RES[0], SAMP[0]",
                               "END",
                            }));
   auto res = p.d.DclsOf(TARGI_FILE_RES);
   ASSERT_EQ(res.size(), 2u);
   EXPECT_EQ(res[0]->first, 1u);  // declared in the order of first use
   EXPECT_EQ(res[1]->first, 0u);
}

TEST_F(TARGIShadersBlit, ColorKeyDiscardSenseAndTemporary)
{
   // Sense 0 discards when the mask is zero and so keeps matches, as the mask blit does. Sense 1
   // discards the matches. The comparison before it is the same for both.
   for (uint32_t sense : {0u, 1u}) {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
      // Three temporaries are held so that the sequence has to take a fresh one, TEMP[3], and
      // cannot overwrite the value in TEMP[2].
      int32_t held = TARGIEmit_AllocTemps(ctx, 3);
      TARGIOperand value = TARGIEmit_Temp(held + 2);
      TARGIOperand key = TARGIEmit_ConstRegister(ctx, 4);
      TARGIOperand tolerance = TARGIEmit_ConstRegister(ctx, 5);
      StateFFP_EmitColorKeyDiscard(ctx, sense, value, key, tolerance);
      // The sequence gives its temporary back.
      EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 1), held + 3);
      // END is emitted by hand, and the listing below holds exactly one, so TARGIShaders_Finish
      // does not add another.
      TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      BuiltProgram p = Keep(TARGIShaders_Finish(ctx));
      EXPECT_EQ(p.d.Listing(), (Listing{
                                  "ADD TEMP[3], TEMP[2], -CONST[4]",
                                  "GE TEMP[3], CONST[5], |TEMP[3]|",
                                  "AND TEMP[3].xy, TEMP[3], TEMP[3].zwww",
                                  "AND TEMP[3].x, TEMP[3], TEMP[3].yyyy",
                                  sense ? "DISCARDC_NZ TEMP[3].xxxx" : "DISCARDC_Z TEMP[3].xxxx",
                                  "END",
                               }));
   }
}

TEST_F(TARGIShadersBlit, ChangeMapVertexShader)
{
   BuiltProgram p = Keep(TARGIShaders_BuildChangeMapVS());
   EXPECT_EQ(p.d.shaderType, (uint32_t)TARGI_SHADER_VERT);
   // The texture coordinate is (IN[1] * CONST[0].xy + CONST[1].xy) * CONST[0].zw. With CONST[0] =
   // (64, 32, 1/256, 1/128), CONST[1].xy = (8, 4) and an input of (1, 1), the MAD gives (72, 36)
   // and the MUL gives (0.28125, 0.28125).
   EXPECT_EQ(p.d.Listing(), (Listing{"MOV OUT[0], IN[0]", "MAD TEMP[0].xy, IN[1], CONST[0], CONST[1]",
                                     "MUL OUT[1].xy, TEMP[0], CONST[0].zwxx", "END"}));
   const struct {
      uint32_t file, reg, mask, semantic;
   } kDcls[] = {
      // The position is passed on whole (the quad's z and w included).
      {TARGI_FILE_IN, 0, TARGI_MASK_XYZW, TARGI_SEM_POSITION},
      {TARGI_FILE_IN, 1, TARGI_MASK_XY, TARGI_SEM_GENERIC},
      {TARGI_FILE_OUT, 0, TARGI_MASK_XYZW, TARGI_SEM_POSITION},
      {TARGI_FILE_OUT, 1, TARGI_MASK_XY, TARGI_SEM_GENERIC},
   };
   for (const auto &want : kDcls) {
      // Without this flag a missing declaration would go unnoticed, because the inner loop would
      // simply find nothing to compare.
      bool found = false;
      for (const DecodedDcl *d : p.d.DclsOf(want.file)) {
         if (d->first == want.reg) {
            found = true;
            EXPECT_EQ(d->mask, want.mask);
            EXPECT_EQ(d->semantic, want.semantic);
            EXPECT_EQ(d->semanticIndex, 0u);
         }
      }
      EXPECT_TRUE(found) << want.file << " " << want.reg;
   }
   auto consts = p.d.DclsOf(TARGI_FILE_CONST);
   ASSERT_EQ(consts.size(), 1u);
   EXPECT_EQ(consts[0]->first, 0u);
   // The upper bound is inclusive: one declaration covers CONST[0] and CONST[1].
   EXPECT_EQ(consts[0]->last, 1u);
   auto temps = p.d.DclsOf(TARGI_FILE_TEMP);
   ASSERT_EQ(temps.size(), 1u);
   EXPECT_EQ(temps[0]->last, 0u);
}

TEST_F(TARGIShadersBlit, ChangeMapCompareListing)
{
   BuiltProgram p = Keep(TARGIShaders_BuildChangeMapComparePS());
   Listing want = {"MOV TEMP[5], IMM[0].xxxx"};
   // Swizzles of the immediate (0, 1, 0, 0) that yield the offsets (0, 0), (0, 1), (1, 0) and (1,
   // 1). Each is multiplied by CONST[0].zw and added to IN[1], so both textures are compared at
   // the same four points.
   const char *offsets[4] = {"xxxx", "xyxx", "yxxx", "yyxx"};
   for (uint32_t k = 0; k < 4; k++) {
      want.push_back(std::string("MAD TEMP[0].xy, CONST[0].zwxx, IMM[0].") + offsets[k] + ", IN[1]");
      want.push_back("SAMPLE TEMP[1].xyz, TEMP[0], RES[0], SAMP[0]");
      want.push_back("SAMPLE TEMP[2].xyz, TEMP[0], RES[1], SAMP[1]");
      want.push_back("NE TEMP[3].xyz, TEMP[1], TEMP[2]");
      // The first comparison starts the accumulated mask with a plain move, so TEMP[4] needs no
      // clearing. The later ones are ORed in, and a difference at any of the four points survives.
      want.push_back(k == 0 ? "MOV TEMP[4], TEMP[3]" : "OR TEMP[4], TEMP[4], TEMP[3]");
   }
   want.push_back("OR TEMP[5], TEMP[4].xxxx, TEMP[4].yyyy");
   want.push_back("OR TEMP[5].x, TEMP[5].xxxx, TEMP[4].zzzz");
   // The comparison mask is either all ones or zero, so ANDing it with the bits of 1.0 gives
   // exactly 1.0 or 0.0 without a conversion. The OR before it adds the third channel to x alone,
   // which makes x the component that reflects all three.
   want.push_back("AND OUT[0], TEMP[5], IMM[0].yyyy");
   EXPECT_EQ(BodyBeforeEnd(p.d), want);
   EXPECT_EQ(want.size(), 24u);
   ASSERT_EQ(p.d.imms.size(), 1u);
   EXPECT_EQ(p.d.imms[0].values, (std::array<uint32_t, 4>{Bits(0.0f), Bits(1.0f), 0, 0}));
}

TEST_F(TARGIShadersBlit, ChangeMapReducePacksItsTwelveVectors)
{
   BuiltProgram p = Keep(TARGIShaders_BuildChangeMapReducePS());
   EXPECT_EQ(BodyBeforeEnd(p.d).size(), 124u);
   const float w = 1.0f / 255.0f;
   // An operand can swizzle just one immediate register, so each sample offset has to share a
   // vector with the 0 and 2 it is paired with. That is why those two recur in all twelve. The bit
   // weights fill slots left over.
   const float kVectors[12][4] = {
      {0, 256, 2, 1},      {w, 4, 0, 2},           {6, 0, 2, 2 * w},   {8, 0, 2, 10},
      {4 * w, 12, 0, 2},   {14, 0, 2, 8 * w},      {16, 0, 2, 18},     {16 * w, 20, 0, 2},
      {22, 0, 2, 32 * w},  {24, 0, 2, 26},         {64 * w, 28, 0, 2}, {30, 0, 2, 128 * w},
   };
   ASSERT_EQ(p.d.imms.size(), 12u);
   for (uint32_t i = 0; i < 12; i++) {
      EXPECT_EQ(p.d.imms[i].type, (uint32_t)TARGI_IMM_FLT32);
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(p.d.imms[i].values[c], Bits(kVectors[i][c])) << i << "." << c;
      }
   }
   // Bit b: four samples 4b + {0, 2} by {0, 2} texels, then the weight 2^b / 255.
   for (uint32_t b = 0; b < 8; b++) {
      for (uint32_t k = 0; k < 4; k++) {
         // Each bit takes nine MADs: two for each of four samples, then one that accumulates. The
         // texel offset is in the first of each pair. For b = 3 and k = 2 this is MAD number 31,
         // with offsets 14 and 0.
         const DecodedInstr *mad = Find(p.d, TARGI_OP_MAD, b * 9 + k * 2);
         ASSERT_NE(mad, nullptr);
         EXPECT_EQ(ImmValue(p.d, mad->src[0], 0), 4.0f * b + (k >= 2 ? 2.0f : 0.0f)) << b << " " << k;
         EXPECT_EQ(ImmValue(p.d, mad->src[0], 1), (k & 1) ? 2.0f : 0.0f) << b << " " << k;
      }
      const DecodedInstr *acc = Find(p.d, TARGI_OP_MAD, b * 9 + 8);
      ASSERT_NE(acc, nullptr);
      EXPECT_EQ(TARGIDecodedOperandText(acc->dst[0], true), "TEMP[3].x");
      // The weights make the sum a normalised byte: bits 0 and 3 set give 9/255, and all eight
      // give 1. Dividing here matches the table's multiples of w bit for bit, because scaling a
      // float by a power of two is exact.
      EXPECT_EQ(ImmValue(p.d, acc->src[1], 0), (float)(1u << b) / 255.0f) << b;
   }
   EXPECT_EQ(p.d.Count(TARGI_OP_MIN), 8u);
   Listing body = BodyBeforeEnd(p.d);
   // The whole output is zeroed first and x written afterwards; in the other order the result
   // would be lost.
   EXPECT_EQ(body[body.size() - 2], "MOV OUT[0], IMM[0].xxxx");
   EXPECT_EQ(body.back(), "MOV OUT[0].x, TEMP[3]");
}

TEST_F(TARGIShadersBlit, TwoTextureCoverageBlend)
{
   BuiltProgram p = Keep(TARGIShaders_BuildMultiPlanePS(false, 3));
   // Per channel this is t + (c - t) * a, with t from the first texture, c from CONST[0] and a
   // from the second. Where t < c, a is the x component, otherwise y. With t = 0.25, c = 0.75 and
   // x = 0.5 the result is 0.5. Alpha is copied from the first texture.
   EXPECT_EQ(BodyBeforeEnd(p.d), (Listing{
                                    "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]",
                                    "MAD TEMP[1], IN[1], CONST[1], CONST[1].zwzw",
                                    "SAMPLE TEMP[2], TEMP[1], RES[1], SAMP[1]",
                                    "LT TEMP[3], TEMP[0], CONST[0]",
                                    "MOVC TEMP[5], TEMP[3], TEMP[2].xxxx, TEMP[2].yyyy",
                                    "ADD TEMP[6], CONST[0], -TEMP[0]",
                                    "MAD TEMP[4], TEMP[6], TEMP[5], TEMP[0]",
                                    "MOV OUT[0].xyz, TEMP[4]",
                                    "MOV OUT[0].w, TEMP[0]",
                                 }));
   auto consts = p.d.DclsOf(TARGI_FILE_CONST);
   ASSERT_EQ(consts.size(), 1u);
   EXPECT_EQ(consts[0]->last, 1u);
   EXPECT_TRUE(p.d.imms.empty());
   // Without the third texture the table component has no effect, so the programs must be
   // identical word for word.
   for (uint32_t t : {0u, 1u, 2u}) {
      EXPECT_EQ(Keep(TARGIShaders_BuildMultiPlanePS(false, t)).words, p.words) << t;
   }
}

TEST_F(TARGIShadersBlit, ThreeTextureCoverageBlendReadsTheTableComponent)
{
   BuiltProgram w = Keep(TARGIShaders_BuildMultiPlanePS(true, 3));
   BuiltProgram y = Keep(TARGIShaders_BuildMultiPlanePS(true, 1));
   Listing lw = w.d.Listing(), ly = y.d.Listing();
   ASSERT_EQ(lw.size(), ly.size());
   uint32_t lookups = 0;
   for (size_t i = 0; i < lw.size(); i++) {
      // TEMP[14] and TEMP[18] receive the forward and inverse table reads, three channels each,
      // which gives the six lookups counted below. The selected component is the only thing that
      // may differ between the two programs.
      bool lookup = lw[i].find("TEMP[14].wwww") != std::string::npos || lw[i].find("TEMP[18].wwww") != std::string::npos;
      if (lookup) {
         lookups++;
         std::string expect = lw[i];
         // This relies on the swizzle being the last four characters of the instruction text.
         expect.replace(expect.size() - 4, 4, "yyyy");
         EXPECT_EQ(ly[i], expect);
      } else {
         EXPECT_EQ(ly[i], lw[i]);
      }
   }
   EXPECT_EQ(lookups, 6u);
   // Forward lookup of d into TEMP[15], blend, inverse lookup into TEMP[19].
   Listing body = BodyBeforeEnd(w.d);
   ASSERT_EQ(body.size(), 32u);
   EXPECT_EQ(body[3], "MAD TEMP[12].xyz, TEMP[0], IMM[0].xxxx, IMM[0].yyyy");
   EXPECT_EQ(body[4], "MOV TEMP[13].y, CONST[3].xxxx");
   EXPECT_EQ(body[14], "ADD TEMP[8], CONST[0], -TEMP[15]");
   EXPECT_EQ(body[15], "MAD TEMP[7], TEMP[8], TEMP[2], TEMP[15]");
   EXPECT_EQ(body[16], "MAD TEMP[16].xyz, TEMP[7], IMM[0].xxxx, IMM[0].zzzz");
   // Coverage of exactly 1 yields CONST[2] and exactly 0 yields the first texture's colour, so
   // neither end goes through the rounding of the two table lookups. The test for 0 comes last and
   // wraps the result of the test for 1.
   EXPECT_EQ(Listing(body.end() - 5, body.end()), (Listing{
                                                      "EQ TEMP[9], TEMP[2], IMM[1].xxxx",
                                                      "MOVC TEMP[11], TEMP[9], CONST[2], TEMP[19]",
                                                      "EQ TEMP[10], TEMP[2], IMM[0].wwww",
                                                      "MOVC OUT[0].xyz, TEMP[10], TEMP[0], TEMP[11]",
                                                      "MOV OUT[0].w, TEMP[0]",
                                                   }));
   ASSERT_EQ(w.d.imms.size(), 2u);
   // The forward coordinate is (255v + 0.5) / 512, which hits the centres of texels 0 to 255 in a
   // 512-wide table. The inverse adds 513/1024 instead and lands on texels 256 to 511. For v = 1
   // they give 511/1024 and 1023/1024.
   EXPECT_EQ(w.d.imms[0].values,
             (std::array<uint32_t, 4>{Bits(255.0f / 512), Bits(1.0f / 1024), Bits(513.0f / 1024), Bits(0.0f)}));
   EXPECT_EQ(w.d.imms[1].values, (std::array<uint32_t, 4>{Bits(1.0f), 0, 0, 0}));
   auto res = w.d.DclsOf(TARGI_FILE_RES);
   ASSERT_EQ(res.size(), 3u);
   EXPECT_EQ(res[0]->first, 2u);  // the gamma table first
   auto consts = w.d.DclsOf(TARGI_FILE_CONST);
   ASSERT_EQ(consts.size(), 1u);
   EXPECT_EQ(consts[0]->last, 3u);
}

TEST_F(TARGIShadersBlit, ResolveLoopsOverTheSamples)
{
   BuiltProgram p = Keep(TARGIShaders_BuildResolvePS());
   // F2I truncates the pixel centre, so 10.5 becomes texel 10. The loop tests at its end: with
   // four samples the counter loads 0 to 3, then reaches 4, the comparison yields zero and
   // BREAKC_Z leaves. TEMP[4] can hold both the loaded sample and that comparison because the
   // sample has been added by then.
   EXPECT_EQ(p.d.Listing(), (Listing{
                               "F2I TEMP[2].xy, IN[0]",
                               "SAMPLE_INFO TEMP[0].x, RES[0]",
                               "MOV TEMP[3], IMM[0].xxxx",
                               "MOV TEMP[1].x, IMM[1].xxxx",
                               "BGNLOOP",
                               "LOAD_MS TEMP[4], TEMP[2], RES[0], TEMP[1]",
                               "ADD TEMP[3], TEMP[3], TEMP[4]",
                               "UADD TEMP[1].x, TEMP[1], IMM[1].yyyy",
                               "USLT TEMP[4].x, TEMP[1], TEMP[0]",
                               "BREAKC_Z TEMP[4].xxxx",
                               "ENDLOOP",
                               "I2F TEMP[0].x, TEMP[0]",
                               "DIV OUT[0], TEMP[3], TEMP[0].xxxx",
                               "END",
                            }));
   ASSERT_EQ(p.d.imms.size(), 2u);
   EXPECT_EQ(p.d.imms[0].type, (uint32_t)TARGI_IMM_FLT32);
   EXPECT_EQ(p.d.imms[0].values, (std::array<uint32_t, 4>{0, 0, 0, 0}));
   // The integer 0 and 1 for the counter live in their own immediate, since the type belongs to
   // the whole vector. The float zero that clears the sum is kept apart, although its bits are the
   // same.
   EXPECT_EQ(p.d.imms[1].type, (uint32_t)TARGI_IMM_INT32);
   EXPECT_EQ(p.d.imms[1].values, (std::array<uint32_t, 4>{0, 1, 0, 0}));
   auto res = p.d.DclsOf(TARGI_FILE_RES);
   ASSERT_EQ(res.size(), 1u);
   EXPECT_EQ(TARGIFormat_DecodeRes(res[0]->resourceWord).dim, (uint32_t)TARGI_DIM_2DMS);
}

}  // namespace
