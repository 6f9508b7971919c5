// The draw preparation (the marks turned into commands in their fixed
// order), vertex buffers, draws with their checks, the after-draw steps and
// dispatches.
#include "renderers/vulkan/vkrEncoderPrepare.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrEncoderDescriptors.h"
#include "renderers/vulkan/vkrEncoderEmulated.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderResources.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_PrepareDrawState);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetVertexBuffers);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_PrepareDispatchState);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumPipelineCacheHits);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumPipelineCacheMisses);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumDraws);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumDispatches);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumDrawsWithoutModule);

namespace {

LogOnce gPatchIndexedLogged;
LogOnce gStrideLogged;

uint64_t SurfaceSize(const VKRSurface *s)
{
   return s != nullptr ? s->width : 0;
}

// Steps 12 and 13: the pipeline of the key, bound when it changed or the
// buffer is new. False when there is none (the draw is skipped).
[[gnu::always_inline]] inline bool BindPipeline(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKREncoderState *st = &enc->current;
   if (st->pipelineKeyDirty || st->blendKeyDirty) {
      // The blend part of the key follows the bound targets and blend state.
      // Targets the pixel shader writes (a module without variant, all).
      const VKRShaderVariant *ps = st->variants[1];
      const uint8_t written = ps != nullptr ? ps->shader->fig.psColorMask
                              : st->key.shaderModules[1] != VK_NULL_HANDLE ? 0xFF
                                                                           : 0;
      const uint8_t noAlpha =
         st->blendState != nullptr ? st->blendState->dstAlphaMask & st->noAlphaTargets : 0;
      const VKRBlendInputs blend{st->blendState, noAlpha, st->alphaOnlyTargets, written,
                                 st->numRenderTargets};
      bool hit = false;
      VkPipeline p = VK_NULL_HANDLE;
      VkPipelineLayout l = VK_NULL_HANDLE;
      // (Only a pipeline made needs the render pass.)
      auto renderPass = [enc, st] {
         return VKR_CommandEncoder_UsesDynamicRendering(enc) ? VK_NULL_HANDLE : st->renderPass;
      };
      // After a blend change alone the rest of the key is as last looked up.
      const bool blendOnly = !st->pipelineKeyDirty;
      if (blendOnly) {
         hit = VKR_Pipeline_FindBlendInputs(enc->pipelineCache, &st->key, blend, &p, &l);
         if (!hit) {
            VKR_Pipeline_GetOrCreateBlendInputs(enc->dev, enc->pipelineCache, &st->key, blend,
                                                renderPass(), &p, &l, &hit);
         }
      } else {
         const VkRenderPass rp = renderPass();
         VKR_Pipeline_SetBlendState(&st->key, blend.blend, blend.noAlphaMask, blend.alphaOnlyMask,
                                    blend.writtenMask, blend.attachmentCount);
         VKR_Pipeline_GetOrCreate(enc->dev, enc->pipelineCache, &st->key, rp, &p, &l, &hit);
      }
      if (hit) {
         QELSTAT_INC(VKR_CommandEncoder_NumPipelineCacheHits);
         enc->counts.pipelineCacheHits++;
      } else {
         QELSTAT_INC(VKR_CommandEncoder_NumPipelineCacheMisses);
         enc->counts.pipelineCacheMisses++;
      }
      st->pipeline = p;
      st->pipelineLayout = l;
      // The layout's shape is of the rest of the key.
      if (!blendOnly) {
         VKRLayoutShape &shape = st->pipelineLayoutShape;
         for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
            shape.setLayouts[s] = st->key.setLayouts[s];
            shape.pushConstantRanges[s] = st->key.pushConstantRanges[s];
         }
         shape.pushConstantStages = st->key.pushConstantStages;
      }
      st->pipelineKeyDirty = false;
      st->blendKeyDirty = false;
      enc->rebindGraphicsPipeline = true;
   }
   if (st->pipeline == VK_NULL_HANDLE) {
      // Nothing binds a null pipeline: the key stays looked up until it changes.
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: No pipeline for the draw state, draw skipped.\n");
      return false;
   }
   if (enc->rebindGraphicsPipeline) {
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, st->pipeline);
      enc->rebindGraphicsPipeline = false;
   }
   return true;
}


// The push-constant ranges of the bound stages, from the shim constants.
void PushShimConstants(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKREncoderState *st = &enc->current;
   if (st->key.pushConstantStages == 0) {
      return;
   }
   static constexpr VkShaderStageFlags kStageFlags[VKR_NUM_GRAPHICS_STAGES] = {
      VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
      VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT};
   for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      if ((st->key.pushConstantStages >> s) & 1) {
         const VKRPushConstantRange &r = st->key.pushConstantRanges[s];
         if (r.size != 0 && uint32_t{r.offset} + r.size <= sizeof st->shimConstants) {
            VK.CmdPushConstants(cmd, st->pipelineLayout, kStageFlags[s], r.offset, r.size,
                                st->shimConstants + r.offset);
         }
      }
   }
}

// Whether the resource part of the last preparation still holds: made in
// this command buffer with rendering still open and no usage moved anywhere
// since (nor during it), with no set, offset or attachment marked and no
// emulated view to copy.
bool ResourcesStillPrepared(const VKRCommandEncoder *enc)
{
   const VKREncoderState *st = &enc->current;
   return enc->drawPrepared && enc->renderPassActive && enc->activeBuffer != nullptr &&
          enc->activeBuffer->sequence == enc->preparedSequence &&
          VKR_SurfaceUsage_Changes() == enc->preparedUsageChanges && !st->framebufferDirty &&
          ((st->descSetDirty | st->dynOffsetDirty | st->descSetRebind) & 0x1F) == 0 &&
          !st->emulatedViewPending && st->numEmulatedUAVs == 0;
}

// Whether no graphics stage's variant reads UAVs (nor the patch buffer).
bool GraphicsStagesReadNoUAVs(const VKREncoderState *st)
{
   return st->uavStages == 0;
}

// Whether every view slot of a marked stage holds the view the last
// preparation resolved for it (an unmarked stage's views did not move).
bool MarkedViewsResolved(const VKRCommandEncoder *enc)
{
   const VKREncoderState *st = &enc->current;
   for (uint32_t m = (st->descSetDirty | st->dynOffsetDirty) & 0x1F; m != 0; m &= m - 1) {
      const uint32_t s = static_cast<uint32_t>(std::countr_zero(m));
      const VKRShaderVariant *v = st->variants[s];
      if (v == nullptr) {
         continue;
      }
      const VKRShader *sh = v->shader;
      const uint32_t n = std::min<uint32_t>(sh->fig.resourceCount, VKR_MAX_SHADER_RESOURCES);
      for (uint32_t i = 0; i < n; i++) {
         const VKRResourceView *view = st->shaderResources[s][i];
         if (sh->scan.resourceDims[i] != TARGI_DIM_UNKNOWN &&
             (view == nullptr || st->resolvedResources[s][i] != view)) {
            return false;
         }
      }
   }
   return true;
}

// The views and UAVs part of TexturesStillPrepared (below), for a draw
// whose other conditions are known to hold. (The views first: a texture
// change is found there.)
bool ViewsStillResolved(const VKRCommandEncoder *enc)
{
   return MarkedViewsResolved(enc) && GraphicsStagesReadNoUAVs(&enc->current);
}

// The part of TexturesStillPrepared but for the views and UAVs: made in
// this command buffer with rendering open, no usage moved since, no
// attachment, whole set or emulated view marked and no patch buffer. Then
// the attachment step, which the texture step follows, finds nothing to do.
bool AttachmentsStillPrepared(const VKRCommandEncoder *enc)
{
   const VKREncoderState *st = &enc->current;
   return enc->drawPrepared && enc->renderPassActive && enc->activeBuffer != nullptr &&
          enc->activeBuffer->sequence == enc->preparedSequence &&
          VKR_SurfaceUsage_Changes() == enc->preparedUsageChanges && !st->framebufferDirty &&
          (st->descSetRebind & 0x1F) == 0 && !st->emulatedViewPending &&
          st->numEmulatedUAVs == 0 && !st->gsPatchEmulation;
}

// Whether the last preparation's attachments, textures and UAVs still hold
// while sets are marked (a constant buffer moved, say): as for
// ResourcesStillPrepared but for the marks, with no stage's variant rebound,
// no graphics stage reading UAVs or the patch buffer, and every view slot of
// a marked stage holding the view the last preparation resolved for it (a
// view it took as bound, with its Vulkan object; a null or substituted one
// is not known to hold). Then the texture, UAV and attachment steps would
// change nothing: their views, surfaces and usages are as they left them.
bool TexturesStillPrepared(const VKRCommandEncoder *enc)
{
   return AttachmentsStillPrepared(enc) && ViewsStillResolved(enc);
}

// Whether the last preparation still holds for this draw but for the
// vertex input's offsets and buffers (and, with `blendMoved`, the blend
// part of the pipeline key; with `setsMoved`, the stages' sets and offsets
// marked, none to bind again whole): made in this command buffer with
// rendering still open, no usage moved anywhere since (nor during it), and
// no other mark of the state shadow that the preparation reads set; nor a
// part that is prepared at every draw (indirect arguments, draw-auto
// counters, stream output, the patch buffer, emulated views). (The marks
// first: a draw that changed something is told apart by them.)
[[gnu::always_inline]] inline bool PreparedButVertexInput(const VKRCommandEncoder *enc,
                                                          const VKRSurface *indexBuffer,
                                                          const VKRSurface *drawAutoBuffer,
                                                          bool blendMoved = false,
                                                          bool setsMoved = false)
{
   const VKREncoderState *st = &enc->current;
   const uint32_t sets = setsMoved ? st->descSetRebind
                                   : uint32_t{st->descSetDirty} | st->dynOffsetDirty | st->descSetRebind;
   return (sets & 0x1F) == 0 && !st->pipelineKeyDirty && (!st->blendKeyDirty || blendMoved) &&
          enc->drawPrepared && enc->renderPassActive && enc->activeBuffer != nullptr &&
          enc->activeBuffer->sequence == enc->preparedSequence &&
          VKR_SurfaceUsage_Changes() == enc->preparedUsageChanges && !enc->flushBeforeNextDraw &&
          !enc->rebindGraphicsPipeline && !enc->rebindVertexBuffers && !st->framebufferDirty &&
          (st->boundDirty & (indexBuffer != nullptr ? 0x3 : 0x1)) == 0 &&
          (indexBuffer == nullptr || !st->indexBufferDirty) &&
          drawAutoBuffer == nullptr &&
          st->drawIndirectBuffer == nullptr && !st->emulatedViewPending &&
          st->numEmulatedUAVs == 0 && !st->gsPatchEmulation && st->so.layout == nullptr &&
          st->pipeline != VK_NULL_HANDLE && st->boundGraphicsLayout == st->pipelineLayout;
}

// What a draw whose last preparation still holds emits: the dynamic state
// (bits held back for this pipeline stay held: only others are emitted),
// the push constants and the resumed queries.
[[gnu::always_inline]] inline void EmitStillPrepared(uint32_t kind, VKRCommandEncoder *enc,
                                                    VkCommandBuffer cmd)
{
   if ((enc->dynamicDirty & ~enc->dynamicHeld) != 0) {
      VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   }
   PushShimConstants(enc, cmd);
   if (VKR_Query_HasActive(enc->queries)) {
      VKR_Query_ResumeActive(enc->queries, kind, cmd, true, VKR_CommandEncoder_GSStreamMask(enc));
   }
}

// What the full preparation does after a change of the blend state alone
// when the rest is as the last one left it: the pipeline of the key, the
// dynamic state (held bits emitted when the new key lets them), the push
// constants, the sets again when the new pipeline's layout is made unlike
// the one they were bound with, and the queries (the other steps would set
// nothing). False when there is no pipeline (the draw is skipped).
[[gnu::always_inline]] inline bool PreparePipelineOnly(uint32_t kind, VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
   if (!BindPipeline(enc, cmd)) {
      return false;
   }
   if ((enc->dynamicDirty & ~enc->dynamicHeld) != 0 ||
       (enc->dynamicHeld != 0 && VKR_CommandEncoder_HeldStateDue(enc))) {
      VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   }
   PushShimConstants(enc, cmd);
   if (st->boundGraphicsLayout != st->pipelineLayout) {
      if (st->boundGraphicsLayout == VK_NULL_HANDLE ||
          !VKR_LayoutShape_Equal(st->boundLayoutShape, st->pipelineLayoutShape)) {
         VKR_CommandEncoder_BindDescriptorSets(enc, cmd, 0, VKR_NUM_GRAPHICS_STAGES, 0x1F,
                                               st->pipelineLayout);
      }
      st->boundGraphicsLayout = st->pipelineLayout;
      st->boundLayoutShape = st->pipelineLayoutShape;
   }
   st->descSetDirty &= static_cast<uint8_t>(~0x1Fu);
   st->descSetRebind &= static_cast<uint8_t>(~0x1Fu);
   st->dynOffsetDirty &= static_cast<uint8_t>(~0x1Fu);
   if (VKR_Query_HasActive(enc->queries)) {
      VKR_Query_ResumeActive(enc->queries, kind, cmd, true, VKR_CommandEncoder_GSStreamMask(enc));
   }
   return true;
}

// What the full preparation does when the rest is as the last one left
// it: the offsets, the buffers' usage, the dynamic state, the push
// constants, the queries and the bind (the other steps would set nothing).
// False when the offsets moved the pipeline key (a binding refused or let
// in, or a fold on AMD), or when a buffer is not yet in vertex-buffer use
// (its barrier ends the rendering): the full preparation goes on from
// there, the offsets already updated.
bool PrepareVertexInputOnly(uint32_t kind, VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   VKRVertexInput *vi = &st->vertex;
   enc->vertexBounds.valid = false;
   if (vi->vertexInputDirty) {
      VKR_CommandEncoder_UpdateVertexOffsets(enc);
      if (st->pipelineKeyDirty) {
         return false;
      }
   }
   if (vi->vertexBuffersDirty) {
      VKRSurface *used[VKR_MAX_VERTEX_BINDINGS];
      uint32_t n = 0;
      for (uint32_t i = 0; i < vi->bindingCount; i++) {
         VKRSurface *s = VKR_CommandEncoder_BoundVertexSurface(enc, i);
         if (s == nullptr || !VKR_Surface_HasStorage(s)) {
            continue;
         }
         if (s->usageState != VKR_USAGE_VERTEX_BUFFER) {
            return false;
         }
         used[n++] = s;
      }
      // Each is in vertex-buffer use already (a read): of what UseSurface
      // does, only the stamp of the active buffer's sequence is left.
      const uint64_t sequence = enc->activeBuffer->sequence;
      for (uint32_t i = 0; i < n; i++) {
         used[i]->lastUseSequence = sequence;
      }
   }
   VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
   EmitStillPrepared(kind, enc, cmd);
   if (vi->vertexBuffersDirty && vi->bindingCount != 0) {
      VK.CmdBindVertexBuffers(cmd, 0, vi->bindingCount, vi->buffers, vi->offsets);
      vi->vertexBuffersDirty = false;
   }
   return true;
}

}  // namespace

void VKR_CommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc, const VKRVertexBufferBinding *vbs,
                                         uint32_t count)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetVertexBuffers);
   VERIFY(count <= VKR_MAX_VERTEX_BINDINGS);
   VKREncoderState *st = &enc->current;
   VKRVertexInput *vi = &st->vertex;
   VKRPipelineKey *key = &st->key;
   // Slots past the device's bindings only feed excess vertex data.
   const uint32_t all = count;
   count = std::min(count, enc->dev->props.limits.maxVertexInputBindings);
   for (uint32_t i = 0; i < count; i++) {
      VKRSurface *s = vbs[i].surface;
      uint32_t stride = vbs[i].stride;
      uint32_t offset = vbs[i].offset;
      // A stride past the device's limit cannot be bound: the slot reads as
      // unbound.
      const bool strideFits = stride <= enc->dev->props.limits.maxVertexInputBindingStride;
      if (!strideFits && Log_FirstTime(&gStrideLogged)) {
         Log("Vulkan Renderer: vertex buffer stride %u above the device's limit %u; the slot is "
             "not bound.\n",
             stride, enc->dev->props.limits.maxVertexInputBindingStride);
      }
      if (s == nullptr || offset >= SurfaceSize(s) || s->buffer == VK_NULL_HANDLE || !strideFits) {
         s = enc->dev->robustness2Features.nullDescriptor ? nullptr
                                                          : VKRDevice_GetNullVertexBuffer(enc->dev);
         stride = 0;
         offset = 0;
      }
      // The key's stride follows at draw time (0 while the binding is
      // refused for an unaligned attribute).
      VkVertexInputBindingDescription &b = key->vertexBindings[i];
      if (b.binding != i || vi->appStrides[i] != stride) {
         b.binding = i;
         b.stride = stride;
         vi->appStrides[i] = stride;
         st->pipelineKeyDirty = true;
         vi->vertexInputDirty = true;
      }
      VkBuffer buf = s != nullptr ? s->buffer : VK_NULL_HANDLE;
      if (vi->buffers[i] != buf || vi->surfaces[i] != s) {
         vi->buffers[i] = buf;
         vi->surfaces[i] = s;
         vi->vertexBuffersDirty = true;
      }
      if (vi->appOffsets[i] != offset) {
         vi->appOffsets[i] = offset;
         vi->vertexBuffersDirty = true;
         // The offsets follow at draw time; one that moves alone, with the
         // rest as the last pass left it, off AMD, no binding refused and
         // this one left aligned, binds where it is (what the pass would make).
         const VKRVertexPlan &p = vi->plan;
         if (!vi->vertexInputDirty && !enc->dev->vendor.amd && vi->refusedBindings == 0 &&
             p.valid && p.offsetsAtBase && i < vi->bindingCount &&
             ((p.offsetRefusals[i] >> (offset & 3)) & 1) == 0) {
            vi->offsets[i] = offset;
         } else {
            vi->vertexInputDirty = true;
         }
      }
   }
   if (vi->excess.count != 0) {
      VKR_CommandEncoder_UpdateExcessVertexData(enc, vbs, all);
   }
   if (vi->bindingCount != count) {
      vi->bindingCount = count;
      vi->vertexBuffersDirty = true;
   }
   if (key->vertexBindingCount != count) {
      for (uint32_t i = count; i < VKR_MAX_VERTEX_BINDINGS; i++) {
         key->vertexBindings[i] = {};
         key->instanceDivisors[i] = 0;
         vi->appStrides[i] = 0;
      }
      key->vertexBindingCount = static_cast<uint8_t>(count);
      st->pipelineKeyDirty = true;
      vi->vertexInputDirty = true;
   }
}

void VKR_CommandEncoder_PlacePatchBuffer(VKRCommandEncoder *enc, uint32_t vertexCount)
{
   VKREncoderState *st = &enc->current;
   const VKRShaderVariant *vs = st->variants[TARGI_SHADER_VERT];
   const uint64_t vec4s = uint64_t(vertexCount) * (vs != nullptr ? vs->shader->fig.outputCount : 0);
   VKRResourceView *view =
      VKRDevice_GetPatchBufferView(enc->dev, static_cast<uint32_t>(std::min<uint64_t>(vec4s, INT32_MAX)));
   // The shaders' UAV registers are read from the draw's first slot on.
   const uint32_t slot = st->uavSlotEnd;
   if (slot < st->uavStartSlot || slot - st->uavStartSlot >= VKR_MAX_UAVS) {
      return;
   }
   VKRResourceView *&bound = st->uavs[slot - st->uavStartSlot];
   if (bound != view) {
      bound = view;
      st->descSetDirty |= 0x1F;
   }
}

namespace {

// The draw preparation when the last one does not hold whole for this
// draw; `prepared` tells whether it holds but for the vertex input.
[[gnu::noinline]] VKREncodeBuffer *PrepareDrawStateFrom(bool prepared, uint32_t kind,
                                                        VKRCommandEncoder *enc,
                                                        uint32_t vertexCount,
                                                        VKRSurface *indexBuffer,
                                                        VKRSurface *drawAutoBuffer)
{
   VKREncoderState *st = &enc->current;
   VKRVertexInput *vi = &st->vertex;
   // A change of the blend state alone, with the rest as the last
   // preparation left it (the inlined head found it not prepared whole,
   // since the blend part of the key moved).
   if (!prepared && st->blendKeyDirty && !st->pipelineKeyDirty && !vi->vertexInputDirty &&
       !vi->vertexBuffersDirty && PreparedButVertexInput(enc, indexBuffer, drawAutoBuffer, true)) {
      return PreparePipelineOnly(kind, enc) ? enc->activeBuffer : nullptr;
   }
   if (prepared && PrepareVertexInputOnly(kind, enc)) {
      return enc->activeBuffer;
   }
   // Sets or offsets marked (a constant buffer or a texture moved) with the
   // rest as the last preparation left it, which found every stage with a
   // module: the module check, the flush, the patch buffer and the steps of
   // the vertex input, index and indirect buffers and the attachments find
   // nothing to do. With the views of the marked stages as it resolved them
   // (`setsOnly`), neither do the texture and UAV steps. (Before the steps
   // below: they move what it compares.)
   const bool setsMarked = !prepared && !st->blendKeyDirty && !vi->vertexInputDirty &&
                           !vi->vertexBuffersDirty &&
                           PreparedButVertexInput(enc, indexBuffer, drawAutoBuffer, false, true);
   const bool setsOnly = setsMarked && ViewsStillResolved(enc);
   if (!setsMarked) {
      if (vi->vertexInputDirty || vi->vertexBuffersDirty) {
         enc->vertexBounds.valid = false;
      }
      // A bound stage whose variant has no module (its translation or module
      // failed, or its layout exceeds the device) cannot be drawn.
      for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
         if (st->variants[s] != nullptr && st->key.shaderModules[s] == VK_NULL_HANDLE) {
            static LogThrottle throttle;
            WarningThrottled(&throttle, "Vulkan Renderer: shader stage %u has no module, draw skipped.\n", s);
            QELSTAT_INC(VKR_CommandEncoder_NumDrawsWithoutModule);
            enc->counts.drawsWithoutModule++;
            return nullptr;
         }
      }
      if (enc->flushBeforeNextDraw) {
         enc->flushBeforeNextDraw = false;
         VKR_CommandEncoder_Flush(enc);
      }
      VKR_CommandEncoder_GetCommandBuffer(enc);
      // The patch buffer is in its slot before the UAVs move into storage use.
      if (st->gsPatchEmulation) {
         VKR_CommandEncoder_PlacePatchBuffer(enc, vertexCount);
      }
   }
   // The resources, their sets and the attachments as the last preparation
   // left them: only the vertex input and the pipeline are prepared.
   const bool resourcesReady = !setsMarked && ResourcesStillPrepared(enc);
   const uint64_t usageBefore = VKR_SurfaceUsage_Changes();
   if (!resourcesReady) {
      // (Before the steps below: they move what it compares.)
      const bool texturesReady = setsMarked ? setsOnly : TexturesStillPrepared(enc);
      // Else, with only the views of marked stages moved and no graphics
      // stage reading UAVs, the attachment step finds nothing to do, nor the
      // UAV step unless the texture step moves a usage (then it follows).
      const bool viewsMoved = !texturesReady &&
                              (setsMarked || AttachmentsStillPrepared(enc)) &&
                              GraphicsStagesReadNoUAVs(st);
      // With them, the constant buffers of the unmarked stages are as the
      // last preparation left them: stamped in this buffer, in uniform use.
      const uint32_t bufferStages =
         texturesReady ? (st->descSetDirty | st->dynOffsetDirty) & 0x1Fu : 0x1Fu;
      enc->drawPrepared = false;
      enc->preparedEachDraw = false;
      // Stages whose offsets moved are written anew unless dynamic offsets do.
      VKR_CommandEncoder_MoveOffsetsToSets(enc, 0, VKR_NUM_GRAPHICS_STAGES);
      // The resources into their usages first: a stage whose views or their
      // states moved gets a new set. A pool recovery submits the buffer, so
      // the uses are stamped again on the new one.
      for (int pass = 0; pass < 2; pass++) {
         if (pass == 0 && viewsMoved) {
            VKR_PrepareTextures(enc, 0, VKR_NUM_GRAPHICS_STAGES);
            if (VKR_SurfaceUsage_Changes() != usageBefore || st->framebufferDirty ||
                !enc->renderPassActive || enc->activeBuffer == nullptr ||
                enc->activeBuffer->sequence != enc->preparedSequence) {
               VKR_CommandEncoder_PrepareUAVs(enc, 0, VKR_NUM_GRAPHICS_STAGES);
            }
         } else if (pass == 1 || !texturesReady) {
            VKR_CommandEncoder_PrepareAttachments(enc);
            VKR_PrepareTextures(enc, 0, VKR_NUM_GRAPHICS_STAGES);
            VKR_CommandEncoder_PrepareUAVs(enc, 0, VKR_NUM_GRAPHICS_STAGES);
         }
         VKR_CommandEncoder_PrepareConstantBuffers(enc, 0, VKR_NUM_GRAPHICS_STAGES,
                                                   pass == 1 ? 0x1Fu : bufferStages);
         if (pass == 1 ||
             !VKR_CommandEncoder_AllocateDescriptorsOrReset(enc, 0, VKR_NUM_GRAPHICS_STAGES)) {
            break;
         }
      }
      if (st->emulatedViewPending || st->numEmulatedUAVs != 0) {
         VKR_CommandEncoder_CopyToEmulatedViews(enc, true);
      }
   }
   // The offsets first: they decide which buffers the draw reads. (With
   // sets marked alone, none of these is marked or bound.)
   if (!setsMarked) {
      if (vi->vertexInputDirty) {
         VKR_CommandEncoder_UpdateVertexOffsets(enc);
      }
      if (vi->vertexBuffersDirty || (st->boundDirty & 0x1)) {
         st->boundDirty &= static_cast<uint16_t>(~0x1u);
         for (uint32_t i = 0; i < vi->bindingCount; i++) {
            VKRSurface *s = VKR_CommandEncoder_BoundVertexSurface(enc, i);
            if (s != nullptr) {
               VKR_CommandEncoder_UseSurface(enc, s, VKR_USAGE_VERTEX_BUFFER);
            }
         }
      }
      if (indexBuffer != nullptr && (st->indexBufferDirty || (st->boundDirty & 0x2))) {
         st->boundDirty &= static_cast<uint16_t>(~0x2u);
         VKR_CommandEncoder_UseSurface(enc, indexBuffer, VKR_USAGE_INDEX_BUFFER);
      }
      if (st->drawIndirectBuffer != nullptr) {
         VKR_CommandEncoder_UseSurface(enc, st->drawIndirectBuffer, VKR_USAGE_INDIRECT_ARGS);
      }
   }
   if (!resourcesReady) {
      VKR_CommandEncoder_LoadDescriptorSets(enc, 0, VKR_NUM_GRAPHICS_STAGES);
   }
   // (Both return at once without a draw-auto buffer or stream output.)
   if (drawAutoBuffer != nullptr) {
      VKR_CommandEncoder_PrepareDrawAutoBuffer(enc, drawAutoBuffer);
   }
   if (st->so.layout != nullptr) {
      VKR_CommandEncoder_PrepareStreamOutput(enc);
   }
   // (Open rendering with its attachments unmarked begins nothing.)
   if (st->framebufferDirty || !enc->renderPassActive) {
      VKR_CommandEncoder_BeginRenderingForDraw(enc, false);
   }
   if (!enc->renderPassActive) {
      return nullptr;
   }
   VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
   // Bits are held back for what the pipeline key says (blend constants,
   // stencil, stipple): they stay held while the key does not move.
   const bool keyMoved = st->pipelineKeyDirty || st->blendKeyDirty;
   if (!BindPipeline(enc, cmd)) {
      return nullptr;
   }
   if ((enc->dynamicDirty & ~enc->dynamicHeld) != 0 ||
       (keyMoved && enc->dynamicHeld != 0 && VKR_CommandEncoder_HeldStateDue(enc))) {
      VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   }
   PushShimConstants(enc, cmd);
   uint8_t bind = (st->descSetDirty | st->dynOffsetDirty | st->descSetRebind) & 0x1F;
   if (st->boundGraphicsLayout != st->pipelineLayout) {
      // Another layout: every set is bound again with it, unless it was
      // made like the one they were bound with (the two are compatible for
      // every set, so the bound sets stay valid for the new pipeline).
      if (st->boundGraphicsLayout == VK_NULL_HANDLE ||
          !VKR_LayoutShape_Equal(st->boundLayoutShape, st->pipelineLayoutShape)) {
         bind = 0x1F;
      }
      st->boundGraphicsLayout = st->pipelineLayout;
      st->boundLayoutShape = st->pipelineLayoutShape;
   }
   if (bind != 0) {
      VKR_CommandEncoder_BindDescriptorSets(enc, cmd, 0, VKR_NUM_GRAPHICS_STAGES, bind,
                                            st->pipelineLayout);
   }
   st->descSetDirty &= static_cast<uint8_t>(~0x1Fu);
   st->descSetRebind &= static_cast<uint8_t>(~0x1Fu);
   st->dynOffsetDirty &= static_cast<uint8_t>(~0x1Fu);
   if (VKR_Query_HasActive(enc->queries)) {
      VKR_Query_ResumeActive(enc->queries, kind, cmd, true, VKR_CommandEncoder_GSStreamMask(enc));
   }
   // A new command buffer binds them again.
   if ((vi->vertexBuffersDirty || enc->rebindVertexBuffers) && vi->bindingCount != 0) {
      VK.CmdBindVertexBuffers(cmd, 0, vi->bindingCount, vi->buffers, vi->offsets);
      vi->vertexBuffersDirty = false;
      enc->rebindVertexBuffers = false;
   }
   if (st->so.layout != nullptr) {
      VKR_CommandEncoder_BeginStreamOutput(enc, cmd);
   }
   if (!resourcesReady) {
      enc->drawPrepared = !enc->preparedEachDraw && VKR_SurfaceUsage_Changes() == usageBefore;
      enc->preparedSequence = enc->activeBuffer->sequence;
      enc->preparedUsageChanges = usageBefore;
   }
   return enc->activeBuffer;
}

// The draw preparation; inlined into the draws, so that a draw whose last
// preparation still holds makes no call but the emits it needs.
[[gnu::always_inline]] inline VKREncodeBuffer *PrepareForDraw(uint32_t kind,
                                                              VKRCommandEncoder *enc,
                                                              uint32_t vertexCount,
                                                              VKRSurface *indexBuffer,
                                                              VKRSurface *drawAutoBuffer)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_PrepareDrawState);
   const VKRVertexInput *vi = &enc->current.vertex;
   // The last preparation still holds for this draw, vertex input included.
   const bool prepared = PreparedButVertexInput(enc, indexBuffer, drawAutoBuffer);
   if (prepared && !vi->vertexInputDirty && !vi->vertexBuffersDirty) {
      // What the full preparation would still do: the dynamic state, the
      // push constants and the queries.
      EmitStillPrepared(kind, enc, enc->activeBuffer->cmdBuffer);
      return enc->activeBuffer;
   }
   return PrepareDrawStateFrom(prepared, kind, enc, vertexCount, indexBuffer, drawAutoBuffer);
}

}  // namespace

VKREncodeBuffer *VKR_CommandEncoder_PrepareDrawState(uint32_t kind, VKRCommandEncoder *enc,
                                                     uint32_t vertexCount, VKRSurface *indexBuffer,
                                                     VKRSurface *drawAutoBuffer)
{
   return PrepareForDraw(kind, enc, vertexCount, indexBuffer, drawAutoBuffer);
}

namespace {

// The settings, or a device that may fault on fetches past the buffers.
bool CheckDrawBounds(const VKRCommandEncoder *enc)
{
   return QELConfig.qel_vk_checkDrawBufferBounds || enc->dev->forceDrawBoundsChecks;
}

bool CheckIndirectDrawBounds(const VKRCommandEncoder *enc)
{
   return QELConfig.qel_vk_checkDrawIndirectBufferBounds || enc->dev->forceDrawBoundsChecks;
}

// The vertex bounds check of a draw. On settled vertex input (nothing of it
// marked since it was last prepared, no object released since) the answer
// for the same arguments is the one the check gave last.
bool VertexBoundsHold(VKRCommandEncoder *enc, uint32_t first, uint32_t count,
                      uint32_t firstInstance, uint32_t instanceCount)
{
   const VKRVertexInput *vi = &enc->current.vertex;
   auto &c = enc->vertexBounds;
   const bool settled = !vi->vertexInputDirty && !vi->vertexBuffersDirty;
   const uint64_t changes = VKR_SurfaceUsage_Changes();
   if (settled && c.valid && c.usageChanges == changes && c.first == first && c.count == count &&
       c.firstInstance == firstInstance && c.instanceCount == instanceCount) {
      return c.inBounds;
   }
   const bool ok =
      VKR_CommandEncoder_CheckVertexBounds(enc, first, count, firstInstance, instanceCount);
   c.valid = settled;
   c.inBounds = ok;
   c.usageChanges = changes;
   c.first = first;
   c.count = count;
   c.firstInstance = firstInstance;
   c.instanceCount = instanceCount;
   return ok;
}

}  // namespace

namespace {

[[gnu::always_inline]] inline void AfterDraw(VKRCommandEncoder *enc)
{
   if (QELConfig.qel_vk_forceSyncPerDraw) {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Debug);
   } else if (enc->current.so.layout != nullptr) {
      // (Nothing to work around without stream output.)
      VKR_CommandEncoder_StreamOutQueryWorkaround(enc);
   }
   QELSTAT_INC(VKR_CommandEncoder_NumDraws);
   enc->counts.draws++;
   enc->current.lastWasDraw = true;
}

}  // namespace

void VKR_CommandEncoder_AfterDraw(VKRCommandEncoder *enc)
{
   AfterDraw(enc);
}

namespace {

// The indexed draw of VKR_CommandEncoder_Draw, past the common checks.
void DrawIndexed(VKRCommandEncoder *enc, uint32_t kind, uint32_t first, uint32_t count,
                 int32_t baseVertex, uint32_t firstInstance, uint32_t instanceCount,
                 VKRSurface *indirect)
{
   VKREncoderState *st = &enc->current;
   if (st->gsPatchEmulation && Log_FirstTime(&gPatchIndexedLogged)) {
      Log("Indexed draws with the GS patch primitive is not handled. GS will not read vertex "
          "output in the correct order.\n");
   }
   VKRSurface *ib = st->indexBuffer;
   uint64_t ibSize = SurfaceSize(ib);
   VkBuffer ibBuffer = ib != nullptr ? ib->buffer : VK_NULL_HANDLE;
   uint64_t ibOffset = st->indexOffset;
   if (ibOffset >= ibSize || ibBuffer == VK_NULL_HANDLE) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: Index buffer offset %lu too large (buffer "
                                  "size: %u)\n",
                       (unsigned long)ibOffset, static_cast<uint32_t>(ibSize));
      ib = VKRDevice_GetNullVertexBuffer(enc->dev);
      if (ib == nullptr) {
         VKR_CommandEncoder_AfterDraw(enc);
         return;
      }
      ibBuffer = ib->buffer;
      ibOffset = 0;
      ibSize = SurfaceSize(ib);
      st->indexBufferDirty = true;
   }
   const uint32_t indexSize = st->indexType == VK_INDEX_TYPE_UINT32 ? 4 : 2;
   if (indirect == nullptr && CheckDrawBounds(enc) &&
       !VKR_IndexedDrawInBounds(first, count, indexSize, ibOffset, ibSize)) {
      Warning("Vulkan Renderer: Indexed draw out of bounds (first=%u, count=%u, "
              "indexBufferSize=%u)\n",
              first, count, static_cast<uint32_t>(ibSize));
      VKR_CommandEncoder_AfterDraw(enc);
      return;
   }
   if (indirect != nullptr && CheckIndirectDrawBounds(enc) &&
       !VKR_CommandEncoder_CheckIndirectBounds(enc, true, ibOffset, ibSize)) {
      VKR_CommandEncoder_AfterDraw(enc);
      return;
   }
   VKREncodeBuffer *buf = VKR_CommandEncoder_PrepareDrawState(kind, enc, count, ib, nullptr);
   if (buf != nullptr) {
      if (st->indexBufferDirty || enc->rebindIndexBuffer) {
         VK.CmdBindIndexBuffer(buf->cmdBuffer, ibBuffer, ibOffset,
                               static_cast<VkIndexType>(st->indexType));
         st->indexBufferDirty = false;
         enc->rebindIndexBuffer = false;
      }
      if (indirect != nullptr) {
         VK.CmdDrawIndexedIndirect(buf->cmdBuffer, indirect->buffer, st->drawIndirectOffset, 1,
                                   VKR_INDIRECT_DRAW_INDEXED_BYTES);
      } else {
         VK.CmdDrawIndexed(buf->cmdBuffer, count, instanceCount, first, baseVertex,
                           firstInstance);
      }
   }
   VKR_CommandEncoder_AfterDraw(enc);
}

}  // namespace

namespace {

// Every draw of VKR_CommandEncoder_Draw with all its steps.
[[gnu::noinline]] void DrawWithSteps(VKRCommandEncoder *enc, uint32_t kind, uint32_t first,
                                    uint32_t count, int32_t baseVertex, uint32_t firstInstance,
                                    uint32_t instanceCount, bool indexed)
{
   if (enc->activeBuffer == nullptr) {
      VKR_CommandEncoder_GetCommandBuffer(enc);
   }
   VKREncoderState *st = &enc->current;
   VKRSurface *indirect = st->drawIndirectBuffer;
   if (indirect == nullptr && (count == 0 || instanceCount == 0)) {
      return;
   }
   if (indirect != nullptr) {
      // The guest's offset: a multiple of 4 with the arguments inside the surface.
      const uint32_t bytes = indexed ? VKR_INDIRECT_DRAW_INDEXED_BYTES : VKR_INDIRECT_DRAW_BYTES;
      if (!VKR_IndirectArgsFit(st->drawIndirectOffset, bytes, SurfaceSize(indirect))) {
         static LogThrottle throttle;
         WarningThrottled(&throttle, "Vulkan Renderer: Indirect draw offset %u outside the "
                                     "argument buffer (size %lu), draw skipped.\n",
                          st->drawIndirectOffset, (unsigned long)SurfaceSize(indirect));
         return;
      }
   }
   if (indexed) {
      DrawIndexed(enc, kind, first, count, baseVertex, firstInstance, instanceCount, indirect);
      return;
   }
   if (indirect == nullptr && CheckDrawBounds(enc) &&
       !VertexBoundsHold(enc, first, count, firstInstance, instanceCount)) {
      Warning("Vulkan Renderer: Draw command out of bounds (first=%u, count=%u)\n", first, count);
      return;
   }
   if (indirect != nullptr && CheckIndirectDrawBounds(enc) &&
       !VKR_CommandEncoder_CheckIndirectBounds(enc, false, 0, 0)) {
      AfterDraw(enc);
      return;
   }
   VKREncodeBuffer *buf = PrepareForDraw(kind, enc, count, nullptr, nullptr);
   if (buf != nullptr) {
      if (indirect != nullptr) {
         VK.CmdDrawIndirect(buf->cmdBuffer, indirect->buffer, st->drawIndirectOffset, 1,
                            VKR_INDIRECT_DRAW_BYTES);
      } else {
         VK.CmdDraw(buf->cmdBuffer, count, instanceCount, first, firstInstance);
      }
   }
   AfterDraw(enc);
}

// A plain draw (an open command buffer, no indirect arguments, the bounds
// answer kept for the same arguments) whose last preparation holds but for
// the blend part of the pipeline key: what DrawWithSteps does for it, its
// preparation on the pipeline-only road.
[[gnu::noinline]] void DrawPipelineOnly(VKRCommandEncoder *enc, uint32_t kind, uint32_t first,
                                        uint32_t count, uint32_t firstInstance,
                                        uint32_t instanceCount)
{
   bool prepared;
   {
      QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_PrepareDrawState);
      prepared = PreparePipelineOnly(kind, enc);
   }
   if (prepared) {
      VK.CmdDraw(enc->activeBuffer->cmdBuffer, count, instanceCount, first, firstInstance);
   }
   AfterDraw(enc);
}

}  // namespace

void VKR_CommandEncoder_Draw(VKRCommandEncoder *enc, uint32_t kind, uint32_t first, uint32_t count,
                             int32_t baseVertex, uint32_t firstInstance, uint32_t instanceCount,
                             bool indexed)
{
   // The plain draw of a settled scene, as the steps below take it: an open
   // command buffer, no indirect arguments, the bounds answer kept for the
   // same arguments, the preparation holding whole with no dynamic state,
   // push constant or query to emit, and nothing to do after the draw but
   // count it. Apart from the rest, it makes no call but the draw's.
   //
   // The same draw after a change of the blend state alone (the rest of the
   // key as last looked up) takes the preparation's pipeline-only road from
   // here: the steps below would reach it with nothing else to do.
   const VKREncoderState *st = &enc->current;
   const VKRVertexInput *vi = &st->vertex;
   const auto &bounds = enc->vertexBounds;
   if (!vi->vertexInputDirty && !vi->vertexBuffersDirty && !indexed &&
       enc->activeBuffer != nullptr && st->drawIndirectBuffer == nullptr && count != 0 &&
       instanceCount != 0 && PreparedButVertexInput(enc, nullptr, nullptr, true) &&
       (!CheckDrawBounds(enc) ||
        (bounds.valid && bounds.inBounds && bounds.usageChanges == VKR_SurfaceUsage_Changes() &&
         bounds.first == first && bounds.count == count && bounds.firstInstance == firstInstance &&
         bounds.instanceCount == instanceCount))) {
      if (st->blendKeyDirty) {
         DrawPipelineOnly(enc, kind, first, count, firstInstance, instanceCount);
         return;
      }
      if ((enc->dynamicDirty & ~enc->dynamicHeld) == 0 && st->key.pushConstantStages == 0 &&
          (enc->queries == nullptr || enc->queries->numActive == 0) &&
          !QELConfig.qel_vk_forceSyncPerDraw) {
         {
            // (The preparation, which finds nothing to do.)
            QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_PrepareDrawState);
         }
         VK.CmdDraw(enc->activeBuffer->cmdBuffer, count, instanceCount, first, firstInstance);
         QELSTAT_INC(VKR_CommandEncoder_NumDraws);
         enc->counts.draws++;
         enc->current.lastWasDraw = true;
         return;
      }
   }
   DrawWithSteps(enc, kind, first, count, baseVertex, firstInstance, instanceCount, indexed);
}

bool VKR_CommandEncoder_CheckVertexBounds(VKRCommandEncoder *enc, uint32_t firstVertex,
                                          uint32_t vertexCount, uint32_t firstInstance,
                                          uint32_t instanceCount)
{
   VKREncoderState *st = &enc->current;
   VKRVertexInput *vi = &st->vertex;
   const VKRPipelineKey &k = st->key;
   // VKR_VertexDrawInBounds over the encoder's own state, binding by
   // binding (its attributes share the rate, the stride and the elements
   // read: the one reaching furthest decides): a binding past the bound
   // ones has size 0, and a refused binding reads nothing of its surface
   // (both are passed over). The check comes before the draw's offset pass:
   // whether a binding is refused, and the stride it binds with, are those
   // of its offset and stride now, not of the last pass.
   const VKRVertexPlan &plan = VKR_VertexPlan_Of(vi, &st->key);
   const uint32_t bound =
      vi->bindingCount >= VKR_MAX_VERTEX_BINDINGS ? ~0u : (1u << vi->bindingCount) - 1;
   for (uint32_t m = plan.readBindings & bound; m != 0; m &= m - 1) {
      const uint32_t b = static_cast<uint32_t>(std::countr_zero(m));
      const uint32_t stride = vi->appStrides[b];
      if (((plan.offsetRefusals[b] >> (vi->appOffsets[b] & 3)) & 1) != 0 ||
          (stride & plan.strideMasks[b]) != 0) {
         continue;
      }
      const uint64_t size = SurfaceSize(vi->surfaces[b]);
      if (size == 0) {
         continue;
      }
      uint64_t first, count;
      VKR_VertexBindingElements(k, b, firstVertex, vertexCount, firstInstance, instanceCount,
                                &first, &count);
      if (count == 0) {
         continue;
      }
      // 64 bits: every factor is a 32-bit guest value.
      const uint64_t last = (first + count - 1) * stride + vi->appOffsets[b] + plan.elementEnds[b];
      if (last > size) {
         return false;
      }
   }
   return true;
}

void VKR_CommandEncoder_Dispatch(VKRCommandEncoder *enc, uint32_t kind, uint32_t x, uint32_t y,
                                 uint32_t z)
{
   VKREncoderState *st = &enc->current;
   if (st->computeVariant == nullptr) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: dispatch called with no compute shader\n");
      return;
   }
   VKR_CommandEncoder_GetCommandBuffer(enc);
   VKRSurface *indirect = st->dispatchIndirectBuffer;
   if (indirect == nullptr && x == 0 && y == 0 && z == 0) {
      return;
   }
   if (indirect != nullptr && !VKR_IndirectArgsFit(st->dispatchIndirectOffset,
                                                   VKR_INDIRECT_DISPATCH_BYTES,
                                                   SurfaceSize(indirect))) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: Indirect dispatch offset %u outside the "
                                  "argument buffer (size %lu), dispatch skipped.\n",
                       st->dispatchIndirectOffset, (unsigned long)SurfaceSize(indirect));
      return;
   }
   if (enc->flushBeforeNextDraw) {
      enc->flushBeforeNextDraw = false;
      VKR_CommandEncoder_Flush(enc);
   }
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VKR_ShaderVariant_ComputePipeline(st->computeVariant, &pipeline, &layout);
   if (pipeline == VK_NULL_HANDLE) {
      return;
   }
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_PrepareDispatchState);
   VKR_CommandEncoder_MoveOffsetsToSets(enc, VKR_STAGE_COMPUTE, VKR_NUM_STAGES);
   for (int pass = 0; pass < 2; pass++) {
      if (indirect != nullptr) {
         VKR_CommandEncoder_UseSurface(enc, indirect, VKR_USAGE_INDIRECT_ARGS);
      }
      VKR_PrepareTextures(enc, VKR_STAGE_COMPUTE, VKR_NUM_STAGES);
      VKR_CommandEncoder_PrepareUAVs(enc, VKR_STAGE_COMPUTE, VKR_NUM_STAGES);
      VKR_CommandEncoder_PrepareConstantBuffers(enc, VKR_STAGE_COMPUTE, VKR_NUM_STAGES);
      if (pass == 1 ||
          !VKR_CommandEncoder_AllocateDescriptorsOrReset(enc, VKR_STAGE_COMPUTE, VKR_NUM_STAGES)) {
         break;
      }
   }
   if (st->numEmulatedUAVs != 0) {
      VKR_CommandEncoder_CopyToEmulatedViews(enc, false);
   }
   VKR_CommandEncoder_LoadDescriptorSets(enc, VKR_STAGE_COMPUTE, VKR_NUM_STAGES);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   if (VKR_Query_HasActive(enc->queries)) {
      VKR_Query_ResumeActive(enc->queries, kind, cmd, false, 0);
   }
   if (enc->rebindComputePipeline) {
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      enc->rebindComputePipeline = false;
   }
   const uint32_t pushSize = st->computeVariant->key.pushConstantSize;
   if (pushSize != 0 && pushSize <= sizeof st->shimConstants) {
      VK.CmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushSize, st->shimConstants);
   }
   VKR_CommandEncoder_BindDescriptorSets(
      enc, cmd, VKR_STAGE_COMPUTE, VKR_NUM_STAGES,
      static_cast<uint8_t>((st->descSetDirty | st->dynOffsetDirty | st->descSetRebind) & 0x20),
      layout);
   st->descSetDirty &= static_cast<uint8_t>(~0x20u);
   st->descSetRebind &= static_cast<uint8_t>(~0x20u);
   st->dynOffsetDirty &= static_cast<uint8_t>(~0x20u);
   if (indirect != nullptr) {
      VK.CmdDispatchIndirect(cmd, indirect->buffer, st->dispatchIndirectOffset);
   } else {
      VK.CmdDispatch(cmd, x, y, z);
   }
   if (st->numEmulatedUAVs != 0) {
      VKR_CommandEncoder_CopyFromEmulatedView(enc);
   }
   if (QELConfig.qel_vk_forceSyncPerDraw) {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Debug);
   }
   QELSTAT_INC(VKR_CommandEncoder_NumDispatches);
   enc->counts.dispatches++;
   st->lastWasDraw = false;
}
