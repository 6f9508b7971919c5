// Variant keys: the per-stage fillers, constant placement, the extra
// constants and the binding layout of a new variant.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// The mask is an array of 32-bit words, lowest bit first: bit 37 lands in word 1 as bit 5. The
// caller keeps the bit inside its array, as no bound is checked here.
void SetBit(uint32_t *mask, uint32_t bit)
{
   mask[bit / 32] |= 1u << (bit % 32);
}

// The scan stores the highest index used, negative when the register file is unused, so the size
// is that index plus one. A shader that touches only c7 still counts 8 vec4s, because the file is
// addressed from 0.
uint32_t VecCount(const TARGIScanInfo &scan, uint32_t file)
{
   const int32_t h = scan.highestIndex[file];
   return h < 0 ? 0 : uint32_t(h) + 1;
}

// The position in this table is also the bit in pushConstantMask and the index into extraCounts
// and extraBindings, so PlaceConstants and FillLayout both depend on this order.
constexpr uint32_t kConstFiles[4] = {TARGI_FILE_CONST, TARGI_FILE_CONSTSCRATCH,
                                     TARGI_FILE_CONSTBOOL, TARGI_FILE_CONSTINT};

bool IsArrayViewType(uint32_t t)
{
   return t == VK_IMAGE_VIEW_TYPE_1D_ARRAY || t == VK_IMAGE_VIEW_TYPE_2D_ARRAY ||
          t == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
}

// An input with a semantic outside this set is never disabled by CompareInterface, whatever the
// previous stage writes in that register.
bool ComparedSemantic(uint32_t s)
{
   return s == TARGI_SEM_POSITION || s == TARGI_SEM_PSIZE || s == TARGI_SEM_GENERIC ||
          s == TARGI_SEM_CLIP_DISTANCE || s == TARGI_SEM_CULL_DISTANCE;
}

// Input components the previous stage writes under another semantic.
void CompareInterface(const VKRShader *shader, const VKRShader *prev, VKRShaderKey *key)
{
   // Without a previous stage there is nothing to compare with, and the mask stays as the caller
   // left it.
   if (prev == nullptr) {
      return;
   }
   // Inputs are walked per component, four to a register: register 2, component 1 is c = 9.
   // Registers are matched by index, so an input counts as written only if the same register and
   // component carries the same semantic on the output side.
   const uint32_t n = 4u * shader->fig.inputCount;
   for (uint32_t c = 0; c < n; c++) {
      const uint32_t s = shader->scan.inputSemantics[c / 4][c % 4];
      if (ComparedSemantic(s) && s != prev->scan.outputSemantics[c / 4][c % 4]) {
         SetBit(key->spirv.inputDisableMask, c);
      }
   }
}

void StreamOutput(const VKRKeyDrawState *draw, const VKRShader *next, VKRShaderKey *key)
{
   const SPIRVStreamOutLinkage *so = draw->streamOutput;
   // Capture belongs to the last stage before rasterisation, so a stage followed by anything but a
   // pixel shader leaves the linkage null. The entry count is capped to SPIRV_SO_MAX_ENTRIES.
   if (so != nullptr && (next == nullptr || next->type == TARGI_SHADER_FRAG)) {
      key->spirv.linkage = so;
      key->spirv.streamOutCount = static_cast<uint16_t>(std::min(so->entryCount, SPIRV_SO_MAX_ENTRIES));
   }
}

// Adds a buffer UAV the guest's shader did not bind itself. It has to run after FillResources,
// which assigns uavMask and bufferUavMask outright and resets captureUav to -1. A slot out of
// range, such as a negative one, reserves nothing.
void ReserveUav(int32_t slot, VKRShaderKey *key)
{
   if (slot >= 0 && slot < int32_t(VKR_SHADER_MAX_UAVS)) {
      key->spirv.captureUav = static_cast<int8_t>(slot);
      key->spirv.uavMask |= uint64_t(1) << slot;
      key->spirv.bufferUavMask |= uint64_t(1) << slot;
   }
}

bool PointsRasterized(const VKRShader *prev, const VKRKeyDrawState *draw)
{
   // A geometry shader decides the primitive itself, so the draw's topology and fill mode are not
   // consulted after one.
   if (prev != nullptr && prev->type == TARGI_SHADER_GEOM) {
      return prev->fig.primitiveClass == 0;
   }
   const uint32_t t = draw->topology;
   if (t == 2) {
      return true;
   }
   // Fill mode 1 turns the remaining topologies into points, but these four stay lines under it.
   // Topology 2 has already returned true under any fill mode.
   const bool lines = t == 3 || t == 4 || t == 7 || t == 8;
   return draw->fillMode == 1 && !lines;
}

}  // namespace

// ------------------------------------------------------------ common steps

namespace {

// The order of these bits is the order of the six masks in ResourcesAsKeyedWide, where bit j feeds
// m[j]. A new flag needs its mask added there, in ResourcesAsKeyed and in FillResources alike.
enum : uint32_t {
   kViewBound = 1u << 0,
   kViewMs = 1u << 1,
   kViewSamplePosZero = 1u << 2,
   kViewArray = 1u << 3,
   kViewUnormAsUint = 1u << 4,
   kViewMinLod = 1u << 5,
};

// What the six resource masks of a key take from the view at a declared slot.
[[gnu::always_inline]] inline uint32_t ViewKeyBits(const VKRResourceView *v)
{
   // A buffer view has no samples, layers, planes or mips to key, so its surface is not looked at.
   if (v->viewType == VKR_VIEW_TYPE_BUFFER) {
      return kViewBound;
   }
   uint32_t bits = kViewBound;
   const VKRSurface *s = v->surface;
   if (s != nullptr && s->numSamples > 1) {
      bits |= kViewMs;
      if (s->centeredSamples) {
         bits |= kViewSamplePosZero;
      }
   }
   if (IsArrayViewType(v->viewType)) {
      bits |= kViewArray;
   }
   if (v->planeView) {
      bits |= kViewUnormAsUint;
   }
   // The clamp is keyed only when it cuts into the view's own mips. With minLod 1.5, a view
   // starting at mip 1 sets the bit and one starting at mip 2 does not.
   if (s != nullptr && s->minLod > float(v->firstMip)) {
      bits |= kViewMinLod;
   }
   return bits;
}

}  // namespace

// Turns the bound views into key bits. The resource masks are only ORed into, so the key must be
// zeroed first, while the UAV masks are assigned. PlaceConstants reads minLodMask and uavSliceMask
// and therefore has to follow. Both view arrays may be null.
void VKR_ShaderKey_FillResources(const VKRShader *shader, VKRResourceView *const *views,
                                 VKRResourceView *const *uavs, uint32_t uavFirst,
                                 VKRShaderKey *key)
{
   SPIRVVariantKey &k = key->spirv;
   const TARGIScanInfo &scan = shader->scan;
   for (uint32_t i = 0; views != nullptr && i < shader->fig.resourceCount; i++) {
      const VKRResourceView *v = views[i];
      // A view bound at a slot the shader does not declare is left out, so a stray binding does
      // not produce another variant.
      if (v == nullptr || scan.resourceDims[i] == TARGI_DIM_UNKNOWN) {
         continue;
      }
      const uint32_t bits = ViewKeyBits(v);
      SetBit(k.resourceBoundMask, i);
      if (bits & kViewMs) {
         SetBit(k.msMask, i);
      }
      if (bits & kViewSamplePosZero) {
         SetBit(k.samplePosZeroMask, i);
      }
      if (bits & kViewArray) {
         SetBit(k.arrayMask, i);
      }
      if (bits & kViewUnormAsUint) {
         SetBit(k.unormAsUintMask, i);
      }
      if (bits & kViewMinLod) {
         SetBit(k.minLodMask, i);
      }
   }
   // A UAV slot below the draw's first slot or past its array has no view.
   uint64_t collected = 0;
   uint64_t buffers = 0;
   uint64_t counters = 0;
   uint64_t partial = 0;
   // Visits the UAV slots the shader uses, lowest first; used & (used - 1) drops the bit just
   // handled.
   for (uint64_t used = scan.viewsUsed; used != 0; used &= used - 1) {
      const uint32_t p = uint32_t(std::countr_zero(used));
      // The uavs array starts at the draw's first slot. With uavFirst 4, shader slot 5 reads
      // uavs[1], while slot 3 gives -1 and counts as unbound. The subtraction is signed and 64
      // bits wide so that the negative case can be tested.
      const int64_t index = int64_t(p) - int64_t(uavFirst);
      const VKRResourceView *v = uavs != nullptr && index >= 0 && index < int64_t(VKR_SHADER_MAX_UAVS)
                                    ? uavs[index]
                                    : nullptr;
      if (v == nullptr) {
         k.uavFormats[p] = 0;
         continue;
      }
      const uint64_t bit = uint64_t(1) << p;
      k.uavFormats[p] = static_cast<uint8_t>(v->format);
      collected |= bit;
      if (v->viewType == VKR_VIEW_TYPE_BUFFER) {
         buffers |= bit;
         if (v->counterBuffer != VK_NULL_HANDLE) {
            counters |= bit;
         }
      }
      if (v->partial3D) {
         partial |= bit;
      }
   }
   k.uavMask = collected & scan.viewsUsed;
   k.bufferUavMask = buffers & k.uavMask;
   k.uavSliceMask = partial & k.uavMask;
   // A counter is keyed only if the view has a counter buffer and the shader uses that slot's
   // counter; otherwise FillLayout would give it a binding nobody reads.
   k.counterUavMask = counters & scan.viewCounters;
   // Slot 0 is a valid capture slot, so "none" has to be written explicitly after the key was
   // zeroed.
   k.captureUav = -1;
}

namespace {

using KeyWords = uint32_t __attribute__((vector_size(16)));

// Copying through memcpy puts no alignment demand on the mask and keeps clear of aliasing rules.
[[gnu::always_inline]] inline KeyWords LoadMask(const uint32_t (&mask)[4])
{
   KeyWords w;
   memcpy(&w, mask, sizeof w);
   return w;
}

// ResourcesAsKeyed past the first 32 slots.
[[gnu::noinline]] bool ResourcesAsKeyedWide(const VKRShader *shader, VKRResourceView *const *views,
                                            uint32_t n, const SPIRVVariantKey &had)
{
   const TARGIScanInfo &scan = shader->scan;
   // One row per mask, in the order of the kView bits, and one column per 32 slots.
   uint32_t m[6][4] = {};
   for (uint32_t i = 0; i < n; i++) {
      const VKRResourceView *v = views[i];
      if (v == nullptr || scan.resourceDims[i] == TARGI_DIM_UNKNOWN) {
         continue;
      }
      const uint32_t bits = ViewKeyBits(v);
      const uint32_t w = i / 32, bit = 1u << (i % 32);
      for (uint32_t j = 0; j < 6; j++) {
         m[j][w] |= bits & (1u << j) ? bit : 0;
      }
   }
   // XOR leaves a bit wherever a stored mask and a fresh one differ, and the ORs gather all
   // differences into one vector. The key still fits when all four words end up zero.
   const KeyWords d = (LoadMask(had.resourceBoundMask) ^ LoadMask(m[0])) |
                      (LoadMask(had.msMask) ^ LoadMask(m[1])) |
                      (LoadMask(had.samplePosZeroMask) ^ LoadMask(m[2])) |
                      (LoadMask(had.arrayMask) ^ LoadMask(m[3])) |
                      (LoadMask(had.unormAsUintMask) ^ LoadMask(m[4])) |
                      (LoadMask(had.minLodMask) ^ LoadMask(m[5]));
   return (d[0] | d[1] | d[2] | d[3]) == 0;
}

}  // namespace

// Tells whether the resource masks of an existing key still describe the bound views, without
// building a new key. UAVs, constants and the other key fields are not compared. Unlike
// FillResources it reads views without a null test, so the array must exist whenever the shader
// has resources.
bool VKR_ShaderKey_ResourcesAsKeyed(const VKRShader *shader, VKRResourceView *const *views,
                                    const SPIRVVariantKey &had)
{
   const uint32_t n = std::min<uint32_t>(shader->fig.resourceCount, VKR_SHADER_MAX_RESOURCES);
   if (n > 32) {
      return ResourcesAsKeyedWide(shader, views, n, had);
   }
   // The masks as FillResources would set them, their first words in
   // registers (the others hold none).
   const TARGIScanInfo &scan = shader->scan;
   uint32_t bound = 0, ms = 0, posZero = 0, array = 0, unormAsUint = 0, minLod = 0;
   for (uint32_t i = 0; i < n; i++) {
      const VKRResourceView *v = views[i];
      if (v == nullptr || scan.resourceDims[i] == TARGI_DIM_UNKNOWN) {
         continue;
      }
      const uint32_t bits = ViewKeyBits(v);
      bound |= 1u << i;
      // Each flag is a power of two, so dividing by it moves its bit to position 0, from where it
      // is shifted to the slot. This keeps the loop free of a branch per flag.
      ms |= ((bits / kViewMs) & 1u) << i;
      posZero |= ((bits / kViewSamplePosZero) & 1u) << i;
      array |= ((bits / kViewArray) & 1u) << i;
      unormAsUint |= ((bits / kViewUnormAsUint) & 1u) << i;
      minLod |= ((bits / kViewMinLod) & 1u) << i;
   }
   // The upper three words are compared with zero, so a key that has a bit set past slot 31 does
   // not match.
   const KeyWords d = (LoadMask(had.resourceBoundMask) ^ KeyWords{bound, 0, 0, 0}) |
                      (LoadMask(had.msMask) ^ KeyWords{ms, 0, 0, 0}) |
                      (LoadMask(had.samplePosZeroMask) ^ KeyWords{posZero, 0, 0, 0}) |
                      (LoadMask(had.arrayMask) ^ KeyWords{array, 0, 0, 0}) |
                      (LoadMask(had.unormAsUintMask) ^ KeyWords{unormAsUint, 0, 0, 0}) |
                      (LoadMask(had.minLodMask) ^ KeyWords{minLod, 0, 0, 0});
   return (d[0] | d[1] | d[2] | d[3]) == 0;
}

// Decides which constant blocks become push constants. The budget is shared by the stages of a
// draw and grows with each call, so the order in which stages are filled decides who gets the
// space. It needs minLodMask and uavSliceMask already in the key.
void VKR_ShaderKey_PlaceConstants(const VKRDevice *dev, const VKRShader *shader,
                                  VKRKeyBudget *budget, VKRShaderKey *key)
{
   SPIRVVariantKey &k = key->spirv;
   k.pushConstantMask = 0;
   key->pushConstantSize = 0;
   const uint32_t lodClamped = uint32_t(std::popcount(k.minLodMask[0]) + std::popcount(k.minLodMask[1]) +
                                        std::popcount(k.minLodMask[2]) + std::popcount(k.minLodMask[3]));
   const int32_t extra = VKR_Shader_ExtraConstantsOffset(shader->fig.dynamicCBMask, shader->fig.uav3DCount,
                                                         lodClamped, k.uavSliceMask, VKR_EXTRA_TOTAL);
   k.extraConstantCount = static_cast<uint8_t>(extra);
   // A shader supplied as SPIR-V gets no pushed blocks here, and its constant buffers are not
   // added to the budget either.
   if (shader->sourceKind == VKR_SHADER_SOURCE_SPIRV) {
      return;
   }
   const uint32_t start = budget->pushBytes;
   uint32_t end = start;
   const uint32_t limit = dev->derived.pushConstantBudget;
   // The blocks are taken first come, first served, and one that does not fit is skipped without
   // ending the loop. With 128 bytes free, 10 float vec4s (160 bytes) stay out, but 2 integer
   // vec4s (32 bytes) after them are still pushed.
   for (uint32_t g = 0; g < SPIRV_EXTRA_CLASS_COUNT; g++) {
      const uint32_t vec4s = g < 4 ? VecCount(shader->scan, kConstFiles[g]) : uint32_t(extra);
      const uint32_t size = vec4s * 16;
      if (size != 0 && end + size <= limit) {
         k.pushConstantMask |= static_cast<uint8_t>(1u << g);
         key->pushConstantSize = static_cast<uint16_t>(key->pushConstantSize + size);
         end += size;
      }
   }
   // The pushed blocks of this stage lie back to back from start, and the next stage begins at
   // end, so the ranges of two stages do not overlap.
   if (k.pushConstantMask != 0) {
      k.pushConstantOffset = static_cast<uint16_t>(start);
      budget->pushBytes = end;
   }
   budget->uniformBuffers += shader->fig.cbCount;
   // The test uses the running total, this stage included. A stage that exceeds the limit stays
   // without dynamic buffers, while stages filled earlier keep the choice they were given.
   if (dev->props.limits.maxDescriptorSetUniformBuffersDynamic >= budget->uniformBuffers) {
      key->dynamicUniformBuffers = 1;
   }
}

// ------------------------------------------------------------ extra constants

int32_t VKR_Shader_ExtraConstantsOffset(uint16_t dynamicCBMask, uint32_t uav3DCount,
                                        uint32_t lodClampedCount, uint64_t partial3DMask,
                                        uint32_t which)
{
   // Offsets and sizes are in vec4s, and -1 marks a part that is absent. With dynamicCBMask 0x21,
   // 5 clamped views and 1 3D UAV that is partially viewed, the parts start at 0, 2 and 4 and the
   // total is 5.
   int32_t parts[3] = {-1, -1, -1};
   int32_t total = 0;
   if (dynamicCBMask != 0) {
      parts[0] = total;
      // One scalar per buffer slot up to the highest one set, gaps included, rounded up to vec4s:
      // for mask 0x21 the highest slot is 5 and (5 + 4) / 4 gives 2.
      total += (31 - std::countl_zero(uint32_t(dynamicCBMask)) + 4) / 4;
   }
   if (lodClampedCount != 0) {
      parts[1] = total;
      total += int32_t((lodClampedCount + 3) / 4);
   }
   if (partial3DMask != 0) {
      parts[2] = total;
      // As soon as one UAV is a partial 3D view, the block holds a vec4 for each 3D UAV the shader
      // has, not just for the partial one.
      total += int32_t(uav3DCount);
   }
   if (which < 3) {
      return parts[which];
   }
   if (which == 3) {
      return total;
   }
   NOT_IMPLEMENTED();
}

// Gives the vec4 offset of one part inside the variant's extra block, or -1 if the part or the
// whole block is absent. It reads extraSlot, so FillLayout must have run on the variant.
int32_t VKR_ShaderVariant_ExtraConstantsOffset(const VKRDevice *dev,
                                               const VKRShaderVariant *variant, uint32_t part)
{
   const SPIRVVariantKey &k = variant->key.spirv;
   if (k.extraConstantCount == 0) {
      return -1;
   }
   const bool pushed = (k.pushConstantMask & VKR_CONSTFILE_EXTRA) != 0;
   const bool room = variant->shader->fig.cbCount < dev->props.limits.maxPerStageDescriptorUniformBuffers;
   // A block that found no uniform-buffer slot is not there either.
   if (!pushed && (!room || variant->extraSlot == 0xFF)) {
      return -1;
   }
   const VKRShaderFigures &f = variant->shader->fig;
   // These are the same inputs PlaceConstants used when it sized the block, so the offsets agree
   // with extraConstantCount. A change to one call has to be made in the other.
   const uint32_t lodClamped = uint32_t(std::popcount(k.minLodMask[0]) + std::popcount(k.minLodMask[1]) +
                                        std::popcount(k.minLodMask[2]) + std::popcount(k.minLodMask[3]));
   return VKR_Shader_ExtraConstantsOffset(f.dynamicCBMask, f.uav3DCount, lodClamped, k.uavSliceMask,
                                          part);
}

// ------------------------------------------------------------ binding layout

void VKR_ShaderVariant_FillLayout(const VKRDevice *dev, VKRShaderVariant *v)
{
   const VKRShader *shader = v->shader;
   const VKRShaderFigures &f = shader->fig;
   const SPIRVVariantKey &k = v->key.spirv;
   SPIRVBindingLayout &l = v->layout;
   const uint32_t maxUniform = dev->props.limits.maxPerStageDescriptorUniformBuffers;
   memset(&l, 0, sizeof l);
   uint32_t b = 0;
   for (uint32_t i = 0; i < 4; i++) {
      l.extraCounts[i] = static_cast<uint16_t>(VecCount(shader->scan, kConstFiles[i]));
   }
   l.extraCounts[SPIRV_EXTRA_EXTRA] = k.extraConstantCount;
   v->hasRegisterFileConstants = 0;
   // Pushed blocks count here too, and so does a lone extra block, because its size was stored in
   // the array just before.
   for (uint16_t c : l.extraCounts) {
      v->hasRegisterFileConstants |= c != 0 ? 1 : 0;
   }
   uint32_t mask = shader->scan.constantBuffers;
   uint32_t count = f.cbCount;
   for (uint32_t i = 0; i < 4; i++) {
      // The number is stored even for a file that is empty or pushed; b then does not advance, and
      // the next block gets the same number.
      l.extraBindings[i] = static_cast<uint8_t>(b);
      if (l.extraCounts[i] != 0 && (k.pushConstantMask & (1u << i)) == 0) {
         count++;
         mask |= 1u << b;
         b++;
      }
   }
   b += f.cbCount;
   v->extraSlot = 0xFF;
   if (k.extraConstantCount != 0 && (k.pushConstantMask & VKR_CONSTFILE_EXTRA) == 0) {
      // The extra block takes the slot just above the highest one in use: mask 0b101 gives slot 3,
      // leaving the gap at 1 alone. An empty mask gives slot 0.
      const uint32_t slot = mask == 0 ? 0 : 32 - uint32_t(std::countl_zero(mask));
      // The slot mask has 16 slots: a block past cb15 has no slot either.
      if (count < maxUniform && slot < VKR_SHADER_MAX_CONSTANT_BUFFERS) {
         l.extraBindings[SPIRV_EXTRA_EXTRA] = static_cast<uint8_t>(b);
         v->extraSlot = static_cast<uint8_t>(slot);
         mask |= 1u << slot;
         count++;
         b++;
      } else {
         // The variant is still usable without the block: extraSlot stays 0xFF, and
         // VKR_ShaderVariant_ExtraConstantsOffset then answers -1 for its parts.
         static LogThrottle throttle;
         WarningThrottled(&throttle,
                          "Vulkan Renderer: %u const buffers in use, no space for extra constants\n",
                          count);
      }
   }
   v->uniformBufferMask = static_cast<uint16_t>(mask);
   v->uniformBufferCount = static_cast<uint8_t>(count);
   l.firstTextureBinding = static_cast<uint8_t>(b);
   b += f.textureCount;
   l.firstTexelBufferBinding = static_cast<uint8_t>(b);
   b += f.bufferCount;
   l.firstSamplerBinding = static_cast<uint8_t>(b);
   // With a combined sampler in the key, no separate sampler bindings are handed out at all, and
   // the storage images start at the same number the samplers would have had.
   if (k.combinedSamplerMask == 0) {
      b += f.directSamplerCount;
   }
   l.firstStorageImageBinding = static_cast<uint8_t>(b);
   // UAV bindings are counted by set bits, so unbound slots take no number. With uavMask 0b1011
   // and bufferUavMask 0b0010, two images are followed by one buffer.
   b += uint32_t(std::popcount(k.uavMask & ~k.bufferUavMask));
   l.firstStorageBufferBinding = static_cast<uint8_t>(b);
   b += uint32_t(std::popcount(k.bufferUavMask));
   l.firstCounterBinding = static_cast<uint16_t>(b);
   b += uint32_t(std::popcount(k.counterUavMask));
   // Resources the guest's shader reads (the vertex-buffer binding below is
   // the renderer's own).
   v->readsResources = b != 0 ? 1 : 0;
   if (shader->type == TARGI_SHADER_VERT) {
      l.firstVertexBufferBinding = static_cast<uint16_t>(b);
      b++;
   }
   v->hasBindings = b != 0 ? 1 : 0;
   // The stage's layout could not be made: the variant gets no module and
   // draws with it are skipped.
   v->tooManyUniformBuffers = count > maxUniform ? 1 : 0;
   if (v->tooManyUniformBuffers) {
      static LogThrottle throttle;
      WarningThrottled(&throttle,
                       "Vulkan Renderer: shader %u needs %u uniform buffers, the stage allows %u; "
                       "its draws are skipped\n",
                       shader->id, count, maxUniform);
   }
}

// ------------------------------------------------------------ fillers

void VKR_ShaderKey_FillVS(const VKRDevice *dev, const VKRShader *vs, const VKRShader *next,
                          const VKRKeyDrawState *draw, const VKRKeyVertexInput *input,
                          uint8_t pointSizeMode, VKRKeyBudget *budget, int32_t reservedUav,
                          const VKRKeyFetch *fetch, VKRShaderKey *key)
{
   // Clears padding as well as fields. The helpers below OR bits into the masks, so anything left
   // over would end up in the key.
   memset(static_cast<void *>(key), 0, sizeof *key);
   SPIRVVariantKey &k = key->spirv;
   const uint32_t reads = vs->scan.inputRegs;
   for (uint32_t i = 0; i < vs->fig.inputCount; i++) {
      // An attribute's class is keyed only if it is both bound and read, so a change in an
      // attribute the shader ignores does not ask for a new variant.
      if ((input->boundMask & reads & (1u << i)) != 0) {
         k.registerTypes[i] = input->classes[i];
      }
   }
   k.enabledAttribMask = input->boundMask & reads;
   k.attribWOneMask = input->alphaOneMask & reads;
   k.pointSizeMode = pointSizeMode;
   StreamOutput(draw, next, key);
   if (fetch != nullptr && fetch->count != 0) {
      const uint32_t n = std::min<uint32_t>(fetch->count, 32);
      const uint32_t slots = std::min<uint32_t>(fetch->slotCount, 8);
      k.vertexBufferAttribCount = static_cast<uint8_t>(n);
      for (uint32_t e = 0; e < n; e++) {
         k.vertexBufferAttribs[e] = fetch->registers[e];
         // Elements refer to a vertex buffer by its position in slotTable, and 8, one past the
         // last possible position, means not found. With a table of {0, 3}, an element on slot 3
         // gets 1 and one on slot 5 gets 8.
         uint8_t index = 8;
         for (uint32_t t = 0; t < slots; t++) {
            if (fetch->slotTable[t] == fetch->slots[e]) {
               index = static_cast<uint8_t>(t);
               break;
            }
         }
         k.vertexBufferSlots[e] = index;
      }
      for (uint32_t t = 0; t < slots; t++) {
         k.perVertexSlots[t] = fetch->perVertex[t];
         k.instanceStepRates[t] = fetch->stepRates[t];
      }
   }
   VKR_ShaderKey_FillResources(vs, draw->views[TARGI_SHADER_VERT], draw->uavs, draw->uavFirst, key);
   // Has to follow FillResources, which would otherwise overwrite the reservation.
   ReserveUav(reservedUav, key);
   VKR_ShaderKey_PlaceConstants(dev, vs, budget, key);
}

void VKR_ShaderKey_FillHS(const VKRDevice *dev, const VKRShader *hs, const VKRShader *ds,
                          const VKRShader *vs, const VKRKeyDrawState *draw, VKRKeyBudget *budget,
                          VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   SPIRVVariantKey &k = key->spirv;
   CompareInterface(hs, vs, key);
   // Control-point registers are the union of what the hull shader writes and what the domain
   // shader reads, so both stages can work from one register mask.
   uint32_t m = hs->scan.outputControlPoints | hs->scan.controlPointOutputs;
   uint32_t patch = 0;
   uint32_t dsInputs = 0;
   if (ds != nullptr) {
      m |= ds->scan.domainControlPoints;
      patch = VecCount(ds->scan, TARGI_FILE_INPUT_PATCH_CONSTANT);
      dsInputs = ds->scan.inputRegs | ds->scan.domainControlPoints;
   }
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   const uint32_t perPatch = l.maxTessellationControlPerPatchOutputComponents;
   const uint32_t evalIn = l.maxTessellationEvaluationInputComponents;
   // The device limits count components, and four make a register: limits of 120 and 128 leave 30
   // registers.
   const uint32_t registers = std::min(perPatch, evalIn) / 4;
   uint32_t fitting = 0;
   if (m != 0) {
      const uint32_t highest = 32 - uint32_t(std::countl_zero(m));
      // Patch constants go right behind the control-point registers if both fit. With 30
      // registers, 8 plus 4 patch registers give base 8, while 28 plus 4 do not fit and give base
      // 0.
      fitting = highest + patch <= registers ? highest : 0;
   }
   const uint32_t high = dsInputs & 0xC0000000u;
   // At 120 per-patch components only registers 0 to 29 fit, so domain inputs in registers 30 and
   // 31 are marked to travel per control point instead. That takes room for two registers, hence
   // the test for at least two free bits in m; with fewer, the mask stays zero.
   if (perPatch == 120 && evalIn == 128 && high != 0) {
      if (m == 0) {
         k.perControlPointPatchMask = high;
      } else if (std::popcount(~m) > 1) {
         k.perControlPointPatchMask = high;
         fitting = 0;
      }
   }
   k.registerMask = m;
   k.patchRegisterCount = static_cast<uint8_t>(patch);
   k.patchLocationBase = static_cast<uint8_t>(fitting);
   VKR_ShaderKey_FillResources(hs, draw->views[TARGI_SHADER_HULL], draw->uavs, draw->uavFirst, key);
   VKR_ShaderKey_PlaceConstants(dev, hs, budget, key);
}

void VKR_ShaderKey_FillDS(const VKRDevice *dev, const VKRShader *ds,
                          const VKRShaderVariant *hsVariant, const VKRShader *next,
                          const VKRKeyDrawState *draw, uint8_t pointSizeMode,
                          VKRKeyBudget *budget, VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   SPIRVVariantKey &k = key->spirv;
   if (hsVariant != nullptr) {
      // The domain shader inherits the front of the hull variant's key, so both agree on registers
      // and patch locations. What is inherited depends on field order: whatever is declared before
      // enabledAttribMask is copied. The copy must precede the other writes, and the hull key must
      // be filled first.
      memcpy(&k, &hsVariant->key.spirv, offsetof(SPIRVVariantKey, enabledAttribMask));
      CompareInterface(ds, hsVariant->shader, key);
   }
   k.pointSizeMode = pointSizeMode;
   StreamOutput(draw, next, key);
   VKR_ShaderKey_FillResources(ds, draw->views[TARGI_SHADER_DOMA], draw->uavs, draw->uavFirst, key);
   VKR_ShaderKey_PlaceConstants(dev, ds, budget, key);
}

void VKR_ShaderKey_FillGS(const VKRDevice *dev, const VKRShader *gs, const VKRShader *prev,
                          const VKRShader *next, const VKRKeyDrawState *draw,
                          uint8_t pointSizeMode, VKRKeyBudget *budget, int32_t reservedUav,
                          VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   CompareInterface(gs, prev, key);
   key->spirv.pointSizeMode = pointSizeMode;
   StreamOutput(draw, next, key);
   VKR_ShaderKey_FillResources(gs, draw->views[TARGI_SHADER_GEOM], draw->uavs, draw->uavFirst, key);
   // FillResources resets the capture slot, so the reservation comes after it.
   ReserveUav(reservedUav, key);
   VKR_ShaderKey_PlaceConstants(dev, gs, budget, key);
}

void VKR_ShaderKey_FillPS(const VKRDevice *dev, const VKRShader *ps, const VKRShader *prev,
                          const VKRKeyDrawState *draw, const VKRKeyFramebuffer *fb,
                          VKRKeyBudget *budget, VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   SPIRVVariantKey &k = key->spirv;
   const TARGIScanInfo &scan = ps->scan;
   // A YCbCr target (class 4) is written as normalised floats; the
   // translator takes no class above unsigned integer.
   for (uint32_t r = 0; r < 8; r++) {
      const uint8_t c = fb->classes[r];
      // Classes up to unsigned integer pass unchanged, class 4 becomes float, and anything else is
      // treated as having no target.
      k.registerTypes[r] = c <= SPIRV_REG_UINT ? c : uint8_t(c == 4 ? SPIRV_REG_FLOAT : SPIRV_REG_ABSENT);
   }
   k.srgbOutputMask = fb->targetMask;
   k.alphaReplicateMask = fb->alphaOnlyMask;
   // The counts stay at 1 unless the shader actually reads sample information or positions, so
   // other shaders share one variant across sample counts. The cap of 255 keeps the value within
   // its byte.
   k.rasterizerSampleCount = 1;
   k.samplePositionCount = 1;
   const bool readsCoverage = scan.highestIndex[TARGI_FILE_INPUT_COVERAGE_MASK] != -1;
   const uint32_t n = std::max(fb->samples, draw->rasterizerSamples);
   if (n > 1) {
      if (scan.rasterizerSampleInfo) {
         k.rasterizerSampleCount = static_cast<uint8_t>(std::min<uint32_t>(n, 255));
      }
      if (scan.rasterizerSamplePosition && !fb->centrePattern) {
         k.samplePositionCount = static_cast<uint8_t>(std::min<uint32_t>(n, 255));
      }
      if (readsCoverage && scan.perSampleInput) {
         static LogOnce warned;
         if (Log_FirstTime(&warned)) {
            Warning("Vulkan Renderer: Sample-frequency pixel shaders with InputCoverageMask may "
                    "produce incorrect results.\n");
         }
      }
   }
   // The emulated sample mask is keyed only for shaders that read coverage; for the rest a mask
   // change leaves the key alone.
   if (readsCoverage) {
      k.fixedCoverageMask = draw->emulatedSampleMask;
   }
   // Against a previous stage with two or more streams no comparison is made, and the inputs stay
   // enabled.
   if (prev != nullptr && prev->fig.streamCount < 2) {
      CompareInterface(ps, prev, key);
   }
   const uint32_t generic = ps->fig.genericInputMask;
   if (draw->pointSprite && generic != 0 && PointsRasterized(prev, draw)) {
      k.registerMask = generic;
      for (uint32_t r = 0; r < 32; r++) {
         if ((generic >> r) & 1) {
            // Each register owns four bits of the mask, eight registers to a word: register 9
            // covers bits 4 to 7 of word 1. The same registers are named in registerMask.
            k.inputDisableMask[r / 8] |= 0xFu << (4 * (r % 8));
         }
      }
   }
   // Read before alpha to coverage may change output 0, because dual-source blending below needs
   // the class of the target itself.
   const uint8_t class0 = k.registerTypes[0];
   if (draw->alphaToCoverage && class0 == 0) {
      // Alpha to coverage takes its alpha from colour output 0, so that output needs a type even
      // when the class is 0.
      k.registerTypes[0] = SPIRV_REG_FLOAT;
   }
   if (draw->dualSource) {
      k.dualSourceBlend = 1;
      // The second blend source goes to target 0 as well, so output 1 takes that target's class,
      // and the sRGB and alpha flags of target 1 are dropped.
      k.registerTypes[1] = class0;
      k.srgbOutputMask &= static_cast<uint8_t>(~2u);
      k.alphaReplicateMask &= static_cast<uint8_t>(~2u);
   }
   if (draw->ycbcrTexture0) {
      // Vulkan samples through a YCbCr conversion with a combined image sampler only. FillLayout
      // reacts to this bit by leaving out the separate sampler bindings.
      k.combinedSamplerMask = 1;
   }
   VKR_ShaderKey_FillResources(ps, draw->views[TARGI_SHADER_FRAG], draw->uavs, draw->uavFirst, key);
   VKR_ShaderKey_PlaceConstants(dev, ps, budget, key);
}

void VKR_ShaderKey_FillCS(const VKRDevice *dev, const VKRShader *cs,
                          VKRResourceView *const *views, VKRResourceView *const *uavs,
                          VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   // Compute shares its pipeline with no other stage, so it starts from an empty budget of its
   // own. Its UAV array begins at slot 0.
   VKRKeyBudget budget{};
   VKR_ShaderKey_FillResources(cs, views, uavs, 0, key);
   VKR_ShaderKey_PlaceConstants(dev, cs, &budget, key);
}

void VKR_ShaderKey_FillBlitVS(const VKRDevice *dev, const VKRShader *vs, VKRShaderKey *key)
{
   (void)dev;
   memset(static_cast<void *>(key), 0, sizeof *key);
   SPIRVVariantKey &k = key->spirv;
   for (uint32_t i = 0; i < 4; i++) {
      k.registerTypes[i] = SPIRV_REG_FLOAT;
   }
   const uint32_t n = vs->fig.inputCount;
   // Shifting a 32-bit value by 32 is undefined, so a full set of inputs is handled apart. Two
   // inputs give 0b11.
   k.enabledAttribMask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
   // FillResources is not called for this key, so the "no capture" value has to be set here; zero
   // would name slot 0.
   k.captureUav = -1;
}

void VKR_ShaderKey_FillBlitPS(const VKRDevice *dev, const VKRShader *ps, VKRShaderKey *key)
{
   (void)dev;
   (void)ps;
   memset(static_cast<void *>(key), 0, sizeof *key);
   key->spirv.registerTypes[0] = SPIRV_REG_FLOAT;
   // Slots 0 to 3 are keyed as bound without looking at any view, so the key is the same for each
   // blit.
   key->spirv.resourceBoundMask[0] = 0xF;
   key->spirv.captureUav = -1;
}

// Amends a key that is already filled: it only adds disabled components and clears none. A null
// previous stage changes nothing.
void VKR_ShaderKey_DisableUnwrittenInputs(const VKRShader *ps, const VKRShader *prev,
                                          VKRShaderKey *key)
{
   CompareInterface(ps, prev, key);
}

void VKR_ShaderKey_FillPatchHS(VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   key->spirv.captureUav = -1;
}

void VKR_ShaderKey_FillPatchDS(VKRShaderKey *key)
{
   memset(static_cast<void *>(key), 0, sizeof *key);
   key->spirv.captureUav = -1;
}
