// The per-stage shader work of every draw: a pixel-shader key filled and the
// matching variant found on a shader with 1, 8 or 64 variants (the hit is the
// oldest, so the walk passes all of them), against one comparison of two
// keys, measured in the same run. No device: the variants are made with a
// translation that returns nothing, so they carry no module.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qelbase/log.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "tools/testsupport/benchRatio.h"

namespace {

SPIRVWords NoTranslation(uint32_t, uint32_t, const TARGIProgram *, const TARGIScanInfo *,
                         const SPIRVBindingLayout *, const SPIRVVariantKey *, const uint32_t *,
                         const int32_t *, const SPIRVTranslateOptions *)
{
   return {nullptr, 0};
}

struct Setup {
   std::unique_ptr<VKRDevice> dev = std::make_unique<VKRDevice>();
   VKRShader *ps = nullptr;
   VKRKeyDrawState draw{};
   VKRKeyFramebuffer fb{};

   explicit Setup(uint32_t variants)
   {
      dev->props.limits.maxPerStageDescriptorUniformBuffers = 15;
      dev->props.limits.maxDescriptorSetUniformBuffersDynamic = 8;
      dev->derived.pushConstantBudget = 128;
      static const VKRShaderHooks hooks = {NoTranslation, nullptr, nullptr};
      VKR_Shader_SetHooks(&hooks);
      ps = VKR_Shader_CreateFromText(dev.get(), 1, 1,
                                     "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL CONST[0..3] "
                                     "DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] "
                                     "DCL OUT[0], GENERIC[0] 0: END");
      draw.topology = 1;
      draw.fillMode = 3;
      fb.samples = 1;
      // Older variants differ in the render-target classes; the last made
      // (the newest) is left out so that the draw's key matches the oldest.
      for (uint32_t i = 0; i < variants; i++) {
         fb.classes[0] = static_cast<uint8_t>(1 + i % 3);
         fb.classes[1] = static_cast<uint8_t>(i / 3);
         VKRKeyBudget budget{};
         VKRShaderKey key;
         VKR_ShaderKey_FillPS(dev.get(), ps, nullptr, &draw, &fb, &budget, &key);
         VKR_NewShaderVariant(dev.get(), ps, &key);
      }
      fb.classes[0] = 1;
      fb.classes[1] = 0;
   }
   ~Setup()
   {
      VKR_Shader_Release(dev.get(), ps);
      VKR_Shader_SetHooks(nullptr);
   }
};

void BM_FillPSAndLookup(benchmark::State &state)
{
   Log_SetStderrLevel(0, -1);  // the made variants warn that they have no module
   Setup s(static_cast<uint32_t>(state.range(0)));
   for (auto _ : state) {
      VKRKeyBudget budget{};
      VKRShaderKey key;
      VKR_ShaderKey_FillPS(s.dev.get(), s.ps, nullptr, &s.draw, &s.fb, &budget, &key);
      benchmark::DoNotOptimize(VKR_NewShaderVariant(s.dev.get(), s.ps, &key));
   }
}

void BM_KeyMemcmp(benchmark::State &state)
{
   static VKRShaderKey a{}, b{};
   for (auto _ : state) {
      benchmark::DoNotOptimize(&a);
      benchmark::DoNotOptimize(&b);
      benchmark::DoNotOptimize(memcmp(&a, &b, sizeof a));
   }
}

}  // namespace

BENCHMARK(BM_FillPSAndLookup)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_KeyMemcmp)->Unit(benchmark::kNanosecond);

int main(int argc, char **argv)
{
   VKRBench_StartCore();
   std::vector<BenchRatio> ratios;
   for (const char *n : {"1", "8", "64"}) {
      ratios.push_back(
          {std::string("FillPS and a lookup hit among ") + n + " variants vs one key memcmp",
           std::string("BM_FillPSAndLookup/") + n, "BM_KeyMemcmp"});
   }
   return BenchRatio_Main(argc, argv, ratios);
}
