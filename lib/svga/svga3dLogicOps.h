// Software 2D logic operations on mapped images: colour fill and bit blit
// with a logic or ternary raster operation, constant- and per-pixel-alpha
// blending, colour-keyed blits and a coverage (subpixel text) blend.
//
// Images are 8, 15, 16 or 32-bit raster formats; the blends and the keyed
// blit treat pixels as 32-bit words with blue, green, red, alpha in bytes
// 0..3. Boxes are clipped against both images.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "lib/svga/svga3dUtil.h"

// Logic-op codes of the 2D commands.
enum : uint32_t {
   SVGA3D_LOGICOP_COPY = 1,
   SVGA3D_LOGICOP_NOT = 2,
   SVGA3D_LOGICOP_AND = 3,
   SVGA3D_LOGICOP_OR = 4,
   SVGA3D_LOGICOP_XOR = 5,
   SVGA3D_LOGICOP_XNOR = 6,
   SVGA3D_LOGICOP_ROP3 = 7,
};

// The base library's raster-operation code of a logic op (both taken as 16-bit
// values); an unknown logic op stops the process.
int SVGA3dLogicOps_ToRasterOp(uint32_t logicOp, uint32_t rop3);

void SVGA3dLogicOps_ColorFill(const SVGA3dBltImage *image, uint32_t color, uint32_t logicOp,
                              uint32_t rop3, const SVGA3dRect &rect);
void SVGA3dLogicOps_BitBlt(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t logicOp,
                           uint32_t rop3, const SVGA3dBltBox &box);
void SVGA3dLogicOps_AlphaBlend(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t alpha,
                               bool perPixelAlpha, const SVGA3dBltBox &box);
void SVGA3dLogicOps_AlphaBlendRect(const void *srcData, uint32_t srcx, uint32_t srcy,
                                   uint32_t srcPitch, void *dstData, uint32_t x, uint32_t y,
                                   uint32_t dstPitch, uint32_t w, uint32_t h);
void SVGA3dLogicOps_TransBlt(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t colorKey,
                             bool compareAlpha, const SVGA3dBltBox &box);
// Gamma row -1 blends linearly; row g uses row g of the gamma-table image
// (256 bytes forward table, then 256 bytes inverse table).
void SVGA3dLogicOps_ClearTypeBlend(const SVGA3dBltImage *dst, const SVGA3dBltImage *gammaTable,
                                   const SVGA3dBltImage *coverage, int32_t gammaRow,
                                   uint32_t linearColor, uint32_t displayColor, uint32_t coverageX,
                                   uint32_t coverageY, const SVGA3dRect &rect);

// One row of the blend, vector and scalar (exposed for tests): n pixels.
void SVGA3dLogicOps_BlendRow(const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t alpha,
                             bool perPixelAlpha);
void SVGA3dLogicOps_BlendRowScalar(const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t alpha,
                                   bool perPixelAlpha);
