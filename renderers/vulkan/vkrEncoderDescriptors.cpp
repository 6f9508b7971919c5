// The encoder's side of descriptor sets: the set layout of a shader
// variant's stage, kept with the variant.
#include <bit>

#include "public/targiFormat.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShader.h"

VKRDescriptorCounts VKR_ShaderVariant_DescriptorCounts(const VKRShaderVariant *v, uint32_t ycbcr)
{
   const VKRShaderFigures &f = v->shader->fig;
   const SPIRVVariantKey &k = v->key.spirv;
   VKRDescriptorCounts c{};
   c.shaderType = v->shader->type;
   c.ycbcr = k.combinedSamplerMask != 0 && ycbcr < VKR_YCBCR_NONE ? ycbcr : VKR_YCBCR_NONE;
   c.uniformBuffers = v->uniformBufferCount;
   c.sampledImages = f.textureCount;
   c.texelBuffers = f.bufferCount;
   c.samplers = k.combinedSamplerMask == 0 ? f.directSamplerCount : 0;
   c.storageImages = static_cast<uint32_t>(std::popcount(k.uavMask & ~k.bufferUavMask));
   c.storageTexelBuffers = static_cast<uint32_t>(std::popcount(k.bufferUavMask));
   c.storageBuffers = static_cast<uint32_t>(std::popcount(k.counterUavMask));
   c.extraTexelBuffers = v->shader->type == TARGI_SHADER_VERT ? 1 : 0;
   c.dynamicUniformBuffers = v->key.dynamicUniformBuffers != 0;
   return c;
}

VkDescriptorSetLayout VKR_CommandEncoder_GetSetLayout(VKRCommandEncoder *enc,
                                                      VKRShaderVariant *variant)
{
   if (variant == nullptr || variant->tooManyUniformBuffers) {
      return VK_NULL_HANDLE;
   }
   VKRVariantLayoutEntry &e = variant->layoutEntry;
   if (e.setLayout == nullptr) {
      const uint32_t type = variant->shader->type;
      const uint32_t ycbcr = type < VKR_NUM_STAGES ? enc->current.ycbcrIndex[type] : VKR_YCBCR_NONE;
      const VKRDescriptorSetLayoutKey key =
         VKR_Descriptor_MakeKey(VKR_ShaderVariant_DescriptorCounts(variant, ycbcr));
      e.setLayout = VKR_Descriptor_GetSetLayout(enc->descriptors, key);
      e.dynamicOffsetCount = key.word >> 31 ? key.uniformBuffers : 0;
   }
   return e.setLayout->layout;
}
