// Drawing helpers of software texel access, the zero fill and the hex dump.
#include <algorithm>
#include <cstring>

#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace {

// Draws into, clears and dumps images held in plain memory, addressing them through their format,
// size and pitches. Rectangles and lines set one texel at a time through SDraw_Put, whereas the
// gradient looks up the format descriptor once and writes through SDraw_PutRaw at addresses it
// computes itself. The clear and the dump bypass colour coding and work on the stored bytes. All
// the drawing helpers require an image of depth 1.
const uint8_t *Row(const SVGA3dBltImage *image, size_t row)
{
   return static_cast<const uint8_t *>(image->data) + row * image->rowPitch;
}

// NaN gives 0.
float Clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

}  // namespace

void SDraw_FillRect(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z, uint32_t w,
                    uint32_t h, const SDrawColor &color)
{
   VERIFY(image->depth == 1);
   for (uint32_t i = 0; i < h; i++) {
      for (uint32_t j = 0; j < w; j++) {
         SDraw_Put(image, x + j, y + i, z, color);
      }
   }
}

void SDraw_DrawLine(const SVGA3dBltImage *image, uint32_t x0, uint32_t y0, uint32_t x1,
                    uint32_t y1, const SDrawColor &color)
{
   VERIFY(image->depth == 1);
   // Lines are horizontal or vertical. Equal end points satisfy both tests and draw a single
   // texel.
   VERIFY(x0 == x1 || y0 == y1);
   if (x0 == x1) {
      // Both ends are included, in either order. The counter has 64 bits because a 32-bit one
      // could never pass an end of 0xFFFFFFFF and would loop forever.
      for (uint64_t y = std::min(y0, y1); y <= std::max(y0, y1); y++) {
         SDraw_Put(image, x0, uint32_t(y), 0, color);
      }
   } else {
      for (uint64_t x = std::min(x0, x1); x <= std::max(x0, x1); x++) {
         SDraw_Put(image, uint32_t(x), y0, 0, color);
      }
   }
}

void SDraw_FillGradient(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h, const SDrawColor &a, const SDrawColor &b)
{
   VERIFY(SDraw_IsSimpleFormat(image->format));
   VERIFY(image->depth == 1);
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(image->format);
   VERIFY(d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1);
   for (uint32_t i = 0; i < h; i++) {
      // A single row or column has no span to spread over: factor 0.
      const float fb = h > 1 ? float(i) / float(h - 1) : 0.0f;
      // The rectangle is not clipped here, so x + w and y + h must lie within the image.
      auto *row = static_cast<uint8_t *>(image->data) + size_t(y + i) * image->rowPitch;
      for (uint32_t j = 0; j < w; j++) {
         // Colour a is weighted by the column and b by the row, and the two are added. With w = 5
         // the column factors are 0, 0.25, 0.5, 0.75 and 1, so the top left texel is zero in all
         // channels and the bottom right one is a + b, clamped.
         const float fa = w > 1 ? float(j) / float(w - 1) : 0.0f;
         const SDrawColor c = {Clamp01(a.r * fa + b.r * fb), Clamp01(a.g * fa + b.g * fb),
                               Clamp01(a.b * fa + b.b * fb), Clamp01(a.a * fa + b.a * fb)};
         SDraw_PutRaw(row + size_t(x + j) * d->bytesPerBlock, d, c);
      }
   }
}

void SDraw_ClearImage(const SVGA3dBltImage *image)
{
   if (image->data == nullptr) {
      return;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(image->format);
   VERIFY(d != nullptr);
   const SVGA3dSize size = {image->width, image->height, image->depth};
   const size_t packed = size_t(image->width + d->blockWidth - 1) / d->blockWidth * d->pitchBytesPerBlock;
   const size_t rows = (size_t(image->height) + d->blockHeight - 1) / d->blockHeight;
   const bool unitBlock = d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1;
   // Without row padding, one memset covers everything. Block formats and volumes take this path
   // as well, even when their rows are padded.
   if (image->rowPitch == packed || !unitBlock || image->depth != 1) {
      // The image size, in 64 bits (an image may exceed 4 GiB).
      size_t bytes = size_t(image->rowPitch) * rows;
      if (SVGA3dSurface_IsPlanar(d->blockDesc)) {
         // Luma plus chroma occupy one and a half times the rows, with the height rounded up to
         // even: height 5 gives 3 * 3 = 9 rows.
         bytes = size_t(image->rowPitch) * ((size.height + 1) / 2) * 3;
      } else {
         bytes *= (size_t(image->depth) + d->blockDepth - 1) / d->blockDepth;
      }
      memset(image->data, 0, bytes);
      return;
   }
   // A padded single slice is cleared row by row, which leaves the bytes between the rows
   // untouched.
   for (size_t r = 0; r < rows; r++) {
      memset(const_cast<uint8_t *>(Row(image, r)), 0, packed);
   }
}

void SDraw_Log(const SVGA3dBltImage *image)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(image->format);
   const bool unitBlock =
      d != nullptr && d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1;
   const bool planar = image->format == SVGA3D_NV12 || image->format == SVGA3D_YV12;
   // Unsupported formats panic here, before the log buffer is begun, so the loops below handle
   // just the sizes that passed.
   if (unitBlock) {
      VERIFY(image->depth == 1);
      const uint32_t n = d->bytesPerBlock;
      if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16) {
         Panic("SDraw: %s: format %s not supported\n", "SDraw_Log", SVGA3dUtil_FormatName(image->format));
      }
   } else if (image->format != SVGA3D_UYVY && !planar) {
      Panic("SDraw: %s: format %s not supported\n", "SDraw_Log", SVGA3dUtil_FormatName(image->format));
   }
   LogBuf *buf = Log_BufBegin();
   if (unitBlock) {
      const uint32_t n = d->bytesPerBlock;
      for (uint32_t y = 0; y < image->height; y++) {
         const uint8_t *row = Row(image, y);
         for (uint32_t x = 0; x < image->width; x++) {
            const uint8_t *t = row + size_t(x) * n;
            uint32_t w[4] = {};
            // Copying avoids unaligned 32-bit reads. Texels of 1 or 2 bytes leave w at zero and
            // are printed from t directly.
            memcpy(w, t, n < 4 ? 0 : n);
            switch (n) {
            case 1:
               Log_BufAppend(buf, "%02X ", t[0]);
               break;
            case 2:
               Log_BufAppend(buf, "%04X ", unsigned(t[0] | t[1] << 8));
               break;
            case 4:
               Log_BufAppend(buf, "%08X ", w[0]);
               break;
            case 8:
               // The upper word goes first so that the texel reads as one 64-bit number: bytes 01
               // to 08 print as 0807060504030201. The 16-byte case below keeps the words in memory
               // order instead.
               Log_BufAppend(buf, "%08X%08X ", w[1], w[0]);
               break;
            default:
               Log_BufAppend(buf, "%08X%08X%08X%08X ", w[0], w[1], w[2], w[3]);
               break;
            }
         }
         Log_BufAppend(buf, "\n");
      }
   } else if (image->format == SVGA3D_UYVY) {
      for (uint32_t y = 0; y < image->height; y++) {
         const uint8_t *row = Row(image, y);
         // Two texels share four bytes, and an odd width still has a final group: width 5 prints 3
         // groups.
         for (uint32_t x = 0; x < (image->width + 1) / 2; x++) {
            const uint8_t *t = row + size_t(x) * 4;
            Log_BufAppend(buf, "%02X%02X%02X%02X ", t[0], t[1], t[2], t[3]);
         }
         Log_BufAppend(buf, "\n");
      }
   } else {
      // The chroma rows follow the luma rows at the same pitch, so height 6 prints 9 rows.
      const uint32_t rows = image->height + (image->height + 1) / 2;
      for (uint32_t y = 0; y < rows; y++) {
         const uint8_t *row = Row(image, y);
         for (uint32_t x = 0; x < image->width; x++) {
            Log_BufAppend(buf, "%02X ", row[x]);
         }
         Log_BufAppend(buf, "\n");
      }
   }
   Log_BufEndLevel(buf, 5);
}
