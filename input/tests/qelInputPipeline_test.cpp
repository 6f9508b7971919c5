// The whole input pipeline: the keyboard and mouse modules and a test source
// commit records, the test harness runs them through the filter chain, the
// outgoing queue and the converters, and the events that come out are
// compared row by row.
#include <cstring>
#include <vector>

#include "input/qelCoordinateConverter.h"
#include "input/qelGamingMouse.h"
#include "input/qelKeyDelayer.h"
#include "input/qelKeyboard.h"
#include "input/qelMouse.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/testsupport/qelInputTestPipeline.h"
#include "input/tests/inputCoreFixture.h"
#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/logCapture.h"

namespace {

// These have to stay at namespace scope. Inside PipelineTest the two-argument member Key(code,
// down) hides the one-argument Key(usage) used here, so the same expression in a test body would
// not compile.
constexpr uint32_t kLeftAlt = Key(0xE2), kKeyC = Key(0x06), kKeyQ = Key(0x14), kKeyX = Key(0x1B);
constexpr uint32_t kCapsLock = Key(0x39);
using Keys = std::vector<QELInputTestKeyEvent>;

// Runs each test against a freshly started pipeline. Start and Stop are separate from SetUp and
// TearDown so that a test can restart with other settings, as the wheel test does.
class PipelineTest : public InputCoreTest {
protected:
   void SetUp() override { Start({}); }
   void TearDown() override
   {
      Stop();
      InputCoreTest::TearDown();
   }
   // Also runs the base SetUp, so a caller that restarts must first run Stop and
   // InputCoreTest::TearDown. Settings are loaded before the keyboard and mouse modules are
   // powered on.
   void Start(const std::map<std::string, std::string> &settings)
   {
      InputCoreTest::SetUp();
      QELConfig_Free();
      SpineTest_LoadSettings(settings);
      gQEL.typematicDelay = 0;
      gQEL.typematicPeriod = 0;
      SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
      // Screen 1 lies to the right of screen 0, covering desktop columns 1920 to 3199. Window 2
      // shows its 640x480 area unscaled from that screen's origin, so window point (10, 20) is
      // desktop point (1930, 20).
      SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
      SWBWindowDef w = SWBTest_Window(2, {0, 0, 640, 480}, {0, 0, 640, 480});
      w.srcScreenId = 1;
      SWBTest_AddWindow(w);
      // The console takes absolute positions.
      const uint8_t hint[2] = {1, 0};
      QELRoleCommon_SetPointerCaps(1, 0, 0, hint);
      QELInputTestPipeline_Start();
      ASSERT_TRUE(QELKeyboard_PowerOn());
      ASSERT_TRUE(QELMouse_PowerOn());
      source_ = QELInputSource_Create(QELINPUT_SOURCE_DYNAMIC_LOW, QELINPUT_KIND_POINTER);
      ASSERT_NE(source_, nullptr);
   }
   // Checks the fault counters before the pipeline is stopped, so each test also proves that no
   // invalid or chained record turned up. The hot-key mask, the eat-keys mask and the quote
   // binding are global and are reset here to keep them from reaching the next test.
   void Stop()
   {
      QELInputSource_Destroy(source_);
      QELMouse_PowerOff();
      QELKeyboard_PowerOff();
      EXPECT_EQ(QELInputTestPipeline_Faults().invalidRecords, 0u);
      EXPECT_EQ(QELInputTestPipeline_Faults().chainedRecords, 0u);
      QELInputTestPipeline_Stop();
      QELKeyDelayer_SetHotKeyModifiers(0);
      QELKeyDelayer_SetEatKeys(0);
      QELQuote_SetBinding(false, nullptr, nullptr);
   }
   // The test sink applies a key to the source's pending state; the source's
   // commit hands it to the pipeline.
   static void Key(uint32_t code, bool down)
   {
      QELKeyboard_SendHIDKey(code, down);
      QELInputSource_Commit(QELKeyboard_GetSource());
   }
   static void Press(uint32_t code) { Key(code, true); }
   static void Release(uint32_t code) { Key(code, false); }
   // Runs the committed records through, then takes the events produced since the last take. A
   // second call therefore returns only what is new.
   static QELInputTestPipelineOutput Drain()
   {
      QELInputTestPipeline_Drain();
      return QELInputTestPipeline_Take();
   }
   static Keys DrainKeys() { return Drain().keys; }
   QELInputSource *source_ = nullptr;
};

TEST_F(PipelineTest, HotKeyModifierIsHeldUntilTheNextKeyThenFlushedInOrder)
{
   QELKeyDelayer_SetHotKeyModifiers(0x01);
   Press(kLeftCtrl);
   EXPECT_EQ(DrainKeys(), Keys{});
   // C is not in the mask, so it ends the hold: Control comes out first and C after it, in the
   // order they were pressed.
   Press(kKeyC);
   EXPECT_EQ(DrainKeys(), (Keys{{kLeftCtrl, 1}, {kKeyC, 1}}));
   // Keys go up in reverse order of their presses, C before Control.
   QELKeyboard_ReleaseAllKeys();
   EXPECT_EQ(DrainKeys(), (Keys{{kKeyC, 0}, {kLeftCtrl, 0}}));
}

TEST_F(PipelineTest, AModifierTappedAloneArrivesWithTheHotKeyMaskAndIsEatenWithTheEatKeysMask)
{
   struct Row {
      const char *name;
      uint8_t hotKey, eatKeys;
      Keys want;
   } rows[] = {
      {"hot-key", 0x01, 0, {{kLeftCtrl, 1}, {kLeftCtrl, 0}}},
      {"eat-keys", 0, 0x01, {}},
   };
   for (const Row &r : rows) {
      // Both masks are written in each row, so the eat-keys row also clears the hot-key mask left
      // by the row before it.
      QELKeyDelayer_SetHotKeyModifiers(r.hotKey);
      QELKeyDelayer_SetEatKeys(r.eatKeys);
      Press(kLeftCtrl);
      Release(kLeftCtrl);
      EXPECT_EQ(DrainKeys(), r.want) << r.name;
   }
}

TEST_F(PipelineTest, QuoteKeyNeverArrivesAndTheNextKeyIsPassedOn)
{
   const uint8_t spec[4] = {0x01 | 0x10, 0x00, 0x01 | 0x10, 0x00};
   const uint32_t code = kKeyQ;
   QELQuote_SetBinding(true, spec, &code);
   Press(kLeftCtrl);
   Press(kLeftAlt);
   Press(kKeyQ);
   Release(kKeyQ);
   Press(kKeyX);
   // Drained once after the whole sequence. How many modifier events precede X is left open; the
   // checks need only that Q is absent, that the X press comes last and that the quote state is no
   // longer armed.
   Keys keys = DrainKeys();
   for (const QELInputTestKeyEvent &k : keys) {
      EXPECT_NE(k.code, kKeyQ);
   }
   EXPECT_EQ(keys.back(), (QELInputTestKeyEvent{kKeyX, 1}));
   EXPECT_FALSE(QELQuote_GetView().armed);
}

TEST_F(PipelineTest, DroppedDelayedModifiersNeverArrive)
{
   QELKeyDelayer_SetHotKeyModifiers(0x05);  // left Control and left Alt
   Press(kLeftCtrl);
   Press(kLeftAlt);
   EXPECT_EQ(DrainKeys(), Keys{});
   // Control and Alt are being held back at this point. Once dropped, they do not come out with
   // the next key: Shift is outside the 0x05 mask and arrives alone.
   QELKeyDelayer_DropDelayedModKeys();
   Press(kLeftShift);
   EXPECT_EQ(DrainKeys(), (Keys{{kLeftShift, 1}}));
}

TEST_F(PipelineTest, OneToOneMappingReplacesThePressedKey)
{
   QELOneToOneMapper_SetMapping(QELINPUT_KIND_KEYBOARD, kKeyA, kKeyB);
   Press(kKeyA);
   Release(kKeyA);
   EXPECT_EQ(DrainKeys(), (Keys{{kKeyB, 1}, {kKeyB, 0}}));
   // Mapping a key to itself undoes the mapping. Stop does not reset the mapper, so the test has
   // to.
   QELOneToOneMapper_SetMapping(QELINPUT_KIND_KEYBOARD, kKeyA, kKeyA);
}

TEST_F(PipelineTest, CapsLockReleaseStampedBeforeItsPressIsStampedAtThePress)
{
   // The press is taken at 5 s on the system clock; the release carries an
   // earlier stamp.
   static uint64_t nowNS;
   // The lambda below captures nothing and can read this variable only because it is static. The
   // clock counts nanoseconds and the records count microseconds: 5000000000 ns is stamp 5000000.
   nowNS = 5000000000;
   Hostinfo_SetSystemTimerForTest([] { return nowNS; });
   QELInputState press = MakeState(QELINPUT_KIND_KEYBOARD, {{kCapsLock, QELINPUTENTRY_FLAG_KEYPRESS}});
   press.timestamp = 5000000;
   QELInputState release = MakeState(QELINPUT_KIND_KEYBOARD);
   release.timestamp = 1000000;
   QELInputTestPipeline_Run(&press);
   // The clock now stands at 5000001 microseconds. The release is expected at 5000000, so its
   // stamp of 1000000 is raised to that of the press and not to the current time.
   nowNS += 1000;
   QELInputTestPipeline_Run(&release);
   // Taken out before the ASSERT below, whose early return would otherwise leave the test clock
   // installed.
   Hostinfo_SetSystemTimerForTest(nullptr);
   QELInputTestPipelineOutput out = QELInputTestPipeline_Take();
   ASSERT_EQ(out.outgoing.size(), 2u);
   EXPECT_EQ(out.outgoing[1].timestamp, 5000000u);
   EXPECT_EQ(out.keys, (Keys{{kCapsLock, 1}, {kCapsLock, 0}}));
}

TEST_F(PipelineTest, PointerPositionsBecomeScreenEvents)
{
   struct Row {
      const char *name;
      void (*send)(QELInputSource *source);
      int32_t x, y;
      uint8_t absolute;
   } rows[] = {
      {"test source, absolute in window 2",
       [](QELInputSource *s) {
          QELPointerEvent e;
          QELPointerEvent_Init(&e);
          e.absolute = 1;
          e.x = 10;
          e.y = 20;
          QELInputSource_SendPointer(s, &e, 0);
          // SendPointer takes no target, so the window id is written into the pending record
          // before the commit. The position is then window-relative: x = 1920 + 10 = 1930, y = 20.
          s->pending->targetId = 2;
          QELInputSource_Commit(s);
       },
       1930, 20, 1},
      {"normalised report, clamped to screen 1",
       [](QELInputSource *) {
          QELPointerReport report{};
          // Full scale resolves to the right edge of the desktop, 1920 + 1280 = 3200. That is one
          // past the last column, so the event is clamped to 3199.
          report.x = 0xFFFF;
          report.normalised = 1;
          report.absolute = 1;
          QELMouse_SendReport(&report, QELINPUTSTATE_FLAG_SCREEN_TARGET);
          // The report goes into the core pointer source, so that source is committed and the
          // row's parameter stays unused.
          QELInputSource_Commit(QELInput_GetCoreSource(QELINPUT_KIND_POINTER));
       },
       3199, 0, 1},
   };
   for (const Row &r : rows) {
      r.send(source_);
      QELInputTestPipelineOutput out = Drain();
      ASSERT_EQ(out.pointers.size(), 1u) << r.name;
      EXPECT_EQ(out.pointers[0].absolute, r.absolute) << r.name;
      EXPECT_EQ(out.pointers[0].x, r.x) << r.name;
      EXPECT_EQ(out.pointers[0].y, r.y) << r.name;
   }
}

TEST_F(PipelineTest, AWarpWithoutAWindowLogsAndCarriesNoPosition)
{
   Log_SetLogLevel(LOG_GROUP_QEL, 31);
   LogCapture capture;
   QELInputState warp = MakeState(QELINPUT_KIND_POINTER);
   warp.flags = 0x802;
   warp.absolute = 1;
   warp.x = 300;
   warp.y = 400;
   // With -1 there is no window to convert from. The event still comes out, but as a relative one
   // at 0, 0, and the position 300, 400 is dropped.
   warp.targetId = -1;
   QELInputTestPipeline_Run(&warp);
   QELInputTestPipelineOutput out = QELInputTestPipeline_Take();
   // Restored before the ASSERT, which could leave the test early with the level still raised.
   Log_SetLogLevel(LOG_GROUP_QEL, 5);
   EXPECT_GE(capture.Count("QELCoordinateConverter"), 1u);
   ASSERT_EQ(out.pointers.size(), 1u);
   EXPECT_EQ(out.pointers[0].absolute, 0);
   EXPECT_EQ(out.pointers[0].x, 0);
   EXPECT_EQ(out.pointers[0].y, 0);
}

TEST_F(PipelineTest, WheelThroughTheChainComesOutAsItsSignInverted)
{
   // SetUp has already started the pipeline with default settings. It is taken down completely and
   // started again so that the setting is loaded before the mouse module powers on.
   Stop();
   InputCoreTest::TearDown();
   Start({{"qel.mouse.invertScrolling", "TRUE"}});
   QELInputState wheel = MakeState(QELINPUT_KIND_POINTER);
   wheel.wheel = 3;
   QELInputTestPipeline_Run(&wheel);
   QELInputTestPipelineOutput out = QELInputTestPipeline_Take();
   ASSERT_EQ(out.pointers.size(), 1u);
   // The remapper's round trip keeps the sign of the wheel only.
   EXPECT_EQ(out.pointers[0].wheel, -1);
}

TEST_F(PipelineTest, TouchContactsBecomeScreenRelativeAndMakeNoPointerEvent)
{
   QELInputState touch = MakeState(QELINPUT_KIND_POINTER);
   touch.flags = QELINPUTSTATE_FLAG_TOUCH | 0x2;
   touch.absolute = 1;
   touch.targetId = 2;
   touch.contactCount = 3;
   for (int32_t i = 0; i < 3; i++) {
      // The contacts are at (10, 20), (20, 40) and (30, 60) in window 2. They come out with the
      // same numbers because the window sits unscaled at the origin of screen 1. The target
      // changes from window 2 to screen 1, and the 1920 desktop offset is not added.
      touch.contacts[i] = {0x2, 10 * (i + 1), 20 * (i + 1), 0, uint32_t(i)};
   }
   QELInputTestPipeline_Run(&touch);
   QELInputTestPipelineOutput out = QELInputTestPipeline_Take();
   EXPECT_TRUE(out.pointers.empty());
   ASSERT_EQ(out.outgoing.size(), 1u);
   const QELInputState &o = out.outgoing[0];
   EXPECT_EQ(o.targetId, 1);
   ASSERT_EQ(o.contactCount, 3);
   for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(o.contacts[i].flags & QELINPUTSTATE_FLAG_SCREEN_TARGET, QELINPUTSTATE_FLAG_SCREEN_TARGET) << i;
      EXPECT_EQ(o.contacts[i].x, 10 * (i + 1)) << i;
      EXPECT_EQ(o.contacts[i].y, 20 * (i + 1)) << i;
   }
}

}  // namespace
