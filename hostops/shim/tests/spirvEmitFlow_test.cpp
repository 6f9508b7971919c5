// Structured control flow and code-slot redirection: every script builds a
// whole module that must validate and parse.
#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>

#include <functional>

#include "hostops/shim/tests/spirvTestUtil.h"

namespace {

// Writes small functions through the builder's structured control flow and checks that the
// finished modules are valid. A Script opens and closes constructs in main; RunScript begins the
// module, runs the body, lets the optional check look at main's instructions, then ends, validates
// and destroys the module. The groups cover plain nesting, switches, calls made when no block is
// open, and blocks the caller ended itself. The last test works without scripts, because it
// redirects code to other sections while main is half written and checks the order of functions in
// the result.
struct Script {
   const char *name;
   std::function<void(SPIRVEmitContext *, uint32_t cond, uint32_t sel)> body;
   // Checked on the code of main (instructions of section 10).
   std::function<void(const SPIRVEmitContext *, const std::vector<SpirvInst> &)> expect;
};

// Returns the instruction with this opcode, or null if there is none. A second match is reported
// as a failure without stopping, and the later one is returned. The pointer refers into `code` and
// is good only as long as that vector is.
const SpirvInst *Only(const std::vector<SpirvInst> &code, uint32_t opcode)
{
   const SpirvInst *found = nullptr;
   for (const SpirvInst &i : code) {
      if (i.opcode == opcode) {
         EXPECT_EQ(found, nullptr) << "more than one of opcode " << opcode;
         found = &i;
      }
   }
   return found;
}

// Index of the first OpLabel of `label`, or -1.
int LabelAt(const std::vector<SpirvInst> &code, uint32_t label)
{
   for (size_t i = 0; i < code.size(); i++) {
      // The only operand of OpLabel is its own id.
      if (code[i].opcode == spv::OpLabel && code[i].operands[0] == label) {
         return int(i);
      }
   }
   return -1;
}

// Both constants are made before the body runs, so a script can use them anywhere in its code. A
// script without a check still has to close its constructs and produce a valid module.
void RunScript(const Script &s)
{
   SCOPED_TRACE(s.name);
   SPIRVEmitContext ctx;
   SpirvTest_BeginModule(&ctx);
   uint32_t cond = SpirvTest_True(&ctx);
   uint32_t sel = SPIRVEmit_ConstantInt(&ctx, 2);
   s.body(&ctx, cond, sel);
   EXPECT_EQ(SPIRVEmit_ControlDepth(&ctx), 0u);
   // Taken before EndModule, so the checks see main's code as the script left it.
   std::vector<SpirvInst> code = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_CODE);
   if (s.expect) {
      s.expect(&ctx, code);
   }
   std::vector<uint32_t> words = SpirvTest_EndModule(&ctx);
   // The script's name becomes part of the seed name, so it should stay unique among the scripts.
   std::string seed = std::string("flow-") + s.name;
   EXPECT_EQ(SpirvTest_Check(&ctx, words, seed.c_str()), "");
   SPIRVEmit_Destroy(&ctx);
}

TEST(SpirvEmitFlow, IfElseAndLoops)
{
   const Script scripts[] = {
      {"if-else-never-called",
       [](auto *c, uint32_t cond, uint32_t) {
          // The if promises an else that never comes, so EndIf has to write the else block itself;
          // otherwise the conditional branch would name a label that does not exist.
          SPIRVEmit_If(c, cond, true);
          SPIRVEmit_EndIf(c);
       },
       [](auto *, const std::vector<SpirvInst> &code) {
          const SpirvInst *bc = Only(code, spv::OpBranchConditional);
          ASSERT_NE(bc, nullptr);
          // The operands of OpBranchConditional are the condition, the true label and the false
          // label.
          uint32_t elseLabel = bc->operands[2];
          const SpirvInst *merge = Only(code, spv::OpSelectionMerge);
          ASSERT_NE(merge, nullptr);
          int at = LabelAt(code, elseLabel);
          ASSERT_GE(at, 0) << "the else block exists";
          ASSERT_LT(size_t(at + 1), code.size());
          // A branch straight after the label means that the else block is empty and goes directly
          // to the merge.
          EXPECT_EQ(code[at + 1].opcode, uint32_t(spv::OpBranch));
          EXPECT_EQ(code[at + 1].operands[0], merge->operands[0]);
       }},
      {"if-else",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, true);
          SPIRVEmit_Else(c);
          SPIRVEmit_EndIf(c);
       },
       nullptr},
      {"if-no-else",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, false);
          SPIRVEmit_EndIf(c);
       },
       [](auto *, const std::vector<SpirvInst> &code) {
          const SpirvInst *bc = Only(code, spv::OpBranchConditional);
          const SpirvInst *merge = Only(code, spv::OpSelectionMerge);
          ASSERT_TRUE(bc && merge);
          // Without an else there is no extra block: the false label is the merge label itself.
          EXPECT_EQ(bc->operands[2], merge->operands[0]) << "false goes to merge";
       }},
      {"loop-break-from-if",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_If(c, cond, false);
          // Break passes over the if and leaves the loop around it.
          SPIRVEmit_Break(c);
          SPIRVEmit_EndIf(c);
          SPIRVEmit_EndLoop(c);
       },
       [](auto *, const std::vector<SpirvInst> &code) {
          const SpirvInst *lm = Only(code, spv::OpLoopMerge);
          // The first operand of OpLoopMerge is the merge label, the place a break goes to.
          ASSERT_NE(lm, nullptr);
          size_t toMerge = 0;
          for (const SpirvInst &i : code) {
             // Only unconditional branches are counted, and the comparison adds 0 or 1.
             toMerge += i.opcode == spv::OpBranch && i.operands[0] == lm->operands[0];
          }
          EXPECT_EQ(toMerge, 1u) << "the break inside the if, and EndLoop goes to continue";
       }},
      {"loop-break-at-top",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
      {"loop-continue-nested",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_If(c, cond, true);
          SPIRVEmit_Continue(c);
          SPIRVEmit_Else(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndIf(c);
          // Both arms of the if have left, one by Continue and one by Break, so this loop sits in
          // a block that nothing reaches. It must still be well formed.
          SPIRVEmit_Loop(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
   };
   for (const Script &s : scripts) {
      RunScript(s);
   }
}

TEST(SpirvEmitFlow, Switches)
{
   const Script scripts[] = {
      {"switch-no-case",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_EndSwitch(c);
       },
       [](auto *, const std::vector<SpirvInst> &code) {
          const SpirvInst *sw = Only(code, spv::OpSwitch);
          const SpirvInst *sm = Only(code, spv::OpSelectionMerge);
          ASSERT_TRUE(sw && sm);
          // Just the selector and the default label, since there are no literal and label pairs.
          ASSERT_EQ(sw->operands.size(), 2u);
          EXPECT_EQ(sw->operands[1], sm->operands[0]) << "default is the merge";
       }},
      {"switch-no-default",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 1);
          SPIRVEmit_Break(c);
          SPIRVEmit_Case(c, -2);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
       },
       [](auto *, const std::vector<SpirvInst> &code) {
          const SpirvInst *sw = Only(code, spv::OpSwitch);
          const SpirvInst *sm = Only(code, spv::OpSelectionMerge);
          ASSERT_TRUE(sw && sm);
          // Selector and default, then two pairs of literal and label: 2 + 2 * 2 = 6.
          ASSERT_EQ(sw->operands.size(), 6u);
          EXPECT_EQ(sw->operands[1], sm->operands[0]);
          EXPECT_EQ(sw->operands[2], 1u);
          // The literal is stored as an unsigned word, so -2 reads back as 0xFFFFFFFE.
          EXPECT_EQ(sw->operands[4], uint32_t(-2));
          // Case after Break: nothing branches to the second case's label.
          for (const SpirvInst &i : code) {
             EXPECT_FALSE(i.opcode == spv::OpBranch && i.operands[0] == sw->operands[5]);
          }
       }},
      {"switch-fall-through",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          // No Break follows case 1 or the default, so each has to branch on to the next label.
          // The default stands between two cases to show that fall-through follows the order of
          // the calls.
          SPIRVEmit_Case(c, 1);
          SPIRVEmit_Default(c);
          SPIRVEmit_Case(c, 3);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
       },
       [](auto *, const std::vector<SpirvInst> &code) {
          const SpirvInst *sw = Only(code, spv::OpSwitch);
          ASSERT_NE(sw, nullptr);
          ASSERT_EQ(sw->operands.size(), 6u);
          // The default label is operand 1 wherever Default was called; the case labels follow
          // their literals at 3 and 5.
          uint32_t case1 = sw->operands[3], deflt = sw->operands[1], case3 = sw->operands[5];
          int a = LabelAt(code, case1), b = LabelAt(code, deflt), d = LabelAt(code, case3);
          // Each block is only a label and a branch, so the next label comes exactly two
          // instructions later.
          ASSERT_TRUE(a >= 0 && b == a + 2 && d == b + 2);
          EXPECT_EQ(code[a + 1].operands[0], deflt);
          EXPECT_EQ(code[b + 1].operands[0], case3);
       }},
      {"switch-300-cases",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          // Enough cases to show that the builder's list of them grows without losing any.
          for (int i = 0; i < 300; i++) {
             SPIRVEmit_Case(c, i * 3);
             SPIRVEmit_Break(c);
          }
          SPIRVEmit_EndSwitch(c);
       },
       [](auto *c, const std::vector<SpirvInst> &code) {
          EXPECT_FALSE(SPIRVEmit_Truncated(c));
          const SpirvInst *sw = Only(code, spv::OpSwitch);
          ASSERT_NE(sw, nullptr);
          // Selector and default plus 300 pairs: 2 + 300 * 2 = 602.
          ASSERT_EQ(sw->operands.size(), 602u);
          // The last pair starts at 2 + 299 * 2 = 600, and its literal is 299 * 3 = 897.
          EXPECT_EQ(sw->operands[600], 299u * 3);
       }},
      {"switch-nested-in-loop",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Default(c);
          // Break leaves the innermost switch or loop: this one ends the inner switch, the next
          // the outer switch, and the last the loop.
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
   };
   for (const Script &s : scripts) {
      RunScript(s);
   }
}

// After a switch break no block is open; the operations that branch next
// must open one first, or the module is invalid.
TEST(SpirvEmitFlow, OperationsAfterASwitchBreak)
{
   const Script scripts[] = {
      {"else-after-switch-break",
       [](auto *c, uint32_t cond, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_If(c, cond, true);
          SPIRVEmit_Break(c);
          // The Break above ended the true block, so Else must not add a second branch to it.
          SPIRVEmit_Else(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndIf(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
       },
       nullptr},
      {"endif-else-after-switch-break",
       [](auto *c, uint32_t cond, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_If(c, cond, true);
          SPIRVEmit_Break(c);
          // EndIf has two things to do here: cope with the closed true block and write the else
          // block that was never started.
          SPIRVEmit_EndIf(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
       },
       nullptr},
      {"continue-after-switch-break",
       [](auto *c, uint32_t cond, uint32_t sel) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_If(c, cond, false);
          SPIRVEmit_Break(c);
          // Follows a Break directly, so there is no open block to hold the branch to the loop's
          // continue label; one has to be opened first.
          SPIRVEmit_Continue(c);
          SPIRVEmit_EndIf(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
      {"continue-inside-switch",
       [](auto *c, uint32_t cond, uint32_t sel) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_If(c, cond, false);
          // Continue passes over both the if and the switch to reach the loop, whereas a Break
          // here would stop at the switch.
          SPIRVEmit_Continue(c);
          SPIRVEmit_EndIf(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
      {"loop-and-if-after-switch-break",
       [](auto *c, uint32_t cond, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_Break(c);
          // A loop begins with a branch to its header, and after the Break there is no block to
          // put that branch in.
          SPIRVEmit_Loop(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_Case(c, 1);
          SPIRVEmit_Break(c);
          // The same for an if, whose merge instruction and conditional branch also need an open
          // block.
          SPIRVEmit_If(c, cond, false);
          SPIRVEmit_EndIf(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndSwitch(c);
       },
       nullptr},
   };
   for (const Script &s : scripts) {
      RunScript(s);
   }
}

// The caller ends a block itself (return, kill): what follows is dead code.
TEST(SpirvEmitFlow, OperationsAfterTheCallerEndedTheBlock)
{
   // Stands for a caller that appends a terminator directly. AppendInstruction does not keep track
   // of blocks, so the caller clears blockOpen itself; left at 1, the builder would go on writing
   // into a block that has already ended.
   auto ret = [](SPIRVEmitContext *c) {
      SPIRVEmit_AppendInstruction(c, SPIRV_SECTION_CODE, spv::OpReturn, 0);
      c->blockOpen = 0;
   };
   const Script scripts[] = {
      {"endloop-after-return",
       [ret](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_Loop(c);
          ret(c);
          // The loop body never gets to its end, yet EndLoop still has to write the continue and
          // merge blocks that OpLoopMerge names.
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
      {"break-after-return",
       [ret](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_Loop(c);
          ret(c);
          // This Break cannot be reached, but it must still leave a module that validates.
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
      {"continue-after-return",
       [ret](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_If(c, cond, false);
          ret(c);
          // Here the dead branch is inside an if, and Continue has to look outward for the loop.
          SPIRVEmit_Continue(c);
          SPIRVEmit_EndIf(c);
          SPIRVEmit_Break(c);
          SPIRVEmit_EndLoop(c);
       },
       nullptr},
      {"else-and-endif-after-return",
       [ret](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, true);
          ret(c);
          SPIRVEmit_Else(c);
          ret(c);
          // Both arms return, so nothing branches to the merge block; it must exist all the same,
          // because the selection merge names it.
          SPIRVEmit_EndIf(c);
       },
       nullptr},
   };
   for (const Script &s : scripts) {
      RunScript(s);
   }
}

TEST(SpirvEmitFlow, HelperFunctionWrittenWhileMainIsHalfDone)
{
   SPIRVEmitContext ctx;
   // The type returned for main's function is used again for the helper functions below.
   uint32_t fnType = SpirvTest_BeginModule(&ctx);
   uint32_t cond = SpirvTest_True(&ctx);
   // The ids are reserved now, so main can call the functions whatever order their bodies are
   // written in.
   uint32_t helper = SPIRVEmit_NewId(&ctx);
   uint32_t phase = SPIRVEmit_NewId(&ctx);

   SPIRVEmit_If(&ctx, cond, true);
   // Remembered to show that nothing written during the redirections lands in main.
   size_t mainWords = ctx.sections[SPIRV_SECTION_CODE].size;
   SPIRVEmit_PushCodeSection(&ctx, SPIRV_SECTION_HELPERS);
   EXPECT_EQ(ctx.currentCodeSection, uint32_t(SPIRV_SECTION_HELPERS));
   // Main's open block is set aside by the push; the helper section starts without one.
   EXPECT_EQ(ctx.blockOpen, 0);
   SpirvTest_Function(&ctx, helper, fnType);
   // A second redirection on top of the first; the pop after it returns to the helpers, not to
   // main.
   SPIRVEmit_PushCodeSection(&ctx, SPIRV_SECTION_PHASES);
   SpirvTest_Function(&ctx, phase, fnType);
   SPIRVEmit_PopCodeSection(&ctx);
   // Loops inside a redirected section stay there.
   uint32_t looping = SPIRVEmit_NewId(&ctx);
   // The call names the code section, but while redirected its words go to the helper section; the
   // size check on main below depends on that.
   SPIRVEmit_Op4(&ctx, SPIRV_SECTION_CODE, spv::OpFunction, ctx.voidTypeId, looping,
                 spv::FunctionControlMaskNone, fnType);
   SPIRVEmit_Label(&ctx, SPIRVEmit_NewId(&ctx));
   SPIRVEmit_Loop(&ctx);
   SPIRVEmit_Break(&ctx);
   SPIRVEmit_EndLoop(&ctx);
   SPIRVEmit_AppendInstruction(&ctx, SPIRV_SECTION_CODE, spv::OpReturn, 0);
   // OpReturn was appended directly, so the block has to be marked closed by hand, as in the tests
   // above.
   ctx.blockOpen = 0;
   SPIRVEmit_AppendInstruction(&ctx, SPIRV_SECTION_CODE, spv::OpFunctionEnd, 0);
   SPIRVEmit_PopCodeSection(&ctx);
   EXPECT_EQ(ctx.currentCodeSection, uint32_t(SPIRV_SECTION_CODE));
   EXPECT_EQ(ctx.blockOpen, 1) << "main's block is open again";
   // Main has not grown by a single word since the push.
   EXPECT_EQ(ctx.sections[SPIRV_SECTION_CODE].size, mainWords);
   EXPECT_GT(ctx.sections[SPIRV_SECTION_HELPERS].size, 0u);
   EXPECT_GT(ctx.sections[SPIRV_SECTION_PHASES].size, 0u);
   // Call both from main so that they are used.
   SPIRVEmit_Op3(&ctx, SPIRV_SECTION_CODE, spv::OpFunctionCall, ctx.voidTypeId, SPIRVEmit_NewId(&ctx), helper);
   // The if opened before the redirections is current again, so Else continues main's code where
   // it stopped.
   SPIRVEmit_Else(&ctx);
   SPIRVEmit_Op3(&ctx, SPIRV_SECTION_CODE, spv::OpFunctionCall, ctx.voidTypeId, SPIRVEmit_NewId(&ctx), phase);
   SPIRVEmit_EndIf(&ctx);
   std::vector<uint32_t> words = SpirvTest_EndModule(&ctx);
   EXPECT_EQ(SpirvTest_Check(&ctx, words, "flow-functions"), "");
   // Main comes first, then the phase section, then the helpers.
   std::vector<SpirvInst> all = SpirvTest_Instructions(words);
   std::vector<uint32_t> order;
   for (const SpirvInst &i : all) {
      if (i.opcode == spv::OpFunction) {
         // The operands of OpFunction begin with the result type, so the function's id is the
         // second one.
         order.push_back(i.operands[1]);
      }
   }
   // The helper was written before the phase, yet it comes after it in the module: the section
   // decides the position, and the order of writing counts only within a section.
   EXPECT_EQ(order, (std::vector<uint32_t>{ctx.entryFunctionId, phase, helper, looping}));
   SPIRVEmit_Destroy(&ctx);
}

}  // namespace
