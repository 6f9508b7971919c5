// Recording stand-ins for what the command encoder asks of views, the
// pipeline cache and pipelines that are not built yet:
// each call is logged; results are 0, FALSE or NULL. Weak, so the real
// module takes their place when it is linked.
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

VKRStandinPipelineFn VKRStandin_PipelineHook;

__attribute__((weak)) void VKR_ResourceView_ForgetSurface(VKRResourceViewCache *cache,
                                                          VKRSurface *surface)
{
   VKRStandin_Log("VKR_ResourceView_ForgetSurface");
}

__attribute__((weak)) void VKR_PipelineCache_EvictShader(VKRPipelineCache *pc, VKRShader *shader)
{
   VKRStandin_Log("VKR_PipelineCache_EvictShader");
}

__attribute__((weak)) VkRenderPass VKR_RenderPass_Get(VKRDevice *dev, LRUCache *cache,
                                                      const VKRRenderPassKey *key,
                                                      uint32_t numColorSlots, bool *hit)
{
   VKRStandin_Log("VKR_RenderPass_Get");
   *hit = false;
   return VK_NULL_HANDLE;
}

__attribute__((weak)) bool VKR_Pipeline_GetOrCreate(VKRDevice *dev, VKRPipelineCache *pc,
                                                    const VKRPipelineKey *key,
                                                    VkRenderPass renderPass, VkPipeline *pipeline,
                                                    VkPipelineLayout *layout, bool *hit)
{
   VKRStandin_Log("VKR_Pipeline_GetOrCreate");
   *pipeline = VK_NULL_HANDLE;
   *layout = VK_NULL_HANDLE;
   *hit = false;
   return VKRStandin_PipelineHook != nullptr && VKRStandin_PipelineHook(key, pipeline, layout);
}

__attribute__((weak)) VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev)
{
   VKRStandin_Log("VKRDevice_GetNullVertexBuffer");
   return nullptr;
}

__attribute__((weak)) VkDescriptorSetLayout VKR_CommandEncoder_GetSetLayout(VKRCommandEncoder *enc,
                                                                           VKRShaderVariant *variant)
{
   VKRStandin_Log("VKR_CommandEncoder_GetSetLayout");
   return VK_NULL_HANDLE;
}

__attribute__((weak)) bool VKR_ComputePipeline_Create(VKRDevice *dev, VkShaderModule module,
                                                      VkDescriptorSetLayout setLayout,
                                                      uint32_t pushSize, VkPipeline *pipeline,
                                                      VkPipelineLayout *layout)
{
   VKRStandin_Log("VKR_ComputePipeline_Create");
   *pipeline = VK_NULL_HANDLE;
   *layout = VK_NULL_HANDLE;
   return false;
}

