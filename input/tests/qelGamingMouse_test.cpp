// The gaming mouse: policy parse, the mode table, the cursor-visibility state
// machine on the test clock and the recorded main loop, capability tracking,
// the filter steps and the mode-change callback.
#include "input/qelGamingMouse.h"
#include "input/qelInputInt.h"
#include "input/tests/inputCoreFixture.h"
#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/raster.h"
#include "swb/swbCursor.h"

namespace {

// The time the test clock returns, in nanoseconds. It stands still until a test moves it, so the
// 500 ms delay can be crossed without waiting.
uint64_t gNowNS;
uint64_t TestClock(void) { return gNowNS; }

class GamingMouseTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      gNowNS = 0;
      Hostinfo_SetSystemTimerForTest(TestClock);
      gQEL.poweredOn = true;
      // The SWB cursor is powered on and given a shape before the tests use it, because the gaming
      // mouse learns about visibility through it.
      SWB_SetMaxTextureSizeForTest(16384);
      SWBCursor_PowerOn();
      cursor_ = RasterCursor_Alloc(RASTER_CURSOR_ALPHA, 8, 8, 32, 32);
      SWBCursor_SetCursorShape(cursor_);
      level_ = Log_GetLogLevel(LOG_GROUP_QEL_INPUT);
      Log_SetLogLevel(LOG_GROUP_QEL_INPUT, 12);
   }
   void TearDown() override
   {
      Log_SetLogLevel(LOG_GROUP_QEL_INPUT, level_);
      // The shape was handed to the SWB cursor, so that is powered off before the shape is freed.
      SWBCursor_PowerOff();
      SWB_SetMaxTextureSizeForTest(0);
      RasterCursor_Free(cursor_);
      gQEL.poweredOn = false;
      const uint8_t hint[2] = {1, 0};
      QELRoleCommon_SetPointerCaps(0, 0, 0, hint);
      Hostinfo_SetSystemTimerForTest(nullptr);
      InputCoreTest::TearDown();
   }

   // The gaming mouse again, with these settings and console pointer caps
   // (absolute allowed, relative, relative on request).
   void Restart(const std::map<std::string, std::string> &settings, uint8_t abs = 1,
                uint8_t rel = 0, uint8_t relOnRequest = 0)
   {
      // The policy is read from the settings at power-on, so the old configuration is freed and
      // the new one loaded before the power cycle. The cycle runs under the input lock; the caps
      // are set after it, so that they reach the new instance as a change.
      QELConfig_Free();
      SpineTest_LoadSettings(settings);
      const uint8_t hint[2] = {1, 0};
      QELInput_Lock();
      QELGamingMouse_PowerOff();
      QELGamingMouse_PowerOn();
      QELInput_Unlock();
      QELRoleCommon_SetPointerCaps(abs, rel, relOnRequest, hint);
   }

   // Runs the main-loop callbacks that are due now (the mode-change client
   // fires with no delay), from the loop, which holds no lock.
   void RunDue()
   {
      QEL_Unlock();
      // With a limit of 0 a queued 500 ms timer stays in the loop.
      loop_.Run(0);
      QEL_Lock();
   }

   void Update()
   {
      QELInput_Lock();
      QELGamingMouse_Update();
      QELInput_Unlock();
   }

   // The guest shows or hides its cursor (the SWB cursor tells the gaming
   // mouse).
   static void CursorVisible(bool visible)
   {
      // The counter gives each call a new x, so hiding an already hidden cursor is still a
      // different position and not a repeat.
      static int32_t x;
      SWBCursorPos p{uint8_t(visible ? 1 : 0), ++x, 0, -1};
      SWBCursor_SetCursorPos(&p);
   }

   static void At(uint64_t us) { gNowNS = us * 1000; }

   // A pointer record through the filter step.
   static void Filter(uint32_t flags, bool absolute = false)
   {
      QELInputState r;
      QELInputState_Init(&r);
      r.kind = QELINPUT_KIND_POINTER;
      r.flags = flags;
      r.absolute = absolute;
      QELInput_Lock();
      QELGamingMouse_Filter(&r);
      QELInput_Unlock();
   }

   void RunTimer()
   {
      QEL_Unlock();
      // One microsecond beyond the timer's 500 ms, so it is included. Running the loop does not
      // move the test clock; a test that needs the time to have passed calls At first.
      loop_.Run(500001);
      QEL_Lock();
   }

   bool TimerQueuedOnce()
   {
      size_t n = 0;
      // Other clients, such as the mode change, can be in the loop as well, so only the timer's
      // are counted. None is as much a failure as two.
      for (const auto &c : loop_.Queued()) {
         n += c.fn == QELGamingMouse_TimerCB;
      }
      return n == 1;
   }

   RasterCursor *cursor_ = nullptr;
   int level_ = 0;
   SpineTestLoopRecorder loop_;
};

TEST_F(GamingMouseTest, UnsetPolicyIsAbsoluteAndTheFirstUpdateForwardsTheCaps)
{
   LogCapture capture;
   Restart({});
   QELGamingMouseView v = QELGamingMouse_GetView();
   EXPECT_EQ(v.configuredPolicy, QELGAMINGMOUSE_NOT_CONFIGURED);
   EXPECT_EQ(v.policy, QELGAMINGMOUSE_ABSOLUTE);
   EXPECT_EQ(v.state, 2u);
   // The caps are stored at once but marked as changed until the update runs from the main loop,
   // which forwards them and clears the mark.
   EXPECT_TRUE(v.capsChanged);
   RunDue();
   EXPECT_FALSE(QELGamingMouse_GetView().capsChanged);
   EXPECT_TRUE(QELGamingMouse_IsAbsolute());
   EXPECT_FALSE(QELGamingMouse_IsConstrained());
   EXPECT_EQ(capture.Count("QELGamingMouse: updated console caps: absolute  \n"), 1u);
   // The mode was absolute and unconstrained from the start, so the new caps cause no switch.
   EXPECT_EQ(capture.Count("switching mouse mode"), 0u);
}

TEST_F(GamingMouseTest, GamingWithRelativeCapsIsRelativeAndConstrained)
{
   LogCapture capture;
   Restart({{"qel.gamingMouse.policy", "gaming"}}, 1, 1, 0);
   RunDue();
   EXPECT_FALSE(QELGamingMouse_IsAbsolute());
   EXPECT_TRUE(QELGamingMouse_IsConstrained());
   EXPECT_EQ(capture.Count("QELGamingMouse: switching mouse mode: relative constrained\n"), 1u);
}

// The mode for each policy, state and capability set.
TEST_F(GamingMouseTest, ModeTable)
{
   // The last pair is {absolute, constrained}. Dynamic depends on the state: 2 gives {1, 0} and 5
   // gives {0, 1}, unless the console takes absolute but not relative, when it stays absolute.
   // Relative on request helps the gaming policy only while forced relative is allowed. The
   // relative policy falls back to absolute without relative caps.
   struct Row {
      const char *policy;
      uint32_t state;
      uint8_t abs, rel, relOnRequest;
      bool forcedAllowed;
      QELGamingMouseMode mode;
   } rows[] = {
      {"dynamic", 2, 1, 1, 0, true, {1, 0}},   {"dynamic", 5, 1, 1, 0, true, {0, 1}},
      {"dynamic", 5, 1, 0, 0, true, {1, 1}},   {"dynamic", 5, 0, 0, 0, true, {0, 1}},
      {"gaming", 2, 1, 0, 1, true, {0, 1}},    {"gaming", 2, 1, 0, 1, false, {1, 1}},
      {"gaming", 2, 1, 1, 0, false, {0, 1}},   {"absolute", 5, 1, 1, 0, true, {1, 0}},
      {"absgaming", 2, 1, 1, 0, true, {1, 1}}, {"relative", 2, 1, 1, 0, true, {0, 0}},
      {"relative", 2, 1, 0, 0, true, {1, 0}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(std::string(r.policy) + " state " + std::to_string(r.state));
      Restart({{"qel.gamingMouse.policy", r.policy},
               {"qel.gamingMouse.allowForcedRel", r.forcedAllowed ? "TRUE" : "FALSE"}},
              r.abs, r.rel, r.relOnRequest);
      // The state is set directly, so a row can start in state 5 without hiding the cursor and
      // waiting. The update then computes the mode, and the row reads that result without running
      // the loop.
      QELGamingMouse_SetState(r.state);
      Update();
      QELGamingMouseMode m = QELGamingMouse_GetView().computed;
      EXPECT_EQ(m.absolute, r.mode.absolute);
      EXPECT_EQ(m.constrained, r.mode.constrained);
   }
}

TEST_F(GamingMouseTest, PolicyTextComparesExactlyAndAConfiguredPolicyWins)
{
   LogCapture capture;
   // The comparison is case-sensitive, so "Gaming" is rejected and counts as not configured. The
   // policy falls back to absolute, and the console may still set one.
   Restart({{"qel.gamingMouse.policy", "Gaming"}});
   EXPECT_EQ(capture.Count("QELGamingMouse: Invalid policy specified in config file.\n"), 1u);
   EXPECT_EQ(QELGamingMouse_GetView().policy, QELGAMINGMOUSE_ABSOLUTE);
   // The console's policy applies while none is configured...
   QELGamingMouse_SetPolicy(QELGAMINGMOUSE_GAMING);
   EXPECT_EQ(QELGamingMouse_GetView().policy, QELGAMINGMOUSE_GAMING);
   // ...and is ignored while one is.
   Restart({{"qel.gamingMouse.policy", "absgaming"}});
   QELGamingMouse_SetPolicy(QELGAMINGMOUSE_RELATIVE);
   EXPECT_EQ(QELGamingMouse_GetView().policy, QELGAMINGMOUSE_ABSGAMING);
}

TEST_F(GamingMouseTest, StateSetterClampsOutOfRangeValues)
{
   Restart({});
   struct Row {
      // States 2 to 5 are kept. 6 becomes 5, while 0, 1 and anything from 7 up become 2, so the
      // setter does not simply clamp to the nearest end.
      uint32_t in, out;
   } rows[] = {{0, 2}, {1, 2}, {3, 3}, {6, 5}, {7, 2}, {UINT32_MAX, 2}};
   for (const Row &r : rows) {
      QELGamingMouse_SetState(r.in);
      EXPECT_EQ(QELGamingMouse_GetState(), r.out) << r.in;
   }
}

TEST_F(GamingMouseTest, DynamicGoesRelativeAndConstrainedWhenTheCursorStaysHidden)
{
   LogCapture capture;
   Restart({{"qel.gamingMouse.policy", "dynamic"}}, 1, 1, 0);
   RunDue();
   CursorVisible(true);
   EXPECT_EQ(QELGamingMouse_GetState(), 3u);
   At(1000);
   CursorVisible(false);
   EXPECT_EQ(QELGamingMouse_GetState(), 4u);
   EXPECT_TRUE(TimerQueuedOnce());
   // Hidden again within the 500 ms: still one timer.
   CursorVisible(false);
   EXPECT_TRUE(TimerQueuedOnce());
   // The cursor was hidden at 1000 microseconds, so the clock now stands just over 500 ms later
   // and the timer callback finds the delay over.
   At(1000 + 500001);
   RunTimer();
   EXPECT_EQ(QELGamingMouse_GetState(), 5u);
   // Entering state 5 only queues the mode change; the new mode is in force after this run of the
   // loop.
   RunDue();
   EXPECT_FALSE(QELGamingMouse_IsAbsolute());
   EXPECT_TRUE(QELGamingMouse_IsConstrained());
   EXPECT_EQ(capture.Count("QELGamingMouse: switching mouse mode: relative constrained\n"), 1u);
   // The cursor shows again: state 3, absolute and unconstrained.
   CursorVisible(true);
   EXPECT_EQ(QELGamingMouse_GetState(), 3u);
   RunDue();
   EXPECT_TRUE(QELGamingMouse_IsAbsolute());
   EXPECT_FALSE(QELGamingMouse_IsConstrained());
   EXPECT_EQ(capture.Count("QELGamingMouse: Entering state 5\n"), 1u);
}

TEST_F(GamingMouseTest, TouchInStateFourKeepsItFromAdvancing)
{
   Restart({{"qel.gamingMouse.policy", "dynamic"}}, 1, 1, 0);
   CursorVisible(true);
   CursorVisible(false);
   ASSERT_EQ(QELGamingMouse_GetState(), 4u);
   // The cursor was hidden at time 0, so the 500 ms are well over and touch is the one thing that
   // holds the state back.
   At(600000);
   Filter(QELINPUTSTATE_FLAG_TOUCH);
   EXPECT_EQ(QELGamingMouse_GetState(), 4u);
   // The timer callback brings no record of its own. The touch seen in the last record still
   // counts, so the state stays at 4.
   RunTimer();
   EXPECT_EQ(QELGamingMouse_GetState(), 4u);
   // Without touch the next update moves on.
   Filter(0);
   EXPECT_EQ(QELGamingMouse_GetState(), 5u);
   // In state 5, touch goes back to 3.
   Filter(QELINPUTSTATE_FLAG_TOUCH);
   EXPECT_EQ(QELGamingMouse_GetState(), 3u);
}

TEST_F(GamingMouseTest, WarpRecordsLosePositionOnlyInRelativeMode)
{
   // The caps are the same in both rounds and the policy alone decides the mode, which is asserted
   // before the record is filtered. In relative mode the warp goes on without its absolute
   // position.
   for (bool relative : {false, true}) {
      SCOPED_TRACE(relative ? "relative" : "absolute");
      Restart({{"qel.gamingMouse.policy", relative ? "gaming" : "absolute"}}, 1, 1, 0);
      RunDue();
      ASSERT_EQ(QELGamingMouse_IsAbsolute(), !relative);
      QELInputState r;
      QELInputState_Init(&r);
      r.kind = QELINPUT_KIND_POINTER;
      r.flags = QELINPUTSTATE_FLAG_WARP;
      r.absolute = 1;
      r.x = 10;
      r.y = 20;
      QELInput_Lock();
      EXPECT_TRUE(QELGamingMouse_Filter(&r));
      QELInput_Unlock();
      EXPECT_EQ(r.absolute != 0, !relative);
   }
}

TEST_F(GamingMouseTest, AbsoluteFilterClearsPositionsTheConsoleCannotTake)
{
   // An absolute position is dropped when the console does not take absolute input, except on a
   // warp record, which keeps it even then.
   struct Row {
      uint8_t capsAbsolute;
      uint32_t flags;
      bool kept;
   } rows[] = {{1, 0, true}, {0, 0, false}, {0, QELINPUTSTATE_FLAG_WARP, true}};
   for (const Row &r : rows) {
      Restart({}, r.capsAbsolute, 1, 0);
      QELInputState rec;
      QELInputState_Init(&rec);
      rec.kind = QELINPUT_KIND_POINTER;
      rec.flags = r.flags;
      rec.absolute = 1;
      EXPECT_TRUE(QELGamingMouse_AbsoluteFilter(&rec));
      EXPECT_EQ(rec.absolute != 0, r.kept) << int(r.capsAbsolute) << " " << r.flags;
   }
}

TEST_F(GamingMouseTest, ARemoteHintChangeIsLoggedOnce)
{
   Restart({});
   // The capture starts after Restart, so messages from the power cycle and the first hint are not
   // counted.
   LogCapture capture;
   const uint8_t hint[2] = {0, 1};
   QELGamingMouse_UpdateRemoteHint(hint);
   QELGamingMouse_UpdateRemoteHint(hint);
   // 7 and 1 are both true, so this is the hint already held and nothing is logged.
   const uint8_t same[2] = {0, 7};  // compared as booleans
   QELGamingMouse_UpdateRemoteHint(same);
   EXPECT_EQ(capture.Count("QELGamingMouse: updated remote hint: relative constrained\n"), 1u);
}

}  // namespace
