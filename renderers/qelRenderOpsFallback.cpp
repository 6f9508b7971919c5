// Software fallbacks of the render ops: fills, copies, stretch conversion,
// transfers, colour keying and palette expansion, done on the CPU through
// maps of the table each caller names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/raster.h"
#include "public/qelConfigBlock.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsStats.h"
#include "renderers/roFallbackInt.h"
#include "renderers/roPrivate.h"

// The settings block (weak: programs without the loader read the defaults).
extern QELConfigBlock QELConfig __attribute__((weak));

QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_BasicColorFillFallback_Map);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_IntraSurfaceCopyFallback_Map);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_BasicApplyColorKeyFallback_Map);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_BasicApplyColorKeyFallback_MultiMap);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_ZeroSurfaceFallback_Map);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_PaletteBltFallback_Map);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_PaletteBltFallback_MultiMap);
QELSTAT_DEFINE_TIMER(QELRenderOps_InitSurfaceContentFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_ZeroSurfaceFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_DebugFillFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_BasicColorFillFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_BasicStretchBltFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_IntraSurfaceCopyFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_UploadSysMemToSurfaceFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_DownloadSurfaceToSysMemFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_BasicApplyColorKeyFallback);
QELSTAT_DEFINE_TIMER(QELRenderOps_PaletteBltFallback);

namespace {

// Rows of the strip paths: at most this many pixels per map.
constexpr uint32_t kROStripPixels = 16384;

bool ROIsSimpleBlock(const ROFormatInfo &f)
{
   return f.blockWidth == 1 && f.blockHeight == 1 && f.blockDepth == 1 && !f.planar;
}

// Bytes per pixel of a format of 1 x 1 x 1 blocks, 0 for any other.
uint32_t ROPixelBytes(uint32_t format)
{
   ROFormatInfo f;
   if (!ROFormat_GetInfo(format, &f) || !ROIsSimpleBlock(f)) {
      return 0;
   }
   return f.bytesPerBlock;
}

SVGA3dBltImage ROMappedImage(const QELRenderOpsMapping &m, uint32_t format)
{
   return {format, m.box.w, m.box.h, m.box.d, m.rowPitch, m.slicePitch, m.data};
}

bool ROColorKeyMultimapAllowed(void)
{
   return &QELConfig == nullptr || QELConfig.qel_allowApplyColorKeyFallbackMultimap;
}

bool ROPaletteMultimapAllowed(void)
{
   return &QELConfig == nullptr || QELConfig.qel_allowPaletteBltFallbackMultimap;
}

// One channel of the fill colour (0..255, read as c / 255) as an n-bit
// UNORM value, sRGB-encoded first when asked; rounded to nearest as the
// clear of a render-target view writes it.
uint32_t ROFillChannel(uint32_t c, uint32_t bits, bool srgb)
{
   double f = double(c) / 255.0;
   if (srgb) {
      f = f <= 0.0031308 ? f * 12.92 : 1.055 * std::pow(f, 1.0 / 2.4) - 0.055;
   }
   const double top = double((1u << bits) - 1);
   return uint32_t(std::clamp(f, 0.0, 1.0) * top + 0.5);
}

// The fill colour is A8R8G8B8, as the render-target path reads it, and the
// fallback writes what the render-target path's clear of a view of the same
// format writes: every UNORM channel takes its colour channel converted to
// its width (sRGB formats encode red, green and blue), the unused bits of a
// format without alpha are set. Formats of other kinds (integer, float,
// depth, video, bump, palette and luminance) take the word as it stands.
uint32_t ROFillPixel(uint32_t format, uint32_t argb)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr || d->bytesPerBlock > 4 || d->blockWidth != 1 || d->blockHeight != 1) {
      return argb;
   }
   const uint32_t bd = d->blockDesc;
   if ((bd & SVGA3D_FMTDESC_UNORM) != SVGA3D_FMTDESC_UNORM ||
       (bd & (SVGA3D_FMTDESC_FLOAT | SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_YUV | SVGA3D_FMTDESC_BUMP)) != 0) {
      return argb;
   }
   const SVGA3dChannelBytes &n = d->bitDepth, &o = d->bitOffset;
   if (n.red == 0 || n.green == 0 || n.blue == 0 || n.red > 8 || n.green > 8 || n.blue > 8 || n.alpha > 8) {
      return argb;
   }
   const bool srgb = (bd & SVGA3D_FMTDESC_SRGB) != 0;
   const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
   uint32_t pixel = ROFillChannel(r, n.red, srgb) << o.red | ROFillChannel(g, n.green, srgb) << o.green |
                    ROFillChannel(b, n.blue, srgb) << o.blue;
   const uint32_t used = ((1u << n.red) - 1) << o.red | ((1u << n.green) - 1) << o.green |
                         ((1u << n.blue) - 1) << o.blue;
   const uint32_t all = d->bytesPerBlock == 4 ? 0xFFFFFFFFu : (1u << (8 * d->bytesPerBlock)) - 1;
   if (n.alpha != 0) {
      pixel |= ROFillChannel(a, n.alpha, false) << o.alpha;
   } else {
      // The unused bits of an X format read as opaque: the clear sets them.
      pixel |= all & ~used;
   }
   return pixel & all;
}

constexpr uint8_t kDebugFillFormats[] = {
   ROFMT_X8R8G8B8, ROFMT_A8R8G8B8,       ROFMT_R5G6B5,         ROFMT_X1R5G5B5,       ROFMT_A1R5G5B5,
   ROFMT_P8,       ROFMT_R8G8B8A8_UNORM, ROFMT_B8G8R8A8_UNORM, ROFMT_B8G8R8X8_UNORM,
};

constexpr uint32_t kDimTexture2D = 2;

} // namespace

// ---- shared helpers (renderers/roFallbackInt.h) ----

QELRenderOpsBox ROFallback_LevelBox(const QELRenderOpsSurface &row, uint32_t mip)
{
   return {0,
           0,
           0,
           SVGA3dSurface_MipDim(row.width, mip),
           SVGA3dSurface_MipDim(row.height, mip),
           SVGA3dSurface_MipDim(row.depth, mip)};
}

bool ROFallback_ClipSpan(int64_t start, int64_t extent, uint32_t limit, uint32_t *outStart,
                         uint32_t *outExtent)
{
   int64_t end = start + extent;
   start = std::max<int64_t>(start, 0);
   end = std::min<int64_t>(end, limit);
   if (extent <= 0 || end <= start) {
      return false;
   }
   *outStart = uint32_t(start);
   *outExtent = uint32_t(end - start);
   return true;
}

void ROFallback_GuestError(void)
{
   QELRO_STAT_INC(FallbackGuestError);
}

// ---- fallbacks ----

void QELRenderOps_InitSurfaceContentFallback(const QELRenderOps *table, uint32_t sid)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_InitSurfaceContentFallback);
   table->ZeroSurface(sid, sid);
}

void QELRenderOps_ZeroSurfaceFallback(const QELRenderOps *table, uint32_t sid)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_ZeroSurfaceFallback);
   const QELRenderOpsSurface row = ROSurface_Row(sid);
   if (row.sampleCount > 1) {
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }
   for (uint32_t mip = 0; mip < row.mipLevels; mip++) {
      for (uint32_t face = 0; face < row.arraySize; face++) {
         QELRenderOpsImage image = {sid, face, mip};
         QELRenderOpsBox box = ROFallback_LevelBox(row, mip);
         QELRenderOpsMapping m;
         QELRenderOps_MapSurfaceBoxWith(table, &image, &box, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
         QELSTAT_ALWAYS_INC(QELRenderOps_ZeroSurfaceFallback_Map);
         if (m.data != nullptr) {
            SVGA3dBltImage img = ROMappedImage(m, row.format);
            SDraw_ClearImage(&img);
         }
         QELRenderOps_UnmapSurfaceBoxWith(table, &m);
      }
   }
}

void QELRenderOps_DebugFillFallback(const QELRenderOps *table, QELRO_IMG image)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_DebugFillFallback);
   const QELRenderOpsSurface row = ROSurface_Row(image->sid);
   if (row.sampleCount > 1) {
      return;
   }
   bool colour = std::find(std::begin(kDebugFillFormats), std::end(kDebugFillFormats), row.format) !=
                 std::end(kDebugFillFormats);
   if (colour && row.mipLevels == 1 && row.arraySize == 1 && row.dimension == kDimTexture2D &&
       row.format != ROFMT_BUFFER) {
      QELRenderOpsRect rect = {0, 0, row.width, row.height};
      table->BasicColorFill(image, 0xFFFFFFFF, &rect, 0, 0);
      return;
   }
   QELRenderOpsBox box = ROFallback_LevelBox(row, image->mip);
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBoxWith(table, image, &box, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
   ROFormatInfo f;
   if (m.data != nullptr && ROFormat_GetInfo(row.format, &f)) {
      uint64_t packedRow = ROFormat_BoxBytes(f, box.w, 1, 1, 0, 0);
      auto *bytes = static_cast<uint8_t *>(m.data);
      if (m.rowPitch == packedRow) {
         memset(bytes, 0xFF, size_t(ROFormat_BoxBytes(f, box.w, box.h, box.d, m.rowPitch, m.slicePitch)));
      } else if (ROIsSimpleBlock(f) && box.d == 1) {
         for (uint32_t y = 0; y < box.h; y++) {
            memset(bytes + size_t(y) * m.rowPitch, 0xFF, size_t(packedRow));
         }
      }
   }
   QELRenderOps_UnmapSurfaceBoxWith(table, &m);
}

void QELRenderOps_BasicColorFillFallback(const QELRenderOps *table, QELRO_IMG dst, uint32_t color,
                                         const QELRenderOpsRect *rect)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_BasicColorFillFallback);
   const QELRenderOpsSurface row = ROSurface_Row(dst->sid);
   uint32_t bpp = ROPixelBytes(row.format);
   if (bpp == 0 || bpp > 4) {
      // Block and wide formats have no raster fill.
      ROFallback_GuestError();
      return;
   }
   QELRenderOpsBox level = ROFallback_LevelBox(row, dst->mip);
   QELRenderOpsBox box = {0, 0, 0, 0, 0, 1};
   if (!ROFallback_ClipSpan(rect->x, rect->w, level.w, &box.x, &box.w) ||
       !ROFallback_ClipSpan(rect->y, rect->h, level.h, &box.y, &box.h)) {
      return;
   }
   // Only the rectangle is mapped: a discard map may hand out undefined
   // contents, which must not reach the rest of the level.
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBoxWith(table, dst, &box, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
   QELSTAT_ALWAYS_INC(QELRenderOps_BasicColorFillFallback_Map);
   if (m.data != nullptr) {
      Raster_RectFill(m.data, m.rowPitch, int(bpp), ROFillPixel(row.format, color), 0, 0, box.w, box.h);
   }
   QELRenderOps_UnmapSurfaceBoxWith(table, &m);
}

QELRenderOpsBox QELRenderOps_RectToBox(const QELRenderOpsSignedRect &r)
{
   auto extent = [](int32_t lo, int32_t hi) -> uint32_t {
      if (hi <= lo) {
         return 0;
      }
      int64_t d = int64_t(hi) - lo;
      return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
   };
   return {uint32_t(r.left), uint32_t(r.top), 0, extent(r.left, r.right), extent(r.top, r.bottom), 1};
}

void QELRenderOps_BasicStretchBltFallback(const QELRenderOps *table, QELRO_IMG src, QELRO_IMG dst,
                                          const QELRenderOpsSignedRect *srcCorners,
                                          const QELRenderOpsSignedRect *dstCorners, uint32_t mode)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_BasicStretchBltFallback);
   QELRenderOpsBox srcBox = QELRenderOps_RectToBox(*srcCorners);
   QELRenderOpsBox dstBox = QELRenderOps_RectToBox(*dstCorners);
   table->StretchBlt(src, dst, &srcBox, &dstBox, mode);
}

void QELRenderOps_BasicStretchBlt(QELRO_IMG src, QELRO_IMG dst, const QELRenderOpsSignedRect *srcRect,
                                  const QELRenderOpsSignedRect *dstRect, uint32_t mode)
{
   QELRenderOpsBox s = QELRenderOps_RectToBox(*srcRect);
   QELRenderOpsBox d = QELRenderOps_RectToBox(*dstRect);
   if (s.w == d.w && s.h == d.h) {
      // Counted under the stretch blit's own timer, as the stretch path is.
      QELRO_SLOT_TIMER(timer, QELRO_SLOT_BasicStretchBlt);
      QELRenderOpsCopyBox box = {d.x, d.y, 0, d.w, d.h, 1, s.x, s.y, 0};
      QELRenderOpsCall_BasicSurfaceCopy(src, dst, &box);
      return;
   }
   QELRenderOpsCall_BasicStretchBlt(src, dst, srcRect, dstRect, mode);
}

void QELRenderOps_BasicStretchBltBoxes(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox,
                                       QELRO_BOX dstBox, uint32_t mode)
{
   auto corners = [](const QELRenderOpsBox &b) {
      return QELRenderOpsSignedRect{int32_t(b.x), int32_t(b.y), int32_t(b.x + b.w), int32_t(b.y + b.h)};
   };
   QELRenderOpsSignedRect s = corners(*srcBox), d = corners(*dstBox);
   QELRenderOps_BasicStretchBlt(src, dst, &s, &d, mode);
}

void QELRenderOps_IntraSurfaceCopyFallback(const QELRenderOps *table, QELRO_IMG image, QELRO_CBOX box)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_IntraSurfaceCopyFallback);
   const QELRenderOpsSurface row = ROSurface_Row(image->sid);
   QELRenderOpsBox level = ROFallback_LevelBox(row, image->mip);
   // Both the destination and the source box must lie in the level: the
   // extent shrinks to what both hold.
   QELRenderOpsCopyBox c = *box;
   auto fit = [](uint32_t dst, uint32_t src, uint32_t extent, uint32_t limit) -> uint32_t {
      if (dst >= limit || src >= limit) {
         return 0;
      }
      uint64_t room = std::min<uint64_t>(limit - dst, limit - src);
      return uint32_t(std::min<uint64_t>(extent, room));
   };
   c.w = fit(c.x, c.srcx, c.w, level.w);
   c.h = fit(c.y, c.srcy, c.h, level.h);
   c.d = fit(c.z, c.srcz, c.d, level.d);
   if (c.w == 0 || c.h == 0 || c.d == 0) {
      return;
   }
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBoxWith(table, image, &level, QELRO_MAP_READ | QELRO_MAP_WRITE, &m);
   QELSTAT_ALWAYS_INC(QELRenderOps_IntraSurfaceCopyFallback_Map);
   if (!SVGA3dBlt_IsPairCopyable(row.format, row.format)) {
      ROFallback_GuestError();
   } else if (m.data != nullptr) {
      SVGA3dBltImage img = ROMappedImage(m, row.format);
      SVGA3dBlt_OverlappingImage(&img, &c);
   }
   QELRenderOps_UnmapSurfaceBoxWith(table, &m);
}

namespace {

// One transfer between host memory and a map; `toSurface` picks the
// direction. The memory holds the box at its origin.
void ROTransferFallback(const QELRenderOps *table, QELRO_IMG image, uint32_t flags,
                        const QELRenderOpsTransfer *t, bool toSurface)
{
   const QELRenderOpsSurface row = ROSurface_Row(image->sid);
   QELRenderOpsBox level = ROFallback_LevelBox(row, image->mip);
   bool boxMap = row.depth == 1 && row.format != ROFMT_NV12 && row.format != ROFMT_YV12;
   uint32_t mapFlags = toSurface ? (boxMap ? QELRO_MAP_WRITE | QELRO_MAP_DISCARD : QELRO_MAP_WRITE)
                                 : QELRO_MAP_READ;
   mapFlags |= flags & QELRO_MAP_NOWAIT;
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBoxWith(table, image, boxMap ? &t->box : &level, mapFlags, &m);
   if (m.data != nullptr) {
      uint32_t memFormat = t->format != 0 ? t->format : row.format;
      SVGA3dBltImage mem = {memFormat, t->box.w, t->box.h, t->box.d, t->rowPitch, t->slicePitch, t->memory};
      SVGA3dBltImage map = ROMappedImage(m, row.format);
      SVGA3dBltBox b{};
      if (boxMap) {
         b = {0, 0, 0, t->box.w, t->box.h, t->box.d, 0, 0, 0};
      } else {
         map.width = level.w;
         map.height = level.h;
         map.depth = level.d;
         b = toSurface ? SVGA3dBltBox{t->box.x, t->box.y, t->box.z, t->box.w, t->box.h, t->box.d, 0, 0, 0}
                       : SVGA3dBltBox{0, 0, 0, t->box.w, t->box.h, t->box.d, t->box.x, t->box.y, t->box.z};
      }
      const SVGA3dBltImage &from = toSurface ? mem : map;
      const SVGA3dBltImage &to = toSurface ? map : mem;
      if (SVGA3dBlt_IsPairCopyable(from.format, to.format)) {
         SVGA3dBlt_Image(&from, &to, &b);
      } else {
         ROFallback_GuestError();
      }
   }
   QELRenderOps_UnmapSurfaceBoxWith(table, &m);
}

} // namespace

void QELRenderOps_UploadSysMemToSurfaceFallback(const QELRenderOps *table, QELRO_IMG image,
                                                uint32_t flags, const QELRenderOpsTransfer *transfer)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_UploadSysMemToSurfaceFallback);
   ROTransferFallback(table, image, flags, transfer, true);
}

void QELRenderOps_DownloadSurfaceToSysMemFallback(const QELRenderOps *table, QELRO_IMG image,
                                                  const QELRenderOpsTransfer *transfer)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_DownloadSurfaceToSysMemFallback);
   ROTransferFallback(table, image, 0, transfer, false);
}

// ---- colour key ----

namespace {

// The key test of the GPU path: the key colour and each key-image texel are
// read as four floats the way a view of the key's format samples them, and a
// texel matches when every channel lies within the format's tolerance (half a
// step of its precision) of the key. Both readings come from the texel's
// bits, so texels that read alike match alike: the unused bits of X formats
// are never compared, SNORM's two codes of -1 match each other, a float
// format's +0 and -0 match, NaN matches nothing. A format the texel reader
// cannot read compares the texel's bits exactly.
struct ROColorKeyTest {
   const SVGA3dFormatDesc *desc; // null: exact comparison
   uint32_t want;
   float key[4];
   float tolerance[4];
   // How a copied texel comes out when source and destination share an X
   // format, as the draw reads and writes it: the unused bits read as opaque
   // and are written set.
   uint32_t setBits;
};

// setBits of a format (left 0 for other formats).
void ROColorKeyTest_Writes(const SVGA3dFormatDesc *d, ROColorKeyTest *k)
{
   if (d == nullptr || d->bytesPerBlock > 4) {
      return;
   }
   const uint32_t bd = d->blockDesc;
   const SVGA3dChannelBytes &n = d->bitDepth, &o = d->bitOffset;
   const uint32_t bits[4] = {n.red, n.green, n.blue, n.alpha};
   const uint32_t offs[4] = {o.red, o.green, o.blue, o.alpha};
   if ((bd & (SVGA3D_FMTDESC_FLOAT | SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_YUV | SVGA3D_FMTDESC_BUMP)) != 0) {
      return;
   }
   for (uint32_t c = 0; c < 4; c++) {
      if (bits[c] > 16 || bits[c] + offs[c] > 32) {
         return;
      }
   }
   if ((bd & SVGA3D_FMTDESC_UNORM) == SVGA3D_FMTDESC_UNORM && n.alpha == 0 && n.red != 0 && n.green != 0 &&
       n.blue != 0) {
      const uint32_t all = d->bytesPerBlock == 4 ? 0xFFFFFFFFu : (1u << (8 * d->bytesPerBlock)) - 1;
      uint32_t used = 0;
      for (uint32_t c = 0; c < 3; c++) {
         used |= ((1u << bits[c]) - 1) << offs[c];
      }
      k->setBits = all & ~used;
   }
}

// A source texel as the draw writes it into a destination of its format.
void ROColorKeyTest_Written(const ROColorKeyTest &k, uint8_t *texel, uint32_t bpp)
{
   uint32_t v = 0;
   memcpy(&v, texel, bpp);
   v |= k.setBits;
   memcpy(texel, &v, bpp);
}

// The four floats a view of the format reads from one texel of the key
// (red to alpha); false for a format the view reader does not read or whose
// texels are wider than a key colour.
bool ROColorKeyRead(const SVGA3dFormatDesc *desc, const uint8_t *texel, uint32_t bpp, float out[4])
{
   if (desc->bytesPerBlock > 4) {
      return false;
   }
   uint8_t t[16] = {};
   memcpy(t, texel, bpp);
   return SDraw_ReadViewColor(desc, t, out);
}

ROColorKeyTest ROColorKeyTest_Make(uint32_t format, uint32_t keyColor, uint32_t bpp, uint32_t srcFormat,
                                   uint32_t dstFormat)
{
   ROColorKeyTest k{};
   if (srcFormat == dstFormat) {
      ROColorKeyTest_Writes(SVGA3dSurface_LookupDesc(dstFormat), &k);
   }
   k.want = bpp == 4 ? keyColor : keyColor & ((1u << (8 * bpp)) - 1);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   uint8_t bytes[4];
   memcpy(bytes, &keyColor, sizeof bytes);
   if (desc != nullptr && ROColorKeyRead(desc, bytes, bpp, k.key)) {
      k.desc = desc;
      SVGA3dBlt_ColorKeyTolerance(format, k.tolerance);
   }
   return k;
}

bool ROColorKeyTest_Matches(const ROColorKeyTest &k, const uint8_t *texel, uint32_t bpp)
{
   if (k.desc == nullptr) {
      uint32_t v = 0;
      memcpy(&v, texel, bpp);
      return v == k.want;
   }
   float t[4];
   ROColorKeyRead(k.desc, texel, bpp, t);
   for (uint32_t c = 0; c < 4; c++) {
      // Written as the shader tests it: NaN on either side fails.
      if (!(k.tolerance[c] >= std::fabs(t[c] - k.key[c]))) {
         return false;
      }
   }
   return true;
}

} // namespace

void QELRenderOps_BasicApplyColorKeyFallback(const QELRenderOps *table, QELRO_IMG dst, QELRO_IMG key,
                                             QELRO_IMG src, uint32_t keyColor, uint64_t srcPoint,
                                             const uint8_t *dstCorners)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_BasicApplyColorKeyFallback);
   const QELRenderOpsSurface dRow = ROSurface_Row(dst->sid);
   const QELRenderOpsSurface sRow = ROSurface_Row(src->sid);
   const QELRenderOpsSurface kRow = ROSurface_Row(key->sid);
   const uint32_t bpp = ROPixelBytes(dRow.format);
   if ((bpp != 1 && bpp != 2 && bpp != 4) || ROPixelBytes(sRow.format) != bpp ||
       ROPixelBytes(kRow.format) != bpp) {
      ROFallback_GuestError();
      return;
   }
   QELRenderOpsSignedRect r;
   memcpy(&r, dstCorners, sizeof r);
   QELRenderOpsPoint p = {int32_t(uint32_t(srcPoint)), int32_t(uint32_t(srcPoint >> 32))};
   QELRenderOpsBox dL = ROFallback_LevelBox(dRow, dst->mip);
   QELRenderOpsBox sL = ROFallback_LevelBox(sRow, src->mip);
   QELRenderOpsBox kL = ROFallback_LevelBox(kRow, key->mip);
   // The destination rectangle, clipped to the destination and key levels (the
   // key is read where the destination is written) and, moved to the source
   // point, to the source level.
   int64_t x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
   int64_t dx = int64_t(p.x) - r.left, dy = int64_t(p.y) - r.top;
   x0 = std::max<int64_t>({x0, 0, -dx});
   y0 = std::max<int64_t>({y0, 0, -dy});
   x1 = std::min<int64_t>({x1, dL.w, kL.w, int64_t(sL.w) - dx});
   y1 = std::min<int64_t>({y1, dL.h, kL.h, int64_t(sL.h) - dy});
   if (x1 <= x0 || y1 <= y0) {
      return;
   }
   const uint32_t tx = uint32_t(x0), ty = uint32_t(y0), w = uint32_t(x1 - x0), h = uint32_t(y1 - y0);
   const uint32_t sx = uint32_t(x0 + dx), sy = uint32_t(y0 + dy);

   const ROColorKeyTest test = ROColorKeyTest_Make(kRow.format, keyColor, bpp, sRow.format, dRow.format);
   if (ROColorKeyMultimapAllowed() && QELRenderOps_GetQELCap(0)) {
      QELSTAT_ALWAYS_INC(QELRenderOps_BasicApplyColorKeyFallback_Map);
      QELRenderOpsBox db = {tx, ty, 0, w, h, 1}, sb = {sx, sy, 0, w, h, 1};
      QELRenderOpsMapping dm, sm, km;
      QELRenderOps_MapSurfaceBoxWith(table, dst, &db, QELRO_MAP_READ | QELRO_MAP_WRITE, &dm);
      QELRenderOps_MapSurfaceBoxWith(table, src, &sb, QELRO_MAP_READ, &sm);
      QELRenderOps_MapSurfaceBoxWith(table, key, &db, QELRO_MAP_READ, &km);
      if (dm.data != nullptr && sm.data != nullptr && km.data != nullptr) {
         if (test.desc == nullptr && test.setBits == 0) {
            Raster_ApplyColorKey(dm.data, dm.rowPitch, sm.data, sm.rowPitch, km.data, km.rowPitch,
                                 int(bpp), keyColor, 0, 0, 0, 0, w, h);
         } else {
            for (uint32_t y = 0; y < h; y++) {
               const uint8_t *s = static_cast<const uint8_t *>(sm.data) + size_t(y) * sm.rowPitch;
               const uint8_t *k = static_cast<const uint8_t *>(km.data) + size_t(y) * km.rowPitch;
               uint8_t *d = static_cast<uint8_t *>(dm.data) + size_t(y) * dm.rowPitch;
               for (uint32_t x = 0; x < w; x++) {
                  const size_t at = size_t(x) * bpp;
                  if (ROColorKeyTest_Matches(test, k + at, bpp)) {
                     memcpy(d + at, s + at, bpp);
                     ROColorKeyTest_Written(test, d + at, bpp);
                  }
               }
            }
         }
      }
      QELRenderOps_UnmapSurfaceBoxWith(table, &km);
      QELRenderOps_UnmapSurfaceBoxWith(table, &sm);
      QELRenderOps_UnmapSurfaceBoxWith(table, &dm);
      return;
   }

   // Strips of one row, one mapping open at a time: the source strip goes to
   // the buffer, the key marks which of its pixels are written, then the
   // destination strip takes them.
   QELSTAT_ALWAYS_INC(QELRenderOps_BasicApplyColorKeyFallback_MultiMap);
   uint8_t pixels[kROStripPixels * 4];
   uint8_t keyed[kROStripPixels / 8];
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x += kROStripPixels) {
         const uint32_t n = std::min(kROStripPixels, w - x);
         QELRenderOpsBox sb = {sx + x, sy + y, 0, n, 1, 1};
         QELRenderOpsMapping m;
         QELRenderOps_MapSurfaceBoxWith(table, src, &sb, QELRO_MAP_READ, &m);
         bool ok = m.data != nullptr;
         if (ok) {
            memcpy(pixels, m.data, size_t(n) * bpp);
         }
         QELRenderOps_UnmapSurfaceBoxWith(table, &m);
         QELRenderOpsBox db = {tx + x, ty + y, 0, n, 1, 1};
         QELRenderOps_MapSurfaceBoxWith(table, key, &db, QELRO_MAP_READ, &m);
         ok = ok && m.data != nullptr;
         if (ok) {
            memset(keyed, 0, sizeof keyed);
            const uint8_t *k = static_cast<const uint8_t *>(m.data);
            for (uint32_t i = 0; i < n; i++) {
               if (ROColorKeyTest_Matches(test, k + size_t(i) * bpp, bpp)) {
                  keyed[i / 8] |= uint8_t(1u << (i % 8));
               }
            }
         }
         QELRenderOps_UnmapSurfaceBoxWith(table, &m);
         if (!ok) {
            continue;
         }
         QELRenderOps_MapSurfaceBoxWith(table, dst, &db, QELRO_MAP_READ | QELRO_MAP_WRITE, &m);
         if (m.data != nullptr) {
            uint8_t *d = static_cast<uint8_t *>(m.data);
            for (uint32_t i = 0; i < n; i++) {
               if (keyed[i / 8] >> (i % 8) & 1) {
                  memcpy(d + size_t(i) * bpp, pixels + size_t(i) * bpp, bpp);
                  ROColorKeyTest_Written(test, d + size_t(i) * bpp, bpp);
               }
            }
         }
         QELRenderOps_UnmapSurfaceBoxWith(table, &m);
      }
   }
}

// ---- palette ----

namespace {

// The 256 palette entries: those the palette image holds, the rest zero.
bool ROReadPalette(const QELRenderOps *table, QELRO_IMG palette, uint32_t entries[256])
{
   memset(entries, 0, 256 * sizeof(uint32_t));
   const QELRenderOpsSurface row = ROSurface_Row(palette->sid);
   if (ROPixelBytes(row.format) != 4) {
      return false;
   }
   QELRenderOpsBox level = ROFallback_LevelBox(row, palette->mip);
   QELRenderOpsBox box = {0, 0, 0, level.w, level.h, 1};
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBoxWith(table, palette, &box, QELRO_MAP_READ, &m);
   if (m.data != nullptr) {
      uint32_t n = 0;
      for (uint32_t y = 0; y < box.h && n < 256; y++) {
         const uint8_t *r = static_cast<const uint8_t *>(m.data) + size_t(y) * m.rowPitch;
         uint32_t take = std::min<uint32_t>(box.w, 256 - n);
         memcpy(entries + n, r, size_t(take) * 4);
         n += take;
      }
   }
   QELRenderOps_UnmapSurfaceBoxWith(table, &m);
   return true;
}

} // namespace

void QELRenderOps_PaletteBltFallback(const QELRenderOps *table, QELRO_IMG src, QELRO_IMG palette,
                                     QELRO_IMG dst, const void *area)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_PaletteBltFallback);
   QELRenderOpsPaletteArea a;
   memcpy(&a, area, sizeof a);
   const QELRenderOpsSurface sRow = ROSurface_Row(src->sid);
   const QELRenderOpsSurface dRow = ROSurface_Row(dst->sid);
   if (ROPixelBytes(sRow.format) != 1 || ROPixelBytes(dRow.format) != 4) {
      ROFallback_GuestError();
      return;
   }
   QELRenderOpsBox sL = ROFallback_LevelBox(sRow, src->mip);
   QELRenderOpsBox dL = ROFallback_LevelBox(dRow, dst->mip);
   auto fit = [](uint32_t d, uint32_t s, uint32_t extent, uint32_t dLimit, uint32_t sLimit) -> uint32_t {
      if (d >= dLimit || s >= sLimit) {
         return 0;
      }
      return uint32_t(std::min<uint64_t>({extent, dLimit - d, sLimit - s}));
   };
   const uint32_t w = fit(a.dstX, a.srcX, a.w, dL.w, sL.w);
   const uint32_t h = fit(a.dstY, a.srcY, a.h, dL.h, sL.h);
   if (w == 0 || h == 0) {
      return;
   }
   uint32_t entries[256];
   if (!ROReadPalette(table, palette, entries)) {
      ROFallback_GuestError();
      return;
   }

   if (ROPaletteMultimapAllowed() && QELRenderOps_GetQELCap(0)) {
      QELSTAT_ALWAYS_INC(QELRenderOps_PaletteBltFallback_Map);
      QELRenderOpsBox sb = {a.srcX, a.srcY, 0, w, h, 1}, db = {a.dstX, a.dstY, 0, w, h, 1};
      QELRenderOpsMapping sm, dm;
      QELRenderOps_MapSurfaceBoxWith(table, src, &sb, QELRO_MAP_READ, &sm);
      QELRenderOps_MapSurfaceBoxWith(table, dst, &db, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &dm);
      if (sm.data != nullptr && dm.data != nullptr) {
         Raster_ConvertIndexTo32(dm.data, dm.rowPitch, sm.data, sm.rowPitch, entries, 0, 0, 0, 0, w, h);
      }
      QELRenderOps_UnmapSurfaceBoxWith(table, &dm);
      QELRenderOps_UnmapSurfaceBoxWith(table, &sm);
      return;
   }

   QELSTAT_ALWAYS_INC(QELRenderOps_PaletteBltFallback_MultiMap);
   uint8_t indices[kROStripPixels];
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x += kROStripPixels) {
         const uint32_t n = std::min(kROStripPixels, w - x);
         QELRenderOpsBox sb = {a.srcX + x, a.srcY + y, 0, n, 1, 1};
         QELRenderOpsMapping m;
         QELRenderOps_MapSurfaceBoxWith(table, src, &sb, QELRO_MAP_READ, &m);
         bool ok = m.data != nullptr;
         if (ok) {
            memcpy(indices, m.data, n);
         }
         QELRenderOps_UnmapSurfaceBoxWith(table, &m);
         if (!ok) {
            continue;
         }
         QELRenderOpsBox db = {a.dstX + x, a.dstY + y, 0, n, 1, 1};
         QELRenderOps_MapSurfaceBoxWith(table, dst, &db, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
         if (m.data != nullptr) {
            Raster_ConvertIndexTo32(m.data, m.rowPitch, indices, n, entries, 0, 0, 0, 0, n, 1);
         }
         QELRenderOps_UnmapSurfaceBoxWith(table, &m);
      }
   }
}
