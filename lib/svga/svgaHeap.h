// Range heap: sub-ranges of an abstract range [0, size), offsets and lengths
// only (no memory is touched).
//
// Free ranges sit in 64 power-of-two size-class lists (list k holds sizes in
// [2^k, 2^(k+1))); allocation is first fit from the request's class upwards;
// a freed range merges with free address-order neighbours at once. Range
// records (nodes) have 16-bit ids 1..0xFFFE from a slab id allocator and live
// in pages of 256, allocated the first time one of their ids is handed out.
// Every handle carries the heap's random tag, so that a handle returned to
// the wrong heap, or a stale one, stops the process (VERIFY).
//
// When all 65,534 node ids are taken an allocation keeps the whole free range
// it found (the rest cannot become a node). No lock: the owner serialises.
#pragma once

#include <cstdint>

#include "lib/svga/svgaSlab.h"

inline constexpr uint32_t SVGAHEAP_CLASSES = 64;
inline constexpr uint32_t SVGAHEAP_NODES_PER_PAGE = 256;
inline constexpr uint32_t SVGAHEAP_PAGES = 256;
inline constexpr uint16_t SVGAHEAP_MAX_NODE_ID = 0xFFFE;

enum : uint8_t {
   SVGAHEAP_NODE_UNUSED = 0,
   SVGAHEAP_NODE_USED = 1,
   SVGAHEAP_NODE_FREE = 2,
};

struct SVGAHeapNode {
   uint64_t offset;
   uint64_t size;
   uint8_t state;
   uint16_t prev;      // node of the range just below, 0 at the bottom
   uint16_t next;      // node of the range just above, 0 at the top
   uint16_t listPrev;  // free-list links (free nodes only)
   uint16_t listNext;
};

struct SVGAHeap {
   uint16_t tag;
   uint64_t bytesInUse;
   uint64_t size;
   uint64_t nonEmptyMask;
   uint16_t listHeads[SVGAHEAP_CLASSES];
   SVGASlab nodeIds;
   SVGAHeapNode *pages[SVGAHEAP_PAGES];
};

// The handle of one allocation; all zero means none.
struct SVGAHeapChunk {
   uint16_t tag;
   uint16_t nodeId;
   uint64_t offset;
   uint64_t size;
};
static_assert(sizeof(SVGAHeapChunk) == 24);

void SVGAHeap_Init(SVGAHeap *heap, uint64_t size);
void SVGAHeap_Destroy(SVGAHeap *heap);
bool SVGAHeap_Alloc(SVGAHeap *heap, uint64_t size, SVGAHeapChunk *out);
// Alignment: a power of two, at most 0x3FFFFFFF (else VERIFY).
bool SVGAHeap_AllocAligned(SVGAHeap *heap, uint64_t size, uint64_t alignment, SVGAHeapChunk *out);
void SVGAHeap_Free(SVGAHeap *heap, SVGAHeapChunk *chunk);
bool SVGAHeap_HasFreeChunk(SVGAHeap *heap, uint64_t size, uint64_t *largest);

// Building blocks, exposed for the owner's diagnostics and the tests.
uint16_t SVGAHeap_NewNode(SVGAHeap *heap);
void SVGAHeap_InsertFreeNode(SVGAHeap *heap, uint16_t id);
bool SVGAHeap_MergeWithNext(SVGAHeap *heap, uint16_t id, bool keepUpper);
bool SVGAHeap_SplitNode(SVGAHeap *heap, uint16_t id, uint64_t newSize, bool keepLower);

// Node of an id, or null when its page was never allocated.
inline const SVGAHeapNode *SVGAHeap_LookupNode(const SVGAHeap *heap, uint16_t id)
{
   const SVGAHeapNode *page = heap->pages[id >> 8];
   return page != nullptr ? &page[id & 0xFF] : nullptr;
}

inline uint64_t SVGAHeap_BytesInUse(const SVGAHeap *heap) { return heap->bytesInUse; }
inline uint64_t SVGAHeap_Size(const SVGAHeap *heap) { return heap->size; }
