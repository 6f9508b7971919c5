// Software forms of render ops for renderers that can map their surfaces,
// and the layer's asynchronous buffers with their staging-surface emulation.
//
// Every fallback takes the table it maps through first (a renderer passes its
// own static table, so the maps reach it unrecorded). Maps through a table
// follow the layer's map rules: the flag rule of QELRenderOps_AdjustMapFlags,
// the map count and the byte statistics.
//
// Rectangles and boxes that come from the guest are clipped to the mapped
// level (in 64 bits) before anything is mapped; an empty result does nothing.
// Everything runs under glLock.
#pragma once

#include <cstdint>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsState.h"

// ---- maps through a given table ----
void QELRenderOps_MapSurfaceBoxWith(const QELRenderOps *table, const QELRenderOpsImage *image,
                                    const QELRenderOpsBox *box, uint32_t flags,
                                    QELRenderOpsMapping *mapping);
void QELRenderOps_UnmapSurfaceBoxWith(const QELRenderOps *table, QELRenderOpsMapping *mapping);

// The colour key's source point (the u64 argument of BasicApplyColorKey: x in
// the low half); its destination rectangle (the 16-byte argument) is a
// QELRenderOpsSignedRect.
struct QELRenderOpsPoint {
   int32_t x, y;
};
static_assert(sizeof(QELRenderOpsPoint) == 8);

// The palette blit's area (the 24-byte argument of PaletteBlt).
struct QELRenderOpsPaletteArea {
   uint32_t dstX, dstY, w, h, srcX, srcY;
};
static_assert(sizeof(QELRenderOpsPaletteArea) == 24);

// Change-map kinds.
enum : int32_t {
   QELRO_CHANGEMAP_TILES_8X8 = -13, // one bit per 8 x 8 tile (platform/qelbase/blitMap.h)
   QELRO_CHANGEMAP_RECT_LIST = -14, // {left, top, right, bottom} i32 each, 16 bytes a rectangle
};

// ---- surface fallbacks ----
void QELRenderOps_InitSurfaceContentFallback(const QELRenderOps *table, uint32_t sid);
// Zeroes every image of a single-sampled surface; a multisampled one stops
// the process.
void QELRenderOps_ZeroSurfaceFallback(const QELRenderOps *table, uint32_t sid);
void QELRenderOps_DebugFillFallback(const QELRenderOps *table, QELRO_IMG image);
// Formats of 1 x 1 blocks of 1 to 4 bytes only: others are left unfilled and
// counted as a guest error. Only the clipped rectangle is mapped.
void QELRenderOps_BasicColorFillFallback(const QELRenderOps *table, QELRO_IMG dst, uint32_t color,
                                         const QELRenderOpsRect *rect);
void QELRenderOps_BasicStretchBltFallback(const QELRenderOps *table, QELRO_IMG src, QELRO_IMG dst,
                                          const QELRenderOpsSignedRect *srcCorners,
                                          const QELRenderOpsSignedRect *dstCorners, uint32_t mode);
void QELRenderOps_IntraSurfaceCopyFallback(const QELRenderOps *table, QELRO_IMG image,
                                           QELRO_CBOX box);
// The transfer's box and memory were checked by the layer's transfer wrapper.
void QELRenderOps_UploadSysMemToSurfaceFallback(const QELRenderOps *table, QELRO_IMG image,
                                                uint32_t flags, const QELRenderOpsTransfer *transfer);
void QELRenderOps_DownloadSurfaceToSysMemFallback(const QELRenderOps *table, QELRO_IMG image,
                                                  const QELRenderOpsTransfer *transfer);
// The slot's arguments, in the order the guest's command gives them and the
// Vulkan renderer reads them: destination, key image, source, key colour (a
// texel of the key's format), the source point and the destination rectangle
// (corners). Source pixels are written where the key image, read at the
// destination position, holds the key colour.
void QELRenderOps_BasicApplyColorKeyFallback(const QELRenderOps *table, QELRO_IMG dst, QELRO_IMG key,
                                             QELRO_IMG src, uint32_t keyColor, uint64_t srcPoint,
                                             const uint8_t *dstCorners);
void QELRenderOps_PaletteBltFallback(const QELRenderOps *table, QELRO_IMG src, QELRO_IMG palette,
                                     QELRO_IMG dst, const void *area);
// `region` is a TarRegion. A capacity below 16 bytes (rectangle list written
// as its bounding box) or below the tile map stops the process, as does a
// kind other than the two above.
void QELRenderOps_BasicApplyChangeMapFallback(const QELRenderOps *table, QELRO_IMG ref, QELRO_IMG cur,
                                              const void *region, int32_t kind, void *changeMap,
                                              uint32_t capacity, uint32_t *resultLength,
                                              void *image, uint32_t imageSize, uint32_t pitch);

// BasicStretchBlt of the active table, or BasicSurfaceCopy when both
// rectangles have the same size.
void QELRenderOps_BasicStretchBlt(QELRO_IMG src, QELRO_IMG dst, const QELRenderOpsSignedRect *srcRect,
                                  const QELRenderOpsSignedRect *dstRect, uint32_t mode);
void QELRenderOps_BasicStretchBltBoxes(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox,
                                       QELRO_BOX dstBox, uint32_t mode);

// A {left, top, right, bottom} rectangle as a box {x, y, 0, w, h, 1}: a
// negative extent gives 0, one that overflows 0x7FFFFFFF.
QELRenderOpsBox QELRenderOps_RectToBox(const QELRenderOpsSignedRect &r);

// ---- asynchronous buffers (active table) ----
// -1 when all 64 ids are taken.
int32_t QELRenderOps_DefineAsyncBuffer(uint32_t sid, uint32_t mode);
void QELRenderOps_DestroyAsyncBuffer(int32_t asyncId);
bool QELRenderOps_CompatibleAsyncBuffer(uint32_t asyncId, uint32_t sid);
void QELRenderOps_AsyncReadback(uint32_t asyncId, uint32_t sid);
bool QELRenderOps_AsyncReadbackHasPassed(uint32_t asyncId);
void QELRenderOps_SyncToAsyncReadback(uint32_t asyncId);
void QELRenderOps_MapAsyncBuffer(uint32_t asyncId, uint32_t mip, uint32_t face,
                                 QELRenderOpsMapping *mapping);
void QELRenderOps_UnmapAsyncBuffer(QELRenderOpsMapping *mapping);
// Writes every level and element, packed, into `memory` of `count` bytes; a
// buffer whose total exceeds the count is refused (nothing written, counted
// as a guest error) and FALSE returned.
bool QELRenderOps_DownloadAsyncBuffer(uint32_t asyncId, uint8_t *memory, uint32_t count);
const QELRenderOpsAsyncBuffer *QELRenderOps_GetAsyncBuffer(uint32_t asyncId);

// ---- the staging-surface emulation (a renderer's async-buffer slots) ----
void QELRenderOps_DefineAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId,
                                            uint32_t sid, uint32_t surfaceType);
void QELRenderOps_DestroyAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId);
void QELRenderOps_AsyncReadbackFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t sid);
void QELRenderOps_MapAsyncBufferFallback(const QELRenderOps *table, QELRenderOpsMapping *mapping);
void QELRenderOps_UnmapAsyncBufferFallback(const QELRenderOps *table, QELRenderOpsMapping *mapping);
