// The per-draw CPU cost of a draw on lavapipe for seven patterns of change
// between draws, each against a bare Vulkan loop that makes the calls the
// renderer has to make for that change and nothing more, in the same command
// buffers and submitted the same way (every 4096 draws).
//
// Two roads per pattern: the guest side (QELRenderOpsCall_DXDraw with the DX
// context record and dirty record the replay's DX handlers keep, through the
// render ops, Shim3D's state application and the draw host operation), and
// the host-op draw alone (VKR_Draw_Draw on the draw state and dirty record
// Shim3D derived for the same change).
//
// The scene: the test peer's vertex shader, a pixel shader that multiplies a
// sampled texel by cb0[0], a 64x64 target, two copies of the triangle in one
// vertex buffer, two constant buffers, two textures with a view each, one
// sampler, two blend states, and two DX contexts bound alike.
//
// Pattern      what changes before each draw   the calls the bare loop makes
// nothing      nothing                         vkCmdDraw
// vb-offset    vertex buffer 0's offset        vkCmdBindVertexBuffers, vkCmdDraw
// cbuffer      the pixel shader's cb0 (A/B)    vkAllocateDescriptorSets,
//                                              vkUpdateDescriptorSets (the
//                                              stage's set: cb0, t0, s0),
//                                              vkCmdBindDescriptorSets, vkCmdDraw
// texture      the pixel shader's t0 (A/B)     the same
// blend        the blend state (A/B; both      vkCmdBindPipeline, vkCmdDraw
//              pipelines made beforehand)
// context      the DX context (A/B, bound      vkCmdDraw
//              alike)
// everything   every dirty bit, no value       vkCmdDraw
//
// Iterations are chosen by wall time (a submission waits for lavapipe to
// draw); both times are reported, and the ratios of both are printed.
//
// Before timing, each side runs a few draws with every Vulkan entry point of
// the dispatch page wrapped, and the program prints the calls of two draws of
// each side, so that the table above can be checked against what the renderer
// makes (its extra calls are part of what it costs). The bare loops take their
// arguments (buffers, offsets, pipelines, layouts, descriptor writes) from the
// renderer's own draws of each variant.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelHost.h"
#include "public/qelConfig.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"
#include "tools/testsupport/benchRatio.h"

namespace {

constexpr int64_t kDrawsPerBuffer = 4096;
constexpr uint32_t kPS = 1;  // QEL3dDXContext stage index of the pixel shader
constexpr uint32_t kSizeN = kTestPeerSceneSize;

// ---- Recording the Vulkan calls of a draw ----------------------------------

enum ProcIndex : uint32_t {
#define VKR_BENCH_PROC_INDEX(name, group, wrapped) kProc_##name,
   VKR_VULKAN_PROCS(VKR_BENCH_PROC_INDEX)
#undef VKR_BENCH_PROC_INDEX
};

bool gRecording = false;
std::vector<uint32_t> gCalls;
void *gOriginal[VKR_NUM_PROCS];

template <uint32_t I, typename F> struct Wrap;
template <uint32_t I, typename R, typename... A> struct Wrap<I, R (*)(A...)> {
   static R Call(A... a)
   {
      if (gRecording) {
         gCalls.push_back(I);
      }
      return reinterpret_cast<R (*)(A...)>(gOriginal[I])(a...);
   }
};

void **Field(uint32_t i)
{
   return reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(&VK) + VKRProcTable[i].offset);
}

// Wraps (or restores) every entry point the page holds.
void WrapAll(bool on)
{
   static void *const kWrappers[VKR_NUM_PROCS] = {
#define VKR_BENCH_PROC_WRAP(name, group, wrapped) \
   reinterpret_cast<void *>(&Wrap<kProc_##name, PFN_vk##name>::Call),
       VKR_VULKAN_PROCS(VKR_BENCH_PROC_WRAP)
#undef VKR_BENCH_PROC_WRAP
   };
   QELHost_MemProtect(&VK, sizeof VK, false);
   for (uint32_t i = 0; i < VKR_NUM_PROCS; i++) {
      void **f = Field(i);
      if (on) {
         gOriginal[i] = *f;
         if (*f != nullptr) {
            *f = kWrappers[i];
         }
      } else if (*f != nullptr) {
         *f = gOriginal[i];
      }
   }
   QELHost_MemProtect(&VK, sizeof VK, true);
}

std::string Names(const std::vector<uint32_t> &calls)
{
   std::string s;
   for (uint32_t i : calls) {
      s += (s.empty() ? "" : ", ");
      s += VKRProcTable[i].name;
   }
   return s.empty() ? "(none)" : s;
}

// benchmark name -> the calls of its recorded draws (two, one per variant).
std::map<std::string, std::string> gRecorded;

// Runs `draw(i)` for a few draws, then records two more (one of each variant).
template <typename Draw> void Record(const std::string &name, Draw draw)
{
   for (int64_t i = 0; i < 4; i++) {
      draw(i);
   }
   WrapAll(true);
   std::string s;
   for (int64_t i = 4; i < 6; i++) {
      gCalls.clear();
      gRecording = true;
      draw(i);
      gRecording = false;
      s += (i == 4 ? "" : " | ") + Names(gCalls);
   }
   WrapAll(false);
   gRecorded[name] = s;
}

// ---- The scene --------------------------------------------------------------

using namespace sm4enc;
constexpr uint32_t kMul = 56;

// o0 = sample(t0, s0, v1.xy) * cb0[0]
std::vector<uint32_t> PixelShader()
{
   Signature sig;
   sig.in = {{0, 1, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, 0, 0xF, 0, 0}};
   return Program(kPixel, 0x40,
                  {IW(kDclConstantBuffer, {}, {Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 1)}),
                   I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 0)}),
                   IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x5555}, 3),
                   I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1, "xy")}, 2),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}), IW(kDclTemps, {1}),
                   I(kSample, {Dst(SM4_OPERAND_TEMP, 0), Src(SM4_OPERAND_INPUT, 1, "xyxx"),
                               Src(SM4_OPERAND_RESOURCE, 0), Bare(SM4_OPERAND_SAMPLER, 0)}),
                   I(kMul, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_TEMP, 0),
                            Src2(SM4_OPERAND_CONSTANT_BUFFER, 0, 0)}),
                   Ret()},
                  &sig);
}

struct Scene {
   std::unique_ptr<QEL3dDXContext> dx[2];
   std::unique_ptr<QEL3dDXContextDirty> dd = std::make_unique<QEL3dDXContextDirty>();
   std::vector<uint32_t> vs = TestPeerScene_VertexShader();
   std::vector<uint32_t> ps = PixelShader();
   std::vector<uint32_t> sids;
   int32_t cids[2] = {-1, -1};
   int32_t shaders[2] = {-1, -1};
   int32_t rtv = -1, layout = -1, depth = -1, raster = -1, sampler = -1;
   int32_t blends[2] = {-1, -1}, srvs[2] = {-1, -1};
   uint32_t cbs[2] = {};
   uint32_t vb = 0, vbSize = 0;
   bool started = false;

   uint32_t Define(uint16_t bindFlags, uint32_t format, uint32_t dimension, uint32_t w, uint32_t h)
   {
      const uint32_t sid = QELRenderOps_DefineSurfaceInternal(
          &gQELRenderOpsState.active, bindFlags, 0, dimension, 0, QEL3D_SURFACE_TYPE_REPLAY, format,
          1, 1, 0, 0, uint64_t(w) | uint64_t(h) << 32, 1, 1, 0);
      sids.push_back(sid);
      return sid;
   }
   bool Upload(uint32_t sid, const std::vector<uint8_t> &bytes)
   {
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsTransfer t{};
      const uint32_t size = uint32_t(bytes.size());
      t.box = {0, 0, 0, size, 1, 1};
      t.memory = const_cast<uint8_t *>(bytes.data());
      t.sizeInBytes = t.rowPitch = t.slicePitch = size;
      t.format = SVGA3D_BUFFER;
      return QELRenderOps_UploadSysMemToSurface(bytes.data(), &img, 0, &t);
   }
   bool Start()
   {
      VKRTest_LavapipeSettings();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_InstallOps(&VKRRenderOps);
      gQELRenderOpsState.opsSet = 1;
      QELRenderOpsCaps caps{};
      if (!VKR_RenderOps_Start(&caps)) {
         return false;
      }
      started = true;
      QELRenderOps_CacheQELCaps();
      cids[0] = QELRenderOps_DefineContext(true);
      cids[1] = QELRenderOps_DefineContext(true);
      const uint32_t target = Define(QEL3D_SURFACE_BIND_RENDER_TARGET, SVGA3D_R8G8B8A8_UNORM,
                                     QEL3D_SURFACE_DIM_TEXTURE2D, kSizeN, kSizeN);
      std::vector<uint8_t> vertices = TestPeerScene_VertexData(TESTPEER_SCENE_TRIANGLE);
      vbSize = uint32_t(vertices.size());
      vertices.insert(vertices.end(), vertices.begin(), vertices.end());
      vb = Define(QEL3D_SURFACE_BIND_VERTEX_BUFFER, SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER,
                  uint32_t(vertices.size()), 1);
      if (cids[0] < 0 || cids[1] < 0 || !Upload(vb, vertices)) {
         return false;
      }
      for (uint32_t i = 0; i < 2; i++) {
         cbs[i] = Define(QEL3D_SURFACE_BIND_CONSTANT_BUFFER, SVGA3D_BUFFER,
                         QEL3D_SURFACE_DIM_BUFFER, 16, 1);
         const float scale[4] = {1.0f, 0.5f + 0.5f * float(i), 1.0f, 1.0f};
         std::vector<uint8_t> bytes(16);
         memcpy(bytes.data(), scale, 16);
         if (!Upload(cbs[i], bytes)) {
            return false;
         }
         const uint32_t tex = Define(QEL3D_SURFACE_BIND_SHADER_RESOURCE, SVGA3D_R8G8B8A8_UNORM,
                                     QEL3D_SURFACE_DIM_TEXTURE2D, 4, 4);
         QELDXSRViewDesc sv{};
         sv.format = SVGA3D_R8G8B8A8_UNORM;
         sv.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
         sv.tex.mipLevels = 1;
         sv.tex.arraySize = 1;
         srvs[i] = QELRenderOpsCall_DXDefineShaderResourceView(tex, &sv);
      }
      const std::vector<uint32_t> *code[2] = {&vs, &ps};
      for (uint32_t s = 0; s < 2; s++) {
         shaders[s] =
             QELRenderOpsCall_DXDefineShader(s, uint32_t(code[s]->size() * 4), code[s]->data());
      }
      QELDXRTViewDesc rt{};
      rt.format = SVGA3D_R8G8B8A8_UNORM;
      rt.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      rt.tex.arraySize = 1;
      rtv = QELRenderOpsCall_DXDefineRenderTargetView(target, &rt);
      const QELDXInputElement elements[2] = {{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                             {0, 8, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1}};
      layout = QELRenderOpsCall_DXDefineElementLayout(2, elements);
      for (uint32_t i = 0; i < 2; i++) {
         QELDXBlendStateDesc b{};
         for (QELDXBlendTarget &bt : b.targets) {
            bt = {uint8_t(i), 2, 1, 1, 2, 1, 1, 0xF, 0, 0, {0, 0}};
         }
         blends[i] = QELRenderOpsCall_DXDefineBlendState(&b);
      }
      QELDXDepthStencilStateDesc d{};
      d.depthFunc = 2;
      d.frontStencilFunc = d.backStencilFunc = 8;
      depth = QELRenderOpsCall_DXDefineDepthStencilState(&d);
      QELDXRasterizerStateDesc r{};
      r.fillMode = 3;
      r.cullMode = 1;
      r.depthClipEnable = 1;
      r.lineWidth = 1.0f;
      raster = QELRenderOpsCall_DXDefineRasterizerState(&r);
      QELDXSamplerStateDesc sd{};
      sd.addressU = sd.addressV = sd.addressW = 1;
      sd.maxLOD = 1000.0f;
      sampler = QELRenderOpsCall_DXDefineSamplerState(&sd);
      if (shaders[0] < 0 || shaders[1] < 0 || rtv < 0 || layout < 0 || blends[0] < 0 ||
          blends[1] < 0 || depth < 0 || raster < 0 || sampler < 0 || srvs[0] < 0 || srvs[1] < 0) {
         return false;
      }
      for (uint32_t c = 0; c < 2; c++) {
         dx[c] = std::make_unique<QEL3dDXContext>();
         QEL3dDXContext *x = dx[c].get();
         QEL3dDXContext_Init(x);
         for (uint32_t s = 0; s < 2; s++) {
            x->stages[s].shaderId = shaders[s];
            x->stages[s].shaderFlags = uint32_t(code[s]->size() * 4);
            x->stages[s].shaderData = code[s]->data();
         }
         x->stages[kPS].constantBuffers[0] = {int32_t(cbs[0]), 0, 16};
         x->stages[kPS].shaderResourceViews[0] = srvs[0];
         x->stages[kPS].samplers[0] = sampler;
         x->elementLayoutId = layout;
         x->vertexBuffers[0] = {int32_t(vb), kTestPeerSceneVertexStride, 0, 2 * vbSize};
         x->topology = 1;
         x->renderTargetViewIds[0] = rtv;
         x->viewports[0] = {0, 0, float(kSizeN), float(kSizeN), 0, 1};
         x->viewportCount = 1;
         x->blendStateId = blends[0];
         x->sampleMask = 0xFFFFFFFFu;
         x->depthStencilStateId = depth;
         x->rasterizerStateId = raster;
         MarkAll(dd.get());
         QELRenderOpsCall_DXDraw(cids[c], x, dd.get(), 3, 0);
      }
      // Both blend states' pipelines are made before any timing.
      for (uint32_t i : {1, 0}) {
         dx[0]->blendStateId = blends[i];
         memset(dd.get(), 0, sizeof *dd);
         dd->flags = QEL3D_DXDIRTY_BLENDSTATE;
         QELRenderOpsCall_DXDraw(cids[0], dx[0].get(), dd.get(), 3, 0);
      }
      memset(dd.get(), 0, sizeof *dd);
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      return VKRenderer.device->encoder->current.pipeline != VK_NULL_HANDLE;
   }
   static void MarkAll(QEL3dDXContextDirty *d)
   {
      memset(d, 0, sizeof *d);
      d->flags = QEL3D_DXDIRTY_ALL;
      d->shaderStages = d->constantBufferStages = d->samplerStages = d->shaderResourceStages =
          (1u << QEL3D_DX_NUM_STAGES) - 1;
      d->interfaceStages = (1u << QEL3D_DX_NUM_STAGES) - 1;
      d->vertexBufferCount = QEL3D_DX_MAX_VERTEX_BUFFERS;
      d->renderTargetCount = QEL3D_DX_MAX_RENDER_TARGETS;
      d->viewportCount = QEL3D_DX_MAX_VIEWPORTS;
      d->scissorCount = QEL3D_DX_MAX_SCISSORRECTS;
      d->uaViewCount = QEL3D_DX_MAX_UAVIEWS;
      d->csUAViewCount = QEL3D_DX_MAX_UAVIEWS;
      for (QEL3dDXStageDirty &s : d->stages) {
         s.constantBufferBindings = s.constantBufferOffsets = s.samplers = 0xFFFF;
         s.shaderResourceViews[0] = s.shaderResourceViews[1] = ~uint64_t{0};
      }
   }
   void Stop()
   {
      if (!started) {
         return;
      }
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      QELRenderOpsCall_DXDestroySamplerState(sampler);
      QELRenderOpsCall_DXDestroyRasterizerState(raster);
      QELRenderOpsCall_DXDestroyDepthStencilState(depth);
      for (int32_t id : blends) {
         QELRenderOpsCall_DXDestroyBlendState(id);
      }
      for (int32_t id : srvs) {
         QELRenderOpsCall_DXDestroyShaderResourceView(id);
      }
      QELRenderOpsCall_DXDestroyElementLayout(layout);
      QELRenderOpsCall_DXDestroyRenderTargetView(rtv);
      for (int32_t id : shaders) {
         QELRenderOpsCall_DXDestroyShader(id);
      }
      for (uint32_t sid : sids) {
         QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, sid);
      }
      for (int32_t cid : cids) {
         if (cid >= 0) {
            QELRenderOps_DestroyContext(cid);
         }
      }
      VKR_RenderOps_Stop();
      QELRenderOps_InstallOps(nullptr);
      gQELRenderOpsState.opsSet = 0;
      QELRenderOpsSeams_Reset();
   }
};

enum Pattern : uint32_t {
   kNothing, kVertexOffset, kConstantBuffer, kTexture, kBlend, kContextSwitch, kEverything,
   kNumPatterns,
};
const char *const kPatternNames[kNumPatterns] = {
    "nothing dirty",   "one vertex-buffer offset changed", "a constant buffer changed",
    "a texture changed", "a blend state changed",          "a context switch",
    "everything dirty",
};

// Puts draw n's change of `p` into the context record and the dirty record;
// returns the context to draw in.
uint32_t Change(Scene &s, Pattern p, int64_t n, QEL3dDXContextDirty *dd)
{
   const uint32_t v = uint32_t(n & 1);
   QEL3dDXContext *x = s.dx[0].get();
   switch (p) {
   case kNothing:
      break;
   case kVertexOffset:
      x->vertexBuffers[0].offset = v * s.vbSize;
      x->vertexBuffers[0].size = (2 - v) * s.vbSize;
      dd->flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      dd->vertexBufferCount = 1;
      break;
   case kConstantBuffer:
      x->stages[kPS].constantBuffers[0].sid = int32_t(s.cbs[v]);
      dd->flags |= QEL3D_DXDIRTY_CONSTANTBUFFERS;
      dd->constantBufferStages |= 1u << kPS;
      dd->stages[kPS].constantBufferBindings |= 1;
      break;
   case kTexture:
      x->stages[kPS].shaderResourceViews[0] = s.srvs[v];
      dd->flags |= QEL3D_DXDIRTY_SRVIEWS;
      dd->shaderResourceStages |= 1u << kPS;
      dd->stages[kPS].shaderResourceViews[0] |= 1;
      break;
   case kBlend:
      x->blendStateId = s.blends[v];
      dd->flags |= QEL3D_DXDIRTY_BLENDSTATE;
      break;
   case kContextSwitch:
      return v;
   case kEverything:
      Scene::MarkAll(dd);
      break;
   case kNumPatterns:
      break;
   }
   return 0;
}

// ---- The guest side ----------------------------------------------------------

void BM_GuestDraw(benchmark::State &state)
{
   const Pattern p = Pattern(state.range(0));
   Scene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   auto draw = [&](int64_t n) {
      const uint32_t c = Change(scene, p, n, scene.dd.get());
      QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
   };
   Record("BM_GuestDraw/" + std::to_string(int(p)), draw);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   int64_t n = 0;
   for (auto _ : state) {
      draw(n);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

// ---- The host-op draw --------------------------------------------------------

// The host side of a pattern: for each of the two variants the draw state
// Shim3D derived for it and the dirty record the change left, taken from
// Shim3D's state application (the host-op draw runs on copies, so that the
// timing has the host operation alone).
struct HostSide {
   std::unique_ptr<Shim3DDrawState> states[2];
   std::unique_ptr<Shim3DDirtyState> dirty[2];
   std::unique_ptr<Shim3DDirtyState> work = std::make_unique<Shim3DDirtyState>();
   uint32_t cid[2] = {};
};

bool TakeHostSide(Scene &s, Pattern p, HostSide *h)
{
   for (uint32_t v = 0; v < 2; v++) {
      memset(s.dd.get(), 0, sizeof *s.dd);
      const uint32_t c = Change(s, p, v, s.dd.get());
      Shim3DContext *ctx = Shim3D_GetContext(uint32_t(s.cids[c]));
      if (ctx == nullptr) {
         return false;
      }
      Shim3D_ApplyDXState(ctx, s.dx[c].get(), s.dd.get());
      h->states[v] = std::make_unique<Shim3DDrawState>(*Shim3DContext_DrawState(ctx));
      h->dirty[v] = std::make_unique<Shim3DDirtyState>(*Shim3DContext_DirtyState(ctx));
      h->cid[v] = uint32_t(s.cids[c]);
      // The host operation takes the change in, as a draw does.
      VKR_Draw_Draw(uint32_t(s.cids[c]), Shim3DContext_DrawState(ctx),
                    Shim3DContext_DirtyState(ctx), 3, 0);
      memset(s.dd.get(), 0, sizeof *s.dd);
   }
   return true;
}

void BM_HostDraw(benchmark::State &state)
{
   const Pattern p = Pattern(state.range(0));
   Scene scene;
   HostSide h;
   if (!scene.Start() || !TakeHostSide(scene, p, &h)) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   auto draw = [&](int64_t n) {
      const uint32_t v = uint32_t(n & 1);
      *h.work = *h.dirty[v];
      VKR_Draw_Draw(h.cid[v], h.states[v].get(), h.work.get(), 3, 0);
   };
   Record("BM_HostDraw/" + std::to_string(int(p)), draw);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   int64_t n = 0;
   for (auto _ : state) {
      draw(n);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

// ---- The bare loops ----------------------------------------------------------

// The arguments of the renderer's own calls in one draw of a pattern, taken
// by wrapping the four entry points whose arguments a bare loop replays.
struct Captured {
   VkBuffer vb = VK_NULL_HANDLE;
   VkDeviceSize vbOffset = 0;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   uint32_t firstSet = 0, setCount = 0;
   std::vector<uint32_t> dynamicOffsets;
   VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
   std::vector<VkWriteDescriptorSet> writes;
   std::vector<std::vector<VkDescriptorBufferInfo>> buffers;
   std::vector<std::vector<VkDescriptorImageInfo>> images;
   std::vector<std::vector<VkBufferView>> texelViews;
};
Captured gCap;
bool gCapturing = false;
PFN_vkCmdBindVertexBuffers gBindVB;
PFN_vkCmdBindPipeline gBindPipeline;
PFN_vkCmdBindDescriptorSets gBindSets;
PFN_vkUpdateDescriptorSets gUpdateSets;
PFN_vkAllocateDescriptorSets gAllocSets;

void VKAPI_PTR CapBindVB(VkCommandBuffer c, uint32_t first, uint32_t n, const VkBuffer *b,
                         const VkDeviceSize *o)
{
   if (gCapturing && first == 0 && n >= 1) {
      gCap.vb = b[0];
      gCap.vbOffset = o[0];
   }
   gBindVB(c, first, n, b, o);
}
void VKAPI_PTR CapBindPipeline(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipeline p)
{
   if (gCapturing && bp == VK_PIPELINE_BIND_POINT_GRAPHICS) {
      gCap.pipeline = p;
   }
   gBindPipeline(c, bp, p);
}
void VKAPI_PTR CapBindSets(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipelineLayout l,
                           uint32_t first, uint32_t n, const VkDescriptorSet *s, uint32_t nd,
                           const uint32_t *d)
{
   if (gCapturing && n >= 1) {
      gCap.layout = l;
      gCap.firstSet = first;
      gCap.setCount = n;
      gCap.dynamicOffsets.assign(d, d + nd);
   }
   gBindSets(c, bp, l, first, n, s, nd, d);
}
VkResult VKAPI_PTR CapAllocSets(VkDevice dev, const VkDescriptorSetAllocateInfo *info,
                                VkDescriptorSet *sets)
{
   if (gCapturing && info->descriptorSetCount >= 1) {
      gCap.setLayout = info->pSetLayouts[0];
   }
   return gAllocSets(dev, info, sets);
}
void VKAPI_PTR CapUpdateSets(VkDevice dev, uint32_t n, const VkWriteDescriptorSet *w, uint32_t nc,
                             const VkCopyDescriptorSet *cp)
{
   if (gCapturing) {
      for (uint32_t i = 0; i < n; i++) {
         VkWriteDescriptorSet x = w[i];
         x.pNext = nullptr;
         const uint32_t k = x.descriptorCount;
         gCap.buffers.emplace_back(x.pBufferInfo ? x.pBufferInfo : nullptr,
                                   x.pBufferInfo ? x.pBufferInfo + k : nullptr);
         gCap.images.emplace_back(x.pImageInfo ? x.pImageInfo : nullptr,
                                  x.pImageInfo ? x.pImageInfo + k : nullptr);
         gCap.texelViews.emplace_back(x.pTexelBufferView ? x.pTexelBufferView : nullptr,
                                      x.pTexelBufferView ? x.pTexelBufferView + k : nullptr);
         gCap.writes.push_back(x);
      }
   }
   gUpdateSets(dev, n, w, nc, cp);
}

template <typename Draw> Captured CaptureDraw(Draw draw)
{
   gCap = {};
   QELHost_MemProtect(&VK, sizeof VK, false);
   gBindVB = VK.CmdBindVertexBuffers;
   gBindPipeline = VK.CmdBindPipeline;
   gBindSets = VK.CmdBindDescriptorSets;
   gUpdateSets = VK.UpdateDescriptorSets;
   gAllocSets = VK.AllocateDescriptorSets;
   VK.CmdBindVertexBuffers = CapBindVB;
   VK.CmdBindPipeline = CapBindPipeline;
   VK.CmdBindDescriptorSets = CapBindSets;
   VK.UpdateDescriptorSets = CapUpdateSets;
   VK.AllocateDescriptorSets = CapAllocSets;
   QELHost_MemProtect(&VK, sizeof VK, true);
   gCapturing = true;
   draw();
   gCapturing = false;
   QELHost_MemProtect(&VK, sizeof VK, false);
   VK.CmdBindVertexBuffers = gBindVB;
   VK.CmdBindPipeline = gBindPipeline;
   VK.CmdBindDescriptorSets = gBindSets;
   VK.UpdateDescriptorSets = gUpdateSets;
   VK.AllocateDescriptorSets = gAllocSets;
   QELHost_MemProtect(&VK, sizeof VK, true);
   Captured c = std::move(gCap);
   for (size_t i = 0; i < c.writes.size(); i++) {
      c.writes[i].pBufferInfo = c.buffers[i].empty() ? nullptr : c.buffers[i].data();
      c.writes[i].pImageInfo = c.images[i].empty() ? nullptr : c.images[i].data();
      c.writes[i].pTexelBufferView = c.texelViews[i].empty() ? nullptr : c.texelViews[i].data();
   }
   return c;
}

// The bare loop of a pattern, on the objects the renderer's own draws of
// each variant used:
//  nothing, context switch, everything dirty: vkCmdDraw;
//  vertex offset: vkCmdBindVertexBuffers (the variant's offset), vkCmdDraw;
//  constant buffer, texture: a fresh set of the stage's layout
//    (vkAllocateDescriptorSets from a pool of the loop's own, reset with each
//    submission), vkUpdateDescriptorSets with the renderer's writes for the
//    variant, vkCmdBindDescriptorSets, vkCmdDraw;
//  blend state: vkCmdBindPipeline (the variant's pipeline), vkCmdDraw.
void BM_BareLoop(benchmark::State &state)
{
   const Pattern p = Pattern(state.range(0));
   Scene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   // Draws 2 and 3 of the pattern are in the steady state.
   Captured cap[2];
   for (int64_t n = 0; n < 4; n++) {
      const uint32_t c = Change(scene, p, n, scene.dd.get());
      Captured k = CaptureDraw([&] {
         QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
      });
      if (n >= 2) {
         cap[n & 1] = std::move(k);
      }
   }
   const bool rebindVertex = p == kVertexOffset;
   const bool writeSets = p == kConstantBuffer || p == kTexture;
   const bool bindPipeline = p == kBlend;
   if ((rebindVertex && (cap[0].vb == VK_NULL_HANDLE || cap[1].vb == VK_NULL_HANDLE)) ||
       (writeSets && (cap[0].writes.empty() || cap[0].setLayout == VK_NULL_HANDLE ||
                      cap[1].writes.empty() || cap[1].setLayout == VK_NULL_HANDLE)) ||
       (bindPipeline && (cap[0].pipeline == VK_NULL_HANDLE || cap[1].pipeline == VK_NULL_HANDLE))) {
      state.SkipWithError("the renderer's draws did not make the calls the bare loop replays");
      scene.Stop();
      return;
   }
   VkDevice device = VKRenderer.device->device;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   if (writeSets) {
      std::map<VkDescriptorType, uint32_t> counts;
      for (const Captured &c : cap) {
         for (const VkWriteDescriptorSet &w : c.writes) {
            counts[w.descriptorType] += w.descriptorCount;
         }
      }
      std::vector<VkDescriptorPoolSize> sizes;
      for (auto [type, count] : counts) {
         sizes.push_back({type, count * uint32_t(kDrawsPerBuffer + 16)});
      }
      VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = uint32_t(kDrawsPerBuffer + 16);
      pi.poolSizeCount = uint32_t(sizes.size());
      pi.pPoolSizes = sizes.data();
      if (VK.CreateDescriptorPool(device, &pi, VK.allocator, &pool) != VK_SUCCESS) {
         state.SkipWithError("no descriptor pool");
         scene.Stop();
         return;
      }
   }
   auto draw = [&](int64_t n) {
      Captured &c = cap[n & 1];
      VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
      if (rebindVertex) {
         VK.CmdBindVertexBuffers(cmd, 0, 1, &c.vb, &c.vbOffset);
      }
      if (writeSets) {
         VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
         ai.descriptorPool = pool;
         ai.descriptorSetCount = 1;
         ai.pSetLayouts = &c.setLayout;
         VkDescriptorSet set = VK_NULL_HANDLE;
         VK.AllocateDescriptorSets(device, &ai, &set);
         for (VkWriteDescriptorSet &w : c.writes) {
            w.dstSet = set;
         }
         VK.UpdateDescriptorSets(device, uint32_t(c.writes.size()), c.writes.data(), 0, nullptr);
         VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, c.layout, c.firstSet, 1,
                                  &set, uint32_t(c.dynamicOffsets.size()),
                                  c.dynamicOffsets.data());
      }
      if (bindPipeline) {
         VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, c.pipeline);
      }
      VK.CmdDraw(cmd, 3, 1, 0, 0);
   };
   // A submission: the loop's sets are free again, and the renderer reopens
   // rendering and binds everything in the new command buffer.
   auto submit = [&] {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      if (pool != VK_NULL_HANDLE) {
         VK.ResetDescriptorPool(device, pool, 0);
      }
      Scene::MarkAll(scene.dd.get());
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   };
   submit();
   Record("BM_BareLoop/" + std::to_string(int(p)), draw);
   submit();
   int64_t n = 0;
   for (auto _ : state) {
      draw(n);
      if (++n % kDrawsPerBuffer == 0) {
         submit();
      }
   }
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   if (pool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(device, pool, VK.allocator);
   }
   scene.Stop();
}

void Patterns(benchmark::internal::Benchmark *b)
{
   for (int64_t p = 0; p < kNumPatterns; p++) {
      b->Arg(p);
   }
}

BENCHMARK(BM_GuestDraw)->Apply(Patterns)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HostDraw)->Apply(Patterns)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BareLoop)->Apply(Patterns)->UseRealTime()->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv)
{
   VKRBench_StartLavapipe();
   std::vector<BenchRatio> ratios;
   for (uint32_t p = 0; p < kNumPatterns; p++) {
      const std::string arg = "/" + std::to_string(p);
      ratios.push_back({std::string("guest DXDraw, ") + kPatternNames[p] + " vs bare loop",
                        "BM_GuestDraw" + arg, "BM_BareLoop" + arg, true});
      ratios.push_back({std::string("host-op draw, ") + kPatternNames[p] + " vs bare loop",
                        "BM_HostDraw" + arg, "BM_BareLoop" + arg, true});
   }
   const int rc = BenchRatio_Main(argc, argv, ratios);
   for (uint32_t p = 0; p < kNumPatterns; p++) {
      const std::string arg = "/" + std::to_string(p);
      std::printf("calls, %s (two draws):\n", kPatternNames[p]);
      for (const char *side : {"BM_GuestDraw", "BM_HostDraw", "BM_BareLoop"}) {
         auto it = gRecorded.find(side + arg);
         if (it != gRecorded.end()) {
            std::printf("  %-13s %s\n", side, it->second.c_str());
         }
      }
   }
   return rc;
}
