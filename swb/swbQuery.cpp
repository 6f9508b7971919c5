// SWB geometry queries: screens and windows, points and rectangles between
// the global, screen, source, destination, pixel and host spaces, and the
// 0..65535 absolute-pointer range.
#include <algorithm>
#include <cstring>

#include "swb/swbInt.h"

namespace {

// Holds swbDataLock for a scope.
struct Locked {
   Locked() { SWB_Lock(); }
   ~Locked() { SWB_Unlock(); }
   // A copy would release the lock a second time in its destructor.
   Locked(const Locked &) = delete;
   Locked &operator=(const Locked &) = delete;
};

// Adds in 64 bits and then saturates, so a sum past the int32 range stops at the limit and does
// not wrap: x = 2147483647 moved by 10 stays 2147483647.
QPoint Moved(const QPoint &p, int32_t dx, int32_t dy)
{
   return QPoint{SWB_Sat((int64_t)p.x + dx), SWB_Sat((int64_t)p.y + dy)};
}

// Nearest screen to a point; ties keep the lower id.
const SWBScreen *NearestScreen(const QPoint &p, bool clamp, QPoint *outPoint)
{
   int32_t best = INT32_MAX;
   const SWBScreen *candidate = nullptr, *result = nullptr;
   QRect resultRect{};
   QRect candidateRect{};
   for (uint32_t id = 0; id < SWB_MAX_SCREENS; id++) {
      const SWBScreen *s = SWBScreen_GetScreen(id);
      if (s == nullptr) {
         continue;
      }
      QRect r;
      SWBScreen_GetRect(s, &r);
      // The distance is 0 or less for a point that counts as on the screen, and positive for one
      // outside it.
      int32_t d = Rect_PointDistance(&r, &p);
      if (d >= best) {
         continue;
      }
      // A hit ends the search and needs no clamp. Screens that are merely near are kept as the
      // candidate, which is used only when clamp is set.
      if (d <= 0) {
         result = s;
         resultRect = r;
         break;
      }
      best = d;
      candidate = s;
      candidateRect = r;
   }
   if (result == nullptr && clamp) {
      result = candidate;
      resultRect = candidateRect;
   }
   if (result != nullptr && outPoint != nullptr) {
      const QRect &r = resultRect;
      // The result is relative to the screen's own corner and held to its last pixel. For a screen
      // from 1920 to 3840, x = 2000 gives 80, x = 100 gives 0 and x = 4000 gives 3840 - 1 - 1920 =
      // 1919. Without a result, outPoint is left untouched.
      int64_t x = p.x < r.left ? 0 : p.x < r.right ? (int64_t)p.x - r.left : (int64_t)r.right - 1 - r.left;
      int64_t y = p.y < r.top ? 0 : p.y < r.bottom ? (int64_t)p.y - r.top : (int64_t)r.bottom - 1 - r.top;
      *outPoint = QPoint{SWB_Sat(x), SWB_Sat(y)};
   }
   return result;
}

// Scales a point from the window's destination rectangle to its source rectangle, then adds the
// source screen's position. The caller holds the lock. Fails for an unknown window, an empty
// rectangle or a missing source screen, and leaves out unwritten then.
bool WindowPointToGlobal(uint32_t windowId, const QPoint &p, QPoint *out)
{
   const SWBWindow *w = SWBWindow_GetWindow(windowId);
   if (w == nullptr || Rect_IsEmpty(&w->def.destRect) || Rect_IsEmpty(&w->def.srcRect)) {
      return false;
   }
   QPoint q;
   Rect_ScalePoint(&w->def.destRect, &w->def.srcRect, &p, &q, true);
   // Without a source screen the source rectangle is already in global coordinates, so nothing is
   // added.
   if (w->def.srcScreenId != SWB_INVALID_ID) {
      const SWBScreen *s = SWBScreen_GetScreen(w->def.srcScreenId);
      if (s == nullptr) {
         return false;
      }
      q = Moved(q, s->definition.x, s->definition.y);
   }
   if (out != nullptr) {
      *out = q;
   }
   return true;
}

void CopyWindowDef(const SWBWindow *w, SWBWindowDef *out)
{
   *out = w->def;
   // The private pointer stays inside the backend; callers get the definition without it.
   out->privateData = nullptr;
}

// Walks a window's group from the window itself: at most one visit per id.
template <typename Fn>
void WalkGroup(const SWBWindow *start, Fn fn)
{
   const SWBWindow *w = start;
   // The group is a ring, so reaching start again ends the walk. The step limit also ends it if
   // the links never lead back to start.
   for (uint32_t steps = 0; w != nullptr && steps < SWB_MAX_WINDOWS; steps++) {
      if (!fn(w)) {
         return;
      }
      w = SWBWindow_GetNextInGroup(w);
      if (w == start) {
         return;
      }
   }
}

}  // namespace

// ---------------------------------------------------------------- locked queries

extern "C" uint32_t SWBQuery_GetNumWindows(void)
{
   Locked l;
   return gSWB.numWindows;
}

extern "C" void SWBQuery_GetScreenBounds(QRect *out)
{
   // Copied under the lock, so the four edges belong to the same update.
   Locked l;
   *out = gSWB.desktopBounds;
}

extern "C" bool SWBQuery_FindScreen(const QPoint *point, bool clamp, QPoint *outPoint, SWBScreenDef *outScreen)
{
   Locked l;
   const SWBScreen *s = NearestScreen(*point, clamp, outPoint);
   if (s != nullptr && outScreen != nullptr) {
      *outScreen = s->definition;
   }
   return s != nullptr;
}

// Goes through global space: the window point is mapped there first, then matched to a screen as
// in SWBQuery_FindScreen. outPoint is therefore relative to the screen found, which need not be
// the window's source screen.
extern "C" bool SWBQuery_FindScreenForWindowPoint(uint32_t windowId, const QPoint *point, bool clamp,
                                                  SWBScreenDef *outScreen, QPoint *outPoint)
{
   Locked l;
   QPoint g;
   if (!WindowPointToGlobal(windowId, *point, &g)) {
      return false;
   }
   const SWBScreen *s = NearestScreen(g, clamp, outPoint);
   if (s != nullptr && outScreen != nullptr) {
      *outScreen = s->definition;
   }
   return s != nullptr;
}

extern "C" bool SWBQuery_MapWindowPointToGlobal(uint32_t windowId, const QPoint *point, QPoint *out)
{
   Locked l;
   return WindowPointToGlobal(windowId, *point, out);
}

extern "C" bool SWBQuery_MapWindowPointToHost(uint32_t windowId, const QPoint *point, QPoint *out)
{
   Locked l;
   const SWBWindow *w = SWBWindow_GetWindow(windowId);
   // The mapping is a plain shift by the host origin, without scaling, so a window that has no
   // origin cannot be mapped.
   if (w == nullptr || (w->def.flags & SWB_WINDOW_HAS_ORIGIN) == 0) {
      return false;
   }
   *out = Moved(*point, w->def.hostOrigin.x, w->def.hostOrigin.y);
   return true;
}

// Finds the window of a group that lies under a host point, or else the nearest one. windowId
// names the window to start from and is overwritten with the one chosen. On failure windowId, out
// and flags keep their old values.
extern "C" bool SWBQuery_MapHostPointToWindow(const QPoint *hostPoint, uint32_t *windowId, QPoint *out,
                                              uint32_t *flags)
{
   Locked l;
   const SWBWindow *start = SWBWindow_GetWindow(*windowId);
   if (start == nullptr) {
      return false;
   }
   bool found = false, onEdge = false, nearEdge = false;
   int32_t best = INT32_MAX;
   uint32_t bits = 0;
   uint32_t resultId = SWB_INVALID_ID;
   QPoint resultPoint{};
   WalkGroup(start, [&](const SWBWindow *w) {
      bits |= SWB_HOSTPT_EXAMINED;
      // Skipped as a target, though the window still counts as examined in the flags.
      if ((w->def.flags & SWB_WINDOW_HAS_ORIGIN) == 0) {
         return true;
      }
      QRect host;
      Rect_Translate(&host, &w->def.destRect, &w->def.hostOrigin);
      int32_t d = Rect_PointDistance(&host, hostPoint);
      bool isStart = w == start;
      if (d > 0) {
         nearEdge = nearEdge || d == 1;
      } else if (d == 0) {
         onEdge = true;
         // The start window sets more bits than the other windows of its group, so the caller can
         // tell whether its own window was hit. Bits gather over the windows visited, not just the
         // one chosen.
         bits |= isStart ? 0x0F : 0x05;
      } else {
         bits |= isStart ? 0x07 : 0x05;
      }
      // The strict comparison keeps the window met first on a tie, which favours the start window.
      if (d < best) {
         best = d;
         found = true;
         resultId = w->def.id;
         Rect_ApplyDiffToPoint(&resultPoint, hostPoint, &host, &w->def.destRect);
         // Only a point strictly inside ends the walk. At distance 0 it goes on, because a later
         // window may contain the point properly.
         if (d < 0) {
            return false;
         }
      }
      return true;
   });
   if (!found) {
      return false;
   }
   *windowId = resultId;
   *out = resultPoint;
   // The extra flag needs a window whose edge holds the point and no visited window at distance 1,
   // that is, no neighbour directly beside that edge.
   if (flags != nullptr) {
      *flags = bits | (onEdge && !nearEdge ? (uint32_t)SWB_HOSTPT_EDGE_ALONE : 0u);
   }
   return true;
}

extern "C" bool SWBQuery_GetWindow(uint32_t windowId, SWBWindowDef *out)
{
   Locked l;
   const SWBWindow *w = SWBWindow_GetWindow(windowId);
   if (w == nullptr) {
      return false;
   }
   CopyWindowDef(w, out);
   return true;
}

extern "C" bool SWBQuery_IsWindowScaled(uint32_t windowId)
{
   Locked l;
   const SWBWindow *w = SWBWindow_GetWindow(windowId);
   // Compares sizes only; a window that is merely moved is not scaled. An unknown window also
   // gives false.
   return w != nullptr && !(SWBRect_Width(&w->def.destRect) == SWBRect_Width(&w->def.srcRect) &&
                            SWBRect_Height(&w->def.destRect) == SWBRect_Height(&w->def.srcRect));
}

extern "C" bool SWBQuery_GetScreen(uint32_t screenId, SWBScreenDef *out)
{
   Locked l;
   const SWBScreen *s = SWBScreen_GetScreen(screenId);
   if (s == nullptr) {
      return false;
   }
   *out = s->definition;
   return true;
}

extern "C" bool SWBQuery_IsWindowAlone(uint32_t windowId)
{
   Locked l;
   const SWBWindow *w = SWBWindow_GetWindow(windowId);
   if (w == nullptr) {
      return false;
   }
   const SWBWindow *next = SWBWindow_GetNextInGroup(w);
   // A window alone in its ring is its own successor.
   return next != nullptr && next->def.id == w->def.id;
}

extern "C" bool SWBQuery_IsPointInUngrabRegion(uint32_t windowId, const QPoint *point)
{
   Locked l;
   const SWBWindow *w = SWBWindow_GetWindow(windowId);
   if (w == nullptr || w->def.ungrabRegion == nullptr) {
      return false;
   }
   const SWBClipObject *c = w->def.ungrabRegion;
   for (uint32_t i = 0; i < c->count; i++) {
      if (Rect_ContainsPoint(&c->rects[i], point)) {
         return true;
      }
   }
   return false;
}

// Converts the point to global space, then takes the first window in ring order, from windowId on,
// whose source rectangle contains it. With SWB_INVALID_ID as screenId the point is taken as global
// already. outDef and out are written only on success.
extern "C" bool SWBQuery_MapScreenPointToWindow(uint32_t screenId, const QPoint *point, uint32_t windowId,
                                                SWBWindowDef *outDef, QPoint *out)
{
   Locked l;
   QPoint gp = *point;
   if (screenId != SWB_INVALID_ID) {
      const SWBScreen *s = SWBScreen_GetScreen(screenId);
      if (s == nullptr) {
         return false;
      }
      gp = Moved(*point, s->definition.x, s->definition.y);
   }
   const SWBWindow *start = SWBWindow_GetWindow(windowId);
   if (start == nullptr) {
      return false;
   }
   bool found = false;
   WalkGroup(start, [&](const SWBWindow *w) {
      QRect r = w->def.srcRect;
      if (w->def.srcScreenId != SWB_INVALID_ID) {
         const SWBScreen *s = SWBScreen_GetScreen(w->def.srcScreenId);
         if (s == nullptr) {
            // A window whose source screen is gone is passed over; the rest of the group can still
            // match.
            return true;
         }
         QPoint o{s->definition.x, s->definition.y};
         Rect_Translate(&r, &w->def.srcRect, &o);
      }
      if (!Rect_ContainsPoint(&r, &gp)) {
         return true;
      }
      // Both r and gp are global here, so the scaling leads straight to the window's destination
      // space.
      Rect_ScalePoint(&r, &w->def.destRect, &gp, out, true);
      CopyWindowDef(w, outDef);
      found = true;
      return false;
   });
   return found;
}

extern "C" bool SWBQuery_MapGlobalPointToWindow(const QPoint *point, uint32_t windowId, SWBWindowDef *outDef,
                                                QPoint *out)
{
   // Takes no lock here, because the called query takes it.
   return SWBQuery_MapScreenPointToWindow(SWB_INVALID_ID, point, windowId, outDef, out);
}

// ---------------------------------------------------------------- unlocked queries

extern "C" void SWBQuery_GetScreensUnion(QRect *out)
{
   // Stays the empty rectangle when there are no screens. Like the other queries in this part it
   // takes no lock, so the caller must keep the screens from changing meanwhile.
   QRect u{0, 0, 0, 0};
   for (uint32_t id = 0; id < SWB_MAX_SCREENS; id++) {
      const SWBScreen *s = SWBScreen_GetScreen(id);
      if (s != nullptr) {
         QRect r;
         SWBScreen_GetRect(s, &r);
         Rect_Union(&u, &u, &r);
      }
   }
   *out = u;
}

extern "C" void SWBQuery_ScreenToGlobalPoint(const SWBScreen *screen, const QPoint *point, QPoint *out)
{
   *out = Moved(*point, screen->definition.x, screen->definition.y);
}

extern "C" bool SWBQuery_PointToNormalized(const QPoint *point, const QRect *rect, bool clamp, QPoint *out)
{
   int64_t x = point->x, y = point->y;
   if (clamp) {
      // The lower bound is applied last, so an empty rectangle yields its left edge instead of
      // right - 1.
      x = std::max<int64_t>(std::min<int64_t>(x, (int64_t)rect->right - 1), rect->left);
      y = std::max<int64_t>(std::min<int64_t>(y, (int64_t)rect->bottom - 1), rect->top);
   } else if (x < rect->left || x >= rect->right || y < rect->top || y >= rect->bottom) {
      return false;
   }
   int64_t w = SWBRect_Width(rect), h = SWBRect_Height(rect);
   // Adding 32767 aims near the middle of a pixel, so that the truncating way back finds the same
   // pixel. For 0..1920, x = 960 gives 62946367 / 1920 = 32784, and SWBQuery_NormalizedToPoint
   // turns that into 32784 * 1920 / 65535 = 960. The test for an empty rectangle avoids a division
   // by zero.
   int64_t nx = rect->left < rect->right ? ((x - rect->left) * 65535 + 32767) / w : 0;
   int64_t ny = rect->top < rect->bottom ? ((y - rect->top) * 65535 + 32767) / h : 0;
   *out = QPoint{SWB_Sat(nx), SWB_Sat(ny)};
   return true;
}

extern "C" bool SWBQuery_NormalizedToPoint(const QPoint *point, const QRect *rect, bool clamp, QPoint *out)
{
   int64_t nx = point->x, ny = point->y;
   if (clamp) {
      nx = std::min<int64_t>(std::max<int64_t>(nx, 0), 65535);
      ny = std::min<int64_t>(std::max<int64_t>(ny, 0), 65535);
   } else if ((uint32_t)point->x > 65535 || (uint32_t)point->y > 65535) {
      return false;
   }
   int64_t w = SWBRect_Width(rect), h = SWBRect_Height(rect);
   int64_t x = rect->left < rect->right ? rect->left + nx * w / 65535 : rect->left;
   int64_t y = rect->top < rect->bottom ? rect->top + ny * h / 65535 : rect->top;
   *out = QPoint{SWB_Sat(x), SWB_Sat(y)};
   return true;
}

extern "C" bool SWBQuery_GetWindowGlobalSrcRect(const SWBWindowDef *window, QRect *out)
{
   if (window->srcScreenId == SWB_INVALID_ID) {
      *out = window->srcRect;
      return true;
   }
   const SWBScreen *s = SWBScreen_GetScreen(window->srcScreenId);
   if (s == nullptr) {
      *out = QRect{0, 0, 0, 0};
      return false;
   }
   int64_t left = (int64_t)s->definition.x + window->srcRect.left;
   int64_t top = (int64_t)s->definition.y + window->srcRect.top;
   *out = QRect{SWB_Sat(left), SWB_Sat(top), SWB_Sat(left + SWBRect_Width(&window->srcRect)),
                SWB_Sat(top + SWBRect_Height(&window->srcRect))};
   return true;
}

extern "C" void SWBQuery_GetWindowPixelRect(const SWBWindowDef *window, QRect *out)
{
   int64_t s = window->pixelScale;
   // Position and size are both scaled: left 10 and width 100 at scale 2 give 20..220.
   int64_t left = (int64_t)window->destRect.left * s;
   int64_t top = (int64_t)window->destRect.top * s;
   *out = QRect{SWB_Sat(left), SWB_Sat(top), SWB_Sat(left + (int64_t)SWBRect_Width(&window->destRect) * s),
                SWB_Sat(top + (int64_t)SWBRect_Height(&window->destRect) * s)};
}

extern "C" void SWBQuery_GetHostWindowPixelRect(const SWBWindowDef *window, QRect *out)
{
   int64_t s = window->pixelScale;
   *out = QRect{0, 0, SWB_Sat((int64_t)window->hostWidth * s), SWB_Sat((int64_t)window->hostHeight * s)};
}

extern "C" void SWBQuery_MapDestRectToPixels(const SWBWindowDef *window, const QRect *rect, QRect *out)
{
   QRect pixels;
   SWBQuery_GetWindowPixelRect(window, &pixels);
   // Maps between the same rectangle in two units; SWBQuery_MapPixelRectToDest swaps the two for
   // the way back.
   Rect_ScaleRect(&window->destRect, &pixels, rect, out, true);
}

extern "C" void SWBQuery_MapPixelRectToDest(const SWBWindowDef *window, const QRect *rect, QRect *out)
{
   QRect pixels;
   SWBQuery_GetWindowPixelRect(window, &pixels);
   Rect_ScaleRect(&pixels, &window->destRect, rect, out, true);
}

// Maps a screen rectangle to the part of the window that shows it. out is cleared before rect is
// read, so the two must be different objects. outClipped is written only on success.
extern "C" bool SWBQuery_MapScreenRectToWindow(uint32_t screenId, const QRect *rect, const SWBWindowDef *window,
                                               QRect *out, QRect *outClipped)
{
   *out = QRect{0, 0, 0, 0};
   if (Rect_IsEmpty(rect)) {
      return false;
   }
   QRect g = *rect;
   if (screenId != SWB_INVALID_ID) {
      const SWBScreen *s = SWBScreen_GetScreen(screenId);
      if (s == nullptr) {
         return false;
      }
      QPoint o{s->definition.x, s->definition.y};
      Rect_Translate(&g, rect, &o);
   }
   // A window tied to one screen accepts rectangles of that screen only, so a global rectangle is
   // refused for it. A window with a global source accepts both kinds.
   if (window->srcScreenId != screenId && window->srcScreenId != SWB_INVALID_ID) {
      return false;
   }
   QRect src;
   if (!SWBQuery_GetWindowGlobalSrcRect(window, &src)) {
      return false;
   }
   // The same rectangle as g, but in the caller's coordinates. Both go into the clipping: g is
   // scaled afterwards, and this one is handed back through outClipped.
   QRect clippedInput = *rect;
   if (!Rect_IntersectPair(&g, &src, &clippedInput)) {
      return false;
   }
   QRect scaled;
   Rect_ScaleRect(&src, &window->destRect, &g, &scaled, true);
   // Rounding can push the scaled edges past the window, so the result is cut to it again.
   if (!Rect_Intersect(out, &scaled, &window->destRect)) {
      return false;
   }
   if (outClipped != nullptr) {
      *outClipped = clippedInput;
   }
   return true;
}

// Shared by the destination and pixel versions; space is the window's rectangle in the unit that
// rect uses. The rectangle is cut to space, scaled to the global source and cut to the screen.
// What remains is scaled back to give outCovered, the part of the window that the screen really
// supplies. out and outCovered are cleared first, so neither may be the same object as rect.
static bool WindowRectToScreen(const SWBWindowDef *window, const QRect &space, const QRect *rect, uint32_t screenId,
                               bool round, QRect *out, QRect *outCovered)
{
   *out = QRect{0, 0, 0, 0};
   if (outCovered != nullptr) {
      *outCovered = QRect{0, 0, 0, 0};
   }
   QRect src;
   if (Rect_IsEmpty(rect) || !SWBQuery_GetWindowGlobalSrcRect(window, &src)) {
      return false;
   }
   QRect d1;
   if (!Rect_Intersect(&d1, rect, &space)) {
      return false;
   }
   QRect s1;
   Rect_ScaleRect(&space, &src, &d1, &s1, round);
   // This screen need not be the window's source screen: a window with a global source may span
   // several, and the caller asks for one at a time.
   const SWBScreen *s = SWBScreen_GetScreen(screenId);
   if (s == nullptr) {
      return false;
   }
   QRect screenRect, clipped;
   SWBScreen_GetRect(s, &screenRect);
   if (!Rect_MapRect(&screenRect, &s1, out, &clipped)) {
      *out = QRect{0, 0, 0, 0};
      return false;
   }
   QRect covScaled, cov;
   // clipped is still in global coordinates, unlike out, so it can be scaled back from src.
   Rect_ScaleRect(&src, &space, &clipped, &covScaled, round);
   if (!Rect_Intersect(&cov, &covScaled, &space)) {
      *out = QRect{0, 0, 0, 0};
      return false;
   }
   if (outCovered != nullptr) {
      *outCovered = cov;
   }
   return true;
}

extern "C" bool SWBQuery_MapWindowRectToScreen(const SWBWindowDef *window, const QRect *rect, uint32_t screenId,
                                               QRect *out, QRect *outCovered)
{
   // Rounds in both directions; the pixel version leaves that choice to its caller.
   return WindowRectToScreen(window, window->destRect, rect, screenId, true, out, outCovered);
}

extern "C" bool SWBQuery_MapWindowPixelRectToScreen(const SWBWindowDef *window, const QRect *rect, uint32_t screenId,
                                                    bool round, QRect *out, QRect *outCovered)
{
   QRect pixels;
   SWBQuery_GetWindowPixelRect(window, &pixels);
   return WindowRectToScreen(window, pixels, rect, screenId, round, out, outCovered);
}

// Returns the screen that the window's source covers exactly. A source that shows only part of a
// screen, or reaches beyond it, gives SWB_INVALID_ID.
extern "C" uint32_t SWBQuery_GetWindowScreen(const SWBWindowDef *window)
{
   QRect src;
   if (!SWBQuery_GetWindowGlobalSrcRect(window, &src)) {
      src = QRect{0, 0, 0, 0};
   }
   if (window->srcScreenId != SWB_INVALID_ID) {
      const SWBScreen *s = SWBScreen_GetScreen(window->srcScreenId);
      if (s == nullptr) {
         return SWB_INVALID_ID;
      }
      QRect r;
      SWBScreen_GetRect(s, &r);
      return Rect_IsEqual(&r, &src) ? window->srcScreenId : SWB_INVALID_ID;
   }
   for (uint32_t id = 0; id < SWB_MAX_SCREENS; id++) {
      const SWBScreen *s = SWBScreen_GetScreen(id);
      if (s != nullptr) {
         QRect r;
         SWBScreen_GetRect(s, &r);
         // With several screens at the same place and size, the lowest id wins.
         if (Rect_IsEqual(&r, &src)) {
            return id;
         }
      }
   }
   return SWB_INVALID_ID;
}
