// The component's and the role hooks' calls into the render-ops layer and
// renderer selection. Linked into the program as objects (the spine's
// library stays free of the render-ops layer).

#include <cstring>
#include <string>

#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsCaps.h"
#include "swb/renderMain.h"

void QEL_RenderOpsDebugMarker(const char *text, size_t maxLength)
{
   // The text may come from the guest's marker command: never read past
   // the length it carries, and always hand on a terminated copy.
   std::string marker(text, text != nullptr ? strnlen(text, maxLength) : 0);
   bool held = glLock != nullptr && MXUser_IsCurThreadHoldingExclLock(glLock);
   if (!held) {
      QELGL_Lock();
   }
   if (gQELRenderOpsState.active.DebugMarker != nullptr) {
      QELRenderOpsCall_DebugMarker(marker.c_str());
   }
   if (!held) {
      QELGL_Unlock();
   }
}

void QELRoleCommon_GetDevCaps(SVGA3dDevCaps *devCaps)
{
   // Without a running renderer, the no-3D (all-zero) record.
   static const QELRenderOpsCaps kNoRenderer = {};
   const QELRenderOpsCaps *caps = QELRenderMain_GetCurrentRenderer() == QELRENDERER_NONE
                                     ? &kNoRenderer
                                     : QELRenderMain_GetRunningCaps();
   QELCaps_GetDevCaps(devCaps, caps);
}
