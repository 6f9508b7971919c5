// corvel-spy: corvel with the call-logging spy table in the Vulkan row, for
// process tests that check which render operations a command stream makes.
// The spy reports a DX-capable 3D renderer (DX context, SM4.1, SM5, no QEL
// cap), passes every fence at once and writes one line per call to the file
// CORVEL_SPY_LOG names: the slot's name and number, its arguments, and for
// DX draws the bound ids and the dirty record. GetQueryResult answers 0x5157
// in the result's first four bytes.
//
// CORVEL_SPY_QELCAPS (a number, 0x prefix for hex) is the QEL capability mask
// the renderer reports. With CORVEL_SPY_MEM set (not empty), the Vulkan row
// takes the in-memory fallback renderer instead of the spy: it keeps surface
// contents and emulates async buffers, so process tests can read back what
// they uploaded; nothing is logged then.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/qelbase/id.h"
#include "platform/qelbase/unicode.h"
#include "public/qel3dContext.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsCaps.h"
#include "renderers/testsupport/memRenderer.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/common/qelRoleMain.h"
#include "swb/renderMain.h"

namespace {

constexpr int32_t kVulkanRow = 9;
constexpr uint32_t kSpyQueryResult = 0x5157;  // GetQueryResult's answer

std::mutex gSpyLock;
FILE *gSpyLog = nullptr;

void SpyFillCaps(QELRenderOpsCaps *caps)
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
}

bool IsDXDraw(uint32_t slot)
{
   return slot >= QELRO_SLOT_DXDraw && slot <= QELRO_SLOT_DXDrawAuto;
}

void SpyLogCall(const SpyCall &c)
{
   if (c.slot == QELRO_SLOT_Start && !c.args.empty() && c.args[0] != 0) {
      SpyFillCaps(reinterpret_cast<QELRenderOpsCaps *>(static_cast<uintptr_t>(c.args[0])));
   }
   std::lock_guard<std::mutex> hold(gSpyLock);
   if (c.slot == QELRO_SLOT_GetQueryResult && c.args.size() == 2 && c.args[1] != 0) {
      // Every query the spy answers holds at least the occlusion query's 4 bytes.
      memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(c.args[1])), &kSpyQueryResult, sizeof kSpyQueryResult);
   }
   if (gSpyLog == nullptr) {
      return;
   }
   fprintf(gSpyLog, "%s slot=%u args=", QELRenderOps_SlotName(c.slot), c.slot);
   for (size_t i = 0; i < c.args.size(); i++) {
      fprintf(gSpyLog, "%s%" PRIu64, i == 0 ? "" : ",", c.args[i]);
   }
   if (IsDXDraw(c.slot)) {
      QEL3dDXContext st = c.Pointee<QEL3dDXContext>(1);
      QEL3dDXContextDirty d = c.Pointee<QEL3dDXContextDirty>(2);
      fprintf(gSpyLog,
              " rtv0=%d blend=%d ds=%d rs=%d layout=%d vs=%d ps=%d vb0=%d stride=%u topology=%u"
              " dirty=0x%x vbcount=%u rtcount=%u",
              st.renderTargetViewIds[0], st.blendStateId, st.depthStencilStateId, st.rasterizerStateId,
              st.elementLayoutId, st.stages[0].shaderId, st.stages[1].shaderId,
              st.vertexBuffers[0].sid, st.vertexBuffers[0].stride, st.topology, d.flags,
              d.vertexBufferCount, d.renderTargetCount);
   }
   fputc('\n', gSpyLog);
   fflush(gSpyLog);
}

}  // namespace

int main(int argc, char **argv)
{
   Id_EndSuperUser(getuid());
   Unicode_Init(argc, &argv, nullptr);

   const char *caps = getenv("CORVEL_SPY_QELCAPS");
   const uint32_t capMask = caps != nullptr ? uint32_t(strtoul(caps, nullptr, 0)) : 0;
   const char *mem = getenv("CORVEL_SPY_MEM");
   if (mem != nullptr && mem[0] != '\0') {
      static MemRenderer fallback(MemRenderer::Mode::Fallbacks);
      fallback.qelCapMask = capMask;
      QELRenderMain_SetRendererTable(kVulkanRow, fallback.Table());
      QELRoleMain_Main(argc, argv);
   }
   static SpyRenderOps spy;
   static const QELRenderOps table = SpyRenderOps::Table();
   spy.completedUpTo = UINT64_MAX;  // fences pass at once
   spy.qelCapMask = capMask;
   spy.nextObjectId = 1;
   spy.keepCalls = false;
   const char *path = getenv("CORVEL_SPY_LOG");
   if (path != nullptr && path[0] != '\0') {
      gSpyLog = fopen(path, "w");
   }
   // Calls come from more than one thread; the spy keeps no history here.
   spy.onCall = [](const SpyCall &c) { SpyLogCall(c); };
   QELRenderMain_SetRendererTable(kVulkanRow, &table);
   QELRoleMain_Main(argc, argv);
}
