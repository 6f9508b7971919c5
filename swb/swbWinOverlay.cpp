// SWB window-overlay bitmaps: pixel buffers, the default bitmap and the
// shared list of reference-counted bitmaps.
#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "swb/swbInt.h"

// Manages the pixel buffers of overlay bitmaps and the reference-counted list in gSWB that shares
// them. Reserving keeps a buffer that is large enough; otherwise it frees the old one first, so
// earlier pixels are lost even if the allocation then fails. Each list node carries its bitmap as
// payload, so pixels are freed before the node goes back to its pool.
extern "C" bool SWBWinOverlay_ReserveBitmap(WinOverlayBitmap *bitmap, uint32_t newSize)
{
   if (bitmap->capacity >= newSize) {
      return true;
   }
   SWBWinOverlay_FreeBitmap(bitmap);
   bitmap->capacity = newSize;
   bitmap->pixels = static_cast<uint32_t *>(QELMM_Alloc(QELMM_POOL_SWBWINOVERLAY, newSize));
   if (bitmap->pixels != nullptr) {
      return true;
   }
   Log("SWBWinOverlay: Failed to alloc WinOverlayBitmap (newSize=%d)\n", (int)newSize);
   if (SWB_LogLevel() != 0) {
      QELMemMgr_DumpPools();
   }
   bitmap->capacity = 0;
   return false;
}

extern "C" void SWBWinOverlay_SetDefaultBitmap(WinOverlayBitmap *bitmap)
{
   // The 64 bytes are 4 rows of 4 pixels at 4 bytes each, which makes the stride 16.
   VERIFY(SWBWinOverlay_ReserveBitmap(bitmap, 64));
   bitmap->size = 64;
   std::memset(bitmap->pixels, 0xAB, 64);
   bitmap->width = 4;
   bitmap->height = 4;
   bitmap->stride = 16;
}

extern "C" void SWBWinOverlay_FreeBitmap(WinOverlayBitmap *bitmap)
{
   if (bitmap->pixels != nullptr) {
      QELMM_Free(QELMM_POOL_SWBWINOVERLAY, bitmap->pixels);
   }
   bitmap->pixels = nullptr;
   bitmap->capacity = 0;
}

static SWBOverlayNode *Payload(PooledLinkNode *n)
{
   return static_cast<SWBOverlayNode *>(PooledLinkList_Payload(n));
}

extern "C" void SWBWinOverlay_FreeAll(void)
{
   // Reference counts are ignored here, so no bitmap from the list may be used afterwards.
   while (gSWB.overlays.head != nullptr) {
      PooledLinkNode *n = gSWB.overlays.head;
      SWBWinOverlay_FreeBitmap(&Payload(n)->bitmap);
      PooledLinkList_Remove(&gSWB.overlays, n);
      PooledLinkList_FreeNode(gSWB.overlayPool, n);
   }
}

extern "C" bool SWBWinOverlay_ReleaseBitmap(uint32_t id)
{
   for (PooledLinkNode *n = gSWB.overlays.head; n != nullptr; n = n->next) {
      SWBOverlayNode *node = Payload(n);
      if (node->bitmap.id != id) {
         continue;
      }
      // The guard stops a count of 0 from wrapping; such a node is removed as well.
      if (node->refCount > 0) {
         node->refCount--;
      }
      if (node->refCount == 0) {
         SWBWinOverlay_FreeBitmap(&node->bitmap);
         PooledLinkList_Remove(&gSWB.overlays, n);
         PooledLinkList_FreeNode(gSWB.overlayPool, n);
         return true;
      }
   }
   // False means either that the id is unknown or that references remain.
   return false;
}

extern "C" WinOverlayBitmap *SWBWinOverlay_GetBitmap(const SWBWindow *window, uint32_t index)
{
   return index < SWB_OVERLAYS_PER_WINDOW ? window->overlays[index] : nullptr;
}
