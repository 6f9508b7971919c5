// Internal interface of the blitter: the strategies, one per slice, and the
// addressing helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"

namespace svgablt {

typedef void (*StrategyFn)(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                           const SVGA3dBltBox *box);

inline const SVGA3dFormatDesc *Desc(const SVGA3dBltImage *image)
{
   return &SVGA3dFormatDescTable[image->format];
}

// Byte (x, y) of an image, x in bytes: data + y x rowPitch + x, in 64 bits.
inline uint8_t *At(const SVGA3dBltImage *image, size_t xBytes, size_t y)
{
   return static_cast<uint8_t *>(image->data) + y * image->rowPitch + xBytes;
}

inline uint32_t Load32(const uint8_t *p)
{
   return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Store32(uint8_t *p, uint32_t v)
{
   p[0] = uint8_t(v);
   p[1] = uint8_t(v >> 8);
   p[2] = uint8_t(v >> 16);
   p[3] = uint8_t(v >> 24);
}
inline uint32_t Load16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline void Store16(uint8_t *p, uint32_t v)
{
   p[0] = uint8_t(v);
   p[1] = uint8_t(v >> 8);
}

bool Compatible(uint32_t a, uint32_t b);

// The planar byte view of an NV12 or YV12 image: R8_UINT rows of the luma
// plane, then of the chroma planes; width rounded up to even.
SVGA3dBltImage PlanarByteView(const SVGA3dBltImage *image);
// An image's size in blocks of its format, one slice.
SVGA3dSize BlockExtent(const SVGA3dBltImage *image);

// Converts a (source, destination) copy box to whole blocks of the given
// size and back to texels, then clips it against both images; false when
// nothing is left.
bool WidenToBlocks(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dSize &block,
                   const SVGA3dBltBox &box, SVGA3dBltBox *out);

// Integer studio-range YUV to an X8R8G8B8 word (top byte 0).
inline uint32_t YUVToXRGB(int y, int u, int v)
{
   const auto clamp = [](int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); };
   const int r = 298 * y + 409 * v - 57120;
   const int g = (298 * y - 100 * u - 208 * v + 34656) >> 8;
   const int b = (298 * y + 516 * u - 70816) >> 8;
   return uint32_t(clamp(b)) | uint32_t(clamp(g)) << 8 | uint32_t(clamp(r < 0 ? 0 : r >> 8)) << 16;
}

#define SVGA3DBLT_DECLARE_(name) void name##_Slice(const SVGA3dBltImage *, const SVGA3dBltImage *, const SVGA3dBltBox *);
SVGA3DBLT_STRATEGIES(SVGA3DBLT_DECLARE_)
#undef SVGA3DBLT_DECLARE_

// Row-pair converters of the planar swizzle (exposed for the tests of the
// vector rows): n texel pairs of two rows.
void NV12ToYUY2Rows(const uint8_t *luma0, const uint8_t *luma1, const uint8_t *uv, uint8_t *out0,
                    uint8_t *out1, size_t pairs);
void NV12ToYUY2RowsScalar(const uint8_t *luma0, const uint8_t *luma1, const uint8_t *uv,
                          uint8_t *out0, uint8_t *out1, size_t pairs);

}  // namespace svgablt
