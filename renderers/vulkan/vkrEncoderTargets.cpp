// Binding the attachments, their usages and beginning rendering.
#include "renderers/vulkan/vkrEncoderTargets.h"

#include <algorithm>
#include <bit>

#include "lib/svga/svga3dFormatTable.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderEmulated.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

// Keeps the attachments the encoder draws to and opens the rendering they are used in.
// VKR_CommandEncoder_SetFramebuffer stores the views, derives area, layers, samples and key
// formats from them and marks the framebuffer dirty, recording no begin itself.
// VKR_CommandEncoder_PrepareAttachments then moves the surfaces into attachment usages; it has to
// run before the begin, because a usage change closes an open pass. The begin follows, by dynamic
// rendering or by render-pass and framebuffer objects, and does nothing while a matching pass is
// still open. The parts share enc->current, framebufferDirty and renderPassActive.
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetFramebuffer);
QELSTAT_DEFINE_TIMER(VKR_PrepareRendering);
QELSTAT_DEFINE_TIMER(VKR_PrepareRenderpass);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumRenderpassCacheHits);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumRenderpassCacheMisses);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumFramebuffers);

namespace {

// A view bound as an attachment counts as none when it has no surface or
// format, or when it could not be made on a surface that has storage.
bool IsAbsent(const VKRResourceView *v)
{
   // A view without an object is still accepted while its surface has no storage, so it counts
   // towards the size, samples and key formats.
   return v->surface == nullptr || v->vkFormat == VK_FORMAT_UNDEFINED ||
          (!VKR_ResourceView_HasObject(v) && VKR_Surface_HasStorage(v->surface));
}

// Takes the view's SVGA3D format, not its vkFormat; a match sets the slot's bit in noAlphaTargets.
bool NoAlphaFormat(uint32_t f)
{
   return f == SVGA3D_X8R8G8B8 || f == SVGA3D_X1R5G5B5 || f == SVGA3D_B8G8R8X8_UNORM_SRGB ||
          f == SVGA3D_B8G8R8X8_UNORM;
}

// The extent a view gives the render area.
void ViewExtent(const VKRResourceView *v, uint32_t *w, uint32_t *h)
{
   const VKRSurface *s = v->surface;
   uint32_t width = s->width, height = s->height;
   // A buffer drawn to through an emulated image is treated as a single row with one pixel per
   // element.
   if (v->viewType == VKR_VIEW_TYPE_BUFFER && v->emulatedImage != VK_NULL_HANDLE) {
      width = v->elementCount;
      height = 1;
   }
   // Shifting a 32-bit value by 32 or more is undefined, so the mip is capped at 31. The lower
   // bound of 1 then keeps small mips valid: a 5x3 surface at mip 1 gives 2x1, and at mip 3 gives
   // 1x1.
   const uint32_t mip = v->firstMip < 32 ? v->firstMip : 31;
   width = std::max(width >> mip, 1u);
   height = std::max(height >> mip, 1u);
   // A two-channel view of NV12 addresses the chroma plane, which has half the size both ways: a
   // 1920x1080 surface gives a 960x540 area.
   if (s->format == SVGA3D_NV12 && (v->format == SVGA3D_R8G8_UNORM || v->format == SVGA3D_R8G8_UINT)) {
      width = std::max(width / 2, 1u);
      height = std::max(height / 2, 1u);
   } else if (s->format == SVGA3D_YUY2 &&
              (v->format == SVGA3D_R8G8B8A8_UNORM || v->format == SVGA3D_R8G8B8A8_UINT ||
               v->format == SVGA3D_R32_UINT)) {
      // YUY2 packs two pixels into four bytes, so a view with four-byte texels has half as many
      // columns but the same number of rows.
      width = std::max(width / 2, 1u);
   }
   *w = width;
   *h = height;
}

// Bit 0 of the flags makes depth read-only and bit 1 makes stencil read-only; together they index
// the table. Higher bits are masked off here and matter only for the store operations. The order
// must match the table in DepthLayout, or the barrier and the attachment would disagree about the
// layout.
uint32_t DepthUsage(uint32_t flags)
{
   static constexpr uint32_t kUsage[4] = {
      VKR_USAGE_DEPTH_STENCIL_ATTACHMENT, VKR_USAGE_DEPTH_READ_STENCIL_ATTACHMENT,
      VKR_USAGE_DEPTH_ATTACHMENT_STENCIL_READ, VKR_USAGE_DEPTH_STENCIL_READ};
   return kUsage[flags & 3];
}

VkImageLayout DepthLayout(uint32_t flags)
{
   if (QELConfig.qel_vk_forceGeneralLayout) {
      return VK_IMAGE_LAYOUT_GENERAL;
   }
   static constexpr VkImageLayout kLayout[4] = {
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
   return kLayout[flags & 3];
}

// Runs after the begin command was recorded, since it dereferences activeBuffer, which fetching
// the command buffer has set up. Keeping the buffer and its sequence ties the open pass to the
// recording it belongs to.
void RememberBegin(VKRCommandEncoder *enc)
{
   enc->renderPassActive = true;
   enc->renderPassBuffer = enc->activeBuffer;
   enc->renderPassSequence = enc->activeBuffer->sequence;
   VKR_CommandEncoder_NoteEmulatedTargets(enc);
}

}  // namespace

bool VKR_CommandEncoder_UsesDynamicRendering(const VKRCommandEncoder *enc)
{
   return enc->dev->ext.dynamicRendering && enc->dev->dynRenderingFeatures.dynamicRendering;
}

void VKR_CommandEncoder_SetFramebuffer(VKRCommandEncoder *enc, uint32_t slotMask,
                                       VKRResourceView *const *colorViews,
                                       VKRResourceView *depthView)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetFramebuffer);
   VKREncoderState *st = &enc->current;
   // Bits beyond the last slot would index past renderTargets and shift past the 8-bit masks.
   slotMask &= (1u << VKR_MAX_COLOR_TARGETS) - 1;
   // The per-target masks are rebuilt from nothing on each call, even one that returns early
   // below, because the loop only ever sets bits.
   memset(st->targetClasses, 0, sizeof st->targetClasses);
   st->noAlphaTargets = st->alphaOnlyTargets = st->srgbEmulatedTargets = 0;
   st->centrePatternTargets = 0;
   uint32_t samples = 0;
   uint32_t width = UINT32_MAX, height = UINT32_MAX;
   uint32_t layers = 0;
   bool changed = false;
   uint32_t numTargets = 0;
   uint32_t attachments = 0;
   // One past the highest set bit: a mask of 0x5 has 29 leading zeros and gives 3. Taking the
   // larger of this and the old target count makes the loop also visit slots that were bound
   // before and are now to be emptied. With four old targets and mask 0x5, slots 0 to 3 are
   // visited and 1 and 3 are cleared.
   const uint32_t highest = slotMask != 0 ? 32 - std::countl_zero(slotMask) : 0;
   const uint32_t slots = std::max(st->numRenderTargets, highest);
   // Slot -1 is the depth-stencil slot, visited first.
   for (int32_t slot = -1; slot < static_cast<int32_t>(slots); slot++) {
      VKRResourceView *v;
      if (slot < 0) {
         v = depthView;
      } else {
         v = (slotMask >> slot) & 1 ? colorViews[slot] : nullptr;
      }
      // Both are references into the state, so the assignments below change the bound view and the
      // pipeline key directly.
      VKRResourceView *&bound = slot < 0 ? st->depthStencilView : st->renderTargets[slot];
      uint8_t &keyFormat = slot < 0 ? st->key.depthStencilFormat : st->key.colorFormats[slot];
      if (v != nullptr && IsAbsent(v)) {
         v = nullptr;
      }
      if (v != nullptr) {
         // The first accepted view sets the sample count. As depth-stencil is visited first, a
         // colour view that disagrees with it is the one dropped. A stored count of 0 is taken as
         // 1.
         const uint32_t viewSamples = std::max<uint32_t>(v->surface->numSamples, 1);
         if (samples == 0) {
            samples = viewSamples;
         } else if (viewSamples != samples) {
            Warning("Vulkan Renderer: Framebuffer attachments have mixed number of samples (%u vs "
                    "%u), nulling this view.\n",
                    samples, viewSamples);
            v = nullptr;
         }
      }
      if (v == nullptr) {
         if (bound != nullptr) {
            bound = nullptr;
            changed = true;
         }
         // Cleared even if the slot was empty already, so the key never keeps a format for a slot
         // without a view.
         keyFormat = 0;
         continue;
      }
      if (bound != v) {
         bound = v;
         changed = true;
      }
      attachments++;
      uint32_t w, h;
      ViewExtent(v, &w, &h);
      // The render area has to lie inside each attachment, so it is the smallest of their extents:
      // 1024x512 with 800x600 gives 800x512.
      width = std::min(width, w);
      height = std::min(height, h);
      const uint32_t viewLayers = std::max<uint32_t>(v->sliceCount, 1);
      if (layers == 0) {
         layers = viewLayers;
      } else if (viewLayers != layers) {
         Warning("Vulkan Renderer: Framebuffer attachments have different layers (%u vs %u).\n",
                 layers, viewLayers);
         // Unlike a sample mismatch, a layer mismatch keeps the view and lowers the count to what
         // both have.
         layers = std::min(layers, viewLayers);
      }
      keyFormat = static_cast<uint8_t>(v->vkFormat & 0xFF);
      if (slot < 0) {
         continue;
      }
      const uint8_t bit = static_cast<uint8_t>(1u << slot);
      if (v->srgbFallback) {
         st->srgbEmulatedTargets |= bit;
      }
      st->centrePatternTargets |= v->surface->centeredSamples;
      st->targetClasses[slot] = static_cast<uint8_t>(VKR_Format_ComponentClass(v->vkFormat));
      if (NoAlphaFormat(v->format)) {
         st->noAlphaTargets |= bit;
      }
      // Alpha-only formats held in a red-channel image are marked, since the shader's alpha then
      // has to end up in red.
      if ((v->format == SVGA3D_ALPHA8 || v->format == SVGA3D_A8_UNORM) &&
          v->vkFormat == VK_FORMAT_R8_UNORM) {
         st->alphaOnlyTargets |= bit;
      }
      // One past the last bound colour slot. Empty slots below it are counted and stay as null
      // entries.
      numTargets = static_cast<uint32_t>(slot) + 1;
   }
   if (numTargets != st->numRenderTargets) {
      changed = true;
   }
   // Same views in the same slots means that area, layers and samples stand, so an open pass can
   // go on. With no attachments the code always continues and sets the state again.
   if (attachments != 0 && !changed) {
      return;
   }
   if (attachments == 0) {
      // Without attachments nothing limits the area, so the device limits are used, with one
      // sample and one layer.
      width = enc->dev->props.limits.maxFramebufferWidth;
      height = enc->dev->props.limits.maxFramebufferHeight;
      samples = 1;
      layers = 1;
   }
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
   // The old framebuffer object holds the previous views. It is given up only after the pass using
   // it has been ended above.
   if (!VKR_CommandEncoder_UsesDynamicRendering(enc)) {
      VKR_CommandEncoder_RetireFramebuffer(enc);
   }
   st->fbWidth = width;
   st->fbHeight = height;
   st->fbLayers = static_cast<uint16_t>(std::min<uint32_t>(layers, UINT16_MAX));
   st->framebufferSamples = samples;
   st->key.attachmentSamples = static_cast<uint8_t>(samples);
   st->numRenderTargets = numTargets;
   st->pipelineKeyDirty = true;
   st->framebufferDirty = true;
   st->dsReadOnlyFlags = st->depthStencilView != nullptr ? st->depthStencilView->dsReadOnlyFlags : 0;
}

void VKR_CommandEncoder_PrepareAttachments(VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   st->emulatedViewPending = false;
   // Makes sure a buffer is active before its sequence is read on the next line.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   const uint64_t sequence = enc->activeBuffer->sequence;
   auto prepare = [&](VKRResourceView *v, uint32_t usage) {
      VKRSurface *s = v->surface;
      s->lastUseSequence = sequence;
      // VKR_CommandEncoder_UseSurface notes shared writes too, but it is skipped below when the
      // usage already matches. Noting them here covers further draws to the same target.
      if (s->hasExternal && VKR_SurfaceUsage_IsWrite(usage)) {
         VKR_SharedSurface_NoteWrite(enc, s);
         enc->preparedEachDraw = true;
      }
      // Drawing goes to the emulated image, so the surface's own usage is left as it is.
      if (v->emulatedImage != VK_NULL_HANDLE) {
         enc->preparedEachDraw = true;
         // Refreshed before rendering opens it; open ones are up to date.
         bool open = false;
         for (uint32_t i = 0; i < st->numCopyBackViews; i++) {
            open = open || st->copyBackViews[i] == v;
         }
         st->emulatedViewPending = st->emulatedViewPending || !open;
      } else if (s->usageState != usage) {
         // The usage check before this call matters: VKR_CommandEncoder_UseSurface closes the pass
         // for a write usage even if it is unchanged, which would split successive draws to the
         // same targets.
         VKR_CommandEncoder_UseSurface(enc, s, usage);
      }
   };
   if (st->depthStencilView != nullptr) {
      prepare(st->depthStencilView, DepthUsage(st->dsReadOnlyFlags));
   }
   for (uint32_t i = 0; i < st->numRenderTargets; i++) {
      if (st->renderTargets[i] != nullptr) {
         // A feedback target is read by shaders while being drawn to, so it needs the usage that
         // covers both.
         const bool feedback = (st->feedbackTargets >> i) & 1;
         prepare(st->renderTargets[i],
                 feedback ? VKR_USAGE_SHADER_READ_COLOR_ATTACHMENT : VKR_USAGE_COLOR_ATTACHMENT);
      }
   }
}

void VKR_PrepareRendering(VKRCommandEncoder *enc, bool includeDepth)
{
   QELSTAT_SCOPED_TIMER(VKR_PrepareRendering);
   VKREncoderState *st = &enc->current;
   const VKRDevice *dev = enc->dev;
   VkRenderingAttachmentInfoKHR color[VKR_MAX_COLOR_TARGETS];
   for (uint32_t i = 0; i < st->numRenderTargets; i++) {
      VkRenderingAttachmentInfoKHR &a = color[i];
      a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
      const VKRResourceView *v = st->renderTargets[i];
      // Empty slots stay in the array with a null view, so that index i remains shader output i.
      a.imageView = v != nullptr ? v->vkView : VK_NULL_HANDLE;
      a.imageLayout = (st->feedbackTargets >> i) & 1 || QELConfig.qel_vk_forceGeneralLayout
                         ? VK_IMAGE_LAYOUT_GENERAL
                         : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      // Rendering may be closed and reopened between draws to the same targets, so earlier
      // contents are loaded and results stored.
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   }
   VkRenderingAttachmentInfoKHR depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
   VkRenderingAttachmentInfoKHR stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
   bool hasDepth = false, hasStencil = false;
   if (const VKRResourceView *v = st->depthStencilView) {
      const uint32_t f = st->dsReadOnlyFlags;
      const bool none = dev->ext.loadStoreOpNone != 0;
      depth.imageView = v->vkView;
      depth.imageLayout = DepthLayout(f);
      depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      // The store is dropped only if both bits of a pair are set: 0 and 2 for depth, 1 and 3 for
      // stencil. Flags of 0x5 leave depth unstored but still store stencil, since 0x5 & 0xA is 0.
      depth.storeOp = none && (f & 0x5) == 0x5 ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                               : VK_ATTACHMENT_STORE_OP_STORE;
      hasDepth = VKR_Format_HasDepth(v->vkFormat);
      if (VKR_Format_HasStencil(v->vkFormat)) {
         // Copied after the view, layout and load operation are filled in; only the store
         // operation differs between the two aspects.
         stencil = depth;
         stencil.storeOp = none && (f & 0xA) == 0xA ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                                    : VK_ATTACHMENT_STORE_OP_STORE;
         hasStencil = true;
      }
   }
   VkRenderingInfoKHR ri{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
   ri.renderArea = {{0, 0}, {st->fbWidth, st->fbHeight}};
   ri.layerCount = st->fbLayers;
   ri.colorAttachmentCount = st->numRenderTargets;
   ri.pColorAttachments = color;
   // With rasterizer discard the depth and stencil attachments are left out unless the caller asks
   // for them.
   const bool withDepth = !st->key.rasterizerDiscard || includeDepth;
   if (withDepth && hasDepth) {
      ri.pDepthAttachment = &depth;
   }
   if (withDepth && hasStencil) {
      ri.pStencilAttachment = &stencil;
   }
   VK.CmdBeginRenderingKHR(VKR_CommandEncoder_GetCommandBuffer(enc), &ri);
   RememberBegin(enc);
}

// While rendering is open and the framebuffer is clean this records nothing, so `includeDepth`
// counts only when new rendering is opened.
void VKR_CommandEncoder_BeginRendering(VKRCommandEncoder *enc, bool includeDepth)
{
   VKREncoderState *st = &enc->current;
   if (st->framebufferDirty) {
      st->framebufferDirty = false;
      if (enc->renderPassActive) {
         VKR_CommandEncoder_EndRenderPass(enc);
      }
   }
   if (!enc->renderPassActive) {
      VKR_PrepareRendering(enc, includeDepth);
   }
}

void VKR_CommandEncoder_BeginRenderPass(VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   VKRDevice *dev = enc->dev;
   if (st->framebufferDirty) {
      st->framebufferDirty = false;
      VKRRenderPassKey key{};
      memcpy(key.colorFormats, st->key.colorFormats, sizeof key.colorFormats);
      key.depthStencilFormat = st->key.depthStencilFormat;
      key.samples = st->key.attachmentSamples;
      const uint32_t f = st->dsReadOnlyFlags;
      // Folds the same bit pairs as the dynamic path into two bits: flags 0x5 give 1, 0xF give 3,
      // and 0x3 give 0 because the upper pair is missing.
      key.storeNone = dev->ext.loadStoreOpNone && key.depthStencilFormat != 0
                         ? static_cast<uint8_t>(f & (f >> 2) & 0x3)
                         : 0;
      key.feedbackTargets = QELConfig.qel_vk_forceGeneralLayout ? 0xFF : st->feedbackTargets;
      // Zero without a depth format, so that leftover flags cannot split otherwise equal keys into
      // separate cache entries.
      key.depthLayout = key.depthStencilFormat == 0 ? 0 : static_cast<uint32_t>(DepthLayout(f));
      bool hit = false;
      VkRenderPass rp =
         VKR_RenderPass_Get(dev, enc->renderPassCache, &key, st->numRenderTargets, &hit);
      if (hit) {
         QELSTAT_INC(VKR_CommandEncoder_NumRenderpassCacheHits);
      } else {
         QELSTAT_INC(VKR_CommandEncoder_NumRenderpassCacheMisses);
      }
      if (rp == VK_NULL_HANDLE) {
         st->framebufferDirty = true; // nothing was cached: the next begin tries again
      }
      // An open pass continues if the cache returns the same object. A null result also lands
      // here, closing the old pass and clearing the stored one.
      if (rp != st->renderPass) {
         if (enc->renderPassActive) {
            VKR_CommandEncoder_EndRenderPass(enc);
         }
         st->renderPass = rp;
      }
   }
   if (enc->renderPassActive) {
      return;
   }
   // Leaves renderPassActive false, which tells that nothing was opened.
   if (st->renderPass == VK_NULL_HANDLE) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: No render pass for the bound attachments.\n");
      return;
   }
   QELSTAT_SCOPED_TIMER(VKR_PrepareRenderpass);
   // The framebuffer object outlives a single pass: reopening with unchanged attachments uses it
   // again.
   if (enc->vkFramebuffer == VK_NULL_HANDLE) {
      VkImageView views[VKR_MAX_COLOR_TARGETS + 1];
      uint32_t n = 0;
      for (uint32_t i = 0; i < st->numRenderTargets; i++) {
         if (st->renderTargets[i] != nullptr) {
            // Here empty slots are skipped, unlike in dynamic rendering, and depth-stencil goes
            // last. Targets in slots 0 and 2 plus depth become views 0, 1 and 2, an order the
            // render pass's attachments must share.
            views[n++] = st->renderTargets[i]->vkView;
         }
      }
      if (st->depthStencilView != nullptr) {
         views[n++] = st->depthStencilView->vkView;
      }
      VkFramebufferCreateInfo fbCreateInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbCreateInfo.renderPass = st->renderPass;
      fbCreateInfo.attachmentCount = n;
      fbCreateInfo.pAttachments = views;
      fbCreateInfo.width = st->fbWidth;
      fbCreateInfo.height = st->fbHeight;
      fbCreateInfo.layers = st->fbLayers;
      VkResult r =
         VK.CreateFramebuffer(dev->device, &fbCreateInfo, VK.allocator, &enc->vkFramebuffer);
      if (r != VK_SUCCESS) {
         Log("Vulkan Renderer: VK.CreateFramebuffer(enc->dev->device, &fbCreateInfo, VK.allocator, "
             "&enc->current.framebuffer.vkFramebuffer) call failed, result = %s\n",
             VKR_EnumName(r));
         // A null handle keeps the failed object from being used and sends the next begin through
         // creation again.
         enc->vkFramebuffer = VK_NULL_HANDLE;
         static LogThrottle throttle;
         WarningThrottled(&throttle, "Vulkan Renderer: No framebuffer, draws are skipped until "
                                     "the attachments change.\n");
         return;
      }
      QELSTAT_INC(VKR_CommandEncoder_NumFramebuffers);
   }
   VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
   bi.renderPass = st->renderPass;
   bi.framebuffer = enc->vkFramebuffer;
   bi.renderArea = {{0, 0}, {st->fbWidth, st->fbHeight}};
   VK.CmdBeginRenderPass(VKR_CommandEncoder_GetCommandBuffer(enc), &bi, VK_SUBPASS_CONTENTS_INLINE);
   RememberBegin(enc);
}

void VKR_CommandEncoder_BeginRenderingForDraw(VKRCommandEncoder *enc, bool includeDepth)
{
   if (VKR_CommandEncoder_UsesDynamicRendering(enc)) {
      VKR_CommandEncoder_BeginRendering(enc, includeDepth);
   } else {
      VKR_CommandEncoder_BeginRenderPass(enc);
   }
}
