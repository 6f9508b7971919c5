// The internal vertex ring and the shim-constant surfaces on lavapipe.
#include <gtest/gtest.h>

#include <vector>

#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderConstants.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Checks where internal vertex data and shim constants land when earlier command buffers may still
// be using the memory. FenceNeverSignals replaces vkGetFenceStatus while a VKRTestProcPatch is in
// scope, so polling finds no submitted work finished and running out of room shows up as a counted
// sync. The tests read offsets, surfaces and dirty bits from the encoder's current state after
// each upload, so the order of uploads, flushes and bit resets matters.
VkResult VKAPI_PTR FenceNeverSignals(VkDevice, VkFence)
{
   return VK_NOT_READY;
}

class VkrInternalBuffers : public VkrLayerTest {};

TEST_F(VkrInternalBuffers, RingWritesPackWithinABufferAndAlignAcrossBuffers)
{
   std::vector<uint8_t> data(1000, 0x5A);
   VKRVertexInput &vi = enc->current.vertex;
   VKR_CommandEncoder_SetInternalVertexData(enc, data.data(), 1000, 20);
   EXPECT_EQ(vi.appOffsets[0], 0u);
   VKR_CommandEncoder_SetInternalVertexData(enc, data.data(), 1000, 20);
   // The first write ends at 1000, which rounds up to 1008, the next multiple of 16; the stride of
   // 20 plays no part, since 1000 is already a multiple of it.
   EXPECT_EQ(vi.appOffsets[0], 1008u);
   EXPECT_EQ(enc->current.key.vertexBindings[0].stride, 20u);
   EXPECT_EQ(enc->current.key.vertexBindingCount, 1u);
   EXPECT_EQ(vi.bindingCount, 1u);
   EXPECT_TRUE(vi.vertexBuffersDirty);
   VKR_CommandEncoder_Flush(enc);
   VKR_CommandEncoder_SetInternalVertexData(enc, data.data(), 1000, 20);
   // The second write ended at 1008 + 1000 = 2008, and 8 * 256 = 2048 is the next boundary.
   EXPECT_EQ(vi.appOffsets[0], 2048u) << "a new buffer starts at the next multiple of 256";
   const VKRInternalBuffers &in = enc->current.internal;
   EXPECT_EQ(0, memcmp(in.vertexMap + 2048, data.data(), 1000));
   EXPECT_EQ(in.vertexRing->lastUseSequence, enc->activeBuffer->sequence);
}

TEST_F(VkrInternalBuffers, ABusyQuarterCostsOneSync)
{
   VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
   std::vector<uint8_t> quarter(VKR_INTERNAL_VB_QUARTER, 1);
   const uint32_t before = enc->syncCount[VKR_SYNC_InternalVB];
   for (uint32_t q = 0; q < 4; q++) {
      // Filling a whole quarter and flushing each time ties every quarter to a command buffer of
      // its own.
      VKR_CommandEncoder_SetInternalVertexData(enc, quarter.data(), VKR_INTERNAL_VB_QUARTER, 16);
      EXPECT_EQ(enc->current.vertex.appOffsets[0], q * VKR_INTERNAL_VB_QUARTER);
      VKR_CommandEncoder_Flush(enc);
   }
   EXPECT_EQ(enc->syncCount[VKR_SYNC_InternalVB], before);
   // Quarter 0 is still in use by the first buffer.
   VKR_CommandEncoder_SetInternalVertexData(enc, quarter.data(), 64, 16);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_InternalVB], before + 1);
   EXPECT_EQ(enc->current.vertex.appOffsets[0], 0u);
   // This write stays in the quarter already waited for, so the count must not rise again.
   VKR_CommandEncoder_SetInternalVertexData(enc, quarter.data(), 64, 16);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_InternalVB], before + 1);
   EXPECT_DEATH(VKR_CommandEncoder_SetInternalVertexData(enc, quarter.data(),
                                                         VKR_INTERNAL_VB_QUARTER + 1, 16),
                "VERIFY renderers/vulkan/vkrEncoderConstants");
}

TEST_F(VkrInternalBuffers, AllFiftyConstantSurfacesBusyCostOneSyncAndReuseTheFirst)
{
   // A block of the full surface size leaves no room for a second, so each upload moves on to the
   // next surface.
   std::vector<uint8_t> block(VKR_SHIM_CONST_SURFACE_SIZE, 3);
   const uint32_t vec4s = VKR_SHIM_CONST_SURFACE_SIZE / 16;
   const uint32_t before = enc->syncCount[VKR_SYNC_InternalCB];
   VKRInternalBuffers &in = enc->current.internal;
   for (uint32_t i = 0; i < VKR_NUM_SHIM_CONST_SURFACES; i++) {
      VKR_CommandEncoder_UploadShimConstants(enc, 1, 2, vec4s, block.data());
      ASSERT_EQ(in.constInUse, static_cast<int32_t>(i));
   }
   EXPECT_EQ(enc->syncCount[VKR_SYNC_InternalCB], before);
   VKRBoundConstantBuffer &cb = enc->current.constantBuffers[1][2];
   // The literal 49 is the last index only while VKR_NUM_SHIM_CONST_SURFACES is 50.
   EXPECT_EQ(cb.surface, in.constSurfaces[49]);
   EXPECT_EQ(cb.size, VKR_SHIM_CONST_SURFACE_SIZE);
   // Cleared so that bit 1, for stage 1, can only come from the upload that wraps to surface 0.
   enc->current.descSetDirty = 0;
   {
      // Nothing retires while the flush polls, so the wait is a real one.
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      VKR_CommandEncoder_UploadShimConstants(enc, 1, 2, vec4s, block.data());
   }
   EXPECT_EQ(enc->syncCount[VKR_SYNC_InternalCB], before + 1);
   EXPECT_EQ(in.constInUse, 0);
   EXPECT_EQ(cb.surface, in.constSurfaces[0]);
   EXPECT_NE(enc->current.descSetDirty & 0x2u, 0u);

   // A small block then packs into the surface at the uniform-buffer alignment.
   VKR_CommandEncoder_Flush(enc);
   VKR_CommandEncoder_WaitForSequence(enc, VKR_CommandEncoder_LastSequence(enc), VKR_SYNC_QEL);
   VKR_CommandEncoder_UploadShimConstants(enc, 1, 2, 1, block.data());
   const uint32_t first = cb.offset;
   enc->current.dynOffsetDirty = 0;
   VKR_CommandEncoder_UploadShimConstants(enc, 1, 2, 1, block.data());
   const uint32_t align =
      static_cast<uint32_t>(dev->props.limits.minUniformBufferOffsetAlignment);
   // One vec4 takes 16 bytes, so an alignment of 64 moves the offset by 64 and an alignment of 4
   // by 16.
   EXPECT_EQ(cb.offset, first + std::max(align, 16u));
   EXPECT_EQ(enc->current.dynOffsetDirty, 0x2u) << "only the offset moved";
}

}  // namespace
