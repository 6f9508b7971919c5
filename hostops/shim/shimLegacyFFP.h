// What the pre-DX draws keep of a vertex variant for the geometry and pixel
// builders, and the fixed-function emulation they call: the key build
// (stateFFPKey.h) and the variant builders (stateFFPTrans.h). Tests link
// scriptable doubles of those in their place.
#pragma once

#include <cstdint>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTrans.h"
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
