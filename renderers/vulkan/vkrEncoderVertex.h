// Vertex input of the command encoder: the guest's input layout into the
// pipeline key, elements beyond the device's limits as excess vertex data
// (read through texel buffers), and the binding offsets at draw time with
// the fold of unaligned offsets into the key on AMD devices.
#pragma once

#include <cstdint>

#include "public/qelDXDesc.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrPipelineKey.h"

struct VKRCommandEncoder;
struct VKRSurface;

inline constexpr uint32_t VKR_MAX_EXCESS_ELEMENTS = 32;
inline constexpr uint32_t VKR_MAX_EXCESS_SLOTS = 8;
inline constexpr uint32_t VKR_NO_REGISTER = 0xFFFFFFFFu;

struct VKRExcessElement {
   uint32_t inputRegister;
   uint32_t slot;
   VkFormat format;
   uint32_t offset;
};
struct VKRExcessSlot {
   uint32_t slot;
   bool perVertex;
   uint32_t stepRate;
};
struct VKRExcessVertexData {
   uint8_t count;
   VKRExcessElement elements[VKR_MAX_EXCESS_ELEMENTS];
   uint8_t numSlots;
   VKRExcessSlot slots[VKR_MAX_EXCESS_SLOTS];
   VkBuffer buffers[VKR_MAX_EXCESS_ELEMENTS];
   VKRMemoryAllocation allocations[VKR_MAX_EXCESS_ELEMENTS];
   VkBufferView texelBufferView[VKR_MAX_EXCESS_ELEMENTS];
   uint64_t bufferSizes[VKR_MAX_EXCESS_ELEMENTS];
};

// What the layout alone decides of the draw-time offsets and the bounds
// check: taken from the key's attributes at the first use after a layout
// was set (SetVertexLayout drops it), so that a draw that moves an offset
// walks the bindings, not the attributes.
struct VKRVertexPlan {
   bool valid;
   // The last pass left every attribute's key offset at its element offset
   // (no binding refused, no fold).
   bool offsetsAtBase;
   // One above the highest binding an attribute reads, at least 1.
   uint8_t bindingsEnd;
   // Per binding: the stride bits that leave one of its attributes
   // unaligned, and (bit r) whether a binding offset of r modulo 4 does.
   uint8_t strideMasks[VKR_MAX_VERTEX_BINDINGS];
   uint8_t offsetRefusals[VKR_MAX_VERTEX_BINDINGS];
   // The bindings an attribute reads, and per binding the end of its
   // furthest-reaching attribute within an element (element offset plus
   // the format's bytes): the bounds check's only per-attribute figure.
   uint32_t readBindings;
   uint64_t elementEnds[VKR_MAX_VERTEX_BINDINGS];
};

// The vertex-input part of the state shadow.
struct VKRVertexInput {
   bool vertexInputDirty;
   bool vertexBuffersDirty;
   uint32_t bindingCount;
   VkBuffer buffers[VKR_MAX_VERTEX_BINDINGS];
   VkDeviceSize offsets[VKR_MAX_VERTEX_BINDINGS];
   VKRSurface *surfaces[VKR_MAX_VERTEX_BINDINGS];
   uint32_t appOffsets[VKR_MAX_VERTEX_BINDINGS];
   uint32_t attribClasses[VKR_MAX_VERTEX_BINDINGS];
   uint32_t attribMask;
   uint32_t intAttribMask;
   uint32_t alphaOneMask; // registers whose element format has no alpha: alpha reads 1
   uint32_t baseOffsets[VKR_MAX_VERTEX_BINDINGS];
   VKRExcessVertexData excess;
   // The strides as the application gave them (the key's stride of a
   // refused binding is 0), and the bindings the draw does not read because
   // an attribute read through them would be unaligned.
   uint32_t appStrides[VKR_MAX_VERTEX_BINDINGS];
   uint32_t refusedBindings;
   VKRVertexPlan plan;
};

// A guest input layout: its elements and whether the vertex shader takes
// integer inputs as integers.
struct VKRInputLayout {
   const QELDXInputElement *elements;
   uint32_t numElements;
   bool integerInputs;
};

// Sets the layout (null: none); returns one above the highest slot of a real
// attribute. Elements without a register, with a format that is no vertex
// format, or real attributes whose offset is past the device's
// maxVertexInputAttributeOffset are ignored (the shader reads their default).
uint32_t VKR_CommandEncoder_SetVertexLayout(VKRCommandEncoder *enc, const VKRInputLayout *layout);

// Copies each excess element's data out of its vertex buffer (whole
// elements inside the surface only) into a texel buffer of its own, read by
// the vertex shader through its texel view; an element without data reads
// the dummy view (or none with null descriptors). Buffers large enough are
// refilled in place.
struct VKRVertexBufferBinding;
void VKR_CommandEncoder_UpdateExcessVertexData(VKRCommandEncoder *enc,
                                               const VKRVertexBufferBinding *vbs, uint32_t count);

// Waits for the GPU and destroys the excess texel buffers and their views.
void VKR_CommandEncoder_ReleaseExcessVertexData(VKRCommandEncoder *enc);

// Logs the vertex attributes and the bound vertex buffers.
void VKR_CommandEncoder_DumpVertexInput(VKRCommandEncoder *enc);

// The binding offsets, the key's attribute offsets and strides at draw time
// from the application's. An attribute address must be a multiple of its
// format's component size (of the whole element for packed formats): a
// binding whose stride or offset leaves one of its attributes' addresses
// unaligned is not read by the draw (the null buffer, or none, at offset 0
// with stride 0; its attributes at offset 0). On AMD devices the offsets are
// folded into the key unless that takes an attribute past the device's
// offset limit.
void VKR_CommandEncoder_UpdateVertexOffsets(VKRCommandEncoder *enc);

// What a vertex attribute's address must be a multiple of.
uint32_t VKR_VertexAttributeAlignment(VkFormat format);

// The plan of the layout the key holds (taken now if the layout moved).
void VKR_VertexPlan_Take(VKRVertexInput *vi, const VKRPipelineKey *key);
inline const VKRVertexPlan &VKR_VertexPlan_Of(VKRVertexInput *vi, const VKRPipelineKey *key)
{
   if (!vi->plan.valid) {
      VKR_VertexPlan_Take(vi, key);
   }
   return vi->plan;
}

// The surface the draw reads for binding b (the null buffer or none for a
// refused binding).
VKRSurface *VKR_CommandEncoder_BoundVertexSurface(VKRCommandEncoder *enc, uint32_t b);

// How many whole elements of `elementSize` bytes at `elementOffset` in
// each stride a vertex buffer of `surfaceSize` bytes holds from `offset`: a
// stride of 0 repeats one element for every vertex. 0 when none fits.
uint64_t VKR_ExcessElementCount(uint64_t surfaceSize, uint64_t offset, uint64_t elementOffset,
                                uint64_t elementSize, uint64_t stride);
