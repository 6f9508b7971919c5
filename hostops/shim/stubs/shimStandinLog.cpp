/*
 * Keeps the names passed to it in call order, for counting and lookup by index.
 */
#include "hostops/shim/shimStandinLog.h"

#include <cstring>

namespace {
const char *gCalls[SHIM_STANDIN_LOG_SIZE];
uint32_t gTotal;
} // namespace

void ShimStandin_Log(const char *name)
{
   if (gTotal < SHIM_STANDIN_LOG_SIZE) {
      // Stores only the pointer, so the string must outlive the log.
      gCalls[gTotal] = name;
   }
   // Still counts once the array is full and names are dropped.
   gTotal++;
}

uint32_t ShimStandin_Count(const char *name)
{
   uint32_t n = 0;
   for (uint32_t i = 0; i < gTotal && i < SHIM_STANDIN_LOG_SIZE; i++) {
      n += strcmp(gCalls[i], name) == 0;
   }
   return n;
}

uint32_t ShimStandin_Total(void)
{
   return gTotal;
}

const char *ShimStandin_At(uint32_t index)
{
   return index < gTotal && index < SHIM_STANDIN_LOG_SIZE ? gCalls[index] : nullptr;
}

void ShimStandin_ClearLog(void)
{
   // Old pointers stay in gCalls, but reads stop at gTotal.
   gTotal = 0;
}
