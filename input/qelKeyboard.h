// The local keyboard: input source 0. Key events go through the source with
// typematic repeat generated here while a key is held, and the release of
// the GUI keys held back by a configurable delay. Also the key-sending
// services of the console manager, the grab code and the key bindings: by
// HID code or scancode, release-all, string typing, a key with an exact set
// of modifiers, lock-key sync and grab on key press. The keyboard grab has
// no backend here and is refused.
//
// Locks: qelKeyboardLock (1992) guards the backend state; qelKeyboardSourceLock
// (1998) guards the typematic and GUI-release state and the source's pending
// state. The timer callbacks run on the qel thread.
#pragma once

#include <cstdint>

#include "input/qelInput.h"

bool QELKeyboard_PowerOn(void);
void QELKeyboard_PowerOff(void);
bool QELKeyboard_Grab(void);
void QELKeyboard_Ungrab(bool release);
void QELKeyboard_SetLEDs(uint32_t leds);
void QELKeyboard_SendHIDKey(uint32_t code, bool down);
void QELKeyboard_SendScancode(uint16_t scancode, bool down);
void QELKeyboard_KBLRSendKey(uint32_t code, bool down);
struct QELScancodeEvent {
   uint16_t scancode;
   uint8_t down;
};
void QELKeyboard_InjectScancode(const QELScancodeEvent *event, uint32_t entryFlags);
void QELKeyboard_ReleaseAllKeys(void);
void QELKeyboard_ReleaseAllKeysOnUngrab(void);
// qelLock held.
void QELKeyboard_SendKeyWithModifiers(uint32_t code, uint8_t modifierMask, uint32_t entryFlags);
bool QELKeyboard_TypeString(const char *text);
void QELKeyboard_GrabOnKeyPress(uint32_t window, uint32_t code, bool down, uint8_t modifierMask);
void QELKeyboard_SyncLockKeys(uint32_t hostLEDs);
void QELKeyboard_Lock(void);
void QELKeyboard_Unlock(void);
bool QELKeyboard_IsLocked(void);

// The main-loop callbacks (for the tests' recorder).
void QELKeyboard_TypematicCallback(void *clientData);
void QELKeyboard_GUIReleaseCallback(void *clientData);

// Views for the tests.
QELInputSource *QELKeyboard_GetSource(void);
struct QELKeyboardTypematic {
   uint32_t key;
   bool repeating;
   int32_t pendingCallbacks;
   int64_t deadline;
   int64_t armedFor;
   bool guiReleasePending;
};
QELKeyboardTypematic QELKeyboard_GetTypematic(void);
// The GUI release delay in microseconds that the settings give (negative
// reads as none; clamped to the longest the main loop accepts).
uint64_t QELKeyboard_GUIReleaseDelayUS(void);
