/*
 * Ties the svga thread and the renderer to the shared-memory channel. The channel has to be
 * powered on before the thread starts, because thread start passes its command ring to the replay
 * set-up. Each iteration then runs the replay unless the renderer is lost, and thread stop ends
 * the replay and requests the exit of the process. A lost renderer is posted to the peer and may
 * end the process at once, as the settings decide.
 */
#include "role/replay/qelSandbox/qelSandbox.h"

#include <cstdlib>

#include "main/qelAction.h"
#include "main/qelMain.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "role/common/qelSandboxOptions.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/svga/qsvgaSurface.h"
#include "swb/renderMain.h"

void QELSandbox_PowerOnComm(void)
{
   if (gQELSandbox.outputFeatures) {
      return;
   }
   VERIFY(gQELSandbox.pipeRead == -1 && gQELSandbox.pipeWrite == -1);
   Log("QELSandbox: Powering on QELSandboxComm\n");
   if (!QELSandboxComm_PowerOn(gQELSandbox.region, static_cast<int>(gQELSandbox.handle), gQELSandbox.pipeRead,
                               gQELSandbox.pipeWrite)) {
      Panic("QELSandbox: Failed to power on QELSandboxComm.\n");
   }
   if (gQELSandbox.pakleName != nullptr) {
      Warning("QELSandbox: Running with Pakle %s\n", gQELSandbox.pakleName);
   }
}

void QELSandbox_StartRenderer(void)
{
   QELSandboxComm_LatePowerOn();
   // Late power-on takes and releases the GL lock itself, so this scope opens only after it has
   // returned.
   QELSpineGLScope gl;
   if (QELRenderMain_GetDescriptionFirstField() == 0) {
      Log("QELSandbox: Unable to start a 3D renderer on qelSandbox\n");
      QEL_RequestExit();
   }
}

bool QELSandbox_RolePowerOn(void) { return true; }

void QELSandbox_RolePowerOff(void) { QELSandboxComm_PowerOff(); }

void QELSandbox_SVGAThreadStart(void)
{
   QELSpineGLScope gl;
   QELReplay_Setup(QELSandboxComm_GetCmdRing());
}

void QELSandbox_SVGAThreadStop(void)
{
   {
      QELSpineGLScope gl;
      // The replay goes first, because the channel's clean-up frees the private buffer that data
      // handles can point into.
      QELReplay_Cleanup();
      QELSandboxComm_Cleanup();
   }
   QEL_RequestExit();
}

bool QELSandbox_RunIteration(void)
{
   // While the renderer is lost the replay waits; the loop still sees work.
   if (!QELSandboxComm_IsRendererLost()) {
      QELReplay_RunIteration();
   }
   return true;
}

bool QELSandbox_LostRenderer(void)
{
   bool panicOnLost = QELConfig.qel_sandbox_panicOnLostRenderer;
   bool exitOnLost = QELConfig.qel_sandbox_exitOnLostRenderer;
   // Surfaces are invalidated only with the GL lock held. Without it, and with no setting that
   // ends the process, nothing is posted and false is returned.
   if (QELSpineLock_GLIsHeld()) {
      // The renderer's copies are gone: no surface's contents can be trusted.
      QSVGASurface_InvalidateAll();
   } else if (!panicOnLost && !exitOnLost) {
      return false;
   }
   Log("QELSandbox: Posting LostRenderer to ISB\n");
   // It waits for the peer's acknowledgement only when this process is about to end.
   QELSandboxComm_PostLostRenderer(panicOnLost || exitOnLost);
   if (panicOnLost) {
      Panic("QELSandbox: Lost Renderer\n");
   }
   if (exitOnLost) {
      Warning("QELSandbox: Exiting on LostRenderer\n");
      exit(1);
   }
   return true;
}

void QELSandbox_1HzPoll(void) { QELThread_PostActions(1u << QELACTION_SANDBOX_1HZ_POLL, false); }

bool QELSandbox_IsRendererLost(void) { return QELSandboxComm_IsRendererLost(); }

void QELSandbox_LogFunc(const LogRecord *record, const char *text, size_t length)
{
   QELSandboxComm_LogFunc(record, text, length);
}

void *QELSandbox_GetPipeChannelIn(void) { return nullptr; }

void *QELSandbox_GetPipeChannelOut(void) { return nullptr; }
