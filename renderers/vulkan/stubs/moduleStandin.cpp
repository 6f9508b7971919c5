// Recording stand-ins for the renderer modules the core calls that are not
// built yet: each call is logged; results are 0, FALSE or NULL. Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShader.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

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

