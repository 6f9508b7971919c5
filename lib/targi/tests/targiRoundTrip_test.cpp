// Programs through the printer and the parser and back, and through the
// reader and a re-emit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/targi/targiDump.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiSamplePrograms.h"
#include "lib/targi/tests/targiTestPools.h"
#include "lib/targi/tests/targiTokenAlone.h"
#include "public/targiEmit.h"

namespace {

// Adds nothing to the pool fixture; it only gives these tests a suite name of their own.
class TARGIRoundTrip : public TARGIPoolTest {};

// The printer hands over a malloc'd string, so it is copied and then released with std::free. A
// null result becomes an empty string, which lets a failed print surface as a mismatch in the
// caller instead of a crash here.
std::string Print(const uint32_t *words)
{
   char *text = TARGIDump_ToStringPlain(words);
   std::string s = text != nullptr ? text : "";
   std::free(text);
   return s;
}

// Returns an empty vector when the parser refuses the text; RoundTrip relies on that to skip its
// later steps. The length comes from the parsed program's own header, and the words are copied
// before the program goes back to the emitter's free function.
std::vector<uint32_t> Parse(const std::string &text)
{
   TARGIProgram *p = TARGIText_Parse(text.c_str());
   if (p == nullptr) {
      return {};
   }
   std::vector<uint32_t> words(p, p + TARGIFormat_ProgramLength(p));
   TARGIEmit_FreeProgram(p);
   return words;
}

// Reader checks every program must pass.
void CheckReader(const std::vector<uint32_t> &words, const std::string &name)
{
   TARGIReader r;
   // A failed ASSERT leaves only this function, so RoundTrip still runs its other comparisons.
   ASSERT_TRUE(TARGIParse_InitBounded(&r, words.data(), (uint32_t)words.size())) << name;
   // The token lengths added up must equal the body length in the header, which shows that the
   // reader neither skips words nor counts them twice.
   uint32_t sum = 0, vectors = 0;
   // Indices are gathered during the walk and checked after it, because the number of immediates
   // is known only once the last token has been read.
   std::vector<int32_t> immIndices;
   while (!TARGIParse_AtEnd(&r)) {
      ASSERT_TRUE(TARGIParse_Next(&r)) << name;
      sum += r.tokenWords;
      // The reader reuses its token record: nothing of the tokens before shows.
      EXPECT_EQ(TARGITokenAlone_Difference(r), "") << name << ", token at word " << r.tokenStart;
      const TARGIToken &t = r.token;
      if (TARGIToken_Kind(t) == TARGI_TOKEN_INSTR) {
         EXPECT_EQ(TARGIFormat_InstrLength(t.first), r.tokenWords) << name;
         for (uint32_t i = 0; i < TARGIToken_NumSrc(t); i++) {
            TARGISrcWords s = TARGIFormat_DecodeSrc(t.src[i][0], t.src[i][1]);
            if (s.file == TARGI_FILE_IMM) {
               immIndices.push_back(s.index);
            }
         }
      } else if (TARGIToken_Kind(t) == TARGI_TOKEN_IMM && TARGIFormat_ImmType(t.first) != TARGI_IMM_ARRAY32) {
         // ARRAY32 tokens do not count here, as IMM operands do not index them. With five other
         // immediate tokens the valid indices are 0 to 4.
         vectors++;
      }
   }
   EXPECT_EQ(sum, TARGIFormat_BodyLength(words.data())) << name;
   for (int32_t i : immIndices) {
      EXPECT_TRUE(i >= 0 && (uint32_t)i < vectors) << name << " IMM[" << i << "] of " << vectors;
   }
}

// Decodes each instruction into operands and emits it again.
std::vector<uint32_t> InstructionWords(const std::vector<uint32_t> &words)
{
   // Copies the raw words of the instruction tokens and nothing else. ReEmitInstructions does not
   // rebuild declarations, properties or immediates, so both sides of that comparison must leave
   // them out.
   std::vector<uint32_t> out;
   TARGIReader r;
   TARGIParse_InitBounded(&r, words.data(), (uint32_t)words.size());
   while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
      if (TARGIToken_Kind(r.token) == TARGI_TOKEN_INSTR) {
         out.insert(out.end(), words.begin() + r.tokenStart, words.begin() + r.tokenStart + r.tokenWords);
      }
   }
   return out;
}

// Unpacks one address register. The second word is read only if the first one announces it;
// otherwise the second index is 0 and the count is 1.
void DecodeRel(const uint32_t *rec, TARGIRelAddr *rel, int32_t *index, int32_t *second)
{
   TARGIAddrWord a = TARGIFormat_DecodeAddr(rec[0]);
   rel->relative = 1;
   rel->file = a.file;
   rel->comp = a.comp;
   rel->indexCount = a.hasSecond ? 2 : 1;
   *index = a.index;
   *second = a.hasSecond ? TARGIFormat_DecodeAddrSecond(rec[1]) : 0;
}

// Turns a token record back into the operand the emitter would take. The slots are fixed: one
// leading word for a destination or two for a source, then two address words, the second index,
// and its two address words. For a source, the second index is therefore in rec[4] even when the
// first index is not relative.
TARGIOperand DecodeOperand(const uint32_t *rec, bool dst)
{
   TARGIOperand op{};
   bool relative, has1;
   const uint32_t *idx;
   if (dst) {
      TARGIDstWord d = TARGIFormat_DecodeDst(rec[0]);
      op.file = d.file;
      op.mask = d.mask;
      op.index0 = d.index;
      relative = d.relative;
      has1 = d.hasIndex1;
      idx = rec + 1;
   } else {
      TARGISrcWords s = TARGIFormat_DecodeSrc(rec[0], rec[1]);
      op.file = s.file;
      op.swizzle = s.swizzle;
      op.absolute = s.absolute;
      op.negate = s.negate;
      op.singleComp = s.singleComp;
      op.index0 = s.index;
      relative = s.relative;
      has1 = s.hasIndex1;
      idx = rec + 2;
   }
   op.indexCount = has1 ? 2 : 1;
   if (relative) {
      DecodeRel(idx, &op.rel0, &op.addrIndex0, &op.addrSecond0);
   }
   if (has1) {
      op.index1 = TARGIFormat_Index1Value(idx[2]);
      if (TARGIFormat_Index1Relative(idx[2])) {
         DecodeRel(idx + 3, &op.rel1, &op.addrIndex1, &op.addrSecond1);
      }
   }
   return op;
}

// Sends each decoded instruction through a fresh emitter context of the same shader type. The
// result is reduced to instruction words, so it can be compared directly with InstructionWords of
// the input.
std::vector<uint32_t> ReEmitInstructions(const std::vector<uint32_t> &words)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGIFormat_ShaderType(words.data()));
   TARGIReader r;
   TARGIParse_InitBounded(&r, words.data(), (uint32_t)words.size());
   while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
      const TARGIToken &t = r.token;
      if (TARGIToken_Kind(t) != TARGI_TOKEN_INSTR) {
         continue;
      }
      TARGIInstrWord iw = TARGIFormat_DecodeInstr(t.first);
      TARGIInstrExtras ex{};
      if (iw.hasOffsets) {
         ex.offsets[0] = (int8_t)TARGIFormat_OffsetU(t.offsets);
         ex.offsets[1] = (int8_t)TARGIFormat_OffsetV(t.offsets);
         ex.offsets[2] = (int8_t)TARGIFormat_OffsetW(t.offsets);
      }
      ex.hasResourceDim = iw.hasResourceDim;
      ex.resourceDim = (uint8_t)t.resourceDim;
      ex.hasReturnTypes = iw.hasReturnTypes;
      for (uint32_t c = 0; c < 4; c++) {
         ex.returnTypes[c] = (uint8_t)TARGIFormat_ReturnType(t.returnTypes, c);
      }
      // The extra word has two readings: on BGNSUB it holds the function body flag, on other
      // opcodes the sync flags. Without the opcode test a function body would also be emitted as
      // sync flags.
      ex.hasSyncFlags = iw.hasExtra && iw.opcode != TARGI_OP_BGNSUB;
      ex.syncFlags = (uint8_t)t.extra;
      ex.functionBody = iw.opcode == TARGI_OP_BGNSUB && (t.extra & TARGI_EXTRA_FUNCTION_BODY);
      // The operand counts are fixed here, so exactly numDst destinations and numSrc sources must
      // follow, label first, before the instruction is ended.
      uint32_t pos = TARGIEmit_BeginInstruction(ctx, iw.opcode, iw.saturate, iw.condNonZero, iw.numDst, iw.numSrc, ex);
      if (iw.hasLabel) {
         TARGIEmit_AppendLabel(ctx, pos, t.label);
      }
      for (uint32_t i = 0; i < iw.numDst; i++) {
         TARGIEmit_DstOperand(ctx, DecodeOperand(t.dst[i], true));
      }
      for (uint32_t i = 0; i < iw.numSrc; i++) {
         TARGIEmit_SrcOperand(ctx, DecodeOperand(t.src[i], false));
      }
      TARGIEmit_EndInstruction(ctx, pos);
   }
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   TARGIEmit_Destroy(ctx);
   std::vector<uint32_t> re(out.program, out.program + TARGIFormat_ProgramLength(out.program));
   TARGIEmit_FreeProgram(out.program);
   StateRef_FreeDefConstants(&out.constRefs);
   return InstructionWords(re);
}

void RoundTrip(const std::vector<uint32_t> &words, const std::string &name)
{
   CheckReader(words, name);
   std::string text = Print(words.data());
   std::vector<uint32_t> parsed = Parse(text);
   EXPECT_EQ(parsed, words) << name << "\n" << text;
   // The mismatch above has already reported a failed parse, and an empty vector has no header for
   // the printer or the scan to read.
   if (!parsed.empty()) {
      EXPECT_EQ(Print(parsed.data()), text) << name;
      TARGIScanInfo a, b;
      bool sa = TARGIScan_ScanProgram(words.data(), TARGIFormat_ShaderType(words.data()), &a, nullptr, nullptr);
      bool sb = TARGIScan_ScanProgram(parsed.data(), TARGIFormat_ShaderType(words.data()), &b, nullptr, nullptr);
      EXPECT_EQ(sa, sb) << name;
      // Both records start uninitialised, so this relies on the scan writing the whole record,
      // padding included, even when it refuses a program.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << name;
   }
   EXPECT_EQ(ReEmitInstructions(words), InstructionWords(words)) << name;
}

TEST_F(TARGIRoundTrip, SamplePrograms)
{
   for (const SampleProgram &s : TARGISamples_RoundTrip()) {
      RoundTrip(s.words, s.name);
   }
}

TEST_F(TARGIRoundTrip, SignatureLinesComeBack)
{
   auto *sig = new TARGILinkageSignature{};
   sig->count[TARGI_SIG_IN] = 2;
   // An entry is register, system value and component mask: the second one covers y and w of
   // register 5.
   sig->entries[TARGI_SIG_IN][0] = {0, TARGI_SV_POSITION, 15};
   sig->entries[TARGI_SIG_IN][1] = {5, TARGI_SV_UNDEFINED, TARGI_MASK_Y | TARGI_MASK_W};
   sig->count[TARGI_SIG_PC] = 1;
   sig->entries[TARGI_SIG_PC][0] = {3, 22, TARGI_MASK_X};
   sig->count[TARGI_SIG_OUT] = 1;
   sig->entries[TARGI_SIG_OUT][0] = {1, TARGI_SV_CLIP_DISTANCE, TARGI_MASK_XYZ};
   auto *back = new TARGILinkageSignature{};
   for (const SampleProgram &s : TARGISamples_RoundTrip()) {
      char *text = TARGIDump_ToString(s.words.data(), sig);
      TARGIProgram *p = TARGIText_ParseEx(text, nullptr, back);
      ASSERT_NE(p, nullptr) << s.name;
      char *again = TARGIDump_ToString(p, back);
      EXPECT_STREQ(again, text) << s.name;
      EXPECT_EQ(std::memcmp(sig, back, sizeof *sig), 0) << s.name;
      std::free(text);
      std::free(again);
      TARGIEmit_FreeProgram(p);
   }
   delete sig;
   delete back;
}

TEST_F(TARGIRoundTrip, SeededRandomPrograms)
{
   // Fixed seeds keep the run repeatable, and the seed in the name tells which program failed.
   for (uint32_t seed = 1; seed <= 60; seed++) {
      RoundTrip(TARGISamples_Random(seed, 40), "seed " + std::to_string(seed));
   }
}

}  // namespace
