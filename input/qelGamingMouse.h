// The gaming mouse: decides whether the console's pointer is absolute or
// relative and whether it is constrained to the console window, from a
// policy, the console's capabilities, a small state machine that watches
// whether the guest shows a cursor, and a remote client's hint. A mode
// change is logged, told to the mouse and the console manager, and the
// cursor position is announced again. Guarded by qelInputLock.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

enum QELGamingMousePolicy : uint8_t {
   QELGAMINGMOUSE_DYNAMIC = 0,
   QELGAMINGMOUSE_GAMING = 1,
   QELGAMINGMOUSE_ABSOLUTE = 2,
   QELGAMINGMOUSE_ABSGAMING = 3,
   QELGAMINGMOUSE_RELATIVE = 4,
   QELGAMINGMOUSE_NOT_CONFIGURED = 6,
};

struct QELGamingMouseMode {
   uint8_t absolute;
   uint8_t constrained;
};

struct QELGamingMouseCaps {
   uint8_t absolute;
   uint8_t relative;
   uint8_t forcedRelative;
};

// With qelInputLock held (the input core's stage power-on and power-off).
void QELGamingMouse_PowerOn(void);
void QELGamingMouse_PowerOff(void);
bool QELGamingMouse_Filter(QELInputState *record);
bool QELGamingMouse_AbsoluteFilter(QELInputState *record);
void QELGamingMouse_SWBCursorChanged(void);
void QELGamingMouse_SetPolicy(uint32_t policy);
void QELGamingMouse_UpdateRemoteHint(const uint8_t hint[2]);
bool QELGamingMouse_IsAbsolute(void);
bool QELGamingMouse_IsConstrained(void);
QELGamingMouseMode QELGamingMouse_GetMode(void);
void QELGamingMouse_SetState(uint32_t state);
uint32_t QELGamingMouse_GetState(void);
void QELGamingMouse_Reset(void);
// qelInputLock held.
void QELGamingMouse_Update(void);
void QELGamingMouse_UpdateCB(void);
void QELGamingMouse_TimerCB(void *clientData);

// Views for the tests.
struct QELGamingMouseView {
   uint32_t state;
   uint8_t policy;
   uint8_t configuredPolicy;
   bool timerArmed;
   bool capsChanged;
   QELGamingMouseCaps caps;
   QELGamingMouseMode computed;
};
QELGamingMouseView QELGamingMouse_GetView(void);
