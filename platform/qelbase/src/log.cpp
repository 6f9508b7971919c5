#include "platform/qelbase/log.h"

#include <cstdio>

// Minimal form: every line to stderr.
extern "C" void LogV(uint32_t, const char *fmt, va_list args)
{
   vfprintf(stderr, fmt, args);
}

extern "C" void Log(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(5, fmt, ap);
   va_end(ap);
}

extern "C" void Warning(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(3, fmt, ap);
   va_end(ap);
}
