/*
 * Keeps the process-wide switches for what happens at a panic, and offers the steps that act on
 * them: a trap for a debugger and a loop that holds the process. It can also write a core by
 * aborting a forked copy, and log the executable mappings. The switches are plain settings; a
 * caller has to invoke the matching step for one to take effect.
 */
#include "platform/qelbase/panic.h"

#include "platform/qelbase/log.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
// Volatile makes Panic_LoopOnPanic read it afresh on each pass, so clearing it from a debugger
// ends the loop.
volatile bool Panic_LoopFlag = false;
}

namespace {
std::atomic<bool> gCoreDumpOnPanic{true};
std::atomic<bool> gBreakOnPanic{false};
} // namespace

extern "C" void Panic_Init(void)
{
   const char *env = getenv("CORVEL_BREAK_ON_PANIC");
   // Only the first character counts. The setting is overwritten either way, so
   // Panic_SetBreakOnPanic has to come after this call to last.
   gBreakOnPanic.store(env != nullptr && env[0] == '1');
}

extern "C" bool Panic_GetCoreDumpOnPanic(void)
{
   return gCoreDumpOnPanic.load();
}

extern "C" void Panic_SetCoreDumpOnPanic(bool on)
{
   gCoreDumpOnPanic.store(on);
}

extern "C" void Panic_SetBreakOnPanic(bool on)
{
   gBreakOnPanic.store(on);
}

extern "C" void Panic_BreakOnPanic(void)
{
   if (gBreakOnPanic.load()) {
      raise(SIGTRAP);
   }
}

extern "C" void Panic_SetLoopOnPanic(bool on)
{
   Panic_LoopFlag = on;
}

extern "C" void Panic_LoopOnPanic(void)
{
   while (Panic_LoopFlag) {
      sleep(1);
   }
}

extern "C" void Panic_DumpGuiResources(void) {}

// The caller survives, as the child does the aborting. False means that cores are disabled by a
// zero limit or the fork failed; true does not promise that a core was written.
extern "C" bool CoreDump_CoreDump(void)
{
   struct rlimit lim;
   if (getrlimit(RLIMIT_CORE, &lim) != 0 || lim.rlim_cur == 0) {
      return false;
   }
   pid_t child = fork();
   if (child < 0) {
      return false;
   }
   if (child == 0) {
      // The child inherits the signal handlers; the default action is restored so that abort ends
      // in a core instead of the program's handler.
      signal(SIGABRT, SIG_DFL);
      abort();
   }
   int status = 0;
   while (waitpid(child, &status, 0) < 0) {
   }
   Log("CoreDump: core of the process %s (child %d)\n",
       WIFSIGNALED(status) && WCOREDUMP(status) ? "written" : "asked for", static_cast<int>(child));
   return true;
}

extern "C" void CoreDump_LogModules(int verbosity)
{
   FILE *f = fopen("/proc/self/maps", "re");
   if (f == nullptr) {
      return;
   }
   uint32_t routing = LOG_ROUTING(LOG_GROUP_DEFAULT,
                                  verbosity <= 0 ? LOG_LEVEL_INFO : LOG_LEVEL_VERBOSE + verbosity);
   char line[4096];
   while (fgets(line, sizeof line, f) != nullptr) {
      unsigned long start, end;
      char perms[8];
      int pathAt = 0;
      // %n is not counted in the result, hence 3, and pathAt stays 0 if the scan stops early.
      // Anonymous mappings and names such as [vdso] fail the '/' test.
      if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) >= 3 &&
          perms[2] == 'x' && pathAt > 0 && line[pathAt] == '/') {
         line[strcspn(line, "\n")] = '\0';
         LogRouted(routing, "Module: %s %lx-%lx\n", line + pathAt, start, end);
      }
   }
   fclose(f);
}
