// The internal vertex ring and the shim-constant surfaces.
#include "renderers/vulkan/vkrEncoderConstants.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "lib/stateFFP/stateRef.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qel3dContext.h"
#include "public/shim3dRecords.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Works for power-of-two alignments, since the mask ~(a - 1) clears just the low bits.
// RoundUp(300, 256) is 555 with its low eight bits cleared, which is 512; a value already aligned
// stays as it is.
uint32_t RoundUp(uint32_t v, uint32_t a)
{
   return (v + a - 1) & ~(a - 1);
}

// Sequence of the command buffer that is being recorded. The buffer is fetched first and its
// sequence read afterwards, so callers ask again after anything that may have ended the buffer
// instead of keeping an old result.
uint64_t ActiveSequence(VKRCommandEncoder *enc)
{
   VKR_CommandEncoder_GetCommandBuffer(enc);
   return enc->activeBuffer->sequence;
}

// Where the next write of the current quarter starts: packed after the
// active buffer's own writes, else at the next 256-byte boundary.
uint32_t NextPosition(const VKRInternalBuffers *in, uint64_t active)
{
   // With position 100, the same writer continues at 112 and a different one starts at 256. The
   // result is only a candidate: the caller still has to compare it with the quarter's end.
   return RoundUp(in->position, in->quarterWriter[in->quarter] == active ? 16 : 256);
}

}  // namespace

// Makes a one-dimensional, single-mip dynamic buffer of `size` bytes for the encoder's own use.
// The vertex ring and the shim-constant surfaces both come from here; the callers check the
// result, keep it in VKRInternalBuffers, and VKR_CommandEncoder_DestroyInternalBuffers frees it.
VKRSurface *VKR_CommandEncoder_CreateInternalBuffer(VKRCommandEncoder *enc, uint32_t size,
                                                    uint32_t bindFlags)
{
   VKRSurfaceDesc d{};
   // All ones is the id that stands for no surface, as in BoundConstantSurface, so this buffer
   // cannot be reached through a sid of the draw state.
   d.sid = 0xFFFFFFFFu;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.usage = QEL3D_SURFACE_USAGE_DYNAMIC;
   d.bindFlags = static_cast<uint16_t>(bindFlags);
   d.mipLevels = 1;
   d.sampleCount = 1;
   d.width = size;
   d.height = d.depth = d.arraySize = 1;
   return VKR_Surface_Create(enc->dev, &d, nullptr);
}

// Copies the vertices into a mapped ring of four quarters and makes them the single vertex
// binding, number 0. Each quarter remembers the sequence of the command buffer that last wrote to
// it, and is entered again only once that sequence has completed, so data the GPU may still read
// is not overwritten. Nothing is recorded here: the dirty flags leave the binding to later steps.
void VKR_CommandEncoder_SetInternalVertexData(VKRCommandEncoder *enc, const void *data,
                                              uint32_t length, uint32_t stride)
{
   // Internal callers only: a quarter is the most one call may write.
   VERIFY(length <= VKR_INTERNAL_VB_QUARTER);
   VKREncoderState *st = &enc->current;
   VKRInternalBuffers *in = &st->internal;
   // Created at first use and mapped until VKR_CommandEncoder_DestroyInternalBuffers.
   // VKR_INTERNAL_VB_SIZE has to cover four quarters, because the wrap below counts modulo 4.
   if (in->vertexRing == nullptr) {
      in->vertexRing =
         VKR_CommandEncoder_CreateInternalBuffer(enc, VKR_INTERNAL_VB_SIZE,
                                                 QEL3D_SURFACE_BIND_VERTEX_BUFFER);
      VERIFY(in->vertexRing != nullptr && in->vertexRing->buffer != VK_NULL_HANDLE);
      in->vertexMap = static_cast<uint8_t *>(VKR_Memory_Map(enc->dev, &in->vertexRing->allocation));
      VERIFY(in->vertexMap != nullptr);
      in->quarter = 0;
      in->position = 0;
      in->quarterEnd = VKR_INTERNAL_VB_QUARTER;
   }
   const uint64_t active = ActiveSequence(enc);
   uint32_t pos = NextPosition(in, active);
   // One call's data is never split: if it does not fit in the rest of the quarter, it goes whole
   // to the start of the next and the rest stays unused. Data that ends exactly at quarterEnd
   // still fits.
   if (pos + length > in->quarterEnd) {
      const uint32_t next = (in->quarter + 1) % 4;
      // The wait is needed only when the last writer of that quarter has not completed. The
      // comparison relies on sequences that grow from one command buffer to the next.
      if (in->quarterWriter[next] > enc->completedSequence) {
         VKR_CommandEncoder_SyncToSequence(enc, in->quarterWriter[next], VKR_SYNC_InternalVB);
      }
      in->quarter = next;
      in->position = next * VKR_INTERNAL_VB_QUARTER;
      in->quarterEnd = in->position + VKR_INTERNAL_VB_QUARTER;
      // The sequence is asked for again instead of reusing `active`, since the wait above may have
      // ended that command buffer.
      pos = NextPosition(in, ActiveSequence(enc));
   }
   memcpy(in->vertexMap + pos, data, length);
   // Later writers overwrite earlier ones here; waiting for the latest sequence covers them all.
   in->quarterWriter[in->quarter] = ActiveSequence(enc);
   in->position = pos + length;
   in->vertexRing->lastUseSequence = in->quarterWriter[in->quarter];
   // Memory that is not host coherent needs an explicit flush before the GPU sees the write. The
   // range counts from the start of the device memory, hence `base`, and is widened to whole
   // atoms: with an atom of 64, base 0, pos 100 and length 40, it runs from 64 to 192.
   if (!(in->vertexRing->memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
      const uint64_t atom = std::max<uint64_t>(enc->dev->props.limits.nonCoherentAtomSize, 1);
      const uint64_t base = in->vertexRing->allocation.offset;
      VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      r.memory = in->vertexRing->allocation.memory;
      r.offset = (base + pos) / atom * atom;
      uint64_t end = (base + pos + length + atom - 1) / atom * atom;
      const uint64_t limit = base + in->vertexRing->allocation.size;
      r.size = (end > limit ? limit : end) - r.offset;
      VK.FlushMappedMemoryRanges(enc->dev->device, 1, &r);
   }

   VKRVertexInput *vi = &st->vertex;
   VkVertexInputBindingDescription &b = st->key.vertexBindings[0];
   // Stride and input rate are part of the pipeline key, so a change here can require another
   // pipeline. They are compared first to keep repeated calls with one vertex format from dirtying
   // the key.
   if (b.binding != 0 || vi->appStrides[0] != stride || b.inputRate != VK_VERTEX_INPUT_RATE_VERTEX) {
      b = {0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
      vi->appStrides[0] = stride;
      st->pipelineKeyDirty = true;
      vi->vertexInputDirty = true;
   }
   if (vi->buffers[0] != in->vertexRing->buffer || vi->surfaces[0] != in->vertexRing) {
      vi->buffers[0] = in->vertexRing->buffer;
      vi->surfaces[0] = in->vertexRing;
      vi->vertexBuffersDirty = true;
   }
   // The offset moves with nearly every call, so it marks the vertex input and the buffers but
   // leaves the pipeline key alone.
   if (vi->bindingCount != 1 || vi->appOffsets[0] != pos) {
      vi->bindingCount = 1;
      vi->appOffsets[0] = pos;
      vi->vertexInputDirty = true;
      vi->vertexBuffersDirty = true;
   }
   // Bindings above 0 are cleared along with their divisors and strides, so that nothing of an
   // earlier layout stays in the key. With the count already 1 this is skipped, which relies on
   // whoever sets the count to 1 having cleared them too.
   if (st->key.vertexBindingCount != 1) {
      st->key.vertexBindingCount = 1;
      for (uint32_t i = 1; i < VKR_MAX_VERTEX_BINDINGS; i++) {
         st->key.vertexBindings[i] = {};
         st->key.instanceDivisors[i] = 0;
         vi->appStrides[i] = 0;
      }
      st->pipelineKeyDirty = true;
      vi->vertexInputDirty = true;
   }
}

// Places a block of shim constants in one of the internal constant surfaces and binds it to the
// stage's slot, replacing what the slot held. Blocks are packed into the current surface by the
// upload manager; when it is full, another surface that the GPU has finished with takes over.
void VKR_CommandEncoder_UploadShimConstants(VKRCommandEncoder *enc, uint32_t stage, uint32_t slot,
                                            uint32_t vec4Count, const void *data)
{
   VERIFY(stage < VKR_NUM_STAGES && slot < VKR_MAX_CONSTANT_BUFFERS);
   VKREncoderState *st = &enc->current;
   VKRInternalBuffers *in = &st->internal;
   const uint32_t length = vec4Count * 16;
   VKRUploadTarget *target = nullptr;
   uint32_t offset = 0;
   // Before the first surface is chosen constInUse is negative, and the short circuit keeps the
   // upload manager from being used before its Init.
   if (in->constInUse < 0 || !VKR_UploadMgr_Upload(&in->upload, data, length, &target, &offset)) {
      int32_t pick = -1;
      // The first entry that is missing or idle wins, so a further surface is created only while
      // all those before it are in use. The current surface may be picked again if its last use
      // has completed.
      for (uint32_t i = 0; i < VKR_NUM_SHIM_CONST_SURFACES && pick < 0; i++) {
         VKRSurface *&s = in->constSurfaces[i];
         if (s == nullptr) {
            s = VKR_CommandEncoder_CreateInternalBuffer(enc, VKR_SHIM_CONST_SURFACE_SIZE,
                                                        QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
            VERIFY(s != nullptr && s->buffer != VK_NULL_HANDLE);
            pick = static_cast<int32_t>(i);
         } else if (s->lastUseSequence <= enc->completedSequence) {
            pick = static_cast<int32_t>(i);
         }
      }
      // Every surface exists and is still in use: wait for the GPU, then start over with the
      // first.
      if (pick < 0) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_InternalCB);
         pick = 0;
      }
      in->constInUse = pick;
      VKRSurface *s = in->constSurfaces[pick];
      // Offsets handed out later become dynamic uniform-buffer offsets, which Vulkan requires to
      // be multiples of minUniformBufferOffsetAlignment, so the manager is given that alignment.
      in->constTarget = {s->buffer, &s->allocation, VKR_SHIM_CONST_SURFACE_SIZE, s->memoryFlags};
      VKR_UploadMgr_Init(&in->upload, enc->dev, &in->constTarget,
                         static_cast<uint32_t>(enc->dev->props.limits.minUniformBufferOffsetAlignment));
      // The surface is empty now, so a failure means that the block is larger than
      // VKR_SHIM_CONST_SURFACE_SIZE. The upload itself happens inside VERIFY, which therefore has
      // to evaluate its argument in every build.
      VERIFY(VKR_UploadMgr_Upload(&in->upload, data, length, &target, &offset));
   }
   VKRSurface *s = in->constSurfaces[in->constInUse];
   // Keeps the search above from reusing this surface until the command buffer that reads the
   // block has completed.
   s->lastUseSequence = ActiveSequence(enc);
   VKRBoundConstantBuffer &cb = st->constantBuffers[stage][slot];
   const auto bit = static_cast<uint8_t>(1u << stage);
   // Surface and size are part of the descriptor, while the offset is passed dynamically. A block
   // of the same length in the same surface thus costs a new dynamic offset and no new descriptor
   // set.
   if (cb.surface != s || cb.size != length) {
      cb.surface = s;
      cb.size = length;
      st->descSetDirty |= bit;
   }
   if (cb.offset != offset) {
      cb.offset = offset;
      st->dynOffsetDirty |= bit;
   }
}

// Unmaps and destroys the ring and the constant surfaces and returns their fields to the unused
// state, so that a later upload would create them anew.
void VKR_CommandEncoder_DestroyInternalBuffers(VKRCommandEncoder *enc)
{
   VKRInternalBuffers *in = &enc->current.internal;
   if (in->vertexRing != nullptr) {
      VKR_Memory_Unmap(enc->dev, &in->vertexRing->allocation);
      VKR_Surface_Destroy(enc->dev, in->vertexRing);
      in->vertexRing = nullptr;
      in->vertexMap = nullptr;
   }
   // The target's allocation belongs to the constant surface in use, so it has to be unmapped
   // before the loop below destroys that surface.
   if (in->constInUse >= 0 && in->upload.mapping != nullptr) {
      VKR_Memory_Unmap(enc->dev, in->upload.target->allocation);
      in->upload.mapping = nullptr;
   }
   VKR_UploadMgr_Reset(&in->upload);
   for (VKRSurface *&s : in->constSurfaces) {
      if (s != nullptr) {
         VKR_Surface_Destroy(enc->dev, s);
         s = nullptr;
      }
   }
   in->constInUse = -1;
}

// ------------------------------------------------------------ shim constants

namespace {

QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetShimConstants);

// One kind's block: `vec4s` vec4s from a file of `count` entries of
// `entryBytes` bytes (each stored in the first bytes of its vec4), zeros
// past the file.
void CopyFile(uint8_t *out, uint32_t vec4s, const void *file, uint32_t count, uint32_t entryBytes)
{
   // Clearing first gives zeros for a null file, for entries past its end and for the unused bytes
   // of narrow entries. Bools, for example, have 4-byte entries: entry 3 is read at byte 12 and
   // stored at byte 48, followed by 12 zero bytes.
   memset(out, 0, size_t(vec4s) * 16);
   const uint32_t n = file != nullptr ? std::min(vec4s, count) : 0;
   for (uint32_t i = 0; i < n; i++) {
      memcpy(out + size_t(i) * 16, static_cast<const uint8_t *>(file) + size_t(i) * entryBytes,
             entryBytes);
   }
}

// The extra-constants block of a stage's variant.
void BuildExtraConstants(const VKRCommandEncoder *enc, uint32_t stage, const VKRShaderVariant *v,
                         uint8_t *out)
{
   const VKREncoderState *st = &enc->current;
   const SPIRVVariantKey &k = v->key.spirv;
   memset(out, 0, size_t(k.extraConstantCount) * 16);
   // Each part's offset is in vec4s from the start of the block, and a negative one means that the
   // variant does not have the part.
   const int32_t cbPart = VKR_ShaderVariant_ExtraConstantsOffset(enc->dev, v, VKR_EXTRA_PART_CB_SIZES);
   const int32_t lodPart = VKR_ShaderVariant_ExtraConstantsOffset(enc->dev, v, VKR_EXTRA_PART_LOD_CLAMPS);
   const int32_t slicePart = VKR_ShaderVariant_ExtraConstantsOffset(enc->dev, v, VKR_EXTRA_PART_UAV_SLICES);
   const uint32_t total = k.extraConstantCount;
   // Sizes are given in vec4s, one word per slot: slot 5 bound with 256 bytes puts 16 in word 5,
   // the second component of the second vec4. They come from the encoder's bindings, so those must
   // be up to date before this runs.
   if (cbPart >= 0) {
      auto *words = reinterpret_cast<uint32_t *>(out + size_t(cbPart) * 16);
      const uint32_t mask = v->shader->fig.dynamicCBMask;
      const uint32_t highest = 31 - uint32_t(std::countl_zero(mask));
      for (uint32_t j = 0; j <= highest && j < VKR_MAX_CONSTANT_BUFFERS; j++) {
         words[j] = st->constantBuffers[stage][j].size / 16;
      }
   }
   // Values are packed in the order of the set mask bits, not by slot: with slots 2 and 7 in the
   // mask, slot 7 is float 1. An unbound slot still takes its place and reads 0.
   if (lodPart >= 0) {
      auto *floats = reinterpret_cast<float *>(out + size_t(lodPart) * 16);
      uint32_t n = 0;
      for (uint32_t i = 0; i < VKR_MAX_SHADER_RESOURCES; i++) {
         if (((k.minLodMask[i / 32] >> (i % 32)) & 1) == 0) {
            continue;
         }
         const VKRResourceView *view = st->shaderResources[stage][i];
         if (view != nullptr && view->surface != nullptr) {
            // The surface's clamp counts from its own mip 0, the shader's from the view's first
            // mip: a minLod of 3 with firstMip 2 gives 1.
            floats[n] = view->surface->minLod - float(view->firstMip);
         }
         n++;
      }
   }
   // One vec4 per slot in the mask, lowest slot first, with the first slice and the slice count in
   // its first two words. A slot without a view keeps its vec4 of zeros.
   if (slicePart >= 0) {
      auto *ints = reinterpret_cast<uint32_t *>(out + size_t(slicePart) * 16);
      uint32_t n = 0;
      const uint32_t first = stage == VKR_STAGE_COMPUTE ? 0 : st->uavStartSlot;
      for (uint64_t m = k.uavSliceMask; m != 0 && uint32_t(slicePart) + n < total; m &= m - 1) {
         const uint32_t slot = uint32_t(std::countr_zero(m));
         // For graphics the uavs array begins at uavStartSlot: with a start of 2, slot 3 is
         // uavs[1]. The difference is signed so that a slot below the start gives a negative index
         // and counts as unbound.
         const int64_t index = int64_t(slot) - first;
         const VKRResourceView *view =
            index >= 0 && index < int64_t(VKR_MAX_UAVS) ? st->uavs[index] : nullptr;
         if (view != nullptr) {
            ints[n * 4] = view->firstDepthSlice;
            ints[n * 4 + 1] = view->depthSliceCount;
         }
         n++;
      }
   }
}

}  // namespace

// Fills in pointers and counts without copying the constants, so the files may be used only as
// long as `state` and its legacy context stay in place. Every stage gets its scratch constants;
// floats, ints and bools exist for stages 0 and 1 alone, and stay null with a count of 0 when
// there is no legacy context.
void VKR_ShimConstantFiles_FromState(const Shim3DDrawState *state, VKRShimConstantFiles files[6])
{
   for (uint32_t s = 0; s < VKR_NUM_STAGES; s++) {
      files[s] = {};
      files[s].scratch = state->ffConstants[s];
      files[s].scratchCount = SHIM3D_FF_CONSTANTS;
   }
   const QEL3dContext *legacy = state->legacyContext;
   if (legacy != nullptr) {
      const QEL3dShaderConsts *consts[2] = {&legacy->vsConsts, &legacy->psConsts};
      for (uint32_t s = 0; s < 2; s++) {
         files[s].floats = consts[s]->f;
         files[s].floatCount = QEL3D_MAX_FLOAT_CONSTS;
         files[s].ints = consts[s]->i;
         files[s].intCount = QEL3D_MAX_INT_CONSTS;
         files[s].bools = consts[s]->b;
         files[s].boolCount = QEL3D_MAX_BOOL_CONSTS;
      }
      // Defined constants are laid over the float file of stage 0 only.
      files[0].defConstants = state->vsConstRefs;
   }
}

// Builds, for each stage in first..end-1 that has a variant and is marked in shimConstStages, the
// constant blocks its layout asks for, and hands them on as push constants or as an internal
// constant buffer. Null `files` limits the work to the extra constants, which come from the
// encoder's own state.
void VKR_CommandEncoder_UpdateShimConstants(VKRCommandEncoder *enc,
                                            const VKRShimConstantFiles *files, uint32_t first,
                                            uint32_t end)
{
   VKREncoderState *st = &enc->current;
   // Kept between calls to reuse its storage. Old contents do not show through in the file kinds,
   // because CopyFile clears the whole block first.
   static std::vector<uint8_t> block;
   for (uint32_t stage = first; stage < end && stage < VKR_NUM_STAGES; stage++) {
      const VKRShaderVariant *v =
         stage == VKR_STAGE_COMPUTE ? st->computeVariant : st->variants[stage];
      if (v == nullptr || ((st->shimConstStages >> stage) & 1) == 0) {
         continue;
      }
      const SPIRVBindingLayout &l = v->layout;
      const bool withFiles = files != nullptr && stage <= TARGI_SHADER_GEOM;
      uint32_t push = v->key.spirv.pushConstantOffset;
      for (uint32_t kind = 0; kind < SPIRV_EXTRA_CLASS_COUNT; kind++) {
         const uint32_t vec4s = l.extraCounts[kind];
         // A count of zero means that the variant does not use this kind. Kinds below
         // SPIRV_EXTRA_EXTRA need the files; with them filtered out here, the cases below can use
         // `f` without testing it.
         if (vec4s == 0 || (kind < SPIRV_EXTRA_EXTRA && !withFiles)) {
            continue;
         }
         block.resize(size_t(vec4s) * 16);
         const VKRShimConstantFiles *f = files != nullptr ? &files[stage] : nullptr;
         switch (kind) {
         case SPIRV_EXTRA_FLOAT:
            // The defined constants go into a copy, so the caller's float file keeps its own
            // values for shaders that do not define those registers. Registers past the file's
            // count start at zero.
            if (f->defConstants != nullptr && f->defConstants->numDefs != 0) {
               // A copy of the file with the shader's defined constants in it.
               static float withDefs[STATEREF_NUM_FLOAT_REGS][4];
               memset(withDefs, 0, sizeof withDefs);
               if (f->floats != nullptr) {
                  memcpy(withDefs, f->floats,
                         size_t(std::min<uint32_t>(f->floatCount, STATEREF_NUM_FLOAT_REGS)) * 16);
               }
               StateRef_ApplyDefConstants(f->defConstants, withDefs);
               CopyFile(block.data(), vec4s, withDefs, STATEREF_NUM_FLOAT_REGS, 16);
            } else {
               CopyFile(block.data(), vec4s, f->floats, f->floatCount, 16);
            }
            break;
         case SPIRV_EXTRA_SCRATCH:
            CopyFile(block.data(), vec4s, f->scratch, f->scratchCount, 16);
            break;
         case SPIRV_EXTRA_BOOL: CopyFile(block.data(), vec4s, f->bools, f->boolCount, 4); break;
         case SPIRV_EXTRA_INT: CopyFile(block.data(), vec4s, f->ints, f->intCount, 16); break;
         default: BuildExtraConstants(enc, stage, v, block.data()); break;
         }
         const uint32_t bytes = vec4s * 16;
         if ((v->key.spirv.pushConstantMask >> kind) & 1) {
            // The placement keeps every stage's pushed kinds inside the budget.
            VERIFY(push + bytes <= sizeof st->shimConstants);
            memcpy(st->shimConstants + push, block.data(), bytes);
            push += bytes;
            continue;
         }
         // The file kinds have their slot in the layout, the extra constants in the variant. A
         // slot outside the range means there is nowhere to bind the block, and it is dropped.
         const uint32_t slot = kind < SPIRV_EXTRA_EXTRA ? l.extraBindings[kind] : v->extraSlot;
         if (slot < VKR_MAX_CONSTANT_BUFFERS) {
            VKR_CommandEncoder_UploadShimConstants(enc, stage, slot, vec4s, block.data());
         }
      }
   }
}

namespace {

// The surface a draw state's constant-buffer binding names, when it is one
// that may be bound as a constant buffer.
inline VKRSurface *BoundConstantSurface(const Shim3DConstantBufferBinding &b)
{
   if (b.sid == 0xFFFFFFFFu) {
      return nullptr;
   }
   // All ones has been handled as no binding; any other id must lie inside the surface table. An
   // entry that is null there also ends up as no binding.
   VERIFY(b.sid < VKR_MAX_SURFACES);
   VKRSurface *s = VKRenderer.surfaces[b.sid];
   // The usual answer without the call; the call warns of the others.
   if (s != nullptr && (s->bindFlags & QEL3D_SURFACE_BIND_CONSTANT_BUFFER) == 0 &&
       !VKR_Surface_UsableAs(s, QEL3D_SURFACE_BIND_CONSTANT_BUFFER, 0, "constant buffer")) {
      s = nullptr;
   }
   return s;
}

}  // namespace

// True when the encoder already holds what the draw state asks for in every slot the current
// variants use. It applies the same rule as SetConstantBuffer, a missing or unusable surface
// counting as size 0 and offset 0, but changes nothing. It ignores the change record, and stages
// without a variant do not take part.
bool VKR_CommandEncoder_ConstantBuffersMatch(const VKRCommandEncoder *enc,
                                             const Shim3DDrawState *state, uint32_t first,
                                             uint32_t end)
{
   const VKREncoderState *st = &enc->current;
   for (uint32_t stage = first; stage < end && stage < VKR_NUM_STAGES; stage++) {
      const VKRShaderVariant *v =
         stage == VKR_STAGE_COMPUTE ? st->computeVariant : st->variants[stage];
      if (v == nullptr) {
         continue;
      }
      for (uint32_t slots = v->shader->scan.constantBuffers; slots != 0; slots &= slots - 1) {
         const uint32_t slot = uint32_t(std::countr_zero(slots));
         const Shim3DConstantBufferBinding &b = state->constantBuffers[stage][slot];
         const VKRBoundConstantBuffer &cb = st->constantBuffers[stage][slot];
         const VKRSurface *s = BoundConstantSurface(b);
         if (cb.surface != s || cb.size != (s != nullptr ? b.size : 0) ||
             cb.offset != (s != nullptr ? b.offset : 0)) {
            return false;
         }
      }
   }
   return true;
}

namespace {

// The stages whose constant-buffer slots the record marks, as bits (one
// test per stage, unrolled).
template <size_t... S>
uint32_t MarkedConstantBufferStages(const Shim3DDirtyState *dirty, std::index_sequence<S...>)
{
   // Bit S stands for stage S: marked slots in stages 0 and 4 give 1 | 16 = 17.
   return ((uint32_t{dirty->stages[S].constantBufferMask != 0} << S) | ...);
}

// One slot of a stage from the draw state's binding (an unusable surface
// binds none); true when it moved.
[[gnu::always_inline]] inline bool SetConstantBuffer(VKREncoderState *st, uint32_t stage,
                                                     uint32_t slot,
                                                     const Shim3DConstantBufferBinding &b)
{
   VKRBoundConstantBuffer &cb = st->constantBuffers[stage][slot];
   VKRSurface *s = BoundConstantSurface(b);
   // Without a surface, size and offset become 0 whatever the binding says, so that leftover
   // numbers in an empty binding do not count as a change.
   const uint32_t size = s != nullptr ? b.size : 0;
   const uint32_t offset = s != nullptr ? b.offset : 0;
   const auto bit = static_cast<uint8_t>(1u << stage);
   bool moved = false;
   // Kept apart from the offset test below: a buffer that only moves within its surface needs new
   // dynamic offsets but not a new descriptor set.
   if (cb.surface != s || cb.size != size) {
      cb.surface = s;
      cb.size = size;
      st->descSetDirty |= bit;
      moved = true;
   }
   if (cb.offset != offset) {
      cb.offset = offset;
      st->dynOffsetDirty |= bit;
      moved = true;
   }
   return moved;
}

// The constant buffers of the stages first..end-1 marked in the record, into
// the encoder's bindings: those of a stage with a new shader (all its
// slots) or with marked slots; the other stages have no slot to look at.
void SetConstantBuffers(VKREncoderState *st, const Shim3DDrawState *state,
                        const Shim3DDirtyState *dirty, uint32_t first, uint32_t end)
{
   // Stage numbers index both the record's array and the encoder's bindings, so the two sizes have
   // to agree.
   static_assert(std::size(Shim3DDirtyState{}.stages) == VKR_NUM_STAGES);
   uint32_t stages = dirty->shaderStages |
                     MarkedConstantBufferStages(dirty, std::make_index_sequence<VKR_NUM_STAGES>());
   stages &= VKR_StageRange(first, end);
   for (; stages != 0; stages &= stages - 1) {
      const uint32_t stage = uint32_t(std::countr_zero(stages));
      const VKRShaderVariant *v =
         stage == VKR_STAGE_COMPUTE ? st->computeVariant : st->variants[stage];
      if (v == nullptr) {
         continue;
      }
      uint32_t slots = v->shader->scan.constantBuffers;
      // A new shader may read slots that its predecessor ignored and whose changes were therefore
      // never taken over, so the marked slots are a sufficient filter only while the shader stays
      // the same.
      if (((dirty->shaderStages >> stage) & 1) == 0) {
         slots &= dirty->stages[stage].constantBufferMask;
      }
      for (; slots != 0; slots &= slots - 1) {
         const uint32_t slot = uint32_t(std::countr_zero(slots));
         SetConstantBuffer(st, stage, slot, state->constantBuffers[stage][slot]);
      }
   }
}

// The shim constants of the stages, with the legacy files of `state` when
// it is given (apart, so that a draw without shim constants sets up no files).
[[gnu::noinline]] void UpdateShimConstants(VKRCommandEncoder *enc, const Shim3DDrawState *state,
                                           uint32_t first, uint32_t end)
{
   // Left unfilled when there is no state; null is then passed on in place of the array.
   VKRShimConstantFiles files[VKR_NUM_STAGES];
   if (state != nullptr) {
      VKR_ShimConstantFiles_FromState(state, files);
   }
   VKR_CommandEncoder_UpdateShimConstants(enc, state != nullptr ? files : nullptr, first, end);
}

}  // namespace

// Takes over the marked constant buffers of the graphics stages and tells whether any binding
// changed. Compute is left to VKR_CommandEncoder_SetShimConstants. The variants must already be
// those of the coming draw, since their scan decides which slots are looked at.
bool VKR_CommandEncoder_SetMarkedConstantBuffers(VKRCommandEncoder *enc,
                                                 const Shim3DDrawState *state,
                                                 const Shim3DDirtyState *dirty)
{
   // SetConstantBuffers over the graphics stages.
   VKREncoderState *st = &enc->current;
   const uint32_t shaders = dirty->shaderStages & ((1u << VKR_NUM_GRAPHICS_STAGES) - 1);
   bool moved = false;
   for (uint32_t stages = shaders | MarkedConstantBufferStages(
                                       dirty, std::make_index_sequence<VKR_NUM_GRAPHICS_STAGES>());
        stages != 0; stages &= stages - 1) {
      const uint32_t stage = uint32_t(std::countr_zero(stages));
      const VKRShaderVariant *v = st->variants[stage];
      if (v == nullptr) {
         continue;
      }
      // All ones for a stage with a new shader lets every slot it uses through; otherwise just the
      // marked ones pass.
      const uint32_t marked =
         ((shaders >> stage) & 1) != 0 ? ~0u : uint32_t{dirty->stages[stage].constantBufferMask};
      for (uint32_t slots = v->shader->scan.constantBuffers & marked; slots != 0;
           slots &= slots - 1) {
         const uint32_t slot = uint32_t(std::countr_zero(slots));
         // The |= form calls SetConstantBuffer for every slot; a short-circuiting || would stop
         // updating after the first one that moved.
         moved |= SetConstantBuffer(st, stage, slot, state->constantBuffers[stage][slot]);
      }
   }
   return moved;
}

// Brings the constants of stages first..end-1 up to date: first the bound constant buffers, then
// the shim constants. Shader variants have to be chosen before the call, because both steps read
// their layouts and slot masks.
void VKR_CommandEncoder_SetShimConstants(VKRCommandEncoder *enc, const Shim3DDrawState *state,
                                         const Shim3DDirtyState *dirty, uint32_t first,
                                         uint32_t end, bool dxContext)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetShimConstants);
   VKREncoderState *st = &enc->current;
   constexpr uint32_t kGroups =
      SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_CONSTS | SHIM3D_DIRTY_CONST_BUFFERS;
   const bool changed = (dirty->flags & kGroups) != 0;
   // Has to come before the shim constants, as BuildExtraConstants reads the buffer sizes set
   // here.
   if (changed) {
      SetConstantBuffers(st, state, dirty, first, end);
   }
   // Runs even when no group changed, because the extra constants also depend on resource and UAV
   // views, which these groups do not cover. The constant files are passed only after a change and
   // outside a DX context; otherwise just the extra constants are rebuilt.
   if ((st->shimConstStages & VKR_StageRange(first, end)) != 0) {
      UpdateShimConstants(enc, changed && !dxContext ? state : nullptr, first, end);
   }
}
