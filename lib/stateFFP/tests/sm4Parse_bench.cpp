// Parser throughput in tokens per second, against a plain walk over the
// same instruction lengths measured in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "lib/stateFFP/testsupport/sm4Encoder.h"

using namespace sm4enc;

namespace {

Words Movs(uint32_t count)
{
   Words w{0x00010040, 0};
   Append(w, IW(kDclTemps, {2}));
   for (uint32_t i = 0; i < count; i++) {
      Append(w, I(kMov, {Dst(0, i & 1), Src(0, (i + 1) & 1)}));
   }
   Append(w, Ret());
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

Words Chain(uint32_t count)
{
   Words w{0x00010040, 0};
   Append(w, I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}));
   Append(w, Ret());
   for (uint32_t i = 0; i < count; i++) {
      Append(w, I(kLabel, {Bare(SM4_OPERAND_LABEL, i)}));
      if (i + 1 < count) {
         Append(w, I(kCall, {Bare(SM4_OPERAND_LABEL, i + 1)}));
      }
      Append(w, Ret());
   }
   w[1] = static_cast<uint32_t>(w.size());
   return w;
}

// 0: 30,000 movs; 1: a chain of 10,000 subroutines; 2 and 3: the same at a
// tenth of the size, to show how the cost grows with the stream.
const Words &Stream(int which)
{
   static const Words streams[4] = {Movs(30000), Chain(10000), Movs(3000), Chain(1000)};
   return streams[which];
}

// The least any reader must do: step from instruction to instruction.
void BM_PlainWalk(benchmark::State &state)
{
   const Words &w = Stream(static_cast<int>(state.range(0)));
   for (auto _ : state) {
      uint32_t pos = 2, count = 0;
      while (pos < w[1]) {
         uint32_t tok = w[pos];
         uint32_t len = (tok & 0x7FF) == 53 ? w[pos + 1] : (tok >> 24) & 0x7F;
         count += tok & 0x7FF;
         pos += len;
      }
      benchmark::DoNotOptimize(count);
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(w.size()));
}

void BM_Parse(benchmark::State &state)
{
   const Words &w = Stream(static_cast<int>(state.range(0)));
   for (auto _ : state) {
      SM4Program program;
      bool ok = ShaderParse_ParseSM4(w.data(), static_cast<uint32_t>(w.size() * 4), 3, &program);
      benchmark::DoNotOptimize(ok);
      ShaderParse_FreeSM4(&program);
      if (!ok) {
         state.SkipWithError("stream rejected");
         break;
      }
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(w.size()));
}

void BM_Validate(benchmark::State &state)
{
   const Words &w = Stream(static_cast<int>(state.range(0)));
   for (auto _ : state) {
      bool ok = ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, w.data(), static_cast<uint32_t>(w.size() * 4), 3);
      benchmark::DoNotOptimize(ok);
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(w.size()));
}

BENCHMARK(BM_PlainWalk)->DenseRange(0, 3);
BENCHMARK(BM_Parse)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Validate)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

// The record array of 30,000 instructions is about 33 MB. Left to the
// default policy the C library maps and unmaps it on every iteration and
// the run measures page faults; keeping freed memory in the heap measures
// the parser.
int main(int argc, char **argv)
{
   mallopt(M_MMAP_THRESHOLD, 1 << 30);
   mallopt(M_TRIM_THRESHOLD, 1 << 30);
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
