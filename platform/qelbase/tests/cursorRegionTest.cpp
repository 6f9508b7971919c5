// Lossy regions, cursor images and module logging.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/qelbase/log.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/raster.h"
#include "platform/qelbase/region.h"

namespace {

// ---- regions ----

bool Covers(const TarRegion *r, int32_t x, int32_t y)
{
   QPoint p{x, y};
   return TarRegion_ContainsPoint(r, &p);
}

TEST(TarRegionLossy, LimitOneGivesTheBoundingBox)
{
   TarRegion *r = TarRegion_Create();
   const QRect bounds{0, 0, 640, 480};
   TarRegion_SetLossy(r, 0, 0, &bounds);  // both count as 1
   const QRect a{10, 10, 20, 20}, b{100, 200, 101, 201};
   TarRegion_UnionRect(r, &a);
   TarRegion_UnionRect(r, &b);
   // The pixel lies far from the first rectangle, yet one box must hold both: right is max(20,
   // 101) and bottom is max(20, 201).
   ASSERT_EQ(TarRegion_NumRects(r), 1u);
   QRect box;
   TarRegion_GetRect(r, 0, &box);
   EXPECT_EQ(box.left, 10);
   EXPECT_EQ(box.top, 10);
   EXPECT_EQ(box.right, 101);
   EXPECT_EQ(box.bottom, 201);
   TarRegion_Destroy(r);
}

TEST(TarRegionLossy, ScatteredPixelsStayCoveredWithinTheLimit)
{
   TarRegion *r = TarRegion_Create();
   const QRect bounds{0, 0, 1000, 700};  // not a multiple of the tile
   // With tiles of 64 the last column starts at 960 and the last row at 640, so both would reach
   // past 1000 and 700 unless growth is cut at the bounds.
   TarRegion_SetLossy(r, 128, 64, &bounds);
   // The fixed seed gives the same 200 pixels on every run, so a failure can be repeated.
   std::mt19937 rng(99);
   std::vector<QPoint> pixels;
   for (int i = 0; i < 200; i++) {
      QPoint p{static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 700)};
      pixels.push_back(p);
      const QRect px{p.x, p.y, p.x + 1, p.y + 1};
      TarRegion_UnionRect(r, &px);
      // The limit has to hold after each union, not just at the end.
      EXPECT_LE(TarRegion_NumRects(r), 128u);
   }
   // Checked after all the unions, because a later merge could lose a pixel that was added early.
   for (const QPoint &p : pixels) {
      EXPECT_TRUE(Covers(r, p.x, p.y)) << p.x << "," << p.y;
   }
   for (uint32_t i = 0; i < TarRegion_NumRects(r); i++) {
      QRect q;
      TarRegion_GetRect(r, i, &q);
      EXPECT_TRUE(Rect_ContainsRect(&bounds, &q));  // growth stays inside
   }
   TarRegion_Destroy(r);
}

TEST(TarRegionLossy, GrowthSnapsToTilesAndAPixelOutsideTheBoundsIsKept)
{
   TarRegion *r = TarRegion_Create();
   const QRect bounds{0, 0, 100, 100};
   TarRegion_SetLossy(r, 2, 16, &bounds);
   const QRect a{1, 1, 2, 2}, b{40, 40, 41, 41}, outside{-5, 120, -4, 121};
   TarRegion_UnionRect(r, &a);
   TarRegion_UnionRect(r, &b);
   EXPECT_EQ(TarRegion_NumRects(r), 2u);  // within the limit: exact
   // The third rectangle passes the limit of 2, so the region must now merge. It lies left of and
   // below the bounds, where snapping to tiles and cutting at the bounds could drop it.
   TarRegion_UnionRect(r, &outside);
   EXPECT_LE(TarRegion_NumRects(r), 2u);
   EXPECT_TRUE(Covers(r, 1, 1));
   EXPECT_TRUE(Covers(r, 40, 40));
   EXPECT_TRUE(Covers(r, -5, 120));
   TarRegion_Destroy(r);

   // Three tiles of one row merge into one rectangle of tile edges.
   r = TarRegion_Create();
   TarRegion_SetLossy(r, 2, 16, &bounds);
   // With tiles of 16 the pixels fall in columns 0, 1 and 2 (3 / 16, 20 / 16, 40 / 16) of row 0.
   // Their tiles span 0 to 48 across and 0 to 16 down, which are the edges expected below.
   const QRect p0{3, 3, 4, 4}, p1{20, 5, 21, 6}, p2{40, 2, 41, 3};
   TarRegion_UnionRect(r, &p0);
   TarRegion_UnionRect(r, &p1);
   TarRegion_UnionRect(r, &p2);
   ASSERT_EQ(TarRegion_NumRects(r), 1u);
   QRect q;
   TarRegion_GetRect(r, 0, &q);
   EXPECT_EQ(q.left, 0);
   EXPECT_EQ(q.top, 0);
   EXPECT_EQ(q.right, 48);
   EXPECT_EQ(q.bottom, 16);
   TarRegion_Destroy(r);
}

TEST(TarRegionLossy, UnionRegionAppliesTheLimitOnce)
{
   TarRegion *src = TarRegion_Create(), *dst = TarRegion_Create();
   for (int i = 0; i < 10; i++) {
      // Pixels ten apart do not touch, so an exact region cannot join them and keeps ten
      // rectangles.
      const QRect px{i * 10, 0, i * 10 + 1, 1};
      TarRegion_UnionRect(src, &px);
   }
   EXPECT_EQ(TarRegion_NumRects(src), 10u);  // not lossy: kept as is
   const QRect bounds{0, 0, 200, 200};
   TarRegion_SetLossy(dst, 4, 8, &bounds);
   // The limit belongs to the destination: the ten source rectangles must come down to four or
   // fewer here, although the source itself has no limit.
   TarRegion_UnionRegion(dst, src);
   EXPECT_LE(TarRegion_NumRects(dst), 4u);
   for (int i = 0; i < 10; i++) {
      EXPECT_TRUE(Covers(dst, i * 10, 0));
   }
   TarRegion_Destroy(src);
   TarRegion_Destroy(dst);
}

// ---- cursor images ----

TEST(RasterCursor, PlaneSizes)
{
   // The expected size is 0 for an empty image and 0xFFFFFFFF for one whose size does not fit in
   // 32 bits.
   struct Case {
      uint32_t w, h, bpp, size;
   };
   // Rows are padded to 4 bytes. For 33 x 2 at 1 bit, 33 bits take 8 bytes a row, so 16 in all;
   // for 5 x 3 at 16 bits, 80 bits take 12 bytes a row, so 36. 0x10000 x 0x10000 at 32 bits would
   // need 2^34 bytes and gives the overflow value.
   const Case cases[] = {
      {64, 64, 32, 16384}, {0, 64, 32, 0},       {64, 0, 32, 0},     {2048, 1024, 32, 0x800000},
      {1, 1, 1, 4},        {33, 2, 1, 16},       {3, 1, 24, 12},     {5, 3, 16, 36},
      {4097, 1, 8, 4100},  {0xFFFFFFFF, 0xFFFFFFFF, 32, 0xFFFFFFFF}, {0x10000, 0x10000, 32, 0xFFFFFFFF},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Raster_CalculateCursorSize(c.w, c.h, c.bpp), c.size) << c.w << "x" << c.h << "@" << c.bpp;
   }
   // A plane at 64 bits is larger than the one at 32 (the cursor's check for
   // an AND/XOR plane that passes the 32-bit size).
   EXPECT_GT(Raster_CalculateCursorSize(64, 64, 64), Raster_CalculateCursorSize(64, 64, 32));
}

// Reads one pixel of plane1 as a 32-bit value in host byte order. The plane must hold 32 bits a
// pixel and x and y must lie inside the image, since nothing is checked here.
uint32_t Pixel(const RasterCursor *c, uint32_t x, uint32_t y)
{
   uint32_t v;
   std::memcpy(&v, c->plane1 + y * ((c->width * 32 + 31) / 32 * 4) + 4 * x, 4);
   return v;
}

TEST(RasterCursor, CopyDiffAndHash)
{
   // Three pixels of 4 bytes in two rows make a plane of 24 bytes, so 23 is the index of the last
   // byte used below.
   RasterCursor *a = RasterCursor_Alloc(RASTER_CURSOR_ALPHA, 3, 2, 32, 32);
   ASSERT_NE(a, nullptr);
   a->hotspotX = 1;
   a->plane1[5] = 0x42;
   RasterCursor *b = RasterCursor_AllocCopy(a);
   ASSERT_NE(b, nullptr);
   // The copy owns its own plane, which is what lets the edits to b below leave a unchanged.
   EXPECT_NE(b->plane1, a->plane1);
   EXPECT_FALSE(RasterCursor_DiffCursors(a, b));
   EXPECT_EQ(RasterCursor_HashCursor(a), RasterCursor_HashCursor(b));
   EXPECT_EQ(RasterCursor_CalculateCursorMemSize(b), sizeof(RasterCursor) + 24);
   b->plane1[23] ^= 1;  // last byte
   EXPECT_TRUE(RasterCursor_DiffCursors(a, b));
   EXPECT_NE(RasterCursor_HashCursor(a), RasterCursor_HashCursor(b));
   // Undoing the flip leaves the hotspot as the one difference, so the next check shows that the
   // hotspot is compared as well as the pixels.
   b->plane1[23] ^= 1;
   b->hotspotY = 1;
   EXPECT_TRUE(RasterCursor_DiffCursors(a, b));

   // A record whose plane is shorter than its size needs is refused.
   RasterCursor shortPlane = *a;
   // This is a plain struct copy that shares the plane of a, so it must not be passed to
   // RasterCursor_Free. One byte less than the 24 needed is enough to be refused.
   shortPlane.plane1Size = 23;
   EXPECT_EQ(RasterCursor_AllocCopy(&shortPlane), nullptr);
   EXPECT_EQ(RasterCursor_Scale(&shortPlane, 2, 2), nullptr);
   RasterCursor noPlane = *a;
   noPlane.plane1 = nullptr;
   EXPECT_EQ(RasterCursor_AllocCopy(&noPlane), nullptr);
   RasterCursor_Free(a);
   RasterCursor_Free(b);
   RasterCursor_Free(nullptr);
}

// A 2 x 2 AND/XOR image: (0,0) drawn red, (1,0) transparent, (0,1) inverting
// by white, (1,1) drawn black.
RasterCursor *AndXor2x2(uint32_t xorBpp)
{
   // The pixels that are not written below, (1,0) and (1,1), count on the planes being zero after
   // allocation. The caller frees the result.
   RasterCursor *c = RasterCursor_Alloc(RASTER_CURSOR_ANDXOR, 2, 2, 1, xorBpp);
   c->hotspotX = 1;
   c->hotspotY = 1;
   // The leftmost pixel is the top bit, so 0x40 is 0 for x = 0 and 1 for x = 1. A row of two bits
   // is padded to 4 bytes, which puts row 1 at byte 4.
   c->plane1[0] = 0x40;  // row 0: AND 0 1
   c->plane1[4] = 0x80;  // row 1: AND 1 0
   // The row size is 8 bytes at 32 bits, and 4 bytes at both 16 and 8 bits, where 8 bits needs
   // padding.
   const uint32_t pitch = (2 * xorBpp + 31) / 32 * 4;
   auto put = [&](uint32_t x, uint32_t y, uint32_t v) {
      // Copies the low bytes of v, which relies on a little-endian host.
      std::memcpy(c->plane2 + y * pitch + x * xorBpp / 8, &v, xorBpp / 8);
   };
   if (xorBpp == 32) {
      put(0, 0, 0xFF0000);
      put(0, 1, 0xFFFFFF);
   } else if (xorBpp == 16) {
      // Red and white in 5:6:5 layout.
      put(0, 0, 0xF800);
      put(0, 1, 0xFFFF);
   } else {  // 8: palette indices
      put(0, 0, 3);
      put(0, 1, 7);
   }
   return c;
}

TEST(RasterCursor, AndXorTo32BppKeepsThePixelKinds)
{
   // Entries 3 and 7 hold the red and white that the other depths store directly, so one set of
   // expected pixels serves all three depths.
   uint32_t palette[256] = {};
   palette[3] = 0xFF0000;
   palette[7] = 0xFFFFFF;
   for (uint32_t bpp : {32u, 16u, 8u}) {
      RasterCursor *c = AndXor2x2(bpp);
      RasterCursor *out = RasterCursor_ConvertAndXorTo32Bpp(c, bpp == 8 ? palette : nullptr);
      ASSERT_NE(out, nullptr) << bpp;
      EXPECT_EQ(out->type, RASTER_CURSOR_COLOR);
      EXPECT_EQ(out->depth1, 24u);
      EXPECT_EQ(out->depth2, 32u);
      EXPECT_EQ(out->hotspotX, 1u);
      EXPECT_EQ(Pixel(out, 0, 0), 0xFFFF0000u) << bpp;  // drawn red
      EXPECT_EQ(Pixel(out, 1, 0), 0x00000000u) << bpp;  // transparent
      // The top byte tells the kinds apart: 0xFF drawn, 0 transparent, 1 inverting. A pixel whose
      // AND bit is 1 is transparent when its XOR value is zero and inverting otherwise.
      EXPECT_EQ(Pixel(out, 0, 1), 0x01FFFFFFu) << bpp;  // inverting
      EXPECT_EQ(Pixel(out, 1, 1), 0xFF000000u) << bpp;  // drawn black
      RasterCursor_Free(out);
      RasterCursor_Free(c);
   }
   // An 8-bit XOR plane without a palette reads R3G3B2: index 3 is blue 0xFF.
   RasterCursor *c = AndXor2x2(8);
   RasterCursor *out = RasterCursor_ConvertAndXorTo32Bpp(c, nullptr);
   EXPECT_EQ(Pixel(out, 0, 0), 0xFF0000FFu);
   RasterCursor_Free(out);
   c->depth1 = 8;  // an AND mask of 8 bits has no rule
   EXPECT_EQ(RasterCursor_ConvertAndXorTo32Bpp(c, nullptr), nullptr);
   RasterCursor_Free(c);
}

TEST(RasterCursor, ColourToAlphaLossyAndExact)
{
   RasterCursor *c = AndXor2x2(32);
   RasterCursor *rgb = RasterCursor_ConvertAndXorTo32Bpp(c, nullptr);
   // The second argument allows loss and the third allows the conversion at all. An inverting
   // pixel has no exact alpha form, so without loss the result is null.
   EXPECT_EQ(RasterCursor_ConvertColorToAlpha(rgb, false, true), nullptr);  // an inverting pixel
   EXPECT_EQ(RasterCursor_ConvertColorToAlpha(rgb, true, false), nullptr);  // not asked to convert
   RasterCursor *a = RasterCursor_ConvertColorToAlpha(rgb, true, true);
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(a->type, RASTER_CURSOR_ALPHA);
   EXPECT_EQ(Pixel(a, 0, 0), 0xFFFF0000u);
   EXPECT_EQ(Pixel(a, 1, 0), 0x00000000u);
   EXPECT_EQ(Pixel(a, 0, 1), 0xFFFFFFFFu);  // lossy: drawn in its colour
   EXPECT_EQ(Pixel(a, 1, 1), 0xFF000000u);
   RasterCursor_Free(a);
   // Without the inverting pixel the exact conversion succeeds.
   c->plane1[4] = 0x00;  // row 1 all drawn
   // The earlier rgb image was made from the old mask, so it has to be built again. With its AND
   // bit cleared, (0,1) is now a plainly drawn white pixel.
   RasterCursor_Free(rgb);
   rgb = RasterCursor_ConvertAndXorTo32Bpp(c, nullptr);
   a = RasterCursor_ConvertColorToAlpha(rgb, false, true);
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(Pixel(a, 0, 1), 0xFFFFFFFFu);
   EXPECT_EQ(Pixel(a, 1, 0), 0x00000000u);
   RasterCursor_Free(a);
   RasterCursor_Free(rgb);
   RasterCursor_Free(c);
}

TEST(RasterCursor, ColourToPlanarGivesAnOpaqueMask)
{
   // A first depth of 15 means 5:5:5 pixels: 0x7C00 is full red and 0x7FFF is white.
   RasterCursor *c = RasterCursor_Alloc(RASTER_CURSOR_COLOR, 2, 2, 15, 16);
   const uint16_t red15 = 0x7C00, white15 = 0x7FFF;
   std::memcpy(c->plane1, &red15, 2);
   // A row is 2 x 16 bits, or 4 bytes, so the second pixel of row 1 starts at byte 6.
   std::memcpy(c->plane1 + 4 + 2, &white15, 2);  // (1, 1)
   ASSERT_TRUE(RasterCursor_ConvertColorToPlanarInPlace(c));
   EXPECT_EQ(c->type, RASTER_CURSOR_ANDXOR);
   EXPECT_EQ(c->depth1, 1u);
   EXPECT_EQ(c->depth2, 16u);
   // The new mask has 2 bits a row, padded to 4 bytes, for two rows.
   EXPECT_EQ(c->plane1Size, 8u);
   EXPECT_EQ(c->plane1[0] | c->plane1[4], 0);
   RasterCursor *rgb = RasterCursor_ConvertAndXorTo32Bpp(c, nullptr);
   ASSERT_NE(rgb, nullptr);
   // A 16-bit XOR plane is read as 5:6:5, where red is 0xF800 as in AndXor2x2. The 5:5:5 value
   // 0x7C00 gives pure red here because the pixels were rewritten as they moved to the XOR plane.
   EXPECT_EQ(Pixel(rgb, 0, 0), 0xFFFF0000u);
   EXPECT_EQ(Pixel(rgb, 1, 1), 0xFFFFFFFFu);
   EXPECT_EQ(Pixel(rgb, 1, 0), 0xFF000000u);  // black, drawn: the mask is opaque
   RasterCursor_Free(rgb);
   RasterCursor_Free(c);

   // An 8-bit colour cursor keeps its indices for the palette.
   c = RasterCursor_Alloc(RASTER_CURSOR_COLOR, 2, 1, 8, 8);
   c->plane1[1] = 9;
   ASSERT_TRUE(RasterCursor_ConvertColorToPlanarInPlace(c));
   uint32_t palette[256] = {};
   palette[9] = 0x123456;
   rgb = RasterCursor_ConvertAndXorTo32Bpp(c, palette);
   EXPECT_EQ(Pixel(rgb, 1, 0), 0xFF123456u);
   RasterCursor_Free(rgb);
   RasterCursor_Free(c);

   // A colour record that came with a second plane (guest data) gives it up
   // when the colour pixels become the XOR plane (the leak checker watches).
   RasterCursor in{RASTER_CURSOR_COLOR, 0, 0, 2, 1, 32, 32, 8, 16, nullptr, nullptr};
   uint8_t pixels[8] = {1, 2, 3, 0, 4, 5, 6, 0};
   uint8_t extra[16] = {};
   // The record borrows these stack arrays and must not be freed. RasterCursor_AllocCopy gives c
   // planes of its own, which the conversion may then replace.
   in.plane1 = pixels;
   in.plane2 = extra;
   c = RasterCursor_AllocCopy(&in);
   ASSERT_NE(c, nullptr);
   ASSERT_TRUE(RasterCursor_ConvertColorToPlanarInPlace(c));
   // The size is 8, that of the pixels, and no longer the 16 of the extra plane. Byte 4 is the
   // first byte of the second pixel, whereas the extra plane was all zero.
   EXPECT_EQ(c->plane2Size, 8u);
   EXPECT_EQ(c->plane2[4], 4);
   RasterCursor_Free(c);
}

TEST(RasterCursor, ScaleByTwoAndItsLimits)
{
   RasterCursor *c = RasterCursor_Alloc(RASTER_CURSOR_ALPHA, 2, 2, 32, 32);
   // Four different values show which source pixel a scaled pixel came from.
   const uint32_t px[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
   std::memcpy(c->plane1, px, sizeof px);
   c->hotspotX = 1;
   c->hotspotY = 0;
   RasterCursor *s = RasterCursor_Scale(c, 2.0, 2.0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->width, 4u);
   EXPECT_EQ(s->height, 4u);
   EXPECT_EQ(s->hotspotX, 2u);
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         // A target pixel takes the source pixel at half its coordinates: (3, 2) reads column 1 of
         // row 1, which is px[3].
         EXPECT_EQ(Pixel(s, x, y), px[(y / 2) * 2 + x / 2]) << x << "," << y;
      }
   }
   RasterCursor_Free(s);
   s = RasterCursor_Scale(c, 0.25, 0.25);  // at least one pixel
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->width, 1u);
   // The image is one pixel wide, so 0 is the one column the hotspot can name.
   EXPECT_EQ(s->hotspotX, 0u);
   RasterCursor_Free(s);
   EXPECT_EQ(RasterCursor_Scale(c, 1100.0, 1000.0), nullptr);  // 2200 x 2000 x 4 > 8 MiB
   EXPECT_NE(s = RasterCursor_Scale(c, 1024.0, 512.0), nullptr);  // 2048 x 1024 x 4: exactly 8 MiB
   RasterCursor_Free(s);
   // NaN compares false with everything, so a check written as "too large" or "too small" would
   // let it through.
   EXPECT_EQ(RasterCursor_Scale(c, std::nan(""), 2.0), nullptr);
   EXPECT_EQ(RasterCursor_Scale(c, -2.0, 2.0), nullptr);
   EXPECT_EQ(RasterCursor_Scale(c, 1e308, 1e308), nullptr);
   RasterCursor *andXor = AndXor2x2(32);
   EXPECT_EQ(RasterCursor_Scale(andXor, 2.0, 2.0), nullptr);
   RasterCursor_Free(andXor);
   RasterCursor_Free(c);
}

// ---- module logging ----

TEST(LogModule, ModulesRouteToTheirGroups)
{
   EXPECT_EQ(Log_ModuleGroup(4073), 127u);
   // Modules map to groups by rule and not by the shift that a routing word uses: 5001 >> 5 would
   // be 156. A module with no group of its own, such as 17, goes to group 0.
   EXPECT_EQ(Log_ModuleGroup(5001), 135u);
   EXPECT_EQ(Log_ModuleGroup(17), 0u);
   LogCapture capture;
   // Level 3 stays within the default group level of 5, so the lines are not filtered out.
   Log_Module(4073, 3, "QEL SWBCursor: Invalid cursor size.\n");
   Log_Module(5001, 3, "swb %d\n", 5);
   Log_Module(9, 3, "other\n");
   const std::vector<LogCapture::Line> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_EQ(lines[0].group, 127u);
   EXPECT_EQ(lines[0].text, "QEL SWBCursor: Invalid cursor size.\n");
   EXPECT_EQ(lines[1].group, 135u);
   EXPECT_EQ(lines[1].text, "swb 5\n");
   EXPECT_EQ(lines[2].group, 0u);
   EXPECT_EQ(lines[0].level, 3u);
}

}  // namespace
