// The replay role's hooks: power, the svga thread's loop, the backend switch,
// the actions that concern the replay, and the notifications of the device
// model and the command handlers.
#include "role/replay/qelRoleReplay.h"

#include "main/qelAction.h"
#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "main/qelThread.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/cpuid.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "role/svga/qsvgaRoleHooks.h"
#include "role/svga/qsvgaSurface.h"
#include "swb/renderMainNeighbours.h"

bool QELRole_PowerOn(void)
{
   if (!QELRoleCommon_PowerOn()) {
      Log("QELRoleReplay: QELRoleCommon PowerOn failed\n");
      return false;
   }
   return QELSandbox_RolePowerOn();
}

void QELRole_PowerOff(void)
{
   QELSandbox_RolePowerOff();
   QELRoleCommon_PowerOff();
}

void QELRole_LatePowerOn(void)
{
   if (QELThread_ExitRequested()) {
      Log("QELRoleReplay: Skipping LatePowerOn\n");
      return;
   }
   TarFeature_GetHostCaps();  // logged only
   // Late power-on is not part of the features-output mode.
   VERIFY(!QEL_GetOutputFeatures());
}

void QELRole_SVGAThreadStart(void) { QELSandbox_SVGAThreadStart(); }

void QELRole_SVGAThreadStop(void) { QELSandbox_SVGAThreadStop(); }

bool QELRole_SVGAThreadHasWork(void) { return QELReplay_HasWork(); }

void QELRole_SVGAThreadRun(void) { QELSandbox_RunIteration(); }

void QELRole_SVGAThreadPreSleep(void)
{
   // Work replayed since the last flush is submitted before the thread
   // sleeps, so that its fence can pass meanwhile.
   // (The svga thread's loop holds glLock.)
   if (ReplayFifo_IsInitialised()) {
      ReplayFence_FlushIdle();
   }
   QELSandbox_SVGAThreadSleep();
}

void QELRole_SVGAThreadPostSleep(void) { QELSandbox_SVGAThreadWake(); }

void QELRole_DrainFences(void)
{
   if (ReplayFifo_IsInitialised()) {
      ReplayFence_Drain();
   }
}

void QELRole_SharedSurfaceReady(void) { QELRole_DrainFences(); }

void QELRole_CheckCaches(void) { ReplayFifo_RehashCaches(); }

void QELRole_BeginBackendSwitch(void)
{
   {
      QELSpineQELScope qel;
      for (const QELReplayScreen &s : gQELReplayScreens) {
         VERIFY(!s.inUse);
      }
   }
   ReplayFifo_BeginBackendSwitch();
   QELRoleCommon_BeginBackendSwitch();
}

void QELRole_EndBackendSwitch(void)
{
   ReplayFifo_EndBackendSwitch();
   QELRoleCommon_EndBackendSwitch();
}

// ---- notifications ----

// (The device model's notifications, QELRole_SurfaceUnloading and
// QELRole_SyncAllFences, are defined with the replay state.)
