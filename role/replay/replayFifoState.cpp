/*
 * Builds the replay's global state, takes it down again and keeps the device model's tables in
 * shape between the two. Set-up clears gReplayFifo, derives the capabilities in gReplayFifoCaps,
 * creates the object tables and finishes with the command table. Clean-up goes through the same
 * tables in a fixed order and drops the initialised flag at its end. That flag also gates
 * rehashing, the fence sync and query completion, which do nothing while it is 0. The QELRole
 * functions are the device model's way back into the replay's fence and surface-save code.
 */
#include "role/replay/replayFifoState.h"
#include "role/replay/replayFifo2D.h"
#include "role/replay/replayFifoImage.h"
#include "role/replay/replayFifoAsync.h"
#include "role/replay/replayFifoScreen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dDevCaps.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/replayFence.h"
#include "role/svga/cmd/replayCmd.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaRoleHooks.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaObjectCache.h"
#include "role/svga/svgaSDirtyCache.h"

QELSTAT_DEFINE_TIMER(ReplayFifo_RehashCaches);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashShaders);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashContexts);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashSurfaces);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXContexts);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXRTViews);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXDSViews);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXSRViews);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXUAViews);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXSamplers);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXElementLayouts);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXBlendStates);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXDepthStencils);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXRasterizerStates);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXStreamOuts);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXQueries);
QELSTAT_DEFINE_COUNTER(ReplayFifo_RehashDXShaders);
// Defined here but counted in the backend switch, for a view whose surface can no longer be looked
// up.
QELSTAT_DEFINE_COUNTER(ReplayFifo_SwitchViewWithoutSurface);
QELSTAT_DECLARE_COUNTER(ReplayFifo_Error);

ReplayFifoState gReplayFifo;

namespace {

// The device words of the usable capabilities.
constexpr uint32_t kUseCapsDeviceWord = 0x18004000;
constexpr uint32_t kUseCapsDeviceWord2 = 0x10404;
constexpr uint32_t kUseCapsOptionWord = 2;
constexpr uint32_t kDeviceLimits[5] = {0x40000000, 1, 0x4000, 0x4000, 0x18};

// Filled by the first call of ReplayFifo_Registrations and kept across clean-up; the spans handed
// out point into it, so it must not change once filled.
std::vector<ReplayFifoCmdRegistration> gRegistrations;

// Calls fn on every record of a table (removal during the walk is allowed).
template <typename T, typename F> void ForEachIn(SVGACacheHT *t, F fn) { SVGA3d_ForEach<T>(t, fn); }

// A DX table that was not initialised is passed over, so callers can list the tables without
// testing each one.
template <typename T, typename F> void ForEachDX(SVGATableId id, F fn)
{
   SVGAObjectCache *c = SVGADX_Cache(id);
   if (c->initialised) {
      SVGA3d_ForEach<T>(&c->table, fn);
   }
}

}  // namespace

void ReplayFifo_FillCaps(SVGA3dDevCaps *caps, const QELRenderOpsCaps *rendererCaps, bool reportDXContext)
{
   // Works on a copy because has3D is forced to 1 below. The derivation then fills the other
   // entries as for a 3D renderer, and the caller's record keeps its real value.
   QELRenderOpsCaps r = *rendererCaps;
   bool no3D = r.has3D == 0;
   r.has3D = 1;
   QELCaps_GetDevCaps(caps, &r);
   if (no3D) {
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_3D, 0);
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_DXCONTEXT, 0);
   }
   if (!reportDXContext) {
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_DXCONTEXT, 0);
   }
}

// Joins the lists of the six command groups on the first call and returns the same vector
// afterwards.
std::span<const ReplayFifoCmdRegistration> ReplayFifo_Registrations(void)
{
   if (gRegistrations.empty()) {
      for (auto part : {ReplayFence_Registrations(), ReplayCmd_Registrations(), Replay2D_Registrations(),
                        ReplayImage_Registrations(), ReplayAsync_Registrations(), ReplayScreen_Registrations()}) {
         gRegistrations.insert(gRegistrations.end(), part.begin(), part.end());
      }
   }
   return gRegistrations;
}

// Needs a cleared initialised flag and a renderer capability record. The order matters: the
// capabilities come before the tables, because has3D decides how the legacy tables are set up.
void ReplayFifo_Init(const ReplayFifoSetup &setup)
{
   VERIFY(!gReplayFifo.initialised && setup.rendererCaps != nullptr);
   memset(static_cast<void *>(&gReplayFifo), 0, sizeof gReplayFifo);
   // Has to follow the memset, which would wipe the flag again.
   gReplayFifo.initialised = 1;
   ReplayFifo_InitRing(setup.ring, setup.ringHooks);
   gReplayFifo.options = setup.options;
   // The memset left rendererId at 0, but an empty slot is marked by -1, the value clean-up tests
   // before it destroys a buffer.
   for (ReplayFifoAsyncSlot &s : gReplayFifo.asyncSlots) {
      s = {0, -1, 0, 0};
   }

   ReplayFence_Reset();
   ReplayCmd_Reset();
   gReplayFifo.frameCount = 0;

   // Nanoseconds to microseconds, the unit ReplayFifo_ReportFrameRate subtracts in.
   gReplayFifo.startTimeUS = Hostinfo_SystemTimerNS() / 1000;
   gReplayFifo.formatVersion = kReplayFifoFormatVersion;
   Log("ReplayFifo: qelReplay format version=%d\n", static_cast<int>(gReplayFifo.formatVersion));

   memset(static_cast<void *>(&gReplayFifoCaps), 0, sizeof gReplayFifoCaps);
   ReplayFifo_FillCaps(&gReplayFifoCaps.hostCaps, setup.rendererCaps, setup.reportDXContext);
   // The working capabilities start out equal to the host's; both records are kept.
   SVGA3dDevCaps_Copy(&gReplayFifoCaps.caps, &gReplayFifoCaps.hostCaps);
   Log("SVGA3dDevCaps: replayFifo host\n");
   SVGA3dDevCaps_Log(&gReplayFifoCaps.hostCaps, nullptr, 0);
   // Read back from the derived capabilities and not from the renderer record, so a renderer
   // without 3D gives 0 here although ReplayFifo_FillCaps forced has3D on in its copy.
   gReplayFifoCaps.has3D = SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_3D) != 0;
   // Does not depend on reportDXContext, which affects just the DXCONTEXT entry of the
   // capabilities.
   gReplayFifoCaps.hasDX = 1;
   memcpy(gReplayFifoCaps.deviceLimits, kDeviceLimits, sizeof kDeviceLimits);
   SVGAUseCaps_Init(&gReplayFifoCaps.useCaps, &gReplayFifoCaps.hostCaps, kUseCapsDeviceWord, kUseCapsDeviceWord2,
                    kUseCapsOptionWord);
   gReplayFifoCaps.drawCountdown = kReplayFenceDrawCountdown;
   gReplayFifoCacheCheck = 0;

   SVGA3d_InitTables(gReplayFifoCaps.has3D != 0);
   SVGADX_InitTables();

   // A copy, so that the extra registrations go into this command table without staying in the
   // static list for a later set-up.
   std::vector<ReplayFifoCmdRegistration> all(ReplayFifo_Registrations().begin(), ReplayFifo_Registrations().end());
   all.insert(all.end(), setup.extra.begin(), setup.extra.end());
   ReplayFifo_BuildCmdTable(all);
}

bool ReplayFifo_IsInitialised(void) { return gReplayFifo.initialised != 0; }

// Does nothing when not initialised, so a second call is harmless. Renderer objects go first, then
// the device model's records, and the tables that hold them last.
void ReplayFifo_Cleanup(void)
{
   if (!gReplayFifo.initialised) {
      return;
   }
   // 1. Async buffers.
   bool asyncCap = QELRenderOps_GetQELCap(9);
   for (uint32_t i = 0; i < kReplayFifoAsyncSlots; i++) {
      ReplayFifoAsyncSlot &s = gReplayFifo.asyncSlots[i];
      if (s.inUse) {
         s.inUse = 0;
         // A slot in use without a renderer buffer, or under a renderer lacking this capability,
         // just loses its inUse mark.
         if (asyncCap && s.rendererId != -1) {
            // A readback still queued retires first: the fence sync of the
            // unload below would otherwise meet a buffer that is gone.
            ReplayFence_WaitAsyncReadbacks(uint32_t(s.rendererId));
            QELRenderOps_DestroyAsyncBuffer(s.rendererId);
            s.rendererId = -1;
         }
      }
   }
   // 2. Surfaces, then every renderer object left.
   QSVGASurface_DestroyAll();
   QSVGA_UnloadAll();
   // 3. DX objects, table by table.
   if (SVGADX_Enabled()) {
      ForEachDX<SVGADXQuery>(SVGA_TABLE_DX_QUERY, [](SVGADXQuery *q) { SVGA_DestroyDXQuery(q, true); });
      ForEachDX<SVGADXStreamOut>(SVGA_TABLE_DX_STREAMOUT, SVGA_DestroyDXStreamOut);
      ForEachDX<SVGADXRasterizerState>(SVGA_TABLE_DX_RASTERIZER, SVGA_DestroyDXRasterizerState);
      ForEachDX<SVGADXUAView>(SVGA_TABLE_DX_UAVIEW, SVGA_DestroyDXUAView);
      // Shaders are walked twice: unloaded here, while their records stay in the table until the
      // second walk below, after the views.
      ForEachDX<SVGADXShader>(SVGA_TABLE_DX_SHADER, SVGA_UnloadDXShader);
      ForEachDX<SVGADXSampler>(SVGA_TABLE_DX_SAMPLER, SVGA_DestroyDXSampler);
      ForEachDX<SVGADXElementLayout>(SVGA_TABLE_DX_ELEMENTLAYOUT, SVGA_DestroyDXElementLayout);
      ForEachDX<SVGADXBlendState>(SVGA_TABLE_DX_BLENDSTATE, SVGA_DestroyDXBlendState);
      ForEachDX<SVGADXDepthStencil>(SVGA_TABLE_DX_DEPTHSTENCIL, SVGA_DestroyDXDepthStencil);
      ForEachDX<SVGADXRTView>(SVGA_TABLE_DX_RTVIEW, SVGA_DestroyDXRTView);
      ForEachDX<SVGADXDSView>(SVGA_TABLE_DX_DSVIEW, SVGA_DestroyDXDSView);
      ForEachDX<SVGADXSRView>(SVGA_TABLE_DX_SRVIEW, SVGA_DestroyDXSRView);
      ForEachDX<SVGADXShader>(SVGA_TABLE_DX_SHADER, SVGA_DestroyDXShader);
      // Contexts come last of the DX tables; the objects whose ids they bind are in the tables
      // walked above.
      ForEachDX<SVGADXContext>(SVGA_TABLE_DX_CONTEXT, SVGA_DestroyDXContext);
   }
   // 4. Legacy shaders, then legacy contexts.
   if (gReplayFifoCaps.has3D && gSVGA3d.shadersMade && gSVGA3d.contextsMade) {
      // Shaders go before contexts, the reverse of the load order in the backend switch, where a
      // shader needs the context named in its key.
      ForEachIn<SVGA3dShader>(&gSVGA3d.shaders, [](SVGA3dShader *sh) { SVGA_DestroyShader(sh, true); });
      ForEachIn<SVGA3dContext>(&gSVGA3d.contexts, SVGA_DestroyContext);
   }
   // 5. Surfaces still in the table.
   ForEachIn<QSVGASurface>(&gSVGA3d.surfaces, [](QSVGASurface *s) {
      // Comes before the destroy because ReplayFifo_SaveSurfaceIfNeeded skips a fully invalidated
      // surface, and contents about to be dropped need no read-back.
      QSVGASurface_Invalidate(s);
      QSVGASurface_Destroy(s, false);
   });
   // 6. Tables, body buffer, ring.
   SVGA3d_ExitTables();
   SVGADX_ExitTables();
   ReplayFifo_CleanupRing();
   ReplayCmd_Reset();
   ReplayScreen_ResetHooks();
   // Cleared last: QELRole_SyncAllFences does nothing once this is 0, and the unloads above still
   // rely on its fence sync.
   gReplayFifo.initialised = 0;
}

// ---- rehashing ----

namespace {

// The table's own trigger decides from its used buckets, its bucket count and a byte total. The
// shader table passes a real total; the others pass 0.
bool Triggered(SVGATableId id, const SVGACacheHT &t, uint32_t bytes)
{
   return kSVGATables[id].trigger(t.usedBuckets, t.bucketCount, bytes);
}

// Takes the counter as a pointer because one function serves the twelve or so DX tables; it is
// null in builds without stats, where the argument goes unused.
void RehashDX(SVGATableId id, uint64_t *counter)
{
   SVGAObjectCache *c = SVGADX_Cache(id);
   if (c->initialised && Triggered(id, c->table, 0)) {
      SVGACacheHT_Rehash(&c->table, kSVGATables[id].startBucket);
      QELSTAT_ADD_PTR(counter, 1);
   }
   (void)counter;
}

}  // namespace

#if QEL_BUILD_STATS
// Names the variable behind a counter so that it can be passed to RehashDX; QELSTAT_INC takes the
// bare name instead.
#define REPLAY_COUNTER(name) QELStatVar_##name
#else
#define REPLAY_COUNTER(name) nullptr
#endif

void ReplayFifo_ReportFrameRate(const ReplayFifoFrameReport &report)
{
   Log("\n");
   if (report.recordingKnown) {
      // The lower bound keeps the division below finite when the recording's time is given as 0.
      double secs = std::max(report.recordingSeconds, 1e-6);
      Log("Recording: %lu Frames in %f seconds (%f FPS).\n", static_cast<unsigned long>(report.recordingFrames), secs,
          static_cast<double>(report.recordingFrames) / secs);
   }
   uint64_t nowUS = Hostinfo_SystemTimerNS() / 1000;
   // A clock that has not moved past the start counts as 0 and is raised to 1 microsecond, so the
   // rate never divides by zero. For example, 600 frames over 12000000 microseconds are 12 seconds
   // and 50 FPS.
   uint64_t elapsedUS = std::max<uint64_t>(nowUS > gReplayFifo.startTimeUS ? nowUS - gReplayFifo.startTimeUS : 0, 1);
   double secs = static_cast<double>(elapsedUS) / 1e6;
   Log("Replay:    %lu Frames in %f seconds (%f FPS).\n", static_cast<unsigned long>(gReplayFifo.frameCount), secs,
       static_cast<double>(gReplayFifo.frameCount) / secs);
   Log("\n");
   if (report.rateLimitFPS != 0) {
      Log("Replay was rate limited to %d FPS.\n", static_cast<int>(report.rateLimitFPS));
   }
   if (report.recordingTimestamps) {
      Log("Replay was rate limited to recording timestamps.\n");
   }
}

void ReplayFifo_RehashCaches(void)
{
   QELSTAT_SCOPED_TIMER(ReplayFifo_RehashCaches);
   // Reset before the initialised test, so a pending check is used up even when there is nothing
   // to rehash.
   gReplayFifoCacheCheck = 0;
   if (!gReplayFifo.initialised) {
      return;
   }
   if (gReplayFifoCaps.has3D && gSVGA3d.shadersMade && gSVGA3d.contextsMade) {
      if (Triggered(SVGA_TABLE_SHADER, gSVGA3d.shaders, gSVGA3d.shaderBytes)) {
         SVGACacheHT_Rehash(&gSVGA3d.shaders, kSVGATables[SVGA_TABLE_SHADER].startBucket);
         QELSTAT_INC(ReplayFifo_RehashShaders);
      }
      if (Triggered(SVGA_TABLE_CONTEXT, gSVGA3d.contexts, 0)) {
         SVGACacheHT_Rehash(&gSVGA3d.contexts, kSVGATables[SVGA_TABLE_CONTEXT].startBucket);
         QELSTAT_INC(ReplayFifo_RehashContexts);
      }
   }
   // The surface dirty cache has its own fullness test and is cleaned up, not rehashed.
   if (SVGASDirtyCache_TooFull()) {
      SVGASDirtyCache_Cleanup();
   }
   // Outside the 3D condition above, since the surface table is also used without the legacy
   // contexts and shaders.
   if (Triggered(SVGA_TABLE_SURFACE, gSVGA3d.surfaces, 0)) {
      SVGACacheHT_Rehash(&gSVGA3d.surfaces, kSVGATables[SVGA_TABLE_SURFACE].startBucket);
      QELSTAT_INC(ReplayFifo_RehashSurfaces);
   }
   // No test for DX is needed around these calls: RehashDX skips a table that is not initialised.
   RehashDX(SVGA_TABLE_DX_CONTEXT, REPLAY_COUNTER(ReplayFifo_RehashDXContexts));
   RehashDX(SVGA_TABLE_DX_RTVIEW, REPLAY_COUNTER(ReplayFifo_RehashDXRTViews));
   RehashDX(SVGA_TABLE_DX_DSVIEW, REPLAY_COUNTER(ReplayFifo_RehashDXDSViews));
   RehashDX(SVGA_TABLE_DX_SRVIEW, REPLAY_COUNTER(ReplayFifo_RehashDXSRViews));
   RehashDX(SVGA_TABLE_DX_UAVIEW, REPLAY_COUNTER(ReplayFifo_RehashDXUAViews));
   RehashDX(SVGA_TABLE_DX_SAMPLER, REPLAY_COUNTER(ReplayFifo_RehashDXSamplers));
   RehashDX(SVGA_TABLE_DX_ELEMENTLAYOUT, REPLAY_COUNTER(ReplayFifo_RehashDXElementLayouts));
   RehashDX(SVGA_TABLE_DX_BLENDSTATE, REPLAY_COUNTER(ReplayFifo_RehashDXBlendStates));
   RehashDX(SVGA_TABLE_DX_DEPTHSTENCIL, REPLAY_COUNTER(ReplayFifo_RehashDXDepthStencils));
   RehashDX(SVGA_TABLE_DX_RASTERIZER, REPLAY_COUNTER(ReplayFifo_RehashDXRasterizerStates));
   RehashDX(SVGA_TABLE_DX_STREAMOUT, REPLAY_COUNTER(ReplayFifo_RehashDXStreamOuts));
   RehashDX(SVGA_TABLE_DX_QUERY, REPLAY_COUNTER(ReplayFifo_RehashDXQueries));
   RehashDX(SVGA_TABLE_DX_SHADER, REPLAY_COUNTER(ReplayFifo_RehashDXShaders));
}

// ---- the device model's notifications to the replay role ----

void QELRole_SurfaceUnloading(QSVGASurface *surface) { ReplayFifo_SaveSurfaceIfNeeded(surface); }

// Can be called by the device model at times when the replay is not set up; there are then no
// fences to sync.
void QELRole_SyncAllFences(void)
{
   if (gReplayFifo.initialised) {
      ReplayFence_SyncAll();
   }
}

void QELRole_QueryReadback(uint32_t key) { ReplayFence_CompleteQuery(key); }

void ReplayFifo_CompleteQuery(uint32_t key, void (*publish)(uint32_t key, const uint8_t result[88]))
{
   // One null covers three cases: replay not set up, DX tables not enabled, and a key that names
   // no query. In each of them publish is not called.
   SVGADXQuery *q = gReplayFifo.initialised && SVGADX_Enabled() ? SVGA_LookupDXQuery(key) : nullptr;
   if (q == nullptr) {
      return;
   }
   SVGA_ReadDXQueryResult(q, false);
   // Set after the result is read and before publish runs, so whoever looks the query up from
   // there finds it available with its result in place.
   q->status = SVGADX_QUERY_AVAILABLE;
   publish(key, q->result);
}
