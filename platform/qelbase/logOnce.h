// Lines logged once: a LogOnce (zero-initialised, usually a file-level
// global) lets its first Log_FirstTime through and no later one.
//
//    LogOnce gStrideLogged;
//    if (Log_FirstTime(&gStrideLogged)) { Warning("...\n"); }
//
// Log_RestartThrottles makes every LogOnce and every LogThrottle start over,
// as in a fresh process: a test that reads such lines sees them whatever
// ran before it in the same process (the Vulkan test programs restart them
// before every test).
#pragma once

#include <cstdint>

struct LogOnce {
   uint32_t epoch;  // the restart count at the last pass; 0: never
};

bool Log_FirstTime(LogOnce *once);
void Log_RestartThrottles(void);
