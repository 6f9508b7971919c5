// Stand-in of the input pipeline and the screen/window backend: power-ons
// succeed, there are no screens or windows, no presentation backend, and the
// operations that this system does not implement stop with VERIFY.

#include "main/qelNeighbours.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/panic.h"

#define REC(name) QELStubLog_Record(name)

QEL_STUB bool QELMouse_PowerOn(void) { REC("QELMouse_PowerOn"); return !gQELStubKnobs.failMouse; }
QEL_STUB void QELMouse_PowerOff(void) { REC("QELMouse_PowerOff"); }
QEL_STUB bool QELKeyboard_PowerOn(void) { REC("QELKeyboard_PowerOn"); return !gQELStubKnobs.failKeyboard; }
QEL_STUB void QELKeyboard_PowerOff(void) { REC("QELKeyboard_PowerOff"); }
QEL_STUB void QELInput_PowerOn(void) { REC("QELInput_PowerOn"); }
QEL_STUB void QELInput_PowerOff(void) { REC("QELInput_PowerOff"); }
QEL_STUB void QELHostKey_PowerOn(void) { REC("QELHostKey_PowerOn"); }
QEL_STUB void QELHostKey_PowerOff(void) { REC("QELHostKey_PowerOff"); }
QEL_STUB void QELBackdoorPtr_PowerOn(void) { REC("QELBackdoorPtr_PowerOn"); }
QEL_STUB void QELBackdoorPtr_PowerOff(void) { REC("QELBackdoorPtr_PowerOff"); }
QEL_STUB void QELBackdoorPtr_NotifyRemoteGrab(const int32_t *) { REC("QELBackdoorPtr_NotifyRemoteGrab"); }
QEL_STUB void QELBackdoorPtr_NotifyRemoteUngrab(void) { REC("QELBackdoorPtr_NotifyRemoteUngrab"); }
QEL_STUB void HWinMux_Init(void) { REC("HWinMux_Init"); }
QEL_STUB void HWinMux_Exit(void) { REC("HWinMux_Exit"); }
QEL_STUB void HWinMux_PowerOn(void) { REC("HWinMux_PowerOn"); }
QEL_STUB void HWinMux_PowerOff(void) { REC("HWinMux_PowerOff"); }
QEL_STUB void HWinMux_SharedSurfaceReady(void) { REC("HWinMux_SharedSurfaceReady"); }
QEL_STUB bool HWinMux_IsBackendStarted(void) { return false; }
QEL_STUB bool SWB_Init(void) { REC("SWB_Init"); return true; }
QEL_STUB void SWB_Exit(void) { REC("SWB_Exit"); }
QEL_STUB void SWB_PowerOn(void) { REC("SWB_PowerOn"); }
QEL_STUB void SWB_PowerOff(void) { REC("SWB_PowerOff"); }
QEL_STUB void SWB_ProcessAction(void) { REC("SWB_ProcessAction"); }
QEL_STUB void SWBCursor_PowerOn(void) { REC("SWBCursor_PowerOn"); }
QEL_STUB void SWBCursor_PowerOff(void) { REC("SWBCursor_PowerOff"); }
QEL_STUB void SWBCursor_ProcessAction(void) { REC("SWBCursor_ProcessAction"); }
QEL_STUB void SWBScreenComp_PowerOn(void) { REC("SWBScreenComp_PowerOn"); }
QEL_STUB void SWBScreenComp_PowerOff(void) { REC("SWBScreenComp_PowerOff"); }
QEL_STUB void SWBWinComp_PowerOn(void) { REC("SWBWinComp_PowerOn"); }
QEL_STUB void SWBWinComp_PowerOff(void) { REC("SWBWinComp_PowerOff"); }
// No screen is ever defined here, so there is nothing to destroy.
QEL_STUB void SWBScreen_DestroyAllScreens(void) { REC("SWBScreen_DestroyAllScreens"); }
QEL_STUB void SWBScreen_DefineScreen(const void *) { VERIFY(false); }
QEL_STUB void SWBScreen_DestroyScreen(void *) { VERIFY(false); }
QEL_STUB void QELInputSource_Commit(void *) { VERIFY(false); }
QEL_STUB void SWBWindow_1HzPoll(uint32_t) { REC("SWBWindow_1HzPoll"); }
QEL_STUB uint32_t SWBQuery_GetNumWindows(void) { return 0; }
QEL_STUB void QELRemapper_ProcessAction(void) { REC("QELRemapper_ProcessAction"); }
QEL_STUB void QELGamingMouse_UpdateRemoteHint(const uint8_t *) { REC("QELGamingMouse_UpdateRemoteHint"); }

QEL_STUB void QELInputConverter_Init(QELInputConverter *conv)
{
   REC("QELInputConverter_Init");
   *conv = {};
   conv->initialised = true;
}

QEL_STUB void QELInputConverter_Exit(QELInputConverter *conv)
{
   REC("QELInputConverter_Exit");
   conv->initialised = false;
}

// Keyboard state: byte 0 of the state is one pressed HID usage (0 = none).
QEL_STUB void QELInputConverter_ConvertKeyboard(QELInputConverter *, const QELInputState *state,
                                                void (*keyCb)(uint32_t usage, bool down))
{
   REC("QELInputConverter_ConvertKeyboard");
   if (state->state[0] != 0) {
      keyCb(state->state[0], true);
   }
}

QEL_STUB void QELInputConverter_ConvertPointer(QELInputConverter *, const QELInputState *state,
                                               void (*ptrCb)(const void *event), int)
{
   REC("QELInputConverter_ConvertPointer");
   ptrCb(state);
}

QEL_STUB uint32_t QELInputState_GetKind(const QELInputState *state)
{
   return state->kind;
}

QEL_STUB void QELInputState_FreeChain(QELInputState *)
{
   REC("QELInputState_FreeChain");
}

// HID keyboard usages 4..0xE7 have scan codes; others have none.
QEL_STUB uint32_t KeyboardMapping_HIDToVScan(uint32_t usage)
{
   return usage >= 4 && usage <= 0xE7 ? usage : 0;
}

QEL_STUB bool KeyboardMapping_Init(bool) { REC("KeyboardMapping_Init"); return true; }
QEL_STUB void TextMapping_Init(void) { REC("TextMapping_Init"); }

// No windows: the pointer is never over one.
QEL_STUB QELWindowHit SWBWindow_FindAtHostPoint(int32_t, int32_t) { return {false, false, 0}; }
QEL_STUB bool SWBWindow_ConvertHostPoint(uint32_t, int32_t *, int32_t *) { return false; }
QEL_STUB bool SWBWindow_GetRect(uint32_t, int32_t *) { return false; }
