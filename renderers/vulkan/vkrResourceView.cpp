// Resource views: image and texel-buffer views of surfaces, their hidden
// counters, the cache of single-mip views and the structure-count host
// operations.
#include "renderers/vulkan/vkrResourceView.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "lib/lrucache/lrucache.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderFill.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"

// Turns view descriptions into Vulkan image or texel-buffer views, keeps single-mip views in an
// LRU cache, and sets, copies and reads back the hidden counters of structured buffers.
// VKR_ResourceView_Create fills a record from the description and passes it to a buffer or an
// image path; the image path in turn hands YUV surfaces and buffer-shaped views to helpers that
// may give the view an image of its own. A refused view is logged and its record is still
// returned, without a Vulkan object. Cached views leave through KeyRelease, which reads
// gReleaseCache, so that pointer must be set around each cache call that can drop entries.
QELSTAT_DEFINE_COUNTER(VKR_ResourceView_GetCachedViewHit);
QELSTAT_DEFINE_COUNTER(VKR_ResourceView_GetCachedViewMiss);
QELSTAT_DEFINE_COUNTER(VKR_ResourceView_CacheKeyMiss);
QELSTAT_DEFINE_COUNTER(VKR_ResourceView_CreateEmulatedView);

// Holds the LRU table with what its release callback needs. The device is stored by
// VKR_ResourceView_GetCachedView on each call, so it is NULL until the first one; by then no entry
// exists that would need it.
struct VKRResourceViewCache {
   LRUCache *lru;
   VKRDevice *dev;
   uint64_t hits, misses;
   bool destroying; // evictions destroy at once (the GPU is idle)
};

namespace {

// One log state per sort of message, so a burst of one warning does not use up the allowance of
// another.
LogOnce gRangeCutLogged;
LogThrottle gNoObjectThrottle;
LogThrottle gFormatThrottle;
LogThrottle gCountThrottle;

const char *FormatName(uint32_t f)
{
   // The bound matters because VKR_ResourceView_Create can report a missing surface or an unknown
   // kind before it has checked the format, so a format past the name table can get here.
   return f < SVGA3D_FORMAT_COUNT ? SVGA3dFormatNameTable[f] : "SVGA3D_FORMAT_INVALID";
}

// A view without Vulkan object, with the reason.
void NoObject(const VKRResourceView *v, const char *why)
{
   WarningThrottled(&gNoObjectThrottle,
                    "Vulkan Renderer: View of kind %u, format %s on surface %u not made: %s\n",
                    v->kind, FormatName(v->format), v->surface != nullptr ? v->surface->id : 0,
                    why);
}

// Derives the requirement bits for the format lookup from the view's kind and the surface, and
// puts the image usage that the kind binds in *usage. CreateImageView uses both; EmulatedUsage
// calls it for the usage alone, and CreateBufferView for the bits alone.
uint32_t Requirement(const VKRResourceView *v, const VKRSurface *s, VkImageUsageFlags *usage)
{
   uint32_t req = 0;
   switch (v->kind) {
   case VKR_VIEW_SR:
      *usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      if (VKR_Surface_IsBuffer(s)) {
         req = VKR_FMTREQ_TEXEL_BUFFER;
      } else if ((s->usageKind & 0x20) != 0 && v->format != SVGA3D_NV12) {
         req = 0x120;
      } else {
         req = VKR_FMTREQ_SAMPLED;
      }
      break;
   case VKR_VIEW_RT:
      *usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      req = VKR_FMTREQ_COLOR_ATTACHMENT;
      break;
   case VKR_VIEW_DS:
      *usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      req = VKR_FMTREQ_DEPTH_STENCIL;
      break;
   default:
      *usage = VK_IMAGE_USAGE_STORAGE_BIT;
      req = VKR_FMTREQ_STORAGE;
      break;
   }
   // These bits describe the view's shape and the whole surface, not the slices viewed: one slice
   // of an array surface still gets 0x1000. CreateYuvView masks the last two out again for that
   // reason.
   if (v->dimension == SHIM3D_DIM_CUBE) req |= 0x400;
   if (s->numSamples > 1) req |= 0x2000;
   if (s->arraySize > 1) req |= 0x1000;
   return req;
}

// Whether the image accepts a view of this format: its own, or under the
// mutable flag one of the same texel size that is in the image's list of
// view formats when it was made with one.
bool FormatFits(const VKRDevice *dev, const VKRSurface *s, VkFormat view)
{
   const auto own = static_cast<VkFormat>(s->vkFormat);
   // The image's own format passes first, with or without the mutable flag. Depth-stencil and
   // multi-plane images get no further than this test, as the next one refuses them any other
   // format.
   if (view == own) {
      return true;
   }
   if ((s->stateFlags & VKR_SURFACE_MUTABLE) == 0 || VKR_Format_IsDepthStencil(view) ||
       VKR_Format_IsDepthStencil(own) || VKR_Format_PlaneCount(own) > 1) {
      return false;
   }
   // Texel sizes must agree: R8G8B8A8_UNORM and R32_UINT are both 4 bytes and can stand for each
   // other, while an 8-byte format on a 4-byte image is refused.
   if (VKR_Format_BlockSize(view) != VKR_Format_BlockSize(own) ||
       VKR_Format_IsChromaSubsampled(view) != VKR_Format_IsChromaSubsampled(own)) {
      return false;
   }
   const VkFormat *list = nullptr;
   const uint32_t count = VKR_Surface_ViewFormatList(dev, s, &list);
   // A count of 0 means the image was made without a format list, so the mutable flag and the
   // equal texel size are enough. With a list, a format missing from it must be refused, because
   // Vulkan allows views of the listed formats alone.
   return count == 0 || std::find(list, list + count, view) != list + count;
}

// Makes the 4-byte counter of a structured buffer's storage view. Host-visible, coherent memory
// lets the CPU write the start value here and lets the readback map it later without a staging
// copy or a flush. On failure counterBuffer stays NULL, and the count operations below then report
// 0 unless a count is pending.
bool CreateCounter(VKRDevice *dev, VKRResourceView *v, int32_t initial)
{
   uint32_t flags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
   if (!VKR_Surface_CreateBuffer(dev, 4,
                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                 &flags, &v->counterBuffer, &v->counterAllocation)) {
      return false;
   }
   auto *p = static_cast<uint8_t *>(VKR_Memory_Map(dev, &v->counterAllocation));
   if (p != nullptr) {
      // An initial value of -1 starts the fresh counter at 0, as there is no earlier count to
      // keep.
      const uint32_t value = initial == -1 ? 0u : static_cast<uint32_t>(initial);
      memcpy(p, &value, sizeof value);
      VKR_Memory_Unmap(dev, &v->counterAllocation);
   }
   // Here -1 means that no count is waiting, so the value in the counter buffer is the one that
   // holds.
   v->pendingStructureCount = -1;
   return true;
}

// Makes a texel-buffer view over the surface's own buffer: checks the binding, picks a format and
// element size, confirms device support, turns the elements into a byte range and then creates the
// view. Each refusal returns early and leaves bufferView NULL.
void CreateBufferView(VKRDevice *dev, VKRSurface *s, VKRResourceView *v, const Shim3DViewDesc *d)
{
   if (v->kind == VKR_VIEW_DS) {
      NoObject(v, "depth-stencil view of a buffer");
      return;
   }
   const bool uav = v->kind == VKR_VIEW_UA;
   const uint16_t bind = uav ? QEL3D_SURFACE_BIND_UAVIEW : QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   if ((s->bindFlags & bind) == 0) {
      NoObject(v, "the buffer is not bound for it");
      return;
   }
   VkFormat format = VK_FORMAT_UNDEFINED;
   uint32_t elementSize = 0;
   // SVGA3D_BUFFER views have no texel format of their own, so they are read as 32-bit words while
   // elements are still counted in structure strides. With a stride of 16, 100 elements are 1600
   // bytes, or 400 texels of 4 bytes.
   const bool bufferFormat = v->format == SVGA3D_BUFFER;
   if (bufferFormat) {
      format = VK_FORMAT_R32_UINT;
      elementSize = s->structureStride;
   } else if (v->format == SVGA3D_R32_TYPELESS) {
      format = VK_FORMAT_R32_UINT;
      elementSize = 4;
   } else {
      uint32_t storedAs = 0, swizzle = 0, linear = 0;
      VkImageUsageFlags usage = 0;
      uint32_t req = Requirement(v, s, &usage);
      if (!VKR_Format_Lookup(dev, v->format, VK_IMAGE_TYPE_2D, req, &storedAs, &format, &swizzle,
                             &linear)) {
         WarningThrottled(&gFormatThrottle,
                          "Vulkan Renderer: Failed to create resource view with format %s, "
                          "surface format = %s\n",
                          FormatName(v->format), FormatName(s->format));
         return;
      }
      v->storedAs = storedAs;
      v->swizzle = swizzle;
      elementSize = VKR_Format_BlockSize(format);
   }
   VkFormatProperties props{};
   // Asked for every format, because the two R32_UINT branches skip the lookup, and for storage
   // views the lookup asked for storage support in general rather than for storage texel buffers.
   VK.GetPhysicalDeviceFormatProperties(dev->physDevice, format, &props);
   const VkFormatFeatureFlags need = uav ? VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT
                                         : VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
   if ((props.bufferFeatures & need) == 0) {
      NoObject(v, "the format has no texel-buffer support");
      return;
   }
   v->vkFormat = format;
   v->viewType = VKR_VIEW_TYPE_BUFFER;
   uint32_t alignment = uav ? dev->storageTexelAlignment : dev->uniformTexelAlignment;
   // An alignment of 0 counts as 1, which puts no constraint on the start offset.
   if (alignment == 0) {
      alignment = 1;
   }
   VKRTexelRange r;
   if (!VKR_ResourceView_TexelRange(d->firstElement, d->elementCount, elementSize, alignment,
                                    bufferFormat, VKR_Format_BlockSize(format),
                                    dev->props.limits.maxTexelBufferElements, s->width, &r)) {
      NoObject(v, "elements outside the buffer");
      return;
   }
   // A range over the device's texel limit does not fail the view: it is made with the shorter
   // range in r, and the warning appears once per run. The message recomputes the wanted texel
   // count in 64 bits and caps it at UINT32_MAX for printing.
   if (r.cut && Log_FirstTime(&gRangeCutLogged)) {
      Warning("Vulkan Renderer: Texel buffer range too large (%u, limit=%u)\n",
              static_cast<uint32_t>(std::min<uint64_t>(
                 (d->elementCount * uint64_t(elementSize)) / VKR_Format_BlockSize(format),
                 UINT32_MAX)),
              dev->props.limits.maxTexelBufferElements);
   }
   // A counter belongs to storage views of structured buffers whose flags ask for one; uavWord
   // gives its start value. The result is not tested, so the view is still made when the counter
   // cannot be.
   if (uav && (d->bufferFlags & 0x6) != 0 &&
       (s->miscFlags & QEL3D_SURFACE_MISC_BUFFER_STRUCTURED) != 0) {
      CreateCounter(dev, v, static_cast<int32_t>(d->uavWord));
   }
   VkBufferViewCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
   ci.buffer = s->buffer;
   ci.format = format;
   ci.offset = r.start;
   ci.range = r.range;
   VK.CreateBufferView(dev->device, &ci, VK.allocator, &v->bufferView);
}


LogOnce gArrayedYuy2Logged;

// The usage of an emulated image: what the encoder's copies need and what
// the view's kind binds, limited to what the format supports.
bool EmulatedUsage(VKRDevice *dev, const VKRSurface *s, const VKRResourceView *v, VkFormat format,
                   VkImageUsageFlags *usage)
{
   // The wanted set is chosen by surface and kind, then cut down to what the format supports with
   // optimal tiling. The comparison at the end decides whether what is left still serves the view.
   VkImageUsageFlags want;
   if (VKR_Surface_IsBuffer(s) || (s->format == SVGA3D_NV12 && v->kind == VKR_VIEW_RT)) {
      want = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   } else if (s->format == SVGA3D_NV12) {
      want = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
   } else if (v->kind == VKR_VIEW_SR) {
      want = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
   } else {
      want = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
             VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   }
   VkFormatProperties props{};
   VK.GetPhysicalDeviceFormatProperties(dev->physDevice, format, &props);
   const VkFormatFeatureFlags f = props.optimalTilingFeatures;
   if ((f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) == 0) want &= ~VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   if ((f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) == 0) want &= ~VK_IMAGE_USAGE_STORAGE_BIT;
   if ((f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0) want &= ~VK_IMAGE_USAGE_SAMPLED_BIT;
   if ((f & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) == 0) want &= ~VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   if ((f & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) == 0) want &= ~VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   // Called for the usage flag alone; the requirement bits are of no use here. A depth-stencil
   // view fails the last test, since none of the sets above holds the depth-stencil attachment
   // usage.
   VkImageUsageFlags kindUsage = 0;
   Requirement(v, s, &kindUsage);
   // The kind's own usage and both copy directions of its contents.
   const VkImageUsageFlags need =
      kindUsage | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
      (v->kind == VKR_VIEW_SR ? 0u : uint32_t{VK_IMAGE_USAGE_TRANSFER_SRC_BIT});
   *usage = want;
   // Losing an optional flag is accepted: a storage view whose format cannot be a colour
   // attachment still passes if it keeps storage and both transfer usages. Shader-resource views
   // need no transfer source, because nothing they hold is written back.
   return (want & need) == need;
}

// An image of its own for a view the surface's image cannot give: 2D, one
// mip, one layer, one sample; and the view of it.
bool CreateEmulatedImage(VKRDevice *dev, VKRSurface *s, VKRResourceView *v, VkFormat format,
                         uint32_t width, uint32_t height,
                         const VkSamplerYcbcrConversionInfo *conversion)
{
   VkImageUsageFlags usage = 0;
   // Usage and extent are tested before anything is allocated, so a refusal at these two steps
   // leaves no image behind in the record.
   if (!EmulatedUsage(dev, s, v, format, &usage)) {
      NoObject(v, "the emulated image's format lacks the usage");
      return false;
   }
   const VkPhysicalDeviceLimits &lim = dev->props.limits;
   // For buffer-shaped views the width is the element count, so a view with more elements than
   // maxImageDimension2D gets no object, even if the buffer itself is large enough.
   if (width == 0 || height == 0 || width > lim.maxImageDimension2D ||
       height > lim.maxImageDimension2D) {
      NoObject(v, "the emulated image's extent is outside the device's limits");
      return false;
   }
   VKRImageCreate ci{};
   ci.format = format;
   ci.type = VK_IMAGE_TYPE_2D;
   ci.extent = {width, height, 1};
   ci.mips = 1;
   ci.layers = 1;
   ci.tiling = VK_IMAGE_TILING_OPTIMAL;
   ci.usage = usage;
   ci.samples = VK_SAMPLE_COUNT_1_BIT;
   uint32_t memoryFlags = VKR_MEMREQ_DEVICE_LOCAL;
   if (!VKR_Surface_CreateImage(dev, ci, &memoryFlags, &v->emulatedImage,
                                &v->emulatedAllocation)) {
      NoObject(v, "the emulated image could not be made");
      return false;
   }
   QELSTAT_INC(VKR_ResourceView_CreateEmulatedView);
   // The usage tracked for this image starts as undefined, separate from that of the surface's
   // image, because the new image has no contents or layout yet.
   v->emulatedUsage = VKR_USAGE_UNDEFINED;
   v->emulatedWidth = width;
   v->emulatedHeight = height;
   // The first use copies the surface's contents in.
   v->emulatedWriteCount = s->writeCount + 1;
   v->vkFormat = format;
   VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
   vi.pNext = conversion;
   vi.image = v->emulatedImage;
   vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
   vi.format = format;
   vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   // Swizzles are for sampled views: Vulkan wants identity components for attachments and storage
   // images, and also for a view that carries a YCbCr conversion.
   if (v->kind == VKR_VIEW_SR && conversion == nullptr) {
      vi.components = VKR_Format_GetSwizzle(v->swizzle);
   }
   VK.CreateImageView(dev->device, &vi, VK.allocator, &v->vkView);
   return true;
}

// A render-target view of a buffer: an image one row high of the view's
// elements, copied from and back to the buffer by the encoder.
void CreateBufferTarget(VKRDevice *dev, VKRSurface *s, VKRResourceView *v,
                        const Shim3DViewDesc *d)
{
   if ((s->bindFlags & QEL3D_SURFACE_BIND_RENDER_TARGET) == 0) {
      NoObject(v, "the buffer is not bound for it");
      return;
   }
   uint32_t storedAs = 0, swizzle = 0, linear = 0;
   VkFormat format = VK_FORMAT_UNDEFINED;
   // SVGA3D_BUFFER is turned away before the lookup because it names no texel format to render in.
   // Depth and chroma-subsampled results are refused because the image is used as a plain colour
   // target.
   if (v->format == SVGA3D_BUFFER ||
       !VKR_Format_Lookup(dev, v->format, VK_IMAGE_TYPE_2D, VKR_FMTREQ_COLOR_ATTACHMENT,
                          &storedAs, &format, &swizzle, &linear) ||
       VKR_Format_IsDepthStencil(format) || VKR_Format_IsChromaSubsampled(format)) {
      WarningThrottled(&gFormatThrottle,
                       "Vulkan Renderer: Failed to create resource view with format %s, "
                       "surface format = %s\n",
                       FormatName(v->format), FormatName(s->format));
      return;
   }
   const uint32_t size = VKR_Format_BlockSize(format);
   // 64 bits: first element and count are guest values.
   if (size == 0 || d->elementCount == 0 ||
       (uint64_t(d->firstElement) + d->elementCount) * size > s->width) {
      NoObject(v, "elements outside the buffer");
      return;
   }
   v->storedAs = storedAs;
   v->swizzle = swizzle;
   v->dimension = SHIM3D_DIM_BUFFER;
   v->firstMip = 0;
   v->mipCount = 1;
   v->firstSlice = 0;
   v->sliceCount = 1;
   // The byte offset at which the view's elements begin in the buffer, 64 in the example above.
   // The product fits 32 bits because the check has just shown it to lie within s->width.
   v->emulatedOffset = d->firstElement * size;
   if (CreateEmulatedImage(dev, s, v, format, d->elementCount, 1, nullptr)) {
      // Set on success alone. The record says buffer although the Vulkan view is 2D, so viewType
      // tells the shape of the view and not that of the object behind it.
      v->viewType = VKR_VIEW_TYPE_BUFFER;
   }
}

// The bytes of an image's first mip and slice, its texels in row order,
// that a buffer view of it reads (0 for images whose bytes are not plain
// texel rows: compressed, YUV, depth-stencil, multisampled or volume).
uint64_t ImageBytes(const VKRSurface *s)
{
   const auto f = static_cast<VkFormat>(s->vkFormat);
   if ((s->stateFlags & (VKR_SURFACE_BLOCK_COMPRESSED | VKR_SURFACE_DEPTH_STENCIL)) != 0 ||
       VKR_Format_PlaneCount(f) > 1 || VKR_Format_IsChromaSubsampled(f) || s->numSamples > 1 ||
       s->imageType == VK_IMAGE_TYPE_3D) {
      return 0;
   }
   // Worked out in 64 bits so that large extents do not wrap: a 256x256 image with 4-byte texels
   // gives 262144 bytes.
   return uint64_t(s->width) * s->height * VKR_Format_BlockSize(f);
}

// A buffer view of an image: an image one row high of the view's elements,
// which are bytes of the surface's first mip and slice; the encoder copies
// them between the surface and the view's image.
void CreateImageBufferView(VKRDevice *dev, VKRSurface *s, VKRResourceView *v)
{
   // Follows the same plan as CreateBufferTarget, but takes its bytes from an image and serves
   // shader-resource and storage views as well as render targets. Kind, binding and byte layout
   // are settled before a format is looked up.
   if (v->kind == VKR_VIEW_DS) {
      NoObject(v, "depth-stencil view of buffer dimension");
      return;
   }
   const uint16_t bind = v->kind == VKR_VIEW_SR   ? QEL3D_SURFACE_BIND_SHADER_RESOURCE
                         : v->kind == VKR_VIEW_RT ? QEL3D_SURFACE_BIND_RENDER_TARGET
                                                  : QEL3D_SURFACE_BIND_UAVIEW;
   if ((s->bindFlags & bind) == 0) {
      NoObject(v, "the surface is not bound for it");
      return;
   }
   const uint64_t bytes = ImageBytes(s);
   if (bytes == 0) {
      NoObject(v, "buffer view of an image whose bytes are not texel rows");
      return;
   }
   uint32_t storedAs = 0, swizzle = 0, linear = 0;
   VkFormat format = VK_FORMAT_UNDEFINED;
   // Both formats are read as 32-bit words and skip the lookup, so storedAs and swizzle stay 0 for
   // them.
   if (v->format == SVGA3D_BUFFER || v->format == SVGA3D_R32_TYPELESS) {
      format = VK_FORMAT_R32_UINT;
   } else if ((SVGA3dSurface_BlockDesc(v->format) & SVGA3D_FMTDESC_COMPRESSED) != 0) {
      NoObject(v, "buffer view of a block-compressed format");
      return;
   } else {
      const uint32_t req = v->kind == VKR_VIEW_SR   ? VKR_FMTREQ_SAMPLED
                           : v->kind == VKR_VIEW_RT ? VKR_FMTREQ_COLOR_ATTACHMENT
                                                    : VKR_FMTREQ_STORAGE;
      if (!VKR_Format_Lookup(dev, v->format, VK_IMAGE_TYPE_2D, req, &storedAs, &format, &swizzle,
                             &linear) ||
          VKR_Format_IsDepthStencil(format) || VKR_Format_IsChromaSubsampled(format) ||
          VKR_Format_PlaneCount(format) > 1) {
         WarningThrottled(&gFormatThrottle,
                          "Vulkan Renderer: Failed to create resource view with format %s, "
                          "surface format = %s\n",
                          FormatName(v->format), FormatName(s->format));
         return;
      }
   }
   uint32_t offset = 0;
   // The size of the first mip and slice bounds the elements. On success offset is the byte
   // position of the first element, which the encoder's copies start from.
   if (!VKR_ResourceView_ImageElementOffset(v->firstElement, v->elementCount,
                                            VKR_Format_BlockSize(format), bytes, &offset)) {
      NoObject(v, "elements outside the image");
      return;
   }
   v->storedAs = storedAs;
   v->swizzle = swizzle;
   // Whatever mips and slices the description named, the view now covers the first of each, since
   // ImageBytes counted no others.
   v->firstMip = 0;
   v->mipCount = 1;
   v->firstSlice = 0;
   v->sliceCount = 1;
   v->emulatedOffset = offset;
   if (CreateEmulatedImage(dev, s, v, format, v->elementCount, 1, nullptr)) {
      v->viewType = VKR_VIEW_TYPE_BUFFER;
   }
}

// Views of YUV surfaces stored in their YUV format; true when handled.
bool CreateYuvView(VKRDevice *dev, VKRSurface *s, VKRResourceView *v, bool linear);

// Makes a view over the surface's own image, or passes the work to the buffer or YUV helpers. The
// order matters: ranges are checked first, then the YUV rules may take over, then format, aspect
// and view type are settled, each step relying on the ones before. srgb asks for the sRGB twin of
// the format; linearFilter matters to YCbCr conversions alone.
void CreateImageView(VKRDevice *dev, VKRSurface *s, VKRResourceView *v, bool srgb,
                     bool linearFilter)
{
   if (s->image == VK_NULL_HANDLE) {
      NoObject(v, "the surface has no image");
      return;
   }
   if (v->dimension == SHIM3D_DIM_BUFFER) {
      CreateImageBufferView(dev, s, v);
      return;
   }
   // Ranges: mips within the surface, slices within the array (3D: within
   // the mip's depth).
   if (v->mipCount == 0 || uint64_t(v->firstMip) + v->mipCount > s->numMips) {
      NoObject(v, "mips outside the surface");
      return;
   }
   const bool volume = s->imageType == VK_IMAGE_TYPE_3D;
   // Works both ways: a volume accepts 3D views alone, and other images refuse them.
   if ((v->dimension == SHIM3D_DIM_3D) != volume) {
      NoObject(v, "dimension does not match the surface");
      return;
   }
   // Slices of a volume are depth slices of the chosen mip, which shrink with it. A volume 16 deep
   // has 4 slices at mip 2, so first slice 2 with count 3 is refused, as 5 is more than 4.
   const uint32_t mipDepth = volume ? VKR_Surface_MipDepth(s, v->firstMip) : 1;
   const uint64_t sliceLimit = volume ? std::max<uint32_t>(mipDepth, 1) : s->arraySize;
   if (v->sliceCount == 0 || uint64_t(v->firstSlice) + v->sliceCount > sliceLimit) {
      NoObject(v, "slices outside the surface");
      return;
   }
   // A cube view covers whole cubes, so 6 or 12 slices pass and 8 do not; the surface must also be
   // fit for cubes in shape and sample count.
   if (v->dimension == SHIM3D_DIM_CUBE &&
       (v->sliceCount % 6 != 0 ||
        !VKR_Surface_IsCubeCompatible(s->dimension, s->arraySize, s->width, s->height,
                                      s->numSamples))) {
      NoObject(v, "cube view of a surface that is not a cube");
      return;
   }
   const auto own = static_cast<VkFormat>(s->vkFormat);
   // A true result means that CreateYuvView has dealt with the view, made or refused, so nothing
   // more may be done here. Surfaces stored as one of the two packed R8G8 formats go on along the
   // ordinary path.
   if ((VKR_Format_PlaneCount(own) > 1 || VKR_Format_IsChromaSubsampled(own)) &&
       s->storedAs != SVGA3D_R8G8_B8G8_UNORM && s->storedAs != SVGA3D_G8R8_G8B8_UNORM &&
       CreateYuvView(dev, s, v, linearFilter)) {
      return;
   }
   VkImageUsageFlags usage = 0;
   const uint32_t req = Requirement(v, s, &usage);
   // A view cannot add a usage the image was not created with, so a missing bit ends the attempt
   // before any format lookup.
   if ((s->imageUsage & usage) == 0) {
      NoObject(v, "the surface is not bound for it");
      return;
   }
   // Format.
   VkFormat format = VK_FORMAT_UNDEFINED;
   uint32_t storedAs = 0, swizzle = 0, linear = 0;
   const VkImageType type = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
   // FormatFits lets a depth image have no view but its own format, so a colour-named view of
   // depth data is switched to the matching depth format. v->format changes too, and later code
   // sees the depth name.
   if (v->format == SVGA3D_R32_FLOAT && s->vkFormat == VK_FORMAT_D32_SFLOAT) {
      format = VK_FORMAT_D32_SFLOAT;
      v->format = SVGA3D_D32_FLOAT;
   } else if (v->format == SVGA3D_R16_UNORM && s->vkFormat == VK_FORMAT_D16_UNORM) {
      format = VK_FORMAT_D16_UNORM;
      v->format = SVGA3D_D16_UNORM;
   } else if (!VKR_Format_Lookup(dev, v->format, type, req, &storedAs, &format, &swizzle,
                                 &linear)) {
      WarningThrottled(&gFormatThrottle,
                       "Vulkan Renderer: Failed to create resource view with format %s, surface "
                       "format = %s\n",
                       FormatName(v->format), FormatName(s->format));
      return;
   }
   v->storedAs = storedAs;
   v->swizzle = swizzle;
   if (VKR_Format_PlaneCount(own) > 1 || VKR_Format_IsChromaSubsampled(format)) {
      // What the YUV rules leave of YUV surfaces: not made.
      NoObject(v, "no view of this format on this surface");
      return;
   }
   // The sRGB twin is taken if it exists, differs, is supported by the device for this use and
   // fits the image. Otherwise the linear format stays and srgbFallback records that the request
   // was not met.
   if (srgb) {
      VkFormat twin = VKR_Format_SRGBFormat(format);
      if (twin != VK_FORMAT_UNDEFINED && twin != format &&
          VKR_Format_DeviceSupport(dev, twin, type, req, linear) && FormatFits(dev, s, twin)) {
         format = twin;
      } else {
         v->srgbFallback = true;
      }
   }
   if (!FormatFits(dev, s, format)) {
      NoObject(v, "the surface's format does not take the view's");
      return;
   }
   v->vkFormat = format;

   // Aspect and read-only flags.
   VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   const bool hasDepth = VKR_Format_HasDepth(format);
   const bool hasStencil = VKR_Format_HasStencil(format);
   if (v->kind == VKR_VIEW_DS) {
      if (!hasDepth && !hasStencil) {
         NoObject(v, "depth-stencil view of a colour format");
         return;
      }
      // Bit 0 marks depth as read-only and bit 1 marks stencil. Without stencil, bit 1 is made to
      // copy bit 0 and bit 3 is cleared: a depth-only view with flags 1 goes from 0xD to 0x7, and
      // one with flags 0 from 0xC to 0x4.
      uint8_t ro = static_cast<uint8_t>((v->dsReadOnlyFlags & 0x3) | 0x4 | 0x8);
      if (!hasStencil) {
         ro = static_cast<uint8_t>((ro & ~0x2 & ~0x8) | ((ro & 1) << 1));
      }
      v->dsReadOnlyFlags = ro;
      aspect = 0;
      // A read-only aspect is left out of the view. If that leaves nothing, as with flags 3 on a
      // combined format, the aspects the format has are put back, because a view needs at least
      // one.
      if (hasDepth && (ro & 1) == 0) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
      if (hasStencil && (ro & 2) == 0) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
      if (aspect == 0) {
         if (hasDepth) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
         if (hasStencil) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
      }
   } else if (v->kind == VKR_VIEW_RT && (hasDepth || hasStencil)) {
      NoObject(v, "render-target view of a depth format");
      // A shader can read one aspect of a depth-stencil image through a view, so these two formats
      // choose stencil; other views of a format with depth read depth.
      return;
   } else if ((v->format == SVGA3D_X32_G8X24_UINT || v->format == SVGA3D_X24_G8_UINT) &&
              hasStencil) {
      aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
   } else if (hasDepth) {
      aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
   } else if (hasStencil) {
      aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
   }

   // View type and range.
   VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
   ci.image = s->image;
   ci.format = format;
   ci.subresourceRange = {aspect, v->firstMip, v->mipCount, v->firstSlice, v->sliceCount};
   switch (v->dimension) {
   // 1D surfaces are treated as 2D images here, as the lookup type above already shows, so both
   // dimensions share the 2D view types.
   case SHIM3D_DIM_1D:
   case SHIM3D_DIM_2D:
      ci.viewType = v->sliceCount >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      break;
   case SHIM3D_DIM_CUBE:
      // The count is a multiple of 6 by now, so 6 gives a plain cube and 12 or more a cube array.
      ci.viewType = v->sliceCount >= 7 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
      break;
   case SHIM3D_DIM_3D:
      v->firstDepthSlice = static_cast<uint16_t>(v->firstSlice);
      v->depthSliceCount = static_cast<uint16_t>(v->sliceCount);
      // A render target sees the depth slices of a volume as layers of a 2D view, so the slice
      // range set above stays as it is. Vulkan allows this for a single mip, hence the refusal of
      // several.
      if (v->kind == VKR_VIEW_RT) {
         ci.viewType = v->sliceCount >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
         if (v->mipCount != 1) {
            NoObject(v, "render-target view of several mips");
            return;
         }
      } else {
         ci.viewType = VK_IMAGE_VIEW_TYPE_3D;
         // A 3D view covers the full depth of the mip and must name layer 0 and count 1, so the
         // wanted slices cannot be put into the range. They stay in firstDepthSlice and
         // depthSliceCount, and partial3D marks a storage view that asks for fewer than exist,
         // such as 4 of 8.
         ci.subresourceRange.baseArrayLayer = 0;
         ci.subresourceRange.layerCount = 1;
         if (v->kind != VKR_VIEW_SR) {
            v->partial3D = mipDepth > v->sliceCount;
         }
      }
      break;
   default: NOT_REACHED();
   }
   v->viewType = ci.viewType;
   if (v->kind == VKR_VIEW_SR) {
      ci.components = VKR_Format_GetSwizzle(v->swizzle);
   }
   // By default a view inherits all usages of its image, and its format would have to support each
   // of them. Naming just the usage of this kind lets a mutable image take formats that support
   // less.
   VkImageViewUsageCreateInfo usageInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
   usageInfo.usage = usage;
   ci.pNext = &usageInfo;
   VK.CreateImageView(dev->device, &ci, VK.allocator, &v->vkView);
}

// Hashes the raw 16 bytes of a CacheKey, so a key must have each byte set; two keys that differ in
// an unused byte would count as different views.
uint64_t KeyHash(const void *key)
{
   return CityHash64(key, 16);
}

bool KeyEqual(const void *a, const void *b)
{
   return memcmp(a, b, 16) == 0;
}

VKRResourceViewCache *gReleaseCache; // the cache whose entries are being released

// Called by the LRU cache for an entry that leaves it; it frees the heap key and gives up the
// view. The callback receives no cache pointer, which is why gReleaseCache carries it, with the
// global device as the fallback.
void KeyRelease(void *key, void *value)
{
   QELMM_Free(QELMM_POOL_VULKANRENDERER, key);
   auto *v = static_cast<VKRResourceView *>(value);
   VKRResourceViewCache *c = gReleaseCache;
   VKRDevice *dev = c != nullptr ? c->dev : VKRenderer.device;
   if (dev == nullptr) {
      return;
   }
   // Immediate destruction is for teardown or when there is no encoder. In other cases recorded
   // GPU work may still use the view, so the encoder takes it over for release.
   if ((c != nullptr && c->destroying) || dev->encoder == nullptr) {
      VKR_ResourceView_Destroy(dev, v);
   } else {
      VKR_CommandEncoder_ReleaseView(dev->encoder, v);
   }
}

// Identifies a cached view by the surface's address and single-byte fields. The last byte fills
// the struct to 16 so that it holds no padding, which the bytewise hash and compare would
// otherwise read.
struct CacheKey {
   VKRSurface *surface;
   uint8_t kind, format, dimension, srgb, linear, mip, slice, zero;
};
static_assert(sizeof(CacheKey) == 16);

// Carries the table and the wanted surface through the single data pointer that LRUCache_ForEach
// hands to its callback.
struct EvictContext {
   LRUCache *lru;
   VKRSurface *surface;
};

}  // namespace


// Decides from formats and kind alone how a view of a YUV surface is made: as one plane, through a
// YCbCr conversion, or as an image of its own. It touches no device state. When no rule matches,
// the result keeps the zeroed value of how together with the view's own format.
VKRYuvView VKR_ResourceView_YuvRule(uint32_t surfaceFormat, uint32_t kind, uint32_t viewFormat)
{
   VKRYuvView y{};
   y.format = viewFormat;
   if (surfaceFormat == SVGA3D_NV12) {
      const bool luma = viewFormat == SVGA3D_R8_UNORM || viewFormat == SVGA3D_R8_UINT;
      const bool chroma = viewFormat == SVGA3D_R8G8_UNORM || viewFormat == SVGA3D_R8G8_UINT;
      if (kind == VKR_VIEW_SR) {
         if (luma || chroma) {
            y.how = VKR_YUV_PLANE;
            y.plane = chroma ? 1 : 0;
            // Integer views of a plane are made with the UNORM format, and planeFlag notes that
            // integers were asked for. R8G8_UINT thus becomes plane 1 as R8G8_UNORM with planeFlag
            // set.
            y.format = chroma ? SVGA3D_R8G8_UNORM : SVGA3D_R8_UNORM;
            y.planeFlag = viewFormat == SVGA3D_R8_UINT || viewFormat == SVGA3D_R8G8_UINT;
         } else {
            y.how = VKR_YUV_CONVERSION;
            y.conversionFormat = SVGA3D_NV12;
         }
      } else if (kind == VKR_VIEW_RT || kind == VKR_VIEW_UA) {
         y.how = VKR_YUV_EMULATED;
         // Luma formats take plane 0 at full size; other formats take plane 1 at half size each
         // way, so a 1920x1080 surface gets a 960x540 image.
         y.plane = luma ? 0 : 1;
         y.widthShift = y.heightShift = luma ? 0 : 1;
      }
      return y;
   }
   if (surfaceFormat == SVGA3D_YUY2) {
      switch (viewFormat) {
      case SVGA3D_R8G8B8A8_UNORM:
      case SVGA3D_R8G8B8A8_UINT:
      case SVGA3D_R32_UINT:
         y.how = VKR_YUV_EMULATED;
         // A 4-byte texel holds two YUY2 pixels, so a surface 1920 wide gets an image 960 wide at
         // full height.
         y.widthShift = 1; // two pixels a texel
         y.firstSliceOnly = true;
         return y;
      case SVGA3D_R8G8_B8G8_UNORM:
      case SVGA3D_G8R8_G8B8_UNORM:
         y.how = VKR_YUV_EMULATED;
         // Here the image keeps the full width and is read through the conversion of the view's
         // own format, so no shift is set.
         y.conversion = true;
         y.conversionFormat = viewFormat;
         y.firstSliceOnly = true;
         return y;
      default: break;
      }
   }
   if (kind == VKR_VIEW_SR && VKRDevice_YcbcrSlotForFormat(viewFormat, 0) != VKR_YCBCR_NONE) {
      y.how = VKR_YUV_CONVERSION;
      y.conversionFormat = viewFormat;
   }
   return y;
}

namespace {

bool CreateYuvView(VKRDevice *dev, VKRSurface *s, VKRResourceView *v, bool linear)
{
   // The rule goes by the surface's declared format, s->format. Only the ordinary answer returns
   // false; refusals below return true, so that CreateImageView does not try again by its own
   // path.
   const VKRYuvView y = VKR_ResourceView_YuvRule(s->format, v->kind, v->format);
   if (y.how == VKR_YUV_ORDINARY) {
      return false;
   }
   // This comes before the single-slice test on purpose: a view of several YUY2 slices is narrowed
   // to slice 0 and goes on, where the next test would have refused it.
   if (y.firstSliceOnly && (v->firstSlice != 0 || v->sliceCount > 1)) {
      if (Log_FirstTime(&gArrayedYuy2Logged)) {
         Warning("VKRenderer: SRVs/UAVs on arrayed YUY2 not supported now.\n");
      }
      v->firstSlice = 0;
      v->sliceCount = 1;
   }
   if (v->sliceCount != 1 || v->mipCount != 1 || v->dimension == SHIM3D_DIM_3D) {
      NoObject(v, "a YUV view of more than one mip or slice");
      return true;
   }
   // Emulated views are left out because they are bound through their own image, not through the
   // surface's.
   if (y.how != VKR_YUV_EMULATED && (s->imageUsage & VK_IMAGE_USAGE_SAMPLED_BIT) == 0) {
      NoObject(v, "the surface is not bound for it");
      return true;
   }
   const VkSamplerYcbcrConversionInfo *conversion = nullptr;
   if (y.how == VKR_YUV_CONVERSION || y.conversion) {
      // The filter is part of the choice because Vulkan fixes the chroma filter in the conversion
      // object. The slot is kept in the view, since a sampler used with it must have the same
      // conversion.
      const uint32_t slot = VKRDevice_YcbcrSlotForFormat(y.conversionFormat, linear ? 1 : 0);
      VkFormat cf = VK_FORMAT_UNDEFINED;
      VkFormatFeatureFlags features = 0;
      conversion = dev->ext.samplerYcbcrConversion
                      ? VKRDevice_GetYcbcrConversion(dev, slot, &cf, &features)
                      : nullptr;
      if (conversion == nullptr || conversion->conversion == VK_NULL_HANDLE) {
         NoObject(v, "the device has no YCbCr conversion");
         return true;
      }
      v->ycbcrSlot = slot;
      if (y.how == VKR_YUV_CONVERSION) {
         // The conversion is tied to one Vulkan format, so the surface has to be stored in exactly
         // that one. Views made here keep identity components, as Vulkan asks of views with a
         // conversion.
         if (static_cast<VkFormat>(s->vkFormat) != cf || v->kind != VKR_VIEW_SR) {
            NoObject(v, "the conversion's format is not the surface's");
            return true;
         }
         v->vkFormat = cf;
         VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
         ci.pNext = conversion;
         ci.image = s->image;
         ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
         ci.format = cf;
         ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, v->firstMip, 1, v->firstSlice, 1};
         v->viewType = ci.viewType;
         VK.CreateImageView(dev->device, &ci, VK.allocator, &v->vkView);
         return true;
      }
   }
   uint32_t storedAs = 0, swizzle = 0, lin = 0;
   VkFormat format = VK_FORMAT_UNDEFINED;
   VkImageUsageFlags kindUsage = 0;
   // Drops the bits that Requirement adds for array and multisampled surfaces: the view has one
   // slice, and an emulated image has one layer and one sample.
   const uint32_t req = Requirement(v, s, &kindUsage) & ~0x1000u & ~0x2000u;
   if (y.conversion) {
      format = y.conversionFormat == SVGA3D_R8G8_B8G8_UNORM ? VK_FORMAT_B8G8R8G8_422_UNORM
                                                            : VK_FORMAT_G8B8G8R8_422_UNORM;
   } else if (!VKR_Format_Lookup(dev, y.format, VK_IMAGE_TYPE_2D, req, &storedAs, &format,
                                 &swizzle, &lin)) {
      WarningThrottled(&gFormatThrottle,
                       "Vulkan Renderer: Failed to create resource view with format %s, surface "
                       "format = %s\n",
                       FormatName(v->format), FormatName(s->format));
      return true;
   }
   v->format = y.format;
   v->storedAs = storedAs;
   v->swizzle = swizzle;
   v->planeView = y.planeFlag;
   v->viewType = VK_IMAGE_VIEW_TYPE_2D;
   if (y.how == VKR_YUV_PLANE) {
      // A view of one plane needs an image made for views of other formats.
      if ((s->stateFlags & VKR_SURFACE_MUTABLE) == 0) {
         NoObject(v, "plane view of an image not made for other formats");
         return true;
      }
      v->vkFormat = format;
      VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      ci.image = s->image;
      ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      ci.format = format;
      ci.components = VKR_Format_GetSwizzle(swizzle);
      // The aspect picks the plane: 0 for luma, 1 for the chroma pairs. Usage is narrowed to
      // sampling just below because the plane's format need not support all that the whole image
      // was made for.
      ci.subresourceRange = {y.plane == 0 ? VK_IMAGE_ASPECT_PLANE_0_BIT : VK_IMAGE_ASPECT_PLANE_1_BIT,
                             v->firstMip, 1, v->firstSlice, 1};
      VkImageViewUsageCreateInfo usageInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
      usageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      ci.pNext = &usageInfo;
      VK.CreateImageView(dev->device, &ci, VK.allocator, &v->vkView);
      return true;
   }
   // An image of its own: the plane's (NV12) or half the width (YUY2).
   v->emulatedPlane = y.plane;
   // Shift counts stop at 31, as shifting a 32-bit value by 32 or more is undefined, and extents
   // stop at 1. A width of 1920 at mip 1 is 960, and a plane with widthShift 1 then gets 480.
   const uint32_t mipW = std::max<uint32_t>(s->width >> std::min<uint32_t>(v->firstMip, 31), 1);
   const uint32_t mipH = std::max<uint32_t>(s->height >> std::min<uint32_t>(v->firstMip, 31), 1);
   CreateEmulatedImage(dev, s, v, format, std::max<uint32_t>(mipW >> y.widthShift, 1),
                       std::max<uint32_t>(mipH >> y.heightShift, 1), conversion);
   return true;
}

}  // namespace

// Makes a view record, which the caller owns even when no Vulkan object could be made; a refused
// view comes back with its handles NULL instead of a NULL pointer. Zeroed memory gives those
// handles their empty state, and the fields whose empty value is not 0 are set by hand.
VKRResourceView *VKR_ResourceView_Create(VKRDevice *dev, VKRSurface *surface,
                                         const Shim3DViewDesc *desc, bool srgb)
{
   auto *v = static_cast<VKRResourceView *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRResourceView)));
   v->kind = desc->kind;
   // Raw buffers are folded into the buffer dimension, so the helpers need to test for one value
   // alone.
   v->dimension = desc->dimension == SHIM3D_DIM_RAW_BUFFER ? SHIM3D_DIM_BUFFER : desc->dimension;
   v->format = desc->format;
   v->firstMip = desc->firstMip;
   v->mipCount = desc->mipCount;
   v->firstSlice = desc->firstLayer;
   v->sliceCount = desc->layerCount;
   v->firstElement = desc->firstElement;
   v->elementCount = desc->elementCount;
   v->ycbcrSlot = VKR_YCBCR_NONE;
   v->depthSliceCount = 1;
   v->pendingStructureCount = -1;
   v->surface = surface;
   // For depth-stencil views the low two bits of bufferFlags carry the read-only flags, which
   // CreateImageView then adjusts to the format.
   if (desc->kind == VKR_VIEW_DS) {
      v->dsReadOnlyFlags = static_cast<uint8_t>(desc->bufferFlags & 0x3);
   }
   // These three tests run before any helper because the helpers use the surface and its format
   // without checking them again.
   if (v->kind > VKR_VIEW_UA || v->dimension > SHIM3D_DIM_CUBE) {
      NoObject(v, "unknown kind or dimension");
      return v;
   }
   if (surface == nullptr || !VKR_Surface_HasStorage(surface)) {
      NoObject(v, "no surface storage");
      return v;
   }
   if (v->format >= SVGA3D_FORMAT_COUNT) {
      NoObject(v, "unknown format");
      return v;
   }
   if (VKR_Surface_IsBuffer(surface)) {
      if (v->kind == VKR_VIEW_RT) {
         CreateBufferTarget(dev, surface, v, desc);
      } else {
         CreateBufferView(dev, surface, v, desc);
      }
   } else if (VKR_Surface_IsStagedSurface(surface)) {
      NoObject(v, "the surface has no image");
   } else {
      // Bit 0 of callerFlag asks for linear filtering; VKR_ResourceView_GetCachedView sets it from
      // bit 1 of its own flags.
      CreateImageView(dev, surface, v, srgb, (desc->callerFlag & 1) != 0);
   }
   return v;
}

VKRResourceView *VKR_ResourceView_Define(VKRDevice *dev, VKRSurface *surface,
                                         const Shim3DViewDesc *desc)
{
   // Views defined this way keep the format they name; the sRGB request is made through
   // VKR_ResourceView_GetCachedView.
   return VKR_ResourceView_Create(dev, surface, desc, false);
}

// Frees a view and all it owns at once, so the GPU must be done with it; views still in use go
// through VKR_CommandEncoder_ReleaseView instead. NULL is accepted.
void VKR_ResourceView_Destroy(VKRDevice *dev, VKRResourceView *v)
{
   if (v == nullptr) {
      return;
   }
   // The view for clears is a full record owned by this one, so it is taken down by the same
   // function.
   if (v->clearTargetView != nullptr) {
      VKR_ResourceView_Destroy(dev, v->clearTargetView);
   }
   if (v->metaFillView != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, v->metaFillView, VK.allocator);
      if (dev->encoder != nullptr) {
         VKR_CommandEncoder_ReleaseMetaViews(dev->encoder);
      }
   }
   if (v->alternateView != VK_NULL_HANDLE) {
      VK.DestroyImageView(dev->device, v->alternateView, VK.allocator);
   }
   // At most one of the two is set: texel-buffer views fill bufferView, and the image and emulated
   // paths fill vkView.
   if (v->vkView != VK_NULL_HANDLE) {
      VK.DestroyImageView(dev->device, v->vkView, VK.allocator);
   } else if (v->bufferView != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, v->bufferView, VK.allocator);
   }
   // Comes after the views above, since a Vulkan view must not outlive its image in use. The
   // surface's own image is not touched, as the view does not own it.
   if (v->emulatedImage != VK_NULL_HANDLE) {
      VKR_Surface_DestroyImage(dev, &v->emulatedImage, &v->emulatedAllocation);
   }
   if (v->counterBuffer != VK_NULL_HANDLE) {
      VKR_Surface_DestroyBuffer(dev, &v->counterBuffer, &v->counterAllocation);
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, v);
}

// Gives 0 for NULL and for a record without a Vulkan object, so a caller can use the result
// without testing for either first.
uint32_t VKR_ResourceView_MipCount(const void *view)
{
   const auto *v = static_cast<const VKRResourceView *>(view);
   return v != nullptr && VKR_ResourceView_HasObject(v) ? v->mipCount : 0;
}

// Returns the view in the form a shader declares, arrayed or not, since Vulkan wants the view type
// to match. The other form is made on first need, kept in alternateView and freed with the view.
VkImageView VKR_ResourceView_GetUAVImageView(VKRDevice *dev, VKRResourceView *v, bool arrayed)
{
   if (v->vkView == VK_NULL_HANDLE) {
      return VK_NULL_HANDLE;
   }
   // Relies on the order of VkImageViewType, where the three array types come after CUBE. 3D views
   // have no array form and are returned as they are.
   const bool isArrayed = v->viewType > VK_IMAGE_VIEW_TYPE_CUBE;
   if (isArrayed == arrayed || v->viewType == VK_IMAGE_VIEW_TYPE_3D) {
      return v->vkView;
   }
   if (v->alternateView == VK_NULL_HANDLE) {
      VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      ci.image = v->surface->image;
      ci.format = v->vkFormat;
      switch (v->viewType) {
      case VK_IMAGE_VIEW_TYPE_1D: ci.viewType = VK_IMAGE_VIEW_TYPE_1D_ARRAY; break;
      case VK_IMAGE_VIEW_TYPE_2D: ci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
      case VK_IMAGE_VIEW_TYPE_1D_ARRAY: ci.viewType = VK_IMAGE_VIEW_TYPE_1D; break;
      case VK_IMAGE_VIEW_TYPE_2D_ARRAY: ci.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
      default: return v->vkView;
      }
      // A non-arrayed form shows one layer: for a view of slices 2 to 5 it binds slice 2.
      ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, v->firstMip, v->mipCount, v->firstSlice,
                             arrayed ? v->sliceCount : 1};
      VkImageViewUsageCreateInfo usageInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
      usageInfo.usage = VK_IMAGE_USAGE_STORAGE_BIT;
      ci.pNext = &usageInfo;
      VK.CreateImageView(dev->device, &ci, VK.allocator, &v->alternateView);
   }
   return v->alternateView;
}

// ---- The cache ----

VKRResourceViewCache *VKR_ResourceView_CreateCache(void)
{
   auto *c = static_cast<VKRResourceViewCache *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRResourceViewCache)));
   c->lru = LRUCache_Create(VKR_VIEW_CACHE_ENTRIES, KeyHash, KeyEqual, KeyRelease);
   return c;
}

void VKR_ResourceView_DestroyCache(VKRResourceViewCache *cache)
{
   if (cache == nullptr) {
      return;
   }
   // Must be set before the table is destroyed, as KeyRelease reads it to destroy each view
   // directly and not queue it with the encoder.
   cache->destroying = true;
   gReleaseCache = cache;
   LRUCache_Destroy(cache->lru);
   gReleaseCache = nullptr;
   QELMM_Free(QELMM_POOL_VULKANRENDERER, cache);
}

// Returns a view of one mip and one slice, from the cache or newly made. Bit 0 of flags asks for
// sRGB and bit 1 for linear filtering. The cache owns the result, so callers must not destroy it,
// and a later insert may evict it.
VKRResourceView *VKR_ResourceView_GetCachedView(VKRDevice *dev, VKRResourceViewCache *cache,
                                                uint32_t kind, VKRSurface *surface,
                                                uint32_t format, uint32_t dimension,
                                                uint32_t flags, uint32_t mip, uint32_t slice)
{
   cache->dev = dev;
   CacheKey key{};
   key.surface = surface;
   key.kind = static_cast<uint8_t>(kind);
   key.format = static_cast<uint8_t>(format);
   key.dimension = static_cast<uint8_t>(dimension);
   key.srgb = static_cast<uint8_t>(flags & 1);
   key.linear = static_cast<uint8_t>((flags >> 1) & 1);
   key.mip = static_cast<uint8_t>(mip);
   key.slice = static_cast<uint8_t>(slice);
   // Values a byte cannot hold are made uncached each time.
   const bool keyable = kind < 256 && format < 256 && dimension < 256 && mip < 256 && slice < 256;
   if (keyable) {
      // Records without a Vulkan object are stored as well, so a repeated request for a view that
      // cannot be made is a hit and does not try again.
      if (auto *v = static_cast<VKRResourceView *>(LRUCache_Lookup(cache->lru, &key))) {
         cache->hits++;
         QELSTAT_INC(VKR_ResourceView_GetCachedViewHit);
         return v;
      }
   }
   cache->misses++;
   QELSTAT_INC(VKR_ResourceView_GetCachedViewMiss);
   QELSTAT_INC(VKR_ResourceView_CacheKeyMiss);
   Shim3DViewDesc d{};
   d.kind = kind;
   d.format = format;
   d.callerFlag = (flags >> 1) & 1;
   d.dimension = dimension;
   d.firstMip = mip;
   d.mipCount = 1;
   d.firstLayer = slice;
   d.layerCount = 1;
   VKRResourceView *v = VKR_ResourceView_Create(dev, surface, &d, (flags & 1) != 0);
   // The truncated key could match a different view, mip 256 becoming mip 0 for instance, so such
   // a view must not be stored. It is given up for release at once and the caller receives NULL.
   if (!keyable) {
      // Not cached: handed to the encoder's release with its surface's use.
      VKR_CommandEncoder_ReleaseView(dev->encoder, v);
      return nullptr;
   }
   // The table keeps the pointer to the key, so it needs a heap copy that outlives this call;
   // KeyRelease frees it.
   auto *stored = static_cast<CacheKey *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(CacheKey)));
   *stored = key;
   // Inserting into a full table evicts an older entry, whose release needs to know this cache.
   gReleaseCache = cache;
   LRUCache_Insert(cache->lru, stored, v);
   gReleaseCache = nullptr;
   return v;
}

// Drops the entries made for one surface. Keys hold the bare address, so an entry left behind
// would match a new surface placed at the same address and hand out a view of the old image.
void VKR_ResourceView_EvictSurface(VKRResourceViewCache *cache, VKRSurface *surface)
{
   // The walk goes over the whole table: an empty cache has nothing to evict.
   if (cache == nullptr || LRUCache_Count(cache->lru) == 0) {
      return;
   }
   EvictContext ctx{cache->lru, surface};
   gReleaseCache = cache;
   LRUCache_ForEach(
      cache->lru,
      [](void *key, void *, void *data) {
         auto *c = static_cast<EvictContext *>(data);
         if (static_cast<CacheKey *>(key)->surface == c->surface) {
            LRUCache_Remove(c->lru, key);
         }
      },
      &ctx);
   gReleaseCache = nullptr;
}

void VKR_ResourceView_ForgetSurface(VKRResourceViewCache *cache, VKRSurface *surface)
{
   VKR_ResourceView_EvictSurface(cache, surface);
}

VKRResourceViewCacheCounts VKR_ResourceView_CacheCounts(const VKRResourceViewCache *cache)
{
   return {cache->hits, cache->misses, LRUCache_Count(cache->lru)};
}

// ---- Structure counts ----

void VKR_ResourceView_SetStructureCount(void *uaView, uint32_t count)
{
   // Records the count on the CPU side alone. Copy and readback prefer it to the counter buffer; a
   // count of 0xFFFFFFFF turns into -1, which means none is pending and leaves the buffer's value
   // in force.
   auto *v = static_cast<VKRResourceView *>(uaView);
   if (v == nullptr) {
      return;
   }
   v->pendingStructureCount = static_cast<int32_t>(count);
}

void VKR_ResourceView_CopyStructureCount(void *uaView, uint32_t destSid, uint32_t destByteOffset)
{
   auto *v = static_cast<VKRResourceView *>(uaView);
   VKRDevice *dev = VKRenderer.device;
   if (v == nullptr || dev == nullptr) {
      return;
   }
   // The id is compared with the table size first because VKR_LookupSurface stops the program for
   // one past it; here it should lead to a logged refusal.
   VKRSurface *dst = destSid < VKR_MAX_SURFACES ? VKR_LookupSurface(destSid) : nullptr;
   // Vulkan's buffer update needs a 4-byte aligned offset. The end is summed in 64 bits, as offset
   // 0xFFFFFFFC plus 4 would wrap to 0 and pass.
   if (dst == nullptr || !VKR_Surface_IsBuffer(dst) || dst->buffer == VK_NULL_HANDLE ||
       destByteOffset % 4 != 0 || uint64_t(destByteOffset) + 4 > dst->width) {
      WarningThrottled(&gCountThrottle,
                       "Vulkan Renderer: Structure count copy to surface %u at %u refused\n",
                       destSid, destByteOffset);
      return;
   }
   if (v->pendingStructureCount == -1 && v->counterBuffer == VK_NULL_HANDLE) {
      // No counter: the count is 0.
      v->pendingStructureCount = 0;
   }
   VKRCommandEncoder *enc = dev->encoder;
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, nullptr, dst);
   // A pending count is newer than the buffer's value and is written into the command stream
   // directly, so the counter buffer is not read and needs no barrier.
   if (v->pendingStructureCount != -1) {
      const uint32_t value = static_cast<uint32_t>(v->pendingStructureCount);
      VK.CmdUpdateBuffer(cmd, dst->buffer, destByteOffset, 4, &value);
      return;
   }
   // Earlier GPU writes to the counter must be visible to the copy; if its last access was already
   // a transfer read, no barrier is needed. The command buffer is fetched again afterwards and the
   // handle from before the barrier is not reused.
   if (v->counterAccess != VK_ACCESS_TRANSFER_READ_BIT) {
      VKR_CommandEncoder_BufferBarrier(enc, v->counterBuffer, &v->counterAccess,
                                       VK_ACCESS_TRANSFER_READ_BIT);
      cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   }
   VkBufferCopy region{0, destByteOffset, 4};
   VK.CmdCopyBuffer(cmd, v->counterBuffer, dst->buffer, 1, &region);
}

void VKR_ResourceView_ReadbackStructureCount(void *uaView, uint32_t *count)
{
   auto *v = static_cast<VKRResourceView *>(uaView);
   *count = 0;
   VKRDevice *dev = VKRenderer.device;
   if (v == nullptr || dev == nullptr) {
      return;
   }
   // Needs no wait for the GPU, since the value is already known here.
   if (v->pendingStructureCount != -1) {
      *count = static_cast<uint32_t>(v->pendingStructureCount);
      return;
   }
   if (v->counterBuffer == VK_NULL_HANDLE) {
      return;
   }
   // The GPU may have written the counter since it was last read.
   if ((v->counterAccess & VKR_WRITE_ACCESS_MASK) != 0) {
      // The barrier makes shader writes visible to the host, and the sync then waits until the GPU
      // has carried them out. Without both, the mapping below could show an old count. If the last
      // access was not a write, this costly wait is skipped.
      VKR_CommandEncoder_BufferBarrier(dev->encoder, v->counterBuffer, &v->counterAccess,
                                       VK_ACCESS_HOST_READ_BIT);
      VKR_CommandEncoder_Sync(dev->encoder, VKR_SYNC_StructCount);
   }
   auto *p = static_cast<const uint8_t *>(VKR_Memory_Map(dev, &v->counterAllocation));
   // If the memory cannot be mapped, the caller keeps the 0 stored at the start.
   if (p != nullptr) {
      memcpy(count, p, sizeof *count);
      VKR_Memory_Unmap(dev, &v->counterAllocation);
   }
}
