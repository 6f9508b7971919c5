// Where the guest cursor is: the last position of each source (the host's
// pointer, a remote console's pointer, the guest's graphics cursor and the
// backdoor pointer), which source counts now (the type), the position in each
// coordinate space, its announcement to the SWB cursor, and motion ungrabs.
//
// Everything is guarded by qelCursorPosLock (rank 1994). It is taken after
// qelLock, qelInputLock and qelBackdoorPtrLock and before swbDataLock; no
// operation here takes a lock of lower rank while holding it.
#pragma once

#include <cstdint>

#include "platform/qelbase/rect.h"
#include "swb/swbCursor.h"

enum QELCursorPositionType : int32_t {
   CURSOR_POSITION_LOCAL = 0,
   CURSOR_POSITION_REMOTE = 1,
   CURSOR_POSITION_GRAPHIC = 2,
   CURSOR_POSITION_BACKDOOR = 3,
   CURSOR_POSITION_NONE = 4,
};

enum : uint64_t {
   QELCURSORPOS_TAKEOVER_POKES = 7,     // a source with this many changes wins
   QELCURSORPOS_BACKDOOR_FRESH_US = 99999,
   QELCURSORPOS_LOCAL_ECHO_US = 10000,
   QELCURSORPOS_NOTIFY_DELAY_US = 1000,
};

struct QELCursorPositionState {
   int32_t windowId;  // -1: none
   QPoint localGlobalPos;
   QPoint localHostPos;
   uint8_t localValid;
   uint64_t localMotionTime;
   QPoint remotePos;
   int32_t remoteScreenId;
   uint64_t remotePokes;
   uint8_t remoteValid;
   QPoint graphicPos;
   int32_t graphicScreenId;
   uint8_t graphicEnabled;
   uint64_t graphicPokes;
   uint8_t graphicValid;
   uint64_t graphicTime;
   uint8_t absolutePointerEnabled;
   QPoint backdoorPos;
   uint64_t backdoorPokes;
   uint64_t backdoorTime;  // the backdoor pointer's hand-over time, 0 none
   int32_t type;           // QELCursorPositionType
   SWBCursorPos lastAnnounced;
   uint8_t notifyPending;
   uint8_t buttonDown;
   uint8_t keyDown;
   uint8_t powered;
   uint64_t warpNoticeTime;
   uint8_t ungrabPending;
   uint8_t allowButtonDownMotionUngrab;
   uint8_t motionUngrabEnabled;
   uint8_t pointerAbsolute;
   int32_t lastLoggedMessage;  // type + 1 of the line logged last, 0 none
};

void QELCursorPosition_PowerOn(void);
void QELCursorPosition_PowerOff(void);
void QELCursorPosition_Lock(void);
void QELCursorPosition_Unlock(void);

// Caller holds the lock.
QELCursorPositionType QELCursorPosition_GetType(void);
bool QELCursorPosition_GetGlobalPositionLocked(QPoint *out);
bool QELCursorPosition_GetScreenPosition(QPoint *out, int32_t *screenId);
bool QELCursorPosition_GetHostPosition(QPoint *out);
bool QELCursorPosition_Notify(void);

// Position sources.
bool QELCursorPosition_PokeGraphic(const QPoint *point, int32_t screenId);
bool QELCursorPosition_SetGraphicEnabled(uint8_t enabled);
void QELCursorPosition_SetAbsolutePointerEnabled(uint8_t enabled);
// Called by the backdoor pointer with its lock held: the position, whether
// it counts as a change, and the time the backdoor pointer took it
// (microseconds; 0 after a remote ungrab), which decides its freshness.
void QELCursorPosition_SetBackdoorPosition(const QPoint *point, uint8_t poke, uint64_t timeUS);
void QELCursorPosition_ClearWindow(void);
int32_t QELCursorPosition_GetWindowId(void);

// Queries that take the lock.
bool QELCursorPosition_GetGlobalPosition(QPoint *out);
bool QELCursorPosition_GetWindowPosition(uint32_t *window, int32_t *x, int32_t *y);
bool QELCursorPosition_IsLocal(void);

// Announcement and motion ungrab.
void QELCursorPosition_NotifyCB(void *clientData);
void QELCursorPosition_Refresh(void);
bool QELCursorPosition_MotionUngrabBlocked(uint8_t buttonDown, uint8_t keyDown);
bool QELCursorPosition_IsMotionUngrabBlocked(uint8_t buttonDown);
bool QELCursorPosition_ClampToWindow(QPoint *hostPoint, uint8_t buttonDown);
void QELCursorPosition_CheckMotionUngrab(void);
void QELCursorPosition_UngrabCB(void *clientData);
bool QELCursorPosition_IsUngrabPending(void);
void QELCursorPosition_AllowButtonDownMotionUngrab(bool allow);
void QELCursorPosition_EnableMotionUngrab(uint8_t enable);

// The module's screen and window events are not available here: both stop.
void QELCursorPosition_ScreenEvent(const SWBScreen *screen);
void QELCursorPosition_WindowEvent(uint32_t windowId, uint32_t event);

// Tests set the fields that have no producer in this program.
QELCursorPositionState *QELCursorPosition_GetStateForTest(void);
