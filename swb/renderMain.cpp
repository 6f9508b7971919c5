// Render main: registry, selection policy, power-on and power-off, switches
// and the backend switch around them.
#include "swb/renderMain.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "main/qelMain.h"
#include "main/qelMsg.h"
#include "main/qelStats.h"
#include "main/qelThreadLocks.h"
#include "lib/svga/svga3dClamp.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "public/svgaFeatureSet.h"
#include "renderers/qelBasicOps.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "swb/renderMainInt.h"
#include "swb/renderMainNeighbours.h"

// The Vulkan renderer's table, when that renderer is linked into the program.
extern const QELRenderOps VKRRenderOps __attribute__((weak));

// Nothing runs before power-on.
QELRenderMainState gQELRenderMain = [] {
   QELRenderMainState s{};
   s.running = QELRENDERER_NONE;
   s.full = QELRENDERER_NONE;
   return s;
}();

QELSTAT_DECLARE_COUNTER(QELHostEvents_Lock);

namespace {

QELRenderMainState &RM = gQELRenderMain;

// Candidates of the selection, in order of preference.
constexpr int32_t kOrder[] = {1, 3, 4, 8, 9, 6, 2, 5, 7, 0};
constexpr int32_t kSoftwareOnly[] = {QELRENDERER_SW};

// Short names are compared over 11 characters, long names over 19.
constexpr size_t kShortCompare = 11;
constexpr size_t kLongCompare = 19;

const QELRenderOps *const kLinkedTables[QELRENDERMAIN_NUM_RENDERERS] = {
   &QELBasicOps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &VKRRenderOps,
};
const QELRenderOps *gTables[QELRENDERMAIN_NUM_RENDERERS] = {
   &QELBasicOps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &VKRRenderOps,
};

bool ValidIndex(int index)
{
   return index >= 0 && index < QELRENDERMAIN_NUM_RENDERERS;
}

// Tri-states from the peer's settings block: -1 unset, but any value is
// defined by these two rules.
bool TriIsOne(int32_t v)
{
   return v == 1;
}

bool TriIsNotZero(int32_t v)
{
   return v != 0;
}

bool StringSet(const char *s)
{
   return s != nullptr && s[0] != '\0';
}

void ZeroCaps(QELRenderOpsCaps *caps)
{
   memset(static_cast<void *>(caps), 0, sizeof *caps);
}

void Drop(int32_t index)
{
   RM.rows[index].allowed = 0;
}

void FillRows(void)
{
   const QELConfigBlock &c = QELConfig;
   const bool allowedAtStart[QELRENDERMAIN_NUM_RENDERERS] = {
      true,
      false,
      TriIsOne(c.qel_enableSoftwareRenderer),
      TriIsOne(c.qel_enableDX12Renderer),
      TriIsOne(c.qel_enableDX11Renderer),
      TriIsOne(c.qel_enableDX11BasicRenderer),
      TriIsNotZero(c.qel_enableGLRenderer),
      TriIsNotZero(c.qel_enableGLBasicRenderer),
      TriIsOne(c.qel_enableMTLRenderer),
      TriIsNotZero(c.qel_enableVulkanRenderer),
   };
   for (int32_t i = 0; i < QELRENDERMAIN_NUM_RENDERERS; i++) {
      RM.rows[i] = QELRenderMainRow{i,
                                    kQELRenderMainRows[i].name,
                                    kQELRenderMainRows[i].shortName,
                                    allowedAtStart[i],
                                    kQELRenderMainRows[i].basic,
                                    kQELRenderMainRows[i].accelerated};
   }
}

void ApplyPolicyDrops(void)
{
   for (QELRenderMainRow &row : RM.rows) {
      if (!RM.allowAccelerated && row.accelerated) {
         row.allowed = 0;
      }
   }
   for (QELRenderMainRow &row : RM.rows) {
      if (row.basic) {
         row.allowed = 0;
      }
   }
   const char *force = QELConfig.qel_forceRenderer;
   if (StringSet(force)) {
      for (QELRenderMainRow &row : RM.rows) {
         if (row.allowed && strncmp(row.shortName, force, kShortCompare) != 0 &&
             strncmp(row.name, force, kLongCompare) != 0) {
            row.allowed = 0;
         }
      }
   }
   for (int32_t i = 1; i < QELRENDERMAIN_NUM_RENDERERS; i++) {
      if (RM.rows[i].allowed && gTables[i] == nullptr) {
         QELRenderMain_Info("QELRenderMain: Disallowing renderer due to missing ops: %s\n",
                            RM.rows[i].shortName);
         Drop(i);
      }
   }
}

void LogAllowed(void)
{
   char line[160];
   size_t used = 0;
   int n = snprintf(line, sizeof line, "QELRenderMain: PowerOn allowed ");
   used = n > 0 ? size_t(n) : 0;
   for (const QELRenderMainRow &row : RM.rows) {
      if (row.allowed && used < sizeof line) {
         n = snprintf(line + used, sizeof line - used, "%s ", row.shortName);
         used = n > 0 ? used + size_t(n) : used;
      }
   }
   QELRenderMain_Info("%s\n", line);
   QELRenderMain_Info("QELRenderMain: ISB %s by config\n", RM.isbEnabled ? "enabled" : "not enabled");
}

bool MetAllRequirements(const QELRenderMainStatus &s)
{
   return s.started && s.has3D && s.meetsTextureSize && s.capsConverted;
}

void SelectRenderer(bool require3D, bool softwareOnly, bool enable)
{
   if (!require3D || !enable) {
      return;
   }
   const int32_t *begin = softwareOnly ? kSoftwareOnly : kOrder;
   const int32_t *end = softwareOnly ? std::end(kSoftwareOnly) : std::end(kOrder);
   for (const int32_t *p = begin; p != end; p++) {
      int32_t i = *p;
      const QELRenderMainRow &row = RM.rows[i];
      if (row.basic || !row.allowed || (i == QELRENDERER_ISB && !RM.isbEnabled) ||
          (RM.isbOnly && i != QELRENDERER_ISB)) {
         continue;
      }
      QELRenderMainStatus &st = RM.status[i];
      if (st.tried && !MetAllRequirements(st)) {
         QELRenderMain_Info("QELRenderMain: Previous attempt to start renderer had insufficient caps: %s\n",
                            row.shortName);
         continue;
      }
      QELRenderMain_Info("QELRenderMain: Collecting RenderOps caps from %s\n", row.shortName);
      st.started = QELRenderMain_SwitchRenderer(i, false);
      st.tried = 1;
      if (st.started) {
         st.has3D = RM.runningCaps.has3D != 0;
         st.meetsTextureSize = RM.runningCaps.maxTextureSize >= QELRENDERMAIN_MIN_TEXTURE_SIZE;
         if (!st.meetsTextureSize) {
            QELRenderMain_Info("QELRenderMain: Renderer failed to meet minimum required texture size "
                               "(got=%d, required=%d)\n",
                               int(RM.runningCaps.maxTextureSize), int(QELRENDERMAIN_MIN_TEXTURE_SIZE));
         }
         SVGAFeatureSet features;
         QELCaps_ToFeatures(&features, &RM.runningCaps, false);
         st.capsConverted = 1;
      }
      if (MetAllRequirements(st)) {
         RM.full = RM.running;
         return;
      }
   }
}

void OutputFeatures(void)
{
   SVGAFeatureSet features;
   QELCaps_ToFeatures(&features, &RM.fullCaps, false);
   SVGA3dClamp_ClampFeatures(&features, SVGA3D_CAPS_LEVEL_MAX);
   for (uint32_t i = 0; i < SVGA_FEATURE_COUNT; i++) {
      printf("%s %lu\n", SVGAFeature_GetName(i), static_cast<unsigned long>(SVGAFeature_GetValue(&features, i)));
   }
   fflush(stdout);
}

} // namespace

void QELRenderMain_Info(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(LOG_ROUTING(LOG_GROUP_QEL_RENDER_OPS, LOG_LEVEL_INFO), fmt, ap);
   va_end(ap);
}

void QELRenderMain_Log(int level, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(LOG_ROUTING(LOG_GROUP_QEL_RENDER_OPS, uint32_t(level + LOG_LEVEL_VERBOSE)), fmt, ap);
   va_end(ap);
}

void QELRenderMain_SetRendererTable(int32_t index, const QELRenderOps *table)
{
   VERIFY(ValidIndex(index));
   gTables[index] = table;
}

const QELRenderOps *QELRenderMain_GetRendererTable(int32_t index)
{
   return ValidIndex(index) ? gTables[index] : nullptr;
}

void QELRenderMain_ResetRendererTables(void)
{
   memcpy(gTables, kLinkedTables, sizeof gTables);
}

bool QELRenderMain_PowerOn(void)
{
   QELRenderMain_Info("QELRenderMain: Powering on RenderMain\n");
   memset(static_cast<void *>(&RM), 0, sizeof RM);
   RM.poweredOn = true;
   {
      QELSpineQELScope qel;
      QELRenderMain_RegisterPollClients();
   }
   QELSandboxComm_SetRendererDescriber(QELRenderMain_DescribeRunningRenderer);

   FillRows();
   RM.running = QELRENDERER_NONE;
   RM.full = QELRENDERER_NONE;
   RM.prefer3D = TriIsNotZero(QELConfig.qel_prefer3dRenderer);
   RM.allowAccelerated = TriIsNotZero(QELConfig.qel_allowAcceleratedRenderers);
   QELRenderMain_Info("QELRenderMain: Policy: prefer3dRenderer=%d allowAcceleratedRenderers=%d\n",
                      int(RM.prefer3D), int(RM.allowAccelerated));
   // This process never runs the ISB renderer.
   RM.isbEnabled = false;
   RM.isbOnly = false;
   ApplyPolicyDrops();
   LogAllowed();
   memset(RM.status, 0, sizeof RM.status);

   const char *use3d = QELConfig.qel_use3dRenderer;
   if (RM.prefer3D && use3d != nullptr && strncmp(use3d, "software", sizeof "software") == 0) {
      SelectRenderer(true, true, true);
      if (RM.full == QELRENDERER_NONE) {
         QELRenderMain_Info("QELRenderMain: Retrying renderer selection without qel.use3dRenderer "
                            "requirements\n");
      }
   }
   if (RM.full == QELRENDERER_NONE) {
      SelectRenderer(RM.prefer3D, false, true);
      if (RM.prefer3D && RM.full == QELRENDERER_NONE) {
         QELRenderMain_Info("QELRenderMain: Retrying renderer selection without 3D requirements\n");
      }
   }
   if (RM.full != RM.running && !QELRenderMain_SwitchRenderer(RM.full, false)) {
      RM.full = QELRENDERER_NONE;
   }
   bool found = RM.full != QELRENDERER_NONE;
   if (!found) {
      QELRenderMain_Info("QELRenderMain: Unable to find a renderer\n");
      ZeroCaps(&RM.runningCaps);
   } else {
      QELRenderMain_Info("QELRenderMain: Found Full Renderer: %s\n", RM.rows[RM.full].name);
   }
   if (RM.runningCaps.maxTextureSize > QELRENDERMAIN_MAX_TEXTURE_SIZE) {
      QELRenderMain_Info("QELRenderMain: Clamping maximum texture size down to RenderOps limit "
                         "(from %d, to %d)\n",
                         int(RM.runningCaps.maxTextureSize), int(QELRENDERMAIN_MAX_TEXTURE_SIZE));
      RM.runningCaps.maxTextureSize = QELRENDERMAIN_MAX_TEXTURE_SIZE;
   }
   RM.fullCaps = RM.runningCaps;
   RM.fullISB = RM.isbRunning;
   RM.maxTextureSize = RM.fullCaps.maxTextureSize;
   if (QELConfig.qel_renderOps_logCaps) {
      QELRenderMain_Info("QELRenderMain: Full Caps:\n");
      QELCaps_Log(&RM.fullCaps);
   }

   if (QEL_GetOutputFeatures()) {
      if (!found) {
         Panic("Unable to find a renderer for caps collection.\n");
      }
      OutputFeatures();
      QELRenderMain_Info("QELRenderMain: Failing PowerOn due to requested outputGPUFeatures.\n");
      return false;
   }
   if (!found) {
      QELRenderMain_Info("QELRenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.\n");
      QELMsg_Post(3, "@&!*@*@(msg.qel.noRendererFound)Unable to find a suitable graphics renderer.\n");
      return false;
   }

   if (!RM.fullCaps.has3D && QELConfig.qel_require3dRendererAvailable) {
      Panic("Config option qel.require3dRendererAvailable set, but no 3D renderers found.\n");
   }
   if (!RM.isbRunning && QELConfig.qel_requireISBRenderer) {
      Panic("Config option qel.requireISBRenderer set, but ISB renderer didn't start.\n");
   }
   if (QELConfig.qel_requireHardwareRenderer && !RM.rows[RM.full].accelerated) {
      Panic("Config option qel.requireHardwareRenderer set, but no hardware renderers found.\n");
   }

   if (RM.full == RM.running) {
      QELRenderMain_Info("QELRenderMain: The correct renderer is already running.\n");
   } else {
      QELRenderMain_SwitchRenderer(RM.full, true);
   }
   QELRenderMain_Info("QELRenderMain: maxTextureSize=%d\n", int(RM.maxTextureSize));
   QELPoll_Set1HzClient(QELPOLL_1HZ_RENDERMAIN, true);
   QELRenderMain_Info("QELRenderMain: RenderMain successfully powered on.\n");
   return true;
}

void QELRenderMain_PowerOff(void)
{
   QELRenderMain_SwitchRenderer(QELRENDERER_NONE, true);
   RM.poweredOn = false;
}

bool QELRenderMain_SwitchRenderer(int32_t index, bool strict)
{
   // Rows without a table are dropped before any selection; a caller naming
   // one is a fault.
   VERIFY(index == QELRENDERER_NONE || (ValidIndex(index) && gTables[index] != nullptr));
   QELRenderMain_BeginBackendSwitch();
   if (RM.running != QELRENDERER_NONE) {
      const QELRenderMainRow &row = RM.rows[RM.running];
      QELRenderMain_Info("QELRenderMain: Stopping %s\n", row.shortName);
      gTables[RM.running]->Stop();
      QELRenderMain_Info("QELRenderMain: Stopped %s\n", row.shortName);
      QELRenderOps_ClearOps();
      RM.running = QELRENDERER_NONE;
      RM.isbRunning = false;
      ZeroCaps(&RM.runningCaps);
   }
   __atomic_store_n(&RM.lostRendererPending, 0, __ATOMIC_SEQ_CST);

   bool started = false;
   if (index != QELRENDERER_NONE) {
      const QELRenderOps *table = gTables[index];
      const QELRenderMainRow &row = RM.rows[index];
      QELRenderMain_Info("QELRenderMain: Starting %s\n", row.shortName);
      QELRenderOps_SetOps(table);
      if (!table->Start(&RM.runningCaps)) {
         QELRenderMain_Info("QELRenderMain: Failed to start the renderer: %s\n", row.shortName);
         QELRenderOps_ClearOps();
         ZeroCaps(&RM.runningCaps);
         QELStats_SetString(QELSTATS_STRING_RENDERER, QELRenderMain_GetRendererShortName(RM.running));
         if (strict) {
            Panic("QELRenderMain: Failed to start the renderer.\n");
         }
         QELRenderMain_FinishBackendSwitch();
         return false;
      }
      QELRenderMain_Info("QELRenderMain: Started %s\n", row.shortName);
      RM.running = index;
      QELStats_LogRendererName(row.name, false);
      if (RM.isbOnly && RM.runningCaps.has3D) {
         QELRenderMain_Info("QELRenderMain: ISB required for 3d: clamping down renderer caps\n");
         RM.runningCaps.has3D = 0;
      }
      started = true;
   }
   QELStats_SetString(QELSTATS_STRING_RENDERER, QELRenderMain_GetRendererShortName(RM.running));

   if (strict && started && index == RM.full && QELCaps_Unsatisfied(&RM.fullCaps, &RM.runningCaps)) {
      QELRenderMain_Info("QELRenderMain: Original Full Caps:\n");
      QELCaps_Log(&RM.fullCaps);
      QELRenderMain_Info("QELRenderMain: Reduced Caps:\n");
      QELCaps_Log(&RM.runningCaps);
      QELRenderMain_Info("QELRenderMain: Caps Diff:\n");
      QELCaps_LogDiff(&RM.fullCaps, &RM.runningCaps);
      Panic("QELRenderMain: Full renderer lost capabilities.\n");
   }
   QELRenderMain_FinishBackendSwitch();
   return true;
}

void QELRenderMain_BeginBackendSwitch(void)
{
   QELRenderMain_Info("QELRenderMain: Beginning backend switch\n");
   QELRole_BeginBackendSwitch();
   QELSTAT_INC(QELHostEvents_Lock);
   QELSpineLock_HostEvents();
   QELSpineLock_QEL();
   SWBScreenComp_BeginBackendSwitch();
   SWBCursor_BeginBackendSwitch();
   HWinMux_BeginBackendSwitch();
   QELSpineLock_QELUnlock();
   QELSpineLock_HostEventsUnlock();
   QELRenderOps_DestroyInternalDXContext();
   if (RM.running != QELRENDERER_NONE) {
      QELRenderOps_FullSync();
   }
   RM.inBackendSwitch = true;
}

void QELRenderMain_FinishBackendSwitch(void)
{
   RM.inBackendSwitch = false;
   QELRenderOps_CacheQELCaps();
   QELSpineLock_HostEvents();
   QELSpineLock_QEL();
   HWinMux_EndBackendSwitch();
   QELSpineLock_QELUnlock();
   QELSpineLock_HostEventsUnlock();
   QELRole_EndBackendSwitch();
   QELSpineLock_QEL();
   SWBWinComp_EndBackendSwitch();
   QELSpineLock_QELUnlock();
   QELRenderMain_Info("QELRenderMain: Finished backend switch\n");
   QELFrame_EndFrameImmediately();
}
