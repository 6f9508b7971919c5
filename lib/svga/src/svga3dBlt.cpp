// Blitter core: clipping, the ordered rule list that picks one strategy per
// pair of formats, the per-slice loop, overlapping copies, the pair
// predicates and the reinterpreting copies.
#include "lib/svga/svga3dBlt.h"

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "lib/svga/sDraw.h"
#include "lib/svga/src/svga3dBltInt.h"
#include "lib/svga/svga3dUtil.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"

using namespace svgablt;

// Copies boxes of texels between images whose formats may differ. SVGA3dBlt_Image clips the box,
// picks a strategy from the two formats alone and passes each depth slice to the installed slice
// function, by default SVGA3dBlt_RunStrategy, which indexes a table. Copies within one image have
// their own entry, which returns to the normal path when source and target do not meet. The pair
// predicates only consult format properties and touch no texels, while the reinterpreting copies
// relabel their images and then call SVGA3dBlt_Image. Besides the counters, the slice function
// pointer is the shared mutable state.
QELSTAT_DEFINE_COUNTER(SVGA3dBlt_Image);
QELSTAT_DEFINE_COUNTER(SVGA3dBlt_WeirdBlt);
QELSTAT_DEFINE_COUNTER(SVGA3dBlt_Empty);
QELSTAT_DEFINE_COUNTER(SVGA3dBlt_OverlappingImage);
QELSTAT_DEFINE_COUNTER(SVGA3dBlt_ComplexMemCopyOverlapping);
QELSTAT_DEFINE_COUNTER(SVGA3dBlt_PlanarCopyOverlapping);
#define SVGA3DBLT_COUNTER_(name) QELSTAT_DEFINE_COUNTER(name);
SVGA3DBLT_STRATEGIES(SVGA3DBLT_COUNTER_)
#undef SVGA3DBLT_COUNTER_

namespace {

// Names, functions and counters expand from the same list, so a strategy value indexes all three
// tables. The assertions catch a table whose length differs from the strategy count.
constexpr const char *kStrategyNames[] = {
#define SVGA3DBLT_NAME_(name) #name,
   SVGA3DBLT_STRATEGIES(SVGA3DBLT_NAME_)
#undef SVGA3DBLT_NAME_
};
static_assert(std::size(kStrategyNames) == SVGA3dBlt_StrategyCount);

constexpr StrategyFn kStrategies[] = {
#define SVGA3DBLT_FN_(name) &svgablt::name##_Slice,
   SVGA3DBLT_STRATEGIES(SVGA3DBLT_FN_)
#undef SVGA3DBLT_FN_
};
static_assert(std::size(kStrategies) == SVGA3dBlt_StrategyCount);

#if QEL_BUILD_STATS
uint64_t *const kStrategyCounters[] = {
#define SVGA3DBLT_PTR_(name) QELStatVar_##name,
   SVGA3DBLT_STRATEGIES(SVGA3DBLT_PTR_)
#undef SVGA3DBLT_PTR_
};
static_assert(std::size(kStrategyCounters) == SVGA3dBlt_StrategyCount);
#endif

std::atomic<SVGA3dBltSliceFn> gSliceFn{&SVGA3dBlt_RunStrategy};

bool CompatibleWithAny(uint32_t f, std::initializer_list<uint32_t> set)
{
   for (uint32_t g : set) {
      if (Compatible(f, g)) {
         return true;
      }
   }
   return false;
}

// Raster family, raster with alpha, 16-bit family, ABGR family.
bool InR(uint32_t f)
{
   return CompatibleWithAny(f, {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
                                SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM});
}
bool InRA(uint32_t f)
{
   return CompatibleWithAny(f, {SVGA3D_A8R8G8B8, SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM});
}
bool In16(uint32_t f)
{
   return CompatibleWithAny(f, {SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4});
}
bool InABGR(uint32_t f) { return CompatibleWithAny(f, {SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8}); }

// Indexes the descriptor table without a check, so f must already be a valid format. The block
// depth is not considered.
bool UnitBlock(uint32_t f)
{
   const SVGA3dFormatDesc &d = SVGA3dFormatDescTable[f];
   return d.blockWidth == 1 && d.blockHeight == 1;
}

bool IsPlanarId(uint32_t f) { return f == SVGA3D_NV12 || f == SVGA3D_YV12; }
bool IsPackedVideo(uint32_t f) { return f == SVGA3D_UYVY || f == SVGA3D_YUY2; }

struct Pair {
   uint32_t s, t;
};
constexpr Pair kRGBA32ToRGB32[] = {
   {SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32_TYPELESS},
   {SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32_FLOAT},
   {SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32_UINT},
   {SVGA3D_R32G32B32A32_SINT, SVGA3D_R32G32B32_SINT},
};

// One table serves both directions: with reversed set, s is matched against the second member and
// t against the first.
bool InPairs(uint32_t s, uint32_t t, bool reversed)
{
   for (const Pair &p : kRGBA32ToRGB32) {
      if ((reversed ? p.t : p.s) == s && (reversed ? p.s : p.t) == t) {
         return true;
      }
   }
   return false;
}

bool Typeless(uint32_t f) { return SVGA3dSurface_BlockDesc(f) & SVGA3D_FMTDESC_TYPELESS; }

SVGA3dSize ImageSize(const SVGA3dBltImage *image)
{
   return {image->width, image->height, image->depth};
}

// Presents each depth slice to the strategies as an image of depth 1 with a box at z 0. The slice
// position lives entirely in the data pointers: srcz = 2 with a slice pitch of 4096 starts 8192
// bytes into the source. Source and target advance by their own pitches. The box must be clipped
// already, as nothing is checked here.
void CopySlices(SVGA3dBltStrategy strategy, const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                const SVGA3dBltBox &box)
{
   SVGA3dBltImage s = *src;
   SVGA3dBltImage t = *dst;
   s.depth = 1;
   t.depth = 1;
   s.data = static_cast<uint8_t *>(src->data) + size_t(box.srcz) * src->slicePitch;
   t.data = static_cast<uint8_t *>(dst->data) + size_t(box.z) * dst->slicePitch;
   SVGA3dBltBox slice = box;
   slice.z = 0;
   slice.srcz = 0;
   slice.d = 1;
   // Loaded once per copy, so that all slices of a box go through the same function even if
   // another thread replaces it meanwhile.
   const SVGA3dBltSliceFn fn = gSliceFn.load(std::memory_order_relaxed);
   for (uint32_t i = 0; i < box.d; i++) {
      fn(strategy, &s, &t, &slice);
      s.data = static_cast<uint8_t *>(s.data) + src->slicePitch;
      t.data = static_cast<uint8_t *>(t.data) + dst->slicePitch;
   }
}

// Rows of one slice with memmove, in an order safe for overlap.
void OverlapSafeRows(const SVGA3dBltImage *image, const SVGA3dBltBox &box, uint8_t *srcSlice,
                     uint8_t *dstSlice)
{
   // From here on the work is in blocks, and the extent is rounded up so that partly filled blocks
   // at the edge still count. Source and target lie in the same image, so one extent clips both
   // sides.
   const SVGA3dFormatDesc *d = Desc(image);
   SVGA3dBltBox b;
   SVGA3dUtil_CopyBoxToBlocks({d->blockWidth, d->blockHeight, 1}, box, &b);
   const SVGA3dSize blocks = BlockExtent(image);
   b.z = b.srcz = 0;
   b.d = 1;
   if (!SVGA3dUtil_ClipCopyBox(&blocks, &blocks, b, &b)) {
      return;
   }
   const size_t bytes = size_t(b.w) * d->bytesPerBlock;
   for (uint32_t k = 0; k < b.h; k++) {
      // When the target lies below the source, rows go bottom up. Moving 3 rows from y 0 to y 1
      // handles row 2, then 1, then 0, so each is read before it is overwritten. Overlap within a
      // row is left to memmove.
      const uint32_t i = box.srcy < box.y ? b.h - 1 - k : k;
      memmove(dstSlice + size_t(b.y + i) * image->rowPitch + size_t(b.x) * d->bytesPerBlock,
              srcSlice + size_t(b.srcy + i) * image->rowPitch + size_t(b.srcx) * d->bytesPerBlock,
              bytes);
   }
}

// An overlapping copy inside a YV12 image. The chroma half rows of one plane
// interleave in the byte view (even half rows at x 0, odd ones at x W/2), so
// copying the even and the odd group one after the other can overwrite the
// other group's source; the half rows are moved one by one instead, in the
// order that reads each before it is written.
void OverlapYV12(const SVGA3dBltImage *image, const SVGA3dBltImage &view, const SVGA3dBltBox &b)
{
   // The luma part is an ordinary byte rectangle in the view. Its z is always 0, since each slice
   // is addressed through pointers.
   const SVGA3dBltBox luma = {b.x, b.y, 0, b.w, b.h, 1, b.srcx, b.srcy, 0};
   const uint32_t halfRows = image->height / 2;
   const uint32_t sy = b.srcy / 2, dy = b.y / 2;
   uint32_t rows = uint32_t((uint64_t(b.h) + 1) / 2);
   // Limits the count to the half rows left below both start rows. The inner minimum stops the
   // unsigned subtraction from wrapping when a start lies past the end. With 8 half rows, sy = 6,
   // dy = 0 and 4 rows wanted, 2 remain.
   rows = std::min({rows, halfRows - std::min(sy, halfRows), halfRows - std::min(dy, halfRows)});
   const size_t cw = (size_t(b.w) + 1) / 2;
   const size_t half = image->rowPitch / 2;
   auto *data = static_cast<uint8_t *>(image->data);
   for (uint32_t k = 0; k < b.d; k++) {
      // Slices follow the same rule as rows: a move towards higher z starts with the last slice,
      // so that no source slice is overwritten before it has been read.
      const uint32_t z = b.srcz < b.z ? b.d - 1 - k : k;
      SVGA3dBltImage slice = view;
      slice.depth = 1;
      SVGA3dBltBox l = luma;
      l.z = 0;
      slice.data = data + size_t(b.z + z) * image->slicePitch;
      uint8_t *dstSlice = static_cast<uint8_t *>(slice.data);
      uint8_t *srcSlice = data + size_t(b.srcz + z) * image->slicePitch;
      OverlapSafeRows(&slice, l, srcSlice, dstSlice);
      // Half row k of the chroma planes starts at luma size + k x pitch / 2.
      uint8_t *chromaSrc = srcSlice + size_t(image->rowPitch) * image->height;
      uint8_t *chromaDst = dstSlice + size_t(image->rowPitch) * image->height;
      for (uint32_t plane = 0; plane < 2; plane++) {
         for (uint32_t n = 0; n < rows; n++) {
            const uint32_t i = dy > sy ? rows - 1 - n : n;
            // Half rows are numbered through both planes, the second starting at halfRows. With
            // halfRows = 4, plane 1, sy = 1 and i = 0 the index is 5, which at a pitch of 16 lies
            // 40 bytes into the chroma data.
            const size_t ks = size_t(plane) * halfRows + sy + i;
            const size_t kd = size_t(plane) * halfRows + dy + i;
            memmove(chromaDst + kd * half + b.x / 2, chromaSrc + ks * half + b.srcx / 2, cw);
         }
      }
   }
}

}  // namespace

namespace svgablt {

bool Compatible(uint32_t a, uint32_t b) { return SVGA3dSurface_IsCopyCompatible(a, b); }

// Describes the same memory with one byte per texel, keeping data and pitches. The width is
// rounded up to even and the chroma rows are added below the luma: a 5 x 5 image becomes 6 x 8.
SVGA3dBltImage PlanarByteView(const SVGA3dBltImage *image)
{
   SVGA3dBltImage v = *image;
   v.format = SVGA3D_R8_UINT;
   v.width = uint32_t((uint64_t(image->width) + 1) & ~uint64_t(1));
   v.height = uint32_t(uint64_t(image->height) + (uint64_t(image->height) + 1) / 2);
   return v;
}

// Rounds up, so a 10 x 10 image with 4 x 4 blocks has 3 x 3 of them. The depth is 1 because
// callers work slice by slice.
SVGA3dSize BlockExtent(const SVGA3dBltImage *image)
{
   const SVGA3dFormatDesc *d = Desc(image);
   return {uint32_t((uint64_t(image->width) + d->blockWidth - 1) / d->blockWidth),
           uint32_t((uint64_t(image->height) + d->blockHeight - 1) / d->blockHeight), 1};
}

// Converts the box to blocks and back to texels, so that it covers whole blocks, then clips it to
// both images because the last block may reach past an edge. The result is that of the clip; on
// false there is nothing to copy.
bool WidenToBlocks(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dSize &block,
                   const SVGA3dBltBox &box, SVGA3dBltBox *out)
{
   SVGA3dBltBox b;
   SVGA3dUtil_CopyBoxToBlocks(block, box, &b);
   // Saturates instead of wrapping, so a huge coordinate cannot turn into a small one that would
   // pass the clip.
   const auto scale = [](uint32_t v, uint32_t n) { return uint32_t(std::min<uint64_t>(uint64_t(v) * n, 0xFFFFFFFFu)); };
   SVGA3dBltBox t = {scale(b.x, block.width), scale(b.y, block.height), scale(b.z, block.depth),
                     scale(b.w, block.width), scale(b.h, block.height), scale(b.d, block.depth),
                     scale(b.srcx, block.width), scale(b.srcy, block.height), scale(b.srcz, block.depth)};
   const SVGA3dSize ss = ImageSize(src), ds = ImageSize(dst);
   return SVGA3dUtil_ClipCopyBox(&ss, &ds, t, out);
}

}  // namespace svgablt

const char *SVGA3dBlt_StrategyName(SVGA3dBltStrategy s)
{
   return s < SVGA3dBlt_StrategyCount ? kStrategyNames[s] : "SVGA3dBlt_Unknown";
}

void SVGA3dBlt_RunStrategy(SVGA3dBltStrategy strategy, const SVGA3dBltImage *src,
                           const SVGA3dBltImage *dst, const SVGA3dBltBox *box)
{
   VERIFY(strategy < SVGA3dBlt_StrategyCount);
   kStrategies[strategy](src, dst, box);
}

SVGA3dBltSliceFn SVGA3dBlt_SetSliceFn(SVGA3dBltSliceFn fn)
{
   // Null reinstalls the default, so the pointer is never null when CopySlices calls it. The
   // previous function is returned for the caller to restore.
   return gSliceFn.exchange(fn != nullptr ? fn : &SVGA3dBlt_RunStrategy);
}

// Returns 8 for any format outside the listed families, so 8 does not by itself indicate an 8-bit
// format. The order of the tests decides if a format matches more than one group.
int SVGA3dBlt_RasterDepth(uint32_t f)
{
   if (CompatibleWithAny(f, {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM,
                             SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
                             SVGA3D_B8G8R8A8_UNORM_SRGB})) {
      return 32;
   }
   if (Compatible(f, SVGA3D_R5G6B5)) {
      return 16;
   }
   if (CompatibleWithAny(f, {SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5})) {
      return 15;
   }
   return 8;
}

// The first matching rule wins, so specific conversions must stay ahead of the general fallbacks
// at the end. Both formats must be valid, since UnitBlock indexes the descriptor table directly.
SVGA3dBltStrategy SVGA3dBlt_ChooseStrategy(uint32_t s, uint32_t t)
{
   if (s == SVGA3D_BUFFER && t == SVGA3D_BUFFER) {
      return SVGA3dBlt_Buffer;
   }
   // A target with alpha needs a source with alpha of the same depth. A1R5G5B5 to A8R8G8B8
   // compares 15 with 32, fails here and is taken by the 16-bit rule further down.
   if (InR(s) && InR(t) &&
       (!InRA(t) || (InRA(s) && SVGA3dBlt_RasterDepth(s) == SVGA3dBlt_RasterDepth(t)))) {
      return SVGA3dBlt_RasterConv;
   }
   // Copy-compatible formats with larger blocks are not taken here; they can still reach the block
   // copy near the end.
   if (Compatible(s, t) && UnitBlock(s)) {
      return SVGA3dBlt_SimpleMemCopy;
   }
   if (InPairs(s, t, false)) {
      return SVGA3dBlt_RGBA32ToRGB32;
   }
   if (InPairs(s, t, true)) {
      return SVGA3dBlt_RGB32ToRGBA32;
   }
   // Collects the 32-bit targets shared by the next two rules, with or without alpha and in either
   // channel order.
   const bool toARGB32 = InABGR(t) || Compatible(t, SVGA3D_X8R8G8B8);
   if (In16(s) && toARGB32) {
      return SVGA3dBlt_RGB16bppToABGR32bpp;
   }
   if (Compatible(s, SVGA3D_LUMINANCE8_ALPHA8) && toARGB32) {
      return SVGA3dBlt_L8A8ToARGB32bpp;
   }
   if (Compatible(s, SVGA3D_R8G8B8A8_UNORM) && In16(t)) {
      return SVGA3dBlt_ABGR8ToRGB16bpp;
   }
   if (s == SVGA3D_Z_D24X8 && t == SVGA3D_R24_UNORM_X8) {
      return SVGA3dBlt_X8D24ToR24X8;
   }
   const bool toXRGB = Compatible(t, SVGA3D_X8R8G8B8);
   if (s == SVGA3D_YV12 && toXRGB) {
      return SVGA3dBlt_YV12ToXRGB8;
   }
   if (s == SVGA3D_YV12 && t == SVGA3D_NV12) {
      return SVGA3dBlt_YV12ToNV12;
   }
   if (s == SVGA3D_NV12 && t == SVGA3D_YV12) {
      return SVGA3dBlt_NV12ToYV12;
   }
   if (s == SVGA3D_UYVY && toXRGB) {
      return SVGA3dBlt_UYVYToXRGB8;
   }
   if (s == SVGA3D_YUY2 && toXRGB) {
      return SVGA3dBlt_YUY2ToXRGB8;
   }
   // Planar pairs have to be settled before the fallbacks, because SVGA3dBlt_IsBlockCopyable
   // refuses them.
   if (IsPlanarId(s) && s == t) {
      return SVGA3dBlt_PlanarCopy;
   }
   if ((IsPlanarId(s) && IsPackedVideo(t)) || (IsPackedVideo(s) && IsPlanarId(t))) {
      return SVGA3dBlt_PlanarSwizzle;
   }
   if (IsPackedVideo(s) && IsPackedVideo(t) && s != t) {
      return SVGA3dBlt_VideoSwizzle;
   }
   if (s == SVGA3D_CxV8U8 && t == SVGA3D_Q8W8V8U8) {
      return SVGA3dBlt_CVU8ToQWVU8;
   }
   if (Compatible(s, SVGA3D_X8R8G8B8) && Compatible(t, SVGA3D_A8R8G8B8)) {
      return SVGA3dBlt_XRGB8ToARGB8;
   }
   if ((Compatible(s, SVGA3D_R8G8B8A8_UNORM) &&
        (Compatible(t, SVGA3D_A8R8G8B8) || Compatible(t, SVGA3D_X8R8G8B8))) ||
       (Compatible(s, SVGA3D_A8R8G8B8) && Compatible(t, SVGA3D_R8G8B8A8_UNORM))) {
      return SVGA3dBlt_RBSwap32;
   }
   // From here on the rules grow more general: a copy of whole blocks when the layouts allow it,
   // then a conversion that needs 1 x 1 blocks on both sides, and finally the one that accepts
   // whatever is left.
   if (SVGA3dBlt_IsBlockCopyable(s, t)) {
      return SVGA3dBlt_ComplexMemCopy;
   }
   if (UnitBlock(s) && UnitBlock(t)) {
      return SVGA3dBlt_SimpleGeneric;
   }
   return SVGA3dBlt_GenericBlock;
}

void SVGA3dBlt_Image(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox *box)
{
   QELSTAT_INC(SVGA3dBlt_Image);
   VERIFY(SVGA3dSurface_IsValidFormat(src->format) && SVGA3dSurface_IsValidFormat(dst->format));
   // An unsupported pair is counted but not refused; the copy goes ahead with whatever strategy is
   // chosen.
   if (!SVGA3dBlt_IsPairSupported(src->format, dst->format)) {
      QELSTAT_INC(SVGA3dBlt_WeirdBlt);
   }
   const SVGA3dSize ss = ImageSize(src), ds = ImageSize(dst);
   SVGA3dBltBox b;
   // Clipping comes before the choice of strategy, so the slice functions receive a box that is
   // not empty and lies inside both images.
   if (!SVGA3dUtil_ClipCopyBox(&ss, &ds, *box, &b)) {
      QELSTAT_INC(SVGA3dBlt_Empty);
      return;
   }
   const SVGA3dBltStrategy strategy = SVGA3dBlt_ChooseStrategy(src->format, dst->format);
#if QEL_BUILD_STATS
   QELSTAT_ADD_PTR(kStrategyCounters[strategy], 1);
#endif
   if (strategy == SVGA3dBlt_Buffer) {
      // A buffer is a plain run of bytes, so only x, srcx and w matter. The two ranges must not
      // overlap; SVGA3dBlt_OverlappingImage uses memmove for that case.
      memcpy(static_cast<uint8_t *>(dst->data) + b.x, static_cast<const uint8_t *>(src->data) + b.srcx,
             b.w);
      return;
   }
   CopySlices(strategy, src, dst, b);
}

void SVGA3dBlt_ImageBoxes(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          const SVGA3dBltBox *boxes, size_t count)
{
   // Boxes are applied in order, so where targets overlap the later box wins. Each one is clipped
   // and counted separately.
   for (size_t i = 0; i < count; i++) {
      SVGA3dBlt_Image(src, dst, &boxes[i]);
   }
}

void SVGA3dBlt_OverlappingImage(const SVGA3dBltImage *image, const SVGA3dBltBox *box)
{
   QELSTAT_INC(SVGA3dBlt_OverlappingImage);
   VERIFY(SVGA3dSurface_IsValidFormat(image->format));
   const SVGA3dSize size = ImageSize(image);
   SVGA3dBltBox b;
   if (!SVGA3dUtil_ClipCopyBox(&size, &size, *box, &b)) {
      QELSTAT_INC(SVGA3dBlt_Empty);
      return;
   }
   if (image->format == SVGA3D_BUFFER) {
      // One byte range, whatever the rows and slices say.
      QELSTAT_INC(SVGA3dBlt_Buffer);
      auto *bytes = static_cast<uint8_t *>(image->data);
      memmove(bytes + b.x, bytes + b.srcx, b.w);
      return;
   }
   // Regions are compared in whole blocks: two boxes of texels that do not
   // meet can still share a block (or, in the planar formats, chroma bytes),
   // and the copies below move whole blocks.
   if (!IsPlanarId(image->format)) {
      const SVGA3dFormatDesc *d = Desc(image);
      SVGA3dBltBox blocks;
      SVGA3dUtil_CopyBoxToBlocks({d->blockWidth, d->blockHeight, d->blockDepth}, b, &blocks);
      // Without shared blocks the order of rows does not matter, and the copy can take the normal
      // path with its faster choice of strategies.
      if (!SVGA3dUtil_CopyBoxOverlaps(blocks)) {
         SVGA3dBlt_Image(image, image, &b);
         return;
      }
   }
   if (IsPlanarId(image->format)) {
      QELSTAT_INC(SVGA3dBlt_PlanarCopyOverlapping);
      // The view is not planar, so the recursive calls below end after one level. They count as
      // overlapping copies of their own, which raises that counter once more for each part.
      const SVGA3dBltImage view = PlanarByteView(image);
      if (image->format == SVGA3D_YV12) {
         OverlapYV12(image, view, b);
         return;
      }
      SVGA3dBltBox parts[5];
      const uint32_t n = SVGA3dSurface_SplitPlanarCopyBox(image->format, size, size, b, parts);
      for (uint32_t i = 0; i < n; i++) {
         SVGA3dBlt_OverlappingImage(&view, &parts[i]);
      }
      return;
   }
   QELSTAT_INC(SVGA3dBlt_ComplexMemCopyOverlapping);
   auto *data = static_cast<uint8_t *>(image->data);
   for (uint32_t k = 0; k < b.d; k++) {
      // Moving towards higher z starts with the last slice: srcz = 0, z = 1 and d = 3 handle 2, 1,
      // 0. OverlapSafeRows applies the same idea to the rows.
      const uint32_t i = b.srcz < b.z ? b.d - 1 - k : k;
      OverlapSafeRows(image, b, data + size_t(b.srcz + i) * image->slicePitch,
                      data + size_t(b.z + i) * image->slicePitch);
   }
}

SVGA3dBltExtent SVGA3dBlt_ImageExtent(const SVGA3dBltImage *image, const SVGA3dBox &box)
{
   // Computes the byte range a box touches, relative to the image data, with the end exclusive.
   // Sums are kept in 64 bits because large images can pass 4 GiB. An unknown format or an empty
   // box gives an empty range.
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(image->format);
   if (d == nullptr || box.w == 0 || box.h == 0 || box.d == 0) {
      return {0, 0};
   }
   const uint64_t pitch = image->rowPitch;
   const uint64_t slice = image->slicePitch;
   const uint64_t lastSlice = uint64_t(box.z) + box.d - 1;
   const bool video = (d->blockDesc & SVGA3D_FMTDESC_YUV) != 0 && d->blockWidth == 2;
   // Rows, in blocks; the video formats are copied in 2 x 2 texel groups.
   uint64_t bx = box.x / d->blockWidth;
   // The offset inside the first block is part of the width: x = 5 and w = 6 with blocks 4 wide
   // give (1 + 6 + 3) / 4 = 2 blocks, starting at block 1.
   uint64_t bw = (uint64_t(box.x % d->blockWidth) + box.w + d->blockWidth - 1) / d->blockWidth;
   uint64_t y0 = box.y / d->blockHeight;
   uint64_t y1 = (uint64_t(box.y) + box.h + d->blockHeight - 1) / d->blockHeight;
   if (video) {
      y0 &= ~uint64_t(1);
      // The end is rounded up to a whole pair of rows but not past the image: row 4 of an image 5
      // high covers rows 4 to 5, not 4 to 6. The next line keeps at least one row.
      y1 = std::min<uint64_t>((y1 + 1) & ~uint64_t(1),
                              (uint64_t(image->height) + d->blockHeight - 1) / d->blockHeight);
      y1 = std::max(y1, y0 + 1);
   }
   if (SVGA3dSurface_IsPlanar(d->blockDesc)) {
      // Luma from (x, y) through the end of the chroma planes of the last slice.
      const uint64_t rows = (uint64_t(image->height) + 1) / 2 * 3;
      return {box.z * slice + uint64_t(box.y & ~1u) * pitch + (box.x & ~1u),
              lastSlice * slice + rows * pitch};
   }
   // With 4 x 4 blocks of 8 bytes, a pitch of 64 and a box at (5, 4) of 6 x 4 in slice 0, the
   // range starts at 64 + 8 = 72 and ends at 64 + 3 * 8 = 88. The last row ends at the box, not at
   // the pitch.
   return {box.z * slice + y0 * pitch + bx * d->bytesPerBlock,
           lastSlice * slice + (y1 - 1) * pitch + (bx + bw) * d->bytesPerBlock};
}

// ---- Pair predicates ----

uint32_t SVGA3dBlt_CompressedFamily(uint32_t f)
{
   // Maps the typed variants of a compressed format to their typeless member, so that two formats
   // can be compared by family. The DXT and ATI formats form a family each on their own, and 0
   // means no family.
   switch (f) {
   case SVGA3D_DXT1:
   case SVGA3D_DXT2:
   case SVGA3D_DXT3:
   case SVGA3D_DXT4:
   case SVGA3D_DXT5:
   case SVGA3D_ATI1:
   case SVGA3D_ATI2:
      return f;
   case SVGA3D_BC1_TYPELESS:
   case SVGA3D_BC1_UNORM_SRGB:
   case SVGA3D_BC1_UNORM:
      return SVGA3D_BC1_TYPELESS;
   case SVGA3D_BC2_TYPELESS:
   case SVGA3D_BC2_UNORM_SRGB:
   case SVGA3D_BC2_UNORM:
      return SVGA3D_BC2_TYPELESS;
   case SVGA3D_BC3_TYPELESS:
   case SVGA3D_BC3_UNORM_SRGB:
   case SVGA3D_BC3_UNORM:
      return SVGA3D_BC3_TYPELESS;
   case SVGA3D_BC4_TYPELESS:
   case SVGA3D_BC4_SNORM:
   case SVGA3D_BC4_UNORM:
      return SVGA3D_BC4_TYPELESS;
   case SVGA3D_BC5_TYPELESS:
   case SVGA3D_BC5_SNORM:
   case SVGA3D_BC5_UNORM:
      return SVGA3D_BC5_TYPELESS;
   case SVGA3D_BC6H_TYPELESS:
   case SVGA3D_BC6H_UF16:
   case SVGA3D_BC6H_SF16:
      return SVGA3D_BC6H_TYPELESS;
   case SVGA3D_BC7_TYPELESS:
   case SVGA3D_BC7_UNORM:
   case SVGA3D_BC7_UNORM_SRGB:
      return SVGA3D_BC7_TYPELESS;
   default:
      return 0;
   }
}

bool SVGA3dBlt_IsBlockCopyable(uint32_t s, uint32_t t)
{
   const SVGA3dFormatDesc *a = SVGA3dSurface_LookupDesc(s);
   const SVGA3dFormatDesc *b = SVGA3dSurface_LookupDesc(t);
   if (a == nullptr || b == nullptr) {
      return false;
   }
   if (SVGA3dSurface_IsPlanar(a->blockDesc) || SVGA3dSurface_IsPlanar(b->blockDesc)) {
      return false;
   }
   if (Compatible(s, t)) {
      return true;
   }
   // Beyond the compatible pairs, blocks must agree in size and shape, as the copy moves them
   // unchanged.
   if (a->bytesPerBlock != b->bytesPerBlock || a->blockWidth != b->blockWidth ||
       a->blockHeight != b->blockHeight || a->blockDepth != b->blockDepth) {
      return false;
   }
   if ((a->blockDesc | b->blockDesc) & SVGA3D_FMTDESC_COMPRESSED) {
      const uint32_t fa = SVGA3dBlt_CompressedFamily(s);
      // The test for 0 is needed because two formats without a family would otherwise compare
      // equal.
      return fa != 0 && fa == SVGA3dBlt_CompressedFamily(t);
   }
   if ((a->blockDesc | b->blockDesc) & SVGA3D_FMTDESC_TYPELESS) {
      return true;
   }
   constexpr uint32_t kClass = SVGA3D_FMTDESC_SRGB | SVGA3D_FMTDESC_SINT | SVGA3D_FMTDESC_UINT |
                               SVGA3D_FMTDESC_FLOAT;
   if (!SVGA3dSurface_IsNumeric(a->blockDesc) || !SVGA3dSurface_IsNumeric(b->blockDesc) ||
       (a->blockDesc & kClass) != (b->blockDesc & kClass)) {
      return false;
   }
   const uint8_t da[4] = {a->bitDepth.blue, a->bitDepth.green, a->bitDepth.red, a->bitDepth.alpha};
   const uint8_t oa[4] = {a->bitOffset.blue, a->bitOffset.green, a->bitOffset.red, a->bitOffset.alpha};
   const uint8_t db[4] = {b->bitDepth.blue, b->bitDepth.green, b->bitDepth.red, b->bitDepth.alpha};
   const uint8_t ob[4] = {b->bitOffset.blue, b->bitOffset.green, b->bitOffset.red, b->bitOffset.alpha};
   for (int c = 0; c < 4; c++) {
      // Only the target's channels have to match, which makes the test one-sided. A target without
      // alpha accepts a source that has it, since db is 0; in the other direction a depth of 0
      // meets 8 and the pair is refused.
      if (db[c] != 0 && (da[c] != db[c] || oa[c] != ob[c])) {
         return false;
      }
   }
   return true;
}

bool SVGA3dBlt_IsPairCopyable(uint32_t s, uint32_t t)
{
   if (!SVGA3dSurface_IsValidFormat(s) || !SVGA3dSurface_IsValidFormat(t)) {
      return false;
   }
   const bool bs = s == SVGA3D_BUFFER, bt = t == SVGA3D_BUFFER;
   if (bs != bt) {
      return false;
   }
   const uint32_t ds = SVGA3dSurface_BlockDesc(s), dt = SVGA3dSurface_BlockDesc(t);
   // A typeless format on either side lifts the requirement that both agree on the buffer flag.
   if (!Typeless(s) && !Typeless(t) &&
       ((ds ^ dt) & SVGA3D_FMTDESC_BUFFER)) {
      return false;
   }
   if (SVGA3dBlt_IsBlockCopyable(s, t)) {
      return true;
   }
   // What cannot be moved as blocks must be converted texel by texel, so software access has to
   // support both formats.
   const auto convertible = [](uint32_t f) {
      return SDraw_IsFormatSupported(f) && f != SVGA3D_BUFFER && f != SVGA3D_FORMAT_DEAD1 &&
             f != SVGA3D_FORMAT_DEAD2;
   };
   return convertible(s) && convertible(t);
}

bool SVGA3dBlt_IsPairSupported(uint32_t s, uint32_t t)
{
   if (!SVGA3dBlt_IsPairCopyable(s, t)) {
      return false;
   }
   // The depth pair is accepted here because it has a strategy of its own, X8D24ToR24X8, and so
   // skips the comparison of kinds below.
   if (Typeless(s) || Typeless(t) || (s == SVGA3D_Z_D24X8 && t == SVGA3D_R24_UNORM_X8)) {
      return true;
   }
   const uint32_t ds = SVGA3dSurface_BlockDesc(s), dt = SVGA3dSurface_BlockDesc(t);
   constexpr uint32_t kKind = SVGA3D_FMTDESC_COLOR | SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_BUMP;
   if ((ds & kKind) != (dt & kKind)) {
      return false;
   }
   // Pure integer: SINT or UINT without NORM and without DEPTH.
   const auto pureInt = [](uint32_t d) {
      return (d & (SVGA3D_FMTDESC_SINT | SVGA3D_FMTDESC_UINT)) != 0 &&
             (d & (SVGA3D_FMTDESC_NORM | SVGA3D_FMTDESC_DEPTH)) == 0;
   };
   const auto sign = [](uint32_t d) { return d & (SVGA3D_FMTDESC_SINT | SVGA3D_FMTDESC_UINT); };
   const bool sPure = pureInt(ds);
   // Depth, normalised and non-integer targets take any source that is not pure integer. A pure
   // integer target takes only a pure integer source of the same signedness, so UINT to SINT is
   // refused.
   if (dt & SVGA3D_FMTDESC_DEPTH) {
      return !sPure;
   }
   if (!(dt & (SVGA3D_FMTDESC_SINT | SVGA3D_FMTDESC_UINT))) {
      return !sPure;
   }
   if (dt & SVGA3D_FMTDESC_NORM) {
      return !sPure;
   }
   return sPure && sign(ds) == sign(dt);
}

bool SVGA3dBlt_ColorKeyTolerance(uint32_t format, float out[4])
{
   // Most tolerances are about half a code step of the channel: 1/512 against 1/255 for 8 bits,
   // 1/64 against 1/31 for 5 bits and 1/128 against 1/63 for 6-bit green.
   constexpr float k8 = 1.0f / 512, k5 = 1.0f / 64;
   struct Row {
      uint32_t format;
      float e[4];
   };
   static constexpr Row kRows[] = {
      {SVGA3D_X8R8G8B8, {k8, k8, k8, k8}},
      {SVGA3D_A8R8G8B8, {k8, k8, k8, k8}},
      {SVGA3D_LUMINANCE8, {k8, k8, k8, k8}},
      {SVGA3D_LUMINANCE8_ALPHA8, {k8, k8, k8, k8}},
      {SVGA3D_B8G8R8X8_UNORM, {k8, k8, k8, k8}},
      {SVGA3D_R5G6B5, {k5, 1.0f / 128, k5, k5}},
      {SVGA3D_X1R5G5B5, {k5, k5, k5, k5}},
      {SVGA3D_A1R5G5B5, {k5, k5, k5, 0.25f}},
      {SVGA3D_A4R4G4B4, {1.0f / 32, 1.0f / 32, 1.0f / 32, 1.0f / 32}},
   };
   for (const Row &r : kRows) {
      // Only the exact format matches; compatible relatives do not. When nothing matches, out is
      // still written, with zeros.
      if (r.format == format) {
         memcpy(out, r.e, sizeof r.e);
         return true;
      }
   }
   out[0] = out[1] = out[2] = out[3] = 0.0f;
   return false;
}

bool SVGA3dBlt_IsSameLayout(uint32_t a, uint32_t b)
{
   if (a == b) {
      return true;
   }
   const SVGA3dFormatDesc *da = SVGA3dSurface_LookupDesc(a);
   const SVGA3dFormatDesc *db = SVGA3dSurface_LookupDesc(b);
   // Planar formats and buffers share a layout only with themselves, which the equality test above
   // has already answered.
   if (da == nullptr || db == nullptr || IsPlanarId(a) || IsPlanarId(b) || a == SVGA3D_BUFFER ||
       b == SVGA3D_BUFFER) {
      return false;
   }
   return SVGA3dSurface_SameBlockLayout(da, db);
}

// ---- Reinterpreting copies ----

bool SVGA3dBlt_IsReinterpretValid(uint32_t sf, const SVGA3dSize &ssize, const SVGA3dBox &sbox,
                                  uint32_t df, const SVGA3dSize &dsize, const SVGA3dBox &dbox)
{
   const SVGA3dFormatDesc *s = SVGA3dSurface_LookupDesc(sf);
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(df);
   if (s == nullptr || d == nullptr) {
      return false;
   }
   if (SVGA3dSurface_IsPlanar(s->blockDesc) || SVGA3dSurface_IsPlanar(d->blockDesc)) {
      return sf == df && SVGA3dUtil_SameBoxSize(sbox, dbox);
   }
   if (sf == SVGA3D_BUFFER || df == SVGA3D_BUFFER) {
      return sf == df;
   }
   const SVGA3dSize sb = {s->blockWidth, s->blockHeight, s->blockDepth};
   const SVGA3dSize db = {d->blockWidth, d->blockHeight, d->blockDepth};
   // Each box must consist of whole blocks in its own format, as a partial block has no
   // counterpart on the other side.
   if (!SVGA3dUtil_IsBoxBlockAlignedInImage(sb, ssize, sbox) ||
       !SVGA3dUtil_IsBoxBlockAlignedInImage(db, dsize, dbox)) {
      return false;
   }
   if (SVGA3dSurface_GetTotalSize(sf, {sbox.w, sbox.h, sbox.d}, 1, 1, 1, 0) !=
       SVGA3dSurface_GetTotalSize(df, {dbox.w, dbox.h, dbox.d}, 1, 1, 1, 0)) {
      return false;
   }
   SVGA3dBox sBlocks, dBlocks;
   SVGA3dUtil_BoxToBlocks(sb, sbox, &sBlocks);
   SVGA3dUtil_BoxToBlocks(db, dbox, &dBlocks);
   // Equal byte totals are not enough; the blocks must also form the same grid. A box of 8 x 8
   // texels in 4 x 4 blocks of 8 bytes matches 2 x 2 texels of 8 bytes: 32 bytes and 2 x 2 blocks
   // each.
   return SVGA3dUtil_SameBoxSize(sBlocks, dBlocks);
}

void SVGA3dBlt_ReinterpretImage(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dBox &sbox, const SVGA3dBox &dbox)
{
   VERIFY(SVGA3dBlt_IsReinterpretValid(src->format, ImageSize(src), sbox, dst->format,
                                       ImageSize(dst), dbox));
   if (SVGA3dUtil_SameBoxSize(sbox, dbox)) {
      // Giving a copy of the source descriptor the target's format makes both sides equal, so no
      // conversion between the two formats takes place. The caller's descriptor stays as it was.
      SVGA3dBltImage relabelled = *src;
      relabelled.format = dst->format;
      const SVGA3dBltBox b = {dbox.x, dbox.y, dbox.z, dbox.w, dbox.h, dbox.d, sbox.x, sbox.y, sbox.z};
      SVGA3dBlt_Image(&relabelled, dst, &b);
      return;
   }
   // The boxes differ in texels because the block sizes differ, so both images are addressed as
   // bytes, where the extents agree again.
   const SVGA3dBltImage sv = SVGA3dSurface_ImageAsBytes(*src);
   const SVGA3dBltImage dv = SVGA3dSurface_ImageAsBytes(*dst);
   const SVGA3dBox sb = SVGA3dSurface_BoxToBytes(src->format, sbox);
   const SVGA3dBox db = SVGA3dSurface_BoxToBytes(dst->format, dbox);
   // The extent is taken from the source box alone; the validity check has already established
   // that both boxes hold the same blocks.
   const SVGA3dBltBox b = {db.x, db.y, db.z, sb.w, sb.h, sb.d, sb.x, sb.y, sb.z};
   SVGA3dBlt_Image(&sv, &dv, &b);
}

void SVGA3dBlt_ImageOrReinterpret(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dBltBox *box, bool sameFormat)
{
   // The flag is the caller's statement and is not compared with the formats. When it is false,
   // both boxes get the same size, so SVGA3dBlt_ReinterpretImage takes its relabelling branch.
   if (sameFormat) {
      SVGA3dBlt_Image(src, dst, box);
      return;
   }
   SVGA3dBlt_ReinterpretImage(src, dst, {box->srcx, box->srcy, box->srcz, box->w, box->h, box->d},
                              {box->x, box->y, box->z, box->w, box->h, box->d});
}
