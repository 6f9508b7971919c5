// Descriptor sets: the layouts of a packed 8-byte key, the one pool with its
// sizing and growth, sets recycled per layout in GPU completion order, and
// the writing of one set from the bound buffers, views and samplers.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRSurface;
struct VKRResourceView;
struct VKRSampler;
struct VKRDescriptorManager;

// Bytes 0-3 count uniform buffers, sampled images, texel buffers and
// samplers; `word` packs the rest (see the Make helper). Every other bit is 0.
struct VKRDescriptorSetLayoutKey {
   uint8_t uniformBuffers;
   uint8_t sampledImages; // 0 with a YCbCr texture
   uint8_t texelBuffers;
   uint8_t samplers;      // 0 with a YCbCr texture
   uint32_t word;
};
static_assert(sizeof(VKRDescriptorSetLayoutKey) == 8);

struct VKRDescriptorCounts {
   uint32_t shaderType;     // 0 vertex .. 4 domain, 5 compute
   uint32_t ycbcr;          // 0..12, 13 none
   uint32_t uniformBuffers, sampledImages, texelBuffers, samplers;
   uint32_t storageImages, storageTexelBuffers, storageBuffers, extraTexelBuffers;
   bool dynamicUniformBuffers;
};
VKRDescriptorSetLayoutKey VKR_Descriptor_MakeKey(const VKRDescriptorCounts &c);
// The counts of a shader variant's stage (`ycbcr`: the stage's YCbCr index).
struct VKRShaderVariant;
VKRDescriptorCounts VKR_ShaderVariant_DescriptorCounts(const VKRShaderVariant *variant,
                                                       uint32_t ycbcr);

struct VKRDescriptorSetLayoutEntry {
   VkDescriptorSetLayout layout;
   uint16_t head, tail; // 0xFFFF: none
};

// The manager's sizes from the settings and the vendor.
struct VKRDescriptorLimits {
   uint32_t maxDescriptors, maxDescriptorSets, numDescriptorSets;
};
VKRDescriptorLimits VKR_Descriptor_Limits(int32_t maxDescriptors, int32_t maxDescriptorSets,
                                          int32_t defaultNumDescriptorSets, bool intel);
// The budget of the next pool (current 0: the first), or the current one
// when it already reached the maximum.
uint32_t VKR_Descriptor_NextBudget(uint32_t current, int32_t defaultNumDescriptors,
                                   uint32_t maxDescriptors);
inline constexpr uint32_t VKR_DESCRIPTOR_POOL_SIZES = 9;
void VKR_Descriptor_PoolSizes(uint32_t numDescriptors, VkDescriptorPoolSize *out);
// The bindings of a key in their order; returns their count (at most 160).
inline constexpr uint32_t VKR_MAX_LAYOUT_BINDINGS = 160;
uint32_t VKR_Descriptor_LayoutBindings(const VKRDescriptorSetLayoutKey &key,
                                       const VkSampler *ycbcrSampler,
                                       VkDescriptorSetLayoutBinding *out);

VKRDescriptorManager *VKR_Descriptor_CreateManager(VKRDevice *dev);
void VKR_Descriptor_DestroyManager(VKRDescriptorManager *mgr);
VKRDescriptorSetLayoutEntry *VKR_Descriptor_GetSetLayout(VKRDescriptorManager *mgr,
                                                         const VKRDescriptorSetLayoutKey &key);
VkDescriptorSetLayout VKR_Descriptor_CreateSetLayout(VKRDevice *dev,
                                                     const VKRDescriptorSetLayoutKey &key);
bool VKR_Descriptor_GetSet(VKRDescriptorManager *mgr, uint64_t completedSeq, uint64_t currentSeq,
                           VKRDescriptorSetLayoutEntry *entry, VkDescriptorSet *out);
void VKR_Descriptor_ForgetAllSets(VKRDescriptorManager *mgr);
void VKR_Descriptor_ResetPool(VKRDescriptorManager *mgr);
void VKR_Descriptor_EnlargePool(VKRDescriptorManager *mgr);
uint32_t VKR_Descriptor_NumSetLayouts(const VKRDescriptorManager *mgr);

struct VKRDescriptorManagerState {
   uint32_t maxDescriptors, maxDescriptorSets;
   uint32_t numDescriptors, numDescriptorSets, numAllocatedSets;
   VkDescriptorPool pool;
};
VKRDescriptorManagerState VKR_Descriptor_State(const VKRDescriptorManager *mgr);

// What one set holds, per class; slots of each class are packed in
// ascending order into consecutive bindings from the class's first.
struct VKRDescriptorSetContents {
   // Uniform buffers.
   uint32_t cbMask;
   bool cbDynamic;
   VKRSurface *const *cbSurfaces; // per slot
   const uint32_t *cbOffsets, *cbSizes;
   // Shader resources.
   uint32_t srImageBinding, srTexelBinding, srCount;
   const uint8_t *srDims; // TARGI dimension per slot, 0 = unused
   VKRResourceView *const *srViews;
   uint32_t ycbcr; // 13: none
   // Samplers.
   uint32_t samplerBinding;
   uint32_t samplerMask;
   // Slots sampled only by comparing instructions keep a comparison
   // sampler; every other slot is written without comparison.
   uint32_t comparisonSamplerMask;
   VKRSampler *const *samplers;
   // UAVs (slot = bit number - uavFirstSlot).
   uint32_t uavImageBinding, uavTexelBinding, uavCounterBinding;
   uint64_t uavMask, uavBufferMask, uavCounterMask;
   uint32_t uavFirstSlot;
   VKRResourceView *const *uavs;
   const uint8_t *uavDims; // per register (bit number)
   // Extra texel buffers.
   uint32_t extraBinding, extraCount;
   const VkBufferView *extraViews;
};
// Writes the set with one vkUpdateDescriptorSets (none when empty).
void VKR_Descriptor_LoadSet(VKRDevice *dev, VkDescriptorSet set,
                            const VKRDescriptorSetContents &contents);
VkDescriptorImageInfo VKR_Descriptor_ImageInfoForView(const VKRResourceView *view);
