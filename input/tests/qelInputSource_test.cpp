// Input sources: slot allocation, publishing, the test sink, and the pointer
// event and report conversions.
#include <climits>

#include "platform/qelbase/pooledList.h"

#include "input/tests/inputCoreFixture.h"

namespace {

// Low dynamic sources take ids 10 to 49 in rising order, and a freed id is handed out again before
// creation fails.
TEST_F(InputCoreTest, DynamicSlotsFillThenReuseTheFreedOne)
{
   std::vector<QELInputSource *> made;
   for (int32_t i = 0; i < 40; i++) {
      QELInputSource *s = QELInputSource_Create(QELINPUT_SOURCE_DYNAMIC_LOW, QELINPUT_KIND_KEYBOARD);
      ASSERT_NE(s, nullptr) << i;
      EXPECT_EQ(s->id, 10 + i);
      made.push_back(s);
   }
   // Running out of dynamic slots returns null, unlike a fixed id that cannot be used, which stops
   // the program.
   EXPECT_EQ(QELInputSource_Create(QELINPUT_SOURCE_DYNAMIC_LOW, QELINPUT_KIND_KEYBOARD), nullptr);
   // Element 13 holds id 10 + 13 = 23, now the only free low slot. The next source gets it
   // although its kind differs, and the slot's current state takes the new kind.
   QELInputSource_Destroy(made[13]);
   EXPECT_FALSE(QELInput_IsSlotInUse(23));
   QELInputSource *again = QELInputSource_Create(QELINPUT_SOURCE_DYNAMIC_LOW, QELINPUT_KIND_POINTER);
   ASSERT_NE(again, nullptr);
   EXPECT_EQ(again->id, 23);
   EXPECT_EQ(QELInput_GetCurrentState(23)->kind, QELINPUT_KIND_POINTER);
   // Put back in place of the destroyed pointer so that the loop at the end destroys each source
   // once.
   made[13] = again;

   // The high range begins at 50 and is separate from the low one, so it still has room while the
   // low range is full.
   QELInputSource *high = QELInputSource_Create(QELINPUT_SOURCE_DYNAMIC_HIGH, QELINPUT_KIND_POINTER);
   ASSERT_NE(high, nullptr);
   EXPECT_EQ(high->id, 50);
   made.push_back(high);
   for (QELInputSource *s : made) {
      QELInputSource_Destroy(s);
   }
}

// A fixed id must lie in 0 to 90 and be free, and the kind must be keyboard or pointer. Id 2 is
// already taken by the core keyboard source, 91 is one past the end, and 2 is not a kind. Each
// death check runs in a child process, so the slots here are untouched.
TEST_F(InputCoreTest, FixedIdInUseOrOutOfRangeStops)
{
   EXPECT_DEATH(QELInputSource_Create(2, QELINPUT_KIND_KEYBOARD), "VERIFY input/qelInputSource.cpp");
   EXPECT_DEATH(QELInputSource_Create(91, QELINPUT_KIND_KEYBOARD), "VERIFY input/qelInputSource.cpp");
   EXPECT_DEATH(QELInputSource_Create(-1, QELINPUT_KIND_KEYBOARD), "VERIFY input/qelInputSource.cpp");
   EXPECT_DEATH(QELInputSource_Create(7, 2), "VERIFY input/qelInputSource.cpp");
   QELInputSource *s = QELInputSource_Create(90, QELINPUT_KIND_POINTER);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->id, 90);
   QELInputSource_Destroy(s);
}

// Publishing copies the pending state to the current state and removes from both what belongs to a
// single report. Keypress marks are cleared but their entries stay. Typematic entries are removed
// for a keyboard and kept for a pointer.
TEST_F(InputCoreTest, PublishingClearsTransients)
{
   struct Row {
      const char *name;
      uint32_t kind;
      std::vector<TestEntry> pending;
      std::vector<uint32_t> left;  // in both states, none flagged keypress
   } rows[] = {
      {"keyboard", QELINPUT_KIND_KEYBOARD,
       {{kKeyA, 0x8002}, {kKeyB, 0}, {kKeyZ, 0x4000}}, {kKeyA, kKeyB}},
      {"keyboard, only typematic", QELINPUT_KIND_KEYBOARD, {{kKeyZ, 0x4000}}, {}},
      {"pointer: buttons stay, typematic too", QELINPUT_KIND_POINTER,
       {{Button(1), 0x8000}, {Button(2), 0x4000}}, {Button(1), Button(2)}},
   };
   for (const Row &row : rows) {
      QELInputSource *s = QELInputSource_Create(QELINPUT_SOURCE_DYNAMIC_LOW, row.kind);
      ASSERT_NE(s, nullptr);
      *s->pending = MakeState(row.kind, row.pending);
      // Filled in for both kinds, but the checks on these fields below apply to pointer sources
      // only.
      s->pending->absolute = 1;
      s->pending->x = 5;
      s->pending->wheel = 3;
      s->pending->pan = -1;
      s->pending->pressure = 9;
      s->pending->contactCount = 2;
      s->pending->flags = QELINPUTSTATE_FLAG_TOUCH;
      // The current state is synchronised while the incoming lock is held.
      QELInput_LockIncoming();
      QELInputSource_SyncCurrent(s);
      QELInput_UnlockIncoming();
      // Pending must end up like current, since the next report is built on top of it. The state
      // flags are not transient and survive in both.
      for (QELInputState *st : {QELInput_GetCurrentState(s->id), s->pending}) {
         EXPECT_EQ(Codes(st), row.left) << row.name;
         EXPECT_EQ(QELInputState_CountKeypress(st), 0u) << row.name;
         EXPECT_TRUE(QELInputState_Validate(st)) << row.name;
         EXPECT_EQ(st->flags, QELINPUTSTATE_FLAG_TOUCH) << row.name;
         if (row.kind == QELINPUT_KIND_POINTER) {
            EXPECT_EQ(st->absolute, 0);
            EXPECT_EQ(st->x, 0);
            EXPECT_EQ(st->wheel, 0);
            EXPECT_EQ(st->pan, 0);
            EXPECT_EQ(st->pressure, 0);
            EXPECT_EQ(st->contactCount, 0);
         } else {
            EXPECT_EQ(QELInputState_CountTypematic(st), 0u) << row.name;
         }
      }
      QELInputSource_Destroy(s);
   }
}

// Follows key A through press, repeat and release, and shows that queued records keep the marks
// which publishing strips from the source.
TEST_F(InputCoreTest, TestSinkKeysAndCommit)
{
   QELInputTest_InstallSink();
   QELInputSource *kb = QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD);
   QELInputSource_SendKey(kb, kKeyA, 1, 0, 0x2);
   EXPECT_EQ(Entries(kb->pending).size(), 1u);
   // The sink adds the keypress mark to the caller's flags: 0x8000 | 0x2 = 0x8002.
   EXPECT_EQ(Entries(kb->pending)[0].flags, 0x8002u);
   QELInputSource_Commit(kb);
   QELInputSource_SendKey(kb, kKeyA, 1, 0, 0x2);  // held: a repeat
   QELInputSource_SendKey(kb, kKeyB, 1, 0, 0x2);
   std::vector<QELInputEntry> e = Entries(kb->pending);
   // The held A from the last commit stays first. The repeat is a second A entry marked typematic,
   // 0x4000 | 0x2, and B is a new press.
   ASSERT_EQ(e.size(), 3u);
   EXPECT_EQ(e[1].code, kKeyA);
   EXPECT_EQ(e[1].flags, 0x4002u);
   EXPECT_EQ(e[2].flags, 0x8002u);
   QELInputSource_Commit(kb);
   QELInputSource_SendKey(kb, kKeyA, 0, 0, 0x2);
   // The commit has already removed the typematic A, and the release takes out the held one, which
   // leaves B.
   EXPECT_EQ(Codes(kb->pending), std::vector<uint32_t>{kKeyB});
   QELInputSource_Commit(kb);

   EXPECT_EQ(QELInput_IncomingCount(), 3u);
   // The queue is walked under the lock, and the payloads are read before it is released.
   QELInput_LockIncoming();
   std::vector<std::vector<uint32_t>> queued;
   for (PooledLinkNode *n = QELInput_IncomingQueue()->head; n != nullptr; n = n->next) {
      auto *rec = static_cast<QELInputState *>(PooledLinkList_Payload(n));
      EXPECT_TRUE(QELInputState_Validate(rec));
      queued.push_back(Codes(rec));
   }
   QELInput_UnlockIncoming();
   // One record per commit, oldest first. The second still has both A entries although the
   // source's own state no longer does.
   EXPECT_EQ(queued, (std::vector<std::vector<uint32_t>>{{kKeyA}, {kKeyA, kKeyA, kKeyB}, {kKeyB}}));
   EXPECT_EQ(Codes(QELInput_GetCurrentState(2)), std::vector<uint32_t>{kKeyB});
}

TEST_F(InputCoreTest, TestSinkPointer)
{
   QELInputTest_InstallSink();
   QELInputSource *p = QELInput_GetCoreSource(QELINPUT_KIND_POINTER);
   QELPointerEvent ev;
   QELPointerEvent_Init(&ev);
   ev.absolute = 1;
   ev.x = 10;
   ev.y = 20;
   // Bit 0 stands for button 1, so 0b101 means buttons 1 and 3. Being in range is recorded as an
   // entry of its own after the buttons.
   ev.buttons = 0b101;
   ev.wheel = -1;
   ev.inRange = 1;
   QELInputSource_SendPointer(p, &ev, 0x202);
   EXPECT_EQ(p->pending->targetId, -1);
   EXPECT_EQ(p->pending->flags, 0x202u);
   EXPECT_EQ(p->pending->x, 10);
   EXPECT_EQ(p->pending->wheel, -1);
   EXPECT_EQ(Codes(p->pending), (std::vector<uint32_t>{Button(1), Button(3), QELINPUT_CODE_IN_RANGE}));
   QELInputSource_Commit(p);
   // The mask gives the full button state and is compared with what is pending. Button 1 goes up,
   // 3 stays where it was in the list, and 2 is new and appended, hence the order 3, 2. The
   // in-range entry goes too.
   ev.buttons = 0b110;
   ev.inRange = 0;
   QELInputSource_SendPointer(p, &ev, 0x202);
   std::vector<QELInputEntry> e = Entries(p->pending);
   ASSERT_EQ(e.size(), 2u);
   EXPECT_EQ(e[0].code, Button(3));
   EXPECT_EQ(e[0].flags, 0u);        // held since the last report
   EXPECT_EQ(e[1].code, Button(2));
   EXPECT_EQ(e[1].flags, 0x8000u);   // down edge
}

// A relative event fills dx and dy and an absolute one fills x and y, with the other pair left at
// zero. The wheel changes sign on its way to dz.
TEST_F(InputCoreTest, PointerEventToReport)
{
   QELPointerEvent ev;
   QELPointerEvent_Init(&ev);
   ev.x = 5;
   ev.y = -3;
   ev.wheel = 1;
   ev.buttons = 0b101;
   ev.pan = 4;
   ev.pressure = 100;
   QELPointerReport r;
   QELPointerEvent_ToReport(&ev, &r);
   EXPECT_EQ(r.absolute, 0);
   EXPECT_EQ(r.dx, 5);
   EXPECT_EQ(r.dy, -3);
   EXPECT_EQ(r.x, 0);
   EXPECT_EQ(r.dz, -1);
   EXPECT_EQ(r.button1, 1);
   EXPECT_EQ(r.button3, 1);
   EXPECT_EQ(r.button2, 0);
   EXPECT_EQ(r.reserved, 0);

   ev.absolute = 1;
   ev.buttons = 0b11010;
   // Negating -128 gives 128, which does not fit in a signed byte, so dz has to be wider than
   // that.
   ev.wheel = -128;
   // The same report is filled again. The zeros expected in dx and button1 prove that values from
   // the first conversion do not linger.
   QELPointerEvent_ToReport(&ev, &r);
   EXPECT_EQ(r.absolute, 1);
   EXPECT_EQ(r.x, 5);
   EXPECT_EQ(r.dx, 0);
   EXPECT_EQ(r.dz, 128);
   EXPECT_EQ(r.button1, 0);
   EXPECT_EQ(r.button2, 1);
   EXPECT_EQ(r.button4, 1);
   EXPECT_EQ(r.button5, 1);
}

// Normalised positions span the desktop bounds from 0 to 0xFFFF and are clamped to that span
// first. On bounds -100 to 100, x 0x8000 gives -100 + 100 = 0. A screen-target position has the
// bounds' origin added, so 10 becomes -90, and the sum saturates instead of wrapping.
TEST_F(InputCoreTest, ReportPositionResolution)
{
   SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
   struct Row {
      const char *name;
      QRect bounds;
      uint8_t absolute, normalised;
      uint32_t flags;
      int32_t x, y, wantX, wantY;
   } rows[] = {
      {"normalised corner", {0, 0, 1920, 1080}, 1, 1, 0, 0xFFFF, 0, 1920, 0},
      {"normalised clamps", {0, 0, 1920, 1080}, 1, 1, 0, 0x1FFFF, -5, 1920, 0},
      {"normalised on offset bounds", {-100, 50, 100, 250}, 1, 1, 0x200, 0x8000, 0xFFFF, 0, 250},
      {"screen target adds the bounds' origin", {-100, 50, 100, 250}, 1, 0, 0x200, 10, 20, -90, 70},
      {"window target stays", {-100, 50, 100, 250}, 1, 0, 0, 10, 20, 10, 20},
      {"saturates at INT32_MAX", {0, 0, 100, 100}, 1, 0, 0x200, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {"saturates at INT32_MIN", {-100, -100, 100, 100}, 1, 0, 0x200, INT32_MIN, INT32_MIN + 5, INT32_MIN, INT32_MIN},
      {"relative unchanged", {-100, 50, 100, 250}, 0, 1, 0x200, 0xFFFF, 3, 0xFFFF, 3},
   };
   for (const Row &row : rows) {
      SWBTest_SetDesktopBounds(row.bounds);
      QELPointerReport r = {};
      r.absolute = row.absolute;
      r.normalised = row.normalised;
      r.x = row.x;
      r.y = row.y;
      QELPointerReport_ResolvePosition(&r, row.flags);
      EXPECT_EQ(r.x, row.wantX) << row.name;
      EXPECT_EQ(r.y, row.wantY) << row.name;
      // The normalised mark is cleared once a position has been resolved. A relative report is
      // left alone, mark included.
      EXPECT_EQ(r.normalised, row.absolute ? 0 : row.normalised) << row.name;
   }
}

}  // namespace
