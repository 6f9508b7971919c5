/*
 * Sends marker text to the renderer's DebugMarker op in debug builds; the numbered marker is
 * formatted into a stack buffer and then takes the path of the plain one. In other builds both
 * bodies are empty, so callers need no build check.
 */
#include "role/replay/qelReplayDebug.h"

#include <cinttypes>
#include <cstdio>

#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/replayFifo.h"
#include "swb/renderMain.h"

#if QEL_BUILD_DEBUG

void QELReplay_DebugMarker(const char *text)
{
   ASSERT(gQELRenderOpsSeams.glLockHeld());
   ASSERT(gQELRenderOpsState.installed != nullptr);
   ASSERT(!QELRenderMain_IsInBackendSwitch());
   // A renderer may leave this op unset, and the text is then dropped.
   if (gQELRenderOpsState.active.DebugMarker != nullptr) {
      QELRenderOpsCall_DebugMarker(text);
   }
}

void QELReplay_DebugMarkerCommand(void)
{
   ASSERT(gQELRenderOpsSeams.glLockHeld());
   char marker[1024];
   snprintf(marker, sizeof marker, "Command: %" PRIu64, ReplayFifo_SequenceNumber());
   QELReplay_DebugMarker(marker);
}

#else

void QELReplay_DebugMarker(const char *) {}

void QELReplay_DebugMarkerCommand(void) {}

#endif
