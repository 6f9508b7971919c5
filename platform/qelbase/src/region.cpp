#include "platform/qelbase/region.h"

#include <algorithm>
#include <new>
#include <vector>

struct TarRegion {
   std::vector<QRect> rects;
};

extern "C" TarRegion *TarRegion_Create(void)
{
   return new (std::nothrow) TarRegion();
}

extern "C" void TarRegion_Destroy(TarRegion *region)
{
   delete region;
}

extern "C" void TarRegion_Empty(TarRegion *region)
{
   region->rects.clear();
}

extern "C" bool TarRegion_IsEmpty(const TarRegion *region)
{
   return region->rects.empty();
}

extern "C" void TarRegion_UnionRect(TarRegion *region, const QRect *r)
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

extern "C" void TarRegion_Union(TarRegion *dst, const TarRegion *src)
{
   std::vector<QRect> copy = src->rects; // dst may be src
   for (const QRect &r : copy) {
      TarRegion_UnionRect(dst, &r);
   }
}

extern "C" void TarRegion_IntersectRect(TarRegion *region, const QRect *r)
{
   std::vector<QRect> old;
   old.swap(region->rects);
   for (const QRect &have : old) {
      QRect c;
      if (Rect_Intersect(&c, &have, r)) {
         TarRegion_UnionRect(region, &c);
      }
   }
}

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
