// The key delayer: two filter instances that hold back keyboard records in
// which a watched modifier goes down, until it is clear whether the user is
// typing a key binding (hot-key instance) or the console eats the modifier
// (eat-keys instance); a held-back record is flushed in front of the next
// record as a chain, or discarded. A third step keeps a Caps Lock release
// from being stamped before the press plus a minimum hold. All run with
// qelInputLock held.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

void QELKeyDelayer_HotKeyPowerOn(void);
void QELKeyDelayer_HotKeyPowerOff(void);
void QELKeyDelayer_EatKeysPowerOn(void);
void QELKeyDelayer_EatKeysPowerOff(void);
void QELKeyDelayer_CapsLockPowerOn(void);
void QELKeyDelayer_CapsLockPowerOff(void);
// These three take qelInputLock.
void QELKeyDelayer_SetHotKeyModifiers(uint8_t mask);
void QELKeyDelayer_SetEatKeys(uint8_t mask);
void QELKeyDelayer_DropDelayedModKeys(void);
// TRUE: the record goes on (possibly heading a chain); FALSE: it was held
// back and left empty.
bool QELKeyDelayer_HotKeyFilter(QELInputState *record);
bool QELKeyDelayer_EatKeysFilter(QELInputState *record);
bool QELKeyDelayer_CapsLockFilter(QELInputState *record);

// Views for the tests.
struct QELKeyDelayerView {
   bool holding;
   uint8_t heldModifiers;
   uint8_t droppedModifiers;
   bool resetLatch;
   uint8_t modifierMask;
};
QELKeyDelayerView QELKeyDelayer_GetHotKeyView(void);
QELKeyDelayerView QELKeyDelayer_GetEatKeysView(void);
