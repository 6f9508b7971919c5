// Object hash table of the device model: ids to object records, open
// addressing with linear probing over 12-byte packed buckets, records from a
// slab fed in segments from the table's memory pool.
//
// The table never hashes: every caller passes the start bucket, computed by
// the inline formula of its table (role/svga/svgaObjectCache.h), so that
// define, lookup and rehash agree.
//
// Two ids are markers and never keys: 0xFFFFFFFF (empty bucket, ends a probe)
// and 0xFFFFFFFE (deleted bucket, probing passes over it). Define routines
// refuse them (`QSVGA_DefineIdAllowed`) and refuse a define once `count`
// reached `maxObjects`, so Put's full-table check and the slab's "no space"
// stop are internal checks that no guest value reaches.
//
// No lock: the device model runs under glLock, one thread at a time.
#pragma once

#include <cstdint>

#include "lib/svga/svgaSlab.h"
#include "main/qelMemMgr.h"

inline constexpr uint32_t SVGACACHEHT_EMPTY = 0xFFFFFFFF;
inline constexpr uint32_t SVGACACHEHT_DELETED = 0xFFFFFFFE;
inline constexpr uint32_t SVGACACHEHT_MAX_ID = 0xFFFFFFFD;
// Records per slab segment: 31 segments cover `maxObjects`.
inline constexpr uint32_t SVGACACHEHT_SEGMENTS = 31;

struct __attribute__((packed)) SVGACacheHTBucket {
   uint32_t id;
   void *object;
};
static_assert(sizeof(SVGACacheHTBucket) == 12);

struct SVGACacheHT {
   SVGACacheHTBucket *buckets;
   uint32_t bucketCount;  // a power of two
   uint32_t usedBuckets;  // non-empty buckets, tombstones included
   uint32_t objectSize;
   uint32_t maxObjects;   // min(requested, bucketCount)
   uint32_t count;        // live entries
   QELMMPoolId pool;
   SVGASlab slab;
};

struct SVGACacheHTIter {
   uint32_t index; // next bucket to look at
   uint32_t left;  // non-empty buckets not yet passed
};

// Start bucket of an id for a table of `bucketCount` buckets.
typedef uint32_t (*SVGACacheHTHashFn)(uint32_t id, uint32_t bucketCount);

inline bool SVGACacheHT_IsLiveId(uint32_t id) { return id <= SVGACACHEHT_MAX_ID; }

// Requires bucketCount a non-zero power of two, maxObjects and objectSize
// non-zero. The name is not kept.
void SVGACacheHT_Init(SVGACacheHT *table, const char *name, uint32_t bucketCount,
                      uint32_t maxObjects, QELMMPoolId pool, uint32_t objectSize);
// Frees the bucket array and every slab segment; the pool gets back every byte.
void SVGACacheHT_Destroy(SVGACacheHT *table);
// Every bucket empty; records are not given back to the slab.
void SVGACacheHT_Clear(SVGACacheHT *table);
// Stores a new id (never a marker, never present: both are VERIFY stops).
void SVGACacheHT_Put(SVGACacheHT *table, uint32_t id, uint32_t startBucket, void *object);
void *SVGACacheHT_Get(const SVGACacheHT *table, uint32_t id, uint32_t startBucket);
// A new, uninitialised record stored under the id; the caller checked that
// `count` is below `maxObjects`.
void *SVGACacheHT_Alloc(SVGACacheHT *table, uint32_t id, uint32_t startBucket);
// Removes a present id and gives its record back to the slab.
void SVGACacheHT_Remove(SVGACacheHT *table, uint32_t id, uint32_t startBucket);
// Rebuilds the buckets with `hash`: tombstones go, usedBuckets == count after.
void SVGACacheHT_Rehash(SVGACacheHT *table, SVGACacheHTHashFn hash);

// Iteration: call IterNext while `left` is not 0; each call returns a live
// object (NULL once nothing live is left). Removing entries while iterating
// is allowed; adding is not.
void SVGACacheHT_IterFirst(SVGACacheHTIter *it, const SVGACacheHT *table);
void *SVGACacheHT_IterNext(SVGACacheHTIter *it, const SVGACacheHT *table);

inline bool SVGACacheHT_IsFull(const SVGACacheHT *table) { return table->count >= table->maxObjects; }
