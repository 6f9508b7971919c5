// Prints the first-variant words hash of every corpus shader (SM4/5
// containers, then SM1-3 streams) on both shader routes, in the form
// vkrDefineWords_test reads from renderers/vulkan/tests/data/defineWords.tsv:
//   vkr_define_words_record > renderers/vulkan/tests/data/defineWords.tsv
#include <cstdio>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "platform/qelbase/log.h"
#include "renderers/vulkan/bench/vkrDefineHarness.h"

int main()
{
   Log_SetStderrLevel(0, -1);
   vkrdefine::Start();
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   std::string problem;
   const std::vector<std::string> lines = vkrdefine::WordsTable(dir, &problem);
   if (lines.empty() || !problem.empty()) {
      std::fprintf(stderr, "%s\n", lines.empty() ? ("no shader corpus at " + dir.string()).c_str() : problem.c_str());
      return 1;
   }
   std::printf("# corpus file, then the first variant's words hash (FNV-1a 64) on the targi and spirv routes\n");
   for (const std::string &line : lines) {
      std::printf("%s\n", line.c_str());
   }
   return 0;
}
