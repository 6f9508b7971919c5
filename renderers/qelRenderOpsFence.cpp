// The fence queue: renderer fences become the sequence 1, 2, 3, ... and
// action bits ride on the next fence until it has passed.
//
// The GPU timer runs while any fence is outstanding. It is started by one
// call and stopped by another, possibly on another thread, so it is a span
// timer whose start lives in the queue, never a nesting timer on a
// per-thread stack.
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"

namespace {

void ROSpan_Start(QELStatsSpanTimer *t)
{
#if QEL_BUILD_STATS
   if (t->counter != nullptr) {
      QELStats_SpanTimerStart(t);
   }
#else
   (void)t;
#endif
}

void ROSpan_Stop(QELStatsSpanTimer *t)
{
#if QEL_BUILD_STATS
   if (t->counter != nullptr && t->running) {
      QELStats_SpanTimerStop(t);
   }
#else
   (void)t;
#endif
}

void RORetireOldest(void)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   VERIFY(q.outstanding > 0);
   q.outstanding--;
   uint32_t actions = q.ring[q.readIndex].actions;
   q.ring[q.readIndex] = {};
   q.readIndex = (q.readIndex + 1) % QELRO_FENCE_RING;
   ROSpan_Stop(&q.gpuTimer);
   if (q.outstanding > 0) {
      ROSpan_Start(&q.gpuTimer);
   }
   q.retired++;
   if (actions != 0) {
      VERIFY(q.entriesWithActions > 0);
      q.entriesWithActions--;
      gQELRenderOpsSeams.postActions(actions);
   }
}

bool RORetireIfPassed(void)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   bool passed = QELRenderOpsCall_HasFencePassed(q.ring[q.readIndex].rendererFence);
   if (passed) {
      RORetireOldest();
   }
   return passed;
}

void ROSyncOldest(void)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   QELRenderOpsCall_SyncToFence(q.ring[q.readIndex].rendererFence);
   RORetireOldest();
}

} // namespace

uint64_t QELRenderOps_InsertFence(void)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   if (q.outstanding == QELRO_FENCE_RING) {
      QELRO_STAT_INC(FenceQueueFull);
      ROSyncOldest();
   }
   uint64_t fence = QELRenderOpsCall_InsertFenceAndFlush();
   QELRenderOpsFenceEntry &e = q.ring[q.writeIndex];
   e.rendererFence = fence;
   e.actions = q.nextActions;
   if (q.nextActions != 0) {
      q.entriesWithActions++;
      q.nextActions = 0;
   }
   q.writeIndex = (q.writeIndex + 1) % QELRO_FENCE_RING;
   if (q.outstanding > 0) {
      ROSpan_Stop(&q.gpuTimer);
   }
   ROSpan_Start(&q.gpuTimer);
   q.outstanding++;
   q.lastIssued = q.retired + q.outstanding;
   gQELRenderOpsSeams.postActions(QELRO_ACTION_NOTIFY_RENDEROPS_FLUSH);
   return q.lastIssued;
}

void QELRenderOps_SyncInternal(uint64_t n)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   QELRO_COUNTER_TIMER(timer, SyncInternal);
   // Only issued numbers and the next one exist; a larger one would retire
   // ring slots that hold no fence.
   VERIFY(n <= q.lastIssued + 1);
   if (q.lastIssued < n) {
      QELRenderOps_InsertFence();
   }
   while (q.retired < n) {
      ROSyncOldest();
   }
}

bool QELRenderOps_CheckFence(uint64_t n)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   while (q.retired < n && q.outstanding > 0) {
      if (!RORetireIfPassed()) {
         break;
      }
   }
   return q.retired >= n;
}

void QELRenderOps_Poll(void)
{
   QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   QELRO_STAT_INC(Poll);
   while (q.entriesWithActions != 0 && q.outstanding > 0 && RORetireIfPassed()) {
   }
}

void QELRenderOps_FullSync(void)
{
   QELRO_STAT_INC(FullSync);
   QELRenderOps_SyncInternal(QELRenderOps_InsertFence());
}

void QELRenderOps_QueueActionOnNextFence(uint32_t actions)
{
   QELRO_STAT_INC(QueueActionOnNextFence);
   gQELRenderOpsState.fences.nextActions |= actions;
}

bool QELRenderOps_IsPollingNeeded(void)
{
   QELRO_STAT_INC(IsPollingNeeded);
   return gQELRenderOpsState.fences.entriesWithActions != 0;
}
