// Surface arithmetic that needs no device: the memory a surface asks for,
// which surfaces are staged in a host-visible buffer, cube compatibility and
// the staged layout (mip-major; per mip `arraySize` images of `depth` slices).
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

// Memory property requests.
inline constexpr uint32_t VKR_MEMREQ_DEVICE_LOCAL = 1;
inline constexpr uint32_t VKR_MEMREQ_HOST_CACHED = 10;
inline constexpr uint32_t VKR_MEMREQ_HOST_COHERENT_CACHED = 14;

// The request of a buffer surface (images ask for 1, staged surfaces for 14).
uint32_t VKR_Surface_BufferMemoryRequest(uint32_t bindFlags, uint32_t usageKind, uint32_t width);
// A STAGING_COPY surface without bind flags whose format is not depth-stencil
// or video is kept in a host-visible buffer.
bool VKR_Surface_IsStaged(uint32_t format, uint32_t usageKind, uint32_t bindFlags);
// TEXTURECUBE, or a square single-sampled 2D surface of 6 or more layers.
bool VKR_Surface_IsCubeCompatible(uint32_t dimension, uint32_t arraySize, uint32_t width,
                                  uint32_t height, uint32_t samples);

struct VKRStagedShape {
   uint32_t width, height, depth;
   uint32_t numMips;
   uint32_t arraySize;
   uint32_t bytesPerBlock;
   uint32_t blockWidth, blockHeight; // 4 x 4 for block-compressed formats, else 1 x 1
   bool pitchRound4;                 // depth-stencil formats
};
struct VKRStagedImage {
   uint64_t offset;     // of the box's first texel
   uint64_t rowPitch;
   uint64_t slicePitch;
   uint64_t imageSize;  // one array image of the mip
   uint32_t width, height, depth; // of the mip
};

VKRStagedShape VKR_Surface_StagedShape(uint32_t svgaFormat, uint32_t width, uint32_t height,
                                       uint32_t depth, uint32_t numMips, uint32_t arraySize);
// The image of one mip; false when mip or slice is outside the surface.
bool VKR_Surface_StagedMip(const VKRStagedShape &shape, uint32_t slice, uint32_t mip,
                           VKRStagedImage *out);
// The byte offset of texel (x, y, z) of `slice` of `mip` (texel coordinates,
// rounded down to blocks); false when outside the surface.
bool VKR_Surface_StagedOffset(const VKRStagedShape &shape, uint32_t x, uint32_t y, uint32_t z,
                              uint32_t slice, uint32_t mip, VKRStagedImage *out);
uint64_t VKR_Surface_StagedTotalSize(const VKRStagedShape &shape);
