// Recording stand-ins for what the command encoder asks of views, the
// pipeline cache and pipelines that are not built yet:
// each call is logged; results are 0, FALSE or NULL. Weak, so the real
// module takes their place when it is linked.
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev)
{
   VKRStandin_Log("VKRDevice_GetNullVertexBuffer");
   return nullptr;
}

