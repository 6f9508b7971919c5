/*
 * Integer rectangle geometry on half-open rectangles: left and top lie inside, right and bottom
 * just outside. Edge differences are taken in 64 bits and shifted results are saturated back to
 * 32, so extreme coordinates clamp instead of wrapping. Rect_Intersect is the core that the
 * clipping and mapping calls build on, and Rect_IsEmpty decides what counts as nothing. Results
 * are computed in full before they are stored, so the output of an intersection, union or
 * translation may be one of its inputs.
 */
#include "platform/qelbase/rect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int32_t Saturate(int64_t v)
{
   return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

} // namespace

extern "C" bool Rect_IsEmpty(const QRect *r)
{
   return r->left >= r->right || r->top >= r->bottom;
}

// An empty result is stored as all zeros, so callers that ignore the return value still get an
// empty rectangle. Rectangles that only touch do not intersect: 0..5 and 5..9 give left 5, right
// 5.
extern "C" bool Rect_Intersect(QRect *out, const QRect *a, const QRect *b)
{
   QRect r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
   if (Rect_IsEmpty(&r)) {
      *out = QRect{0, 0, 0, 0};
      return false;
   }
   *out = r;
   return true;
}

// Clips a to b and trims companion by the same amount on each side, without scaling. With a 0..10,
// b 2..8 and companion 100..110, companion becomes 102..108. If nothing is left, both a and
// companion stay as they were.
extern "C" bool Rect_IntersectPair(QRect *a, const QRect *b, QRect *companion)
{
   QRect clipped;
   if (!Rect_Intersect(&clipped, a, b)) {
      return false;
   }
   // This has to come before a is overwritten, since the trims are measured from its old edges.
   if (companion != nullptr) {
      companion->left = Saturate(int64_t(companion->left) + (int64_t(clipped.left) - a->left));
      companion->top = Saturate(int64_t(companion->top) + (int64_t(clipped.top) - a->top));
      companion->right = Saturate(int64_t(companion->right) - (int64_t(a->right) - clipped.right));
      companion->bottom = Saturate(int64_t(companion->bottom) - (int64_t(a->bottom) - clipped.bottom));
   }
   *a = clipped;
   return true;
}

extern "C" void Rect_Union(QRect *out, const QRect *a, const QRect *b)
{
   // An empty operand is skipped, otherwise its coordinates would stretch the result; 0,0,0,0 can
   // therefore start an accumulation.
   if (Rect_IsEmpty(a)) {
      *out = *b;
      return;
   }
   if (Rect_IsEmpty(b)) {
      *out = *a;
      return;
   }
   *out = QRect{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
}

extern "C" bool Rect_ContainsPoint(const QRect *r, const QPoint *p)
{
   return p->x >= r->left && p->x < r->right && p->y >= r->top && p->y < r->bottom;
}

// An empty inner counts as contained in every outer, even an empty one.
extern "C" bool Rect_ContainsRect(const QRect *outer, const QRect *inner)
{
   return Rect_IsEmpty(inner) || (inner->left >= outer->left && inner->top >= outer->top &&
                                  inner->right <= outer->right && inner->bottom <= outer->bottom);
}

extern "C" bool Rect_IsEqual(const QRect *a, const QRect *b)
{
   return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

extern "C" bool Rect_IsSizeEqual(const QRect *a, const QRect *b)
{
   return int64_t(a->right) - a->left == int64_t(b->right) - b->left &&
          int64_t(a->bottom) - a->top == int64_t(b->bottom) - b->top;
}

// Each edge saturates on its own, so a rectangle pushed against the limit of the range gets
// narrower rather than stopping as a whole.
extern "C" void Rect_Translate(QRect *out, const QRect *r, const QPoint *o)
{
   *out = QRect{Saturate(int64_t(r->left) + o->x), Saturate(int64_t(r->top) + o->y),
                Saturate(int64_t(r->right) + o->x), Saturate(int64_t(r->bottom) + o->y)};
}

extern "C" void Rect_ApplyDiffToPoint(QPoint *out, const QPoint *p, const QRect *from,
                                      const QRect *to)
{
   *out = QPoint{Saturate(int64_t(p->x) + (int64_t(to->left) - from->left)),
                 Saturate(int64_t(p->y) + (int64_t(to->top) - from->top))};
}

// Signed distance in whole pixels, taken as the larger of the two axis gaps and not the diagonal.
// For a rectangle 0..10 on both axes, (3,5) gives -3, (9,5) gives 0 and (12,5) gives 3.
extern "C" int32_t Rect_PointDistance(const QRect *r, const QPoint *p)
{
   if (Rect_ContainsPoint(r, p)) {
      // 0 on the border pixels, minus the distance to the nearest one inside.
      int64_t inX = std::min(int64_t(p->x) - r->left, int64_t(r->right) - 1 - p->x);
      int64_t inY = std::min(int64_t(p->y) - r->top, int64_t(r->bottom) - 1 - p->y);
      // The nearer gap is at most half of the widest possible span, so it fits in 32 bits.
      return static_cast<int32_t>(-std::min(inX, inY));
   }
   // Measured from the last column inside, right - 1, so a point at x == right is at distance 1.
   int64_t dx = p->x < r->left     ? int64_t(r->left) - p->x
                : p->x >= r->right ? int64_t(p->x) - (int64_t(r->right) - 1)
                                   : 0;
   int64_t dy = p->y < r->top       ? int64_t(r->top) - p->y
                : p->y >= r->bottom ? int64_t(p->y) - (int64_t(r->bottom) - 1)
                                    : 0;
   int64_t d = std::max(dx, dy);
   return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

namespace {

int32_t Scale(int32_t v, int32_t fromOrigin, int64_t fromSize, int32_t toOrigin, int64_t toSize,
              bool round)
{
   // A source without extent has no scale, so every coordinate collapses to the target origin;
   // this also avoids dividing by zero.
   if (fromSize <= 0) {
      return toOrigin;
   }
   double t = (static_cast<double>(v) - fromOrigin) * toSize / fromSize;
   // The offset is rounded before the origin is added. An offset of 1.5 becomes 2 when rounding
   // and 1 when truncating; -1.5 becomes -1 either way.
   double r = round ? std::floor(t + 0.5) : std::trunc(t);
   double out = toOrigin + r;
   // Converting an out-of-range double to an integer is undefined, so the clamp must precede the
   // cast.
   out = std::clamp(out, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
   return static_cast<int32_t>(out);
}

} // namespace

extern "C" void Rect_ScalePoint(const QRect *from, const QRect *to, const QPoint *in, QPoint *out,
                                bool round)
{
   QPoint p{
       Scale(in->x, from->left, int64_t(from->right) - from->left, to->left, int64_t(to->right) - to->left, round),
       Scale(in->y, from->top, int64_t(from->bottom) - from->top, to->top, int64_t(to->bottom) - to->top, round)};
   *out = p;
}

extern "C" void Rect_ScaleRect(const QRect *from, const QRect *to, const QRect *in, QRect *out,
                               bool round)
{
   // Both corners are copied first, so out may be in. Edges are scaled separately, so two
   // rectangles sharing an edge still share it afterwards.
   QPoint a{in->left, in->top}, b{in->right, in->bottom}, sa, sb;
   Rect_ScalePoint(from, to, &a, &sa, round);
   Rect_ScalePoint(from, to, &b, &sb, round);
   *out = QRect{sa.x, sa.y, sb.x, sb.y};
}

// Clips r to outer and also gives the result relative to outer's top left corner. With outer
// 10..20 and r 5..15, clipped is 10..15 and local 0..5. Either output may be null, and neither is
// written when there is no overlap.
extern "C" bool Rect_MapRect(const QRect *outer, const QRect *r, QRect *local, QRect *clipped)
{
   QRect c;
   if (!Rect_Intersect(&c, r, outer)) {
      return false;
   }
   if (clipped != nullptr) {
      *clipped = c;
   }
   if (local != nullptr) {
      *local = QRect{Saturate(int64_t(c.left) - outer->left), Saturate(int64_t(c.top) - outer->top),
                     Saturate(int64_t(c.right) - outer->left), Saturate(int64_t(c.bottom) - outer->top)};
   }
   return true;
}
