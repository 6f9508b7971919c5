// Cost of StateFFPKey_Update before a legacy draw, against a baseline of the
// same run: a memcpy of the state bytes the build reads (the render states,
// 16 texture-stage records, the lights, the projection and the declaration)
// plus CityHash64 of the 440 key bytes. Three cases: nothing dirty, one
// listed render state dirty, everything dirty (a new context).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "platform/qelbase/cityhash.h"
#include "public/qel3dContext.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Measures how long an incremental key update takes for three sizes of dirty set, with a
// copy-and-hash loop as the common baseline. One lazily built Setup holds the context,
// declaration, caps, key and dirty sets, and all four benchmarks share it. Its constructor builds
// the key in full once, so each later update starts from a key that already matches the state. The
// context does not change afterwards; only the dirty set passed in tells the three cases apart.
uint32_t Dimension(uint32_t) { return 2; }
uint32_t Format(uint32_t) { return 2; }

struct Setup {
   Setup()
   {
      L = std::make_unique<QEL3dContext>();
      QEL3dContext_Init(L.get());
      for (uint32_t s = 0; s < 4; s++) {
         L->textureStages[s][SVGA3D_TS_BIND_TEXTURE] = s + 1;
         L->textureStages[s][SVGA3D_TS_COLOROP] = 4;
      }
      for (uint32_t l = 0; l < 3; l++) {
         L->lights[l].enabled = 1;
      }
      const uint32_t usages[6] = {0, 3, 10, 5, 5, 5};
      for (uint32_t e = 0; e < 6; e++) {
         // The last three elements share usage 5, so they are told apart by index: e = 3, 4, 5
         // gives 0, 1, 2. The first three have distinct usages and take index 0.
         decls[e] = {3, 0, usages[e], e < 3 ? 0 : e - 3, 0xFFFFFFFF, 16 * e, 96, 0, 0};
      }
      caps.ps2Linkage = 1;
      std::memset(&key, 0, sizeof key);
      QEL3dContext_MarkAllDirty(&all);
      std::memset(&none, 0, sizeof none);
      // Starts from the empty set, then sets both the render-state flag and the single state's
      // bit, so that nothing else is reported dirty.
      one = none;
      one.flags = QEL3D_DIRTY_RENDERSTATES;
      one.renderStates[0] = uint64_t(1) << SVGA3D_RS_SHADEMODE;
      // Must come after the context, declaration, caps and dirty sets are filled, since it reads
      // them all. Update then passes the same arguments except for the dirty set.
      StateFFPKey_Build(L.get(), 6, decls, false, &all, Dimension, Format, 1, &caps, &key);
   }
   // The dirty set is taken as const, so one set can serve every iteration without being refilled.
   bool Update(const QEL3dContextDirty *d)
   {
      return StateFFPKey_Update(L.get(), 6, decls, false, d, Dimension, Format, 1, &caps, &key);
   }
   std::unique_ptr<QEL3dContext> L;
   StateFFPVertexElement decls[6];
   Shim3DHostCaps caps{};
   StateFFPKey key;
   QEL3dContextDirty all, none, one;
};

// Built on the first call, inside whichever benchmark runs first but before its timed loop.
Setup &S()
{
   static Setup s;
   return s;
}

void BM_UpdateNothingDirty(benchmark::State &state)
{
   Setup &s = S();
   for (auto _ : state) {
      benchmark::DoNotOptimize(s.Update(&s.none));
   }
}
BENCHMARK(BM_UpdateNothingDirty);

void BM_UpdateOneRenderStateDirty(benchmark::State &state)
{
   Setup &s = S();
   for (auto _ : state) {
      benchmark::DoNotOptimize(s.Update(&s.one));
   }
}
BENCHMARK(BM_UpdateOneRenderStateDirty);

void BM_UpdateEverythingDirty(benchmark::State &state)
{
   Setup &s = S();
   for (auto _ : state) {
      benchmark::DoNotOptimize(s.Update(&s.all));
   }
}
BENCHMARK(BM_UpdateEverythingDirty);

void BM_CopyStateAndHashKey(benchmark::State &state)
{
   Setup &s = S();
   // The size is the sum of the five copies below, in the same order. A copy added to the loop
   // needs its term here, or it would write past the end.
   static uint8_t dst[sizeof(QEL3dContext::renderStates) + 16 * sizeof(QEL3dContext::textureStages[0]) +
                      sizeof(QEL3dContext::lights) + 16 * sizeof(float) + sizeof s.decls];
   for (auto _ : state) {
      uint8_t *p = dst;
      std::memcpy(p, s.L->renderStates, sizeof s.L->renderStates);
      p += sizeof s.L->renderStates;
      // Copies the first 16 stage records, not sizeof the whole array, to match the term in dst.
      std::memcpy(p, s.L->textureStages, 16 * sizeof s.L->textureStages[0]);
      p += 16 * sizeof s.L->textureStages[0];
      std::memcpy(p, s.L->lights, sizeof s.L->lights);
      p += sizeof s.L->lights;
      std::memcpy(p, s.L->transforms[SVGA3D_TRANSFORM_PROJECTION], 16 * sizeof(float));
      p += 16 * sizeof(float);
      std::memcpy(p, s.decls, sizeof s.decls);
      benchmark::DoNotOptimize(dst);
      // Hashes the key left in the shared Setup, not the bytes just copied; the two costs are
      // simply added together.
      benchmark::DoNotOptimize(CityHash64(reinterpret_cast<const char *>(&s.key), sizeof s.key));
   }
}
BENCHMARK(BM_CopyStateAndHashKey);

}  // namespace

int main(int argc, char **argv)
{
   // All three cases are divided by the same baseline, so their ratios can be compared with each
   // other directly.
   const char *base = "BM_CopyStateAndHashKey";
   return BenchRatio_Main(
       argc, argv,
       {
           {"update, nothing dirty vs state copy + key hash", "BM_UpdateNothingDirty", base},
           {"update, one listed render state dirty vs state copy + key hash",
            "BM_UpdateOneRenderStateDirty", base},
           {"update, everything dirty vs state copy + key hash", "BM_UpdateEverythingDirty", base},
       });
}
