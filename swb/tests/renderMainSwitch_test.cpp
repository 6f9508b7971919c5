// Render main's switches and backend switch, power-off, the actions, the
// poll clients, the 1 Hz bit and the queries.
#include "public/qelRenderRecord.h"
#include <chrono>
#include <thread>

#include "main/qelStats.h"
#include "main/stubs/stubLog.h"
#include "renderers/qelBasicOps.h"
#include "swb/tests/renderMainFixture.h"

namespace {

using Seq = std::vector<std::string>;

// The role hook runs with glLock alone, and the three hooks after it with all three locks held.
// The suffixes make a hook moved out of its locked section fail the comparison, even if the order
// stays right.
const Seq kBegin = {"RoleBegin G--", "ScreenCompBegin GHQ", "CursorBegin GHQ", "HWinMuxBegin GHQ"};
// Expected only where a renderer is already running when the switch begins, since there is
// otherwise no work to wait for.
const Seq kFullSync = {"InsertFenceAndFlush", "SyncToFence"};
// Twelve queries, 0 to 11 in rising order, made after a renderer has started or its record mode
// has been handled. They refill the cached capability mask.
const Seq kRecache = {"QueryQELCap 0", "QueryQELCap 1", "QueryQELCap 2",  "QueryQELCap 3",
                      "QueryQELCap 4", "QueryQELCap 5", "QueryQELCap 6",  "QueryQELCap 7",
                      "QueryQELCap 8", "QueryQELCap 9", "QueryQELCap 10", "QueryQELCap 11"};
// The locks are given up in steps: all three for HWinMuxEnd, glLock alone for RoleEnd, glLock with
// qelLock for WinCompEnd, and glLock alone again for the closing frame.
const Seq kFinish = {"HWinMuxEnd GHQ", "RoleEnd G--", "WinCompEnd G-Q", "EndFrame G--"};

// Joins the parts in the order given, so that a test compares the complete sequence and an
// unexpected extra call fails it.
Seq Cat(std::initializer_list<Seq> parts)
{
   Seq s;
   for (const Seq &p : parts) {
      s.insert(s.end(), p.begin(), p.end());
   }
   return s;
}

class RenderMainSwitchTest : public RenderMainTest {
 protected:
   void PowerOnVK()
   {
      RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
      ASSERT_TRUE(QELRenderMain_PowerOn());
      // Drops the entries made by power-on, so that a test sees just the calls of its own switch.
      RMTest_Seq().clear();
   }
};

TEST_F(RenderMainSwitchTest, PowerOnStartsVKInsideOneBackendSwitch)
{
   // Does these steps without PowerOnVK, because that helper clears the very sequence being
   // checked here.
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   ASSERT_TRUE(QELRenderMain_PowerOn());
   // Nothing ran before: no full sync at the begin.
   EXPECT_EQ(RMTest_Seq(), Cat({kBegin, {"Start VK"}, kRecache, kFinish}));
}

TEST_F(RenderMainSwitchTest, SwitchFromVKToNone)
{
   PowerOnVK();
   EXPECT_TRUE(QELRenderMain_SwitchRenderer(QELRENDERER_NONE, false));
   // No QueryQELCap entries follow the stop, because no renderer is left to ask. The mask is set
   // to 0 instead, as checked below.
   EXPECT_EQ(RMTest_Seq(), Cat({kBegin, kFullSync, {"Stop VK"}, kFinish}));
   EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_NONE);
   EXPECT_EQ(gQELRenderOpsState.qelCapMask, 0u);
}

TEST_F(RenderMainSwitchTest, SwitchFromVKToVK)
{
   PowerOnVK();
   LogCapture capture;
   // The running renderer is stopped and started again even though the target is the same row. The
   // strict flag adds no panic here, since the caps come back unchanged.
   EXPECT_TRUE(QELRenderMain_SwitchRenderer(QELRENDERER_VK, true));
   EXPECT_EQ(RMTest_Seq(), Cat({kBegin, kFullSync, {"Stop VK", "Start VK"}, kRecache, kFinish}));
   EXPECT_TRUE(capture.Contains("qelRenderer: VKRenderer")) << "the statistics log names the renderer";
   for (const char *line :
        {"QELRenderMain: Beginning backend switch\n", "QELRenderMain: Stopping VK\n", "QELRenderMain: Stopped VK\n",
         "QELRenderMain: Starting VK\n", "QELRenderMain: Started VK\n", "QELRenderMain: Finished backend switch\n"}) {
      EXPECT_TRUE(capture.Contains(line)) << line;
   }
   EXPECT_FALSE(QELRenderMain_IsInBackendSwitch());
}

TEST_F(RenderMainSwitchTest, ARecordModeChangeRunsInsideABackendSwitch)
{
   PowerOnVK();
   // Clears a request left from elsewhere, so that the first ApplyRecordMode has nothing to do.
   QELRenderRecord_Reset();
   QELRenderMain_ApplyRecordMode();
   EXPECT_TRUE(RMTest_Seq().empty()) << "no change pending: nothing switches";
   RMTest_Seq().clear();
   QELRenderRecord_RequestMode(2);
   QELRenderMain_ApplyRecordMode();
   // Unlike a renderer switch, there is no Stop or Start between the sync and the new queries: VK
   // keeps running throughout.
   EXPECT_EQ(RMTest_Seq(), Cat({kBegin, kFullSync, kRecache, kFinish}));
   EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_VK);
   EXPECT_TRUE(QELRenderRecord_IsChangePending()) << "the mode never changes, so it stays pending";
   // The fixture does not reset the record state, so the request still pending would carry over
   // into the next test.
   QELRenderRecord_Reset();
}

TEST_F(RenderMainSwitchTest, PowerOffStopsOnceAndLeavesNoTable)
{
   PowerOnVK();
   EXPECT_NE(gQELRenderOpsState.qelCapMask, 0u);
   QELRenderMain_PowerOff();
   // Power-off itself stops the running renderer, exactly once. TearDown sees that render main is
   // already off and does not call it again.
   EXPECT_EQ(gRMTestRenderers[QELRENDERER_VK].stops, 1);
   EXPECT_EQ(gQELRenderOpsState.installed, nullptr);
   EXPECT_EQ(gQELRenderOpsState.qelCapMask, 0u);
   EXPECT_FALSE(QELRenderMain_IsPoweredOn());
   EXPECT_STREQ(QELRenderMain_GetRendererShortName(QELRenderMain_GetCurrentRenderer()), "None");
}

TEST_F(RenderMainSwitchTest, AFailedStartClearsTheTableAndTheCaps)
{
   PowerOnVK();
   // Changed after power-on, so the first Start succeeded and only the restart inside the switch
   // fails.
   gRMTestRenderers[QELRENDERER_VK].startResult = false;
   LogCapture capture;
   EXPECT_FALSE(QELRenderMain_SwitchRenderer(QELRENDERER_VK, false));
   EXPECT_TRUE(capture.Contains("QELRenderMain: Failed to start the renderer: VK\n"));
   EXPECT_EQ(gQELRenderOpsState.installed, nullptr);
   // RowStart copies caps with a size of 16384 before it returns false, so a 0 here means that
   // render main cleared them after the failure.
   EXPECT_EQ(QELRenderMain_GetRunningCaps()->maxTextureSize, 0u);
   EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_NONE);
   EXPECT_EQ(RMTest_Seq().back(), "EndFrame G--") << "the switch is finished";
}

TEST_F(RenderMainSwitchTest, AStrictStartFailurePanics)
{
   PowerOnVK();
   gRMTestRenderers[QELRENDERER_VK].startResult = false;
   // The panic happens in the death test's child process. In this process VK is still running, and
   // TearDown powers it off as usual.
   EXPECT_DEATH(QELRenderMain_SwitchRenderer(QELRENDERER_VK, true), "QELRenderMain: Failed to start the renderer.");
}

TEST_F(RenderMainSwitchTest, AStrictSwitchBackWithWeakerCapsPanics)
{
   PowerOnVK();
   // 8192 still meets the required minimum, so the panic is due to the comparison with the 16384
   // reported at power-on and not to the size rule.
   gRMTestRenderers[QELRENDERER_VK].caps.maxTextureSize = 8192;
   // The stderr log levels are raised inside the child because EXPECT_DEATH matches its pattern
   // against stderr, where the caps dumps have to appear. The (.|\n)* parts let the match run
   // across the lines between the headings.
   EXPECT_DEATH(
      {
         Log_SetStderrLevel(LOG_GROUP_QEL_RENDER_OPS, 5);
         Log_SetStderrLevel(LOG_GROUP_DEFAULT, 5);
         QELRenderMain_SwitchRenderer(QELRENDERER_VK, true);
      },
      "Original Full Caps:(.|\n)*Reduced Caps:(.|\n)*Caps Diff:(.|\n)*QELRenderMain: Full renderer lost "
      "capabilities.");
}

TEST_F(RenderMainSwitchTest, AStrictSwitchBackWithEqualCapsIsAccepted)
{
   PowerOnVK();
   EXPECT_TRUE(QELRenderMain_SwitchRenderer(QELRENDERER_VK, true));
   EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_VK);
}

TEST_F(RenderMainSwitchTest, ARowWithoutATableCannotBeStarted)
{
   PowerOnVK();
   // GL is a valid row but has no table here, and 10 is one past the last row, 9. Both stop at a
   // check in render main even though the strict flag is false.
   EXPECT_DEATH(QELRenderMain_SwitchRenderer(QELRENDERER_GL, false), "VERIFY swb/renderMain.cpp");
   EXPECT_DEATH(QELRenderMain_SwitchRenderer(10, false), "VERIFY swb/renderMain.cpp");
}

// ---- lost and reset ----

TEST_F(RenderMainSwitchTest, ALossIsToldAtOnceAndAgainByTheAction)
{
   PowerOnVK();
   QELRenderMain_NotifyRendererLost();
   EXPECT_TRUE(QELRenderMain_IsLostRendererPending());
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_LOST_RENDERER));
   // The first notice goes out from the notify call itself, before the queued action has run.
   EXPECT_EQ(gRMTest.sandboxLost, 1);

   LogCapture capture;
#if QEL_BUILD_STATS
   uint64_t *counter = QELStats_LookupCounter("QEL_LostRenderer");
   ASSERT_NE(counter, nullptr);
   // The starting value is saved because the test checks the increase by one, not an absolute
   // count.
   uint64_t before = counter[0];
#endif
   // Runs the queued action on this thread, which still holds glLock, so no main loop is needed.
   QELThread_RunActions(true);
   EXPECT_EQ(QELAction_RunCount(QELACTION_LOST_RENDERER), 1u);
#if QEL_BUILD_STATS
   EXPECT_EQ(counter[0], before + 1);
#endif
   EXPECT_TRUE(capture.Contains("QELRenderMain: LostRenderer\n"));
   EXPECT_EQ(gRMTest.sandboxLost, 2) << "the peer is told twice for a loss on a thread with glLock";
}

TEST_F(RenderMainSwitchTest, ResetMarksAPendingLossUntilTheNextSwitch)
{
   PowerOnVK();
   QELRenderMain_NotifyRendererLost();
   {
      // This capture ends with the block, so the check at the end of the test reads a log of its
      // own.
      LogCapture capture;
      QELRenderMain_ResetRenderer();
      EXPECT_TRUE(capture.Contains("QELRenderMain: ResetRenderer (in LostRenderer)\n"));
      EXPECT_EQ(gRMTest.sandboxReset, 1);
   }
   ASSERT_TRUE(QELRenderMain_SwitchRenderer(QELRENDERER_VK, false));
   EXPECT_FALSE(QELRenderMain_IsLostRendererPending());
   LogCapture capture;
   QELRenderMain_ResetRenderer();
   // The newline right after the name matters: the earlier "ResetRenderer (in LostRenderer)" line
   // would not match this text.
   EXPECT_TRUE(capture.Contains("QELRenderMain: ResetRenderer\n"));
   EXPECT_EQ(gRMTest.sandboxReset, 2);
}

TEST_F(RenderMainSwitchTest, TwoResetRequestsBeforeTheLoopRunsGiveOneAction)
{
   PowerOnVK();
   QELRenderMain_RequestResetRenderer();
   QELRenderMain_RequestResetRenderer(); // joins the queued one; firing twice would be fatal
   QELSpineLock_GLUnlock();              // the action drain takes glLock on the loop's thread
   {
      SpineTestLoop loop;
      ASSERT_TRUE(SpineTest_WaitFor([] { return QELAction_RunCount(QELACTION_RESET_RENDERER) >= 1; }));
      // The wait above ends at the first run. The extra 50 ms give a second queued action time to
      // run and show up in the count of 1 checked below.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
   }
   // Taken again because TearDown unlocks glLock and expects the test thread to hold it.
   QELSpineLock_GL();
   EXPECT_EQ(QELAction_RunCount(QELACTION_RESET_RENDERER), 1u);
   EXPECT_EQ(gRMTest.sandboxReset, 1);
   EXPECT_EQ(gRMTestRenderers[QELRENDERER_VK].stops, 0) << "a reset request stops no renderer";
}

TEST_F(RenderMainSwitchTest, ARecordingRequestPostsActionTwelve)
{
   PowerOnVK();
   QELRenderMain_RequestRecording();
   // Joins the request still queued from the line above, so the count after the loop is 1 and not
   // 2.
   QELRenderMain_RequestRecording();
   QELSpineLock_GLUnlock();
   {
      SpineTestLoop loop;
      ASSERT_TRUE(SpineTest_WaitFor([] { return QELAction_RunCount(QELACTION_RECORDING) >= 1; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
   }
   QELSpineLock_GL();
   EXPECT_EQ(QELAction_RunCount(QELACTION_RECORDING), 1u);
   // After the queued request ran, a new one fires again.
   QELRenderMain_RequestRecording();
   QELSpineLock_GLUnlock();
   {
      SpineTestLoop loop;
      // Reaching 2 proves that the queued mark was cleared when the first action ran. If it stayed
      // set, this request would be dropped and the wait would fail.
      ASSERT_TRUE(SpineTest_WaitFor([] { return QELAction_RunCount(QELACTION_RECORDING) >= 2; }));
   }
   QELSpineLock_GL();
}

TEST_F(RenderMainSwitchTest, RequestsBeforePowerOnAreDropped)
{
   QELRenderMain_RequestResetRenderer();
   QELRenderMain_RequestRecording();
   // Render main is not powered on, so neither request queued anything: this drain leaves the
   // reset counter at 0.
   QELThread_RunActions(true);
   EXPECT_FALSE(QELThread_HasPendingActions());
   EXPECT_EQ(gRMTest.sandboxReset, 0);
}

// ---- 1 Hz bit, description and queries ----

TEST_F(RenderMainSwitchTest, OneHzBitIsSetAtPowerOnAndClearedByItsFirstTick)
{
   EXPECT_EQ(QELPoll_Get1HzMask() & (1u << QELPOLL_1HZ_RENDERMAIN), 0u);
   PowerOnVK();
   EXPECT_NE(QELPoll_Get1HzMask() & (1u << QELPOLL_1HZ_RENDERMAIN), 0u);
   // Saved first, because the check is that one tick adds one run. That same run clears the bit,
   // so the poll does not stay on after power-on.
   uint64_t runs = QELPoll_1HzCount(QELPOLL_1HZ_RENDERMAIN);
   QELPoll_Run1HzNow();
   EXPECT_EQ(QELPoll_1HzCount(QELPOLL_1HZ_RENDERMAIN), runs + 1);
   EXPECT_EQ(QELPoll_Get1HzMask() & (1u << QELPOLL_1HZ_RENDERMAIN), 0u);
}

TEST_F(RenderMainSwitchTest, DescriptionIsTheFullIndexAndTheRunningCapsBytes)
{
   QELSandboxRendererDescription d{};
   EXPECT_FALSE(QELRenderMain_DescribeRunningRenderer(&d)) << "nothing before power-on";
   PowerOnVK();
   // The double for QELSandboxComm_SetRendererDescriber stores the function it is given, so the
   // test can call it the way the sandbox side would.
   ASSERT_EQ(gRMTest.describer, &QELRenderMain_DescribeRunningRenderer) << "registered at power-on";
   ASSERT_TRUE(gRMTest.describer(&d));
   EXPECT_EQ(d.registryIndex, uint32_t(QELRENDERER_VK));
   QELRenderOpsCaps caps = RMTest_GoodCaps();
   EXPECT_EQ(memcmp(d.record, QELRenderMain_GetRunningCaps(), sizeof d.record), 0);
   // Pins the layout of the record: the four bytes at offset 8 are maxTextureSize, here 16384.
   // Moving that field in the caps struct would change what the peer reads.
   EXPECT_EQ(memcmp(d.record + 8, &caps.maxTextureSize, 4), 0);
   EXPECT_EQ(d.record[0], 1) << "first byte: has 3D";
   EXPECT_EQ(QELRenderMain_GetDescriptionFirstField(), 1u);
}

// Checks both sides of the range: 9 is the last row and 10 the first index outside it. The
// smallest int is written as -2147483647 - 1 because 2147483648 does not fit in an int.
TEST_F(RenderMainSwitchTest, NamesAreNoneOutsideTheRegistry)
{
   struct Case {
      int index;
      const char *name, *shortName;
   } cases[] = {
      {-1, "None", "None"},      {10, "None", "None"},         {-2147483647 - 1, "None", "None"},
      {0, "QELBasicOps", "BasicOps"}, {7, "GLBasic", "GLBasic"}, {9, "VKRenderer", "VK"},
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(QELRenderMain_GetRendererName(c.index), c.name) << c.index;
      EXPECT_STREQ(QELRenderMain_GetRendererShortName(c.index), c.shortName) << c.index;
   }
}

TEST_F(RenderMainSwitchTest, TheRealDefinitionsReplaceTheSpinesStandIns)
{
   // Emptied first, so that the zero counts below refer to the calls made in this test.
   QELStubLog_Clear();
   PowerOnVK();
   QELRenderMain_ApplyRecordMode();
   QELRenderMain_1HzPoll(1);
   QEL_LostRenderer();
   QELRenderMain_PowerOff();
   for (const char *standIn : {"QELRenderMain_PowerOn", "QELRenderMain_ApplyRecordMode", "QELRenderMain_1HzPoll",
                               "QEL_LostRenderer", "QELRenderMain_PowerOff"}) {
      // A call that still reached a stub would have been logged under its name, so a count of 0
      // shows that the real function ran.
      EXPECT_EQ(QELStubLog_Count(standIn), 0u) << standIn;
   }
   EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_NONE);
}

TEST_F(RenderMainSwitchTest, TheBasicRendererIsNeverACandidate)
{
   // Row 0 is dropped as basic, so power-on never starts it.
   LogCapture capture;
   // No test renderer is installed, so row 0 is the one row shown to have a table. Power-on fails
   // all the same, and the last check confirms that the table was there to be used.
   EXPECT_FALSE(QELRenderMain_PowerOn());
   EXPECT_FALSE(capture.Contains("Collecting RenderOps caps from BasicOps"));
   EXPECT_EQ(QELRenderMain_GetRendererTable(0), &QELBasicOps);
}

} // namespace
