// Actions posted and drained while the svga thread is not running.

#include <gtest/gtest.h>

#include "main/qelAction.h"
#include "main/qelMainLoop.h"
#include "main/qelStats.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"

namespace {

constexpr uint32_t Bit(uint32_t n)
{
   return 1u << n;
}

// Hook for gQELStubKnobs.onCall, which receives the name of the recorded call. It posts END_FRAME
// while the CHECK_CACHES handler is still running, which puts a new action in the middle of a
// drain. Wrapping the name in std::string compares the text and not the pointer.
void PostEndFrameFromCheckCaches(const char *call)
{
   if (std::string(call) == "QELRole_CheckCaches") {
      QELThread_PostActions(Bit(QELACTION_END_FRAME), true);
   }
}

class SpineActionTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELAction_Reset();
      QELStubLog_Clear();
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      gQELStubKnobs.onCall = nullptr;
   }
   void TearDown() override
   {
      // The hook is a global, so one left set would fire in whichever test runs next.
      gQELStubKnobs.onCall = nullptr;
      QELMainLoop_Exit();
      QELSpineLock_Exit();
   }
};

TEST_F(SpineActionTest, BitsRunLowestFirstAndRepeatedPostsCollapse)
{
   QELThread_PostActions(Bit(QELACTION_END_FRAME) | Bit(QELACTION_QSVGA_CHECK_CACHES), true);
   QELThread_PostActions(Bit(QELACTION_DRAIN_FENCES), true);
   // DRAIN_FENCES is posted a second time before any drain; the bit is already set, so the handler
   // runs once, not twice.
   QELThread_PostActions(Bit(QELACTION_DRAIN_FENCES) | Bit(QELACTION_NOP), true);
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_DRAIN_FENCES));
   QELThread_RunActions(true);
   EXPECT_FALSE(QELThread_HasPendingActions());
   EXPECT_EQ(QELAction_RunCount(QELACTION_NOP), 1u);
   EXPECT_EQ(QELAction_RunCount(QELACTION_DRAIN_FENCES), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRole_DrainFences"), 1u);
   // CheckCaches comes first although END_FRAME was written first in the mask: the order follows
   // the bit number, not the post. QELRole_DrainFences is seen by QELStubLog_Count but is not part
   // of the list QELStubLog_Get returns.
   std::vector<std::string> expected = {"QELRole_CheckCaches", "QELFrame_DoEndFrame"};
   EXPECT_EQ(QELStubLog_Get(), expected);
}

TEST_F(SpineActionTest, HandlerPostingDuringADrain)
{
   gQELStubKnobs.onCall = PostEndFrameFromCheckCaches;
   QELThread_PostActions(Bit(QELACTION_QSVGA_CHECK_CACHES), true);
   // With true, the drain looks again after the handlers ran, so the END_FRAME posted by the hook
   // runs before the call returns.
   QELThread_RunActions(true);
   EXPECT_EQ(QELStubLog_Count("QELFrame_DoEndFrame"), 1u);  // same call
   EXPECT_FALSE(QELThread_HasPendingActions());

   QELThread_PostActions(Bit(QELACTION_QSVGA_CHECK_CACHES), true);
   // With false, bits posted during the drain stay pending. The log is not cleared in between, so
   // a count of 1 still means only the earlier run.
   QELThread_RunActions(false);
   EXPECT_EQ(QELStubLog_Count("QELFrame_DoEndFrame"), 1u);  // left for the next drain
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_END_FRAME));
}

TEST_F(SpineActionTest, WithoutTheSvgaThreadTheQelThreadDrains)
{
   SpineTestLoop loop;
   // DropGLLock alone queues nothing and is dropped by the next drain there.
   QELThread_PostActions(Bit(QELACTION_DROP_GL_LOCK), false);
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_DROP_GL_LOCK));
   // Gives the loop time to drain the bit if it were going to; the bit must still be pending
   // afterwards.
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_DROP_GL_LOCK));
   // This action does wake the loop, and the drain it causes takes the waiting DROP_GL_LOCK bit
   // along.
   QELThread_PostActions(Bit(QELACTION_SWB_CURSOR), false);
   ASSERT_TRUE(SpineTest_WaitFor([] { return QELStubLog_Count("QELHostCursor_SWBNotifyCursorShape") == 1; }));
   // The recorded cursor call only shows that the handler was reached, so the empty mask is waited
   // for separately.
   EXPECT_TRUE(SpineTest_WaitFor([] { return !QELThread_HasPendingActions(); }));
   EXPECT_EQ(QELAction_RunCount(QELACTION_DROP_GL_LOCK), 0u);
}

TEST_F(SpineActionTest, HandlersForwardToTheirModules)
{
   struct Case {
      QELAction action;
      const char *call;
   } cases[] = {
      {QELACTION_LOST_RENDERER, "QEL_LostRenderer"},
      {QELACTION_SHARED_SURFACE_READY, "QELRole_SharedSurfaceReady"},
      {QELACTION_SWB_CURSOR, "QELHostCursor_SWBNotifyCursorShape"},
      {QELACTION_RECORDING, "QELRenderMain_ApplyRecordMode"},
      {QELACTION_REMAPPER, "QELRemapper_ProcessAction"},
      {QELACTION_RESET_RENDERER, "QELRenderMain_ResetRenderer"},
      {QELACTION_KEY_BINDING, "QELKeyBindingMgr_RunPending"},
      {QELACTION_RESEND_CONSOLE_STATE, "QELConsoleMgr_ResendState"},
      {QELACTION_SANDBOX_1HZ_POLL, "QELSandboxComm_CheckForCrash"},
      {QELACTION_SANDBOX_FLUSH_QUASI_SIGNALS, "QELSandboxComm_FlushQuasiSignals"},
   };
   for (const auto &c : cases) {
      QEL_DoAction(c.action);
      EXPECT_EQ(QELStubLog_Count(c.call), 1u) << QELAction_Name(c.action);
   }
   // Pins action numbers to names, so renumbering the actions fails here; 26 has no name.
   EXPECT_STREQ(QELAction_Name(3), "DropGLLock");
   EXPECT_STREQ(QELAction_Name(23), "SandboxFlushQuasiSignals");
   EXPECT_EQ(QELAction_Name(26), nullptr);
}

TEST_F(SpineActionTest, StatisticsBuildCountsEveryAction)
{
   uint64_t *counter = QELStats_LookupCounter("QEL_Action_ISBProcessSignal");
   uint64_t *timer = QELStats_LookupCounter("QEL_Action_QSVGA_CheckCaches");
#if QEL_BUILD_STATS
   ASSERT_NE(counter, nullptr);
   ASSERT_NE(timer, nullptr);
   // The test compares against the values read here, because earlier tests in the same process may
   // already have raised the counters.
   uint64_t before = counter[0], timedBefore = timer[0];
   QELThread_PostActions(Bit(QELACTION_ISB_PROCESS_SIGNAL) | Bit(QELACTION_QSVGA_CHECK_CACHES), true);
   QELThread_RunActions(true);
   EXPECT_EQ(counter[0], before + 1);
   EXPECT_EQ(timer[0], timedBefore + 1);  // a timer's first word counts its runs
#else
   EXPECT_EQ(counter, nullptr);
   EXPECT_EQ(timer, nullptr);
#endif
}

// Each EXPECT_DEATH runs its action in a child process, so the test can go on to the next stop.
// The patterns tell the kinds of stop apart: a panic, a failed VERIFY, NOT_IMPLEMENTED and
// NOT_REACHED.
TEST_F(SpineActionTest, StoppingActions)
{
   EXPECT_DEATH(QEL_DoAction(1), "SVGA Error Panic");
   EXPECT_DEATH(QEL_DoAction(2), "VERIFY main/qelAction.cpp");
   EXPECT_DEATH(QEL_DoAction(17), "VERIFY main/qelAction.cpp");
   EXPECT_DEATH(QEL_DoAction(21), "NOT_IMPLEMENTED main/qelAction.cpp");
   EXPECT_DEATH(QEL_DoAction(25), "VERIFY main/qelAction.cpp");
   EXPECT_DEATH(QEL_DoAction(26), "NOT_REACHED main/qelAction.cpp");
}

}  // namespace
