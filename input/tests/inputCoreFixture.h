// Fixture of the input core tests: the spine's locks, poll clients and the
// screen/window backend, qelLock held, the input core powered on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/qelInput.h"
#include "input/testsupport/qelInputTestSupport.h"
#include "input/tests/inputTestUtil.h"
#include "main/qelLocks.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "public/qelConfig.h"
#include "swb/swb.h"
#include "swb/testsupport/swbTestSupport.h"

class InputCoreTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELStubLog_Clear();
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      SpineTest_LoadSettings();
      QELPoll_Init();
      SWB_Init();
      QEL_Lock();
      QELInput_PowerOn();
   }
   void TearDown() override
   {
      SWBTest_Clear();  // fixture screens go before the input powers off
      if (QELInput_IsPowered()) {
         QELInput_PowerOff();
      }
      QEL_Unlock();
      QELInputTest_RemoveSink();
      SWBTest_Clear();
      SWB_Exit();
      QELPoll_Exit();
      QELMainLoop_Exit();
      QELSpineLock_Exit();
      QELConfig_Free();
   }
};
