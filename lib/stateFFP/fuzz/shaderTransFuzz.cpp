// Fuzz target: SM1-3 token streams through the shared core of the SM1-3
// translators (flow rules, nesting, loops, labels and calls, the helpers, the
// limit check and texture reads), driven by the test driver as a translator
// drives it. The first ten bytes are a sampler's key record (given to all
// sixteen samplers, with the emulate flag kept to the formats the key build
// marks) and the shadow mask; the rest is the stream. A stop, a sanitizer
// report, a block left in the emitter's pool, a program that does not read
// back or a returned SPIR-V module that fails spirv-val is a finding; a
// refusal is not.
#define SHADERTRANS_DRIVER_NO_GTEST 1

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/targi/targiScan.h"
#include "main/qelMemMgr.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_shadertrans: %s\n", what);
   std::abort();
}

DriverOptions Options(const uint8_t *data)
{
   DriverOptions o{};
   StateFFPKeyTexStage stage;
   std::memcpy(&stage, data, sizeof stage);
   uint32_t bits = StateFFPKey_Load32(stage.bits);
   uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
   if (format != 22 && format != 29 && format != 30 && format != 31) {
      bits &= ~STATEFFPKEY_TS_FORMAT_FIX;
      std::memcpy(stage.bits, &bits, 4);
   }
   for (StateFFPKeyTexStage &s : o.stages) {
      s = stage;
   }
   std::memcpy(&o.shadowMask, data + sizeof stage, 2);
   // The key never marks a depth sampler for emulation.
   if (bits & STATEFFPKEY_TS_FORMAT_FIX) {
      o.shadowMask = 0;
   }
   return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
   if (size < 10 || size > (1u << 18)) {
      return 0;
   }
   DriverOptions options = Options(data);
   std::vector<uint32_t> tokens((size - 10) / 4);
   if (!tokens.empty()) {
      std::memcpy(tokens.data(), data + 10, tokens.size() * 4);
   }
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   {
      DriverResult r = Driver_Translate(tokens, &options);
      if (r.ok) {
         if (!TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) {
            Finding("translated program does not read back");
         }
         uint32_t type = TARGIFormat_ShaderType(r.words.data());
         SpirvProgram sp;
         sp.program = r.words;
         sp.scanned = TARGIScan_ScanProgram(sp.program.data(), type, &sp.scan, nullptr, &sp.resources);
         if (sp.scanned) {
            const SpirvTranslation t = SpirvVariant_Translate(sp, SpirvCall{});
            if (!t.problem.empty()) {
               std::fprintf(stderr, "%s\n", t.problem.c_str());
               Finding("returned SPIR-V module is invalid");
            }
         }
      }
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != before) {
      Finding("pool blocks left behind");
   }
   return 0;
}
