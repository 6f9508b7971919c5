// Making a cached 64 x 64 cursor image current again (hash, then a full
// comparison with the entry that holds it), against a memcmp of the same
// plane bytes, measured in one run; the ratio is printed at the end.
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "main/qelLocks.h"
#include "main/qelThreadLocks.h"
#include "swb/swbCursor.h"
#include "tools/testsupport/benchRatio.h"

namespace {

RasterCursor *Image(uint8_t seed)
{
   RasterCursor *c = RasterCursor_Alloc(RASTER_CURSOR_ALPHA, 64, 64, 32, 32);
   for (uint32_t i = 0; i < c->plane1Size; i++) {
      c->plane1[i] = uint8_t(i * 7 + seed);
   }
   return c;
}

void BM_SetCachedCursor(benchmark::State &state)
{
   QEL_Lock();
   SWBCursorCache_Init();
   RasterCursor *images[2] = {Image(1), Image(2)};
   SWBCursorCache_SetCursor(images[0]);
   SWBCursorCache_SetCursor(images[1]);
   uint32_t i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(SWBCursorCache_SetCursor(images[i++ & 1]));
   }
   SWBCursorCache_Exit();
   RasterCursor_Free(images[0]);
   RasterCursor_Free(images[1]);
   QEL_Unlock();
}
BENCHMARK(BM_SetCachedCursor);

void BM_MemcmpPlane(benchmark::State &state)
{
   RasterCursor *a = Image(1), *b = Image(1);
   for (auto _ : state) {
      benchmark::DoNotOptimize(std::memcmp(a->plane1, b->plane1, a->plane1Size));
      benchmark::ClobberMemory();
   }
   RasterCursor_Free(a);
   RasterCursor_Free(b);
}
BENCHMARK(BM_MemcmpPlane);

}  // namespace

int main(int argc, char **argv)
{
   QELSpineLock_Init();
   return BenchRatio_Main(
       argc, argv,
       {
           {"cached cursor made current vs memcmp", "BM_SetCachedCursor", "BM_MemcmpPlane"},
       });
}
