// The Direct3D 9 vertex-shader translator (vs_1_0 to vs_3_0): one guest
// token stream into a TARGI vertex program, shaped by the VS part of the
// fixed-function key and two host capabilities.
#pragma once

#include <cstdint>

#include "lib/stateFFP/shaderTrans.h"

struct StateFFPKey;
struct Shim3DHostCaps;

enum : uint32_t {
   SHADERTRANS_VS_INPUT_UNUSED = 0xFF, // an input-usage byte the caller prefills
};

// Translates the `tokenCount` tokens into `emitter` (a vertex context the
// caller created and finishes or discards). False when the shader cannot be
// translated; the context then holds a partial program. On success, entry r
// of `inputUsage` holds (usage, usage index) of each input register r the
// shader declares; the other entries keep what the caller put there (0xFF
// pairs). `key` and `caps` may be null: they then read as zeroes, which is
// how a shader is validated without a draw.
bool ShaderTrans_TranslateVS(TARGIEmitContext *emitter, uint32_t tokenCount, const uint32_t *tokens,
                             const StateFFPKey *key, const Shim3DHostCaps *caps,
                             uint8_t inputUsage[SHADERTRANS_VS_INPUTS][2]);
