// The test assembler against real streams: every instruction of the corpus's
// SM1-3 shaders, decoded into fields by this test's own decoder and encoded
// again by the assembler, gives the stream's own tokens.
#include <gtest/gtest.h>

#include <string>

#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/svga/shaderSM3.h"
#include "lib/svga/tests/sm3CorpusUtil.h"

namespace {

// Checks the SM3Asm encoders in both directions. The first test takes instructions from real
// shaders, splits their tokens into fields with the decoders here, packs them again through
// Reassemble and compares the result with the original tokens. The decoders share no code with the
// assembler, so a shift that is wrong on one side shows up as a mismatch. The second test builds a
// stream by hand with SM3Asm and walks it with the ShaderParse reader, checking the opcode order
// and the exact tokens of one mov.
SM3InstrFields DecodeInstr(uint32_t t)
{
   SM3InstrFields f;
   f.opcode = t & 0xFFFF;
   f.controls = (t >> 16) & 0xFF;
   f.length = (t >> 24) & 0xF;
   f.predicated = (t >> 28) & 1;
   f.coissue = (t >> 30) & 1;
   return f;
}

uint32_t DecodeType(uint32_t t)
{
   // The type is split: bits 28-30 hold its low three bits and bits 11-12 its upper two. A
   // sampler, type 10, gives 2 from the first part and 8 from the second.
   return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}

SM3DstFields DecodeDst(uint32_t t)
{
   return {DecodeType(t), t & 0x7FF, (t >> 16) & 0xF, (t >> 20) & 0xF, (t >> 24) & 0xF, ((t >> 13) & 1) != 0};
}

SM3SrcFields DecodeSrc(uint32_t t)
{
   return {DecodeType(t), t & 0x7FF, (t >> 16) & 0xFF, (t >> 24) & 0xF, ((t >> 13) & 1) != 0};
}

// Re-encodes one instruction's tokens from their fields.
std::vector<uint32_t> Reassemble(const uint32_t *tok, size_t n, uint32_t major, const ShaderOpcodeInfoSM3 &info)
{
   std::vector<uint32_t> out;
   SM3InstrFields f = DecodeInstr(tok[0]);
   out.push_back(SM3Asm_EncodeInstr(f));
   size_t i = 1;
   // The three lambdas share the cursor i, so they must be called in token order; the test against
   // n keeps them inside this instruction.
   auto raw = [&](size_t count) {
      for (size_t k = 0; k < count && i < n; k++) {
         out.push_back(tok[i++]);
      }
   };
   auto dst = [&] {
      if (i < n) {
         SM3DstFields d = DecodeDst(tok[i++]);
         out.push_back(SM3Asm_EncodeDst(d));
         // A relative destination has an address token after it only from 3.0 on, while a relative
         // source has one from 2.0 on. In earlier streams the next token is already the next
         // parameter.
         if (d.relative && major >= 3 && i < n) {
            out.push_back(SM3Asm_EncodeSrc(DecodeSrc(tok[i++])));
         }
      }
   };
   auto src = [&] {
      if (i < n) {
         SM3SrcFields s = DecodeSrc(tok[i++]);
         out.push_back(SM3Asm_EncodeSrc(s));
         if (s.relative && major >= 2 && i < n) {
            out.push_back(SM3Asm_EncodeSrc(DecodeSrc(tok[i++])));
         }
      }
   };
   switch (f.opcode) {
   case 81:  // def
   case 48:  // defi
      dst();
      raw(4);
      break;
   case 47:  // defb
      dst();
      raw(1);
      break;
   case 31:  // dcl: usage token, then the register
      raw(1);
      dst();
      break;
   default:
      for (uint32_t k = 0; k < ShaderOpcodeInfoSM3_DstCount(info); k++) {
         dst();
      }
      // The predicate token stands between the destination and the sources and has the form of a
      // source.
      if (f.predicated) {
         src();
      }
      // The number of sources comes from the tokens left, not from the opcode table.
      while (i < n) {
         src();
      }
      break;
   }
   return out;
}

TEST(SM3Asm, EncodesTheInstructionsOfRealStreams)
{
   const std::string dir = SM3Corpus_Dir(SM3ASM_CORPUS_DIR);
   int shaders = 0;
   long instructions = 0;
   bool found = SM3Corpus_ForEach(dir, "valid", [&](const SM3CorpusEntry &e) {
      std::vector<uint8_t> bytes = e.bytes;
      // Drops a trailing partial token, since the stream is read as 32-bit words: 103 bytes become
      // 100.
      bytes.resize(bytes.size() & ~size_t{3});
      ShaderReaderSM3 r;
      ASSERT_TRUE(ShaderParse_InitSM3(bytes.data(), bytes.size(), e.stage == "ps", &r)) << e.file;
      uint32_t major = (r.version >> 8) & 0xFF;
      ShaderInstructionSM3 inst;
      ShaderOpcodeInfoSM3 info;
      const uint8_t *before = r.cursor;
      while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
         const auto *tok = reinterpret_cast<const uint32_t *>(before);
         size_t n = (size_t)(r.cursor - before) / 4;
         // Must move on before the continue below, or the next instruction would be measured from
         // the start of the comment.
         before = r.cursor;
         if (n == 0 || (tok[0] & 0xFFFF) == 0xFFFE) {
            continue;  // comments are not instructions
         }
         std::vector<uint32_t> again = Reassemble(tok, n, major, info);
         ASSERT_EQ(again, std::vector<uint32_t>(tok, tok + n))
            << e.file << " at token " << (tok - reinterpret_cast<const uint32_t *>(r.start));
         instructions++;
      }
      shaders++;
   });
   if (!found) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   EXPECT_GT(shaders, 0);
   // Keeps the test from passing on a corpus that yields almost no instructions.
   EXPECT_GT(instructions, 1000);
}

TEST(SM3Asm, BuildsStreamsTheReaderAccepts)
{
   std::vector<uint32_t> s = SM3Asm(SM3_Version(true, 3, 0))
                                .Def(0, 1.0f, -2.0f, 0.5f, 0.0f)
                                .Defi(0, 3, 10, -2, 0)
                                .Defb(1, true)
                                .DclSampler(0, 2)
                                .Comment({0x11111111, 0x22222222})
                                .Op(1, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_WWWW, 1)})
                                .End();
   ShaderReaderSM3 r;
   ASSERT_TRUE(ShaderParse_InitSM3(s.data(), s.size() * 4, true, &r));
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   std::vector<uint32_t> opcodes;
   ShaderInstructionSM3 mov{};
   while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
      opcodes.push_back(inst.opcode & 0xFFFF);
      // The opcode field holds the whole instruction token, length included, so it is masked
      // before comparing.
      if ((inst.opcode & 0xFFFF) == 1) {
         mov = inst;
      }
   }
   EXPECT_FALSE(r.flags & SHADER_READER_SM3_ERROR);
   EXPECT_EQ(r.cursor, r.end);
   // The reader hands out comments as well, as 0xFFFE, which is why the corpus test skips them.
   EXPECT_EQ(opcodes, (std::vector<uint32_t>{81, 48, 47, 31, 0xFFFE, 1}));
   EXPECT_EQ(mov.opcode, 0x02000001u) << "mov with its length of 2";
   EXPECT_EQ(mov.dst, 0x800F0000u);
   // Register type 2 gives 0x20000000, the negate modifier 0x01000000 and the wwww swizzle
   // 0x00FF0000.
   EXPECT_EQ(mov.src[0].token, 0x21FF0000u | 1u << 31);  // c0.wwww negated
}

}  // namespace
