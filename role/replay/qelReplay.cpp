#include "role/replay/qelReplay.h"

#include "main/qelAction.h"
#include "main/qelStats.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayFifoCmdTable.h"

QELSTAT_DEFINE_TIMER(QELReplay_Setup);
QELSTAT_DEFINE_TIMER(QELReplay_Cleanup);

void QELReplay_Setup(const ReplayFifoRingDesc &ring)
{
   QELSTAT_SCOPED_TIMER(QELReplay_Setup);
   ReplayFifo_BuildCmdTable({});
   ReplayFifo_InitRing(ring, ReplayFifoHooks{&QELSandbox_CmdChnlWait, &QELThread_HasPendingActions});
}

void QELReplay_Cleanup(void)
{
   QELSTAT_SCOPED_TIMER(QELReplay_Cleanup);
   if (ReplayFifo_RingIsSetUp()) {
      ReplayFifo_CleanupRing();
   }
}

void QELReplay_RunIteration(void) { ReplayFifo_RunIteration(); }

bool QELReplay_HasWork(void) { return ReplayFifo_HasCommand(); }
