/*
 * Powers the component up and down and keeps its small shared services, with gQEL as the common
 * state. QEL_Init and QEL_Exit bracket the managers that outlive a power cycle. Between them
 * QEL_PowerOn reads the settings, creates the threads and waits for thread qel, then judges
 * success by gQEL.poweredOn, which QEL_ThreadPowerOn sets; a failure leads straight into
 * QEL_PowerOff. The LED and typematic services store the wanted values in gQEL and hand work to
 * poll callbacks, which take the QEL lock and read the values current at that moment.
 */
#include "main/qelMain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "input/qelBackdoorPtr.h"
#include "input/qelHostKey.h"
#include "input/qelKeyboard.h"
#include "input/qelMouse.h"
#include "lib/stateFFP/shaderDumpSM4.h"
#include "backends/winBSOD/winBSOD.h"
#include "main/console/qelConsoleMgr.h"
#include "main/console/qelControlMgr.h"
#include "main/console/qelFrame.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/qelRemoteMgr.h"
#include "main/qelAction.h"
#include "main/qelMemMgr.h"
#include "main/qelMsg.h"
#include "main/qelPollClients.h"
#include "main/qelRoleCommon.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "role/common/qelRoleMain.h"
#include "role/replay/qelRoleReplay.h"
#include "swb/hwinMux.h"
#include "swb/renderMain.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/swbCursor.h"

QELState gQEL;

QELSTAT_DEFINE_TIMER(QEL_ThreadPowerOn);
QELSTAT_DEFINE_TIMER(QEL_ThreadPowerOff);
QELSTAT_DEFINE_TIMER(QEL_USleep);

namespace {

uint64_t SteadyNowUS(void)
{
   return Hostinfo_SystemTimerUS();
}

uint64_t (*gNow)(void) = SteadyNowUS;

constexpr uint32_t kLEDBudget = 100;
constexpr uint64_t kLEDRefillUS = 10000;

void LEDRetry(void *);

void ApplyLEDs(void)
{
   // Before the first apply ledApplied holds no real state, so it counts only together with
   // ledAppliedValid.
   if (gQEL.ledAppliedValid && gQEL.ledApplied == gQEL.ledRequested) {
      return;
   }
   // A refill happens only once the budget is used up, with one change for each full 10000 µs
   // since the last refill, up to 100. After 35000 µs, d / kLEDRefillUS gives 3 changes; the
   // remaining 5000 µs are dropped because the refill time moves to now.
   if (gQEL.ledBudget == 0) {
      uint64_t now = QEL_NowUS();
      uint64_t d = now - gQEL.ledLastRefillUS;
      if (d >= kLEDRefillUS) {
         gQEL.ledLastRefillUS = now;
         gQEL.ledBudget = (int32_t)std::min<uint64_t>(d / kLEDRefillUS, kLEDBudget);
      }
   }
   if (gQEL.ledBudget < 1) {
      auto *pending = reinterpret_cast<std::atomic<uint32_t> *>(&gQEL.ledPending);
      // Only the caller that raises ledPending from 0 queues a retry, so a burst of requests
      // leaves one callback. It sends the newest ledRequested; states in between are skipped.
      if (pending->fetch_add(1) == 0) {
         QELPollClients_Queue(0, LEDRetry, nullptr, kLEDRefillUS);
      }
      return;
   }
   gQEL.ledApplied = gQEL.ledRequested;
   gQEL.ledBudget -= 1;
   gQEL.ledAppliedValid = true;
   QELConsoleMgr_SetLEDs(gQEL.ledApplied);
}

void LEDRetry(void *)
{
   QELSpineQELScope qel;
   // Cleared before ApplyLEDs, which may find the budget still empty and must then be able to
   // queue the next retry.
   reinterpret_cast<std::atomic<uint32_t> *>(&gQEL.ledPending)->store(0);
   ApplyLEDs();
}

void LEDLater(void *)
{
   QELSpineQELScope qel;
   ApplyLEDs();
}

void TypematicApply(void *)
{
   QELSpineQELScope qel;
   // Cleared before the rates are read, so a change that comes later queues a new callback instead
   // of being lost.
   reinterpret_cast<std::atomic<uint8_t> *>(&gQEL.typematicApplyPending)->store(0);
   QELConsoleMgr_SetTypematic(gQEL.typematicAppliedDelay, gQEL.typematicAppliedPeriod);
}

// A negative configured minimum counts as no minimum.
uint32_t Minimum(int32_t configured)
{
   // Without the test, a configured -1 would convert to 4294967295 and win the std::max in
   // QEL_SetTypematicRates.
   return configured < 0 ? 0 : (uint32_t)configured;
}

// The order is GL, host events, QEL. Paths that take only some of these locks keep the same order,
// which prevents two threads from each waiting for the other's lock.
void TakeBigLocks(void)
{
   QELSpineLock_GL();
   QELSpineLock_HostEvents();
   QELSpineLock_QEL();
}

void ReleaseBigLocks(void)
{
   QELSpineLock_QELUnlock();
   QELSpineLock_HostEventsUnlock();
   QELSpineLock_GLUnlock();
}

}  // namespace

uint64_t QEL_NowUS(void)
{
   return gNow();
}

void QEL_SetClockForTest(uint64_t (*now)(void))
{
   // Passing null puts the steady clock back.
   gNow = now != nullptr ? now : SteadyNowUS;
}

void QEL_Log(int verbosity, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   // The low five bits of 0xFE0 are free, so verbosity -8 to 23 give distinct values: 1 becomes
   // 0xFE9 and 3 becomes 0xFEB.
   LogV(0xFE0u | (uint32_t)(verbosity + 8), fmt, ap);
   va_end(ap);
}

void QEL_RequestExit(void)
{
   QELRoleMain_RequestExit();
}

void QEL_InstallDebugHooks(void)
{
#if QEL_BUILD_DEBUG
   // Every rejected SM4/5 stream is listed in the log, at define time too.
   ShaderParse_SetDumpHookSM4(ShaderParseSM4_DumpOnError);
#endif
}

bool QEL_Init(void)
{
   // The hooks go in first, so they are in place before any of the managers below starts.
   QEL_InstallDebugHooks();
   QELSpineLock_Init();
   QELMsg_Init();
   QELSpineLock_GL();
   QELSpineLock_QEL();
   QELPoll_SetInitialised(true);
   QELMemMgr_Init();
   bool ok = QELControlMgr_Init();
   // If the control manager fails, the managers after it are not started and the caller gets
   // false.
   if (ok) {
      KeyboardMapping_Init(QELRoleCommon_Init());
      TextMapping_Init();
      HWinMux_Init();
      SWB_Init();
      ok = QELRemoteMgr_Init();
   }
   QELSpineLock_QELUnlock();
   QELSpineLock_GLUnlock();
   return ok;
}

// Takes the managers down in the reverse of QEL_Init's order. Messages and locks go last, after
// both locks are released, since a held lock must not be destroyed.
void QEL_Exit(void)
{
   QELSpineLock_GL();
   QELSpineLock_QEL();
   QELRemoteMgr_Exit();
   SWB_Exit();
   HWinMux_Exit();
   QELRoleCommon_Exit();
   QELControlMgr_Exit();
   QELMemMgr_Exit();
   QELPoll_SetInitialised(false);
   QELSpineLock_QELUnlock();
   QELSpineLock_GLUnlock();
   QELMsg_Exit();
   QELSpineLock_Exit();
}

bool QEL_PowerOn(void)
{
   Log("QEL PowerOn\n");
   // Must come before the threads exist, because QEL_ThreadPowerOn copies the grab policy out of
   // QELConfig.
   QELConfig_Read();
   gQEL.poweredOn = false;
   gQEL.started = false;
   gQEL.qelThreadRunning = false;
   QELThread_CreateThreads();
   // If the threads could not be created there is nothing to wait for; poweredOn is still false
   // and the failure branch below runs.
   if (QELThread_ThreadsCreated()) {
      QELThread_GoQEL(2);
      QELThreadWaitFor(&gQELThreadQEL, 2);
   }
   if (!gQEL.poweredOn) {
      // In features-output mode the failure is not posted as a message, but the power-off still
      // happens.
      if (!QEL_GetOutputFeatures()) {
         QELMsg_Post(3, "@&!*@*@(msg.qel.powerOnFailed)Failed to initialize the QEL control.\n");
      }
      QEL_PowerOff();
   }
   QELMsg_Flush();
   return gQEL.poweredOn;
}

// Every failure breaks out of the do block to the single exit, which releases the locks and
// publishes the result. Nothing is undone here; components already powered on are left to the
// power-off that QEL_PowerOn starts.
bool QEL_ThreadPowerOn(void)
{
   QELSTAT_SCOPED_TIMER(QEL_ThreadPowerOn);
   QEL_Log(1, "QEL: QEL ThreadPowerOn\n");
   {
      QELSpineQELScope qel;
      QELPoll_Init();
   }
   Log("QEL: SSE2=%d, SSSE3=%d, SSE4_1=%d\n", 1, 1, 1);
   TakeBigLocks();
   bool result = false;
   do {
      QELMemMgr_PowerOn();
      QELConsoleMgr_Init();
      SWB_PowerOn();

      gQEL.ledBudget = kLEDBudget;
      gQEL.ledLastRefillUS = QEL_NowUS();
      gQEL.ledPending = 0;
      // Filled by position, so the order of these settings must follow the member order of
      // QELGrabPolicy.
      gQEL.grabPolicy = {QELConfig.qel_defaultMotionUngrab,
                         QELConfig.qel_defaultMotionGrab,
                         QELConfig.qel_defaultGrabOnKeyPress,
                         QELConfig.qel_defaultGrabOnMouseClick,
                         QELConfig.qel_defaultHideCursorOnUngrab,
                         QELConfig.qel_defaultUngrabIfObscured,
                         QELConfig.qel_defaultAllowKeyboardUngrab,
                         QELConfig.qel_defaultDelayGUIKeyUp,
                         QELConfig.qel_defaultHostShortcutsAreEnabled};
      // QEL_FormatHotKeyModifiers renders these bytes as "Ctrl-Alt-".
      const uint8_t modifiers[4] = {0x19, 0, 0x19, 0};
      memcpy(gQEL.hotKeyModifiers, modifiers, sizeof modifiers);
      QELGrab_Init();

      QELInput_PowerOn();
      QELHostKey_PowerOn();
      QELBackdoorPtr_PowerOn();
      // The keyboard is not powered on when the mouse fails.
      if (!QELMouse_PowerOn() || !QELKeyboard_PowerOn()) {
         break;
      }
      gQEL.hostSelection = nullptr;
      gQEL.hostSelectionLength = 0;
      QELFrame_PowerOn();
      QELRenderOps_PowerOn();

      QEL_Log(1, "QEL: Powering on QELRole\n");
      if (!QELRole_PowerOn()) {
         break;
      }
      HWinMux_PowerOn();

      // The renderer starts with only the GL lock held. The other two are retaken before its
      // result is tested, because the exit path releases all three even after a failure.
      QELSpineLock_QELUnlock();
      QELSpineLock_HostEventsUnlock();
      bool rendererStarted = QELRenderMain_PowerOn();
      QELSpineLock_HostEvents();
      QELSpineLock_QEL();
      if (!rendererStarted) {
         Log("QEL: RenderMain failed to PowerOn\n");
         break;
      }

      SWBWinComp_PowerOn();
      WinBSOD_PowerOn();
      SWBCursor_PowerOn();
      SWBScreenComp_PowerOn();
      QELControlMgr_PowerOn();
      // Set ahead of the last two steps, so code they run already sees the component as powered
      // on; if either fails, the assignment of result below takes it back.
      gQEL.poweredOn = true;

      if (QELKeyBindingMgr_PowerOn() && QELRemoteMgr_PowerOn()) {
         QELThread_PostActions(1u << QELACTION_NOP, false);
         QEL_Log(1, "QEL: Finished QEL ThreadPowerOn\n");
         result = true;
      }
   } while (false);
   ReleaseBigLocks();
   gQEL.poweredOn = result;
   QELThread_SetQELPoweredOn(result);
   return result;
}

void QEL_Start(void)
{
   {
      // The scope ends before QEL_StartThreads, so the threads are not started with the QEL lock
      // held.
      QELSpineQELScope qel;
      gQEL.started = true;
   }
   QEL_StartThreads();
}

void QEL_PowerOff(void)
{
   if (QELThread_ThreadsCreated()) {
      // The other threads stop first, then thread qel is sent on and waited for; destroying comes
      // last, when it has arrived.
      QELThread_StopThreads();
      QELThread_GoQEL(5);
      QELThreadWaitFor(&gQELThreadQEL, 5);
      QELThread_DestroyThreads();
   }
   gQEL.started = false;
}

void QEL_ThreadPowerOff(void)
{
   QELSTAT_SCOPED_TIMER(QEL_ThreadPowerOff);
   // Every step here is safe for a component that never powered on.
   TakeBigLocks();
   // Cleared under all three locks before the teardown, so a holder of any of them sees the
   // component as off before its parts disappear.
   gQEL.poweredOn = false;
   QELThread_SetQELPoweredOn(false);
   QELRemoteMgr_PowerOff();
   QELConsoleMgr_DestroyWindows();
   SWBScreen_DestroyAllScreens();
   if (gQEL.hostSelection != nullptr) {
      QELMM_Free(QELMM_POOL_CLIPBOARD, gQEL.hostSelection);
   }
   gQEL.hostSelection = nullptr;
   gQEL.hostSelectionLength = 0;
   gQEL.hostSelectionSent = false;
   QELControlMgr_PowerOff();
   SWBScreenComp_PowerOff();
   SWBCursor_PowerOff();
   HWinMux_PowerOff();
   // The locks are given up step by step until only GL is held for the renderer's power-off. Host
   // events is not taken again, so the end releases two locks and cannot use ReleaseBigLocks.
   QELSpineLock_HostEventsUnlock();
   WinBSOD_PowerOff();
   SWBWinComp_PowerOff();
   QELSpineLock_QELUnlock();

   QELRenderMain_PowerOff();

   QELSpineLock_QEL();
   QELRole_PowerOff();
   QELRenderOps_PowerOff();
   QELFrame_PowerOff();
   QELMouse_PowerOff();
   QELKeyboard_PowerOff();
   QELBackdoorPtr_PowerOff();
   QELHostKey_PowerOff();
   QELInput_PowerOff();
   QELGrab_Exit();
   SWB_PowerOff();
   QELConsoleMgr_Exit();
   QELMemMgr_PowerOff();
   QELPoll_Exit();
   QELConfig_Free();
   QELSpineLock_QELUnlock();
   QELSpineLock_GLUnlock();
   Log("QEL PowerOff\n");
}

void QEL_SetLEDs(uint32_t state)
{
   gQEL.ledRequested = state;
   ApplyLEDs();
}

void QEL_SetLEDsLater(uint32_t state)
{
   // Stored at once but applied by the callback. Two quick calls queue two callbacks, and the
   // second normally finds nothing left to change.
   gQEL.ledRequested = state;
   QELPollClients_Queue(0, LEDLater, nullptr, 0);
}

void QEL_SetTypematicRates(uint32_t delayUS, uint32_t periodUS)
{
   gQEL.typematicDelay = delayUS;
   gQEL.typematicPeriod = periodUS;
   // The request is kept unchanged beside the applied value. With a minimum of 200000, a delay of
   // 150000 leaves typematicDelay at 150000 and typematicAppliedDelay at 200000.
   uint32_t d = std::max(delayUS, Minimum(QELConfig.qel_minTypematicDelayUS));
   uint32_t p = std::max(periodUS, Minimum(QELConfig.qel_minTypematicPeriodUS));
   QEL_Log(3, "QEL: Setting typematic rates: delay=%u, period=%u\n", d, p);
   gQEL.typematicAppliedDelay = d;
   gQEL.typematicAppliedPeriod = p;
   uint8_t expected = 0;
   // Only a change from 0 to 1 queues the callback; while one is waiting, it will pick up the
   // values just stored.
   if (reinterpret_cast<std::atomic<uint8_t> *>(&gQEL.typematicApplyPending)
          ->compare_exchange_strong(expected, 1)) {
      QELPollClients_Queue(0, TypematicApply, nullptr, 0);
   }
}

bool QEL_IsHostGUIAvailable(void)
{
   return QELConsoleMgr_HasUIFeature();
}

void QEL_AllocHostSelection(void)
{
   // The buffer is allocated once, zeroed, and reused by later selections until power-off frees
   // it.
   if (gQEL.hostSelection == nullptr) {
      gQEL.hostSelection =
         static_cast<char *>(QELMM_SafeCalloc(QELMM_POOL_CLIPBOARD, 1, QEL_HOST_SELECTION_SIZE));
   }
}

void QEL_SetHostSelection(const char *text, size_t length)
{
   if (!QEL_IsHostGUIAvailable()) {
      Warning("QEL set host selection: host GUI not available?!\n");
      return;
   }
   QEL_AllocHostSelection();
   // Longer text is cut to 65436 bytes, so the terminator at index n stays inside the 65444-byte
   // buffer.
   size_t n = std::min(length, QEL_HOST_SELECTION_MAX);
   memcpy(gQEL.hostSelection, text, n);
   gQEL.hostSelection[n] = '\0';
   gQEL.hostSelectionLength = (uint32_t)n;
   gQEL.hostSelectionSent = false;
}

void QEL_NotifyRemoteGrab(int32_t x, int32_t y)
{
   const int32_t xy[2] = {x, y};
   QELBackdoorPtr_NotifyRemoteGrab(xy);
}

void QEL_NotifyRemoteUngrab(void)
{
   QELBackdoorPtr_NotifyRemoteUngrab();
}

void QEL_NotifyRemotePointer(int32_t x, int32_t y, uint64_t value, uint32_t a, uint32_t b)
{
   const QELControlPointerRecord record = {x, y, value, a, b};
   QELControlMgr_SetRemotePointer(&record);
}

// The component's small stand-ins for operations of other roles: two stops,
// four that do nothing, one that answers 0, and the log-file query.
void QEL_NotImplementedStop1(void)
{
   NOT_IMPLEMENTED();
}

void QEL_NotImplementedStop2(void)
{
   NOT_IMPLEMENTED();
}

void QEL_Empty1(void) {}
void QEL_Empty2(void) {}
void QEL_Empty3(void) {}
void QEL_Empty4(void) {}

int QEL_Returns0(void)
{
   return 0;
}

bool QEL_GetLogFileParameters(const char **fileName, int *fd)
{
   return Log_GetFileParameters(fileName, fd);
}

void QEL_NoteInputTime(void)
{
   gQEL.lastInputTimeUS = QEL_NowUS();
}

uint64_t QEL_GetLastInputTime(void)
{
   return gQEL.lastInputTimeUS;
}

void QEL_TimestampNow(uint64_t *record)
{
   record[0] = QEL_NowUS();
}

// Writes each modifier followed by a dash, in the order Ctrl, Shift, Alt, Win. Bit 0x10 means
// either side will do and gives the plain name; without it 0x04 names the right key and 0x01 the
// left, and both may appear. The bytes 0x19, 0, 0x19, 0 give "Ctrl-Alt-".
void QEL_FormatHotKeyModifiers(char *out, size_t size)
{
   static const char *const kNames[4][3] = {
      {"@&!*@*@(msg.key.ctrl)Ctrl", "@&!*@*@(msg.key.rightCtrl)Right Ctrl",
       "@&!*@*@(msg.key.leftCtrl)Left Ctrl"},
      {"@&!*@*@(msg.key.shift)Shift", "@&!*@*@(msg.key.rightShift)Right Shift",
       "@&!*@*@(msg.key.leftShift)Left Shift"},
      {"@&!*@*@(msg.key.alt)Alt", "@&!*@*@(msg.key.rightAlt)Right Alt",
       "@&!*@*@(msg.key.leftAlt)Left Alt"},
      {"@&!*@*@(msg.key.win)Win", "@&!*@*@(msg.key.rightWin)Right Win",
       "@&!*@*@(msg.key.leftWin)Left Win"},
   };
   // With size 0 there is no room even for the terminator, and size - 1 would wrap.
   if (size == 0) {
      return;
   }
   out[0] = '\0';
   auto append = [out, size](const char *msg) {
      // strncat adds a terminator beyond its count, hence the 1 held back; text that does not fit
      // is cut.
      strncat(out, QELMsg_EnglishText(msg), size - 1 - strlen(out));
      strncat(out, "-", size - 1 - strlen(out));
   };
   for (int i = 0; i < 4; i++) {
      uint8_t b = gQEL.hotKeyModifiers[i];
      if (b & 0x10) {
         if (b & 0x05) {
            append(kNames[i][0]);
         }
      } else {
         if (b & 0x04) {
            append(kNames[i][1]);
         }
         if (b & 0x01) {
            append(kNames[i][2]);
         }
      }
   }
}

void QEL_USleep(uint32_t us)
{
   QELSTAT_SCOPED_TIMER(QEL_USleep);
   Util_Usleep(us);
}

bool QEL_ClipPointerToWindow(QELPoint *pos, uint32_t *window, bool clip)
{
   SWBWindowHit hit = SWBWindow_FindAtHostPoint(pos->x, pos->y);
   int32_t rect[4];
   if (!hit.found || !SWBWindow_GetRect(hit.window, rect)) {
      // Neither pos nor window has been written at this point.
      return false;
   }
   *window = hit.window;
   int32_t x = pos->x, y = pos->y;
   if (hit.needsConversion && !SWBWindow_ConvertHostPoint(hit.window, &x, &y)) {
      // The window is reported, but pos keeps the host coordinates it came with.
      return true;
   }
   if (!clip) {
      // Into the window's rectangle: relative to its origin.
      x -= rect[0];
      y -= rect[1];
   } else {
      // Right and bottom are exclusive. With a rectangle from 100 to 300, x = 350 becomes 299
      // here, while the branch above would give 250.
      x = std::max(rect[0], std::min(x, rect[2] - 1));
      y = std::max(rect[1], std::min(y, rect[3] - 1));
   }
   pos->x = x;
   pos->y = y;
   return true;
}
