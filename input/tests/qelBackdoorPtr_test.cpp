// The backdoor pointer: the guest's reads and writes, remote and
// asynchronous grabs, and the packing of the answer word.
#include "input/tests/cursorPositionFixture.h"

namespace {

using BackdoorTest = CursorPositionTest;

TEST_F(BackdoorTest, TheFirstReadIsTheNoPositionWord)
{
   EXPECT_FALSE(QELBackdoorPtr_GuestHasPolled());
   // Both halves are 0xFF9C, which is -100 as a signed 16-bit number, so the word packs (-100,
   // -100). The read itself marks the guest as having polled, hence the checks before and after
   // it.
   EXPECT_EQ(QEL_BackdoorGetPtr(), 0xFF9CFF9Cu);
   EXPECT_TRUE(QELBackdoorPtr_GuestHasPolled());
}

TEST_F(BackdoorTest, ARemoteGrabIsAnsweredThenForwardedOnce)
{
   const int32_t xy[2] = {10, 20};
   // A remote grab holds its position back for one read: the guest first gets the no-position
   // word, then 10 * 65536 + 20 = 655380 on both later reads.
   QELBackdoorPtr_NotifyRemoteGrab(xy);
   EXPECT_EQ(QEL_BackdoorGetPtr(), QELBACKDOOR_NO_POSITION);
   EXPECT_EQ(QEL_BackdoorGetPtr(), 10u * 65536 + 20);
   EXPECT_EQ(QEL_BackdoorGetPtr(), 10u * 65536 + 20);
   // The first write after the remote grab queues one main-loop client. Running it clears
   // remoteState, so the later write of (31, 41) moves the cursor position but is not forwarded.
   QEL_BackdoorSetPtr(30, 40);
   QEL_BackdoorSetPtr(30, 40);  // the client is queued already
   EXPECT_EQ(loop->Queues(), 1u);
   EXPECT_EQ(loop->Run(), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRemoteMgr_ForwardPointerPos(30,40)"), 1u);
   EXPECT_EQ(QELBackdoorPtr_ViewForTest().remoteState, 0);
   QEL_BackdoorSetPtr(31, 41);
   loop->Run();
   EXPECT_EQ(QELStubLog_Count("QELRemoteMgr_ForwardPointerPos(31,41)"), 0u);
   EXPECT_EQ(state->backdoorPos.x, 31);  // the cursor position has it
   EXPECT_EQ(state->backdoorPokes, 3u);  // the grab and two writes
}

// The grab callback is a lambda without captures, so it reports through these globals.
uint32_t gGrabCalls;
bool gGrabUnderQELLock;
uint32_t gGrabWindow;
QPoint gGrabPoint;

TEST_F(BackdoorTest, AnAsynchronousGrabMapsAtTheNextRead)
{
   TwoScreens();
   SWBWindowDef w = SWBTest_Window(3, {0, 0, 1280, 1024}, {0, 0, 1280, 1024});
   w.srcScreenId = 1;
   SWBTest_AddWindow(w);
   gGrabCalls = 0;
   QPoint at{5, 5};
   ASSERT_TRUE(QELBackdoorPtr_AsyncNotifyGrab(3, &at, [](uint32_t window, const QPoint *p) {
      gGrabCalls++;
      gGrabUnderQELLock = QEL_IsLocked();
      gGrabWindow = window;
      gGrabPoint = *p;
   }));
   QEL_Unlock();  // the callback must take qelLock itself
   // This read maps the grab point: (5, 5) in window 3 is (5, 5) on screen 1, so the global x is
   // 1920 + 5 = 1925. The second read finds the mapping done, which is why the callback count
   // stays at 1.
   uint32_t word = QEL_BackdoorGetPtr();
   EXPECT_EQ(word, 1925u * 65536 + 5);  // screen 1 starts at x 1920
   EXPECT_EQ(QEL_BackdoorGetPtr(), word);
   QEL_Lock();
   EXPECT_EQ(gGrabCalls, 1u);
   EXPECT_TRUE(gGrabUnderQELLock);
   EXPECT_EQ(gGrabWindow, 3u);
   EXPECT_EQ(gGrabPoint.x, 5);
   EXPECT_EQ(gGrabPoint.y, 5);
   EXPECT_EQ(state->backdoorPos.x, 1925);
   EXPECT_EQ(state->backdoorPokes, 0u);  // handed over without a poke
   QELBackdoorPtr_NotifyUngrab();
   EXPECT_EQ(QELBackdoorPtr_ViewForTest().grabWindow, -1);
   EXPECT_EQ(QEL_BackdoorGetPtr(), QELBACKDOOR_NO_POSITION);
}

TEST_F(BackdoorTest, NegativeCoordinatesPackIntoTheirHalves)
{
   // Each half keeps the low 16 bits of its coordinate: INT32_MIN ends in 0x0000, INT32_MAX in
   // 0xFFFF, and 0x12345 becomes 0x2345. A negative y must not spill into x, as the 7 that stays
   // 0x0007 shows.
   struct Row {
      int32_t x, y;
      uint32_t word;
   } rows[] = {
      {7, -1, 0x0007FFFF},
      {-1, 7, 0xFFFF0007},
      {INT32_MIN, INT32_MAX, 0x0000FFFF},
      {0x12345, -0x10000, 0x23450000},
   };
   for (const Row &r : rows) {
      const int32_t xy[2] = {r.x, r.y};
      QELBackdoorPtr_NotifyRemoteGrab(xy);
      QEL_BackdoorGetPtr();  // the no-position answer after a remote grab
      EXPECT_EQ(QEL_BackdoorGetPtr(), r.word) << r.x << "," << r.y;
   }
}

TEST_F(BackdoorTest, AGrabPointThatCannotBeMappedKeepsThePosition)
{
   LogCapture log;
   QPoint at{5, 5};
   // No window 9 was added, so the point has nothing to map through.
   QELBackdoorPtr_NotifyGrab(9, &at);
   EXPECT_EQ(log.Count("QELBackdoorPtr: Failed to map grab point to virtual coordinates.\n"), 1u);
   EXPECT_EQ(QEL_BackdoorGetPtr(), QELBACKDOOR_NO_POSITION);
}

TEST_F(BackdoorTest, ARemoteUngrabMakesTheBackdoorStale)
{
   TwoScreens();
   // Each remote grab counts as a poke, so the loop gives the backdoor the seven pokes with which
   // it is chosen.
   for (int i = 0; i < 7; i++) {
      const int32_t xy[2] = {10 + i, 20};
      QELBackdoorPtr_NotifyRemoteGrab(xy);
   }
   EXPECT_EQ(Type(), CURSOR_POSITION_BACKDOOR);
   QELBackdoorPtr_NotifyRemoteUngrab();
   EXPECT_EQ(QELBackdoorPtr_GetLastUpdateTime(), 0u);
   EXPECT_EQ(state->backdoorTime, 0u);
   // The chosen type lives until the next reset; chosen again, the backdoor
   // position is stale.
   EXPECT_EQ(Type(), CURSOR_POSITION_BACKDOOR);
   state->type = CURSOR_POSITION_NONE;
   EXPECT_EQ(Type(), CURSOR_POSITION_NONE);
}

TEST_F(BackdoorTest, AnAsynchronousGrabIsRefusedWhileAnUngrabIsPending)
{
   state->ungrabPending = 1;
   QPoint at{5, 5};
   EXPECT_FALSE(QELBackdoorPtr_AsyncNotifyGrab(3, &at, [](uint32_t, const QPoint *) {}));
   // A refused grab leaves no trace: no window, no point waiting to be mapped and no callback.
   QELBackdoorPtrView v = QELBackdoorPtr_ViewForTest();
   EXPECT_EQ(v.grabWindow, -1);
   EXPECT_TRUE(v.grabPointMapped);
   EXPECT_FALSE(v.callbackSet);
   state->ungrabPending = 0;
}

}  // namespace
