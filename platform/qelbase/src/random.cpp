/*
 * Fills buffers from the kernel's random source, and separately runs a small, fast generator whose
 * output follows entirely from its seed.
 */
#include "platform/qelbase/random.h"

#include <cerrno>
#include <sys/random.h>

extern "C" bool Random_Crypto(size_t count, void *buf)
{
   auto *p = static_cast<unsigned char *>(buf);
   while (count > 0) {
      // getrandom may deliver fewer bytes than asked, so the loop advances by what it got. On
      // failure part of buf may already be filled.
      ssize_t n = getrandom(p, count, 0);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return false;
      }
      p += n;
      count -= static_cast<size_t>(n);
   }
   return true;
}

extern "C" void Random_FastSeed(RandomFastState *state, uint64_t seed)
{
   // xorshift needs a non-zero state; mix the seed so that 0 and small seeds work.
   uint64_t z = seed + 0x9e3779b97f4a7c15ULL;
   z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
   z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
   z ^= z >> 31;
   state->s = z != 0 ? z : 0x2545F4914F6CDD1DULL;
}

extern "C" uint64_t Random_Fast64(RandomFastState *state)
{
   // A zeroed state would stay zero for ever under xorshift, so it is seeded on first use.
   if (state->s == 0) {
      Random_FastSeed(state, 0);
   }
   uint64_t x = state->s;
   x ^= x >> 12;
   x ^= x << 25;
   x ^= x >> 27;
   state->s = x;
   return x * 0x2545F4914F6CDD1DULL;
}

extern "C" uint32_t Random_Fast(RandomFastState *state)
{
   return static_cast<uint32_t>(Random_Fast64(state) >> 32);
}
