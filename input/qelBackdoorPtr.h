// The backdoor pointer: the absolute pointer position a guest pointer tool
// polls through the backdoor and the position it asks the host to move the
// pointer to. The guest's reads and writes may come from any thread and their
// values are the guest's: any 32-bit x and y is accepted.
#pragma once

#include <cstdint>

#include "main/qelPollClients.h"
#include "platform/qelbase/rect.h"

enum : uint32_t {
   QELBACKDOOR_NO_POSITION = 0xFF9CFF9C,  // (-100, -100): not over the desktop
};

typedef void (*QELBackdoorGrabCallback)(uint32_t window, const QPoint *point);

void QELBackdoorPtr_PowerOn(void);
void QELBackdoorPtr_PowerOff(void);
// The guest's read: x in the high 16 bits, the low 16 bits of y below.
uint32_t QEL_BackdoorGetPtr(void);
// The guest's write.
void QEL_BackdoorSetPtr(int32_t x, int32_t y);
void QELBackdoorPtr_NotifyGrab(uint32_t window, const QPoint *point);
// FALSE (nothing changes) while a motion ungrab is pending.
bool QELBackdoorPtr_AsyncNotifyGrab(uint32_t window, const QPoint *point, QELBackdoorGrabCallback callback);
void QELBackdoorPtr_NotifyUngrab(void);
void QELBackdoorPtr_NotifyRemoteGrab(const int32_t xy[2]);
void QELBackdoorPtr_NotifyRemoteUngrab(void);
uint64_t QELBackdoorPtr_GetLastUpdateTime(void);
// Read without the lock: safe under qelCursorPosLock.
bool QELBackdoorPtr_GuestHasPolled(void);
void QELBackdoorPtr_PollCallback(void);
void QELBackdoorPtr_Unlock(void);

// Test access.
struct QELBackdoorPtrView {
   int32_t remoteState;
   bool remoteGrabbed;
   int32_t grabWindow;
   bool grabPointMapped;
   bool callbackSet;
   QPoint position;
   QPoint cursorPos;
   uint64_t cursorPosTime;
   QPoint requestedPos;
   const QELPollClient *pollClient;
};
QELBackdoorPtrView QELBackdoorPtr_ViewForTest(void);
