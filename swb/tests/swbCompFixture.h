// Fixture of the compositor and mux tests: the process locks, settings
// loaded as the peer hands them over, the poll module with the main loop
// replaced by a recorder, a powered-on render-ops layer with the spy table
// active, and a freshly initialised screen/window backend.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "main/qelLocks.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "swb/hwinMux.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/swbCompInt.h"
#include "swb/testsupport/swbTestSupport.h"

inline bool SWBCompTest_GLHeld(void)
{
   return true;
}

class SWBCompTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELStubLog_Clear();
      QELSpineLock_Init();
      Settings({});
      QELPoll_Init();
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = SWBCompTest_GLHeld;
      QELRenderOps_PowerOn();
      table_ = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table_);
      QELRenderOps_CacheQELCaps();
      SWB_Init();
      HWinMux_Init();
   }

   void TearDown() override
   {
      SWBTest_Clear();
      SWBScreenComp_PowerOff();
      SWBWinComp_PowerOff();
      HWinMux_Exit();
      SWB_Exit();
      QELRenderOps_ClearOps();
      QELRenderOps_PowerOff();
      QELRenderOpsSeams_Reset();
      QELPoll_Exit();
      QELSpineLock_Exit();
      QELConfig_Free();
      Log_SetLogLevel(LOG_GROUP_QEL_SWB, 5);
   }

   void Settings(const std::map<std::string, std::string> &values)
   {
      QELConfig_Free();
      SpineTest_LoadSettings(values);
   }

   // A render-ops surface with its row, of the compositor's type.
   uint32_t DefineSurface(uint32_t w = 64, uint32_t h = 48)
   {
      return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Active(), 0, 0, 2, 0,
                                                QEL3D_SURFACE_TYPE_SWB_SCREENCOMP, 2, 1, 1, 0, 0,
                                                uint64_t(w) | uint64_t(h) << 32, 1, 1, 0);
   }

   size_t DestroyCalls() const { return spy_.Count(QELRO_SLOT_DestroySurface); }

   SpyRenderOps spy_;
   QELRenderOps table_{};
   SpineTestLoopRecorder loop_;
};
