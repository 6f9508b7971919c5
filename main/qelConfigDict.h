// Serialised dictionary of the string settings that the peer passes with the
// settings record: "QDC1", u32 count, then per entry u32 key length, key,
// u32 value length, value (UTF-8, no NUL, key not empty); the last duplicate
// wins; bytes after the last entry are ignored. Integers little-endian.
//
// Interim local helper of the process spine, same format as the base layer's
// Dictionary module, which takes this over when it lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// FALSE (and nothing stored) on any malformed input; never reads outside
// [blob, blob + len).
bool QELConfigDict_Load(const void *blob, size_t len, std::map<std::string, std::string> *out);
void QELConfigDict_Write(const std::map<std::string, std::string> &values, std::vector<uint8_t> *out);
