/*
 * Works on pixel rectangles in caller-owned memory: raster operations, depth conversion, colour
 * keying, solid fills and reduction to one bit per pixel. Conversions between depths go through a
 * common 24-bit RGB value, made by Raster_PixelTo32 and cut down by Raster_PixelFrom32. The raster
 * operations share ApplyRop, which computes on 32-bit words and leaves it to the caller to mask
 * the result to the pixel size. Only Raster_PixelsToBits checks its rectangle against the image
 * sizes; elsewhere the caller must pass one that fits.
 */
#include "platform/qelbase/raster.h"

#include <cstddef>
#include <cstring>

#include "platform/qelbase/panic.h"

namespace {

int BytesPerPixel(int depth)
{
   switch (depth) {
   case 32:
      return 4;
   case 16:
   case 15:
      return 2;
   case 8:
      return 1;
   default:
      return 0;
   }
}

// Widens an n-bit channel to 8 bits by repeating its high bits.
uint32_t Widen(uint32_t v, int bits)
{
   // Five bits 10000 become 10000000, then the shift by 5 adds 00000100, giving 0x84. Full scale
   // reaches 0xFF, which a plain shift would not.
   uint32_t x = v << (8 - bits);
   for (int have = bits; have < 8; have += bits) {
      x |= x >> have;
   }
   return x & 0xFF;
}

uint32_t Load(const uint8_t *p, int bpp)
{
   switch (bpp) {
   case 4: {
      // Copied by memcpy since a pixel's address need not be aligned for a 32-bit read.
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
   }
   case 2: {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
   }
   default:
      return *p;
   }
}

void Store(uint8_t *p, int bpp, uint32_t v)
{
   switch (bpp) {
   case 4:
      memcpy(p, &v, 4);
      break;
   case 2: {
      uint16_t s = static_cast<uint16_t>(v);
      memcpy(p, &s, 2);
      break;
   }
   default:
      *p = static_cast<uint8_t>(v);
   }
}

// 0 to 15 are two-operand codes; 0x100 to 0x1FF carry an eight-bit truth table for three operands.
bool ValidRop(int rop) { return (rop >= 0 && rop <= 15) || (rop >= 0x100 && rop <= 0x1FF); }

// One raster operation over whole words (pattern, source, destination).
uint32_t ApplyRop(int rop, uint32_t p, uint32_t s, uint32_t d)
{
   switch (rop) {
   case 0: return 0;
   case 1: return s & d;
   case 2: return s & ~d;
   case 3: return s;
   case 4: return ~s & d;
   case 5: return d;
   case 6: return s ^ d;
   case 7: return s | d;
   case 8: return ~(s | d);
   case 9: return ~(s ^ d);
   case 10: return ~d;
   case 11: return s | ~d;
   case 12: return ~s;
   case 13: return ~s | d;
   case 14: return ~(s & d);
   case 15: return ~0u;
   default: break;
   }
   // Ternary: the union of the minterms whose bit is set in the code.
   const uint32_t code = uint32_t(rop) & 0xFF;
   // Bit i of the code is the result where pattern, source and destination bits equal bits 4, 2
   // and 1 of i. Code 0xCC selects i = 2, 3, 6 and 7, the ones with the source bit, so it yields
   // s.
   uint32_t r = 0;
   for (uint32_t i = 0; i < 8; i++) {
      if (code >> i & 1) {
         r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
      }
   }
   return r;
}

// Four bytes are a case apart because shifting a 32-bit value by 32 is undefined; 2 gives 0xFFFF.
uint32_t PixelMask(int bpp) { return bpp == 4 ? 0xFFFFFFFFu : (1u << (8 * bpp)) - 1; }

} // namespace

extern "C" bool Raster_RectROPFill(void *data, uint32_t pitch, int bpp, uint32_t color, int rop,
                                   uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   if ((bpp != 1 && bpp != 2 && bpp != 4) || !ValidRop(rop)) {
      return false;
   }
   const uint32_t mask = PixelMask(bpp);
   const uint32_t c = color & mask;
   // A fill has a pattern (the colour) for the ternary codes, a source for the binary ones.
   const uint32_t p = rop >= 0x100 ? c : 0;
   const uint32_t s = rop >= 0x100 ? 0 : c;
   for (uint32_t row = 0; row < h; row++) {
      uint8_t *d = static_cast<uint8_t *>(data) + size_t(y + size_t(row)) * pitch + size_t(x) * bpp;
      for (uint32_t col = 0; col < w; col++, d += bpp) {
         Store(d, bpp, ApplyRop(rop, p, s, Load(d, bpp)) & mask);
      }
   }
   return true;
}

extern "C" bool Raster_RectROPCopy(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                                   int bpp, uint32_t srcx, uint32_t srcy, int rop, uint32_t x,
                                   uint32_t y, uint32_t w, uint32_t h)
{
   if ((bpp != 1 && bpp != 2 && bpp != 4) || !ValidRop(rop)) {
      return false;
   }
   const uint32_t mask = PixelMask(bpp);
   auto *d0 = static_cast<uint8_t *>(dst);
   auto *s0 = static_cast<const uint8_t *>(src);
   const auto srcRow = [&](uint32_t r) { return s0 + (size_t(srcy) + r) * srcPitch + size_t(srcx) * bpp; };
   const auto dstRow = [&](uint32_t r) { return d0 + (size_t(y) + r) * dstPitch + size_t(x) * bpp; };
   // Overlap inside one image: rows and pixels go in the order that reads
   // every source pixel before it is written.
   const bool backwards = h != 0 && uintptr_t(dstRow(0)) > uintptr_t(srcRow(0));
   for (uint32_t k = 0; k < h; k++) {
      // Moving rows 0 to 2 down by one starts with row 2, whose target holds nothing still to be
      // read; pixels within a row follow the same rule. This relies on both pitches being equal
      // when the images overlap.
      const uint32_t row = backwards ? h - 1 - k : k;
      const uint8_t *s = srcRow(row);
      uint8_t *d = dstRow(row);
      for (uint32_t n = 0; n < w; n++) {
         const uint32_t col = backwards ? w - 1 - n : n;
         uint8_t *dp = d + size_t(col) * bpp;
         // A copy has no pattern, so ternary codes see zero for it.
         Store(dp, bpp, ApplyRop(rop, 0, Load(s + size_t(col) * bpp, bpp), Load(dp, bpp)) & mask);
      }
   }
   return true;
}

extern "C" bool Raster_IsDepthSupported(int depth)
{
   return BytesPerPixel(depth) != 0;
}

extern "C" uint32_t Raster_PixelTo32(uint32_t p, int depth)
{
   switch (depth) {
   case 16:
      // 0x8410 holds 16, 32 and 16, and widens to 0x848284.
      return Widen(p >> 11 & 0x1F, 5) << 16 | Widen(p >> 5 & 0x3F, 6) << 8 | Widen(p & 0x1F, 5);
   case 15:
      return Widen(p >> 10 & 0x1F, 5) << 16 | Widen(p >> 5 & 0x1F, 5) << 8 | Widen(p & 0x1F, 5);
   case 8:
      // Eight bits without a palette are read as three red, three green and two blue.
      return Widen(p >> 5 & 7, 3) << 16 | Widen(p >> 2 & 7, 3) << 8 | Widen(p & 3, 2);
   default:
      return p & 0xFFFFFF;
   }
}

extern "C" uint32_t Raster_PixelFrom32(uint32_t c, int depth)
{
   uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
   switch (depth) {
   case 16:
      // Low bits are cut, not rounded: 0x808080 gives 0x8410.
      return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
   case 15:
      return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
   case 8:
      return (r >> 5) << 5 | (g >> 5) << 2 | b >> 6;
   default:
      return c & 0xFFFFFF;
   }
}

extern "C" bool Raster_ConvertPixels(void *dst, int dstPitch, int dstDepth, const void *src,
                                     int srcPitch, int srcDepth, bool pseudoColor,
                                     const uint32_t *palette, int srcx, int srcy, int x, int y,
                                     int w, int h)
{
   int sb = BytesPerPixel(srcDepth);
   int db = BytesPerPixel(dstDepth);
   if (sb == 0 || db == 0 || w < 0 || h < 0) {
      return false;
   }
   // An 8-bit source missing the flag or the palette is read as 3-3-2 RGB instead.
   bool indexed = pseudoColor && palette != nullptr && srcDepth == 8;
   auto *d0 = static_cast<uint8_t *>(dst);
   auto *s0 = static_cast<const uint8_t *>(src);
   for (int row = 0; row < h; row++) {
      const uint8_t *s =
          s0 + static_cast<ptrdiff_t>(srcy + row) * srcPitch + static_cast<ptrdiff_t>(srcx) * sb;
      // Signed offsets let a negative pitch walk a bottom-up image.
      uint8_t *d = d0 + static_cast<ptrdiff_t>(y + row) * dstPitch + static_cast<ptrdiff_t>(x) * db;
      if (srcDepth == dstDepth && !indexed) {
         // Equal depths are copied untouched, so a 32-bit pixel keeps its top byte here, while
         // converting clears it. Indexed pixels must not take this path, as their values mean
         // nothing without the palette.
         memmove(d, s, static_cast<size_t>(w) * static_cast<size_t>(sb));
         continue;
      }
      for (int col = 0; col < w; col++) {
         uint32_t p = Load(s + col * sb, sb);
         uint32_t c = indexed ? palette[p & 0xFF] & 0xFFFFFF : Raster_PixelTo32(p, srcDepth);
         Store(d + col * db, db, Raster_PixelFrom32(c, dstDepth));
      }
   }
   return true;
}

bool Raster_PixelsToBits(uint8_t *dst, uint32_t dstPitch, uint32_t dstHeight, const void *src,
                         uint32_t srcPitch, uint32_t srcWidth, uint32_t srcHeight, uint32_t fg,
                         uint32_t bg, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         RasterBitsFailure *failure)
{
   // Both images must hold the whole rectangle; all sums in 64 bits.
   const uint64_t right = uint64_t(x) + w, bottom = uint64_t(y) + h;
   VERIFY(dst != nullptr && src != nullptr && failure != nullptr);
   // Bounding both ends by 32-bit sizes also ensures that the 32-bit counters below can reach them
   // without wrapping.
   VERIFY(right <= srcWidth && bottom <= srcHeight);
   VERIFY(uint64_t(srcWidth) * 4 <= srcPitch);
   VERIFY(right <= uint64_t(dstPitch) * 8 && bottom <= dstHeight);
   constexpr uint32_t kRgb = 0xFFFFFF;
   // The top byte takes no part in matching.
   const uint32_t fgRgb = fg & kRgb, bgRgb = bg & kRgb;
   const auto *srcBytes = static_cast<const uint8_t *>(src);
   for (uint32_t row = y; row < bottom; row++) {
      const uint8_t *srcRow = srcBytes + uint64_t(row) * srcPitch;
      uint8_t *dstRow = dst + uint64_t(row) * dstPitch;
      for (uint32_t col = x; col < right; col++) {
         uint32_t pixel;
         std::memcpy(&pixel, srcRow + uint64_t(col) * 4, sizeof pixel);
         // Lowest bit first: column 10 is bit 2 of byte 1, mask 0x04.
         const uint8_t bit = uint8_t(1u << (col & 7));
         // With equal colours the foreground wins and the bit is set.
         if ((pixel & kRgb) == fgRgb) {
            dstRow[col / 8] |= bit;
         } else if ((pixel & kRgb) == bgRgb) {
            dstRow[col / 8] &= uint8_t(~bit);
         } else {
            *failure = {pixel, col, row};
            // Bits stored before this pixel stay written; failure holds the raw pixel and its
            // position.
            return false;
         }
      }
   }
   return true;
}

namespace {

void StoreN(uint8_t *p, int bpp, uint32_t v)
{
   // Least significant byte first, which also covers three-byte pixels that Store has no case for.
   for (int i = 0; i < bpp; i++) {
      p[i] = static_cast<uint8_t>(v >> (8 * i));
   }
}

} // namespace

extern "C" bool Raster_RectFill(void *data, uint32_t pitch, int bpp, uint32_t color, uint32_t x,
                                uint32_t y, uint32_t w, uint32_t h)
{
   if (bpp < 1 || bpp > 4) {
      return false;
   }
   // Needed before the first row is drawn, which happens without looking at h.
   if (w == 0 || h == 0) {
      return true;
   }
   // The first row pixel by pixel, the others copied from it.
   uint8_t *first = static_cast<uint8_t *>(data) + size_t(y) * pitch + size_t(x) * bpp;
   if (bpp == 1) {
      memset(first, int(color & 0xFF), w);
   } else {
      uint8_t *d = first;
      for (uint32_t col = 0; col < w; col++, d += bpp) {
         StoreN(d, bpp, color);
      }
   }
   const size_t rowBytes = size_t(w) * bpp;
   for (uint32_t row = 1; row < h; row++) {
      // The pitch must be at least rowBytes, or the rows overlap and memcpy is undefined.
      memcpy(first + size_t(row) * pitch, first, rowBytes);
   }
   return true;
}

extern "C" bool Raster_ApplyColorKey(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                                     const void *key, uint32_t keyPitch, int bpp, uint32_t keyColor,
                                     uint32_t srcx, uint32_t srcy, uint32_t x, uint32_t y, uint32_t w,
                                     uint32_t h)
{
   if (bpp != 1 && bpp != 2 && bpp != 4) {
      return false;
   }
   const uint32_t want = keyColor & PixelMask(bpp);
   for (uint32_t row = 0; row < h; row++) {
      const uint8_t *s = static_cast<const uint8_t *>(src) + (size_t(srcy) + row) * srcPitch + size_t(srcx) * bpp;
      // The key image is read at the source position, not the destination one, and shares the
      // pixel size.
      const uint8_t *k = static_cast<const uint8_t *>(key) + (size_t(srcy) + row) * keyPitch + size_t(srcx) * bpp;
      uint8_t *d = static_cast<uint8_t *>(dst) + (size_t(y) + row) * dstPitch + size_t(x) * bpp;
      for (uint32_t col = 0; col < w; col++, s += bpp, k += bpp, d += bpp) {
         // Source pixels pass where the key matches; elsewhere the destination stays. At 4 bytes
         // the top byte is compared too.
         if (Load(k, bpp) == want) {
            memcpy(d, s, size_t(bpp));
         }
      }
   }
   return true;
}

extern "C" void Raster_ConvertIndexTo32(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                                        const uint32_t *palette, uint32_t srcx, uint32_t srcy,
                                        uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   for (uint32_t row = 0; row < h; row++) {
      const uint8_t *s = static_cast<const uint8_t *>(src) + (size_t(srcy) + row) * srcPitch + srcx;
      uint8_t *d = static_cast<uint8_t *>(dst) + (size_t(y) + row) * dstPitch + size_t(x) * 4;
      for (uint32_t col = 0; col < w; col++, d += 4) {
         // The whole entry is copied, top byte included. The palette must cover every index the
         // source holds, up to 256 entries.
         memcpy(d, &palette[s[col]], 4);
      }
   }
}
