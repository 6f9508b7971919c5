// The key remapper: a list of key combinations, each with a replacement
// combination (a remap) or a callback that runs later on the main thread (a
// key callback; the host keys use these). Records are converted into a flat
// list of events and back, the form its matching works on; queued callbacks
// run as action 13.
//
// The matching step itself is not available in this program: QELRemapper_Filter
// stops the process. The entry list and the callback queue are guarded by
// qelInputLock.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"
#include "platform/qelbase/pooledList.h"

enum QELRemapEventType : uint32_t {
   QELREMAPEVENT_NONE = 0,
   QELREMAPEVENT_STATE_END = 1,
   QELREMAPEVENT_KEY_PRESS = 2,
   QELREMAPEVENT_KEY_HELD = 3,
   QELREMAPEVENT_KEY_TYPEMATIC = 4,
   QELREMAPEVENT_RELATIVE_AXIS = 5,
   QELREMAPEVENT_ABSOLUTE_AXIS = 6,
   QELREMAPEVENT_SCROLL = 7,
   QELREMAPEVENT_PRESSURE = 8,
};

struct QELRemapEvent {
   uint32_t type;
   uint32_t kind;
   uint32_t flags;
   int32_t targetId;
   uint32_t code;
   int32_t value;
   int32_t contactCount;
   QELTouchContact contacts[QELINPUTSTATE_MAX_CONTACTS];
};

// Events and entries the remapper made itself carry this flag; the one-to-one
// mapper leaves them alone.
constexpr uint32_t QELREMAP_FLAG_MADE = 0x80;

using QELRemapCallback = void (*)(void *data);

void QELRemapEvent_Init(QELRemapEvent *event);

void QELRemapper_PowerOn(void);
void QELRemapper_PowerOff(void);

// modifierSpec: the four modifier-requirement bytes (Control, Shift, Alt, GUI)
// in memory order, Control in the lowest byte. LED requirements: 0 any, 1 on,
// 2 off. Both take qelInputLock and return the entry's handle.
void *QELRemapper_AddKeyRemap(uint32_t modifierSpec, uint32_t numLed, uint32_t capsLed,
                              uint32_t scrollLed, uint32_t code, uint32_t kind,
                              uint8_t outputModifiers, uint32_t outputCode);
void *QELRemapper_AddKeyCallback(uint32_t modifierSpec, uint32_t numLed, uint32_t capsLed,
                                 uint32_t scrollLed, uint32_t code, uint32_t kind,
                                 uint8_t callbackFlag, QELRemapCallback callback, void *data,
                                 uint8_t pressFlag);
// Removes every entry with this handle, and the callbacks it has queued.
void QELRemapper_RemoveEntry(void *handle);

// Conversions; the caller holds qelInputLock. `events` must be an empty list on
// QELRemapper_EventPool().
void QELRemapper_StateToEvents(const QELInputState *record, PooledLinkList *events);
void QELRemapper_EventsToState(const PooledLinkList *events, QELInputState *out);
QELRemapEvent *QELRemapper_Event(PooledLinkNode *node);
PooledLinkPool *QELRemapper_EventPool(void);

// The matching step: an invariant failure in this program.
bool QELRemapper_Filter(QELInputState *record);

// Action 13: runs the queued callbacks in order, each without qelInputLock.
void QELRemapper_ProcessAction(void);

// For the tests. The matching step would queue {callback, data} for the entry
// `handle` and post action 13; this queues the entry's own pair.
void QELRemapper_QueueCallbackForTest(void *handle);
struct QELRemapEntryView {
   uint32_t modifierSpec;
   uint32_t leds[3];
   uint32_t code;
   uint32_t kind;
   uint8_t pressFlag;
   uint8_t callbackFlag;
   uint8_t isRemap;
   uint32_t outputCode;
   QELRemapCallback callback;
   void *callbackData;
   void *handle;
   uint32_t numOutputEvents;
   QELRemapEvent outputEvents[9];
};
uint32_t QELRemapper_NumEntries(void);
bool QELRemapper_GetEntryView(uint32_t index, QELRemapEntryView *view);
uint32_t QELRemapper_NumQueued(void);
