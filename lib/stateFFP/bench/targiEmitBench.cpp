// Emitter throughput against a plain vector push of the same words.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lib/targi/targiOpcodes.h"
#include "public/targiEmit.h"

namespace {

constexpr int kInstructions = 200000;

TARGIOperand CBRelative(int i)
{
   TARGIOperand cb = TARGIEmit_MakeOperand(TARGI_FILE_CB, 2, i % 64);
   cb.index1 = 0;
   cb.rel0.relative = 1;
   cb.rel0.file = TARGI_FILE_TEMP;
   cb.rel0.comp = 0;
   cb.rel0.indexCount = 1;
   cb.addrIndex0 = 1;
   return cb;
}

// Emits the program; `distinct` immediates cycle through that many values.
TARGIEmitOutput EmitProgram(int distinct)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   TARGIEmit_DeclareConstantBuffer(ctx, 0, 64);
   TARGIEmit_AllocTemps(ctx, 16);
   for (int i = 0; i < kInstructions; i++) {
      float v = (float)(i % distinct);
      TARGIOperand dst = TARGIEmit_Temp(i % 16);
      TARGIOperand src[3] = {TARGIEmit_Temp((i + 1) % 16), CBRelative(i), TARGIEmit_ImmFloat(ctx, &v, 1)};
      TARGIEmit_Instruction(ctx, TARGI_OP_MAD, 1, &dst, 3, src, TARGIInstrExtras{});
   }
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   TARGIEmit_Destroy(ctx);
   return out;
}

void BM_EmitSharedImmediate(benchmark::State &state)
{
   for (auto _ : state) {
      TARGIEmitOutput out = EmitProgram(1);
      benchmark::DoNotOptimize(out.program);
      TARGIEmit_FreeProgram(out.program);
   }
   state.SetItemsProcessed(state.iterations() * kInstructions);
}

void BM_EmitThousandImmediates(benchmark::State &state)
{
   for (auto _ : state) {
      TARGIEmitOutput out = EmitProgram(1000);
      benchmark::DoNotOptimize(out.program);
      TARGIEmit_FreeProgram(out.program);
   }
   state.SetItemsProcessed(state.iterations() * kInstructions);
}

// The baseline: the words of `out` pushed one by one into a fresh vector,
// counted as the program's `instructions`.
void RunVectorPush(benchmark::State &state, TARGIEmitOutput out, int instructions)
{
   std::vector<uint32_t> words(out.program, out.program + TARGIFormat_ProgramLength(out.program));
   TARGIEmit_FreeProgram(out.program);
   for (auto _ : state) {
      std::vector<uint32_t> v;
      for (uint32_t w : words) {
         v.push_back(w);
      }
      benchmark::DoNotOptimize(v.data());
   }
   state.SetItemsProcessed(state.iterations() * instructions);
}

void BM_BaselineVectorPush(benchmark::State &state)
{
   RunVectorPush(state, EmitProgram(1), kInstructions);
}

// A program of a few instructions, as most guest shaders are: what the
// emitter costs besides the words themselves (context set-up, finish).
constexpr int kSmallInstructions = 8;

TARGIEmitOutput EmitSmallProgram()
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   TARGIEmit_AllocTemps(ctx, 2);
   for (int i = 0; i < kSmallInstructions; i++) {
      float v = 0.5f;
      TARGIOperand dst = TARGIEmit_Temp(i % 2);
      TARGIOperand src[2] = {TARGIEmit_Temp((i + 1) % 2), TARGIEmit_ImmFloat(ctx, &v, 1)};
      TARGIEmit_Instruction(ctx, TARGI_OP_ADD, 1, &dst, 2, src, TARGIInstrExtras{});
   }
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   TARGIEmit_Destroy(ctx);
   return out;
}

void BM_EmitSmallProgram(benchmark::State &state)
{
   for (auto _ : state) {
      TARGIEmitOutput out = EmitSmallProgram();
      benchmark::DoNotOptimize(out.program);
      TARGIEmit_FreeProgram(out.program);
   }
   state.SetItemsProcessed(state.iterations() * kSmallInstructions);
}

// The small program's words copied into a fresh vector.
void BM_BaselineSmallVectorPush(benchmark::State &state)
{
   RunVectorPush(state, EmitSmallProgram(), kSmallInstructions);
}

BENCHMARK(BM_BaselineVectorPush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSmallVectorPush);
BENCHMARK(BM_EmitSmallProgram);
BENCHMARK(BM_EmitSharedImmediate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitThousandImmediates)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each case's rate as a ratio to the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
         // With repetitions, the median stands for the case.
         if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") {
            continue;
         }
         auto it = r.counters.find("items_per_second");
         if (it != r.counters.end()) {
            rates_[r.run_name.function_name] = it->second.value;
         }
      }
   }
   void Finalize() override
   {
      ConsoleReporter::Finalize();
      // Each case against the baseline of its own program size.
      for (const auto &[name, rate] : rates_) {
         const bool small = name.find("Small") != std::string::npos;
         auto base = rates_.find(small ? "BM_BaselineSmallVectorPush" : "BM_BaselineVectorPush");
         if (base == rates_.end() || base->second <= 0) {
            continue;
         }
         std::printf("%-28s %12.0f instructions/s  ratio to baseline %.3f\n", name.c_str(), rate,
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
