// The fixture pipeline of the draw tests and the draw benchmark: the
// fixture modules (a vertex shader reading a 2D position from vertex buffer
// 0, a pixel shader writing a push-constant colour, compiled at build time)
// in a pipeline of a key's formats, samples, topology and vertex input with
// the dynamic states the encoder emits, for dynamic rendering. Plugged into
// the pipeline stand-in through VKRStandin_PipelineHook.
#pragma once

#include <vector>

#include "fixture_frag.h"
#include "fixture_vert.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrPipelineKey.h"
#include "renderers/vulkan/vkrVulkan.h"

namespace VKRFixturePipeline {

// The pipelines the hook made, destroyed by the fixture.
struct Made {
   VkPipeline pipeline;
   VkPipelineLayout layout;
};
inline std::vector<Made> gMade;
inline VkDevice gDevice;
inline bool gExtendedDynamicState;

inline VkShaderModule Module(const uint32_t *code, size_t bytes)
{
   VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   ci.codeSize = bytes;
   ci.pCode = code;
   VkShaderModule m = VK_NULL_HANDLE;
   VK.CreateShaderModule(gDevice, &ci, VK.allocator, &m);
   return m;
}

// A pipeline of the key's formats, samples, topology and vertex input with
// the fixture modules and the dynamic states the encoder emits.
inline bool MakePipeline(const VKRPipelineKey *key, VkPipeline *pipeline, VkPipelineLayout *layout)
{
   VkPushConstantRange pcr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
   VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   li.pushConstantRangeCount = 1;
   li.pPushConstantRanges = &pcr;
   if (VK.CreatePipelineLayout(gDevice, &li, VK.allocator, layout) != VK_SUCCESS) {
      return false;
   }
   VkShaderModule vs = Module(kFixture_vert, sizeof kFixture_vert);
   VkShaderModule fs = Module(kFixture_frag, sizeof kFixture_frag);
   VkPipelineShaderStageCreateInfo stages[2] = {
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
       vs, "main", nullptr},
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
       VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main", nullptr},
   };
   VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   vi.vertexBindingDescriptionCount = key->vertexBindingCount;
   vi.pVertexBindingDescriptions = key->vertexBindings;
   vi.vertexAttributeDescriptionCount = key->vertexAttributeCount;
   vi.pVertexAttributeDescriptions = key->vertexAttributes;
   VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   ia.topology = static_cast<VkPrimitiveTopology>(key->topology);
   VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   vp.viewportCount = vp.scissorCount = key->viewportCount;
   VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   rs.polygonMode = static_cast<VkPolygonMode>(key->polygonMode);
   rs.cullMode = key->cullMode;
   rs.frontFace = static_cast<VkFrontFace>(key->frontFace);
   rs.lineWidth = 1.0f;
   VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(key->sampleCount);
   ms.pSampleMask = &key->sampleMask;
   VkPipelineColorBlendAttachmentState blend[VKR_MAX_COLOR_TARGETS] = {};
   for (auto &b : blend) {
      b.colorWriteMask = 0xF;
   }
   VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   VkFormat formats[VKR_MAX_COLOR_TARGETS];
   uint32_t n = 0;
   for (uint32_t i = 0; i < VKR_MAX_COLOR_TARGETS; i++) {
      if (key->colorFormats[i] != 0) {
         n = i + 1;
      }
      formats[i] = static_cast<VkFormat>(key->colorFormats[i]);
   }
   cb.attachmentCount = n;
   cb.pAttachments = blend;
   std::vector<VkDynamicState> dyn = {
      VK_DYNAMIC_STATE_VIEWPORT,          VK_DYNAMIC_STATE_SCISSOR,
      VK_DYNAMIC_STATE_DEPTH_BIAS,        VK_DYNAMIC_STATE_BLEND_CONSTANTS,
      VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_LINE_WIDTH};
   if (gExtendedDynamicState) {
      dyn.push_back(VK_DYNAMIC_STATE_CULL_MODE_EXT);
      dyn.push_back(VK_DYNAMIC_STATE_FRONT_FACE_EXT);
   }
   VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   ds.dynamicStateCount = static_cast<uint32_t>(dyn.size());
   ds.pDynamicStates = dyn.data();
   VkPipelineRenderingCreateInfoKHR ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
   ri.colorAttachmentCount = n;
   ri.pColorAttachmentFormats = formats;
   VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   gi.pNext = &ri;
   gi.stageCount = 2;
   gi.pStages = stages;
   gi.pVertexInputState = &vi;
   gi.pInputAssemblyState = &ia;
   gi.pViewportState = &vp;
   gi.pRasterizationState = &rs;
   gi.pMultisampleState = &ms;
   gi.pDepthStencilState = &key->depthStencil;
   gi.pColorBlendState = &cb;
   gi.pDynamicState = &ds;
   gi.layout = *layout;
   VkResult r = VK.CreateGraphicsPipelines(gDevice, VK_NULL_HANDLE, 1, &gi, VK.allocator, pipeline);
   VK.DestroyShaderModule(gDevice, vs, VK.allocator);
   VK.DestroyShaderModule(gDevice, fs, VK.allocator);
   if (r != VK_SUCCESS) {
      VK.DestroyPipelineLayout(gDevice, *layout, VK.allocator);
      *pipeline = VK_NULL_HANDLE;
      *layout = VK_NULL_HANDLE;
      return false;
   }
   gMade.push_back({*pipeline, *layout});
   return true;
}

}  // namespace VKRFixturePipeline
