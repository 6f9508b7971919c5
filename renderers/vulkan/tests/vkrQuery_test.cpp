// Queries on lavapipe: the fixture triangle drawn through the encoder into
// an 8x8 target (left half: 32 samples a draw), Vulkan queries read from the
// test layer's log, results read back through the encoder; the pool-index
// space and the predicate rules without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/logCapture.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/testsupport/vkrTestSupport.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/vkrQuery.h"

namespace {

// Runs queries through the command encoder and checks them by the values read back, by the names
// of the Vulkan calls in the layer's log and by fields of the query and its manager. The fixture
// creates each query, enters it in the renderer's table under its id and destroys it before the
// base fixture goes down. A typical test begins a query, draws, ends it and reads it, clearing the
// log just before the calls it wants to count. On the 8x8 target a draw adds 32 samples, so the
// expected counts are multiples of 32. The predication tests reuse that setup and pass the query
// on by id, while the VkrQueryRules tests call the rules directly on plain arrays.
VkResult VKAPI_PTR FenceNeverSignals(VkDevice, VkFence)
{
   return VK_NOT_READY;
}

// Matches whole names, so counting vkCmdBeginQuery leaves out vkCmdBeginQueryIndexedEXT; the
// overflow test counts that one separately.
uint32_t CountOf(const std::vector<std::string> &calls, const char *name)
{
   return static_cast<uint32_t>(std::count(calls.begin(), calls.end(), std::string(name)));
}

class VkrQueries : public VkrDrawTest {
 protected:
   // Destroying a query needs the encoder, so it has to happen before the base TearDown. With no
   // device there is nothing to destroy through, and the list is just dropped.
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         for (VKRQuery *q : made) {
            VKRenderer.queries[q->id] = nullptr;
            VKR_CommandEncoder_DestroyQuery(enc, q);
         }
      }
      made.clear();
      VkrDrawTest::TearDown();
   }
   // The initial value fills the first 8 bytes of an 88-byte block and the rest stays zero. 88
   // bytes is room for the eleven 64-bit counters of pipeline statistics.
   VKRQuery *Make(uint32_t type, int32_t cid = 0, uint32_t flags = 0, uint64_t initial = 0)
   {
      uint8_t init[88] = {};
      memcpy(init, &initial, sizeof initial);
      uint32_t id = 0;
      VKRQuery *q = VKR_Query_Create(dev, type, cid, flags, init, &id);
      EXPECT_NE(q, nullptr);
      if (q != nullptr) {
         EXPECT_EQ(q->id, id);
         // Predication names its query by id alone, so the table entry has to be there before
         // Check is used.
         VKRenderer.queries[id] = q;
         made.push_back(q);
      }
      return q;
   }
   // Takes the query off the list and out of the table so that a test can destroy it itself; left
   // on the list, it would be destroyed a second time in TearDown.
   void Forget(VKRQuery *q)
   {
      made.erase(std::remove(made.begin(), made.end(), q), made.end());
      VKRenderer.queries[q->id] = nullptr;
   }
   void Draw(uint32_t cid = 0) { VKR_CommandEncoder_Draw(enc, cid, 0, 3, 0, 0, 1, false); }
   // Pass 4 for types with a 32-bit result: v starts at zero, so its upper half stays zero
   // whatever follows those bytes in the buffer.
   uint64_t Read(VKRQuery *q, uint32_t bytes = 8)
   {
      uint8_t r[88] = {};
      VKR_CommandEncoder_GetQueryResult(enc, q, r);
      uint64_t v = 0;
      memcpy(&v, r, std::min<uint32_t>(bytes, 8));
      return v;
   }
   // Queries that TearDown still has to destroy.
   std::vector<VKRQuery *> made;
};

// The set of running queries changes twice, which splits the time into three intervals: a alone, a
// with b, a alone. Each interval gets one Vulkan query, so a sums three results (3 x 32 = 96) and
// b just the middle one (32).
TEST_F(VkrQueries, OverlappingOcclusionQueriesShareOneVulkanQueryAndSumTheirOwnLists)
{
   VKRQuery *a = Make(VKR_QT_OCCLUSION);
   VKRQuery *b = Make(VKR_QT_OCCLUSION);
   ClearCalls();
   VKR_CommandEncoder_BeginQuery(enc, a);
   Draw();
   VKR_CommandEncoder_BeginQuery(enc, b);
   Draw(); // a and b both count this one
   VKR_CommandEncoder_EndQuery(enc, b);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, a);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(CountOf(calls, "vkCmdBeginQuery"), 3u) << "one Vulkan query while both run";
   EXPECT_EQ(CountOf(calls, "vkCmdEndQuery"), 3u);
   // A query holds one pool index for each Vulkan query it took part in.
   EXPECT_EQ(a->numIndices, 3u);
   EXPECT_EQ(b->numIndices, 1u);
   EXPECT_EQ(Read(a, 4), 96u);
   EXPECT_EQ(Read(b, 4), 32u);
}

// Vulkan requires a query begun inside a render pass to end inside it, so a query that outlives
// the pass must be cut in two and its parts added: 32 + 32 = 64.
TEST_F(VkrQueries, AQuerySpanningTwoRenderPassesSumsBoth)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSION64);
   ClearCalls();
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndRenderPass(enc);
   EXPECT_EQ(q->state, VKR_QUERY_SUSPENDED);
   // This draw opens a second render pass and resumes the query there, which is the second
   // vkCmdBeginQuery counted below.
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(CountOf(Calls(), "vkCmdBeginQuery"), 2u);
   EXPECT_EQ(Read(q), 64u);
}

// The query belongs to context 1. Of the four draws, two are made by that context, so the result
// is 2 x 32 = 64 and not 128.
TEST_F(VkrQueries, AContextsQueryIsSuspendedAtAnotherContextsDrawAndResumedAtItsOwn)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSION, 1);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw(1);
   // Drops the begin made by the first draw, so the counts below cover only the switch to context
   // 2 and the draws after it.
   ClearCalls();
   Draw(2);
   EXPECT_EQ(q->state, VKR_QUERY_SUSPENDED);
   EXPECT_EQ(CountOf(Calls(), "vkCmdEndQuery"), 1u);
   Draw(2);
   EXPECT_EQ(CountOf(Calls(), "vkCmdBeginQuery"), 0u) << "not resumed for another context";
   Draw(1);
   EXPECT_EQ(q->state, VKR_QUERY_RUNNING_INSIDE);
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(Read(q, 4), 64u);
}

// A query of this context listed before another context's running query
// never joins the Vulkan query that the other one is about to end.
TEST_F(VkrQueries, AQueryNeverJoinsTheVulkanQueryOfAnotherContext)
{
   VKRQuery *b = Make(VKR_QT_OCCLUSION, 2);
   VKRQuery *a = Make(VKR_QT_OCCLUSION, 1);
   VKR_CommandEncoder_BeginQuery(enc, b);
   VKR_CommandEncoder_BeginQuery(enc, a);
   Draw(1);
   Draw(2);
   VKR_CommandEncoder_EndQuery(enc, a);
   VKR_CommandEncoder_EndQuery(enc, b);
   // Both queries are open across both draws, yet each may count only the draw of its own context,
   // 32 samples.
   EXPECT_EQ(Read(a, 4), 32u);
   EXPECT_EQ(Read(b, 4), 32u);
}

// Both queries start from 77, but that value shows only once a query has been begun: the one never
// begun reads 0, and the one begun and ended without a draw reads 77.
TEST_F(VkrQueries, NeverBegunReadsZerosAndNoDrawReadsTheInitialResult)
{
   VKRQuery *never = Make(VKR_QT_OCCLUSION64, 0, 0, 77);
   EXPECT_EQ(Read(never), 0u);
   VKRQuery *q = Make(VKR_QT_OCCLUSION64, 0, 0, 77);
   VKR_CommandEncoder_BeginQuery(enc, q);
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(Read(q), 77u);
   // Each read consumes what was gathered: the next adds nothing.
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   // The gathered samples are added to the initial value, 77 + 32 = 109. The second read must give
   // 109 again and not 141, because the first one has already used up the gathered index.
   EXPECT_EQ(Read(q), 77u + 32u);
   EXPECT_EQ(Read(q), 77u + 32u);
}

TEST_F(VkrQueries, TimestampsAndTheDisjointQuery)
{
   VKRQuery *disjoint = Make(VKR_QT_TIMESTAMPDISJOINT);
   VKR_CommandEncoder_BeginQuery(enc, disjoint);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, disjoint);
   uint8_t r[12];
   // A nonzero fill, so that a result that was never written cannot pass for a disjoint flag of 0.
   memset(r, 0xAB, sizeof r);
   VKR_CommandEncoder_GetQueryResult(enc, disjoint, r);
   uint64_t frequency;
   uint32_t isDisjoint;
   // The result is packed as an 8-byte frequency followed directly by the 4-byte flag, hence the
   // copies instead of a struct, which could be padded to 16 bytes.
   memcpy(&frequency, r, 8);
   memcpy(&isDisjoint, r + 8, 4);
   // One tick is one nanosecond.
   EXPECT_EQ(frequency, 1000000000u);
   EXPECT_EQ(isDisjoint, 0u);

   VKRQuery *t0 = Make(VKR_QT_TIMESTAMP);
   VKRQuery *t1 = Make(VKR_QT_TIMESTAMP);
   ClearCalls();
   // The timestamp is taken at the end: t0 is begun and ended, t1 only ended, and together they
   // write two timestamps, not three.
   VKR_CommandEncoder_BeginQuery(enc, t0);
   VKR_CommandEncoder_EndQuery(enc, t0);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, t1);
   EXPECT_EQ(CountOf(Calls(), "vkCmdWriteTimestamp"), 2u);
   EXPECT_EQ(CountOf(Calls(), "vkCmdBeginQuery"), 0u);
   const uint64_t first = Read(t0);
   const uint64_t second = Read(t1);
   EXPECT_NE(first, 0u);
   // Equality is allowed, as the clock need not advance between the two writes.
   EXPECT_GE(second, first);
   EXPECT_EQ(t0->timestampIndex, -1) << "forgotten after the read";
}

TEST_F(VkrQueries, OneTriangleCountsThreeVerticesAndOnePrimitive)
{
   VKRQuery *q = Make(VKR_QT_PIPELINESTATS);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   uint64_t stats[11] = {};
   VKR_CommandEncoder_GetQueryResult(enc, q, stats);
   EXPECT_EQ(stats[0], 3u) << "input-assembly vertices";
   EXPECT_EQ(stats[1], 1u) << "input-assembly primitives";
   // Only a lower bound, as for the fragment count below: an implementation may invoke shaders
   // more often than the geometry needs. The 32 there are the pixels the triangle covers on the
   // single-sampled target.
   EXPECT_GE(stats[2], 3u) << "vertex-shader invocations";
   EXPECT_EQ(stats[3], 0u) << "no geometry shader";
   EXPECT_GE(stats[7], 32u) << "fragment-shader invocations";
   EXPECT_EQ(stats[10], 0u) << "no compute";
}

// The overflow predicate keeps running over draws with the same (default)
// stream mask instead of being suspended at the second draw.
TEST_F(VkrQueries, TheOverflowPredicateRunsOverDrawsOfOneStreamMask)
{
   VKRQuery *q = Make(VKR_QT_STREAMOVERFLOWPREDICATE);
   VKR_CommandEncoder_BeginQuery(enc, q);
   // Cleared after the begin, and still one vkCmdBeginQueryIndexedEXT is counted: the Vulkan query
   // starts at the first draw, not at BeginQuery.
   ClearCalls();
   Draw();
   Draw();
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(CountOf(calls, "vkCmdBeginQueryIndexedEXT"), 1u);
   EXPECT_EQ(CountOf(calls, "vkCmdEndQueryIndexedEXT"), 0u);
   EXPECT_EQ(q->state, VKR_QUERY_RUNNING_INSIDE);
   // One bit for each stream, so 1 means stream 0 alone.
   EXPECT_EQ(q->streamMask, 1u);
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(Read(q, 4), 0u) << "nothing captured, nothing overflowed";

   VKRQuery *so = Make(VKR_QT_SOSTATS_STREAM0 + 2);
   VKR_CommandEncoder_BeginQuery(enc, so);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, so);
   // Starts at nonzero values, so the zeros expected below must have been written by the read.
   uint64_t counts[2] = {5, 5};
   VKR_CommandEncoder_GetQueryResult(enc, so, counts);
   EXPECT_EQ(counts[0], 0u);
   EXPECT_EQ(counts[1], 0u);
}

TEST_F(VkrQueries, DestroyingARunningQueryEndsItsVulkanQuery)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSION);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   ClearCalls();
   // Has to come before the destroy, since TearDown goes through the list again.
   Forget(q);
   VKR_CommandEncoder_DestroyQuery(enc, q);
   EXPECT_EQ(CountOf(Calls(), "vkCmdEndQuery"), 1u);
   EXPECT_FALSE(VKR_Query_HasActive(enc->queries));
   // The validation layer checks that the submitted buffer ends no query open.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
}

// A result cannot arrive while the commands that produce it are still unsubmitted, so a read in
// the middle of the query has to submit them first. A predicate gives truth and not a count: it
// reads 1 after one draw and still 1 after two.
TEST_F(VkrQueries, APredicateReadBeforeItsEndSubmitsInsteadOfWaitingForever)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSIONPREDICATE);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   EXPECT_EQ(Read(q, 4), 1u);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(Read(q, 4), 1u);
}

TEST_F(VkrQueries, EachReleasedIndexIsResetOnce)
{
   VKRQuery *a = Make(VKR_QT_OCCLUSION);
   VKRQuery *b = Make(VKR_QT_OCCLUSION);
   VKR_CommandEncoder_BeginQuery(enc, a);
   VKR_CommandEncoder_BeginQuery(enc, b);
   Draw(); // one shared index
   VKR_CommandEncoder_EndQuery(enc, a);
   VKR_CommandEncoder_EndQuery(enc, b);
   ASSERT_EQ(a->numIndices, 1u);
   const uint32_t index = a->indices[0];
   // Counts the queries that still need this index, here a and b. The index can go on the reset
   // list only when the last of them has been read.
   EXPECT_EQ(enc->queries->useCount[index], 2u);
   Read(a);
   EXPECT_EQ(VKR_Query_NumPendingResets(enc->queries), 0u) << "still b's";
   Read(b);
   EXPECT_EQ(VKR_Query_NumPendingResets(enc->queries), 1u);
   // The bitmap has 64 indices to a word: index 70 would be bit 6 of word 1. The bit stays set
   // after the release because Vulkan demands a reset before a query is used again.
   EXPECT_TRUE((enc->queries->used[index / 64] >> (index % 64)) & 1) << "held until its reset";
   // Makes sure there is an active buffer, as the reset is recorded into its command buffer.
   VKR_CommandEncoder_GetEncodeBuffer(enc);
   ClearCalls();
   VKR_Query_ResetPending(enc->queries, enc->activeBuffer->cmdBuffer);
   EXPECT_EQ(Calls(), std::vector<std::string>{"vkCmdResetQueryPool"});
   EXPECT_FALSE((enc->queries->used[index / 64] >> (index % 64)) & 1);
   // The hint moves back to the freed index, so the next search begins there.
   EXPECT_EQ(enc->queries->hint, index);
   EXPECT_EQ(VKR_Query_NumPendingResets(enc->queries), 0u);
}

// Builds the backlog by hand in the manager's own fields, one entry above the threshold, and
// expects the next EndQuery to clear all of it.
TEST_F(VkrQueries, MoreThanTheThresholdOfPendingResetsAreResetAtTheNextEnd)
{
   VKRQueryManager *m = enc->queries;
   // 2049 indices read and waiting for their reset.
   for (uint32_t i = 0; i <= VKR_QUERY_RESET_THRESHOLD; i++) {
      // The manager is unused so far, so the indices come out in order from 0. This marks them as
      // used, as they would be while waiting for a reset.
      ASSERT_EQ(VKR_Query_AllocPoolIndex(m->used, &m->hint), static_cast<int32_t>(i));
   }
   m->resets = static_cast<VKRQueryReset *>(QELMM_SafeRealloc(
      QELMM_POOL_VULKANRENDERER, m->resets, (VKR_QUERY_RESET_THRESHOLD + 1) * sizeof(VKRQueryReset)));
   // Pointer, capacity and count must agree, since the manager goes on using this array.
   m->resetCapacity = VKR_QUERY_RESET_THRESHOLD + 1;
   for (uint32_t i = 0; i <= VKR_QUERY_RESET_THRESHOLD; i++) {
      m->resets[i] = {VKR_QUERYPOOL_OCCLUSION, i};
   }
   m->numResets = VKR_QUERY_RESET_THRESHOLD + 1;
   EXPECT_EQ(VKR_Query_NumPendingResets(m), VKR_QUERY_RESET_THRESHOLD + 1);
   VKRQuery *q = Make(VKR_QT_OCCLUSION);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   ClearCalls();
   VKR_CommandEncoder_EndQuery(enc, q);
   // One reset call for each waiting index, 2049 in all.
   EXPECT_EQ(CountOf(Calls(), "vkCmdResetQueryPool"), VKR_QUERY_RESET_THRESHOLD + 1);
   EXPECT_EQ(VKR_Query_NumPendingResets(m), 0u);
   // The query's own index was not among those reset, so its 32 samples are still there.
   EXPECT_EQ(Read(q, 4), 32u);
}

// A larger target, with viewport and scissor set again to cover all of it, so that a draw reaches
// every sample and not just half.
class VkrQueries16 : public VkrQueries {
 protected:
   uint32_t TargetSize() const override { return 16; }
   void SetUp() override
   {
      VkrQueries::SetUp();
      // A skip in the base SetUp only returns from that function, so it has to be checked here
      // before the encoder is used.
      if (IsSkipped()) {
         return;
      }
      VKRViewportDesc vp{0, 0, 16, 16, 0, 1};
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 16, 16);
   }
};

TEST_F(VkrQueries16, AQuadCountsEverySample)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSION);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   // 16 x 16 pixels with one sample each.
   EXPECT_EQ(Read(q, 4), 256u);
}

class VkrQueries16x4 : public VkrQueries16 {
 protected:
   uint32_t TargetSamples() const override { return 4; }
};

TEST_F(VkrQueries16x4, AQuadCountsEverySampleAtFourSamples)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSION64);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   // Occlusion counts samples and not pixels: 16 x 16 x 4 = 1024.
   EXPECT_EQ(Read(q), 1024u);
}

// ---- predication ----

class VkrPredication : public VkrQueries {
 protected:
   void SetUp() override
   {
      VkrQueries::SetUp();
      state = std::make_unique<Shim3DDrawState>();
      // The id 0xFFFFFFFF means that no predicate is set.
      state->predication = {0xFFFFFFFFu, 0};
   }
   // Sets the predicate and asks whether the operation should run; a null query stands for no
   // predicate.
   bool Check(VKRQuery *q, uint32_t value)
   {
      state->predication = {q == nullptr ? 0xFFFFFFFFu : q->id, value};
      return VKR_CheckPredication(state.get());
   }
   std::unique_ptr<Shim3DDrawState> state;
};

TEST_F(VkrPredication, TheOperationRunsWhenThePredicateDiffersFromTheValue)
{
   EXPECT_TRUE(Check(nullptr, 0));
   EXPECT_TRUE(Check(nullptr, 1));
   struct Row {
      bool draw;
      uint32_t value;
      bool runs;
   };
   // The columns are draw, value, runs. A draw makes the predicate true, so with value 1 the two
   // are equal and the operation is skipped, while with value 0 it runs.
   const Row rows[] = {
      {false, 0, false}, {false, 1, true}, {true, 0, true}, {true, 1, false}};
   for (const Row &r : rows) {
      VKRQuery *q = Make(VKR_QT_OCCLUSIONPREDICATE);
      VKR_CommandEncoder_BeginQuery(enc, q);
      if (r.draw) {
         Draw();
      }
      VKR_CommandEncoder_EndQuery(enc, q);
      EXPECT_EQ(Check(q, r.value), r.runs) << "draw " << r.draw << " value " << r.value;
   }
}

// The predicate is true and the value is 1, so a known result would skip the operation. Check can
// return true here only because the result is not in yet and the hint allows going on without it.
TEST_F(VkrPredication, AHintWithARunningBufferDoesNotWait)
{
   VKRQuery *q = Make(VKR_QT_OCCLUSIONPREDICATE, 0, VKR_QUERY_FLAG_PREDICATE_HINT);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(q->resultPending, 1u);
   const uint32_t waits = enc->syncCount[VKR_SYNC_Query];
   ClearCalls();
   {
      // Lives only in this block, so the Sync further down sees the real fence state.
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      EXPECT_TRUE(Check(q, 1)) << "runs without the result";
   }
   EXPECT_EQ(CountOf(Calls(), "vkQueueSubmit"), 0u);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_Query], waits);
   // The check clears the flag even though it got no result; the result is not lost, as the last
   // check shows.
   EXPECT_EQ(q->resultPending, 0u);
   // Once the buffer is complete the result decides: 32 samples, value 1.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   EXPECT_FALSE(Check(q, 1));
}

TEST(VkrQueryRules, PredicatesOfEachTypeClass)
{
   struct Row {
      uint32_t type;
      uint64_t first, second;
      bool predicate;
   };
   // The columns are the type, the first and second 64-bit words of the result, and the expected
   // predicate. Statistics are true when either word is nonzero, as {0, 7} shows, while the
   // overflow predicates look at the first word alone: {0, 9} is false.
   const Row rows[] = {
      {VKR_QT_OCCLUSION, 0, 0, false},
      {VKR_QT_OCCLUSION, 1, 0, true},
      {VKR_QT_OCCLUSION, 1ull << 32, 0, false}, // 32-bit value
      {VKR_QT_OCCLUSIONPREDICATE, 1, 0, true},
      {VKR_QT_STREAMOVERFLOWPREDICATE, 1, 0, true},
      {VKR_QT_TIMESTAMP, 1ull << 32, 0, true},
      {VKR_QT_OCCLUSION64, 1ull << 40, 0, true},
      {VKR_QT_OCCLUSION64, 0, 0, false},
      {VKR_QT_PIPELINESTATS, 0, 0, false},
      {VKR_QT_PIPELINESTATS, 0, 7, true},
      {VKR_QT_STREAMOUTPUTSTATS, 0, 0, false},
      {VKR_QT_STREAMOUTPUTSTATS, 0, 3, true},
      // Per-stream statistics take the statistics rule, per-stream
      // overflow predicates the predicate rule.
      {VKR_QT_SOSTATS_STREAM0, 0, 3, true},
      {VKR_QT_SOSTATS_STREAM0 + 3, 2, 0, true},
      {VKR_QT_SOSTATS_STREAM0 + 1, 0, 0, false},
      {VKR_QT_SOP_STREAM0, 1, 0, true},
      {VKR_QT_SOP_STREAM0 + 3, 0, 9, false},
      {VKR_QT_TIMESTAMPDISJOINT, 1, 1, false},
      {16, 1, 1, false},
   };
   for (const Row &r : rows) {
      uint8_t result[88] = {};
      // On a little-endian machine 1 << 32 lands in byte 4, outside the 32-bit value of a plain
      // occlusion query but inside that of the 64-bit types.
      memcpy(result, &r.first, 8);
      memcpy(result + 8, &r.second, 8);
      EXPECT_EQ(VKR_Query_PredicateOf(r.type, result), r.predicate) << "type " << r.type;
   }
}

// A type without a predicate must run the operation for both values. A false predicate would be
// skipped with value 0, so asking with both tells the two cases apart.
TEST_F(VkrPredication, TypesThatPredicateNothingLetTheOperationRun)
{
   LogCapture capture;
   VKRQuery *disjoint = Make(VKR_QT_TIMESTAMPDISJOINT);
   EXPECT_TRUE(Check(disjoint, 0));
   EXPECT_TRUE(Check(disjoint, 1));
   EXPECT_GE(capture.Count("predicates nothing"), 1u);
   VKRQuery *unknown = Make(40);
   EXPECT_TRUE(Check(unknown, 0));
   EXPECT_TRUE(Check(unknown, 1));
   // The sixteen statistics-and-predicate kinds decide by their results.
   VKRQuery *sop = Make(VKR_QT_SOP_STREAM0 + 1);
   VKR_CommandEncoder_BeginQuery(enc, sop);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, sop);
   EXPECT_FALSE(Check(sop, 0)) << "no overflow: predicate false, value false";
}

TEST_F(VkrQueries, ATypeAboveFifteenRecordsNothingAndReadsEightZeroBytes)
{
   VKRQuery *q = Make(16, 0, 0, 0x1234);
   ClearCalls();
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(CountOf(calls, "vkCmdBeginQuery") + CountOf(calls, "vkCmdBeginQueryIndexedEXT") +
                CountOf(calls, "vkCmdWriteTimestamp"),
             0u);
   uint8_t r[9];
   // The ninth byte is a guard that shows where the write stops; the other eight must turn from
   // 0xEE to 0, not to the initial 0x1234.
   memset(r, 0xEE, sizeof r);
   VKR_CommandEncoder_GetQueryResult(enc, q, r);
   for (uint32_t i = 0; i < 8; i++) {
      EXPECT_EQ(r[i], 0u);
   }
   EXPECT_EQ(r[8], 0xEEu) << "eight bytes, no more";
}

// ---- ids and pool indices ----

TEST_F(VkrQueries, WithAllIdsLiveDefineQueryGivesMinusOne)
{
   // These ids come from the ops table and not from Make, so TearDown does not know them and the
   // test has to free them itself.
   std::vector<int32_t> ids;
   const uint32_t zero[4] = {};
   for (uint32_t i = 0; i < VKR_MAX_QUERIES; i++) {
      const int32_t id = VKRRenderOps.DefineQuery(0, VKR_QT_OCCLUSION, 0,
                                                  const_cast<uint32_t *>(zero));
      ASSERT_GE(id, 0) << i;
      ids.push_back(id);
   }
   EXPECT_EQ(VKRRenderOps.DefineQuery(0, VKR_QT_OCCLUSION, 0, const_cast<uint32_t *>(zero)), -1);
   VKRRenderOps.DestroyQuery(ids.back());
   EXPECT_EQ(VKRRenderOps.DefineQuery(0, VKR_QT_OCCLUSION, 0, const_cast<uint32_t *>(zero)),
             ids.back()) << "the freed id comes back";
   // The last id was freed and handed out again, so every id in the list is live here and is
   // destroyed once.
   for (int32_t id : ids) {
      VKRRenderOps.DestroyQuery(id);
   }
}

TEST(VkrQueryRules, PoolIndicesComeFromTheHintUpwardThenFromZero)
{
   uint64_t used[VKR_QUERY_POOL_SIZE / 64] = {};
   uint32_t hint = 4094;
   EXPECT_EQ(VKR_Query_AllocPoolIndex(used, &hint), 4094);
   EXPECT_EQ(VKR_Query_AllocPoolIndex(used, &hint), 4095);
   EXPECT_EQ(hint, 0u) << "wraps";
   EXPECT_EQ(VKR_Query_AllocPoolIndex(used, &hint), 0);
   memset(used, 0xFF, sizeof used);
   // Leaves one free index, 10 x 64 + 3 = 643. It lies below the hint of 4000, so the search up to
   // the end finds nothing and the one from zero finds it.
   used[10] &= ~(1ull << 3);
   hint = 4000;
   EXPECT_EQ(VKR_Query_AllocPoolIndex(used, &hint), 643) << "found by the second search";
   EXPECT_EQ(hint, 644u);
   // The failure is logged once per process: by this first failure, or by
   // an earlier test's when the tests share a process. The second logs
   // nothing.
   {
      LogCapture capture;
      // Taking 643 filled the bitmap, so from here on each call fails.
      EXPECT_EQ(VKR_Query_AllocPoolIndex(used, &hint), -1);
      EXPECT_LE(capture.Count("Vulkan Renderer: AllocQueryPoolIndex failed.\n"), 1u);
   }
   LogCapture capture;
   EXPECT_EQ(VKR_Query_AllocPoolIndex(used, &hint), -1);
   EXPECT_EQ(capture.Count("Vulkan Renderer: AllocQueryPoolIndex failed.\n"), 0u);
}

TEST_F(VkrQueries, WithNoIndexLeftAQueryCountsNothingForThatInterval)
{
   VKRQueryManager *m = enc->queries;
   // Marks every index as used, so the first draw finds none to count with.
   memset(m->used, 0xFF, sizeof m->used);
   VKRQuery *q = Make(VKR_QT_OCCLUSION, 0, 0, 5);
   VKR_CommandEncoder_BeginQuery(enc, q);
   ClearCalls();
   Draw();
   EXPECT_EQ(CountOf(Calls(), "vkCmdBeginQuery"), 0u);
   memset(m->used, 0, sizeof m->used);
   // Ends the interval without an index; the draw after it starts a new one, now that indices are
   // free again.
   VKR_CommandEncoder_EndRenderPass(enc);
   Draw();
   VKR_CommandEncoder_EndQuery(enc, q);
   // The first draw's 32 samples are lost and the query carries on: the initial 5 plus 32 from the
   // second draw.
   EXPECT_EQ(Read(q, 4), 5u + 32u);
}

#if QEL_BUILD_STATS
TEST_F(VkrQueries, SuspendAndResumeAreCounted)
{
   uint64_t *suspend = QELStats_LookupCounter("VKR_SuspendActiveQueries");
   uint64_t *resume = QELStats_LookupCounter("VKR_ResumeActiveQueries");
   ASSERT_NE(suspend, nullptr);
   ASSERT_NE(resume, nullptr);
   // The counters may already hold counts from earlier work, so the test compares differences.
   const uint64_t s0 = suspend[0], r0 = resume[0];
   VKRQuery *q = Make(VKR_QT_OCCLUSION);
   VKR_CommandEncoder_BeginQuery(enc, q);
   Draw();
   Draw();
   VKR_CommandEncoder_EndRenderPass(enc);
   // Resume is counted at both draws, though the query keeps running from the first to the second.
   // Suspend is counted once, at the end of the pass.
   EXPECT_EQ(resume[0], r0 + 2);
   EXPECT_EQ(suspend[0], s0 + 1);
   VKR_CommandEncoder_EndQuery(enc, q);
}
#endif

}  // namespace
