// A map of fixed-size keys to fixed-size values, both copied in.
//
// Keys are compared bytewise (pad struct keys with zeros). A pointer returned
// by HashMap_Get stays valid until the next Put or Remove on the map.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashMap;

// Called for every entry; key and value point into the map.
typedef void (*HashMapIterator)(void *key, void *value, void *clientData);

extern "C" {
HashMap *HashMap_AllocMap(uint32_t initialEntries, size_t keySize, size_t valueSize);
void HashMap_DestroyMap(HashMap *map);
// Inserts or replaces; false only when the map cannot grow.
bool HashMap_Put(HashMap *map, const void *key, const void *value);
void *HashMap_Get(HashMap *map, const void *key);
bool HashMap_Remove(HashMap *map, const void *key);
uint32_t HashMap_Count(const HashMap *map);
void HashMap_Clear(HashMap *map);
// Calls fn for every entry (in no particular order); with clear TRUE the map
// is emptied afterwards. fn must not change the map.
void HashMap_Iterate(HashMap *map, HashMapIterator fn, bool clear, void *clientData);
}
