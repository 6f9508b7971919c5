// DX depth-stencil and rasterizer state tables.
#include "lib/stateFFP/stateFFPDX.h"

#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"

namespace {

// Keeps two fixed tables of heap records indexed by slot, shared by the whole process without a
// lock. Define takes the first empty slot and converts the descriptor once into the byte layout of
// the host render states. Apply can then copy the record as a block and return a mask of the
// states to refresh. Destroy frees the record and empties the slot, so a later define can hand out
// the same number again.
StateFFPDXDepthStencil *gDepthStencil[STATEFFPDX_MAX_STATES];
StateFFPDXRasterizer *gRasterizer[STATEFFPDX_MAX_STATES];

// The scan starts at 0 each time, so with 0, 1 and 2 taken and 1 destroyed, the next define gets
// 1. The record comes zero-filled, which keeps the reserved bytes that apply copies at zero.
template <typename T>
int32_t TakeSlot(T **table)
{
   for (uint32_t i = 0; i < STATEFFPDX_MAX_STATES; i++) {
      if (table[i] == nullptr) {
         table[i] = static_cast<T *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3D, 1, sizeof(T)));
         return int32_t(i);
      }
   }
   return -1;
}

// A slot a define returned and that is still live.
template <typename T>
T *LiveSlot(T **table, int32_t slot)
{
   VERIFY(slot >= 0 && uint32_t(slot) < STATEFFPDX_MAX_STATES && table[slot] != nullptr);
   return table[slot];
}

// Clearing the entry after the free makes the slot available to TakeSlot and lets LiveSlot catch a
// second destroy of the same number.
template <typename T>
void FreeSlot(T **table, int32_t slot)
{
   if (slot == -1) {
      return;
   }
   QELMM_Free(QELMM_POOL_SHIM3D, LiveSlot(table, slot));
   table[slot] = nullptr;
}

// Unlike LiveSlot this tolerates bad numbers: an out-of-range slot and an empty one both give
// null.
template <typename T>
const T *PeekSlot(T *const *table, int32_t slot)
{
   if (slot < 0 || uint32_t(slot) >= STATEFFPDX_MAX_STATES) {
      return nullptr;
   }
   return table[slot];
}

// A disabled face gets operations that change nothing and a test that passes, so its descriptor
// values are ignored and two such faces are stored alike.
void FaceOps(uint8_t out[4], uint8_t enable, uint8_t fail, uint8_t depthFail, uint8_t pass, uint8_t func)
{
   if (enable != 0) {
      out[0] = fail, out[1] = depthFail, out[2] = pass, out[3] = func;
   } else {
      out[0] = 1, out[1] = 1, out[2] = 1, out[3] = 8; // keep, keep, keep, always
   }
}

} // namespace

int32_t StateFFPDX_DefineDepthStencilState(const QELDXDepthStencilStateDesc *d)
{
   int32_t slot = TakeSlot(gDepthStencil);
   if (slot < 0) {
      return -1;
   }
   StateFFPDXDepthStencil *s = gDepthStencil[slot];
   s->depthEnable = d->depthEnable;
   s->depthWriteMask = d->depthWriteMask;
   s->depthFunc = d->depthFunc;
   s->stencilEnable = d->stencilEnable;
   s->stencilReadMask = d->stencilReadMask;
   s->stencilWriteMask = d->stencilWriteMask;
   FaceOps(s->frontOps, d->frontEnable, d->frontStencilFailOp, d->frontStencilDepthFailOp, d->frontStencilPassOp,
           d->frontStencilFunc);
   FaceOps(s->backOps, d->backEnable, d->backStencilFailOp, d->backStencilDepthFailOp, d->backStencilPassOp,
           d->backStencilFunc);
   return slot;
}

void StateFFPDX_DestroyDepthStencilState(int32_t slot)
{
   FreeSlot(gDepthStencil, slot);
}

uint64_t StateFFPDX_ApplyDepthStencilState(int32_t slot, uint32_t stencilRef, Shim3DRenderStates *rs)
{
   if (slot == -1) {
      return 0;
   }
   const StateFFPDXDepthStencil *s = LiveSlot(gDepthStencil, slot);
   memcpy(reinterpret_cast<uint8_t *>(rs) + SHIM3D_RS_DEPTHSTENCIL_BLOCK, s, sizeof *s);
   rs->stencilRef = stencilRef;
   return STATEFFPDX_DEPTHSTENCIL_DIRTY;
}

int32_t StateFFPDX_DefineRasterizerState(const QELDXRasterizerStateDesc *d)
{
   int32_t slot = TakeSlot(gRasterizer);
   if (slot < 0) {
      return -1;
   }
   StateFFPDXRasterizer *s = gRasterizer[slot];
   s->fillMode = d->fillMode;
   s->cullMode = d->cullMode;
   s->frontWinding = d->frontCounterClockwise != 0 ? 2 : 1;
   s->provokingVertexLast = d->provokingVertexLast;
   s->depthClipEnable = d->depthClipEnable;
   s->scissorEnable = d->scissorEnable;
   s->depthBias = float(d->depthBias);
   s->depthBiasClamp = d->depthBiasClamp;
   s->slopeScaledDepthBias = d->slopeScaledDepthBias;
   s->lineWidth = d->lineWidth;
   s->lineStippleEnable = d->lineStippleEnable;
   s->lineStippleFactor = d->lineStippleFactor;
   s->lineStipplePattern = d->lineStipplePattern;
   s->forcedSampleCount = d->forcedSampleCount;
   // Multisampling wins over smooth lines: with both flags at 1 the mode is 1, and antialiasing
   // alone gives 2.
   s->lineMode = d->multisampleEnable == 1 ? 1 : d->antialiasedLineEnable != 0 ? 2 : 0;
   s->multisampleEnable = d->multisampleEnable;
   return slot;
}

void StateFFPDX_DestroyRasterizerState(int32_t slot)
{
   FreeSlot(gRasterizer, slot);
}

uint64_t StateFFPDX_ApplyRasterizerState(int32_t slot, Shim3DRenderStates *rs)
{
   if (slot == -1) {
      return 0;
   }
   const StateFFPDXRasterizer *s = LiveSlot(gRasterizer, slot);
   // Compared before the copy, because forcedSampleCount sits at offset 28 of the record and the
   // 32-byte copy overwrites the value in rs.
   bool sampleCountChanged = s->forcedSampleCount != rs->forcedSampleCount;
   memcpy(reinterpret_cast<uint8_t *>(rs) + SHIM3D_RS_RASTERIZER_BLOCK, s, STATEFFPDX_RASTERIZER_COPY);
   uint64_t dirty = STATEFFPDX_RASTERIZER_DIRTY;
   if (sampleCountChanged) {
      dirty |= uint64_t(1) << SHIM3D_RS_FORCEDSAMPLECOUNT;
   }
   // multisampleEnable sits at offset 32, just past the copied block, so it is reduced to 0 or 1
   // and carried over separately, with its dirty bit set on a real change.
   uint8_t multisample = s->multisampleEnable != 0 ? 1 : 0;
   if (multisample != rs->multiSampleAA) {
      rs->multiSampleAA = multisample;
      dirty |= uint64_t(1) << SHIM3D_RS_MULTISAMPLEAA;
   }
   return dirty;
}

const StateFFPDXDepthStencil *StateFFPDX_GetDepthStencilState(int32_t slot)
{
   return PeekSlot(gDepthStencil, slot);
}

const StateFFPDXRasterizer *StateFFPDX_GetRasterizerState(int32_t slot)
{
   return PeekSlot(gRasterizer, slot);
}
