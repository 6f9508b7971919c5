// Recording stand-ins for stretch blits and resolves, until they are built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Surface_DXResolveCopy(QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat)
{
   VKRStandin_Log("VKR_Surface_DXResolveCopy");
}

__attribute__((weak)) void VKR_Surface_ResolveCopy(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat)
{
   VKRStandin_Log("VKR_Surface_ResolveCopy");
}

__attribute__((weak)) void VKR_Surface_StretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t mode,                   const QELRenderOpsSignedRect *clip)
{
   VKRStandin_Log("VKR_Surface_StretchBlt");
}

