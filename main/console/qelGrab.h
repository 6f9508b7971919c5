// Input grab and emergency release.
//
// There are no console windows in this process: every grab request is
// refused with a log line, so input is never grabbed, and the ungrab,
// release and watchdog paths run against the ungrabbed state.
#pragma once

#include <cstdint>

enum QELGrabKind : uint32_t {
   QELGRAB_MOTION = 2,
   QELGRAB_KEY_PRESS = 3,
   QELGRAB_CONSOLE = 4,
};

void QELGrab_Init(void);
void QELGrab_Exit(void);
void QEL_Grab(uint32_t kind, uint32_t window, int32_t x, int32_t y);
void QEL_ConsoleGrab(uint32_t window);
void QEL_MotionGrab(uint32_t window);
// Callers hold qelLock.
void QEL_Ungrab(bool hard);
// Opens (true) or closes (false) a release scope; any thread, also a
// panicking one.
void QEL_Release(bool start);
void QEL_ResetGrab(void);
bool QEL_IsGrabbed(void);
bool QEL_WasUngrabbedByUser(void);
// The watchdog (1 Hz poll client bit 1), and its stall check alone (after
// every mouse event).
void QELGrab_1HzPoll(void);
void QELGrab_CheckInputStall(void);

// State for tests.
struct QELGrabInfo {
   uint32_t nesting;
   bool deferredUngrab;
   bool grabbed;
   bool ungrabbedByUser;
};
QELGrabInfo QELGrab_GetInfo(void);
// A held grab, as the modules that read the grab state see it (no window
// system grabs input here).
void QELGrab_SetGrabbedForTest(bool grabbed);
