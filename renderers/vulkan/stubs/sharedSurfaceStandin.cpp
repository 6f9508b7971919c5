// Recording stand-ins for shared surfaces and external memory, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) int32_t VKR_SharedSurface_DefineSharedSurfaceHandle(uint32_t width, uint32_t height, uint32_t format)
{
   VKRStandin_Log("VKR_SharedSurface_DefineSharedSurfaceHandle");
   return 0;
}

__attribute__((weak)) void VKR_SharedSurface_DestroySharedSurfaceHandle(uint32_t sharedId)
{
   VKRStandin_Log("VKR_SharedSurface_DestroySharedSurfaceHandle");
}

__attribute__((weak)) void VKR_SharedSurface_BlitSharedSurfaceToSurface(uint32_t sharedId, uint32_t rendererSid)
{
   VKRStandin_Log("VKR_SharedSurface_BlitSharedSurfaceToSurface");
}

__attribute__((weak)) void VKR_SharedSurface_BlitSurfaceToSharedSurface(uint32_t rendererSid, uint32_t sharedId)
{
   VKRStandin_Log("VKR_SharedSurface_BlitSurfaceToSharedSurface");
}

__attribute__((weak)) bool VKR_SharedSurface_IsSharedSurfaceReady(uint32_t sharedId)
{
   VKRStandin_Log("VKR_SharedSurface_IsSharedSurfaceReady");
   return false;
}

__attribute__((weak)) void VKR_SharedSurface_SyncToSharedSurfaceReady(uint32_t sharedId)
{
   VKRStandin_Log("VKR_SharedSurface_SyncToSharedSurfaceReady");
}

__attribute__((weak)) bool VKR_SharedSurface_IsSupported(void)
{
   VKRStandin_Log("VKR_SharedSurface_IsSupported");
   return false;
}
