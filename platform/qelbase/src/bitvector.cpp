/*
 * Keeps a fixed number of bits in 32-bit words that share one heap block with their header, so a
 * single free releases everything. Single-bit calls find their place by index / 32 and index % 32,
 * and an index past the end is ignored or reads as clear. Counting works on whole words and so
 * relies on the unused bits of the last word staying zero.
 */
#include "platform/qelbase/bitvector.h"

#include "platform/qelbase/panic.h"

#include <cstdlib>
#include <cstring>

namespace {

size_t BytesFor(uint32_t numBits)
{
   // Rounds up to whole words: 33 bits take (33 + 31) / 32 = 2 words. Widening before the addition
   // keeps counts near UINT32_MAX from wrapping in 32 bits where size_t is wider.
   return sizeof(BitVector) + ((static_cast<size_t>(numBits) + 31) / 32) * sizeof(uint32_t);
}

} // namespace

extern "C" BitVector *BitVector_Alloc(uint32_t numBits)
{
   auto *bv = static_cast<BitVector *>(calloc(1, BytesFor(numBits)));
   if (bv != nullptr) {
      bv->numBits = numBits;
      bv->numWords = static_cast<uint32_t>((static_cast<size_t>(numBits) + 31) / 32);
   }
   return bv;
}

extern "C" BitVector *BitVector_SafeAlloc(uint32_t numBits)
{
   BitVector *bv = BitVector_Alloc(numBits);
   if (bv == nullptr) {
      Panic("BitVector_SafeAlloc: out of memory (%u bits)\n", numBits);
   }
   return bv;
}

extern "C" BitVector *BitVector_SafeDuplicate(const BitVector *src)
{
   BitVector *bv = BitVector_SafeAlloc(src->numBits);
   memcpy(bv->words, src->words, src->numWords * sizeof(uint32_t));
   return bv;
}

extern "C" void BitVector_Free(BitVector *bv)
{
   free(bv);
}

extern "C" void BitVector_Set(BitVector *bv, uint32_t i)
{
   if (i < bv->numBits) {
      bv->words[i / 32] |= 1u << (i % 32);
   }
}

extern "C" void BitVector_Clear(BitVector *bv, uint32_t i)
{
   if (i < bv->numBits) {
      bv->words[i / 32] &= ~(1u << (i % 32));
   }
}

extern "C" bool BitVector_Test(const BitVector *bv, uint32_t i)
{
   return i < bv->numBits && (bv->words[i / 32] >> (i % 32) & 1) != 0;
}

extern "C" void BitVector_SetAll(BitVector *bv, bool value)
{
   memset(bv->words, value ? 0xFF : 0, bv->numWords * sizeof(uint32_t));
   // With 40 bits the last word keeps the mask (1 << 8) - 1 = 0xFF. A multiple of 32 has to skip
   // this step, since its mask would come out as 0 and wipe a full word.
   if (value && bv->numBits % 32 != 0) {
      // Bits past the end stay clear so that counts and searches ignore them.
      bv->words[bv->numWords - 1] &= (1u << (bv->numBits % 32)) - 1;
   }
}

extern "C" uint32_t BitVector_Count(const BitVector *bv)
{
   uint32_t n = 0;
   for (uint32_t w = 0; w < bv->numWords; w++) {
      n += static_cast<uint32_t>(__builtin_popcount(bv->words[w]));
   }
   return n;
}

extern "C" bool BitVector_NextBit(const BitVector *bv, uint32_t start, bool value, uint32_t *out)
{
   if (start >= bv->numBits) {
      return false;
   }
   uint32_t w = start / 32;
   // Searching for clear bits is done as a search for set bits in the complement.
   uint32_t word = value ? bv->words[w] : ~bv->words[w];
   word &= ~0u << (start % 32);
   for (;;) {
      if (word != 0) {
         uint32_t i = w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
         // The complement turns the unused tail bits into ones. With 40 bits all set, a search for
         // a clear bit from 32 finds i = 40 and must report nothing.
         if (i >= bv->numBits) {
            return false;
         }
         *out = i;
         return true;
      }
      if (++w >= bv->numWords) {
         return false;
      }
      word = value ? bv->words[w] : ~bv->words[w];
   }
}
