// Recording stand-ins for the Shim3D render ops no Shim3D module defines yet, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void Shim3D_UploadSysMemToSurfaceMS(const void *memory, uint32_t size, QELRO_IMG image)
{
   VKRStandin_Log("Shim3D_UploadSysMemToSurfaceMS");
}

__attribute__((weak)) void Shim3D_DownloadSurfaceToSysMemMS(QELRO_IMG image, void *memory, uint32_t size)
{
   VKRStandin_Log("Shim3D_DownloadSurfaceToSysMemMS");
}

__attribute__((weak)) void Shim3D_VideoBlt(const QELRenderOpsVideoImage *dst, uint32_t passOn, const QELRenderOpsVideoBltOutput *out,         uint32_t streamCount, const QELRenderOpsVideoBltStream *streams)
{
   VKRStandin_Log("Shim3D_VideoBlt");
}

__attribute__((weak)) void Shim3D_ClearVideoBox(const QELRenderOpsVideoImage *dst, QELRO_BOX box, uint32_t color)
{
   VKRStandin_Log("Shim3D_ClearVideoBox");
}
