// Replay set-up, clean-up, rehashing and fences over the spy renderer.
#include <cstring>
#include <string>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dDevCaps.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/logCapture.h"
#include "role/replay/tests/replayDXFixture.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXObjects.h"

namespace {

// ---- set-up and clean-up ----

TEST(ReplaySetup, CapabilitiesOfTheRenderer)
{
   // The two wanted values are checked differently: want3D must match exactly, while wantDX only
   // says whether the DXCONTEXT value is zero or not.
   struct Case {
      const char *name;
      bool has3D;
      bool reportDX;
      uint32_t want3D;
      uint32_t wantDX;
   };
   // DXCONTEXT needs both inputs. The second row shows that reportDX cannot bring it back when the
   // renderer has no 3D, and the third that a 3D renderer still loses it when reportDX is off.
   const Case cases[] = {
      {"a DX renderer", true, true, 1, 1},
      {"a renderer without 3D", false, true, 0, 0},
      {"reportDXContext off", true, false, 1, 0},
      {"no 3D and reportDXContext off", false, false, 0, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QELRenderOpsCaps r = ReplayTest_DXCaps();
      r.has3D = c.has3D;
      SVGA3dDevCaps caps;
      ReplayFifo_FillCaps(&caps, &r, c.reportDX);
      EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_3D), c.want3D);
      EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_DXCONTEXT) != 0, c.wantDX != 0);
      // Without 3D the rest is derived as if the renderer had it.
      QELRenderOpsCaps with3D = r;
      with3D.has3D = 1;
      SVGA3dDevCaps full;
      // The reference value comes from the same renderer caps with 3D forced on. For the two rows
      // without 3D, this shows that FillCaps clears the 3D entry without emptying the limits
      // derived from the other caps.
      QELCaps_GetDevCaps(&full, &with3D);
      EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS),
                SVGA3dDevCaps_Get(&full, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS));
   }
}

// The frame report: the frame count over the seconds since set-up, the
// recording's line only when its time is known, the limits named.
TEST_F(ReplayDXTest, FrameReport)
{
   // The rows fill the report in this order: whether the recording is known, its frames, its
   // seconds, the FPS limit and the timestamp limit. A limit of 0 FPS prints no line.
   struct Case {
      const char *name;
      ReplayFifoFrameReport report;
      std::vector<std::string> want;  // the lines after the Replay line's blank
      const char *recording;          // the Recording line, or nullptr
   };
   // A recording time of zero is raised to one microsecond before the division, so 3 frames give 3
   // / 0.000001 = 3000000 FPS rather than an infinite rate.
   const Case cases[] = {
      {"nothing known", {false, 0, 0, 0, false}, {}, nullptr},
      {"a recording of 50 frames in 2 s", {true, 50, 2.0, 0, false}, {},
       "Recording: 50 Frames in 2.000000 seconds (25.000000 FPS).\n"},
      {"a recording of no time", {true, 3, 0.0, 0, false}, {},
       "Recording: 3 Frames in 0.000001 seconds (3000000.000000 FPS).\n"},
      {"both limits", {false, 0, 0, 60, true},
       {"Replay was rate limited to 60 FPS.\n", "Replay was rate limited to recording timestamps.\n"}, nullptr},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      gReplayFifo.frameCount = 30;
      // The timer is in nanoseconds and the start time in microseconds, hence the division by
      // 1000. Moving the start back 2000000 us makes the replay appear to have run for just over 2
      // s, so 30 frames come to slightly under 15 FPS.
      gReplayFifo.startTimeUS = Hostinfo_SystemTimerNS() / 1000 - 2000000;
      LogCapture capture;
      ReplayFifo_ReportFrameRate(c.report);
      std::vector<std::string> lines;
      for (const LogCapture::Line &l : capture.Lines()) {
         lines.push_back(l.text);
      }
      size_t at = 0;
      // Three lines are always expected: a blank, the Replay line and another blank. The row's own
      // lines come on top, so both limits need 3 + 0 + 2 = 5. Stopping here on a short capture
      // keeps the indexing below within the vector.
      ASSERT_GE(lines.size(), 3u + (c.recording ? 1 : 0) + c.want.size());
      EXPECT_EQ(lines[at++], "\n");
      if (c.recording != nullptr) {
         EXPECT_EQ(lines[at++], c.recording);
      }
      unsigned long frames = 0;
      double secs = 0, fps = 0;
      ASSERT_EQ(sscanf(lines[at++].c_str(), "Replay:    %lu Frames in %lf seconds (%lf FPS).", &frames, &secs, &fps), 3);
      EXPECT_EQ(frames, 30u);
      // The clock keeps running between the set-up of the start time and the report, so the
      // elapsed time can only be bounded. The upper limit is wide to tolerate a slow machine.
      EXPECT_GE(secs, 2.0);
      EXPECT_LT(secs, 60.0);
      // Both numbers were read back from text with six decimals, so the rate is compared with a
      // tolerance instead of exactly.
      EXPECT_NEAR(fps, 30 / secs, 1e-3);
      EXPECT_EQ(lines[at++], "\n");
      // Whatever is left must equal the wanted lines in full, so an unexpected extra line fails as
      // well as a missing one.
      EXPECT_EQ(std::vector<std::string>(lines.begin() + at, lines.end()), c.want);
   }
   // Right after set-up: no frames, at least a microsecond.
   gReplayFifo.frameCount = 0;
   // The start lies a second ahead of the clock, so no positive time has elapsed and the
   // one-microsecond minimum is what gets printed.
   gReplayFifo.startTimeUS = Hostinfo_SystemTimerNS() / 1000 + 1000000;
   LogCapture capture;
   ReplayFifo_ReportFrameRate({});
   EXPECT_EQ(capture.Count("Replay:    0 Frames in 0.000001 seconds (0.000000 FPS).\n"), 1u);
}

// Starts the replay on a renderer that has the DX caps but no 3D. SetUp replaces the inherited one
// instead of calling it, so the replay is started once, with the changed caps.
class ReplayNo3DTest : public ReplayDXTest {
protected:
   void SetUp() override
   {
      QELRenderOpsCaps c = ReplayTest_DXCaps();
      c.has3D = 0;
      Start(c, true);
   }
};

TEST_F(ReplayNo3DTest, NoLegacyTablesAndNoDX)
{
   EXPECT_EQ(gReplayFifoCaps.has3D, 0u);
   // hasDX stays 1 although the DXCONTEXT capability is 0. The two can differ, and the refused
   // context below goes with the capability, not with hasDX.
   EXPECT_EQ(gReplayFifoCaps.hasDX, 1u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&gReplayFifoCaps.caps, SVGA3D_DEVCAP_3D), 0u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&gReplayFifoCaps.caps, SVGA3D_DEVCAP_DXCONTEXT), 0u);
   EXPECT_FALSE(gSVGA3d.shadersMade);
   EXPECT_FALSE(gSVGA3d.contextsMade);
   EXPECT_EQ(DefineContext(1), uint32_t(REPLAY_STATUS_UNSUPPORTED)) << "no DX contexts without DXCONTEXT";
   // Rehashing and clean-up both run here with the legacy shader and context tables never made, so
   // neither may assume that they exist.
   ReplayFifo_RehashCaches();
   ReplayFifo_Cleanup();
   EXPECT_FALSE(ReplayFifo_IsInitialised());
}

TEST_F(ReplayDXTest, SetUpState)
{
   EXPECT_TRUE(ReplayFifo_IsInitialised());
   EXPECT_EQ(gReplayFifo.formatVersion, 24u);
   // All ones is the id that stands for no current context, and the lookup of the current context
   // gives null with it.
   EXPECT_EQ(ReplayCmd_CurDXContextId(), 0xFFFFFFFFu);
   EXPECT_EQ(Cur(), nullptr);
   EXPECT_EQ(gReplayFifoCaps.has3D, 1u);
   EXPECT_EQ(gReplayFifoCaps.drawCountdown, 16u);
   EXPECT_EQ(gReplayFifoCaps.deviceLimits[0], 0x40000000u);
   EXPECT_EQ(gReplayFifoCaps.deviceLimits[4], 0x18u);
   EXPECT_EQ(gReplayFifoCaps.useCaps.optionWord, 2u);
   for (const ReplayFifoAsyncSlot &s : gReplayFifo.asyncSlots) {
      EXPECT_EQ(s.rendererId, -1);
   }
   // The production registrations are in the table.
   EXPECT_NE(ReplayFifo_SlotHandler(REPLAY_CONTROL_INSERT_FENCE), &ReplayFifo_CmdUnsupported);
   EXPECT_NE(ReplayFifo_SlotHandler(ReplayWire_SlotOfId(SVGA_3D_CMD_DX_DRAW)), &ReplayFifo_CmdUnsupported);
   EXPECT_EQ(ReplayFifo_SlotMinLength(ReplayWire_SlotOfId(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4)), 56u);
}

// Adds up the live blocks of all pools whose name starts with the prefix. Pools without a name are
// skipped.
uint64_t PoolCount(const char *prefix)
{
   uint64_t n = 0;
   for (uint32_t p = 0; p < QELMM_POOL_COUNT; p++) {
      const char *name = QELMemMgr_PoolName(QELMMPoolId(p));
      if (name != nullptr && strncmp(name, prefix, strlen(prefix)) == 0) {
         n += QELMM_GetPoolActiveCount(QELMMPoolId(p));
      }
   }
   return n;
}

TEST_F(ReplayDXTest, CleanupLeavesNoPoolBlocks)
{
   // The replay started by the fixture is stopped first, which checks the clean-up of a bare
   // set-up before the one with objects. The Start that follows also shows that set-up works again
   // after a clean-up.
   Stop();
   EXPECT_EQ(PoolCount("SVGA"), 0u);
   EXPECT_EQ(PoolCount("ReplayFifo"), 0u);

   Start(ReplayTest_DXCaps(), true);
   ASSERT_EQ(DefineSurface(1, 64, 64), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(DefineBuffer(2, 4096), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(DefineContext(1), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(DefineShader(1, 1), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(Cmd(1197, ReplayBody_Rasterizer(3)), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(Cmd(1158, {0, 2, 16, 0}), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(Cmd(1150, {1, 1}), uint32_t(REPLAY_STATUS_HANDLED));
   DrawReady();
   ASSERT_EQ(Cmd(1152, {3, 0}), uint32_t(REPLAY_STATUS_HANDLED));
   // Without live blocks at this point, the zero counts after the clean-up would prove nothing.
   EXPECT_GT(PoolCount("SVGA"), 0u);
   // Forgets the calls made so far, so the destroy counts below belong to the clean-up alone.
   spy.calls.clear();
   ReplayFifo_Cleanup();
   EXPECT_EQ(PoolCount("SVGA"), 0u);
   EXPECT_EQ(PoolCount("ReplayFifo"), 0u);
   // Every renderer object made was destroyed once.
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroySurface), 2u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyContext), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDestroyShader), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDestroyRasterizerState), 2u);
}

TEST_F(ReplayDXTest, RehashTouchesOnlyTriggeredTables)
{
   // Half the DX context buckets used: that table's trigger holds.
   for (uint32_t cid = 0; cid < 512; cid++) {
      ASSERT_EQ(DefineContext(cid, false), uint32_t(REPLAY_STATUS_HANDLED));
   }
   ReplayFifo_RehashCaches();
   // The rehash also resets the pending check count.
   EXPECT_EQ(gReplayFifoCacheCheck, 0u);
   // The counters are only kept in builds with statistics. The lookups below run in every build.
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_RehashDXContexts"), 1u);
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_RehashSurfaces"), 0u);
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_RehashDXShaders"), 0u);
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_RehashShaders"), 0u);
   }
   // A stride of 97 samples ids 0, 97, 194, 291, 388 and 485.
   for (uint32_t cid = 0; cid < 512; cid += 97) {
      EXPECT_NE(SVGA_LookupDXContext(cid), nullptr) << "found after the rehash: " << cid;
   }
}

// ---- fences ----

class ReplayFenceTest : public ReplayDXTest {
protected:
   // Sends a sandbox fence command; the index chooses between insert and sync. Unlike
   // ReplayFenceBody, the body names its domain and carries a 64-bit value.
   uint32_t Fence64(uint32_t index, uint32_t domain, uint64_t value)
   {
      ReplaySandboxFence64 b{domain, 0, value};
      return Control(index, b);
   }
   // Counts since spy.calls was last cleared, so tests that do not clear it compare against an
   // earlier count.
   size_t Flushes() const { return spy.Count(QELRO_SLOT_InsertFenceAndFlush); }
};

// The blocks share one replay and must stay in this order. The second relies on value 7 having
// passed in the first, the third expects 7 to be still the last passed value, and completedUpTo
// stays at 100 from the first block on.
TEST_F(ReplayFenceTest, EdgeCases)
{
   {
      SCOPED_TRACE("InsertFence 7: passes at the first drain after its renderer fence");
      ReplayFenceBody b{7};
      EXPECT_EQ(Control(REPLAY_CONTROL_INSERT_FENCE, b), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Flushes(), 1u);
      // InsertFence uses the queue of domain 1. The renderer fence is queued ahead of the guest
      // value, which is what holds the value back until the renderer is done.
      EXPECT_EQ(gReplayFence.queues[1].entries[0].type, uint32_t(REPLAY_FENCE_RENDERER));
      EXPECT_EQ(gReplayFence.flushPending, nullptr);
      EXPECT_NE(std::find(gReplayTestPosted.begin(), gReplayTestPosted.end(), 1u << 5), gReplayTestPosted.end());
      ReplayFence_Drain();
      EXPECT_TRUE(gReplayTestPublished.empty()) << "the renderer fence has not passed";
      spy.completedUpTo = 100;
      ReplayFence_Drain();
      ASSERT_EQ(gReplayTestPublished.size(), 1u);
      EXPECT_EQ(gReplayTestPublished[0].domain, 1u);
      EXPECT_EQ(gReplayTestPublished[0].value, 7u);
   }
   {
      SCOPED_TRACE("SyncFence of a passed value waits for nothing");
      size_t before = Flushes();
      ReplayFenceBody b{7};
      EXPECT_EQ(Control(REPLAY_CONTROL_SYNC_FENCE, b), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Flushes(), before);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("ReplayFence_SyncISB_AlreadyPassed"), 1u);
      }
   }
   {
      SCOPED_TRACE("SyncFence of a value never inserted: one flush, no wait");
      size_t before = Flushes();
      ReplayFenceBody b{99};
      EXPECT_EQ(Control(REPLAY_CONTROL_SYNC_FENCE, b), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Flushes(), before + 1);
      // Syncing to 99 must not move the last passed value, since 99 was never queued.
      EXPECT_EQ(gReplayFence.queues[1].lastPassed, 7u);
   }
   {
      SCOPED_TRACE("domain 0: published at the next drain");
      gReplayTestPublished.clear();
      // The value is 2^32 + 5, so a cut to 32 bits anywhere on the way would publish 5 and fail.
      EXPECT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, 0, 0x100000005ull), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_TRUE(gReplayTestPublished.empty());
      ReplayFence_Drain();
      ASSERT_EQ(gReplayTestPublished.size(), 1u);
      EXPECT_EQ(gReplayTestPublished[0].domain, 0u);
      EXPECT_EQ(gReplayTestPublished[0].value, 0x100000005ull);
   }
   {
      SCOPED_TRACE("257 entries in one domain: the 257th waits for the oldest");
      // Values 1 to 256 fill the queue. The 257th finds it full and has to let the oldest pass
      // first, which the QueueFull counter records once.
      for (uint64_t v = 1; v <= 257; v++) {
         ASSERT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, 2, v), uint32_t(REPLAY_STATUS_HANDLED));
      }
      EXPECT_LE(gReplayFence.queues[2].count, 256u);
      ReplayFence_Drain();
      EXPECT_EQ(gReplayFence.queues[2].lastPassed, 257u);
      EXPECT_EQ(gReplayFence.queues[2].count, 0u);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("ReplayFence_QueueFull"), 1u);
      }
   }
   {
      SCOPED_TRACE("domain 3 is refused by both sandbox fence commands");
      // A refused command must leave no trace: neither a queue entry nor a renderer flush.
      uint32_t before = gReplayFence.queues[0].count + gReplayFence.queues[1].count + gReplayFence.queues[2].count;
      size_t flushes = Flushes();
      EXPECT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, 3, 1), uint32_t(REPLAY_STATUS_UNSUPPORTED));
      EXPECT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, 3, 1), uint32_t(REPLAY_STATUS_UNSUPPORTED));
      // All ones would be -1 in a signed comparison and slip under an upper limit, so this value
      // checks the range test from the other side.
      EXPECT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, 0xFFFFFFFFu, 1), uint32_t(REPLAY_STATUS_UNSUPPORTED));
      EXPECT_EQ(gReplayFence.queues[0].count + gReplayFence.queues[1].count + gReplayFence.queues[2].count, before);
      EXPECT_EQ(Flushes(), flushes);
   }
}

// InsertFence and the sandbox insert into domain 1 share one queue, and each guest value sits
// behind its own renderer fence. Completing renderer fences 1, 2 and 3 one at a time must publish
// values 1, 2 and 3 one at a time.
TEST_F(ReplayFenceTest, GuestFenceNeverPassesTheRendererFenceBeforeIt)
{
   ReplayFenceBody a{1}, b{2};
   Control(REPLAY_CONTROL_INSERT_FENCE, a);  // renderer fence 1
   Control(REPLAY_CONTROL_INSERT_FENCE, b);  // renderer fence 2
   EXPECT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, 1, 3), uint32_t(REPLAY_STATUS_HANDLED));
   spy.completedUpTo = 1;
   ReplayFence_Drain();
   ASSERT_EQ(gReplayTestPublished.size(), 1u);
   EXPECT_EQ(gReplayTestPublished.back().value, 1u) << "fence 2 waits for its renderer fence";
   spy.completedUpTo = 2;
   ReplayFence_Drain();
   EXPECT_EQ(gReplayTestPublished.back().value, 2u) << "fence 3 waits for the third renderer fence";
   spy.completedUpTo = 3;
   ReplayFence_Drain();
   EXPECT_EQ(gReplayTestPublished.back().value, 3u);
   // Three publications for three fences: no drain repeated an earlier value.
   EXPECT_EQ(gReplayTestPublished.size(), 3u);
}

TEST_F(ReplayFenceTest, SyncWaitsInOrderAndDrainsPublishOnce)
{
   ReplayFenceBody a{5};
   Control(REPLAY_CONTROL_INSERT_FENCE, a);
   Control(REPLAY_CONTROL_SYNC_FENCE, a);  // waits: the spy's SyncToFence completes it
   EXPECT_EQ(gReplayFence.queues[1].lastPassed, 5u);
   // The sync publishes the value itself, before any explicit drain.
   ASSERT_EQ(gReplayTestPublished.size(), 1u);
   // DrainFences then SharedSurfaceReady: the same drain, nothing new.
   ReplayFence_Drain();
   ReplayFence_Drain();
   EXPECT_EQ(gReplayTestPublished.size(), 1u);
}

TEST_F(ReplayFenceTest, SharedSurfaceReadinessGatesDomainTwo)
{
   // The surface has to be queued before the fence, because entries pass in order and only what
   // lies behind it is held back.
   ReplayFence_QueueSharedSurface(9);
   EXPECT_EQ(Fence64(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, 2, 4), uint32_t(REPLAY_STATUS_HANDLED));
   spy.boolResult = false;  // IsSharedSurfaceReady
   ReplayFence_Drain();
   EXPECT_TRUE(gReplayTestPublished.empty());
   spy.boolResult = true;
   ReplayFence_Drain();
   ASSERT_EQ(gReplayTestPublished.size(), 1u);
   EXPECT_EQ(gReplayTestPublished[0].domain, 2u);
   EXPECT_EQ(gReplayTestPublished[0].value, 4u);
}

TEST_F(ReplayFenceTest, DrawsFlushWhenIdleAndCountDown)
{
   ASSERT_EQ(DefineContext(1), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(DefineShader(1, 1), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(Cmd(1150, {1, 1}), uint32_t(REPLAY_STATUS_HANDLED));
   DrawReady();
   // Dropping the recorded calls lets the flush counts below start from zero.
   spy.calls.clear();
   ReplayFence_FlushIdle();
   EXPECT_EQ(Flushes(), 0u) << "nothing replayed, nothing flushed";
   // The countdown starts at 16, so 15 draws leave it one short and the next draw expires it.
   for (int i = 0; i < 15; i++) {
      ASSERT_EQ(Cmd(1152, {3, 0}), uint32_t(REPLAY_STATUS_HANDLED));
   }
   EXPECT_EQ(gReplayTestCountdowns, 0u) << "the 15th draw does not expire the countdown";
   ASSERT_EQ(Cmd(1152, {3, 0}), uint32_t(REPLAY_STATUS_HANDLED));
   EXPECT_EQ(gReplayTestCountdowns, 1u) << "the 16th does";
   // The draws left a flush entry; before the svga thread sleeps it goes out.
   ASSERT_NE(gReplayFence.flushPending, nullptr);
   ReplayFence_FlushIdle();
   EXPECT_EQ(Flushes(), 1u);
   EXPECT_EQ(gReplayFence.flushPending, nullptr);
   // A drain restarts the countdown.
   ReplayFence_Drain();
   EXPECT_EQ(gReplayFifoCaps.drawCountdown, 16u);
}

TEST_F(ReplayFenceTest, SyncAllEmptiesEveryQueue)
{
   // Each of the three queues gets something to wait for: a renderer-backed fence in domain 1, a
   // plain fence in domain 0 and a shared surface, which gates domain 2.
   ReplayFenceBody a{1};
   Control(REPLAY_CONTROL_INSERT_FENCE, a);
   Fence64(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, 0, 2);
   ReplayFence_QueueSharedSurface(3);
   // No drain is called and no renderer fence is marked complete beforehand, so SyncAll has to do
   // the waiting and the passing by itself.
   ReplayFence_SyncAll();
   EXPECT_FALSE(ReplayFence_HasPending());
   EXPECT_EQ(gReplayFence.queues[0].lastPassed, 2u);
   EXPECT_EQ(gReplayFence.queues[1].lastPassed, 1u);
}

}  // namespace
