// Every corpus shader's first-variant SPIR-V words on both shader routes
// (SM4/5 containers through the DX define, SM1-3 streams through the legacy
// define and their first draw)
// against the hashes recorded in tests/data/defineWords.tsv (written by
// vkr_define_words_record): speed work on the define path, the translators
// and the specialiser keeps the words each route makes. A change that means
// to change the words records the table again and says why.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "platform/qelbase/log.h"
#include "renderers/vulkan/bench/vkrDefineHarness.h"

namespace {

using namespace vkrdefine;

std::map<std::string, std::string> ReadRecorded()
{
   std::map<std::string, std::string> lines;
   std::ifstream in(VKR_DEFINE_WORDS_TABLE);
   std::string line;
   while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '#') {
         lines[line.substr(0, line.find('\t'))] = line;
      }
   }
   return lines;
}

TEST(VkrDefineWords, BothRoutesMakeTheRecordedWords)
{
   Log_SetStderrLevel(0, -1);
   Start();
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   std::map<std::string, std::string> recorded = ReadRecorded();
   ASSERT_FALSE(recorded.empty()) << "no recorded words at " << VKR_DEFINE_WORDS_TABLE;
   std::string problem;
   const std::vector<std::string> lines = WordsTable(dir, &problem);
   EXPECT_EQ(problem, "");
   uint32_t differ = 0;
   for (const std::string &line : lines) {
      const std::string file = line.substr(0, line.find('\t'));
      const auto it = recorded.find(file);
      if (it == recorded.end()) {
         ADD_FAILURE() << file << " reaches a module but has no recorded words (" << line << ")";
         continue;
      }
      if (it->second != line) {
         EXPECT_EQ(it->second, line) << "(file, targi route, spirv route)";
         if (++differ == 20) {
            FAIL() << "more shaders differ";
         }
      }
      recorded.erase(it);
   }
   for (const auto &[file, line] : recorded) {
      ADD_FAILURE() << file << " has recorded words but no longer reaches a module on both routes";
   }
}

}  // namespace
