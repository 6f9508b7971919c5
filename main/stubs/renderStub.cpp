// Stand-in of the render-ops layer, renderer selection and recording: a
// running renderer (index 1, neither GL
// renderer) whose description has a non-zero first field, no outstanding
// fences and no cap bit 7. In features-output mode renderer power-on prints
// one feature line on stdout and reports failure, as the real one does after
// printing its features.

#include <cstdio>

#include "main/qelMain.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/log.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderRecord.h"
#include "swb/renderMain.h"

#define REC(name) QELStubLog_Record(name)

QEL_STUB void QELRenderOps_PowerOn(void) { REC("QELRenderOps_PowerOn"); }
QEL_STUB void QELRenderOps_PowerOff(void) { REC("QELRenderOps_PowerOff"); }
QEL_STUB uint32_t QELRenderOps_GetCapMask(void) { return gQELStubKnobs.capMask; }
QEL_STUB bool QELRenderOps_IsPollingNeeded(void) { return gQELStubKnobs.fenceActionsOutstanding; }
QEL_STUB void QELRenderOps_Poll(void) { REC("QELRenderOps_Poll"); }

QEL_STUB bool QELRenderMain_PowerOn(void)
{
   REC("QELRenderMain_PowerOn");
   if (QEL_GetOutputFeatures()) {
      printf("%s %lu\n", "RendererStandIn", 0ul);
      fflush(stdout);
      Log("QELRenderMain: Failing PowerOn due to requested outputGPUFeatures.\n");
      return false;
   }
   return !gQELStubKnobs.failRenderer;
}

QEL_STUB void QELRenderMain_PowerOff(void) { REC("QELRenderMain_PowerOff"); }
QEL_STUB int QELRenderMain_GetCurrentRenderer(void) { return gQELStubKnobs.currentRenderer; }
QEL_STUB uint32_t QELRenderMain_GetDescriptionFirstField(void) { return gQELStubKnobs.zeroDescription ? 0 : 1; }
QEL_STUB void QELRenderMain_ApplyRecordMode(void) { REC("QELRenderMain_ApplyRecordMode"); }
QEL_STUB void QELRenderMain_ResetRenderer(void) { REC("QELRenderMain_ResetRenderer"); }
QEL_STUB void QELRenderMain_1HzPoll(uint32_t) { REC("QELRenderMain_1HzPoll"); }
QEL_STUB uint32_t QELRenderMain_GetMaxTextureSize(void) { return 16384; }
QEL_STUB bool QELRenderMain_IsInBackendSwitch(void) { return gQELStubKnobs.inBackendSwitch; }
// What the screen/window backend calls in the render-ops layer: no renderer
// capability, and surface destruction recorded.
QEL_STUB bool QELRenderOps_GetQELCap(uint32_t) { return false; }
QEL_STUB void QELRenderOps_DestroySurface(uint32_t) { REC("QELRenderOps_DestroySurface"); }
QEL_STUB void QELRenderRecord_RequestMode(int) { REC("QELRenderRecord_RequestMode"); }
QEL_STUB void QEL_LostRenderer(void) { REC("QEL_LostRenderer"); }
// Maps of the blue-screen detector: nothing is mapped (the detector then
// retries and gives up).
QEL_STUB void QELRenderOps_MapSurfaceBasic(const QELRenderOpsImage *image, uint32_t flags,
                                           QELRenderOpsMapping *mapping)
{
   *mapping = QELRenderOpsMapping{};
   mapping->image = *image;
   mapping->flags = flags;
   mapping->asyncBufferId = -1;
}
QEL_STUB void QELRenderOps_UnmapSurfaceBasic(QELRenderOpsMapping *) {}
