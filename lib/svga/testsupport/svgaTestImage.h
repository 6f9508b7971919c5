// Test images for the blitter, texel access, compare and logic-op tests: a
// descriptor over heap bytes with guard bytes on both sides, so that a write
// outside the image shows as a broken guard.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lib/svga/svga3dFormatTypes.h"
#include "lib/svga/svga3dSurface.h"

// Owns one heap block laid out as 64 guard bytes, the image, and 64 guard bytes, and describes the
// middle part with an SVGA3dBltImage for the code under test. The constructor settles the pitches
// first, since the block size follows from them. Tests then fill the bytes, run an operation
// through img(), and check texels and GuardsIntact().
class SVGATestImage {
 public:
   static constexpr size_t kGuard = 64;
   static constexpr uint8_t kGuardByte = 0xA5;

   // rowPitch 0: the packed pitch of the format; extra adds padding per row.
   SVGATestImage(uint32_t format, uint32_t width, uint32_t height, uint32_t depth = 1,
                 uint32_t rowPitch = 0, uint32_t padding = 0)
   {
      const SVGA3dFormatDesc *d = &SVGA3dFormatDescTable[format];
      // Padding counts only here: a caller that gives its own rowPitch must include any padding in
      // it.
      if (rowPitch == 0) {
         rowPitch = SVGA3dSurface_CalculatePitch(d, {width, height, depth}) + padding;
      }
      image_ = {format, width, height, depth, rowPitch, 0, nullptr};
      SVGA3dSurface_SetImageSlicePitch(&image_);
      const size_t bytes = size_t(image_.slicePitch) * depth;
      storage_.assign(bytes + 2 * kGuard, kGuardByte);
      image_.data = storage_.data() + kGuard;
   }
   // A copied descriptor would keep pointing into the storage of the first object, so copies are
   // ruled out.
   SVGATestImage(const SVGATestImage &) = delete;
   SVGATestImage &operator=(const SVGATestImage &) = delete;

   const SVGA3dBltImage *img() const { return &image_; }
   const SVGA3dBltImage &desc() const { return image_; }
   uint8_t *bytes() { return storage_.data() + kGuard; }
   const uint8_t *bytes() const { return storage_.data() + kGuard; }
   size_t size() const { return storage_.size() - 2 * kGuard; }

   void Fill(uint8_t v) { memset(bytes(), v, size()); }
   void Random(uint32_t seed)
   {
      std::mt19937 rng(seed);
      for (size_t i = 0; i < size(); i++) {
         bytes()[i] = uint8_t(rng());
      }
   }
   bool GuardsIntact() const
   {
      for (size_t i = 0; i < kGuard; i++) {
         if (storage_[i] != kGuardByte || storage_[storage_.size() - 1 - i] != kGuardByte) {
            return false;
         }
      }
      return true;
   }
   uint8_t *At(uint32_t x, uint32_t y, uint32_t z = 0)
   {
      // Coordinates count blocks, which are texels only in uncompressed formats. With 4 bytes per
      // block and a row pitch of 32, At(2, 1) is 32 + 8 = 40 bytes into the image. Nothing checks
      // the range.
      return bytes() + size_t(z) * image_.slicePitch + size_t(y) * image_.rowPitch +
             size_t(x) * SVGA3dFormatDescTable[image_.format].bytesPerBlock;
   }
   uint32_t Word(uint32_t x, uint32_t y, uint32_t z = 0)
   {
      uint32_t v;
      memcpy(&v, At(x, y, z), 4);
      return v;
   }
   uint16_t Half(uint32_t x, uint32_t y)
   {
      uint16_t v;
      memcpy(&v, At(x, y), 2);
      return v;
   }
   void SetWord(uint32_t x, uint32_t y, uint32_t v, uint32_t z = 0) { memcpy(At(x, y, z), &v, 4); }
   void SetHalf(uint32_t x, uint32_t y, uint16_t v) { memcpy(At(x, y), &v, 2); }
   std::vector<uint8_t> Copy() const { return {bytes(), bytes() + size()}; }

 private:
   std::vector<uint8_t> storage_;
   SVGA3dBltImage image_;
};
