// Input state records: entry list and iterator, copy, merge, chains, pointer
// controls, the dump and the structure check.
#include <algorithm>
#include <cstring>

#include "input/tests/inputTestUtil.h"
#include "input/testsupport/qelInputTestSupport.h"
#include "platform/qelbase/logCapture.h"

namespace {

// A record holds at most 20 entries. One more is dropped with a single warning and leaves the list
// as it was, so callers cannot tell from the record that an entry was lost.
TEST(InputState, TwentyFirstEntryWarnsOnceAndKeepsTheFirstTwenty)
{
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD);
   std::vector<uint32_t> want;
   for (uint32_t i = 0; i < 20; i++) {
      QELInputEntry e = {Key(4 + i), 0, 1};
      QELInputState_AddEntry(&s, &e);
      want.push_back(e.code);
   }
   LogCapture capture;
   QELInputEntry extra = {Key(0x30), 0, 1};
   QELInputState_AddEntry(&s, &extra);
   EXPECT_EQ(capture.Count("Input state size exceeded.\n"), 1u);
   EXPECT_EQ(Codes(&s), want);
   // A full record has no slot to give, so direct callers of AllocSlot must handle null.
   EXPECT_EQ(QELInputState_AllocSlot(&s), nullptr);
   EXPECT_TRUE(QELInputState_Validate(&s));
}

// Removing the current entry must neither skip nor repeat a neighbour, and head and tail must
// follow. Entries A, B and D occupy slots 0, 1 and 2, which is what the expected indices refer to.
TEST(InputState, RemovingWhileIterating)
{
   struct Row {
      const char *name;
      std::vector<uint32_t> remove;  // codes removed during one pass
      std::vector<uint32_t> left;
      uint32_t head, tail;           // slot indices afterwards
   } rows[] = {
      {"every entry", {kKeyA, kKeyB, kKeyD}, {}, QELINPUTSTATE_NONE, QELINPUTSTATE_NONE},
      {"the last entry: tail moves back", {kKeyD}, {kKeyA, kKeyB}, 0, 1},
      {"the head", {kKeyA}, {kKeyB, kKeyD}, 1, 2},
      {"the middle", {kKeyB}, {kKeyA, kKeyD}, 0, 2},
   };
   for (const Row &row : rows) {
      QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}, {kKeyB}, {kKeyD}});
      std::vector<uint32_t> visited;
      QELInputStateIter it;
      QELInputStateIter_Init(&s, &it);
      while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
         visited.push_back(e->code);
         // Removes through the iterator, which is what keeps the walk valid. Every row must still
         // visit the three original codes in order.
         if (std::find(row.remove.begin(), row.remove.end(), e->code) != row.remove.end()) {
            QELInputStateIter_RemoveCurrent(&it);
         }
      }
      EXPECT_EQ(visited, (std::vector<uint32_t>{kKeyA, kKeyB, kKeyD})) << row.name;
      EXPECT_EQ(Codes(&s), row.left) << row.name;
      EXPECT_EQ(s.head, row.head) << row.name;
      EXPECT_EQ(s.tail, row.tail) << row.name;
      EXPECT_TRUE(QELInputState_Validate(&s)) << row.name;
   }
}

TEST(InputState, PeekNextFollowsRemoval)
{
   QELInputState s = MakeState(QELINPUT_KIND_POINTER, {{Button(1)}, {Button(2)}});
   QELInputStateIter it;
   QELInputStateIter_Init(&s, &it);
   EXPECT_EQ(QELInputStateIter_PeekNext(&it)->code, Button(1));
   QELInputStateIter_Next(&it);
   // Removing button 1 makes button 2 the first entry. Peek and Next must both find it there,
   // although the slot the iterator was on has just been freed.
   QELInputStateIter_RemoveCurrent(&it);
   EXPECT_EQ(QELInputStateIter_PeekNext(&it)->code, Button(2));
   EXPECT_EQ(QELInputStateIter_Next(&it)->code, Button(2));
   EXPECT_EQ(QELInputStateIter_PeekNext(&it), nullptr);
   // Calling Next again after the end keeps returning null.
   EXPECT_EQ(QELInputStateIter_Next(&it), nullptr);
   EXPECT_EQ(QELInputStateIter_Next(&it), nullptr);
}

// Slot order and list order are independent. A new entry takes the first free slot, while its
// place in the list depends on whether it was appended or prepended.
TEST(InputState, FreedSlotIsReusedButAppendedLast)
{
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}, {kKeyB}, {kKeyD}});
   QELInputStateIter it;
   QELInputStateIter_Init(&s, &it);
   QELInputStateIter_Next(&it);
   QELInputStateIter_RemoveCurrent(&it);  // slot 0
   QELInputEntry z = {kKeyZ, 0, 1};
   QELInputState_AddEntry(&s, &z);
   EXPECT_EQ(s.keyboardSlots[0].entry.code, kKeyZ);
   // Z sits in slot 0, freed by A, yet it is linked after D. The tail index is therefore 0 and the
   // list reads B, D, Z.
   EXPECT_EQ(s.tail, 0u);
   EXPECT_EQ(Codes(&s), (std::vector<uint32_t>{kKeyB, kKeyD, kKeyZ}));
   QELInputEntry c = {Key(6), 0, 1};
   QELInputState_PrependEntry(&s, &c);
   // Slots 0 to 2 are occupied, so the prepended entry lands in slot 3 and head becomes 3.
   EXPECT_EQ(s.head, 3u);
   EXPECT_EQ(Codes(&s), (std::vector<uint32_t>{Key(6), kKeyB, kKeyD, kKeyZ}));
   EXPECT_EQ(QELInputState_GetLastEntry(&s)->code, kKeyZ);
   EXPECT_TRUE(QELInputState_Validate(&s));

   QELInputState empty = MakeState(QELINPUT_KIND_KEYBOARD);
   // On an empty list the new entry is both first and last, so head and tail must both be set.
   QELInputState_PrependEntry(&empty, &c);
   EXPECT_EQ(empty.head, 0u);
   EXPECT_EQ(empty.tail, 0u);
}

TEST(InputState, ControlValues)
{
   QELInputState s = MakeState(QELINPUT_KIND_POINTER);
   s.x = 7;
   s.y = -9;
   // Without an entry for the control, the value comes from the record's own field.
   EXPECT_EQ(QELInputState_GetControlValue(&s, QELINPUT_CODE_X), 7);
   QELInputEntry x1 = {QELINPUT_CODE_X, 0, 11}, x2 = {QELINPUT_CODE_X, 0, 12};
   QELInputState_AddEntry(&s, &x1);
   QELInputState_AddEntry(&s, &x2);
   // Once there are entries for X they take precedence over the field, which still holds 7, and
   // the last one wins: 12, not 11.
   EXPECT_EQ(QELInputState_GetControlValue(&s, QELINPUT_CODE_X), 12);
   EXPECT_EQ(QELInputState_GetControlValue(&s, QELINPUT_CODE_Y), -9);

   struct Row {
      uint32_t code;
      int32_t value, readBack;
   } rows[] = {
      {QELINPUT_CODE_WHEEL, -1, -1},
      {QELINPUT_CODE_PAN, 0x17F, 127},  // the field keeps the low 8 bits
      {QELINPUT_CODE_Y, INT32_MIN, INT32_MIN},
   };
   for (const Row &row : rows) {
      // The byte-sized fields are cut down on writing: 0x17F keeps 0x7F, which reads back as 127.
      QELInputState_SetControlValue(&s, row.code, row.value);
      EXPECT_EQ(QELInputState_GetControlValue(&s, row.code), row.readBack) << std::hex << row.code;
   }
   EXPECT_EQ(s.wheel, -1);
   QELInputState_SetControlValue(&s, QELINPUT_CODE_X, 40);
   EXPECT_EQ(s.x, 40);
   // Setting X updates the field and both X entries. The loop covers the whole list, so it also
   // shows that setting wheel, pan and Y added no entries.
   for (const QELInputEntry &e : Entries(&s)) {
      EXPECT_EQ(e.value, 40);
   }
   // Pressure has a field in the record but is not readable as a control; asking for it stops the
   // program.
   EXPECT_DEATH(QELInputState_GetControlValue(&s, QELINPUT_CODE_PRESSURE), "VERIFY");
}

// Merges the newer record into the older one. Entries are appended after the existing ones, while
// flags, position, wheel and target are taken from the newer record.
TEST(InputState, MergeTakesNewerFieldsAndContacts)
{
   QELInputState older = MakeState(QELINPUT_KIND_POINTER, {{Button(1)}});
   QELInputState newer = MakeState(QELINPUT_KIND_POINTER, {{Button(2)}});
   older.contactCount = 6;
   for (uint32_t i = 0; i < 6; i++) {
      // Only contact 1 of the older record is primary, whereas the newer ones below are all marked
      // so. This gives the merge several candidates for a single primary contact.
      older.contacts[i] = {i == 1 ? QELTOUCH_FLAG_PRIMARY : 0u, int32_t(i), 0, 0, 100 + i};
   }
   newer.contactCount = 3;
   for (uint32_t i = 0; i < 3; i++) {
      newer.contacts[i] = {QELTOUCH_FLAG_PRIMARY | 0x200, int32_t(i), 1, 0, 200 + i};
   }
   newer.flags = 0x202;
   newer.absolute = 1;
   newer.x = 5;
   newer.y = 6;
   newer.wheel = -2;
   newer.targetId = 3;
   QELInputState_Merge(&older, &newer);
   EXPECT_EQ(Codes(&older), (std::vector<uint32_t>{Button(1), Button(2)}));
   EXPECT_EQ(older.flags, 0x202u);
   EXPECT_EQ(older.absolute, 1);
   EXPECT_EQ(older.x, 5);
   EXPECT_EQ(older.wheel, -2);
   EXPECT_EQ(older.targetId, 3);
   // Newer contacts go first, followed by the older ones up to the limit of 8. Here 3 + 6 = 9, so
   // the last older contact, id 105, is dropped.
   ASSERT_EQ(older.contactCount, 8);
   const uint32_t ids[] = {200, 201, 202, 100, 101, 102, 103, 104};
   int primaries = 0;
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(older.contacts[i].id, ids[i]) << i;
      primaries += (older.contacts[i].flags & QELTOUCH_FLAG_PRIMARY) != 0;
   }
   // Exactly one primary remains after a merge, the first contact in the list. The others lose
   // that bit alone.
   EXPECT_EQ(primaries, 1);
   EXPECT_NE(older.contacts[0].flags & QELTOUCH_FLAG_PRIMARY, 0u);
   EXPECT_EQ(older.contacts[1].flags, 0x200u);  // other bits stay
   EXPECT_TRUE(QELInputState_Validate(&older));
}

TEST(InputState, FindersAndCounts)
{
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD);
   // The keypress and typematic finders return an entry by value, so a miss is reported through
   // its flags. The first and last finders return a pointer and report an empty list as null.
   QELInputEntry none = QELInputState_GetKeypressEntry(&s);
   EXPECT_EQ(none.code, 0u);
   EXPECT_EQ(none.flags, QELINPUTENTRY_FLAG_NONE_FOUND);
   EXPECT_EQ(none.value, 0);
   none = QELInputState_GetTypematicEntry(&s);
   EXPECT_EQ(none.flags, QELINPUTENTRY_FLAG_NONE_FOUND);
   EXPECT_EQ(QELInputState_GetFirstEntry(&s), nullptr);
   EXPECT_EQ(QELInputState_GetLastEntry(&s), nullptr);

   s = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA, 0x2}, {kKeyB, 0x8002}, {kKeyD, 0x4000}, {kKeyZ, 0, 0}});
   EXPECT_EQ(QELInputState_GetKeypressEntry(&s).code, kKeyB);
   EXPECT_EQ(QELInputState_GetTypematicEntry(&s).code, kKeyD);
   // Pressed is judged by value: Z has value 0 and is not counted, while A, B and D have the
   // default value 1.
   EXPECT_EQ(QELInputState_CountPressed(&s), 3u);
   EXPECT_EQ(QELInputState_CountKeypress(&s), 1u);
   EXPECT_EQ(QELInputState_CountTypematic(&s), 1u);
   // Held means present without a keypress or typematic mark, so of these only A qualifies.
   // HasEntry looks at the code alone and accepts D as well.
   EXPECT_TRUE(QELInputState_HasHeldEntry(&s, kKeyA));
   EXPECT_FALSE(QELInputState_HasHeldEntry(&s, kKeyB));
   EXPECT_FALSE(QELInputState_HasHeldEntry(&s, kKeyD));
   EXPECT_TRUE(QELInputState_HasEntry(&s, kKeyD));
   EXPECT_FALSE(QELInputState_HasEntry(&s, kLeftCtrl));
   EXPECT_TRUE(QELInputState_HasKeyDownMark(&s));
   QELInputState p = MakeState(QELINPUT_KIND_POINTER, {{Button(1), 0x4}});
   EXPECT_FALSE(QELInputState_HasPointerDownMark(&p));
}

// The index must be below both contactCount and the array size of 8. A count of 12 still allows
// index 7 but not 8, and a negative count allows nothing. A hit points into the record itself, not
// at a copy.
TEST(InputState, ContactIndexIsBounded)
{
   QELInputState s = MakeState(QELINPUT_KIND_POINTER);
   s.contactCount = 3;
   struct Row {
      int32_t count, index;
      bool found;
   } rows[] = {
      {3, 0, true}, {3, 2, true}, {3, 3, false}, {3, -1, false},
      {3, INT32_MIN, false}, {12, 8, false}, {12, 7, true}, {-4, 0, false},
   };
   for (const Row &row : rows) {
      s.contactCount = row.count;
      QELTouchContact *c = QELInputState_GetContact(&s, row.index);
      EXPECT_EQ(c != nullptr, row.found) << row.count << " " << row.index;
      if (c != nullptr) {
         EXPECT_EQ(c, &s.contacts[row.index]);
      }
   }
}

TEST(InputState, ResetAndCopyKeepTheirFields)
{
   QELInputState s = MakeState(QELINPUT_KIND_POINTER, {{Button(1)}});
   s.flags = 0x1202;
   s.targetId = 4;
   s.absolute = 1;
   s.x = 3;
   s.wheel = 2;
   s.timestamp = 99;
   s.contactCount = 1;
   s.contacts[0] = {1, 2, 3, 4, 5};
   QELInputState chained;
   // The chained record is on the stack, so Reset may only drop the link and must not free it. A
   // caller that owns a heap chain has to free that chain before resetting.
   s.next = &chained;
   // Kind, flags and target survive a reset. Entries, position, wheel, timestamp, contacts and the
   // chain link go back to their initial values, which for a contact's x is -1 and not 0.
   QELInputState_Reset(&s);
   EXPECT_EQ(s.kind, QELINPUT_KIND_POINTER);
   EXPECT_EQ(s.flags, 0x1202u);
   EXPECT_EQ(s.targetId, 4);
   EXPECT_EQ(s.next, nullptr);
   EXPECT_TRUE(QELInputState_IsEmpty(&s));
   EXPECT_EQ(s.absolute, 0);
   EXPECT_EQ(s.x, 0);
   EXPECT_EQ(s.wheel, 0);
   EXPECT_EQ(s.timestamp, 0u);
   EXPECT_EQ(s.contactCount, 0);
   EXPECT_EQ(s.contacts[0].x, -1);
   EXPECT_EQ(s.contacts[0].id, 0u);
   EXPECT_TRUE(QELInputState_Validate(&s));

   // A keyboard copy leaves the target's pointer fields at their initial values.
   QELInputState kb = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}, {kKeyB, 0x8000}});
   // Position and target are set on a keyboard record to prove that they are not copied. The
   // target record ends with x 0 and target -1, so neither these values nor its own earlier x of 1
   // remain.
   kb.x = 50;
   kb.targetId = 9;
   kb.flags = 0x400;
   kb.timestamp = 7;
   QELInputState target = MakeState(QELINPUT_KIND_POINTER, {{Button(3)}});
   target.x = 1;
   QELInputState_Copy(&target, &kb);
   // The copy also changes the record's kind, and button 3 disappears because the target's old
   // entries are replaced, not added to.
   EXPECT_EQ(target.kind, QELINPUT_KIND_KEYBOARD);
   EXPECT_EQ(target.flags, 0x400u);
   EXPECT_EQ(target.timestamp, 7u);
   EXPECT_EQ(target.x, 0);
   EXPECT_EQ(target.targetId, -1);
   EXPECT_EQ(Codes(&target), (std::vector<uint32_t>{kKeyA, kKeyB}));
   EXPECT_TRUE(QELInputState_Validate(&target));

   // A pointer copy carries position and the first contactCount contacts.
   QELInputState p = MakeState(QELINPUT_KIND_POINTER, {{Button(2)}});
   p.absolute = 1;
   p.x = -5;
   p.pressure = 77;
   p.targetId = 2;
   p.contactCount = 2;
   p.contacts[0].id = 10;
   p.contacts[1].id = 11;
   // This contact lies beyond contactCount and is not copied, so the target shows id 0 there.
   p.contacts[2].id = 12;
   QELInputState_Copy(&target, &p);
   EXPECT_EQ(target.x, -5);
   EXPECT_EQ(target.pressure, 77);
   EXPECT_EQ(target.targetId, 2);
   EXPECT_EQ(target.contacts[1].id, 11u);
   EXPECT_EQ(target.contacts[2].id, 0u);
}

// Entry lines come first, labelled by their marks, with an entry that has neither mark printed as
// held. The number 7 is the caller's own label and is repeated on each line. Touch lines appear
// here although the record is a keyboard one.
TEST(InputState, DumpPrintsUsageAsHid)
{
   QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD,
                               {{kKeyA, QELINPUTENTRY_FLAG_KEYPRESS}, {kKeyB, 0x4000}, {kKeyD, 0x2}});
   s.flags = QELINPUTSTATE_FLAG_TOUCH;
   s.contactCount = 1;
   s.contacts[0] = {0, 10, 20, 0, 3};
   LogCapture capture;
   QELInputState_Dump(&s, 7);
   std::vector<std::string> texts;
   for (const auto &l : capture.Lines()) {
      texts.push_back(l.text);
   }
   EXPECT_EQ(texts, (std::vector<std::string>{
                       "State: 7 Keypress hid=4 value=1\n", "State: 7 Typematic hid=5 value=1\n",
                       "State: 7 Held hid=7 value=1\n", "State: 7 TouchCount =1\n",
                       "State: 7 Finger 0 x=10 y=20 id=3\n"}));
}

// Covers who owns what in a chain: appended records are copied, the links live on the heap, and
// the head belongs to the caller.
TEST(InputState, Chains)
{
   QELInputState head = MakeState(QELINPUT_KIND_KEYBOARD);
   QELInputState a = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyA}});
   QELInputState b = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyB}});
   QELInputState d = MakeState(QELINPUT_KIND_KEYBOARD, {{kKeyD}});

   QELInputState_AppendToChain(&head, &a);  // empty head: copied in place
   EXPECT_EQ(Codes(&head), std::vector<uint32_t>{kKeyA});
   EXPECT_EQ(head.next, nullptr);
   // The head now has entries, so B and D are added behind it in order: head, B, D.
   QELInputState_AppendToChain(&head, &b);
   QELInputState_AppendToChain(&head, &d);
   ASSERT_NE(head.next, nullptr);
   ASSERT_NE(head.next->next, nullptr);
   EXPECT_EQ(Codes(head.next->next), std::vector<uint32_t>{kKeyD});

   QELInputState out;
   QELInputState_Init(&out);
   // Popping moves the record after the head into out. That record must not have a chain of its
   // own, and here B is still followed by D, so the call stops the program.
   EXPECT_DEATH(QELInputState_PopChained(&out, &head), "VERIFY");  // popped record has a chain

   // FreeChain releases what follows the given record but neither the record itself nor its next
   // pointer. The pointer has to be cleared by hand, or it would refer to freed memory.
   QELInputState_FreeChain(head.next);
   head.next->next = nullptr;
   EXPECT_TRUE(QELInputState_PopChained(&out, &head));
   EXPECT_EQ(Codes(&out), std::vector<uint32_t>{kKeyB});
   EXPECT_EQ(head.next, nullptr);
   // With nothing left behind the head, popping reports false.
   EXPECT_FALSE(QELInputState_PopChained(&out, &head));

   // An emptied head with a chain keeps the chain when it takes a copy.
   QELInputState_AppendToChain(&head, &b);
   QELInputStateIter it;
   QELInputStateIter_Init(&head, &it);
   QELInputStateIter_Next(&it);
   // Popping left the head's own entry A in place, and removing it gives an empty head with B
   // still chained.
   QELInputStateIter_RemoveCurrent(&it);
   // D is copied into the empty head instead of being added after B, and the link to B has to
   // survive that copy.
   QELInputState_AppendToChain(&head, &d);
   EXPECT_EQ(Codes(&head), std::vector<uint32_t>{kKeyD});
   ASSERT_NE(head.next, nullptr);

   QELInputState *heap = QELInputState_Alloc();
   ASSERT_NE(heap, nullptr);
   heap->kind = QELINPUT_KIND_KEYBOARD;
   // The first append fills the empty heap record and the other four are chained behind it, so
   // FreeChain has four records to release.
   for (int i = 0; i < 5; i++) {
      QELInputState_AppendToChain(heap, &a);
   }
   QELInputState_FreeChain(heap);  // ASan reports anything left
   heap->next = nullptr;
   QELInputState_Free(heap);
   QELInputState_FreeChain(&head);
}

// Each row breaks one rule in a fresh good record, so the damage of one row cannot hide that of
// another. The check before the break makes sure the refusal comes from that rule.
TEST(InputState, ValidateRefusesEachBrokenRule)
{
   for (const QELInputTestBrokenRecord &row : QELInputTest_BrokenRecords()) {
      QELInputState s = QELInputTest_GoodRecord(row.kind);
      ASSERT_TRUE(QELInputState_Validate(&s)) << row.rule;
      row.breakIt(&s);
      // The table states the expected result per row, since it may include damage that the
      // structure check does not report.
      EXPECT_EQ(QELInputState_Validate(&s), row.passesValidate) << row.rule;
   }
   // A full 20-entry list and a ring of all 20 slots.
   QELInputState full = MakeState(QELINPUT_KIND_POINTER);
   for (uint32_t i = 0; i < 20; i++) {
      QELInputEntry e = {Button(1 + i), 0, 1};
      QELInputState_AddEntry(&full, &e);
   }
   EXPECT_TRUE(QELInputState_Validate(&full));
   // Links the last slot back to the first. A walk that merely followed the links would never end,
   // so the check has to bound its steps and refuse the ring.
   full.pointerSlots[19].nextIndex = 0;
   EXPECT_FALSE(QELInputState_Validate(&full));
}

}  // namespace
