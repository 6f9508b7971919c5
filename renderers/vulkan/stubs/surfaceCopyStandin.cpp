// Recording stand-ins for the surface copier and copy operations, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Surface_IntraSurfaceCopy(QELRO_IMG image, QELRO_CBOX box)
{
   VKRStandin_Log("VKR_Surface_IntraSurfaceCopy");
}

__attribute__((weak)) void VKR_Surface_DXCopyRegion(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   VKRStandin_Log("VKR_Surface_DXCopyRegion");
}

__attribute__((weak)) void VKR_Surface_CopyRegion(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool overlap)
{
   VKRStandin_Log("VKR_Surface_CopyRegion");
}

__attribute__((weak)) void VKR_Surface_Copy(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid)
{
   VKRStandin_Log("VKR_Surface_Copy");
}

__attribute__((weak)) void VKR_Surface_ConvertRegion(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox)
{
   VKRStandin_Log("VKR_Surface_ConvertRegion");
}

__attribute__((weak)) void VKR_Surface_Convert(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid)
{
   VKRStandin_Log("VKR_Surface_Convert");
}
