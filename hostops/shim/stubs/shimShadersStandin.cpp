// Stand-in for Shim3D's internal shaders and conversion cache until they are
// built. Results: InitInternal marks every id unset (-1), as the real one
// does; the conversion cache is not made (stays NULL); DestroyInternal has
// nothing to destroy. Each call is logged.
#include <cstring>

#include "hostops/shim/shimShaders.h"
#include "hostops/shim/shimStandinLog.h"

void Shim3DShaders_InitInternal(Shim3DInternalShaders *shaders)
{
   ShimStandin_Log("Shim3DShaders_InitInternal");
   memset(shaders, 0xFF, sizeof *shaders);
}

void Shim3DShaders_CreateConversionCache(LRUCache **cache)
{
   ShimStandin_Log("Shim3DShaders_CreateConversionCache");
   *cache = nullptr;
}

void Shim3DShaders_DestroyInternal(Shim3DInternalShaders *shaders, LRUCache **conversionCache)
{
   ShimStandin_Log("Shim3DShaders_DestroyInternal");
   memset(shaders, 0xFF, sizeof *shaders);
   *conversionCache = nullptr;
}
