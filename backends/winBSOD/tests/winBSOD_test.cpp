// The detector's state machine against the screen/window fixtures: one
// compositor screen with a render-ops surface whose spy map hands out a CPU
// frame, the main loop replaced by a recorder, and the synthetic test font.
#include "backends/winBSOD/winBSOD.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "backends/winBSOD/testsupport/winBSODTestFont.h"
#include "main/console/qelFrame.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/logCapture.h"
#include "swb/tests/swbCompFixture.h"

namespace {

using namespace winbsodtest;

constexpr uint32_t kScreen = 0;
const QRect kWhole = {0, 0, 640, 480};

// Drives the detector through whole frames. A test calls Enable and AddScreen before
// WinBSOD_PowerOn, because the settings are read and existing screens are counted there; then Show
// sets the pixels, Update delivers one frame, and `loop_.Run()` delivers a timer tick.
class WinBSODTest : public SWBCompTest {
protected:
   void SetUp() override
   {
      SWBCompTest::SetUp();
      SWBScreenComp_PowerOn();
      // The detector keeps only a view of `table_`, so TearDown takes it back before the fixture's
      // members are destroyed.
      WinBSOD_SetGlyphsForTest(table_);
      spy_.keepCalls = false;
   }

   void TearDown() override
   {
      // Comes before the base teardown because power-off still walks the screens and frees the
      // detector's pool blocks.
      WinBSOD_PowerOff();
      WinBSOD_SetGlyphsForTest({});
      SWBCompTest::TearDown();
   }

   // The only screen: 640x480 by default, composed into a surface whose map
   // returns `frame_`.
   void AddScreen(uint32_t id = kScreen, uint32_t w = 640, uint32_t h = 480, uint32_t flags = 1)
   {
      SWBTest_AddScreen({id, flags, w, h, 0, 0});
      SWBTest_ActivateScreen(id, {0, 0, int32_t(w), int32_t(h)});
      uint32_t sid = DefineSurface(w, h);
      SWBTest_SetScreenSurfaces(id, sid, sid, false);
   }

   // The map hands out a copy of `f` in a heap block of exactly `bytes`
   // bytes (asan catches any read past it).
   void Show(const Frame &f, uint64_t bytes = 0, uint32_t format = SVGA3D_X8R8G8B8)
   {
      // Zero means the whole frame. A smaller size cuts the frame off; a larger one leaves zeroed
      // bytes after it.
      if (bytes == 0) {
         bytes = f.bytes.size();
      }
      block_ = std::make_unique<uint8_t[]>(bytes);
      std::memcpy(block_.get(), f.bytes.data(), std::min<uint64_t>(bytes, f.bytes.size()));
      spy_.mapFill = QELRenderOpsMapping{};
      spy_.mapFill.format = format;
      spy_.mapFill.width = 640;
      spy_.mapFill.height = 480;
      spy_.mapFill.depth = 1;
      spy_.mapFill.rowPitch = f.pitch;
      // The detector takes a nonzero slice pitch as the mapped size, so this makes its limit equal
      // the size of the heap block.
      spy_.mapFill.slicePitch = uint32_t(bytes);
      spy_.mapFill.data = block_.get();
   }

   // One frame: the damage reaches the frame region, the detector reads it,
   // the frame ends.
   void Update(const QRect &damage = kWhole, uint32_t screen = kScreen)
   {
      // The order matters: the damage must be flushed into the frame region before the detector
      // reads it, and the frame may end only afterwards.
      SWBScreenComp_UpdateRect(screen, &damage);
      SWBScreenComp_FlushRegions();
      WinBSOD_ScreenUpdate(screen);
      SWBScreenComp_EndFrame();
   }

   void Enable(std::map<std::string, std::string> more = {})
   {
      // Written last into the by-value map, so detection is on whatever the caller passed.
      more["qel.winbsod.enableWinBSODDetection"] = "TRUE";
      Settings(more);
   }

   // Besides finding the callback, this checks the flag bit and the one-second delay it was queued
   // with.
   bool TimerQueued() const
   {
      for (const auto &c : loop_.Queued()) {
         if (c.fn == WinBSOD_TimerCallback) {
            EXPECT_EQ(c.flags & 1, 1u);
            EXPECT_EQ(c.delayUS, 1000000u);
            return true;
         }
      }
      return false;
   }

   std::vector<WinBSODGlyph> table_ = TestTable();
   std::unique_ptr<uint8_t[]> block_;
};

TEST_F(WinBSODTest, TextOverTwoUpdatesLogsReplacedLinesAndReportsAfterTwoTicks)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   ASSERT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_ARMED));
   EXPECT_TRUE(WinBSOD_GetStatus().active);

   LogCapture capture;
   Frame f;
   f.Text(2, 0, "STOP: 0x0000007B");
   f.Text(3, 4, "Hello");
   Show(f);
   Update();
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_CAPTURING));
   EXPECT_TRUE(DetectorLines(capture).empty());
   EXPECT_TRUE(WinBSOD_GetStatus().reportDue);
   EXPECT_TRUE(TimerQueued());

   // Only line 2 is damaged: its old text is logged as it is replaced.
   f.Text(2, 0, "FAIL");
   Show(f);
   Update({0, 28, 640, 41});
   EXPECT_EQ(DetectorLines(capture), (std::vector<std::string>{Logged(2, "STOP: 0x0000007B")}));

   // The first tick only notes the new text; the second gives the report.
   loop_.Run();
   EXPECT_TRUE(WinBSOD_GetStatus().tickSeen);
   EXPECT_EQ(DetectorLines(capture).size(), 1u);
   loop_.Run();
   EXPECT_EQ(DetectorLines(capture),
             (std::vector<std::string>{Logged(2, "STOP: 0x0000007B"), Logged(2, "FAIL: 0x0000007B"),
                                       Logged(3, "    Hello"), Logged(4, "")}));
   EXPECT_TRUE(WinBSOD_GetStatus().flushed);
   EXPECT_FALSE(WinBSOD_GetStatus().timerArmed);
   EXPECT_FALSE(TimerQueued());
}

// A report removes the timer and marks itself done; a new letter must undo both for the later text
// to be reported.
TEST_F(WinBSODTest, NewLettersAfterAReportGiveASecondReport)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   LogCapture capture;
   Frame f;
   f.Text(0, 0, "first");
   Show(f);
   Update();
   loop_.Run();
   loop_.Run();
   ASSERT_TRUE(WinBSOD_GetStatus().flushed);
   size_t afterFirst = DetectorLines(capture).size();

   f.Text(5, 0, "second");
   Show(f);
   Update();
   EXPECT_TRUE(TimerQueued());
   loop_.Run();
   loop_.Run();
   std::vector<std::string> lines = DetectorLines(capture);
   ASSERT_GT(lines.size(), afterFirst);
   EXPECT_EQ(lines[afterFirst], Logged(5, "second"));
   EXPECT_FALSE(TimerQueued());
}

// Four cells differ between the two frames, yet the old line is logged once. Since none of the new
// characters is a letter, no timer is queued and the second text stays unlogged.
TEST_F(WinBSODTest, DigitsOnlyLogLinesButArmNoReport)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   LogCapture capture;
   Frame f;
   f.Text(7, 0, "0000001 12.5");
   Show(f);
   Update();
   f.Text(7, 0, "0000007 99,5");
   Show(f);
   Update();
   EXPECT_EQ(DetectorLines(capture), (std::vector<std::string>{Logged(7, "0000001 12.5"), Logged(8, "")}));
   EXPECT_FALSE(WinBSOD_GetStatus().reportDue);
   EXPECT_FALSE(TimerQueued());
}

TEST_F(WinBSODTest, UnsetSettingLeavesItIdle)
{
   Settings({});
   AddScreen();
   WinBSOD_PowerOn();
   Frame f;
   f.Text(0, 0, "text");
   Show(f);
   Update();
   WinBSODStatus s = WinBSOD_GetStatus();
   EXPECT_FALSE(s.enabled);
   EXPECT_EQ(s.state, uint32_t(WINBSOD_IDLE));
   // Zero although a screen exists: with detection off, screen events are dropped before they are
   // counted.
   EXPECT_EQ(s.screenCount, 0);
   EXPECT_FALSE(s.hasBits);
   EXPECT_EQ(spy_.Count(QELRO_SLOT_MapSurfaceBox), 0u);
}

// Flag bit 0 matters only when the setting is on. The last row sets another bit and still arms,
// because the setting is off.
TEST_F(WinBSODTest, RequireVGADecidesOnFlagBitZero)
{
   struct Row {
      const char *requireVGA;
      uint32_t flags;
      bool arms;
   } rows[] = {{"TRUE", 0, false}, {"TRUE", 1, true}, {"FALSE", 0, true}, {"FALSE", 4, true}};
   for (const Row &r : rows) {
      SCOPED_TRACE(std::string(r.requireVGA) + " flags " + std::to_string(r.flags));
      Enable({{"qel.winbsod.requireVGA", r.requireVGA}});
      AddScreen(kScreen, 640, 480, r.flags);
      WinBSOD_PowerOn();
      EXPECT_EQ(WinBSOD_GetStatus().state, r.arms ? uint32_t(WINBSOD_ARMED) : uint32_t(WINBSOD_IDLE));
      // Each row must end without screens, so that the next power-on finds only its own.
      WinBSOD_PowerOff();
      SWBTest_Clear();
   }
}

// Sends events straight to the detector, so the count follows the events and not the compositor's
// own screens.
TEST_F(WinBSODTest, OnlyASingle640x480ScreenArms)
{
   Enable();
   AddScreen(kScreen, 800, 600);
   WinBSOD_PowerOn();
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_IDLE));

   // The guest changes the mode to 640x480.
   SWBScreenDef vga{kScreen, 1, 640, 480, 0, 0};
   // A change event leaves the count at the 1 set by power-on, so only the new size decides.
   WinBSOD_ScreenChanged(&vga, WINBSOD_SCREEN_CHANGED);
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_ARMED));
   EXPECT_EQ(WinBSOD_GetStatus().screenId, kScreen);

   // A second screen stops the detection and frees the copy.
   SWBScreenDef second{1, 1, 640, 480, 640, 0};
   WinBSOD_ScreenChanged(&second, WINBSOD_SCREEN_ADDED);
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_IDLE));
   EXPECT_FALSE(WinBSOD_GetStatus().hasBits);
   // Its removal leaves one screen, but the removed screen is not watched.
   WinBSOD_ScreenChanged(&second, WINBSOD_SCREEN_REMOVED);
   EXPECT_EQ(WinBSOD_GetStatus().screenCount, 1);
   // The remaining screen is 640x480, but it is armed again only by an event of its own.
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_IDLE));
   // More removals than additions never take the count below zero.
   WinBSOD_ScreenChanged(&vga, WINBSOD_SCREEN_REMOVED);
   WinBSOD_ScreenChanged(&vga, WINBSOD_SCREEN_REMOVED);
   // The two removals take the count from 1 to 0 and leave it there. At -1, the addition below
   // would give 0 and the detector would not arm.
   EXPECT_EQ(WinBSOD_GetStatus().screenCount, 0);
   WinBSOD_ScreenChanged(&vga, WINBSOD_SCREEN_ADDED);
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_ARMED));
}

// The corner pixel is tested in every copy, so the same frame fails each time. The retries go 3,
// 2, 1, 0, and the fifth update finds none left.
TEST_F(WinBSODTest, GreyCornerRetriesFourTimesAndGivesUpOnTheFifth)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   Frame f;
   f.Put(639, 479, 0xFF808080);
   Show(f);
   for (uint32_t i = 0; i < 4; i++) {
      Update();
      EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_ARMED)) << i;
      EXPECT_EQ(WinBSOD_GetStatus().retries, 3 - i);
   }
   Update();
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_IDLE));
   EXPECT_FALSE(WinBSOD_GetStatus().hasBits);
   // It starts again only through a screen change.
   Frame good;
   Show(good);
   Update();
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_IDLE));
}

// The corner and the first probe at (0, 0) are both background, so the failure comes from the
// conversion itself, which hands back the position of the odd pixel.
TEST_F(WinBSODTest, AForeignPixelBecomesTheProbeAndARetryThenSucceeds)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   Frame f;
   f.Put(100, 50, 0xFF00FF00);
   Show(f);
   Update();
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_ARMED));
   EXPECT_EQ(WinBSOD_GetStatus().probeX, 100u);
   EXPECT_EQ(WinBSOD_GetStatus().probeY, 50u);
   Frame clean;
   clean.Text(1, 0, "Ok");
   Show(clean);
   Update();
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_CAPTURING));
   // Lines are padded with spaces to the full width, so only the first two characters are
   // compared.
   EXPECT_STREQ(std::string(WinBSOD_GetText()->lines[1], 2).c_str(), "Ok");
}

// Both ids differ from the watched one, so the update returns before any surface is mapped and
// costs no retry.
TEST_F(WinBSODTest, AnotherScreensUpdateChangesNothing)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   Frame f;
   Show(f);
   WinBSOD_ScreenUpdate(3);
   WinBSOD_ScreenUpdate(40);
   EXPECT_EQ(WinBSOD_GetStatus().state, uint32_t(WINBSOD_ARMED));
   EXPECT_EQ(spy_.Count(QELRO_SLOT_MapSurfaceBox), 0u);
}

// Frames that cannot be read as 640x480 of 4-byte pixels take the retry
// path without a read; each block is exactly as large as the map claims.
TEST_F(WinBSODTest, UnusableFramesTakeTheRetryPathWithoutReadingOutside)
{
   // The mapping's height is always 480; the "height 479" row is short in bytes instead. It has
   // 2560 x 479 = 1,226,240, which is 2560 fewer than needed.
   struct Row {
      const char *name;
      uint32_t pitch;
      uint64_t bytes;   // 0: pitch x 479 + 2560
      uint32_t format;
      bool nullData;
      bool usable;
   } rows[] = {
      {"exact", 2560, 0, SVGA3D_X8R8G8B8, false, true},
      {"wide pitch", 4096, 0, SVGA3D_X8R8G8B8, false, true},
      {"pitch 2556", 2556, 0, SVGA3D_X8R8G8B8, false, false},
      {"one byte short", 2560, 2560ull * 479 + 2559, SVGA3D_X8R8G8B8, false, false},
      {"height 479", 2560, 2560ull * 479, SVGA3D_X8R8G8B8, false, false},
      {"16-bit", 1280, 1280ull * 480, SVGA3D_R5G6B5, false, false},
      {"null data", 2560, 0, SVGA3D_X8R8G8B8, true, false},
      {"huge pitch", 0x80000000u, 4096, SVGA3D_X8R8G8B8, false, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Enable();
      AddScreen();
      WinBSOD_PowerOn();
      // The pixels are drawn with a pitch that Frame can hold; the pitch under test is written
      // into the mapping afterwards.
      Frame f(r.pitch >= 2560 && r.pitch <= 4096 ? r.pitch : 2560);
      f.Text(0, 0, "A");
      uint64_t bytes = r.bytes != 0 ? r.bytes : uint64_t(r.pitch) * 479 + 2560;
      Show(f, bytes, r.format);
      spy_.mapFill.rowPitch = r.pitch;
      if (r.format == SVGA3D_R5G6B5) {
         spy_.mapFill.rowPitch = 1280;
      }
      if (r.nullData) {
         spy_.mapFill.data = nullptr;
      }
      // The damage reaches far past the screen on all sides, so the usable rows also show that it
      // is cut down to 640x480.
      Update({-100, -100, 10000, 10000});
      WinBSODStatus s = WinBSOD_GetStatus();
      EXPECT_EQ(s.state, r.usable ? uint32_t(WINBSOD_CAPTURING) : uint32_t(WINBSOD_ARMED));
      // An unusable frame costs exactly one of the four retries; a usable one costs none.
      EXPECT_EQ(s.retries, r.usable ? 4u : 3u);
      if (r.usable) {
         EXPECT_EQ(WinBSOD_GetText()->lines[0][0], 'A');
      }
      WinBSOD_PowerOff();
      SWBTest_Clear();
   }
}

// Text with letters makes a report due and queues the timer, so power-off has a report, two blocks
// and a callback to deal with at once.
TEST_F(WinBSODTest, PowerOffDuringADetectionFreesBothBlocksAndTheTimer)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   Frame f;
   f.Text(4, 0, "Halted");
   Show(f);
   Update();
   ASSERT_TRUE(TimerQueued());
   EXPECT_GE(QELMM_GetPoolActiveSize(QELMM_POOL_WINBSOD), WINBSOD_BITS_SIZE + sizeof(WinBSODText));
   LogCapture capture;
   WinBSOD_PowerOff();
   // The due report goes out before the blocks go.
   std::vector<std::string> lines = DetectorLines(capture);
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], Logged(4, "Halted"));
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_WINBSOD), 0u);
   // Delivering the due report also removes the timer, so no callback outlives the text block.
   EXPECT_FALSE(TimerQueued());
   EXPECT_FALSE(WinBSOD_GetStatus().hasText);
   EXPECT_FALSE(WinBSOD_GetStatus().hasBits);
   // A stray update or tick after power-off does nothing.
   WinBSOD_ScreenUpdate(kScreen);
   // Two ticks are needed here: the first only sets `tickSeen`, and the second reaches the test
   // for a due report, which power-off has cleared.
   WinBSOD_TimerTick();
   WinBSOD_TimerTick();
}

#if QEL_BUILD_STATS
// The timer's scope opens before the detector decides whether the screen concerns it, so the
// update of screen 7 counts as well: two frames and one foreign update make 3.
TEST_F(WinBSODTest, StatisticsTimeEveryUpdate)
{
   Enable();
   AddScreen();
   WinBSOD_PowerOn();
   uint64_t *timer = QELStats_LookupCounter("WinBSOD_ScreenUpdate");
   ASSERT_NE(timer, nullptr);
   uint64_t before = timer[0];
   Frame f;
   Show(f);
   Update();
   Update();
   WinBSOD_ScreenUpdate(7);
   EXPECT_EQ(timer[0], before + 3);
}
#endif

}  // namespace
