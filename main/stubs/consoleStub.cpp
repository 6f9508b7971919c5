// Stand-in of the console-side services (frame pacing, console state,
// control connection, grab and release, key bindings, remote console
// manager): lifecycle and action entry points that record their calls, with
// knobs that make them fail. The program links the real modules
// (main/console/); the spine's own tests and the stand-in program keep these
// to drive the spine's failure paths.

#include <string>

#include "main/console/qelConsoleMgr.h"
#include "main/console/qelControlMgr.h"
#include "main/console/qelFrame.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/qelRemoteMgr.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/panic.h"

// Takes a C string, so the stubs that build their text in a std::string pass it through c_str().
#define REC(name) QELStubLog_Record(name)

QEL_STUB void QELFrame_PowerOn(void) { REC("QELFrame_PowerOn"); }
QEL_STUB void QELFrame_PowerOff(void) { REC("QELFrame_PowerOff"); }
QEL_STUB void QELFrame_DoEndFrame(void) { REC("QELFrame_DoEndFrame"); }
// Leaves no record, unlike the other frame stubs, so a test cannot see this call in the log.
QEL_STUB void QELFrame_SetWatching(uint32_t, bool) {}
QEL_STUB void QELFrame_EndFrameRateLimited(void) { REC("QELFrame_EndFrameRateLimited"); }
QEL_STUB void QELConsoleMgr_Init(void) { REC("QELConsoleMgr_Init"); }
QEL_STUB void QELConsoleMgr_Exit(void) { REC("QELConsoleMgr_Exit"); }
QEL_STUB void QELConsoleMgr_DestroyWindows(void) { REC("QELConsoleMgr_DestroyWindows"); }
// The LED mask is dropped and only the name is recorded; the keyboard stub for LEDs does record
// its value.
QEL_STUB void QELConsoleMgr_SetLEDs(uint32_t) { REC("QELConsoleMgr_SetLEDs"); }
// The arguments become part of the recorded text, so a test can check them. A delay of 500000 and
// a period of 33333 give "QELConsoleMgr_SetTypematic(500000,33333)", with no space after the
// comma.
QEL_STUB void QELConsoleMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS)
{
   std::string call = "QELConsoleMgr_SetTypematic(" + std::to_string(delayUS) + "," +
                      std::to_string(periodUS) + ")";
   REC(call.c_str());
}
QEL_STUB void QELConsoleMgr_ResendState(void) { REC("QELConsoleMgr_ResendState"); }
// Answers straight from the knob and records nothing, so queries do not add entries between the
// recorded calls.
QEL_STUB bool QELConsoleMgr_HasUIFeature(void) { return gQELStubKnobs.hostGUIAvailable; }
QEL_STUB void QELConsoleMgr_CursorPosChanged(void) { REC("QELConsoleMgr_CursorPosChanged"); }
QEL_STUB void QELConsoleMgr_CursorChanged(void) { REC("QELConsoleMgr_CursorChanged"); }
QEL_STUB void QELControlMgr_NotifyCursorWarp(void) { REC("QELControlMgr_NotifyCursorWarp"); }
QEL_STUB void QELControlMgr_NotifyUngrab(void) { REC("QELControlMgr_NotifyUngrab"); }
QEL_STUB void QELRemoteMgr_ForwardPointerPos(int32_t x, int32_t y)
{
   // The temporary string lives until the end of the full expression, so the pointer from c_str()
   // stays valid during the call. Negative positions keep their sign: -5 and 10 end the text with
   // "(-5,10)".
   REC(("QELRemoteMgr_ForwardPointerPos(" + std::to_string(x) + "," + std::to_string(y) + ")").c_str());
}
// The call is recorded before the knob is read, so a failed init appears in the log too. The knob
// is negated because true means success.
QEL_STUB bool QELControlMgr_Init(void) { REC("QELControlMgr_Init"); return !gQELStubKnobs.failControlMgrInit; }
QEL_STUB void QELControlMgr_Exit(void) { REC("QELControlMgr_Exit"); }
QEL_STUB void QELControlMgr_PowerOn(void) { REC("QELControlMgr_PowerOn"); }
QEL_STUB void QELControlMgr_PowerOff(void) { REC("QELControlMgr_PowerOff"); }
// Reads the record without a null test, so the caller must pass a real one. The values are written
// in the order x, y, value, a, b.
QEL_STUB void QELControlMgr_SetRemotePointer(const QELControlPointerRecord *r)
{
   std::string call = "QELControlMgr_SetRemotePointer(" + std::to_string(r->x) + "," +
                      std::to_string(r->y) + "," + std::to_string(r->value) + "," +
                      std::to_string(r->a) + "," + std::to_string(r->b) + ")";
   REC(call.c_str());
}
QEL_STUB void QELGrab_Init(void) { REC("QELGrab_Init"); }
QEL_STUB void QELGrab_Exit(void) { REC("QELGrab_Exit"); }
QEL_STUB void QELGrab_1HzPoll(void) { REC("QELGrab_1HzPoll"); }

QEL_STUB void QEL_Release(bool)
{
   // Recorded before the panic, so the log already holds the call when the failure path starts.
   REC("QEL_Release");
   if (gQELStubKnobs.releasePanics) {
      Panic("QEL_Release: stand-in asked to fail\n");
   }
}

QEL_STUB void QEL_Ungrab(bool) { REC("QEL_Ungrab"); }
// A failure knob set to true makes this return false after recording, as in the two remote manager
// stubs below.
QEL_STUB bool QELKeyBindingMgr_PowerOn(void) { REC("QELKeyBindingMgr_PowerOn"); return !gQELStubKnobs.failKeyBindings; }
QEL_STUB void QELKeyBindingMgr_RunPending(void) { REC("QELKeyBindingMgr_RunPending"); }
QEL_STUB bool QELRemoteMgr_Init(void) { REC("QELRemoteMgr_Init"); return !gQELStubKnobs.failRemoteMgrInit; }
QEL_STUB void QELRemoteMgr_Exit(void) { REC("QELRemoteMgr_Exit"); }
QEL_STUB bool QELRemoteMgr_PowerOn(void) { REC("QELRemoteMgr_PowerOn"); return !gQELStubKnobs.failRemoteMgr; }
QEL_STUB void QELRemoteMgr_PowerOff(void) { REC("QELRemoteMgr_PowerOff"); }
QEL_STUB void QELRemoteMgr_1HzPoll(void) { REC("QELRemoteMgr_1HzPoll"); }
