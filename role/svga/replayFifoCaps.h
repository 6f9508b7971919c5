// What the device model reads of the replay's set-up: the capabilities the
// replay offers the guest, and the cache-check flag with which define
// routines ask the replay to rehash its tables.
//
// The replay set-up fills `gReplayFifoCaps`; tests set it directly.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dDevCaps.h"
#include "lib/svga/svgaUseCaps.h"

struct ReplayFifoCaps {
   SVGAUseCaps useCaps;       // usable capabilities
   SVGA3dDevCaps caps;        // capabilities in force
   SVGA3dDevCaps hostCaps;    // the renderer's capabilities
   uint8_t has3D;             // legacy 3D objects exist only when set
   uint8_t hasDX;
   uint32_t deviceLimits[5];  // 0x40000000, 1, 0x4000, 0x4000, 0x18
   uint32_t drawCountdown;
};

extern ReplayFifoCaps gReplayFifoCaps;

// The current DX context (chosen by the global-DX-context control command),
// NULL when none. One field for the replay and the device model.
struct SVGADXContext;
extern SVGADXContext *gReplayFifoCurDXContext;

// Set when some table asks for a rehash; the cache-check action clears it.
extern uint8_t gReplayFifoCacheCheck;

// Sets the cache-check flag and posts action 6 (QSVGA_CheckCaches) through
// the process's action seam.
void QSVGA_RequestCacheCheck(void);

// The largest surface the device model defines, in bytes.
inline constexpr uint32_t QSVGA_MAX_SURFACE_BYTES = 0x40000000;

// The id gate of every define (legacy and DX): the two marker ids of the
// object tables are never object ids. A refused id counts SVGA_ErrorDriver.
bool QSVGA_DefineIdAllowed(uint32_t id);

// Counts one guest error of the device model (SVGA_ErrorDriver; statistics
// build only).
void QSVGA_CountDriverError(void);
