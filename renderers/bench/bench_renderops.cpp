// Cost of the calling protocol and of the fence queue, each against its bare
// baseline in the same run:
//   DXDraw through its call function vs a direct indirect call of the entry;
//   InsertFence + CheckFence vs the renderer's InsertFenceAndFlush +
//   HasFencePassed called directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Measures what the call layer and the fence queue add on top of a nearly free stub renderer. A
// static object installs the stubs before main runs, so the benchmarks find the table ready. Each
// pair shares the same stubs and inputs, and main passes the pairs on to be compared as ratios.
uint64_t gFence;

// Kept out of line so that the direct case pays for a real call; the small write keeps the body
// from being empty.
__attribute__((noinline)) void BenchDXDraw(int32_t, QEL3dDXContext *ctx, QEL3dDXContextDirty *,
                                           uint32_t vertexCount, uint32_t)
{
   benchmark::DoNotOptimize(ctx->topology += vertexCount);
}

__attribute__((noinline)) uint64_t BenchInsertFenceAndFlush(void)
{
   return ++gFence;
}

// True at once for any fence already handed out, so no waiting enters the timing.
__attribute__((noinline)) bool BenchHasFencePassed(uint64_t fence)
{
   return fence <= gFence;
}

__attribute__((noinline)) void BenchSyncToFence(uint64_t)
{
}

bool BenchGLHeld(void)
{
   return true;
}

void BenchPost(uint32_t actions)
{
   benchmark::DoNotOptimize(actions);
}

QELRenderOps gBenchTable;
QEL3dDXContext gCtx;
QEL3dDXContextDirty gDirty;

struct BenchSetup {
   BenchSetup()
   {
      gQELRenderOpsSeams.glLockHeld = BenchGLHeld;
      gQELRenderOpsSeams.postActions = BenchPost;
      gBenchTable.DXDraw = BenchDXDraw;
      gBenchTable.InsertFenceAndFlush = BenchInsertFenceAndFlush;
      gBenchTable.HasFencePassed = BenchHasFencePassed;
      gBenchTable.SyncToFence = BenchSyncToFence;
      QELRenderOps_PowerOn();
      // Must come before the benchmarks, because the direct variants read their pointers from
      // gQELRenderOpsState.active.
      QELRenderOps_SetOps(&gBenchTable);
      QEL3dDXContext_Init(&gCtx);
   }
} gBenchSetup;

void BM_DXDrawDirect(benchmark::State &state)
{
   for (auto _ : state) {
      QELRenderOps_DXDrawFn fn = gQELRenderOpsState.active.DXDraw;
      // Hides the pointer's value from the optimiser, which could otherwise resolve the call at
      // compile time.
      benchmark::DoNotOptimize(fn);
      fn(0, &gCtx, &gDirty, 3, 0);
   }
}
BENCHMARK(BM_DXDrawDirect);

void BM_DXDrawCall(benchmark::State &state)
{
   for (auto _ : state) {
      // Same arguments as the direct variant, so only the calling path differs.
      QELRenderOpsCall_DXDraw(0, &gCtx, &gDirty, 3, 0);
   }
}
BENCHMARK(BM_DXDrawCall);

void BM_FenceBare(benchmark::State &state)
{
   for (auto _ : state) {
      QELRenderOps_InsertFenceAndFlushFn insert = gQELRenderOpsState.active.InsertFenceAndFlush;
      QELRenderOps_HasFencePassedFn passed = gQELRenderOpsState.active.HasFencePassed;
      benchmark::DoNotOptimize(insert);
      benchmark::DoNotOptimize(passed);
      uint64_t f = insert();
      benchmark::DoNotOptimize(passed(f));
   }
}
BENCHMARK(BM_FenceBare);

void BM_FenceQueue(benchmark::State &state)
{
   for (auto _ : state) {
      // Each iteration checks the fence it has just inserted, as the bare variant does.
      uint64_t n = QELRenderOps_InsertFence();
      benchmark::DoNotOptimize(QELRenderOps_CheckFence(n));
   }
}
BENCHMARK(BM_FenceQueue);

} // namespace

int main(int argc, char **argv)
{
   // The strings repeat the benchmark function names, measured case first and baseline second;
   // rename both together.
   return BenchRatio_Main(
       argc, argv,
       {
           {"DXDraw call function vs direct", "BM_DXDrawCall", "BM_DXDrawDirect"},
           {"fence insert+check vs bare renderer", "BM_FenceQueue", "BM_FenceBare"},
       });
}
