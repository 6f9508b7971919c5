// The encoder's descriptor sets: one set per stage whose variant reads
// resources, allocated from the descriptor manager when the stage's
// bindings changed, written from the state shadow and bound at set number =
// the stage (compute: 0).
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRShaderVariant;

// Whether the variant's stage gets a set (it reads guest resources, or
// vertex elements through texel buffers).
bool VKR_ShaderVariant_NeedsSet(const VKRShaderVariant *variant);

// Sets for the dirty stages of [first, end); false at the first stage whose
// set could not be had (its set and those after it are null).
bool VKR_CommandEncoder_AllocateDescriptors(VKRCommandEncoder *enc, uint32_t first, uint32_t end);
// The allocation with the pool recovery: one full sync, the pool reset and
// enlarged, a second try that must succeed. True when it synchronised (the
// active buffer is a new one).
bool VKR_CommandEncoder_AllocateDescriptorsOrReset(VKRCommandEncoder *enc, uint32_t first,
                                                   uint32_t end);
// Writes the sets of the dirty stages of [first, end).
void VKR_CommandEncoder_LoadDescriptorSets(VKRCommandEncoder *enc, uint32_t first, uint32_t end);
// The dynamic offsets of a stage's uniform buffers, in slot order; returns
// their count (at most 16).
uint32_t VKR_CommandEncoder_GetDynamicOffsets(VKRCommandEncoder *enc, uint32_t stage,
                                              uint32_t *offsets);
// Stages whose dynamic offsets moved: their sets are written again unless
// the variant's uniform buffers are dynamic and the new offsets fit the
// written ranges.
void VKR_CommandEncoder_MoveOffsetsToSets(VKRCommandEncoder *enc, uint32_t first, uint32_t end);
// Binds the sets of the stages of `mask` within [first, end) that have one.
void VKR_CommandEncoder_BindDescriptorSets(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                           uint32_t first, uint32_t end, uint8_t mask,
                                           VkPipelineLayout layout);
