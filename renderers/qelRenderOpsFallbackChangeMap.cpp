// The software change map: the changed rectangles of a surface copied into
// host memory, and the change map written as a rectangle list or a bitmap of
// 8 x 8 tiles.
#include <algorithm>
#include <cstring>
#include <vector>

#include "main/qelStats.h"
#include "platform/qelbase/blitMap.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/region.h"
#include "public/qelRenderOpsFallback.h"
#include "renderers/roFallbackInt.h"
#include "renderers/roPrivate.h"

// Turns the changed region of one surface level into three results. The region's rectangles are
// first clipped to the level, and that one list drives everything after it: the pixel copy into
// the host image, the change map, and the bounding box that may be copied from the current surface
// to the reference. Surface ids are tested before any row is read, because ROSurface_Row fails a
// VERIFY on an undefined id.
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_BasicApplyChangeMapFallback_8x8);
QELSTAT_DEFINE_ALWAYS_COUNTER(QELRenderOps_BasicApplyChangeMapFallback_RectList);
QELSTAT_DEFINE_TIMER(QELRenderOps_BasicApplyChangeMapFallback);

namespace {

constexpr uint32_t kChangeMapTile = 8;

// The region's rectangles clipped to the level; empty ones are dropped.
std::vector<QRect> ROChangedRects(const TarRegion *region, uint32_t w, uint32_t h)
{
   // Each rectangle that leaves here is non-empty and lies inside the level, which the unsigned
   // casts in ROCopyChangedPixels depend on. On a 10 x 10 level, {-4, 0, 12, 8} becomes {0, 0, 10,
   // 8}.
   std::vector<QRect> out;
   // QRect is signed, so sizes above 0x7FFFFFFF are capped; cast directly they would turn negative
   // and clip everything away.
   const QRect bounds = {0, 0, int32_t(std::min<uint32_t>(w, 0x7FFFFFFF)),
                         int32_t(std::min<uint32_t>(h, 0x7FFFFFFF))};
   for (uint32_t i = 0, n = TarRegion_NumRects(region); i < n; i++) {
      QRect r, c;
      if (TarRegion_GetRect(region, i, &r) && Rect_Intersect(&c, &r, &bounds) && c.right > c.left &&
          c.bottom > c.top) {
         out.push_back(c);
      }
   }
   return out;
}

QRect ROBoundingBox(const std::vector<QRect> &rects)
{
   // Seeded from the first rectangle, so the origin is not drawn into the box. {10, 10, 20, 20}
   // and {30, 5, 40, 15} give {10, 5, 40, 20}; an empty list gives all zeros.
   QRect box = rects.empty() ? QRect{0, 0, 0, 0} : rects[0];
   for (const QRect &r : rects) {
      Rect_Union(&box, &box, &r);
   }
   return box;
}

// Copies the rectangles' pixels (4 bytes each) to the same positions of the
// host image; rows outside the image buffer are skipped and counted.
void ROCopyChangedPixels(const QELRenderOps *table, QELRO_IMG cur, const QELRenderOpsSurface &row,
                         const std::vector<QRect> &rects, uint8_t *image, uint32_t imageSize,
                         uint32_t pitch)
{
   ROFormatInfo f;
   // The offsets below assume one texel per block and 4 bytes per texel. Other formats leave the
   // image untouched, yet the caller still writes the change map.
   if (!ROFormat_GetInfo(row.format, &f) || f.bytesPerBlock != 4 || f.blockWidth != 1 ||
       f.blockHeight != 1 || f.blockDepth != 1) {
      ROFallback_GuestError();
      return;
   }
   // The whole level is mapped, so level coordinates index the mapping directly without
   // subtracting a box origin.
   QELRenderOpsBox level = ROFallback_LevelBox(row, cur->mip);
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBoxWith(table, cur, &level, QELRO_MAP_READ, &m);
   // With no mapped data or no image nothing is copied, but the unmap below still runs and keeps
   // the map count balanced.
   if (m.data != nullptr && image != nullptr) {
      bool skipped = false;
      for (const QRect &r : rects) {
         const uint64_t x = uint32_t(r.left), w = uint32_t(r.right - r.left);
         for (int32_t y = r.top; y < r.bottom; y++) {
            // One past the row's last byte in the host image, in 64 bits so that y * pitch cannot
            // wrap. With pitch 256, y 2, x 10 and w 5 it is 512 + 60 = 572.
            uint64_t end = uint64_t(y) * pitch + (x + w) * 4;
            if (end > imageSize) {
               skipped = true;
               continue;
            }
            memcpy(image + uint64_t(y) * pitch + x * 4,
                   static_cast<const uint8_t *>(m.data) + uint64_t(y) * m.rowPitch + x * 4, size_t(w) * 4);
         }
      }
      // Raised once per call, however many rows were skipped.
      if (skipped) {
         ROFallback_GuestError();
      }
   }
   QELRenderOps_UnmapSurfaceBoxWith(table, &m);
}

} // namespace

void QELRenderOps_BasicApplyChangeMapFallback(const QELRenderOps *table, QELRO_IMG ref, QELRO_IMG cur,
                                              const void *regionArg, int32_t kind, void *changeMap,
                                              uint32_t capacity, uint32_t *resultLength,
                                              void *image, uint32_t imageSize, uint32_t pitch)
{
   QELSTAT_SCOPED_TIMER(QELRenderOps_BasicApplyChangeMapFallback);
   const TarRegion *region = static_cast<const TarRegion *>(regionArg);
   // The images' ids are the guest's: one without a surface maps nothing.
   if (!ROSurface_IsDefined(cur->sid) || (ref->sid != 0xFFFFFFFFu && !ROSurface_IsDefined(ref->sid))) {
      ROFallback_GuestError();
      if (resultLength != nullptr) {
         *resultLength = 0;
      }
      return;
   }
   const QELRenderOpsSurface row = ROSurface_Row(cur->sid);
   const QELRenderOpsBox level = ROFallback_LevelBox(row, cur->mip);
   const std::vector<QRect> rects = ROChangedRects(region, level.w, level.h);
   const QRect bbox = ROBoundingBox(rects);
   auto *out = static_cast<uint8_t *>(changeMap);

   if (!rects.empty()) {
      ROCopyChangedPixels(table, cur, row, rects, static_cast<uint8_t *>(image), imageSize, pitch);
   }

   switch (kind) {
   case QELRO_CHANGEMAP_RECT_LIST: {
      QELSTAT_ALWAYS_INC(QELRenderOps_BasicApplyChangeMapFallback_RectList);
      const uint64_t all = uint64_t(rects.size()) * sizeof(QRect);
      // A list that does not fit is replaced by the bounding box: with three rectangles and room
      // for two, one rectangle is written. An empty list takes the other branch and reports length
      // 0.
      if (rects.size() == 1 || capacity < all) {
         VERIFY(capacity >= sizeof(QRect));
         memcpy(out, &bbox, sizeof bbox);
         *resultLength = sizeof(QRect);
      } else {
         // data() of an empty vector may be null, which memcpy must not be given even for zero
         // bytes.
         if (all != 0) {
            memcpy(out, rects.data(), size_t(all));
         }
         *resultLength = uint32_t(all);
      }
      break;
   }
   case QELRO_CHANGEMAP_TILES_8X8: {
      QELSTAT_ALWAYS_INC(QELRenderOps_BasicApplyChangeMapFallback_8x8);
      // With nothing changed the whole buffer is zeroed and its full capacity is reported, not the
      // size of a bitmap.
      if (rects.empty()) {
         memset(out, 0, capacity);
         *resultLength = capacity;
         break;
      }
      BlitMap *map = BlitMap_Create(level.w, level.h, kChangeMapTile);
      VERIFY(map != nullptr);
      BlitMap_Clear(map);
      for (const QRect &r : rects) {
         BlitMap_SetRect(map, &r);
      }
      // The bitmap's size follows from the level, so it is checked against the caller's buffer
      // before the copy.
      VERIFY(BlitMap_Size(map) <= capacity);
      memcpy(out, BlitMap_Bytes(map), BlitMap_Size(map));
      *resultLength = BlitMap_Size(map);
      BlitMap_Destroy(map);
      break;
   }
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
   }

   // Runs after the pixels and the change map are written, and is skipped when nothing changed.
   if (ref->sid != 0xFFFFFFFFu && !rects.empty() && QELRenderOps_GetQELCap(5)) {
      // The bounding box, clipped to the reference level as well.
      const QELRenderOpsSurface refRow = ROSurface_Row(ref->sid);
      const QELRenderOpsBox refLevel = ROFallback_LevelBox(refRow, ref->mip);
      uint32_t x, y, w, h;
      // If either axis has nothing left inside the reference level, no copy is issued. The copy
      // uses the same x and y at both ends.
      if (ROFallback_ClipSpan(bbox.left, int64_t(bbox.right) - bbox.left, refLevel.w, &x, &w) &&
          ROFallback_ClipSpan(bbox.top, int64_t(bbox.bottom) - bbox.top, refLevel.h, &y, &h)) {
         QELRenderOpsCopyBox box = {x, y, 0, w, h, 1, x, y, 0};
         table->SurfaceCopy(cur, ref, &box);
      }
   }
}
