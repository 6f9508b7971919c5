/*
 * Brings up the memory manager and locks, and for lavapipe runs the Vulkan loader and render ops
 * too, in a bare benchmark process.
 */
#include "renderers/vulkan/bench/vkrBenchSupport.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "main/qelLocks.h"
#include "main/qelMemMgr.h"
#include "public/qelRenderOpsState.h"

void QELThread_PostActions(uint32_t, bool) {}
void QELRenderMain_NotifyRendererLost(void) {}
bool QELThread_ExitRequested(void) { return false; }
void QELSandbox_SetRendererLUID(uint64_t) {}

void VKRBench_StartCore(void)
{
   QELMemMgr_Init();
   QELLocks_Init();
}

void VKRBench_StartLavapipe(void)
{
   if (getenv("VK_ICD_FILENAMES") == nullptr) {
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   }
   // The handles are dropped and a failed load is ignored, because RTLD_NODELETE alone keeps each
   // library mapped.
   for (const char *lib : {"libvulkan.so.1", "libvulkan_lvp.so"}) {
      dlopen(lib, RTLD_NOW | RTLD_NODELETE);
   }
   VKRBench_StartCore();
   QELRenderOps_PowerOn();
}
