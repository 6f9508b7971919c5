// The printer: exact text of small programs, and log splitting.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/targi/targiDump.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Checks the printed listing of hand-built programs against exact text. Small encoders assemble
// words into a program, Print turns it into a string, and a table of cases compares the result
// line by line with what a reader should see. Further tests cover signatures, locale, the printers
// for single tokens, and the log path, where a long listing is cut into separate entries. The
// programs are built in memory with a correct header, because the printer is given no word count
// and must take the length from it.
std::vector<uint32_t> Program(uint32_t type, std::vector<uint32_t> body)
{
   std::vector<uint32_t> v = {TARGIFormat_EncodeHeader0((uint32_t)body.size()), type};
   v.insert(v.end(), body.begin(), body.end());
   return v;
}

std::string Print(const std::vector<uint32_t> &words, const TARGILinkageSignature *sig = nullptr)
{
   // The printer hands back a C string that the caller must release with free, so it is copied
   // into a std::string first. A null result would break that copy, which is why the null program
   // is tested by a direct call and not through here.
   char *t = TARGIDump_ToString(words.data(), sig);
   std::string s = t;
   std::free(t);
   return s;
}

uint32_t In(uint32_t op, uint32_t nd, uint32_t ns, uint32_t len, uint32_t flags = 0)
{
   // Packs the length from bit 3, the opcode from bit 11, the destination count from bit 20 and
   // the source count from bit 22. The length counts this word too: a MOV with one destination
   // word and two source words has length 4.
   return TARGI_TOKEN_INSTR | len << 3 | op << 11 | nd << 20 | ns << 22 | flags;
}
uint32_t S0(uint32_t file, int32_t index, uint32_t swizzle = TARGI_SWIZZLE_XYZW, bool rel = false)
{
   // Gives just the first of a source's two words, so each use in a body must be followed by the
   // second one, and then by any index or address words.
   return TARGIFormat_EncodeSrc0({file, rel, false, index, swizzle, false, false, false});
}
uint32_t D0(uint32_t file, int32_t index, uint32_t mask = 15)
{
   // A plain destination takes a single word, unlike a source.
   return TARGIFormat_EncodeDst({file, mask, false, false, index});
}
uint32_t Dcl(uint32_t len, uint32_t file, uint32_t mask, uint32_t interp = 0, bool cmp = false, bool a = false,
             bool sem = false, bool inv = false, uint32_t cyl = 0)
{
   return TARGIFormat_EncodeDcl({len, file, mask, interp, cmp, a, sem, inv, cyl});
}

struct Case {
   const char *name;
   uint32_t type;
   std::vector<uint32_t> body;
   // Whole expected listing, shader type line included; the comparison is exact, so spaces and
   // line ends count.
   const char *text;
};

// Pins operand text. In a source's second word, bit 0 shortens a repeated swizzle to one letter:
// TEMP[2] with swizzle yyyy and 1 prints ".y", while xxxx and 0 prints ".xxxx". Bit 31 of the
// first word with bit 1 of the second prints "-|...|". For a two-dimensional source the second
// index prints first: index 3, index-1 value 5 and an address of TEMP[9][2].w give
// IN[TEMP[9][2].w+5][3].
TEST(TARGIDump, ProgramsPrintExactly)
{
   // These are printed with their raw bits in decimal, so the NaN payload stays visible:
   // 0x7FC00001 becomes NaN(2143289345u).
   const uint32_t kInf = 0x7F800000u, kNaN = 0x7FC00001u;
   std::vector<uint32_t> hundred;
   // 101 instructions give the numbers 0 to 100, which is enough to reach a three-digit number.
   for (int i = 0; i < 101; i++) {
      hundred.push_back(In(TARGI_OP_RET, 0, 0, 1));
   }
   // Counts become ranges: INDEX_RANGE with start 4 and count 3 prints [4..6], as 4 + 3 - 1 = 6.
   // Codes outside a name table print as numbers, such as partitioning 9. Flow that closes more
   // than it opened keeps its indent at zero. Offsets, dimension and return types precede the
   // operands in the words but follow them in the text. Four equal MIXED return types print once,
   // an empty mask prints a bare dot, and doubles store their low word first, so 0 and 0x3FF80000
   // give 1.5.
   const Case cases[] = {
      {"empty", TARGI_SHADER_VERT, {}, "VERT\n"},
      {"nesting", TARGI_SHADER_FRAG,
       {In(TARGI_OP_IF, 0, 1, 3, TARGI_INSTR_COND_NZ), S0(4, 0), 0, In(TARGI_OP_MOV, 1, 1, 4), D0(4, 1, 3),
        S0(4, 2, TARGI_Swizzle(1, 1, 1, 1)), 1, In(TARGI_OP_ELSE, 0, 0, 1),
        In(TARGI_OP_MOV, 1, 1, 4), D0(4, 1), S0(4, 2, 0), 0, In(TARGI_OP_ENDIF, 0, 0, 1)},
       "FRAG\n"
       "  0: IF_NZ TEMP[0]\n"
       "  1:   MOV TEMP[1].xy, TEMP[2].y\n"
       "  2: ELSE\n"
       "  3:   MOV TEMP[1], TEMP[2].xxxx\n"
       "  4: ENDIF\n"},
      {"unbalanced flow and unknown opcodes", TARGI_SHADER_VERT,
       {In(TARGI_OP_ENDIF, 0, 0, 1), In(TARGI_OP_ELSE, 0, 0, 1), In(200, 0, 0, 1), In(TARGI_OP_BGNLOOP, 0, 0, 1),
        In(201, 0, 0, 1)},
       "VERT\n  0: ENDIF\n  1: ELSE\n  2:   200\n  3:   BGNLOOP\n  4:     201\n"},
      {"relative source, modifiers and suffixes", TARGI_SHADER_FRAG,
       {In(TARGI_OP_BREAKC, 0, 1, 4, TARGI_INSTR_COND_NZ), S0(1, -2, TARGI_SWIZZLE_XYZW, true) | 1u << 31, 2,
        TARGIFormat_EncodeAddr({4, false, 1, 0}),
        In(TARGI_OP_DISCARDC, 0, 1, 3), S0(4, 7, 0xFF), 1,
        In(TARGI_OP_MOV, 1, 1, 4, TARGI_INSTR_SATURATE), D0(3, 0), S0(6, 0, 0x00), 0},
       "FRAG\n"
       "  0: BREAKC_NZ -|CONST[TEMP[1].x-2]|\n"
       "  1: DISCARDC_Z TEMP[7].w\n"
       "  2: MOV_SAT OUT[0], IMM[0].xxxx\n"},
      {"two-dimensional and relative second index", TARGI_SHADER_GEOM,
       {In(TARGI_OP_MOV, 1, 1, 7), D0(4, 0), S0(2, 3) | 1u << 7, 0, TARGIFormat_EncodeIndex1(5, true),
        TARGIFormat_EncodeAddr({4, true, 2, 3}), TARGIFormat_EncodeAddrSecond(9)},
       "GEOM\n  0: MOV TEMP[0], IN[TEMP[9][2].w+5][3]\n"},
      {"extras, sync and labels", TARGI_SHADER_FRAG,
       {In(TARGI_OP_SAMPLE, 1, 1, 7, TARGI_INSTR_HAS_OFFSETS | TARGI_INSTR_HAS_RESDIM | TARGI_INSTR_HAS_RETTYPES),
        TARGIFormat_EncodeOffsets(-1, 2, 0), TARGI_DIM_CUBE, TARGIFormat_EncodeReturnTypes(4, 3, 2, 8), D0(4, 0),
        S0(4, 1), 0,
        In(TARGI_OP_SYNC, 0, 0, 2, TARGI_INSTR_HAS_EXTRA), TARGI_SYNC_UGLOBAL | TARGI_SYNC_G | TARGI_SYNC_T,
        In(TARGI_OP_CAL, 0, 0, 2, TARGI_INSTR_HAS_LABEL), 12,
        In(TARGI_OP_BGNSUB, 0, 1, 4, TARGI_INSTR_HAS_EXTRA), TARGI_EXTRA_FUNCTION_BODY, S0(6, 3, 0), 0},
       "FRAG\n"
       "  0: SAMPLE TEMP[0], TEMP[1], (-1,2,0), CUBE, FLOAT, UINT, SINT, UNUSED\n"
       "  1: SYNC_UGLOBAL_G_T\n"
       "  2: CAL :12\n"
       "  3: BGNSUB_FUNCTION_BODY IMM[3]\n"},
      {"declarations", TARGI_SHADER_FRAG,
       {Dcl(3, TARGI_FILE_IN, 3, TARGI_INTERP_PERSPECTIVE, false, false, true, true, 5), TARGIFormat_EncodeRange(1, 1),
        TARGIFormat_EncodeSemantic(TARGI_SEM_GENERIC, 2, 0),
        Dcl(3, TARGI_FILE_IN, 15, TARGI_INTERP_CONSTANT, false, false, true), TARGIFormat_EncodeRange(2, 2),
        TARGIFormat_EncodeSemantic(TARGI_SEM_COLOR, 0, 0),
        Dcl(2, TARGI_FILE_SAMP, 15, 0, true), TARGIFormat_EncodeRange(0, 0),
        Dcl(3, TARGI_FILE_CB, 15, 0, false, true), TARGIFormat_EncodeRange(0, 15), 2,
        Dcl(2, TARGI_FILE_TEMP, 0), TARGIFormat_EncodeRange(0, 3),
        Dcl(4, TARGI_FILE_RES, 15), TARGIFormat_EncodeRange(0, 0),
        TARGIFormat_EncodeRes({TARGI_DIM_2DMSARRAY, {4, 4, 4, 3}, 8, 0}), 0,
        Dcl(4, TARGI_FILE_RES, 15), TARGIFormat_EncodeRange(1, 1), 0x80555500u, 24,
        Dcl(4, TARGI_FILE_UAV, 15), TARGIFormat_EncodeRange(2, 2),
        TARGIFormat_EncodeUAV({TARGI_UAV_TYPED, TARGI_DIM_3D, TARGI_RET_SINT, true, false}), 0,
        Dcl(4, TARGI_FILE_UAV, 15), TARGIFormat_EncodeRange(3, 3),
        TARGIFormat_EncodeUAV({TARGI_UAV_STRUCTURED, 0, 0, false, true}), 12},
       "FRAG\n"
       "DCL IN[1].xy, GENERIC[2], PERSPECTIVE, INVARIANT, CYLWRAP_XZ\n"
       "DCL IN[2], COLOR, CONSTANT\n"
       "DCL SAMP[0], COMPARISON\n"
       "DCL CB[2][0..15]\n"
       "DCL TEMP[0..3].\n"
       "DCL RES[0], TYPED, 2DMSARRAY, 8, FLOAT, FLOAT, FLOAT, UINT\n"
       "DCL RES[1], STRUCTURED, 24, UNKNOWN, MIXED\n"
       "DCL UAV[2], TYPED, 3D, SINT, GLC\n"
       "DCL UAV[3], STRUCTURED, 12, OPC\n"},
      {"geometry declarations", TARGI_SHADER_GEOM,
       {Dcl(4, TARGI_FILE_IN, 15, 0, false, true, true), TARGIFormat_EncodeRange(0, 0), 3,
        TARGIFormat_EncodeSemantic(TARGI_SEM_POSITION, 0, 0),
        Dcl(3, TARGI_FILE_OUT, 1, 0, false, false, true), TARGIFormat_EncodeRange(1, 1),
        TARGIFormat_EncodeSemantic(TARGI_SEM_GENERIC, 0, 1),
        Dcl(3, TARGI_FILE_OUT, 15, 0, false, false, true), TARGIFormat_EncodeRange(2, 2),
        TARGIFormat_EncodeSemantic(TARGI_SEM_CLIP_DISTANCE, 1, 0)},
       "GEOM\n"
       "DCL IN[][3][0], POSITION\n"
       "DCL OUT[1].x, GENERIC[0], STREAM_1\n"
       "DCL OUT[2], CLIP_DISTANCE[1]\n"},
      {"compute declarations", TARGI_SHADER_COMP,
       {Dcl(4, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, 15), TARGIFormat_EncodeRange(0, 0), 0, 256,
        Dcl(5, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, 15), TARGIFormat_EncodeRange(1, 1), 1, 4, 64,
        Dcl(5, TARGI_FILE_FUNCTION_TABLE, 15), TARGIFormat_EncodeRange(7, 7), 2, 3, 4,
        Dcl(8, TARGI_FILE_INTERFACE, 15), TARGIFormat_EncodeRange(1, 1), 1, 5, 2, 6, 7, 8},
       "COMP\n"
       "DCL THREAD_GROUP_SHARED_MEMORY[0], 256\n"
       "DCL THREAD_GROUP_SHARED_MEMORY[1], 4, 64\n"
       "DCL FUNCTION_TABLE[7] = {3, 4}\n"
       "DCL INTERFACE[1][5][6]_DI = {7, 8}\n"},
      {"properties", TARGI_SHADER_HULL,
       {TARGIFormat_EncodeProperty(2, TARGI_PROP_GS_INPUT_PRIMITIVE), 7,
        TARGIFormat_EncodeProperty(3, TARGI_PROP_GS_OUTPUT_PRIMITIVE), 1, 2,
        TARGIFormat_EncodeProperty(2, TARGI_PROP_TESS_PARTITIONING), 9,
        TARGIFormat_EncodeProperty(2, TARGI_PROP_HS_MAX_TESS_FACTOR), 0x3FC00000u,
        TARGIFormat_EncodeProperty(5, TARGI_PROP_INDEX_RANGE), TARGIFormat_EncodeIndexRange0(2, 3, false), 4, 0, 3,
        TARGIFormat_EncodeProperty(5, TARGI_PROP_INDEX_RANGE), TARGIFormat_EncodeIndexRange0(21, 15, true), 1, 2, 2,
        TARGIFormat_EncodeProperty(4, TARGI_PROP_THREAD_GROUP_COUNT), 1, 0xFFFFFFFFu, 3,
        TARGIFormat_EncodeProperty(1, TARGI_PROP_REFACTORING_ALLOWED),
        TARGIFormat_EncodeSection(TARGI_SECTION_HS_JOIN_PHASE), TARGIFormat_EncodeSection(9)},
       "HULL\n"
       "PROPERTY GS_INPUT_PRIMITIVE PATCH_3\n"
       "PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_2\n"
       "PROPERTY TESS_PARTITIONING 9\n"
       "PROPERTY HS_MAX_TESS_FACTOR 1.5\n"
       "PROPERTY INDEX_RANGE IN[4..6].xy\n"
       "PROPERTY INDEX_RANGE INPUT_CONTROL_POINT[1][2..3]\n"
       "PROPERTY THREAD_GROUP_COUNT 1, -1, 3\n"
       "PROPERTY REFACTORING_ALLOWED\n"
       "SECTION HS_JOIN_PHASE\n"
       "SECTION 9\n"},
      {"immediates", TARGI_SHADER_VERT,
       {TARGIFormat_EncodeImm(5, TARGI_IMM_FLT32), kInf, kNaN, 0x3F800000u, 0xBF000000u,
        TARGIFormat_EncodeImm(5, TARGI_IMM_INT32), 0x80000000u, 0xFFFFFFFFu, 7, 0,
        TARGIFormat_EncodeImm(5, TARGI_IMM_BOOL), 1, 0, 5, 0,
        TARGIFormat_EncodeImm(5, TARGI_IMM_DOUBLE), 0, 0x3FF80000u, 0x9999999Au, 0x3FB99999u,
        TARGIFormat_EncodeImm(7, TARGI_IMM_ARRAY32), 1, 2, 3, 4, 5, 6},
       "VERT\n"
       "IMM FLT32 {Inf(2139095040u), NaN(2143289345u), 1, -0.5}\n"
       "IMM INT32 {-2147483648, -1, 7, 0}\n"
       "IMM BOOL {true, false, true, false}\n"
       "IMM DOUBLE {1.5, 0.10000000000000001}\n"
       "IMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6} }\n"},
   };
   for (const Case &c : cases) {
      // The case name goes into the failure message, since all programs share this one check.
      EXPECT_EQ(Print(Program(c.type, c.body)), c.text) << c.name;
   }
   std::string h = Print(Program(TARGI_SHADER_VERT, hundred));
   // Numbers are right-aligned in three columns, so 99 gets one space and 100 none; the names of
   // the opcodes stay in line.
   EXPECT_NE(h.find("\n 99: RET\n100: RET\n"), std::string::npos);
   // Searching backwards from position 0 can match just at the start, which makes this a prefix
   // test.
   EXPECT_EQ(h.rfind("VERT\n  0: RET\n", 0), 0u);
   EXPECT_EQ(TARGIDump_ToString(nullptr, nullptr), nullptr);
}

TEST(TARGIDump, DoubleNaNAndInfinityPrintAsWords)
{
   // Found by the reader fuzz target: the word for a NaN was copied past its literal.
   auto p = Program(TARGI_SHADER_VERT, {TARGIFormat_EncodeImm(5, TARGI_IMM_DOUBLE), 0, 0x7FF80000u, 0, 0xFFF00000u,
                                        TARGIFormat_EncodeImm(5, TARGI_IMM_DOUBLE), 0, 0x7FF00000u, 0, 0});
   // Doubles that are not finite print as plain words without their bits, unlike the 32-bit floats
   // above. The high word is the second of each pair: 0 and 0xFFF00000 make -inf.
   EXPECT_EQ(Print(p), "VERT\nIMM DOUBLE {nan, -inf}\nIMM DOUBLE {inf, 0}\n");
}

TEST(TARGIDump, SignatureLines)
{
   // The empty braces zero the whole record, so groups whose count isn't set below stay empty and
   // print no lines.
   auto *sig = new TARGILinkageSignature{};
   sig->count[TARGI_SIG_IN] = 2;
   sig->entries[TARGI_SIG_IN][0] = {0, TARGI_SV_POSITION, 15};
   // Each entry is register, system value and mask. System value 0 prints no name, so this one
   // ends after its mask.
   sig->entries[TARGI_SIG_IN][1] = {3, 0, TARGI_MASK_XY};
   sig->count[TARGI_SIG_PC] = 1;
   sig->entries[TARGI_SIG_PC][0] = {1, 11, TARGI_MASK_X};
   sig->count[TARGI_SIG_OUT] = 1;
   // 99 lies beyond the system value names and falls back to the number, and the zero mask leaves
   // a dot with no letters.
   sig->entries[TARGI_SIG_OUT][0] = {2, 99, 0};
   EXPECT_EQ(Print(Program(TARGI_SHADER_DOMA, {}), sig),
             "DOMA\n"
             "SIG IN[0], POSITION\n"
             "SIG IN[3].xy\n"
             "SIG PC[1].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR\n"
             "SIG OUT[2]., 99\n");
   delete sig;
}

TEST(TARGIDump, NumbersIgnoreTheLocale)
{
   const char *old = std::setlocale(LC_NUMERIC, nullptr);
   // The string from setlocale may be overwritten by the next call, so it must be copied before
   // the locale is switched.
   std::string saved = old != nullptr ? old : "C";
   // The second locale is tried just when the first isn't installed. With neither, the test still
   // runs under the old locale, and the message on failure says so.
   bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                   std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
   std::string text = Print(Program(TARGI_SHADER_VERT, {TARGIFormat_EncodeImm(5, TARGI_IMM_FLT32), 0x3FC00000u, 0, 0, 0}));
   // Restored before the check, so that the rest of the process goes on with its former locale
   // whatever the result.
   std::setlocale(LC_NUMERIC, saved.c_str());
   EXPECT_EQ(text, "VERT\nIMM FLT32 {1.5, 0, 0, 0}\n") << (switched ? "with a decimal-comma locale" : "C locale only");
}

TEST(TARGIDump, SingleTokenPrinters)
{
   TARGIPrinter *p = TARGIDump_CreatePrinter(TARGI_SHADER_FRAG);
   TARGIToken t{};
   t.first = TARGIFormat_EncodeSection(2);
   EXPECT_STREQ(TARGIDump_SectionToString(p, &t), "SECTION HS_CONTROL_POINT_PHASE\n");
   t = TARGIToken{};
   t.first = In(TARGI_OP_RET, 0, 0, 1);
   // The same token printed twice gets numbers 0 and 1: the counter lives in the printer, not in
   // the token. The section printed before did not advance it.
   EXPECT_STREQ(TARGIDump_InstructionToString(p, &t), "  0: RET\n");
   EXPECT_STREQ(TARGIDump_InstructionToString(p, &t), "  1: RET\n");
   t = TARGIToken{};
   t.first = TARGIFormat_EncodeProperty(1, TARGI_PROP_FORCE_EARLY_DEPTH_STENCIL);
   EXPECT_STREQ(TARGIDump_PropertyToString(p, &t), "PROPERTY FORCE_EARLY_DEPTH_STENCIL\n");
   t = TARGIToken{};
   // The token's range fields stay zero, so the register prints as [0].
   t.first = Dcl(2, TARGI_FILE_PRIMID, 15);
   EXPECT_STREQ(TARGIDump_DclToString(p, &t), "DCL PRIMID[0]\n");
   uint32_t v[4] = {1, 2, 3, 4};
   t = TARGIToken{};
   t.first = TARGIFormat_EncodeImm(5, TARGI_IMM_UINT32);
   // The token points at the local array, which therefore has to outlive the print call.
   t.immValues = v;
   t.immCount = 4;
   EXPECT_STREQ(TARGIDump_ImmToString(p, &t), "IMM UINT32 {1, 2, 3, 4}\n");
   TARGIDump_DestroyPrinter(p);
}

TEST(TARGIDump, LogSplitsLongTextsIntoLines)
{
   auto shortProgram = Program(TARGI_SHADER_VERT, {In(TARGI_OP_RET, 0, 0, 1)});
   std::vector<uint32_t> body;
   // Starts at 1 for the shader type line and grows with each RET, so it ends as the number of
   // lines in the listing.
   size_t lines = 1;
   while (lines * 10 < Log_MaxLineLength() + 200) {
      body.push_back(In(TARGI_OP_RET, 0, 0, 1));
      lines++;
   }
   auto longProgram = Program(TARGI_SHADER_VERT, body);
   {
      // Each capture has its own block, so the entries of the short program can't be counted with
      // those of the long one.
      LogCapture capture;
      TARGIDump_Log(shortProgram.data());
      auto got = capture.Lines();
      ASSERT_EQ(got.size(), 1u);
      // A listing that fits goes out as one entry with its inner line breaks kept.
      EXPECT_EQ(got[0].text, "VERT\n  0: RET\n");
   }
   {
      LogCapture capture;
      TARGIDump_Log(longProgram.data());
      auto got = capture.Lines();
      // A longer listing becomes one entry per text line, each still ending in its newline. This
      // stops the test on a mismatch, before the entries are indexed.
      ASSERT_EQ(got.size(), lines);
      EXPECT_EQ(got[0].text, "VERT\n");
      EXPECT_EQ(got[1].text, "  0: RET\n");
      EXPECT_EQ(got.back().text.back(), '\n');
   }
}

}  // namespace
