// Tile maps: one bit per square tile of a width x height pixel area, tiles
// row-major (bit ty x tilesX + tx), least significant bit of each byte first.
// The bits are packed across rows; the last byte's unused bits stay clear.
#pragma once

#include <cstdint>

#include "platform/qelbase/rect.h"

struct BlitMap;
struct TarRegion;

extern "C" {
// Bytes of the map of a width x height area at the tile size (64-bit; 0 for
// an empty area or a tile size of 0).
uint64_t BlitMap_SizeFor(uint32_t width, uint32_t height, uint32_t tile);
// A cleared map; NULL for an empty area, a tile size of 0 or a map above
// 256 MiB.
BlitMap *BlitMap_Create(uint32_t width, uint32_t height, uint32_t tile);
void BlitMap_Destroy(BlitMap *map); // NULL is ignored
void BlitMap_Clear(BlitMap *map);
uint32_t BlitMap_TilesX(const BlitMap *map);
uint32_t BlitMap_TilesY(const BlitMap *map);
// Sets the tiles of columns tx0..tx1 and rows ty0..ty1 (inclusive), clipped to
// the map; nothing when tx0 > tx1 or ty0 > ty1.
void BlitMap_SetTiles(BlitMap *map, uint32_t tx0, uint32_t ty0, uint32_t tx1, uint32_t ty1);
bool BlitMap_IsSet(const BlitMap *map, uint32_t tx, uint32_t ty);
// Sets every tile that the rectangle, clipped to the map's area, touches;
// nothing for an empty rectangle or one outside the area.
void BlitMap_SetRect(BlitMap *map, const QRect *r);
// The reverse: unions into the region one rectangle per run of set tiles in
// each tile row, clipped to the map's area (so the last column and row of
// tiles give narrower rectangles when the area is not a multiple of the tile).
void BlitMap_ToRegion(const BlitMap *map, TarRegion *region);
uint32_t BlitMap_Size(const BlitMap *map); // bytes
const uint8_t *BlitMap_Bytes(const BlitMap *map);
}
