// Plane geometry of the planar video formats and the byte-box conversions.
//
// NV12 and YV12 images of W x H texels are handled as byte images of 3H/2
// rows (the planar byte view): rows 0..H-1 luma; NV12 then H/2 rows of
// interleaved chroma; YV12 then two chroma planes of pitch P/2 that together
// form H half rows, half row k in row H + k/2, at x offset W/2 when k is odd.
#include "lib/svga/svga3dSurface.h"

#include "lib/svga/src/svgaSat.h"
#include "platform/qelbase/panic.h"

using namespace svgasat;

namespace {

// Appends the boxes of one YV12 chroma plane: its half rows first..first+n-1
// split into the group of the first row's parity and the other group.
uint32_t SplitChromaPlane(const SVGA3dSize &size, const SVGA3dBox &box, uint32_t firstHalfRow,
                          uint32_t rows, uint32_t cx, uint32_t cw, SVGA3dBox *out)
{
   uint32_t count = 0;
   for (uint32_t g = 0; g < 2 && g < rows; g++) {
      const uint32_t k = firstHalfRow + g;
      const uint32_t n = (rows - g + 1) / 2;
      out[count++] = {(k & 1) ? cx + size.width / 2 : cx, size.height + k / 2, box.z, cw, n, box.d};
   }
   return count;
}

}  // namespace

uint32_t SVGA3dSurface_SplitPlanarBox(uint32_t format, const SVGA3dSize &size, const SVGA3dBox &box,
                                      SVGA3dBox out[5])
{
   VERIFY(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   out[0] = box;
   const uint32_t chromaRows = CeilDiv(box.h, 2);
   if (format == SVGA3D_NV12) {
      const uint32_t w = Clamp((uint64_t(box.w) + 1) & ~uint64_t(1));
      out[1] = {box.x & ~1u, size.height + box.y / 2, box.z, w, chromaRows, box.d};
      return 2;
   }
   const uint32_t cy = box.y / 2;
   const uint32_t cx = box.x / 2;
   const uint32_t cw = CeilDiv(box.w, 2);
   const uint32_t halfRows = size.height / 2;
   uint32_t count = 1;
   count += SplitChromaPlane(size, box, cy, chromaRows, cx, cw, out + count);
   count += SplitChromaPlane(size, box, halfRows + cy, chromaRows, cx, cw, out + count);
   return count;
}

uint32_t SVGA3dSurface_SplitPlanarCopyBox(uint32_t format, const SVGA3dSize &srcSize,
                                          const SVGA3dSize &dstSize, const SVGA3dBltBox &box,
                                          SVGA3dBltBox out[5])
{
   VERIFY(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   const bool origins = box.x == 0 && box.y == 0 && box.z == 0 && box.srcx == 0 &&
                        box.srcy == 0 && box.srcz == 0;
   const bool wholeSrc = box.w == srcSize.width && box.h == srcSize.height && box.d == srcSize.depth;
   const bool wholeDst = box.w == dstSize.width && box.h == dstSize.height && box.d == dstSize.depth;
   if (origins && wholeSrc && wholeDst) {
      out[0] = {0, 0, 0, srcSize.width, Clamp(uint64_t(srcSize.height) * 3 / 2), srcSize.depth,
                0, 0, 0};
      return 1;
   }
   SVGA3dBox src[5];
   SVGA3dBox dst[5];
   const uint32_t n = SVGA3dSurface_SplitPlanarBox(
      format, srcSize, {box.srcx, box.srcy, box.srcz, box.w, box.h, box.d}, src);
   const uint32_t m =
      SVGA3dSurface_SplitPlanarBox(format, dstSize, {box.x, box.y, box.z, box.w, box.h, box.d}, dst);
   // Both splits see the same extent, so they have the same number of boxes.
   VERIFY(n == m);
   for (uint32_t i = 0; i < n; i++) {
      out[i] = {dst[i].x, dst[i].y, dst[i].z, dst[i].w, dst[i].h, dst[i].d,
                src[i].x, src[i].y, src[i].z};
   }
   return n;
}

SVGA3dBox SVGA3dSurface_BoxToBytes(uint32_t format, const SVGA3dBox &box)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr) {
      return {};
   }
   const uint64_t bpb = d->bytesPerBlock;
   if (d->blockWidth == 1 && d->blockHeight == 1) {
      return {Clamp(box.x * bpb), box.y, box.z, Clamp(box.w * bpb), box.h, box.d};
   }
   return {Clamp(box.x * bpb / d->blockWidth), box.y / d->blockHeight, box.z / d->blockDepth,
           Clamp(box.w * bpb / d->blockWidth), box.h / d->blockHeight, box.d / d->blockDepth};
}

SVGA3dBox SVGA3dSurface_BoxFromBytes(uint32_t format, const SVGA3dBox &box)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr || d->bytesPerBlock == 0) {
      return {};
   }
   const uint64_t bpb = d->bytesPerBlock;
   if (d->blockWidth == 1 && d->blockHeight == 1) {
      return {uint32_t(box.x / bpb), box.y, box.z, uint32_t(box.w / bpb), box.h, box.d};
   }
   return {Clamp(uint64_t(box.x) * d->blockWidth / bpb), Mul(box.y, d->blockHeight),
           Mul(box.z, d->blockDepth), Clamp(uint64_t(box.w) * d->blockWidth / bpb),
           Mul(box.h, d->blockHeight), Mul(box.d, d->blockDepth)};
}

SVGA3dBox SVGA3dSurface_ConvertBox(uint32_t formatA, const SVGA3dBox &box, uint32_t formatB)
{
   return SVGA3dSurface_BoxFromBytes(formatB, SVGA3dSurface_BoxToBytes(formatA, box));
}

SVGA3dBltImage SVGA3dSurface_ImageAsBytes(const SVGA3dBltImage &image)
{
   const SVGA3dBox bytes =
      SVGA3dSurface_BoxToBytes(image.format, {0, 0, 0, image.width, image.height, image.depth});
   SVGA3dBltImage out = image;
   out.format = SVGA3D_R8_UINT;
   out.width = bytes.w;
   out.height = bytes.h;
   out.depth = bytes.d;
   return out;
}
