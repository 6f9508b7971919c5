/*
 * Keeps an area as a plain list of rectangles that may overlap each other. Unions go through
 * UnionOne, which drops rectangles covered by a single other one, and then through ApplyLimit. In
 * lossy mode ApplyLimit trades precision for a short list: it grows rectangles to a tile grid, and
 * falls back to one bounding box if that is still too many. The area may grow this way but does
 * not lose anything it covered. Intersecting and translating skip that step because they cannot
 * lengthen the list.
 */
#include "platform/qelbase/region.h"

#include <algorithm>
#include <new>
#include <vector>

// The limit, tile and bounds take effect only once lossy is set; the tile has to stay at least 1
// because it is a divisor.
struct TarRegion {
   std::vector<QRect> rects;
   bool lossy = false;
   uint32_t limit = 0;
   int64_t tile = 1;
   QRect bounds{0, 0, 0, 0};
};

namespace {

int64_t FloorTo(int64_t v, int64_t tile)
{
   // Integer division rounds towards zero, so a negative value with a remainder needs one step
   // further down: for -5 and tile 4, q goes from -1 to -2 and the result is -8.
   int64_t q = v / tile;
   if (v % tile != 0 && v < 0) {
      q--;
   }
   return q * tile;
}

int64_t CeilTo(int64_t v, int64_t tile)
{
   // Rounding up is rounding down mirrored: 5 with tile 4 becomes -(-8), which is 8. Negating is
   // fine in 64 bits even for the lowest 32-bit value.
   return -FloorTo(-v, tile);
}

// r grown to the tile grid; the growth stays inside the bounds, r itself is kept.
QRect GrowToTiles(const QRect &r, int64_t tile, const QRect &b)
{
   // With tile 4, a left edge of 5 moves to 4 if the bounds start at 0, but stays at 5 if they
   // start at 5. A side already outside the bounds does not move. The results lie between edges of
   // r and b, so the casts below cannot overflow.
   const int64_t l = std::max(FloorTo(r.left, tile), int64_t{std::min(b.left, r.left)});
   const int64_t t = std::max(FloorTo(r.top, tile), int64_t{std::min(b.top, r.top)});
   const int64_t rr = std::min(CeilTo(r.right, tile), int64_t{std::max(b.right, r.right)});
   const int64_t bb = std::min(CeilTo(r.bottom, tile), int64_t{std::max(b.bottom, r.bottom)});
   return QRect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(rr),
                static_cast<int32_t>(bb)};
}

// The union of rects as disjoint rectangles: horizontal bands between the
// distinct edges, the covered spans of each band merged, equal spans of
// adjacent bands joined.
std::vector<QRect> DisjointUnion(const std::vector<QRect> &rects)
{
   // For 0,0,4,4 and 2,2,6,6 the edges are 0, 2, 4, 6, and the three bands hold the spans 0..4,
   // 0..6 and 2..6, giving three rectangles.
   std::vector<int32_t> ys;
   for (const QRect &r : rects) {
      ys.push_back(r.top);
      ys.push_back(r.bottom);
   }
   std::sort(ys.begin(), ys.end());
   ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
   std::vector<QRect> out;
   std::vector<QRect> open; // rectangles of the previous band, extended downwards
   for (size_t i = 0; i + 1 < ys.size(); i++) {
      const int32_t y0 = ys[i], y1 = ys[i + 1];
      std::vector<std::pair<int32_t, int32_t>> spans;
      for (const QRect &r : rects) {
         // Every top and bottom is a band edge, so a rectangle either spans the whole band or
         // misses it.
         if (r.top <= y0 && r.bottom >= y1) {
            spans.emplace_back(r.left, r.right);
         }
      }
      std::sort(spans.begin(), spans.end());
      std::vector<std::pair<int32_t, int32_t>> merged;
      for (const auto &s : spans) {
         // The spans are sorted by left edge, so comparing with the last merged one is enough.
         // Touching spans join too: 0..5 and 5..9 become 0..9.
         if (!merged.empty() && s.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, s.second);
         } else {
            merged.push_back(s);
         }
      }
      std::vector<QRect> next;
      for (const auto &m : merged) {
         // Only a span with exactly the same left and right continues a rectangle from the band
         // above; anything else starts a new one.
         auto it = std::find_if(open.begin(), open.end(), [&](const QRect &o) {
            return o.left == m.first && o.right == m.second && o.bottom == y0;
         });
         if (it != open.end()) {
            QRect grown = *it;
            grown.bottom = y1;
            open.erase(it);
            next.push_back(grown);
         } else {
            next.push_back(QRect{m.first, y0, m.second, y1});
         }
      }
      // Continued rectangles were taken out of open above, so what remains cannot grow any
      // further.
      out.insert(out.end(), open.begin(), open.end()); // bands that end here
      open.swap(next);
   }
   out.insert(out.end(), open.begin(), open.end());
   return out;
}

// Does nothing while the list is within the limit, so small regions stay exact even in lossy mode.
void ApplyLimit(TarRegion *region)
{
   if (!region->lossy || region->rects.size() <= region->limit) {
      return;
   }
   std::vector<QRect> grown;
   grown.reserve(region->rects.size());
   for (const QRect &r : region->rects) {
      grown.push_back(GrowToTiles(r, region->tile, region->bounds));
   }
   std::vector<QRect> cover = DisjointUnion(grown);
   // Tiles alone were not coarse enough. One box always satisfies the limit, which is kept at 1 or
   // more.
   if (cover.size() > region->limit) {
      QRect box{0, 0, 0, 0};
      for (const QRect &r : cover) {
         Rect_Union(&box, &box, &r);
      }
      cover.assign(1, box);
   }
   region->rects.swap(cover);
}

} // namespace

// Takes effect at once on what the region already holds. A limit or tile of 0 is raised to 1.
extern "C" void TarRegion_SetLossy(TarRegion *region, uint32_t limit, uint32_t tile, const QRect *bounds)
{
   region->lossy = true;
   region->limit = std::max<uint32_t>(limit, 1);
   region->tile = std::max<uint32_t>(tile, 1);
   region->bounds = *bounds;
   ApplyLimit(region);
}

extern "C" TarRegion *TarRegion_Create(void)
{
   return new (std::nothrow) TarRegion();
}

extern "C" void TarRegion_Destroy(TarRegion *region)
{
   delete region;
}

// Drops the area but keeps the lossy settings.
extern "C" void TarRegion_Empty(TarRegion *region)
{
   region->rects.clear();
}

extern "C" bool TarRegion_IsEmpty(const TarRegion *region)
{
   return region->rects.empty();
}

// Coverage is checked one rectangle at a time, so one covered only by several others together is
// still added. r must not point into the region's own list, because the erase shifts its elements.
static void UnionOne(TarRegion *region, const QRect *r)
{
   if (Rect_IsEmpty(r)) {
      return;
   }
   for (const QRect &have : region->rects) {
      if (Rect_ContainsRect(&have, r)) {
         return;
      }
   }
   auto &v = region->rects;
   v.erase(std::remove_if(v.begin(), v.end(),
                          [&](const QRect &have) { return Rect_ContainsRect(r, &have); }),
           v.end());
   v.push_back(*r);
}

extern "C" void TarRegion_UnionRect(TarRegion *region, const QRect *r)
{
   UnionOne(region, r);
   ApplyLimit(region);
}

extern "C" void TarRegion_Union(TarRegion *dst, const TarRegion *src)
{
   std::vector<QRect> copy = src->rects; // dst may be src
   for (const QRect &r : copy) {
      UnionOne(dst, &r);
   }
   // Applied once after the whole batch, so the tiling sees all new rectangles together.
   ApplyLimit(dst);
}

extern "C" void TarRegion_UnionRegion(TarRegion *dst, const TarRegion *src)
{
   TarRegion_Union(dst, src);
}

// The list is rebuilt through UnionOne because clipping can make rectangles equal or nested. Each
// old one yields at most one new one, so a limit that held before still holds.
extern "C" void TarRegion_IntersectRect(TarRegion *region, const QRect *r)
{
   std::vector<QRect> old;
   old.swap(region->rects);
   for (const QRect &have : old) {
      QRect c;
      if (Rect_Intersect(&c, &have, r)) {
         UnionOne(region, &c);
      }
   }
}

// Only the rectangles move; the lossy bounds stay where they were set.
extern "C" void TarRegion_Translate(TarRegion *region, int32_t dx, int32_t dy)
{
   QPoint o{dx, dy};
   for (QRect &r : region->rects) {
      Rect_Translate(&r, &r, &o);
   }
}

extern "C" bool TarRegion_ContainsPoint(const TarRegion *region, const QPoint *p)
{
   for (const QRect &r : region->rects) {
      if (Rect_ContainsPoint(&r, p)) {
         return true;
      }
   }
   return false;
}

// Counts stored rectangles, which may overlap, so adding up their areas can exceed the area
// covered.
extern "C" uint32_t TarRegion_NumRects(const TarRegion *region)
{
   return static_cast<uint32_t>(region->rects.size());
}

extern "C" bool TarRegion_GetRect(const TarRegion *region, uint32_t i, QRect *out)
{
   if (i >= region->rects.size()) {
      return false;
   }
   *out = region->rects[i];
   return true;
}

extern "C" void TarRegion_GetBoundingBox(const TarRegion *region, QRect *out)
{
   QRect box{0, 0, 0, 0};
   for (const QRect &r : region->rects) {
      Rect_Union(&box, &box, &r);
   }
   *out = box;
}
