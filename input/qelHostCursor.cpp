// The host-cursor decision: the seven ordered checks, the SWB cursor mode,
// the update that tries the host image, and the filter step.
#include "input/qelHostCursor.h"

#include <atomic>
#include <cstdarg>

#include "input/qelCursorPosition.h"
#include "input/qelGamingMouse.h"
#include "input/qelInputInt.h"
#include "main/console/qelFrame.h"
#include "main/console/qelGrab.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "platform/hostwin/hostwin.h"
#include "platform/qelbase/bitvector.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/swbCursor.h"

// Decides whether the host's pointer shows the guest cursor image or the SWB draws it. SWB notices
// and grab changes record their news in gHC and run QELHostCursor_Update, which settles the host
// side first and derives the SWB mode from it. The input filter only detects that something
// changed and queues QELHostCursor_UpdateCB, which takes qelLock and then qelInputLock before
// updating. The dirty flag ties these together: it forces a fresh try of the host image and is
// cleared at the end of each update.
QELSTAT_DEFINE_TIMER(QELHostCursor_Update);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_CB);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_CursorGrabAllowed);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_SWBNotifyCursorPos);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_SWBNotifyCursorShape);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_SWBManageWindow);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_Filter);
QELSTAT_DEFINE_COUNTER(QELHostCursor_Update_Queued);
QELSTAT_DEFINE_COUNTER(QELHostCursor_SWBModeChanged);

namespace {

// A notice counts if it shares a bit with this mask: 5 & 0xF3 is 1 and 6 & 0xF3 is 2, so added and
// removed both pass, while 4 or 8 alone would not.
constexpr uint32_t kWindowEvents = 0xF3;
constexpr uint32_t kWindowAdded = 5;
constexpr uint32_t kWindowRemoved = 6;

struct QELHostCursorState {
   uint8_t powered;
   uint8_t windowWatch;
   uint8_t cursorGrabAllowed;
   // Copy of QELGamingMouse_IsAbsolute, refreshed only by pointer records that arrive while
   // grabbed.
   uint8_t guestAbsolute;
   uint8_t grabbed;
   int32_t windowId;
   uint8_t guestCursorVisible;
   uint8_t guestHasShape;
   QELHostCursorSWBMode swbMode;
   uint8_t hostShown;
   // Set when the SWB need not draw the cursor: the host has the image, or the guest hides its
   // cursor while grabbed.
   uint8_t cursorOnHost;
   // Copy for readers without the lock, written once at the end of an update so they don't see a
   // half-made decision.
   uint8_t cursorOnHostPublished;
   // Remembers that the image was not taken, so it isn't offered again until something sets dirty.
   uint8_t shapeFailed;
   uint8_t dirty;
   QELPollClient pollHandle;
   int32_t lastLoggedMessage;
};

QELHostCursorState gHC;

void HCLog(int verbosity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void HCLog(int verbosity, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(uint32_t(LOG_GROUP_QEL_HOST_CURSOR) << 5 | uint32_t(8 + verbosity), fmt, ap);
   va_end(ap);
}

// Indexed by the ids that IsAllowed passes to Decide, so the order here and the ids there must
// change together.
constexpr const char *kDecisionLines[] = {
   "QEL HostCursor: Disallowing Host Cursor: no shape from the guest\n",
   "QEL HostCursor: Disallowing Host Cursor: shape failed on the host\n",
   "QEL HostCursor: Disallowing Host Cursor: non-local mouse\n",
   "QEL HostCursor: Disallowing Host Cursor: no absolute mouse in the guest\n",
   "QEL HostCursor: Disallowing Host Cursor: banned by config option\n",
   "QEL HostCursor: Allowing Host Cursor\n",
   "QEL HostCursor: Disallowing Host Cursor: cursor is not grabbed\n",
};

// Logs a reason only when it differs from the last one, as the filter may ask for every record.
bool Decide(int32_t id, bool result)
{
   // Ids are 1-based so that a cleared record has logged nothing.
   if (gHC.lastLoggedMessage != id + 1) {
      gHC.lastLoggedMessage = id + 1;
      HCLog(4, "%s", kDecisionLines[id]);
   }
   return result;
}

bool GrabbedAndAllowed(void)
{
   return gHC.grabbed && gHC.cursorGrabAllowed;
}

// The first failing check gives the logged reason, so the order matters. The config ban is tested
// only while grabbed, and the last line is left for the ungrabbed case. The locality check takes
// qelCursorPosLock, so the caller must not hold it.
bool IsAllowed(void)
{
   if (!gHC.guestHasShape) {
      return Decide(0, false);
   }
   if (gHC.shapeFailed) {
      return Decide(1, false);
   }
   if (!QELCursorPosition_IsLocal()) {
      return Decide(2, false);
   }
   if (!gHC.guestAbsolute) {
      return Decide(3, false);
   }
   if (GrabbedAndAllowed() && QELConfig.qel_noHostCursor) {
      return Decide(4, false);
   }
   if (GrabbedAndAllowed()) {
      return Decide(5, true);
   }
   return Decide(6, false);
}

// Computes the SWB mode into `target` (or a scratch value); true when it
// differs from the current one.
bool ComputeSWBMode(QELHostCursorSWBMode *target)
{
   // Ungrabbed still counts as fine when the policy does not hide the cursor on ungrab.
   bool grabOK = GrabbedAndAllowed() || !gQEL.grabPolicy.hideCursorOnUngrab;
   bool local = QELCursorPosition_IsLocal();
   QELHostCursorSWBMode m;
   // Show 0 goes with window -1. For window 2, a cursor on the host gives {0, -1}, a local pointer
   // without grabOK gives the same, and a remote pointer gives {1, 2} even when ungrabbed.
   if (gHC.cursorOnHost && !QELConfig.qel_alwaysShowSWBCursor) {
      m = {0, -1};
   } else if (local && !grabOK) {
      m = {0, -1};
   } else {
      m = {1, gHC.windowId};
   }
   // On false the target is left unwritten, so callers may use it only after true.
   if (m.show == gHC.swbMode.show && m.windowId == gHC.swbMode.windowId) {
      return false;
   }
   HCLog(3, "QEL HostCursor: Set SWBMode: %s %s %s %s: %s %s\n", gHC.cursorOnHost ? "host" : "swb",
         grabOK ? "grabbed" : "ungrabbed", gHC.windowId != -1 ? "validWindow" : "invalidWindow",
         local ? "local" : "nonlocal", m.show ? "show" : "hide",
         m.show && m.windowId != -1 ? "one" : "all");
   QELHostCursorSWBMode scratch;
   *(target != nullptr ? target : &scratch) = m;
   return true;
}

// Borrows the guest image at the window's scale and offers it to the host.
void SetHostCursor(void)
{
   // Scale 1.0 stays in force when there is no window or its id no longer resolves.
   double sx = 1.0, sy = 1.0;
   if (gHC.windowId >= 0) {
      if (const SWBWindow *w = SWBWindow_GetWindow(uint32_t(gHC.windowId))) {
         SWBCursor_GetWindowScale(&w->def, &sx, &sy);
      }
   }
   RasterCursor *image = SWBCursor_GetScaledCursor(sx, sy);
   bool taken = image != nullptr && HostWin_SetCursorImage(image);
   // The image is released whether or not the host took it, to balance the get above.
   if (image != nullptr) {
      SWBCursor_ReleaseCursor(image);
   }
   if (taken) {
      gHC.hostShown = 1;
      gHC.cursorOnHost = 1;
   } else {
      // IsAllowed now refuses until the next dirty update. The guest cursor is visible on this
      // path, so cursorOnHost becomes 0 and the SWB draws it instead.
      gHC.shapeFailed = 1;
      gHC.hostShown = 0;
      gHC.cursorOnHost = gHC.guestCursorVisible ? 0 : 1;
   }
}

// An update ends the frame only when the SWB mode changes; a moved or reshaped cursor in an
// unchanged mode needs this extra request.
void RedrawIfShown(void)
{
   if (gHC.swbMode.show) {
      QELFrame_EndFrameRateLimited();
   }
}

void WindowNotice(uint32_t events)
{
   if (gHC.windowWatch && (events & kWindowEvents) != 0) {
      gHC.dirty = 1;
      QELSTAT_INC(QELHostCursor_Update_SWBManageWindow);
      QELHostCursor_Update();
   }
}

// Applies `events` for every valid window (qelInputLock already held).
void NoticeEveryWindow(uint32_t events)
{
   const BitVector *bits = SWBWindow_GetWindowBits();
   if (bits == nullptr) {
      return;
   }
   uint32_t id = 0;
   while (BitVector_NextBit(bits, id, true, &id)) {
      WindowNotice(events);
      // Steps past the bit just found; without it the search would return the same window for
      // ever.
      id++;
   }
}

}  // namespace

void QELHostCursor_PowerOn(void)
{
   gHC = QELHostCursorState{};
   gHC.powered = 1;
   gHC.windowWatch = 1;
   gHC.cursorGrabAllowed = 1;
   QELPoll_Register(&gHC.pollHandle, QELHostCursor_UpdateCB);
   // The watch flag must be set by now, or WindowNotice would ignore these events.
   NoticeEveryWindow(kWindowAdded);
}

void QELHostCursor_PowerOff(void)
{
   // Runs before the watch flag is cleared, for the same reason.
   NoticeEveryWindow(kWindowRemoved);
   gHC.powered = 0;
   gHC.windowWatch = 0;
}

void QELHostCursor_Update(void)
{
   QELSTAT_SCOPED_TIMER(QELHostCursor_Update);
   // Has to come before IsAllowed, whose second check would otherwise refuse the retry that dirty
   // asks for.
   if (gHC.dirty) {
      gHC.shapeFailed = 0;
   }
   if (!GrabbedAndAllowed()) {
      gHC.hostShown = 0;
      gHC.cursorOnHost = 0;
   } else if (!IsAllowed()) {
      gHC.hostShown = 0;
      gHC.cursorOnHost = gHC.guestCursorVisible ? 0 : 1;
   } else if (!gHC.guestCursorVisible) {
      gHC.hostShown = 0;
      // A hidden guest cursor leaves nothing to draw, so it counts as being on the host and the
      // SWB mode becomes hide, unless the config option keeps the SWB cursor shown.
      gHC.cursorOnHost = 1;
   } else if (!gHC.hostShown || gHC.dirty) {
      SetHostCursor();
   }
   QELHostCursorSWBMode m;
   // Must follow the branches above, because the mode depends on the cursorOnHost they set.
   if (ComputeSWBMode(&m)) {
      QELSTAT_INC(QELHostCursor_SWBModeChanged);
      gHC.swbMode = m;
      SWBWinComp_HostCursorModeChanged(m.show != 0, m.windowId);
      QELFrame_EndFrameRateLimited();
   }
   gHC.dirty = 0;
   __atomic_store_n(&gHC.cursorOnHostPublished, gHC.cursorOnHost, __ATOMIC_RELAXED);
}

void QELHostCursor_UpdateCB(void)
{
   QEL_Lock();
   QELInput_Lock();
   QELSTAT_INC(QELHostCursor_Update_CB);
   QELHostCursor_Update();
   QELInput_Unlock();
   QEL_Unlock();
}

void QELHostCursor_SetCursorGrabAllowed(bool allowed)
{
   QELInput_Lock();
   if ((gHC.cursorGrabAllowed != 0) != allowed) {
      gHC.cursorGrabAllowed = allowed ? 1 : 0;
      QELSTAT_INC(QELHostCursor_Update_CursorGrabAllowed);
      QELHostCursor_Update();
   }
   QELInput_Unlock();
}

void QELHostCursor_SWBNotifyCursorPos(void)
{
   // Dirty is not set here: a move or a visibility change does not alter the image, so one the
   // host already shows is not offered again.
   gHC.guestCursorVisible = SWBCursor_IsCursorVisible() ? 1 : 0;
   QELSTAT_INC(QELHostCursor_Update_SWBNotifyCursorPos);
   QELHostCursor_Update();
   RedrawIfShown();
}

void QELHostCursor_SWBNotifyCursorShape(void)
{
   // A new shape may succeed where the last one failed, so the update has to clear the failure and
   // offer the image again.
   gHC.dirty = 1;
   gHC.guestHasShape = SWBCursor_IsCursorDefined() ? 1 : 0;
   gHC.guestCursorVisible = SWBCursor_IsCursorVisible() ? 1 : 0;
   QELSTAT_INC(QELHostCursor_Update_SWBNotifyCursorShape);
   QELHostCursor_Update();
   RedrawIfShown();
}

void QELHostCursor_SWBManageWindow(uint32_t, uint32_t events)
{
   QELInput_Lock();
   WindowNotice(events);
   QELInput_Unlock();
}

bool QELHostCursor_IsCursorOnHost(void)
{
   return __atomic_load_n(&gHC.cursorOnHostPublished, __ATOMIC_RELAXED) != 0;
}

bool QELHostCursor_Filter(QELInputState *record)
{
   uint8_t g = QEL_IsGrabbed() ? 1 : 0;
   if (g != gHC.grabbed) {
      gHC.dirty = 1;
   }
   gHC.grabbed = g;
   // Without a grab the window and the absolute flag keep their last values.
   if (record->kind == QELINPUT_KIND_POINTER && gHC.grabbed) {
      int32_t w = QELCursorPosition_GetWindowId();
      if (w != gHC.windowId) {
         gHC.dirty = 1;
         gHC.windowId = w;
      }
      gHC.guestAbsolute = QELGamingMouse_IsAbsolute() ? 1 : 0;
   }
   if (!gHC.dirty) {
      // Queues only if the wanted visibility differs from the shown one. After a failed shape both
      // are false, so records don't cause endless retries.
      bool shouldShow = IsAllowed() && gHC.guestCursorVisible;
      if (shouldShow != (gHC.hostShown != 0)) {
         HCLog(4, "QEL HostCursor: %s: hostCursor visibility change\n", "QELHostCursorNeedsUpdate");
      } else if (!ComputeSWBMode(nullptr)) {
         return true;
      }
   }
   QELSTAT_INC(QELHostCursor_Update_Filter);
   QELSTAT_INC(QELHostCursor_Update_Queued);
   uint8_t expected = 0;
   auto *queued = reinterpret_cast<std::atomic<uint8_t> *>(&gHC.pollHandle.pending);
   // One pending callback covers any number of records, since the update reads the current state
   // when it runs.
   if (queued->compare_exchange_strong(expected, 1)) {
      if (!QELPoll_Fire(&gHC.pollHandle, QELHostCursor_UpdateCB, 0)) {
         queued->store(0);
      }
   }
   return true;
}

QELHostCursorView QELHostCursor_GetView(void)
{
   // The initializers are positional, so they must follow the field order of QELHostCursorView.
   return {gHC.grabbed != 0,     gHC.guestCursorVisible != 0, gHC.guestHasShape != 0,
           gHC.hostShown != 0,   gHC.cursorOnHost != 0,       gHC.shapeFailed != 0,
           gHC.dirty != 0,       gHC.windowId,                gHC.swbMode,
           gHC.pollHandle.pending != 0};
}
