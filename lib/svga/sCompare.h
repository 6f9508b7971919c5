// Image comparer: bit-exact comparison under per-format masks, tolerance
// comparison of decoded colours, RMS distance, PSNR, block RMS, SSIM and a
// heat-map difference image. Rendering tests use it as their oracle.
//
// Images compared (and the output of the difference painter) must have equal
// width, height and depth; a mismatch, a format outside the ones an operation
// handles or an SSIM window of 0 stops the process.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "lib/svga/svga3dUtil.h"

// Red, green, blue, alpha: the largest allowed channel error in 0..1.
struct SCompareTolerance {
   float r, g, b, a;
};

struct SCompareRMS {
   double percent;  // RMS / 765 x 100
   double rms;
};

// Row of the bit-compare table.
struct SCompareBitsRow {
   uint32_t format;
   uint32_t elementSize;  // 1, 2, 4 or 8 bytes
   uint64_t mask;         // bits of an element that count
};
const SCompareBitsRow &SCompare_BitsRow(uint32_t format);

bool SCompare_SameSize(const SVGA3dBltImage *a, const SVGA3dBltImage *b);
bool SCompare_CompareBits(const SVGA3dBltImage *a, const SVGA3dBltImage *b, bool log);
bool SCompare_CompareBitsAnyFormat(const SVGA3dBltImage *a, const SVGA3dBltImage *b, bool log);
float SCompare_ChannelError(bool clamp, bool halve, float lhs, float rhs);
bool SCompare_CompareTolerance(const SVGA3dBltImage *a, const SVGA3dBltImage *b,
                               const SCompareTolerance &tolerance, bool log);
bool SCompare_CompareDefault(const SVGA3dBltImage *a, const SVGA3dBltImage *b, bool log);
// Over a rectangle; an empty one gives {0, 0}.
SCompareRMS SCompare_RMSError(const SVGA3dBltImage *a, const SVGA3dBltImage *b, const SVGA3dRect &rect);
SCompareRMS SCompare_RMSErrorWhole(const SVGA3dBltImage *a, const SVGA3dBltImage *b);
double SCompare_PSNRBits(const SVGA3dBltImage *a, const SVGA3dBltImage *b);
void SCompare_BlockRMSError(const SVGA3dBltImage *a, const SVGA3dBltImage *b, double *maxPercent,
                            double *meanPercent);
// 32-bit texels (blue, green, red in bytes 0..2), non-overlapping windows.
double SCompare_SSIM(const void *a, const void *b, uint32_t width, uint32_t height,
                     uint32_t rowPitch, uint32_t window, double *minimum);
double SCompare_ImageSSIM(const SVGA3dBltImage *a, const SVGA3dBltImage *b, uint32_t window,
                          double *minimum);
// Heat map of the differences over 20 % of image a, into an X8R8G8B8 image.
void SCompare_DiffImage(const SVGA3dBltImage *a, const SVGA3dBltImage *b, const SVGA3dBltImage *out);
