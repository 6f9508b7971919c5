// The cursor-position module: sources, the type choice, position queries,
// the announcement to the SWB cursor and the motion-ungrab decision.
#include <cstdarg>
#include <cstring>

#include "input/qelBackdoorPtr.h"
#include "input/qelCursorPosition.h"
#include "input/qelGamingMouse.h"
#include "main/console/qelGrab.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/qelRoleCommon.h"
#include "main/qelStats.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/swbCursor.h"

// Defined beside the host-window mux, which takes qelCursorPosLock too.
QELSTAT_DECLARE_COUNTER(QELCursorPosition_Lock);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_SwitchLocal);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_SwitchRemote);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_SwitchGraphic);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_SwitchBackdoor);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_SwitchNone);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_PokeGraphic);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_ResetGraphic);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_PokeBackdoor);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_ResetBackdoor);

void QELControlMgr_NotifyCursorWarp(void);
void QELControlMgr_NotifyUngrab(void);

namespace {

// Each position source keeps its own last point, and poke counts record how often the remote,
// graphic and backdoor sources moved. The type field caches which source currently wins;
// CURSOR_POSITION_NONE means choose again. Guarded by qelCursorPosLock, which functions such as
// GetType, Notify and GetHostPosition expect their caller to hold.
QELCursorPositionState gCP;

void CPLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void CPLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(LOG_ROUTING(LOG_GROUP_QEL_CURSOR_POSITION, LOG_LEVEL_VERBOSE + 4), fmt, ap);
   va_end(ap);
}

uint64_t NowUS(void)
{
   return Hostinfo_SystemTimerUS();
}

uint32_t Id(int32_t id)
{
   return id < 0 ? SWB_INVALID_ID : (uint32_t)id;
}

// Logs the outcome when its line differs from the one logged last.
void LogOutcome(QELCursorPositionType t)
{
   // Stored as t + 1 so that the zero left by power-on means nothing logged yet. Only the type is
   // compared, so a changed backdoor count alone logs no new line.
   if (gCP.lastLoggedMessage == t + 1) {
      return;
   }
   gCP.lastLoggedMessage = t + 1;
   switch (t) {
   case CURSOR_POSITION_LOCAL: CPLog("QELCursorPosition: Type: CURSOR_POSITION_LOCAL\n"); break;
   case CURSOR_POSITION_REMOTE: CPLog("QELCursorPosition: Type: CURSOR_POSITION_REMOTE\n"); break;
   case CURSOR_POSITION_GRAPHIC: CPLog("QELCursorPosition: Type: CURSOR_POSITION_GRAPHIC\n"); break;
   case CURSOR_POSITION_BACKDOOR:
      CPLog("QELCursorPosition: Type: CURSOR_POSITION_BACKDOOR, count=%d.\n", (int)gCP.backdoorPokes);
      break;
   default: CPLog("QELCursorPosition: Type: CURSOR_POSITION_NONE.\n"); break;
   }
}

void CountOutcome(QELCursorPositionType t)
{
   switch (t) {
   case CURSOR_POSITION_LOCAL: QELSTAT_INC(QELCursorPosition_SwitchLocal); break;
   case CURSOR_POSITION_REMOTE: QELSTAT_INC(QELCursorPosition_SwitchRemote); break;
   case CURSOR_POSITION_GRAPHIC: QELSTAT_INC(QELCursorPosition_SwitchGraphic); break;
   case CURSOR_POSITION_BACKDOOR: QELSTAT_INC(QELCursorPosition_SwitchBackdoor); break;
   default: QELSTAT_INC(QELCursorPosition_SwitchNone); break;
   }
}

// Counts one graphic movement. From the poke that reaches the take-over limit on, each further one
// clears the backdoor count, so the backdoor must earn its take-over afresh; without a window the
// local position is dropped as well.
void PokeGraphicCounter(void)
{
   QELSTAT_INC(QELCursorPosition_PokeGraphic);
   if (++gCP.graphicPokes >= QELCURSORPOS_TAKEOVER_POKES) {
      QELSTAT_INC(QELCursorPosition_ResetGraphic);
      gCP.backdoorPokes = 0;
      if (gCP.windowId == -1) {
         gCP.localValid = 0;
      }
   }
}

// A screen-relative point (screen -1: global) in global coordinates.
bool ScreenPointToGlobal(int32_t screenId, const QPoint &p, QPoint *out)
{
   if (screenId == -1) {
      *out = p;
      return true;
   }
   // The query gets only the definition to fill, so defined is set by hand before the record goes
   // to the conversion.
   SWBScreen screen{};
   if (!SWBQuery_GetScreen(Id(screenId), &screen.definition)) {
      return false;
   }
   screen.defined = 1;
   SWBQuery_ScreenToGlobalPoint(&screen, &p, out);
   return true;
}

bool GlobalToScreen(const QPoint &p, QPoint *out, int32_t *screenId)
{
   SWBScreenDef def{};
   if (!SWBQuery_FindScreen(&p, true, out, &def)) {
      return false;
   }
   *screenId = (int32_t)def.id;
   return true;
}

// The point first becomes window-relative, then host-relative, using the window the first query
// reports in def rather than windowId.
bool ScreenPointToHost(int32_t screenId, const QPoint &p, QPoint *out)
{
   SWBWindowDef def{};
   QPoint w;
   if (!SWBQuery_MapScreenPointToWindow(Id(screenId), &p, Id(gCP.windowId), &def, &w)) {
      return false;
   }
   return SWBQuery_MapWindowPointToHost(def.id, &w, out);
}

bool Visible(void)
{
   return gCP.graphicEnabled || (gCP.absolutePointerEnabled && QELGamingMouse_IsAbsolute());
}

}  // namespace

void QELCursorPosition_Lock(void)
{
   QELSTAT_INC(QELCursorPosition_Lock);
   MXUser_AcquireExclLock(qelCursorPosLock);
}

void QELCursorPosition_Unlock(void)
{
   MXUser_ReleaseExclLock(qelCursorPosLock);
}

void QELCursorPosition_ScreenEvent(const SWBScreen *)
{
   VERIFY(false);
}

void QELCursorPosition_WindowEvent(uint32_t, uint32_t)
{
   VERIFY(false);
}

namespace {

void RaiseEvents(bool on)
{
   uint32_t cursor;
   if (!on) {
      for (uint32_t id = 0; SWBQuery_GetNumWindows() > 0 && id < SWB_MAX_WINDOWS; id++) {
         if (SWBWindow_GetWindow(id) != nullptr) {
            QELCursorPosition_WindowEvent(id, 6);
         }
      }
   }
   SWBScreen_IterInit(&cursor);
   for (const SWBScreen *s = SWBScreen_IterNext(&cursor); s != nullptr; s = SWBScreen_IterNext(&cursor)) {
      QELCursorPosition_ScreenEvent(s);
   }
   if (on) {
      for (uint32_t id = 0; SWBQuery_GetNumWindows() > 0 && id < SWB_MAX_WINDOWS; id++) {
         if (SWBWindow_GetWindow(id) != nullptr) {
            QELCursorPosition_WindowEvent(id, 5);
         }
      }
   }
}

}  // namespace

void QELCursorPosition_PowerOn(void)
{
   QELCursorPosition_Lock();
   // Clears the whole state; windowId then needs -1, because 0 is a usable window id.
   std::memset(&gCP, 0, sizeof gCP);
   gCP.windowId = -1;
   gCP.type = CURSOR_POSITION_NONE;
   gCP.powered = 1;
   QELCursorPosition_Unlock();
   RaiseEvents(true);
}

void QELCursorPosition_PowerOff(void)
{
   RaiseEvents(false);
   QELCursorPosition_Lock();
   gCP.powered = 0;
   QELCursorPosition_Unlock();
}

// Picks the winning source by poke counts. Up to 6 pokes a source is quiet, from the 7th it takes
// over. A valid local position with no remote pokes, 7 graphic pokes, no backdoor pokes and a
// valid graphic position yields GRAPHIC; with 7 backdoor pokes and no graphic ones it yields
// BACKDOOR, if fresh. The caller holds the lock.
QELCursorPositionType QELCursorPosition_GetType(void)
{
   // A stored choice stands until something sets it back to NONE, so freshness and counts are
   // weighed only when choosing. An outcome of NONE is not kept: the next call chooses again.
   if (gCP.type != CURSOR_POSITION_NONE) {
      return (QELCursorPositionType)gCP.type;
   }
   const uint64_t take = QELCURSORPOS_TAKEOVER_POKES - 1;  // "more than 6"
   enum { kGraphicStep, kBackdoorStep, kChosen } step = kGraphicStep;
   QELCursorPositionType t = CURSOR_POSITION_NONE;
   if (gCP.localValid && gCP.remotePokes <= take) {
      if (gCP.graphicPokes > take) {
         step = kGraphicStep;
      } else if (gCP.backdoorPokes <= take) {
         t = CURSOR_POSITION_LOCAL;
         step = kChosen;
      } else {
         step = kBackdoorStep;
      }
   } else if (gCP.remoteValid && gCP.graphicPokes <= take) {
      if (gCP.backdoorPokes <= take) {
         t = CURSOR_POSITION_REMOTE;
         step = kChosen;
      } else {
         step = kBackdoorStep;
      }
   }
   // Reached when graphic pokes displaced the local or remote position, or when neither of those
   // is usable.
   if (step == kGraphicStep) {
      if (gCP.graphicValid && gCP.backdoorPokes <= take) {
         t = CURSOR_POSITION_GRAPHIC;
         step = kChosen;
      } else {
         step = kBackdoorStep;
      }
   }
   // The backdoor's freshness comes from the hand-over time stored with its
   // position, so the backdoor pointer's lock (rank 1993) is never taken
   // under this one.
   if (step == kBackdoorStep && gCP.backdoorPokes > take &&
       NowUS() - gCP.backdoorTime <= QELCURSORPOS_BACKDOOR_FRESH_US) {
      // Needs a recent hand-over. A stale backdoor leaves NONE, with no fall back to a local or
      // remote position it had displaced.
      t = CURSOR_POSITION_BACKDOOR;
   }
   gCP.type = t;
   LogOutcome(t);
   CountOutcome(t);
   return t;
}

bool QELCursorPosition_GetGlobalPositionLocked(QPoint *out)
{
   // Local and backdoor points are kept in global coordinates; remote and graphic ones are
   // relative to their screen and need mapping.
   switch (QELCursorPosition_GetType()) {
   case CURSOR_POSITION_LOCAL: *out = gCP.localGlobalPos; return true;
   case CURSOR_POSITION_REMOTE: return ScreenPointToGlobal(gCP.remoteScreenId, gCP.remotePos, out);
   case CURSOR_POSITION_GRAPHIC: return ScreenPointToGlobal(gCP.graphicScreenId, gCP.graphicPos, out);
   case CURSOR_POSITION_BACKDOOR: *out = gCP.backdoorPos; return true;
   default: return false;
   }
}

bool QELCursorPosition_GetScreenPosition(QPoint *out, int32_t *screenId)
{
   switch (QELCursorPosition_GetType()) {
   // Where the point lies on no screen this returns false without setting screenId; only the NONE
   // case writes defaults.
   case CURSOR_POSITION_LOCAL: return GlobalToScreen(gCP.localGlobalPos, out, screenId);
   case CURSOR_POSITION_REMOTE:
      *out = gCP.remotePos;
      *screenId = gCP.remoteScreenId;
      return true;
   case CURSOR_POSITION_GRAPHIC:
      *out = gCP.graphicPos;
      *screenId = gCP.graphicScreenId;
      return true;
   case CURSOR_POSITION_BACKDOOR: return GlobalToScreen(gCP.backdoorPos, out, screenId);
   default:
      *out = QPoint{0, 0};
      *screenId = -1;
      return false;
   }
}

bool QELCursorPosition_GetHostPosition(QPoint *out)
{
   switch (QELCursorPosition_GetType()) {
   case CURSOR_POSITION_LOCAL: *out = gCP.localHostPos; return true;
   case CURSOR_POSITION_REMOTE: return ScreenPointToHost(gCP.remoteScreenId, gCP.remotePos, out);
   case CURSOR_POSITION_GRAPHIC: return ScreenPointToHost(gCP.graphicScreenId, gCP.graphicPos, out);
   // The backdoor point is global, so no screen is named: -1 turns into the invalid id inside
   // ScreenPointToHost.
   case CURSOR_POSITION_BACKDOOR: return ScreenPointToHost(-1, gCP.backdoorPos, out);
   default: return false;
   }
}

bool QELCursorPosition_GetWindowPosition(uint32_t *window, int32_t *x, int32_t *y)
{
   QELCursorPosition_Lock();
   QPoint p{};
   uint32_t w = Id(gCP.windowId);
   SWBWindowDef def{};
   bool ok = false;
   switch (QELCursorPosition_GetType()) {
   case CURSOR_POSITION_LOCAL: {
      uint32_t flags = 0;
      ok = SWBQuery_MapHostPointToWindow(&gCP.localHostPos, &w, &p, &flags);
      break;
   }
   case CURSOR_POSITION_REMOTE:
      ok = SWBQuery_MapScreenPointToWindow(Id(gCP.remoteScreenId), &gCP.remotePos, w, &def, &p);
      w = def.id;
      break;
   case CURSOR_POSITION_GRAPHIC:
      ok = SWBQuery_MapScreenPointToWindow(Id(gCP.graphicScreenId), &gCP.graphicPos, w, &def, &p);
      w = def.id;
      break;
   case CURSOR_POSITION_BACKDOOR:
      ok = SWBQuery_MapGlobalPointToWindow(&gCP.backdoorPos, w, &def, &p);
      w = def.id;
      break;
   default: break;
   }
   QELCursorPosition_Unlock();
   // A failed mapping leaves the caller's outputs untouched, even though w and p may have changed.
   if (ok) {
      *window = w;
      *x = p.x;
      *y = p.y;
   }
   return ok;
}

bool QELCursorPosition_GetGlobalPosition(QPoint *out)
{
   QELCursorPosition_Lock();
   bool ok = QELCursorPosition_GetGlobalPositionLocked(out);
   QELCursorPosition_Unlock();
   return ok;
}

bool QELCursorPosition_IsLocal(void)
{
   QELCursorPosition_Lock();
   // Also true when the last graphic update came soon after local motion, as its echo. The signed
   // cast matters: graphicTime 1000 and localMotionTime 5000 give -4000, still local, where an
   // unsigned difference would be huge.
   bool local = QELCursorPosition_GetType() == CURSOR_POSITION_LOCAL ||
                (int64_t)(gCP.graphicTime - gCP.localMotionTime) < (int64_t)QELCURSORPOS_LOCAL_ECHO_US;
   QELCursorPosition_Unlock();
   return local;
}

bool QELCursorPosition_PokeGraphic(const QPoint *point, int32_t screenId)
{
   QELCursorPosition_Lock();
   // Compared before the new point is stored. A repeat of the same point refreshes the time but
   // counts no poke and keeps the chosen type.
   bool changed = screenId != gCP.graphicScreenId || point->x != gCP.graphicPos.x ||
                  point->y != gCP.graphicPos.y;
   gCP.graphicScreenId = screenId;
   gCP.graphicPos = *point;
   gCP.graphicTime = NowUS();
   gCP.graphicValid = gCP.graphicEnabled;
   if (gCP.graphicEnabled && changed) {
      gCP.type = CURSOR_POSITION_NONE;
      PokeGraphicCounter();
   }
   bool ok = QELCursorPosition_Notify();
   QELCursorPosition_Unlock();
   return ok;
}

bool QELCursorPosition_SetGraphicEnabled(uint8_t enabled)
{
   QELCursorPosition_Lock();
   // Only the switch from off to on counts as a poke, so this test must run before graphicEnabled
   // is overwritten.
   if (enabled && !gCP.graphicEnabled) {
      gCP.type = CURSOR_POSITION_NONE;
      PokeGraphicCounter();
   }
   gCP.graphicEnabled = gCP.graphicValid = enabled ? 1 : 0;
   bool ok = QELCursorPosition_Notify();
   QELCursorPosition_Unlock();
   return ok;
}

void QELCursorPosition_SetAbsolutePointerEnabled(uint8_t enabled)
{
   QELCursorPosition_Lock();
   gCP.absolutePointerEnabled = enabled ? 1 : 0;
   QELCursorPosition_Notify();
   QELCursorPosition_Unlock();
}

// The backdoor pointer calls this with its own lock held, so nothing here may take that lock.
// Without poke only the point and time change; the counts and chosen type stay.
void QELCursorPosition_SetBackdoorPosition(const QPoint *point, uint8_t poke, uint64_t timeUS)
{
   QELCursorPosition_Lock();
   gCP.backdoorPos = *point;
   gCP.backdoorTime = timeUS;
   if (poke) {
      gCP.type = CURSOR_POSITION_NONE;
      QELSTAT_INC(QELCursorPosition_PokeBackdoor);
      // Unlike a graphic take-over, this leaves the other source's count alone.
      if (++gCP.backdoorPokes >= QELCURSORPOS_TAKEOVER_POKES) {
         QELSTAT_INC(QELCursorPosition_ResetBackdoor);
         if (gCP.windowId == -1) {
            gCP.localValid = 0;
         }
      }
   }
   QELCursorPosition_Unlock();
}

void QELCursorPosition_ClearWindow(void)
{
   QELCursorPosition_Lock();
   gCP.windowId = -1;
   QELCursorPosition_Unlock();
}

int32_t QELCursorPosition_GetWindowId(void)
{
   QELCursorPosition_Lock();
   int32_t id = gCP.windowId;
   QELCursorPosition_Unlock();
   return id;
}

// ---------------------------------------------------------------- announcement

bool QELCursorPosition_Notify(void)
{
   QPoint p;
   int32_t screen;
   // This is the only way to a false result: no point can be given. True does not prove that a
   // callback was queued.
   if (!QELCursorPosition_GetScreenPosition(&p, &screen)) {
      return false;
   }
   uint8_t visible = Visible() ? 1 : 0;
   const SWBCursorPos &last = gCP.lastAnnounced;
   if (last.x == p.x && last.y == p.y && last.screenId == screen && last.visible == visible) {
      return true;
   }
   // Plain movement waits for the delay and is gathered into one callback. A change of visibility
   // must not wait: a pending callback is removed, since otherwise two would be queued, and a new
   // one goes out with delay 0.
   bool visibilityChanged = visible != last.visible;
   if (gCP.notifyPending) {
      if (!visibilityChanged) {
         return true;  // the scheduled callback reads the newest position
      }
      QELPollClients_Remove(0, QELCursorPosition_NotifyCB, nullptr);
   }
   uint64_t delay = visibilityChanged ? 0 : uint64_t(QELCURSORPOS_NOTIFY_DELAY_US);
   // Without a main loop nothing is pending: the next change tries again.
   gCP.notifyPending = QELPollClients_Queue(0, QELCursorPosition_NotifyCB, nullptr, delay) == 0;
   return true;
}

void QELCursorPosition_NotifyCB(void *)
{
   QEL_Lock();
   QELCursorPosition_Lock();
   // Cleared under the lock before the position is read, so a change after this callback queues a
   // new one.
   gCP.notifyPending = 0;
   QPoint p{0, 0};
   int32_t screen = -1;
   bool found = QELCursorPosition_GetScreenPosition(&p, &screen);
   if (!found) {
      p = QPoint{0, 0};
      screen = -1;
   }
   QELCursorPositionType t = QELCursorPosition_GetType();
   SWBCursorPos pos{(uint8_t)(Visible() ? 1 : 0), p.x, p.y, screen};
   // A chosen source whose point maps to no screen is not announced, and the previous announcement
   // stands. With no source at all the defaults go out: (0, 0) on screen -1.
   bool announce = found || t == CURSOR_POSITION_NONE;
   if (announce) {
      gCP.lastAnnounced = pos;
   }
   QELCursorPosition_Unlock();
   if (announce) {
      // Works from the local copy after the cursor lock is released, still under the QEL lock.
      SWBCursor_SetCursorPos(&pos);
   }
   QEL_Unlock();
}

void QELCursorPosition_Refresh(void)
{
   QELCursorPosition_Lock();
   QELCursorPosition_Notify();
   QELCursorPosition_Unlock();
}

// ---------------------------------------------------------------- motion ungrab

bool QELCursorPosition_MotionUngrabBlocked(uint8_t buttonDown, uint8_t keyDown)
{
   // Read under the caller's lock where it holds one; the flag is a byte.
   uint8_t allowButton = __atomic_load_n(&gCP.allowButtonDownMotionUngrab, __ATOMIC_RELAXED);
   if (buttonDown && !allowButton && !QELConfig.qel_allowButtonDownMotionUngrab) {
      return true;
   }
   if (!gQEL.grabPolicy.motionUngrab || !QELGamingMouse_IsAbsolute()) {
      return true;
   }
   if (keyDown && !QELConfig.qel_allowKeyDownMotionUngrab) {
      return true;
   }
   return QELGamingMouse_IsConstrained();
}

bool QELCursorPosition_IsMotionUngrabBlocked(uint8_t buttonDown)
{
   QELCursorPosition_Lock();
   uint8_t keyDown = gCP.keyDown;
   QELCursorPosition_Unlock();
   return QELCursorPosition_MotionUngrabBlocked(buttonDown, keyDown);
}

// False means no clamped point was produced; that covers no window, an ungrab that is allowed, and
// a failed lookup. True does not mean the point had to move.
bool QELCursorPosition_ClampToWindow(QPoint *hostPoint, uint8_t buttonDown)
{
   QELCursorPosition_Lock();
   int32_t windowId = gCP.windowId;
   uint8_t keyDown = gCP.keyDown;
   QELCursorPosition_Unlock();
   if (windowId == -1 || !QELCursorPosition_MotionUngrabBlocked(buttonDown, keyDown)) {
      return false;
   }
   uint32_t w = (uint32_t)windowId;
   QPoint p;
   uint32_t flags = 0;
   if (!SWBQuery_MapHostPointToWindow(hostPoint, &w, &p, &flags) || !(flags & SWB_HOSTPT_EXAMINED) ||
       (flags & SWB_HOSTPT_IN_GROUP)) {
      return false;
   }
   SWBWindowDef def;
   if (!SWBQuery_GetWindow(w, &def)) {
      return false;
   }
   const QRect &r = def.destRect;
   if (r.left >= r.right || r.top >= r.bottom) {
      return false;  // nothing to clamp into
   }
   // right and bottom are exclusive, so with left 0 and right 800 an x of 900 becomes 799.
   p.x = p.x < r.left ? r.left : p.x > r.right - 1 ? r.right - 1 : p.x;
   p.y = p.y < r.top ? r.top : p.y > r.bottom - 1 ? r.bottom - 1 : p.y;
   return SWBQuery_MapWindowPointToHost(w, &p, hostPoint);
}

// Queues an ungrab when the pointer's place, the guest and the policy all permit it. Each failed
// test breaks out of the one-pass loop so that the single unlock at the end still runs.
void QELCursorPosition_CheckMotionUngrab(void)
{
   QELCursorPosition_Lock();
   do {
      QPoint host;
      if (gCP.windowId == -1 || !QELCursorPosition_GetHostPosition(&host)) {
         break;
      }
      uint32_t w = (uint32_t)gCP.windowId;
      QPoint p;
      uint32_t flags = 0;
      if (!SWBQuery_MapHostPointToWindow(&host, &w, &p, &flags)) {
         break;
      }
      // The backdoor's polled flag is read without its lock (rank 1993).
      bool accepts = QELRoleCommon_AllowAbsoluteMouse() || QELBackdoorPtr_GuestHasPolled();
      if (!accepts || !(gCP.pointerAbsolute || QELConfig.qel_allowRelativeMotionUngrab) ||
          !gQEL.grabPolicy.motionUngrab || QELGamingMouse_IsConstrained() || !gCP.motionUngrabEnabled) {
         break;
      }
      // An absolute pointer dragging with a button down at such an edge skips the region test
      // below, so it may ungrab while still in the group.
      bool edgeDrag = gCP.pointerAbsolute && gCP.buttonDown && (flags & SWB_HOSTPT_EDGE_ALONE);
      if (!edgeDrag && (flags & SWB_HOSTPT_IN_GROUP) && !SWBQuery_IsPointInUngrabRegion(w, &p)) {
         break;
      }
      if (gCP.buttonDown && !QELConfig.qel_allowButtonDownMotionUngrab) {
         QPoint global;
         // The notice goes out once: warpNoticeTime keeps its value until
         // AllowButtonDownMotionUngrab clears it. It is sent with the cursor lock held.
         if (!gCP.allowButtonDownMotionUngrab && gCP.warpNoticeTime == 0 &&
             QELCursorPosition_GetGlobalPositionLocked(&global)) {
            gCP.warpNoticeTime = NowUS();
            QELControlMgr_NotifyCursorWarp();
         }
         if (!gCP.allowButtonDownMotionUngrab) {
            break;
         }
      }
      // The flag keeps further motion from queueing a second ungrab before the first has run;
      // UngrabCB clears it.
      if (!gCP.ungrabPending) {
         gCP.ungrabPending = 1;
         VERIFY(QELPollClients_Queue(0, QELCursorPosition_UngrabCB, nullptr, 0) == 0);
      }
   } while (false);
   QELCursorPosition_Unlock();
}

void QELCursorPosition_UngrabCB(void *)
{
   QEL_Lock();
   bool hard = false;
   if (QELConfig.qel_hardDnDUngrab) {
      QELCursorPosition_Lock();
      hard = gCP.buttonDown != 0;
      QELCursorPosition_Unlock();
   }
   // Runs without the cursor lock, which a resulting QELBackdoorPtr_NotifyUngrab would take.
   // ungrabPending stays set across the call, so a new asynchronous grab is refused until the
   // ungrab is done.
   QEL_Ungrab(hard);
   QELCursorPosition_Lock();
   gCP.ungrabPending = 0;
   // Read again, as the button may have changed while the lock was free.
   bool buttonDown = gCP.buttonDown != 0;
   QELCursorPosition_Unlock();
   if (buttonDown) {
      QELControlMgr_NotifyUngrab();
   }
   QEL_Unlock();
}

bool QELCursorPosition_IsUngrabPending(void)
{
   QELCursorPosition_Lock();
   bool pending = gCP.ungrabPending != 0;
   QELCursorPosition_Unlock();
   return pending;
}

void QELCursorPosition_AllowButtonDownMotionUngrab(bool allow)
{
   QELCursorPosition_Lock();
   gCP.allowButtonDownMotionUngrab = allow ? 1 : 0;
   // Either value of allow re-arms the one-time notice for a blocked button-down ungrab.
   gCP.warpNoticeTime = 0;
   QELCursorPosition_Unlock();
}

// Off after power-on, because the state is zeroed, so CheckMotionUngrab queues nothing until this
// is called with a non-zero value.
void QELCursorPosition_EnableMotionUngrab(uint8_t enable)
{
   QELCursorPosition_Lock();
   gCP.motionUngrabEnabled = enable ? 1 : 0;
   QELCursorPosition_Unlock();
}

// Gives the live state, not a copy, and takes no lock.
QELCursorPositionState *QELCursorPosition_GetStateForTest(void)
{
   return &gCP;
}
