// The keyed format-conversion pixel shader.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "lib/targi/tests/targiShadersTestUtil.h"

namespace {

// Builds the conversion shader for chosen keys and checks the decoded instructions. The stages run
// in a fixed order: sample the source, gather its channels in TEMP[1] as Y, U, V and alpha, then,
// for colour targets, subtract the offsets, apply a matrix into TEMP[2], encode if the target
// needs it, and write OUT[0]. RGB sources and single-plane targets skip the matrix. The tests take
// these stages one at a time, and the last one walks all format pairs to hold the support query
// against the catalogue and the builder.
class TARGIShadersConvert : public TARGIPoolTest {};

using Listing = std::vector<std::string>;

// The braces zero every other field, so a key from here has no field snapping and selects the
// first matrix. Tests set further fields on the returned copy.
TARGIShadersConvertKey Key(uint8_t src, uint8_t dst)
{
   TARGIShadersConvertKey k{};
   k.srcFormat = src;
   k.dstFormat = dst;
   return k;
}

BuiltProgram Build(const TARGIShadersConvertKey &k)
{
   return Keep(TARGIShaders_BuildFormatConvertPS(&k));
}

// These sources differ in how they fill TEMP[1]: 152 by a swizzle, 93 from two textures, 68 by
// choosing luma from the pixel column. After that they share the same path.
const std::vector<uint8_t> kYUVSources = {152, 100, 68, 93};
const std::vector<uint8_t> kRGBSources = {141, 142, 115, 117};

TEST_F(TARGIShadersConvert, AYUVToBGRAUsesTheFirstMatrixAndKeepsAlpha)
{
   BuiltProgram p = Build(Key(152, 141));
   ASSERT_TRUE(p.d.ok);
   Listing l = p.d.Listing();
   ASSERT_EQ(l.size(), 9u);
   EXPECT_EQ(l[0], "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]");
   // The swizzle moves z to x and x to z, so Y, U and V end up in x, y and z, where the matrix
   // step reads them. Alpha stays in w.
   EXPECT_EQ(l[1], "MOV TEMP[1], TEMP[0].zyxw");
   EXPECT_EQ(l[2].substr(0, 27), "ADD TEMP[1], TEMP[1], -IMM[");
   EXPECT_EQ(l[3].substr(0, 13), "MUL TEMP[2], ");
   EXPECT_EQ(l[4].substr(0, 13), "MAD TEMP[2], ");
   EXPECT_EQ(l[5].substr(0, 13), "MAD TEMP[2], ");
   EXPECT_EQ(Listing(l.begin() + 6, l.end()), (Listing{"MOV OUT[0].xyz, TEMP[2]", "MOV OUT[0].w, TEMP[1]", "END"}));
   // The offsets removed before the matrix.
   const DecodedInstr &add = p.d.instrs[2];
   EXPECT_TRUE(add.src[1].negate);
   // These are 16/255 for luma and 128/255 for both chroma channels. The fourth component is zero,
   // so alpha passes through the subtraction unchanged.
   EXPECT_EQ(ImmBits(p.d, add.src[1], 0), Bits(0.0627451017f));
   EXPECT_EQ(ImmBits(p.d, add.src[1], 1), Bits(0.501960814f));
   EXPECT_EQ(ImmBits(p.d, add.src[1], 2), Bits(0.501960814f));
   EXPECT_EQ(ImmBits(p.d, add.src[1], 3), 0u);
   // M = A * Y + B * U + D * V with the limited-range matrix.
   EXPECT_EQ(TARGIDecodedOperandText(p.d.instrs[3].src[1], false), "TEMP[1].xxxx");
   EXPECT_EQ(TARGIDecodedOperandText(p.d.instrs[4].src[1], false), "TEMP[1].yyyy");
   EXPECT_EQ(TARGIDecodedOperandText(p.d.instrs[5].src[1], false), "TEMP[1].zzzz");
   // Each instruction scales one matrix column by one channel, and one entry per column is enough
   // here to tell the matrix. Luma of 235/255 with neutral chroma gives 219/255 * 1.16436303,
   // about 1.0, in all three channels.
   EXPECT_EQ(ImmValue(p.d, p.d.instrs[3].src[0], 0), 1.16436303f);
   EXPECT_EQ(ImmValue(p.d, p.d.instrs[4].src[0], 1), -0.391761988f);
   EXPECT_EQ(ImmValue(p.d, p.d.instrs[5].src[0], 0), 1.59602702f);
}

TEST_F(TARGIShadersConvert, LumaPlusChromaToSRGBEncodes)
{
   BuiltProgram p = Build(Key(93, 69));
   EXPECT_EQ(p.d.Count(TARGI_OP_SAMPLE), 2u);
   Listing l = p.d.Listing();
   ASSERT_EQ(l.size(), 15u);
   // TEMP[0] is reused for the second plane, so luma has to be copied out before that sample. The
   // last move fills y from x and z from y and leaves the luma in x alone.
   EXPECT_EQ(Listing(l.begin(), l.begin() + 4), (Listing{
                                                    "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]",
                                                    "MOV TEMP[1], TEMP[0]",
                                                    "SAMPLE TEMP[0], IN[1], RES[1], SAMP[1]",
                                                    "MOV TEMP[1].yz, TEMP[0].zxyw",
                                                 }));
   // The encode: S = TEMP[3], L = TEMP[4], E = TEMP[5] into M = TEMP[2].
   const uint32_t encodeOps[5] = {TARGI_OP_GE, TARGI_OP_POW, TARGI_OP_MAD, TARGI_OP_MUL, TARGI_OP_MOVC};
   for (uint32_t i = 0; i < 5; i++) {
      EXPECT_EQ(p.d.instrs[8 + i].opcode, encodeOps[i]) << i;
      // The mask must leave out w: M.w is zero after the matrix, and the final addition depends on
      // that.
      EXPECT_EQ(p.d.instrs[8 + i].dst[0].mask, (uint32_t)TARGI_MASK_XYZ) << i;
   }
   EXPECT_EQ(ImmBits(p.d, p.d.instrs[8].src[0], 0), 0x3B4D2E1Cu);
   EXPECT_EQ(ImmBits(p.d, p.d.instrs[9].src[1], 0), 0x3ED55476u);
   EXPECT_EQ(ImmValue(p.d, p.d.instrs[10].src[1], 0), 1.055f);
   EXPECT_EQ(ImmValue(p.d, p.d.instrs[10].src[2], 0), -0.055f);
   EXPECT_EQ(ImmValue(p.d, p.d.instrs[11].src[1], 0), 12.92f);
   EXPECT_EQ(l[12], "MOVC TEMP[2].xyz, TEMP[3], TEMP[4], TEMP[5]");
   // Adding (0, 0, 0, 1) writes the colour and an alpha of 1 in one instruction, because M.w is
   // still zero.
   const DecodedInstr &alpha = p.d.instrs[13];
   EXPECT_EQ(alpha.text.substr(0, 23), "ADD OUT[0], TEMP[2], IM");
   for (uint32_t c = 0; c < 4; c++) {
      EXPECT_EQ(ImmValue(p.d, alpha.src[1], c), c == 3 ? 1.0f : 0.0f);
   }
}

TEST_F(TARGIShadersConvert, PlaneTargetsTakeLumaOrChroma)
{
   for (uint8_t src : kYUVSources) {
      Listing luma = Build(Key(src, 93)).d.Listing();
      Listing chroma = Build(Key(src, 84)).d.Listing();
      ASSERT_GE(luma.size(), 2u);
      ASSERT_GE(chroma.size(), 2u);
      EXPECT_EQ(luma[luma.size() - 2], "MOV OUT[0], TEMP[1]") << (int)src;
      // The swizzle moves U and V from y and z to the first two output components, while the luma
      // target takes TEMP[1] as it stands, with Y in x.
      EXPECT_EQ(chroma[chroma.size() - 2], "MOV OUT[0], TEMP[1].yzxw") << (int)src;
      // Nothing is converted on the way.
      EXPECT_EQ(std::count_if(luma.begin(), luma.end(), [](const std::string &s) { return s.rfind("MAD", 0) == 0; }),
                0)
         << (int)src;
   }
}

TEST_F(TARGIShadersConvert, RGBSourcesAreCopiedIntoEveryConversionTarget)
{
   for (uint8_t src : kRGBSources) {
      for (uint8_t dst : {(uint8_t)69, (uint8_t)141, (uint8_t)2, (uint8_t)123}) {
         BuiltProgram p = Build(Key(src, dst));
         // The list includes 69, which gets the sRGB encode when the source is YUV. From an RGB
         // source it receives the sampled values unchanged.
         EXPECT_EQ(p.d.Listing(), (Listing{"SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", "MOV TEMP[1], TEMP[0]",
                                           "MOV OUT[0], TEMP[1]", "END"}))
            << (int)src << "->" << (int)dst;
      }
   }
}

TEST_F(TARGIShadersConvert, PackedPairPicksTheLumaOfTheColumn)
{
   for (uint8_t snap : {(uint8_t)0, (uint8_t)1}) {
      TARGIShadersConvertKey k = Key(68, 141);
      k.fieldSnap = snap;
      k.rowScale = 480;
      BuiltProgram p = Build(k);
      // P is the next free temporary: TEMP[2], or TEMP[4] past the snap pair.
      std::string pr = snap ? "TEMP[4]" : "TEMP[2]";
      Listing l = p.d.Listing();
      // Chroma comes from y and w of the sampled texel, which leaves x and z as the two lumas to
      // choose from.
      auto at = std::find(l.begin(), l.end(), "MOV TEMP[1].yz, TEMP[0].xywz");
      ASSERT_NE(at, l.end());
      // Keeps at[1] to at[4] inside the listing.
      ASSERT_GE(l.end() - at, 5);
      EXPECT_EQ(at[1], "F2I " + pr + ", IN[0]");
      EXPECT_EQ(at[2].substr(0, 4 + pr.size() * 2 + 4), "AND " + pr + ", " + pr + ", ");
      EXPECT_EQ(at[3].substr(0, 5 + pr.size() * 2 + 4), "USEQ " + pr + ", " + pr + ", ");
      // The lowest bit of the column decides: position 10.5 becomes 10, the AND gives 0, USEQ is
      // true and x is taken. Position 11.5 gives 1, USEQ is false and the swizzle supplies z.
      EXPECT_EQ(at[4], "MOVC TEMP[1].x, " + pr + ", TEMP[0], TEMP[0].zxyw");
      // Listing and instrs run in parallel, so a position in one can be used in the other.
      size_t i = at - l.begin();
      EXPECT_EQ(ImmBits(p.d, p.d.instrs[i + 2].src[1], 0), 1u);
      EXPECT_EQ(ImmBits(p.d, p.d.instrs[i + 3].src[1], 0), 0u);
      auto ins = p.d.DclsOf(TARGI_FILE_IN);
      ASSERT_EQ(ins.size(), 2u);
      // The pixel position is declared second because it is first read after the texture
      // coordinate.
      EXPECT_EQ(ins[1]->first, 0u);
      EXPECT_EQ(ins[1]->semantic, (uint32_t)TARGI_SEM_POSITION);
   }
}

TEST_F(TARGIShadersConvert, FieldSnappingByParity)
{
   const struct {
      uint8_t parity;
      uint32_t opcode;
      std::array<int32_t, 4> mask;
   } kCases[] = {
      {1, TARGI_OP_AND, {-1, -2, -1, -1}},
      {0, TARGI_OP_OR, {0, 1, 0, 0}},
      {2, TARGI_OP_OR, {0, 1, 0, 0}},
      {255, TARGI_OP_OR, {0, 1, 0, 0}},
   };
   for (const auto &c : kCases) {
      TARGIShadersConvertKey k = Key(93, 141);
      k.fieldSnap = 1;
      k.fieldParity = c.parity;
      k.rowScale = 480;
      BuiltProgram p = Build(k);
      Listing l = p.d.Listing();
      ASSERT_GE(l.size(), 9u);
      EXPECT_EQ(l[0], "MOV TEMP[2], IN[1]");
      EXPECT_EQ(l[3], "F2I TEMP[2], TEMP[2]");
      EXPECT_EQ(l[5], "I2F TEMP[3], TEMP[2]");
      EXPECT_EQ(l[8], "SAMPLE TEMP[0], TEMP[3], RES[0], SAMP[0]");
      // The chroma plane is read at the unsnapped coordinate.
      EXPECT_EQ(l[10], "SAMPLE TEMP[0], IN[1], RES[1], SAMP[1]");
      const DecodedInstr &bit = p.d.instrs[4];
      EXPECT_EQ(bit.opcode, c.opcode) << (int)c.parity;
      for (uint32_t i = 0; i < 4; i++) {
         EXPECT_EQ((int32_t)ImmBits(p.d, bit.src[1], i), c.mask[i]) << (int)c.parity;
      }
      // The coordinate is scaled to rows, shifted by half to reach an integer, snapped, then
      // shifted and scaled back to a row centre. With 480 rows, y = 101.5/480 becomes 101. Parity
      // 1 turns it into 100 and samples at 100.5/480, the others leave it at 101.
      const float scale[4] = {480.0f, 480.0f, 1.0f, 1.0f};
      const float minusHalf[4] = {-0.5f, -0.5f, 0.0f, 0.0f};
      const float half[4] = {0.5f, 0.5f, 0.0f, 0.0f};
      const float inverse[4] = {0.00208333344f, 0.00208333344f, 1.0f, 1.0f};
      for (uint32_t i = 0; i < 4; i++) {
         EXPECT_EQ(ImmValue(p.d, p.d.instrs[1].src[1], i), scale[i]);
         EXPECT_EQ(ImmValue(p.d, p.d.instrs[2].src[1], i), minusHalf[i]);
         EXPECT_EQ(ImmValue(p.d, p.d.instrs[6].src[1], i), half[i]);
         EXPECT_EQ(ImmBits(p.d, p.d.instrs[7].src[1], i), Bits(inverse[i]));
      }
   }
}

TEST_F(TARGIShadersConvert, ColourSpaceBitTwoAndRangeBitOnePickTheMatrix)
{
   // Rows are the output channels and columns the factors for Y, U and V. The shader works by
   // column, hence the swapped indices in the comparison below.
   const float kMatrices[4][3][3] = {
      {{1.16436303f, 0, 1.59602702f}, {1.16436303f, -0.391761988f, -0.812968016f}, {1.16436303f, 2.01723194f, 0}},
      {{1, 0, 1.402f}, {1, -0.344f, -0.714f}, {1, 1.772f, 0}},
      {{1.164f, 0, 1.596f}, {1.164f, -0.204f, -0.161f}, {1.164f, 2.017f, 0}},
      {{1, 0, 1.57f}, {1, -0.187f, -0.467f}, {1, 1.856f, 0}},
   };
   // 0xFB has every bit but bit 2 and 0xFD every bit but bit 1, so they must behave like zero.
   // This shows that the remaining bits are ignored.
   for (uint8_t cs : {(uint8_t)0x00, (uint8_t)0x04, (uint8_t)0xFB, (uint8_t)0xFF}) {
      for (uint8_t range : {(uint8_t)0x00, (uint8_t)0x02, (uint8_t)0xFD, (uint8_t)0xFF}) {
         TARGIShadersConvertKey k = Key(100, 141);
         k.colorSpace = cs;
         k.range = range;
         BuiltProgram p = Build(k);
         // The colour space picks the pair and the range picks within it: 0x04 with 0xFD gives
         // index 2, and 0xFF with 0xFF gives 3.
         const auto &m = kMatrices[((cs >> 2) & 1) * 2 + ((range >> 1) & 1)];
         // MUL M, A, W.xxxx; MAD M, B, W.yyyy, M; MAD M, D, W.zzzz, M.
         auto mul = std::find_if(p.d.instrs.begin(), p.d.instrs.end(),
                                 [](const DecodedInstr &i) { return i.opcode == TARGI_OP_MUL; });
         // Also catches a missing MUL, since the distance is then zero, before mul[1] and mul[2]
         // are read as the two MADs that follow.
         ASSERT_GE(p.d.instrs.end() - mul, 3);
         for (uint32_t col = 0; col < 3; col++) {
            for (uint32_t row = 0; row < 3; row++) {
               EXPECT_EQ(ImmValue(p.d, mul[col].src[0], row), m[row][col])
                  << (int)cs << " " << (int)range << " " << row << col;
            }
            EXPECT_EQ(ImmValue(p.d, mul[col].src[0], 3), 0.0f);
         }
      }
   }
}

TEST_F(TARGIShadersConvert, SupportedExactlyWhereTheBuilderWorks)
{
   const std::vector<uint8_t> sources = TARGIBuiltins_ConvertSources();
   const std::vector<uint8_t> dsts = TARGIBuiltins_ConvertDestinations();
   uint32_t supported = 0;
   for (uint32_t s = 0; s < 256; s++) {
      for (uint32_t d = 0; d < 256; d++) {
         TARGIShadersConvertKey k = Key((uint8_t)s, (uint8_t)d);
         // The catalogue lists are the reference: a pair is supported exactly when its source and
         // its destination are both listed. There are no exceptions for single combinations.
         bool want = std::count(sources.begin(), sources.end(), s) && std::count(dsts.begin(), dsts.end(), d);
         ASSERT_EQ(TARGIShaders_IsFormatConvertSupported(&k), want) << s << "->" << d;
         if (want) {
            BuiltProgram p = Build(k);
            EXPECT_TRUE(p.d.ok) << s << "->" << d;
            EXPECT_EQ(p.d.shaderType, (uint32_t)TARGI_SHADER_FRAG);
            supported++;
         }
      }
   }
   // Each pair is counted once at most, so this also fails if a catalogue list repeats a format or
   // holds one twice.
   EXPECT_EQ(supported, sources.size() * dsts.size());
   // The spare bytes and the row scale without snapping change nothing.
   TARGIShadersConvertKey k = Key(68, 69);
   BuiltProgram plain = Build(k);
   k.spare0 = 0xAA;
   k.spare1 = 0x55;
   k.spare2 = 0xFFFFFFFF;
   k.rowScale = 1234;
   // Parity joins the ignored fields here because fieldSnap is still zero.
   k.fieldParity = 1;
   EXPECT_TRUE(TARGIShaders_IsFormatConvertSupported(&k));
   EXPECT_EQ(Build(k).words, plain.words);
}

}  // namespace
