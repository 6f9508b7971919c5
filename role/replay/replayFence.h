// Replay fences: three ordered queues (domain 0, 1, 2) of 256 entries that tie
// the guest's fences to renderer fences and completion work, retire entries
// in order as they pass, and publish the last passed value of each domain.
//
// Domain 0 holds guest fences only, domain 2 guest fences and shared-surface
// readiness, domain 1 everything. A guest fence of domain 1 sits behind the
// flush entry that covers the commands before it, so it passes only after
// that GPU work. Everything here runs on the svga thread under glLock.
#pragma once

#include <cstdint>
#include <span>

#include "public/qelRenderOpsFallback.h"
#include "role/replay/replayFifoCmdTable.h"

inline constexpr uint32_t kReplayFenceDomains = 3;
inline constexpr uint32_t kReplayFenceQueueSize = 256;
inline constexpr uint32_t kReplayFenceDrawCountdown = 16;

enum ReplayFenceType : uint32_t {
   REPLAY_FENCE_DONE = 0,
   REPLAY_FENCE_GUEST = 1,
   REPLAY_FENCE_RENDERER = 2,
   REPLAY_FENCE_FLUSH_PENDING = 3,
   REPLAY_FENCE_QUERY_RESULT = 4,
   REPLAY_FENCE_SHARED_SURFACE = 5,
   REPLAY_FENCE_ASYNC_READBACK = 6,
};

struct ReplayFenceEntry {
   uint32_t domain;
   uint32_t type;
   union {
      uint64_t value;   // guest fence value, render-ops fence number
      uint32_t id;      // query key, shared-surface id
      struct {
         uint32_t asyncId;
         uint32_t byteCount;
         uint64_t handle;
      } async;
      uint8_t bytes[24];
   } payload;
};
static_assert(sizeof(ReplayFenceEntry) == 32);

struct ReplayFenceQueue {
   uint64_t lastPassed;
   uint32_t head;
   uint32_t tail;
   uint32_t count;
   ReplayFenceEntry entries[kReplayFenceQueueSize];
};

struct ReplayFenceState {
   ReplayFenceEntry *flushPending; // in queue 1, or NULL
   ReplayFenceQueue queues[kReplayFenceDomains];
};

// What the fences reach outside the render-ops layer. Every slot is
// required once the replay is set up (ReplayFence_SetHooks checks).
struct ReplayFenceHooks {
   // Writes a domain's fence word for the peer and signals it (channel).
   void (*updateFence)(uint32_t domain, uint64_t value);
   // Reads and publishes a query's result (replay role).
   void (*completeQuery)(uint32_t queryKey);
   // The draw countdown reached 0 (replay role).
   void (*drawCountdownExpired)(void);
   // Resolves a data-buffer handle for `count` bytes (channel).
   uint8_t *(*dataBuffer)(uint64_t handle, uint64_t count);
};

extern ReplayFenceState gReplayFence;

void ReplayFence_SetHooks(const ReplayFenceHooks &hooks);
// Clears the three queues and sets the draw countdown to 16.
void ReplayFence_Reset(void);

void ReplayFence_EnsureFlushPending(void);
void ReplayFence_Flush(void);
void ReplayFence_FlushIdle(void);
void ReplayFence_InsertGuestFence(uint32_t domain, uint64_t value);
void ReplayFence_InsertFence(uint64_t value);
void ReplayFence_QueueQuery(uint32_t queryKey);
void ReplayFence_QueueAsyncReadback(uint32_t asyncId, uint64_t handle, uint32_t byteCount);
void ReplayFence_QueueSharedSurface(uint32_t sharedId);
void ReplayFence_Drain(void);
void ReplayFence_SyncNext(uint32_t domain);
void ReplayFence_SyncISB(uint32_t domain, uint64_t value);
void ReplayFence_WaitAsyncReadbacks(uint32_t asyncId);
void ReplayFence_CompleteQuery(uint32_t queryKey);
void ReplayFence_SyncAll(void);
bool ReplayFence_HasPending(void);

// A data buffer of the peer for `count` bytes (the channel's resolver,
// which stops the process on a handle it does not accept).
uint8_t *ReplayFence_ResolveDataBuffer(uint64_t handle, uint64_t count);

// One draw or dispatch went to the renderer: the countdown goes down by one
// and its expiry is reported once when it reaches 0.
void ReplayFence_CountDraw(void);

// The fence control commands (InsertFence, SyncFence, SandboxInsertFence64,
// SandboxSyncFence64).
std::span<const ReplayFifoCmdRegistration> ReplayFence_Registrations(void);

// The async-buffer calls of the fences are the render-ops layer's
// (public/qelRenderOpsFallback.h).
