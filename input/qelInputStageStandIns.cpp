// Recording stand-ins of the pipeline stages and of the console's LED word.
// Weak: a stage module that is linked in replaces its pair.
#include "input/qelInput.h"
#include "input/qelInputStages.h"
#include "main/stubs/stubLog.h"

// Provides replaceable versions of the stage calls, so that the input core can be linked and
// powered without the real stages. A power call or cursor notice does no work beyond recording its
// own name, which makes the order of calls readable from the stub log. STAGE(QELQuote), for
// example, defines QELQuote_PowerOn and QELQuote_PowerOff. Two queries answer from values that
// plain setters store beforehand.
#define STAGE(name)                                                                                \
   QEL_STUB void name##_PowerOn(void) { QELStubLog_Record(#name "_PowerOn"); }                   \
   QEL_STUB void name##_PowerOff(void) { QELStubLog_Record(#name "_PowerOff"); }

STAGE(QELGamingMouse)
STAGE(QELQuote)
STAGE(QELHardUngrabFilter)
STAGE(QELRemapper)
STAGE(QELOneToOneMapper)
STAGE(QELHostCursor)
STAGE(QELCoordinateConverter)

QEL_STUB void QELKeyDelayer_HotKeyPowerOn(void) { QELStubLog_Record("QELKeyDelayer_HotKeyPowerOn"); }
// STAGE pastes an underscore before PowerOn, which these names lack, so the three pairs are
// written out.
QEL_STUB void QELKeyDelayer_HotKeyPowerOff(void) { QELStubLog_Record("QELKeyDelayer_HotKeyPowerOff"); }
QEL_STUB void QELKeyDelayer_EatKeysPowerOn(void) { QELStubLog_Record("QELKeyDelayer_EatKeysPowerOn"); }
QEL_STUB void QELKeyDelayer_EatKeysPowerOff(void) { QELStubLog_Record("QELKeyDelayer_EatKeysPowerOff"); }
QEL_STUB void QELKeyDelayer_CapsLockPowerOn(void) { QELStubLog_Record("QELKeyDelayer_CapsLockPowerOn"); }
QEL_STUB void QELKeyDelayer_CapsLockPowerOff(void) { QELStubLog_Record("QELKeyDelayer_CapsLockPowerOff"); }

namespace {
uint32_t gLEDs;
}

void QELInputStandIn_SetLEDs(uint32_t leds) { gLEDs = leds; }
// Returns the stored word unchanged and, unlike the power calls, leaves no log record.
QEL_STUB uint32_t QELConsole_GetLEDs(void) { return gLEDs; }

// The gaming mouse's and the host cursor's notices from the SWB cursor.
namespace {
bool gConstrained;
}

void QELInputStandIn_SetGamingMouseConstrained(bool constrained) { gConstrained = constrained; }
// This query is not logged either, so polling it does not disturb a recorded sequence.
QEL_STUB bool QELGamingMouse_IsConstrained(void) { return gConstrained; }
QEL_STUB void QELGamingMouse_SWBCursorChanged(void) { QELStubLog_Record("QELGamingMouse_SWBCursorChanged"); }
QEL_STUB void QELHostCursor_SWBNotifyCursorPos(void) { QELStubLog_Record("QELHostCursor_SWBNotifyCursorPos"); }
QEL_STUB void QELHostCursor_SWBNotifyCursorShape(void) { QELStubLog_Record("QELHostCursor_SWBNotifyCursorShape"); }
