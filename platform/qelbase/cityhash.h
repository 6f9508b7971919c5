// CityHash64, version 1.1 (the published algorithm; little-endian reads).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
uint64_t CityHash64(const void *data, size_t length);
}
