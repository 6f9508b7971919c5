// Image blitter: copies a box of texels between two CPU-visible images,
// converting between surface formats where they differ.
//
// SVGA3dBlt_Image clips the box against both images, picks one copy strategy
// from the pair of formats (SVGA3dBlt_ChooseStrategy) and runs it once per
// depth slice through one function pointer. Callers supply descriptors whose
// data covers every row and slice the clipped box touches; callers holding
// guest pitches or buffer sizes check SVGA3dBlt_ImageExtent first. Offsets are
// computed in 64 bits. Formats that software texel access cannot handle stop
// the process inside it; callers gate with SVGA3dBlt_IsPairCopyable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"

// Strategies; each name is also the name of its statistics counter.
#define SVGA3DBLT_STRATEGIES(X)                                                                    \
   X(SVGA3dBlt_RasterConv)                                                                         \
   X(SVGA3dBlt_SimpleMemCopy)                                                                      \
   X(SVGA3dBlt_RGBA32ToRGB32)                                                                      \
   X(SVGA3dBlt_RGB32ToRGBA32)                                                                      \
   X(SVGA3dBlt_RGB16bppToABGR32bpp)                                                                \
   X(SVGA3dBlt_L8A8ToARGB32bpp)                                                                    \
   X(SVGA3dBlt_ABGR8ToRGB16bpp)                                                                    \
   X(SVGA3dBlt_X8D24ToR24X8)                                                                       \
   X(SVGA3dBlt_YV12ToXRGB8)                                                                        \
   X(SVGA3dBlt_YV12ToNV12)                                                                         \
   X(SVGA3dBlt_NV12ToYV12)                                                                         \
   X(SVGA3dBlt_UYVYToXRGB8)                                                                        \
   X(SVGA3dBlt_YUY2ToXRGB8)                                                                        \
   X(SVGA3dBlt_PlanarCopy)                                                                         \
   X(SVGA3dBlt_PlanarSwizzle)                                                                      \
   X(SVGA3dBlt_VideoSwizzle)                                                                       \
   X(SVGA3dBlt_CVU8ToQWVU8)                                                                        \
   X(SVGA3dBlt_XRGB8ToARGB8)                                                                       \
   X(SVGA3dBlt_RBSwap32)                                                                           \
   X(SVGA3dBlt_ComplexMemCopy)                                                                     \
   X(SVGA3dBlt_SimpleGeneric)                                                                      \
   X(SVGA3dBlt_GenericBlock)                                                                       \
   X(SVGA3dBlt_Buffer)

enum SVGA3dBltStrategy : uint32_t {
#define SVGA3DBLT_ENUM_(name) name,
   SVGA3DBLT_STRATEGIES(SVGA3DBLT_ENUM_)
#undef SVGA3DBLT_ENUM_
   SVGA3dBlt_StrategyCount
};

// The strategy SVGA3dBlt_Image takes for a pair of formats (SVGA3dBlt_Buffer
// for two buffers: one copy of w bytes, no per-slice calls).
SVGA3dBltStrategy SVGA3dBlt_ChooseStrategy(uint32_t srcFormat, uint32_t dstFormat);
// "SVGA3dBlt_RasterConv", ...; "SVGA3dBlt_Unknown" out of range.
const char *SVGA3dBlt_StrategyName(SVGA3dBltStrategy s);

// One depth slice: both descriptors have depth 1 and their data at the slice;
// the box has z = srcz = 0 and d = 1 and lies inside both images.
typedef void (*SVGA3dBltSliceFn)(SVGA3dBltStrategy strategy, const SVGA3dBltImage *src,
                                 const SVGA3dBltImage *dst, const SVGA3dBltBox *box);
// Runs the strategy on one slice (what the per-slice pointer holds by default).
void SVGA3dBlt_RunStrategy(SVGA3dBltStrategy strategy, const SVGA3dBltImage *src,
                           const SVGA3dBltImage *dst, const SVGA3dBltBox *box);
// Replaces the per-slice pointer (tests wrap it); returns the previous one.
SVGA3dBltSliceFn SVGA3dBlt_SetSliceFn(SVGA3dBltSliceFn fn);

void SVGA3dBlt_Image(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox *box);
void SVGA3dBlt_ImageBoxes(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          const SVGA3dBltBox *boxes, size_t count);
// A copy inside one image; the two regions may overlap.
void SVGA3dBlt_OverlappingImage(const SVGA3dBltImage *image, const SVGA3dBltBox *box);

// Bytes of an image that a copy of a clipped box touches, as offsets from
// data: [begin, end). The box (origin x, y, z; extent w, h, d; for buffers x
// and w are bytes) is widened to the format's blocks, for the video formats
// to 2 x 2 texels; planar formats count through the end of the last slice's
// chroma planes. An empty box gives {0, 0}.
struct SVGA3dBltExtent {
   uint64_t begin;
   uint64_t end;
};
SVGA3dBltExtent SVGA3dBlt_ImageExtent(const SVGA3dBltImage *image, const SVGA3dBox &box);

// Pair predicates.
bool SVGA3dBlt_IsBlockCopyable(uint32_t src, uint32_t dst);
bool SVGA3dBlt_IsPairCopyable(uint32_t src, uint32_t dst);
bool SVGA3dBlt_IsPairSupported(uint32_t src, uint32_t dst);
bool SVGA3dBlt_IsSameLayout(uint32_t a, uint32_t b);
// Half a step of each channel of the formats a colour key matches within a
// tolerance (true); every other format matches exactly (zeros, false).
bool SVGA3dBlt_ColorKeyTolerance(uint32_t format, float out[4]);
// 32, 16, 15 or 8 (the raster layouts of the base library).
int SVGA3dBlt_RasterDepth(uint32_t format);
// Compression family of a format (0 for none).
uint32_t SVGA3dBlt_CompressedFamily(uint32_t format);

// Reinterpreting copies (no caller in this program).
bool SVGA3dBlt_IsReinterpretValid(uint32_t srcFormat, const SVGA3dSize &srcSize,
                                  const SVGA3dBox &srcBox, uint32_t dstFormat,
                                  const SVGA3dSize &dstSize, const SVGA3dBox &dstBox);
void SVGA3dBlt_ReinterpretImage(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dBox &srcBox, const SVGA3dBox &dstBox);
void SVGA3dBlt_ImageOrReinterpret(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dBltBox *box, bool sameFormat);
