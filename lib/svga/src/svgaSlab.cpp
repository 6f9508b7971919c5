// Slab allocator over owner-provided blocks (see svgaSlab.h).
#include "lib/svga/svgaSlab.h"

#include <cstring>

#include "platform/qelbase/panic.h"

namespace {

// Hands out fixed-size objects from up to SVGASLAB_MAX_SEGMENTS address ranges that the owner
// supplies, with one bit per object recording what is taken. Init sets the object size first, then
// AddSegment or AddMemory supplies ranges, and Alloc and Free move objects between the bitmaps and
// the shared freeObjects count. Unused segment slots stay zeroed, so their zero objectCount makes
// every search pass over them. RemoveLastSegment undoes AddSegment in reverse order, and the
// iterator walks the set bits in segment order.
bool HasRoom(const SVGASlabSegment &seg) { return seg.objectCount != 0 && seg.inUse < seg.objectCount; }

uint64_t SegmentEnd(const SVGASlab *slab, const SVGASlabSegment &seg)
{
   // The end covers whole objects, not the bytes supplied: 100 bytes at object size 48 hold 2
   // objects, so the segment ends at base + 96.
   return seg.base + slab->objectSize * seg.objectCount;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

uint64_t Min3(uint64_t a, uint64_t b, uint64_t c)
{
   const uint64_t m = a < b ? a : b;
   return m < c ? m : c;
}

}  // namespace

void SVGASlab_Init(SVGASlab *slab, uint64_t objectSize)
{
   ASSERT(slab != nullptr);
   ASSERT(objectSize != 0);
   std::memset(slab, 0, sizeof *slab);
   slab->objectSize = objectSize;
}

void SVGASlab_AddSegment(SVGASlab *slab, uint64_t start, uint64_t bytes)
{
   ASSERT(slab->segmentCount < SVGASLAB_MAX_SEGMENTS);
   ASSERT(bytes != 0 && bytes >= slab->objectSize);
   ASSERT(start + bytes >= start);
   const uint64_t end = start + bytes;
   for (uint32_t i = 0; i < slab->segmentCount; i++) {
      const SVGASlabSegment &seg = slab->segments[i];
      VERIFY(end <= seg.base || start >= SegmentEnd(slab, seg));
   }
   VERIFY(slab->segmentCount < SVGASLAB_MAX_SEGMENTS);
   const uint64_t count = bytes / slab->objectSize;
   ASSERT(slab->totalObjects + count <= SVGASLAB_MAX_OBJECTS);
   VERIFY(count <= SVGASLAB_MAX_OBJECTS);
   SVGASlabSegment &seg = slab->segments[slab->segmentCount];
   seg.objectCount = count;
   seg.inUse = 0;
   seg.base = start;
   seg.searchHint = 0;
   seg.usedMap = BitVector_SafeAlloc(uint32_t(count));
   slab->freeObjects += count;
   slab->totalObjects += count;
   slab->segmentCount++;
}

void SVGASlab_AddMemory(SVGASlab *slab, uint64_t start, uint64_t bytes, uint64_t firstSegmentLimit)
{
   // This splits one range over every segment slot, so it must run on a slab that has no segments
   // yet.
   ASSERT(slab->segmentCount == 0);
   const uint64_t n = bytes / slab->objectSize;
   ASSERT(n >= SVGASLAB_MAX_SEGMENTS);
   uint64_t d = CeilDiv(n, SVGASLAB_MAX_SEGMENTS);
   // The limit keeps the first segment small. Later ones may at most double, so too small a limit
   // leaves objects unplaced and trips the final ASSERT.
   if (firstSegmentLimit < d) {
      d = firstSegmentLimit;
   }
   uint64_t placed = 0;
   uint64_t at = start;
   for (uint32_t k = SVGASLAB_MAX_SEGMENTS; k >= 1; k--) {
      if (k != SVGASLAB_MAX_SEGMENTS) {
         const uint64_t r = n - placed;
         // Taking at most the rounded-up share of the rest leaves an object for every later
         // segment. With 4 slots, 100 objects and a limit of 10, the sizes run 10, 20, 35, 35.
         d = Min3(2 * d, r, CeilDiv(r, k));
      }
      SVGASlab_AddSegment(slab, at, d * slab->objectSize);
      at += d * slab->objectSize;
      placed += d;
   }
   ASSERT(placed == n);
}

uint64_t SVGASlab_Alloc(SVGASlab *slab)
{
   uint32_t s = slab->lastSegment;
   // The segment used last is tried first. If it has been removed since, its slot is zeroed and
   // HasRoom turns it down.
   if (s >= SVGASLAB_MAX_SEGMENTS || !HasRoom(slab->segments[s])) {
      s = SVGASLAB_MAX_SEGMENTS;
      for (uint32_t i = 0; i < SVGASLAB_MAX_SEGMENTS; i++) {
         if (HasRoom(slab->segments[i])) {
            s = i;
            break;
         }
      }
      if (s == SVGASLAB_MAX_SEGMENTS) {
         Panic("SVGASlab: No space on slab!");
      }
   }
   SVGASlabSegment &seg = slab->segments[s];
   uint32_t bit;
   // The search begins after the last bit handed out and wraps to 0 once. Free leaves the hint
   // alone, so slots freed below it are reused only after the wrap.
   if (!BitVector_NextBit(seg.usedMap, seg.searchHint, false, &bit)) {
      VERIFY(BitVector_NextBit(seg.usedMap, 0, false, &bit));
   }
   VERIFY(bit < seg.objectCount);
   slab->lastSegment = s;
   seg.searchHint = bit + 1;
   BitVector_Set(seg.usedMap, bit);
   seg.inUse++;
   slab->freeObjects--;
   return seg.base + uint64_t(bit) * slab->objectSize;
}

bool SVGASlab_TryAlloc(SVGASlab *slab, uint64_t *out)
{
   // Testing the shared count first turns a full slab into a false result, where SVGASlab_Alloc
   // would panic.
   if (slab->freeObjects == 0) {
      *out = 0;
      return false;
   }
   *out = SVGASlab_Alloc(slab);
   return true;
}

void SVGASlab_Free(SVGASlab *slab, uint64_t address)
{
   for (uint32_t i = 0; i < slab->segmentCount; i++) {
      SVGASlabSegment &seg = slab->segments[i];
      if (address < seg.base || address >= SegmentEnd(slab, seg)) {
         continue;
      }
      const uint64_t delta = address - seg.base;
      // The address must be the exact start of an object, and its bit must still be set, so a
      // second free of the same address stops here.
      VERIFY(delta % slab->objectSize == 0);
      VERIFY(seg.inUse != 0);
      const uint32_t bit = uint32_t(delta / slab->objectSize);
      VERIFY(BitVector_Test(seg.usedMap, bit));
      BitVector_Clear(seg.usedMap, bit);
      seg.inUse--;
      slab->freeObjects++;
      return;
   }
   Panic("SVGASlab: Attempt to free pointer from unknown segment\n");
}

void SVGASlab_FreeAll(SVGASlab *slab)
{
   for (uint32_t i = 0; i < slab->segmentCount; i++) {
      SVGASlabSegment &seg = slab->segments[i];
      if (seg.inUse != 0) {
         BitVector_SetAll(seg.usedMap, false);
         slab->freeObjects += seg.inUse;
         seg.inUse = 0;
      }
   }
}

uint64_t SVGASlab_RemoveLastSegment(SVGASlab *slab)
{
   VERIFY(slab->segmentCount != 0);
   SVGASlabSegment &seg = slab->segments[slab->segmentCount - 1];
   // The slot is cleared below, so objects still in use would lose their record. SVGASlab_Destroy
   // calls SVGASlab_FreeAll first for this reason.
   ASSERT(seg.inUse == 0);
   const uint64_t base = seg.base;
   slab->freeObjects -= seg.objectCount - seg.inUse;
   slab->totalObjects -= seg.objectCount;
   BitVector_Free(seg.usedMap);
   std::memset(&seg, 0, sizeof seg);
   slab->segmentCount--;
   // The base goes back to the caller because only the bitmap is released here, not the range
   // itself.
   return base;
}

void SVGASlab_Destroy(SVGASlab *slab)
{
   SVGASlab_FreeAll(slab);
   while (slab->segmentCount != 0) {
      SVGASlab_RemoveLastSegment(slab);
   }
}

uint64_t SVGASlab_IterNext(SVGASlabIter *it)
{
   const SVGASlab *slab = it->slab;
   VERIFY(it->segment < SVGASLAB_MAX_SEGMENTS);
   for (;;) {
      // Running past the last slot trips the VERIFY instead of returning an end mark, so the
      // caller must stop once it has fetched as many objects as are in use.
      while (it->position >= slab->segments[it->segment].objectCount) {
         it->segment++;
         it->position = 0;
         VERIFY(it->segment < SVGASLAB_MAX_SEGMENTS);
      }
      const SVGASlabSegment &seg = slab->segments[it->segment];
      uint32_t bit;
      if (BitVector_NextBit(seg.usedMap, uint32_t(it->position), true, &bit) && bit < seg.objectCount) {
         it->position = uint64_t(bit) + 1;
         it->returned++;
         return seg.base + uint64_t(bit) * slab->objectSize;
      }
      it->position = seg.objectCount;
   }
}
