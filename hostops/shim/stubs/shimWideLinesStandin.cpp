// Stand-in for wide-line emulation until it is built. Results: start sets the
// enabled flag (so that stop runs) and creates nothing; stop clears it. Each
// call is logged.
#include "hostops/shim/shimStandinLog.h"
#include "hostops/shim/shimWideLines.h"

void ShimWideLines_Start(Shim3DWideLines *wl)
{
   ShimStandin_Log("ShimWideLines_Start");
   wl->enabled = 1;
}

void ShimWideLines_Stop(Shim3DWideLines *wl)
{
   ShimStandin_Log("ShimWideLines_Stop");
   wl->enabled = 0;
}
