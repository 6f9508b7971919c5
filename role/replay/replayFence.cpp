/*
 * Keeps guest fences, renderer fences and completion work in one circular queue per domain and
 * retires entries from the head, so nothing overtakes an earlier entry. The insert and queue
 * functions append at the tail. ReplayFence_Drain polls the renderer, retires what has passed and
 * reports new values through the hooks. The sync functions block on the head and then drain, until
 * their target is reached. A flush-pending entry holds a place in queue 1 until ReplayFence_Flush
 * gives it a renderer fence number. The hooks must be set before entries are drained or draws
 * counted.
 */
#include "role/replay/replayFence.h"

#include <cstring>

#include "main/qelAction.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "role/svga/replayFifoCaps.h"

QELSTAT_DEFINE_COUNTER(ReplayFence_QueueFull);
QELSTAT_DEFINE_COUNTER(ReplayFence_Flush);
QELSTAT_DEFINE_COUNTER(ReplayFence_FlushIdle);
QELSTAT_DEFINE_COUNTER(ReplayFence_Drain);
QELSTAT_DEFINE_COUNTER(ReplayFence_SyncNext);
QELSTAT_DEFINE_COUNTER(ReplayFence_SyncISB);
QELSTAT_DEFINE_COUNTER(ReplayFence_SyncISB_AlreadyPassed);
QELSTAT_DEFINE_COUNTER(ReplayFence_SyncISB_SyncNextFence);
// Defined in replayFifo.cpp; a bad fence domain counts as a ring command error.
QELSTAT_DECLARE_COUNTER(ReplayFifo_Error);

ReplayFenceState gReplayFence;

namespace {

constexpr uint32_t kDrainFencesAction = 1u << QELACTION_DRAIN_FENCES;

// Kept apart from gReplayFence, so ReplayFence_Reset does not clear the hooks.
ReplayFenceHooks gHooks;

ReplayFenceQueue &Queue(uint32_t domain)
{
   VERIFY(domain < kReplayFenceDomains);
   return gReplayFence.queues[domain];
}

// Appends a zeroed entry and returns it for the caller to fill in before the next drain. A full
// queue first blocks on its oldest entry, which frees at least one slot.
ReplayFenceEntry *Enqueue(uint32_t domain, uint32_t type)
{
   ReplayFenceQueue &q = Queue(domain);
   if (q.count == kReplayFenceQueueSize) {
      QELSTAT_INC(ReplayFence_QueueFull);
      ReplayFence_SyncNext(domain);
      // The oldest entry was waited for: a renderer that still reports it
      // pending has broken its own promise.
      VERIFY(q.count < kReplayFenceQueueSize);
   }
   ReplayFenceEntry *e = &q.entries[q.tail];
   memset(static_cast<void *>(e), 0, sizeof *e);
   e->domain = domain;
   e->type = type;
   // The size is a power of two, so the mask wraps the index: after slot 255, 256 & 255 gives 0.
   q.tail = (q.tail + 1) & (kReplayFenceQueueSize - 1);
   q.count++;
   return e;
}

// Tells without blocking whether an entry may retire. A flush-pending entry has no renderer fence
// to ask about yet, so it holds back everything behind it until a flush converts it.
bool HasPassed(const ReplayFenceEntry &e)
{
   switch (e.type) {
   case REPLAY_FENCE_DONE:
   case REPLAY_FENCE_GUEST:
   case REPLAY_FENCE_QUERY_RESULT:
      return true;
   case REPLAY_FENCE_FLUSH_PENDING:
      return false;
   case REPLAY_FENCE_RENDERER:
      return QELRenderOps_CheckFence(e.payload.value);
   case REPLAY_FENCE_SHARED_SURFACE:
      // A renderer without shared surfaces never made the surface.
      return gQELRenderOpsState.active.IsSharedSurfaceReady == nullptr ||
             QELRenderOpsCall_IsSharedSurfaceReady(e.payload.id);
   case REPLAY_FENCE_ASYNC_READBACK:
      return QELRenderOps_AsyncReadbackHasPassed(e.payload.async.asyncId);
   default:
      Panic("ReplayFence: %s: Unknown Fence Type: %d\n", "ReplayFenceHasNextPassed", static_cast<int>(e.type));
   }
}

// Does the completion work of a passed entry; the caller removes it from the queue afterwards. A
// type that does not belong in its domain stops the process, for example a renderer fence in
// domain 0 or 2.
void Retire(ReplayFenceQueue &q, ReplayFenceEntry &e, uint32_t domain)
{
   bool handled = e.type == REPLAY_FENCE_GUEST || (domain == 1 && e.type != REPLAY_FENCE_SHARED_SURFACE) ||
                  (domain == 2 && e.type == REPLAY_FENCE_SHARED_SURFACE);
   if (!handled) {
      Panic("ReplayFence: Unhandled fence domain=%d, type=%d\n", static_cast<int>(domain), static_cast<int>(e.type));
   }
   switch (e.type) {
   case REPLAY_FENCE_GUEST:
      q.lastPassed = e.payload.value;
      break;
   case REPLAY_FENCE_QUERY_RESULT: {
      uint32_t key = e.payload.id;
      // The entry is still queued while the hook runs. Marking it done first means that a
      // ReplayFence_CompleteQuery for the same key finds nothing left to complete.
      e.type = REPLAY_FENCE_DONE;
      gHooks.completeQuery(key);
      break;
   }
   case REPLAY_FENCE_ASYNC_READBACK: {
      // The guest buffer is resolved only now, when the data is ready, and not when the readback
      // is queued.
      uint8_t *data = gHooks.dataBuffer(e.payload.async.handle, e.payload.async.byteCount);
      QELRenderOps_DownloadAsyncBuffer(e.payload.async.asyncId, data, e.payload.async.byteCount);
      break;
   }
   default:
      break;
   }
}

// Blocks until the head entry has passed but leaves it queued; the drain that follows retires it.
// The queue must not be empty.
void SyncHead(uint32_t domain)
{
   ReplayFenceQueue &q = Queue(domain);
   ReplayFenceEntry &e = q.entries[q.head];
   switch (e.type) {
   case REPLAY_FENCE_FLUSH_PENDING:
      // The flush rewrites this same entry to a renderer fence and stores its number, so the case
      // below waits on the new value and not on the zero from Enqueue.
      ReplayFence_Flush();
      [[fallthrough]];
   case REPLAY_FENCE_RENDERER:
      QELRenderOps_SyncInternal(e.payload.value);
      break;
   case REPLAY_FENCE_SHARED_SURFACE:
      if (gQELRenderOpsState.active.SyncToSharedSurfaceReady != nullptr) {
         QELRenderOpsCall_SyncToSharedSurfaceReady(e.payload.id);
      }
      break;
   case REPLAY_FENCE_ASYNC_READBACK:
      QELRenderOps_SyncToAsyncReadback(e.payload.async.asyncId);
      break;
   case REPLAY_FENCE_DONE:
   case REPLAY_FENCE_GUEST:
   case REPLAY_FENCE_QUERY_RESULT:
      break;
   default:
      Panic("ReplayFence: %s: Unknown Fence Type: %d\n", "ReplayFenceSyncNext", static_cast<int>(e.type));
   }
}

}  // namespace

void ReplayFence_SetHooks(const ReplayFenceHooks &hooks)
{
   VERIFY(hooks.updateFence != nullptr && hooks.completeQuery != nullptr && hooks.drawCountdownExpired != nullptr &&
          hooks.dataBuffer != nullptr);
   gHooks = hooks;
}

// Drops queued entries without running their completions and sets every last passed value back to
// 0.
void ReplayFence_Reset(void)
{
   memset(static_cast<void *>(&gReplayFence), 0, sizeof gReplayFence);
   gReplayFifoCaps.drawCountdown = kReplayFenceDrawCountdown;
}

// At most one flush-pending entry exists at a time. Work queued later shares it until the next
// flush.
void ReplayFence_EnsureFlushPending(void)
{
   if (gReplayFence.flushPending == nullptr) {
      gReplayFence.flushPending = Enqueue(1, REPLAY_FENCE_FLUSH_PENDING);
   }
}

void ReplayFence_Flush(void)
{
   QELSTAT_INC(ReplayFence_Flush);
   // Queued before the fence is inserted, because the action is tied to the next fence: once that
   // fence passes, the svga thread is asked to drain.
   QELRenderOps_QueueActionOnNextFence(kDrainFencesAction);
   uint64_t n = QELRenderOps_InsertFence();
   if (ReplayFenceEntry *e = gReplayFence.flushPending) {
      e->type = REPLAY_FENCE_RENDERER;
      e->payload.value = n;
      gReplayFence.flushPending = nullptr;
   }
}

// Flushes only when something waits for a renderer fence, so idle calls insert no needless ones.
void ReplayFence_FlushIdle(void)
{
   if (gReplayFence.flushPending != nullptr) {
      QELSTAT_INC(ReplayFence_FlushIdle);
      ReplayFence_Flush();
   }
}

void ReplayFence_InsertGuestFence(uint32_t domain, uint64_t value)
{
   Enqueue(domain, REPLAY_FENCE_GUEST)->payload.value = value;
   // A guest fence passes as soon as it reaches the head, and no renderer fence may be due to
   // trigger a drain, so one is requested here.
   gQELRenderOpsSeams.postActions(kDrainFencesAction);
}

// The order matters. With value 7 the queue ends in flush-pending, guest 7; the flush turns the
// first into renderer fence n. A drain then stops at n until the GPU work is done, and only
// afterwards publishes 7.
void ReplayFence_InsertFence(uint64_t value)
{
   ReplayFence_EnsureFlushPending();
   ReplayFence_InsertGuestFence(1, value);
   ReplayFence_Flush();
}

// Does not flush. The query completes once a later flush has given the entry ahead of it a fence
// and that fence has passed.
void ReplayFence_QueueQuery(uint32_t queryKey)
{
   ReplayFence_EnsureFlushPending();
   Enqueue(1, REPLAY_FENCE_QUERY_RESULT)->payload.id = queryKey;
}

void ReplayFence_QueueAsyncReadback(uint32_t asyncId, uint64_t handle, uint32_t byteCount)
{
   ReplayFenceEntry *e = Enqueue(1, REPLAY_FENCE_ASYNC_READBACK);
   e->payload.async.asyncId = asyncId;
   e->payload.async.handle = handle;
   e->payload.async.byteCount = byteCount;
}

void ReplayFence_QueueSharedSurface(uint32_t sharedId)
{
   Enqueue(2, REPLAY_FENCE_SHARED_SURFACE)->payload.id = sharedId;
}

// Publishes at most once per domain: if guest fences 5, 6 and 7 retire in one pass, updateFence
// sees only 7. Each drain also restarts the draw countdown.
void ReplayFence_Drain(void)
{
   QELSTAT_INC(ReplayFence_Drain);
   QELRenderOps_Poll();
   for (uint32_t d = 0; d < kReplayFenceDomains; d++) {
      ReplayFenceQueue &q = gReplayFence.queues[d];
      uint64_t before = q.lastPassed;
      while (q.count > 0) {
         ReplayFenceEntry &e = q.entries[q.head];
         if (!HasPassed(e)) {
            break;
         }
         Retire(q, e, d);
         q.count--;
         q.head = (q.head + 1) & (kReplayFenceQueueSize - 1);
      }
      if (q.lastPassed != before) {
         gHooks.updateFence(d, q.lastPassed);
      }
   }
   gReplayFifoCaps.drawCountdown = kReplayFenceDrawCountdown;
}

// Drains all domains, so more than the awaited head may retire. On an empty queue it only drains.
void ReplayFence_SyncNext(uint32_t domain)
{
   QELSTAT_INC(ReplayFence_SyncNext);
   if (Queue(domain).count > 0) {
      SyncHead(domain);
   }
   ReplayFence_Drain();
}

// Returns once the domain's last passed value reaches the target or its queue is empty, so a value
// that was never queued cannot block for ever. With 5 passed and renderer, guest 6, guest 7
// queued, a wait for 6 takes one round and ends at 7.
void ReplayFence_SyncISB(uint32_t domain, uint64_t value)
{
   QELSTAT_INC(ReplayFence_SyncISB);
   ReplayFenceQueue &q = Queue(domain);
   if (q.lastPassed < value) {
      ReplayFence_Flush();
   } else {
      QELSTAT_INC(ReplayFence_SyncISB_AlreadyPassed);
   }
   while (q.count > 0 && q.lastPassed < value) {
      QELSTAT_INC(ReplayFence_SyncISB_SyncNextFence);
      uint32_t before = q.count;
      ReplayFence_SyncNext(domain);
      VERIFY(q.count < before);  // the head was waited for
   }
}

void ReplayFence_WaitAsyncReadbacks(uint32_t asyncId)
{
   ReplayFenceQueue &q = gReplayFence.queues[1];
   // Scans again on each round, since a drain moves the head and may retire several entries.
   // Indices wrap: head 250 plus 10 is slot 4.
   auto queued = [&] {
      for (uint32_t i = 0; i < q.count; i++) {
         const ReplayFenceEntry &e = q.entries[(q.head + i) & (kReplayFenceQueueSize - 1)];
         if (e.type == REPLAY_FENCE_ASYNC_READBACK && e.payload.async.asyncId == asyncId) {
            return true;
         }
      }
      return false;
   };
   bool flushed = false;
   while (queued()) {
      if (!flushed) {
         ReplayFence_FlushIdle();
         flushed = true;
      }
      uint32_t before = q.count;
      ReplayFence_SyncNext(1);
      VERIFY(q.count < before);
   }
}

// Completes a query ahead of its turn. The entry stays in place as done, which keeps the queue
// order intact, and retires later without calling the hook again.
void ReplayFence_CompleteQuery(uint32_t queryKey)
{
   ReplayFenceQueue &q = gReplayFence.queues[1];
   for (uint32_t i = 0; i < q.count; i++) {
      ReplayFenceEntry &e = q.entries[(q.head + i) & (kReplayFenceQueueSize - 1)];
      if (e.type == REPLAY_FENCE_QUERY_RESULT && e.payload.id == queryKey) {
         e.type = REPLAY_FENCE_DONE;
         gHooks.completeQuery(queryKey);
      }
   }
}

void ReplayFence_SyncAll(void)
{
   // Makes sure queue 1 holds an entry for the flush to convert, so the wait also covers GPU work
   // issued since the last fence.
   ReplayFence_EnsureFlushPending();
   ReplayFence_Flush();
   for (uint32_t d = 0; d < kReplayFenceDomains; d++) {
      ReplayFenceQueue &q = gReplayFence.queues[d];
      while (q.count > 0) {
         uint32_t before = q.count;
         ReplayFence_SyncNext(d);
         VERIFY(q.count < before);
      }
   }
}

bool ReplayFence_HasPending(void)
{
   for (const ReplayFenceQueue &q : gReplayFence.queues) {
      if (q.count > 0) {
         return true;
      }
   }
   return false;
}

uint8_t *ReplayFence_ResolveDataBuffer(uint64_t handle, uint64_t count)
{
   return gHooks.dataBuffer(handle, count);
}

void ReplayFence_CountDraw(void)
{
   // Drain and reset put the countdown back to 16, so the hook fires on the 16th draw after the
   // last of them.
   if (--gReplayFifoCaps.drawCountdown == 0) {
      gHooks.drawCountdownExpired();
   }
}

// ---- control commands ----

namespace {

uint32_t CmdInsertFence(const uint8_t *body, uint32_t)
{
   ReplayFenceBody b;
   memcpy(&b, body, sizeof b);
   ReplayFence_InsertFence(b.fenceId);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdSyncFence(const uint8_t *body, uint32_t)
{
   ReplayFenceBody b;
   memcpy(&b, body, sizeof b);
   ReplayFence_SyncISB(1, b.fenceId);
   return REPLAY_STATUS_HANDLED;
}

// The domain of the sandbox fence commands is peer data: only the three
// queues exist.
bool DomainOk(uint32_t domain)
{
   if (domain >= kReplayFenceDomains) {
      QELSTAT_INC(ReplayFifo_Error);
      return false;
   }
   return true;
}

uint32_t CmdInsertFence64(const uint8_t *body, uint32_t)
{
   ReplaySandboxFence64 b;
   memcpy(&b, body, sizeof b);
   if (!DomainOk(b.domain)) {
      return REPLAY_STATUS_UNSUPPORTED;
   }
   // Only domain 1 ties the fence to GPU work through a flush; in the other domains it waits just
   // for the entries ahead of it.
   if (b.domain == 1) {
      ReplayFence_InsertFence(b.fenceId);
   } else {
      ReplayFence_InsertGuestFence(b.domain, b.fenceId);
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdSyncFence64(const uint8_t *body, uint32_t)
{
   ReplaySandboxFence64 b;
   memcpy(&b, body, sizeof b);
   if (!DomainOk(b.domain)) {
      return REPLAY_STATUS_UNSUPPORTED;
   }
   ReplayFence_SyncISB(b.domain, b.fenceId);
   return REPLAY_STATUS_HANDLED;
}

constexpr ReplayFifoCmdRegistration kFenceCommands[] = {
   {REPLAY_CONTROL_INSERT_FENCE, CmdInsertFence, 0},
   {REPLAY_CONTROL_SYNC_FENCE, CmdSyncFence, 0},
   {REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, CmdInsertFence64, 0},
   {REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, CmdSyncFence64, 0},
};

}  // namespace

std::span<const ReplayFifoCmdRegistration> ReplayFence_Registrations(void) { return kFenceCommands; }
