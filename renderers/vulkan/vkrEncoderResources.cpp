// Binding shader resources, samplers and UAVs.
#include "renderers/vulkan/vkrEncoderResources.h"

#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrResourceView.h"

bool VKR_CommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32_t stage,
                                           uint32_t numViews, VKRResourceView *const *views,
                                           uint32_t numSamplers, VKRSampler *const *samplers)
{
   VERIFY(stage < VKR_NUM_STAGES);
   VERIFY(numViews <= VKR_MAX_SHADER_RESOURCES);
   // A stage has 16 sampler slots.
   VERIFY(numSamplers <= VKR_MAX_SAMPLERS);
   VKREncoderState *st = &enc->current;
   bool changed = false;
   for (uint32_t i = 0; i < numViews; i++) {
      if (st->shaderResources[stage][i] != views[i]) {
         st->shaderResources[stage][i] = views[i];
         changed = true;
      }
   }
   if (numViews > st->numShaderResources[stage]) {
      st->numShaderResources[stage] = static_cast<uint8_t>(numViews);
   }
   const uint8_t ycbcrBefore = st->ycbcrIndex[stage];
   st->ycbcrIndex[stage] = VKR_YCBCR_NONE;
   for (uint32_t i = 0; i < numSamplers; i++) {
      VKRSampler *s = samplers[i];
      const VKRResourceView *v = i < numViews ? views[i] : st->shaderResources[stage][i];
      if (v != nullptr && v->ycbcrSlot < VKR_NUM_YCBCR_SLOTS) {
         s = enc->dev->ycbcrSamplers[v->ycbcrSlot];
         st->ycbcrIndex[stage] = static_cast<uint8_t>(v->ycbcrSlot);
      } else {
         st->ycbcrIndex[stage] = VKR_YCBCR_NONE;
      }
      if (st->samplers[stage][i] != s) {
         st->samplers[stage][i] = s;
         changed = true;
      }
   }
   for (uint32_t i = numSamplers; i < st->numSamplers[stage]; i++) {
      if (st->samplers[stage][i] != nullptr) {
         st->samplers[stage][i] = nullptr;
         changed = true;
      }
   }
   st->numSamplers[stage] = static_cast<uint16_t>(numSamplers);
   if (changed) {
      st->descSetDirty |= static_cast<uint8_t>(1u << stage);
   }
   return changed || st->ycbcrIndex[stage] != ycbcrBefore;
}

void VKR_CommandEncoder_SetUAVs(VKRCommandEncoder *enc, uint32_t end, uint32_t start,
                                VKRResourceView *const *views)
{
   VERIFY(start <= end && end <= VKR_MAX_UAVS);
   VKREncoderState *st = &enc->current;
   bool changed = false;
   for (uint32_t i = 0; i < end - start; i++) {
      if (st->uavs[i] != views[i]) {
         st->uavs[i] = views[i];
         changed = true;
      }
      if (views[i] != nullptr && i + 1 > st->uavSlotEnd) {
         st->uavSlotEnd = static_cast<uint8_t>(i + 1);
      }
   }
   if (changed || start != st->uavStartSlot) {
      st->uavStartSlot = static_cast<uint8_t>(start);
      st->descSetDirty = 0x3F;
   }
}
