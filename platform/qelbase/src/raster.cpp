#include "platform/qelbase/raster.h"

#include <cstddef>
#include <cstring>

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

} // namespace

extern "C" bool Raster_IsDepthSupported(int depth)
{
   return BytesPerPixel(depth) != 0;
}

extern "C" uint32_t Raster_PixelTo32(uint32_t p, int depth)
{
   switch (depth) {
   case 16:
      return Widen(p >> 11 & 0x1F, 5) << 16 | Widen(p >> 5 & 0x3F, 6) << 8 | Widen(p & 0x1F, 5);
   case 15:
      return Widen(p >> 10 & 0x1F, 5) << 16 | Widen(p >> 5 & 0x1F, 5) << 8 | Widen(p & 0x1F, 5);
   case 8:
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
   bool indexed = pseudoColor && palette != nullptr && srcDepth == 8;
   auto *d0 = static_cast<uint8_t *>(dst);
   auto *s0 = static_cast<const uint8_t *>(src);
   for (int row = 0; row < h; row++) {
      const uint8_t *s =
          s0 + static_cast<ptrdiff_t>(srcy + row) * srcPitch + static_cast<ptrdiff_t>(srcx) * sb;
      uint8_t *d = d0 + static_cast<ptrdiff_t>(y + row) * dstPitch + static_cast<ptrdiff_t>(x) * db;
      if (srcDepth == dstDepth && !indexed) {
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
