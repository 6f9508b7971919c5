// Private state of the screen/window backend, shared by its source files and
// its test support.
#pragma once

#include <cstdint>

#include "platform/qelbase/dimArray.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/pooledList.h"
#include "swb/swb.h"

struct SWBOverlayNode {
   WinOverlayBitmap bitmap;
   uint32_t refCount;
};

struct SWBData {
   SWBScreen screens[SWB_MAX_SCREENS];
   DimArray windows;  // SWBWindow, indexed by id
   DimArray groups;   // uint32_t window id, indexed by group id
   uint32_t numWindows;
   uint32_t screenLimit;
   PooledLinkPool *overlayPool;
   PooledLinkList overlays;  // of SWBOverlayNode
   QRect desktopBounds;
   MXUserExclLock *lock;
   uint8_t initialised;
};

extern SWBData gSWB;

enum : uint32_t { SWB_DATA_LOCK_RANK = 2000 };

void SWB_Lock(void);
void SWB_Unlock(void);
// 64-bit value saturated to the int32 range.
int32_t SWB_Sat(int64_t v);

// Calls fn(window) for every valid window in ascending id order (caller holds
// swbDataLock or qelLock); fn returns false to stop.
template <typename Fn>
static inline void ForEachWindow(Fn fn)
{
   const BitVector *bits = gSWB.windows.present;
   if (bits == nullptr) {
      return;
   }
   uint32_t count = (uint32_t)DimArray_Count(&gSWB.windows);
   uint32_t id = 0;
   while (id < count && BitVector_NextBit(bits, id, true, &id) && id < count) {
      SWBWindow *w = SWBWindow_GetWindow(id);
      if (w != nullptr && !fn(w)) {
         return;
      }
      id++;
   }
}
