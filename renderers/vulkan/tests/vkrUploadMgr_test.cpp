// The upload manager: aligned bump allocation into a host-visible buffer,
// the bytes land where the offsets say, and a miss unmaps the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrUploadMgr.h"

namespace {

// Tests a bump allocator that hands out aligned offsets from one fixed-size target. Reserving
// works without a device or a real buffer; uploading is tried on a host-visible buffer whose bytes
// are read back. A manager has to be initialised with a target first, and its mapping stays open
// across uploads until a request no longer fits.
TEST(VkrUploadMgr, ReserveAligns)
{
   VKRUploadTarget t{VK_NULL_HANDLE, nullptr, 256, 0};
   VKRUploadManager m{};
   VKRUploadTarget *got = nullptr;
   uint32_t offset = 99;
   EXPECT_FALSE(VKR_UploadMgr_Reserve(&m, 4, &got, &offset));  // no target
   VKR_UploadMgr_Init(&m, nullptr, &t, 64);
   ASSERT_TRUE(VKR_UploadMgr_Reserve(&m, 10, &got, &offset));
   EXPECT_EQ(offset, 0u);
   EXPECT_EQ(got, &t);
   // The first 10 bytes round up to 64; 64 + 128 = 192 is already aligned, and 192 + 64 fills all
   // 256 bytes.
   ASSERT_TRUE(VKR_UploadMgr_Reserve(&m, 128, &got, &offset));
   EXPECT_EQ(offset, 64u);
   ASSERT_TRUE(VKR_UploadMgr_Reserve(&m, 64, &got, &offset));
   EXPECT_EQ(offset, 192u);
   EXPECT_FALSE(VKR_UploadMgr_Reserve(&m, 1, &got, &offset));
   // In 32 bits, 256 + 0xFFFFFFFF wraps to 255 and would seem to fit.
   EXPECT_FALSE(VKR_UploadMgr_Reserve(&m, 0xFFFFFFFFu, &got, &offset));
}

using VkrUploadMgrDevice = VkrDeviceTest;

TEST_F(VkrUploadMgrDevice, MissUnmapsTheBuffer)
{
   VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = 256;
   bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
   VkBuffer buffer;
   ASSERT_EQ(VK.CreateBuffer(dev->device, &bi, VK.allocator, &buffer), VK_SUCCESS);
   VKRMemoryAllocation alloc{};
   VkMemoryPropertyFlags flags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
   ASSERT_EQ(VKR_Memory_Alloc(dev, buffer, VK_NULL_HANDLE, true, nullptr, &flags, &alloc), 0);
   ASSERT_EQ(VK.BindBufferMemory(dev->device, buffer, alloc.memory, alloc.offset), VK_SUCCESS);
   VKRUploadTarget t{buffer, &alloc, 256, flags};
   VKRUploadManager m{};
   VKR_UploadMgr_Init(&m, dev, &t, 64);
   std::vector<uint8_t> a(100, 0x11), b(100, 0x22);
   VKRUploadTarget *got;
   uint32_t oa, ob, oc;
   ASSERT_TRUE(VKR_UploadMgr_Upload(&m, a.data(), 100, &got, &oa));
   ASSERT_TRUE(VKR_UploadMgr_Upload(&m, b.data(), 100, &got, &ob));
   EXPECT_EQ(oa, 0u);
   EXPECT_EQ(ob, 128u);
   EXPECT_NE(m.mapping, nullptr);
   // The second upload ends at 228, which rounds up to 256, so nothing is left.
   EXPECT_FALSE(VKR_UploadMgr_Upload(&m, a.data(), 100, &got, &oc));
   EXPECT_EQ(m.mapping, nullptr);
   EXPECT_EQ(alloc.mapped, nullptr);  // own memory: unmapped
   // Mapped again because the miss dropped the mapping; the bytes must have outlived it.
   auto *p = static_cast<uint8_t *>(VKR_Memory_Map(dev, &alloc));
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(memcmp(p, a.data(), 100), 0);
   EXPECT_EQ(memcmp(p + 128, b.data(), 100), 0);
   VKR_Memory_Unmap(dev, &alloc);
   VKR_Memory_Free(dev, &alloc);
   VK.DestroyBuffer(dev->device, buffer, VK.allocator);
}

}  // namespace
