// The pipeline stages that the input core powers on and off, in its order.
// Until a stage's module is linked, input/qelInputStageStandIns.cpp stands in
// for it and records each call in the spine's stub log.
#pragma once

#include <cstdint>

#include "input/qelCursorPosition.h"

void QELGamingMouse_PowerOn(void);
void QELGamingMouse_PowerOff(void);
void QELQuote_PowerOn(void);
void QELQuote_PowerOff(void);
void QELHardUngrabFilter_PowerOn(void);
void QELHardUngrabFilter_PowerOff(void);
void QELRemapper_PowerOn(void);
void QELRemapper_PowerOff(void);
void QELKeyDelayer_HotKeyPowerOn(void);
void QELKeyDelayer_HotKeyPowerOff(void);
void QELOneToOneMapper_PowerOn(void);
void QELOneToOneMapper_PowerOff(void);
void QELKeyDelayer_EatKeysPowerOn(void);
void QELKeyDelayer_EatKeysPowerOff(void);
void QELHostCursor_PowerOn(void);
void QELHostCursor_PowerOff(void);
void QELCoordinateConverter_PowerOn(void);
void QELCoordinateConverter_PowerOff(void);
void QELKeyDelayer_CapsLockPowerOn(void);
void QELKeyDelayer_CapsLockPowerOff(void);

// The LED word the console-state stand-in answers (0 until set).
void QELInputStandIn_SetLEDs(uint32_t leds);
// What the gaming mouse stand-in answers to "is the pointer constrained" (FALSE
// until set).
void QELInputStandIn_SetGamingMouseConstrained(bool constrained);
