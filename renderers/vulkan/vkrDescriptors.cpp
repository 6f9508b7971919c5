// Descriptor set layouts, the pool and the writing of sets.
#include "renderers/vulkan/vkrDescriptors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrDescriptorWrites.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

// Hands out Vulkan descriptor sets by layout and reuses them once the GPU has finished with them.
// A packed key leads to a cached layout entry, the entry holds the ends of a linked row in the
// manager's record array, and VKR_Descriptor_GetSet takes the oldest set of that row or allocates
// another from the pool. When it returns false, the pool can be reset or enlarged. Both leave the
// rows pointing at sets of the former pool contents, so VKR_Descriptor_ForgetAllSets has to
// accompany them before the next VKR_Descriptor_GetSet.
QELSTAT_DEFINE_TIMER(VKR_Descriptor_LoadSet);
QELSTAT_DEFINE_TIMER(VKR_Descriptor_GetSet);
QELSTAT_DEFINE_COUNTER(VKR_Descriptor_ReallocSets);
QELSTAT_DEFINE_COUNTER(VKR_Descriptor_EnlargePool);
QELSTAT_DEFINE_COUNTER(VKR_Descriptor_ResetPool);
QELSTAT_DEFINE_COUNTER(VKR_Descriptor_CacheKeyMiss);

namespace {

// Ends a row and marks an empty one, so no record may have index 65535. VKR_Descriptor_Limits caps
// the sets at 65534, and AllocateSet checks again.
constexpr uint16_t kEnd = 0xFFFF;

// One allocated set and its place in its layout's row. Links are indices rather than pointers, so
// they stay valid when AllocateSet moves the array to a larger block.
struct SetRecord {
   VkDescriptorSet set;
   uint64_t word; // bits 0-15 next row, 16-63 the sequence that last used the set
};

uint16_t Next(const SetRecord &r)
{
   return static_cast<uint16_t>(r.word & 0xFFFF);
}
uint64_t Stamp(const SetRecord &r)
{
   return r.word >> 16;
}
// Writes both halves at once, so a caller that changes only the link has to pass the old stamp
// back. The shift keeps 48 bits of the stamp; next 7 with stamp 5 gives 0x50007.
void SetRecordWord(SetRecord &r, uint16_t next, uint64_t stamp)
{
   r.word = (stamp << 16) | next;
}

// The key is exactly eight bytes without padding, so its raw bytes can serve as the map key, and
// two keys match only if every field does. memcpy reads them without breaking the aliasing rules.
uint64_t KeyBits(const VKRDescriptorSetLayoutKey &k)
{
   uint64_t v;
   memcpy(&v, &k, sizeof v);
   return v;
}

// Takes the three-bit shader type of the key; the values 6 and 7 have no stage and give 0.
VkShaderStageFlags StageFlags(uint32_t type)
{
   switch (type) {
   case 0: return VK_SHADER_STAGE_VERTEX_BIT;
   case 1: return VK_SHADER_STAGE_FRAGMENT_BIT;
   case 2: return VK_SHADER_STAGE_GEOMETRY_BIT;
   case 3: return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
   case 4: return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
   case 5: return VK_SHADER_STAGE_COMPUTE_BIT;
   default: return 0;
   }
}

}  // namespace

// The first numAllocatedSets records of sets are in use, and numDescriptorSets is the capacity of
// that array. The struct is allocated zeroed, and numDescriptors at 0 makes
// VKR_Descriptor_NextBudget choose the first budget.
struct VKRDescriptorManager {
   VKRDevice *dev;
   uint32_t maxDescriptors;
   uint32_t maxDescriptorSets;
   uint32_t numDescriptors;
   uint32_t numDescriptorSets;
   uint32_t numAllocatedSets;
   SetRecord *sets;
   std::unordered_map<uint64_t, VKRDescriptorSetLayoutEntry *> *layouts;
   VkDescriptorPool descriptorPool;
   // Pools set aside while the device was still busy at exit (work still
   // running may use their sets): destroyed with the manager.
   VkDescriptorPool setAside[16];
   uint32_t numSetAside;
};

// In word, bits 0-2 hold the stage, 3-6 the YCbCr index, 7-13, 14-20 and 21-27 the three storage
// counts, 28-30 the extra texel buffers and 31 the dynamic flag. A fragment stage without YCbCr
// (13) and with dynamic uniform buffers gives 0x80000069. Counts wider than their field lose their
// high bits, so callers must stay within the widths.
VKRDescriptorSetLayoutKey VKR_Descriptor_MakeKey(const VKRDescriptorCounts &c)
{
   VKRDescriptorSetLayoutKey k{};
   const bool ycbcr = c.ycbcr < VKR_YCBCR_NONE;
   k.uniformBuffers = static_cast<uint8_t>(c.uniformBuffers);
   // With a YCbCr texture one combined image sampler replaces images and samplers, so stages that
   // differ only in these two counts share a layout.
   k.sampledImages = ycbcr ? 0 : static_cast<uint8_t>(c.sampledImages);
   k.texelBuffers = static_cast<uint8_t>(c.texelBuffers);
   k.samplers = ycbcr ? 0 : static_cast<uint8_t>(c.samplers);
   k.word = (c.shaderType & 0x7) | (std::min<uint32_t>(c.ycbcr, VKR_YCBCR_NONE) & 0xF) << 3 |
            (c.storageImages & 0x7F) << 7 | (c.storageTexelBuffers & 0x7F) << 14 |
            (c.storageBuffers & 0x7F) << 21 | (c.extraTexelBuffers & 0x7) << 28 |
            (c.dynamicUniformBuffers ? 1u << 31 : 0u);
   return k;
}

// A setting of 0 picks the default, and other values are clamped, so 500 descriptors become 1000.
// The starting number of sets is also held to the maximum.
VKRDescriptorLimits VKR_Descriptor_Limits(int32_t maxDescriptors, int32_t maxDescriptorSets,
                                          int32_t defaultNumDescriptorSets, bool intel)
{
   VKRDescriptorLimits l;
   l.maxDescriptors = maxDescriptors == 0 ? (intel ? 65535u : 32768u)
                                          : static_cast<uint32_t>(std::clamp(maxDescriptors, 1000, 65535));
   l.maxDescriptorSets =
      maxDescriptorSets == 0 ? (intel ? 32000u : 16000u)
                             : static_cast<uint32_t>(std::clamp(maxDescriptorSets, 100, 65534));
   // The lower bound is applied while the value is still signed: -5 becomes 100, where converting
   // first would give a huge count.
   l.numDescriptorSets =
      defaultNumDescriptorSets != 0
         ? std::min(static_cast<uint32_t>(std::max(defaultNumDescriptorSets, 100)), l.maxDescriptorSets)
         : std::min(4000u, l.maxDescriptorSets);
   return l;
}

// Doubles the budget up to the maximum: with a maximum of 65535 and the setting at 0, the budgets
// run 16384, 32768, 65535. A negative setting starts from 0 and ends at the floor of 1000. The
// 64-bit product keeps the doubling from wrapping.
uint32_t VKR_Descriptor_NextBudget(uint32_t current, int32_t defaultNumDescriptors,
                                   uint32_t maxDescriptors)
{
   if (current >= maxDescriptors) {
      return current;
   }
   uint64_t n = current == 0 ? (defaultNumDescriptors > 0 ? uint64_t(defaultNumDescriptors)
                                                          : defaultNumDescriptors < 0 ? 0 : 16384u)
                             : uint64_t(current) * 2;
   if (n < 1000) {
      return 1000;
   }
   return static_cast<uint32_t>(std::min<uint64_t>(n, maxDescriptors));
}

// Splits the budget by fixed shares that add up to 100, so the rounded-down parts never exceed n
// together. For 16384 the dynamic uniform buffers get 3276 and the combined image samplers 163.
void VKR_Descriptor_PoolSizes(uint32_t n, VkDescriptorPoolSize *out)
{
   const struct {
      VkDescriptorType type;
      uint32_t percent;
   } shares[VKR_DESCRIPTOR_POOL_SIZES] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 20}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 5},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 25},          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
      {VK_DESCRIPTOR_TYPE_SAMPLER, 9},                 {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 5},
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 5},           {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 15},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 15},
   };
   for (uint32_t i = 0; i < VKR_DESCRIPTOR_POOL_SIZES; i++) {
      out[i] = {shares[i].type, static_cast<uint32_t>(uint64_t(n) * shares[i].percent / 100)};
   }
}

// Numbers the bindings by position, one descriptor each, so the order of the add calls fixes the
// binding numbers that a set is written with. Two uniform buffers, one sampled image and one
// sampler become bindings 0-1, 2 and 3. The out array must have room for the sum of the counts.
uint32_t VKR_Descriptor_LayoutBindings(const VKRDescriptorSetLayoutKey &key,
                                       const VkSampler *ycbcrSampler,
                                       VkDescriptorSetLayoutBinding *out)
{
   const VkShaderStageFlags stage = StageFlags(key.word & 0x7);
   const uint32_t ycbcr = (key.word >> 3) & 0xF;
   uint32_t n = 0;
   auto add = [&](VkDescriptorType type, uint32_t count, const VkSampler *immutable) {
      for (uint32_t i = 0; i < count; i++) {
         out[n] = {n, type, 1, stage, immutable};
         n++;
      }
   };
   add((key.word >> 31) ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
       key.uniformBuffers, nullptr);
   if (ycbcr == VKR_YCBCR_NONE) {
      add(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, key.sampledImages, nullptr);
      add(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, key.texelBuffers, nullptr);
      add(VK_DESCRIPTOR_TYPE_SAMPLER, key.samplers, nullptr);
   } else {
      // Vulkan requires the sampler of a YCbCr conversion to be immutable, which makes it part of
      // the layout. Only its address is stored, so the handle must stay in place until the layout
      // has been created.
      add(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, ycbcrSampler);
   }
   add(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, (key.word >> 7) & 0x7F, nullptr);
   add(VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, (key.word >> 14) & 0x7F, nullptr);
   add(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, (key.word >> 21) & 0x7F, nullptr);
   add(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, (key.word >> 28) & 0x7, nullptr);
   return n;
}

VkDescriptorSetLayout VKR_Descriptor_CreateSetLayout(VKRDevice *dev,
                                                     const VKRDescriptorSetLayoutKey &key)
{
   if (key.uniformBuffers > dev->props.limits.maxPerStageDescriptorUniformBuffers) {
      NOT_IMPLEMENTED();
   }
   // The bindings keep the address of this local, which remains valid through the create call
   // below. Without a YCbCr index it stays null and no binding refers to it.
   VkSampler ycbcrSampler = VK_NULL_HANDLE;
   const uint32_t ycbcr = (key.word >> 3) & 0xF;
   if (ycbcr < VKR_NUM_YCBCR_SLOTS) {
      VKRSampler *s = VKR_Sampler_GetYcbcr(dev, ycbcr);
      VERIFY(s != nullptr);
      ycbcrSampler = s->sampler;
   }
   VkDescriptorSetLayoutBinding bindings[VKR_MAX_LAYOUT_BINDINGS];
   VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   ci.bindingCount = VKR_Descriptor_LayoutBindings(key, &ycbcrSampler, bindings);
   ci.pBindings = bindings;
   VkDescriptorSetLayout layout = VK_NULL_HANDLE;
   VK.CreateDescriptorSetLayout(dev->device, &ci, VK.allocator, &layout);
   VERIFY(layout != VK_NULL_HANDLE);
   return layout;
}

VKRDescriptorManager *VKR_Descriptor_CreateManager(VKRDevice *dev)
{
   auto *m = static_cast<VKRDescriptorManager *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRDescriptorManager)));
   m->dev = dev;
   const VKRDescriptorLimits l = VKR_Descriptor_Limits(
      QELConfig.qel_vk_maxDescriptors, QELConfig.qel_vk_maxDescriptorSets,
      QELConfig.qel_vk_defaultNumDescriptorSets, dev->props.vendorID == 0x8086);
   m->maxDescriptors = l.maxDescriptors;
   m->maxDescriptorSets = l.maxDescriptorSets;
   m->numDescriptorSets = l.numDescriptorSets;
   m->sets = static_cast<SetRecord *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, m->numDescriptorSets, sizeof(SetRecord)));
   // Has to follow the limits: numDescriptorSets becomes the pool's maxSets and maxDescriptors
   // bounds the first budget.
   VKR_Descriptor_EnlargePool(m);
   m->layouts = new std::unordered_map<uint64_t, VKRDescriptorSetLayoutEntry *>();
   m->layouts->reserve(200);
   return m;
}

// Vulkan frees sets together with their pool, so just layouts, pools and host memory are released
// here. The GPU must no longer be using them.
void VKR_Descriptor_DestroyManager(VKRDescriptorManager *m)
{
   if (m == nullptr) {
      return;
   }
   VkDevice d = m->dev->device;
   if (m->layouts != nullptr) {
      for (auto &[bits, e] : *m->layouts) {
         VK.DestroyDescriptorSetLayout(d, e->layout, VK.allocator);
         QELMM_Free(QELMM_POOL_VULKANRENDERER, e);
      }
      delete m->layouts;
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, m->sets);
   if (m->descriptorPool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(d, m->descriptorPool, VK.allocator);
   }
   for (uint32_t i = 0; i < m->numSetAside; i++) {
      VK.DestroyDescriptorPool(d, m->setAside[i], VK.allocator);
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, m);
}

// Entries are separate allocations, so a returned pointer survives rehashing of the map and stays
// valid until the manager is destroyed.
VKRDescriptorSetLayoutEntry *VKR_Descriptor_GetSetLayout(VKRDescriptorManager *m,
                                                         const VKRDescriptorSetLayoutKey &key)
{
   const uint64_t bits = KeyBits(key);
   auto it = m->layouts->find(bits);
   if (it != m->layouts->end()) {
      return it->second;
   }
   QELSTAT_INC(VKR_Descriptor_CacheKeyMiss);
   auto *e = static_cast<VKRDescriptorSetLayoutEntry *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRDescriptorSetLayoutEntry)));
   e->layout = VKR_Descriptor_CreateSetLayout(m->dev, key);
   // Zero is a valid row index, so the zeroed entry has to be marked empty explicitly.
   e->head = e->tail = kEnd;
   (*m->layouts)[bits] = e;
   return e;
}

uint32_t VKR_Descriptor_NumSetLayouts(const VKRDescriptorManager *m)
{
   return static_cast<uint32_t>(m->layouts->size());
}

VKRDescriptorManagerState VKR_Descriptor_State(const VKRDescriptorManager *m)
{
   return {m->maxDescriptors,   m->maxDescriptorSets, m->numDescriptors,
           m->numDescriptorSets, m->numAllocatedSets, m->descriptorPool};
}

namespace {

// A new set of the layout at the end of its row (the head's set is still in
// use): out of line, so the recycling of VKR_Descriptor_GetSet stays short.
[[gnu::noinline]] bool AllocateSet(VKRDescriptorManager *m, uint64_t currentSeq,
                                   VKRDescriptorSetLayoutEntry *e, VkDescriptorSet *out)
{
   // A false result means that no further set can be supplied for now; the layout's row is then
   // unchanged.
   VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
   ai.descriptorPool = m->descriptorPool;
   ai.descriptorSetCount = 1;
   ai.pSetLayouts = &e->layout;
   VkDescriptorSet set = VK_NULL_HANDLE;
   if (m->descriptorPool == VK_NULL_HANDLE ||
       VK.AllocateDescriptorSets(m->dev->device, &ai, &set) != VK_SUCCESS) {
      return false;
   }
   if (m->numAllocatedSets >= m->numDescriptorSets) {
      if (m->numAllocatedSets >= m->maxDescriptorSets) {
         return false; // the set goes with the next pool reset
      }
      // Doubles the records up to the maximum, for example from 4000 to 8000. Only the array
      // grows: the pool keeps the maxSets it was created with until CreatePool runs again.
      const uint32_t cap =
         std::min(std::max(m->numDescriptorSets * 2, 100u), m->maxDescriptorSets);
      auto *grown = static_cast<SetRecord *>(
         QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, cap, sizeof(SetRecord)));
      memcpy(grown, m->sets, sizeof(SetRecord) * m->numAllocatedSets);
      QELMM_Free(QELMM_POOL_VULKANRENDERER, m->sets);
      m->sets = grown;
      m->numDescriptorSets = cap;
      QELSTAT_INC(VKR_Descriptor_ReallocSets);
   }
   if (m->numAllocatedSets >= kEnd) {
      return false; // links are 16-bit
   }
   const auto row = static_cast<uint16_t>(m->numAllocatedSets++);
   m->sets[row].set = set;
   SetRecordWord(m->sets[row], kEnd, currentSeq);
   // An empty row gets its head here; otherwise the old tail is linked to the new record and keeps
   // its own stamp.
   if (e->head == kEnd) {
      e->head = row;
   } else {
      SetRecordWord(m->sets[e->tail], row, Stamp(m->sets[e->tail]));
   }
   e->tail = row;
   *out = set;
   return true;
}

}  // namespace

// Testing the head is enough. Each use moves a set to the tail with the current sequence, so while
// callers pass sequences that do not fall, the head is the oldest, and a busy head means that the
// whole row is busy.
bool VKR_Descriptor_GetSet(VKRDescriptorManager *m, uint64_t completedSeq, uint64_t currentSeq,
                           VKRDescriptorSetLayoutEntry *e, VkDescriptorSet *out)
{
   QELSTAT_SCOPED_TIMER(VKR_Descriptor_GetSet);
   if (e->head != kEnd && Stamp(m->sets[e->head]) <= completedSeq) {
      const uint16_t row = e->head;
      SetRecord &r = m->sets[row];
      *out = r.set;
      // With a row of 3, 7, 9 and set 3 finished, the head becomes 7, 9 links to 3, and 3 becomes
      // the tail. The link must be read before r is rewritten below. A lone set is head and tail
      // at once, so just its stamp changes.
      if (e->tail != row) {
         e->head = Next(r);
         SetRecordWord(m->sets[e->tail], row, Stamp(m->sets[e->tail]));
         e->tail = row;
      }
      SetRecordWord(r, kEnd, currentSeq);
      return true;
   }
   return AllocateSet(m, currentSeq, e, out);
}

// Empties the rows but keeps the layouts and the record array, which fills again from row 0. The
// sets themselves are not freed, so this belongs with a reset or replacement of the pool.
void VKR_Descriptor_ForgetAllSets(VKRDescriptorManager *m)
{
   for (auto &[bits, e] : *m->layouts) {
      e->head = e->tail = kEnd;
   }
   m->numAllocatedSets = 0;
}

namespace {
void CreatePool(VKRDescriptorManager *m);
}  // namespace

void VKR_Descriptor_ResetPool(VKRDescriptorManager *m)
{
   if (m->descriptorPool != VK_NULL_HANDLE && m->dev->busyAtExit) {
      // Work still running may use the pool's sets: it is set aside (kept
      // while there is room, else left to the process's end) and a fresh
      // pool of the same size takes its place.
      if (m->numSetAside < std::size(m->setAside)) {
         m->setAside[m->numSetAside++] = m->descriptorPool;
      }
      // Cleared first, so that the check in CreatePool can only see the new handle.
      m->descriptorPool = VK_NULL_HANDLE;
      CreatePool(m);
   } else if (m->descriptorPool != VK_NULL_HANDLE) {
      // Frees the pool's sets in one go, which Vulkan allows only when no submitted work still
      // uses them.
      VK.ResetDescriptorPool(m->dev->device, m->descriptorPool, 0);
   }
   QELSTAT_INC(VKR_Descriptor_ResetPool);
}

// Does nothing at the maximum, so a caller short of descriptors there has to reset the pool
// instead. Otherwise the old pool and its sets are gone before the larger one is made.
void VKR_Descriptor_EnlargePool(VKRDescriptorManager *m)
{
   if (m->numDescriptors >= m->maxDescriptors) {
      return;
   }
   QELSTAT_INC(VKR_Descriptor_EnlargePool);
   if (m->descriptorPool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(m->dev->device, m->descriptorPool, VK.allocator);
      m->descriptorPool = VK_NULL_HANDLE;
   }
   m->numDescriptors = VKR_Descriptor_NextBudget(
      m->numDescriptors, QELConfig.qel_vk_defaultNumDescriptors, m->maxDescriptors);
   Log("Vulkan Renderer: Maximum descriptors: %d, Maximum Descriptor sets: %d \n",
       static_cast<int>(m->numDescriptors), static_cast<int>(m->numDescriptorSets));
   CreatePool(m);
}

namespace {

// Sizes the pool from the manager's current budget and set count, so both must be set beforehand.
// The handle must be null on entry, since the check below looks at it and not at the result of the
// call.
void CreatePool(VKRDescriptorManager *m)
{
   VkDescriptorPoolSize sizes[VKR_DESCRIPTOR_POOL_SIZES];
   VKR_Descriptor_PoolSizes(m->numDescriptors, sizes);
   VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   ci.maxSets = m->numDescriptorSets;
   ci.poolSizeCount = VKR_DESCRIPTOR_POOL_SIZES;
   ci.pPoolSizes = sizes;
   VK.CreateDescriptorPool(m->dev->device, &ci, VK.allocator, &m->descriptorPool);
   VERIFY(m->descriptorPool != VK_NULL_HANDLE);
}

}  // namespace

// ---- Writing a set ----

VkDescriptorImageInfo VKR_Descriptor_ImageInfoForView(const VKRResourceView *v)
{
   return VKR_DescriptorWrite_ImageInfo(v, QELConfig.qel_vk_forceGeneralLayout);
}

void VKR_Descriptor_LoadSet(VKRDevice *dev, VkDescriptorSet set, const VKRDescriptorSetContents &c)
{
   QELSTAT_SCOPED_TIMER(VKR_Descriptor_LoadSet);
   VKR_DescriptorWrite_Set(dev, set, c);
}
