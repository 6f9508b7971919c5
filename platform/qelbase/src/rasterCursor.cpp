// Cursor images: sizes, copies, hashes and conversions.
#include "platform/qelbase/raster.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/qelbase/cityhash.h"

namespace {

uint32_t Pitch(uint32_t width, uint32_t bpp)
{
   // Rows are padded to whole 32-bit words: width 33 at 1 bit gives 2 words, 8 bytes.
   return static_cast<uint32_t>((uint64_t{width} * bpp + 31) / 32 * 4);
}

// The plane sizes a record of this shape needs; false for an unknown type.
bool NeededSizes(uint32_t type, uint32_t w, uint32_t h, uint32_t d1, uint32_t d2, uint32_t *s1, uint32_t *s2)
{
   // A colour cursor stores its pixels in plane 1 at depth2 bits each; depth1 tells how many are
   // colour, as in 15 of 16 or 24 of 32. Only the AND/XOR type needs both planes, with depth1 for
   // the first and depth2 for the second.
   switch (type) {
   case RASTER_CURSOR_COLOR:
      *s1 = Raster_CalculateCursorSize(w, h, d2);
      *s2 = 0;
      return true;
   case RASTER_CURSOR_ALPHA:
      *s1 = Raster_CalculateCursorSize(w, h, 32);
      *s2 = 0;
      return true;
   case RASTER_CURSOR_ANDXOR:
      *s1 = Raster_CalculateCursorSize(w, h, d1);
      *s2 = Raster_CalculateCursorSize(w, h, d2);
      return true;
   default:
      return false;
   }
}

bool PlanesValid(const RasterCursor *c)
{
   uint32_t s1, s2;
   if (c == nullptr || !NeededSizes(c->type, c->width, c->height, c->depth1, c->depth2, &s1, &s2)) {
      return false;
   }
   // Planes larger than needed are accepted, so copying and comparing go by the stored sizes, not
   // computed ones. The conversion loops rely on this check when they index by width and height.
   if (s1 == 0xFFFFFFFF || s2 == 0xFFFFFFFF || c->plane1Size < s1 || c->plane2Size < s2) {
      return false;
   }
   return (c->plane1 != nullptr || c->plane1Size == 0) && (c->plane2 != nullptr || c->plane2Size == 0);
}

uint8_t *Dup(const uint8_t *p, uint32_t size)
{
   // Null means either an empty plane or a failed allocation; RasterCursor_AllocCopy tells them
   // apart by the size.
   if (size == 0) {
      return nullptr;
   }
   auto *d = static_cast<uint8_t *>(std::malloc(size));
   if (d != nullptr) {
      std::memcpy(d, p, size);
   }
   return d;
}

uint32_t Load(const uint8_t *row, uint32_t x, uint32_t bpp)
{
   switch (bpp) {
   case 1:
      // Highest bit first, the reverse of Raster_PixelsToBits: x = 10 is byte 1 shifted right by
      // 5.
      return row[x / 8] >> (7 - x % 8) & 1;
   case 8:
      return row[x];
   case 16: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return v;
   }
   default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
   }
   }
}

void Store32(uint8_t *row, uint32_t x, uint32_t v)
{
   std::memcpy(row + 4 * x, &v, 4);
}

// An XOR-plane pixel as a 24-bit colour; false for a depth without a rule.
bool XorColor(uint32_t p, uint32_t bpp, const uint32_t *palette, uint32_t *rgb)
{
   switch (bpp) {
   case 1:
      *rgb = p != 0 ? 0xFFFFFF : 0;
      return true;
   case 8:
      *rgb = palette != nullptr ? palette[p & 0xFF] & 0xFFFFFF : Raster_PixelTo32(p, 8);
      return true;
   case 16:
      *rgb = Raster_PixelTo32(p, 16);
      return true;
   case 32:
      *rgb = p & 0xFFFFFF;
      return true;
   default:
      return false;
   }
}

} // namespace

extern "C" uint32_t Raster_CalculateCursorSize(uint32_t width, uint32_t height, uint32_t bpp)
{
   // A 32 by 32 cursor takes 128 bytes at 1 bit and 4096 at 32. 0xFFFFFFFF is the mark for too
   // large that callers reject; it cannot be a real size, since those are multiples of 4.
   const uint64_t size = uint64_t{height} * ((uint64_t{width} * bpp + 31) / 32) * 4;
   return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

extern "C" RasterCursor *RasterCursor_Alloc(uint32_t type, uint32_t width, uint32_t height, uint32_t depth1,
                                            uint32_t depth2)
{
   uint32_t s1, s2;
   if (!NeededSizes(type, width, height, depth1, depth2, &s1, &s2) || s1 == 0xFFFFFFFF || s2 == 0xFFFFFFFF) {
      return nullptr;
   }
   auto *c = static_cast<RasterCursor *>(std::calloc(1, sizeof(RasterCursor)));
   if (c == nullptr) {
      return nullptr;
   }
   *c = RasterCursor{type, 0, 0, width, height, depth1, depth2, s1, s2, nullptr, nullptr};
   c->plane1 = s1 != 0 ? static_cast<uint8_t *>(std::calloc(1, s1)) : nullptr;
   c->plane2 = s2 != 0 ? static_cast<uint8_t *>(std::calloc(1, s2)) : nullptr;
   if ((s1 != 0 && c->plane1 == nullptr) || (s2 != 0 && c->plane2 == nullptr)) {
      // Works on a half-built cursor, because free ignores null.
      RasterCursor_Free(c);
      return nullptr;
   }
   return c;
}

extern "C" RasterCursor *RasterCursor_AllocCopy(const RasterCursor *src)
{
   if (!PlanesValid(src)) {
      return nullptr;
   }
   auto *c = static_cast<RasterCursor *>(std::calloc(1, sizeof(RasterCursor)));
   if (c == nullptr) {
      return nullptr;
   }
   *c = *src;
   // After the struct copy c still points at the planes of src. Both pointers must be replaced
   // before RasterCursor_Free can see c, or it would free memory that src owns.
   c->plane1 = Dup(src->plane1, src->plane1Size);
   c->plane2 = Dup(src->plane2, src->plane2Size);
   if ((src->plane1Size != 0 && c->plane1 == nullptr) || (src->plane2Size != 0 && c->plane2 == nullptr)) {
      RasterCursor_Free(c);
      return nullptr;
   }
   return c;
}

extern "C" void RasterCursor_Free(RasterCursor *c)
{
   if (c != nullptr) {
      std::free(c->plane1);
      std::free(c->plane2);
      std::free(c);
   }
}

extern "C" uint64_t RasterCursor_HashCursor(const RasterCursor *c)
{
   if (c == nullptr) {
      return 0;
   }
   // Fields are listed one by one so that plane addresses and struct padding stay out of the hash.
   const uint32_t fields[9] = {c->type,   c->hotspotX, c->hotspotY,   c->width,     c->height,
                               c->depth1, c->depth2,   c->plane1Size, c->plane2Size};
   uint64_t h = CityHash64(reinterpret_cast<const char *>(fields), sizeof fields);
   if (c->plane1 != nullptr) {
      h += CityHash64(reinterpret_cast<const char *>(c->plane1), c->plane1Size);
   }
   if (c->plane2 != nullptr) {
      // The multiplication makes the hash depend on which plane holds which bytes; a plain sum
      // would not.
      h = h * 31 + CityHash64(reinterpret_cast<const char *>(c->plane2), c->plane2Size);
   }
   return h;
}

extern "C" bool RasterCursor_DiffCursors(const RasterCursor *a, const RasterCursor *b)
{
   if (a == nullptr || b == nullptr) {
      // True means different: two nulls are equal, and one null differs from any cursor.
      return a != b;
   }
   if (a->type != b->type || a->hotspotX != b->hotspotX || a->hotspotY != b->hotspotY || a->width != b->width ||
       a->height != b->height || a->depth1 != b->depth1 || a->depth2 != b->depth2 ||
       a->plane1Size != b->plane1Size || a->plane2Size != b->plane2Size) {
      return true;
   }
   auto planeDiffers = [](const uint8_t *p, const uint8_t *q, uint32_t size) {
      if (p == nullptr || q == nullptr) {
         return p != q;
      }
      return std::memcmp(p, q, size) != 0;
   };
   return planeDiffers(a->plane1, b->plane1, a->plane1Size) || planeDiffers(a->plane2, b->plane2, a->plane2Size);
}

extern "C" uint32_t RasterCursor_CalculateCursorMemSize(const RasterCursor *c)
{
   if (c == nullptr) {
      return 0;
   }
   const uint64_t size = uint64_t{sizeof(RasterCursor)} + c->plane1Size + c->plane2Size;
   return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

extern "C" bool RasterCursor_ConvertColorToPlanarInPlace(RasterCursor *c)
{
   if (!PlanesValid(c)) {
      return false;
   }
   if (c->type != RASTER_CURSOR_COLOR) {
      return true;
   }
   const bool known = (c->depth2 == 8 && c->depth1 == 8) || (c->depth2 == 16 && (c->depth1 == 15 || c->depth1 == 16)) ||
                      (c->depth2 == 32 && (c->depth1 == 24 || c->depth1 == 32));
   if (!known) {
      return false;
   }
   // A zero AND mask makes each pixel opaque, so the XOR plane alone gives the colour. It is
   // allocated before anything changes, so a failure leaves the cursor intact.
   const uint32_t maskSize = Raster_CalculateCursorSize(c->width, c->height, 1);
   uint8_t *mask = maskSize != 0 ? static_cast<uint8_t *>(std::calloc(1, maskSize)) : nullptr;
   if (maskSize != 0 && mask == nullptr) {
      return false;
   }
   // XorColor reads a 16-bit XOR plane as 5-6-5, so 5-5-5 pixels are rewritten in place: 0x7FFF
   // widens to 0xFFFFFF and becomes 0xFFFF.
   if (c->depth1 == 15) {
      const uint32_t pitch = Pitch(c->width, 16);
      for (uint32_t y = 0; y < c->height; y++) {
         uint8_t *row = c->plane1 + uint64_t{y} * pitch;
         for (uint32_t x = 0; x < c->width; x++) {
            const uint16_t v = static_cast<uint16_t>(Raster_PixelFrom32(Raster_PixelTo32(Load(row, x, 16), 15), 16));
            std::memcpy(row + 2 * x, &v, 2);
         }
      }
   }
   c->type = RASTER_CURSOR_ANDXOR;
   std::free(c->plane2);  // a colour record may carry a second plane; it has no use
   // Ownership of the pixel buffer moves to plane 2. Plane 1 must then get the mask, or
   // RasterCursor_Free would free one buffer twice.
   c->plane2 = c->plane1;
   c->plane2Size = c->plane1Size;
   c->plane1 = mask;
   c->plane1Size = maskSize;
   c->depth1 = 1;
   return true;
}

extern "C" RasterCursor *RasterCursor_ConvertAndXorTo32Bpp(const RasterCursor *c, const uint32_t *palette)
{
   // Only tests whether depth2 has a rule; the colour is thrown away. The loop can then ignore
   // what XorColor returns.
   uint32_t probe;
   if (!PlanesValid(c) || c->type != RASTER_CURSOR_ANDXOR || c->depth1 != 1 ||
       !XorColor(0, c->depth2, palette, &probe)) {
      return nullptr;
   }
   RasterCursor *out = RasterCursor_Alloc(RASTER_CURSOR_COLOR, c->width, c->height, 24, 32);
   if (out == nullptr) {
      return nullptr;
   }
   out->hotspotX = c->hotspotX;
   out->hotspotY = c->hotspotY;
   const uint32_t andPitch = Pitch(c->width, 1), xorPitch = Pitch(c->width, c->depth2), outPitch = Pitch(c->width, 32);
   for (uint32_t y = 0; y < c->height; y++) {
      const uint8_t *andRow = c->plane1 + uint64_t{y} * andPitch;
      const uint8_t *xorRow = c->plane2 + uint64_t{y} * xorPitch;
      uint8_t *dst = out->plane1 + uint64_t{y} * outPitch;
      for (uint32_t x = 0; x < c->width; x++) {
         const uint32_t a = Load(andRow, x, 1);
         const uint32_t p = Load(xorRow, x, c->depth2);
         uint32_t rgb = 0;
         XorColor(p, c->depth2, palette, &rgb);
         uint32_t pixel;
         // AND 0 replaces the screen pixel with the colour, AND 1 with XOR 0 leaves it, and AND 1
         // with another XOR value inverts. p is tested raw, before the palette. At 1 bit, a = 1
         // and p = 1 gives the invert mark with 0xFFFFFF.
         if (a == 0) {
            pixel = RASTER_CURSOR_PIXEL_OPAQUE | rgb;
         } else if (p == 0) {
            pixel = RASTER_CURSOR_PIXEL_TRANSPARENT;
         } else {
            pixel = RASTER_CURSOR_PIXEL_INVERT | rgb;
         }
         Store32(dst, x, pixel);
      }
   }
   return out;
}

extern "C" RasterCursor *RasterCursor_ConvertColorToAlpha(const RasterCursor *c, bool lossy, bool convert)
{
   // Null stands for several outcomes: conversion not wanted, unsuitable input, failed allocation,
   // or an inverting pixel when lossy is false.
   if (!convert || !PlanesValid(c) || c->type != RASTER_CURSOR_COLOR || c->depth1 != 24 || c->depth2 != 32) {
      return nullptr;
   }
   RasterCursor *out = RasterCursor_Alloc(RASTER_CURSOR_ALPHA, c->width, c->height, 32, 32);
   if (out == nullptr) {
      return nullptr;
   }
   out->hotspotX = c->hotspotX;
   out->hotspotY = c->hotspotY;
   const uint32_t pitch = Pitch(c->width, 32);
   for (uint32_t y = 0; y < c->height; y++) {
      const uint8_t *src = c->plane1 + uint64_t{y} * pitch;
      uint8_t *dst = out->plane1 + uint64_t{y} * pitch;
      for (uint32_t x = 0; x < c->width; x++) {
         const uint32_t p = Load(src, x, 32);
         const uint32_t kind = p & 0xFF000000;
         uint32_t pixel;
         if (kind == RASTER_CURSOR_PIXEL_TRANSPARENT) {
            pixel = 0;
         } else if (kind == RASTER_CURSOR_PIXEL_INVERT) {
            // Alpha cannot express inversion. With lossy the pixel becomes opaque in its XOR
            // colour, so an inverting white one turns solid white; without it the whole conversion
            // is dropped.
            if (!lossy) {
               RasterCursor_Free(out);
               return nullptr;
            }
            pixel = 0xFF000000 | (p & 0xFFFFFF);
         } else {
            pixel = 0xFF000000 | (p & 0xFFFFFF);
         }
         Store32(dst, x, pixel);
      }
   }
   return out;
}

extern "C" RasterCursor *RasterCursor_Scale(const RasterCursor *c, double sx, double sy)
{
   if (!PlanesValid(c) || c->depth2 != 32 || (c->type != RASTER_CURSOR_COLOR && c->type != RASTER_CURSOR_ALPHA) ||
       !std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0 || c->width == 0 || c->height == 0) {
      return nullptr;
   }
   // Rounds to the nearest size: 33 at 1.5 is 49.5 and becomes 50.
   const double w = std::floor(c->width * sx + 0.5), h = std::floor(c->height * sy + 0.5);
   const double maxPlane = RASTER_CURSOR_MAX_PLANE;
   // Tested as doubles, since casting a value beyond 32 bits to uint32_t is undefined.
   if (w * h * 4 > maxPlane || w > maxPlane || h > maxPlane) {
      return nullptr;
   }
   // A strong reduction may round to 0; 32 at 0.01 still keeps 1 pixel.
   const uint32_t nw = std::max<uint32_t>(1, static_cast<uint32_t>(w));
   const uint32_t nh = std::max<uint32_t>(1, static_cast<uint32_t>(h));
   if (Raster_CalculateCursorSize(nw, nh, 32) > RASTER_CURSOR_MAX_PLANE) {
      return nullptr;
   }
   RasterCursor *out = RasterCursor_Alloc(c->type, nw, nh, c->depth1, c->depth2);
   if (out == nullptr) {
      return nullptr;
   }
   // Scaled with the image, then held to the last column so that it stays inside.
   out->hotspotX = static_cast<uint32_t>(std::min(c->hotspotX * sx, static_cast<double>(nw - 1)));
   out->hotspotY = static_cast<uint32_t>(std::min(c->hotspotY * sy, static_cast<double>(nh - 1)));
   const uint32_t srcPitch = Pitch(c->width, 32), dstPitch = Pitch(nw, 32);
   for (uint32_t y = 0; y < nh; y++) {
      const uint32_t srcY = std::min<uint32_t>(c->height - 1, static_cast<uint32_t>(y / sy));
      const uint8_t *src = c->plane1 + uint64_t{srcY} * srcPitch;
      uint8_t *dst = out->plane1 + uint64_t{y} * dstPitch;
      for (uint32_t x = 0; x < nw; x++) {
         // Nearest pixel, no blending: at 0.5, target 3 reads source 6; at 2, targets 6 and 7 read
         // source 3. Taking whole pixels keeps the top byte intact, which in colour cursors holds
         // the opaque, transparent or invert mark.
         const uint32_t srcX = std::min<uint32_t>(c->width - 1, static_cast<uint32_t>(x / sx));
         Store32(dst, x, Load(src, srcX, 32));
      }
   }
   return out;
}
