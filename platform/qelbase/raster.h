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

// Plain rectangle fill at 1, 2, 3 or 4 bytes per pixel: every pixel of the
// w x h rectangle at (x, y) gets the low 8 x bytesPerPixel bits of the colour
// (little-endian). False (nothing written) for another pixel size. The caller
// makes sure the rectangle lies inside the image.
bool Raster_RectFill(void *data, uint32_t pitch, int bytesPerPixel, uint32_t color, uint32_t x,
                     uint32_t y, uint32_t w, uint32_t h);

// Colour-keyed copy at 1, 2 or 4 bytes per pixel: for every pixel of the w x h
// source rectangle at (srcx, srcy) whose pixel in the key image, at the same
// position, equals the key colour (its low 8 x bytesPerPixel bits), the source
// pixel is written to the destination at (x, y) plus the same offset. Other
// destination pixels are left as they are. False (nothing written) for
// another pixel size. Rectangles must lie inside their images.
bool Raster_ApplyColorKey(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                          const void *key, uint32_t keyPitch, int bytesPerPixel,
                          uint32_t keyColor, uint32_t srcx, uint32_t srcy, uint32_t x, uint32_t y,
                          uint32_t w, uint32_t h);

// Palette expansion: the w x h 8-bit indices at (srcx, srcy) of src become
// the X8R8G8B8 entries of a 256-entry palette at (x, y) of a 4-byte-per-pixel
// destination. Rectangles must lie inside their images.
void Raster_ConvertIndexTo32(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                             const uint32_t *palette, uint32_t srcx, uint32_t srcy, uint32_t x,
                             uint32_t y, uint32_t w, uint32_t h);

// Converts the w x h pixels at (x, y) of a 4-byte-per-pixel image into a
// one-bit image at the same position: pixel x goes to bit (x & 7) of byte
// x / 8 of its row, set for the foreground colour, clear for the background.
// Colours are compared on their low 24 bits (the top byte of an X8 pixel is
// undefined). At the first pixel of any other colour it stops, returns false
// and reports that pixel and its position (rows before it, and the pixels
// before it in its row, are converted). The rectangle must lie inside both
// images (a VERIFY stop otherwise); a bit image of dstHeight rows of dstPitch
// bytes is dstPitch x 8 pixels wide.
struct RasterBitsFailure {
   uint32_t pixel;
   uint32_t x;
   uint32_t y;
};
bool Raster_PixelsToBits(uint8_t *dst, uint32_t dstPitch, uint32_t dstHeight, const void *src,
                         uint32_t srcPitch, uint32_t srcWidth, uint32_t srcHeight, uint32_t fg,
                         uint32_t bg, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         RasterBitsFailure *failure);
}

// ---- Cursor images ----
//
// A RasterCursor owns its record and its pixel planes (RasterCursor_Free).
// Rows of a plane are padded to 32 bits: a plane of w x h pixels at b bits
// per pixel is Raster_CalculateCursorSize(w, h, b) bytes, rows top first.
// 1-bit pixels are packed most significant bit first.
//
//   type 1 (colour): plane1 = the pixels; depth1 = colour depth (8 = palette
//       index, or R3G3B2 without a palette; 15 = X1R5G5B5; 16 = R5G6B5;
//       24 and 32 = X8R8G8B8 in 32 bits), depth2 = bits per pixel (8, 16, 32).
//   type 2 (32-bit with alpha): plane1 = A8R8G8B8 pixels (straight alpha);
//       depth1 = depth2 = 32.
//   type 3 (AND/XOR): plane1 = the AND mask at depth1 bits per pixel (1),
//       plane2 = the XOR pixels at depth2 bits per pixel (1 = black/white,
//       8 = palette index or R3G3B2, 16 = R5G6B5, 32 = X8R8G8B8). Per pixel:
//       AND 0: the XOR colour is drawn; AND 1 and XOR 0: transparent;
//       AND 1 and XOR not 0: the screen is inverted by the XOR colour.
//
// Operations check every plane against its size before reading it: a record
// whose plane sizes are below what its width, height and depths need (or
// whose planes are NULL) is refused (NULL, false or 0 as each says).
enum : uint32_t {
   RASTER_CURSOR_COLOR = 1,
   RASTER_CURSOR_ALPHA = 2,
   RASTER_CURSOR_ANDXOR = 3,
   RASTER_CURSOR_MAX_PLANE = 0x800000, // 8 MiB: Scale never makes a larger plane
};

// Pixels of the 32-bit form that RasterCursor_ConvertAndXorTo32Bpp makes
// (type 1, depth 24, 32 bits per pixel): the top byte says what the pixel
// does, the low 24 bits are its colour.
enum : uint32_t {
   RASTER_CURSOR_PIXEL_OPAQUE = 0xFF000000,      // colour drawn
   RASTER_CURSOR_PIXEL_TRANSPARENT = 0x00000000, // colour 0, nothing drawn
   RASTER_CURSOR_PIXEL_INVERT = 0x01000000,      // screen XOR colour
};

struct RasterCursor {
   uint32_t type;
   uint32_t hotspotX;
   uint32_t hotspotY;
   uint32_t width;
   uint32_t height;
   uint32_t depth1;
   uint32_t depth2;
   uint32_t plane1Size; // bytes
   uint32_t plane2Size; // bytes, 0 unless type 3
   uint8_t *plane1;
   uint8_t *plane2;
};

extern "C" {
// h x ((w x bpp + 31) / 32) x 4 bytes, computed in 64 bits; 0xFFFFFFFF when
// the result does not fit 32 bits.
uint32_t Raster_CalculateCursorSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel);

// A record with zeroed planes of the sizes its type, width, height and
// depths need; NULL when a plane would pass 0xFFFFFFFF bytes or for another
// type.
RasterCursor *RasterCursor_Alloc(uint32_t type, uint32_t width, uint32_t height, uint32_t depth1,
                                 uint32_t depth2);
// A deep copy; NULL for a record that fails the plane check.
RasterCursor *RasterCursor_AllocCopy(const RasterCursor *cursor);
void RasterCursor_Free(RasterCursor *cursor); // NULL is ignored
// Hash of the fields and the plane bytes (equal images hash equally).
uint64_t RasterCursor_HashCursor(const RasterCursor *cursor);
// True when the images differ in a field or a plane byte.
bool RasterCursor_DiffCursors(const RasterCursor *a, const RasterCursor *b);
// Bytes held: the record and its planes (0 for NULL).
uint32_t RasterCursor_CalculateCursorMemSize(const RasterCursor *cursor);
// Type 1 becomes type 3: an all-zero 1-bit AND mask (every pixel drawn) and
// the colour pixels as the XOR plane (depth 15 rewritten as R5G6B5, depth 24
// at 32 bits kept as X8R8G8B8). Other types are left as they are. False
// (record unchanged) for a record that fails the plane check or a colour
// depth not listed above.
bool RasterCursor_ConvertColorToPlanarInPlace(RasterCursor *cursor);
// Type 3 with a 1-bit AND mask to type 1, depth 24, 32 bits per pixel, with
// the pixel kinds above; 8-bit XOR pixels are palette indices (palette: 256
// X8R8G8B8 entries) or R3G3B2 without a palette. NULL otherwise.
RasterCursor *RasterCursor_ConvertAndXorTo32Bpp(const RasterCursor *cursor, const uint32_t *palette);
// The 32-bit form (type 1, depth 24, 32 bpp) to type 2: opaque pixels get
// alpha 255, transparent ones 0 with colour 0; an inverting pixel becomes an
// opaque pixel of its colour when lossy, else the image cannot be shown
// without loss and the result is NULL. NULL too when convert is false or for
// another input.
RasterCursor *RasterCursor_ConvertColorToAlpha(const RasterCursor *cursor, bool lossy, bool convert);
// A copy scaled by (sx, sy) with nearest-neighbour sampling: width
// max(1, floor(width x sx + 0.5)), height likewise, hotspot scaled and kept
// inside. Types 1 and 2 at 32 bits per pixel only; NULL for others, for
// factors that are not finite and positive, or when the plane would pass
// RASTER_CURSOR_MAX_PLANE.
RasterCursor *RasterCursor_Scale(const RasterCursor *cursor, double sx, double sy);
}
