// SM1-3 disassembler: exact text of small streams, and the corpus walked
// by both the disassembler and the SM1-3 reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/state3d/shaderDump.h"
#include "lib/svga/shaderSM3.h"

namespace {

using Words = std::vector<uint32_t>;

// Hands the stream to the disassembler as a pointer and a word count, then takes over the returned
// heap string and frees it. An empty stream goes in as a null pointer with count 0.
std::string Dump(const Words &w)
{
   Words exact(w);  // exact size, so that a read past the end shows
   char *text = ShaderDumpSM3_Program(exact.empty() ? nullptr : exact.data(),
                                      static_cast<uint32_t>(exact.size()));
   std::string s(text);
   std::free(text);
   return s;
}

// Parameter tokens.
constexpr uint32_t kR0 = 0x800F0000;       // r0, write mask xyzw
constexpr uint32_t kT0 = 0xB0E40000;       // t0
constexpr uint32_t kS0 = 0xA0E40800;       // s0
constexpr uint32_t kC0 = 0xA0E40000;       // c0
// The register number sits in the low bits, so c1 is c0 plus 1. The E4 in these source tokens is
// the identity swizzle, which prints no suffix.
constexpr uint32_t kC1 = 0xA0E40001;
constexpr uint32_t kV0 = 0x90E40000;       // v0
constexpr uint32_t kB0 = 0xE0E40800;       // b0
// From shader model 2 on, bits 24 to 27 of an instruction hold the number of tokens that follow: 1
// for if, 2 for mov, none for else. The 1.x cases below leave them 0.
constexpr uint32_t kIf = 0x01000028, kElse = 0x0000002A, kEndif = 0x0000002B;
constexpr uint32_t kMov = 0x02000001, kEnd = 0x0000FFFF;

struct TextCase {
   const char *name;
   Words tokens;
   const char *text;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in place of the raw
// bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *os)
{
   *os << c.name;
}

class DumpSM3Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(DumpSM3Text, PrintsExactly)
{
   EXPECT_EQ(Dump(GetParam().tokens), GetParam().text);
}

// The first word is the version: 0xFFFE for vertex or 0xFFFF for pixel, then major and minor, so
// 0xFFFF0104 is ps_1_4. Several streams stop without the end token; their expected text then has
// no "end" line, which also covers running out of input.
const TextCase kTextCases[] = {
   {"ps_2_0 tex is texld with two sources", {0xFFFF0200, 0x03000042, kR0, kT0, kS0, kEnd},
    "ps_2_0\ntexld r0, t0, s0\nend\n"},
   {"ps_1_4 tex has one source", {0xFFFF0104, 0x00000042, kR0, kT0}, "ps_1_4\ntex r0, t0\n"},
   {"ps_1_1 tex has no source", {0xFFFF0101, 0x00000042, 0xB00F0000}, "ps_1_1\ntex t0\n"},
   {"projected texld", {0xFFFF0200, 0x03010042, kR0, kT0, kS0}, "ps_2_0\ntexldp r0, t0, s0\n"},
   {"if/else/endif indent their bodies",
    {0xFFFE0200, kIf, kB0, kMov, kR0, kC0, kElse, kMov, kR0, kC1, kEndif, kEnd},
    "vs_2_0\nif b0\n  mov r0, c0\nelse\n  mov r0, c1\nendif\nend\n"},
   {"vs_1_1 relative constant: the implied a0.x", {0xFFFE0101, 0x00000001, kR0, 0xA0E42003},
    "vs_1_1\nmov r0, c[a0.x+3]\n"},
   {"vs_3_0 relative through the loop register", {0xFFFE0300, kMov, kR0, 0xA0E42002, 0xF0000800},
    "vs_3_0\nmov r0, c[aL+2]\n"},
   {"vs_2_0 relative through a0.y", {0xFFFE0200, kMov, kR0, 0xA0E42005, 0xB0550000},
    "vs_2_0\nmov r0, c[a0.x+5]\n"},
   {"write masks xyzw and xw", {0xFFFE0200, kMov, kR0, kV0, kMov, 0x80090000, kV0},
    "vs_2_0\nmov r0, v0\nmov r0.xw, v0\n"},
   {"predicate, saturate, source modifiers and swizzles",
    {0xFFFF0201, 0x14000002, 0x801F0000, 0xB0001000, 0x81E40001, 0x8B1B0002},
    "ps_2_1\n(p0.x) add_sat r0, -r1, r2_abs.wzyx\n"},
   {"co-issue and shift", {0xFFFF0101, 0x40000001, 0x8E070000, 0xB0E40000},
    "ps_1_1\n+mov_d4 r0.xyz, t0\n"},
   {"comparisons", {0xFFFE0200, 0x02020029, 0xA0000000, 0xA0550001, kEndif, 0x0206002D, kC0, kC1},
    "vs_2_0\nifc_eq c0.x, c1.y\nendif\nbreakc_le c0, c1\n"},
   {"declarations with usages, samplers and definitions",
    {0xFFFE0300, 0x0200001F, 0x80010005, 0xE0030003, 0x0200001F, 0x80000000, 0x900F0000,
     0x0200001F, 0xA0000000, 0xA00F0800, 0x05000051, 0xA00F0002, 0x3F800000, 0x3F000000, 0,
     0xC0000000, 0x05000030, 0xF00F0001, 1, 0xFFFFFFFF, 0, 7, 0x0200002F, 0xE00F0803, 1},
    "vs_3_0\ndcl_texcoord1 o3.xy\ndcl_position v0\ndcl_volume s0\ndef c2, 1, 0.5, 0, -2\n"
    "defi i1, 1, -1, 0, 7\ndefb b3, TRUE\n"},
   {"ps_2_0 inputs carry no usage; a relative declaration is an error",
    {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x80000000, 0x900F2001},
    "ps_2_0\ndcl t0\ndcl vERROR\n"},
   {"comments are skipped by count, never past the end", {0xFFFE0300, 0x0064FFFE, 1, 2},
    "vs_3_0\n"},
   {"the level never goes below 0", {0xFFFE0200, kEndif, kEndif, kMov, kR0, kV0},
    "vs_2_0\nendif\nendif\nmov r0, v0\n"},
   {"missing tokens read as 0", {0xFFFE0200, 0x03000002, kR0}, "vs_2_0\nadd r0, r0.x, r0.x\n"},
   {"unknown registers and opcodes", {0xFFFE0200, 0x00000031, kMov, 0x800F0000 | (1u << 12) | (6u << 28), kV0},
    "vs_2_0\nmov unk???, v0\n"},
   {"an empty stream", {}, "vs_0_0\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DumpSM3Text, ::testing::ValuesIn(kTextCases));

// None of the 70 blocks is closed, so the mov would stand 140 spaces in without the cap. At 64
// levels of two spaces it stands 128 in.
TEST(DumpSM3, NestingIsPrintedAtMost64LevelsDeep)
{
   Words w = {0xFFFE0200};
   for (int i = 0; i < 70; i++) {
      w.insert(w.end(), {kIf, kB0});
   }
   w.insert(w.end(), {kMov, kR0, kV0});
   const std::string text = Dump(w);
   const std::string last = text.substr(text.rfind("mov"));
   // The search starts at the character just before "mov" and goes back to the previous newline.
   // What lies between that newline and the mov is its indentation.
   const size_t lineStart = text.rfind('\n', text.size() - last.size() - 1) + 1;
   EXPECT_EQ(text.size() - lineStart - last.size(), 2u * 64);
}

// ---- corpus ------------------------------------------------------------------

std::filesystem::path CorpusDir()
{
   // The environment variable wins over the path built into the test; set but empty counts as
   // unset.
   const char *env = std::getenv("CORVEL_CORPUS_DIR");
   return env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::path(SM3_CORPUS_DIR);
}

// Reads words in the host's byte order. One to three bytes left over at the end are dropped, so 10
// bytes give 2 words. A file that cannot be opened gives an empty stream.
Words ReadWords(const std::filesystem::path &p)
{
   std::ifstream in(p, std::ios::binary);
   // The extra parentheses around the first iterator keep this from being parsed as a function
   // declaration.
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   Words w(bytes.size() / 4);
   if (!w.empty()) {
      std::memcpy(w.data(), bytes.data(), w.size() * 4);
   }
   return w;
}

// The first word of each instruction line, without indentation, co-issue
// mark, predicate or suffixes.
std::vector<std::string> InstructionNames(const std::string &text)
{
   std::vector<std::string> names;
   std::stringstream s(text);
   std::string line;
   std::getline(s, line);  // version
   while (std::getline(s, line)) {
      size_t at = line.find_first_not_of(" +");
      // A predicate comes before the name: in "(p0.x) add_sat r0" the name starts two characters
      // past the closing parenthesis.
      if (line.compare(at, 1, "(") == 0) {
         at = line.find(") ", at) + 2;
      }
      // For a line of one word, such as "else", find returns npos and substr stops at the end of
      // the line. Suffixes stay on the word: "+mov_d4 r0.xyz, t0" gives "mov_d4", and NameMatches
      // deals with the rest.
      std::string word = line.substr(at, line.find(' ', at) - at);
      names.push_back(word);
   }
   return names;
}

bool NameMatches(const std::string &printed, const std::string &row)
{
   // Suffixes follow the name with "_" (controls, modifiers) or, for
   // texld, "p" and "b".
   if (printed == row) {
      return true;
   }
   if (printed.rfind(row, 0) != 0) {
      return false;
   }
   // The row is a proper prefix here, so this index exists. Checking the next character keeps
   // similar names apart: "defi" does not pass for "def", but "dcl_texcoord1" passes for "dcl" and
   // "texldp" for "texld".
   const char next = printed[row.size()];
   return next == '_' || (row.rfind("tex", 0) == 0 && (next == 'p' || next == 'b'));
}

// Runs each d3dbc file of the manifest through the disassembler, then compares those marked valid,
// line by line, with what the SM1-3 reader finds in the same words.
TEST(DumpSM3Corpus, EveryFilePrintsAndValidOnesMatchTheReader)
{
   const std::filesystem::path dir = CorpusDir();
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   std::ifstream manifest(dir / "manifest.tsv");
   std::string line;
   uint32_t files = 0, valid = 0;
   while (std::getline(manifest, line)) {
      std::vector<std::string> col;
      std::stringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) {
         col.push_back(f);
      }
      // Column 0 is the file path, 1 its kind, 2 the stage and 10 the verdict, so a row needs at
      // least 11 columns. Shorter rows are passed over.
      if (col.size() < 11 || col[1] != "d3dbc") {
         continue;
      }
      const Words w = ReadWords(dir / col[0]);
      const std::string text = Dump(w);
      // Counted before the verdict is looked at: files not marked valid must still get through
      // Dump, though their text is not compared.
      files++;
      if (col[10] != "valid") {
         continue;
      }
      valid++;
      EXPECT_EQ(text.find("???"), std::string::npos) << col[0] << "\n" << text;
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << col[0] << "\n" << text;

      // The reader's walk: one line per instruction, comments aside; the
      // end token prints as "end".
      ShaderReaderSM3 r;
      // The reader takes a size in bytes, where the disassembler takes a count of words.
      ASSERT_TRUE(ShaderParse_InitSM3(w.data(), w.size() * 4, col[2] == "ps", &r)) << col[0];
      ShaderInstructionSM3 inst;
      ShaderOpcodeInfoSM3 info;
      std::vector<std::string> expected;
      while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
         // The upper half of the word carries lengths, controls and flags, so the opcode is
         // compared without it.
         const uint32_t op = inst.opcode & 0xFFFF;
         switch (op) {
         case SHADER_SM3_OP_COMMENT: break;
         case SHADER_SM3_OP_PHASE: expected.push_back("phase"); break;
         case SHADER_SM3_OP_DCL: expected.push_back("dcl"); break;
         case SHADER_SM3_OP_DEF: expected.push_back("def"); break;
         case SHADER_SM3_OP_DEFI: expected.push_back("defi"); break;
         case SHADER_SM3_OP_DEFB: expected.push_back("defb"); break;
         default: {
            // Opcode 66 is 0x42, the tex of the cases above. It prints as texld in pixel shaders
            // from major version 2 on; the major version is the second byte, so 0xFFFF0200 gives 2
            // and 0xFFFF0104 gives 1.
            const bool texld = op == 66 && col[2] == "ps" && ((r.version >> 8) & 0xFF) >= 2;
            expected.push_back(texld ? "texld" : ShaderOpcodes_GetInfoSM3(op)->name);
            break;
         }
         }
      }
      expected.push_back("end");
      const std::vector<std::string> printed = InstructionNames(text);
      // Must stop the test on a mismatch, because the loop below indexes both lists with one
      // counter.
      ASSERT_EQ(printed.size(), expected.size()) << col[0] << "\n" << text;
      for (size_t i = 0; i < printed.size(); i++) {
         EXPECT_TRUE(NameMatches(printed[i], expected[i]))
            << col[0] << " line " << i << ": " << printed[i] << " for " << expected[i];
      }
   }
   // Fixed totals make a lost file or a misread manifest fail, where the loop alone would pass on
   // no rows at all.
   EXPECT_EQ(files, 516u);
   EXPECT_GT(valid, 450u);
}

}  // namespace
