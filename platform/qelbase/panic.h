// Fatal-error entry and the invariant macros.
//
// `Panic` is exported process-wide: the program defines the real one (it logs,
// backtraces, optionally dumps core and exits). qelbase carries a weak
// default that prints the message to stderr and exits with status 255, so
// that libraries and their unit tests link without the program.
#pragma once

#include <cstdarg>

extern "C" {
[[noreturn]] void Panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}

#define VERIFY(cond)                                                                               \
   do {                                                                                            \
      if (__builtin_expect(!(cond), 0)) {                                                          \
         Panic("VERIFY %s:%d\n", __FILE__, __LINE__);                                              \
      }                                                                                            \
   } while (0)

#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
#define NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)

// Debug-only checks: too costly for release, never for guest-reachable input.
#if QEL_BUILD_TYPE == 5
#define ASSERT(cond)                                                                               \
   do {                                                                                            \
      if (__builtin_expect(!(cond), 0)) {                                                          \
         Panic("ASSERT %s:%d\n", __FILE__, __LINE__);                                              \
      }                                                                                            \
   } while (0)
#else
#define ASSERT(cond)                                                                               \
   do {                                                                                            \
      (void)sizeof(cond);                                                                          \
   } while (0)
#endif
