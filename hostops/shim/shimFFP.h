// What Shim3D uses of the fixed-function pipeline emulation: the variant key
// of a context (lib/stateFFP/stateFFPKey.h), the DX depth-stencil and
// rasterizer state tables (lib/stateFFP/stateFFPDX.h) and the derived-matrix
// cache (stubs/stateFFPStandin.cpp until it is built).
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPDX.h"
#include "lib/stateFFP/stateFFPKey.h"

inline constexpr uint32_t STATEREF_DERIVED_MATRICES = 7;

struct StateRefMatrixCache {
   float matrices[STATEREF_DERIVED_MATRICES][16];
   uint8_t dirtyMask; // bit per matrix
};

// Zeroes the seven matrices and marks them all dirty.
void StateRef_InitMatrixCache(StateRefMatrixCache *cache);
