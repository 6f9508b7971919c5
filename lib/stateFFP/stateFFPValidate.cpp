// The debug configuration's check of a legacy shader at definition: does it
// translate at all, under an empty key and zero host caps.
#include <cstring>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/shaderTransPS1x.h"
#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/shim3dRecords.h"

// Translates the shader into a throwaway emitter and returns only whether that succeeded. Type 1
// goes to one of two pixel translators, chosen by the first token, and type 0 to the vertex
// translator, whose usage output is dropped. The emitter is destroyed on success and failure
// alike.
bool StateFFP_ValidateShader(uint32_t shaderType, const uint32_t *tokens, uint32_t byteLength)
{
   // A length of 10 bytes fails here; 12 gives a count of 3, so tokens[0] can be read below.
   if (shaderType > 1 || tokens == nullptr || byteLength == 0 || byteLength % 4 != 0) {
      return false;
   }
   const uint32_t count = byteLength / 4;
   StateFFPKey key;
   std::memset(&key, 0, sizeof key);
   Shim3DHostCaps caps;
   std::memset(&caps, 0, sizeof caps);
   TARGIEmitContext *emitter = TARGIEmit_Create(shaderType);
   bool ok;
   if (shaderType == 1) {
      ok = StateFFP_IsPS1xVersion(tokens[0]) ? ShaderTrans_TranslatePS1x(emitter, &key, &key.ps, count, tokens, &caps)
                                             : ShaderTrans_TranslatePS(emitter, &key, &key.ps, count, tokens, &caps);
   } else {
      uint8_t usage[SHADERTRANS_VS_INPUTS][2];
      std::memset(usage, 0, sizeof usage);
      ok = ShaderTrans_TranslateVS(emitter, count, tokens, &key, &caps, usage);
   }
   TARGIEmit_Destroy(emitter);
   return ok;
}
