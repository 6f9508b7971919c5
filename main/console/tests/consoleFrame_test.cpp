// Frame pacing: requests, the end of frame, rate classes and the periodic
// request, with a test clock and the main loop replaced by a recorder.

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backends/winBSOD/winBSOD.h"
#include "main/console/qelFrame.h"
#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "swb/swbComp.h"
#include "swb/testsupport/swbTestSupport.h"

namespace {

// Drives frame pacing without real time or a real main loop: tests move gNowUS by hand, and loop_
// records the callbacks and timers that pacing queues until RunLoop runs them. A test normally
// loads its settings and powers on through Start, adds a watcher, and ends a first frame so that
// lastEnd is known. It then makes requests at chosen offsets from lastEnd and checks whether they
// post the end-of-frame action, arm a single timer or stay parked. The clock is atomic because one
// test makes its requests from several threads.
std::atomic<int64_t> gNowUS{50000000};
uint64_t FakeNS(void)
{
   return uint64_t(gNowUS.load()) * 1000;
}

class FrameTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Clears what an earlier test left in the process-wide logs, actions and clock before
      // anything is powered on.
      QELStubLog_Clear();
      QELSpineLock_Init();
      QELAction_Reset();
      Hostinfo_SetSystemTimerForTest(FakeNS);
      gNowUS = 50000000;
   }
   void TearDown() override
   {
      // Some tests power off themselves, so a second power-off has to be avoided here.
      if (QELFrame_GetInfo().powered) {
         QELFrame_PowerOff();
      }
      Log_SetLogLevel(LOG_GROUP_QEL_FRAME, 5);
      Hostinfo_SetSystemTimerForTest(nullptr);
      QELAction_Reset();
      QELSpineLock_Exit();
      QELConfig_Free();
      // Also drops an onCall hook that a failed test may have left installed.
      gQELStubKnobs = {};
      gQELStubKnobs.currentRenderer = 1;
   }
   void Start(const std::map<std::string, std::string> &settings = {})
   {
      // The order matters: power-on takes its rates from the settings, and the raised log level
      // has to be in force before the lines that tests count are written.
      SpineTest_LoadSettings(settings);
      Log_SetLogLevel(LOG_GROUP_QEL_FRAME, 31);
      QELFrame_PowerOn();
   }
   // Runs what the main loop holds (timers of at most maxDelayUS, and the
   // action drain) until nothing more is due.
   void RunLoop(uint64_t maxDelayUS = 0)
   {
      // The limit of 16 passes keeps the test from hanging if a callback queues itself again each
      // time.
      for (int i = 0; i < 16 && loop_.Run(maxDelayUS) != 0; i++) {
      }
   }
   size_t FrameTimers() const
   {
      size_t n = 0;
      for (const SpineTestLoopCall &c : loop_.Queued()) {
         // Leaves out undelayed calls, such as the action drain, and periodic ones, which carry
         // flag bit 0. What remains are the one-shot deadline timers.
         n += c.delayUS != 0 && (c.flags & 1) == 0;
      }
      return n;
   }
   uint64_t EndFrames() const { return QELAction_RunCount(QELACTION_END_FRAME); }
   // Watcher 0 on, and its first frame ended: the clock is at lastEnd.
   void WatchAndEndFirstFrame()
   {
      QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
      RunLoop();
      // A failed ASSERT returns from this helper only; the calling test carries on.
      ASSERT_EQ(EndFrames(), 1u);
      ASSERT_EQ(QELFrame_GetInfo().lastEnd, gNowUS.load());
   }

   SpineTestLoopRecorder loop_;
};

TEST_F(FrameTest, TwoRateLimitedRequestsInOneIntervalEndOneFrameAtTheInterval)
{
   Start();
   WatchAndEndFirstFrame();
   int64_t lastEnd = gNowUS;
   gNowUS += 10000;  // 10 ms into the 100 ms interval of 10 fps
   QELFrame_EndFrameRateLimited();
   QELFrame_EndFrameRateLimited();
   ASSERT_EQ(FrameTimers(), 1u);
   // The timer covers what is left of the interval: 100,000 - 10,000 = 90,000 us. The second
   // request joins it and adds no timer of its own.
   EXPECT_EQ(loop_.Queued().back().delayUS, 90000u);
   EXPECT_EQ(QELFrame_GetInfo().deadline, lastEnd + 100000);

   // The recorder does not move the clock, so it is set to the deadline by hand before the timer
   // runs; lastEnd is then read from it.
   gNowUS = lastEnd + 100000;
   RunLoop(UINT64_MAX);
   EXPECT_EQ(EndFrames(), 2u);
   EXPECT_EQ(QELFrame_GetInfo().lastEnd, lastEnd + 100000);
   EXPECT_FALSE(QELFrame_GetInfo().requested);
}

TEST_F(FrameTest, ARequestAfterTheIntervalPostsTheActionAtOnce)
{
   Start();
   WatchAndEndFirstFrame();
   // 200 ms is past the 100 ms interval, so there is nothing left to wait for.
   gNowUS += 200000;
   QELFrame_EndFrameRateLimited();
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_END_FRAME));
   EXPECT_EQ(FrameTimers(), 0u);
}

TEST_F(FrameTest, ImmediateCancelsAPendingDeadline)
{
   Start();
   WatchAndEndFirstFrame();
   gNowUS += 10000;
   QELFrame_EndFrameRateLimited();
   ASSERT_EQ(FrameTimers(), 1u);
   ASSERT_FALSE(QELThread_IsActionPending(QELACTION_END_FRAME));

   QELFrame_EndFrameImmediately();
   // The timer has to go when the action is posted, or one request could end two frames.
   EXPECT_EQ(FrameTimers(), 0u);
   EXPECT_EQ(loop_.Removals(), 1u);
   EXPECT_FALSE(QELFrame_GetInfo().callbackPending);
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_END_FRAME));
}

TEST_F(FrameTest, WithoutWatchersARequestParksUntilAWatcherIsAdded)
{
   Start();
   SWB_Init();
   SWBScreenComp_PowerOn();
   const QRect screenRect{0, 0, 64, 48};
   SWBTest_ActivateScreen(0, screenRect);
   // The damage a flush moves into screen 0's frame region.
   auto flushedDamage = [] {
      // Damage reaches the frame region only through a flush, so the box is read after one.
      SWBScreenComp_FlushRegions();
      QRect box;
      TarRegion_GetBoundingBox(SWBScreenComp_GetFrameRegion(0), &box);
      return box;
   };
   LogCapture capture;
   QELFrame_EndFrameRateLimited();
   QELFrame_EndFrameLater();  // redundant: the parked request stays
   QELFrame_EndFrameRateLimited();
   EXPECT_TRUE(QELFrame_GetInfo().requested);
   // With nobody watching, a request costs nothing in the main loop: it only sets the requested
   // flag.
   EXPECT_EQ(loop_.Queues(), 0u);
   EXPECT_FALSE(QELThread_IsActionPending(QELACTION_END_FRAME));

   // Starting and stopping to watch each updates every screen.
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
   EXPECT_EQ(capture.Count("QELFrame: Started watching frames\n"), 1u);
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_END_FRAME));
   RunLoop();
   EXPECT_EQ(EndFrames(), 1u);
   EXPECT_FALSE(QELFrame_GetInfo().requested);
   QRect damage = flushedDamage();
   EXPECT_TRUE(Rect_IsEqual(&damage, &screenRect));
   // Ends the compositor's frame by hand, so that the full-screen damage checked after the stop
   // does not come from the start.
   SWBScreenComp_EndFrame();

   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, false);
   EXPECT_EQ(capture.Count("QELFrame: Stopped watching frames\n"), 1u);
   damage = flushedDamage();
   EXPECT_TRUE(Rect_IsEqual(&damage, &screenRect));
   // The frame the stop asks for finds no watcher and stays requested: it
   // never reaches the compositor, whose frame region keeps its damage.
   RunLoop();
   // The run count includes the action that found no watcher, hence 2 although only one frame was
   // really ended.
   EXPECT_EQ(EndFrames(), 2u);
   EXPECT_TRUE(QELFrame_GetInfo().requested);
   EXPECT_FALSE(TarRegion_IsEmpty(SWBScreenComp_GetFrameRegion(0)));
   SWBTest_Clear();
   SWBScreenComp_PowerOff();
   SWB_Exit();
}

// One row of the rate table. The watchers field is a mask with bit 1 << watcher for each one to
// add, and interval is in microseconds.
struct RateCase {
   std::map<std::string, std::string> settings;
   uint32_t watchers;
   uint32_t rateClass;
   uint64_t interval;
   const char *line;  // a log line of the power-on or the change, or NULL
};

TEST_F(FrameTest, RateTable)
{
   // The interval is 1,000,000 / fps in whole microseconds, so 67 fps gives 14,925. Remote rates
   // are held between 3 and the compositing maximum: 1 becomes 3, and 500 becomes 100, or 60 when
   // that is the maximum. A rate of 0 gives interval 0 instead of a division by zero.
   const RateCase cases[] = {
      {{}, 1u << QELFRAME_WATCHER_WINBSOD, QELFRAME_RATE_LOW, 100000,
       "Switching to LOW compositing rate: fps=10"},
      {{}, 1u << QELFRAME_WATCHER_VNC, QELFRAME_RATE_REMOTING, 1000000 / 67,
       "Switching to REMOTING compositing rate: fps=67"},
      {{{"RemoteDisplay.maxFPS", "1"}}, 1u << QELFRAME_WATCHER_VNC, QELFRAME_RATE_REMOTING,
       1000000 / 3, "fps=3"},
      {{{"RemoteDisplay.maxFPS", "500"}}, 1u << QELFRAME_WATCHER_VNC, QELFRAME_RATE_REMOTING,
       10000, "fps=100"},
      {{{"RemoteDisplay.maxFPS", "500"}, {"qel.maxCompositingFPS", "60"}},
       1u << QELFRAME_WATCHER_VNC, QELFRAME_RATE_REMOTING, 1000000 / 60,
       "QELFrame: Clamped fps to 60\n"},
      {{}, 1u << QELFRAME_WATCHER_WINCOMP | 1u << QELFRAME_WATCHER_WINBSOD, QELFRAME_RATE_LOCAL,
       10000, "Switching to LOCAL compositing rate: fps=100"},
      // Rates from the peer outside 0..1,000,000 are clamped.
      {{{"qel.lowCompositingFPS", "-5"}}, 1u << QELFRAME_WATCHER_WINBSOD, QELFRAME_RATE_LOW, 0,
       "qel.lowCompositingFPS of -5 is out of range, using 0"},
      {{{"qel.maxCompositingFPS", "-1"}}, 1u << QELFRAME_WATCHER_ISB, QELFRAME_RATE_LOCAL, 0,
       "qel.maxCompositingFPS of -1 is out of range, using 0"},
      {{{"qel.maxCompositingFPS", "1099511627776"}}, 1u << QELFRAME_WATCHER_ISB,
       QELFRAME_RATE_LOCAL, 1, "qel.maxCompositingFPS of 1099511627776 is out of range, using 1000000"},
   };
   for (const RateCase &c : cases) {
      SCOPED_TRACE(c.line);
      // Capturing starts before power-on because some of the expected lines are written there and
      // others when a watcher is added.
      LogCapture capture;
      Start(c.settings);
      for (uint32_t bit = 0; bit < QELFRAME_WATCHER_COUNT; bit++) {
         if ((c.watchers & (1u << bit)) != 0) {
            QELFrame_SetWatching(bit, true);
         }
      }
      QELFrameInfo info = QELFrame_GetInfo();
      EXPECT_EQ(info.rateClass, c.rateClass);
      EXPECT_EQ(info.interval, c.interval);
      EXPECT_EQ(capture.Count(c.line), 1u);
      // Each row needs a fresh power-on with its own settings, or the rates of one row would carry
      // over into the next.
      QELFrame_PowerOff();
      QELConfig_Free();
   }
}

TEST_F(FrameTest, AddingWinCompSwitchesToLocalOnce)
{
   Start();
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
   EXPECT_EQ(QELFrame_GetInfo().interval, 100000u);
   LogCapture capture;
   QELFrame_SetWatching(QELFRAME_WATCHER_WINCOMP, true);
   // Adding a watcher that is already present must not log a second switch.
   QELFrame_SetWatching(QELFRAME_WATCHER_WINCOMP, true);
   EXPECT_EQ(QELFrame_GetInfo().rateClass, QELFRAME_RATE_LOCAL);
   EXPECT_EQ(QELFrame_GetInfo().interval, 10000u);
   EXPECT_EQ(capture.Count("QELFrame: Switching to LOCAL compositing rate: fps=100\n"), 1u);
   EXPECT_EQ(capture.Count("Switching to"), 1u);
}

TEST_F(FrameTest, CoalescingDelayIsNeverNegativeAndItsDeadlineSaturates)
{
   Start({{"qel.updateCoalescePeriodUS", "-100"}});
   // A negative period becomes 0, which means no coalescing delay.
   EXPECT_EQ(QELFrame_GetInfo().coalesceDelay, 0);
   QELFrame_PowerOff();
   QELConfig_Free();

   Start({{"qel.updateCoalescePeriodUS", "9223372036854775807"}});
   WatchAndEndFirstFrame();
   // Moves past the rate interval, so that only the coalescing delay can put the frame off.
   gNowUS += 200000;
   QELFrame_EndFrameLater();
   EXPECT_TRUE(QELFrame_GetInfo().coalescing);
   // Now plus the delay does not fit in a signed 64-bit value, so the deadline stops at the
   // maximum and does not wrap into the past.
   EXPECT_EQ(QELFrame_GetInfo().deadline, INT64_MAX);
   ASSERT_EQ(FrameTimers(), 1u);
   EXPECT_EQ(loop_.Queued().back().delayUS, uint64_t(INT64_MAX));
   // A later request joins the deadline: nothing wraps.
   QELFrame_EndFrameImmediately();
   EXPECT_EQ(FrameTimers(), 0u);
}

TEST_F(FrameTest, EndOfFrameRunsTheCompositorStepsUnderQELLockAndEmptiesTheFrameRegions)
{
   Start();
   SWB_Init();
   SWBScreenComp_PowerOn();
   SWBTest_ActivateScreen(0, {0, 0, 64, 48});
   const QRect damage{8, 8, 16, 16};
   SWBScreenComp_UpdateRect(0, &damage);
   // The flush moves the damage into the frame region, giving the end of frame something to empty.
   SWBScreenComp_FlushRegions();
   ASSERT_EQ(TarRegion_NumRects(SWBScreenComp_GetFrameRegion(0)), 1u);
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
   QELFrame_SetWatching(QELFRAME_WATCHER_WINCOMP, true);
   // Static, so that the hook below can use it without a capture; it is set to 0 separately
   // because a static keeps its value if the test is repeated.
   static std::atomic<int> outsideLocks;
   outsideLocks = 0;
   gQELStubKnobs.onCall = [](const char *) {
      // Counts the stub calls made without the QEL lock or with the frame lock still held. Both
      // break the rule that compositor steps run under the first and outside the second.
      if (!QEL_IsLocked() || QELFrame_IsLockHeld()) {
         outsideLocks++;
      }
   };
   QELStubLog_Clear();
   const uint64_t detectorUpdates = WinBSOD_GetStatus().updates;
   QELFrame_DoEndFrame();
   gQELStubKnobs.onCall = nullptr;
   // The updated-screen mask is empty: the detector sees no screen.
   EXPECT_EQ(WinBSOD_GetStatus().updates, detectorUpdates);
   EXPECT_TRUE(TarRegion_IsEmpty(SWBScreenComp_GetFrameRegion(0)));
   EXPECT_EQ(SWBScreenComp_BeginFrame(), 0u);
   SWBScreenComp_EndFrame();
   EXPECT_EQ(outsideLocks.load(), 0);
   EXPECT_FALSE(QEL_IsLocked());
   SWBTest_Clear();
   SWBScreenComp_PowerOff();
   SWB_Exit();
}

TEST_F(FrameTest, WatchersWithoutEndOfFrameWorkHereStop)
{
   const struct {
      uint32_t watcher;
      const char *stop;
   } cases[] = {
      {QELFRAME_WATCHER_VNC, "NOT_IMPLEMENTED main/console/qelFrame.cpp"},
      {QELFRAME_WATCHER_SCREENSHOT, "VERIFY main/console/qelScreenShotMgr.cpp"},
      {QELFRAME_WATCHER_CONTROLMGR, "VERIFY main/console/qelControlMgr.cpp"},
   };
   Start();
   for (const auto &c : cases) {
      // The block runs in a child process, so the watcher it adds does not exist in this process
      // when the next case starts.
      EXPECT_DEATH(
         {
            QELFrame_SetWatching(c.watcher, true);
            QELFrame_DoEndFrame();
         },
         c.stop);
   }
}

TEST_F(FrameTest, AlwaysMaxFramerateRequestsPeriodicallyUntilPowerOff)
{
   Start({{"qel.alwaysMaxFramerate", "TRUE"}, {"qel.maxCompositingFPS", "50"}});
   std::vector<SpineTestLoopCall> queued = loop_.Queued();
   ASSERT_EQ(queued.size(), 1u);
   EXPECT_EQ(queued[0].flags & 1, 1u);
   // 50 fps gives a period of 1,000,000 / 50 = 20,000 us.
   EXPECT_EQ(queued[0].delayUS, 20000u);
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
   RunLoop();
   uint64_t before = EndFrames();
   // Puts the periodic request past the rate interval, so it posts the action at once and arms no
   // timer.
   gNowUS += 1000000;
   // RunLoop with its default of 0 leaves the periodic timer alone; a limit of 20,000 lets it run
   // here.
   loop_.Run(20000);  // one period
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_END_FRAME));
   RunLoop();
   EXPECT_EQ(EndFrames(), before + 1);

   QELFrame_PowerOff();
   EXPECT_EQ(loop_.Queued().size(), 0u);
   EXPECT_EQ(loop_.Removals(), 1u);
}

TEST_F(FrameTest, ConcurrentRequestsLeaveNoRequestBehind)
{
   Start();
   WatchAndEndFirstFrame();
   gNowUS += 1000;
   std::vector<std::thread> threads;
   std::atomic<bool> go{false};
   for (int i = 0; i < 4; i++) {
      threads.emplace_back([&go] {
         // The threads spin until all have been started, which makes their requests overlap as
         // closely as possible.
         while (!go.load()) {
         }
         QELFrame_EndFrameRateLimited();
      });
   }
   go = true;
   for (auto &t : threads) {
      t.join();
   }
   // Whichever thread comes first arms the timer; the other three must find the request already
   // made.
   EXPECT_EQ(FrameTimers(), 1u);
   gNowUS += 100000;
   RunLoop(UINT64_MAX);
   QELFrameInfo info = QELFrame_GetInfo();
   EXPECT_FALSE(info.requested);
   EXPECT_FALSE(info.callbackPending);
   EXPECT_EQ(loop_.Queued().size(), 0u);
   EXPECT_FALSE(QELThread_HasPendingActions());
   // One frame from the setup and one for the four requests together.
   EXPECT_EQ(EndFrames(), 2u);
}

TEST_F(FrameTest, PowerOffRemovesAPendingDeadline)
{
   Start();
   WatchAndEndFirstFrame();
   gNowUS += 1000;
   QELFrame_EndFrameRateLimited();
   ASSERT_EQ(FrameTimers(), 1u);
   QELFrame_PowerOff();
   // A timer left behind would call into frame pacing after it was powered off.
   EXPECT_EQ(FrameTimers(), 0u);
}

TEST_F(FrameTest, PowerOnLogsAndTheFirstRequestIsNotRateLimited)
{
   LogCapture capture;
   Start({{"qel.allowFrameWatchingChecks", "FALSE"}});
   EXPECT_EQ(capture.Count("QELFrame: Powering on QELFrame\n"), 1u);
   // With the checks switched off, frames count as watched although no watcher was added, so the
   // request below is not parked.
   EXPECT_TRUE(QELFrame_IsWatching());
   EXPECT_TRUE(QELFrame_HasActiveWatchers());
   QELFrame_EndFrameRateLimited();
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_END_FRAME));
   EXPECT_EQ(FrameTimers(), 0u);
}

TEST_F(FrameTest, ActiveWatchersLeaveOutTheDetectorAndScreenshots)
{
   Start();
   EXPECT_FALSE(QELFrame_IsWatching());
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
   EXPECT_TRUE(QELFrame_IsWatching());
   // The detector alone makes frames watched but does not count as an active watcher; adding the
   // ISB watcher does.
   EXPECT_FALSE(QELFrame_HasActiveWatchers());
   QELFrame_SetWatching(QELFRAME_WATCHER_ISB, true);
   EXPECT_TRUE(QELFrame_HasActiveWatchers());
   EXPECT_TRUE(QELFrame_IsWatcher(QELFRAME_WATCHER_ISB));
   EXPECT_FALSE(QELFrame_IsWatcher(QELFRAME_WATCHER_WINCOMP));
}

}  // namespace
