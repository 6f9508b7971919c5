// The render-ops counters and timers in the statistics registry.
#include <cstring>

#include "public/qel3dContext.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsStats.h"

namespace {
// Generated from the same list as the counter definitions and the word table below, so an entry
// added to the list reaches all of them. The id Poll, for example, yields "QELRenderOps_Poll".
constexpr const char *kROCounterNames[QELRenderOpsCounter::Count] = {
#define QELRO_COUNTER_NAME(id, kind) "QELRenderOps_" #id,
   QELRENDEROPS_COUNTERS(QELRO_COUNTER_NAME)
#undef QELRO_COUNTER_NAME
};
} // namespace

// Ids out of range get a fixed name instead of a read past the table. This works in builds without
// statistics too.
const char *QELRenderOpsStats_CounterName(QELRenderOpsCounter::Id id)
{
   return id < QELRenderOpsCounter::Count ? kROCounterNames[id] : "QELRenderOps_UNKNOWN";
}

#if QEL_BUILD_STATS
#define QELRO_DEFINE_C(name) QELSTAT_DEFINE_COUNTER(QELRenderOps_##name)
#define QELRO_DEFINE_T(name) QELSTAT_DEFINE_TIMER(QELRenderOps_##name)
// The list's kind, C or T, is pasted into the macro name and so picks a plain counter or a timer.
#define QELRO_DEFINE_STAT(id, kind) QELRO_DEFINE_##kind(id);
QELRENDEROPS_COUNTERS(QELRO_DEFINE_STAT)
#undef QELRO_DEFINE_STAT

#define QELRO_DEFINE_SLOT_TIMER(slot, name, ret, kind, params) QELSTAT_DEFINE_TIMER(QELRenderOps_##name);
QELRENDEROPS_SLOTS(QELRO_DEFINE_SLOT_TIMER)
#undef QELRO_DEFINE_SLOT_TIMER

uint64_t *const gQELRenderOpsCounterWords[QELRenderOpsCounter::Count] = {
#define QELRO_COUNTER_WORDS(id, kind) QELStatVar_QELRenderOps_##id,
   QELRENDEROPS_COUNTERS(QELRO_COUNTER_WORDS)
#undef QELRO_COUNTER_WORDS
};

// Filled in list order and indexed by slot number, so the slot list must stay in slot order.
uint64_t *const gQELRenderOpsSlotTimerWords[124] = {
#define QELRO_SLOT_WORDS(slot, name, ret, kind, params) QELStatVar_QELRenderOps_##name,
   QELRENDEROPS_SLOTS(QELRO_SLOT_WORDS)
#undef QELRO_SLOT_WORDS
};

namespace {
// Words of storage per entry: one for a counter, three for a timer. Reset needs this to clear a
// timer fully without running past a counter.
constexpr uint32_t kROCounterWordCount[QELRenderOpsCounter::Count] = {
#define QELRO_WORDS_C 1
#define QELRO_WORDS_T 3
#define QELRO_COUNTER_SIZE(id, kind) QELRO_WORDS_##kind,
   QELRENDEROPS_COUNTERS(QELRO_COUNTER_SIZE)
#undef QELRO_COUNTER_SIZE
};
} // namespace

// Reads the first word only, also for timers. The relaxed load gives an untorn value but no
// ordering with other data. The id is not range-checked here.
uint64_t QELRenderOpsStats_Get(QELRenderOpsCounter::Id id)
{
   return __atomic_load_n(&gQELRenderOpsCounterWords[id][0], __ATOMIC_RELAXED);
}

// Slots from 124 upwards read as 0.
uint64_t QELRenderOpsStats_SlotTimerCount(uint32_t slot)
{
   return slot < 124 ? __atomic_load_n(&gQELRenderOpsSlotTimerWords[slot][0], __ATOMIC_RELAXED) : 0;
}

void QELRenderOpsStats_Reset(void)
{
   for (uint32_t i = 0; i < QELRenderOpsCounter::Count; i++) {
      // Clears 8 bytes for a counter and 24 for a timer.
      memset(gQELRenderOpsCounterWords[i], 0, kROCounterWordCount[i] * sizeof(uint64_t));
   }
   for (uint64_t *words : gQELRenderOpsSlotTimerWords) {
      memset(words, 0, 3 * sizeof(uint64_t));
   }
}

// Hands out the live storage, not a copy; without statistics it returns null.
uint64_t *QELRenderOpsStats_GPUTimerWords(void)
{
   return gQELRenderOpsCounterWords[QELRenderOpsCounter::GPU];
}

// Bit i of the pre-DX dirty flags -> its counter (0x800 has none).
void QELRenderOps_CountDirty(const QEL3dContextDirty *dirty)
{
   using namespace QELRenderOpsCounter;
   // Indexed by bit number; -1 marks a bit without a counter.
   static constexpr int kBitCounter[16] = {
      DirtyViewport,     DirtyScissorRect,   DirtyZRange,        DirtyRenderTargets,
      DirtyRenderStates, DirtyTextureStages, DirtyMaterial,      DirtyClipPlanes,
      DirtyMatrices,     DirtyLights,        DirtyShaders,       -1,
      DirtyShaderConsts, DirtyVertexDecls,   DirtyVertexStreams, DirtyVertexDivisors,
   };
   uint16_t flags = dirty->flags;
   // Each call adds to exactly one of DirtyNone and DirtyAny. Flags 0x0005 add to DirtyAny,
   // DirtyViewport and DirtyZRange, while 0x0800 alone adds to DirtyAny only.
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
void QELRenderOpsStats_Reset(void)
{
}
uint64_t *QELRenderOpsStats_GPUTimerWords(void)
{
   return nullptr;
}
void QELRenderOps_CountDirty(const QEL3dContextDirty *)
{
}
#endif
