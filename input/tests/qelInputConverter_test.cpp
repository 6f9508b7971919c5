// Input converters: the keyboard diff and the pointer conversion.
#include "input/qelInputConverter.h"
#include "input/tests/inputCoreFixture.h"

namespace {

// Collects what the converters report, so that a test can build an input record, convert it and
// compare the calls afterwards. The callbacks carry no context argument and write to these two
// vectors, which keep their contents between tests; each test clears the one it uses before
// converting.
std::vector<std::pair<uint32_t, uint32_t>> gKeys;
std::vector<QELPointerEvent> gPointer;

// Calls are appended in arrival order, and the vector comparison in the tests makes that order
// part of the expectation.
void KeyCb(uint32_t code, uint32_t down) { gKeys.emplace_back(code, down); }
// Stores a copy of the event, so it can be examined after the conversion has returned.
void PointerCb(const QELPointerEvent *ev) { gPointer.push_back(*ev); }

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t T = QELINPUTENTRY_FLAG_TYPEMATIC;

// Checks the diff between the remembered record and the next one. Keys gone from the next record
// are released first, ordinary keys before modifiers, and presses follow in list order without
// that sorting: Z is pressed before Left Control in "everything changes".
TEST_F(InputCoreTest, KeyboardConversionTable)
{
   // calls is the exact sequence expected when going from remembered to next. A typematic entry
   // counts as a new press and not as a held key, so {A, T} followed by a plain A reports a press
   // of A, while a mere change of list order reports nothing.
   struct Row {
      const char *name;
      std::vector<TestEntry> remembered, next;
      Calls calls;
   } rows[] = {
      {"shift stays down", {{kKeyA}, {kLeftShift}}, {{kLeftShift}, {kKeyB}}, {{kKeyA, 0}, {kKeyB, 1}}},
      {"ordinary keys are released before modifiers", {{kLeftCtrl}, {kKeyA}}, {},
       {{kKeyA, 0}, {kLeftCtrl, 0}}},
      {"a typematic entry repeats the press, no release", {{kKeyA, T}}, {{kKeyA, T}}, {{kKeyA, 1}}},
      {"presses in list order", {}, {{kKeyA}, {kKeyB}, {kKeyD}}, {{kKeyA, 1}, {kKeyB, 1}, {kKeyD, 1}}},
      {"held key with a repeat of it", {{kKeyA}}, {{kKeyA}, {kKeyA, T}}, {{kKeyA, 1}}},
      {"typematic remembered, key now held", {{kKeyA, T}}, {{kKeyA}}, {{kKeyA, 1}}},
      {"nothing changes", {{kKeyA}, {kKeyB}}, {{kKeyB}, {kKeyA}}, {}},
      {"everything changes", {{kLeftShift}, {kKeyA}}, {{kKeyZ}, {kLeftCtrl}},
       {{kKeyA, 0}, {kLeftShift, 0}, {kKeyZ, 1}, {kLeftCtrl, 1}}},
      {"a code with no scan code is reported all the same", {}, {{QELInput_HIDCode(7, 0xFFFF)}},
       {{QELInput_HIDCode(7, 0xFFFF), 1}}},
   };
   for (const Row &row : rows) {
      QELInputConverter conv;
      QELInputConverter_Init(&conv);
      EXPECT_EQ(conv.initialised, 1);
      // Written directly, so the previous state is in place without a first conversion that would
      // report calls of its own.
      conv.remembered = MakeState(QELINPUT_KIND_KEYBOARD, row.remembered);
      QELInputState next = MakeState(QELINPUT_KIND_KEYBOARD, row.next);
      // The conversion empties next, so the copy is the one record left to compare with what the
      // converter remembers.
      QELInputState before = next;
      gKeys.clear();
      QELInputConverter_ConvertKeyboard(&conv, &next, KeyCb);
      EXPECT_EQ(gKeys, row.calls) << row.name;
      EXPECT_TRUE(QELInputState_IsEmpty(&next)) << row.name;
      EXPECT_TRUE(QELInputState_Validate(&next)) << row.name;
      EXPECT_TRUE(QELInputState_Validate(&conv.remembered)) << row.name;
      std::vector<QELInputEntry> want = Entries(&before), got = Entries(&conv.remembered);
      // An assertion, because the loop below indexes got by the size of want. Order, codes and
      // typematic flags must all survive the move into remembered.
      ASSERT_EQ(got.size(), want.size()) << row.name;
      for (size_t i = 0; i < want.size(); i++) {
         EXPECT_EQ(got[i].code, want[i].code) << row.name;
         EXPECT_EQ(got[i].flags, want[i].flags) << row.name;
      }
      QELInputConverter_Destroy(&conv);
      EXPECT_EQ(conv.initialised, 0);
   }
}

// Three conversions of the same key A: the first presses it, the second finds it already held and
// reports nothing, and the third presses it again because Clear emptied the memory. Clear itself
// reports no release, so the list holds two presses.
TEST_F(InputCoreTest, FirstConversionPressesEveryKeyAndClearForgets)
{
   QELInputConverter conv;
   QELInputConverter_Init(&conv);
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}});
   gKeys.clear();
   QELInputConverter_ConvertKeyboard(&conv, &s, KeyCb);
   // Built again before each conversion, since the previous one left the record empty.
   s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}});
   QELInputConverter_ConvertKeyboard(&conv, &s, KeyCb);
   QELInputConverter_Clear(&conv);
   s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}});
   QELInputConverter_ConvertKeyboard(&conv, &s, KeyCb);
   EXPECT_EQ(gKeys, (Calls{{kKeyA, 1}, {kKeyA, 1}}));
   QELInputConverter_Destroy(&conv);
}

TEST_F(InputCoreTest, PointerConversion)
{
   // Screen 1 has its origin at x 1920, so x 10 becomes 1930. Screen 2 starts at INT32_MAX - 5,
   // where adding 100 would overflow; the result is held at INT32_MAX.
   SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
   SWBTest_AddScreen({2, 0, 100, 100, INT32_MAX - 5, 0});
   // Button n sets bit n - 1: buttons 1 and 3 give 0b101 and button 16 gives 0x8000. Buttons 0 and
   // 17 and the keyboard key have no bit and are skipped, while In Range and Invert go to fields
   // of their own.
   struct Row {
      const char *name;
      uint8_t absolute;
      int32_t target;
      int32_t x, y;
      int8_t wheel;
      std::vector<TestEntry> entries;
      uint8_t emitRelative;
      bool event;
      QELPointerEvent want;
   } rows[] = {
      {"relative motion, buttons 1 and 3, wheel", 0, -1, 3, 4, -1,
       {{Button(1)}, {Button(3)}}, 1, true, {0, 3, 4, 0b101, -1, 0, 0, 0, 0}},
      {"absolute on screen 1 moves by its origin", 1, 1, 10, 20, 0, {}, 1, true,
       {1, 1930, 20, 0, 0, 0, 0, 0, 0}},
      {"absolute saturates", 1, 2, 100, 1, 0, {}, 1, true, {1, INT32_MAX, 1, 0, 0, 0, 0, 0, 0}},
      {"undefined screen: no event", 1, 7, 10, 20, 2, {}, 1, false, {}},
      {"relative without emitRelative: no event", 0, -1, 3, 4, 1, {}, 0, false, {}},
      {"buttons 16, 17 and 0, In Range and Invert", 0, -1, 0, 0, 0,
       {{Button(16)}, {Button(17)}, {QELInput_HIDCode(9, 0)}, {QELINPUT_CODE_IN_RANGE, 0, 1},
        {QELINPUT_CODE_INVERT, 0, 1}, {kKeyA}},
       1, true, {0, 0, 0, 0x8000, 0, 0, 0, 1, 1}},
   };
   for (const Row &row : rows) {
      QELInputConverter conv;
      QELInputConverter_Init(&conv);
      QELInputState s = MakeState(QELINPUT_KIND_POINTER, row.entries);
      s.absolute = row.absolute;
      // An absolute record must carry the screen-target flag, or the precondition check below
      // would refuse it.
      s.flags = row.absolute ? QELINPUTSTATE_FLAG_SCREEN_TARGET : 0;
      s.targetId = row.target;
      s.x = row.x;
      s.y = row.y;
      s.wheel = row.wheel;
      EXPECT_TRUE(QELInputConverter_CheckPreconditions(&s)) << row.name;
      gPointer.clear();
      QELInputConverter_ConvertPointer(&conv, &s, PointerCb, row.emitRelative);
      // Asserted so that gPointer[0] is read just when an event exists.
      ASSERT_EQ(gPointer.size(), row.event ? 1u : 0u) << row.name;
      if (row.event) {
         const QELPointerEvent &e = gPointer[0];
         EXPECT_EQ(e.absolute, row.want.absolute) << row.name;
         EXPECT_EQ(e.x, row.want.x) << row.name;
         EXPECT_EQ(e.y, row.want.y) << row.name;
         EXPECT_EQ(e.buttons, row.want.buttons) << row.name;
         EXPECT_EQ(e.wheel, row.want.wheel) << row.name;
         EXPECT_EQ(e.inRange, row.want.inRange) << row.name;
         EXPECT_EQ(e.invert, row.want.invert) << row.name;
      }
      // The undefined screen 7 loses its wheel step of 2 although no event was sent. With
      // emitRelative 0, relative motion stays in the record: x is still 3 and the wheel still 1.
      if (row.absolute || row.emitRelative) {
         // Position consumed, even without an event.
         EXPECT_EQ(s.x, 0) << row.name;
         EXPECT_EQ(s.y, 0) << row.name;
         EXPECT_EQ(s.absolute, 0) << row.name;
         EXPECT_EQ(s.wheel, 0) << row.name;
      } else {
         EXPECT_EQ(s.x, row.x) << row.name;
         EXPECT_EQ(s.wheel, row.wheel) << row.name;
      }
      EXPECT_EQ(Entries(&s).size(), row.entries.size()) << row.name;  // entries stay
      QELInputConverter_Destroy(&conv);
   }
}

TEST_F(InputCoreTest, ConverterPreconditions)
{
   for (const QELInputTestBrokenRecord &row : QELInputTest_BrokenRecords()) {
      QELInputState s = QELInputTest_GoodRecord(row.kind);
      // The record has to pass before it is broken, so that a later refusal can be put down to the
      // one rule that breakIt violates.
      ASSERT_TRUE(QELInputConverter_CheckPreconditions(&s)) << row.rule;
      row.breakIt(&s);
      // Picks the records that the general validation accepts but the converter must still refuse.
      if (row.passesValidate) {
         EXPECT_FALSE(QELInputConverter_CheckPreconditions(&s)) << row.rule;
      }
   }
   // A held key needs value 1, while a typematic entry may have 0. Pointer records are the other
   // way round: a button may be 0 but not typematic. An absolute position needs flag 0x200 and a
   // screen id of at least 0, so screen 0 passes and -1 does not.
   struct Row {
      const char *name;
      uint32_t kind;
      std::vector<TestEntry> entries;
      uint8_t absolute;
      uint32_t flags;
      int32_t target;
      bool ok;
   } rows[] = {
      {"keyboard, held and typematic", QELINPUT_KIND_KEYBOARD, {{kKeyA}, {kKeyB, T, 0}}, 0, 0, -1, true},
      {"keyboard entry with value 0", QELINPUT_KIND_KEYBOARD, {{kKeyA, 0, 0}}, 0, 0, -1, false},
      {"keyboard entry with value 2", QELINPUT_KIND_KEYBOARD, {{kKeyA, 0, 2}}, 0, 0, -1, false},
      {"pointer with a typematic entry", QELINPUT_KIND_POINTER, {{Button(1), T}}, 0, 0, -1, false},
      {"pointer button up is fine", QELINPUT_KIND_POINTER, {{Button(1), 0, 0}}, 0, 0, -1, true},
      {"absolute without flag 0x200", QELINPUT_KIND_POINTER, {}, 1, 0, 0, false},
      {"absolute on screen -1", QELINPUT_KIND_POINTER, {}, 1, 0x200, -1, false},
      {"absolute on screen 0", QELINPUT_KIND_POINTER, {}, 1, 0x200, 0, true},
   };
   for (const Row &row : rows) {
      // The pointer fields are set after MakeState, so a row can combine values that do not belong
      // together.
      QELInputState s = MakeState(row.kind, row.entries);
      s.absolute = row.absolute;
      s.flags = row.flags;
      s.targetId = row.target;
      EXPECT_EQ(QELInputConverter_CheckPreconditions(&s), row.ok) << row.name;
   }
}

}  // namespace
