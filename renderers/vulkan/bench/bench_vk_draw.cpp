// The per-draw CPU path of the draw host operation on lavapipe (without the
// shader binding): a draw through VKR_Draw_Draw with nothing dirty, with one vertex-buffer offset
// changed, and with a context switch before every draw (everything marked
// dirty, every cache hit); and the device model's road, a DXDraw through its
// render-ops call and Shim3D into the host operation with guest shaders; each
// against a bare vkCmdBindVertexBuffers + vkCmdDraw loop in the same encoder
// buffers, submitted the same way (every 4096 draws).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelConfig.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "renderers/vulkan/testsupport/vkrFixturePipeline.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderShaders.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Measures the CPU time of recording one three-vertex draw by the host operation, by DXDraw
// through Shim3D, and by raw Vulkan calls as the baseline. HostScene and ShimScene each build a
// renderer with a small target and a vertex buffer, and make one draw in Start so that the timed
// loops find a pipeline already bound. The loops record into the encoder's active command buffer
// and sync after every kDrawsPerBuffer draws. Both scenes work on the global VKRenderer, so one
// has to be stopped before the next is started.
constexpr int64_t kDrawsPerBuffer = 4096;
constexpr uint32_t kVertexSid = 2;
// The vertex shader's slot in VKRenderer.shaders; the pixel shader takes the next one, 8.
constexpr uint32_t kShaderId = 7;

// Shader records with the figures the preparation reads. They carry no
// program, so the benchmark's table leaves the shader binding out (its
// variant lookup has a benchmark of its own); the draws use the fixture
// pipeline.
VKRShader gShaders[2];
// A copy of VKRDrawEncoder with SetShaders replaced. It lives at file scope because
// VKR_Draw_SetEncoderOps receives its address, which has to stay valid until Stop passes nullptr.
VKRDrawEncoderOps gOps;

// A renderer, a 64x64 target and its view, a vertex buffer with two copies
// of a full-target triangle, and a DX draw state naming them.
struct HostScene {
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   VKRSurface *target = nullptr;
   VKRSurface *vertices = nullptr;
   // The draw state points at view and at layout, so a started scene must not be moved or copied.
   VKRResourceView view{};
   VKRFixturePipeline::Modules modules;
   Shim3DElementLayout layout{};
   std::unique_ptr<Shim3DDrawState> state = std::make_unique<Shim3DDrawState>();
   std::unique_ptr<Shim3DDirtyState> dirty = std::make_unique<Shim3DDirtyState>();
   uint32_t cids[2] = {};

   bool Start()
   {
      VKRTest_LavapipeSettings();
      if (!VKRenderer_Init()) {
         return false;
      }
      dev = VKRenderer.device;
      enc = dev->encoder;
      modules = VKRFixturePipeline::Create(dev->device);
      gOps = VKRDrawEncoder;
      // Does nothing, which leaves the fixture modules in the encoder's pipeline key untouched by
      // the draws.
      gOps.SetShaders = [](VKRCommandEncoder *, const VKRShaderStateInputs *, VKRShader *,
                           VKRShader *, VKRShader *, VKRShader *, VKRShader *) {};
      VKR_Draw_SetEncoderOps(&gOps);
      VKRSurfaceDesc d{};
      d.sid = 1;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = d.height = 64;
      target = VKR_Surface_Create(dev, &d, nullptr);
      VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = target->image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = VK_FORMAT_R8G8B8A8_UNORM;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VK.CreateImageView(dev->device, &vi, VK.allocator, &view.vkView);
      view.kind = VKR_VIEW_RT;
      view.surface = target;
      view.format = SVGA3D_R8G8B8A8_UNORM;
      view.vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
      view.sliceCount = 1;
      VKRSurfaceDesc b{};
      b.sid = kVertexSid;
      b.format = SVGA3D_BUFFER;
      b.dimension = QEL3D_SURFACE_DIM_BUFFER;
      b.bindFlags = QEL3D_SURFACE_BIND_VERTEX_BUFFER;
      b.mipLevels = b.sampleCount = b.depth = b.arraySize = b.height = 1;
      // Two triangles of three 8-byte vertices need 48 bytes, so draws at offsets 0 and 24 both
      // stay inside the buffer.
      b.width = 256;
      vertices = VKR_Surface_Create(dev, &b, nullptr);
      // The draw state names the buffer by sid, so the surface is entered in the table under that
      // number. The target needs no entry here because the draw state reaches it through the
      // view's pointer.
      VKRenderer.surfaces[kVertexSid] = vertices;
      VKR_CommandEncoder_FillBuffer(enc, vertices, 0, 256, 0);
      gShaders[1].fig.psColorMask = 1;
      VKRenderer.shaders[kShaderId] = &gShaders[0];
      VKRenderer.shaders[kShaderId + 1] = &gShaders[1];
      VKRFixturePipeline::Install(&enc->current.key, modules);
      // Two contexts, so that BM_HostDrawContextSwitch can alternate between them while passing
      // the same draw state.
      cids[0] = VKR_HostOps_DefineContext(true);
      cids[1] = VKR_HostOps_DefineContext(true);

      // The order matters: clear everything, mark the id slots as unbound with 0xFFFFFFFF, then
      // fill in the few that are used. Zero alone would leave the unused slots naming id 0.
      memset(state.get(), 0, sizeof *state);
      for (Shim3DShaderBinding &s : state->shaders) {
         s.shaderId = 0xFFFFFFFFu;
      }
      for (Shim3DBufferBinding &v : state->vertexBuffers) {
         v.sid = 0xFFFFFFFFu;
      }
      state->shaders[SHIM3D_STAGE_VS].shaderId = kShaderId;
      state->shaders[SHIM3D_STAGE_PS].shaderId = kShaderId + 1;
      state->indexBuffer.sid = 0xFFFFFFFFu;
      state->uavSpliceIndex = 0xFFFFFFFFu;
      state->predication = {0xFFFFFFFFu, 0};
      state->topology = 1;
      state->renderStates.fillMode = 3;
      state->renderStates.cullMode = 1;
      state->renderStates.pixelAtHalfInteger = 1;
      state->renderStates.multiSampleMask = 0xFFFFFFFFu;
      // Covers the whole 64 x 64 target with the depth range 0 to 1.
      state->viewports[0] = {0, 0, 64, 64, 0, 1};
      state->renderTargetViews[0] = &view;
      layout.elements[0] = {0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
      layout.numElements = 1;
      layout.dxFlag = 1;
      state->elementLayout = &layout;
      // The stride of 8 is the size of the layout's single R32G32_FLOAT element.
      state->vertexBuffers[0] = {kVertexSid, 8, 0, 0};
      memset(dirty.get(), 0, sizeof *dirty);
      // The warm-up draw: it makes the encoder set up its targets and pipeline outside the timed
      // loop. If no pipeline is bound afterwards, Start reports failure, as the timed draws would
      // have nothing to draw with.
      VKR_Draw_Draw(cids[0], state.get(), dirty.get(), 3, 0);
      return enc->current.pipeline != VK_NULL_HANDLE;
   }
   // Callers also run this after a failed Start. A null dev means VKRenderer_Init failed, so there
   // is nothing to release.
   void Stop()
   {
      if (dev == nullptr) {
         return;
      }
      // The framebuffer is detached and the encoder synced first, because its current state and
      // its recorded commands may still refer to the view and surfaces destroyed below.
      VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VK.DestroyImageView(dev->device, view.vkView, VK.allocator);
      // The tables drop their pointers before the surface goes. The shader records are file-scope
      // objects, so clearing their entries is enough.
      VKRenderer.surfaces[kVertexSid] = nullptr;
      VKRenderer.shaders[kShaderId] = VKRenderer.shaders[kShaderId + 1] = nullptr;
      VKR_Surface_Destroy(dev, vertices);
      VKR_Surface_Destroy(dev, target);
      VKR_HostOps_DestroyContext(cids[0]);
      VKR_HostOps_DestroyContext(cids[1]);
      VKRFixturePipeline::Destroy(dev->device, modules);
      VKR_Draw_SetEncoderOps(nullptr);
      VKRenderer_Exit();
   }
};

// The loop shared by the two host-op benchmarks that stay on one context. body gets the draw's
// number, counted from 0, and may change the state or mark it dirty; it runs inside the timed
// region, so its own cost is part of the result.
template <typename Body> void HostDraws(benchmark::State &state, Body body)
{
   HostScene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer or pipeline");
      scene.Stop();
      return;
   }
   int64_t n = 0;
   for (auto _ : state) {
      body(scene, n);
      VKR_Draw_Draw(scene.cids[0], scene.state.get(), scene.dirty.get(), 3, 0);
      // n is raised before the test, so the first sync follows draw 4096 and not draw 1. The sync
      // is timed too, its cost spread over the draws of the buffer.
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(scene.enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

void BM_HostDrawNothingDirty(benchmark::State &state)
{
   HostDraws(state, [](HostScene &, int64_t) {});
}

void BM_HostDrawVertexOffset(benchmark::State &state)
{
   // Even draws use offset 0 and odd ones 24, which is three vertices of 8 bytes, so from the
   // second draw on the offset differs from the one before. The mark is set again for each draw
   // because a draw clears the marks it takes, and the count of 1 limits the change to slot 0.
   HostDraws(state, [](HostScene &s, int64_t n) {
      s.state->vertexBuffers[0].offset = (n & 1) ? 24 : 0;
      s.dirty->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      s.dirty->vertexBufferCount = 1;
   });
}

void BM_HostDrawContextSwitch(benchmark::State &state)
{
   HostScene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer or pipeline");
      scene.Stop();
      return;
   }
   int64_t n = 0;
   for (auto _ : state) {
      // Only the context id changes: even draws use cids[0], odd ones cids[1]. The warm-up draw
      // used cids[0], so the first switch comes at n = 1.
      VKR_Draw_Draw(scene.cids[n & 1], scene.state.get(), scene.dirty.get(), 3, 0);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(scene.enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

// The baseline uses the same scene, so Start's draw has already opened rendering and bound the
// pipeline in the command buffer that these raw calls go into.
void BM_BareBindAndDraw(benchmark::State &state)
{
   HostScene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer or pipeline");
      scene.Stop();
      return;
   }
   VKRCommandEncoder *enc = scene.enc;
   const VkDeviceSize offsets[2] = {0, 24};
   int64_t n = 0;
   for (auto _ : state) {
      // Read again for each draw, because a sync can put another command buffer in its place.
      VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
      VK.CmdBindVertexBuffers(cmd, 0, 1, &scene.vertices->buffer, &offsets[n & 1]);
      VK.CmdDraw(cmd, 3, 1, 0, 0);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         // Reopens rendering and binds the pipeline again.
         scene.dirty->flags = 0;
         Shim3D_InitRenderState(scene.dirty.get());
         // This host-op draw falls inside the timed region as well, once for every 4096 bare
         // draws.
         VKR_Draw_Draw(scene.cids[0], scene.state.get(), scene.dirty.get(), 3, 0);
      }
   }
   scene.Stop();
}

// The test peer's triangle as the device model sets it up: the renderer
// started with Shim3D over the host operations, the scene's SM4 shaders
// defined through Shim3D (translated to TARGI, then SPIR-V), the target, its
// view, the vertex buffer, element layout and state objects through the
// render-ops calls, the bindings in a DX context record taken in by a first
// draw.
struct ShimScene {
   std::unique_ptr<QEL3dDXContext> dx = std::make_unique<QEL3dDXContext>();
   std::unique_ptr<QEL3dDXContextDirty> dd = std::make_unique<QEL3dDXContextDirty>();
   // The shader words stay in members because dx->stages keeps raw pointers to them, which must
   // remain valid for as long as the scene draws.
   std::vector<uint32_t> vs = TestPeerScene_VertexShader();
   std::vector<uint32_t> ps = TestPeerScene_ColorPixelShader();
   std::vector<uint32_t> sids;
   int32_t cid = -1;
   int32_t shaders[2] = {-1, -1};
   int32_t rtv = -1, layout = -1, blend = -1, depth = -1, raster = -1;
   // Set once the render ops have started. Until then Stop does nothing; after that it tears down
   // even a scene whose Start failed halfway.
   bool started = false;

   // Creates a surface through the active render ops and notes its sid, so that Stop can destroy
   // it even when a later step of Start fails. For a buffer, w is the size in bytes and h is 1.
   uint32_t Define(uint16_t bindFlags, uint32_t format, uint32_t dimension, uint32_t w, uint32_t h)
   {
      const uint32_t sid = QELRenderOps_DefineSurfaceInternal(
          &gQELRenderOpsState.active, bindFlags, 0, dimension, 0, QEL3D_SURFACE_TYPE_REPLAY, format,
          1, 1, 0, 0, uint64_t(w) | uint64_t(h) << 32, 1, 1, 0);
      sids.push_back(sid);
      return sid;
   }
   bool Start()
   {
      VKRTest_LavapipeSettings();
      // Both hooks are replaced before the first render-ops call: the lock query answers true and
      // posted actions are dropped. Stop puts the hooks back with QELRenderOpsSeams_Reset.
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
      cid = QELRenderOps_DefineContext(true);
      constexpr uint32_t N = kTestPeerSceneSize;
      const uint32_t target = Define(QEL3D_SURFACE_BIND_RENDER_TARGET, SVGA3D_R8G8B8A8_UNORM,
                                     QEL3D_SURFACE_DIM_TEXTURE2D, N, N);
      const std::vector<uint8_t> vertices = TestPeerScene_VertexData(TESTPEER_SCENE_TRIANGLE);
      const uint32_t size = uint32_t(vertices.size());
      const uint32_t vb = Define(QEL3D_SURFACE_BIND_VERTEX_BUFFER, SVGA3D_BUFFER,
                                 QEL3D_SURFACE_DIM_BUFFER, size, 1);
      // The vertex data goes up as a single row: the box is size x 1 x 1, so row pitch, slice
      // pitch and total size are all the same number.
      QELRenderOpsImage img = {vb, 0, 0};
      QELRenderOpsTransfer t{};
      t.box = {0, 0, 0, size, 1, 1};
      t.memory = const_cast<uint8_t *>(vertices.data());
      t.sizeInBytes = t.rowPitch = t.slicePitch = size;
      t.format = SVGA3D_BUFFER;
      if (cid < 0 || !QELRenderOps_UploadSysMemToSurface(vertices.data(), &img, 0, &t)) {
         return false;
      }
      QEL3dDXContext_Init(dx.get());
      memset(dd.get(), 0, sizeof *dd);
      const std::vector<uint32_t> *code[2] = {&vs, &ps};
      // s serves both as index and as shader type: 0 is the vertex shader, 1 the pixel shader.
      for (uint32_t s = 0; s < 2; s++) {
         shaders[s] =
             QELRenderOpsCall_DXDefineShader(s, uint32_t(code[s]->size() * 4), code[s]->data());
         dx->stages[s] = {};
         dx->stages[s].shaderId = shaders[s];
         // Despite its name, this field receives the code size in bytes, the same figure that went
         // to QELRenderOpsCall_DXDefineShader.
         dx->stages[s].shaderFlags = uint32_t(code[s]->size() * 4);
         dx->stages[s].shaderData = code[s]->data();
      }
      QELDXRTViewDesc rt{};
      rt.format = SVGA3D_R8G8B8A8_UNORM;
      rt.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      rt.tex.arraySize = 1;
      rtv = QELRenderOpsCall_DXDefineRenderTargetView(target, &rt);
      // The second element starts at byte 8, right after the two floats of the first, and its four
      // floats end at byte 24.
      const QELDXInputElement elements[2] = {{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                             {0, 8, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1}};
      layout = QELRenderOpsCall_DXDefineElementLayout(2, elements);
      QELDXBlendStateDesc b{};
      for (QELDXBlendTarget &bt : b.targets) {
         bt = {0, 2, 1, 1, 2, 1, 1, 0xF, 0, 0, {0, 0}};
      }
      blend = QELRenderOpsCall_DXDefineBlendState(&b);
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
      // A negative id means that a definition failed. They are checked together here, before any
      // of them is written into the context record.
      if (shaders[0] < 0 || shaders[1] < 0 || rtv < 0 || layout < 0 || blend < 0 || depth < 0 ||
          raster < 0) {
         return false;
      }
      dx->elementLayoutId = layout;
      dx->vertexBuffers[0] = {int32_t(vb), kTestPeerSceneVertexStride, 0, size};
      dx->topology = 1;
      dx->renderTargetViewIds[0] = rtv;
      dx->viewports[0] = {0, 0, float(N), float(N), 0, 1};
      dx->viewportCount = 1;
      dx->blendStateId = blend;
      dx->sampleMask = 0xFFFFFFFFu;
      dx->depthStencilStateId = depth;
      dx->rasterizerStateId = raster;
      // Each group of bindings filled in above is marked, so that the first draw takes them all
      // in.
      dd->flags = QEL3D_DXDIRTY_SHADERS | QEL3D_DXDIRTY_ELEMENTLAYOUT | QEL3D_DXDIRTY_VERTEXINDEX |
                  QEL3D_DXDIRTY_TOPOLOGY | QEL3D_DXDIRTY_RENDERTARGETS | QEL3D_DXDIRTY_VIEWPORTS |
                  QEL3D_DXDIRTY_BLENDSTATE | QEL3D_DXDIRTY_DEPTHSTENCILSTATE |
                  QEL3D_DXDIRTY_RASTERIZERSTATE;
      // Bits 0 and 1 stand for the two stages set in the loop above; the counts of 1 cover slot 0
      // of each array.
      dd->shaderStages = 0x3;
      dd->vertexBufferCount = dd->renderTargetCount = dd->viewportCount = 1;
      // Takes in the marked bindings before timing starts. The benchmark passes the same dd
      // afterwards and adds no marks to it.
      QELRenderOpsCall_DXDraw(cid, dx.get(), dd.get(), 3, 0);
      return VKRenderer.device->encoder->current.pipeline != VK_NULL_HANDLE;
   }
   void Stop()
   {
      if (!started) {
         return;
      }
      // Synced first, as recorded draws may still use the objects destroyed below. Those go while
      // the render ops are still started and installed, because the destroy calls depend on them.
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      QELRenderOpsCall_DXDestroyRasterizerState(raster);
      QELRenderOpsCall_DXDestroyDepthStencilState(depth);
      QELRenderOpsCall_DXDestroyBlendState(blend);
      QELRenderOpsCall_DXDestroyElementLayout(layout);
      QELRenderOpsCall_DXDestroyRenderTargetView(rtv);
      for (int32_t id : shaders) {
         QELRenderOpsCall_DXDestroyShader(id);
      }
      for (uint32_t sid : sids) {
         QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, sid);
      }
      if (cid >= 0) {
         QELRenderOps_DestroyContext(cid);
      }
      VKR_RenderOps_Stop();
      QELRenderOps_InstallOps(nullptr);
      gQELRenderOpsState.opsSet = 0;
      QELRenderOpsSeams_Reset();
   }
};

void BM_ShimDXDrawNothingDirty(benchmark::State &state)
{
   ShimScene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   // Fetched only after Start, which is what brings the device and its encoder into being.
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   int64_t n = 0;
   for (auto _ : state) {
      // Passes through the render-ops call and Shim3D before reaching the host operation. Compared
      // with BM_HostDrawNothingDirty it also has real shader binding, so the gap between the two
      // is more than the cost of the extra layers.
      QELRenderOpsCall_DXDraw(scene.cid, scene.dx.get(), scene.dd.get(), 3, 0);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

// Each benchmark is registered under its function's name. The table in main repeats those names as
// strings, so a renamed function has to be changed there too.
BENCHMARK(BM_HostDrawNothingDirty)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HostDrawVertexOffset)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HostDrawContextSwitch)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ShimDXDrawNothingDirty)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BareBindAndDraw)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv)
{
   VKRBench_StartLavapipe();
   // Each entry holds a label, the measured benchmark and its baseline, which is the bare loop in
   // all four.
   return BenchRatio_Main(argc, argv,
                          {
                              {"host-op draw, nothing dirty vs bare bind and draw",
                               "BM_HostDrawNothingDirty", "BM_BareBindAndDraw"},
                              {"host-op draw, one vertex offset changed vs bare bind and draw",
                               "BM_HostDrawVertexOffset", "BM_BareBindAndDraw"},
                              {"host-op draw, context switch every draw vs bare bind and draw",
                               "BM_HostDrawContextSwitch", "BM_BareBindAndDraw"},
                              {"DXDraw through Shim3D, guest shaders, nothing dirty vs bare bind "
                               "and draw",
                               "BM_ShimDXDrawNothingDirty", "BM_BareBindAndDraw"},
                          });
}
