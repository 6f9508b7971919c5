// Fixed-function fix-ups of the vertex stage: user clip planes.
#pragma once

#include <cstdint>

#include "public/targiEmit.h"

// Writes one clip distance per enabled plane: DP4 of the position with the
// plane's DERIVED_UCP constant, packed in the order of the enabled planes
// (planes 1 and 4 give CLIP_DISTANCE 0 .x from plane 1 and .y from plane 4).
// CLIP_DISTANCE 0 holds the first four, CLIP_DISTANCE 1 the rest; with
// fixedRegisters (the host's vsPsLinkage) they sit at output registers 13
// and 14. planeMask: bit p = plane p, at most 0x3F (a larger mask stops the
// process). Callers holding the key's vsOptions byte pass
// (vsOptions >> 1) & 0x3F: its bits 1-6 are planes 0-5.
void StateFFP_EmitClipPlanes(TARGIEmitContext *ctx, uint32_t planeMask, bool fixedRegisters,
                             TARGIOperand position);
