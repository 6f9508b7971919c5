/*
 * Releases keyboard and mouse input in two stages and refuses new grabs. QEL_Release drops the
 * device grabs at once on the calling thread, then queues DeferredUngrab as a poll client, which
 * finishes the bookkeeping under the qel lock. QEL_Ungrab does the whole job for a caller that
 * already holds that lock, first taking over a queued ungrab. The watchdog at the end feeds both
 * paths: idle time leads to QEL_Ungrab, a stall or a panic to QEL_Release.
 */
#include "main/console/qelGrab.h"

#include <atomic>
#include <cstdarg>

#include "input/qelBackdoorPtr.h"
#include "input/qelCursorPosition.h"
#include "input/qelGamingMouse.h"
#include "input/qelKeyboard.h"
#include "input/qelMouse.h"
#include "main/console/qelControlMgr.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "public/qelConfig.h"
#include "swb/hwinMux.h"
#include "swb/swb.h"

QELSTAT_DEFINE_TIMER(QEL_Grab);
QELSTAT_DEFINE_TIMER(QEL_Ungrab);
QELSTAT_DEFINE_COUNTER(QEL_Release);
QELSTAT_DEFINE_COUNTER(QEL_EmergencyUngrabInput);

namespace {

constexpr uint32_t kGrabLogRouting = 0xFE0;
constexpr uint32_t kMaxWindowId = 4095;

// The atomic members are the ones QEL_Release and the panic check change without taking the qel
// lock.
struct GrabState {
   std::atomic<uint32_t> nesting;
   std::atomic<bool> deferredUngrab;
   bool grabPending;
   bool pointerGrab;
   bool grabbed;
   bool ungrabbedByUser;
   std::atomic<bool> panicReleased;
};
GrabState gGrab;

void GrabLog(uint32_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void GrabLog(uint32_t level, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   // The low five bits of the routing value are clear, so the OR adds the level without a carry:
   // level 1 gives 0xFE9.
   LogV(kGrabLogRouting | (8 + level), fmt, ap);
   va_end(ap);
}

void UngrabStep(bool user, bool warp)
{
   if (!gQEL.poweredOn) {
      Log("QELGrab: Ungrab attempt while not powered on.\n");
      return;
   }
   if (!HWinMux_IsBackendStarted()) {
      Log("QELGrab: Ungrab attempt without a host backend.\n");
      return;
   }
   QELKeyboard_Ungrab(false);
   QELMouse_Ungrab(false);
   gGrab.grabPending = false;
   // With nothing grabbed, user can set ungrabbedByUser but a false value does not clear it, so a
   // motion ungrab that follows a user's ungrab keeps the earlier answer.
   if (!gGrab.grabbed) {
      Log("QELGrab: Ungrab attempt while already ungrabbed.\n");
      if (user) {
         gGrab.ungrabbedByUser = true;
      }
   } else {
      if (warp && !QELGamingMouse_IsAbsolute()) {
         uint32_t window;
         int32_t x;
         int32_t y;
         if (QELCursorPosition_GetWindowPosition(&window, &x, &y)) {
            GrabLog(1, "QEL_Ungrab cursor warp window: %d (%d, %d).\n", int(window), x, y);
         } else {
            Log("QELGrab: Failed to get window coordinates\n");
         }
      }
      QELBackdoorPtr_NotifyUngrab();
      QELKeyboard_ReleaseAllKeysOnUngrab();
      gGrab.grabbed = false;
      gGrab.ungrabbedByUser = user;
   }
   GrabLog(2, "QELGrab: Ungrab complete\n");
   QELControlMgr_NotifyUngrab();
}

void DeferredUngrabBody(void)
{
   // Cleared before the work, so that a release arriving meanwhile can queue another ungrab.
   gGrab.deferredUngrab.store(false);
   UngrabStep(true, false);
}

void DeferredUngrab(void *)
{
   QEL_Lock();
   DeferredUngrabBody();
   QEL_Unlock();
}

bool ValidWindow(uint32_t window)
{
   return window <= kMaxWindowId && SWBWindow_GetWindow(window) != nullptr;
}

void InvalidWindow(const char *who, uint32_t window)
{
   Log("%s: Requested grab into invalid window (windowId=%d, numWindows=%d)\n", who, int(window),
       int(SWBQuery_GetNumWindows()));
}

}  // namespace

void QELGrab_Init(void)
{
   gGrab.nesting.store(0);
   gGrab.deferredUngrab.store(false);
   gGrab.ungrabbedByUser = true;
}

void QELGrab_Exit(void) {}

void QEL_Grab(uint32_t, uint32_t, int32_t, int32_t)
{
   QELSTAT_SCOPED_TIMER(QEL_Grab);
   if (MXUser_InPanic()) {
      Log("QELGrab: Grab attempt while in Panic.  Ignored.\n");
   } else if (gQEL.poweredOn) {
      GrabLog(1, "QELGrab: Grab attempt on build that doesn't support QEL windows.  Ignored.\n");
   } else {
      GrabLog(1, "QELGrab: Grab attempt while not powered on.  Ignored.\n");
   }
}

void QEL_ConsoleGrab(uint32_t window)
{
   if (!ValidWindow(window)) {
      InvalidWindow("QEL_ConsoleGrab", window);
      return;
   }
   QELPoint pos = {0, 0};
   uint32_t w = window;
   if (QEL_ClipPointerToWindow(&pos, &w, true)) {
      QEL_Grab(QELGRAB_CONSOLE, w, pos.x, pos.y);
   }
}

void QEL_MotionGrab(uint32_t window)
{
   if (!ValidWindow(window)) {
      InvalidWindow("QEL_MotionGrab", window);
      return;
   }
   uint32_t w = window;
   QPoint host{0, 0};
   QPoint p{0, 0};
   uint32_t state = 0;
   if (SWBQuery_MapHostPointToWindow(&host, &w, &p, &state) &&
       (state & (SWB_HOSTPT_EXAMINED | SWB_HOSTPT_IN_GROUP)) != 0) {
      QEL_Grab(QELGRAB_MOTION, w, p.x, p.y);
   }
}

void QEL_Ungrab(bool hard)
{
   QELSTAT_SCOPED_TIMER(QEL_Ungrab);
   GrabLog(1, "QELGrab: Ungrab %s\n", hard ? "hard" : "motion");
   if (gGrab.pointerGrab) {
      QELBackdoorPtr_NotifyUngrab();
      gGrab.pointerGrab = false;
   }
   // A successful removal means the callback will not run, so its work is done here. If removal
   // fails, the body is left to the callback.
   if (gGrab.deferredUngrab.load() && QELPollClients_Remove(0, DeferredUngrab, nullptr)) {
      DeferredUngrabBody();
   }
   UngrabStep(hard, true);
}

// Scopes nest, and each true needs a matching false. The call that raises nesting from 0 does the
// release work; inner ones just count. Start logs the count before it and end the count after it,
// so an outermost pair logs 0 twice.
void QEL_Release(bool start)
{
   QELSTAT_INC(QEL_Release);
   const char *locked = QEL_IsLocked() ? "locked" : "unlocked";
   if (!start) {
      uint32_t after = gGrab.nesting.fetch_sub(1) - 1;
      GrabLog(1, "QELGrab: QEL release: %s, %s, nesting %d\n", "end", locked, int(after));
      return;
   }
   uint32_t before = gGrab.nesting.fetch_add(1);
   if (before == 0) {
      if (HWinMux_IsBackendStarted()) {
         QELSTAT_INC(QEL_EmergencyUngrabInput);
         QELKeyboard_Ungrab(true);
         QELMouse_Ungrab(true);
         gGrab.grabPending = false;
      }
      bool expected = false;
      // The exchange keeps at most one ungrab queued. During a panic nothing is queued, and a
      // failed queue call takes the flag back so that a later release can try again.
      if (!MXUser_InPanic() && gGrab.deferredUngrab.compare_exchange_strong(expected, true)) {
         if (QELPollClients_Queue(0, DeferredUngrab, nullptr, 0) != 0) {
            gGrab.deferredUngrab.store(false);
         }
      }
   }
   GrabLog(1, "QELGrab: QEL release: %s, %s, nesting %d\n", "start", locked, int(before));
}

void QEL_ResetGrab(void)
{
   Log("QELGrab: Resetting grab...\n");
   // Opening and closing leaves nesting as it was. If another scope is already open, the count is
   // not 0 and the release work is not repeated.
   QEL_Release(true);
   QEL_Release(false);
}

void QELGrab_SetGrabbedForTest(bool grabbed)
{
   gGrab.grabbed = grabbed;
}

bool QEL_IsGrabbed(void)
{
   return gGrab.grabbed;
}

bool QEL_WasUngrabbedByUser(void)
{
   return !gGrab.grabbed && gGrab.ungrabbedByUser;
}

void QELGrab_CheckInputStall(void)
{
   if (MXUser_InPanic()) {
      // exchange returns the old value, so the release runs once however often the check is called
      // during a panic. Its scope is left open.
      if (!gGrab.panicReleased.exchange(true)) {
         Warning("Panic in progress... ungrabbing\n");
         Log("QEL: Release starting (Panic)\n");
         QEL_Release(true);
         Log("QEL: Release finished (Panic)\n");
      }
      return;
   }
   int64_t timeoutMS = QELConfig.qel_pollTimeout;
   if (timeoutMS == -1) {
      return;
   }
   int64_t now = int64_t(QEL_NowUS());
   // Milliseconds to microseconds, the unit of the clocks: 5000 becomes 5000000.
   int64_t timeoutUS = timeoutMS * 1000;
   // The qel thread cannot see its own loop stall.
   bool pollStall =
      !QELThread_IsQELThread() && now - int64_t(gQEL.lastTickTimeUS) > timeoutUS;
   uint64_t lastInput = QEL_GetLastInputTime();
   bool inputStall = lastInput != 0 && now - int64_t(lastInput) > timeoutUS;
   if (pollStall || inputStall) {
      const char *why = pollStall ? "Poll timeout" : "Input stall";
      // The warning is given when a stall begins, and again if a grab is held; the reset below is
      // repeated at each check that still finds the stall.
      if (!gQEL.inputStalled || gGrab.grabbed) {
         Warning("%s: Something may be hung... ungrabbing\n", why);
      }
      GrabLog(1, "QELGrab: Release starting (%s)\n", why);
      QEL_ResetGrab();
      GrabLog(1, "QELGrab: Release finished (%s)\n", why);
      gQEL.inputStalled = true;
   } else if (gQEL.inputStalled) {
      Log("QELGrab: Input processing back to normal.\n");
      gQEL.inputStalled = false;
   }
}

void QELGrab_1HzPoll(void)
{
   uint64_t now = QEL_NowUS();
   gQEL.lastTickTimeUS = now;
   int64_t saver = QELConfig.qel_screenSaverTimeout;
   if (gGrab.grabbed && saver != 0 && now - QEL_GetLastInputTime() > uint64_t(saver) * 1000000) {
      QEL_Lock();
      QEL_Ungrab(true);
      QEL_Unlock();
   }
   QELGrab_CheckInputStall();
   if (!gGrab.grabbed) {
      QEL_Lock();
      // Tested again under the lock, because the state may have changed since the first test. With
      // no grab to watch, the poll switches itself off.
      if (!gGrab.grabbed) {
         QELPoll_Set1HzClient(QELPOLL_1HZ_GRAB, false);
      }
      QEL_Unlock();
   }
}

QELGrabInfo QELGrab_GetInfo(void)
{
   return {gGrab.nesting.load(), gGrab.deferredUngrab.load(), gGrab.grabbed,
           gGrab.ungrabbedByUser};
}
