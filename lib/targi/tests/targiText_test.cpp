// The text parser: statements, errors with their offsets, and the forms
// that do not come back as they were printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/targi/targiDump.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Feeds short texts to the TARGI text parser and checks the program words, signatures and logged
// errors that result. ParseText runs the parser under a log capture, copies the program out and
// frees it, then picks error numbers and offsets from the log. Tokens decodes those words again,
// so the tests can look at fields instead of raw bits. Statements the parser does not support end
// the process and are checked as death tests.
class TARGIText : public TARGIPoolTest {};
using TARGITextDeathTest = TARGIText;

// The words and ok are set together, when the parser returned a program; errors is filled in
// either case, so a test can also show that a good text logged none.
struct Parsed {
   std::vector<uint32_t> words;
   std::vector<std::pair<int, int>> errors;  // (number, offset)
   bool ok = false;
};

// The two signature pointers go straight to the parser; tests that leave them null look only at
// the program and the errors.
Parsed ParseText(const std::string &text, TARGIOutputSignature *out = nullptr, TARGILinkageSignature *sig = nullptr)
{
   Parsed r;
   // Must exist before the parser runs, since the errors are known only through the lines it logs.
   LogCapture capture;
   TARGIProgram *p = TARGIText_ParseEx(text.c_str(), out, sig);
   if (p != nullptr) {
      r.ok = true;
      // The length comes from the program's own header, so the words have to be copied before the
      // program is freed.
      r.words.assign(p, p + TARGIFormat_ProgramLength(p));
      TARGIEmit_FreeProgram(p);
   }
   for (const LogCapture::Line &l : capture.Lines()) {
      int n, at;
      // Lines that do not give both numbers are skipped, so other log output does not count as an
      // error.
      if (std::sscanf(l.text.c_str(), "TARGI text parser error #%d at %d", &n, &at) == 2) {
         r.errors.push_back({n, at});
      }
   }
   return r;
}

// The returned tokens can point into w, as immValues does, so w must outlive them; the tests keep
// the Parsed in a local for that reason.
std::vector<TARGIToken> Tokens(const std::vector<uint32_t> &w)
{
   std::vector<TARGIToken> v;
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, w.data(), (uint32_t)w.size())) {
      return v;
   }
   // A token that does not decode ends the walk early, which is why callers check the number of
   // tokens before indexing.
   while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
      // Stored as a copy, because the reader reuses its token record for the next one.
      v.push_back(r.token);
   }
   return v;
}

// White space alone after the shader type makes a valid program of just the two header words, the
// second of which carries the type.
TEST_F(TARGIText, EmptyProgramAndShaderTypes)
{
   Parsed p = ParseText("VERT \n\t\r\n");
   ASSERT_TRUE(p.ok);
   EXPECT_EQ(p.words, (std::vector<uint32_t>{2, 0}));
   EXPECT_TRUE(p.errors.empty());
   Parsed c = ParseText("COMP");
   ASSERT_TRUE(c.ok);
   EXPECT_EQ(c.words[1], TARGI_SHADER_COMP);
   Parsed bad = ParseText("VERTEX\n");
   EXPECT_FALSE(bad.ok);
   // The whole word is read before it is looked up, so VERTEX is not taken as VERT with something
   // left over. The first error points at its start, the second just past its six letters.
   EXPECT_EQ(bad.errors, (std::vector<std::pair<int, int>>{{399, 0}, {1925, 6}}));
   // Called directly because ParseText takes a std::string, which cannot be made from null.
   EXPECT_EQ(TARGIText_Parse(nullptr), nullptr);
}

TEST_F(TARGIText, InstructionWithSaturateMaskAndSwizzle)
{
   Parsed p = ParseText("VERT\n  0: MOV_SAT TEMP[0].xy, IN[1].yyyy\n");
   ASSERT_TRUE(p.ok);
   auto t = Tokens(p.words);
   // The "0:" before the instruction is read but leaves no token of its own.
   ASSERT_EQ(t.size(), 1u);
   TARGIInstrWord iw = TARGIFormat_DecodeInstr(t[0].first);
   EXPECT_EQ(iw.opcode, TARGI_OP_MOV);
   EXPECT_TRUE(iw.saturate);
   TARGIDstWord d = TARGIFormat_DecodeDst(t[0].dst[0][0]);
   EXPECT_EQ(d.file, TARGI_FILE_TEMP);
   EXPECT_EQ(d.mask, TARGI_MASK_XY);
   TARGISrcWords s = TARGIFormat_DecodeSrc(t[0].src[0][0], t[0].src[0][1]);
   EXPECT_EQ(s.file, TARGI_FILE_IN);
   EXPECT_EQ(s.index, 1);
   EXPECT_EQ(s.swizzle, TARGI_Swizzle(1, 1, 1, 1));
   // Four letters were written, so this is a full swizzle even though they are all the same; a
   // single letter sets singleComp, as the BREAKC_NZ case shows.
   EXPECT_FALSE(s.singleComp);
}

// A conditional opcode without a suffix means the same as _Z, and a condition suffix can be
// followed by _SAT.
TEST_F(TARGIText, ConditionSuffixes)
{
   Parsed p = ParseText("FRAG 0: BREAKC_NZ TEMP[0].x 1: BREAKC TEMP[0] 2: DISCARDC_Z_SAT TEMP[1]");
   ASSERT_TRUE(p.ok);
   auto t = Tokens(p.words);
   ASSERT_EQ(t.size(), 3u);
   EXPECT_TRUE(TARGIFormat_DecodeInstr(t[0].first).condNonZero);
   EXPECT_FALSE(TARGIFormat_DecodeInstr(t[1].first).condNonZero);
   EXPECT_FALSE(TARGIFormat_DecodeInstr(t[2].first).condNonZero);
   EXPECT_TRUE(TARGIFormat_DecodeInstr(t[2].first).saturate);
   EXPECT_TRUE(TARGIFormat_DecodeSrc(t[0].src[0][0], t[0].src[0][1]).singleComp);
}

TEST_F(TARGIText, Declarations)
{
   Parsed cb = ParseText("VERT\nDCL CB[2][0..15]\n");
   ASSERT_TRUE(cb.ok);
   auto t = Tokens(cb.words);
   ASSERT_EQ(t.size(), 1u);
   EXPECT_EQ(TARGIFormat_DclFile(t[0].first), TARGI_FILE_CB);
   // With two brackets the first is the buffer's slot, kept in dclWordA, and the second is the
   // register range.
   EXPECT_EQ(t[0].dclWordA, 2u);
   EXPECT_EQ(t[0].dclRange, TARGIFormat_EncodeRange(0, 15));

   Parsed in = ParseText("FRAG\nDCL IN[0], GENERIC[3], PERSPECTIVE\nDCL IN[1].xz, COLOR\n");
   ASSERT_TRUE(in.ok);
   t = Tokens(in.words);
   ASSERT_EQ(t.size(), 2u);
   TARGIDclWord w = TARGIFormat_DecodeDcl(t[0].first);
   EXPECT_EQ(w.interpolation, TARGI_INTERP_PERSPECTIVE);
   EXPECT_EQ(t[0].dclSemantic, TARGIFormat_EncodeSemantic(TARGI_SEM_GENERIC, 3, 0));
   EXPECT_EQ(TARGIFormat_DecodeDcl(t[1].first).interpolation, TARGI_INTERP_LINEAR);  // the default
   // A mask in a declaration may skip components: .xz gives X and Z without Y.
   EXPECT_EQ(TARGIFormat_DecodeDcl(t[1].first).mask, TARGI_MASK_X | TARGI_MASK_Z);
}

// Rows of an array share one immediate token, while separate IMM statements each keep their own.
TEST_F(TARGIText, ImmediatesAndArrays)
{
   Parsed a = ParseText("VERT IMM ARRAY32 { {1, 2, 3, 4} {5, 6, 7, 4294967295} }");
   ASSERT_TRUE(a.ok);
   auto t = Tokens(a.words);
   ASSERT_EQ(t.size(), 1u);
   // Two rows of four values; the last one shows that the full unsigned 32-bit range is accepted.
   EXPECT_EQ(t[0].immCount, 8u);
   EXPECT_EQ(t[0].immValues[7], 0xFFFFFFFFu);
   Parsed two = ParseText("VERT IMM FLT32 {1, 2, 3, 4} IMM FLT32 {1, 2, 3, 4} IMM INT32 {-2147483648, 2147483647, +5, -0}"
                          " IMM BOOL {true, false, false, false} IMM DOUBLE {0x1p-3, -inf}");
   ASSERT_TRUE(two.ok);
   t = Tokens(two.words);
   ASSERT_EQ(t.size(), 5u);  // equal statements still make two vectors
   EXPECT_EQ(std::memcmp(t[0].immValues, t[1].immValues, 16), 0);
   // Both ends of the signed range are accepted, as is a leading plus; the value is stored as its
   // two's complement bits.
   EXPECT_EQ(t[2].immValues[0], 0x80000000u);
   EXPECT_EQ(t[2].immValues[1], 0x7FFFFFFFu);
   EXPECT_EQ(t[2].immValues[2], 5u);
   EXPECT_EQ(t[3].immValues[0], 1u);
   double d[2];
   // Two doubles fill the four words of the vector. The hexadecimal form 0x1p-3 is 2 to the power
   // -3, so 0.125, and is exact.
   std::memcpy(d, t[4].immValues, 16);
   EXPECT_EQ(d[0], 0.125);
   EXPECT_TRUE(std::isinf(d[1]) && d[1] < 0);
}

// SIG statements fill the linkage signature, one list each for IN, PC and OUT, while DCL OUT fills
// the output signature. The two are independent: SIG names output register 1 and DCL register 3,
// and out holds only the latter.
TEST_F(TARGIText, SignaturesAndOutputs)
{
   TARGIOutputSignature out{};
   auto *sig = new TARGILinkageSignature{};
   Parsed p = ParseText("DOMA SIG IN[0], POSITION SIG PC[2].x, FINAL_TRI_INSIDE_TESSFACTOR SIG OUT[1].xy\n"
                        "DCL OUT[3].xy, GENERIC[1]",
                        &out, sig);
   ASSERT_TRUE(p.ok);
   EXPECT_EQ(sig->count[TARGI_SIG_IN], 1u);
   EXPECT_EQ(sig->entries[TARGI_SIG_IN][0].sysValue, TARGI_SV_POSITION);
   EXPECT_EQ(sig->entries[TARGI_SIG_PC][0].reg, 2u);
   EXPECT_EQ(sig->entries[TARGI_SIG_PC][0].sysValue, 20u);
   EXPECT_EQ(sig->entries[TARGI_SIG_OUT][0].mask, TARGI_MASK_XY);
   EXPECT_EQ(out.count, 1u);
   EXPECT_EQ(out.entries[0].reg, 3u);
   EXPECT_EQ(out.entries[0].semanticIndex, 1u);
   delete sig;
}

// The text is not owned, so strings built at run time must live longer than the cases that point
// to them.
struct ErrorCase {
   const char *text;
   std::vector<std::pair<int, int>> errors;
};

TEST_F(TARGIText, ErrorsInOrderWithOffsets)
{
   // The 8 characters before the name plus 255 accepted letters give the expected offset 263: the
   // 256th letter is the one refused. The digits below start at 9 and fail at 264 in the same way.
   std::string longIdent = "VERT 0: " + std::string(300, 'A');
   std::string longWord = "VERT DCL " + std::string(300, '9');
   std::string sigs = "VERT";
   // Each statement adds 10 characters to the 4 of VERT, so the 129th ends at 4 + 1290 = 1294, the
   // offset at which it is refused.
   for (int i = 0; i < 129; i++) {
      sigs += " SIG IN[0]";
   }
   // Each case ends with 1925, at the place where parsing gave up; an error before it names the
   // cause. For IN[16384] the cause is at 24, where the number starts, and 1925 at 30, past the
   // closing bracket. Offsets count from 0.
   const ErrorCase cases[] = {
      {"VERT 0: 9MOV", {{235, 8}, {1925, 8}}},
      {longIdent.c_str(), {{244, 263}, {1925, 263}}},
      {"VERT DCL -", {{288, 9}, {1925, 9}}},
      {longWord.c_str(), {{297, 264}, {1925, 264}}},
      {"VERT DCL TEMP[x]", {{338, 14}, {1925, 14}}},
      {"VERT DCL NOPE[0]", {{399, 9}, {1925, 13}}},
      {"VERT 0: FOO TEMP[0]", {{399, 8}, {1925, 11}}},
      {"VERT 0: MOV TEMP[0] IN[0]", {{442, 20}, {1925, 20}}},
      {"VERT 0: MOV TEMP[0], IN[0", {{442, 25}, {1925, 25}}},
      {"VERT 0: MOV TEMP[0], IN[0]\x01", {{1925, 26}}},
      {"VERT IMM FLT32 {1, x, 0, 0}", {{542, 19}, {1925, 19}}},
      {"VERT IMM FLT32 {1e999, 0, 0, 0}", {{542, 16}, {1925, 16}}},
      {"VERT IMM DOUBLE {1, ?}", {{557, 20}, {1925, 20}}},
      {"VERT 0: MOV TEMP[0].yx, IN[0]", {{611, 20}, {1925, 22}}},
      {"VERT 0: MOV TEMP[0], IN[0].xyzq", {{657, 30}, {1925, 31}}},
      {"VERT 0: MOV TEMP[0], IN[0].xy", {{661, 27}, {1925, 29}}},
      {"VERT 0: MOV TEMP[0], IN[TEMP[0].xy]", {{661, 32}, {1925, 34}}},
      {"VERT DCL CB[0..3][0]", {{977, 17}, {1925, 17}}},
      {"VERT IMM INT32 {-2147483649, 0, 0, 0}", {{1001, 16}, {1925, 27}}},
      {"VERT IMM UINT32 {4294967296, 0, 0, 0}", {{1001, 17}, {1925, 27}}},
      {"VERT IMM INT32 {99999999999999999999999, 0, 0, 0}", {{1001, 16}, {1925, 39}}},
      {"VERT DCL CONST[65536]", {{1001, 15}, {1925, 20}}},
      {"VERT 0: MOV TEMP[32768], IN[0]", {{1001, 17}, {1925, 23}}},
      {"VERT 0: MOV TEMP[0], IN[16384]", {{1001, 24}, {1925, 30}}},
      {"VERT 0: MOV TEMP[0], IN[-32769][0]", {{1001, 24}, {1925, 34}}},
      {"VERT 0: MOV TEMP[0], IN[TEMP[0].x+16384]", {{1001, 34}, {1925, 40}}},
      {"VERT 0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0], (8,0,0)", {{1001, 49}, {1925, 50}}},
      {"VERT 0: CAL :16777216", {{1001, 13}, {1925, 21}}},
      {"VERT 0: _SAT", {{1667, 8}, {1925, 12}}},
      {sigs.c_str(), {{1849, 1294}, {1925, 1294}}},
      {"FRAG DCL RES[0], TYPED, 2DMS, 16, FLOAT", {{1001, 30}, {1925, 39}}},
      {"VERT ,", {{1925, 5}}},
      {"VERT BOGUS", {{1925, 10}}},
   };
   for (const ErrorCase &c : cases) {
      Parsed p = ParseText(c.text);
      EXPECT_FALSE(p.ok) << c.text;
      // A failed parse must give no partial program.
      EXPECT_TRUE(p.words.empty());
      EXPECT_EQ(p.errors, c.errors) << c.text;
   }
}

// Some text is accepted with part of its meaning lost, and some is refused outright; both outcomes
// are fixed here so that a change in either shows up.
TEST_F(TARGIText, FormsThatDoNotComeBack)
{
   // Parsed, with what the text cannot say dropped.
   Parsed samp = ParseText("FRAG DCL SAMP[0], COMPARISON DCL IN[1].xy, GENERIC[2], PERSPECTIVE, INVARIANT, CYLWRAP_XZ");
   ASSERT_TRUE(samp.ok);
   auto t = Tokens(samp.words);
   ASSERT_EQ(t.size(), 2u);
   // The input declaration comes out first although the text lists the sampler first, so the token
   // order does not follow the text.
   EXPECT_EQ(TARGIFormat_DclFile(t[0].first), TARGI_FILE_IN);
   EXPECT_FALSE(TARGIFormat_DecodeDcl(t[0].first).invariant);
   EXPECT_EQ(TARGIFormat_DecodeDcl(t[0].first).cylwrap, 0u);
   EXPECT_FALSE(TARGIFormat_DecodeDcl(t[1].first).comparison);
   // A NaN comes back as a NaN, its payload not kept.
   Parsed nan = ParseText("VERT IMM FLT32 {NaN(2143289345u), 0, 0, 0}");
   ASSERT_TRUE(nan.ok);
   t = Tokens(nan.words);
   ASSERT_EQ(t.size(), 1u);
   float f;
   std::memcpy(&f, t[0].immValues, 4);
   // Only the class of the value is asked for, since the number in brackets is not carried into
   // the bits.
   EXPECT_TRUE(std::isnan(f));
   // Refused.
   const ErrorCase refused[] = {
      {"VERT IMM FLT32 {Inf(2139095040u), 0, 0, 0}", {{442, 19}, {1925, 19}}},
      {"CS 0: SYNC_UGLOBAL_G_T", {{399, 0}, {1925, 2}}},
      {"COMP 0: SYNC_UGLOBAL_G_T", {{399, 8}, {1925, 24}}},
      {"COMP 0: BGNSUB_FUNCTION_BODY IMM[0]", {{399, 8}, {1925, 28}}},
      {"HULL PROPERTY INDEX_RANGE INPUT_CONTROL_POINT[1][2..3]", {{442, 47}, {1925, 47}}},
      {"VERT IMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6} }", {{442, 39}, {1925, 39}}},
   };
   // The offsets show how far each text got. In the first, Inf itself is read and the bracket
   // after it, at 19, is refused. In the last, the second row has two values, so its closing brace
   // at 39 comes where a comma was due; a line break counts as one character.
   for (const ErrorCase &c : refused) {
      Parsed p = ParseText(c.text);
      EXPECT_FALSE(p.ok) << c.text;
      EXPECT_EQ(p.errors, c.errors) << c.text;
   }
}

// Each text holds a statement that ends the process instead of logging a parse error and returning
// null.
TEST_F(TARGITextDeathTest, UnsupportedStatementsStop)
{
   const char *texts[] = {
      "FRAG PROPERTY FS_KIND 3",
      "COMP DCL THREAD_GROUP_SHARED_MEMORY[0], 256",
      "COMP DCL FUNCTION_TABLE[7] = {3, 4}",
      "COMP DCL INTERFACE[1][5][6]_DI = {7, 8}",
      "COMP DCL UAV[0]",
      "FRAG DCL OUTPUT_COVERAGE_MASK[0]",
      "FRAG DCL INPUT_COVERAGE_MASK[0]",
      "GEOM DCL INPUT_GS_INSTANCE_ID[0]",
      "HULL DCL OUTPUT_CONTROL_POINT[3][0], GENERIC[0]",
      "COMP DCL INPUT_THREAD_GROUP_ID[0].xy",
      "COMP DCL INPUT_THREAD_ID_IN_GROUP_FLATTENED[0]",
   };
   // EXPECT_DEATH runs the statement in a child process, so the stop does not end the loop and
   // blocks held by the child do not reach this process's pool counts. The pattern must appear in
   // what the child writes to stderr.
   for (const char *t : texts) {
      EXPECT_DEATH(TARGIText_Parse(t), "NOT_IMPLEMENTED lib/targi/targiText") << t;
   }
}

}  // namespace
