// The replay's process-wide state: set-up and clean-up around the ring
// reader, the capabilities offered to the guest, the device model's tables,
// the async-buffer slots, the rehash action and the backend switch.
//
// Set-up, clean-up and rehashing run on the svga thread under glLock; the
// backend switch on the qel thread with glLock held by renderer selection.
#pragma once

#include <cstdint>
#include <span>

#include "role/replay/replayFifo.h"
#include "role/replay/replayFifoCmdTable.h"

struct QELRenderOpsCaps;
struct SVGA3dDevCaps;

inline constexpr uint32_t kReplayFifoFormatVersion = 24;
inline constexpr uint32_t kReplayFifoAsyncSlots = 64;

// The 40-byte options record: byte 0 logCommands, 1 logQueries, 2
// logStreamOut, the rest 0. The replay does not act on them.
struct ReplayFifoOptions {
   uint8_t bytes[40];
};
static_assert(sizeof(ReplayFifoOptions) == 40);

struct ReplayFifoAsyncSlot {
   uint8_t inUse;
   int32_t rendererId; // -1 when none
   uint32_t sid;       // the surface the renderer buffer was defined from
   uint8_t switching;  // its buffer was given back for a backend switch
};

struct ReplayFifoState {
   uint8_t initialised;
   ReplayFifoOptions options;
   uint32_t formatVersion;
   uint64_t frameCount;
   uint64_t startTimeUS;
   ReplayFifoAsyncSlot asyncSlots[kReplayFifoAsyncSlots];
   // (The current DX context is kept by the command handlers: ReplayCmd_*.)
};

extern ReplayFifoState gReplayFifo;

// What set-up reads of its surroundings.
struct ReplayFifoSetup {
   ReplayFifoOptions options;
   ReplayFifoRingDesc ring;
   ReplayFifoHooks ringHooks;
   const QELRenderOpsCaps *rendererCaps; // the renderer's full capability record
   bool reportDXContext;                 // setting qelReplay.reportDXContext
   // Registrations beside the replay's own (tests); empty in production.
   std::span<const ReplayFifoCmdRegistration> extra;
};

void ReplayFifo_Init(const ReplayFifoSetup &setup);
void ReplayFifo_Cleanup(void);
bool ReplayFifo_IsInitialised(void);

// The device capabilities of a renderer record as the replay offers them:
// a renderer without 3D gives the capabilities of 3D with 3D and DXCONTEXT
// cleared; without reportDXContext DXCONTEXT is cleared as well.
void ReplayFifo_FillCaps(SVGA3dDevCaps *caps, const QELRenderOpsCaps *rendererCaps, bool reportDXContext);

// Every registration of the replay's commands (fences and device commands).
std::span<const ReplayFifoCmdRegistration> ReplayFifo_Registrations(void);

// Frame report (no caller in the program): the frame count over the seconds
// since set-up, and over the recording's time when one is known, then the
// rate limit the replay ran under. The options record carries no recording
// time or limit, so the caller names them.
struct ReplayFifoFrameReport {
   bool recordingKnown;
   uint64_t recordingFrames;
   double recordingSeconds;
   int32_t rateLimitFPS;      // 0: none
   bool recordingTimestamps;  // limited to the recording's timestamps
};
void ReplayFifo_ReportFrameRate(const ReplayFifoFrameReport &report);

// The cache-check action: rehashes each table whose trigger holds.
void ReplayFifo_RehashCaches(void);

// Backend switch: before, every object is unloaded from the old renderer;
// after, every object is loaded into the new one and every context's bindings
// take the new renderer ids.
void ReplayFifo_BeginBackendSwitch(void);
void ReplayFifo_EndBackendSwitch(void);

// A query-result fence entry retired: reads the DX query's result, marks it
// available and hands the 88 bytes to `publish` (the channel's query-result
// slot of that key). Nothing for a key that names no query.
void ReplayFifo_CompleteQuery(uint32_t key, void (*publish)(uint32_t key, const uint8_t result[88]));

// Whole-surface content save and restore (saved across unloads), and the
// transfer of one image between host memory and a renderer surface.
struct QSVGASurface;
void ReplayFifo_SaveSurfaceContents(QSVGASurface *surface, bool restore);
void ReplayFifo_SaveSurfaceIfNeeded(QSVGASurface *surface);
