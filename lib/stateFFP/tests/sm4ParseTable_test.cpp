// Accept/reject tables for the SM4/5 parser: each row builds one token
// stream with the test encoder and names the verdict.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"

using namespace sm4enc;
using sm4test::ParsePoolBlocks;

namespace {

enum Verdict { kReject = 0, kAccept = 1 };

// One case of a table. The fields after verdict have defaults, so most rows leave them out; a row
// that needs interfaces must also spell out flags, because the initializers are positional.
struct Row {
   // Printed as the trace when a check fails, and also the source of the seed's file name, so two
   // accepted rows whose names differ just in punctuation would write to the same file.
   const char *name;
   uint32_t expectedType;  // SM4ProgramType
   // Called when the row is run, not when the table is built. A lambda that captures by reference
   // therefore needs its locals to live until RunTable returns.
   std::function<Words()> build;
   Verdict verdict;
   // Bit 0 admits shader model 5 and bit 1 the extended opcodes: with 2 the ps_5_0 and cs_4_0 rows
   // are refused, and with 1 opcode 107 is refused.
   uint32_t flags = 3;
   // Turns on the parser's shader interface setting for this row. It is a global setting and not
   // one of the flag bits.
   bool interfaces = false;
};

// Short names for the program types the parser reports. They are not the type fields written into
// a stream, which are the encoder's kVertex, kPixel and so on: a kHull field in a 4.1 stream is
// reported as CS.
[[maybe_unused]] constexpr uint32_t VS = SM4_PROGRAM_VERTEX, PS = SM4_PROGRAM_PIXEL, GS = SM4_PROGRAM_GEOMETRY,
                   HS = SM4_PROGRAM_HULL, DS = SM4_PROGRAM_DOMAIN, CS = SM4_PROGRAM_COMPUTE;

// With SM4_WRITE_SEEDS=<dir>, accepted rows up to 64 KB are written there
// as fuzz seeds (lib/stateFFP/fuzz/sm4seeds holds the committed set).
void WriteSeed(const Row &row, const Words &w)
{
   const char *dir = std::getenv("SM4_WRITE_SEEDS");
   if (dir == nullptr || row.verdict != kAccept || w.size() * 4 > 65536) {
      return;
   }
   std::string name;
   for (const char *c = row.name; *c; c++) {
      // Anything but a letter or digit becomes an underscore, so "mov r0.x, l(1)" gives
      // mov_r0_x__l_1_. The cast matters because isalnum is undefined for negative char values.
      name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
   }
   std::ofstream out(std::string(dir) + "/" + name + ".tokens", std::ios::binary);
   out.write(reinterpret_cast<const char *>(w.data()), static_cast<std::streamsize>(w.size() * 4));
}

// Runs every row: the verdict of Validate, the pool back at its level after
// it, and for accepted rows a Parse (flags 3 and 7) and Free that also
// leave the pool as it was.
void RunTable(const std::vector<Row> &rows)
{
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // Set for each row, because the setting outlives the call and the row before may have
      // changed it.
      ShaderParse_SetShaderInterfacesSM4(row.interfaces);
      const Words w = row.build();
      WriteSeed(row, w);
      // Taken after the stream is built and before the parser runs, so both later comparisons
      // measure the parser's own blocks. This holds for refused streams too: an error path that
      // keeps a block fails the row.
      const uint64_t before = ParsePoolBlocks();
      EXPECT_EQ(sm4test::Validate(row.expectedType, w, row.flags), row.verdict == kAccept);
      EXPECT_EQ(ParsePoolBlocks(), before);
      // The parses below use flags 3 and 7, which both contain bits 0 and 1. A row accepted with
      // fewer bits says nothing about those flags, so it is left out.
      if (row.verdict == kAccept && (row.flags & 3) == 3) {
         for (uint32_t flags : {3u, 7u}) {
            SM4Program program;
            // ASSERT, because program can't be inspected or freed meaningfully when the parse
            // fails.
            ASSERT_TRUE(ShaderParse_ParseSM4(w.data(), sm4test::Bytes(w), flags, &program));
            EXPECT_EQ(program.type, row.expectedType);
            ShaderParse_FreeSM4(&program);
            // Free must also reset the program, not just return its blocks.
            EXPECT_EQ(program.numInstructions, 0u);
            EXPECT_EQ(ParsePoolBlocks(), before);
         }
      }
   }
   // Back to off, so that tests run later in the same process don't inherit the last row's
   // setting.
   ShaderParse_SetShaderInterfacesSM4(false);
}

// Drops the last word of an instruction and shortens its length to match:
// the instruction then ends exactly where the dropped word would be read.
Words Cut(Words inst)
{
   // Takes off exactly one word; call it twice to remove an operand token together with its index.
   // It suits instructions that keep their length in the opcode token, not customdata, whose
   // length is a word of its own.
   inst.pop_back();
   uint32_t length = (inst[0] >> 24) & 0x7F;
   // Clears the seven length bits, 24 to 30, and writes the smaller length. A dcl_thread_group of
   // four words goes from 4 to 3. With the old length the parser would take the first word of the
   // next instruction as the dropped one, and the row would test something else.
   inst[0] = (inst[0] & ~(0x7Fu << 24)) | (length - 1) << 24;
   return inst;
}

Words Temps(uint32_t n)
{
   return IW(kDclTemps, {n});
}

Words ThreadGroup(uint32_t x, uint32_t y, uint32_t z)
{
   return IW(kDclThreadGroup, {x, y, z});
}

// Builds a complete ps_5_0 stream around the given instructions and ends it with ret, so a row
// lists just the part under test. Temps are not added: a row that uses r0 must declare it.
Words Ps50(std::initializer_list<Words> code)
{
   Words w{0x50 | kPixel << 16, 0};
   for (const Words &i : code) {
      Append(w, i);
   }
   Append(w, Ret());
   // The second header word counts the whole stream, including the two header words, so it can be
   // filled in just after the last instruction is appended. With no code the value is 3.
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

Words Cs50(std::initializer_list<Words> code)
{
   Words w{0x50 | kCompute << 16, 0};
   // A compute shader without dcl_thread_group is refused, so one is put in for the caller. Rows
   // that test the declaration itself use Program instead, as a second one is refused too.
   Append(w, ThreadGroup(1, 1, 1));
   for (const Words &i : code) {
      Append(w, i);
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// Adds words after the length word has been set, so they lie outside the declared code. This is
// how rows place spare words or a hand-made signature block behind a program.
Words WithTail(Words program, const Words &tail)
{
   Append(program, tail);
   return program;
}

// The parameters are register, mask, name, but the struct stores register, name, mask. Entry(0,
// 0xF, 1) is register 0 with mask xyzw and semanticName 1. componentType and minPrecision are set
// to 0, so rows that need other values initialize the struct directly.
SM4SignatureEntry Entry(uint32_t reg, uint32_t mask, uint32_t name = 0)
{
   return {reg, name, mask, 0, 0};
}

Words WithSignature(uint32_t type, const Signature &sig)
{
   return Program(type, 0x40, {Ret()}, &sig);
}

// ---------------------------------------------------------------------------

TEST(SM4ParseTable, HeaderLengthAndVersion)
{
   RunTable({
      {"no tokens", VS, [] { return Words{}; }, kReject},
      {"one token", VS, [] { return Words{0x00010040}; }, kReject},
      {"length 0", VS, [] { return Words{0x00010040, 0, 0x0100003E}; }, kReject},
      {"length 1", VS, [] { return Words{0x00010040, 1, 0x0100003E}; }, kReject},
      {"length one past the end", VS, [] { return Words{0x00010040, 4, 0x0100003E}; }, kReject},
      {"header only", VS, [] { return Words{0x00010040, 2}; }, kAccept},
      {"vs_4_0 ret", VS, [] { return Words{0x00010040, 3, 0x0100003E}; }, kAccept},
      {"other expected type", PS, [] { return Words{0x00010040, 3, 0x0100003E}; }, kReject},
      {"version 0x51", PS, [] { return Program(kPixel, 0x51, {Ret()}); }, kReject},
      {"version 0x30", PS, [] { return Program(kPixel, 0x30, {Ret()}); }, kReject},
      {"type field 6", PS, [] { return Program(6, 0x50, {Ret()}); }, kReject},
      {"ps_5_0 without allowSM5", PS, [] { return Program(kPixel, 0x50, {Ret()}); }, kReject, 2},
      {"ps_5_0 with allowSM5", PS, [] { return Program(kPixel, 0x50, {Ret()}); }, kAccept},
      {"cs_4_0 with allowSM5", CS,
       [] { return Program(kCompute, 0x40, {ThreadGroup(8, 8, 1), Ret()}); }, kAccept},
      {"cs_4_0 without allowSM5", CS,
       [] { return Program(kCompute, 0x40, {ThreadGroup(8, 8, 1), Ret()}); }, kReject, 2},
      {"hull field in 4.1 reads as compute", CS,
       [] { return Program(kHull, 0x41, {ThreadGroup(1, 1, 1), Ret()}); }, kAccept},
      {"instruction length 0", VS, [] { return Words{0x00010040, 3, 0x0000003E}; }, kReject},
      {"instruction past the code", VS,
       [] {
          Inst ret{kRet};
          // The token claims one word more than is emitted. Here that word would lie past both the
          // code and the buffer.
          ret.lengthDelta = 1;
          return Program(kVertex, 0x40, {ret.Encode()});
       },
       kReject},
      {"instruction length covering a zero word", VS,
       [] {
          // Same claim, but now a zero word follows inside the code, so the instruction fits. Zero
          // words left over at the end of an instruction are tolerated; InstructionFraming checks
          // the non-zero case.
          Inst ret{kRet};
          ret.lengthDelta = 1;
          return Program(kVertex, 0x40, {ret.Encode(), Words{0}});
       },
       kAccept},
      {"instruction past the code, words after it", VS,
       [] {
          Inst ret{kRet};
          ret.lengthDelta = 1;
          // The length word says 3 while the buffer holds 5 words. The ret claims words 2 and 3,
          // which exist in the buffer but not in the code, so instructions must be bounded by the
          // declared length. Two spare words alone would be accepted, so they are not the reason
          // for the refusal.
          Words w = Program(kVertex, 0x40, {ret.Encode()});
          return WithTail(w, {0, 0});
       },
       kReject},
   });
}

// Covers what may follow the code. Up to three spare words are ignored; from four on they must
// form a signature block, which starts with a magic word and three counts. An empty block is thus
// four words, and each entry adds five. Entries in one list may share a register as long as their
// masks don't overlap.
TEST(SM4ParseTable, SignatureBlock)
{
   RunTable({
      {"three spare tokens", VS,
       [] { return WithTail(Program(kVertex, 0x40, {Ret()}), {1, 2, 3}); }, kAccept},
      {"four spare tokens, wrong magic", VS,
       [] { return WithTail(Program(kVertex, 0x40, {Ret()}), {0, 0, 0, 0}); }, kReject},
      {"empty block", VS, [] { return WithSignature(kVertex, {}); }, kAccept},
      {"input and output entries", VS,
       [] {
          // The two entries for register 1 use masks 0x3 and 0xC. They share the register but no
          // component, which is allowed, unlike the masks 0x3 and 0x6 tested further down.
          return WithSignature(kVertex, {{Entry(0, 0xF), Entry(1, 0x3), Entry(1, 0xC)},
                                         {Entry(0, 0xF, 1)}, {}});
       },
       kAccept},
      {"guest componentType 3", VS,
       [] {
          // Written out field by field, because Entry can't set componentType.
          Signature s{{{0, 0, 0xF, 3, 0}}, {}, {}};
          return WithSignature(kVertex, s);
       },
       kReject},
      {"minPrecision 1", VS,
       [] {
          Signature s{{{0, 0, 0xF, 0, 1}}, {}, {}};
          return WithSignature(kVertex, s);
       },
       kReject},
      {"semanticName 22", VS, [] { return WithSignature(kVertex, {{Entry(0, 1, 22)}, {}, {}}); },
       kAccept},
      {"semanticName 23", VS, [] { return WithSignature(kVertex, {{Entry(0, 1, 23)}, {}, {}}); },
       kReject},
      {"mask 0", VS, [] { return WithSignature(kVertex, {{Entry(0, 0)}, {}, {}}); }, kReject},
      {"mask 0x10", VS, [] { return WithSignature(kVertex, {{Entry(0, 0x10)}, {}, {}}); }, kReject},
      {"registerIndex 31", VS, [] { return WithSignature(kVertex, {{Entry(31, 1)}, {}, {}}); },
       kAccept},
      {"registerIndex 32", VS, [] { return WithSignature(kVertex, {{Entry(32, 1)}, {}, {}}); },
       kReject},
      {"no-register entries, disjoint", VS,
       [] { return WithSignature(kVertex, {{}, {Entry(kSM4NoRegister, 1), Entry(kSM4NoRegister, 2)}, {}}); },
       kAccept},
      {"no-register entries sharing x", VS,
       [] { return WithSignature(kVertex, {{}, {Entry(kSM4NoRegister, 1), Entry(kSM4NoRegister, 3)}, {}}); },
       kReject},
      {"one register, overlapping masks", VS,
       [] { return WithSignature(kVertex, {{Entry(4, 0x3), Entry(4, 0x6)}, {}, {}}); }, kReject},
      {"patch constants in a vertex shader", VS,
       [] { return WithSignature(kVertex, {{}, {}, {Entry(0, 1)}}); }, kReject},
      {"128 inputs: every component of 32 registers", VS,
       [] {
          // Registers 0 to 31 with four single-component entries each give 128 entries. That is
          // the most a list can hold without an overlap or a register above 31.
          Signature s;
          for (uint32_t r = 0; r < 32; r++) {
             for (uint32_t k = 0; k < 4; k++) {
                s.in.push_back(Entry(r, 1u << k));
             }
          }
          return WithSignature(kVertex, s);
       },
       kAccept},
      {"257 inputs", VS,
       [] {
          Signature s;
          for (uint32_t i = 0; i < 257; i++) {
             // Register and component repeat after 128 entries: entry 128 is register 0, component
             // x, the same as entry 0. The list therefore breaks the overlap rule as well as being
             // long.
             s.in.push_back(Entry(i % 32, 1u << ((i / 32) % 4)));
          }
          return WithSignature(kVertex, s);
       },
       kReject},
      {"entries one word short", VS,
       [] {
          // The count still promises one entry of five words, but four remain. The parser must
          // compare the counts with the buffer before it reads the entries.
          Words w = WithSignature(kVertex, {{Entry(0, 1)}, {}, {}});
          w.pop_back();
          return w;
       },
       kReject},
      {"counts beyond the buffer", VS,
       [] { return WithTail(Program(kVertex, 0x40, {Ret()}), {kSM4SignatureMagic, 256, 256, 256}); },
       kReject},
   });
}

// A vs_4_0 stream of n nops and a ret, so n + 1 instructions. The limit counts the ret too, which
// is why kSM4MaxInstructions - 1 nops are accepted and kSM4MaxInstructions are not.
Words Nops(uint32_t n)
{
   Words w{0x00010040, 0};
   for (uint32_t i = 0; i < n; i++) {
      w.push_back(0x0100003A);  // nop
   }
   w.push_back(0x0100003E);
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// Covers how the parser steps from one instruction to the next. Customdata, opcode 53, holds its
// length in the second word, and that length includes the opcode and length words: {53, 1} is too
// short, and {53, 3} at the end of the code reaches one word too far. An immediate constant buffer
// must have a multiple of four words and at most 4096; 4100 is a multiple of four, so just the
// size limit refuses it.
TEST(SM4ParseTable, InstructionFraming)
{
   RunTable({
      {"31775 records", VS, [] { return Nops(kSM4MaxInstructions - 1); }, kAccept},
      {"31776 records", VS, [] { return Nops(kSM4MaxInstructions); }, kReject},
      {"comment customdata", VS, [] { return Program(kVertex, 0x40, {CustomData(0, {1, 2, 3}), Ret()}); },
       kAccept},
      {"customdata length 1", VS,
       [] { return Program(kVertex, 0x40, {Words{53, 1}, Ret()}); }, kReject},
      {"customdata length 0xFFFFFFFF", VS,
       [] { return Program(kVertex, 0x40, {Words{53, 0xFFFFFFFF}, Ret()}); }, kReject},
      {"customdata without its length token", VS,
       [] { return Program(kVertex, 0x40, {Ret(), Words{53}}); }, kReject},
      {"customdata length one past the code", VS,
       [] { return Program(kVertex, 0x40, {Ret(), Words{53, 3}}); }, kReject},
      {"icb of 4096 words", VS,
       [] { return Program(kVertex, 0x40, {CustomData(3, Words(4096, 7)), Ret()}); }, kAccept},
      {"icb of 4100 words", VS,
       [] { return Program(kVertex, 0x40, {CustomData(3, Words(4100, 7)), Ret()}); }, kReject},
      {"icb of 6 words", VS,
       [] { return Program(kVertex, 0x40, {CustomData(3, Words(6, 7)), Ret()}); }, kReject},
      {"second icb", VS,
       [] {
          // Either block would be accepted alone; a program may hold one immediate constant
          // buffer.
          return Program(kVertex, 0x40, {CustomData(3, Words(4, 7)), CustomData(3, Words(4, 7)), Ret()});
       },
       kReject},
      {"extended opcode bit without the token", VS,
       [] {
          Inst nop{kNop};
          // Sets the bit that announces an extended token but adds no such word, so the
          // instruction ends where the parser would look for it.
          nop.forceExtBit = true;
          return Program(kVertex, 0x40, {nop.Encode(), Ret()});
       },
       kReject},
      {"extended opcode type 4", VS,
       [] {
          Inst nop{kNop};
          nop.ext = {4};
          return Program(kVertex, 0x40, {nop.Encode(), Ret()});
       },
       kReject},
      {"resource-dimension token in 5.0", PS,
       [] {
          Inst nop{kNop};
          // An extended token of type 2 with the value 3 placed from bit 6 up. The same token is
          // accepted in 5.0 here and refused in 4.1 by the next row.
          nop.ext = {2 | 3u << 6};
          return Ps50({nop.Encode()});
       },
       kAccept},
      {"resource-dimension token in 4.1", PS,
       [] {
          Inst nop{kNop};
          nop.ext = {2 | 3u << 6};
          return Program(kPixel, 0x41, {nop.Encode(), Ret()});
       },
       kReject},
      {"two extended tokens in 4.0", VS,
       [] {
          Inst nop{kNop};
          // Two extended tokens in a chain, which 4.0 refuses. The 5.0 row below shows that a
          // chain of two is fine there.
          nop.ext = {1, 1};
          return Program(kVertex, 0x40, {nop.Encode(), Ret()});
       },
       kReject},
      {"two extended tokens in 5.0", PS,
       [] {
          Inst nop{kNop};
          nop.ext = {1, 2 | 3u << 6};
          return Ps50({nop.Encode()});
       },
       kAccept},
      {"trailing body word 0", VS,
       [] {
          Inst nop{kNop};
          nop.post = {0};
          return Program(kVertex, 0x40, {nop.Encode(), Ret()});
       },
       kAccept},
      {"trailing body word 1", VS,
       [] {
          Inst nop{kNop};
          // A non-zero word left over after the operands means that the length and the operands
          // disagree, so the instruction is refused. The row before has a zero in the same place
          // and passes.
          nop.post = {1};
          return Program(kVertex, 0x40, {nop.Encode(), Ret()});
       },
       kReject},
      {"unknown opcode 218", VS, [] { return Program(kVertex, 0x40, {I(218), Ret()}); }, kReject},
      {"opcode 107 with extensions", PS,
       [] {
          // Opcode 107 is idiv here, with two destinations. The second has to be the null operand:
          // the last row of this table puts r1.x there and is refused, although r1 is declared.
          return Ps50({Temps(2),
                       I(107, {Dst(0, 0, "x"), Dst0(SM4_OPERAND_NULL, 0), Sel(0, 1, 'x'), Sel(0, 1, 'y')})});
       },
       kAccept},
      {"opcode 107 without extensions", PS,
       [] {
          return Ps50({Temps(2),
                       I(107, {Dst(0, 0, "x"), Dst0(SM4_OPERAND_NULL, 0), Sel(0, 1, 'x'), Sel(0, 1, 'y')})});
       },
       kReject, 1},
      {"idiv with a register second destination", PS,
       [] { return Ps50({Temps(2), I(107, {Dst(0, 0, "x"), Dst(0, 1, "x"), Sel(0, 1, 'x'), Sel(0, 1, 'y')})}); },
       kReject},
   });
}

Words Mov(Words dst, Words src)
{
   return I(kMov, {dst, src});
}

// Covers operand encoding and index ranges. Dst, Src and Sel take the operand type first and the
// register second. The bare type numbers are 0 for r, 1 for v, 2 for o and 3 for x, so Src(0, 1)
// is r1 and Src(1, 0) is v0. Most refused rows are valid apart from one detail.
TEST(SM4ParseTable, OperandsAndIndices)
{
   RunTable({
      {"mov r0.x, l(1)", PS, [] { return Ps50({Temps(1), Mov(Dst(0, 0, "x"), Imm(F(1)))}); }, kAccept},
      {"missing immediate word", PS, [] { return Ps50({Temps(1), Cut(Mov(Dst(0, 0, "x"), Imm(F(1))))}); },
       kReject},
      {"missing one of four immediate words", PS,
       [] { return Ps50({Temps(1), Cut(Mov(Dst(0, 0), Imm4(1, 2, 3, 4)))}); }, kReject},
      {"missing source index word", PS,
       [] { return Ps50({Temps(2), Cut(Mov(Dst(0, 0), Src(0, 1)))}); }, kReject},
      {"missing source operand", PS,
       [] {
          // The mov has five words: the opcode, then a token and an index for each operand. Two
          // cuts leave the destination alone, so the source operand is absent as a whole.
          Words m = Mov(Dst(0, 0), Src(0, 1));
          return Ps50({Temps(2), Cut(Cut(m))});
       },
       kReject},
      {"missing extended operand token", PS,
       [] {
          Op s = Src(0, 1);
          // A modifier adds an extended token between the operand token and its index, which makes
          // the mov six words long.
          s.modifier = 1;
          Words m = Mov(Dst(0, 0), s);
          m.erase(m.end() - 2, m.end());  // the modifier token and the index
          // Two words were erased at once, so the length is taken from the new size, 4, instead of
          // using Cut. The source token still announces an extended token that is no longer there.
          m[0] = (m[0] & ~(0x7Fu << 24)) | static_cast<uint32_t>(m.size()) << 24;
          return Ps50({Temps(2), m});
       },
       kReject},
      {"negated source", PS,
       [] {
          Op s = Src(0, 1);
          s.modifier = 3;
          return Ps50({Temps(2), Mov(Dst(0, 0), s)});
       },
       kAccept},
      {"modifier 4", PS,
       [] {
          Op s = Src(0, 1);
          s.modifier = 4;
          return Ps50({Temps(2), Mov(Dst(0, 0), s)});
       },
       kReject},
      {"destination modifier", PS,
       [] {
          Op d = Dst(0, 0);
          d.modifier = 1;
          return Ps50({Temps(2), Mov(d, Src(0, 1))});
       },
       kReject},
      {"r1 with one temp", PS, [] { return Ps50({Temps(1), Mov(Dst(0, 0), Src(0, 1))}); }, kReject},
      {"operand type 41", PS,
       [] {
          Op s = Src(0, 0);
          // Type 41 is the first number above the last operand type. The type is changed after Src
          // has filled in the other fields, so nothing else about the operand is wrong.
          s.type = 41;
          return Ps50({Temps(1), Mov(Dst(0, 0), s)});
       },
       kReject},
      {"type 16 in 4.0", VS,
       [] {
          Op s = Src(0, 0);
          s.type = 16;
          return Program(kVertex, 0x40, {Temps(1), Mov(Dst(0, 0), s), Ret()});
       },
       kReject},
      {"mask mode source", PS,
       [] {
          Op s = Src(0, 0);
          // Selection mode 0 is the mask form that destinations use. A source has to name its
          // components by swizzle or by a single selection.
          s.selection = 0;
          return Ps50({Temps(1), Mov(Dst(0, 0), s)});
       },
       kReject},
      {"destination without mask", PS, [] { return Ps50({Temps(1), Mov(Dst(0, 0, ""), Src(0, 0))}); },
       kReject},
      {"icb read inside", PS,
       [] {
          // Eight words make two four-component rows, so index 1 is the last valid one and index 2
          // in the next row is refused.
          return Ps50({CustomData(3, Words(8, 1)), Temps(1), Mov(Dst(0, 0), Src(SM4_OPERAND_IMMEDIATE_CB, 1))});
       },
       kAccept},
      {"icb read past its end", PS,
       [] {
          return Ps50({CustomData(3, Words(8, 1)), Temps(1), Mov(Dst(0, 0), Src(SM4_OPERAND_IMMEDIATE_CB, 2))});
       },
       kReject},
      {"relative icb index", PS,
       [] {
          // The value of r0 isn't known while parsing, so the index can't be checked against the
          // size of the buffer. What is checked is that a buffer exists at all, as the next two
          // rows show.
          return Ps50({CustomData(3, Words(8, 1)), Temps(1),
                       Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, RelR(0)))});
       },
       kAccept},
      {"relative icb index without an icb", PS,
       [] { return Ps50({Temps(1), Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, RelR(0)))}); },
       kReject},
      {"relative icb index after a customdata of another class", PS,
       [] {
          // Only the class field's whole value 3 is an immediate constant
          // buffer: other bits above it make it a block of another kind.
          return Ps50({CustomData(0xB0003, Words(8, 1)), Temps(1),
                       Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, RelR(0)))});
       },
       kReject},
      {"relative register nested", PS,
       [] {
          Op rel = Sel(0, 0, 'x');
          // The register used as an index is itself indexed by a register. One level of relative
          // addressing is the limit.
          rel = WithRelative(rel, 0, 3, RelR(0));
          return Ps50({CustomData(3, Words(8, 1)), Temps(1),
                       Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, rel.Encode()))});
       },
       kReject},
      {"relative register past the temps", PS,
       [] {
          // r1 is used as the index while one temp, r0, is declared. Registers inside an index
          // obey the same limit as ordinary operands.
          return Ps50({CustomData(3, Words(8, 1)), Temps(1),
                       Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, RelR(1)))});
       },
       kReject},
      {"relative register token missing", PS,
       [] {
          Words m = Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, RelR(0)));
          // Removes the token and the index of the index register, so the source announces a
          // relative index and the instruction ends before it.
          return Ps50({CustomData(3, Words(8, 1)), Temps(1), Cut(Cut(m))});
       },
       kReject},
      {"relative register with swizzle", PS,
       [] {
          // The index register is given with a full swizzle instead of one selected component. An
          // index is a single value, so this is refused.
          return Ps50({CustomData(3, Words(8, 1)), Temps(1),
                       Mov(Dst(0, 0), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, 0), 0, 3, Src(0, 0)))});
       },
       kReject},
      {"relative index in a declaration", PS,
       [] { return Ps50({Temps(1), I(kDclInputPs, {WithRelative(Dst(1, 0), 0, 3, RelR(0))}, 2)}); }, kReject},
      {"indexable temp x0[3]", PS,
       [] {
          // The declaration words are the array number, the element count and the component count.
          // x0 has four elements here, so element 3 is the last one and element 4 in the next row
          // is refused.
          return Ps50({Temps(1), IW(kDclIndexableTemp, {0, 4, 4}), Mov(Dst(0, 0), Src2(3, 0, 3))});
       },
       kAccept},
      {"indexable temp x0[4]", PS,
       [] {
          return Ps50({Temps(1), IW(kDclIndexableTemp, {0, 4, 4}), Mov(Dst(0, 0), Src2(3, 0, 4))});
       },
       kReject},
      {"indexable temp relative element", PS,
       [] {
          return Ps50({Temps(1), IW(kDclIndexableTemp, {0, 4, 4}),
                       Mov(Dst(0, 0), WithRelative(Src2(3, 0, 0), 1, 2, RelR(0)))});
       },
       kAccept},
      {"indexable temp relative array number", PS,
       [] {
          return Ps50({Temps(1), IW(kDclIndexableTemp, {0, 4, 4}),
                       Mov(Dst(0, 0), WithRelative(Src2(3, 0, 0), 0, 3, RelR(0)))});
       },
       kReject},
   });
}

// Declares a texture at register t. The extra word packs one return type of four bits for each
// component, the first component lowest, so 0x5555 is type 5 four times. ResourceLimits changes
// single digits: 0x8787 reads as 7, 8, 7, 8, a double and its continuation twice, while 0x5558
// starts with a continuation that has nothing to continue.
Words DclResource(uint32_t t)
{
   return IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, t)}, {0x5555}, 3);  // texture2d, float
}

// Most rows come in pairs around a limit: t127 and t128, s15 and s16, u63 and u64, g8191 and
// g8192, cb14 and cb15. For a constant buffer the second index means the size in a declaration and
// the element in a read, so cb0[2] may be read at 0 and 1. The later rows use a resource without
// declaring it, or in the wrong kind of shader.
TEST(SM4ParseTable, ResourceLimits)
{
   RunTable({
      {"t127", PS, [] { return Ps50({DclResource(127)}); }, kAccept},
      {"t128", PS, [] { return Ps50({DclResource(128)}); }, kReject},
      {"t0 twice", PS, [] { return Ps50({DclResource(0), DclResource(0)}); }, kReject},
      {"return type 10", PS,
       [] { return Ps50({IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0xAAAA}, 3)}); }, kReject},
      {"return type 7 in 4.0", PS,
       [] { return Program(kPixel, 0x40, {IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x7777}, 3), Ret()}); },
       kReject},
      {"double then continued", PS,
       [] { return Ps50({IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x8787}, 3)}); }, kAccept},
      {"first component continued", PS,
       [] { return Ps50({IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x5558}, 3)}); }, kReject},
      {"first component unused", PS,
       [] { return Ps50({IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x5559}, 3)}); }, kReject},
      {"resource word missing", PS, [] { return Ps50({Cut(DclResource(0))}); }, kReject},
      {"s15", PS, [] { return Ps50({I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 15)})}); }, kAccept},
      {"s16", PS, [] { return Ps50({I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 16)})}); }, kReject},
      {"sampler mode 2", PS, [] { return Ps50({I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 0)}, 2)}); }, kReject},
      {"u63", PS, [] { return Ps50({I(kDclUavRaw, {Bare(SM4_OPERAND_UAV, 63)})}); }, kAccept},
      {"u64", PS, [] { return Ps50({I(kDclUavRaw, {Bare(SM4_OPERAND_UAV, 64)})}); }, kReject},
      {"g8191", CS, [] { return Cs50({IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 8191)}, {4})}); }, kAccept},
      {"g8192", CS, [] { return Cs50({IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 8192)}, {4})}); }, kReject},
      {"cb14[4096]", PS,
       [] { return Ps50({I(kDclConstantBuffer, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 14, 4096)})}); }, kAccept},
      {"cb15", PS, [] { return Ps50({I(kDclConstantBuffer, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 15, 1)})}); },
       kReject},
      {"cb0[4097]", PS, [] { return Ps50({I(kDclConstantBuffer, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 4097)})}); },
       kReject},
      {"cb0[2] read at 1", PS,
       [] {
          return Ps50({I(kDclConstantBuffer, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 2)}), Temps(1),
                       Mov(Dst(0, 0), Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 1))});
       },
       kAccept},
      {"cb0[2] read at 2", PS,
       [] {
          return Ps50({I(kDclConstantBuffer, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 2)}), Temps(1),
                       Mov(Dst(0, 0), Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 2))});
       },
       kReject},
      {"undeclared cb1", PS,
       [] { return Ps50({Temps(1), Mov(Dst(0, 0), Src2(SM4_OPERAND_CONSTANT_BUFFER, 1, 0))}); }, kReject},
      {"sample t0 s0", PS,
       [] {
          // The operands are destination, coordinate, resource and sampler. Both t0 and s0 have to
          // be declared first; the next row drops just the sampler declaration and is refused.
          return Ps50({DclResource(0), I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 0)}), Temps(1),
                       I(kSample, {Dst(0, 0), Src(0, 0), Src(SM4_OPERAND_RESOURCE, 0), Bare(SM4_OPERAND_SAMPLER, 0)})});
       },
       kAccept},
      {"sample with an undeclared sampler", PS,
       [] {
          return Ps50({DclResource(0), Temps(1),
                       I(kSample, {Dst(0, 0), Src(0, 0), Src(SM4_OPERAND_RESOURCE, 0), Bare(SM4_OPERAND_SAMPLER, 0)})});
       },
       kReject},
      {"g in a pixel shader", PS,
       [] { return Ps50({Temps(1), I(kLdRaw, {Dst(0, 0), Sel(0, 0, 'x'), Src(SM4_OPERAND_TGSM, 0)})}); }, kReject},
      {"ld_raw from g0", CS,
       [] {
          return Cs50({IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 0)}, {16}), Temps(1),
                       I(kLdRaw, {Dst(0, 0), Sel(0, 0, 'x'), Src(SM4_OPERAND_TGSM, 0)})});
       },
       kAccept},
   });
}

// Opens all the loops before closing any, so depth blocks are open at once. Loops that followed
// one another would not reach the nesting limit of 64.
Words Loops(uint32_t depth)
{
   Words w{0x00010040, 0};
   for (uint32_t i = 0; i < depth; i++) {
      Append(w, I(kLoop));
   }
   for (uint32_t i = 0; i < depth; i++) {
      Append(w, I(kEndloop));
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// The cases stand directly after one another and share the break at the end, so the count can grow
// without any other code. With duplicate set, each label is 0, and so two cases already clash. A
// switch takes at most 1000 cases.
Words Switch(uint32_t cases, bool duplicate)
{
   Words w{0x00010040, 0};
   Append(w, Temps(1));
   Append(w, I(kSwitch, {Sel(0, 0, 'x')}));
   for (uint32_t i = 0; i < cases; i++) {
      Append(w, I(kCase, {Imm(duplicate ? 0 : i)}));
   }
   Append(w, I(kBreak));
   Append(w, I(kEndswitch));
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// An if on r0.x. The caller must declare a temp and supply the matching endif.
Words IfZ()
{
   return I(kIf, {Sel(0, 0, 'x')});
}

// Covers block nesting, switch rules, subroutines and sync. Blocks must close in the reverse order
// of opening, and endif may close either an if or its else. A label is accepted just after a ret
// at the outermost level, and the calls between labels must not form a cycle.
TEST(SM4ParseTable, ControlFlow)
{
   // The sync rows pass their flags as control bits: 1 is threads, 2 is group shared, 4 is UAV
   // group and 8 is UAV global. A pixel shader may sync UAVs globally but not group shared memory.
   // In compute, 3 is accepted, threads alone are refused, and so are both UAV scopes together.
   RunTable({
      {"nesting 64", VS, [] { return Loops(64); }, kAccept},
      {"nesting 65", VS, [] { return Loops(65); }, kReject},
      {"unclosed loop", VS, [] { return Program(kVertex, 0x40, {I(kLoop), Ret()}); }, kReject},
      {"break in a loop", VS, [] { return Program(kVertex, 0x40, {I(kLoop), I(kBreak), I(kEndloop), Ret()}); },
       kAccept},
      {"break outside loop or switch", VS, [] { return Program(kVertex, 0x40, {I(kBreak), Ret()}); }, kReject},
      {"continue in a switch only", VS,
       [] {
          // Opcode 7 is continue. A switch can be left with break, but continue needs a loop
          // around it.
          return Program(kVertex, 0x40,
                         {Temps(1), I(kSwitch, {Sel(0, 0, 'x')}), I(kDefault), I(7), I(kEndswitch), Ret()});
       },
       kReject},
      {"else without if", VS, [] { return Program(kVertex, 0x40, {I(kElse), Ret()}); }, kReject},
      {"endif closes else", VS,
       [] { return Program(kVertex, 0x40, {Temps(1), IfZ(), I(kElse), I(kEndif), Ret()}); }, kAccept},
      {"endloop closes if", VS,
       [] { return Program(kVertex, 0x40, {Temps(1), I(kLoop), IfZ(), I(kEndloop), Ret()}); }, kReject},
      {"if on four components with swizzle", VS,
       [] { return Program(kVertex, 0x40, {Temps(1), I(kIf, {Src(0, 0)}), I(kEndif), Ret()}); }, kReject},
      {"case outside switch", VS, [] { return Program(kVertex, 0x40, {I(kCase, {Imm(0)}), Ret()}); }, kReject},
      {"switch with 1000 cases", VS, [] { return Switch(1000, false); }, kAccept},
      {"switch with 1001 cases", VS, [] { return Switch(1001, false); }, kReject},
      {"two equal cases", VS, [] { return Switch(2, true); }, kReject},
      {"two defaults", VS,
       [] {
          return Program(kVertex, 0x40, {Temps(1), I(kSwitch, {Sel(0, 0, 'x')}), I(kDefault), I(kDefault),
                                         I(kBreak), I(kEndswitch), Ret()});
       },
       kReject},
      {"case with four components", VS,
       [] {
          return Program(kVertex, 0x40, {Temps(1), I(kSwitch, {Sel(0, 0, 'x')}), I(kCase, {Imm4(0, 0, 0, 0)}),
                                         I(kBreak), I(kEndswitch), Ret()});
       },
       kReject},
      {"label after a top-level ret", VS,
       [] {
          // The call comes before its label, so whether a label exists can be decided just when
          // the whole program has been read.
          return Program(kVertex, 0x40, {I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), Ret(),
                                         I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}), Ret()});
       },
       kAccept},
      {"label after a nested ret", VS,
       [] {
          // The ret is inside the if, and the endif brings control back to the main program. The
          // label therefore doesn't start after the end of the code before it, and is refused.
          return Program(kVertex, 0x40, {Temps(1), IfZ(), Ret(), I(kEndif), I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}),
                                         Ret()});
       },
       kReject},
      {"label after a ret inside an if", VS,
       [] {
          // Here a ret at the outermost level does come first, but the label stands inside a block
          // that is still open. The ret directly before it is a nested one and doesn't count.
          return Program(kVertex, 0x40, {Temps(1), Ret(), IfZ(), Ret(), I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}),
                                         I(kEndif), Ret()});
       },
       kReject},
      {"label first", VS,
       [] { return Program(kVertex, 0x40, {I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}), Ret()}); }, kReject},
      {"label defined twice", VS,
       [] {
          return Program(kVertex, 0x40, {Ret(), I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}), Ret(),
                                         I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}), Ret()});
       },
       kReject},
      {"call of an undefined label", VS,
       [] { return Program(kVertex, 0x40, {I(kCall, {Bare(SM4_OPERAND_LABEL, 5)}), Ret()}); }, kReject},
      {"subroutine calling itself", VS,
       [] {
          return Program(kVertex, 0x40, {I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), Ret(),
                                         I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}),
                                         I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), Ret()});
       },
       kReject},
      {"subroutine calling itself through another", VS,
       [] {
          // Label 0 calls label 1, which calls label 0. The first of these calls is conditional,
          // but that makes no difference: the check follows every call, whatever its condition.
          return Program(kVertex, 0x40,
                         {Temps(1), I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), Ret(),
                          I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}),
                          I(kCallc, {Sel(0, 0, 'x'), Bare(SM4_OPERAND_LABEL, 1)}), Ret(),
                          I(kLabel, {Bare(SM4_OPERAND_LABEL, 1)}), I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), Ret()});
       },
       kReject},
      {"two subroutines calling a third", VS,
       [] {
          // Labels 0 and 1 both call label 2, and label 0 does so twice. A shared callee is not a
          // cycle, so a check that refused each label reached for the second time would be too
          // strict.
          return Program(kVertex, 0x40,
                         {I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), I(kCall, {Bare(SM4_OPERAND_LABEL, 1)}), Ret(),
                          I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}), I(kCall, {Bare(SM4_OPERAND_LABEL, 2)}),
                          I(kCall, {Bare(SM4_OPERAND_LABEL, 2)}), Ret(),
                          I(kLabel, {Bare(SM4_OPERAND_LABEL, 1)}), I(kCall, {Bare(SM4_OPERAND_LABEL, 2)}), Ret(),
                          I(kLabel, {Bare(SM4_OPERAND_LABEL, 2)}), Ret()});
       },
       kAccept},
      {"sync in a pixel shader: UAV global", PS, [] { return Ps50({I(kSync, {}, 1u << 3)}); }, kAccept},
      {"sync in a pixel shader: group shared", PS, [] { return Ps50({I(kSync, {}, 1u << 1)}); }, kReject},
      {"sync in compute: UAV global and group", CS, [] { return Cs50({I(kSync, {}, 3u << 2)}); }, kReject},
      {"sync in compute: threads only", CS, [] { return Cs50({I(kSync, {}, 1u)}); }, kReject},
      {"sync in compute: group shared and threads", CS, [] { return Cs50({I(kSync, {}, 3u)}); }, kAccept},
   });
}

// A pixel shader input with interpolation mode 2. Components of one register must agree on the
// mode, which a row below tests by adding v1.y with mode 1.
Words PsInput(uint32_t reg, const char *mask)
{
   return I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, reg, mask)}, 2);  // linear
}

// Temps and indexable temps draw on one budget of 4096: 4000 + 96 just fits and 4000 + 200 does
// not. Reads and writes are checked per component, so after v1.x is declared, v1.xxxx is a valid
// read and v1.y is not. Of the thread groups, 1024 x 1 x 1 is accepted and 32 x 32 x 2, with 2048
// threads, is refused.
TEST(SM4ParseTable, RegistersAndDeclarations)
{
   RunTable({
      {"dcl_temps 4000 and an indexable temp of 200", PS,
       [] { return Ps50({Temps(4000), IW(kDclIndexableTemp, {0, 200, 4})}); }, kReject},
      {"dcl_temps 4000 and an indexable temp of 96", PS,
       [] { return Ps50({Temps(4000), IW(kDclIndexableTemp, {0, 96, 4})}); }, kAccept},
      {"dcl_temps twice", PS, [] { return Ps50({Temps(1), Temps(1)}); }, kReject},
      {"dcl_temps 4097", PS, [] { return Ps50({Temps(4097)}); }, kReject},
      {"read v1.x after declaring v1.x", PS,
       [] { return Ps50({PsInput(1, "x"), Temps(1), Mov(Dst(0, 0), Sel(1, 1, 'x'))}); }, kAccept},
      {"read v1.xxxx after declaring v1.x", PS,
       [] { return Ps50({PsInput(1, "x"), Temps(1), Mov(Dst(0, 0), Src(1, 1, "xxxx"))}); }, kAccept},
      {"read v1.y after declaring v1.x", PS,
       [] { return Ps50({PsInput(1, "x"), Temps(1), Mov(Dst(0, 0), Sel(1, 1, 'y'))}); }, kReject},
      {"v1.x declared twice", PS, [] { return Ps50({PsInput(1, "x"), PsInput(1, "xy")}); }, kReject},
      {"v1.x then v1.y with another interpolation", PS,
       [] { return Ps50({PsInput(1, "x"), I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1, "y")}, 1)}); }, kReject},
      {"v32 in a pixel shader", PS, [] { return Ps50({PsInput(32, "x")}); }, kReject},
      {"relative v inside a declared range", PS,
       [] {
          // dcl_index_range starts at v0 and spans two registers, so v0 and v1 may be addressed by
          // a register. In 5.0 a relative input read needs such a range; the 4.0 row below is
          // accepted without one.
          return Ps50({PsInput(0, "xyzw"), PsInput(1, "xyzw"), IW(kDclIndexRange, {}, {Dst(1, 0)}, {2}), Temps(1),
                       Mov(Dst(0, 0), WithRelative(Src(1, 0), 0, 3, RelR(0)))});
       },
       kAccept},
      {"relative v without a range", PS,
       [] {
          return Ps50({PsInput(0, "xyzw"), Temps(1), Mov(Dst(0, 0), WithRelative(Src(1, 0), 0, 3, RelR(0)))});
       },
       kReject},
      {"relative v without a range, 4.0 with extensions", PS,
       [] {
          return Program(kPixel, 0x40, {PsInput(0, "xyzw"), Temps(1),
                                        Mov(Dst(0, 0), WithRelative(Src(1, 0), 0, 3, RelR(0))), Ret()});
       },
       kAccept},
      {"index range end overflows", PS,
       [] { return Ps50({IW(kDclIndexRange, {}, {Dst(1, 1)}, {0xFFFFFFFF})}); }, kReject},
      {"overlapping input ranges", PS,
       [] {
          // The first range covers v0 and v1, the second v1 and v2, so they share v1.
          return Ps50({IW(kDclIndexRange, {}, {Dst(1, 0)}, {2}), IW(kDclIndexRange, {}, {Dst(1, 1)}, {2})});
       },
       kReject},
      {"output range end overflows", VS,
       [] { return Program(kVertex, 0x41, {IW(kDclIndexRange, {}, {Dst(2, 30)}, {0xFFFFFFF0}), Ret()}); },
       kReject},
      {"o15 in vs_4_0", VS, [] { return Program(kVertex, 0x40, {I(kDclOutput, {Dst(2, 15)}), Ret()}); }, kAccept},
      {"o16 in vs_4_0", VS, [] { return Program(kVertex, 0x40, {I(kDclOutput, {Dst(2, 16)}), Ret()}); }, kReject},
      {"write an undeclared output", VS,
       [] { return Program(kVertex, 0x40, {I(kDclOutput, {Dst(2, 0, "x")}), Mov(Dst(2, 0, "xy"), Imm4(0, 0, 0, 0)), Ret()}); },
       kReject},
      {"oDepth declared twice", PS,
       [] {
          // The two operand types differ, but both are the shader's depth output, and it can be
          // declared once.
          return Ps50({I(kDclOutput, {Dst0(SM4_OPERAND_OUTPUT_DEPTH, 1)}),
                       I(kDclOutput, {Dst0(SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL, 1)})});
       },
       kReject},
      {"oDepth in a vertex shader", VS,
       [] { return Program(kVertex, 0x40, {I(kDclOutput, {Dst0(SM4_OPERAND_OUTPUT_DEPTH, 1)}), Ret()}); },
       kReject},
      {"compute shader without dcl_thread_group", CS,
       [] { return Program(kCompute, 0x50, {Ret()}); }, kReject},
      {"vertex shader with dcl_thread_group", VS,
       [] { return Program(kVertex, 0x50, {ThreadGroup(1, 1, 1), Ret()}); }, kReject},
      {"thread group 1024x1x1", CS, [] { return Program(kCompute, 0x50, {ThreadGroup(1024, 1, 1), Ret()}); },
       kAccept},
      {"thread group 32x32x2", CS, [] { return Program(kCompute, 0x50, {ThreadGroup(32, 32, 2), Ret()}); },
       kReject},
      {"thread group declared twice", CS,
       [] { return Program(kCompute, 0x50, {ThreadGroup(1, 1, 1), ThreadGroup(1, 1, 1), Ret()}); }, kReject},
      {"thread group word missing", CS,
       [] { return Program(kCompute, 0x50, {Cut(ThreadGroup(1, 1, 1)), Ret()}); }, kReject},
      {"system value 23 in 5.0", VS,
       [] { return Program(kVertex, 0x50, {IW(kDclOutputSiv, {}, {Dst(2, 0)}, {23}), Ret()}); }, kReject},
      {"system value 11 in 4.0", VS,
       [] { return Program(kVertex, 0x40, {IW(kDclOutputSiv, {}, {Dst(2, 0)}, {11}), Ret()}); }, kReject},
      {"position output", VS,
       [] { return Program(kVertex, 0x40, {IW(kDclOutputSiv, {}, {Dst(2, 0)}, {1}), Ret()}); }, kAccept},
   });
}

// Puts the caller's instructions before a fixed ending: an input primitive, a maximum vertex count
// of 1 and ret. Rows that test one of these declarations build the program themselves.
Words GsHeader(std::initializer_list<Words> code)
{
   Words w{0x50 | kGeometry << 16, 0};
   for (const Words &i : code) {
      Append(w, i);
   }
   Append(w, I(kDclInputPrimitive, {}, 1));
   Append(w, IW(kDclMaxOutputVertexCount, {1}));
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

Words Stream(uint32_t n)
{
   return I(kDclStream, {Bare(SM4_OPERAND_STREAM, n)});
}

// Builds a hs_5_0 stream with its declarations and one open fork phase, and places the caller's
// code in that phase. The final ret closes whichever phase is open last, so code that starts a
// second phase must supply the ret that ends the first. There is no control-point phase, so the
// control points pass through unchanged.
Words HullProgram(std::initializer_list<Words> code, const Signature *sig, uint32_t inputCps = 3)
{
   std::vector<Words> all = {I(kHsDecls), I(kDclInputControlPointCount, {}, inputCps),
                             I(kDclOutputControlPointCount, {}, 3), I(kDclTessDomain, {}, 2),
                             I(kDclTessPartitioning, {}, 1), I(kDclTessOutputPrimitive, {}, 3),
                             I(kHsForkPhase), IW(153, {1})};
   for (const Words &i : code) {
      all.push_back(i);
   }
   all.push_back(Ret());
   Words w{0x50 | kHull << 16, 0};
   for (const Words &i : all) {
      Append(w, i);
   }
   // Set before the signature is appended, because the length covers the code and the block has to
   // lie behind it.
   w[1] = static_cast<uint32_t>(w.size());
   if (sig != nullptr) {
      w.push_back(kSM4SignatureMagic);
      w.push_back(static_cast<uint32_t>(sig->in.size()));
      w.push_back(static_cast<uint32_t>(sig->out.size()));
      w.push_back(static_cast<uint32_t>(sig->pc.size()));
      // The lists must be written in the order of the three counts above, as nothing in the block
      // marks where one list ends and the next begins. The five words of an entry follow the field
      // order of SM4SignatureEntry.
      for (const auto *list : {&sig->in, &sig->out, &sig->pc}) {
         for (const SM4SignatureEntry &e : *list) {
            w.insert(w.end(), {e.registerIndex, e.semanticName, e.mask, e.componentType, e.minPrecision});
         }
      }
   }
   return w;
}

// Indexable temps are known only to the scope that declares them: a later
// declaration of a lower index keeps the higher one, a hull phase does not
// see an earlier phase's, and a stream does not see those of the stream
// parsed before it.
TEST(SM4ParseTable, IndexableTempScopes)
{
   // x reads one element of an indexable temp into r0, and dclX declares one with four components.
   // The rows capture both by reference, which works because RunTable finishes before they go out
   // of scope.
   auto x = [](uint32_t index, uint32_t element) { return Mov(Dst(0, 0), Src2(3, index, element)); };
   auto dclX = [](uint32_t index, uint32_t size) { return IW(kDclIndexableTemp, {index, size, 4}); };
   // The order of the rows is part of the test. The x4095 row makes the parser handle the highest
   // index used here, and the two rows after it read x7 and x4095 undeclared, so anything left
   // over from that stream would make them pass. In the first rows x5 has four elements and x2 has
   // two, and x3 lies between them undeclared.
   RunTable({
      {"x5 then x2: x5[3]", PS, [&] { return Ps50({Temps(1), dclX(5, 4), dclX(2, 2), x(5, 3)}); }, kAccept},
      {"x5 then x2: x2[2]", PS, [&] { return Ps50({Temps(1), dclX(5, 4), dclX(2, 2), x(2, 2)}); }, kReject},
      {"x5 then x2: x3[0]", PS, [&] { return Ps50({Temps(1), dclX(5, 4), dclX(2, 2), x(3, 0)}); }, kReject},
      {"x2 declared twice after x5", PS, [&] { return Ps50({Temps(1), dclX(5, 4), dclX(2, 2), dclX(2, 2)}); },
       kReject},
      {"x4095[0]", PS, [&] { return Ps50({Temps(1), dclX(4095, 1), x(4095, 0)}); }, kAccept},
      {"x4095 and x7 of the stream before", PS, [&] { return Ps50({Temps(1), x(7, 0)}); }, kReject},
      {"x4095 of the streams before", PS, [&] { return Ps50({Temps(1), x(4095, 0)}); }, kReject},
      {"hull: x1 of an earlier fork phase", HS,
       [&] {
          // The ret ends the first fork phase and the next instruction opens a second. Temps are
          // declared again there because they belong to a phase as well; x1 is not, so reading it
          // is refused.
          return HullProgram({Temps(1), dclX(1, 4), x(1, 0), Ret(), I(kHsForkPhase), IW(153, {1}), Temps(1), x(1, 0)},
                             nullptr);
       },
       kReject},
      {"hull: x1 declared again in a later fork phase", HS,
       [&] {
          return HullProgram({Temps(1), dclX(1, 4), x(1, 3), Ret(), I(kHsForkPhase), IW(153, {1}), Temps(1),
                              dclX(1, 2), x(1, 1)},
                             nullptr);
       },
       kAccept},
      {"hull: x1[3] of an earlier phase's size", HS,
       [&] {
          // x1 has four elements in the first phase and two in the second. Element 3 fits just the
          // old size, so the size must be replaced along with the declaration.
          return HullProgram({Temps(1), dclX(1, 4), x(1, 3), Ret(), I(kHsForkPhase), IW(153, {1}), Temps(1),
                              dclX(1, 2), x(1, 3)},
                             nullptr);
       },
       kReject},
   });
}

// Covers what is particular to geometry and hull shaders. Outputs are tracked per stream and per
// fork phase, so o0 may appear once in each. For 2-D inputs the first index is the vertex count,
// which has to agree between declarations and stay at or below 32.
TEST(SM4ParseTable, GeometryAndHull)
{
   // Static, so that lambdas without a capture can take its address. Input and output match in
   // register and mask and differ in semanticName, which is tolerated when control points pass
   // through. otherMask narrows the output to xyz, and that is refused.
   static const Signature passThrough{{Entry(0, 0xF, 0)}, {Entry(0, 0xF, 1)}, {Entry(0, 1, 11)}};
   static const Signature otherMask{{Entry(0, 0xF, 0)}, {Entry(0, 0x7, 0)}, {}};
   RunTable({
      {"geometry shader", GS, [] { return GsHeader({I(kDclOutputTopology, {}, 1)}); }, kAccept},
      {"dcl_maxout 0", GS,
       [] {
          return Program(kGeometry, 0x40, {I(kDclInputPrimitive, {}, 1), IW(kDclMaxOutputVertexCount, {0}), Ret()});
       },
       kReject},
      {"dcl_gs_instance_count 1", GS, [] { return GsHeader({IW(kDclGsInstanceCount, {1})}); }, kAccept},
      {"dcl_gs_instance_count 0", GS, [] { return GsHeader({IW(kDclGsInstanceCount, {0})}); }, kReject},
      {"dcl_gs_instance_count 33", GS, [] { return GsHeader({IW(kDclGsInstanceCount, {33})}); }, kReject},
      {"o0.x in streams 0 and 1", GS,
       [] {
          return GsHeader({Stream(0), I(kDclOutput, {Dst(2, 0, "x")}), Stream(1), I(kDclOutput, {Dst(2, 0, "x")}),
                           I(kDclOutputTopology, {}, 1)});
       },
       kAccept},
      {"o0.x twice in one stream", GS,
       [] {
          return GsHeader({Stream(0), I(kDclOutput, {Dst(2, 0, "x")}), I(kDclOutput, {Dst(2, 0, "x")})});
       },
       kReject},
      {"stream declared twice", GS, [] { return GsHeader({Stream(0), Stream(0)}); }, kReject},
      {"stream after an implicit one", GS,
       [] { return GsHeader({I(kDclOutput, {Dst(2, 0, "x")}), Stream(0)}); }, kReject},
      {"stream 4", GS, [] { return GsHeader({Stream(4)}); }, kReject},
      {"emit to an undeclared stream", GS,
       [] { return GsHeader({Stream(0), I(kEmitStream, {Bare(SM4_OPERAND_STREAM, 1)})}); }, kReject},
      {"2-D input v[3][0]", GS,
       [] { return GsHeader({I(kDclInput, {Dst2(1, 3, 0)}), I(kDclInput, {Dst2(1, 3, 1)})}); }, kAccept},
      {"2-D inputs with different vertex counts", GS,
       [] { return GsHeader({I(kDclInput, {Dst2(1, 3, 0)}), I(kDclInput, {Dst2(1, 2, 1)})}); }, kReject},
      {"2-D input with 33 vertices", GS, [] { return GsHeader({I(kDclInput, {Dst2(1, 33, 0)})}); }, kReject},
      {"hull output differs from input only in semanticName", HS,
       [] { return HullProgram({}, &passThrough); }, kAccept},
      {"hull output with another mask", HS, [] { return HullProgram({}, &otherMask); }, kReject},
      {"hull without hs_decls", HS, [] { return Program(kHull, 0x50, {I(kHsForkPhase), Ret()}); }, kReject},
      {"hull: 32 input but 3 output control points, no control-point phase", HS, [] { return HullProgram({}, nullptr, 32); }, kReject},
      {"hull: 33 input control points", HS,
       [] {
          return Program(kHull, 0x50, {I(kHsDecls), I(kDclInputControlPointCount, {}, 33), I(kHsForkPhase), Ret()});
       },
       kReject},
      {"hull: 32 input control points, none output", HS,
       [] {
          // With no output control points there is nothing to pass through, so 32 inputs are
          // accepted. HullProgram declares three outputs, and with 32 inputs it is refused because
          // the counts differ.
          return Program(kHull, 0x50, {I(kHsDecls), I(kDclInputControlPointCount, {}, 32), I(kHsForkPhase), Ret()});
       },
       kAccept},
      {"hull: fork phase declares vicp", HS,
       [] { return HullProgram({I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 3, 0)})}, nullptr); }, kAccept},
      {"hull: vicp count above the declared one", HS,
       [] { return HullProgram({I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 4, 0)})}, nullptr); }, kReject},
      {"hull: o0 in two fork phases", HS,
       [] {
          // Each fork phase declares o0 once, which is accepted. The next row declares it twice
          // within one phase and is refused.
          return HullProgram({I(kDclOutput, {Dst(2, 0)}), Ret(), I(kHsForkPhase), IW(153, {1}),
                              I(kDclOutput, {Dst(2, 0)})},
                             nullptr);
       },
       kAccept},
      {"hull: o0 twice in one fork phase", HS,
       [] { return HullProgram({I(kDclOutput, {Dst(2, 0)}), I(kDclOutput, {Dst(2, 0)})}, nullptr); }, kReject},
      {"hull: dcl_temps outside a phase", HS,
       [] { return Program(kHull, 0x50, {I(kHsDecls), Temps(1), I(kHsForkPhase), Ret()}); }, kReject},
   });
}

// Each mended fault, with the stream it now refuses and one it still takes.
TEST(SM4ParseTable, MendedFaults)
{
   // The groups test separate rules: input registers can't be written, a UAV stride is a multiple
   // of 4 up to 2048, shared memory has a total limit, and a switch must begin with a label or its
   // end. The refused strides each break one part of their rule: 2 and 6 are not multiples of 4,
   // and 2052 is one but too large.
   RunTable({
      {"dcl_input vCoverageMask", PS,
       [] { return Ps50({I(kDclInput, {Dst0(SM4_OPERAND_INPUT_COVERAGE_MASK, 1)})}); }, kAccept},
      {"mov vCoverageMask, r0.x", PS,
       [] {
          // A declaration names the input in destination form, so the operand itself is well
          // formed. What is refused is using it as the destination of an instruction. The declared
          // input and temp leave no other reason.
          return Ps50({I(kDclInput, {Dst0(SM4_OPERAND_INPUT_COVERAGE_MASK, 1)}), Temps(1),
                       Mov(Dst0(SM4_OPERAND_INPUT_COVERAGE_MASK, 1), Sel(0, 0, 'x'))});
       },
       kReject},
      {"dcl_input vThreadID.xyz", CS,
       [] { return Cs50({I(kDclInput, {Dst0(SM4_OPERAND_INPUT_THREAD_ID, 2, "xyz")})}); }, kAccept},
      {"mov vThreadID.xyz, r0", CS,
       [] {
          return Cs50({I(kDclInput, {Dst0(SM4_OPERAND_INPUT_THREAD_ID, 2, "xyz")}), Temps(1),
                       Mov(Dst0(SM4_OPERAND_INPUT_THREAD_ID, 2, "xyz"), Src(0, 0))});
       },
       kReject},
      {"mov vThreadIDInGroupFlattened, r0.x", CS,
       [] {
          return Cs50({I(kDclInput, {Dst0(36, 0)}), Temps(1), Mov(Dst0(36, 0), Sel(0, 0, 'x'))});
       },
       kReject},
      {"dcl_uav_structured stride 4", PS,
       [] { return Ps50({IW(kDclUavStructured, {}, {Bare(SM4_OPERAND_UAV, 0)}, {4})}); }, kAccept},
      {"dcl_uav_structured stride 2048", PS,
       [] { return Ps50({IW(kDclUavStructured, {}, {Bare(SM4_OPERAND_UAV, 0)}, {2048})}); }, kAccept},
      {"dcl_uav_structured stride 2", PS,
       [] { return Ps50({IW(kDclUavStructured, {}, {Bare(SM4_OPERAND_UAV, 0)}, {2})}); }, kReject},
      {"dcl_uav_structured stride 6", PS,
       [] { return Ps50({IW(kDclUavStructured, {}, {Bare(SM4_OPERAND_UAV, 0)}, {6})}); }, kReject},
      {"dcl_uav_structured stride 2052", PS,
       [] { return Ps50({IW(kDclUavStructured, {}, {Bare(SM4_OPERAND_UAV, 0)}, {2052})}); }, kReject},
      {"two 16 KB shared arrays", CS,
       [] {
          return Cs50({IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 0)}, {16384}),
                       IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 1)}, {16384})});
       },
       kAccept},
      {"shared memory total 32772 bytes", CS,
       [] {
          // Each array is small enough alone. The limit applies to the sum: 16384 + 16384 = 32768
          // bytes is accepted above, and four more bytes go over it.
          return Cs50({IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 0)}, {16384}),
                       IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 1)}, {16384}),
                       IW(kDclTgsmRaw, {}, {Bare(SM4_OPERAND_TGSM, 2)}, {4})});
       },
       kReject},
      {"structured shared 4 x 8192", CS,
       [] { return Cs50({IW(kDclTgsmStructured, {}, {Bare(SM4_OPERAND_TGSM, 0)}, {4, 8192})}); }, kAccept},
      {"structured shared 8 x 8192", CS,
       [] { return Cs50({IW(kDclTgsmStructured, {}, {Bare(SM4_OPERAND_TGSM, 0)}, {8, 8192})}); }, kReject},
      {"structured shared 32768 x 8192", CS,
       [] { return Cs50({IW(kDclTgsmStructured, {}, {Bare(SM4_OPERAND_TGSM, 0)}, {32768, 8192})}); }, kReject},
      {"switch then mov", VS,
       [] {
          // Code between switch and the first label could not be reached. Below, an empty switch
          // and one that starts with default are accepted.
          return Program(kVertex, 0x40, {Temps(1), I(kSwitch, {Sel(0, 0, 'x')}), Mov(Dst(0, 0), Src(0, 0)),
                                         I(kDefault), I(kBreak), I(kEndswitch), Ret()});
       },
       kReject},
      {"switch then endswitch", VS,
       [] { return Program(kVertex, 0x40, {Temps(1), I(kSwitch, {Sel(0, 0, 'x')}), I(kEndswitch), Ret()}); },
       kAccept},
      {"switch then default", VS,
       [] {
          return Program(kVertex, 0x40, {Temps(1), I(kSwitch, {Sel(0, 0, 'x')}), I(kDefault),
                                         Mov(Dst(0, 0), Src(0, 0)), I(kBreak), I(kEndswitch), Ret()});
       },
       kAccept},
   });
}

// Declares function body 0, a function table that lists it and an interface that uses the table.
// tableCount is the number of body ids the table claims, while one is written. interfaceWord holds
// the array length in its upper half and the number of table ids in its lower half, so 1u << 16 |
// 1 describes one element with one table.
Words InterfaceProgram(uint32_t tableCount, uint32_t interfaceWord)
{
   Words table = {0, tableCount, 0};
   return Ps50({IW(kDclFunctionBody, {0}), IW(kDclFunctionTable, table),
                IW(kDclInterface, {0, 1, interfaceWord, 0})});
}

// The first two rows use the same stream, so the interface setting alone decides between them. The
// others keep it on and break one count or id. A table that claims 0xFFFFFFFF bodies must be
// refused by comparing the count with the words present, and not by trying to read that many.
TEST(SM4ParseTable, DynamicLinking)
{
   RunTable({
      {"interfaces, setting on", PS, [] { return InterfaceProgram(1, 1u << 16 | 1); }, kAccept, 3, true},
      {"interfaces, setting off", PS, [] { return InterfaceProgram(1, 1u << 16 | 1); }, kReject},
      {"function table count 0xFFFFFFFF", PS, [] { return InterfaceProgram(0xFFFFFFFF, 1u << 16 | 1); }, kReject,
       3, true},
      {"function table of an undeclared body", PS,
       [] { return Ps50({IW(kDclFunctionTable, {0, 1, 7})}); }, kReject, 3, true},
      {"interface array past id 252", PS,
       [] {
          return Ps50({IW(kDclFunctionBody, {0}), IW(kDclFunctionTable, {0, 1, 0}),
                       IW(kDclInterface, {252, 1, 2u << 16 | 1, 0})});
       },
       kReject, 3, true},
      {"interface array length 0xFFFF", PS,
       [] {
          return Ps50({IW(kDclFunctionBody, {0}), IW(kDclFunctionTable, {0, 1, 0}),
                       IW(kDclInterface, {0, 1, 0xFFFFu << 16 | 1, 0})});
       },
       kReject, 3, true},
      {"interface table ids missing", PS,
       [] {
          return Ps50({IW(kDclFunctionBody, {0}), IW(kDclFunctionTable, {0, 1, 0}),
                       IW(kDclInterface, {0, 1, 1u << 16 | 2, 0})});
       },
       kReject, 3, true},
   });
}

}  // namespace
