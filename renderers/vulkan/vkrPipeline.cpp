// Graphics and compute pipelines and the pipeline cache.
#include "renderers/vulkan/vkrPipeline.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "lib/lrucache/lrucache.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelSameBytes.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderPass.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"

// Turns a VKRPipelineKey into a Vulkan pipeline and its layout, and keeps graphics results in an
// LRU cache. A lookup tries the cheapest match first: the blend inputs, then the blend bytes in
// the memo, then the whole key through its hash, and only then builds. Evicted entries go to a
// pending list, because the GPU may still be using them. The memo points at keys the cache owns,
// so it must be emptied before any entry leaves the cache. Evictions reach the cache through
// VKRenderer.pipelineCache. Compute pipelines bypass the cache and belong to their caller.
QELSTAT_DEFINE_TIMER(VKR_Pipeline_Create);
QELSTAT_DEFINE_TIMER(VKR_ComputePipeline_Create);

namespace {

struct Entry {
   VkPipelineLayout layout;
   VkPipeline pipeline;
   // Valid while the entry is in the table. The copy on the pending list keeps this pointer after
   // the key is freed, so only the two handles may be used there.
   const VKRPipelineKey *key; // the cache's copy of the key
};

}  // namespace

// The hashes of the last keys looked up: a draw that binds one of the few
// pipelines it alternates between compares its key with these instead of
// hashing it again (the lookup itself is the same).
inline constexpr uint32_t VKR_RECENT_PIPELINE_KEYS = 4;
struct VKRRecentPipelineKey {
   VKRPipelineKey key;
   uint64_t hash;
   // Needed because the cache starts out zeroed: without it an unused slot would match an all-zero
   // key and hand out 0 as its hash.
   bool valid;
};

// The pipelines last looked up through one key (the owner) while nothing
// but its blend part was written: each with its blend part, the cache's
// copy of its key and, once a lookup through the memo found it, its slot in
// the cache's table (a lookup by slot moves it as one by key does). The
// rest of every one is the owner's rest as the last full lookup through it
// found it. Entries leave the LRU only when an insertion evicts, a shader
// is evicted or the cache goes: each of those empties this. An entry whose
// blend part was written from blend inputs keeps them, with the count of
// blend states released then: while no blend state is released, the state
// at that address is the same object, and the same inputs write the same
// blend part.
inline constexpr uint32_t VKR_BLEND_MEMO_ENTRIES = 4;
inline constexpr size_t VKR_BLEND_PART_BYTES =
   VKR_PIPELINE_KEY_BLEND_END - VKR_PIPELINE_KEY_BLEND_BEGIN;
inline constexpr uint32_t VKR_BLEND_MEMO_NO_SLOT = 0xFFFFFFFFu;
struct VKRBlendMemoEntry {
   // The key's bytes from VKR_PIPELINE_KEY_BLEND_BEGIN to VKR_PIPELINE_KEY_BLEND_END. Whatever
   // VKR_Pipeline_SetBlendState writes must lie in that range, or a memo match would miss a
   // change.
   uint8_t blend[VKR_BLEND_PART_BYTES];
   // Borrowed from the cache and freed with its entry, which is why an eviction has to empty the
   // memo first.
   const VKRPipelineKey *stored;
   uint64_t hash;
   uint32_t slot; // VKR_BLEND_MEMO_NO_SLOT until a lookup through the memo
   // False for an entry that was noted from a key alone; such an entry can be matched by its blend
   // bytes but not by inputs.
   bool hasInputs;
   VKRBlendInputs inputs;
   uint64_t blendReleases;
};
struct VKRBlendMemo {
   // Only compared as an address, never read through. A caller that reuses a key object for other
   // contents must go through VKR_Pipeline_GetOrCreate, which starts the memo again.
   const VKRPipelineKey *owner;
   uint32_t count;
   // The slot the next note overwrites. It wraps after four, so the oldest note is the one
   // replaced.
   uint32_t next;
   VKRBlendMemoEntry entries[VKR_BLEND_MEMO_ENTRIES];
};

struct VKRPipelineCache {
   VKRDevice *dev;
   LRUCache *cache;
   // Held by pointer because the struct comes from zeroed raw memory, where no constructor runs.
   std::vector<Entry> *pendingDestroy;
   VKRRecentPipelineKey recent[VKR_RECENT_PIPELINE_KEYS];
   uint32_t nextRecent;
   VKRBlendMemo memo;
};

namespace {

LogThrottle gStreamThrottle;

// Hashes the raw bytes, padding included, as KeyEqual compares them. Keys must therefore be zeroed
// before they are filled, or equal states would hash and compare as different.
uint64_t KeyHash(const void *key)
{
   return CityHash64(key, sizeof(VKRPipelineKey));
}

bool KeyEqual(const void *a, const void *b)
{
   // The blend memo looks entries up by the cache's own copy.
   return a == b || memcmp(a, b, sizeof(VKRPipelineKey)) == 0;
}

// The LRU's callback has no context: the cache is the renderer's.
void EntryFree(void *key, void *value)
{
   auto *e = static_cast<Entry *>(value);
   VKRPipelineCache *pc = VKRenderer.pipelineCache;
   VERIFY(pc != nullptr);
   // Copied out before the entry is freed. The Vulkan handles live on in this list because
   // recorded commands may still refer to them.
   pc->pendingDestroy->push_back(*e);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, key);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, e);
}

// Logs the failure and returns in normal builds, so callers still have to clean up and report it.
// A debug build panics here instead.
void CreateFailed(const char *what, VkResult r)
{
   Log("Vulkan Renderer: %s failed (%d)\n", what, r);
#if QEL_BUILD_DEBUG
   Panic("Vulkan Renderer: %s failed (%d)\n", what, r);
#endif
}

// Indexed by shader type, which is not the order of the pipeline: 0 vertex, 1 pixel, 2 geometry, 3
// hull, 4 domain.
constexpr VkShaderStageFlagBits kStageBits[VKR_NUM_GRAPHICS_STAGES] = {
   VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
};

// For a target that keeps its alpha in a colour channel: the destination alpha has to be read as
// destination colour. Other factors, source alpha among them, pass unchanged.
VkBlendFactor DstAlphaToColor(uint8_t f)
{
   if (f == VK_BLEND_FACTOR_DST_ALPHA) return VK_BLEND_FACTOR_DST_COLOR;
   if (f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA) return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
   return static_cast<VkBlendFactor>(f);
}

// For a target without alpha, whose destination alpha counts as 1. DST_ALPHA becomes ONE and one
// minus it becomes ZERO. The saturate factor is min(source alpha, 1 - 1) for colour, which is ZERO
// as well.
uint8_t NoDstAlpha(uint8_t f)
{
   if (f == VK_BLEND_FACTOR_DST_ALPHA) return VK_BLEND_FACTOR_ONE;
   if (f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA || f == VK_BLEND_FACTOR_SRC_ALPHA_SATURATE) {
      return VK_BLEND_FACTOR_ZERO;
   }
   return f;
}

}  // namespace

// Writes the blend part of the key and nothing else. Bit i of each mask stands for colour target
// i. A target in both rewrite masks is treated as alpha-only, and a null blend state ignores the
// masks.
void VKR_Pipeline_SetBlendState(VKRPipelineKey *key, const VKRBlendState *blend,
                                uint8_t noAlphaMask, uint8_t alphaOnlyMask, uint8_t writtenMask,
                                uint32_t attachmentCount)
{
   key->colorAttachmentCount = static_cast<uint8_t>(attachmentCount);
   if (blend == nullptr) {
      // No blend state: plain writes, no logic op.
      key->logicOpEnable = 0;
      key->logicOp = 0;
      for (VKRBlendAttachmentKey &r : key->blend) {
         r = {};
         // All four channels, red in bit 0 to alpha in bit 3.
         r.writeMask = 0xF;
      }
      return;
   }
   key->logicOpEnable = blend->logicOpEnable;
   key->logicOp = blend->logicOp;
   // The rewrites matter only for targets that the shader writes, so a flagged but unwritten
   // target still allows the quick copy.
   if (((noAlphaMask | alphaOnlyMask) & writtenMask) == 0) {
      // No written target to rewrite: the blend state's records, plain
      // writes where the shader writes nothing (two records at a time, each
      // taken whole or not by a mask).
      using Pair = uint64_t __attribute__((vector_size(16)));
      static_assert(sizeof(VKRBlendAttachmentKey) == sizeof(uint64_t) &&
                    sizeof key->blend == 4 * sizeof(Pair));
      constexpr uint64_t kPlainWrite = uint64_t{0xF} << 56; // writeMask, the last byte
      static_assert(offsetof(VKRBlendAttachmentKey, writeMask) == 7 &&
                    std::endian::native == std::endian::little);
      constexpr uint64_t kAll = ~uint64_t{0};
      // Indexed by two bits of writtenMask, the low bit for the first record of the pair. With
      // writtenMask 0x05 the first two pairs both use entry 1: targets 0 and 2 are taken from the
      // blend state, 1 and 3 become plain writes.
      static constexpr Pair kTaken[4] = {{0, 0}, {kAll, 0}, {0, kAll}, {kAll, kAll}};
      const Pair plain = {kPlainWrite, kPlainWrite};
      const auto *from = reinterpret_cast<const uint8_t *>(blend->targets);
      auto *to = reinterpret_cast<uint8_t *>(key->blend);
#pragma GCC unroll 4
      for (uint32_t i = 0; i < 4; i++) {
         Pair r;
         // Copied through memcpy since neither array is known to have the vector's 16-byte
         // alignment.
         memcpy(&r, from + i * sizeof r, sizeof r);
         const Pair m = kTaken[(writtenMask >> (2 * i)) & 3u];
         r = (r & m) | (plain & ~m);
         memcpy(to + i * sizeof r, &r, sizeof r);
      }
      return;
   }
   for (uint32_t i = 0; i < VKR_MAX_COLOR_TARGETS; i++) {
      VKRBlendAttachmentKey &r = key->blend[i];
      const uint8_t bit = static_cast<uint8_t>(1u << i);
      // An unwritten target gets one fixed record, so blend states that differ only there lead to
      // the same key and share a pipeline.
      if ((writtenMask & bit) == 0) {
         r = {};
         r.writeMask = 0xF;
         continue;
      }
      r = blend->targets[i];
      if (alphaOnlyMask & bit) {
         // The guest's alpha write bit now governs the whole target: a mask of 0x8 becomes 0xF,
         // while 0x7, which leaves alpha out, becomes 0.
         r.writeMask = (r.writeMask & 0x8) ? 0xF : 0;
         // The colour equation takes over the alpha equation. These copies have to precede the
         // line that clears the alpha fields.
         r.colorOp = r.alphaOp;
         r.srcColor = static_cast<uint8_t>(DstAlphaToColor(r.srcAlpha));
         r.dstColor = static_cast<uint8_t>(DstAlphaToColor(r.dstAlpha));
         // Zero means factor ZERO and operation ADD in Vulkan, one fixed value for an alpha
         // equation that no longer matters.
         r.srcAlpha = r.dstAlpha = r.alphaOp = 0;
      } else if (noAlphaMask & bit) {
         r.srcColor = NoDstAlpha(r.srcColor);
         r.dstColor = NoDstAlpha(r.dstColor);
         r.srcAlpha = NoDstAlpha(r.srcAlpha);
         r.dstAlpha = NoDstAlpha(r.dstAlpha);
      }
   }
}

// Picks a line mode that Vulkan allows with the rest of the state. The numbers are Vulkan's: 0
// default, 1 rectangular, 2 Bresenham, 3 smooth rectangular.
VKRLineState VKR_Pipeline_LineState(const VKRLineStateInput &in)
{
   uint8_t m = in.mode;
   // Rectangular is chosen only where it can keep the stipple; otherwise the default mode is the
   // fallback.
   const uint8_t fallback = in.stippled && in.stippledRectangularLines ? 1 : 0;
   bool changed = false;
   // For example, mode 2 with multisampling becomes 1 if lines are stippled and the device can
   // stipple rectangular lines, else 0. On llvmpipe it stays 2 unless the next test changes it.
   if (m == 2 && in.multisampled && !in.llvmpipe) {
      m = fallback;
      changed = true;
   }
   // Vulkan forbids Bresenham and smooth lines together with sample shading or alpha to coverage.
   if ((m == 3 || (m == 2 && !changed)) && in.sampleShadingOrAlphaToCoverage) {
      m = fallback;
   }
   // Mode 0 without stipple is what Vulkan does unasked, so no structure is needed. Stippling in
   // mode 0 requires both strict lines and stippled rectangular lines, so without them the stipple
   // is dropped.
   const bool chained = m != 0 || (in.stippled && in.strictLines && in.stippledRectangularLines);
   return {m, chained};
}

// Lists the state that the command buffer must set before a draw, and returns how many entries
// were written. `out` needs room for every state that can be listed.
uint32_t VKR_Pipeline_DynamicStates(bool extendedDynamicState, bool lineRasterization,
                                    VkDynamicState *out)
{
   uint32_t n = 0;
   if (extendedDynamicState) {
      // With these two dynamic, Vulkan ignores the cull mode and front face stored in the
      // pipeline; without them the key's values apply.
      out[n++] = VK_DYNAMIC_STATE_CULL_MODE_EXT;
      out[n++] = VK_DYNAMIC_STATE_FRONT_FACE_EXT;
   }
   for (VkDynamicState s : {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                            VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_DEPTH_BIAS,
                            VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                            VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE}) {
      out[n++] = s;
   }
   if (lineRasterization) {
      out[n++] = VK_DYNAMIC_STATE_LINE_STIPPLE_EXT;
   }
   return n;
}

// Counts up to the last stage with a real layout, and at least 1. If only the pixel stage, type 1,
// has one, the count is 2 and set 0 is a gap.
uint32_t VKR_Pipeline_SetCount(const VKRPipelineKey *key, VkDescriptorSetLayout empty)
{
   uint32_t count = 1;
   for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      if (key->setLayouts[s] != empty && key->setLayouts[s] != VK_NULL_HANDLE) {
         count = s + 1;
      }
   }
   return count;
}

// The set number equals the shader type, so shaders must be translated with that numbering. The
// caller owns the returned layout; null means creation failed.
VkPipelineLayout VKR_Pipeline_BuildLayout(VKRDevice *dev, const VKRPipelineKey *key)
{
   VkDescriptorSetLayout sets[VKR_NUM_GRAPHICS_STAGES];
   const uint32_t n = VKR_Pipeline_SetCount(key, dev->emptyDescriptorSetLayout);
   for (uint32_t s = 0; s < n; s++) {
      // Sets below the count still need a valid handle, so a stage without a layout gets the
      // device's empty one.
      sets[s] = key->setLayouts[s] != VK_NULL_HANDLE ? key->setLayouts[s]
                                                     : dev->emptyDescriptorSetLayout;
   }
   VkPushConstantRange ranges[VKR_NUM_GRAPHICS_STAGES];
   uint32_t nr = 0;
   for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      // One range per stage, which keeps to Vulkan's rule that no two ranges may name the same
      // stage.
      if ((key->pushConstantStages >> s) & 1) {
         ranges[nr++] = {static_cast<VkShaderStageFlags>(kStageBits[s]),
                         key->pushConstantRanges[s].offset, key->pushConstantRanges[s].size};
      }
   }
   VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   ci.setLayoutCount = n;
   ci.pSetLayouts = sets;
   ci.pushConstantRangeCount = nr;
   ci.pPushConstantRanges = nr != 0 ? ranges : nullptr;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkResult r = VK.CreatePipelineLayout(dev->device, &ci, VK.allocator, &layout);
   if (r != VK_SUCCESS) {
      CreateFailed("vkCreatePipelineLayout", r);
      return VK_NULL_HANDLE;
   }
   return layout;
}

// Builds without touching the cache. The create structures point at one another and at local
// arrays, so all of them must stay alive in this function until the create call. On failure it
// returns null and leaves the layout to the caller.
VkPipeline VKR_Pipeline_Build(VKRDevice *dev, const VKRPipelineKey *key, VkRenderPass renderPass,
                              VkPipelineLayout layout)
{
   // 1. Stages: vertex, hull, domain, geometry, pixel.
   VkPipelineShaderStageCreateInfo stages[VKR_NUM_GRAPHICS_STAGES];
   uint32_t ns = 0;
   for (uint32_t type : {0u, 3u, 4u, 2u, 1u}) {
      if (key->shaderModules[type] == VK_NULL_HANDLE) {
         continue;
      }
      // Hull and domain modules without control points are left out, in step with the null
      // tessellation state further down. Vulkan wants both stages and that state, or none of them.
      if ((type == 3 || type == 4) && key->patchControlPoints == 0) {
         continue;
      }
      stages[ns++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                      kStageBits[type], key->shaderModules[type], "main", nullptr};
   }
   // 2. Vertex input.
   VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   vi.vertexBindingDescriptionCount = key->vertexBindingCount;
   vi.pVertexBindingDescriptions = key->vertexBindings;
   vi.vertexAttributeDescriptionCount = key->vertexAttributeCount;
   vi.pVertexAttributeDescriptions = key->vertexAttributes;
   VkVertexInputBindingDivisorDescriptionEXT divisors[VKR_MAX_VERTEX_BINDINGS];
   VkPipelineVertexInputDivisorStateCreateInfoEXT divisorState{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT};
   // Without the extension, Vulkan advances instance data by one element per instance.
   if (dev->ext.vertexAttributeDivisor) {
      uint32_t nd = 0;
      for (uint32_t i = 0; i < key->vertexBindingCount && i < VKR_MAX_VERTEX_BINDINGS; i++) {
         const VkVertexInputBindingDescription &b = key->vertexBindings[i];
         if (b.inputRate == VK_VERTEX_INPUT_RATE_INSTANCE && b.binding < VKR_MAX_VERTEX_BINDINGS) {
            // The divisor is found by binding number, not by position: if vertexBindings[0] has
            // binding 3, instanceDivisors[3] is used.
            divisors[nd++] = {b.binding, key->instanceDivisors[b.binding]};
         }
      }
      // Vulkan does not accept this structure with a count of zero, so it is linked only when
      // there is a divisor.
      if (nd != 0) {
         divisorState.vertexBindingDivisorCount = nd;
         divisorState.pVertexBindingDivisors = divisors;
         vi.pNext = &divisorState;
      }
   }
   // 3-4. Input assembly and tessellation.
   VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   ia.topology = static_cast<VkPrimitiveTopology>(key->topology);
   ia.primitiveRestartEnable = key->primitiveRestart;
   VkPipelineTessellationStateCreateInfo ts{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
   ts.patchControlPoints = key->patchControlPoints;
   // 5. Viewports.
   VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   // Only the counts are fixed in the pipeline. The viewports and scissors are dynamic, so their
   // pointers stay null.
   vp.viewportCount = vp.scissorCount = key->viewportCount;
   // 6-7. Rasterization.
   VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   rs.rasterizerDiscardEnable = key->rasterizerDiscard;
   rs.polygonMode = static_cast<VkPolygonMode>(key->polygonMode);
   rs.cullMode = key->cullMode;
   rs.frontFace = static_cast<VkFrontFace>(key->frontFace);
   rs.depthBiasEnable = key->depthBiasEnable;
   // Points at the pNext field to fill next. Each optional structure is stored through it and then
   // offers its own pNext, so any subset makes an unbroken chain.
   const void **next = &rs.pNext;
   VkPipelineRasterizationDepthClipStateCreateInfoEXT clip{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT};
   if (dev->depthClipEnable) {
      // Here clipping has its own switch, so clamping can stay on and the key decides about
      // clipping alone.
      rs.depthClampEnable = VK_TRUE;
      clip.depthClipEnable = key->depthClipEnable;
      *next = &clip;
      next = &clip.pNext;
   } else {
      // Without the separate switch, Vulkan clips exactly when clamping is off, so the key's value
      // is inverted: clip enabled gives clamp disabled.
      rs.depthClampEnable = key->depthClipEnable ? VK_FALSE : VK_TRUE;
   }
   VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
   // 0 is Vulkan's default, the first vertex, and needs no structure.
   if (key->provokingVertex != 0) {
      provoking.provokingVertexMode = static_cast<VkProvokingVertexModeEXT>(key->provokingVertex);
      *next = &provoking;
      next = &provoking.pNext;
   }
   VkPipelineRasterizationStateStreamCreateInfoEXT stream{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_STREAM_CREATE_INFO_EXT};
   // Stream 0 is what Vulkan rasterizes by default. If the device cannot select another stream,
   // the message is logged and the pipeline is still built, for stream 0.
   if (key->rasterizationStream >= 1 && key->rasterizationStream <= 254) {
      if (dev->ext.transformFeedback && dev->xfbProps.transformFeedbackRasterizationStreamSelect) {
         stream.rasterizationStream = key->rasterizationStream;
         *next = &stream;
         next = &stream.pNext;
      } else {
         LogThrottled(&gStreamThrottle, "Vulkan Renderer: transformFeedbackRasterizationStreamSelect "
                                        "not supported by Vulkan driver.\n");
      }
   }
   // Counts as multisampled if either the rasterizer or the attachments have several samples,
   // since with mixed samples the two differ.
   const bool multisampled = key->sampleCount > 1 || key->attachmentSamples > 1;
   const VKRLineState line = VKR_Pipeline_LineState(
      {key->lineRasterizationMode, key->stippledLineEnable != 0, multisampled, dev->vendor.llvmpipe,
       key->sampleShadingEnable != 0 || key->alphaToCoverageEnable != 0,
       dev->lineFeatures.stippledRectangularLines != 0, dev->props.limits.strictLines != 0});
   VkPipelineRasterizationLineStateCreateInfoEXT lineState{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
   if (line.chained && dev->ext.lineRasterization) {
      lineState.lineRasterizationMode = static_cast<VkLineRasterizationModeEXT>(line.mode);
      lineState.stippledLineEnable = key->stippledLineEnable;
      // The factor and pattern are only fillers: line stipple is a dynamic state under the same
      // extension check, so the command buffer supplies the real values.
      lineState.lineStippleFactor = 1;
      lineState.lineStipplePattern = 0;
      *next = &lineState;
      next = &lineState.pNext;
   }
   // 8. Multisample.
   VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   // A key with a sample count of 0 means one sample; Vulkan has no zero count.
   ms.rasterizationSamples =
      static_cast<VkSampleCountFlagBits>(key->sampleCount != 0 ? key->sampleCount : 1);
   ms.sampleShadingEnable = key->sampleShadingEnable;
   // Applies when sample shading is enabled, and then asks for a shader run for every sample.
   ms.minSampleShading = 1.0f;
   // Points into the key, which must therefore outlive the create call.
   ms.pSampleMask = &key->sampleMask;
   ms.alphaToCoverageEnable = key->alphaToCoverageEnable;
   VkSampleLocationEXT locations[64];
   VkPipelineSampleLocationsStateCreateInfoEXT sl{
      VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
   // Reached when the key's positions are not the standard ones or the centre is forced. Each
   // sample is then put in the middle of the pixel, so all samples of a pixel test the same point.
   if (dev->ext.sampleLocations && key->sampleCount > 1 &&
       (!key->standardSamplePositions || key->forceCenterSamplePositions)) {
      const uint32_t n = std::min<uint32_t>(key->sampleCount, 64);
      for (uint32_t i = 0; i < n; i++) {
         locations[i] = {0.5f, 0.5f};
      }
      sl.sampleLocationsEnable = VK_TRUE;
      sl.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
      sl.sampleLocationsInfo.sampleLocationsPerPixel = ms.rasterizationSamples;
      sl.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
      sl.sampleLocationsInfo.sampleLocationsCount = n;
      sl.sampleLocationsInfo.pSampleLocations = locations;
      ms.pNext = &sl;
   }
   // 9-10. Depth-stencil and colour blend.
   VkPipelineDepthStencilStateCreateInfo ds = key->depthStencil;
   // The key embeds a whole Vulkan structure, and whatever pointer it carries is dropped here so
   // that the driver does not follow it.
   ds.pNext = nullptr;
   VkPipelineColorBlendAttachmentState attachments[VKR_MAX_COLOR_TARGETS];
   const uint32_t na = std::min<uint32_t>(key->colorAttachmentCount, VKR_MAX_COLOR_TARGETS);
   for (uint32_t i = 0; i < na; i++) {
      const VKRBlendAttachmentKey &b = key->blend[i];
      attachments[i] = {b.enable,
                        static_cast<VkBlendFactor>(b.srcColor),
                        static_cast<VkBlendFactor>(b.dstColor),
                        static_cast<VkBlendOp>(b.colorOp),
                        static_cast<VkBlendFactor>(b.srcAlpha),
                        static_cast<VkBlendFactor>(b.dstAlpha),
                        static_cast<VkBlendOp>(b.alphaOp),
                        b.writeMask};
   }
   VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   cb.logicOpEnable = key->logicOpEnable;
   cb.logicOp = static_cast<VkLogicOp>(key->logicOp);
   cb.attachmentCount = na;
   cb.pAttachments = na != 0 ? attachments : nullptr;
   // 11. Dynamic states.
   VkDynamicState dynamics[11];
   VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   dy.dynamicStateCount = VKR_Pipeline_DynamicStates(
      dev->ext.extendedDynamicState && dev->extDynamicStateFeatures.extendedDynamicState,
      dev->ext.lineRasterization != 0, dynamics);
   dy.pDynamicStates = dynamics;
   // 12. Rendering target.
   VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   VkPipelineRenderingCreateInfoKHR rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
   VkFormat colorFormats[VKR_MAX_COLOR_TARGETS];
   VkSampleCountFlagBits colorSamples[VKR_MAX_COLOR_TARGETS];
   VkAttachmentSampleCountInfoAMD sampleCounts{VK_STRUCTURE_TYPE_ATTACHMENT_SAMPLE_COUNT_INFO_AMD};
   // No render pass means dynamic rendering, so the pipeline itself has to name the attachment
   // formats. With a render pass, all of this is skipped.
   if (renderPass == VK_NULL_HANDLE) {
      for (uint32_t i = 0; i < na; i++) {
         colorFormats[i] = VKR_RenderPass_DecodeFormat(key->colorFormats[i]);
         colorSamples[i] = static_cast<VkSampleCountFlagBits>(
            key->attachmentSamples != 0 ? key->attachmentSamples : 1);
      }
      rendering.colorAttachmentCount = na;
      rendering.pColorAttachmentFormats = colorFormats;
      // With rasterization discarded, no fragment reaches a depth buffer, so the pipeline is
      // declared without one.
      const VkFormat depth = key->rasterizerDiscard
                                ? VK_FORMAT_UNDEFINED
                                : static_cast<VkFormat>(key->depthStencilFormat);
      rendering.depthAttachmentFormat = depth;
      // Combined formats are named in both fields. A depth-only format leaves stencil undefined,
      // since Vulkan requires a stencil aspect there.
      rendering.stencilAttachmentFormat =
         depth != VK_FORMAT_UNDEFINED && VKR_Format_HasStencil(depth) ? depth : VK_FORMAT_UNDEFINED;
      // Only with mixed samples may the attachments differ from the rasterization count, so their
      // counts are passed separately.
      if (dev->ext.nvFramebufferMixedSamples || dev->ext.amdMixedAttachmentSamples) {
         sampleCounts.colorAttachmentCount = na;
         sampleCounts.pColorAttachmentSamples = colorSamples;
         sampleCounts.depthStencilAttachmentSamples = static_cast<VkSampleCountFlagBits>(
            key->attachmentSamples != 0 ? key->attachmentSamples : 1);
         rendering.pNext = &sampleCounts;
      }
      ci.pNext = &rendering;
   }
   // 13. The pipeline.
   ci.stageCount = ns;
   ci.pStages = stages;
   ci.pVertexInputState = &vi;
   ci.pInputAssemblyState = &ia;
   ci.pTessellationState = key->patchControlPoints != 0 ? &ts : nullptr;
   ci.pViewportState = &vp;
   ci.pRasterizationState = &rs;
   ci.pMultisampleState = &ms;
   ci.pDepthStencilState = &ds;
   ci.pColorBlendState = &cb;
   ci.pDynamicState = &dy;
   ci.layout = layout;
   ci.renderPass = renderPass;
   ci.subpass = 0;
   ci.basePipelineIndex = -1;
   VkPipeline pipeline = VK_NULL_HANDLE;
   // The null handle means that no VkPipelineCache is used, so each build goes to the driver
   // without one.
   VkResult r =
      VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &ci, VK.allocator, &pipeline);
   if (r != VK_SUCCESS) {
      CreateFailed("vkCreateGraphicsPipelines", r);
      return VK_NULL_HANDLE;
   }
   return pipeline;
}

// ---- The cache ----

VKRPipelineCache *VKR_PipelineCache_Init(VKRDevice *dev)
{
   // The zeroed memory is the valid starting state: no recent key is marked valid and the memo has
   // no owner.
   auto *pc = static_cast<VKRPipelineCache *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRPipelineCache)));
   pc->dev = dev;
   pc->cache = LRUCache_Create(VKR_PIPELINE_CACHE_ENTRIES, KeyHash, KeyEqual, EntryFree);
   pc->pendingDestroy = new std::vector<Entry>();
   return pc;
}

void VKR_PipelineCache_DestroyPending(VKRPipelineCache *pc)
{
   if (pc == nullptr) {
      return;
   }
   // A null handle is skipped, and the list is emptied afterwards so that a second call destroys
   // nothing twice.
   for (const Entry &e : *pc->pendingDestroy) {
      if (e.pipeline != VK_NULL_HANDLE) {
         VK.DestroyPipeline(pc->dev->device, e.pipeline, VK.allocator);
      }
      if (e.layout != VK_NULL_HANDLE) {
         VK.DestroyPipelineLayout(pc->dev->device, e.layout, VK.allocator);
      }
   }
   pc->pendingDestroy->clear();
}

uint32_t VKR_PipelineCache_NumPendingDestroy(VKRPipelineCache *pc)
{
   return pc != nullptr ? static_cast<uint32_t>(pc->pendingDestroy->size()) : 0;
}

// Counts only the entries still in the table, not those on the pending list. Unlike the functions
// around it, it needs a cache that is not null.
uint32_t VKR_PipelineCache_Count(VKRPipelineCache *pc)
{
   return LRUCache_Count(pc->cache);
}

void VKR_PipelineCache_Destroy(VKRPipelineCache *pc)
{
   if (pc == nullptr) {
      return;
   }
   // The free callback reaches the cache through the renderer record.
   VKRPipelineCache *saved = VKRenderer.pipelineCache;
   VKRenderer.pipelineCache = pc;
   pc->memo = {};
   // Sends each remaining entry through EntryFree to the pending list, so the list must still
   // exist here and is emptied only afterwards.
   LRUCache_Destroy(pc->cache);
   VKRenderer.pipelineCache = saved;
   VKR_PipelineCache_DestroyPending(pc);
   delete pc->pendingDestroy;
   QELMM_Free(QELMM_POOL_VULKANRENDERER, pc);
}

void VKR_PipelineCache_EvictShader(VKRPipelineCache *pc, VKRShader *shader)
{
   // Compute shaders have a type beyond the graphics stages, and their modules never appear in
   // these keys.
   if (pc == nullptr || shader == nullptr || shader->type >= VKR_NUM_GRAPHICS_STAGES) {
      return;
   }
   // The walk goes over the whole table: skip it when no key can match (an
   // empty cache, or no variant with a module for a key to name).
   bool hasModule = false;
   for (const VKRShaderVariant *v = shader->variants; v != nullptr && !hasModule; v = v->next) {
      hasModule = v->module != VK_NULL_HANDLE;
   }
   if (!hasModule || LRUCache_Count(pc->cache) == 0) {
      return;
   }
   // Emptied before the walk, because the removals free keys that the memo points at.
   pc->memo = {};
   // The callback is a plain function pointer and can capture nothing, so what it needs travels
   // through this struct.
   struct Context {
      LRUCache *cache;
      const VKRShader *shader;
   } ctx{pc->cache, shader};
   VKRPipelineCache *saved = VKRenderer.pipelineCache;
   VKRenderer.pipelineCache = pc;
   LRUCache_ForEach(
      pc->cache,
      [](void *key, void *, void *data) {
         auto *c = static_cast<Context *>(data);
         // Only the slot of the shader's own stage is compared. The variant list is walked because
         // each variant has a module of its own.
         const VkShaderModule m = static_cast<VKRPipelineKey *>(key)->shaderModules[c->shader->type];
         if (m == VK_NULL_HANDLE) {
            return;
         }
         for (const VKRShaderVariant *v = c->shader->variants; v != nullptr; v = v->next) {
            if (v->module == m) {
               LRUCache_Remove(c->cache, key); // to the pending list
               return;
            }
         }
      },
      &ctx);
   VKRenderer.pipelineCache = saved;
}

namespace {

// KeyHash(key), from the recent keys when it is one of them.
uint64_t RecentKeyHash(VKRPipelineCache *pc, const VKRPipelineKey *key)
{
   for (const VKRRecentPipelineKey &r : pc->recent) {
      if (r.valid && KeyEqual(&r.key, key)) {
         return r.hash;
      }
   }
   // Slots are reused in turn, whatever was used last: after four misses the fifth overwrites the
   // first.
   VKRRecentPipelineKey &r = pc->recent[pc->nextRecent];
   pc->nextRecent = (pc->nextRecent + 1) % VKR_RECENT_PIPELINE_KEYS;
   // Copies every byte, padding included, so that the bytewise comparison finds this key again.
   memcpy(static_cast<void *>(&r.key), key, sizeof r.key);
   r.hash = KeyHash(key);
   r.valid = true;
   return r.hash;
}

const uint8_t *BlendPart(const VKRPipelineKey *key)
{
   return reinterpret_cast<const uint8_t *>(key) + VKR_PIPELINE_KEY_BLEND_BEGIN;
}

// Resets only the counters. Old entries stay in memory, but nothing looks beyond `count`.
void MemoStart(VKRBlendMemo *m, const VKRPipelineKey *owner)
{
   m->owner = owner;
   m->count = 0;
   m->next = 0;
}

// Notes a lookup's entry in the blend memo of `key`.
void MemoNote(VKRBlendMemo *m, const VKRPipelineKey *key, const Entry *e, uint64_t hash)
{
   VKRBlendMemoEntry &n = m->entries[m->next];
   m->next = (m->next + 1) % VKR_BLEND_MEMO_ENTRIES;
   // Stops at four while `next` keeps turning. Slots fill from 0 upwards, so the first `count`
   // entries are always the valid ones.
   m->count = std::min(m->count + 1, VKR_BLEND_MEMO_ENTRIES);
   memcpy(n.blend, BlendPart(key), sizeof n.blend);
   n.stored = e->key;
   n.hash = hash;
   n.slot = VKR_BLEND_MEMO_NO_SLOT;
   // Clears what an overwritten entry had, so that old inputs cannot lead to the new pipeline. The
   // caller that knows the inputs fills them in afterwards.
   n.hasInputs = false;
}

bool SameInputs(const VKRBlendInputs &a, const VKRBlendInputs &b)
{
   // The blend state is compared by address alone, so this holds only together with an unchanged
   // release count.
   return a.blend == b.blend && a.noAlphaMask == b.noAlphaMask &&
          a.alphaOnlyMask == b.alphaOnlyMask && a.writtenMask == b.writtenMask &&
          a.attachmentCount == b.attachmentCount;
}

// The memo entry's pipeline, its entry made the most recent as a lookup of
// its key makes it (by its slot once known; the slot holds it while it is
// cached).
Entry *MemoLookup(VKRPipelineCache *pc, VKRBlendMemoEntry &n)
{
   void *v = n.slot != VKR_BLEND_MEMO_NO_SLOT ? LRUCache_LookupSlot(pc->cache, n.slot, n.stored)
                                              : nullptr;
   if (v == nullptr) {
      // Used the first time, and again if the slot gives nothing. The known hash spares hashing
      // the key, and the slot is stored for next time.
      v = LRUCache_LookupHashedSlot(pc->cache, n.stored, n.hash, &n.slot);
   }
   return static_cast<Entry *>(v);
}

// The full lookup: the entry of the key, made when there is none (nullptr
// when it could not be made). *hash receives the key's hash.
Entry *Lookup(VKRDevice *dev, VKRPipelineCache *pc, const VKRPipelineKey *key,
              VkRenderPass renderPass, bool *hit, uint64_t *hash)
{
   *hash = RecentKeyHash(pc, key);
   // The hash only narrows the search; KeyEqual still compares the full keys, so a collision
   // cannot return a wrong pipeline.
   if (auto *e = static_cast<Entry *>(LRUCache_LookupHashed(pc->cache, key, *hash))) {
      *hit = true;
      return e;
   }
   *hit = false;
   QELSTAT_SCOPED_TIMER(VKR_Pipeline_Create);
   VkPipelineLayout l = VKR_Pipeline_BuildLayout(dev, key);
   VkPipeline p = l != VK_NULL_HANDLE ? VKR_Pipeline_Build(dev, key, renderPass, l)
                                      : VK_NULL_HANDLE;
   if (p == VK_NULL_HANDLE) {
      // Not cached: the next draw with this key tries again.
      if (l != VK_NULL_HANDLE) {
         VK.DestroyPipelineLayout(dev->device, l, VK.allocator);
      }
      return nullptr;
   }
   auto *e = static_cast<Entry *>(QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(Entry)));
   // The cache needs its own copy because callers go on changing their key object, and a key
   // changed inside the table could no longer be found.
   auto *k = static_cast<VKRPipelineKey *>(
      QELMM_SafeMalloc(QELMM_POOL_VULKANRENDERER, sizeof(VKRPipelineKey)));
   memcpy(static_cast<void *>(k), key, sizeof *k);
   e->layout = l;
   e->pipeline = p;
   e->key = k;
   // Tested before the insertion, when the memo's pointers are still good. At the limit, the memo
   // may lose even entries that the eviction spares, which costs only a fresh lookup.
   if (LRUCache_Count(pc->cache) >= VKR_PIPELINE_CACHE_ENTRIES) {
      pc->memo = {}; // the insertion evicts an entry
   }
   LRUCache_Insert(pc->cache, k, e);
   return e;
}

// Sets both handles in either case, so a failed lookup leaves nulls and not values from an earlier
// draw.
bool Found(const Entry *e, VkPipeline *pipeline, VkPipelineLayout *layout)
{
   *pipeline = e != nullptr ? e->pipeline : VK_NULL_HANDLE;
   *layout = e != nullptr ? e->layout : VK_NULL_HANDLE;
   return e != nullptr;
}

}  // namespace

bool VKR_Pipeline_GetOrCreate(VKRDevice *dev, VKRPipelineCache *pc, const VKRPipelineKey *key,
                              VkRenderPass renderPass, VkPipeline *pipeline,
                              VkPipelineLayout *layout, bool *hit)
{
   uint64_t hash;
   // A full lookup through the key's hash, because here any field may have changed since the last
   // call.
   const Entry *e = Lookup(dev, pc, key, renderPass, hit, &hash);
   // Any part of the owner's key may have moved: its memo starts again.
   // Other keys' lookups leave it as it is.
   if (pc->memo.owner == key) {
      MemoStart(&pc->memo, key);
      // A failed build leaves the owner with an empty memo, so the next call looks the key up in
      // full.
      if (e != nullptr) {
         MemoNote(&pc->memo, key, e, hash);
      }
   }
   return Found(e, pipeline, layout);
}

namespace {

// VKR_Pipeline_GetOrCreateBlendChanged; *noted receives the memo entry of
// the pipeline found or made (null when the memo has none).
const Entry *BlendChanged(VKRDevice *dev, VKRPipelineCache *pc, const VKRPipelineKey *key,
                          VkRenderPass renderPass, bool *hit, VKRBlendMemoEntry **noted)
{
   *noted = nullptr;
   VKRBlendMemo *m = &pc->memo;
   if (m->owner != key) {
      // Another key's memo, or none: this key's starts with this lookup.
      MemoStart(m, key);
   }
   for (uint32_t i = 0; i < m->count; i++) {
      VKRBlendMemoEntry &n = m->entries[i];
      // Comparing the blend bytes is enough, as each entry in the memo shares the rest of the key
      // with its owner.
      if (!QEL_SameBytes(n.blend, BlendPart(key), sizeof n.blend)) {
         continue;
      }
      // The caller's promise: nothing outside the blend part was written.
      ASSERT(KeyEqual(n.stored, key));
      // The same lookup as by the key itself.
      if (const Entry *e = MemoLookup(pc, n)) {
         *hit = true;
         *noted = &n;
         return e;
      }
      // Not reached: an entry leaves the cache only with the memo emptied.
      ASSERT(false);
      MemoStart(m, key);
      break;
   }
   uint64_t hash;
   const Entry *e = Lookup(dev, pc, key, renderPass, hit, &hash);
   // The lookup may have emptied the memo when the cache was full, which also clears the owner.
   // The result is then returned without being noted, and *noted stays null.
   if (e != nullptr && m->owner == key) {
      *noted = &m->entries[m->next]; // the entry MemoNote writes
      MemoNote(m, key, e, hash);
   }
   return e;
}

}  // namespace

bool VKR_Pipeline_GetOrCreateBlendChanged(VKRDevice *dev, VKRPipelineCache *pc,
                                          const VKRPipelineKey *key, VkRenderPass renderPass,
                                          VkPipeline *pipeline, VkPipelineLayout *layout,
                                          bool *hit)
{
   VKRBlendMemoEntry *noted;
   // The noted entry is not needed here: without blend inputs there is nothing to add to it.
   return Found(BlendChanged(dev, pc, key, renderPass, hit, &noted), pipeline, layout);
}

namespace {

// The pipeline of the memo entry the inputs wrote their blend part for, that
// part written into the key; null when there is none.
const Entry *MemoFind(VKRPipelineCache *pc, VKRPipelineKey *key, const VKRBlendInputs &in,
                      uint64_t releases)
{
   VKRBlendMemo *m = &pc->memo;
   if (m->owner != key) {
      return nullptr;
   }
   for (uint32_t i = 0; i < m->count; i++) {
      VKRBlendMemoEntry &n = m->entries[i];
      // All three must hold: the entry has inputs, no blend state was released since, and the
      // inputs are equal. The count guards against a new blend state at a freed one's address.
      if (!n.hasInputs || n.blendReleases != releases || !SameInputs(n.inputs, in)) {
         continue;
      }
      // The blend part these inputs wrote, and its pipeline.
      memcpy(reinterpret_cast<uint8_t *>(key) + VKR_PIPELINE_KEY_BLEND_BEGIN, n.blend,
             sizeof n.blend);
      ASSERT(KeyEqual(n.stored, key));
      if (const Entry *e = MemoLookup(pc, n)) {
         return e;
      }
      // Not reached: an entry leaves the cache only with the memo emptied.
      ASSERT(false);
      break;
   }
   return nullptr;
}

}  // namespace

bool VKR_Pipeline_FindBlendInputs(VKRPipelineCache *pc, VKRPipelineKey *key,
                                  const VKRBlendInputs &in, VkPipeline *pipeline,
                                  VkPipelineLayout *layout)
{
   // Only searches, never builds. When it returns false, the key and both outputs are untouched,
   // so the caller must still go through a function that can create the pipeline.
   const Entry *e = MemoFind(pc, key, in, VKR_Blend_Releases());
   return e != nullptr && Found(e, pipeline, layout);
}

bool VKR_Pipeline_GetOrCreateBlendInputs(VKRDevice *dev, VKRPipelineCache *pc,
                                         VKRPipelineKey *key, const VKRBlendInputs &in,
                                         VkRenderPass renderPass, VkPipeline *pipeline,
                                         VkPipelineLayout *layout, bool *hit)
{
   // Read once, so that the search and the entry written below use the same count.
   const uint64_t releases = VKR_Blend_Releases();
   if (const Entry *e = MemoFind(pc, key, in, releases)) {
      *hit = true;
      return Found(e, pipeline, layout);
   }
   // Writes the blend part only after the inputs missed; on a match MemoFind has already copied
   // the finished bytes.
   VKR_Pipeline_SetBlendState(key, in.blend, in.noAlphaMask, in.alphaOnlyMask, in.writtenMask,
                              in.attachmentCount);
   VKRBlendMemoEntry *noted;
   const Entry *e = BlendChanged(dev, pc, key, renderPass, hit, &noted);
   // Null if the build failed or the memo was emptied on the way. Otherwise the entry learns its
   // inputs, and the next call with them skips writing and comparing the blend part.
   if (noted != nullptr) {
      noted->hasInputs = true;
      noted->inputs = in;
      noted->blendReleases = releases;
   }
   return Found(e, pipeline, layout);
}

bool VKR_ComputePipeline_Create(VKRDevice *dev, VkShaderModule module,
                                VkDescriptorSetLayout setLayout, uint32_t pushSize,
                                VkPipeline *pipeline, VkPipelineLayout *layout)
{
   QELSTAT_SCOPED_TIMER(VKR_ComputePipeline_Create);
   *pipeline = VK_NULL_HANDLE;
   *layout = VK_NULL_HANDLE;
   // The range starts at offset 0 and is passed on only if pushSize is not zero, since Vulkan
   // rejects an empty range.
   VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, pushSize};
   VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   // Without a set layout the pipeline simply has no descriptor sets; unlike the graphics path, no
   // empty layout is put in.
   li.setLayoutCount = setLayout != VK_NULL_HANDLE ? 1 : 0;
   li.pSetLayouts = setLayout != VK_NULL_HANDLE ? &setLayout : nullptr;
   li.pushConstantRangeCount = pushSize != 0 ? 1 : 0;
   li.pPushConstantRanges = pushSize != 0 ? &range : nullptr;
   VkResult r = VK.CreatePipelineLayout(dev->device, &li, VK.allocator, layout);
   if (r != VK_SUCCESS) {
      *layout = VK_NULL_HANDLE;
      CreateFailed("vkCreatePipelineLayout", r);
      return false;
   }
   VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
   ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
               VK_SHADER_STAGE_COMPUTE_BIT, module, "main", nullptr};
   ci.layout = *layout;
   ci.basePipelineIndex = -1;
   r = VK.CreateComputePipelines(dev->device, VK_NULL_HANDLE, 1, &ci, VK.allocator, pipeline);
   if (r != VK_SUCCESS) {
      // The layout was already made, and the caller gets nulls on failure, so it has to be
      // destroyed here or it would leak.
      VK.DestroyPipelineLayout(dev->device, *layout, VK.allocator);
      *layout = VK_NULL_HANDLE;
      *pipeline = VK_NULL_HANDLE;
      CreateFailed("vkCreateComputePipelines", r);
      return false;
   }
   return true;
}
