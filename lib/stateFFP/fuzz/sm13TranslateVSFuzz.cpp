// Part of fuzz_sm13_translate: the stream through the vertex-shader
// translator under four keys of the shared test keys (the validation's zero
// key; linkage with every declared input fed, clip planes 0 and 5 and the
// point size; two variations picked by a hash of the stream). An accepted program that
// does not read back, a SPIR-V module (one key per stream) that fails
// validation or a pool block left behind is a finding; a refused stream is
// not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "main/qelMemMgr.h"
#include "public/shim3dRecords.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_sm13_translate: %s\n", what);
   std::abort();
}

// FNV-1a over the stream: the variations the shared test keys pick.
uint64_t Hash(const std::vector<uint32_t> &tokens)
{
   uint64_t h = 0xCBF29CE484222325ull;
   for (uint32_t t : tokens) {
      h = (h ^ t) * 0x100000001B3ull;
   }
   return h;
}

} // namespace

void SM13Fuzz_TranslateVS(const std::vector<uint32_t> &tokens)
{
   const uint32_t count = (uint32_t)tokens.size();
   Sm13Key keys[4];
   Sm13Keys_ValidationKey(&keys[0]);
   (void)Sm13Keys_MakeVS(tokens.data(), count, 0xC2, &keys[1]);
   const uint64_t h = Hash(tokens);
   Sm13Keys_VSFromHash(h, tokens.data(), count, &keys[2]);
   Sm13Keys_VSFromHash(~h, tokens.data(), count, &keys[3]);
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   // Every key's program must read back; the slower SPIR-V check takes one
   // key per stream, chosen by its length.
   const size_t spirvKey = tokens.size() % 4;
   for (size_t i = 0; i < 4; i++) {
      const Sm13Key &k = keys[i];
      uint8_t usage[SHADERTRANS_VS_INPUTS][2];
      std::memset(usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof usage);
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const bool ok = ShaderTrans_TranslateVS(ctx, (uint32_t)tokens.size(), tokens.data(), &k.key,
                                              &k.caps, usage);
      if (!ok) {
         for (const auto &u : usage) {
            if (u[0] != SHADERTRANS_VS_INPUT_UNUSED || u[1] != SHADERTRANS_VS_INPUT_UNUSED) {
               Finding("input-usage list written by a refused translation");
            }
         }
         TARGIEmit_Destroy(ctx);
         continue;
      }
      TARGIEmitOutput out{};
      TARGIEmit_Finish(ctx, &out, nullptr);
      TARGIEmit_Destroy(ctx);
      const std::vector<uint32_t> program(out.program,
                                          out.program + TARGIFormat_ProgramLength(out.program));
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
      if (!TARGIParse_Validate(program.data(), (uint32_t)program.size())) {
         Finding("translated vertex program does not read back");
      }
      if (i != spirvKey) {
         continue;
      }
      const Sm13SpirvResult t = Sm13_ToSpirv(program, SpirvProfile::Lavapipe, TARGI_SHADER_VERT);
      if (!t.scanned) {
         Finding("translated vertex program does not scan");
      }
      if (t.words.empty() || !t.problem.empty()) {
         std::fprintf(stderr, "%s\n", t.problem.c_str());
         Finding("translated vertex program gives no valid SPIR-V module");
      }
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != before) {
      Finding("pool blocks left behind by the vertex translator");
   }
}
