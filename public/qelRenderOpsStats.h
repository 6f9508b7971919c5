// Statistics of the render-ops layer: counters and timers named
// "QELRenderOps_<name>". They exist in the statistics build only; elsewhere
// every macro compiles to nothing.
//
// Counter ids live in their own namespace because several share their names
// with functions of the layer (QELRenderOps_Poll, _SyncInternal, _GetQELCap).
#pragma once

#include <atomic>
#include <cstdint>

#include "public/qelBuild.h"

// Byte and count statistics of maps: QELRenderOps_Map{,Buffer,Texture}{Bytes,Count}{,Read,Write,
// WriteUnsync,WriteNoFlags}.
#define QELRO_MAP_COUNTERS_SUB(X, kind, unit)                                                      \
   X(Map##kind##unit, "Map" #kind #unit)                                                          \
   X(Map##kind##unit##Read, "Map" #kind #unit "Read")                                             \
   X(Map##kind##unit##Write, "Map" #kind #unit "Write")                                           \
   X(Map##kind##unit##WriteUnsync, "Map" #kind #unit "WriteUnsync")                               \
   X(Map##kind##unit##WriteNoFlags, "Map" #kind #unit "WriteNoFlags")
#define QELRO_MAP_COUNTERS_KIND(X, kind)                                                           \
   QELRO_MAP_COUNTERS_SUB(X, kind, Bytes)                                                         \
   QELRO_MAP_COUNTERS_SUB(X, kind, Count)

#define QELRENDEROPS_COUNTERS(X)                                                                   \
   X(GetQELCap, "GetQELCap")                                                                      \
   X(DrawWithoutUpload, "DrawWithoutUpload")                                                      \
   X(DirtyViewport, "DirtyViewport")                                                              \
   X(DirtyScissorRect, "DirtyScissorRect")                                                        \
   X(DirtyZRange, "DirtyZRange")                                                                  \
   X(DirtyRenderTargets, "DirtyRenderTargets")                                                    \
   X(DirtyRenderStates, "DirtyRenderStates")                                                      \
   X(DirtyTextureStages, "DirtyTextureStages")                                                    \
   X(DirtyMaterial, "DirtyMaterial")                                                              \
   X(DirtyClipPlanes, "DirtyClipPlanes")                                                          \
   X(DirtyMatrices, "DirtyMatrices")                                                              \
   X(DirtyLights, "DirtyLights")                                                                  \
   X(DirtyShaders, "DirtyShaders")                                                                \
   X(DirtyShaderConsts, "DirtyShaderConsts")                                                      \
   X(DirtyVertexDecls, "DirtyVertexDecls")                                                        \
   X(DirtyVertexStreams, "DirtyVertexStreams")                                                    \
   X(DirtyVertexDivisors, "DirtyVertexDivisors")                                                  \
   X(DirtyNone, "DirtyNone")                                                                      \
   X(DirtyAny, "DirtyAny")                                                                        \
   X(SurfaceType_Hosted, "SurfaceType_Hosted")                                                    \
   X(SurfaceType_Devel, "SurfaceType_Devel")                                                      \
   X(SurfaceType_SVGA2D, "SurfaceType_SVGA2D")                                                    \
   X(SurfaceType_SVGA3D, "SurfaceType_SVGA3D")                                                    \
   X(SurfaceType_SVGAAB, "SurfaceType_SVGAAB")                                                    \
   X(SurfaceType_SVGATemp, "SurfaceType_SVGATemp")                                                \
   X(SurfaceType_SVGAVO, "SurfaceType_SVGAVO")                                                    \
   X(SurfaceType_SVGAScreen, "SurfaceType_SVGAScreen")                                            \
   X(SurfaceType_SVGAScreenDMA, "SurfaceType_SVGAScreenDMA")                                      \
   X(SurfaceType_VGAScreen, "SurfaceType_VGAScreen")                                              \
   X(SurfaceType_SWBScreenComp, "SurfaceType_SWBScreenComp")                                      \
   X(SurfaceType_SWBWinComp, "SurfaceType_SWBWinComp")                                            \
   X(SurfaceType_SWBScreenTemp, "SurfaceType_SWBScreenTemp")                                      \
   X(SurfaceType_Shim, "SurfaceType_Shim")                                                        \
   X(SurfaceType_PciPlugin, "SurfaceType_PciPlugin")                                              \
   X(SurfaceType_Replay, "SurfaceType_Replay")                                                    \
   X(SurfaceType_VNCServer, "SurfaceType_VNCServer")                                              \
   X(DefineSurfaceInternal, "DefineSurfaceInternal")                                              \
   X(DestroySurfaceInternal, "DestroySurfaceInternal")                                            \
   X(DefineContext_DX, "DefineContext_DX")                                                        \
   X(DefineContext_PreDX, "DefineContext_PreDX")                                                  \
   QELRO_MAP_COUNTERS_KIND(X, )                                                                   \
   QELRO_MAP_COUNTERS_KIND(X, Buffer)                                                             \
   QELRO_MAP_COUNTERS_KIND(X, Texture)                                                            \
   X(MapBytesMSExtra, "MapBytesMSExtra")                                                          \
   X(MSUploadBytes, "MSUploadBytes")                                                              \
   X(MSDownloadBytes, "MSDownloadBytes")                                                          \
   X(TransferRejected, "TransferRejected")                                                        \
   X(FenceQueueFull, "FenceQueueFull")                                                            \
   X(Poll, "Poll")                                                                                \
   X(SyncInternal, "SyncInternal")                                                                \
   X(FullSync, "FullSync")                                                                        \
   X(IsPollingNeeded, "IsPollingNeeded")                                                          \
   X(QueueActionOnNextFence, "QueueActionOnNextFence")                                            \
   X(GPU, "GPU")                                                                                  \
   X(MarkMap, "MarkMap")                                                                          \
   X(MapStall, "MapStall")

namespace QELRenderOpsCounter {
enum Id : uint32_t {
#define QELRO_COUNTER_ENUM(id, text) id,
   QELRENDEROPS_COUNTERS(QELRO_COUNTER_ENUM)
#undef QELRO_COUNTER_ENUM
      Count
};
} // namespace QELRenderOpsCounter

// "QELRenderOps_DrawWithoutUpload" for its id.
const char *QELRenderOpsStats_CounterName(QELRenderOpsCounter::Id id);

#if QEL_BUILD_STATS
struct QELRenderOpsTimerStat {
   std::atomic<uint64_t> count;
   std::atomic<uint64_t> ns;
};
extern std::atomic<uint64_t> gQELRenderOpsCounters[QELRenderOpsCounter::Count];
extern QELRenderOpsTimerStat gQELRenderOpsSlotTimers[124];
extern QELRenderOpsTimerStat gQELRenderOpsCounterTimers[QELRenderOpsCounter::Count];

uint64_t QELRenderOpsStats_NowNs(void);

// A nesting timer on one slot's counter, "QELRenderOps_<slot name>".
class QELRenderOpsSlotTimer {
 public:
   explicit QELRenderOpsSlotTimer(uint32_t slot) : slot_(slot), start_(QELRenderOpsStats_NowNs()) {}
   ~QELRenderOpsSlotTimer()
   {
      QELRenderOpsTimerStat &t = gQELRenderOpsSlotTimers[slot_];
      t.count.fetch_add(1, std::memory_order_relaxed);
      t.ns.fetch_add(QELRenderOpsStats_NowNs() - start_, std::memory_order_relaxed);
   }
   QELRenderOpsSlotTimer(const QELRenderOpsSlotTimer &) = delete;
   QELRenderOpsSlotTimer &operator=(const QELRenderOpsSlotTimer &) = delete;

 private:
   uint32_t slot_;
   uint64_t start_;
};

// A nesting timer on a named counter (the counter's timer half).
class QELRenderOpsCounterTimer {
 public:
   explicit QELRenderOpsCounterTimer(QELRenderOpsCounter::Id id) : id_(id), start_(QELRenderOpsStats_NowNs()) {}
   ~QELRenderOpsCounterTimer()
   {
      QELRenderOpsTimerStat &t = gQELRenderOpsCounterTimers[id_];
      t.count.fetch_add(1, std::memory_order_relaxed);
      t.ns.fetch_add(QELRenderOpsStats_NowNs() - start_, std::memory_order_relaxed);
   }
   QELRenderOpsCounterTimer(const QELRenderOpsCounterTimer &) = delete;
   QELRenderOpsCounterTimer &operator=(const QELRenderOpsCounterTimer &) = delete;

 private:
   QELRenderOpsCounter::Id id_;
   uint64_t start_;
};

#define QELRO_STAT_ADD(id, n)                                                                      \
   gQELRenderOpsCounters[QELRenderOpsCounter::id].fetch_add((n), std::memory_order_relaxed)
#define QELRO_STAT_ADD_IDX(idx, n)                                                                 \
   gQELRenderOpsCounters[(idx)].fetch_add((n), std::memory_order_relaxed)
#define QELRO_STAT_INC(id) QELRO_STAT_ADD(id, 1)
#define QELRO_SLOT_TIMER(var, slot) QELRenderOpsSlotTimer var(slot)
#define QELRO_COUNTER_TIMER(var, id) QELRenderOpsCounterTimer var(QELRenderOpsCounter::id)
#else
#define QELRO_STAT_ADD(id, n) ((void)0)
#define QELRO_STAT_ADD_IDX(idx, n) ((void)0)
#define QELRO_STAT_INC(id) ((void)0)
#define QELRO_SLOT_TIMER(var, slot) ((void)0)
#define QELRO_COUNTER_TIMER(var, id) ((void)0)
#endif

// Readers for dumps and tests; 0 outside the statistics build.
uint64_t QELRenderOpsStats_Get(QELRenderOpsCounter::Id id);
uint64_t QELRenderOpsStats_SlotTimerCount(uint32_t slot);
uint64_t QELRenderOpsStats_CounterTimerCount(QELRenderOpsCounter::Id id);
uint64_t QELRenderOpsStats_CounterTimerNs(QELRenderOpsCounter::Id id);
void QELRenderOpsStats_Reset(void);
