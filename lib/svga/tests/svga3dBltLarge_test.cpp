// Copies into images beyond 4 GiB: a sparse 5 GiB mapping, of which only the
// pages written are ever backed.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"

namespace {

// The cast comes before the shift because 5 << 30 is 5368709120, which doesn't fit in 32 bits.
// Both images below fill exactly this size: 65536 x 81920 x 1 and 16384 x 20480 x 16.
constexpr size_t kBytes = size_t(5) << 30;

struct SparseMapping {
   SparseMapping()
   {
      // Anonymous pages read as zero, which the wrap check below relies on. Without a swap
      // reservation the mapping can succeed on machines with less than 5 GiB free.
      void *p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
      data = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
   }
   ~SparseMapping()
   {
      if (data != nullptr) {
         munmap(data, kBytes);
      }
   }
   uint8_t *data;
};

TEST(SVGA3dBltLarge, RowsBeyondFourGiBLandOnTheirByte)
{
   SparseMapping map;
   if (map.data == nullptr) {
      GTEST_SKIP() << "no 5 GiB sparse mapping on this machine";
   }
   struct Case {
      uint32_t format, width, height, x, y;
   };
   // One level of 16384 x 16384 R32G32B32A32 is 4 GiB.
   const Case cases[] = {
      {SVGA3D_R8_UNORM, 65536, 81920, 100, 70000},
      {SVGA3D_R32G32B32A32_FLOAT, 16384, 20480, 3, 17000},
   };
   for (const Case &c : cases) {
      const uint32_t bpp = SVGA3dFormatDescTable[c.format].bytesPerBlock;
      SVGA3dBltImage dst = {c.format, c.width, c.height, 1, c.width * bpp, 0, map.data};
      SVGA3dSurface_SetImageSlicePitch(&dst);
      uint8_t row[8 * 16];
      for (size_t i = 0; i < sizeof row; i++) {
         row[i] = uint8_t(i + 1);
      }
      SVGA3dBltImage src = {c.format, 8, 1, 1, 8 * bpp, 8 * bpp, row};
      const SVGA3dBltBox box = {c.x, c.y, 0, 8, 1, 1, 0, 0, 0};
      const SVGA3dBltExtent e = SVGA3dBlt_ImageExtent(&dst, {c.x, c.y, 0, 8, 1, 1});
      // Widened before multiplying, or the expected value would wrap itself. The cases give 70000
      // * 65536 + 100 = 4587520100 and 17000 * 262144 + 48 = 4456448048, both above 4294967296.
      const uint64_t offset = uint64_t(c.y) * dst.rowPitch + uint64_t(c.x) * bpp;
      ASSERT_GT(offset, uint64_t(1) << 32);
      EXPECT_EQ(e.begin, offset);
      EXPECT_EQ(e.end, offset + 8 * bpp);
      ASSERT_LE(e.end, kBytes);
      SVGA3dBlt_Image(&src, &dst, &box);
      EXPECT_EQ(memcmp(map.data + offset, row, 8 * bpp), 0) << c.format;
      // Nothing at the offset a 32-bit wrap would give.
      EXPECT_EQ(map.data[offset & 0xFFFFFFFFu], 0) << c.format;
      // Texel access addresses the same byte.
      SDraw_Put(&dst, c.x + 8, c.y, 0, {1, 1, 1, 1});
      // Column x + 8 is the first texel right of the copied row, so this write leaves the bytes
      // compared above alone.
      EXPECT_EQ(SDraw_Get(&dst, c.x + 8, c.y, 0).r, 1.0f);
      EXPECT_EQ(SDraw_GetRaw(map.data + offset + 8 * bpp, &SVGA3dFormatDescTable[c.format]).r, 1.0f);
   }
}

}  // namespace
