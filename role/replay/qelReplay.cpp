/*
 * Binds the command replay to the process around it. Set-up fills the tables of function pointers
 * through which the fence, screen and FIFO code reach the sandbox channel, the screen composition
 * and the locks, and then starts the FIFO over the given ring. Clean-up destroys the screens,
 * releases the slots and ends the FIFO or just its ring. Both work on gQELReplayScreens, which the
 * screen code also gets by pointer, so the slots are reset before the hooks are handed over.
 */
#include "role/replay/qelReplay.h"

#include <cstring>

#include "main/qelAction.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoScreen.h"
#include "role/replay/replayFifoState.h"
#include "main/console/qelFrame.h"
#include "swb/renderMain.h"
#include "swb/swb.h"
#include "swb/swbComp.h"

QELSTAT_DEFINE_TIMER(QELReplay_Setup);
QELSTAT_DEFINE_TIMER(QELReplay_Cleanup);

QELReplayScreen gQELReplayScreens[kQELReplayScreenSlots];

namespace {

// The limit is dropped because the lookup checks the range itself and panics when handle and count
// do not fit.
uint8_t *DataBuffer(uint64_t handle, uint64_t count)
{
   uint64_t limit = 0;
   return QELSandbox_GetDataBuffer(handle, count, &limit);
}

void DrawCountdownExpired(void) { QELRole_DrawCountdownExpired(); }

void LockQEL(void) { QELSpineLock_QEL(); }
void UnlockQEL(void) { QELSpineLock_QELUnlock(); }

}  // namespace

void QELReplay_Setup(const ReplayFifoRingDesc &ring)
{
   QELSTAT_SCOPED_TIMER(QELReplay_Setup);
   ReplayFifoSetup setup{};
   setup.options.bytes[0] = QELConfig.qelReplay_logCommands;
   setup.options.bytes[1] = QELConfig.qelReplay_logQueries;
   setup.options.bytes[2] = QELConfig.qelReplay_logStreamOut;
   setup.ring = ring;
   setup.ringHooks = ReplayFifoHooks{&QELSandbox_CmdChnlWait, &QELThread_HasPendingActions};
   setup.rendererCaps = QELRenderMain_GetFullCaps();
   setup.reportDXContext = QELConfig.qelReplay_reportDXContext != 0;
   // A slot without a surface holds -1, not 0: release compares with -1 and would otherwise
   // destroy surface 0.
   for (QELReplayScreen &s : gQELReplayScreens) {
      s = QELReplayScreen{0, -1, 0, 0, nullptr};
   }
   ReplayFence_SetHooks(
      ReplayFenceHooks{&QELSandbox_UpdateFence, &QELRoleReplay_CompleteQuery, &DrawCountdownExpired, &DataBuffer});
   ReplayScreen_SetHooks(ReplayScreenHooks{gQELReplayScreens, &LockQEL, &UnlockQEL, &SWBScreen_GetScreen,
                                           &SWBScreen_DefineScreen, &SWBScreen_DestroyScreen,
                                           &SWBScreenComp_UpdateRect, &SWBScreenComp_SetScreenSurface,
                                           &QELFrame_EndFrameRateLimited});
   ReplayFifo_Init(setup);
}

void QELReplay_ReleaseScreen(uint32_t slot)
{
   VERIFY(slot < kQELReplayScreenSlots);
   QELReplayScreen &s = gQELReplayScreens[slot];
   if (s.rendererSid != -1) {
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Active(), uint32_t(s.rendererSid));
   }
   if (s.savedContent != nullptr) {
      QELMM_Free(QELMM_POOL_REPLAYFIFO, s.savedContent);
   }
   // Resetting the whole slot drops the freed pointer and the surface id, so a second release of
   // the same slot finds nothing to give back.
   s = QELReplayScreen{0, -1, 0, 0, nullptr};
}

void QELReplay_SetScreenSurface(uint32_t slot) { ReplayScreen_SetScreenSurface(slot); }

void QELReplay_Cleanup(void)
{
   QELSTAT_SCOPED_TIMER(QELReplay_Cleanup);
   {
      QELSpineQELScope qel;
      SWBScreen_DestroyAllScreens();
   }
   for (uint32_t i = 0; i < kQELReplayScreenSlots; i++) {
      QELReplay_ReleaseScreen(i);
   }
   // An initialised FIFO gets its full clean-up; if set-up got no further than the ring, only the
   // ring is torn down, and with neither nothing is called.
   if (ReplayFifo_IsInitialised()) {
      ReplayFifo_Cleanup();
   } else if (ReplayFifo_RingIsSetUp()) {
      ReplayFifo_CleanupRing();
   }
}

void QELReplay_RunIteration(void) { ReplayFifo_RunIteration(); }

bool QELReplay_HasWork(void) { return ReplayFifo_HasCommand(); }

void QELRole_DrawCountdownExpired(void)
{
   if (!QELRenderOps_GetQELCap(7)) {
      gQELRenderOpsSeams.postActions(1u << QELACTION_DRAIN_FENCES);
   }
}

// The query key's upper 16 bits are its DX context: the channel publishes
// keys up to 4096 only (others count a guest error), so no context's result
// ever lands in another context's slot.
void QELRoleReplay_CompleteQuery(uint32_t key) { ReplayFifo_CompleteQuery(key, &QELSandbox_PublishQueryResult); }
