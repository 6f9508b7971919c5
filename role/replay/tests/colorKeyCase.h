// One colour-keyed copy as the guest's ApplyColorKey command carries it, for
// the renderers' paths to be checked against the same CPU reference: image A
// is the destination, B the key image, C the source; then the key colour (a
// texel of the key's format), the source point (x in the low word) and the
// destination rectangle (corners). A source texel is written where the key
// image, read at the destination position, holds the key colour.
//
// The three 16 x 16 A8R8G8B8 images differ everywhere and only the key image
// holds the key colour, so reading the images, the point or the rectangle in
// another order writes other texels or none.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "public/replayWire.h"

namespace colorkeycase {

constexpr uint32_t kSide = 16;
constexpr uint32_t kKeyColor = 0xFF102030u;
constexpr int32_t kSrcX = 3, kSrcY = 5;
constexpr int32_t kLeft = 2, kTop = 1, kRight = 13, kBottom = 9;

// Texels of a source or destination image: never the key colour.
inline std::vector<uint32_t> Image(uint32_t seed)
{
   std::vector<uint32_t> t(kSide * kSide);
   for (uint32_t i = 0; i < t.size(); i++) {
      t[i] = 0x80000000u | ((seed * 0x010203u + i * 0x00050709u) & 0x00FFFFFFu);
   }
   return t;
}

// The key image: the key colour on every third diagonal.
inline std::vector<uint32_t> Key()
{
   std::vector<uint32_t> t = Image(7);
   for (uint32_t y = 0; y < kSide; y++) {
      for (uint32_t x = 0; x < kSide; x++) {
         if ((x + 2 * y) % 3 == 0) {
            t[y * kSide + x] = kKeyColor;
         }
      }
   }
   return t;
}

inline ReplayApplyColorKey Body(uint32_t dstSid, uint32_t keySid, uint32_t srcSid)
{
   ReplayApplyColorKey b{{dstSid, 0, 0}, {keySid, 0, 0}, {srcSid, 0, 0}, kKeyColor, {}, {}};
   const uint64_t point = uint64_t(uint32_t(kSrcY)) << 32 | uint32_t(kSrcX);
   const int32_t corners[4] = {kLeft, kTop, kRight, kBottom};
   memcpy(b.field40, &point, sizeof point);
   memcpy(b.field48, corners, sizeof corners);
   return b;
}

inline std::vector<uint32_t> Reference(std::vector<uint32_t> dst, const std::vector<uint32_t> &key,
                                       const std::vector<uint32_t> &src)
{
   for (int32_t y = kTop; y < kBottom; y++) {
      for (int32_t x = kLeft; x < kRight; x++) {
         if (key[y * kSide + x] == kKeyColor) {
            dst[y * kSide + x] = src[(y - kTop + kSrcY) * kSide + (x - kLeft + kSrcX)];
         }
      }
   }
   return dst;
}

}  // namespace colorkeycase
