// The fixture shader modules of the draw tests and the draw benchmark (a
// vertex shader reading a 2D position from vertex buffer 0, a pixel shader
// writing a push-constant colour, compiled at build time), put into the
// encoder's pipeline key so that the pipeline cache makes their pipelines.
#pragma once

#include "fixture_frag.h"
#include "fixture_vert.h"
#include "renderers/vulkan/vkrPipelineKey.h"
#include "renderers/vulkan/vkrVulkan.h"

namespace VKRFixturePipeline {

struct Modules {
   VkShaderModule vs = VK_NULL_HANDLE;
   VkShaderModule fs = VK_NULL_HANDLE;
};

inline VkShaderModule Module(VkDevice d, const uint32_t *code, size_t bytes)
{
   VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   ci.codeSize = bytes;
   ci.pCode = code;
   VkShaderModule m = VK_NULL_HANDLE;
   VK.CreateShaderModule(d, &ci, VK.allocator, &m);
   return m;
}

inline Modules Create(VkDevice d)
{
   return {Module(d, kFixture_vert, sizeof kFixture_vert),
           Module(d, kFixture_frag, sizeof kFixture_frag)};
}

inline void Destroy(VkDevice d, Modules &m)
{
   VK.DestroyShaderModule(d, m.vs, VK.allocator);
   VK.DestroyShaderModule(d, m.fs, VK.allocator);
   m = {};
}

// The vertex and pixel stages, and the pixel shader's colour as 16 bytes of
// push constants.
inline void Install(VKRPipelineKey *key, const Modules &m)
{
   key->shaderModules[0] = m.vs;
   key->shaderModules[1] = m.fs;
   key->pushConstantStages = 0x2;
   key->pushConstantRanges[1] = {0, 16};
}

}  // namespace VKRFixturePipeline
