// The vertex-shader translator at the TARGI level: assembled vs_1_0 to
// vs_3_0 streams through ShaderTrans_TranslateVS, read back as printed
// programs. Every accepted program reads back and survives printing and
// parsing word for word.
#include <algorithm>
#include <cstring>

#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/shaderTransVSTestUtil.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"

namespace {

using Lines = std::vector<std::string>;

// The version tokens order by release: vs_1_1 is 0xFFFE0101 and vs_2_0 is 0xFFFE0200, so a test
// may write version >= kVS20. The comparison matters where instruction tokens are built by hand,
// because from vs_2_0 on the token carries its parameter count while earlier versions leave those
// bits zero.
constexpr uint32_t kVS10 = SM3_Version(false, 1, 0);
constexpr uint32_t kVS11 = SM3_Version(false, 1, 1);
constexpr uint32_t kVS20 = SM3_Version(false, 2, 0);
constexpr uint32_t kVS30 = SM3_Version(false, 3, 0);
// Bit 13 of a parameter token marks relative addressing and is ORed onto a finished operand. From
// vs_2_0 on the token naming the address register must follow directly, as in Cs(10) | kRel, A0x;
// in vs_1_1 no such token follows and a0.x is implied.
constexpr uint32_t kRel = 1u << 13;

// These numbers are the opcodes of the token format, so they must not be renumbered or reordered.
// A few streams below pass a plain number instead: 2 is add, 20 is m4x4 and 23 is m3x3, which has
// no enumerator here.
enum : uint32_t {
   OP_NOP = 0,
   OP_MOV = 1,
   OP_ADD = 2,
   OP_SUB = 3,
   OP_MUL = 5,
   OP_RCP = 6,
   OP_SLT = 12,
   OP_SGE = 13,
   OP_EXP = 14,
   OP_LIT = 16,
   OP_M4X4 = 20,
   OP_M3X2 = 24,
   OP_CALL = 25,
   OP_CALLNZ = 26,
   OP_LOOP = 27,
   OP_RET = 28,
   OP_ENDLOOP = 29,
   OP_LABEL = 30,
   OP_POW = 32,
   OP_SGN = 34,
   OP_ABS = 35,
   OP_REP = 38,
   OP_ENDREP = 39,
   OP_IF = 40,
   OP_ELSE = 42,
   OP_ENDIF = 43,
   OP_MOVA = 46,
   OP_EXPP = 78,
   OP_LOGP = 79,
   OP_CMP = 88,
   OP_TEXLDD = 93,
   OP_SETP = 94,
   OP_TEXLDL = 95,
};

// The write mask has x in bit 0 up to w in bit 3, so 0xA writes yw, 0x5 writes xz and the default
// 0xF writes the whole register.
constexpr uint32_t Rd(uint32_t n, uint32_t mask = 0xF)
{
   return SM3_Dst(SM3_REG_TEMP, n, mask);
}
// The modifier is the format's source modifier number. The streams here use 1 for negate, 2 for
// bias, 12 for negated absolute value and 13 for not.
constexpr uint32_t Rs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(SM3_REG_TEMP, n, swz, mod);
}
constexpr uint32_t Vs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW)
{
   return SM3_Src(SM3_REG_INPUT, n, swz);
}
constexpr uint32_t Cs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW)
{
   return SM3_Src(SM3_REG_CONST, n, swz);
}
// One register type serves two meanings by version: Od(n) is texture coordinate output oTn before
// vs_3_0 and the general output on in vs_3_0, where it needs a dcl before it is written.
constexpr uint32_t Od(uint32_t n, uint32_t mask = 0xF)
{
   return SM3_Dst(SM3_REG_OUTPUT, n, mask);
}
// Rasteriser output 0 is the position; numbers 1 and 2 are fog and point size. The vs_3_0 streams
// that check a written position declare an o register with usage 0 for it instead.
constexpr uint32_t PosD = SM3_Dst(SM3_REG_RASTOUT, 0);
// The loop counter register has two roles in a stream: the required first operand of loop, and the
// token after a relative operand such as v[aL + 1].
constexpr uint32_t AL = SM3_Src(SM3_REG_LOOP, 0);
constexpr uint32_t A0x = SM3_Src(SM3_REG_ADDR, 0, SM3_SWZ_XXXX);

// Declarations of a stream.
SM3Asm &DclV(SM3Asm &a, uint32_t n, uint32_t usage = 0, uint32_t index = 0)
{
   // Usage is the declaration usage number, 0 for position, 3 for normal, 5 for texture
   // coordinate. DclV(a, 3, 5, 1) therefore declares v3 as texcoord1. The returned reference is
   // the assembler passed in, so calls may be chained or ignored.
   return a.Dcl(usage, index, SM3_Dst(SM3_REG_INPUT, n));
}

// Hands a result to the check shared with the other translator tests. Only the success flag, the
// words and the text are passed on, so constant references, defs, the float range and the usage
// list have to be checked by the test itself.
void CheckProgram(const VSResult &r, const std::string &name)
{
   DriverResult d;
   d.ok = r.ok;
   d.words = r.words;
   d.text = r.text;
   Driver_CheckProgram(d, name);
}

// The list holds the printed instructions without the declaration and immediate lines, and its
// last entry is END. Tests that compare a tail count on that and leave the final entry out.
Lines Instructions(const VSResult &r)
{
   return Driver_Instructions(r.text);
}

// Compares whole lines, so a different write mask or swizzle counts as absent. Use it where the
// position of the instruction does not matter, and compare the full list where order does.
bool Contains(const Lines &lines, const std::string &line)
{
   return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns the first match when equal lines repeat; SIZE_MAX means the line is absent and is not an
// index.
size_t IndexOf(const Lines &lines, const std::string &line)
{
   auto it = std::find(lines.begin(), lines.end(), line);
   return it == lines.end() ? SIZE_MAX : size_t(it - lines.begin());
}

std::string Join(const Lines &lines)
{
   std::string s;
   for (const std::string &l : lines) {
      s += l + "\n";
   }
   return s;
}

// Fixture for tests that change the global configuration. The strict shader model 3 and dump
// switches live in QELConfig, outside the fixture, so a value set by one test would otherwise
// carry over into the next.
class ShaderTransVSTest : public TARGIPoolTest {
 protected:
   void TearDown() override
   {
      // Resetting here rather than at the end of a test body also covers a test that leaves early
      // through a failed ASSERT. The base class is torn down last, after this class has undone its
      // own changes.
      QELConfig.qel_shim_strictSM3 = 0;
      QELConfig.qel_shim_dumpShaders = 0;
      TARGIPoolTest::TearDown();
   }
};

// ---------------------------------------------------------------- refusals

struct RefusalCase {
   const char *name;
   std::vector<uint32_t> tokens;
   // Left at its default this means no linkage, a key of zeros and no host capabilities, so no
   // input is supplied and no clip plane or point size is requested.
   VSOptions options;
};

// Builds the list of streams that must be refused, with a name to print when one is accepted. Many
// have a partner just inside the limit in the next test, such as oT8 here and oT7 there, so a
// changed limit needs both lists updated.
std::vector<RefusalCase> RefusalCases()
{
   std::vector<RefusalCase> c;
   auto add = [&](const char *name, std::vector<uint32_t> t, VSOptions o = VSOptions{}) {
      c.push_back({name, std::move(t), o});
   };
   // Used for the point size case alone: there the refusal depends on linkage, and the same kind
   // of declaration translates without it.
   VSOptions linked;
   linked.Linkage();
   // Frame and pre-scan.
   add("pixel version", SM3Asm(SM3_Version(true, 2, 0)).End());
   // Dropping the last word removes the 0xFFFF end token, so the stream stops after a complete
   // instruction. The translator has to notice the end from the token count it is given, without
   // reading on in search of the end token.
   add("no end token", [] {
      auto t = SM3Asm(kVS11).Op(OP_MOV, {PosD, Cs(0)}).End();
      t.pop_back();
      return t;
   }());
   add("oT8", SM3Asm(kVS11).Op(OP_MOV, {Od(8), Cs(0)}).End());
   add("oD2", SM3Asm(kVS11).Op(OP_MOV, {SM3_Dst(SM3_REG_ATTROUT, 2), Cs(0)}).End());
   add("oPts.y", SM3Asm(kVS11).Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 2, 0x2), Cs(0)}).End());
   add("rasteriser output 3", SM3Asm(kVS11).Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 3), Cs(0)}).End());
   add("psize index 1 under linkage",
       SM3Asm(kVS30).Dcl(4, 1, Od(4)).Op(OP_MOV, {Od(4, 1), Cs(0)}).End(), linked);
   // The ret ends the main program properly, which leaves the missing label 2 as the reason for
   // refusal. FlowControlShapes holds the accepted form with the label defined after the ret.
   add("call of an undefined label",
       SM3Asm(kVS20).Op(OP_CALL, {SM3_Src(SM3_REG_LABEL, 2)}).Op(OP_RET, {}).End());
   add("if left open", SM3Asm(kVS20).Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 0)}).End());
   // Operands.
   add("r32 source", SM3Asm(kVS11).Op(OP_MOV, {PosD, Rs(32)}).End());
   add("r32 destination", SM3Asm(kVS11).Op(OP_MOV, {Rd(32), Cs(0)}).End());
   // Matrix instructions read consecutive registers from the one named, so the range check must
   // cover the last row. Four rows from c253 reach c256, one past the end, and three rows from r30
   // in the next case reach r32.
   add("m4x4 rows past c255", SM3Asm(kVS11).Op(OP_M4X4, {PosD, Rs(0), Cs(253)}).End());
   add("m3x3 rows past r31", SM3Asm(kVS11).Op(23, {PosD, Rs(0), Rs(30)}).End());
   // Once a stream declares inputs, reading another one is refused. A stream with no input
   // declarations at all follows a different rule and reads inputs by register number, which
   // InputsAndTheUsageList covers.
   add("undeclared v2", [] {
      SM3Asm a(kVS11);
      DclV(a, 0);
      DclV(a, 1, 3);
      return a.Op(OP_MOV, {PosD, Vs(2)}).End();
   }());
   // The register files end at c255, i15 and b15, so this case and the next two name the first
   // register past each end. The accepted neighbours use the last valid one of each.
   add("c256", SM3Asm(kVS20).Op(OP_MOV, {PosD, Cs(256)}).End());
   add("i16", SM3Asm(kVS20).Op(OP_REP, {SM3_Src(SM3_REG_CONSTINT, 16)}).Op(OP_ENDREP, {}).End());
   add("b16", SM3Asm(kVS20).Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 16)}).Op(OP_ENDIF, {}).End());
   add("a1", SM3Asm(kVS11).Op(OP_MOV, {PosD, SM3_Src(SM3_REG_ADDR, 1)}).End());
   // A relative source may index constants through a0 in vs_2_0. This case breaks the rule on the
   // indexed file, while the next two keep the constant and break it on the index register: a1
   // does not exist and r0 is not an address register.
   add("relative temporary", SM3Asm(kVS20).Op(OP_MOV, {PosD, Rs(0) | kRel, A0x}).End());
   add("relative through a1",
       SM3Asm(kVS20).Op(OP_MOV, {PosD, Cs(0) | kRel, SM3_Src(SM3_REG_ADDR, 1)}).End());
   add("relative through a temporary", SM3Asm(kVS20).Op(OP_MOV, {PosD, Cs(0) | kRel, Rs(0)}).End());
   add("aL number 1", SM3Asm(kVS20).Op(OP_MOV, {PosD, SM3_Src(SM3_REG_LOOP, 1)}).End());
   add("misc-type source", SM3Asm(kVS20).Op(OP_MOV, {PosD, SM3_Src(SM3_REG_MISCTYPE, 0)}).End());
   add("relative temporary destination",
       SM3Asm(kVS30)
           .Op(OP_MOV, {SM3Asm_EncodeDst({SM3_REG_TEMP, 0, 0xF, 0, 0, true}), AL, Cs(0)})
           .End());
   // Output o1 is declared here, so the index register is the cause: outputs may be indexed by aL,
   // as RelativeOutputsGoThroughTheIndexableArray shows, but not by a0.
   add("o[a0 + 1]",
       SM3Asm(kVS30)
           .Dcl(5, 0, Od(1))
           .Op(OP_MOV, {SM3Asm_EncodeDst({SM3_REG_OUTPUT, 1, 0xF, 0, 0, true}), A0x, Cs(0)})
           .End());
   add("o3 written before its dcl", SM3Asm(kVS30).Op(OP_MOV, {Od(3), Cs(0)}).End());
   add("o12 destination", SM3Asm(kVS30).Op(OP_MOV, {Od(12), Cs(0)}).End());
   // Vertex samplers run from s0 to s3. Declaring a higher one without reading it is accepted and
   // ignored, as the s5 declaration among the neighbours shows, so the texldl is needed to get the
   // refusal.
   add("sampler s4", SM3Asm(kVS30)
                         .DclSampler(4, 2)
                         .Op(OP_TEXLDL, {Rd(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 4)})
                         .End());
   add("texldl without dcl s0",
       SM3Asm(kVS30).Op(OP_TEXLDL, {Rd(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 0)}).End());
   // A sampler register is a source only as texldl's sampler.
   add("mov of a sampler", SM3Asm(kVS30).DclSampler(0, 2).Op(OP_MOV, {Rd(0), SM3_Src(SM3_REG_SAMPLER, 0)}).End());
   add("add with a sampler second",
       SM3Asm(kVS30).DclSampler(0, 2).Op(2, {Rd(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 0)}).End());
   add("texldl with a sampler as coordinate", SM3Asm(kVS30)
                                                  .DclSampler(0, 2)
                                                  .Op(OP_TEXLDL, {Rd(0), SM3_Src(SM3_REG_SAMPLER, 0),
                                                                  SM3_Src(SM3_REG_SAMPLER, 0)})
                                                  .End());
   // Opcode 20 is m4x4, which expands into several row reads. The sampler check must therefore
   // also reach the operands of expanded instructions, not just those translated one to one.
   add("m4x4 rows from samplers",
       SM3Asm(kVS30).DclSampler(0, 2).Op(20, {Rd(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 0)}).End());
   // Declarations and definitions.
   add("dcl v16", SM3Asm(kVS20).Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 16)).End());
   add("dcl_position v0 twice", SM3Asm(kVS20)
                                    .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
                                    .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
                                    .End());
   // Outputs before vs_3_0 have fixed registers and fixed meanings, so a dcl has nothing to assign
   // and is refused whatever usage it names.
   add("output dcl in vs_2_0", SM3Asm(kVS20).Dcl(0, 0, Od(0)).End());
   add("dcl o12", SM3Asm(kVS30).Dcl(5, 0, Od(12)).End());
   // The declaration usages end at 13, which the neighbours accept, so 14 is the first number
   // without a meaning.
   add("output usage 14", SM3Asm(kVS30).Dcl(14, 0, Od(1)).End());
   add("dcl of a temporary", SM3Asm(kVS30).Dcl(0, 0, Rd(0)).End());
   add("def c300", SM3Asm(kVS20).Def(300, 1, 2, 3, 4).End());
   add("def c256", SM3Asm(kVS20).Def(256, 1, 2, 3, 4).End());
   add("defi i16", SM3Asm(kVS20).Defi(16, 1, 2, 3, 4).End());
   add("defb b16", SM3Asm(kVS20).Defb(16, true).End());
   // Instructions.
   add("mova to an output", SM3Asm(kVS20).Op(OP_MOVA, {PosD, Cs(0)}).End());
   // The opcodes in this case and the next are valid in pixel shaders but not in vertex shaders.
   // Their operands are well formed, so the refusal has to come from the shader type.
   add("cmp", SM3Asm(kVS20).Op(OP_CMP, {Rd(0), Cs(0), Cs(1), Cs(2)}).End());
   add("texldd", SM3Asm(kVS30)
                     .DclSampler(0, 2)
                     .Op(OP_TEXLDD, {Rd(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 0), Cs(1), Cs(2)})
                     .End());
   add("opcode 0x61", SM3Asm(kVS20).Op(0x61, {}).End());
   add("phase token", SM3Asm(kVS20).Raw(0xFFFD).End());
   add("loop on a temporary",
       SM3Asm(kVS20).Op(OP_LOOP, {Rs(0), SM3_Src(SM3_REG_CONSTINT, 0)}).Op(OP_ENDLOOP, {}).End());
   // A loop and a rep have separate closing instructions. Counting the nesting depth alone would
   // accept this stream, so the kind of the open block has to be compared as well.
   add("loop closed by endrep",
       SM3Asm(kVS20).Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)}).Op(OP_ENDREP, {}).End());
   add("endif without if", SM3Asm(kVS20).Op(OP_ENDIF, {}).End());
   add("label defined twice", SM3Asm(kVS20)
                                  .Op(OP_RET, {})
                                  .Op(OP_LABEL, {SM3_Src(SM3_REG_LABEL, 1)})
                                  .Op(OP_RET, {})
                                  .Op(OP_LABEL, {SM3_Src(SM3_REG_LABEL, 1)})
                                  .Op(OP_RET, {})
                                  .End());
   add("call of a temporary", SM3Asm(kVS20).Op(OP_CALL, {Rs(0)}).End());
   // The core's flow rules.
   add("else without if", SM3Asm(kVS20).Op(OP_ELSE, {}).End());
   // The block is closed correctly, which leaves the position of the ret as the fault of the
   // stream. A ret is accepted at the outer level, where it ends the main program or a subroutine.
   add("ret inside an if", SM3Asm(kVS20)
                               .Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 0)})
                               .Op(OP_RET, {})
                               .Op(OP_ENDIF, {})
                               .End());
   add("label inside an if", SM3Asm(kVS20)
                                 .Op(OP_RET, {})
                                 .Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 0)})
                                 .Op(OP_LABEL, {SM3_Src(SM3_REG_LABEL, 1)})
                                 .Op(OP_ENDIF, {})
                                 .End());
   {
      // Five loops exceed the nesting limit by one. They are closed again in equal number, so the
      // stream is balanced and depth is the sole reason to refuse it; four loops are accepted in
      // the next test.
      SM3Asm a(kVS20);
      for (int i = 0; i < 5; i++) {
         a.Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)});
      }
      for (int i = 0; i < 5; i++) {
         a.Op(OP_ENDLOOP, {});
      }
      add("five nested loops", a.End());
   }
   {
      // The same construction for if blocks, whose limit is 64 rather than four.
      SM3Asm a(kVS20);
      for (int i = 0; i < 65; i++) {
         a.Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 0)});
      }
      for (int i = 0; i < 65; i++) {
         a.Op(OP_ENDIF, {});
      }
      add("65 nested ifs", a.End());
   }
   return c;
}

TEST_F(ShaderTransVSTest, RefusedStreamsReturnFalse)
{
   for (const RefusalCase &c : RefusalCases()) {
      VSResult r = VS_Translate(c.tokens, c.options);
      EXPECT_FALSE(r.ok) << c.name;
      // VS_Translate fills the list with the unused marker before the call, so finding 0xFF
      // afterwards shows that the refused translation left it alone. Valid usages end at 13 and
      // cannot be mistaken for the marker.
      for (uint32_t i = 0; i < SHADERTRANS_VS_INPUTS; i++) {
         EXPECT_EQ(r.usage[i][0], 0xFF) << c.name << ": the input list is written only on success";
      }
   }
}

TEST_F(ShaderTransVSTest, AcceptedNeighboursOfTheRefusals)
{
   // The same rules one step inside their limits.
   struct Case {
      const char *name;
      std::vector<uint32_t> tokens;
   };
   // These two streams are built ahead because the table below takes finished token vectors and
   // loops cannot be written inside it. Both end exactly on the limit: four loops and 64 ifs.
   SM3Asm loops(kVS20), ifs(kVS20);
   for (int i = 0; i < 4; i++) {
      loops.Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)});
   }
   for (int i = 0; i < 4; i++) {
      loops.Op(OP_ENDLOOP, {});
   }
   for (int i = 0; i < 64; i++) {
      ifs.Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 0)});
   }
   for (int i = 0; i < 64; i++) {
      ifs.Op(OP_ENDIF, {});
   }
   // Besides the limits, the table fixes some less obvious allowances: an m4x4 starting at c252
   // ends on c255, and nops, comments and unused sampler declarations are skipped. In the last
   // case the if has no destination, so the predicate token comes first among its parameters
   // instead of second.
   const Case cases[] = {
       {"oT7 and oD1", SM3Asm(kVS11)
                           .Op(OP_MOV, {Od(7), Cs(0)})
                           .Op(OP_MOV, {SM3_Dst(SM3_REG_COLOROUT, 1), Cs(0)})
                           .End()},
       {"m4x4 rows c252 to c255", SM3Asm(kVS11).Op(OP_M4X4, {PosD, Rs(0), Cs(252)}).End()},
       {"r31", SM3Asm(kVS11).Op(OP_MOV, {Rd(31), Cs(0)}).Op(OP_MOV, {PosD, Rs(31)}).End()},
       {"c255, i15, b15", SM3Asm(kVS20)
                              .Op(OP_MOV, {PosD, Cs(255)})
                              .Op(OP_REP, {SM3_Src(SM3_REG_CONSTINT, 15)})
                              .Op(OP_ENDREP, {})
                              .Op(OP_IF, {SM3_Src(SM3_REG_CONSTBOOL, 15)})
                              .Op(OP_ENDIF, {})
                              .End()},
       {"def c255", SM3Asm(kVS20).Def(255, 1, 2, 3, 4).End()},
       {"dcl v15 and o11",
        SM3Asm(kVS30).Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 15)).Dcl(5, 0, Od(11)).End()},
       {"usage 13", SM3Asm(kVS30).Dcl(13, 0, Od(1)).End()},
       {"four nested loops", loops.End()},
       {"64 nested ifs", ifs.End()},
       {"mova r0.x", SM3Asm(kVS20).Op(OP_MOVA, {Rd(0, 1), Cs(0)}).End()},
       {"ignored sampler declarations",
        SM3Asm(kVS30).DclSampler(5, 2).DclSampler(1, 2).DclSampler(1, 4).DclSampler(2, 7).End()},
       {"nop and comment", SM3Asm(kVS20).Op(OP_NOP, {}).Comment({1, 2, 3}).End()},
       {"predicated instruction without destination",
        SM3Asm(kVS20)
            .OpEx({OP_IF, 0, 0, true},
                  {SM3_Src(SM3_REG_PREDICATE, 0), SM3_Src(SM3_REG_CONSTBOOL, 0)})
            .Op(OP_ENDIF, {})
            .End()},
   };
   for (const Case &c : cases) {
      VSResult r = VS_Translate(c.tokens);
      // An ASSERT is used because a refused stream leaves the words and text of the result empty,
      // and CheckProgram would have nothing to examine.
      ASSERT_TRUE(r.ok) << c.name;
      CheckProgram(r, c.name);
   }
}

TEST_F(ShaderTransVSTest, RefusalsLogTheirPlaceInDebugBuilds)
{
   // The capture has to exist before the translation runs, since the messages are written during
   // the call. An output register past oT7 is found in the pre-scan, hence the function name
   // expected in the log, followed by one general message.
   LogCapture capture;
   VSResult r = VS_Translate(SM3Asm(kVS11).Op(OP_MOV, {Od(8), Cs(0)}).End());
   EXPECT_FALSE(r.ok);
   EXPECT_EQ(capture.Count("Shim3D: PrescanShader:"), QEL_BUILD_DEBUG ? 1u : 0u);
   EXPECT_EQ(capture.Count("Shader translation error."), QEL_BUILD_DEBUG ? 1u : 0u);
}

TEST_F(ShaderTransVSTest, RepeatedDefsStopAtTheImmediateLimit)
{
   // Every def of c0 with new values is a new immediate vector; the limit
   // check before each instruction refuses the shader before the emitter's
   // 4096 vectors run out. Below the margin the same stream translates.
   for (uint32_t defs : {1000u, 5000u}) {
      SM3Asm a(kVS20);
      for (uint32_t i = 0; i < defs; i++) {
         // Only x changes, but that is enough to make each vector distinct, so the emitter cannot
         // reuse an earlier immediate. A run of 1000 defs needs about 1000 vectors and fits; 5000
         // would pass the 4096 available.
         a.Def(0, float(i), 1.0f, 2.0f, 3.0f);
      }
      a.Op(OP_MOV, {PosD, Cs(0)});
      // A new capture for each run keeps the message counts from adding up over the loop.
      LogCapture capture;
      VSResult r = VS_Translate(a.End());
      // The figure 4000 merely separates the two runs and is not the translator's limit: 1000 is
      // below it and must pass, 5000 is above it and must be refused.
      EXPECT_EQ(r.ok, defs < 4000) << defs;
      if (!r.ok) {
         EXPECT_EQ(capture.Count("Shim3D: ShaderTrans_CheckLimits:"), QEL_BUILD_DEBUG ? 1u : 0u);
      }
   }
}

TEST_F(ShaderTransVSTest, DumpShadersDisassemblesTheInputInDebugBuilds)
{
   const std::vector<uint32_t> t = SM3Asm(kVS11).Op(OP_MOV, {PosD, Cs(0)}).End();
   for (uint8_t dump : {0, 1}) {
      QELConfig.qel_shim_dumpShaders = dump;
      LogCapture capture;
      ASSERT_TRUE(VS_Translate(t).ok);
      // The listing needs both a debug build and the switch, so the other combinations expect a
      // count of zero for the same text.
      const uint32_t want = QEL_BUILD_DEBUG && dump ? 1u : 0u;
      EXPECT_EQ(capture.Count("--- input ---"), want);
      // The disassembler's listing, not the tokens as hex words.
      EXPECT_EQ(capture.Count("vs_1_1\n"), want);
      EXPECT_EQ(capture.Count("mov oPos, c0\n"), want);
      EXPECT_EQ(capture.Count("0xfffe0101"), 0u);
   }
}

TEST_F(ShaderTransVSTest, PointSizeWithAnotherUsageIndexNeedsTheRequestUnderLinkage)
{
   // dcl_psize1 o4 sets the point size, but only the key's request gives the
   // scan a (PSIZE, 0) slot for its output; without linkage the output goes
   // by semantic.
   const std::vector<uint32_t> t = SM3Asm(kVS30)
                                       .Dcl(0, 0, Od(0))
                                       .Dcl(4, 1, Od(4))
                                       .Op(OP_MOV, {Od(0), Cs(0)})
                                       .Op(OP_MOV, {Od(4, 1), Cs(1)})
                                       .End();
   struct Case {
      bool linkage;
      uint8_t options;
      bool ok;
      const char *psize;
   };
   // Option 0x80 is bit 7, the point size request. The declared register number 4 does not reach
   // the result in either accepted case: position holds OUT[0] and the point size lands in OUT[1].
   const Case cases[] = {
       {true, 0, false, nullptr},
       {true, 0x80, true, "DCL OUT[1].x, PSIZE"}, // the first free slot after o0
       {false, 0, true, "DCL OUT[1].x, PSIZE"},
   };
   for (const Case &c : cases) {
      VSOptions o;
      o.Linkage(c.linkage).Options(c.options);
      LogCapture capture;
      VSResult r = VS_Translate(t, o);
      ASSERT_EQ(r.ok, c.ok) << c.linkage << " " << int(c.options);
      if (c.ok) {
         EXPECT_NE(r.text.find(c.psize), std::string::npos) << r.text;
         CheckProgram(r, "psize1");
      } else {
         // The message names the point size step, which shows that the stream passed the pre-scan
         // and was refused for want of an output slot.
         EXPECT_EQ(capture.Count("ShaderTrans_EmitVSPointSize"), QEL_BUILD_DEBUG ? 1u : 0u);
      }
   }
}

// ---------------------------------------------------------------- outputs

TEST_F(ShaderTransVSTest, FixedOutputsAreInitialisedAndPlaced)
{
   // oD0 and oT3 only: one MOV of (0, 0, 0, 1) to oT3 and a saturating one
   // to oD0 before the first translated instruction; with linkage oT3 is
   // register 6 and oD0 register 1, oFog 11, oPts 12.
   const std::vector<uint32_t> t = SM3Asm(kVS11)
                                       .Op(OP_MOV, {SM3_Dst(SM3_REG_ATTROUT, 0), Cs(0)})
                                       .Op(OP_MOV, {Od(3), Cs(1)})
                                       .Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 1, 1), Cs(2)})
                                       .Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 2, 1), Cs(3)})
                                       .Op(OP_MOV, {PosD, Cs(4)})
                                       .End();
   struct Case {
      bool linkage;
      Lines decls;
      Lines code;
   };
   // IMM[0].xxxy is (0, 0, 0, 1). Fog is written under mask x, so its yzw keep the values from the
   // initial MOV. The point size is written to TEMP[0] first, because it still has to be clamped
   // between CONSTSCRATCH[0].x and .y at the end of the program. This is why its final MIN comes
   // after the position write, although the stream writes oPts before oPos.
   const Case cases[] = {
       {true,
        {"DCL OUT[0], POSITION", "DCL OUT[1], COLOR", "DCL OUT[6], GENERIC[3]", "DCL OUT[11], FOG",
         "DCL OUT[12].x, PSIZE"},
        {"MOV OUT[6], IMM[0].xxxy", "MOV_SAT OUT[1], IMM[0].xxxy", "MOV OUT[11], IMM[0].xxxy",
         "MOV_SAT OUT[1], CONST[0]", "MOV OUT[6], CONST[1]", "MOV OUT[11].x, CONST[2]",
         "MOV TEMP[0].x, CONST[3]", "MOV OUT[0], CONST[4]",
         "MAX TEMP[0].x, TEMP[0].xxxx, CONSTSCRATCH[0].xxxx",
         "MIN OUT[12].x, TEMP[0].xxxx, CONSTSCRATCH[0].yyyy", "END"}},
       {false,
        {"DCL OUT[0], POSITION", "DCL OUT[1], COLOR", "DCL OUT[2], GENERIC[3]", "DCL OUT[3], FOG",
         "DCL OUT[4].x, PSIZE"},
        {"MOV OUT[2], IMM[0].xxxy", "MOV_SAT OUT[1], IMM[0].xxxy", "MOV OUT[3], IMM[0].xxxy",
         "MOV_SAT OUT[1], CONST[0]", "MOV OUT[2], CONST[1]", "MOV OUT[3].x, CONST[2]",
         "MOV TEMP[0].x, CONST[3]", "MOV OUT[0], CONST[4]",
         "MAX TEMP[0].x, TEMP[0].xxxx, CONSTSCRATCH[0].xxxx",
         "MIN OUT[4].x, TEMP[0].xxxx, CONSTSCRATCH[0].yyyy", "END"}},
   };
   for (const Case &c : cases) {
      VSOptions o;
      o.Linkage(c.linkage);
      VSResult r = VS_Translate(t, o);
      ASSERT_TRUE(r.ok);
      CheckProgram(r, "outputs");
      // The newline in the search ties the match to the end of the line, so COLOR cannot be
      // satisfied by a declaration that continues with an index.
      for (const std::string &d : c.decls) {
         EXPECT_NE(r.text.find(d + "\n"), std::string::npos) << d << "\n" << r.text;
      }
      EXPECT_EQ(Instructions(r), c.code) << r.text;
      // One reference is enough for both clamp bounds, since the minimum and maximum are two
      // components of the same constant.
      ASSERT_EQ(r.refs.size(), 1u);
      EXPECT_EQ(r.refs[0].id, uint32_t(DERIVED_POINT_SIZE_MINMAX));
   }
}

TEST_F(ShaderTransVSTest, VS30OutputsKeepTheirRegisters)
{
   // With linkage a vs_3_0 output sits at its own register, the position at
   // its scanned slot; without, the emitter numbers them by declaration.
   const std::vector<uint32_t> t = SM3Asm(kVS30)
                                       .Dcl(5, 2, Od(3))
                                       .Dcl(0, 0, Od(5))
                                       .Dcl(10, 0, Od(7))
                                       .Op(OP_MOV, {Od(3), Cs(0)})
                                       .Op(OP_MOV, {Od(5), Cs(1)})
                                       .Op(OP_MOV, {Od(7), Cs(2)})
                                       .End();
   VSOptions linked;
   linked.Linkage();
   VSResult r = VS_Translate(t, linked);
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "vs30 linkage");
   // Position is declared as o5 and stays at OUT[5]; with linkage the register is not moved to 0.
   // Usage 10 gives COLOR, and texcoord index 2 gives GENERIC[2] although it sits in o3.
   EXPECT_EQ(Instructions(r), (Lines{"MOV OUT[3], CONST[0]", "MOV OUT[5], CONST[1]",
                                     "MOV OUT[7], CONST[2]", "END"}));
   EXPECT_NE(r.text.find("DCL OUT[5], POSITION\n"), std::string::npos) << r.text;
   EXPECT_NE(r.text.find("DCL OUT[3], GENERIC[2]\n"), std::string::npos) << r.text;
   EXPECT_NE(r.text.find("DCL OUT[7], COLOR\n"), std::string::npos) << r.text;

   VSResult u = VS_Translate(t);
   ASSERT_TRUE(u.ok);
   // Without linkage the position takes OUT[0] even though it is declared second, and o3 and o7
   // follow as OUT[1] and OUT[2]. The instructions keep the order of the stream, so OUT[1] is
   // written first.
   EXPECT_EQ(Instructions(u), (Lines{"MOV OUT[1], CONST[0]", "MOV OUT[0], CONST[1]",
                                     "MOV OUT[2], CONST[2]", "END"}));
}

TEST_F(ShaderTransVSTest, ClipPlanesWriteThePositionThroughATemporary)
{
   // Planes 0 and 5 (vsOptions 0x42): the position goes to a temporary, the
   // program ends with the copy, the two DP4s against the planes' own
   // constants, then END. Bits 1-6 of vsOptions are planes 0-5.
   const std::vector<uint32_t> t = SM3Asm(kVS11).Op(OP_MOV, {PosD, Cs(0)}).End();
   VSOptions o;
   // 0x42 sets bits 1 and 6. Choosing the first and the last plane leaves a gap between them,
   // which shows whether results are packed or kept at the plane number.
   o.Options(0x42);
   VSResult r = VS_Translate(t, o);
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "planes");
   // Distances and constants are both packed by enabled plane: plane 5 is the second one enabled,
   // so it uses component y and CONSTSCRATCH[1]. The DP4s read the temporary because the position
   // must be available again after it is written.
   EXPECT_EQ(Instructions(r), (Lines{"MOV TEMP[0], CONST[0]", "MOV OUT[0], TEMP[0]",
                                     "DP4 OUT[1].x, TEMP[0], CONSTSCRATCH[0]",
                                     "DP4 OUT[1].y, TEMP[0], CONSTSCRATCH[1]", "END"}));
   ASSERT_EQ(r.refs.size(), 2u);
   EXPECT_EQ(r.refs[0].id, uint32_t(DERIVED_UCP_0));
   EXPECT_EQ(r.refs[1].id, uint32_t(DERIVED_UCP_5));

   // vs_3_0: dcl_position binds the output to the same temporary.
   const std::vector<uint32_t> t3 = SM3Asm(kVS30).Dcl(0, 0, Od(2)).Op(OP_MOV, {Od(2), Cs(0)}).End();
   // Copying o keeps the 0x42 planes and adds linkage to them. The distances then move to OUT[13],
   // while position stays at its own register 2.
   VSOptions l = o;
   l.Linkage();
   VSResult r3 = VS_Translate(t3, l);
   ASSERT_TRUE(r3.ok);
   EXPECT_EQ(Instructions(r3), (Lines{"MOV TEMP[0], CONST[0]", "MOV OUT[2], TEMP[0]",
                                      "DP4 OUT[13].x, TEMP[0], CONSTSCRATCH[0]",
                                      "DP4 OUT[13].y, TEMP[0], CONSTSCRATCH[1]", "END"}));
   // Without planes the same declaration is a plain POSITION output.
   VSResult p = VS_Translate(t3, VSOptions{}.Linkage());
   ASSERT_TRUE(p.ok);
   EXPECT_EQ(Instructions(p), (Lines{"MOV OUT[2], CONST[0]", "END"}));
}

TEST_F(ShaderTransVSTest, RelativeOutputsGoThroughTheIndexableArray)
{
   // o[aL + 2] declares TEMPX 0 of 12; every o# write goes to its element
   // and the epilogue copies each declared o# out of it.
   const std::vector<uint32_t> t =
       SM3Asm(kVS30)
           .Dcl(0, 0, Od(0))
           .Dcl(5, 0, Od(2))
           .Dcl(5, 1, Od(3))
           .Op(OP_MOV, {Od(0), Cs(0)})
           .Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)})
           .Op(OP_MOV, {SM3Asm_EncodeDst({SM3_REG_OUTPUT, 2, 0xF, 0, 0, true}), AL, Cs(1)})
           .Op(OP_ENDLOOP, {})
           .End();
   // Linkage returns a reference into the temporary options object, which lives until the end of
   // this statement and so outlasts the call. Keeping that reference for a later statement would
   // leave it dangling.
   VSResult r = VS_Translate(t, VSOptions{}.Linkage());
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "tempx");
   // The array has 12 elements to match o0 to o11, so an element index equals the output register
   // number.
   EXPECT_NE(r.text.find("DCL TEMPX[0][0..11]"), std::string::npos) << r.text;
   const Lines lines = Instructions(r);
   EXPECT_TRUE(Contains(lines, "MOV TEMPX[0][0], CONST[0]")) << Join(lines);
   const size_t end = IndexOf(lines, "END");
   ASSERT_GE(end, 3u);
   EXPECT_EQ(lines[end - 3], "MOV OUT[0], TEMPX[0][0]");
   EXPECT_EQ(lines[end - 2], "MOV OUT[2], TEMPX[0][2]");
   EXPECT_EQ(lines[end - 1], "MOV OUT[3], TEMPX[0][3]");
   // The number of the temporary holding aL is left open, because it depends on allocation. The
   // start of the line fixes the array and the end fixes the offset 2, which comes from the
   // register number in the operand. Calling rfind with position 0 tests for a prefix.
   bool relativeWrite = false;
   for (const std::string &l : lines) {
      relativeWrite |=
          l.rfind("MOV TEMPX[0][TEMP[", 0) == 0 && l.find("].x+2]") != std::string::npos;
   }
   EXPECT_TRUE(relativeWrite) << Join(lines);
}

// ---------------------------------------------------------------- source operands

TEST_F(ShaderTransVSTest, SourceOperandsConvert)
{
   struct Case {
      const char *name;
      uint32_t version;
      std::vector<uint32_t> src; // the source token (and its relative token)
      // Selects the instructions placed before the tested MOV: with it a0.x is loaded and used
      // once, without it r0 is loaded. The stream therefore indexes constants even where the
      // tested operand itself is direct.
      bool relativeConsts;       // the stream also reads c[a0.x]
      Lines tail;                // the instructions from the MOV on
   };
   // Modifier 13 is a logical not. On a boolean constant it becomes a negated operand, whereas the
   // same modifier on a temporary is computed as 1 - r0 in an extra ADD.
   const uint32_t b3 = SM3_Src(SM3_REG_CONSTBOOL, 3, SM3_SWZ_XYZW, 13);
   // Register numbers follow first use: TEMP[0] is r0 or a0, depending on the opening
   // instructions, and TEMP[1] is the scratch register for modifiers that need an instruction of
   // their own. Negate and absolute value go straight onto the operand and need no scratch.
   const Case cases[] = {
       {"-r0.yzwx",
        kVS20,
        {Rs(0, SM3_Swizzle(1, 2, 3, 0), 1)},
        false,
        {"MOV OUT[0], -TEMP[0].yzwx"}},
       {"abs negate", kVS20, {Rs(0, SM3_SWZ_XYZW, 12)}, false, {"MOV OUT[0], -|TEMP[0]|"}},
       {"not r0",
        kVS20,
        {Rs(0, SM3_SWZ_XYZW, 13)},
        false,
        {"ADD TEMP[1], IMM[0].yyyy, -TEMP[0]", "MOV OUT[0], TEMP[1]"}},
       {"bias r0",
        kVS20,
        {Rs(0, SM3_SWZ_XYZW, 2)},
        false,
        {"ADD TEMP[1], TEMP[0], IMM[0].zzzz", "MOV OUT[0], TEMP[1]"}},
       {"c[a0.x + 10]", kVS20, {Cs(10) | kRel, A0x}, true, {"MOV OUT[0], CONST[TEMP[0].x+10]"}},
       {"c[a0.y + 10]",
        kVS20,
        {Cs(10) | kRel, SM3_Src(SM3_REG_ADDR, 0, SM3_SWZ_YYYY)},
        true,
        {"MOV OUT[0], CONST[TEMP[0].y+10]"}},
       {"c[a0 + 3] in vs_1_1 (implied a0.x)",
        kVS11,
        {Cs(3) | kRel},
        true,
        {"MOV OUT[0], CONST[TEMP[0].x+3]"}},
       {"c7 with relative constants", kVS20, {Cs(7)}, true, {"MOV OUT[0], CONST[7]"}},
       {"i3 swizzled",
        kVS20,
        {SM3_Src(SM3_REG_CONSTINT, 3, SM3_SWZ_WWWW)},
        false,
        {"MOV OUT[0], CONSTINT[3].wwww"}},
       {"!b3", kVS20, {b3}, false, {"MOV OUT[0], -CONSTBOOL[3]"}},
   };
   for (const Case &c : cases) {
      SM3Asm a(c.version);
      if (c.relativeConsts) {
         a.Op(OP_MOV, {SM3_Dst(SM3_REG_ADDR, 0, 1), Cs(0)});
         if (c.version >= kVS20) {
            a.Op(OP_MOV, {Rd(5), Cs(0) | kRel, A0x});
         } else {
            a.Op(OP_MOV, {Rd(5), Cs(0) | kRel});
         }
      } else {
         // Loading r0 first gives it TEMP[0] before the tested operand is translated, so the
         // expected register numbers are fixed.
         a.Op(OP_MOV, {Rd(0), Cs(0)});
      }
      std::vector<uint32_t> params = {PosD};
      params.insert(params.end(), c.src.begin(), c.src.end());
      std::vector<uint32_t> t = a.End();
      // The tested instruction is appended by hand because its parameter count varies, so the end
      // token is removed here and put back after it.
      t.pop_back();
      // The parameter count goes into the bits from 24 up and includes a relative token. For
      // c[a0.x + 10] there are three parameters, destination, source and a0.x, which makes the
      // token 0x03000001. In vs_1_1 the count stays zero.
      t.push_back(OP_MOV | (c.version >= kVS20 ? uint32_t(params.size()) << 24 : 0));
      t.insert(t.end(), params.begin(), params.end());
      t.push_back(0xFFFF);
      VSResult r = VS_Translate(t);
      ASSERT_TRUE(r.ok) << c.name;
      CheckProgram(r, c.name);
      Lines lines = Instructions(r);
      ASSERT_GE(lines.size(), c.tail.size() + 1) << c.name;
      // Takes the entries just before END, as many as the case expects. The instructions that load
      // r0 or a0 are left out of the comparison.
      Lines tail(lines.end() - 1 - c.tail.size(), lines.end() - 1);
      EXPECT_EQ(tail, c.tail) << c.name << "\n" << r.text;
      if (c.relativeConsts) {
         // The value of a0 is unknown at translation time, so an indexed read may reach any float
         // constant. The range must then be 0 to 255, even in the case whose tested operand is
         // plain c7.
         EXPECT_EQ(r.floatMin, 0u) << c.name << ": the whole range is declared";
         EXPECT_EQ(r.floatMax, 255u) << c.name;
      }
   }
}

TEST_F(ShaderTransVSTest, PredicateAndLoopSources)
{
   // !p0 clears the predicate's non-zero test; v[aL + 1] is the input
   // relative to the loop counter.
   SM3Asm a(kVS30);
   DclV(a, 0);
   DclV(a, 1, 5);
   a.Dcl(0, 0, Od(0));
   // Comparison code 3 in the instruction token is greater or equal, which comes out as GE on c0
   // and c1 in the stream's order.
   a.Op(OP_SETP, {SM3_Dst(SM3_REG_PREDICATE, 0), Cs(0), Cs(1)}, 3);
   a.Op(OP_IF, {SM3_Src(SM3_REG_PREDICATE, 0, SM3_SWZ_YYYY, 13)});
   a.Op(OP_ENDIF, {});
   a.Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)});
   a.Op(OP_MOV, {Od(0), Vs(1) | kRel, AL});
   a.Op(OP_ENDLOOP, {});
   // Mask 3 marks v0 and v1 as supplied by the vertex data. An input left out of the mask is
   // replaced by a constant, and the IN operands expected below depend on real inputs.
   VSResult r = VS_Translate(a.End(), VSOptions{}.Inputs(3));
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "predicate");
   const Lines lines = Instructions(r);
   EXPECT_TRUE(Contains(lines, "GE TEMP[0], CONST[0], CONST[1]")) << Join(lines);
   // Modifier 13 changes the test and not the predicate: the IF becomes UIF_Z on the same TEMP[0],
   // with the y swizzle kept. The next check makes sure that the plain form is not emitted as
   // well.
   EXPECT_TRUE(Contains(lines, "UIF_Z TEMP[0].yyyy")) << Join(lines);
   EXPECT_FALSE(Contains(lines, "UIF_NZ TEMP[0].yyyy")) << Join(lines);
   bool relativeInput = false;
   for (const std::string &l : lines) {
      relativeInput |=
          l.rfind("MOV OUT[0], IN[TEMP[", 0) == 0 && l.find("].x+1]") != std::string::npos;
   }
   EXPECT_TRUE(relativeInput) << Join(lines);
}

TEST_F(ShaderTransVSTest, DefinedConstantsAreReadTwoWays)
{
   // c5 after def c5: a direct read takes the immediate; with relative
   // constant addressing the def also enters the DEF list for indexed reads,
   // which read CONST.
   struct Case {
      bool relative;
      size_t defs;
   };
   for (const Case c : {Case{false, 0}, Case{true, 1}}) {
      SM3Asm a(kVS20);
      a.Def(5, 1.0f, 2.0f, 3.0f, 4.0f);
      a.Op(OP_MOV, {SM3_Dst(SM3_REG_ADDR, 0, 1), Cs(0)});
      a.Op(OP_MOV, {PosD, Cs(5)});
      if (c.relative) {
         // This one indexed read is what puts c5 on the DEF list. The translator cannot replace
         // c[a0.x + 5] by an immediate, so the value has to be present in the constant file at run
         // time.
         a.Op(OP_MOV, {Rd(0), Cs(5) | kRel, A0x});
      }
      VSResult r = VS_Translate(a.End());
      ASSERT_TRUE(r.ok) << c.relative;
      CheckProgram(r, "def");
      const Lines lines = Instructions(r);
      bool direct = false;
      for (const std::string &l : lines) {
         // Checks only that the source is an immediate; which vector and swizzle it uses is left
         // open.
         direct |= l.rfind("MOV OUT[0], IMM[", 0) == 0;
      }
      EXPECT_TRUE(direct) << Join(lines);
      ASSERT_EQ(r.defs.size(), c.defs);
      if (c.relative) {
         EXPECT_EQ(r.defs[0].reg, 5u);
         float v[4];
         // Component 1 is the y value of the def, so 2.0 shows that the four values kept their
         // order as well as their bits.
         std::memcpy(v, r.defs[0].value, sizeof v);
         EXPECT_EQ(v[1], 2.0f);
         EXPECT_TRUE(Contains(lines, "MOV TEMP[1], CONST[TEMP[0].x+5]")) << Join(lines);
      }
   }
}

TEST_F(ShaderTransVSTest, InputsAndTheUsageList)
{
   // dcl_position v0 and dcl_texcoord1 v3: (0, 0) at entry 0 and (5, 1) at
   // entry 3, 0xFF elsewhere. An input whose inputMask bit is clear reads
   // (0, 0, 0, 1); a supplied one is IN[n] with GENERIC n whatever its usage.
   SM3Asm a(kVS11);
   DclV(a, 0, 0, 0);
   DclV(a, 3, 5, 1);
   a.Op(OP_ADD, {PosD, Vs(0), Vs(3)});
   // Mask 0x8 is bit 3, so v3 is supplied and v0 is not, although both are declared. The usage
   // list still reports both, since it describes the declarations and not the mask.
   VSResult r = VS_Translate(a.End(), VSOptions{}.Inputs(0x8));
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "inputs");
   for (uint32_t i = 0; i < SHADERTRANS_VS_INPUTS; i++) {
      const uint8_t want0 = i == 0 ? 0 : i == 3 ? 5 : 0xFF;
      const uint8_t want1 = i == 0 ? 0 : i == 3 ? 1 : 0xFF;
      EXPECT_EQ(r.usage[i][0], want0) << i;
      EXPECT_EQ(r.usage[i][1], want1) << i;
   }
   EXPECT_NE(r.text.find("DCL IN[3], GENERIC[3]\n"), std::string::npos) << r.text;
   EXPECT_EQ(r.text.find("DCL IN[0]"), std::string::npos) << r.text;
   EXPECT_EQ(Instructions(r), (Lines{"ADD OUT[0], IMM[0].xxxy, IN[3]", "END"}));
   // The immediate holds (0, 1, 0, 0), so the swizzle xxxy in the ADD above reads it as (0, 0, 0,
   // 1), the default for a missing input.
   EXPECT_NE(r.text.find("IMM FLT32 {0, 1, 0, 0}"), std::string::npos) << r.text;

   // A stream without input declarations (the older interface) reads its
   // inputs by register: IN[n] where the mask supplies n, else (0, 0, 0, 1).
   VSResult old =
       VS_Translate(SM3Asm(kVS11).Op(OP_ADD, {PosD, Vs(0), Vs(2)}).End(), VSOptions{}.Inputs(0x4));
   ASSERT_TRUE(old.ok);
   CheckProgram(old, "undeclared inputs");
   EXPECT_EQ(Instructions(old), (Lines{"ADD OUT[0], IMM[0].xxxy, IN[2]", "END"}));
   for (uint32_t i = 0; i < SHADERTRANS_VS_INPUTS; i++) {
      EXPECT_EQ(old.usage[i][0], 0xFF) << i;
   }

   // Past 16 recorded declarations the rest are ignored; a declaration of
   // v16 is refused before it is recorded.
   SM3Asm many(kVS20);
   for (uint32_t i = 0; i < 16; i++) {
      DclV(many, i, 5, i);
   }
   // Were this declaration recorded, it would name v0 a second time, which is refused elsewhere
   // for a repeated declaration. The checks below find v0 still listed as a texture coordinate, so
   // it changed nothing.
   DclV(many, 0, 0, 0); // the 17th: ignored, though v0 is declared already
   VSResult m = VS_Translate(many.End());
   ASSERT_TRUE(m.ok);
   EXPECT_EQ(m.usage[0][0], 5);
   EXPECT_EQ(m.usage[15][1], 15);
}

TEST_F(ShaderTransVSTest, IntegerInputsConvertOnlyWithTheHostFlag)
{
   // TEXCOORD0 comes as UBYTE4 (conversion code 4). With the host's
   // integer-input flag the input is converted once at its declaration;
   // with inputs also read through aL the declaration is refused.
   VSOptions o;
   // Both inputs are supplied, so the two runs differ by the host flag and not by defaults for
   // missing inputs.
   o.Inputs(0x3);
   StateFFPKey_Store32(o.key.vs.elements[0], 4u | 0u << STATEFFPKEY_EL_USAGE_SHIFT);
   StateFFPKey_Store32(o.key.vs.elements[1],
                       4u | 5u << STATEFFPKEY_EL_USAGE_SHIFT | 4u << STATEFFPKEY_EL_CONV_SHIFT);
   StateFFPKey_SetElementCount(&o.key, 2);
   SM3Asm plain(kVS20);
   DclV(plain, 0, 0, 0);
   DclV(plain, 1, 5, 0);
   plain.Op(OP_ADD, {PosD, Vs(0), Vs(1)});
   const std::vector<uint32_t> t = plain.End();
   // The key is the same in both runs. Without the flag its conversion code has no effect and the
   // ADD reads IN[1] directly.
   VSResult off = VS_Translate(t, o);
   ASSERT_TRUE(off.ok);
   EXPECT_EQ(Instructions(off), (Lines{"ADD OUT[0], IN[0], IN[1]", "END"}));
   o.caps.vsIntegerInputs = 1;
   VSResult on = VS_Translate(t, o);
   ASSERT_TRUE(on.ok);
   CheckProgram(on, "integer inputs");
   // After the conversion the input's reads go to TEMP[0], which holds v1 as floats. Input 0 has
   // no conversion code in its element and is still read from IN[0].
   EXPECT_EQ(Instructions(on), (Lines{"U2F TEMP[0], IN[1]", "ADD OUT[0], IN[0], TEMP[0]", "END"}));

   SM3Asm relative(kVS30);
   DclV(relative, 0, 0, 0);
   DclV(relative, 1, 5, 0);
   relative.Dcl(0, 0, Od(0));
   relative.Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)});
   relative.Op(OP_MOV, {Od(0), Vs(0) | kRel, AL});
   relative.Op(OP_ENDLOOP, {});
   // An indexed read selects among the IN registers at run time, while a converted input lives in
   // a temporary that such an index cannot reach. The refusal happens although the operand names
   // v0, because aL may lead to v1.
   EXPECT_FALSE(VS_Translate(relative.End(), o).ok);
   o.caps.vsIntegerInputs = 0;
   EXPECT_TRUE(VS_Translate(relative.End(), o).ok);
}

// ---------------------------------------------------------------- lowerings

struct ShapeCase {
   const char *name;
   uint32_t version;
   std::vector<uint32_t> op; // one instruction after mov r1, c0 (and r2 from c1)
   // The complete list of instructions between the two opening MOVs and END, so an extra or
   // missing one fails the case.
   Lines tail;
};

TEST_F(ShaderTransVSTest, LoweringShapes)
{
   // Builds one raw instruction. The count covers every parameter passed, including a relative
   // token, and is written from vs_2_0 on. The version has to be given again because the lambda
   // cannot see the case it is used in.
   auto I = [](uint32_t opcode, std::initializer_list<uint32_t> p, uint32_t version) {
      std::vector<uint32_t> v = {opcode | (version >= kVS20 ? uint32_t(p.size()) << 24 : 0)};
      v.insert(v.end(), p.begin(), p.end());
      return v;
   };
   // The opening MOVs put r1 in TEMP[0] and r2 in TEMP[1], so the first register the tested
   // instruction allocates is TEMP[2]. Comparisons yield bit masks, and the AND with 1.0 turns
   // them into 1.0 or 0. Matrix rows follow the write mask: mask y of an m4x4 from c6 needs just
   // row c7, and mask zw through a0 reads offsets 8 and 9. The address register rounds down for
   // mov and to nearest for mova.
   const ShapeCase cases[] = {
       {"mov a0.x, r1",
        kVS11,
        I(OP_MOV, {SM3_Dst(SM3_REG_ADDR, 0, 1), Rs(1)}, kVS11),
        {"FLR TEMP[2].x, TEMP[0]", "F2I TEMP[2].x, TEMP[2]"}},
       {"mova a0.x, r1",
        kVS20,
        I(OP_MOVA, {SM3_Dst(SM3_REG_ADDR, 0, 1), Rs(1)}, kVS20),
        {"ROUND TEMP[2].x, TEMP[0]", "F2I TEMP[2].x, TEMP[2]"}},
       {"sge r0.yw",
        kVS11,
        I(OP_SGE, {Rd(0, 0xA), Rs(1), Rs(2)}, kVS11),
        {"GE TEMP[3].yw, TEMP[0], TEMP[1]", "AND TEMP[2].yw, TEMP[3].yyyw, IMM[0].yyyy"}},
       {"slt r0.xz",
        kVS11,
        I(OP_SLT, {Rd(0, 0x5), Rs(1), Rs(2)}, kVS11),
        {"LT TEMP[3].xz, TEMP[0], TEMP[1]", "AND TEMP[2].xz, TEMP[3].xxzx, IMM[0].yyyy"}},
       {"lit r0.xw", kVS11, I(OP_LIT, {Rd(0, 0x9), Rs(1)}, kVS11), {"MOV TEMP[2].xw, IMM[0].yyyy"}},
       {"sub", kVS11, I(OP_SUB, {Rd(0), Rs(1), Rs(2)}, kVS11), {"ADD TEMP[2], TEMP[0], -TEMP[1]"}},
       {"abs of a negated source",
        kVS20,
        I(OP_ABS, {Rd(0), Rs(1, SM3_SWZ_XYZW, 1)}, kVS20),
        {"MOV TEMP[2], |TEMP[0]|"}},
       {"sgn with its two extra sources",
        kVS20,
        I(OP_SGN, {Rd(0), Rs(1), Rs(2), Rs(3)}, kVS20),
        {"SSG TEMP[2], TEMP[0]"}},
       {"pow",
        kVS20,
        I(OP_POW, {Rd(0), Rs(1, SM3_SWZ_XXXX, 1), Rs(2, SM3_SWZ_YYYY)}, kVS20),
        {"POW TEMP[2], |TEMP[0].xxxx|, TEMP[1].yyyy"}},
       {"exp in vs_1_0", kVS10, I(OP_EXP, {Rd(0), Rs(1)}, kVS10), {"EX2 TEMP[2], TEMP[0].wwww"}},
       {"exp in vs_1_1", kVS11, I(OP_EXP, {Rd(0), Rs(1)}, kVS11), {"EX2 TEMP[2], TEMP[0]"}},
       {"expp in vs_2_0", kVS20, I(OP_EXPP, {Rd(0), Rs(1)}, kVS20), {"EX2 TEMP[2], TEMP[0]"}},
       {"expp r0.x in vs_1_1",
        kVS11,
        I(OP_EXPP, {Rd(0, 1), Rs(1, SM3_SWZ_WWWW)}, kVS11),
        {"FLR TEMP[3].x, TEMP[0].wwww", "EX2 TEMP[3].x, TEMP[3].xxxx", "MOV TEMP[2].x, TEMP[3]"}},
       {"expp r0.w in vs_1_1",
        kVS11,
        I(OP_EXPP, {Rd(0, 8), Rs(1)}, kVS11),
        {"MOV TEMP[2].w, IMM[0].yyyy"}},
       {"m3x2",
        kVS11,
        I(OP_M3X2, {Rd(0), Rs(1), Cs(6)}, kVS11),
        {"DP3 TEMP[2].x, TEMP[0], CONST[6]", "DP3 TEMP[2].y, TEMP[0], CONST[7]"}},
       {"m4x4 under mask y",
        kVS11,
        I(OP_M4X4, {Rd(0, 2), Rs(1), Cs(6)}, kVS11),
        {"DP4 TEMP[2].y, TEMP[0], CONST[7]"}},
       {"m4x4 rows through a0",
        kVS20,
        I(OP_M4X4, {Rd(0, 0xC), Rs(1), Cs(6) | kRel, A0x}, kVS20),
        {"DP4 TEMP[2].z, TEMP[0], CONST[TEMP[3].x+8]",
         "DP4 TEMP[2].w, TEMP[0], CONST[TEMP[3].x+9]"}},
       {"zero mask writes x",
        kVS11,
        I(OP_MOV, {Rd(0, 0), Rs(1)}, kVS11),
        {"MOV TEMP[2].x, TEMP[0]"}},
       {"saturate",
        kVS20,
        I(OP_ADD, {SM3_Dst(SM3_REG_TEMP, 0, 0xF, 1), Rs(1), Rs(2)}, kVS20),
        {"ADD_SAT TEMP[2], TEMP[0], TEMP[1]"}},
   };
   for (const ShapeCase &c : cases) {
      // Writing r1 and r2 first fixes their temporaries even for cases that read just one of them.
      // The end token is then taken off so that the tested instruction can follow.
      std::vector<uint32_t> t =
          SM3Asm(c.version).Op(OP_MOV, {Rd(1), Cs(0)}).Op(OP_MOV, {Rd(2), Cs(1)}).End();
      t.pop_back();
      t.insert(t.end(), c.op.begin(), c.op.end());
      t.push_back(0xFFFF);
      VSResult r = VS_Translate(t);
      ASSERT_TRUE(r.ok) << c.name;
      CheckProgram(r, c.name);
      Lines lines = Instructions(r);
      // The 3 stands for the two opening MOVs and END. Checking the size first keeps the slice
      // below within the list.
      ASSERT_GE(lines.size(), 3 + c.tail.size()) << c.name << "\n" << r.text;
      Lines tail(lines.begin() + 2, lines.end() - 1);
      EXPECT_EQ(tail, c.tail) << c.name << "\n" << r.text;
   }
}

TEST_F(ShaderTransVSTest, LitXWAllocatesNothing)
{
   const std::vector<uint32_t> base = SM3Asm(kVS11).Op(OP_MOV, {Rd(1), Cs(0)}).End();
   const std::vector<uint32_t> lit =
       SM3Asm(kVS11).Op(OP_MOV, {Rd(1), Cs(0)}).Op(OP_LIT, {Rd(0, 0x9), Rs(1)}).End();
   VSResult a = VS_Translate(base);
   VSResult b = VS_Translate(lit);
   ASSERT_TRUE(a.ok && b.ok);
   // The x and w results of lit are both the constant 1, so no scratch register is needed. The one
   // additional temporary is the destination r0; a larger difference would mean that scratch was
   // allocated for components nobody writes.
   EXPECT_EQ(b.tempHighWater, a.tempHighWater + 1) << "only r0 itself";
}

TEST_F(ShaderTransVSTest, StrictSM3ClampsTheLitPower)
{
   // Mask 0x4 asks for z, the component that holds the power. Under a mask such as xw the power
   // would not be computed and the clamp could not be seen.
   const std::vector<uint32_t> t = SM3Asm(kVS11).Op(OP_LIT, {Rd(0, 0x4), Cs(0)}).End();
   for (uint8_t strict : {0, 1}) {
      QELConfig.qel_shim_strictSM3 = strict;
      VSResult r = VS_Translate(t);
      ASSERT_TRUE(r.ok);
      CheckProgram(r, "lit");
      const Lines lines = Instructions(r);
      // The exponent is limited from above and then from below with the same immediate negated, so
      // one constant serves both ends. The result sits in TEMP[1].w, which the MUL reads in strict
      // mode in place of CONST[0].w.
      const bool clamped = r.text.find("MIN TEMP[1].w, CONST[0].wwww, IMM[") != std::string::npos &&
                           r.text.find("MAX TEMP[1].w, TEMP[1].wwww, -IMM[") != std::string::npos;
      EXPECT_EQ(clamped, strict != 0) << r.text;
      EXPECT_EQ(r.text.find("127.99") != std::string::npos, strict != 0) << r.text;
      EXPECT_TRUE(Contains(lines, strict ? "MUL TEMP[1].x, TEMP[1].xxxx, TEMP[1].wwww"
                                         : "MUL TEMP[1].x, TEMP[1].xxxx, CONST[0].wwww"))
          << Join(lines);
   }
}

TEST_F(ShaderTransVSTest, PredicatedWriteBack)
{
   // (p0.xxyy) add r0, r1, r2: one group on p0.x writing r0.xy, one on p0.y
   // writing r0.zw; with !p0 the UIF tests zero.
   for (uint32_t mod : {0u, 13u}) {
      // Swizzle (0, 0, 1, 1) is xxyy. Neighbouring components with the same predicate channel
      // share one block, so four components need two blocks.
      const uint32_t pred = SM3_Src(SM3_REG_PREDICATE, 0, SM3_Swizzle(0, 0, 1, 1), mod);
      std::vector<uint32_t> t = SM3Asm(kVS20)
                                    .Op(OP_MOV, {Rd(1), Cs(0)})
                                    .Op(OP_MOV, {Rd(2), Cs(1)})
                                    .Op(OP_SETP, {SM3_Dst(SM3_REG_PREDICATE, 0), Cs(2), Cs(3)}, 1)
                                    .OpEx({OP_ADD, 0, 0, true}, {Rd(0), pred, Rs(1), Rs(2)})
                                    .End();
      VSResult r = VS_Translate(t);
      ASSERT_TRUE(r.ok);
      CheckProgram(r, "predicated");
      const Lines lines = Instructions(r);
      const std::string uif = mod == 13 ? "UIF_Z TEMP[2]" : "UIF_NZ TEMP[2]";
      // Comparison code 1 is greater than, and c2 > c3 is emitted as LT with the operands
      // exchanged. The ADD runs unconditionally into the scratch TEMP[4], and the guarded MOVs
      // copy it to r0 in TEMP[3]. Components whose predicate fails keep their former value.
      const Lines want = {"LT TEMP[2], CONST[3], CONST[2]",
                          "ADD TEMP[4], TEMP[0], TEMP[1]",
                          uif + ".xxxx",
                          "MOV TEMP[3].xy, TEMP[4]",
                          "ENDIF",
                          uif + ".yyyy",
                          "MOV TEMP[3].zw, TEMP[4]",
                          "ENDIF",
                          "END"};
      EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), want) << r.text;
   }
}

TEST_F(ShaderTransVSTest, FlowControlShapes)
{
   // The loop skeleton; a main program ending with ret emits the epilogue
   // (here the point size of vsOptions bit 7) before its RET; subroutines
   // end with RET, ENDSUB.
   const std::vector<uint32_t> t = SM3Asm(kVS20)
                                       .Op(OP_LOOP, {AL, SM3_Src(SM3_REG_CONSTINT, 0)})
                                       .Op(OP_ADD, {PosD, Cs(0), Cs(1)})
                                       .Op(OP_ENDLOOP, {})
                                       .Op(OP_CALL, {SM3_Src(SM3_REG_LABEL, 3)})
                                       .Op(OP_RET, {})
                                       .Op(OP_LABEL, {SM3_Src(SM3_REG_LABEL, 3)})
                                       .Op(OP_MOV, {PosD, Cs(2)})
                                       .Op(OP_RET, {})
                                       .End();
   // Nothing in the stream writes a point size, so the request in bit 7 makes the translator add
   // it from CONSTSCRATCH[1].x, clamped by CONSTSCRATCH[0].
   VSResult r = VS_Translate(t, VSOptions{}.Options(0x80));
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "flow");
   // The call target is an instruction index counted from zero: the MOV that loads the counter is
   // 0, CAL itself is 9 and BGNSUB is 14. Adding an instruction before the subroutine therefore
   // changes the number in CAL. In the counter, x is tested for zero before the loop body runs and
   // y advances by the z component of the integer constant.
   const Lines lines = Instructions(r);
   // TEMP[0] is aL (the loop's first source names it), TEMP[1] the counter.
   const Lines want = {"MOV TEMP[1].xy, CONSTINT[0]",
                       "BGNLOOP",
                       "UIF_Z TEMP[1].xxxx",
                       "BRK",
                       "ENDIF",
                       "UADD TEMP[1].x, TEMP[1], IMM[1].xxxx",
                       "ADD OUT[0], CONST[0], CONST[1]",
                       "UADD TEMP[1].y, TEMP[1], CONSTINT[0].zzzz",
                       "ENDLOOP",
                       "CAL :14",
                       "MOV TEMP[2].x, CONSTSCRATCH[1].xxxx",
                       "MAX TEMP[2], TEMP[2].xxxx, CONSTSCRATCH[0].xxxx",
                       "MIN OUT[1].x, TEMP[2].xxxx, CONSTSCRATCH[0].yyyy",
                       "RET",
                       "BGNSUB IMM[1].yyyy",
                       "MOV OUT[0], CONST[2]",
                       "RET",
                       "ENDSUB",
                       "END"};
   EXPECT_EQ(lines, want) << r.text;
}

TEST_F(ShaderTransVSTest, TexldlAndSamplerDeclarations)
{
   // A texture type 5 sampler is 2D with the comparison flag; texldl reads
   // at the coordinate's w level.
   const std::vector<uint32_t> t = SM3Asm(kVS30)
                                       .DclSampler(0, 2)
                                       .DclSampler(1, 5)
                                       .DclSampler(2, 4)
                                       .Dcl(0, 0, Od(0))
                                       .Op(OP_TEXLDL, {Od(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 0)})
                                       .Op(OP_TEXLDL, {Rd(0), Cs(0), SM3_Src(SM3_REG_SAMPLER, 1)})
                                       .Op(OP_TEXLDL, {Rd(1), Cs(0), SM3_Src(SM3_REG_SAMPLER, 2)})
                                       .End();
   VSResult r = VS_Translate(t);
   ASSERT_TRUE(r.ok);
   CheckProgram(r, "texldl");
   EXPECT_NE(r.text.find("DCL SAMP[1], COMPARISON"), std::string::npos) << r.text;
   const Lines lines = Instructions(r);
   int sampleL = 0, compare = 0;
   for (const std::string &l : lines) {
      // The trailing space keeps other opcodes that begin with SAMPLE_L from being counted, and
      // the comparison adds 0 or 1 to the sum.
      sampleL += l.rfind("SAMPLE_L ", 0) == 0;
      compare += l.rfind("SAMPLE_C_LZ ", 0) == 0;
   }
   // The samplers declared with types 2 and 4 use the plain form. The one with the comparison flag
   // needs its own opcode, although the stream uses texldl for the three of them.
   EXPECT_EQ(sampleL, 2) << Join(lines);
   EXPECT_EQ(compare, 1) << Join(lines);
}

} // namespace
