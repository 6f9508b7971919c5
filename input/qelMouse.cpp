// The local mouse: source 1, keypress edges across reports, grab refusal.
#include "input/qelMouse.h"

#include "main/console/qelGrab.h"
#include "main/qelLocks.h"
#include "platform/hostwin/hostwin.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"

namespace {

// Builds pointer records on one input source and marks which buttons and controls went down since
// the previous report. SendEvent and SendTouch fill the pending state under sourceLock, let
// SetControls and SetButtons add an entry for what is down, then commit and reset it. The edges
// come from comparing with lastButtons, lastInRange and lastInvert, so both paths must go through
// these helpers to keep them in step. SendReport instead hands its event to the core pointer
// source under the qel lock and leaves this state alone. The source and locks exist only between
// power-on and power-off.
struct QELMouseState {
   uint8_t backendActive;
   QELInputSource *source;
   uint32_t lastButtons;
   uint8_t lastInRange;
   uint8_t lastInvert;
   MXUserExclLock *mouseLock;
   MXUserExclLock *sourceLock;
};

QELMouseState gMouse;

// Added to an entry only on the report in which the control goes down; while it stays down, the
// entry is repeated without it.
constexpr uint32_t kKeypress = 0x8000;
constexpr uint32_t kInRangeCode = 0x0032000D;
constexpr uint32_t kInvertCode = 0x003C000D;

void AddDown(uint32_t code, bool edge)
{
   QELInputEntry entry{code, QELINPUTENTRY_FLAG_DOWN | (edge ? kKeypress : 0u), 1};
   QELInputState_AddEntry(gMouse.source->pending, &entry);
}

// sourceLock held.
void SetControls(int32_t pressure, uint8_t inRange, uint8_t invert)
{
   gMouse.source->pending->pressure = pressure;
   if (inRange) {
      AddDown(kInRangeCode, !gMouse.lastInRange);
   }
   if (invert) {
      AddDown(kInvertCode, !gMouse.lastInvert);
   }
   gMouse.lastInRange = inRange != 0;
   gMouse.lastInvert = invert != 0;
}

// sourceLock held.
void SetButtons(uint32_t mask)
{
   for (uint32_t b = 0; b < 32; b++) {
      if (mask & (1u << b)) {
         // Bit b becomes usage b + 1 on page 9. With mask 0x5 after 0x1, bit 0 gives 0x00010009
         // without an edge and bit 2 gives 0x00030009 with one.
         AddDown((b + 1) * 65536u + 9u, !(gMouse.lastButtons & (1u << b)));
      }
   }
   gMouse.lastButtons = mask;
}

void CommitAndReset(void)
{
   QELInputSource_Commit(gMouse.source);
   // Emptied after each commit, so a button released by the next report does not linger as an
   // entry from this one.
   QELInputState_Reset(gMouse.source->pending);
}

}  // namespace

bool QELMouse_PowerOn(void)
{
   Log("QEL Mouse: Powering on QELMouse\n");
   // Clears the previous buttons too, so the first report after power-on marks each button that is
   // down as newly pressed.
   gMouse = QELMouseState{};
   gMouse.mouseLock = MXUser_CreateExclLock("qelMouseLock", 1992);
   gMouse.sourceLock = MXUser_CreateExclLock("qelMouseSourceLock", 1998);
   gMouse.source = QELInputSource_Create(QELINPUT_SOURCE_MOUSE, QELINPUT_KIND_POINTER);
   return true;
}

void QELMouse_PowerOff(void)
{
   Log_Module(LOG_GROUP_QEL_MOUSE, LOG_LEVEL_VERBOSE + 1, "QELMouse_PowerOff\n");
   ASSERT(!gMouse.backendActive);
   if (gMouse.source != nullptr) {
      QELInputSource_Destroy(gMouse.source);
      gMouse.source = nullptr;
   }
   MXUser_DestroyExclLock(gMouse.mouseLock);
   gMouse.mouseLock = nullptr;
   MXUser_DestroyExclLock(gMouse.sourceLock);
   gMouse.sourceLock = nullptr;
}

void QELMouse_Lock(void) { MXUser_AcquireExclLock(gMouse.mouseLock); }
void QELMouse_Unlock(void) { MXUser_ReleaseExclLock(gMouse.mouseLock); }
bool QELMouse_IsLocked(void) { return MXUser_IsCurThreadHoldingExclLock(gMouse.mouseLock); }
QELInputSource *QELMouse_GetSource(void) { return gMouse.source; }

bool QELMouse_Grab(void)
{
   QELMouse_Lock();
   ASSERT(!gMouse.backendActive);
   Log_Module(LOG_GROUP_QEL_MOUSE, LOG_LEVEL_VERBOSE + 1, "QELMouse_Grab\n");
   // The host-window back end holds the pointer grab; the headless one refuses it.
   if (!HostWin_GrabInput(HOSTWIN_GRAB_POINTER)) {
      Log("QEL Mouse: Unable to grab the mouse: No mouse input backend found.\n");
   }
   QELMouse_Unlock();
   // The result is false even when the host window accepts the grab; only the log message depends
   // on its answer.
   return false;
}

void QELMouse_Ungrab(bool)
{
   ASSERT(!gMouse.backendActive);
}

void QELMouse_ModeChanged(uint8_t)
{
   QELMouse_Lock();
   ASSERT(!gMouse.backendActive);
   QELMouse_Unlock();
}

void QELMouse_SendEvent(const QELPointerEvent *event)
{
   MXUser_AcquireExclLock(gMouse.sourceLock);
   QELInputState *p = gMouse.source->pending;
   p->targetId = -1;
   p->absolute = event->absolute != 0;
   p->x = event->x;
   p->y = event->y;
   p->flags = 0x2;
   p->wheel = event->wheel;
   p->pan = event->pan;
   SetControls(event->pressure, event->inRange, event->invert);
   SetButtons(event->buttons);
   CommitAndReset();
   MXUser_ReleaseExclLock(gMouse.sourceLock);
   // Called once sourceLock is released, so the stall check does not run inside it.
   QELGrab_CheckInputStall();
}

void QELMouse_SendTouch(const QELTouchContact *contacts, int32_t count, uint8_t inRange,
                        uint32_t buttons, uint32_t flags)
{
   // Checked before the lock is taken and before the copy loop, which would otherwise write past
   // the record's contacts. A count of 0 is valid and sends just the In Range state and buttons.
   VERIFY(count >= 0 && count <= static_cast<int32_t>(QELINPUTSTATE_MAX_CONTACTS));
   MXUser_AcquireExclLock(gMouse.sourceLock);
   QELInputState *p = gMouse.source->pending;
   p->targetId = -1;
   p->absolute = 1;
   p->flags = flags | 0x2 | 0x1000;
   for (int32_t i = 0; i < count; i++) {
      p->contacts[i] = contacts[i];
   }
   // Touch carries neither pressure nor Invert. Passing 0 also clears lastInvert, so Invert in a
   // later pointer event counts as a new edge.
   SetControls(0, inRange, 0);
   SetButtons(buttons);
   p->contactCount = count;
   CommitAndReset();
   MXUser_ReleaseExclLock(gMouse.sourceLock);
   QELGrab_CheckInputStall();
}

void QELMouse_ReleaseButtons(void)
{
   MXUser_AcquireExclLock(gMouse.sourceLock);
   QELInputState_Reset(gMouse.source->pending);
   // A state committed without entries reports every button as up.
   QELInputSource_Commit(gMouse.source);
   MXUser_ReleaseExclLock(gMouse.sourceLock);
}

void QELMouse_SendReport(const QELPointerReport *report, uint32_t flags)
{
   QEL_Lock();
   // Works on a copy, so resolving the position does not alter the caller's report.
   QELPointerReport r = *report;
   QELPointerReport_ResolvePosition(&r, flags);
   QELPointerEvent e;
   QELPointerEvent_Init(&e);
   e.absolute = r.absolute;
   e.x = r.x;
   e.y = r.y;
   // Packs the five button fields into a mask with button1 in bit 0: button1 and button3 down give
   // 0x5. The wheel below is the negated dz cut to its low byte, so dz 1 becomes 0xFF, which reads
   // as -1.
   e.buttons = static_cast<uint16_t>((r.button1 ? 0x1 : 0) | (r.button2 ? 0x2 : 0) |
                                     (r.button3 ? 0x4 : 0) | (r.button4 ? 0x8 : 0) |
                                     (r.button5 ? 0x10 : 0));
   // Negated in 64 bits: -INT32_MIN does not fit 32.
   e.wheel = static_cast<int8_t>(static_cast<uint8_t>(-static_cast<int64_t>(r.dz) & 0xFF));
   QELInputSource_SendPointer(QELInput_GetCoreSource(QELINPUT_KIND_POINTER), &e, flags);
   QEL_Unlock();
}
