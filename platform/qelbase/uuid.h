// Text form of a 16-byte UUID.
#pragma once

#include <cstdint>

extern "C" {
// "00112233-4455-6677-8899-aabbccddeeff" (lower case, bytes in order), as a
// heap string (free with free).
char *UUID_ConvertToText(const uint8_t uuid[16]);
}
