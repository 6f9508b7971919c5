/*
 * Draws a small fixed scene over and over with one chosen change before each draw, and can list
 * the Vulkan calls such draws make. Start brings the renderer up behind the render ops, defines
 * the objects, fills two equal context records and draws until both blend states have been used.
 * Change then edits the first context record and the shared dirty record, Draw hands them to
 * DXDraw, and Stop tears the scene down. The recorder is separate from the scene: it swaps the
 * pointers in the VK table for wrappers that note an index and forward, so Begin must come after
 * the table is filled and be paired with End.
 */
#include "renderers/vulkan/testsupport/vkrDrawPatterns.h"

#include <cstring>

#include "hostops/shim/shim3d.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelHost.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"

namespace {

constexpr uint32_t kPS = 1;  // QEL3dDXContext stage index of the pixel shader
constexpr uint32_t kSizeN = kTestPeerSceneSize;

// ---- Recording the Vulkan calls of a draw ----------------------------------

enum ProcIndex : uint32_t {
// Gives each entry point its position in the VKR_VULKAN_PROCS list as an index. VKRProcTable,
// gOriginal and the wrapper table are all read with that index, so they must keep the same order.
#define VKR_BENCH_PROC_INDEX(name, group, wrapped) kProc_##name,
   VKR_VULKAN_PROCS(VKR_BENCH_PROC_INDEX)
#undef VKR_BENCH_PROC_INDEX
};

// Neither this flag nor gCalls is guarded by a lock, so recording relies on the calls coming from
// one thread at a time.
bool gRecording = false;
std::vector<uint32_t> gCalls;
// The pointers found in the table when it was wrapped. The wrappers forward through this array, so
// it must stay filled for as long as they are installed.
void *gOriginal[VKR_NUM_PROCS];

// The specialization takes a PFN type apart into result and arguments, which gives each wrapper
// exactly the signature of the call it replaces. The index parameter keeps apart entry points that
// share a type: without it they would share one Call and be recorded under one number.
template <uint32_t I, typename F> struct Wrap;
template <uint32_t I, typename R, typename... A> struct Wrap<I, R (*)(A...)> {
   static R Call(A... a)
   {
      if (gRecording) {
         gCalls.push_back(I);
      }
      // Returning a void expression is legal C++, so this one body also serves the entry points
      // that return nothing.
      return reinterpret_cast<R (*)(A...)>(gOriginal[I])(a...);
   }
};

// Finds the slot of entry point i by its byte offset from the start of VK, which lets WrapAll
// treat the named members as an array.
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
   // The table is write-protected outside this function. This call opens it for the loop and the
   // one after the loop closes it again, so the pointer writes must stay between the two.
   QELHost_MemProtect(&VK, sizeof VK, false);
   for (uint32_t i = 0; i < VKR_NUM_PROCS; i++) {
      void **f = Field(i);
      if (on) {
         // Wrapping twice without restoring would save the wrappers themselves as originals, and a
         // wrapped call would then recurse without end.
         gOriginal[i] = *f;
         // An entry point that was not loaded stays null, so a null check on it gives the same
         // answer while recording as it does otherwise.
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

// ---- The scene --------------------------------------------------------------

using namespace sm4enc;
constexpr uint32_t kMul = 56;

// o0 = sample(t0, s0, v1.xy) * cb0[0]
std::vector<uint32_t> PixelShader()
{
   Signature sig;
   sig.in = {{0, 1, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, 0, 0xF, 0, 0}};
   // The texel goes into a temporary first, since the sample and the multiply are separate
   // instructions. The constant buffer is declared with a single four-float entry, which matches
   // the 16-byte buffers that Start binds.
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

}  // namespace

// An entry point loaded between Begin and End would be lost: its saved pointer is null, and End
// writes the saved pointer back. Load everything first.
void VKRCallRecorder_Begin(void)
{
   gCalls.clear();
   WrapAll(true);
   gRecording = true;
}

std::vector<uint32_t> VKRCallRecorder_End(void)
{
   gRecording = false;
   WrapAll(false);
   // Moves the list out instead of copying it. The global is then valid but of unspecified
   // content, which the clear in Begin takes care of.
   return std::move(gCalls);
}

std::string VKRCallRecorder_Names(const std::vector<uint32_t> &calls)
{
   return Names(calls);
}

const char *VKRDrawPattern_Name(VKRDrawPattern p)
{
   // The strings follow the order of the enum, so a new pattern needs its name at the same
   // position. VKR_DRAW_NUM_PATTERNS and larger values give "?".
   static const char *const kNames[VKR_DRAW_NUM_PATTERNS] = {
      "nothing dirty",     "one vertex-buffer offset changed", "a constant buffer changed",
      "a texture changed", "a blend state changed",            "a context switch",
      "everything dirty",
   };
   return p < VKR_DRAW_NUM_PATTERNS ? kNames[p] : "?";
}

// Width sits in the low 32 bits of the packed size and height in the high 32: 64 by 64 becomes
// 0x0000004000000040. For a buffer, w is the length in bytes and h is 1. The id is also kept in
// sids, which is the list Stop destroys.
uint32_t VKRDrawScene::Define(uint16_t bindFlags, uint32_t format, uint32_t dimension, uint32_t w, uint32_t h)
{
   const uint32_t sid = QELRenderOps_DefineSurfaceInternal(
       &gQELRenderOpsState.active, bindFlags, 0, dimension, 0, QEL3D_SURFACE_TYPE_REPLAY, format,
       1, 1, 0, 0, uint64_t(w) | uint64_t(h) << 32, 1, 1, 0);
   sids.push_back(sid);
   return sid;
}

// Sends the bytes as a single row, so the box width, the row pitch, the slice pitch and the total
// size are one number, 16 for a constant buffer.
bool VKRDrawScene::Upload(uint32_t sid, const std::vector<uint8_t> &bytes)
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

bool VKRDrawScene::Start()
{
   dd = std::make_unique<QEL3dDXContextDirty>();
   memset(dd.get(), 0, sizeof *dd);
   // The code is kept in members because the context records point into it. Neither vector may be
   // resized or freed while a context can still be drawn.
   vs = TestPeerScene_VertexShader();
   ps = PixelShader();
   // The scene runs without the program's lock and action handling, so the lock check answers yes
   // and posted actions are dropped. Stop undoes both through QELRenderOpsSeams_Reset.
   gQELRenderOpsSeams.glLockHeld = [] { return true; };
   gQELRenderOpsSeams.postActions = [](uint32_t) {};
   QELRenderOps_InstallOps(&VKRRenderOps);
   gQELRenderOpsState.opsSet = 1;
   QELRenderOpsCaps caps{};
   if (!VKR_RenderOps_Start(&caps)) {
      return false;
   }
   // Set as soon as the renderer runs, not at the end: when a later step returns false, Stop still
   // has a renderer to shut down.
   started = true;
   QELRenderOps_CacheQELCaps();
   cids[0] = QELRenderOps_DefineContext(true);
   cids[1] = QELRenderOps_DefineContext(true);
   const uint32_t target = Define(QEL3D_SURFACE_BIND_RENDER_TARGET, SVGA3D_R8G8B8A8_UNORM,
                                  QEL3D_SURFACE_DIM_TEXTURE2D, kSizeN, kSizeN);
   std::vector<uint8_t> vertices = TestPeerScene_VertexData(TESTPEER_SCENE_TRIANGLE);
   // Taken before the insert below grows the vector, so it is the byte size of one triangle, the
   // step by which Change moves the offset.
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
      // Buffer 0 holds {1, 0.5, 1, 1} and buffer 1 holds {1, 1, 1, 1}, so swapping them changes
      // the green factor alone.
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
      // The index doubles as the shader type: 0 is the vertex shader and 1 the pixel shader, the
      // same numbering as kPS. Sizes are passed in bytes, four for each token.
      shaders[s] =
          QELRenderOpsCall_DXDefineShader(s, uint32_t(code[s]->size() * 4), code[s]->data());
   }
   QELDXRTViewDesc rt{};
   rt.format = SVGA3D_R8G8B8A8_UNORM;
   rt.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   rt.tex.arraySize = 1;
   rtv = QELRenderOpsCall_DXDefineRenderTargetView(target, &rt);
   // The second element starts at byte 8, right behind the two floats of the first.
   const QELDXInputElement elements[2] = {{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                          {0, 8, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1}};
   layout = QELRenderOpsCall_DXDefineElementLayout(2, elements);
   for (uint32_t i = 0; i < 2; i++) {
      QELDXBlendStateDesc b{};
      for (QELDXBlendTarget &bt : b.targets) {
         // The two states differ in this first field alone, 0 against 1, and all targets of a
         // state are set alike.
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
   // A negative id means that a define failed. They are checked together here, before an id is put
   // into a context record.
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
         // Despite its name, this field receives the code size in bytes, the same value the shader
         // was defined with.
         x->stages[s].shaderFlags = uint32_t(code[s]->size() * 4);
         x->stages[s].shaderData = code[s]->data();
      }
      x->stages[kPS].constantBuffers[0] = {int32_t(cbs[0]), 0, 16};
      x->stages[kPS].shaderResourceViews[0] = srvs[0];
      x->stages[kPS].samplers[0] = sampler;
      x->elementLayoutId = layout;
      // Covers both triangle copies from offset 0, which is also what Change writes for an even
      // draw number.
      x->vertexBuffers[0] = {int32_t(vb), kTestPeerSceneVertexStride, 0, 2 * vbSize};
      x->topology = 1;
      x->renderTargetViewIds[0] = rtv;
      x->viewports[0] = {0, 0, float(kSizeN), float(kSizeN), 0, 1};
      x->viewportCount = 1;
      x->blendStateId = blends[0];
      x->sampleMask = 0xFFFFFFFFu;
      x->depthStencilStateId = depth;
      x->rasterizerStateId = raster;
      // A context's first draw has no earlier state to build on, so everything is marked as
      // changed.
      MarkAll(dd.get());
      QELRenderOpsCall_DXDraw(cids[c], x, dd.get(), 3, 0);
   }
   // Both blend states' pipelines are made before any timing.
   for (uint32_t i : {1, 0}) {
      // Index 0 comes last so that the first context ends on the blend state it was filled with,
      // equal again to the second context.
      dx[0]->blendStateId = blends[i];
      memset(dd.get(), 0, sizeof *dd);
      dd->flags = QEL3D_DXDIRTY_BLENDSTATE;
      QELRenderOpsCall_DXDraw(cids[0], dx[0].get(), dd.get(), 3, 0);
   }
   memset(dd.get(), 0, sizeof *dd);
   VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   // The draws above are not checked one by one. If they left the encoder without a pipeline,
   // Start fails here.
   return VKRenderer.device->encoder->current.pipeline != VK_NULL_HANDLE;
}

void VKRDrawScene::MarkAll(QEL3dDXContextDirty *d)
{
   memset(d, 0, sizeof *d);
   d->flags = QEL3D_DXDIRTY_ALL;
   // Sets one bit for each stage: with six stages the mask would be 0x3F. The counts below are
   // likewise the maxima, not the number of slots the scene uses.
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

void VKRDrawScene::Stop()
{
   if (!started) {
      return;
   }
   // Comes before the first destroy call. After it, views go before the surfaces they look at, and
   // the renderer stops and its ops are removed last, since the destroy calls depend on them.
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

uint32_t VKRDrawScene::Change(VKRDrawPattern p, int64_t n)
{
   // Draws 0, 1, 2, 3 give 0, 1, 0, 1, so consecutive numbers always differ from the draw before.
   // Repeating a number marks the state dirty without changing its value.
   const uint32_t v = uint32_t(n & 1);
   QEL3dDXContext *x = dx[0].get();
   QEL3dDXContextDirty *d = dd.get();
   switch (p) {
   case VKR_DRAW_NOTHING:
      break;
   case VKR_DRAW_VERTEX_OFFSET:
      x->vertexBuffers[0].offset = v * vbSize;
      // The size shrinks as the offset grows, so the range always ends at the end of the buffer:
      // with a vbSize of 72, v = 0 gives 0 and 144, v = 1 gives 72 and 72.
      x->vertexBuffers[0].size = (2 - v) * vbSize;
      d->flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      d->vertexBufferCount = 1;
      break;
   case VKR_DRAW_CONSTANT_BUFFER:
      // The offset and size set by Start stay valid because both buffers are 16 bytes long.
      x->stages[kPS].constantBuffers[0].sid = int32_t(cbs[v]);
      d->flags |= QEL3D_DXDIRTY_CONSTANTBUFFERS;
      d->constantBufferStages |= 1u << kPS;
      d->stages[kPS].constantBufferBindings |= 1;
      break;
   case VKR_DRAW_TEXTURE:
      x->stages[kPS].shaderResourceViews[0] = srvs[v];
      d->flags |= QEL3D_DXDIRTY_SRVIEWS;
      d->shaderResourceStages |= 1u << kPS;
      d->stages[kPS].shaderResourceViews[0] |= 1;
      break;
   case VKR_DRAW_BLEND:
      x->blendStateId = blends[v];
      d->flags |= QEL3D_DXDIRTY_BLENDSTATE;
      break;
   case VKR_DRAW_CONTEXT_SWITCH:
      // Marks nothing dirty. The returned index makes Draw use the other context, whose bindings
      // are equal; the other patterns return 0 and stay in the first.
      return v;
   case VKR_DRAW_EVERYTHING:
      MarkAll(d);
      break;
   case VKR_DRAW_NUM_PATTERNS:
      break;
   }
   return 0;
}

void VKRDrawScene::Draw(VKRDrawPattern p, int64_t n)
{
   // Must run before the draw reads the records. Both contexts share one dirty record, and neither
   // Change nor Draw empties it after a draw.
   const uint32_t c = Change(p, n);
   QELRenderOpsCall_DXDraw(cids[c], dx[c].get(), dd.get(), 3, 0);
}
