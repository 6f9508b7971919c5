/*
 * Runs Raster_PixelsToBits on a small image and compares the whole bit image, so a write outside
 * the requested rectangle shows up as well as a wrong bit. Each table row paints foreground and
 * foreign pixels over the background, converts one rectangle and checks the result and, on
 * refusal, the reported pixel. The second test covers rectangles that do not fit, which end the
 * process instead of returning false.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/qelbase/raster.h"

namespace {

constexpr uint32_t kFg = 0xFFFFFFFF, kBg = 0xFF000082;

// A 24 x 3 image of background pixels, 96-byte rows plus 8 bytes of padding.
struct Image {
   static constexpr uint32_t kW = 24, kH = 3, kPitch = kW * 4 + 8;
   std::vector<uint32_t> px = std::vector<uint32_t>(kPitch / 4 * kH, kBg);
   std::vector<uint8_t> bits = std::vector<uint8_t>(3 * kH, 0xA5);
   // The padding makes a row 26 elements long, so pixel (0, 1) is element 26 and not 24.
   uint32_t &At(uint32_t x, uint32_t y) { return px[y * (kPitch / 4) + x]; }
   bool Convert(uint32_t x, uint32_t y, uint32_t w, uint32_t h, RasterBitsFailure *f)
   {
      return Raster_PixelsToBits(bits.data(), 3, kH, px.data(), kPitch, kW, kH, kFg, kBg, x, y, w,
                                 h, f);
   }
};

TEST(RasterPixelsToBits, Cases)
{
   struct Case {
      const char *name;
      std::vector<std::pair<uint32_t, uint32_t>> fgAt; // pixels set to kFg
      uint32_t otherX, otherY, other;                  // a foreign pixel unless other == 0
      uint32_t x, y, w, h;
      bool ok;
      RasterBitsFailure failure;
      std::vector<uint8_t> bits;
   };
   // In the second row the rectangle covers pixels 1 to 8 of row 1. Byte 3 keeps bit 0 of 0xA5 and
   // gains bits 1 and 2, giving 0x07, while byte 4 loses just bit 0, giving 0xA4.
   const std::vector<Case> cases = {
       {"pixel x goes to bit x & 7 of byte x / 8",
        {{0, 0}, {9, 0}, {23, 2}},
        0,
        0,
        0,
        0,
        0,
        24,
        3,
        true,
        {},
        {0x01, 0x02, 0x00, 0, 0, 0, 0, 0, 0x80}},
       {"only the rectangle is written",
        {{1, 1}, {2, 1}},
        0,
        0,
        0,
        1,
        1,
        8,
        1,
        true,
        {},
        {0xA5, 0xA5, 0xA5, 0x07, 0xA4, 0xA5, 0xA5, 0xA5, 0xA5}},
       {"top byte ignored",
        {},
        5,
        0,
        0x00FFFFFF,
        0,
        0,
        8,
        1,
        true,
        {},
        {0x20, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}},
       {"background with another top byte",
        {},
        5,
        0,
        0x12000082,
        0,
        0,
        8,
        1,
        true,
        {},
        {0x00, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}},
       {"first foreign pixel stops with its position",
        {{0, 0}},
        10,
        1,
        0xFF808080,
        0,
        0,
        24,
        3,
        false,
        {0xFF808080, 10, 1},
        {0x01, 0x00, 0x00, 0x00, 0xA4, 0xA5, 0xA5, 0xA5, 0xA5}},
       {"a foreign pixel outside the rectangle is not read",
        {},
        20,
        2,
        0xFF00FF00,
        0,
        0,
        16,
        3,
        true,
        {},
        {0, 0, 0xA5, 0, 0, 0xA5, 0, 0, 0xA5}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Image img;
      for (auto [x, y] : c.fgAt) {
         img.At(x, y) = kFg;
      }
      // Painted after the foreground list, so it would win at a shared position.
      if (c.other != 0) {
         img.At(c.otherX, c.otherY) = c.other;
      }
      RasterBitsFailure f = {1, 2, 3};
      EXPECT_EQ(img.Convert(c.x, c.y, c.w, c.h, &f), c.ok);
      if (!c.ok) {
         EXPECT_EQ(f.pixel, c.failure.pixel);
         EXPECT_EQ(f.x, c.failure.x);
         EXPECT_EQ(f.y, c.failure.y);
      }
      // Compared on failure too: with the foreign pixel at (10, 1), pixels 0 to 9 of that row are
      // already converted, which leaves byte 4 at 0xA4 with bit 2 upward untouched.
      EXPECT_EQ(img.bits, c.bits);
   }
}

TEST(RasterPixelsToBits, RectangleOutsideEitherImageStops)
{
   Image img;
   RasterBitsFailure f;
   EXPECT_DEATH(img.Convert(20, 0, 5, 1, &f), "VERIFY");            // past the source's width
   EXPECT_DEATH(img.Convert(0, 2, 1, 2, &f), "VERIFY");             // past the height
   // The 32-bit sum is 0x10, which would pass a plain comparison with the width of 24.
   EXPECT_DEATH(img.Convert(0xFFFFFFF0, 0, 0x20, 1, &f), "VERIFY"); // wraps in 32 bits
   std::vector<uint8_t> narrow(2 * Image::kH);
   EXPECT_DEATH(Raster_PixelsToBits(narrow.data(), 2, Image::kH, img.px.data(), Image::kPitch,
                                    Image::kW, Image::kH, kFg, kBg, 0, 0, 24, 1, &f),
                "VERIFY"); // past the bit image's 16 pixels
}

} // namespace
