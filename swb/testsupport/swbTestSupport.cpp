/*
 * Writes screens, windows and compositor state straight into the backend's global tables, so that
 * tests can start from a chosen layout. Changes to the screen and window tables are made under the
 * SWB lock; the compositor and mux fields are written without it. Adding a screen also refreshes
 * the desktop bounds, unless a test has fixed them. The helpers for compositor surfaces and active
 * screens need the compositor concerned to be powered on. Clearing resets all of this, including
 * the fixed bounds, so the next test starts from empty tables.
 */
#include "swb/testsupport/swbTestSupport.h"

#include <algorithm>

#include "platform/qelbase/panic.h"
#include "swb/swbCompInt.h"
#include "swb/swbInt.h"

namespace {

// Set once a test chooses its own bounds; screens added after that no longer change them until the
// next clear.
bool gBoundsSet;

void UpdateBounds()
{
   if (!gBoundsSet) {
      SWBQuery_GetScreensUnion(&gSWB.desktopBounds);
   }
}

}  // namespace

void SWBTest_AddScreen(const SWBScreenDef &def)
{
   VERIFY(def.id < SWB_MAX_SCREENS);
   SWB_Lock();
   gSWB.screens[def.id].definition = def;
   gSWB.screens[def.id].defined = 1;
   // The limit only grows here: adding screen 3 and then screen 0 leaves it at 4.
   if (gSWB.screenLimit < def.id + 1) {
      gSWB.screenLimit = def.id + 1;
   }
   UpdateBounds();
   SWB_Unlock();
}

SWBWindow *SWBTest_AddWindow(const SWBWindowDef &def)
{
   VERIFY(def.id < SWB_MAX_WINDOWS);
   SWB_Lock();
   auto *w = static_cast<SWBWindow *>(DimArray_Put(&gSWB.windows, def.id));
   VERIFY(w != nullptr);
   w->def = def;
   // A window that points to itself is a cycle of one, which is also right for a window without a
   // group.
   w->nextInGroup = def.id;
   // Goes up on every call, so an id should be added only once between clears.
   gSWB.numWindows++;
   if (def.groupId != SWB_INVALID_ID) {
      VERIFY(def.groupId < SWB_MAX_WINDOWS);
      auto *member = static_cast<uint32_t *>(DimArray_Get(&gSWB.groups, def.groupId));
      if (member == nullptr) {
         member = static_cast<uint32_t *>(DimArray_Put(&gSWB.groups, def.groupId));
         *member = def.id;
      } else {
         // Insert behind the last window of the cycle.
         SWBWindow *first = SWBWindow_GetWindow(*member);
         SWBWindow *last = first;
         // With windows 4 and 7 in the group the cycle is 4, 7, 4. Adding 9 stops at 7, links 7 to
         // 9 and 9 back to 4.
         while (last->nextInGroup != first->def.id) {
            last = SWBWindow_GetWindow(last->nextInGroup);
         }
         last->nextInGroup = def.id;
         w->nextInGroup = first->def.id;
      }
   }
   SWB_Unlock();
   return w;
}

void SWBTest_SetDesktopBounds(const QRect &bounds)
{
   SWB_Lock();
   gBoundsSet = true;
   gSWB.desktopBounds = bounds;
   SWB_Unlock();
}

void SWBTest_Clear(void)
{
   SWB_Lock();
   for (SWBScreen &s : gSWB.screens) {
      s = SWBScreen{};
   }
   gSWB.screenLimit = 0;
   // Emptied first and trimmed after, so the trim sees no entries in use.
   DimArray_SetCount(&gSWB.windows, 0);
   DimArray_Trim(&gSWB.windows);
   DimArray_SetCount(&gSWB.groups, 0);
   DimArray_Trim(&gSWB.groups);
   gSWB.numWindows = 0;
   gSWB.desktopBounds = QRect{};
   gBoundsSet = false;
   SWB_Unlock();
   // Only the ids are forgotten; a test that defined surfaces must destroy them itself.
   for (SWBScreenCompScreen &c : gSWBScreenComp.screens) {
      c.active = 0;
      c.screenRect = QRect{};
      c.targetSurface = SWB_INVALID_ID;
      c.targetWord = 0;
      c.screenSurface = SWB_INVALID_ID;
      c.secondSurface = SWB_INVALID_ID;
      c.screenSurfaceOwned = 0;
      for (SWBScreenCompSlot &slot : c.slots) {
         slot = SWBScreenCompSlot{-1, SWB_INVALID_ID, SWB_INVALID_ID, SWB_INVALID_ID, {}, {}};
      }
      c.slotCount = 0;
   }
   gSWBWinComp.surface = SWB_INVALID_ID;
   gHWinMux.backendStarted = 0;
}

void SWBTest_ActivateScreen(uint32_t screen, const QRect &screenRect)
{
   VERIFY(screen < SWB_MAX_SCREENS && gSWBScreenComp.powered);
   gSWBScreenComp.screens[screen].active = 1;
   gSWBScreenComp.screens[screen].screenRect = screenRect;
}

void SWBTest_SetScreenSurfaces(uint32_t screen, uint32_t target, uint32_t screenSurface, bool owned)
{
   VERIFY(screen < SWB_MAX_SCREENS && gSWBScreenComp.powered);
   SWBScreenCompScreen &c = gSWBScreenComp.screens[screen];
   c.targetSurface = target;
   c.targetWord = target == SWB_INVALID_ID ? 0 : 1;
   c.screenSurface = screenSurface;
   c.screenSurfaceOwned = owned;
}

void SWBTest_SetWinCompSurface(uint32_t surface)
{
   VERIFY(gSWBWinComp.powered);
   gSWBWinComp.surface = surface;
}

void SWBTest_SetBackendStarted(bool started)
{
   gHWinMux.backendStarted = started;
}

SWBWindowDef SWBTest_Window(uint32_t id, const QRect &dest, const QRect &src)
{
   SWBWindowDef d{};
   d.id = id;
   d.groupId = SWB_INVALID_ID;
   d.srcRect = src;
   d.srcScreenId = SWB_INVALID_ID;
   d.destRect = dest;
   d.pixelScale = 1;
   d.hostWindow = 1;
   // Uses the right edge and not the width, so a rectangle from 10 to 74 gives 74. An empty
   // rectangle still gets a host size of 1.
   d.hostWidth = (uint32_t)std::max(dest.right, 1);
   d.hostHeight = (uint32_t)std::max(dest.bottom, 1);
   return d;
}
