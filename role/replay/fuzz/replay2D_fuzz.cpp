// Fuzzes the replay's 2D operation commands through the ring and the
// production command table, against the in-memory renderer that borrows the
// render-ops software fallbacks (harness: replayFuzzHarness.h). A write past
// any image (its guard bytes changed) is a finding.
#include "public/qelRenderOpsCaps.h"
#include "renderers/testsupport/memRenderer.h"
#include "role/replay/fuzz/replayFuzzHarness.h"

namespace {

// The 2D control commands and the retired logic-op ids, with the surface
// define and destroy so that inputs can make surfaces of their own.
constexpr uint32_t kIds[] = {
   1085, 1086, 1087, 1088, 1089, 1267, 1041,
   // control indices
   21, 26, 27, 28, 29, 32, 35, 53,
};

MemRenderer *gMemory;

void InstallMemory(void)
{
   gMemory = new MemRenderer(MemRenderer::Mode::Fallbacks);
   QELRenderOps_SetOps(gMemory->Table());
}

// A palette-index surface and a 16-bit one beside the shared prologue's.
void Prologue2D(void)
{
   PutSVGA(1267, {5, 0, 0, 97, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0}); // P8
   PutSVGA(1267, {6, 0, 0, 3, 1, 0, 0, 0, 0, 32, 16, 1, 1, 0});  // R5G6B5
}

bool GuardsIntact(void)
{
   return gMemory->GuardsIntact();
}

QELRenderOpsCaps Caps2D(void)
{
   QELRenderOpsCaps caps{};
   caps.has3D = 1;
   caps.maxTextureSize = 1024;
   caps.maxVolumeExtent = 64;
   caps.maxConstantBuffers = 14;
   caps.sm41 = caps.sm5 = caps.multisample2x = caps.multisample4x = 1;
   return caps;
}

const ReplayFuzzTarget kTarget = {kIds, InstallMemory, Caps2D(), Prologue2D, GuardsIntact, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   // Both paths of the colour key and the palette: QEL cap 0 (and cap 5, the
   // change map's reference copy) from the input's first byte.
   if (gMemory != nullptr && size > 0) {
      gMemory->qelCapMask = (data[0] & 1 ? 1u : 0u) | (data[0] & 2 ? 1u << 5 : 0u);
   }
   return ReplayFuzz_RunOne(kTarget, data, size);
}
