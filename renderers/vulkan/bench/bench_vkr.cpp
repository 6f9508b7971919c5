// Costs of the renderer's core on lavapipe, each against the bare Vulkan
// calls it wraps, measured in the same run: a renderer start and stop against
// creating and destroying an instance and a device, and a fence (flush plus
// poll) against an empty submission and a fence status query.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "main/qelLocks.h"
#include "main/qelMemMgr.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "tools/testsupport/benchRatio.h"

namespace {

void Settings()
{
   static QELConfigBlock defaults;
   static bool made;
   if (!made) {
      std::vector<uint8_t> blob;
      QELConfig_WriteRecord({}, &defaults, &blob);
      made = true;
   }
   QELConfig = defaults;
   QELConfig.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
}

void BM_StartStop(benchmark::State &state)
{
   Settings();
   QELRenderOps_InstallOps(&VKRRenderOps);
   for (auto _ : state) {
      QELRenderOpsCaps caps{};
      if (!VKR_RenderOps_Start(&caps)) {
         state.SkipWithError("no renderer");
         break;
      }
      VKR_RenderOps_Stop();
   }
   QELRenderOps_InstallOps(nullptr);
}

// The bare Vulkan part of a start: instance, device with one queue, teardown.
void BM_BareInstanceAndDevice(benchmark::State &state)
{
   void *lib = dlopen("libvulkan.so.1", RTLD_NOW);
   auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
   auto createInstance =
      reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
   for (auto _ : state) {
      VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
      VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      ii.pApplicationInfo = &app;
      VkInstance inst;
      createInstance(&ii, nullptr, &inst);
      auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
         gipa(inst, "vkEnumeratePhysicalDevices"));
      uint32_t n = 1;
      VkPhysicalDevice phys;
      enumerate(inst, &n, &phys);
      float prio = 1.0f;
      VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      q.queueCount = 1;
      q.pQueuePriorities = &prio;
      VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      di.queueCreateInfoCount = 1;
      di.pQueueCreateInfos = &q;
      VkDevice d;
      reinterpret_cast<PFN_vkCreateDevice>(gipa(inst, "vkCreateDevice"))(phys, &di, nullptr, &d);
      reinterpret_cast<PFN_vkDestroyDevice>(gipa(inst, "vkDestroyDevice"))(d, nullptr);
      reinterpret_cast<PFN_vkDestroyInstance>(gipa(inst, "vkDestroyInstance"))(inst, nullptr);
   }
   dlclose(lib);
}

void BM_FenceAndPoll(benchmark::State &state)
{
   Settings();
   if (!VKRenderer_Init()) {
      state.SkipWithError("no renderer");
      return;
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   for (auto _ : state) {
      VKR_CommandEncoder_GetCommandBuffer(enc);
      uint64_t fence = VKR_RenderOps_InsertFenceAndFlush();
      benchmark::DoNotOptimize(VKR_RenderOps_HasFencePassed(fence));
   }
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKRenderer_Exit();
}

// An empty command buffer submitted with a fence, then the fence's status.
void BM_BareSubmitAndStatus(benchmark::State &state)
{
   Settings();
   if (!VKRenderer_Init()) {
      state.SkipWithError("no renderer");
      return;
   }
   VKRDevice *dev = VKRenderer.device;
   VKR_CommandEncoder_Sync(dev->encoder, VKR_SYNC_QEL);
   VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ai.commandPool = dev->cmdPool;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cmd;
   VK.AllocateCommandBuffers(dev->device, &ai, &cmd);
   VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence;
   VK.CreateFence(dev->device, &fi, nullptr, &fence);
   for (auto _ : state) {
      VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      VK.BeginCommandBuffer(cmd, &bi);
      VK.EndCommandBuffer(cmd);
      VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      VK.QueueSubmit(dev->queue, 1, &si, fence);
      benchmark::DoNotOptimize(VK.GetFenceStatus(dev->device, fence));
      // The next round may only reuse the buffer once this one is done.
      VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, UINT64_MAX);
      VK.ResetFences(dev->device, 1, &fence);
   }
   VK.DestroyFence(dev->device, fence, nullptr);
   VK.FreeCommandBuffers(dev->device, dev->cmdPool, 1, &cmd);
   VKRenderer_Exit();
}

BENCHMARK(BM_StartStop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInstanceAndDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FenceAndPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSubmitAndStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

// What the renderer posts to outside itself; the benchmark has no process
// around it.
void QELThread_PostActions(uint32_t, bool) {}
void QELRenderMain_NotifyRendererLost(void) {}
void QELSandbox_SetRendererLUID(uint64_t) {}

int main(int argc, char **argv)
{
   if (getenv("VK_ICD_FILENAMES") == nullptr) {
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   }
   // Kept loaded for the whole run (as in the tests), so that a leak check
   // still sees what the driver's globals hold.
   for (const char *lib : {"libvulkan.so.1", "libvulkan_lvp.so"}) {
      dlopen(lib, RTLD_NOW | RTLD_NODELETE);
   }
   QELMemMgr_Init();
   QELLocks_Init();
   QELRenderOps_PowerOn();
   benchmark::Initialize(&argc, argv);
   BenchRatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   reporter.Ratio("renderer start and stop vs bare instance and device", "BM_StartStop",
                  "BM_BareInstanceAndDevice");
   reporter.Ratio("fence flush and poll vs bare submit and status", "BM_FenceAndPoll",
                  "BM_BareSubmitAndStatus");
   return 0;
}
