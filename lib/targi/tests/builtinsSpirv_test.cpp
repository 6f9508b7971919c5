// Every built-in through the TARGI-to-SPIR-V translator: scanned, translated
// with the generic variant key and dense bindings of the lavapipe profile,
// and the module checked by spirv-val (vulkan1.1) and the SPIR-V parser.
#include <gtest/gtest.h>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

class BuiltinsSpirv : public TARGIPoolTest {};

TEST_F(BuiltinsSpirv, EveryBuiltinTranslatesToAValidModule)
{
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
