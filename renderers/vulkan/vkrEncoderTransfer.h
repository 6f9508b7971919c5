// The encoder's surface side: moving surfaces into usage states (recording
// the barrier and stamping their last use), the transfer command buffer,
// buffer fills and colour clears, and the uploads from and readbacks into
// staging memory.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrUtil.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRSurface;

// Records the transition of a surface into a usage state (a buffer barrier
// for buffers and staged surfaces, a layout change for images); nothing for
// a surface without storage.
void VKR_Surface_SetUsage(VkCommandBuffer cmd, VKRSurface *surface, uint32_t usage);

// Marks bind points of the state shadow to re-check at the next draw (a
// surface written by a transfer that is also bound as a vertex or index
// buffer).
void VKR_CommandEncoder_AddBoundDirty(VKRCommandEncoder *enc, uint16_t bindFlags);
// A shared surface moved into a writing state by the active buffer.
void VKR_SharedSurface_NoteWrite(VKRCommandEncoder *enc, VKRSurface *surface);

void VKR_CommandEncoder_UseSurface(VKRCommandEncoder *enc, VKRSurface *surface, uint32_t usage);
// Source into transfer source, destination into transfer destination (the
// same surface for both: source and destination).
VkCommandBuffer VKR_CommandEncoder_BeginTransfer(VKRCommandEncoder *enc, VKRSurface *src,
                                                 VKRSurface *dst);
// The command buffer for a transfer whose barriers the caller records; both
// surfaces' last use is stamped.
VkCommandBuffer VKR_CommandEncoder_GetTransferBuffer(VKRCommandEncoder *enc, VKRSurface *a,
                                                     VKRSurface *b);
void VKR_CommandEncoder_FillBuffer(VKRCommandEncoder *enc, VKRSurface *surface, uint64_t offset,
                                   uint64_t size, uint32_t value);
void VKR_CommandEncoder_ClearColorImage(VKRCommandEncoder *enc, VKRSurface *surface,
                                        const VkClearColorValue &color,
                                        const VkImageSubresourceRange &range);
// A barrier on a buffer outside the usage states (counter buffers, staging):
// from *access to newAccess, which is stored.
void VKR_CommandEncoder_BufferBarrier(VKRCommandEncoder *enc, VkBuffer buffer, uint32_t *access,
                                      uint32_t newAccess);

// A region of an image and where it sits in staging memory.
struct VKRImageRegion {
   uint32_t mip, layer;
   VKRUtilBox box;
   uint64_t stagingOffset; // from the allocation's offset
   uint32_t rowLength, imageHeight; // texels; 0 = tightly packed
};
void VKR_CommandEncoder_UploadImage(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                    VKRSurface *surface, const VKRImageRegion &region);
void VKR_CommandEncoder_UploadBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                     VKRSurface *surface, uint64_t dstOffset, uint64_t size);
// Copies into staging memory and waits for the copy; the data is then
// readable at staging->cpu.
void VKR_CommandEncoder_ReadbackImage(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                      VKRSurface *surface, const VKRImageRegion &region);
void VKR_CommandEncoder_ReadbackBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                                       VKRSurface *surface, uint64_t srcOffset, uint64_t size);
// Flush / invalidate of a staging range on memory that is not host-coherent
// (the range widened outward to the device's non-coherent atom).
void VKR_Stage_FlushRange(VKRCommandEncoder *enc, const VKRStagingAllocation *staging,
                          bool invalidate);
