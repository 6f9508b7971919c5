// Fixture of the render-main tests: the main loop, the process locks, the
// poll module and a powered-on render-ops layer; glLock held by the test
// thread, as the component power-on holds it; settings loaded as the channel
// loads them from the peer.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "main/qelAction.h"
#include "main/qelHost.h"
#include "main/qelLocks.h"
#include "main/qelMainLoop.h"
#include "main/qelMsg.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/msg.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "swb/renderMain.h"
#include "swb/tests/renderMainDoubles.h"

struct RMTestMessage {
   int severity;
   std::string id;
   std::string text;
};
inline std::vector<RMTestMessage> gRMTestMessages;

class RenderMainTest : public ::testing::Test {
 protected:
   void SetUp() override
   {
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      Settings({});
      QELPoll_Init();
      QELAction_Reset();
      QELRenderOpsSeams_Reset();
      QELRenderOps_PowerOn();
      QELRenderMain_ResetRendererTables();
      RMTest_Reset(&spy);
      gRMTestMessages.clear();
      MsgCallbacks callbacks;
      Msg_GetCallback(&callbacks);
      callbacks.post = [](MsgSeverity severity, const char *id, const char *text) {
         gRMTestMessages.push_back(RMTestMessage{int(severity), id, text});
      };
      Msg_SetCallback(&callbacks);
      QELSpineLock_GL();
   }

   void TearDown() override
   {
      if (QELRenderMain_IsPoweredOn()) {
         QELRenderMain_PowerOff();
      }
      QELSpineLock_GLUnlock();
      QELMsg_Flush();
      Msg_SetCallback(nullptr);
      QELRenderOps_PowerOff();
      QELRenderMain_ResetRendererTables();
      QELPoll_Exit();
      QELMainLoop_Exit();
      QELSpineLock_Exit();
      QELConfig_Free();
      QELAction_Reset();
   }

   // Loads the settings as the peer would send them.
   void Settings(const std::map<std::string, std::string> &values)
   {
      QELConfig_Free();
      SpineTest_LoadSettings(values);
   }

   // Fields the peer cannot set (the channel clears them): written straight
   // into the block.
   template <typename F> void Poke(F write)
   {
      QELHost_MemProtect(&QELConfig, 4096, false);
      write(QELConfig);
      QELHost_MemProtect(&QELConfig, 4096, true);
   }

   std::vector<std::string> StartsAndStops() const
   {
      std::vector<std::string> v;
      for (const std::string &s : RMTest_Seq()) {
         if (s.rfind("Start ", 0) == 0 || s.rfind("Stop ", 0) == 0) {
            v.push_back(s);
         }
      }
      return v;
   }

   SpyRenderOps spy;
};
