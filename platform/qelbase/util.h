// Heap blocks that are never NULL, sleeps, backtraces and the abrupt exit.
//
// UtilSafe* stop the process through Panic when memory is exhausted or when
// a size computation overflows; their blocks are released with free. A size
// of 0 still returns a unique block.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void *UtilSafeMalloc0(size_t size);               // zero-filled
void *UtilSafeCalloc0(size_t count, size_t size); // zero-filled; count x size checked
void *UtilSafeRealloc0(void *ptr, size_t size);   // grown part not zeroed
char *UtilSafeStrdup0(const char *s);             // NULL for NULL

void Util_Usleep(uint64_t microseconds);
void Util_Sleep(uint32_t seconds);

// Writes the calling thread's stack to the log (Warning lines "Backtrace[n] ...");
// skipFrames frames next to the caller are left out.
void Util_Backtrace(int skipFrames);
// Ends the process at once: no exit handlers, no flushing of stdio.
// The status is taken modulo 256, so -1 exits 255.
[[noreturn]] void Util_ExitProcessAbruptly(int status);
}
