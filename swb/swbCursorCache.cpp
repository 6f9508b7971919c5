// The cursor cache: the last 16 distinct cursor images, each with its display
// form and a scaled copy, one of them current, lent to one borrower at a time.
#include <cmath>
#include <cstring>

#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"
#include "swb/swbCursor.h"

QELSTAT_DEFINE_COUNTER(SWBCursorCache_Duplicate);
QELSTAT_DEFINE_COUNTER(SWBCursorCache_HashCollision);
QELSTAT_DEFINE_COUNTER(SWBCursor_SetCursorShape);
QELSTAT_DEFINE_COUNTER(SWBCursorCache_SurfaceHit);

namespace {

SWBCursorCache gCache;
uint64_t (*gHashHook)(const RasterCursor *image);
#if QEL_BUILD_DEBUG
bool gClampLogged;  // the clamp line is logged once a process
#endif

uint64_t Hash(const RasterCursor *image)
{
   return gHashHook != nullptr ? gHashHook(image) : RasterCursor_HashCursor(image);
}

SWBCursorCacheEntry *Current(void)
{
   return gCache.current < SWBCURSORCACHE_ENTRIES ? &gCache.entries[gCache.current] : nullptr;
}

void Unlink(SWBCursorCacheEntry *e)
{
   if (e->surfaceSlot < SWBCURSORCACHE_SLOTS) {
      gCache.slots[e->surfaceSlot].entry = SWBCURSORCACHE_NONE;
   }
   e->surfaceSlot = SWBCURSORCACHE_NONE;
}

void FreeEntry(SWBCursorCacheEntry *e)
{
   if (e->copy == nullptr) {
      return;
   }
   Unlink(e);
   RasterCursor_Free(e->copy);
   RasterCursor_Free(e->converted);
   RasterCursor_Free(e->scaled);
   std::memset(e, 0, sizeof *e);
   e->surfaceSlot = SWBCURSORCACHE_NONE;
}

// Keeps the hotspot on the image once it has pixels.
void ClampHotspot(RasterCursor *c)
{
   if (c->width == 0 || c->height == 0) {
      return;
   }
   uint32_t x = c->hotspotX < c->width - 1 ? c->hotspotX : c->width - 1;
   uint32_t y = c->hotspotY < c->height - 1 ? c->hotspotY : c->height - 1;
   if (x == c->hotspotX && y == c->hotspotY) {
      return;
   }
#if QEL_BUILD_DEBUG
   if (!gClampLogged) {
      gClampLogged = true;
      Log_Module(SWBCURSOR_LOG_MODULE, LOG_LEVEL_INFO,
                 "QEL SWBCursor: Clamped cursor hotspot from (%d,%d) to (%d,%d)\n",
                 (int)c->hotspotX, (int)c->hotspotY, (int)x, (int)y);
   }
#endif
   c->hotspotX = x;
   c->hotspotY = y;
}

// The display form of a stored copy; NULL when the base layer refuses it.
RasterCursor *Convert(const RasterCursor *copy, const uint32_t *palette)
{
   RasterCursor *out = nullptr;
   if (copy->type == RASTER_CURSOR_ALPHA) {
      out = RasterCursor_AllocCopy(copy);
   } else {
      RasterCursor *planar = RasterCursor_AllocCopy(copy);
      if (planar == nullptr) {
         return nullptr;
      }
      if (planar->type == RASTER_CURSOR_COLOR && !RasterCursor_ConvertColorToPlanarInPlace(planar)) {
         RasterCursor_Free(planar);
         return nullptr;
      }
      out = RasterCursor_ConvertAndXorTo32Bpp(planar, palette);
      RasterCursor_Free(planar);
      bool convert = QELConfig.qel_convertANDXORCursor != 0;
      bool lossy = QELConfig.qel_lossyConvertANDXORCursor != 0;
      if (out != nullptr && (convert || lossy)) {
         RasterCursor *alpha = RasterCursor_ConvertColorToAlpha(out, lossy, lossy || convert);
         if (alpha != nullptr) {
            RasterCursor_Free(out);
            out = alpha;
         }
      }
   }
   if (out != nullptr) {
      ClampHotspot(out);
   }
   return out;
}

// The entry to evict: the random draw, or the next entry after it that is
// not lent (a borrower keeps using its image).
uint32_t PickVictim(void)
{
   uint32_t i = Random_Fast(&gCache.random) & (SWBCURSORCACHE_ENTRIES - 1);
   for (uint32_t n = 0; n < SWBCURSORCACHE_ENTRIES; n++) {
      uint32_t j = (i + n) & (SWBCURSORCACHE_ENTRIES - 1);
      if (gCache.entries[j].lent == SWBCURSORCACHE_NOT_LENT) {
         return j;
      }
   }
   // At most one image is lent at a time, so another entry is always free to go.
   NOT_REACHED();
}

bool Uses8BitPlane(const RasterCursor *c)
{
   return (c->type == RASTER_CURSOR_ANDXOR && c->depth1 == 8) ||
          ((c->type == RASTER_CURSOR_COLOR || c->type == RASTER_CURSOR_ANDXOR) && c->depth2 == 8);
}

}  // namespace

extern "C" {

void SWBCursorCache_Init(void)
{
   std::memset(&gCache, 0, sizeof gCache);
   Random_FastSeed(&gCache.random, SWBCURSORCACHE_SEED);
   Random_Fast(&gCache.random);
   Random_Fast(&gCache.random);
   for (SWBCursorCacheEntry &e : gCache.entries) {
      e.surfaceSlot = SWBCURSORCACHE_NONE;
   }
   for (SWBCursorSurfaceSlot &s : gCache.slots) {
      s.renderIds[0] = s.renderIds[1] = s.renderIds[2] = SWBCURSORCACHE_NONE;
      s.entry = SWBCURSORCACHE_NONE;
   }
   gCache.current = SWBCURSORCACHE_NONE;
   gCache.initialised = 1;
}

void SWBCursorCache_Exit(void)
{
   if (!gCache.initialised) {
      return;
   }
   gCache.current = SWBCURSORCACHE_NONE;
   for (SWBCursorCacheEntry &e : gCache.entries) {
      FreeEntry(&e);
   }
   for (SWBCursorSurfaceSlot &s : gCache.slots) {
      s.inUse = 0;
      if (s.entry < SWBCURSORCACHE_ENTRIES) {
         gCache.entries[s.entry].surfaceSlot = SWBCURSORCACHE_NONE;
      }
      s.entry = SWBCURSORCACHE_NONE;
   }
   gCache.palette = nullptr;
   gCache.initialised = 0;
}

bool SWBCursorCache_HasCurrent(void)
{
   return Current() != nullptr;
}

bool SWBCursorCache_SetCursor(const RasterCursor *image)
{
   const uint64_t h = Hash(image);
   SWBCursorCacheEntry *cur = Current();
   if (cur != nullptr && cur->hash == h && !RasterCursor_DiffCursors(cur->copy, image)) {
      QELSTAT_INC(SWBCursorCache_Duplicate);
      return false;
   }
   uint32_t freeIndex = SWBCURSORCACHE_NONE;
   for (uint32_t i = 0; i < SWBCURSORCACHE_ENTRIES; i++) {
      SWBCursorCacheEntry &e = gCache.entries[i];
      if (e.copy == nullptr) {
         if (freeIndex == SWBCURSORCACHE_NONE) {
            freeIndex = i;
         }
         continue;
      }
      if (e.hash != h) {
         continue;
      }
      if (RasterCursor_DiffCursors(image, e.copy)) {
         QELSTAT_INC(SWBCursorCache_HashCollision);
      } else {
         QELSTAT_INC(SWBCursorCache_Duplicate);
         gCache.current = i;
         return true;
      }
   }
   if (freeIndex == SWBCURSORCACHE_NONE) {
      freeIndex = PickVictim();
      FreeEntry(&gCache.entries[freeIndex]);
   }
   RasterCursor *copy = RasterCursor_AllocCopy(image);
   RasterCursor *converted = copy != nullptr ? Convert(copy, gCache.palette) : nullptr;
   if (converted == nullptr) {
      // The base layer refused the image (planes smaller than its fields
      // need, or a depth it cannot show): no current cursor.
      RasterCursor_Free(copy);
      gCache.current = SWBCURSORCACHE_NONE;
      return true;
   }
   QELSTAT_INC(SWBCursor_SetCursorShape);
   SWBCursorCacheEntry &e = gCache.entries[freeIndex];
   e.copy = copy;
   e.hash = h;
   e.converted = converted;
   e.copyMemSize = RasterCursor_CalculateCursorMemSize(copy);
   e.convertedMemSize = RasterCursor_CalculateCursorMemSize(converted);
   gCache.current = freeIndex;
   return true;
}

// A lent entry may stop being current (an invalid guest shape undefines the
// cursor at any time); it stays lent until its image comes back.
void SWBCursorCache_ClearCurrent(void)
{
   gCache.current = SWBCURSORCACHE_NONE;
}

RasterCursor *SWBCursorCache_GetCursor(void)
{
   SWBCursorCacheEntry *e = Current();
   if (e == nullptr) {
      return nullptr;
   }
   e->lent = SWBCURSORCACHE_LENT_CONVERTED;
   if (e->scaleX != 0 && e->scaleY != 0) {
      e->scaleX = 0;
      e->scaleY = 0;
      Unlink(e);
   }
   return e->converted;
}

RasterCursor *SWBCursorCache_GetScaledCursor(double sx, double sy)
{
   SWBCursorCacheEntry *e = Current();
   if (e == nullptr) {
      return nullptr;
   }
   if (e->scaled != nullptr && sx == e->scaleX && sy == e->scaleY) {
      e->lent = SWBCURSORCACHE_LENT_SCALED;
      return e->scaled;
   }
   // The scaled size, as the base layer rounds it, must stay within
   // 1..maxCursorSize; otherwise the caller lends the unscaled image.
   const double max = SWBCursor_GetMaxCursorSize();
   double w = std::floor(e->converted->width * sx + 0.5);
   double h = std::floor(e->converted->height * sy + 0.5);
   if (!(w >= 1.0 && w <= max && h >= 1.0 && h <= max)) {
      return nullptr;
   }
   RasterCursor *scaled = RasterCursor_Scale(e->converted, sx, sy);
   if (scaled == nullptr) {
      return nullptr;
   }
   RasterCursor_Free(e->scaled);
   e->scaled = scaled;
   e->scaleX = sx;
   e->scaleY = sy;
   e->scaledMemSize = RasterCursor_CalculateCursorMemSize(scaled);
   e->lent = SWBCURSORCACHE_LENT_SCALED;
   Unlink(e);
   return scaled;
}

void SWBCursorCache_ReleaseCursor(RasterCursor *image)
{
   if (image == nullptr) {
      return;
   }
   // The flag goes back on the entry that lent the image, which need not be
   // the current one any more (the guest may have defined or undefined
   // cursors meanwhile; eviction passes over a lent entry).
   for (SWBCursorCacheEntry &e : gCache.entries) {
      if (e.copy != nullptr && e.lent != SWBCURSORCACHE_NOT_LENT &&
          (e.converted == image || e.scaled == image)) {
         e.lent = SWBCURSORCACHE_NOT_LENT;
         return;
      }
   }
   VERIFY(Current() != nullptr);
   ASSERT(!"released an image that was not lent");
}

bool SWBCursorCache_SetPalette(const uint32_t *palette)
{
   if (palette != nullptr) {
      std::memcpy(gCache.paletteCopy, palette, sizeof gCache.paletteCopy);
      gCache.palette = gCache.paletteCopy;
   } else {
      gCache.palette = nullptr;
   }
   SWBCursorCacheEntry *e = Current();
   if (e == nullptr || !Uses8BitPlane(e->copy)) {
      return false;
   }
   if (e->lent == SWBCURSORCACHE_LENT_CONVERTED) {
      // A borrower holds the display form: it is not replaced under it. The
      // palette is kept for the next conversion.
      return false;
   }
   RasterCursor *converted = Convert(e->copy, gCache.palette);
   if (converted == nullptr) {
      return false;  // the old display form stays
   }
   RasterCursor_Free(e->converted);
   e->converted = converted;
   e->convertedMemSize = RasterCursor_CalculateCursorMemSize(converted);
   Unlink(e);
   return true;
}

SWBCursorSurfaceSlot *SWBCursorCache_GetCursorSurface(void)
{
   SWBCursorCacheEntry *e = Current();
   if (e == nullptr) {
      return nullptr;
   }
   if (e->surfaceSlot < SWBCURSORCACHE_SLOTS &&
       gCache.slots[e->surfaceSlot].entry != SWBCURSORCACHE_NONE) {
      SWBCursorSurfaceSlot *s = &gCache.slots[e->surfaceSlot];
      s->inUse = 1;
      QELSTAT_INC(SWBCursorCache_SurfaceHit);
      return s;
   }
   // Every other case needs a render surface for the cursor image, which
   // this system cannot make.
   VERIFY(false);
   return nullptr;
}

void SWBCursorCache_ReleaseCursorSurface(SWBCursorSurfaceSlot *slot)
{
   for (SWBCursorSurfaceSlot &s : gCache.slots) {
      if (&s == slot) {
         s.inUse = 0;
      }
   }
}

const SWBCursorCache *SWBCursorCache_Get(void)
{
   return &gCache;
}

void SWBCursorCache_SetHashHookForTest(uint64_t (*hash)(const RasterCursor *image))
{
   gHashHook = hash;
}

void SWBCursorCache_ResetClampLogForTest(void)
{
#if QEL_BUILD_DEBUG
   gClampLogged = false;
#endif
}

}  // extern "C"
