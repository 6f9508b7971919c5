/*
 * Answers questions about time and processors from the system clocks, sysfs and sysconf. The three
 * system timers share one source, which a test may replace; the uptime and CPU queries do not use
 * it.
 */
#include "platform/qelbase/hostinfo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Null selects the real monotonic clock.
std::atomic<HostinfoTimerFn> gTestTimer{nullptr};

uint64_t ClockNS(clockid_t id)
{
   struct timespec ts;
   clock_gettime(id, &ts);
   // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
   return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

bool ReadUint(const char *path, uint64_t *out)
{
   FILE *f = fopen(path, "re");
   if (f == nullptr) {
      return false;
   }
   unsigned long long v;
   bool ok = fscanf(f, "%llu", &v) == 1;
   fclose(f);
   if (ok) {
      *out = v;
   }
   return ok;
}

} // namespace

extern "C" uint64_t Hostinfo_SystemTimerNS(void)
{
   HostinfoTimerFn fn = gTestTimer.load(std::memory_order_acquire);
   return fn != nullptr ? fn() : ClockNS(CLOCK_MONOTONIC);
}

extern "C" uint64_t Hostinfo_SystemTimerUS(void)
{
   return Hostinfo_SystemTimerNS() / 1000;
}

extern "C" uint64_t Hostinfo_SystemTimerMS(void)
{
   return Hostinfo_SystemTimerNS() / 1000000;
}

extern "C" void Hostinfo_SetSystemTimerForTest(HostinfoTimerFn fn)
{
   gTestTimer.store(fn, std::memory_order_release);
}

extern "C" uint64_t Hostinfo_SystemUpTime(void)
{
   // Microseconds; CLOCK_BOOTTIME also counts time spent suspended.
   return ClockNS(CLOCK_BOOTTIME) / 1000;
}

extern "C" bool Hostinfo_GetRatedCpuMhz(uint32_t cpu, uint32_t *mhz)
{
   // The base frequency is the rated one; cpuinfo_max_freq may include boost,
   // and "cpu MHz" in /proc/cpuinfo is the current speed, so neither is used.
   char path[128];
   snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cpufreq/base_frequency", cpu);
   uint64_t khz;
   // The file holds kHz, so 2400000 gives 2400 MHz. On failure *mhz is left alone.
   if (!ReadUint(path, &khz) || khz == 0) {
      return false;
   }
   *mhz = static_cast<uint32_t>(khz / 1000);
   return true;
}

extern "C" uint32_t Hostinfo_NumCPUs(void)
{
   long n = sysconf(_SC_NPROCESSORS_ONLN);
   // sysconf returns -1 on error; callers still get at least one CPU.
   return n > 0 ? static_cast<uint32_t>(n) : 1;
}
