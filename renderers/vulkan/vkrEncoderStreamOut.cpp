// Stream output in the command encoder (VK_EXT_transform_feedback).
#include "renderers/vulkan/vkrEncoderStreamOut.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

LogOnce gNoXfbBindLogged;
LogOnce gNoXfbDrawAutoLogged;
LogOnce gWorkaroundLogged;

constexpr VkAccessFlags kCounterRead = VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT;
constexpr VkAccessFlags kCounterWrite = VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT;

// Null while there is no device, so callers reached through the device must cope without an
// encoder.
VKRCommandEncoder *DeviceEncoder()
{
   return VKRenderer.device != nullptr ? VKRenderer.device->encoder : nullptr;
}

// Needs both the extension and its transformFeedback feature bit; either alone does not allow the
// commands.
bool XfbSupported(const VKRDevice *dev)
{
   return dev->ext.transformFeedback && dev->xfbFeatures.transformFeedback;
}

// Whether the layouts hold the same declaration (counts, mask, strides,
// rasterized stream and entries).
bool SameContent(const VKRStreamOutput *a, const VKRStreamOutput *b)
{
   // Two null layouts do not count as equal either; the caller compares the pointers first.
   if (a == nullptr || b == nullptr) {
      return false;
   }
   // entryCount is compared before the entries, so the last memcmp reads the same number of valid
   // entries from both layouts.
   return a->entryCount == b->entryCount && a->bufferMask == b->bufferMask &&
          a->bufferCount == b->bufferCount && a->rasterizedStream == b->rasterizedStream &&
          memcmp(a->strides, b->strides, sizeof a->strides) == 0 &&
          memcmp(a->entries, b->entries, a->entryCount * sizeof a->entries[0]) == 0;
}

// soWord has two forms. With VKR_SO_APPEND set, the write position is soCounterBase plus the value
// the GPU keeps in counterBuffer; without it, the word is itself the byte position, known to the
// CPU.
bool IsAppend(const VKRSurface *s)
{
   return (s->soWord & VKR_SO_APPEND) != 0;
}

// An explicit word's byte offset (a multiple of 4, as a binding needs).
uint32_t ExplicitOffset(const VKRSurface *s)
{
   return s->soWord & ~3u;
}

// A target can take stream output while it is a buffer with a counter and
// its explicit position lies inside it.
bool Full(const VKRSurface *s)
{
   // An appending target never counts as full, because its position is only known to the GPU. With
   // a width of 256, an explicit word of 256 is full, while 255 rounds down to 252 and still is
   // not.
   return !IsAppend(s) && ExplicitOffset(s) >= s->width;
}

bool UsableTarget(const VKRSurface *s)
{
   return s != nullptr && VKR_Surface_IsBuffer(s) && s->buffer != VK_NULL_HANDLE &&
          s->counterBuffer != VK_NULL_HANDLE && !Full(s);
}

// An id at or beyond VKR_MAX_SURFACES gives null, so an out-of-range id means an empty slot and
// never indexes the table.
VKRSurface *TargetOf(uint32_t sid)
{
   return sid < VKR_MAX_SURFACES ? VKRenderer.surfaces[sid] : nullptr;
}

bool IsBoundTarget(const VKRCommandEncoder *enc, const VKRSurface *s)
{
   for (const VKRSurface *t : enc->current.soTargets) {
      if (t != nullptr && t == s) {
         return true;
      }
   }
   return false;
}

// The rasterization stream of the pipeline key: the layout's rasterized
// stream, 0 without layout or without rasterized stream.
void UpdateKeyStream(VKRCommandEncoder *enc)
{
   const VKRStreamOutput *so = enc->current.so.layout;
   // A rasterizedStream above 3 stands for no rasterized stream and falls back to 0. The key is
   // marked dirty only on a real change, so swapping layouts with the same stream costs no
   // pipeline lookup.
   const uint8_t stream = so != nullptr && so->rasterizedStream <= 3 ? so->rasterizedStream : 0;
   if (enc->current.key.rasterizationStream != stream) {
      enc->current.key.rasterizationStream = stream;
      enc->current.pipelineKeyDirty = true;
   }
}

void Unbind(VKRCommandEncoder *enc)
{
   VKRStreamOutShadow &so = enc->current.so;
   // The pause has to come before the slots are cleared: it takes the counter buffers from
   // soTargets, and with empty slots the positions reached would not be saved.
   VKR_CommandEncoder_PauseTransformFeedback(enc);
   so.bindDirty = true;
   so.prepared = false;
   // Gives back the reference that VKR_CommandEncoder_SetStreamOutput took with its retain.
   VKR_TransformFeedback_ReleaseStreamOutput(so.layout);
   so.layout = nullptr;
   for (VKRSurface *&t : enc->current.soTargets) {
      t = nullptr;
   }
   UpdateKeyStream(enc);
}

// A target whose transform feedback may still run is settled first; an
// append word whose counter was never written counts as its counter base.
void Settle(VKRCommandEncoder *enc, VKRSurface *s)
{
   // Pausing first matters for the next test, since the pause writes the counters of the bound
   // targets and marks them valid. Testing before it would throw away the bytes written so far.
   if (enc->current.so.xfbActive && IsBoundTarget(enc, s)) {
      VKR_CommandEncoder_PauseTransformFeedback(enc);
   }
   // Afterwards the target either appends with a valid counter or has an explicit position. For
   // example, an append word with base 64 whose counter was never written becomes the explicit
   // word 64.
   if (IsAppend(s) && (s->counterBuffer == VK_NULL_HANDLE || !s->soCounterValid)) {
      s->soWord = s->soCounterBase & ~3u;
   }
}

// Copies, buffer updates and the barriers here are recorded outside a render pass, so callers
// close an open one first.
void EndOpenRenderPass(VKRCommandEncoder *enc)
{
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
}

}  // namespace

// Maps a counter's last recorded use to the access mask a barrier needs. DRAWAUTO also carries the
// indirect read, because the byte-count draw fetches the counter as an indirect parameter; NONE
// gives 0, which callers take as nothing to wait for.
VkAccessFlags VKR_StreamOut_CounterAccess(uint32_t state)
{
   switch (state) {
   case VKR_SO_COUNTER_NONE: return 0;
   case VKR_SO_COUNTER_DRAWAUTO: return kCounterRead | VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
   case VKR_SO_COUNTER_RESUME: return kCounterRead;
   case VKR_SO_COUNTER_WRITING: return kCounterWrite;
   default: NOT_REACHED();
   }
}

uint32_t VKR_StreamOut_VertexCount(uint32_t end, uint32_t stride, uint32_t start)
{
   // The start >= end test keeps the unsigned subtraction from wrapping, and a zero stride never
   // reaches the division. A partial vertex at the end is dropped: end 90, start 20 and stride 16
   // give 70 / 16 = 4.
   if (stride == 0 || start >= end) {
      return 0;
   }
   return (end - start) / stride;
}

// Compares the request with what is bound and returns early if nothing differs. Otherwise it
// pauses transform feedback, checks all targets into a local array and only then replaces the
// layout and the slots. Nothing is bound on the command buffer here; bindDirty leaves that to the
// preparation and begin of the next draw.
void VKR_CommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, void *layoutPtr,
                                        const uint32_t *targets)
{
   auto *layout = static_cast<VKRStreamOutput *>(layoutPtr);
   VKREncoderState *st = &enc->current;
   VKRStreamOutShadow &so = st->so;
   if (layout == nullptr) {
      if (so.layout != nullptr) {
         Unbind(enc);
      }
      return;
   }
   if (!XfbSupported(enc->dev)) {
      if (Log_FirstTime(&gNoXfbBindLogged)) {
         Log("Vulkan Renderer: Stream-out needed but the Vulkan VK_EXT_transform_feedback "
             "extension is not supported.\n");
      }
      return;
   }
   const uint32_t mask = layout->bufferMask;
   // A different layout object with the same declaration is treated as the bound one, so the
   // encoder keeps its old layout if the targets match too.
   if (so.layout == layout || SameContent(so.layout, layout)) {
      bool same = true;
      for (uint32_t i = 0; i < VKR_NUM_SO_SLOTS && same; i++) {
         if ((mask >> i) & 1) {
            // A bound target that filled up since (its offset moved to its
            // end) is no longer bound as it stands: the binding is made again.
            const VKRSurface *t = st->soTargets[i];
            // An empty slot matches only the id 0xFFFFFFFF. If the slot was emptied while the
            // caller still names a surface, the binding is made again.
            same = t != nullptr ? t->id == targets[i] && UsableTarget(t) : targets[i] == 0xFFFFFFFFu;
         }
      }
      if (same) {
         return;
      }
   }
   // Must run while soTargets still holds the old targets, whose counters it saves.
   VKR_CommandEncoder_PauseTransformFeedback(enc);
   so.bindDirty = true;
   // Slots outside the layout's mask stay null here and so are cleared in the shadow by the copy
   // below.
   VKRSurface *slots[VKR_NUM_SO_SLOTS] = {};
   bool noted = false;
   for (uint32_t i = 0; i < VKR_NUM_SO_SLOTS; i++) {
      if ((mask >> i) & 1) {
         VKRSurface *s = TargetOf(targets[i]);
         if (s != nullptr &&
             !VKR_Surface_UsableAs(s, QEL3D_SURFACE_BIND_STREAM_OUTPUT, 0, "stream-output target")) {
            s = nullptr;
         }
         if (UsableTarget(s)) {
            slots[i] = s;
         } else {
            // Also set when the caller deliberately leaves a slot of the mask empty, not just for
            // an unusable surface.
            noted = true;
         }
      }
   }
   // On these two drivers the binding goes on with the slot empty, and
   // VKR_CommandEncoder_PrepareStreamOutput puts the null buffer in its place.
   if (noted && !enc->dev->vendor.nvidia && !enc->dev->vendor.llvmpipe) {
      // Elsewhere a missing or full target turns stream output off.
      if (so.layout != nullptr) {
         Unbind(enc);
      }
      return;
   }
   if (so.layout != layout) {
      // The new layout is retained before the old one is released, and the shadow holds one
      // reference to whichever layout is bound.
      VKR_TransformFeedback_Retain(layout);
      VKR_TransformFeedback_ReleaseStreamOutput(so.layout);
      so.layout = layout;
   }
   memcpy(st->soTargets, slots, sizeof slots);
   UpdateKeyStream(enc);
}

void VKR_CommandEncoder_UnbindStreamOutputFrom(VKRCommandEncoder *enc, const void *layout)
{
   // Compares the pointer, not the content: a layout that merely has the same declaration as the
   // bound one leaves the binding alone.
   if (enc != nullptr && layout != nullptr && enc->current.so.layout == layout) {
      Unbind(enc);
   }
}

void VKR_CommandEncoder_UnbindStreamOutput(void *layout)
{
   VKR_CommandEncoder_UnbindStreamOutputFrom(DeviceEncoder(), layout);
}

void VKR_CommandEncoder_SetTargetOffset(VKRCommandEncoder *enc, VKRSurface *s, uint32_t offset)
{
   if (s->soWord == offset) {
      return;
   }
   if (enc != nullptr) {
      // A word equal to the width means a full target. Moving to or from that value changes
      // whether the target can be bound at all, so the stream-out group is marked for Shim3D as
      // well.
      if (offset == s->width || s->soWord == s->width) {
         VKR_CommandEncoder_AddShimDirty(enc, VKR_SHIMDIRTY_STREAM_OUT);
      }
      // The pause comes before the new word is stored, so the running feedback ends under the old
      // position. bindDirty then makes the next draw bind the buffers with the new one.
      if (IsBoundTarget(enc, s)) {
         VKR_CommandEncoder_PauseTransformFeedback(enc);
         enc->current.so.bindDirty = true;
      }
   }
   s->soWord = offset;
}

void VKR_CommandEncoder_SetStreamOutputOffset(VKRSurface *surface, uint32_t offset)
{
   if (surface != nullptr) {
      VKR_CommandEncoder_SetTargetOffset(DeviceEncoder(), surface, offset);
   }
}

// Ends running transform feedback and saves each bound target's byte position in its counter
// buffer, from which a later begin can resume. Does nothing when none is running, so callers may
// pause freely before they change slots, offsets or the pipeline.
void VKR_CommandEncoder_PauseTransformFeedback(VKRCommandEncoder *enc)
{
   VKRStreamOutShadow &so = enc->current.so;
   if (!so.xfbActive) {
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   VkBuffer counters[VKR_NUM_SO_SLOTS] = {};
   for (uint32_t i = 0; i < VKR_NUM_SO_SLOTS; i++) {
      VKRSurface *t = enc->current.soTargets[i];
      if (t != nullptr) {
         // WRITING records that the counter has a write pending, so the next reader puts a barrier
         // before it; the valid mark lets Settle keep the append word.
         t->soCounterState = VKR_SO_COUNTER_WRITING;
         t->soCounterValid = 1;
         counters[i] = t->counterBuffer;
      }
   }
   // A null entry in counters is allowed and saves no position for that slot.
   VK.CmdEndTransformFeedbackEXT(cmd, 0, VKR_NUM_SO_SLOTS, counters, nullptr);
   so.xfbActive = false;
}

// Turns an appending position into an explicit one: the counter is copied to staging memory, the
// GPU is waited for, and the base is added. This stalls, so it is the costly path; an explicit
// word is returned at once.
uint32_t VKR_CommandEncoder_ReadTargetOffset(VKRCommandEncoder *enc, VKRSurface *s)
{
   Settle(enc, s);
   if (!IsAppend(s)) {
      return s->soWord;
   }
   EndOpenRenderPass(enc);
   VKRStagingAllocation a{};
   VKR_CommandEncoder_AllocStaging(enc, 4, 4, &a);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   s->lastUseSequence = enc->activeBuffer->sequence;
   // Makes the counter written at the end of transform feedback visible to the copy.
   VKR_Util_BufferBarrier(cmd, s->counterBuffer, kCounterWrite, VK_ACCESS_TRANSFER_READ_BIT);
   const VkBufferCopy region{0, a.offset, 4};
   VK.CmdCopyBuffer(cmd, s->counterBuffer, a.buffer, 1, &region);
   VKR_Util_BufferBarrier(cmd, a.buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
   // The sync has to precede the read through a.cpu, because the copy has only been recorded up to
   // this point.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_SoState);
   VKR_Stage_FlushRange(enc, &a, true);
   uint32_t counter = 0;
   memcpy(&counter, a.cpu, sizeof counter);
   VKR_CommandEncoder_ReleaseStaging(enc, &a);
   // Added in 64 bits so that the sum cannot wrap before it is compared with the width. Base 64
   // and counter 96 give 160, or 128 if the buffer is only 128 bytes wide.
   uint64_t value = uint64_t{counter} + s->soCounterBase;
   if (value > s->width) {
      if (enc->dev->vendor.llvmpipe) {
         Warning("Vulkan Renderer: Clamping SO offset from %u to buffer size (%u).\n",
                 static_cast<uint32_t>(value), s->width);
      }
      value = s->width;
   }
   // The whole position now lies in the word, so the base goes back to 0; leaving it would count
   // it twice once the target appends again. State NONE drops the earlier counter write from later
   // barriers, as the sync has completed it.
   s->soWord = static_cast<uint32_t>(value);
   s->soCounterBase = 0;
   s->soCounterState = VKR_SO_COUNTER_NONE;
   enc->current.so.bindDirty = true;
   return s->soWord;
}

uint32_t VKR_CommandEncoder_ReadStreamOutputOffset(VKRSurface *surface)
{
   VKRCommandEncoder *enc = DeviceEncoder();
   if (surface == nullptr) {
      return 0;
   }
   if (enc == nullptr) {
      // Without an encoder the counter cannot be read, so an appending target reports just its
      // base.
      return IsAppend(surface) ? surface->soCounterBase : surface->soWord;
   }
   return VKR_CommandEncoder_ReadTargetOffset(enc, surface);
}

void VKR_CommandEncoder_StreamOutTargetGone(VKRCommandEncoder *enc)
{
   // The slot was emptied while transform feedback may still write it.
   VKR_CommandEncoder_PauseTransformFeedback(enc);
   // The next preparation then binds the null buffer in the emptied slot.
   enc->current.so.bindDirty = true;
}

// Unlike Unbind, this records no commands: feedback is not paused and the pipeline key is left
// alone.
void VKR_CommandEncoder_DestroyStreamOut(VKRCommandEncoder *enc)
{
   VKRStreamOutShadow &so = enc->current.so;
   VKR_TransformFeedback_ReleaseStreamOutput(so.layout);
   so.layout = nullptr;
   for (VKRSurface *&t : enc->current.soTargets) {
      t = nullptr;
   }
}

void VKR_CommandEncoder_PrepareDrawAutoBuffer(VKRCommandEncoder *enc, VKRSurface *s)
{
   if (s == nullptr || s->counterBuffer == VK_NULL_HANDLE) {
      return;
   }
   // Set before the early return below, so the surface is marked as used by the active buffer even
   // when the counter is already in the right state.
   s->lastUseSequence = enc->activeBuffer->sequence;
   if (s->soCounterState == VKR_SO_COUNTER_DRAWAUTO) {
      return;
   }
   // Only the first draw from a freshly written counter pays for ending the render pass; later
   // ones find state DRAWAUTO and return above.
   EndOpenRenderPass(enc);
   VKR_Util_BufferBarrier(VKR_CommandEncoder_GetCommandBuffer(enc), s->counterBuffer, kCounterWrite,
                          VKR_StreamOut_CounterAccess(VKR_SO_COUNTER_DRAWAUTO));
   s->soCounterState = VKR_SO_COUNTER_DRAWAUTO;
}

// First half of a stream-output draw: picks buffers, offsets and counters for each slot and
// records the barriers they need. It may end the render pass, so it has to come before
// VKR_CommandEncoder_BeginStreamOutput, which starts transform feedback inside one.
void VKR_CommandEncoder_PrepareStreamOutput(VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   VKRStreamOutShadow &so = st->so;
   if (so.layout == nullptr) {
      return;
   }
   // Feedback can run on across draws only while the pipeline stays bound, as Vulkan forbids
   // binding a pipeline while transform feedback is active.
   if (so.xfbActive && !st->pipelineKeyDirty && !st->blendKeyDirty &&
       !enc->rebindGraphicsPipeline) {
      return; // transform feedback goes on
   }
   VKR_CommandEncoder_PauseTransformFeedback(enc);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   VKRSurface *null = VKRDevice_GetNullStreamOutputBuffer(enc->dev);
   if (null == nullptr || null->buffer == VK_NULL_HANDLE) {
      return; // empty slots have nothing to write into: no stream output
   }
   // A preparation whose draw was skipped before its binding still owes it.
   so.rebind = so.bindDirty || enc->rebindStreamOutput || (so.prepared && so.rebind);
   so.prepared = true;
   so.bindDirty = false;
   enc->rebindStreamOutput = false;
   // A layout without buffers still goes through the preparation but never begins transform
   // feedback.
   so.begin = so.layout->bufferCount != 0;
   // Every slot starts out with the null buffer and no counter, so the bind call, which covers all
   // slots, never gets an empty handle.
   for (uint32_t i = 0; i < VKR_NUM_SO_SLOTS; i++) {
      so.buffers[i] = null->buffer;
      so.offsets[i] = 0;
      so.counters[i] = VK_NULL_HANDLE;
   }
   // The accesses of all targets are gathered here and issued as one barrier after the loop,
   // instead of one for each slot.
   VkAccessFlags src = 0, dst = 0;
   bool usageChanged = false;
   for (uint32_t i = 0; i < VKR_NUM_SO_SLOTS; i++) {
      VKRSurface *t = st->soTargets[i];
      if (((so.layout->bufferMask >> i) & 1) == 0 || t == nullptr) {
         continue;
      }
      if (so.rebind) {
         t->lastUseSequence = enc->activeBuffer->sequence;
         if (t->usageState != VKR_USAGE_STREAM_OUTPUT) {
            src |= VKR_SurfaceUsage_BufferAccess(t->usageState);
            t->usageState = VKR_USAGE_STREAM_OUTPUT;
            VKR_SurfaceUsage_NoteChange();
            usageChanged = true;
         }
         t->writeCount++;
         VKR_CommandEncoder_AddBoundDirty(enc, t->bindFlags);
      }
      // Masked to the write bit, since only an earlier counter write has data to make available;
      // earlier reads add nothing to the source.
      src |= VKR_StreamOut_CounterAccess(t->soCounterState) & kCounterWrite;
      so.buffers[i] = t->buffer;
      Settle(enc, t);
      // Resuming: the buffer is bound at the same base as before, because the counter counts from
      // the binding's offset. Only a counter in state WRITING needs the barrier; one already
      // readable is used as it is.
      if (IsAppend(t)) {
         so.offsets[i] = t->soCounterBase;
         so.counters[i] = t->counterBuffer;
         if (t->soCounterState == VKR_SO_COUNTER_WRITING) {
            t->soCounterState = VKR_SO_COUNTER_RESUME;
            dst |= kCounterRead;
         }
      } else if (t->soCounterReload && ExplicitOffset(t) != 0) {
         // The counter is loaded with the position and resumed from.
         const uint32_t offset = ExplicitOffset(t);
         // With base 0 the counter itself holds the full position. A later DrawAuto then finds its
         // vertex offset at or above the base and can take the count from the GPU.
         t->soWord = VKR_SO_APPEND;
         t->soCounterBase = 0;
         t->soCounterReload = 0;
         so.counters[i] = t->counterBuffer;
         EndOpenRenderPass(enc);
         cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
         // The counter may still be in use from its last state, so the update has to wait for that
         // access.
         VKR_Util_MemoryBarrier(cmd, VKR_StreamOut_CounterAccess(t->soCounterState),
                                VK_ACCESS_TRANSFER_WRITE_BIT);
         VK.CmdUpdateBuffer(cmd, t->counterBuffer, 0, 4, &offset);
         t->soCounterState = VKR_SO_COUNTER_RESUME;
         t->soCounterValid = 1;
         // The shared barrier after the loop now also covers this update, so that transform
         // feedback reads the new counter value when it begins.
         src |= VK_ACCESS_TRANSFER_WRITE_BIT;
         dst |= kCounterRead;
      } else {
         const uint32_t offset = ExplicitOffset(t);
         // A fresh start: the binding itself moves to the explicit position and no counter is
         // passed. Word 64 gives offset and base 64, and a counter of 96 at the next pause means
         // position 160. If the draw is skipped before feedback begins, the counter stays invalid
         // and Settle turns the base back into the explicit word.
         t->soWord = VKR_SO_APPEND;
         t->soCounterBase = offset;
         t->soCounterReload = 0;
         so.offsets[i] = offset;
         // Written from the start at the next pause.
         t->soCounterValid = 0;
         const VkAccessFlags access = VKR_StreamOut_CounterAccess(t->soCounterState);
         // The next pause writes the counter, so that write must be ordered after any earlier use;
         // a counter in state NONE needs no barrier.
         if (access != 0) {
            src |= access;
            dst |= kCounterWrite;
         }
         t->soCounterState = VKR_SO_COUNTER_WRITING;
      }
   }
   if (usageChanged) {
      dst |= VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT;
   }
   // The render pass is ended only if a barrier is really due; a first write into an unused
   // counter with unchanged buffer usage leaves it open.
   if (usageChanged || dst != 0) {
      EndOpenRenderPass(enc);
      VKR_Util_MemoryBarrier(VKR_CommandEncoder_GetCommandBuffer(enc), src, dst);
   }
}

void VKR_CommandEncoder_BeginStreamOutput(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKRStreamOutShadow &so = enc->current.so;
   // Also the way out while feedback simply runs on: the preparation returned early and left
   // prepared false, so nothing is begun twice.
   if (!so.prepared || so.layout == nullptr) {
      return;
   }
   so.prepared = false;
   // The buffers have to be bound before the begin below, as Vulkan does not allow it while
   // transform feedback is active.
   if (so.rebind) {
      const VkDeviceSize sizes[VKR_NUM_SO_SLOTS] = {VK_WHOLE_SIZE, VK_WHOLE_SIZE, VK_WHOLE_SIZE,
                                                    VK_WHOLE_SIZE};
      VK.CmdBindTransformFeedbackBuffersEXT(cmd, 0, VKR_NUM_SO_SLOTS, so.buffers, so.offsets,
                                            sizes);
      so.rebind = false;
   }
   if (so.begin) {
      // A slot with a null counter starts at its binding offset; one with a counter continues at
      // the position stored there.
      VK.CmdBeginTransformFeedbackEXT(cmd, 0, VKR_NUM_SO_SLOTS, so.counters, nullptr);
      so.xfbActive = true;
   }
}

uint32_t VKR_CommandEncoder_GSStreamMask(const VKRCommandEncoder *enc)
{
   const VKRShaderVariant *gs = enc->current.variants[TARGI_SHADER_GEOM];
   return gs != nullptr && gs->shader != nullptr ? gs->shader->scan.streams : 0;
}

// Applies only while a layout is bound and a query is active. The NVIDIA sync can be switched off
// by the configuration, the llvmpipe one cannot.
void VKR_CommandEncoder_StreamOutQueryWorkaround(VKRCommandEncoder *enc)
{
   if (enc->current.so.layout == nullptr || !VKR_Query_HasActive(enc->queries)) {
      return;
   }
   if (enc->dev->vendor.nvidia && QELConfig.qel_vk_nvidiaSOQueryWorkaround) {
      if (Log_FirstTime(&gWorkaroundLogged)) {
         Log("Vulkan Renderer: Performing extra flush/sync for SO query. Disable with "
             "qel.vk.nvidiaSOQueryWorkaround=FALSE.\n");
      }
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Workaround);
   } else if (enc->dev->vendor.llvmpipe) {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Workaround);
   }
}

void VKR_CommandEncoder_DrawVertexRange(VKRCommandEncoder *enc, uint32_t kind, uint32_t end,
                                        uint32_t stride, uint32_t start)
{
   const uint32_t count = VKR_StreamOut_VertexCount(end, stride, start);
   if (count == 0) {
      return;
   }
   // A null result means the preparation turned the draw down, and then nothing is recorded.
   VKREncodeBuffer *buf = VKR_CommandEncoder_PrepareDrawState(kind, enc, count, nullptr, nullptr);
   if (buf != nullptr) {
      VK.CmdDraw(buf->cmdBuffer, count, 1, 0, 0);
   }
}

// Draws as many vertices as stream output wrote into vertex buffer 0. If the position is in the
// counter, the GPU works out the count; otherwise the CPU computes it, reading the counter back
// when it has to.
void VKR_CommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32_t kind)
{
   if (!XfbSupported(enc->dev)) {
      if (Log_FirstTime(&gNoXfbDrawAutoLogged)) {
         Log("Vulkan Renderer: VK_EXT_transform_feedback not supported. No-op DrawAuto.\n");
      }
      return;
   }
   VKR_CommandEncoder_GetCommandBuffer(enc);
   const VKRVertexInput *vi = &enc->current.vertex;
   VKRSurface *s = vi->bindingCount != 0 ? vi->surfaces[0] : nullptr;
   if (s == nullptr) {
      VKR_CommandEncoder_AfterDraw(enc);
      return; // no vertex buffer 0: nothing was written into it
   }
   const uint32_t o = vi->appOffsets[0];
   const uint32_t stride = enc->current.key.vertexBindings[0].stride;
   // These are the limits Vulkan sets for the stride of a byte-count draw; the zero test also
   // covers the division on the CPU path.
   if (stride == 0 || stride > enc->dev->xfbProps.maxTransformFeedbackBufferDataStride) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: DrawAuto with vertex stride %u, draw "
                                  "skipped.\n", stride);
      VKR_CommandEncoder_AfterDraw(enc);
      return;
   }
   // Ends feedback that may still write this buffer, so the counter is final before the draw reads
   // it.
   Settle(enc, s);
   // The counter counts from soCounterBase, so the vertex offset is passed relative to it and must
   // not lie below it, or the unsigned difference would wrap. With offset 96, base 64, counter 160
   // and stride 16 the GPU draws (160 - 32) / 16 = 8 vertices.
   if (IsAppend(s) && o >= s->soCounterBase) {
      VKREncodeBuffer *buf = VKR_CommandEncoder_PrepareDrawState(kind, enc, 0, nullptr, s);
      if (buf != nullptr) {
         VK.CmdDrawIndirectByteCountEXT(buf->cmdBuffer, 1, 0, s->counterBuffer, 0,
                                        o - s->soCounterBase, stride);
      }
   } else {
      if (IsAppend(s)) {
         // Asks the next preparation to load the counter with the absolute position instead of
         // moving the base. Later draws from this low offset then avoid another readback.
         s->soCounterReload = 1;
         VKR_CommandEncoder_ReadTargetOffset(enc, s);
      }
      // An explicit position past the buffer draws what the buffer holds.
      VKR_CommandEncoder_DrawVertexRange(enc, kind, std::min(s->soWord, s->width), stride, o);
   }
   VKR_CommandEncoder_AfterDraw(enc);
}
