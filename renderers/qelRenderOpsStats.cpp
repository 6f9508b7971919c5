// Storage and readers of the render-ops statistics.
#include <chrono>

#include "public/qel3dContext.h"
#include "public/qelRenderOpsStats.h"

namespace {
constexpr const char *kROCounterNames[QELRenderOpsCounter::Count] = {
#define QELRO_COUNTER_NAME(id, text) "QELRenderOps_" text,
   QELRENDEROPS_COUNTERS(QELRO_COUNTER_NAME)
#undef QELRO_COUNTER_NAME
};
} // namespace

const char *QELRenderOpsStats_CounterName(QELRenderOpsCounter::Id id)
{
   return id < QELRenderOpsCounter::Count ? kROCounterNames[id] : "QELRenderOps_UNKNOWN";
}

#if QEL_BUILD_STATS
std::atomic<uint64_t> gQELRenderOpsCounters[QELRenderOpsCounter::Count];
QELRenderOpsTimerStat gQELRenderOpsSlotTimers[124];
QELRenderOpsTimerStat gQELRenderOpsCounterTimers[QELRenderOpsCounter::Count];

uint64_t QELRenderOpsStats_NowNs(void)
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t QELRenderOpsStats_Get(QELRenderOpsCounter::Id id)
{
   return gQELRenderOpsCounters[id].load();
}
uint64_t QELRenderOpsStats_SlotTimerCount(uint32_t slot)
{
   return slot < 124 ? gQELRenderOpsSlotTimers[slot].count.load() : 0;
}
uint64_t QELRenderOpsStats_CounterTimerCount(QELRenderOpsCounter::Id id)
{
   return gQELRenderOpsCounterTimers[id].count.load();
}
uint64_t QELRenderOpsStats_CounterTimerNs(QELRenderOpsCounter::Id id)
{
   return gQELRenderOpsCounterTimers[id].ns.load();
}
void QELRenderOpsStats_Reset(void)
{
   for (auto &c : gQELRenderOpsCounters) {
      c.store(0);
   }
   for (auto &t : gQELRenderOpsSlotTimers) {
      t.count.store(0);
      t.ns.store(0);
   }
   for (auto &t : gQELRenderOpsCounterTimers) {
      t.count.store(0);
      t.ns.store(0);
   }
}

// Bit i of the pre-DX dirty flags -> its counter (0x800 has none).
void QELRenderOps_CountDirty(const QEL3dContextDirty *dirty)
{
   using namespace QELRenderOpsCounter;
   static constexpr int kBitCounter[16] = {
      DirtyViewport,     DirtyScissorRect,  DirtyZRange,      DirtyRenderTargets,
      DirtyRenderStates, DirtyTextureStages, DirtyMaterial,   DirtyClipPlanes,
      DirtyMatrices,     DirtyLights,       DirtyShaders,     -1,
      DirtyShaderConsts, DirtyVertexDecls,  DirtyVertexStreams, DirtyVertexDivisors,
   };
   uint16_t flags = dirty->flags;
   if (flags == 0) {
      QELRO_STAT_INC(DirtyNone);
      return;
   }
   QELRO_STAT_INC(DirtyAny);
   for (uint32_t i = 0; i < 16; i++) {
      if ((flags >> i & 1) != 0 && kBitCounter[i] >= 0) {
         QELRO_STAT_ADD_IDX(kBitCounter[i], 1);
      }
   }
}
#else
uint64_t QELRenderOpsStats_Get(QELRenderOpsCounter::Id)
{
   return 0;
}
uint64_t QELRenderOpsStats_SlotTimerCount(uint32_t)
{
   return 0;
}
uint64_t QELRenderOpsStats_CounterTimerCount(QELRenderOpsCounter::Id)
{
   return 0;
}
uint64_t QELRenderOpsStats_CounterTimerNs(QELRenderOpsCounter::Id)
{
   return 0;
}
void QELRenderOpsStats_Reset(void)
{
}
void QELRenderOps_CountDirty(const QEL3dContextDirty *)
{
}
#endif
