// Recording stand-in for what the draw preparation asks of a module not
// built yet (the blitter's raster-operation fill): each call is logged.
// Weak, so the real module takes its place when it is linked.
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_Blit_RopColorFill(VKRDevice *dev, VKRResourceView *view,
                                                 const float *rgba, uint16_t logicOp,
                                                 uint16_t rop3, const QELRenderOpsRect *rect)
{
   VKRStandin_Log("VKR_Blit_RopColorFill");
}
