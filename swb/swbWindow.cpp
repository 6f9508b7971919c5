// SWB windows: the table and its lookups, definition checks, the host-origin
// checks of the 1 Hz poll, the log line and destruction (not available here).
#include <algorithm>
#include <cstring>

#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "swb/swbInt.h"

// Looks up windows in gSWB.windows, checks their definitions and answers queries about host points
// and rectangles. Validation works in pixels, after scaling by pixelScale, and stops at the first
// failed test, which it logs and counts. Copying the window bits, searching by host point and
// reading a rectangle take the SWB lock themselves, while the plain lookups leave locking to the
// caller. Destroying a window fails a VERIFY, so the paths that destroy windows complete only when
// they find none to destroy.
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_WindowID);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_GroupID);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_HostWindow);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_PixelScale);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_DestRect);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_DestLocation);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_SrcRect);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_HostPixelRect);
QELSTAT_DEFINE_COUNTER(SWBWindow_Error_HostDestMismatch);
QELSTAT_DEFINE_COUNTER(SWBWindow_Valid);
QELSTAT_DECLARE_COUNTER(QELHostEvents_Lock);

namespace {

// One throttle for the nine validation messages.
LogThrottle gValidateThrottle;

}  // namespace

extern "C" int32_t SWBRect_Width(const QRect *r)
{
   // An empty or inverted rectangle has width 0. The difference is taken in 64 bits because edges
   // of -2000000000 and 2000000000 lie 4000000000 apart, more than an int32_t holds.
   return r->left < r->right ? SWB_Sat((int64_t)r->right - r->left) : 0;
}

extern "C" int32_t SWBRect_Height(const QRect *r)
{
   return r->top < r->bottom ? SWB_Sat((int64_t)r->bottom - r->top) : 0;
}

extern "C" SWBWindow *SWBWindow_GetWindow(uint32_t id)
{
   if (id == SWB_INVALID_ID || id >= DimArray_Count(&gSWB.windows)) {
      return nullptr;
   }
   return static_cast<SWBWindow *>(DimArray_Get(&gSWB.windows, id));
}

extern "C" const BitVector *SWBWindow_GetWindowBits(void)
{
   return gSWB.windows.present;
}

extern "C" BitVector *SWBWindow_CopyWindowBits(void)
{
   SWB_Lock();
   // The copy is made under the lock so that it shows one consistent state, and it belongs to the
   // caller. With no bit vector yet, an empty one is returned instead of null.
   BitVector *copy = gSWB.windows.present != nullptr ? BitVector_SafeDuplicate(gSWB.windows.present)
                                                     : BitVector_SafeAlloc(0);
   SWB_Unlock();
   return copy;
}

extern "C" SWBWindow *SWBWindow_GetNextInGroup(const SWBWindow *window)
{
   // The link is an id and not a pointer, so SWB_INVALID_ID or an id past the table ends the chain
   // with nullptr.
   return SWBWindow_GetWindow(window->nextInGroup);
}

extern "C" bool SWBWindow_GetHostOrigin(const SWBWindow *window, QPoint *out)
{
   // On failure the output point is left untouched, so callers must test the result before using
   // it.
   if ((window->def.flags & SWB_WINDOW_HAS_ORIGIN) == 0) {
      if (QEL_BUILD_DEBUG) {
         Warning("QEL failed to receive host origin for QELWindowId: %d.\n", (int)window->def.id);
      }
      return false;
   }
   *out = window->def.hostOrigin;
   return true;
}

extern "C" uint32_t SWBWindow_GetDefaultWindow(void)
{
   if (gSWB.windows.present == nullptr) {
      return SWB_INVALID_ID;
   }
   uint32_t flagged = SWB_INVALID_ID;
   uint32_t lowest = SWB_INVALID_ID;
   // The first window visited is kept as a fallback, and one with SWB_WINDOW_FLAG_1 ends the walk
   // and wins. If 2 and 5 are visited in that order and only 5 has the flag, the result is 5; if
   // neither has it, 2.
   ForEachWindow([&](SWBWindow *w) {
      if (lowest == SWB_INVALID_ID) {
         lowest = w->def.id;
      }
      if (w->def.flags & SWB_WINDOW_FLAG_1) {
         flagged = w->def.id;
         return false;
      }
      return true;
   });
   return flagged != SWB_INVALID_ID ? flagged : lowest;
}

// D: destRect times the pixel scale, in 64 bits and saturated.
static QRect PixelRect(const SWBWindowDef *w)
{
   int64_t s = w->pixelScale;
   // With a scale of 2, a destRect running from 100 to 300 becomes 200 to 600.
   int64_t left = (int64_t)w->destRect.left * s;
   int64_t top = (int64_t)w->destRect.top * s;
   return QRect{SWB_Sat(left), SWB_Sat(top), SWB_Sat(left + (int64_t)SWBRect_Width(&w->destRect) * s),
                SWB_Sat(top + (int64_t)SWBRect_Height(&w->destRect) * s)};
}

// The host window's area in pixels, starting at 0,0. A destRect is compared with it directly, so
// it must be relative to the host window.
static QRect HostPixelRect(const SWBWindowDef *w)
{
   int64_t s = w->pixelScale;
   return QRect{0, 0, SWB_Sat((int64_t)w->hostWidth * s), SWB_Sat((int64_t)w->hostHeight * s)};
}

// A rectangle whose edges were saturated does not describe the window.
static bool Saturated(const QRect &r)
{
   // An edge that truly lies at INT32_MIN or INT32_MAX cannot be told from a saturated one and is
   // treated the same.
   return r.left == INT32_MIN || r.left == INT32_MAX || r.top == INT32_MIN || r.top == INT32_MAX ||
          r.right == INT32_MIN || r.right == INT32_MAX || r.bottom == INT32_MIN || r.bottom == INT32_MAX;
}

// Expands to four arguments and evaluates its own argument several times, taking its address, so
// pass a plain variable or field.
#define XYWH(r) (r).left, (r).top, SWBRect_Width(&(r)), SWBRect_Height(&(r))

extern "C" bool SWBWindow_ValidateWindow(const SWBWindow *window)
{
   const SWBWindowDef *w = &window->def;
   uint32_t max = SWB_MaxTextureSize();
   // Restarting the count whenever logging is turned up keeps earlier failures from using up the
   // throttle that all these messages share.
   if (SWB_LogLevel() != 0) {
      gValidateThrottle.count = 0;
   }
   if (w->id > SWB_MAX_WINDOWS - 1) {
      LogThrottled(&gValidateThrottle, "SWBWindow: Window validation failed: invalid window id %u.\n", w->id);
      QELSTAT_INC(SWBWindow_Error_WindowID);
      return false;
   }
   // The sum wraps, so a group id of 0xFFFFFFFF becomes 0 and passes, while the same value fails
   // as a window id above. Otherwise SWB_MAX_WINDOWS - 1 is the highest id accepted.
   if (w->groupId + 1 > SWB_MAX_WINDOWS) {
      LogThrottled(&gValidateThrottle, "SWBWindow: Window #%u validation failed: invalid group id %u.\n", w->id,
                   w->groupId);
      QELSTAT_INC(SWBWindow_Error_GroupID);
      return false;
   }
   if (w->hostWindow == 0 && w->hostSurface == 0) {
      LogThrottled(&gValidateThrottle, "SWBWindow: Window #%u validation failed: no valid host window or host surface.\n",
                   w->id);
      QELSTAT_INC(SWBWindow_Error_HostWindow);
      return false;
   }
   // A scale of 0 would make every scaled rectangle empty and be reported as a bad dest rect, so
   // it is caught first with its own message.
   if (w->pixelScale == 0) {
      LogThrottled(&gValidateThrottle, "SWBWindow: Window #%u validation failed: invalid pixel scale %u.\n", w->id,
                   w->pixelScale);
      QELSTAT_INC(SWBWindow_Error_PixelScale);
      return false;
   }
   QRect d = PixelRect(w);
   // This limits the size only; a small rectangle far from the origin still passes and is left to
   // the location test.
   if (Rect_IsEmpty(&d) || (uint32_t)SWBRect_Width(&d) > max || (uint32_t)SWBRect_Height(&d) > max || Saturated(d)) {
      LogThrottled(&gValidateThrottle,
                   "SWBWindow: Window #%u validation failed: invalid dest rect dest XYWH(%d, %d, %d, %d), "
                   "pixelScale=%u, pixel XYWH(%d, %d, %d, %d), maxWindowSize=%d.\n",
                   w->id, XYWH(w->destRect), w->pixelScale, XYWH(d), (int)max);
      QELSTAT_INC(SWBWindow_Error_DestRect);
      return false;
   }
   // Each edge must lie between -max and max. With a max of 8192, a rectangle from 8000 to 9000 is
   // narrow enough but fails here. Capping max at INT32_MAX keeps the casts and the negation in
   // range.
   QRect limit{-(int32_t)std::min<uint32_t>(max, INT32_MAX), -(int32_t)std::min<uint32_t>(max, INT32_MAX),
               (int32_t)std::min<uint32_t>(max, INT32_MAX), (int32_t)std::min<uint32_t>(max, INT32_MAX)};
   if (!Rect_ContainsRect(&limit, &d)) {
      LogThrottled(&gValidateThrottle,
                   "SWBWindow: Window #%u definition failed: invalid dest location dest XYWH(%d, %d, %d, %d), "
                   "pixelScale=%u, pixel XYWH(%d, %d, %d, %d), maxWindowSize=%d.\n",
                   w->id, XYWH(w->destRect), w->pixelScale, XYWH(d), (int)max);
      QELSTAT_INC(SWBWindow_Error_DestLocation);
      return false;
   }
   const QRect &s = w->srcRect;
   // Unsigned subtraction gives the true distance where a signed one would overflow: -2000000000
   // to 2000000000 yields 4000000000, which the tests below reject. The source is not scaled and
   // has limits of its own.
   uint32_t sw = (uint32_t)s.right - (uint32_t)s.left;
   uint32_t sh = (uint32_t)s.bottom - (uint32_t)s.top;
   if (Rect_IsEmpty(&s) || sw > 0x7FFFFFFEu || sh > 0x7FFFFFFEu || sw > SWB_MAX_SOURCE_WIDTH ||
       sh > SWB_MAX_SOURCE_HEIGHT) {
      LogThrottled(&gValidateThrottle,
                   "SWBWindow: Window #%u validation failed: invalid source rect XYWH (%d, %d, %d, %d), "
                   "maxWindowSize=%d.\n",
                   w->id, XYWH(s), (int)max);
      QELSTAT_INC(SWBWindow_Error_SrcRect);
      return false;
   }
   QRect hp = HostPixelRect(w);
   if (Rect_IsEmpty(&hp) || (uint32_t)SWBRect_Width(&hp) > max || (uint32_t)SWBRect_Height(&hp) > max ||
       Saturated(hp)) {
      LogThrottled(&gValidateThrottle,
                   "SWBWindow: Window #%u validation failed: invalid host window pixelScale=%u, "
                   "pixel XYWH(%d, %d, %d, %d), maxWindowSize=%d.\n",
                   w->id, w->pixelScale, XYWH(hp), (int)max);
      QELSTAT_INC(SWBWindow_Error_HostPixelRect);
      return false;
   }
   // The host area starts at 0,0, so a negative dest edge that passed the location test fails
   // here. With a host width of 800 and a scale of 2 the right edge may reach 1600, so a destRect
   // ending at 801 is rejected, as it scales to 1602.
   if (!Rect_ContainsRect(&hp, &d)) {
      LogThrottled(&gValidateThrottle,
                   "SWBWindow: Window #%u validation failed: dest larger than hostWindow pixelScale=%u, "
                   "dest XYWH(%d, %d, %d, %d), hostWindow XYWH(%d, %d, %d, %d)\n",
                   w->id, w->pixelScale, XYWH(d), XYWH(hp));
      QELSTAT_INC(SWBWindow_Error_HostDestMismatch);
      return false;
   }
   QELSTAT_INC(SWBWindow_Valid);
   return true;
}

extern "C" bool SWBWindow_CheckOrigin(const SWBWindow *window)
{
   const SWBWindowDef *w = &window->def;
   // Only a window with both flags set needs a host origin; any other passes without a warning.
   if ((w->flags & (SWB_WINDOW_FLAG_1 | SWB_WINDOW_FLAG_2)) != (SWB_WINDOW_FLAG_1 | SWB_WINDOW_FLAG_2)) {
      return true;
   }
   if ((w->flags & SWB_WINDOW_HAS_ORIGIN) == 0) {
      Warning("SWBWindow: QELWindowId: %u, UI did not provide window origin\n", w->id);
      return false;
   }
   if (!w->originDetermined) {
      Warning("SWBWindow: QELWindowId: %u, could not determine window origin\n", w->id);
      return false;
   }
   return true;
}

extern "C" void SWBWindow_CheckAllOrigins(void)
{
   ForEachWindow([](SWBWindow *w) {
      // The result is dropped because the check is run here for its warnings, and one failure must
      // not stop the walk.
      SWBWindow_CheckOrigin(w);
      return true;
   });
}

extern "C" void SWBWindow_1HzPoll(uint32_t tick)
{
   // Ticks 0, 4 and 8 do the check; the others return before taking the QEL lock.
   if (tick % 4 != 0) {
      return;
   }
   QEL_Lock();
   SWBWindow_CheckAllOrigins();
   QEL_Unlock();
}

extern "C" void SWBWindow_LogWindow(const SWBWindow *window, uint32_t event)
{
   const SWBWindowDef *w = &window->def;
   // The first matching test names the event, so 0x9 is logged as Defined even though it also has
   // a SourceChange bit.
   const char *name = (event & 0x1)    ? "Defined"
                      : (event & 0x2)  ? "Destroyed"
                      : (event & 0x18) ? "SourceChange"
                      : (event & 0x60) ? "DestChange"
                                       : "Event";
   Log("SWBWindow: Window %d %s: src screenId=%d, src xywh(%d, %d, %d, %d) dest xywh(%d, %d, %d, %d) "
       "pixelScale=%d, flags=0x%X\n",
       (int)w->id, name, (int)w->srcScreenId, XYWH(w->srcRect), XYWH(w->destRect), (int)w->pixelScale, w->flags);
}

extern "C" void SWBWindow_DestroyWindow(SWBWindow *)
{
   // Windows are never defined in the sandbox role.
   VERIFY(false);
}

extern "C" void SWBWindow_DestroyAllWindows(void)
{
   ForEachWindow([](SWBWindow *w) {
      SWBWindow_DestroyWindow(w);
      return true;
   });
   SWB_Lock();
   // With a count of 0, SWBWindow_GetWindow returns nullptr for any id, so no caller can reach an
   // old entry through it.
   DimArray_SetCount(&gSWB.windows, 0);
   DimArray_Trim(&gSWB.windows);
   SWB_Unlock();
}

extern "C" void SWB_ProcessAction(void)
{
   QELSTAT_INC(QELHostEvents_Lock);
   // The host events lock is taken before the QEL lock and released after it. Code that needs both
   // must keep this order or risk a deadlock.
   MXUser_AcquireExclLock(qelHostEventsLock);
   QEL_Lock();
   ForEachWindow([](SWBWindow *w) {
      if (w->def.flags & SWB_WINDOW_DESTROY_PENDING) {
         SWBWindow_DestroyWindow(w);
      }
      return true;
   });
   QEL_Unlock();
   MXUser_ReleaseExclLock(qelHostEventsLock);
}

// ---------------------------------------------------------------- pointer clip

extern "C" SWBWindowHit SWBWindow_FindAtHostPoint(int32_t x, int32_t y)
{
   SWBWindowHit hit{false, true, SWB_INVALID_ID};
   int32_t best = INT32_MAX;
   QPoint p{x, y};
   SWB_Lock();
   ForEachWindow([&](SWBWindow *w) {
      // Without an origin a window cannot be placed in host coordinates, so it is never a
      // candidate.
      if ((w->def.flags & SWB_WINDOW_HAS_ORIGIN) == 0) {
         return true;
      }
      QRect host;
      // Adding the origin moves destRect into host coordinates: 10 to 110 with an origin of 500
      // becomes 510 to 610.
      Rect_Translate(&host, &w->def.destRect, &w->def.hostOrigin);
      int32_t d = Rect_PointDistance(&host, &p);
      // The nearest window wins even when the point lies outside all of them. The strict
      // comparison keeps the first one visited on a tie, and testing found accepts the first
      // candidate at whatever distance.
      if (!hit.found || d < best) {
         hit.found = true;
         hit.window = w->def.id;
         best = d;
      }
      return true;
   });
   SWB_Unlock();
   return hit;
}

extern "C" bool SWBWindow_ConvertHostPoint(uint32_t window, int32_t *x, int32_t *y)
{
   // The query gets a local copy of the id, and the caller's x and y are overwritten only when the
   // mapping succeeds.
   uint32_t id = window;
   QPoint host{*x, *y}, out{};
   if (!SWBQuery_MapHostPointToWindow(&host, &id, &out, nullptr)) {
      return false;
   }
   *x = out.x;
   *y = out.y;
   return true;
}

extern "C" bool SWBWindow_GetRect(uint32_t window, int32_t rect[4])
{
   SWB_Lock();
   SWBWindow *w = SWBWindow_GetWindow(window);
   // The edges are copied while the lock is held, unscaled and in the order left, top, right,
   // bottom. For an unknown window the array stays as it was.
   if (w != nullptr) {
      rect[0] = w->def.destRect.left;
      rect[1] = w->def.destRect.top;
      rect[2] = w->def.destRect.right;
      rect[3] = w->def.destRect.bottom;
   }
   SWB_Unlock();
   // After unlocking, the pointer is only compared with null and no longer followed.
   return w != nullptr;
}
