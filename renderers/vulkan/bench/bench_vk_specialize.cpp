// Specialising a 200-instruction pixel shader that Shim3D translated (with
// a signed render target, so declarations and stores change) against
// translating its TARGI program for the same key, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostops/shim/shimSPIRV.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"
#include "main/qelMemMgr.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Input shared by both benchmarks: the parsed program, its bindings, the translated base module
// and the key of the wanted variant. Both loops only read it, so they work towards the same
// variant.
struct Prepared {
   SpirvProgram p;
   uint32_t stage = 0;
   uint32_t linked[4] = {~0u, ~0u, ~0u, ~0u};
   Shim3DSPIRVBindings bindings{};
   std::vector<uint32_t> base;
   SPIRVVariantKey key{};
   // Set only once base holds words; until then both benchmarks skip with an error.
   bool ok = false;
};

const Prepared &Shader()
{
   // The lambda runs on the first call only, and both benchmarks call Shader before their loops,
   // so preparation is never timed.
   static Prepared *prepared = [] {
      auto *p = new Prepared;
      static const char *kOps[] = {"ADD", "MUL", "MAD", "MAX", "MIN", "ADD", "MUL", "DP4"};
      std::string t = "FRAG DCL IN[0], GENERIC[0] DCL CB[0][0..3] DCL TEMP[0..7] DCL OUT[0], COLOR[0] "
                      "DCL SAMP[0] DCL RES[0], TYPED, 2D, FLOAT "
                      "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0] ";
      uint32_t n = 1;
      // Instructions 1 to 197 go here; with the SAMPLE at 0, the F2I at 198 and the END at 199
      // that makes 200. For n = 2 the text is "2: MAD TEMP[2], TEMP[5], CB[0][2], TEMP[2]". From n
      // = 5 on, the first source is the register written five instructions earlier, so the results
      // form chains.
      for (; n < 198; n++) {
         const std::string op = kOps[n % 8];
         const std::string d = "TEMP[" + std::to_string(n % 8) + "]";
         const std::string a = "TEMP[" + std::to_string((n + 3) % 8) + "]";
         const std::string c = "CB[0][" + std::to_string(n % 4) + "]";
         t += std::to_string(n) + ": " + op + " " + d + ", " + a + ", " + c;
         // MAD takes a third source, for which the destination's old value serves.
         if (op == "MAD") {
            t += ", " + d;
         }
         t += " ";
      }
      t += std::to_string(n) + ": F2I OUT[0], TEMP[0] ";
      t += std::to_string(n + 1) + ": END";
      p->p = SpirvVariant_Parse(t.c_str());
      if (!p->p.scanned) {
         return p;
      }
      p->stage = TARGIFormat_ShaderType(p->p.program.data());
      TARGIScan_ApplySignature(nullptr, p->stage, &p->p.scan, p->linked);
      // This fills the layout, key and options that the translation below reads, so it must run
      // first.
      Shim3D_BuildSPIRVBindings(p->stage, &p->p.scan, &p->p.resources, &p->bindings);
      SPIRVWords w = TARGI2SPIRV_Translate(1, p->stage, p->p.program.data(), &p->p.scan,
                                           &p->bindings.layout, &p->bindings.key, p->linked, nullptr,
                                           &p->bindings.options);
      // The size is in bytes and a SPIR-V word has four. The words are copied, so the translator's
      // buffer can be freed at once.
      p->base.assign(w.words, w.words + w.sizeBytes / 4);
      std::free(w.words);
      p->key = p->bindings.key;
      // The wanted key differs from the base module's key in this one field, which gives the
      // specialiser its work.
      p->key.registerTypes[0] = SPIRV_REG_SINT;
      p->ok = !p->base.empty();
      return p;
   }();
   return *prepared;
}

void BM_Specialize(benchmark::State &state)
{
   const Prepared &p = Shader();
   if (!p.ok) {
      state.SkipWithError("no base module");
      return;
   }
   VKRTransSPIRVInput in{};
   in.words = p.base.data();
   in.sizeBytes = uint32_t(p.base.size() * 4);
   in.bindingMap = p.bindings.slots;
   in.bindingMapBytes = p.bindings.count;
   in.scan = &p.p.scan;
   in.stage = p.stage;
   in.key = &p.key;
   in.layout = &p.bindings.layout;
   in.bases[0] = in.bases[1] = in.bases[2] = -1;
   for (auto _ : state) {
      SPIRVWords w = VKR_TransSPIRV_SpecializeInput(&in);
      if (w.sizeBytes == 0) {
         state.SkipWithError("not specialised");
         return;
      }
      // Freeing the result is inside the timed loop here and in BM_TranslateTARGI, so it weighs on
      // both sides.
      std::free(w.words);
   }
}
BENCHMARK(BM_Specialize);

void BM_TranslateTARGI(benchmark::State &state)
{
   const Prepared &p = Shader();
   if (!p.ok) {
      state.SkipWithError("no base module");
      return;
   }
   const SPIRVTranslateOptions options = SpirvVariant_Options(SpirvProfile::Lavapipe);
   for (auto _ : state) {
      // The translator gets p.key, not the base key, so it produces the signed-target variant
      // directly.
      SPIRVWords w = TARGI2SPIRV_Translate(1, p.stage, p.p.program.data(), &p.p.scan,
                                           &p.bindings.layout, &p.key, p.linked, nullptr, &options);
      if (w.sizeBytes == 0) {
         state.SkipWithError("not translated");
         return;
      }
      std::free(w.words);
   }
}
BENCHMARK(BM_TranslateTARGI);

}  // namespace

int main(int argc, char **argv)
{
   // Runs before the benchmarks, since the shader is first prepared inside one of them.
   QELMemMgr_Init();
   return BenchRatio_Main(
       argc, argv,
       {{"specialising vs translating the TARGI program", "BM_Specialize", "BM_TranslateTARGI"}});
}
