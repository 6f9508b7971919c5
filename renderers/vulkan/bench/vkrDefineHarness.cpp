#include "renderers/vulkan/bench/vkrDefineHarness.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "hostops/shim/bench/shimBenchHost.h"
#include "hostops/shim/shim3d.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "renderers/vulkan/testsupport/vkrFirstKey.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"
#include "role/svga/qsvgaDXCheck.h"

namespace vkrdefine {
namespace {

VKRDevice *gDev;
std::vector<uint32_t> gKept;  // words of the last module the stand-in kept

VKAPI_ATTR VkResult VKAPI_CALL KeepModule(VkDevice, const VkShaderModuleCreateInfo *info,
                                          const VkAllocationCallbacks *, VkShaderModule *module)
{
   const auto *w = info->pCode;
   gKept.assign(w, w + info->codeSize / 4);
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

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t)
{
   return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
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

}  // namespace

void Start(void)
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

Times DefineOnce(const Payload &p)
{
   Times t;
   gKept.clear();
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
      start = Clock::now();
      VKRShaderKey key;
      vkrfirstkey::Fill(gDev, s, VKR_Shader_Type(s), *views, &key);
      const VKRShaderVariant *v = VKR_NewShaderVariant(gDev, s, &key);
      t.ns[kVariant] = Since(start);
      t.ok = v->module != VK_NULL_HANDLE && !gKept.empty();
   }
   Shim3D_DXDestroyShader(id);
   t.ns[kTotal] = t.ns[kCheck] + t.ns[kDefine] + t.ns[kVariant];
   return t;
}

std::span<const uint32_t> KeptWords(void)
{
   return gKept;
}

std::vector<Payload> LoadCorpus(const std::filesystem::path &dir, uint32_t *checked, bool *found)
{
   std::vector<Payload> payloads;
   *checked = 0;
   *found = std::filesystem::exists(dir / "manifest.tsv");
   if (!*found) {
      return payloads;
   }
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
      (*checked)++;
      if (Prepare(p)) {
         payloads.push_back(std::move(p));
      }
   }
   return payloads;
}

uint64_t HashWords(std::span<const uint32_t> words)
{
   uint64_t h = 0xcbf29ce484222325ull;
   for (uint32_t w : words) {
      for (int i = 0; i < 4; i++) {
         h = (h ^ ((w >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
      }
   }
   return h;
}

std::string WordsLine(const Payload &p, const uint64_t (&hashes)[kRouteCount])
{
   char buf[64];
   std::string line = p.file;
   for (uint64_t h : hashes) {
      std::snprintf(buf, sizeof(buf), "\t%016" PRIx64, h);
      line += buf;
   }
   return line;
}

}  // namespace vkrdefine
