// Cost of the blitter on lavapipe: a 256 x 256 filtered copy blit whose
// views, variants, pipeline and descriptors are all cached (the blit's
// state setters, its preparation and the draw) against the same quad drawn
// by a bare loop of bind pipeline, descriptor set and vertex buffer, then
// vkCmdDraw, in one command buffer, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "tools/testsupport/benchRatio.h"

namespace {

constexpr int64_t kBlitsPerBuffer = 4096;
const QELRenderOpsImage kSrc{1, 0, 0}, kDst{2, 0, 0};
const QELRenderOpsBox kBox{0, 0, 0, 256, 256, 1};

void Blit()
{
   VKR_Blit_QuadBlit(VKRenderer.device, &kSrc, &kDst, nullptr, VKR_BLIT_KIND_FILTERED, 0, 0, 255,
                     1, 0, &kBox, &kBox, nullptr);
}

// A renderer with two 256 x 256 surfaces and one blit made, so that every
// object of the copy exists.
bool Start()
{
   VKRTest_LavapipeSettings();
   if (!VKRenderer_Init()) {
      return false;
   }
   for (uint32_t sid : {1u, 2u}) {
      VKR_HostOps_DefineSurface(sid, SVGA3D_A8R8G8B8, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                                QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE,
                                0, 1, 1, 0, 0, 256, 256, 1, 1, 0);
   }
   Blit();
   return VKRenderer.device->encoder->current.pipeline != VK_NULL_HANDLE;
}

void Stop()
{
   if (VKRenderer.device != nullptr) {
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      VKR_HostOps_DestroySurface(1);
      VKR_HostOps_DestroySurface(2);
   }
   VKRenderer_Exit();
}

void BM_QuadBlitCopy(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no renderer or pipeline");
      Stop();
      return;
   }
   int64_t n = 0;
   for (auto _ : state) {
      Blit();
      if (++n % kBlitsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      }
   }
   Stop();
}

void BM_BareQuadLoop(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no renderer or pipeline");
      Stop();
      return;
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   const VKREncoderState &st = enc->current;
   // What the blit bound: its pipeline, the pixel stage's set, the vertex ring.
   const VkPipeline pipeline = st.pipeline;
   const VkPipelineLayout layout = st.pipelineLayout;
   const VkDescriptorSet set = st.descriptorSets[1];
   const VkBuffer vb = st.vertex.buffers[0];
   const VkDeviceSize offset = st.vertex.offsets[0];
   int64_t n = 0;
   for (auto _ : state) {
      VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      if (set != VK_NULL_HANDLE) {
         VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &set, 0,
                                  nullptr);
      }
      VK.CmdBindVertexBuffers(cmd, 0, 1, &vb, &offset);
      VK.CmdDraw(cmd, 4, 1, 0, 0);
      if (++n % kBlitsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         Blit();  // reopens rendering in a new buffer
      }
   }
   Stop();
}

BENCHMARK(BM_QuadBlitCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQuadLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
   VKRBench_StartLavapipe();
   return BenchRatio_Main(argc, argv,
                          {
                              {"256x256 cached copy blit vs bare bind-and-draw loop",
                               "BM_QuadBlitCopy", "BM_BareQuadLoop"},
                          });
}
