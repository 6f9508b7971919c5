// Cost of the SM4 road (parse, translate to TARGI, finish, scan, translate
// to SPIR-V) over the corpus shaders the parser accepts, against
// parsing alone on the same payloads in the same run: per stage, the time
// per shader of each, the ratio of the totals and the geometric mean of the
// per-file ratios. The DXBC adapter runs before any timing. Where the
// system's vkd3d-shader library (a DXBC-to-SPIR-V compiler) and its header
// are present, the chain is also measured against its compile of the same
// containers, interleaved per file: a baseline only, opened at run time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/bench/sm4PeerCompiler.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/targi/targiScan.h"
#include "main/qelMemMgr.h"
#include "public/shaderTransSM4.h"

namespace {

struct Payload {
   std::string file;
   std::string stage;
   std::vector<uint32_t> tokens;
   std::vector<uint8_t> container;  // the whole DXBC file, for the peer compiler
};

std::vector<Payload> &Payloads()
{
   static std::vector<Payload> payloads;
   return payloads;
}

void LoadCorpus()
{
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      std::printf("no shader corpus at %s: nothing to measure\n", dir.c_str());
      return;
   }
   for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
      std::vector<uint8_t> container = sm4test::ReadBytes(dir / e.file);
      auto shader = sm4test::ReadDxbc(container);
      if (!shader) {
         continue;
      }
      const uint32_t bytes = static_cast<uint32_t>(shader->stream.size() * 4);
      if (ShaderParse_ValidateSM4(sm4test::ProgramTypeOfStage(e.stage), shader->stream.data(), bytes, 3)) {
         Payloads().push_back({e.file, e.stage, std::move(shader->stream), std::move(container)});
      }
   }
}

bool Parse(const Payload &p)
{
   SM4Program program;
   const bool ok =
      ShaderParse_ParseSM4(p.tokens.data(), static_cast<uint32_t>(p.tokens.size() * 4), 3, &program);
   benchmark::DoNotOptimize(program.numInstructions);
   ShaderParse_FreeSM4(&program);
   return ok;
}

const SPIRVTranslateOptions &Options()
{
   static const SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
   return o;
}

// Parse, translate, finish, scan and translate to SPIR-V (lavapipe profile,
// the generic variant key and dense bindings), as the host and the renderer
// do for a guest shader.
bool Chain(const Payload &p)
{
   SM4Program program;
   if (!ShaderParse_ParseSM4(p.tokens.data(), static_cast<uint32_t>(p.tokens.size() * 4), 3, &program)) {
      return false;
   }
   Shim3DHostCaps caps{};
   caps.ffpFlag4 = 1;
   TARGIEmitContext *e = TARGIEmit_Create(program.type);
   bool ok = ShaderTrans_TranslateSM4(&program, &caps, e);
   if (ok) {
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(e, &out, &sig);
      TARGIScanInfo info;
      TARGIScanResourceInfo res;
      ok = TARGIScan_ScanProgram(out.program, program.type, &info, nullptr, &res);
      if (ok) {
         const SPIRVVariantKey key = SpirvVariant_GenericKey(program.type, info, res);
         const SPIRVBindingLayout layout = SpirvVariant_DenseLayout(info, key);
         const uint32_t linked[4] = {~0u, ~0u, ~0u, ~0u};
         SPIRVWords w = TARGI2SPIRV_Translate(7, program.type, out.program, &info, &layout, &key, linked, nullptr,
                                              &Options());
         benchmark::DoNotOptimize(w.sizeBytes);
         std::free(w.words);
      }
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(e);
   ShaderParse_FreeSM4(&program);
   return ok;
}

// The peer's DXBC-to-SPIR-V compile of the whole container.
bool PeerCompile(const Payload &p)
{
   return sm4peer::Compile(p.container.data(), p.container.size());
}

void RunStage(benchmark::State &state, const std::string &stage, bool (*fn)(const Payload &))
{
   int64_t shaders = 0;
   for (auto _ : state) {
      for (const Payload &p : Payloads()) {
         if (p.stage == stage) {
            fn(p);
            shaders++;
         }
      }
   }
   state.SetItemsProcessed(shaders);
}

// Median of a few timings of `fn` on one payload, in nanoseconds.
double TimeOne(const Payload &p, bool (*fn)(const Payload &), int reps)
{
   std::vector<double> t;
   for (int r = 0; r < reps; r++) {
      const auto start = std::chrono::steady_clock::now();
      fn(p);
      t.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
   }
   std::sort(t.begin(), t.end());
   return t[t.size() / 2];
}

// Per stage: chain and parse time per shader, ratio of the totals and the
// geometric mean of the per-file ratios, measured interleaved per file.
void ReportRatios(int reps)
{
   struct Sums {
      double chain = 0, parse = 0, logRatio = 0;
      uint32_t files = 0;
      double peerLogRatio = 0;  // chain over the peer's compile
      uint32_t peerFiles = 0;
   };
   std::map<std::string, Sums> stages;
   for (const Payload &p : Payloads()) {
      if (!Chain(p)) {
         continue;  // programs the scan refuses are not part of the road
      }
      const double parse = TimeOne(p, Parse, reps), chain = TimeOne(p, Chain, reps);
      Sums &s = stages[p.stage];
      s.chain += chain;
      s.parse += parse;
      s.logRatio += std::log(chain / parse);
      s.files++;
      if (sm4peer::Available() && PeerCompile(p)) {
         s.peerLogRatio += std::log(chain / TimeOne(p, PeerCompile, reps));
         s.peerFiles++;
      }
   }
   std::printf("%-6s %6s %14s %14s %12s %12s\n", "stage", "files", "chain us/sh", "parse us/sh", "total ratio",
               "geomean");
   double peerLog = 0;
   uint32_t peerFiles = 0;
   for (const auto &[stage, s] : stages) {
      std::printf("%-6s %6u %14.2f %14.2f %12.2f %12.2f\n", stage.c_str(), s.files, s.chain / s.files / 1000,
                  s.parse / s.files / 1000, s.chain / s.parse, std::exp(s.logRatio / s.files));
      peerLog += s.peerLogRatio;
      peerFiles += s.peerFiles;
   }
   if (peerFiles == 0) {
      std::printf("no peer compiler (libvkd3d-shader.so.1): no peer ratio\n");
      return;
   }
   std::printf("chain over the peer's DXBC-to-SPIR-V compile, geometric mean per file:\n");
   for (const auto &[stage, s] : stages) {
      if (s.peerFiles > 0) {
         std::printf("%-6s %6u %12.2f\n", stage.c_str(), s.peerFiles, std::exp(s.peerLogRatio / s.peerFiles));
      }
   }
   std::printf("%-6s %6u %12.2f\n", "all", peerFiles, std::exp(peerLog / peerFiles));
}

}  // namespace

int main(int argc, char **argv)
{
   QELMemMgr_Init();
   LoadCorpus();
   for (const char *stage : {"vs", "ps", "gs", "hs", "ds", "cs"}) {
      const std::string s = stage;
      benchmark::RegisterBenchmark(("BM_Chain/" + s).c_str(),
                                   [s](benchmark::State &st) { RunStage(st, s, Chain); })
         ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("BM_Parse/" + s).c_str(),
                                   [s](benchmark::State &st) { RunStage(st, s, Parse); })
         ->Unit(benchmark::kMicrosecond);
   }
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   if (!Payloads().empty()) {
      ReportRatios(std::getenv("SM4_BENCH_REPS") != nullptr ? std::atoi(std::getenv("SM4_BENCH_REPS")) : 5);
   }
   return 0;
}
