// Render passes and their cache.
#include "renderers/vulkan/vkrRenderPass.h"

#include <cstring>

#include "lib/lrucache/lrucache.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderer.h"

// Turns a render pass key into a VkRenderPass and keeps the result in an LRU cache, so that equal
// keys share one object. VKR_RenderPass_Get looks the key up; on a miss it goes through
// VKR_RenderPass_Build, which has VKR_RenderPass_Describe fill the create info, and stores the new
// pass. An entry dropped from a live cache hands its pass to the encoder's active command buffer,
// while tearing the cache down destroys passes directly. The gDestroying flag tells EntryFree
// which of the two applies.
QELSTAT_DEFINE_TIMER(VKR_Renderpass_Create);

namespace {

// The key has to stay the first member: VKR_RenderPass_Get inserts the Entry pointer itself as the
// cache key, and KeyHash and KeyEqual read 16 bytes from that address.
struct Entry {
   VKRRenderPassKey key;
   VkRenderPass renderPass;
};

bool gDestroying; // the cache is being destroyed after the final sync

uint64_t KeyHash(const void *key)
{
   // The raw bytes are hashed, so a key must have every byte set, unused fields included. Samples
   // 0 and 1 describe the same pass but make two different entries.
   return CityHash64(key, sizeof(VKRRenderPassKey));
}

bool KeyEqual(const void *a, const void *b)
{
   uint64_t x[2], y[2];
   memcpy(x, a, sizeof x);
   memcpy(y, b, sizeof y);
   return x[0] == y[0] && x[1] == y[1];
}

// An evicted render pass may still be named by recorded command buffers:
// it goes with the recording buffer, which completes after them.
void EntryFree(void *key, void *)
{
   // Key and value are the same allocation, so the second argument is ignored and the memory is
   // freed once.
   auto *e = static_cast<Entry *>(key);
   VKRDevice *dev = VKRenderer.device;
   if (e->renderPass != VK_NULL_HANDLE && dev != nullptr) {
      VKRCommandEncoder *enc = dev->encoder;
      if (gDestroying || enc == nullptr) {
         VK.DestroyRenderPass(dev->device, e->renderPass, VK.allocator);
      } else {
         // The result is dropped; the call is made for the encoder's sake, ahead of the use of
         // activeBuffer on the next line.
         VKR_CommandEncoder_GetCommandBuffer(enc);
         enc->activeBuffer->retiredRenderPasses.push_back(e->renderPass);
      }
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, e);
}

}  // namespace

// A key has one byte per colour format, too small for the extension formats, whose values are
// above a billion. Two byte values stand in for them, and the rest are the VkFormat value itself:
// 37 gives VK_FORMAT_R8G8B8A8_UNORM.
VkFormat VKR_RenderPass_DecodeFormat(uint8_t byte)
{
   switch (byte) {
   case 32: return VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT;
   case 241: return VKR_FORMAT_A8_UNORM;
   default: return static_cast<VkFormat>(byte);
   }
}

void VKR_RenderPass_Describe(const VKRRenderPassKey *key, uint32_t numColorSlots,
                             bool loadStoreOpNone, VKRRenderPassDescription *out)
{
   VERIFY(numColorSlots <= 8);
   // Zeroing matters beyond tidiness: the dependency masks below are built with |=, and a pass
   // without attachments keeps a dependency count of 0.
   memset(out, 0, sizeof *out);
   const auto samples = static_cast<VkSampleCountFlagBits>(key->samples != 0 ? key->samples : 1);
   uint32_t n = 0;
   bool color = false;
   for (uint32_t i = 0; i < numColorSlots; i++) {
      VkAttachmentReference &ref = out->colorRefs[i];
      if (key->colorFormats[i] == 0) {
         // An empty slot keeps its place in colorRefs but takes no attachment. With slots 0 and 2
         // in use out of 3, the references are 0, unused, 1, and depth becomes attachment 2; a
         // framebuffer has to list its views in that packed order.
         ref = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
         continue;
      }
      // A colour target with its feedback bit set is also read while being drawn to, which the
      // attachment-optimal layout does not permit. A mask of 4 puts slot 2 alone in GENERAL.
      const VkImageLayout layout = (key->feedbackTargets >> i) & 1
                                      ? VK_IMAGE_LAYOUT_GENERAL
                                      : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      VkAttachmentDescription &a = out->attachments[n];
      a.format = VKR_RenderPass_DecodeFormat(key->colorFormats[i]);
      a.samples = samples;
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      // Initial and final layout are equal, so the pass makes no layout transition: the image must
      // already be in this layout when the pass begins.
      a.initialLayout = a.finalLayout = layout;
      ref = {n, layout};
      n++;
      color = true;
   }
   const bool depth = key->depthStencilFormat != 0;
   if (depth) {
      const auto layout = static_cast<VkImageLayout>(key->depthLayout);
      VkAttachmentDescription &a = out->attachments[n];
      a.format = static_cast<VkFormat>(key->depthStencilFormat);
      a.samples = samples;
      a.loadOp = a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      // Bit 0 of storeNone is for depth and bit 1 for stencil. With the extension, a value of 2
      // stores depth and gives stencil the NONE op; without it both are stored.
      const bool noneDepth = loadStoreOpNone && (key->storeNone & 1) != 0;
      const bool noneStencil = loadStoreOpNone && (key->storeNone & 2) != 0;
      a.storeOp = noneDepth ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilStoreOp = noneStencil ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
      a.initialLayout = a.finalLayout = layout;
      out->depthRef = {n, layout};
      n++;
   }
   out->subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   out->subpass.colorAttachmentCount = numColorSlots;
   // The description points into itself here and below, so a copy of the struct would still refer
   // to the original's arrays.
   out->subpass.pColorAttachments = numColorSlots != 0 ? out->colorRefs : nullptr;
   out->subpass.pDepthStencilAttachment = depth ? &out->depthRef : nullptr;
   out->info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   out->info.attachmentCount = n;
   out->info.pAttachments = n != 0 ? out->attachments : nullptr;
   out->info.subpassCount = 1;
   out->info.pSubpasses = &out->subpass;
   if (n != 0) {
      VkSubpassDependency &d = out->dependency;
      d.srcSubpass = VK_SUBPASS_EXTERNAL;
      d.dstSubpass = 0;
      if (color) {
         d.srcStageMask |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
         d.srcAccessMask |=
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      }
      if (depth) {
         d.srcStageMask |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                           VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
         d.srcAccessMask |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
      }
      // Source and destination scopes are the same, which orders this pass's attachment reads and
      // writes after those of earlier work on the same stages.
      d.dstStageMask = d.srcStageMask;
      d.dstAccessMask = d.srcAccessMask;
      out->info.dependencyCount = 1;
      out->info.pDependencies = &out->dependency;
   }
}

VkRenderPass VKR_RenderPass_Build(VKRDevice *dev, const VKRRenderPassKey *key,
                                  uint32_t numColorSlots)
{
   VKRRenderPassDescription d;
   VKR_RenderPass_Describe(key, numColorSlots, dev->ext.loadStoreOpNone != 0, &d);
   VkRenderPass rp = VK_NULL_HANDLE;
   VkResult r = VK.CreateRenderPass(dev->device, &d.info, VK.allocator, &rp);
   if (r != VK_SUCCESS) {
      Log("Vulkan Renderer: vkCreateRenderPass failed (%d)\n", r);
#if QEL_BUILD_DEBUG
      Panic("Vulkan Renderer: vkCreateRenderPass failed (%d)\n", r);
#endif
      return VK_NULL_HANDLE;
   }
   return rp;
}

LRUCache *VKR_RenderPass_CreateCache(void)
{
   return LRUCache_Create(VKR_RENDER_PASS_CACHE_ENTRIES, KeyHash, KeyEqual, EntryFree);
}

void VKR_RenderPass_DestroyCache(VKRDevice *dev, LRUCache *cache)
{
   (void)dev;
   if (cache == nullptr) {
      return;
   }
   // Set only around the destroy call, because EntryFree has no parameter to learn this from.
   // Resetting it lets a cache created later retire its passes through the encoder again.
   gDestroying = true;
   LRUCache_Destroy(cache);
   gDestroying = false;
}

VkRenderPass VKR_RenderPass_Get(VKRDevice *dev, LRUCache *cache, const VKRRenderPassKey *key,
                                uint32_t numColorSlots, bool *hit)
{
   // Hashed once here and passed along, so the lookup need not hash the key again.
   const uint64_t hash = KeyHash(key);
   if (auto *e = static_cast<Entry *>(LRUCache_LookupHashed(cache, key, hash))) {
      *hit = true;
      return e->renderPass;
   }
   *hit = false;
   QELSTAT_SCOPED_TIMER(VKR_Renderpass_Create);
   VkRenderPass rp = VKR_RenderPass_Build(dev, key, numColorSlots);
   if (rp == VK_NULL_HANDLE) {
      return VK_NULL_HANDLE; // not cached: the next begin tries again
   }
   auto *e = static_cast<Entry *>(QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(Entry)));
   e->key = *key;
   e->renderPass = rp;
   // The cache owns the entry from here on. The insert can push out an older entry, whose pass
   // then goes through EntryFree.
   LRUCache_Insert(cache, e, e);
   return rp;
}
