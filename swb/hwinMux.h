// Host-window mux: chooses and runs the presentation backend that shows the
// backend's windows on the host, keeps one host-window entry per window id,
// and takes the backend down when the last window goes or the renderer is
// switched.
//
// The host connection comes from the platform layer (HostWin_Connect) at
// init. The program's host back end is headless, so there is no connection
// and no presentation backend: the mux stays at type None, and starting a
// backend logs "QEL-HWinMux: Failed HostConnect". With a connection but no
// backend that starts (none exists in this program) the process stops.
//
// Locking: state changes run on the qel thread with glLock, qelHostEventsLock
// and qelLock held; switching to None takes qelInputLock and then
// qelCursorPosLock inside them. "hwinMuxLock" (rank 1997) is for readers of
// the host-window entries on other threads.
#pragma once

#include <cstdint>

enum HWinMuxType : int32_t {
   HWINMUX_NONE = -1,
   HWINMUX_MACOS = 0,
   HWINMUX_VK = 1,
   HWINMUX_GL = 2,
   HWINMUX_DX12 = 3,
   HWINMUX_DXGI = 4,
   HWINMUX_DX11 = 5,
   HWINMUX_GDI = 6,
   HWINMUX_X11 = 7,
};

struct HWinMuxHostWindow {
   uint64_t handle;
   uint64_t handle2;
   uint8_t inUse;
};
static_assert(sizeof(HWinMuxHostWindow) == 24);

struct SWBWindow;

extern "C" {
void HWinMux_Init(void);
void HWinMux_Exit(void);
void HWinMux_PowerOn(void);
void HWinMux_PowerOff(void);
void HWinMux_BeginBackendSwitch(void);
void HWinMux_EndBackendSwitch(void);
void HWinMux_StartBackend(void);
void HWinMux_SwitchToNone(void);
void HWinMux_PollCallback(void);
void HWinMux_SharedSurfaceReady(void);
bool HWinMux_IsBackendStarted(void);
HWinMuxType HWinMux_GetType(void);
// Index of the first in-use entry with either handle equal, -1 when none.
int32_t HWinMux_FindHostWindow(uint64_t handle);
// FALSE outside the array or for an entry not in use; else the handles into
// the non-NULL outputs.
bool HWinMux_GetHostWindow(uint32_t index, uint64_t *handle, uint64_t *handle2);
uint32_t HWinMux_CheckWindow(const SWBWindow *window);
void HWinMux_Lock(void);
void HWinMux_Unlock(void);
bool HWinMux_IsLocked(void);
const char *HWinMux_TypeName(int32_t type);
}
