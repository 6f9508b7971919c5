// Stand-in of the replay role's hooks: they forward to what exists (the
// role-common services, the sandbox glue) and only record the replay calls.

#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"

#define REC(name) QELStubLog_Record(name)

QEL_STUB bool QELRole_PowerOn(void)
{
   REC("QELRole_PowerOn");
   // Fails before the role-common services are started, so this path leaves nothing of theirs to
   // power off.
   if (gQELStubKnobs.failRole) {
      return false;
   }
   return QELRoleCommon_PowerOn();
}

QEL_STUB void QELRole_PowerOff(void)
{
   REC("QELRole_PowerOff");
   QELRoleCommon_PowerOff();
   QELSandboxComm_PowerOff();
}

QEL_STUB void QELRole_LatePowerOn(void) { REC("QELRole_LatePowerOn"); }

QEL_STUB void QELRole_SVGAThreadStart(void)
{
   REC("QELRole_SVGAThreadStart");
   {
      // The inner block ends the hold on glLock before the test callback below runs, so the
      // callback does not run under this scope's lock.
      QELSpineGLScope gl;
      REC("QELReplay_Setup");
   }
   if (gQELStubKnobs.onSVGAThreadStart != nullptr) {
      gQELStubKnobs.onSVGAThreadStart();
   }
}

QEL_STUB void QELRole_SVGAThreadStop(void)
{
   REC("QELRole_SVGAThreadStop");
   {
      // Both cleanup records are made under one hold of glLock, which is released before the
      // callback.
      QELSpineGLScope gl;
      REC("QELReplay_Cleanup");
      REC("QELSandboxComm_Cleanup");
   }
   if (gQELStubKnobs.onSVGAThreadStop != nullptr) {
      gQELStubKnobs.onSVGAThreadStop();
   }
   // Comes last, so the exit request is made only after the cleanup records and the callback are
   // done.
   QEL_RequestExit();
}

QEL_STUB void QELRole_SVGAThreadRun(void) { QELStubLog_Tally("QELRole_SVGAThreadRun"); }
// The knob alone decides whether the role reports work.
QEL_STUB bool QELRole_SVGAThreadHasWork(void) { return gQELStubKnobs.roleHasWork; }
QEL_STUB void QELRole_SVGAThreadPreSleep(void) { QELStubLog_Tally("QELRole_SVGAThreadPreSleep"); }
QEL_STUB void QELRole_SVGAThreadPostSleep(void) { QELStubLog_Tally("QELRole_SVGAThreadPostSleep"); }
QEL_STUB void QELRole_DrainFences(void) { QELStubLog_Tally("QELRole_DrainFences"); }
QEL_STUB void QELRole_CheckCaches(void) { REC("QELRole_CheckCaches"); }
QEL_STUB void QELRole_SharedSurfaceReady(void) { REC("QELRole_SharedSurfaceReady"); }
