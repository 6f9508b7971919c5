// Stand-in for the parts of the fixed-function emulation that Shim3D calls,
// until that library is built. Results: the key takes the context id in its
// three parts and the matrix cache is zeroed and all dirty, as the real ones
// do; the DX depth-stencil and rasterizer tables hand out the lowest free of
// 1024 handles (-1 when full) and keep nothing else. Each call is logged.
#include <cstring>

#include "hostops/shim/shimFFP.h"
#include "hostops/shim/shimStandinLog.h"

namespace {
bool gDepthStencilUsed[STATEFFPDX_MAX_STATES];
bool gRasterizerUsed[STATEFFPDX_MAX_STATES];

int32_t TakeLowest(bool *used)
{
   for (uint32_t i = 0; i < STATEFFPDX_MAX_STATES; i++) {
      if (!used[i]) {
         used[i] = true;
         return int32_t(i);
      }
   }
   return -1;
}

void Release(bool *used, int32_t id)
{
   if (id >= 0 && uint32_t(id) < STATEFFPDX_MAX_STATES) {
      used[id] = false;
   }
}
} // namespace

void StateFFPKey_SetContextId(StateFFPKey *key, uint32_t cid)
{
   ShimStandin_Log("StateFFPKey_SetContextId");
   key->vsContextId = cid;
   key->gsContextId = cid;
   key->psContextId = cid;
}

void StateRef_InitMatrixCache(StateRefMatrixCache *cache)
{
   ShimStandin_Log("StateRef_InitMatrixCache");
   memset(cache->matrices, 0, sizeof cache->matrices);
   cache->dirtyMask = (1u << STATEREF_DERIVED_MATRICES) - 1;
}

int32_t StateFFPDX_DefineDepthStencilState(const void *)
{
   ShimStandin_Log("StateFFPDX_DefineDepthStencilState");
   return TakeLowest(gDepthStencilUsed);
}

void StateFFPDX_DestroyDepthStencilState(int32_t id)
{
   ShimStandin_Log("StateFFPDX_DestroyDepthStencilState");
   Release(gDepthStencilUsed, id);
}

int32_t StateFFPDX_DefineRasterizerState(const void *)
{
   ShimStandin_Log("StateFFPDX_DefineRasterizerState");
   return TakeLowest(gRasterizerUsed);
}

void StateFFPDX_DestroyRasterizerState(int32_t id)
{
   ShimStandin_Log("StateFFPDX_DestroyRasterizerState");
   Release(gRasterizerUsed, id);
}
