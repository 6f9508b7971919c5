// Range heap (see svgaHeap.h).
#include "lib/svga/svgaHeap.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/random.h"
#include "platform/qelbase/util.h"

// Hands out ranges of offsets from a span that starts at 0; it manages numbers and doesn't touch
// the memory they stand for. Nodes cover the span in offset order through prev and next, and free
// nodes also hang in one list per power-of-two size class, with nonEmptyMask marking the classes
// in use. Allocation takes a node from a list and splits off the excess; freeing merges the node
// with free neighbours and lists the result. SVGAHeap_Init must come first. The heap's own fields
// are changed without a lock, so callers must not work on one heap concurrently.
QELSTAT_DEFINE_COUNTER(SVGAHeap_Alloc);
QELSTAT_DEFINE_COUNTER(SVGAHeap_AllocBucketCheck);
QELSTAT_DEFINE_COUNTER(SVGAHeap_AllocNodeCheck);
QELSTAT_DEFINE_COUNTER(SVGAHeap_AllocFail);
QELSTAT_DEFINE_COUNTER(SVGAHeap_AllocAligned);
QELSTAT_DEFINE_COUNTER(SVGAHeap_AllocAlignedFail);
QELSTAT_DEFINE_COUNTER(SVGAHeap_Free);
QELSTAT_DEFINE_COUNTER(SVGAHeap_HasFreeChunk);
QELSTAT_DEFINE_COUNTER(SVGAHeap_HasFreeChunk_Success);
QELSTAT_DEFINE_COUNTER(SVGAHeap_HasFreeChunk_Failure);
QELSTAT_DEFINE_COUNTER(SVGAHeap_FailedToSplitNode);

#define SVGAHEAP_BUCKETS_(X)                                                                       \
   X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16)     \
   X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32p)
#define SVGAHEAP_DEFINE_BUCKET_(n)                                                                 \
   QELSTAT_DEFINE_COUNTER(SVGAHeap_RequestBucket##n);                                              \
   QELSTAT_DEFINE_COUNTER(SVGAHeap_FoundBucket##n);
SVGAHEAP_BUCKETS_(SVGAHEAP_DEFINE_BUCKET_)

namespace {

#if QEL_BUILD_STATS
#define SVGAHEAP_REQUEST_PTR_(n) QELStatVar_SVGAHeap_RequestBucket##n,
#define SVGAHEAP_FOUND_PTR_(n) QELStatVar_SVGAHeap_FoundBucket##n,
// Position is the bucket number, with the "32p" counter last at index 32, where BucketIndex sends
// the classes from 32 up.
uint64_t *const kRequestBuckets[33] = {SVGAHEAP_BUCKETS_(SVGAHEAP_REQUEST_PTR_)};
uint64_t *const kFoundBuckets[33] = {SVGAHEAP_BUCKETS_(SVGAHEAP_FOUND_PTR_)};
#endif

// Rounds log2 down, so class k holds sizes from 2^k to 2^(k+1) - 1: both 4096 and 6000 are class
// 12. The size must not be 0, for which the subtraction would wrap.
uint32_t ClassOf(uint64_t size) { return 63 - uint32_t(std::countl_zero(size)); }

// The high byte of an id picks the page and the low byte the slot, so 0x0203 is slot 3 of page 2.
// Id 0 stands for "no node" and is refused here, so links have to be tested before they are
// followed.
SVGAHeapNode *Node(SVGAHeap *heap, uint16_t id)
{
   SVGAHeapNode *page = heap->pages[id >> 8];
   VERIFY(id != 0 && page != nullptr);
   return &page[id & 0xFF];
}

bool IsFree(SVGAHeap *heap, uint16_t id) { return id != 0 && Node(heap, id)->state == SVGAHEAP_NODE_FREE; }

bool IsListed(SVGAHeap *heap, uint16_t id)
{
   const SVGAHeapNode *n = Node(heap, id);
   // A node alone in its list has both links 0, just like an unlisted one; only the comparison
   // with the list head tells them apart.
   return n->listPrev != 0 || n->listNext != 0 || heap->listHeads[ClassOf(n->size)] == id;
}

// Does nothing for a node that isn't listed, so callers needn't check. The class is worked out
// from the current size, so a listed node must be taken out before its size changes.
void RemoveFromList(SVGAHeap *heap, uint16_t id)
{
   SVGAHeapNode *n = Node(heap, id);
   if (n->size == 0 || !IsListed(heap, id)) {
      return;
   }
   const uint32_t k = ClassOf(n->size);
   if (n->listPrev != 0) {
      Node(heap, n->listPrev)->listNext = n->listNext;
   }
   if (n->listNext != 0) {
      Node(heap, n->listNext)->listPrev = n->listPrev;
   }
   if (heap->listHeads[k] == id) {
      heap->listHeads[k] = n->listNext;
      if (n->listNext == 0) {
         heap->nonEmptyMask &= ~(uint64_t(1) << k);
      }
   }
   n->listPrev = 0;
   n->listNext = 0;
}

// Unlinking needs the node's size and links, so it comes before the wipe. The wipe in turn lets a
// reused id start with zeroed links, as one from a new page does.
void DeleteNode(SVGAHeap *heap, uint16_t id)
{
   RemoveFromList(heap, id);
   std::memset(Node(heap, id), 0, sizeof(SVGAHeapNode));
   SVGASlab_Free(&heap->nodeIds, id);
}

// Process-wide fast random state for the heap tags, seeded on first use.
std::atomic<uint64_t> gTagState{0};

uint16_t NewTag()
{
   uint64_t old = gTagState.load(std::memory_order_relaxed);
   uint64_t next;
   uint32_t value;
   do {
      RandomFastState s;
      // State 0 means not seeded yet. If two threads seed at once, the loser's exchange fails,
      // reloads old and draws from the winner's state.
      if (old == 0) {
         uint64_t seed = 0;
         if (!Random_Crypto(sizeof seed, &seed)) {
            seed = uint64_t(std::time(nullptr)) ^ uint64_t(uintptr_t(&gTagState));
         }
         Random_FastSeed(&s, seed);
      } else {
         s.s = old;
      }
      Random_Fast(&s);
      value = Random_Fast(&s);
      // Zero is replaced by 1, since storing it would make the next call seed again.
      next = s.s == 0 ? 1 : s.s;
   } while (!gTagState.compare_exchange_weak(old, next, std::memory_order_relaxed));
   // Setting the lowest bit keeps the tag nonzero, so it can't equal the tag 0 of a cleared chunk.
   return uint16_t(value | 1);
}

[[maybe_unused]] uint32_t BucketIndex(uint32_t k) { return k < 32 ? k : 32; }

void ClearChunk(SVGAHeapChunk *chunk) { std::memset(chunk, 0, sizeof *chunk); }

}  // namespace

void SVGAHeap_Init(SVGAHeap *heap, uint64_t size)
{
   std::memset(heap, 0, sizeof *heap);
   heap->tag = NewTag();
   heap->size = size;
   SVGASlab_Init(&heap->nodeIds, 1);
   SVGASlab_AddMemory(&heap->nodeIds, 1, SVGAHEAP_MAX_NODE_ID, 128);
   heap->pages[0] =
      static_cast<SVGAHeapNode *>(UtilSafeCalloc0(SVGAHEAP_NODES_PER_PAGE, sizeof(SVGAHeapNode)));
   if (size == 0) {
      return;  // nothing to manage: every allocation fails
   }
   const uint16_t id = SVGAHeap_NewNode(heap);
   VERIFY(id != 0);
   SVGAHeapNode *n = Node(heap, id);
   n->offset = 0;
   n->size = size;
   n->state = SVGAHEAP_NODE_FREE;
   SVGAHeap_InsertFreeNode(heap, id);
}

void SVGAHeap_Destroy(SVGAHeap *heap)
{
   SVGASlab_Destroy(&heap->nodeIds);
   for (SVGAHeapNode *&page : heap->pages) {
      std::free(page);
      page = nullptr;
   }
}

// Returns 0 when the ids have run out. Pages are created on first use and kept until
// SVGAHeap_Destroy.
uint16_t SVGAHeap_NewNode(SVGAHeap *heap)
{
   uint64_t id;
   if (!SVGASlab_TryAlloc(&heap->nodeIds, &id)) {
      return 0;
   }
   VERIFY(id >= 1 && id <= SVGAHEAP_MAX_NODE_ID);
   SVGAHeapNode *&page = heap->pages[id >> 8];
   if (page == nullptr) {
      page = static_cast<SVGAHeapNode *>(UtilSafeCalloc0(SVGAHEAP_NODES_PER_PAGE, sizeof(SVGAHeapNode)));
   }
   return uint16_t(id);
}

// The caller sets size and state first and makes sure the node isn't listed already. The node
// becomes the new head, so the latest one freed in a class is looked at first.
void SVGAHeap_InsertFreeNode(SVGAHeap *heap, uint16_t id)
{
   SVGAHeapNode *n = Node(heap, id);
   VERIFY(n->size != 0);
   const uint32_t k = ClassOf(n->size);
   const uint16_t head = heap->listHeads[k];
   n->listPrev = 0;
   n->listNext = head;
   if (head != 0) {
      Node(heap, head)->listPrev = id;
   }
   heap->listHeads[k] = id;
   heap->nonEmptyMask |= uint64_t(1) << k;
}

// Joins a node with its free upper neighbour; keepUpper chooses which id survives, so that a
// caller can hold on to the id it is working with. The survivor ends up in no free list and
// bytesInUse is unchanged: both are left to the caller.
bool SVGAHeap_MergeWithNext(SVGAHeap *heap, uint16_t id, bool keepUpper)
{
   SVGAHeapNode *n = Node(heap, id);
   const uint16_t qid = n->next;
   if (qid == 0 || !IsFree(heap, qid)) {
      return false;
   }
   SVGAHeapNode *q = Node(heap, qid);
   VERIFY(n->offset + n->size == q->offset);
   VERIFY(q->prev == id);
   VERIFY(n->size + q->size > n->size);
   VERIFY(q->size != 0);
   if (!keepUpper) {
      RemoveFromList(heap, qid);
      n->size += q->size;
      n->next = q->next;
      if (q->next != 0) {
         Node(heap, q->next)->prev = id;
      }
      DeleteNode(heap, qid);
   } else {
      VERIFY(n->state == SVGAHEAP_NODE_FREE);
      RemoveFromList(heap, id);
      RemoveFromList(heap, qid);
      q->offset = n->offset;
      q->size += n->size;
      q->prev = n->prev;
      if (n->prev != 0) {
         Node(heap, n->prev)->next = qid;
      }
      DeleteNode(heap, id);
   }
   return true;
}

// Cuts a used node down to newSize and frees the rest, above it if keepLower is set, else below
// it. Returns false if there is nothing to cut or no node id is left; the node then keeps its full
// size.
bool SVGAHeap_SplitNode(SVGAHeap *heap, uint16_t id, uint64_t newSize, bool keepLower)
{
   SVGAHeapNode *n = Node(heap, id);
   const uint64_t s = n->size;
   if (newSize == s) {
      return false;
   }
   VERIFY(n->state == SVGAHEAP_NODE_USED && newSize != 0 && newSize < s);
   const uint16_t nid = SVGAHeap_NewNode(heap);
   if (nid == 0) {
      QELSTAT_INC(SVGAHeap_FailedToSplitNode);
      return false;
   }
   SVGAHeapNode *f = Node(heap, nid);
   f->state = SVGAHEAP_NODE_FREE;
   f->size = s - newSize;
   n->size = newSize;
   if (keepLower) {
      f->offset = n->offset + newSize;
      f->prev = id;
      f->next = n->next;
      if (n->next != 0) {
         Node(heap, n->next)->prev = nid;
      }
      n->next = nid;
      SVGAHeap_MergeWithNext(heap, nid, false);
   } else {
      const uint16_t oldPrev = n->prev;
      f->offset = n->offset;
      n->offset += s - newSize;
      f->prev = oldPrev;
      f->next = id;
      if (oldPrev != 0) {
         Node(heap, oldPrev)->next = nid;
      }
      n->prev = nid;
      if (IsFree(heap, oldPrev)) {
         SVGAHeap_MergeWithNext(heap, oldPrev, true);
      }
   }
   SVGAHeap_InsertFreeNode(heap, nid);
   VERIFY(heap->bytesInUse >= s - newSize);
   // Uses s - newSize and not f->size, because a merge may have added space to f that was already
   // free.
   heap->bytesInUse -= s - newSize;
   VERIFY(n->offset < heap->size && n->offset + n->size <= heap->size);
   return true;
}

bool SVGAHeap_Alloc(SVGAHeap *heap, uint64_t size, SVGAHeapChunk *out)
{
   QELSTAT_INC(SVGAHeap_Alloc);
   if (size == 0) {
      ClearChunk(out);
      return false;
   }
   const uint32_t b = ClassOf(size);
   // Drops the classes too small for the request. Class b itself can still hold nodes that are too
   // short: for 6000 it starts at 4096, hence the size test in the loop.
   uint64_t mask = heap->nonEmptyMask & (~uint64_t(0) << b);
   while (mask != 0) {
      const uint32_t k = uint32_t(std::countr_zero(mask));
      mask &= mask - 1;
      QELSTAT_INC(SVGAHeap_AllocBucketCheck);
      for (uint16_t id = heap->listHeads[k]; id != 0; id = Node(heap, id)->listNext) {
         SVGAHeapNode *n = Node(heap, id);
         if (n->size < size) {
            QELSTAT_INC(SVGAHeap_AllocNodeCheck);
            continue;
         }
         RemoveFromList(heap, id);
         n->state = SVGAHEAP_NODE_USED;
         VERIFY(heap->bytesInUse + n->size >= heap->bytesInUse);
         // Charges the whole node first; the split then takes the excess off. Allocating 100 from
         // a free node of 1000 adds 1000 and subtracts 900.
         heap->bytesInUse += n->size;
         VERIFY(heap->bytesInUse <= heap->size);
         SVGAHeap_SplitNode(heap, id, size, true);
         out->tag = heap->tag;
         out->nodeId = id;
         out->offset = n->offset;
         out->size = n->size;
#if QEL_BUILD_STATS
         QELSTAT_ADD_PTR(kRequestBuckets[BucketIndex(b)], 1);
         QELSTAT_ADD_PTR(kFoundBuckets[BucketIndex(k)], 1);
#endif
         return true;
      }
   }
   QELSTAT_INC(SVGAHeap_AllocFail);
   ClearChunk(out);
   return false;
}

bool SVGAHeap_AllocAligned(SVGAHeap *heap, uint64_t size, uint64_t alignment, SVGAHeapChunk *out)
{
   QELSTAT_INC(SVGAHeap_AllocAligned);
   VERIFY(alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment <= 0x3FFFFFFF);
   VERIFY(size + alignment > size);
   if (size == 0) {
      return false;
   }
   for (int attempt = 0; attempt < 2; attempt++) {
      // The first try asks for the bare size and hopes for a good offset or a free neighbour. The
      // second adds alignment - 1, the largest padding that can be needed.
      const uint64_t request = attempt == 0 ? size : size + alignment - 1;
      if (!SVGAHeap_Alloc(heap, request, out)) {
         break;
      }
      const uint16_t id = out->nodeId;
      SVGAHeapNode *n = Node(heap, id);
      // At offset 100 with alignment 64 the padding is 28. For size 100 the first split then keeps
      // 128 bytes and the second gives back the lower 28, leaving offset 128.
      const uint64_t pad = (alignment - n->offset % alignment) % alignment;
      if (n->size - size < pad && IsFree(heap, n->next) && Node(heap, n->next)->size >= pad) {
         const uint64_t upper = Node(heap, n->next)->size;
         SVGAHeap_MergeWithNext(heap, id, false);
         // The swallowed neighbour now belongs to a used node, so its bytes are charged before the
         // splits subtract what they return.
         heap->bytesInUse += upper;
         VERIFY(heap->bytesInUse <= heap->size);
      }
      if (n->size >= pad + size) {
         SVGAHeap_SplitNode(heap, id, pad + size, true);
         SVGAHeap_SplitNode(heap, id, size, false);
         // Refreshed before the alignment test because SVGAHeap_Free compares the chunk with the
         // node. The test fails if a split ran out of node ids and left the offset unaligned.
         out->offset = n->offset;
         out->size = n->size;
         if (n->offset % alignment == 0) {
            return true;
         }
      }
      SVGAHeap_Free(heap, out);
   }
   QELSTAT_INC(SVGAHeap_AllocAlignedFail);
   ClearChunk(out);
   return false;
}

void SVGAHeap_Free(SVGAHeap *heap, SVGAHeapChunk *chunk)
{
   QELSTAT_INC(SVGAHeap_Free);
   // A cleared chunk is accepted and ignored, so freeing the same chunk object twice does no harm.
   if (chunk->nodeId == 0) {
      VERIFY(chunk->offset == 0 && chunk->size == 0);
      return;
   }
   VERIFY(heap->pages[chunk->nodeId >> 8] != nullptr);
   VERIFY(chunk->tag == heap->tag);
   SVGAHeapNode *n = Node(heap, chunk->nodeId);
   VERIFY(n->offset == chunk->offset);
   VERIFY(n->state == SVGAHEAP_NODE_USED);
   VERIFY(n->size == chunk->size);
   VERIFY(n->size != 0);
   VERIFY(heap->bytesInUse >= n->size);
   VERIFY(n->offset < heap->size && n->size <= heap->size && n->offset + n->size <= heap->size);
   heap->bytesInUse -= n->size;
   // Must precede the merge with the previous node, which absorbs its upper neighbour only if that
   // is free. Both merges keep this node's id, so it is the one listed at the end.
   n->state = SVGAHEAP_NODE_FREE;
   const uint16_t id = chunk->nodeId;
   if (IsFree(heap, n->prev)) {
      SVGAHeap_MergeWithNext(heap, n->prev, true);
   }
   SVGAHeap_MergeWithNext(heap, id, false);
   SVGAHeap_InsertFreeNode(heap, id);
   ClearChunk(chunk);
}

// Tells whether a free node of at least size exists, without allocating. If largest isn't null, it
// receives the biggest size seen before the scan stopped, which may be at the first node that
// fits.
bool SVGAHeap_HasFreeChunk(SVGAHeap *heap, uint64_t size, uint64_t *largest)
{
   QELSTAT_INC(SVGAHeap_HasFreeChunk);
   if (size == 0) {
      if (largest != nullptr) {
         *largest = 0;
      }
      QELSTAT_INC(SVGAHeap_HasFreeChunk_Success);
      return true;
   }
   const uint32_t want = ClassOf(size);
   uint64_t best = 0;
   bool done = false;
   for (int k = int(SVGAHEAP_CLASSES) - 1; k >= 0 && !done; k--) {
      if (!(heap->nonEmptyMask & (uint64_t(1) << k))) {
         continue;
      }
      for (uint16_t id = heap->listHeads[k]; id != 0; id = Node(heap, id)->listNext) {
         const uint64_t s = Node(heap, id)->size;
         if (s > best) {
            best = s;
         }
         // Nodes in classes below want are too small, so one of them is enough to end the scan.
         if (best >= size || uint32_t(k) < want) {
            done = true;
            break;
         }
      }
   }
   if (largest != nullptr) {
      *largest = best;
   }
   if (best >= size) {
      QELSTAT_INC(SVGAHeap_HasFreeChunk_Success);
      return true;
   }
   QELSTAT_INC(SVGAHeap_HasFreeChunk_Failure);
   return false;
}
