// Costs of the renderer's core on lavapipe, each against the bare Vulkan
// calls it wraps, measured in the same run: a renderer start and stop against
// creating and destroying an instance and a device, and a fence (flush plus
// poll) against an empty submission and a fence status query. Surface
// uploads (a 1024 x 1024 A8R8G8B8 image box, a 4 MiB buffer) and a staged
// surface's write map and unmap go against a memcpy of the same bytes; a
// draw whose state did not change (the unchanged setters, the preparation and
// the draw) against a bare vkCmdDraw loop in one command buffer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/testsupport/vkrFixturePipeline.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"
#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "tools/testsupport/benchRatio.h"

namespace {

void BM_StartStop(benchmark::State &state)
{
   VKRTest_LavapipeSettings();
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
   VKRTest_LavapipeSettings();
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
   VKRTest_LavapipeSettings();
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

constexpr uint32_t kSide = 1024;
constexpr uint32_t kBytes = kSide * kSide * 4;

// One upload of the whole surface per iteration (the staging ring and its
// waits included).
void Upload(benchmark::State &state, uint32_t format, uint32_t dimension, uint32_t width,
            uint32_t height, uint16_t bind)
{
   VKRTest_LavapipeSettings();
   if (!VKRenderer_Init()) {
      state.SkipWithError("no renderer");
      return;
   }
   VKR_HostOps_DefineSurface(1, format, dimension, 0, bind, 0, 1, 1, 0, 0, width, height, 1, 1, 0);
   std::vector<uint8_t> bytes(kBytes, 0x5A);
   QELRenderOpsImage image{1, 0, 0};
   QELRenderOpsTransfer t{{0, 0, 0, width, height, 1}, bytes.data(), kBytes, 0, 0, 0};
   for (auto _ : state) {
      VKRRenderOps.UploadSysMemToSurface(&image, 0, &t);
   }
   VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
   VKRenderer_Exit();
}

void BM_UploadImage(benchmark::State &state)
{
   Upload(state, SVGA3D_A8R8G8B8, QEL3D_SURFACE_DIM_TEXTURE2D, kSide, kSide,
          QEL3D_SURFACE_BIND_SHADER_RESOURCE);
}

void BM_UploadBuffer(benchmark::State &state)
{
   Upload(state, SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, kBytes, 1,
          QEL3D_SURFACE_BIND_VERTEX_BUFFER);
}

// A write map of a staged surface's whole mip, the bytes written, the unmap.
void BM_StagedWriteMap(benchmark::State &state)
{
   VKRTest_LavapipeSettings();
   if (!VKRenderer_Init()) {
      state.SkipWithError("no renderer");
      return;
   }
   VKR_HostOps_DefineSurface(1, SVGA3D_A8R8G8B8, QEL3D_SURFACE_DIM_TEXTURE2D,
                             QEL3D_SURFACE_USAGE_STAGING_COPY, 0, 0, 1, 1, 0, 0, kSide, kSide, 1,
                             1, 0);
   VKRSurface *s = VKRenderer.surfaces[1];
   std::vector<uint8_t> bytes(kBytes, 0x5A);
   for (auto _ : state) {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(VKRenderer.device, s, 0, 0, QELRO_MAP_WRITE, &m);
      memcpy(m.data, bytes.data(), kBytes);
      VKR_Surface_Unmap(VKRenderer.device, s, &m);
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
   VKRenderer_Exit();
}

void BM_Memcpy4MiB(benchmark::State &state)
{
   std::vector<uint8_t> src(kBytes, 0x5A), dst(kBytes);
   for (auto _ : state) {
      memcpy(dst.data(), src.data(), kBytes);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// The draw benchmarks' setting: a renderer, a 64x64 target with its view,
// the fixture pipeline's state, one draw made so that the pipeline exists.
struct DrawScene {
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   VKRSurface *target = nullptr;
   VKRResourceView *view = nullptr;
   VKRFixturePipeline::Modules modules;
   QELDXInputElement element{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
   VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
   VKRViewportDesc vp{0, 0, 64, 64, 0, 1};

   bool Start()
   {
      VKRTest_LavapipeSettings();
      if (!VKRenderer_Init()) {
         return false;
      }
      dev = VKRenderer.device;
      enc = dev->encoder;
      modules = VKRFixturePipeline::Create(dev->device);
      VKRSurfaceDesc d{};
      d.sid = 1;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = d.height = 64;
      target = VKR_Surface_Create(dev, &d, nullptr);
      Shim3DViewDesc vd{};
      vd.kind = VKR_VIEW_RT;
      vd.format = SVGA3D_R8G8B8A8_UNORM;
      vd.dimension = SHIM3D_DIM_2D;
      vd.mipCount = vd.layerCount = 1;
      view = VKR_ResourceView_Create(dev, target, &vd, false);
      VKRFixturePipeline::Install(&enc->current.key, modules);
      const float tri[6] = {-1, -1, 3, -1, -1, 3};
      VKR_CommandEncoder_SetInternalVertexData(enc, tri, sizeof tri, 8);
      SetState();
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      return enc->current.pipeline != VK_NULL_HANDLE;
   }
   // What Shim3D hands over before each draw: here always the same.
   void SetState()
   {
      VKR_CommandEncoder_SetFramebuffer(enc, 1, &view, nullptr);
      VKRInputLayout layout{&element, 1, false};
      VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, false);
      VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
      VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 64, 64);
   }
   void Stop()
   {
      if (dev == nullptr) {
         return;
      }
      VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKR_ResourceView_Destroy(dev, view);
      VKR_Surface_Destroy(dev, target);
      VKRFixturePipeline::Destroy(dev->device, modules);
      VKRenderer_Exit();
   }
};

// Draws are submitted in batches of this many, in both loops.
constexpr int64_t kDrawsPerBuffer = 4096;

void BM_RedundantStateDraw(benchmark::State &state)
{
   DrawScene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer or pipeline");
      scene.Stop();
      return;
   }
   int64_t n = 0;
   for (auto _ : state) {
      scene.SetState();
      VKR_CommandEncoder_Draw(scene.enc, 0, 0, 3, 0, 0, 1, false);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(scene.enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

void BM_BareDraw(benchmark::State &state)
{
   DrawScene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer or pipeline");
      scene.Stop();
      return;
   }
   VKRCommandEncoder *enc = scene.enc;
   // The encoder's own buffer with rendering open and the pipeline bound;
   // the loop records nothing but the draw.
   int64_t n = 0;
   for (auto _ : state) {
      VK.CmdDraw(enc->activeBuffer->cmdBuffer, 3, 1, 0, 0);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false); // reopens rendering, rebinds
      }
   }
   scene.Stop();
}

BENCHMARK(BM_StartStop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInstanceAndDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FenceAndPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSubmitAndStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagedWriteMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy4MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedundantStateDraw)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BareDraw)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv)
{
   VKRBench_StartLavapipe();
   return BenchRatio_Main(
       argc, argv,
       {
           {"renderer start and stop vs bare instance and device", "BM_StartStop",
            "BM_BareInstanceAndDevice"},
           {"fence flush and poll vs bare submit and status", "BM_FenceAndPoll",
            "BM_BareSubmitAndStatus"},
           {"upload of a 1024x1024 A8R8G8B8 box vs memcpy", "BM_UploadImage", "BM_Memcpy4MiB"},
           {"upload of a 4 MiB buffer vs memcpy", "BM_UploadBuffer", "BM_Memcpy4MiB"},
           {"staged surface write map and unmap vs memcpy", "BM_StagedWriteMap", "BM_Memcpy4MiB"},
           {"redundant-state draw vs bare vkCmdDraw", "BM_RedundantStateDraw", "BM_BareDraw"},
       });
}
