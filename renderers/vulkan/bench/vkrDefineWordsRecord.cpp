// Prints the first-variant words hash of every corpus shader on both shader
// routes, in the form vkrDefineWords_test reads from
// renderers/vulkan/tests/data/defineWords.tsv:
//   vkr_define_words_record > renderers/vulkan/tests/data/defineWords.tsv
#include <cstdio>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "platform/qelbase/log.h"
#include "renderers/vulkan/bench/vkrDefineHarness.h"

using namespace vkrdefine;

int main()
{
   Log_SetStderrLevel(0, -1);
   Start();
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   uint32_t checked = 0;
   bool found = false;
   const std::vector<Payload> payloads = LoadCorpus(dir, &checked, &found);
   if (!found) {
      std::fprintf(stderr, "no shader corpus at %s\n", dir.c_str());
      return 1;
   }
   std::printf("# corpus file, then the first variant's words hash (FNV-1a 64) on the targi and spirv routes\n");
   for (const Payload &p : payloads) {
      uint64_t hashes[kRouteCount] = {};
      for (Route r : {kTARGI, kSPIRV}) {
         UseRoute(r);
         if (!DefineOnce(p).ok) {
            std::fprintf(stderr, "%s: no module on the %s route\n", p.file.c_str(), kRouteNames[r]);
            return 1;
         }
         hashes[r] = HashWords(KeptWords());
      }
      std::printf("%s\n", WordsLine(p, hashes).c_str());
   }
   return 0;
}
