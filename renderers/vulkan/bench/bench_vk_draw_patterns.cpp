// The per-draw CPU cost of a draw on lavapipe for seven patterns of change
// between draws, each against a bare Vulkan loop that makes the calls the
// renderer has to make for that change and nothing more, in the same command
// buffers and submitted the same way (every 4096 draws).
//
// Two roads per pattern: the guest side (QELRenderOpsCall_DXDraw with the DX
// context record and dirty record the replay's DX handlers keep, through the
// render ops, Shim3D's state application and the draw host operation), and
// the host-op draw alone (VKR_Draw_Draw on the draw state and dirty record
// Shim3D derived for the same change).
//
// The scene: the test peer's vertex shader, a pixel shader that multiplies a
// sampled texel by cb0[0], a 64x64 target, two copies of the triangle in one
// vertex buffer, two constant buffers, two textures with a view each, one
// sampler, two blend states, and two DX contexts bound alike.
//
// Pattern      what changes before each draw   the calls the bare loop makes
// nothing      nothing                         vkCmdDraw
// vb-offset    vertex buffer 0's offset        vkCmdBindVertexBuffers, vkCmdDraw
// cbuffer      the pixel shader's cb0 (A/B)    vkAllocateDescriptorSets,
//                                              vkUpdateDescriptorSets (the
//                                              stage's set: cb0, t0, s0),
//                                              vkCmdBindDescriptorSets, vkCmdDraw
// texture      the pixel shader's t0 (A/B)     the same
// blend        the blend state (A/B; both      vkCmdBindPipeline, vkCmdDraw
//              pipelines made beforehand)
// context      the DX context (A/B, bound      vkCmdDraw
//              alike)
// everything   every dirty bit, no value       vkCmdDraw
//
// Iterations are chosen by wall time (a submission waits for lavapipe to
// draw); both times are reported, and the ratios of both are printed.
//
// The heap keeps what it is given back: lavapipe frees its command memory
// when a command buffer is reset, and with glibc's default thresholds the heap
// then sometimes trims and re-faults it, sometimes not, depending on where
// earlier allocations landed. That flipped a whole benchmark (the bare loops of
// the descriptor patterns most) between two costs about twice apart from run
// to run, so the program fixes the thresholds before anything allocates.
//
// Before timing, each side runs a few draws with every Vulkan entry point of
// the dispatch page wrapped, and the program prints the calls of two draws of
// each side, so that the table above can be checked against what the renderer
// makes (its extra calls are part of what it costs). The bare loops take their
// arguments (buffers, offsets, pipelines, layouts, descriptor writes) from the
// renderer's own draws of each variant. Those printed draws come before any
// submission has completed; later, the renderer takes a set of the layout
// whose submission has completed instead of allocating one, so in the timed
// loop its constant-buffer and texture draws make one call fewer than the
// bare loop (no vkAllocateDescriptorSets).
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelHost.h"
#include "public/qelConfig.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "renderers/vulkan/testsupport/vkrDrawPatterns.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "tools/testsupport/benchRatio.h"

namespace {

constexpr int64_t kDrawsPerBuffer = 4096;

// benchmark name -> the calls of its recorded draws (two, one per variant).
std::map<std::string, std::string> gRecorded;

// Runs `draw(i)` for a few draws, then records two more (one of each variant).
template <typename Draw> void Record(const std::string &name, Draw draw)
{
   for (int64_t i = 0; i < 4; i++) {
      draw(i);
   }
   std::string s;
   for (int64_t i = 4; i < 6; i++) {
      VKRCallRecorder_Begin();
      draw(i);
      s += (i == 4 ? "" : " | ") + VKRCallRecorder_Names(VKRCallRecorder_End());
   }
   gRecorded[name] = s;
}

using Scene = VKRDrawScene;
using Pattern = VKRDrawPattern;
constexpr Pattern kVertexOffset = VKR_DRAW_VERTEX_OFFSET;
constexpr Pattern kConstantBuffer = VKR_DRAW_CONSTANT_BUFFER;
constexpr Pattern kTexture = VKR_DRAW_TEXTURE;
constexpr Pattern kBlend = VKR_DRAW_BLEND;
constexpr uint32_t kNumPatterns = VKR_DRAW_NUM_PATTERNS;

uint32_t Change(Scene &s, Pattern p, int64_t n, QEL3dDXContextDirty *)
{
   return s.Change(p, n);
}

// ---- The guest side ----------------------------------------------------------

void BM_GuestDraw(benchmark::State &state)
{
   const Pattern p = Pattern(state.range(0));
   Scene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   auto draw = [&](int64_t n) {
      const uint32_t c = Change(scene, p, n, scene.dd.get());
      QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
   };
   Record("BM_GuestDraw/" + std::to_string(int(p)), draw);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   int64_t n = 0;
   for (auto _ : state) {
      draw(n);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

// ---- The host-op draw --------------------------------------------------------

// The host side of a pattern: for each of the two variants the draw state
// Shim3D derived for it and the dirty record the change left, taken from
// Shim3D's state application (the host-op draw runs on copies, so that the
// timing has the host operation alone).
struct HostSide {
   std::unique_ptr<Shim3DDrawState> states[2];
   std::unique_ptr<Shim3DDirtyState> dirty[2];
   std::unique_ptr<Shim3DDirtyState> work = std::make_unique<Shim3DDirtyState>();
   uint32_t cid[2] = {};
};

bool TakeHostSide(Scene &s, Pattern p, HostSide *h)
{
   for (uint32_t v = 0; v < 2; v++) {
      memset(s.dd.get(), 0, sizeof *s.dd);
      const uint32_t c = Change(s, p, v, s.dd.get());
      Shim3DContext *ctx = Shim3D_GetContext(uint32_t(s.cids[c]));
      if (ctx == nullptr) {
         return false;
      }
      Shim3D_ApplyDXState(ctx, s.dx[c].get(), s.dd.get());
      h->states[v] = std::make_unique<Shim3DDrawState>(*Shim3DContext_DrawState(ctx));
      h->dirty[v] = std::make_unique<Shim3DDirtyState>(*Shim3DContext_DirtyState(ctx));
      h->cid[v] = uint32_t(s.cids[c]);
      // The host operation takes the change in, as a draw does.
      VKR_Draw_Draw(uint32_t(s.cids[c]), Shim3DContext_DrawState(ctx),
                    Shim3DContext_DirtyState(ctx), 3, 0);
      memset(s.dd.get(), 0, sizeof *s.dd);
   }
   return true;
}

// The dirty record back as Shim3D left it, before each host-op draw (the
// draw clears the marks it takes): the whole record, sixteen bytes at a
// time. A plain assignment of the record compiles to a string move, whose
// start-up costs more than the copy itself at this size; either way the
// host op gets every byte of the record.
void RestoreDirty(Shim3DDirtyState *to, const Shim3DDirtyState *from)
{
   static_assert(std::is_trivially_copyable_v<Shim3DDirtyState> && sizeof *to % 8 == 0);
   auto *d = reinterpret_cast<uint8_t *>(to);
   const auto *s = reinterpret_cast<const uint8_t *>(from);
   size_t i = 0;
   for (; i + 16 <= sizeof *to; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
   }
   if (i < sizeof *to) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i)));
   }
}

void BM_HostDraw(benchmark::State &state)
{
   const Pattern p = Pattern(state.range(0));
   Scene scene;
   HostSide h;
   if (!scene.Start() || !TakeHostSide(scene, p, &h)) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   auto draw = [&](int64_t n) {
      const uint32_t v = uint32_t(n & 1);
      RestoreDirty(h.work.get(), h.dirty[v].get());
      VKR_Draw_Draw(h.cid[v], h.states[v].get(), h.work.get(), 3, 0);
   };
   Record("BM_HostDraw/" + std::to_string(int(p)), draw);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   int64_t n = 0;
   for (auto _ : state) {
      draw(n);
      if (++n % kDrawsPerBuffer == 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
   }
   scene.Stop();
}

// ---- The bare loops ----------------------------------------------------------

// The arguments of the renderer's own calls in one draw of a pattern, taken
// by wrapping the four entry points whose arguments a bare loop replays.
struct Captured {
   VkBuffer vb = VK_NULL_HANDLE;
   VkDeviceSize vbOffset = 0;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   uint32_t firstSet = 0, setCount = 0;
   std::vector<uint32_t> dynamicOffsets;
   VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
   std::vector<VkWriteDescriptorSet> writes;
   std::vector<std::vector<VkDescriptorBufferInfo>> buffers;
   std::vector<std::vector<VkDescriptorImageInfo>> images;
   std::vector<std::vector<VkBufferView>> texelViews;
};
Captured gCap;
bool gCapturing = false;
PFN_vkCmdBindVertexBuffers gBindVB;
PFN_vkCmdBindPipeline gBindPipeline;
PFN_vkCmdBindDescriptorSets gBindSets;
PFN_vkUpdateDescriptorSets gUpdateSets;
PFN_vkAllocateDescriptorSets gAllocSets;

void VKAPI_PTR CapBindVB(VkCommandBuffer c, uint32_t first, uint32_t n, const VkBuffer *b,
                         const VkDeviceSize *o)
{
   if (gCapturing && first == 0 && n >= 1) {
      gCap.vb = b[0];
      gCap.vbOffset = o[0];
   }
   gBindVB(c, first, n, b, o);
}
void VKAPI_PTR CapBindPipeline(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipeline p)
{
   if (gCapturing && bp == VK_PIPELINE_BIND_POINT_GRAPHICS) {
      gCap.pipeline = p;
   }
   gBindPipeline(c, bp, p);
}
void VKAPI_PTR CapBindSets(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipelineLayout l,
                           uint32_t first, uint32_t n, const VkDescriptorSet *s, uint32_t nd,
                           const uint32_t *d)
{
   if (gCapturing && n >= 1) {
      gCap.layout = l;
      gCap.firstSet = first;
      gCap.setCount = n;
      gCap.dynamicOffsets.assign(d, d + nd);
   }
   gBindSets(c, bp, l, first, n, s, nd, d);
}
VkResult VKAPI_PTR CapAllocSets(VkDevice dev, const VkDescriptorSetAllocateInfo *info,
                                VkDescriptorSet *sets)
{
   if (gCapturing && info->descriptorSetCount >= 1) {
      gCap.setLayout = info->pSetLayouts[0];
   }
   return gAllocSets(dev, info, sets);
}
void VKAPI_PTR CapUpdateSets(VkDevice dev, uint32_t n, const VkWriteDescriptorSet *w, uint32_t nc,
                             const VkCopyDescriptorSet *cp)
{
   if (gCapturing) {
      for (uint32_t i = 0; i < n; i++) {
         VkWriteDescriptorSet x = w[i];
         x.pNext = nullptr;
         const uint32_t k = x.descriptorCount;
         gCap.buffers.emplace_back(x.pBufferInfo ? x.pBufferInfo : nullptr,
                                   x.pBufferInfo ? x.pBufferInfo + k : nullptr);
         gCap.images.emplace_back(x.pImageInfo ? x.pImageInfo : nullptr,
                                  x.pImageInfo ? x.pImageInfo + k : nullptr);
         gCap.texelViews.emplace_back(x.pTexelBufferView ? x.pTexelBufferView : nullptr,
                                      x.pTexelBufferView ? x.pTexelBufferView + k : nullptr);
         gCap.writes.push_back(x);
      }
   }
   gUpdateSets(dev, n, w, nc, cp);
}

template <typename Draw> Captured CaptureDraw(Draw draw)
{
   gCap = {};
   QELHost_MemProtect(&VK, sizeof VK, false);
   gBindVB = VK.CmdBindVertexBuffers;
   gBindPipeline = VK.CmdBindPipeline;
   gBindSets = VK.CmdBindDescriptorSets;
   gUpdateSets = VK.UpdateDescriptorSets;
   gAllocSets = VK.AllocateDescriptorSets;
   VK.CmdBindVertexBuffers = CapBindVB;
   VK.CmdBindPipeline = CapBindPipeline;
   VK.CmdBindDescriptorSets = CapBindSets;
   VK.UpdateDescriptorSets = CapUpdateSets;
   VK.AllocateDescriptorSets = CapAllocSets;
   QELHost_MemProtect(&VK, sizeof VK, true);
   gCapturing = true;
   draw();
   gCapturing = false;
   QELHost_MemProtect(&VK, sizeof VK, false);
   VK.CmdBindVertexBuffers = gBindVB;
   VK.CmdBindPipeline = gBindPipeline;
   VK.CmdBindDescriptorSets = gBindSets;
   VK.UpdateDescriptorSets = gUpdateSets;
   VK.AllocateDescriptorSets = gAllocSets;
   QELHost_MemProtect(&VK, sizeof VK, true);
   Captured c = std::move(gCap);
   for (size_t i = 0; i < c.writes.size(); i++) {
      c.writes[i].pBufferInfo = c.buffers[i].empty() ? nullptr : c.buffers[i].data();
      c.writes[i].pImageInfo = c.images[i].empty() ? nullptr : c.images[i].data();
      c.writes[i].pTexelBufferView = c.texelViews[i].empty() ? nullptr : c.texelViews[i].data();
   }
   return c;
}

// The bare loop of a pattern, on the objects the renderer's own draws of
// each variant used:
//  nothing, context switch, everything dirty: vkCmdDraw;
//  vertex offset: vkCmdBindVertexBuffers (the variant's offset), vkCmdDraw;
//  constant buffer, texture: a fresh set of the stage's layout
//    (vkAllocateDescriptorSets from a pool of the loop's own, reset with each
//    submission), vkUpdateDescriptorSets with the renderer's writes for the
//    variant, vkCmdBindDescriptorSets, vkCmdDraw;
//  blend state: vkCmdBindPipeline (the variant's pipeline), vkCmdDraw.
void BM_BareLoop(benchmark::State &state)
{
   const Pattern p = Pattern(state.range(0));
   Scene scene;
   if (!scene.Start()) {
      state.SkipWithError("no renderer, guest shaders or pipeline");
      scene.Stop();
      return;
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   // Draws 2 and 3 of the pattern are in the steady state.
   Captured cap[2];
   for (int64_t n = 0; n < 4; n++) {
      const uint32_t c = Change(scene, p, n, scene.dd.get());
      Captured k = CaptureDraw([&] {
         QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
      });
      if (n >= 2) {
         cap[n & 1] = std::move(k);
      }
   }
   const bool rebindVertex = p == kVertexOffset;
   const bool writeSets = p == kConstantBuffer || p == kTexture;
   const bool bindPipeline = p == kBlend;
   if ((rebindVertex && (cap[0].vb == VK_NULL_HANDLE || cap[1].vb == VK_NULL_HANDLE)) ||
       (writeSets && (cap[0].writes.empty() || cap[0].setLayout == VK_NULL_HANDLE ||
                      cap[1].writes.empty() || cap[1].setLayout == VK_NULL_HANDLE)) ||
       (bindPipeline && (cap[0].pipeline == VK_NULL_HANDLE || cap[1].pipeline == VK_NULL_HANDLE))) {
      state.SkipWithError("the renderer's draws did not make the calls the bare loop replays");
      scene.Stop();
      return;
   }
   VkDevice device = VKRenderer.device->device;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   if (writeSets) {
      std::map<VkDescriptorType, uint32_t> counts;
      for (const Captured &c : cap) {
         for (const VkWriteDescriptorSet &w : c.writes) {
            counts[w.descriptorType] += w.descriptorCount;
         }
      }
      std::vector<VkDescriptorPoolSize> sizes;
      for (auto [type, count] : counts) {
         sizes.push_back({type, count * uint32_t(kDrawsPerBuffer + 16)});
      }
      VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = uint32_t(kDrawsPerBuffer + 16);
      pi.poolSizeCount = uint32_t(sizes.size());
      pi.pPoolSizes = sizes.data();
      if (VK.CreateDescriptorPool(device, &pi, VK.allocator, &pool) != VK_SUCCESS) {
         state.SkipWithError("no descriptor pool");
         scene.Stop();
         return;
      }
   }
   auto draw = [&](int64_t n) {
      Captured &c = cap[n & 1];
      VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
      if (rebindVertex) {
         VK.CmdBindVertexBuffers(cmd, 0, 1, &c.vb, &c.vbOffset);
      }
      if (writeSets) {
         VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
         ai.descriptorPool = pool;
         ai.descriptorSetCount = 1;
         ai.pSetLayouts = &c.setLayout;
         VkDescriptorSet set = VK_NULL_HANDLE;
         VK.AllocateDescriptorSets(device, &ai, &set);
         for (VkWriteDescriptorSet &w : c.writes) {
            w.dstSet = set;
         }
         VK.UpdateDescriptorSets(device, uint32_t(c.writes.size()), c.writes.data(), 0, nullptr);
         VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, c.layout, c.firstSet, 1,
                                  &set, uint32_t(c.dynamicOffsets.size()),
                                  c.dynamicOffsets.data());
      }
      if (bindPipeline) {
         VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, c.pipeline);
      }
      VK.CmdDraw(cmd, 3, 1, 0, 0);
   };
   // A submission: the loop's sets are free again, and the renderer reopens
   // rendering and binds everything in the new command buffer.
   auto submit = [&] {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      if (pool != VK_NULL_HANDLE) {
         VK.ResetDescriptorPool(device, pool, 0);
      }
      Scene::MarkAll(scene.dd.get());
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   };
   submit();
   Record("BM_BareLoop/" + std::to_string(int(p)), draw);
   submit();
   int64_t n = 0;
   for (auto _ : state) {
      draw(n);
      if (++n % kDrawsPerBuffer == 0) {
         submit();
      }
   }
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   if (pool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(device, pool, VK.allocator);
   }
   scene.Stop();
}

void Patterns(benchmark::internal::Benchmark *b)
{
   for (int64_t p = 0; p < kNumPatterns; p++) {
      b->Arg(p);
   }
}

BENCHMARK(BM_GuestDraw)->Apply(Patterns)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HostDraw)->Apply(Patterns)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BareLoop)->Apply(Patterns)->UseRealTime()->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv)
{
   mallopt(M_TRIM_THRESHOLD, 1 << 30);
   mallopt(M_MMAP_THRESHOLD, 32 << 20);
   VKRBench_StartLavapipe();
   VKRTest_LavapipeSettings();
   std::vector<BenchRatio> ratios;
   for (uint32_t p = 0; p < kNumPatterns; p++) {
      const std::string arg = "/" + std::to_string(p) + "/real_time";
      ratios.push_back({std::string("guest DXDraw, ") + VKRDrawPattern_Name(Pattern(p)) + " vs bare loop",
                        "BM_GuestDraw" + arg, "BM_BareLoop" + arg, true});
      ratios.push_back({std::string("host-op draw, ") + VKRDrawPattern_Name(Pattern(p)) + " vs bare loop",
                        "BM_HostDraw" + arg, "BM_BareLoop" + arg, true});
   }
   const int rc = BenchRatio_Main(argc, argv, ratios);
   for (uint32_t p = 0; p < kNumPatterns; p++) {
      const std::string arg = "/" + std::to_string(p);
      std::printf("calls, %s (two draws):\n", VKRDrawPattern_Name(Pattern(p)));
      for (const char *side : {"BM_GuestDraw", "BM_HostDraw", "BM_BareLoop"}) {
         auto it = gRecorded.find(side + arg);
         if (it != gRecorded.end()) {
            std::printf("  %-13s %s\n", side, it->second.c_str());
         }
      }
   }
   return rc;
}
