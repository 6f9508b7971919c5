// Stand-in for the render-ops colour-fill fallback until the software
// fallbacks are built. Result: nothing is filled. Each call is logged.
#include "hostops/shim/shimStandinLog.h"
#include "hostops/shim/stubs/roFallbackStandin.h"

void QELRenderOps_BasicColorFillFallback(const QELRenderOps *, QELRO_IMG, uint32_t,
                                         const QELRenderOpsRect *)
{
   ShimStandin_Log("QELRenderOps_BasicColorFillFallback");
}
