// The render-ops layer: its state area and its operations.
//
// One global, page-aligned state record holds the active table (the copy every
// caller calls through), a plain copy of the installed renderer table and the
// installed pointer in its first page, which is read-only except inside an
// install; after it the layer's bookkeeping: cap mask, fence queue, surface
// ids and rows, context kinds and an internal DX context.
//
// Everything here runs under glLock; the layer has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svgaSlab.h"
#include "main/qelStats.h"
#include "public/qel3dContext.h"
#include "public/qelRenderOps.h"

inline constexpr uint32_t QELRO_PAGE_SIZE = 4096;
inline constexpr uint32_t QELRO_MAX_SURFACES = 162521; // ids 0..162520
inline constexpr uint32_t QELRO_MAX_ASYNC_BUFFERS = 64;
inline constexpr uint32_t QELRO_NUM_SURFACE_TYPES = 17;
inline constexpr uint32_t QELRO_MAX_CONTEXTS = 512; // two kind bits per id in 1024 bits
inline constexpr uint32_t QELRO_FENCE_RING = 256;
inline constexpr uint32_t QELRO_NUM_QEL_CAPS = 12;
inline constexpr uint32_t QELRO_QELCAP_INSTALLED = 0x2000; // bit 13

// Surface types: who owns a surface.
enum : uint32_t {
   QEL3D_SURFACE_TYPE_HOSTED = 0,
   QEL3D_SURFACE_TYPE_DEVEL = 1,
   QEL3D_SURFACE_TYPE_SVGA_2D = 2,
   QEL3D_SURFACE_TYPE_SVGA_3D = 3,
   QEL3D_SURFACE_TYPE_SVGA_AB = 4,
   QEL3D_SURFACE_TYPE_SVGA_TEMP = 5,
   QEL3D_SURFACE_TYPE_SVGA_VO = 6,
   QEL3D_SURFACE_TYPE_SVGA_SCREEN = 7,
   QEL3D_SURFACE_TYPE_SVGA_SCREENDMA = 8,
   QEL3D_SURFACE_TYPE_VGA_SCREEN = 9,
   QEL3D_SURFACE_TYPE_SWB_SCREENCOMP = 10,
   QEL3D_SURFACE_TYPE_SWB_WINCOMP = 11,
   QEL3D_SURFACE_TYPE_SWB_SCREENTEMP = 12,
   QEL3D_SURFACE_TYPE_SHIM = 13,
   QEL3D_SURFACE_TYPE_PCIPLUGIN = 14,
   QEL3D_SURFACE_TYPE_REPLAY = 15,
   QEL3D_SURFACE_TYPE_VNC_SERVER = 16,
};

// One row per surface id; a row is valid while its format is not 0.
struct QELRenderOpsSurface {
   uint32_t format;
   uint32_t width;
   uint32_t height;
   uint32_t depth;
   uint32_t mipLevels;
   uint32_t arraySize;
   uint32_t bufferByteStride;
   uint32_t surfaceType;
   uint16_t bindFlags;
   uint16_t miscFlags;
   uint32_t usage;
   uint32_t dimension;
   uint32_t sampleCount;
   uint32_t msPattern;
   uint32_t qualityLevel;
   uint64_t lastUseFence;
};
static_assert(sizeof(QELRenderOpsSurface) == 64);
static_assert(offsetof(QELRenderOpsSurface, lastUseFence) == 56);

struct QELRenderOpsFenceEntry {
   uint64_t rendererFence;
   uint32_t actions;
};

struct QELRenderOpsFenceQueue {
   uint64_t retired;
   uint32_t readIndex;
   uint32_t writeIndex;
   uint32_t outstanding;
   uint64_t lastIssued;
   QELStatsSpanTimer gpuTimer; // started and stopped in different calls, maybe threads
   uint32_t entriesWithActions;
   uint32_t nextActions;
   QELRenderOpsFenceEntry ring[QELRO_FENCE_RING];
};

// An asynchronous buffer: the description of its source surface (format 0:
// free record), and for the emulation its staging surface.
struct QELRenderOpsAsyncBuffer {
   uint32_t format;
   uint32_t width, height, depth;
   uint32_t mipLevels;
   uint32_t arraySize;
   uint32_t dimension;
   uint32_t sampleCount;
   uint32_t totalBytes; // every level and element, packed, at the sample count
   int32_t stagingSid;  // -1 when none
   uint64_t readbackFence; // 0: no readback
};

struct alignas(QELRO_PAGE_SIZE) QELRenderOpsState {
   // ---- first page: read-only except inside an install ----
   QELRenderOps active;
   QELRenderOps renderer;
   const QELRenderOps *installed;
   uint8_t pad0[QELRO_PAGE_SIZE - 2 * sizeof(QELRenderOps) - sizeof(void *)];
   // ---- bookkeeping ----
   uint32_t qelCapMask;
   QELRenderOpsFenceQueue fences;
   SVGASlab asyncSlab; // ids 0..63
   QELRenderOpsAsyncBuffer asyncBuffers[QELRO_MAX_ASYNC_BUFFERS];
   SVGASlab surfaceSlab; // ids 0..162520
   QELRenderOpsSurface *surfaces;
   uint32_t surfaceCapacity;
   uint32_t surfaceRowsInUse;
   uint32_t surfaceTypeCounts[QELRO_NUM_SURFACE_TYPES];
   uint32_t mapCount;
   int32_t internalDXContextId;
   QEL3dDXContext internalDXContext;
   QEL3dDXContextDirty internalDXContextDirty;
   uint64_t *contextKinds; // 1024 bits
   uint8_t recordMode;
   uint8_t drawSinceUpload;
   uint8_t opsSet;
};
static_assert(offsetof(QELRenderOpsState, qelCapMask) == QELRO_PAGE_SIZE);

extern QELRenderOpsState gQELRenderOpsState;

// ---- lifecycle and installation ----
void QELRenderOps_PowerOn(void);
void QELRenderOps_PowerOff(void);
// The renderer's capability bits; with bit 7 set the svga thread sleeps
// without polling for fences.
uint32_t QELRenderOps_GetCapMask(void);
void QELRenderOps_InstallOps(const QELRenderOps *table);
void QELRenderOps_SetOps(const QELRenderOps *table);
void QELRenderOps_ClearOps(void);
void QELRenderOps_SetRecordMode(uint8_t mode);
void QELRenderOps_CacheQELCaps(void);
void QELRenderOps_Log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The record table of render recording, read through this one accessor.
const QELRenderOps *QELRenderOps_GetRecordTable(void);

inline const QELRenderOps *QELRenderOps_Active(void)
{
   return &gQELRenderOpsState.active;
}
inline const QELRenderOps *QELRenderOps_Renderer(void)
{
   return &gQELRenderOpsState.renderer;
}

// Bit n of the cached mask (n = 0..13).
bool QELRenderOps_GetQELCap(uint32_t cap);
// The whole QEL-cap mask (bit n: capability n; counted as one read).
uint32_t QELRenderOps_GetCapMask(void);

// ---- surfaces (ids from this layer, rows in its table) ----
uint32_t QELRenderOps_DefineSurfaceInternal(const QELRenderOps *table, uint16_t bindFlags,
                                            uint32_t usage, uint32_t dimension, uint16_t miscFlags,
                                            uint32_t surfaceType, uint32_t format,
                                            uint32_t mipLevels, uint32_t sampleCount,
                                            uint32_t msPattern, uint32_t qualityLevel,
                                            uint64_t widthHeight, uint32_t depth,
                                            uint32_t arraySize, uint32_t bufferByteStride);
uint32_t QELRenderOps_DefineSurfaceFromSpec(const QELRenderOps *table,
                                            const QELRenderOpsSurface *spec, uint32_t surfaceType);
void QELRenderOps_DestroySurfaceInternal(const QELRenderOps *table, uint32_t sid);
// DestroySurfaceInternal through the active table (caller holds glLock); the
// surface's total size is counted in "QELRenderOps_SurfaceBytesDestroyed" and
// in "QELRenderOps_BufferBytesDestroyed" (buffer format) or
// "QELRenderOps_TextureBytesDestroyed". An id without a row stops the process.
void QELRenderOps_DestroySurface(uint32_t sid);
const QELRenderOpsSurface *QELRenderOps_GetSurfaceSpec(uint32_t sid);
bool QELRenderOps_SupportsMapSurface(uint32_t sid);
bool QELRenderOps_SupportsMapSurfaceBox(uint32_t sid);
bool QELRenderOps_IsPlain2DImage(uint64_t svgaFlags, uint32_t format, uint32_t mipLevels,
                                 uint32_t arraySize, uint32_t width, uint32_t height,
                                 uint32_t depth, uint32_t sampleCount);
bool QELRenderOps_IsPlain2DImageEx(uint32_t dimension, uint16_t miscFlags, uint32_t format,
                                   uint32_t mipLevels, uint32_t arraySize, uint32_t width,
                                   uint32_t height, uint32_t depth);
bool QELRenderOps_AreFormatsCopyCompatible(uint32_t a, uint32_t b);

// Ids without a row (renderer handles such as shared surfaces): taken from and
// returned to the same slab, so they never collide with surface ids.
uint32_t QELRenderOps_TakeSurfaceId(void);
void QELRenderOps_ReturnSurfaceId(uint32_t id);

// ---- maps and transfers ----
void QELRenderOps_MapSurfaceBox(const QELRenderOpsImage *image, const QELRenderOpsBox *box,
                                uint32_t flags, QELRenderOpsMapping *mapping);
void QELRenderOps_UnmapSurfaceBox(QELRenderOpsMapping *mapping);
void QELRenderOps_MapSurfaceBasic(const QELRenderOpsImage *image, uint32_t flags,
                                  QELRenderOpsMapping *mapping);
void QELRenderOps_UnmapSurfaceBasic(QELRenderOpsMapping *mapping);
void QELRenderOps_BeginRawUpload(const QELRenderOpsImage *image, const QELRenderOpsBox *box,
                                 uint32_t flags, uint32_t format, uint32_t rowPitch,
                                 QELRenderOpsMapping *mapping);
void QELRenderOps_EndRawUpload(QELRenderOpsMapping *mapping, uint64_t value);
// The guest-reachable transfers return FALSE (and count a guest error) when
// the box is not inside the mip level or the memory is smaller than the box
// needs at its pitches; the renderer is then not called.
bool QELRenderOps_UploadSysMemToSurface(const void *memory, const QELRenderOpsImage *image,
                                        uint32_t flags, const QELRenderOpsTransfer *transfer);
bool QELRenderOps_DownloadSurfaceToSysMem(const QELRenderOpsImage *image, void *memory,
                                          const QELRenderOpsTransfer *transfer);
bool QELRenderOps_DownloadSurfaceLevelToSysMem(const QELRenderOpsImage *image, void *memory,
                                               uint32_t sizeInBytes);
bool QELRenderOps_UploadSysMemToSurfaceMS(const void *memory, uint32_t size,
                                          const QELRenderOpsImage *image);
bool QELRenderOps_DownloadSurfaceToSysMemMS(const QELRenderOpsImage *image, void *memory,
                                            uint32_t size);
// Last-use fence of a surface before a map (no caller in this system yet):
// when the map asks for no-wait and the surface's last-use fence has not
// passed, the no-wait bit is dropped if `allowDrop`, else the layer waits for
// the fence. A write without no-wait then makes the next fence number the
// surface's last-use fence.
void QELRenderOps_MarkMap(uint32_t sid, uint32_t *flags, bool allowDrop);

// The whole-level map flag rule: a write without discard becomes read+write
// and loses no-wait.
inline uint32_t QELRenderOps_AdjustMapFlags(uint32_t flags)
{
   if ((flags & (QELRO_MAP_WRITE | QELRO_MAP_DISCARD)) == QELRO_MAP_WRITE) {
      flags = (flags & ~QELRO_MAP_NOWAIT) | QELRO_MAP_READ;
   }
   return flags;
}

// ---- contexts ----
int32_t QELRenderOps_DefineContext(bool dx);
void QELRenderOps_DestroyContext(int32_t cid);
uint32_t QELRenderOps_ContextKind(int32_t cid); // 0 none, 1 pre-DX, 2 DX
void QELRenderOps_DestroyInternalDXContext(void);

// ---- fences ----
uint64_t QELRenderOps_InsertFence(void);
void QELRenderOps_SyncInternal(uint64_t n);
bool QELRenderOps_CheckFence(uint64_t n);
void QELRenderOps_Poll(void);
void QELRenderOps_FullSync(void);
void QELRenderOps_QueueActionOnNextFence(uint32_t actions);
bool QELRenderOps_IsPollingNeeded(void);

// Action bit 24: work was flushed.
inline constexpr uint32_t QELRO_ACTION_NOTIFY_RENDEROPS_FLUSH = 1u << 24;
