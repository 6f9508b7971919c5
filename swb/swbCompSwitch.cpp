// The screen/window backend's part of a renderer backend switch: the
// compositors' and the host-window mux's hooks, which render main calls
// under qelHostEventsLock and qelLock (glLock held by the caller).
#include "public/qelRenderOpsState.h"
#include "swb/swbCompInt.h"
#include "swb/swbInt.h"

// No render-ops surface of the old renderer may survive the switch.
extern "C" void SWBScreenComp_BeginBackendSwitch(void)
{
   if (!gSWBScreenComp.powered) {
      return;
   }
   for (SWBScreenCompScreen &s : gSWBScreenComp.screens) {
      s.targetSurface = SWB_INVALID_ID;
      s.targetWord = 0;
      if (s.screenSurfaceOwned) {
         if (s.screenSurface != SWB_INVALID_ID) {
            QELRenderOps_DestroySurface(s.screenSurface);
         }
         s.screenSurfaceOwned = 0;
      }
      s.screenSurface = SWB_INVALID_ID;
   }
}

extern "C" void SWBScreenComp_EndBackendSwitch(void) {}

extern "C" void SWBWinComp_BeginBackendSwitch(void) {}

// Reads the window presence bits only.
extern "C" void SWBWinComp_EndBackendSwitch(void)
{
   (void)SWBWindow_GetWindowBits();
}

extern "C" void HWinMux_BeginBackendSwitch(void)
{
   HWinMux_SwitchToNone();
}

extern "C" void HWinMux_EndBackendSwitch(void)
{
   if (SWBQuery_GetNumWindows() != 0) {
      HWinMux_StartBackend();
   }
}
