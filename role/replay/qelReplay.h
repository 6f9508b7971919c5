// Replay set-up and clean-up on the svga thread, under glLock, and the
// replay role's 16 screen slots.
#pragma once

#include <cstdint>

#include "role/replay/replayFifo.h"

inline constexpr uint32_t kQELReplayScreenSlots = 16;

struct QELReplayScreen {
   uint8_t inUse;
   int32_t rendererSid; // backing surface, -1 none
   uint32_t width;
   uint32_t height;
   void *savedContent;  // pool ReplayFifo, or NULL
};

extern QELReplayScreen gQELReplayScreens[kQELReplayScreenSlots];

void QELReplay_Setup(const ReplayFifoRingDesc &ring);
void QELReplay_Cleanup(void);
void QELReplay_RunIteration(void);
bool QELReplay_HasWork(void);
// Gives a screen slot's backing surface and saved content back; the slot is
// free afterwards.
void QELReplay_ReleaseScreen(uint32_t slot);
// Gives a screen slot a backing surface of the screen's size and points the
// screen composition at it (no caller in this system: nothing defines a
// screen).
void QELReplay_SetScreenSurface(uint32_t slot);
// Reads a DX query's result and publishes it for the peer (a query-result
// fence entry retired).
void QELRoleReplay_CompleteQuery(uint32_t queryKey);

// The draw countdown expired: DrainFences is posted unless the renderer
// signals completion itself (QEL capability 7).
void QELRole_DrawCountdownExpired(void);
