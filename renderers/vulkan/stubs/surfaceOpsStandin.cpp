// Recording stand-ins for surface content operations, transfers and resolves, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Surface_InitSurfaceContent(uint32_t rendererSid, uint32_t guestSid)
{
   VKRStandin_Log("VKR_Surface_InitSurfaceContent");
}

__attribute__((weak)) void VKR_Surface_UploadSysMemToSurface(QELRO_IMG image, uint32_t flags, const QELRenderOpsTransfer *transfer)
{
   VKRStandin_Log("VKR_Surface_UploadSysMemToSurface");
}

__attribute__((weak)) void VKR_Surface_DownloadSurfaceToSysMem(QELRO_IMG image, const QELRenderOpsTransfer *transfer)
{
   VKRStandin_Log("VKR_Surface_DownloadSurfaceToSysMem");
}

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

__attribute__((weak)) void VKR_Surface_TransferFromBuffer(uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch, uint32_t srcSlicePitch,                    QELRO_IMG dst, QELRO_BOX box)
{
   VKRStandin_Log("VKR_Surface_TransferFromBuffer");
}

__attribute__((weak)) void VKR_Surface_PredTransferFromBuffer(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch,                            uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box)
{
   VKRStandin_Log("VKR_Surface_PredTransferFromBuffer");
}
