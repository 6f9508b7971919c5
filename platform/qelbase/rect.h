// Rectangles given by corners: left and top inclusive, right and bottom
// exclusive. A rectangle is empty when left >= right or top >= bottom.
#pragma once

#include <cstdint>

struct QRect {
   int32_t left;
   int32_t top;
   int32_t right;
   int32_t bottom;
};

struct QPoint {
   int32_t x;
   int32_t y;
};

extern "C" {
bool Rect_IsEmpty(const QRect *r);
// out = a ∩ b (out may be a or b); false (and out empty, all zero) when they
// do not overlap.
bool Rect_Intersect(QRect *out, const QRect *a, const QRect *b);
// Clips a to b and the companion by the same amounts on every side; false
// when a and b do not overlap (nothing changes then).
bool Rect_IntersectPair(QRect *a, const QRect *b, QRect *companion);
// Smallest rectangle holding both (an empty one does not count).
void Rect_Union(QRect *out, const QRect *a, const QRect *b);
bool Rect_ContainsPoint(const QRect *r, const QPoint *p);
bool Rect_ContainsRect(const QRect *outer, const QRect *inner); // an empty inner is contained
bool Rect_IsEqual(const QRect *a, const QRect *b);
bool Rect_IsSizeEqual(const QRect *a, const QRect *b);
// Both saturate to the int32 range.
void Rect_Translate(QRect *out, const QRect *r, const QPoint *offset);
// Moves p by the offset from from's top-left corner to to's.
void Rect_ApplyDiffToPoint(QPoint *out, const QPoint *p, const QRect *from, const QRect *to);
// Signed distance: 0 on the border pixels, negative further inside (minus the
// distance to the nearest border pixel), positive outside (1 = adjacent). Uses
// the larger of the x and y distances.
int32_t Rect_PointDistance(const QRect *r, const QPoint *p);
// Maps a point / rectangle proportionally from `from` to `to`; round TRUE
// rounds to nearest, FALSE truncates. An empty `from` maps onto to's corner.
void Rect_ScalePoint(const QRect *from, const QRect *to, const QPoint *in, QPoint *out, bool round);
void Rect_ScaleRect(const QRect *from, const QRect *to, const QRect *in, QRect *out, bool round);
// False when r and outer do not overlap; else clipped = r ∩ outer and local =
// clipped relative to outer's top-left corner.
bool Rect_MapRect(const QRect *outer, const QRect *r, QRect *local, QRect *clipped);
}
