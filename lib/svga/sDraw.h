// Software texel access: one texel of a surface format to a float colour and
// back, image-level access that also covers the packed and planar video
// formats, small drawing helpers, a zero fill and a hex dump.
//
// Colours are four floats red, green, blue, alpha; channels a format lacks
// read as 0 (alpha as 1). Integer formats are read and written as normalised
// values. Texel bytes may hold any bit pattern: decoding never traps.
//
// Formats the code cannot handle stop the process ("SDraw: <op>: format <name>
// not supported"); callers test SDraw_IsFormatSupported or the blitter's pair
// predicates first. Image descriptors are the caller's and must cover every
// texel addressed; offsets are computed in 64 bits.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"

struct SDrawColor {
   float r, g, b, a;
};

// Plane pointers of one texel of a video format.
struct SDrawYUVPointers {
   uint8_t *y, *u, *v;
};

SDrawColor SDraw_GetRaw(const void *texel, const SVGA3dFormatDesc *desc);
void SDraw_PutRaw(void *texel, const SVGA3dFormatDesc *desc, const SDrawColor &color);

SDrawColor SDraw_Get(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z);
void SDraw_Put(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z,
               const SDrawColor &color);

float SDraw_LinearToSRGB(float v);
float SDraw_SRGBToLinear(float v);
// Red, green and blue from linear to sRGB; alpha kept.
void SDraw_LinearToSRGBColor(SDrawColor *color);

bool SDraw_IsFormatSupported(uint32_t format);
bool SDraw_IsSimpleFormat(uint32_t format);
bool SDraw_CanConvertFormat(uint32_t format);
// The four floats (red to alpha) a view of the texel's format reads from one
// texel of at most 16 bytes, as a colour key or a clear colour is read; false,
// with zeros, for a format this reader does not decode.
bool SDraw_ReadViewColor(const SVGA3dFormatDesc *desc, const uint8_t texel[16], float out[4]);

// Y, U and V bytes of texel (x, y) of a YV12, NV12, UYVY or YUY2 image whose
// first byte is data (any other format stops the process).
SDrawYUVPointers SDraw_GetYUVPointers(uint32_t format, void *data, uint32_t rowPitch,
                                      uint32_t height, uint32_t x, uint32_t y);

// Drawing (depth-1 images; a broken precondition stops the process).
void SDraw_FillRect(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z, uint32_t w,
                    uint32_t h, const SDrawColor &color);
// Horizontal or vertical line, both ends included.
void SDraw_DrawLine(const SVGA3dBltImage *image, uint32_t x0, uint32_t y0, uint32_t x1,
                    uint32_t y1, const SDrawColor &color);
// Colour a x column / (w - 1) + b x row / (h - 1), channels clamped to 0..1;
// an axis of one texel uses factor 0.
void SDraw_FillGradient(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h, const SDrawColor &a, const SDrawColor &b);
// Zero-fills the image; padding at the end of rows is kept when rows are padded.
void SDraw_ClearImage(const SVGA3dBltImage *image);
// Hex dump of the image as one buffered log message.
void SDraw_Log(const SVGA3dBltImage *image);
