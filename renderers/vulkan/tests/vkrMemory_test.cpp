// GPU memory heaps: the type choice over plain records, sharing of heaps,
// allocations of their own, mapping and the statistics.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrMemory.h"
#include "tools/vktestlayer/vkTestLayer.h"

namespace {

// Checks how GPU memory is chosen, shared, mapped and counted. The parameterized cases run the
// type choice over made-up property lists without a device. The device tests go through the test
// layer and compare its counts of driver calls with the device's own counters, taking a snapshot
// first because the encoder already holds memory. The fixture keeps the buffers and images its
// helpers make and destroys them in TearDown, while each test frees its own memory allocations.
constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// The position in types is the memory type's index, and bit i of allowed permits type i, so 0x2
// leaves index 1 alone. The expected value is the chosen index, or -1 when no permitted type has
// the wished properties.
struct TypeCase {
   const char *name;
   std::vector<VkMemoryPropertyFlags> types;
   uint32_t allowed;
   VkMemoryPropertyFlags wish;
   int32_t expected;
};

class VkrMemoryType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(VkrMemoryType, Choice)
{
   const TypeCase &c = GetParam();
   VkPhysicalDeviceMemoryProperties p{};
   p.memoryTypeCount = static_cast<uint32_t>(c.types.size());
   for (size_t i = 0; i < c.types.size(); i++) {
      p.memoryTypes[i].propertyFlags = c.types[i];
   }
   EXPECT_EQ(VKR_Memory_ChooseType(&p, c.allowed, c.wish), c.expected);
}

// In the first case both types are host visible, but type 0 is also device local, so the exact
// match at index 1 wins over the lower index. In the second neither is exact, and the coherent
// type 1 is preferred to the cached type 0. In the third the cached type is the only one that is
// host visible, so index 0 is taken after all.
INSTANTIATE_TEST_SUITE_P(
   Cases, VkrMemoryType,
   ::testing::Values(
      TypeCase{"ExactBeatsEarlierSuperset", {DL | HV, HV}, 0x3, HV, 1},
      TypeCase{"CachedOnlyWhenNothingElse", {HV | CA, HV | HC}, 0x3, HV, 1},
      TypeCase{"CachedTakenWhenAlone", {HV | CA, DL}, 0x3, HV, 0},
      TypeCase{"CachedWishedIsExact", {HV | HC, HV | CA}, 0x3, HV | CA, 1},
      TypeCase{"DisallowedTypesAreSkipped", {HV, HV | HC}, 0x2, HV, 1},
      TypeCase{"NoMatch", {DL}, 0x1, HV, -1},
      TypeCase{"SupersetWithoutCached", {DL | HV | HC}, 0x1, HV, 0}),
   [](const auto &info) { return std::string(info.param.name); });

class VkrMemory : public VkrDeviceTest {
 protected:
   // Through the test layer, which counts the driver calls.
   void Configure() override
   {
      // This replaces the loader's default search for explicit layers, so the test layer's
      // directory is the one place searched.
      setenv("VK_LAYER_PATH", VKR_TEST_LAYER_DIR, 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_CORVEL_test", 1);
   }
   VkTestLayerCounts Counts()
   {
      // The counts are returned by value, so a snapshot taken before a step stays as it was. It is
      // all zero if the layer or its getter is not found.
      VkTestLayerCounts c{};
      void *layer = dlopen(VKR_TEST_LAYER_DIR "/libVkLayer_corvel_test.so", RTLD_NOW | RTLD_NOLOAD);
      EXPECT_NE(layer, nullptr) << "the test layer is not loaded";
      if (layer != nullptr) {
         auto get = reinterpret_cast<VkTestLayer_GetCountsFn>(dlsym(layer, "VkTestLayer_GetCounts"));
         EXPECT_NE(get, nullptr);
         if (get != nullptr) {
            get(&c);
         }
         dlclose(layer);
      }
      return c;
   }
   VkBuffer Buffer(uint64_t size)
   {
      VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      VkBuffer b;
      EXPECT_EQ(VK.CreateBuffer(dev->device, &bi, VK.allocator, &b), VK_SUCCESS);
      // Buffers are remembered in the order they were made, which lets a test reach its first one
      // as buffers_[0]. No memory is bound here.
      buffers_.push_back(b);
      return b;
   }
   VkImage Image(uint32_t w, uint32_t h)
   {
      VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = VK_FORMAT_R8G8B8A8_UNORM;
      ii.extent = {w, h, 1};
      ii.mipLevels = 1;
      ii.arrayLayers = 1;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      VkImage im;
      EXPECT_EQ(VK.CreateImage(dev->device, &ii, VK.allocator, &im), VK_SUCCESS);
      images_.push_back(im);
      return im;
   }
   void TearDown() override
   {
      // These need the live device, so they go before the base teardown. Their memory may already
      // be freed by then, which Vulkan allows for a buffer or image that is only going to be
      // destroyed.
      for (VkBuffer b : buffers_) {
         VK.DestroyBuffer(dev->device, b, VK.allocator);
      }
      for (VkImage i : images_) {
         VK.DestroyImage(dev->device, i, VK.allocator);
      }
      VkrDeviceTest::TearDown();
      unsetenv("VK_INSTANCE_LAYERS");
      unsetenv("VK_LAYER_PATH");
   }
   std::vector<VkBuffer> buffers_;
   std::vector<VkImage> images_;
};

TEST_F(VkrMemory, TwoSmallBuffersShareOneHeapFreedTogether)
{
   uint32_t physical = dev->physicalAllocs;
   uint32_t logical = dev->logicalAllocs;  // the encoder's staging ring
   VkTestLayerCounts before = Counts();
   VKRMemoryAllocation a, b;
   VkMemoryPropertyFlags fa = HV, fb = HV;
   // The first 1 MiB buffer brings a new heap, and the second finds room in it: two logical
   // allocations for one driver allocation.
   ASSERT_EQ(VKR_Memory_Alloc(dev, Buffer(1 << 20), VK_NULL_HANDLE, false, nullptr, &fa, &a), 0);
   ASSERT_EQ(VKR_Memory_Alloc(dev, Buffer(1 << 20), VK_NULL_HANDLE, false, nullptr, &fb, &b), 0);
   EXPECT_EQ(Counts().allocateMemory, before.allocateMemory + 1);
   EXPECT_TRUE(fa & HV);
   EXPECT_NE(a.heap, nullptr);
   EXPECT_EQ(a.heap, b.heap);
   EXPECT_EQ(a.memory, b.memory);
   EXPECT_NE(a.offset, b.offset);
   EXPECT_EQ(dev->physicalAllocs, physical + 1);
   EXPECT_EQ(dev->logicalAllocs, logical + 2);
   // Both buffers bind to the same device memory, each at its own offset, so the offsets must also
   // meet the buffers' alignment.
   EXPECT_EQ(VK.BindBufferMemory(dev->device, buffers_[0], a.memory, a.offset), VK_SUCCESS);
   EXPECT_EQ(VK.BindBufferMemory(dev->device, buffers_[1], b.memory, b.offset), VK_SUCCESS);
   // The other buffer still has its part of the heap, so the driver memory must stay; it goes with
   // the last allocation, freed below.
   VKR_Memory_Free(dev, &a);
   EXPECT_EQ(dev->physicalAllocs, physical + 1);
   EXPECT_EQ(Counts().freeMemory, before.freeMemory);
   VKR_Memory_Free(dev, &b);
   EXPECT_EQ(dev->physicalAllocs, physical);
   EXPECT_EQ(Counts().freeMemory, before.freeMemory + 1);
   EXPECT_EQ(dev->logicalAllocs, logical);
   // Freeing also clears the caller's record, so it no longer names memory that is gone.
   EXPECT_EQ(a.memory, VK_NULL_HANDLE);
}

TEST_F(VkrMemory, ALargeImageGetsMemoryOfItsOwn)
{
   uint32_t physical = dev->physicalAllocs;
   VkTestLayerCounts before = Counts();
   VKRMemoryAllocation a;
   VkMemoryPropertyFlags f = DL;
   // 4096 x 2560 pixels of 4 bytes are 41,943,040 bytes, or 40 MiB, more than the default heap of
   // 32 MiB can hold.
   ASSERT_EQ(VKR_Memory_Alloc(dev, VK_NULL_HANDLE, Image(4096, 2560), false, nullptr, &f, &a), 0);
   EXPECT_EQ(Counts().allocateMemory, before.allocateMemory + 1);
   EXPECT_EQ(a.heap, nullptr);
   EXPECT_EQ(a.offset, 0u);
   EXPECT_GE(a.size, 40u << 20);
   EXPECT_EQ(dev->physicalAllocs, physical + 1);
   VKR_Memory_Free(dev, &a);
   EXPECT_EQ(dev->physicalAllocs, physical);
}

TEST_F(VkrMemory, AnExportedAllocationIsNeverSubAllocated)
{
   if (!dev->ext.externalMemoryFd) {
      GTEST_SKIP() << "no external memory on this driver";
   }
   // Vulkan wants the handle type named when the buffer is made, not just when its memory is
   // allocated.
   VkExternalMemoryBufferCreateInfo ext{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
   ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
   VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &ext};
   bi.size = 4096;
   bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   VkBuffer b;
   ASSERT_EQ(VK.CreateBuffer(dev->device, &bi, VK.allocator, &b), VK_SUCCESS);
   buffers_.push_back(b);
   uint32_t external = dev->externalAllocs, physical = dev->physicalAllocs;
   VkTestLayerCounts before = Counts();
   VKRExternalRequest req{-1, 1};
   VKRMemoryAllocation a;
   VkMemoryPropertyFlags f = DL;
   // A buffer of 4096 bytes is small enough to share a heap, so the null heap below comes from the
   // external request. An exported handle covers the whole device memory and would hand out any
   // neighbours with it.
   ASSERT_EQ(VKR_Memory_Alloc(dev, b, VK_NULL_HANDLE, false, &req, &f, &a), 0);
   EXPECT_EQ(Counts().allocateMemory, before.allocateMemory + 1);
   EXPECT_EQ(a.heap, nullptr);
   EXPECT_EQ(dev->externalAllocs, external + 1);
   EXPECT_EQ(dev->physicalAllocs, physical + 1);
   VKR_Memory_Free(dev, &a);
}

TEST_F(VkrMemory, ForcedOwnIsDedicated)
{
   uint32_t dedicated = dev->dedicatedAllocs;
   VKRMemoryAllocation a;
   VkMemoryPropertyFlags f = HV;
   VkBuffer b = Buffer(4096);
   // The true argument asks for memory of its own, though the size alone would not call for it.
   ASSERT_EQ(VKR_Memory_Alloc(dev, b, VK_NULL_HANDLE, true, nullptr, &f, &a), 0);
   EXPECT_EQ(a.heap, nullptr);
   EXPECT_EQ(dev->dedicatedAllocs, dedicated + 1);
   VKR_Memory_Free(dev, &a);
}

TEST_F(VkrMemory, TwoMapsOfOneHeapMapItOnce)
{
   VKRMemoryAllocation a, b;
   VkMemoryPropertyFlags fa = HV | HC, fb = HV | HC;
   ASSERT_EQ(VKR_Memory_Alloc(dev, Buffer(4096), VK_NULL_HANDLE, false, nullptr, &fa, &a), 0);
   ASSERT_EQ(VKR_Memory_Alloc(dev, Buffer(4096), VK_NULL_HANDLE, false, nullptr, &fb, &b), 0);
   ASSERT_EQ(a.heap, b.heap);
   VkTestLayerCounts before = Counts();
   // Vulkan does not allow mapping memory that is already mapped, so allocations in one heap have
   // to share a single mapping, counted in mapCount.
   auto *pa = static_cast<uint8_t *>(VKR_Memory_Map(dev, &a));
   auto *pb = static_cast<uint8_t *>(VKR_Memory_Map(dev, &b));
   EXPECT_EQ(Counts().mapMemory, before.mapMemory + 1);
   EXPECT_EQ(a.heap->mapCount, 2);
   // Both pointers come from one base address, so they lie exactly as far apart as the two
   // offsets.
   EXPECT_EQ(pb - pa, static_cast<ptrdiff_t>(b.offset - a.offset));
   pa[0] = 0x5A;
   pb[0] = 0xA5;
   EXPECT_EQ(static_cast<uint8_t *>(a.heap->mapAddr)[a.offset], 0x5A);
   // The first unmap only lowers the count, since the other pointer is still in use; the second
   // one reaches the driver.
   VKR_Memory_Unmap(dev, &a);
   EXPECT_NE(a.heap->mapAddr, nullptr);
   EXPECT_EQ(Counts().unmapMemory, before.unmapMemory);
   VKR_Memory_Unmap(dev, &b);
   EXPECT_EQ(a.heap->mapAddr, nullptr);
   EXPECT_EQ(Counts().unmapMemory, before.unmapMemory + 1);
   VKR_Memory_Free(dev, &a);
   VKR_Memory_Free(dev, &b);
}

TEST_F(VkrMemory, HeapSizeSettingIsSixtyFourBitAndNonPositiveMeansDefault)
{
   QELConfig.qel_vk_gpuHeapSizeMB = 4096;
   // 4096 MiB is 2^32 bytes, which would become 0 if the shift were done in 32 bits.
   EXPECT_EQ(VKR_Memory_HeapSize(), 4096ull << 20);
   QELConfig.qel_vk_gpuHeapSizeMB = 0;
   EXPECT_EQ(VKR_Memory_HeapSize(), 32ull << 20);
   QELConfig.qel_vk_gpuHeapSizeMB = -5;
   EXPECT_EQ(VKR_Memory_HeapSize(), 32ull << 20);
   // The setting is global, so it gets a usual value back before teardown and later tests.
   QELConfig.qel_vk_gpuHeapSizeMB = 32;
}

TEST_F(VkrMemory, TeardownLogsTheStatistics)
{
   VKRMemoryAllocation a;
   VkMemoryPropertyFlags f = HV;
   const uint64_t before = dev->logicalBytes;  // the encoder's staging ring
   // The log gives the peak and not the current use, so this 1 MiB still counts after it is freed
   // below.
   ASSERT_EQ(VKR_Memory_Alloc(dev, Buffer(1 << 20), VK_NULL_HANDLE, false, nullptr, &f, &a), 0);
   VKR_Memory_Free(dev, &a);
   LogCapture log;
   // Called by hand so that the exit statistics land in this capture.
   TearDown();
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Logical max GPU memory used: " +
                            std::to_string(before + (1 << 20))));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Logical GPU allocations at exit: 0"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: Physical GPU heaps allocated: 1"));
   EXPECT_TRUE(log.Contains("Vulkan Renderer: External GPU allocations: 0"));
   // The test framework runs TearDown once more after the body. The buffer went with the first
   // run, so the list must be empty or it would be destroyed again without a device.
   buffers_.clear();
}

}  // namespace
