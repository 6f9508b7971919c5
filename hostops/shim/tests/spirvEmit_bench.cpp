// Builder throughput: words per second for a 100,000-instruction module,
// against std::vector<uint32_t>::push_back of the same words in the same run.
#include <benchmark/benchmark.h>
#include <spirv/unified1/spirv.hpp>

#include <vector>

#include "public/spirvEmit.h"

namespace {

// Shared by all three benchmarks, so their rates compare. At 5 words each, the two fixed-size ones
// write 500,000 words per iteration.
constexpr uint32_t kInstructions = 100000;
constexpr uint32_t kWordsPerInstruction = 5;  // OpIAdd type result a b

void VectorPushBack(benchmark::State &state)
{
   const bool reserve = state.range(0) != 0;
   for (auto _ : state) {
      std::vector<uint32_t> words;
      if (reserve) {
         words.reserve(size_t(kInstructions) * kWordsPerInstruction);
      }
      for (uint32_t i = 0; i < kInstructions; i++) {
         // A SPIR-V instruction starts with its word count in the high 16 bits and its opcode in
         // the low 16, so OpIAdd (128) gives 0x00050080.
         words.push_back((kWordsPerInstruction << 16) | spv::OpIAdd);
         words.push_back(7);
         words.push_back(100 + i);
         words.push_back(i);
         words.push_back(i + 1);
      }
      // Together these make the compiler treat the stored words as read, so the pushes can't be
      // dropped as dead stores.
      benchmark::DoNotOptimize(words.data());
      benchmark::ClobberMemory();
   }
   // This counter kind multiplies by the iteration count and divides by time, so it must be given
   // the words of one iteration.
   state.counters["words/s"] = benchmark::Counter(double(kInstructions) * kWordsPerInstruction,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BuilderFixedSize(benchmark::State &state)
{
   for (auto _ : state) {
      SPIRVEmitContext ctx;
      SPIRVEmit_Init(&ctx, true);
      for (uint32_t i = 0; i < kInstructions; i++) {
         SPIRVEmit_Op4(&ctx, SPIRV_SECTION_CODE, spv::OpIAdd, 7, 100 + i, i, i + 1);
      }
      benchmark::DoNotOptimize(ctx.sections[SPIRV_SECTION_CODE].data);
      benchmark::ClobberMemory();
      SPIRVEmit_Destroy(&ctx);
   }
   state.counters["words/s"] = benchmark::Counter(double(kInstructions) * kWordsPerInstruction,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// A translator-like mix: per 4 instructions, two fixed-size appends, one
// constant request that mostly hits the map, and one scratch instruction.
void BuilderMix(benchmark::State &state)
{
   double words = 0;
   for (auto _ : state) {
      SPIRVEmitContext ctx;
      SPIRVEmit_Init(&ctx, true);
      // No types are declared here, so bare ids stand in for them. That is enough to time the
      // writing, but the words don't form a valid module.
      for (uint32_t c = 0; c < SPIRV_CLASS_COUNT; c++) {
         ctx.typeIds[c] = SPIRVEmit_NewId(&ctx);
      }
      for (uint32_t i = 0; i < kInstructions; i++) {
         switch (i & 3) {
         case 0:
         case 1:
            SPIRVEmit_Op4(&ctx, SPIRV_SECTION_CODE, spv::OpFAdd, 7, 100 + i, i, i + 1);
            break;
         case 2:
            // Here i is 2, 6, 10 and so on, so i & 63 takes 16 values: 16 of the 25,000 requests
            // make a float4, the rest repeat one.
            benchmark::DoNotOptimize(SPIRVEmit_ConstantFloat4(&ctx, float(i & 63), 1, 2, 3));
            break;
         default:
            SPIRVEmit_BeginInstruction(&ctx, spv::OpExtInst);
            SPIRVEmit_PutWord(&ctx, 7);
            SPIRVEmit_PutWord(&ctx, 100 + i);
            SPIRVEmit_PutWord(&ctx, 3);
            SPIRVEmit_PutWord(&ctx, 40);
            SPIRVEmit_PutWord(&ctx, i);
            SPIRVEmit_PutWord(&ctx, i + 1);
            SPIRVEmit_EndInstruction(&ctx, SPIRV_SECTION_CODE);
            break;
         }
      }
      // Repeated constants write nothing, so the total is read from the section sizes, which are
      // in bytes. Resetting it keeps one iteration's count.
      words = 0;
      for (const DynBuf &b : ctx.sections) {
         words += double(b.size / 4);
      }
      benchmark::ClobberMemory();
      SPIRVEmit_Destroy(&ctx);
   }
   state.counters["words/s"] = benchmark::Counter(words, benchmark::Counter::kIsIterationInvariantRate);
}

// Arg 0: grows as it goes, like the sections; arg 1: reserved up front.
BENCHMARK(VectorPushBack)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BuilderFixedSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BuilderMix)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
