// Base64 (standard alphabet, '=' padding) decoding and encoding.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Decodes in (a NUL-terminated text) into out (outSize bytes). False for a
// character outside the alphabet, bad padding, a length that is not a
// multiple of 4, or output that does not fit; *outLength is then 0.
bool Base64_Decode(const char *in, uint8_t *out, size_t outSize, size_t *outLength);
// Room Base64_Decode needs for in at most.
size_t Base64_DecodedLength(const char *in);
// The encoded text as a heap string (free with free).
char *Base64_Encode(const uint8_t *data, size_t length);
}
