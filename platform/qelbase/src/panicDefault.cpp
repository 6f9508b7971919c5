#include "platform/qelbase/panic.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Weak default; the program's own Panic replaces it at link time. In a
// libFuzzer build a stop aborts, so that the fuzzer records a crash and keeps
// the input; an exit status alone is taken for a clean end of the run.
extern "C" __attribute__((weak, noreturn)) void Panic(const char *fmt, ...)
{
   char buf[1024];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   fputs(buf, stderr);
   fflush(stderr);
#if defined(QEL_FUZZ_BUILD) && QEL_FUZZ_BUILD
   abort();
#else
   _exit(255);
#endif
}
