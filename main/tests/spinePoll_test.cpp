// Poll clients and the 1 Hz poll.

#include <atomic>
#include <gtest/gtest.h>

#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "public/qelConfig.h"

namespace {

std::atomic<int> gRuns;
QELPollClient gClient;

// Stands in for an ordinary client callback. It runs on the loop thread while a test reads gRuns
// from its own, hence the atomic counter.
void Count(void)
{
   gRuns++;
}

// The increment comes before the test, so run 1 fires the client again and run 2 sees the value 2
// and stops. The total therefore settles at exactly 2.
void RefireFromInside(void)
{
   if (++gRuns == 1) {
      EXPECT_TRUE(QELPoll_Fire(&gClient, RefireFromInside, 0));
   }
}

class SpinePollTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      gRuns = 0;
      QELStubLog_Clear();
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      SpineTest_LoadSettings();
   }
   void TearDown() override
   {
      QELPoll_Exit();
      // Follows QELPoll_Exit, so a firing that a test left in the queue is dropped here and cannot
      // run in the next test.
      QELMainLoop_Exit();  // drops callbacks still queued
      QELSpineLock_Exit();
      QELConfig_Free();
   }
};

TEST_F(SpinePollTest, FireBeforeInitOrAfterExitReturnsFalse)
{
   QELPoll_Register(&gClient, Count);
   EXPECT_FALSE(QELPoll_Fire(&gClient, Count, 0));
   QELPoll_Init();
   // Registers again after init, so that the second refusal comes from QELPoll_Exit and not from a
   // missing registration.
   QELPoll_Register(&gClient, Count);
   QELPoll_Exit();
   EXPECT_FALSE(QELPoll_Fire(&gClient, Count, 0));
   EXPECT_EQ(gRuns.load(), 0);
}

TEST_F(SpinePollTest, FiredClientRunsOnceAndMayRefireFromItsCallback)
{
   SpineTestLoop loop;
   QELPoll_Init();
   QELPoll_Register(&gClient, RefireFromInside);
   EXPECT_NE(gClient.slot, 0);
   gClient.pending = 1;  // the caller's own guard
   ASSERT_TRUE(QELPoll_Fire(&gClient, RefireFromInside, 0));
   ASSERT_TRUE(SpineTest_WaitFor([] { return gRuns.load() == 2; }));
   EXPECT_EQ(gClient.pending, 0);  // cleared before the callback ran
}

TEST_F(SpinePollTest, ProgrammingErrorsAreFatal)
{
   QELPoll_Init();
   QELPoll_Register(&gClient, Count);
   // No loop runs: the first firing stays queued.
   ASSERT_TRUE(QELPoll_Fire(&gClient, Count, 1000000));
   // EXPECT_DEATH runs its statement in a child process, so the parent goes on with its own client
   // still pending from the first firing.
   EXPECT_DEATH(QELPoll_Fire(&gClient, Count, 0), "VERIFY main/qelPollClients.cpp");
   QELPollClient other{};
   QELPoll_Register(&other, Count);
   // The client was registered with Count, and firing it with another function is fatal even
   // though its slot is valid.
   EXPECT_DEATH(QELPoll_Fire(&other, RefireFromInside, 0), "VERIFY main/qelPollClients.cpp");
   // Zero-initialised and not registered, so its slot is 0. Registered clients get slots from 1
   // upwards.
   QELPollClient never{};
   EXPECT_DEATH(QELPoll_Fire(&never, Count, 0), "VERIFY main/qelPollClients.cpp");
}

TEST_F(SpinePollTest, SixtyFourthClientIsFatal)
{
   // The table has 63 usable slots: clients[0] gets slot 1 and clients[62] gets slot 63. The
   // registration of clients[63] is the one that must stop the process.
   static QELPollClient clients[64];
   for (int i = 0; i < 63; i++) {
      QELPoll_Register(&clients[i], Count);
      ASSERT_EQ(clients[i].slot, i + 1);
   }
   EXPECT_DEATH(QELPoll_Register(&clients[63], Count), "VERIFY main/qelPollClients.cpp");
}

TEST_F(SpinePollTest, RoleSandboxBitArmsThePollAndAnEmptyMaskRemovesIt)
{
   SpineTestLoop loop;
   QELPoll_Init();  // sets bit 0: the scheduler arms the 1 Hz poll
   ASSERT_TRUE(SpineTest_WaitFor([] { return QELPoll_Is1HzArmed(); }));
   // Runs the poll on the test's own thread instead of waiting a second for the timer.
   QELPoll_Run1HzNow();  // first run clears bit 0
   EXPECT_EQ(QELPoll_Get1HzMask(), 0u);
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_SCHEDULER), 1u);
   QELPoll_Run1HzNow();  // a run that finds the mask empty removes it
   ASSERT_TRUE(SpineTest_WaitFor([] { return !QELPoll_Is1HzArmed(); }));

   QELPoll_Set1HzClient(QELPOLL_1HZ_ROLESANDBOX, true);
   ASSERT_TRUE(SpineTest_WaitFor([] { return QELPoll_Is1HzArmed(); }));
   QELPoll_Run1HzNow();
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_ROLESANDBOX), 1u);
   // Three runs so far: the first one, the one that found the mask empty, and the one that served
   // the role sandbox. The empty run counts as a tick too.
   EXPECT_EQ(QELPoll_GetTicks(), 3u);
   QELPoll_Set1HzClient(QELPOLL_1HZ_ROLESANDBOX, false);
   QELPoll_Run1HzNow();
   EXPECT_TRUE(SpineTest_WaitFor([] { return !QELPoll_Is1HzArmed(); }));
   // Still 1, because the last run came after the bit was cleared and did not serve the client.
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_ROLESANDBOX), 1u);
}

TEST_F(SpinePollTest, ClientsAreServedInTableOrderWithTheTickCount)
{
   QELPoll_Init();
   // The bits are set out of order on purpose. The expected calls differ from this order, so a
   // pass shows that the table decides who is served first.
   for (uint32_t bit : {3u, 10u, 12u, 2u, 4u, 1u}) {
      QELPoll_Set1HzClient(bit, true);
   }
   QELStubLog_Clear();
   QELPoll_Run1HzNow();
   auto calls = QELStubLog_Get();
   // The window client is the real one and records nothing.
   std::vector<std::string> expected = {"QELGrab_1HzPoll", "QELRemoteMgr_1HzPoll", "QELMemMgr_1HzPoll",
                                        "QELRenderMain_1HzPoll"};
   EXPECT_EQ(calls, expected);
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_ROLESANDBOX), 1u);
}

TEST_F(SpinePollTest, WithChecksDisabledEveryClientRunsAndTheVNCClientIsOnlyCounted)
{
   // Replaces the default settings from SetUp and has to come before QELPoll_Init, which here arms
   // the poll at once although no loop is running. No client bit is set below, yet the clients are
   // counted.
   SpineTest_LoadSettings({{"qel.allow1HzPollChecks", "FALSE"}});
   QELPoll_Init();
   EXPECT_TRUE(QELPoll_Is1HzArmed());
   QELPoll_Run1HzNow();
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_VNCCLIENT), 1u);
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_STATSTIMING), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRenderMain_1HzPoll"), 1u);
}

TEST_F(SpinePollTest, VNCClientBitWithChecksEnabledStops)
{
   QELPoll_Init();
   // Setting the bit is accepted. The stop comes when a run serves the client, unlike the case
   // with checks disabled, where it is just counted.
   QELPoll_Set1HzClient(QELPOLL_1HZ_VNCCLIENT, true);
   EXPECT_DEATH(QELPoll_Run1HzNow(), "NOT_IMPLEMENTED main/qelRoleCommon.cpp");
}

}  // namespace
