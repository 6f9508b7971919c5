// Cost of the DX shader define check (SVGADX_ValidateShaderCode) against
// Shim3D's parse of the same byte code (ShaderParse_ParseSM4 with its flags,
// then freeing the program), in one run, over the corpus shaders the check
// accepts; without the corpus over the smallest valid shaders. The ratio is
// printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "main/qelMemMgr.h"
#include "public/shaderSM4.h"
#include "role/replay/testsupport/replayBodies.h"
#include "role/svga/qsvgaDXCheck.h"
#include "tools/testsupport/benchRatio.h"

namespace {

constexpr uint32_t kShim3DParseFlags = 3;  // SM5 and extended opcodes, as Shim3D parses

struct Payload {
   uint32_t type;  // SVGA3D shader type 1..6
   std::vector<uint32_t> tokens;
};

std::vector<Payload> &Payloads()
{
   static std::vector<Payload> payloads;
   return payloads;
}

void Load()
{
   const std::filesystem::path dir = sm4test::CorpusDir(CORVEL_BENCH_CORPUS_DIR);
   if (std::filesystem::exists(dir / "manifest.tsv")) {
      for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
         auto shader = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
         if (!shader) {
            continue;
         }
         const uint32_t type = sm4test::ProgramTypeOfStage(e.stage) + 1;
         if (SVGADX_ValidateShaderCode(type, shader->stream.data(), uint32_t(shader->stream.size() * 4))) {
            Payloads().push_back({type, std::move(shader->stream)});
         }
      }
   }
   if (Payloads().empty()) {
      std::printf("no shader corpus at %s: the smallest valid shaders are measured\n", dir.c_str());
      for (uint32_t type = 1; type <= 6; type++) {
         const std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
         Payload p{type, std::vector<uint32_t>(code.size() / 4)};
         memcpy(p.tokens.data(), code.data(), code.size());
         Payloads().push_back(std::move(p));
      }
   }
   std::printf("%zu shaders\n", Payloads().size());
}

void BM_ValidateShaderCode(benchmark::State &state)
{
   int64_t n = 0;
   for (auto _ : state) {
      for (const Payload &p : Payloads()) {
         benchmark::DoNotOptimize(SVGADX_ValidateShaderCode(p.type, p.tokens.data(), uint32_t(p.tokens.size() * 4)));
         n++;
      }
   }
   state.SetItemsProcessed(n);
}
BENCHMARK(BM_ValidateShaderCode)->Unit(benchmark::kMicrosecond);

void BM_Shim3DParse(benchmark::State &state)
{
   int64_t n = 0;
   for (auto _ : state) {
      for (const Payload &p : Payloads()) {
         SM4Program program;
         benchmark::DoNotOptimize(
            ShaderParse_ParseSM4(p.tokens.data(), uint32_t(p.tokens.size() * 4), kShim3DParseFlags, &program));
         ShaderParse_FreeSM4(&program);
         n++;
      }
   }
   state.SetItemsProcessed(n);
}
BENCHMARK(BM_Shim3DParse)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
   QELMemMgr_Init();
   Load();
   return BenchRatio_Main(
       argc, argv,
       {
           {"define check / Shim3D parse", "BM_ValidateShaderCode", "BM_Shim3DParse"},
       });
}
