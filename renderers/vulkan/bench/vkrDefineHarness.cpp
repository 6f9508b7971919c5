/*
 * Drives corpus shaders from the define-time check to their first variant, timing each stage and
 * hashing the words of the resulting module, with no Vulkan device. Start fills in a device by
 * hand and replaces the module calls, so it must run before any define. The loaders run each
 * shader once per route and keep the scan that later defines need for their views. DefineOnce and
 * LegacyDefineOnce repeat that path against the clock, and WordsTable hashes what they leave in
 * gKept. The device, kept words, route and legacy context are process-wide, so calls must not
 * overlap.
 */
#include "renderers/vulkan/bench/vkrDefineHarness.h"

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <iterator>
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
#include "hostops/shim/shimInt.h"
#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "public/qel3dContext.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaCheck.h"
#include "role/svga/qsvgaDXCheck.h"

namespace vkrdefine {
namespace {

VKRDevice *gDev;
std::vector<uint32_t> gKept;  // words of the last module the stand-in kept

// The words are copied because info belongs to the caller. codeSize counts bytes, hence the
// division by 4, and the made-up handle only has to differ from VK_NULL_HANDLE, which the define
// functions test.
VKAPI_ATTR VkResult VKAPI_CALL KeepModule(VkDevice, const VkShaderModuleCreateInfo *info,
                                          const VkAllocationCallbacks *, VkShaderModule *module)
{
   const auto *w = info->pCode;
   gKept.assign(w, w + info->codeSize / 4);
   *module = reinterpret_cast<VkShaderModule>(uintptr_t(0x1000));
   return VK_SUCCESS;
}

// KeepModule allocates nothing per handle, so there is nothing to free.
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
   // The scan reads the shader's TARGI program, so this route comes first whatever the caller had
   // selected.
   UseRoute(kTARGI);
   const uint32_t bytes = uint32_t(p.tokens.size() * 4);
   // Payload types start at 1 and Shim3D's at 0, so type 1 is passed as 0.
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
   // The scan reads s->program, so the shader can go only after it.
   Shim3D_DXDestroyShader(id);
   if (!ok) {
      p.scan.reset();
      return false;
   }
   // Runs with p.scan already set, since DefineOnce makes no variant without it. On success the
   // SPIR-V route stays selected, so callers choose their route again.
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
   // No driver is queried, so the limits have to be filled in by hand; whatever is not set here
   // keeps its initial value.
   l.maxPerStageDescriptorUniformBuffers = 15;
   l.maxDescriptorSetUniformBuffersDynamic = 8;
   l.maxTessellationControlPerPatchOutputComponents = 120;
   l.maxTessellationEvaluationInputComponents = 128;
   l.lineWidthRange[1] = 1.0f;
   gDev->derived.pushConstantBudget = 128;
   gDev->spirvOptions = new SPIRVTranslateOptions(SpirvVariant_Options(SpirvProfile::Lavapipe));
   VKRenderer.device = gDev;
   // Both module calls are replaced before Shim3D starts, so that no define can reach a real
   // driver entry point.
   VK.CreateShaderModule = KeepModule;
   VK.DestroyShaderModule = DropModule;
   QELConfig.qel_vk_validate = false;
   QELConfig.qel_vk_emitSPIRV = 0;

   gQELRenderOpsSeams.glLockHeld = ShimBench_GLHeld;
   QELRenderOps_PowerOn();
   // Static because Shim3D_Start receives its address. Caps and the shader defines are the
   // renderer's own, destruction goes through the local DestroyShader, and the other operations
   // come from the no-op host.
   static HostOps host = [] {
      HostOps h = ShimBench_NoOpHost();
      h.GetCaps = VKRHostOps.GetCaps;
      h.DefineShader = VKRHostOps.DefineShader;
      h.DefineSPIRVShader = VKRHostOps.DefineSPIRVShader;
      h.DestroyShader = DestroyShader;
      // Shim3D's own context, then the legacy one.
      h.DefineContext = [](bool) -> uint32_t {
         static uint32_t next = 0;
         return next++;
      };
      return h;
   }();
   Shim3D_Start(&host, nullptr);
}

void UseRoute(Route r)
{
   // The caps are const to their readers, so the switch writes through the cast. The choice is
   // global and holds until the next call.
   const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = r == kSPIRV ? 1 : 0;
}

// An early return leaves ok false and the total at zero, while the stages already run keep their
// times.
Times DefineOnce(const Payload &p)
{
   Times t;
   // Words of an earlier shader must not pass for this one's, as ok below depends on gKept being
   // filled.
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
      // The views are built before the clock restarts, so their cost stays out of the variant
      // time.
      const auto views = std::make_unique<vkrfirstkey::BoundViews>(*p.scan, *p.resources);
      start = Clock::now();
      VKRShaderKey key;
      vkrfirstkey::Fill(gDev, s, VKR_Shader_Type(s), *views, &key);
      const VKRShaderVariant *v = VKR_NewShaderVariant(gDev, s, &key);
      t.ns[kVariant] = Since(start);
      // The handle alone is not enough: the module must also have delivered words.
      t.ok = v->module != VK_NULL_HANDLE && !gKept.empty();
   }
   Shim3D_DXDestroyShader(id);
   // Summed from the stages rather than measured end to end, which keeps the views and the
   // destruction out of it.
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
      // Moves the stage's program type to the 1-based numbering that the checks take.
      p.type = sm4test::ProgramTypeOfStage(e.stage) + 1;
      p.tokens = std::move(shader->stream);
      p.container = std::move(container);
      if (!SVGADX_ValidateShaderCode(p.type, p.tokens.data(), uint32_t(p.tokens.size() * 4))) {
         continue;
      }
      (*checked)++;
      // Counted above before this step, so checked minus the returned size is the number of
      // shaders that passed the check but missed a module on some route.
      if (Prepare(p)) {
         payloads.push_back(std::move(p));
      }
   }
   return payloads;
}

uint64_t HashWords(std::span<const uint32_t> words)
{
   // FNV-1a offset basis; it is also the result for an empty span, which is what a define that
   // produced no words hashes to.
   uint64_t h = 0xcbf29ce484222325ull;
   for (uint32_t w : words) {
      for (int i = 0; i < 4; i++) {
         // Bytes are taken low end first by shifting, so the hash does not depend on the host's
         // byte order: 0x07230203 feeds 03, 02, 23, 07.
         h = (h ^ ((w >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
      }
   }
   return h;
}

std::string WordsLine(const Payload &p, const uint64_t (&hashes)[kRouteCount])
{
   return WordsLine(p.file, hashes);
}

std::string WordsLine(const std::string &file, const uint64_t (&hashes)[kRouteCount])
{
   // Each piece needs 18 bytes: a tab, 16 hex digits and the terminator.
   char buf[64];
   std::string line = file;
   for (uint64_t h : hashes) {
      std::snprintf(buf, sizeof(buf), "\t%016" PRIx64, h);
      line += buf;
   }
   return line;
}

// ---- SM1-3 streams ----

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kLegacyIds[2] = {1, 2};  // guest ids of the vertex and pixel stream

// The legacy context's id, its state and the dirty flags that tell a draw which parts of that
// state changed.
struct Legacy {
   int32_t cid = -1;
   QEL3dContext L;
   QEL3dContextDirty D;
};

// Built on first use, which must come after Start because it defines a context through Shim3D. It
// is never freed, and everything starts dirty so that the first draw takes in the whole state.
Legacy &TheLegacy()
{
   static Legacy *l = [] {
      auto *n = new Legacy();
      n->cid = Shim3D_DefineContext(false);
      QEL3dContext_Init(&n->L);
      QEL3dContext_MarkAllDirty(&n->D);
      return n;
   }();
   return *l;
}

// Type 1 uses slot 0 and bit 0, type 2 slot 1 and bit 1. The binding carries the token pointer, so
// the tokens must stay alive until another binding replaces it.
void BindStream(Legacy &g, uint32_t type, const QEL3dShaderBinding &b)
{
   g.L.shaders[type - 1] = b;
   g.D.flags |= QEL3D_DIRTY_SHADERS;
   g.D.shaderTypes |= uint8_t(1u << (type - 1));
}

// Passed by address to Shim3D_DrawPrimitives, which cannot know this local type, so the order and
// size of the fields must not change.
struct Range {
   uint32_t primType, primitiveCount, indexSid, indexOffset, indexStride, indexWidth;
   int32_t indexBias;
};

// The renderer's shader for the stream's stage after the draw, or null.
VKRShader *DrawnShader(Legacy &g, uint32_t type)
{
   const Shim3DContext *sc = Shim3D_PeekContext(uint32_t(g.cid));
   const uint32_t stage = type == SVGA3D_SHADERTYPE_VS ? SHIM3D_STAGE_VS : SHIM3D_STAGE_PS;
   // A missing context gives kNone, which the bounds check below rejects together with any other
   // id outside the table.
   const uint32_t id = sc != nullptr ? sc->drawState.shaders[stage].shaderId : kNone;
   return id < std::size(VKRenderer.shaders) ? VKRenderer.shaders[id] : nullptr;
}

bool LegacyPrepare(LegacyPayload &p)
{
   Legacy &g = TheLegacy();
   UseRoute(kTARGI);
   // Once through on the TARGI route for the program's views, untimed.
   const uint32_t bytes = uint32_t(p.tokens.size() * 4);
   const uint32_t id = kLegacyIds[p.type - 1];
   Shim3D_DefineShader(g.cid, id, p.type - 1, bytes, p.tokens.data());
   // Binds the payload's own tokens without a copy; they outlive the binding, which is reset
   // further down.
   BindStream(g, p.type, {int32_t(id), bytes, p.tokens.data()});
   const Range r{SVGA3D_PRIMITIVE_TRIANGLELIST, 1, kNone, 0, 0, 0, 0};
   // The draw is what builds the shader, so DrawnShader has something to find only after it.
   Shim3D_DrawPrimitives(g.cid, &g.L, &g.D, uint32_t(p.decls.size()), p.decls.data(), false, nullptr, 1, &r);
   QEL3dContext_ClearDirty(&g.D);
   const VKRShader *s = DrawnShader(g, p.type);
   bool ok = false;
   if (s != nullptr && s->program != nullptr) {
      p.scan = std::make_unique<TARGIScanInfo>();
      p.resources = std::make_unique<TARGIScanResourceInfo>();
      ok = TARGIScan_ScanProgram(s->program, VKR_Shader_Type(s), p.scan.get(), nullptr, p.resources.get());
   }
   Shim3D_DestroyShader(g.cid, id, p.type - 1);
   // Id -1 with no tokens empties the slot and marks it dirty, so the next stream of the other
   // type is not drawn with this one.
   BindStream(g, p.type, {-1, 0, nullptr});
   if (!ok) {
      p.scan.reset();
      return false;
   }
   for (Route route : {kTARGI, kSPIRV}) {
      UseRoute(route);
      if (!LegacyDefineOnce(p).ok) {
         return false;
      }
   }
   return true;
}

}  // namespace

LegacyTimes LegacyDefineOnce(const LegacyPayload &p)
{
   Legacy &g = TheLegacy();
   LegacyTimes t;
   gKept.clear();
   const uint32_t bytes = uint32_t(p.tokens.size() * 4);
   const uint32_t id = kLegacyIds[p.type - 1];
   auto start = Clock::now();
   const bool checked =
      SVGA_CheckDefineShader(0, p.type, bytes) && SVGA_ValidateShaderCode(p.type, p.tokens.data(), bytes);
   t.ns[kLCheck] = Since(start);
   if (!checked) {
      return t;
   }
   // The device model keeps its own copy of the tokens and binds it.
   start = Clock::now();
   // The copy is inside the timed define because the device model makes one as well.
   auto *kept = static_cast<uint32_t *>(QELMM_SafeMalloc(QELMM_POOL_SHIM3DPARSE, bytes));
   std::memcpy(kept, p.tokens.data(), bytes);
   Shim3D_DefineShader(g.cid, id, p.type - 1, bytes, kept);
   BindStream(g, p.type, {int32_t(id), bytes, kept});
   t.ns[kLDefine] = Since(start);

   // One unindexed triangle: kNone stands for the index surface.
   const Range r{SVGA3D_PRIMITIVE_TRIANGLELIST, 1, kNone, 0, 0, 0, 0};
   start = Clock::now();
   Shim3D_DrawPrimitives(g.cid, &g.L, &g.D, uint32_t(p.decls.size()), p.decls.data(), false, nullptr, 1, &r);
   t.ns[kLFlush] = Since(start);
   // Cleared once the draw has consumed the flags, so the next draw carries only what BindStream
   // marks after this.
   QEL3dContext_ClearDirty(&g.D);

   VKRShader *s = DrawnShader(g, p.type);
   if (s != nullptr && p.scan != nullptr) {
      const auto views = std::make_unique<vkrfirstkey::BoundViews>(*p.scan, *p.resources);
      start = Clock::now();
      VKRShaderKey key;
      vkrfirstkey::Fill(gDev, s, VKR_Shader_Type(s), *views, &key);
      const VKRShaderVariant *v = VKR_NewShaderVariant(gDev, s, &key);
      t.ns[kLVariant] = Since(start);
      t.ok = v->module != VK_NULL_HANDLE && !gKept.empty();
   }
   Shim3D_DestroyShader(g.cid, id, p.type - 1);
   BindStream(g, p.type, {-1, 0, nullptr});
   // Freed last, because g.L points at these tokens until the slot is emptied on the line before.
   QELMM_Free(QELMM_POOL_SHIM3DPARSE, kept);
   t.ns[kLTotal] = t.ns[kLCheck] + t.ns[kLDefine] + t.ns[kLFlush] + t.ns[kLVariant];
   return t;
}

std::vector<LegacyPayload> LoadLegacyCorpus(const std::string &dir, uint32_t *checked, bool *found)
{
   std::vector<LegacyPayload> payloads;
   *checked = 0;
   *found = SM3Corpus_ForEach(dir, "valid", [&](const SM3CorpusEntry &e) {
      // Only whole, non-empty word streams of the two stages go on, so the size divided by 4 below
      // is exact.
      if ((e.stage != "vs" && e.stage != "ps") || e.bytes.size() % 4 != 0 || e.bytes.empty()) {
         return;
      }
      LegacyPayload p;
      p.file = e.file;
      p.kind = e.stage + " " + e.version;
      p.type = e.stage == "vs" ? SVGA3D_SHADERTYPE_VS : SVGA3D_SHADERTYPE_PS;
      p.tokens.resize(e.bytes.size() / 4);
      std::memcpy(p.tokens.data(), e.bytes.data(), e.bytes.size());
      const uint32_t bytes = uint32_t(e.bytes.size());
      if (!SVGA_CheckDefineShader(0, p.type, bytes) || !SVGA_ValidateShaderCode(p.type, p.tokens.data(), bytes)) {
         return;
      }
      (*checked)++;
      ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS], inputs[SHADERTRANS_VS_INPUTS];
      if (p.type == SVGA3D_SHADERTYPE_VS &&
          ShaderTrans_ScanVSSemantics(uint32_t(p.tokens.size()), p.tokens.data(), false, outputs, inputs)) {
         // Reached only for a vertex stream whose scan succeeded, so inputs is not read otherwise.
         // Each used input gets a FLOAT4 element of 16 bytes with no surface behind it.
         for (const ShaderTransSemantic &in : inputs) {
            if (in.usage != SHADERTRANS_USAGE_UNUSED) {
               StateFFPVertexElement d{};
               d.type = STATEFFP_DECLTYPE_FLOAT4;
               d.usage = in.usage;
               d.usageIndex = in.usageIndex;
               d.surfaceId = kNone;
               d.stride = 16;
               p.decls.push_back(d);
            }
         }
      }
      // Covers pixel streams as well as vertex streams that gave no used input: the draw always
      // has at least one element.
      if (p.decls.empty()) {
         StateFFPVertexElement d{};
         d.type = STATEFFP_DECLTYPE_FLOAT4;
         d.surfaceId = kNone;
         d.stride = 16;
         p.decls.push_back(d);
      }
      // Comes after the declarations are complete, since it already draws with them.
      if (LegacyPrepare(p)) {
         payloads.push_back(std::move(p));
      }
   });
   return payloads;
}

std::vector<std::string> WordsTable(const std::filesystem::path &dir, std::string *problem)
{
   std::vector<std::string> lines;
   uint32_t checked = 0;
   bool found = false;
   const std::vector<Payload> payloads = LoadCorpus(dir, &checked, &found);
   if (!found) {
      return lines;
   }
   for (const Payload &p : payloads) {
      uint64_t hashes[kRouteCount] = {};
      for (Route r : {kTARGI, kSPIRV}) {
         UseRoute(r);
         // The define runs on the left of the &&, so it happens for each shader even after a
         // problem is recorded; only the first problem is kept.
         if (!DefineOnce(p).ok && problem->empty()) {
            *problem = p.file + ": no module on the " + kRouteNames[r] + " route";
         }
         hashes[r] = HashWords(KeptWords());
      }
      lines.push_back(WordsLine(p, hashes));
   }
   const std::vector<LegacyPayload> legacy = LoadLegacyCorpus(dir.string(), &checked, &found);
   for (const LegacyPayload &p : legacy) {
      uint64_t hashes[kRouteCount] = {};
      for (Route r : {kTARGI, kSPIRV}) {
         UseRoute(r);
         if (!LegacyDefineOnce(p).ok && problem->empty()) {
            *problem = p.file + ": no module on the " + kRouteNames[r] + " route";
         }
         hashes[r] = HashWords(KeptWords());
      }
      lines.push_back(WordsLine(p.file, hashes));
   }
   return lines;
}

}  // namespace vkrdefine
