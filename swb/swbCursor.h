// The SWB cursor: the guest cursor as the console shows it (position and
// image), and the cache of the last 16 cursor images the guest defined.
//
// Cursor images come from the guest: SWBCursor_SetCursorShape checks the
// dimensions and plane sizes of every image before the cache sees it. Every
// operation runs under qelLock.
#pragma once

#include <cstdint>

#include "platform/qelbase/random.h"
#include "platform/qelbase/raster.h"
#include "swb/swb.h"

struct SWBCursorPos {
   uint8_t visible;
   int32_t x;
   int32_t y;
   int32_t screenId;  // -1: none
};

enum : uint32_t {
   SWBCURSOR_LOG_MODULE = 4073,
   SWBCURSOR_MAX_SIZE = 4096,
   SWBCURSOR_MAX_PLANE32 = 0x400000,  // type 1 and 3: one 32-bit plane
   SWBCURSOR_MAX_TOTAL = 0x800000,
   SWBCURSORCACHE_ENTRIES = 16,
   SWBCURSORCACHE_SLOTS = 16,
   SWBCURSORCACHE_SEED = 12345678,
   SWBCURSORCACHE_NONE = 0xFFFFFFFFu,
};

enum : uint32_t {
   SWBCURSORCACHE_NOT_LENT = 0,
   SWBCURSORCACHE_LENT_CONVERTED = 1,
   SWBCURSORCACHE_LENT_SCALED = 2,
};

struct SWBCursorCacheEntry {
   uint32_t lent;
   uint64_t hash;
   uint32_t copyMemSize;
   RasterCursor *copy;  // NULL: a free entry
   uint32_t convertedMemSize;
   RasterCursor *converted;
   uint32_t scaledMemSize;
   double scaleX;  // 0: no factors recorded
   double scaleY;
   RasterCursor *scaled;
   uint32_t surfaceSlot;  // SWBCURSORCACHE_NONE: no slot
};

struct SWBCursorSurfaceSlot {
   uint32_t type;
   uint32_t width;
   uint32_t height;
   uint32_t renderIds[3];  // SWBCURSORCACHE_NONE: none
   uint8_t inUse;
   uint32_t entry;  // SWBCURSORCACHE_NONE: not linked
};

struct SWBCursorCache {
   uint8_t initialised;
   RandomFastState random;
   const uint32_t *palette;  // points at paletteCopy, or NULL
   uint32_t current;         // SWBCURSORCACHE_NONE: none
   SWBCursorCacheEntry entries[SWBCURSORCACHE_ENTRIES];
   SWBCursorSurfaceSlot slots[SWBCURSORCACHE_SLOTS];
   uint32_t paletteCopy[256];
};

extern "C" {
// ---------------------------------------------------------------- SWB cursor
void SWBCursor_PowerOn(void);
void SWBCursor_PowerOff(void);
void SWBCursor_SetCursorPos(const SWBCursorPos *pos);
SWBCursorPos *SWBCursor_GetCursorPos(void);
// Validates a guest cursor image; an invalid one is logged, counted and
// undefines the cursor. Types other than 1, 2 and 3 are invalid.
void SWBCursor_SetCursorShape(const RasterCursor *image);
void SWBCursor_UndefineCursor(void);
bool SWBCursor_IsCursorDefined(void);
bool SWBCursor_IsCursorVisible(void);
// palette: 256 X8R8G8B8 entries (copied), or NULL.
void SWBCursor_SetPalette(const uint32_t *palette);
RasterCursor *SWBCursor_GetCursor(void);
void SWBCursor_ReleaseCursor(RasterCursor *image);
// The current cursor scaled by (sx, sy), or the unscaled one when the
// factors are refused or the scaled size would be 0 or pass maxCursorSize.
RasterCursor *SWBCursor_GetScaledCursor(double sx, double sy);
void SWBCursor_GetWindowScale(const SWBWindowDef *window, double *sx, double *sy);
uint32_t SWBCursor_GetMaxCursorSize(void);
SWBCursorSurfaceSlot *SWBCursor_GetCursorSurface(void);
void SWBCursor_ReleaseCursorSurface(SWBCursorSurfaceSlot *slot);
// Action 11: a changed image goes to the gaming mouse, the host cursor and
// the console manager.
void SWBCursor_ProcessAction(void);
void SWBCursor_BeginBackendSwitch(void);

// ---------------------------------------------------------------- cursor cache
void SWBCursorCache_Init(void);
void SWBCursorCache_Exit(void);
bool SWBCursorCache_HasCurrent(void);
// True when the current cursor changed.
bool SWBCursorCache_SetCursor(const RasterCursor *image);
void SWBCursorCache_ClearCurrent(void);
RasterCursor *SWBCursorCache_GetCursor(void);
// NULL without a current entry or when the image cannot be scaled that way.
RasterCursor *SWBCursorCache_GetScaledCursor(double sx, double sy);
void SWBCursorCache_ReleaseCursor(RasterCursor *image);
// True when the current cursor was converted again.
bool SWBCursorCache_SetPalette(const uint32_t *palette);
// Stops the process whenever a render surface would be needed.
SWBCursorSurfaceSlot *SWBCursorCache_GetCursorSurface(void);
void SWBCursorCache_ReleaseCursorSurface(SWBCursorSurfaceSlot *slot);
void SWBCursorCache_BeginBackendSwitch(void);

// Test access: the cache record, and a hook that replaces the image hash
// (NULL: RasterCursor_HashCursor).
const SWBCursorCache *SWBCursorCache_Get(void);
void SWBCursorCache_SetHashHookForTest(uint64_t (*hash)(const RasterCursor *image));
// The hotspot-clamp line may be logged again (debug builds log it once).
void SWBCursorCache_ResetClampLogForTest(void);
}

// Stages the SWB cursor notifies; weak stand-ins until the device modules land.
bool QELGamingMouse_IsConstrained(void);
void QELGamingMouse_SWBCursorChanged(void);
void QELHostCursor_SWBNotifyCursorPos(void);
void QELHostCursor_SWBNotifyCursorShape(void);
