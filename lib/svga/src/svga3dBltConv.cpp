// Blit strategies for the colour, luminance, depth and bump pairs, the raw
// copies and the per-texel generic paths. Each runs on one depth slice with a
// box already clipped against both images.
#include <climits>
#include <cmath>
#include <cstring>

#include "lib/svga/sDraw.h"
#include "lib/svga/src/svga3dBltInt.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/raster.h"

namespace svgablt {

namespace {

// Runs fn(srcTexel, dstTexel) over the box, both formats of `bytes` per texel.
template <typename Fn>
void EachTexel(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox *b,
               size_t srcBytes, size_t dstBytes, Fn fn)
{
   // Row addresses are computed afresh from the box origin in size_t, so a large pitch times a
   // large y does not wrap at 32 bits. An empty box makes no call to fn.
   for (uint32_t i = 0; i < b->h; i++) {
      const uint8_t *s = At(src, b->srcx * srcBytes, size_t(b->srcy) + i);
      uint8_t *d = At(dst, b->x * dstBytes, size_t(b->y) + i);
      for (uint32_t j = 0; j < b->w; j++) {
         fn(s + j * srcBytes, d + j * dstBytes);
      }
   }
}

// Maps a 32-bit word to another, texel by texel.
template <typename Fn>
void EachWord(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox *b, Fn fn)
{
   // Load32 and Store32 assemble words from bytes, lowest first, so fn sees the same bit layout on
   // any host and the rows need no alignment.
   EachTexel(src, dst, b, 4, 4, [&](const uint8_t *s, uint8_t *d) { Store32(d, fn(Load32(s))); });
}

// Bytes 0 and 2 trade places while bytes 1 and 3 stay: 0x11223344 becomes 0x11443322. Applying it
// twice restores the word.
uint32_t SwapRB(uint32_t w) { return (w & 0xFF00FF00u) | (w >> 16 & 0xFF) | (w & 0xFF) << 16; }

// The top bits are repeated in the freed low bits so that full scale stays full scale: 31 gives
// 248 | 7 = 255, where a bare shift would stop at 248. Input must already be masked to 5 bits.
uint32_t Expand5(uint32_t c) { return (c << 3) | (c >> 2); }
// Same idea for 6 bits: 63 gives 252 | 3 = 255, and 32 gives 130.
uint32_t Expand6(uint32_t c) { return (c << 2) | (c >> 4); }

}  // namespace

void SVGA3dBlt_RasterConv_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dBltBox *b)
{
   const int sd = SVGA3dBlt_RasterDepth(src->format);
   const int dd = SVGA3dBlt_RasterDepth(dst->format);
   // Depths other than 32 and 8 are stepped as two bytes per texel, so a format of another size
   // must not be sent here.
   const size_t sb = sd == 32 ? 4 : (sd == 8 ? 1 : 2);
   const size_t db = dd == 32 ? 4 : (dd == 8 ? 1 : 2);
   // The base library takes int pitches and extents: the rows are handed over
   // already addressed, in pieces that fit.
   const bool onePass = src->rowPitch <= INT_MAX && dst->rowPitch <= INT_MAX && b->h <= INT_MAX;
   // 2^28 texels of at most 4 bytes make 2^30 bytes, so both the column count and the byte width
   // of a strip fit an int.
   constexpr uint32_t kMaxCols = 1u << 28;
   for (uint32_t col = 0; col < b->w; col += kMaxCols) {
      const uint32_t n = std::min(kMaxCols, b->w - col);
      const uint8_t *s = At(src, (size_t(b->srcx) + col) * sb, b->srcy);
      uint8_t *d = At(dst, (size_t(b->x) + col) * db, b->y);
      // With both pitches and the height within int, one call converts all rows of the strip.
      if (onePass) {
         Raster_ConvertPixels(d, int(dst->rowPitch), dd, s, int(src->rowPitch), sd, false, nullptr, 0,
                              0, 0, 0, int(n), int(b->h));
         continue;
      }
      // Otherwise each row goes over as an image of height 1 with pitch 0; the row offset is
      // worked out here in size_t, so no oversized pitch is narrowed to int.
      for (uint32_t i = 0; i < b->h; i++) {
         Raster_ConvertPixels(d + size_t(i) * dst->rowPitch, 0, dd, s + size_t(i) * src->rowPitch, 0,
                              sd, false, nullptr, 0, 0, 0, 0, int(n), 1);
      }
   }
}

void SVGA3dBlt_SimpleMemCopy_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                   const SVGA3dBltBox *b)
{
   // The source's texel size serves for both images, so the two formats must have equal
   // bytesPerBlock.
   const size_t bpp = Desc(src)->bytesPerBlock;
   const size_t row = size_t(b->w) * bpp;
   const uint8_t *s = At(src, b->srcx * bpp, b->srcy);
   uint8_t *d = At(dst, b->x * bpp, b->y);
   // One memcpy is right only when a box row fills the whole pitch on both sides. With 256-byte
   // pitches and a 200-byte row it would also overwrite the 56 bytes after each destination row,
   // so that case goes row by row.
   if (src->rowPitch == dst->rowPitch && src->rowPitch != 0 && src->rowPitch == row) {
      memcpy(d, s, row * b->h);
      return;
   }
   for (uint32_t i = 0; i < b->h; i++) {
      memcpy(d + size_t(i) * dst->rowPitch, s + size_t(i) * src->rowPitch, row);
   }
}

void SVGA3dBlt_RGBA32ToRGB32_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                   const SVGA3dBltBox *b)
{
   // The first three 32-bit channels are copied bit for bit and the fourth is dropped, so the
   // channel type does not matter.
   EachTexel(src, dst, b, 16, 12, [](const uint8_t *s, uint8_t *d) { memcpy(d, s, 12); });
}

void SVGA3dBlt_RGB32ToRGBA32_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                   const SVGA3dBltBox *b)
{
   // The added fourth channel must read as one in the destination's own type: 0x3F800000 is the
   // bit pattern of 1.0f, while the other formats get the integer 1.
   const uint32_t one = dst->format == SVGA3D_R32G32B32A32_FLOAT ? 0x3F800000u : 1u;
   EachTexel(src, dst, b, 12, 16, [one](const uint8_t *s, uint8_t *d) {
      memcpy(d, s, 12);
      Store32(d + 12, one);
   });
}

void SVGA3dBlt_RGB16bppToABGR32bpp_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                         const SVGA3dBltBox *b)
{
   // The branches below all build a word with blue in byte 0 and red in byte 2; finish swaps those
   // two when the destination keeps red first.
   const bool swap = Compatible(dst->format, SVGA3D_R8G8B8A8_UNORM);
   const uint32_t f = src->format;
   const auto finish = [swap](uint32_t w) { return swap ? SwapRB(w) : w; };
   if (Compatible(f, SVGA3D_R5G6B5)) {
      // Pure red 0xF800 has 31 in its top field and becomes 0xFFFF0000, or 0xFF0000FF after the
      // swap. Alpha is forced to opaque as the source has none.
      EachTexel(src, dst, b, 2, 4, [&](const uint8_t *s, uint8_t *d) {
         const uint32_t p = Load16(s);
         Store32(d, finish(Expand5(p & 0x1F) | Expand6(p >> 5 & 0x3F) << 8 |
                           Expand5(p >> 11 & 0x1F) << 16 | 0xFF000000u));
      });
   } else if (Compatible(f, SVGA3D_X1R5G5B5) || Compatible(f, SVGA3D_A1R5G5B5)) {
      const bool hasAlpha = Compatible(f, SVGA3D_A1R5G5B5);
      EachTexel(src, dst, b, 2, 4, [&](const uint8_t *s, uint8_t *d) {
         const uint32_t p = Load16(s);
         // The single alpha bit becomes 0 or 255. For 0x7C00 the A1 format gives 0x00FF0000,
         // whereas X1 ignores the top bit and gives 0xFFFF0000.
         const uint32_t a = (!hasAlpha || (p & 0x8000)) ? 0xFF000000u : 0;
         Store32(d, finish(Expand5(p & 0x1F) | Expand5(p >> 5 & 0x1F) << 8 |
                           Expand5(p >> 10 & 0x1F) << 16 | a));
      });
   } else {
      // Every remaining format is read as four 4-bit channels. Multiplying by 17 repeats the
      // nibble, so 0x8 becomes 0x88 and 0xF becomes 0xFF.
      EachTexel(src, dst, b, 2, 4, [&](const uint8_t *s, uint8_t *d) {
         const uint32_t p = Load16(s);
         Store32(d, finish((p & 0xF) * 17 | (p >> 4 & 0xF) * 17 << 8 | (p >> 8 & 0xF) * 17 << 16 |
                           (p >> 12 & 0xF) * 17 << 24));
      });
   }
}

void SVGA3dBlt_L8A8ToARGB32bpp_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                     const SVGA3dBltBox *b)
{
   const bool swap = Compatible(dst->format, SVGA3D_R8G8B8A8_UNORM);
   EachTexel(src, dst, b, 2, 4, [swap](const uint8_t *s, uint8_t *d) {
      const uint32_t l = s[0], a = s[1];
      // Luminance is repeated in the three colour bytes and alpha goes on top: l = 0x40 with a =
      // 0x80 gives 0x80404040.
      const uint32_t w = l | l << 8 | l << 16 | a << 24;
      Store32(d, swap ? SwapRB(w) : w);
   });
}

void SVGA3dBlt_ABGR8ToRGB16bpp_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                     const SVGA3dBltBox *b)
{
   const uint32_t t = dst->format;
   // The packing is chosen once, before the texel loop; a destination matching none of the tests
   // below keeps the 4-4-4-4 default.
   int kind = 2;  // 4-4-4-4
   if (Compatible(t, SVGA3D_R5G6B5)) {
      kind = 0;
   } else if (Compatible(t, SVGA3D_X1R5G5B5) || Compatible(t, SVGA3D_A1R5G5B5)) {
      kind = 1;
   }
   EachTexel(src, dst, b, 4, 2, [kind](const uint8_t *s, uint8_t *d) {
      const uint32_t w = Load32(s);
      // Red is taken from byte 0 and blue from byte 2, so the source must be in red-first order.
      const uint32_t r = w & 0xFF, g = w >> 8 & 0xFF, bl = w >> 16 & 0xFF, a = w >> 24;
      uint32_t p;
      if (kind == 0) {
         // Low bits are cut off, not rounded: r = 255, g = 128, bl = 0 packs as 0xF800 | 0x0400 =
         // 0xFC00.
         p = (r >> 3) << 11 | (g >> 2) << 5 | bl >> 3;
      } else if (kind == 1) {
         p = (w > 0x0FFFFFFFu ? 0x8000u : 0u) | (r >> 3) << 10 | (g >> 3) << 5 | bl >> 3;
      } else {
         p = (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | bl >> 4;
      }
      Store16(d, p);
   });
}

void SVGA3dBlt_X8D24ToR24X8_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dBltBox *b)
{
   // Bits 8 to 31 move down to bits 0 to 23, the old low byte is lost and the top byte becomes
   // zero: 0xABCDEF12 turns into 0x00ABCDEF.
   EachWord(src, dst, b, [](uint32_t w) { return w >> 8; });
}

void SVGA3dBlt_XRGB8ToARGB8_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dBltBox *b)
{
   // Colour bits pass unchanged; the undefined top byte is overwritten so that the result reads as
   // opaque.
   EachWord(src, dst, b, [](uint32_t w) { return w | 0xFF000000u; });
}

void SVGA3dBlt_RBSwap32_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                              const SVGA3dBltBox *b)
{
   // The swap is its own inverse, so the same strategy serves both directions.
   EachWord(src, dst, b, SwapRB);
}

void SVGA3dBlt_CVU8ToQWVU8_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                 const SVGA3dBltBox *b)
{
   EachTexel(src, dst, b, 2, 4, [](const uint8_t *s, uint8_t *d) {
      const int u = int8_t(s[0]), v = int8_t(s[1]);
      // W is rebuilt so that (u, v, w) has length 127, 16129 being 127 squared. For u = 100, v = 0
      // the rest is 6129 and W is 78. Pairs longer than that, such as u = -128, would go negative
      // and are held at 0 before the root.
      const int rest = std::max(0, 16129 - u * u - v * v);
      // sqrt of at most 16129: W lies in 0..127.
      const int w = int(std::sqrt(double(rest)) + 0.5);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = uint8_t(w);
      d[3] = 127;
   });
}

void SVGA3dBlt_ComplexMemCopy_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                    const SVGA3dBltBox *box)
{
   const SVGA3dFormatDesc *sd = Desc(src);
   const SVGA3dFormatDesc *dd = Desc(dst);
   SVGA3dBltBox b;
   // From here the box counts blocks of the destination format, not texels.
   SVGA3dUtil_CopyBoxToBlocks({dd->blockWidth, dd->blockHeight, 1}, *box, &b);
   const SVGA3dSize ss = BlockExtent(src), ds = BlockExtent(dst);
   // The images are treated as one slice, so depth is pinned to slice 0 before clipping against
   // the block extents.
   b.z = b.srcz = 0;
   b.d = 1;
   // The earlier clip was in texels; this one keeps the block box inside both images, and an empty
   // result copies nothing.
   if (!SVGA3dUtil_ClipCopyBox(&ss, &ds, b, &b)) {
      return;
   }
   // Row length comes from the source's block size while destination offsets use its own, so both
   // formats must have blocks of equal byte size.
   const size_t bytes = size_t(b.w) * sd->bytesPerBlock;
   for (uint32_t i = 0; i < b.h; i++) {
      memcpy(At(dst, size_t(b.x) * dd->bytesPerBlock, size_t(b.y) + i),
             At(src, size_t(b.srcx) * sd->bytesPerBlock, size_t(b.srcy) + i), bytes);
   }
}

void SVGA3dBlt_SimpleGeneric_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                   const SVGA3dBltBox *b)
{
   const SVGA3dFormatDesc *sd = Desc(src);
   const SVGA3dFormatDesc *dd = Desc(dst);
   // Stepping by bytesPerBlock for each texel holds only for formats whose block is a single
   // texel. Each side's raw value is read and written through its own descriptor.
   EachTexel(src, dst, b, sd->bytesPerBlock, dd->bytesPerBlock,
             [sd, dd](const uint8_t *s, uint8_t *d) { SDraw_PutRaw(d, dd, SDraw_GetRaw(s, sd)); });
}

void SVGA3dBlt_GenericBlock_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dBltBox *box)
{
   const SVGA3dFormatDesc *dd = Desc(dst);
   SVGA3dBltBox b;
   // The box is widened to the destination's blocks and comes back in texels, so the loops below
   // step through texels, not blocks.
   if (!WidenToBlocks(src, dst, {dd->blockWidth, dd->blockHeight, 1}, *box, &b)) {
      return;
   }
   for (uint32_t i = 0; i < b.h; i++) {
      for (uint32_t j = 0; j < b.w; j++) {
         SDraw_Put(dst, b.x + j, b.y + i, 0, SDraw_Get(src, b.srcx + j, b.srcy + i, 0));
      }
   }
}

void SVGA3dBlt_Buffer_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                            const SVGA3dBltBox *b)
{
   // For buffers x, srcx and w count bytes, and rows, pitch and format play no part. As with any
   // memcpy, the two ranges must not overlap.
   memcpy(static_cast<uint8_t *>(dst->data) + b->x, static_cast<const uint8_t *>(src->data) + b->srcx,
          b->w);
}

}  // namespace svgablt
