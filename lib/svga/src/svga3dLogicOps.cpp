// Software 2D logic operations on mapped images.
#include "lib/svga/svga3dLogicOps.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/raster.h"

// Draws on mapped 2D images in software: fills, copies with a raster op, alpha blends,
// colour-keyed copies and per-channel text blending. The drawing entry points first clip the
// request to the image sizes, then walk the rows that remain; the uniform full-alpha blend instead
// hands its box to the general image copy. Fills and copies go through the Raster helpers, while
// the blends, keyed copies and text work on the pixels directly and take 4 bytes per pixel for
// granted. The only state kept between calls is two counters for blends that were cut short.
QELSTAT_DEFINE_COUNTER(SVGA3dLogicOps_AlphaBlend_Dest);
QELSTAT_DEFINE_COUNTER(SVGA3dLogicOps_AlphaBlend_Copy);

namespace {

// Divides by 255 with rounding, without a division. For 255 * 128 = 32640 the bias gives 32768,
// adding its high byte gives 32896, and the shift yields exactly 128. Inputs stay within 255 *
// 255, so the intermediates fit in 16 bits too, which the vector version relies on.
uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

SVGA3dSize SizeOf(const SVGA3dBltImage *i) { return {i->width, i->height, 1}; }

uint8_t *Pixel(const SVGA3dBltImage *image, uint32_t x, uint32_t y, size_t bpp)
{
   return static_cast<uint8_t *>(image->data) + size_t(y) * image->rowPitch + x * bpp;
}

bool ClipBox(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox &box,
             SVGA3dBltBox *out)
{
   const SVGA3dSize ss = SizeOf(src), ds = SizeOf(dst);
   SVGA3dBltBox b = box;
   // The clipper works on 3D boxes, so the request is pinned to slice 0 with depth 1 to match the
   // sizes from SizeOf. A z or depth given by the caller is ignored.
   b.z = b.srcz = 0;
   b.d = 1;
   return SVGA3dUtil_ClipCopyBox(&ss, &ds, b, out);
}

uint32_t Load32(const uint8_t *p)
{
   uint32_t v;
   // Copying the bytes avoids any alignment demand on rows whose pitch or base is not a multiple
   // of 4.
   memcpy(&v, p, 4);
   return v;
}

}  // namespace

int SVGA3dLogicOps_ToRasterOp(uint32_t logicOp, uint32_t rop3)
{
   // Only the low 16 bits select the operation; anything above them is ignored.
   switch (logicOp & 0xFFFF) {
   case SVGA3D_LOGICOP_COPY:
      return 3;
   case SVGA3D_LOGICOP_NOT:
      return 10;
   case SVGA3D_LOGICOP_AND:
      return 1;
   case SVGA3D_LOGICOP_OR:
      return 7;
   case SVGA3D_LOGICOP_XOR:
      return 6;
   case SVGA3D_LOGICOP_XNOR:
      return 9;
   case SVGA3D_LOGICOP_ROP3:
      // Bit 8 keeps these codes apart from the small ones above, so one int can carry both kinds:
      // a rop3 of 0xF0 becomes 0x1F0.
      return int(0x100 | (rop3 & 0xFFFF));
   default:
      NOT_IMPLEMENTED();
   }
}

void SVGA3dLogicOps_ColorFill(const SVGA3dBltImage *image, uint32_t color, uint32_t logicOp,
                              uint32_t rop3, const SVGA3dRect &rect)
{
   // Translated before clipping, so an unsupported operation is reported even when the rectangle
   // turns out to be empty.
   const int rop = SVGA3dLogicOps_ToRasterOp(logicOp, rop3);
   SVGA3dBox b;
   if (!SVGA3dUtil_ClipBox({image->width, image->height, 1}, {rect.x, rect.y, 0, rect.w, rect.h, 1},
                           &b)) {
      return;
   }
   Raster_RectROPFill(image->data, image->rowPitch,
                      int(SVGA3dSurface_GetBytesPerPixel(image->format)), color, rop, b.x, b.y,
                      b.w, b.h);
}

void SVGA3dLogicOps_BitBlt(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t logicOp,
                           uint32_t rop3, const SVGA3dBltBox &box)
{
   const int rop = SVGA3dLogicOps_ToRasterOp(logicOp, rop3);
   SVGA3dBltBox b;
   if (!ClipBox(src, dst, box, &b)) {
      return;
   }
   const int sd = SVGA3dBlt_RasterDepth(src->format);
   const int dd = SVGA3dBlt_RasterDepth(dst->format);
   const int dbpp = int(SVGA3dSurface_GetBytesPerPixel(dst->format));
   // Equal depths need no conversion, so the whole clipped box goes out in one call, with the
   // destination pixel size serving both sides.
   if (sd == dd) {
      Raster_RectROPCopy(dst->data, dst->rowPitch, src->data, src->rowPitch, dbpp, b.srcx, b.srcy,
                         rop, b.x, b.y, b.w, b.h);
      return;
   }
   // Different depths: each row in strips through a buffer on the stack,
   // converted to the destination depth, then combined.
   const int sbpp = int(SVGA3dSurface_GetBytesPerPixel(src->format));
   // A zero size would divide by zero in the strip computation below.
   if (dbpp <= 0 || sbpp <= 0) {
      return;
   }
   alignas(16) uint8_t strip[16384];
   // Whole pixels per strip. At 4 bytes each that is 4096, so a row of 5000 pixels is done as 4096
   // and then 904.
   const uint32_t maxPixels = uint32_t(sizeof strip) / uint32_t(dbpp);
   for (uint32_t row = 0; row < b.h; row++) {
      const uint8_t *srow = static_cast<const uint8_t *>(src->data) +
                            (size_t(b.srcy) + row) * src->rowPitch;
      for (uint32_t off = 0; off < b.w; off += maxPixels) {
         const uint32_t n = std::min(maxPixels, b.w - off);
         const uint8_t *s = srow + (size_t(b.srcx) + off) * sbpp;
         const uint32_t pitch = n * uint32_t(dbpp);
         // The strip holds a single row of n pixels, so its pitch is just their byte count and the
         // source pitch can be 0. The raster op has to wait until after this step because it
         // combines values in the destination depth.
         Raster_ConvertPixels(strip, int(pitch), dd, s, 0, sd, false, nullptr, 0, 0, 0, 0, int(n), 1);
         Raster_RectROPCopy(dst->data, dst->rowPitch, strip, pitch, dbpp, 0, 0, rop, b.x + off,
                            b.y + row, n, 1);
      }
   }
}

// Computes d + a*s - e*d per byte, alpha byte included, where e is the effective source alpha. The
// source colour is not multiplied by its own alpha, so with perPixelAlpha it has to be
// premultiplied. With a = 128, an opaque source byte of 200 and a destination of 100, this gives
// 100 + 100 - 50 = 150.
void SVGA3dLogicOps_BlendRowScalar(const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t alpha,
                                   bool perPixelAlpha)
{
   const uint32_t a = std::min(alpha, 255u);
   for (uint32_t i = 0; i < n; i++) {
      const uint8_t *s = src + 4 * size_t(i);
      uint8_t *d = dst + 4 * size_t(i);
      const uint32_t e = Div255(a * (perPixelAlpha ? s[3] : 255u));
      for (int c = 0; c < 4; c++) {
         // The subtraction cannot wrap, because e is at most 255 and the last term therefore at
         // most d[c]. The sum can pass 255 when a colour byte is larger than its alpha, hence the
         // clamp on the next line.
         const uint32_t v = d[c] + Div255(a * s[c]) - Div255(e * d[c]);
         d[c] = uint8_t(std::min(v, 255u));
      }
   }
}

// Gives the same bytes as the scalar version, four pixels at a time where SSE2 is available. Keep
// the two formulas in step, since a row of 10 pixels takes 8 from the vector loop and 2 from the
// scalar one.
void SVGA3dLogicOps_BlendRow(const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t alpha,
                             bool perPixelAlpha)
{
   uint32_t i = 0;
#if defined(__SSE2__)
   const uint32_t a = std::min(alpha, 255u);
   const __m128i zero = _mm_setzero_si128();
   const __m128i va = _mm_set1_epi16(short(a));
   const __m128i k128 = _mm_set1_epi16(128);
   const __m128i constE = _mm_set1_epi16(short(Div255(a * 255)));
   // div255 on eight 16-bit lanes (inputs up to 255 x 255).
   const auto div255 = [k128](__m128i x) {
      const __m128i t = _mm_add_epi16(x, k128);
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
   };
   const auto blend2 = [&](__m128i s, __m128i d) {
      __m128i e = constE;
      if (perPixelAlpha) {
         // Copies each pixel's alpha, the fourth lane of its half, over all four of its lanes, so
         // one multiply yields e for every channel.
         __m128i sa = _mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3));
         sa = _mm_shufflehi_epi16(sa, _MM_SHUFFLE(3, 3, 3, 3));
         e = div255(_mm_mullo_epi16(va, sa));
      }
      const __m128i add = div255(_mm_mullo_epi16(va, s));
      const __m128i sub = div255(_mm_mullo_epi16(e, d));
      return _mm_sub_epi16(_mm_add_epi16(d, add), sub);
   };
   for (; i + 4 <= n; i += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * size_t(i)));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 4 * size_t(i)));
      const __m128i lo = blend2(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
      const __m128i hi = blend2(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
      // Lanes hold 0 to 510 here, so the saturating pack does the work of the scalar clamp to 255.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * size_t(i)), _mm_packus_epi16(lo, hi));
   }
#endif
   // Finishes the 0 to 3 leftover pixels, or the entire row when the vector loop is not compiled
   // in.
   SVGA3dLogicOps_BlendRowScalar(src + 4 * size_t(i), dst + 4 * size_t(i), n - i, alpha,
                                 perPixelAlpha);
}

void SVGA3dLogicOps_AlphaBlend(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t alpha,
                               bool perPixelAlpha, const SVGA3dBltBox &box)
{
   // With a uniform alpha the ends need no arithmetic: 0 leaves the destination as it is, and 255
   // reduces the formula to d + s - d, a plain copy. Per-pixel alpha cannot take these exits,
   // because at 255 the source alpha still decides the result.
   if (!perPixelAlpha) {
      if (alpha == 0) {
         QELSTAT_INC(SVGA3dLogicOps_AlphaBlend_Dest);
         return;
      }
      if (alpha >= 255) {
         QELSTAT_INC(SVGA3dLogicOps_AlphaBlend_Copy);
         SVGA3dBlt_Image(src, dst, &box);
         return;
      }
   }
   SVGA3dBltBox b;
   if (!ClipBox(src, dst, box, &b)) {
      return;
   }
   for (uint32_t i = 0; i < b.h; i++) {
      SVGA3dLogicOps_BlendRow(Pixel(src, b.srcx, b.srcy + i, 4), Pixel(dst, b.x, b.y + i, 4), b.w,
                              alpha, perPixelAlpha);
   }
}

// Wraps raw pointers in image descriptions so that AlphaBlend can be reused. The sizes are made up
// from the rectangle itself, so clipping does not check them against the real buffers; the caller
// must make sure both cover the rectangle.
void SVGA3dLogicOps_AlphaBlendRect(const void *srcData, uint32_t srcx, uint32_t srcy,
                                   uint32_t srcPitch, void *dstData, uint32_t x, uint32_t y,
                                   uint32_t dstPitch, uint32_t w, uint32_t h)
{
   // Saturates instead of wrapping, as a wrapped sum would describe a tiny image and clip the
   // blend away.
   const auto extend = [](uint32_t o, uint32_t n) {
      return uint32_t(std::min<uint64_t>(uint64_t(o) + n, 0xFFFFFFFFu));
   };
   const SVGA3dBltImage src = {SVGA3D_A8R8G8B8, extend(srcx, w), extend(srcy, h), 1, srcPitch, 0,
                               const_cast<void *>(srcData)};
   const SVGA3dBltImage dst = {SVGA3D_A8R8G8B8, extend(x, w), extend(y, h), 1, dstPitch, 0, dstData};
   SVGA3dLogicOps_AlphaBlend(&src, &dst, 255, true, {x, y, 0, w, h, 1, srcx, srcy, 0});
}

void SVGA3dLogicOps_TransBlt(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t colorKey,
                             bool compareAlpha, const SVGA3dBltBox &box)
{
   SVGA3dBltBox b;
   if (!ClipBox(src, dst, box, &b)) {
      return;
   }
   // Without compareAlpha the top byte is left out of the test, so key 0x00FF00FF also matches
   // pixel 0x80FF00FF. Pixels that differ from the key are still copied whole, top byte included.
   const uint32_t mask = compareAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
   for (uint32_t i = 0; i < b.h; i++) {
      const uint8_t *s = Pixel(src, b.srcx, b.srcy + i, 4);
      uint8_t *d = Pixel(dst, b.x, b.y + i, 4);
      for (uint32_t j = 0; j < b.w; j++) {
         const uint32_t v = Load32(s + 4 * size_t(j));
         if ((v & mask) != (colorKey & mask)) {
            memcpy(d + 4 * size_t(j), &v, 4);
         }
      }
   }
}

// Only the destination rectangle is clipped. The coverage image must span the clipped area once
// shifted, and the gamma table needs at least 512 bytes from the start of the chosen row.
void SVGA3dLogicOps_ClearTypeBlend(const SVGA3dBltImage *dst, const SVGA3dBltImage *gammaTable,
                                   const SVGA3dBltImage *coverage, int32_t gammaRow,
                                   uint32_t linearColor, uint32_t displayColor, uint32_t coverageX,
                                   uint32_t coverageY, const SVGA3dRect &rect)
{
   SVGA3dBox r;
   if (!SVGA3dUtil_ClipBox({dst->width, dst->height, 1}, {rect.x, rect.y, 0, rect.w, rect.h, 1}, &r)) {
      return;
   }
   const uint8_t *forward = nullptr;
   const uint8_t *inverse = nullptr;
   // A row holds two 256-byte tables back to back: forward maps destination bytes into the space
   // of linearColor, inverse maps blended values back. A negative row selects blending without
   // tables.
   if (gammaRow >= 0) {
      forward = Pixel(gammaTable, 0, uint32_t(gammaRow), 1);
      inverse = forward + 256;
   }
   for (uint32_t i = 0; i < r.h; i++) {
      uint8_t *d = Pixel(dst, r.x, r.y + i, 4);
      // The offsets are added to destination coordinates and the sum wraps, so coverage that
      // starts at 0 for a rectangle at x = 100 is reached with coverageX set to -100 as unsigned.
      const uint8_t *cov = Pixel(coverage, r.x + coverageX, r.y + i + coverageY, 4);
      for (uint32_t j = 0; j < r.w; j++, d += 4, cov += 4) {
         // Channels blue, green, red in bytes 0, 1, 2; alpha is kept.
         for (int ch = 0; ch < 3; ch++) {
            const int dv = d[ch];
            const int c = int(linearColor >> (8 * ch) & 0xFF);
            if (forward == nullptr) {
               // Without tables, one coverage byte per direction replaces the per-channel ones:
               // byte 2 when the channel gets brighter or stays equal, byte 1 when it gets darker.
               const int k = c >= dv ? cov[2] : cov[1];
               d[ch] = uint8_t(dv + (((c - dv) * k) >> 8));
               continue;
            }
            const int k = cov[ch];
            // Full coverage writes displayColor directly, avoiding rounding through the tables,
            // and zero coverage leaves the byte untouched.
            if (k == 255) {
               d[ch] = uint8_t(displayColor >> (8 * ch));
            } else if (k != 0) {
               const int f = forward[dv];
               const int t = k * (c - f);
               // Moves f towards c by k/255. With f = 100, c = 200 and k = 128, t is 12800 and the
               // step (12800 + 50 + 128) >> 8 = 50, giving index 150.
               const int idx = f + ((t + (t >> 8) + 128) >> 8);
               d[ch] = inverse[std::clamp(idx, 0, 255)];
            }
         }
      }
   }
}
