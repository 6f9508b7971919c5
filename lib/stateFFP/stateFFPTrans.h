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

// ---- Variant builders (library stateffp_build) ----
struct StateFFPKey;
struct StateFFPKeyPS;
struct Shim3DHostCaps;

// ps_1_0 .. ps_1_4: 0xFFFF in the high half, major 1, minor 0 to 4.
inline bool StateFFP_IsPS1xVersion(uint32_t version)
{
   return (version >> 16) == 0xFFFF && ((version >> 8) & 0xFF) == 1 && (version & 0xFF) <= 4;
}

// Finishes a vertex emitter's program into `out` (program, buffer words and
// the constant-reference table, moved) and fills `signature` with its
// outputs. The emitter stays the caller's. In the debug configuration with
// "qel.shim.dumpShaders" on, logs "--- output ---\n" and the program text.
void StateFFP_FinishVS(TARGIEmitContext *emitter, TARGIEmitOutput *out, TARGIOutputSignature *signature);
// The point-expansion / pass-through geometry variant of the key (both key
// arguments name the same key) after the vertex variant whose outputs
// `vsSignature` lists. `out` is zeroed first; false (nothing to free) when
// the generator refuses.
bool StateFFP_BuildGS(const StateFFPKey *key, const StateFFPKey *key2, const Shim3DHostCaps *caps,
                      TARGIEmitOutput *out, const TARGIOutputSignature *vsSignature);
// The pixel variant: the texture-stage generator when psKey's psId is -1
// (the tokens are not read), else the ps_1_x translator for version tokens
// 0xFFFF0100..0xFFFF0104 and the ps_2/ps_3 translator for any other. A guest
// variant without tokens fails without reading them. `out` is zeroed first.
bool StateFFP_BuildPS(const StateFFPKey *key, const StateFFPKeyPS *psKey, uint32_t tokenCount,
                      const uint32_t *tokens, TARGIEmitOutput *out, const Shim3DHostCaps *caps);
// Release an output record's program and DEF list; harmless on a zeroed or
// already freed record.
void StateFFP_FreeVS(TARGIEmitOutput *out);
void StateFFP_FreeGS(TARGIEmitOutput *out);
void StateFFP_FreePS(TARGIEmitOutput *out);
// Whether a guest shader (type 0 vertex, 1 pixel) translates under an empty
// key and zero caps; reads no context state. False for another type and for
// a byte length of 0 or not a multiple of 4.
bool StateFFP_ValidateShader(uint32_t shaderType, const uint32_t *tokens, uint32_t byteLength);
