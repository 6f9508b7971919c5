// Rectangle fill, colour-keyed copy, palette expansion and tile maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/qelbase/blitMap.h"
#include "platform/qelbase/raster.h"
#include "platform/qelbase/region.h"

namespace {

// Fills columns 1 to 3 of rows 1 and 2 in a 5 x 4 image at each pixel size, then checks every
// byte, including the 3 padding bytes that end each row.
TEST(RasterRectFill, PixelSizesTouchOnlyTheRectangle)
{
   for (int bpp : {1, 2, 3, 4}) {
      SCOPED_TRACE(bpp);
      const uint32_t w = 5, h = 4, pitch = w * uint32_t(bpp) + 3;
      std::vector<uint8_t> img(pitch * h, 0xAA);
      ASSERT_TRUE(Raster_RectFill(img.data(), pitch, bpp, 0x44332211, 1, 1, 3, 2));
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < pitch; x++) {
            bool inside = y >= 1 && y < 3 && x >= uint32_t(bpp) && x < 4u * uint32_t(bpp);
            // The colour goes in low byte first, cut to the pixel size: with 3 bytes per pixel,
            // offsets 3, 4 and 5 of a filled row hold 0x11, 0x22 and 0x33, and 0x44 is dropped.
            uint8_t want = inside ? uint8_t(0x11 * ((x % uint32_t(bpp)) + 1)) : 0xAA;
            ASSERT_EQ(img[y * pitch + x], want) << "x " << x << " y " << y;
         }
      }
   }
   uint8_t b = 0;
   // Pixel sizes of 0 and 5 are refused, and the target byte stays as it was.
   EXPECT_FALSE(Raster_RectFill(&b, 1, 0, 1, 0, 0, 1, 1));
   EXPECT_FALSE(Raster_RectFill(&b, 1, 5, 1, 0, 0, 1, 1));
   EXPECT_EQ(b, 0);
}

// A source pixel is copied where the key image, not the source itself, holds kKey. The 3 x 2
// source lands at (1, 1), so its value 5 at (1, 1) ends up at (2, 2), and pixels without a match
// keep the destination's zero.
TEST(RasterApplyColorKey, CopiesWhereTheKeyMatches)
{
   const uint32_t kKey = 0x00FF00FF;
   uint32_t src[2][3] = {{1, 2, 3}, {4, 5, 6}};
   uint32_t key[2][3] = {{kKey, 0, kKey}, {0, kKey, 0}};
   uint32_t dst[3][4] = {};
   ASSERT_TRUE(Raster_ApplyColorKey(dst, 16, src, 12, key, 12, 4, kKey, 0, 0, 1, 1, 3, 2));
   const uint32_t want[3][4] = {{0, 0, 0, 0}, {0, 1, 0, 3}, {0, 0, 5, 0}};
   EXPECT_EQ(memcmp(dst, want, sizeof dst), 0);
   EXPECT_FALSE(Raster_ApplyColorKey(dst, 16, src, 12, key, 12, 3, kKey, 0, 0, 0, 0, 1, 1));
}

TEST(RasterConvertIndexTo32, LooksEveryIndexUp)
{
   uint32_t palette[256];
   for (uint32_t i = 0; i < 256; i++) {
      palette[i] = 0xFF000000u | i * 0x010101u;
   }
   const uint8_t src[2][4] = {{0, 1, 2, 3}, {255, 254, 253, 252}};
   uint32_t dst[2][3] = {};
   // Starts at column 1 of both images: the destination's column 0 stays 0, and source index 254
   // in the second row becomes palette[254].
   Raster_ConvertIndexTo32(dst, 12, src, 4, palette, 1, 0, 1, 0, 2, 2);
   const uint32_t want[2][3] = {{0, palette[1], palette[2]}, {0, palette[254], palette[253]}};
   EXPECT_EQ(memcmp(dst, want, sizeof dst), 0);
}

TEST(BlitMap, TilesRowMajorLsbFirst)
{
   EXPECT_EQ(BlitMap_SizeFor(17, 9, 8), 1u) << "3 x 2 tiles";
   EXPECT_EQ(BlitMap_SizeFor(0, 9, 8), 0u);
   EXPECT_EQ(BlitMap_SizeFor(64, 64, 0), 0u);
   EXPECT_EQ(BlitMap_Create(0, 8, 8), nullptr);
   // 24 x 17 pixels make 3 x 3 tiles, the last row covering a single pixel line, and nine bits
   // need two bytes.
   BlitMap *m = BlitMap_Create(24, 17, 8);
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(BlitMap_TilesX(m), 3u);
   EXPECT_EQ(BlitMap_TilesY(m), 3u);
   EXPECT_EQ(BlitMap_Size(m), 2u);
   // The corners are inclusive tile coordinates, and tile (x, y) is bit y * 3 + x. Columns 1 and 2
   // of rows 0 and 1 give 2 + 4 + 16 + 32 = 0x36.
   BlitMap_SetTiles(m, 1, 0, 2, 1); // bits 1, 2, 4, 5
   BlitMap_SetTiles(m, 2, 2, 9, 9); // clipped: bit 8
   BlitMap_SetTiles(m, 2, 0, 1, 0); // reversed: nothing
   EXPECT_EQ(BlitMap_Bytes(m)[0], 0x36);
   EXPECT_EQ(BlitMap_Bytes(m)[1], 0x01);
   EXPECT_TRUE(BlitMap_IsSet(m, 2, 2));
   EXPECT_FALSE(BlitMap_IsSet(m, 0, 0));
   EXPECT_FALSE(BlitMap_IsSet(m, 3, 0));
   BlitMap_Clear(m);
   EXPECT_EQ(BlitMap_Bytes(m)[0] | BlitMap_Bytes(m)[1], 0);
   BlitMap_Destroy(m);
   BlitMap_Destroy(nullptr);
}

struct TileMapCase {
   const char *name;
   uint32_t w, h, tile;
   std::vector<QRect> rects;
};

// Does any rectangle, clipped to the w x h area, touch tile (tx, ty)?
bool TouchedByAny(const TileMapCase &c, uint32_t tx, uint32_t ty)
{
   for (const QRect &r : c.rects) {
      // Works out the answer from geometry alone, to compare the map with. Edges are half-open, so
      // an empty or fully clipped rectangle leaves x0 >= x1 or y0 >= y1; the 64-bit products keep
      // a tile's far edge from wrapping.
      int64_t x0 = std::max<int64_t>({r.left, 0, int64_t(tx) * c.tile});
      int64_t y0 = std::max<int64_t>({r.top, 0, int64_t(ty) * c.tile});
      int64_t x1 = std::min<int64_t>({r.right, c.w, int64_t(tx + 1) * c.tile});
      int64_t y1 = std::min<int64_t>({r.bottom, c.h, int64_t(ty + 1) * c.tile});
      if (x0 < x1 && y0 < y1) {
         return true;
      }
   }
   return false;
}

std::vector<QRect> RectsOf(const TarRegion *region)
{
   std::vector<QRect> out(TarRegion_NumRects(region));
   for (uint32_t i = 0; i < out.size(); i++) {
      TarRegion_GetRect(region, i, &out[i]);
   }
   return out;
}

// Sets rectangles in a map, turns the map into a region and sets the region's rectangles in a
// second map, checking each stage. A touched tile counts as a whole: in the 37 x 21 map the pixel
// at (36, 20) selects tile (4, 2), whose region is x 32 to 36 and y 16 to 20.
TEST(BlitMap, RegionOfTheTilesIsTheInverseOfSettingRectangles)
{
   // The fourth row sets tiles 4 and 5 of a five-column map: neighbouring bits, but in different
   // tile rows, so they must not merge into one run.
   const TileMapCase cases[] = {
      {"empty map", 37, 21, 8, {}},
      {"one tile at the last partial column and row", 37, 21, 8, {{36, 20, 37, 21}}},
      {"the whole area", 37, 21, 8, {{0, 0, 37, 21}}},
      {"a row's last tile and the next row's first are two runs", 37, 21, 8, {{33, 0, 37, 1}, {0, 8, 1, 9}}},
      {"a run across a byte of the map", 100, 8, 8, {{40, 0, 100, 8}}},
      {"clipped, overlapping and empty rectangles", 37, 21, 8,
       {{-5, -5, 3, 3}, {30, 10, 100, 100}, {10, 2, 20, 4}, {12, 3, 25, 5}, {5, 5, 5, 9}, {40, 0, 50, 5}}},
      {"tiles of one pixel", 5, 3, 1, {{0, 0, 1, 1}, {2, 0, 5, 1}, {1, 1, 4, 3}}},
      {"tiles of 16, area a multiple", 32, 32, 16, {{15, 15, 17, 17}}},
   };
   for (const TileMapCase &c : cases) {
      SCOPED_TRACE(c.name);
      BlitMap *map = BlitMap_Create(c.w, c.h, c.tile);
      ASSERT_NE(map, nullptr);
      for (const QRect &r : c.rects) {
         BlitMap_SetRect(map, &r);
      }
      for (uint32_t ty = 0; ty < BlitMap_TilesY(map); ty++) {
         for (uint32_t tx = 0; tx < BlitMap_TilesX(map); tx++) {
            ASSERT_EQ(BlitMap_IsSet(map, tx, ty), TouchedByAny(c, tx, ty)) << "tile " << tx << "," << ty;
         }
      }
      TarRegion *region = TarRegion_Create();
      BlitMap_ToRegion(map, region);
      // Exactly the pixels of the set tiles inside the area.
      for (int32_t y = -2; y < int32_t(c.h) + 2; y++) {
         for (int32_t x = -2; x < int32_t(c.w) + 2; x++) {
            // The two-pixel margin looks past the area, where the last tile of a 37-pixel row
            // would reach pixel 39 but the region must stop at 36. Testing `inside` first keeps
            // negative coordinates out of the unsigned casts.
            const bool inside = x >= 0 && y >= 0 && x < int32_t(c.w) && y < int32_t(c.h);
            const bool want = inside && BlitMap_IsSet(map, uint32_t(x) / c.tile, uint32_t(y) / c.tile);
            const QPoint p = {x, y};
            ASSERT_EQ(TarRegion_ContainsPoint(region, &p), want) << "pixel " << x << "," << y;
         }
      }
      // One rectangle per run: none spans two tile rows.
      for (const QRect &r : RectsOf(region)) {
         EXPECT_EQ(r.top % int32_t(c.tile), 0);
         EXPECT_LE(r.bottom - r.top, int32_t(c.tile));
      }
      // Back again: the region's rectangles set the same tiles.
      BlitMap *again = BlitMap_Create(c.w, c.h, c.tile);
      for (const QRect &r : RectsOf(region)) {
         BlitMap_SetRect(again, &r);
      }
      ASSERT_EQ(BlitMap_Size(again), BlitMap_Size(map));
      EXPECT_EQ(memcmp(BlitMap_Bytes(again), BlitMap_Bytes(map), BlitMap_Size(map)), 0);
      bool anySet = false;
      for (uint32_t i = 0; i < BlitMap_Size(map); i++) {
         anySet = anySet || BlitMap_Bytes(map)[i] != 0;
      }
      EXPECT_EQ(TarRegion_IsEmpty(region), !anySet);
      BlitMap_Destroy(again);
      TarRegion_Destroy(region);
      BlitMap_Destroy(map);
   }
}

// Tile (1, 1) contributes pixels 8 to 15 on both axes while the rectangle already held survives.
// Pixel (4, 4) lies in tile (0, 0), which is not set, and outside the held 2 x 2 square.
TEST(BlitMap, RegionOfTheTilesIsAddedToWhatTheRegionHolds)
{
   BlitMap *map = BlitMap_Create(16, 16, 8);
   const QRect tile = {9, 9, 10, 10}, held = {0, 0, 2, 2};
   BlitMap_SetRect(map, &tile);
   TarRegion *region = TarRegion_Create();
   TarRegion_UnionRect(region, &held);
   BlitMap_ToRegion(map, region);
   for (QPoint p : {QPoint{1, 1}, QPoint{8, 8}, QPoint{15, 15}}) {
      EXPECT_TRUE(TarRegion_ContainsPoint(region, &p)) << p.x << "," << p.y;
   }
   const QPoint outside = {4, 4};
   EXPECT_FALSE(TarRegion_ContainsPoint(region, &outside));
   TarRegion_Destroy(region);
   BlitMap_Destroy(map);
}

} // namespace
