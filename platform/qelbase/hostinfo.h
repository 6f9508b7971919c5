// Host facts: clocks, uptime, processor speed.
#pragma once

#include <cstdint>

typedef uint64_t (*HostinfoTimerFn)(void);

extern "C" {
// Monotonic nanoseconds (CLOCK_MONOTONIC), or the test clock when one is set.
uint64_t Hostinfo_SystemTimerNS(void);
uint64_t Hostinfo_SystemTimerUS(void);
uint64_t Hostinfo_SystemTimerMS(void);
// Tests replace the clock (NULL restores the real one).
void Hostinfo_SetSystemTimerForTest(HostinfoTimerFn fn);
// Microseconds since the host booted (CLOCK_BOOTTIME).
uint64_t Hostinfo_SystemUpTime(void);
// The rated (not current) speed of cpu in MHz; false when the host does not say.
bool Hostinfo_GetRatedCpuMhz(uint32_t cpu, uint32_t *mhz);
uint32_t Hostinfo_NumCPUs(void);
}
