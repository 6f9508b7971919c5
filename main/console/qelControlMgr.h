// Control connection manager and input-mapping records.
//
// No console-control connection exists in this process: the manager keeps
// its state and lock, logs remote-console connection changes and answers the
// notices of the input, cursor and grab code with nothing. Its substance is
// the 27-byte console-control input-mapping record in which key bindings
// travel, the internal binding record that the key-binding manager applies,
// and the conversions between them.
//
// Console-control record (packed, little-endian, unused bytes zero); byte 0
// is the type: 0 empty, 1 one-to-one key mapping, 2 key remap, 3 host key,
// 4 callback binding, 5 quote key. Booleans are 1 (false) or 2 (true).
//    type 1:     1 from usage (4), 5 to usage (4), 9 kind flag (1)
//    types 2, 3: 1 modifier codes Control, Alt, Shift, GUI (4), 5 lock codes
//                (3), 8 key usage (4), 12 key flag (1), 13 modifier-key
//                flags LCtrl, RCtrl, LAlt, RAlt, LShift, RShift, LGui, RGui
//                (8), 21 output usage (4), 25 output flag (1), 26 host-key
//                flag (1, type 3)
//    type 4:     1..12 as types 2 and 3, 13 callback id (4), 17 callback
//                flag (1)
//    type 5:     1 modifier codes (4), 5 key usage (4)
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t QELCONTROL_MAPPING_SIZE = 27;

struct QELInputMapping {
   uint8_t bytes[QELCONTROL_MAPPING_SIZE];
};
static_assert(sizeof(QELInputMapping) == 27);

enum QELInputMappingType : uint8_t {
   QELMAPPING_EMPTY = 0,
   QELMAPPING_ONE_TO_ONE = 1,
   QELMAPPING_REMAP = 2,
   QELMAPPING_HOST_KEY = 3,
   QELMAPPING_CALLBACK = 4,
   QELMAPPING_QUOTE = 5,
};

enum QELBindingKind : uint32_t {
   QELBINDING_ONE_TO_ONE = 0,
   QELBINDING_REMAP = 1,
   QELBINDING_HOST_KEY = 2,
   QELBINDING_CALLBACK = 3,
   QELBINDING_QUOTE = 4,
};

typedef void (*QELKeyCallbackFn)(void *arg);

// Internal binding (kind = record type - 1). Modifier states are internal
// codes in the order Control, Shift, Alt, GUI; the modifier-key mask has
// bit 0..3 = left Control, Shift, Alt, GUI and bit 4..7 the right keys.
struct QELKeyBinding {
   uint32_t kind;
   // kind 0
   uint32_t fromUsage;
   uint32_t toUsage;
   uint32_t kindFlag;
   // kinds 1..4
   uint8_t modifiers[4];
   uint32_t locks[3];
   uint32_t key;
   uint32_t keyFlag;
   // kinds 1, 2
   uint8_t modifierMask;
   uint32_t outKey;
   uint8_t outFlag;
   uint8_t hostKeyFlag;  // kind 2
   // kind 3
   uint32_t callbackId;
   uint8_t callbackFlag;
   // Once applied: the input module's handle, and for kind 3 the registered
   // callback.
   void *handle;
   QELKeyCallbackFn callback;
   void *callbackArg;
   uint8_t registeredFlag;
};

bool QELControlMgr_Init(void);
void QELControlMgr_Exit(void);
void QELControlMgr_PowerOn(void);
void QELControlMgr_PowerOff(void);

// Zeroes the output first; types above 5 leave it zeroed.
void QELControlMgr_ProtocolToBinding(const QELInputMapping *in, QELKeyBinding *out);
// Zeroes the 27 bytes first; kinds above 4 leave them zeroed.
void QELControlMgr_BindingToProtocol(const QELKeyBinding *in, QELInputMapping *out);
// Internal modifier states (Control, Shift, Alt, GUI) to console-control
// codes (Control, Alt, Shift, GUI), and internal lock values to codes.
void QELControlMgr_ModifiersToProtocol(const uint8_t internal[4], uint8_t codes[4]);
void QELControlMgr_LocksToProtocol(const uint32_t internal[3], uint8_t codes[3]);
// Eight flag bytes (LCtrl, RCtrl, LAlt, RAlt, LShift, RShift, LGui, RGui;
// 2 = set) to the modifier-key mask.
uint8_t QELControlMgr_EatKeysToMask(const uint8_t flags[8]);

// The host's Num Lock, Caps Lock and Scroll Lock states; empty in this role.
void QELControlMgr_NotifyLockKeys(bool numLock, bool capsLock, bool scrollLock);
void QELControlMgr_NotifyCursorWarp(void);
void QELControlMgr_NotifyUngrab(void);
void QELControlMgr_NotifyGrabChange(void);
void QELControlMgr_NotifyVNCKeyChanged(void);
void QELControlMgr_NewVNCConnection(uint64_t id);
void QELControlMgr_RemoveVNCConnection(uint64_t id);
uint32_t QELControlMgr_GetLEDState(void);
// The remote pointer record the component forwards to the control manager.
struct QELControlPointerRecord {
   int32_t x;
   int32_t y;
   uint64_t value;
   uint32_t a;
   uint32_t b;
};
// Stores the remote pointer record and marks it present.
void QELControlMgr_SetRemotePointer(const QELControlPointerRecord *record);
bool QELControlMgr_GetRemotePointer(QELControlPointerRecord *record);
// The end-of-frame hook of the control-manager frame watcher: needs a
// connection.
void QELControlMgr_EndFrame(void);
