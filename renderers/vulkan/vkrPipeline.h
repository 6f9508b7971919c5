// Graphics pipelines made from the encoder's pipeline key, kept in an LRU
// cache of 1000 whose evicted pipelines are destroyed only after a full
// GPU synchronisation; compute pipelines; the blend part of the key.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrPipelineKey.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRBlendState;

inline constexpr uint32_t VKR_PIPELINE_CACHE_ENTRIES = 1000;

// The blend part of the key: logic op, attachment count and the eight
// records, rewritten for targets without alpha and alpha-only targets.
// Without a blend state the logic op is off.
void VKR_Pipeline_SetBlendState(VKRPipelineKey *key, const VKRBlendState *blend,
                                uint8_t noAlphaMask, uint8_t alphaOnlyMask, uint8_t writtenMask,
                                uint32_t attachmentCount);

// The line rasterization a pipeline gets: the mode and whether a line state
// is chained.
struct VKRLineStateInput {
   uint8_t mode; // 0 default, 1 rectangular, 2 Bresenham, 3 smooth
   bool stippled;
   bool multisampled;
   bool llvmpipe;
   bool sampleShadingOrAlphaToCoverage;
   bool stippledRectangularLines;
   bool strictLines;
};
struct VKRLineState {
   uint8_t mode;
   bool chained;
};
VKRLineState VKR_Pipeline_LineState(const VKRLineStateInput &in);

// The dynamic states of a device's pipelines; returns their count (at most 11).
uint32_t VKR_Pipeline_DynamicStates(bool extendedDynamicState, bool lineRasterization,
                                    VkDynamicState *out);
// The number of descriptor sets of a key's layout.
uint32_t VKR_Pipeline_SetCount(const VKRPipelineKey *key, VkDescriptorSetLayout empty);

VkPipeline VKR_Pipeline_Build(VKRDevice *dev, const VKRPipelineKey *key, VkRenderPass renderPass,
                              VkPipelineLayout layout);
VkPipelineLayout VKR_Pipeline_BuildLayout(VKRDevice *dev, const VKRPipelineKey *key);
uint32_t VKR_PipelineCache_Count(VKRPipelineCache *pc);

// As VKR_Pipeline_GetOrCreate, for a key of which nothing but the blend part
// (VKR_PIPELINE_KEY_BLEND_BEGIN..END) was written since its last lookup
// through either function: a draw that only changes the blend state finds
// the pipelines it alternates between by that part alone. The cache's LRU
// order moves as with VKR_Pipeline_GetOrCreate.
bool VKR_Pipeline_GetOrCreateBlendChanged(VKRDevice *dev, VKRPipelineCache *pc,
                                          const VKRPipelineKey *key, VkRenderPass renderPass,
                                          VkPipeline *pipeline, VkPipelineLayout *layout,
                                          bool *hit);

// What VKR_Pipeline_SetBlendState writes the blend part of a key from.
struct VKRBlendInputs {
   const VKRBlendState *blend;
   uint8_t noAlphaMask;
   uint8_t alphaOnlyMask;
   uint8_t writtenMask;
   uint32_t attachmentCount;
};

// As VKR_Pipeline_SetBlendState(key, in...) followed by
// VKR_Pipeline_GetOrCreateBlendChanged, for a key of which nothing but the
// blend part was written since its last lookup. Inputs looked up through
// this key before, with no blend state released since, write the blend
// part they wrote then without deriving it again.
bool VKR_Pipeline_GetOrCreateBlendInputs(VKRDevice *dev, VKRPipelineCache *pc,
                                         VKRPipelineKey *key, const VKRBlendInputs &in,
                                         VkRenderPass renderPass, VkPipeline *pipeline,
                                         VkPipelineLayout *layout, bool *hit);

// The memo road of VKR_Pipeline_GetOrCreateBlendInputs alone (it needs no
// render pass): when inputs looked up through this key before, with no
// blend state released since, find their pipeline, writes the blend part
// they wrote then and returns true with it (a cache hit, the LRU order
// moved as by the full call); false with nothing written or moved
// otherwise.
bool VKR_Pipeline_FindBlendInputs(VKRPipelineCache *pc, VKRPipelineKey *key,
                                  const VKRBlendInputs &in, VkPipeline *pipeline,
                                  VkPipelineLayout *layout);

// A compute pipeline of a module with its layout: set 0 `setLayout` (none
// when null), push constants of `pushSize` bytes; false when it could not
// be made (nothing is left to destroy then).
bool VKR_ComputePipeline_Create(VKRDevice *dev, VkShaderModule module,
                                VkDescriptorSetLayout setLayout, uint32_t pushSize,
                                VkPipeline *pipeline, VkPipelineLayout *layout);
