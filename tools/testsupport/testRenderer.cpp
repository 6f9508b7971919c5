// A stand-in renderer for process tests of the program while no real 3D
// renderer is linked: it takes the Vulkan row of the registry, reports a
// capable 3D renderer and completes every fence at once. It draws nothing.
#include <atomic>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsCaps.h"

namespace {

std::atomic<uint64_t> gFence{0};

bool Start(QELRenderOpsCaps *caps)
{
   *caps = QELRenderOpsCaps{};
   caps->has3D = 1;
   caps->maxPointSize = 63.0f;
   caps->maxTextureSize = 16384;
   caps->maxVolumeExtent = 2048;
   caps->maxAnisotropy = 16;
   caps->maxConstantBuffers = 14;
   caps->sm41 = 1;
   caps->sm5 = 1;
   caps->multisample2x = 1;
   caps->multisample4x = 1;
   return true;
}

void Stop(void) {}
bool QueryQELCap(uint32_t) { return false; }
uint64_t InsertFenceAndFlush(void) { return ++gFence; }
void SyncToFence(uint64_t) {}
bool HasFencePassed(uint64_t) { return true; }

QELRenderOps MakeTable()
{
   QELRenderOps ops{};
   ops.Start = Start;
   ops.Stop = Stop;
   ops.QueryQELCap = QueryQELCap;
   ops.InsertFenceAndFlush = InsertFenceAndFlush;
   ops.SyncToFence = SyncToFence;
   ops.HasFencePassed = HasFencePassed;
   return ops;
}

}  // namespace

extern const QELRenderOps VKRRenderOps;
const QELRenderOps VKRRenderOps = MakeTable();
