// Colour-key test of the fixed-function pixel path: compares a value with a
// key colour component by component within a tolerance and discards.
#pragma once

#include <cstdint>

#include "public/targiEmit.h"

// Appends ADD t, value, -key; GE t, tolerance, |t|; AND t.xy, t, t.zwww;
// AND t.x, t, t.yyyy; DISCARDC t.x, with a temporary t of its own. With
// discardOnMatch the pixel is discarded when all four components lie within
// the tolerance of the key; without it, when any lies outside.
void StateFFP_EmitColorKeyDiscard(TARGIEmitContext *ctx, uint32_t discardOnMatch, const TARGIOperand &value,
                                  const TARGIOperand &key, const TARGIOperand &tolerance);
