// The cursor position, the backdoor pointer and the SWB cursor powered on
// over a test clock and a recorded main loop. Fixture screens and windows
// are added by each test after power-on and removed before power-off.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "input/qelBackdoorPtr.h"
#include "input/qelCursorPosition.h"
#include "input/qelInputStages.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "swb/swb.h"
#include "swb/swbCursor.h"
#include "swb/testsupport/swbTestSupport.h"

inline uint64_t gCursorTestNowNS;
inline uint64_t CursorTestClock(void)
{
   return gCursorTestNowNS;
}

class CursorPositionTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELStubLog_Clear();
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      SpineTest_LoadSettings();
      QELPoll_Init();
      SWB_Init();
      SWB_SetMaxTextureSizeForTest(16384);
      gCursorTestNowNS = 5'000'000'000'000ull;
      Hostinfo_SetSystemTimerForTest(CursorTestClock);
      Log_SetLogLevel(LOG_GROUP_QEL_CURSOR_POSITION, LOG_LEVEL_VERBOSE + 4);
      gQEL.grabPolicy.motionUngrab = 1;
      loop = std::make_unique<SpineTestLoopRecorder>();
      QEL_Lock();
      QELCursorPosition_PowerOn();
      QELBackdoorPtr_PowerOn();
      SWBCursor_PowerOn();
      state = QELCursorPosition_GetStateForTest();
   }
   void TearDown() override
   {
      SWBTest_Clear();
      SWBCursor_PowerOff();
      QELBackdoorPtr_PowerOff();
      QELCursorPosition_PowerOff();
      QEL_Unlock();
      loop.reset();
      gQELStubKnobs.gamingMouseRelative = false;
      QELInputStandIn_SetGamingMouseConstrained(false);
      Log_SetLogLevel(LOG_GROUP_QEL_CURSOR_POSITION, LOG_LEVEL_INFO);
      Hostinfo_SetSystemTimerForTest(nullptr);
      SWB_Exit();
      QELPoll_Exit();
      QELMainLoop_Exit();
      QELSpineLock_Exit();
      QELConfig_Free();
   }

   // Settings come through the loader (the block is read-only once loaded).
   static void Settings(const std::map<std::string, std::string> &values)
   {
      QELConfig_Free();
      SpineTest_LoadSettings(values);
   }
   static uint64_t NowUS() { return gCursorTestNowNS / 1000; }
   static void AdvanceUS(uint64_t us) { gCursorTestNowNS += us * 1000; }

   // Screen 0 at (0, 0) 1920 x 1080 and screen 1 at (1920, 0) 1280 x 1024.
   static void TwoScreens()
   {
      SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
      SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
   }
   // Window 1 shows screen 0 one to one, its host origin at (100, 100).
   static SWBWindowDef OneToOneWindow()
   {
      SWBWindowDef w = SWBTest_Window(1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
      w.flags = SWB_WINDOW_HAS_ORIGIN;
      w.hostOrigin = QPoint{100, 100};
      return w;
   }
   // Seven backdoor pokes, the last at the current time.
   static void SevenBackdoorPokes(QPoint p)
   {
      for (int i = 0; i < 7; i++) {
         QPoint q{p.x - 6 + i, p.y};
         QELBackdoorPtr_Lock();
         QELCursorPosition_SetBackdoorPosition(&q, 1, NowUS());
         QELBackdoorPtr_Unlock();
      }
   }
   QELCursorPositionType Type()
   {
      QELCursorPosition_Lock();
      QELCursorPositionType t = QELCursorPosition_GetType();
      QELCursorPosition_Unlock();
      return t;
   }

   std::unique_ptr<SpineTestLoopRecorder> loop;
   QELCursorPositionState *state = nullptr;
};
