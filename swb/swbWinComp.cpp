// Window compositor: the per-window records, the pacing period and the
// compositor's surface. Window composition itself is not carried here.
#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "swb/swbCompInt.h"
#include "swb/swbInt.h"

// Keeps the window compositor's state and sends each existing window an event at power-on and
// power-off. The event handler fails its VERIFY, so both steps complete only while there are no
// windows.
SWBWinCompState gSWBWinComp;

namespace {

enum : uint32_t {
   kEventPowerOn = 5,
   kEventPowerOff = 6,
};

}  // namespace

extern "C" void SWBWinComp_PowerOn(void)
{
   SWBWinCompState &w = gSWBWinComp;
   Log_Module(5001, 5, "SWBWinComp: Powering on SWBWinComp\n");
   // Zeroing drops old pointers without freeing them, so power-on must not be repeated without a
   // power-off.
   std::memset(static_cast<void *>(&w), 0, sizeof w);
   w.powered = 1;
   VERIFY(DimArray_Init(&w.records, 4));
   w.period = QELRenderOps_GetQELCap(1) ? SWBWINCOMP_PERIOD_FAST : SWBWINCOMP_PERIOD_SLOW;
   w.flag = 0;
   ForEachWindow([](SWBWindow *window) {
      SWBWinComp_WindowEvent(window, kEventPowerOn);
      return true;
   });
   // No surface exists yet, and this id keeps power-off from destroying one.
   w.surface = SWB_INVALID_ID;
}

extern "C" void SWBWinComp_PowerOff(void)
{
   SWBWinCompState &w = gSWBWinComp;
   // A repeated power-off, or one before power-on, ends here and frees nothing twice.
   if (!w.powered) {
      return;
   }
   if (w.surface != SWB_INVALID_ID) {
      QELRenderOps_DestroySurface(w.surface);
      w.surface = SWB_INVALID_ID;
   }
   DimArray_Destroy(&w.records);
   ForEachWindow([](SWBWindow *window) {
      SWBWinComp_WindowEvent(window, kEventPowerOff);
      return true;
   });
   w.powered = 0;
}

extern "C" void SWBWinComp_WindowEvent(SWBWindow *, uint32_t)
{
   // Per-window composition is not available in this program.
   VERIFY(false);
}

extern "C" void SWBWinComp_UpdateScreens(uint32_t) {}

extern "C" void SWBWinComp_HostCursorModeChanged(bool, int32_t) {}
