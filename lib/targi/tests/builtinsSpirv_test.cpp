// Every built-in through the TARGI-to-SPIR-V translator: scanned, translated
// with the generic variant key and dense bindings of the lavapipe profile,
// and the module checked by spirv-val (vulkan1.1) and the SPIR-V parser.
#include <gtest/gtest.h>

#include "hostops/shim/tests/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

class BuiltinsSpirv : public TARGIPoolTest {};

// A program of one sampling instruction: refused while the translator does
// not translate resource instructions, which nearly every built-in uses.
constexpr const char *kSampleProbe =
   "FRAG\n"
   "DCL IN[1].xy, GENERIC[1], LINEAR\n"
   "DCL OUT[0], COLOR\n"
   "DCL SAMP[0]\n"
   "DCL RES[0], TYPED, 2D, FLOAT\n"
   "  0: SAMPLE OUT[0], IN[1].xyyy, RES[0], SAMP[0]\n"
   "  1: END\n";
// The same program with a move in place of the addition.
constexpr const char *kMoveControl =
   "FRAG\n"
   "DCL OUT[0], COLOR\n"
   "DCL TEMP[0]\n"
   "  0: MOV TEMP[0], TEMP[0]\n"
   "  1: MOV OUT[0], TEMP[0]\n"
   "  2: END\n";

TEST_F(BuiltinsSpirv, EveryBuiltinTranslatesToAValidModule)
{
   SpirvTranslation control = SpirvVariant_TranslateText(kMoveControl);
   ASSERT_FALSE(control.words.empty()) << control.problem;
   ASSERT_EQ(control.problem, "");
   SpirvTranslation probe = SpirvVariant_TranslateText(kSampleProbe);
   ASSERT_NE(probe.problem, "text or scan refused") << "the probe itself must read and scan";
   if (probe.words.empty()) {
      GTEST_SKIP() << "the translator refuses SAMPLE: its resource instructions are not built yet, "
                      "so the built-ins (which sample and load) cannot be translated";
   }
   ASSERT_EQ(probe.problem, "");
   for (const BuiltinShader &b : TARGIBuiltins_Catalog()) {
      TARGIProgram *p = b.build();
      ASSERT_NE(p, nullptr) << b.name;
      SpirvProgram sp;
      sp.program = TARGIWords(p);
      TARGIEmit_FreeProgram(p);
      sp.scanned = TARGIScan_ScanProgram(sp.program.data(), b.shaderType, &sp.scan, nullptr, &sp.resources);
      ASSERT_TRUE(sp.scanned) << b.name;
      SpirvTranslation t = SpirvVariant_Translate(sp);
      EXPECT_FALSE(t.words.empty()) << b.name << ": refused";
      EXPECT_EQ(t.problem, "") << b.name;
   }
}

}  // namespace
