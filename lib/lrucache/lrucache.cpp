/*
 * Stores entries in a linearly probed table and threads the used ones onto a circular recency list
 * made of 16-bit slot indices. The list closes through an extra sentinel entry behind the table,
 * whose next is the most recent entry and whose prev is the oldest. Keyed calls hash the key, let
 * Probe find the slot and then relink or Drop it, so table state, list and used count change
 * together. Caches share only the callback registry, which LRUCache_Create must have filled before
 * ClassOf can resolve a cache's class index.
 */
#include "lib/lrucache/lrucache.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "main/qelHost.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"

namespace {

// kUsed is 0, so zeroed memory reads as used and new slots must be set to kEmpty explicitly. A
// probe stops at kEmpty but continues past kDeleted.
enum : uint16_t { kUsed = 0, kEmpty = 1, kDeleted = 2 };

constexpr size_t kRegistryBytes = 4096;

struct Registry {
   uint32_t count;
   LRUCacheClass classes[LRUCACHE_MAX_CLASSES];
};
// With 8-byte pointers the registry takes 8 + 169 * 24 = 4064 bytes.
static_assert(sizeof(Registry) <= kRegistryBytes);

struct Entry {
   uint16_t state;
   uint16_t next; // towards the least recently used end
   uint16_t prev; // towards the most recently used end
   uint16_t tag;  // bits 48..63 of the hash
   void *key;
   void *value;
};

Registry *gRegistry;
size_t gRegistryMapped;

// Maps the registry on first use. Anonymous memory starts zeroed, so count is 0 without a write,
// and the page can be protected at once.
Registry *RegistryPage()
{
   if (gRegistry == nullptr) {
      size_t page = static_cast<size_t>(getpagesize());
      // Protection works on whole pages, so a system with 16384-byte pages maps and protects 16384
      // bytes.
      gRegistryMapped = page > kRegistryBytes ? page : kRegistryBytes;
      void *p = mmap(nullptr, gRegistryMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
      VERIFY(p != MAP_FAILED);
      gRegistry = static_cast<Registry *>(p);
      QELHost_MemProtect(gRegistry, gRegistryMapped, true);
   }
   return gRegistry;
}

// Returns the index of a class with the same three callbacks, or appends one. Classes are never
// removed or moved, so an index stays valid for the life of the process.
uint16_t RegisterClass(LRUCacheHashFn hash, LRUCacheEqualFn equal, LRUCacheFreeFn release)
{
   Registry *r = RegistryPage();
   for (uint32_t i = 0; i < r->count; i++) {
      const LRUCacheClass &c = r->classes[i];
      if (c.hash == hash && c.equal == equal && c.release == release) {
         return static_cast<uint16_t>(i);
      }
   }
   VERIFY(r->count < LRUCACHE_MAX_CLASSES);
   QELHost_MemProtect(r, gRegistryMapped, false);
   r->classes[r->count] = LRUCacheClass{hash, equal, release};
   uint32_t index = r->count++;
   QELHost_MemProtect(r, gRegistryMapped, true);
   return static_cast<uint16_t>(index);
}

// The tag uses the top bits while the slot comes from at most the low 15, so keys that share a
// home slot can still differ in tag.
uint16_t Tag(uint64_t hash)
{
   return static_cast<uint16_t>(hash >> 48);
}

}  // namespace

struct LRUCache {
   Entry *entries; // tableSize + 1; the last one is the list sentinel
   uint16_t mask;
   uint16_t classIndex;
   uint32_t maximum;
   uint32_t tableSize;
   uint32_t used;
};

namespace {

const LRUCacheClass &ClassOf(const LRUCache *c)
{
   VERIFY(c->classIndex < LRUCACHE_MAX_CLASSES && gRegistry != nullptr &&
          c->classIndex < gRegistry->count);
   return gRegistry->classes[c->classIndex];
}

// The largest table has 32768 slots, so this index still fits in 16 bits.
uint16_t Sentinel(const LRUCache *c)
{
   return static_cast<uint16_t>(c->tableSize);
}

// The entry is left pointing at itself, so unlinking it again would change nothing else.
void Unlink(LRUCache *c, uint16_t i)
{
   Entry &e = c->entries[i];
   c->entries[e.prev].next = e.next;
   c->entries[e.next].prev = e.prev;
   e.next = i;
   e.prev = i;
}

void LinkMostRecent(LRUCache *c, uint16_t i)
{
   uint16_t s = Sentinel(c);
   Entry &e = c->entries[i];
   // The old head must be read before the sentinel's next is overwritten. In an empty list it is
   // the sentinel itself, so the entry becomes both newest and oldest.
   e.next = c->entries[s].next;
   e.prev = s;
   c->entries[e.next].prev = i;
   c->entries[s].next = i;
}

void MakeMostRecent(LRUCache *c, uint16_t i)
{
   Unlink(c, i);
   LinkMostRecent(c, i);
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Probes for key. Returns the hit's index or kNone; *freeSlot receives the
// first empty or deleted slot seen (kNone when none).
uint32_t Probe(const LRUCache *c, const void *key, uint64_t hash, uint32_t *freeSlot)
{
   const LRUCacheClass &cls = ClassOf(c);
   uint16_t tag = Tag(hash);
   uint32_t i = static_cast<uint32_t>(hash) & c->mask;
   if (freeSlot != nullptr) {
      *freeSlot = kNone;
   }
   // The step count ends the search when tombstones have used up every empty slot. The mask wraps
   // the index: in a table of 8, hash 13 starts at slot 5 and goes on to 6, 7, 0, never reaching
   // the sentinel.
   for (uint32_t n = 0; n <= c->tableSize; n++, i = (i + 1) & c->mask) {
      const Entry &e = c->entries[i];
      if (e.state == kUsed) {
         // The tag is checked first to spare most calls of the equality callback.
         if (e.tag == tag && cls.equal(e.key, key)) {
            return i;
         }
         continue;
      }
      if (freeSlot != nullptr && *freeSlot == kNone) {
         *freeSlot = i;
      }
      // An insert takes the first free slot on this path, so the key cannot lie beyond a slot that
      // was never used.
      if (e.state == kEmpty) {
         break;
      }
   }
   return kNone;
}

// Releases and removes a used entry.
void Drop(LRUCache *c, uint16_t i)
{
   Entry &e = c->entries[i];
   c->used -= 1;
   // Marking the slot empty would cut probe paths: if two keys start at slot 3 and the second sits
   // in 4, dropping the first would hide the second.
   e.state = kDeleted;
   ClassOf(c).release(e.key, e.value);
   e.key = nullptr;
   e.value = nullptr;
   Unlink(c, i);
}

}  // namespace

LRUCache *LRUCache_Create(uint32_t maxEntries, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                          LRUCacheFreeFn release)
{
   VERIFY(maxEntries <= LRUCACHE_MAX_ENTRIES);
   VERIFY(hash != nullptr && equal != nullptr && release != nullptr);
   auto *c = static_cast<LRUCache *>(UtilSafeCalloc0(1, sizeof(LRUCache)));
   c->maximum = maxEntries;
   uint32_t size = 1;
   // Keeps the table at most half full: 3 entries need 6 slots and get 8, while 0 entries get a
   // single slot.
   while (size < 2 * maxEntries) {
      size <<= 1;
   }
   c->tableSize = size;
   c->mask = static_cast<uint16_t>(size - 1);
   c->entries = static_cast<Entry *>(UtilSafeCalloc0(size + 1, sizeof(Entry)));
   for (uint32_t i = 0; i < size; i++) {
      c->entries[i].state = kEmpty;
      c->entries[i].next = static_cast<uint16_t>(i);
      c->entries[i].prev = static_cast<uint16_t>(i);
   }
   c->classIndex = RegisterClass(hash, equal, release);
   uint16_t s = Sentinel(c);
   c->entries[s].state = kEmpty;
   c->entries[s].next = s;
   c->entries[s].prev = s;
   return c;
}

void LRUCache_Insert(LRUCache *cache, void *key, void *value)
{
   uint64_t hash = ClassOf(cache).hash(key);
   uint32_t freeSlot;
   uint32_t hit = Probe(cache, key, hash, &freeSlot);
   if (hit != kNone) {
      Entry &e = cache->entries[hit];
      if (e.value != value) {
         ClassOf(cache).release(e.key, e.value);
      }
      // The stored tag needs no update, since the hit required it to match.
      e.key = key;
      e.value = value;
      MakeMostRecent(cache, static_cast<uint16_t>(hit));
      return;
   }
   // Only a new key evicts. With maximum 0 the first insert finds an empty list and is stored
   // anyway; the next one evicts it, so such a cache holds one entry.
   if (cache->used >= cache->maximum) {
      uint16_t s = Sentinel(cache);
      uint16_t lru = cache->entries[s].prev;
      if (lru != s) {
         Drop(cache, lru);
      }
      // The slot just freed may come earlier on the probe path, or be the only free one, so the
      // search is repeated.
      Probe(cache, key, hash, &freeSlot);
   }
   // At most maximum entries live in at least 2 * maximum slots (one slot when
   // maximum is 0, freed by the eviction above), so a free slot exists.
   VERIFY(freeSlot != kNone);
   Entry &e = cache->entries[freeSlot];
   e.state = kUsed;
   e.tag = Tag(hash);
   e.key = key;
   e.value = value;
   cache->used += 1;
   LinkMostRecent(cache, static_cast<uint16_t>(freeSlot));
}

// hash must be what the class's hash callback gives for key, or a stored entry can be missed. On a
// miss *slot is left unwritten.
void *LRUCache_LookupHashedSlot(LRUCache *cache, const void *key, uint64_t hash, uint32_t *slot)
{
   uint32_t hit = Probe(cache, key, hash, nullptr);
   if (hit == kNone) {
      return nullptr;
   }
   MakeMostRecent(cache, static_cast<uint16_t>(hit));
   *slot = hit;
   return cache->entries[hit].value;
}

void *LRUCache_LookupHashed(LRUCache *cache, const void *key, uint64_t hash)
{
   uint32_t slot;
   return LRUCache_LookupHashedSlot(cache, key, hash, &slot);
}

void *LRUCache_LookupSlot(LRUCache *cache, uint32_t slot, const void *key)
{
   if (slot >= cache->tableSize) {
      return nullptr;
   }
   const Entry &e = cache->entries[slot];
   // Compares pointers without calling hash or equality. The state test is needed too, because
   // freed slots hold a null key.
   if (e.state != kUsed || e.key != key) {
      return nullptr;
   }
   MakeMostRecent(cache, static_cast<uint16_t>(slot));
   return e.value;
}

void *LRUCache_Lookup(LRUCache *cache, const void *key)
{
   return LRUCache_LookupHashed(cache, key, ClassOf(cache).hash(key));
}

bool LRUCache_Remove(LRUCache *cache, const void *key)
{
   uint32_t hit = Probe(cache, key, ClassOf(cache).hash(key), nullptr);
   if (hit == kNone) {
      return false;
   }
   // key may be the stored pointer itself, which Drop hands to the release callback, so it must
   // not be read after this call.
   Drop(cache, static_cast<uint16_t>(hit));
   return true;
}

void LRUCache_EvictLRU(LRUCache *cache)
{
   uint16_t s = Sentinel(cache);
   uint16_t lru = cache->entries[s].prev;
   if (lru != s) {
      Drop(cache, lru);
   }
}

void LRUCache_Clear(LRUCache *cache)
{
   const LRUCacheClass &cls = ClassOf(cache);
   for (uint32_t i = 0; i < cache->tableSize; i++) {
      Entry &e = cache->entries[i];
      if (e.state == kUsed) {
         cls.release(e.key, e.value);
      }
      // Tombstones become empty here as well, which shortens later probes. Since every entry goes,
      // links are reset rather than unlinked one by one.
      e = Entry{kEmpty, static_cast<uint16_t>(i), static_cast<uint16_t>(i), 0, nullptr, nullptr};
   }
   cache->used = 0;
   uint16_t s = Sentinel(cache);
   cache->entries[s].next = s;
   cache->entries[s].prev = s;
}

void LRUCache_Destroy(LRUCache *cache)
{
   VERIFY(cache != nullptr);
   // Must come before the frees, since it walks the entries to release them. The class stays
   // registered for other caches.
   LRUCache_Clear(cache);
   free(cache->entries);
   free(cache);
}

void LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *clientData)
{
   // By index, rereading the state each time, so that fn may remove the
   // entry it was given.
   for (uint32_t i = 0; i < cache->tableSize; i++) {
      // Removal only marks a slot and never shifts others, so the index remains valid after fn
      // returns.
      Entry &e = cache->entries[i];
      if (e.state == kUsed) {
         fn(e.key, e.value, clientData);
      }
   }
}

uint32_t LRUCache_Count(const LRUCache *cache)
{
   return cache->used;
}

uint32_t LRUCache_TableSize(const LRUCache *cache)
{
   return cache->tableSize;
}

// Does not map the registry: before the first class is registered the answer is 0.
uint32_t LRUCache_ClassCount(void)
{
   return gRegistry != nullptr ? gRegistry->count : 0;
}

const void *LRUCache_RegistryPage(void)
{
   return RegistryPage();
}
