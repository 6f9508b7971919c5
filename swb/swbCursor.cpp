// The SWB cursor: position store and notices, validation of guest cursor
// images, the scaled-cursor gate, window scale and action 11.
#include <cmath>
#include <cstring>

#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "swb/swbCursor.h"

// Keeps the cursor's position and size limit, checks guest images before they enter the cursor
// cache, and tells the input, host-cursor and console modules about changes. Position changes are
// announced at once by the caller's thread, under qelLock. Shape and palette changes only update
// the cache and post an action, whose handler later takes the locks and sends the notices.
// Power-on must come first, since it sets the size limit that images are checked against.
QELSTAT_DEFINE_COUNTER(SWBCursor_SetCursorPos);
QELSTAT_DEFINE_COUNTER(SWBCursor_SetCursorShape_Invalid);
QELSTAT_DEFINE_COUNTER(SWBCursor_ProcessAction);

void QELInput_Lock(void);
void QELInput_Unlock(void);
void QELConsoleMgr_CursorPosChanged(void);
void QELConsoleMgr_CursorChanged(void);

namespace {

struct SWBCursorState {
   uint8_t powered;
   SWBCursorPos position;
   uint32_t maxCursorSize;
};

SWBCursorState gCursor;

// Defers the shape notices to SWBCursor_ProcessAction, so the posting code need not take the input
// lock.
void PostCursorAction(void)
{
   QELThread_PostActions(1u << QELACTION_SWB_CURSOR, false);
}

// An image's plane at bpp bits per pixel, in 64 bits (the base layer answers
// 0xFFFFFFFF when the size does not fit 32 bits, which every limit refuses).
uint64_t PlaneSize(const RasterCursor *image, uint32_t bpp)
{
   return Raster_CalculateCursorSize(image->width, image->height, bpp);
}

// Width (or height) of [lo, hi) as a double, 0 when empty.
double Extent(int32_t lo, int32_t hi)
{
   if (lo >= hi) {
      return 0.0;
   }
   // Subtracting in 64 bits avoids overflow: from -2000000000 to 2000000000 is 4000000000, which
   // is then capped at 2147483647.
   int64_t d = (int64_t)hi - lo;
   return d > INT32_MAX ? 2147483647.0 : (double)d;
}

// False for zero, subnormals, infinities and NaN, so none of them can be used as a scale.
bool IsNormal(double v)
{
   return std::isnormal(v);
}

}  // namespace

extern "C" {

void SWBCursor_PowerOn(void)
{
   Log_Module(SWBCURSOR_LOG_MODULE, LOG_LEVEL_INFO, "QEL SWBCursor: Powering on SWBCursor\n");
   std::memset(&gCursor, 0, sizeof gCursor);
   uint32_t maxTexture = SWB_MaxTextureSize();
   // Sampled once here; a later change of the renderer's texture limit has no effect until the
   // next power-on.
   gCursor.maxCursorSize = maxTexture < SWBCURSOR_MAX_SIZE ? maxTexture : SWBCURSOR_MAX_SIZE;
   gCursor.position.screenId = -1;
   gCursor.powered = 1;
   SWBCursorCache_Init();
}

void SWBCursor_PowerOff(void)
{
   gCursor.powered = 0;
   SWBCursorCache_Exit();
}

// The caller holds qelLock. An unchanged position returns early, without notices or a counter
// increment.
void SWBCursor_SetCursorPos(const SWBCursorPos *pos)
{
   ASSERT(QEL_IsLocked());
   SWBCursorPos &cur = gCursor.position;
   if (cur.visible == pos->visible && cur.screenId == pos->screenId && cur.x == pos->x &&
       cur.y == pos->y) {
      return;
   }
   // Stored before the notices go out, so a listener that reads the position back sees the new
   // one.
   cur = *pos;
   QELSTAT_INC(SWBCursor_SetCursorPos);
   QELInput_Lock();
   QELGamingMouse_SWBCursorChanged();
   QELHostCursor_SWBNotifyCursorPos();
   QELInput_Unlock();
   QELConsoleMgr_CursorPosChanged();
}

// Returns the live record, not a copy; writing through it would bypass the comparison and the
// notices.
SWBCursorPos *SWBCursor_GetCursorPos(void)
{
   return &gCursor.position;
}

// An invalid image does not leave the previous cursor in place: it undefines the cursor.
void SWBCursor_SetCursorShape(const RasterCursor *image)
{
   const uint32_t w = image->width;
   const uint32_t h = image->height;
   const uint32_t max = gCursor.maxCursorSize;
   bool dimsBad = w == 0 || w > max || h == 0 || h > max;
   bool planesBad = false;
   uint64_t total = 0;
   if (image->type == RASTER_CURSOR_COLOR || image->type == RASTER_CURSOR_ANDXOR) {
      uint64_t s32 = PlaneSize(image, 32);
      uint64_t pa = PlaneSize(image, image->type == RASTER_CURSOR_COLOR ? image->depth2 : image->depth1);
      uint64_t pb = PlaneSize(image, image->depth2);
      // Neither plane may be larger than the same image at 32 bits per pixel, because the total is
      // charged as two such planes. A 64x64 image has a 32-bit plane of 16384 bytes and counts as
      // 32768.
      if ((pa > pb ? pa : pb) > s32 || s32 > SWBCURSOR_MAX_PLANE32) {
         planesBad = true;
      } else {
         total = 2 * s32;
      }
   } else if (image->type == RASTER_CURSOR_ALPHA) {
      total = PlaneSize(image, 32);
   }
   // Any other type keeps total 0: an invalid size.
   bool sizeBad = planesBad || total == 0 || total > SWBCURSOR_MAX_TOTAL || dimsBad;
   if (planesBad) {
      Log_Module(SWBCURSOR_LOG_MODULE, LOG_LEVEL_INFO, "QEL SWBCursor: Invalid AndXor plane size.\n");
   }
   if (sizeBad) {
      Log_Module(SWBCURSOR_LOG_MODULE, LOG_LEVEL_INFO, "QEL SWBCursor: Invalid cursor size.\n");
      QELSTAT_INC(SWBCursor_SetCursorShape_Invalid);
      Log_Module(SWBCURSOR_LOG_MODULE, LOG_LEVEL_INFO,
                 "QEL SWBCursor: Cursor shape is invalid, undefining cursor\n");
      SWBCursor_UndefineCursor();
      return;
   }
   // The action is posted only when the cache reports true.
   if (SWBCursorCache_SetCursor(image)) {
      PostCursorAction();
   }
}

void SWBCursor_UndefineCursor(void)
{
   SWBCursorCache_ClearCurrent();
   PostCursorAction();
}

bool SWBCursor_IsCursorDefined(void)
{
   return SWBCursorCache_HasCurrent();
}

// Needs a current image, a known screen and the visible flag. Screen id -1 skips the screen
// lookup, while an id such as 3 with no defined screen hides the cursor even if the flag is set.
bool SWBCursor_IsCursorVisible(void)
{
   if (!SWBCursorCache_HasCurrent()) {
      return false;
   }
   const SWBCursorPos &p = gCursor.position;
   if (p.screenId != -1 && SWBScreen_GetScreen((uint32_t)p.screenId) == nullptr) {
      return false;
   }
   return p.visible != 0;
}

void SWBCursor_SetPalette(const uint32_t *palette)
{
   if (SWBCursorCache_SetPalette(palette)) {
      PostCursorAction();
   }
}

RasterCursor *SWBCursor_GetCursor(void)
{
   return SWBCursorCache_GetCursor();
}

void SWBCursor_ReleaseCursor(RasterCursor *image)
{
   SWBCursorCache_ReleaseCursor(image);
}

// Both axes are scaled or neither is: a scale of 2.0 by 0.5 needs both the scale-up and scale-down
// settings, otherwise the unscaled image is returned.
RasterCursor *SWBCursor_GetScaledCursor(double sx, double sy)
{
   bool unscaled = !IsNormal(std::fabs(sx)) || !IsNormal(std::fabs(sy)) || sx <= 0 || sy <= 0 ||
                   (sx == 1.0 && sy == 1.0) ||
                   (!QELConfig.qel_allowCursorScaleUp && (sx > 1.0 || sy > 1.0)) ||
                   (!QELConfig.qel_allowCursorScaleDown && (sx < 1.0 || sy < 1.0));
   if (unscaled) {
      return SWBCursorCache_GetCursor();
   }
   // The cache checks the scaled size against maxCursorSize and refuses
   // what the base layer cannot scale; the unscaled image is lent then.
   RasterCursor *scaled = SWBCursorCache_GetScaledCursor(sx, sy);
   // Null comes back as it is when there is no current cursor; otherwise a failed scaling falls
   // back to the unscaled image.
   return scaled != nullptr || !SWBCursorCache_HasCurrent() ? scaled : SWBCursorCache_GetCursor();
}

void SWBCursor_GetWindowScale(const SWBWindowDef *window, double *sx, double *sy)
{
   *sx = 1.0;
   *sy = 1.0;
   // Rejecting an empty source rectangle also keeps the divisions below from dividing by zero; the
   // scale then stays 1.0.
   if (window == nullptr || Rect_IsEmpty(&window->srcRect) || Rect_IsEmpty(&window->destRect)) {
      return;
   }
   QRect p;
   // The scale is window pixels per source unit: an 800x600 source shown on 1600x1200 pixels gives
   // 2.0 on both axes.
   SWBQuery_GetWindowPixelRect(window, &p);
   const QRect &s = window->srcRect;
   double ws = Extent(s.left, s.right);
   double hs = Extent(s.top, s.bottom);
   *sx = Extent(p.left, p.right) / ws;
   *sy = Extent(p.top, p.bottom) / hs;
}

uint32_t SWBCursor_GetMaxCursorSize(void)
{
   return gCursor.maxCursorSize;
}

SWBCursorSurfaceSlot *SWBCursor_GetCursorSurface(void)
{
   return SWBCursorCache_GetCursorSurface();
}

void SWBCursor_ReleaseCursorSurface(SWBCursorSurfaceSlot *slot)
{
   SWBCursorCache_ReleaseCursorSurface(slot);
}

// Takes qelLock itself, then the input lock inside it, the same order as in
// SWBCursor_SetCursorPos. The console is told after the input lock is dropped but still under
// qelLock.
void SWBCursor_ProcessAction(void)
{
   QEL_Lock();
   QELSTAT_INC(SWBCursor_ProcessAction);
   QELInput_Lock();
   QELGamingMouse_SWBCursorChanged();
   QELHostCursor_SWBNotifyCursorShape();
   QELInput_Unlock();
   QELConsoleMgr_CursorChanged();
   QEL_Unlock();
}

}  // extern "C"
