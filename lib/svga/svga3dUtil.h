// Small stateless helpers around the SVGA3D device interface: enumeration
// names, flag texts, box/extent/view arithmetic, query result sizes, 2D
// command sizes, object-table entry sizes and a display-timing generator.
//
// Boxes, extents and origins here come from guest commands: every sum and
// product is computed wide enough that it cannot wrap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"

// ---- Enumeration names (each returns a constant text) ----
const char *SVGA3dUtil_FormatName(uint32_t format);
const char *SVGA3dUtil_StretchBltModeName(uint32_t mode);
const char *SVGA3dUtil_TransformTypeName(uint32_t type);
const char *SVGA3dUtil_RenderTargetTypeName(uint32_t type);
const char *SVGA3dUtil_ShaderTypeName(uint32_t type);
const char *SVGA3dUtil_ShaderConstTypeName(uint32_t type);
const char *SVGA3dUtil_PrimitiveTypeName(uint32_t type);
const char *SVGA3dUtil_BlendEquationName(uint32_t eq);
const char *SVGA3dUtil_ComparisonFuncName(uint32_t func);
const char *SVGA3dUtil_StencilOpName(uint32_t op);
const char *SVGA3dUtil_ShadeModeName(uint32_t mode);
const char *SVGA3dUtil_TexCoordGenName(uint32_t gen);
const char *SVGA3dUtil_BlendOpName(uint32_t op);
const char *SVGA3dUtil_TexAddressName(uint32_t mode);
const char *SVGA3dUtil_LightTypeName(uint32_t type);
const char *SVGA3dUtil_TextureCombinerName(uint32_t op);
const char *SVGA3dUtil_CoordinateTypeName(uint32_t type);
const char *SVGA3dUtil_FrontWindingName(uint32_t winding);
const char *SVGA3dUtil_FaceName(uint32_t face);
const char *SVGA3dUtil_TransparencyAntialiasName(uint32_t mode);
const char *SVGA3dUtil_TexFilterName(uint32_t filter);
const char *SVGA3dUtil_VertexMaterialName(uint32_t material);
const char *SVGA3dUtil_TextureArgName(uint32_t arg);
const char *SVGA3dUtil_RenderStateName(uint32_t state);
const char *SVGA3dUtil_TextureStateName(uint32_t state);
const char *SVGA3dUtil_QueryTypeName(uint32_t type);
const char *SVGACmdUtil_CommandName(uint32_t id);

// ---- Flag texts ----
struct SVGA3dFlagName {
   uint64_t mask;
   const char *name;
};

// Appends the names of the rows whose mask shares a bit with what is left of
// `value` ("NONE" for 0, "UNKNOWN" for bits no row names), "|"-separated.
// Never writes past `size` bytes and always leaves the buffer terminated.
void SVGA3dUtil_FlagsToString(uint64_t value, const SVGA3dFlagName *rows, size_t count, char *buf,
                              size_t size);

// Wrappers: empty the buffer, fill it, return it.
const char *SVGA3dUtil_ClearFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_SurfaceFlagsToString(uint64_t flags, char *buf, size_t size);
const char *SVGA3dUtil_HonorAlphaFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_SrcHasAlphaFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_MirrorFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_VertexBlendFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_WrapCoordFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_ClipPlaneFlagsToString(uint32_t flags, char *buf, size_t size);
const char *SVGA3dUtil_TexTransformFlagsToString(uint32_t flags, char *buf, size_t size);

// ---- Boxes, extents and views ----
struct SVGA3dRect {
   uint32_t x, y, w, h;
};

struct SVGASignedRect {
   int32_t left, top, right, bottom;
};

struct SVGA3dSignedPoint {
   int32_t x, y, z;
};

struct SVGA3dSignedBox {
   int32_t x, y, z;
   int32_t w, h, d;
};

// View description as the DX view commands carry it: mip level (first
// element for buffers), first array slice (element count for buffers),
// array size.
struct SVGA3dViewDesc {
   uint32_t mipLevel;
   uint32_t firstSlice;
   uint32_t arraySize;
};

void SVGA3dUtil_BoxToBlocks(const SVGA3dSize &block, const SVGA3dBox &box, SVGA3dBox *out);
void SVGA3dUtil_BlocksToBox(const SVGA3dSize &block, const SVGA3dBox &blocks, SVGA3dBox *out);
bool SVGA3dUtil_IsBoxBlockAligned(const SVGA3dSize &block, const SVGA3dBox &box);
void SVGA3dUtil_CopyBoxToBlocks(const SVGA3dSize &block, const SVGA3dBltBox &box, SVGA3dBltBox *out);
bool SVGA3dUtil_IsBoxBlockAlignedInImage(const SVGA3dSize &block, const SVGA3dSize &extent,
                                         const SVGA3dBox &box);
bool SVGA3dUtil_IsBoxBlockAlignedInMip(uint32_t format, uint32_t width, uint32_t height,
                                       uint32_t depth, uint32_t mipLevel, const SVGA3dBox &box);
bool SVGA3dUtil_IsCopyBlockAligned(const SVGA3dSize &srcBlock, const SVGA3dSize &dstBlock,
                                   const SVGA3dSize &srcExtent, const SVGA3dSize &dstExtent,
                                   const SVGA3dBox &srcBox, const SVGA3dBox &dstBox);
bool SVGA3dUtil_IsCopyBoxBlockAligned(uint32_t srcFormat, uint32_t dstFormat,
                                      const SVGA3dSize &srcExtent, const SVGA3dSize &dstExtent,
                                      const SVGA3dBltBox &box);
bool SVGA3dUtil_IsCopyBlockAlignedInMips(uint32_t srcFormat, const SVGA3dSize &srcBase,
                                         uint32_t srcMip, uint32_t dstFormat,
                                         const SVGA3dSize &dstBase, uint32_t dstMip,
                                         const SVGA3dBox &srcBox, const SVGA3dBox &dstBox);
bool SVGA3dUtil_IsCopyBoxBlockAlignedInMips(uint32_t srcFormat, const SVGA3dSize &srcBase,
                                            uint32_t srcMip, uint32_t dstFormat,
                                            const SVGA3dSize &dstBase, uint32_t dstMip,
                                            const SVGA3dBltBox &box);
bool SVGA3dUtil_SameBoxSize(const SVGA3dBox &a, const SVGA3dBox &b);
bool SVGA3dUtil_ClipBox(const SVGA3dSize &extent, const SVGA3dBox &box, SVGA3dBox *out);
bool SVGA3dUtil_ClipCopyBox(const SVGA3dSize *srcExtent, const SVGA3dSize *dstExtent,
                            const SVGA3dBltBox &box, SVGA3dBltBox *out);
bool SVGA3dUtil_BoxFitsSize(const SVGA3dBox &box, const SVGA3dSize &extent);
bool SVGA3dUtil_RectFitsSize(const SVGA3dRect &rect, const SVGA3dSize &extent);
bool SVGA3dUtil_IntersectBoxes(const SVGA3dBox &a, const SVGA3dBox &b, SVGA3dBox *out);
bool SVGA3dUtil_BoxInsideBox(const SVGA3dBox &a, const SVGA3dSignedBox &b);
bool SVGA3dUtil_CopyBoxOverlaps(const SVGA3dBltBox &box);
bool SVGA3dUtil_CopyBoxFits(const SVGA3dBltBox &box, const SVGA3dSize &srcExtent,
                            const SVGA3dSize &dstExtent);
void SVGA3dUtil_GetCopyBoxesExtent(const SVGA3dBltBox *boxes, size_t count, SVGA3dSize *srcExtent,
                                   SVGA3dSize *dstExtent);
bool SVGA3dUtil_RemapBox2D(SVGA3dBox *a, const SVGA3dBox &b, const SVGA3dBox &c);
int32_t SVGA3dUtil_ScaleCoord(int32_t fromOrigin, uint32_t fromSize, int32_t toOrigin,
                              uint32_t toSize, int32_t value, bool roundUp);
void SVGA3dUtil_ScalePoint(const SVGA3dSignedBox &src, const SVGA3dSignedBox &dst,
                           const SVGA3dSignedPoint &point, SVGA3dSignedPoint *out);
void SVGA3dUtil_ScaleBox(const SVGA3dSignedBox &src, const SVGA3dSignedBox &dst,
                         const SVGA3dSignedBox &box, SVGA3dSignedBox *out);
void SVGA3dUtil_ComputeViewSize(SVGA3dSize *out, uint32_t viewFormat, uint32_t kind,
                                uint32_t elementCount, uint32_t mipLevelTex, uint32_t mipLevelOther,
                                uint32_t arraySize, uint32_t surfaceFormat,
                                const SVGA3dSize &surfaceExtent);
void SVGA3dUtil_GetViewSize(SVGA3dSize *out, uint32_t viewFormat, uint32_t kind,
                            const SVGA3dViewDesc &desc, uint32_t surfaceFormat,
                            const SVGA3dSize &surfaceExtent);
void SVGA3dUtil_ComputeMipSize(SVGA3dSize *out, uint32_t kind, uint32_t mipLevel, uint32_t format,
                               const SVGA3dSize &surfaceExtent);
bool SVGA3dUtil_ClipSignedRect(const SVGASignedRect &rect, SVGA3dRect *out);

// ---- Other helpers ----
uint32_t SVGA3dUtil_QueryResultSize(uint32_t type);
uint32_t SVGA3dUtil_RemapIndex(uint32_t index);
void SVGA3dUtil_DescribeImage32(const uint8_t src[32], uint8_t out[1064]);
uint32_t SVGACmdUtil_2DCommandBodySize(uint32_t id);
bool SVGACmdUtil_Is2DCommandDead(uint32_t id);

// Reduced-blanking display timing.
struct SVGACVTTiming {
   uint64_t pixelClock;  // Hz
   uint32_t width;
   uint32_t hBlank;
   uint32_t hFrontPorch;
   uint32_t hSync;
   uint32_t height;
   uint32_t vBlank;
   uint32_t vFrontPorch;
   uint32_t vSync;
};

// Returns the pixel clock; a rate too high for the blanking rule or a result
// too large for its field gives a zeroed record and 0.
uint64_t SVGACmdUtil_ComputeCVTTiming(uint32_t width, uint32_t height, uint32_t rateMilliHz,
                                      SVGACVTTiming *out);

// Object-table entry sizes; an unknown object-table type stops the process.
uint32_t SVGAUtil_OTableEntrySize(uint32_t type);
uint32_t SVGAUtil_COTableEntrySize(uint32_t type);
