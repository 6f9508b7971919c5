// State records of the screen compositor, the window compositor and the
// host-window mux, shared by their source files, their test support and
// their tests.
#pragma once

#include <cstdint>

#include "main/qelPollClients.h"
#include "platform/qelbase/dimArray.h"
#include "platform/qelbase/dynArray.h"
#include "platform/qelbase/mxuser.h"
#include "swb/hwinMux.h"
#include "swb/swbComp.h"

// Holds the shared state of the two compositors and the host-window mux, one global record for
// each. Damage for a screen gathers in its pending region and is flushed from there into its frame
// region and its open listeners' regions. A renderer backend switch clears the surface ids kept
// for each screen.
struct SWBScreenCompListener {
   uint8_t open;
   uint8_t fineTiles;
   uint8_t singleRect;
   TarRegion *region;
};

struct SWBScreenCompSlot {
   int32_t owner;  // -1 free
   uint32_t surfaceA;
   uint32_t surfaceB;
   uint32_t value;
   QRect secondRect;
   QRect screenRect;
};

struct SWBScreenCompScreen {
   uint8_t active;
   TarRegion *frameRegion;
   // Guarded by pendingLock, whereas the frame and listener regions rely on qelLock.
   TarRegion *pendingRegion;
   SWBScreenCompListener listeners[SWBSCREENCOMP_LISTENERS];
   uint32_t targetSurface;
   uint32_t targetWord;
   QRect screenRect;
   uint32_t screenSurface;
   uint32_t secondSurface;
   // Decides whether a backend switch destroys screenSurface or merely forgets its id.
   uint8_t screenSurfaceOwned;
   SWBScreenCompSlot slots[SWBSCREENCOMP_SLOTS];
   uint32_t slotCount;
   uint8_t inactiveUpdateLogged;  // debug build
};

struct SWBScreenCompState {
   uint8_t powered;
   uint8_t inFrame;
   uint8_t forceComposition;
   QELPollClient flushClient;
   MXUserExclLock *pendingLock;
   SWBScreenCompScreen screens[16];
   // With a limit of 100, a flush is queued once a pending region exceeds 51 rectangles.
   int32_t complexityLimit;  // settings, raised to 1
   int32_t tileSize;
};

struct SWBWinCompState {
   uint8_t powered;
   DimArray records;
   uint64_t period;
   uint8_t flag;
   uint32_t surface;
};

struct HWinMuxState {
   uint8_t initialised;
   uint8_t hostConnected;
   int32_t type;
   uint8_t backendStarted;
   MXUserExclLock *lock;
   QELPollClient pollClient;
   DynArray hostWindows;  // HWinMuxHostWindow, indexed by window id
};

extern SWBScreenCompState gSWBScreenComp;
extern SWBWinCompState gSWBWinComp;
extern HWinMuxState gHWinMux;

enum : uint32_t {
   SWBSCREENCOMP_PENDING_LOCK_RANK = 2000,
   HWINMUX_LOCK_RANK = 1997,
   SWBWINCOMP_PERIOD_FAST = 50000,
   SWBWINCOMP_PERIOD_SLOW = 200000,
};
