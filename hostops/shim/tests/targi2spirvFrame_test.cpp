// The translator's module frame: per stage the execution model, modes and
// capabilities of a declaration-only program; the refusals; the settings.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "hostops/shim/targi2spirvInt.h"
#include "hostops/shim/tests/spirvTestUtil.h"
#include "hostops/shim/tests/spirvVariantFixture.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"

namespace {

class Frame : public TARGIPoolTest {};

std::vector<SpirvInst> Find(const std::vector<uint32_t> &words, uint32_t opcode)
{
   std::vector<SpirvInst> out;
   for (const SpirvInst &i : SpirvTest_Instructions(words)) {
      if (i.opcode == opcode) {
         out.push_back(i);
      }
   }
   return out;
}

bool HasCapability(const std::vector<uint32_t> &w, uint32_t cap)
{
   for (const SpirvInst &i : Find(w, spv::OpCapability)) {
      if (i.operands[0] == cap) {
         return true;
      }
   }
   return false;
}

// Execution modes as {mode, literals...}.
std::vector<std::vector<uint32_t>> Modes(const std::vector<uint32_t> &w)
{
   std::vector<std::vector<uint32_t>> out;
   for (const SpirvInst &i : Find(w, spv::OpExecutionMode)) {
      out.emplace_back(i.operands.begin() + 1, i.operands.end());
   }
   return out;
}

struct StageCase {
   const char *text;
   uint32_t model;
   std::vector<std::vector<uint32_t>> modes;
   std::vector<uint32_t> capabilities;
};

TEST_F(Frame, DeclarationOnlyProgramsPerStage)
{
   const StageCase cases[] = {
      {"VERT 0: END", spv::ExecutionModelVertex, {},
       {spv::CapabilityShader, spv::CapabilityClipDistance, spv::CapabilityDrawParameters}},
      {"FRAG 0: END", spv::ExecutionModelFragment, {{spv::ExecutionModeOriginUpperLeft}},
       {spv::CapabilityDerivativeControl, spv::CapabilityInterpolationFunction}},
      {"GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 6 0: END",
       spv::ExecutionModelGeometry,
       {{spv::ExecutionModeTriangles},
        {spv::ExecutionModeInvocations, 1},
        {spv::ExecutionModeOutputLineStrip},
        {spv::ExecutionModeOutputVertices, 6}},
       {spv::CapabilityGeometry, spv::CapabilityGeometryPointSize}},
      {"HULL PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
       "PROPERTY TESS_DOMAIN TRI PROPERTY TESS_PARTITIONING FRACTIONAL_ODD "
       "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW 0: END",
       spv::ExecutionModelTessellationControl,
       {{spv::ExecutionModeSpacingFractionalOdd},
        {spv::ExecutionModeVertexOrderCw},
        {spv::ExecutionModeOutputVertices, 3}},
       {spv::CapabilityTessellation}},
      {"DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 4 PROPERTY TESS_DOMAIN QUAD 0: END",
       spv::ExecutionModelTessellationEvaluation, {{spv::ExecutionModeQuads}},
       {spv::CapabilityTessellation}},
      {"COMP PROPERTY THREAD_GROUP_COUNT 8, 4, 2 0: END", spv::ExecutionModelGLCompute,
       {{spv::ExecutionModeLocalSize, 8, 4, 2}}, {spv::CapabilityShader}},
   };
   for (const StageCase &c : cases) {
      SpirvTranslation t = SpirvVariant_TranslateText(c.text);
      ASSERT_FALSE(t.words.empty()) << c.text;
      EXPECT_EQ(t.problem, "") << c.text;
      auto entry = Find(t.words, spv::OpEntryPoint);
      ASSERT_EQ(entry.size(), 1u);
      EXPECT_EQ(entry[0].operands[0], c.model) << c.text;
      EXPECT_EQ(Modes(t.words), c.modes) << c.text;
      for (uint32_t cap : c.capabilities) {
         EXPECT_TRUE(HasCapability(t.words, cap)) << c.text << " capability " << cap;
      }
   }
}

}  // namespace
