// The shared core of the SM1-3 translators at the TARGI level: streams built
// with the test assembler, read by the SM1-3 reader and driven through the
// nesting stack, the flow rules, the loops and the helpers. Every accepted
// program reads back and survives printing and parsing word for word.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"

namespace {

using Lines = std::vector<std::string>;

// The first argument is true for a pixel shader and false for a vertex shader. The version is part
// of what the helper table tests: rcp reads x of its source under kPS30 and w under kVS10.
constexpr uint32_t kPS30 = SM3_Version(true, 3, 0);
constexpr uint32_t kVS10 = SM3_Version(false, 1, 0);
constexpr uint32_t kVS20 = SM3_Version(false, 2, 0);

// Destination token for r#. Mask bit 0 is x and bit 3 is w, so 2 writes y alone and 0xC writes z
// and w. A mod of 1 asks for saturation, which the cmp row expects as _SAT.
constexpr uint32_t Rd(uint32_t n, uint32_t mask = 0xF, uint32_t mod = 0)
{
   return SM3_Dst(SM3_REG_TEMP, n, mask, mod);
}
// Source token for r#. A mod of 1 negates, as the vs_1_0 rcp row shows.
constexpr uint32_t Rs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(SM3_REG_TEMP, n, swz, mod);
}
constexpr uint32_t Cs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(SM3_REG_CONST, n, swz, mod);
}
constexpr uint32_t Is(uint32_t n) { return SM3_Src(SM3_REG_CONSTINT, n); }
// A mod of 13 is the logical not: Bs(1, 13) reads as !b1 and turns the test from UIF_NZ into
// UIF_Z.
constexpr uint32_t Bs(uint32_t n, uint32_t mod = 0) { return SM3_Src(SM3_REG_CONSTBOOL, n, SM3_SWZ_XYZW, mod); }
constexpr uint32_t AL = SM3_Src(SM3_REG_LOOP, 0);
constexpr uint32_t Ls(uint32_t n) { return SM3_Src(SM3_REG_LABEL, n); }
// An if or a breakp tests one component of p0, chosen by the swizzle here: ZZZZ ends up as a test
// of TEMP[32].zzzz.
constexpr uint32_t P0s(uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(SM3_REG_PREDICATE, 0, swz, mod);
}
constexpr uint32_t P0d = SM3_Dst(SM3_REG_PREDICATE, 0);

// Opcode numbers as they stand in the token stream, so the values must not be renumbered. They mix
// freely with the SHADER_SM3_OP_ names, since both go to the assembler as plain numbers.
enum : uint32_t {
   OP_MOV = 1,
   OP_ADD = 2,
   OP_RCP = 6,
   OP_RSQ = 7,
   OP_DST = 17,
   OP_LOG = 15,
   OP_M4x4 = 20,
   OP_M3x2 = 24,
   OP_CRS = 33,
   OP_NRM = 36,
   OP_SINCOS = 37,
   OP_TEXKILL = 65,
   OP_CMP = 88,
   OP_SETP = 94,
};

// Register numbers the driver hands out: guest r# at 0-31, p0 at 32, so a
// helper's first own temporary is 33.
class ShaderTransTest : public TARGIPoolTest {};

// Translates a stream that must be accepted and checks the resulting program. It uses EXPECT
// because a fatal ASSERT cannot stand in a function that returns a value. After a refusal the
// caller therefore still gets a result with ok false and goes on to its own comparisons.
DriverResult Accept(const std::vector<uint32_t> &stream, const std::string &name)
{
   DriverResult r = Driver_Translate(stream);
   EXPECT_TRUE(r.ok) << name;
   if (r.ok) {
      Driver_CheckProgram(r, name);
   }
   return r;
}

// ---------------------------------------------------------------- nesting, scratch, sampler types

TEST_F(ShaderTransTest, NestingRules)
{
   // Opens n ifs and closes all n, so the blocks balance and depth is the one thing that differs
   // between the 64 and 65 rows.
   auto nestedIfs = [](int n) {
      SM3Asm a(kPS30);
      for (int i = 0; i < n; i++) {
         a.Op(SHADER_SM3_OP_IF, {Bs(0)});
      }
      for (int i = 0; i < n; i++) {
         a.Op(SHADER_SM3_OP_ENDIF, {});
      }
      return a.End();
   };
   struct Row {
      const char *name;
      std::vector<uint32_t> stream;
      bool ok;
   } rows[] = {
      {"64 nested ifs", nestedIfs(64), true},
      {"65 nested ifs", nestedIfs(65), false},
      {"ifc closed by endif",
       SM3Asm(kPS30).Op(SHADER_SM3_OP_IFC, {Rs(0), Rs(1)}, 4).Op(SHADER_SM3_OP_ENDIF, {}).End(), true},
      {"loop closed by endrep",
       SM3Asm(kPS30).Op(SHADER_SM3_OP_LOOP, {AL, Is(0)}).Op(SHADER_SM3_OP_ENDREP, {}).End(), false},
      {"endif with nothing open", SM3Asm(kPS30).Op(SHADER_SM3_OP_ENDIF, {}).End(), false},
      {"if left open at the end", SM3Asm(kPS30).Op(SHADER_SM3_OP_IF, {Bs(0)}).Op(OP_MOV, {Rd(0), Rs(1)}).End(),
       false},
   };
   // A refused row is checked by its ok flag alone. The program check runs just for accepted ones.
   for (const Row &row : rows) {
      DriverResult r = Driver_Translate(row.stream);
      EXPECT_EQ(r.ok, row.ok) << row.name;
      if (r.ok) {
         Driver_CheckProgram(r, row.name);
      }
   }
}

TEST_F(ShaderTransTest, AMismatchedCloserPopsItsOpener)
{
   // Trace: rep and loop are pushed, depth 2. The endrep meets the loop, fails and still pops it,
   // depth 1. The first endloop meets the rep, fails and pops it, depth 0. The second finds
   // nothing and fails, and the depth stays 0.
   ShaderTransCondStack cond{};
   ASSERT_TRUE(ShaderTrans_OpenConditional(&cond, SHADER_SM3_OP_REP));
   ASSERT_TRUE(ShaderTrans_OpenConditional(&cond, SHADER_SM3_OP_LOOP));
   EXPECT_FALSE(ShaderTrans_CloseConditional(&cond, SHADER_SM3_OP_ENDREP));
   EXPECT_EQ(cond.depth, 1u) << "the loop entry is gone";
   EXPECT_FALSE(ShaderTrans_CloseConditional(&cond, SHADER_SM3_OP_ENDLOOP)) << "the rep is next";
   EXPECT_FALSE(ShaderTrans_CloseConditional(&cond, SHADER_SM3_OP_ENDLOOP)) << "and then nothing";
   // The stack ends up empty although all three closes failed. An empty stack at the end therefore
   // does not prove that the blocks matched, and a caller has to act on each false return.
   EXPECT_TRUE(ShaderTrans_AllConditionalsClosed(&cond));
}

TEST_F(ShaderTransTest, ScratchTemporariesAreReusedPerInstruction)
{
   ShaderTransContext ctx{};
   ctx.emitter = TARGIEmit_Create(TARGI_SHADER_FRAG);
   std::vector<int32_t> first, second;
   for (int i = 0; i < 6; i++) {  // two helpers of three each
      TARGIOperand t = ShaderTrans_GetScratchTemp(&ctx);
      EXPECT_EQ(t.file, TARGI_FILE_TEMP);
      EXPECT_EQ(t.mask, TARGI_MASK_XYZW);
      EXPECT_EQ(t.swizzle, TARGI_SWIZZLE_XYZW);
      first.push_back(t.index0);
   }
   // The reset makes the same registers available again instead of allocating more. Without reuse
   // the twelve requests in this test would push the high water mark to 12 instead of 6.
   ShaderTrans_ResetScratchTemps(&ctx);
   for (int i = 0; i < 6; i++) {
      second.push_back(ShaderTrans_GetScratchTemp(&ctx).index0);
   }
   // The order is compared too, so this has to come before the sort below, which rearranges the
   // first list.
   EXPECT_EQ(first, second);
   // std::unique drops equal neighbours only, so the list must be sorted before it can show that
   // all six registers differ.
   std::sort(first.begin(), first.end());
   EXPECT_EQ(std::unique(first.begin(), first.end()), first.end()) << "six different registers";
   EXPECT_EQ(TARGIEmit_GetTempHighWater(ctx.emitter), 6u);
   TARGIEmit_Destroy(ctx.emitter);
}

TEST_F(ShaderTransTest, ASeventeenthScratchRequestRepeatsTheSixteenth)
{
   ShaderTransContext ctx{};
   ctx.emitter = TARGIEmit_Create(TARGI_SHADER_FRAG);
   int32_t sixteenth = -1;
   for (int i = 0; i < 16; i++) {
      sixteenth = ShaderTrans_GetScratchTemp(&ctx).index0;
   }
   // A debug build asserts on the seventeenth request, and EXPECT_DEATH runs that call in a child
   // process. Other builds carry on: the request gets the sixteenth register again and scratchUsed
   // stays at 16, so the count never runs past the limit.
   if (QEL_BUILD_DEBUG) {
      EXPECT_DEATH(ShaderTrans_GetScratchTemp(&ctx), "ASSERT lib/stateFFP/shaderTransCond");
   } else {
      EXPECT_EQ(ShaderTrans_GetScratchTemp(&ctx).index0, sixteenth);
      EXPECT_EQ(ShaderTrans_GetScratchTemp(&ctx).index0, sixteenth);
      EXPECT_EQ(ctx.scratchUsed, 16u);
   }
   TARGIEmit_Destroy(ctx.emitter);
}

TEST_F(ShaderTransTest, SamplerTypes)
{
   // Six entries are written out and the language fills the other ten with 0. Types 0, 1 and 6 to
   // 15 must therefore all give 0, while type 5 gives 2D just as type 2 does.
   const uint32_t expected[16] = {0, 0, TARGI_DIM_2D, TARGI_DIM_CUBE, TARGI_DIM_3D, TARGI_DIM_2D};
   for (uint32_t type = 0; type < 16; type++) {
      EXPECT_EQ(ShaderTrans_SamplerTypeToDimension(type), expected[type]) << type;
   }
}

// ---------------------------------------------------------------- loops

TEST_F(ShaderTransTest, LoopAndRepShapes)
{
   DriverResult loop = Accept(SM3Asm(kPS30)
                                 .Op(SHADER_SM3_OP_LOOP, {AL, Is(0)})
                                 .Op(OP_ADD, {Rd(0), Rs(0), AL})
                                 .Op(SHADER_SM3_OP_ENDLOOP, {})
                                 .End(),
                              "loop");
   // TEMP[33].x holds the passes left and .y the running aL. The zero test stands before the
   // decrement, so a count of 0 skips the body. With i0 = (3, 5, 2) the body sees aL = 5, 7 and 9;
   // the count has then reached 0 and the next test breaks out. The body reads a copy in TEMP[34],
   // and the step from CONSTINT[0].z is added just before ENDLOOP.
   EXPECT_EQ(Driver_Instructions(loop.text), (Lines{
                                                "MOV TEMP[33].xy, CONSTINT[0]",
                                                "BGNLOOP",
                                                "UIF_Z TEMP[33].xxxx",
                                                "BRK",
                                                "ENDIF",
                                                "UADD TEMP[33].x, TEMP[33], IMM[0].xxxx",
                                                "MOV TEMP[34].x, TEMP[33].yyyy",
                                                "ADD TEMP[0], TEMP[0], TEMP[34].xxxx",
                                                "UADD TEMP[33].y, TEMP[33], CONSTINT[0].zzzz",
                                                "ENDLOOP",
                                                "END",
                                             }));
   DriverResult rep = Accept(SM3Asm(kPS30)
                                .Op(SHADER_SM3_OP_REP, {Is(1)})
                                .Op(OP_ADD, {Rd(0), Rs(0), Cs(0)})
                                .Op(SHADER_SM3_OP_ENDREP, {})
                                .End(),
                             "rep");
   // A rep has neither aL nor step. It loads x alone, and no UADD on y stands before ENDLOOP.
   EXPECT_EQ(Driver_Instructions(rep.text), (Lines{
                                               "MOV TEMP[33].x, CONSTINT[1]",
                                               "BGNLOOP",
                                               "UIF_Z TEMP[33].xxxx",
                                               "BRK",
                                               "ENDIF",
                                               "UADD TEMP[33].x, TEMP[33], IMM[0].xxxx",
                                               "ADD TEMP[0], TEMP[0], CONST[0]",
                                               "ENDLOOP",
                                               "END",
                                            }));
   // UADD with an integer -1 wraps around in 32 bits and so takes one off: 3 + 0xFFFFFFFF gives 2.
   // The instruction text shows only IMM[0].xxxx, so the value is looked up in the declarations
   // here.
   EXPECT_NE(rep.text.find("IMM INT32 {-1"), std::string::npos) << rep.text;
}

TEST_F(ShaderTransTest, LoopNestingAndCounters)
{
   // Balanced reps, n deep. Four levels are the limit and the fifth open is refused, although each
   // one has its endrep.
   auto nested = [](int n) {
      SM3Asm a(kPS30);
      for (int i = 0; i < n; i++) {
         a.Op(SHADER_SM3_OP_REP, {Is(0)});
      }
      for (int i = 0; i < n; i++) {
         a.Op(SHADER_SM3_OP_ENDREP, {});
      }
      return a.End();
   };
   Accept(nested(4), "four nested");
   EXPECT_FALSE(Driver_Translate(nested(5)).ok) << "a fifth nested loop";

   // These loops stand one after another, so the depth never passes 1 and the limit of four levels
   // does not apply.
   SM3Asm seq(kPS30);
   for (int i = 0; i < 4; i++) {
      seq.Op(SHADER_SM3_OP_REP, {Is(0)}).Op(SHADER_SM3_OP_ENDREP, {});
   }
   DriverResult r = Accept(seq.End(), "four in a row");
   Lines heads;
   // The bodies are empty, so the lines that start with MOV are the counter loads. A result of 0
   // from rfind with position 0 means the line starts with that text.
   for (const std::string &l : Driver_Instructions(r.text)) {
      if (l.rfind("MOV ", 0) == 0) {
         heads.push_back(l);
      }
   }
   EXPECT_EQ(heads, (Lines{"MOV TEMP[33].x, CONSTINT[0]", "MOV TEMP[34].x, CONSTINT[0]",
                           "MOV TEMP[35].x, CONSTINT[0]", "MOV TEMP[36].x, CONSTINT[0]"}))
      << "each loop at the same depth takes a new counter";

   // loop aL, i# with any other first source.
   EXPECT_FALSE(Driver_Translate(SM3Asm(kPS30)
                                    .Op(SHADER_SM3_OP_LOOP, {Rs(0), Is(0)})
                                    .Op(SHADER_SM3_OP_ENDLOOP, {})
                                    .End())
                   .ok);
}

TEST_F(ShaderTransTest, LoopEndOfTheOtherKindFails)
{
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
   // The loop state is driven directly here, without a token stream or nesting stack around it, so
   // the refusals below come from the loop functions themselves.
   ShaderTransLoopState loops{};
   TARGIOperand i0 = TARGIEmit_ConstIntRegister(e, 0);
   EXPECT_FALSE(ShaderTrans_EndLoop(&loops, e, 0)) << "nothing open";
   // SHADER_SM3_REG_LOOP opens a loop, and 0 in the same place opens a rep. EndLoop takes the same
   // value and compares it with the level it closes.
   ASSERT_TRUE(ShaderTrans_BeginLoop(&loops, e, SHADER_SM3_REG_LOOP, 0, 1, i0));
   EXPECT_FALSE(ShaderTrans_EndLoop(&loops, e, 0)) << "endrep meets a loop";
   // The failed end still gave up its level. The four reps below rely on that, since with the loop
   // still open the fourth would be a fifth level and be refused.
   EXPECT_EQ(loops.loopDepth, 0u);
   for (int i = 0; i < 4; i++) {
      ASSERT_TRUE(ShaderTrans_BeginLoop(&loops, e, 0, 0, 0, i0));
   }
   // The word count is taken before the refused begin. An unchanged count and depth show that the
   // limit is tested before a counter load or BGNLOOP is written.
   uint32_t words = TARGIEmit_GetNumWords(e);
   EXPECT_FALSE(ShaderTrans_BeginLoop(&loops, e, 0, 0, 0, i0));
   EXPECT_EQ(TARGIEmit_GetNumWords(e), words) << "a fifth level emits nothing";
   EXPECT_EQ(loops.loopDepth, 4u);
   TARGIEmit_Destroy(e);
}

// Where the aL copies stand.
TEST_F(ShaderTransTest, LoopRegisterCopies)
{
   // Picks out the aL copies. A counter load such as MOV TEMP[33].xy, CONSTINT[0] also starts with
   // MOV TEMP[, but it has no .yyyy source, because aL lives in y of the loop's counter.
   auto copies = [](const DriverResult &r) {
      Lines out;
      for (const std::string &l : Driver_Instructions(r.text)) {
         if (l.rfind("MOV TEMP[", 0) == 0 && l.find(".yyyy") != std::string::npos) {
            out.push_back(l);
         }
      }
      return out;
   };
   // Two reads in one body: one copy.
   DriverResult two = Accept(SM3Asm(kPS30)
                                .Op(SHADER_SM3_OP_LOOP, {AL, Is(0)})
                                .Op(OP_ADD, {Rd(0), Rs(0), AL})
                                .Op(OP_ADD, {Rd(1), Rs(1), AL})
                                .Op(SHADER_SM3_OP_ENDLOOP, {})
                                .End(),
                             "two reads");
   // Within a body aL keeps its value until the step before ENDLOOP, so the copy made by the first
   // read serves the second as well.
   EXPECT_EQ(copies(two).size(), 1u) << two.text;

   // A read after an inner loop copies again, from the outer counter (33).
   DriverResult inner = Accept(SM3Asm(kPS30)
                                  .Op(SHADER_SM3_OP_LOOP, {AL, Is(0)})
                                  .Op(SHADER_SM3_OP_LOOP, {AL, Is(1)})
                                  .Op(OP_ADD, {Rd(0), Rs(0), AL})
                                  .Op(SHADER_SM3_OP_ENDLOOP, {})
                                  .Op(OP_ADD, {Rd(1), Rs(1), AL})
                                  .Op(SHADER_SM3_OP_ENDLOOP, {})
                                  .End(),
                               "inner loop");
   // The outer counter is 33, the inner one 34, and both loops share TEMP[35] for aL. After the
   // inner loop that register still holds the inner value, so the outer body must copy from 33
   // again before it reads.
   EXPECT_EQ(copies(inner), (Lines{"MOV TEMP[35].x, TEMP[34].yyyy", "MOV TEMP[35].x, TEMP[33].yyyy"}))
      << inner.text;

   // Inside a rep nested in a loop, aL comes from the loop.
   DriverResult rep = Accept(SM3Asm(kPS30)
                                .Op(SHADER_SM3_OP_LOOP, {AL, Is(0)})
                                .Op(SHADER_SM3_OP_REP, {Is(1)})
                                .Op(OP_ADD, {Rd(0), Rs(0), AL})
                                .Op(SHADER_SM3_OP_ENDREP, {})
                                .Op(SHADER_SM3_OP_ENDLOOP, {})
                                .End(),
                             "rep in loop");
   // The rep's own counter is TEMP[34], and only its x is ever set. Taking aL from the innermost
   // open level would read a y that was never written, so the search has to pass over the rep to
   // the loop's TEMP[33].
   EXPECT_EQ(copies(rep), (Lines{"MOV TEMP[35].x, TEMP[33].yyyy"})) << rep.text;

   // A call hands aL over when stale and makes the next read copy again.
   DriverResult call = Accept(SM3Asm(kPS30)
                                 .Op(SHADER_SM3_OP_LOOP, {AL, Is(0)})
                                 .Op(SHADER_SM3_OP_CALL, {Ls(1)})
                                 .Op(OP_ADD, {Rd(0), Rs(0), AL})
                                 .Op(SHADER_SM3_OP_ENDLOOP, {})
                                 .Op(SHADER_SM3_OP_RET, {})
                                 .Op(SHADER_SM3_OP_LABEL, {Ls(1)})
                                 .Op(OP_ADD, {Rd(1), Rs(1), AL})
                                 .Op(SHADER_SM3_OP_RET, {})
                                 .End(),
                              "call in loop");
   Lines body = Driver_Instructions(call.text);
   auto at = std::find(body.begin(), body.end(), "MOV TEMP[34].x, TEMP[33].yyyy");
   // This has to be fatal, because the checks below index from the iterator and would read past
   // the end if the copy were not found.
   ASSERT_NE(at, body.end()) << call.text;
   // The copy must stand before the call, since the subroutine reads TEMP[34] without a copy of
   // its own. Only the start of the line is compared, so the test does not depend on the
   // instruction number the call jumps to.
   EXPECT_EQ(at[1].rfind("CAL :", 0), 0u) << call.text;
   EXPECT_EQ(at[2], "MOV TEMP[34].x, TEMP[33].yyyy") << "the first read after the call copies again";
   // In the subroutine no loop is open: aL is read as it stands.
   EXPECT_NE(std::find(body.begin(), body.end(), "ADD TEMP[1], TEMP[1], TEMP[34].xxxx"), body.end()) << call.text;

   // aL before any loop: its TEMP, nothing copied.
   DriverResult before = Accept(SM3Asm(kPS30).Op(OP_MOV, {Rd(0), AL}).End(), "aL before a loop");
   // No counter was allocated before this read, so aL's register is the first one free after p0.
   EXPECT_EQ(Driver_Instructions(before.text), (Lines{"MOV TEMP[0], TEMP[33].xxxx", "END"}));
}

// ---------------------------------------------------------------- helpers

struct HelperRow {
   const char *name;
   uint32_t version;
   uint32_t opcode;
   // Operand tokens in stream order, the destination first. The loop over the table handles one to
   // four of them.
   std::vector<uint32_t> params;
   // Comparison code for setp; rows whose opcode has no use for it pass 0.
   uint32_t controls;
   Lines expected;  // instruction lines before END
};

TEST_F(ShaderTransTest, HelperSequences)
{
   // In cmp, LT builds a mask of the negative components and MOVC takes its first value where the
   // mask is set: r1.x = -1 gives r3.x, r1.x = 0 gives r2.x. The rcp, rsq and log rows use the
   // same pair to replace the result for a zero input. A matrix row follows its mask bit, so y
   // alone reads c4 + 1 = CONST[5]. Setp has no greater-than to emit, so gt and le swap their
   // operands; codes 0 and 7 fall back to LT.
   const HelperRow rows[] = {
      {"m3x2 writes x and y only", kPS30, OP_M3x2, {Rd(0), Rs(1), Cs(4)}, 0,
       {"DP3 TEMP[0].x, TEMP[1], CONST[4]", "DP3 TEMP[0].y, TEMP[1], CONST[5]"}},
      {"m4x4 under mask y", kPS30, OP_M4x4, {Rd(0, 2), Rs(1), Cs(4)}, 0, {"DP4 TEMP[0].y, TEMP[1], CONST[5]"}},
      {"cmp", kPS30, OP_CMP, {Rd(0, 0xF, 1), Rs(1), Rs(2), Rs(3)}, 0,
       {"LT TEMP[33], TEMP[1], IMM[0].xxxx", "MOVC_SAT TEMP[0], TEMP[33], TEMP[3], TEMP[2]"}},
      {"nrm", kPS30, OP_NRM, {Rd(0), Rs(1)}, 0,
       {"DP3 TEMP[33].w, TEMP[1], TEMP[1]", "RSQ TEMP[33].w, TEMP[33].wwww", "MUL TEMP[0], TEMP[33].wwww, TEMP[1]"}},
      {"ps rcp takes x", kPS30, OP_RCP, {Rd(0, 1), Rs(1)}, 0,
       {"RCP TEMP[33].x, TEMP[1].xxxx", "EQ TEMP[34].x, TEMP[1].xxxx, IMM[0].xxxx",
        "MOVC TEMP[0].x, TEMP[34], IMM[0].yyyy, TEMP[33]"}},
      {"vs_1_0 rcp takes w", kVS10, OP_RCP, {Rd(0, 1), Rs(1, SM3_SWZ_XYZW, 1)}, 0,
       {"RCP TEMP[33].x, -TEMP[1].wwww", "EQ TEMP[34].x, -TEMP[1].wwww, IMM[0].xxxx",
        "MOVC TEMP[0].x, TEMP[34], IMM[0].yyyy, TEMP[33]"}},
      {"rsq per component outside vs_1_0", kVS20, OP_RSQ, {Rd(0), Rs(1, SM3_SWZ_XYZW, 1)}, 0,
       {"RSQ TEMP[33], |TEMP[1]|", "EQ TEMP[34], |TEMP[1]|, IMM[0].xxxx", "MOVC TEMP[0], TEMP[34], IMM[0].yyyy, TEMP[33]"}},
      {"log", kPS30, OP_LOG, {Rd(0, 1), Rs(1, SM3_SWZ_YYYY)}, 0,
       {"LG2 TEMP[33], |TEMP[1].yyyy|", "EQ TEMP[34], |TEMP[1].yyyy|, IMM[0].xxxx",
        "MOVC TEMP[0].x, TEMP[34], IMM[0].yyyy, TEMP[33]"}},
      {"sincos under mask x", kPS30, OP_SINCOS, {Rd(0, 1), Rs(1)}, 0, {"SINCOS NULL[0], TEMP[0].x, TEMP[1].xxxx"}},
      {"sincos under mask zw", kPS30, OP_SINCOS, {Rd(0, 0xC), Rs(1)}, 0,
       {"MOV TEMP[0].z, IMM[0].xxxx", "MOV TEMP[0].w, IMM[0].yyyy"}},
      {"crs under mask w", kPS30, OP_CRS, {Rd(0, 8), Rs(1), Rs(2)}, 0, {"MOV TEMP[0].w, IMM[0].xxxx"}},
      {"crs", kPS30, OP_CRS, {Rd(0, 7), Rs(1), Rs(2)}, 0,
       {"MUL TEMP[33].xyz, TEMP[1].zxyy, TEMP[2].yzxx", "MAD TEMP[0].xyz, TEMP[1].yzxx, TEMP[2].zxyy, -TEMP[33]"}},
      {"dst under mask x", kVS20, OP_DST, {Rd(0, 1), Rs(1), Rs(2)}, 0, {"MOV TEMP[0].x, IMM[0].xxxx"}},
      {"dst", kVS20, OP_DST, {Rd(0), Rs(1), Rs(2)}, 0,
       {"MUL TEMP[33].y, TEMP[1].yyyy, TEMP[2].yyyy", "MOV TEMP[33].z, TEMP[1].zzzz", "MOV TEMP[33].w, TEMP[2].wwww",
        "MOV TEMP[0].yzw, TEMP[33]", "MOV TEMP[0].x, IMM[0].xxxx"}},
      {"texkill xyzw", kPS30, OP_TEXKILL, {Rd(0, 0xF)}, 0,
       {"LT TEMP[33], TEMP[0], IMM[0].xxxx", "OR TEMP[33].xy, TEMP[33], TEMP[33].zwww", "OR TEMP[33].x, TEMP[33], TEMP[33].yyyy",
        "DISCARDC_NZ TEMP[33].xxxx"}},
      {"texkill yz", kPS30, OP_TEXKILL, {Rd(0, 6)}, 0,
       {"LT TEMP[33].yz, TEMP[0], IMM[0].xxxx", "OR TEMP[33].y, TEMP[33].yyyy, TEMP[33].zzzz", "DISCARDC_NZ TEMP[33].yyyy"}},
      {"setp_gt swaps", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 1, {"LT TEMP[32], TEMP[1], TEMP[0]"}},
      {"setp_eq", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 2, {"EQ TEMP[32], TEMP[0], TEMP[1]"}},
      {"setp_ge", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 3, {"GE TEMP[32], TEMP[0], TEMP[1]"}},
      {"setp_lt", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 4, {"LT TEMP[32], TEMP[0], TEMP[1]"}},
      {"setp_ne", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 5, {"NE TEMP[32], TEMP[0], TEMP[1]"}},
      {"setp_le swaps", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 6, {"GE TEMP[32], TEMP[1], TEMP[0]"}},
      {"setp with code 0", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 0, {"LT TEMP[32], TEMP[0], TEMP[1]"}},
      {"setp with code 7", kPS30, OP_SETP, {P0d, Rs(0), Rs(1)}, 7, {"LT TEMP[32], TEMP[0], TEMP[1]"}},
   };
   for (const HelperRow &row : rows) {
      SM3InstrFields f;
      f.opcode = row.opcode;
      f.controls = row.controls;
      // Each row is a translation of its own, so the temporaries start at 33 again and the order
      // of the rows does not matter.
      SM3Asm one(row.version);
      // A braced list has its length fixed where it is written, so each operand count needs its
      // own call. The default case reads four operands: a row with none would index past the end,
      // and a fifth would be dropped.
      switch (row.params.size()) {
      case 1: one.OpEx(f, {row.params[0]}); break;
      case 2: one.OpEx(f, {row.params[0], row.params[1]}); break;
      case 3: one.OpEx(f, {row.params[0], row.params[1], row.params[2]}); break;
      default: one.OpEx(f, {row.params[0], row.params[1], row.params[2], row.params[3]}); break;
      }
      DriverResult r = Accept(one.End(), row.name);
      Lines want = row.expected;
      // The table leaves out the END that closes each program, so it is added here before the
      // whole listing is compared.
      want.push_back("END");
      EXPECT_EQ(Driver_Instructions(r.text), want) << row.name << "\n" << r.text;
   }
}

TEST_F(ShaderTransTest, TexkillDropsComponentsItHasTested)
{
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
   // TEMP[0] is reserved first, so the helper's own temporary is TEMP[1]. The emitter is used
   // without the driver here, and no guest registers come before it.
   TARGIOperand src = TARGIEmit_Temp(TARGIEmit_AllocTemps(e, 1));
   src.swizzle = 0;  // .xxxx
   // All four mask bits lead to the same source component through the .xxxx swizzle. Testing x
   // once is enough, and with a single result there is nothing to join with OR.
   ShaderTrans_TEXKILL(e, TARGI_MASK_XYZW, src);
   uint32_t afterRepeated = TARGIEmit_GetNumWords(e);
   ShaderTrans_TEXKILL(e, 0, src);
   EXPECT_EQ(TARGIEmit_GetNumWords(e), afterRepeated) << "an empty mask emits nothing";
   // The helper writes neither END nor the final program, so both steps follow by hand before the
   // text can be dumped.
   TARGIEmit_Instruction(e, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   TARGIEmitOutput out{};
   TARGIOutputSignature sig{};
   TARGIEmit_Finish(e, &out, &sig);
   char *text = TARGIDump_ToStringPlain(out.program);
   EXPECT_EQ(Driver_Instructions(text),
             (Lines{"LT TEMP[1].x, TEMP[0].xxxx, IMM[0].xxxx", "DISCARDC_NZ TEMP[1].xxxx", "END"}))
      << "x once, no OR";
   // The text, the program, the constant references and the emitter are each released by their own
   // call. The text is freed after the last comparison that reads it.
   std::free(text);
   TARGIEmit_FreeProgram(out.program);
   StateRef_FreeDefConstants(&out.constRefs);
   TARGIEmit_Destroy(e);
}

TEST_F(ShaderTransTest, ConditionalFlow)
{
   // Covers the ways to form a condition: a boolean constant, its negation, a predicate component
   // and a comparison of two registers, first for if and then for break. The control codes are
   // those of setp, so 5 is not-equal for the ifc and 1 is greater-than for the breakc.
   DriverResult r = Accept(SM3Asm(kPS30)
                              .Op(SHADER_SM3_OP_IF, {Bs(0)})
                              .Op(SHADER_SM3_OP_ELSE, {})
                              .Op(SHADER_SM3_OP_ENDIF, {})
                              .Op(SHADER_SM3_OP_IF, {Bs(1, 13)})
                              .Op(SHADER_SM3_OP_ENDIF, {})
                              .Op(SHADER_SM3_OP_IF, {P0s(SM3_SWZ_ZZZZ)})
                              .Op(SHADER_SM3_OP_ENDIF, {})
                              .Op(SHADER_SM3_OP_IFC, {Rs(0), Rs(1)}, 5)
                              .Op(SHADER_SM3_OP_ENDIF, {})
                              .Op(SHADER_SM3_OP_REP, {Is(0)})
                              .Op(SHADER_SM3_OP_BREAKC, {Rs(0), Rs(1)}, 1)
                              .Op(SHADER_SM3_OP_BREAKP, {P0s(SM3_SWZ_YYYY, 13)})
                              .Op(SHADER_SM3_OP_BREAK, {})
                              .Op(SHADER_SM3_OP_ENDREP, {})
                              .End(),
                           "conditionals");
   Lines lines = Driver_Instructions(r.text);
   // Constants and predicates are tested in place, while a comparison needs a temporary for its
   // mask. The ifc uses TEMP[33] and gives it back, so the rep can take it as its counter. The
   // counter is still live at the breakc, which therefore gets TEMP[34]. Each conditional break
   // becomes an if around BRK, while the plain break is a bare BRK.
   Lines want = {
      "UIF_NZ CONSTBOOL[0].xxxx",  // boolean constants hold integers
      "ELSE",
      "ENDIF",
      "UIF_Z CONSTBOOL[1].xxxx",  // if !b1: the zero test
      "ENDIF",
      "UIF_NZ TEMP[32].zzzz",  // predicates hold masks
      "ENDIF",
      "NE TEMP[33], TEMP[0], TEMP[1]",
      "UIF_NZ TEMP[33].xxxx",
      "ENDIF",
      "MOV TEMP[33].x, CONSTINT[0]",  // the ifc's temporary was released
      "BGNLOOP",
      "UIF_Z TEMP[33].xxxx",
      "BRK",
      "ENDIF",
      "UADD TEMP[33].x, TEMP[33], IMM[0].xxxx",
      "LT TEMP[34], TEMP[1], TEMP[0]",  // breakc_gt
      "UIF_NZ TEMP[34].xxxx",
      "BRK",
      "ENDIF",
      "UIF_Z TEMP[32].yyyy",  // breakp !p0.y
      "BRK",
      "ENDIF",
      "BRK",
      "ENDLOOP",
      "END",
   };
   EXPECT_EQ(lines, want) << r.text;
}

// ---------------------------------------------------------------- labels and calls

TEST_F(ShaderTransTest, LabelsAndCalls)
{
   // Appends a small subroutine to the given assembler and returns that same assembler, so nested
   // calls such as sub(sub(a, 1), 1) define the label twice in one stream.
   auto sub = [](SM3Asm &a, uint32_t label) -> SM3Asm & {
      return a.Op(SHADER_SM3_OP_LABEL, {Ls(label)}).Op(OP_MOV, {Rd(1), Rs(2)}).Op(SHADER_SM3_OP_RET, {});
   };
   struct Row {
      const char *name;
      std::vector<uint32_t> stream;
      bool ok;
   };
   SM3Asm forward(kPS30);
   // The call comes before its label, so the target is not known yet when CAL is written. Reaching
   // the label fills it in.
   forward.Op(SHADER_SM3_OP_CALL, {Ls(1)}).Op(SHADER_SM3_OP_RET, {});
   sub(forward, 1);
   // main calls l2, and l2 calls l1, which was defined before.
   SM3Asm backward(kPS30);
   // The call to l2 is completed when its label arrives. The call to l1 stands after l1's label,
   // and a label completes only the calls that came before it, so this one is still waiting at the
   // end and the stream is refused.
   backward.Op(SHADER_SM3_OP_CALL, {Ls(2)}).Op(SHADER_SM3_OP_RET, {});
   sub(backward, 1)
      .Op(SHADER_SM3_OP_LABEL, {Ls(2)})
      .Op(SHADER_SM3_OP_CALL, {Ls(1)})
      .Op(SHADER_SM3_OP_RET, {});
   SM3Asm twiceAfterCall(kPS30);
   twiceAfterCall.Op(SHADER_SM3_OP_CALL, {Ls(1)}).Op(SHADER_SM3_OP_RET, {});
   sub(sub(twiceAfterCall, 1), 1);
   SM3Asm twiceNoCall(kPS30);
   // The same double definition without a call, which shows that the second label is refused for
   // itself and not because of a pending call.
   twiceNoCall.Op(SHADER_SM3_OP_RET, {});
   sub(sub(twiceNoCall, 1), 1);
   SM3Asm callnz(kPS30);
   callnz.Op(SHADER_SM3_OP_CALLNZ, {Ls(2), Bs(0)}).Op(SHADER_SM3_OP_RET, {});
   sub(callnz, 2);
   SM3Asm notLabel(kPS30);
   notLabel.Op(SHADER_SM3_OP_CALL, {Rs(1)});
   SM3Asm callnzNotLabel(kPS30);
   callnzNotLabel.Op(SHADER_SM3_OP_CALLNZ, {Cs(2), Bs(0)});
   SM3Asm never(kPS30);
   never.Op(SHADER_SM3_OP_CALL, {Ls(7)});
   Row rows[] = {
      {"call l1, label l1", forward.End(), true},
      {"label l1, call l1: unpatched at the end", backward.End(), false},
      {"call l1, label l1, label l1", twiceAfterCall.End(), false},
      {"label l1 twice without a call", twiceNoCall.End(), false},
      {"callnz", callnz.End(), true},
      {"call of a register that is not a label", notLabel.End(), false},
      {"callnz of a register that is not a label", callnzNotLabel.End(), false},
      {"call of a label never defined", never.End(), false},
   };
   for (const Row &row : rows) {
      DriverResult r = Driver_Translate(row.stream);
      EXPECT_EQ(r.ok, row.ok) << row.name;
      if (r.ok) {
         Driver_CheckProgram(r, row.name);
      }
   }
   // Row 4 is the callnz stream, so a row added above it in the table shifts this index.
   DriverResult r = Accept(rows[4].stream, "callnz lines");
   // A callnz becomes a plain call inside an if. The target counts instructions from 0: UIF_NZ is
   // 0, CAL 1, ENDIF 2, RET 3, and BGNSUB is 4. The ret in main stays a RET, while the one that
   // ends the subroutine becomes ENDSUB.
   EXPECT_EQ(Driver_Instructions(r.text), (Lines{"UIF_NZ CONSTBOOL[0].xxxx", "CAL :4", "ENDIF", "RET",
                                                 "BGNSUB IMM[0].xxxx", "MOV TEMP[1], TEMP[2]", "ENDSUB", "END"}))
      << r.text;
}

// ---------------------------------------------------------------- flow rules

TEST_F(ShaderTransTest, FlowRules)
{
   struct Row {
      const char *name;
      std::vector<uint32_t> stream;
      bool ok;
   };
   // Builds main, its ret, the given instructions and then a valid subroutine l1, so a refusal can
   // come only from what stands between ret and label. Def, comment and mov get fixed operands
   // here; any other opcode is written without operands.
   auto mainThenSub = [](std::initializer_list<uint32_t> afterRet) {
      SM3Asm a(kPS30);
      a.Op(SHADER_SM3_OP_CALL, {Ls(1)}).Op(SHADER_SM3_OP_RET, {});
      for (uint32_t op : afterRet) {
         if (op == SHADER_SM3_OP_DEF) {
            a.Def(3, 1, 2, 3, 4);
         } else if (op == SHADER_SM3_OP_COMMENT) {
            a.Comment({0x12345678});
         } else if (op == OP_MOV) {
            a.Op(OP_MOV, {Rd(0), Rs(1)});
         } else {
            a.Op(op, {});
         }
      }
      a.Op(SHADER_SM3_OP_LABEL, {Ls(1)}).Op(OP_MOV, {Rd(1), Rs(2)}).Op(SHADER_SM3_OP_RET, {});
      return a.End();
   };
   // The rows use raw opcode numbers: 25 call, 28 ret, 30 label, 38 rep, 39 endrep, 40 if, 42
   // else, 43 endif, 44 break, 45 breakc, 96 breakp. A break looks outward through open ifs for a
   // loop, while an else must belong to the innermost open block. A ret counts only outside all
   // blocks, and after it nothing but nop, comment, def or a label may follow.
   Row rows[] = {
      // else
      {"else inside if", SM3Asm(kPS30).Op(40, {Bs(0)}).Op(42, {}).Op(43, {}).End(), true},
      {"else without if", SM3Asm(kPS30).Op(42, {}).End(), false},
      {"second else", SM3Asm(kPS30).Op(40, {Bs(0)}).Op(42, {}).Op(42, {}).Op(43, {}).End(), false},
      {"else inside rep", SM3Asm(kPS30).Op(38, {Is(0)}).Op(42, {}).Op(39, {}).End(), false},
      {"else of an inner if after an outer else",
       SM3Asm(kPS30).Op(40, {Bs(0)}).Op(42, {}).Op(40, {Bs(1)}).Op(42, {}).Op(43, {}).Op(43, {}).End(), true},
      // break
      {"break inside if inside rep",
       SM3Asm(kPS30).Op(38, {Is(0)}).Op(40, {Bs(0)}).Op(44, {}).Op(43, {}).Op(39, {}).End(), true},
      {"break outside a loop", SM3Asm(kPS30).Op(44, {}).End(), false},
      {"breakc outside a loop", SM3Asm(kPS30).Op(45, {Rs(0), Rs(1)}, 1).End(), false},
      {"breakp inside an if only", SM3Asm(kPS30).Op(40, {Bs(0)}).Op(96, {P0s()}).Op(43, {}).End(), false},
      // ret
      {"ret at the top of main", SM3Asm(kPS30).Op(OP_MOV, {Rd(0), Rs(1)}).Op(28, {}).End(), true},
      {"ret inside an if", SM3Asm(kPS30).Op(40, {Bs(0)}).Op(28, {}).Op(43, {}).End(), false},
      {"ret inside a loop of a subroutine",
       SM3Asm(kPS30).Op(25, {Ls(1)}).Op(28, {}).Op(30, {Ls(1)}).Op(38, {Is(0)}).Op(28, {}).Op(39, {}).Op(28, {}).End(),
       false},
      // label
      {"label after main's ret", mainThenSub({}), true},
      {"label without main's ret", SM3Asm(kPS30).Op(25, {Ls(1)}).Op(30, {Ls(1)}).Op(28, {}).End(), false},
      {"label inside a block",
       SM3Asm(kPS30).Op(25, {Ls(1)}).Op(40, {Bs(0)}).Op(30, {Ls(1)}).Op(28, {}).Op(43, {}).End(), false},
      {"label while a subroutine is open",
       SM3Asm(kPS30).Op(25, {Ls(1)}).Op(25, {Ls(2)}).Op(28, {}).Op(30, {Ls(1)}).Op(30, {Ls(2)}).Op(28, {}).End(),
       false},
      // after ret
      {"nop, comment and def after ret", mainThenSub({SHADER_SM3_OP_NOP, SHADER_SM3_OP_COMMENT, SHADER_SM3_OP_DEF}),
       true},
      {"an instruction after ret", mainThenSub({OP_MOV}), false},
      {"an instruction after the last ret", SM3Asm(kPS30).Op(28, {}).Op(OP_MOV, {Rd(0), Rs(1)}).End(), false},
      // end
      {"subroutine open at the end", SM3Asm(kPS30).Op(25, {Ls(1)}).Op(28, {}).Op(30, {Ls(1)}).End(), false},
   };
   for (const Row &row : rows) {
      DriverResult r = Driver_Translate(row.stream);
      EXPECT_EQ(r.ok, row.ok) << row.name;
      if (r.ok) {
         Driver_CheckProgram(r, row.name);
      }
   }
}

TEST_F(ShaderTransTest, RefusalsAreNamedInTheDebugLog)
{
   // The capture has to exist before the refused call, since it is there to catch what that call
   // logs.
   LogCapture capture;
   ShaderTransCondStack cond{};
   EXPECT_FALSE(ShaderTrans_CloseConditional(&cond, SHADER_SM3_OP_ENDIF));
   bool logged = capture.Contains("Shim3D: ShaderTrans_CloseConditional:");
   // The close fails in every build, but the message with the function's name appears in debug
   // builds only. Elsewhere the test expects silence, so callers must go by the return value.
   EXPECT_EQ(logged, QEL_BUILD_DEBUG != 0);
   EXPECT_EQ(capture.Count("Shader translation error."), QEL_BUILD_DEBUG ? 1u : 0u);
}

// ---------------------------------------------------------------- emitter limits

TEST_F(ShaderTransTest, LimitsStopTheTranslationNotTheProcess)
{
   // Immediates: new values until the margin is reached.
   {
      ShaderTransContext ctx{};
      ctx.emitter = TARGIEmit_Create(TARGI_SHADER_FRAG);
      uint32_t n = 0;
      while (ShaderTrans_CheckLimits(&ctx)) {
         // The four values differ from one another and from those of every earlier round: 0 to
         // 0.75, then 1 to 1.75. No component can be shared with an earlier vector, so each round
         // fills a new one.
         float v[4] = {(float)n, (float)n + 0.25f, (float)n + 0.5f, (float)n + 0.75f};
         TARGIEmit_ImmFloat(ctx.emitter, v, 4);
         n++;
         // Ends the test if the check never turns false, which would otherwise leave the loop
         // running past the table's size.
         ASSERT_LE(n, TARGI_MAX_IMMEDIATE_VECTORS);
      }
      // The check still passes when exactly the margin is left, so it first fails one vector
      // later. With a limit of 100 and a margin of 10, for example, it would pass at 90 and stop
      // at 91.
      EXPECT_EQ(TARGIEmit_GetNumImmediates(ctx.emitter), (uint32_t)TARGI_MAX_IMMEDIATE_VECTORS - (uint32_t)SHADERTRANS_IMM_MARGIN + 1);
      TARGIEmit_Destroy(ctx.emitter);
   }
   // TEMP indices: a source index has 15 signed bits.
   {
      ShaderTransContext ctx{};
      ctx.emitter = TARGIEmit_Create(TARGI_SHADER_FRAG);
      // Indices run from 0 to the maximum, which makes maximum + 1 registers. This allocation
      // leaves exactly the margin, the last state that passes, and a single further register tips
      // the check.
      TARGIEmit_AllocTemps(ctx.emitter, TARGI_EMIT_MAX_TEMP_INDEX + 1 - SHADERTRANS_TEMP_MARGIN);
      EXPECT_TRUE(ShaderTrans_CheckLimits(&ctx));
      TARGIEmit_AllocTemps(ctx.emitter, 1);
      EXPECT_FALSE(ShaderTrans_CheckLimits(&ctx));
      TARGIEmit_Destroy(ctx.emitter);
   }
   // Program length: the body has 24 bits.
   {
      ShaderTransContext ctx{};
      ctx.emitter = TARGIEmit_Create(TARGI_SHADER_FRAG);
      TARGIOperand dst = TARGIEmit_Temp(0);
      // Three sources make MAD a long instruction, so the loop reaches the length limit in fewer
      // rounds.
      TARGIOperand src[3] = {TARGIEmit_Temp(1), TARGIEmit_Temp(2), TARGIEmit_Temp(3)};
      uint32_t count = 0;
      while (ShaderTrans_CheckLimits(&ctx)) {
         TARGIEmit_Instruction(ctx.emitter, TARGI_OP_MAD, 1, &dst, 3, src, TARGIInstrExtras{});
         count++;
      }
      EXPECT_GT(TARGIEmit_GetNumWords(ctx.emitter) + SHADERTRANS_WORD_MARGIN, TARGI_MAX_BODY_LENGTH);
      // The check runs before each instruction, so the body can pass the threshold by one
      // instruction at most. The 8 words leave room for that last one.
      EXPECT_LE(TARGIEmit_GetNumWords(ctx.emitter), TARGI_MAX_BODY_LENGTH - SHADERTRANS_WORD_MARGIN + 8);
      // What is left still finishes into a program.
      TARGIEmit_Instruction(ctx.emitter, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(ctx.emitter, &out, &sig);
      // Finish also writes the declarations, so this shows that the margin had room for them. The
      // two words taken off are counted in the program length but are not part of the body.
      EXPECT_LE(TARGIFormat_ProgramLength(out.program) - 2, TARGI_MAX_BODY_LENGTH);
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
      TARGIEmit_Destroy(ctx.emitter);
      // Shows that the loop ran at all; a check that failed from the start would leave the length
      // tests above saying little.
      EXPECT_GT(count, 0u);
   }
}

// The margins hold what the largest helper adds, twice over (the rest is
// for the epilogue and the declarations written at the end).
TEST_F(ShaderTransTest, MarginsHoldTheLargestHelper)
{
   // Each field keeps its own maximum, and the three may come from different helpers. The margins
   // are checked separately, so no single helper has to reach all of them.
   struct Cost {
      uint32_t words = 0, imms = 0, temps = 0;
   } most;
   // Each helper runs on a fresh emitter, so its immediates and temporaries can be read off
   // directly as totals. Words are taken as a difference, because the count need not be 0 right
   // after creation.
   auto measure = [&](auto &&helper) {
      ShaderTransContext ctx{};
      ctx.emitter = TARGIEmit_Create(TARGI_SHADER_VERT);
      uint32_t w0 = TARGIEmit_GetNumWords(ctx.emitter);
      helper(&ctx);
      most.words = std::max(most.words, TARGIEmit_GetNumWords(ctx.emitter) - w0);
      most.imms = std::max(most.imms, TARGIEmit_GetNumImmediates(ctx.emitter));
      most.temps = std::max(most.temps, TARGIEmit_GetTempHighWater(ctx.emitter));
      TARGIEmit_Destroy(ctx.emitter);
   };
   // Operands with two relative indices: the longest encodings.
   auto wide = [](TARGIEmitContext *e) {
      // Taking the register index from a TEMP lengthens the encoding of an operand, so sources
      // built this way show what a helper costs with long operands.
      TARGIOperand op = TARGIEmit_ConstRegister(e, 3);
      op.rel0.relative = 1;
      op.rel0.file = TARGI_FILE_TEMP;
      op.rel0.indexCount = 1;
      return op;
   };
   TARGIOperand dst = TARGIEmit_Temp(0);
   // The full 4x4 case writes one dot product for each destination component, four in all, and
   // each reads two of the long operands.
   measure([&](ShaderTransContext *c) {
      TARGIOperand rows[4] = {wide(c->emitter), wide(c->emitter), wide(c->emitter), wide(c->emitter)};
      ShaderTrans_MATRIX(c->emitter, 4, 4, rows, dst, wide(c->emitter));
   });
   measure([&](ShaderTransContext *c) { ShaderTrans_TEXKILL(c->emitter, 0xF, wide(c->emitter)); });
   measure([&](ShaderTransContext *c) { ShaderTrans_DST(c->emitter, dst, wide(c->emitter), wide(c->emitter)); });
   measure([&](ShaderTransContext *c) {
      TARGIOperand two[2] = {wide(c->emitter), wide(c->emitter)};
      ShaderTrans_CRS(c->emitter, two, dst);
   });
   measure([&](ShaderTransContext *c) { ShaderTrans_SINCOS(c->emitter, dst, wide(c->emitter)); });
   measure([&](ShaderTransContext *c) { ShaderTrans_LOG(c->emitter, false, dst, wide(c->emitter)); });
   measure([&](ShaderTransContext *c) {
      ShaderTrans_CMP(c->emitter, dst, wide(c->emitter), wide(c->emitter), wide(c->emitter));
   });
   // The worst case for temporaries: one loop counter, one register for aL and the 16 scratch
   // registers an instruction can get, 18 together. The loop stays open and the scratch registers
   // are not reset, since the emitter is destroyed right after the measurement.
   measure([&](ShaderTransContext *c) {
      ShaderTrans_BeginLoop(&c->loops, c->emitter, SHADER_SM3_REG_LOOP, 0, 1, wide(c->emitter));
      ShaderTrans_ReadLoopRegister(&c->loops, c->emitter);
      for (int i = 0; i < 16; i++) {
         ShaderTrans_GetScratchTemp(c);
      }
   });
   // A helper that grows past half a margin fails here. Either the helper has to shrink or the
   // margin has to rise, since ShaderTrans_CheckLimits relies on the margin to stop before a real
   // limit is reached.
   EXPECT_LE(most.words * 2, (uint32_t)SHADERTRANS_WORD_MARGIN);
   EXPECT_LE(most.imms * 2, (uint32_t)SHADERTRANS_IMM_MARGIN);
   EXPECT_LE(most.temps * 2, (uint32_t)SHADERTRANS_TEMP_MARGIN);
   // Puts the measured maxima into the test report, where the room left under each margin can be
   // read even when the test passes.
   RecordProperty("largest helper words", (int)most.words);
   RecordProperty("largest helper immediates", (int)most.imms);
   RecordProperty("largest helper temps", (int)most.temps);
}

}  // namespace
