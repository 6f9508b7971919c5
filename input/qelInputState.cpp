// Input state records: entry list, iteration, copy, merge, chains, pointer
// controls, the dump and the structure check.
#include "input/qelInputState.h"

#include <cstdlib>
#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace {

// Keeps a record's entries as a list threaded by index through a fixed slot array, with the
// record's kind choosing which of two arrays is used. Entries enter through AllocSlot and leave
// through the iterator's RemoveCurrent; the finders, counters and copies walk from head with a
// bounded step count. Copy and Merge rebuild lists by appending entry by entry instead of copying
// slots. Records can own a chain of further heap records through next, which Init and Reset forget
// without freeing, so a chain has to be released first. A record must be initialised and have its
// kind set before its list is used.
constexpr uint32_t kMax = QELINPUTSTATE_MAX_ENTRIES;

// Any kind but these two stops the process. A freshly initialised record counts as keyboard, so a
// pointer record needs its kind set before the first entry is added.
QELInputSlot *Slots(QELInputState *state)
{
   switch (state->kind) {
   case QELINPUT_KIND_KEYBOARD: return state->keyboardSlots;
   case QELINPUT_KIND_POINTER: return state->pointerSlots;
   default: VERIFY(false); return nullptr;
   }
}

// The cast lets both versions share one switch; it selects an array and writes nothing.
const QELInputSlot *Slots(const QELInputState *state)
{
   return Slots(const_cast<QELInputState *>(state));
}

// Every index taken from a link is checked: a broken list stops the process
// instead of reading outside the slot array.
template <typename Slot>
Slot *SlotAt(Slot *slots, uint32_t index)
{
   VERIFY(index < kMax);
   ASSERT(slots[index].selfIndex == index);
   return &slots[index];
}

template <typename Fn>
void ForEachEntry(const QELInputState *state, Fn fn)
{
   const QELInputSlot *slots = Slots(state);
   uint32_t steps = 0;
   // The step reads slots[i] unchecked, which is sound because SlotAt has checked i in the body.
   for (uint32_t i = state->head; i != QELINPUTSTATE_NONE; i = slots[i].nextIndex) {
      const QELInputSlot *slot = SlotAt(slots, i);
      // A sound list has at most 20 entries, so a 21st step means that the links form a loop.
      VERIFY(++steps <= kMax);
      fn(slot->entry);
   }
}

void ResetContact(QELTouchContact *c)
{
   *c = {0, -1, -1, 0, 0};
}

uint32_t CountFlag(const QELInputState *state, uint32_t flag)
{
   uint32_t n = 0;
   ForEachEntry(state, [&](const QELInputEntry &e) { n += (e.flags & flag) != 0; });
   return n;
}

// Returns a copy of the last match in list order. Callers detect a miss by
// QELINPUTENTRY_FLAG_NONE_FOUND in the flags, not by code 0.
QELInputEntry LastFlagged(const QELInputState *state, uint32_t flag)
{
   QELInputEntry found = {0, QELINPUTENTRY_FLAG_NONE_FOUND, 0};
   uint32_t n = 0;
   ForEachEntry(state, [&](const QELInputEntry &e) {
      if (e.flags & flag) {
         found = e;
         n++;
      }
   });
   ASSERT(n <= 1);
   return found;
}

bool AnyFlag(const QELInputState *state, uint32_t flag)
{
   return CountFlag(state, flag) != 0;
}

// Bounds access to the 8-element contact arrays whatever count the record carries: -3 gives 0 and
// 12 gives 8.
uint32_t ClampedContacts(int32_t count)
{
   if (count < 0) {
      return 0;
   }
   return count > int32_t(QELINPUTSTATE_MAX_CONTACTS) ? QELINPUTSTATE_MAX_CONTACTS : uint32_t(count);
}

}  // namespace

// Returns null when memory runs out. The record comes from malloc and has to be released with
// free, as Free and FreeChain do.
QELInputState *QELInputState_Alloc(void)
{
   auto *state = static_cast<QELInputState *>(std::malloc(sizeof(QELInputState)));
   if (state != nullptr) {
      QELInputState_Init(state);
   }
   return state;
}

void QELInputState_Init(QELInputState *state)
{
   std::memset(state, 0, sizeof *state);
   state->targetId = -1;
   for (uint32_t i = 0; i < kMax; i++) {
      state->pointerSlots[i].selfIndex = i;
      state->keyboardSlots[i].selfIndex = i;
   }
   // Needed after the memset, because 0 is a valid slot index: a zeroed head would name slot 0
   // rather than an empty list.
   QELInputState_Reset(state);
}

// Empties the list and the pointer values but keeps kind, flags, targetId and the selfIndex
// fields. Old entry contents stay in their slots, which are merely marked free.
void QELInputState_Reset(QELInputState *state)
{
   state->head = QELINPUTSTATE_NONE;
   state->tail = QELINPUTSTATE_NONE;
   state->next = nullptr;
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
   state->pressure = 0;
   state->wheel = 0;
   state->pan = 0;
   state->timestamp = 0;
   state->contactCount = 0;
   for (uint32_t i = 0; i < kMax; i++) {
      state->pointerSlots[i].nextIndex = QELINPUTSTATE_NONE;
      state->pointerSlots[i].inUse = 0;
      state->keyboardSlots[i].nextIndex = QELINPUTSTATE_NONE;
      state->keyboardSlots[i].inUse = 0;
   }
   for (QELTouchContact &c : state->contacts) {
      ResetContact(&c);
   }
}

// Frees the records behind state, not state itself. It leaves state->next as it was, so the caller
// must overwrite that field before the record is used again.
void QELInputState_FreeChain(QELInputState *state)
{
   // Iterative, so that a long chain cannot exhaust the stack.
   QELInputState *link = state->next;
   while (link != nullptr) {
      // Read before the free, since link's memory may not be touched afterwards.
      QELInputState *following = link->next;
      std::free(link);
      link = following;
   }
}

// Null is accepted. Otherwise the caller must have released the chain and set next to null.
void QELInputState_Free(QELInputState *state)
{
   if (state == nullptr) {
      return;
   }
   ASSERT(state->next == nullptr);
   QELInputState_FreeChain(state);
   std::free(state);
}

bool QELInputState_IsEmpty(const QELInputState *state) { return state->head == QELINPUTSTATE_NONE; }
uint32_t QELInputState_GetKind(const QELInputState *state) { return state->kind; }
void QELInputState_SetFlags(QELInputState *state, uint32_t bits) { state->flags |= bits; }
void QELInputState_ClearFlags(QELInputState *state, uint32_t bits) { state->flags &= ~bits; }

void QELInputState_ClearPosition(QELInputState *state)
{
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
}

void QELInputEntry_Init(QELInputEntry *entry) { *entry = {}; }
void QELInputEntry_SetFlags(QELInputEntry *entry, uint32_t bits) { entry->flags |= bits; }
void QELInputEntry_ClearFlags(QELInputEntry *entry, uint32_t bits) { entry->flags &= ~bits; }

// Claims a slot without linking it; the caller must put it on the list, or Validate will reject
// the record. After slot 1 is removed from 0, 1, 2, the next append reuses it and the list runs 0,
// 2, 1.
QELInputSlot *QELInputState_AllocSlot(QELInputState *state)
{
   QELInputSlot *slots = Slots(state);
   for (uint32_t i = 0; i < kMax; i++) {
      if (!slots[i].inUse) {
         slots[i].inUse = 1;
         slots[i].nextIndex = QELINPUTSTATE_NONE;
         return SlotAt(slots, i);
      }
   }
   return nullptr;
}

// Appends at the tail without looking for an entry with the same code. A 21st entry is dropped
// with a warning and the list stays as it was.
void QELInputState_AddEntry(QELInputState *state, const QELInputEntry *entry)
{
   QELInputSlot *slot = QELInputState_AllocSlot(state);
   if (slot == nullptr) {
      Warning("Input state size exceeded.\n");
      return;
   }
   uint32_t index = slot->selfIndex;
   if (state->tail == QELINPUTSTATE_NONE) {
      state->head = index;
   } else {
      SlotAt(Slots(state), state->tail)->nextIndex = index;
   }
   state->tail = index;
   slot->entry = *entry;
}

// Unlike AddEntry, a full record stops the process here.
void QELInputState_PrependEntry(QELInputState *state, const QELInputEntry *entry)
{
   QELInputSlot *slot = QELInputState_AllocSlot(state);
   VERIFY(slot != nullptr);
   uint32_t index = slot->selfIndex;
   // In an empty list the new slot is both ends, and the old head, NONE, becomes its next link.
   if (state->tail == QELINPUTSTATE_NONE) {
      state->tail = index;
   }
   slot->nextIndex = state->head;
   state->head = index;
   slot->entry = *entry;
}

QELInputEntry *QELInputState_GetFirstEntry(QELInputState *state)
{
   if (state->head == QELINPUTSTATE_NONE) {
      return nullptr;
   }
   return &SlotAt(Slots(state), state->head)->entry;
}

QELInputEntry *QELInputState_GetLastEntry(QELInputState *state)
{
   if (state->tail == QELINPUTSTATE_NONE) {
      return nullptr;
   }
   return &SlotAt(Slots(state), state->tail)->entry;
}

// Matches by code alone, so an entry with value 0 or a transient flag also counts.
bool QELInputState_HasEntry(const QELInputState *state, uint32_t code)
{
   bool found = false;
   ForEachEntry(state, [&](const QELInputEntry &e) { found |= e.code == code; });
   return found;
}

// Held means that neither the keypress nor the typematic flag is set; the entry's value is not
// consulted.
bool QELInputState_HasHeldEntry(const QELInputState *state, uint32_t code)
{
   bool found = false;
   ForEachEntry(state, [&](const QELInputEntry &e) {
      found |= e.code == code &&
               (e.flags & (QELINPUTENTRY_FLAG_KEYPRESS | QELINPUTENTRY_FLAG_TYPEMATIC)) == 0;
   });
   return found;
}

// Counts entries whose value is exactly 1, whatever their code or flags.
uint32_t QELInputState_CountPressed(const QELInputState *state)
{
   uint32_t n = 0;
   ForEachEntry(state, [&](const QELInputEntry &e) { n += e.value == 1; });
   return n;
}

uint32_t QELInputState_CountKeypress(const QELInputState *state)
{
   return CountFlag(state, QELINPUTENTRY_FLAG_KEYPRESS);
}

uint32_t QELInputState_CountTypematic(const QELInputState *state)
{
   return CountFlag(state, QELINPUTENTRY_FLAG_TYPEMATIC);
}

QELInputEntry QELInputState_GetKeypressEntry(const QELInputState *state)
{
   return LastFlagged(state, QELINPUTENTRY_FLAG_KEYPRESS);
}

QELInputEntry QELInputState_GetTypematicEntry(const QELInputState *state)
{
   return LastFlagged(state, QELINPUTENTRY_FLAG_TYPEMATIC);
}

bool QELInputState_HasKeyDownMark(const QELInputState *state)
{
   ASSERT(state->kind == QELINPUT_KIND_KEYBOARD);
   return AnyFlag(state, QELINPUTENTRY_FLAG_DOWN);
}

bool QELInputState_HasPointerDownMark(const QELInputState *state)
{
   ASSERT(state->kind == QELINPUT_KIND_POINTER);
   return AnyFlag(state, QELINPUTENTRY_FLAG_DOWN);
}

QELTouchContact *QELInputState_GetContact(QELInputState *state, int32_t index)
{
   if (index < 0 || uint32_t(index) >= ClampedContacts(state->contactCount)) {
      return nullptr;
   }
   return &state->contacts[index];
}

void QELInputStateIter_Init(QELInputState *state, QELInputStateIter *iter)
{
   iter->state = state;
   iter->current = -1;
   iter->previous = -1;
   iter->atStart = 1;
}

QELInputEntry *QELInputStateIter_Next(QELInputStateIter *iter)
{
   QELInputSlot *slots = Slots(iter->state);
   // Kept because the list is linked one way: RemoveCurrent needs the predecessor to bridge the
   // gap.
   iter->previous = iter->current;
   if (iter->atStart) {
      // NONE (0xFFFFFFFF) turns into -1 in the cast, so the one test below covers both an empty
      // list and the end of the walk.
      iter->current = int32_t(iter->state->head);
      iter->atStart = 0;
   } else if (iter->current == -1) {
      // Past the end the iterator stays there, and further calls keep returning null.
      return nullptr;
   } else {
      iter->current = int32_t(SlotAt(slots, uint32_t(iter->current))->nextIndex);
   }
   if (iter->current == -1) {
      return nullptr;
   }
   return &SlotAt(slots, uint32_t(iter->current))->entry;
}

// Follows the same cases as Next but leaves the iterator where it is.
QELInputEntry *QELInputStateIter_PeekNext(const QELInputStateIter *iter)
{
   QELInputSlot *slots = Slots(iter->state);
   uint32_t index;
   if (iter->atStart) {
      index = iter->state->head;
   } else if (iter->current == -1) {
      return nullptr;
   } else {
      index = SlotAt(slots, uint32_t(iter->current))->nextIndex;
   }
   return index == QELINPUTSTATE_NONE ? nullptr : &SlotAt(slots, index)->entry;
}

// With 0, 1, 2 listed and 1 current, slot 0 is linked to 2 and the iterator steps back to 0, so
// Next returns 2. The predecessor is then unknown, so Next must be called before another removal.
void QELInputStateIter_RemoveCurrent(QELInputStateIter *iter)
{
   QELInputState *state = iter->state;
   QELInputSlot *slots = Slots(state);
   VERIFY(iter->current != -1 && !iter->atStart);
   QELInputSlot *cur = SlotAt(slots, uint32_t(iter->current));
   if (iter->previous == -1) {
      state->head = cur->nextIndex;
      // With no predecessor to step back to, the iterator restarts and Next picks up the new head.
      iter->atStart = 1;
   } else {
      SlotAt(slots, uint32_t(iter->previous))->nextIndex = cur->nextIndex;
   }
   if (cur->nextIndex == QELINPUTSTATE_NONE) {
      // When the sole entry goes, previous is -1 and converts to NONE, so head and tail are both
      // NONE as an empty list requires.
      state->tail = uint32_t(iter->previous);
   }
   cur->inUse = 0;
   cur->nextIndex = QELINPUTSTATE_NONE;
   iter->current = iter->previous;
   iter->previous = -1;
}

// Target and source must be different records, because target is wiped first. Target's old chain
// is forgotten, not freed, and source's chain is not copied. Re-adding the entries packs them: a
// list in slots 0, 2, 1 lands in 0, 1, 2.
void QELInputState_Copy(QELInputState *target, const QELInputState *source)
{
   QELInputState_Init(target);
   target->kind = source->kind;
   target->flags = source->flags;
   target->timestamp = source->timestamp;
   if (source->kind == QELINPUT_KIND_POINTER) {
      target->absolute = source->absolute;
      target->x = source->x;
      target->y = source->y;
      target->wheel = source->wheel;
      target->pan = source->pan;
      target->pressure = source->pressure;
      target->targetId = source->targetId;
      uint32_t n = ClampedContacts(source->contactCount);
      target->contactCount = int32_t(n);
      std::memcpy(target->contacts, source->contacts, n * sizeof(QELTouchContact));
   }
   ForEachEntry(source, [&](const QELInputEntry &e) { QELInputState_AddEntry(target, &e); });
}

// Newer's entries go behind the existing ones, with duplicates kept. Flags and pointer values are
// replaced, not combined, even where newer holds zeros; state keeps its own timestamp.
void QELInputState_Merge(QELInputState *state, const QELInputState *newer)
{
   ASSERT(state->kind == newer->kind);
   ForEachEntry(newer, [&](const QELInputEntry &e) { QELInputState_AddEntry(state, &e); });
   state->flags = newer->flags;
   if (newer->kind == QELINPUT_KIND_POINTER) {
      state->absolute = newer->absolute;
      state->x = newer->x;
      state->y = newer->y;
      state->wheel = newer->wheel;
      state->pan = newer->pan;
      state->pressure = newer->pressure;
      state->targetId = newer->targetId;
   }
   // Built aside because state's old contacts are still needed while newer's take the front
   // places. With 6 new and 5 old contacts, all 6 new and the first 2 old ones survive.
   QELTouchContact merged[QELINPUTSTATE_MAX_CONTACTS];
   uint32_t n = 0;
   uint32_t nNew = ClampedContacts(newer->contactCount);
   uint32_t nOld = ClampedContacts(state->contactCount);
   for (uint32_t i = 0; i < nNew; i++) {
      merged[n++] = newer->contacts[i];
   }
   for (uint32_t i = 0; i < nOld && n < QELINPUTSTATE_MAX_CONTACTS; i++) {
      merged[n++] = state->contacts[i];
   }
   // One primary contact may remain. Newer's contacts come first, so its primary wins over an
   // older one.
   bool primarySeen = false;
   for (uint32_t i = 0; i < n; i++) {
      if (merged[i].flags & QELTOUCH_FLAG_PRIMARY) {
         if (primarySeen) {
            merged[i].flags &= ~QELTOUCH_FLAG_PRIMARY;
         }
         primarySeen = true;
      }
      state->contacts[i] = merged[i];
   }
   state->contactCount = int32_t(n);
}

// Copies source alone, without any chain behind it. An empty head takes the copy itself; otherwise
// a new link goes to the end of the chain.
void QELInputState_AppendToChain(QELInputState *head, const QELInputState *source)
{
   if (QELInputState_IsEmpty(head)) {
      // The copy initialises the record; the chain behind an empty head is
      // kept rather than lost.
      QELInputState *chain = head->next;
      QELInputState_Copy(head, source);
      head->next = chain;
      return;
   }
   QELInputState *last = head;
   while (last->next != nullptr) {
      last = last->next;
   }
   QELInputState *link = QELInputState_Alloc();
   VERIFY(link != nullptr);
   QELInputState_Copy(link, source);
   last->next = link;
}

// Expects at most one link and stops the process on a longer chain. The link is held in a local,
// so target may be head itself. Without a link, target is left untouched.
bool QELInputState_PopChained(QELInputState *target, QELInputState *head)
{
   QELInputState *link = head->next;
   if (link == nullptr) {
      return false;
   }
   VERIFY(link->next == nullptr);
   QELInputState_Copy(target, link);
   std::free(link);
   head->next = nullptr;
   return true;
}

int32_t QELInputState_GetControlValue(const QELInputState *state, uint32_t code)
{
   int32_t value;
   switch (code) {
   case QELINPUT_CODE_X: value = state->x; break;
   case QELINPUT_CODE_Y: value = state->y; break;
   case QELINPUT_CODE_WHEEL: value = state->wheel; break;
   case QELINPUT_CODE_PAN: value = state->pan; break;
   default: VERIFY(false); return 0;
   }
   // A matching entry overrides the record's field, and the last one wins: x 10 with an X entry of
   // 25 gives 25.
   ForEachEntry(state, [&](const QELInputEntry &e) {
      if (e.code == code) {
         value = e.value;
      }
   });
   return value;
}

// Updates the field and each matching entry, so that GetControlValue, which prefers entries, sees
// the new value. It adds no entry. Wheel and pan values must lie in -128 to 127 to fit their
// fields.
void QELInputState_SetControlValue(QELInputState *state, uint32_t code, int32_t value)
{
   switch (code) {
   case QELINPUT_CODE_X: state->x = value; break;
   case QELINPUT_CODE_Y: state->y = value; break;
   case QELINPUT_CODE_WHEEL: state->wheel = int8_t(value); break;
   case QELINPUT_CODE_PAN: state->pan = int8_t(value); break;
   default: VERIFY(false); return;
   }
   // Walks by hand because ForEachEntry hands out read-only entries.
   QELInputSlot *slots = Slots(state);
   uint32_t steps = 0;
   for (uint32_t i = state->head; i != QELINPUTSTATE_NONE; i = slots[i].nextIndex) {
      QELInputSlot *slot = SlotAt(slots, i);
      VERIFY(++steps <= kMax);
      if (slot->entry.code == code) {
         slot->entry.value = value;
      }
   }
}

void QELInputState_Dump(const QELInputState *state, uint32_t tag)
{
   ForEachEntry(state, [&](const QELInputEntry &e) {
      // Prints just the usage half of the code: 0x00300001 shows as 48.
      int hid = int(e.code >> 16);
      if (e.flags & QELINPUTENTRY_FLAG_KEYPRESS) {
         Warning("State: %d Keypress hid=%d value=%d\n", int(tag), hid, e.value);
      } else if (e.flags & QELINPUTENTRY_FLAG_TYPEMATIC) {
         Warning("State: %d Typematic hid=%d value=%d\n", int(tag), hid, e.value);
      } else {
         Warning("State: %d Held hid=%d value=%d\n", int(tag), hid, e.value);
      }
   });
   if (state->flags & QELINPUTSTATE_FLAG_TOUCH) {
      // Prints the stored count, while the lines below are clamped: a count of 12 is followed by 8
      // contacts.
      Warning("State: %d TouchCount =%d\n", int(tag), state->contactCount);
      uint32_t n = ClampedContacts(state->contactCount);
      for (uint32_t i = 0; i < n; i++) {
         const QELTouchContact &c = state->contacts[i];
         Warning("State: %d Finger %d x=%d y=%d id=%d\n", int(tag), int(i), c.x, c.y, int(c.id));
      }
   }
}

bool QELInputState_Validate(const QELInputState *state)
{
   // Has to come first, since Slots stops the process on an unknown kind and this check must
   // return false instead.
   if (state->kind != QELINPUT_KIND_KEYBOARD && state->kind != QELINPUT_KIND_POINTER) {
      return false;
   }
   if (state->next != nullptr) {
      return false;
   }
   if (state->contactCount < 0 || state->contactCount > int32_t(QELINPUTSTATE_MAX_CONTACTS)) {
      return false;
   }
   const QELInputSlot *own = Slots(state);
   const QELInputSlot *other =
      state->kind == QELINPUT_KIND_KEYBOARD ? state->pointerSlots : state->keyboardSlots;
   uint32_t inUse = 0;
   for (uint32_t i = 0; i < kMax; i++) {
      if (own[i].selfIndex != i || other[i].selfIndex != i || own[i].inUse > 1 ||
          other[i].inUse != 0) {
         return false;
      }
      inUse += own[i].inUse;
   }
   if (state->head == QELINPUTSTATE_NONE || state->tail == QELINPUTSTATE_NONE) {
      // One end at NONE and the other not is a broken list; with both at NONE, no slot may be
      // marked in use.
      return state->head == state->tail && inUse == 0;
   }
   if (state->head >= kMax || state->tail >= kMax) {
      return false;
   }
   bool seen[kMax] = {};
   uint32_t visited = 0;
   uint32_t keypress = 0;
   uint32_t typematic = 0;
   uint32_t last = QELINPUTSTATE_NONE;
   for (uint32_t i = state->head; i != QELINPUTSTATE_NONE; i = own[i].nextIndex) {
      // The range test comes before i is used as an index. Links 0, 1, 0 fail at the second visit
      // to 0.
      if (i >= kMax || !own[i].inUse || seen[i] || visited == kMax) {
         return false;
      }
      seen[i] = true;
      visited++;
      keypress += (own[i].entry.flags & QELINPUTENTRY_FLAG_KEYPRESS) != 0;
      typematic += (own[i].entry.flags & QELINPUTENTRY_FLAG_TYPEMATIC) != 0;
      last = i;
   }
   // A count mismatch reveals slots marked in use that the walk did not reach, for example 3 in
   // use but 2 visited.
   return last == state->tail && visited == inUse && keypress <= 1 && typematic <= 1;
}
