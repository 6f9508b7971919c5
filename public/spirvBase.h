// Growable byte buffer and fixed-size-key hash map used by the SPIR-V builder
// and parser.
//
// These are deliberately small: the builder needs a buffer that can grow, be
// written in place at its end, open a gap and be detached; the parser needs
// maps of fixed-size keys and values whose records keep their address for the
// life of the map (callers hold pointers returned by lookups while further
// records are added), that can be walked in insertion order and whose records
// callers may change in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main/qelMemMgr.h"

struct SPIRVBuf {
   uint8_t *data;
   size_t size;      // bytes in use
   size_t capacity;  // bytes allocated
   QELMMPoolId pool;
};

void SPIRVBuf_Init(SPIRVBuf *buf, QELMMPoolId pool, size_t capacity);
void SPIRVBuf_Destroy(SPIRVBuf *buf);
// Makes room for at least `extra` more bytes. Stops the process when the size
// would overflow.
void SPIRVBuf_Reserve(SPIRVBuf *buf, size_t extra);
void SPIRVBuf_Append(SPIRVBuf *buf, const void *bytes, size_t length);
// Opens `length` bytes at `offset` (<= size), moving what follows up. The gap
// is left for the caller to fill; returns it.
uint8_t *SPIRVBuf_InsertGap(SPIRVBuf *buf, size_t offset, size_t length);

// Appends `length` bytes at the end and returns them for the caller to fill.
static inline uint8_t *SPIRVBuf_Grow(SPIRVBuf *buf, size_t length)
{
   if (__builtin_expect(buf->capacity - buf->size < length, 0)) {
      SPIRVBuf_Reserve(buf, length);
   }
   uint8_t *p = buf->data + buf->size;
   buf->size += length;
   return p;
}

struct SPIRVMap {
   uint32_t keySize;    // bytes, a multiple of 4, at most 32
   uint32_t valueSize;  // bytes
   uint32_t entrySize;  // link word + key + value, rounded up to 8
   uint32_t count;
   uint32_t bucketMask;  // bucket count - 1 (a power of two)
   uint32_t *buckets;    // index + 1 of the first entry of each chain, 0 = empty
   uint8_t **chunks;     // entries never move once placed
   uint32_t chunkCount;
   uint32_t chunkCapacity;
   QELMMPoolId pool;
};

typedef void (*SPIRVMapIterateFn)(const void *key, void *value, void *clientData);

void SPIRVMap_Alloc(SPIRVMap *map, QELMMPoolId pool, uint32_t entries, uint32_t keySize,
                    uint32_t valueSize);
void SPIRVMap_Destroy(SPIRVMap *map);
// The value stored under `key`, or null.
void *SPIRVMap_Get(const SPIRVMap *map, const void *key);
// Stores `value` (copied; null leaves a zeroed value for a new key) under `key`,
// replacing an existing value, and returns the stored value.
void *SPIRVMap_Put(SPIRVMap *map, const void *key, const void *value);
// The value under `key`; a missing key is added with a copy of `initial`.
void *SPIRVMap_GetOrPut(SPIRVMap *map, const void *key, const void *initial, bool *added);
// Calls `fn` for every record in insertion order; `fn` may change the value
// but must not add to the map.
void SPIRVMap_Iterate(SPIRVMap *map, SPIRVMapIterateFn fn, void *clientData);
static inline uint32_t SPIRVMap_Count(const SPIRVMap *map)
{
   return map->count;
}
static inline bool SPIRVMap_IsCreated(const SPIRVMap *map)
{
   return map->buckets != nullptr;
}
