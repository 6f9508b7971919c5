// Screen compositor and window compositor of the screen/window backend.
//
// Screen compositor. For each of the 16 screens it keeps the damage of the
// screen's image: producers add rectangles to a pending region; a flush moves
// the pending damage of every active screen, clipped to the screen's
// rectangle, into the screen's frame region (read by the end-of-frame
// consumers and emptied at the end of each frame) and into up to five lossy
// listener regions. A flush is queued on the main loop (at most one at a
// time) when a pending region holds more than limit / 2 + 1 rectangles, the
// limit being "qel.screenRegionComplexityLimit"; otherwise consumers flush
// when they read. It also keeps each screen's composition target, screen
// surface, second surface and 32 composition slots, and destroys the screen
// surfaces it owns at the start of a renderer backend switch.
//
// In the sandbox role no screen is ever active (activation belongs to screen
// definition): damage stays pending and flushes skip every screen. The
// pending region of an inactive screen that passes the limit is replaced by
// its bounding box, so damage that keeps arriving is widened, never dropped,
// and its cost stays bounded. The updated-screen mask of a frame is always 0.
//
// Screen ids are 0..15. UpdateRect and UpdateRegion ignore another id with a
// throttled warning (the peer's screen updates reach them); the getters
// answer NULL, -1 or false; slot, listener and surface operations stop the
// process (VERIFY), as do slot indices of 32 or more and listener indices of
// 5 or more. Settings below 1 read as 1.
//
// Locking: the pending-region lock "QELSWBScreenCompPendingRegionLock" (rank
// 2000) guards the pending regions; the replay adds damage from the svga
// thread. The flush, the end-of-frame steps and the readers of frame and
// listener regions hold qelLock.
//
// Window compositor: one record per window, a pacing period from the
// renderer's capability 1 (50000 with it, else 200000) and a surface. There
// are no windows here: a window present at power-on or power-off stops the
// process; the end-of-frame, backend-switch and host-cursor hooks do nothing.
#pragma once

#include <cstdint>

#include "platform/qelbase/rect.h"
#include "platform/qelbase/region.h"

enum : uint32_t {
   SWBSCREENCOMP_LISTENERS = 5,
   SWBSCREENCOMP_SLOTS = 32,
   SWBSCREENCOMP_FINE_TILE = 8,
};

extern "C" {
// ---------------------------------------------------------------- screen compositor
void SWBScreenComp_PowerOn(void);
void SWBScreenComp_PowerOff(void);

void SWBScreenComp_UpdateRect(uint32_t screen, const QRect *rect);
void SWBScreenComp_UpdateRegion(uint32_t screen, const TarRegion *region);
void SWBScreenComp_UpdateScreen(uint32_t screen);
void SWBScreenComp_UpdateAllScreens(void);
void SWBScreenComp_FlushRegions(void);
void SWBScreenComp_FlushRegionsCB(void);  // the main-loop client

uint32_t SWBScreenComp_BeginFrame(void);
void SWBScreenComp_PrepareFrame(void);
void SWBScreenComp_EndFrame(void);

TarRegion *SWBScreenComp_GetFrameRegion(uint32_t screen);
uint32_t SWBScreenComp_GetScreenSurface(uint32_t screen);
bool SWBScreenComp_IsScreenActive(uint32_t screen);
// Only SWB_INVALID_ID (detach) is accepted.
void SWBScreenComp_SetScreenSurface(uint32_t screen, uint32_t surface);
void SWBScreenComp_SetSecondSurface(uint32_t screen, uint32_t surface);

// The screen must be defined (its size bounds the listener's region).
uint32_t SWBScreenComp_AddListener(uint32_t screen, bool fineTiles, bool singleRect);
void SWBScreenComp_RemoveListener(uint32_t screen, uint32_t index);
TarRegion *SWBScreenComp_GetListenerRegion(uint32_t screen, uint32_t index);
void SWBScreenComp_ClearListenerRegion(uint32_t screen, uint32_t index);

// Owner -1 releases the slot (destroying its surfaces).
void SWBScreenComp_SetSlot(uint32_t screen, uint32_t slot, int32_t owner, uint32_t value,
                           const QRect *screenRect, const QRect *secondRect);
void SWBScreenComp_ReleaseAllSlots(void);

void SWBScreenComp_BeginBackendSwitch(void);
void SWBScreenComp_EndBackendSwitch(void);

// ---------------------------------------------------------------- window compositor
struct SWBWindow;
void SWBWinComp_PowerOn(void);
void SWBWinComp_PowerOff(void);
// Not available here: stops the process.
void SWBWinComp_WindowEvent(SWBWindow *window, uint32_t event);
void SWBWinComp_UpdateScreens(uint32_t screenMask);
void SWBWinComp_BeginBackendSwitch(void);
void SWBWinComp_EndBackendSwitch(void);
// The host-cursor module changed the SWB cursor mode: shown or hidden, in one
// window or (-1) in all of them.
void SWBWinComp_HostCursorModeChanged(bool show, int32_t window);
}
