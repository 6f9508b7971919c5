// A `Panic` that throws instead of ending the process. Linked only into fuzz
// targets and the stop tests; it replaces the weak default of the base layer.
#include <cstdarg>
#include <cstdio>

#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "platform/qelbase/panic.h"

extern "C" void Panic(const char *fmt, ...)
{
   char buf[512];
   va_list args;
   va_start(args, fmt);
   std::vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   throw TARGIFuzzStop{buf};
}
