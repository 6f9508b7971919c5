// Bit vectors: 32-bit words behind a header of bit count and word count.
// Indices at or above numBits read as clear and are never written.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitVector {
   uint32_t numBits;
   uint32_t numWords;
   uint32_t words[]; // bit i is words[i / 32] bit i % 32
};

extern "C" {
BitVector *BitVector_Alloc(uint32_t numBits);     // all clear; NULL when out of memory
BitVector *BitVector_SafeAlloc(uint32_t numBits); // never NULL
BitVector *BitVector_SafeDuplicate(const BitVector *bv);
void BitVector_Free(BitVector *bv);
void BitVector_Set(BitVector *bv, uint32_t index);
void BitVector_Clear(BitVector *bv, uint32_t index);
bool BitVector_Test(const BitVector *bv, uint32_t index);
void BitVector_SetAll(BitVector *bv, bool value);
uint32_t BitVector_Count(const BitVector *bv); // bits set
// First index >= start whose bit equals value; false when there is none.
bool BitVector_NextBit(const BitVector *bv, uint32_t start, bool value, uint32_t *out);
}
