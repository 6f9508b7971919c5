#include "platform/qelbase/panic.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Weak default; the program's own Panic replaces it at link time.
extern "C" __attribute__((weak, noreturn)) void Panic(const char *fmt, ...)
{
   char buf[1024];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   fputs(buf, stderr);
   fflush(stderr);
   _exit(255);
}
