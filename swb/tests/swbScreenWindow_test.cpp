// Screens, windows and their validation.
#include <climits>

#include "main/qelMain.h"
#include "main/qelStats.h"
#include "public/qelConfig.h"
#include "swb/tests/swbTestFixture.h"

namespace {

// Covers the empty state first, then one screen placed so close to INT32_MAX that its right edge
// can't be represented.
TEST_F(SWBTest, ScreenLookupsIterationAndTheirLimits)
{
   EXPECT_EQ(SWBScreen_GetScreen(0), nullptr);
   EXPECT_EQ(SWBScreen_GetScreen(16), nullptr);
   EXPECT_EQ(SWBScreen_GetScreen(0xFFFFFFFF), nullptr);
   uint32_t cursor;
   SWBScreen_IterInit(&cursor);
   EXPECT_EQ(SWBScreen_IterNext(&cursor), nullptr) << "a fresh iteration ends at once";
   SWBScreen_DestroyAllScreens();  // nothing defined: nothing happens

   // The fields run id, flags, width, height, x, y as used here; 2147483000 + 1000 is 2147484000,
   // which is 353 more than INT32_MAX.
   SWBTest_AddScreen({3, 0, 1000, 10, 2147483000, 0});
   SWBScreen *s = SWBScreen_GetScreen(3);
   ASSERT_NE(s, nullptr);
   QRect r;
   SWBScreen_GetRect(s, &r);
   EXPECT_EQ(r.right, INT32_MAX) << "x + width saturates";
   SWBScreenDef found{};
   QPoint at{2147483640, 5}, inside{};
   // A right edge that wrapped would turn negative and no point could lie inside. Saturated, it
   // still holds x = 2147483640, which is 2147483640 - 2147483000 = 640 within the screen.
   EXPECT_TRUE(SWBQuery_FindScreen(&at, false, &inside, &found));
   EXPECT_EQ(found.id, 3u);
   EXPECT_EQ(inside.x, 640);
   SWBScreen_IterInit(&cursor);
   EXPECT_EQ(SWBScreen_IterNext(&cursor), s);
   EXPECT_EQ(SWBScreen_IterNext(&cursor), nullptr);
   // The same call was harmless with nothing defined; one screen is enough to stop it. It dies in
   // a child process, so the screen is still there for the next check.
   EXPECT_DEATH(SWBScreen_DestroyAllScreens(), "VERIFY swb/swbScreen");
   EXPECT_DEATH(SWBScreen_SetScreenFlag(3, true), "VERIFY swb/swbScreen");
}

TEST_F(SWBTest, ScreenValidation)
{
   // The limit is the smaller of 16384 and the maximum texture size: 32768 leaves 16384, while
   // 8192 lowers it to 8192. A size equal to the limit passes, and so does an empty screen.
   struct Row {
      uint32_t maxTexture, width, height;
      bool ok;
      const char *line;
   } rows[] = {
      {32768, 16384, 16384, true, nullptr},
      {32768, 16385, 1, false, "SWBScreen: Invalid screen size: wh(16385, 1) maxScreenSize=16384\n"},
      {8192, 8193, 1, false, "SWBScreen: Invalid screen size: wh(8193, 1) maxScreenSize=8192\n"},
      {8192, 0, 0, true, nullptr},
   };
   for (const Row &row : rows) {
      SWB_SetMaxTextureSizeForTest(row.maxTexture);
      // A fresh capture for each row, so that the count of one is not blurred by the rows before
      // it.
      LogCapture capture;
      SWBScreenDef def{0, 0, row.width, row.height, 0, 0};
      EXPECT_EQ(SWBScreen_ValidateScreen(&def), row.ok) << row.width;
      EXPECT_EQ(capture.Count("SWBScreen: Invalid screen size"), row.ok ? 0u : 1u);
      if (row.line != nullptr) {
         EXPECT_TRUE(capture.Contains(row.line)) << row.line;
      }
   }
}

// Builds a window that is not added to the window table. The dest rectangle, scale and host size
// are the parts the validation rows vary; id 7 is the number the expected lines print.
SWBWindow Proposed(const QRect &dest, uint32_t scale, uint32_t hostW, uint32_t hostH)
{
   SWBWindow w{};
   w.def = SWBTest_Window(7, dest, {0, 0, 640, 480});
   w.def.pixelScale = scale;
   w.def.hostWidth = hostW;
   w.def.hostHeight = hostH;
   return w;
}

TEST_F(SWBTest, WindowValidationStepByStep)
{
   // Fixes the maxWindowSize printed in the expected lines at 8192.
   SWB_SetMaxTextureSizeForTest(8192);
   struct Row {
      const char *name;
      SWBWindow w;
      const char *line;  // nullptr: valid
   };
   std::vector<Row> rows;
   // The window is taken by value, so a row keeps its own copy and `w` can be reset to `ok` and
   // changed for the next one.
   auto add = [&](const char *name, SWBWindow w, const char *line) { rows.push_back({name, w, line}); };
   SWBWindow ok = Proposed({0, 0, 640, 480}, 1, 640, 480);
   add("valid", ok, nullptr);
   SWBWindow w = ok;
   // The first id out of range. Its line names no "Window #", unlike those of the later steps.
   w.def.id = 4096;
   add("window id", w, "SWBWindow: Window validation failed: invalid window id 4096.\n");
   // 4095 is the last ordinary group id; 0xFFFFFFFF is accepted as well although it is larger.
   for (uint32_t g : {0xFFFFFFFFu, 4095u}) {
      w = ok;
      w.def.groupId = g;
      add("group ok", w, nullptr);
   }
   w = ok;
   w.def.groupId = 4096;
   add("group 4096", w, "SWBWindow: Window #7 validation failed: invalid group id 4096.\n");
   w = ok;
   w.def.hostWindow = 0;
   add("no host", w, "SWBWindow: Window #7 validation failed: no valid host window or host surface.\n");
   w = ok;
   w.def.hostSurface = 5;
   // A host surface makes up for the missing host window; the row above has neither and fails.
   w.def.hostWindow = 0;
   add("surface only", w, nullptr);
   // Everything is zero here, yet the line must complain of the scale: that pins the scale check
   // ahead of the checks on the rectangles and the host size.
   w = Proposed({0, 0, 0, 0}, 0, 0, 0);
   w.def.srcRect = QRect{};
   add("scale 0, empty rectangles", w, "SWBWindow: Window #7 validation failed: invalid pixel scale 0.\n");
   // 4096 * 2 = 8192 equals the limit and passes; the next row reaches 4096 * 3 = 12288 and fails.
   add("4096 at scale 2", Proposed({0, 0, 4096, 4096}, 2, 4096, 4096), nullptr);
   add("4096 at scale 3", Proposed({0, 0, 4096, 4096}, 3, 4096, 4096),
       "SWBWindow: Window #7 validation failed: invalid dest rect dest XYWH(0, 0, 4096, 4096), pixelScale=3, "
       "pixel XYWH(0, 0, 12288, 12288), maxWindowSize=8192.\n");
   // The size is fine at 1000 * 2 = 2000 by 200, but the left edge scales to -5000 * 2 = -10000,
   // so only the location is at fault. This line says "definition failed" where the others say
   // "validation failed".
   add("step 6", Proposed({-5000, 0, -4000, 100}, 2, 4096, 4096),
       "SWBWindow: Window #7 definition failed: invalid dest location dest XYWH(-5000, 0, 1000, 100), pixelScale=2, "
       "pixel XYWH(-10000, 0, 2000, 200), maxWindowSize=8192.\n");
   // The source width may be up to 32768, the limit included, even though the line prints the
   // smaller maxWindowSize.
   for (int32_t width : {32768, 32769}) {
      w = ok;
      w.def.srcRect = QRect{0, 0, width, 10};
      add(width == 32768 ? "source 32768" : "source 32769", w,
          width == 32768 ? nullptr
                         : "SWBWindow: Window #7 validation failed: invalid source rect XYWH (0, 0, 32769, 10), "
                           "maxWindowSize=8192.\n");
   }
   w = ok;
   // The height has a lower limit than the width: 16385 fails here while a width of 32768 passed
   // above.
   w.def.srcRect = QRect{0, 0, 10, 16385};
   add("source 16385 high", w,
       "SWBWindow: Window #7 validation failed: invalid source rect XYWH (0, 0, 10, 16385), maxWindowSize=8192.\n");
   add("host width 0", Proposed({0, 0, 640, 480}, 1, 0, 480),
       "SWBWindow: Window #7 validation failed: invalid host window pixelScale=1, pixel XYWH(0, 0, 0, 480), "
       "maxWindowSize=8192.\n");
   // The dest is exactly as wide as the host, but starting at 100 it ends at 740, past 640.
   // Comparing sizes alone would let it through.
   add("dest outside host", Proposed({100, 0, 740, 480}, 1, 640, 480),
       "SWBWindow: Window #7 validation failed: dest larger than hostWindow pixelScale=1, dest XYWH(100, 0, 640, 480), "
       "hostWindow XYWH(0, 0, 640, 480)\n");
   // Wraps in 32 bits and would pass every step there.
   add("wrap", Proposed({2, 2, 4, 4}, 0x80000001u, 4, 4),
       "SWBWindow: Window #7 validation failed: invalid dest rect dest XYWH(2, 2, 2, 2), pixelScale=2147483649, "
       "pixel XYWH(2147483647, 2147483647, 0, 0), maxWindowSize=8192.\n");
   QELConfig.loglevel_qelSWB = 1;  // every validation starts a fresh throttle
   for (const Row &row : rows) {
      LogCapture capture;
      EXPECT_EQ(SWBWindow_ValidateWindow(&row.w), row.line == nullptr) << row.name;
      if (row.line != nullptr) {
         // The whole line is matched, so a row that fails at another step is caught; the first
         // captured line is added to the message to show which step it was.
         EXPECT_EQ(capture.Count(row.line), 1u) << row.name << ": " << (capture.Lines().empty() ? "" : capture.Lines()[0].text);
      } else {
         // A valid window must be silent, not merely accepted.
         EXPECT_TRUE(capture.Lines().empty()) << row.name;
      }
   }
   // The configuration is global, so the level is put back for the code that runs afterwards.
   QELConfig.loglevel_qelSWB = 0;
}

TEST_F(SWBTest, ValidationLinesAreThrottledUnlessTheLogLevelIsSet)
{
   // A pixel scale of 0 makes every validation below fail with the same line.
   SWBWindow w = Proposed({0, 0, 640, 480}, 0, 640, 480);
   QELConfig.loglevel_qelSWB = 1;
   EXPECT_FALSE(SWBWindow_ValidateWindow(&w));  // starts the throttle afresh
   QELConfig.loglevel_qelSWB = 0;
   // Opened after the first failure, so that one is logged but not counted. Ten lines pass the
   // throttle: the first plus 9 of the 11 in the loop, which leaves the last two silent.
   LogCapture capture;
   for (int i = 0; i < 11; i++) {
      EXPECT_FALSE(SWBWindow_ValidateWindow(&w));
   }
   EXPECT_EQ(capture.Count("invalid pixel scale"), 9u) << "the 11th and 12th failures are throttled";
   // With the level set the next failure is logged again, taking the count from 9 to 10.
   QELConfig.loglevel_qelSWB = 1;
   EXPECT_FALSE(SWBWindow_ValidateWindow(&w));
   QELConfig.loglevel_qelSWB = 0;
   EXPECT_EQ(capture.Count("invalid pixel scale"), 10u) << "the log level resets the throttle";
}

TEST_F(SWBTest, DefaultWindowGroupsAndOrigins)
{
   EXPECT_EQ(SWBWindow_GetDefaultWindow(), SWB_INVALID_ID);
   EXPECT_EQ(SWBWindow_GetWindow(0), nullptr);
   EXPECT_EQ(SWBWindow_GetWindow(SWB_INVALID_ID), nullptr);
   SWBWindowDef a = SWBTest_Window(5, {0, 0, 10, 10}, {0, 0, 10, 10});
   SWBWindowDef b = SWBTest_Window(9, {0, 0, 10, 10}, {0, 0, 10, 10});
   // Sharing a group links the two windows in a ring: 5 leads to 9 and 9 back to 5, so neither
   // counts as alone.
   a.groupId = b.groupId = 2;
   SWBTest_AddWindow(a);
   SWBTest_AddWindow(b);
   EXPECT_EQ(SWBWindow_GetDefaultWindow(), 5u) << "the lowest id";
   EXPECT_EQ(SWBWindow_GetNextInGroup(SWBWindow_GetWindow(5))->def.id, 9u);
   EXPECT_EQ(SWBWindow_GetNextInGroup(SWBWindow_GetWindow(9))->def.id, 5u);
   EXPECT_FALSE(SWBQuery_IsWindowAlone(5));
   // Both flags together put window 9 under the origin check below, and bit 1 alone outranks the
   // lower id of window 5 as the default.
   SWBWindow_GetWindow(9)->def.flags = SWB_WINDOW_FLAG_1 | SWB_WINDOW_FLAG_2;
   EXPECT_EQ(SWBWindow_GetDefaultWindow(), 9u) << "bit 1 first";
   EXPECT_EQ(SWBQuery_GetNumWindows(), 2u);

   LogCapture capture;
   // The check passes through three states: no origin provided, provided but not determined, and
   // determined. The first two fail with different lines.
   EXPECT_FALSE(SWBWindow_CheckOrigin(SWBWindow_GetWindow(9)));
   EXPECT_TRUE(capture.Contains("SWBWindow: QELWindowId: 9, UI did not provide window origin\n"));
   SWBWindow_GetWindow(9)->def.flags |= SWB_WINDOW_HAS_ORIGIN;
   EXPECT_FALSE(SWBWindow_CheckOrigin(SWBWindow_GetWindow(9)));
   EXPECT_TRUE(capture.Contains("SWBWindow: QELWindowId: 9, could not determine window origin\n"));
   SWBWindow_GetWindow(9)->def.originDetermined = 1;
   EXPECT_TRUE(SWBWindow_CheckOrigin(SWBWindow_GetWindow(9)));
   EXPECT_TRUE(SWBWindow_CheckOrigin(SWBWindow_GetWindow(5))) << "bits 1 and 2 not both set";

   // The 1 Hz client checks on every 4th tick only.
   SWBWindow_GetWindow(9)->def.originDetermined = 0;
   capture.Clear();
   for (uint32_t tick : {1u, 2u, 3u}) {
      SWBWindow_1HzPoll(tick);
   }
   EXPECT_EQ(capture.Count("could not determine window origin"), 0u);
   SWBWindow_1HzPoll(4);
   SWBWindow_1HzPoll(8);
   EXPECT_EQ(capture.Count("could not determine window origin"), 2u);

   // The bits are a copy that belongs to the caller, hence the BitVector_Free at the end.
   BitVector *bits = SWBWindow_CopyWindowBits();
   EXPECT_TRUE(BitVector_Test(bits, 5));
   EXPECT_TRUE(BitVector_Test(bits, 9));
   EXPECT_EQ(BitVector_Count(bits), 2u);
   BitVector_Free(bits);
}

TEST_F(SWBTest, ActionTenAndDestructionStopOnlyWithAWindow)
{
   SWB_ProcessAction();           // no window: nothing to do
   SWBWindow_DestroyAllWindows();  // nor here
   SWBTest_AddWindow(SWBTest_Window(1, {0, 0, 10, 10}, {0, 0, 10, 10}));
   SWB_ProcessAction();  // not flagged
   // The flag is what turns the same call from harmless to fatal.
   SWBWindow_GetWindow(1)->def.flags |= SWB_WINDOW_DESTROY_PENDING;
   EXPECT_DEATH(SWB_ProcessAction(), "VERIFY swb/swbWindow");
   // Needs no flag: a window being present is enough, and it is still present because the death
   // above happened in a child process.
   EXPECT_DEATH(SWBWindow_DestroyAllWindows(), "VERIFY swb/swbWindow");
}

TEST_F(SWBTest, WindowLogLineNamesTheEvent)
{
   // The log prints position and size, so the source edges 1, 2, 41, 32 must come out as 1, 2, 40,
   // 30.
   SWBWindowDef d = SWBTest_Window(3, {0, 0, 20, 10}, {1, 2, 41, 32});
   d.srcScreenId = 1;
   d.flags = 0x5;
   SWBWindow *w = SWBTest_AddWindow(d);
   const struct {
      uint32_t event;
      const char *name;
   } rows[] = {{0x1, "Defined"}, {0x3, "Defined"}, {0x2, "Destroyed"}, {0x8, "SourceChange"},
               {0x10, "SourceChange"}, {0x40, "DestChange"}, {0x80, "Event"}};
   for (const auto &row : rows) {
      LogCapture capture;
      SWBWindow_LogWindow(w, row.event);
      std::string want = std::string("SWBWindow: Window 3 ") + row.name +
                         ": src screenId=1, src xywh(1, 2, 40, 30) dest xywh(0, 0, 20, 10) pixelScale=1, flags=0x5\n";
      EXPECT_EQ(capture.Count(want), 1u) << row.event;
   }
}

TEST_F(SWBTest, PointerClipLookups)
{
   SWBWindowHit none = SWBWindow_FindAtHostPoint(900, 50);
   EXPECT_FALSE(none.found);
   SWBWindowDef d = SWBTest_Window(2, {0, 0, 640, 480}, {0, 0, 640, 480});
   d.flags = SWB_WINDOW_HAS_ORIGIN;
   // The window covers 100 to 740 by 100 to 580 in host coordinates, so the point (900, 50) lies
   // to the right of it and above it. The lookup still has to find the window, as clipping is for
   // pointers that have left it.
   d.hostOrigin = QPoint{100, 100};
   SWBTest_AddWindow(d);
   SWBWindowHit hit = SWBWindow_FindAtHostPoint(900, 50);
   ASSERT_TRUE(hit.found);
   EXPECT_TRUE(hit.needsConversion);
   EXPECT_EQ(hit.window, 2u);
   int32_t x = 900, y = 50;
   // Subtracts the host origin: 900 - 100 = 800 and 50 - 100 = -50. The result is not clipped, so
   // it may be negative or past the window's size.
   ASSERT_TRUE(SWBWindow_ConvertHostPoint(2, &x, &y));
   EXPECT_EQ(x, 800);
   EXPECT_EQ(y, -50);
   int32_t rect[4];
   ASSERT_TRUE(SWBWindow_GetRect(2, rect));
   EXPECT_EQ(rect[2], 640);
   EXPECT_FALSE(SWBWindow_GetRect(3, rect));

   // The spine's pointer clip over these lookups.
   QELPoint pos{900, 50};
   uint32_t window = 0;
   // Conversion and clipping together: (900, 50) becomes (800, -50) and is then pulled to the
   // nearest pixel inside, (639, 0). The last column is 639 because the right edge of 640 is
   // exclusive.
   ASSERT_TRUE(QEL_ClipPointerToWindow(&pos, &window, true));
   EXPECT_EQ(window, 2u);
   EXPECT_EQ(pos.x, 639);
   EXPECT_EQ(pos.y, 0);
   // With no window left there is nothing to clip to, and the call has to report that by returning
   // false.
   SWBTest_Clear();
   EXPECT_FALSE(QEL_ClipPointerToWindow(&pos, &window, true));
}

}  // namespace
