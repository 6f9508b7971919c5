// The host-cursor decision: the ordered checks and their log lines, the SWB
// cursor mode, the refused host image (recorded by the scripted host-window
// back end) and the filter step's single queueing.
#include "input/qelHostCursor.h"
#include "input/qelCursorPosition.h"
#include "input/qelGamingMouse.h"
#include "input/qelInputInt.h"
#include "input/tests/inputCoreFixture.h"
#include "main/console/qelFrame.h"
#include "main/console/qelGrab.h"
#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "platform/hostwin/testsupport/hostwinScript.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/raster.h"
#include "swb/swbCursor.h"

namespace {

// Drives the host-cursor code through its two entry points, the filter step and the update, and
// reads the outcome from QELHostCursor_GetView, captured log lines and the calls recorded in
// script_. A test sets the pointer source, guest cursor and grab first, then calls Filter, which
// may queue an update on loop_; RunDue runs what is queued, while Update decides at once. Tests
// run with the QEL lock held, and the helpers take the input lock or drop the QEL lock where the
// called code needs it.
class HostCursorTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      QELFrame_PowerOn();
      script_ = &HostWinScript_Install();
      SWB_SetMaxTextureSizeForTest(16384);
      SWBCursor_PowerOn();
      level_ = Log_GetLogLevel(LOG_GROUP_QEL_HOST_CURSOR);
      // The decision and mode lines are what most tests count, so this group's level is raised
      // here and the saved one is put back in TearDown.
      Log_SetLogLevel(LOG_GROUP_QEL_HOST_CURSOR, 12);
      gQEL.grabPolicy.hideCursorOnUngrab = 1;
      gQEL.poweredOn = true;
      // Comes last so that the host cursor powers on with the grab policy, log level and poweredOn
      // flag already in place.
      Restart({});
   }
   void TearDown() override
   {
      Log_SetLogLevel(LOG_GROUP_QEL_HOST_CURSOR, level_);
      QELGrab_SetGrabbedForTest(false);
      gQEL.grabPolicy = {};
      gQEL.poweredOn = false;
      const uint8_t hint[2] = {1, 0};
      // The pointer capabilities outlive a test, so the absolute mouse that some tests announce is
      // withdrawn here.
      QELRoleCommon_SetPointerCaps(0, 0, 0, hint);
      SWBCursor_PowerOff();
      SWB_SetMaxTextureSizeForTest(0);
      // Freed after SWBCursor_PowerOff because the shape was handed to SWBCursor. cursor_ is still
      // null in tests that did not call GuestCursor.
      RasterCursor_Free(cursor_);
      HostWinScript_Uninstall();
      QELFrame_PowerOff();
      InputCoreTest::TearDown();
   }

   // Gives a test a newly powered-on host cursor with its own settings. The old configuration is
   // dropped and the new one loaded before PowerOn, so the module comes up under the new values;
   // the off and on pair stays inside one hold of the input lock.
   void Restart(const std::map<std::string, std::string> &settings)
   {
      QELConfig_Free();
      SpineTest_LoadSettings(settings);
      QELInput_Lock();
      QELHostCursor_PowerOff();
      QELHostCursor_PowerOn();
      QELInput_Unlock();
   }

   // The cursor-position source: local or not, and the window under it.
   static void Pointer(bool local, int32_t window)
   {
      QELCursorPositionState *s = QELCursorPosition_GetStateForTest();
      s->type = local ? CURSOR_POSITION_LOCAL : CURSOR_POSITION_REMOTE;
      // A remote pointer that has not echoed local motion lately.
      s->localMotionTime = 0;
      // The remote case puts the graphic time ten echo intervals after the local motion time of 0,
      // well outside one interval. The local case leaves both at 0.
      s->graphicTime = local ? 0 : 10 * QELCURSORPOS_LOCAL_ECHO_US;
      s->windowId = window;
   }

   // The guest's cursor image (8x8) and its visibility.
   void GuestCursor(bool visible)
   {
      // The shape is created on the first call and kept; later calls change just the visibility
      // and position. A test that wants a new shape must set cursor_ back to null first.
      if (cursor_ == nullptr) {
         cursor_ = RasterCursor_Alloc(RASTER_CURSOR_ALPHA, 8, 8, 32, 32);
         SWBCursor_SetCursorShape(cursor_);
         // Action 11 tells the host cursor about the shape.
         QEL_Unlock();
         SWBCursor_ProcessAction();
         QEL_Lock();
      }
      // Static, so x keeps growing across calls and tests and each call differs from the one
      // before even when the visibility is the same.
      static int32_t x;
      SWBCursorPos p{uint8_t(visible ? 1 : 0), ++x, 0, -1};
      SWBCursor_SetCursorPos(&p);
   }

   // A pointer record through the filter step.
   static void Filter()
   {
      QELInputState r;
      QELInputState_Init(&r);
      r.kind = QELINPUT_KIND_POINTER;
      QELInput_Lock();
      QELHostCursor_Filter(&r);
      QELInput_Unlock();
   }

   static void Update()
   {
      QELInput_Lock();
      QELHostCursor_Update();
      QELInput_Unlock();
   }

   // Runs the callbacks queued on loop_, such as the update that Filter queues. The QEL lock is
   // released for the run and retaken afterwards, so the caller must hold it.
   void RunDue()
   {
      QEL_Unlock();
      loop_.Run(0);
      QEL_Lock();
   }

   // Built in a lambda because QELInputState_Init fills a record through a pointer. DecisionRows
   // passes it to the filter directly.
   QELInputState record_ = [] {
      QELInputState r;
      QELInputState_Init(&r);
      r.kind = QELINPUT_KIND_POINTER;
      return r;
   }();
   HostWinScript *script_ = nullptr;
   RasterCursor *cursor_ = nullptr;
   int level_ = 0;
   // A member, so it exists before SetUp and records what power-on queues too; a test that counts
   // queueing has to compare with a count taken beforehand.
   SpineTestLoopRecorder loop_;
};

// With hideCursorOnUngrab at 1 from SetUp, an ungrabbed local pointer ends in show 0. The steps
// matter: the grabbed Filter is the one that takes window -1, and the Filter after the release
// leaves it in place for Update.
TEST_F(HostCursorTest, UngrabbedLocalPointerHidesTheSWBCursor)
{
   LogCapture capture;
   Pointer(true, -1);
   Filter();  // ungrabbed: the window id is not taken
   // Window -1 comes with a grabbed pointer record; the ungrabbed update
   // then decides.
   QELGrab_SetGrabbedForTest(true);
   Filter();
   QELGrab_SetGrabbedForTest(false);
   Filter();
   Update();
   QELHostCursorView v = QELHostCursor_GetView();
   EXPECT_EQ(v.windowId, -1);
   EXPECT_EQ(v.swbMode.show, 0);
   EXPECT_EQ(v.swbMode.windowId, -1);
   EXPECT_EQ(capture.Count("QEL HostCursor: Set SWBMode: swb ungrabbed invalidWindow local: hide all\n"), 1u);
}

// With hiding off, the window decides the reach: window 3 gives "show one" with windowId 3, and -1
// gives "show all" with windowId -1. The expected lines read "swb grabbed" although the grab is
// released before Update.
TEST_F(HostCursorTest, UngrabbedWithoutHideOnUngrabShowsInOneOrAllWindows)
{
   gQEL.grabPolicy.hideCursorOnUngrab = 0;
   struct Row {
      int32_t window;
      const char *line;
   } rows[] = {{3, "QEL HostCursor: Set SWBMode: swb grabbed validWindow local: show one\n"},
               {-1, "QEL HostCursor: Set SWBMode: swb grabbed invalidWindow local: show all\n"}};
   for (const Row &r : rows) {
      Restart({});
      Pointer(true, r.window);
      QELGrab_SetGrabbedForTest(true);
      QELHostCursor_SetCursorGrabAllowed(false);  // grabbed, but the host cursor is not allowed
      Filter();
      QELGrab_SetGrabbedForTest(false);
      Filter();
      // Capturing starts after both filter runs, so the count covers what Update logs.
      LogCapture capture;
      Update();
      QELHostCursorView v = QELHostCursor_GetView();
      EXPECT_EQ(v.swbMode.show, 1);
      EXPECT_EQ(v.swbMode.windowId, r.window);
      EXPECT_EQ(capture.Count(r.line), 1u) << r.window;
   }
}

// Follows an allowed decision to the host back end and back. The 8x8 guest shape in a window of
// pixel scale 2 is offered as 8 * 2 = 16, hence "setCursorImage 16x16". The script refuses it, so
// shapeFailed is set, nothing counts as shown on the host, and the SWB cursor stays visible with
// show 1.
TEST_F(HostCursorTest, AllowedAndVisibleTriesTheHostImageWhichIsRefused)
{
   const uint8_t hint[2] = {1, 0};
   QELRoleCommon_SetPointerCaps(1, 0, 0, hint);  // absolute mouse
   // The window under the cursor has a pixel scale of 2.
   SWBWindowDef w = SWBTest_Window(1, {0, 0, 100, 100}, {0, 0, 100, 100});
   w.pixelScale = 2;
   SWBTest_AddWindow(w);
   Pointer(true, 1);
   GuestCursor(true);
   QELGrab_SetGrabbedForTest(true);
   LogCapture capture;
   Filter();
   RunDue();
   QELHostCursorView v = QELHostCursor_GetView();
   EXPECT_EQ(capture.Count("QEL HostCursor: Allowing Host Cursor\n"), 1u);
   EXPECT_TRUE(v.shapeFailed);
   EXPECT_FALSE(v.hostShown);
   EXPECT_FALSE(v.cursorOnHost);
   EXPECT_EQ(v.swbMode.show, 1);
   EXPECT_EQ(script_->calls, (std::vector<std::string>{"setCursorImage 16x16"}));
   // The next filter run finds the failed shape.
   Filter();
   // The refusal is remembered: the decision that was "Allowing" before now fails on the shape,
   // without a change in grab, mouse or window.
   EXPECT_EQ(capture.Count("QEL HostCursor: Disallowing Host Cursor: shape failed on the host\n"), 1u);
}

// An invisible guest cursor needs no host image, so cursorOnHost is true in both passes. The
// setting changes just the SWB side: show is 0 with FALSE and 1 with TRUE.
TEST_F(HostCursorTest, GrabbedWithAnInvisibleGuestCursorPutsItOnTheHost)
{
   for (bool alwaysShow : {false, true}) {
      SCOPED_TRACE(alwaysShow);
      Restart({{"qel.alwaysShowSWBCursor", alwaysShow ? "TRUE" : "FALSE"}});
      const uint8_t hint[2] = {1, 0};
      QELRoleCommon_SetPointerCaps(1, 0, 0, hint);
      Pointer(true, -1);
      GuestCursor(false);
      QELGrab_SetGrabbedForTest(true);
      Filter();
      RunDue();
      QELHostCursorView v = QELHostCursor_GetView();
      EXPECT_TRUE(v.cursorOnHost);
      EXPECT_TRUE(QELHostCursor_IsCursorOnHost());
      EXPECT_EQ(v.swbMode.show, alwaysShow ? 1 : 0);
      QELGrab_SetGrabbedForTest(false);
   }
}

// Each check in its order: every row sets up what the checks before it
// pass, then fails (or passes) its own.
TEST_F(HostCursorTest, DecisionRows)
{
   // A row's flags are the conditions the decision looks at, with one of them spoiled per refusal.
   // The "Allowing" row spoils none, and the last row differs from it in the grab alone.
   struct Row {
      const char *line;
      bool shape, local, absolute, grabbed, noHostCursor;
   } rows[] = {
      {"QEL HostCursor: Disallowing Host Cursor: no shape from the guest\n", false, true, true, true, false},
      {"QEL HostCursor: Disallowing Host Cursor: non-local mouse\n", true, false, true, true, false},
      {"QEL HostCursor: Disallowing Host Cursor: no absolute mouse in the guest\n", true, true, false, true, false},
      {"QEL HostCursor: Disallowing Host Cursor: banned by config option\n", true, true, true, true, true},
      {"QEL HostCursor: Allowing Host Cursor\n", true, true, true, true, false},
      {"QEL HostCursor: Disallowing Host Cursor: cursor is not grabbed\n", true, true, true, false, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.line);
      Restart({{"qel.noHostCursor", r.noHostCursor ? "TRUE" : "FALSE"}});
      LogCapture capture;
      const uint8_t hint[2] = {1, 0};
      // Exactly one of the first two capabilities is set, so a row without the absolute mouse
      // announces the other kind instead of nothing. RunDue lets the change arrive, and the
      // assertion stops the test if it did not.
      QELRoleCommon_SetPointerCaps(r.absolute ? 1 : 0, r.absolute ? 0 : 1, 0, hint);
      RunDue();
      ASSERT_EQ(QELGamingMouse_IsAbsolute(), r.absolute);
      Pointer(r.local, -1);
      if (r.shape) {
         GuestCursor(false);  // defined, not shown: no host image is tried
      }
      // The first Filter runs grabbed in every row so that window -1 is taken; the second sees the
      // row's own grab state.
      QELGrab_SetGrabbedForTest(true);
      Filter();
      QELGrab_SetGrabbedForTest(r.grabbed);
      Filter();
      QELInput_Lock();
      QELHostCursor_Update();
      QELInput_Unlock();
      if (r.grabbed) {
         // The decision is only asked while grabbed and allowed.
         EXPECT_EQ(capture.Count(r.line), 1u);
      } else {
         // Ungrabbed, the filter's visibility check asks it.
         QELInput_Lock();
         QELHostCursor_Filter(&record_);
         QELInput_Unlock();
         // Still 1 after several filter runs, because a decision equal to the last one is not
         // logged again.
         EXPECT_EQ(capture.Count(r.line), 1u);
      }
      QELGrab_SetGrabbedForTest(false);
      if (r.shape) {
         RasterCursor_Free(cursor_);
         // Null makes GuestCursor define a new shape for the next row.
         cursor_ = nullptr;
         SWBCursor_UndefineCursor();
      }
   }
}

// Capturing starts after Filter, and the two updates add one "Allowing". Each loop pass then adds
// one refusal in Filter and one "Allowing" when the grab is allowed again, giving 1 + 2 = 3 and 2.
// The refusal reads "cursor is not grabbed" even though the grab is held, since a disallowed grab
// counts the same.
TEST_F(HostCursorTest, ARepeatedDecisionLogsOnceAndAlternatingOnesLogEachChange)
{
   const uint8_t hint[2] = {1, 0};
   QELRoleCommon_SetPointerCaps(1, 0, 0, hint);
   RunDue();
   Pointer(true, -1);
   GuestCursor(false);
   QELGrab_SetGrabbedForTest(true);
   Filter();
   LogCapture capture;
   Update();
   Update();
   EXPECT_EQ(capture.Count("Allowing Host Cursor\n"), 1u);
   for (int i = 0; i < 2; i++) {
      QELHostCursor_SetCursorGrabAllowed(false);  // grabbed, not allowed: filter asks
      Filter();
      QELHostCursor_SetCursorGrabAllowed(true);
   }
   EXPECT_EQ(capture.Count("Allowing Host Cursor\n"), 3u);
   EXPECT_EQ(capture.Count("cursor is not grabbed\n"), 2u);
}

// The guest cursor is visible here, the case in which an allowed decision would offer an image, so
// the empty call list shows that the ban acts before the back end is reached.
TEST_F(HostCursorTest, NoHostCursorSettingBansIt)
{
   Restart({{"qel.noHostCursor", "TRUE"}});
   const uint8_t hint[2] = {1, 0};
   QELRoleCommon_SetPointerCaps(1, 0, 0, hint);
   RunDue();
   Pointer(true, -1);
   GuestCursor(true);
   QELGrab_SetGrabbedForTest(true);
   LogCapture capture;
   Filter();
   Update();
   EXPECT_EQ(capture.Count("QEL HostCursor: Disallowing Host Cursor: banned by config option\n"), 1u);
   EXPECT_TRUE(script_->calls.empty());
}

// The grab changes between the two filter runs, yet the second joins the update already pending.
// Running that one update clears both updateQueued and dirty.
TEST_F(HostCursorTest, TwoFilterRunsQueueTheClientOnce)
{
   Pointer(true, 2);
   QELGrab_SetGrabbedForTest(true);
   size_t before = loop_.Queues();
   Filter();
   QELGrab_SetGrabbedForTest(false);
   Filter();
   EXPECT_TRUE(QELHostCursor_GetView().updateQueued);
   EXPECT_EQ(loop_.Queues(), before + 1);
   RunDue();
   EXPECT_FALSE(QELHostCursor_GetView().updateQueued);
   EXPECT_FALSE(QELHostCursor_GetView().dirty);
}

// Both windows exist before PowerOn, so the notices come from power-on itself. The second update
// arrives at the same SWB mode and logs nothing, which keeps the count at 1.
TEST_F(HostCursorTest, WindowNoticesAtPowerOnMarkItDirtyAndUpdate)
{
   SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 10, 10}, {0, 0, 10, 10}));
   SWBTest_AddWindow(SWBTest_Window(4, {0, 0, 10, 10}, {0, 0, 10, 10}));
   QELInput_Lock();
   QELHostCursor_PowerOff();
   LogCapture capture;
   QELHostCursor_PowerOn();
   QELInput_Unlock();
   // Each window's notice runs an update; the first changes the SWB mode.
   EXPECT_EQ(capture.Count("QEL HostCursor: Set SWBMode"), 1u);
   // Events outside 0xF3 are not window notices.
   QELHostCursor_SWBManageWindow(4, 0x4);
   EXPECT_FALSE(QELHostCursor_GetView().dirty);
}

}  // namespace
