// The graphics pipeline key: one flat record, hashed and compared as a whole
// (gaps included), so it is cleared as a whole before first use. The
// encoder's state shadow keeps one and fills it as state changes; the
// pipeline cache looks pipelines up by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "renderers/vulkan/vkrVulkan.h"

inline constexpr uint32_t VKR_NUM_GRAPHICS_STAGES = 5; // vertex, pixel, geometry, hull, domain
inline constexpr uint32_t VKR_MAX_COLOR_TARGETS = 8;
inline constexpr uint32_t VKR_MAX_VERTEX_BINDINGS = 32;

struct VKRBlendAttachmentKey {
   uint8_t enable;
   uint8_t srcColor, dstColor, colorOp;
   uint8_t srcAlpha, dstAlpha, alphaOp;
   uint8_t writeMask;
};
static_assert(sizeof(VKRBlendAttachmentKey) == 8);

struct VKRPushConstantRange {
   uint16_t offset;
   uint16_t size;
};

struct VKRPipelineKey {
   // The eight rasterization bytes, compared as one 64-bit word.
   uint8_t rasterizerDiscard;
   uint8_t depthBiasEnable;
   uint8_t depthClipEnable;
   uint8_t stippledLineEnable;
   uint8_t lineRasterizationMode;
   uint8_t polygonMode;
   uint8_t cullMode;  // 0 with extended dynamic state
   uint8_t frontFace; // 0 with extended dynamic state
   uint32_t sampleMask;
   uint8_t sampleCount;
   uint8_t standardSamplePositions;
   uint8_t sampleShadingEnable;
   uint8_t alphaToCoverageEnable;
   uint8_t forceCenterSamplePositions;
   uint8_t viewportCount;
   uint8_t rasterizationStream;
   uint8_t topology;
   uint8_t primitiveRestart;
   uint8_t patchControlPoints;
   uint8_t pushConstantStages;
   uint8_t provokingVertex;
   uint8_t logicOpEnable;
   uint8_t logicOp;
   uint8_t colorAttachmentCount;
   VKRBlendAttachmentKey blend[VKR_MAX_COLOR_TARGETS];
   VkPipelineDepthStencilStateCreateInfo depthStencil;
   uint8_t vertexBindingCount;
   uint8_t vertexAttributeCount;
   VkVertexInputBindingDescription vertexBindings[VKR_MAX_VERTEX_BINDINGS];
   VkVertexInputAttributeDescription vertexAttributes[VKR_MAX_VERTEX_BINDINGS];
   uint32_t instanceDivisors[VKR_MAX_VERTEX_BINDINGS];
   VkDescriptorSetLayout setLayouts[VKR_NUM_GRAPHICS_STAGES];
   VkShaderModule shaderModules[VKR_NUM_GRAPHICS_STAGES];
   uint8_t colorFormats[VKR_MAX_COLOR_TARGETS];
   uint8_t depthStencilFormat;
   uint8_t attachmentSamples;
   VKRPushConstantRange pushConstantRanges[VKR_NUM_GRAPHICS_STAGES];
};
static_assert(offsetof(VKRPipelineKey, sampleMask) == 8);
static_assert(sizeof(VkPipelineDepthStencilStateCreateInfo) == 104);

// The blend part of the key: the bytes VKR_Pipeline_SetBlendState writes
// (the logic op, the attachment count and the attachments' blend records),
// one run of bytes.
inline constexpr size_t VKR_PIPELINE_KEY_BLEND_BEGIN = offsetof(VKRPipelineKey, logicOpEnable);
inline constexpr size_t VKR_PIPELINE_KEY_BLEND_END =
   offsetof(VKRPipelineKey, blend) + sizeof(VKRPipelineKey::blend);
static_assert(offsetof(VKRPipelineKey, logicOp) == VKR_PIPELINE_KEY_BLEND_BEGIN + 1);
static_assert(offsetof(VKRPipelineKey, colorAttachmentCount) == VKR_PIPELINE_KEY_BLEND_BEGIN + 2);
static_assert(offsetof(VKRPipelineKey, blend) == VKR_PIPELINE_KEY_BLEND_BEGIN + 3);

// Zeroes the whole key, then sets the sample mask to all ones and the
// depth-stencil structure's type.
inline void VKR_Pipeline_InitKey(VKRPipelineKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   key->sampleMask = 0xFFFFFFFFu;
   key->depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
}
