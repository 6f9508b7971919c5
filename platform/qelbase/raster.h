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

// Raster operations on 1, 2 or 4 bytes per pixel.
//
// rop 0..15 is a binary operation of source s and destination d, numbered
//    0 clear, 1 s & d, 2 s & ~d, 3 s (copy), 4 ~s & d, 5 d (no-op), 6 s ^ d,
//    7 s | d, 8 ~(s | d), 9 ~(s ^ d), 10 ~d (invert), 11 s | ~d, 12 ~s,
//    13 ~s | d, 14 ~(s & d), 15 set;
// rop 0x100 + c is a ternary operation of pattern p, source s and destination
//    d: each result bit is bit (p << 2 | s << 1 | d) of c. The operand a call
//    lacks is 0: in a fill the fill colour is the pattern and the source is 0;
//    in a copy the pattern is 0.
// In a fill the fill colour is the source of the binary operations. Only the
// low 8 x bytesPerPixel bits of the colour are used. False (nothing written)
// for another pixel size or operation code.
bool Raster_RectROPFill(void *data, uint32_t pitch, int bytesPerPixel, uint32_t color, int rop,
                        uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Combines the w x h pixels at (srcx, srcy) of src into (x, y) of dst; the two
// rectangles may overlap inside one image.
bool Raster_RectROPCopy(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                        int bytesPerPixel, uint32_t srcx, uint32_t srcy, int rop, uint32_t x,
                        uint32_t y, uint32_t w, uint32_t h);
}
