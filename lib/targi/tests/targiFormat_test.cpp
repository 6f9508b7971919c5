// Word layouts of the program format.
#include <gtest/gtest.h>

#include "public/targiFormat.h"

namespace {

// Fixes the bit layout of the program words. Some tests compare an encoded word with a literal,
// which pins the position of each field; others encode and decode again, which shows that the two
// directions agree and that neighbouring fields don't disturb each other. The edges of signed
// fields get their own cases, as a decoder has to extend the sign itself.
TEST(TARGIFormat, DestinationTemp3XY)
{
   // The literal is file 4 in the low bits, mask 3 at bit 6 (0xC0) and index 3 at bit 12 (0x3000),
   // which add up to 0x30C4.
   EXPECT_EQ(TARGIFormat_EncodeDst({TARGI_FILE_TEMP, TARGI_MASK_XY, false, false, 3}), 0x000030C4u);
   TARGIDstWord d = TARGIFormat_DecodeDst(0x000030C4u);
   EXPECT_EQ(d.file, TARGI_FILE_TEMP);
   EXPECT_EQ(d.mask, TARGI_MASK_XY);
   EXPECT_EQ(d.index, 3);
   EXPECT_FALSE(d.relative);
   EXPECT_FALSE(d.hasIndex1);
}

TEST(TARGIFormat, SourceTemp3Identity)
{
   TARGISrcWords s{TARGI_FILE_TEMP, false, false, 3, TARGI_SWIZZLE_XYZW, false, false, false};
   // File 4, index 3 at bit 8 (0x300) and the identity swizzle 0xE4 at bit 23 (0x72000000).
   EXPECT_EQ(TARGIFormat_EncodeSrc0(s), 0x72000304u);
   EXPECT_EQ(TARGIFormat_EncodeSrc1(s), 0u);
}

struct IndexCase {
   int32_t value;
   uint32_t srcField;  // S0 bits 8-22
};

TEST(TARGIFormat, SignedIndicesSignExtend)
{
   // A source index has 15 bits, so its range is -16384 to 16383. At the lower edge just the top
   // bit of the field is set, 0x4000, and without sign extension it would decode as +16384.
   const IndexCase cases[] = {{-1, 0x7FFF}, {-16384, 0x4000}, {16383, 0x3FFF}, {0, 0}};
   for (const IndexCase &c : cases) {
      TARGISrcWords s{TARGI_FILE_CONST, true, false, c.value, TARGI_SWIZZLE_XYZW, false, false, false};
      uint32_t s0 = TARGIFormat_EncodeSrc0(s);
      EXPECT_EQ((s0 >> 8) & 0x7FFF, c.srcField) << c.value;
      EXPECT_EQ(TARGIFormat_DecodeSrc(s0, 0).index, c.value);
   }
   // Destination, index-1 and second address indices are wider than the source index: they hold 16
   // signed bits, and both ends of that range are tried.
   const int32_t wide[] = {-32768, 32767, -1, 0};
   for (int32_t v : wide) {
      EXPECT_EQ(TARGIFormat_DecodeDst(TARGIFormat_EncodeDst({TARGI_FILE_OUT, 15, false, false, v})).index, v);
      EXPECT_EQ(TARGIFormat_Index1Value(TARGIFormat_EncodeIndex1(v, false)), v);
      EXPECT_EQ(TARGIFormat_DecodeAddrSecond(TARGIFormat_EncodeAddrSecond(v)), v);
   }
}

TEST(TARGIFormat, TexelOffsets)
{
   // Three signed 4-bit fields from the lowest bit up: -1 gives 0xF, 2 gives 0x20 and 0 adds
   // nothing, so the word is 0x2F.
   EXPECT_EQ(TARGIFormat_EncodeOffsets(-1, 2, 0), 0x2Fu);
   const int32_t vals[] = {-8, -1, 0, 1, 7};
   for (int32_t u : vals) {
      for (int32_t w : vals) {
         // The middle value -u - 1 stays within -8 to 7 (-8 gives 7, and 7 gives -8) and differs
         // from u, so mixing up the two fields would show.
         uint32_t word = TARGIFormat_EncodeOffsets(u, -u - 1, w);
         EXPECT_EQ(TARGIFormat_OffsetU(word), u);
         EXPECT_EQ(TARGIFormat_OffsetV(word), -u - 1);
         EXPECT_EQ(TARGIFormat_OffsetW(word), w);
         // A negative last offset must be cut to four bits, or its sign bits would spill into the
         // rest of the word.
         EXPECT_EQ(word >> 12, 0u);
      }
   }
}

TEST(TARGIFormat, StructuredResourceWord)
{
   TARGIResWord r{0, {5, 5, 5, 5}, 0, TARGI_RES_STRUCTURED};
   // Four return types of 5 fill the nibbles from bit 8 to bit 23, giving 0x555500; the structured
   // kind sets the top bit.
   EXPECT_EQ(TARGIFormat_EncodeRes(r), 0x80555500u);
   TARGIResWord d = TARGIFormat_DecodeRes(0x80555500u);
   EXPECT_EQ(d.kind, TARGI_RES_STRUCTURED);
   for (uint32_t c = 0; c < 4; c++) {
      EXPECT_EQ(d.ret[c], TARGI_RET_MIXED);
   }
}

TEST(TARGIFormat, WordLayoutsRoundTrip)
{
   // True and false flags are mixed, so a flag stored in the wrong bit is likely to show up as a
   // changed neighbour.
   TARGIInstrWord i{17, 145, true, 2, 5, true, false, true, true, false, true};
   TARGIInstrWord j = TARGIFormat_DecodeInstr(TARGIFormat_EncodeInstr(i));
   EXPECT_EQ(j.length, 17u);
   EXPECT_EQ(j.opcode, 145u);
   EXPECT_TRUE(j.saturate && j.hasLabel && j.condNonZero && j.hasReturnTypes && j.hasExtra);
   EXPECT_FALSE(j.hasOffsets || j.hasResourceDim);
   EXPECT_EQ(j.numDst, 2u);
   EXPECT_EQ(j.numSrc, 5u);
   EXPECT_EQ(TARGIFormat_TokenKind(TARGIFormat_EncodeInstr(i)), TARGI_TOKEN_INSTR);

   TARGIDclWord d{4, TARGI_FILE_RES, 9, 6, true, true, false, true, 0xA};
   TARGIDclWord e = TARGIFormat_DecodeDcl(TARGIFormat_EncodeDcl(d));
   EXPECT_EQ(e.length, 4u);
   EXPECT_EQ(e.file, TARGI_FILE_RES);
   EXPECT_EQ(e.mask, 9u);
   EXPECT_EQ(e.interpolation, 6u);
   EXPECT_TRUE(e.comparison && e.hasWordA && e.invariant);
   EXPECT_FALSE(e.hasSemantic);
   EXPECT_EQ(e.cylwrap, 0xAu);

   TARGIUAVWord u{TARGI_UAV_STRUCTURED, 0, 0, true, true};
   TARGIUAVWord v = TARGIFormat_DecodeUAV(TARGIFormat_EncodeUAV(u));
   EXPECT_EQ(v.kind, TARGI_UAV_STRUCTURED);
   EXPECT_TRUE(v.globallyCoherent && v.orderPreservingCounter);
   // Kind 2 sits in the low bits, and the two flags are bits 16 and 17.
   EXPECT_EQ(TARGIFormat_EncodeUAV(u), 0x30002u);

   // 300 doesn't fit in eight bits, so a semantic index field of one byte would fail here.
   uint32_t sem = TARGIFormat_EncodeSemantic(TARGI_SEM_GENERIC, 300, 3);
   EXPECT_EQ(TARGIFormat_SemanticName(sem), TARGI_SEM_GENERIC);
   EXPECT_EQ(TARGIFormat_SemanticIndex(sem), 300u);
   EXPECT_EQ(TARGIFormat_SemanticStream(sem), 3u);

   uint32_t ir = TARGIFormat_EncodeIndexRange0(TARGI_FILE_INPUT_CONTROL_POINT, 5, true);
   EXPECT_EQ(TARGIFormat_IndexRangeFile(ir), TARGI_FILE_INPUT_CONTROL_POINT);
   EXPECT_EQ(TARGIFormat_IndexRangeMask(ir), 5u);
   EXPECT_TRUE(TARGIFormat_IndexRange2D(ir));

   TARGIAddrWord a{TARGI_FILE_TEMP, true, -5, 2};
   uint32_t aw = TARGIFormat_EncodeAddr(a);
   // Component 2 is binary 10, and four copies make 10101010, or 0xAA.
   EXPECT_EQ((aw >> 23) & 0xFF, 0xAAu);  // selector repeated four times
   // This bit has to stay clear in an address word; the bounded reader refuses a program where it
   // is set.
   EXPECT_EQ((aw >> 6) & 1, 0u);
   TARGIAddrWord b = TARGIFormat_DecodeAddr(aw);
   EXPECT_EQ(b.index, -5);
   EXPECT_EQ(b.comp, 2u);
   EXPECT_TRUE(b.hasSecond);

   // The section number lies above the three kind bits: 4 * 8 plus the token kind 4.
   EXPECT_EQ(TARGIFormat_EncodeSection(TARGI_SECTION_HS_JOIN_PHASE), 4u * 8 + 4);
   // One token word plus 4096 values; a length field of 12 bits would be too narrow for 4097.
   EXPECT_EQ(TARGIFormat_ImmLength(TARGIFormat_EncodeImm(4097, TARGI_IMM_ARRAY32)), 4097u);
   EXPECT_EQ(TARGIFormat_ImmType(TARGIFormat_EncodeImm(5, TARGI_IMM_DOUBLE)), TARGI_IMM_DOUBLE);
   EXPECT_EQ(TARGIFormat_PropertyId(TARGIFormat_EncodeProperty(4, TARGI_PROP_THREAD_GROUP_COUNT)), 18u);
}

TEST(TARGIFormat, ProgramLength)
{
   // The low byte of the first word is the header length and the body length starts at bit 8, so
   // this is a header of 2 with no body.
   const uint32_t empty[] = {0x00000002, TARGI_SHADER_FRAG};
   EXPECT_EQ(TARGIFormat_ProgramLength(empty), 2u);
   EXPECT_EQ(TARGIFormat_ShaderType(empty), TARGI_SHADER_FRAG);
   const uint32_t longer[] = {3 | 7u << 8, TARGI_SHADER_COMP};
   EXPECT_EQ(TARGIFormat_HeaderLength(longer), 3u);
   EXPECT_EQ(TARGIFormat_BodyLength(longer), 7u);
   // Header and body lengths are added, 3 + 7, so a header longer than two words is counted in
   // full.
   EXPECT_EQ(TARGIFormat_ProgramLength(longer), 10u);
}

}  // namespace
