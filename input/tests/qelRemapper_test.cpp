// The key remapper (entries, conversions, the callback queue of action 13)
// and the host keys built on its key callbacks.
#include <cstring>
#include <vector>

#include "input/qelHostKey.h"
#include "input/qelInputInt.h"
#include "input/qelRemapper.h"
#include "input/tests/inputCoreFixture.h"
#include "main/console/qelGrab.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"

namespace {

class RemapperTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      // The list draws its nodes from the remapper's event pool, so it must be destroyed before
      // the remapper powers off and the pool goes.
      events_ = PooledLinkList_CreateList(QELRemapper_EventPool());
   }
   void TearDown() override
   {
      // A test that powers the remapper off destroys the list itself and sets events_ to null,
      // which makes this skip it.
      if (events_ != nullptr && QELRemapper_EventPool() != nullptr) {
         PooledLinkList_DestroyList(events_);
      }
      InputCoreTest::TearDown();
   }
   std::vector<QELRemapEvent> ToEvents(const QELInputState &record)
   {
      QELInput_Lock();
      // The one list is reused by all conversions in a test, so leftovers from the last one go
      // first.
      PooledLinkList_ClearList(events_);
      QELRemapper_StateToEvents(&record, events_);
      QELInput_Unlock();
      std::vector<QELRemapEvent> out;
      for (PooledLinkNode *n = events_->head; n != nullptr; n = n->next) {
         out.push_back(*QELRemapper_Event(n));
      }
      return out;
   }
   // Replaces the list by `events` and converts it back.
   QELInputState FromEvents(const std::vector<QELRemapEvent> &events)
   {
      QELInput_Lock();
      PooledLinkList_ClearList(events_);
      for (const QELRemapEvent &e : events) {
         // Nodes must come from the pool that events_ was created on, since clearing the list
         // hands them back there.
         PooledLinkNode *n = PooledLinkList_AllocNode(QELRemapper_EventPool());
         *QELRemapper_Event(n) = e;
         PooledLinkList_Append(events_, n);
      }
      QELInputState out;
      QELInputState_Init(&out);
      QELRemapper_EventsToState(events_, &out);
      QELInput_Unlock();
      // Returned by value, but records chained behind it are still reached through next and belong
      // to the caller, who frees them with QELInputState_FreeChain.
      return out;
   }
   static QELRemapEvent Event(uint32_t type, uint32_t kind, uint32_t code = 0, int32_t value = 0)
   {
      QELRemapEvent e;
      QELRemapEvent_Init(&e);
      e.type = type;
      e.kind = kind;
      e.code = code;
      e.value = value;
      return e;
   }
   PooledLinkList *events_ = nullptr;
};

TEST_F(RemapperTest, KeyRemapWithBothControlsGivesHeldModifiersThenThePress)
{
   // In the output mask 0x11, bits 0 and 4 stand for keys 0xE0 and 0xE4, the left and right
   // Control. They become two held events in front of the press of A, which makes three.
   void *handle = QELRemapper_AddKeyRemap(0x01, 0, 0, 0, kKeyD, QELINPUT_KIND_KEYBOARD, 0x11, kKeyA);
   ASSERT_NE(handle, nullptr);
   QELRemapEntryView v;
   ASSERT_TRUE(QELRemapper_GetEntryView(0, &v));
   EXPECT_EQ(v.code, kKeyD);
   EXPECT_EQ(v.isRemap, 1);
   EXPECT_EQ(v.pressFlag, 1);
   EXPECT_EQ(v.outputCode, kKeyA);
   ASSERT_EQ(v.numOutputEvents, 3u);
   const struct { uint32_t type, code; } want[] = {
      {QELREMAPEVENT_KEY_HELD, 0x00E00007}, {QELREMAPEVENT_KEY_HELD, 0x00E40007}, {QELREMAPEVENT_KEY_PRESS, kKeyA}};
   for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(v.outputEvents[i].type, want[i].type) << i;
      EXPECT_EQ(v.outputEvents[i].code, want[i].code) << i;
      EXPECT_EQ(v.outputEvents[i].flags, QELREMAP_FLAG_MADE) << i;
      EXPECT_EQ(v.outputEvents[i].value, 1) << i;
   }
}

TEST_F(RemapperTest, KeyCallbackKeepsNoOutputAndRemovingTwiceChangesNothing)
{
   // Static because the callback is a plain function pointer and its lambda cannot capture a
   // local. It is set to zero separately, since a static keeps its value if the test runs again in
   // the same process.
   static int calls;
   calls = 0;
   void *cb = QELRemapper_AddKeyCallback(0, 1, 2, 0, kKeyB, QELINPUT_KIND_KEYBOARD, 7,
                                         [](void *) { calls++; }, nullptr, 0);
   void *remap = QELRemapper_AddKeyRemap(0, 0, 0, 0, kKeyZ, QELINPUT_KIND_KEYBOARD, 0, kKeyA);
   QELRemapEntryView v;
   ASSERT_TRUE(QELRemapper_GetEntryView(0, &v));
   EXPECT_EQ(v.isRemap, 0);
   EXPECT_EQ(v.outputCode, 0u);
   EXPECT_EQ(v.numOutputEvents, 0u);
   EXPECT_EQ(v.callbackFlag, 7);
   EXPECT_EQ(v.leds[1], 2u);
   QELRemapper_RemoveEntry(cb);
   EXPECT_EQ(QELRemapper_NumEntries(), 1u);
   // The handle is stale by now. Removing it again must not hit the remap that has moved up to
   // index 0.
   QELRemapper_RemoveEntry(cb);
   EXPECT_EQ(QELRemapper_NumEntries(), 1u);
   // The index is a position in the list and not a handle, so after the removal index 0 shows the
   // Z remap.
   ASSERT_TRUE(QELRemapper_GetEntryView(0, &v));
   EXPECT_EQ(v.code, kKeyZ);
   QELRemapper_RemoveEntry(remap);
   EXPECT_EQ(QELRemapper_NumEntries(), 0u);
}

TEST_F(RemapperTest, PointerRecordRoundTripKeepsSignsOfWheelAndPan)
{
   QELInputState r = MakeState(QELINPUT_KIND_POINTER,
                               {{Button(1), QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_KEYPRESS}});
   r.x = 5;
   r.y = -3;
   // Only the sign of the wheel survives the trip: -7 becomes a scroll event of -1 and comes back
   // as -1, while x and y keep their full values.
   r.wheel = -7;
   r.targetId = 4;
   std::vector<QELRemapEvent> ev = ToEvents(r);
   const struct { uint32_t type, code; int32_t value; } want[] = {
      {QELREMAPEVENT_KEY_PRESS, Button(1), 1},
      {QELREMAPEVENT_RELATIVE_AXIS, QELINPUT_CODE_X, 5},
      {QELREMAPEVENT_RELATIVE_AXIS, QELINPUT_CODE_Y, -3},
      {QELREMAPEVENT_SCROLL, QELINPUT_CODE_WHEEL, -1},
      {QELREMAPEVENT_SCROLL, QELINPUT_CODE_PAN, 0},
      {QELREMAPEVENT_PRESSURE, QELINPUT_CODE_PRESSURE, 0},
      {QELREMAPEVENT_STATE_END, 0, 0},
   };
   // Wheel, pan and pressure get their events even when the value is 0, and the state-end event
   // closes the record.
   ASSERT_EQ(ev.size(), std::size(want));
   for (size_t i = 0; i < ev.size(); i++) {
      EXPECT_EQ(ev[i].type, want[i].type) << i;
      EXPECT_EQ(ev[i].code, want[i].code) << i;
      EXPECT_EQ(ev[i].value, want[i].value) << i;
   }
   EXPECT_EQ(ev[0].flags, QELINPUTENTRY_FLAG_DOWN);  // the keypress mark travels as the type
   QELInputState back = FromEvents(ev);
   EXPECT_EQ(back.kind, QELINPUT_KIND_POINTER);
   EXPECT_EQ(back.wheel, -1);
   EXPECT_EQ(back.x, 5);
   EXPECT_EQ(back.y, -3);
   // The target comes back as well, although none of the three event fields compared above holds
   // it.
   EXPECT_EQ(back.targetId, 4);
   ASSERT_EQ(Entries(&back).size(), 1u);
   // The keypress mark is rebuilt from the event type, since the event's own flags no longer had
   // it.
   EXPECT_EQ(Entries(&back)[0].flags, QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_KEYPRESS);
   EXPECT_EQ(back.next, nullptr);
   EXPECT_TRUE(QELInputState_Validate(&back));
}

TEST_F(RemapperTest, KeyboardRoundTripKeepsMarksAndOnlyTheRecordFlagsItCarries)
{
   QELInputState r = MakeState(QELINPUT_KIND_KEYBOARD,
                               {{kLeftCtrl, QELINPUTENTRY_FLAG_DOWN},
                                {kKeyA, QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_TYPEMATIC}});
   // Of these 0x482 only 0x480 comes back; the 0x2 does not survive the conversion.
   r.flags = 0x400 | 0x2 | 0x80;
   QELInputState back = FromEvents(ToEvents(r));
   std::vector<QELInputEntry> e = Entries(&back);
   ASSERT_EQ(e.size(), 2u);
   EXPECT_EQ(e[0].flags, QELINPUTENTRY_FLAG_DOWN);
   EXPECT_EQ(e[1].flags, QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_TYPEMATIC);
   EXPECT_EQ(back.flags, 0x480u);
}

TEST_F(RemapperTest, TwoStateEndsMakeAChainOfTwoAndTrailingEventsAreDropped)
{
   // The first record has no entries: it must still be the head of the chain.
   QELRemapEvent move = Event(QELREMAPEVENT_RELATIVE_AXIS, QELINPUT_KIND_POINTER, QELINPUT_CODE_X, 9);
   // A state-end event is what turns the events before it into a record. The last event below has
   // none after it, so it never becomes part of one.
   QELRemapEvent end1 = Event(QELREMAPEVENT_STATE_END, QELINPUT_KIND_POINTER);
   QELRemapEvent key = Event(QELREMAPEVENT_KEY_PRESS, QELINPUT_KIND_KEYBOARD, kKeyB, 1);
   QELRemapEvent end2 = Event(QELREMAPEVENT_STATE_END, QELINPUT_KIND_KEYBOARD);
   QELRemapEvent trailing = Event(QELREMAPEVENT_KEY_HELD, QELINPUT_KIND_KEYBOARD, kKeyZ, 1);
   QELInputState out = FromEvents({move, end1, key, end2, trailing});
   EXPECT_EQ(out.kind, QELINPUT_KIND_POINTER);
   EXPECT_EQ(out.x, 9);
   ASSERT_NE(out.next, nullptr);
   EXPECT_EQ(out.next->kind, QELINPUT_KIND_KEYBOARD);
   EXPECT_EQ(Codes(out.next), std::vector<uint32_t>{kKeyB});
   EXPECT_EQ(out.next->next, nullptr);
   // The second record was allocated during the conversion, and freeing the chain from its head
   // releases it.
   QELInputState_FreeChain(&out);
}

TEST_F(RemapperTest, ActionRunsQueuedCallbacksInOrderWithoutTheInputLock)
{
   // Static for the same reason as any state these callbacks touch: they are plain function
   // pointers. Cleared because it outlives the test.
   static std::vector<int> order;
   order.clear();
   auto cb = [](void *data) {
      order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
      // A callback may call back into the input pipeline.
      QELRemapper_RemoveEntry(nullptr);
   };
   void *h[3];
   for (intptr_t i = 0; i < 3; i++) {
      // The key number sits in the upper half of a code (0x00E00007 is key 0xE0), so adding
      // 0x10000 steps to the next key and gives three different entries. The data pointers carry
      // 1, 2 and 3.
      h[i] = QELRemapper_AddKeyCallback(0, 0, 0, 0, kKeyA + static_cast<uint32_t>(i) * 0x10000,
                                        0, 0, cb, reinterpret_cast<void *>(i + 1), 1);
   }
   // Queued in an order that differs from the order of creation, so the result 3, 1, 2 shows that
   // the queue decides and not the entry list.
   QELRemapper_QueueCallbackForTest(h[2]);
   QELRemapper_QueueCallbackForTest(h[0]);
   QELRemapper_QueueCallbackForTest(h[1]);
   QELRemapper_ProcessAction();
   EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
   EXPECT_EQ(QELRemapper_NumQueued(), 0u);
   // After power-off nothing queued runs.
   QELRemapper_QueueCallbackForTest(h[0]);
   // The list goes before power-off because its nodes belong to the remapper's pool. The null
   // pointer tells TearDown that this is done.
   PooledLinkList_DestroyList(events_);
   events_ = nullptr;
   QELRemapper_PowerOff();
   QELRemapper_ProcessAction();
   EXPECT_EQ(order.size(), 3u);
   // Brings the remapper back so that the base teardown finds it in the state SetUp left.
   QELRemapper_PowerOn();
}

TEST_F(RemapperTest, RemovingAnEntryDropsTheCallbacksItQueued)
{
   static int calls;
   calls = 0;
   void *a = QELRemapper_AddKeyCallback(0, 0, 0, 0, kKeyA, 0, 0, [](void *) { calls += 1; }, nullptr, 1);
   void *b = QELRemapper_AddKeyCallback(0, 0, 0, 0, kKeyB, 0, 0, [](void *) { calls += 10; }, nullptr, 1);
   QELRemapper_QueueCallbackForTest(a);
   QELRemapper_QueueCallbackForTest(b);
   QELRemapper_RemoveEntry(a);
   QELRemapper_ProcessAction();
   // The callbacks add 1 and 10, so the sum tells which ones ran: 11 would mean both, and 10 means
   // only the one whose entry still exists.
   EXPECT_EQ(calls, 10);
}

using RemapperDeathTest = RemapperTest;

TEST_F(RemapperDeathTest, TheMatchingStepAndBadEventsAreInvariantFailures)
{
   // This style starts the test binary afresh for each death check instead of just forking, which
   // matters when other threads may hold locks.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   QELInputState r = MakeState(QELINPUT_KIND_KEYBOARD);
   EXPECT_DEATH(QELRemapper_Filter(&r), "NOT_REACHED");
   QELInputState p = MakeState(QELINPUT_KIND_POINTER, {{Button(1), QELINPUTENTRY_FLAG_TYPEMATIC}});
   EXPECT_DEATH(ToEvents(p), "VERIFY");
   // Scrolling belongs to pointer records, so a scroll event inside a keyboard record is refused.
   EXPECT_DEATH(FromEvents({Event(QELREMAPEVENT_SCROLL, QELINPUT_KIND_KEYBOARD, QELINPUT_CODE_WHEEL, 1)}), "VERIFY");
   EXPECT_DEATH(FromEvents({Event(9, QELINPUT_KIND_KEYBOARD)}), "NOT_REACHED");
}

// Host keys: slots, the remapper entries they install and the ungrab callback.
class HostKeyTest : public RemapperTest {
protected:
   void SetUp() override
   {
      RemapperTest::SetUp();
      QELGrab_Init();
      Log_SetLogLevel(LOG_GROUP_QEL, 31);  // the grab's ungrab line
   }
   void TearDown() override
   {
      // Handles that a test has removed already are still in this list. That is harmless, because
      // removing a binding twice does nothing.
      for (void *h : handles_) {
         QELHostKey_RemoveBinding(h);
      }
      QELGrab_Exit();
      Log_SetLogLevel(LOG_GROUP_QEL, 5);
      RemapperTest::TearDown();
   }
   void *Add(uint8_t ungrab, uint32_t code = kKeyA)
   {
      // The shift binds tighter than the OR, so the low half is 1 and the high half 2; they turn
      // up as leds[0] and leds[1] in the remapper's view.
      void *h = QELHostKey_AddBinding(0x01, uint64_t{2} << 32 | 1, 0, code, 5, 0x1234, 0, ungrab);
      handles_.push_back(h);
      return h;
   }
   std::vector<void *> handles_;
};

TEST_F(HostKeyTest, AFreedSlotIsReusedAndRemovingTwiceDoesNothing)
{
   void *a = Add(1), *b = Add(1), *c = Add(1);
   EXPECT_EQ(QELHostKey_SlotOf(b), 1);
   // Frees the middle slot, so that the next binding has a gap at 1 to fill rather than going to
   // 3.
   QELHostKey_RemoveBinding(b);
   QELHostKey_RemoveBinding(b);
   EXPECT_EQ(QELHostKey_NumInUse(), 2u);
   EXPECT_EQ(QELRemapper_NumEntries(), 2u);
   void *d = Add(1, kKeyB);
   EXPECT_EQ(QELHostKey_SlotOf(d), 1);
   EXPECT_EQ(QELHostKey_SlotOf(a), 0);
   EXPECT_EQ(QELHostKey_SlotOf(c), 2);
   // The trigger values reach the remapper unchanged, as a keyboard callback
   // with flag 0 that consumes the press.
   QELRemapEntryView v;
   // Entries are listed in the order they were added and not by slot: after b is gone the list is
   // a, c, d, so d is at index 2 although its slot is 1.
   ASSERT_TRUE(QELRemapper_GetEntryView(2, &v));
   EXPECT_EQ(v.code, kKeyB);
   EXPECT_EQ(v.modifierSpec, 0x01u);
   EXPECT_EQ(v.leds[0], 1u);
   EXPECT_EQ(v.leds[1], 2u);
   EXPECT_EQ(v.kind, 0u);
   EXPECT_EQ(v.callbackFlag, 0);
   EXPECT_EQ(v.pressFlag, 1);
}

TEST_F(HostKeyTest, TheCallbackUngrabsHardOnlyWhenTheBindingSaysSo)
{
   struct Row {
      uint8_t ungrab;
      size_t lines;
   } rows[] = {{1, 1}, {0, 0}};
   for (const Row &row : rows) {
      void *h = Add(row.ungrab);
      QELRemapper_QueueCallbackForTest(h);
      LogCapture capture;
      // The callbacks run without the QEL lock. It is taken back right after, so the rest of the
      // test and the teardown hold it as before.
      QEL_Unlock();
      QELRemapper_ProcessAction();
      QEL_Lock();
      EXPECT_EQ(capture.Count("QELGrab: Ungrab hard\n"), row.lines) << int{row.ungrab};
      // Frees the slot, so the next row starts with no other binding around.
      QELHostKey_RemoveBinding(h);
   }
}

TEST_F(HostKeyTest, ACallbackQueuedBeforeItsBindingWasReplacedDoesNotRun)
{
   void *h = Add(0);
   QELRemapper_QueueCallbackForTest(h);
   QELHostKey_RemoveBinding(h);
   // The new binding ungrabs on purpose: if the old callback still ran and looked up its reused
   // slot, it would log an ungrab line and the count below would not be 0.
   void *again = Add(1);  // same slot, and it ungrabs
   EXPECT_EQ(QELHostKey_SlotOf(again), 0);
   LogCapture capture;
   QEL_Unlock();
   QELRemapper_ProcessAction();
   QEL_Lock();
   EXPECT_EQ(capture.Count("QELGrab: Ungrab"), 0u);
}

TEST_F(HostKeyTest, PowerOffRemovesEveryEntry)
{
   Add(1);
   Add(0);
   QELHostKey_PowerOff();
   EXPECT_EQ(QELRemapper_NumEntries(), 0u);
   // The slots stay marked until the bindings are removed.
   EXPECT_EQ(QELHostKey_NumInUse(), 2u);
}

TEST_F(HostKeyTest, ABindingThatDoesNotUngrabWarnsInTheDebugBuildOnly)
{
   LogCapture capture;
   Add(0);
   Add(1);
   // Two bindings but one warning at most: only the binding added with ungrab 0 is complained
   // about.
   EXPECT_EQ(capture.Count("Invalid key binding: Host is unable to inject keys while grabbed.\n"),
             QEL_BUILD_DEBUG ? 1u : 0u);
}

using HostKeyDeathTest = HostKeyTest;

TEST_F(HostKeyDeathTest, TheHundredAndFirstBindingStops)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (uint32_t i = 0; i < QELHOSTKEY_MAX_BINDINGS; i++) {
      Add(1);
   }
   // The bindings up to the limit were made in this process, and the one too many is tried in a
   // child, so TearDown still finds just the valid handles.
   EXPECT_DEATH(Add(1), "VERIFY");
}

}  // namespace
