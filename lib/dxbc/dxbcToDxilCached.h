// Cache files of DXBC blobs: "<prefix>dxbc/<CityHash64 as 16 hex digits>.bc".
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDXBCCachePathSize = 256;

// Formats the cache path of the blob into out (outSize bytes). False when
// the path does not fit: a cut path would name another file.
bool DXBCToDxilCached_MakePath(const void *blob, uint32_t byteLength, const char *prefix,
                               char *out, size_t outSize);

// True with the cache file's contents in a new buffer (freed with free)
// when the file exists and is read whole. A missing, empty, unreadable or
// non-regular file, one of 4 GB or more, or a path that does not fit is a
// miss: false, and nothing stays allocated.
bool DXBCToDxilCached_Lookup(const void *blob, uint32_t byteLength, const char *prefix,
                             void **contents, uint32_t *size);
