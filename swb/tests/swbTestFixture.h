// Every SWB test starts on a freshly initialised backend and leaves no
// fixture screen or window behind.
#pragma once

#include <gtest/gtest.h>

#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/logCapture.h"
#include "swb/swb.h"
#include "swb/testsupport/swbTestSupport.h"

class SWBTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELSpineLock_Init();
      SWB_Init();
      SWB_SetMaxTextureSizeForTest(32768);
   }
   void TearDown() override
   {
      SWBTest_Clear();
      SWB_Exit();
      SWB_SetMaxTextureSizeForTest(0);
      QELSpineLock_Exit();
   }
};
