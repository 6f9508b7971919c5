// The local mouse: keypress edges across reports, wheel negation, touch
// reports and the refused grab, observed through the test sink.
#include <climits>

#include "input/qelMouse.h"
#include "input/tests/inputCoreFixture.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/pooledList.h"

namespace {

constexpr uint32_t kInRange = 0x0032000D;

class MouseTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      QELInputTest_InstallSink();
      ASSERT_TRUE(QELMouse_PowerOn());
   }
   void TearDown() override
   {
      QELMouse_PowerOff();
      InputCoreTest::TearDown();
   }
   static QELPointerEvent Event(uint16_t buttons, uint8_t inRange = 0)
   {
      QELPointerEvent e;
      QELPointerEvent_Init(&e);
      e.buttons = buttons;
      e.inRange = inRange;
      return e;
   }
   // The last record committed to the incoming queue.
   static QELInputState Last()
   {
      // Initialised first so that an empty queue yields an empty record and not indeterminate
      // fields.
      QELInputState out;
      QELInputState_Init(&out);
      QELInput_LockIncoming();
      for (PooledLinkNode *n = QELInput_IncomingQueue()->head; n != nullptr; n = n->next) {
         // Each pass overwrites the copy, so what remains after the loop is the record at the
         // tail, the newest one.
         out = *static_cast<QELInputState *>(PooledLinkList_Payload(n));
      }
      QELInput_UnlockIncoming();
      return out;
   }
   static std::vector<QELInputEntry> Published()
   {
      QELInputState s = Last();
      return Entries(&s);
   }
};

TEST_F(MouseTest, ButtonKeypressEdgesCarryAcrossReports)
{
   // Bit 0 is button 1 and bit 1 is button 2, so 0b011 presses both.
   QELPointerEvent e = Event(0b011);
   QELMouse_SendEvent(&e);
   std::vector<QELInputEntry> first = Published();
   ASSERT_EQ(first.size(), 2u);
   EXPECT_EQ(first[0].code, Button(1));
   EXPECT_EQ(first[1].code, Button(2));
   EXPECT_EQ(first[0].flags, 0x8002u);
   EXPECT_EQ(first[1].flags, 0x8002u);

   e = Event(0b010);
   QELMouse_SendEvent(&e);
   std::vector<QELInputEntry> second = Published();
   // Button 1 is released simply by being absent from the report. Button 2 stays down and loses
   // 0x8000, which marks only the report in which a button goes down.
   ASSERT_EQ(second.size(), 1u);
   EXPECT_EQ(second[0].code, Button(2));
   EXPECT_EQ(second[0].flags, 0x2u);
   EXPECT_EQ(QELInput_IncomingCount(), 2u);
}

TEST_F(MouseTest, InRangeEdgeOnlyOnTheFirstReportThatHasIt)
{
   // The rows are one sequence on the same mouse, so their order matters: the second 1 in a row
   // has no edge, and the 0 after it makes the last row an edge again.
   struct Row {
      uint8_t inRange;
      size_t entries;
      uint32_t flags;
   } rows[] = {{0, 0, 0}, {1, 1, 0x8002}, {1, 1, 0x2}, {0, 0, 0}, {1, 1, 0x8002}};
   for (const Row &r : rows) {
      QELPointerEvent e = Event(0, r.inRange);
      QELMouse_SendEvent(&e);
      std::vector<QELInputEntry> got = Published();
      ASSERT_EQ(got.size(), r.entries);
      if (r.entries) {
         EXPECT_EQ(got[0].code, kInRange);
         EXPECT_EQ(got[0].flags, r.flags);
      }
   }
}

TEST_F(MouseTest, ReportWheelIsTheNegatedDzInEightBits)
{
   // The negated value is cut to its low eight bits and not clamped. 0x17F is 383; -383 keeps the
   // low byte 0x81, which is -127. INT32_MIN has a low byte of 0 and gives 0, and -INT32_MAX is
   // 0x80000001 and gives 1.
   struct Row {
      int32_t dz;
      int8_t wheel;
   } rows[] = {{2, -2}, {-3, 3}, {0, 0}, {INT32_MIN, 0}, {INT32_MAX, 1}, {0x17F, -127}};
   for (const Row &r : rows) {
      QELPointerReport report{};
      report.dz = r.dz;
      report.button3 = 1;
      QELMouse_SendReport(&report, 0);
      QELInputSource *core = QELInput_GetCoreSource(QELINPUT_KIND_POINTER);
      EXPECT_EQ(core->pending->wheel, r.wheel) << r.dz;
      EXPECT_TRUE(QELInputState_HasEntry(core->pending, Button(3)));
      // The core source keeps its pending state between reports, so it is cleared to keep one
      // row's wheel and button out of the next row's check.
      QELInputState_Reset(core->pending);
   }
}

TEST_F(MouseTest, TouchSetsFlagsAndCount)
{
   QELTouchContact contacts[3] = {};
   for (int i = 0; i < 3; i++) {
      contacts[i].x = 10 * i;
      contacts[i].id = 7 + i;
   }
   QELMouse_SendTouch(contacts, 3, 1, 0, 0);
   QELInputState last = Last();
   QELInputState *s = &last;
   EXPECT_TRUE(QELInputState_HasEntry(s, kInRange));
   EXPECT_EQ(s->flags, 0x1002u);
   EXPECT_EQ(s->contactCount, 3);
   EXPECT_EQ(s->absolute, 1);
   // The last contact is checked to show that the whole array was taken over: x is 10 * 2 and the
   // id 7 + 2.
   EXPECT_EQ(s->contacts[2].x, 20);
   EXPECT_EQ(s->contacts[2].id, 9u);
}

TEST_F(MouseTest, TouchCountOutsideCapacityStops)
{
   QELTouchContact contacts[9] = {};
   // Each death check runs in a child process, so the mouse in this process survives both and is
   // torn down as usual.
   EXPECT_DEATH(QELMouse_SendTouch(contacts, 9, 0, 0, 0), "VERIFY input/qelMouse.cpp");
   EXPECT_DEATH(QELMouse_SendTouch(contacts, -1, 0, 0, 0), "VERIFY input/qelMouse.cpp");
}

TEST_F(MouseTest, ReleaseButtonsCommitsAnEmptyReport)
{
   QELPointerEvent e = Event(0b1);
   QELMouse_SendEvent(&e);
   QELMouse_ReleaseButtons();
   EXPECT_TRUE(Published().empty());
   // Needed besides the empty check above, because an empty list would also come from an empty
   // queue. The count of 2 proves that the release was committed as a record of its own.
   EXPECT_EQ(QELInput_IncomingCount(), 2u);
}

TEST_F(MouseTest, GrabIsRefusedEveryTime)
{
   LogCapture log;
   EXPECT_FALSE(QELMouse_Grab());
   EXPECT_FALSE(QELMouse_Grab());
   EXPECT_EQ(log.Count("QEL Mouse: Unable to grab the mouse: No mouse input backend found.\n"), 2u);
}

TEST_F(MouseTest, PowerOffFreesSourceOne)
{
   EXPECT_TRUE(QELInput_IsSlotInUse(QELINPUT_SOURCE_MOUSE));
   QELMouse_PowerOff();
   EXPECT_FALSE(QELInput_IsSlotInUse(QELINPUT_SOURCE_MOUSE));
   EXPECT_EQ(QELMouse_GetSource(), nullptr);
   // TearDown powers the mouse off without checking, so it is brought back first.
   ASSERT_TRUE(QELMouse_PowerOn());
}

}  // namespace
