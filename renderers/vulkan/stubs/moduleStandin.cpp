// Recording stand-ins for the renderer modules the core calls that are not
// built yet (surface zero fills and mip chains, shaders, samplers, views, blitter, change map,
// descriptors, render passes, pipelines):
// each call is logged; results are 0, FALSE or NULL, or a placeholder where the
// caller VERIFYs. Weak, so the real
// module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShader.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {
int gPlaceholder;
}  // namespace

__attribute__((weak)) void VKR_Sampler_Release(VKRDevice *dev, VKRSampler *sampler)
{
   VKRStandin_Log("VKR_Sampler_Release");
}

__attribute__((weak)) VKRResourceViewCache * VKR_ResourceView_CreateCache(void)
{
   VKRStandin_Log("VKR_ResourceView_CreateCache");
   return nullptr;
}

__attribute__((weak)) void VKR_ResourceView_DestroyCache(VKRResourceViewCache *cache)
{
   VKRStandin_Log("VKR_ResourceView_DestroyCache");
}

__attribute__((weak)) void VKR_ResourceView_Destroy(VKRDevice *dev, VKRResourceView *view)
{
   VKRStandin_Log("VKR_ResourceView_Destroy");
}

__attribute__((weak)) void VKR_Blit_DestroyBlitter(VKRBlitter *blitter)
{
   VKRStandin_Log("VKR_Blit_DestroyBlitter");
}

__attribute__((weak)) void VKR_ChangeMap_Destroy(VKRChangeMap *changeMap)
{
   VKRStandin_Log("VKR_ChangeMap_Destroy");
}

__attribute__((weak)) VKRDescriptorManager * VKR_Descriptor_CreateManager(VKRDevice *dev)
{
   VKRStandin_Log("VKR_Descriptor_CreateManager");
   return reinterpret_cast<VKRDescriptorManager *>(&gPlaceholder);
}

__attribute__((weak)) void VKR_Descriptor_DestroyManager(VKRDescriptorManager *mgr)
{
   VKRStandin_Log("VKR_Descriptor_DestroyManager");
}

__attribute__((weak)) LRUCache * VKR_RenderPass_CreateCache(void)
{
   VKRStandin_Log("VKR_RenderPass_CreateCache");
   return nullptr;
}

__attribute__((weak)) void VKR_RenderPass_DestroyCache(VKRDevice *dev, LRUCache *cache)
{
   VKRStandin_Log("VKR_RenderPass_DestroyCache");
}

__attribute__((weak)) VKRPipelineCache * VKR_PipelineCache_Init(VKRDevice *dev)
{
   VKRStandin_Log("VKR_PipelineCache_Init");
   return nullptr;
}

__attribute__((weak)) void VKR_PipelineCache_Destroy(VKRPipelineCache *pc)
{
   VKRStandin_Log("VKR_PipelineCache_Destroy");
}

__attribute__((weak)) uint32_t VKR_PipelineCache_NumPendingDestroy(VKRPipelineCache *pc)
{
   VKRStandin_Log("VKR_PipelineCache_NumPendingDestroy");
   return 0;
}

__attribute__((weak)) void VKR_PipelineCache_DestroyPending(VKRPipelineCache *pc)
{
   VKRStandin_Log("VKR_PipelineCache_DestroyPending");
}

__attribute__((weak)) void VKR_Blit_PaletteBlt(QELRO_IMG src, QELRO_IMG palette, QELRO_IMG dst, const void *area)
{
   VKRStandin_Log("VKR_Blit_PaletteBlt");
}

__attribute__((weak)) void VKR_Blit_BitBlt(QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, uint16_t rop3, QELRO_CBOX box)
{
   VKRStandin_Log("VKR_Blit_BitBlt");
}

__attribute__((weak)) void VKR_Blit_QuadBlit(uint32_t kind, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t constantAlpha, bool perPixelAlpha)
{
   VKRStandin_Log("VKR_Blit_QuadBlit");
}

__attribute__((weak)) void VKR_ApplyChangeMap(QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind, void *changeMap, uint32_t changeMapSize, uint32_t *resultLength, void *image, uint32_t imageSize, uint32_t pitch)
{
   VKRStandin_Log("VKR_ApplyChangeMap");
}

__attribute__((weak)) void VKR_CommandEncoder_SetStreamOutputOffset(VKRSurface *surface, uint32_t offset)
{
   VKRStandin_Log("VKR_CommandEncoder_SetStreamOutputOffset");
}

__attribute__((weak)) uint32_t VKR_CommandEncoder_ReadStreamOutputOffset(VKRSurface *surface)
{
   VKRStandin_Log("VKR_CommandEncoder_ReadStreamOutputOffset");
   return 0;
}

__attribute__((weak)) void VKR_CommandEncoder_UnbindStreamOutput(void *streamOutput)
{
   VKRStandin_Log("VKR_CommandEncoder_UnbindStreamOutput");
}

__attribute__((weak)) void VKR_TransformFeedback_ReleaseStreamOutput(void *streamOutput)
{
   VKRStandin_Log("VKR_TransformFeedback_ReleaseStreamOutput");
}

__attribute__((weak)) VKRResourceView * VKR_ResourceView_Define(VKRDevice *dev, VKRSurface *surface, const Shim3DViewDesc *desc)
{
   VKRStandin_Log("VKR_ResourceView_Define");
   return nullptr;
}

__attribute__((weak)) VKRSampler * VKR_Sampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc)
{
   VKRStandin_Log("VKR_Sampler_Create");
   return nullptr;
}

__attribute__((weak)) uint32_t VKR_ResourceView_MipCount(const void *view)
{
   VKRStandin_Log("VKR_ResourceView_MipCount");
   return 0;
}

__attribute__((weak)) VKRBlitter *VKR_Blit_CreateBlitter(VKRDevice *dev)
{
   VKRStandin_Log("VKR_Blit_CreateBlitter");
   return nullptr;
}

__attribute__((weak)) VKRChangeMap *VKR_ChangeMap_Create(VKRDevice *dev)
{
   VKRStandin_Log("VKR_ChangeMap_Create");
   return nullptr;
}

// SPIR-V sources are not specialised yet: their variants have no module.
__attribute__((weak)) SPIRVWords VKR_TransSPIRV_Specialize(VKRDevice *dev, const VKRShader *shader,
                                                           const VKRShaderVariant *variant,
                                                           const int32_t *extraBases)
{
   VKRStandin_Log("VKR_TransSPIRV_Specialize");
   return {nullptr, 0};
}
