// Recording stand-ins for the blitter, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Blit_WindowScale(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,                                  const QELRenderOpsSignedRect *scissor)
{
   VKRStandin_Log("VKR_Blit_WindowScale");
}

__attribute__((weak)) void VKR_Blit_BasicApplyColorKey(QELRO_IMG a, QELRO_IMG b, QELRO_IMG c, uint32_t value, uint64_t field8,                            const uint8_t *field16)
{
   VKRStandin_Log("VKR_Blit_BasicApplyColorKey");
}

__attribute__((weak)) void VKR_Blit_LogicOpsTransBlt(QELRO_IMG src, QELRO_IMG dst, uint32_t color, uint32_t flags, QELRO_BOX srcBox,
                                                      QELRO_BOX dstBox, QELRO_BOX clip)
{
   VKRStandin_Log("VKR_Blit_LogicOpsTransBlt");
}

__attribute__((weak)) void VKR_Blit_LogicOpsStretchBlt(QELRO_IMG src, QELRO_IMG dst, uint32_t mode, QELRO_BOX srcBox,
                                                        QELRO_BOX dstBox, QELRO_BOX clip)
{
   VKRStandin_Log("VKR_Blit_LogicOpsStretchBlt");
}

__attribute__((weak)) void VKR_Blit_LogicOpsClearTypeBlend(QELRO_IMG tmp, QELRO_IMG dst, QELRO_IMG gammaImage,
                                                            QELRO_IMG alphaImage, int32_t gamma, uint32_t color,
                                                            uint32_t color2, int32_t alphaOffsetX,
                                                            int32_t alphaOffsetY, QELRO_BOX box)
{
   VKRStandin_Log("VKR_Blit_LogicOpsClearTypeBlend");
}
