// Vertex element layouts of the built-in vertex shaders: float4 attributes
// at consecutive offsets of input slot 0, one per input register.
#include "lib/targi/targiShaders.h"
#include "main/qelMemMgr.h"
#include "public/shim3dRecords.h"

namespace {

enum : uint32_t { FMT_R32G32B32A32_FLOAT = 122 };

Shim3DElementLayout *CreateFloat4Layout(uint32_t count)
{
   auto *layout = static_cast<Shim3DElementLayout *>(
      QELMM_SafeCalloc(QELMM_POOL_SHIM3DCONTEXT, 1, sizeof(Shim3DElementLayout)));
   for (uint32_t i = 0; i < count; i++) {
      QELDXInputElement &e = layout->elements[i];
      e.inputSlot = 0;
      e.alignedByteOffset = 16 * i;
      e.format = FMT_R32G32B32A32_FLOAT;
      e.inputSlotClass = 0;  // per vertex
      e.instanceDataStepRate = 0;
      e.inputRegister = i;
   }
   // The used-slot mask, the highest register and the guest flag stay 0.
   layout->numElements = (uint8_t)count;
   return layout;
}

}  // namespace

Shim3DElementLayout *TARGIShaders_CreateBlitVertexLayout(void)
{
   return CreateFloat4Layout(3);  // position, texture coordinates 0 and 1: 48 bytes
}

Shim3DElementLayout *TARGIShaders_CreateChangeMapVertexLayout(void)
{
   return CreateFloat4Layout(2);  // position, texture coordinate: 32 bytes
}
