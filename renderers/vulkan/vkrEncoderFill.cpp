// The encoder's UAV fills through the meta fill pipeline.
#include "renderers/vulkan/vkrEncoderFill.h"

#include <algorithm>

#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// Fills a buffer UAV with a compute dispatch through a texel view that is cached on the resource
// view. FillUAV gets a descriptor set, moves the buffer into storage use, makes the texel view if
// there is none, and clips the range to it. Obtaining the set may sync the encoder, so it comes
// before the barrier and the dispatch. The count of texel views kept in the encoder's meta state
// decides when the pipeline is destroyed.
VkDescriptorSet GetFillSet(VKRCommandEncoder *enc, VKRDescriptorSetLayoutEntry *entry)
{
   VkDescriptorSet set = VK_NULL_HANDLE;
   const uint64_t seq = enc->activeBuffer->sequence;
   if (VKR_Descriptor_GetSet(enc->descriptors, enc->completedSequence, seq, entry, &set)) {
      return set;
   }
   // Resetting a pool frees its sets, which Vulkan forbids while submitted work still uses them;
   // hence the sync first, and the cached sets forgotten before their handles die.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_Descriptors);
   VKR_Descriptor_ForgetAllSets(enc->descriptors);
   VKR_Descriptor_ResetPool(enc->descriptors);
   enc->counts.descriptorPoolResets++;
   VKR_CommandEncoder_GetCommandBuffer(enc);
   // The sequence is read afresh, since the one taken above may belong to a buffer already
   // submitted.
   const bool ok = VKR_Descriptor_GetSet(enc->descriptors, enc->completedSequence,
                                         enc->activeBuffer->sequence, entry, &set);
   VERIFY(ok);
   return set;
}

// The view's fill texel view: its start aligned down to the device's storage
// texel alignment, the elements skipped kept in metaFillSkip.
bool MakeFillView(VKRDevice *dev, VKRResourceView *view, VkFormat format)
{
   VKRSurface *s = view->surface;
   const uint32_t size = VKR_Format_BlockSize(format);
   const uint32_t alignment = dev->storageTexelAlignment != 0 ? dev->storageTexelAlignment : 1;
   VKRTexelRange r;
   if (!VKR_ResourceView_TexelRange(view->firstElement, view->elementCount, size, alignment,
                                    false, size, dev->props.limits.maxTexelBufferElements,
                                    s->width, &r)) {
      return false;
   }
   VkBufferViewCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
   ci.buffer = s->buffer;
   ci.format = format;
   ci.offset = r.start;
   ci.range = r.range;
   if (VK.CreateBufferView(dev->device, &ci, VK.allocator, &view->metaFillView) != VK_SUCCESS) {
      // Left null, so a later fill tries again.
      view->metaFillView = VK_NULL_HANDLE;
      return false;
   }
   // With 4-byte elements and 16-byte alignment, first element 5 starts at byte 20; the view
   // starts at 16, so (20 - 16) / 4 = 1 element is skipped.
   view->metaFillSkip = static_cast<uint32_t>((uint64_t(view->firstElement) * size - r.start) / size);
   view->metaFillElements = static_cast<uint32_t>(std::min<uint64_t>(r.range / size, UINT32_MAX));
   return true;
}

}  // namespace

void VKR_CommandEncoder_FillUAV(VKRCommandEncoder *enc, VKRResourceView *view, VkFormat fillFormat,
                                const VKRMetaFillConstants &fill)
{
   VKRDevice *dev = enc->dev;
   VKRSurface *s = view != nullptr ? view->surface : nullptr;
   if (s == nullptr || s->buffer == VK_NULL_HANDLE || fill.count == 0) {
      return;
   }
   VKRDescriptorCounts counts{};
   counts.shaderType = 5;
   counts.ycbcr = 13;
   counts.storageTexelBuffers = 1;
   VKRDescriptorSetLayoutEntry *entry =
      VKR_Descriptor_GetSetLayout(enc->descriptors, VKR_Descriptor_MakeKey(counts));
   if (entry == nullptr || entry->layout == VK_NULL_HANDLE) {
      return;
   }
   VKR_CommandEncoder_EndRenderPass(enc);
   VKR_CommandEncoder_GetCommandBuffer(enc);
   VkDescriptorSet set = GetFillSet(enc, entry);
   // The meta dispatch binds a compute pipeline of its own, so the next ordinary dispatch must
   // bind its pipeline again.
   enc->rebindComputePipeline = true;
   VKR_CommandEncoder_UseSurface(enc, s, VKR_USAGE_STORAGE);
   if (view->metaFillView == VK_NULL_HANDLE) {
      if (!MakeFillView(dev, view, fillFormat)) {
         return;
      }
      // Balanced by one ReleaseMetaViews call for each resource view that held a fill view.
      enc->meta.numFillViews++;
   }
   // Elements past the fill view (a range cut at the device's limit) stay.
   VKRMetaFillConstants c = fill;
   // Summed in 64 bits so a large first cannot wrap. With first 2, skip 1 and 10 elements in the
   // view, the fill starts at 3 and a count of 20 is cut to 7.
   const uint64_t first = uint64_t(fill.first) + view->metaFillSkip;
   if (first >= view->metaFillElements) {
      return;
   }
   c.first = static_cast<uint32_t>(first);
   c.count = static_cast<uint32_t>(std::min<uint64_t>(fill.count, view->metaFillElements - first));
   VKR_Meta_Dispatch(dev, &enc->meta, VKR_CommandEncoder_GetCommandBuffer(enc), c, entry->layout,
                     set, view->metaFillView);
}

void VKR_CommandEncoder_ReleaseMetaViews(VKRCommandEncoder *enc)
{
   // Keeps the decrement below from passing zero.
   if (enc->meta.numFillViews == 0) {
      return;
   }
   if (--enc->meta.numFillViews == 0) {
      VKR_Meta_Destroy(&enc->meta);
   }
}
