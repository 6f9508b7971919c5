// Recording stand-ins for UAV clears, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_ClearUAV_ClearUAViewUint(SHIM3D_HOSTCTX, void *view, const uint32_t *values)
{
   VKRStandin_Log("VKR_ClearUAV_ClearUAViewUint");
}

__attribute__((weak)) void VKR_ClearUAV_ClearUAViewFloat(SHIM3D_HOSTCTX, void *view, const float *values)
{
   VKRStandin_Log("VKR_ClearUAV_ClearUAViewFloat");
}

__attribute__((weak)) void VKR_ClearUAV_ClearUAViewBox(SHIM3D_HOSTCTX, void *view, QELRO_BOX box, const uint32_t *values)
{
   VKRStandin_Log("VKR_ClearUAV_ClearUAViewBox");
}
