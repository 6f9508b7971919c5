// Stand-in for the parts of the fixed-function emulation that Shim3D calls,
// until that library is built. Results: the matrix cache is zeroed and all
// dirty, as the real one is; the DX depth-stencil and rasterizer tables hand
// out the lowest free of 1024 handles (-1 when full) and keep nothing else;
// applying a state writes nothing and reports the ids of the states its block
// holds (0 for -1 or a free handle). Each call is logged.
#include <cstring>

#include "hostops/shim/shimFFP.h"
#include "hostops/shim/shimStandinLog.h"
#include "public/shim3dRecords.h"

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

uint64_t StateFFPDX_ApplyDepthStencilState(int32_t id, uint32_t, Shim3DRenderStates *)
{
   ShimStandin_Log("StateFFPDX_ApplyDepthStencilState");
   if (id < 0 || uint32_t(id) >= STATEFFPDX_MAX_STATES || !gDepthStencilUsed[id]) {
      return 0;
   }
   const uint32_t ids[] = {SHIM3D_RS_ZENABLE,        SHIM3D_RS_ZWRITEENABLE,   SHIM3D_RS_ZFUNC,
                           SHIM3D_RS_STENCILENABLE,  SHIM3D_RS_STENCILREF,     SHIM3D_RS_STENCILMASK,
                           SHIM3D_RS_STENCILWRITEMASK, SHIM3D_RS_STENCILFUNC,  SHIM3D_RS_STENCILFAIL,
                           SHIM3D_RS_STENCILZFAIL,   SHIM3D_RS_STENCILPASS,    SHIM3D_RS_CCWSTENCILFUNC,
                           SHIM3D_RS_CCWSTENCILFAIL, SHIM3D_RS_CCWSTENCILZFAIL, SHIM3D_RS_CCWSTENCILPASS};
   uint64_t mask = 0;
   for (uint32_t i : ids) {
      mask |= uint64_t(1) << i;
   }
   return mask;
}

uint64_t StateFFPDX_ApplyRasterizerState(int32_t id, Shim3DRenderStates *)
{
   ShimStandin_Log("StateFFPDX_ApplyRasterizerState");
   if (id < 0 || uint32_t(id) >= STATEFFPDX_MAX_STATES || !gRasterizerUsed[id]) {
      return 0;
   }
   const uint32_t ids[] = {SHIM3D_RS_FILLMODE,       SHIM3D_RS_CULLMODE,          SHIM3D_RS_FRONTWINDING,
                           SHIM3D_RS_PROVOKINGVERTEXLAST, SHIM3D_RS_DEPTHCLIPENABLE, SHIM3D_RS_SCISSORTESTENABLE,
                           SHIM3D_RS_DEPTHBIAS,      SHIM3D_RS_DEPTHBIASCLAMP,    SHIM3D_RS_SLOPESCALEDEPTHBIAS,
                           SHIM3D_RS_LINEWIDTH,      SHIM3D_RS_LINEPATTERN,       SHIM3D_RS_FORCEDSAMPLECOUNT,
                           SHIM3D_RS_LINEMODE};
   uint64_t mask = 0;
   for (uint32_t i : ids) {
      mask |= uint64_t(1) << i;
   }
   return mask;
}
