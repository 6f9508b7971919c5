// Random numbers: kernel randomness for secrets, a fast generator otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// Fast generator state (xorshift64*); any seed works, 0 included.
struct RandomFastState {
   uint64_t s;
};

extern "C" {
// Fills buf with count bytes from getrandom; false when the kernel refuses.
bool Random_Crypto(size_t count, void *buf);
void Random_FastSeed(RandomFastState *state, uint64_t seed);
// Next 32-bit value.
uint32_t Random_Fast(RandomFastState *state);
uint64_t Random_Fast64(RandomFastState *state);
}
