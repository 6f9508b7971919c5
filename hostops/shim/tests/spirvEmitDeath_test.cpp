// Misuse of the builder stops the process in every build.
#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>

#include <cstdlib>
#include <functional>

#include "hostops/shim/tests/spirvTestUtil.h"

namespace {

// Checks that wrong use of the SPIR-V builder ends the process with a recognisable message. Each
// table entry is a short call sequence whose last builder call should stop; the loop runs it in a
// death-test child on a newly begun module, so one misuse cannot affect the next. Together the
// entries describe the builder's rules: constructs close in the order they nest, code sections are
// pushed and popped in pairs, and building needs everything closed. A second test does the same
// for surface formats without an image format.
struct Misuse {
   const char *name;
   // Receives a context with the module begun, a boolean constant for conditions and an integer
   // constant for switches.
   std::function<void(SPIRVEmitContext *, uint32_t cond, uint32_t sel)> run;
   // Matched as a regular expression against what the child prints to stderr.
   const char *message;
};

TEST(SpirvEmitDeathTest, MisuseStops)
{
   const Misuse cases[] = {
      {"else with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_Else(c); }, "VERIFY"},
      {"endif with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_EndIf(c); }, "VERIFY"},
      {"endloop with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_EndLoop(c); }, "VERIFY"},
      {"break with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_Break(c); }, "VERIFY"},
      {"continue with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_Continue(c); }, "VERIFY"},
      {"case with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_Case(c, 1); }, "VERIFY"},
      {"default with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_Default(c); }, "VERIFY"},
      {"endswitch with nothing open", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_EndSwitch(c); }, "VERIFY"},
      {"endif on a loop",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_Loop(c);
          // The innermost open construct is a loop, and EndIf closes only an if.
          SPIRVEmit_EndIf(c);
       },
       "VERIFY"},
      {"endloop on an if",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_Loop(c);
          SPIRVEmit_If(c, cond, false);
          // The loop is open but the if inside it is innermost, so EndLoop may not reach past it.
          SPIRVEmit_EndLoop(c);
       },
       "VERIFY"},
      {"else of an if without else",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, false);
          // The if was opened with false, so its false branch already goes to the merge and there
          // is no else block to start.
          SPIRVEmit_Else(c);
       },
       "VERIFY"},
      {"second else",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, true);
          SPIRVEmit_Else(c);
          SPIRVEmit_Else(c);
       },
       "VERIFY"},
      {"break in an if outside loops",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, false);
          // An if is not a target for Break; with no loop or switch around it there is nowhere to
          // go.
          SPIRVEmit_Break(c);
       },
       "VERIFY"},
      {"continue in a switch outside loops",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          // A switch can take a Break but not a Continue, which needs a loop further out.
          SPIRVEmit_Continue(c);
       },
       "VERIFY"},
      {"case inside an if of the switch",
       [](auto *c, uint32_t cond, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Case(c, 0);
          SPIRVEmit_If(c, cond, false);
          // Case must be called with the switch itself innermost; here the if is still open.
          SPIRVEmit_Case(c, 1);
       },
       "VERIFY"},
      {"two defaults",
       [](auto *c, uint32_t, uint32_t sel) {
          SPIRVEmit_Switch(c, sel);
          SPIRVEmit_Default(c);
          SPIRVEmit_Default(c);
       },
       "VERIFY"},
      {"third push",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_PHASES);
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_HELPERS);
          // Two redirections may be nested, as the flow tests do; the third stops.
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_PHASES);
       },
       "VERIFY"},
      {"push of 10", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_CODE); }, "VERIFY"},
      {"push of 9", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_PushCodeSection(c, 9); }, "VERIFY"},
      {"push of the same section twice",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_HELPERS);
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_HELPERS);
       },
       "VERIFY"},
      {"pop without push", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_PopCodeSection(c); }, "VERIFY"},
      {"pop with a construct of the pushed section open",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_HELPERS);
          // A pushed section starts with no open block, so a label is needed before the loop can
          // be written.
          SPIRVEmit_Label(c, SPIRVEmit_NewId(c));
          SPIRVEmit_Loop(c);
          // The loop was opened in the helper section, so going back to main now would leave it
          // unfinished there.
          SPIRVEmit_PopCodeSection(c);
       },
       "VERIFY"},
      {"closing main's construct from a pushed section",
       [](auto *c, uint32_t cond, uint32_t) {
          SPIRVEmit_If(c, cond, false);
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_HELPERS);
          // The if belongs to main's code, and its end may not be written into the helper section.
          SPIRVEmit_EndIf(c);
       },
       "VERIFY"},
      {"build with a construct open",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_Loop(c);
          // Reached only if the build wrongly returns; the words would then be the caller's to
          // free.
          std::free(SPIRVEmit_BuildModule(c, true).words);
       },
       "VERIFY"},
      {"build while redirected",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVEmit_PushCodeSection(c, SPIRV_SECTION_PHASES);
          // Building needs the redirection popped first, even though no construct is open.
          std::free(SPIRVEmit_BuildModule(c, true).words);
       },
       "VERIFY"},
      {"section out of range",
       [](auto *c, uint32_t, uint32_t) { SPIRVEmit_AppendInstruction(c, 13, spv::OpNop, 0); }, "VERIFY"},
      {"id before nextId is set",
       [](auto *c, uint32_t, uint32_t) {
          // Ids are handed out from nextId, and 0 is not a valid SPIR-V id.
          c->nextId = 0;
          SPIRVEmit_NewId(c);
       },
       "VERIFY"},
      {"zero of class 14", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_ConstantZero(c, 14); }, "NOT_IMPLEMENTED"},
      {"one of class 1", [](auto *c, uint32_t, uint32_t) { SPIRVEmit_ConstantOne(c, 1); }, "NOT_IMPLEMENTED"},
      {"vector of one component",
       [](auto *c, uint32_t, uint32_t) {
          const uint32_t w[4] = {};
          // SPIRV_CLASS_INT is the scalar class, while a vector constant needs at least two
          // components.
          SPIRVEmit_ConstantVector(c, SPIRV_CLASS_INT, w);
       },
       "NOT_REACHED"},
      {"image dimension 6",
       [](auto *c, uint32_t, uint32_t) { SPIRVEmit_DeclareImageType(c, 6, 0, false, 0, false, true); },
       "NOT_IMPLEMENTED"},
      {"constant buffer of class 0",
       [](auto *c, uint32_t, uint32_t) {
          SPIRVConstantBuffer cb;
          SPIRVEmit_DeclareConstantBuffer(c, &cb, "cb", SPIRV_CLASS_FLOAT, 0, 0, 4, 0, 0);
       },
       "VERIFY"},
   };
   for (const Misuse &m : cases) {
      // Names the failing entry, since many of them expect the same message.
      SCOPED_TRACE(m.name);
      // The context is made inside the statement and so exists only in the child, which is
      // expected to die before any cleanup.
      EXPECT_DEATH(
         {
            SPIRVEmitContext ctx;
            SpirvTest_BeginModule(&ctx);
            uint32_t cond = SpirvTest_True(&ctx);
            uint32_t sel = SPIRVEmit_ConstantInt(&ctx, 1);
            m.run(&ctx, cond, sel);
         },
         m.message);
   }
}

TEST(SpirvEmitDeathTest, UnknownSurfaceFormatStops)
{
   // Each value is tried in a child of its own, because the first stop would otherwise hide the
   // rest.
   const uint32_t unknown[] = {0, 1, 2, 46, 69, 134, 154, 0xFFFFFFFF};
   for (uint32_t f : unknown) {
      EXPECT_DEATH(SPIRVEmit_ImageFormatFromSurfaceFormat(f, true), "NOT_REACHED") << f;
   }
}

}  // namespace
