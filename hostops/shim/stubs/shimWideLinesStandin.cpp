// Stand-in for wide-line emulation until it is built. Results: start sets the
// enabled flag (so that stop runs) and creates nothing; stop clears it; the
// draw hooks are below. Each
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

// Results: the check never replaces the geometry stage (false); the restore
// has nothing to put back.
bool ShimWideLines_Check(Shim3DContext *, Shim3DDirtyState *, Shim3DWideLineDraw *draw)
{
   ShimStandin_Log("ShimWideLines_Check");
   draw->replacedGS = 0;
   return false;
}

void ShimWideLines_Restore(Shim3DContext *, const QEL3dDXContext *, Shim3DWideLineDraw *)
{
   ShimStandin_Log("ShimWideLines_Restore");
}

// Results: nothing is kept and nothing is forgotten.
void ShimWideLines_KeepOutputs(Shim3DWideLines *, uint32_t, const TARGIOutputSignature *)
{
   ShimStandin_Log("ShimWideLines_KeepOutputs");
}

void ShimWideLines_ForgetProgram(Shim3DWideLines *, uint32_t)
{
   ShimStandin_Log("ShimWideLines_ForgetProgram");
}
