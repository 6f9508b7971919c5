// The local mouse: input source 1. Pointer events, touch reports and pointer
// reports become the source's pending state, which is then committed. The
// mouse grab has no backend here and is refused.
//
// Locks: qelMouseLock (1992) guards the backend state; qelMouseSourceLock
// (1998) guards the pending state and the previous report's buttons, In Range
// and Invert, which carry the keypress edges from one report to the next.
#pragma once

#include <cstdint>

#include "input/qelInput.h"

bool QELMouse_PowerOn(void);
void QELMouse_PowerOff(void);
bool QELMouse_Grab(void);
void QELMouse_Ungrab(bool release);
void QELMouse_ModeChanged(uint8_t absolute);
void QELMouse_SendEvent(const QELPointerEvent *event);
// count 0..8 (the capacity of a record's contacts); a larger one is a
// caller error and stops.
void QELMouse_SendTouch(const QELTouchContact *contacts, int32_t count, uint8_t inRange,
                        uint32_t buttons, uint32_t flags);
void QELMouse_ReleaseButtons(void);
void QELMouse_SendReport(const QELPointerReport *report, uint32_t flags);
void QELMouse_Lock(void);
void QELMouse_Unlock(void);
bool QELMouse_IsLocked(void);
// The mouse's source (NULL while powered off), for the tests.
QELInputSource *QELMouse_GetSource(void);
