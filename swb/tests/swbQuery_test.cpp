// Geometry queries over a small desktop: two screens side by side and a
// group of three windows.
#include <climits>

#include "swb/tests/swbTestFixture.h"

namespace {

// The desktop runs from x 0 to 3200, with the screens meeting at 1920. On the host, window 1
// covers (100, 100) to (1060, 640) and window 2 covers (2000, 100) to (2640, 580). The expected
// numbers below follow from these.
class SWBQueryTest : public SWBTest {
protected:
   void SetUp() override
   {
      SWBTest::SetUp();
      SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
      SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
      // Window 1 shows screen 0 at half size; 2 and 3 show parts of the
      // desktop. All three are one group.
      SWBWindowDef w1 = SWBTest_Window(1, {0, 0, 960, 540}, {0, 0, 1920, 1080});
      w1.srcScreenId = 0;
      w1.groupId = 4;
      w1.flags = SWB_WINDOW_HAS_ORIGIN;
      w1.hostOrigin = QPoint{100, 100};
      // Window 2 shows the left part of screen 1 at full size, but through desktop coordinates and
      // without a source screen of its own.
      SWBWindowDef w2 = SWBTest_Window(2, {0, 0, 640, 480}, {1920, 0, 2560, 480});
      w2.groupId = 4;
      w2.flags = SWB_WINDOW_HAS_ORIGIN;
      w2.hostOrigin = QPoint{2000, 100};
      // Window 3 has no host origin, so it belongs to the group but cannot be reached from a host
      // point.
      SWBWindowDef w3 = SWBTest_Window(3, {0, 0, 100, 100}, {0, 0, 100, 100});
      w3.groupId = 4;
      SWBTest_AddWindow(w1);
      SWBTest_AddWindow(w2);
      SWBTest_AddWindow(w3);
   }
};

TEST_F(SWBQueryTest, Normalisation)
{
   const QRect screen{0, 0, 1920, 1080};
   // A point maps from the middle of its pixel: (0 + 0.5) x 65535 / 1920 is 17.07, giving 17, and
   // 1919 gives 65517. Clamping first moves 1920 back to the last pixel, 1919, hence the same
   // result.
   struct Row {
      QRect rect;
      QPoint in;
      bool clamp;
      bool ok;
      int32_t x;
   } toNormal[] = {
      {screen, {0, 0}, false, true, 17},
      {screen, {1919, 0}, false, true, 65517},
      {{0, 0, 1, 1}, {0, 0}, false, true, 32767},
      {screen, {1920, 0}, false, false, 0},
      {screen, {1920, 0}, true, true, 65517},
      {{0, 0, 65536, 1}, {40000, 0}, false, true, 39999},
   };
   for (const Row &r : toNormal) {
      QPoint out{-1, -1};
      EXPECT_EQ(SWBQuery_PointToNormalized(&r.in, &r.rect, r.clamp, &out), r.ok) << r.in.x;
      if (r.ok) {
         EXPECT_EQ(out.x, r.x) << r.in.x;
      }
   }
   // The way back has no half pixel, so 65535 gives the right edge, 1920, one past the last pixel.
   // The wide rectangles need 64 bits: 32768 x 262144 alone is 2 to the power of 33.
   Row fromNormal[] = {
      {screen, {65535, 0}, false, true, 1920},
      {screen, {0, 0}, false, true, 0},
      {screen, {65536, 0}, false, false, 0},
      {screen, {-5, 0}, true, true, 0},
      {{0, 0, 262144, 1}, {65535, 0}, false, true, 262144},
      {{0, 0, 262144, 1}, {32768, 0}, false, true, 131074},
   };
   for (const Row &r : fromNormal) {
      QPoint out{-1, -1};
      EXPECT_EQ(SWBQuery_NormalizedToPoint(&r.in, &r.rect, r.clamp, &out), r.ok) << r.in.x;
      if (r.ok) {
         EXPECT_EQ(out.x, r.x) << r.in.x;
      }
   }
}

TEST_F(SWBQueryTest, NearestScreen)
{
   SWBScreenDef s{};
   QPoint p{};
   QPoint inSecond{2000, 10};
   ASSERT_TRUE(SWBQuery_FindScreen(&inSecond, false, &p, &s));
   EXPECT_EQ(s.id, 1u);
   // Points come back relative to the screen found: 2000 - 1920 = 80.
   EXPECT_EQ(p.x, 80);
   QPoint farRight{5000, 2000};
   EXPECT_FALSE(SWBQuery_FindScreen(&farRight, false, nullptr, nullptr));
   ASSERT_TRUE(SWBQuery_FindScreen(&farRight, true, &p, &s));
   EXPECT_EQ(s.id, 1u);
   EXPECT_EQ(p.x, 1279) << "right - 1 - left";
   EXPECT_EQ(p.y, 1023);
   // Equal distance from both screens: the lower id.
   QPoint below{1920, 1200};
   ASSERT_TRUE(SWBQuery_FindScreen(&below, true, nullptr, &s));
   EXPECT_EQ(s.id, 0u);
   QRect bounds;
   // The bounds enclose both screens, so the right edge is 1920 + 1280.
   SWBQuery_GetScreenBounds(&bounds);
   EXPECT_EQ(bounds.right, 3200);
}

TEST_F(SWBQueryTest, HostPointFlags)
{
   // In these rows 0x04 appears when the point lies inside a window and 0x02 when that is the
   // start window, while 0x08 and 0x10 appear just on the border. Points outside succeed too, with
   // 0x01 alone.
   struct Row {
      const char *name;
      uint32_t start;
      QPoint host;
      bool ok;
      uint32_t window;
      uint32_t flags;
   } rows[] = {
      {"inside the start window", 1, {150, 150}, true, 1, 0x07},
      {"on the start window's border", 1, {100, 300}, true, 1, 0x0F | 0x10},
      {"inside another window of the group", 1, {2100, 150}, true, 2, 0x05},
      {"adjacent to the start window", 1, {99, 300}, true, 1, 0x01},
      {"far outside: the nearer window", 1, {50000, 50000}, true, 1, 0x01},
   };
   for (const Row &r : rows) {
      // id goes in as the start window and comes out as the window chosen, so it is set afresh for
      // each row.
      uint32_t id = r.start, flags = 0;
      QPoint out{};
      EXPECT_EQ(SWBQuery_MapHostPointToWindow(&r.host, &id, &out, &flags), r.ok) << r.name;
      EXPECT_EQ(id, r.window) << r.name;
      EXPECT_EQ(flags, r.flags) << r.name;
   }
   // A start window without an origin, alone in its group.
   SWBTest_AddWindow(SWBTest_Window(8, {0, 0, 10, 10}, {0, 0, 10, 10}));
   // The odd starting value shows whether a failed call writes to flags.
   uint32_t id = 8, flags = 0xAA;
   QPoint host{5, 5}, out{};
   EXPECT_FALSE(SWBQuery_MapHostPointToWindow(&host, &id, &out, &flags));
   EXPECT_EQ(flags, 0xAAu) << "flags untouched";
   EXPECT_TRUE(SWBQuery_IsWindowAlone(8));
}

TEST_F(SWBQueryTest, PointsAndRectanglesBetweenSpaces)
{
   QPoint g{};
   // Window 1 shows the desktop at half size, so window coordinates double: 480 becomes 960 and
   // 270 becomes 540.
   QPoint wp{480, 270};
   ASSERT_TRUE(SWBQuery_MapWindowPointToGlobal(1, &wp, &g));
   EXPECT_EQ(g.x, 960);
   EXPECT_EQ(g.y, 540);
   SWBScreenDef s{};
   QPoint sp{};
   QPoint w2p{320, 0};
   ASSERT_TRUE(SWBQuery_FindScreenForWindowPoint(2, &w2p, false, &s, &sp));
   EXPECT_EQ(s.id, 1u);
   EXPECT_EQ(sp.x, 320);

   // A screen point through the group.
   SWBWindowDef def{};
   QPoint out{};
   // This point is (2020, 100) on the desktop, outside the start window 1, so the search moves on
   // to window 2, where x is 2020 - 1920 = 100.
   QPoint onSecond{100, 100};
   ASSERT_TRUE(SWBQuery_MapScreenPointToWindow(1, &onSecond, 1, &def, &out));
   EXPECT_EQ(def.id, 2u);
   EXPECT_EQ(def.privateData, nullptr);
   EXPECT_EQ(out.x, 100);
   // Windows 1 and 3 both show this point. The result 25, half of 50, shows that the start window
   // wins; window 3 would give 50.
   QPoint global{50, 60};
   ASSERT_TRUE(SWBQuery_MapGlobalPointToWindow(&global, 1, &def, &out));
   EXPECT_EQ(def.id, 1u);
   EXPECT_EQ(out.x, 25);

   // Rectangles: screen 0 to window 1 and back, with and without overlap.
   const SWBWindow *w1 = SWBWindow_GetWindow(1);
   QRect r{100, 100, 300, 300}, mapped{}, clipped{};
   ASSERT_TRUE(SWBQuery_MapScreenRectToWindow(0, &r, &w1->def, &mapped, &clipped));
   EXPECT_TRUE(Rect_IsEqual(&mapped, &(const QRect &)QRect{50, 50, 150, 150}));
   // The clipped rectangle is in screen coordinates, and it equals the input because window 1
   // shows all of screen 0.
   EXPECT_TRUE(Rect_IsEqual(&clipped, &r));
   QRect elsewhere{100, 100, 300, 300};
   EXPECT_FALSE(SWBQuery_MapScreenRectToWindow(1, &elsewhere, &w1->def, &mapped, nullptr))
      << "window 1 shows screen 0 only";
   QRect back{}, covered{};
   QRect dest{50, 50, 150, 150};
   ASSERT_TRUE(SWBQuery_MapWindowRectToScreen(&w1->def, &dest, 0, &back, &covered));
   EXPECT_TRUE(Rect_IsEqual(&back, &(const QRect &)QRect{100, 100, 300, 300}));
   EXPECT_FALSE(SWBQuery_MapWindowRectToScreen(&w1->def, &dest, 1, &back, &covered));
   // A failed mapping empties the output, so the rectangle from the call before does not survive
   // in it.
   EXPECT_TRUE(Rect_IsEmpty(&back));

   EXPECT_EQ(SWBQuery_GetWindowScreen(&w1->def), 0u);
   // The answer is the window's own source screen. Window 2 has none, even though all it shows
   // lies on screen 1.
   EXPECT_EQ(SWBQuery_GetWindowScreen(&SWBWindow_GetWindow(2)->def), SWB_INVALID_ID);
   EXPECT_TRUE(SWBQuery_IsWindowScaled(1));
   EXPECT_FALSE(SWBQuery_IsWindowScaled(3));
}

TEST_F(SWBQueryTest, HostMappingSaturates)
{
   SWBWindow *w2 = SWBWindow_GetWindow(2);
   // The sum would pass INT32_MAX by 500 and must stop there instead of wrapping to a negative
   // value.
   w2->def.hostOrigin = QPoint{INT32_MAX - 500, 0};
   QPoint p{1000, 0}, out{};
   ASSERT_TRUE(SWBQuery_MapWindowPointToHost(2, &p, &out));
   EXPECT_EQ(out.x, INT32_MAX);
   EXPECT_FALSE(SWBQuery_MapWindowPointToHost(3, &p, &out)) << "no origin";
   // Pixel rectangles in 64 bits.
   SWBWindowDef big = w2->def;
   // In 32 bits 640 x 0x80000001 wraps round to 640, which would look like a valid width, so only
   // a 64-bit product reaches the limit.
   big.pixelScale = 0x80000001u;
   QRect pr{};
   SWBQuery_GetWindowPixelRect(&big, &pr);
   EXPECT_EQ(pr.right, INT32_MAX);
}

// Id 0 is asked for throughout, since it is a usable id and must fail because the tables are
// empty, not because the id is out of range.
TEST_F(SWBTest, EmptyTablesAnswerNotFound)
{
   QPoint p{1, 1}, out{};
   SWBScreenDef s{};
   SWBWindowDef w{};
   // The rectangle starts with other values, so the zeros expected below must have been written by
   // the call.
   QRect r{1, 1, 1, 1};
   uint32_t id = 0, flags = 0;
   EXPECT_EQ(SWBQuery_GetNumWindows(), 0u);
   SWBQuery_GetScreenBounds(&r);
   EXPECT_TRUE(Rect_IsEqual(&r, &(const QRect &)QRect{0, 0, 0, 0}));
   // Clamping does not help here, as there is no nearest screen to fall back on.
   EXPECT_FALSE(SWBQuery_FindScreen(&p, true, &out, &s));
   EXPECT_FALSE(SWBQuery_FindScreenForWindowPoint(0, &p, true, &s, &out));
   EXPECT_FALSE(SWBQuery_MapWindowPointToGlobal(0, &p, &out));
   EXPECT_FALSE(SWBQuery_MapWindowPointToHost(0, &p, &out));
   EXPECT_FALSE(SWBQuery_MapHostPointToWindow(&p, &id, &out, &flags));
   EXPECT_FALSE(SWBQuery_GetWindow(0, &w));
   EXPECT_FALSE(SWBQuery_IsWindowScaled(0));
   EXPECT_FALSE(SWBQuery_GetScreen(0, &s));
   EXPECT_FALSE(SWBQuery_IsWindowAlone(0));
   EXPECT_FALSE(SWBQuery_IsPointInUngrabRegion(0, &p));
   EXPECT_FALSE(SWBQuery_MapScreenPointToWindow(SWB_INVALID_ID, &p, 0, &w, &out));
}

TEST_F(SWBTest, UngrabRegion)
{
   SWBWindowDef d = SWBTest_Window(0, {0, 0, 100, 100}, {0, 0, 100, 100});
   d.ungrabRegion = SWBClipObject_CreateFromString("0 0 10 10 50 50 60 60");
   ASSERT_NE(d.ungrabRegion, nullptr);
   SWBTest_AddWindow(d);
   // The first point lies in the second rectangle, and the other lies between the two, so a test
   // against their common bounds would wrongly accept it.
   QPoint in{55, 55}, out{20, 20};
   EXPECT_TRUE(SWBQuery_IsPointInUngrabRegion(0, &in));
   EXPECT_FALSE(SWBQuery_IsPointInUngrabRegion(0, &out));
   // This returns the reference that the test got from CreateFromString; it is held until the
   // queries are done.
   SWBClipObject_Release(d.ungrabRegion);
}

}  // namespace
