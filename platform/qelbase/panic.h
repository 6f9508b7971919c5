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

// Panic support, for the program's Panic.
extern "C" {
void Panic_Init(void);
// Core dump on panic: on by default; CoreDump_CoreDump does nothing when the
// core limit is 0.
bool Panic_GetCoreDumpOnPanic(void);
void Panic_SetCoreDumpOnPanic(bool on);
// With break on panic set (off by default), Panic_BreakOnPanic raises SIGTRAP.
void Panic_SetBreakOnPanic(bool on);
void Panic_BreakOnPanic(void);
// With loop on panic set (off by default), Panic_LoopOnPanic sleeps until a
// debugger clears the flag (the variable is reachable as Panic_LoopFlag).
void Panic_SetLoopOnPanic(bool on);
void Panic_LoopOnPanic(void);
void Panic_DumpGuiResources(void); // there are none in this process

// Writes a core of the process as it is (a forked child aborts) and goes on;
// true when a core was asked for. Nothing happens with a core limit of 0.
bool CoreDump_CoreDump(void);
// Logs the executable mappings (the modules) at the given verbosity.
void CoreDump_LogModules(int verbosity);
}
