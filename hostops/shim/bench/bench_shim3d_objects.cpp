// Cost of Shim3D's handle tables and view cache, each against a baseline in
// the same run:
//   SRV define + destroy with 65,000 views live vs with none live (the
//   lowest-free search must not grow with the table);
//   a view-cache hit vs CityHash64 of its 32-byte key alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "hostops/shim/bench/shimBenchHost.h"
#include "hostops/shim/shim3d.h"
#include "platform/qelbase/cityhash.h"
#include "tools/testsupport/benchRatio.h"

namespace {

const HostOps kBenchHost = ShimBench_NoOpHost();

QELDXSRViewDesc gSRV = [] {
   QELDXSRViewDesc d{};
   d.format = 2;
   d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   d.tex.mipLevels = 1;
   d.tex.arraySize = 1;
   return d;
}();

struct Started {
   Started() { Shim3D_Start(&kBenchHost, nullptr); }
} gStarted;

void DefineDestroyWithLive(benchmark::State &state, uint32_t live)
{
   for (uint32_t i = 0; i < live; i++) {
      Shim3D_DXDefineShaderResourceView(1, &gSRV);
   }
   for (auto _ : state) {
      int32_t h = Shim3D_DXDefineShaderResourceView(1, &gSRV);
      benchmark::DoNotOptimize(h);
      Shim3D_DXDestroyShaderResourceView(h);
   }
   for (uint32_t i = 0; i < live; i++) {
      Shim3D_DXDestroyShaderResourceView(int32_t(i));
   }
}

void BM_SRVDefineDestroy_NoneLive(benchmark::State &state)
{
   DefineDestroyWithLive(state, 0);
}
BENCHMARK(BM_SRVDefineDestroy_NoneLive);

void BM_SRVDefineDestroy_65000Live(benchmark::State &state)
{
   DefineDestroyWithLive(state, 65000);
}
BENCHMARK(BM_SRVDefineDestroy_65000Live);

void BM_ViewCacheHit(benchmark::State &state)
{
   Shim3D_LookupView(SHIM3D_VIEW_SR, 5, 2, 0, 0, 1, 0, 1);
   for (auto _ : state) {
      benchmark::DoNotOptimize(Shim3D_LookupView(SHIM3D_VIEW_SR, 5, 2, 0, 0, 1, 0, 1));
   }
}
BENCHMARK(BM_ViewCacheHit);

void BM_CityHash64Of32Bytes(benchmark::State &state)
{
   Shim3DViewKey key = {SHIM3D_VIEW_SR, 5, 2, 0, 0, 1, 0, 1};
   for (auto _ : state) {
      benchmark::DoNotOptimize(&key);
      benchmark::DoNotOptimize(CityHash64(&key, sizeof key));
   }
}
BENCHMARK(BM_CityHash64Of32Bytes);

} // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(
       argc, argv,
       {
           {"SRV define+destroy, 65000 live vs none", "BM_SRVDefineDestroy_65000Live",
            "BM_SRVDefineDestroy_NoneLive"},
           {"view-cache hit vs CityHash64 of the key", "BM_ViewCacheHit", "BM_CityHash64Of32Bytes"},
       });
}
