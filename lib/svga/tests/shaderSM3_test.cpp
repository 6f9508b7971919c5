// SM1-3 opcode table and token reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/svga/shaderSM3.h"
#include "lib/svga/tests/sm3CorpusUtil.h"

namespace {

using Tokens = std::vector<uint32_t>;

// The high half names the shader kind, 0xFFFE for vertex and 0xFFFF for pixel, and the low half
// holds major and minor version: 0x0101 is 1.1 and 0x0300 is 3.0.
constexpr uint32_t VS11 = 0xFFFE0101, VS20 = 0xFFFE0200, VS30 = 0xFFFE0300;
constexpr uint32_t PS14 = 0xFFFF0104, PS20 = 0xFFFF0200, PS30 = 0xFFFF0300;
constexpr uint32_t END = 0x0000FFFF;
constexpr uint32_t DST = 0x800F0000;  // r0 with a full write mask
constexpr uint32_t SRC = 0x80E40000;  // r0.xyzw
// Bit 13 of a parameter token asks for relative addressing. Whether an address token then follows
// in the stream depends on the shader version and on the operand, which is what several rows of
// StreamTable pin down.
constexpr uint32_t REL = 1u << 13;

// Checks the table twice: raw rows by index, then rows as the lookup hands them out. The two
// differ on purpose, since the lookup returns null for some rows that do carry their own opcode.
TEST(ShaderOpcodesSM3, TableRows)
{
   for (uint32_t op = 0; op < 97; op++) {
      const ShaderOpcodeInfoSM3 &row = ShaderOpcodeTableSM3[op];
      // Rows 49 to 63 are holes in the numbering. They hold all ones in both fields, 0x1FF in the
      // nine-bit opcode and 0x7F in the seven bits above bit 16, so a hole can't be mistaken for
      // opcode 0.
      const bool unused = op >= 49 && op <= 63;
      EXPECT_EQ(ShaderOpcodeInfoSM3_Opcode(row), unused ? 0x1FFu : op) << op;
      EXPECT_EQ((row.desc >> 16) & 0x7F, unused ? 0x7Fu : 0u) << op;
      EXPECT_LE(ShaderOpcodeInfoSM3_DstCount(row), 1u);
      EXPECT_LE(ShaderOpcodeInfoSM3_SrcCount(row), 4u);
   }
   const ShaderOpcodeInfoSM3 *nop = ShaderOpcodes_GetInfoSM3(0);
   ASSERT_NE(nop, nullptr);
   EXPECT_STREQ(nop->name, "nop");
   EXPECT_EQ(ShaderOpcodeInfoSM3_TARGIOpcode(*nop), 171u);
   // Row 47 passed the loop above with its own opcode, yet the lookup hides it, as it does row 75.
   // A null result therefore means that no generic operand decoding applies, not that the number
   // is unassigned.
   EXPECT_EQ(ShaderOpcodes_GetInfoSM3(47), nullptr);  // defb: handled by the reader
   EXPECT_EQ(ShaderOpcodes_GetInfoSM3(50), nullptr);
   EXPECT_EQ(ShaderOpcodes_GetInfoSM3(75), nullptr);  // reserved0
   EXPECT_EQ(ShaderOpcodes_GetInfoSM3(97), nullptr);
   const ShaderOpcodeInfoSM3 *breakp = ShaderOpcodes_GetInfoSM3(96);
   ASSERT_NE(breakp, nullptr);
   EXPECT_STREQ(breakp->name, "breakp");
   EXPECT_EQ(ShaderOpcodeInfoSM3_SrcCount(*breakp), 1u);
   // Operand class 0 belongs to the destination and sources start at 1. breakp has no result, but
   // its single source still sits at index 1; loop below uses 1 and 2 in the same way.
   EXPECT_EQ(ShaderOpcodeInfoSM3_OperandClass(*breakp, 1), uint32_t(SHADER_SM3_CLASS_PREDICATE));

   const ShaderOpcodeInfoSM3 *mad = ShaderOpcodes_GetInfoSM3(4);
   EXPECT_EQ(ShaderOpcodeInfoSM3_TARGIOpcode(*mad), 9u);
   EXPECT_EQ(ShaderOpcodeInfoSM3_SrcCount(*mad), 3u);
   const ShaderOpcodeInfoSM3 *loop = ShaderOpcodes_GetInfoSM3(27);
   EXPECT_EQ(ShaderOpcodeInfoSM3_BlockKind(*loop), uint32_t(SHADER_SM3_BLOCK_OPENS));
   EXPECT_EQ(ShaderOpcodeInfoSM3_OperandClass(*loop, 1), uint32_t(SHADER_SM3_CLASS_LOOP_COUNTER));
   EXPECT_EQ(ShaderOpcodeInfoSM3_OperandClass(*loop, 2), uint32_t(SHADER_SM3_CLASS_INT_CONST));
   EXPECT_EQ(ShaderOpcodeInfoSM3_BlockKind(*ShaderOpcodes_GetInfoSM3(42)), uint32_t(SHADER_SM3_BLOCK_ELSE));
   EXPECT_EQ(ShaderOpcodeInfoSM3_BlockKind(*ShaderOpcodes_GetInfoSM3(43)), uint32_t(SHADER_SM3_BLOCK_CLOSES));
   // Counting over the whole table catches a compare flag set on a wrong row, which checking
   // opcode 94 alone would miss.
   int compares = 0;
   for (uint32_t op = 0; op < 97; op++) {
      compares += ShaderOpcodeInfoSM3_HasCompare(ShaderOpcodeTableSM3[op]);
   }
   EXPECT_EQ(compares, 3);
   EXPECT_TRUE(ShaderOpcodeInfoSM3_HasCompare(*ShaderOpcodes_GetInfoSM3(94)));
   EXPECT_EQ(ShaderOpcodeInfoSM3_OperandClass(*ShaderOpcodes_GetInfoSM3(94), 0),
             uint32_t(SHADER_SM3_CLASS_PREDICATE));
   EXPECT_EQ(ShaderOpcodeInfoSM3_OperandClass(*ShaderOpcodes_GetInfoSM3(67), 0),
             uint32_t(SHADER_SM3_CLASS_TEXTURE));
   // The flags byte at offset 8 and the TARGI opcode in bits 7-14 of the
   // 16-bit word at offset 10 are the same bits the accessors read.
   uint8_t bytes[16];
   // The raw bytes are checked beside the accessors so that a change of layout shows up even if
   // the accessors change with it. For mad the low five bits of byte 8 are 1 + (3 << 2) = 13, one
   // destination and three sources.
   std::memcpy(bytes, mad, 16);
   uint16_t word10;
   std::memcpy(&word10, bytes + 10, 2);
   EXPECT_EQ(bytes[8] & 0x3, 1);
   EXPECT_EQ((bytes[8] >> 2) & 0x7, 3);
   EXPECT_EQ((word10 >> 7) & 0xFF, 9);
}

// Runs the reader over a token stream; returns the instructions read.
struct ReadResult {
   bool init = false;
   std::vector<ShaderInstructionSM3> insts;
   // Parallel to insts: infos[i] is the description the reader gave for insts[i]. It is a copy
   // because the reader adjusts counts by shader version, as sincos and tex show.
   std::vector<ShaderOpcodeInfoSM3> infos;
   bool error = false;
};

// Feeds one stream through init and the instruction loop and gathers what came out. The default
// byteLength stands for the whole vector; a smaller value cuts the stream, even in the middle of a
// token.
ReadResult Read(const Tokens &t, bool pixel, size_t byteLength = SIZE_MAX)
{
   ReadResult run;
   // An exactly sized heap copy, so that ASan catches any read past it.
   const size_t bytes = byteLength == SIZE_MAX ? t.size() * 4 : byteLength;
   std::vector<uint8_t> buf(bytes);
   // The smaller of the two sizes is copied, so a byteLength beyond the tokens leaves zeros at the
   // end of the buffer instead of reading past the vector.
   std::memcpy(buf.data(), t.data(), std::min(bytes, t.size() * 4));
   ShaderReaderSM3 r;
   // r starts uninitialised and its flags, cursor and end are read below even when init fails.
   // Init must therefore fill in the reader on failure too.
   run.init = ShaderParse_InitSM3(buf.data(), buf.size(), pixel, &r);
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   // The bound of 100 ends the loop if a reader returns true without moving forward. A stream of
   // more instructions would be cut here with no failure, so keep test streams shorter. Testing
   // run.init first keeps a failed reader out of the loop.
   for (int guard = 0; run.init && guard < 100 && ShaderParse_NextInstructionSM3(&r, &inst, &info); guard++) {
      run.insts.push_back(inst);
      run.infos.push_back(info);
   }
   // Next returns false both at the end token and on bad input, so the error flag is what tells
   // the two apart.
   run.error = (r.flags & SHADER_READER_SM3_ERROR) != 0;
   EXPECT_LE(r.cursor, r.end);
   return run;
}

// One stream with its expected outcome. The instructions field counts what was returned before the
// reader stopped, so a stream can yield one instruction and still end in an error, as the row
// without an end token does.
struct StreamCase {
   const char *what;
   Tokens tokens;
   bool pixel;
   bool init;
   size_t instructions;
   bool error;
};

TEST(ShaderReaderSM3, StreamTable)
{
   // A comment token keeps its length in tokens above bit 16: 0x0002FFFE skips two and counts as
   // one instruction, while 0x0005FFFE claims five with two left and fails. Operand counts follow
   // the version: sincos takes three sources in vs_2_0 and one in vs_3_0, tex one in ps_1_4 and
   // two in ps_2_0. A wrong count would shift all later tokens.
   const StreamCase cases[] = {
      {"empty program", {VS20, END}, false, true, 0, false},
      {"wrong kind", {VS20, END}, true, false, 0, true},
      {"pixel in vertex reader", {PS20, END}, false, false, 0, true},
      {"unknown version", {0xFFFE0102, END}, false, false, 0, true},
      {"end token not last", {VS20, END, 0}, false, true, 0, true},
      {"no end token", {VS20, 1, DST, SRC}, false, true, 1, true},
      {"comment within", {VS20, 0x0002FFFE, 7, 8, END}, false, true, 1, false},
      {"comment past the end", {VS20, 0x0005FFFE, 7, END}, false, true, 0, true},
      {"huge comment", {VS20, 0x7FFFFFFE, END}, false, true, 0, true},
      {"phase token", {PS14, 0x0000FFFD, END}, true, true, 1, false},
      {"unknown opcode", {VS20, 50, END}, false, true, 0, true},
      {"reserved0", {PS20, 75, END}, true, true, 0, true},
      {"truncated operands", {VS20, 2, DST, SRC}, false, true, 0, true},
      {"truncated def", {PS20, 81, DST, 1, 2}, true, true, 0, true},
      {"relative destination in vs_2_0", {VS20, 1, DST | REL, 0xB0000000, SRC, END}, false, true, 0, true},
      {"relative destination in vs_3_0", {VS30, 1, DST | REL, 0xB0000000, SRC, END}, false, true, 1, false},
      {"relative destination bit in ps_3_0 is no address", {PS30, 1, DST | REL, SRC, END}, true, true, 1, false},
      {"sincos in vs_2_0", {VS20, 37, DST, SRC, SRC, SRC, END}, false, true, 1, false},
      {"sincos in vs_3_0", {VS30, 37, DST, SRC, END}, false, true, 1, false},
      {"tex in ps_1_4", {PS14, 66, DST, SRC, END}, true, true, 1, false},
      {"tex in ps_2_0", {PS20, 66, DST, SRC, SRC, END}, true, true, 1, false},
      {"relative source in vs_1_1", {VS11, 1, DST, SRC | REL, END}, false, true, 1, false},
      {"relative source in vs_2_0", {VS20, 1, DST, SRC | REL, 0xB0000001, END}, false, true, 1, false},
      {"relative source token missing", {VS20, 1, DST, SRC | REL}, false, true, 0, true},
      {"predicated", {PS30, 1 | (1u << 28), DST, 0xB00F1000, SRC, END}, true, true, 1, false},
      {"def payload", {PS20, 81, DST, 1, 2, 3, 4, END}, true, true, 1, false},
   };
   for (const StreamCase &c : cases) {
      const ReadResult run = Read(c.tokens, c.pixel);
      EXPECT_EQ(run.init, c.init) << c.what;
      EXPECT_EQ(run.insts.size(), c.instructions) << c.what;
      EXPECT_EQ(run.error, c.error) << c.what;
   }
}

// Three bytes hold no complete version token, so init refuses them. The later call shows that a
// reader whose init failed can still be passed to Next, which returns false.
TEST(ShaderReaderSM3, ThreeBytesFailInit)
{
   const uint8_t bytes[3] = {0x00, 0x02, 0xFE};
   ShaderReaderSM3 r;
   EXPECT_FALSE(ShaderParse_InitSM3(bytes, 3, false, &r));
   EXPECT_TRUE(r.flags & SHADER_READER_SM3_ERROR);
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   EXPECT_FALSE(ShaderParse_NextInstructionSM3(&r, &inst, &info));
   // A trailing partial token is not part of the stream.
   const ReadResult run = Read({VS20, END, 0}, false, 9);
   // Nine bytes are two whole tokens and one spare byte, so the end token is the last token and no
   // error is raised. With all twelve bytes the same stream is the "end token not last" case,
   // which does raise one.
   EXPECT_TRUE(run.init);
   EXPECT_FALSE(run.error);
}

// StreamTable counts instructions; this test looks at which token landed in which field. Operands
// carry different values, such as SRC + 1 and SRC + 2, so that swapped or skipped tokens show.
TEST(ShaderReaderSM3, DecodedFields)
{
   {
      const ReadResult run = Read({VS20, 37, DST, SRC, SRC + 1, SRC + 2, END}, false);
      ASSERT_EQ(run.insts.size(), 1u);
      EXPECT_EQ(ShaderOpcodeInfoSM3_SrcCount(run.infos[0]), 3u);
      EXPECT_EQ(run.insts[0].src[2].token, SRC + 2);
   }
   {
      const ReadResult run = Read({VS30, 37, DST, SRC, END}, false);
      ASSERT_EQ(run.insts.size(), 1u);
      EXPECT_EQ(ShaderOpcodeInfoSM3_SrcCount(run.infos[0]), 1u);
      // The unused source slot must be zero. The caller's struct is uninitialised, so the reader
      // has to clear what it doesn't fill.
      EXPECT_EQ(run.insts[0].src[1].token, 0u);
   }
   {
      const ReadResult run = Read({PS14, 66, DST, SRC, END}, true);
      ASSERT_EQ(run.insts.size(), 1u);
      EXPECT_EQ(ShaderOpcodeInfoSM3_SrcCount(run.infos[0]), 1u);
   }
   {
      const ReadResult run = Read({PS20, 66, DST, SRC, SRC + 5, END}, true);
      ASSERT_EQ(run.insts.size(), 1u);
      EXPECT_EQ(ShaderOpcodeInfoSM3_SrcCount(run.infos[0]), 2u);
      EXPECT_EQ(run.insts[0].src[1].token, SRC + 5);
   }
   {
      const ReadResult run = Read({VS11, 1, DST, SRC | REL, END}, false);
      ASSERT_EQ(run.insts.size(), 1u);
      // A vs_1_1 stream has no address token after the source, so the reader stores a marker in
      // rel. Consumers can then test rel alone to find relative addressing, whatever the version.
      EXPECT_EQ(run.insts[0].src[0].rel, SHADER_SM3_IMPLIED_REL);
   }
   {
      const ReadResult run = Read({VS30, 1, DST | REL, 0xB0000002, SRC, END}, false);
      ASSERT_EQ(run.insts.size(), 1u);
      EXPECT_EQ(run.insts[0].dstRel, 0xB0000002u);
      // The address token of the destination comes before the source. Had it not been consumed,
      // src[0] would hold 0xB0000002 here.
      EXPECT_EQ(run.insts[0].src[0].token, SRC);
   }
   {
      const ReadResult run = Read({PS30, 1 | (1u << 28), DST, 0xB00F1000, SRC, END}, true);
      ASSERT_EQ(run.insts.size(), 1u);
      // The predicate token sits between the destination and the first source and goes to its own
      // field, so source indices are the same with and without predication.
      EXPECT_EQ(run.insts[0].predicate, 0xB00F1000u);
      EXPECT_EQ(run.insts[0].src[0].token, SRC);
   }
   {
      // Five instructions whose operands are raw data: def, dcl, defb, defi and a comment of one
      // token. Def's five tokens DST, 1, 2, 3, 4 fill dst, dstRel, src[0].token, src[0].rel and
      // src[1].token in that order, so the constant's values lie across fields with unrelated
      // names.
      const ReadResult run = Read({PS20, 81, DST, 1, 2, 3, 4, 31, 0x80000000, 0x900F0000, 47, 0xE0000801, 1,
                            48, 0xF0000802, 5, 6, 7, 8, 0x0001FFFE, 9, END},
                           true);
      ASSERT_EQ(run.insts.size(), 5u);
      const ShaderInstructionSM3 &def = run.insts[0];
      EXPECT_EQ(def.dst, DST);
      EXPECT_EQ(def.dstRel, 1u);
      EXPECT_EQ(def.src[0].token, 2u);
      EXPECT_EQ(def.src[0].rel, 3u);
      EXPECT_EQ(def.src[1].token, 4u);
      EXPECT_EQ(run.insts[1].dst, 0x80000000u);  // dcl: declaration token
      EXPECT_EQ(run.insts[1].dstRel, 0x900F0000u);
      EXPECT_EQ(run.insts[2].dstRel, 1u);  // defb value
      EXPECT_EQ(run.insts[3].src[1].token, 8u);
      // The mask is needed because the upper half of a comment's opcode token holds its length,
      // here 1.
      EXPECT_EQ(run.insts[4].opcode & 0xFFFF, SHADER_SM3_OP_COMMENT);
      // None of these has a generic description, so the reader hands out a zeroed one. Code that
      // prints info.name must expect null for them.
      for (const ShaderOpcodeInfoSM3 &info : run.infos) {
         EXPECT_EQ(info.name, nullptr);
         EXPECT_EQ(info.desc, 0u);
         EXPECT_EQ(info.operandClasses, 0u);
      }
   }
}

TEST(ShaderReaderSM3, ReadTokensRoundsUpAndKeepsTheErrorBit)
{
   // Init consumes the version token, so reading starts at byte 4. Five bytes round up to two
   // tokens, which moves the cursor to 4 + 8 = 12 of 16; out has eight bytes to take both.
   const Tokens t = {VS20, 1, 2, 3};
   ShaderReaderSM3 r;
   ASSERT_TRUE(ShaderParse_InitSM3(t.data(), t.size() * 4, false, &r));
   uint8_t out[8] = {};
   EXPECT_TRUE(ShaderParse_ReadTokensSM3(&r, 5, out));
   EXPECT_EQ(r.cursor, r.start + 12);
   EXPECT_EQ(out[4], 2);
   EXPECT_FALSE(ShaderParse_ReadTokensSM3(&r, 5, out));  // 8 bytes needed, 4 left
   EXPECT_TRUE(r.flags & SHADER_READER_SM3_ERROR);
   // Four bytes are left and would fit, but the earlier failure blocks all further reads. The
   // cursor stays at 12, so a failed read consumes nothing.
   EXPECT_FALSE(ShaderParse_ReadTokensSM3(&r, 4, out));  // sticky
   EXPECT_EQ(r.cursor, r.start + 12);
   ShaderReaderSM3 r2;
   ASSERT_TRUE(ShaderParse_InitSM3(t.data(), t.size() * 4, false, &r2));
   // Rounding this length up to a multiple of four would wrap around to 0 in 64 bits and look like
   // a read that fits. It must fail before the null output pointer is used, and after it even a
   // read of zero bytes fails.
   EXPECT_FALSE(ShaderParse_ReadTokensSM3(&r2, UINT64_MAX, nullptr));
   EXPECT_FALSE(ShaderParse_ReadTokensSM3(&r2, 0, nullptr));
}

// Every real shader that its source calls valid reads to its end token
// without an error. The shaders stay in the shared corpus (never copied).
TEST(ShaderReaderSM3, RealShadersReadToTheirEnd)
{
   const std::string dir = SM3Corpus_Dir(SVGA_CORPUS_DIR);
   int read = 0;
   // A fatal assertion inside the lambda returns from the lambda alone, so one bad shader marks
   // the test as failed and the walk goes on with the next row.
   bool found = SM3Corpus_ForEach(dir, "valid", [&](const SM3CorpusEntry &e) {
      ASSERT_FALSE(e.bytes.empty()) << e.file;
      ShaderReaderSM3 r;
      ASSERT_TRUE(ShaderParse_InitSM3(e.bytes.data(), e.bytes.size(), e.stage == "ps", &r)) << e.file;
      ShaderInstructionSM3 inst;
      ShaderOpcodeInfoSM3 info;
      int instructions = 0;
      while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
         instructions++;
      }
      EXPECT_FALSE(r.flags & SHADER_READER_SM3_ERROR) << e.file << " after " << instructions;
      // Stopping without an error isn't enough: the end token must also be the last token of the
      // file.
      EXPECT_EQ(r.cursor, r.end) << e.file;
      read++;
   });
   if (!found) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   // Tells a missing corpus, skipped above, from a manifest that was found but yielded no shader
   // that got through the loop; the latter fails.
   EXPECT_GT(read, 0);
}

}  // namespace
