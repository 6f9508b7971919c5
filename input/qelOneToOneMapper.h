// The one-to-one mapper: a filter step that replaces the code of a pressed
// key or button by another code, one mapping per (record kind, code).
// Guarded by qelInputLock.
#pragma once

#include <cstdint>

#include "input/qelInputState.h"

void QELOneToOneMapper_PowerOn(void);
void QELOneToOneMapper_PowerOff(void);
// Takes qelInputLock. from == to removes the mapping of (kind, from).
void QELOneToOneMapper_SetMapping(uint32_t kind, uint32_t from, uint32_t to);
bool QELOneToOneMapper_Filter(QELInputState *record);
// Number of mappings, for the tests.
uint32_t QELOneToOneMapper_Count(void);
