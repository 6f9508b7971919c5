/*
 * Builds and takes down the process state that a console test runs on. SetUp creates the locks,
 * resets the actions and gQEL, loads default settings and then starts SWB; TearDown stops SWB
 * before the locks and settings go. Settings may run again in mid-test, as it frees the old block
 * first.
 */
#include "main/console/tests/consoleTestSupport.h"

#include "main/qelAction.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/preference.h"
#include "public/qelConfig.h"
#include "swb/swb.h"
#include "swb/testsupport/swbTestSupport.h"

namespace {

void OpenLogGroups(void)
{
   for (uint32_t g : {LOG_GROUP_QEL, LOG_GROUP_QEL_FRAME, LOG_GROUP_QVNC}) {
      Log_SetLogLevel(g, 31);
   }
}

}  // namespace

void ConsoleTest::SetUp()
{
   QELStubLog_Clear();
   QELSpineLock_Init();
   QELAction_Reset();
   gQEL = {};
   gQEL.hotKeyModifiers[0] = 0x19;
   gQEL.hotKeyModifiers[2] = 0x19;
   Settings({});
   SWB_Init();
}

void ConsoleTest::TearDown()
{
   QEL_SetClockForTest(nullptr);
   for (uint32_t g : {LOG_GROUP_QEL, LOG_GROUP_QEL_FRAME, LOG_GROUP_QVNC}) {
      // QELConfig_ApplyLogLevels keeps a higher level that it finds, so 31 would otherwise last
      // into later tests.
      Log_SetLogLevel(g, 5);
   }
   SWBTest_Clear();
   SWB_Exit();
   QELAction_Reset();
   QELSpineLock_Exit();
   QELConfig_Free();
   Preference_Exit();
   gQELStubKnobs = {};
   gQELStubKnobs.currentRenderer = 1;
   gQEL = {};
}

void ConsoleTest::Settings(const std::map<std::string, std::string> &settings)
{
   QELConfig_Free();
   SpineTest_LoadSettings(settings);
   OpenLogGroups();
}

QELInputMapping ConsoleTest_Record(std::initializer_list<uint8_t> bytes)
{
   QELInputMapping r{};
   size_t i = 0;
   for (uint8_t b : bytes) {
      // Bytes past the end of the record are dropped.
      if (i < sizeof r.bytes) {
         r.bytes[i++] = b;
      }
   }
   return r;
}
