// Blend states: the Vulkan form of a guest blend state, with the facts the
// encoder and the pipeline key need (destination-alpha reads, dual-source
// blending, blend constants).
#pragma once

#include <cstdint>

#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrPipelineKey.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRBlendState {
   uint8_t dstAlphaMask; // bit n: target n has a factor reading destination alpha
   uint8_t logicOp;      // VkLogicOp
   uint8_t alphaToCoverage;
   uint8_t dualSource;   // target 0 uses a second-source factor
   uint8_t logicOpEnable;
   uint8_t usesBlendConstants;
   VKRBlendAttachmentKey targets[VKR_MAX_COLOR_TARGETS];
};

// Fills `out` (cleared first) from up to eight guest targets. A factor, op
// or logic op outside the guest's tables turns that target's blending (or
// the logic op) off with a throttled warning.
void VKR_Blend_Build(bool alphaToCoverage, const Shim3DBlendTarget *targets, uint32_t numTargets,
                     VKRBlendState *out);
void *VKR_Blend_DefineBlendState(bool alphaToCoverage, bool independentBlend,
                                 const Shim3DBlendTarget *targets, uint32_t numTargets);
void VKR_Blend_DestroyBlendState(void *blend);
// How many blend states were destroyed so far: while it stays, a blend
// state's address names the same object with the same contents.
uint64_t VKR_Blend_Releases(void);
// Whether a blend state reads the blend constants.
bool VKR_Blend_UsesConstants(const void *blend);
// The alpha-channel equivalent of a colour factor.
VkBlendFactor VKR_BlendFactorColorToAlpha(VkBlendFactor factor);
