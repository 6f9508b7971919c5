// The gaming mouse: policy, mode table, the cursor-visibility state machine
// with its 500 ms timer, capability tracking and the mode-change callback.
#include "input/qelGamingMouse.h"

#include <cstring>

#include "input/qelCursorPosition.h"
#include "input/qelInputInt.h"
#include "input/qelMouse.h"
#include "main/console/qelConsoleMgr.h"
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
#include "swb/swbCursor.h"

// Chooses the pointer mode (absolute or relative, constrained or not) from the policy, the
// console's capabilities and a state machine with states 2 to 5 that follows the guest cursor's
// visibility. Pointer records, cursor changes and the state 4 timer all lead to
// QELGamingMouse_Update, which makes at most one transition, refreshes the capabilities and calls
// RequestUpdate. That queues QELGamingMouse_UpdateCB when the mode or the capabilities differ, and
// the callback publishes the mode and tells the other modules. The shared state is gGM;
// QELGamingMouse_PowerOn must run first, since a zeroed state fails the VERIFY in the update.
QELSTAT_DEFINE_COUNTER(QELGamingMouse_PolicyDynamic);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_PolicyGaming);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_PolicyAbsolute);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_PolicyAbsGaming);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_PolicyRelative);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_SupportsAbsolute);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_SupportsRelative);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_SupportsForcedRelative);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_ModeAbsolute);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_ModeRelative);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_ModeConstrained);
QELSTAT_DEFINE_COUNTER(QELGamingMouse_ModeUnconstrained);

namespace {

// One microsecond longer than the hold, because state 4 tests with a strict greater-than: 500001
// us after entry passes, exactly 500000 us would not.
constexpr uint64_t kState4TimerUS = 500001;
constexpr uint64_t kState4HoldUS = 500000;
constexpr uint32_t kScreenFlag4 = 0x4;

struct QELGamingMouseState {
   uint8_t powered;
   uint8_t timerArmed;
   uint8_t buttonDown;
   uint8_t guestCursorVisible;
   // Screen under the visible guest cursor; -1 while the cursor is hidden or no screen was found.
   int32_t screenId;
   uint64_t stateEnteredAt;
   uint32_t state;
   uint8_t policy;
   // Policy from the config file, or QELGAMINGMOUSE_NOT_CONFIGURED; any other value overrides what
   // QELGamingMouse_SetPolicy asks for.
   uint8_t configuredPolicy;
   // The published mode. After power-on only QELGamingMouse_UpdateCB writes it, so it can lag
   // behind what ComputeMode returns.
   QELGamingMouseMode mode;
   QELGamingMouseCaps caps;
   QELPollClient pollHandle;
   uint8_t remoteHint[2];
   QELGamingMouseCaps lastConsoleCaps;
   // Set until the callback has forwarded the capabilities; it makes RequestUpdate queue even when
   // the mode stays the same.
   uint8_t capsChanged;
   uint8_t touchActive;
};

QELGamingMouseState gGM;

void Log2(int verbosity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Log2(int verbosity, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   // The group sits above the low five bits and the level in them, so verbosity 2 gives level 10;
   // 8 + verbosity must stay below 32 or it would spill into the group.
   LogV(uint32_t(LOG_GROUP_QEL_INPUT) << 5 | uint32_t(8 + verbosity), fmt, ap);
   va_end(ap);
}

constexpr struct {
   const char *name;
   uint8_t policy;
} kPolicyNames[] = {{"dynamic", QELGAMINGMOUSE_DYNAMIC},
                    {"relative", QELGAMINGMOUSE_RELATIVE},
                    {"gaming", QELGAMINGMOUSE_GAMING},
                    {"absgaming", QELGAMINGMOUSE_ABSGAMING},
                    {"absolute", QELGAMINGMOUSE_ABSOLUTE}};

// Needs the power-on defaults already in gGM: a null setting or an unknown name leaves them as
// they are. The match is exact, including case.
void ReadPolicySetting(void)
{
   const char *text = QELConfig.qel_gamingMouse_policy;
   if (text == nullptr) {
      return;
   }
   for (const auto &p : kPolicyNames) {
      if (std::strcmp(text, p.name) == 0) {
         gGM.configuredPolicy = p.policy;
         gGM.policy = p.policy;
         return;
      }
   }
   Warning("QELGamingMouse: Invalid policy specified in config file.\n");
}

QELGamingMouseMode ComputeMode(void)
{
   const QELGamingMouseCaps &c = gGM.caps;
   // Forced relative support counts only when the config option allows it, and only the gaming and
   // relative policies look at this value.
   const bool relativeOK = c.relative || (QELConfig.qel_gamingMouse_allowForcedRel && c.forcedRelative);
   QELGamingMouseMode m{};
   // With absolute and relative both supported, the dynamic policy gives {0, 1} in state 5 and {1,
   // 0} in every other state. With absolute and only forced relative supported, the gaming policy
   // gives {0, 1} if the option is on and {1, 1} if it is off.
   switch (gGM.policy) {
   case QELGAMINGMOUSE_DYNAMIC:
      QELSTAT_INC(QELGamingMouse_PolicyDynamic);
      if (gGM.state == 5) {
         m.absolute = c.relative ? 0 : c.absolute;
         m.constrained = 1;
      } else {
         m.absolute = c.absolute;
         m.constrained = 0;
      }
      break;
   case QELGAMINGMOUSE_GAMING:
      QELSTAT_INC(QELGamingMouse_PolicyGaming);
      m.absolute = relativeOK ? 0 : c.absolute;
      m.constrained = 1;
      break;
   case QELGAMINGMOUSE_ABSOLUTE:
      QELSTAT_INC(QELGamingMouse_PolicyAbsolute);
      m.absolute = c.absolute;
      m.constrained = 0;
      break;
   case QELGAMINGMOUSE_ABSGAMING:
      QELSTAT_INC(QELGamingMouse_PolicyAbsGaming);
      m.absolute = c.absolute;
      m.constrained = 1;
      break;
   case QELGAMINGMOUSE_RELATIVE:
      QELSTAT_INC(QELGamingMouse_PolicyRelative);
      m.absolute = relativeOK ? 0 : c.absolute;
      m.constrained = 0;
      break;
   default:
      VERIFY(gGM.policy <= QELGAMINGMOUSE_RELATIVE);
   }
   // The counters count evaluations, not mode changes, since every call of ComputeMode passes
   // here.
   if (c.absolute) {
      QELSTAT_INC(QELGamingMouse_SupportsAbsolute);
   }
   if (c.relative) {
      QELSTAT_INC(QELGamingMouse_SupportsRelative);
   }
   if (c.forcedRelative) {
      QELSTAT_INC(QELGamingMouse_SupportsForcedRelative);
   }
   if (m.absolute) {
      QELSTAT_INC(QELGamingMouse_ModeAbsolute);
   } else {
      QELSTAT_INC(QELGamingMouse_ModeRelative);
   }
   if (m.constrained) {
      QELSTAT_INC(QELGamingMouse_ModeConstrained);
   } else {
      QELSTAT_INC(QELGamingMouse_ModeUnconstrained);
   }
   return m;
}

void EnterState(uint32_t s)
{
   Log2(2, "QELGamingMouse: Entering state %d\n", int(s));
   if (s == 4) {
      gGM.stateEnteredAt = Hostinfo_SystemTimerUS();
      // A timer left from an earlier stay in state 4 may still be queued, because leaving the
      // state does not remove it. It is replaced so that one timer at most is pending, with the
      // full interval ahead of it.
      if (gGM.timerArmed) {
         QELPollClients_Remove(0, QELGamingMouse_TimerCB, nullptr);
         gGM.timerArmed = 0;
      }
      // Zero means queued. If queuing fails, state 4 can still end through a later update from an
      // input record or a cursor change.
      if (QELPollClients_Queue(0, QELGamingMouse_TimerCB, nullptr, kState4TimerUS) == 0) {
         gGM.timerArmed = 1;
      }
   }
   gGM.state = s;
}

void RequestUpdate(void)
{
   QELGamingMouseMode m = ComputeMode();
   // Compares with the published mode, so a change that reverts before the callback runs needs no
   // further request.
   if (m.absolute == gGM.mode.absolute && m.constrained == gGM.mode.constrained && !gGM.capsChanged) {
      return;
   }
   if (!gQEL.poweredOn) {
      return;
   }
   uint8_t expected = 0;
   auto *queued = reinterpret_cast<std::atomic<uint8_t> *>(&gGM.pollHandle.pending);
   // The exchange from 0 to 1 lets one caller through while a callback is pending, so a burst of
   // pointer records queues it once.
   if (queued->compare_exchange_strong(expected, 1)) {
      if (!QELPoll_Fire(&gGM.pollHandle, QELGamingMouse_UpdateCB, 0)) {
         // Nothing was queued, so the mark is taken back; left at 1 it would block later requests.
         queued->store(0);
      }
   }
}

bool ScreenHasFlag4(int32_t screenId)
{
   SWBScreenDef def{};
   return screenId >= 0 && SWBQuery_GetScreen(uint32_t(screenId), &def) && (def.flags & kScreenFlag4) != 0;
}

}  // namespace

void QELGamingMouse_PowerOn(void)
{
   // Clears timerArmed and the poll handle too, so the timer must have been removed by power-off,
   // and registration has to come after this line.
   gGM = QELGamingMouseState{};
   gGM.configuredPolicy = QELGAMINGMOUSE_NOT_CONFIGURED;
   gGM.policy = QELGAMINGMOUSE_ABSOLUTE;
   gGM.screenId = -1;
   ReadPolicySetting();
   gGM.remoteHint[0] = 1;
   gGM.remoteHint[1] = 0;
   gGM.mode = {1, 0};
   gGM.caps = {1, 1, 0};
   // Makes the first request go through even if the mode matches the default, so that the console
   // manager learns the capabilities.
   gGM.capsChanged = 1;
   QELPoll_Register(&gGM.pollHandle, QELGamingMouse_UpdateCB);
   gGM.powered = 1;
   EnterState(2);
}

void QELGamingMouse_PowerOff(void)
{
   if (gGM.timerArmed) {
      QELPollClients_Remove(0, QELGamingMouse_TimerCB, nullptr);
      gGM.timerArmed = 0;
   }
   gGM.powered = 0;
}

bool QELGamingMouse_AbsoluteFilter(QELInputState *record)
{
   // Strips the position from an absolute, non-warp record when the console has no absolute
   // support; the record itself still passes on.
   if (record->kind == QELINPUT_KIND_POINTER && record->absolute &&
       (record->flags & QELINPUTSTATE_FLAG_WARP) == 0 && !gGM.caps.absolute) {
      QELInputState_ClearPosition(record);
   }
   return true;
}

bool QELGamingMouse_Filter(QELInputState *record)
{
   if (record->kind != QELINPUT_KIND_POINTER) {
      return true;
   }
   gGM.buttonDown = QELInputState_HasPointerDownMark(record) ? 1 : 0;
   // In relative mode a warp must not carry an absolute position, so it is cleared; the rest of
   // the record goes through.
   if (!gGM.mode.absolute && (record->flags & QELINPUTSTATE_FLAG_WARP) != 0 && record->absolute) {
      QELInputState_ClearPosition(record);
   }
   gGM.touchActive = (record->flags & QELINPUTSTATE_FLAG_TOUCH) != 0 ? 1 : 0;
   // Runs for every pointer record, which lets state 4 advance even without its timer, for example
   // once a touch has ended after the timer fired.
   QELGamingMouse_Update();
   return true;
}

void QELGamingMouse_SWBCursorChanged(void)
{
   gGM.guestCursorVisible = SWBCursor_IsCursorVisible() ? 1 : 0;
   gGM.screenId = -1;
   if (gGM.guestCursorVisible) {
      QPoint global{};
      QPoint local{};
      SWBScreenDef screen{};
      // The position query takes qelCursorPosLock, which ranks after qelInputLock, so the caller
      // must not already hold the cursor position lock.
      if (QELCursorPosition_GetGlobalPosition(&global) &&
          SWBQuery_FindScreen(&global, false, &local, &screen)) {
         gGM.screenId = int32_t(screen.id);
      }
   }
   QELGamingMouse_Update();
}

void QELGamingMouse_SetPolicy(uint32_t policy)
{
   VERIFY(policy <= QELGAMINGMOUSE_RELATIVE);
   QELInput_Lock();
   // The config file wins: with "gaming" configured, a request for policy 0 leaves policy 1 in
   // place.
   gGM.policy = gGM.configuredPolicy == QELGAMINGMOUSE_NOT_CONFIGURED ? uint8_t(policy)
                                                                     : gGM.configuredPolicy;
   QELGamingMouse_Update();
   QELInput_Unlock();
}

void QELGamingMouse_UpdateRemoteHint(const uint8_t hint[2])
{
   QELInput_Lock();
   // Compared as truth values, so a change from 1 to 2 is not logged. The hint has no part in
   // ComputeMode; the callback passes it on together with the capabilities.
   if ((hint[0] != 0) != (gGM.remoteHint[0] != 0) || (hint[1] != 0) != (gGM.remoteHint[1] != 0)) {
      Log2(2, "QELGamingMouse: updated remote hint: %s %s\n", hint[0] ? "absolute" : "relative",
           hint[1] ? "constrained" : "unconstrained");
   }
   gGM.remoteHint[0] = hint[0];
   gGM.remoteHint[1] = hint[1];
   QELGamingMouse_Update();
   QELInput_Unlock();
}

bool QELGamingMouse_IsAbsolute(void)
{
   // Read without qelInputLock, hence the atomic load. A caller that needs both halves of the mode
   // from the same moment should use QELGamingMouse_GetMode.
   return __atomic_load_n(&gGM.mode.absolute, __ATOMIC_RELAXED) != 0;
}

bool QELGamingMouse_IsConstrained(void)
{
   return __atomic_load_n(&gGM.mode.constrained, __ATOMIC_RELAXED) != 0;
}

QELGamingMouseMode QELGamingMouse_GetMode(void)
{
   QELInput_Lock();
   QELGamingMouseMode m = gGM.mode;
   QELInput_Unlock();
   return m;
}

void QELGamingMouse_SetState(uint32_t state)
{
   QELInput_Lock();
   // Folds 6 into 5 and anything else outside 2 to 5 into 2, which keeps the VERIFY in the update
   // true. The mode is not recomputed until the next update.
   if (state == 6) {
      state = 5;
   } else if (state < 2 || state > 6) {
      state = 2;
   }
   EnterState(state);
   QELInput_Unlock();
}

uint32_t QELGamingMouse_GetState(void)
{
   QELInput_Lock();
   uint32_t s = gGM.state;
   QELInput_Unlock();
   return s;
}

void QELGamingMouse_Reset(void)
{
   QELInput_Lock();
   EnterState(2);
   RequestUpdate();
   QELInput_Unlock();
}

void QELGamingMouse_Update(void)
{
   switch (gGM.state) {
   case 2:
      if (gGM.guestCursorVisible) {
         EnterState(3);
      }
      break;
   case 3:
      // A held button can keep state 3 while the cursor is hidden, so hiding it during a drag need
      // not start the countdown.
      if (!gGM.guestCursorVisible && (ScreenHasFlag4(gGM.screenId) || !gGM.buttonDown)) {
         EnterState(4);
      }
      break;
   case 4:
      if (gGM.guestCursorVisible) {
         // Both conditions are needed to reach state 5: no touch, and a cursor hidden for more
         // than 500 ms since entry.
         EnterState(3);
      } else if (!gGM.touchActive && Hostinfo_SystemTimerUS() - gGM.stateEnteredAt > kState4HoldUS) {
         EnterState(5);
      }
      break;
   case 5:
      // A touch leaves state 5 although the cursor is still hidden. The next update can then enter
      // state 4 again, which restarts the 500 ms wait.
      if (gGM.guestCursorVisible || gGM.touchActive) {
         EnterState(3);
      }
      break;
   default:
      VERIFY(gGM.state >= 2 && gGM.state <= 5);
   }

   QELGamingMouseCaps c;
   c.relative = QELRoleCommon_AllowRelativeMouse(false) ? 1 : 0;
   c.forcedRelative = QELRoleCommon_AllowRelativeMouse(true) ? 1 : 0;
   c.absolute = QELRoleCommon_AllowAbsoluteMouse() && QELConfig.qel_allowAbsMouse ? 1 : 0;
   if (c.absolute != gGM.lastConsoleCaps.absolute || c.relative != gGM.lastConsoleCaps.relative ||
       c.forcedRelative != gGM.lastConsoleCaps.forcedRelative) {
      gGM.capsChanged = 1;
      Log2(3, "QELGamingMouse: updated console caps: %s %s %s\n", c.absolute ? "absolute" : "",
           c.relative ? "relative" : "", c.forcedRelative ? "forcedRelative" : "");
      gGM.lastConsoleCaps = c;
   }
   gGM.caps = c;
   RequestUpdate();
}

void QELGamingMouse_UpdateCB(void)
{
   QEL_Lock();
   QELInput_Lock();
   // Computed afresh, since the state or the capabilities may have moved on after the request was
   // queued.
   QELGamingMouseMode m = ComputeMode();
   QELInput_Unlock();
   QELInput_Lock();
   QELGamingMouseMode old = gGM.mode;
   __atomic_store_n(&gGM.mode.absolute, m.absolute, __ATOMIC_RELAXED);
   __atomic_store_n(&gGM.mode.constrained, m.constrained, __ATOMIC_RELAXED);
   QELInput_Unlock();
   // Comes before the early return below, so a capability change that leaves the mode alone still
   // reaches the console manager.
   if (gGM.capsChanged) {
      const uint8_t caps[3] = {gGM.lastConsoleCaps.absolute, gGM.lastConsoleCaps.relative,
                               gGM.lastConsoleCaps.forcedRelative};
      QELConsoleMgr_ForwardMouseCaps(caps, gGM.remoteHint);
      gGM.capsChanged = 0;
   }
   if (old.absolute == m.absolute && old.constrained == m.constrained) {
      QEL_Unlock();
      return;
   }
   Log2(1, "QELGamingMouse: switching mouse mode: %s %s\n", m.absolute ? "absolute" : "relative",
        m.constrained ? "constrained" : "unconstrained");
   if (SWBQuery_GetNumWindows() != 0) {
      QELMouse_ModeChanged(m.absolute);
   }
   QELCursorPosition_Refresh();
   QEL_Unlock();
}

void QELGamingMouse_TimerCB(void *)
{
   QELInput_Lock();
   // The queued entry has fired, so the flag is dropped before the update; otherwise a later entry
   // into state 4 would try to remove it.
   gGM.timerArmed = 0;
   QELGamingMouse_Update();
   QELInput_Unlock();
}

QELGamingMouseView QELGamingMouse_GetView(void)
{
   QELGamingMouseView v{};
   v.state = gGM.state;
   v.policy = gGM.policy;
   v.configuredPolicy = gGM.configuredPolicy;
   v.timerArmed = gGM.timerArmed != 0;
   v.capsChanged = gGM.capsChanged != 0;
   v.caps = gGM.caps;
   // Computes what the mode would be now, which can differ from the published one, and also bumps
   // the counters.
   v.computed = ComputeMode();
   return v;
}
