// Fuzz target: a raw token stream through the ps_1_x translator. A stream
// whose version token is not ps_1_0 to ps_1_4 gets one of those five
// versions, picked from its first token, so every input reaches the
// translator. The key and host caps come from the input's CityHash64 as the
// test harness makes them, with the projected-coordinates bits of the
// stages picked from it too. A stop, a sanitizer report, a block left in
// the emitter's pool, a translated program that does not read back, gets no
// SPIR-V module or gets one that fails spirv-val is a finding; a refused
// stream is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/stateFFP/tests/sm13Ps1x.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/targi/targiParse.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/cityhash.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_sm13_translate_ps1x: %s\n", what);
   std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
   if (size < 4 || size > (1u << 18)) {
      return 0;
   }
   std::vector<uint32_t> tokens(size / 4);
   std::memcpy(tokens.data(), data, tokens.size() * 4);
   if (tokens[0] < 0xFFFF0100u || tokens[0] > 0xFFFF0104u) {
      tokens[0] = 0xFFFF0100u + tokens[0] % 5;
   }
   const uint64_t hash = CityHash64(data, size);
   Sm13Key key;
   Sm13Keys_FromHash(hash, tokens.data(), (uint32_t)tokens.size(), &key);
   key.key.vs.projectedMask = (uint8_t)(hash >> 56);
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   {
      Sm13PSResult r = Sm13_TranslatePS1x(tokens, key);
      if (r.ok) {
         if (!TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) {
            Finding("translated program does not read back");
         }
         Sm13SpirvResult s = Sm13_ToSpirv(r.words, SpirvProfile::Lavapipe);
         if (!s.problem.empty()) {
            std::fprintf(stderr, "%s\n", s.problem.c_str());
            Finding("returned SPIR-V module is invalid");
         }
         if (s.words.empty()) {
            Finding("accepted program gets no SPIR-V module");
         }
      }
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != before) {
      Finding("pool blocks left behind");
   }
   return 0;
}
