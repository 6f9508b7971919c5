// Input converters: keyboard snapshots become key up/down events by diffing
// against the snapshot converted last; a pointer snapshot becomes one pointer
// event. The converter's owner serialises the calls.
#pragma once

#include <cstdint>

#include "input/qelInput.h"
#include "input/qelInputState.h"

struct QELInputConverter {
   QELInputState remembered;  // the last keyboard snapshot converted
   uint8_t initialised;
};

typedef void (*QELInputConverterKeyFn)(uint32_t code, uint32_t down);
typedef void (*QELInputConverterPointerFn)(const QELPointerEvent *event);

void QELInputConverter_Init(QELInputConverter *conv);
void QELInputConverter_Clear(QELInputConverter *conv);
void QELInputConverter_Destroy(QELInputConverter *conv);

// Reports, in this order: releases of ordinary keys, releases of modifiers
// (page 7, usages 0xE0..0xE7), then presses in list order (a typematic entry
// is a repeated press). Consumes the entries of state; the converter then
// remembers state as it was on entry.
void QELInputConverter_ConvertKeyboard(QELInputConverter *conv, QELInputState *state,
                                       QELInputConverterKeyFn cb);
// One event per call. An absolute state names its screen in targetId (record
// flag 0x200); its position is consumed, and a screen that is not defined
// gives no event. A relative state gives an event only with emitRelative.
// Wheel, pan and pressure are consumed whenever an event is built.
void QELInputConverter_ConvertPointer(QELInputConverter *conv, QELInputState *state,
                                      QELInputConverterPointerFn cb, uint8_t emitRelative);

// What the conversions require of a structurally valid record
// (QELInputState_Validate): in a keyboard record every entry that is not
// typematic has value 1; a pointer record has no typematic entry, and an
// absolute one carries record flag 0x200 and a screen id other than -1.
bool QELInputConverter_CheckPreconditions(const QELInputState *state);
