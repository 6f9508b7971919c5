// Surfaces of the Vulkan renderer: every guest surface (and the encoder's
// internal buffers) is a Vulkan buffer, a host-visible staged buffer holding
// all subresources, or a Vulkan image, with its memory. Creation checks the
// guest's description against what the device can make; a surface whose
// image or memory could not be made still exists, image-less, and every
// operation on it does nothing.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

// State flags.
enum : uint8_t {
   VKR_SURFACE_BUFFER = 0x1,
   VKR_SURFACE_BLOCK_COMPRESSED = 0x2,
   VKR_SURFACE_STAGED = 0x4,
   VKR_SURFACE_DEPTH_STENCIL = 0x10,
   VKR_SURFACE_MUTABLE = 0x20,
};

// External memory: mode 0 imports `fd`, 1 exports (fd receives the export).
struct VKRExternalInfo {
   int32_t fd;
   uint32_t unused;
   uint32_t handleType;
   bool owned; // the surface still owns fd and closes it at destroy
};

struct VKRSurface {
   uint32_t id; // all ones for the encoder's internal buffers
   uint32_t width, height, depth;
   uint32_t format;
   uint32_t storedAs;
   uint32_t dimension;
   uint32_t usageKind;
   uint16_t bindFlags;
   uint16_t miscFlags;
   uint8_t numMips;
   uint16_t arraySize;
   uint16_t structureStride;
   uint8_t centeredSamples;
   uint8_t numSamples;
   uint8_t bytesPerBlock;
   uint8_t stateFlags;
   uint8_t aspectMask;
   uint8_t linearTiling;
   uint64_t lastUseSequence;
   VkBuffer buffer;
   VkImage image;
   uint32_t imageUsage;
   uint32_t imageType;
   VKRMemoryAllocation allocation;
   uint8_t *stagedAddress;
   uint32_t memoryFlags;
   uint32_t usageState;
   uint32_t vkFormat;
   uint32_t swizzle;
   bool hasExternal;
   VKRExternalInfo external;
   uint8_t sharedPending;
   bool shared; // defined by the shared-surface define
   VkBuffer counterBuffer;
   VKRMemoryAllocation counterAllocation;
   uint64_t writeCount;
   float minLod;
   // Stream output: the write-position word (bit 0: append at the counter,
   // else the byte offset), what the counter's value is relative to, the
   // counter's state, whether it must be loaded with the position, and
   // whether transform feedback (or a load) has written it.
   uint32_t soWord;
   uint32_t soCounterBase;
   uint8_t soCounterState;
   uint8_t soCounterReload;
   uint8_t soCounterValid;
};

inline bool VKR_Surface_IsBuffer(const VKRSurface *s)
{
   return (s->stateFlags & VKR_SURFACE_BUFFER) != 0;
}
inline bool VKR_Surface_IsStagedSurface(const VKRSurface *s)
{
   return (s->stateFlags & VKR_SURFACE_STAGED) != 0;
}
// Buffers and staged surfaces live in `buffer`, the others in `image`; a
// surface with neither was not made (unsupported format, bad description,
// failed allocation).
inline bool VKR_Surface_HasStorage(const VKRSurface *s)
{
   return s->buffer != VK_NULL_HANDLE || s->image != VK_NULL_HANDLE;
}

// Creation with an external request (import or export); nullptr for none.
// The view formats the surface's image was made with a list of (0: no list,
// any format its mutable flag allows).
uint32_t VKR_Surface_ViewFormatList(const VKRDevice *dev, const VKRSurface *s,
                                    const VkFormat **list);

VKRSurface *VKR_Surface_CreateExternal(VKRDevice *dev, const VKRSurfaceDesc *desc,
                                       const VKRExternalInfo *external);

// Whether the guest's description fits an image the device can make with
// these properties: every extent at least 1 and within the limits, mips
// within the limit and the full chain, layers within the limit, samples
// among the counts, and the shape rules of cubes, volumes and multisampled
// images. `what` names the first failing value.
struct VKRImageShape {
   VkImageType type;
   VkImageCreateFlags flags;
   uint32_t width, height, depth;
   uint32_t mips, layers, samples;
   bool linearTiling;
};
bool VKR_Surface_ImageShapeFits(const VKRImageShape &shape, const VkImageFormatProperties &props,
                                const char **what);

bool VKR_Surface_CreateBuffer(VKRDevice *dev, uint64_t size, VkBufferUsageFlags usage,
                              uint32_t *memoryFlags, VkBuffer *buffer,
                              VKRMemoryAllocation *allocation);
// The same with an allocation of its own (the staging ring's buffers).
bool VKR_Surface_CreateStagingBuffer(VKRDevice *dev, uint64_t size, VkBufferUsageFlags usage,
                                     uint32_t *memoryFlags, VkBuffer *buffer,
                                     VKRMemoryAllocation *allocation);
void VKR_Surface_DestroyBuffer(VKRDevice *dev, VkBuffer *buffer, VKRMemoryAllocation *allocation);

struct VKRImageCreate {
   VkFormat format;
   VkImageType type;
   VkImageCreateFlags flags;
   VkExtent3D extent;
   uint32_t mips, layers;
   VkImageTiling tiling;
   VkImageUsageFlags usage;
   VkSampleCountFlagBits samples;
   VKRExternalInfo *external; // nullptr: none
   const VkFormat *viewFormats;
   uint32_t numViewFormats;
};
bool VKR_Surface_CreateImage(VKRDevice *dev, const VKRImageCreate &info, uint32_t *memoryFlags,
                             VkImage *image, VKRMemoryAllocation *allocation);
void VKR_Surface_DestroyImage(VKRDevice *dev, VkImage *image, VKRMemoryAllocation *allocation);

// The staged layout of a staged surface, and the byte offset of a box in it;
// false when the subresource or box origin is outside the surface.
bool VKR_Surface_StagedBoxOffset(const VKRSurface *s, const SVGA3dBox &box, uint32_t slice,
                                 uint32_t mip, uint64_t *offset, uint64_t *rowPitch,
                                 uint64_t *slicePitch);
uint64_t VKR_Surface_StagedSize(const VKRSurface *s);

// The extent of a mip of the surface.
uint32_t VKR_Surface_MipWidth(const VKRSurface *s, uint32_t mip);
uint32_t VKR_Surface_MipHeight(const VKRSurface *s, uint32_t mip);
uint32_t VKR_Surface_MipDepth(const VKRSurface *s, uint32_t mip);

// A buffer bound where the VkBuffer has no usage for it: a guest binding of a
// surface whose bind flags (or the indirect-arguments misc flag) lack `bind`
// or `misc`. FALSE then, counted and logged (throttled); the caller binds
// nothing in its place.
bool VKR_Surface_UsableAs(const VKRSurface *s, uint16_t bind, uint16_t misc, const char *what);
