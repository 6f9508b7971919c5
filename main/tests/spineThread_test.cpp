// Worker threads, the staged handshake, the svga thread's sleep protocol and
// actions around it. Every case runs the component layer in a child process.

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

#include "main/qelAction.h"
#include "main/qelMain.h"
#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/qelThread.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Settings are loaded before QEL_Init and QEL_PowerOn so that both can see them. A failed step
// leaves the child process with status 3, which the tests waiting for status 0 report as a
// failure.
void BringUp(const std::map<std::string, std::string> &settings = {})
{
   QELMainLoop_Init(QELThread_PollFire);
   SpineTest_LoadSettings(settings);
   CHILD_CHECK(QEL_Init());
   CHILD_CHECK(QEL_PowerOn());
}

// Waits for both threads to reach stage 3 before powering off. It ends with _exit, so the child
// returns 0 without running the static destructors or exit handlers it shares with the test
// program.
void TearDownAndExit(void)
{
   QEL_RequestExit();
   QELThreadWaitFor(&gQELThreadSVGA, 3);
   QELThreadWaitFor(&gQELThreadQEL, 3);
   QEL_PowerOff();
   QEL_Exit();
   _exit(0);
}

// The svga thread asleep with nothing else about to wake it (the start-up
// wake-up of the qel thread has been delivered).
bool WaitForQuietSleep(void)
{
   return SpineTest_WaitFor([] {
      // The sleep count is read before the state checks. If the thread wakes and falls asleep
      // again during the 30 ms, it looks asleep both times, but the count has changed and the
      // attempt is repeated.
      uint64_t n = QELThread_SVGASleepCount();
      if (!QELThread_SVGAThreadIsSleeping() || QELThread_HasPendingActions()) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return QELThread_SVGAThreadIsSleeping() && QELThread_SVGASleepCount() == n;
   });
}

// Zero means not recorded yet, which is what the test polls for.
size_t gStackSize;
// Runs on the svga thread through the start hook, so pthread_self() names the thread whose stack
// is measured. The attributes filled in by pthread_getattr_np must be destroyed by the caller.
void RecordStack(void)
{
   pthread_attr_t attr;
   pthread_getattr_np(pthread_self(), &attr);
   pthread_attr_getstacksize(&attr, &gStackSize);
   pthread_attr_destroy(&attr);
}

TEST(SpineThreadDeathTest, SvgaStackFollowsTheRemoteSettingTriState)
{
   // Setting 0 gives a 4 MiB stack, while -1 and 1 both give 8 MiB. The check accepts anything
   // from the expected size up to just below twice that, so 8 MiB fails the 4 MiB case.
   struct Case {
      const char *value;
      size_t stack;
   } cases[] = {{"0", 0x400000}, {"-1", 0x800000}, {"1", 0x800000}};
   for (const auto &c : cases) {
      // Each value gets a fresh child process, so gStackSize starts at zero and no component state
      // carries over.
      EXPECT_EXIT(
         {
            gQELStubKnobs.onSVGAThreadStart = RecordStack;
            BringUp({{"qel.enableRemoteQEL3d", c.value}});
            QEL_Start();
            CHILD_CHECK(SpineTest_WaitFor([] { return gStackSize != 0; }));
            CHILD_CHECK(gStackSize >= c.stack && gStackSize < 2 * c.stack);
            CHILD_CHECK(gQELThreadQEL.stackSize == 0x200000);
            TearDownAndExit();
         },
         ::testing::ExitedWithCode(0), "")
         << c.value;
   }
}

TEST(SpineThreadDeathTest, ExitBeforeStartSkipsTheSvgaLoopButPassesEveryStage)
{
   // The exit is requested without QEL_Start having been called. Both threads must still log their
   // exit and the power-off stages must run, while the role's start and stop hooks for the svga
   // thread are not called.
   EXPECT_EXIT(
      {
         LogCapture capture;
         BringUp();
         QEL_RequestExit();
         QEL_PowerOff();
         CHILD_CHECK(capture.Count("QELThread: SVGA thread is skipping the main loop") == 1);
         CHILD_CHECK(capture.Count("SVGA thread is exiting") == 1);
         CHILD_CHECK(capture.Count("QEL thread is exiting") == 1);
         CHILD_CHECK(QELStubLog_Count("QELRole_SVGAThreadStart") == 0);
         CHILD_CHECK(QELStubLog_Count("QELRole_SVGAThreadStop") == 0);
         CHILD_CHECK(QELStubLog_Count("QELGamingMouse_PowerOff") == 1);  // the input core's last recorded stage
         QEL_Exit();
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SpineThreadDeathTest, StopThreadsTwiceLogsOnce)
{
   // The second QELThread_StopThreads must return without repeating either log line. A
   // redundant-exit message is accepted only if the exit itself was requested exactly once.
   EXPECT_EXIT(
      {
         LogCapture capture;
         BringUp();
         QEL_Start();
         QELThread_StopThreads();
         QELThread_StopThreads();
         CHILD_CHECK(capture.Count("Stopping QEL/SVGA threads") == 1);
         CHILD_CHECK(capture.Count("QEL/SVGA threads are stopped") == 1);
         CHILD_CHECK(capture.Count("QELThread: Redundant QEL exit requested") == 0 ||
                     capture.Count("QELThread: Requesting QEL exit") == 1);
         QEL_PowerOff();
         QEL_Exit();
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Posters against a sleeping svga thread: every post with wake-up is handled
// promptly (no lost wake-up); a post without wake-up waits for the next one.
void StressScenario(void)
{
   BringUp();
   QEL_Start();
   // The start-up wake-ups must be over first. A late one would drain the action posted next and
   // spoil the check that it stays pending.
   CHILD_CHECK(WaitForQuietSleep());

   // The second argument true means no wake-up. The action must still be pending 50 ms later,
   // because nothing else wakes the thread.
   QELThread_PostActions(1u << QELACTION_UPDATE_RENDERER_READY_FOR_WORK, true);
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   CHILD_CHECK(QELThread_IsActionPending(QELACTION_UPDATE_RENDERER_READY_FOR_WORK));

   auto poster = [](uint32_t action, std::atomic<bool> *ok) {
      for (int i = 0; i < 1000; i++) {
         // Read before posting. If it were read afterwards, the svga thread could already have run
         // the action and the wait would look for a run that does not come.
         uint64_t before = QELAction_RunCount(action);
         QELThread_PostActions(1u << action, false);
         // A lost wake-up shows as this wait running out after two seconds, since this poster does
         // not post again until its action has run.
         if (!SpineTest_WaitFor([&] { return QELAction_RunCount(action) > before; }, 2000)) {
            ok->store(false);
            return;
         }
         // Mixes in posts without wake-up, 334 in each thread for i = 0, 3, up to 999, to race
         // them against the waking posts.
         if (i % 3 == 0) {
            QELThread_PostActions(1u << QELACTION_NOTIFY_RENDER_OPS_FLUSH, true);
         }
      }
   };
   std::atomic<bool> ok1{true};
   std::atomic<bool> ok2{true};
   // The posters use different actions, so each run count rises only through its own thread and
   // neither can mistake the other's run for its own.
   std::thread a(poster, QELACTION_ISB_PROCESS_SIGNAL, &ok1);
   std::thread b(poster, QELACTION_GPU_CHECK, &ok2);
   a.join();
   b.join();
   CHILD_CHECK(ok1.load() && ok2.load());
   // The quiet post from the start was picked up by the first waking post and ran exactly once.
   CHILD_CHECK(QELAction_RunCount(QELACTION_UPDATE_RENDERER_READY_FOR_WORK) == 1);
   // The final round, i = 999, ends with a quiet post that may still be pending. This waking
   // action does no work of its own here but makes the thread drain the rest.
   QELThread_PostActions(1u << QELACTION_NOP, false);
   CHILD_CHECK(SpineTest_WaitFor([] {
      return !QELThread_IsActionPending(QELACTION_NOTIFY_RENDER_OPS_FLUSH);
   }));
   CHILD_CHECK(QELThread_SVGASleepCount() > 0);
   TearDownAndExit();
}

TEST(SpineThreadDeathTest, NoWakeUpIsLostAgainstASleepingSvgaThread)
{
   EXPECT_EXIT(StressScenario(), ::testing::ExitedWithCode(0), "");
}

std::atomic<int> gCheckCachesRuns;
std::atomic<bool> gCheckCachesOnQel;
void NoteCheckCaches(const char *call)
{
   if (std::string(call) == "QELRole_CheckCaches") {
      gCheckCachesRuns++;
      gCheckCachesOnQel = QELThread_IsQELThread();
   }
}
// Hooked to the svga thread's stop, so the action is posted when that thread no longer drains its
// queue.
void PostCheckCaches(void)
{
   QELThread_PostActions(1u << QELACTION_QSVGA_CHECK_CACHES, false);
}

TEST(SpineThreadDeathTest, ActionPostedAfterTheLastSvgaDrainRunsOnceOnTheQelThread)
{
   // The qel thread has to pick up the leftover action. The run count must be 1, and the cache
   // check must appear after the stop hook in the call log.
   EXPECT_EXIT(
      {
         gQELStubKnobs.onCall = NoteCheckCaches;
         gQELStubKnobs.onSVGAThreadStop = PostCheckCaches;
         BringUp();
         QEL_Start();
         CHILD_CHECK(SpineTest_WaitFor([] { return QELThread_SVGAThreadIsSleeping(); }));
         QEL_RequestExit();
         QELThreadWaitFor(&gQELThreadSVGA, 3);
         QELThreadWaitFor(&gQELThreadQEL, 3);
         QEL_PowerOff();
         CHILD_CHECK(gCheckCachesRuns.load() == 1);
         CHILD_CHECK(gCheckCachesOnQel.load());
         int stop = QELStubLog_Find("QELRole_SVGAThreadStop");
         CHILD_CHECK(stop >= 0 && QELStubLog_Find("QELRole_CheckCaches", stop) > stop);
         QEL_Exit();
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With a GL renderer the svga thread sleeps holding glLock; another thread
// gets it through DropGLLock, which also wakes the sleeper.
TEST(SpineThreadDeathTest, GLRendererSleepsHoldingTheLockUntilDropGLLock)
{
   // Renderer 6 selects the GL case. The helper thread blocks on the lock that the sleeper holds,
   // so it gets through within two seconds only if the drop action is posted and wakes the svga
   // thread.
   EXPECT_EXIT(
      {
         gQELStubKnobs.currentRenderer = 6;
         BringUp();
         QEL_Start();
         CHILD_CHECK(SpineTest_WaitFor([] { return QELThread_SVGAThreadIsSleeping(); }));
         std::atomic<bool> got{false};
         std::thread t([&] {
            QELSpineLock_GL();
            got = true;
            QELSpineLock_GLUnlock();
         });
         CHILD_CHECK(SpineTest_WaitFor([&] { return got.load(); }, 2000));
         t.join();
         CHILD_CHECK(QELAction_RunCount(QELACTION_DROP_GL_LOCK) >= 1);
         TearDownAndExit();
      },
      ::testing::ExitedWithCode(0), "");
}

// Outstanding fence actions without cap bit 7: the svga thread polls every
// 50 µs; with bit 7 it blocks as usual.
TEST(SpineThreadDeathTest, OutstandingFenceActionsMakeTheSvgaThreadPoll)
{
   // 0x80 is bit 7. The child first lets start-up settle for 50 ms and then counts sleeps for 100
   // ms. Polling every 50 microseconds could give up to 2000, but 10 are enough, which leaves room
   // for a slow machine. A blocked thread must show none.
   struct Case {
      uint32_t caps;
      bool polls;
   } cases[] = {{0, true}, {0x80, false}};
   for (const auto &c : cases) {
      EXPECT_EXIT(
         {
            gQELStubKnobs.fenceActionsOutstanding = true;
            gQELStubKnobs.capMask = c.caps;
            BringUp();
            QEL_Start();
            CHILD_CHECK(SpineTest_WaitFor([] { return QELThread_SVGAThreadIsSleeping(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            uint64_t before = QELThread_SVGASleepCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            uint64_t woke = QELThread_SVGASleepCount() - before;
            CHILD_CHECK(c.polls ? woke >= 10 : woke == 0);
            TearDownAndExit();
         },
         ::testing::ExitedWithCode(0), "")
         << c.caps;
   }
}

TEST(SpineThreadDeathTest, SvgaThreadIdentityAndRunningState)
{
   // The flag is static so that the hook lambda can use it without a capture, as a lambda with
   // captures does not convert to a plain function pointer. Between power-on and QEL_Start the
   // svga thread must not count as running, and the test's own thread is neither of the two
   // workers.
   EXPECT_EXIT(
      {
         static std::atomic<bool> onSvga{false};
         gQELStubKnobs.onSVGAThreadStart = [] { onSvga = QELThread_IsSVGAThread(); };
         BringUp();
         CHILD_CHECK(QELThread_QELPoweredOn() && gQEL.poweredOn);
         CHILD_CHECK(!QELThread_SVGAThreadIsRunning());
         CHILD_CHECK(!QELThread_IsSVGAThread() && !QELThread_IsQELThread());
         QEL_Start();
         CHILD_CHECK(SpineTest_WaitFor([] { return QELThread_SVGAThreadIsRunning(); }));
         CHILD_CHECK(SpineTest_WaitFor([] { return onSvga.load(); }));
         TearDownAndExit();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
