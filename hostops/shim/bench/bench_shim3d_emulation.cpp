// Cost of Shim3D's emulations on the CPU side, each against a baseline in the
// same run:
//  - DXDraw with wide lines on and a line width under the threshold, against
//    wide lines off (what the per-draw check costs), on a no-op host;
//  - a drawn video blit on the fake host, against Shim3D_StretchBlt's plain
//    path (one host stretch blit) on the same host.
#include <benchmark/benchmark.h>


#include "hostops/shim/bench/shimBenchHost.h"
#include "hostops/shim/shim3d.h"
#include "hostops/shim/testsupport/fakeHostOps.h"
#include "hostops/shim/testsupport/shimTestRenderOps.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "lib/svga/svga3dFormatTable.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "tools/testsupport/benchRatio.h"

namespace {

const HostOps kNoOpHost = ShimBench_DrawingHost();

// kNone holds only until the first Use. kFake runs on the recording fake host, the two line modes
// on the no-op host.
enum class Mode { kNone, kWideLines, kNoWideLines, kFake };

SpyRenderOps *gSpy;
FakeHostOps *gFake;
HostOps gFakeTable;
QELRenderOps gTable;
Mode gMode = Mode::kNone;
QEL3dDXContext gDX;
QEL3dDXContextDirty gDirty;
int32_t gCid;
uint32_t gSrc, gDst;

// Shim3D restarted for a benchmark's settings and host.
void Use(Mode mode)
{
   // The benchmark library may call a function several times while it settles the iteration count;
   // repeated calls in the same mode keep the running setup.
   if (gMode == mode) {
      return;
   }
   // The first call does the setup that lasts for the whole process. Later mode changes only stop
   // Shim3D, so that it can start again below.
   if (gMode == Mode::kNone) {
      gQELRenderOpsSeams.glLockHeld = ShimBench_GLHeld;
      QELRenderOps_PowerOn();
      gSpy = new SpyRenderOps();
      gSpy->keepCalls = false;
      gFake = new FakeHostOps();
      gFake->consumeDirty = true;
      gFakeTable = FakeHostOps::Table();
      gTable = ShimTestRenderOps_Table();
      QELRenderOps_SetOps(&gTable);
   } else {
      Shim3D_Stop();
   }
   gMode = mode;
   // Both settings are rewritten on every mode change, while Shim3D is stopped, so nothing carries
   // over from the previous benchmark.
   QELConfig.qel_shim_wideLines = mode == Mode::kWideLines;
   QELConfig.qel_shim_enableVideoBlitter = mode == Mode::kFake;
   Shim3D_Start(mode == Mode::kFake ? &gFakeTable : &kNoOpHost, nullptr);
   if (mode == Mode::kFake) {
      // The size argument packs the width into the low 32 bits and the height into the high 32:
      // 256 x 128 becomes 0x0000008000000100.
      auto surface = [](uint32_t format) {
         return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), QEL3D_SURFACE_BIND_RENDER_TARGET |
                                                                               QEL3D_SURFACE_BIND_SHADER_RESOURCE,
                                                   0, QEL3D_SURFACE_DIM_TEXTURE2D, 0, QEL3D_SURFACE_TYPE_SHIM, format,
                                                   1, 1, 0, 0, uint64_t(256) | uint64_t(128) << 32, 1, 1, 0);
      };
      gSrc = surface(SVGA3D_R8G8B8A8_UNORM);
      gDst = surface(SVGA3D_B8G8R8A8_UNORM);
      // The blits need only the two surfaces, so no context is defined in this mode.
      return;
   }
   gCid = Shim3D_DefineContext(true);
   QEL3dDXContext_Init(&gDX);
   gDX.topology = 3; // a line list at the default width of 1
   gDirty = {};
   gDirty.flags = QEL3D_DXDIRTY_TOPOLOGY;
   // This untimed draw delivers the topology mark, so the timed draws can start with nothing
   // marked.
   QELRenderOpsCall_DXDraw(gCid, &gDX, &gDirty, 2, 0);
}

void BM_DXDrawLinesWideLinesOff(benchmark::State &state)
{
   Use(Mode::kNoWideLines);
   for (auto _ : state) {
      // Clearing the record is part of the timed work in both line benchmarks, so it weighs
      // equally on each side of the ratio.
      gDirty = {};
      QELRenderOpsCall_DXDraw(gCid, &gDX, &gDirty, 2, 0);
   }
}
BENCHMARK(BM_DXDrawLinesWideLinesOff);

void BM_DXDrawLinesWideLinesOnUnderThreshold(benchmark::State &state)
{
   // The loop matches the baseline's; only the wide-lines setting differs, and the width stays at
   // its default of 1.
   Use(Mode::kWideLines);
   for (auto _ : state) {
      gDirty = {};
      QELRenderOpsCall_DXDraw(gCid, &gDX, &gDirty, 2, 0);
   }
}
BENCHMARK(BM_DXDrawLinesWideLinesOnUnderThreshold);

void BM_StretchBltPlain(benchmark::State &state)
{
   Use(Mode::kFake);
   const QELRenderOpsImage s = {gSrc, 0, 0}, d = {gDst, 0, 0};
   // Source and destination share one box, so the blit does not scale.
   const QELRenderOpsBox box = {0, 0, 0, 256, 128, 1};
   for (auto _ : state) {
      Shim3D_StretchBlt(&s, &d, &box, &box, 1);
      // The fake host records its calls; emptying the list each time keeps it from growing with
      // the iteration count.
      gFake->calls.clear();
   }
}
BENCHMARK(BM_StretchBltPlain);

void BM_VideoBltDrawn(benchmark::State &state)
{
   Use(Mode::kFake);
   const QELRenderOpsVideoImage d = {gDst, 0, 0, 1};
   QELRenderOpsVideoBltOutput out = {};
   out.targetRect = {0, 0, 0, 256, 128, 1};
   QELRenderOpsVideoBltStream stream = {};
   // The surfaces and the 256 x 128 area are those of the plain blit, so the ratio compares the
   // two paths on equal work.
   stream.source = {gSrc, 0, 0, 1};
   stream.srcRect = {0, 0, 0, 256, 128, 1};
   stream.dstRect = {0, 0, 0, 256, 128, 1};
   stream.rotation = 1; // drawn, not copied
   for (auto _ : state) {
      Shim3D_VideoBlt(&d, 0, &out, 1, &stream);
      gFake->calls.clear();
   }
}
BENCHMARK(BM_VideoBltDrawn);

} // namespace

int main(int argc, char **argv)
{
   // Each entry holds a label, the measured benchmark and its baseline. The names must match the
   // registered functions exactly.
   return BenchRatio_Main(
       argc, argv,
       {
           {"DXDraw of lines, wide lines on under the threshold vs off",
            "BM_DXDrawLinesWideLinesOnUnderThreshold", "BM_DXDrawLinesWideLinesOff"},
           {"drawn video blit vs plain stretch blit, fake host", "BM_VideoBltDrawn",
            "BM_StretchBltPlain"},
       });
}
