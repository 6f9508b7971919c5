// The cursor position: the type choice, pokes, queries per coordinate space,
// the announcement to the SWB cursor, the blocked test, the clamp and the
// motion-ungrab check.
#include <optional>

#include "input/tests/cursorPositionFixture.h"

namespace {

// The outcome of the four position queries, used both for what was returned and for what a table
// row expects. The rows fill it by position, so the order of the fields matters: success flags,
// points, screen, window.
struct Answers {
   bool global, screen, host, window;
   QPoint g, s, h, w;
   int32_t screenId;
   uint32_t windowId;
};

Answers Ask()
{
   // Zeroing first makes the untouched results of a failed query predictable.
   Answers a{};
   // The global, screen and host queries share one hold of the cursor lock, so they describe the
   // same state. The window query is called after the lock is released.
   QELCursorPosition_Lock();
   a.global = QELCursorPosition_GetGlobalPositionLocked(&a.g);
   a.screen = QELCursorPosition_GetScreenPosition(&a.s, &a.screenId);
   a.host = QELCursorPosition_GetHostPosition(&a.h);
   QELCursorPosition_Unlock();
   a.window = QELCursorPosition_GetWindowPosition(&a.windowId, &a.w.x, &a.w.y);
   return a;
}

TEST_F(CursorPositionTest, AfterPowerOnNothingIsKnownAndNoneIsLoggedOnce)
{
   LogCapture log;
   // The type is worked out again and again while nothing is known, yet the NONE message may
   // appear just once over the three rounds.
   for (int i = 0; i < 3; i++) {
      Answers a = Ask();
      EXPECT_FALSE(a.global || a.screen || a.host || a.window);
      EXPECT_EQ(a.s.x, 0);
      EXPECT_EQ(a.s.y, 0);
      // Ask starts the screen ID at 0, so the -1 was written by the failed screen query: a caller
      // gets "no screen" and not screen 0.
      EXPECT_EQ(a.screenId, -1);
   }
   EXPECT_EQ(Type(), CURSOR_POSITION_NONE);
   EXPECT_EQ(log.Count("QELCursorPosition: Type: CURSOR_POSITION_NONE.\n"), 1u);
   EXPECT_TRUE(QELCursorPosition_IsLocal());  // no GRAPHIC store yet
}

TEST_F(CursorPositionTest, GraphicPositionIsRelativeToItsScreen)
{
   TwoScreens();
   QELCursorPosition_SetGraphicEnabled(1);
   // The same stored point gives two global positions. On screen 1 it is offset by the screen
   // origin, 1920 + 10 = 1930; with screen -1 it counts as global already and x stays 10.
   for (auto [screen, gx] : {std::pair{1, 1930}, {-1, 10}}) {
      QPoint p{10, 20};
      QELCursorPosition_PokeGraphic(&p, screen);
      EXPECT_EQ(Type(), CURSOR_POSITION_GRAPHIC);
      QPoint g;
      ASSERT_TRUE(QELCursorPosition_GetGlobalPosition(&g));
      EXPECT_EQ(g.x, gx);
      EXPECT_EQ(g.y, 20);
   }
}

TEST_F(CursorPositionTest, SevenBackdoorPokesTakeOverAndGraphicTakesBack)
{
   LogCapture log;
   TwoScreens();
   QELCursorPosition_SetGraphicEnabled(1);
   QPoint p{1, 1};
   QELCursorPosition_PokeGraphic(&p, 0);
   EXPECT_EQ(Type(), CURSOR_POSITION_GRAPHIC);
   SevenBackdoorPokes({500, 600});
   EXPECT_EQ(Type(), CURSOR_POSITION_BACKDOOR);
   EXPECT_EQ(log.Count("QELCursorPosition: Type: CURSOR_POSITION_BACKDOOR, count=7.\n"), 1u);
   // The enable and six stores make seven GRAPHIC pokes: the backdoor loses.
   for (int i = 0; i < 5; i++) {
      // Each point differs from the one before, because a repeated position would not count as a
      // poke. With the enable and the first store this makes 1 + 1 + 5 = 7.
      QPoint q{2 + i, 1};
      QELCursorPosition_PokeGraphic(&q, 0);
   }
   EXPECT_EQ(state->graphicPokes, 7u);
   // The backdoor's count is already back at 0 before the type is asked for again, so its earlier
   // seven pokes cannot win a second time.
   EXPECT_EQ(state->backdoorPokes, 0u);
   EXPECT_EQ(Type(), CURSOR_POSITION_GRAPHIC);
}

TEST_F(CursorPositionTest, AStaleBackdoorPositionGivesNone)
{
   TwoScreens();
   SevenBackdoorPokes({500, 600});
   // The age limit is exclusive: at 99999 microseconds the backdoor position still counts, at
   // 100000 it is stale.
   AdvanceUS(99999);
   EXPECT_EQ(Type(), CURSOR_POSITION_BACKDOOR);
   // New pokes renew the update time, so the next advance measures 100000 microseconds from here
   // and does not add to the first one.
   SevenBackdoorPokes({500, 600});
   AdvanceUS(100000);
   EXPECT_EQ(Type(), CURSOR_POSITION_NONE);
}

TEST_F(CursorPositionTest, GraphicPokesCountChangesWhileEnabled)
{
   QPoint p{3, 4};
   // While the GRAPHIC source is disabled, stores neither count as pokes nor make its position
   // valid.
   QELCursorPosition_PokeGraphic(&p, 0);
   QELCursorPosition_PokeGraphic(&p, 0);
   EXPECT_EQ(state->graphicPokes, 0u);
   EXPECT_EQ(state->graphicValid, 0);
   QELCursorPosition_SetGraphicEnabled(1);  // one poke
   QPoint q{5, 6};
   // The first store of the new point counts and the repeat does not, so with the enable the total
   // is 2.
   QELCursorPosition_PokeGraphic(&q, 0);
   QELCursorPosition_PokeGraphic(&q, 0);
   EXPECT_EQ(state->graphicPokes, 2u);
   EXPECT_EQ(state->graphicValid, 1);
}

TEST_F(CursorPositionTest, QueriesPerTypeAndSpace)
{
   // Each row writes one source straight into the state and lists the expected answer per
   // coordinate space. The one-to-one window has its origin at host (100, 100), so a global point
   // (40, 50) on screen 0 is host (140, 150) and window point (40, 50).
   struct Row {
      const char *name;
      std::function<void(QELCursorPositionState *)> set;
      Answers want;
   } rows[] = {
      {"local on screen 1",
       [](QELCursorPositionState *s) {
          // The two stored positions do not correspond, which shows where each answer comes from:
          // the window point (200, 100) is the host position less (100, 100), while the screen
          // point (10, 5) comes from the global one.
          s->localValid = 1;
          s->localGlobalPos = {1930, 5};
          s->localHostPos = {300, 200};
       },
       {true, true, true, true, {1930, 5}, {10, 5}, {300, 200}, {200, 100}, 1, 1}},
      {"remote on screen 0",
       [](QELCursorPositionState *s) {
          s->remoteValid = 1;
          s->remoteScreenId = 0;
          s->remotePos = {40, 50};
       },
       {true, true, true, true, {40, 50}, {40, 50}, {140, 150}, {40, 50}, 0, 1}},
      {"remote on an undefined screen",
       [](QELCursorPositionState *s) {
          // Screen 7 is not defined, so its origin is unknown. The screen-relative answer needs no
          // conversion and still succeeds; the other three queries fail.
          s->remoteValid = 1;
          s->remoteScreenId = 7;
          s->remotePos = {40, 50};
       },
       {false, true, false, false, {}, {40, 50}, {}, {}, 7, 0}},
      {"graphic in global coordinates",
       [](QELCursorPositionState *s) {
          // Screen -1 marks the position as global. The screen query then hands back the same
          // coordinates with screen -1 and does not look for the screen that holds them.
          s->graphicValid = s->graphicEnabled = 1;
          s->graphicScreenId = -1;
          s->graphicPos = {60, 70};
       },
       {true, true, true, true, {60, 70}, {60, 70}, {160, 170}, {60, 70}, -1, 1}},
      {"backdoor", [](QELCursorPositionState *) { SevenBackdoorPokes({1900, 9}); },
       {true, true, true, true, {1900, 9}, {1900, 9}, {2000, 109}, {1900, 9}, 0, 1}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // Rows must not see each other's sources, so the windows and screens are cleared and the
      // cursor position is power-cycled before the set-up is built again.
      SWBTest_Clear();
      QELCursorPosition_PowerOff();
      QELCursorPosition_PowerOn();
      TwoScreens();
      SWBTest_AddWindow(OneToOneWindow());
      state->windowId = 1;
      r.set(state);
      Answers a = Ask();
      const Answers &w = r.want;
      // The success flags are asserted before any coordinates, since a point means something only
      // when its query succeeded. A mismatch here ends the test, and the trace names the row.
      ASSERT_EQ(a.global, w.global);
      ASSERT_EQ(a.screen, w.screen);
      ASSERT_EQ(a.host, w.host);
      ASSERT_EQ(a.window, w.window);
      if (w.global) {
         EXPECT_EQ(a.g.x, w.g.x);
         EXPECT_EQ(a.g.y, w.g.y);
      }
      if (w.screen) {
         EXPECT_EQ(a.screenId, w.screenId);
         EXPECT_EQ(a.s.x, w.s.x);
         EXPECT_EQ(a.s.y, w.s.y);
      }
      if (w.host) {
         EXPECT_EQ(a.h.x, w.h.x);
         EXPECT_EQ(a.h.y, w.h.y);
      }
      if (w.window) {
         EXPECT_EQ(a.windowId, w.windowId);
         EXPECT_EQ(a.w.x, w.w.x);
         EXPECT_EQ(a.w.y, w.w.y);
      }
   }
}

TEST_F(CursorPositionTest, LocalEchoWindow)
{
   // A GRAPHIC store that follows local motion closely is taken as its echo, so the position still
   // counts as local. The window is 10000 microseconds, exclusive: a gap of 9999 is local, 10000
   // is not.
   state->localMotionTime = 1000;
   state->graphicTime = 1000 + 9999;
   EXPECT_TRUE(QELCursorPosition_IsLocal());
   state->graphicTime = 1000 + 10000;
   EXPECT_FALSE(QELCursorPosition_IsLocal());
   state->localValid = 1;
   EXPECT_TRUE(QELCursorPosition_IsLocal());  // the type is LOCAL
}

// ---------------------------------------------------------------- ranks

TEST_F(CursorPositionTest, TheBackdoorAndTheTypeChoiceNestNoLock)
{
   TwoScreens();
   SWBTest_AddWindow(OneToOneWindow());
   // Ranks are checked in every build: a violation would stop the process.
   for (int i = 0; i < 7; i++) {
      // Each write is a new position and the loop runs after it, so the backdoor's path and its
      // queued client both go through the rank checks seven times.
      QEL_BackdoorSetPtr(100 + i, 100);
      loop->Run();
   }
   EXPECT_EQ(Type(), CURSOR_POSITION_BACKDOOR);
   state->windowId = 1;
   state->motionUngrabEnabled = 1;
   QELCursorPosition_CheckMotionUngrab();
   SWBCursorPos p{1, 5, 5, 0};
   SWBCursor_SetCursorPos(&p);
   EXPECT_EQ(SWBCursor_GetCursorPos()->x, 5);
}

using CursorPositionDeathTest = CursorPositionTest;

// The backdoor's time must be asked for before the cursor lock is taken, never under it. The
// statement dies in a child process, so the cursor lock is not left held in this one.
TEST_F(CursorPositionDeathTest, AskingTheBackdoorUnderTheCursorLockBreaksRank)
{
   EXPECT_DEATH(
      {
         QELCursorPosition_Lock();
         QELBackdoorPtr_GetLastUpdateTime();
      },
      "rank violation");
}

// ---------------------------------------------------------------- announcement

TEST_F(CursorPositionTest, MovesAreCoalescedAndVisibilityIsAnnouncedAtOnce)
{
   TwoScreens();
   QELCursorPosition_SetGraphicEnabled(1);  // visible: at once
   ASSERT_EQ(loop->Queued().size(), 1u);
   EXPECT_EQ(loop->Queued()[0].delayUS, 0u);
   loop->Run();
   EXPECT_EQ(SWBCursor_GetCursorPos()->visible, 1);
   QPoint a{10, 10}, b{20, 30};
   // Two moves before the loop runs share one client with a delay of 1000 microseconds. The
   // callback reads the position when it runs, so the last point, (20, 30), is announced and (10,
   // 10) is skipped.
   QELCursorPosition_PokeGraphic(&a, 0);
   QELCursorPosition_PokeGraphic(&b, 0);
   ASSERT_EQ(loop->Queued().size(), 1u);
   EXPECT_EQ(loop->Queued()[0].delayUS, 1000u);
   // The visibility announcement may have been logged already, so the check below is on the
   // increase and not on the total.
   size_t notices = QELStubLog_Count("QELHostCursor_SWBNotifyCursorPos");
   EXPECT_EQ(loop->Run(), 1u);
   EXPECT_EQ(QELStubLog_Count("QELHostCursor_SWBNotifyCursorPos"), notices + 1);
   EXPECT_EQ(SWBCursor_GetCursorPos()->x, 20);
   EXPECT_EQ(SWBCursor_GetCursorPos()->y, 30);
   // The same position again schedules nothing.
   size_t queues = loop->Queues();
   QELCursorPosition_PokeGraphic(&b, 0);
   EXPECT_EQ(loop->Queues(), queues);
}

TEST_F(CursorPositionTest, AVisibilityChangeReschedulesAPendingMove)
{
   TwoScreens();
   SevenBackdoorPokes({50, 60});
   QELCursorPosition_Refresh();
   ASSERT_EQ(loop->Queued().size(), 1u);
   EXPECT_EQ(loop->Queued()[0].delayUS, 1000u);
   // Enabling the absolute pointer makes the cursor visible, and that must not wait for the
   // pending move. The queued client is removed and queued again with no delay, and the one
   // callback then announces both the visibility and the position (50, 60).
   QELCursorPosition_SetAbsolutePointerEnabled(1);  // the gaming mouse is absolute
   EXPECT_EQ(loop->Removals(), 1u);
   ASSERT_EQ(loop->Queued().size(), 1u);
   EXPECT_EQ(loop->Queued()[0].delayUS, 0u);
   loop->Run();
   const SWBCursorPos *p = SWBCursor_GetCursorPos();
   EXPECT_EQ(p->visible, 1);
   EXPECT_EQ(p->x, 50);
   EXPECT_EQ(p->screenId, 0);
}

TEST_F(CursorPositionTest, TheCallbackAnnouncesNoneButNotAFailedConversion)
{
   // With no source the position is unknown, yet the absolute pointer still makes the cursor
   // visible. That is announced with position 0 and screen -1.
   state->absolutePointerEnabled = 1;
   QELCursorPosition_NotifyCB(nullptr);
   const SWBCursorPos *p = SWBCursor_GetCursorPos();
   EXPECT_EQ(p->visible, 1);
   EXPECT_EQ(p->x, 0);
   EXPECT_EQ(p->screenId, -1);
   // A backdoor position with no screen to find: nothing is announced.
   state->absolutePointerEnabled = 0;
   // This test adds no screens, so the backdoor position cannot be converted. The callback gives
   // up before announcing, and both the SWB cursor and lastAnnounced keep visible = 1 although the
   // pointer is no longer absolute.
   SevenBackdoorPokes({50, 60});
   QELCursorPosition_NotifyCB(nullptr);
   EXPECT_EQ(SWBCursor_GetCursorPos()->visible, 1);
   EXPECT_EQ(state->lastAnnounced.visible, 1);
}

// ---------------------------------------------------------------- motion ungrab

TEST_F(CursorPositionTest, BlockedTest)
{
   // The preference, a relative gaming mouse and a constrained one each block on their own. A held
   // button needs either the run-time permission or the setting; a held key depends on its own
   // setting. The numbers follow the order of the fields.
   struct Row {
      const char *name;
      uint8_t button, key, allowRuntime, allowSetting, pref, relative, allowKey, constrained;
      bool blocked;
   } rows[] = {
      {"nothing held", 0, 0, 0, 0, 1, 0, 1, 0, false},
      {"button, no permission", 1, 0, 0, 0, 1, 0, 1, 0, true},
      {"button, run-time permission", 1, 0, 1, 0, 1, 0, 1, 0, false},
      {"button, setting", 1, 0, 0, 1, 1, 0, 1, 0, false},
      {"preference off", 0, 0, 1, 1, 0, 0, 1, 0, true},
      {"relative gaming mouse", 0, 0, 1, 1, 1, 1, 1, 0, true},
      {"key, setting off", 0, 1, 1, 1, 1, 0, 0, 0, true},
      {"key, setting on", 0, 1, 1, 1, 1, 0, 1, 0, false},
      {"constrained", 0, 0, 1, 1, 1, 0, 1, 1, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The inputs live in the settings, the knobs and the state, and would carry over to the next
      // row, so each row sets the whole group.
      QELCursorPosition_AllowButtonDownMotionUngrab(r.allowRuntime);
      Settings({{"qel.allowButtonDownMotionUngrab", r.allowSetting ? "TRUE" : "FALSE"},
                {"qel.allowKeyDownMotionUngrab", r.allowKey ? "TRUE" : "FALSE"}});
      gQEL.grabPolicy.motionUngrab = r.pref;
      gQELStubKnobs.gamingMouseRelative = r.relative;
      QELInputStandIn_SetGamingMouseConstrained(r.constrained);
      EXPECT_EQ(QELCursorPosition_MotionUngrabBlocked(r.button, r.key), r.blocked);
      // The second form takes the key from the state instead of an argument, and must give the
      // same answer.
      state->keyDown = r.key;
      EXPECT_EQ(QELCursorPosition_IsMotionUngrabBlocked(r.button), r.blocked);
   }
}

class MotionUngrabTest : public CursorPositionTest {
protected:
   void SetUp() override
   {
      CursorPositionTest::SetUp();
      TwoScreens();
      SWBWindowDef w = OneToOneWindow();
      // The region is in window coordinates and covers the first 10 by 10 pixels. The pointer is
      // kept in clip as well, so that TearDown can release it.
      w.ungrabRegion = clip = SWBClipObject_CreateFromString("0 0 10 10");
      ASSERT_NE(w.ungrabRegion, nullptr);
      SWBTest_AddWindow(w);
      state->windowId = 1;
      state->localValid = 1;
      state->pointerAbsolute = 1;
      state->motionUngrabEnabled = 1;
      QEL_BackdoorGetPtr();  // the guest has polled
   }
   void TearDown() override
   {
      // The window refers to the region, so the windows go before the region is released.
      SWBTest_Clear();
      SWBClipObject_Release(clip);
      CursorPositionTest::TearDown();
   }
   void Host(QPoint h)
   {
      state->localHostPos = h;
      // A chosen type is kept until it is reset. Clearing it makes the next check choose again,
      // with the local position that SetUp marked valid.
      state->type = CURSOR_POSITION_NONE;
   }
   size_t UngrabsQueued()
   {
      size_t n = 0;
      // Announcements may be queued on the same loop, so the clients are told apart by their
      // callback.
      for (const auto &c : loop->Queued()) {
         n += c.fn == QELCursorPosition_UngrabCB;
      }
      return n;
   }
   SWBClipObject *clip = nullptr;
};

TEST_F(MotionUngrabTest, InsideTheWindowOnlyItsUngrabRegionUngrabs)
{
   // Host (600, 600) is window point (500, 500), far outside the 10 by 10 region, so the pointer
   // stays grabbed.
   Host({600, 600});  // inside, outside the region
   QELCursorPosition_CheckMotionUngrab();
   EXPECT_EQ(UngrabsQueued(), 0u);
   Host({105, 105});  // window point (5, 5): in the region
   QELCursorPosition_CheckMotionUngrab();
   EXPECT_EQ(UngrabsQueued(), 1u);
}

TEST_F(MotionUngrabTest, OutsideEveryWindowUngrabsOnce)
{
   Host({5000, 5000});
   QELCursorPosition_CheckMotionUngrab();
   // The first check leaves the ungrab pending, and the second sees that and queues nothing more.
   // While it is pending a new asynchronous grab is refused too; running the callback ends that
   // state.
   QELCursorPosition_CheckMotionUngrab();
   EXPECT_EQ(UngrabsQueued(), 1u);
   EXPECT_TRUE(QELCursorPosition_IsUngrabPending());
   QPoint pt{1, 1};
   EXPECT_FALSE(QELBackdoorPtr_AsyncNotifyGrab(3, &pt, [](uint32_t, const QPoint *) {}));
   loop->Run();
   EXPECT_EQ(QELStubLog_Count("QEL_Ungrab"), 1u);
   EXPECT_FALSE(QELCursorPosition_IsUngrabPending());
}

TEST_F(MotionUngrabTest, AHeldButtonWithoutPermissionSendsOneWarpNotice)
{
   state->buttonDown = 1;
   Host({5000, 5000});
   // The blocked check repeats on each motion, but the warp notice goes out once and not three
   // times.
   for (int i = 0; i < 3; i++) {
      QELCursorPosition_CheckMotionUngrab();
   }
   EXPECT_EQ(QELStubLog_Count("QELControlMgr_NotifyCursorWarp"), 1u);
   EXPECT_EQ(UngrabsQueued(), 0u);
   // Setting the permission arms the notice again even when the value stays false, so the next
   // blocked check sends a second one.
   QELCursorPosition_AllowButtonDownMotionUngrab(false);
   QELCursorPosition_CheckMotionUngrab();
   EXPECT_EQ(QELStubLog_Count("QELControlMgr_NotifyCursorWarp"), 2u);
   QELCursorPosition_AllowButtonDownMotionUngrab(true);
   QELCursorPosition_CheckMotionUngrab();
   EXPECT_EQ(UngrabsQueued(), 1u);
   loop->Run();
   EXPECT_EQ(QELStubLog_Count("QELControlMgr_NotifyUngrab"), 1u);  // with the button held
}

TEST_F(MotionUngrabTest, TheClampKeepsThePointInTheWindow)
{
   // The window spans host x 100 to 2019. The point at 2040 is pulled back to the last column
   // inside, 100 + 1919, and not to the edge 2020, which is already outside.
   QPoint h{100 + 1920 + 20, 300};
   EXPECT_TRUE(QELCursorPosition_ClampToWindow(&h, 1));
   EXPECT_EQ(h.x, 100 + 1919);
   EXPECT_EQ(h.y, 300);
   QPoint inside{500, 300};
   EXPECT_FALSE(QELCursorPosition_ClampToWindow(&inside, 1));
   EXPECT_EQ(inside.x, 500);
   QPoint free{100 + 1920 + 20, 300};
   EXPECT_FALSE(QELCursorPosition_ClampToWindow(&free, 0));  // not blocked: no clamp
}

}  // namespace
