// Descriptor sets: the manager's sizes from the settings, the pool shares
// and growth, binding order per key, set recycling in completion order,
// exhaustion and recovery, and the writes of one set (one update call, null
// or dummy descriptors, alternate UAV views, image layouts), on lavapipe
// under validation.
#include <gtest/gtest.h>

#include <bit>

#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// Exercises the descriptor manager from pure arithmetic up to real sets. The plain tests check
// sizes, pool shares and layout bindings as values without a device. The fixture tests then follow
// the path a draw takes: counts become a key, the key finds a cached layout, the layout yields a
// set stamped with a command buffer number, and the set is filled from a contents record. Two
// tests swap a Vulkan entry point for a function that counts calls in globals, so those globals
// must be cleared before each measured call. Settings are read when a manager is created, so tests
// change them first.
TEST(VkrDescriptorSizes, LimitsFromTheSettings)
{
   // The three inputs are raw settings, where zero selects the default and any other value is
   // clamped, negative ones included. The expected record holds the descriptor maximum, the set
   // maximum and the starting number of sets, in that order.
   struct Case {
      const char *name;
      int32_t maxD, maxSets, defaultSets;
      bool intel;
      VKRDescriptorLimits out;
   };
   // The starting number of sets can never exceed the set maximum. With 50 sets asked for, the
   // maximum rises to 100 and the default of 4000 is then cut to 100; with 20000 default sets it
   // stops at 16000. Descriptors stay within 1000 to 65535, sets within 100 to 65534. Since only
   // zero means unset, -5 gives the lower bound and not the default.
   const Case cases[] = {
      {"defaults", 0, 0, 0, false, {32768, 16000, 4000}},
      {"defaults on Intel", 0, 0, 0, true, {65535, 32000, 4000}},
      {"50 sets raised to 100", 0, 50, 0, false, {32768, 100, 100}},
      {"70000 sets lowered to 65534", 0, 70000, 0, false, {32768, 65534, 4000}},
      {"descriptors clamped up", 10, 0, 0, false, {1000, 16000, 4000}},
      {"descriptors clamped down", 100000, 0, 0, false, {65535, 16000, 4000}},
      {"negative settings clamp too", -5, -5, 0, false, {1000, 100, 100}},
      {"default sets raised to 100", 0, 0, 20, false, {32768, 16000, 100}},
      {"default sets capped at the maximum", 0, 0, 20000, false, {32768, 16000, 16000}},
   };
   for (const Case &c : cases) {
      VKRDescriptorLimits l = VKR_Descriptor_Limits(c.maxD, c.maxSets, c.defaultSets, c.intel);
      EXPECT_EQ(l.maxDescriptors, c.out.maxDescriptors) << c.name;
      EXPECT_EQ(l.maxDescriptorSets, c.out.maxDescriptorSets) << c.name;
      EXPECT_EQ(l.numDescriptorSets, c.out.numDescriptorSets) << c.name;
   }
}

TEST(VkrDescriptorSizes, PoolBudgetsAndShares)
{
   // The arguments are the current budget, the configured start and the maximum. A current budget
   // of zero means no pool exists yet, so the start is chosen: 16384 if nothing is configured,
   // otherwise the setting raised to at least 1000 and cut to the maximum.
   EXPECT_EQ(VKR_Descriptor_NextBudget(0, 0, 32768), 16384u);
   EXPECT_EQ(VKR_Descriptor_NextBudget(0, 500, 32768), 1000u);
   // Once a pool exists the configured start no longer matters and the budget doubles: 1000 gives
   // 2000 even though 500 is configured.
   EXPECT_EQ(VKR_Descriptor_NextBudget(1000, 500, 32768), 2000u);
   EXPECT_EQ(VKR_Descriptor_NextBudget(16384, 0, 32768), 32768u);
   // Doubling 20000 would give 40000, so the result stops at the maximum of 32768.
   EXPECT_EQ(VKR_Descriptor_NextBudget(20000, 0, 32768), 32768u);
   EXPECT_EQ(VKR_Descriptor_NextBudget(32768, 0, 32768), 32768u); // kept
   EXPECT_EQ(VKR_Descriptor_NextBudget(0, 100000, 32768), 32768u);
   struct Case {
      uint32_t n;
      uint32_t counts[VKR_DESCRIPTOR_POOL_SIZES];
   };
   // The shares in order are 20, 5, 25, 1, 9, 5, 5, 15 and 15 percent, which add up to 100. Each
   // count is rounded down on its own: 20 percent of 16384 is 3276.8 and gives 3276, so the counts
   // may sum to slightly less than the budget. With 1000 every share is exact.
   const Case cases[] = {
      {16384, {3276, 819, 4096, 163, 1474, 819, 819, 2457, 2457}},
      {1000, {200, 50, 250, 10, 90, 50, 50, 150, 150}},
   };
   // The order of the types must match the columns of the counts above, as both are compared by
   // the same index.
   const VkDescriptorType types[VKR_DESCRIPTOR_POOL_SIZES] = {
      VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
      VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,          VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
      VK_DESCRIPTOR_TYPE_SAMPLER,                VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
      VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,          VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
      VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
   };
   for (const Case &c : cases) {
      VkDescriptorPoolSize s[VKR_DESCRIPTOR_POOL_SIZES];
      VKR_Descriptor_PoolSizes(c.n, s);
      for (uint32_t i = 0; i < VKR_DESCRIPTOR_POOL_SIZES; i++) {
         EXPECT_EQ(s[i].type, types[i]) << c.n << " " << i;
         EXPECT_EQ(s[i].descriptorCount, c.counts[i]) << c.n << " " << i;
      }
   }
}

TEST(VkrDescriptorLayouts, BindingOrderPerKey)
{
   // Every kind gets a nonzero count, so a kind that is dropped or moved shows up as a wrong
   // binding below.
   VKRDescriptorCounts c{};
   c.shaderType = 1;
   c.ycbcr = VKR_YCBCR_NONE;
   c.uniformBuffers = 2;
   c.sampledImages = 2;
   c.texelBuffers = 1;
   c.samplers = 1;
   c.storageImages = 1;
   c.storageTexelBuffers = 1;
   c.storageBuffers = 1;
   c.extraTexelBuffers = 2;
   c.dynamicUniformBuffers = true;
   VKRDescriptorSetLayoutKey k = VKR_Descriptor_MakeKey(c);
   // Pins the bit positions of the packed word, since keys are compared to find cached layouts.
   // The shader type is in the low three bits, the YCbCr value 13 starts at bit 3, and the dynamic
   // flag is bit 31. The whole word comes to 0xA02040E9. The two uniform buffers and the two
   // sampled images cannot both be in it, so this word is not the whole key.
   EXPECT_EQ(k.word, 1u | 13u << 3 | 1u << 7 | 1u << 14 | 1u << 21 | 2u << 28 | 1u << 31);
   VkDescriptorSetLayoutBinding b[VKR_MAX_LAYOUT_BINDINGS];
   // The eleven are 2 uniform buffers, 2 sampled images, 1 texel buffer, 1 sampler, 3 storage
   // bindings and the 2 extra texel buffers, which come last and not beside the first texel
   // buffer.
   ASSERT_EQ(VKR_Descriptor_LayoutBindings(k, nullptr, b), 11u);
   const VkDescriptorType order[11] = {
      VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
      VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,          VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
      VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,   VK_DESCRIPTOR_TYPE_SAMPLER,
      VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,          VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
      VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,         VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
      VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
   };
   // Bindings are dense and hold one descriptor each. The code that fills a set relies on this
   // when it addresses a kind by its first binding number. Shader type 1 selects the fragment
   // stage alone.
   for (uint32_t i = 0; i < 11; i++) {
      EXPECT_EQ(b[i].binding, i);
      EXPECT_EQ(b[i].descriptorType, order[i]) << i;
      EXPECT_EQ(b[i].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT)) << i;
      EXPECT_EQ(b[i].descriptorCount, 1u);
   }
   // A YCbCr texture: one combined image sampler with the immutable sampler,
   // no sampled-image or sampler bindings whatever the counts say.
   c.ycbcr = 4;
   // Type 5 stands for the compute stage, as the stage flags at the end of this test confirm.
   c.shaderType = 5;
   c.dynamicUniformBuffers = false;
   c.storageImages = c.storageTexelBuffers = c.storageBuffers = c.extraTexelBuffers = 0;
   k = VKR_Descriptor_MakeKey(c);
   // The counts are still 2 and 1 in the input; making the key is what clears them. Two requests
   // that differ only in these counts therefore share one layout.
   EXPECT_EQ(k.sampledImages, 0u);
   EXPECT_EQ(k.samplers, 0u);
   // An invented handle is enough because the bindings are only built here and never passed to
   // Vulkan. The check compares the address of this variable, so the caller's sampler must outlive
   // the use of the bindings.
   const VkSampler immutable = reinterpret_cast<VkSampler>(uintptr_t(0x1234));
   // Two uniform buffers and the combined sampler make three. The texel buffer count, still 1 from
   // above, adds no binding for a YCbCr key.
   ASSERT_EQ(VKR_Descriptor_LayoutBindings(k, &immutable, b), 3u);
   EXPECT_EQ(b[0].descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
   EXPECT_EQ(b[2].descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
   EXPECT_EQ(b[2].pImmutableSamplers, &immutable);
   EXPECT_EQ(b[2].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT));
}

// Owns what a test creates, so that a failed assertion in the middle of a test still leads to an
// orderly release. The helpers record each object in a member and TearDown frees them.
class VkrDescriptors : public VkrDeviceTest {
 protected:
   // The order matters: the encoder is synced before any view or surface goes, because tests
   // record layout changes on those images, and views go before the surfaces they look into. The
   // base class comes last since it owns the device and the encoder used here. Both null checks
   // allow for a test that ended before a device or manager existed.
   void TearDown() override
   {
      if (mgr_ != nullptr) {
         VKR_Descriptor_DestroyManager(mgr_);
      }
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRResourceView *v : views_) {
            VKR_ResourceView_Destroy(dev, v);
         }
         for (VKRSurface *s : surfaces_) {
            VKR_Surface_Destroy(dev, s);
         }
      }
      VkrDeviceTest::TearDown();
   }
   // Creates a manager separate from the encoder's own, so that a test controls its settings and
   // its buffer numbers. Only the latest manager is remembered: a test that wants a second one
   // must destroy the first itself.
   VKRDescriptorManager *Manager()
   {
      mgr_ = VKR_Descriptor_CreateManager(dev);
      return mgr_;
   }
   // Makes a surface with one mip level and one sample. Textures are square, with the width used
   // for the height too, while for a buffer the width is its size in bytes and the height is 1.
   VKRSurface *Surface(uint32_t format, uint32_t dim, uint32_t w, uint16_t bind, uint32_t layers = 1)
   {
      VKRSurfaceDesc d{};
      d.sid = 5;
      d.format = format;
      d.dimension = dim;
      d.bindFlags = bind;
      d.mipLevels = d.sampleCount = d.depth = 1;
      d.arraySize = layers;
      d.width = w;
      // A buffer has a single row, so the width must not be copied into its height.
      d.height = dim == QEL3D_SURFACE_DIM_BUFFER ? 1 : w;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      surfaces_.push_back(s);
      return s;
   }
   // Makes a view of the first mip level and first layer, since the zeroed description leaves both
   // starting indices at 0. The element count is needed only for buffer views, for example 64
   // elements of four bytes for a 256 byte buffer.
   VKRResourceView *View(VKRSurface *s, uint32_t kind, uint32_t format, uint32_t dim,
                         uint32_t elements = 0)
   {
      Shim3DViewDesc d{};
      d.kind = kind;
      d.format = format;
      d.dimension = dim;
      d.mipCount = 1;
      d.layerCount = 1;
      d.elementCount = elements;
      VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, false);
      views_.push_back(v);
      return v;
   }
   // Must never be left pointing at a destroyed manager when a test ends, because TearDown
   // destroys whatever is here.
   VKRDescriptorManager *mgr_ = nullptr;
   std::vector<VKRSurface *> surfaces_;
   std::vector<VKRResourceView *> views_;
};

TEST_F(VkrDescriptors, TheEncodersManagerHasTheDefaultSizes)
{
   VKRDescriptorManagerState s = VKR_Descriptor_State(enc->descriptors);
   EXPECT_EQ(s.maxDescriptors, 32768u);
   EXPECT_EQ(s.maxDescriptorSets, 16000u);
   EXPECT_EQ(s.numDescriptorSets, 4000u);
   // The first pool takes 16384, the start used when nothing is configured, which leaves room for
   // one doubling before the maximum of 32768.
   EXPECT_EQ(s.numDescriptors, 16384u);
   EXPECT_NE(s.pool, VK_NULL_HANDLE);
}

TEST_F(VkrDescriptors, SmallBudgetsBecomeOneThousandThenDoubleAndStopAtTheMaximum)
{
   // Must be set before the manager is created; 500 is below the lower bound and becomes 1000.
   QELConfig.qel_vk_defaultNumDescriptors = 500;
   VKRDescriptorManager *m = Manager();
   EXPECT_EQ(VKR_Descriptor_State(m).numDescriptors, 1000u);
   VKR_Descriptor_EnlargePool(m);
   EXPECT_EQ(VKR_Descriptor_State(m).numDescriptors, 2000u);
   // Destroyed by hand because the member is about to be overwritten and TearDown would then see
   // only the second manager.
   VKR_Descriptor_DestroyManager(m);
   // At the maximum an enlargement keeps the pool.
   QELConfig.qel_vk_maxDescriptors = 1000;
   m = mgr_ = VKR_Descriptor_CreateManager(dev);
   const VkDescriptorPool pool = VKR_Descriptor_State(m).pool;
   // Current budget and maximum are both 1000, so doubling gains nothing. The same pool handle
   // must remain, since replacing it would throw away live sets for no benefit.
   VKR_Descriptor_EnlargePool(m);
   EXPECT_EQ(VKR_Descriptor_State(m).pool, pool);
   EXPECT_EQ(VKR_Descriptor_State(m).numDescriptors, 1000u);
}

TEST_F(VkrDescriptors, SetsAreReusedOnlyAfterTheirBufferCompleted)
{
   VKRDescriptorManager *m = Manager();
   VKRDescriptorCounts c{};
   c.ycbcr = VKR_YCBCR_NONE;
   c.uniformBuffers = 1;
   // Layouts are cached by key: an equal key returns the same entry, while a change of shader type
   // alone makes a second one. Sets belong to an entry, so the rest of the test stays with the
   // first.
   VKRDescriptorSetLayoutEntry *e = VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c));
   EXPECT_EQ(VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c)), e);
   c.shaderType = 1;
   EXPECT_NE(VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c)), e);
   EXPECT_EQ(VKR_Descriptor_NumSetLayouts(m), 2u);

   VkDescriptorSet a, b, x;
   // The two numbers are the last completed command buffer and the one now recording. A set is
   // stamped with the recording number and may be handed out again only once the completed number
   // has reached that stamp.
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 9, 10, e, &a));
   // Buffer 10 still records: a second set.
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 9, 10, e, &b));
   // Handing out the same set twice here would let the second write change descriptors that
   // commands of buffer 10 still refer to.
   EXPECT_NE(a, b);
   EXPECT_EQ(VKR_Descriptor_State(m).numAllocatedSets, 2u);
   // Buffer 10 completed: the oldest first, then the next.
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 10, 11, e, &x));
   EXPECT_EQ(x, a);
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 10, 11, e, &x));
   EXPECT_EQ(x, b);
   // Both now stamped 11: a new one.
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 10, 11, e, &x));
   EXPECT_NE(x, a);
   EXPECT_NE(x, b);
   EXPECT_EQ(VKR_Descriptor_State(m).numAllocatedSets, 3u);
}

TEST_F(VkrDescriptors, AnExhaustedPoolIsForgottenResetEnlargedAndServesAgain)
{
   QELConfig.qel_vk_defaultNumDescriptors = 500; // 1000 descriptors
   QELConfig.qel_vk_defaultNumDescriptorSets = 100;
   QELConfig.qel_vk_maxDescriptorSets = 100;
   VKRDescriptorManager *m = Manager();
   VKRDescriptorCounts c{};
   c.ycbcr = VKR_YCBCR_NONE;
   c.uniformBuffers = 1;
   // The dynamic type gets 20 percent of 1000 descriptors, so 200 sets would fit by that count.
   // The limit of 100 sets is thus reached first, which is the case this test wants.
   c.dynamicUniformBuffers = true; // 200 in the pool
   VKRDescriptorSetLayoutEntry *e = VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c));
   VkDescriptorSet s;
   uint32_t got = 0;
   // Completed stays at 0 while every set is stamped 1, so nothing is recycled and each turn must
   // allocate. The bound of 1000 ends the loop even if the manager never reported exhaustion.
   while (got < 1000 && VKR_Descriptor_GetSet(m, 0, 1, e, &s)) {
      got++;
   }
   EXPECT_EQ(got, 100u); // the pool's and the array's 100 sets
   // Forgetting comes before the reset: resetting a Vulkan pool frees all its sets at once, and
   // any handle still kept for reuse would then be handed out dead. Only after that is the pool
   // replaced by one of twice the size.
   VKR_Descriptor_ForgetAllSets(m);
   VKR_Descriptor_ResetPool(m);
   VKR_Descriptor_EnlargePool(m);
   EXPECT_EQ(VKR_Descriptor_State(m).numDescriptors, 2000u);
   EXPECT_EQ(VKR_Descriptor_State(m).numAllocatedSets, 0u);
   // The layout entry fetched before the reset is used again, so recovery must drop the sets but
   // keep the cached layouts.
   EXPECT_TRUE(VKR_Descriptor_GetSet(m, 0, 1, e, &s));
}

// Counts calls of the replacement below and is cleared before the measured section. It is a global
// because a Vulkan function pointer carries no user data.
uint32_t gPoolResets;
// Reports success without resetting anything, so the pool is untouched even if it is called by
// mistake.
VkResult VKAPI_PTR CountReset(VkDevice, VkDescriptorPool, VkDescriptorPoolResetFlags)
{
   gPoolResets++;
   return VK_SUCCESS;
}

// While the device is still busy at exit, work may still use the pool's sets:
// a reset sets the pool aside (the manager destroys it when it goes) and a
// fresh pool of the same size serves.
TEST_F(VkrDescriptors, AResetWhileTheDeviceIsBusyAtExitSetsThePoolAside)
{
   VKRDescriptorManager *m = Manager();
   VKRDescriptorCounts c{};
   c.ycbcr = VKR_YCBCR_NONE;
   c.uniformBuffers = 1;
   VKRDescriptorSetLayoutEntry *e = VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c));
   VkDescriptorSet old = VK_NULL_HANDLE, fresh = VK_NULL_HANDLE;
   // This set stands for one that unfinished work still uses; it is written again at the end to
   // show that it survived.
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 0, 1, e, &old));
   const VKRDescriptorManagerState before = VKR_Descriptor_State(m);
   gPoolResets = 0;
   dev->busyAtExit = true;
   {
      // The block limits the patch to the calls being measured, so later calls are not counted.
      VKRTestProcPatch reset(&VK.ResetDescriptorPool, CountReset);
      VKR_Descriptor_ForgetAllSets(m);
      VKR_Descriptor_ResetPool(m);
   }
   // Cleared at once so that the rest of the test and the teardown run as on an ordinary device.
   dev->busyAtExit = false;
   EXPECT_EQ(gPoolResets, 0u);
   const VKRDescriptorManagerState after = VKR_Descriptor_State(m);
   // The handle must differ while the descriptor budget stays the same: setting a pool aside is
   // not an enlargement and must not use up a doubling.
   EXPECT_NE(after.pool, before.pool);
   EXPECT_NE(after.pool, VK_NULL_HANDLE);
   EXPECT_EQ(after.numDescriptors, before.numDescriptors);
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 0, 1, e, &fresh));
   // The old set is still valid: the validation layer fails the test on a
   // write to a set whose pool was reset or destroyed.
   VKRSurface *cb = Surface(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 256, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
   ASSERT_NE(cb, nullptr);
   const VkBuffer buffer = cb->buffer;
   VkDescriptorBufferInfo info{buffer, 0, 256};
   // One write goes to the old set and one to the fresh set, both at binding 0, which the zeroed
   // records give. A single call covers both pools.
   VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
   for (uint32_t i = 0; i < 2; i++) {
      w[i].dstSet = i == 0 ? old : fresh;
      w[i].descriptorCount = 1;
      w[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w[i].pBufferInfo = &info;
   }
   VK.UpdateDescriptorSets(dev->device, 2, w, 0, nullptr);
}

uint32_t gUpdates;
// Holds the writes of the latest call only. The pointers inside these records refer to the
// caller's memory and must not be followed after the call; the three lists below keep copies of
// what they pointed to.
std::vector<VkWriteDescriptorSet> gWrites;
std::vector<std::vector<VkDescriptorBufferInfo>> gBufferInfos;
std::vector<std::vector<VkDescriptorImageInfo>> gImageInfos;
std::vector<std::vector<VkBufferView>> gTexelViews;
// The real entry point. It must be set before the recorder runs, because the recorder always
// forwards to it.
PFN_vkUpdateDescriptorSets gUpdate;

// Copies each write with its arrays and then passes the call on, so the driver and the validation
// layer still see it. Every write adds one entry to each of the three lists, empty where its
// pointer is null, so that index i means the same write in all of them.
void VKAPI_PTR RecordUpdate(VkDevice d, uint32_t n, const VkWriteDescriptorSet *w, uint32_t nc,
                            const VkCopyDescriptorSet *copies)
{
   gUpdates++;
   gWrites.assign(w, w + n);
   gBufferInfos.clear();
   gImageInfos.clear();
   gTexelViews.clear();
   for (uint32_t i = 0; i < n; i++) {
      const uint32_t k = w[i].descriptorCount;
      gBufferInfos.emplace_back(w[i].pBufferInfo ? std::vector<VkDescriptorBufferInfo>(w[i].pBufferInfo, w[i].pBufferInfo + k)
                                                 : std::vector<VkDescriptorBufferInfo>{});
      gImageInfos.emplace_back(w[i].pImageInfo ? std::vector<VkDescriptorImageInfo>(w[i].pImageInfo, w[i].pImageInfo + k)
                                               : std::vector<VkDescriptorImageInfo>{});
      gTexelViews.emplace_back(w[i].pTexelBufferView ? std::vector<VkBufferView>(w[i].pTexelBufferView, w[i].pTexelBufferView + k)
                                                     : std::vector<VkBufferView>{});
   }
   gUpdate(d, n, w, nc, copies);
}

TEST_F(VkrDescriptors, OneSetIsWrittenWithOneUpdate)
{
   VKRSurface *cb = Surface(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 4096,
                            QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
   // Two layers are needed so that the storage view can be offered both as a plain 2D view and as
   // an arrayed one.
   VKRSurface *tex = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 4,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_UAVIEW, 2);
   VKRSurface *buf = Surface(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 256,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_UAVIEW);
   VKRResourceView *srv = View(tex, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
   VKRResourceView *texel = View(buf, VKR_VIEW_SR, SVGA3D_R32_UINT, SHIM3D_DIM_BUFFER, 64);
   VKRResourceView *uav = View(tex, VKR_VIEW_UA, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
   ASSERT_TRUE(VKR_ResourceView_HasObject(srv));
   ASSERT_TRUE(VKR_ResourceView_HasObject(texel));
   ASSERT_TRUE(VKR_ResourceView_HasObject(uav));
   // The texture is sampled in the shader-read state.
   VKR_CommandEncoder_UseSurface(enc, tex, VKR_USAGE_SHADER_READ);

   // The first pass uses null descriptors and the second the dummy buffer. Without the robustness
   // extension the feature stays off in both, so the first pass then repeats the second.
   for (bool nullDescriptor : {true, false}) {
      dev->robustness2Features.nullDescriptor = nullDescriptor && dev->ext.robustness2;
      // The second pass reuses the manager but gets another set, because the first set is stamped
      // 1 and the completed number is still 0.
      VKRDescriptorManager *m = mgr_ != nullptr ? mgr_ : Manager();
      VKRDescriptorCounts c{};
      c.shaderType = 1;
      c.ycbcr = VKR_YCBCR_NONE;
      // These counts fix the binding numbers used further down: uniform buffers at 0 and 1,
      // sampled images at 2 and 3, the texel buffer at 4, samplers at 5 and 6, the storage image
      // at 7. Changing a count here means changing the later first bindings too.
      c.uniformBuffers = 2;
      c.sampledImages = 2;
      c.texelBuffers = 1;
      c.samplers = 2;
      c.storageImages = 1;
      VKRDescriptorSetLayoutEntry *e = VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c));
      VkDescriptorSet set;
      ASSERT_TRUE(VKR_Descriptor_GetSet(m, 0, 1, e, &set));

      VKRSurface *cbs[3] = {cb, nullptr, nullptr};
      const uint32_t offsets[3] = {256, 0, 0}, sizes[3] = {512, 0, 0};
      // The declared dimension decides what happens to a slot, not the view. Slots 0 and 1 are
      // images, and slot 1 still needs a descriptor though nothing is bound. Slot 2 goes to the
      // texel buffers. Slot 3 has dimension 0, is not declared, and gets nothing.
      VKRResourceView *srvs[4] = {srv, nullptr, texel, nullptr};
      const uint8_t dims[4] = {TARGI_DIM_2D, TARGI_DIM_2D, TARGI_DIM_BUFFER, 0};
      Shim3DSamplerDesc sd{};
      sd.addressU = sd.addressV = sd.addressW = 1;
      sd.magFilter = sd.minFilter = 1;
      sd.maxAnisotropy = 1;
      VKRSampler *sampler = VKR_Sampler_Create(dev, &sd);
      VKRSampler *samplers[2] = {sampler, nullptr};
      // Indexed from the stage's first slot: slot 2 minus first slot 2 gives entry 0. The
      // dimensions below are indexed by the register itself, so the same view has its dimension in
      // entry 2.
      VKRResourceView *uavs[2] = {uav, nullptr};
      const uint8_t uavDims[3] = {0, 0, TARGI_DIM_2DARRAY}; // per register
      VKRDescriptorSetContents sc{};
      sc.cbMask = 0x3; // slot 1 unbound
      sc.cbSurfaces = cbs;
      sc.cbOffsets = offsets;
      sc.cbSizes = sizes;
      sc.srImageBinding = 2;
      sc.srTexelBinding = 4;
      sc.srCount = 4;
      sc.srDims = dims;
      sc.srViews = srvs;
      sc.ycbcr = VKR_YCBCR_NONE;
      sc.samplerBinding = 5;
      sc.samplerMask = 0x3;
      sc.samplers = samplers;
      sc.uavImageBinding = 7;
      sc.uavMask = 0x4; // UAV slot 2, the stage's first is 2
      sc.uavFirstSlot = 2;
      sc.uavs = uavs;
      sc.uavDims = uavDims;

      gUpdates = 0;
      // Gives the recorder a valid target before the patch goes in; the line inside the block then
      // takes the pointer that the patch replaced.
      gUpdate = VK.UpdateDescriptorSets;
      {
         VKRTestProcPatch patch(&VK.UpdateDescriptorSets, RecordUpdate);
         gUpdate = reinterpret_cast<PFN_vkUpdateDescriptorSets>(patch.Original());
         VKR_Descriptor_LoadSet(dev, set, sc);
      }
      EXPECT_EQ(gUpdates, 1u);
      // One write per kind. The two uniform buffers share a write with a count of 2 that starts at
      // binding 0: each binding holds one descriptor, and Vulkan carries the remaining count on
      // into the next binding as long as type and stages are the same.
      ASSERT_EQ(gWrites.size(), 5u);
      // Uniform buffers at 0: the bound one with its range, the other null
      // or the dummy buffer.
      EXPECT_EQ(gWrites[0].dstBinding, 0u);
      EXPECT_EQ(gWrites[0].descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
      ASSERT_EQ(gBufferInfos[0].size(), 2u);
      EXPECT_EQ(gBufferInfos[0][0].buffer, cb->buffer);
      EXPECT_EQ(gBufferInfos[0][0].offset, 256u);
      EXPECT_EQ(gBufferInfos[0][0].range, 512u);
      EXPECT_EQ(gBufferInfos[0][1].buffer,
                dev->robustness2Features.nullDescriptor ? VK_NULL_HANDLE
                                                        : VKRDevice_GetNullConstantBuffer(dev)->buffer);
      // Vulkan requires the whole-size range when the buffer is null, and it also suits the dummy
      // buffer.
      EXPECT_EQ(gBufferInfos[0][1].range, VK_WHOLE_SIZE);
      // Sampled images at 2: the view in its layout, then the unbound slot.
      EXPECT_EQ(gWrites[1].dstBinding, 2u);
      EXPECT_EQ(gWrites[1].descriptorType, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
      ASSERT_EQ(gImageInfos[1].size(), 2u);
      EXPECT_EQ(gImageInfos[1][0].imageView, srv->vkView);
      EXPECT_EQ(gImageInfos[1][0].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      EXPECT_EQ(gImageInfos[1][1].imageView, VK_NULL_HANDLE);
      // The texel buffer at 4.
      EXPECT_EQ(gWrites[2].dstBinding, 4u);
      ASSERT_EQ(gTexelViews[2].size(), 1u);
      EXPECT_EQ(gTexelViews[2][0], texel->bufferView);
      // Samplers at 5: the empty slot takes the default.
      EXPECT_EQ(gWrites[3].dstBinding, 5u);
      ASSERT_EQ(gImageInfos[3].size(), 2u);
      EXPECT_EQ(gImageInfos[3][0].sampler, sampler->sampler);
      EXPECT_EQ(gImageInfos[3][1].sampler, dev->defaultVkSampler);
      // The storage image at 7: declared arrayed, so the alternate view.
      EXPECT_EQ(gWrites[4].dstBinding, 7u);
      ASSERT_EQ(gImageInfos[4].size(), 1u);
      // Checked on its own because the comparison on the next line would also hold if both handles
      // were null.
      EXPECT_NE(gImageInfos[4][0].imageView, VK_NULL_HANDLE);
      EXPECT_EQ(gImageInfos[4][0].imageView, uav->alternateView);
      EXPECT_EQ(gImageInfos[4][0].imageLayout, VK_IMAGE_LAYOUT_GENERAL);
      VKR_Sampler_Destroy(dev, sampler);
   }
   // Nothing to write: no call.
   gUpdates = 0;
   {
      VKRTestProcPatch patch(&VK.UpdateDescriptorSets, RecordUpdate);
      // No mask or count is set, so there is nothing to write and the null set handle is never
      // used.
      VKRDescriptorSetContents none{};
      none.ycbcr = VKR_YCBCR_NONE;
      VKR_Descriptor_LoadSet(dev, VK_NULL_HANDLE, none);
   }
   EXPECT_EQ(gUpdates, 0u);
}

// The layout in a descriptor comes from the usage state tracked on the surface at that moment, so
// the test sets the state directly and reads the result. No barrier is recorded and nothing is
// drawn.
TEST_F(VkrDescriptors, ImageLayoutsByUsageState)
{
   VKRSurface *tex = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 4,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   VKRResourceView *v = View(tex, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
   struct Case {
      uint32_t state;
      VkImageLayout layout;
   };
   // State 13 is left out because it has no layout and ends the process; it is tested separately
   // below.
   const Case cases[] = {
      {0, VK_IMAGE_LAYOUT_UNDEFINED},
      {5, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {6, VK_IMAGE_LAYOUT_GENERAL},
      {7, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
      {8, VK_IMAGE_LAYOUT_GENERAL},
      {9, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
      {10, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL},
      {11, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL},
      {12, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
      {14, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
      {15, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
      {16, VK_IMAGE_LAYOUT_GENERAL},
   };
   // The real image never changes layout here, so the tracked state has to be put back before
   // other code, such as the teardown, relies on it.
   const uint32_t saved = tex->usageState;
   for (const Case &c : cases) {
      tex->usageState = c.state;
      EXPECT_EQ(VKR_Descriptor_ImageInfoForView(v).imageLayout, c.layout) << c.state;
      EXPECT_EQ(VKR_Descriptor_ImageInfoForView(v).imageView, v->vkView) << c.state;
   }
   // The setting overrides the state: 5 would otherwise give the shader-read layout, as in the
   // table.
   QELConfig.qel_vk_forceGeneralLayout = true;
   tex->usageState = 5;
   EXPECT_EQ(VKR_Descriptor_ImageInfoForView(v).imageLayout, VK_IMAGE_LAYOUT_GENERAL);
   QELConfig.qel_vk_forceGeneralLayout = false;
   tex->usageState = 13;
   // A death test runs the call in a child process, so this process goes on and can restore the
   // state.
   EXPECT_DEATH(VKR_Descriptor_ImageInfoForView(v), "NOT_REACHED renderers/vulkan/vkrSurfaceUsage");
   tex->usageState = saved;
}

}  // namespace

namespace {

// The view kind is also the shader's declared dimension, so one index serves the expected types,
// the views and the dimensions given to the set.
TEST_F(VkrDescriptors, TheNullViewsOfEveryDimensionAreWrittenIntoSets)
{
   const uint32_t viewTypes[VKR_NUM_NULL_VIEW_KINDS] = {
      VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_2D,   VK_IMAGE_VIEW_TYPE_2D,
      VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_2D,
      VK_IMAGE_VIEW_TYPE_2D, VKR_VIEW_TYPE_BUFFER,    VK_IMAGE_VIEW_TYPE_2D,
      VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, VKR_VIEW_TYPE_BUFFER,
      VKR_VIEW_TYPE_BUFFER,
   };
   VKRResourceView *views[VKR_NUM_NULL_VIEW_KINDS];
   uint8_t dims[VKR_NUM_NULL_VIEW_KINDS];
   uint32_t images = 0, texels = 0;
   for (uint32_t d = 0; d < VKR_NUM_NULL_VIEW_KINDS; d++) {
      views[d] = VKRDevice_GetNullView(dev, d);
      ASSERT_NE(views[d], nullptr) << d;
      EXPECT_TRUE(VKR_ResourceView_HasObject(views[d])) << d;
      EXPECT_EQ(views[d]->viewType, viewTypes[d]) << d;
      EXPECT_EQ(VKRDevice_GetNullView(dev, d), views[d]) << "made once";
      // Dimension 0 is an unused slot in a set; the others are declared.
      dims[d] = static_cast<uint8_t>(d);
      // Dimension 0 must be left out here just as the set leaves it out, or the layout would have
      // one image binding more than is written. Kinds 7, 11 and 12 are buffers, which gives 3
      // texel buffers and 9 images.
      if (d != 0) {
         (viewTypes[d] == VKR_VIEW_TYPE_BUFFER ? texels : images)++;
      }
   }
   // The count itself is the first index out of range and yields null instead of reading past the
   // table.
   EXPECT_EQ(VKRDevice_GetNullView(dev, VKR_NUM_NULL_VIEW_KINDS), nullptr);
   EXPECT_EQ(views[7]->vkFormat, VK_FORMAT_R32G32B32A32_SFLOAT);
   EXPECT_EQ(views[11]->vkFormat, VK_FORMAT_R32_UINT);
   // The images are sampled from the shader-read state.
   for (VKRSurface *s : dev->nulls.viewSurfaces) {
      // Buffer kinds have no image and so no layout to change, and entries may be null.
      if (s != nullptr && s->image != VK_NULL_HANDLE) {
         VKR_CommandEncoder_UseSurface(enc, s, VKR_USAGE_SHADER_READ);
      }
   }
   VKRDescriptorManager *m = Manager();
   VKRDescriptorCounts c{};
   c.shaderType = 1;
   c.ycbcr = VKR_YCBCR_NONE;
   c.sampledImages = images;
   c.texelBuffers = texels;
   VKRDescriptorSetLayoutEntry *e = VKR_Descriptor_GetSetLayout(m, VKR_Descriptor_MakeKey(c));
   VkDescriptorSet set;
   ASSERT_TRUE(VKR_Descriptor_GetSet(m, 0, 1, e, &set));
   VKRDescriptorSetContents sc{};
   sc.ycbcr = VKR_YCBCR_NONE;
   sc.srImageBinding = 0;
   // Images take bindings 0 to 8, so the texel buffers start at 9. The slot count further down
   // still covers all kinds, including the unused slot 0.
   sc.srTexelBinding = images;
   sc.srCount = VKR_NUM_NULL_VIEW_KINDS;
   sc.srDims = dims;
   sc.srViews = views;
   VKR_Descriptor_LoadSet(dev, set, sc); // validation checks every descriptor
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
}

}  // namespace
