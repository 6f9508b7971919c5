// The stops of the built-in shader library: arguments no caller may pass,
// and inputs the library does not build for.
#include <gtest/gtest.h>

#include "lib/targi/targiShaders.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "lib/targi/tests/targiTestPools.h"
#include "main/qelMemMgr.h"

namespace {

// Pool-backed fixture for calls that must end the process. Each death check also matches the
// library's source path, so a crash or a stop raised elsewhere does not pass.
class TARGIShadersDeath : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      // The threadsafe style re-executes the test binary for each death check, so the child
      // repeats this setup and the test body up to the call that must stop.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      TARGIPoolTest::SetUp();
   }
};

TEST_F(TARGIShadersDeath, SolidColorNeedsOneToEightOutputs)
{
   EXPECT_DEATH(TARGIShaders_BuildSolidColorPS(0), "VERIFY .*lib/targi/targiShaders");
   EXPECT_DEATH(TARGIShaders_BuildSolidColorPS(9), "VERIFY .*lib/targi/targiShaders");
}

TEST_F(TARGIShadersDeath, PlaneSampleSelectorsAreBounded)
{
   // The context is created inside the dying call, so the parent process never owns one to
   // release.
   auto call = [](uint32_t a, uint32_t b) {
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
      TARGIOperand t = TARGIEmit_Temp(0), r;
      TARGIShaders_EmitPlaneSample(&r, ctx, a, b, t, t, TARGIEmit_MakeOperand(TARGI_FILE_RES, 1, 2),
                                   TARGIEmit_Sampler(ctx, 2));
   };
   // Each call breaks one selector: 2 is past the first one's 0 to 1, 4 past the second one's 0 to
   // 3.
   EXPECT_DEATH(call(2, 3), "VERIFY .*lib/targi/targiShaders");
   EXPECT_DEATH(call(0, 4), "VERIFY .*lib/targi/targiShaders");
}

TEST_F(TARGIShadersDeath, UnsupportedConversionsStop)
{
   const struct {
      uint8_t src, dst;
   } kRefused[] = {
      {2, 141},    // A8R8G8B8 is no source
      {0, 69},     // nor is the invalid format
      {152, 1},    // X8R8G8B8 is no destination
      {141, 1},
      {93, 152},   // AYUV is no destination
      {255, 255},
   };
   for (const auto &r : kRefused) {
      TARGIShadersConvertKey k{};
      k.srcFormat = r.src;
      k.dstFormat = r.dst;
      // The query and the builder must agree: a pair reported as unsupported also stops the build.
      EXPECT_FALSE(TARGIShaders_IsFormatConvertSupported(&k)) << (int)r.src << "->" << (int)r.dst;
      EXPECT_DEATH(TARGIShaders_BuildFormatConvertPS(&k), "NOT_IMPLEMENTED .*lib/targi/targiShaders")
         << (int)r.src << "->" << (int)r.dst;
   }
}

TEST_F(TARGIShadersDeath, WideLineListsNeedOneToAllOutputsWithPositionLast)
{
   // One entry too many, but with the position last as required, so the count alone is wrong.
   std::vector<TARGIShadersOutputEntry> tooMany(TARGI_MAX_OUTPUTS + 1, {1, TARGI_SEM_GENERIC, 1, 1});
   tooMany.back() = {0, TARGI_SEM_POSITION, 0, 15};
   // Serves twice: with count 0 as an empty list behind a valid pointer, and with count 2 as a
   // list that ends in a colour.
   std::vector<TARGIShadersOutputEntry> positionFirst = {{0, TARGI_SEM_POSITION, 0, 15}, {1, TARGI_SEM_COLOR, 0, 15}};
   const struct {
      const TARGIShadersOutputEntry *list;
      uint32_t count;
   } kCases[] = {
      {positionFirst.data(), 0},
      {tooMany.data(), (uint32_t)tooMany.size()},
      {positionFirst.data(), 2},
   };
   for (const auto &c : kCases) {
      for (uint32_t form = 0; form < 2; form++) {
         EXPECT_DEATH(TARGIShaders_BuildWideLineGS(c.list, c.count, form), "VERIFY .*lib/targi/targiShaders");
         EXPECT_DEATH(TARGIShaders_BuildWideLineTriangleGS(c.list, c.count, form), "VERIFY .*lib/targi/targiShaders");
      }
   }
}

TEST_F(TARGIShadersDeath, PassthroughPrimitiveAndSectionStops)
{
   std::vector<uint32_t> vs = TARGIBuiltins_PassthroughSource();
   EXPECT_DEATH(TARGIShaders_BuildPassthroughGS(vs.data(), (uint32_t)vs.size(), 3, false),
                "NOT_IMPLEMENTED .*lib/targi/targiShaders");
   // The hull program has section tokens, which stop the builder although the primitive is a valid
   // one. It is built outside the death check, so this process frees it below.
   TARGIProgram *hs = TARGIShaders_BuildTrianglePatchHS();
   uint32_t words = TARGIFormat_ProgramLength(hs);
   EXPECT_DEATH(TARGIShaders_BuildPassthroughGS(hs, words, TARGI_PRIM_TRIANGLE, false),
                "NOT_REACHED .*lib/targi/targiShaders");
   TARGIEmit_FreeProgram(hs);
}

}  // namespace
