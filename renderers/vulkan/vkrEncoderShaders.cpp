// Point-size mode and patch-emulation choice.
#include "renderers/vulkan/vkrEncoderShaders.h"

#include "renderers/vulkan/vkrEncoderState.h"

uint8_t VKR_PointSizeMode(const VKRPointSizeInputs &in)
{
   bool points;
   bool writes;
   if (in.geometryShader) {
      points = in.gsOutputClass == 0 || (in.gsOutputClass == 2 && in.fillMode == 1);
      writes = in.gsWritesPointSize;
   } else {
      const uint32_t t = in.topology;
      points = t == 2 || (t >= 11 && t <= 42) || (in.fillMode == 1 && (t == 1 || t == 5 || t == 6));
      writes = in.vsWritesPointSize;
   }
   if (!points) {
      return VKR_POINTSIZE_NONE;
   }
   const bool rasterizationOff =
      in.rasterizedStream > 3 || (!in.pixelShader && !in.depthOrStencilEnabled);
   if (rasterizationOff) {
      int32_t s = in.emitWhenRasterizationOff;
      if (s < 0) {
         return in.nvidia ? VKR_POINTSIZE_NONE : VKR_POINTSIZE_ONE;
      }
      return s == 0 ? VKR_POINTSIZE_NONE : VKR_POINTSIZE_ONE;
   }
   return writes ? VKR_POINTSIZE_SHADER : VKR_POINTSIZE_ONE;
}

bool VKR_UsePatchEmulation(uint32_t topology, bool geometryShader, bool hullShader,
                           bool domainShader, uint32_t uavSlotEnd, bool *refused)
{
   *refused = false;
   if (!geometryShader || hullShader || domainShader) {
      return false;
   }
   if (topology != 15 && !(topology >= 17 && topology <= 42)) {
      return false;
   }
   if (uavSlotEnd >= VKR_MAX_UAVS) {
      *refused = true;
      return false;
   }
   return true;
}
