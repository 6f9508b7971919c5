// Regions as lists of rectangles (QRect, see rect.h).
//
// The list holds no empty rectangle and no rectangle contained in another;
// rectangles may overlap otherwise. Counts and areas are of the list as it is.
#pragma once

#include "platform/qelbase/rect.h"

#include <cstdint>

struct TarRegion;

extern "C" {
TarRegion *TarRegion_Create(void);
void TarRegion_Destroy(TarRegion *region);
void TarRegion_Empty(TarRegion *region);
bool TarRegion_IsEmpty(const TarRegion *region);
void TarRegion_UnionRect(TarRegion *region, const QRect *r);
void TarRegion_Union(TarRegion *dst, const TarRegion *src);
// Clips every rectangle of the region to r.
void TarRegion_IntersectRect(TarRegion *region, const QRect *r);
void TarRegion_Translate(TarRegion *region, int32_t dx, int32_t dy);
bool TarRegion_ContainsPoint(const TarRegion *region, const QPoint *p);
uint32_t TarRegion_NumRects(const TarRegion *region);
bool TarRegion_GetRect(const TarRegion *region, uint32_t i, QRect *out);
// Bounding box as corners; all zero (empty) for an empty region.
void TarRegion_GetBoundingBox(const TarRegion *region, QRect *out);
}
