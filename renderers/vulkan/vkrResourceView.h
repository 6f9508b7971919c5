// A shader-resource, render-target, depth-stencil or unordered-access view
// on a surface, as the encoder binds it. The view module (creation, the
// cached views, emulated images, counters) fills it.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRSurface;

enum : uint32_t {
   VKR_VIEW_SR = 0,
   VKR_VIEW_RT = 1,
   VKR_VIEW_DS = 2,
   VKR_VIEW_UA = 3,
};

// The view type of a buffer view.
inline constexpr uint32_t VKR_VIEW_TYPE_BUFFER = 7;

struct VKRResourceView {
   uint32_t kind;
   uint32_t dimension;
   uint32_t format;   // SVGA3D
   uint32_t storedAs; // SVGA3D, from the format lookup
   uint32_t firstMip, mipCount;
   uint32_t firstSlice, sliceCount;
   uint32_t emulatedOffset;
   VKRSurface *surface;
   VkFormat vkFormat;
   VkImageView vkView;
   uint32_t viewType;
   VkBufferView bufferView;
   uint32_t swizzle;
   uint32_t ycbcrSlot;
   uint8_t dsReadOnlyFlags; // bit 0 depth, bit 1 stencil, bit 2 set, bit 3 has stencil
   bool partial3D;
   bool srgbFallback;
   bool planeView;
   VkImage emulatedImage;
   VKRMemoryAllocation emulatedAllocation;
   uint32_t emulatedUsage;
   uint16_t firstDepthSlice, depthSliceCount;
   uint32_t firstElement, elementCount;
   int32_t pendingStructureCount;
   VkBuffer counterBuffer;
   VKRMemoryAllocation counterAllocation;
   uint32_t counterAccess;
   VkImageView alternateView;
   uint64_t emulatedWriteCount; // the surface's write count at the last refresh
   uint8_t emulatedPlane;       // NV12 views: the plane their image copies
   uint32_t emulatedWidth, emulatedHeight;
   // A buffer UAV's texel view for the meta fill (its start aligned down;
   // metaFillSkip elements lie before the view's first element; it holds
   // metaFillElements).
   VkBufferView metaFillView;
   uint32_t metaFillSkip, metaFillElements;
   // The render-target view a partial-3D UAV is cleared through (made by
   // its first clear).
   VKRResourceView *clearTargetView;
};

struct VKRDevice;
struct VKRResourceViewCache;
struct Shim3DViewDesc;

// A view of a surface. A view that cannot be made (unsupported format, a
// missing or image-less surface, ranges outside the surface, a kind the
// surface is not bound for) is still returned, without a Vulkan object:
// consumers treat it as absent. `srgb` asks for the format's sRGB twin.
VKRResourceView *VKR_ResourceView_Create(VKRDevice *dev, VKRSurface *surface,
                                         const Shim3DViewDesc *desc, bool srgb);
// How a view of a YUV surface stored in its own YUV format is made: an
// ordinary view, a view of one plane of the surface's image, a view sampled
// through the YCbCr conversion of its slot, or an image of its own (the
// encoder copies contents between it and the surface), of the surface's
// extent shifted right by the shifts.
enum : uint8_t {
   VKR_YUV_ORDINARY = 0,
   VKR_YUV_PLANE = 1,
   VKR_YUV_CONVERSION = 2,
   VKR_YUV_EMULATED = 3,
};
struct VKRYuvView {
   uint8_t how;
   uint8_t plane;        // 0 luma, 1 chroma (NV12 plane views and emulated NV12 views)
   uint32_t format;      // SVGA3D format the view takes
   uint8_t widthShift, heightShift;
   bool planeFlag;       // an integer plane view became its UNORM twin
   bool firstSliceOnly;  // arrayed YUY2 views keep slice 0
   bool conversion;      // an emulated view sampled through the YCbCr conversion
   uint32_t conversionFormat; // SVGA3D format whose slot the conversion takes
};
VKRYuvView VKR_ResourceView_YuvRule(uint32_t surfaceFormat, uint32_t kind, uint32_t viewFormat);

// Whether the view has a Vulkan object to bind.
inline bool VKR_ResourceView_HasObject(const VKRResourceView *v)
{
   return v != nullptr && (v->vkView != VK_NULL_HANDLE || v->bufferView != VK_NULL_HANDLE);
}

// The cache of single-mip, single-slice views (512 entries); evicted views
// go through the encoder's deferred release. Flags: bit 0 sRGB request,
// bit 1 linear filtering of a YCbCr conversion.
VKRResourceView *VKR_ResourceView_GetCachedView(VKRDevice *dev, VKRResourceViewCache *cache,
                                                uint32_t kind, VKRSurface *surface,
                                                uint32_t format, uint32_t dimension,
                                                uint32_t flags, uint32_t mip, uint32_t slice);
void VKR_ResourceView_EvictSurface(VKRResourceViewCache *cache, VKRSurface *surface);
struct VKRResourceViewCacheCounts {
   uint64_t hits, misses;
   uint32_t entries;
};
VKRResourceViewCacheCounts VKR_ResourceView_CacheCounts(const VKRResourceViewCache *cache);
inline constexpr uint32_t VKR_VIEW_CACHE_ENTRIES = 512;

// The image view of a UAV with the asked array-ness (the alternate view,
// made on first use, when the view's own differs).
VkImageView VKR_ResourceView_GetUAVImageView(VKRDevice *dev, VKRResourceView *view, bool arrayed);

// Texel-buffer placement: the view's start and range for a first element
// and count of S-byte elements at alignment A, and whether the range was
// cut at maxElements blocks of blockSize bytes. False when S is 0 or the
// elements end past bufferSize (64-bit arithmetic).
struct VKRTexelRange {
   uint64_t start, range;
   bool cut;
};
bool VKR_ResourceView_TexelRange(uint64_t firstElement, uint64_t count, uint32_t elementSize,
                                 uint32_t alignment, bool bufferFormat, uint32_t blockSize,
                                 uint32_t maxElements, uint64_t bufferSize, VKRTexelRange *out);
// The byte offset of a buffer view's first element inside the bytes of an
// image (its first mip and slice): false when S is 0, the count is 0 or the
// elements end past imageBytes (64-bit arithmetic).
bool VKR_ResourceView_ImageElementOffset(uint32_t firstElement, uint32_t count,
                                         uint32_t elementSize, uint64_t imageBytes,
                                         uint32_t *offset);
