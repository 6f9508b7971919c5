// The quote, hard-ungrab and coordinate-converter filter steps, each called
// directly on small records.
#include <climits>
#include <cstring>

#include "input/qelCoordinateConverter.h"
#include "input/qelInputInt.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/tests/inputCoreFixture.h"
#include "platform/qelbase/logCapture.h"

namespace {

// In these records a key that was already held carries DOWN alone, and a key pressed by this very
// record carries KEYPRESS as well. The quote filter treats the two differently.
constexpr uint32_t kDown = QELINPUTENTRY_FLAG_DOWN;
constexpr uint32_t kPress = QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_KEYPRESS;
constexpr uint32_t kQuoted = QELINPUTENTRY_FLAG_QUOTED;
constexpr uint32_t kLeftAlt = Key(0xE2), kKeyQ = Key(0x14), kKeyX = Key(0x1B);

class FilterTest : public InputCoreTest {
protected:
   void TearDown() override
   {
      // The binding outlives a single test, so it is removed here; otherwise a later test would
      // start with the quote key bound or armed.
      QELQuote_SetBinding(false, nullptr, nullptr);
      InputCoreTest::TearDown();
   }
   // Control+Alt+Q, left or right sides.
   static void BindCtrlAltQ()
   {
      const uint8_t spec[4] = {0x01 | 0x10, 0x00, 0x01 | 0x10, 0x00};
      const uint32_t code = kKeyQ;
      QELQuote_SetBinding(true, spec, &code);
   }
   // Runs one record through the quote filter under the input lock. The record is passed by value,
   // so the caller's copy stays as it was and the result can be compared with it. The filter must
   // return true even when it removes an entry.
   static QELInputState Quote(QELInputState s)
   {
      QELInput_Lock();
      EXPECT_TRUE(QELQuote_Filter(&s));
      QELInput_Unlock();
      return s;
   }
   // The absent value differs from each flag combination used here, so one comparison can show
   // that an entry was removed.
   static uint32_t FlagsOf(QELInputState &s, uint32_t code)
   {
      for (const QELInputEntry &e : Entries(&s)) {
         if (e.code == code) {
            return e.flags;
         }
      }
      return 0xFFFFFFFFu;  // absent
   }
};

TEST_F(FilterTest, QuoteWithoutABindingChangesNothing)
{
   QELInputState in = MakeState(QELINPUT_KIND_KEYBOARD, {{kLeftCtrl, kDown}, {kKeyQ, kPress}});
   QELInputState out = Quote(in);
   EXPECT_EQ(Entries(&out).size(), 2u);
   EXPECT_EQ(FlagsOf(out, kKeyQ), kPress);
   EXPECT_FALSE(QELQuote_GetView().armed);
}

TEST_F(FilterTest, QuotePressIsRemovedAndTheNextKeyIsQuoted)
{
   BindCtrlAltQ();
   // The press of Q completes the binding and is taken out of the record. The modifiers stay,
   // marked as quoted, and the filter is armed for the next key.
   QELInputState armed = Quote(MakeState(QELINPUT_KIND_KEYBOARD,
                                         {{kLeftCtrl, kDown}, {kLeftAlt, kDown}, {kKeyQ, kPress}}));
   EXPECT_EQ(FlagsOf(armed, kKeyQ), 0xFFFFFFFFu);
   EXPECT_EQ(FlagsOf(armed, kLeftCtrl), kDown | kQuoted);
   EXPECT_EQ(FlagsOf(armed, kLeftAlt), kDown | kQuoted);
   EXPECT_TRUE(QELQuote_GetView().armed);

   // X is the first ordinary key pressed while armed. It is quoted with the modifiers still held,
   // and that uses up the armed state.
   QELInputState next = Quote(MakeState(QELINPUT_KIND_KEYBOARD,
                                        {{kLeftCtrl, kDown}, {kLeftAlt, kDown}, {kKeyX, kPress}}));
   EXPECT_EQ(FlagsOf(next, kKeyX), kPress | kQuoted);
   EXPECT_EQ(FlagsOf(next, kLeftCtrl), kDown | kQuoted);
   EXPECT_EQ(FlagsOf(next, kLeftAlt), kDown | kQuoted);
   EXPECT_FALSE(QELQuote_GetView().armed);
}

TEST_F(FilterTest, QuoteStaysArmedOverModifierPressesUntilTheyAreReleased)
{
   BindCtrlAltQ();
   Quote(MakeState(QELINPUT_KIND_KEYBOARD, {{kLeftCtrl, kDown}, {kLeftAlt, kDown}, {kKeyQ, kPress}}));
   // An empty record before any key press keeps it armed.
   Quote(MakeState(QELINPUT_KIND_KEYBOARD));
   EXPECT_TRUE(QELQuote_GetView().armed);
   EXPECT_FALSE(QELQuote_GetView().keySeen);
   // A modifier press is quoted but does not use up the armed state; it sets keySeen. That flag
   // decides what an empty record means: before it nothing changes, after it the release of the
   // keys disarms the filter.
   QELInputState shift = Quote(MakeState(QELINPUT_KIND_KEYBOARD, {{kLeftShift, kPress}}));
   EXPECT_EQ(FlagsOf(shift, kLeftShift), kPress | kQuoted);
   EXPECT_TRUE(QELQuote_GetView().armed);
   EXPECT_TRUE(QELQuote_GetView().keySeen);
   Quote(MakeState(QELINPUT_KIND_KEYBOARD));
   EXPECT_FALSE(QELQuote_GetView().armed);
}

TEST_F(FilterTest, QuoteDisablingClearsTheArmedStateAndMask)
{
   BindCtrlAltQ();
   Quote(MakeState(QELINPUT_KIND_KEYBOARD, {{kLeftCtrl, kDown}, {kLeftAlt, kDown}, {kKeyQ, kPress}}));
   ASSERT_TRUE(QELQuote_GetView().armed);
   ASSERT_NE(QELQuote_GetView().modifierMask, 0);
   // Disabling must drop the mask as well as the armed state, or modifiers held now would count
   // for a binding made later.
   QELQuote_SetBinding(false, nullptr, nullptr);
   EXPECT_FALSE(QELQuote_GetView().armed);
   EXPECT_EQ(QELQuote_GetView().modifierMask, 0);
   // Replacing a binding while enabled keeps the armed state.
   BindCtrlAltQ();
   Quote(MakeState(QELINPUT_KIND_KEYBOARD, {{kLeftCtrl, kDown}, {kLeftAlt, kDown}, {kKeyQ, kPress}}));
   BindCtrlAltQ();
   EXPECT_TRUE(QELQuote_GetView().armed);
}

TEST_F(FilterTest, QuoteArmedQuotesPointerButtonsAndANewButtonEndsIt)
{
   BindCtrlAltQ();
   Quote(MakeState(QELINPUT_KIND_KEYBOARD, {{kLeftCtrl, kDown}, {kLeftAlt, kDown}, {kKeyQ, kPress}}));
   // The pointer record starts from the keyboard's modifier mask.
   QELInputState p = Quote(MakeState(QELINPUT_KIND_POINTER, {{Button(1), kPress}}));
   EXPECT_EQ(FlagsOf(p, Button(1)), kPress | kQuoted);
   EXPECT_FALSE(QELQuote_GetView().armed);
}

TEST_F(FilterTest, HardUngrabPassesEveryRecordUnchanged)
{
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA, kPress}});
   // A distinctive value, so that a filter that cleared or replaced the flags would show up in the
   // comparison of the whole record.
   s.flags = 0x1234;
   QELInputState copy = s;
   QELInput_Lock();
   EXPECT_TRUE(QELHardUngrabFilter_Filter(&s));
   QELInput_Unlock();
   EXPECT_EQ(std::memcmp(&s, &copy, sizeof s), 0);
}

class ConverterTest : public FilterTest {
protected:
   void SetUp() override
   {
      FilterTest::SetUp();
   }
   // What target means depends on flags: with SCREEN_TARGET it is a screen ID, or -1 for a global
   // position; without it, a window ID.
   static QELInputState Pointer(int32_t x, int32_t y, int32_t target, uint32_t flags, bool absolute = true)
   {
      QELInputState s = MakeState(QELINPUT_KIND_POINTER);
      s.absolute = absolute ? 1 : 0;
      s.x = x;
      s.y = y;
      s.targetId = target;
      s.flags = flags;
      return s;
   }
   static QELInputState Convert(QELInputState s)
   {
      QELInput_Lock();
      EXPECT_TRUE(QELCoordinateConverter_Filter(&s));
      QELInput_Unlock();
      return s;
   }
   // Two screens side by side: global x 0 to 1919 is screen 0, and 1920 to 3199 is screen 1.
   static void Screens()
   {
      SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
      SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
   }
   // Window 3 shows screen 1 at host origin, 1:1.
   static void Window3()
   {
      SWBWindowDef w = SWBTest_Window(3, {0, 0, 1280, 1024}, {0, 0, 1280, 1024});
      w.srcScreenId = 1;
      SWBTest_AddWindow(w);
   }
};

TEST_F(ConverterTest, WindowPositionBecomesScreenRelative)
{
   Screens();
   Window3();
   // The window shows screen 1 from its origin at 1:1, so the numbers stay (100, 200) while their
   // meaning changes: the target goes from window 3 to screen 1 and the flag records it. The other
   // flag bit is kept.
   QELInputState s = Convert(Pointer(100, 200, 3, 0x2));
   EXPECT_EQ(s.targetId, 1);
   EXPECT_EQ(s.flags, 0x2u | QELINPUTSTATE_FLAG_SCREEN_TARGET);
   EXPECT_EQ(s.x, 100);
   EXPECT_EQ(s.y, 200);
}

TEST_F(ConverterTest, ScreenAndGlobalPositions)
{
   Screens();
   // Already relative to screen 1: unchanged.
   QELInputState s = Convert(Pointer(5, 6, 1, QELINPUTSTATE_FLAG_SCREEN_TARGET));
   EXPECT_EQ(s.targetId, 1);
   EXPECT_EQ(s.x, 5);
   // Global: placed on screen 1.
   s = Convert(Pointer(2000, 10, -1, QELINPUTSTATE_FLAG_SCREEN_TARGET));
   EXPECT_EQ(s.targetId, 1);
   EXPECT_EQ(s.x, 80);
   EXPECT_EQ(s.y, 10);
}

TEST_F(ConverterTest, PositionsThatFitNoScreenEmptyTheRecord)
{
   // No screens or windows are added in this test, so none of the positions can be placed. The
   // record still passes the filter, but emptied, and the warp row is the one that logs.
   struct Row {
      const char *name;
      int32_t target;
      uint32_t flags;
      bool logged;
   } rows[] = {
      {"global, no screen", -1, QELINPUTSTATE_FLAG_SCREEN_TARGET, false},
      {"warp without a window", -1, 0x802, true},
      {"no window", -1, 0x2, false},
      {"unknown window", 77, 0x2, false},
      {"negative window", INT32_MIN, 0x2, false},
   };
   int level = Log_GetLogLevel(LOG_GROUP_QEL);
   // The level is raised so that the message gets through to the capture, and put back after the
   // loop.
   Log_SetLogLevel(LOG_GROUP_QEL, 12);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      LogCapture capture;
      QELInputState in = Pointer(10, 10, r.target, r.flags);
      // The button entry shows that the whole record is emptied: a press must not go on without a
      // valid place.
      QELInputEntry b = {Button(1), kPress, 1};
      QELInputState_AddEntry(&in, &b);
      QELInputState s = Convert(in);
      EXPECT_TRUE(Entries(&s).empty());
      EXPECT_EQ(s.x, 0);
      EXPECT_EQ(capture.Count("QELCoordinateConverter: Mouse Grab Event on invalid window\n"),
                r.logged ? 1u : 0u);
   }
   Log_SetLogLevel(LOG_GROUP_QEL, level);
}

TEST_F(ConverterTest, WheelAndPanInversion)
{
   // Inversion negates within int8_t. -128 has no positive counterpart there and stays as it is,
   // while 127 becomes -127.
   struct Row {
      int8_t in, out;
   } rows[] = {{3, -3}, {-128, -128}, {127, -127}, {0, 0}};
   QELConfig_Free();
   SpineTest_LoadSettings({{"qel.mouse.invertScrolling", "TRUE"}, {"qel.mouse.invertHScrolling", "TRUE"}});
   for (const Row &r : rows) {
      // The record is relative, so the missing window does not empty it, and the inversion can be
      // seen apart from the position conversion.
      QELInputState in = Pointer(7, 8, -1, 0x2, false);
      in.wheel = r.in;
      in.pan = r.in;
      QELInputState s = Convert(in);
      EXPECT_EQ(s.wheel, r.out) << int(r.in);
      EXPECT_EQ(s.pan, r.out);
      EXPECT_EQ(s.x, 7);  // relative: position untouched
   }
}

TEST_F(ConverterTest, TouchContactsConvertWithTheIncomingWindow)
{
   Screens();
   SWBWindowDef w = SWBTest_Window(2, {0, 0, 1280, 1024}, {0, 0, 1280, 1024});
   w.srcScreenId = 1;
   SWBTest_AddWindow(w);
   // Converting the record changes its own target from window 2 to screen 1. The contacts must
   // still use window 2: with the new target they would be looked up in a window 1 that does not
   // exist here.
   QELInputState in = Pointer(0, 0, 2, QELINPUTSTATE_FLAG_TOUCH);
   in.contactCount = 3;
   for (int32_t i = 0; i < 3; i++) {
      in.contacts[i] = {0x2, 10 * (i + 1), 20 * (i + 1), 0, uint32_t(i)};
   }
   QELInputState s = Convert(in);
   EXPECT_EQ(s.targetId, 1);
   EXPECT_EQ(s.flags, 0x2u | QELINPUTSTATE_FLAG_SCREEN_TARGET);
   for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(s.contacts[i].flags, 0x2u | QELINPUTSTATE_FLAG_SCREEN_TARGET) << i;
      EXPECT_EQ(s.contacts[i].x, 10 * (i + 1));
      EXPECT_EQ(s.contacts[i].y, 20 * (i + 1));
   }
}

TEST_F(FilterTest, OneToOneMappingsAreAddedReplacedAndRemoved)
{
   // The rows are one sequence on a shared table, so each count depends on the rows before it. A
   // mapping is identified by kind and source code together, and mapping a code to itself removes
   // it.
   struct Row {
      uint32_t kind, from, to, count;
   } rows[] = {
      {0, kKeyA, kKeyB, 1},        // added
      {0, kKeyA, kKeyD, 1},        // replaced
      {1, kKeyA, kKeyZ, 2},        // another kind is another mapping
      {0, kKeyX, kKeyX, 2},        // from == to without a mapping: nothing
      {0, kKeyA, kKeyA, 1},        // removed
   };
   for (const Row &r : rows) {
      QELOneToOneMapper_SetMapping(r.kind, r.from, r.to);
      EXPECT_EQ(QELOneToOneMapper_Count(), r.count);
   }
   // Removes the last mapping, which also leaves the table empty for the tests that follow.
   QELOneToOneMapper_SetMapping(1, kKeyA, kKeyA);
   EXPECT_EQ(QELOneToOneMapper_Count(), 0u);
}

TEST_F(FilterTest, OneToOneMapsDownEntriesOfItsKindOnce)
{
   // The two mappings form a chain from A to B to D. An entry goes one step along it, so A comes
   // out as B and not as D.
   QELOneToOneMapper_SetMapping(0, kKeyA, kKeyB);
   QELOneToOneMapper_SetMapping(0, kKeyB, kKeyD);  // not applied to an entry already mapped
   QELOneToOneMapper_SetMapping(1, kKeyX, kKeyZ);
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD,
                               {{kKeyA, kPress}, {kKeyX, kPress}, {kKeyB, 0x80 | kDown}});
   QELInputEntry up = {kKeyA, 0, 0};
   QELInputState_AddEntry(&s, &up);
   QELInput_Lock();
   EXPECT_TRUE(QELOneToOneMapper_Filter(&s));
   QELInput_Unlock();
   std::vector<QELInputEntry> e = Entries(&s);
   ASSERT_EQ(e.size(), 4u);
   EXPECT_EQ(e[0].code, kKeyB);   // mapped once
   EXPECT_EQ(e[1].code, kKeyX);   // the pointer kind's mapping does not apply
   EXPECT_EQ(e[2].code, kKeyB);   // made by the remapper: left alone
   EXPECT_EQ(e[3].code, kKeyA);   // not down
   // The mappings stay in place after a test, so they are taken out again here.
   QELOneToOneMapper_SetMapping(0, kKeyA, kKeyA);
   QELOneToOneMapper_SetMapping(0, kKeyB, kKeyB);
   QELOneToOneMapper_SetMapping(1, kKeyX, kKeyX);
}

}  // namespace
