// The local keyboard: source 0, typematic repeat, the GUI-key release delay
// and the key-sending services.
#include "input/qelKeyboard.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "main/console/qelControlMgr.h"
#include "main/console/qelGrab.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "platform/hostwin/hostwin.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"

namespace {

// Turns key calls into records on one input source and generates the repeats itself. SendKeyLocked
// is the common path: it sends out a GUI release still being held back, then sends or delays the
// new event, then updates the repeat state, where SetTypematicKey sets a deadline and
// ArmTypematicTimer queues a callback. Queued typematic callbacks are never withdrawn, so the
// callback checks key and deadline again under sourceLock. InjectScancode and SendKeyWithModifiers
// use other sources and bypass both the repeat and the GUI delay. Power-on has to come first, as
// it creates the locks and the source.
constexpr uint32_t kLeftGUI = 0x00E30007;
constexpr uint32_t kRightGUI = 0x00E70007;
constexpr uint32_t kCapsLock = 0x00390007;
constexpr uint32_t kScrollLock = 0x00470007;
constexpr uint32_t kPause = 0x00480007;
constexpr uint32_t kNumLock = 0x00530007;
constexpr uint32_t kEntryFlags = QELINPUTENTRY_FLAG_DOWN;   // 0x2
// The value of armedFor while no deadline is armed; it compares later than a real deadline.
constexpr int64_t kNever = INT64_MAX;
// The main loop takes timer delays up to this many microseconds.
constexpr uint64_t kLongestDelayUS = uint64_t(INT64_MAX) / 1000;

struct QELKeyboardState {
   MXUserExclLock *keyboardLock;
   uint8_t backendActive;
   MXUserExclLock *sourceLock;
   QELInputSource *source;
   uint8_t guiReleasePending;
   uint32_t guiReleaseKey;
   uint8_t guiReleaseDown;
   uint32_t typematicKey;
   uint8_t repeating;
   // Goes up with each successful queueing and down with each callback run, so it also counts
   // callbacks whose key has been released since.
   int32_t pendingCallbacks;
   int64_t deadline;
   int64_t armedFor;
};

QELKeyboardState gKbd;

// What the keyboard reads of the console state, each through one accessor.
uint32_t TypematicDelayUS(void) { return gQEL.typematicDelay; }
uint32_t TypematicPeriodUS(void) { return gQEL.typematicPeriod; }
int32_t GUIKeyUpDelayMS(void) { return gQEL.grabPolicy.delayGUIKeyUp; }
bool GrabOnKeyPressEnabled(void) { return gQEL.grabPolicy.grabOnKeyPress != 0; }
uint32_t ConsoleLEDs(void) { return gQEL.ledApplied; }

int64_t NowUS(void)
{
   return int64_t(Hostinfo_SystemTimerUS());
}

// Modifier table order: Control, Shift, Alt, GUI; left key, then right.
constexpr struct {
   uint32_t leftUsage, rightUsage;
} kModifierRows[4] = {{0xE0, 0xE4}, {0xE1, 0xE5}, {0xE2, 0xE6}, {0xE3, 0xE7}};

bool IsModifier(uint32_t code)
{
   uint32_t usage = code >> 16;
   return (code & 0xFFFF) == 7 && usage >= 0xE0 && usage <= 0xE7;
}

void ArmTypematicTimer(void)
{
   if (gKbd.typematicKey == 0) {
      return;
   }
   if (gKbd.pendingCallbacks > 0 && gKbd.armedFor > gKbd.deadline) {
      return;
   }
   // A deadline already past must give 0: with deadline 1000000 and now 1000300 the difference is
   // -300, which as an unsigned delay would be enormous.
   int64_t wait = std::max<int64_t>(0, gKbd.deadline - NowUS());
   // The count rises only when queueing succeeds, because only a callback that runs will lower it
   // again.
   if (QELPollClients_Queue(0, QELKeyboard_TypematicCallback, nullptr, uint64_t(wait)) == 0) {
      gKbd.pendingCallbacks++;
      gKbd.armedFor = gKbd.deadline;
   }
}

// sourceLock held.
void SetTypematicKey(uint32_t code, bool down)
{
   if (QELConfig.qel_disableTypematic) {
      return;
   }
   int64_t now = NowUS();
   // A period of 0 (no rates set yet) means no repeat: the key would
   // otherwise repeat on every main-loop turn.
   if (TypematicPeriodUS() == 0) {
      gKbd.typematicKey = 0;
      gKbd.repeating = 0;
      return;
   }
   // Uses the repeat state as it was before this event: with a delay of 500000 and a period of
   // 40000, the next step is 40000 away once the key repeats and 500000 before that.
   int64_t next = now + int64_t(gKbd.repeating ? TypematicPeriodUS() : TypematicDelayUS());
   // Another press of the repeating key only moves its deadline; it does not go back to the
   // initial delay.
   if (down && code != 0 && code == gKbd.typematicKey) {
      gKbd.deadline = next;
   } else if (down || code == 0) {
      // The latest key pressed takes over the repeat and starts with the full delay. Code 0 comes
      // here as well and stops the repeat, since ArmTypematicTimer does nothing without a key.
      gKbd.typematicKey = code;
      gKbd.repeating = 0;
      gKbd.deadline = now + int64_t(TypematicDelayUS());
   } else {
      // Releasing the repeating key ends the repeat, and an older key still held does not resume.
      // Releasing a different key keeps the repeat but postpones its next step.
      if (code == gKbd.typematicKey) {
         gKbd.typematicKey = 0;
      }
      gKbd.deadline = next;
   }
   ArmTypematicTimer();
}

// Forgets the held-back release without sending it. ReleaseAll can do so because the empty state
// it commits releases that key too. Needs sourceLock.
void CancelGUIRelease(void)
{
   if (gKbd.guiReleasePending) {
      QELPollClients_Remove(0, QELKeyboard_GUIReleaseCallback, nullptr);
      gKbd.guiReleasePending = 0;
   }
}

void SendToSource(uint32_t code, bool down)
{
   // Clears the record flags so that none set for an earlier record goes out with this key.
   gKbd.source->pending->flags = 0;
   QELInputSource_SendKey(gKbd.source, code, down ? 1 : 0, 0, kEntryFlags);
}

// sourceLock held.
void SendKeyLocked(uint32_t code, bool down)
{
   // A delayed GUI release must not be overtaken. With GUI down, GUI up (held back), A down, the
   // GUI release is sent here, before A goes down.
   if (gKbd.guiReleasePending) {
      QELPollClients_Remove(0, QELKeyboard_GUIReleaseCallback, nullptr);
      gKbd.guiReleasePending = 0;
      SendToSource(gKbd.guiReleaseKey, gKbd.guiReleaseDown != 0);
      SetTypematicKey(gKbd.guiReleaseKey, gKbd.guiReleaseDown != 0);
   }
   uint64_t delay = QELKeyboard_GUIReleaseDelayUS();
   // Queueing stands last in the condition, so it is tried only for a GUI release with a delay
   // set. If it fails, the release goes out at once instead of being lost.
   if ((code == kLeftGUI || code == kRightGUI) && !down && delay != 0 &&
       QELPollClients_Queue(0, QELKeyboard_GUIReleaseCallback, nullptr, delay) == 0) {
      gKbd.guiReleaseKey = code;
      gKbd.guiReleaseDown = 0;
      gKbd.guiReleasePending = 1;
   } else {
      SendToSource(code, down);
   }
   // The repeat state follows the event even when the release itself is delayed; otherwise the GUI
   // key would go on repeating during the delay.
   SetTypematicKey(code, down);
}

void SendHIDLocked(uint32_t code, bool down)
{
   MXUser_AcquireExclLock(gKbd.sourceLock);
   SendKeyLocked(code, down);
   MXUser_ReleaseExclLock(gKbd.sourceLock);
}

void ReleaseAll(uint32_t recordFlags)
{
   MXUser_AcquireExclLock(gKbd.sourceLock);
   CancelGUIRelease();
   // Code 0 stops the repeat, so that no callback presses the key again after everything is
   // released.
   SetTypematicKey(0, false);
   gKbd.source->pending->flags = recordFlags;
   QELInputState_Reset(gKbd.source->pending);
   QELInputSource_Commit(gKbd.source);
   QELInputState_Reset(gKbd.source->pending);
   MXUser_ReleaseExclLock(gKbd.sourceLock);
}

void Tap(uint32_t code)
{
   QELKeyboard_SendHIDKey(code, true);
   QELKeyboard_SendHIDKey(code, false);
}

}  // namespace

uint64_t QELKeyboard_GUIReleaseDelayUS(void)
{
   int32_t ms = GUIKeyUpDelayMS();
   if (ms <= 0) {
      return 0;
   }
   // Widened before multiplying, since 3000000 ms is 3000000000 us and does not fit 32 signed
   // bits. A setting of 250 gives 250000.
   return std::min<uint64_t>(uint64_t(ms) * 1000u, kLongestDelayUS);
}

bool QELKeyboard_PowerOn(void)
{
   Log("QEL Keyboard: Powering on QELKeyboard\n");
   // Starts from zero on each power-on, so neither a repeating key nor a held-back release
   // survives from the last power cycle.
   gKbd = QELKeyboardState{};
   gKbd.armedFor = kNever;
   gKbd.sourceLock = MXUser_CreateExclLock("qelKeyboardSourceLock", 1998);
   gKbd.source = QELInputSource_Create(QELINPUT_SOURCE_KEYBOARD, QELINPUT_KIND_KEYBOARD);
   gKbd.keyboardLock = MXUser_CreateExclLock("qelKeyboardLock", 1992);
   VERIFY(gKbd.keyboardLock != nullptr);
   return true;
}

void QELKeyboard_PowerOff(void)
{
   Log_Module(LOG_GROUP_QEL_KEYBOARD, LOG_LEVEL_VERBOSE + 1, "QELKeyboard_PowerOff\n");
   ASSERT(!gKbd.backendActive);
   gKbd.typematicKey = 0;
   // Has to happen before the source is destroyed, because the GUI callback sends through it.
   if (gKbd.guiReleasePending) {
      QELPollClients_Remove(0, QELKeyboard_GUIReleaseCallback, nullptr);
      gKbd.guiReleasePending = 0;
   }
   if (gKbd.source != nullptr) {
      QELInputSource_Destroy(gKbd.source);
      gKbd.source = nullptr;
   }
   MXUser_DestroyExclLock(gKbd.sourceLock);
   gKbd.sourceLock = nullptr;
   MXUser_DestroyExclLock(gKbd.keyboardLock);
   gKbd.keyboardLock = nullptr;
}

void QELKeyboard_Lock(void) { MXUser_AcquireExclLock(gKbd.keyboardLock); }
void QELKeyboard_Unlock(void) { MXUser_ReleaseExclLock(gKbd.keyboardLock); }
bool QELKeyboard_IsLocked(void) { return MXUser_IsCurThreadHoldingExclLock(gKbd.keyboardLock); }
QELInputSource *QELKeyboard_GetSource(void) { return gKbd.source; }

QELKeyboardTypematic QELKeyboard_GetTypematic(void)
{
   return {gKbd.typematicKey, gKbd.repeating != 0, gKbd.pendingCallbacks, gKbd.deadline,
           gKbd.armedFor, gKbd.guiReleasePending != 0};
}

bool QELKeyboard_Grab(void)
{
   QELKeyboard_Lock();
   ASSERT(!gKbd.backendActive);
   Log_Module(LOG_GROUP_QEL_KEYBOARD, LOG_LEVEL_VERBOSE + 1, "QELKeyboard_Grab\n");
   // The host-window back end holds the keyboard grab; the headless one refuses it.
   if (!HostWin_GrabInput(HOSTWIN_GRAB_KEYBOARD)) {
      Log("QEL Keyboard: Unable to grab the keyboard: No keyboard input backend found.\n");
   }
   QELKeyboard_Unlock();
   // False whatever the host window answered; its answer decides only whether the message is
   // logged.
   return false;
}

void QELKeyboard_Ungrab(bool) {}

void QELKeyboard_SetLEDs(uint32_t)
{
   QELKeyboard_Lock();
   Log_Module(LOG_GROUP_QEL_KEYBOARD, LOG_LEVEL_VERBOSE + 1, "QELKeyboard_SetLEDs\n");
   QELKeyboard_Unlock();
}

void QELKeyboard_GUIReleaseCallback(void *)
{
   MXUser_AcquireExclLock(gKbd.sourceLock);
   // A callback can be waiting for sourceLock while a key event sends the release. The cleared
   // flag then keeps it from being sent twice.
   if (gKbd.guiReleasePending) {
      gKbd.guiReleasePending = 0;
      SendToSource(gKbd.guiReleaseKey, gKbd.guiReleaseDown != 0);
   }
   MXUser_ReleaseExclLock(gKbd.sourceLock);
}

void QELKeyboard_TypematicCallback(void *)
{
   MXUser_AcquireExclLock(gKbd.sourceLock);
   int64_t now = NowUS();
   uint32_t key = 0;
   // The key was released or cancelled after this callback was queued.
   if (gKbd.typematicKey == 0) {
      Log_Module(LOG_GROUP_QEL_KEYBOARD, 4, "QEL: spurious typematic callback\n");
   } else if (now < gKbd.deadline) {
      Log_Module(LOG_GROUP_QEL_KEYBOARD, 4, "QEL: typematic callback early by %u us\n",
                 uint32_t(gKbd.deadline - now));
   } else {
      gKbd.repeating = 1;
      // Counts from now, not from the missed deadline, so a late callback causes no burst of
      // catch-up repeats: due at 500000, run at 512000, period 40000, next at 552000.
      gKbd.deadline = now + int64_t(TypematicPeriodUS());
      key = gKbd.typematicKey;
   }
   gKbd.pendingCallbacks--;
   // If other callbacks are still queued, this value makes ArmTypematicTimer return without adding
   // one. Surplus callbacks thus run out, and the last one arms the timer again.
   gKbd.armedFor = kNever;
   ArmTypematicTimer();
   if (key != 0) {
      // Goes straight to the source: SendKeyLocked would move the new deadline once more and push
      // out a held-back GUI release.
      SendToSource(key, true);
   }
   MXUser_ReleaseExclLock(gKbd.sourceLock);
}

void QELKeyboard_SendHIDKey(uint32_t code, bool down)
{
   // Code 0 would reach SetTypematicKey as "no key" and stop a repeat in progress.
   if (code == 0) {
      return;
   }
   SendHIDLocked(code, down);
}

void QELKeyboard_SendScancode(uint16_t scancode, bool down)
{
   if (scancode == 0) {
      return;
   }
   uint32_t code = KeyboardMapping_VScanToHID(scancode);
   if (code == 0) {
      return;
   }
   SendHIDLocked(code, down);
}

void QELKeyboard_KBLRSendKey(uint32_t code, bool down)
{
   if (code == 0) {
      return;
   }
   MXUser_AcquireExclLock(gKbd.sourceLock);
   // Drops a press of the key already repeating here, so a sender that repeats by itself neither
   // doubles the repeats nor postpones the deadline. The test needs sourceLock, which guards
   // typematicKey.
   if (!(down && code == gKbd.typematicKey)) {
      SendKeyLocked(code, down);
   }
   MXUser_ReleaseExclLock(gKbd.sourceLock);
}

void QELKeyboard_InjectScancode(const QELScancodeEvent *event, uint32_t entryFlags)
{
   QEL_Lock();
   uint32_t code = KeyboardMapping_VScanToHID(event->scancode);
   if (code != 0) {
      // Uses the core keyboard source, so an injected key held down gets no repeat from here.
      QELInputSource_SendKey(QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD), code,
                             event->down ? 1 : 0, 0, entryFlags);
   }
   QEL_Unlock();
}

void QELKeyboard_ReleaseAllKeys(void) { ReleaseAll(0); }
void QELKeyboard_ReleaseAllKeysOnUngrab(void) { ReleaseAll(QELINPUTSTATE_FLAG_RESET); }

void QELKeyboard_SendKeyWithModifiers(uint32_t code, uint8_t modifierMask, uint32_t entryFlags)
{
   ASSERT(QEL_IsLocked());
   QELInputSource *s = QELInputSource_Create(QELINPUT_SOURCE_MODIFIER_SENDER, QELINPUT_KIND_KEYBOARD);
   for (const auto &row : kModifierRows) {
      // All eight modifiers are listed, the unwanted ones with value 0, which makes the set exact.
      // Mask 0x02 gives usage 0xE1 the value 1 and the other seven 0.
      for (uint32_t usage : {row.leftUsage, row.rightUsage}) {
         uint32_t bit = 1u << (usage - 0xE0);
         QELInputEntry e{QELInput_HIDCode(7, usage), entryFlags, (modifierMask & bit) ? 1 : 0};
         QELInputState_AddEntry(s->pending, &e);
      }
   }
   QELInputEntry key{code, entryFlags | QELINPUTENTRY_FLAG_KEYPRESS, 1};
   QELInputState_AddEntry(s->pending, &key);
   QELInputSource_Commit(s);
   // Committing the emptied state right after the press releases the key and its modifiers before
   // the temporary source goes away.
   QELInputState_Reset(s->pending);
   QELInputSource_Commit(s);
   QELInputState_Reset(s->pending);
   QELInputSource_Destroy(s);
}

bool QELKeyboard_TypeString(const char *text)
{
   ASSERT(QEL_IsLocked());
   if (text == nullptr || text[0] == '\0') {
      return true;
   }
   uint32_t code;
   bool shift;
   // Checks the whole text before sending anything, so a character without a mapping makes the
   // call fail with nothing typed.
   for (const char *c = text; *c != '\0'; c++) {
      if (!TextMapping_ASCIIToHID(*c, &code, &shift)) {
         return false;
      }
   }
   for (const char *c = text; *c != '\0'; c++) {
      TextMapping_ASCIIToHID(*c, &code, &shift);
      // Each character is its own press and release, with bit 0x02 (usage 0xE1, left Shift) set
      // where the mapping asks for it.
      QELKeyboard_SendKeyWithModifiers(code, shift ? 0x02 : 0x00, 0);
   }
   return true;
}

void QELKeyboard_GrabOnKeyPress(uint32_t window, uint32_t code, bool down, uint8_t modifierMask)
{
   ASSERT(QEL_IsLocked());
   if (!down || code == 0 || !GrabOnKeyPressEnabled()) {
      return;
   }
   // Modifiers and lock keys alone do not start a grab, and neither does a key while already
   // grabbed.
   if (QEL_IsGrabbed() || IsModifier(code) || code == kCapsLock || code == kScrollLock ||
       code == kNumLock || code == kPause) {
      return;
   }
   QELPoint pos = {0, 0};
   uint32_t w = window;
   // If this fails, neither the key nor the grab happens. Otherwise pos and w go on to the grab
   // below.
   if (!QEL_ClipPointerToWindow(&pos, &w, false)) {
      return;
   }
   // The key that triggers the grab is delivered first, so it is not lost to the console.
   QELKeyboard_SendKeyWithModifiers(code, modifierMask, kEntryFlags);
   QEL_Grab(QELGRAB_KEY_PRESS, w, pos.x, pos.y);
}

void QELKeyboard_SyncLockKeys(uint32_t hostLEDs)
{
   ASSERT(QEL_IsLocked());
   // Set bits mark the locks that differ. Host 0x6 against console 0x2 leaves 0x4, so only Caps
   // Lock is tapped, which toggles it, provided its setting is on.
   uint32_t diff = hostLEDs ^ ConsoleLEDs();
   QELControlMgr_NotifyLockKeys((hostLEDs & 0x2) != 0, (hostLEDs & 0x4) != 0, (hostLEDs & 0x1) != 0);
   if (QELConfig.qel_keyboard_syncNumLockAtGrab && (diff & 0x2) != 0) {
      Tap(kNumLock);
   }
   if (QELConfig.qel_keyboard_syncCapsLockAtGrab && (diff & 0x4) != 0) {
      Tap(kCapsLock);
   }
   if (QELConfig.qel_keyboard_syncScrollLockAtGrab && (diff & 0x1) != 0) {
      Tap(kScrollLock);
   }
}
