/*
 * Fills a render-ops table for a renderer with no 3D, whose one piece of state is gBasic. Start
 * zeroes and refills gBasic and the caller's caps, and Stop gives the array back. Fences need no
 * tracking, because each one counts as passed at once. Surface slots share one stub that stops the
 * process, and slots not named in MakeTable stay null from the value-initialised table.
 */
#include "renderers/qelBasicOps.h"

#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/dynArray.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCaps.h"

namespace {

struct BasicState {
   bool started;
   DynArray array; // 4-byte elements, room for 8
};

BasicState gBasic;

bool Start(QELRenderOpsCaps *caps)
{
   // A second Start without a Stop releases the old array first; the memset below would otherwise
   // drop its only pointer.
   if (gBasic.started) {
      DynArray_Destroy(&gBasic.array);
   }
   memset(static_cast<void *>(&gBasic), 0, sizeof gBasic);
   // The storage for 8 elements of 4 bytes, 32 bytes, is reserved here, and Enlarge runs only if
   // Init succeeded.
   VERIFY(DynArray_Init(&gBasic.array, 0, 4) && DynBuf_Enlarge(&gBasic.array.buf, 8 * 4));
   gBasic.started = true;
   memset(static_cast<void *>(caps), 0, sizeof *caps);
   // 0x8000 is 32768. Every other cap, has3D included, stays zero from the memset.
   caps->maxTextureSize = 0x8000;
   QELMM_SetPoolActive(QELMM_POOL_QELBASICOPS, true);
   return true;
}

void Stop(void)
{
   DynArray_Destroy(&gBasic.array);
   QELMM_SetPoolActive(QELMM_POOL_QELBASICOPS, false);
   gBasic.started = false;
}

bool QueryQELCap(uint32_t cap)
{
   // Known caps are 0 to 11. QELRenderOps_CacheQELCaps asks for each number below
   // QELRO_NUM_QEL_CAPS, so a larger count needs new cases here first.
   switch (cap) {
   case 0:
   case 2:
      return true;
   case 1:
   case 3:
   case 4:
   case 5:
   case 6:
   case 7:
   case 8:
   case 9:
   case 10:
   case 11:
      return false;
   default:
      NOT_REACHED();
   }
}

void DebugMarker(const char *) {}
// One constant id is enough, since HasFencePassed says yes to any id and SyncToFence never waits.
uint64_t InsertFenceAndFlush(void) { return 1; }
void SyncToFence(uint64_t) {}
bool HasFencePassed(uint64_t) { return true; }

// The basic renderer never holds a surface: reaching any surface entry is a
// fault of the caller.
template <typename... A> void NoSurface(A...)
{
   VERIFY(false);
}

constexpr QELRenderOps MakeTable()
{
   QELRenderOps t{};
   t.Start = Start;
   t.Stop = Stop;
   t.QueryQELCap = QueryQELCap;
   t.DebugMarker = DebugMarker;
   t.InsertFenceAndFlush = InsertFenceAndFlush;
   t.SyncToFence = SyncToFence;
   t.HasFencePassed = HasFencePassed;
// A generic lambda without captures converts to each slot's own pointer type, so one macro serves
// differing parameter lists. It returns nothing, so it fits only slots that return void.
#define QELBASIC_NOSURFACE(name) t.name = [](auto... a) { NoSurface(a...); };
   QELBASIC_NOSURFACE(DefineSurface)
   QELBASIC_NOSURFACE(DestroySurface)
   QELBASIC_NOSURFACE(InitSurfaceContent)
   QELBASIC_NOSURFACE(ZeroSurface)
   QELBASIC_NOSURFACE(DebugFill)
   QELBASIC_NOSURFACE(BasicSurfaceCopy)
   QELBASIC_NOSURFACE(IntraSurfaceCopy)
   QELBASIC_NOSURFACE(BasicStretchBlt)
   QELBASIC_NOSURFACE(WindowScale)
   QELBASIC_NOSURFACE(PaletteBlt)
   QELBASIC_NOSURFACE(BasicBitBlt)
   QELBASIC_NOSURFACE(BasicColorFill)
   QELBASIC_NOSURFACE(BasicAlphaBlend)
   QELBASIC_NOSURFACE(BasicApplyColorKey)
   QELBASIC_NOSURFACE(BasicApplyChangeMap)
   QELBASIC_NOSURFACE(UploadSysMemToSurface)
   QELBASIC_NOSURFACE(DownloadSurfaceToSysMem)
   QELBASIC_NOSURFACE(MapSurfaceBox)
   QELBASIC_NOSURFACE(UnmapSurfaceBox)
#undef QELBASIC_NOSURFACE
   return t;
}

} // namespace

const QELRenderOps QELBasicOps = MakeTable();

bool QELBasicOps_IsStarted(void)
{
   return gBasic.started;
}
