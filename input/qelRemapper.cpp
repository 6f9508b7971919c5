// The key remapper: entries, their output events, the record <-> event
// conversions and the callback queue run as action 13.
#include "input/qelRemapper.h"

#include <cstring>

#include "input/qelInputInt.h"
#include "platform/qelbase/panic.h"

namespace {

// Stores key bindings as entries of a pooled list and translates input records to flat lists of
// typed events and back. The Add functions build an entry with its output events or its callback
// and return a handle, which RemoveEntry uses to find the entry and its queued callbacks.
// StateToEvents ends a record's events with a state-end event, and EventsToState closes one record
// at each of these. Queued callbacks wait until ProcessAction takes them out one by one. Entries,
// events and queued callbacks come from three separate pools made at power-on, so no entry can be
// added before that.
constexpr uint32_t kEntriesPerBlock = 8;
constexpr uint32_t kEventsPerBlock = 16;
constexpr uint32_t kQueuedPerBlock = 8;
// In an event, the type expresses these two marks. Both conversions therefore strip them from the
// flags, and EventsToState sets them again from the type.
constexpr uint32_t kEntryMarks = QELINPUTENTRY_FLAG_TYPEMATIC | QELINPUTENTRY_FLAG_KEYPRESS;
// Record flags a rebuilt record keeps from its StateEnd event.
constexpr uint32_t kKeptRecordFlags = 0x400 | 0x800 | 0x100 | 0x80;

// Payload of one node of the entry list. It owns the nodes of outputEvents, which come from the
// event pool, so that list must be cleared before the entry's own node is freed.
struct QELRemapEntry {
   uint32_t modifierSpec;
   uint32_t ledRequirements[3];
   uint32_t code;
   uint32_t kind;
   uint8_t pressFlag;
   PooledLinkList outputEvents;
   QELRemapCallback callback;
   void *callbackData;
   uint8_t callbackFlag;
   uint8_t isRemap;
   uint32_t outputCode;
   // The address of this payload, set by AddEntry; it serves as an identity to compare with.
   void *handle;
};

// A queued callback remembers the entry that queued it, so that removing the
// entry also drops what it queued: a callback must not run after its binding
// is gone (or after another binding has taken its place).
struct QELRemapQueued {
   QELRemapCallback callback;
   void *data;
   void *handle;
};

struct QELRemapperState {
   uint8_t powered;
   PooledLinkPool *entryPool;
   PooledLinkPool *eventPool;
   PooledLinkPool *queuePool;
   PooledLinkList entries;
   PooledLinkList queue;
};

QELRemapperState gRemap;

QELRemapEntry *Entry(PooledLinkNode *n) { return static_cast<QELRemapEntry *>(PooledLinkList_Payload(n)); }
QELRemapQueued *Queued(PooledLinkNode *n) { return static_cast<QELRemapQueued *>(PooledLinkList_Payload(n)); }

// Appends a cleared event; NULL when no node can be allocated (the event is
// then skipped).
QELRemapEvent *AppendEvent(PooledLinkList *list)
{
   PooledLinkNode *n = PooledLinkList_AllocNode(gRemap.eventPool);
   if (n == nullptr) {
      return nullptr;
   }
   QELRemapEvent *e = QELRemapper_Event(n);
   QELRemapEvent_Init(e);
   PooledLinkList_Append(list, n);
   return e;
}

// The made flag keeps the one-to-one mapper from translating these codes again. If no event node
// is available, the key is left out and the entry still gets added.
void AppendKeyEvent(PooledLinkList *list, uint32_t type, uint32_t kind, uint32_t code)
{
   if (QELRemapEvent *e = AppendEvent(list)) {
      e->type = type;
      e->kind = kind;
      e->flags = QELREMAP_FLAG_MADE;
      e->code = code;
      e->value = 1;
   }
}

// The caller holds qelInputLock. Returns null while powered off, but a failed entry allocation is
// fatal. Output order is held modifiers first, then the key press, at most nine events in all.
void *AddEntry(const QELRemapEntry &fields, uint8_t outputModifiers)
{
   if (!gRemap.powered) {
      return nullptr;
   }
   PooledLinkNode *n = PooledLinkList_AllocNode(gRemap.entryPool);
   VERIFY(n != nullptr);
   QELRemapEntry *entry = Entry(n);
   *entry = fields;
   // The handle and the list are set after the copy from fields, which would otherwise overwrite
   // them with empty values.
   entry->handle = entry;
   PooledLinkList_InitList(&entry->outputEvents, gRemap.eventPool);
   // Control, Shift, Alt, GUI: left key (usage 0xE0 + n), then right (0xE4 + n).
   for (uint32_t m = 0; m < 4; m++) {
      // With outputModifiers 0x21, bit 0 adds 0x00E00007 (left Control) in round 0, and bit 5 adds
      // 0x00E40007 + 0x10000 = 0x00E50007 (right Shift) in round 1.
      if (outputModifiers & (1u << m)) {
         AppendKeyEvent(&entry->outputEvents, QELREMAPEVENT_KEY_HELD, 0, 0x00E00007 + m * 0x10000);
      }
      if (outputModifiers & (1u << (m + 4))) {
         AppendKeyEvent(&entry->outputEvents, QELREMAPEVENT_KEY_HELD, 0, 0x00E40007 + m * 0x10000);
      }
   }
   if (fields.outputCode != 0) {
      AppendKeyEvent(&entry->outputEvents, QELREMAPEVENT_KEY_PRESS, fields.kind, fields.outputCode);
   }
   if (!fields.isRemap) {
      entry->outputCode = 0;
   }
   PooledLinkList_Append(&gRemap.entries, n);
   return entry->handle;
}

// The caller holds qelInputLock. One handle may have several queued callbacks, so the walk goes on
// after a match.
void DropQueuedOf(void *handle)
{
   PooledLinkNode *n = gRemap.queue.head;
   while (n != nullptr) {
      // Read before the node may be freed, since its link can't be used afterwards.
      PooledLinkNode *next = n->next;
      if (Queued(n)->handle == handle) {
         PooledLinkList_Remove(&gRemap.queue, n);
         PooledLinkList_FreeNode(gRemap.queuePool, n);
      }
      n = next;
   }
}

// Reduces a value to its direction: -3 gives -1, 0 stays 0 and 5 gives 1.
int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

}  // namespace

void QELRemapEvent_Init(QELRemapEvent *event)
{
   *event = {};
   event->targetId = -1;
   // Fills the whole array, because EventsToState copies all contacts regardless of contactCount.
   for (QELTouchContact &c : event->contacts) {
      c = {0, -1, -1, 0, 0};
   }
}

QELRemapEvent *QELRemapper_Event(PooledLinkNode *node)
{
   return static_cast<QELRemapEvent *>(PooledLinkList_Payload(node));
}

PooledLinkPool *QELRemapper_EventPool(void) { return gRemap.eventPool; }

void QELRemapper_PowerOn(void)
{
   // The pools come first, since each list is initialised with the pool its nodes belong to.
   gRemap.entryPool = PooledLinkList_CreatePool(sizeof(QELRemapEntry), kEntriesPerBlock);
   gRemap.eventPool = PooledLinkList_CreatePool(sizeof(QELRemapEvent), kEventsPerBlock);
   gRemap.queuePool = PooledLinkList_CreatePool(sizeof(QELRemapQueued), kQueuedPerBlock);
   PooledLinkList_InitList(&gRemap.entries, gRemap.entryPool);
   PooledLinkList_InitList(&gRemap.queue, gRemap.queuePool);
   gRemap.powered = 1;
}

void QELRemapper_PowerOff(void)
{
   if (gRemap.entryPool != nullptr) {
      // The output events hang off the entries, so they are released while the entries can still
      // be reached; after ClearList below there would be no way to find them.
      for (PooledLinkNode *n = gRemap.entries.head; n != nullptr; n = n->next) {
         PooledLinkList_ClearList(&Entry(n)->outputEvents);
         Entry(n)->callback = nullptr;
         Entry(n)->callbackData = nullptr;
      }
      PooledLinkList_ClearList(&gRemap.entries);
      PooledLinkList_ClearList(&gRemap.queue);
      PooledLinkList_DestroyPool(gRemap.entryPool);
      PooledLinkList_DestroyPool(gRemap.eventPool);
      PooledLinkList_DestroyPool(gRemap.queuePool);
   }
   // Clears powered and the pool pointers, so a later Add returns null, RemoveEntry does nothing
   // and ProcessAction finds no work.
   gRemap = QELRemapperState{};
}

void *QELRemapper_AddKeyRemap(uint32_t modifierSpec, uint32_t numLed, uint32_t capsLed,
                              uint32_t scrollLed, uint32_t code, uint32_t kind,
                              uint8_t outputModifiers, uint32_t outputCode)
{
   // AddEntry reads an output code of 0 as no key press, which would leave a remap without its
   // key.
   ASSERT(outputCode != 0);
   // Output modifiers are keyboard keys, so just keyboard bindings may have them.
   ASSERT(kind == QELINPUT_KIND_KEYBOARD || outputModifiers == 0);
   QELRemapEntry fields{};
   fields.modifierSpec = modifierSpec;
   fields.ledRequirements[0] = numLed;
   fields.ledRequirements[1] = capsLed;
   fields.ledRequirements[2] = scrollLed;
   fields.code = code;
   fields.kind = kind;
   fields.pressFlag = 1;
   fields.isRemap = 1;
   fields.outputCode = outputCode;
   QELInput_Lock();
   void *handle = AddEntry(fields, outputModifiers);
   QELInput_Unlock();
   return handle;
}

// Leaves outputCode at 0 and passes no output modifiers, so the entry has an empty event list and
// acts through its callback alone. Returns null while powered off.
void *QELRemapper_AddKeyCallback(uint32_t modifierSpec, uint32_t numLed, uint32_t capsLed,
                                 uint32_t scrollLed, uint32_t code, uint32_t kind,
                                 uint8_t callbackFlag, QELRemapCallback callback, void *data,
                                 uint8_t pressFlag)
{
   QELRemapEntry fields{};
   fields.modifierSpec = modifierSpec;
   fields.ledRequirements[0] = numLed;
   fields.ledRequirements[1] = capsLed;
   fields.ledRequirements[2] = scrollLed;
   fields.code = code;
   fields.kind = kind;
   fields.pressFlag = pressFlag;
   fields.callback = callback;
   fields.callbackData = data;
   fields.callbackFlag = callbackFlag;
   QELInput_Lock();
   void *handle = AddEntry(fields, 0);
   QELInput_Unlock();
   return handle;
}

void QELRemapper_RemoveEntry(void *handle)
{
   QELInput_Lock();
   if (gRemap.powered && handle != nullptr) {
      PooledLinkNode *n = gRemap.entries.head;
      while (n != nullptr) {
         PooledLinkNode *next = n->next;
         if (Entry(n)->handle == handle) {
            // Gives the event nodes back before the entry that holds their list is freed.
            PooledLinkList_ClearList(&Entry(n)->outputEvents);
            PooledLinkList_Remove(&gRemap.entries, n);
            PooledLinkList_FreeNode(gRemap.entryPool, n);
         }
         n = next;
      }
      // Done in the same lock hold as the removal, so ProcessAction can't pick up one of these
      // callbacks in between.
      DropQueuedOf(handle);
   }
   QELInput_Unlock();
}

// Appends one event per entry, five more for a pointer record, and a closing state-end event. A
// keyboard record with Control held and A pressed becomes KEY_HELD, KEY_PRESS, STATE_END; a
// pointer record without entries gives six events.
void QELRemapper_StateToEvents(const QELInputState *record, PooledLinkList *events)
{
   QELInputState *r = const_cast<QELInputState *>(record);  // the walk only reads
   const uint32_t kind = r->kind;
   QELInputStateIter it;
   QELInputStateIter_Init(r, &it);
   while (const QELInputEntry *e = QELInputStateIter_Next(&it)) {
      uint32_t type = QELREMAPEVENT_KEY_HELD;
      // Typematic is tested first and wins if an entry has both marks. Pointer records must not
      // contain typematic entries.
      if (e->flags & QELINPUTENTRY_FLAG_TYPEMATIC) {
         VERIFY(kind != QELINPUT_KIND_POINTER);
         type = QELREMAPEVENT_KEY_TYPEMATIC;
      } else if (e->flags & QELINPUTENTRY_FLAG_KEYPRESS) {
         type = QELREMAPEVENT_KEY_PRESS;
      }
      if (QELRemapEvent *ev = AppendEvent(events)) {
         ev->type = type;
         ev->kind = kind;
         ev->flags = e->flags & ~kEntryMarks;
         ev->targetId = r->targetId;
         ev->code = e->code;
         ev->value = e->value;
      }
   }
   // Unlike the key events above, these carry the flags of the record, from which EventsToState
   // restores the flags of a pointer record.
   auto control = [&](uint32_t type, uint32_t code, int32_t value) {
      if (QELRemapEvent *ev = AppendEvent(events)) {
         ev->type = type;
         ev->kind = kind;
         ev->flags = r->flags;
         ev->targetId = r->targetId;
         ev->code = code;
         ev->value = value;
      }
   };
   if (kind == QELINPUT_KIND_POINTER) {
      const uint32_t axis = r->absolute ? QELREMAPEVENT_ABSOLUTE_AXIS : QELREMAPEVENT_RELATIVE_AXIS;
      control(axis, QELINPUT_CODE_X, r->x);
      control(axis, QELINPUT_CODE_Y, r->y);
      // Scroll events keep the direction only: a wheel value of -3 is sent as -1, so the distance
      // doesn't survive a round trip.
      control(QELREMAPEVENT_SCROLL, QELINPUT_CODE_WHEEL, Sign(r->wheel));
      control(QELREMAPEVENT_SCROLL, QELINPUT_CODE_PAN, Sign(r->pan));
      control(QELREMAPEVENT_PRESSURE, QELINPUT_CODE_PRESSURE, r->pressure);
   }
   if (QELRemapEvent *ev = AppendEvent(events)) {
      ev->type = QELREMAPEVENT_STATE_END;
      ev->kind = kind;
      ev->flags = r->flags;
      ev->targetId = r->targetId;
      int32_t count = r->contactCount;
      // Clamped to the array size, as the count sets the length of the copy below.
      count = count < 0 ? 0 : count > int32_t{QELINPUTSTATE_MAX_CONTACTS} ? QELINPUTSTATE_MAX_CONTACTS : count;
      ev->contactCount = count;
      std::memcpy(ev->contacts, r->contacts, sizeof(QELTouchContact) * static_cast<size_t>(count));
   }
}

// Collects events in the work record w and moves it to the output at each state-end event. Events
// after the last state-end therefore produce no record, and an empty list leaves `out` just reset.
// The event nodes stay with the caller.
void QELRemapper_EventsToState(const PooledLinkList *events, QELInputState *out)
{
   QELInputState_Reset(out);
   QELInputState w;
   QELInputState_Init(&w);
   QELInputState *last = nullptr;  // last record of out's chain, once one is closed
   for (PooledLinkNode *n = events->head; n != nullptr; n = n->next) {
      const QELRemapEvent *e = QELRemapper_Event(n);
      // Set by every event, the state-end included, so a closed record has the kind of its
      // state-end event.
      w.kind = e->kind;
      const bool pointer = e->kind == QELINPUT_KIND_POINTER;
      switch (e->type) {
      case QELREMAPEVENT_NONE:
         break;
      case QELREMAPEVENT_STATE_END: {
         w.targetId = e->targetId;
         int32_t count = e->contactCount;
         count = count < 0 ? 0 : count > int32_t{QELINPUTSTATE_MAX_CONTACTS} ? QELINPUTSTATE_MAX_CONTACTS : count;
         w.contactCount = count;
         std::memcpy(w.contacts, e->contacts, sizeof w.contacts);
         // Adds to what an axis event may have stored. A keyboard record has no axis events, so
         // just the kept bits survive: 0x481 comes back as 0x480.
         w.flags |= e->flags & kKeptRecordFlags;
         // The first record closes into `out` itself, later ones are linked
         // behind it, so a first record without entries is kept too.
         if (last == nullptr) {
            QELInputState_Copy(out, &w);
            out->next = nullptr;
            last = out;
         } else {
            // Second and later records are allocated and chained through next, in event order.
            QELInputState *link = QELInputState_Alloc();
            VERIFY(link != nullptr);
            QELInputState_Copy(link, &w);
            link->next = nullptr;
            last->next = link;
            last = link;
         }
         const uint32_t kind = w.kind;
         // Starts clean, so that entries, axes and flags of the closed record don't show up in the
         // next one.
         QELInputState_Init(&w);
         w.kind = kind;
         break;
      }
      case QELREMAPEVENT_KEY_PRESS:
      case QELREMAPEVENT_KEY_HELD:
      case QELREMAPEVENT_KEY_TYPEMATIC: {
         // Drops any marks found in the event's flags; the type alone decides which one is set
         // again.
         QELInputEntry entry{e->code, e->flags & ~kEntryMarks, e->value};
         if (e->type == QELREMAPEVENT_KEY_PRESS) {
            entry.flags |= QELINPUTENTRY_FLAG_KEYPRESS;
         } else if (e->type == QELREMAPEVENT_KEY_TYPEMATIC) {
            entry.flags |= QELINPUTENTRY_FLAG_TYPEMATIC;
         }
         QELInputState_AddEntry(&w, &entry);
         break;
      }
      case QELREMAPEVENT_RELATIVE_AXIS:
      case QELREMAPEVENT_ABSOLUTE_AXIS:
         VERIFY(pointer);
         w.absolute = e->type == QELREMAPEVENT_ABSOLUTE_AXIS;
         // Replaces all flags, so the last axis event before the state-end decides them.
         w.flags = e->flags;
         if (e->code == QELINPUT_CODE_X) {
            w.x = e->value;
         } else if (e->code == QELINPUT_CODE_Y) {
            w.y = e->value;
         }
         break;
      case QELREMAPEVENT_SCROLL:
         VERIFY(pointer);
         if (e->code == QELINPUT_CODE_WHEEL) {
            w.wheel = static_cast<int8_t>(e->value);
         } else if (e->code == QELINPUT_CODE_PAN) {
            w.pan = static_cast<int8_t>(e->value);
         }
         break;
      case QELREMAPEVENT_PRESSURE:
         VERIFY(pointer);
         if (e->code == QELINPUT_CODE_PRESSURE) {
            w.pressure = e->value;
         }
         break;
      default:
         NOT_REACHED();
      }
   }
}

bool QELRemapper_Filter(QELInputState *)
{
   NOT_REACHED();
}

// Takes the queue head afresh on each pass, so changes made by a running callback count. If A and
// B are queued and A's callback removes B's entry, B is dropped and doesn't run; a power-off ends
// the loop.
void QELRemapper_ProcessAction(void)
{
   for (;;) {
      QELInput_Lock();
      PooledLinkNode *n = gRemap.powered ? gRemap.queue.head : nullptr;
      if (n == nullptr) {
         QELInput_Unlock();
         return;
      }
      // Copied out because the node goes back to the pool before the call.
      const QELRemapQueued pair = *Queued(n);
      PooledLinkList_Remove(&gRemap.queue, n);
      PooledLinkList_FreeNode(gRemap.queuePool, n);
      // Released before the call, so the callback can use functions that take this lock
      // themselves, such as RemoveEntry.
      QELInput_Unlock();
      pair.callback(pair.data);
   }
}

void QELRemapper_QueueCallbackForTest(void *handle)
{
   QELInput_Lock();
   for (PooledLinkNode *n = gRemap.entries.head; n != nullptr; n = n->next) {
      QELRemapEntry *entry = Entry(n);
      // Remap entries have no callback and queue nothing, so ProcessAction can call what it finds
      // without a null check.
      if (entry->handle == handle && entry->callback != nullptr) {
         PooledLinkNode *q = PooledLinkList_AllocNode(gRemap.queuePool);
         VERIFY(q != nullptr);
         *Queued(q) = {entry->callback, entry->callbackData, entry->handle};
         PooledLinkList_Append(&gRemap.queue, q);
         break;
      }
   }
   QELInput_Unlock();
}

uint32_t QELRemapper_NumEntries(void)
{
   uint32_t count = 0;
   for (PooledLinkNode *n = gRemap.entries.head; n != nullptr; n = n->next) {
      count++;
   }
   return count;
}

// Returns false for an index past the end and leaves the view untouched. Output events are copied
// by value, so they stay readable after the entry is removed.
bool QELRemapper_GetEntryView(uint32_t index, QELRemapEntryView *view)
{
   PooledLinkNode *n = gRemap.entries.head;
   for (uint32_t i = 0; n != nullptr && i < index; i++) {
      n = n->next;
   }
   if (n == nullptr) {
      return false;
   }
   const QELRemapEntry *e = Entry(n);
   *view = {};
   view->modifierSpec = e->modifierSpec;
   std::memcpy(view->leds, e->ledRequirements, sizeof view->leds);
   view->code = e->code;
   view->kind = e->kind;
   view->pressFlag = e->pressFlag;
   view->callbackFlag = e->callbackFlag;
   view->isRemap = e->isRemap;
   view->outputCode = e->outputCode;
   view->callback = e->callback;
   view->callbackData = e->callbackData;
   view->handle = e->handle;
   // Nine slots hold the largest entry: eight output modifiers and one key.
   for (PooledLinkNode *o = e->outputEvents.head; o != nullptr && view->numOutputEvents < 9; o = o->next) {
      view->outputEvents[view->numOutputEvents++] = *QELRemapper_Event(o);
   }
   return true;
}

uint32_t QELRemapper_NumQueued(void)
{
   uint32_t count = 0;
   for (PooledLinkNode *n = gRemap.queue.head; n != nullptr; n = n->next) {
      count++;
   }
   return count;
}
