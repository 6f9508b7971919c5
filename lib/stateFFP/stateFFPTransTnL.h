// Generated transform-and-lighting vertex shader: the Direct3D 9 fixed-function
// vertex stage (position and vertex blending, user clip planes, lighting or
// colour pass-through, fog coordinate, point size, texture coordinates) as a
// TARGI vertex program written from the VS part of the fixed-function key.
// Every state value is read through a constant reference, so one program
// serves every draw with an equal key.
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPKey.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

enum : uint32_t {
   STATEFFP_TNL_USAGE_ENTRIES = 16, // entries of the input-usage list
   STATEFFP_TNL_NO_INPUT = 0xFF,    // an entry the generator left alone
};

// One entry of the input-usage list: the vertex declaration's usage and usage
// index of input register j.
struct StateFFPTnLUsage {
   uint8_t usage;
   uint8_t usageIndex;
};

// Emits the program into ctx (a vertex-stage emitter with nothing emitted
// yet). Only key->vs is read (with the element count and the texture
// transform counts through the key's accessors); of hostCaps only
// vsPsLinkage and vsIntegerInputs. inputUsage holds STATEFFP_TNL_USAGE_ENTRIES
// entries, which the caller fills with STATEFFP_TNL_NO_INPUT; entry j receives
// the usage of declaration element j for every declared element. Elements 16
// and beyond and elements of an unknown usage (above 13) are not declared and
// leave no entry. Returns false, without END, when the vertex has no
// pre-transformed position and either no position or vertex blending without
// a blend weight; what was emitted stays in ctx for the caller to destroy.
bool StateFFP_GenerateTnL(TARGIEmitContext *ctx, const StateFFPKey *key, const Shim3DHostCaps *hostCaps,
                          StateFFPTnLUsage *inputUsage);

// Gives the temporary of a cached-vector slot back and empties the slot.
void StateFFPTnL_ReleaseTemp(TARGIEmitContext *ctx, TARGIOperand *slot);
// dst = src x matrix (rows of matrix id); fourRows clear: a direction, rows
// 0-2, with src's fourth component copied. Uses one temporary.
void StateFFPTnL_TransformByMatrix(TARGIEmitContext *ctx, uint32_t matrix, bool fourRows, TARGIOperand dst,
                                   TARGIOperand src);
