// Valid and hand-broken records for the tests of the structure check and of
// the converters' preconditions.
#include "input/testsupport/qelInputTestSupport.h"

// Builds one valid record per kind, and a table of small changes that each break one rule of it.
// The good record gets its three entries through QELInputState_AddEntry, while the table's rows
// reach into slots by number. The rows therefore count on a fresh record filling slots 0, 1 and 2
// of its own kind's array in entry order, with the other array free. Changing the entries or their
// order here means checking each row again.
QELInputState QELInputTest_GoodRecord(uint32_t kind)
{
   QELInputState s;
   QELInputState_Init(&s);
   s.kind = kind;
   const bool kb = kind == QELINPUT_KIND_KEYBOARD;
   const QELInputEntry entries[3] = {
      {kb ? QELInput_HIDCode(7, 4) : QELInput_HIDCode(9, 1), QELINPUTENTRY_FLAG_KEYPRESS, 1},
      {kb ? QELInput_HIDCode(7, 5) : QELInput_HIDCode(9, 2), kb ? QELINPUTENTRY_FLAG_TYPEMATIC : 0u, 1},
      {kb ? QELInput_HIDCode(7, 7) : QELInput_HIDCode(9, 3), 0, 1},
   };
   for (const QELInputEntry &e : entries) {
      QELInputState_AddEntry(&s, &e);
   }
   if (!kb) {
      // An absolute pointer record needs both the flag and a screen that is not -1; two rows at
      // the end of the table each take one of these away.
      s.absolute = 1;
      s.flags = QELINPUTSTATE_FLAG_SCREEN_TARGET;
      s.targetId = 0;
   }
   s.contactCount = 8;
   return s;
}

namespace {

constexpr uint32_t K = QELINPUT_KIND_KEYBOARD, P = QELINPUT_KIND_POINTER;

// Example: the walk goes 0, 1, 2 with the tail at 2, so cutting slot 1's nextIndex ends it one
// slot early. The row that sets next links the record to itself, so code that follows next on it
// would not come to an end.
const QELInputTestBrokenRecord kBroken[] = {
   {"kind other than 0 or 1", K, false, [](QELInputState *s) { s->kind = 2; }},
   {"selfIndex off its position", K, false, [](QELInputState *s) { s->keyboardSlots[5].selfIndex = 6; }},
   {"selfIndex off in the other array", K, false, [](QELInputState *s) { s->pointerSlots[19].selfIndex = 0; }},
   {"inUse other than 0 or 1", K, false, [](QELInputState *s) { s->keyboardSlots[0].inUse = 2; }},
   {"head -1 with a tail", K, false, [](QELInputState *s) { s->head = QELINPUTSTATE_NONE; }},
   {"tail -1 with a head", K, false, [](QELInputState *s) { s->tail = QELINPUTSTATE_NONE; }},
   {"head out of range", K, false, [](QELInputState *s) { s->head = 20; }},
   {"tail out of range", P, false, [](QELInputState *s) { s->tail = 0x7FFFFFFF; }},
   {"empty list with a slot in use", K, false, [](QELInputState *s) { s->head = s->tail = QELINPUTSTATE_NONE; }},
   {"walk through a free slot", K, false, [](QELInputState *s) { s->keyboardSlots[1].inUse = 0; }},
   {"walk leaves the array", P, false, [](QELInputState *s) { s->pointerSlots[0].nextIndex = 20; }},
   {"walk revisits a slot", K, false, [](QELInputState *s) { s->keyboardSlots[2].nextIndex = 0; }},
   {"walk ends before the tail", K, false,
    [](QELInputState *s) { s->keyboardSlots[1].nextIndex = QELINPUTSTATE_NONE; }},
   {"in-use slot off the walk", K, false, [](QELInputState *s) { s->keyboardSlots[9].inUse = 1; }},
   {"slot of the other kind in use", P, false, [](QELInputState *s) { s->keyboardSlots[0].inUse = 1; }},
   {"two keypress entries", K, false, [](QELInputState *s) { s->keyboardSlots[2].entry.flags |= 0x8000; }},
   {"two typematic entries", K, false, [](QELInputState *s) { s->keyboardSlots[2].entry.flags |= 0x4000; }},
   {"negative contactCount", P, false, [](QELInputState *s) { s->contactCount = -1; }},
   {"contactCount above 8", K, false, [](QELInputState *s) { s->contactCount = 9; }},
   {"next set", K, false, [](QELInputState *s) { s->next = s; }},
   // Preconditions of the converters.
   {"keyboard entry with value 0", K, true, [](QELInputState *s) { s->keyboardSlots[2].entry.value = 0; }},
   {"keyboard entry with value 2", K, true, [](QELInputState *s) { s->keyboardSlots[0].entry.value = 2; }},
   {"pointer typematic entry", P, true, [](QELInputState *s) { s->pointerSlots[1].entry.flags |= 0x4000; }},
   {"absolute without flag 0x200", P, true, [](QELInputState *s) { s->flags = 0; }},
   {"absolute on screen -1", P, true, [](QELInputState *s) { s->targetId = -1; }},
};

}  // namespace

std::span<const QELInputTestBrokenRecord> QELInputTest_BrokenRecords(void)
{
   // The span refers to the static table, so it stays valid for the whole run and owns nothing.
   return kBroken;
}
