// The fixed-function variant builders: a finished TARGI program for the
// vertex, geometry or pixel variant of a key, from the generator or guest
// translator that serves it.
#include <cstring>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/shaderTransPS1x.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateFFPTransGS.h"
#include "lib/stateFFP/stateFFPTransTSS.h"
#include "lib/targi/targiDump.h"
#include "platform/qelbase/log.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"

namespace {

// Runs one generator or translator per variant inside the emitter's life cycle: create, generate,
// finish on success, destroy. The geometry and pixel builders clear the output record before
// anything can fail, and the generators are not handed it, so a false return leaves it zeroed. The
// vertex path has just its finishing step here; it shares Finish with the other builders but
// passes a signature along.
constexpr uint32_t kShaderTypePixel = 1;
constexpr uint32_t kShaderTypeGeometry = 2;

void Finish(TARGIEmitContext *emitter, TARGIEmitOutput *out, TARGIOutputSignature *signature)
{
   TARGIEmit_Finish(emitter, out, signature);
#if QEL_BUILD_DEBUG
   if (QELConfig.qel_shim_dumpShaders) {
      Log("--- output ---\n");
      TARGIDump_Log(out->program);
   }
#endif
}

} // namespace

void StateFFP_FinishVS(TARGIEmitContext *emitter, TARGIEmitOutput *out, TARGIOutputSignature *signature)
{
   Finish(emitter, out, signature);
}

bool StateFFP_BuildGS(const StateFFPKey *key, const StateFFPKey *key2, const Shim3DHostCaps *caps,
                      TARGIEmitOutput *out, const TARGIOutputSignature *vsSignature)
{
   TARGIEmitContext *emitter = TARGIEmit_Create(kShaderTypeGeometry);
   std::memset(out, 0, sizeof *out);
   const bool ok = StateFFP_GenerateGS(emitter, key, key2, vsSignature, caps);
   // A refused key skips just the finish; the emitter is destroyed on both paths.
   if (ok) {
      Finish(emitter, out, nullptr);
   }
   TARGIEmit_Destroy(emitter);
   return ok;
}

bool StateFFP_BuildPS(const StateFFPKey *key, const StateFFPKeyPS *psKey, uint32_t tokenCount,
                      const uint32_t *tokens, TARGIEmitOutput *out, const Shim3DHostCaps *caps)
{
   std::memset(out, 0, sizeof *out);
   const bool ffp = StateFFPKey_PSId(psKey) == STATEFFPKEY_NO_SHADER;
   // A guest shader needs at least one token because tokens[0] is read below to pick the
   // translator. Returning before the emitter is created leaves nothing to destroy.
   if (!ffp && (tokens == nullptr || tokenCount == 0)) {
      return false;
   }
   TARGIEmitContext *emitter = TARGIEmit_Create(kShaderTypePixel);
   bool ok;
   if (ffp) {
      ok = StateFFP_GenerateTSS(emitter, key, psKey, caps);
   } else if (StateFFP_IsPS1xVersion(tokens[0])) {
      ok = ShaderTrans_TranslatePS1x(emitter, key, psKey, tokenCount, tokens, caps);
   } else {
      ok = ShaderTrans_TranslatePS(emitter, key, psKey, tokenCount, tokens, caps);
   }
   if (ok) {
      Finish(emitter, out, nullptr);
   }
   TARGIEmit_Destroy(emitter);
   return ok;
}
