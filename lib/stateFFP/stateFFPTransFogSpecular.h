// Fog, specular add and sRGB output of the legacy pixel programs.
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPKey.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

// Flags of the fog and specular fix-up: the key's vsFlags byte, or the key's
// first word with bit 1 cleared; bits 0-4 are read.
enum : uint32_t {
   STATEFFP_FOG_ON = 1u << 0,
   STATEFFP_SPECULAR_ON = 1u << 1,
   STATEFFP_FOG_FROM_W = 1u << 2,
   STATEFFP_FOG_CODE_SHIFT = 3, // 2 bits: 0 vertex fog, 1 LINEAR, 2 EXP, 3 EXP2
};
enum : uint32_t { STATEFFP_FOG_LINEAR = 1, STATEFFP_FOG_EXP = 2, STATEFFP_FOG_EXP2 = 3 };

// Fog or specular add on.
bool StateFFP_FogSpecularEnabled(uint32_t flags);

// The saturated fog factor into dst (the caller's write mask): distance
// |src.z| (the source's third selector), or src.w (its fourth) with fromW;
// LINEAR (end - d)/(end - start), EXP e^(-density d), EXP2 e^(-(density d)^2).
// A code outside 1..3 stops the process.
void StateFFP_EmitFogFactor(TARGIEmitContext *ctx, uint32_t code, bool fromW, const TARGIOperand &dst,
                            const TARGIOperand &src);

// Specular add (bit 1) then fog blend (bit 0) on the colour in place; alpha
// is never written. spec is read only with bit 1 and must then name a
// register; callers pass the empty operand (file NULL) otherwise. The pixel
// position and fog inputs are declared at registers 0 and 11 with the
// host's vsPsLinkage.
void StateFFP_EmitFogSpecular(TARGIEmitContext *ctx, uint32_t flags, const Shim3DHostCaps *caps,
                              const TARGIOperand &color, const TARGIOperand &spec);

// Converts x, y and z of the colour from linear to sRGB when psState bit 3
// is set (c <= 0.0031308: 12.92 c; else 1.055 c^(1/2.4) - 0.055).
void StateFFP_EmitLinearToSRGB(TARGIEmitContext *ctx, const StateFFPKeyPS *key, const TARGIOperand &color);

// The same conversion on the CPU for rgb[0..2] (v < 0.0031308 takes the
// linear branch); rgb[3] is never read or written.
void StateFFP_LinearToSRGB(float *rgb);
