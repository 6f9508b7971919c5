// Slab allocator: fixed-size objects from blocks that the owner provides.
//
// The slab never touches the blocks; it keeps one bit map per block
// (segment) and returns base + index x object size. With an object size of 1
// and a fictitious block whose start is the first id, it is an id
// allocator: addresses are u64, so a block may start at 0 and 0 can be a
// valid id. Hence `SVGASlab_TryAlloc`'s boolean is its only failure signal.
//
// Allocation is next-fit inside a segment: a freed object is handed out again
// only after that segment's search has wrapped past its end.
//
// `SVGASlab_Alloc` panics ("SVGASlab: No space on slab!") when the slab is
// full: callers acting for the guest use `SVGASlab_TryAlloc` or check
// `freeObjects` first. Freeing an address that no segment holds panics too;
// a double free, a misaligned address and overlapping segments are VERIFY
// stops. No lock: the owner serialises every call.
#pragma once

#include <cstdint>

#include "platform/qelbase/bitvector.h"

inline constexpr uint32_t SVGASLAB_MAX_SEGMENTS = 32;
inline constexpr uint64_t SVGASLAB_MAX_OBJECTS = 0x3FFFFFFE;

struct SVGASlabSegment {
   uint64_t objectCount;
   uint64_t inUse;
   uint64_t base;
   uint32_t searchHint;
   BitVector *usedMap;
};

struct SVGASlab {
   uint64_t objectSize;
   uint32_t segmentCount;
   uint32_t lastSegment;
   uint64_t freeObjects;
   uint64_t totalObjects;
   SVGASlabSegment segments[SVGASLAB_MAX_SEGMENTS];
};

struct SVGASlabIter {
   const SVGASlab *slab;
   uint32_t segment;
   uint64_t position;
   uint64_t returned;
};

void SVGASlab_Init(SVGASlab *slab, uint64_t objectSize);
void SVGASlab_AddSegment(SVGASlab *slab, uint64_t start, uint64_t bytes);
// Carves one block into 32 segments of growing size; the first holds at most
// `firstSegmentLimit` objects.
void SVGASlab_AddMemory(SVGASlab *slab, uint64_t start, uint64_t bytes, uint64_t firstSegmentLimit);
uint64_t SVGASlab_Alloc(SVGASlab *slab);
bool SVGASlab_TryAlloc(SVGASlab *slab, uint64_t *out);
void SVGASlab_Free(SVGASlab *slab, uint64_t address);
void SVGASlab_FreeAll(SVGASlab *slab);
uint64_t SVGASlab_RemoveLastSegment(SVGASlab *slab);
void SVGASlab_Destroy(SVGASlab *slab);

inline void SVGASlab_IterInit(SVGASlabIter *it, const SVGASlab *slab) { *it = {slab, 0, 0, 0}; }
// Next allocated object; call only while fewer objects were returned than
// are in use.
uint64_t SVGASlab_IterNext(SVGASlabIter *it);
