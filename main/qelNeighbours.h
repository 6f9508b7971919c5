// What the spine calls in the Parts around it: input pipeline and
// screen/window backend, replay role hooks, render-ops layer and renderer
// selection, blue-screen detector, the console-side services and the sandbox
// channel. Until those modules exist the recording stand-ins of main/stubs/
// define these functions; each module that lands takes its own group over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qelbase/log.h"
#include "input/qelInputConverter.h"  // input records, core, sources and converters
#include "swb/hwinMux.h"  // the host-window mux
#include "swb/swb.h"  // screens, windows and the pointer-clip lookups
#include "swb/swbComp.h"  // screen and window compositors, their frame steps
#include "swb/swbCursor.h"  // the SWB cursor
#include "input/qelBackdoorPtr.h"      // the backdoor pointer
#include "input/qelCursorPosition.h"  // the cursor position
#include "input/qelHostKey.h"  // host keys
#include "input/qelRemapper.h"  // the key remapper and its action

// Input pipeline and screen/window backend.
bool QELMouse_PowerOn(void);
void QELMouse_PowerOff(void);
bool QELKeyboard_PowerOn(void);
void QELKeyboard_PowerOff(void);
void QELGamingMouse_UpdateRemoteHint(const uint8_t hint[2]);

// What the console-side services call: keyboard, mouse, cursor and the key
// remapper. Handles returned by the remapper, the host keys and
// the one-to-one mapper are opaque to their callers.
void QELKeyboard_SetLEDs(uint32_t leds);
void QELKeyboard_ReleaseAllKeys(void);
void QELKeyboard_ReleaseAllKeysOnUngrab(void);
void QELKeyboard_KBLRSendKey(uint32_t key, bool down);
void QELKeyboard_Ungrab(bool release);
void QELMouse_Ungrab(bool release);
void QELKeyDelayer_SetEatKeys(uint8_t mask);
void QELKeyDelayer_DropDelayedModKeys(void);
void QELKeyDelayer_SetHotKeyModifiers(uint8_t mask);
void QELHostCursor_SetCursorGrabAllowed(bool allowed);
void QELGamingMouse_SetPolicy(uint32_t policy);
bool QELGamingMouse_IsAbsolute(void);
void QELOneToOneMapper_SetMapping(uint32_t kind, uint32_t from, uint32_t to);
void QELQuote_SetBinding(bool enable, const uint8_t modifiers[4], const uint32_t *key);

// Replay role hooks.
bool QELRole_PowerOn(void);
void QELRole_PowerOff(void);
void QELRole_LatePowerOn(void);
void QELRole_SVGAThreadStart(void);
void QELRole_SVGAThreadStop(void);
void QELRole_SVGAThreadRun(void);
bool QELRole_SVGAThreadHasWork(void);
void QELRole_SVGAThreadPreSleep(void);
void QELRole_SVGAThreadPostSleep(void);
void QELRole_DrainFences(void);
void QELRole_CheckCaches(void);
void QELRole_SharedSurfaceReady(void);

// Render-ops layer, renderer selection, recording, blue-screen detector.
void QELRenderOps_PowerOn(void);
void QELRenderOps_PowerOff(void);
uint32_t QELRenderOps_GetCapMask(void);
// True while fence entries with actions are queued (counts
// QELRenderOps_IsPollingNeeded).
bool QELRenderOps_IsPollingNeeded(void);
void QELRenderOps_Poll(void);
bool QELRenderMain_PowerOn(void);
void QELRenderMain_PowerOff(void);
int QELRenderMain_GetCurrentRenderer(void);
uint32_t QELRenderMain_GetDescriptionFirstField(void);
void QELRenderMain_ApplyRecordMode(void);
void QELRenderMain_ResetRenderer(void);
void QELRenderMain_1HzPoll(uint32_t ticks);
void QELRenderRecord_RequestMode(int mode);
void QEL_LostRenderer(void);

// Console-side services: frame pacing, console, control connection, grab,
// key bindings, remote console manager.
void QELFrame_PowerOn(void);
void QELFrame_PowerOff(void);
void QELFrame_DoEndFrame(void);
void QELConsoleMgr_Init(void);
void QELConsoleMgr_Exit(void);
void QELConsoleMgr_DestroyWindows(void);
void QELConsoleMgr_SetLEDs(uint32_t state);
void QELConsoleMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS);
void QELConsoleMgr_ResendState(void);
bool QELConsoleMgr_HasUIFeature(void);
bool QELControlMgr_Init(void);
void QELControlMgr_Exit(void);
void QELControlMgr_PowerOn(void);
void QELControlMgr_PowerOff(void);
// The remote pointer record the component forwards to the control manager.
struct QELControlPointerRecord {
   int32_t x;
   int32_t y;
   uint64_t value;
   uint32_t a;
   uint32_t b;
};
void QELControlMgr_SetRemotePointer(const QELControlPointerRecord *record);
void QELGrab_Init(void);
void QELGrab_Exit(void);
void QELGrab_1HzPoll(void);
void QEL_Release(bool scope);
void QEL_Ungrab(bool flag);
bool QELKeyBindingMgr_PowerOn(void);
void QELKeyBindingMgr_RunPending(void);
bool QELRemoteMgr_Init(void);
void QELRemoteMgr_Exit(void);
bool QELRemoteMgr_PowerOn(void);
void QELRemoteMgr_PowerOff(void);
void QELRemoteMgr_1HzPoll(void);
void QELMemMgr_1HzPoll(void);

// Sandbox glue and channel.
void QELSandbox_PowerOnComm(void);
void QELSandbox_StartRenderer(void);
void QELSandbox_1HzPoll(void);
void QELSandboxComm_CheckForCrash(void);
void QELSandboxComm_FlushQuasiSignals(void);
void QELSandboxComm_PowerOff(void);
// The custom log output's write function (lines into the shared log ring).
void QELSandbox_LogFunc(const LogRecord *record, const char *text, size_t length);
