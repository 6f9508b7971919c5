// Costs of the renderer's object caches on lavapipe, each against a baseline
// measured in the same run: a pipeline-cache hit against CityHash64 of the
// key alone, and a descriptor set recycled and written with 4 textures and
// 2 constant buffers against one bare vkUpdateDescriptorSets of the same
// writes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/cityhash.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "renderers/vulkan/testsupport/vkrFixturePipeline.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// A started renderer with the fixture pipeline's key.
struct Scene {
   // Stays null until VKRenderer_Init succeeds. Both Stop methods test it, so stopping a scene
   // that failed to start does nothing.
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   VKRFixturePipeline::Modules modules;
   VKRPipelineKey key;
   bool Start()
   {
      VKRTest_LavapipeSettings();
      if (!VKRenderer_Init()) {
         return false;
      }
      dev = VKRenderer.device;
      enc = dev->encoder;
      modules = VKRFixturePipeline::Create(dev->device);
      // InitKey has to come first: the fixture and the assignments below only overwrite single
      // fields of an initialised key.
      VKR_Pipeline_InitKey(&key);
      VKRFixturePipeline::Install(&key, modules);
      // Each set slot is pointed at the device's empty layout, so the key names no other
      // descriptor set layout.
      for (VkDescriptorSetLayout &l : key.setLayouts) {
         l = dev->emptyDescriptorSetLayout;
      }
      key.sampleCount = key.attachmentSamples = 1;
      key.viewportCount = 1;
      key.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
      VKR_Pipeline_SetBlendState(&key, nullptr, 0, 0, 0, 1);
      key.vertexBindingCount = key.vertexAttributeCount = 1;
      // The stride of 8 is one vertex of two 32-bit floats, which is what the R32G32 attribute
      // below reads at offset 0.
      key.vertexBindings[0] = {0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
      key.vertexAttributes[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
      return true;
   }
   void Stop()
   {
      if (dev == nullptr) {
         return;
      }
      // The encoder is synced before the modules go, and the modules go while the device still
      // exists. VKRenderer_Exit must therefore stay last.
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKRFixturePipeline::Destroy(dev->device, modules);
      VKRenderer_Exit();
      dev = nullptr;
   }
};

void BM_PipelineCacheHit(benchmark::State &state)
{
   Scene s;
   if (!s.Start()) {
      state.SkipWithError("no renderer");
      return;
   }
   VkPipeline p;
   VkPipelineLayout l;
   bool hit;
   // This untimed call creates the pipeline if the cache lacks it, so the loop below times lookups
   // with an unchanged key.
   VKR_Pipeline_GetOrCreate(s.dev, s.enc->pipelineCache, &s.key, VK_NULL_HANDLE, &p, &l, &hit);
   for (auto _ : state) {
      VKR_Pipeline_GetOrCreate(s.dev, s.enc->pipelineCache, &s.key, VK_NULL_HANDLE, &p, &l, &hit);
      benchmark::DoNotOptimize(p);
   }
   // The flag holds the outcome of the last lookup. A miss there turns the result into an error
   // instead of reporting the cost of a creation as a hit.
   if (!hit) {
      state.SkipWithError("no hit");
   }
   s.Stop();
}

void BM_KeyHash(benchmark::State &state)
{
   // No renderer is needed: the hash reads sizeof key bytes whatever they hold, so an initialised
   // key costs the same as the fixture's.
   VKRPipelineKey key;
   VKR_Pipeline_InitKey(&key);
   for (auto _ : state) {
      // Passing the address out makes the compiler assume that the key may have changed, so the
      // hash cannot be computed once and reused for all rounds.
      benchmark::DoNotOptimize(&key);
      uint64_t h = CityHash64(&key, sizeof key);
      benchmark::DoNotOptimize(h);
   }
}

// Two 256-byte constant buffers and four sampled 4x4 textures.
struct SetScene : Scene {
   // One 4096-byte buffer backs both constant buffers, as bytes 0 to 255 and 256 to 511.
   VKRSurface *cb = nullptr;
   // A single texture with a single view fills all four image slots.
   VKRSurface *tex = nullptr;
   VKRResourceView *view = nullptr;
   VKRDescriptorSetLayoutEntry *entry = nullptr;
   bool Start()
   {
      // The base part supplies the device and encoder used below. If it fails, dev is still null
      // and nothing has been created here.
      if (!Scene::Start()) {
         return false;
      }
      VKRSurfaceDesc d{};
      d.sid = 1;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = QEL3D_SURFACE_BIND_CONSTANT_BUFFER;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = d.height = 1;
      d.width = 4096;
      cb = VKR_Surface_Create(dev, &d, nullptr);
      // The description is reused: the mip, sample, depth and array counts of 1 carry over, while
      // the size changes from 4096x1 to 4x4.
      d.sid = 2;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      d.width = d.height = 4;
      tex = VKR_Surface_Create(dev, &d, nullptr);
      Shim3DViewDesc vd{};
      vd.kind = VKR_VIEW_SR;
      vd.format = SVGA3D_R8G8B8A8_UNORM;
      vd.dimension = SHIM3D_DIM_2D;
      vd.mipCount = vd.layerCount = 1;
      view = VKR_ResourceView_Create(dev, tex, &vd, false);
      // The shader-read use is requested and synced before any timing. BM_BareUpdate names the
      // matching read-only layout in its image writes.
      VKR_CommandEncoder_UseSurface(enc, tex, VKR_USAGE_SHADER_READ);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKRDescriptorCounts c{};
      c.shaderType = 1;
      c.ycbcr = VKR_YCBCR_NONE;
      // These counts must agree with what both benchmarks write: two uniform buffers, then four
      // images starting at binding 2.
      c.uniformBuffers = 2;
      c.sampledImages = 4;
      entry = VKR_Descriptor_GetSetLayout(enc->descriptors, VKR_Descriptor_MakeKey(c));
      return true;
   }
   void Stop()
   {
      if (dev != nullptr) {
         // Teardown runs in reverse: sync, then the view before its texture, then the surfaces.
         // Scene::Stop comes last because it shuts down the renderer and clears dev.
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         VKR_ResourceView_Destroy(dev, view);
         VKR_Surface_Destroy(dev, tex);
         VKR_Surface_Destroy(dev, cb);
      }
      Scene::Stop();
   }
};

void BM_SetRecycleAndLoad(benchmark::State &state)
{
   SetScene s;
   if (!s.Start()) {
      state.SkipWithError("no renderer");
      return;
   }
   VKRSurface *cbs[2] = {s.cb, s.cb};
   const uint32_t offsets[2] = {0, 256}, sizes[2] = {256, 256};
   VKRResourceView *views[4] = {s.view, s.view, s.view, s.view};
   const uint8_t dims[4] = {2, 2, 2, 2};
   VKRDescriptorSetContents c{};
   // Bits 0 and 1 select the two entries of the surface, offset and size arrays.
   c.cbMask = 0x3;
   c.cbSurfaces = cbs;
   c.cbOffsets = offsets;
   c.cbSizes = sizes;
   c.srImageBinding = 2;
   c.srCount = 4;
   c.srDims = dims;
   c.srViews = views;
   c.ycbcr = VKR_YCBCR_NONE;
   // Each round's second number becomes the next round's first: 1 and 2, then 2 and 3. This
   // advance is what lets the preceding set be reused, so the pool need not grow with the
   // iterations.
   uint64_t seq = 1;
   for (auto _ : state) {
      VkDescriptorSet set;
      // The set of the previous round completed: recycled.
      VKR_Descriptor_GetSet(s.enc->descriptors, seq, seq + 1, s.entry, &set);
      VKR_Descriptor_LoadSet(s.dev, set, c);
      seq++;
   }
   s.Stop();
}

void BM_BareUpdate(benchmark::State &state)
{
   SetScene s;
   if (!s.Start()) {
      state.SkipWithError("no renderer");
      return;
   }
   VkDescriptorSet set;
   // The set is fetched once, outside the loop, so only the update is timed. It is never bound or
   // submitted here, so rewriting it needs no wait.
   VKR_Descriptor_GetSet(s.enc->descriptors, 0, 1, s.entry, &set);
   const VkDescriptorBufferInfo buffers[2] = {{s.cb->buffer, 0, 256}, {s.cb->buffer, 256, 256}};
   VkDescriptorImageInfo images[4];
   for (VkDescriptorImageInfo &i : images) {
      // The sampler can stay null because a sampled-image descriptor does not use it.
      i = {VK_NULL_HANDLE, s.view->vkView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
   }
   // Only the structure type is given; the remaining members start at zero, including pNext and
   // dstArrayElement.
   VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
   w[0].dstSet = w[1].dstSet = set;
   w[0].dstBinding = 0;
   w[0].descriptorCount = 2;
   w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
   w[0].pBufferInfo = buffers;
   // Binding 2 equals srImageBinding in BM_SetRecycleAndLoad, so both benchmarks write the same
   // slots.
   w[1].dstBinding = 2;
   w[1].descriptorCount = 4;
   w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
   w[1].pImageInfo = images;
   for (auto _ : state) {
      VK.UpdateDescriptorSets(s.dev->device, 2, w, 0, nullptr);
   }
   s.Stop();
}

BENCHMARK(BM_PipelineCacheHit)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_KeyHash)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SetRecycleAndLoad)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BareUpdate)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv)
{
   VKRBench_StartLavapipe();
   // The strings must match the registered function names. In each row the measured benchmark
   // comes first and its baseline second.
   return BenchRatio_Main(
       argc, argv,
       {
           {"pipeline-cache hit vs CityHash64 of the key", "BM_PipelineCacheHit", "BM_KeyHash"},
           {"set recycle and write of 4 textures and 2 CBs vs bare update", "BM_SetRecycleAndLoad",
            "BM_BareUpdate"},
       });
}
