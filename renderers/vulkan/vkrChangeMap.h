// The GPU change map (render op BasicApplyChangeMap): which 8 x 8 tiles of
// the screen image differ from the image last handed out, computed by two
// draws of the built-in change-map programs (a compare pass into a
// half-size image, a reduce pass into the bitmap) and read back; the changed 64 x 64 blocks copied
// into the caller's raster; the previous image brought up to date. What the
// GPU path does not serve goes to the render-ops layer's software fallback.
#pragma once

#include <cstdint>

#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRSurface;
struct VKRShaderVariant;
struct VKRSampler;
struct VKRBlendState;
struct Shim3DElementLayout;

// Map kinds: the 8 x 8 tile bitmap (the GPU path) and a rectangle list.
inline constexpr int32_t VKR_CHANGEMAP_TILE_BITMAP = -13;
inline constexpr int32_t VKR_CHANGEMAP_RECT_LIST = -14;
inline constexpr uint32_t VKR_CHANGEMAP_ENTRIES = 16;

// The counts of one surface size.
struct VKRChangeMapSizes {
   uint32_t halfWidth, halfHeight; // (size + 1) / 2
   uint32_t tileCols, tileRows;    // (size + 7) / 8
   uint32_t rowBytes;              // (tileCols + 7) / 8
   uint32_t mapSize;               // rowBytes x tileRows
   uint64_t readbackBytes;         // width x height x 4
};
VKRChangeMapSizes VKR_ChangeMap_EntrySizes(uint32_t width, uint32_t height);

struct VKRChangeMapEntry {
   uint32_t width, height;
   uint32_t stamp;
   VKRChangeMapSizes sizes;
   VKRSurface *diff;     // R8_UNORM, half size: 1.0 where a 2 x 2 block differs in colour
   VKRSurface *map;      // R8_UNORM, rowBytes x tileRows: the bitmap
   VKRSurface *readback; // the changed pixels, packed
};

struct VKRChangeMap {
   VKRDevice *device;
   Shim3DElementLayout *vertexLayout;  // pool "Shim3DContext"
   VKRShaderVariant *vs;
   VKRShaderVariant *comparePS;
   VKRShaderVariant *reducePS;
   VKRSampler *sampler;  // linear, clamped
   VKRBlendState *blend; // opaque
   float minDepth, maxDepth;
   VKRDepthStencilDesc depthStencil;
   VKRRasterizerDesc rasterizer;
   uint32_t nextStamp;
   uint32_t count;
   VKRChangeMapEntry *entries[VKR_CHANGEMAP_ENTRIES];
};

VKRChangeMap *VKR_ChangeMap_Create(VKRDevice *dev);
void VKR_ChangeMap_Destroy(VKRChangeMap *cm);
// The entry of a size, made when missing; with every slot in use the most
// recently used entry makes way.
VKRChangeMapEntry *VKR_ChangeMap_GetEntry(VKRChangeMap *cm, uint32_t height, uint32_t width);
void VKR_ChangeMap_DestroyEntry(VKRChangeMap *cm, uint32_t slot);

// One changed rectangle of a size's map; its pixels sit at `offset` of the
// packed buffer.
using VKRChangeRunFn = void (*)(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t offset,
                                uint32_t pitch, void *context1, void *context2);
// Walks the map of a height x width surface in 64 x 64 blocks, merging the
// changed blocks of a band into runs and runs of consecutive bands with the
// same columns; returns the bytes the runs take packed (4 per pixel).
uint64_t VKR_ChangeMap_ForEachChangedRun(VKRChangeRunFn fn, uint32_t height, uint32_t width,
                                         uint32_t pitch, uint32_t tileRows, uint32_t rowBytes,
                                         const uint8_t *map, void *context1, void *context2);
// The caller's raster: the bytes it holds.
struct VKRChangeMapRaster {
   uint8_t *data;
   uint64_t size;
};
// Copies a run from packed pixels (context1) into the raster (context2,
// a VKRChangeMapRaster): one copy when the pitch is w x 4, else row by row;
// rows that would end past the raster are left out.
void VKR_ChangeMap_CopyRunToRaster(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   uint64_t offset, uint32_t pitch, void *packed, void *raster);

// Render op slot 24. `imageSize` is the raster's size in bytes.
void VKR_ApplyChangeMap(QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind,
                        void *changeMap, uint32_t changeMapSize, uint32_t *resultLength,
                        void *image, uint32_t imageSize, uint32_t pitch);

// Calls and fallbacks since the start (every build).
struct VKRChangeMapCounts {
   uint64_t calls, fallbacks;
};
VKRChangeMapCounts VKR_ChangeMap_Counts(void);
