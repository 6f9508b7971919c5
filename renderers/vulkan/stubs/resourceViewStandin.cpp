// Recording stand-ins for resource views, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_ResourceView_SetStructureCount(void *uaView, uint32_t count)
{
   VKRStandin_Log("VKR_ResourceView_SetStructureCount");
}

__attribute__((weak)) void VKR_ResourceView_CopyStructureCount(void *uaView, uint32_t destSid, uint32_t destByteOffset)
{
   VKRStandin_Log("VKR_ResourceView_CopyStructureCount");
}

__attribute__((weak)) void VKR_ResourceView_ReadbackStructureCount(void *uaView, uint32_t *count)
{
   VKRStandin_Log("VKR_ResourceView_ReadbackStructureCount");
}
