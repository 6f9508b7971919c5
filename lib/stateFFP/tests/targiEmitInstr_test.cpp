// Instructions, operands, labels, sections and temporaries of the emitter.
#include <random>

#include "lib/stateFFP/tests/targiEmitTestUtil.h"
#include "lib/targi/targiOpcodes.h"

namespace {

// Emits instructions, labels, sections and temporaries, then reads the finished words back and
// compares them with what was asked for. For operands, RandomOperand makes the input, Expected
// reduces it to the fields that should survive encoding, and the two record decoders rebuild the
// same struct from the words, so that ExpectSame can compare field by field. Other tests pin exact
// words, because a round trip alone would not notice an error shared by encoder and decoder. An
// instruction built in steps is opened with a begin call, whose returned position the label and
// end calls need.
class TARGIEmitInstr : public TARGIPoolTest {};
using TARGIEmitInstrDeathTest = TARGIEmitInstr;

// The operand as the decoder sees it, for comparison with what was emitted.
struct Decoded {
   // Fields that do not apply stay 0 on both sides: mask for sources, swizzle and the modifiers
   // for destinations, and the address fields of an index that is not relative.
   uint32_t file, mask, swizzle;
   bool abs, neg, single, rel0, rel1;
   uint32_t indexCount;
   int32_t index0, index1;
   uint32_t a0file, a0comp, a1file, a1comp;
   int32_t a0index, a0second, a1index, a1second;
   bool a0hasSecond, a1hasSecond;
};

// Keeps only what the encoding is meant to carry. RandomOperand fills indices and address fields
// even when indexCount or the relative flag makes them meaningless, and these must come back as 0,
// not as the value that was set.
Decoded Expected(const TARGIOperand &op, bool isDst)
{
   Decoded d{};
   d.file = op.file;
   d.mask = isDst ? op.mask : 0;
   d.indexCount = op.indexCount;
   if (!isDst) {
      d.swizzle = op.swizzle;
      if (op.singleComp) {
         uint32_t x = op.swizzle & 3;
         // Multiplying by 0x55 copies the two-bit component into all four positions. A swizzle of
         // 0xE6 has 2 in its low bits, so it is expected back as 0xAA.
         d.swizzle = x * 0x55;
      }
      d.abs = op.absolute;
      d.neg = op.negate;
      d.single = op.singleComp;
   }
   if (op.indexCount > 0) {
      d.index0 = op.index0;
      d.rel0 = op.rel0.relative;
      if (d.rel0) {
         d.a0file = op.rel0.file;
         d.a0comp = op.rel0.comp;
         // An address with indexCount 0 is expected to decode with index 0, whatever addrIndex0
         // holds. Counts of 2 and 3 both mean that a second address index is present.
         d.a0index = op.rel0.indexCount ? op.addrIndex0 : 0;
         d.a0hasSecond = op.rel0.indexCount >= 2;
         d.a0second = d.a0hasSecond ? op.addrSecond0 : 0;
      }
   }
   // The second index counts only when indexCount is exactly 2; with 0 or 1, index1 and rel1 are
   // ignored even if set.
   if (op.indexCount == 2) {
      d.index1 = op.index1;
      d.rel1 = op.rel1.relative;
      if (d.rel1) {
         d.a1file = op.rel1.file;
         d.a1comp = op.rel1.comp;
         d.a1index = op.rel1.indexCount ? op.addrIndex1 : 0;
         d.a1hasSecond = op.rel1.indexCount >= 2;
         d.a1second = d.a1hasSecond ? op.addrSecond1 : 0;
      }
   }
   return d;
}

// The record has fixed places: 0 and 1 for the first index's address word and its second index, 2
// for the index-1 word, 3 and 4 for that index's address. The index-1 word is therefore read from
// place 2 even when the first index is not relative. A place is read only if an earlier flag says
// it is filled.
void DecodeIndexWords(const uint32_t *rec, bool rel0, bool has1, Decoded &d)
{
   if (rel0) {
      TARGIAddrWord a = TARGIFormat_DecodeAddr(rec[0]);
      d.a0file = a.file;
      d.a0comp = a.comp;
      d.a0index = a.index;
      d.a0hasSecond = a.hasSecond;
      d.a0second = a.hasSecond ? TARGIFormat_DecodeAddrSecond(rec[1]) : 0;
   }
   if (has1) {
      // Overrides the 0 or 1 set by the caller, so a count of 2 always comes from the record
      // itself.
      d.indexCount = 2;
      d.index1 = TARGIFormat_Index1Value(rec[2]);
      d.rel1 = TARGIFormat_Index1Relative(rec[2]);
      if (d.rel1) {
         TARGIAddrWord a = TARGIFormat_DecodeAddr(rec[3]);
         d.a1file = a.file;
         d.a1comp = a.comp;
         d.a1index = a.index;
         d.a1hasSecond = a.hasSecond;
         d.a1second = a.hasSecond ? TARGIFormat_DecodeAddrSecond(rec[4]) : 0;
      }
   }
}

Decoded DecodeDstRecord(const uint32_t *rec, uint32_t expectedIndexCount)
{
   Decoded d{};
   TARGIDstWord w = TARGIFormat_DecodeDst(rec[0]);
   d.file = w.file;
   d.mask = w.mask;
   // The caller supplies the difference between 0 and 1, but 2 has to be found in the record. If a
   // second index was expected and is absent, the count stays 1 and the comparison fails.
   d.indexCount = expectedIndexCount == 0 ? 0 : 1;
   d.index0 = w.index;
   d.rel0 = w.relative;
   DecodeIndexWords(rec + 1, w.relative, w.hasIndex1, d);
   return d;
}

Decoded DecodeSrcRecord(const uint32_t *rec, uint32_t expectedIndexCount)
{
   Decoded d{};
   TARGISrcWords w = TARGIFormat_DecodeSrc(rec[0], rec[1]);
   d.file = w.file;
   d.swizzle = w.swizzle;
   d.abs = w.absolute;
   d.neg = w.negate;
   d.single = w.singleComp;
   d.indexCount = expectedIndexCount == 0 ? 0 : 1;
   // This is read even when no index is expected. Expected has 0 there, so a stray index written
   // by the emitter shows up as a mismatch.
   d.index0 = w.index;
   d.rel0 = w.relative;
   // A source starts with two words where a destination has one, so its index places begin at rec
   // + 2.
   DecodeIndexWords(rec + 2, w.relative, w.hasIndex1, d);
   return d;
}

// EXPECT rather than ASSERT lets one run report each differing field. The seed in the message
// names the generator state needed to repeat the case.
void ExpectSame(const Decoded &a, const Decoded &b, int seed)
{
   EXPECT_EQ(a.file, b.file) << seed;
   EXPECT_EQ(a.mask, b.mask) << seed;
   EXPECT_EQ(a.swizzle, b.swizzle) << seed;
   EXPECT_EQ(a.abs, b.abs) << seed;
   EXPECT_EQ(a.neg, b.neg) << seed;
   EXPECT_EQ(a.single, b.single) << seed;
   EXPECT_EQ(a.indexCount, b.indexCount) << seed;
   EXPECT_EQ(a.index0, b.index0) << seed;
   EXPECT_EQ(a.index1, b.index1) << seed;
   EXPECT_EQ(a.rel0, b.rel0) << seed;
   EXPECT_EQ(a.rel1, b.rel1) << seed;
   EXPECT_EQ(a.a0file, b.a0file) << seed;
   EXPECT_EQ(a.a0comp, b.a0comp) << seed;
   EXPECT_EQ(a.a0index, b.a0index) << seed;
   EXPECT_EQ(a.a0second, b.a0second) << seed;
   EXPECT_EQ(a.a0hasSecond, b.a0hasSecond) << seed;
   EXPECT_EQ(a.a1file, b.a1file) << seed;
   EXPECT_EQ(a.a1comp, b.a1comp) << seed;
   EXPECT_EQ(a.a1index, b.a1index) << seed;
   EXPECT_EQ(a.a1second, b.a1second) << seed;
   EXPECT_EQ(a.a1hasSecond, b.a1hasSecond) << seed;
}

TARGIOperand RandomOperand(std::mt19937 &rng, bool isDst)
{
   // Both bounds are inclusive, so pick(0, 3) has four outcomes.
   auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
   auto index = [&](bool wide) {
      // Include the extremes of the field often.
      int32_t lo = wide ? -32768 : -16384, hi = wide ? 32767 : 16383;
      // Two of the four cases return a limit, so about half of the indices lie on the edge of the
      // field, where sign and width errors appear.
      switch (pick(0, 3)) {
      case 0: return lo;
      case 1: return hi;
      default: return pick(lo, hi);
      }
   };
   TARGIOperand op = TARGIEmit_MakeOperand((uint32_t)pick(0, 39), (uint32_t)pick(0, 2), 0);
   op.mask = (uint32_t)pick(0, 15);
   op.swizzle = (uint32_t)pick(0, 255);
   op.absolute = pick(0, 1);
   op.negate = pick(0, 1);
   op.singleComp = pick(0, 3) == 0;
   // The first index is 16 bits wide in a destination but 15 bits in a source, where the limits
   // are -16384 and 16383.
   op.index0 = index(isDst);
   if (pick(0, 1)) {
      op.rel0.relative = 1;
      op.rel0.file = (uint32_t)pick(0, 39);
      op.rel0.comp = (uint32_t)pick(0, 3);
      // 3 is included although the encoding has no third address index; it must behave like 2.
      op.rel0.indexCount = (uint32_t)pick(0, 3);
      op.addrIndex0 = index(false);
      op.addrSecond0 = index(true);
   }
   // Drawn for each operand, even one with fewer than two indices, to check that the emitter then
   // leaves it out.
   op.index1 = index(true);
   if (pick(0, 1)) {
      op.rel1.relative = 1;
      op.rel1.file = (uint32_t)pick(0, 39);
      op.rel1.comp = (uint32_t)pick(0, 3);
      op.rel1.indexCount = (uint32_t)pick(0, 3);
      op.addrIndex1 = index(false);
      op.addrSecond1 = index(true);
   }
   return op;
}

TEST_F(TARGIEmitInstr, SeededRandomOperandsDecodeToTheirFields)
{
   for (int seed = 0; seed < 400; seed++) {
      std::mt19937 rng(seed);
      TARGIOperand dst[2] = {RandomOperand(rng, true), RandomOperand(rng, true)};
      TARGIOperand src[5];
      for (TARGIOperand &s : src) {
         s = RandomOperand(rng, false);
      }
      // The pair of counts repeats every six seeds: 0/0, 1/1, 2/2, 0/3, 1/4 and 2/5. The largest
      // form, two destinations and five sources, comes with seeds 5, 11, 17 and so on.
      uint32_t numDst = (uint32_t)(seed % 3), numSrc = (uint32_t)(seed % 6);
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      TARGIEmit_Instruction(ctx, TARGI_OP_MAD, numDst, dst, numSrc, src, TARGIInstrExtras{});
      FinishedProgram p(ctx);
      auto tokens = ListTokens(p.words());
      ASSERT_EQ(tokens.size(), 1u) << seed;
      const TokenInfo &t = tokens[0];
      // The length stored in the instruction word must agree with the number of words the token
      // walk consumed, or a reader would lose its place at the next token.
      EXPECT_EQ(TARGIFormat_InstrLength(t.token.first), t.words) << seed;
      EXPECT_EQ(TARGIFormat_InstrNumDst(t.token.first), numDst);
      EXPECT_EQ(TARGIFormat_InstrNumSrc(t.token.first), numSrc);
      for (uint32_t i = 0; i < numDst; i++) {
         ExpectSame(DecodeDstRecord(t.token.dst[i], dst[i].indexCount), Expected(dst[i], true), seed);
      }
      for (uint32_t i = 0; i < numSrc; i++) {
         ExpectSame(DecodeSrcRecord(t.token.src[i], src[i].indexCount), Expected(src[i], false), seed);
      }
   }
}

TEST_F(TARGIEmitInstr, OneFixedCasePinsTheWordOrder)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_GEOM);
   TARGIOperand d = TARGIEmit_MakeOperand(TARGI_FILE_TEMP, 1, 3);
   d.mask = TARGI_MASK_XY;
   TARGIOperand s = TARGIEmit_MakeOperand(TARGI_FILE_IN, 2, -1);
   s.rel0.relative = 1;
   s.rel0.file = TARGI_FILE_TEMP;
   s.rel0.comp = 1;
   s.rel0.indexCount = 2;
   s.addrIndex0 = 5;
   s.addrSecond0 = 7;
   s.index1 = 2;
   s.negate = 1;
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &d, 1, &s, TARGIInstrExtras{});
   FinishedProgram p(ctx);
   // The first word holds the length 7, opcode field 0, one destination at bit 20 and one source
   // at bit 22. D0 splits into 3 << 12 for the register, 3 << 6 for the mask and 4 for the file.
   // Index -1 becomes 0x7FFF in 15 bits, 0xE4 is the identity swizzle, and address component 1 is
   // repeated as 0x55. The optional words follow their operand without gaps.
   std::vector<uint32_t> expected = {
      TARGI_TOKEN_INSTR | 7u << 3 | 0u << 11 | 1u << 20 | 1u << 22,
      0x000030C4,                              // D0 TEMP[3].xy
      TARGI_FILE_IN | 1u << 6 | 1u << 7 | 0x7FFFu << 8 | 0xE4u << 23,  // S0
      2,                                       // S1 negate
      TARGI_FILE_TEMP | 1u << 7 | 5u << 8 | 0x55u << 23,  // address word, component y
      7u << 16,                                // address second index
      2u << 16,                                // index-1 word
   };
   std::vector<uint32_t> body = p.body();
   EXPECT_EQ(body, expected);
}

TEST_F(TARGIEmitInstr, ExtensionWords)
{
   struct Case {
      const char *name;
      uint32_t opcode;
      TARGIInstrExtras extras;
      std::vector<uint32_t> ext;  // expected words after the first
      uint32_t flags;
   };
   TARGIInstrExtras offsets{};
   // Each offset takes four bits, the first one lowest: -1 becomes 0xF and 2 becomes 0x20,
   // together 0x2F. In the next case the third offset, 7, lands at 0x700.
   offsets.offsets[0] = -1;
   offsets.offsets[1] = 2;
   TARGIInstrExtras all{};
   all.offsets[2] = 7;
   all.hasResourceDim = true;
   all.resourceDim = TARGI_DIM_2DARRAY;
   all.hasReturnTypes = true;
   // Return types are packed four bits each in the same way, so 4 in the first place and 3 in the
   // fourth give 0x3004.
   all.returnTypes[0] = 4;
   all.returnTypes[3] = 3;
   all.hasSyncFlags = true;
   all.syncFlags = TARGI_SYNC_G | TARGI_SYNC_T;
   TARGIInstrExtras body{};
   body.functionBody = true;
   // The extension words follow a fixed order: offsets, resource dimension, return types, extra.
   // BGNSUB carries the extra word even when it is 0, while offsets that are all zero are dropped
   // together with their flag.
   const Case cases[] = {
      {"none", TARGI_OP_ADD, TARGIInstrExtras{}, {}, 0},
      {"zero offsets add no word", TARGI_OP_SAMPLE, TARGIInstrExtras{}, {}, 0},
      {"offsets", TARGI_OP_SAMPLE, offsets, {0x2F}, TARGI_INSTR_HAS_OFFSETS},
      {"all in order", TARGI_OP_SYNC, all, {0x700, TARGI_DIM_2DARRAY, 0x3004, 0xC},
       TARGI_INSTR_HAS_OFFSETS | TARGI_INSTR_HAS_RESDIM | TARGI_INSTR_HAS_RETTYPES | TARGI_INSTR_HAS_EXTRA},
      {"BGNSUB plain", TARGI_OP_BGNSUB, TARGIInstrExtras{}, {0}, TARGI_INSTR_HAS_EXTRA},
      {"BGNSUB function body", TARGI_OP_BGNSUB, body, {0x10}, TARGI_INSTR_HAS_EXTRA},
      {"function body flag ignored elsewhere", TARGI_OP_ADD, body, {}, 0},
   };
   for (const Case &c : cases) {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
      uint32_t pos = TARGIEmit_BeginInstruction(ctx, c.opcode, false, false, 0, 0, c.extras);
      EXPECT_EQ(pos, 0u);
      TARGIEmit_EndInstruction(ctx, pos);
      FinishedProgram p(ctx);
      std::vector<uint32_t> b = p.body();
      // ASSERT is needed here, since the lines below index b[0] and build a range from b.begin() +
      // 1.
      ASSERT_EQ(b.size(), 1 + c.ext.size()) << c.name;
      // The mask keeps the top six bits, where the extension flags are, and drops the length,
      // opcode and counts.
      EXPECT_EQ(b[0] & 0xFC000000u, c.flags) << c.name;
      EXPECT_EQ(TARGIFormat_InstrLength(b[0]), b.size()) << c.name;
      EXPECT_EQ(std::vector<uint32_t>(b.begin() + 1, b.end()), c.ext) << c.name;
   }
}

TEST_F(TARGIEmitInstr, SaturateAndConditionComeFromTheFirstOperands)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   TARGIOperand d = TARGIEmit_Temp(0);
   d.saturate = 1;
   TARGIOperand s = TARGIEmit_Temp(1);
   s.condNonZero = 1;
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &d, 1, &s, TARGIInstrExtras{});
   // Without a destination there is nothing to take saturate from, so it must be clear and not
   // left over from the MOV before it.
   TARGIEmit_Instruction(ctx, TARGI_OP_BREAKC, 0, nullptr, 1, &s, TARGIInstrExtras{});
   TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   FinishedProgram p(ctx);
   auto t = ListTokens(p.words());
   ASSERT_EQ(t.size(), 3u);  // the operands name temporaries that were never allocated: no TEMP declaration
   EXPECT_EQ(t[0].kind, N);
   TARGIInstrWord a = TARGIFormat_DecodeInstr(t[0].token.first);
   TARGIInstrWord b = TARGIFormat_DecodeInstr(t[1].token.first);
   TARGIInstrWord c = TARGIFormat_DecodeInstr(t[2].token.first);
   EXPECT_TRUE(a.saturate && a.condNonZero);
   EXPECT_TRUE(!b.saturate && b.condNonZero);
   EXPECT_TRUE(!c.saturate && !c.condNonZero);
}

TEST_F(TARGIEmitInstrDeathTest, SyncFlagsOnBgnsubDie)
{
   TARGIInstrExtras e{};
   // The sync flags would go into the extra word, which BGNSUB already uses for its function body
   // flag.
   e.hasSyncFlags = true;
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
         TARGIEmit_BeginInstruction(ctx, TARGI_OP_BGNSUB, false, false, 0, 1, e);
      },
      "VERIFY lib/stateFFP/targiEmitCore");
}

// ---------------------------------------------------------------- labels

TEST_F(TARGIEmitInstr, LabelDefinedInALaterSectionIsPatchedInTheMainStream)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_HULL);
   uint32_t pos = TARGIEmit_BeginInstruction(ctx, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
   // The reference belongs to the instruction at pos and is added while that instruction is still
   // open.
   TARGIEmit_AddLabelRef(ctx, pos, 9);
   TARGIEmit_EndInstruction(ctx, pos);
   TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   EXPECT_FALSE(TARGIEmit_AllLabelsResolved(ctx));
   EXPECT_EQ(TARGIEmit_GetLabelSection(ctx, 9), 0u);
   TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_FORK_PHASE);
   EXPECT_EQ(TARGIEmit_GetSection(ctx), TARGI_SECTION_HS_FORK_PHASE);
   TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   // A label's value is the number of instructions emitted so far, counted across sections and not
   // in words. CAL, RET and the RET of the fork phase make 3, and this value is written back into
   // the CAL of the main stream.
   EXPECT_TRUE(TARGIEmit_DefineLabel(ctx, 9));  // at instruction 3
   EXPECT_TRUE(TARGIEmit_AllLabelsResolved(ctx));
   FinishedProgram p(ctx);
   auto t = ListTokens(p.words());
   ASSERT_GE(t.size(), 1u);
   EXPECT_TRUE(t[0].token.first & TARGI_INSTR_HAS_LABEL);
   EXPECT_EQ(t[0].token.label, 3u);
}

TEST_F(TARGIEmitInstr, LabelDefinedTwiceKeepsTheFirstValue)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   uint32_t pos = TARGIEmit_BeginInstruction(ctx, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
   TARGIEmit_AddLabelRef(ctx, pos, 1);
   TARGIEmit_EndInstruction(ctx, pos);
   EXPECT_TRUE(TARGIEmit_DefineLabel(ctx, 1));   // instruction count 1
   TARGIEmit_Instruction(ctx, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   // The second definition is refused and the first CAL keeps 1, although two instructions exist
   // by now.
   EXPECT_FALSE(TARGIEmit_DefineLabel(ctx, 1));  // twice
   // A reference made after the definition stays unpatched.
   pos = TARGIEmit_BeginInstruction(ctx, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
   TARGIEmit_AddLabelRef(ctx, pos, 1);
   TARGIEmit_EndInstruction(ctx, pos);
   // The late reference counts as unresolved even though label 1 has a value; its label word stays
   // 0, as the last check shows.
   EXPECT_FALSE(TARGIEmit_AllLabelsResolved(ctx));
   EXPECT_TRUE(TARGIEmit_DefineLabel(ctx, 77));  // a label without references is accepted
   FinishedProgram p(ctx);
   auto t = ListTokens(p.words());
   ASSERT_EQ(t.size(), 3u);
   EXPECT_EQ(t[0].token.label, 1u);
   EXPECT_EQ(t[2].token.label, 0u);
}

TEST_F(TARGIEmitInstr, LabelWordStandsBeforeTexelOffsets)
{
   TARGIInstrExtras e{};
   e.offsets[0] = 1;
   e.hasResourceDim = true;
   e.resourceDim = TARGI_DIM_2D;
   for (bool ref : {false, true}) {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
      uint32_t pos = TARGIEmit_BeginInstruction(ctx, TARGI_OP_CALLC, false, true, 0, 1, e);
      // The source is emitted before the label on purpose. The label word must still end up
      // directly after the instruction word, ahead of extension words and operands that are
      // already written.
      TARGIEmit_SrcOperand(ctx, TARGIEmit_Temp(0));
      if (ref) {
         TARGIEmit_AddLabelRef(ctx, pos, 4);
         // Defined before the instruction is ended, the label still gets 1, so an instruction is
         // counted as soon as it is begun.
         TARGIEmit_DefineLabel(ctx, 4);
      } else {
         // Only the low 24 bits of a label are kept: 0x1234567 is stored as 0x234567.
         TARGIEmit_AppendLabel(ctx, pos, 0x1234567);
      }
      TARGIEmit_EndInstruction(ctx, pos);
      FinishedProgram p(ctx);
      std::vector<uint32_t> b = p.body();
      // One instruction word, one label, one offsets word, one dimension and two words for the
      // source.
      ASSERT_EQ(b.size(), 6u);
      EXPECT_EQ(TARGIFormat_InstrLength(b[0]), 6u);
      EXPECT_EQ(b[1], ref ? 1u : 0x234567u);  // label word first
      EXPECT_EQ(b[2], 1u);                    // then the offsets
      EXPECT_EQ(b[3], TARGI_DIM_2D);
      auto t = ListTokens(p.words());
      ASSERT_EQ(t.size(), 1u);
      EXPECT_EQ(t[0].token.offsets, 1u);
      // The operand must still decode correctly with the label word standing in front of it.
      EXPECT_EQ(TARGIFormat_DecodeSrc(t[0].token.src[0][0], t[0].token.src[0][1]).file, TARGI_FILE_TEMP);
   }
}

TEST_F(TARGIEmitInstr, BeginSubEmitsBgnsubAndSwitchesToTheLabelSection)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_HULL);
   TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_CONTROL_POINT_PHASE);
   uint32_t pos = TARGIEmit_BeginInstruction(ctx, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
   TARGIEmit_AddLabelRef(ctx, pos, 5);
   TARGIEmit_EndInstruction(ctx, pos);
   TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_FORK_PHASE);
   // The current section is the fork phase, but label 5 was referenced from the control point
   // phase, so beginning its subroutine moves emission there.
   TARGIEmit_BeginSub(ctx, true, 5);
   EXPECT_EQ(TARGIEmit_GetSection(ctx), TARGI_SECTION_HS_CONTROL_POINT_PHASE);
   TARGIEmit_BeginSub(ctx, false, 6);  // no reference: section 0
   EXPECT_EQ(TARGIEmit_GetSection(ctx), 0u);
   FinishedProgram p(ctx);
   std::vector<TokenInfo> subs;
   for (const TokenInfo &t : ListTokens(p.words())) {
      if (t.kind == N && t.code == TARGI_OP_BGNSUB) {
         subs.push_back(t);
      }
   }
   ASSERT_EQ(subs.size(), 2u);
   EXPECT_EQ(subs[0].token.extra, TARGI_EXTRA_FUNCTION_BODY);
   EXPECT_EQ(subs[1].token.extra, 0u);
   TARGISrcWords s = TARGIFormat_DecodeSrc(subs[0].token.src[0][0], subs[0].token.src[0][1]);
   // The first source of BGNSUB is an immediate operand.
   EXPECT_EQ(s.file, TARGI_FILE_IMM);
}

// ---------------------------------------------------------------- temporaries

TEST_F(TARGIEmitInstr, TemporariesFirstFit)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 2), 0);
   TARGIEmit_FreeTemp(ctx, TARGIEmit_Temp(0));
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 1), 0);
   // A request for several temporaries needs neighbouring free ones. 0 and 1 are both taken again
   // at this point, so the pair starts at 2.
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 2), 2);
   TARGIEmit_FreeTemp(ctx, TARGIEmit_Temp(1));
   TARGIEmit_FreeTemp(ctx, TARGIEmit_Temp(5000));  // past the map: ignored
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 1), 1);
   FinishedProgram p(ctx);
   auto t = ListTokens(p.words());
   ASSERT_EQ(t.size(), 1u);
   EXPECT_EQ(t[0].code, TARGI_FILE_TEMP);
   // One declaration covers 0 to 3, the whole span ever handed out, regardless of what was freed
   // in between.
   EXPECT_EQ(t[0].token.dclRange, TARGIFormat_EncodeRange(0, 3));
}

TEST_F(TARGIEmitInstr, RunsHandedOutPastTheMapAreMarked)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 4150), 0);
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 20), 4150);
   int32_t next = TARGIEmit_AllocTemps(ctx, 1);
   EXPECT_TRUE(next < 4150 || next >= 4160) << next;
   // The 20 temporaries occupy 4150 to 4169, so the next free one is 4170. A lower result would
   // mean that part of the run was not marked and could be given to two users.
   EXPECT_EQ(next, 4170);
   // Freed ones inside the run become available again.
   TARGIEmit_FreeTemp(ctx, TARGIEmit_Temp(4155));
   // 4155 is now the lowest free index, so first fit returns it before anything above 4169.
   EXPECT_EQ(TARGIEmit_AllocTemps(ctx, 1), 4155);
   TARGIEmit_Destroy(ctx);
}

TEST_F(TARGIEmitInstrDeathTest, FreeTempOfANegativeIndexDies)
{
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
         TARGIEmit_FreeTemp(ctx, TARGIEmit_Temp(-1));
      },
      "VERIFY lib/stateFFP/targiEmitCore");
}

}  // namespace
