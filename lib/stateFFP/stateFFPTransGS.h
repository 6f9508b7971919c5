// Fixed-function geometry shader: passes the vertex outputs through, expands
// points into screen-aligned quads (with sprite coordinates), orients the
// quads of point-filled triangles and flattens their colours, and wraps
// flagged texture coordinates cylindrically, as a TARGI geometry program
// written from the GS part of the fixed-function key and the output
// signature of the vertex variant it follows.
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPKey.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

enum : uint32_t {
   STATEFFP_GS_MAX_SIGNATURE = 32,  // entries a vertex signature may have
};

// The input operand in[.][j] of signature entry j (the caller sets the
// vertex index): the entry's register with fixedRegisters, else j; the
// swizzle names the entry's components in order and repeats the first of
// them (mask xy reads .xyxx, mask z .zzzz). j must be below the count and
// the mask not 0.
TARGIOperand StateFFP_GSInputOperand(const TARGIOutputSignature *sig, uint32_t j, bool fixedRegisters);
// out[j]: the same register rule, write mask xyzw.
TARGIOperand StateFFP_GSOutputOperand(const TARGIOutputSignature *sig, uint32_t j, bool fixedRegisters);
// Writes the sprite coordinate (u, v, 0, 1) of quad corner k (0..3) into
// dst: plain when DERIVED_POINT_RENDERING.z is not negative, else flipped.
void StateFFP_GSSpriteTexCoord(TARGIEmitContext *ctx, uint32_t k, const TARGIOperand &dst);

// Emits the program into ctx (a geometry-stage emitter). key and key2 are
// the same key; sig is the vertex variant's output signature; of hostCaps
// only vsPsLinkage is read. False, with whatever was emitted left for the
// caller, for primitive class 0, a signature of more than 32 entries or an
// entry register of 32 or more; entries with mask 0 are skipped.
bool StateFFP_GenerateGS(TARGIEmitContext *ctx, const StateFFPKey *key, const StateFFPKey *key2,
                         const TARGIOutputSignature *sig, const Shim3DHostCaps *hostCaps);
