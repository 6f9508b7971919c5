// The staging ring: alignment, placement, wrap, overflow choice and
// retirement as arithmetic over the record, then real buffers on lavapipe.
#include <gtest/gtest.h>

#include <cstring>

#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrStage.h"

namespace {

VKRStagingBuffer Ring(uint32_t head, uint32_t limit)
{
   VKRStagingBuffer s{};
   s.alignShift = 8;
   s.capacity = VKR_STAGING_CAPACITY;
   s.head = head;
   s.limit = limit;
   return s;
}

TEST(VkrStage, Alignment)
{
   EXPECT_EQ(VKR_Stage_AlignShift(1, 1), 6);
   EXPECT_EQ(VKR_Stage_AlignShift(128, 64), 7);
   EXPECT_EQ(VKR_Stage_AlignShift(1, 4096), 8);  // at most 256
   EXPECT_EQ(VKR_Stage_EffectiveAlignment(8, 12), 768u);
   EXPECT_EQ(VKR_Stage_EffectiveAlignment(8, 4), 256u);
   EXPECT_EQ(VKR_Stage_EffectiveAlignment(8, 1024), 1024u);
   EXPECT_EQ(VKR_Stage_EffectiveAlignment(6, 0), 64u);

   VKRStagingBuffer s = Ring(1, VKR_STAGING_CAPACITY);
   VKRStagePlan p = VKR_Stage_Plan(&s, 12, 100, true);
   ASSERT_EQ(p.kind, VKR_STAGE_PLAN_RING);
   EXPECT_EQ(p.offset, 768u);
   EXPECT_EQ(p.newHead, 868u);
   EXPECT_EQ(p.consumedAdded, 767u + 100u);
}

TEST(VkrStage, OverflowSizes)
{
   // The ring holds something, so a whole-ring request cannot go there.
   VKRStagingBuffer s = Ring(256, VKR_STAGING_CAPACITY);
   VKRStagePlan p = VKR_Stage_Plan(&s, 1, VKR_STAGING_CAPACITY, false);
   ASSERT_EQ(p.kind, VKR_STAGE_PLAN_OVERFLOW);
   EXPECT_EQ(p.slot, 0u);
   EXPECT_EQ(p.rebuildCapacity, 32u << 20);
   p = VKR_Stage_Plan(&s, 1, VKR_STAGING_CAPACITY + 1, false);
   ASSERT_EQ(p.kind, VKR_STAGE_PLAN_OVERFLOW);
   EXPECT_EQ(p.rebuildCapacity, 33u << 20);
   EXPECT_EQ(VKR_STAGE_PLAN_FAIL, VKR_Stage_Plan(&s, 1, VKR_STAGING_CAPACITY, true).kind);
   EXPECT_EQ(VKR_Stage_OverflowCapacity(0xFFFFFFFFu), 0u);
   EXPECT_EQ(VKR_STAGE_PLAN_FAIL, VKR_Stage_Plan(&s, 1, 0xFFFFFFFFu, false).kind);
}

struct SlotCase {
   const char *name;
   uint32_t cap0, use0, cap1, use1;
   uint32_t size;
   VKRStagePlanKind kind;
   uint32_t slot;
   bool rebuild;
};

TEST(VkrStage, OverflowChoice)
{
   const uint32_t M = VKR_STAGING_CAPACITY;
   const SlotCase cases[] = {
      {"FreshBuildsSlot0", 0, 0, 0, 0, 100, VKR_STAGE_PLAN_OVERFLOW, 0, true},
      {"Slot0FitsReused", M, 0, 0, 0, 100, VKR_STAGE_PLAN_OVERFLOW, 0, false},
      {"Slot0SmallSlot1Fits", M, 0, 2 * M, 0, M + 1, VKR_STAGE_PLAN_OVERFLOW, 1, false},
      {"BothSmallRebuilds0", M, 0, M, 0, M + 1, VKR_STAGE_PLAN_OVERFLOW, 0, true},
      {"Slot0BusyUses1", M, 5, M, 0, 100, VKR_STAGE_PLAN_OVERFLOW, 1, false},
      {"Slot0BusySlot1Grows", M, 5, M, 0, M + 1, VKR_STAGE_PLAN_OVERFLOW, 1, true},
      {"BothBusyFails", M, 5, M, 5, 100, VKR_STAGE_PLAN_FAIL, 0, false},
   };
   for (const SlotCase &c : cases) {
      VKRStagingBuffer s = Ring(VKR_STAGING_CAPACITY, VKR_STAGING_CAPACITY);  // ring full
      s.overflow[0].capacity = c.cap0;
      s.overflow[0].inUse = c.use0;
      s.overflow[1].capacity = c.cap1;
      s.overflow[1].inUse = c.use1;
      VKRStagePlan p = VKR_Stage_Plan(&s, 1, c.size, false);
      EXPECT_EQ(p.kind, c.kind) << c.name;
      if (c.kind == VKR_STAGE_PLAN_OVERFLOW) {
         EXPECT_EQ(p.slot, c.slot) << c.name;
         EXPECT_EQ(p.rebuildCapacity != 0, c.rebuild) << c.name;
      }
   }
}

TEST(VkrStage, WrapAndRetire)
{
   // Wrapped: the first command buffer (up to 0x1000) is done, the end
   // cannot hold the request but the start can.
   VKRStagingBuffer s = Ring(VKR_STAGING_CAPACITY - 0x100, 0x1000);
   VKRStagePlan p = VKR_Stage_Plan(&s, 1, 0x800, true);
   ASSERT_EQ(p.kind, VKR_STAGE_PLAN_RING);
   EXPECT_EQ(p.offset, 0u);
   EXPECT_EQ(p.newHead, 0x800u);
   EXPECT_EQ(p.consumedAdded, 0x100u + 0x800u);
   // More than the freed start: nothing in the ring.
   EXPECT_EQ(VKR_Stage_Plan(&s, 1, 0x1001, true).kind, VKR_STAGE_PLAN_FAIL);
   // Wrapped with room at the end: placed there.
   p = VKR_Stage_Plan(&s, 1, 0x80, true);
   EXPECT_EQ(p.offset, VKR_STAGING_CAPACITY - 0x100);

   // Unwrapped: the region between head and limit is all there is.
   VKRStagingBuffer u = Ring(0x800, 0x1000);
   EXPECT_EQ(VKR_Stage_Plan(&u, 1, 0x800, true).kind, VKR_STAGE_PLAN_RING);
   EXPECT_EQ(VKR_Stage_Plan(&u, 1, 0x801, true).kind, VKR_STAGE_PLAN_FAIL);

   // Retiring at the head empties the ring; another mark becomes the limit.
   VKRStagingBuffer r = Ring(0x2000, VKR_STAGING_CAPACITY);
   VKR_Stage_Retire(&r, 0x1000, 1);
   EXPECT_EQ(r.head, 0x2000u);
   EXPECT_EQ(r.limit, 0x1000u);
   VKR_Stage_Retire(&r, 0x2000, 2);
   EXPECT_EQ(r.head, 0u);
   EXPECT_EQ(r.limit, VKR_STAGING_CAPACITY);
   // Overflow buffers are freed once their sequence has completed.
   r.overflow[0].inUse = 10;
   r.overflow[0].releaseSequence = 7;
   VKR_Stage_Retire(&r, 0, 6);
   EXPECT_EQ(r.overflow[0].inUse, 10u);
   VKR_Stage_Retire(&r, 0, 7);
   EXPECT_EQ(r.overflow[0].inUse, 0u);
}

using VkrStageDevice = VkrDeviceTest;

TEST_F(VkrStageDevice, RingAndOverflowBuffers)
{
   VKRStagingBuffer *s = VKR_Stage_Init(dev);
   ASSERT_NE(s, nullptr);
   EXPECT_TRUE(s->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   VKRStagingAllocation a;
   ASSERT_TRUE(VKR_Stage_Alloc(s, 4, 1000, true, &a));
   EXPECT_TRUE(a.inRing);
   EXPECT_EQ(a.offset, 0u);
   memset(a.cpu, 0xAB, a.size);
   VKRStagingAllocation b;
   ASSERT_TRUE(VKR_Stage_Alloc(s, 4, 16, true, &b));
   EXPECT_EQ(b.offset % (1u << s->alignShift), 0u);
   EXPECT_GE(b.offset, 1000u);
   EXPECT_EQ(s->consumed, b.offset + 16);

   // Two whole-ring requests take both overflow buffers; a third finds both busy.
   VKRStagingAllocation o0, o1, o2;
   ASSERT_TRUE(VKR_Stage_Alloc(s, 4, VKR_STAGING_CAPACITY, false, &o0));
   ASSERT_TRUE(VKR_Stage_Alloc(s, 4, VKR_STAGING_CAPACITY, false, &o1));
   EXPECT_FALSE(o0.inRing);
   EXPECT_NE(o0.buffer, o1.buffer);
   o1.cpu[VKR_STAGING_CAPACITY - 1] = 1;
   EXPECT_FALSE(VKR_Stage_Alloc(s, 4, VKR_STAGING_CAPACITY, false, &o2));
   VKR_Stage_SetRelease(s, &o0, 0);  // no command buffer uses it
   VKR_Stage_SetRelease(s, &o1, 3);
   ASSERT_TRUE(VKR_Stage_Alloc(s, 4, VKR_STAGING_CAPACITY, false, &o2));
   EXPECT_EQ(o2.buffer, o0.buffer);  // reused, not rebuilt
   VKR_Stage_SetRelease(s, &o2, 0);
   VKR_Stage_Retire(s, b.offset + 16, 3);
   EXPECT_EQ(s->head, 0u);
   EXPECT_EQ(s->overflow[1].inUse, 0u);
   VKR_Stage_ResetSubmittedBytes(s);
   EXPECT_EQ(s->consumed, 0u);
   VKR_Stage_Destroy(s);
}

TEST_F(VkrStageDevice, EncoderOwnsARing)
{
   ASSERT_NE(enc->staging, nullptr);
   EXPECT_EQ(enc->staging->capacity, VKR_STAGING_CAPACITY);
   EXPECT_NE(enc->staging->address, nullptr);
}

VkResult VKAPI_PTR FenceNeverSignals(VkDevice, VkFence)
{
   return VK_NOT_READY;
}

TEST_F(VkrStageDevice, ThreeLargeRequestsInOneBufferCostOneSync)
{
   // The ring holds something from this command buffer, so each whole-ring
   // request needs an overflow buffer: two are there, the third waits.
   // Fences read as unsignalled while polling: the driver may finish a
   // submitted buffer before the flush polls, which would retire it there
   // and leave the sync nothing to wait for.
   VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
   VKRStagingAllocation small, big[3];
   VKR_CommandEncoder_AllocStaging(enc, 4, 64, &small);
   ASSERT_TRUE(small.inRing);
   VKR_CommandEncoder_ReleaseStaging(enc, &small);
   ASSERT_NE(enc->activeBuffer, nullptr);
   EXPECT_EQ(enc->activeBuffer->stagingMark, small.offset + 64);
   const uint64_t sequence = enc->activeBuffer->sequence;
   for (int i = 0; i < 2; i++) {
      VKR_CommandEncoder_AllocStaging(enc, 4, VKR_STAGING_CAPACITY, &big[i]);
      VKR_CommandEncoder_ReleaseStaging(enc, &big[i]);
      EXPECT_FALSE(big[i].inRing);
      // No wait yet: the command buffer is still being recorded.
      ASSERT_NE(enc->activeBuffer, nullptr);
      EXPECT_EQ(enc->activeBuffer->sequence, sequence);
   }
   // The third waits: the command buffer is submitted and completed (the
   // wait itself is not counted when the device finished before it began).
   VKR_CommandEncoder_AllocStaging(enc, 4, VKR_STAGING_CAPACITY, &big[2]);
   EXPECT_EQ(enc->activeBuffer, nullptr);
   EXPECT_GE(enc->completedSequence, sequence);
   EXPECT_LE(enc->syncCount[VKR_SYNC_StagingMemoryFull], 1u);
   // The sync retired the command buffer: the ring is empty again and takes it.
   EXPECT_TRUE(big[2].inRing);
   EXPECT_EQ(big[2].offset, 0u);
   VKR_CommandEncoder_ReleaseStaging(enc, &big[2]);
}

}  // namespace
