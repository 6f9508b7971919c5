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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostops/shim/bench/shimBenchHost.h"
#include "hostops/shim/shim3d.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/bench/sm4PeerCompiler.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "renderers/vulkan/testsupport/vkrFirstKey.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"
#include "role/svga/qsvgaDXCheck.h"

namespace {

enum Route : uint32_t { kTARGI = 0, kSPIRV = 1, kRouteCount };
const char *const kRouteNames[kRouteCount] = {"targi", "spirv"};

enum Stage : uint32_t { kCheck = 0, kDefine, kVariant, kTotal, kStageCount };
const char *const kStageNames[kStageCount] = {"check", "define", "variant", "total"};

struct Payload {
   std::string file;
   uint32_t type;  // SVGA3D shader type 1..6
   std::vector<uint32_t> tokens;
   std::vector<uint8_t> container;  // the whole DXBC file, for the peer compiler
   // What the first draw binds: every declared resource and UAV, from the
   // TARGI route's program (views are draw state, not measured).
   std::unique_ptr<TARGIScanInfo> scan;
   std::unique_ptr<TARGIScanResourceInfo> resources;
};

std::vector<Payload> &Payloads()
{
   static std::vector<Payload> payloads;
   return payloads;
}

// ---- the device-less renderer ----

VKRDevice *gDev;
size_t gModuleWords;  // words of the last module the stand-in kept
std::vector<uint32_t> gKept;

VKAPI_ATTR VkResult VKAPI_CALL KeepModule(VkDevice, const VkShaderModuleCreateInfo *info,
                                          const VkAllocationCallbacks *, VkShaderModule *module)
{
   const auto *w = info->pCode;
   gKept.assign(w, w + info->codeSize / 4);
   gModuleWords = gKept.size();
   *module = reinterpret_cast<VkShaderModule>(uintptr_t(0x1000));
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DropModule(VkDevice, VkShaderModule, const VkAllocationCallbacks *) {}

// The renderer's shader slots behind the no-op host; a destroyed shader is
// released at once (no encoder holds it).
void DestroyShader(uint32_t id)
{
   VKR_Shader_Release(gDev, VKRenderer.shaders[id]);
   VKRenderer.shaders[id] = nullptr;
}

void StartRenderer()
{
   VKRBench_StartCore();
   gDev = new VKRDevice();
   VkPhysicalDeviceLimits &l = gDev->props.limits;
   l.maxPerStageDescriptorUniformBuffers = 15;
   l.maxDescriptorSetUniformBuffersDynamic = 8;
   l.maxTessellationControlPerPatchOutputComponents = 120;
   l.maxTessellationEvaluationInputComponents = 128;
   l.lineWidthRange[1] = 1.0f;
   gDev->derived.pushConstantBudget = 128;
   gDev->spirvOptions = new SPIRVTranslateOptions(SpirvVariant_Options(SpirvProfile::Lavapipe));
   VKRenderer.device = gDev;
   VK.CreateShaderModule = KeepModule;
   VK.DestroyShaderModule = DropModule;
   QELConfig.qel_vk_validate = false;
   QELConfig.qel_vk_emitSPIRV = 0;

   gQELRenderOpsSeams.glLockHeld = ShimBench_GLHeld;
   QELRenderOps_PowerOn();
   static HostOps host = [] {
      HostOps h = ShimBench_NoOpHost();
      h.GetCaps = VKRHostOps.GetCaps;
      h.DefineShader = VKRHostOps.DefineShader;
      h.DefineSPIRVShader = VKRHostOps.DefineSPIRVShader;
      h.DestroyShader = DestroyShader;
      return h;
   }();
   Shim3D_Start(&host, nullptr);
}

void UseRoute(Route r)
{
   const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = r == kSPIRV ? 1 : 0;
}

// ---- one define ----

struct Times {
   double ns[kStageCount] = {};
   bool ok = false;
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t)
{
   return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

// Check, define and first variant of `p` on the current route; the shader
// is destroyed afterwards (not timed).
Times DefineOnce(const Payload &p)
{
   Times t;
   const uint32_t bytes = uint32_t(p.tokens.size() * 4);
   auto start = Clock::now();
   const bool checked = SVGADX_CheckDefineShader(0, p.type, bytes) &&
                        SVGADX_ValidateShaderCode(p.type, p.tokens.data(), bytes);
   t.ns[kCheck] = Since(start);
   if (!checked) {
      return t;
   }
   start = Clock::now();
   const int32_t id = Shim3D_DXDefineShader(p.type - 1, bytes, p.tokens.data());
   t.ns[kDefine] = Since(start);
   if (id < 0) {
      return t;
   }
   VKRShader *s = VKRenderer.shaders[id];
   if (s != nullptr && p.scan != nullptr) {
      const auto views = std::make_unique<vkrfirstkey::BoundViews>(*p.scan, *p.resources);
      gModuleWords = 0;
      start = Clock::now();
      VKRShaderKey key;
      vkrfirstkey::Fill(gDev, s, VKR_Shader_Type(s), *views, &key);
      const VKRShaderVariant *v = VKR_NewShaderVariant(gDev, s, &key);
      t.ns[kVariant] = Since(start);
      t.ok = v->module != VK_NULL_HANDLE && gModuleWords != 0;
   }
   Shim3D_DXDestroyShader(id);
   t.ns[kTotal] = t.ns[kCheck] + t.ns[kDefine] + t.ns[kVariant];
   return t;
}

// The TARGI route's program scanned for the views of the first draw; false
// when a route does not reach a module.
bool Prepare(Payload &p)
{
   UseRoute(kTARGI);
   const uint32_t bytes = uint32_t(p.tokens.size() * 4);
   const int32_t id = Shim3D_DXDefineShader(p.type - 1, bytes, p.tokens.data());
   if (id < 0) {
      return false;
   }
   const VKRShader *s = VKRenderer.shaders[id];
   bool ok = false;
   if (s != nullptr && s->program != nullptr) {
      p.scan = std::make_unique<TARGIScanInfo>();
      p.resources = std::make_unique<TARGIScanResourceInfo>();
      ok = TARGIScan_ScanProgram(s->program, VKR_Shader_Type(s), p.scan.get(), nullptr, p.resources.get());
   }
   Shim3D_DXDestroyShader(id);
   if (!ok) {
      p.scan.reset();
      return false;
   }
   for (Route r : {kTARGI, kSPIRV}) {
      UseRoute(r);
      if (!DefineOnce(p).ok) {
         return false;
      }
   }
   return true;
}

void LoadCorpus()
{
   const std::filesystem::path dir = sm4test::CorpusDir(CORVEL_BENCH_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      std::printf("no shader corpus at %s: nothing to measure\n", dir.c_str());
      return;
   }
   uint32_t checked = 0;
   for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
      std::vector<uint8_t> container = sm4test::ReadBytes(dir / e.file);
      auto shader = sm4test::ReadDxbc(container);
      if (!shader) {
         continue;
      }
      Payload p;
      p.file = e.file;
      p.type = sm4test::ProgramTypeOfStage(e.stage) + 1;
      p.tokens = std::move(shader->stream);
      p.container = std::move(container);
      if (!SVGADX_ValidateShaderCode(p.type, p.tokens.data(), uint32_t(p.tokens.size() * 4))) {
         continue;
      }
      checked++;
      if (Prepare(p)) {
         Payloads().push_back(std::move(p));
      }
   }
   std::printf("%u shaders pass the check, %zu reach a module on both routes\n", checked,
               Payloads().size());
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

}  // namespace

int main(int argc, char **argv)
{
   Log_SetStderrLevel(0, -1);  // refusals and unsupported features log
   StartRenderer();
   LoadCorpus();
   for (Route r : {kTARGI, kSPIRV}) {
      benchmark::RegisterBenchmark((std::string("BM_Define/") + kRouteNames[r]).c_str(),
                                   [r](benchmark::State &st) { BM_Define(st, r); })
         ->Unit(benchmark::kMillisecond);
   }
   benchmark::RegisterBenchmark("BM_PeerCompile", BM_Peer)->Unit(benchmark::kMillisecond);
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   if (!Payloads().empty()) {
      const char *reps = std::getenv("SHADER_DEFINE_REPS");
      Report(reps != nullptr ? std::max(1, std::atoi(reps)) : 3);
   }
   // Shim3D is left started: its stop goes through a render-ops table this
   // program does not install, and the process ends here.
   return 0;
}
