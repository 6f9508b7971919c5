// Screen compositor: per-screen pending, frame and listener regions, the
// flush and its scheduling, the end-of-frame steps, surfaces and slots.
#include <atomic>
#include <cstring>

#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "swb/swbCompInt.h"
#include "swb/swbInt.h"

// Collects damage for each screen and hands it on to the frame and to listeners. Updates add to a
// pending region under pendingLock; a flush clips that region to the screen, merges it into the
// frame region and into each open listener's region, and then empties it. The end of a frame
// clears the frame region, while a listener's region grows until it is cleared. A pending region
// that gets too complex asks for a flush through the poll callback. Power-on creates the lock and
// regions everything else relies on, and surfaces and slots must be released before power-off.
QELSTAT_DEFINE_COUNTER(SWBScreenComp_UpdateRect);
QELSTAT_DEFINE_COUNTER(SWBScreenComp_UpdateRegion);
QELSTAT_DEFINE_COUNTER(SWBScreenComp_PendingRegionTooComplex);
QELSTAT_DEFINE_COUNTER(SWBScreenComp_FlushRegionsCBScheduled);
QELSTAT_DEFINE_COUNTER(SWBScreenComp_FlushRegions);
QELSTAT_DEFINE_COUNTER(SWBScreenComp_FlushRect);
QELSTAT_DEFINE_COUNTER(SWBScreenComp_BadScreen);
QELSTAT_DEFINE_TIMER(SWBScreenComp_FlushRegionsCB);

SWBScreenCompState gSWBScreenComp;

namespace {

constexpr uint32_t kNone = SWB_INVALID_ID;

LogThrottle gBadScreenThrottle;

// For callers that must already hold a valid id: a bad one fails the VERIFY, where the update
// functions warn and return instead.
SWBScreenCompScreen &Screen(uint32_t screen)
{
   VERIFY(screen < SWB_MAX_SCREENS);
   return gSWBScreenComp.screens[screen];
}

// A peer-reachable screen id: a bad one is warned about and ignored.
bool CheckUpdateScreen(uint32_t screen)
{
   if (screen < SWB_MAX_SCREENS) {
      return true;
   }
   QELSTAT_INC(SWBScreenComp_BadScreen);
   WarningThrottled(&gBadScreenThrottle, "SWBScreenComp: Update of invalid screen %u ignored\n", screen);
   return false;
}

void LockPending(void)
{
   MXUser_AcquireExclLock(gSWBScreenComp.pendingLock);
}

void UnlockPending(void)
{
   MXUser_ReleaseExclLock(gSWBScreenComp.pendingLock);
}

void ScheduleFlush(void)
{
   QELSTAT_INC(SWBScreenComp_PendingRegionTooComplex);
   auto *queued = reinterpret_cast<std::atomic<uint8_t> *>(&gSWBScreenComp.flushClient.pending);
   uint8_t expected = 0;
   // Swapping 0 for 1 in one atomic step lets a single caller queue the callback, even if several
   // find the region too complex at once.
   if (!queued->compare_exchange_strong(expected, 1)) {
      return;  // a flush is already queued
   }
   if (QELPoll_Fire(&gSWBScreenComp.flushClient, SWBScreenComp_FlushRegionsCB, 0)) {
      QELSTAT_INC(SWBScreenComp_FlushRegionsCBScheduled);
   } else {
      // When the callback could not be queued, the mark is taken back so that a later update can
      // try again. Left at 1, it would make those calls return early.
      queued->store(0);
   }
}

// After damage was added (pendingLock held). An inactive screen is never
// flushed: past the limit its pending region becomes its bounding box.
void AfterAdd(uint32_t screen)
{
   SWBScreenCompScreen &s = gSWBScreenComp.screens[screen];
   uint32_t count = TarRegion_NumRects(s.pendingRegion);
   if (!s.active) {
#if QEL_BUILD_DEBUG
      if (!s.inactiveUpdateLogged && count != 0) {
         s.inactiveUpdateLogged = 1;
         Log("SWBScreenComp: Damage to inactive screen %u stays pending\n", screen);
      }
#endif
      // The bounding box covers all the damage added so far, so none is lost, though it may take
      // in undamaged area. The count drops to 1, which can never exceed the threshold below, as
      // that is at least 1.
      if (count > (uint32_t)gSWBScreenComp.complexityLimit) {
         QRect box;
         TarRegion_GetBoundingBox(s.pendingRegion, &box);
         TarRegion_Empty(s.pendingRegion);
         TarRegion_UnionRect(s.pendingRegion, &box);
         count = 1;
      }
   }
   // The flush is requested at about half the limit, before the region reaches it. A limit of 10
   // gives 10 / 2 + 1 = 6, so the seventh rectangle triggers it; a limit of 1 gives 1, so the
   // second does.
   if (((uint32_t)gSWBScreenComp.complexityLimit >> 1) + 1 < count) {
      ScheduleFlush();
   }
}

void AddRectLocked(uint32_t screen, const QRect *rect)
{
   QELSTAT_INC(SWBScreenComp_UpdateRect);
   TarRegion_UnionRect(gSWBScreenComp.screens[screen].pendingRegion, rect);
   AfterAdd(screen);
}

int32_t SettingAtLeastOne(int32_t value, const char *name)
{
   // A limit of 1 or more also matters to AfterAdd, which casts it to unsigned: a setting of -3
   // would become a huge limit there.
   if (value >= 1) {
      return value;
   }
   Log("SWBScreenComp: %s of %d is below 1, using 1\n", name, value);
   return 1;
}

// An owner of -1 marks the slot as free. The surface ids are overwritten without being destroyed,
// so ReleaseSlot destroys them first.
void ResetSlot(SWBScreenCompSlot &slot)
{
   slot.owner = -1;
   slot.surfaceA = kNone;
   slot.surfaceB = kNone;
   slot.value = kNone;
   slot.secondRect = QRect{};
   slot.screenRect = QRect{};
}

void DestroySurface(uint32_t *sid)
{
   if (*sid != kNone) {
      QELRenderOps_DestroySurface(*sid);
      *sid = kNone;
   }
}

void ReleaseSlot(uint32_t screen, uint32_t k)
{
   SWBScreenCompScreen &s = gSWBScreenComp.screens[screen];
   SWBScreenCompSlot &slot = s.slots[k];
   // The surfaces go even when the slot has no owner; the damage and the reset below are for owned
   // slots only.
   DestroySurface(&slot.surfaceA);
   DestroySurface(&slot.surfaceB);
   if (slot.owner == -1) {
      return;
   }
   // The area the slot covered must be redrawn, and its rectangle has to be read before ResetSlot
   // clears it. The update takes pendingLock, so the caller must not hold it.
   if (s.active) {
      SWBScreenComp_UpdateRect(screen, &slot.screenRect);
   }
   ResetSlot(slot);
   // Keeps slotCount one past the highest owned slot. With slots 0 and 3 owned the count is 4;
   // releasing slot 3 also skips the free slots 2 and 1 and leaves 1.
   while (s.slotCount > 0 && s.slots[s.slotCount - 1].owner == -1) {
      s.slotCount--;
   }
}

// The index must be one that AddListener returned and that has not been removed since; otherwise a
// VERIFY fails.
SWBScreenCompListener &Listener(uint32_t screen, uint32_t index)
{
   SWBScreenCompScreen &s = Screen(screen);
   VERIFY(index < SWBSCREENCOMP_LISTENERS);
   SWBScreenCompListener &l = s.listeners[index];
   VERIFY(l.open);
   return l;
}

}  // namespace

extern "C" void SWBScreenComp_PowerOn(void)
{
   SWBScreenCompState &c = gSWBScreenComp;
   Log_Module(5001, 5, "SWBScreenComp: Powering on SWBScreenComp\n");
   // This wipes the lock and region pointers without freeing them, so a repeated power-on needs a
   // power-off in between.
   std::memset(static_cast<void *>(&c), 0, sizeof c);
   c.powered = 1;
   QELPoll_Register(&c.flushClient, SWBScreenComp_FlushRegionsCB);
   c.pendingLock = MXUser_CreateExclLock("QELSWBScreenCompPendingRegionLock", SWBSCREENCOMP_PENDING_LOCK_RANK);
   VERIFY(c.pendingLock != nullptr);
   c.inFrame = 0;
   c.forceComposition = QELConfig.qel_swb_forceScreenComposition != 0;
   c.complexityLimit = SettingAtLeastOne(QELConfig.qel_screenRegionComplexityLimit, "qel.screenRegionComplexityLimit");
   c.tileSize = SettingAtLeastOne(QELConfig.qel_screenRegionTileSize, "qel.screenRegionTileSize");
   for (SWBScreenCompScreen &s : c.screens) {
      s.active = 0;
      s.frameRegion = TarRegion_Create();
      s.pendingRegion = TarRegion_Create();
      VERIFY(s.frameRegion != nullptr && s.pendingRegion != nullptr);
      s.targetSurface = kNone;
      s.targetWord = 0;
      s.screenRect = QRect{};
      s.screenSurface = kNone;
      s.secondSurface = kNone;
      s.screenSurfaceOwned = 0;
      // The memset left each owner at 0, which would count as taken, so the slots need an explicit
      // reset.
      for (SWBScreenCompSlot &slot : s.slots) {
         ResetSlot(slot);
      }
      s.slotCount = 0;
   }
}

extern "C" void SWBScreenComp_PowerOff(void)
{
   SWBScreenCompState &c = gSWBScreenComp;
   if (!c.powered) {
      return;
   }
   for (const SWBScreenCompScreen &s : c.screens) {
      ASSERT(!s.active && s.screenSurface == kNone && s.secondSurface == kNone && s.slotCount == 0);
   }
   // No update may be running by now, since the lock goes first and the regions it guards follow.
   MXUser_DestroyExclLock(c.pendingLock);
   c.pendingLock = nullptr;
   for (SWBScreenCompScreen &s : c.screens) {
      for (SWBScreenCompListener &l : s.listeners) {
         TarRegion_Destroy(l.region);
         l = SWBScreenCompListener{};
      }
      TarRegion_Destroy(s.frameRegion);
      TarRegion_Destroy(s.pendingRegion);
      s.frameRegion = nullptr;
      s.pendingRegion = nullptr;
   }
   c.powered = 0;
}

extern "C" void SWBScreenComp_UpdateRect(uint32_t screen, const QRect *rect)
{
   // The powered test has to come before locking, because pendingLock exists only between power-on
   // and power-off.
   if (!CheckUpdateScreen(screen) || !gSWBScreenComp.powered) {
      return;
   }
   LockPending();
   AddRectLocked(screen, rect);
   UnlockPending();
}

extern "C" void SWBScreenComp_UpdateRegion(uint32_t screen, const TarRegion *region)
{
   if (!CheckUpdateScreen(screen) || !gSWBScreenComp.powered) {
      return;
   }
   LockPending();
   QELSTAT_ADD(SWBScreenComp_UpdateRegion, TarRegion_NumRects(region));
   TarRegion_UnionRegion(gSWBScreenComp.screens[screen].pendingRegion, region);
   AfterAdd(screen);
   UnlockPending();
}

extern "C" void SWBScreenComp_UpdateScreen(uint32_t screen)
{
   if (!CheckUpdateScreen(screen) || !gSWBScreenComp.powered) {
      return;
   }
   QRect r = gSWBScreenComp.screens[screen].screenRect;
   SWBScreenComp_UpdateRect(screen, &r);
}

extern "C" void SWBScreenComp_UpdateAllScreens(void)
{
   if (!gSWBScreenComp.powered) {
      return;
   }
   LockPending();
   // The lock is taken once for all screens. Calling SWBScreenComp_UpdateRect in this loop would
   // try to acquire it again while it is held.
   for (uint32_t i = 0; i < SWB_MAX_SCREENS; i++) {
      if (gSWBScreenComp.screens[i].active) {
         AddRectLocked(i, &gSWBScreenComp.screens[i].screenRect);
      }
   }
   UnlockPending();
}

extern "C" void SWBScreenComp_FlushRegions(void)
{
   SWBScreenCompState &c = gSWBScreenComp;
   if (!c.powered) {
      return;
   }
   QELSTAT_INC(SWBScreenComp_FlushRegions);
   LockPending();
   for (SWBScreenCompScreen &s : c.screens) {
      // Damage to an inactive screen is left in place and is delivered by the first flush after
      // the screen becomes active.
      if (!s.active || TarRegion_IsEmpty(s.pendingRegion)) {
         continue;
      }
      // Clipping happens before the merges, so the frame and the listeners see only damage on the
      // screen. On a screen spanning 0 to 1920, damage from 1900 to 2000 becomes 1900 to 1920.
      TarRegion_IntersectRect(s.pendingRegion, &s.screenRect);
      QELSTAT_ADD(SWBScreenComp_FlushRect, TarRegion_NumRects(s.pendingRegion));
      TarRegion_UnionRegion(s.frameRegion, s.pendingRegion);
      // Each listener gathers its own copy, so clearing one leaves the others and the frame region
      // as they were.
      for (SWBScreenCompListener &l : s.listeners) {
         if (l.open) {
            TarRegion_UnionRegion(l.region, s.pendingRegion);
         }
      }
      TarRegion_Empty(s.pendingRegion);
   }
   UnlockPending();
}

extern "C" void SWBScreenComp_FlushRegionsCB(void)
{
   QELSTAT_SCOPED_TIMER(SWBScreenComp_FlushRegionsCB);
   // FlushRegions takes only pendingLock itself, so the callback adds the QEL lock around it. The
   // order is QEL lock first, then pendingLock.
   QEL_Lock();
   SWBScreenComp_FlushRegions();
   QEL_Unlock();
}

extern "C" uint32_t SWBScreenComp_BeginFrame(void)
{
   gSWBScreenComp.inFrame = 1;
   // Filling the mask belongs to composition, which this program does not
   // carry.
   return 0;
}

extern "C" void SWBScreenComp_PrepareFrame(void) {}

extern "C" void SWBScreenComp_EndFrame(void)
{
   // Only the frame regions are emptied. Damage that is still pending stays for a later flush.
   for (SWBScreenCompScreen &s : gSWBScreenComp.screens) {
      if (s.active && s.frameRegion != nullptr) {
         TarRegion_Empty(s.frameRegion);
      }
   }
   gSWBScreenComp.inFrame = 0;
}

extern "C" TarRegion *SWBScreenComp_GetFrameRegion(uint32_t screen)
{
   return screen < SWB_MAX_SCREENS ? gSWBScreenComp.screens[screen].frameRegion : nullptr;
}

extern "C" uint32_t SWBScreenComp_GetScreenSurface(uint32_t screen)
{
   return screen < SWB_MAX_SCREENS ? gSWBScreenComp.screens[screen].screenSurface : kNone;
}

extern "C" bool SWBScreenComp_IsScreenActive(uint32_t screen)
{
   return screen < SWB_MAX_SCREENS && gSWBScreenComp.screens[screen].active != 0;
}

extern "C" void SWBScreenComp_SetScreenSurface(uint32_t screen, uint32_t surface)
{
   SWBScreenCompScreen &s = Screen(screen);
   // Only kNone is accepted, so this function can detach a target but not attach one.
   VERIFY(surface == kNone);
   if (s.targetSurface == kNone) {
      return;
   }
   s.targetSurface = kNone;
   s.targetWord = 0;
   // With screenSurfaceOwned set the id is kept, because the surface still has to be destroyed
   // through it.
   if (!s.screenSurfaceOwned) {
      s.screenSurface = kNone;
   }
}

extern "C" void SWBScreenComp_SetSecondSurface(uint32_t screen, uint32_t surface)
{
   SWBScreenCompScreen &s = Screen(screen);
   VERIFY(surface == kNone);
   s.secondSurface = kNone;
}

extern "C" uint32_t SWBScreenComp_AddListener(uint32_t screen, bool fineTiles, bool singleRect)
{
   SWBScreenCompScreen &s = Screen(screen);
   uint32_t index = 0;
   // The first closed entry is reused. A full table reaches NOT_REACHED, so callers must remove
   // listeners they no longer need.
   while (index < SWBSCREENCOMP_LISTENERS && s.listeners[index].open) {
      index++;
   }
   if (index == SWBSCREENCOMP_LISTENERS) {
      NOT_REACHED();
   }
   SWBScreenDef def;
   // The screen must already be defined, since the bounds of the listener's region come from its
   // definition.
   VERIFY(SWBQuery_GetScreen(screen, &def));
   SWBScreenCompListener &l = s.listeners[index];
   l.region = TarRegion_Create();
   VERIFY(l.region != nullptr);
   QRect bounds{0, 0, SWB_Sat(def.width), SWB_Sat(def.height)};
   TarRegion_SetLossy(l.region, singleRect ? 1 : gSWBScreenComp.complexityLimit,
                      fineTiles ? (int32_t)SWBSCREENCOMP_FINE_TILE : gSWBScreenComp.tileSize, &bounds);
   l.fineTiles = fineTiles;
   l.singleRect = singleRect;
   // The entry is opened last, once its region exists, because a flush merges into every listener
   // marked open.
   l.open = 1;
   return index;
}

extern "C" void SWBScreenComp_RemoveListener(uint32_t screen, uint32_t index)
{
   SWBScreenCompListener &l = Listener(screen, index);
   TarRegion_Destroy(l.region);
   // Clearing the entry makes its index available to the next AddListener; the indexes of other
   // listeners do not change.
   l = SWBScreenCompListener{};
}

extern "C" TarRegion *SWBScreenComp_GetListenerRegion(uint32_t screen, uint32_t index)
{
   SWBScreenCompListener &l = Listener(screen, index);
   // Flushing first brings in damage that is still pending. The returned region still belongs to
   // the listener and is gone after RemoveListener.
   SWBScreenComp_FlushRegions();
   return l.region;
}

extern "C" void SWBScreenComp_ClearListenerRegion(uint32_t screen, uint32_t index)
{
   SWBScreenCompListener &l = Listener(screen, index);
   // Without this flush, damage from before the call would come back with the next one. The frame
   // region and the other listeners still receive it.
   SWBScreenComp_FlushRegions();
   TarRegion_Empty(l.region);
}

extern "C" void SWBScreenComp_SetSlot(uint32_t screen, uint32_t slot, int32_t owner, uint32_t value,
                                      const QRect *screenRect, const QRect *secondRect)
{
   SWBScreenCompScreen &s = Screen(screen);
   VERIFY(slot < SWBSCREENCOMP_SLOTS);
   if (owner == -1) {
      ReleaseSlot(screen, slot);
      return;
   }
   SWBScreenCompSlot &k = s.slots[slot];
   // The area of the previous content is damaged before its rectangle is overwritten, so that a
   // slot which moves leaves nothing behind.
   if (k.owner != -1) {
      QRect old = k.screenRect;
      SWBScreenComp_UpdateRect(screen, &old);
   }
   k.owner = owner;
   k.value = value;
   k.screenRect = *screenRect;
   k.secondRect = *secondRect;
   // Setting slot 5 when none is in use raises the count to 6, although slots 0 to 4 stay free.
   if (s.slotCount < slot + 1) {
      s.slotCount = slot + 1;
   }
}

extern "C" void SWBScreenComp_ReleaseAllSlots(void)
{
   for (uint32_t screen = 0; screen < SWB_MAX_SCREENS; screen++) {
      // All slots are visited, not just the first slotCount, since ReleaseSlot also destroys
      // surfaces held by a slot without an owner.
      for (uint32_t k = 0; k < SWBSCREENCOMP_SLOTS; k++) {
         ReleaseSlot(screen, k);
      }
   }
}
