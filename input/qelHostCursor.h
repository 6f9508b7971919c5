// The host-cursor decision: whether the host may show the guest's cursor
// image (never taken here: the host-window back end refuses it) and which
// SWB cursor mode follows: shown in the window under the cursor, in all
// windows, or hidden. Guarded by qelInputLock.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

struct QELHostCursorSWBMode {
   uint8_t show;
   int32_t windowId;  // -1: all windows
};

// With qelInputLock held (the input core's stage power-on and power-off).
void QELHostCursor_PowerOn(void);
void QELHostCursor_PowerOff(void);
// qelInputLock held.
bool QELHostCursor_Filter(QELInputState *record);
void QELHostCursor_Update(void);
void QELHostCursor_UpdateCB(void);
void QELHostCursor_SetCursorGrabAllowed(bool allowed);
void QELHostCursor_SWBNotifyCursorPos(void);
void QELHostCursor_SWBNotifyCursorShape(void);
void QELHostCursor_SWBManageWindow(uint32_t window, uint32_t events);
bool QELHostCursor_IsCursorOnHost(void);

// Views for the tests.
struct QELHostCursorView {
   bool grabbed;
   bool guestCursorVisible;
   bool guestHasShape;
   bool hostShown;
   bool cursorOnHost;
   bool shapeFailed;
   bool dirty;
   int32_t windowId;
   QELHostCursorSWBMode swbMode;
   bool updateQueued;
};
QELHostCursorView QELHostCursor_GetView(void);
