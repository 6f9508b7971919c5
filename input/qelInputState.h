// Input state records: a snapshot of the keys, buttons and controls that are
// down now, plus (for pointer records) position, wheel, pan, pressure, the
// screen or window an absolute position refers to and up to 8 touch contacts.
//
// Entries live in 20 fixed slots per kind, linked by 32-bit slot indices from
// `head` to `tail`; a new entry takes the lowest free slot, so slot order and
// list order differ after removals. A record holds no pointer but `next` (a
// chain of heap records that this record owns), so it is copied bytewise.
//
// Plain data: no locks. The owner of a record serialises access to it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t QELINPUT_KIND_KEYBOARD = 0;
constexpr uint32_t QELINPUT_KIND_POINTER = 1;
constexpr uint32_t QELINPUTSTATE_MAX_ENTRIES = 20;
constexpr uint32_t QELINPUTSTATE_MAX_CONTACTS = 8;
constexpr uint32_t QELINPUTSTATE_NONE = 0xFFFFFFFFu;  // empty list, last entry

// Entry flags.
constexpr uint32_t QELINPUTENTRY_FLAG_NONE_FOUND = 0x0001;  // finders' "no such entry"
constexpr uint32_t QELINPUTENTRY_FLAG_DOWN = 0x0002;
constexpr uint32_t QELINPUTENTRY_FLAG_DOWN2 = 0x0004;
constexpr uint32_t QELINPUTENTRY_FLAG_QUOTED = 0x0100;
constexpr uint32_t QELINPUTENTRY_FLAG_TYPEMATIC = 0x4000;
constexpr uint32_t QELINPUTENTRY_FLAG_KEYPRESS = 0x8000;

// Record flags.
constexpr uint32_t QELINPUTSTATE_FLAG_POINTER_REPORT = 0x0002;
constexpr uint32_t QELINPUTSTATE_FLAG_SCREEN_TARGET = 0x0200;  // targetId names a screen
constexpr uint32_t QELINPUTSTATE_FLAG_RESET = 0x0400;
constexpr uint32_t QELINPUTSTATE_FLAG_WARP = 0x0800;
constexpr uint32_t QELINPUTSTATE_FLAG_TOUCH = 0x1000;  // contacts carry data; not converted

constexpr uint32_t QELTOUCH_FLAG_PRIMARY = 0x10000;

// Pointer control codes (usage page low 16 bits, usage high 16 bits).
constexpr uint32_t QELINPUT_CODE_X = 0x00300001;
constexpr uint32_t QELINPUT_CODE_Y = 0x00310001;
constexpr uint32_t QELINPUT_CODE_WHEEL = 0x00380001;
constexpr uint32_t QELINPUT_CODE_PAN = 0x0238000C;
constexpr uint32_t QELINPUT_CODE_PRESSURE = 0x0030000D;
constexpr uint32_t QELINPUT_CODE_IN_RANGE = 0x0032000D;
constexpr uint32_t QELINPUT_CODE_INVERT = 0x003C000D;

constexpr uint32_t QELInput_HIDCode(uint32_t page, uint32_t usage) { return usage << 16 | page; }

struct QELInputEntry {
   uint32_t code;
   uint32_t flags;
   int32_t value;  // 1 down, 0 up; a control's value
};

struct QELInputSlot {
   uint32_t selfIndex;  // written by Init only
   uint32_t nextIndex;
   uint8_t inUse;
   QELInputEntry entry;
};

struct QELTouchContact {
   uint32_t flags;
   int32_t x;
   int32_t y;
   uint32_t reserved;  // carried unchanged
   uint32_t id;
};

struct QELInputState {
   uint32_t head;
   uint32_t tail;
   QELInputState *next;
   uint32_t kind;
   uint32_t flags;
   uint64_t timestamp;
   uint8_t absolute;
   int32_t x;
   int32_t y;
   int8_t wheel;
   int8_t pan;
   int32_t pressure;
   QELInputSlot pointerSlots[QELINPUTSTATE_MAX_ENTRIES];
   int32_t targetId;
   QELInputSlot keyboardSlots[QELINPUTSTATE_MAX_ENTRIES];
   QELTouchContact contacts[QELINPUTSTATE_MAX_CONTACTS];
   int32_t contactCount;
};

struct QELInputStateIter {
   QELInputState *state;
   int32_t current;
   int32_t previous;
   uint8_t atStart;
};

// Lifecycle.
QELInputState *QELInputState_Alloc(void);
void QELInputState_Init(QELInputState *state);
void QELInputState_Reset(QELInputState *state);
void QELInputState_FreeChain(QELInputState *state);
void QELInputState_Free(QELInputState *state);
bool QELInputState_IsEmpty(const QELInputState *state);
uint32_t QELInputState_GetKind(const QELInputState *state);
void QELInputState_SetFlags(QELInputState *state, uint32_t bits);
void QELInputState_ClearFlags(QELInputState *state, uint32_t bits);
void QELInputState_ClearPosition(QELInputState *state);

// Entries.
void QELInputEntry_Init(QELInputEntry *entry);
void QELInputEntry_SetFlags(QELInputEntry *entry, uint32_t bits);
void QELInputEntry_ClearFlags(QELInputEntry *entry, uint32_t bits);
QELInputSlot *QELInputState_AllocSlot(QELInputState *state);
void QELInputState_AddEntry(QELInputState *state, const QELInputEntry *entry);
void QELInputState_PrependEntry(QELInputState *state, const QELInputEntry *entry);
QELInputEntry *QELInputState_GetFirstEntry(QELInputState *state);
QELInputEntry *QELInputState_GetLastEntry(QELInputState *state);
bool QELInputState_HasEntry(const QELInputState *state, uint32_t code);
bool QELInputState_HasHeldEntry(const QELInputState *state, uint32_t code);
uint32_t QELInputState_CountPressed(const QELInputState *state);
uint32_t QELInputState_CountKeypress(const QELInputState *state);
uint32_t QELInputState_CountTypematic(const QELInputState *state);
QELInputEntry QELInputState_GetKeypressEntry(const QELInputState *state);
QELInputEntry QELInputState_GetTypematicEntry(const QELInputState *state);
bool QELInputState_HasKeyDownMark(const QELInputState *state);
bool QELInputState_HasPointerDownMark(const QELInputState *state);
// Contact `index` when 0 <= index < min(contactCount, 8), else NULL.
QELTouchContact *QELInputState_GetContact(QELInputState *state, int32_t index);

// Iteration. RemoveCurrent unlinks the entry that Next returned last; the
// following Next returns the entry after it.
void QELInputStateIter_Init(QELInputState *state, QELInputStateIter *iter);
QELInputEntry *QELInputStateIter_Next(QELInputStateIter *iter);
QELInputEntry *QELInputStateIter_PeekNext(const QELInputStateIter *iter);
void QELInputStateIter_RemoveCurrent(QELInputStateIter *iter);

// Copying and chaining.
void QELInputState_Copy(QELInputState *target, const QELInputState *source);
void QELInputState_Merge(QELInputState *state, const QELInputState *newer);
void QELInputState_AppendToChain(QELInputState *head, const QELInputState *source);
bool QELInputState_PopChained(QELInputState *target, QELInputState *head);

// Pointer controls X, Y, Wheel and AC Pan; any other code stops the process.
int32_t QELInputState_GetControlValue(const QELInputState *state, uint32_t code);
void QELInputState_SetControlValue(QELInputState *state, uint32_t code, int32_t value);

// One warning line per entry (and per contact of a touch record).
void QELInputState_Dump(const QELInputState *state, uint32_t tag);

// Structure check of a record that comes from outside the pipeline (no
// pointer is followed, O(20)): kind 0 or 1; every slot's selfIndex equal to
// its position and inUse 0 or 1; head and tail both NONE with no slot in use,
// or both 0..19; the walk from head visits in-use slots of the kind's array
// only, none twice, and ends at tail; no in-use slot off the walk and none in
// the other kind's array; at most one keypress and one typematic entry;
// contactCount 0..8; next NULL.
bool QELInputState_Validate(const QELInputState *state);
