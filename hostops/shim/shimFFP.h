// What Shim3D uses of the fixed-function pipeline emulation: the variant key
// of a context (lib/stateFFP/stateFFPKey.h), the derived-matrix cache and the
// DX depth-stencil and rasterizer state tables (the last two in
// stubs/stateFFPStandin.cpp until they are built).
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPKey.h"

inline constexpr uint32_t STATEREF_DERIVED_MATRICES = 7;

struct StateRefMatrixCache {
   float matrices[STATEREF_DERIVED_MATRICES][16];
   uint8_t dirtyMask; // bit per matrix
};

inline constexpr uint32_t STATEFFPDX_MAX_STATES = 1024;

// Zeroes the seven matrices and marks them all dirty.
void StateRef_InitMatrixCache(StateRefMatrixCache *cache);
// The render op's record unchanged; the handle of a 1024-entry table or -1.
int32_t StateFFPDX_DefineDepthStencilState(const void *desc);
void StateFFPDX_DestroyDepthStencilState(int32_t id);
int32_t StateFFPDX_DefineRasterizerState(const void *desc);
void StateFFPDX_DestroyRasterizerState(int32_t id);
struct Shim3DRenderStates;
// Write the state of the handle into the render states; return the bits of
// the render-state mask they changed (0 for handle -1).
uint64_t StateFFPDX_ApplyDepthStencilState(int32_t id, uint32_t stencilRef, Shim3DRenderStates *rs);
uint64_t StateFFPDX_ApplyRasterizerState(int32_t id, Shim3DRenderStates *rs);
