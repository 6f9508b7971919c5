// The surface copier: the choice of copy method for a pair of surfaces and
// the commands it records, staged copies, intra-surface copies, and the
// render and host ops that feed it. Guest subresources and boxes are checked
// here: a copy outside either surface, or a pair no method can copy, records
// nothing and counts a guest error.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRSurface;

enum VKRCopyMethod : uint32_t {
   VKR_COPY_IMAGE = 0,
   VKR_COPY_BLIT = 1,
   VKR_COPY_TEMP_BUFFER = 2,
   VKR_COPY_QUAD = 3,
   VKR_COPY_UNSUPPORTED = 4,
   VKR_COPY_INVALID = 5, // a pair that no method may copy (a guest error)
};

// What the method choice looks at, for both surfaces.
struct VKRCopySide {
   uint32_t format;
   uint32_t storedAs;
   VkFormat vkFormat;
   uint32_t swizzle;
   uint32_t samples;
   VkImageUsageFlags usage;
};
struct VKRCopyChoice {
   VKRCopyMethod method;
   uint32_t quadFlag; // 2: the destination is written through its sRGB twin
};
VKRCopyChoice VKR_Surface_ChooseCopyMethod(const VKRCopySide &src, const VKRCopySide &dst,
                                           bool sizeCompatible, bool amdvlkD32S8Rule);

// The stretch blit's choice (mode bit 0 linear filtering, bit 1 an sRGB
// destination); the quad flag is then the quad's mode.
VKRCopyChoice VKR_Surface_ChooseStretchMethod(const VKRCopySide &src, const VKRCopySide &dst,
                                              bool scaling, uint32_t mode);

uint32_t VKR_Surface_CopyClass(uint32_t format);
uint32_t VKR_Surface_CopyCompatibility(uint32_t srcFormat, uint32_t dstFormat, bool scaling,
                                       uint32_t mode);
bool VKR_Surface_SwizzlesDiffer(uint32_t srcFormat, uint32_t srcSwizzle, uint32_t dstFormat,
                                uint32_t dstSwizzle);

// The buffer-image region of a copy between a staged surface (its slice,
// mip and box) and an image (its slice, mip and box, for sliceCount array
// slices): the box's offset in the staged layout, the buffer's row length
// and image height in the image's texels, the image's aspect, offset and
// extent (a block on one side is a texel on the other). True when the GPU
// may copy the bytes as they are; false when they need the CPU's conversion
// or the staged box lies outside the surface.
bool VKR_Surface_StagedCopyRegion(const VKRSurface *staged, uint32_t slice, uint32_t mip,
                                  const SVGA3dBox &box, const VKRSurface *image,
                                  uint32_t imageSlice, uint32_t imageMip,
                                  const SVGA3dBox &imageBox, uint32_t sliceCount,
                                  VkBufferImageCopy *region);

// Records the copy of an image box into a buffer surface at a byte offset,
// rows tightly packed (the GPU change map's readback). False, recording
// nothing, when the subresource, the box or the packed bytes do not fit, or
// the image is multisampled, depth-stencil or planar.
bool VKR_Surface_CopyImageToBufferSurface(VKRDevice *dev, QELRO_IMG src, const SVGA3dBox &box,
                                          VKRSurface *dst, uint64_t offset);

// Whether a guest copy fits both surfaces: subresources that exist and both
// boxes inside their mips (64 bits).
bool VKR_Surface_CopyFits(const VKRSurface *src, const QELRenderOpsImage &srcRef,
                          const VKRSurface *dst, const QELRenderOpsImage &dstRef,
                          const SVGA3dBltBox &box);

// Guest errors counted by the copies, transfers and content operations (in
// every build).
uint64_t VKR_Surface_GuestErrors(void);
void VKR_Surface_CountGuestError(const char *what);

void VKR_Surface_CopyBox(VKRDevice *dev, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box,
                         bool sizeCompatible);
