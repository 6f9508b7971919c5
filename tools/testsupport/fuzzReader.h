// Reads a fuzz target's input front to back. A read past the end gives zero
// bytes (a value cut short by the end keeps the bytes that were there), so a
// target reads what it needs without checking the length between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

struct FuzzReader {
   const uint8_t *p;
   size_t n;  // bytes left

   bool Empty() const { return n == 0; }

   uint8_t U8()
   {
      if (n == 0) {
         return 0;
      }
      n--;
      return *p++;
   }

   // The next sizeof(T) bytes as a T, in the host's byte order.
   template <typename T> T Take()
   {
      static_assert(std::is_trivially_copyable_v<T>);
      T v;
      std::memset(static_cast<void *>(&v), 0, sizeof v);
      const size_t k = n < sizeof v ? n : sizeof v;
      if (k != 0) {
         std::memcpy(static_cast<void *>(&v), p, k);
      }
      p += k;
      n -= k;
      return v;
   }

   uint32_t U32() { return Take<uint32_t>(); }
   uint64_t U64() { return Take<uint64_t>(); }
   float F32() { return Take<float>(); }

   // The next k bytes where the input has them, fewer at its end.
   std::span<const uint8_t> Bytes(size_t k)
   {
      if (k > n) {
         k = n;
      }
      const std::span<const uint8_t> b(p, k);
      p += k;
      n -= k;
      return b;
   }

   // Four bytes, the first the most significant.
   uint32_t U32BE()
   {
      uint32_t v = 0;
      for (int i = 0; i < 4; i++) {
         v = v << 8 | U8();
      }
      return v;
   }

   // Mostly a small value below range, so that operations meet the same
   // objects; a byte of 0xFF takes a raw 32-bit value instead.
   uint32_t Small(uint32_t range)
   {
      const uint8_t b = U8();
      return b == 0xFF ? U32() : b % range;
   }
};
