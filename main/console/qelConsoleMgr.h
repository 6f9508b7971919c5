// Console state manager: the single entry point through which the process
// changes console-facing input settings. No console-control connection is
// ever opened here, so every operation takes its local path: the local input
// modules, the grab module or the remote-console manager.
#pragma once

#include <cstdint>

#include "main/console/qelControlMgr.h"

constexpr uint32_t QELCONSOLE_MAX_MAPPINGS = 300;

void QELConsoleMgr_Init(void);
void QELConsoleMgr_Exit(void);
void QELConsoleMgr_DestroyWindows(void);
void QELConsoleMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS);
void QELConsoleMgr_SetLEDs(uint32_t leds);
void QELConsoleMgr_SetInputMappings(const QELInputMapping *records, uint32_t count);
void QELConsoleMgr_SetEatKeys(const uint8_t flags[8]);
void QELConsoleMgr_DropDelayedModKeys(void);
void QELConsoleMgr_ReleaseAllKeys(void);
void QELConsoleMgr_KBLRSendKey(uint32_t key, bool down);
void QELConsoleMgr_HardUngrab(void);
void QELConsoleMgr_MotionUngrab(void);
void QELConsoleMgr_ReleaseGrab(bool start);
void QELConsoleMgr_RequestConsoleGrab(uint32_t window);
void QELConsoleMgr_RequestMotionGrab(uint32_t window);
void QELConsoleMgr_SetCursorGrabAllowed(bool allowed);
void QELConsoleMgr_AllowButtonDownMotionUngrab(bool allowed);
void QELConsoleMgr_SetGamingMousePolicy(uint32_t policy);
void QELConsoleMgr_ForwardMouseCaps(const uint8_t caps[3], const uint8_t hint[2]);
void QELConsoleMgr_SetAllowKeyboardUngrab(bool allow);
void QELConsoleMgr_SetHostShortcutsEnabled(bool enabled);
void QELConsoleMgr_SetMacOSEventTapPID(int32_t pid);
void QELConsoleMgr_CursorPosChanged(void);
void QELConsoleMgr_CursorChanged(void);
void QELConsoleMgr_UpdateMouseInWindow(bool inWindow);
void QELConsoleMgr_SetX11Display(const char *display);
void QELConsoleMgr_SetX11Auth(const char *auth);
bool QELConsoleMgr_IsConsoleGrabbed(void);
bool QELConsoleMgr_GetGrabState(void);
bool QELConsoleMgr_HasUIFeature(void);
bool QELConsoleMgr_HasConnection(void);
// Action 19: resends nothing, under qelHostEventsLock and qelLock.
void QELConsoleMgr_ResendState(void);
// Resizing a screen's console window needs a connection.
void QELConsoleMgr_ResizeScreenWindow(uint32_t screen, int32_t width, int32_t height);

struct QELConsoleInfo {
   uint32_t generation;
   uint32_t gamingMousePolicy;
   bool initialized;
   int32_t macOSEventTapPID;
};
QELConsoleInfo QELConsoleMgr_GetInfo(void);
