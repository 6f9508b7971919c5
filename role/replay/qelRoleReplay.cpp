// The replay role's svga-thread hooks and power hooks. The other hooks of
// the role interface keep their stand-ins until their modules exist.
#include "main/qelNeighbours.h"
#include "main/qelRoleCommon.h"
#include "platform/qelbase/log.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"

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

void QELRole_SVGAThreadStart(void) { QELSandbox_SVGAThreadStart(); }

void QELRole_SVGAThreadStop(void) { QELSandbox_SVGAThreadStop(); }

bool QELRole_SVGAThreadHasWork(void) { return QELReplay_HasWork(); }

void QELRole_SVGAThreadRun(void) { QELSandbox_RunIteration(); }

void QELRole_SVGAThreadPreSleep(void) { QELSandbox_SVGAThreadSleep(); }

void QELRole_SVGAThreadPostSleep(void) { QELSandbox_SVGAThreadWake(); }
