// The component's debug marker and the role's device capabilities, on render
// main with the spy renderer.

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "lib/svga/svga3dDevCaps.h"
#include "main/qelMain.h"
#include "main/qelRoleCommon.h"
#include "main/qelStats.h"
#include "main/settings-seam.h"
#include "public/qelRenderOpsCaps.h"
#include "swb/tests/renderMainFixture.h"

namespace {

// Runs on the render-main fixture, whose spy renderer records the calls that reach its slots.
class RenderGlueTest : public RenderMainTest {
protected:
   void PowerOnVK()
   {
      RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
      ASSERT_TRUE(QELRenderMain_PowerOn());
   }
   // Texts the DebugMarker slot received, and whether glLock was held.
   struct Seen {
      std::vector<std::string> texts;
      int withoutGLLock = 0;
   };
   // The hook keeps the raw pointer, so the Seen must outlive the last marker call of the test. It
   // looks at glLock during the call itself, which is the moment that matters.
   void Watch(Seen *seen)
   {
      spy.onCall = [seen](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_DebugMarker) {
            seen->texts.emplace_back(reinterpret_cast<const char *>(c.args[0]));
            seen->withoutGLLock += !MXUser_IsCurThreadHoldingExclLock(glLock);
         }
      };
   }
};

TEST_F(RenderGlueTest, TheDebugMarkerReachesTheActiveSlotAsABoundedString)
{
   PowerOnVK();
   Seen seen;
   Watch(&seen);
   // The array has no terminator, so the marker may read just the 4 bytes it is told of and must
   // add the terminator itself. "frame 22" with a length of 5 is cut to "frame".
   const char unterminated[4] = {'a', 'b', 'c', 'd'};
   QEL_RenderOpsDebugMarker("frame 1", 64);
   QEL_RenderOpsDebugMarker("frame 22", 5);
   QEL_RenderOpsDebugMarker(unterminated, sizeof unterminated);
   QEL_RenderOpsDebugMarker("", 0);
   const std::vector<std::string> expected = {"frame 1", "frame", "abcd", ""};
   EXPECT_EQ(seen.texts, expected);
   EXPECT_EQ(seen.withoutGLLock, 0);

   // A caller without glLock: the marker takes it.
   QELSpineLock_GLUnlock();
   QEL_RenderOpsDebugMarker("unlocked", 64);
   // The marker must release the lock it took, and the test then takes it again to restore the
   // state it started in.
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(glLock));
   QELSpineLock_GL();
   EXPECT_EQ(seen.texts.back(), "unlocked");
   EXPECT_EQ(seen.withoutGLLock, 0);
}

// A marker sent before power-on must be dropped quietly rather than call through a null slot.
TEST_F(RenderGlueTest, WithoutADebugMarkerSlotNothingIsCalled)
{
   // Before a renderer is installed the active table is empty.
   ASSERT_EQ(gQELRenderOpsState.active.DebugMarker, nullptr);
   QEL_RenderOpsDebugMarker("nobody", 64);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DebugMarker), 0u);
}

#if QEL_BUILD_STATS
TEST_F(RenderGlueTest, TheMarkerIsTimed)
{
   // Timing is switched on before the statistics and the renderer power on.
   QELSetting_SetStatsEnableTiming(true);
   QELStats_PowerOn();
   PowerOnVK();
   uint64_t *timer = QELStats_LookupCounter("QELRenderOps_DebugMarker");
   ASSERT_NE(timer, nullptr);
   uint64_t before = timer[0];
   QEL_RenderOpsDebugMarker("timed", 64);
   // The first element goes up by one per marker call.
   EXPECT_EQ(timer[0], before + 1);
   QELStats_PowerOff();
   QELSetting_ResetAll();
}
#endif

TEST_F(RenderGlueTest, DeviceCapsOfTheRunningRendererOrOfNone)
{
   SVGA3dDevCaps none;
   QELRoleCommon_GetDevCaps(&none);
   SVGA3dDevCaps expectedNone;
   // With no renderer running, the result must equal that of all-zero renderer caps.
   const QELRenderOpsCaps zero = {};
   QELCaps_GetDevCaps(&expectedNone, &zero);
   EXPECT_EQ(memcmp(&none, &expectedNone, sizeof none), 0);

   PowerOnVK();
   SVGA3dDevCaps running;
   QELRoleCommon_GetDevCaps(&running);
   SVGA3dDevCaps expected;
   QELRenderOpsCaps good = RMTest_GoodCaps();
   QELCaps_GetDevCaps(&expected, &good);
   EXPECT_EQ(memcmp(&running, &expected, sizeof running), 0);
   // Guards against both states giving the same answer, which would make the comparisons above
   // prove little.
   EXPECT_NE(memcmp(&running, &none, sizeof running), 0);

   // After the switch to no renderer, nothing of the previous renderer's caps may remain.
   ASSERT_TRUE(QELRenderMain_SwitchRenderer(QELRENDERER_NONE, false));
   SVGA3dDevCaps after;
   QELRoleCommon_GetDevCaps(&after);
   EXPECT_EQ(memcmp(&after, &expectedNone, sizeof after), 0);
}

}  // namespace
