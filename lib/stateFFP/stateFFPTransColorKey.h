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

// Half a quantisation step per component (x, y, z, w) of a surface format
// (the low 8 bits of the format, as the key records it). Any other format
// logs "SVGA3dGetEpsilonForFormat:: Format %u not handled. " and gives zeros:
// only exact matches are keyed. Called once per generated keyed lookup.
void SVGA3dGetEpsilonForFormat(uint32_t format, float epsilon[4]);

// Appends the colour-key test of value (normally the texel just sampled)
// against key (COMBINER_COLORKEY of the stage) with the format's tolerance
// and discards the pixel on a match. The order is context, format, value,
// key. The value is not changed.
void StateFFP_EmitColorKey(TARGIEmitContext *ctx, uint32_t format, const TARGIOperand &value,
                           const TARGIOperand &key);
