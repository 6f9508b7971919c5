// Draw preparation of a DX context: the fast path (every wanted bit valid)
// against a full preparation of the same context (all bits cleared, every
// stage and constant-buffer slot marked, each iteration) in the same run;
// the ratio is printed.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXPrepare.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// The same three words serve as the code of both shader types below; sizeof kCode passes their
// size in bytes, 12, not a word count.
constexpr uint32_t kCode[] = {0x00010040, 3, 0x0100003E};

// Puts 1, the id the Scene's context is defined with, into the upper 16 bits and the object id
// into the lower ones: K(20) is 0x10014. An id of 0x10000 or more would run into the upper half.
constexpr uint32_t K(uint32_t id) { return 1u << 16 | id; }

// Defines and loads a surface whose shape follows from its format: 37 gives 4096 x 1, any other
// value 64 x 64. The Scene ignores the returned pointer and refers to surfaces by sid.
QSVGASurface *Surface(uint32_t sid, uint32_t format)
{
   QSVGASurfaceDef d{};
   d.format = format;
   d.numMipLevels = 1;
   d.size = {format == 37 ? 4096u : 64u, format == 37 ? 1u : 64u, 1};
   d.pitchMarker = -1;
   d.arraySize = 1;
   QSVGASurface *s = QSVGASurface_Define(sid, &d);
   QSVGASurface_Load(s);
   return s;
}

// A context with what a typical draw binds: a layout, two vertex buffers
// and an index buffer, four constant buffers per graphics stage, vertex and
// pixel shaders, the three states, two samplers, four shader-resource views,
// two render targets and a depth view.
struct Scene {
   SpyRenderOps spy;
   QELRenderOps table{};
   SVGADXContext *c = nullptr;
   QELDXElementLayoutDesc layout{};
   QELDXBlendStateDesc blend{};
   QELDXDepthStencilStateDesc depth{};
   QELDXRasterizerStateDesc raster{};
   QELDXSamplerStateDesc sampler{};

   // Builds bottom up: hooks and operation table, then the device tables, then the context, then
   // surfaces before the views that name them. Each object is defined and loaded before the
   // closing preparation, so that call finds the whole set in place.
   Scene()
   {
      // The hooks answer for an environment the benchmark lacks: the lock is reported as held and
      // posted actions are dropped.
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      SVGA3d_InitTables(true);
      // The capability is set before the DX tables and the context are made.
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
      SVGADX_InitTables();
      c = SVGA_DefineDXContext(1);
      SVGA_LoadDXContext(c);
      gReplayFifoCurDXContext = c;
      // Eleven buffers: 10 and 11 for vertices, 12 for indices, 13 to 16 for the constants of
      // stage 1 and 17 to 20 for those of stage 2.
      for (uint32_t sid = 10; sid < 21; sid++) {
         Surface(sid, 37);
      }
      // Seven 64 x 64 surfaces: 30 to 33 back the shader-resource views, 34 and 35 the render
      // targets, 36 the depth view.
      for (uint32_t sid = 30; sid < 37; sid++) {
         Surface(sid, 2);
      }
      SVGA_LoadDXElementLayout(SVGA_DefineDXElementLayout(K(1), &layout));
      c->elementLayoutId = K(1);
      c->vertexBufferSids[0] = 10;
      c->vertexBufferSids[1] = 11;
      c->indexBufferSid = 12;
      for (uint32_t slot = 0; slot < 4; slot++) {
         c->stages[1].constantBufferSids[slot] = 13 + slot;
         c->stages[2].constantBufferSids[slot] = 17 + slot % 4;
      }
      // The shader type doubles as the index into the stages, so type 2 gets id K(12) in
      // stages[2].
      for (uint32_t type : {1u, 2u}) {
         SVGA_LoadDXShader(SVGA_DefineDXShader(1, K(10 + type), type, kCode, sizeof kCode));
         c->stages[type].shaderId = K(10 + type);
      }
      SVGA_LoadDXBlendState(SVGA_DefineDXBlendState(K(20), &blend));
      SVGA_LoadDXDepthStencil(SVGA_DefineDXDepthStencil(K(21), &depth));
      SVGA_LoadDXRasterizerState(SVGA_DefineDXRasterizerState(K(22), &raster));
      c->blendStateId = K(20);
      c->depthStencilStateId = K(21);
      c->rasterizerStateId = K(22);
      for (uint32_t slot = 0; slot < 2; slot++) {
         SVGA_LoadDXSampler(SVGA_DefineDXSampler(K(23 + slot), &sampler));
         c->stages[2].samplerIds[slot] = K(23 + slot);
      }
      QELDXSRViewDesc srd{};
      for (uint32_t slot = 0; slot < 4; slot++) {
         SVGADXSRView *v = SVGA_DefineDXSRView(K(40 + slot), 30 + slot, &srd);
         c->stages[2].shaderResourceViewIds[slot] = K(40 + slot);
         // Unlike the other views, these are loaded and bound in one call, which therefore needs
         // the context, the stage and the slot.
         SVGA_LoadAndBindDXSRView(v, c, 2, slot);
      }
      QELDXRTViewDesc rtd{};
      for (uint32_t slot = 0; slot < 2; slot++) {
         SVGA_LoadDXRTView(SVGA_DefineDXRTView(K(50 + slot), 34 + slot, &rtd));
         c->renderTargetViewIds[slot] = K(50 + slot);
      }
      QELDXDSViewDesc dsd{};
      dsd.format = 134;
      SVGA_LoadDXDSView(SVGA_DefineDXDSView(K(52), 36, &dsd));
      c->depthStencilViewId = K(52);
      c->state.topology = 4;
      // This preparation also leaves the context in the state the fast path starts from. Aborting
      // on failure keeps the benchmarks from timing a context that cannot be prepared.
      if (!SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW)) {
         std::abort();
      }
   }
};

// The Scene is built on the first call, which both benchmarks make ahead of their timed loop, and
// is then shared by them.
Scene &Get(void)
{
   static Scene s;
   return s;
}

void BM_PrepareDXContextValid(benchmark::State &state)
{
   SVGADXContext *c = Get().c;
   for (auto _ : state) {
      benchmark::DoNotOptimize(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   }
}
BENCHMARK(BM_PrepareDXContextValid);

void BM_PrepareDXContextFull(benchmark::State &state)
{
   SVGADXContext *c = Get().c;
   for (auto _ : state) {
      // Clears the nineteen low bits, so that the next call cannot reuse an earlier preparation.
      // The clearing is part of the measured time.
      SVGADX_ClearContextValidBits(c, 0x7FFFF);
      benchmark::DoNotOptimize(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   }
   // The loop discards its results, so one more call after it checks that the context can still be
   // prepared and reports an error if not.
   if (!SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW)) {
      state.SkipWithError("the full preparation failed");
   }
}
BENCHMARK(BM_PrepareDXContextFull);

} // namespace

int main(int argc, char **argv)
{
   // Benchmarks are named here by string, so renaming a function means changing its entry too.
   return BenchRatio_Main(
       argc, argv,
       {
           {"full preparation vs fast path", "BM_PrepareDXContextFull", "BM_PrepareDXContextValid"},
       });
}
