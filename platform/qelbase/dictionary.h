// A dictionary of string settings and its serialised form.
//
// Format (integers little-endian):
//    "QDC1"                      4 bytes
//    u32 count
//    count x { u32 keyLength, key bytes, u32 valueLength, value bytes }
// Keys and values are UTF-8 without NUL bytes and without terminator; a key is
// never empty. When a key occurs more than once the last entry wins; bytes
// after the last entry are ignored.
//
// The blob usually comes from the peer, so Dictionary_LoadFromBuffer checks
// every count and length against the bytes left before it reads them and
// loads nothing at all from a malformed blob.
#pragma once

#include <cstddef>
#include <cstdint>

struct Dictionary;

extern "C" {
Dictionary *Dictionary_Create(void);
void Dictionary_Free(Dictionary *dict); // NULL is ignored
// Replaces the dictionary's contents with the blob's; false (and the
// dictionary unchanged) when the blob is malformed. flags: 0.
bool Dictionary_LoadFromBuffer(Dictionary *dict, const void *data, size_t length, uint32_t flags);
// Sets one entry; false for an empty key or text with NUL / bad UTF-8 (NULLs
// are refused too).
bool Dictionary_Set(Dictionary *dict, const char *key, const char *value);
uint32_t Dictionary_Count(const Dictionary *dict);
// The serialised form (free with free), entries sorted by key.
bool Dictionary_WriteToBuffer(const Dictionary *dict, void **data, size_t *length);
// A heap copy of the value, or of dflt (NULL when that is NULL) when absent.
char *Dict_GetString(const Dictionary *dict, const char *dflt, const char *key);
}
