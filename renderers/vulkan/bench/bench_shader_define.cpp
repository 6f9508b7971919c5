// Cost of defining a guest DX shader up to its first draw-time module, over
// the corpus shaders the device model's check accepts, on both shader routes:
//  - TARGI: Shim3D hands the renderer a TARGI program, which the renderer
//    translates for the variant;
//  - SPIR-V (host caps byte 11): Shim3D emits SPIR-V, which the renderer
//    specialises for the variant.
// Stages: the device model's define-time checks (command and byte code),
// Shim3D's DXDefineShader with the renderer's define behind it, and the
// first variant (the stage's key filler and VKR_NewShaderVariant). No
// device: a shader-module stand-in keeps the words in place of
// vkCreateShaderModule. Per shader the median of repeated defines; per route
// and stage the p50 and p95 over the shaders. Where the system's
// vkd3d-shader library is present, each route's whole define is also set
// against its DXBC-to-SPIR-V compile of the same container, interleaved per
// shader: the geometric mean of the per-shader ratios.
// The corpus's SM1-3 streams go through the legacy define instead: the device
// model's check, its copy of the tokens bound in a context, the first draw's
// flush (the key from the context, the stream to TARGI, the renderer's
// define; the other stage's fixed-function variant when the draw lacks it)
// and the renderer's first variant. No peer compiles them: their p50 and
// p95 per route and stage stand alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/stateFFP/bench/sm4PeerCompiler.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "platform/qelbase/log.h"
#include "renderers/vulkan/bench/vkrDefineHarness.h"

namespace {

using namespace vkrdefine;

std::vector<Payload> &Payloads()
{
   static std::vector<Payload> payloads;
   return payloads;
}

std::vector<LegacyPayload> &LegacyPayloads()
{
   static std::vector<LegacyPayload> payloads;
   return payloads;
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t)
{
   return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

void LoadCorpus()
{
   const std::filesystem::path dir = sm4test::CorpusDir(CORVEL_BENCH_CORPUS_DIR);
   uint32_t checked = 0;
   bool found = false;
   Payloads() = vkrdefine::LoadCorpus(dir, &checked, &found);
   if (!found) {
      std::printf("no shader corpus at %s: nothing to measure\n", dir.c_str());
      return;
   }
   std::printf("%u shaders pass the check, %zu reach a module on both routes\n", checked,
               Payloads().size());
   LegacyPayloads() = vkrdefine::LoadLegacyCorpus(SM3Corpus_Dir(CORVEL_BENCH_CORPUS_DIR), &checked, &found);
   std::printf("%u SM1-3 streams pass the check, %zu reach a module on both routes\n", checked,
               LegacyPayloads().size());
}

// ---- Google Benchmark: the whole corpus per iteration ----

void BM_Define(benchmark::State &state, Route r)
{
   UseRoute(r);
   int64_t shaders = 0;
   for (auto _ : state) {
      for (const Payload &p : Payloads()) {
         benchmark::DoNotOptimize(DefineOnce(p).ok);
         shaders++;
      }
   }
   state.SetItemsProcessed(shaders);
}

void BM_DefineLegacy(benchmark::State &state, Route r)
{
   UseRoute(r);
   int64_t shaders = 0;
   for (auto _ : state) {
      for (const LegacyPayload &p : LegacyPayloads()) {
         benchmark::DoNotOptimize(LegacyDefineOnce(p).ok);
         shaders++;
      }
   }
   state.SetItemsProcessed(shaders);
}

void BM_Peer(benchmark::State &state)
{
   if (!sm4peer::Available()) {
      state.SkipWithError("no peer compiler (libvkd3d-shader.so.1)");
      return;
   }
   int64_t shaders = 0;
   for (auto _ : state) {
      for (const Payload &p : Payloads()) {
         sm4peer::Compile(p.container.data(), p.container.size());
         shaders++;
      }
   }
   state.SetItemsProcessed(shaders);
}

// ---- per-shader medians, percentiles and the peer ratio ----

double Median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double q)
{
   std::sort(v.begin(), v.end());
   const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
   return v[i];
}

void Report(int reps)
{
   // Per route and stage, the per-shader medians.
   std::vector<double> medians[kRouteCount][kStageCount];
   double peerLog[kRouteCount] = {};
   uint32_t peerShaders = 0;
   std::vector<double> peerMedians;
   for (const Payload &p : Payloads()) {
      double totals[kRouteCount] = {};
      for (Route r : {kTARGI, kSPIRV}) {
         UseRoute(r);
         std::vector<double> runs[kStageCount];
         for (int i = 0; i < reps; i++) {
            const Times t = DefineOnce(p);
            for (uint32_t s = 0; s < kStageCount; s++) {
               runs[s].push_back(t.ns[s]);
            }
         }
         for (uint32_t s = 0; s < kStageCount; s++) {
            medians[r][s].push_back(Median(runs[s]));
         }
         totals[r] = medians[r][kTotal].back();
      }
      if (sm4peer::Available() && sm4peer::Compile(p.container.data(), p.container.size())) {
         std::vector<double> runs;
         for (int i = 0; i < reps; i++) {
            const auto start = Clock::now();
            sm4peer::Compile(p.container.data(), p.container.size());
            runs.push_back(Since(start));
         }
         const double peer = Median(runs);
         peerMedians.push_back(peer);
         for (uint32_t r = 0; r < kRouteCount; r++) {
            peerLog[r] += std::log(totals[r] / peer);
         }
         peerShaders++;
      }
   }
   std::printf("%zu shaders, median of %d defines each (us)\n", Payloads().size(), reps);
   std::printf("%-6s %-8s %10s %10s\n", "route", "stage", "p50", "p95");
   for (uint32_t r = 0; r < kRouteCount; r++) {
      for (uint32_t s = 0; s < kStageCount; s++) {
         std::printf("%-6s %-8s %10.2f %10.2f\n", kRouteNames[r], kStageNames[s],
                     Percentile(medians[r][s], 0.5) / 1000, Percentile(medians[r][s], 0.95) / 1000);
      }
   }
   if (peerShaders == 0) {
      std::printf("no peer compiler (libvkd3d-shader.so.1): no peer ratio\n");
      return;
   }
   std::printf("%-6s %-8s %10.2f %10.2f\n", "peer", "compile", Percentile(peerMedians, 0.5) / 1000,
               Percentile(peerMedians, 0.95) / 1000);
   std::printf("define over the peer's DXBC-to-SPIR-V compile, geometric mean per shader (%u shaders):\n",
               peerShaders);
   for (uint32_t r = 0; r < kRouteCount; r++) {
      std::printf("%-6s %10.2f\n", kRouteNames[r], std::exp(peerLog[r] / peerShaders));
   }
}

// SM1-3 streams: no peer compiles them, so the figures stand alone.
void LegacyReport(int reps)
{
   std::vector<double> medians[kRouteCount][kLegacyStageCount];
   for (const LegacyPayload &p : LegacyPayloads()) {
      for (Route r : {kTARGI, kSPIRV}) {
         UseRoute(r);
         std::vector<double> runs[kLegacyStageCount];
         for (int i = 0; i < reps; i++) {
            const LegacyTimes t = LegacyDefineOnce(p);
            for (uint32_t s = 0; s < kLegacyStageCount; s++) {
               runs[s].push_back(t.ns[s]);
            }
         }
         for (uint32_t s = 0; s < kLegacyStageCount; s++) {
            medians[r][s].push_back(Median(runs[s]));
         }
      }
   }
   std::printf("%zu SM1-3 streams, legacy define and first draw, median of %d each (us)\n",
               LegacyPayloads().size(), reps);
   std::printf("%-6s %-8s %10s %10s\n", "route", "stage", "p50", "p95");
   for (uint32_t r = 0; r < kRouteCount; r++) {
      for (uint32_t s = 0; s < kLegacyStageCount; s++) {
         std::printf("%-6s %-8s %10.2f %10.2f\n", kRouteNames[r], kLegacyStageNames[s],
                     Percentile(medians[r][s], 0.5) / 1000, Percentile(medians[r][s], 0.95) / 1000);
      }
   }
}

}  // namespace

int main(int argc, char **argv)
{
   Log_SetStderrLevel(0, -1);  // refusals and unsupported features log
   vkrdefine::Start();
   LoadCorpus();
   for (Route r : {kTARGI, kSPIRV}) {
      benchmark::RegisterBenchmark((std::string("BM_Define/") + kRouteNames[r]).c_str(),
                                   [r](benchmark::State &st) { BM_Define(st, r); })
         ->Unit(benchmark::kMillisecond);
   }
   for (Route r : {kTARGI, kSPIRV}) {
      benchmark::RegisterBenchmark((std::string("BM_DefineLegacy/") + kRouteNames[r]).c_str(),
                                   [r](benchmark::State &st) { BM_DefineLegacy(st, r); })
         ->Unit(benchmark::kMillisecond);
   }
   benchmark::RegisterBenchmark("BM_PeerCompile", BM_Peer)->Unit(benchmark::kMillisecond);
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   const char *repsText = std::getenv("SHADER_DEFINE_REPS");
   const int reps = repsText != nullptr ? std::max(1, std::atoi(repsText)) : 3;
   if (!Payloads().empty()) {
      Report(reps);
   }
   if (!LegacyPayloads().empty()) {
      LegacyReport(reps);
   }
   // Shim3D is left started: its stop goes through a render-ops table this
   // program does not install, and the process ends here.
   return 0;
}
