// The debug build's self test of the LRU cache: six short cases on caches of
// capacity 2, run once per process before the first real caches are made
// (Shim3D's fixed-function variant caches). A failed check stops the process
// with "VERIFY lib/lrucache/lrucachetest.cpp:<line>", the line naming the
// case. Release and statistics builds have none of it.
#pragma once

#include "lib/lrucache/lrucache.h"
#include "public/qelBuild.h"

#if QEL_BUILD_DEBUG

// The cache operations the test drives; tests point it at faulty caches.
struct LRUCacheTestOps {
   LRUCache *(*create)(uint32_t maxEntries, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                       LRUCacheFreeFn release);
   void (*insert)(LRUCache *cache, void *key, void *value);
   void *(*lookup)(LRUCache *cache, const void *key);
   bool (*remove)(LRUCache *cache, const void *key);
   void (*clear)(LRUCache *cache);
   void (*destroy)(LRUCache *cache);
};

// The real LRUCache_* operations.
extern const LRUCacheTestOps kLRUCacheTestRealOps;

// Runs the six cases against the given operations.
void LRUCacheTest_Run(const LRUCacheTestOps &ops = kLRUCacheTestRealOps);
// Runs LRUCacheTest_Run once per process: the flag is set before the run.
void LRUCacheTest_RunOnce(void);
// How many times RunOnce ran the test (0 or 1).
uint32_t LRUCacheTest_RunCount(void);

#endif
