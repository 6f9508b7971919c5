// Draws, dispatches and attachment clears of the command encoder: the
// checks of guest counts, offsets and rectangles (all in 64 bits) and the
// clear values, as pure functions over plain records, and the recording.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrPipelineKey.h"

struct VKRCommandEncoder;
#include "renderers/vulkan/vkrVulkan.h"

// Clamps one integer clear component (signedness 2 signed, 3 unsigned) to
// the range of a channel of `bits` bits; 0 bits leaves it unchanged.
float VKR_ClampClearValue(uint32_t signedness, uint32_t bits, float value);

// The clear colour of a target whose view has this swizzle code and formats.
struct VKRClearColorInputs {
   uint32_t swizzle;
   uint32_t viewFormat;    // SVGA3D
   uint32_t surfaceFormat; // SVGA3D
   bool convertSRGB;       // the amdvlk dynamic-rendering sRGB case applies
   bool raw;               // the four values are integers, used unchanged
};
VkClearColorValue VKR_ClearColorValue(const VKRClearColorInputs &in, const uint32_t rgba[4]);

// The aspects a depth-stencil clear touches (clear flags bit 1 depth, bit 2
// stencil; view flags: bit 0 depth read-only, bit 1 stencil read-only, bit 2
// has depth, bit 3 has stencil).
VkImageAspectFlags VKR_ClearDepthStencilAspects(uint32_t clearFlags, uint32_t viewFlags);

// A guest clear rectangle cut to the render area; false when nothing is left.
struct VKRGuestRect {
   int32_t x, y;
   uint32_t width, height;
};
bool VKR_ClipClearRect(const VKRGuestRect &in, uint32_t fbWidth, uint32_t fbHeight, VkRect2D *out);

// Whether an indexed draw of `count` indices from `first` at byte `offset`
// with indices of `indexSize` bytes stays inside an index buffer of
// `bufferSize` bytes.
bool VKR_IndexedDrawInBounds(uint32_t first, uint32_t count, uint32_t indexSize, uint64_t offset,
                             uint64_t bufferSize);

// The vertex-buffer check over the key's attributes and bindings.
struct VKRVertexBoundsInputs {
   const VKRPipelineKey *key;
   const uint64_t *bufferSizes;  // per binding, 0: no surface bound
   const uint32_t *appOffsets;   // per binding
   const uint32_t *baseOffsets;  // per attribute
   const uint32_t *formatSizes;  // per attribute, bytes
};
bool VKR_VertexDrawInBounds(const VKRVertexBoundsInputs &in, uint32_t firstVertex,
                            uint32_t vertexCount, uint32_t firstInstance, uint32_t instanceCount);

// The elements binding `b` of the key reads in a draw: the first and the
// count, by vertex or by instance as its input rate says.
inline void VKR_VertexBindingElements(const VKRPipelineKey &k, uint32_t b, uint32_t firstVertex,
                                      uint32_t vertexCount, uint32_t firstInstance,
                                      uint32_t instanceCount, uint64_t *first, uint64_t *count)
{
   if (k.vertexBindings[b].inputRate == VK_VERTEX_INPUT_RATE_INSTANCE) {
      const uint32_t div = k.instanceDivisors[b];
      *first = firstInstance;
      // Instances 0..n-1 read elements 0..(n-1)/div: a partial last
      // step still reads its element.
      *count = div != 0 ? (static_cast<uint64_t>(instanceCount) + div - 1) / div : instanceCount;
   } else {
      *first = firstVertex;
      *count = vertexCount;
   }
}

// The check of attribute `a` of the key against a binding of `bufferSize`
// bytes (not 0) at `appOffset`, the attribute at `baseOffset` and
// `formatSize` bytes wide: the one VKR_VertexDrawInBounds makes of each.
inline bool VKR_VertexAttributeInBounds(const VKRPipelineKey &k, uint32_t a, uint64_t bufferSize,
                                        uint32_t appOffset, uint32_t baseOffset,
                                        uint32_t formatSize, uint32_t firstVertex,
                                        uint32_t vertexCount, uint32_t firstInstance,
                                        uint32_t instanceCount)
{
   const uint32_t b = k.vertexAttributes[a].binding;
   const VkVertexInputBindingDescription &bind = k.vertexBindings[b];
   uint64_t first, count;
   VKR_VertexBindingElements(k, b, firstVertex, vertexCount, firstInstance, instanceCount, &first,
                             &count);
   if (count == 0) {
      return true;
   }
   // 64 bits: every factor is a 32-bit guest value.
   const uint64_t last =
      (first + count - 1) * bind.stride + baseOffset + appOffset + formatSize;
   return last <= bufferSize;
}

// Whether indirect arguments of `argBytes` at a guest `offset` lie inside a
// surface of `size` bytes, the offset a multiple of 4.
bool VKR_IndirectArgsFit(uint64_t offset, uint32_t argBytes, uint64_t size);
inline constexpr uint32_t VKR_INDIRECT_DRAW_INDEXED_BYTES = 20;
inline constexpr uint32_t VKR_INDIRECT_DRAW_BYTES = 16;
inline constexpr uint32_t VKR_INDIRECT_DISPATCH_BYTES = 12;

// Reads the bound indirect draw's arguments back (waiting for the GPU's
// writes) and checks them as the direct draws are checked: against the
// index buffer's bytes from the offset, or the bound vertex buffers.
bool VKR_CommandEncoder_CheckIndirectBounds(VKRCommandEncoder *enc, bool indexed,
                                            uint64_t indexOffset, uint64_t indexBufferSize);

// Clears the bound attachments inside the render pass: flags bit 0 colour,
// bit 1 depth, bit 2 stencil, bit 14 the colour given as raw integers (else
// four floats); no rectangle means the whole render area.
inline constexpr uint32_t VKR_CLEAR_COLOR = 0x1;
inline constexpr uint32_t VKR_CLEAR_DEPTH = 0x2;
inline constexpr uint32_t VKR_CLEAR_STENCIL = 0x4;
inline constexpr uint32_t VKR_CLEAR_RAW_COLOR = 0x4000;
void VKR_CommandEncoder_ClearAttachments(VKRCommandEncoder *enc, uint32_t flags,
                                         const uint32_t *rgba, uint32_t stencil,
                                         uint32_t numRects, const VKRGuestRect *rects,
                                         float depth);
