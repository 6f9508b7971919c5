// What the pre-DX draws use of the fixed-function emulation beyond the key,
// the constant references, the generated vertex shader and the SM1-3 vertex
// translator: the key build and the variant builders. Until those land,
// stubs/shimLegacyFFPStandin.cpp gives weak "not available" forms (the key
// never changes, every build fails); tests link scriptable doubles.
#pragma once

#include <cstdint>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "public/qel3dContext.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

// The linkage record of a vertex variant: the declaration usage of each of
// its 16 input registers (STATEFFP_TNL_NO_INPUT where none) and its outputs,
// which the geometry and pixel builders read.
struct Shim3DVSLinkage {
   StateFFPTnLUsage inputs[STATEFFP_TNL_USAGE_ENTRIES];
   TARGIOutputSignature outputs;
};

typedef uint32_t (*StateFFPSurfaceFn)(uint32_t sid);

// Rebuilds the key when something it depends on changed; true when rebuilt.
bool StateFFPKey_Update(const QEL3dContext *legacy, uint32_t numDecls, const StateFFPVertexElement *decls,
                        bool pretransformed, const QEL3dContextDirty *dirty, StateFFPSurfaceFn surfaceDimension,
                        StateFFPSurfaceFn surfaceFormat, uint32_t primType, const Shim3DHostCaps *caps,
                        StateFFPKey *key);
// Finishes the vertex emitter into `out` (program and references) and fills
// the linkage's outputs.
void StateFFP_FinishVS(TARGIEmitContext *emitter, const StateFFPKey *key, TARGIEmitOutput *out,
                       Shim3DVSLinkage *linkage);
bool StateFFP_BuildGS(const StateFFPKey *key, const Shim3DVSLinkage *linkage, TARGIEmitOutput *out);
// psTokens NULL: fixed-function pixel processing.
bool StateFFP_BuildPS(const StateFFPKey *key, const uint32_t *psTokens, uint32_t psBytes,
                      const Shim3DVSLinkage *linkage, TARGIEmitOutput *out);
// Free an output's program (its references' constants are the caller's).
void StateFFP_FreeVS(TARGIEmitOutput *out);
void StateFFP_FreeGS(TARGIEmitOutput *out);
void StateFFP_FreePS(TARGIEmitOutput *out);
