// Render main's actions, poll clients, loss and reset notifications, the 1 Hz
// bit and the queries.
#include <cstring>

#include "main/qelAction.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "swb/renderMain.h"
#include "swb/renderMainInt.h"
#include "swb/renderMainNeighbours.h"

QELSTAT_DEFINE_COUNTER(QEL_LostRenderer);

namespace {

QELRenderMainState &RM = gQELRenderMain;

void PostRecording(void)
{
   QELThread_PostActions(1u << QELACTION_RECORDING, false);
}

void PostResetRenderer(void)
{
   QELThread_PostActions(1u << QELACTION_RESET_RENDERER, false);
}

// Fires a client only when its pending byte goes from 0 to 1: a second
// request while the first is queued joins it (firing a queued client is
// fatal). The poll module clears the byte just before the callback runs.
void Request(QELPollClient *client, QELPollClientFn callback)
{
   if (__atomic_load_n(&client->slot, __ATOMIC_ACQUIRE) == 0) {
      return; // not registered: render main is not powered on
   }
   uint8_t expected = 0;
   if (!__atomic_compare_exchange_n(&client->pending, &expected, uint8_t{1}, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return;
   }
   if (!QELPoll_Fire(client, callback, 0)) {
      __atomic_store_n(&client->pending, 0, __ATOMIC_SEQ_CST);
   }
}

const char *RowName(int index, bool shortName)
{
   if (index < 0 || index >= QELRENDERMAIN_NUM_RENDERERS) {
      return "None";
   }
   const QELRenderMainRowInfo &row = kQELRenderMainRows[index];
   return shortName ? row.shortName : row.name;
}

} // namespace

void QELRenderMain_RegisterPollClients(void)
{
   QELPoll_Register(&RM.recordingClient, PostRecording);
   QELPoll_Register(&RM.resetClient, PostResetRenderer);
}

void QELRenderMain_RequestRecording(void)
{
   Request(&RM.recordingClient, PostRecording);
}

void QELRenderMain_RequestResetRenderer(void)
{
   Request(&RM.resetClient, PostResetRenderer);
}

void QEL_LostRenderer(void)
{
   QELRenderMain_Info("QELRenderMain: LostRenderer\n");
   QELSTAT_INC(QEL_LostRenderer);
   QELSandbox_LostRenderer();
}

void QELRenderMain_ResetRenderer(void)
{
   QELRenderMain_Info("QELRenderMain: ResetRenderer%s\n",
                      QELRenderMain_IsLostRendererPending() ? " (in LostRenderer)" : "");
   QELSandbox_ResetRenderer();
}

void QELRenderMain_NotifyRendererLost(void)
{
   __atomic_store_n(&RM.lostRendererPending, 1, __ATOMIC_SEQ_CST);
   QELThread_PostActions(1u << QELACTION_LOST_RENDERER, false);
   // Told at once as well: the sandbox's panic and exit settings act here, and
   // the action serves a thread that does not hold glLock.
   QELSandbox_LostRenderer();
}

void QELRenderMain_ApplyRecordMode(void)
{
   if (!QELRenderRecord_IsChangePending()) {
      return;
   }
   QELRenderMain_BeginBackendSwitch();
   QELRenderRecord_ApplyMode();
   QELRenderMain_FinishBackendSwitch();
}

void QELRenderMain_1HzPoll(uint32_t)
{
   QELPoll_Set1HzClient(QELPOLL_1HZ_RENDERMAIN, false);
}

int QELRenderMain_GetCurrentRenderer(void)
{
   return RM.isbRunning ? int(QELRENDERER_ISB) : RM.running;
}

int QELRenderMain_GetFullRenderer(void)
{
   return RM.full;
}

const QELRenderOpsCaps *QELRenderMain_GetFullCaps(void)
{
   return &RM.fullCaps;
}

const QELRenderOpsCaps *QELRenderMain_GetRunningCaps(void)
{
   return &RM.runningCaps;
}

uint32_t QELRenderMain_GetMaxTextureSize(void)
{
   return RM.maxTextureSize;
}

const char *QELRenderMain_GetRendererName(int index)
{
   return RowName(index, false);
}

const char *QELRenderMain_GetRendererShortName(int index)
{
   return RowName(index, true);
}

bool QELRenderMain_GetFullRendererISB(void)
{
   return RM.fullISB;
}

bool QELRenderMain_IsInBackendSwitch(void)
{
   return RM.inBackendSwitch;
}

bool QELRenderMain_IsLostRendererPending(void)
{
   return __atomic_load_n(&RM.lostRendererPending, __ATOMIC_SEQ_CST) != 0;
}

bool QELRenderMain_IsPoweredOn(void)
{
   return RM.poweredOn;
}

uint32_t QELRenderMain_GetDescriptionFirstField(void)
{
   return RM.runningCaps.has3D;
}

bool QELRenderMain_DescribeRunningRenderer(QELSandboxRendererDescription *out)
{
   if (!RM.poweredOn) {
      return false;
   }
   static_assert(sizeof out->record == sizeof(QELRenderOpsCaps));
   out->registryIndex = uint32_t(RM.full);
   memcpy(out->record, &RM.runningCaps, sizeof out->record);
   return true;
}

void QELRenderMain_Unsupported(void)
{
   VERIFY(false);
   NOT_REACHED();
}
