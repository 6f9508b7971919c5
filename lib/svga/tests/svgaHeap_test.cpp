// Range heap: documented edge cases, fatal paths, node-id exhaustion and a
// random sequence checked after every step by an invariant walker.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "lib/svga/svgaHeap.h"
#include "main/qelStats.h"

namespace {

// Runs the range heap through hand-computed layouts, misuse and random traffic. The wrapper pairs
// init with destroy, so the heap is torn down even when an ASSERT leaves a test early. Tests keep
// the chunks they still hold and pass them with the heap to CheckInvariants, which rebuilds the
// expected state from the node table, the address-ordered chain and the free lists, then compares
// it with the heap's own counters. Fatal checks are tested in a child process, so the parent's
// heap carries on unchanged afterwards.
struct Heap {
   SVGAHeap h;
   explicit Heap(uint64_t size) { SVGAHeap_Init(&h, size); }
   ~Heap() { SVGAHeap_Destroy(&h); }
};

// Walks every node and list; fails the test on any broken invariant.
void CheckInvariants(const SVGAHeap *heap, const std::vector<SVGAHeapChunk> &live)
{
   std::vector<uint16_t> ids;
   uint16_t bottom = 0;
   // Id 0 is the end-of-list mark, so ids start at 1. The counter is wider than uint16_t and
   // cannot wrap before it passes the maximum.
   for (uint32_t id = 1; id <= SVGAHEAP_MAX_NODE_ID; id++) {
      const SVGAHeapNode *n = SVGAHeap_LookupNode(heap, uint16_t(id));
      if (n != nullptr && n->state != SVGAHEAP_NODE_UNUSED) {
         ids.push_back(uint16_t(id));
         if (n->prev == 0) {
            ASSERT_EQ(bottom, 0) << "two bottom nodes";
            bottom = uint16_t(id);
         }
      }
   }
   ASSERT_NE(bottom, 0);
   uint64_t at = 0, used = 0;
   size_t walked = 0;
   uint8_t prevState = 0;
   uint16_t prevId = 0;
   for (uint16_t id = bottom; id != 0;) {
      const SVGAHeapNode *n = SVGAHeap_LookupNode(heap, id);
      // The offset must equal the sum of the sizes below it, which rules out both gaps and
      // overlaps.
      ASSERT_EQ(n->offset, at) << "gap or overlap at node " << id;
      ASSERT_NE(n->size, 0u);
      ASSERT_EQ(n->prev, prevId);
      // Two free ranges side by side mean that a free failed to merge them.
      ASSERT_FALSE(prevState == SVGAHEAP_NODE_FREE && n->state == SVGAHEAP_NODE_FREE) << "free neighbours";
      if (n->state == SVGAHEAP_NODE_USED) {
         used += n->size;
      }
      at += n->size;
      prevState = n->state;
      prevId = id;
      id = n->next;
      walked++;
      // Bounds the walk: a chain that loops back on itself fails here instead of running forever.
      ASSERT_LE(walked, ids.size());
   }
   ASSERT_EQ(at, heap->size);
   ASSERT_EQ(walked, ids.size()) << "nodes outside the chain";
   ASSERT_EQ(used, heap->bytesInUse);
   size_t listed = 0;
   for (uint32_t k = 0; k < SVGAHEAP_CLASSES; k++) {
      // The mask bit and the list head must change together, or a search by mask would miss a list
      // or enter an empty one.
      ASSERT_EQ((heap->nonEmptyMask >> k) & 1, heap->listHeads[k] != 0 ? 1u : 0u) << "class " << k;
      uint16_t prev = 0;
      for (uint16_t id = heap->listHeads[k]; id != 0;) {
         const SVGAHeapNode *n = SVGAHeap_LookupNode(heap, id);
         ASSERT_EQ(n->state, SVGAHEAP_NODE_FREE);
         // Class k holds sizes from 2^k to 2^(k+1) - 1; a 300-byte range has bit width 9 and
         // belongs in class 8.
         ASSERT_EQ(uint32_t(std::bit_width(n->size) - 1), k);
         // This also stops a looped list, because the node reached twice would need two different
         // predecessors.
         ASSERT_EQ(n->listPrev, prev);
         prev = id;
         id = n->listNext;
         listed++;
      }
   }
   size_t freeNodes = 0;
   for (uint16_t id : ids) {
      freeNodes += SVGAHeap_LookupNode(heap, id)->state == SVGAHEAP_NODE_FREE;
   }
   ASSERT_EQ(listed, freeNodes) << "every free node is in exactly one list";
   for (const SVGAHeapChunk &c : live) {
      const SVGAHeapNode *n = SVGAHeap_LookupNode(heap, c.nodeId);
      ASSERT_EQ(n->state, SVGAHEAP_NODE_USED);
      ASSERT_EQ(n->offset, c.offset);
      ASSERT_EQ(n->size, c.size);
      ASSERT_EQ(c.tag, heap->tag);
   }
}

TEST(SVGAHeap, FirstFitAndReuse)
{
   Heap heap(1024);
   // A tag with its low bit set is never zero, so it differs from the tag of an all-zero handle.
   EXPECT_EQ(heap.h.tag & 1, 1);
   SVGAHeapChunk a, b, c;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &a));
   EXPECT_EQ(a.offset, 0u);
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 200, &b));
   EXPECT_EQ(b.offset, 100u);
   // Opens [0, 100) below b. The 50-byte request then lands at 0, leaving 200 + 50 = 250 bytes in
   // use.
   SVGAHeap_Free(&heap.h, &a);
   EXPECT_EQ(a.nodeId, 0);
   EXPECT_EQ(a.size, 0u);
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 50, &c));
   EXPECT_EQ(c.offset, 0u);
   EXPECT_EQ(SVGAHeap_BytesInUse(&heap.h), 250u);
   EXPECT_EQ(SVGAHeap_Size(&heap.h), 1024u);
   CheckInvariants(&heap.h, {b, c});
   SVGAHeapChunk big;
   EXPECT_FALSE(SVGAHeap_Alloc(&heap.h, 1024, &big));
   // big was never initialised, so this shows that a failed allocation still writes a null handle.
   EXPECT_EQ(big.nodeId, 0);
   EXPECT_FALSE(SVGAHeap_Alloc(&heap.h, 0, &big));
}

TEST(SVGAHeap, FreeMergesBothNeighbours)
{
   Heap heap(1000);
   SVGAHeapChunk a, b, c, d;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &a));
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &b));
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &c));
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &d));
   SVGAHeap_Free(&heap.h, &a);
   SVGAHeap_Free(&heap.h, &c);
   // Free clears the handle, so the id has to be saved first.
   const uint16_t bId = b.nodeId;
   // a and c are already free on either side, so b grows to [0, 300) and keeps its own node. The
   // chunk d, still held, separates it from the free tail.
   SVGAHeap_Free(&heap.h, &b);
   const SVGAHeapNode *n = SVGAHeap_LookupNode(&heap.h, bId);
   EXPECT_EQ(n->state, SVGAHEAP_NODE_FREE);
   EXPECT_EQ(n->offset, 0u);
   EXPECT_EQ(n->size, 300u);
   CheckInvariants(&heap.h, {d});
}

TEST(SVGAHeap, AlignedAllocation)
{
   Heap heap(1024);
   SVGAHeapChunk first, aligned{};
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &first));
   ASSERT_TRUE(SVGAHeap_AllocAligned(&heap.h, 100, 256, &aligned));
   EXPECT_EQ(aligned.offset, 256u);
   EXPECT_EQ(aligned.size, 100u);
   uint64_t largest = 0;
   // The tail [356, 1024) could satisfy this too; only the allocation at offset 100 below proves
   // that the gap came back.
   EXPECT_TRUE(SVGAHeap_HasFreeChunk(&heap.h, 156, &largest));
   CheckInvariants(&heap.h, {first, aligned});
   // [100, 256) is free again.
   SVGAHeapChunk gap;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 156, &gap));
   EXPECT_EQ(gap.offset, 100u);
   SVGAHeapChunk none{};
   EXPECT_FALSE(SVGAHeap_AllocAligned(&heap.h, 0, 16, &none));
   EXPECT_FALSE(SVGAHeap_AllocAligned(&heap.h, 2000, 16, &none));
   EXPECT_EQ(none.nodeId, 0);
}

TEST(SVGAHeap, HasFreeChunk)
{
   Heap heap(1000);
   uint64_t largest = 77;
   // A zero-byte query succeeds and reports 0, overwriting the 77.
   EXPECT_TRUE(SVGAHeap_HasFreeChunk(&heap.h, 0, &largest));
   EXPECT_EQ(largest, 0u);
   EXPECT_TRUE(SVGAHeap_HasFreeChunk(&heap.h, 1000, &largest));
   EXPECT_EQ(largest, 1000u);
   SVGAHeapChunk a, b;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 300, &a));
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &b));
   SVGAHeap_Free(&heap.h, &a);
   // The free ranges are [0, 300) and [400, 1000), 900 bytes in total, but the answer depends on
   // the largest single range, 600.
   EXPECT_FALSE(SVGAHeap_HasFreeChunk(&heap.h, 700, &largest));
   EXPECT_EQ(largest, 600u);
   EXPECT_TRUE(SVGAHeap_HasFreeChunk(&heap.h, 600, nullptr));
}

TEST(SVGAHeap, ExhaustedNodeIdsKeepTheWholeRange)
{
   Heap heap(1 << 20);
   std::vector<SVGAHeapChunk> live;
   // One id holds the free tail; each allocation takes one more.
   for (uint32_t i = 0; i < SVGAHEAP_MAX_NODE_ID - 1; i++) {
      SVGAHeapChunk c;
      ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 1, &c));
      ASSERT_EQ(c.size, 1u);
      live.push_back(c);
   }
   ASSERT_EQ(heap.h.nodeIds.freeObjects, 0u);
   SVGAHeapChunk last;
   // No id is left to describe a remainder, so the one-byte request receives the whole tail.
   // Callers must therefore read the size from the chunk and not assume the size they asked for.
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 1, &last));
   EXPECT_EQ(last.offset, uint64_t(SVGAHEAP_MAX_NODE_ID - 1));
   EXPECT_EQ(last.size, (1u << 20) - (SVGAHEAP_MAX_NODE_ID - 1));
   live.push_back(last);
   EXPECT_EQ(SVGAHeap_BytesInUse(&heap.h), uint64_t(1) << 20);
   CheckInvariants(&heap.h, live);
   SVGAHeapChunk more;
   EXPECT_FALSE(SVGAHeap_Alloc(&heap.h, 1, &more));
   // Freeing every other range brings ids back.
   for (size_t i = 0; i < live.size(); i += 2) {
      SVGAHeap_Free(&heap.h, &live[i]);
   }
   std::vector<SVGAHeapChunk> kept;
   for (size_t i = 1; i < live.size(); i += 2) {
      kept.push_back(live[i]);
   }
   CheckInvariants(&heap.h, kept);
}

TEST(SVGAHeap, RandomSequenceKeepsInvariants)
{
   std::mt19937_64 rng(99);
   Heap heap(1 << 16);
   std::vector<SVGAHeapChunk> live;
   for (int step = 0; step < 1500; step++) {
      // Values 0-3 allocate, 4-5 allocate aligned and 6-9 free. An empty live list forces an
      // allocation, which keeps the modulus in the free branch from being zero.
      const int op = int(rng() % 10);
      if (op < 4 || live.empty()) {
         SVGAHeapChunk c;
         const uint64_t size = 1 + rng() % ((rng() % 4 == 0) ? 8000 : 300);
         if (SVGAHeap_Alloc(&heap.h, size, &c)) {
            EXPECT_EQ(c.size, size);
            live.push_back(c);
         } else {
            EXPECT_EQ(c.nodeId, 0);
         }
      } else if (op < 6) {
         SVGAHeapChunk c{};
         const uint64_t size = 1 + rng() % 2000;
         // Alignments are powers of two from 1 to 2048, since other values are fatal.
         const uint64_t align = uint64_t(1) << (rng() % 12);
         if (SVGAHeap_AllocAligned(&heap.h, size, align, &c)) {
            EXPECT_EQ(c.offset % align, 0u);
            EXPECT_EQ(c.size, size);
            live.push_back(c);
         }
      } else {
         const size_t i = rng() % live.size();
         SVGAHeap_Free(&heap.h, &live[i]);
         live.erase(live.begin() + long(i));
      }
      CheckInvariants(&heap.h, live);
      // An ASSERT inside CheckInvariants returns only from that helper, so the loop has to look
      // for the failure itself.
      if (HasFatalFailure()) {
         FAIL() << "step " << step;
      }
   }
}

TEST(SVGAHeapDeathTest, BadHandlesAndAlignments)
{
   Heap heap(4096);
   SVGAHeapChunk c;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 64, &c));
   SVGAHeapChunk flipped = c;
   flipped.tag ^= 0x8000;
   EXPECT_DEATH(SVGAHeap_Free(&heap.h, &flipped), "VERIFY .*svgaHeap");
   // Free clears c, so only a copy taken beforehand still names the released node.
   SVGAHeapChunk stale = c;
   SVGAHeap_Free(&heap.h, &c);
   EXPECT_DEATH(SVGAHeap_Free(&heap.h, &stale), "VERIFY .*svgaHeap");
   SVGAHeapChunk out{};
   // Three alignments are fatal instead of returning false: one that is not a power of two, one
   // that is but is too large, and zero.
   EXPECT_DEATH(SVGAHeap_AllocAligned(&heap.h, 16, 3, &out), "VERIFY .*svgaHeap");
   EXPECT_DEATH(SVGAHeap_AllocAligned(&heap.h, 16, 0x40000000, &out), "VERIFY .*svgaHeap");
   EXPECT_DEATH(SVGAHeap_AllocAligned(&heap.h, 16, 0, &out), "VERIFY .*svgaHeap");
   SVGAHeapChunk zero{};
   SVGAHeap_Free(&heap.h, &zero);  // an all-zero handle does nothing
   Heap other(4096);
   SVGAHeapChunk mine;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 64, &mine));
   // Two heaps may draw equal tags, and the tag check could not tell them apart then, so the
   // expectation is conditional.
   if (other.h.tag != heap.h.tag) {
      EXPECT_DEATH(SVGAHeap_Free(&other.h, &mine), "VERIFY .*svgaHeap");
   }
}

#if QEL_BUILD_STATS
TEST(SVGAHeapStats, CountersCountCalls)
{
   uint64_t *alloc = QELStats_LookupCounter("SVGAHeap_Alloc");
   uint64_t *fail = QELStats_LookupCounter("SVGAHeap_AllocFail");
   uint64_t *request = QELStats_LookupCounter("SVGAHeap_RequestBucket6");
   uint64_t *found = QELStats_LookupCounter("SVGAHeap_FoundBucket32p");
   uint64_t *freeCount = QELStats_LookupCounter("SVGAHeap_Free");
   ASSERT_TRUE(alloc && fail && request && found && freeCount);
   // Counters outlive a single heap and other tests may have raised them, so only differences are
   // compared.
   const uint64_t a0 = *alloc, f0 = *fail, r0 = *request, fd0 = *found, fr0 = *freeCount;
   Heap heap(uint64_t(1) << 40);
   SVGAHeapChunk c, d;
   ASSERT_TRUE(SVGAHeap_Alloc(&heap.h, 100, &c));
   EXPECT_FALSE(SVGAHeap_Alloc(&heap.h, uint64_t(1) << 41, &d));
   SVGAHeap_Free(&heap.h, &c);
   // The oversized request counts as a call and as a failure, but leaves the request bucket alone.
   // The 100-byte request falls in bucket 6, as 64 <= 100 < 128, and the range found for it is the
   // entire 2^40-byte heap.
   EXPECT_EQ(*alloc - a0, 2u);
   EXPECT_EQ(*fail - f0, 1u);
   EXPECT_EQ(*request - r0, 1u);
   EXPECT_EQ(*found - fd0, 1u);
   EXPECT_EQ(*freeCount - fr0, 1u);
}
#endif

}  // namespace
