// DX depth-stencil and rasterizer state objects: two process-wide tables of
// 1024 slots. The slot is the renderer id the define returns; apply copies a
// stored object into the host render-state record and says which host render
// states changed. svga thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qelDXDesc.h"
#include "public/shim3dRecords.h"

inline constexpr uint32_t STATEFFPDX_MAX_STATES = 1024;

// Laid out as the depth-stencil block of Shim3DRenderStates (copied whole).
struct StateFFPDXDepthStencil {
   uint8_t depthEnable;
   uint8_t depthWriteMask;
   uint8_t depthFunc;
   uint8_t stencilEnable;
   uint32_t stencilReadMask;  // the command's 8-bit mask, zero-extended
   uint32_t stencilWriteMask;
   uint8_t frontOps[4];       // fail, depth-fail, pass, function
   uint8_t backOps[4];
};
static_assert(sizeof(StateFFPDXDepthStencil) == 20);
static_assert(offsetof(StateFFPDXDepthStencil, stencilReadMask) == offsetof(Shim3DRenderStates, stencilMask));
static_assert(offsetof(StateFFPDXDepthStencil, frontOps) == offsetof(Shim3DRenderStates, stencilFail));
static_assert(offsetof(StateFFPDXDepthStencil, backOps) == offsetof(Shim3DRenderStates, ccwStencilFail));

// The first 32 bytes are laid out as the rasterizer block of
// Shim3DRenderStates (copied whole, its last two bytes as zero).
struct StateFFPDXRasterizer {
   uint8_t fillMode;
   uint8_t cullMode;
   uint8_t frontWinding; // 2: counter-clockwise front faces, else 1
   uint8_t provokingVertexLast;
   uint8_t depthClipEnable;
   uint8_t scissorEnable;
   uint8_t reserved0[2];
   float depthBias;
   float depthBiasClamp;
   float slopeScaledDepthBias;
   float lineWidth;
   uint8_t lineStippleEnable;
   uint8_t lineStippleFactor;
   uint16_t lineStipplePattern;
   uint8_t forcedSampleCount;
   uint8_t lineMode; // 1 multisampled, 2 smooth, 0 plain
   uint8_t reserved1[2];
   uint8_t multisampleEnable;
   uint8_t reserved2[3];
};
inline constexpr uint32_t STATEFFPDX_RASTERIZER_COPY = 32;
static_assert(sizeof(StateFFPDXRasterizer) == 36);
static_assert(SHIM3D_RS_RASTERIZER_BLOCK + offsetof(StateFFPDXRasterizer, depthBias) ==
              offsetof(Shim3DRenderStates, depthBias));
static_assert(SHIM3D_RS_RASTERIZER_BLOCK + offsetof(StateFFPDXRasterizer, lineStippleEnable) ==
              offsetof(Shim3DRenderStates, linePatternEnable));
static_assert(SHIM3D_RS_RASTERIZER_BLOCK + offsetof(StateFFPDXRasterizer, forcedSampleCount) ==
              offsetof(Shim3DRenderStates, forcedSampleCount));
static_assert(SHIM3D_RS_RASTERIZER_BLOCK + offsetof(StateFFPDXRasterizer, lineMode) ==
              offsetof(Shim3DRenderStates, lineMode));

// Host render states an apply marks dirty (bit n = Shim3DRenderStateId n).
inline constexpr uint64_t STATEFFPDX_DEPTHSTENCIL_DIRTY = 0xF1E8EB;
inline constexpr uint64_t STATEFFPDX_RASTERIZER_DIRTY = 0xE330C0700;

// The lowest free slot, or -1 when all 1024 are taken. Values are stored as
// given.
int32_t StateFFPDX_DefineDepthStencilState(const QELDXDepthStencilStateDesc *desc);
// Slot -1 does nothing; any other slot must be one a define returned and not
// yet destroyed.
void StateFFPDX_DestroyDepthStencilState(int32_t slot);
// Copies the state and the stencil reference into rs; 0 for slot -1.
uint64_t StateFFPDX_ApplyDepthStencilState(int32_t slot, uint32_t stencilRef, Shim3DRenderStates *rs);

int32_t StateFFPDX_DefineRasterizerState(const QELDXRasterizerStateDesc *desc);
void StateFFPDX_DestroyRasterizerState(int32_t slot);
// Copies the state and updates the multisample flag of rs; 0 for slot -1.
uint64_t StateFFPDX_ApplyRasterizerState(int32_t slot, Shim3DRenderStates *rs);

// The stored record of a live slot, NULL otherwise (for dumps and tests).
const StateFFPDXDepthStencil *StateFFPDX_GetDepthStencilState(int32_t slot);
const StateFFPDXRasterizer *StateFFPDX_GetRasterizerState(int32_t slot);
