// The coordinate converter: the filter step that turns absolute pointer
// positions given relative to a console window, or in global desktop
// coordinates, into a screen-relative point with the screen's id (record
// flag 0x200), converts touch contacts the same way and inverts the wheel
// and pan when the settings ask for it. A position on no screen empties the
// record. Runs with qelInputLock held.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

void QELCoordinateConverter_PowerOn(void);
void QELCoordinateConverter_PowerOff(void);
bool QELCoordinateConverter_Filter(QELInputState *record);
void QELCoordinateConverter_ConvertPoint(QELInputState *record, int32_t *x, int32_t *y,
                                         int32_t window, int32_t *screen, uint32_t *flags);
