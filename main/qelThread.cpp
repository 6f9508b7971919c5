/*
 * Runs two workers, qel and svga, through numbered stages in step with a controlling thread. Each
 * worker has a pair of semaphores: QELThread_Go raises one to release it to a stage, and
 * QELThreadWaitAs raises the other to report that the work before that stage is done, which
 * QELThreadWaitFor consumes. The expected order is create, start, stop, destroy. A shared exit
 * flag ends both main loops, and the svga worker sleeps on a signal of its own when it has no
 * work.
 */
#include "main/qelThread.h"

#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "main/console/qelConsoleMgr.h"
#include "main/console/qelGrab.h"
#include "main/qelAction.h"
#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "main/qelMainLoop.h"
#include "main/qelMsg.h"
#include "main/qelPollClients.h"
#include "main/qelRoleCommon.h"
#include "main/qelStats.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/vthread.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderRecord.h"
#include "role/common/qelRoleMain.h"
#include "role/replay/qelRoleReplay.h"
#include "swb/renderMain.h"
#include "swb/swb.h"

// Counting semaphore with timed downs; a binary one collapses repeated
// raises into one wake-up.
struct QELThreadSem {
   std::mutex m;
   std::condition_variable cv;
   uint32_t count = 0;
   bool binary = false;

   void Up()
   {
      {
         std::lock_guard<std::mutex> g(m);
         count = binary ? 1 : count + 1;
      }
      cv.notify_one();
   }
   void Down()
   {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [this] { return count > 0; });
      count--;
   }
   bool TimedDownNS(uint64_t ns)
   {
      std::unique_lock<std::mutex> lk(m);
      if (!cv.wait_for(lk, std::chrono::nanoseconds(ns), [this] { return count > 0; })) {
         return false;
      }
      count--;
      return true;
   }
};

QELSTAT_DEFINE_TIMER(QELThread_HostEvents);
QELSTAT_DEFINE_COUNTER(QELThread_PollCall);
QELSTAT_DEFINE_TIMER(QELThread_Sleep);
QELSTAT_DEFINE_TIMER(QELThread_SVGAThreadRunning);
QELSTAT_DEFINE_TIMER(QELThread_SVGAThreadAttemptSleep);
QELSTAT_DEFINE_TIMER(QELThread_SVGAThreadSleepPolling);
QELSTAT_DEFINE_TIMER(QELThread_SVGAThreadSleep);

QELThread gQELThreadQEL{"qel", {VTHREAD_INVALID_ID}, false, nullptr, nullptr, 0, {0}, 0, nullptr, 0};
QELThread gQELThreadSVGA{"svga", {VTHREAD_INVALID_ID}, false, nullptr, nullptr, 0, {0}, 0, nullptr, 0};

namespace {

// The main loop's stop flag; written with full fences around it.
volatile bool gExit;
bool gThreadsCreated;
bool gThreadsStopped;
bool ExitFlag(void)
{
   // Pairs with the fence after the store in QELThread_RequestExit, so SVGASleep's last check of
   // the flag is ordered after its own gSVGASleeping store.
   std::atomic_thread_fence(std::memory_order_seq_cst);
   return gExit;
}
std::atomic<bool> gSVGASleeping;
std::atomic<bool> gQELPoweredOn;
QELThreadSem *gSVGASignal;
std::atomic<uint64_t> gSleepCount;
std::string gFailCreate;

constexpr size_t kQELStack = 0x200000;
constexpr size_t kSVGAStackLarge = 0x800000;
constexpr size_t kSVGAStackSmall = 0x400000;

void InitRecord(QELThread *t)
{
   t->id.store(VTHREAD_INVALID_ID);
   t->exists = false;
   t->threadSignal = new QELThreadSem;
   t->mainSignal = new QELThreadSem;
   t->released = 0;
   t->reached.store(0);
   t->seen = 0;
   // Rank markers that tell lock-rank checking each worker's place.
   bool qel = t == &gQELThreadQEL;
   t->rankLock = MXUser_CreateRankLock(qel ? "qelThreadRankLock" : "svgaThreadRankLock",
                                       qel ? 999 : 1258);
}

void DestroyRecord(QELThread *t)
{
   delete t->threadSignal;
   delete t->mainSignal;
   MXUser_DestroyRankLock(t->rankLock);
   t->rankLock = nullptr;
   t->threadSignal = nullptr;
   t->mainSignal = nullptr;
   t->exists = false;
   t->id.store(VTHREAD_INVALID_ID);
}

bool StartThread(QELThread *t, size_t stack, VThreadStartFn fn)
{
   if (gFailCreate == t->name) {
      return false;
   }
   t->stackSize = stack;
   // The thread runs no real work before the main thread has released it to
   // stage 2 (qel) or 3 (svga), so `exists` is set well before it matters.
   VThreadID id;
   if (!VThread_CreateThreadWithStack(fn, t, t->name, stack, &id)) {
      return false;
   }
   t->id.store(id);
   t->exists = true;
   return true;
}

void QELThreadMain(void *arg)
{
   QELThread *t = static_cast<QELThread *>(arg);
   t->id.store(VThreadBase_CurID());
   Log("QEL thread is alive\n");
   QELThreadWaitAs(t, 1);
   // Held until the power-off work is finished, so the marker covers this thread's work in stages
   // 2 to 5.
   MXUser_AcquireRankLock(t->rankLock);

   int priority = QELConfigPrefs_GetLong("qel.threadPriority", 0);
   if (priority != 0 && !VThread_SetThreadPriority(priority)) {
      Log("QEL: Unable to set thread priority\n");
   }

   QELThreadWaitAs(t, 2);
   QEL_ThreadPowerOn();

   QELThreadWaitAs(t, 3);
   QELThread_Log("QELThread: QEL thread has entered Start\n");
   gQEL.qelThreadRunning = true;
   while (!ExitFlag()) {
      {
         QELSTAT_SCOPED_TIMER(QELThread_HostEvents);
         QELRoleCommon_HostEvents(false);
      }
      QELSTAT_INC(QELThread_PollCall);
      // The block above ends the host-events timer before this one starts, so the two are siblings
      // and neither is nested in the other.
      QELSTAT_SCOPED_TIMER(QELThread_Sleep);
      QELMainLoop_Run(&gExit);
   }
   QEL_Release(true);
   Log("QELThread: QEL thread waiting for Stop signal...\n");
   QELThreadWaitAs(t, 4);

   // Stop work: whatever the svga thread left behind runs here.
   QELSpineLock_GL();
   // Locks are taken in the order GL, host events, QEL and released in reverse. GL stays held past
   // the other two because the remaining actions run under it.
   QELSpineLock_HostEvents();
   QELSpineLock_QEL();
   QEL_Release(true);
   QEL_Ungrab(true);
   QELConsoleMgr_DestroyWindows();
   SWBScreen_DestroyAllScreens();
   QELSpineLock_QELUnlock();
   QELSpineLock_HostEventsUnlock();
   QELRenderRecord_RequestMode(0);
   if (gQEL.started) {
      QELThread_RunActions(true);
   }
   QELSpineLock_GLUnlock();
   Log("QELThread: QEL thread waiting for PowerOff signal...\n");
   gQEL.qelThreadRunning = false;

   QELThreadWaitAs(t, 5);
   QEL_ThreadPowerOff();
   MXUser_ReleaseRankLock(t->rankLock);
   Log("QELThread: QEL thread waiting for Exit signal...\n");
   QELThreadWaitAs(t, 6);
   Log("QEL thread is exiting\n");
}

void SVGASleep(void)
{
   QELSTAT_SCOPED_TIMER(QELThread_SVGAThreadAttemptSleep);
   // Announce the sleep, then look for work once more: a poster ORs its bits,
   // fences and raises the signal when it sees the flag, so no wake-up is lost.
   __builtin_ia32_pause();
   QELRole_SVGAThreadPreSleep();
   gSVGASleeping.store(true);
   std::atomic_thread_fence(std::memory_order_seq_cst);
   // An exit request counts as work: its wake-up (action 0) may already have
   // been drained by this iteration before the flag was seen, and the
   // requester raises the signal only when it sees the sleeping flag.
   if (!QELThread_HasWork() && !ExitFlag()) {
      int renderer = QELRenderMain_GetCurrentRenderer();
      bool keep = renderer == 6 || renderer == 7;  // GL renderers sleep holding glLock
      bool polled = false;
      // Other renderers drop glLock while asleep so that other threads can take it, and take it
      // back before returning, since the main loop runs with it held.
      if (!keep) {
         QELSpineLock_GLUnlock();
      }
      if (QELRenderOps_IsPollingNeeded() && (QELRenderOps_GetCapMask() & 0x80) == 0) {
         QELSTAT_SCOPED_TIMER(QELThread_SVGAThreadSleepPolling);
         // Waits at most 50,000 ns (50 microseconds), then goes back to the main loop whether or
         // not a signal came; polled skips the untimed wait.
         gSVGASignal->TimedDownNS(50000);
         polled = true;
      }
      if (!polled) {
         QELSTAT_SCOPED_TIMER(QELThread_SVGAThreadSleep);
         if (QELConfig.qelStats_enableTiming != 0) {
            while (!gSVGASignal->TimedDownNS(1000ull * 1000 * 1000)) {
            }
         } else {
            gSVGASignal->Down();
         }
      }
      if (!keep) {
         QELSpineLock_GL();
      }
      gSleepCount.fetch_add(1);
   }
   gSVGASleeping.store(false);
   QELRole_SVGAThreadPostSleep();
}

void SVGAThreadMain(void *arg)
{
   QELThread *t = static_cast<QELThread *>(arg);
   t->id.store(VThreadBase_CurID());
   Log("SVGA thread is alive\n");
   QELThreadWaitAs(t, 1);
   MXUser_AcquireRankLock(t->rankLock);
   QELThreadWaitAs(t, 3);
   // An exit requested before the start skips the loop together with the role's start and stop
   // hooks.
   if (ExitFlag()) {
      Log("QELThread: SVGA thread is skipping the main loop\n");
   } else {
      Log("QELThread: SVGA thread has entered Start\n");
      QELRole_SVGAThreadStart();
      QELSpineLock_GL();
      while (!ExitFlag()) {
         QELSTAT_SCOPED_TIMER(QELThread_SVGAThreadRunning);
         QELThread_PostActions(1u << QELACTION_DRAIN_FENCES, true);
         QELThread_RunActions(true);
         QELRoleCommon_HostEvents(false);
         if (QELThread_HasWork()) {
            QELRole_SVGAThreadRun();
            continue;
         }
         SVGASleep();
      }
      // One last run under glLock picks up actions posted between the loop's previous run and the
      // exit.
      QELThread_RunActions(true);
      QELSpineLock_GLUnlock();
      Log("QELThread: SVGA thread waiting for Stop signal...\n");
      QELThreadWaitAs(t, 4);
      QELRole_SVGAThreadStop();
   }
   MXUser_ReleaseRankLock(t->rankLock);
   Log("QELThread: SVGA thread waiting for exit signal...\n");
   // Stage 5 has no svga work. Coming from stage 4, this call raises mainSignal twice, which
   // satisfies the controller's waits for both stages 4 and 5.
   QELThreadWaitAs(t, 6);
   Log("SVGA thread is exiting\n");
}

}  // namespace

void QELThread_Log(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   char buf[512];
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   // The text is cut to 511 characters, and passed as an argument so that percent signs in it are
   // not parsed again.
   QEL_Log(1, "%s", buf);
}

void QELThread_SetCreateFailureForTest(const char *name)
{
   gFailCreate = name != nullptr ? name : "";
}

uint64_t QELThread_SVGASleepCount(void)
{
   return gSleepCount.load();
}

// Raises threadSignal once for each stage not yet released, counting from 1. A new record asked
// for stage 3 gets two raises; asking for stage 3 or lower again gives none.
void QELThread_Go(QELThread *t, uint32_t stage)
{
   if (!t->exists) {
      return;
   }
   uint32_t r = t->released == 0 ? 1 : t->released;
   while (r < stage) {
      r++;
      t->threadSignal->Up();
   }
   t->released = r;
}

void QELThread_GoQEL(uint32_t stage)
{
   QELThread_Go(&gQELThreadQEL, stage);
}

void QELThread_GoSVGA(uint32_t stage)
{
   if (gQELThreadSVGA.exists) {
      QELThread_Go(&gQELThreadSVGA, stage);
   }
}

#if QEL_BUILD_DEBUG
const char *QELThread_StageName(uint32_t stage)
{
   // "destoyed" as the logs have always spelt it.
   static constexpr const char *kNames[] = {"invalid", "created", "poweron", "start",
                                            "stop",    "poweroff", "exit",  "destoyed"};
   return stage < std::size(kNames) ? kNames[stage] : "unknown";
}
#endif

// Reports and waits in one call: arriving at stage n means the work of stage n - 1 is done. The
// svga thread jumps from 1 to 3, so i is 1, reached is first set to 2, mainSignal is raised twice
// and threadSignal taken twice, and reached becomes 3. Stage 1 returns at once because counting
// starts there.
void QELThreadWaitAs(QELThread *t, uint32_t stage)
{
#if QEL_BUILD_DEBUG
   VERIFY(stage <= kQELThreadLastStage);
   QEL_Log(1, "QELThread: %s: %s signal: %s (%d)\n", __func__, t->name, QELThread_StageName(stage),
           int(stage));
#endif
   uint32_t i = t->reached.load() == 0 ? 1 : t->reached.load();
   if (i < stage - 1) {
      t->reached.store(stage - 1);
   }
   if (i < stage) {
      // All raises come first, so stages being skipped are reported as done before the controller
      // has released them.
      for (uint32_t k = i; k < stage; k++) {
         t->mainSignal->Up();
      }
      for (uint32_t k = i; k < stage; k++) {
         t->threadSignal->Down();
      }
      t->reached.store(stage);
   }
#if QEL_BUILD_DEBUG
   QEL_Log(2, "QELThread: %s: got %4s signal: %s (%d)\n", __func__, t->name, QELThread_StageName(stage),
           int(stage));
#endif
}

// Returns once the worker has finished the given stage, that is, has arrived at the wait for a
// later one. Stage 2 on a new record takes two raises and leaves seen at 3, so a repeat call
// returns at once. A worker that was not created is not waited for.
void QELThreadWaitFor(QELThread *t, uint32_t stage)
{
#if QEL_BUILD_DEBUG
   VERIFY(stage <= kQELThreadLastStage);
#endif
   if (!t->exists) {
      return;
   }
#if QEL_BUILD_DEBUG
   QEL_Log(1, "QELThread: %s: %4s signal: %s (%d)\n", __func__, t->name, QELThread_StageName(stage),
           int(stage));
#endif
   uint32_t i = t->seen == 0 ? 1 : t->seen;
   while (i < stage + 1) {
      t->mainSignal->Down();
      i++;
      t->seen = i;
   }
#if QEL_BUILD_DEBUG
   // The count of completions reached: one above the stage asked for.
   QEL_Log(2, "QELThread: %s: got %4s signal: %s (%d)\n", __func__, t->name, QELThread_StageName(i),
           int(i));
#endif
}

void QELThread_CreateThreads(void)
{
   gExit = false;
   gThreadsCreated = false;
   gThreadsStopped = false;
   QELAction_Reset();
   gSVGASignal = new QELThreadSem;
   gSVGASignal->binary = true;
   gSVGASleeping.store(false);
   InitRecord(&gQELThreadQEL);
   InitRecord(&gQELThreadSVGA);

   // If this fails, exists stays false on both records, so later stage calls by the controller
   // return without blocking. A failure of the svga thread instead hits the VERIFY below.
   if (!StartThread(&gQELThreadQEL, kQELStack, QELThreadMain)) {
      Log("QELThread: Failed to create thread\n");
      return;
   }
   gThreadsCreated = true;
   QELThread_Go(&gQELThreadQEL, 1);
   size_t svgaStack = QELRoleCommon_UseLargeSVGAStack() ? kSVGAStackLarge : kSVGAStackSmall;
   VERIFY(StartThread(&gQELThreadSVGA, svgaStack, SVGAThreadMain));
}

void QEL_StartThreads(void)
{
   // Both are released before either wait, so they can start in parallel. The waits end when qel
   // has powered on and both workers have arrived at stage 3.
   QELThread_Go(&gQELThreadQEL, 3);
   QELThread_GoSVGA(3);
   QELThreadWaitFor(&gQELThreadQEL, 2);
   QELThreadWaitFor(&gQELThreadSVGA, 2);
}

void QELThread_StopThreads(void)
{
   if (!gThreadsStopped) {
      // The flag must be set before the release to stage 4, because the workers reach that wait
      // only after leaving their loops. The svga thread is stopped before qel, whose stop work
      // destroys the screens and runs leftover actions.
      QELThread_RequestExit();
      Log("Stopping QEL/SVGA threads\n");
      QELThread_GoSVGA(4);
      QELThreadWaitFor(&gQELThreadSVGA, 4);
      QELThread_Go(&gQELThreadQEL, 4);
      QELThreadWaitFor(&gQELThreadQEL, 4);
      gThreadsStopped = true;
      Log("QEL/SVGA threads are stopped\n");
   }
   QELMsg_Flush();
}

void QELThread_DestroyThreads(void)
{
   QELThread_GoSVGA(6);
   QELThreadWaitFor(&gQELThreadSVGA, 5);
   QELThread_Go(&gQELThreadQEL, 6);
   QELThreadWaitFor(&gQELThreadQEL, 5);
   // Both workers have reported arrival at their last wait by now. The records and gSVGASignal are
   // freed afterwards, because a worker still uses its semaphores while leaving that wait.
   if (gQELThreadSVGA.exists) {
      VThread_DestroyThread(gQELThreadSVGA.id.load());
   }
   if (gQELThreadQEL.exists) {
      VThread_DestroyThread(gQELThreadQEL.id.load());
   }
   DestroyRecord(&gQELThreadSVGA);
   DestroyRecord(&gQELThreadQEL);
   delete gSVGASignal;
   gSVGASignal = nullptr;
   gThreadsCreated = false;
}

void QELThread_RequestExit(void)
{
   if (ExitFlag()) {
      QELThread_Log("QELThread: Redundant QEL exit requested\n");
      return;
   }
   Log("QELThread: Requesting QEL exit\n");
   gExit = true;
   std::atomic_thread_fence(std::memory_order_seq_cst);
   // Each loop needs something to wake it after the flag is visible: an empty client callback for
   // the qel loop and a no-op action for the svga thread.
   QELPollClients_Queue(0, [](void *) {}, nullptr, 0);
   QELThread_PostActions(1u << QELACTION_NOP, false);
   QELRoleMain_WakeMainThread();
}

bool QELThread_ExitRequested(void)
{
   return ExitFlag();
}

bool QELThread_ThreadsCreated(void)
{
   return gThreadsCreated;
}

bool QELThread_IsQELThread(void)
{
   return gQELThreadQEL.exists && gQELThreadQEL.id.load() == VThreadBase_CurID();
}

bool QELThread_IsSVGAThread(void)
{
   return gQELThreadSVGA.exists && gQELThreadSVGA.id.load() == VThreadBase_CurID();
}

bool QELThread_SVGAThreadIsRunning(void)
{
   // True from the release to stage 3 until the record is destroyed, so it does not drop back when
   // the loop ends.
   return gQELThreadSVGA.exists && gQELThreadSVGA.reached.load() >= 3;
}

bool QELThread_SVGAThreadIsSleeping(void)
{
   return gSVGASleeping.load();
}

void QELThread_WakeSVGA(void)
{
   // The signal exists between create and destroy. Raising it while nobody sleeps leaves count at
   // 1, and the next sleep returns at once.
   if (gSVGASignal != nullptr) {
      gSVGASignal->Up();
   }
}

void QELThread_SetQELPoweredOn(bool on)
{
   gQELPoweredOn.store(on);
}

bool QELThread_QELPoweredOn(void)
{
   return gQELPoweredOn.load();
}

bool QELThread_HasWork(void)
{
   return QELThread_HasPendingActions() || QELRole_SVGAThreadHasWork();
}

void QELThread_FullscreenRemoved(void)
{
   Warning("QEL Fullscreen mode has been removed.  See bug 188116\n");
}
