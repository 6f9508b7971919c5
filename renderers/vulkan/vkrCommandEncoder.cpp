// Encode buffers, submission and synchronisation.
#include "renderers/vulkan/vkrCommandEncoder.h"

#include <cstdio>
#include <new>

#include "main/qelAction.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderEmulated.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSharedSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"
#include "swb/renderMain.h"

QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_GetEncodeBuffer);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_WaitForSubmittedBuffer);
QELSTAT_DEFINE_TIMER(VKR_ResetEncoderBuffer);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_FlushWithSemaphores);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SubmitBuffer);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumCommandBuffers);
#if QEL_BUILD_STATS
// Each entry of VKR_SYNC_REASONS gives one timer variable, so a new reason in that list gets its
// timer here and its slot in kSyncTimers without further edits.
#define VKR_SYNC_TIMER(v, name) QELSTAT_DEFINE_TIMER(VKR_Sync_##name);
VKR_SYNC_REASONS(VKR_SYNC_TIMER)
#undef VKR_SYNC_TIMER
#endif

namespace {

// Five seconds in nanoseconds. A fence still unsignalled after that is handled like a lost device
// in WaitForSubmittedBuffer.
constexpr uint64_t kFenceTimeoutNs = 5000000000ull;
// The count is checked after a submission, so 31 buffers may stay in flight and the 32nd makes
// FlushWithSemaphores drain the ring.
constexpr uint32_t kMaxInFlight = 31;
// Temporary copy buffers outlive their last use by this many sequences.
constexpr uint64_t kCopyBufferLife = 30;

#if QEL_BUILD_STATS
// Indexed by the reason's value, yet filled in list order with v ignored: the reasons must be
// listed from 0 upward without gaps, or a wait is charged to the wrong timer. kSyncNames relies on
// the same order.
uint64_t *const kSyncTimers[VKR_SYNC_COUNT] = {
#define VKR_SYNC_TIMER_PTR(v, name) QELStatVar_VKR_Sync_##name,
   VKR_SYNC_REASONS(VKR_SYNC_TIMER_PTR)
#undef VKR_SYNC_TIMER_PTR
};
#endif

const char *const kSyncNames[VKR_SYNC_COUNT] = {
#define VKR_SYNC_NAME(v, name) #name,
   VKR_SYNC_REASONS(VKR_SYNC_NAME)
#undef VKR_SYNC_NAME
};

// The head is a sentinel linked to itself, so linking and unlinking need no null checks. Zeroed
// memory is not a valid ring, and an initialised ring must not be copied or moved, since its links
// hold the head's own address.
void RingInit(VKREncodeRing *r)
{
   r->head.prev = r->head.next = &r->head;
}

bool RingEmpty(const VKREncodeRing *r)
{
   return r->head.next == &r->head;
}

VKREncodeBuffer *RingFront(VKREncodeRing *r)
{
   return RingEmpty(r) ? nullptr : r->head.next;
}

// The buffer must be in a ring, because both neighbours are written through. Its links are nulled
// afterwards, so it has to be appended to a ring before it can be unlinked again.
void RingUnlink(VKREncodeBuffer *b)
{
   b->prev->next = b->next;
   b->next->prev = b->prev;
   b->prev = b->next = nullptr;
}

// Adds at the tail, while RingFront takes from the head. For inFlight this keeps the buffers in
// submission order, which is also ascending sequence order, and the waiting code depends on that.
void RingAppend(VKREncodeRing *r, VKREncodeBuffer *b)
{
   b->prev = r->head.prev;
   b->next = &r->head;
   r->head.prev->next = b;
   r->head.prev = b;
}

// The device is lost or a wait timed out: stop, or with postLostRenderer
// tell the render main loop and carry on with a lost device.
void DeviceLost(VKRCommandEncoder *enc)
{
   Warning("Vulkan Renderer: -- Vulkan device is lost or a timeout has occured --\n");
   if (!QELConfig.qel_vk_postLostRenderer) {
      Panic("Vulkan Renderer: Stopping due to device lost or timeout.\n");
   }
   // Several paths can report the same loss; the flag makes sure the main loop is told once.
   if (!enc->dev->lost) {
      enc->dev->lost = true;
      QELRenderMain_NotifyRendererLost();
   }
}

// A Vulkan command buffer starts with no bound pipelines, descriptor sets, vertex buffers or
// dynamic state, whatever the previous one held. The shadow state in enc->current stays valid, so
// it is enough to mark it dirty and let it be recorded again.
void MarkAllForReemission(VKRCommandEncoder *enc)
{
   enc->dynamicDirty = VKR_DYN_ALL;
   enc->dynamicHeld = 0;
   enc->rebindGraphicsPipeline = true;
   enc->rebindComputePipeline = true;
   // Bit s of this mask belongs to shader stage s, as UnbindView sets it; 0x3F marks bits 0 to 5.
   enc->current.descSetDirty = 0x3F;
   enc->current.dynOffsetDirty = 0x3F;
   enc->rebindVertexBuffers = true;
   enc->rebindIndexBuffer = true;
   enc->rebindStreamOutput = true;
   // The vertex and index buffers bound again are used by the new command
   // buffer: the next draw records that use, so that destroying one of them
   // waits for this command buffer as well.
   enc->current.boundDirty |= 0x3;
}

// A retired shader's variant that is still bound is unbound, and the
// pipelines built from it go (compute pipelines belong to the variant).
void UnbindShader(VKRCommandEncoder *enc, VKRShader *shader)
{
   VKREncoderState *st = &enc->current;
   uint32_t type = VKR_Shader_Type(shader);
   if (type == VKR_STAGE_COMPUTE) {
      if (st->computeVariant != nullptr && VKR_Shader_OwnsVariant(shader, st->computeVariant)) {
         VKR_CommandEncoder_BindComputeVariant(enc, nullptr);
      }
      return;
   }
   if (type < VKR_NUM_GRAPHICS_STAGES && st->variants[type] != nullptr &&
       VKR_Shader_OwnsVariant(shader, st->variants[type])) {
      VKR_CommandEncoder_BindStageVariant(enc, type, nullptr);
   }
   VKR_PipelineCache_EvictShader(enc->pipelineCache, shader);
}

// Destroys what was parked on a buffer, which is legal only once its fence has signalled. Objects
// that refer to others go first: framebuffers before views, views before surfaces. Each list is
// emptied because the buffer is reused for later sequences.
void ReleaseLists(VKRCommandEncoder *enc, VKREncodeBuffer *buf)
{
   QELSTAT_SCOPED_TIMER(VKR_ResetEncoderBuffer);
   VKRDevice *dev = enc->dev;
   for (VKRSampler *s : buf->retiredSamplers) {
      VKR_Sampler_Release(dev, s);
   }
   buf->retiredSamplers.clear();
   for (VkFramebuffer fb : buf->retiredFramebuffers) {
      VK.DestroyFramebuffer(dev->device, fb, VK.allocator);
   }
   buf->retiredFramebuffers.clear();
   for (VkRenderPass rp : buf->retiredRenderPasses) {
      VK.DestroyRenderPass(dev->device, rp, VK.allocator);
   }
   buf->retiredRenderPasses.clear();
   for (VKRResourceView *v : buf->retiredViews) {
      VKR_ResourceView_Destroy(dev, v);
   }
   buf->retiredViews.clear();
   for (VKRSurface *s : buf->retiredSurfaces) {
      uint64_t size = VKR_Surface_TotalSize(s);
      VKR_Surface_Destroy(dev, s);
      // Clamped at zero: with 4 bytes pending and a size of 10 the subtraction takes 4, where a
      // plain one would wrap to a huge total and end all deferring in ReleaseSurface.
      enc->pendingDestroyBytes -= size < enc->pendingDestroyBytes ? size : enc->pendingDestroyBytes;
   }
   buf->retiredSurfaces.clear();
   for (VKRShader *s : buf->retiredShaders) {
      // Unbinding comes before the release, so that neither the bound state nor a cached pipeline
      // still refers to a variant of the shader when it goes.
      UnbindShader(enc, s);
      VKR_Shader_Release(dev, s);
   }
   buf->retiredShaders.clear();
   VKR_Stage_Retire(enc->staging, buf->stagingMark, buf->sequence);
   // The test keeps the unsigned subtraction from wrapping. When sequence 40 retires, copy buffers
   // last used at sequence 10 or earlier are freed; below 30 nothing is.
   if (buf->sequence >= kCopyBufferLife) {
      VKR_CommandEncoder_ReleaseCopyBuffers(enc, buf->sequence - kCopyBufferLife);
   }
   VK.ResetCommandBuffer(buf->cmdBuffer, 0);
   buf->stagingMark = 0;
}

}  // namespace

const char *VKR_SyncReasonName(uint32_t reason)
{
   if (reason >= VKR_SYNC_COUNT) {
      NOT_REACHED();
   }
   return kSyncNames[reason];
}

VKRCommandEncoder *VKR_CommandEncoder_Create(VKRDevice *dev)
{
   auto *enc = static_cast<VKRCommandEncoder *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRCommandEncoder)));
   // The pool returns raw zeroed memory, so the constructor is run in place; Destroy matches it
   // with an explicit destructor call before QELMM_Free.
   new (enc) VKRCommandEncoder{};
   // A new encoder's shadow is empty: what was kept of draws set into
   // another one holds no longer.
   VKR_SurfaceUsage_NoteRelease();
   enc->dev = dev;
   VKR_EncoderState_Init(&enc->current, dev);
   enc->descriptors = VKR_Descriptor_CreateManager(dev);
   VERIFY(enc->descriptors != nullptr);
   enc->renderPassCache = VKR_RenderPass_CreateCache();
   enc->pipelineCache = VKR_PipelineCache_Init(dev);
   VKRenderer.pipelineCache = enc->pipelineCache;
   // Sequence 0 is never given to a buffer. That leaves it free to mean "no use" in ReleaseView
   // and "nothing submitted" in the result of FlushWithSemaphores.
   enc->nextSequence = 1;
   enc->queries = VKR_Query_InitManager(dev);
   enc->staging = VKR_Stage_Init(dev);
   RingInit(&enc->inFlight);
   RingInit(&enc->freeBuffers);
   return enc;
}

// Tears down in dependency order: first the GPU is waited for, then the internal resources go,
// then the encode buffers with their fences, and last the managers and caches those buffers relied
// on.
void VKR_CommandEncoder_Destroy(VKRCommandEncoder *enc)
{
   if (enc->numInFlight > 0 || enc->activeBuffer != nullptr) {
      Warning("There really shouldn't be any remaining command buffers at tear-down time, "
              "finishing now.\n");
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Debug);
   }
   VKR_CommandEncoder_DestroyStreamOut(enc);
   // Its release waits for the GPU, so it goes while the buffers still exist.
   VKR_CommandEncoder_ReleaseExcessVertexData(enc);
   VKR_CommandEncoder_DestroyInternalBuffers(enc);
   for (VKRShader *&s : enc->patchShaders) {
      VKR_Shader_Release(enc->dev, s);
      s = nullptr;
   }
   // A lost device may leave submitted buffers behind: they go with the rest.
   while (VKREncodeBuffer *b = RingFront(&enc->inFlight)) {
      RingUnlink(b);
      RingAppend(&enc->freeBuffers, b);
   }
   if (enc->activeBuffer != nullptr) {
      RingAppend(&enc->freeBuffers, enc->activeBuffer);
      enc->activeBuffer = nullptr;
   }
   VkDevice d = enc->dev->device;
   // With the largest possible sequence every entry passes the lastUse test, so the whole copy
   // buffer ring is emptied.
   VKR_CommandEncoder_ReleaseCopyBuffers(enc, UINT64_MAX);
   while (VKREncodeBuffer *b = RingFront(&enc->freeBuffers)) {
      RingUnlink(b);
      if (b->vkFence != VK_NULL_HANDLE) {
         VK.DestroyFence(d, b->vkFence, VK.allocator);
      }
      if (b->cmdBuffer != VK_NULL_HANDLE) {
         VK.FreeCommandBuffers(d, enc->dev->cmdPool, 1, &b->cmdBuffer);
      }
      b->~VKREncodeBuffer();
      QELMM_Free(QELMM_POOL_VULKANRENDERER, b);
   }
   VKR_Stage_Destroy(enc->staging);
   VKR_Meta_Destroy(&enc->meta);
   VKR_Descriptor_DestroyManager(enc->descriptors);
   VKR_RenderPass_DestroyCache(enc->dev, enc->renderPassCache);
   VKR_PipelineCache_Destroy(enc->pipelineCache);
   VKRenderer.pipelineCache = nullptr;
   VKR_Query_DestroyManager(enc->queries);
   // The current framebuffer belongs to the encoder and is in no retired list until
   // RetireFramebuffer puts it there, so it is destroyed separately.
   if (enc->vkFramebuffer != VK_NULL_HANDLE) {
      VK.DestroyFramebuffer(d, enc->vkFramebuffer, VK.allocator);
   }
   enc->~VKRCommandEncoder();
   QELMM_Free(QELMM_POOL_VULKANRENDERER, enc);
}

// Starts a new recording. A buffer cycles from the free ring to activeBuffer, on submission to
// inFlight, and back to the free ring when its fence has signalled. A new one is allocated only
// when the free ring is empty. Callers check first that no buffer is active, since activeBuffer is
// overwritten here.
VKREncodeBuffer *VKR_CommandEncoder_GetEncodeBuffer(VKRCommandEncoder *enc)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_GetEncodeBuffer);
   VKREncodeBuffer *buf = RingFront(&enc->freeBuffers);
   if (buf != nullptr) {
      RingUnlink(buf);
   } else {
      buf = static_cast<VKREncodeBuffer *>(
         QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKREncodeBuffer)));
      new (buf) VKREncodeBuffer{};
      VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = enc->dev->cmdPool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VkResult r = VK.AllocateCommandBuffers(enc->dev->device, &ai, &buf->cmdBuffer);
      if (r != VK_SUCCESS) {
         Panic("Vulkan Renderer: VK.AllocateCommandBuffers(dev->device, &ai, &buf->cmdBuffer) call "
               "failed, result = %s\n",
               VKR_EnumName(r));
      }
      // Created unsignalled, as vkQueueSubmit requires; for later rounds WaitForSubmittedBuffer
      // resets it.
      VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      r = VK.CreateFence(enc->dev->device, &fi, VK.allocator, &buf->vkFence);
      if (r != VK_SUCCESS) {
         Panic("Vulkan Renderer: VK.CreateFence(dev->device, &fi, VK.allocator, &buf->vkFence) call "
               "failed, result = %s\n",
               VKR_EnumName(r));
      }
   }
   QELSTAT_INC(VKR_CommandEncoder_NumCommandBuffers);
   enc->numCommandBuffers++;
   // The number is assigned when recording starts, not at submission, so that work can be tagged
   // with it while it is being recorded, as EndQuery does. Numbers rise by one per buffer.
   buf->sequence = enc->nextSequence++;
   enc->activeBuffer = buf;
   MarkAllForReemission(enc);
   VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   // Each recording is submitted at most once; the buffer is reset before it is recorded again.
   bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   VkResult r = VK.BeginCommandBuffer(buf->cmdBuffer, &bi);
   if (r != VK_SUCCESS) {
      Log("Vulkan Renderer: VK.BeginCommandBuffer(buf->cmdBuffer, &bi) call failed, result = %s\n",
          VKR_EnumName(r));
      // The buffer is still active and is still returned after this, so a caller that goes on to
      // submit has to look at dev->lost, as FlushWithSemaphores does.
      DeviceLost(enc);
   }
   return buf;
}

// Begins a buffer on demand. The handle is good only until the next flush, after which the same
// call returns a different buffer, so it should be fetched again rather than kept.
VkCommandBuffer VKR_CommandEncoder_GetCommandBuffer(VKRCommandEncoder *enc)
{
   if (enc->activeBuffer == nullptr) {
      VKR_CommandEncoder_GetEncodeBuffer(enc);
   }
   return enc->activeBuffer->cmdBuffer;
}

bool VKR_CommandEncoder_IsEncoding(const VKRCommandEncoder *enc)
{
   return enc->activeBuffer != nullptr;
}

// The active buffer's sequence while one is recording, otherwise that of the last buffer begun; 0
// before the first.
uint64_t VKR_CommandEncoder_LastSequence(const VKRCommandEncoder *enc)
{
   return enc->nextSequence - 1;
}

// Ends the recording, submits it and files the buffer in flight. A zero waitStageMask means `wait`
// is ignored, and a null `signal` signals nothing. Returns the submitted sequence, or 0 when the
// device is or becomes lost. Afterwards no buffer is active, and the next recording call starts
// one.
uint64_t VKR_CommandEncoder_FlushWithSemaphores(VKRCommandEncoder *enc, uint32_t waitStageMask,
                                                VkSemaphore wait, VkSemaphore signal)
{
   if (enc->dev->lost) {
      return 0;
   }
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_FlushWithSemaphores);
   QELSTAT_TIMER_BEGIN(submitTimer, VKR_CommandEncoder_SubmitBuffer);
   // A command buffer cannot be ended inside a render pass. This also has to come before the
   // queries are suspended and the buffer is ended, because EndRenderPass may still record copies
   // from emulated views.
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
   // With nothing recorded an empty buffer is begun and submitted all the same, so that the
   // semaphores are still waited for and signalled.
   VKREncodeBuffer *buf = enc->activeBuffer != nullptr ? enc->activeBuffer
                                                       : VKR_CommandEncoder_GetEncodeBuffer(enc);
   if (enc->dev->lost) {
      return 0;
   }
   // Vulkan requires a query to end in the command buffer it began in, so running queries are
   // suspended before this one closes.
   if (VKR_Query_HasActive(enc->queries)) {
      VKR_Query_SuspendActive(enc->queries, buf->cmdBuffer, false);
   }
   VkResult r = VK.EndCommandBuffer(buf->cmdBuffer);
   if (r == VK_SUCCESS) {
      VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      VkPipelineStageFlags stage = waitStageMask;
      if (waitStageMask != 0) {
         si.waitSemaphoreCount = 1;
         si.pWaitSemaphores = &wait;
         si.pWaitDstStageMask = &stage;
      }
      si.commandBufferCount = 1;
      si.pCommandBuffers = &buf->cmdBuffer;
      if (signal != VK_NULL_HANDLE) {
         si.signalSemaphoreCount = 1;
         si.pSignalSemaphores = &signal;
      }
      r = VK.QueueSubmit(enc->dev->queue, 1, &si, buf->vkFence);
      if (r != VK_SUCCESS) {
         Log("Vulkan Renderer: VK.QueueSubmit(dev->queue, 1, &si, buf->vkFence) call failed, "
             "result = %s\n",
             VKR_EnumName(r));
      }
   } else {
      Log("Vulkan Renderer: VK.EndCommandBuffer(buf->cmdBuffer) call failed, result = %s\n",
          VKR_EnumName(r));
   }
   enc->activeBuffer = nullptr;
   if (r != VK_SUCCESS) {
      // Nothing was submitted, so the fence would never signal: the buffer
      // goes back unsubmitted and the device counts as lost.
      VK.ResetCommandBuffer(buf->cmdBuffer, 0);
      RingAppend(&enc->freeBuffers, buf);
      QELSTAT_TIMER_END(submitTimer);
      DeviceLost(enc);
      return 0;
   }
   VKR_Stage_ResetSubmittedBytes(enc->staging);
   enc->numInFlight++;
   RingAppend(&enc->inFlight, buf);
   // Shared surfaces this buffer wrote are ready now that it is submitted.
   VKR_SharedSurface_Submitted(enc);
   QELSTAT_TIMER_END(submitTimer);
   // Read before RetireCompleted, which may already move this buffer to the free ring, where its
   // next use gives it another sequence.
   uint64_t sequence = buf->sequence;
   VKR_CommandEncoder_RetireCompleted(enc);
   // Once over the limit the whole ring is drained, not just one buffer: with 32 in flight all 32
   // are waited for, oldest first, unless a wait gives way at exit.
   if (enc->numInFlight > kMaxInFlight) {
      while (VKREncodeBuffer *b = RingFront(&enc->inFlight)) {
         if (!VKR_CommandEncoder_WaitForSubmittedBuffer(enc, b)) {
            break;
         }
      }
   }
   return enc->dev->lost ? 0 : sequence;
}

// Submits the active buffer, if there is one, and returns a sequence to wait for. With nothing
// recording that is the last one begun, so callers can wait on the result in both cases.
uint64_t VKR_CommandEncoder_Flush(VKRCommandEncoder *enc)
{
   if (enc->activeBuffer == nullptr) {
      return enc->nextSequence - 1;
   }
   uint64_t sequence = VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
   // Pipelines dropped from the cache may still be used by submitted work. From the 251st on, the
   // flush waits for its own submission, after which no buffer in flight can refer to them and
   // they can be destroyed.
   if (VKR_PipelineCache_NumPendingDestroy(enc->pipelineCache) > 250 &&
       VKR_CommandEncoder_WaitForSequence(enc, sequence, VKR_SYNC_DeletePipelines)) {
      VKR_PipelineCache_DestroyPending(enc->pipelineCache);
   }
   return sequence;
}

// Retires submitted buffers from the oldest up to `sequence`. With 5, 6 and 7 in flight, a wait
// for 6 retires 5 and 6 and stops at 7. The active buffer is not submitted here: for a sequence
// still being recorded this returns true once the ring is empty, without that work having run, so
// such callers need SyncToSequence.
bool VKR_CommandEncoder_WaitForSequence(VKRCommandEncoder *enc, uint64_t sequence,
                                        VKRSyncReason reason)
{
   if (sequence <= enc->completedSequence) {
      return true;
   }
   if (reason >= VKR_SYNC_COUNT) {
      NOT_REACHED();
   }
   // Counted only when the sequence is not yet known to be complete, so early returns do not
   // appear in the statistics.
   enc->syncCount[reason]++;
#if QEL_BUILD_STATS
   QELStatsScopedTimer timer(kSyncTimers[reason]);
#endif
   while (VKREncodeBuffer *b = RingFront(&enc->inFlight)) {
      if (sequence < b->sequence) {
         break;
      }
      if (!VKR_CommandEncoder_WaitForSubmittedBuffer(enc, b)) {
         return false;
      }
   }
   return true;
}

// Submits what is recorded and waits for it. False means that the wait gave way because the
// process is exiting. On a lost device Flush returns 0, which counts as complete, so true does not
// prove that the GPU ran the work.
bool VKR_CommandEncoder_Sync(VKRCommandEncoder *enc, VKRSyncReason reason)
{
   uint64_t sequence = VKR_CommandEncoder_Flush(enc);
   if (!VKR_CommandEncoder_WaitForSequence(enc, sequence, reason)) {
      return false;
   }
   VKR_PipelineCache_DestroyPending(enc->pipelineCache);
   return true;
}

bool VKR_CommandEncoder_SyncToSequence(VKRCommandEncoder *enc, uint64_t sequence,
                                       VKRSyncReason reason)
{
   // The sequence belongs to the buffer still being recorded, whose fence cannot signal before
   // submission, so a flush is needed. Older sequences are waited for without breaking up the
   // current recording.
   if (enc->activeBuffer != nullptr && sequence >= enc->activeBuffer->sequence) {
      return VKR_CommandEncoder_Sync(enc, reason);
   }
   return VKR_CommandEncoder_WaitForSequence(enc, sequence, reason);
}

// Without `poll` this compares against the last retired sequence, which may lag behind the GPU but
// costs no Vulkan call. With it, finished buffers are retired, so objects parked on them are
// destroyed within this call.
bool VKR_CommandEncoder_HasSequencePassed(VKRCommandEncoder *enc, uint64_t sequence, bool poll)
{
   if (sequence <= enc->completedSequence) {
      return true;
   }
   if (!poll) {
      return false;
   }
   VKR_CommandEncoder_RetireCompleted(enc);
   return sequence <= enc->completedSequence;
}

// Stops at the first unsignalled fence, so buffers retire strictly in order even if a later fence
// is already signalled. Returns the last sequence retired by this call, or 0 for none.
uint64_t VKR_CommandEncoder_RetireCompleted(VKRCommandEncoder *enc)
{
   uint64_t last = 0;
   while (VKREncodeBuffer *b = RingFront(&enc->inFlight)) {
      if (VK.GetFenceStatus(enc->dev->device, b->vkFence) != VK_SUCCESS) {
         break;
      }
      last = b->sequence;
      VKR_CommandEncoder_WaitForSubmittedBuffer(enc, b);
   }
   return last;
}

// Only looks at the fences: nothing is retired, and work in the active buffer that has not been
// submitted does not count as busy.
bool VKR_CommandEncoder_Idle(VKRCommandEncoder *enc)
{
   if (enc == nullptr) {
      return true;
   }
   for (VKREncodeBuffer *b = enc->inFlight.head.next; b != &enc->inFlight.head; b = b->next) {
      if (VK.GetFenceStatus(enc->dev->device, b->vkFence) != VK_SUCCESS) {
         return false;
      }
   }
   return true;
}

bool VKR_CommandEncoder_ExitRequested(void)
{
   return QELThread_ExitRequested();
}

// Waits for one submitted buffer and retires it. `buf` must be the oldest in flight, since
// completedSequence is set to its sequence and everything up to that is then taken as done. False
// is returned only when the wait gave way at exit; the buffer then stays in flight with its
// retired objects untouched.
bool VKR_CommandEncoder_WaitForSubmittedBuffer(VKRCommandEncoder *enc, VKREncodeBuffer *buf)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_WaitForSubmittedBuffer);
   VKRDevice *dev = enc->dev;
   if (!dev->lost) {
      VkResult r = VK_SUCCESS;
      VKRFenceWait w;
      if (dev->busyAtExit) {
         // An earlier wait gave way: the process is ending, so only look.
         r = VK.GetFenceStatus(dev->device, buf->vkFence);
         w = r == VK_SUCCESS      ? VKR_FENCE_SIGNALLED
             : r == VK_NOT_READY ? VKR_FENCE_GAVE_WAY
                                 : VKR_FENCE_FAILED;
      } else {
         // In slices, so that an exit requested meanwhile is seen: the wait
         // then gives way with the work still running.
         uint64_t limit = dev->vendor.llvmpipe ? UINT64_MAX : kFenceTimeoutNs;
         w = VKR_Util_WaitForFenceSliced(dev->device, buf->vkFence, limit, kVKRFenceWaitSliceNs,
                                         VKR_CommandEncoder_ExitRequested, &r);
      }
      if (w == VKR_FENCE_GAVE_WAY) {
         if (!dev->busyAtExit) {
            dev->busyAtExit = true;
            Log("Vulkan Renderer: Exit requested while the device is still busy (sequence %llu); "
                "the work still running and what it uses are left to the process's end.\n",
                static_cast<unsigned long long>(buf->sequence));
         }
         return false;
      }
      if (w == VKR_FENCE_TIMED_OUT || r == VK_ERROR_DEVICE_LOST) {
         DeviceLost(enc);
      } else {
         // A signalled fence cannot be passed to vkQueueSubmit again, so it is reset before the
         // buffer returns to the free ring.
         VK.ResetFences(dev->device, 1, &buf->vkFence);
      }
   }
   enc->completedSequence = buf->sequence;
   enc->numInFlight--;
   RingUnlink(buf);
   RingAppend(&enc->freeBuffers, buf);
   if (!dev->lost) {
      ReleaseLists(enc, buf);
   }
   return true;
}

// Finds the buffer whose retirement proves that `sequence` is done, so that an object can be
// parked on it. With 5 and 6 in flight and 7 active, 6 gives buffer 6 and 9 gives buffer 7. If no
// buffer reaches the sequence, a new one is begun, which retires after those before it.
VKREncodeBuffer *VKR_CommandEncoder_GetBufferForSequence(VKRCommandEncoder *enc, uint64_t sequence)
{
   if (enc->activeBuffer != nullptr && sequence >= enc->activeBuffer->sequence) {
      return enc->activeBuffer;
   }
   for (VKREncodeBuffer *b = enc->inFlight.head.next; b != &enc->inFlight.head; b = b->next) {
      if (b->sequence >= sequence) {
         return b;
      }
   }
   if (enc->activeBuffer == nullptr) {
      VKR_CommandEncoder_GetEncodeBuffer(enc);
   }
   return enc->activeBuffer;
}

namespace {

VKREncodeBuffer *ActiveBuffer(VKRCommandEncoder *enc)
{
   return enc->activeBuffer != nullptr ? enc->activeBuffer
                                       : VKR_CommandEncoder_GetEncodeBuffer(enc);
}

// Unbinds a released view everywhere it is bound.
void UnbindView(VKRCommandEncoder *enc, VKRResourceView *view)
{
   VKREncoderState *st = &enc->current;
   for (uint32_t s = 0; s < VKR_NUM_STAGES; s++) {
      for (uint32_t i = 0; i < VKR_MAX_SHADER_RESOURCES; i++) {
         // The resolved slot may hold a different view from the one bound, so both are compared,
         // and both are cleared together to keep them consistent.
         if (st->shaderResources[s][i] == view || st->resolvedResources[s][i] == view) {
            st->shaderResources[s][i] = nullptr;
            st->resolvedResources[s][i] = nullptr;
            st->descSetDirty |= static_cast<uint8_t>(1u << s);
         }
      }
   }
   for (VKRResourceView *&u : st->uavs) {
      if (u == view) {
         u = nullptr;
         // The UAV slots are one array rather than one per stage, so every stage's set is marked.
         st->descSetDirty |= 0x3F;
      }
   }
   bool attachment = st->depthStencilView == view;
   if (attachment) {
      st->depthStencilView = nullptr;
      st->key.depthStencilFormat = 0;
   }
   for (uint32_t i = 0; i < VKR_MAX_COLOR_TARGETS; i++) {
      if (st->renderTargets[i] == view) {
         st->renderTargets[i] = nullptr;
         st->key.colorFormats[i] = 0;
         attachment = true;
      }
   }
   if (attachment) {
      st->framebufferDirty = true;
      st->pipelineKeyDirty = true;
      enc->shimDirty |= VKR_SHIMDIRTY_RENDER_TARGETS;
      // The running pass still uses the view as an attachment. It is ended before the framebuffer
      // is retired and before ReleaseView can destroy the view.
      if (enc->renderPassActive) {
         VKR_CommandEncoder_EndRenderPass(enc);
      }
      VKR_CommandEncoder_RetireFramebuffer(enc);
   }
}

}  // namespace

void VKR_CommandEncoder_ReleaseSampler(VKRCommandEncoder *enc, VKRSampler *sampler)
{
   VKR_SurfaceUsage_NoteRelease();
   VKREncoderState *st = &enc->current;
   for (uint32_t s = 0; s < VKR_NUM_STAGES; s++) {
      uint32_t n = st->numSamplers[s] < VKR_MAX_SAMPLERS ? st->numSamplers[s] : VKR_MAX_SAMPLERS;
      for (uint32_t i = 0; i < n; i++) {
         if (st->samplers[s][i] == sampler) {
            st->samplers[s][i] = nullptr;
         }
      }
   }
   // Samplers are parked on the newest buffer instead of being tracked by last use: buffers retire
   // in order, so when this one is done the earlier ones are too.
   ActiveBuffer(enc)->retiredSamplers.push_back(sampler);
}

// The shader stays bound for now. ReleaseLists unbinds its variants and evicts its pipelines when
// the buffer it is parked on retires.
void VKR_CommandEncoder_ReleaseShader(VKRCommandEncoder *enc, VKRShader *shader)
{
   VKR_SurfaceUsage_NoteRelease();
   ActiveBuffer(enc)->retiredShaders.push_back(shader);
}

uint64_t VKR_CommandEncoder_DeferredSurfaceBudget(void)
{
   int64_t mb = QELConfig.qel_vk_gpuSurfaceMemOvercommitMB;
   // Megabytes to bytes: 64 gives 67108864. Zero or a negative setting gives no budget, so
   // releasing a surface of non-zero size that is still in use waits for the GPU.
   return mb > 0 ? static_cast<uint64_t>(mb) << 20 : 0;
}

// Unbinds the surface from the constant buffer and stream output slots and drops it from the view
// cache. It is then parked on the buffer of its last use if that is still pending and the budget
// allows, and otherwise destroyed after a wait, which is immediate when the last use has
// completed.
void VKR_CommandEncoder_ReleaseSurface(VKRCommandEncoder *enc, VKRSurface *surface)
{
   if (surface == nullptr) {
      return;
   }
   VKR_SurfaceUsage_NoteRelease();
   VKREncoderState *st = &enc->current;
   for (auto &stage : st->constantBuffers) {
      for (VKRBoundConstantBuffer &cb : stage) {
         if (cb.surface == surface) {
            cb = {};
         }
      }
   }
   for (VKRSurface *&so : st->soTargets) {
      if (so == surface) {
         so = nullptr;
         VKR_CommandEncoder_StreamOutTargetGone(enc);
      }
   }
   VKR_ResourceView_ForgetSurface(enc->dev->viewCache, surface);
   const uint64_t size = VKR_Surface_TotalSize(surface);
   const uint64_t lastUse = VKR_Surface_LastUse(surface);
   // Added before the test so that this surface counts too: with a 64 MB budget and 60 MB pending,
   // an 8 MB surface makes 68 MB and is waited for.
   enc->pendingDestroyBytes += size;
   if (lastUse > enc->completedSequence &&
       enc->pendingDestroyBytes <= VKR_CommandEncoder_DeferredSurfaceBudget()) {
      VKR_CommandEncoder_GetBufferForSequence(enc, lastUse)->retiredSurfaces.push_back(surface);
      return;
   }
   enc->pendingDestroyBytes -= size;
   if (!VKR_CommandEncoder_SyncToSequence(enc, lastUse, VKR_SYNC_DestroySurface)) {
      // The device is still busy at exit: the surface stays with the work
      // that uses it, which never retires.
      enc->pendingDestroyBytes += size;
      VKR_CommandEncoder_GetBufferForSequence(enc, lastUse)->retiredSurfaces.push_back(surface);
      return;
   }
   VKR_Surface_Destroy(enc->dev, surface);
}

void VKR_CommandEncoder_ReleaseView(VKRCommandEncoder *enc, VKRResourceView *view)
{
   if (view == nullptr) {
      return;
   }
   VKR_SurfaceUsage_NoteRelease();
   UnbindView(enc, view);
   VKRSurface *surface = view->surface;
   // The surface's last use stands in for the view's, which can delay the destruction but not make
   // it too early. A view without a surface gets 0 and is destroyed at once.
   uint64_t lastUse = surface != nullptr ? VKR_Surface_LastUse(surface) : 0;
   if (lastUse > enc->completedSequence) {
      VKR_CommandEncoder_GetBufferForSequence(enc, lastUse)->retiredViews.push_back(view);
   } else {
      VKR_ResourceView_Destroy(enc->dev, view);
   }
}

void VKR_CommandEncoder_RetireFramebuffer(VKRCommandEncoder *enc)
{
   VkFramebuffer fb = enc->vkFramebuffer;
   if (fb == VK_NULL_HANDLE) {
      return;
   }
   enc->vkFramebuffer = VK_NULL_HANDLE;
   // The sequence is compared first because renderPassBuffer may since have been retired and
   // reused; only while the pass is pending is it still the buffer that used this framebuffer.
   if (enc->renderPassSequence > enc->completedSequence && enc->renderPassBuffer != nullptr) {
      enc->renderPassBuffer->retiredFramebuffers.push_back(fb);
   } else {
      VK.DestroyFramebuffer(enc->dev->device, fb, VK.allocator);
   }
}

void VKR_CommandEncoder_ReleaseCopyBuffers(VKRCommandEncoder *enc, uint64_t sequence)
{
   VKRCopyBufferRing *r = &enc->copyBuffers;
   // Entries are freed from the head only, and the loop stops at the first one used after
   // `sequence`; those behind it wait for a later call.
   while (r->count > 0 && r->entries[r->head].lastUse <= sequence) {
      VKRCopyBuffer *e = &r->entries[r->head];
      VK.DestroyBuffer(enc->dev->device, e->buffer, VK.allocator);
      VKR_Memory_Free(enc->dev, &e->allocation);
      *e = {};
      r->head = (r->head + 1) % VKR_NUM_COPY_BUFFERS;
      r->count--;
   }
}

// Does nothing outside a pass, and otherwise relies on an active buffer. Transform feedback and
// the queries are dealt with while the pass is still open, because Vulkan requires what was begun
// inside a pass to be ended there.
void VKR_CommandEncoder_EndRenderPass(VKRCommandEncoder *enc)
{
   if (!enc->renderPassActive) {
      return;
   }
   VKR_CommandEncoder_PauseTransformFeedback(enc);
   VkCommandBuffer cmd = enc->activeBuffer->cmdBuffer;
   if (VKR_Query_HasActive(enc->queries)) {
      VKR_Query_SuspendActive(enc->queries, cmd, true);
   }
   if (enc->dev->ext.dynamicRendering) {
      VK.CmdEndRenderingKHR(cmd);
   } else {
      VK.CmdEndRenderPass(cmd);
   }
   // Cleared before the copy back from emulated views, so that this step sees the pass as closed.
   enc->renderPassActive = false;
   if (enc->current.numCopyBackViews != 0 || enc->current.numEmulatedUAVs != 0) {
      VKR_CommandEncoder_CopyFromEmulatedView(enc);
   }
}

void VKR_CommandEncoder_BeginQuery(VKRCommandEncoder *enc, VKRQuery *query)
{
   VKR_Query_Begin(enc->queries, query, ActiveBuffer(enc)->cmdBuffer, enc->renderPassActive);
}

void VKR_CommandEncoder_EndQuery(VKRCommandEncoder *enc, VKRQuery *query)
{
   // A query begun outside a render pass must also end outside one, so the current pass is closed
   // first.
   if (query->state == VKR_QUERY_RUNNING_OUTSIDE && enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
   VKREncodeBuffer *buf = ActiveBuffer(enc);
   VKR_Query_End(enc->queries, query, buf->cmdBuffer);
   // GetQueryResult uses this to tell whether the result needs a flush or only a wait.
   query->sequence = buf->sequence;
   if (VKR_Query_NumPendingResets(enc->queries) > VKR_QUERY_RESET_THRESHOLD) {
      // vkCmdResetQueryPool is not allowed inside a render pass.
      if (enc->renderPassActive) {
         VKR_CommandEncoder_EndRenderPass(enc);
      }
      VKR_Query_ResetPending(enc->queries, buf->cmdBuffer);
   }
}

void VKR_CommandEncoder_GetQueryResult(VKRCommandEncoder *enc, VKRQuery *query, void *result)
{
   // A query still running (a predicate read before its end) has Vulkan
   // queries in the active buffer: they are ended and submitted before the
   // wait, which would otherwise never return.
   const bool running = query->state == VKR_QUERY_RUNNING_INSIDE ||
                        query->state == VKR_QUERY_RUNNING_OUTSIDE ||
                        query->state == VKR_QUERY_SUSPENDED;
   if (enc->activeBuffer != nullptr &&
       (running || query->sequence == enc->activeBuffer->sequence)) {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Query);
   } else {
      // The query ended in a buffer that has already been submitted, so waiting for that sequence
      // is enough and the current recording goes on.
      VKR_CommandEncoder_WaitForSequence(enc, query->sequence, VKR_SYNC_Query);
   }
   VKR_Query_ReadResult(enc->queries, query, result);
}

void VKR_CommandEncoder_DestroyQuery(VKRCommandEncoder *enc, VKRQuery *query)
{
   // A running query's Vulkan query is ended in its buffer first.
   if (query->state == VKR_QUERY_RUNNING_INSIDE || query->state == VKR_QUERY_RUNNING_OUTSIDE) {
      VKR_CommandEncoder_EndQuery(enc, query);
   }
   VKR_Query_Destroy(enc->queries, query);
}

void VKR_CommandEncoder_AddShimDirty(VKRCommandEncoder *enc, uint32_t bits)
{
   enc->shimDirty |= bits;
}

const char *VKR_EnumName(uint32_t value)
{
   static char buffers[4][20];
   static uint32_t next;
   char *b = buffers[next];
   // Four buffers are used in turn, so a returned string is overwritten by the fourth call after
   // it; one log line can hold up to four names, but none should be stored.
   next = (next + 1) % 4;
   snprintf(b, 8, "0x%x", value);
   return b;
}

VKRContext *VKR_Context_Create(uint32_t id, uint32_t dx)
{
   // Zeroed memory with no constructor run, so VKRContext has to remain a type for which all
   // zeroes is a valid start. VKR_Context_Free returns it to the same pool.
   auto *c = static_cast<VKRContext *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRContext)));
   c->id = id;
   c->dx = dx;
   return c;
}

void VKR_Context_Free(VKRContext *ctx)
{
   QELMM_Free(QELMM_POOL_VULKANRENDERER, ctx);
}
