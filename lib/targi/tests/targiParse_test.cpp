// Token reader and visitor, trusted and bounded.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lib/targi/targiParse.h"

namespace {

// The words in a heap block of exactly their size, so that ASan sees any
// read past the end.
struct Exact {
   // Owns the block, so pointers taken from it, such as those in a reader's token, are valid just
   // as long as this object.
   std::unique_ptr<uint32_t[]> w;
   uint32_t n;
   // An empty vector still gets one word of storage, but n stays 0, so a reader that respects the
   // count doesn't touch it.
   explicit Exact(const std::vector<uint32_t> &v) : w(new uint32_t[v.size() ? v.size() : 1]), n((uint32_t)v.size())
   {
      std::copy(v.begin(), v.end(), w.get());
   }
};

uint32_t H0(uint32_t body)
{
   // The argument counts the body words alone; the encoder adds the header length of 2.
   return TARGIFormat_EncodeHeader0(body);
}

struct Counts {
   int begin = 0, end = 0, instr = 0, dcl = 0, imm = 0, prop = 0, section = 0;
   // What the begin callback returns, so that a test can refuse the walk at its start.
   bool beginResult = true;
};

Counts *C(TARGIIterateOps *ops)
{
   // The callbacks are plain function pointers and can't capture anything, so their counters
   // travel through clientData.
   return static_cast<Counts *>(ops->clientData);
}

TARGIIterateOps CountingOps(Counts *c)
{
   // Zeroed first, so that a callback not assigned below would be null, which the walk treats as
   // absent. The counters are borrowed and must outlive the walk.
   TARGIIterateOps ops{};
   ops.begin = [](TARGIIterateOps *o, const TARGIProgram *) { C(o)->begin++; return C(o)->beginResult; };
   ops.end = [](TARGIIterateOps *o) { C(o)->end++; return true; };
   ops.instruction = [](TARGIIterateOps *o, const TARGIToken *) { C(o)->instr++; return true; };
   ops.declaration = [](TARGIIterateOps *o, const TARGIToken *) { C(o)->dcl++; return true; };
   ops.immediate = [](TARGIIterateOps *o, const TARGIToken *) { C(o)->imm++; return true; };
   ops.property = [](TARGIIterateOps *o, const TARGIToken *) { C(o)->prop++; return true; };
   ops.section = [](TARGIIterateOps *o, const TARGIToken *) { C(o)->section++; return true; };
   ops.clientData = c;
   return ops;
}

// Length 1, opcode 20 and no operands: the shortest instruction, used to see whether a walk goes
// on after another token.
const uint32_t kRet = TARGI_TOKEN_INSTR | 1u << 3 | 20u << 11;

TEST(TARGIParse, HeaderOnlyWalkCallsBeginAndEnd)
{
   const uint32_t p[] = {2, TARGI_SHADER_DOMA};
   Counts c;
   TARGIIterateOps ops = CountingOps(&c);
   EXPECT_TRUE(TARGIIterate_Walk(p, &ops));
   // The walk stores the program's shader type in the ops record, where callbacks can read it.
   EXPECT_EQ(ops.shaderType, TARGI_SHADER_DOMA);
   EXPECT_EQ(c.begin, 1);
   EXPECT_EQ(c.end, 1);
   EXPECT_EQ(c.instr + c.dcl + c.imm + c.prop + c.section, 0);
   TARGIReader r;
   ASSERT_TRUE(TARGIParse_Init(&r, p));
   EXPECT_TRUE(TARGIParse_AtEnd(&r));
   // The position is counted from the start of the program, header included.
   EXPECT_EQ(TARGIParse_EndPosition(&r), 2u);
}

TEST(TARGIParse, HeaderLengthThreeSkipsTheThirdWord)
{
   // The third word belongs to the header. Read as a token it would spoil the walk, so the first
   // token must come from word 3.
   const uint32_t p[] = {3 | 1u << 8, TARGI_SHADER_VERT, 0xDEADBEEF, kRet};
   TARGIReader r;
   ASSERT_TRUE(TARGIParse_Init(&r, p));
   ASSERT_FALSE(TARGIParse_AtEnd(&r));
   EXPECT_TRUE(TARGIParse_Next(&r));
   EXPECT_EQ(r.token.first, kRet);
   EXPECT_TRUE(TARGIParse_AtEnd(&r));
   // A header has at least two words, so both the trusted and the bounded entry refuse a length of
   // 1.
   const uint32_t bad[] = {1, 0};
   EXPECT_FALSE(TARGIParse_Init(&r, bad));
   EXPECT_FALSE(TARGIParse_Validate(bad, 2));
}

TEST(TARGIParse, BeginFalseStopsAndAbsentCallbacksSkip)
{
   const uint32_t p[] = {H0(3), 0, kRet, TARGIFormat_EncodeSection(1), kRet};
   Counts c;
   c.beginResult = false;
   TARGIIterateOps ops = CountingOps(&c);
   EXPECT_FALSE(TARGIIterate_Walk(p, &ops));
   // Refusing in begin skips the tokens and also the end callback, so end can't be relied on for
   // clean-up.
   EXPECT_EQ(c.instr + c.section + c.end, 0);
   Counts d;
   TARGIIterateOps skip = CountingOps(&d);
   skip.instruction = nullptr;
   EXPECT_TRUE(TARGIIterate_Walk(p, &skip));
   // The section lies between two instructions without a callback; counting it shows that the walk
   // stepped over the first of them.
   EXPECT_EQ(d.section, 1);
   EXPECT_EQ(d.end, 1);
   TARGIIterateOps stop = CountingOps(&d);
   // A false result from a token callback ends the walk, and the walk returns false as well.
   stop.section = [](TARGIIterateOps *, const TARGIToken *) { return false; };
   EXPECT_FALSE(TARGIIterate_Walk(p, &stop));
}

TEST(TARGIParse, Array32ValuesAreReferencedInPlace)
{
   std::vector<uint32_t> v = {H0(9), 0, TARGIFormat_EncodeImm(9, TARGI_IMM_ARRAY32), 1, 2, 3, 4, 5, 6, 7, 8};
   Exact e(v);
   TARGIReader r;
   ASSERT_TRUE(TARGIParse_InitBounded(&r, e.w.get(), e.n));
   ASSERT_TRUE(TARGIParse_Next(&r));
   EXPECT_EQ(r.token.immCount, 8u);
   // The token is word 2 and its values start at word 3. The reader points into the program and
   // doesn't copy, so the program must stay alive while the token is used.
   EXPECT_EQ(r.token.immValues, e.w.get() + 3);
   EXPECT_TRUE(TARGIParse_AtEnd(&r));
}

struct Malformed {
   const char *name;
   std::vector<uint32_t> words;
};

uint32_t Instr(uint32_t numDst, uint32_t numSrc)
{
   // The length field is left at 0. The bounded reader accepts such an instruction in the good
   // program below, so it sizes instructions by their operands.
   return TARGI_TOKEN_INSTR | numDst << 20 | numSrc << 22;
}

uint32_t Dcl(uint32_t file)
{
   // The length says 2 even for files whose declarations carry more words; the table sizes come
   // from the words that follow.
   return TARGIFormat_EncodeDcl({2, file, 15, 0, false, false, false, false, 0});
}

TEST(TARGIParse, MalformedProgramsAreRefused)
{
   const uint32_t s0 = TARGI_FILE_TEMP, s1 = 0;
   const uint32_t relSrc = TARGI_FILE_CONST | 1u << 6;  // relative: an address word follows
   const uint32_t twoD = TARGI_FILE_CB | 1u << 7;       // an index-1 word follows
   // Where a limit is meant, the words are all present, so that the limit itself causes the
   // refusal: six sources come with their twelve words, and nine property values with all nine.
   // The cases named "past the end" do the reverse and promise more than the body holds, such as a
   // function table of 100 entries followed by one word.
   const Malformed cases[] = {
      {"no header", {}},
      {"one word", {2}},
      {"header length 1", {1, 0}},
      {"body past the count", {H0(5), 0, kRet}},
      {"operand past the end", {H0(2), 0, Instr(0, 1), s0}},
      {"three destinations", {H0(4), 0, Instr(3, 0), 0, 0, 0}},
      {"six sources", {H0(13), 0, Instr(0, 6), s0, s1, s0, s1, s0, s1, s0, s1, s0, s1, s0, s1}},
      {"fifteen sources", {H0(1), 0, Instr(0, 15)}},
      {"IMM length 0", {H0(1), 0, TARGIFormat_EncodeImm(0, TARGI_IMM_FLT32)}},
      {"IMM type 6", {H0(5), 0, TARGIFormat_EncodeImm(5, 6), 0, 0, 0, 0}},
      {"IMM vector of 3 values", {H0(4), 0, TARGIFormat_EncodeImm(4, TARGI_IMM_FLT32), 0, 0, 0}},
      {"IMM vector of 5 values", {H0(6), 0, TARGIFormat_EncodeImm(6, TARGI_IMM_UINT32), 0, 0, 0, 0, 0}},
      {"IMM values past the end", {H0(2), 0, TARGIFormat_EncodeImm(5, TARGI_IMM_INT32), 0}},
      {"PROPERTY length 0", {H0(1), 0, TARGIFormat_EncodeProperty(0, 2)}},
      {"PROPERTY of 9 values", {H0(10), 0, TARGIFormat_EncodeProperty(10, 3), 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"PROPERTY of 254 values", {H0(1), 0, TARGIFormat_EncodeProperty(255, 3)}},
      {"function table past the end", {H0(4), 0, Dcl(TARGI_FILE_FUNCTION_TABLE), 0, 100, 1}},
      {"interface past the end", {H0(7), 0, Dcl(TARGI_FILE_INTERFACE), 0, 0, 1, 0xFFFFFFFF, 1, 1}},
      {"shared memory kind 2", {H0(4), 0, Dcl(TARGI_FILE_THREAD_GROUP_SHARED_MEMORY), 0, 2, 0}},
      {"RES words missing", {H0(3), 0, Dcl(TARGI_FILE_RES), 0, 0}},
      {"kind 5", {H0(1), 0, 5}},
      {"kind 6", {H0(1), 0, 6}},
      {"kind 7", {H0(2), 0, kRet, 7}},
      {"address word bit 6", {H0(5), 0, Instr(0, 1), relSrc, 0, TARGI_FILE_TEMP | 1u << 6}},
      {"address second index low bits", {H0(6), 0, Instr(0, 1), relSrc, 0, TARGI_FILE_TEMP | 1u << 7, 1}},
      {"index-1 word bit 1", {H0(5), 0, Instr(0, 1), twoD, 0, 2}},
      {"destination address past the end", {H0(2), 0, Instr(1, 0), TARGI_FILE_OUT | 1u << 10}},
   };
   for (const Malformed &m : cases) {
      Exact e(m.words);
      // The program without words is passed as a null pointer with count 0, which must be refused
      // without being read.
      EXPECT_FALSE(TARGIParse_Validate(m.words.empty() ? nullptr : e.w.get(), e.n)) << m.name;
   }
   // Differs from the refused address cases just in its bits: bit 7 announces a second index word,
   // and that word keeps its value in the upper half with the low bits zero.
   const std::vector<uint32_t> good = {H0(6), 0, Instr(0, 1), relSrc, 0, TARGI_FILE_TEMP | 1u << 7, 5u << 16, kRet};
   Exact e(good);
   EXPECT_TRUE(TARGIParse_Validate(e.w.get(), e.n));
}

TEST(TARGIParse, TrustedReaderNeverWritesPastItsRecords)
{
   // A 255-word property keeps 8 values; the walk moves past all of it.
   std::vector<uint32_t> v(2 + 255 + 1, 7);
   v[0] = H0(256);
   v[1] = 0;
   v[2] = TARGIFormat_EncodeProperty(255, 3);
   v[257] = kRet;
   Exact e(v);
   TARGIReader r;
   ASSERT_TRUE(TARGIParse_Init(&r, e.w.get()));
   ASSERT_TRUE(TARGIParse_Next(&r));
   // The values kept stop at 8, while tokenWords still gives the full 255. Moving on by the number
   // kept would land inside the property.
   EXPECT_EQ(r.token.propCount, 8u);
   EXPECT_EQ(r.tokenWords, 255u);
   ASSERT_TRUE(TARGIParse_Next(&r));
   EXPECT_EQ(r.token.first, kRet);
   EXPECT_TRUE(TARGIParse_AtEnd(&r));
   // A zero-length immediate still moves the walk on.
   std::vector<uint32_t> z = {H0(2), 0, TARGIFormat_EncodeImm(0, TARGI_IMM_ARRAY32), kRet};
   Exact ez(z);
   Counts c;
   TARGIIterateOps ops = CountingOps(&c);
   EXPECT_TRUE(TARGIIterate_Walk(ez.w.get(), &ops));
   EXPECT_EQ(c.imm, 1);
   EXPECT_EQ(c.instr, 1);
}

#if QEL_BUILD_TYPE == 5
TEST(TARGIParseDeathTest, TrustedReaderAssertsOnBrokenRulesInDebugBuilds)
{
   // In turn: too many destinations, an unknown token kind, and a source whose second word lies
   // past the end of the body.
   const std::vector<std::vector<uint32_t>> cases = {
      {H0(4), 0, Instr(3, 0), 0, 0, 0},
      {H0(1), 0, 6},
      {H0(2), 0, Instr(0, 1), TARGI_FILE_TEMP},
   };
   for (const auto &v : cases) {
      Exact e(v);
      // The statement runs in a child process, so the abort doesn't end the test run. The pattern
      // gives just the start of the path and matches any assertion in files with that prefix.
      EXPECT_DEATH(
         {
            Counts c;
            TARGIIterateOps ops = CountingOps(&c);
            TARGIIterate_Walk(e.w.get(), &ops);
         },
         "ASSERT lib/targi/targiParse");
   }
}
#else
TEST(TARGIParse, TrustedReaderClampsBrokenTokensInReleaseBuilds)
{
   std::vector<uint32_t> v = {H0(4), 0, Instr(3, 0), 0, 0, 0};
   Exact e(v);
   TARGIReader r;
   ASSERT_TRUE(TARGIParse_Init(&r, e.w.get()));
   EXPECT_TRUE(TARGIParse_Next(&r));
   // The count field says 3, but a token has room for two destinations, so the count is cut to
   // what was stored.
   EXPECT_EQ(TARGIToken_NumDst(r.token), 2u);
   std::vector<uint32_t> k = {H0(2), 0, 6, kRet};
   Exact ek(k);
   Counts c;
   TARGIIterateOps ops = CountingOps(&c);
   EXPECT_TRUE(TARGIIterate_Walk(ek.w.get(), &ops));
   EXPECT_EQ(c.instr, 1);  // the kind-6 word is skipped as one word
}
#endif

TEST(TARGIParseDeathTest, TrustedSharedMemoryKind2Stops)
{
   // The bounded reader refuses these same words with false. The trusted one stops the process,
   // and as this test is outside the build type condition, that holds for debug and release builds
   // alike.
   std::vector<uint32_t> v = {H0(4), 0, Dcl(TARGI_FILE_THREAD_GROUP_SHARED_MEMORY), 0, 2, 0};
   Exact e(v);
   EXPECT_DEATH(
      {
         TARGIReader r;
         TARGIParse_Init(&r, e.w.get());
         TARGIParse_Next(&r);
      },
      "NOT_REACHED lib/targi/targiParse");
}

}  // namespace
