// Regions as lists of rectangles (QRect, see rect.h).
//
// The list holds no empty rectangle and no rectangle contained in another;
// rectangles may overlap otherwise. Counts and areas are of the list as it is.
//
// Lossy regions (TarRegion_SetLossy): a union (UnionRect, Union/UnionRegion)
// that leaves more than `limit` rectangles replaces the region by a cover:
// first every rectangle grown outwards to the tile grid (multiples of `tile`
// from 0), the growth clipped to `bounds`, as disjoint rectangles; when that
// still passes the limit, the bounding box of that cover. The cover holds
// every pixel the region held (a rectangle reaching outside the bounds keeps
// its own extent; only growth is clipped), so a covered pixel is never lost.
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
void TarRegion_UnionRegion(TarRegion *dst, const TarRegion *src); // the same as TarRegion_Union
// Makes the region lossy with a rectangle limit and a tile size (each below 1
// counts as 1) and the bounds that growth stays within. Applies at once when
// the region already passes the limit.
void TarRegion_SetLossy(TarRegion *region, uint32_t limit, uint32_t tile, const QRect *bounds);
// Clips every rectangle of the region to r.
void TarRegion_IntersectRect(TarRegion *region, const QRect *r);
void TarRegion_Translate(TarRegion *region, int32_t dx, int32_t dy);
bool TarRegion_ContainsPoint(const TarRegion *region, const QPoint *p);
uint32_t TarRegion_NumRects(const TarRegion *region);
bool TarRegion_GetRect(const TarRegion *region, uint32_t i, QRect *out);
// Bounding box as corners; all zero (empty) for an empty region.
void TarRegion_GetBoundingBox(const TarRegion *region, QRect *out);
}
