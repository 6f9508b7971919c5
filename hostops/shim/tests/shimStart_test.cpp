// Shim3D start and stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostops/shim/shimVariants.h"
#include "hostops/shim/tests/shimFixture.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Starts and stops Shim3D on the fake host and checks the order of host calls, the log lines, the
// global record gShim3D and what is left afterwards. Caps and settings are read at start, so the
// tests set them before calling Start, and a test that tries several combinations stops in
// between. Stop clears the record, so anything needed from it later must be copied first.
// ShimLines keeps the captured lines that mention Shim3D, in their order, so that unrelated log
// output does not disturb an exact comparison.
std::vector<std::string> ShimLines(const LogCapture &capture)
{
   std::vector<std::string> out;
   for (const LogCapture::Line &l : capture.Lines()) {
      if (l.text.find("Shim3D") != std::string::npos) {
         out.push_back(l.text);
      }
   }
   return out;
}

using Shim3DStartTest = Shim3DTest;

TEST_F(Shim3DStartTest, CapsComeFirstThenTheDefaultDXContextThenTheLogLines)
{
   struct Row {
      uint8_t emitSPIRV;
      std::vector<std::string> lines;
   };
   const Row rows[] = {
      {0, {"Started Shim3D\n"}},
      {1, {"Started Shim3D\n", "Shim3D: Emitting spirv shaders.\n"}},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(int(row.emitSPIRV));
      fake.calls.clear();
      fake.caps = {};
      fake.caps.emitSPIRV = row.emitSPIRV;
      // The capture has to exist before Start, because the lines under test are written during it.
      LogCapture capture;
      Start();
      std::vector<uint32_t> slots = fake.Slots();
      // An ASSERT, since the checks below index the first two calls.
      ASSERT_GE(slots.size(), 2u);
      EXPECT_EQ(slots[0], HOSTOPS_SLOT_GetCaps);
      EXPECT_EQ(slots[1], HOSTOPS_SLOT_DefineContext);
      EXPECT_EQ(fake.calls[1].args[0], 1u) << "the default context is a DX context";
      EXPECT_EQ(Shim3D_HostCaps()->emitSPIRV, row.emitSPIRV);
      EXPECT_NE(Shim3D_PeekContext(Shim3D_DefaultContextId()), nullptr);
      // Compares the whole list, so an extra line fails as well. With emitSPIRV at 0 the spirv
      // line must be absent.
      EXPECT_EQ(ShimLines(capture), row.lines);
      Shim3D_Stop();
   }
}

TEST_F(Shim3DStartTest, OnlyGenerateMipmapsMayBeMissing)
{
   // Table builds a host table in which the listed slots are null.
   hostTable = FakeHostOps::Table({HOSTOPS_SLOT_GenerateMipmaps});
   Start();
   EXPECT_TRUE(Shim3D_IsStarted());
   EXPECT_EQ(Shim3D_HostOps()->GenerateMipmaps, nullptr);
}

TEST_F(Shim3DStartTest, AnyOtherMissingSlotStopsTheProcess)
{
   // In this style gtest runs the death test in a freshly executed child process instead of
   // continuing directly from a fork.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (uint32_t slot = 0; slot < SHIM3D_HOSTOPS_NUM_SLOTS; slot++) {
      if (slot == SHIM3D_HOSTOPS_OPTIONAL_SLOT) {
         continue;
      }
      SCOPED_TRACE(HostOpsSlotName[slot]);
      HostOps table = FakeHostOps::Table({slot});
      // Start runs and dies in the child, so the parent stays stopped and can go on to the next
      // slot.
      EXPECT_DEATH(Shim3D_Start(&table, nullptr), kShimOpsVerify);
   }
}

TEST_F(Shim3DStartTest, TheHostOpsCopyIsWriteProtected)
{
   Start();
   EXPECT_EQ(memcmp(Shim3D_HostOps(), &hostTable, sizeof(HostOps)), 0);
   // The write faults in a child process. The parent's record is untouched and can still be
   // stopped normally below.
   EXPECT_EXIT(const_cast<HostOps *>(Shim3D_HostOps())->Draw = nullptr, ShimTest_IsSegv, "");
   Shim3D_Stop();
   // Stopped: no protection, record clear.
   const_cast<HostOps *>(Shim3D_HostOps())->Draw = nullptr;
   // The whole record is compared with zeros, so a field added to Shim3DGlobal that Stop leaves
   // set will fail here.
   std::vector<uint8_t> zero(sizeof(Shim3DGlobal), 0);
   EXPECT_EQ(memcmp(&gShim3D, zero.data(), zero.size()), 0);
}

TEST_F(Shim3DStartTest, StandInsRunOnlyUnderTheirConditions)
{
   struct Row {
      uint8_t capsByte5;
      bool videoBlitter;
      bool wideLines;
   };
   // The rows separate the conditions. {1, false, false} gets rings without a conversion cache,
   // {0, true, false} gets both, and {0, false, true} gets wide lines alone.
   const Row rows[] = {
      {0, false, false}, {1, false, false}, {0, true, false}, {0, false, true}, {1, true, true},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << int(row.capsByte5) << row.videoBlitter << row.wideLines);
      fake.calls.clear();
      fake.caps = {};
      fake.caps.wantsBlitRings = row.capsByte5;
      ShimTest_Settings(row.videoBlitter, row.wideLines);
      // Either the host cap or the video blitter setting is enough to create the rings.
      bool rings = row.capsByte5 || row.videoBlitter;
      ShimStandin_ClearLog();
      Start();
      EXPECT_EQ(gShim3D.wideLines.enabled, row.wideLines ? 1 : 0) << "the host's lines are narrow";
      EXPECT_EQ(gShim3D.wideLines.capacity, row.wideLines ? SHIM3D_WIDE_LINE_TABLE_START : 0u);
      // Start leaves the quad's vertex shader and vertex buffer undefined, whatever the row asks
      // for.
      EXPECT_EQ(gShim3D.internalShaders.quadVSId, 0xFFFFFFFFu);
      EXPECT_EQ(gShim3D.internalShaders.quadVBSid, 0xFFFFFFFFu);
      EXPECT_EQ(gShim3D.conversionCache != nullptr, row.videoBlitter);
      EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 0u) << "empty variant caches";
      // One surface for the vertex ring and one for the constant ring, or none at all.
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSurface), rings ? 2u : 0u);
      EXPECT_EQ(gShim3D.vertexRing.sid != SHIM_RING_NO_SURFACE, rings);
      EXPECT_EQ(gShim3D.constantRing.sid != SHIM_RING_NO_SURFACE, rings);
      // The sizes are filled in even when no ring surface was created, so a size alone does not
      // tell whether a ring exists. The sid does.
      EXPECT_EQ(gShim3D.vertexRing.size, SHIM_RING_VERTEX_SIZE);
      EXPECT_EQ(gShim3D.constantRing.size, SHIM_RING_CONSTANT_SIZE);
      ShimStandin_ClearLog();
      // Cleared so that the count after Stop covers only the surfaces Stop destroys.
      fake.calls.clear();
      Shim3D_Stop();
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroySurface), rings ? 2u : 0u);
   }
}

TEST_F(Shim3DStartTest, StopDestroysTheDefaultContextThroughTheRendererTable)
{
   Start();
   // Read before Stop, which zeroes the record that holds the id.
   uint32_t cid = Shim3D_DefaultContextId();
   fake.calls.clear();
   Shim3D_Stop();
   // The renderer table's DestroyContext is Shim3D's, which calls the host.
   std::vector<FakeHostCall> destroys = fake.CallsOf(HOSTOPS_SLOT_DestroyContext);
   ASSERT_EQ(destroys.size(), 1u);
   EXPECT_EQ(destroys[0].args[0], cid);
   EXPECT_TRUE(fake.contexts.empty());
}

TEST_F(Shim3DStartTest, StopThenStartRebuildsTheSameRecord)
{
   fake.caps.ps2Linkage = 1;
   fake.caps.maxLineWidth = 8.0f;
   Start();
   Shim3DGlobal *first = new Shim3DGlobal;
   // A byte copy taken while started. Stop clears gShim3D and the second start fills the same
   // memory again, so a reference would not keep the first state.
   memcpy(first, &gShim3D, sizeof gShim3D);
   Shim3D_Stop();
   fake.forceContextId = 7; // the back end may hand out another id
   Start();
   const Shim3DGlobal &second = gShim3D;
   EXPECT_EQ(second.defaultContextId, 7u);
   EXPECT_NE(first->defaultContextId, second.defaultContextId);
   EXPECT_EQ(memcmp(&first->hostOps, &second.hostOps, sizeof(HostOps)), 0);
   EXPECT_EQ(memcmp(&first->hostCaps, &second.hostCaps, sizeof(Shim3DHostCaps)), 0);
   EXPECT_EQ(first->idSlab.freeObjects, second.idSlab.freeObjects);
   EXPECT_EQ(first->idSlab.totalObjects, SHIM3D_NUM_SHADER_IDS);
   EXPECT_EQ(first->idSlab.segmentCount, second.idSlab.segmentCount);
   // Everything from the view tables to the end but the cache pointers.
   auto range = [](const Shim3DGlobal *g, size_t from, size_t to) {
      return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(g) + from,
                                  reinterpret_cast<const uint8_t *>(g) + to);
   };
   // The offsets depend on the member order of Shim3DGlobal. A new pointer that differs between
   // starts must lie within a skipped stretch, blendCache up to streamOutputs or conversionCache
   // up to wideLines, or the comparison fails.
   size_t tablesStart = offsetof(Shim3DGlobal, rtViews);
   size_t cachesStart = offsetof(Shim3DGlobal, blendCache);
   size_t cachesEnd = offsetof(Shim3DGlobal, streamOutputs);
   size_t convStart = offsetof(Shim3DGlobal, conversionCache);
   size_t convEnd = offsetof(Shim3DGlobal, wideLines);
   EXPECT_TRUE(range(first, tablesStart, cachesStart) == range(&second, tablesStart, cachesStart));
   EXPECT_TRUE(range(first, cachesEnd, convStart) == range(&second, cachesEnd, convStart));
   EXPECT_TRUE(range(first, convEnd, sizeof(Shim3DGlobal)) ==
               range(&second, convEnd, sizeof(Shim3DGlobal)));
   // The caches are allocated again at each start, so their addresses may differ. Here it matters
   // only that they exist.
   EXPECT_NE(second.blendCache, nullptr);
   EXPECT_NE(second.viewCache, nullptr);
   delete first;
}

TEST_F(Shim3DStartTest, StopFreesWhatTheDeviceModelLeftAndThePoolsReturnToTheirStart)
{
   // Both baselines are taken before Start, so what Start itself allocates must be gone too.
   uint64_t contextBlocks = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
   uint64_t shimBlocks = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
   Start();
   // Left behind: two contexts, two layouts, cached objects.
   Shim3D_DefineContext(true);
   uint32_t cid = uint32_t(Shim3D_DefineContext(false));
   QELDXInputElement e[2] = {};
   EXPECT_GE(Shim3D_DXDefineElementLayout(2, e), 0);
   EXPECT_GE(Shim3D_DXDefineElementLayout(1, e), 0);
   const uint32_t masks[4] = {15, 15, 15, 15};
   EXPECT_NE(Shim3D_LookupBlend(false, 0, 0, 0, false, 0, 0, 0, masks), nullptr);
   EXPECT_NE(Shim3D_LookupView(SHIM3D_VIEW_RT, 5, 2, 0, 0, 1, 0, 1), nullptr);
   Shim3DLegacySampler s = {};
   // The sampler cache belongs to a context, so this object has to be destroyed along with the
   // leftover context cid.
   EXPECT_NE(Shim3D_LookupSampler(Shim3DContext_SamplerCache(Ctx(cid)), &s, 2, SHIM3D_DIM_2D, 1),
             nullptr);
   EXPECT_GT(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), contextBlocks);
   LogCapture capture;
   Shim3D_Stop();
   // The two contexts are the ones defined in this test. The default context is destroyed by Stop
   // as well but is not counted as a leftover.
   EXPECT_EQ(capture.Count("Shim3D: freed 2 contexts and 2 element layouts at stop\n"), 1u);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), contextBlocks);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D), shimBlocks);
   EXPECT_TRUE(fake.contexts.empty()) << "host contexts destroyed with their records";
   EXPECT_TRUE(fake.live.empty()) << "cached host objects destroyed";
}

TEST_F(Shim3DStartTest, ACleanStopLogsNoLeftovers)
{
   Start();
   // Created after Start, so the capture holds only what Stop logs.
   LogCapture capture;
   Shim3D_Stop();
   EXPECT_EQ(capture.Count("Shim3D: freed"), 0u);
   EXPECT_EQ(capture.Count("Stopped Shim3D\n"), 1u);
}

} // namespace
