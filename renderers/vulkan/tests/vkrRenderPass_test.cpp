// Render passes: what a key describes (attachments, references, store ops,
// the dependency), the cache's hits, evictions after the GPU is done with
// the evicted pass, and a failed creation that caches nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/lrucache/lrucache.h"
#include "public/qelBuild.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderPass.h"

namespace {

// Checks render passes in three steps: the Vulkan structures that a key is turned into, the cache
// that maps keys to passes, and what happens when creation fails. Key builds the keys for all of
// them, with colour formats in slot order, 0 for an unused slot, and a depth layout only when
// there is a depth format. The description tests need no device, since VKR_RenderPass_Describe
// just fills a struct. The cache tests use the encoder's own cache, because an evicted pass must
// be kept until the buffer being recorded has completed.
VKRRenderPassKey Key(std::initializer_list<uint8_t> colors, uint8_t depth = 0, uint8_t samples = 1)
{
   VKRRenderPassKey k{};
   uint32_t i = 0;
   for (uint8_t c : colors) {
      k.colorFormats[i++] = c;
   }
   k.depthStencilFormat = depth;
   k.samples = samples;
   if (depth != 0) {
      k.depthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
   }
   return k;
}

TEST(VkrRenderPassDescription, UnusedSlotsKeepTheirReferenceButNoAttachment)
{
   VKRRenderPassKey k = Key({VK_FORMAT_B8G8R8A8_UNORM, 0, VK_FORMAT_R8G8B8A8_UNORM});
   // One bit for each colour slot: 0x4 is 1 << 2.
   k.feedbackTargets = 0x4; // slot 2 stays GENERAL
   VKRRenderPassDescription d;
   VKR_RenderPass_Describe(&k, 3, false, &d);
   EXPECT_EQ(d.info.attachmentCount, 2u);
   ASSERT_EQ(d.subpass.colorAttachmentCount, 3u);
   EXPECT_EQ(d.colorRefs[0].attachment, 0u);
   EXPECT_EQ(d.colorRefs[0].layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
   EXPECT_EQ(d.colorRefs[1].attachment, VK_ATTACHMENT_UNUSED);
   EXPECT_EQ(d.colorRefs[1].layout, VK_IMAGE_LAYOUT_UNDEFINED);
   // Attachments are packed while references keep their slot: slot 1 is empty, so slot 2 refers to
   // attachment 1. Packing the references too would send the shader's output 2 to the wrong
   // target.
   EXPECT_EQ(d.colorRefs[2].attachment, 1u);
   EXPECT_EQ(d.colorRefs[2].layout, VK_IMAGE_LAYOUT_GENERAL);
   EXPECT_EQ(d.attachments[0].format, VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_EQ(d.attachments[1].format, VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(d.attachments[1].initialLayout, VK_IMAGE_LAYOUT_GENERAL);
   // Load and store keep the target's contents, which matters when drawing to it is split over
   // several passes.
   EXPECT_EQ(d.attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
   EXPECT_EQ(d.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
   EXPECT_EQ(d.attachments[0].stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
   EXPECT_EQ(d.subpass.pDepthStencilAttachment, nullptr);
   EXPECT_EQ(d.dependency.srcStageMask, VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
   // The format bytes that stand for extension formats.
   EXPECT_EQ(VKR_RenderPass_DecodeFormat(32), VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT);
   EXPECT_EQ(VKR_RenderPass_DecodeFormat(241), VKR_FORMAT_A8_UNORM);
   // Format 37 fits in a byte and stands for itself. The extension format above has an enum value
   // far too large for the key's byte, so it needs a code of its own.
   EXPECT_EQ(VKR_RenderPass_DecodeFormat(37), VK_FORMAT_R8G8B8A8_UNORM);
}

TEST(VkrRenderPassDescription, DepthOnlyPassesAndReadOnlyStoreOps)
{
   // No colours, so the depth attachment becomes attachment 0.
   VKRRenderPassKey k = Key({}, VK_FORMAT_D24_UNORM_S8_UINT, 4);
   VKRRenderPassDescription d;
   VKR_RenderPass_Describe(&k, 0, false, &d);
   ASSERT_EQ(d.info.attachmentCount, 1u);
   EXPECT_EQ(d.subpass.colorAttachmentCount, 0u);
   ASSERT_NE(d.subpass.pDepthStencilAttachment, nullptr);
   EXPECT_EQ(d.depthRef.attachment, 0u);
   EXPECT_EQ(d.attachments[0].samples, VK_SAMPLE_COUNT_4_BIT);
   // Depth and stencil may be accessed before or after the fragment shader, so the dependency has
   // to name both stages.
   const VkPipelineStageFlags tests =
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
   const VkAccessFlags ds =
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
   EXPECT_EQ(d.info.dependencyCount, 1u);
   EXPECT_EQ(d.dependency.srcSubpass, VK_SUBPASS_EXTERNAL);
   EXPECT_EQ(d.dependency.srcStageMask, tests);
   EXPECT_EQ(d.dependency.dstStageMask, tests);
   EXPECT_EQ(d.dependency.srcAccessMask, ds);
   EXPECT_EQ(d.dependency.dstAccessMask, ds);
   EXPECT_EQ(d.attachments[0].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);

   // Read-only 3: STORE without the extension (lavapipe), NONE with it.
   k.storeNone = 3;
   VKR_RenderPass_Describe(&k, 0, false, &d);
   EXPECT_EQ(d.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
   EXPECT_EQ(d.attachments[0].stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);
   VKR_RenderPass_Describe(&k, 0, true, &d);
   EXPECT_EQ(d.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_NONE_EXT);
   EXPECT_EQ(d.attachments[0].stencilStoreOp, VK_ATTACHMENT_STORE_OP_NONE_EXT);
   // Bit 0 stands for depth and bit 1 for stencil: with 2, depth is still stored and only stencil
   // gets NONE.
   k.storeNone = 2;
   VKR_RenderPass_Describe(&k, 0, true, &d);
   EXPECT_EQ(d.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
   EXPECT_EQ(d.attachments[0].stencilStoreOp, VK_ATTACHMENT_STORE_OP_NONE_EXT);

   // Nothing at all: no dependency.
   VKRRenderPassKey none{};
   VKR_RenderPass_Describe(&none, 0, false, &d);
   EXPECT_EQ(d.info.attachmentCount, 0u);
   EXPECT_EQ(d.info.dependencyCount, 0u);
}

// Globals, because the replacement is a plain function pointer with no room for a context of its
// own.
uint32_t gCreates;
PFN_vkCreateRenderPass gCreateRenderPass;

// Counts the call and passes it on, so the passes made are real ones.
VkResult VKAPI_PTR CountCreate(VkDevice d, const VkRenderPassCreateInfo *i,
                               const VkAllocationCallbacks *a, VkRenderPass *rp)
{
   gCreates++;
   return gCreateRenderPass(d, i, a, rp);
}

class VkrRenderPass : public VkrLayerTest {
 protected:
   static long Creates()
   {
      std::vector<std::string> calls = Calls();
      return std::count(calls.begin(), calls.end(), "vkCreateRenderPass");
   }
};

TEST_F(VkrRenderPass, TheCacheHitsAndEvictsAfterTheGpu)
{
   gCreates = 0;
   // Set before the patch goes in, so that the replacement has a function to call from the start;
   // it is then set again from what the patch replaced.
   gCreateRenderPass = VK.CreateRenderPass;
   VKRTestProcPatch patch(&VK.CreateRenderPass, CountCreate);
   gCreateRenderPass = reinterpret_cast<PFN_vkCreateRenderPass>(patch.Original());
   LRUCache *cache = enc->renderPassCache;
   ASSERT_NE(cache, nullptr);
   // Starts as true, so the first check proves that a miss writes it.
   bool hit = true;
   VKRRenderPassKey first = Key({VK_FORMAT_R8G8B8A8_UNORM}, VK_FORMAT_D32_SFLOAT);
   VkRenderPass rp = VKR_RenderPass_Get(dev, cache, &first, 1, &hit);
   ASSERT_NE(rp, VK_NULL_HANDLE);
   EXPECT_FALSE(hit);
   EXPECT_EQ(VKR_RenderPass_Get(dev, cache, &first, 1, &hit), rp);
   EXPECT_TRUE(hit);
   EXPECT_EQ(gCreates, 1u);
   // 63 more keys fill the cache; the 65th evicts the least recently used.
   for (uint32_t i = 1; i < VKR_RENDER_PASS_CACHE_ENTRIES; i++) {
      VKRRenderPassKey k = Key({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM});
      // The formats are the same in each round, so this field is what makes the 63 keys differ.
      // None of them touches the first key, which becomes the least recently used.
      k.feedbackTargets = static_cast<uint8_t>(i);
      VKR_RenderPass_Get(dev, cache, &k, 2, &hit);
      EXPECT_FALSE(hit);
   }
   EXPECT_EQ(LRUCache_Count(cache), VKR_RENDER_PASS_CACHE_ENTRIES);
   // The eviction needs a recording buffer to attach the old pass to.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   // Kept in a local, as the encoder may have another active buffer after the Sync.
   VKREncodeBuffer *active = enc->activeBuffer;
   VKRRenderPassKey last = Key({VK_FORMAT_B8G8R8A8_UNORM});
   VKR_RenderPass_Get(dev, cache, &last, 1, &hit);
   EXPECT_EQ(LRUCache_Count(cache), VKR_RENDER_PASS_CACHE_ENTRIES);
   // The evicted pass waits on the recording buffer; it is destroyed once
   // that buffer completes (validation sees any use after destruction).
   ASSERT_EQ(active->retiredRenderPasses.size(), 1u);
   EXPECT_EQ(active->retiredRenderPasses[0], rp);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   EXPECT_TRUE(active->retiredRenderPasses.empty());
   // The first key is made again.
   const uint32_t before = gCreates;
   VKR_RenderPass_Get(dev, cache, &first, 1, &hit);
   EXPECT_FALSE(hit);
   // A new creation shows that the eviction also removed the key, so the cache cannot hand out the
   // destroyed pass.
   EXPECT_EQ(gCreates, before + 1);
}

TEST_F(VkrRenderPass, AFailedCreationCachesNothing)
{
   LRUCache *cache = enc->renderPassCache;
   VKRRenderPassKey k = Key({VK_FORMAT_R8G8B8A8_UNORM});
   bool hit = true;
#if QEL_BUILD_DEBUG
   // In a debug build the failure ends the process. The death test runs in a child, so the cache
   // here stays untouched for the checks that follow.
   EXPECT_DEATH(
      {
         VkTestFailCreate fail("vkCreateRenderPass");
         VKR_RenderPass_Get(dev, cache, &k, 1, &hit);
      },
      "vkCreateRenderPass failed");
#else
   {
      // The failure lasts only for this block; creation works again after it.
      VkTestFailCreate fail("vkCreateRenderPass");
      ClearCalls();
      const uint32_t entries = LRUCache_Count(cache);
      EXPECT_EQ(VKR_RenderPass_Get(dev, cache, &k, 1, &hit), VK_NULL_HANDLE);
      EXPECT_FALSE(hit);
      EXPECT_EQ(LRUCache_Count(cache), entries);
      EXPECT_EQ(VKR_RenderPass_Get(dev, cache, &k, 1, &hit), VK_NULL_HANDLE);
      // Two gets lead to two creation calls, so the failure itself was not remembered.
      EXPECT_EQ(Creates(), 2); // tried again
   }
#endif
   // Once creation works the key is made and cached.
   EXPECT_NE(VKR_RenderPass_Get(dev, cache, &k, 1, &hit), VK_NULL_HANDLE);
   // A miss here means that the failed attempts left no entry behind; the next get is the first
   // hit.
   EXPECT_FALSE(hit);
   VKR_RenderPass_Get(dev, cache, &k, 1, &hit);
   EXPECT_TRUE(hit);
}

}  // namespace
