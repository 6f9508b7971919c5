// Tile bit maps.
#include "platform/qelbase/blitMap.h"

#include "platform/qelbase/region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A grid of square tiles over a width by height pixel area, one bit per tile. Rows follow each
// other without padding, so tile (tx, ty) is bit ty * tilesX + tx, lowest bit of a byte first, and
// a row may begin in the middle of a byte. The map owns bits, which is size bytes long.
struct BlitMap {
   uint32_t width;
   uint32_t height;
   uint32_t tile;
   uint32_t tilesX;
   uint32_t tilesY;
   uint32_t size;
   uint8_t *bits;
};

namespace {

constexpr uint64_t kBlitMapMaxBytes = 256u << 20;

uint64_t TilesOf(uint32_t extent, uint32_t tile)
{
   return (uint64_t(extent) + tile - 1) / tile;
}

} // namespace

extern "C" uint64_t BlitMap_SizeFor(uint32_t width, uint32_t height, uint32_t tile)
{
   if (width == 0 || height == 0 || tile == 0) {
      return 0;
   }
   // A partly covered tile counts as a whole one: 100 by 50 pixels with tile 16 give 7 * 4 = 28
   // tiles, hence (28 + 7) / 8 = 4 bytes.
   return (TilesOf(width, tile) * TilesOf(height, tile) + 7) / 8;
}

extern "C" BlitMap *BlitMap_Create(uint32_t width, uint32_t height, uint32_t tile)
{
   uint64_t size = BlitMap_SizeFor(width, height, tile);
   // Size 0 stands for a zero dimension or tile. The upper limit also makes the narrowing of size
   // to 32 bits below lossless.
   if (size == 0 || size > kBlitMapMaxBytes) {
      return nullptr;
   }
   auto *map = static_cast<BlitMap *>(calloc(1, sizeof(BlitMap)));
   uint8_t *bits = static_cast<uint8_t *>(calloc(size, 1));
   if (map == nullptr || bits == nullptr) {
      free(map);
      free(bits);
      return nullptr;
   }
   map->width = width;
   map->height = height;
   map->tile = tile;
   map->tilesX = uint32_t(TilesOf(width, tile));
   map->tilesY = uint32_t(TilesOf(height, tile));
   map->size = uint32_t(size);
   map->bits = bits;
   return map;
}

extern "C" void BlitMap_Destroy(BlitMap *map)
{
   if (map != nullptr) {
      free(map->bits);
      free(map);
   }
}

extern "C" void BlitMap_Clear(BlitMap *map)
{
   memset(map->bits, 0, map->size);
}

extern "C" uint32_t BlitMap_TilesX(const BlitMap *map) { return map->tilesX; }
extern "C" uint32_t BlitMap_TilesY(const BlitMap *map) { return map->tilesY; }
extern "C" uint32_t BlitMap_Size(const BlitMap *map) { return map->size; }
extern "C" const uint8_t *BlitMap_Bytes(const BlitMap *map) { return map->bits; }

extern "C" void BlitMap_SetTiles(BlitMap *map, uint32_t tx0, uint32_t ty0, uint32_t tx1, uint32_t ty1)
{
   // Both corners are inclusive. A range that starts outside the grid is dropped, while one that
   // only ends outside is cut back to the last tile.
   if (tx0 > tx1 || ty0 > ty1 || tx0 >= map->tilesX || ty0 >= map->tilesY) {
      return;
   }
   if (tx1 >= map->tilesX) {
      tx1 = map->tilesX - 1;
   }
   if (ty1 >= map->tilesY) {
      ty1 = map->tilesY - 1;
   }
   for (uint32_t ty = ty0; ty <= ty1; ty++) {
      for (uint32_t tx = tx0; tx <= tx1; tx++) {
         uint64_t bit = uint64_t(ty) * map->tilesX + tx;
         map->bits[bit / 8] |= uint8_t(1u << (bit % 8));
      }
   }
}

extern "C" bool BlitMap_IsSet(const BlitMap *map, uint32_t tx, uint32_t ty)
{
   if (tx >= map->tilesX || ty >= map->tilesY) {
      return false;
   }
   uint64_t bit = uint64_t(ty) * map->tilesX + tx;
   return (map->bits[bit / 8] >> (bit % 8) & 1) != 0;
}

extern "C" void BlitMap_SetRect(BlitMap *map, const QRect *r)
{
   // Clipping in signed 64 bits lets a negative left or top become 0 and compares correctly with a
   // width above INT32_MAX.
   const int64_t x0 = std::max<int64_t>(r->left, 0), y0 = std::max<int64_t>(r->top, 0);
   const int64_t x1 = std::min<int64_t>(r->right, map->width);
   const int64_t y1 = std::min<int64_t>(r->bottom, map->height);
   if (x1 <= x0 || y1 <= y0) {
      return;
   }
   // Right and bottom are exclusive, so the last pixel decides the last tile. With tile 16, right
   // = 32 ends in tile 31 / 16 = 1, and right = 33 ends in tile 2.
   BlitMap_SetTiles(map, uint32_t(x0 / map->tile), uint32_t(y0 / map->tile), uint32_t((x1 - 1) / map->tile),
                    uint32_t((y1 - 1) / map->tile));
}

namespace {

// Tile t's edge along an axis of the given extent, in pixels, held to the
// rectangle's signed range.
int32_t TileEdge(uint64_t t, uint32_t tile, uint32_t extent)
{
   return int32_t(std::min<uint64_t>({t * tile, extent, uint64_t(INT32_MAX)}));
}

} // namespace

extern "C" void BlitMap_ToRegion(const BlitMap *map, TarRegion *region)
{
   // Turns each horizontal run of set tiles into one rectangle and adds it to the region, which is
   // not emptied first. Runs in neighbouring rows are passed on separately.
   for (uint32_t ty = 0; ty < map->tilesY; ty++) {
      const uint64_t rowBit = uint64_t(ty) * map->tilesX;
      uint32_t tx = 0;
      while (tx < map->tilesX) {
         uint64_t bit = rowBit + tx;
         // The skip by 8 may carry tx past the end of the row. That loses nothing, because the
         // next row starts again from its own rowBit.
         if ((map->bits[bit / 8] >> (bit % 8) & 1) == 0) {
            // A clear byte skips the rest of its bits at once.
            tx += (bit % 8 == 0 && map->bits[bit / 8] == 0) ? 8 : 1;
            continue;
         }
         const uint32_t start = tx;
         do {
            // The column test comes before the bit is read, which stops a run from flowing into
            // the next row or reading beyond the last byte.
            tx++;
            bit++;
         } while (tx < map->tilesX && (map->bits[bit / 8] >> (bit % 8) & 1) != 0);
         const QRect r = {TileEdge(start, map->tile, map->width), TileEdge(ty, map->tile, map->height),
                          TileEdge(tx, map->tile, map->width), TileEdge(uint64_t(ty) + 1, map->tile, map->height)};
         // Edges are clipped to the pixel extent and to INT32_MAX, so a run beyond the signed
         // range can collapse to an empty rectangle.
         if (!Rect_IsEmpty(&r)) {
            TarRegion_UnionRect(region, &r);
         }
      }
   }
}
