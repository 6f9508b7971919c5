// Alpha test of the legacy pixel programs, as shader code.
#pragma once

#include "lib/stateFFP/stateFFPKey.h"
#include "public/targiEmit.h"

// True when the key's alpha function (psState bits 0-2) is a comparison
// (2..7), so that the test reads the colour.
bool StateFFP_AlphaTestReadsAlpha(const StateFFPKeyPS *key);

// Appends the test of the colour's fourth component against DERIVED_ALPHAREF
// on the 0..255 scale: function 0 emits nothing, 1 discards every pixel,
// 2..7 discard where the comparison fails. The colour is not written.
void StateFFP_EmitAlphaTest(TARGIEmitContext *ctx, const StateFFPKeyPS *key, const TARGIOperand &color);
