// The fence queue on scripted renderer fences.
#include <algorithm>
#include <thread>

#include "main/settings-seam.h"
#include "renderers/tests/roFixture.h"

namespace {

// Counts entries sharing at least one bit with `bits`. An entry holding several of them counts
// once, and the entry each insert posts with bit 24 alone stays out of a count for another bit.
size_t PostedWith(uint32_t bits)
{
   return std::count_if(gROTestPosted.begin(), gROTestPosted.end(),
                        [&](uint32_t a) { return (a & bits) != 0; });
}

TEST_F(RenderOpsTest, FenceNumbersCountFromOneAndMapToRendererFences)
{
   // Starting the renderer at 100 keeps the two numberings apart: queue fence 1 stands for
   // renderer fence 100 and queue fence 2 for 101, so a mixed-up number shows.
   spy.nextFence = 100;
   EXPECT_EQ(QELRenderOps_InsertFence(), 1u);
   EXPECT_EQ(QELRenderOps_InsertFence(), 2u);
   EXPECT_FALSE(QELRenderOps_CheckFence(1));
   spy.completedUpTo = 100;
   EXPECT_TRUE(QELRenderOps_CheckFence(1));
   EXPECT_FALSE(QELRenderOps_CheckFence(2));
   // The failed check of fence 2 must not move this: only fence 1 has passed.
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 1u);
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_HasFencePassed).back().args[0], 101u);
}

TEST_F(RenderOpsTest, FullRingSyncsTheOldestOnceAndStaysFull)
{
   for (uint32_t i = 0; i < QELRO_FENCE_RING; i++) {
      QELRenderOps_InsertFence();
   }
   EXPECT_EQ(gQELRenderOpsState.fences.outstanding, 256u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_SyncToFence), 0u);
   // No slot is free for fence 257, so the insert first waits for fence 1 and retires it. One
   // leaves and one enters, which keeps the count at 256.
   EXPECT_EQ(QELRenderOps_InsertFence(), 257u);
   std::vector<SpyCall> syncs = spy.CallsOf(QELRO_SLOT_SyncToFence);
   ASSERT_EQ(syncs.size(), 1u);
   EXPECT_EQ(syncs[0].args[0], 1u);
   EXPECT_EQ(gQELRenderOpsState.fences.outstanding, 256u);
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 1u);
   // The wrapped ring still retires in order.
   spy.completedUpTo = 257;
   // Checking the newest number retires everything before it too, here fences 2 to 257 in one
   // call.
   EXPECT_TRUE(QELRenderOps_CheckFence(257));
   EXPECT_EQ(gQELRenderOpsState.fences.outstanding, 0u);
#if QEL_BUILD_STATS
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::FenceQueueFull), 1u);
#endif
}

TEST_F(RenderOpsTest, QueuedActionIsPostedOnceByItsOwnFence)
{
   const uint32_t kDrainFences = 1u << 5;
   QELRenderOps_InsertFence(); // 1: no action
   QELRenderOps_QueueActionOnNextFence(kDrainFences);
   // A queued action has no fence to wait for until the next insert, so there is nothing to poll
   // yet.
   EXPECT_FALSE(QELRenderOps_IsPollingNeeded());
   QELRenderOps_InsertFence(); // 2: carries the action
   QELRenderOps_InsertFence(); // 3: no action
   EXPECT_TRUE(QELRenderOps_IsPollingNeeded());

   spy.completedUpTo = 1;
   QELRenderOps_Poll();
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 1u);
   // Fence 1 has passed, but the action belongs to fence 2 and must stay unposted.
   EXPECT_EQ(PostedWith(kDrainFences), 0u);

   spy.completedUpTo = 3;
   QELRenderOps_Poll();
   EXPECT_EQ(PostedWith(kDrainFences), 1u);
   EXPECT_FALSE(QELRenderOps_IsPollingNeeded());
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 2u); // nothing more carries actions
   // Poll left fence 3 outstanding although the renderer had passed it; a direct check still
   // retires it.
   EXPECT_TRUE(QELRenderOps_CheckFence(3));
   QELRenderOps_InsertFence();
   QELRenderOps_FullSync();
   // Retiring later fences must not post the action again, so the count stays at one.
   EXPECT_EQ(PostedWith(kDrainFences), 1u);
}

TEST_F(RenderOpsTest, CheckOfFenceZeroCallsNothing)
{
   size_t before = spy.calls.size();
   EXPECT_TRUE(QELRenderOps_CheckFence(0));
   QELRenderOps_InsertFence();
   before = spy.calls.size();
   // Zero counts as passed even with a fence outstanding, and the unchanged call count shows that
   // the renderer isn't asked.
   EXPECT_TRUE(QELRenderOps_CheckFence(0));
   EXPECT_EQ(spy.calls.size(), before);
}

TEST_F(RenderOpsTest, SyncOfTheNextNumberInsertsExactlyOneFence)
{
   QELRenderOps_InsertFence();
   QELRenderOps_InsertFence();
   size_t inserts = spy.Count(QELRO_SLOT_InsertFenceAndFlush);
   // Two fences exist, so 3 is the next number: the sync has to insert that fence itself before it
   // can wait, and the wait retires all three.
   QELRenderOps_SyncInternal(3);
   EXPECT_EQ(spy.Count(QELRO_SLOT_InsertFenceAndFlush), inserts + 1);
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 3u);
   EXPECT_EQ(gQELRenderOpsState.fences.lastIssued, 3u);
   EXPECT_EQ(gQELRenderOpsState.fences.outstanding, 0u);
   // Waiting for a passed number does nothing.
   size_t calls = spy.calls.size();
   // Fence 2 lies below the retired count of 3, so the answer is known without a renderer call.
   QELRenderOps_SyncInternal(2);
   EXPECT_EQ(spy.calls.size(), calls);
}

TEST_F(RenderOpsTest, PollIdlesWithoutActionFences)
{
   QELRenderOps_InsertFence();
   QELRenderOps_InsertFence();
   spy.completedUpTo = 2;
   QELRenderOps_Poll();
   // Both fences have passed, yet neither carries an action, so the poll asks nothing and leaves
   // retiring them to a later check or sync.
   EXPECT_EQ(spy.Count(QELRO_SLOT_HasFencePassed), 0u);
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 0u);
}

TEST_F(RenderOpsTest, InsertPostsNotifyRenderOpsFlush)
{
   QELRenderOps_InsertFence();
   ASSERT_EQ(gROTestPosted.size(), 1u);
   EXPECT_EQ(gROTestPosted[0], 1u << 24);
}

// The GPU timer starts in one call and stops in another on another thread.
TEST_F(RenderOpsTest, FenceRetiredOnAnotherThreadStopsTheGPUTimerCleanly)
{
#if QEL_BUILD_STATS
   QELSetting_SetStatsEnableTiming(true);
   QELSetting_SetStatsEnabled(false);
   QELStats_PowerOn();
   // Without timing on, the timer counts below would prove nothing, so the test ends here.
   ASSERT_TRUE(QELStats_TimingEnabled());
#endif
   {
      // The scope timer ends with this block, on this thread; the GPU timer started by the insert
      // runs on until the fence is retired.
      QELRO_COUNTER_TIMER(scope, SyncInternal);
      QELRenderOps_InsertFence();
   }
   spy.completedUpTo = 1;
   bool passed = false;
   std::thread other([&] { passed = QELRenderOps_CheckFence(1); });
   // `passed` is written by the other thread and may be read only after the join.
   other.join();
   EXPECT_TRUE(passed);
   EXPECT_EQ(gQELRenderOpsState.fences.gpuTimer.running, 0);
#if QEL_BUILD_STATS
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::GPU), 1u);
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::SyncInternal), 1u);
   EXPECT_GT(QELRenderOpsStats_GPUTimerWords()[2], 0u); // total cycles of the span
   QELStats_PowerOff();
   QELSetting_ResetAll();
#endif
}

using RenderOpsDeathTest = RenderOpsTest;

TEST_F(RenderOpsDeathTest, SyncBeyondTheNextNumberStops)
{
   QELRenderOps_InsertFence();
   // One fence was issued, so 2 is the highest number a sync accepts.
   EXPECT_DEATH(QELRenderOps_SyncInternal(3), "VERIFY renderers/qelRenderOpsFence.cpp");
   EXPECT_DEATH(QELRenderOps_SyncInternal(~uint64_t(0)), "VERIFY renderers/qelRenderOpsFence.cpp");
   // The death statements run in child processes, so this process has seen only its own insert.
   EXPECT_EQ(spy.Count(QELRO_SLOT_InsertFenceAndFlush), 1u);
}

} // namespace

namespace {

TEST_F(RenderOpsTest, MarkMapTracksTheLastUseFence)
{
   // The size packs the width into the low 32 bits and the height into the high 32, giving 4 x 4
   // here.
   uint32_t sid = QELRenderOps_DefineSurfaceInternal(&gQELRenderOpsState.active, 0, 0, 2, 0,
                                                     QEL3D_SURFACE_TYPE_REPLAY, 2, 1, 1, 0, 0,
                                                     uint64_t(4) | uint64_t(4) << 32, 1, 1, 0);
   uint32_t flags = QELRO_MAP_WRITE;
   QELRenderOps_MarkMap(sid, &flags, true);
   EXPECT_EQ(QELRenderOps_GetSurfaceSpec(sid)->lastUseFence, 1u); // the next fence number
   QELRenderOps_InsertFence();                                    // fence 1, not passed

   flags = QELRO_MAP_WRITE | QELRO_MAP_NOWAIT;
   // The last use is fence 1, still outstanding, so the no-wait request can't stand. The new write
   // moves the mark on to fence 2.
   QELRenderOps_MarkMap(sid, &flags, true);
   EXPECT_EQ(flags, uint32_t(QELRO_MAP_WRITE)); // no-wait dropped, not waited
   EXPECT_EQ(spy.Count(QELRO_SLOT_SyncToFence), 0u);
   EXPECT_EQ(QELRenderOps_GetSurfaceSpec(sid)->lastUseFence, 2u);

   QELRenderOps_InsertFence(); // fence 2
   flags = QELRO_MAP_READ | QELRO_MAP_NOWAIT;
   // With false as the last argument the call does the waiting itself, so the flags can stay as
   // they were.
   QELRenderOps_MarkMap(sid, &flags, false); // waits for fence 2
   EXPECT_EQ(flags, uint32_t(QELRO_MAP_READ | QELRO_MAP_NOWAIT));
   EXPECT_EQ(gQELRenderOpsState.fences.retired, 2u);
   EXPECT_EQ(QELRenderOps_GetSurfaceSpec(sid)->lastUseFence, 2u); // a read leaves it
#if QEL_BUILD_STATS
   // Only the third call waited; dropping the no-wait flag isn't counted as a stall.
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::MapStall), 1u);
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::MarkMap), 3u);
#endif
}

} // namespace
