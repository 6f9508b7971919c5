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
};
