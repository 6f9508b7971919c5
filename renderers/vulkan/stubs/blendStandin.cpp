// Recording stand-ins for blend states and stream-output layouts, until that module is built: each
// call is logged and does nothing (results are 0, FALSE or NULL). Weak, so the
// real module takes their place when it is linked.
#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

__attribute__((weak)) void * VKR_TransformFeedback_DefineStreamOutput(const QELDXStreamOutputDesc *desc)
{
   VKRStandin_Log("VKR_TransformFeedback_DefineStreamOutput");
   return nullptr;
}

__attribute__((weak)) void * VKR_Blend_DefineBlendState(bool alphaToCoverage, bool independentBlend, const Shim3DBlendTarget *targets,                     uint32_t numTargets)
{
   VKRStandin_Log("VKR_Blend_DefineBlendState");
   return nullptr;
}

__attribute__((weak)) void VKR_Blend_DestroyBlendState(void *blend)
{
   VKRStandin_Log("VKR_Blend_DestroyBlendState");
}
