// QEL: the component layer. Init and exit on the main thread; power-on and
// power-off of the components on thread qel under the big locks; and the
// small shared services (verbose log, LED limiter, typematic rates, host
// selection, last input time, microsecond sleep).
#pragma once

#include <cstddef>
#include <cstdint>

bool QEL_Init(void);
void QEL_Exit(void);
bool QEL_PowerOn(void);
void QEL_PowerOff(void);
bool QEL_ThreadPowerOn(void);
void QEL_ThreadPowerOff(void);
void QEL_Start(void);
void QEL_RequestExit(void);

void QEL_Log(int verbosity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The debug build's diagnostic hooks, installed by QEL_Init: the listing of
// every rejected SM4/5 program. Nothing in release and statistics builds.
void QEL_InstallDebugHooks(void);

// Features-output mode (option -o); kept by the settings module.
void QEL_SetOutputFeatures(void);
bool QEL_GetOutputFeatures(void);

void QEL_SetLEDs(uint32_t state);
void QEL_SetLEDsLater(uint32_t state);
void QEL_SetTypematicRates(uint32_t delayUS, uint32_t periodUS);
void QEL_SetHostSelection(const char *text, size_t length);
void QEL_AllocHostSelection(void);
bool QEL_IsHostGUIAvailable(void);
// Forwarders to the backdoor pointer.
void QEL_NotifyRemoteGrab(int32_t x, int32_t y);
void QEL_NotifyRemoteUngrab(void);
// Forwards a remote pointer record to the control manager.
void QEL_NotifyRemotePointer(int32_t x, int32_t y, uint64_t value, uint32_t a, uint32_t b);
// Stand-ins of the component for operations of other roles.
[[noreturn]] void QEL_NotImplementedStop1(void);
[[noreturn]] void QEL_NotImplementedStop2(void);
void QEL_Empty1(void);
void QEL_Empty2(void);
void QEL_Empty3(void);
void QEL_Empty4(void);
int QEL_Returns0(void);
// Log_GetFileParameters.
bool QEL_GetLogFileParameters(const char **fileName, int *fd);
// The active render ops' DebugMarker slot with the text (at most maxLength
// bytes of it, up to its first NUL), under glLock (taken when the calling
// thread does not hold it); a NULL slot does nothing. Defined with the
// program's render glue (main/qelRenderGlue.cpp).
void QEL_RenderOpsDebugMarker(const char *text, size_t maxLength);
void QEL_NoteInputTime(void);
uint64_t QEL_GetLastInputTime(void);
void QEL_TimestampNow(uint64_t *record);
void QEL_FormatHotKeyModifiers(char *out, size_t size);
void QEL_USleep(uint32_t us);

struct QELPoint {
   int32_t x;
   int32_t y;
};
bool QEL_ClipPointerToWindow(QELPoint *pos, uint32_t *window, bool clip);

// State of the component layer that other modules and tests read.
struct QELGrabPolicy {
   uint8_t motionUngrab;
   uint8_t motionGrab;
   uint8_t grabOnKeyPress;
   uint8_t grabOnMouseClick;
   uint8_t hideCursorOnUngrab;
   uint8_t ungrabIfObscured;
   uint8_t allowKeyboardUngrab;
   int32_t delayGUIKeyUp;
   int32_t hostShortcutsAreEnabled;
};

struct QELState {
   bool poweredOn;
   bool started;
   bool qelThreadRunning;
   QELGrabPolicy grabPolicy;
   // LED limiter
   uint32_t ledRequested;
   uint32_t ledApplied;
   bool ledAppliedValid;
   int32_t ledBudget;
   uint64_t ledLastRefillUS;
   uint32_t ledPending;  // atomic
   // typematic
   uint32_t typematicDelay;
   uint32_t typematicPeriod;
   uint32_t typematicAppliedDelay;
   uint32_t typematicAppliedPeriod;
   uint8_t typematicApplyPending;  // atomic
   // host selection
   char *hostSelection;
   uint32_t hostSelectionLength;
   bool hostSelectionSent;
   uint8_t hotKeyModifiers[4];
   uint64_t lastInputTimeUS;
   // Grab watchdog: time of the last main-loop tick, and whether a stall
   // was reported and has not cleared yet.
   uint64_t lastTickTimeUS;
   bool inputStalled;
};
extern QELState gQEL;

constexpr size_t QEL_HOST_SELECTION_SIZE = 65444;
constexpr size_t QEL_HOST_SELECTION_MAX = 65436;

// Monotonic time in µs; tests may replace the clock.
uint64_t QEL_NowUS(void);
void QEL_SetClockForTest(uint64_t (*now)(void));
