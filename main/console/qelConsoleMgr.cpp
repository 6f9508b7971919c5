/*
 * Routes console-facing input settings to the modules that carry them out: key bindings, key
 * delaying, keyboard, grab, gaming mouse, host cursor and remote console. It keeps a small record
 * of its own in gConsole, which Init resets and GetInfo reports, and holds the LED word apart from
 * it in an atomic. Nothing here sets gConsole.connection, so HasConnection answers false, and the
 * grab and UI-feature queries return a fixed false. Init comes before use of the record, and Exit
 * frees the display string it owns.
 */
#include "main/console/qelConsoleMgr.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "input/qelCursorPosition.h"
#include "input/qelGamingMouse.h"
#include "input/qelHostCursor.h"
#include "input/qelKeyDelayer.h"
#include "input/qelKeyboard.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/qelRemoteMgr.h"
#include "input/qelInput.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "swb/swb.h"

namespace {

constexpr uint32_t kConsoleLogRouting = 4077;

struct ConsoleState {
   void *connection;  // always empty here
   uint32_t generation;
   uint32_t gamingMousePolicy;
   bool initialized;
   // Heap copy owned by this record, or null when no display is set.
   char *x11Display;
   int32_t macOSEventTapPID;
};
ConsoleState gConsole;

void ConsoleLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ConsoleLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kConsoleLogRouting, fmt, ap);
   va_end(ap);
}

}  // namespace

void QELConsoleMgr_Init(void)
{
   // The old string must be freed before the record is cleared, or its pointer would be lost. On
   // the first call it is null, which free accepts.
   free(gConsole.x11Display);
   gConsole = {};
   gConsole.generation = 1;
   gConsole.gamingMousePolicy = 0;
   gConsole.initialized = true;
}

void QELConsoleMgr_Exit(void)
{
   free(gConsole.x11Display);
   // Cleared so that a later Init or SetX11Display does not free the same string twice.
   gConsole.x11Display = nullptr;
   gConsole.initialized = false;
}

void QELConsoleMgr_DestroyWindows(void)
{
   SWBWindow_DestroyAllWindows();
}

void QELConsoleMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS)
{
   QELRemoteMgr_SetTypematic(delayUS, periodUS);
}

namespace {
std::atomic<uint32_t> gConsoleLEDs;  // the console's LED word, as last set
}  // namespace

uint32_t QELConsole_GetLEDs(void)
{
   return gConsoleLEDs.load(std::memory_order_relaxed);
}

void QELConsoleMgr_SetLEDs(uint32_t leds)
{
   // Stored whether or not the host keyboard is touched, so GetLEDs reports the last requested
   // word. The host keyboard's LEDs change only while a window exists and the grab is held; the
   // remote manager is told in every case.
   gConsoleLEDs.store(leds, std::memory_order_relaxed);
   if (SWBQuery_GetNumWindows() != 0 && QEL_IsGrabbed()) {
      QELKeyboard_SetLEDs(leds);
   }
   QELRemoteMgr_SetLEDs(leds);
}

void QELConsoleMgr_SetInputMappings(const QELInputMapping *records, uint32_t count)
{
   // Checked before the records are handed on: 300 records pass, 301 fail.
   VERIFY(count <= QELCONSOLE_MAX_MAPPINGS);
   QELKeyBindingMgr_AddMappings(records, count);
}

void QELConsoleMgr_SetEatKeys(const uint8_t flags[8])
{
   // The flag bytes use 2 for set and another key order than the delayer's mask, hence the
   // conversion.
   QELKeyDelayer_SetEatKeys(QELControlMgr_EatKeysToMask(flags));
}

void QELConsoleMgr_DropDelayedModKeys(void)
{
   QELKeyDelayer_DropDelayedModKeys();
}

void QELConsoleMgr_ReleaseAllKeys(void)
{
   QELKeyboard_ReleaseAllKeys();
}

void QELConsoleMgr_KBLRSendKey(uint32_t key, bool down)
{
   QELKeyboard_KBLRSendKey(key, down);
}

void QELConsoleMgr_HardUngrab(void)
{
   // HardUngrab and MotionUngrab differ only in the argument to QEL_Ungrab, and both hold the QEL
   // lock around it.
   QEL_Lock();
   QEL_Ungrab(true);
   QEL_Unlock();
}

void QELConsoleMgr_MotionUngrab(void)
{
   QEL_Lock();
   QEL_Ungrab(false);
   QEL_Unlock();
}

void QELConsoleMgr_ReleaseGrab(bool start)
{
   QEL_Release(start);
}

void QELConsoleMgr_RequestConsoleGrab(uint32_t window)
{
   QEL_ConsoleGrab(window);
}

void QELConsoleMgr_RequestMotionGrab(uint32_t window)
{
   QEL_MotionGrab(window);
}

void QELConsoleMgr_SetCursorGrabAllowed(bool allowed)
{
   QELHostCursor_SetCursorGrabAllowed(allowed);
}

void QELConsoleMgr_AllowButtonDownMotionUngrab(bool allowed)
{
   QEL_Lock();
   QELCursorPosition_AllowButtonDownMotionUngrab(allowed);
   QEL_Unlock();
}

void QELConsoleMgr_SetGamingMousePolicy(uint32_t policy)
{
   // Kept as well as passed on, because GetInfo reports this copy.
   gConsole.gamingMousePolicy = policy;
   QELGamingMouse_SetPolicy(policy);
}

void QELConsoleMgr_ForwardMouseCaps(const uint8_t caps[3], const uint8_t hint[2])
{
   QELRemoteMgr_ForwardMouseCaps(caps, hint);
}

void QELConsoleMgr_SetAllowKeyboardUngrab(bool allow)
{
   gQEL.grabPolicy.allowKeyboardUngrab = allow ? 1 : 0;
}

void QELConsoleMgr_SetHostShortcutsEnabled(bool enabled)
{
   gQEL.grabPolicy.hostShortcutsAreEnabled = enabled ? 1 : 0;
}

void QELConsoleMgr_SetMacOSEventTapPID(int32_t pid)
{
   gConsole.macOSEventTapPID = pid;
}

void QELConsoleMgr_CursorPosChanged(void) {}
void QELConsoleMgr_CursorChanged(void) {}
void QELConsoleMgr_UpdateMouseInWindow(bool) {}

void QELConsoleMgr_SetX11Display(const char *display)
{
   free(gConsole.x11Display);
   // The string is copied, so the caller keeps ownership of its argument. Null clears the setting.
   gConsole.x11Display = display != nullptr ? strdup(display) : nullptr;
}

void QELConsoleMgr_SetX11Auth(const char *) {}

bool QELConsoleMgr_IsConsoleGrabbed(void)
{
   return false;
}

bool QELConsoleMgr_GetGrabState(void)
{
   return false;
}

bool QELConsoleMgr_HasUIFeature(void)
{
   return false;
}

bool QELConsoleMgr_HasConnection(void)
{
   return gConsole.connection != nullptr;
}

void QELConsoleMgr_ResendState(void)
{
   ConsoleLog("QELConsoleMgr: Resend state\n");
   // The host-events lock is taken before the QEL lock and released after it; code that needs both
   // must keep this order to avoid a deadlock. Nothing is sent while they are held.
   MXUser_AcquireExclLock(qelHostEventsLock);
   QEL_Lock();
   QEL_Unlock();
   MXUser_ReleaseExclLock(qelHostEventsLock);
}

void QELConsoleMgr_ResizeScreenWindow(uint32_t, int32_t, int32_t)
{
   VERIFY(false);
}

QELConsoleInfo QELConsoleMgr_GetInfo(void)
{
   // Filled by position, so the order must follow the fields of QELConsoleInfo.
   return {gConsole.generation, gConsole.gamingMousePolicy, gConsole.initialized,
           gConsole.macOSEventTapPID};
}
