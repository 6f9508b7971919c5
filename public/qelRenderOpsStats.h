// Statistics of the render-ops layer: counters and timers named
// "QELRenderOps_<name>" in the process statistics registry. They exist in the
// statistics build only; elsewhere every macro compiles to nothing.
//
// Counters are listed once as X(name, C) for a count or X(name, T) for a
// timer; every slot of the table also has a timer named after the slot.
//
// Counter ids live in their own namespace because several share their names
// with functions of the layer (QELRenderOps_Poll, _SyncInternal, _GetQELCap).
#pragma once

#include <cstdint>

#include "main/qelStats.h"
#include "public/qelBuild.h"

// Byte and count statistics of maps: QELRenderOps_Map{,Buffer,Texture}{Bytes,Count}{,Read,Write,
// WriteUnsync,WriteNoFlags}.
#define QELRO_MAP_COUNTERS_SUB(X, kind, unit)                                                      \
   X(Map##kind##unit, C)                                                                          \
   X(Map##kind##unit##Read, C)                                                                    \
   X(Map##kind##unit##Write, C)                                                                   \
   X(Map##kind##unit##WriteUnsync, C)                                                             \
   X(Map##kind##unit##WriteNoFlags, C)
// One kind expands to ten counters: the five Bytes ones, then the five Count ones in the same
// order, so a Count id is always its Bytes id plus 5. The kind may be empty: pasting an empty
// argument adds nothing, so the first use yields MapBytes and the Buffer use MapBufferBytes.
#define QELRO_MAP_COUNTERS_KIND(X, kind)                                                           \
   QELRO_MAP_COUNTERS_SUB(X, kind, Bytes)                                                         \
   QELRO_MAP_COUNTERS_SUB(X, kind, Count)

// An entry's position here is its numeric id, so inserting or moving a line renumbers all that
// follow. The SurfaceType_ entries stand in the order of the QEL3D_SURFACE_TYPE_ values 0 to 16,
// which makes SurfaceType_Hosted plus a type the id of that type's counter: Hosted is 19, and type
// 9 (VGA_SCREEN) gives 28, SurfaceType_VGAScreen. Keep this run gapless, and extend it together
// with the surface types. The three map groups take ids 40 to 69, ten each.
#define QELRENDEROPS_COUNTERS(X)                                                                   \
   X(GetQELCap, C)                                                                      \
   X(DrawWithoutUpload, C)                                                      \
   X(DirtyViewport, C)                                                              \
   X(DirtyScissorRect, C)                                                        \
   X(DirtyZRange, C)                                                                  \
   X(DirtyRenderTargets, C)                                                    \
   X(DirtyRenderStates, C)                                                      \
   X(DirtyTextureStages, C)                                                    \
   X(DirtyMaterial, C)                                                              \
   X(DirtyClipPlanes, C)                                                          \
   X(DirtyMatrices, C)                                                              \
   X(DirtyLights, C)                                                                  \
   X(DirtyShaders, C)                                                                \
   X(DirtyShaderConsts, C)                                                      \
   X(DirtyVertexDecls, C)                                                        \
   X(DirtyVertexStreams, C)                                                    \
   X(DirtyVertexDivisors, C)                                                  \
   X(DirtyNone, C)                                                                      \
   X(DirtyAny, C)                                                                        \
   X(SurfaceType_Hosted, C)                                                    \
   X(SurfaceType_Devel, C)                                                      \
   X(SurfaceType_SVGA2D, C)                                                    \
   X(SurfaceType_SVGA3D, C)                                                    \
   X(SurfaceType_SVGAAB, C)                                                    \
   X(SurfaceType_SVGATemp, C)                                                \
   X(SurfaceType_SVGAVO, C)                                                    \
   X(SurfaceType_SVGAScreen, C)                                            \
   X(SurfaceType_SVGAScreenDMA, C)                                      \
   X(SurfaceType_VGAScreen, C)                                              \
   X(SurfaceType_SWBScreenComp, C)                                      \
   X(SurfaceType_SWBWinComp, C)                                            \
   X(SurfaceType_SWBScreenTemp, C)                                      \
   X(SurfaceType_Shim, C)                                                        \
   X(SurfaceType_PciPlugin, C)                                              \
   X(SurfaceType_Replay, C)                                                    \
   X(SurfaceType_VNCServer, C)                                              \
   X(DefineSurfaceInternal, T)                                              \
   X(DestroySurfaceInternal, T)                                            \
   X(DefineContext_DX, C)                                                        \
   X(DefineContext_PreDX, C)                                                  \
   QELRO_MAP_COUNTERS_KIND(X, )                                                                   \
   QELRO_MAP_COUNTERS_KIND(X, Buffer)                                                             \
   QELRO_MAP_COUNTERS_KIND(X, Texture)                                                            \
   X(MapBytesMSExtra, C)                                                          \
   X(MSUploadBytes, C)                                                              \
   X(MSDownloadBytes, C)                                                          \
   X(TransferRejected, C)                                                        \
   X(FenceQueueFull, C)                                                            \
   X(Poll, C)                                                                                \
   X(SyncInternal, T)                                                                \
   X(FullSync, C)                                                                        \
   X(IsPollingNeeded, C)                                                          \
   X(QueueActionOnNextFence, C)                                            \
   X(GPU, T)                                                                                  \
   X(MarkMap, C)                                                                          \
   X(MapStall, T)                                                                                 \
   X(FallbackGuestError, C)

namespace QELRenderOpsCounter {
// Unscoped inside its own namespace: the ids convert to integers without a cast and can index the
// word array, while names such as Poll stay out of the global scope. The enum exists in every
// build, so code that names an id compiles without statistics too.
enum Id : uint32_t {
// Drops the C or T kind, so counts and timers share one run of ids. The trailing comma lets Count
// follow the last entry.
#define QELRO_COUNTER_ENUM(id, kind) id,
   // Ids start at 0 without gaps, which makes Count the number of entries and the size of the word
   // array.
   QELRENDEROPS_COUNTERS(QELRO_COUNTER_ENUM)
#undef QELRO_COUNTER_ENUM
      Count
};
} // namespace QELRenderOpsCounter

// "QELRenderOps_DrawWithoutUpload" for its id.
const char *QELRenderOpsStats_CounterName(QELRenderOpsCounter::Id id);

#if QEL_BUILD_STATS
// Counter words by id and timer words by slot (count, self, total cycles).
extern uint64_t *const gQELRenderOpsCounterWords[QELRenderOpsCounter::Count];
// Indexed by table slot, not by counter id. The size is a plain number, so it has to change
// together with the slots of the table; the last five, 119 to 123, are the machine-learning ops.
extern uint64_t *const gQELRenderOpsSlotTimerWords[124];

// The macro adds the namespace itself: pass the bare name, as in QELRO_STAT_ADD(MSUploadBytes,
// size).
#define QELRO_STAT_ADD(id, n) QELSTAT_ADD_PTR(gQELRenderOpsCounterWords[QELRenderOpsCounter::id], (n))
// For an id computed at run time, such as a surface type added to SurfaceType_Hosted. The caller
// qualifies the name itself and keeps the index below Count, since nothing is checked here.
#define QELRO_STAT_ADD_IDX(idx, n) QELSTAT_ADD_PTR(gQELRenderOpsCounterWords[(idx)], (n))
#define QELRO_STAT_INC(id) QELRO_STAT_ADD(id, 1)
// Declares a local object named var that lives until the enclosing block ends, so place it at the
// top of the block to be timed. As the unbraced body of an if it would be destroyed at once.
#define QELRO_SLOT_TIMER(var, slot) QELStatsScopedTimer var(gQELRenderOpsSlotTimerWords[(slot)])
// Takes a bare id listed with T, since a timer needs its three words; the macro does not check the
// kind.
#define QELRO_COUNTER_TIMER(var, id)                                                               \
   QELStatsScopedTimer var(gQELRenderOpsCounterWords[QELRenderOpsCounter::id])
#else
// The arguments vanish unevaluated in this build, so they must not carry side effects that the
// program relies on. The void expression still takes the semicolon and stays valid as the sole
// body of an if.
#define QELRO_STAT_ADD(id, n) ((void)0)
#define QELRO_STAT_ADD_IDX(idx, n) ((void)0)
#define QELRO_STAT_INC(id) ((void)0)
// No variable is declared here, so code outside the statistics build cannot refer to var.
#define QELRO_SLOT_TIMER(var, slot) ((void)0)
#define QELRO_COUNTER_TIMER(var, id) ((void)0)
#endif

// Readers for tests and tools; 0 outside the statistics build. For a timer
// the value is its count.
uint64_t QELRenderOpsStats_Get(QELRenderOpsCounter::Id id);
// Slot timers have no counter id, hence this separate reader: id 36 is DefineSurfaceInternal,
// whereas slot 36 selects an entry of the slot array.
uint64_t QELRenderOpsStats_SlotTimerCount(uint32_t slot);
// Zeroes every counter and timer of the layer.
void QELRenderOpsStats_Reset(void);
// The GPU span timer's counter words (NULL outside the statistics build).
uint64_t *QELRenderOpsStats_GPUTimerWords(void);
