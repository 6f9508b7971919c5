// Box, extent and view arithmetic. Guest boxes reach all of these: sums of
// origin and size are taken in 64 bits, scaled coordinates in 128 bits.
#include <algorithm>

#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "lib/svga/src/svgaSat.h"

using namespace svgasat;

namespace {

// Blocks covering [origin, origin + size) when the origin's remainder is rem.
uint32_t CoverBlocks(uint32_t size, uint32_t rem, uint32_t block)
{
   // The remainder counts the texels between the block start and the origin. Size 3 at remainder 3
   // with 4-wide blocks gives (3 + 3 + 3) / 4 = 2, as the range crosses a boundary. Size 0 at a
   // nonzero remainder still gives 1. The block size must not be 0.
   return uint32_t((uint64_t(size) + rem + block - 1) / block);
}

// The end is exclusive. Widening before the addition keeps a guest origin near 2^32 from wrapping
// to a small end that would pass the bounds tests.
uint64_t End(uint32_t origin, uint32_t size) { return uint64_t(origin) + size; }

// One axis of the in-image alignment rule.
bool AxisAligned(uint32_t block, uint32_t extent, uint32_t origin, uint32_t size)
{
   // A partial block is accepted where the image itself ends. With extent 10 and blocks of 4,
   // origin 8 with size 2 passes, but origin 4 with size 2 fails.
   return origin % block == 0 && (size % block == 0 || End(origin, size) == extent);
}

bool Clip(uint32_t extent, uint32_t origin, uint32_t size, uint32_t *out)
{
   // This test also keeps the subtraction below from wrapping. On failure the output is left
   // untouched; a size of 0 inside the extent succeeds and yields 0.
   if (origin >= extent) {
      return false;
   }
   *out = std::min(size, extent - origin);
   return true;
}

int32_t SatI32(__int128 v)
{
   if (v > INT32_MAX) {
      return INT32_MAX;
   }
   if (v < INT32_MIN) {
      return INT32_MIN;
   }
   return int32_t(v);
}

__int128 FloorDiv(__int128 a, __int128 b)
{
   __int128 q = a / b;
   // C++ division rounds toward zero, so an inexact quotient with operands of different sign is
   // one too high for a floor: -7 / 2 gives -3 and becomes -4.
   if ((a % b != 0) && ((a < 0) != (b < 0))) {
      q--;
   }
   return q;
}

// Negating before and after turns the floor into a ceiling: 7 over 2 becomes -floor(-7 / 2) = 4.
__int128 CeilDivSigned(__int128 a, __int128 b) { return -FloorDiv(-a, b); }

// to origin + (value - from origin) x to size / from size; a from size of 0
// gives the to origin.
__int128 Scale(int64_t fromOrigin, int64_t fromSize, int64_t toOrigin, int64_t toSize,
               int64_t value, bool roundUp)
{
   if (fromSize == 0) {
      return toOrigin;
   }
   // Multiplying before dividing keeps the fraction until the one rounding step. Mapping origin
   // 10, size 4 to origin 100, size 10 takes value 11 to 100 + 10 / 4, which is 102 rounded down
   // and 103 rounded up.
   const __int128 num = (__int128(value) - fromOrigin) * toSize;
   return toOrigin + (roundUp ? CeilDivSigned(num, fromSize) : FloorDiv(num, fromSize));
}

// Equal sizes let the scaling functions use a plain shift. This also covers axes whose size is 0
// on both sides: they keep their distance from the origin, where Scale would collapse them to the
// target origin.
bool SameSignedSize(const SVGA3dSignedBox &a, const SVGA3dSignedBox &b)
{
   return a.w == b.w && a.h == b.h && a.d == b.d;
}

int32_t Translate(int32_t v, int32_t from, int32_t to)
{
   // The sum is formed in 128 bits and saturated once at the end, so an intermediate value beyond
   // the int32_t range does no harm when the result fits.
   return SatI32(__int128(v) - from + to);
}

}  // namespace

void SVGA3dUtil_BoxToBlocks(const SVGA3dSize &block, const SVGA3dBox &box, SVGA3dBox *out)
{
   // Working from a copy lets the output be the same object as the input; otherwise the new origin
   // would spoil the remainders taken below.
   const SVGA3dBox in = box;
   out->x = in.x / block.width;
   out->y = in.y / block.height;
   out->z = in.z / block.depth;
   // The extent depends on the origin's remainder as well as the size: x = 3, w = 6 with 4-wide
   // blocks touches texels 3 to 8, hence blocks 0 to 2 and a width of 3.
   out->w = CoverBlocks(in.w, in.x % block.width, block.width);
   out->h = CoverBlocks(in.h, in.y % block.height, block.height);
   out->d = CoverBlocks(in.d, in.z % block.depth, block.depth);
}

void SVGA3dUtil_BlocksToBox(const SVGA3dSize &block, const SVGA3dBox &blocks, SVGA3dBox *out)
{
   const SVGA3dBox in = blocks;
   *out = {in.x * block.width, in.y * block.height, in.z * block.depth,
           in.w * block.width, in.h * block.height, in.d * block.depth};
}

bool SVGA3dUtil_IsBoxBlockAligned(const SVGA3dSize &block, const SVGA3dBox &box)
{
   // The round trip through blocks, in 64 bits so that it cannot wrap.
   SVGA3dBox b;
   // Rounding moves the origin down and the covered size up, so the box comes back unchanged just
   // when it lies on block boundaries. A partial block at the image edge fails here, unlike in
   // SVGA3dUtil_IsBoxBlockAlignedInImage.
   SVGA3dUtil_BoxToBlocks(block, box, &b);
   return uint64_t(b.x) * block.width == box.x && uint64_t(b.y) * block.height == box.y &&
          uint64_t(b.z) * block.depth == box.z && uint64_t(b.w) * block.width == box.w &&
          uint64_t(b.h) * block.height == box.h && uint64_t(b.d) * block.depth == box.d;
}

void SVGA3dUtil_CopyBoxToBlocks(const SVGA3dSize &block, const SVGA3dBltBox &box, SVGA3dBltBox *out)
{
   const SVGA3dBltBox in = box;
   // Source and destination share one extent, so the larger remainder decides it and both sides
   // stay covered. With blocks of 4, x = 1, srcx = 3 and w = 2 the source crosses a boundary, so
   // both sides get 2 blocks.
   const uint32_t rx = std::max(in.x % block.width, in.srcx % block.width);
   const uint32_t ry = std::max(in.y % block.height, in.srcy % block.height);
   const uint32_t rz = std::max(in.z % block.depth, in.srcz % block.depth);
   *out = {in.x / block.width,
           in.y / block.height,
           in.z / block.depth,
           CoverBlocks(in.w, rx, block.width),
           CoverBlocks(in.h, ry, block.height),
           CoverBlocks(in.d, rz, block.depth),
           in.srcx / block.width,
           in.srcy / block.height,
           in.srcz / block.depth};
}

bool SVGA3dUtil_IsBoxBlockAlignedInImage(const SVGA3dSize &block, const SVGA3dSize &extent,
                                         const SVGA3dBox &box)
{
   return AxisAligned(block.width, extent.width, box.x, box.w) &&
          AxisAligned(block.height, extent.height, box.y, box.h) &&
          AxisAligned(block.depth, extent.depth, box.z, box.d);
}

bool SVGA3dUtil_IsBoxBlockAlignedInMip(uint32_t format, uint32_t width, uint32_t height,
                                       uint32_t depth, uint32_t mipLevel, const SVGA3dBox &box)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr) {
      return false;
   }
   // The edge exception must be judged against the mip extent, not the base: in a level 2 texels
   // wide, a box of width 2 at x = 0 passes even with 4-wide blocks.
   const SVGA3dSize mip = SVGA3dSurface_MipSize({width, height, depth}, mipLevel);
   return SVGA3dUtil_IsBoxBlockAlignedInImage({d->blockWidth, d->blockHeight, d->blockDepth}, mip,
                                              box);
}

bool SVGA3dUtil_IsCopyBlockAligned(const SVGA3dSize &srcBlock, const SVGA3dSize &dstBlock,
                                   const SVGA3dSize &srcExtent, const SVGA3dSize &dstExtent,
                                   const SVGA3dBox &srcBox, const SVGA3dBox &dstBox)
{
   // The size comes from the source box alone; the destination box supplies just its origin, so
   // callers must pass boxes of equal size.
   struct Axis {
      uint32_t srcBlock, dstBlock, srcExtent, dstExtent, srcOrigin, dstOrigin, size;
   };
   const Axis axes[] = {
      {srcBlock.width, dstBlock.width, srcExtent.width, dstExtent.width, srcBox.x, dstBox.x, srcBox.w},
      {srcBlock.height, dstBlock.height, srcExtent.height, dstExtent.height, srcBox.y, dstBox.y,
       srcBox.h},
      {srcBlock.depth, dstBlock.depth, srcExtent.depth, dstExtent.depth, srcBox.z, dstBox.z, srcBox.d},
   };
   for (const Axis &a : axes) {
      if (a.srcOrigin % a.srcBlock != 0 || a.dstOrigin % a.dstBlock != 0) {
         return false;
      }
      const bool multiple = a.size % a.srcBlock == 0 && a.size % a.dstBlock == 0;
      // A size that is not a multiple of both blocks is accepted just if the copy ends at the edge
      // of both images. With blocks of 4 and size 2, origin 8 of extent 10 to origin 4 of extent 6
      // passes; a destination extent of 16 fails.
      const bool reachesEnds = End(a.srcOrigin, a.size) == a.srcExtent && End(a.dstOrigin, a.size) == a.dstExtent;
      if (!multiple && !reachesEnds) {
         return false;
      }
   }
   return true;
}

bool SVGA3dUtil_IsCopyBoxBlockAligned(uint32_t srcFormat, uint32_t dstFormat,
                                      const SVGA3dSize &srcExtent, const SVGA3dSize &dstExtent,
                                      const SVGA3dBltBox &box)
{
   // Both formats must be known, since the alignment test divides by their block sizes.
   const SVGA3dFormatDesc *s = SVGA3dSurface_LookupDesc(srcFormat);
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(dstFormat);
   if (s == nullptr || d == nullptr) {
      return false;
   }
   return SVGA3dUtil_IsCopyBlockAligned({s->blockWidth, s->blockHeight, s->blockDepth},
                                        {d->blockWidth, d->blockHeight, d->blockDepth}, srcExtent,
                                        dstExtent, {box.srcx, box.srcy, box.srcz, box.w, box.h, box.d},
                                        {box.x, box.y, box.z, box.w, box.h, box.d});
}

bool SVGA3dUtil_IsCopyBlockAlignedInMips(uint32_t srcFormat, const SVGA3dSize &srcBase,
                                         uint32_t srcMip, uint32_t dstFormat,
                                         const SVGA3dSize &dstBase, uint32_t dstMip,
                                         const SVGA3dBox &srcBox, const SVGA3dBox &dstBox)
{
   const SVGA3dFormatDesc *s = SVGA3dSurface_LookupDesc(srcFormat);
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(dstFormat);
   if (s == nullptr || d == nullptr) {
      return false;
   }
   return SVGA3dUtil_IsCopyBlockAligned({s->blockWidth, s->blockHeight, s->blockDepth},
                                        {d->blockWidth, d->blockHeight, d->blockDepth},
                                        SVGA3dSurface_MipSize(srcBase, srcMip),
                                        SVGA3dSurface_MipSize(dstBase, dstMip), srcBox, dstBox);
}

bool SVGA3dUtil_IsCopyBoxBlockAlignedInMips(uint32_t srcFormat, const SVGA3dSize &srcBase,
                                            uint32_t srcMip, uint32_t dstFormat,
                                            const SVGA3dSize &dstBase, uint32_t dstMip,
                                            const SVGA3dBltBox &box)
{
   return SVGA3dUtil_IsCopyBlockAlignedInMips(srcFormat, srcBase, srcMip, dstFormat, dstBase, dstMip,
                                              {box.srcx, box.srcy, box.srcz, box.w, box.h, box.d},
                                              {box.x, box.y, box.z, box.w, box.h, box.d});
}

bool SVGA3dUtil_SameBoxSize(const SVGA3dBox &a, const SVGA3dBox &b)
{
   return a.w == b.w && a.h == b.h && a.d == b.d;
}

bool SVGA3dUtil_ClipBox(const SVGA3dSize &extent, const SVGA3dBox &box, SVGA3dBox *out)
{
   // Clipping trims the far side and leaves the origin alone. An origin outside the extent returns
   // false without writing the output, while an empty box inside it is written and then reported
   // as false.
   SVGA3dBox r = box;
   if (!Clip(extent.width, box.x, box.w, &r.w) || !Clip(extent.height, box.y, box.h, &r.h) ||
       !Clip(extent.depth, box.z, box.d, &r.d)) {
      return false;
   }
   *out = r;
   return r.w != 0 && r.h != 0 && r.d != 0;
}

bool SVGA3dUtil_ClipCopyBox(const SVGA3dSize *srcExtent, const SVGA3dSize *dstExtent,
                            const SVGA3dBltBox &box, SVGA3dBltBox *out)
{
   // A null extent leaves that side practically unbounded, so one clipping path serves callers
   // that know just one of the images.
   const SVGA3dSize none = {kMax, kMax, kMax};
   const SVGA3dSize &se = srcExtent != nullptr ? *srcExtent : none;
   const SVGA3dSize &de = dstExtent != nullptr ? *dstExtent : none;
   SVGA3dBltBox r = box;
   uint32_t sw, sh, sd, dw, dh, dd;
   if (!Clip(se.width, box.srcx, box.w, &sw) || !Clip(se.height, box.srcy, box.h, &sh) ||
       !Clip(se.depth, box.srcz, box.d, &sd) || !Clip(de.width, box.x, box.w, &dw) ||
       !Clip(de.height, box.y, box.h, &dh) || !Clip(de.depth, box.z, box.d, &dd)) {
      return false;
   }
   // The tighter side decides, because a copy has a single size: width 10 with 2 texels left in
   // the source and 5 in the destination becomes 2 for both.
   r.w = std::min(sw, dw);
   r.h = std::min(sh, dh);
   r.d = std::min(sd, dd);
   *out = r;
   return r.w != 0 && r.h != 0 && r.d != 0;
}

bool SVGA3dUtil_BoxFitsSize(const SVGA3dBox &box, const SVGA3dSize &extent)
{
   // An empty box whose origin equals the extent fits, since its end does not pass the edge;
   // SVGA3dUtil_ClipBox rejects the same box.
   return box.x <= extent.width && box.w <= extent.width && End(box.x, box.w) <= extent.width &&
          box.y <= extent.height && box.h <= extent.height && End(box.y, box.h) <= extent.height &&
          box.z <= extent.depth && box.d <= extent.depth && End(box.z, box.d) <= extent.depth;
}

bool SVGA3dUtil_RectFitsSize(const SVGA3dRect &rect, const SVGA3dSize &extent)
{
   // Rectangles are held against width and height; the depth of the extent is not looked at.
   return rect.x <= extent.width && rect.w <= extent.width && End(rect.x, rect.w) <= extent.width &&
          rect.y <= extent.height && rect.h <= extent.height && End(rect.y, rect.h) <= extent.height;
}

bool SVGA3dUtil_IntersectBoxes(const SVGA3dBox &a, const SVGA3dBox &b, SVGA3dBox *out)
{
   uint64_t lo[3], hi[3];
   const uint32_t ao[3] = {a.x, a.y, a.z}, as[3] = {a.w, a.h, a.d};
   const uint32_t bo[3] = {b.x, b.y, b.z}, bs[3] = {b.w, b.h, b.d};
   for (int i = 0; i < 3; i++) {
      lo[i] = std::max<uint64_t>(ao[i], bo[i]);
      // Ranges are half open, so boxes that merely touch do not intersect: 0 to 4 and 4 to 8 give
      // lo = 4 and hi = 4. An empty box meets nothing, as its end cannot exceed its own origin.
      hi[i] = std::min(End(ao[i], as[i]), End(bo[i], bs[i]));
      if (hi[i] <= lo[i]) {
         return false;
      }
   }
   if (out != nullptr) {
      // hi - lo is at most one of the sizes, so it fits.
      *out = {uint32_t(lo[0]), uint32_t(lo[1]), uint32_t(lo[2]),
              uint32_t(hi[0] - lo[0]), uint32_t(hi[1] - lo[1]), uint32_t(hi[2] - lo[2])};
   }
   return true;
}

bool SVGA3dUtil_BoxInsideBox(const SVGA3dBox &a, const SVGA3dSignedBox &b)
{
   // The container is restricted before it is compared: origins within plus or minus 65535 and
   // positive sizes. A box outside these limits contains nothing, even where the geometry would
   // say otherwise.
   for (int32_t o : {b.x, b.y, b.z}) {
      if (o < -0xFFFF || o > 0xFFFF) {
         return false;
      }
   }
   if (b.w <= 0 || b.h <= 0 || b.d <= 0) {
      return false;
   }
   for (uint32_t v : {a.x, a.y, a.z, a.w, a.h, a.d}) {
      if (v > 0x7FFFFFFE) {
         return false;
      }
   }
   // The operands are widened to 64 bits so that the sums of origin and size cannot overflow. An
   // empty box counts as inside while its origin is within the container or on its far edge.
   auto inside = [](int64_t ao, int64_t as, int64_t bo, int64_t bs) {
      return ao >= bo && ao + as <= bo + bs;
   };
   return inside(a.x, a.w, b.x, b.w) && inside(a.y, a.h, b.y, b.h) && inside(a.z, a.d, b.z, b.d);
}

bool SVGA3dUtil_CopyBoxOverlaps(const SVGA3dBltBox &box)
{
   // This compares coordinates alone, so the answer matters just when source and destination are
   // the same image, which the caller has to know.
   return SVGA3dUtil_IntersectBoxes({box.srcx, box.srcy, box.srcz, box.w, box.h, box.d},
                                    {box.x, box.y, box.z, box.w, box.h, box.d}, nullptr);
}

bool SVGA3dUtil_CopyBoxFits(const SVGA3dBltBox &box, const SVGA3dSize &srcExtent,
                            const SVGA3dSize &dstExtent)
{
   return SVGA3dUtil_BoxFitsSize({box.srcx, box.srcy, box.srcz, box.w, box.h, box.d}, srcExtent) &&
          SVGA3dUtil_BoxFitsSize({box.x, box.y, box.z, box.w, box.h, box.d}, dstExtent);
}

void SVGA3dUtil_GetCopyBoxesExtent(const SVGA3dBltBox *boxes, size_t count, SVGA3dSize *srcExtent,
                                   SVGA3dSize *dstExtent)
{
   SVGA3dSize s = {0, 0, 0};
   SVGA3dSize d = {0, 0, 0};
   for (size_t i = 0; i < count; i++) {
      const SVGA3dBltBox &b = boxes[i];
      // The maximum of the exclusive ends is the smallest extent that holds the boxes. An empty
      // box still counts with its origin: srcx = 5, w = 0 asks for width 5. With a count of 0 both
      // extents stay 0.
      s.width = std::max(s.width, Clamp(End(b.srcx, b.w)));
      s.height = std::max(s.height, Clamp(End(b.srcy, b.h)));
      s.depth = std::max(s.depth, Clamp(End(b.srcz, b.d)));
      d.width = std::max(d.width, Clamp(End(b.x, b.w)));
      d.height = std::max(d.height, Clamp(End(b.y, b.h)));
      d.depth = std::max(d.depth, Clamp(End(b.z, b.d)));
   }
   if (srcExtent != nullptr) {
      *srcExtent = s;
   }
   if (dstExtent != nullptr) {
      *dstExtent = d;
   }
}

bool SVGA3dUtil_RemapBox2D(SVGA3dBox *a, const SVGA3dBox &b, const SVGA3dBox &c)
{
   // The box must match the size of b before it can take that of c; on a mismatch it stays
   // unchanged. With x = 12, b.x = 10 and c.x = 3 the new x is 5. z and d are never touched.
   if (a->w != b.w || a->h != b.h) {
      return false;
   }
   a->w = c.w;
   a->h = c.h;
   a->x += c.x - b.x;  // unsigned: moves by the signed difference modulo 2^32
   a->y += c.y - b.y;
   return true;
}

int32_t SVGA3dUtil_ScaleCoord(int32_t fromOrigin, uint32_t fromSize, int32_t toOrigin,
                              uint32_t toSize, int32_t value, bool roundUp)
{
   return SatI32(Scale(fromOrigin, fromSize, toOrigin, toSize, value, roundUp));
}

void SVGA3dUtil_ScalePoint(const SVGA3dSignedBox &src, const SVGA3dSignedBox &dst,
                           const SVGA3dSignedPoint &point, SVGA3dSignedPoint *out)
{
   if (SameSignedSize(src, dst)) {
      *out = {Translate(point.x, src.x, dst.x), Translate(point.y, src.y, dst.y),
              Translate(point.z, src.z, dst.z)};
      return;
   }
   *out = {SatI32(Scale(src.x, src.w, dst.x, dst.w, point.x, false)),
           SatI32(Scale(src.y, src.h, dst.y, dst.h, point.y, false)),
           SatI32(Scale(src.z, src.d, dst.z, dst.d, point.z, false))};
}

void SVGA3dUtil_ScaleBox(const SVGA3dSignedBox &src, const SVGA3dSignedBox &dst,
                         const SVGA3dSignedBox &box, SVGA3dSignedBox *out)
{
   if (SameSignedSize(src, dst)) {
      *out = {Translate(box.x, src.x, dst.x), Translate(box.y, src.y, dst.y),
              Translate(box.z, src.z, dst.z), box.w, box.h, box.d};
      return;
   }
   auto axis = [](int32_t so, int32_t ss, int32_t to, int32_t ts, int32_t o, int32_t s,
                  int32_t *outO, int32_t *outS) {
      // The start rounds down and the end rounds up, so the result covers the whole scaled range.
      // Size 4 scaled to 10 from origin 0 takes a box at 1 of size 1 to start 2 and end 5, a size
      // of 3. The size uses the unsaturated ends.
      const __int128 lo = Scale(so, ss, to, ts, o, false);
      const __int128 hi = Scale(so, ss, to, ts, int64_t(o) + s, true);
      *outO = SatI32(lo);
      *outS = SatI32(hi - lo);
   };
   // Results are collected here first, so the output may be one of the input boxes without
   // changing the axes still to be scaled.
   SVGA3dSignedBox r;
   axis(src.x, src.w, dst.x, dst.w, box.x, box.w, &r.x, &r.w);
   axis(src.y, src.h, dst.y, dst.h, box.y, box.h, &r.y, &r.h);
   axis(src.z, src.d, dst.z, dst.d, box.z, box.d, &r.z, &r.d);
   *out = r;
}

void SVGA3dUtil_ComputeViewSize(SVGA3dSize *out, uint32_t viewFormat, uint32_t kind,
                                uint32_t elementCount, uint32_t mipLevelTex, uint32_t mipLevelOther,
                                uint32_t arraySize, uint32_t surfaceFormat,
                                const SVGA3dSize &surfaceExtent)
{
   // For this kind the surface extent and both mip levels are ignored; the element count alone
   // makes the width.
   if (kind == 1) {
      *out = {elementCount, 1, 1};
      return;
   }
   if (kind == 2 || kind == 3) {
      SVGA3dSize s = SVGA3dSurface_MipSize(surfaceExtent, mipLevelTex);
      // An NV12 surface seen through a two-channel view shows its chroma, which has half the
      // resolution on both axes. The halving follows the mip step: 16 x 16 at level 1 is 8 x 8,
      // then 4 x 4.
      if (surfaceFormat == SVGA3D_NV12 &&
          (viewFormat == SVGA3D_R8G8_UNORM || viewFormat == SVGA3D_R8G8_UINT)) {
         s.width /= 2;
         // YUY2 packs two texels into four bytes, so a four-byte view element spans two texels
         // across and the rows stay as they are.
         s.height /= 2;
      } else if (surfaceFormat == SVGA3D_YUY2 &&
                 (viewFormat == SVGA3D_R8G8B8A8_UNORM || viewFormat == SVGA3D_R8G8B8A8_UINT ||
                  viewFormat == SVGA3D_R32_UINT)) {
         s.width /= 2;
      }
      *out = s;
      return;
   }
   *out = {SVGA3dSurface_MipDim(surfaceExtent.width, mipLevelOther),
           SVGA3dSurface_MipDim(surfaceExtent.height, mipLevelOther), arraySize};
}

void SVGA3dUtil_GetViewSize(SVGA3dSize *out, uint32_t viewFormat, uint32_t kind,
                            const SVGA3dViewDesc &desc, uint32_t surfaceFormat,
                            const SVGA3dSize &surfaceExtent)
{
   // Both level parameters receive the same mip level, so it applies whichever branch the kind
   // selects.
   SVGA3dUtil_ComputeViewSize(out, viewFormat, kind, desc.firstSlice, desc.mipLevel, desc.mipLevel,
                              desc.arraySize, surfaceFormat, surfaceExtent);
}

void SVGA3dUtil_ComputeMipSize(SVGA3dSize *out, uint32_t kind, uint32_t mipLevel, uint32_t format,
                               const SVGA3dSize &surfaceExtent)
{
   // The same format is passed for view and surface, so the chroma and packed halvings cannot
   // apply. The level goes to kinds 2 and 3 alone; other kinds see level 0.
   SVGA3dUtil_ComputeViewSize(out, format, kind, 0, mipLevel, 0, 0, format, surfaceExtent);
}

bool SVGA3dUtil_ClipSignedRect(const SVGASignedRect &rect, SVGA3dRect *out)
{
   // An inverted rectangle becomes empty rather than negative, and that alone does not count as
   // clipping. The difference is taken in 64 bits, as it can exceed the int32_t range.
   int64_t w = std::max<int64_t>(0, int64_t(rect.right) - rect.left);
   int64_t h = std::max<int64_t>(0, int64_t(rect.bottom) - rect.top);
   int64_t x = rect.left;
   int64_t y = rect.top;
   bool clipped = false;
   if (x < 0) {
      // Moving the edge to 0 must take the cut part off the width, or the right edge would move
      // too: left -3, right 5 has width 8 and becomes x = 0, width 5.
      w = std::max<int64_t>(0, w + x);
      x = 0;
      clipped = true;
   }
   if (y < 0) {
      h = std::max<int64_t>(0, h + y);
      y = 0;
      clipped = true;
   }
   *out = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
   // True means that nothing had to be cut at the zero edges, not that the result is non-empty.
   // The output is written in both cases.
   return !clipped;
}
