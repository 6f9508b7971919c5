// The ps_1_0 to ps_1_4 translator (version tokens 0xFFFF0100 to 0xFFFF0104).
#pragma once

#include <cstdint>

#include "public/targiEmit.h"

struct StateFFPKey;
struct StateFFPKeyPS;
struct Shim3DHostCaps;

// One guest ps_1_x stream into a TARGI pixel program ending in END. The
// arguments are those of ShaderTrans_TranslatePS; of the host caps only the
// ps_2 input-layout byte is read (and the caps are handed to the fog
// emitter). False for a stream the reader or the translator refuses; the
// caller then destroys the emitter with its partial program.
bool ShaderTrans_TranslatePS1x(TARGIEmitContext *emitter, const StateFFPKey *key, const StateFFPKeyPS *keyPS,
                               uint32_t tokenCount, const uint32_t *tokens, const Shim3DHostCaps *caps);
