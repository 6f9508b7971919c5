// Stand-in of the sandbox glue and the shared-memory channel: power-on
// returns at once in features-output mode, else loads the settings record
// and dictionary that a test installed, and without them fails as the real
// channel does. The log output of this build writes each line, with its
// prefix, to stderr.

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "main/qelAction.h"
#include "main/qelMain.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "role/common/qelSandboxOptions.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "swb/renderMain.h"

#define REC(name) QELStubLog_Record(name)

namespace {
const void *gRecord;
const void *gDict;
size_t gDictLen;
}  // namespace

void QELStubSandbox_InstallSettings(const void *record, const void *dict, size_t dictLen)
{
   gRecord = record;
   gDict = dict;
   gDictLen = dictLen;
}

QEL_STUB void QELSandbox_PowerOnComm(void)
{
   if (gQELSandbox.outputFeatures) {
      return;
   }
   VERIFY(gQELSandbox.pipeRead == -1 && gQELSandbox.pipeWrite == -1);
   Log("QELSandbox: Powering on QELSandboxComm\n");
   REC("QELSandboxComm_PowerOn");
   if (gRecord == nullptr) {
      Panic("QELSandbox: Failed to power on QELSandboxComm.\n");
   }
   QELConfig_LoadFromBuffer(gRecord, gDict, gDictLen);
   if (gQELSandbox.pakleName != nullptr) {
      Warning("QELSandbox: Running with Pakle %s\n", gQELSandbox.pakleName);
   }
}

QEL_STUB void QELSandbox_StartRenderer(void)
{
   REC("QELSandboxComm_LatePowerOn");
   QELSpineGLScope gl;
   if (QELRenderMain_GetDescriptionFirstField() == 0) {
      Log("QELSandbox: Unable to start a 3D renderer on qelSandbox\n");
      QEL_RequestExit();
   }
}

QEL_STUB void QELSandbox_1HzPoll(void)
{
   QELThread_PostActions(1u << QELACTION_SANDBOX_1HZ_POLL, false);
}

// Until the shared log ring exists every line goes, with its prefix, to stderr.
QEL_STUB void QELSandbox_LogFunc(const LogRecord *record, const char *text, size_t length)
{
   char prefix[160];
   int n = snprintf(prefix, sizeof prefix, "%s %s(%02u)%s %s %s ", record->timeText,
                    Log_MapByLevel(record->level), record->level,
                    record->continuation ? "+" : "", record->threadName, record->groupName);
   std::string line(prefix, n > 0 ? std::min((size_t)n, sizeof prefix - 1) : 0);
   line.append(text, length);
   if (line.empty() || line.back() != '\n') {
      line += '\n';
   }
   ssize_t rc = write(STDERR_FILENO, line.data(), line.size());
   (void)rc;
}

QEL_STUB void QELSandboxComm_CheckForCrash(void) { REC("QELSandboxComm_CheckForCrash"); }
QEL_STUB void QELSandboxComm_FlushQuasiSignals(void) { REC("QELSandboxComm_FlushQuasiSignals"); }
QEL_STUB void QELSandboxComm_PowerOff(void) { REC("QELSandboxComm_PowerOff"); }
