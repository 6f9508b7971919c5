/*
 * Wraps heap allocation, sleeping, stack traces and immediate exit in functions with C linkage.
 * The allocators call Panic on failure, and they request at least one byte, so that a null from
 * the C library can only mean exhaustion. Their blocks come from the C heap and are released with
 * free.
 */
#include "platform/qelbase/util.h"

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <unistd.h>

extern "C" void *UtilSafeMalloc0(size_t size)
{
   void *p = calloc(1, size == 0 ? 1 : size);
   if (p == nullptr) {
      Panic("UtilSafeMalloc0: out of memory (%zu bytes)\n", size);
   }
   return p;
}

extern "C" void *UtilSafeCalloc0(size_t count, size_t size)
{
   size_t total;
   if (__builtin_mul_overflow(count, size, &total)) {
      Panic("UtilSafeCalloc0: %zu x %zu bytes overflows\n", count, size);
   }
   void *p = calloc(1, total == 0 ? 1 : total);
   if (p == nullptr) {
      Panic("UtilSafeCalloc0: out of memory (%zu x %zu bytes)\n", count, size);
   }
   return p;
}

extern "C" void *UtilSafeRealloc0(void *ptr, size_t size)
{
   // realloc with size 0 may free the block and return null, which would read as exhaustion. Bytes
   // gained by growing are not zeroed.
   void *p = realloc(ptr, size == 0 ? 1 : size);
   if (p == nullptr) {
      Panic("UtilSafeRealloc0: out of memory (%zu bytes)\n", size);
   }
   return p;
}

extern "C" char *UtilSafeStrdup0(const char *s)
{
   if (s == nullptr) {
      return nullptr;
   }
   size_t n = strlen(s) + 1;
   char *d = static_cast<char *>(UtilSafeMalloc0(n));
   memcpy(d, s, n);
   return d;
}

extern "C" void Util_Usleep(uint64_t microseconds)
{
   struct timespec ts;
   ts.tv_sec = static_cast<time_t>(microseconds / 1000000);
   ts.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
   // A signal ends nanosleep early and leaves the remaining time in ts, so each retry sleeps only
   // the rest.
   while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
   }
}

extern "C" void Util_Sleep(uint32_t seconds)
{
   Util_Usleep(static_cast<uint64_t>(seconds) * 1000000);
}

extern "C" void Util_Backtrace(int skipFrames)
{
   void *frames[64];
   int n = backtrace(frames, 64);
   char **names = backtrace_symbols(frames, n);
   // Frame 0 is this function itself. With skipFrames 2 the output starts at frame 3, printed as
   // index 0.
   int first = 1 + (skipFrames > 0 ? skipFrames : 0);
   for (int i = first; i < n; i++) {
      Warning("Backtrace[%d] %p %s\n", i - first, frames[i], names ? names[i] : "");
   }
   free(names);
}

extern "C" void Util_ExitProcessAbruptly(int status)
{
   _exit(status & 0xFF);
}
