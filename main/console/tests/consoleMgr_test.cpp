// Console state manager: the local path of every operation.

#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "input/qelCursorPosition.h"
#include "input/qelKeyDelayer.h"
#include "main/console/qelConsoleMgr.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/qelRemoteMgr.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/stubs/stubLog.h"
#include "swb/testsupport/swbTestSupport.h"
#include "platform/qelbase/logCapture.h"

namespace {

class ConsoleMgrTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      QELPoll_Init();
      QELConsoleMgr_Init();
      QELGrab_Init();
      ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
      ASSERT_TRUE(QELRemoteMgr_PowerOn());
      QELStubLog_Clear();
   }
   void TearDown() override
   {
      QELRemoteMgr_PowerOff();
      QELKeyBindingMgr_PowerOff();
      QELConsoleMgr_Exit();
      QELPoll_Exit();
      ConsoleTest::TearDown();
   }
};

TEST_F(ConsoleMgrTest, EachOperationTakesItsLocalPath)
{
   struct Case {
      const char *name;
      std::function<void()> op;
      const char *call;     // the stand-in call it makes, or NULL
      const char *line;     // a log line it makes, or NULL
      bool remoteManager;   // it informs the remote-console manager
   };
   // The first and last flags are 2, for left Control and right GUI; they become bits 0 and 7 of
   // the mask read at the end, 0x81.
   static const uint8_t eat[8] = {2, 1, 1, 1, 1, 1, 1, 2};
   static const uint8_t caps[3] = {1, 0, 0};
   static const uint8_t hint[2] = {1, 0};
   const Case cases[] = {
      {"SetEatKeys", [] { QELConsoleMgr_SetEatKeys(eat); }, nullptr, nullptr, false},
      {"DropDelayedModKeys", [] { QELConsoleMgr_DropDelayedModKeys(); }, nullptr, nullptr, false},
      {"ReleaseAllKeys", [] { QELConsoleMgr_ReleaseAllKeys(); }, "QELKeyboard_ReleaseAllKeys", nullptr, false},
      {"KBLRSendKey", [] { QELConsoleMgr_KBLRSendKey(0xE0, true); }, "QELKeyboard_KBLRSendKey(0xe0,1)", nullptr, false},
      {"SetCursorGrabAllowed", [] { QELConsoleMgr_SetCursorGrabAllowed(true); }, "QELHostCursor_SetCursorGrabAllowed(1)", nullptr, false},
      {"SetGamingMousePolicy", [] { QELConsoleMgr_SetGamingMousePolicy(2); }, "QELGamingMouse_SetPolicy(2)", nullptr, false},
      {"DestroyWindows", [] { QELConsoleMgr_DestroyWindows(); }, nullptr, nullptr, false},
      {"HardUngrab", [] { QELConsoleMgr_HardUngrab(); }, nullptr, "QELGrab: Ungrab hard\n", false},
      {"MotionUngrab", [] { QELConsoleMgr_MotionUngrab(); }, nullptr, "QELGrab: Ungrab motion\n", false},
      {"ReleaseGrab", [] { QELConsoleMgr_ReleaseGrab(true); }, nullptr, "QELGrab: QEL release: start, unlocked, nesting 0\n", false},
      {"RequestConsoleGrab", [] { QELConsoleMgr_RequestConsoleGrab(5); }, nullptr, "QEL_ConsoleGrab: Requested grab into invalid window (windowId=5, numWindows=0)\n", false},
      {"RequestMotionGrab", [] { QELConsoleMgr_RequestMotionGrab(5); }, nullptr, "QEL_MotionGrab: Requested grab into invalid window (windowId=5, numWindows=0)\n", false},
      {"SetTypematic", [] { QELConsoleMgr_SetTypematic(250000, 33000); }, nullptr, nullptr, true},
      {"ForwardMouseCaps", [] { QELConsoleMgr_ForwardMouseCaps(caps, hint); }, nullptr, nullptr, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QELStubLog_Clear();
      // The count keeps growing over the table, so each case looks at the difference from its own
      // start.
      uint64_t locks = QELRemoteMgr_ConsoleLockCount();
      LogCapture capture;
      c.op();
      std::vector<std::string> calls = QELStubLog_Get();
      if (c.call != nullptr) {
         // The whole list is compared, so an extra call fails the case as surely as a missing one.
         EXPECT_EQ(calls, std::vector<std::string>{c.call});
      } else {
         EXPECT_TRUE(calls.empty());
      }
      if (c.line != nullptr) {
         EXPECT_EQ(capture.Count(c.line), 1u);
      }
      EXPECT_EQ(QELRemoteMgr_ConsoleLockCount() - locks, c.remoteManager ? 1u : 0u);
   }
   // Without a console-control connection the permission goes to the cursor
   // position, which also forgets its last cursor-warp notice.
   for (bool allow : {true, false}) {
      // A nonzero time beforehand, so that the 0 expected below proves it was cleared for both
      // values of the permission.
      QELCursorPosition_GetStateForTest()->warpNoticeTime = 7;
      QELConsoleMgr_AllowButtonDownMotionUngrab(allow);
      EXPECT_EQ(QELCursorPosition_GetStateForTest()->allowButtonDownMotionUngrab, allow ? 1 : 0);
      EXPECT_EQ(QELCursorPosition_GetStateForTest()->warpNoticeTime, 0u);
   }
   // Left by the SetGamingMousePolicy case of the table, which passed 2.
   EXPECT_EQ(QELConsoleMgr_GetInfo().gamingMousePolicy, 2u);
   // The eat-keys mask reached the key delayer: Control and GUI, left and
   // right as the flags give them.
   EXPECT_EQ(QELKeyDelayer_GetEatKeysView().modifierMask, 0x81u);
   // This fixture does not power the input stages off, so the mask is taken back by hand or it
   // would stay for later tests.
   QELKeyDelayer_SetEatKeys(0);
}

// The two grab preferences are written straight to gQEL.grabPolicy, where other code can read
// them, while the event-tap process id is read back through GetInfo. The queries all answer false
// with no grab and no connection.
TEST_F(ConsoleMgrTest, PreferencesAndQueries)
{
   QELConsoleMgr_SetAllowKeyboardUngrab(true);
   QELConsoleMgr_SetHostShortcutsEnabled(true);
   QELConsoleMgr_SetMacOSEventTapPID(42);
   EXPECT_EQ(gQEL.grabPolicy.allowKeyboardUngrab, 1);
   EXPECT_EQ(gQEL.grabPolicy.hostShortcutsAreEnabled, 1);
   EXPECT_EQ(QELConsoleMgr_GetInfo().macOSEventTapPID, 42);
   EXPECT_EQ(QELConsoleMgr_GetInfo().generation, 1u);
   EXPECT_TRUE(QELConsoleMgr_GetInfo().initialized);
   EXPECT_FALSE(QELConsoleMgr_IsConsoleGrabbed());
   EXPECT_FALSE(QELConsoleMgr_GetGrabState());
   EXPECT_FALSE(QELConsoleMgr_HasUIFeature());
   EXPECT_FALSE(QELConsoleMgr_HasConnection());
   QELConsoleMgr_SetX11Display(":0");
   QELConsoleMgr_SetX11Display(":1");  // the first copy is freed (ASan)
}

// The vector really holds 301 records, so the second call stops because of the count and not by
// reading past the end.
TEST_F(ConsoleMgrTest, ThreeHundredMappingsAreAcceptedAndOneMoreStops)
{
   std::vector<QELInputMapping> records(301,
      ConsoleTest_Record({QELMAPPING_ONE_TO_ONE, CT_USAGE(0x04), CT_USAGE(0x05), 1}));
   QELConsoleMgr_SetInputMappings(records.data(), 300);
   EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 300u);
   // The message names the console manager's own source file: the count is refused there, before
   // the key-binding manager sees the records.
   EXPECT_DEATH(QELConsoleMgr_SetInputMappings(records.data(), 301), "VERIFY main/console/qelConsoleMgr.cpp");
}

// The first pass has no window and the second has one without a grab. In both the host keyboard's
// LEDs are left alone, but the remote manager is informed once.
TEST_F(ConsoleMgrTest, LEDsWithoutWindowsGoOnlyToTheRemoteManager)
{
   for (uint32_t windows : {0u, 1u}) {
      if (windows != 0) {  // one window, but input is never grabbed
         SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 640, 480}, {0, 0, 640, 480}));
      }
      uint64_t locks = QELRemoteMgr_ConsoleLockCount();
      QELConsoleMgr_SetLEDs(0x2);
      EXPECT_EQ(QELStubLog_Count("QELKeyboard_SetLEDs(0x2)"), 0u);
      EXPECT_EQ(QELRemoteMgr_ConsoleLockCount() - locks, 1u);
   }
}

TEST_F(ConsoleMgrTest, ResendStateTakesHostEventsBeforeQELLock)
{
   LogCapture capture;
   QELConsoleMgr_ResendState();  // the opposite order would stop on the lock ranks
   EXPECT_EQ(capture.Count("QELConsoleMgr: Resend state\n"), 1u);
   EXPECT_FALSE(QEL_IsLocked());
   // The child takes QEL lock first, so the host-events lock inside ResendState comes in the wrong
   // order and the rank check stops it. The lock is held in the child alone.
   EXPECT_DEATH(
      {
         QEL_Lock();
         QELConsoleMgr_ResendState();
      },
      "rank violation: qelHostEventsLock");
}

// Resizing has no local path: without a connection the manager stops instead of ignoring the
// request.
TEST_F(ConsoleMgrTest, ResizingAScreenWindowNeedsAConnection)
{
   EXPECT_DEATH(QELConsoleMgr_ResizeScreenWindow(0, 640, 480), "VERIFY main/console/qelConsoleMgr.cpp");
}

}  // namespace
