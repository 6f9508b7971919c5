// Doubles of the neighbours the renderer posts to (actions, the render main
// loop's lost-renderer notice, the shared header's LUID field).
#include <atomic>

#include "renderers/vulkan/testsupport/vkrTestSupport.h"

namespace {
// These are atomic so that a test can read them while another thread posts.
std::atomic<uint32_t> gPosted;
std::atomic<uint32_t> gPostCounts[32];
std::atomic<uint32_t> gLost;
std::atomic<uint64_t> gLUID;
std::atomic<bool> gExitRequested;
}  // namespace

bool QELThread_ExitRequested(void)
{
   return gExitRequested;
}

void VKRTest_SetExitRequested(bool requested)
{
   gExitRequested = requested;
}

void QELThread_PostActions(uint32_t mask, bool)
{
   // Bits accumulate until VKRTest_ClearDoubles, while the counters tell repeats apart: posting
   // 0x5 twice leaves the mask at 0x5 and counters 0 and 2 at 2.
   gPosted |= mask;
   for (uint32_t i = 0; i < 32; i++) {
      if (mask & (1u << i)) {
         gPostCounts[i]++;
      }
   }
}

void QELRenderMain_NotifyRendererLost(void)
{
   gLost++;
}

void QELSandbox_SetRendererLUID(uint64_t luid)
{
   gLUID = luid;
}

uint32_t VKRTest_PostedActions(void)
{
   return gPosted;
}

uint32_t VKRTest_PostCount(uint32_t action)
{
   // Takes a bit number, not a mask; numbers from 32 up give 0.
   return action < 32 ? gPostCounts[action].load() : 0;
}

uint32_t VKRTest_RendererLostCount(void)
{
   return gLost;
}

uint64_t VKRTest_PublishedLUID(void)
{
   return gLUID;
}

void VKRTest_ClearDoubles(void)
{
   // The values are reset one after another, not as one step, so nothing should be posting
   // meanwhile.
   gPosted = 0;
   for (auto &c : gPostCounts) {
      c = 0;
   }
   gLost = 0;
   gLUID = 0;
   gExitRequested = false;
}

#include "main/qelHost.h"
#include "renderers/vulkan/vkrVulkan.h"

void VKRTestProcPatch::Swap(void *fn)
{
   QELHost_MemProtect(&VK, sizeof VK, false);
   void *old = *field_;
   *field_ = fn;
   QELHost_MemProtect(&VK, sizeof VK, true);
   // A pointer already saved is kept, so a second Swap does not replace it with the first
   // substitute.
   if (saved_ == nullptr) {
      saved_ = old;
   }
}
