// Part of fuzz_sm13_translate: the stream through the vertex-shader
// translator under four keys (the validation's zero key; linkage with every
// input fed; linkage with half the inputs, all six clip planes and the point
// size; integer inputs converted, without linkage). An accepted program that
// does not read back, a SPIR-V module (one key per stream) that fails
// validation or a pool block left behind is a finding; a refused stream is
// not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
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

struct FuzzKey {
   StateFFPKey key;
   Shim3DHostCaps caps;
};

std::vector<FuzzKey> Keys()
{
   std::vector<FuzzKey> keys(4);
   for (FuzzKey &k : keys) {
      std::memset(&k, 0, sizeof k);
   }
   keys[1].caps.ps2Linkage = 1;
   StateFFPKey_Store16(keys[1].key.vs.inputMask, 0xFFFF);
   keys[2].caps.ps2Linkage = 1;
   StateFFPKey_Store16(keys[2].key.vs.inputMask, 0x5555);
   keys[2].key.vs.vsOptions = 0xFE;
   keys[3].caps.vsIntegerInputs = 1;
   StateFFPKey_Store16(keys[3].key.vs.inputMask, 0xFFFF);
   // UBYTE4 TEXCOORD0, SHORT2 TEXCOORD1, UDEC3 NORMAL0, SHORT4 POSITION0.
   const uint32_t conv[4][3] = {{5, 0, 1}, {5, 1, 3}, {3, 0, 2}, {0, 0, 4}};
   for (uint32_t i = 0; i < 4; i++) {
      StateFFPKey_Store32(keys[3].key.vs.elements[i], 4u |
                                                          conv[i][0] << STATEFFPKEY_EL_USAGE_SHIFT |
                                                          conv[i][1] << STATEFFPKEY_EL_INDEX_SHIFT |
                                                          conv[i][2] << STATEFFPKEY_EL_CONV_SHIFT);
   }
   StateFFPKey_SetElementCount(&keys[3].key, 4);
   return keys;
}

} // namespace

void SM13Fuzz_TranslateVS(const std::vector<uint32_t> &tokens)
{
   static const std::vector<FuzzKey> keys = Keys();
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   // Every key's program must read back; the slower SPIR-V check takes one
   // key per stream, chosen by its length.
   const size_t spirvKey = tokens.size() % keys.size();
   for (size_t i = 0; i < keys.size(); i++) {
      const FuzzKey &k = keys[i];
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
