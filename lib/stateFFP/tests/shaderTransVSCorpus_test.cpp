// The vertex-shader translator over the corpus's vs_1_0 to vs_3_0 streams:
// every valid stream translates under three keys (the Vulkan host's caps
// with linkage and every declared input fed; the same with user clip planes
// 0 and 5 and the point size; the zero key of shader validation), finishes,
// reads back, prints and parses to the same words and becomes a SPIR-V
// module that passes spirv-val with both lavapipe profiles. Every other stream ends with true or
// false.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/shaderTransVSTestUtil.h"
#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Streams the translator refuses on purpose: c256 is a register only
// software vertex processing has.
const std::set<std::string> kRefused = {"sm1_3/87b8bdd39e1b.d3dbc"};

std::vector<uint32_t> Tokens(const SM3CorpusEntry &e)
{
   std::vector<uint32_t> t(e.bytes.size() / 4);
   std::memcpy(t.data(), e.bytes.data(), t.size() * 4);
   return t;
}

// The Vulkan host's caps with linkage and every declared input fed, as the
// shared test keys make them.
VSOptions FedOptions(const std::vector<uint32_t> &tokens, uint8_t vsOptions)
{
   Sm13Key k;
   (void)Sm13Keys_MakeVS(tokens.data(), (uint32_t)tokens.size(), vsOptions, &k);
   VSOptions o;
   o.key = k.key;
   o.caps = k.caps;
   return o;
}

class ShaderTransVSCorpus : public TARGIPoolTest {};

enum class KeyKind { Fed, FedPlanesAndPointSize, Validation };

VSOptions KeyFor(KeyKind kind, const std::vector<uint32_t> &tokens)
{
   switch (kind) {
   case KeyKind::Fed:
      return FedOptions(tokens, 0);
   case KeyKind::FedPlanesAndPointSize:
      return FedOptions(tokens, 0xC2);
   default:
      return VSOptions{};
   }
}

// Every valid vertex stream under one key; one test per key, so that ctest
// runs them side by side.
void RunValidStreams(KeyKind kind)
{
   std::map<std::string, uint32_t> counts;
   std::set<std::string> refused;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), "valid", [&](const SM3CorpusEntry &e) {
      if (e.stage != "vs") {
         return;
      }
      const std::vector<uint32_t> tokens = Tokens(e);
      counts[e.version]++;
      LogCapture cap;
      const VSResult r = VS_Translate(tokens, KeyFor(kind, tokens));
      if (!r.ok) {
         refused.insert(e.file);
         if (kRefused.count(e.file) == 0) {
            std::string why;
            for (const auto &l : cap.Lines()) {
               why += l.text;
            }
            ADD_FAILURE() << e.file << " refused: " << why;
         }
         return;
      }
      const std::string name = e.file + " key " + std::to_string(int(kind));
      DriverResult d;
      d.ok = true;
      d.words = r.words;
      d.text = r.text;
      Driver_CheckProgram(d, name);
      for (SpirvProfile profile : {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64}) {
         const Sm13SpirvResult t = Sm13_ToSpirv(r.words, profile, TARGI_SHADER_VERT);
         EXPECT_TRUE(t.scanned) << name;
         EXPECT_FALSE(t.words.empty()) << name << "\n" << r.text;
         EXPECT_EQ(t.problem, "") << name << "\n" << r.text;
      }
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   uint32_t total = 0;
   for (auto &[v, n] : counts) {
      std::printf("vs %s: %u streams\n", v.c_str(), n);
      total += n;
   }
   EXPECT_EQ(refused, kRefused);
   EXPECT_EQ(total, 223u);
}

TEST_F(ShaderTransVSCorpus, ValidStreamsWithEveryInputFed)
{
   RunValidStreams(KeyKind::Fed);
}
TEST_F(ShaderTransVSCorpus, ValidStreamsWithClipPlanesAndPointSize)
{
   RunValidStreams(KeyKind::FedPlanesAndPointSize);
}
TEST_F(ShaderTransVSCorpus, ValidStreamsUnderTheValidationKey)
{
   RunValidStreams(KeyKind::Validation);
}

TEST_F(ShaderTransVSCorpus, OtherStreamsEndTrueOrFalse)
{
   uint32_t n = 0;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), nullptr, [&](const SM3CorpusEntry &e) {
      if (e.expect == "valid") {
         return;
      }
      const std::vector<uint32_t> tokens = Tokens(e);
      for (const VSOptions &o : {FedOptions(tokens, 0xC2), VSOptions{}}) {
         (void)VS_Translate(tokens, o);
      }
      n++;
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   EXPECT_GT(n, 0u);
}

} // namespace
