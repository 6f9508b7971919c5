// Emulated views: refreshing their images from their surfaces, copying them
// back, and the ring of temporary copy buffers.
#include "renderers/vulkan/vkrEncoderEmulated.h"

#include <algorithm>

#include "lib/svga/svga3dFormatTable.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"

// Keeps two sets of contents in step: a surface, and the separate image through which a view is
// rendered, stored or sampled. CopyView picks the road: a direct buffer or plane copy, or a detour
// through a ring buffer where texels must be taken as plain bytes. Images are filled from their
// surfaces before use; targets that rendering has opened are listed and, with the UAVs, written
// back later. The lists live in the encoder's current state and the ring in the encoder itself. A
// copy names its layouts from the recorded usages, so the usage moves must come first.
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_CopyToEmulatedView);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_CopyFromEmulatedView);

namespace {

// Vulkan allows no copy commands inside a render pass, so open rendering is ended before the
// command buffer is handed out.
VkCommandBuffer OutsideRendering(VKRCommandEncoder *enc)
{
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
   return VKR_CommandEncoder_GetCommandBuffer(enc);
}

uint64_t Sequence(VKRCommandEncoder *enc)
{
   // activeBuffer may be null until a command buffer has been asked for, so this call must precede
   // the read of its sequence.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   return enc->activeBuffer->sequence;
}

VkImageLayout ViewLayout(const VKRResourceView *v)
{
   // Taken from the recorded usage, so it is right only once TransitionView has moved the image
   // for the copy.
   return VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(v->emulatedUsage));
}

VkImageLayout SurfaceLayout(const VKRSurface *s)
{
   return VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(s->usageState));
}

// Bytes of the view's image (two pixels a block in 4:2:2 formats).
uint64_t ImageBytes(const VKRResourceView *v)
{
   // An odd width rounds up to a whole block: 5 pixels give (5 + 1) / 2 = 3 blocks. Widening
   // before the addition keeps both the sum and the product below in 64 bits.
   const uint64_t w = VKR_Format_Is422(v->vkFormat) ? (uint64_t{v->emulatedWidth} + 1) / 2
                                                    : v->emulatedWidth;
   return w * v->emulatedHeight * VKR_Format_BlockSize(v->vkFormat);
}

// The surface's texels behind the view's image: a 4:2:2 surface viewed as
// 32-bit texels holds two pixels in each.
uint32_t SurfaceWidth(const VKRResourceView *v)
{
   const auto own = static_cast<VkFormat>(v->surface->vkFormat);
   // A view 320 texels wide covers 640 surface pixels. When both formats are 4:2:2, or neither is,
   // the widths are the same.
   return VKR_Format_Is422(own) && !VKR_Format_Is422(v->vkFormat) ? v->emulatedWidth * 2
                                                                   : v->emulatedWidth;
}

// A ring buffer of at least `size` bytes for the active buffer, or null.
VKRCopyBuffer *RingBuffer(VKRCommandEncoder *enc, uint64_t size)
{
   VKRCopyBufferRing *r = &enc->copyBuffers;
   const uint64_t seq = Sequence(enc);
   if (r->count > 0) {
      // Just the newest entry is tried for reuse; a larger, older one is passed over. With four
      // entries, head 3 and count 2, the newest is (3 + 2 - 1) % 4 = 0.
      VKRCopyBuffer *newest = &r->entries[(r->head + r->count - 1) % VKR_NUM_COPY_BUFFERS];
      if (newest->size >= size) {
         newest->lastUse = seq;
         return newest;
      }
   }
   // A full ring is waited on only if its oldest entry was last used before the active buffer. If
   // the active buffer itself uses that entry, no wait is made and the caller gets null.
   if (r->count == VKR_NUM_COPY_BUFFERS && r->entries[r->head].lastUse < seq) {
      VKR_CommandEncoder_WaitForSequence(enc, seq, VKR_SYNC_EmulatedView);
      VKR_CommandEncoder_ReleaseCopyBuffers(enc, enc->completedSequence);
   }
   if (r->count == VKR_NUM_COPY_BUFFERS) {
      return nullptr;
   }
   // Whole 4096-byte steps let slightly larger requests reuse the entry: 5000 bytes become 8192,
   // which also serves a later request for 6000.
   const uint64_t rounded = (size + 4095) / 4096 * 4096;
   VKRCopyBuffer *e = &r->entries[(r->head + r->count) % VKR_NUM_COPY_BUFFERS];
   uint32_t memoryFlags = VKR_MEMREQ_DEVICE_LOCAL;
   // On failure the slot is cleared and count stays as it was, so the ring never holds an entry
   // without a buffer.
   if (!VKR_Surface_CreateBuffer(enc->dev, rounded,
                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 &memoryFlags, &e->buffer, &e->allocation)) {
      *e = {};
      return nullptr;
   }
   e->size = rounded;
   e->lastUse = seq;
   r->count++;
   // The ring has no free slot left. The next draw preparation or dispatch sees this flag and
   // flushes, so later requests come under a newer sequence than these entries and may wait for
   // them.
   if (r->count == VKR_NUM_COPY_BUFFERS) {
      enc->flushBeforeNextDraw = true;
   }
   return e;
}

// A render target of a buffer: the view's elements between the buffer and
// the view's one-row image.
void CopyBufferTarget(VKRCommandEncoder *enc, VKRResourceView *v, bool toView)
{
   VKRSurface *s = v->surface;
   // Both usage moves come before the copy, so that their barriers order it after earlier work on
   // the image and the buffer.
   VKR_CommandEncoder_TransitionView(enc, v, toView ? VKR_USAGE_TRANSFER_DST : VKR_USAGE_TRANSFER_SRC);
   VKR_CommandEncoder_UseSurface(enc, s, toView ? VKR_USAGE_TRANSFER_SRC : VKR_USAGE_TRANSFER_DST);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   // Element i of the view is texel i of the single row, which is why height and depth are 1.
   const VKRUtilBox box{0, 0, 0, v->emulatedWidth, 1, 1};
   if (toView) {
      VKR_Util_CopyBufferToImage(cmd, s->buffer, v->emulatedOffset, 0, 0, v->emulatedImage,
                                 v->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, box);
   } else {
      VKR_Util_CopyImageToBuffer(cmd, v->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, v->emulatedImage, 0,
                                 0, box, s->buffer, v->emulatedOffset, 0, 0);
   }
}

// A buffer view of an image: the view's elements are the bytes from
// emulatedOffset on of the surface's first mip and slice, its texels in row
// order. They go through a ring buffer holding that whole mip; the copy back
// writes the mip again with the view's bytes put in.
bool CopyImageBytes(VKRCommandEncoder *enc, VKRResourceView *v, bool toView)
{
   VKRSurface *s = v->surface;
   if (v->emulatedImage == VK_NULL_HANDLE || s == nullptr || s->image == VK_NULL_HANDLE) {
      return false;
   }
   OutsideRendering(enc);
   const auto surfaceFormat = static_cast<VkFormat>(s->vkFormat);
   // The whole first mip, not just the view's bytes: 64 x 16 texels of 4 bytes take 4096 bytes.
   const uint64_t size = uint64_t(s->width) * s->height * VKR_Format_BlockSize(surfaceFormat);
   VKRCopyBuffer *b = RingBuffer(enc, size);
   if (b == nullptr) {
      Warning("Vulkan Renderer: failed to allocate tmp CopyBuffer.\n");
      return false;
   }
   VKR_CommandEncoder_TransitionView(enc, v, toView ? VKR_USAGE_TRANSFER_DST : VKR_USAGE_TRANSFER_SRC);
   // The surface is read in both directions. The copy back needs the present bytes around the
   // view's range, or writing the mip again would destroy them.
   VKR_CommandEncoder_UseSurface(enc, s, VKR_USAGE_TRANSFER_SRC);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   const VKRUtilBox surfaceBox{0, 0, 0, s->width, s->height, 1};
   const VKRUtilBox viewBox{0, 0, 0, v->emulatedWidth, 1, 1};
   VKR_Util_CopyImageToBuffer(cmd, surfaceFormat, VK_IMAGE_ASPECT_COLOR_BIT, s->image, 0, 0,
                              surfaceBox, b->buffer, 0, 0, 0);
   // The next command on the buffer is a read when refreshing the view, but a write over part of
   // the mip when copying back, so both accesses must wait for the first copy.
   VKR_Util_BufferBarrier(cmd, b->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
   if (toView) {
      VKR_Util_CopyBufferToImage(cmd, b->buffer, v->emulatedOffset, 0, 0, v->emulatedImage,
                                 v->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, viewBox);
      return true;
   }
   VKR_Util_CopyImageToBuffer(cmd, v->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, v->emulatedImage, 0, 0,
                              viewBox, b->buffer, v->emulatedOffset, 0, 0);
   VKR_Util_BufferBarrier(cmd, b->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT);
   // Moved to a copy destination only now, after the mip has been read into the buffer; the
   // patched mip then replaces the old one.
   VKR_CommandEncoder_UseSurface(enc, s, VKR_USAGE_TRANSFER_DST);
   cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   VKR_Util_CopyBufferToImage(cmd, b->buffer, 0, 0, 0, s->image, surfaceFormat,
                              VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, surfaceBox);
   return true;
}

bool CopyView(VKRCommandEncoder *enc, VKRResourceView *v, bool toView)
{
   // Reads through the surface at once, so callers must pass a view that has one.
   const uint32_t f = v->surface->format;
   // Tested first because the other roads work on the surface's image, while a buffer surface is
   // copied through its buffer.
   if (VKR_Surface_IsBuffer(v->surface)) {
      CopyBufferTarget(enc, v, toView);
   } else if (v->viewType == VKR_VIEW_TYPE_BUFFER) {
      return CopyImageBytes(enc, v, toView);
   } else if (f == SVGA3D_NV12) {
      VKR_CommandEncoder_CopyEmulatedImage(enc, v, toView);
   } else {
      return VKR_CommandEncoder_CopyEmulatedBuffer(enc, v, toView);
   }
   return true;
}

bool InCopyBackList(const VKREncoderState *st, const VKRResourceView *v)
{
   // A listed target holds rendering not yet written to its surface. CopyToEmulatedViews skips it
   // for that reason: a refresh would overwrite the newer pixels with older ones.
   for (uint32_t i = 0; i < st->numCopyBackViews; i++) {
      if (st->copyBackViews[i] == v) {
         return true;
      }
   }
   return false;
}

}  // namespace

void VKR_CommandEncoder_TransitionView(VKRCommandEncoder *enc, VKRResourceView *v, uint32_t usage)
{
   if (v->emulatedImage == VK_NULL_HANDLE) {
      return;
   }
   const bool write = VKR_SurfaceUsage_IsWrite(usage);
   // A read in the usage the image already has needs no barrier, and returning here leaves open
   // rendering alone. A write goes on even in the same usage, since it must be ordered after the
   // previous write.
   if (!write && v->emulatedUsage == usage) {
      return;
   }
   VkCommandBuffer cmd = OutsideRendering(enc);
   uint64_t writes = 0; // the view's image keeps no write count of its own
   // The state is handed over by address: the early return above and ViewLayout both depend on
   // emulatedUsage following the transition.
   const VKRUsageTarget t{true, v->emulatedImage, VK_NULL_HANDLE, VK_IMAGE_ASPECT_COLOR_BIT,
                          &v->emulatedUsage, &writes};
   VKR_SurfaceUsage_Transition(cmd, t, usage);
}

bool VKR_CommandEncoder_CopyEmulatedBuffer(VKRCommandEncoder *enc, VKRResourceView *v, bool toView)
{
   VKRSurface *s = v->surface;
   // False also covers a missing image on either side; nothing has been recorded by then.
   if (v->emulatedImage == VK_NULL_HANDLE || s == nullptr || s->image == VK_NULL_HANDLE) {
      return false;
   }
   OutsideRendering(enc);
   // One size serves both directions, because the surface box and the view box describe the same
   // bytes in different texels.
   const uint64_t size = ImageBytes(v);
   VKRCopyBuffer *b = RingBuffer(enc, size);
   if (b == nullptr) {
      Warning("Vulkan Renderer: failed to allocate tmp CopyBuffer.\n");
      return false;
   }
   VKR_CommandEncoder_TransitionView(enc, v, toView ? VKR_USAGE_TRANSFER_DST : VKR_USAGE_TRANSFER_SRC);
   VKR_CommandEncoder_UseSurface(enc, s, toView ? VKR_USAGE_TRANSFER_SRC : VKR_USAGE_TRANSFER_DST);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   const auto surfaceFormat = static_cast<VkFormat>(s->vkFormat);
   // For a 4:2:2 surface seen as 32-bit texels, 640 surface pixels and 320 view texels both make
   // rows of 1280 bytes, so the tightly packed buffer fits either side.
   const VKRUtilBox surfaceBox{0, 0, 0, SurfaceWidth(v), v->emulatedHeight, 1};
   const VKRUtilBox viewBox{0, 0, 0, v->emulatedWidth, v->emulatedHeight, 1};
   if (toView) {
      // Mip and slice select the part of the surface; the view's own image is addressed at mip 0,
      // layer 0.
      VKR_Util_CopyImageToBuffer(cmd, surfaceFormat, VK_IMAGE_ASPECT_COLOR_BIT, s->image,
                                 v->firstMip, v->firstSlice, surfaceBox, b->buffer, 0, 0, 0);
      // Without this barrier the second copy could read the buffer before the first has filled it.
      VKR_Util_BufferBarrier(cmd, b->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_TRANSFER_READ_BIT);
      VKR_Util_CopyBufferToImage(cmd, b->buffer, 0, 0, 0, v->emulatedImage, v->vkFormat,
                                 VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, viewBox);
   } else {
      VKR_Util_CopyImageToBuffer(cmd, v->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, v->emulatedImage, 0,
                                 0, viewBox, b->buffer, 0, 0, 0);
      VKR_Util_BufferBarrier(cmd, b->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_TRANSFER_READ_BIT);
      VKR_Util_CopyBufferToImage(cmd, b->buffer, 0, 0, 0, s->image, surfaceFormat,
                                 VK_IMAGE_ASPECT_COLOR_BIT, v->firstMip, v->firstSlice,
                                 surfaceBox);
   }
   return true;
}

void VKR_CommandEncoder_CopyEmulatedImage(VKRCommandEncoder *enc, VKRResourceView *v, bool toView)
{
   VKRSurface *s = v->surface;
   // A plane aspect is valid only on a multi-planar format, so surfaces with a single plane are
   // left alone.
   if (v->emulatedImage == VK_NULL_HANDLE || s == nullptr || s->image == VK_NULL_HANDLE ||
       VKR_Format_PlaneCount(static_cast<VkFormat>(s->vkFormat)) < 2) {
      return;
   }
   VKR_CommandEncoder_TransitionView(enc, v, toView ? VKR_USAGE_TRANSFER_DST : VKR_USAGE_TRANSFER_SRC);
   VKR_CommandEncoder_UseSurface(enc, s, toView ? VKR_USAGE_TRANSFER_SRC : VKR_USAGE_TRANSFER_DST);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   // In NV12 plane 0 holds luma and plane 1 the interleaved chroma at half width and height.
   const VkImageAspectFlags plane =
      v->emulatedPlane == 0 ? VK_IMAGE_ASPECT_PLANE_0_BIT : VK_IMAGE_ASPECT_PLANE_1_BIT;
   const auto surfaceFormat = static_cast<VkFormat>(s->vkFormat);
   if (toView) {
      // The layouts are worked out here, after both usage moves, so they name the state the images
      // are in when the copy runs.
      VKR_Util_CopyImage(cmd, s->image, surfaceFormat, SurfaceLayout(s), plane, 0, v->firstSlice,
                         0, 0, 0, v->emulatedImage, v->vkFormat, ViewLayout(v),
                         VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 0, v->emulatedWidth,
                         v->emulatedHeight, 1);
   } else {
      VKR_Util_CopyImage(cmd, v->emulatedImage, v->vkFormat, ViewLayout(v),
                         VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 0, s->image, surfaceFormat,
                         SurfaceLayout(s), plane, 0, v->firstSlice, 0, 0, 0, v->emulatedWidth,
                         v->emulatedHeight, 1);
   }
}

void VKR_CommandEncoder_CopyToEmulatedViews(VKRCommandEncoder *enc, bool attachments)
{
   QELSTAT_INC(VKR_CommandEncoder_CopyToEmulatedView);
   VKREncoderState *st = &enc->current;
   if (attachments) {
      for (uint32_t i = 0; i < st->numRenderTargets; i++) {
         VKRResourceView *v = st->renderTargets[i];
         // Targets already in the copy-back list are skipped, as their images are newer than their
         // surfaces.
         if (v == nullptr || v->emulatedImage == VK_NULL_HANDLE || InCopyBackList(st, v)) {
            continue;
         }
         CopyView(enc, v, true);
         // The refresh leaves the image as a copy destination; it must be an attachment again
         // before rendering opens.
         VKR_CommandEncoder_TransitionView(enc, v, VKR_USAGE_COLOR_ATTACHMENT);
      }
      st->emulatedViewPending = false;
   }
   // The UAV list is kept, since CopyFromEmulatedView later walks it to write the results back.
   for (uint32_t i = 0; i < st->numEmulatedUAVs; i++) {
      VKRResourceView *v = st->emulatedUAVs[i];
      CopyView(enc, v, true);
      VKR_CommandEncoder_TransitionView(enc, v, VKR_USAGE_STORAGE);
   }
}

void VKR_CommandEncoder_NoteEmulatedTargets(VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   for (uint32_t i = 0; i < st->numRenderTargets; i++) {
      VKRResourceView *v = st->renderTargets[i];
      // A view bound in two slots, or noted again when rendering reopens, enters the list once.
      // The count check keeps the append inside the array.
      if (v != nullptr && v->emulatedImage != VK_NULL_HANDLE && !InCopyBackList(st, v) &&
          st->numCopyBackViews < VKR_MAX_COLOR_TARGETS) {
         st->copyBackViews[st->numCopyBackViews++] = v;
      }
   }
}

void VKR_CommandEncoder_CopyFromEmulatedView(VKRCommandEncoder *enc)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_CopyFromEmulatedView);
   VKREncoderState *st = &enc->current;
   // The lists are emptied first: the copies end no rendering that would
   // come back here.
   VKRResourceView *targets[VKR_MAX_COLOR_TARGETS];
   const uint32_t n = st->numCopyBackViews;
   // The entries are taken aside because the list, once its count is zero, may be filled again.
   std::copy_n(st->copyBackViews, n, targets);
   st->numCopyBackViews = 0;
   for (uint32_t i = 0; i < n; i++) {
      CopyView(enc, targets[i], false);
   }
   const uint32_t m = st->numEmulatedUAVs;
   // Unlike the targets, the UAV entries stay in place and are read from the array below, so
   // nothing called by the loop may append to it.
   st->numEmulatedUAVs = 0;
   for (uint32_t i = 0; i < m; i++) {
      CopyView(enc, st->emulatedUAVs[i], false);
   }
}

void VKR_CommandEncoder_PrepareEmulatedView(VKRCommandEncoder *enc, VKRResourceView *v,
                                            uint32_t usage)
{
   if (v->emulatedImage == VK_NULL_HANDLE) {
      return;
   }
   VKRSurface *s = v->surface;
   // A refresh made at write count 4 holds until the surface is written and its count moves on to
   // 5.
   if (v->emulatedWriteCount != s->writeCount) {
      QELSTAT_INC(VKR_CommandEncoder_CopyToEmulatedView);
      if (CopyView(enc, v, true)) {
         // Recorded only after a successful copy, so a failed one is tried again at the next use.
         v->emulatedWriteCount = s->writeCount;
      }
   }
   // Stamped even when no copy was needed, because then nothing else here marks the surface as
   // used by the active buffer.
   s->lastUseSequence = Sequence(enc);
   VKR_CommandEncoder_TransitionView(enc, v, usage);
}
