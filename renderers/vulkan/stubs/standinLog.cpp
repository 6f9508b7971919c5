// Call log of the renderer's stand-ins (stubs/), so that tests can see which
// of them a path reached.
#include <cstring>
#include <mutex>

#include "renderers/vulkan/vkrModules.h"

namespace {
constexpr uint32_t kLogSize = 4096;
const char *gCalls[kLogSize];
uint32_t gTotal;
std::mutex gMutex;
}  // namespace

void VKRStandin_Log(const char *name)
{
   std::lock_guard<std::mutex> lock(gMutex);
   if (gTotal < kLogSize) {
      gCalls[gTotal] = name;
   }
   gTotal++;
}

uint32_t VKRStandin_Count(const char *name)
{
   std::lock_guard<std::mutex> lock(gMutex);
   uint32_t n = 0;
   for (uint32_t i = 0; i < gTotal && i < kLogSize; i++) {
      n += strcmp(gCalls[i], name) == 0;
   }
   return n;
}

void VKRStandin_ClearLog(void)
{
   std::lock_guard<std::mutex> lock(gMutex);
   gTotal = 0;
}
