// CPU pixel conversion between the raster layouts.
//
// Depths: 32 = X8R8G8B8 (blue in the low byte), 16 = R5G6B5, 15 = X1R5G5B5,
// 8 = R3G3B2 (no palette) or, with a palette, 8-bit indices into it.
// Pitches are in bytes; the caller makes sure both rectangles lie inside their
// images.
#pragma once

#include <cstdint>

extern "C" {
// True for 32, 16, 15 and 8.
bool Raster_IsDepthSupported(int depth);
// Copies the w x h pixels at (srcx, srcy) of src to (x, y) of dst, converting
// from srcDepth to dstDepth. With pseudoColor and a palette (256 X8R8G8B8
// entries), an 8-bit source is a palette index. False (nothing written) for an
// unsupported depth.
bool Raster_ConvertPixels(void *dst, int dstPitch, int dstDepth, const void *src, int srcPitch,
                          int srcDepth, bool pseudoColor, const uint32_t *palette, int srcx,
                          int srcy, int x, int y, int w, int h);
// One pixel of a depth as X8R8G8B8, and back.
uint32_t Raster_PixelTo32(uint32_t pixel, int depth);
uint32_t Raster_PixelFrom32(uint32_t argb, int depth);
}
