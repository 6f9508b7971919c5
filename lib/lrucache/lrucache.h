// LRU cache: a fixed-capacity map of opaque keys to opaque values over an
// open-addressing table, evicting the least recently used entry when a new
// key arrives at a full cache.
//
// Keys and values belong to the cache while they are in it; the class's
// release callback (key, value) gives both back together when an entry is
// evicted, removed, replaced or cleared. Classes (hash, equality, release)
// are interned in a process-wide registry of at most 169 entries kept on a
// page that is write-protected except while a class is added; adding classes
// from two threads at once is not allowed.
//
// A cache takes no lock: its owner serialises every call. No allocation
// happens after LRUCache_Create. Deleted entries stay as tombstones until
// the next LRUCache_Clear (the table is never rehashed).
#pragma once

#include <cstdint>

typedef uint64_t (*LRUCacheHashFn)(const void *key);
typedef bool (*LRUCacheEqualFn)(const void *a, const void *b);
typedef void (*LRUCacheFreeFn)(void *key, void *value);
typedef void (*LRUCacheForEachFn)(void *key, void *value, void *clientData);

struct LRUCacheClass {
   LRUCacheHashFn hash;
   LRUCacheEqualFn equal;
   LRUCacheFreeFn release;
};

struct LRUCache;

enum : uint32_t {
   LRUCACHE_MAX_ENTRIES = 16384, // links are 16-bit
   LRUCACHE_MAX_CLASSES = 169,
};

// A cache of at most maxEntries (0..16384; more is fatal) entries.
LRUCache *LRUCache_Create(uint32_t maxEntries, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                          LRUCacheFreeFn release);
// Inserts or replaces; the entry becomes the most recently used. An equal
// key already present: a different value pointer releases the stored key and
// value first; the same value pointer releases nothing, and the new key
// pointer replaces the stored one without the old key being released (the
// release callback frees key and value together, so there is no key-only
// release: such callers must free or reuse the old key themselves).
void LRUCache_Insert(LRUCache *cache, void *key, void *value);
void *LRUCache_Lookup(LRUCache *cache, const void *key);
void *LRUCache_LookupHashed(LRUCache *cache, const void *key, uint64_t hash);
// As LRUCache_LookupHashed; on a hit *slot receives the entry's table slot,
// which stays its own until it leaves the cache.
void *LRUCache_LookupHashedSlot(LRUCache *cache, const void *key, uint64_t hash, uint32_t *slot);
// The lookup of an entry by its slot: when table slot `slot` holds an entry
// whose stored key is `key` (the same pointer), that entry becomes the most
// recently used, as a lookup of its key makes it, and its value is returned;
// otherwise nothing moves and the answer is null.
void *LRUCache_LookupSlot(LRUCache *cache, uint32_t slot, const void *key);
bool LRUCache_Remove(LRUCache *cache, const void *key);
void LRUCache_EvictLRU(LRUCache *cache);
void LRUCache_Clear(LRUCache *cache);
void LRUCache_Destroy(LRUCache *cache);
// Calls fn for every used entry in table order. fn may remove the entry it
// is given (LRUCache_Remove); it must not insert.
void LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *clientData);

uint32_t LRUCache_Count(const LRUCache *cache);
uint32_t LRUCache_TableSize(const LRUCache *cache);
// Number of distinct classes registered so far.
uint32_t LRUCache_ClassCount(void);
// Start of the registry page (tests check its protection).
const void *LRUCache_RegistryPage(void);
