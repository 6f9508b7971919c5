// Screen compositor: damage into pending, frame and lossy listener regions
// (pixel-exact against references), flush scheduling, screen ids, surfaces,
// slots and the backend switch.
#include <algorithm>
#include <atomic>
#include <climits>
#include <random>

#include "main/qelStats.h"
#include "public/qelBuild.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "swb/renderMain.h"
#include "swb/tests/swbCompFixture.h"

// The two counters are read by the flush scheduling test, which tells crossings of the threshold
// apart from flushes actually queued.
QELSTAT_DECLARE_COUNTER(SWBScreenComp_PendingRegionTooComplex);
QELSTAT_DECLARE_COUNTER(SWBScreenComp_FlushRegionsCBScheduled);

// What render main's switch calls around the hooks under test.
void QELFrame_EndFrameImmediately(void) {}
bool QELSandbox_LostRenderer(void)
{
   return true;
}
void QELSandbox_ResetRenderer(void) {}
void QELSandboxComm_SetRendererDescriber(QELSandboxDescribeRendererFn) {}

namespace {

using Mask = std::vector<uint8_t>;

struct Layout {
   uint32_t width;
   uint32_t height;
};
// Indexed by screen id. The sizes must match what TwoScreens defines, because the rasterizers clip
// to them: a mismatch would make the reference masks disagree with the compositor's clipping.
constexpr Layout kScreens[2] = {{64, 48}, {32, 32}};

class ScreenCompTest : public SWBCompTest {
protected:
   // The settings go in before power-on, since that is when the complexity limit and tile size are
   // taken over and warned about. A test that checks those lines has to open its LogCapture before
   // calling this.
   void PowerOn(const std::map<std::string, std::string> &settings = {})
   {
      Settings(settings);
      SWBScreenComp_PowerOn();
   }
   // Two defined and activated screens: 64 x 48 at (0, 0), 32 x 32 at (64, 0).
   void TwoScreens()
   {
      SWBTest_AddScreen({0, 0, 64, 48, 0, 0});
      SWBTest_AddScreen({1, 0, 32, 32, 64, 0});
      SWBTest_ActivateScreen(0, {0, 0, 64, 48});
      SWBTest_ActivateScreen(1, {0, 0, 32, 32});
   }
   // Points at the compositor's own region, so nothing is to be destroyed here, and its contents
   // change with the next update or flush. The index is not checked.
   TarRegion *Pending(uint32_t screen) { return gSWBScreenComp.screens[screen].pendingRegion; }
   // Right and bottom edges are exclusive, so x + 1 and y + 1 give exactly one pixel.
   void Pixel(uint32_t screen, int32_t x, int32_t y)
   {
      QRect r{x, y, x + 1, y + 1};
      SWBScreenComp_UpdateRect(screen, &r);
   }
   // Pixels that never contain one another: (2i mod 64, 2 (i / 32)).
   void DisjointPixels(uint32_t screen, int n)
   {
      // The gap of one pixel in both directions keeps neighbours from merging, so n updates give n
      // rectangles. Pixel 31 lands at (62, 0), pixel 32 at (0, 2) and pixel 64 at (0, 4). The
      // columns run to 62 whatever the width of the screen.
      for (int i = 0; i < n; i++) {
         Pixel(screen, 2 * (i % 32), 2 * (i / 32));
      }
   }
   // Firings of the flush client still queued on the main loop.
   size_t FlushesQueued() const
   {
      size_t n = 0;
      // The flush client hands its slot number to the main loop as client data, so comparing that
      // value picks its calls out of whatever else is queued.
      void *slot = reinterpret_cast<void *>(uintptr_t(gSWBScreenComp.flushClient.slot));
      for (const SpineTestLoopCall &c : loop_.Queued()) {
         n += c.clientData == slot;
      }
      return n;
   }
};

// Turns a region into one byte per pixel, row by row, so that two regions can be compared by what
// they cover instead of by how they are cut into rectangles. `outside` is only ever set to true,
// so the caller must start it at false.
Mask Raster(const TarRegion *region, const Layout &l, bool *outside = nullptr)
{
   Mask m(size_t(l.width) * l.height, 0);
   QRect r;
   for (uint32_t i = 0; TarRegion_GetRect(region, i, &r); i++) {
      // Tested on the unclipped rectangle. The loops below cut everything to the layout, so the
      // mask alone could not show a rectangle that strays past the screen.
      if (outside != nullptr && (r.left < 0 || r.top < 0 || r.right > int32_t(l.width) ||
                                 r.bottom > int32_t(l.height))) {
         *outside = true;
      }
      // Clamping both ends keeps the mask index in range for extreme coordinates, and an empty or
      // inverted rectangle runs the loop zero times. The 64-bit type avoids mixing the signed
      // edges with the unsigned size.
      for (int64_t y = std::max(r.top, 0); y < std::min<int64_t>(r.bottom, l.height); y++) {
         for (int64_t x = std::max(r.left, 0); x < std::min<int64_t>(r.right, l.width); x++) {
            m[size_t(y) * l.width + size_t(x)] = 1;
         }
      }
   }
   return m;
}

Mask RasterRects(const std::vector<QRect> &rects, const Layout &l)
{
   // Overlapping rectangles simply set the same byte again, which makes this a union that owes
   // nothing to the region code under test. On the 64 x 48 layout {60, 40, 70, 52} sets x 60 to 63
   // and y 40 to 47.
   Mask m(size_t(l.width) * l.height, 0);
   for (const QRect &r : rects) {
      for (int64_t y = std::max(r.top, 0); y < std::min<int64_t>(r.bottom, l.height); y++) {
         for (int64_t x = std::max(r.left, 0); x < std::min<int64_t>(r.right, l.width); x++) {
            m[size_t(y) * l.width + size_t(x)] = 1;
         }
      }
   }
   return m;
}

// The lossy rule of the base layer's region header, after one union of
// `exactCount` rectangles covering `exact` into an empty lossy region.
Mask LossyReference(const Mask &exact, uint32_t exactCount, const Layout &l, uint32_t limit,
                    uint32_t tile, uint32_t *outCount)
{
   // First of three stages: exact while the count fits, then whole tiles, then one bounding box.
   // The count comes from the caller because a mask can't tell how many rectangles the region used
   // for it.
   if (exactCount <= limit) {
      *outCount = exactCount;
      return exact;
   }
   // Rounded up so that a partial tile at the right or bottom edge is counted: 48 rows with tiles
   // of 64 give (48 + 63) / 64 = 1 tile row, and with tiles of 8 they give 6.
   uint32_t tw = (l.width + tile - 1) / tile, th = (l.height + tile - 1) / tile;
   std::vector<uint8_t> tiles(size_t(tw) * th, 0);
   for (uint32_t y = 0; y < l.height; y++) {
      for (uint32_t x = 0; x < l.width; x++) {
         if (exact[size_t(y) * l.width + x]) {
            tiles[size_t(y / tile) * tw + x / tile] = 1;
         }
      }
   }
   // Disjoint rectangles of the cover: spans of covered tiles per tile row,
   // a span continuing the equal span of the row above.
   uint32_t count = 0;
   std::vector<std::pair<uint32_t, uint32_t>> prev;
   for (uint32_t ty = 0; ty < th; ty++) {
      std::vector<std::pair<uint32_t, uint32_t>> spans;
      for (uint32_t tx = 0; tx < tw; tx++) {
         // A span starts only at a covered tile whose left neighbour is not covered, so a run of
         // tiles is entered once, at its left end.
         if (tiles[size_t(ty) * tw + tx] && (tx == 0 || !tiles[size_t(ty) * tw + tx - 1])) {
            uint32_t end = tx;
            while (end < tw && tiles[size_t(ty) * tw + end]) {
               end++;
            }
            // The end is exclusive, like the edges of a QRect.
            spans.emplace_back(tx, end);
         }
      }
      for (const auto &span : spans) {
         // A span adds a rectangle unless the row above has one with the same start and the same
         // end. Rows holding (0, 2), (0, 2) and (0, 1) count 1 + 0 + 1 = 2, since the last one is
         // narrower and can't extend the rectangle above it.
         count += std::find(prev.begin(), prev.end(), span) == prev.end();
      }
      // Only the row directly above counts, so an empty tile row breaks a rectangle even if the
      // same span returns below it.
      prev = spans;
   }
   // Filled pixel by pixel over the layout, not tile by tile, so tiles that reach past the screen
   // are cut at its edge.
   Mask cover(exact.size(), 0);
   // The bounds start inverted so that the first covered pixel sets all four; maxX staying at -1
   // marks an empty cover.
   int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
   for (uint32_t y = 0; y < l.height; y++) {
      for (uint32_t x = 0; x < l.width; x++) {
         if (tiles[size_t(y / tile) * tw + x / tile]) {
            cover[size_t(y) * l.width + x] = 1;
            minX = std::min<int32_t>(minX, x);
            minY = std::min<int32_t>(minY, y);
            maxX = std::max<int32_t>(maxX, x);
            maxY = std::max<int32_t>(maxY, y);
         }
      }
   }
   // The tile cover is kept if it fits. A 64 x 48 screen with tiles of 8 has 6 rows of at most 4
   // separate spans, so at most 24 rectangles, well within 128. With tiles of 64 it is a single
   // tile, which meets even a limit of 1.
   if (count <= limit) {
      *outCount = count;
      return cover;
   }
   *outCount = maxX < 0 ? 0 : 1;
   // maxX and maxY are the last covered pixels, so one is added to turn them into exclusive edges.
   return maxX < 0 ? cover : RasterRects({{minX, minY, maxX + 1, maxY + 1}}, l);
}

// Both masks must come from the same layout, as the size of `outer` bounds the index into both. An
// empty `inner` is contained in everything.
bool Contains(const Mask &outer, const Mask &inner)
{
   for (size_t i = 0; i < outer.size(); i++) {
      if (inner[i] && !outer[i]) {
         return false;
      }
   }
   return true;
}

TEST_F(ScreenCompTest, FlushedDamageIsPixelExactInTheFrameAndLossyButCoveringInEveryListener)
{
   PowerOn();
   TwoScreens();
   struct ListenerCase {
      bool fineTiles;
      bool singleRect;
   };
   // The order fixes the listener indices used below: 0 is plain, 1 has fine tiles, 2 holds a
   // single rectangle.
   const ListenerCase listeners[] = {{false, false}, {true, false}, {false, true}};
   uint32_t index[2][3];
   for (uint32_t s = 0; s < 2; s++) {
      for (uint32_t k = 0; k < 3; k++) {
         index[s][k] = SWBScreenComp_AddListener(s, listeners[k].fineTiles, listeners[k].singleRect);
         EXPECT_EQ(index[s][k], k);
      }
   }
   std::vector<QRect> damage[2] = {
      {
         {60, 40, 70, 52},                      // crosses the right and bottom edges
         {-5, -5, 3, 3},                        // crosses the top-left corner
         {10, 10, 10, 20},                      // empty
         {20, 20, 10, 10},                      // inverted
         {INT32_MIN, 30, INT32_MAX, 31},        // extreme: one full row
         {40, INT32_MIN, 41, INT32_MAX},        // extreme: one full column
         {INT32_MAX - 1, 0, INT32_MAX, 5},      // far outside
      },
      {
         {30, 30, 40, 40},
         {-100, 10, 5, 12},
         {5, 5, 5, 5},
         {INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1},
      },
   };
   // A fixed seed keeps the damage the same on every run with this generator, so a failure can be
   // repeated.
   std::mt19937 rng(52);
   for (int i = 0; i < 200; i++) {
      int32_t x = int32_t(rng() % 64), y = int32_t(rng() % 48);
      // Scattered single pixels drive the rectangle count up: the handful of rectangles above
      // would stay far below the limit of 128 and leave the lossy stages untested on screen 0.
      damage[0].push_back({x, y, x + 1, y + 1});
   }
   for (uint32_t s = 0; s < 2; s++) {
      for (const QRect &r : damage[s]) {
         SWBScreenComp_UpdateRect(s, &r);
      }
   }
   // Called directly, so the test does not depend on a queued flush having run on the main loop.
   SWBScreenComp_FlushRegions();

   for (uint32_t s = 0; s < 2; s++) {
      SCOPED_TRACE(s);
      const Layout &l = kScreens[s];
      const TarRegion *frame = SWBScreenComp_GetFrameRegion(s);
      const Mask frameMask = Raster(frame, l);
      // Compared by pixels, because overlapping damage can be cut into rectangles in more than one
      // way.
      EXPECT_EQ(frameMask, RasterRects(damage[s], l)) << "the damage clipped to screenRect";
      EXPECT_TRUE(TarRegion_IsEmpty(Pending(s)));
      for (uint32_t k = 0; k < 3; k++) {
         SCOPED_TRACE(k);
         const ListenerCase &c = listeners[k];
         // A single-rectangle listener has a limit of 1 in place of 128, and a fine one has tiles
         // of 8 pixels in place of 64. These have to follow the defaults in force when no settings
         // are passed to PowerOn.
         uint32_t limit = c.singleRect ? 1 : 128;
         uint32_t tile = c.fineTiles ? 8 : 64;
         const TarRegion *region = SWBScreenComp_GetListenerRegion(s, index[s][k]);
         bool outside = false;
         const Mask mask = Raster(region, l, &outside);
         uint32_t wantCount = 0;
         // The reference starts from the frame region, not from the raw damage: the listeners were
         // empty and received the clipped damage in one union, which is the one case
         // LossyReference models.
         EXPECT_EQ(mask, LossyReference(frameMask, TarRegion_NumRects(frame), l, limit, tile, &wantCount));
         EXPECT_EQ(TarRegion_NumRects(region), wantCount);
         EXPECT_LE(TarRegion_NumRects(region), limit);
         // Follows from the comparison above if the reference is right; checked separately so that
         // a mistake in the reference can't hide lost damage.
         EXPECT_TRUE(Contains(mask, frameMask));
         EXPECT_FALSE(outside);
      }
   }
   // The 200 pixels took screen 0 past the limit: its listeners are lossy.
   EXPECT_GT(TarRegion_NumRects(SWBScreenComp_GetFrameRegion(0)), 128u);
   EXPECT_EQ(TarRegion_NumRects(SWBScreenComp_GetListenerRegion(0, 2)), 1u);

   // A single-rectangle listener stays one rectangle however much arrives.
   for (int round = 0; round < 5; round++) {
      for (int i = 0; i < 60; i++) {
         // No flush is called in this loop, so the count is also checked while new damage has just
         // arrived.
         Pixel(1, int32_t(rng() % 32), int32_t(rng() % 32));
      }
      EXPECT_EQ(TarRegion_NumRects(SWBScreenComp_GetListenerRegion(1, 2)), 1u);
   }
   // Emptied at the end of the frame; listeners keep theirs until cleared.
   SWBScreenComp_EndFrame();
   EXPECT_TRUE(TarRegion_IsEmpty(SWBScreenComp_GetFrameRegion(0)));
   EXPECT_FALSE(TarRegion_IsEmpty(SWBScreenComp_GetListenerRegion(0, 0)));
   SWBScreenComp_ClearListenerRegion(0, 0);
   EXPECT_TRUE(TarRegion_IsEmpty(SWBScreenComp_GetListenerRegion(0, 0)));
   // Indices 0 and 2 stay open, so the next listener has to fill the gap at 1 and not take 3.
   SWBScreenComp_RemoveListener(0, 1);
   EXPECT_EQ(SWBScreenComp_AddListener(0, false, false), 1u) << "the first free index";
}

TEST_F(ScreenCompTest, AFlushIsQueuedPastHalfTheLimitPlusOneAndAtMostOnce)
{
   PowerOn();
   TwoScreens();
   // With the default limit of 128 the threshold is 128 / 2 + 1 = 65, and a flush is due only once
   // the count exceeds it.
   DisjointPixels(0, 65);
   EXPECT_EQ(FlushesQueued(), 0u) << "65 rectangles pending: no flush";
   // Odd coordinates far below the grid, so this pixel can't merge with one already pending.
   Pixel(0, 63, 47);
   EXPECT_EQ(FlushesQueued(), 1u) << "66 rectangles pending";
   EXPECT_EQ(gSWBScreenComp.flushClient.pending, 1u);
   // Column 62 stays free between this pixel and the last, making it a 67th rectangle and not a
   // wider 66th.
   Pixel(0, 61, 47);
   EXPECT_EQ(FlushesQueued(), 1u) << "a second crossing queues nothing more";
#if QEL_BUILD_STATS
   // Both the 66th and the 67th rectangle are over the threshold and count as too complex, but
   // only the first of them queued a flush.
   EXPECT_EQ(QELStatVar_SWBScreenComp_PendingRegionTooComplex[0], 2u);
   EXPECT_EQ(QELStatVar_SWBScreenComp_FlushRegionsCBScheduled[0], 1u);
#endif
   // The main loop runs the flush under qelLock.
   loop_.Run(0);
   EXPECT_TRUE(TarRegion_IsEmpty(Pending(0)));
   // 65 + 1 + 1: the pixel added while the flush was already queued is carried by that same flush.
   EXPECT_EQ(TarRegion_NumRects(SWBScreenComp_GetFrameRegion(0)), 67u);
   EXPECT_EQ(gSWBScreenComp.flushClient.pending, 0u);
   EXPECT_FALSE(QEL_IsLocked());
   // Screen 1 is 32 wide, so 32 of these 66 pixels lie to its right. The flush is queued all the
   // same, which shows that pending damage is counted before it is clipped; the 34 pixels inside
   // would not pass 65.
   DisjointPixels(1, 66);
   EXPECT_EQ(FlushesQueued(), 1u) << "queued again once the first ran";
}

TEST_F(ScreenCompTest, AFailedFireClearsTheQueuedByteAndTheDamageStaysPending)
{
   PowerOn();
   TwoScreens();
   // The lambdas capture nothing, so they convert to the plain function pointers of the seam. The
   // second one refuses every call, which makes the fire fail.
   static const QELMainLoopSeam kFailing = {
      [](uint32_t, QELLoopFn, void *, uint64_t) { return 1; },
      [](uint32_t, QELLoopFn, void *) { return false; },
   };
   QELPollClients_SetSeamForTest(&kFailing);
   DisjointPixels(0, 66);
   // This byte is what holds back a second flush. Left set after a failed fire, it would make
   // later updates believe a flush was on its way, and the damage would wait for good.
   EXPECT_EQ(gSWBScreenComp.flushClient.pending, 0u);
   EXPECT_EQ(TarRegion_NumRects(Pending(0)), 66u);
   QELPollClients_SetSeamForTest(nullptr);
   SpineTestLoopRecorder again;
   Pixel(0, 63, 47);
   EXPECT_EQ(FlushesQueued(), 1u) << "a later update schedules again";
}

TEST_F(ScreenCompTest, DamageToAnInactiveScreenStaysPendingWithinTheLimit)
{
   PowerOn();
   // Defined but not activated, unlike the screens of TwoScreens.
   SWBTest_AddScreen({2, 0, 640, 480, 0, 0});
   LogCapture capture;
   uint32_t most = 0;
   for (int i = 0; i < 10000; i++) {
      // A grid of 200 columns and 50 rows, 3 apart so that pixels don't touch. The last one, i =
      // 9999, is at (3 * 199, 3 * 49) = (597, 147), still inside 640 x 480.
      int32_t x = 3 * (i % 200), y = 3 * (i / 200);
      QRect r{x, y, x + 1, y + 1};
      SWBScreenComp_UpdateRect(2, &r);
      // Sampled after every update, since a final count would miss a region that grew past the
      // limit and was then reduced.
      most = std::max(most, TarRegion_NumRects(Pending(2)));
   }
   EXPECT_LE(most, 128u);
   QRect box;
   TarRegion_GetBoundingBox(Pending(2), &box);
   const QRect last{597, 147, 598, 148};
   EXPECT_TRUE(Rect_ContainsRect(&box, &last)) << "widened, never dropped";
   SWBScreenComp_FlushRegions();
   EXPECT_FALSE(TarRegion_IsEmpty(Pending(2))) << "flushes skip inactive screens";
   EXPECT_EQ(SWBScreenComp_BeginFrame(), 0u);
   // One line for 10000 updates in debug builds, and none in others.
   EXPECT_EQ(capture.Count("SWBScreenComp: Damage to inactive screen 2 stays pending\n"),
             QEL_BUILD_DEBUG ? 1u : 0u);
}

TEST_F(ScreenCompTest, BadScreenIdsWriteNothingAndWarnOncePerUpdate)
{
   PowerOn();
   TwoScreens();
   LogCapture capture;
   const QRect r{0, 0, 8, 8};
   // Updates come from callers that may hold a stale id, so they warn and return; compare the
   // setters in the next test, which stop the process.
   SWBScreenComp_UpdateRect(16, &r);
   EXPECT_EQ(capture.Count("SWBScreenComp: Update of invalid screen 16 ignored\n"), 1u);
   SWBScreenComp_UpdateRect(0xFFFFFFFF, &r);
   EXPECT_EQ(capture.Count("SWBScreenComp: Update of invalid screen 4294967295 ignored\n"), 1u);
   TarRegion *region = TarRegion_Create();
   // Made non-empty so that the update is turned away for its screen id and not for having nothing
   // to add.
   TarRegion_UnionRect(region, &r);
   SWBScreenComp_UpdateRegion(16, region);
   TarRegion_Destroy(region);
   // Matches the common part of the line: two rectangles and one region, one warning for each.
   EXPECT_EQ(capture.Count("Update of invalid screen"), 3u);
   // Lookups answer a bad id with null, the invalid id or false, without stopping.
   EXPECT_EQ(SWBScreenComp_GetFrameRegion(16), nullptr);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(16), SWB_INVALID_ID);
   EXPECT_FALSE(SWBScreenComp_IsScreenActive(0xFFFFFFFF));
   for (uint32_t s = 0; s < SWB_MAX_SCREENS; s++) {
      EXPECT_TRUE(TarRegion_IsEmpty(Pending(s)));
   }
}

TEST_F(ScreenCompTest, BadIndicesAndSurfaceIdsStop)
{
   PowerOn();
   TwoScreens();
   const QRect r{0, 0, 4, 4};
   // A death test runs its statement in a child process, so nothing it changes reaches the next
   // check: each one starts from the same two screens with no listeners, slots or surfaces.
   EXPECT_DEATH(SWBScreenComp_SetScreenSurface(16, SWB_INVALID_ID), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_SetScreenSurface(0, 5), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_SetSecondSurface(0, 5), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_SetSlot(0, 32, 1, 0, &r, &r), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_SetSlot(16, 0, 1, 0, &r, &r), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_GetListenerRegion(0, 5), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_RemoveListener(0, 0), "VERIFY swb/swbScreenComp.cpp") << "not open";
   EXPECT_DEATH(SWBScreenComp_AddListener(16, false, false), "VERIFY swb/swbScreenComp.cpp");
   EXPECT_DEATH(SWBScreenComp_AddListener(3, false, false), "VERIFY swb/swbScreenComp.cpp")
      << "an undefined screen";
   EXPECT_DEATH(
      {
         for (int i = 0; i < 6; i++) {
            // The child starts without listeners and index 5 is already out of range above, so six
            // calls must run out of free indices. That ends in NOT_REACHED, not in VERIFY.
            SWBScreenComp_AddListener(0, false, false);
         }
      },
      "NOT_REACHED swb/swbScreenComp.cpp");
}

TEST_F(ScreenCompTest, SettingsBelowOneReadAsOne)
{
   // Opened before PowerOn, because the warnings are written while it runs.
   LogCapture capture;
   PowerOn({{"qel.screenRegionComplexityLimit", "0"}, {"qel.screenRegionTileSize", "-64"}});
   EXPECT_EQ(gSWBScreenComp.complexityLimit, 1);
   EXPECT_EQ(gSWBScreenComp.tileSize, 1);
   EXPECT_EQ(capture.Count("SWBScreenComp: qel.screenRegionComplexityLimit of 0 is below 1, using 1\n"), 1u);
   EXPECT_EQ(capture.Count("SWBScreenComp: qel.screenRegionTileSize of -64 is below 1, using 1\n"), 1u);
   TwoScreens();
   // Limit 1: two rectangles pass the threshold; the listener holds one.
   uint32_t l = SWBScreenComp_AddListener(1, false, false);
   // Integer division makes the threshold 1 / 2 + 1 = 1, so one pending rectangle is still allowed
   // and the second passes it.
   Pixel(1, 0, 0);
   EXPECT_EQ(FlushesQueued(), 0u);
   Pixel(1, 9, 9);
   EXPECT_EQ(FlushesQueued(), 1u);
   // The queued flush has not been run by the test, yet the region read here already covers both
   // pixels.
   const TarRegion *region = SWBScreenComp_GetListenerRegion(1, l);
   ASSERT_EQ(TarRegion_NumRects(region), 1u);
   QRect box;
   TarRegion_GetBoundingBox(region, &box);
   // With tiles of one pixel the cover is still two rectangles, over the limit of 1, so it falls
   // back to the bounding box: (0, 0) to (9 + 1, 9 + 1).
   const QRect want{0, 0, 10, 10};
   EXPECT_TRUE(Rect_IsEqual(&box, &want));
   EXPECT_EQ(gSWBScreenComp.forceComposition, 0u);
}

TEST_F(ScreenCompTest, FramesToggleInFrameWithAnEmptyMaskAndPowerOnLogsInItsModuleGroup)
{
   LogCapture capture;
   PowerOn();
   ASSERT_EQ(capture.Count("SWBScreenComp: Powering on SWBScreenComp\n"), 1u);
   // Count sees only the text, so the group and level are checked on the captured line itself.
   for (const LogCapture::Line &l : capture.Lines()) {
      if (l.text.find("Powering on SWBScreenComp") != std::string::npos) {
         EXPECT_EQ(l.group, LOG_GROUP_QEL_SWB);
         EXPECT_EQ(l.level, 5u);
      }
   }
   TwoScreens();
   Pixel(0, 1, 1);
   SWBScreenComp_FlushRegions();
   EXPECT_EQ(SWBScreenComp_BeginFrame(), 0u) << "fixture screens included";
   EXPECT_EQ(gSWBScreenComp.inFrame, 1u);
   SWBScreenComp_PrepareFrame();
   // Preparing must leave the frame region alone, as the frame still has to use it; EndFrame is
   // what empties it.
   EXPECT_FALSE(TarRegion_IsEmpty(SWBScreenComp_GetFrameRegion(0)));
   SWBScreenComp_EndFrame();
   EXPECT_EQ(gSWBScreenComp.inFrame, 0u);
   EXPECT_TRUE(TarRegion_IsEmpty(SWBScreenComp_GetFrameRegion(0)));
}

TEST_F(ScreenCompTest, UpdateScreenAndAllScreensAddTheScreenRectangles)
{
   PowerOn();
   TwoScreens();
   SWBScreenComp_UpdateScreen(1);
   // Screen 1 is damaged twice with the same rectangle, and the count of 1 below shows that the
   // union absorbs it.
   SWBScreenComp_UpdateAllScreens();
   SWBScreenComp_FlushRegions();
   for (uint32_t s = 0; s < 2; s++) {
      QRect box;
      TarRegion_GetBoundingBox(SWBScreenComp_GetFrameRegion(s), &box);
      const QRect want{0, 0, int32_t(kScreens[s].width), int32_t(kScreens[s].height)};
      EXPECT_TRUE(Rect_IsEqual(&box, &want)) << s;
      EXPECT_EQ(TarRegion_NumRects(SWBScreenComp_GetFrameRegion(s)), 1u);
   }
   // Screen 2 was not defined, so updating all screens must pass it over.
   EXPECT_TRUE(TarRegion_IsEmpty(SWBScreenComp_GetFrameRegion(2)));
}

TEST_F(ScreenCompTest, DetachingTheTargetKeepsAnOwnedScreenSurfaceUntilTheBackendSwitch)
{
   PowerOn();
   TwoScreens();
   uint32_t owned = DefineSurface();
   uint32_t plain = DefineSurface();
   // Target already detached: nothing changes.
   SWBTest_SetScreenSurfaces(1, SWB_INVALID_ID, plain, false);
   SWBScreenComp_SetScreenSurface(1, SWB_INVALID_ID);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(1), plain);
   // Not owned: the screen surface goes with the target.
   SWBTest_SetScreenSurfaces(1, 7, plain, false);
   SWBScreenComp_SetScreenSurface(1, SWB_INVALID_ID);
   EXPECT_EQ(gSWBScreenComp.screens[1].targetSurface, SWB_INVALID_ID);
   EXPECT_EQ(gSWBScreenComp.screens[1].targetWord, 0u);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(1), SWB_INVALID_ID);
   // Owned: kept at detach, destroyed by the backend switch.
   SWBTest_SetScreenSurfaces(0, 7, owned, true);
   // The reference to the target goes, but the owned surface keeps its id on the screen. Dropping
   // the id here would leave nothing for the backend switch to destroy.
   SWBScreenComp_SetScreenSurface(0, SWB_INVALID_ID);
   EXPECT_EQ(gSWBScreenComp.screens[0].targetSurface, SWB_INVALID_ID);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), owned);
   EXPECT_EQ(DestroyCalls(), 0u);

   // The GL lock is held from before the switch begins until it has finished.
   QELSpineLock_GL();
   QELRenderMain_BeginBackendSwitch();
   EXPECT_EQ(DestroyCalls(), 1u);
   // The count alone could be met by destroying the wrong surface, such as `plain`, so the id is
   // checked too.
   EXPECT_EQ(spy_.CallsOf(QELRO_SLOT_DestroySurface)[0].args[0], owned);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), SWB_INVALID_ID);
   EXPECT_EQ(gSWBScreenComp.screens[0].screenSurfaceOwned, 0u);
   QELRenderMain_FinishBackendSwitch();
   QELSpineLock_GLUnlock();
   // Finishing must not destroy the surface a second time.
   EXPECT_EQ(DestroyCalls(), 1u);
   // Detaching only made screen 1 forget this surface without destroying it, so the test still has
   // to.
   QELRenderOps_DestroySurface(plain);
}

TEST_F(ScreenCompTest, SlotsRaiseAndLowerTheSlotCountAndTheirRectanglesBecomeDamage)
{
   PowerOn();
   TwoScreens();
   const QRect a{0, 0, 8, 8}, b{16, 16, 24, 24}, c{40, 0, 48, 8}, none{};
   SWBScreenComp_SetSlot(0, 3, 7, 1, &a, &none);
   SWBScreenComp_SetSlot(0, 1, 8, 2, &b, &none);
   // The count is the highest used index plus one, not the number of used slots: two are in use,
   // but slot 3 makes it 4. Filling slot 1 afterwards must not lower it.
   EXPECT_EQ(gSWBScreenComp.screens[0].slotCount, 4u);
   EXPECT_TRUE(TarRegion_IsEmpty(Pending(0))) << "a new owner adds no damage";
   SWBScreenComp_SetSlot(0, 3, 9, 3, &c, &none);  // a new owner: the old rectangle is damage
   QRect box;
   TarRegion_GetBoundingBox(Pending(0), &box);
   // Only the rectangle of the old owner is pending at this point; the new one, `c`, is not part
   // of it.
   EXPECT_TRUE(Rect_IsEqual(&box, &a));
   EXPECT_EQ(gSWBScreenComp.screens[0].slots[3].owner, 9);

   // An owner of -1 releases the slot, and the rectangles may then be null. Slot 1 is the highest
   // left, hence a count of 1 + 1 = 2.
   SWBScreenComp_SetSlot(0, 3, -1, 0, nullptr, nullptr);  // the highest: count drops to 2
   EXPECT_EQ(gSWBScreenComp.screens[0].slotCount, 2u);
   EXPECT_EQ(gSWBScreenComp.screens[0].slots[3].value, SWB_INVALID_ID);
   SWBScreenComp_FlushRegions();
   // The box around `a` from the change of owner and `c` from the release. Slot 1 is still held:
   // had `b` been damaged too, the box would reach down to 24.
   const QRect ac{0, 0, 48, 8};
   TarRegion_GetBoundingBox(SWBScreenComp_GetFrameRegion(0), &box);
   EXPECT_TRUE(Rect_IsEqual(&box, &ac)) << "the released slot's rectangle is damage";
   SWBScreenComp_ReleaseAllSlots();
   EXPECT_EQ(gSWBScreenComp.screens[0].slotCount, 0u);
   EXPECT_EQ(DestroyCalls(), 0u) << "slots without surfaces destroy nothing";
}

}  // namespace
