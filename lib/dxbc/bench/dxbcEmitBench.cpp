// Token emitter throughput: 30,000 mixed instructions encoded into a stream
// set, against a plain vector push of the same words.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lib/dxbc/dxbcEmit.h"

namespace {

// Times the encoder on records built on the spot and on records built beforehand, and sets both
// against pushing the same words into a vector. One template produces the instruction mix and
// hands each record to a sink that either stores or encodes it. The stored list is built once and
// shared, and its size is the item count in all three cases, so their rates compare directly. The
// reporter collects the rates as results arrive and prints the ratios at the end.
constexpr int kInstructions = 30000;

SM4Operand Temp(uint32_t i)
{
   return DXBCEmit_Index0(i, DXBCEmit_Operand(SM4_OPERAND_TEMP));
}

// mov, add_sat with an immediate, mad through a relative constant, sample
// with offsets, if_nz / endif: one of each in turn, handed to `sink`.
template <typename Sink>
void MixedInstructions(Sink &&sink)
{
   // One turn in five hands over two records, so 30,000 turns give 36,000. The rates use the
   // stored list's size for that reason, not this constant.
   for (int i = 0; i < kInstructions; i++) {
      // 16 and 5 share no factor, so each kind of instruction meets all sixteen register numbers.
      const uint32_t r = static_cast<uint32_t>(i % 16);
      const SM4Operand dst = DXBCEmit_WithMask(0xF, Temp(r));
      switch (i % 5) {
      case 0: sink(DXBCEmit_Instr(54, DXBCEmit_Dst(dst), DXBCEmit_Swizzle(3, 2, 1, 0, Temp(r + 1)))); break;
      case 1: {
         SM4Instruction add = DXBCEmit_Instr(0, DXBCEmit_Dst(dst), DXBCEmit_Replicate(0, Temp(r)),
                                             DXBCEmit_ImmFloat4(1, 2, 3, 4));
         DXBCEmit_SetSaturate(&add, true);
         sink(add);
         break;
      }
      case 2: {
         SM4Operand cb = DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_CONSTANT_BUFFER));
         // With r at 0 the index is encoded as purely relative, otherwise as immediate plus
         // relative, so the mix covers both forms.
         cb = DXBCEmit_Index1Relative(r, cb, DXBCEmit_Select(1, Temp(2)));
         sink(DXBCEmit_Instr(50, DXBCEmit_Dst(dst), DXBCEmit_Neg(Temp(r)),
                                       DXBCEmit_Swizzle(0, 1, 2, 3, cb), DXBCEmit_Abs(Temp(3))));
         break;
      }
      case 3: {
         SM4Instruction s = DXBCEmit_Instr(
            69, DXBCEmit_Dst(dst), DXBCEmit_Swizzle(0, 1, 0, 0, Temp(r)),
            DXBCEmit_Swizzle(0, 1, 2, 3, DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_RESOURCE))),
            DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_SAMPLER)));
         // A nonzero offset is what makes the encoder add an extended token; the -1 also exercises
         // the cut to four bits.
         DXBCEmit_SetTexelOffsets(&s, 1, -1, 0);
         sink(s);
         break;
      }
      default: {
         SM4Instruction test = DXBCEmit_Instr(31, DXBCEmit_Select(0, Temp(r)));
         DXBCEmit_SetTest(&test, true);
         sink(test);
         sink(DXBCEmit_Instr(21));
         break;
      }
      }
   }
}

const std::vector<SM4Instruction> &Code()
{
   // Built on the first call. The cases call this before their timed loop, which keeps the
   // construction out of the measurement.
   static const std::vector<SM4Instruction> code = [] {
      std::vector<SM4Instruction> v;
      MixedInstructions([&](const SM4Instruction &inst) { v.push_back(inst); });
      return v;
   }();
   return code;
}

// As a producer uses the emitter: each record built and encoded at once.
void BM_BuildAndEncode(benchmark::State &state)
{
   const int64_t count = static_cast<int64_t>(Code().size());
   for (auto _ : state) {
      // A new set in each iteration means that growth from empty and the final free are part of
      // the time.
      DXBCStreamSet set;
      DXBCStreams_Init(&set);
      MixedInstructions([&](const SM4Instruction &inst) { DXBCEmit_EncodeInstruction(&set, 0, inst); });
      // Makes the result count as used, so the compiler cannot drop the work.
      benchmark::DoNotOptimize(set.streams[0].words);
      DXBCStreams_Free(&set);
   }
   state.SetItemsProcessed(state.iterations() * count);
}

// Records built beforehand: 30,000 of them (about 1 KB each) do not stay
// in the caches, so this measures the encoder reading them from memory.

void BM_Encode(benchmark::State &state)
{
   const std::vector<SM4Instruction> &code = Code();
   for (auto _ : state) {
      DXBCStreamSet set;
      DXBCStreams_Init(&set);
      for (const SM4Instruction &inst : code) {
         DXBCEmit_EncodeInstruction(&set, 0, inst);
      }
      benchmark::DoNotOptimize(set.streams[0].words);
      DXBCStreams_Free(&set);
   }
   state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(code.size()));
}

void BM_BaselineVectorPush(benchmark::State &state)
{
   const std::vector<SM4Instruction> &code = Code();
   DXBCStreamSet set;
   DXBCStreams_Init(&set);
   for (const SM4Instruction &inst : code) {
      DXBCEmit_EncodeInstruction(&set, 0, inst);
   }
   // The words are copied out because the set that holds them is freed before the timing starts.
   const std::vector<uint32_t> words(set.streams[0].words, set.streams[0].words + set.streams[0].count);
   DXBCStreams_Free(&set);
   for (auto _ : state) {
      // No reserve here, so the baseline pays for growth as the streams do.
      std::vector<uint32_t> v;
      for (uint32_t w : words) {
         v.push_back(w);
      }
      benchmark::DoNotOptimize(v.data());
   }
   // Items are instructions, not words, to match the other two cases.
   state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(code.size()));
}

BENCHMARK(BM_BaselineVectorPush)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildAndEncode)->Unit(benchmark::kMicrosecond);

// The usual table, then each case's rate as a ratio to the baseline (the
// median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
         if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") {
            continue;
         }
         auto it = r.counters.find("items_per_second");
         if (it != r.counters.end()) {
            // Repeated runs share a function name and overwrite each other; the median is reported
            // after the single runs and so is the value that stays.
            rates_[r.run_name.function_name] = it->second.value;
         }
      }
   }
   void Finalize() override
   {
      ConsoleReporter::Finalize();
      auto base = rates_.find("BM_BaselineVectorPush");
      // With the baseline filtered out or without a rate there is nothing to divide by, so no
      // ratios are printed.
      if (base == rates_.end() || base->second <= 0) {
         return;
      }
      for (const auto &[name, rate] : rates_) {
         std::printf("%-24s %14.0f instructions/s  ratio to baseline %.3f\n", name.c_str(), rate,
                     rate / base->second);
      }
   }

private:
   std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   return 0;
}
