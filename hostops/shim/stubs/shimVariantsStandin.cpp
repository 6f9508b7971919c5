// Stand-in for the fixed-function variant caches until they are built.
// Results: no caches exist, a lookup finds no variant, a context has no
// variants to forget. Each call is logged.
#include "hostops/shim/shimStandinLog.h"
#include "hostops/shim/shimVariants.h"

void Shim3DVariants_CreateCaches(void)
{
   ShimStandin_Log("Shim3DVariants_CreateCaches");
}

void Shim3DVariants_DestroyCaches(void)
{
   ShimStandin_Log("Shim3DVariants_DestroyCaches");
}

void Shim3DVariants_LookupCurrent(Shim3DContext *)
{
   ShimStandin_Log("Shim3DVariants_LookupCurrent");
}

void Shim3DVariants_ForgetContext(uint32_t)
{
   ShimStandin_Log("Shim3DVariants_ForgetContext");
}

void Shim3DVariants_DropGuestShader(Shim3DContext *, uint32_t, bool)
{
   ShimStandin_Log("Shim3DVariants_DropGuestShader");
}
