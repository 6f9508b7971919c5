// Recording stand-ins for the encoder's state shadow that the surface side
// calls (render-pass end, bound-dirty marks), until that module is built. Weak, so the real module
// takes their place when it is linked.
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void VKR_CommandEncoder_EndRenderPass(VKRCommandEncoder *enc)
{
   VKRStandin_Log("VKR_CommandEncoder_EndRenderPass");
   enc->renderPassActive = false;
}

__attribute__((weak)) void VKR_CommandEncoder_AddBoundDirty(VKRCommandEncoder *enc,
                                                            uint16_t bindFlags)
{
   VKRStandin_Log("VKR_CommandEncoder_AddBoundDirty");
}
