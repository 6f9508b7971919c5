// Slab allocator: documented edge cases, fatal paths and a random sequence
// checked against a set model after every step.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "lib/svga/svgaSlab.h"

namespace {

// Tests the slab allocator in two roles: with object size 1 it hands out plain numbers, and with
// larger sizes it hands out addresses inside a block. Each test adds segments or carves a range
// into them, then allocates and frees while checking values, counters and fatal messages. The
// wrapper destroys the slab at scope exit. The last test predicts the segment and position of each
// allocation from its own model, so a change to the search order fails there even if no object is
// handed out twice.
struct Slab {
   SVGASlab s;
   explicit Slab(uint64_t objectSize) { SVGASlab_Init(&s, objectSize); }
   ~Slab() { SVGASlab_Destroy(&s); }
};

TEST(SVGASlab, IdSlabHandsOutItsIdsOnly)
{
   Slab slab(1);
   SVGASlab_AddSegment(&slab.s, 1, 0xFFFE);
   std::set<uint64_t> ids;
   for (int i = 0; i < 0xFFFE; i++) {
      const uint64_t id = SVGASlab_Alloc(&slab.s);
      ASSERT_GE(id, 1u);
      ASSERT_LE(id, 0xFFFEu);
      // Distinct values, all in range, and as many as the range holds: together these show that
      // each id comes out exactly once.
      ASSERT_TRUE(ids.insert(id).second);
   }
   uint64_t id = 77;
   EXPECT_FALSE(SVGASlab_TryAlloc(&slab.s, &id));
   EXPECT_EQ(id, 0u);
   EXPECT_EQ(slab.s.freeObjects, 0u);
}

TEST(SVGASlab, ZeroCanBeAValidId)
{
   Slab slab(1);
   SVGASlab_AddSegment(&slab.s, 0, 2);
   uint64_t id = 99;
   // Exhaustion also stores 0, so callers must go by the return value and not by the id.
   EXPECT_TRUE(SVGASlab_TryAlloc(&slab.s, &id));
   EXPECT_EQ(id, 0u);
   SVGASlab_Free(&slab.s, 0);
   EXPECT_EQ(slab.s.freeObjects, 2u);
}

TEST(SVGASlab, CarvingBlocks)
{
   Slab small(1);
   SVGASlab_AddMemory(&small.s, 0, 64, 4);
   // 64 objects spread over 32 segments leave 2 each, fewer than the 4 passed in.
   ASSERT_EQ(small.s.segmentCount, 32u);
   for (uint32_t i = 0; i < 32; i++) {
      EXPECT_EQ(small.s.segments[i].objectCount, 2u) << i;
   }
   Slab big(1);
   SVGASlab_AddMemory(&big.s, 0, 162521, 256);
   ASSERT_EQ(big.s.segmentCount, 32u);
   // The first five segments double and take 7936 objects, leaving 154585 for the other 27. Those
   // are checked only for being contiguous and for adding up to the total.
   const uint64_t first[] = {256, 512, 1024, 2048, 4096};
   uint64_t total = 0, next = 0;
   for (uint32_t i = 0; i < 32; i++) {
      if (i < 5) {
         EXPECT_EQ(big.s.segments[i].objectCount, first[i]);
      }
      EXPECT_EQ(big.s.segments[i].base, next) << "segments are contiguous";
      next += big.s.segments[i].objectCount;
      total += big.s.segments[i].objectCount;
   }
   EXPECT_EQ(total, 162521u);
   EXPECT_EQ(big.s.totalObjects, 162521u);
}

TEST(SVGASlabDeathTest, Exhaustion)
{
   Slab slab(1);
   SVGASlab_AddMemory(&slab.s, 0, 64, 4);
   for (int i = 0; i < 64; i++) {
      SVGASlab_Alloc(&slab.s);
   }
   uint64_t id = 5;
   EXPECT_FALSE(SVGASlab_TryAlloc(&slab.s, &id));
   EXPECT_EQ(id, 0u);
   // TryAlloc reports a full slab to its caller, while Alloc treats it as fatal.
   EXPECT_DEATH(SVGASlab_Alloc(&slab.s), "SVGASlab: No space on slab!");
}

TEST(SVGASlab, NextFitWithinASegment)
{
   Slab slab(1);
   SVGASlab_AddSegment(&slab.s, 100, 6);
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 100u);
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 101u);
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 102u);
   SVGASlab_Free(&slab.s, 101);
   // 101 is free again but lies behind the last object handed out, so the search moves on to 103.
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 103u);
   // FreeAll keeps the hint: the search resumes at 104, not 100.
   SVGASlab_FreeAll(&slab.s);
   EXPECT_EQ(slab.s.freeObjects, 6u);
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 104u);
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 105u);
   EXPECT_EQ(SVGASlab_Alloc(&slab.s), 100u);  // wrapped
}

TEST(SVGASlab, ObjectPoolOverRealMemory)
{
   // The seven extra bytes are too few for an eleventh object. The fill pattern reveals any write
   // by the slab into the memory it manages.
   std::vector<uint8_t> block(16 * 10 + 7, 0x5A);
   const uint64_t base = reinterpret_cast<uintptr_t>(block.data());
   {
      Slab slab(16);
      SVGASlab_AddSegment(&slab.s, base, block.size());
      EXPECT_EQ(slab.s.totalObjects, 10u);  // the remainder is never used
      const uint64_t a = SVGASlab_Alloc(&slab.s);
      const uint64_t b = SVGASlab_Alloc(&slab.s);
      EXPECT_EQ(a, base);
      EXPECT_EQ(b, base + 16);
      // The wrapper destroys the slab again at the end of this scope, so a second destroy on an
      // emptied slab must work.
      SVGASlab_Destroy(&slab.s);
      EXPECT_EQ(slab.s.segmentCount, 0u);
      EXPECT_EQ(slab.s.freeObjects, 0u);
      EXPECT_EQ(slab.s.totalObjects, 0u);
   }
   // Checked after the inner scope, so that teardown is covered as well.
   for (uint8_t byte : block) {
      ASSERT_EQ(byte, 0x5A);
   }
}

TEST(SVGASlab, RemoveLastSegmentReturnsItsBlock)
{
   Slab slab(8);
   SVGASlab_AddSegment(&slab.s, 0x1000, 64);
   SVGASlab_AddSegment(&slab.s, 0x2000, 32);
   EXPECT_EQ(slab.s.totalObjects, 12u);
   // Removal goes in reverse order of adding and returns the segment's base, which lets a caller
   // release the block behind it. Totals drop from 8 + 4 objects to 8.
   EXPECT_EQ(SVGASlab_RemoveLastSegment(&slab.s), 0x2000u);
   EXPECT_EQ(slab.s.totalObjects, 8u);
   EXPECT_EQ(slab.s.freeObjects, 8u);
   EXPECT_EQ(slab.s.segments[1].objectCount, 0u);
}

TEST(SVGASlabDeathTest, BadFrees)
{
   // Each slab is built inside the death statement, so it exists only in the child process.
   EXPECT_DEATH(
      {
         Slab slab(16);
         SVGASlab_AddSegment(&slab.s, 0x1000, 160);
         SVGASlab_Free(&slab.s, 0x5000);
      },
      "SVGASlab: Attempt to free pointer from unknown segment");
   // The second object stays allocated, so the segment still has one in use when a is freed twice.
   EXPECT_DEATH(
      {
         Slab slab(16);
         SVGASlab_AddSegment(&slab.s, 0x1000, 160);
         const uint64_t a = SVGASlab_Alloc(&slab.s);
         SVGASlab_Alloc(&slab.s);
         SVGASlab_Free(&slab.s, a);
         SVGASlab_Free(&slab.s, a);
      },
      "VERIFY .*svgaSlab");
   // 0x1008 lies inside the segment but 8 bytes into a 16-byte object.
   EXPECT_DEATH(
      {
         Slab slab(16);
         SVGASlab_AddSegment(&slab.s, 0x1000, 160);
         SVGASlab_Alloc(&slab.s);
         SVGASlab_Free(&slab.s, 0x1008);
      },
      "VERIFY .*svgaSlab");
   // The first segment ends at 0x10A0, so one starting at 0x1090 overlaps its last object.
   EXPECT_DEATH(
      {
         Slab slab(16);
         SVGASlab_AddSegment(&slab.s, 0x1000, 160);
         SVGASlab_AddSegment(&slab.s, 0x1090, 32);
      },
      "VERIFY .*svgaSlab");
}

TEST(SVGASlab, RandomSequenceMatchesASetModel)
{
   std::mt19937_64 rng(77);
   Slab slab(1);
   SVGASlab_AddMemory(&slab.s, 1000, 200, 2);
   // Starting last at -1 makes the first search begin at index 0.
   struct SegModel {
      uint64_t base, count;
      int64_t last = -1;  // index handed out last
   };
   std::vector<SegModel> segs;
   // Bases and counts are read back from the slab, so the model does not depend on how the range
   // was carved.
   for (uint32_t i = 0; i < slab.s.segmentCount; i++) {
      segs.push_back({slab.s.segments[i].base, slab.s.segments[i].objectCount});
   }
   auto segOf = [&](uint64_t id) {
      for (size_t i = 0; i < segs.size(); i++) {
         if (id >= segs[i].base && id < segs[i].base + segs[i].count) {
            return int(i);
         }
      }
      return -1;
   };
   std::set<uint64_t> live;
   int lastSeg = 0;
   auto roomIn = [&](int s) {
      uint64_t used = 0;
      for (uint64_t id : live) {
         used += segOf(id) == s;
      }
      return used < segs[s].count;
   };
   for (int step = 0; step < 4000; step++) {
      // Allocation is tried only below 200 live objects, because Alloc on a full slab is fatal. An
      // empty set forces one, so there is always something to free otherwise.
      const bool alloc = live.empty() || (live.size() < 200 && rng() % 100 < 55);
      if (alloc) {
         // The slab should stay in the segment it used last while that has room, and otherwise
         // take the first segment with room. Frees do not move this choice.
         int want = roomIn(lastSeg) ? lastSeg : -1;
         for (int s = 0; want < 0 && s < int(segs.size()); s++) {
            if (roomIn(s)) {
               want = s;
            }
         }
         const uint64_t id = SVGASlab_Alloc(&slab.s);
         const int s = segOf(id);
         // want is a valid index here because some segment has room, so passing this check also
         // protects segs[s] below.
         ASSERT_EQ(s, want) << "step " << step;
         ASSERT_TRUE(live.insert(id).second) << "id handed out twice, step " << step;
         SegModel &m = segs[s];
         const int64_t idx = int64_t(id - m.base);
         // Next fit: the first free index after the last one handed out, or
         // after a wrap when none is free beyond it.
         auto isFree = [&](int64_t i) { return live.count(m.base + i) == 0 || i == idx; };
         // With last 2 and a new index 5, indices 3 and 4 must be in use. With last 5 and a new
         // index 1, everything above 5 and index 0 must be in use; indices 2 to 5 may be free.
         if (idx > m.last) {
            for (int64_t i = m.last + 1; i < idx; i++) {
               ASSERT_FALSE(isFree(i)) << "skipped a free object, step " << step;
            }
         } else {
            for (int64_t i = m.last + 1; i < int64_t(m.count); i++) {
               ASSERT_FALSE(isFree(i)) << "wrapped early, step " << step;
            }
            for (int64_t i = 0; i < idx; i++) {
               ASSERT_FALSE(isFree(i)) << "skipped a free object after the wrap, step " << step;
            }
         }
         m.last = idx;
         lastSeg = s;
      } else {
         auto it = live.begin();
         std::advance(it, rng() % live.size());
         SVGASlab_Free(&slab.s, *it);
         live.erase(it);
      }
      ASSERT_EQ(slab.s.freeObjects, 200 - live.size());
      uint64_t inUse = 0;
      for (uint32_t i = 0; i < slab.s.segmentCount; i++) {
         inUse += slab.s.segments[i].inUse;
      }
      ASSERT_EQ(inUse, live.size());
      if (step % 97 == 0) {
         SVGASlabIter it;
         SVGASlab_IterInit(&it, &slab.s);
         std::set<uint64_t> seen;
         // The iterator is asked for exactly as many objects as are live, never past the end. A
         // repeated object would leave the set too small and fail the comparison.
         for (size_t i = 0; i < live.size(); i++) {
            seen.insert(SVGASlab_IterNext(&it));
         }
         ASSERT_EQ(seen, live) << "step " << step;
      }
   }
}

}  // namespace
