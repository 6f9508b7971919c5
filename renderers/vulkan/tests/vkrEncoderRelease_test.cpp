// Deferred release (samplers, shaders, views, framebuffers, temporary copy
// buffers), the buffer that covers a sequence, the surface budget and the
// query hooks, on lavapipe under validation.
#include <gtest/gtest.h>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderResources.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Replaces vkGetFenceStatus through VKRTestProcPatch, so a poll finds every submitted buffer
// unfinished. Waiting for a sequence still retires buffers, which lets a test decide by its own
// waits when something completes.
VkResult VKAPI_PTR FenceNeverSignals(VkDevice, VkFence)
{
   return VK_NOT_READY;
}

class VkrEncoderRelease : public VkrLayerTest {
 protected:
   // Submits an empty buffer and returns its sequence.
   uint64_t Submit() { return VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE); }
   // Returns the buffer being encoded, beginning one if there is none, so that a test can stamp a
   // resource with a sequence that has not been submitted yet.
   VKREncodeBuffer *Active()
   {
      return enc->activeBuffer != nullptr ? enc->activeBuffer : VKR_CommandEncoder_GetEncodeBuffer(enc);
   }
   // Makes a distinct non-null address for setters that store and compare pointers; 2 gives
   // 0x2000. Nothing lives there, so the result must not be dereferenced.
   template <typename T>
   static T *Fake(uintptr_t n)
   {
      return reinterpret_cast<T *>(0x1000 * n);
   }
};

// The budget is the configured number of megabytes times 2^20, with negative settings taken as 0.
// 4096 MB is 2^32 bytes, which would wrap to 0 in 32 bits, and INT32_MIN must give 0 rather than a
// huge unsigned value.
TEST_F(VkrEncoderRelease, TheSurfaceBudgetIsSixtyFourBitAndNeverNegative)
{
   struct Case {
      int32_t mb;
      uint64_t bytes;
   } const cases[] = {
      {32, 32ull << 20},
      {0, 0},
      {-1, 0},
      {INT32_MIN, 0},
      {0x7FFFFFFF, 0x7FFFFFFFull << 20},
      {4096, 4096ull << 20},
   };
   for (const Case &c : cases) {
      QELConfig.qel_vk_gpuSurfaceMemOvercommitMB = c.mb;
      EXPECT_EQ(VKR_CommandEncoder_DeferredSurfaceBudget(), c.bytes) << c.mb;
   }
}

// A sequence maps to its own buffer while that one is in flight and to the active buffer when it
// is newer than all submitted ones.
TEST_F(VkrEncoderRelease, TheBufferThatCoversASequence)
{
   // Without the patch a poll could retire a and b as soon as lavapipe finishes them, and the
   // lookups below would no longer find them in flight.
   VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
   uint64_t a = Submit();
   uint64_t b = Submit();
   VKREncodeBuffer *active = VKR_CommandEncoder_GetEncodeBuffer(enc);
   ASSERT_EQ(active->sequence, b + 1);
   EXPECT_EQ(VKR_CommandEncoder_GetBufferForSequence(enc, b + 1), active);
   // Sequence b + 7 has not been handed out yet; the active buffer is the newest there is, so it
   // answers for it.
   EXPECT_EQ(VKR_CommandEncoder_GetBufferForSequence(enc, b + 7), active);
   EXPECT_EQ(VKR_CommandEncoder_GetBufferForSequence(enc, b)->sequence, b);
   EXPECT_EQ(VKR_CommandEncoder_GetBufferForSequence(enc, a)->sequence, a);
   // Older than anything in flight: the oldest in flight covers it.
   EXPECT_EQ(VKR_CommandEncoder_GetBufferForSequence(enc, a - 1)->sequence, a);
   VKR_CommandEncoder_Flush(enc);
   // Completing b + 1 also completes a and b, which were submitted before it, so no buffer is left
   // in flight.
   VKR_CommandEncoder_WaitForSequence(enc, b + 1, VKR_SYNC_QEL);
   // Nothing in flight and none active: a buffer is begun.
   ASSERT_FALSE(VKR_CommandEncoder_IsEncoding(enc));
   VKREncodeBuffer *begun = VKR_CommandEncoder_GetBufferForSequence(enc, a);
   EXPECT_TRUE(VKR_CommandEncoder_IsEncoding(enc));
   // The new buffer takes the next number, b + 2, although the lookup asked for the long completed
   // a.
   EXPECT_EQ(begun->sequence, b + 2);
}

TEST_F(VkrEncoderRelease, ASamplerOrShaderReleasedWithoutABufferBeginsOne)
{
   // Submits what may be open, since the release below has to begin a buffer itself to have
   // somewhere to park the sampler.
   VKR_CommandEncoder_Flush(enc);
   ASSERT_FALSE(VKR_CommandEncoder_IsEncoding(enc));
   Shim3DSamplerDesc desc{};
   desc.addressU = desc.addressV = desc.addressW = 1;
   desc.magFilter = desc.minFilter = 1;
   desc.maxAnisotropy = 1;
   VKRSampler *sampler = VKR_Sampler_Create(dev, &desc);
   // Taken with the new sampler already counted, so its destruction shows as live - 1.
   const uint32_t live = dev->numSamplers;
   VKREncoderState &st = enc->current;
   // Three bound samplers make slots 0 to 2 valid in stage 1, so slot 2 is the last one the
   // release has to look at.
   st.numSamplers[1] = 3;
   st.samplers[1][2] = sampler;
   st.samplers[4][0] = sampler; // outside the stage's bound count: left alone
   VKR_CommandEncoder_ReleaseSampler(enc, sampler);
   ASSERT_TRUE(VKR_CommandEncoder_IsEncoding(enc));
   EXPECT_EQ(st.samplers[1][2], nullptr);
   EXPECT_EQ(st.samplers[4][0], sampler);
   // Parked on the buffer instead of destroyed, because commands already recorded may still refer
   // to the sampler until that buffer completes.
   EXPECT_EQ(enc->activeBuffer->retiredSamplers, std::vector<VKRSampler *>{sampler});
   // The release leaves this slot as it is, and the sync below destroys the sampler it names, so
   // the pointer is removed by hand.
   st.samplers[4][0] = nullptr;
   // Released when its buffer completes.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   EXPECT_EQ(dev->numSamplers, live - 1);

   VKR_CommandEncoder_Flush(enc);
   VKRShader *shader = VKR_Shader_CreateFromText(dev, 0, 2, "VERT DCL OUT[0], POSITION 0: END");
   ASSERT_NE(shader, nullptr);
   VKR_CommandEncoder_ReleaseShader(enc, shader);
   // Read after the release but before the buffer completes, so the shader's two records are still
   // included and the sync lowers the count by 2.
   const uint64_t shaderRecords = QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER);
   ASSERT_TRUE(VKR_CommandEncoder_IsEncoding(enc));
   EXPECT_EQ(enc->activeBuffer->retiredShaders, std::vector<VKRShader *>{shader});

   // Released when its buffer completes.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   // The shader and its program copy are gone.
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER), shaderRecords - 2);
}

TEST_F(VkrEncoderRelease, AReleasedAttachmentViewIsUnboundEverywhere)
{
   // A view without Vulkan object (no surface).
   Shim3DViewDesc desc{};
   desc.kind = VKR_VIEW_RT;
   desc.dimension = SHIM3D_DIM_2D;
   // The view has no surface and no Vulkan object, so its single pool record is what shows whether
   // it is alive.
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER);
   VKRResourceView *view = VKR_ResourceView_Create(dev, nullptr, &desc, false);
   ASSERT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER), before + 1);
   VKREncoderState &st = enc->current;
   // The view is planted directly in the state, without the setters, at four kinds of binding. UAV
   // slot 63 is the last one, so a scan that stops a slot early fails here.
   st.renderTargets[2] = view;
   st.key.colorFormats[2] = 37;
   st.shaderResources[1][5] = view;
   st.resolvedResources[1][5] = view;
   st.uavs[63] = view;
   // Cleared so that the marks checked for these three fields can come from the release alone.
   enc->shimDirty = 0;
   st.framebufferDirty = false;
   st.descSetDirty = 0;
   VKR_CommandEncoder_ReleaseView(enc, view);
   EXPECT_EQ(st.renderTargets[2], nullptr);
   // The color format in the pipeline key has to go with its target, or the next pipeline would be
   // built for an attachment that is no longer bound.
   EXPECT_EQ(st.key.colorFormats[2], 0u);
   EXPECT_EQ(st.shaderResources[1][5], nullptr);
   EXPECT_EQ(st.resolvedResources[1][5], nullptr);
   EXPECT_EQ(st.uavs[63], nullptr);
   EXPECT_EQ(enc->shimDirty, uint32_t(VKR_SHIMDIRTY_RENDER_TARGETS));
   EXPECT_TRUE(st.framebufferDirty);
   EXPECT_TRUE(st.pipelineKeyDirty);
   // Six bits, one for each stage: a UAV is visible to every stage, so unbinding one makes all
   // descriptor sets stale.
   EXPECT_EQ(st.descSetDirty, 0x3Fu);
   // Its surface's last use is complete: destroyed at once.
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_VULKANRENDERER), before);
}

TEST_F(VkrEncoderRelease, AFramebufferGoesWithTheBufferThatBeganTheRenderPass)
{
   VkRenderPassCreateInfo rpi{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
   // A subpass without attachments is enough here, and it lets the framebuffers be created without
   // image views.
   VkSubpassDescription sub{};
   sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   rpi.subpassCount = 1;
   rpi.pSubpasses = &sub;
   VkRenderPass rp;
   ASSERT_EQ(VK.CreateRenderPass(dev->device, &rpi, VK.allocator, &rp), VK_SUCCESS);
   // Each call creates a separate 16x16 framebuffer for the same render pass; the encoder takes
   // over its destruction once the handle is in enc->vkFramebuffer.
   auto make = [&] {
      VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = rp;
      fi.width = fi.height = 16;
      fi.layers = 1;
      VkFramebuffer fb;
      EXPECT_EQ(VK.CreateFramebuffer(dev->device, &fi, VK.allocator, &fb), VK_SUCCESS);
      return fb;
   };

   VKREncodeBuffer *buf = Active();
   enc->vkFramebuffer = make();
   // Set by hand as if a render pass had begun in this buffer. The retirement parks the
   // framebuffer there while that sequence is incomplete.
   enc->renderPassBuffer = buf;
   enc->renderPassSequence = buf->sequence;
   VkFramebuffer fb = enc->vkFramebuffer;
   VKR_CommandEncoder_RetireFramebuffer(enc);
   EXPECT_EQ(enc->vkFramebuffer, VK_NULL_HANDLE);
   EXPECT_EQ(buf->retiredFramebuffers, std::vector<VkFramebuffer>{fb});
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   EXPECT_TRUE(buf->retiredFramebuffers.empty());

   // The render pass's buffer has completed: destroyed at once. (A leak or a
   // double destruction is a validation error.)
   enc->vkFramebuffer = make();
   // renderPassSequence still names the buffer completed by the sync above, so there is nothing
   // left to wait for and no list to join.
   VKR_CommandEncoder_RetireFramebuffer(enc);
   EXPECT_EQ(enc->vkFramebuffer, VK_NULL_HANDLE);
   VKR_CommandEncoder_RetireFramebuffer(enc); // none held: nothing
   VK.DestroyRenderPass(dev->device, rp, VK.allocator);
}

// A copy buffer is freed once the completed sequence reaches its last use plus 30: last used at 0,
// it survives 29 and goes at 30.
TEST_F(VkrEncoderRelease, CopyBuffersLiveThirtySequencesAfterTheirLastUse)
{
   VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = 4096;
   bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   // The entry is filled by hand, with real Vulkan objects, because the encoder's own retirement
   // destroys the buffer and validation watches it.
   VKRCopyBuffer &e = enc->copyBuffers.entries[0];
   ASSERT_EQ(VK.CreateBuffer(dev->device, &bi, VK.allocator, &e.buffer), VK_SUCCESS);
   VkMemoryPropertyFlags flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   ASSERT_EQ(VKR_Memory_Alloc(dev, e.buffer, VK_NULL_HANDLE, false, nullptr, &flags, &e.allocation),
             0);
   VK.BindBufferMemory(dev->device, e.buffer, e.allocation.memory, e.allocation.offset);
   e.size = 4096;
   e.lastUse = 0;
   // The entries form a queue: head is the oldest one and count the number in use. Freeing entry 0
   // therefore moves head to 1 and brings count to 0.
   enc->copyBuffers.head = 0;
   enc->copyBuffers.count = 1;

   uint64_t s = VKR_CommandEncoder_Flush(enc);
   // Empty submissions advance the counter to exactly 29; the fixture must not have used more
   // sequences than that before.
   while (s < 29) {
      s = Submit();
   }
   VKR_CommandEncoder_WaitForSequence(enc, 29, VKR_SYNC_QEL);
   ASSERT_EQ(enc->completedSequence, 29u);
   EXPECT_EQ(enc->copyBuffers.count, 1u) << "sequence 29 frees none";
   s = Submit();
   ASSERT_EQ(s, 30u);
   VKR_CommandEncoder_WaitForSequence(enc, 30, VKR_SYNC_QEL);
   EXPECT_EQ(enc->copyBuffers.count, 0u) << "sequence 30 frees the one last used at 0";
   EXPECT_EQ(enc->copyBuffers.head, 1u);
   EXPECT_EQ(enc->copyBuffers.entries[0].buffer, VK_NULL_HANDLE);
}

class VkrEncoderSurfaces : public VkrEncoderRelease {
 protected:
   // Creates a buffer surface whose width is its size in bytes, with all other extents 1.
   // EXPECT_NE doesn't stop the test, so callers check for null themselves before handing the
   // surface to ReleaseSurface.
   VKRSurface *Buffer(uint32_t size, uint32_t bind = QEL3D_SURFACE_BIND_CONSTANT_BUFFER)
   {
      VKRSurfaceDesc d{};
      d.sid = 7;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.usage = QEL3D_SURFACE_USAGE_DEFAULT;
      d.bindFlags = static_cast<uint16_t>(bind);
      d.mipLevels = 1;
      d.sampleCount = 1;
      d.width = size;
      d.height = d.depth = d.arraySize = 1;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      EXPECT_NE(s, nullptr);
      return s;
   }
};

TEST_F(VkrEncoderSurfaces, ASurfaceWhoseLastUseCompletedGoesAtOnce)
{
   VKRSurface *s = Buffer(65536, QEL3D_SURFACE_BIND_CONSTANT_BUFFER | QEL3D_SURFACE_BIND_STREAM_OUTPUT);
   ASSERT_NE(s, nullptr);
   VKREncoderState &st = enc->current;
   // Planted in two kinds of binding, a constant buffer and a stream-output target, both of which
   // the release has to clear before the surface goes away.
   st.constantBuffers[2][15] = {s, 256, 1024};
   st.soTargets[3] = s;
   // The last use is a submitted sequence, and the wait below turns it into a completed one, the
   // condition for freeing without deferral.
   s->lastUseSequence = VKR_CommandEncoder_Flush(enc);
   VKR_CommandEncoder_WaitForSequence(enc, s->lastUseSequence, VKR_SYNC_QEL);
   const uint64_t bytes = dev->logicalBytes;
   // Waits are counted by reason, so an unchanged count shows that the release did not block.
   uint32_t waits = enc->syncCount[VKR_SYNC_DestroySurface];
   VKR_CommandEncoder_ReleaseSurface(enc, s);
   EXPECT_LT(dev->logicalBytes, bytes) << "its memory is freed now";
   EXPECT_EQ(enc->pendingDestroyBytes, 0u);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_DestroySurface], waits);
   EXPECT_EQ(st.constantBuffers[2][15].surface, nullptr);
   EXPECT_EQ(st.constantBuffers[2][15].size, 0u);
   EXPECT_EQ(st.soTargets[3], nullptr);
}

TEST_F(VkrEncoderSurfaces, AStillUsedSurfaceWaitsWithItsBufferWithinTheBudget)
{
   VKRSurface *s = Buffer(65536);
   ASSERT_NE(s, nullptr);
   VKREncodeBuffer *buf = Active();
   // The last use is the buffer still being encoded, so the surface cannot be freed yet. It fits
   // the budget and is parked on that buffer.
   s->lastUseSequence = buf->sequence;
   // Read before the release, since the surface must not be touched once it may be destroyed.
   const uint64_t size = VKR_Surface_TotalSize(s);
   ASSERT_GT(size, 0u);
   const uint64_t bytes = dev->logicalBytes;
   VKR_CommandEncoder_ReleaseSurface(enc, s);
   EXPECT_EQ(enc->pendingDestroyBytes, size);
   EXPECT_EQ(buf->retiredSurfaces, std::vector<VKRSurface *>{s});
   EXPECT_EQ(dev->logicalBytes, bytes);
   // Submits the buffer and waits for it; its retirement destroys the surface and takes its size
   // off the pending bytes again.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   EXPECT_EQ(enc->pendingDestroyBytes, 0u);
   EXPECT_LT(dev->logicalBytes, bytes);
}

TEST_F(VkrEncoderSurfaces, OneOverTheBudgetIsWaitedForAndLeavesThePendingBytes)
{
   // Fences read as unsignalled while polling: lavapipe may finish the buffer
   // before the flush polls, which would retire it there and leave the
   // counted wait nothing to wait for.
   VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
   QELConfig.qel_vk_gpuSurfaceMemOvercommitMB = 1;
   VKRSurface *small = Buffer(4096);
   // 2 MiB exceeds the budget of 1 MiB by itself, whatever is already pending, while the 4096-byte
   // surface fits and is deferred.
   VKRSurface *big = Buffer(2 << 20);
   ASSERT_NE(small, nullptr);
   ASSERT_NE(big, nullptr);
   VKREncodeBuffer *buf = Active();
   small->lastUseSequence = big->lastUseSequence = buf->sequence;
   VKR_CommandEncoder_ReleaseSurface(enc, small);
   const uint64_t pending = enc->pendingDestroyBytes;
   ASSERT_GT(pending, 0u);
   uint32_t waits = enc->syncCount[VKR_SYNC_DestroySurface];
   const uint64_t bytes = dev->logicalBytes;
   const uint64_t bigSize = VKR_Surface_TotalSize(big);
   {
      // Nothing retires while the flush polls, so the wait is a real one.
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      // Over the budget, so the release submits the active buffer, waits for it and destroys the
      // surface instead of parking it.
      VKR_CommandEncoder_ReleaseSurface(enc, big);
   }
   EXPECT_EQ(enc->syncCount[VKR_SYNC_DestroySurface], waits + 1);
   EXPECT_EQ(dev->logicalBytes, bytes - bigSize - pending) << "both destroyed now";
   // The wait retired the buffer holding the small one too.
   EXPECT_EQ(enc->pendingDestroyBytes, 0u);
   EXPECT_TRUE(VKR_CommandEncoder_HasSequencePassed(enc, buf->sequence, false));
}

TEST_F(VkrEncoderSurfaces, ANegativeBudgetDefersNothing)
{
   // Fences read as unsignalled while polling: lavapipe may finish the buffer
   // before the flush polls, which would retire it there and leave the
   // counted wait nothing to wait for.
   VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
   // A negative setting counts as 0 bytes, so even a 4096-byte surface is over the budget and has
   // to be waited for.
   QELConfig.qel_vk_gpuSurfaceMemOvercommitMB = -5;
   VKRSurface *s = Buffer(4096);
   ASSERT_NE(s, nullptr);
   VKREncodeBuffer *buf = Active();
   s->lastUseSequence = buf->sequence;
   uint32_t waits = enc->syncCount[VKR_SYNC_DestroySurface];
   {
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      VKR_CommandEncoder_ReleaseSurface(enc, s);
   }
   EXPECT_EQ(enc->syncCount[VKR_SYNC_DestroySurface], waits + 1);
   EXPECT_EQ(enc->pendingDestroyBytes, 0u);
   EXPECT_TRUE(buf->retiredSurfaces.empty());
}

class VkrEncoderQuery : public VkrEncoderRelease {};

TEST_F(VkrEncoderQuery, EndStampsTheSequenceAndReadingWaitsForIt)
{
   const uint32_t initial = 0;
   uint32_t id = 0;
   VKRQuery *q = VKR_Query_Create(dev, VKR_QT_OCCLUSION, 0, 0, const_cast<uint32_t *>(&initial),
                                  &id);
   ASSERT_NE(q, nullptr);
   // Leaves no buffer active, so that beginning the query has to open one.
   VKR_CommandEncoder_Flush(enc);
   ClearCalls();
   VKR_CommandEncoder_BeginQuery(enc, q);
   EXPECT_TRUE(Calls().empty()) << "no Vulkan query begins before a draw";
   ASSERT_TRUE(VKR_CommandEncoder_IsEncoding(enc)) << "begun in a new buffer";
   uint64_t seq = enc->activeBuffer->sequence;
   // Ending stamps the query with the sequence of the active buffer; a later read compares that
   // stamp with what has completed.
   VKR_CommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(q->sequence, seq);
   EXPECT_EQ(q->state, VKR_QUERY_ENDED);

   // Ended in the active buffer: reading submits it and waits.
   ClearCalls();
   uint32_t waits = enc->syncCount[VKR_SYNC_Query];
   uint8_t result[8];
   {
      // Keeps the submission's own poll from retiring the buffer, so that the read has to wait and
      // the counter moves by exactly 1.
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      VKR_CommandEncoder_GetQueryResult(enc, q, result);
   }
   EXPECT_EQ(Calls(), std::vector<std::string>{"vkQueueSubmit"});
   EXPECT_EQ(enc->syncCount[VKR_SYNC_Query], waits + 1);
   EXPECT_TRUE(VKR_CommandEncoder_HasSequencePassed(enc, seq, false));

   // Ended in a buffer already complete: no submission, no wait.
   VKR_CommandEncoder_GetEncodeBuffer(enc);
   ClearCalls();
   VKR_CommandEncoder_GetQueryResult(enc, q, result);
   EXPECT_TRUE(Calls().empty());
   EXPECT_EQ(enc->syncCount[VKR_SYNC_Query], waits + 1);
   // The unrelated buffer opened above stays active: a read of a completed query must not submit
   // work that it doesn't depend on.
   EXPECT_TRUE(VKR_CommandEncoder_IsEncoding(enc));

   VKR_CommandEncoder_DestroyQuery(enc, q);
}

}  // namespace

namespace {

class VkrEncoderResources : public VkrEncoderRelease {};

// EXPECT_DEATH runs its statement in a child process, so a failed check there leaves this test's
// encoder untouched.
TEST_F(VkrEncoderResources, SamplerAndUAVRangesAreChecked)
{
   VKRResourceView *views[VKR_MAX_UAVS] = {};
   VKRSampler *samplers[17] = {};
   // 17 samplers are one more than a stage takes.
   EXPECT_DEATH(VKR_CommandEncoder_SetShaderResources(enc, 1, 0, views, 17, samplers),
                "VERIFY renderers/vulkan/vkrEncoderResources");
   // The two numbers are the end and the start of the slot range, so 3 and 4 describe a range that
   // ends before it starts.
   EXPECT_DEATH(VKR_CommandEncoder_SetUAVs(enc, 3, 4, views),
                "VERIFY renderers/vulkan/vkrEncoderResources");
   // An end of 65 lies one past the 64 UAV slots.
   EXPECT_DEATH(VKR_CommandEncoder_SetUAVs(enc, 65, 0, views),
                "VERIFY renderers/vulkan/vkrEncoderResources");
   VKR_CommandEncoder_SetUAVs(enc, 64, 0, views); // the whole range is fine
}

TEST_F(VkrEncoderResources, BindingMarksTheSets)
{
   VKRResourceView a{}, b{};
   // The slot has to be set explicitly, because a zeroed view would name YCbCr slot 0 instead of
   // none.
   a.ycbcrSlot = b.ycbcrSlot = VKR_YCBCR_NONE;
   VKRResourceView *views[2] = {&a, &b};
   VKRSampler *samplers[2] = {Fake<VKRSampler>(1), Fake<VKRSampler>(2)};
   VKREncoderState &st = enc->current;
   st.descSetDirty = 0;
   EXPECT_TRUE(VKR_CommandEncoder_SetShaderResources(enc, 2, 2, views, 2, samplers));
   // Bit 2 stands for stage 2; binding shader resources marks the set of that stage alone.
   EXPECT_EQ(st.descSetDirty, 0x4u);
   st.descSetDirty = 0;
   // Identical views and samplers report no change and mark nothing, which spares a descriptor set
   // update.
   EXPECT_FALSE(VKR_CommandEncoder_SetShaderResources(enc, 2, 2, views, 2, samplers));
   EXPECT_EQ(st.descSetDirty, 0u);
   // Fewer samplers clear the slots above.
   EXPECT_TRUE(VKR_CommandEncoder_SetShaderResources(enc, 2, 2, views, 1, samplers));
   EXPECT_EQ(st.samplers[2][1], nullptr);
   EXPECT_EQ(st.numSamplers[2], 1u);

   // UAVs: the same views at another start slot mark every stage.
   VKRResourceView *uavs[2] = {&a, nullptr};
   st.descSetDirty = 0;
   // End 3 and start 1 describe two slots, matching the two array elements.
   VKR_CommandEncoder_SetUAVs(enc, 3, 1, uavs);
   EXPECT_EQ(st.descSetDirty, 0x3Fu);
   // The end is counted from the start slot and leaves out trailing nulls: view a is element 0, so
   // the end is 1.
   EXPECT_EQ(st.uavSlotEnd, 1u);
   st.descSetDirty = 0;
   VKR_CommandEncoder_SetUAVs(enc, 3, 1, uavs);
   EXPECT_EQ(st.descSetDirty, 0u);
   VKR_CommandEncoder_SetUAVs(enc, 4, 2, uavs);
   EXPECT_EQ(st.descSetDirty, 0x3Fu);
   EXPECT_EQ(st.uavStartSlot, 2u);
   VKRResourceView *none[1] = {nullptr};
   VKR_CommandEncoder_SetUAVs(enc, 1, 0, none);
}

}  // namespace
