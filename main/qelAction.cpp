#include "main/qelAction.h"

#include <atomic>

#include "main/qelMainLoop.h"
#include "main/qelNeighbours.h"
#include "main/qelPollClients.h"
#include "main/qelThread.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/panic.h"

namespace {

std::atomic<uint32_t> gPending;
std::atomic<uint8_t> gQueued;
std::atomic<uint64_t> gRuns[QELACTION_COUNT];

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

struct ActionRow {
   const char *name;
   void (*handler)(void);  // NULL: counted only
};

constexpr ActionRow kActions[QELACTION_COUNT] = {
   {"Nop", nullptr},
   {"QSVGA_ErrorPanic", ErrorPanic},
   {nullptr, Unused},
   {"DropGLLock", QELSpineLock_GLDrop},
   {"LostRenderer", QEL_LostRenderer},
   {"DrainFences", QELRole_DrainFences},
   {"QSVGA_CheckCaches", QELRole_CheckCaches},
   {"ISBProcessSignal", nullptr},
   {"SharedSurfaceReady", SharedSurfaceReady},
   {"EndFrame", QELFrame_DoEndFrame},
   {"SWB", SWB_ProcessAction},
   {"SWBCursor", SWBCursor_ProcessAction},
   {"Recording", QELRenderMain_ApplyRecordMode},
   {"Remapper", QELRemapper_ProcessAction},
   {"ResetRenderer", QELRenderMain_ResetRenderer},
   {"GPUCheck", nullptr},
   {"UpdateRendererReadyForWork", nullptr},
   {"UpdateSandboxCursor", UpdateSandboxCursor},
   {"KeyBinding", QELKeyBindingMgr_RunPending},
   {"ResendConsoleState", QELConsoleMgr_ResendState},
   {"QVNCBackend", nullptr},
   {"QVNCClient", QVNCClient},
   {"Sandbox1HzPoll", QELSandboxComm_CheckForCrash},
   {"SandboxFlushQuasiSignals", QELSandboxComm_FlushQuasiSignals},
   {"NotifyRenderOpsFlush", nullptr},
   {"VG", Unused},
};

// Drains on thread qel while the svga thread is not running.
void QueuedDrain(void *)
{
   QELSpineLock_GL();
   gQueued.exchange(0);
   if (QELThread_SVGAThreadIsRunning()) {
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
   if (noWake) {
      return;
   }
   if (QELThread_SVGAThreadIsRunning()) {
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (QELThread_SVGAThreadIsSleeping()) {
         QELThread_WakeSVGA();
      }
      return;
   }
   if (mask == (1u << QELACTION_DROP_GL_LOCK)) {
      return;
   }
   uint8_t expected = 0;
   if (gQueued.compare_exchange_strong(expected, 1)) {
      if (QELPollClients_Queue(0, QueuedDrain, nullptr, 0) != 0) {
         gQueued.store(0);
      }
   }
}

void QELThread_RunActions(bool drain)
{
   for (;;) {
      uint32_t bits = gPending.exchange(0);
      for (uint32_t n = 0; bits != 0; n++, bits >>= 1) {
         if (bits & 1) {
            QEL_DoAction(n);
         }
      }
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
   return action < 32 && (gPending.load() & (1u << action)) != 0;
}

void QEL_DoAction(uint32_t action)
{
   if (action >= QELACTION_COUNT) {
      NOT_REACHED();
   }
   gRuns[action].fetch_add(1);
   if (kActions[action].handler != nullptr) {
      kActions[action].handler();
   }
}
