// The encoder's side of descriptor sets: the set layout of a shader
// variant's stage (kept with the variant), the per-stage sets of a draw or
// dispatch with the pool recovery, their writing from the state shadow and
// their binding.
#include "renderers/vulkan/vkrEncoderDescriptors.h"

#include <algorithm>
#include <bit>

#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDescriptorWrites.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_AllocateDescriptors);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumDescriptorPoolResets);
QELSTAT_DECLARE_TIMER(VKR_Descriptor_LoadSet);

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

namespace {

// The variant's layout entry made or found by its counts; kept with the
// variant unless the stage samples a YCbCr texture (its layout then follows
// the stage's conversion).
[[gnu::noinline]] VKRDescriptorSetLayoutEntry *FindLayoutEntry(VKRCommandEncoder *enc,
                                                                VKRShaderVariant *variant)
{
   VKRVariantLayoutEntry &e = variant->layoutEntry;
   const uint32_t type = variant->shader->type;
   const uint32_t ycbcr = type < VKR_NUM_STAGES ? enc->current.ycbcrIndex[type] : VKR_YCBCR_NONE;
   const VKRDescriptorCounts counts = VKR_ShaderVariant_DescriptorCounts(variant, ycbcr);
   const VKRDescriptorSetLayoutKey key = VKR_Descriptor_MakeKey(counts);
   VKRDescriptorSetLayoutEntry *entry = VKR_Descriptor_GetSetLayout(enc->descriptors, key);
   e.dynamicOffsetCount = key.word >> 31 ? key.uniformBuffers : 0;
   if (counts.ycbcr == VKR_YCBCR_NONE) {
      e.setLayout = entry;
   }
   return entry;
}

// The variant's layout entry (null without one).
[[gnu::always_inline]] inline VKRDescriptorSetLayoutEntry *LayoutEntry(VKRCommandEncoder *enc,
                                                                       VKRShaderVariant *variant)
{
   if (variant == nullptr || variant->tooManyUniformBuffers) {
      return nullptr;
   }
   VKRDescriptorSetLayoutEntry *kept = variant->layoutEntry.setLayout;
   return kept != nullptr ? kept : FindLayoutEntry(enc, variant);
}

VKRShaderVariant *StageVariant(VKREncoderState *st, uint32_t stage)
{
   return stage == VKR_STAGE_COMPUTE ? st->computeVariant : st->variants[stage];
}

// The stages [first, end) as a mask; the loops below walk its set bits only.
uint32_t StageRange(uint32_t first, uint32_t end)
{
   // (A draw's graphics stages, the usual range, without the arithmetic.)
   if (first == 0 && end == VKR_NUM_GRAPHICS_STAGES) {
      return (1u << VKR_NUM_GRAPHICS_STAGES) - 1u;
   }
   return VKR_StageRange(first, end);
}

uint32_t LowestStage(uint32_t mask)
{
   return static_cast<uint32_t>(std::countr_zero(mask));
}

// Whether the variant's stage has a set of its own.
inline bool NeedsSet(const VKRShaderVariant *v)
{
   return v != nullptr && (v->readsResources || v->key.spirv.vertexBufferAttribCount != 0);
}

// A bound constant buffer as a descriptor: the surface (null: the null or
// dummy buffer), offset and range. The guest's offset must be aligned and
// inside the buffer; the range ends at the buffer and the device's limit.
struct CBDescriptor {
   VKRSurface *surface;
   uint32_t offset, range;
};

[[gnu::always_inline]] inline CBDescriptor ConstantBufferDescriptor(const VKRDevice *dev,
                                                                    const VKRBoundConstantBuffer &b)
{
   VKRSurface *s = b.surface;
   if (s == nullptr || !VKR_Surface_IsBuffer(s) || s->buffer == VK_NULL_HANDLE) {
      return {};
   }
   const uint64_t size = s->width;
   // (The device's alignment is a power of two.)
   const uint64_t align = std::max<uint64_t>(dev->props.limits.minUniformBufferOffsetAlignment, 1);
   if (b.offset >= size || (b.offset & (align - 1)) != 0) {
      static LogThrottle throttle;
      WarningThrottled(&throttle,
                       "Vulkan Renderer: constant buffer offset %u unusable (buffer size %lu), "
                       "the slot reads zeros.\n",
                       b.offset, (unsigned long)size);
      return {};
   }
   uint64_t range = size - b.offset;
   if (b.size != 0) {
      range = std::min<uint64_t>(range, b.size);
   }
   range = std::min<uint64_t>(range, dev->props.limits.maxUniformBufferRange);
   return {s, b.offset, static_cast<uint32_t>(range)};
}

}  // namespace

VkDescriptorSetLayout VKR_CommandEncoder_GetSetLayout(VKRCommandEncoder *enc,
                                                      VKRShaderVariant *variant)
{
   VKRDescriptorSetLayoutEntry *e = LayoutEntry(enc, variant);
   return e != nullptr ? e->layout : VK_NULL_HANDLE;
}

bool VKR_ShaderVariant_NeedsSet(const VKRShaderVariant *v)
{
   return NeedsSet(v);
}

namespace {

// The sets of the dirty stages of [first, end); false when the pool ran out
// (the sets of the stages from the one that failed are then null).
[[gnu::always_inline]] inline bool AllocateStageSets(VKRCommandEncoder *enc, uint32_t first,
                                                     uint32_t end)
{
   VKREncoderState *st = &enc->current;
   if (enc->activeBuffer == nullptr) {
      VKR_CommandEncoder_GetCommandBuffer(enc);
   }
   const uint64_t sequence = enc->activeBuffer->sequence;
   const VkDescriptorSetLayout empty = enc->dev->emptyDescriptorSetLayout;
   for (uint32_t m = st->descSetDirty & StageRange(first, end); m != 0; m &= m - 1) {
      const uint32_t s = LowestStage(m);
      VKRShaderVariant *v = StageVariant(st, s);
      VKRDescriptorSetLayoutEntry *e = NeedsSet(v) ? LayoutEntry(enc, v) : nullptr;
      const VkDescriptorSetLayout layout = e != nullptr ? e->layout : empty;
      if (s < VKR_NUM_GRAPHICS_STAGES && st->key.setLayouts[s] != layout) {
         st->key.setLayouts[s] = layout;
         st->pipelineKeyDirty = true;
      }
      st->descriptorSets[s] = VK_NULL_HANDLE;
      if (e != nullptr &&
          !VKR_Descriptor_GetSet(enc->descriptors, enc->completedSequence, sequence, e,
                                 &st->descriptorSets[s])) {
         for (uint32_t t = s; t < end && t < VKR_NUM_STAGES; t++) {
            st->descriptorSets[t] = VK_NULL_HANDLE;
         }
         return false;
      }
   }
   return true;
}

}  // namespace

bool VKR_CommandEncoder_AllocateDescriptors(VKRCommandEncoder *enc, uint32_t first, uint32_t end)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_AllocateDescriptors);
   return AllocateStageSets(enc, first, end);
}

bool VKR_CommandEncoder_AllocateDescriptorsOrReset(VKRCommandEncoder *enc, uint32_t first,
                                                   uint32_t end)
{
   VKREncoderState *st = &enc->current;
   const uint32_t range = StageRange(first, end);
   if ((st->descSetDirty & range) == 0) {
      return false;
   }
   {
      QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_AllocateDescriptors);
      if (AllocateStageSets(enc, first, end)) {
         return false;
      }
   }
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: Synchronizing to reset/resize descriptor pool\n");
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_Descriptors);
   VKR_Descriptor_ForgetAllSets(enc->descriptors);
   VKR_Descriptor_ResetPool(enc->descriptors);
   QELSTAT_INC(VKR_CommandEncoder_NumDescriptorPoolResets);
   enc->counts.descriptorPoolResets++;
   VKR_Descriptor_EnlargePool(enc->descriptors);
   // Every set went with the pool; the next buffer begins here.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   st->descSetDirty = 0x3F;
   VERIFY(VKR_CommandEncoder_AllocateDescriptors(enc, first, end));
   return true;
}

namespace {

// The writes of one set, one for each class that has descriptors.
struct SetWrites {
   VkDescriptorSet set;
   uint32_t count;
   VkWriteDescriptorSet writes[4];

   [[gnu::always_inline]] void Add(uint32_t binding, VkDescriptorType type, uint32_t n,
                                   const VkDescriptorBufferInfo *b, const VkDescriptorImageInfo *i,
                                   const VkBufferView *t)
   {
      if (n == 0) {
         return;
      }
      // (Every member given once: no fill of the record first.)
      writes[count++] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, binding, 0, n, type,
                         i, b, t};
   }
};

// The set of a stage without UAVs, YCbCr texture or fetched vertex buffer:
// its uniform buffers, shader resources and samplers, written from the state
// with the writes VKR_Descriptor_LoadSet makes of the same contents (each
// class's slots packed from its first binding, in the same order).
void WriteCommonSet(VKRDevice *dev, bool nullDescriptor, VKREncoderState *st, uint32_t s,
                    const VKRShaderVariant *v)
{
   QELSTAT_SCOPED_TIMER(VKR_Descriptor_LoadSet);
   // (The masks are 16 bits wide: at most 16 buffers and 16 samplers.)
   static_assert(VKR_MAX_CONSTANT_BUFFERS == 16 && VKR_MAX_SAMPLERS == 16);
   VkDescriptorBufferInfo buffers[VKR_MAX_CONSTANT_BUFFERS];
   VkDescriptorImageInfo images[VKR_MAX_SHADER_RESOURCES + VKR_MAX_SAMPLERS];
   VkBufferView texels[VKR_MAX_SHADER_RESOURCES];
   SetWrites w;
   w.set = st->descriptorSets[s];
   w.count = 0;
   const VKRShader *sh = v->shader;
   const SPIRVBindingLayout &l = v->layout;
   if (const uint32_t cbMask = v->uniformBufferMask; cbMask != 0) {
      const bool dynamic = v->key.dynamicUniformBuffers != 0;
      uint32_t nb = 0;
      for (uint32_t m = cbMask; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         const CBDescriptor d = ConstantBufferDescriptor(dev, st->constantBuffers[s][slot]);
         st->cbRanges[s][slot] = d.range;
         buffers[nb++] =
            VKR_DescriptorWrite_Buffer(dev, nullDescriptor, d.surface, d.offset, d.range, dynamic);
      }
      w.Add(0, dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
            nb, buffers, nullptr, nullptr);
   }
   uint32_t ni = 0;
   const uint32_t srCount = std::min<uint32_t>(sh->fig.resourceCount, VKR_MAX_SHADER_RESOURCES);
   if (srCount > 0) {
      const bool forceGeneral = QELConfig.qel_vk_forceGeneralLayout;
      const uint8_t *dims = sh->scan.resourceDims;
      VKRResourceView *const *views = st->resolvedResources[s];
      uint32_t nt = 0;
      for (uint32_t slot = 0; slot < srCount; slot++) {
         const uint8_t dim = dims[slot];
         if (dim == 0) {
            continue;
         }
         const VKRResourceView *view = views[slot];
         if (VKR_DescriptorWrite_IsBufferDim(dim)) {
            texels[nt++] = view != nullptr ? view->bufferView : VK_NULL_HANDLE;
         } else {
            images[ni++] = VKR_DescriptorWrite_ResourceImage(view, forceGeneral);
         }
      }
      w.Add(l.firstTextureBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, ni, nullptr, images, nullptr);
      w.Add(l.firstTexelBufferBinding, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, nt, nullptr,
            nullptr, texels);
   }
   if (v->key.spirv.combinedSamplerMask == 0 && sh->scan.samplers != 0) {
      const uint32_t comparing = sh->scan.comparisonSamplers & ~sh->scan.plainSamplers;
      VKRSampler *const *samplers = st->samplers[s];
      const uint32_t first = ni;
      for (uint32_t m = sh->scan.samplers; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         images[ni++] =
            VKR_DescriptorWrite_Sampler(dev, samplers[slot], ((comparing >> slot) & 1) != 0);
      }
      w.Add(l.firstSamplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER, ni - first, nullptr, images + first,
            nullptr);
   }
   if (w.count != 0) {
      VK.UpdateDescriptorSets(dev->device, w.count, w.writes, 0, nullptr);
   }
}

}  // namespace

void VKR_CommandEncoder_LoadDescriptorSets(VKRCommandEncoder *enc, uint32_t first, uint32_t end)
{
   VKREncoderState *st = &enc->current;
   VKRDevice *dev = enc->dev;
   const bool nullDescriptor = dev->ext.robustness2 && dev->robustness2Features.nullDescriptor;
   for (uint32_t dirty = st->descSetDirty & StageRange(first, end); dirty != 0;
        dirty &= dirty - 1) {
      const uint32_t s = LowestStage(dirty);
      if (st->descriptorSets[s] == VK_NULL_HANDLE) {
         continue;
      }
      const VKRShaderVariant *v = StageVariant(st, s);
      if (v == nullptr) {
         continue;
      }
      const VKRShader *sh = v->shader;
      const SPIRVVariantKey &k = v->key.spirv;
      const bool ycbcr = k.combinedSamplerMask != 0 && st->ycbcrIndex[s] < VKR_YCBCR_NONE;
      const bool fetches =
         s == TARGI_SHADER_VERT && st->vertex.excess.texelBufferView[0] != VK_NULL_HANDLE;
      if (k.uavMask == 0 && !ycbcr && !fetches) {
         WriteCommonSet(dev, nullDescriptor, st, s, v);
         continue;
      }
      const SPIRVBindingLayout &l = v->layout;
      // Only the slots of the mask are read.
      VKRSurface *cbSurfaces[VKR_MAX_CONSTANT_BUFFERS];
      uint32_t cbOffsets[VKR_MAX_CONSTANT_BUFFERS];
      uint32_t cbRanges[VKR_MAX_CONSTANT_BUFFERS];
      for (uint32_t m = v->uniformBufferMask; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         const CBDescriptor d = ConstantBufferDescriptor(dev, st->constantBuffers[s][slot]);
         cbSurfaces[slot] = d.surface;
         cbOffsets[slot] = d.offset;
         cbRanges[slot] = d.range;
         st->cbRanges[s][slot] = d.range;
      }
      // Every member is set here (no fill of the whole first); a member
      // added to the contents is set here too.
      static_assert(sizeof(VKRDescriptorSetContents) == 168);
      VKRDescriptorSetContents c;
      c.cbMask = v->uniformBufferMask;
      c.cbDynamic = v->key.dynamicUniformBuffers != 0;
      c.cbSurfaces = cbSurfaces;
      c.cbOffsets = cbOffsets;
      c.cbSizes = cbRanges;
      c.srImageBinding = l.firstTextureBinding;
      c.srTexelBinding = l.firstTexelBufferBinding;
      c.srCount = std::min<uint32_t>(sh->fig.resourceCount, VKR_MAX_SHADER_RESOURCES);
      c.srDims = sh->scan.resourceDims;
      c.srViews = st->resolvedResources[s];
      c.ycbcr = k.combinedSamplerMask != 0 && st->ycbcrIndex[s] < VKR_YCBCR_NONE ? st->ycbcrIndex[s]
                                                                                 : VKR_YCBCR_NONE;
      c.samplerBinding = l.firstSamplerBinding;
      c.samplerMask = k.combinedSamplerMask == 0 ? sh->scan.samplers : 0;
      c.comparisonSamplerMask = sh->scan.comparisonSamplers & ~sh->scan.plainSamplers;
      c.samplers = st->samplers[s];
      c.uavImageBinding = l.firstStorageImageBinding;
      c.uavTexelBinding = l.firstStorageBufferBinding;
      c.uavCounterBinding = l.firstCounterBinding;
      c.uavMask = k.uavMask;
      c.uavBufferMask = k.bufferUavMask;
      c.uavCounterMask = k.counterUavMask;
      c.uavFirstSlot = st->uavStartSlot;
      c.uavs = st->uavs;
      c.uavDims = sh->scan.viewDims;
      c.extraBinding = 0;
      c.extraCount = 0;
      c.extraViews = nullptr;
      VKRResourceView *uavs[VKR_MAX_UAVS];
      if (k.uavMask != 0 && !nullDescriptor) {
         // Without null descriptors a UAV without Vulkan object reads and
         // writes a dummy of its slot's dimension and format.
         std::copy_n(st->uavs, VKR_MAX_UAVS, uavs);
         for (uint64_t m = k.uavMask; m != 0; m &= m - 1) {
            const uint32_t bit = static_cast<uint32_t>(std::countr_zero(m));
            const uint32_t slot = bit - st->uavStartSlot;
            if (bit < st->uavStartSlot || slot >= VKR_MAX_UAVS) {
               continue;
            }
            const VKRResourceView *u = uavs[slot];
            const bool buffer = ((k.bufferUavMask >> bit) & 1) != 0;
            if (u == nullptr || (buffer ? u->bufferView == VK_NULL_HANDLE
                                        : u->vkView == VK_NULL_HANDLE)) {
               if (VKRResourceView *dummy =
                      VKRDevice_GetNullStorageView(dev, sh->scan.viewDims[bit], k.uavFormats[bit])) {
                  uavs[slot] = dummy;
               }
            }
         }
         c.uavs = uavs;
      }
      const VkBufferView fetch = st->vertex.excess.texelBufferView[0];
      if (s == TARGI_SHADER_VERT && fetch != VK_NULL_HANDLE) {
         c.extraBinding = l.firstVertexBufferBinding;
         c.extraCount = 1;
         c.extraViews = &st->vertex.excess.texelBufferView[0];
      }
      VKR_Descriptor_LoadSet(dev, st->descriptorSets[s], c);
   }
}

namespace {

// The dynamic offsets of stage's bound variant v, in binding order.
inline uint32_t DynamicOffsets(const VKREncoderState *st, uint32_t stage,
                               const VKRShaderVariant *v, uint32_t *offsets)
{
   uint32_t n = 0;
   for (uint32_t m = v->uniformBufferMask; m != 0; m &= m - 1) {
      const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
      // The null or dummy buffer is read at offset 0.
      offsets[n++] = st->cbRanges[stage][slot] != 0 ? st->constantBuffers[stage][slot].offset : 0;
   }
   // One offset for every dynamic binding of the layout.
   while (n < v->layoutEntry.dynamicOffsetCount && n < VKR_MAX_CONSTANT_BUFFERS) {
      offsets[n++] = 0;
   }
   return n;
}

}  // namespace

uint32_t VKR_CommandEncoder_GetDynamicOffsets(VKRCommandEncoder *enc, uint32_t stage,
                                              uint32_t *offsets)
{
   VKREncoderState *st = &enc->current;
   const VKRShaderVariant *v = stage < VKR_NUM_STAGES ? StageVariant(st, stage) : nullptr;
   if (v == nullptr) {
      return 0;
   }
   return DynamicOffsets(st, stage, v, offsets);
}

namespace {

// The stages of `moved` whose offsets moved past what dynamic offsets can
// carry get a new set.
[[gnu::noinline]] void MoveOffsets(VKRCommandEncoder *enc, uint32_t moved)
{
   VKREncoderState *st = &enc->current;
   for (; moved != 0; moved &= moved - 1) {
      const uint32_t s = LowestStage(moved);
      const auto bit = static_cast<uint8_t>(1u << s);
      const VKRShaderVariant *v = StageVariant(st, s);
      if (v == nullptr || v->key.dynamicUniformBuffers == 0) {
         st->descSetDirty |= bit;
         continue;
      }
      // A dynamic offset must keep the written range inside its buffer.
      for (uint32_t m = v->uniformBufferMask; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         if (ConstantBufferDescriptor(enc->dev, st->constantBuffers[s][slot]).range !=
             st->cbRanges[s][slot]) {
            st->descSetDirty |= bit;
            break;
         }
      }
   }
}

}  // namespace

void VKR_CommandEncoder_MoveOffsetsToSets(VKRCommandEncoder *enc, uint32_t first, uint32_t end)
{
   const VKREncoderState *st = &enc->current;
   const uint32_t moved = st->dynOffsetDirty & ~st->descSetDirty & StageRange(first, end);
   if (moved != 0) {
      MoveOffsets(enc, moved);
   }
}

void VKR_CommandEncoder_BindDescriptorSets(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                           uint32_t first, uint32_t end, uint8_t mask,
                                           VkPipelineLayout layout)
{
   VKREncoderState *st = &enc->current;
   for (uint32_t m = mask & StageRange(first, end); m != 0; m &= m - 1) {
      const uint32_t s = LowestStage(m);
      if (st->descriptorSets[s] == VK_NULL_HANDLE) {
         continue;
      }
      const VKRShaderVariant *v = StageVariant(st, s);
      if (v == nullptr) {
         continue;
      }
      uint32_t offsets[VKR_MAX_CONSTANT_BUFFERS];
      const uint32_t n =
         v->key.dynamicUniformBuffers != 0 ? DynamicOffsets(st, s, v, offsets) : 0;
      const bool compute = s == VKR_STAGE_COMPUTE;
      VK.CmdBindDescriptorSets(cmd, compute ? VK_PIPELINE_BIND_POINT_COMPUTE
                                            : VK_PIPELINE_BIND_POINT_GRAPHICS,
                               layout, compute ? 0 : s, 1, &st->descriptorSets[s], n,
                               n != 0 ? offsets : nullptr);
   }
}
