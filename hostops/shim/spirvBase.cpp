/*
 * Provides a growable byte buffer and a hash map with fixed-size keys and values, both drawing
 * memory from a caller-chosen pool. Buffer writes reserve room first, and growth may move the
 * data, so pointers into it last only until the next growth. The map stores entries in insertion
 * order in chunks of 64 that do not move, while a separate bucket array holds the chains and is
 * rebuilt as the map fills. Value pointers therefore stay valid until the map is destroyed. A map
 * must be allocated before anything is put into it.
 */
#include "public/spirvBase.h"

#include <cstring>

#include "platform/qelbase/panic.h"

void SPIRVBuf_Init(SPIRVBuf *buf, QELMMPoolId pool, size_t capacity)
{
   buf->pool = pool;
   buf->size = 0;
   buf->capacity = capacity;
   // Zero capacity allocates nothing; the first reserve then starts at 64 bytes.
   buf->data = capacity ? static_cast<uint8_t *>(QELMM_SafeMalloc(pool, capacity)) : nullptr;
}

void SPIRVBuf_Destroy(SPIRVBuf *buf)
{
   QELMM_Free(buf->pool, buf->data);
   buf->data = nullptr;
   buf->size = 0;
   buf->capacity = 0;
}

void SPIRVBuf_Reserve(SPIRVBuf *buf, size_t extra)
{
   // Limits the total to a quarter of SIZE_MAX, so neither the sum nor the doubling below can
   // wrap.
   VERIFY(extra <= SIZE_MAX / 4 - buf->size);
   size_t need = buf->size + extra;
   if (need <= buf->capacity) {
      return;
   }
   size_t cap = buf->capacity ? buf->capacity : 64;
   while (cap < need) {
      cap *= 2;
   }
   buf->data = static_cast<uint8_t *>(QELMM_SafeRealloc(buf->pool, buf->data, cap));
   buf->capacity = cap;
}

void SPIRVBuf_Append(SPIRVBuf *buf, const void *bytes, size_t length)
{
   if (length != 0) {
      std::memcpy(SPIRVBuf_Grow(buf, length), bytes, length);
   }
}

// Opens the gap by moving the tail up; an offset equal to the size appends. The gap is not
// cleared, so the caller has to fill it.
uint8_t *SPIRVBuf_InsertGap(SPIRVBuf *buf, size_t offset, size_t length)
{
   if (offset > buf->size) {
      Panic("spirvEmit%s: out of memory.\n", "DynBufInsertGap");
   }
   SPIRVBuf_Reserve(buf, length);
   std::memmove(buf->data + offset + length, buf->data + offset, buf->size - offset);
   buf->size += length;
   return buf->data + offset;
}

namespace {

constexpr uint32_t kChunkEntries = 64;

// Reads the key in 4-byte words, which is why key sizes must be multiples of 4. Hash and
// comparison both use raw bytes, so padding inside a key must be set consistently.
uint32_t MapHash(const void *key, uint32_t keySize)
{
   const uint8_t *p = static_cast<const uint8_t *>(key);
   uint64_t h = 0x9E3779B97F4A7C15ull ^ keySize;
   for (uint32_t i = 0; i < keySize; i += 4) {
      uint32_t w;
      std::memcpy(&w, p + i, 4);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
   }
   h ^= h >> 32;
   return static_cast<uint32_t>(h);
}

uint8_t *MapEntry(const SPIRVMap *map, uint32_t index)
{
   return map->chunks[index / kChunkEntries] + (index % kChunkEntries) * map->entrySize;
}

// The link holds the next entry's index plus one, so 0 ends a chain and a zeroed bucket array is
// empty.
uint32_t *EntryLink(uint8_t *entry)
{
   return reinterpret_cast<uint32_t *>(entry);
}

uint8_t *EntryKey(uint8_t *entry)
{
   return entry + 8;
}

uint8_t *EntryValue(const SPIRVMap *map, uint8_t *entry)
{
   return entry + 8 + map->keySize;
}

// Relinks the stored entries without moving them. bucketCount must be a power of two, because the
// mask picks the bucket.
void MapRehash(SPIRVMap *map, uint32_t bucketCount)
{
   QELMM_Free(map->pool, map->buckets);
   map->buckets = static_cast<uint32_t *>(QELMM_SafeCalloc(map->pool, bucketCount, sizeof(uint32_t)));
   map->bucketMask = bucketCount - 1;
   for (uint32_t i = 0; i < map->count; i++) {
      uint8_t *e = MapEntry(map, i);
      uint32_t b = MapHash(EntryKey(e), map->keySize) & map->bucketMask;
      *EntryLink(e) = map->buckets[b];
      map->buckets[b] = i + 1;
   }
}

uint8_t *MapFind(const SPIRVMap *map, const void *key, uint32_t hash)
{
   for (uint32_t i = map->buckets[hash & map->bucketMask]; i != 0;) {
      uint8_t *e = MapEntry(map, i - 1);
      if (std::memcmp(EntryKey(e), key, map->keySize) == 0) {
         return e;
      }
      i = *EntryLink(e);
   }
   return nullptr;
}

}  // namespace

void SPIRVMap_Alloc(SPIRVMap *map, QELMMPoolId pool, uint32_t entries, uint32_t keySize,
                    uint32_t valueSize)
{
   VERIFY(keySize != 0 && keySize % 4 == 0 && keySize <= 32);
   VERIFY(valueSize != 0 && valueSize <= 256);
   std::memset(map, 0, sizeof *map);
   map->pool = pool;
   map->keySize = keySize;
   map->valueSize = valueSize;
   // Eight bytes of header, then key and value, rounded up to 8: a 12-byte key with a 4-byte value
   // takes 24 bytes.
   map->entrySize = (8 + keySize + valueSize + 7) & ~7u;
   uint32_t buckets = 16;
   while (buckets < entries && buckets < (1u << 24)) {
      buckets *= 2;
   }
   MapRehash(map, buckets);
}

void SPIRVMap_Destroy(SPIRVMap *map)
{
   for (uint32_t i = 0; i < map->chunkCount; i++) {
      QELMM_Free(map->pool, map->chunks[i]);
   }
   QELMM_Free(map->pool, map->chunks);
   QELMM_Free(map->pool, map->buckets);
   QELMMPoolId pool = map->pool;
   std::memset(map, 0, sizeof *map);
   map->pool = pool;
}

void *SPIRVMap_Get(const SPIRVMap *map, const void *key)
{
   if (map->buckets == nullptr) {
      return nullptr;
   }
   uint8_t *e = MapFind(map, key, MapHash(key, map->keySize));
   return e ? EntryValue(map, e) : nullptr;
}

// Returns the stored value, or adds one copied from initial, zeroed when that is null. For a key
// already present initial is ignored.
void *SPIRVMap_GetOrPut(SPIRVMap *map, const void *key, const void *initial, bool *added)
{
   VERIFY(map->buckets != nullptr);
   uint32_t hash = MapHash(key, map->keySize);
   uint8_t *e = MapFind(map, key, hash);
   if (e != nullptr) {
      if (added) {
         *added = false;
      }
      return EntryValue(map, e);
   }
   VERIFY(map->count < UINT32_MAX - kChunkEntries);
   // Chunks are full at multiples of 64, so entry 64 opens the second one. Only the array of chunk
   // pointers is reallocated.
   if (map->count == map->chunkCount * kChunkEntries) {
      if (map->chunkCount == map->chunkCapacity) {
         uint32_t cap = map->chunkCapacity ? map->chunkCapacity * 2 : 8;
         map->chunks = static_cast<uint8_t **>(
            QELMM_SafeRealloc(map->pool, map->chunks, cap * sizeof(uint8_t *)));
         map->chunkCapacity = cap;
      }
      map->chunks[map->chunkCount++] =
         static_cast<uint8_t *>(QELMM_SafeMalloc(map->pool, size_t(kChunkEntries) * map->entrySize));
   }
   uint32_t index = map->count++;
   e = MapEntry(map, index);
   std::memcpy(EntryKey(e), key, map->keySize);
   if (initial) {
      std::memcpy(EntryValue(map, e), initial, map->valueSize);
   } else {
      std::memset(EntryValue(map, e), 0, map->valueSize);
   }
   uint32_t b = hash & map->bucketMask;
   *EntryLink(e) = map->buckets[b];
   map->buckets[b] = index + 1;
   // Doubles the buckets once entries outnumber them: with 16 buckets, the 17th entry brings 32.
   if (map->count > map->bucketMask + 1 && map->bucketMask < (1u << 30)) {
      MapRehash(map, (map->bucketMask + 1) * 2);
   }
   if (added) {
      *added = true;
   }
   return EntryValue(map, e);
}

void *SPIRVMap_Put(SPIRVMap *map, const void *key, const void *value)
{
   bool added;
   void *v = SPIRVMap_GetOrPut(map, key, value, &added);
   // A new entry already took the value as its initial content; just an existing one needs
   // overwriting.
   if (!added) {
      if (value) {
         std::memcpy(v, value, map->valueSize);
      } else {
         std::memset(v, 0, map->valueSize);
      }
   }
   return v;
}

void SPIRVMap_Iterate(SPIRVMap *map, SPIRVMapIterateFn fn, void *clientData)
{
   uint32_t n = map->count;
   // Entries added by the callback are not visited, and the second test ends the loop if the
   // callback destroys the map.
   for (uint32_t i = 0; i < n && i < map->count; i++) {
      uint8_t *e = MapEntry(map, i);
      fn(EntryKey(e), EntryValue(map, e), clientData);
   }
}
