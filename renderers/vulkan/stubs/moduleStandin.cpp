// Recording stand-ins for the renderer modules the core calls that are not
// built yet (the blitter): each call is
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

__attribute__((weak)) VKRBlitter *VKR_Blit_CreateBlitter(VKRDevice *dev)
{
   VKRStandin_Log("VKR_Blit_CreateBlitter");
   return nullptr;
}

