// Rectangle fill, colour-keyed copy, palette expansion and tile maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/qelbase/blitMap.h"
#include "platform/qelbase/raster.h"

namespace {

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
            uint8_t want = inside ? uint8_t(0x11 * ((x % uint32_t(bpp)) + 1)) : 0xAA;
            ASSERT_EQ(img[y * pitch + x], want) << "x " << x << " y " << y;
         }
      }
   }
   uint8_t b = 0;
   EXPECT_FALSE(Raster_RectFill(&b, 1, 0, 1, 0, 0, 1, 1));
   EXPECT_FALSE(Raster_RectFill(&b, 1, 5, 1, 0, 0, 1, 1));
   EXPECT_EQ(b, 0);
}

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
   BlitMap *m = BlitMap_Create(24, 17, 8);
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(BlitMap_TilesX(m), 3u);
   EXPECT_EQ(BlitMap_TilesY(m), 3u);
   EXPECT_EQ(BlitMap_Size(m), 2u);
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

} // namespace
