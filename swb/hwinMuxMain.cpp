// Host-window mux: the presentation backend's type, the host-window entries
// and the switches. This program has no presentation backend; the mux stays
// at type None.
#include <cstdarg>
#include <cstring>

#include "input/qelCursorPosition.h"
#include "main/console/qelGrab.h"
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/hostwin/hostwin.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "swb/hwinMux.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/swbCompInt.h"
#include "swb/swbInt.h"

QELSTAT_DECLARE_COUNTER(QELHostEvents_Lock);
QELSTAT_DECLARE_COUNTER(QELInput_Lock);
QELSTAT_DEFINE_COUNTER(QELCursorPosition_Lock);

HWinMuxState gHWinMux;

namespace {

constexpr uint32_t kRouting = LOG_ROUTING(LOG_GROUP_QEL_SWB, LOG_LEVEL_INFO);

void MuxLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void MuxLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kRouting, fmt, ap);
   va_end(ap);
}

void LogPhase(const char *phase)
{
   if (!Log_IsEnabled(kRouting)) {
      return;
   }
   LogBuf *buf = Log_BufBegin();
   Log_BufAppend(buf, "QEL-HWinMux: %s: ", phase);
   Log_BufAppend(buf, "\n");
   Log_BufEndLevel(buf, kRouting);
}

}  // namespace

extern "C" const char *HWinMux_TypeName(int32_t type)
{
   static constexpr const char *kNames[] = {"MacOS", "VK", "GL", "DX12", "DXGI", "DX11", "GDI", "X11"};
   if (type == HWINMUX_NONE) {
      return "None";
   }
   if (type >= 0 && type <= HWINMUX_X11) {
      return kNames[type];
   }
   return "Invalid";
}

extern "C" void HWinMux_Init(void)
{
   ASSERT(!gHWinMux.initialised);
   std::memset(static_cast<void *>(&gHWinMux), 0, sizeof gHWinMux);
   gHWinMux.initialised = 1;
   gHWinMux.type = HWINMUX_NONE;
   gHWinMux.hostConnected = HostWin_Connect();
   gHWinMux.lock = MXUser_CreateExclLock("hwinMuxLock", HWINMUX_LOCK_RANK);
   VERIFY(gHWinMux.lock != nullptr);
   VERIFY(DynArray_Init(&gHWinMux.hostWindows, 0, sizeof(HWinMuxHostWindow)));
   LogPhase("Init");
}

extern "C" void HWinMux_Exit(void)
{
   if (!gHWinMux.initialised) {
      return;
   }
   ASSERT(!gHWinMux.backendStarted);
   MXUser_DestroyExclLock(gHWinMux.lock);
   gHWinMux.lock = nullptr;
   DynArray_Destroy(&gHWinMux.hostWindows);
   gHWinMux.initialised = 0;
}

extern "C" void HWinMux_PowerOn(void)
{
   LogPhase("PowerOn");
   QELPoll_Register(&gHWinMux.pollClient, HWinMux_PollCallback);
}

extern "C" void HWinMux_PowerOff(void)
{
   ASSERT(SWBQuery_GetNumWindows() == 0);
   HWinMux_SwitchToNone();
}

extern "C" void HWinMux_PollCallback(void)
{
   QELGL_Lock();
   QELSTAT_INC(QELHostEvents_Lock);
   MXUser_AcquireExclLock(qelHostEventsLock);
   QEL_Lock();
   if (SWBQuery_GetNumWindows() == 0) {
      HWinMux_SwitchToNone();
   } else if (!gHWinMux.backendStarted) {
      HWinMux_StartBackend();
   }
   QEL_Unlock();
   MXUser_ReleaseExclLock(qelHostEventsLock);
   QELGL_Unlock();
}

extern "C" void HWinMux_StartBackend(void)
{
   if (!gHWinMux.hostConnected) {
      MuxLog("QEL-HWinMux: Failed HostConnect\n");
      return;
   }
   LogPhase("StartBackend");
   if (!gHWinMux.backendStarted) {
      // No presentation backend exists in this program, whatever the renderer.
      Panic("QEL-HWinMux: Failed to start a presentation backend.\n");
   }
}

extern "C" void HWinMux_SwitchToNone(void)
{
   HWinMuxState &m = gHWinMux;
   int32_t old = m.type;
   bool endConnection = old != HWINMUX_NONE && m.hostConnected && SWBQuery_GetNumWindows() == 0;
   if (endConnection) {
      QEL_Ungrab(true);
   }
   QELSTAT_INC(QELInput_Lock);
   MXUser_AcquireExclLock(qelInputLock);
   QELSTAT_INC(QELCursorPosition_Lock);
   MXUser_AcquireExclLock(qelCursorPosLock);

   ASSERT(old <= HWINMUX_X11);
   MuxLog("QEL-HWinMux: Start switch from type %s to %s\n", HWinMux_TypeName(old), "None");
   if (old != HWINMUX_NONE) {
      size_t entries = DynArray_Count(&m.hostWindows);
      ForEachWindow([&](SWBWindow *w) {
         if (w->def.id < entries) {
            std::memset(DynArray_AddressOf(&m.hostWindows, w->def.id), 0, sizeof(HWinMuxHostWindow));
         }
         return true;
      });
   }
   m.type = HWINMUX_NONE;
   m.backendStarted = 0;
   MuxLog("QEL-HWinMux: End switch from type %s to %s (success=%d)\n", HWinMux_TypeName(old), "None", 1);

   MXUser_ReleaseExclLock(qelCursorPosLock);
   MXUser_ReleaseExclLock(qelInputLock);
   if (endConnection) {
      m.hostConnected = 0;
   }
}

extern "C" void HWinMux_SharedSurfaceReady(void)
{
   QEL_Lock();
   (void)HWinMux_GetType();  // nothing to present at type None
   QEL_Unlock();
}

extern "C" bool HWinMux_IsBackendStarted(void)
{
   return gHWinMux.backendStarted != 0;
}

extern "C" HWinMuxType HWinMux_GetType(void)
{
   return static_cast<HWinMuxType>(gHWinMux.type);
}

extern "C" int32_t HWinMux_FindHostWindow(uint64_t handle)
{
   if (!gHWinMux.initialised) {
      return -1;
   }
   size_t n = DynArray_Count(&gHWinMux.hostWindows);
   for (size_t i = 0; i < n && i <= INT32_MAX; i++) {
      auto *e = static_cast<const HWinMuxHostWindow *>(DynArray_AddressOf(&gHWinMux.hostWindows, i));
      if (e->inUse && (e->handle == handle || e->handle2 == handle)) {
         return (int32_t)i;
      }
   }
   return -1;
}

extern "C" bool HWinMux_GetHostWindow(uint32_t index, uint64_t *handle, uint64_t *handle2)
{
   ASSERT(index != SWB_INVALID_ID);
   if (!gHWinMux.initialised || index >= DynArray_Count(&gHWinMux.hostWindows)) {
      return false;
   }
   auto *e = static_cast<const HWinMuxHostWindow *>(DynArray_AddressOf(&gHWinMux.hostWindows, index));
   if (!e->inUse) {
      return false;
   }
   if (handle != nullptr) {
      *handle = e->handle;
   }
   if (handle2 != nullptr) {
      *handle2 = e->handle2;
   }
   return true;
}

extern "C" uint32_t HWinMux_CheckWindow(const SWBWindow *window)
{
   if ((window->def.flags & SWB_WINDOW_FLAG_2) != 0) {
      (void)HWinMux_GetType();  // no backend to check the window against
   }
   return 0;
}

extern "C" void HWinMux_Lock(void)
{
   MXUser_AcquireExclLock(gHWinMux.lock);
}

extern "C" void HWinMux_Unlock(void)
{
   MXUser_ReleaseExclLock(gHWinMux.lock);
}

extern "C" bool HWinMux_IsLocked(void)
{
   return MXUser_IsCurThreadHoldingExclLock(gHWinMux.lock);
}
