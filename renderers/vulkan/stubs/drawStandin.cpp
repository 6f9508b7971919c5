// Recording stand-ins for the draw and dispatch host operations, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Draw_Draw(SHIM3D_HOSTCTX, uint32_t vertexCount, uint32_t startVertex)
{
   VKRStandin_Log("VKR_Draw_Draw");
}

__attribute__((weak)) void VKR_Draw_DrawIndexed(SHIM3D_HOSTCTX, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
   VKRStandin_Log("VKR_Draw_DrawIndexed");
}

__attribute__((weak)) void VKR_Draw_DrawInstanced(SHIM3D_HOSTCTX, uint32_t vertexCountPerInstance, uint32_t instanceCount,                           uint32_t startVertex, uint32_t startInstance)
{
   VKRStandin_Log("VKR_Draw_DrawInstanced");
}

__attribute__((weak)) void VKR_Draw_DrawInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset)
{
   VKRStandin_Log("VKR_Draw_DrawInstancedIndirect");
}

__attribute__((weak)) void VKR_Draw_DrawIndexedInstanced(SHIM3D_HOSTCTX, uint32_t indexCountPerInstance, uint32_t instanceCount,                            uint32_t startIndex, int32_t baseVertex, uint32_t startInstance)
{
   VKRStandin_Log("VKR_Draw_DrawIndexedInstanced");
}

__attribute__((weak)) void VKR_Draw_DrawIndexedInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset)
{
   VKRStandin_Log("VKR_Draw_DrawIndexedInstancedIndirect");
}

__attribute__((weak)) void VKR_Draw_DrawAuto(SHIM3D_HOSTCTX)
{
   VKRStandin_Log("VKR_Draw_DrawAuto");
}

__attribute__((weak)) void VKR_Draw_Dispatch(SHIM3D_HOSTCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
   VKRStandin_Log("VKR_Draw_Dispatch");
}

__attribute__((weak)) void VKR_Draw_DispatchIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset)
{
   VKRStandin_Log("VKR_Draw_DispatchIndirect");
}
