// Fuzz target: the transform-and-lighting generator on arbitrary VS key
// parts. The input's first bytes are the key (missing bytes zero), the next
// byte the two host-caps flags (bit 0 fixed linkage, bit 1 integer inputs).
// The light counts are brought into the order the key build guarantees. A
// stop, a sanitizer report, a write past the input-usage list, a block left
// in the emitter's pool, a program that does not validate, or one that gets
// no valid SPIR-V module, is a finding; a false return is not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/tests/targiDecoded.h"
#include "main/qelMemMgr.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_ffp_tnl: %s\n", what);
   std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
   StateFFPKey key{};
   if (size > 0) {
      std::memcpy(&key, data, std::min(size, sizeof key));
   }
   const uint8_t flags = size > sizeof key ? data[sizeof key] : 0;
   uint32_t vss = StateFFPKey_VSState(&key);
   const uint32_t total = std::min((vss >> STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT) & 0xFu, 8u);
   vss = (vss & ~(0xFu << STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT)) | total << STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT;
   StateFFPKey_Store32(key.vs.vsState, vss);
   const uint32_t spots = std::min(uint32_t(key.vs.lightGroups >> 4), total);
   const uint32_t points = std::min(uint32_t(key.vs.lightGroups & 0xF), spots);
   key.vs.lightGroups = uint8_t(points | spots << 4);

   Shim3DHostCaps caps{};
   caps.ps2Linkage = flags & 1;
   caps.vsIntegerInputs = (flags >> 1) & 1;
   StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES + 4];
   std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);

   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   if (StateFFP_GenerateTnL(ctx, &key, &caps, usage)) {
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(ctx, &out, &sig);
      const std::vector<uint32_t> words = TARGIWords(out.program);
      if (!TARGIParse_Validate(words.data(), uint32_t(words.size()))) {
         Finding("program does not validate");
      }
      const Sm13SpirvResult spirv = Sm13_ToSpirv(words, SpirvProfile::Lavapipe, TARGI_SHADER_VERT);
      if (!spirv.problem.empty()) {
         std::fprintf(stderr, "%s\n", spirv.problem.c_str());
         Finding("returned SPIR-V module is invalid");
      }
      if (spirv.words.empty()) {
         Finding("generated program gets no SPIR-V module");
      }
      for (uint32_t i = 0; i < sig.count; i++) {
         if (sig.entries[i].reg >= 32) {
            Finding("output register above 31");
         }
      }
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(ctx);
   for (uint32_t j = STATEFFP_TNL_USAGE_ENTRIES; j < STATEFFP_TNL_USAGE_ENTRIES + 4; j++) {
      if (usage[j].usage != STATEFFP_TNL_NO_INPUT || usage[j].usageIndex != STATEFFP_TNL_NO_INPUT) {
         Finding("entry past the input-usage list written");
      }
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != before) {
      Finding("emitter blocks outstanding");
   }
   return 0;
}
