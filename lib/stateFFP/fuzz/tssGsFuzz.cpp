// Fuzz target: the texture-stage pixel generator and the fixed-function
// geometry generator on arbitrary keys. The input's first bytes are the key
// (missing bytes zero; the format fix-up kept to the formats the key build
// marks, the fixed linkage to the registers it gives), the next byte the
// host's fixed-linkage flag, then a vertex output signature for the
// geometry generator: a count byte and four bytes per entry (register,
// semantic, semantic index, mask). A signature comes from the emitter's own
// tables, so its semantics are TARGI semantic numbers; registers, counts
// and masks are left as they come (a translated guest program chooses
// them). A stop, a sanitizer report, a block left in the emitter's pool, a
// program that does not validate, or one that gets no valid SPIR-V module,
// is a finding; a false return is not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransGS.h"
#include "lib/stateFFP/stateFFPTransTSS.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/tests/targiDecoded.h"
#include "main/qelMemMgr.h"
#include "public/targiScan.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_ffp_tss_gs: %s\n", what);
   std::abort();
}

void FinishAndCheck(TARGIEmitContext *ctx, uint32_t stage)
{
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   const std::vector<uint32_t> words = TARGIWords(out.program);
   if (!TARGIParse_Validate(words.data(), uint32_t(words.size()))) {
      Finding("program does not validate");
   }
   const Sm13SpirvResult spirv = Sm13_ToSpirv(words, SpirvProfile::Lavapipe, stage);
   if (!spirv.problem.empty()) {
      std::fprintf(stderr, "%s\n", spirv.problem.c_str());
      Finding("returned SPIR-V module is invalid");
   }
   if (spirv.words.empty()) {
      char *text = TARGIDump_ToStringPlain(out.program);
      std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
      std::free(text);
      Finding("generated program gets no SPIR-V module");
   }
   TARGIEmit_FreeProgram(out.program);
   StateRef_FreeDefConstants(&out.constRefs);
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
   // The key build marks the format fix-up only for the formats the
   // translators emulate.
   for (StateFFPKeyTexStage &stage : key.ps.samplers) {
      uint32_t bits = StateFFPKey_Load32(stage.bits);
      const uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
      if (format != 22 && format != 29 && format != 30 && format != 31) {
         bits &= ~STATEFFPKEY_TS_FORMAT_FIX;
         StateFFPKey_Store32(stage.bits, bits);
      }
   }
   // The key build fills the fixed linkage from the vertex outputs' table:
   // a register of that table or none.
   for (uint8_t &slot : key.ps.ps2Linkage) {
      if (slot >= SHADERTRANS_VS_OUTPUTS && slot != SHADERTRANS_LINK_NONE) {
         slot = uint8_t(slot % SHADERTRANS_VS_OUTPUTS);
      }
   }
   size_t at = sizeof key;
   Shim3DHostCaps caps{};
   caps.ps2Linkage = at < size ? data[at] & 1 : 0;
   at++;
   TARGIOutputSignature sig{};
   sig.count = at < size ? data[at] : 0;
   at++;
   for (uint32_t j = 0; j < sig.count && j < TARGI_MAX_OUTPUTS; j++) {
      uint8_t e[4] = {};
      for (uint32_t b = 0; b < 4 && at < size; b++) {
         e[b] = data[at++];
      }
      sig.entries[j] = {e[0], uint8_t(e[1] % TARGI_SCAN_NO_SEMANTIC), e[2], e[3]};
   }

   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   uint32_t count = 0;
   const uint8_t mask = StateFFP_TSSAnalyzeStages(&key.ps, &count);
   if (count > STATEFFPKEY_NUM_STAGES || (mask >> count) != 0) {
      Finding("stage analysis past the active stages");
   }
   TARGIEmitContext *ps = TARGIEmit_Create(TARGI_SHADER_FRAG);
   if (StateFFP_GenerateTSS(ps, &key, &key.ps, &caps)) {
      FinishAndCheck(ps, TARGI_SHADER_FRAG);
   }
   TARGIEmit_Destroy(ps);

   TARGIEmitContext *gs = TARGIEmit_Create(TARGI_SHADER_GEOM);
   if (StateFFP_GenerateGS(gs, &key, &key, &sig, &caps)) {
      FinishAndCheck(gs, TARGI_SHADER_GEOM);
   }
   TARGIEmit_Destroy(gs);
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != before) {
      Finding("emitter blocks outstanding");
   }
   return 0;
}
