// DXBC token emitter: exact encodings, the constructors' algebra, and round
// trips through the SM4/5 parser (programs built here, and every corpus
// shader that the parser accepts, re-encoded from its records).
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "lib/dxbc/dxbcEmit.h"
#include "lib/dxbc/tests/dxbcTestUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "main/qelMemMgr.h"

namespace {

using dxbctest::Words;

// Builds instruction records with the DXBCEmit constructors, encodes them into a token stream and
// checks the result in two ways: against literal words, and by parsing the words back and
// comparing records. Small helpers build the operands, and a scoped wrapper owns the stream set.
// Two parameterized suites run over tables whose entries hold lambdas, so a record is built when
// its test runs and not during static initialization. Separate tests cover operand composition,
// stream bookkeeping and the inputs that must stop the process.
SM4Operand Reg(uint32_t type, uint32_t index)
{
   return DXBCEmit_Index0(index, DXBCEmit_Operand(type));
}

SM4Operand Temp(uint32_t index)
{
   return Reg(SM4_OPERAND_TEMP, index);
}

// Pairs Init with Free by scope, so the set is also released when a failing ASSERT returns from a
// test early.
struct Streams {
   DXBCStreamSet set;
   Streams() { DXBCStreams_Init(&set); }
   ~Streams() { DXBCStreams_Free(&set); }
   // Returns a copy, which stays usable after the set is freed; Encode depends on that, as its set
   // dies on return.
   Words Stream(uint32_t n) const
   {
      const DXBCTokenStream &s = set.streams[n];
      return Words(s.words, s.words + s.count);
   }
};

// Uses a fresh set for each call, so word 0 of the result is the instruction's opcode token.
Words Encode(const SM4Instruction &inst)
{
   Streams s;
   DXBCEmit_EncodeInstruction(&s.set, 0, inst);
   return s.Stream(0);
}

// ---- exact encodings -----------------------------------------------------------

struct EncodingCase {
   const char *name;
   std::function<SM4Instruction()> build;
   // A function instead of a list of expected words, so that a case can also test single bit
   // fields.
   std::function<void(const Words &)> check;
};

// gtest finds this by argument-dependent lookup, so it must stay in the type's namespace. Without
// it a failing case would be shown as raw bytes.
void PrintTo(const EncodingCase &c, std::ostream *os)
{
   *os << c.name;
}

class EmitEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EmitEncoding, WritesTheExpectedTokens)
{
   GetParam().check(Encode(GetParam().build()));
}

// In the opcode tokens below, the low bits hold the opcode, bits 24-30 the length in words and bit
// 31 tells that an extended token follows. For example, 0x0100003E is length 1 and opcode 62
// (0x3E).
const EncodingCase kEncodingCases[] = {
   {"no operands: one token of length 1 without bit 31", [] { return DXBCEmit_Instr(2); },
    [](const Words &w) { EXPECT_EQ(w, (Words{0x01000002})); }},
   {"ret", [] { return DXBCEmit_Instr(62); },
    [](const Words &w) { EXPECT_EQ(w, (Words{0x0100003E})); }},
   {"add_sat r0.xy, r1.x, l(1.0)",
    [] {
       SM4Instruction add = DXBCEmit_Instr(0, DXBCEmit_Dst(DXBCEmit_WithMask(0x3, Temp(0))),
                                           DXBCEmit_Select(0, Temp(1)), DXBCEmit_ImmFloat(1.0f));
       DXBCEmit_SetSaturate(&add, true);
       return add;
    },
    [](const Words &w) {
       // 0x07002000 is length 7, the saturate bit 13 and opcode 0. 0x00100032 has the mask 0x3 in
       // bits 4-7 and is followed by register 0. 0x0010000A selects x and is followed by register
       // 1. 0x00004001 announces one immediate value, and 0x3F800000 is 1.0f.
       EXPECT_EQ(w, (Words{0x07002000, 0x00100032, 0x00000000, 0x0010000A, 0x00000001, 0x00004001,
                           0x3F800000}));
    }},
   {"sample with offsets, resource dimension and return type: three extended tokens",
    [] {
       SM4Instruction s = DXBCEmit_Instr(69, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Temp(0))),
                                         DXBCEmit_Swizzle(0, 1, 0, 0, Temp(1)),
                                         DXBCEmit_Swizzle(0, 1, 2, 3, Reg(SM4_OPERAND_RESOURCE, 0)),
                                         Reg(SM4_OPERAND_SAMPLER, 0));
       DXBCEmit_SetTexelOffsets(&s, 1, 0, 0);
       // The dimension and return type are set on the record directly; the four returnType entries
       // become the four 4-bit fields tested in w[3].
       s.hasResourceDim = 1;
       s.resourceDim = 3;
       s.hasReturnType = 1;
       for (uint32_t &t : s.returnType) {
          t = 5;
       }
       return s;
    },
    [](const Words &w) {
       ASSERT_GE(w.size(), 4u);
       EXPECT_EQ(w[0] >> 31, 1u);
       // Bit 31 chains the tokens: it is set in the opcode token and in the first two extended
       // tokens, and clear in w[3], which ends the chain.
       EXPECT_EQ(w[1], 0x80000000u | 1 | 1u << 9);
       EXPECT_EQ(w[2], 0x80000000u | 2 | 3u << 6);
       EXPECT_EQ(w[3], 3u | 5u << 6 | 5u << 10 | 5u << 14 | 5u << 18);
       // Three operands of 2 words each after the four tokens.
       EXPECT_EQ((w[0] >> 24) & 0x7F, 4u + 2 + 2 + 2 + 2);
       // The length field and the real word count must agree: 4 tokens plus 2 words each for the
       // destination, coordinate, resource and sampler make 12.
       EXPECT_EQ(w.size(), 12u);
    }},
   {"offsets (0, 0, 0) write no sample controls",
    [] {
       // The offsets stay as DXBCEmit_Instr leaves them. With no extended token the count is 1 + 4
       // * 2 = 9, which is the 0x09 at the top of the opcode token; 0x45 is opcode 69.
       return DXBCEmit_Instr(69, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Temp(0))),
                             DXBCEmit_Swizzle(0, 1, 0, 0, Temp(1)),
                             DXBCEmit_Swizzle(0, 1, 2, 3, Reg(SM4_OPERAND_RESOURCE, 0)),
                             Reg(SM4_OPERAND_SAMPLER, 0));
    },
    [](const Words &w) {
       ASSERT_EQ(w.size(), 9u);
       EXPECT_EQ(w[0], 0x09000045u);
    }},
   {"relative index with offset 0: representation 2, no immediate word",
    [] {
       SM4Operand cb = DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_CONSTANT_BUFFER));
       cb = DXBCEmit_Index1Relative(0, cb, DXBCEmit_Select(0, Temp(1)));
       return DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Temp(0))),
                             DXBCEmit_Swizzle(0, 1, 2, 3, cb));
    },
    [](const Words &w) {
       ASSERT_EQ(w.size(), 7u);
       // The opcode is w[0] and the destination w[1] and w[2], so w[3] is the buffer's operand
       // token. Its bits 22-24 give the form of the first index, 0 for a plain word, and bits
       // 25-27 that of the second.
       EXPECT_EQ((w[3] >> 22) & 7, 0u);
       EXPECT_EQ((w[3] >> 25) & 7, 2u);
       EXPECT_EQ(w[4], 0u);           // buffer 0
       EXPECT_EQ(w[5], 0x0010000Au);  // r.x token straight after it
       EXPECT_EQ(w[6], 1u);
    }},
   {"relative index with offset 5: representation 3, the word 5 before the register",
    [] {
       SM4Operand cb = DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_CONSTANT_BUFFER));
       cb = DXBCEmit_Index1Relative(5, cb, DXBCEmit_Select(2, Temp(1)));
       return DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Temp(0))),
                             DXBCEmit_Swizzle(0, 1, 2, 3, cb));
    },
    [](const Words &w) {
       ASSERT_EQ(w.size(), 8u);
       EXPECT_EQ((w[3] >> 25) & 7, 3u);
       EXPECT_EQ(w[5], 5u);
       // Differs from the 0x0010000A of the previous case only in the selected component: 2 in
       // bits 4-5 adds 0x20.
       EXPECT_EQ(w[6], 0x0010002Au);
       EXPECT_EQ(w[7], 1u);
    }},
   {"a four-component immediate as if's condition is written as one value",
    [] {
       SM4Instruction i = DXBCEmit_Instr(31, DXBCEmit_ImmUint4(7, 8, 9, 10));
       DXBCEmit_SetTest(&i, true);
       // Only the first value, 7, reaches the stream, behind the operand token of a one-component
       // immediate. In 0x0304001F the length is 3, bit 18 is the test set to true, and 0x1F is
       // opcode 31.
       return i;
    },
    [](const Words &w) { EXPECT_EQ(w, (Words{0x0304001F, 0x00004001, 7})); }},
   {"dcl_globalFlags with double precision",
    [] {
       SM4Instruction i = DXBCEmit_Instr(106);
       // The control value is not copied into the token as it stands: 0x100 in the record is
       // expected as bit 12 (0x1000) of the token.
       DXBCEmit_SetControl(&i, 0x00000100);
       return i;
    },
    [](const Words &w) { EXPECT_EQ(w, (Words{0x0100106A})); }},
   {"customdata class 3 carries its length word",
    [] {
       // Static because the record keeps only a pointer to the payload and is encoded after this
       // lambda has returned.
       static uint32_t words[4] = {1, 2, 3, 4};
       SM4Instruction i = DXBCEmit_Instr(53);
       i.opData[0] = 3;
       i.opData[4] = 4;
       i.payload = words;
       return i;
    },
    [](const Words &w) { EXPECT_EQ(w, (Words{0x00001835, 6, 1, 2, 3, 4})); }},
   {"dcl_input_siv: the system-value word after the operand",
    [] {
       SM4Instruction i =
          DXBCEmit_Instr(97, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Reg(SM4_OPERAND_INPUT, 0))));
       // The upper half of 0x10006 does not reach the stream, where the last word is 6.
       DXBCEmit_SetSystemValue(&i, 0x10006);
       return i;
    },
    [](const Words &w) { EXPECT_EQ(w, (Words{0x04000061, 0x001010F2, 0, 6})); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, EmitEncoding, ::testing::ValuesIn(kEncodingCases));

// Bit 0 of the modifier is negate and bit 1 absolute value. Negating toggles bit 0, so twice gives
// 0 and negating an absolute value gives 3. Taking the absolute value clears an earlier negate,
// which leaves 2.
TEST(EmitOperand, NegateAndSwizzleCompose)
{
   EXPECT_EQ(DXBCEmit_Neg(DXBCEmit_Neg(Temp(0))).modifier, 0u);
   EXPECT_EQ(DXBCEmit_Neg(DXBCEmit_Abs(Temp(0))).modifier, 3u);
   EXPECT_EQ(DXBCEmit_Abs(DXBCEmit_Neg(Temp(0))).modifier, 2u);
   SM4Operand yyxx = DXBCEmit_Swizzle(1, 1, 0, 0, Temp(0));
   // The outer swizzle indexes the inner one: entries 3, 2, 1, 0 of (1, 1, 0, 0) are 0, 0, 1, 1.
   SM4Operand r = DXBCEmit_Swizzle(3, 2, 1, 0, yyxx);
   EXPECT_EQ(r.selectionMode, SM4_SELECT_SWIZZLE);
   EXPECT_EQ((std::vector<uint32_t>(r.swizzle, r.swizzle + 4)), (std::vector<uint32_t>{0, 0, 1, 1}));
   // Selecting through a swizzle picks the swizzled component.
   EXPECT_EQ(DXBCEmit_Select(3, DXBCEmit_Swizzle(2, 2, 2, 1, Temp(0))).swizzle[0], 1u);

   // On an immediate the same constructors change the stored values instead of setting modifier or
   // swizzle fields: reversing the components puts -4 first, and selecting component 1 leaves a
   // single value, -2.
   SM4Operand imm = DXBCEmit_ImmFloat4(1.0f, -2.0f, 3.0f, -4.0f);
   EXPECT_EQ(std::bit_cast<float>(DXBCEmit_Neg(imm).immediate[0]), -1.0f);
   EXPECT_EQ(std::bit_cast<float>(DXBCEmit_Abs(imm).immediate[3]), 4.0f);
   SM4Operand wzyx = DXBCEmit_Swizzle(3, 2, 1, 0, imm);
   EXPECT_EQ(std::bit_cast<float>(wzyx.immediate[0]), -4.0f);
   SM4Operand one = DXBCEmit_Select(1, imm);
   EXPECT_EQ(one.numComponents, SM4_COMPONENTS_ONE);
   EXPECT_EQ(std::bit_cast<float>(one.immediate[0]), -2.0f);
}

TEST(EmitStreams, MergeLastAndMaxBytes)
{
   Streams s;
   for (uint32_t i = 0; i < 40; i++) {
      DXBCStreams_Push(&s.set, 2, i);
   }
   DXBCStreams_Push(&s.set, 3, 100);
   DXBCStreams_Push(&s.set, 3, 101);
   // The bound is the 42 pushed words of both streams plus 4096 more, in bytes: 4138 * 4 = 16552.
   EXPECT_EQ(DXBCStreams_MaxBytes(&s.set), (42u + 4096u) * 4u);
   // Appends stream 3 to stream 2, so its words land at 40 and 41, and leaves stream 3 empty with
   // a null pointer.
   DXBCStreams_MergeLast(&s.set);
   EXPECT_EQ(s.set.streams[3].count, 0u);
   EXPECT_EQ(s.set.streams[3].words, nullptr);
   Words two = s.Stream(2);
   ASSERT_EQ(two.size(), 42u);
   EXPECT_EQ(two[39], 39u);
   EXPECT_EQ(two[40], 100u);
   EXPECT_EQ(two[41], 101u);
   // Reserve returns a word position for Patch to fill once the value is known; a position stays
   // usable even if the stream's storage moves.
   const uint32_t at = DXBCStreams_Reserve(&s.set, 1);
   DXBCStreams_Patch(&s.set, 1, at, 0xABCD);
   EXPECT_EQ(s.Stream(1), (Words{0xABCD}));
}

using EmitDeathTest = ::testing::Test;

// The length field has 7 bits and ends at 127, so the 128 words of the first case would spill into
// bit 31, the extended-token flag. Such input has to stop the process, since a wrong length
// misleads a reader about every later instruction.
TEST(EmitDeathTest, StreamsThatWouldContradictTheirTokensStop)
{
   // This style starts the test binary anew for the child process instead of only forking, which
   // matters when other threads exist.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // An instruction of 128 words: dcl_function_table with 126 bodies.
   EXPECT_DEATH(
      {
         static uint32_t bodies[126] = {};
         SM4Instruction i = DXBCEmit_Instr(145);
         i.opData[1] = 126;
         i.payload = bodies;
         Encode(i);
      },
      "VERIFY");
   // Representations 0, 2 and 3 are encoded in the cases above; these two must be refused.
   for (uint32_t rep : {1u, 4u}) {
      EXPECT_DEATH(
         {
            SM4Operand r = Temp(0);
            r.index[0].representation = rep;
            Encode(DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Temp(0))), r));
         },
         "VERIFY");
   }
   // The stream holds one word, so position 1 is the first one past its end.
   EXPECT_DEATH(
      {
         Streams s;
         DXBCStreams_Push(&s.set, 0, 1);
         DXBCStreams_Patch(&s.set, 0, 1, 2);
      },
      "VERIFY");
   // The set has the streams 0 to 3, so 4 is the first invalid number.
   EXPECT_DEATH(
      {
         Streams s;
         DXBCStreams_Push(&s.set, 4, 1);
      },
      "VERIFY");
}

// ---- round trip A: programs built here --------------------------------------

struct BuiltProgram {
   // Pairs such as 1/3 in the names are destination count / source count of the instruction forms
   // covered.
   const char *name;
   // Goes through ProgramTypeOfField before it reaches the parser, which uses its own type
   // numbers.
   uint32_t typeField;
   // Major version in the high four bits, minor in the low four: 0x41 is 4.1.
   uint32_t versionByte;
   // Appends records instead of encoding at once, because the test later compares these same
   // records with the parsed ones.
   std::function<void(std::vector<SM4Instruction> *)> body;
};

void PrintTo(const BuiltProgram &p, std::ostream *os)
{
   *os << p.name;
}

void Emit(std::vector<SM4Instruction> *s, const SM4Instruction &i)
{
   s->push_back(i);
}

// The register count travels in the control value. The programs below declare one more than their
// highest temp: r0 to r2 need 3.
SM4Instruction Temps(uint32_t n)
{
   SM4Instruction i = DXBCEmit_Instr(104);
   DXBCEmit_SetControl(&i, n);
   return i;
}

SM4Operand Mask(uint32_t mask, const SM4Operand &op)
{
   return DXBCEmit_WithMask(mask, op);
}

SM4Operand Xyzw(const SM4Operand &op)
{
   return DXBCEmit_Swizzle(0, 1, 2, 3, op);
}

// Each program is validated as a whole before it is parsed, so it needs its declarations first,
// its blocks closed and a ret at the end.
const BuiltProgram kBuiltPrograms[] = {
   {"vs_4_0 arithmetic: 1/0, 1/1, 1/2, 1/3 and the 0/0 forms", 1, 0x40,
    [](std::vector<SM4Instruction> *s) {
       Emit(s, DXBCEmit_Instr(95, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_INPUT, 0)))));
       SM4Instruction pos = DXBCEmit_Instr(103, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_OUTPUT, 0))));
       DXBCEmit_SetSystemValue(&pos, 1);
       Emit(s, pos);
       Emit(s, DXBCEmit_Instr(101, DXBCEmit_Dst(Mask(0x3, Reg(SM4_OPERAND_OUTPUT, 1)))));
       Emit(s, Temps(2));
       // Source modifier 3, negated absolute value, has to survive the round trip.
       Emit(s, DXBCEmit_Instr(54, DXBCEmit_Dst(Mask(0xF, Temp(0))),
                              DXBCEmit_Neg(DXBCEmit_Abs(Xyzw(Reg(SM4_OPERAND_INPUT, 0))))));
       SM4Instruction add = DXBCEmit_Instr(0, DXBCEmit_Dst(Mask(0x3, Temp(1))),
                                           DXBCEmit_Select(0, Temp(0)), DXBCEmit_ImmFloat(1.0f));
       DXBCEmit_SetSaturate(&add, true);
       Emit(s, add);
       Emit(s, DXBCEmit_Instr(50, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_OUTPUT, 0))),
                              DXBCEmit_Swizzle(3, 2, 1, 0, Temp(0)), DXBCEmit_ImmFloat4(1, 2, 3, 4),
                              DXBCEmit_Replicate(1, Temp(1))));
       Emit(s, DXBCEmit_Instr(54, DXBCEmit_Dst(Mask(0x3, Reg(SM4_OPERAND_OUTPUT, 1))),
                              DXBCEmit_Swizzle(0, 1, 1, 1, Temp(1))));
       Emit(s, DXBCEmit_Instr(48));  // loop
       Emit(s, DXBCEmit_Instr(2));   // break
       Emit(s, DXBCEmit_Instr(22));  // endloop
       Emit(s, DXBCEmit_Instr(62));
    }},
   {"ps_4_1 control flow and sampling: 0/1, 0/2, 1/4, 1/5", 0, 0x41,
    [](std::vector<SM4Instruction> *s) {
       SM4Instruction sampler = DXBCEmit_Instr(90, Reg(SM4_OPERAND_SAMPLER, 0));
       Emit(s, sampler);
       SM4Instruction res = DXBCEmit_Instr(88, Reg(SM4_OPERAND_RESOURCE, 0));
       res.opData[0] = 3;  // texture2d
       // Entries 2 to 5 are the return type, one per component; entry 1 keeps what DXBCEmit_Instr
       // gave it.
       for (int k = 2; k <= 5; k++) {
          res.opData[k] = 5;  // float
       }
       Emit(s, res);
       SM4Instruction in = DXBCEmit_Instr(98, DXBCEmit_Dst(Mask(0x3, Reg(SM4_OPERAND_INPUT, 1))));
       DXBCEmit_SetControl(&in, 2);  // linear
       Emit(s, in);
       Emit(s, DXBCEmit_Instr(101, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_OUTPUT, 0)))));
       Emit(s, Temps(2));
       SM4Instruction lod = DXBCEmit_Instr(72, DXBCEmit_Dst(Mask(0xF, Temp(0))),
                                           DXBCEmit_Swizzle(0, 1, 0, 0, Reg(SM4_OPERAND_INPUT, 1)),
                                           Xyzw(Reg(SM4_OPERAND_RESOURCE, 0)),
                                           Reg(SM4_OPERAND_SAMPLER, 0), DXBCEmit_ImmFloat(0.0f));
       // A negative offset checks sign extension: -1 is stored as 15 in a 4-bit field and must
       // come back as -1.
       DXBCEmit_SetTexelOffsets(&lod, -1, 2, 0);
       Emit(s, lod);
       Emit(s, DXBCEmit_Instr(73, DXBCEmit_Dst(Mask(0xF, Temp(1))),
                              DXBCEmit_Swizzle(0, 1, 0, 0, Reg(SM4_OPERAND_INPUT, 1)),
                              Xyzw(Reg(SM4_OPERAND_RESOURCE, 0)), Reg(SM4_OPERAND_SAMPLER, 0),
                              DXBCEmit_Replicate(0, Temp(0)), DXBCEmit_Replicate(1, Temp(0))));
       // The block reads: if r0.w is non-zero, discard when r1.x is zero; else (18) call label 0
       // when r1.y is non-zero; endif (21). Both values of the test bit are thus covered.
       SM4Instruction test = DXBCEmit_Instr(31, DXBCEmit_Select(3, Temp(0)));
       DXBCEmit_SetTest(&test, true);
       Emit(s, test);
       SM4Instruction discard = DXBCEmit_Instr(13, DXBCEmit_Select(0, Temp(1)));
       DXBCEmit_SetTest(&discard, false);
       Emit(s, discard);
       Emit(s, DXBCEmit_Instr(18));
       SM4Instruction callc = DXBCEmit_Instr(5, DXBCEmit_Select(1, Temp(1)),
                                             Reg(SM4_OPERAND_LABEL, 0));
       DXBCEmit_SetTest(&callc, true);
       Emit(s, callc);
       Emit(s, DXBCEmit_Instr(21));
       Emit(s, DXBCEmit_Instr(54, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_OUTPUT, 0))), Xyzw(Temp(0))));
       Emit(s, DXBCEmit_Instr(62));
       // The subroutine that callc names stands after the main program's ret and ends with a ret
       // of its own.
       Emit(s, DXBCEmit_Instr(44, Reg(SM4_OPERAND_LABEL, 0)));
       Emit(s, DXBCEmit_Instr(62));
    }},
   {"vs_5_0 with two destinations, relative indices and 5.0 extended tokens: 2/1, 2/2, 2/3", 1,
    0x50,
    [](std::vector<SM4Instruction> *s) {
       SM4Instruction flags = DXBCEmit_Instr(106);
       DXBCEmit_SetControl(&flags, 0x00000101);
       Emit(s, flags);
       // Declares buffer 0 with 8 entries: in a declaration the second index is the size.
       SM4Instruction cb = DXBCEmit_Instr(89, Xyzw(DXBCEmit_Index1(8, Reg(SM4_OPERAND_CONSTANT_BUFFER, 0))));
       DXBCEmit_SetControl(&cb, 1);  // dynamic indexing
       Emit(s, cb);
       SM4Instruction res = DXBCEmit_Instr(88, Reg(SM4_OPERAND_RESOURCE, 2));
       res.opData[0] = 1;  // buffer
       for (int k = 2; k <= 5; k++) {
          res.opData[k] = 4;
       }
       Emit(s, res);
       Emit(s, DXBCEmit_Instr(95, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_INPUT, 0)))));
       Emit(s, DXBCEmit_Instr(101, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_OUTPUT, 0)))));
       Emit(s, Temps(3));
       // Declares x0 with four elements of four components. The three numbers are plain words in
       // opData, not operands.
       SM4Instruction x = DXBCEmit_Instr(105);
       x.opData[0] = 0;
       x.opData[1] = 4;
       x.opData[2] = 4;
       Emit(s, x);
       Emit(s, DXBCEmit_Instr(77, DXBCEmit_Dst(Mask(0x1, Temp(0)), Mask(0x2, Temp(0))),
                              DXBCEmit_Select(0, Reg(SM4_OPERAND_INPUT, 0))));
       // The unused first result still needs its null operand, because destinations are told apart
       // by position.
       Emit(s, DXBCEmit_Instr(38, DXBCEmit_Dst(DXBCEmit_Operand(SM4_OPERAND_NULL), Mask(0x1, Temp(1))),
                              DXBCEmit_Select(0, Reg(SM4_OPERAND_INPUT, 0)), DXBCEmit_ImmUint(3)));
       Emit(s, DXBCEmit_Instr(142, DXBCEmit_Dst(Mask(0x3, Temp(2)), Mask(0xC, Temp(2))),
                              Xyzw(Temp(1)), Xyzw(Temp(0)), DXBCEmit_ImmUint4(1, 2, 3, 4)));
       // x0[r1.x + 1], used below both as a masked destination and as a swizzled source, so a
       // relative index is covered on either side.
       SM4Operand xr = DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_INDEXABLE_TEMP));
       xr = DXBCEmit_Index1Relative(1, xr, DXBCEmit_Select(0, Temp(1)));
       Emit(s, DXBCEmit_Instr(54, DXBCEmit_Dst(Mask(0xF, xr)), Xyzw(Temp(2))));
       SM4Operand c = DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_CONSTANT_BUFFER));
       // The index register carries a negate of its own, so a modifier has to be encoded inside
       // another operand's index.
       c = DXBCEmit_Index1Relative(2, c, DXBCEmit_Neg(DXBCEmit_Select(1, Temp(1))));
       Emit(s, DXBCEmit_Instr(0, DXBCEmit_Dst(Mask(0xF, Temp(0))), Xyzw(c), Xyzw(xr)));
       SM4Instruction ld = DXBCEmit_Instr(45, DXBCEmit_Dst(Mask(0xF, Temp(1))),
                                          DXBCEmit_Replicate(0, Temp(0)),
                                          Xyzw(Reg(SM4_OPERAND_RESOURCE, 2)));
       // Repeats the dimension and return type declared for resource 2, this time in the
       // instruction's extended tokens.
       ld.hasResourceDim = 1;
       ld.resourceDim = 1;
       ld.hasReturnType = 1;
       for (uint32_t &t : ld.returnType) {
          t = 4;
       }
       Emit(s, ld);
       Emit(s, DXBCEmit_Instr(54, DXBCEmit_Dst(Mask(0xF, Reg(SM4_OPERAND_OUTPUT, 0))), Xyzw(Temp(1))));
       Emit(s, DXBCEmit_Instr(62));
    }},
};

class EmitRoundTrip : public ::testing::TestWithParam<BuiltProgram> {};

// The steps depend on each other: validation guards the parse, the parse supplies the records, and
// only then are they compared with the built ones and encoded a second time.
TEST_P(EmitRoundTrip, ValidatesAndParsesBackToTheSameRecords)
{
   const BuiltProgram &p = GetParam();
   std::vector<SM4Instruction> built;
   p.body(&built);
   Streams encoded;
   for (const SM4Instruction &inst : built) {
      DXBCEmit_EncodeInstruction(&encoded.set, 0, inst);
   }
   // The same signatures go with all three programs, whatever registers they declare; they are
   // only carried through Wrap and the parser and compared at the end.
   const std::vector<SM4SignatureEntry> in = {{0, 0, 0xF, 0, 0}};
   const std::vector<SM4SignatureEntry> out = {{0, 1, 0xF, 0, 0}, {1, 0, 0x3, 0, 0}};
   const Words stream = dxbctest::Wrap(p.typeField, p.versionByte, encoded.set, in, out);
   const uint32_t type = sm4test::ProgramTypeOfField(p.typeField);
   ASSERT_TRUE(ShaderParse_ValidateSM4(type, stream.data(), stream.size() * 4, 3));
   SM4Program parsed;
   ASSERT_TRUE(ShaderParse_ParseSM4(stream.data(), stream.size() * 4, 3, &parsed));
   // Has to be an ASSERT: the loop below indexes built by the parsed count.
   ASSERT_EQ(parsed.numInstructions, built.size());
   for (uint32_t i = 0; i < parsed.numInstructions; i++) {
      EXPECT_EQ(dxbctest::DiffInstruction(built[i], parsed.instructions[i]), "") << "instruction " << i;
   }
   EXPECT_EQ(dxbctest::DiffSignature(in.data(), 1, parsed.inputSignature, parsed.numInputSignature), "");
   EXPECT_EQ(dxbctest::DiffSignature(out.data(), 2, parsed.outputSignature, parsed.numOutputSignature), "");

   // Encoding the parsed records again gives the same words and flags.
   Streams again;
   for (uint32_t i = 0; i < parsed.numInstructions; i++) {
      DXBCEmit_EncodeInstruction(&again.set, 0, parsed.instructions[i]);
   }
   // Compares words, so it also covers what the record comparison may not look at.
   EXPECT_EQ(again.Stream(0), encoded.Stream(0));
   EXPECT_EQ(again.set.featureFlags, encoded.set.featureFlags);
   // Must come after the second encoding, which still reads the parsed instructions.
   ShaderParse_FreeSM4(&parsed);
}

INSTANTIATE_TEST_SUITE_P(Programs, EmitRoundTrip, ::testing::ValuesIn(kBuiltPrograms));

}  // namespace
