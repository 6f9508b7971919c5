// SPIRVShader: the record of a shader that Shim3D emitted as SPIR-V.
#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"
#include "public/spirvShader.h"

SPIRVShader *SPIRVShader_Alloc(uint32_t stage, const TARGIScanInfo *scan, uint32_t bindingMapBytes)
{
   auto *s = static_cast<SPIRVShader *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, 1, sizeof(SPIRVShader)));
   s->stage = stage;
   if (scan != nullptr) {
      std::memcpy(&s->scan, scan, sizeof s->scan);
   }
   if (bindingMapBytes != 0) {
      s->bindingMap = static_cast<uint8_t *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, 1, bindingMapBytes));
      s->bindingMapBytes = bindingMapBytes;
   }
   return s;
}

void SPIRVShader_Free(SPIRVShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   // The words belong to Shim3D, which clears them before it frees the record.
   VERIFY(shader->words == nullptr);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, shader->bindingMap);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, shader);
}
