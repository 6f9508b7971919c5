/*
 * Collects requested actions as bits in one atomic word and runs their handlers from a table.
 * Posting sets bits, then either wakes the sleeping svga thread or, while that thread is not
 * running, queues one main-loop callback that drains the word. Draining takes the whole word at
 * once and runs the set bits in rising order through QEL_DoAction. Posting an action that is still
 * pending therefore leads to one run, not two.
 */
#include "main/qelAction.h"

#include <atomic>

#include "input/qelRemapper.h"
#include "main/console/qelConsoleMgr.h"
#include "main/console/qelFrame.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/panic.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "swb/hwinMux.h"
#include "swb/renderMain.h"
#include "swb/swb.h"
#include "swb/swbCursor.h"

namespace {

std::atomic<uint32_t> gPending;
// 1 from the queueing of QueuedDrain until that callback starts, so that many posts share one
// callback.
std::atomic<uint8_t> gQueued;
std::atomic<uint64_t> gRuns[QELACTION_COUNT];

// Stands in the table for actions that must not be posted; running one ends in a failed VERIFY.
void Unused(void)
{
   VERIFY(false);
}

void ErrorPanic(void)
{
   Panic("SVGA Error Panic\n");
}

void UpdateSandboxCursor(void)
{
   // There is no sandbox cursor channel in this process.
   VERIFY(false);
}

void QVNCClient(void)
{
   NOT_IMPLEMENTED();
}

void SharedSurfaceReady(void)
{
   HWinMux_SharedSurfaceReady();
   QELRole_SharedSurfaceReady();
}

// Statistics of the stats build: a counter per action, or a timer for the
// actions whose handler is timed (DropGLLock has both).
#if QEL_BUILD_STATS
#define QELACTION_COUNTER(name)                                                                    \
   QELSTAT_DEFINE_COUNTER(QEL_Action_##name);                                                      \
   uint64_t *const kStat_##name = QELStatVar_QEL_Action_##name
#define QELACTION_TIMER(name)                                                                      \
   QELSTAT_DEFINE_TIMER(QEL_Action_##name);                                                        \
   uint64_t *const kStat_##name = QELStatVar_QEL_Action_##name
#else
// Without statistics the pointers still exist but are null, so the table below reads the same in
// both builds.
#define QELACTION_COUNTER(name) uint64_t *const kStat_##name = nullptr
#define QELACTION_TIMER(name) uint64_t *const kStat_##name = nullptr
#endif

}  // namespace

// These must stand ahead of kActions, whose initialiser copies the pointers.
QELACTION_COUNTER(Nop);
QELACTION_COUNTER(QSVGA_ErrorPanic);
QELACTION_COUNTER(DropGLLock);
QELACTION_TIMER(DropGLLock_GLContention);
QELACTION_COUNTER(LostRenderer);
QELACTION_TIMER(DrainFences);
QELACTION_TIMER(QSVGA_CheckCaches);
QELACTION_COUNTER(ISBProcessSignal);
QELACTION_TIMER(SharedSurfaceReady);
QELACTION_TIMER(EndFrame);
QELACTION_TIMER(SWB);
QELACTION_TIMER(SWBCursor);
QELACTION_COUNTER(Recording);
QELACTION_COUNTER(Remapper);
QELACTION_COUNTER(ResetRenderer);
QELACTION_COUNTER(GPUCheck);
QELACTION_COUNTER(UpdateRendererReadyForWork);
QELACTION_TIMER(UpdateSandboxCursor);
QELACTION_COUNTER(KeyBinding);
QELACTION_COUNTER(ResendConsoleState);
QELACTION_TIMER(QVNCBackend);
QELACTION_TIMER(QVNCClient);
QELACTION_COUNTER(Sandbox1HzPoll);
QELACTION_COUNTER(SandboxFlushQuasiSignals);
QELACTION_COUNTER(NotifyRenderOpsFlush);
QELACTION_TIMER(VG);

namespace {

struct ActionRow {
   const char *name;
   void (*handler)(void);  // NULL: counted only
   uint64_t *counter;      // bumped before the handler (stats build)
   uint64_t *timer;        // times the handler (stats build)
};

// Indexed by action number, so the rows must keep the order of the enum. The array bound refuses a
// row too many, but a missing row would shift the later handlers to wrong actions and leave an
// empty row at the end.
const ActionRow kActions[QELACTION_COUNT] = {
   {"Nop", nullptr, kStat_Nop, nullptr},
   {"QSVGA_ErrorPanic", ErrorPanic, kStat_QSVGA_ErrorPanic, nullptr},
   {nullptr, Unused, nullptr, nullptr},
   {"DropGLLock", QELSpineLock_GLDrop, kStat_DropGLLock, kStat_DropGLLock_GLContention},
   {"LostRenderer", QEL_LostRenderer, kStat_LostRenderer, nullptr},
   {"DrainFences", QELRole_DrainFences, nullptr, kStat_DrainFences},
   {"QSVGA_CheckCaches", QELRole_CheckCaches, nullptr, kStat_QSVGA_CheckCaches},
   {"ISBProcessSignal", nullptr, kStat_ISBProcessSignal, nullptr},
   {"SharedSurfaceReady", SharedSurfaceReady, nullptr, kStat_SharedSurfaceReady},
   {"EndFrame", QELFrame_DoEndFrame, nullptr, kStat_EndFrame},
   {"SWB", SWB_ProcessAction, nullptr, kStat_SWB},
   {"SWBCursor", SWBCursor_ProcessAction, nullptr, kStat_SWBCursor},
   {"Recording", QELRenderMain_ApplyRecordMode, kStat_Recording, nullptr},
   {"Remapper", QELRemapper_ProcessAction, kStat_Remapper, nullptr},
   {"ResetRenderer", QELRenderMain_ResetRenderer, kStat_ResetRenderer, nullptr},
   {"GPUCheck", nullptr, kStat_GPUCheck, nullptr},
   {"UpdateRendererReadyForWork", nullptr, kStat_UpdateRendererReadyForWork, nullptr},
   {"UpdateSandboxCursor", UpdateSandboxCursor, nullptr, kStat_UpdateSandboxCursor},
   {"KeyBinding", QELKeyBindingMgr_RunPending, kStat_KeyBinding, nullptr},
   {"ResendConsoleState", QELConsoleMgr_ResendState, kStat_ResendConsoleState, nullptr},
   {"QVNCBackend", nullptr, nullptr, kStat_QVNCBackend},
   {"QVNCClient", QVNCClient, nullptr, kStat_QVNCClient},
   {"Sandbox1HzPoll", QELSandboxComm_CheckForCrash, kStat_Sandbox1HzPoll, nullptr},
   {"SandboxFlushQuasiSignals", QELSandboxComm_FlushQuasiSignals, kStat_SandboxFlushQuasiSignals, nullptr},
   {"NotifyRenderOpsFlush", nullptr, kStat_NotifyRenderOpsFlush, nullptr},
   {"VG", Unused, nullptr, kStat_VG},
};

// Drains on thread qel while the svga thread is not running.
void QueuedDrain(void *)
{
   QELSpineLock_GL();
   // Cleared before the word is drained: an action posted during the drain can then queue a new
   // callback. Cleared afterwards, such a post could find the flag set and be left waiting.
   gQueued.exchange(0);
   if (QELThread_SVGAThreadIsRunning()) {
      // The svga thread has started since this callback was queued, so the word is now its to
      // drain. Posting the harmless Nop wakes it if it sleeps.
      QELThread_PostActions(1u << QELACTION_NOP, false);
   } else {
      // DropGLLock means nothing without the svga thread.
      gPending.fetch_and(~(1u << QELACTION_DROP_GL_LOCK));
      QELThread_RunActions(true);
   }
   QELSpineLock_GLUnlock();
}

}  // namespace

const char *QELAction_Name(uint32_t action)
{
   return action < QELACTION_COUNT ? kActions[action].name : nullptr;
}

void QELAction_Reset(void)
{
   // Besides the word and the flag this zeroes the run counts, so counts taken before a reset
   // cannot be compared with later ones.
   gPending.store(0);
   gQueued.store(0);
   for (auto &r : gRuns) {
      r.store(0);
   }
}

uint64_t QELAction_RunCount(uint32_t action)
{
   return action < QELACTION_COUNT ? gRuns[action].load() : 0;
}

void QELThread_PostActions(uint32_t mask, bool noWake)
{
   gPending.fetch_or(mask);
   // The bits stay in the word and are picked up by the next drain, whoever causes it.
   if (noWake) {
      return;
   }
   if (QELThread_SVGAThreadIsRunning()) {
      // Keeps the read of the sleeping flag behind the write of the bits. Were the flag read
      // first, a thread going to sleep in between could be missed and the action would wait for
      // some later wake.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (QELThread_SVGAThreadIsSleeping()) {
         QELThread_WakeSVGA();
      }
      return;
   }
   // A lone DropGLLock is not worth a callback, since QueuedDrain would discard it. Posted
   // together with another action, it does not hold up the queueing.
   if (mask == (1u << QELACTION_DROP_GL_LOCK)) {
      return;
   }
   uint8_t expected = 0;
   // Only the post that turns the flag from 0 to 1 queues the callback.
   if (gQueued.compare_exchange_strong(expected, 1)) {
      if (QELPollClients_Queue(0, QueuedDrain, nullptr, 0) != 0) {
         // Queueing failed: the bits stay pending and the next post tries again. With the flag
         // left at 1 no callback would ever be queued.
         gQueued.store(0);
      }
   }
}

void QELThread_RunActions(bool drain)
{
   for (;;) {
      // Takes and clears all bits in one step, so bits posted by a handler land in the next pass.
      // A word of 0x600 runs action 9, EndFrame, and then action 10, SWB.
      uint32_t bits = gPending.exchange(0);
      for (uint32_t n = 0; bits != 0; n++, bits >>= 1) {
         if (bits & 1) {
            QEL_DoAction(n);
         }
      }
      // Without drain, one pass is made and newer bits wait for the next call; with it, passes
      // repeat until the word is found empty.
      if (!drain || gPending.load() == 0) {
         return;
      }
   }
}

bool QELThread_HasPendingActions(void)
{
   return gPending.load() != 0;
}

bool QELThread_IsActionPending(uint32_t action)
{
   // The bound keeps the shift within the 32 bits of the word; a larger shift would be undefined.
   return action < 32 && (gPending.load() & (1u << action)) != 0;
}

void QEL_DoAction(uint32_t action)
{
   if (action >= QELACTION_COUNT) {
      NOT_REACHED();
   }
   // Counted before the handler and also for rows without one, so a Nop shows up in
   // QELAction_RunCount.
   gRuns[action].fetch_add(1);
   const ActionRow &row = kActions[action];
#if QEL_BUILD_STATS
   if (row.counter != nullptr) {
      QELSTAT_ADD_PTR(row.counter, 1);
   }
   if (row.timer != nullptr) {
      // The timer covers the handler until the scope ends. The return below keeps the handler from
      // running a second time in the untimed path.
      QELStatsScopedTimer timer(row.timer);
      if (row.handler != nullptr) {
         row.handler();
      }
      return;
   }
#endif
   if (row.handler != nullptr) {
      row.handler();
   }
}
