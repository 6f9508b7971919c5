// Cost of translating the corpus's valid pixel shaders (ps 2.0, 2.1, 3.0)
// with the ps_2_0 to ps_3_0 translator, its ps 1.x shaders with the ps_1_x
// translator and its vertex shaders (vs 1.0 to
// 3.0) with the vertex translator (translate, finish, free; the keys are
// made before any timing), against reading the same streams with the SM1-3
// reader alone in the same run: per kind, the time per shader of each, the
// ratio of the totals, the geometric mean of the per-file ratios and the
// five files with the highest ratios. No threshold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/shaderTransPS1x.h"
#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "main/qelMemMgr.h"
#include "public/targiEmit.h"

namespace {

struct Payload {
   std::string file;
   std::string kind;  // "ps 2.0", ..., "vs 1.0", ...
   std::vector<uint32_t> tokens;
   Sm13Key key;
   bool vertex;
   bool ps1x;
};

std::vector<Payload> &Payloads()
{
   static std::vector<Payload> payloads;
   return payloads;
}

void LoadCorpus()
{
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(SM13_CORPUS_DIR), "valid", [](const SM3CorpusEntry &e) {
      const bool vertex = e.stage == "vs";
      const bool ps1x = e.stage == "ps" && e.version.size() == 3 && e.version[0] == '1';
      if (!vertex && !ps1x &&
          (e.stage != "ps" || (e.version != "2.0" && e.version != "2.1" && e.version != "3.0"))) {
         return;
      }
      Payload p{e.file, ps1x ? "ps 1.x" : e.stage + " " + e.version, std::vector<uint32_t>(e.bytes.size() / 4), {},
                vertex, ps1x};
      std::memcpy(p.tokens.data(), e.bytes.data(), p.tokens.size() * 4);
      const bool keyed = vertex ? Sm13Keys_MakeVS(p.tokens.data(), (uint32_t)p.tokens.size(), 0, &p.key)
                                : Sm13Keys_MakePS(p.tokens.data(), (uint32_t)p.tokens.size(),
                                                  Sm13Linkage::VertexShader, &p.key);
      if (keyed) {
         Payloads().push_back(std::move(p));
      }
   });
   if (!found) {
      std::printf("no shader corpus (set CORVEL_CORPUS_DIR): nothing to measure\n");
   }
}

// The baseline: the reader's walk over the stream.
bool Read(const Payload &p)
{
   ShaderReaderSM3 r;
   if (!ShaderParse_InitSM3(p.tokens.data(), p.tokens.size() * 4, !p.vertex, &r)) {
      return false;
   }
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   uint32_t n = 0;
   while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
      n += inst.opcode;
   }
   benchmark::DoNotOptimize(n);
   return (r.flags & SHADER_READER_SM3_ERROR) == 0;
}

// Translate, finish and free, as the variant builders do (the vertex
// translator with the input-usage list the legacy draw passes).
bool Translate(const Payload &p)
{
   TARGIEmitContext *e = TARGIEmit_Create(p.vertex ? TARGI_SHADER_VERT : TARGI_SHADER_FRAG);
   bool ok;
   if (p.vertex) {
      uint8_t usage[SHADERTRANS_VS_INPUTS][2];
      std::memset(usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof usage);
      ok = ShaderTrans_TranslateVS(e, (uint32_t)p.tokens.size(), p.tokens.data(), &p.key.key, &p.key.caps, usage);
   } else if (p.ps1x) {
      ok = ShaderTrans_TranslatePS1x(e, &p.key.key, &p.key.key.ps, (uint32_t)p.tokens.size(), p.tokens.data(),
                                     &p.key.caps);
   } else {
      ok = ShaderTrans_TranslatePS(e, &p.key.key, &p.key.key.ps, (uint32_t)p.tokens.size(), p.tokens.data(),
                                   &p.key.caps);
   }
   if (ok) {
      TARGIEmitOutput out{};
      TARGIEmit_Finish(e, &out, nullptr);
      benchmark::DoNotOptimize(out.program);
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(e);
   return ok;
}

void RunKind(benchmark::State &state, const std::string &kind, bool (*fn)(const Payload &))
{
   int64_t shaders = 0;
   for (auto _ : state) {
      for (const Payload &p : Payloads()) {
         if (p.kind == kind) {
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

void ReportRatios(int reps)
{
   struct Sums {
      double translate = 0, read = 0, logRatio = 0;
      uint32_t files = 0;
      std::vector<std::pair<double, std::string>> ratios;
   };
   std::map<std::string, Sums> kinds;
   for (const Payload &p : Payloads()) {
      if (!Translate(p)) {
         std::printf("%s: refused, not measured\n", p.file.c_str());
         continue;
      }
      const double read = TimeOne(p, Read, reps), translate = TimeOne(p, Translate, reps);
      Sums &s = kinds[p.kind];
      s.translate += translate;
      s.read += read;
      s.logRatio += std::log(translate / read);
      s.files++;
      s.ratios.push_back({translate / read, p.file});
   }
   std::printf("%-8s %6s %16s %12s %12s %10s\n", "kind", "files", "translate us/sh", "read us/sh", "total ratio",
               "geomean");
   for (const auto &[kind, s] : kinds) {
      std::printf("%-8s %6u %16.2f %12.3f %12.1f %10.1f\n", kind.c_str(), s.files, s.translate / s.files / 1000,
                  s.read / s.files / 1000, s.translate / s.read, std::exp(s.logRatio / s.files));
   }
   for (auto &[kind, s] : kinds) {
      std::sort(s.ratios.rbegin(), s.ratios.rend());
      std::printf("highest ratios, %s:", kind.c_str());
      for (size_t i = 0; i < s.ratios.size() && i < 5; i++) {
         std::printf(" %s %.1f", s.ratios[i].second.c_str(), s.ratios[i].first);
      }
      std::printf("\n");
   }
}

}  // namespace

int main(int argc, char **argv)
{
   QELMemMgr_Init();
   LoadCorpus();
   for (const char *kind : {"ps 1.x", "ps 2.0", "ps 2.1", "ps 3.0", "vs 1.0", "vs 1.1", "vs 2.0", "vs 3.0"}) {
      const std::string k = kind;
      std::string name = k;
      std::replace(name.begin(), name.end(), ' ', '_');
      benchmark::RegisterBenchmark(("BM_Translate/" + name).c_str(),
                                   [k](benchmark::State &st) { RunKind(st, k, Translate); })
         ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("BM_Read/" + name).c_str(), [k](benchmark::State &st) { RunKind(st, k, Read); })
         ->Unit(benchmark::kMicrosecond);
   }
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   if (!Payloads().empty()) {
      ReportRatios(std::getenv("SM13_BENCH_REPS") != nullptr ? std::atoi(std::getenv("SM13_BENCH_REPS")) : 5);
   }
   return 0;
}
