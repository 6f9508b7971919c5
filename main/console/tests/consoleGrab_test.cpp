// Grab requests, ungrab, nested release scopes and the watchdog.

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "main/console/qelGrab.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/mxuser.h"
#include "swb/testsupport/swbTestSupport.h"

namespace {

// Tests who may take and release the input grab, and how a hung process gives it back. Grab
// requests are refused here, so the tests work on the ungrab side: release scopes that nest, the
// deferred ungrab they queue on loop_, and the watchdog that opens such scopes itself on a panic
// or a stall. Time comes from gNow, and a stall is staged by setting the last tick or input time
// in gQEL back from it. Results are read from captured log lines, the stub call log and
// QELGrab_GetInfo.
std::atomic<uint64_t> gNow{100000000};
uint64_t FakeNow(void)
{
   return gNow.load();
}

class GrabTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      QEL_SetClockForTest(FakeNow);
      gNow = 100000000;
      // The last tick starts out equal to the clock, so no test sees a poll stall unless it sets
      // one up.
      gQEL.lastTickTimeUS = gNow;
      QELGrab_Init();
   }
};

TEST_F(GrabTest, AGrabIntoAnInvalidWindowLogsOnlyThatLine)
{
   gQEL.poweredOn = true;
   const struct {
      void (*grab)(uint32_t);
      uint32_t window;
      uint32_t windows;
      const char *line;
   } cases[] = {
      {QEL_ConsoleGrab, 4096, 0, "QEL_ConsoleGrab: Requested grab into invalid window (windowId=4096, numWindows=0)\n"},
      {QEL_ConsoleGrab, 4096, 3, "QEL_ConsoleGrab: Requested grab into invalid window (windowId=4096, numWindows=3)\n"},
      {QEL_MotionGrab, 3, 2, "QEL_MotionGrab: Requested grab into invalid window (windowId=3, numWindows=2)\n"},
   };
   for (const auto &c : cases) {
      SWBTest_Clear();
      for (uint32_t id = 0; id < c.windows; id++) {
         SWBTest_AddWindow(SWBTest_Window(id, {0, 0, 640, 480}, {0, 0, 640, 480}));
      }
      QELStubLog_Clear();
      LogCapture capture;
      c.grab(c.window);
      ASSERT_EQ(capture.Lines().size(), 1u);
      EXPECT_EQ(capture.Lines()[0].text, c.line);
      // The id is checked first: a bad one must not reach the keyboard or mouse stubs.
      EXPECT_TRUE(QELStubLog_Get().empty());
   }
}

TEST_F(GrabTest, GrabsIntoValidWindowsAreRefused)
{
   // Window 0 has no host origin, so the host pointer maps into no window;
   // window 1 lies under the host pointer.
   SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 640, 480}, {0, 0, 640, 480}));
   SWBWindowDef under = SWBTest_Window(1, {0, 0, 640, 480}, {0, 0, 640, 480});
   under.flags = SWB_WINDOW_HAS_ORIGIN;
   SWBTest_AddWindow(under);
   LogCapture capture;
   QEL_MotionGrab(1);
   EXPECT_EQ(capture.Count("QELGrab: Grab attempt while not powered on.  Ignored.\n"), 1u);
   gQEL.poweredOn = true;
   QEL_MotionGrab(1);
   EXPECT_EQ(capture.Count("QELGrab: Grab attempt on build that doesn't support QEL windows.  Ignored.\n"), 1u);
   QEL_MotionGrab(0);  // no window to map into: no grab
   QEL_MotionGrab(1);  // and a valid one, refused again
   // The three are one without power, then two for window 1. The request for window 0 logs no
   // attempt, as it stops before that point.
   EXPECT_EQ(capture.Count("Grab attempt"), 3u);
   EXPECT_FALSE(QEL_IsGrabbed());
   EXPECT_TRUE(QEL_WasUngrabbedByUser());
}

TEST_F(GrabTest, NestedReleasesLogTheirNestingAndRunOneDeferredUngrabUnderQELLock)
{
   gQEL.poweredOn = true;
   SWBTest_SetBackendStarted(true);
   LogCapture capture;
   QEL_Release(true);
   QEL_Release(true);
   QEL_Release(false);
   QEL_Release(false);
   std::vector<std::string> lines;
   for (const LogCapture::Line &l : capture.Lines()) {
      if (l.text.find("QEL release") != std::string::npos) {
         lines.push_back(l.text);
      }
   }
   // The start line shows the depth before it is raised and the end line the depth after it is
   // lowered, so a matching pair shows the same number.
   const std::vector<std::string> expected = {
      "QELGrab: QEL release: start, unlocked, nesting 0\n",
      "QELGrab: QEL release: start, unlocked, nesting 1\n",
      "QELGrab: QEL release: end, unlocked, nesting 1\n",
      "QELGrab: QEL release: end, unlocked, nesting 0\n",
   };
   EXPECT_EQ(lines, expected);
   // The first scope sends the emergency notices with the release flag.
   EXPECT_EQ(QELStubLog_Count("QELKeyboard_Ungrab(1)"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELMouse_Ungrab(1)"), 1u);
   // Two nested scopes share one queued ungrab; the inner one adds no second callback.
   ASSERT_EQ(loop_.Queued().size(), 1u);
   EXPECT_TRUE(QELGrab_GetInfo().deferredUngrab);

   static std::atomic<int> unlocked;
   unlocked = 0;
   // Counts the stub calls made without the QEL lock. The main loop holds no lock for the
   // callback, so the deferred ungrab has to take it itself.
   gQELStubKnobs.onCall = [](const char *) { unlocked += !QEL_IsLocked(); };
   EXPECT_EQ(loop_.Run(), 1u);
   gQELStubKnobs.onCall = nullptr;
   EXPECT_EQ(QELStubLog_Count("QELKeyboard_Ungrab(0)"), 1u);
   EXPECT_EQ(unlocked.load(), 0);
   EXPECT_FALSE(QELGrab_GetInfo().deferredUngrab);
   EXPECT_EQ(capture.Count("QELGrab: Ungrab attempt while already ungrabbed.\n"), 1u);

   QEL_Lock();
   QEL_Release(true);
   QEL_Unlock();
   EXPECT_EQ(capture.Count("QELGrab: QEL release: start, locked, nesting 0\n"), 1u);
}

TEST_F(GrabTest, AnUngrabRunsAScheduledDeferredUngrabAtOnce)
{
   gQEL.poweredOn = true;
   SWBTest_SetBackendStarted(true);
   QEL_Release(true);
   ASSERT_EQ(loop_.Queued().size(), 1u);
   LogCapture capture;
   QEL_Lock();
   QEL_Ungrab(false);
   QEL_Unlock();
   EXPECT_EQ(loop_.Queued().size(), 0u);
   EXPECT_FALSE(QELGrab_GetInfo().deferredUngrab);
   // One line is from the deferred ungrab, taken off the loop and run first, and one from the
   // ungrab asked for here.
   EXPECT_EQ(capture.Count("QELGrab: Ungrab complete\n"), 2u);
}

TEST_F(GrabTest, TheUngrabStepRefusesWithoutPowerOrBackendOrGrab)
{
   const struct {
      bool poweredOn;
      bool backend;
      const char *line;
   } cases[] = {
      {false, true, "QELGrab: Ungrab attempt while not powered on.\n"},
      {true, false, "QELGrab: Ungrab attempt without a host backend.\n"},
      {true, true, "QELGrab: Ungrab attempt while already ungrabbed.\n"},
   };
   for (const auto &c : cases) {
      gQEL.poweredOn = c.poweredOn;
      SWBTest_SetBackendStarted(c.backend);
      LogCapture capture;
      QEL_Lock();
      QEL_Ungrab(true);
      QEL_Unlock();
      EXPECT_EQ(capture.Count(c.line), 1u);
      EXPECT_EQ(capture.Count("Ungrab attempt"), 1u);
      // An ungrab with nothing grabbed still runs to completion; only missing power or a missing
      // backend ends it early.
      EXPECT_EQ(capture.Count("QELGrab: Ungrab complete\n"), c.poweredOn && c.backend ? 1u : 0u);
   }
}

TEST_F(GrabTest, NoDeferredUngrabIsScheduledInAPanic)
{
   // The panic state belongs to the whole process, so it is set in a child, which leaves through
   // _exit and cannot affect later tests.
   EXPECT_EXIT(
      {
         MXUser_SetInPanic();
         QEL_Release(true);
         CHILD_CHECK(loop_.Queues() == 0);
         CHILD_CHECK(QELGrab_GetInfo().nesting == 1);
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GrabTest, TheWatchdogReleasesOnceInAPanic)
{
   EXPECT_EXIT(
      {
         MXUser_SetInPanic();
         LogCapture capture;
         QELGrab_1HzPoll();
         QELGrab_1HzPoll();
         QELGrab_CheckInputStall();
         CHILD_CHECK(capture.Count("Panic in progress... ungrabbing\n") == 1);
         CHILD_CHECK(capture.Count("QEL: Release starting (Panic)\n") == 1);
         CHILD_CHECK(capture.Count("QEL: Release finished (Panic)\n") == 1);
         CHILD_CHECK(QELGrab_GetInfo().nesting == 1);
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GrabTest, NoStallIsEverReportedWithPollTimeoutMinusOne)
{
   Settings({{"qel.pollTimeout", "-1"}});
   // Both times lie almost 100 s back, which would be a stall under a normal limit; -1 switches
   // the check off.
   gQEL.lastInputTimeUS = 1;
   gQEL.lastTickTimeUS = 1;
   LogCapture capture;
   QELGrab_CheckInputStall();
   QELGrab_1HzPoll();
   EXPECT_EQ(capture.Count("hung"), 0u);
   EXPECT_EQ(capture.Count("Resetting grab"), 0u);
}

TEST_F(GrabTest, AnInputStallWarnsOnceAndRecovers)
{
   Settings({{"qel.pollTimeout", "1000"}});
   gQEL.lastInputTimeUS = gNow - 2000000;
   LogCapture capture;
   QELGrab_1HzPoll();
   QELGrab_1HzPoll();
   EXPECT_EQ(capture.Count("Input stall: Something may be hung... ungrabbing\n"), 1u);
   // The warning is written once per stall, but each poll releases and resets the grab again while
   // the stall lasts.
   EXPECT_EQ(capture.Count("QELGrab: Release starting (Input stall)\n"), 2u);
   EXPECT_EQ(capture.Count("QELGrab: Resetting grab...\n"), 2u);
   EXPECT_EQ(QELGrab_GetInfo().nesting, 0u);
   // Fresh input ends the stall. The first poll after it logs the recovery and the second has
   // nothing left to report.
   QEL_NoteInputTime();
   QELGrab_1HzPoll();
   QELGrab_1HzPoll();
   EXPECT_EQ(capture.Count("QELGrab: Input processing back to normal.\n"), 1u);
   EXPECT_FALSE(gQEL.inputStalled);
}

TEST_F(GrabTest, APollStallIsSeenFromAnotherThreadThanQel)
{
   // The watchdog runs on the qel thread, where this cannot happen; the
   // stall check after a mouse event can see it.
   Settings({{"qel.pollTimeout", "1000"}});
   // 1.5 s without a tick is past the limit, while the input time is left alone, so the poll
   // timeout is what gets reported.
   gQEL.lastTickTimeUS = gNow - 1500000;
   LogCapture capture;
   QELGrab_CheckInputStall();
   EXPECT_EQ(capture.Count("Poll timeout: Something may be hung... ungrabbing\n"), 1u);
   gQEL.lastTickTimeUS = gNow;
   QELGrab_CheckInputStall();
   EXPECT_EQ(capture.Count("QELGrab: Input processing back to normal.\n"), 1u);
}

TEST_F(GrabTest, TheWatchdogWithdrawsItsClientBitWhenNotGrabbed)
{
   // The bit is set by hand, as no grab succeeds here. Finding nothing grabbed, the watchdog
   // clears its own bit and so ends its polling.
   QELPoll_Set1HzClient(QELPOLL_1HZ_GRAB, true);
   ASSERT_NE(QELPoll_Get1HzMask() & (1u << QELPOLL_1HZ_GRAB), 0u);
   QELGrab_1HzPoll();
   EXPECT_EQ(QELPoll_Get1HzMask() & (1u << QELPOLL_1HZ_GRAB), 0u);
   EXPECT_EQ(gQEL.lastTickTimeUS, gNow.load());
}

}  // namespace
