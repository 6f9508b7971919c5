// The SM4/5 translator at the TARGI level: streams from the test encoder
// are validated, parsed and translated, and the finished program is read
// back through the TARGI printer and reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderTransSM4Int.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiScan.h"

using namespace sm4enc;

namespace {

enum : uint32_t {
   kDiv = 14, kEmit = 19, kEmitThenCut = 20, kIadd = 30, kMad = 50, kResinfo = 61, kExtension = 107,
   kSampleinfo = 111, kDclInputPsSgv = 99, kDclInputPsSiv = 100, kDclOutputSgv = 102, kAbort = 207, kDebugBreak = 208,
};

// Pool checks around every case: nothing of the emitter's or the parser's
// pools stays behind, whether the translation succeeds or is refused.
class SM4TransTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELMemMgr_Init();
      emit_ = sm4test::EmitPoolBlocks();
      parse_ = sm4test::ParsePoolBlocks();
   }
   void TearDown() override
   {
      EXPECT_EQ(sm4test::EmitPoolBlocks(), emit_) << "Shim3DEmit blocks outstanding";
      EXPECT_EQ(sm4test::ParsePoolBlocks(), parse_) << "Shim3DParse blocks outstanding";
   }

private:
   uint64_t emit_ = 0, parse_ = 0;
};

// Each expected piece of text appears, in this order.
::testing::AssertionResult InOrder(const std::string &text, const std::vector<std::string> &pieces)
{
   size_t at = 0;
   for (const std::string &p : pieces) {
      const size_t found = text.find(p, at);
      if (found == std::string::npos) {
         return ::testing::AssertionFailure() << "missing (in order) \"" << p << "\" in:\n" << text;
      }
      at = found + p.size();
   }
   return ::testing::AssertionSuccess();
}

// A source register without index, with a swizzle.
Op Src0(uint32_t type, const char *swz = "xyzw")
{
   Op o;
   o.type = type;
   o.selection = 1;
   o.bits4to11 = Swz(swz);
   return o;
}

uint32_t Fl(float f)
{
   return F(f);
}

Words Ps(std::initializer_list<Words> code, uint32_t version = 0x40)
{
   return Program(kPixel, version, code);
}

Words Vs(std::initializer_list<Words> code, uint32_t version = 0x40)
{
   return Program(kVertex, version, code);
}

Words DclTemps(uint32_t n)
{
   return IW(kDclTemps, {n});
}

Words DclOut(uint32_t reg, const char *mask = "xyzw")
{
   return I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, reg, mask)});
}

// dcl_resource t<reg>, dimension, float returns.
Words DclResource(uint32_t reg, uint32_t dim)
{
   return IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, reg)}, {0x5555}, dim);
}

// A vertex shader with `labels` subroutines; the main part calls label 0.
Words WithLabels(uint32_t labels)
{
   Words w{0x00010040, 0};
   Append(w, I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}));
   Append(w, Ret());
   for (uint32_t i = 0; i < labels; i++) {
      Append(w, I(kLabel, {Bare(SM4_OPERAND_LABEL, i)}));
      Append(w, Ret());
   }
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

struct TextCase {
   const char *name;
   Words stream;
   bool frontFaceMask;              // host caps flag 4
   std::vector<std::string> lines;  // pieces of the printed program, in order
   std::vector<std::string> absent;
};

std::vector<TextCase> TextCases()
{
   return {
      {"iadd: r registers start at the temp base, the immediate is an integer",
       Vs({DclTemps(2), I(kIadd, {Dst(0, 0, "x"), Sel(0, 1, 'x'), Imm(5)}), Ret()}), true,
       {"DCL TEMP[0..1]", "IMM INT32 {5,", "0: UADD TEMP[0].x, TEMP[1].x, IMM[0].xxxx", "1: RET", "2: END"}, {}},
      {"mov of a float vector takes integer immediates (untyped class)",
       Vs({DclTemps(1), I(kMov, {Dst(0, 0), Imm4(Fl(1), Fl(2), Fl(3), Fl(4))}), Ret()}), true,
       {"IMM INT32 {1065353216, 1073741824, 1077936128, 1082130432}", "MOV TEMP[0], IMM[0]"}, {"FLT32"}},
      {"mad_sat saturates the output destination",
       Vs({I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0)}), DclOut(0), I(kMad, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 0), Src(SM4_OPERAND_INPUT, 0),
                               Src(SM4_OPERAND_INPUT, 0)},
                        1u << 2),
           Ret()}),
       true, {"MAD_SAT OUT[0], IN[0], IN[0], IN[0]"}, {}},
      {"if_nz sets the non-zero test, if_z does not",
       Vs({DclTemps(1), I(kIf, {Sel(0, 0, 'x')}, 1u << 7), I(kEndif), I(kIf, {Sel(0, 0, 'y')}), I(kEndif), Ret()}),
       true, {"UIF_NZ TEMP[0].x\n", "ENDIF", "UIF_Z TEMP[0].y\n"}, {}},
      {"swizzles compose: mov r0, r1.wzyx",
       Vs({DclTemps(2), I(kMov, {Dst(0, 0), Src(0, 1, "wzyx")}), Ret()}), true, {"MOV TEMP[0], TEMP[1].wzyx"}, {}},
      {"modifiers: negate, absolute, absolute then negate",
       Vs({DclTemps(2),
           I(kAdd, {Dst(0, 0), [] { Op o = Src(0, 1); o.modifier = 1; return o; }(),
                    [] { Op o = Src(0, 1); o.modifier = 3; return o; }()}),
           I(kMov, {Dst(0, 1), [] { Op o = Src(0, 0); o.modifier = 2; return o; }()}), Ret()}),
       true, {"ADD TEMP[0], -TEMP[1], -|TEMP[1]|", "MOV TEMP[1], |TEMP[0]|"}, {}},
      {"resinfo_rcpFloat on a 2D array: RESINFO, I2F, DIV x, DIV y, MOV z, MOV w",
       Vs({DclResource(0, 8), DclOut(0), I(kResinfo, {Dst(SM4_OPERAND_OUTPUT, 0), Imm(0), Src(SM4_OPERAND_RESOURCE, 0)},
                                           1),
           Ret()}),
       true,
       {"RESINFO TEMP[0], IMM[0].xxxx, RES[0]", "I2F TEMP[0], TEMP[0]", "DIV OUT[0].x, IMM[1].xxxx, TEMP[0].xxxx",
        "DIV OUT[0].y, IMM[1].xxxx, TEMP[0].yyyy", "MOV OUT[0].z, TEMP[0].zzzz", "MOV OUT[0].w, TEMP[0].wwww"},
       {}},
      {"resinfo_uint on a 3D texture: RESINFO, then MOV with the resource swizzle",
       Vs({DclResource(0, 5), DclOut(0), I(kResinfo, {Dst(SM4_OPERAND_OUTPUT, 0), Imm(0), Src(SM4_OPERAND_RESOURCE, 0, "zyxw")},
                                           2),
           Ret()}),
       true, {"RESINFO TEMP[0], IMM[0].xxxx, RES[0]", "MOV OUT[0], TEMP[0].zyxw"}, {"I2F"}},
      {"sampleinfo (float): SAMPLE_INFO into a temporary, then I2F",
       Program(kPixel, 0x41, {DclTemps(1), I(kSampleinfo, {Dst(0, 0), Src0(SM4_OPERAND_RASTERIZER)}), Ret()}), true,
       {"SAMPLE_INFO TEMP[1], RASTERIZER[0]", "I2F TEMP[0], TEMP[1]"}, {}},
      {"emit and emitThenCut write stream 0",
       Program(kGeometry, 0x40,
               {IW(kDclInputPrimitive, {}, {}, {}, 1), IW(kDclOutputTopology, {}, {}, {}, 1),
                IW(kDclMaxOutputVertexCount, {2}), I(kEmit), I(kEmitThenCut), Ret()}),
       true, {"EMIT_STREAM STREAM[0]", "EMIT_STREAM STREAM[0]", "CUT_STREAM STREAM[0]", "RET"}, {}},
      {"31 labels: plain CAL, no call-depth counter", WithLabels(31), true, {"0: CAL", "1: RET", "2: BGNSUB"},
       {"UADD", "ISGE"}},
      {"32 labels: the counter starts at 32 and every call is guarded", WithLabels(32), true,
       {"IMM INT32 {32,", "0: MOV TEMP[0], IMM[0].xxxx", "UADD TEMP[0], TEMP[0].xxxx, IMM[", "ISGE TEMP[0].y, TEMP[0].xxxx, IMM[",
        "CALLC_NZ TEMP[0].yyyy", "UADD TEMP[0], TEMP[0].xxxx, IMM["},
       {}},
      {"idiv keeps only its first destination",
       Vs({DclTemps(3), I(kExtension, {Dst(0, 0), Dst0(SM4_OPERAND_NULL, 0), Src(0, 2), Src(0, 1)}, 0), Ret()}), true,
       {"IDIV TEMP[0], TEMP[2], TEMP[1]\n"}, {"NULL"}},
      {"nop, abort and debug_break produce nothing",
       Vs({I(kNop), I(kAbort), I(kDebugBreak), Ret()}, 0x50), true, {"0: RET", "1: END"}, {}},
      {"cycle counter reads the integer 0",
       Vs({DclTemps(1), I(kDclInput, {Dst0(SM4_OPERAND_CYCLE_COUNTER, 2, "xy")}),
           I(kMov, {Dst(0, 0, "xy"), Src0(SM4_OPERAND_CYCLE_COUNTER, "xyxx")}), Ret()},
          0x50),
       true, {"IMM INT32 {0,", "MOV TEMP[0].xy, IMM[0].xxxx"}, {"DCL IN"}},
      {"front face, flag clear: GE converts it first, reads go to the temporary",
       Ps({DclTemps(1), IW(kDclInputPsSgv, {}, {Dst(SM4_OPERAND_INPUT, 3, "x")}, {9}, 1),
           I(kMov, {Dst(0, 0), Sel(SM4_OPERAND_INPUT, 3, 'x')}), Ret()}),
       false, {"DCL IN[3].x, IS_FRONTFACE", "IMM FLT32 {0,", "0: GE TEMP[1].x, IN[3], IMM[0].xxxx",
        "1: MOV TEMP[0], TEMP[1].x\n"}, {}},
      {"front face, flag set: reads go to the input",
       Ps({DclTemps(1), IW(kDclInputPsSgv, {}, {Dst(SM4_OPERAND_INPUT, 3, "x")}, {9}, 1),
           I(kMov, {Dst(0, 0), Sel(SM4_OPERAND_INPUT, 3, 'x')}), Ret()}),
       true, {"0: MOV TEMP[0], IN[3].x\n"}, {"GE "}},
      {"dcl_constantBuffer cb3[0] declares 4096 vectors",
       Vs({IW(kDclConstantBuffer, {}, {[] { Op o = Src2(SM4_OPERAND_CONSTANT_BUFFER, 3, 0); return o; }()}), Ret()}),
       true, {"DCL CB[3][0..4095]"}, {}},
      {"dcl_temps 0 allocates nothing",
       Vs({DclTemps(0), DclOut(0), I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Imm4(1, 2, 3, 4)}), Ret()}), true,
       {"MOV OUT[0], IMM[0]"}, {"DCL TEMP"}},
      {"global flags: four properties in their order",
       Vs({I(kDclGlobalFlags, {}, 0xF), Ret()}, 0x50), true,
       {"PROPERTY REFACTORING_ALLOWED", "PROPERTY ENABLE_DOUBLE_PRECISION_FLOAT_OPS",
        "PROPERTY ENABLE_RAW_AND_STRUCTURED_BUFFERS", "PROPERTY FORCE_EARLY_DEPTH_STENCIL"},
       {}},
      {"two disjoint declarations of one output register: both reach the register",
       Vs({DclOut(0, "xy"), DclOut(0, "zw"), I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Imm4(1, 2, 3, 4)}), Ret()}), true,
       {"DCL OUT[0], GENERIC[0]\n"}, {"OUT[0].xy", "OUT[0].zw"}},
      {"index ranges are declared as INDEX_RANGE properties",
       Vs({I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0)}), I(kDclInput, {Dst(SM4_OPERAND_INPUT, 1)}),
           IW(kDclIndexRange, {}, {Dst(SM4_OPERAND_INPUT, 0)}, {2}), Ret()}),
       true, {"PROPERTY INDEX_RANGE"}, {}},
   };
}

TEST_F(SM4TransTest, InstructionsAndDeclarationsPrintAsExpected)
{
   for (const TextCase &c : TextCases()) {
      SCOPED_TRACE(c.name);
      const sm4test::Translation t = sm4test::TranslateStream(c.stream, sm4test::Caps(c.frontFaceMask));
      EXPECT_TRUE(t.parsed);
      EXPECT_TRUE(t.translated);
      EXPECT_TRUE(InOrder(t.text, c.lines));
      for (const std::string &a : c.absent) {
         EXPECT_EQ(t.text.find(a), std::string::npos) << "unexpected \"" << a << "\" in:\n" << t.text;
      }
   }
}

// Every SM4 instruction translated one to one keeps its operands: the TARGI
// opcode takes as many destinations and sources as the SM4 row gives.
TEST(SM4TransMap, OneToOneRowsKeepTheirOperandCounts)
{
   uint32_t oneToOne = 0;
   for (uint32_t op = 0; op < 218; op++) {
      const uint32_t targi = ShaderTransSM4_MapOpcode(op);
      if (op == 107 || targi >= TARGI_OP_COUNT || op == kCall || op == 5 || op == kLabel) {
         continue;  // expansions, non-instructions, calls and labels
      }
      const SM4OpcodeInfo *sm4 = ShaderOpcodes_GetInfoSM4(op, 0);
      const TARGIOpcodeInfo *t = TARGIOpcodes_GetInfo(targi);
      ASSERT_NE(sm4, nullptr) << op;
      ASSERT_NE(t, nullptr) << op;
      EXPECT_EQ(TARGIOpcodes_NumDst(*t), sm4->numDst) << sm4->name << " -> " << t->name;
      EXPECT_EQ(TARGIOpcodes_NumSrc(*t), sm4->numSrc) << sm4->name << " -> " << t->name;
      oneToOne++;
   }
   EXPECT_GT(oneToOne, 150u);
   EXPECT_EQ(ShaderTransSM4_MapOpcode(58), 171u);   // nop
   EXPECT_EQ(ShaderTransSM4_MapOpcode(61), 172u);   // resinfo
   EXPECT_EQ(ShaderTransSM4_MapOpcode(218), 171u);
}

// Instruction numbers of the program's BGNSUBs and the label word of each
// CAL and CALLC, in order.
struct Calls {
   std::vector<uint32_t> subs;
   std::vector<uint32_t> targets;
};

Calls ReadCalls(const TARGIProgram *p)
{
   Calls c;
   TARGIReader r;
   EXPECT_TRUE(TARGIParse_InitBounded(&r, p, TARGIFormat_ProgramLength(p)));
   uint32_t n = 0;
   while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
      if (TARGIToken_Kind(r.token) != TARGI_TOKEN_INSTR) {
         continue;
      }
      const uint32_t op = TARGIFormat_InstrOpcode(r.token.first);
      if (op == TARGI_OP_BGNSUB) {
         c.subs.push_back(n);
      } else if (op == TARGI_OP_CAL || op == TARGI_OP_CALLC) {
         EXPECT_TRUE(r.token.first & TARGI_INSTR_HAS_LABEL);
         c.targets.push_back(TARGIFormat_LabelValue(r.token.label));
      }
      n++;
   }
   return c;
}

TEST_F(SM4TransTest, CallsReachTheSubroutineDefinedBeforeOrAfterThem)
{
   // main calls l1 (defined later); l1 calls l0, which is defined before it.
   const Words w = Vs({I(kCall, {Bare(SM4_OPERAND_LABEL, 1)}), Ret(), I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}),
                       Ret(), I(kLabel, {Bare(SM4_OPERAND_LABEL, 1)}), I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}), Ret()});
   for (uint32_t labels : {2u, 32u}) {
      SCOPED_TRACE(labels);
      Words stream = w;
      for (uint32_t extra = 2; extra < labels; extra++) {
         // Uncalled subroutines only raise the label count past the guard.
         Words sub = I(kLabel, {Bare(SM4_OPERAND_LABEL, 100 + extra)});
         Append(sub, Ret());
         stream.insert(stream.end(), sub.begin(), sub.end());
      }
      stream[1] = static_cast<uint32_t>(stream.size());
      const sm4test::Translation t = sm4test::TranslateStream(stream, sm4test::Caps(true));
      ASSERT_TRUE(t.translated) << t.text;
      const Calls c = ReadCalls(t.program);
      ASSERT_EQ(c.subs.size(), labels);
      ASSERT_EQ(c.targets.size(), 2u);
      EXPECT_EQ(c.targets[0], c.subs[1]) << "main calls l1\n" << t.text;
      EXPECT_EQ(c.targets[1], c.subs[0]) << "l1 calls l0\n" << t.text;
   }
}

TEST_F(SM4TransTest, EmptyVertexPixelAndComputeProgramsGiveEndOnly)
{
   for (uint32_t type = SM4_PROGRAM_VERTEX; type <= SM4_PROGRAM_COMPUTE; type++) {
      SCOPED_TRACE(type);
      SM4Program p{};
      p.type = type;
      p.version = 50;
      TARGIEmitContext *e = TARGIEmit_Create(type);
      const Shim3DHostCaps caps = sm4test::Caps(false);
      // A geometry or tessellation program needs its stage's declarations.
      const bool standalone = type == SM4_PROGRAM_VERTEX || type == SM4_PROGRAM_PIXEL || type == SM4_PROGRAM_COMPUTE;
      ASSERT_EQ(ShaderTrans_TranslateSM4(&p, &caps, e), standalone);
      if (!standalone) {
         TARGIEmit_Destroy(e);
         continue;
      }
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(e, &out, &sig);
      TARGIEmit_Destroy(e);
      char *text = TARGIDump_ToStringPlain(out.program);
      EXPECT_TRUE(InOrder(text, {"0: END\n"}));
      EXPECT_EQ(std::string(text).find("1:"), std::string::npos) << text;
      std::free(text);
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
}

TEST_F(SM4TransTest, HullPhasesBecomeSectionsWithTheirOwnTemporaries)
{
   const Words w = Program(
      kHull, 0x50,
      {I(kHsDecls), I(kDclInputControlPointCount, {}, 1), I(kDclOutputControlPointCount, {}, 1),
       I(kDclTessDomain, {}, 2), I(kDclTessPartitioning, {}, 1), I(kDclTessOutputPrimitive, {}, 3),
       I(kHsControlPointPhase), DclTemps(2), I(kMov, {Dst(0, 1), Imm4(1, 2, 3, 4)}), Ret(),
       I(kHsForkPhase), DclTemps(1), I(kMov, {Dst(0, 0), Imm4(1, 2, 3, 4)}), Ret(),
       I(kHsForkPhase), DclTemps(1), I(kMov, {Dst(0, 0), Imm4(5, 6, 7, 8)}), Ret(),
       I(kHsJoinPhase), DclTemps(3), I(kMov, {Dst(0, 2), Imm4(1, 2, 3, 4)}), Ret()});
   const sm4test::Translation t = sm4test::TranslateStream(w, sm4test::Caps(true));
   ASSERT_TRUE(t.translated);
   EXPECT_TRUE(InOrder(t.text, {"HULL", "SECTION HS_DECLS", "SECTION HS_CONTROL_POINT_PHASE", "DCL TEMP[0..1]",
                                "MOV TEMP[1], IMM[0]", "SECTION HS_FORK_PHASE", "DCL TEMP[0]", "MOV TEMP[0], IMM[0]",
                                "SECTION HS_FORK_PHASE", "DCL TEMP[0]", "MOV TEMP[0], IMM[1]",
                                "SECTION HS_JOIN_PHASE", "DCL TEMP[0..2]", "MOV TEMP[2], IMM[0]", "END"}));
   // Nothing but the declaration section's properties stands before the
   // first phase: the DEFAULT section is empty.
   const std::string head = t.text.substr(0, t.text.find("SECTION HS_DECLS"));
   EXPECT_EQ(head.find("DCL"), std::string::npos) << head;
   EXPECT_EQ(head.find(": "), std::string::npos) << head;
}

TEST_F(SM4TransTest, GeometryOutputTopologyFollowsTheCurrentStream)
{
   const Words w = Program(
      kGeometry, 0x50,
      {IW(kDclInputPrimitive, {}, {}, {}, 1), I(kDclStream, {Bare(SM4_OPERAND_STREAM, 0)}),
       IW(kDclOutputTopology, {}, {}, {}, 3), I(kDclStream, {Bare(SM4_OPERAND_STREAM, 2)}),
       IW(kDclOutputTopology, {}, {}, {}, 5), IW(kDclMaxOutputVertexCount, {3}),
       I(kEmitStream, {Bare(SM4_OPERAND_STREAM, 2)}), Ret()});
   const sm4test::Translation t = sm4test::TranslateStream(w, sm4test::Caps(true));
   ASSERT_TRUE(t.translated);
   EXPECT_TRUE(InOrder(t.text, {"PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0\n",
                                "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_2\n"}));
   EXPECT_TRUE(InOrder(t.text, {"EMIT_STREAM STREAM[2]"}));
}

// ------------------------------------------------------------ limits a guest reaches

Words Movs(uint32_t immediates)
{
   Words w{0x00010040, 0};
   Append(w, DclTemps(1));
   for (uint32_t i = 0; i < immediates; i++) {
      Append(w, I(kMov, {Dst(0, 0), Imm4(4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3)}));
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// A 5.0 vertex shader with 32 outputs and `ranges` index ranges over them:
// two registers each, on x, then on y.
Words OutputRanges(uint32_t ranges)
{
   Words w{0x00010050, 0};
   for (uint32_t r = 0; r < 32; r++) {
      Append(w, DclOut(r));
   }
   for (uint32_t i = 0; i < ranges; i++) {
      const char *mask = i < 16 ? "x" : "y";
      Append(w, IW(kDclIndexRange, {}, {Dst(SM4_OPERAND_OUTPUT, 2 * (i % 16), mask)}, {2}));
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// A geometry shader whose streams 0 and 1 declare `second` outputs in
// stream 1 after 96 in stream 0 (generic, clip and cull distance per
// register); same-semantic entries of one stream merge, these do not.
Words StreamOutputs(uint32_t second)
{
   Words w{0x00020050, 0};
   Append(w, IW(kDclInputPrimitive, {}, {}, {}, 1));
   for (uint32_t stream = 0; stream < 2; stream++) {
      Append(w, I(kDclStream, {Bare(SM4_OPERAND_STREAM, stream)}));
      Append(w, IW(kDclOutputTopology, {}, {}, {}, 1));
      const uint32_t n = stream == 0 ? 96 : second;
      for (uint32_t i = 0; i < n; i++) {
         const uint32_t reg = i % 32, kind = i / 32;
         if (kind == 0) {
            Append(w, I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, reg, "x")}));
         } else {
            Append(w, IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, reg, kind == 1 ? "y" : "z")}, {kind + 1}));
         }
      }
   }
   Append(w, IW(kDclMaxOutputVertexCount, {1}));
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// x0[r0.x + imm] or cb0[r0.x + imm] read into r1, or x0[r0.x + imm] written.
enum IndexForm { kTempArraySource, kConstantBufferSource, kTempArrayDestination, kIcbSource };

Words RelativeIndex(IndexForm form, uint32_t imm)
{
   Words w{0x00010050, 0};
   Append(w, DclTemps(2));
   Append(w, IW(kDclIndexableTemp, {0, 4, 4}));
   Append(w, IW(kDclConstantBuffer, {}, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 4)}));
   Append(w, CustomData(3, {1, 2, 3, 4}));
   const Words rel = RelR(0, 'x');
   switch (form) {
   case kTempArraySource:
      Append(w, I(kMov, {Dst(0, 1), WithRelative(Src2(SM4_OPERAND_INDEXABLE_TEMP, 0, imm), 1,
                                                  SM4_INDEX_IMMEDIATE_PLUS_RELATIVE, rel)}));
      break;
   case kConstantBufferSource:
      Append(w, I(kMov, {Dst(0, 1), WithRelative(Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, imm), 1,
                                                  SM4_INDEX_IMMEDIATE_PLUS_RELATIVE, rel)}));
      break;
   case kTempArrayDestination:
      Append(w, I(kMov, {WithRelative(Dst2(SM4_OPERAND_INDEXABLE_TEMP, 0, imm), 1, SM4_INDEX_IMMEDIATE_PLUS_RELATIVE,
                                      rel),
                         Src(0, 1)}));
      break;
   case kIcbSource:
      Append(w, I(kMov, {Dst(0, 1), WithRelative(Src(SM4_OPERAND_IMMEDIATE_CB, imm), 0,
                                                  SM4_INDEX_IMMEDIATE_PLUS_RELATIVE, rel)}));
      break;
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// A 4.1 pixel shader: v0..v3 declared, v1.x the front face; r1 = v[r0.x + base],
// with an index range over [first, first + count) when count is non-zero.
Words RelativeInput(uint32_t base, uint32_t first, uint32_t count)
{
   Words w{0x00000041, 0};
   Append(w, DclTemps(2));
   for (uint32_t r : {0u, 2u, 3u}) {
      Append(w, IW(kDclInputPs, {}, {Dst(SM4_OPERAND_INPUT, r)}, {}, 2));
   }
   Append(w, IW(kDclInputPsSgv, {}, {Dst(SM4_OPERAND_INPUT, 1, "x")}, {9}, 1));
   if (count != 0) {
      Append(w, IW(kDclIndexRange, {}, {Dst(SM4_OPERAND_INPUT, first, "x")}, {count}));
   }
   Append(w, I(kMov, {Dst(0, 1), WithRelative(Sel(SM4_OPERAND_INPUT, base, 'x'), 0, SM4_INDEX_IMMEDIATE_PLUS_RELATIVE,
                                              RelR(0, 'x'))}));
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// A 5.0 pixel shader declaring v0..v31.x as generic inputs and, with
// `clip`, v0.y as a clip distance: a 33rd input semantic.
Words PixelInputs(bool clip)
{
   Words w{0x00000050, 0};
   for (uint32_t r = 0; r < 32; r++) {
      Append(w, IW(kDclInputPs, {}, {Dst(SM4_OPERAND_INPUT, r, "x")}, {}, 2));
   }
   if (clip) {
      Append(w, IW(kDclInputPsSiv, {}, {Dst(SM4_OPERAND_INPUT, 0, "y")}, {2}, 2));
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

Words Assemble(uint32_t type, uint32_t version, const std::vector<Words> &body)
{
   Words w{version | type << 16, 0};
   for (const Words &i : body) {
      Append(w, i);
   }
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// A geometry, hull or domain program with every declaration its stage
// needs but the one named (-1: none left out).
Words GeometryDecls(int omit)
{
   std::vector<Words> body;
   if (omit != 0) {
      body.push_back(IW(kDclInputPrimitive, {}, {}, {}, 1));
   }
   if (omit != 1) {
      body.push_back(IW(kDclOutputTopology, {}, {}, {}, 1));
   }
   if (omit != 2) {
      body.push_back(IW(kDclMaxOutputVertexCount, {2}));
   }
   body.push_back(I(kEmit));
   body.push_back(Ret());
   return Assemble(kGeometry, 0x40, body);
}

Words HullDecls(int omit)
{
   std::vector<Words> body{I(kHsDecls), I(kDclInputControlPointCount, {}, 1)};
   if (omit != 0) {
      body.push_back(I(kDclOutputControlPointCount, {}, 1));
   }
   if (omit != 1) {
      body.push_back(I(kDclTessDomain, {}, 2));
   }
   if (omit != 2) {
      body.push_back(I(kDclTessPartitioning, {}, 1));
   }
   if (omit != 3) {
      body.push_back(I(kDclTessOutputPrimitive, {}, 3));
   }
   body.push_back(I(kHsControlPointPhase));
   body.push_back(Ret());
   return Assemble(kHull, 0x50, body);
}

Words DomainDecls(bool domain)
{
   std::vector<Words> body;
   if (domain) {
      body.push_back(I(kDclTessDomain, {}, 2));
   }
   body.push_back(Ret());
   return Assemble(kDomain, 0x50, body);
}

struct LimitCase {
   const char *name;
   Words stream;
   bool frontFaceMask;
   bool translated;
};

std::vector<LimitCase> LimitCases()
{
   return {
      {"4096 immediate vectors fit", Movs(4096), true, true},
      {"a 4097th immediate vector is refused", Movs(4097), true, false},
      {"16 index ranges in one section fit", OutputRanges(16), true, true},
      {"a 17th index range in one section is refused", OutputRanges(17), true, false},
      {"128 output entries fit", StreamOutputs(32), true, true},
      {"a 129th output entry is refused", StreamOutputs(33), true, false},
      {"x0[r0.x + 3] as a source", RelativeIndex(kTempArraySource, 3), true, true},
      {"x0[r0.x + 100000] as a source does not fit 15 bits", RelativeIndex(kTempArraySource, 100000), true, false},
      {"cb0[r0.x + 16383] as a source", RelativeIndex(kConstantBufferSource, 16383), true, true},
      {"cb0[r0.x + 16384] as a source does not fit 15 bits", RelativeIndex(kConstantBufferSource, 16384), true,
       false},
      {"cb0[r0.x + 70000] as a source does not fit 15 bits", RelativeIndex(kConstantBufferSource, 70000), true,
       false},
      {"x0[r0.x + 30000] as a destination", RelativeIndex(kTempArrayDestination, 30000), true, true},
      {"x0[r0.x + 40000] as a destination does not fit 16 bits", RelativeIndex(kTempArrayDestination, 40000), true,
       false},
      {"icb[r0.x + 16383] as a source", RelativeIndex(kIcbSource, 16383), true, true},
      {"icb[r0.x + 16384] as a source does not fit 15 bits", RelativeIndex(kIcbSource, 16384), true, false},
      {"icb[r0.x - 1] as a source", RelativeIndex(kIcbSource, 0xFFFFFFFFu), true, true},
      {"relative v with the front face read as is", RelativeInput(0, 0, 0), true, true},
      {"relative v that can reach the converted front face", RelativeInput(0, 0, 0), false, false},
      {"relative v from the converted front face register", RelativeInput(1, 0, 0), false, false},
      {"relative v in a range that holds the front face", RelativeInput(0, 0, 3), false, false},
      {"relative v in a range that keeps the front face out", RelativeInput(2, 2, 2), false, true},
      {"an input register declared again with another semantic index",
       Vs({I(kDclInput, {Dst(SM4_OPERAND_INPUT, 1, "x")}), IW(kDclInputSgv, {}, {Dst(SM4_OPERAND_INPUT, 1, "y")}, {6}),
           Ret()}),
       true, false},
      {"an input register declared again with the same semantic index",
       Vs({I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0, "x")}), IW(kDclInputSgv, {}, {Dst(SM4_OPERAND_INPUT, 0, "y")}, {6}),
           Ret()}),
       true, true},
      {"32 pixel input semantics fit", PixelInputs(false), true, true},
      {"a geometry program with its declarations", GeometryDecls(-1), true, true},
      {"a geometry program without its input primitive", GeometryDecls(0), true, false},
      {"a geometry program without an output topology", GeometryDecls(1), true, false},
      {"a geometry program without its output vertex count", GeometryDecls(2), true, false},
      {"a hull program with its declarations", HullDecls(-1), true, true},
      {"a hull program without its output control-point count", HullDecls(0), true, false},
      {"a hull program without its domain", HullDecls(1), true, false},
      {"a hull program without its partitioning", HullDecls(2), true, false},
      {"a hull program without its output primitive", HullDecls(3), true, false},
      {"a domain program with its domain", DomainDecls(true), true, true},
      {"a domain program without its domain", DomainDecls(false), true, false},
      {"a 33rd pixel input semantic is refused", PixelInputs(true), true, false},
   };
}

TEST_F(SM4TransTest, LimitsAGuestReachesRefuseTheProgram)
{
   for (const LimitCase &c : LimitCases()) {
      SCOPED_TRACE(c.name);
      const sm4test::Translation t = sm4test::TranslateStream(c.stream, sm4test::Caps(c.frontFaceMask));
      ASSERT_TRUE(t.parsed);
      EXPECT_EQ(t.translated, c.translated) << t.text;
   }
}

}  // namespace
