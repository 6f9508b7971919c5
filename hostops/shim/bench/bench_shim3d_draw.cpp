// Cost of the DX road of a draw: DXDraw through its render-ops call function
// into Shim3D and onto a no-op host draw, with nothing marked (on one context,
// and switching between two), with 3 DX dirty bits and with all 18, each
// against a direct call of that host op in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "hostops/shim/bench/shimBenchHost.h"
#include "hostops/shim/shim3d.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "tools/testsupport/benchRatio.h"

namespace {

const HostOps kBenchHost = ShimBench_DrawingHost();

QELRenderOps gTable{};
QEL3dDXContext gDX;
QEL3dDXContextDirty gDirty;
int32_t gCid;
QEL3dDXContext gDX2;
int32_t gCid2;

struct Setup {
   Setup()
   {
      gQELRenderOpsSeams.glLockHeld = ShimBench_GLHeld;
      QELRenderOps_PowerOn();
      gTable.DefineContext = Shim3D_DefineContext;
      gTable.DestroyContext = Shim3D_DestroyContext;
      gTable.DXDraw = Shim3D_DXDraw;
      QELRenderOps_SetOps(&gTable);
      Shim3D_Start(&kBenchHost, nullptr);
      gCid = Shim3D_DefineContext(true);
      QEL3dDXContext_Init(&gDX);
      gDX.topology = 1;
      gDX.viewportCount = 1;
      for (int s = 0; s < 6; s++) {
         gDX.stages[s].shaderId = s;
      }
      gCid2 = Shim3D_DefineContext(true);
      gDX2 = gDX;
   }
} gSetup;

// The record as the device model leaves it before a draw; the call function
// clears it afterwards, so it is set again each iteration.
void MarkDirty(uint32_t flags)
{
   gDirty = {};
   gDirty.flags = flags;
   gDirty.shaderStages = 0x3;
   gDirty.viewportCount = 1;
   gDirty.renderTargetCount = 1;
   gDirty.vertexBufferCount = 2;
   gDirty.constantBufferStages = 0x3;
   gDirty.shaderResourceStages = 0x3;
   gDirty.samplerStages = 0x3;
   for (int s = 0; s < 2; s++) {
      gDirty.stages[s].constantBufferBindings = 0x3;
      gDirty.stages[s].samplers = 0x3;
      gDirty.stages[s].shaderResourceViews[0] = 0x3;
   }
}

void BM_HostDrawDirect(benchmark::State &state)
{
   Shim3DContext *ctx = Shim3D_GetContext(uint32_t(gCid));
   for (auto _ : state) {
      kBenchHost.Draw(uint32_t(gCid), Shim3DContext_DrawState(ctx), Shim3DContext_DirtyState(ctx), 3,
                      0);
   }
}
BENCHMARK(BM_HostDrawDirect);

// The settled scene's draw: the device model marked nothing since the last.
void BM_DXDrawNothing(benchmark::State &state)
{
   gDirty = {};
   for (auto _ : state) {
      QELRenderOpsCall_DXDraw(gCid, &gDX, &gDirty, 3, 0);
   }
}
BENCHMARK(BM_DXDrawNothing);

// Nothing marked, every draw on the other of two contexts.
void BM_DXDrawSwitch(benchmark::State &state)
{
   gDirty = {};
   uint32_t n = 0;
   for (auto _ : state) {
      n ^= 1;
      QELRenderOpsCall_DXDraw(n != 0 ? gCid2 : gCid, n != 0 ? &gDX2 : &gDX, &gDirty, 3, 0);
   }
}
BENCHMARK(BM_DXDrawSwitch);

void BM_DXDraw3Bits(benchmark::State &state)
{
   for (auto _ : state) {
      MarkDirty(QEL3D_DXDIRTY_SHADERS | QEL3D_DXDIRTY_TOPOLOGY | QEL3D_DXDIRTY_VIEWPORTS);
      QELRenderOpsCall_DXDraw(gCid, &gDX, &gDirty, 3, 0);
   }
}
BENCHMARK(BM_DXDraw3Bits);

void BM_DXDrawAll18Bits(benchmark::State &state)
{
   for (auto _ : state) {
      MarkDirty(QEL3D_DXDIRTY_ALL);
      QELRenderOpsCall_DXDraw(gCid, &gDX, &gDirty, 3, 0);
   }
}
BENCHMARK(BM_DXDrawAll18Bits);

} // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(
       argc, argv,
       {
           {"DXDraw with nothing marked vs the host draw", "BM_DXDrawNothing", "BM_HostDrawDirect"},
           {"DXDraw switching contexts, nothing marked, vs the host draw", "BM_DXDrawSwitch",
            "BM_HostDrawDirect"},
           {"DXDraw with 3 dirty bits vs the host draw", "BM_DXDraw3Bits", "BM_HostDrawDirect"},
           {"DXDraw with all 18 dirty bits vs the host draw", "BM_DXDrawAll18Bits",
            "BM_HostDrawDirect"},
       });
}
