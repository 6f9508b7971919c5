// A hash table from keys to client pointers.
//
// Key types: HASH_STRING_KEY and HASH_ISTRING_KEY (text, copied in; the second
// compares without case), HASH_INT_KEY (the key pointer's value itself, used
// for sets of pointers and small integers).
#pragma once

#include <cstddef>
#include <cstdint>

struct HashTable;

enum : int {
   HASH_STRING_KEY = 0,
   HASH_ISTRING_KEY = 1,
   HASH_INT_KEY = 2,
};

// Frees a client pointer when its entry goes (NULL: nothing to free).
typedef void (*HashTableFreeEntryFn)(void *clientData);
// Visits one entry; a non-zero result stops the walk and is returned.
typedef int (*HashTableForEachFn)(const void *key, void *clientData, void *userData);

extern "C" {
HashTable *HashTable_Alloc(uint32_t numBuckets, int keyType, HashTableFreeEntryFn freeFn);
void HashTable_Free(HashTable *ht);
// False when the key is present already (nothing changes).
bool HashTable_Insert(HashTable *ht, const void *key, void *clientData);
// Inserts or replaces (the replaced pointer goes to the free function).
void HashTable_ReplaceOrInsert(HashTable *ht, const void *key, void *clientData);
bool HashTable_Lookup(const HashTable *ht, const void *key, void **clientData);
bool HashTable_Delete(HashTable *ht, const void *key);
void HashTable_Clear(HashTable *ht);
uint32_t HashTable_GetNumElements(const HashTable *ht);
// Visits every entry; the callback must not change the table.
int HashTable_ForEach(const HashTable *ht, HashTableForEachFn fn, void *userData);
}
