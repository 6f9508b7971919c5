// Object hash table (see svgaCacheHT.h).
#include "role/svga/svgaCacheHT.h"

#include "main/qelStats.h"
#include "platform/qelbase/panic.h"

QELSTAT_DEFINE_COUNTER(SVGACacheHT_Get);
QELSTAT_DEFINE_COUNTER(SVGACacheHT_GetCollision);
QELSTAT_DEFINE_COUNTER(SVGACacheHT_Put);
QELSTAT_DEFINE_COUNTER(SVGACacheHT_PutCollision);

namespace {

// Rounds the records per segment up, so that 31 segments are enough: with maxObjects 256, (256 +
// 30) / 31 gives 9 records, and 31 * 9 = 279.
uint64_t SegmentBytes(const SVGACacheHT *t)
{
   uint64_t records = (uint64_t(t->maxObjects) + SVGACACHEHT_SEGMENTS - 1) / SVGACACHEHT_SEGMENTS;
   return records * t->objectSize;
}

// Bucket holding the id, or bucketCount when absent.
uint32_t Find(const SVGACacheHT *t, uint32_t id, uint32_t start)
{
   const uint32_t mask = t->bucketCount - 1;
   uint32_t b = start;
   do {
      uint32_t here = t->buckets[b].id;
      if (here == id) {
         return b;
      }
      // Only an empty bucket proves the id absent. A deleted one falls through to the next step,
      // since the id may have been stored beyond it.
      if (here == SVGACACHEHT_EMPTY) {
         break;
      }
      QELSTAT_INC(SVGACacheHT_GetCollision);
      b = (b + 1) & mask;
   } while (b != start);
   // Also reached after a full circle, when live entries and tombstones leave no empty bucket.
   return t->bucketCount;
}

// Passes bucket `index` (counting it when not empty) and every following
// bucket that is not live; stops at a live bucket, when nothing is left or at
// the end of the array.
void Advance(SVGACacheHTIter *it, const SVGACacheHT *t)
{
   for (;;) {
      // Tombstones count here because `left` starts from usedBuckets, which includes them.
      // Example: with live, deleted, empty, live, `left` starts at 3; leaving bucket 0 makes it 2,
      // leaving bucket 1 makes it 1, and bucket 2 changes nothing.
      if (t->buckets[it->index].id != SVGACACHEHT_EMPTY && it->left != 0) {
         it->left--;
      }
      it->index++;
      if (it->index >= t->bucketCount) {
         it->left = 0;
         return;
      }
      if (it->left == 0 || SVGACacheHT_IsLiveId(t->buckets[it->index].id)) {
         return;
      }
   }
}

} // namespace

void SVGACacheHT_Init(SVGACacheHT *t, const char *, uint32_t bucketCount, uint32_t maxObjects,
                      QELMMPoolId pool, uint32_t objectSize)
{
   // Probing wraps with bucketCount - 1 as a mask, which reaches every bucket only for a power of
   // two.
   VERIFY(bucketCount != 0 && (bucketCount & (bucketCount - 1)) == 0);
   VERIFY(maxObjects != 0 && objectSize != 0);
   t->bucketCount = bucketCount;
   t->objectSize = objectSize;
   t->maxObjects = maxObjects < bucketCount ? maxObjects : bucketCount;
   t->count = 0;
   t->pool = pool;
   t->buckets = static_cast<SVGACacheHTBucket *>(
      QELMM_SafeMalloc(pool, size_t(bucketCount) * sizeof(SVGACacheHTBucket)));
   SVGASlab_Init(&t->slab, objectSize);
   // The new array is uninitialised, and Clear returns at once when usedBuckets is 0; any non-zero
   // value makes it fill the buckets.
   t->usedBuckets = 1;
   SVGACacheHT_Clear(t);
}

void SVGACacheHT_Destroy(SVGACacheHT *t)
{
   if (t->buckets != nullptr) {
      QELMM_FreeSized(t->pool, t->buckets, size_t(t->bucketCount) * sizeof(SVGACacheHTBucket));
   }
   t->buckets = nullptr;
   t->bucketCount = 0;
   // Segment size follows from maxObjects and objectSize alone, so clearing bucketCount first does
   // no harm and the size matches what Alloc requested.
   const uint64_t bytes = SegmentBytes(t);
   SVGASlab_FreeAll(&t->slab);
   while (t->slab.segmentCount != 0) {
      uint64_t base = SVGASlab_RemoveLastSegment(&t->slab);
      QELMM_FreeSized(t->pool, reinterpret_cast<void *>(base), bytes);
   }
   SVGASlab_Init(&t->slab, t->objectSize);
   t->usedBuckets = 0;
   t->count = 0;
}

void SVGACacheHT_Clear(SVGACacheHT *t)
{
   if (t->usedBuckets == 0) {
      return;
   }
   t->usedBuckets = 0;
   t->count = 0;
   for (uint32_t b = 0; b < t->bucketCount; b++) {
      t->buckets[b].id = SVGACACHEHT_EMPTY;
      t->buckets[b].object = nullptr;
   }
}

void SVGACacheHT_Put(SVGACacheHT *t, uint32_t id, uint32_t start, void *object)
{
   QELSTAT_INC(SVGACacheHT_Put);
   VERIFY(SVGACacheHT_IsLiveId(id));
   ASSERT(start < t->bucketCount);
   // The whole probe chain is searched first, because the loop below may stop at a tombstone while
   // the same id still sits further along.
   VERIFY(Find(t, id, start) == t->bucketCount);
   const uint32_t mask = t->bucketCount - 1;
   uint32_t b = start;
   uint32_t steps = 0;
   while (SVGACacheHT_IsLiveId(t->buckets[b].id)) {
      QELSTAT_INC(SVGACacheHT_PutCollision);
      VERIFY(++steps <= t->bucketCount);
      b = (b + 1) & mask;
   }
   // A reused tombstone is already in usedBuckets; only a formerly empty bucket adds to it.
   if (t->buckets[b].id == SVGACACHEHT_EMPTY) {
      t->usedBuckets++;
   }
   t->buckets[b].id = id;
   t->buckets[b].object = object;
   t->count++;
}

void *SVGACacheHT_Get(const SVGACacheHT *t, uint32_t id, uint32_t start)
{
   QELSTAT_INC(SVGACacheHT_Get);
   // Find would match a marker id against an empty or deleted bucket.
   if (!SVGACacheHT_IsLiveId(id)) {
      return nullptr;
   }
   ASSERT(start < t->bucketCount);
   uint32_t b = Find(t, id, start);
   return b == t->bucketCount ? nullptr : t->buckets[b].object;
}

void *SVGACacheHT_Alloc(SVGACacheHT *t, uint32_t id, uint32_t start)
{
   VERIFY(t->count < t->maxObjects);
   // Segments are added one at a time, when no freed or unused record remains.
   if (t->slab.freeObjects == 0) {
      const uint64_t bytes = SegmentBytes(t);
      void *segment = QELMM_SafeMalloc(t->pool, bytes);
      SVGASlab_AddSegment(&t->slab, reinterpret_cast<uint64_t>(segment), bytes);
   }
   void *record = reinterpret_cast<void *>(SVGASlab_Alloc(&t->slab));
   SVGACacheHT_Put(t, id, start, record);
   return record;
}

void SVGACacheHT_Remove(SVGACacheHT *t, uint32_t id, uint32_t start)
{
   VERIFY(SVGACacheHT_IsLiveId(id));
   uint32_t b = Find(t, id, start);
   VERIFY(b != t->bucketCount);
   void *record = t->buckets[b].object;
   // Marking the bucket empty would cut probe chains. In the surface table, sids 1 and 0x40001
   // both start at bucket 3, so the second lands in 4 and would be lost once the first was
   // removed. usedBuckets stays as it is until a rehash or clear.
   t->buckets[b].id = SVGACACHEHT_DELETED;
   t->buckets[b].object = nullptr;
   t->count--;
   SVGASlab_Free(&t->slab, reinterpret_cast<uint64_t>(record));
}

void SVGACacheHT_Rehash(SVGACacheHT *t, SVGACacheHTHashFn hash)
{
   if (t->count == 0) {
      SVGACacheHT_Clear(t);
      return;
   }
   const size_t bytes = size_t(t->bucketCount) * sizeof(SVGACacheHTBucket);
   SVGACacheHTBucket *old = t->buckets;
   t->buckets = static_cast<SVGACacheHTBucket *>(QELMM_SafeMalloc(t->pool, bytes));
   // A non-zero count implies a non-zero usedBuckets, so this does fill the new array. It also
   // zeroes count, which the Puts below build up again.
   SVGACacheHT_Clear(t);
   for (uint32_t b = 0; b < t->bucketCount; b++) {
      uint32_t id = old[b].id;
      if (SVGACacheHT_IsLiveId(id)) {
         // Only the pointer moves to a new bucket; the record keeps its address in the slab.
         SVGACacheHT_Put(t, id, hash(id, t->bucketCount) & (t->bucketCount - 1), old[b].object);
      }
   }
   QELMM_FreeSized(t->pool, old, bytes);
}

void SVGACacheHT_IterFirst(SVGACacheHTIter *it, const SVGACacheHT *t)
{
   it->index = 0;
   it->left = t->bucketCount == 0 ? 0 : t->usedBuckets;
   if (it->left != 0 && !SVGACacheHT_IsLiveId(t->buckets[0].id)) {
      Advance(it, t);
   }
}

void *SVGACacheHT_IterNext(SVGACacheHTIter *it, const SVGACacheHT *t)
{
   // An entry removed since the last call is passed over like a tombstone.
   while (it->left != 0 && !SVGACacheHT_IsLiveId(t->buckets[it->index].id)) {
      Advance(it, t);
   }
   if (it->left == 0) {
      return nullptr;
   }
   void *object = t->buckets[it->index].object;
   // Moving on before returning lets the caller remove this object, and brings `left` to 0 as soon
   // as no live entry follows.
   Advance(it, t);
   return object;
}
