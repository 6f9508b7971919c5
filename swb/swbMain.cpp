// SWB module record, its lock, and the module's life cycle.
#include <cstring>

#include "public/qelConfig.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "swb/renderMain.h"
#include "swb/swbInt.h"

// Holds the shared state of the screen/window backend and builds and tears it down. SWB_Init
// creates the lock first and fills the rest of gSWB while holding it, so SWB_Lock can be used only
// between SWB_Init and SWB_Exit. Its setup steps are checked with VERIFY, which is why it has no
// false return.
SWBData gSWB;

namespace {

uint32_t gMaxTextureSizeForTest;

}  // namespace

int32_t SWB_Sat(int64_t v)
{
   return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

void SWB_Lock(void)
{
   MXUser_AcquireExclLock(gSWB.lock);
}

void SWB_Unlock(void)
{
   MXUser_ReleaseExclLock(gSWB.lock);
}

extern "C" uint32_t SWB_LogLevel(void)
{
   return QELConfig.loglevel_qelSWB;
}

extern "C" uint32_t SWB_MaxTextureSize(void)
{
   // 0 means no override, so a test passes 0 to get the renderer's own limit back.
   return gMaxTextureSizeForTest != 0 ? gMaxTextureSizeForTest : QELRenderMain_GetMaxTextureSize();
}

extern "C" void SWB_SetMaxTextureSizeForTest(uint32_t size)
{
   gMaxTextureSizeForTest = size;
}

extern "C" bool SWB_Init(void)
{
   std::memset(&gSWB, 0, sizeof gSWB);
   gSWB.lock = MXUser_CreateExclLock("swbDataLock", SWB_DATA_LOCK_RANK);
   VERIFY(gSWB.lock != nullptr);
   SWB_Lock();
   std::memset(gSWB.screens, 0, sizeof gSWB.screens);
   gSWB.screenLimit = 0;
   VERIFY(DimArray_Init(&gSWB.windows, sizeof(SWBWindow)));
   VERIFY(DimArray_Init(&gSWB.groups, sizeof(uint32_t)));
   gSWB.overlayPool = PooledLinkList_CreatePool(sizeof(SWBOverlayNode), 16);
   VERIFY(gSWB.overlayPool != nullptr);
   PooledLinkList_InitList(&gSWB.overlays, gSWB.overlayPool);
   gSWB.initialised = 1;
   SWB_Unlock();
   return true;
}

extern "C" void SWB_Exit(void)
{
   // Without a completed SWB_Init, or on a second call, there is no lock to take.
   if (!gSWB.initialised) {
      return;
   }
   ASSERT(gSWB.overlays.head == nullptr);
   SWB_Lock();
   SWBWinOverlay_FreeAll();
   // The list must be emptied while its pool still exists.
   PooledLinkList_ClearList(&gSWB.overlays);
   DimArray_Destroy(&gSWB.windows);
   DimArray_Destroy(&gSWB.groups);
   PooledLinkList_DestroyPool(gSWB.overlayPool);
   gSWB.overlayPool = nullptr;
   gSWB.initialised = 0;
   MXUserExclLock *lock = gSWB.lock;
   // Released before it is destroyed, since a held lock must not be destroyed.
   MXUser_ReleaseExclLock(lock);
   MXUser_DestroyExclLock(lock);
   gSWB.lock = nullptr;
}

extern "C" void SWB_PowerOn(void) {}

extern "C" void SWB_PowerOff(void) {}
