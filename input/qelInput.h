// The input core, input sources and the pointer records.
//
// The core owns 91 source slots (each with the state its source published
// last), the incoming queue of committed reports, the outgoing queue of
// filtered ones, the drain client and the power-on and power-off of every
// pipeline stage. Lock order: qelInputLock (1400), then the queue locks
// (1999); the drain lock (1399) is taken on its own.
//
// Source ids: 0 keyboard module, 1 mouse module, 2 and 3 the core's keyboard
// and pointer sources, 4 the modifier sender, 5 the pointer warp; 10 asks for
// the first free slot of 10..49 and 50 for the first free slot of 50..89.
// Any other id 0..90 asks for exactly that slot, which must be free.
//
// Sending key and pointer events and committing go through a sink. The
// default sink stops the process: no input path exists in this program. The
// test sink (input/testsupport) follows these rules on the source's pending
// state:
//   - a key press appends {code, flags | 0x8000, 1}; when an entry with that
//     code is already held it appends the typematic {code, flags | 0x4000, 1}
//     instead;
//   - a key release removes that code's entry;
//   - send-pointer copies position, absolute flag, wheel, pan and pressure,
//     sets targetId -1 and the record flags to the given flags, and keeps one
//     entry per button, In Range and Invert that is down, flagged 0x8000 on
//     its down edge;
//   - commit copies the pending state into a node of the incoming pool,
//     appends it to the incoming queue and publishes (SyncCurrent). It takes
//     only qelInputIncomingQueueLock: its callers hold their source lock
//     (1998), which ranks above qelInputLock.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

constexpr int32_t QELINPUT_NUM_SOURCES = 91;
constexpr int32_t QELINPUT_SOURCE_KEYBOARD = 0;
constexpr int32_t QELINPUT_SOURCE_MOUSE = 1;
constexpr int32_t QELINPUT_SOURCE_CORE_KEYBOARD = 2;
constexpr int32_t QELINPUT_SOURCE_CORE_POINTER = 3;
constexpr int32_t QELINPUT_SOURCE_MODIFIER_SENDER = 4;
constexpr int32_t QELINPUT_SOURCE_POINTER_WARP = 5;
constexpr int32_t QELINPUT_SOURCE_DYNAMIC_LOW = 10;   // 10..49
constexpr int32_t QELINPUT_SOURCE_DYNAMIC_HIGH = 50;  // 50..89
constexpr uint32_t QELINPUT_POOL_BLOCK = 64;

struct QELInputSource {
   int32_t id;
   int32_t kind;
   QELInputState *pending;
};

struct QELPointerEvent {
   uint8_t absolute;
   int32_t x;
   int32_t y;
   uint16_t buttons;  // bit n-1: button n (page 9, usage n)
   int8_t wheel;
   int8_t pan;
   int32_t pressure;
   uint8_t inRange;
   uint8_t invert;
};

struct QELPointerReport {
   int32_t x;
   int32_t y;
   int32_t dx;
   int32_t dy;
   int32_t dz;  // -wheel
   int32_t button1;
   int32_t button3;
   int32_t button2;
   int32_t reserved;
   int32_t button4;
   int32_t button5;
   uint8_t normalised;
   uint8_t absolute;
};

// ---------------------------------------------------------------- core
void QELInput_PowerOn(void);
void QELInput_PowerOff(void);
bool QELInput_IsPowered(void);
void QELInput_SetDrainQuiesced(bool quiesce);
void QELInput_DrainCallback(void);
// The filter chain over one queued record: not available (stops).
QELInputState *QEL_InputFilters(QELInputState *record);
struct PooledLinkList;
// Calls fn with every record of the list, resets each, then empties the list.
void QELInput_FlushQueue(PooledLinkList *list, void (*fn)(QELInputState *record));

// Modifier requirement: one byte per Control, Shift, Alt, GUI: 0x01 left down
// (clear: up), 0x02 left any, 0x04 right down, 0x08 right any, 0x10 sides
// interchangeable. Mask bit n is HID keyboard usage 0xE0 + n.
bool QELInput_ModifiersMatch(const uint8_t requirement[4], uint8_t modifierMask);
// LED requirement per Num, Caps and Scroll Lock: 0 any, 1 on, 2 off, against
// the console's LED word (0x1 Scroll, 0x2 Num, 0x4 Caps).
bool QELInput_LEDsMatch(const uint32_t requirement[3]);
// The console's LED word (the console state's; a stand-in answers 0).
uint32_t QELConsole_GetLEDs(void);

// Views for the sources and the tests.
bool QELInput_IsSlotInUse(int32_t id);
QELInputState *QELInput_GetCurrentState(int32_t id);
QELInputSource *QELInput_GetCoreSource(uint32_t kind);  // source 2 or 3
uint32_t QELInput_IncomingCount(void);
uint32_t QELInput_OutgoingCount(void);
PooledLinkList *QELInput_IncomingQueue(void);  // caller holds the incoming lock
struct PooledLinkPool;
PooledLinkPool *QELInput_IncomingPool(void);
void QELInput_LockIncoming(void);
void QELInput_UnlockIncoming(void);

// ---------------------------------------------------------------- sources
QELInputSource *QELInputSource_Create(int32_t id, uint32_t kind);
void QELInputSource_Destroy(QELInputSource *source);
void QELInputSource_SyncCurrent(QELInputSource *source);  // incoming lock held
void QELInputSource_ClearKeyTransients(QELInputState *state);
void QELInputSource_ClearPointerTransients(QELInputState *state);
void QELInputSource_SendKey(QELInputSource *source, uint32_t code, uint8_t down, uint8_t option,
                            uint32_t entryFlags);
void QELInputSource_SendPointer(QELInputSource *source, const QELPointerEvent *event,
                                uint32_t flags);
void QELInputSource_Commit(QELInputSource *source);

struct QELInputSourceSink {
   void (*sendKey)(QELInputSource *source, const QELInputEntry *entry);
   void (*sendPointer)(QELInputSource *source, const QELPointerEvent *event, uint32_t flags);
   void (*commit)(QELInputSource *source);
};
// Installs a sink (copied); NULL restores the default, which stops.
void QELInputSource_SetSink(const QELInputSourceSink *sink);

void QELPointerEvent_Init(QELPointerEvent *event);
void QELPointerEvent_ToReport(const QELPointerEvent *event, QELPointerReport *report);
void QELPointerReport_ResolvePosition(QELPointerReport *report, uint32_t flags);
