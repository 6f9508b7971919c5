// Two small steps of the input filter chain. The quote filter marks the key
// press after the quote binding as quoted (entry flag 0x100) so that the later
// binding stages pass it to the guest untouched, and removes the quote press
// itself. The hard-ungrab filter passes every record unchanged. Both run with
// qelInputLock held.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

void QELQuote_PowerOn(void);
void QELQuote_PowerOff(void);
// Takes qelInputLock. With enable, both pointers must be valid.
void QELQuote_SetBinding(bool enable, const uint8_t modifiers[4], const uint32_t *key);
bool QELQuote_Filter(QELInputState *record);

void QELHardUngrabFilter_PowerOn(void);
void QELHardUngrabFilter_PowerOff(void);
bool QELHardUngrabFilter_Filter(QELInputState *record);

// Views for the tests.
struct QELQuoteView {
   bool enabled;
   bool armed;
   bool keySeen;
   uint8_t modifierMask;
};
QELQuoteView QELQuote_GetView(void);
