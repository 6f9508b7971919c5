// Recording stand-ins for what the command encoder asks of the query
// manager, shaders, views and the pipeline cache that is not built yet:
// each call is logged; results are 0, FALSE or NULL. Weak, so the real
// module takes their place when it is linked.
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrQuery.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

VKRStandinPipelineFn VKRStandin_PipelineHook;

__attribute__((weak)) void VKR_Query_Begin(VKRQueryManager *mgr, VKRQuery *query,
                                           VkCommandBuffer cmd, bool insideRenderPass)
{
   VKRStandin_Log("VKR_Query_Begin");
}

__attribute__((weak)) void VKR_Query_End(VKRQueryManager *mgr, VKRQuery *query,
                                         VkCommandBuffer cmd)
{
   VKRStandin_Log("VKR_Query_End");
}

__attribute__((weak)) uint32_t VKR_Query_NumPendingResets(const VKRQueryManager *mgr)
{
   VKRStandin_Log("VKR_Query_NumPendingResets");
   return 0;
}

__attribute__((weak)) void VKR_Query_ResetPending(VKRQueryManager *mgr, VkCommandBuffer cmd)
{
   VKRStandin_Log("VKR_Query_ResetPending");
}

__attribute__((weak)) void VKR_Query_ReadResult(VKRQueryManager *mgr, VKRQuery *query,
                                                void *result)
{
   VKRStandin_Log("VKR_Query_ReadResult");
}

__attribute__((weak)) void VKR_Query_Destroy(VKRQueryManager *mgr, VKRQuery *query)
{
   VKRStandin_Log("VKR_Query_Destroy");
}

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

__attribute__((weak)) void VKR_Query_ResumeActive(VKRQueryManager *mgr, uint32_t kind,
                                                  VkCommandBuffer cmd, bool insideRenderPass,
                                                  uint32_t streamMask)
{
   VKRStandin_Log("VKR_Query_ResumeActive");
}
