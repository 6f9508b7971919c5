// Recording stand-ins for the renderer modules the core calls that are not
// built yet (blitter, change map, the SPIR-V specialiser): each call is
// logged; results are 0, FALSE or NULL. Weak, so the real
// module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShader.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Blit_DestroyBlitter(VKRBlitter *blitter)
{
   VKRStandin_Log("VKR_Blit_DestroyBlitter");
}

__attribute__((weak)) void VKR_ChangeMap_Destroy(VKRChangeMap *changeMap)
{
   VKRStandin_Log("VKR_ChangeMap_Destroy");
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
