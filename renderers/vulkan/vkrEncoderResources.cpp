// Binding shader resources, samplers and UAVs.
#include "renderers/vulkan/vkrEncoderResources.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dUtil.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/shim3dRecords.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderEmulated.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

// Keeps the encoder's shadow of bound views, samplers and UAVs, and turns it into resolved views,
// surface states and barriers before a draw or dispatch. The two Set calls compare and store into
// `enc->current`, marking descriptor sets dirty where something moved. The Prepare calls then walk
// the slots that the bound variants use, so variants have to be bound before them. All of them
// share `descSetDirty`, where bit n stands for stage n. Moving a surface can end rendering, which
// is why preparation comes before the draw is recorded.
QELSTAT_DEFINE_TIMER(VKR_PrepareTextures);

namespace {

// The compute variant has a field of its own, so `variants` is indexed by graphics stages alone.
VKRShaderVariant *StageVariant(VKREncoderState *st, uint32_t stage)
{
   return stage == VKR_STAGE_COMPUTE ? st->computeVariant : st->variants[stage];
}

// Whether the stage's bound variant took from its views what its key would
// take from the `numViews` views bound now: the resource bits of a key
// filled from them equal the variant's. Then a new key for these views
// alone would find the same variant. A stage without variant, one whose
// shader declares another count, or one that samples a YCbCr texture (its
// key reads slot 0's binding as well) is not known to hold.
bool VariantTakesViews(VKREncoderState *st, uint32_t stage, uint32_t numViews)
{
   const VKRShaderVariant *v = StageVariant(st, stage);
   // The count must match exactly: a shader declaring 3 resources with 2 views given now yields
   // false, and the caller then asks for a new key.
   if (v == nullptr || st->ycbcrIndex[stage] != VKR_YCBCR_NONE ||
       std::min<uint32_t>(v->shader->fig.resourceCount, VKR_MAX_SHADER_RESOURCES) != numViews) {
      return false;
   }
   // The UAV part of the key is not compared: no UAVs are given.
   return VKR_ShaderKey_ResourcesAsKeyed(v->shader, st->shaderResources[stage], v->key.spirv);
}

}  // namespace

// Two results are kept apart here. The dirty bit says that the stage's descriptor set has to be
// written again; the return value says that the bound variant may no longer fit. Swapping one view
// for another that the key reads alike sets the bit and still returns false.
bool VKR_CommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32_t stage,
                                           uint32_t numViews, VKRResourceView *const *views,
                                           uint32_t numSamplers, VKRSampler *const *samplers)
{
   VERIFY(stage < VKR_NUM_STAGES);
   VERIFY(numViews <= VKR_MAX_SHADER_RESOURCES);
   // A stage has 16 sampler slots.
   VERIFY(numSamplers <= VKR_MAX_SAMPLERS);
   VKREncoderState *st = &enc->current;
   // The OR is zero only when all three counts are. The old sampler count takes part because
   // samplers left from the previous call would still have to be cleared further down.
   if ((numViews | numSamplers | st->numSamplers[stage]) == 0 &&
       st->ycbcrIndex[stage] == VKR_YCBCR_NONE) {
      // A stage without views or samplers, as it was: nothing moves.
      return false;
   }
   bool viewsChanged = false;
   // Slots from `numViews` up are not touched: binding 4 views and then 2 leaves the earlier views
   // in slots 2 and 3, and the stored count stays 4.
   for (uint32_t i = 0; i < numViews; i++) {
      if (st->shaderResources[stage][i] != views[i]) {
         st->shaderResources[stage][i] = views[i];
         viewsChanged = true;
      }
   }
   bool changed = false;
   if (numViews > st->numShaderResources[stage]) {
      st->numShaderResources[stage] = static_cast<uint8_t>(numViews);
   }
   // The index is worked out anew from the samplers below, so the old value is saved first to tell
   // whether it moved.
   const uint8_t ycbcrBefore = st->ycbcrIndex[stage];
   st->ycbcrIndex[stage] = VKR_YCBCR_NONE;
   for (uint32_t i = 0; i < numSamplers; i++) {
      VKRSampler *s = samplers[i];
      // Sampler i belongs to view i. When more samplers than views are given, the view still bound
      // in that slot decides. A view with a YCbCr slot overrides the caller's sampler with the
      // device's own for that slot.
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
   // Clears what the previous call had bound beyond the new count: going from 5 samplers to 2
   // empties slots 2 to 4. This has to run before the stored count is overwritten.
   for (uint32_t i = numSamplers; i < st->numSamplers[stage]; i++) {
      if (st->samplers[stage][i] != nullptr) {
         st->samplers[stage][i] = nullptr;
         changed = true;
      }
   }
   st->numSamplers[stage] = static_cast<uint16_t>(numSamplers);
   if (changed || viewsChanged) {
      st->descSetDirty |= static_cast<uint8_t>(1u << stage);
   }
   if (changed || st->ycbcrIndex[stage] != ycbcrBefore) {
      return true;
   }
   // Views that the bound variant's key reads alike need no new key.
   return viewsChanged && !VariantTakesViews(st, stage, numViews);
}

// The views are stored packed from index 0, not at their slot numbers: with start 2 and end 5,
// `views[0..2]` go to `uavs[0..2]`, and slot 4 is later found at `uavs[4 - 2]`. Readers must
// therefore subtract `uavStartSlot`.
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
   // A new start slot alone gives every stored view another slot number, so it counts as a change
   // even when the pointers are equal. UAVs are shared by the stages, hence all six stage bits
   // (0x3F) are set.
   if (changed || start != st->uavStartSlot) {
      st->uavStartSlot = static_cast<uint8_t>(start);
      st->descSetDirty = 0x3F;
   }
}

// ------------------------------------------------------------ draw-time use

namespace {

// "VS", "PS", ... of a TARGI stage.
const char *StageName(uint32_t stage)
{
   // Stages count from 0 but the name lookup counts from 1.
   return SVGA3dUtil_ShaderTypeName(stage + 1);
}

bool IsBufferDimension(uint32_t d)
{
   return d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER;
}

// The colour targets whose surface is `s`.
uint8_t TargetsOnSurface(const VKREncoderState *st, const VKRSurface *s)
{
   uint8_t mask = 0;
   // Bit j stands for target j, and one surface may be bound more than once: as targets 0 and 2 it
   // gives mask 5.
   for (uint32_t j = 0; j < st->numRenderTargets && j < VKR_MAX_COLOR_TARGETS; j++) {
      const VKRResourceView *rt = st->renderTargets[j];
      if (rt != nullptr && rt->surface == s) {
         mask |= static_cast<uint8_t>(1u << j);
      }
   }
   return mask;
}

}  // namespace

namespace {

// Array and multisampled declarations are matched by their base dimension alone. Raw and
// structured buffers are told apart by the view's format instead, and a declaration not listed
// matches nothing.
[[gnu::always_inline]] inline bool ViewMatchesDeclaredDimension(uint32_t declared,
                                                        const VKRResourceView *v)
{
   switch (declared) {
   case TARGI_DIM_1D:
   case TARGI_DIM_1DARRAY: return v->dimension == SHIM3D_DIM_1D;
   case TARGI_DIM_3D: return v->dimension == SHIM3D_DIM_3D;
   case TARGI_DIM_CUBE:
   case TARGI_DIM_CUBEARRAY: return v->dimension == SHIM3D_DIM_CUBE;
   case TARGI_DIM_BUFFER: return v->dimension == SHIM3D_DIM_BUFFER;
   case TARGI_DIM_RAW_BUFFER: return v->format == SVGA3D_R32_TYPELESS;
   case TARGI_DIM_STRUCTURED_BUFFER: return v->format == SVGA3D_BUFFER;
   case TARGI_DIM_2D:
   case TARGI_DIM_2DARRAY:
   case TARGI_DIM_2DMS:
   case TARGI_DIM_2DMSARRAY: return v->dimension == SHIM3D_DIM_2D;
   default: return false;
   }
}

}  // namespace

bool VKR_ViewMatchesDeclaredDimension(uint32_t declared, const VKRResourceView *v)
{
   return ViewMatchesDeclaredDimension(declared, v);
}

void VKR_PrepareTextures(VKRCommandEncoder *enc, uint32_t first, uint32_t end)
{
   QELSTAT_SCOPED_TIMER(VKR_PrepareTextures);
   VKREncoderState *st = &enc->current;
   VKRDevice *dev = enc->dev;
   // Both the extension and its feature bit are needed before a null handle may be written into a
   // descriptor. Without them an unusable slot needs a real dummy view of the declared dimension.
   const bool nullDescriptor = dev->ext.robustness2 && dev->robustness2Features.nullDescriptor;
   const bool graphics = first < VKR_STAGE_COMPUTE;
   uint8_t feedback = 0;
   for (uint32_t stage = first; stage < end && stage < VKR_NUM_STAGES; stage++) {
      const VKRShaderVariant *v = StageVariant(st, stage);
      if (v == nullptr) {
         continue;
      }
      const VKRShader *sh = v->shader;
      const uint32_t n = std::min<uint32_t>(sh->fig.resourceCount, VKR_MAX_SHADER_RESOURCES);
      bool changed = false;
      for (uint32_t i = 0; i < n; i++) {
         // A slot whose dimension is unknown skips the checks and resolves to null with state 0,
         // whatever is bound there.
         const uint32_t dim = sh->scan.resourceDims[i];
         VKRResourceView *rv = nullptr;
         if (dim != TARGI_DIM_UNKNOWN) {
            VKRResourceView *view = st->shaderResources[stage][i];
            bool usable = true;
            // The checks run from existence to dimension to format, and the later ones dereference
            // `view`, so the null test has to stay first. The declared kind decides which Vulkan
            // handle must exist: a buffer view for buffers, an image view otherwise.
            if (view == nullptr || (IsBufferDimension(dim) ? view->bufferView == VK_NULL_HANDLE
                                                           : view->vkView == VK_NULL_HANDLE)) {
               // A view without Vulkan object counts as none.
               static LogThrottle throttle;
               WarningThrottled(&throttle, "Vulkan Renderer: %s shader %u missing texture resource[%u]\n",
                                StageName(stage), sh->id, i);
               usable = false;
            } else if (!ViewMatchesDeclaredDimension(dim, view)) {
               static LogThrottle throttle;
               WarningThrottled(&throttle,
                                "Vulkan Renderer: %s shader %u mismatch TARGI texture type %u vs.  "
                                "resource surface dimension %u\n",
                                StageName(stage), sh->id, dim, view->dimension);
               usable = false;
            } else if ((sh->scan.comparisonResources[i / 32] >> (i % 32)) & 1 &&
                       !VKR_Format_IsShadowCompatible(view->format)) {
               // Reached when the slot's comparison bit is set but the format cannot be compared.
               // The bits are packed 32 to a word, so slot 37 is bit 5 of word 1.
               static LogThrottle throttle;
               WarningThrottled(&throttle,
                                "Vulkan Renderer: %s shader %u does shadow/depth comparison but "
                                "bound texture view format is %s\n",
                                StageName(stage), sh->id, SVGA3dUtil_FormatName(view->format));
               usable = false;
            }
            rv = usable ? view : nullDescriptor ? nullptr : VKRDevice_GetNullView(dev, dim);
         }
         uint8_t state = 0;
         if (rv != nullptr && rv->surface != nullptr) {
            VKRSurface *s = rv->surface;
            uint32_t usage = VKR_USAGE_SHADER_READ;
            bool move = true;
            if (stage < VKR_STAGE_COMPUTE) {
               // Only graphics stages can read a surface that is also an attachment of the current
               // draw, so compute skips this and uses the plain read state.
               const uint8_t targets = TargetsOnSurface(st, s);
               if (targets != 0) {
                  // Gathered over all stages of the call, since one target may be read by several
                  // of them; it is compared with the stored mask once at the end.
                  feedback |= targets;
                  usage = VKR_USAGE_SHADER_READ_COLOR_ATTACHMENT;
               } else if (st->depthStencilView != nullptr && st->depthStencilView->surface == s) {
                  // Read while it is the depth-stencil attachment: its state stays.
                  move = false;
               }
            }
            const bool emulated = rv->emulatedImage != VK_NULL_HANDLE;
            if (move && emulated) {
               // Its own image, refreshed when the surface was written.
               VKR_CommandEncoder_PrepareEmulatedView(enc, rv, usage);
               // An emulated image is a copy that goes stale when its surface is written, so
               // unchanged bindings are not enough to skip preparation for the next draw.
               enc->preparedEachDraw = true;
            } else if (move && usage == s->usageState && enc->activeBuffer != nullptr &&
                       !VKR_SurfaceUsage_IsWrite(usage) && VKR_Surface_HasStorage(s)) {
               // Already in that read use: only its stamp (as UseSurface would).
               s->lastUseSequence = enc->activeBuffer->sequence;
            } else if (move) {
               VKR_CommandEncoder_UseSurface(enc, s, usage);
            }
            // Taken after the move, so it is the state the descriptor will be read in. For a
            // depth-stencil surface that was left alone it is the attachment's present state.
            state = static_cast<uint8_t>(emulated ? rv->emulatedUsage : s->usageState);
         }
         // The state is compared along with the view because the same view in another state also
         // needs its descriptor written again.
         if (st->resolvedResources[stage][i] != rv || st->resolvedStates[stage][i] != state) {
            st->resolvedResources[stage][i] = rv;
            st->resolvedStates[stage][i] = state;
            changed = true;
         }
      }
      if (changed) {
         st->descSetDirty |= static_cast<uint8_t>(1u << stage);
      }
   }
   // A compute call gathers no feedback, so without the `graphics` test it would wipe the mask
   // that the graphics stages had set.
   if (graphics && feedback != st->feedbackTargets) {
      // Those attachments render in GENERAL from now on.
      st->feedbackTargets = feedback;
      st->framebufferDirty = true;
   }
}

void VKR_CommandEncoder_PrepareUAVs(VKRCommandEncoder *enc, uint32_t first, uint32_t end)
{
   VKREncoderState *st = &enc->current;
   if (st->numEmulatedUAVs != 0 && enc->renderPassActive) {
      // Ending rendering copies the last draw's emulated UAVs back.
      VKR_CommandEncoder_EndRenderPass(enc);
   }
   // Emptied only after rendering has ended, because the copy back at that point still needs the
   // last draw's list.
   st->numEmulatedUAVs = 0;
   if (st->uavStartSlot > 7) {
      return;
   }
   const uint32_t start = st->uavStartSlot;
   // Storage use ends rendering (its barrier is recorded every time), so
   // the emulated ones are listed after every surface moved.
   VKRResourceView *emulated[VKR_MAX_UAVS];
   uint32_t numEmulated = 0;
   for (uint32_t stage = first; stage < end && stage < VKR_NUM_STAGES; stage++) {
      const VKRShaderVariant *v = StageVariant(st, stage);
      if (v == nullptr) {
         continue;
      }
      const SPIRVVariantKey &k = v->key.spirv;
      // Visits the set bits from lowest to highest, `m &= m - 1` dropping the lowest each time:
      // mask 0x14 gives slots 2 and 4.
      for (uint64_t m = k.uavMask; m != 0; m &= m - 1) {
         const uint32_t p = static_cast<uint32_t>(std::countr_zero(m));
         // The test against `start` comes first because the subtraction is unsigned and would wrap
         // for a lower slot. With start 2, slot 4 reads `uavs[2]`.
         if (p < start || p - start >= VKR_MAX_UAVS) {
            continue;
         }
         VKRResourceView *view = st->uavs[p - start];
         if (view == nullptr || view->surface == nullptr) {
            continue;
         }
         const uint32_t format = view->surface->format;
         if (view->emulatedImage != VK_NULL_HANDLE &&
             (format == SVGA3D_YUY2 || format == SVGA3D_NV12) && numEmulated < VKR_MAX_UAVS) {
            emulated[numEmulated++] = view;
         }
         VKR_CommandEncoder_UseSurface(enc, view->surface, VKR_USAGE_STORAGE);
         // The hidden counter is handled only when this variant uses it and the view has a counter
         // buffer.
         if (((k.counterUavMask >> p) & 1) == 0 || view->counterBuffer == VK_NULL_HANDLE) {
            continue;
         }
         // -1 means that no value is waiting. Resetting it after the write makes a given value
         // reach the buffer once; writing it again at the next draw would undo what the shaders
         // had counted since.
         if (view->pendingStructureCount != -1) {
            VKR_CommandEncoder_BufferBarrier(enc, view->counterBuffer, &view->counterAccess,
                                             VK_ACCESS_TRANSFER_WRITE_BIT);
            const uint32_t value = static_cast<uint32_t>(view->pendingStructureCount);
            // Vulkan allows this command only outside a render pass, so it has to stay after the
            // storage use above, which ends rendering.
            VK.CmdUpdateBuffer(VKR_CommandEncoder_GetCommandBuffer(enc), view->counterBuffer, 0,
                               sizeof value, &value);
            view->pendingStructureCount = -1;
         }
         // Recorded even when no value was pending, so that this use of the counter is ordered
         // after the previous one.
         VKR_CommandEncoder_BufferBarrier(enc, view->counterBuffer, &view->counterAccess,
                                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
      }
   }
   for (uint32_t i = 0; i < numEmulated; i++) {
      VKR_CommandEncoder_TransitionView(enc, emulated[i], VKR_USAGE_STORAGE);
      st->emulatedUAVs[st->numEmulatedUAVs++] = emulated[i];
   }
}

void VKR_CommandEncoder_PrepareConstantBuffers(VKRCommandEncoder *enc, uint32_t first,
                                               uint32_t end, uint32_t stages)
{
   VKREncoderState *st = &enc->current;
   VkCommandBuffer cmd = enc->activeBuffer != nullptr ? enc->activeBuffer->cmdBuffer
                                                      : VKR_CommandEncoder_GetCommandBuffer(enc);
   const uint64_t sequence = enc->activeBuffer->sequence;
   VkAccessFlags collected = 0;
   // Drops stages outside [first, end), so the default of all six bits is fine for a graphics or a
   // compute call alike.
   stages &= VKR_StageRange(first, end);
   for (; stages != 0; stages &= stages - 1) {
      const uint32_t stage = static_cast<uint32_t>(std::countr_zero(stages));
      const VKRShaderVariant *v = StageVariant(st, stage);
      if (v == nullptr) {
         continue;
      }
      for (uint32_t m = v->uniformBufferMask; m != 0; m &= m - 1) {
         const uint32_t slot = static_cast<uint32_t>(std::countr_zero(m));
         VKRSurface *s = st->constantBuffers[stage][slot].surface;
         if (s == nullptr || !VKR_Surface_IsBuffer(s) || s->buffer == VK_NULL_HANDLE) {
            continue;
         }
         // Stamped even when no state changes, since the buffer is used by the active command
         // buffer either way.
         s->lastUseSequence = sequence;
         // (A buffer in uniform use already needs no barrier: its reads are
         // the uniform reads left out below.)
         if (s->usageState != VKR_USAGE_CONSTANT_BUFFER) {
            // The old state's access has to be read before the state is overwritten. A surface
            // bound in two slots adds its access once: the second visit already finds it in
            // uniform use.
            collected |= VKR_SurfaceUsage_BufferAccess(s->usageState);
            VKR_SurfaceUsage_NoteChange();
            s->usageState = VKR_USAGE_CONSTANT_BUFFER;
         }
      }
   }
   // Reads need no barrier before further uniform reads. If nothing but that bit was gathered, no
   // barrier is recorded and rendering may go on.
   collected &= ~static_cast<VkAccessFlags>(VK_ACCESS_UNIFORM_READ_BIT);
   if (collected != 0) {
      // The barrier is recorded outside rendering, and the command buffer is fetched again
      // afterwards rather than trusting the handle taken at the top.
      if (enc->renderPassActive) {
         VKR_CommandEncoder_EndRenderPass(enc);
         cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
      }
      VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      b.srcAccessMask = collected;
      b.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
      // One barrier serves buffers with different earlier uses and different reading stages, so
      // both stage masks are the widest.
      VK.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b, 0, nullptr, 0, nullptr);
   }
}
