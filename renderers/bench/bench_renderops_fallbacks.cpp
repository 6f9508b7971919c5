// The software fallbacks against their bare baselines, measured in the same
// run on the in-memory renderer:
//   a 1920 x 1080 A8R8G8B8 colour fill vs memset of the same rows;
//   the palette blit in one-row strips vs the path that maps each image once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "lib/svga/svga3dFormatTable.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/memRenderer.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Times the software colour fill and palette blit on an in-memory renderer, each beside a cheaper
// path over the same image size. The first call of S() builds the renderer and four surfaces,
// which later benchmarks reuse. The capability mask is shared state too, so the palette runs set
// it before their timed loop.
constexpr uint32_t kW = 1920, kH = 1080;

struct Setup {
   MemRenderer memory{MemRenderer::Mode::Fallbacks};
   uint32_t fill = 0, index = 0, palette = 0, dst = 0;
   Setup()
   {
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      QELRenderOps_SetOps(memory.Table());
      QELRenderOps_CacheQELCaps();
      // Surfaces come last because Define passes the active table, which SetOps has to install
      // first.
      fill = Define(SVGA3D_A8R8G8B8, kW, kH);
      index = Define(SVGA3D_P8, kW, kH);
      palette = Define(SVGA3D_A8R8G8B8, 256, 1);
      dst = Define(SVGA3D_A8R8G8B8, kW, kH);
   }
   uint32_t Define(uint32_t format, uint32_t w, uint32_t h)
   {
      // Width sits in the low 32 bits and height in the high 32; the height is widened before the
      // shift so it is not lost.
      return QELRenderOps_DefineSurfaceInternal(&gQELRenderOpsState.active, 0, 0, 2, 0,
                                                QEL3D_SURFACE_TYPE_REPLAY, format, 1, 1, 0, 0,
                                                uint64_t(w) | uint64_t(h) << 32, 1, 1, 0);
   }
   void Caps(uint32_t mask)
   {
      memory.qelCapMask = mask;
      // The capabilities are cached, so a new mask needs this refresh to be picked up.
      QELRenderOps_CacheQELCaps();
   }
};

Setup &S(void)
{
   // Built on first use and deliberately not deleted, so no destructor runs at exit.
   static Setup *s = new Setup();
   return *s;
}

void BM_ColorFillFallback(benchmark::State &state)
{
   QELRenderOpsImage img = {S().fill, 0, 0};
   QELRenderOpsRect rect = {0, 0, kW, kH};
   for (auto _ : state) {
      QELRenderOpsCall_BasicColorFill(&img, 0xFF336699, &rect, 0, 0);
   }
}
BENCHMARK(BM_ColorFillFallback);

void BM_ColorFillMemset(benchmark::State &state)
{
   MemRenderer::GuardedImage *img = S().memory.Image(S().fill, 0, 0);
   for (auto _ : state) {
      for (uint32_t y = 0; y < kH; y++) {
         // Goes row by row because rowPitch may exceed the 1920 * 4 = 7680 bytes written. memset
         // repeats one byte, so it cannot reproduce the fill colour, only the amount written.
         memset(img->data() + size_t(y) * img->rowPitch, 0x66, size_t(kW) * 4);
      }
      // Makes the compiler treat the rows as read, so the writes are not dropped.
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_ColorFillMemset);

void Palette(benchmark::State &state, uint32_t caps)
{
   S().Caps(caps);
   QELRenderOpsImage i = {S().index, 0, 0}, p = {S().palette, 0, 0}, d = {S().dst, 0, 0};
   QELRenderOpsPaletteArea area = {0, 0, kW, kH, 0, 0};
   for (auto _ : state) {
      QELRenderOpsCall_PaletteBlt(&i, &p, &d, &area);
   }
}

void BM_PaletteStrips(benchmark::State &state)
{
   // Mask 0 here against 1 below is the only difference between the two palette runs.
   Palette(state, 0);
}
BENCHMARK(BM_PaletteStrips);

void BM_PaletteSingleMap(benchmark::State &state)
{
   Palette(state, 1);
}
BENCHMARK(BM_PaletteSingleMap);

} // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(
       argc, argv,
       {
           {"colour fill fallback vs memset", "BM_ColorFillFallback", "BM_ColorFillMemset"},
           {"palette strips vs single map", "BM_PaletteStrips", "BM_PaletteSingleMap"},
       });
}
