// Recording stand-ins for what the draw preparation asks of modules not
// built yet (blend and stream-output objects, the encoder's stream-output
// binding, DrawAuto): each call is
// logged; results are 0 or FALSE. Weak, so the real module takes their
// place when it is linked.
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

VKRStandinDrawHooks VKRStandin_DrawHooks;

__attribute__((weak)) bool VKR_Blend_UsesConstants(const void *blend)
{
   VKRStandin_Log("VKR_Blend_UsesConstants");
   return false;
}

__attribute__((weak)) uint32_t VKR_TransformFeedback_RasterizedStream(const void *streamOutput)
{
   VKRStandin_Log("VKR_TransformFeedback_RasterizedStream");
   return VKRStandin_DrawHooks.rasterizedStream != nullptr
             ? VKRStandin_DrawHooks.rasterizedStream(streamOutput)
             : 0;
}

__attribute__((weak)) void VKR_CommandEncoder_SetStreamOutput(VKRCommandEncoder *enc,
                                                              void *layout,
                                                              const uint32_t *targets)
{
   VKRStandin_Log("VKR_CommandEncoder_SetStreamOutput");
}

__attribute__((weak)) void VKR_CommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32_t kind)
{
   VKRStandin_Log("VKR_CommandEncoder_DrawAuto");
}

