// Fuzzes the replay's peer data path through the ring and the production
// command table, against the in-memory renderer (harness:
// replayFuzzHarness.h): the image uploads and downloads, the async buffers,
// the shared-surface blits, the screen commands and the end of frame.
// Data-buffer handles from the decoder land inside the data channel (small
// words) or anywhere (raw words: the channel's stop ends the input). The
// first input byte's low bit gives the renderer QEL capability 9 (fenced
// async readbacks) for that input; screen slot 1 has a 32 x 16 backing
// surface. A transfer, fill or copy the in-memory renderer finds outside an
// image or outside its host memory is a finding.
#include <cstdio>

#include "renderers/testsupport/memRenderer.h"
#include "role/replay/fuzz/replayFuzzHarness.h"
#include "role/replay/replayFifoScreen.h"

namespace {

// The image commands, with the surface define and destroy so that inputs
// can make surfaces of their own.
constexpr uint32_t kIds[] = {
   1267, 1041,
   // control indices
   1, 4, 23, 24, 34, 36, 50, 55, 65, 67, 73, 74, 76, 82,
   37, 38, 39, 40, 41, 81,                  // async buffers
   68, 70, 71, 72, 77, 78, 79, 80,          // shared surfaces (and the fence after them), screens
};

MemRenderer *gMemory;
uint32_t gCapMask;
QELReplayScreen gScreens[kQELReplayScreenSlots];

// Shared-surface ids are the renderer's to check (the replay keeps no record
// of them): the table takes the in-memory renderer's slots but lets a
// destroy of an id it never made pass.
QELRenderOps gTable;

void InstallMemory(void)
{
   gMemory = new MemRenderer();
   gTable = *gMemory->Table();
   gTable.DestroySharedSurfaceHandle = [](uint32_t) {};
   QELRenderOps_SetOps(&gTable);
}

// The capability of this input, and the screen services: no screen backend
// (defining or destroying a screen stops), slot 1 backed by a render-ops
// surface of its own.
void PrologueData(void)
{
   PutSVGA(1267, {5, 0, 0, 44, 1, 0, 0, 0, 0, 32, 16, 1, 1, 0});  // NV12
   gMemory->qelCapMask = gCapMask;
   QELRenderOps_CacheQELCaps();
   for (QELReplayScreen &s : gScreens) {
      s = QELReplayScreen{0, -1, 0, 0, nullptr};
   }
   uint32_t sid = QELRenderOps_DefineSurfaceInternal(QELRenderOps_Active(), 0, 0, 2, 0, QEL3D_SURFACE_TYPE_SVGA_SCREEN,
                                                     2, 1, 1, 0, 0, uint64_t(16) << 32 | 32, 1, 1, 0);
   gScreens[1] = QELReplayScreen{1, int32_t(sid), 32, 16, nullptr};
   ReplayScreen_SetHooks(ReplayScreenHooks{
      gScreens, [] {}, [] {}, [](uint32_t) -> SWBScreen * { return nullptr; },
      [](const SWBScreenDef *) { Panic("SWBScreen: no screen definition\n"); },
      [](SWBScreen *) { Panic("SWBScreen: no screen destruction\n"); }, [](uint32_t, const QRect *) {},
      [](uint32_t, uint32_t sid) {
         if (sid != 0xFFFFFFFFu) {
            Panic("SWBScreenComp: no screen surface\n");
         }
      },
      [] {}});
}

bool NoBadTransfer(void)
{
   QELRenderOps_DestroySurfaceInternal(QELRenderOps_Active(), uint32_t(gScreens[1].rendererSid));
   gScreens[1] = QELReplayScreen{0, -1, 0, 0, nullptr};
   if (gMemory->badCalls != 0) {
      fprintf(stderr, "in-memory renderer: %s\n", gMemory->firstBadCall.c_str());
      return false;
   }
   return true;
}

QELRenderOpsCaps CapsData(void)
{
   QELRenderOpsCaps caps{};
   caps.has3D = 1;
   caps.maxTextureSize = 1024;
   caps.maxVolumeExtent = 64;
   caps.maxConstantBuffers = 14;
   caps.sm41 = caps.sm5 = caps.multisample2x = caps.multisample4x = 1;
   return caps;
}

const ReplayFuzzTarget kTarget = {kIds, InstallMemory, CapsData(), PrologueData, NoBadTransfer, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   gCapMask = (data[0] & 1) ? 1u << 9 : 0;
   return ReplayFuzz_RunOne(kTarget, data + 1, size - 1);
}
