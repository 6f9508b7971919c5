// Fuzzes the replay's image upload and download commands through the ring
// and the production command table, against the in-memory renderer
// (harness: replayFuzzHarness.h). Data-buffer handles from the decoder land
// inside the data channel (small words) or anywhere (raw words: the channel's
// stop ends the input). A transfer the in-memory renderer finds outside an
// image or outside its host memory is a finding.
#include <cstdio>

#include "renderers/testsupport/memRenderer.h"
#include "role/replay/fuzz/replayFuzzHarness.h"

namespace {

// The image commands, with the surface define and destroy so that inputs
// can make surfaces of their own.
constexpr uint32_t kIds[] = {
   1267, 1041,
   // control indices
   1, 4, 23, 24, 34, 36, 50, 55, 65, 67, 73, 74, 76, 82,
};

MemRenderer *gMemory;

void InstallMemory(void)
{
   gMemory = new MemRenderer();
   QELRenderOps_SetOps(gMemory->Table());
}

// A planar video surface beside the shared prologue's.
void PrologueData(void)
{
   PutSVGA(1267, {5, 0, 0, 44, 1, 0, 0, 0, 0, 32, 16, 1, 1, 0});  // NV12
}

bool NoBadTransfer(void)
{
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
   return ReplayFuzz_RunOne(kTarget, data, size);
}
