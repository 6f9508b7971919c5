// Whether two short runs of bytes are equal, for the draw path's compares of
// state records: the differences of whole words gathered without a branch
// per word, the last word overlapping the one before it. Inlined where the
// size is known, it unrolls into a few wide loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T> inline T QEL_LoadUnaligned(const uint8_t *p)
{
   T v;
   memcpy(&v, p, sizeof v);
   return v;
}

inline bool QEL_SameBytes(const void *x, const void *y, size_t n)
{
   const auto *a = static_cast<const uint8_t *>(x);
   const auto *b = static_cast<const uint8_t *>(y);
   if (n >= 16) {
      using Words = uint64_t __attribute__((vector_size(16)));
      Words d = QEL_LoadUnaligned<Words>(a + n - 16) ^ QEL_LoadUnaligned<Words>(b + n - 16);
      for (size_t i = 0; i + 16 <= n; i += 16) {
         d |= QEL_LoadUnaligned<Words>(a + i) ^ QEL_LoadUnaligned<Words>(b + i);
      }
      return (d[0] | d[1]) == 0;
   }
   if (n >= 8) {
      uint64_t d = QEL_LoadUnaligned<uint64_t>(a + n - 8) ^ QEL_LoadUnaligned<uint64_t>(b + n - 8);
      for (size_t i = 0; i + 8 <= n; i += 8) {
         d |= QEL_LoadUnaligned<uint64_t>(a + i) ^ QEL_LoadUnaligned<uint64_t>(b + i);
      }
      return d == 0;
   }
   if (n >= 4) {
      return ((QEL_LoadUnaligned<uint32_t>(a) ^ QEL_LoadUnaligned<uint32_t>(b)) |
              (QEL_LoadUnaligned<uint32_t>(a + n - 4) ^ QEL_LoadUnaligned<uint32_t>(b + n - 4))) == 0;
   }
   uint32_t d = 0;
   for (size_t i = 0; i < n; i++) {
      d |= uint32_t(a[i] ^ b[i]);
   }
   return d == 0;
}
