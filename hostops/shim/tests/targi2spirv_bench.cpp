// TARGI-to-SPIR-V translation speed: a 20,000-instruction arithmetic
// program, the built-in shader catalogue and a one-move program (the fixed
// cost of a translation), each against a reader walk
// over the same tokens in the same run. Reports instructions per second
// and the ratios; no threshold.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "main/qelMemMgr.h"
#include "public/targiEmit.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// The total counts the closing MOV and END: the loop below writes 19,998 instructions, numbered
// from 0, and those two take numbers 19998 and 19999.
constexpr uint32_t kInstructions = 20000;

// Everything a translation needs apart from the shared options, worked out once so that the timed
// loops pay for none of it.
struct Prepared {
   SpirvProgram p;
   uint32_t stage = 0;
   SPIRVVariantKey key{};
   SPIRVBindingLayout layout{};
   uint32_t instructions = 0;
};

// Counts instruction tokens only, so declarations stay out of the reported rate. An empty program
// or one the reader refuses gives 0; a token that fails to read ends the count at what was
// reached.
uint32_t CountInstructions(const std::vector<uint32_t> &program)
{
   TARGIReader r;
   uint32_t n = 0;
   if (program.empty() || !TARGIParse_Init(&r, program.data())) {
      return 0;
   }
   while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
      n += TARGIFormat_TokenKind(r.token.first) == TARGI_TOKEN_INSTR ? 1 : 0;
   }
   return n;
}

// The caller fills out->p first. The order matters: the key is built from the stage, and the
// layout from the key.
void Prepare(Prepared *out)
{
   out->stage = TARGIFormat_ShaderType(out->p.program.data());
   out->key = SpirvVariant_GenericKey(out->stage, out->p.scan, out->p.resources);
   out->layout = SpirvVariant_DenseLayout(out->p.scan, out->key);
   out->instructions = CountInstructions(out->p.program);
}

const Prepared &Arithmetic()
{
   // Built on the first call and kept. The benchmarks call this before entering their timed loops,
   // so writing and parsing the text is not measured.
   static Prepared prepared = [] {
      static const char *kOps[] = {"ADD", "MUL", "MAD", "MAX", "AND", "SHL", "IMAX", "UMUL"};
      std::string t = "FRAG DCL CB[0][0..3] DCL TEMP[0..7] DCL OUT[0], GENERIC[0] ";
      uint32_t n = 0;
      // Operations and registers cycle with n. For n = 2 the line is "2: MAD TEMP[2], TEMP[5],
      // CB[0][2], TEMP[2]". From n = 5 on, the temporary read as first source is the one written
      // five instructions earlier, so results feed later instructions.
      for (; n < kInstructions - 2; n++) {
         const std::string op = kOps[n % 8];
         const std::string d = "TEMP[" + std::to_string(n % 8) + "]";
         const std::string a = "TEMP[" + std::to_string((n + 3) % 8) + "]";
         const std::string c = "CB[0][" + std::to_string(n % 4) + "]";
         t += std::to_string(n) + ": " + op + " ";
         // UMUL has two destinations, and the first is discarded through NULL[0]. MAD needs a
         // third source, for which it reads its own destination.
         if (op == "UMUL") {
            t += "NULL[0], " + d + ", " + a + ", " + c;
         } else if (op == "MAD") {
            t += d + ", " + a + ", " + c + ", " + d;
         } else {
            t += d + ", " + a + ", " + c;
         }
         t += " ";
      }
      t += std::to_string(n) + ": MOV OUT[0], TEMP[0] ";
      t += std::to_string(n + 1) + ": END";
      Prepared p;
      p.p = SpirvVariant_Parse(t.c_str());
      Prepare(&p);
      return p;
   }();
   return prepared;
}

// The fixed cost of a translation: a vertex program of one move.
const Prepared &Minimal()
{
   static Prepared prepared = [] {
      Prepared p;
      p.p = SpirvVariant_Parse("VERT DCL IN[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END");
      Prepare(&p);
      return p;
   }();
   return prepared;
}

const std::vector<Prepared> &Catalogue()
{
   static std::vector<Prepared> all = [] {
      std::vector<Prepared> v;
      for (const BuiltinShader &b : TARGIBuiltins_Catalog()) {
         TARGIProgram *prog = b.build();
         Prepared p;
         // The tokens are copied before the built program is freed, and the scan then runs over
         // the copy, which lives as long as the entry.
         p.p.program.assign(prog, prog + TARGIFormat_ProgramLength(prog));
         TARGIEmit_FreeProgram(prog);
         p.p.scanned = TARGIScan_ScanProgram(p.p.program.data(), b.shaderType, &p.p.scan, nullptr,
                                             &p.p.resources);
         Prepare(&p);
         v.push_back(p);
      }
      return v;
   }();
   return all;
}

const SPIRVTranslateOptions &Options()
{
   static SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
   return o;
}

// The caller owns the returned words, so they are freed here, within the timed work. On a refusal
// the pointer is null, which free accepts.
bool Translate(const Prepared &p)
{
   static const uint32_t linked[4] = {~0u, ~0u, ~0u, ~0u};
   SPIRVWords w = TARGI2SPIRV_Translate(7, p.stage, p.p.program.data(), &p.p.scan, &p.layout,
                                        &p.key, linked, nullptr, &Options());
   bool ok = w.words != nullptr;
   std::free(w.words);
   return ok;
}

// Counts tokens of every kind, unlike CountInstructions. The count gives the benchmark a result to
// keep, so the walk cannot be optimised away.
uint32_t Walk(const Prepared &p)
{
   TARGIReader r;
   uint32_t n = 0;
   if (TARGIParse_Init(&r, p.p.program.data())) {
      while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
         n++;
      }
   }
   return n;
}

// The library multiplies the per-iteration figure by the iteration count and divides by the time:
// 20,000 instructions at 2 ms an iteration show as 10 million per second.
void Rate(benchmark::State &state, uint64_t instructions)
{
   state.counters["instructions/s"] = benchmark::Counter(
      (double)instructions, benchmark::Counter::kIsIterationInvariantRate);
}

// One program translated, or only walked with the reader, per iteration.
void TranslateOne(benchmark::State &state, const Prepared &p)
{
   if (!p.p.scanned) {
      state.SkipWithError("the program did not read or scan");
      return;
   }
   for (auto _ : state) {
      // Returning here skips Rate, so a refused program reports an error and no speed.
      if (!Translate(p)) {
         state.SkipWithError("the translator refused the program");
         return;
      }
   }
   Rate(state, p.instructions);
}

// The rate uses the instruction count, not the tokens walked, so it has the same unit as the
// translation's rate.
void WalkOne(benchmark::State &state, const Prepared &p)
{
   if (!p.p.scanned) {
      state.SkipWithError("the program did not read or scan");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Walk(p));
   }
   Rate(state, p.instructions);
}

void BM_TranslateArithmetic(benchmark::State &state)
{
   TranslateOne(state, Arithmetic());
}
BENCHMARK(BM_TranslateArithmetic)->Unit(benchmark::kMicrosecond);

void BM_WalkArithmetic(benchmark::State &state)
{
   WalkOne(state, Arithmetic());
}
BENCHMARK(BM_WalkArithmetic)->Unit(benchmark::kMicrosecond);

void BM_TranslateMinimal(benchmark::State &state)
{
   TranslateOne(state, Minimal());
}
BENCHMARK(BM_TranslateMinimal);

void BM_WalkMinimal(benchmark::State &state)
{
   WalkOne(state, Minimal());
}
BENCHMARK(BM_WalkMinimal);

void BM_TranslateCatalogue(benchmark::State &state)
{
   uint64_t n = 0;
   // This first use also builds the catalogue, ahead of the timed loop. One iteration covers all
   // the entries, so the rate needs their sum.
   for (const Prepared &p : Catalogue()) {
      n += p.instructions;
   }
   for (auto _ : state) {
      for (const Prepared &p : Catalogue()) {
         if (!Translate(p)) {
            state.SkipWithError("the translator refused a built-in");
            return;
         }
      }
   }
   Rate(state, n);
}
BENCHMARK(BM_TranslateCatalogue)->Unit(benchmark::kMicrosecond);

void BM_WalkCatalogue(benchmark::State &state)
{
   uint64_t n = 0;
   for (const Prepared &p : Catalogue()) {
      n += p.instructions;
   }
   for (auto _ : state) {
      for (const Prepared &p : Catalogue()) {
         benchmark::DoNotOptimize(Walk(p));
      }
   }
   Rate(state, n);
}
BENCHMARK(BM_WalkCatalogue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
   // Must come before the benchmarks run, because the programs are built lazily inside them.
   QELMemMgr_Init();
   // The pairs refer to benchmarks by registered name, so renaming one of the functions above
   // means changing its string here.
   return BenchRatio_Main(
       argc, argv,
       {
           {"arithmetic translation vs reader walk", "BM_TranslateArithmetic", "BM_WalkArithmetic"},
           {"catalogue translation vs reader walk", "BM_TranslateCatalogue", "BM_WalkCatalogue"},
           {"one-move translation vs reader walk", "BM_TranslateMinimal", "BM_WalkMinimal"},
       });
}
