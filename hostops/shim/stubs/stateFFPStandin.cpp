// Stand-in for the part of the fixed-function emulation that Shim3D calls and
// that is not built yet: the matrix cache is zeroed and all dirty, as the real
// one is. Each call is logged.
#include <cstring>

#include "hostops/shim/shimFFP.h"
#include "hostops/shim/shimStandinLog.h"

void StateRef_InitMatrixCache(StateRefMatrixCache *cache)
{
   ShimStandin_Log("StateRef_InitMatrixCache");
   memset(cache->matrices, 0, sizeof cache->matrices);
   cache->dirtyMask = (1u << STATEREF_DERIVED_MATRICES) - 1;
}
