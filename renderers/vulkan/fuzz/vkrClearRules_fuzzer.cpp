// Guest UAV clear values, view formats and box ranges through the clear
// rules, and guest-shaped change maps through the run walk and the raster
// copy: nothing may stop, every range stays inside the view, every run inside
// the surface and every raster write inside the raster.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/vkrChangeMap.h"
#include "renderers/vulkan/vkrClearUAV.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Aborts rather than asserts, so the check also stands in builds with NDEBUG and the fuzzer sees a
// crash.
void Check(bool ok)
{
   if (!ok) {
      abort();
   }
}

void FuzzClearRules(FuzzReader &r)
{
   // Reaches four values past the last format, so unknown formats are tried too.
   const uint32_t format = r.U32() % (SVGA3D_FORMAT_COUNT + 4);
   uint32_t bits[4];
   float f[4];
   for (int i = 0; i < 4; i++) {
      bits[i] = r.U32();
   }
   // Copying raw bits lets NaN, infinities and denormals through, which a numeric conversion would
   // not produce.
   memcpy(f, bits, sizeof f);
   uint32_t ints[4];
   VKR_ClearUAV_FloatsToIntegers(format, f, ints);
   const VKRClearTexel t = VKR_ClearUAV_PackUint(format, ints);
   VkClearColorValue color;
   VKR_ClearUAV_UnpackForImage(format, t, &color);
   const uint32_t viewElements = r.U32();
   const uint64_t first = r.U32(), count = r.U32();
   const VKRClearRange range = VKR_ClearUAV_ClampRange(viewElements, first, count);
   // Added in 64 bits, so a wrapped 32-bit sum cannot pass as in range.
   Check(uint64_t(range.first) + range.count <= viewElements);
   const uint32_t size = r.U8();
   const VKRBufferClear plan =
      VKR_ClearUAV_PlanBufferClear(size, r.U8() & 1, t, range.first, range.count);
   // vkCmdFillBuffer takes only offsets and sizes that are multiples of 4, and the fill must end
   // within the clamped elements.
   if (plan.kind == VKR_BUFFER_CLEAR_FILL) {
      Check(plan.offset % 4 == 0 && plan.size % 4 == 0);
      Check(plan.offset + plan.size <= (uint64_t(range.first) + range.count) * size);
   }
   const VKRGuestRect v = VKR_ClearUAV_VideoRect(r.U32(), r.U32(), format);
   Check(v.x == 0 && v.y == 0);
}

struct Walk {
   uint32_t width, height;
   uint64_t offset;
};

// Runs must arrive packed without gaps at 4 bytes a texel: after a 16 by 8 run at offset 0, the
// next must start at 512.
void CheckRun(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t offset, uint32_t,
              void *c1, void *)
{
   auto *walk = static_cast<Walk *>(c1);
   Check(w != 0 && h != 0);
   Check(uint64_t(x) + w <= walk->width && uint64_t(y) + h <= walk->height);
   Check(offset == walk->offset);
   walk->offset += uint64_t(w) * h * 4;
}

void FuzzRuns(FuzzReader &r)
{
   const uint32_t width = 1 + r.U32() % 1024, height = r.U32() % 1024;
   const VKRChangeMapSizes s = VKR_ChangeMap_EntrySizes(width, height);
   std::vector<uint8_t> map(s.mapSize);
   for (uint8_t &b : map) {
      // ANDing two bytes leaves about a quarter of the bits set on random input, so changed runs
      // are broken up by gaps.
      b = r.U8() & r.U8();
   }
   Walk walk{width, height, 0};
   const uint64_t total = VKR_ChangeMap_ForEachChangedRun(CheckRun, height, width, width * 4,
                                                          s.tileRows, s.rowBytes, map.data(),
                                                          &walk, nullptr);
   Check(total == walk.offset && total <= s.readbackBytes);
   // One run into a raster of a guest-shaped size and pitch.
   const uint32_t w = 1 + r.U8(), h = 1 + r.U8(), x = r.U8(), y = r.U8();
   // Pitch and raster size are chosen independently of the run, even as zero, so the copy has to
   // limit itself by the size in dst. No Check follows; a stray write shows up through a memory
   // checker.
   const uint32_t pitch = r.U32() % 4096;
   std::vector<uint8_t> packed(size_t(w) * h * 4, 0x5A);
   std::vector<uint8_t> raster(r.U32() % 65536);
   VKRChangeMapRaster dst{raster.data(), raster.size()};
   VKR_ChangeMap_CopyRunToRaster(x, y, w, h, 0, pitch, packed.data(), &dst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzReader r{data, size};
   if (r.U8() & 1) {
      FuzzRuns(r);
   } else {
      FuzzClearRules(r);
   }
   return 0;
}
