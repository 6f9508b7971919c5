// The meta fill pipeline: creation on first use, recording, destruction.
#include "renderers/vulkan/vkrMeta.h"

#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrPipeline.h"

// Generated from meta/fill.spvasm.
extern const uint32_t VKR_MetaFillWords[];
extern const uint32_t VKR_MetaFillWordCount;

std::span<const uint32_t> VKR_Meta_FillModule(void)
{
   return {VKR_MetaFillWords, VKR_MetaFillWordCount};
}

namespace {

bool CreatePipeline(VKRDevice *dev, VKRMetaPipeline *meta, VkDescriptorSetLayout setLayout)
{
   const std::span<const uint32_t> words = VKR_Meta_FillModule();
   VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   // Vulkan wants the code size in bytes, not words: 100 words give 400.
   mi.codeSize = words.size_bytes();
   mi.pCode = words.data();
   VkShaderModule module = VK_NULL_HANDLE;
   if (VK.CreateShaderModule(dev->device, &mi, VK.allocator, &module) != VK_SUCCESS) {
      return false;
   }
   const bool ok = VKR_ComputePipeline_Create(dev, module, setLayout, sizeof(VKRMetaFillConstants),
                                              &meta->pipeline, &meta->layout);
   // A shader module is needed only while the pipeline is being created, so it goes away on
   // success and failure alike.
   VK.DestroyShaderModule(dev->device, module, VK.allocator);
   if (ok) {
      // Remembered because VKR_Meta_Destroy gets no device to destroy with.
      meta->device = dev->device;
   }
   return ok;
}

}  // namespace

void VKR_Meta_Dispatch(VKRDevice *dev, VKRMetaPipeline *meta, VkCommandBuffer cmd,
                       const VKRMetaFillConstants &constants, VkDescriptorSetLayout setLayout,
                       VkDescriptorSet set, VkBufferView view)
{
   // setLayout matters only when the pipeline is made; later calls reuse it, so their sets must be
   // compatible with that first layout.
   if (meta->pipeline == VK_NULL_HANDLE && !CreatePipeline(dev, meta, setLayout)) {
      return;
   }
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, meta->pipeline);
   if (set != VK_NULL_HANDLE) {
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = set;
      w.dstBinding = 0;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
      w.pTexelBufferView = &view;
      // The write must come before the bind, as updating a bound set would invalidate cmd. The set
      // must also not be in use by pending GPU work.
      VK.UpdateDescriptorSets(dev->device, 1, &w, 0, nullptr);
      VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, meta->layout, 0, 1, &set, 0,
                               nullptr);
   }
   VK.CmdPushConstants(cmd, meta->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof constants,
                       &constants);
   // Rounded up to whole groups of 64: 65 elements give 2 groups, and 0 elements give 0, a
   // dispatch that does nothing.
   VK.CmdDispatch(cmd, VKR_Meta_GroupCount(constants.count), 1, 1);
}

// The GPU must be done with the pipeline. Clearing the handles makes a second call do nothing and
// lets the next VKR_Meta_Dispatch build the pipeline again.
void VKR_Meta_Destroy(VKRMetaPipeline *meta)
{
   if (meta->pipeline != VK_NULL_HANDLE) {
      VK.DestroyPipeline(meta->device, meta->pipeline, VK.allocator);
      VK.DestroyPipelineLayout(meta->device, meta->layout, VK.allocator);
      meta->pipeline = VK_NULL_HANDLE;
      meta->layout = VK_NULL_HANDLE;
   }
}
