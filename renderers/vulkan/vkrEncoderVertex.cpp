// The vertex layout into the pipeline key, excess vertex data and the
// binding offsets at draw time.
#include "renderers/vulkan/vkrEncoderVertex.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"
#include "public/qelRenderOpsUtil.h"
#include "public/targiFormat.h"

// Turns an input layout into pipeline key state and keeps that state in step with the bound vertex
// buffers. SetVertexLayout runs first: it splits the elements into real attributes and excess
// ones, and stores base offsets and dirty flags in the encoder's current state.
// UpdateVertexOffsets then combines those base offsets with the application's buffer offsets and
// strides, refusing bindings that would read unaligned. A per-layout plan lets its fast path check
// bindings without walking the attributes. Excess elements, which do not fit the device's bindings
// or attributes, are copied tightly packed into texel buffers by UpdateExcessVertexData and freed
// by ReleaseExcessVertexData.
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetVertexLayout);

namespace {

LogOnce gExcessSlotsLogged, gBadFormatLogged, gOffsetLogged, gRepeatedRegisterLogged;
LogThrottle gExcessThrottle, gRefusedThrottle;

// Writes on a difference and raises the flag then. The flag is never lowered here, so a run of
// calls can share one flag and it tells whether at least one of them changed something.
template <typename T>
void Store(T *field, T value, bool *changed)
{
   if (*field != value) {
      *field = value;
      *changed = true;
   }
}

// Picks out the formats whose integers reach the shader converted to float. SetVertexLayout needs
// this because such a format must not count as an integer input.
bool IsScaled(VkFormat f)
{
   switch (f) {
   case VK_FORMAT_R8_USCALED: case VK_FORMAT_R8_SSCALED:
   case VK_FORMAT_R8G8_USCALED: case VK_FORMAT_R8G8_SSCALED:
   case VK_FORMAT_R8G8B8A8_USCALED: case VK_FORMAT_R8G8B8A8_SSCALED:
   case VK_FORMAT_R16_USCALED: case VK_FORMAT_R16_SSCALED:
   case VK_FORMAT_R16G16_USCALED: case VK_FORMAT_R16G16_SSCALED:
   case VK_FORMAT_R16G16B16A16_USCALED: case VK_FORMAT_R16G16B16A16_SSCALED:
   case VK_FORMAT_A2B10G10R10_USCALED_PACK32:
      return true;
   default:
      return false;
   }
}

}  // namespace

// Counts the whole elements that fit from the first one to the end of the surface; a partly
// covered last element is left out. With size 100, offset 4, element offset 8, element size 12 and
// stride 32, the first starts at 12 and (100 - 12 - 12) / 32 + 1 gives 3, at 12, 44 and 76; a
// fourth at 108 would lie outside.
uint64_t VKR_ExcessElementCount(uint64_t surfaceSize, uint64_t offset, uint64_t elementOffset,
                                uint64_t elementSize, uint64_t stride)
{
   // All operands are 32-bit guest values: the sums stay far below 2^64.
   const uint64_t first = offset + elementOffset;
   // This test also keeps the unsigned subtraction at the end from wrapping below zero.
   if (elementSize == 0 || first + elementSize > surfaceSize) {
      return 0;
   }
   // With stride 0 each vertex reads the same element, so one copy is enough, and the division
   // below is avoided.
   if (stride == 0) {
      return 1;
   }
   return (surfaceSize - first - elementSize) / stride + 1;
}

// Rebuilds the vertex part of the key from the layout and returns the highest real input slot used
// plus one, or 0 for a null or empty layout. Key fields are compared before they are written, so
// setting an equal layout again need not mark the pipeline dirty. The final attribute offsets are
// not written here, since they depend on the bound buffers; vertexInputDirty asks for them.
uint32_t VKR_CommandEncoder_SetVertexLayout(VKRCommandEncoder *enc, const VKRInputLayout *layout)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetVertexLayout);
   VKREncoderState *st = &enc->current;
   VKRVertexInput *vi = &st->vertex;
   VKRPipelineKey *key = &st->key;
   const VkPhysicalDeviceLimits &lim = enc->dev->props.limits;
   const uint32_t maxBindings = std::min<uint32_t>(lim.maxVertexInputBindings, VKR_MAX_VERTEX_BINDINGS);
   const uint32_t maxAttributes =
      std::min<uint32_t>(lim.maxVertexInputAttributes, VKR_MAX_VERTEX_BINDINGS);
   // The plan follows the layout at its next use.
   vi->plan.valid = false;
   // The fast offset path skips the attributes while this flag is set, so it must fall whenever
   // the base offsets may change.
   vi->plan.offsetsAtBase = false;
   vi->attribMask = 0;
   vi->intAttribMask = 0;
   vi->alphaOneMask = 0;
   const uint32_t excessBefore = vi->excess.count;
   uint8_t excessCount = 0;
   uint8_t excessSlots = 0;
   uint32_t numAttributes = 0;
   uint32_t slotsUsed = 0;
   bool keyDirty = false, inputDirty = false;
   const uint32_t n = layout != nullptr ? layout->numElements : 0;
   for (uint32_t i = 0; i < n; i++) {
      const QELDXInputElement &e = layout->elements[i];
      const uint32_t r = e.inputRegister;
      // The register indexes attribClasses and is a bit position in the masks, so the range is
      // checked before either use.
      if (r == VKR_NO_REGISTER || r >= VKR_MAX_VERTEX_BINDINGS) {
         continue;
      }
      if (!VKR_Format_IsVertexFormat(e.format)) {
         if (Log_FirstTime(&gBadFormatLogged)) {
            Log("Vulkan Renderer: Vertex element format %u is not a vertex format, element "
                "ignored.\n",
                e.format);
         }
         continue;
      }
      // An element is a real attribute when both its slot and its register fit the device. If one
      // of them does not, it becomes an excess element read from a texel buffer. The offset limit
      // below concerns real attributes alone, because excess data is repacked by copies.
      const bool real = e.inputSlot < maxBindings && r < maxAttributes;
      if (real && e.alignedByteOffset > lim.maxVertexInputAttributeOffset) {
         if (Log_FirstTime(&gOffsetLogged)) {
            Log("Vulkan Renderer: Vertex element offset %u above the device's limit %u, element "
                "ignored.\n",
                e.alignedByteOffset, lim.maxVertexInputAttributeOffset);
         }
         continue;
      }
      if (vi->attribMask & (1u << r)) {
         // A register that an earlier element of the layout feeds keeps that
         // element: a pipeline takes one attribute per location.
         if (Log_FirstTime(&gRepeatedRegisterLogged)) {
            Log("Vulkan Renderer: Vertex element register %u repeated in a layout, element "
                "ignored.\n",
                r);
         }
         continue;
      }
      bool alphaOne;
      VkFormat f = VKR_Format_VertexFormat(e.format, layout->integerInputs, &alphaOne);
      // Scaled formats are read as floats (and have no component class).
      const bool scaled = IsScaled(f);
      const uint32_t cls = scaled ? uint32_t(VKR_COMPONENT_FLOAT) : VKR_Format_ComponentClass(f);
      const bool isInt = cls == VKR_COMPONENT_UINT || cls == VKR_COMPONENT_SINT;
      // The class and masks are recorded before the element is sorted into real or excess. An
      // element dropped further down therefore still claims its register, and a later one for the
      // same register is ignored.
      vi->attribClasses[r] = layout->integerInputs ? cls : uint32_t(VKR_COMPONENT_FLOAT);
      vi->attribMask |= 1u << r;
      if (alphaOne) {
         vi->alphaOneMask |= 1u << r;
      }
      if (isInt) {
         vi->intAttribMask |= 1u << r;
      }
      const bool perInstance = e.inputSlotClass == 1;
      if (real) {
         VkVertexInputAttributeDescription &a = key->vertexAttributes[numAttributes];
         // A changed location concerns the pipeline key alone. Format, binding and base offset
         // also enter the alignment and offset calculation, hence the separate flag that marks
         // both.
         Store(&a.location, r, &keyDirty);
         // The format decides the alignment the binding is checked against.
         bool moved = false;
         Store(&a.format, f, &moved);
         Store(&a.binding, e.inputSlot, &moved);
         Store(&vi->baseOffsets[numAttributes], e.alignedByteOffset, &moved);
         if (moved) {
            keyDirty = inputDirty = true;
         }
         VkVertexInputBindingDescription &b = key->vertexBindings[e.inputSlot];
         Store(&b.inputRate, perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX,
               &keyDirty);
         // Per-vertex slots store 0, so a step rate left in such an element cannot make two
         // otherwise equal keys differ.
         Store(&key->instanceDivisors[e.inputSlot], perInstance ? e.instanceDataStepRate : 0u,
               &keyDirty);
         numAttributes++;
         // Slots may be used with gaps: elements in slots 0 and 3 give 4, not 2.
         slotsUsed = std::max(slotsUsed, e.inputSlot + 1);
         continue;
      }
      if (excessCount >= VKR_MAX_EXCESS_ELEMENTS) {
         continue;
      }
      uint32_t s = 0;
      // Elements that share a slot share one list entry, and the entry keeps the rate given by the
      // first of them.
      while (s < excessSlots && vi->excess.slots[s].slot != e.inputSlot) {
         s++;
      }
      if (s == excessSlots) {
         if (excessSlots == VKR_MAX_EXCESS_SLOTS) {
            // Every slot of the list is taken: the element reads the dummy view.
            if (Log_FirstTime(&gExcessSlotsLogged)) {
               Log("Vulkan Renderer: More than %u vertex buffer slots beyond the device's "
                   "bindings, slot %u dropped.\n",
                   VKR_MAX_EXCESS_SLOTS, e.inputSlot);
            }
            continue;
         }
         vi->excess.slots[excessSlots++] = {e.inputSlot, !perInstance, e.instanceDataStepRate};
      }
      vi->excess.elements[excessCount++] = {r, e.inputSlot, f, e.alignedByteOffset};
   }
   // The old texel buffer views carry the formats of the previous layout, so they go even if the
   // new layout has as many excess elements. The release walks the full array and does not depend
   // on the count set below.
   if (excessBefore != 0) {
      VKR_CommandEncoder_ReleaseExcessVertexData(enc);
   }
   vi->excess.count = excessCount;
   vi->excess.numSlots = excessSlots;
   if (numAttributes != key->vertexAttributeCount) {
      // Entries past the count are zeroed so that the key holds no leftovers. Going from 5
      // attributes to 3 clears entries 3 and 4, and the key then equals one built from the short
      // layout directly.
      for (uint32_t k = numAttributes; k < VKR_MAX_VERTEX_BINDINGS; k++) {
         key->vertexAttributes[k] = {};
         vi->baseOffsets[k] = 0;
      }
      key->vertexAttributeCount = static_cast<uint8_t>(numAttributes);
      keyDirty = inputDirty = true;
   }
   if (keyDirty) {
      st->pipelineKeyDirty = true;
   }
   if (inputDirty) {
      vi->vertexInputDirty = true;
   }
   return slotsUsed;
}

namespace {

// The alignment is that of one component, not of the whole element: four 16-bit components need 2,
// not 8. Packed formats count as one unit of their packed size. Results are powers of two, and
// callers rely on that when they subtract one to get a mask.
inline uint32_t AttributeAlignment(VkFormat format)
{
   switch (format) {
   case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_SNORM: case VK_FORMAT_R8_USCALED:
   case VK_FORMAT_R8_SSCALED: case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT:
   case VK_FORMAT_R8G8_UNORM: case VK_FORMAT_R8G8_SNORM: case VK_FORMAT_R8G8_USCALED:
   case VK_FORMAT_R8G8_SSCALED: case VK_FORMAT_R8G8_UINT: case VK_FORMAT_R8G8_SINT:
   case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_SNORM: case VK_FORMAT_R8G8B8A8_USCALED:
   case VK_FORMAT_R8G8B8A8_SSCALED: case VK_FORMAT_R8G8B8A8_UINT: case VK_FORMAT_R8G8B8A8_SINT:
   case VK_FORMAT_B8G8R8A8_UNORM:
      return 1;
   case VK_FORMAT_R16_UNORM: case VK_FORMAT_R16_SNORM: case VK_FORMAT_R16_USCALED:
   case VK_FORMAT_R16_SSCALED: case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_SINT:
   case VK_FORMAT_R16_SFLOAT:
   case VK_FORMAT_R16G16_UNORM: case VK_FORMAT_R16G16_SNORM: case VK_FORMAT_R16G16_USCALED:
   case VK_FORMAT_R16G16_SSCALED: case VK_FORMAT_R16G16_UINT: case VK_FORMAT_R16G16_SINT:
   case VK_FORMAT_R16G16_SFLOAT:
   case VK_FORMAT_R16G16B16A16_UNORM: case VK_FORMAT_R16G16B16A16_SNORM:
   case VK_FORMAT_R16G16B16A16_USCALED: case VK_FORMAT_R16G16B16A16_SSCALED:
   case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R16G16B16A16_SINT:
   case VK_FORMAT_R16G16B16A16_SFLOAT:
   case VK_FORMAT_R5G6B5_UNORM_PACK16: case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
      return 2;
   default:
      // 32-bit components and the 32-bit packed formats; nothing wider is
      // a vertex format here.
      return 4;
   }
}

}  // namespace

uint32_t VKR_VertexAttributeAlignment(VkFormat format)
{
   return AttributeAlignment(format);
}

// Resolves a binding to what the GPU should see rather than to what the application bound. A
// refused binding gives null where the device accepts null buffers and the device's null vertex
// buffer otherwise. The answer depends on refusedBindings, so that mask must be up to date before
// the call.
VKRSurface *VKR_CommandEncoder_BoundVertexSurface(VKRCommandEncoder *enc, uint32_t b)
{
   const VKRVertexInput *vi = &enc->current.vertex;
   if (b >= VKR_MAX_VERTEX_BINDINGS) {
      return nullptr;
   }
   if ((vi->refusedBindings >> b) & 1) {
      return enc->dev->robustness2Features.nullDescriptor ? nullptr
                                                          : VKRDevice_GetNullVertexBuffer(enc->dev);
   }
   return vi->surfaces[b];
}

// Condenses the attributes into per-binding data that depends on the layout alone, so that changes
// of buffer offset or stride can be checked with a shift and a mask. It needs the base offsets and
// attributes already stored by SetVertexLayout.
void VKR_VertexPlan_Take(VKRVertexInput *vi, const VKRPipelineKey *key)
{
   VKRVertexPlan &p = vi->plan;
   memset(p.strideMasks, 0, sizeof p.strideMasks);
   memset(p.offsetRefusals, 0, sizeof p.offsetRefusals);
   memset(p.elementEnds, 0, sizeof p.elementEnds);
   p.readBindings = 0;
   // Starting at 1 keeps binding 0 in the walked range even when no attribute reads a binding.
   uint32_t end = 1;
   const uint32_t attributes = std::min<uint32_t>(key->vertexAttributeCount, VKR_MAX_VERTEX_BINDINGS);
   for (uint32_t k = 0; k < attributes; k++) {
      const VkVertexInputAttributeDescription &a = key->vertexAttributes[k];
      if (a.binding >= VKR_MAX_VERTEX_BINDINGS) {
         continue;
      }
      const uint32_t b = a.binding;
      end = std::max(end, b + 1);
      p.readBindings |= 1u << b;
      // The furthest byte an attribute reaches within one vertex. A 12-byte attribute at offset 0
      // and a 4-byte one at 12 give 16.
      p.elementEnds[b] = std::max<uint64_t>(
         p.elementEnds[b], uint64_t{vi->baseOffsets[k]} + VKR_Format_BlockSize(a.format));
      // 0, 1 or 3: the masks nest, so their union is the widest, and a
      // binding offset's remainder modulo 4 decides the sum's low bits.
      const uint32_t alignMask = AttributeAlignment(a.format) - 1;
      p.strideMasks[b] = static_cast<uint8_t>(p.strideMasks[b] | alignMask);
      // Bit r says that a buffer offset with remainder r modulo 4 leaves an attribute unaligned. A
      // 2-byte aligned attribute at base offset 2 refuses remainders 1 and 3, giving binary 1010;
      // a 4-byte aligned one at the same base accepts remainder 2 alone, giving 1011.
      for (uint32_t r = 0; r < 4; r++) {
         if (((r + vi->baseOffsets[k]) & alignMask) != 0) {
            p.offsetRefusals[b] = static_cast<uint8_t>(p.offsetRefusals[b] | (1u << r));
         }
      }
   }
   p.bindingsEnd = static_cast<uint8_t>(end);
   p.valid = true;
}

namespace {

// UpdateVertexOffsets off AMD with no binding refused before or now: every
// binding binds at its own offset and every attribute sits at its element
// offset, so only the bindings are walked. False (nothing changed) when a
// binding would be refused: the full pass warns of it.
bool UpdateAlignedOffsets(VKREncoderState *st)
{
   VKRVertexInput *vi = &st->vertex;
   VKRPipelineKey *key = &st->key;
   const VKRVertexPlan &p = VKR_VertexPlan_Of(vi, key);
   // The range covers bound bindings, those in the key and those the attributes read, so no stale
   // offset is left in one of these groups.
   const uint32_t n = std::min<uint32_t>(
      std::max<uint32_t>({vi->bindingCount, key->vertexBindingCount, p.bindingsEnd}),
      VKR_MAX_VERTEX_BINDINGS);
   uint32_t bad = 0;
   for (uint32_t b = 0; b < n; b++) {
      // The shift brings the bit for this offset's remainder down to bit 0. With refusals 1010,
      // offset 6 has remainder 2 and yields 10, which passes; offset 5 has remainder 1 and yields
      // 101, which is refused. Higher bits are noise, so the test afterwards looks at bit 0.
      // Bindings that no attribute reads have zero masks and pass.
      bad |= (uint32_t{p.offsetRefusals[b]} >> (vi->appOffsets[b] & 3)) |
             uint32_t{(vi->appStrides[b] & p.strideMasks[b]) != 0};
   }
   // The check is finished before the first write, because the caller falls through to the full
   // pass and expects the state untouched.
   if ((bad & 1) != 0) {
      return false;
   }
   const uint32_t keyBindings = std::min<uint32_t>(key->vertexBindingCount, VKR_MAX_VERTEX_BINDINGS);
   bool keyDirty = false, buffersDirty = false;
   for (uint32_t b = 0; b < n; b++) {
      const uint32_t stride = vi->appStrides[b];
      if (b < keyBindings && key->vertexBindings[b].stride != stride) {
         key->vertexBindings[b].stride = stride;
         keyDirty = true;
      }
      const VkDeviceSize at = vi->appOffsets[b];
      if (vi->offsets[b] != at) {
         vi->offsets[b] = at;
         buffersDirty = true;
      }
   }
   // Attribute offsets depend on the layout alone on this path, so they are written once and then
   // left until the layout changes or a full pass moves them.
   if (!p.offsetsAtBase) {
      for (uint32_t k = 0; k < key->vertexAttributeCount; k++) {
         VkVertexInputAttributeDescription &a = key->vertexAttributes[k];
         if (a.offset != vi->baseOffsets[k]) {
            a.offset = vi->baseOffsets[k];
            keyDirty = true;
         }
      }
      vi->plan.offsetsAtBase = true;
   }
   if (keyDirty) {
      st->pipelineKeyDirty = true;
   }
   if (buffersDirty) {
      vi->vertexBuffersDirty = true;
   }
   vi->vertexInputDirty = false;
   return true;
}

}  // namespace

// Settles the offsets and strides for the bound buffers and clears vertexInputDirty. The full pass
// runs on AMD, when a binding was refused before, or when one is refused now.
void VKR_CommandEncoder_UpdateVertexOffsets(VKRCommandEncoder *enc)
{
   VKREncoderState *st = &enc->current;
   VKRVertexInput *vi = &st->vertex;
   VKRPipelineKey *key = &st->key;
   const bool amd = enc->dev->vendor.amd;
   // The fast path never touches the buffer handles. It is therefore barred while a binding is
   // still refused, as the real buffer would have to be put back in place of the null one.
   if (!amd && vi->refusedBindings == 0 && UpdateAlignedOffsets(st)) {
      return;
   }
   const uint64_t maxOffset = enc->dev->props.limits.maxVertexInputAttributeOffset;
   const uint32_t attributes = key->vertexAttributeCount;
   // Which bindings an attribute would read unaligned, and the largest
   // attribute offset of each (the fold must not take it past the limit).
   uint32_t refused = 0;
   // Bindings 0..n-1: the bound ones and those an attribute reads (at least
   // binding 0, which an attribute past the bindings falls back to). Offsets
   // past them are bound by no call; a change of the count marks the input
   // again.
   uint32_t n = std::max<uint32_t>({vi->bindingCount, key->vertexBindingCount, 1u});
   uint64_t highestBase[VKR_MAX_VERTEX_BINDINGS];
   // highestBase[b] holds a value once bit b is set (0 for the others); only
   // the fold reads it, and only AMD folds.
   uint32_t based = 0;
   for (uint32_t k = 0; k < attributes; k++) {
      const VkVertexInputAttributeDescription &a = key->vertexAttributes[k];
      if (a.binding >= VKR_MAX_VERTEX_BINDINGS) {
         continue;
      }
      const uint32_t b = a.binding;
      n = std::max(n, b + 1);
      // 1, 2 or 4: a power of two, so the remainders are masks.
      const uint32_t alignMask = AttributeAlignment(a.format) - 1;
      // The address of element i is binding offset + attribute offset +
      // stride * i: aligned for every i exactly when these two are.
      const uint64_t first = uint64_t{vi->appOffsets[b]} + vi->baseOffsets[k];
      // Both parts must be aligned. A 4-byte aligned attribute with stride 6 has its first vertex
      // aligned at offset 0, but the second starts at byte 6 and is not.
      if ((first & alignMask) != 0 || (vi->appStrides[b] & alignMask) != 0) {
         // One warning per binding and pass is enough, however many of its attributes are
         // unaligned.
         if (!((refused >> b) & 1)) {
            WarningThrottled(&gRefusedThrottle,
                             "Vulkan Renderer: Vertex buffer %u (stride %u, offset %u) leaves "
                             "attribute %u (VkFormat %u, element offset %u) unaligned; the slot "
                             "is not bound.\n",
                             b, vi->appStrides[b], vi->appOffsets[b], a.location,
                             static_cast<uint32_t>(a.format), vi->baseOffsets[k]);
         }
         refused |= 1u << b;
      }
      if (amd) {
         const uint64_t before = (based >> b) & 1 ? highestBase[b] : 0;
         highestBase[b] = std::max<uint64_t>(before, vi->baseOffsets[k]);
         based |= 1u << b;
      }
   }
   // The bound and key counts come from outside this loop, so the result is clamped before it
   // indexes the fixed arrays.
   n = std::min(n, VKR_MAX_VERTEX_BINDINGS);
   const uint32_t wasRefused = vi->refusedBindings;
   // Stored before the buffers are resolved at the end, since BoundVertexSurface reads it.
   vi->refusedBindings = refused;
   // Per binding: the offset it binds at, the key's stride (0 while the
   // binding is refused) for the key's bindings, and the offset to bind.
   const uint32_t keyBindings = std::min<uint32_t>(key->vertexBindingCount, VKR_MAX_VERTEX_BINDINGS);
   bool keyDirty = false, buffersDirty = false;
   VkDeviceSize aligned[VKR_MAX_VERTEX_BINDINGS];
   for (uint32_t b = 0; b < n; b++) {
      const bool isRefused = (refused >> b) & 1;
      const uint32_t app = vi->appOffsets[b];
      const uint32_t stride = vi->appStrides[b];
      // A refused binding and offset 0 (no rest to fold) both bind at 0.
      VkDeviceSize at = 0;
      if (app != 0 && !isRefused) {
         // On AMD the buffer is bound at a multiple of its stride and the remainder moves into the
         // attribute offsets. With offset 100 and stride 32 the remainder is 4, so it binds at 96
         // and each attribute offset grows by 4, leaving the addresses the same. Stride 0 has no
         // remainder to take and would divide by zero.
         const uint32_t rest = amd && stride != 0 ? app % stride : 0;
         const uint64_t highest = (based >> b) & 1 ? highestBase[b] : 0;
         // If the remainder would push the largest attribute offset above the device limit, the
         // binding keeps the application's offset and nothing is folded.
         at = highest + rest <= maxOffset ? app - rest : app;
      }
      aligned[b] = at;
      if (b < keyBindings) {
         // With stride 0 and, below, attribute offset 0, a refused binding reads the start of the
         // null buffer for each vertex and cannot run past its end.
         const uint32_t keyStride = isRefused ? 0 : stride;
         if (key->vertexBindings[b].stride != keyStride) {
            key->vertexBindings[b].stride = keyStride;
            keyDirty = true;
         }
      }
      if (vi->offsets[b] != at) {
         vi->offsets[b] = at;
         buffersDirty = true;
      }
   }
   for (uint32_t k = 0; k < attributes; k++) {
      VkVertexInputAttributeDescription &a = key->vertexAttributes[k];
      const uint32_t b = a.binding < VKR_MAX_VERTEX_BINDINGS ? a.binding : 0;
      // The difference between the application's offset and the bound one is the folded remainder,
      // 0 where nothing was folded. Adding it back keeps the attribute at its original address.
      const uint32_t off = (refused >> b) & 1
                              ? 0
                              : vi->baseOffsets[k] + static_cast<uint32_t>(vi->appOffsets[b] - aligned[b]);
      if (a.offset != off) {
         a.offset = off;
         keyDirty = true;
      }
   }
   // Newly refused bindings need the null buffer and formerly refused ones need their own buffer
   // back, so both sets are walked. Clearing the lowest set bit each round visits just the
   // bindings concerned.
   for (uint32_t m = refused | wasRefused; m != 0; m &= m - 1) {
      const uint32_t b = static_cast<uint32_t>(std::countr_zero(m));
      const VKRSurface *s = VKR_CommandEncoder_BoundVertexSurface(enc, b);
      const VkBuffer buf = s != nullptr ? s->buffer : VK_NULL_HANDLE;
      if (vi->buffers[b] != buf) {
         vi->buffers[b] = buf;
         buffersDirty = true;
      }
   }
   if (keyDirty) {
      st->pipelineKeyDirty = true;
   }
   if (buffersDirty) {
      vi->vertexBuffersDirty = true;
   }
   // True when this pass left the attributes at their base offsets, which lets the next fast pass
   // skip them. On AMD a remainder may be folded in, so it stays false.
   vi->plan.offsetsAtBase = !amd && refused == 0;
   vi->vertexInputDirty = false;
}

// Frees the texel buffers of the excess elements and empties their slots, so that the next update
// creates them anew. It may wait for the GPU, which is why it returns early when there is no
// buffer to free.
void VKR_CommandEncoder_ReleaseExcessVertexData(VKRCommandEncoder *enc)
{
   VKRExcessVertexData *x = &enc->current.vertex.excess;
   bool any = false;
   for (uint32_t i = 0; i < VKR_MAX_EXCESS_ELEMENTS; i++) {
      any = any || x->buffers[i] != VK_NULL_HANDLE;
   }
   if (!any) {
      return;
   }
   // Work still running at exit may read them: then they are left to the
   // process's end, not destroyed, and the slots start afresh.
   const bool done = VKR_CommandEncoder_Sync(enc, VKR_SYNC_EmulatedView);
   VkDevice d = enc->dev->device;
   for (uint32_t i = 0; i < VKR_MAX_EXCESS_ELEMENTS; i++) {
      // A slot without a buffer may still hold the device's null view, which was not created for
      // this slot and must not be destroyed here.
      if (x->buffers[i] == VK_NULL_HANDLE) {
         continue;
      }
      if (done) {
         // The view goes before its buffer, and the memory is freed last, once nothing refers to
         // it.
         VK.DestroyBufferView(d, x->texelBufferView[i], VK.allocator);
         VK.DestroyBuffer(d, x->buffers[i], VK.allocator);
         VKR_Memory_Free(enc->dev, &x->allocations[i]);
      }
      x->texelBufferView[i] = VK_NULL_HANDLE;
      x->buffers[i] = VK_NULL_HANDLE;
      x->allocations[i] = {};
      x->bufferSizes[i] = 0;
   }
}

// Prints the state after refusal and folding, not the application's input. A refused binding shows
// stride 0 and offset 0 next to the size of the surface that was bound to it.
void VKR_CommandEncoder_DumpVertexInput(VKRCommandEncoder *enc)
{
   const VKREncoderState *st = &enc->current;
   const VKRPipelineKey &k = st->key;
   for (uint32_t i = 0; i < k.vertexAttributeCount; i++) {
      const VkVertexInputAttributeDescription &a = k.vertexAttributes[i];
      Warning("Vulkan Renderer: Vert attrib %u: loc=%u binding=%u offset=%u format=%s\n", i,
              a.location, a.binding, a.offset, VKR_EnumName(static_cast<uint32_t>(a.format)));
   }
   const VKRVertexInput *vi = &st->vertex;
   for (uint32_t i = 0; i < vi->bindingCount && i < VKR_MAX_VERTEX_BINDINGS; i++) {
      const VKRSurface *s = vi->surfaces[i];
      if (s == nullptr) {
         continue;
      }
      const VkVertexInputBindingDescription &b = k.vertexBindings[i];
      Warning("Vert buffer %u: stride=%u rate=%s bufSize=%u bufOffset=0x%lx\n", i, b.stride,
              b.inputRate == VK_VERTEX_INPUT_RATE_INSTANCE ? "per instance" : "per vertex",
              s->width, static_cast<unsigned long>(vi->offsets[i]));
   }
}

// Works in three steps: find the source range of each excess element, drop the existing buffers if
// one is too small, then create what is missing and record the copies. An element that cannot be
// served is skipped without stopping the others.
void VKR_CommandEncoder_UpdateExcessVertexData(VKRCommandEncoder *enc,
                                               const VKRVertexBufferBinding *vbs, uint32_t count)
{
   VKRDevice *dev = enc->dev;
   VKRExcessVertexData *x = &enc->current.vertex.excess;
   // A null surface marks an element without usable data; the later loops test that field alone.
   struct Source {
      VKRSurface *surface;
      uint64_t first, n, stride;
      uint32_t size;
   } src[VKR_MAX_EXCESS_ELEMENTS] = {};
   bool grow = false;
   for (uint32_t i = 0; i < x->count; i++) {
      const VKRExcessElement &e = x->elements[i];
      const VKRVertexBufferBinding *vb = e.slot < count ? &vbs[e.slot] : nullptr;
      VKRSurface *s = vb != nullptr ? vb->surface : nullptr;
      // The surface's width is its size in bytes here. A slot beyond the given bindings, a missing
      // buffer or an offset at or past the end leaves the element without a source.
      if (s == nullptr || s->buffer == VK_NULL_HANDLE || vb->offset >= s->width) {
         continue;
      }
      VkFormatProperties props{};
      VK.GetPhysicalDeviceFormatProperties(dev->physDevice, e.format, &props);
      // Support is checked before a view is created, because a vertex format need not be usable
      // for texel buffers on a given device.
      if ((props.bufferFeatures & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT) == 0) {
         WarningThrottled(&gExcessThrottle,
                          "Vulkan Renderer: Excess vertex element %u: format %s has no texel "
                          "buffers.\n",
                          i, VKR_EnumName(static_cast<uint32_t>(e.format)));
         continue;
      }
      const uint32_t size = VKR_Format_BlockSize(e.format);
      const uint64_t n = VKR_ExcessElementCount(s->width, vb->offset, e.offset, size, vb->stride);
      if (n == 0) {
         continue;
      }
      src[i] = {s, uint64_t{vb->offset} + e.offset, n, vb->stride, size};
      // The size is that of the packed copy: 3 elements of 12 bytes need 36 bytes, whatever the
      // source stride. A buffer that is larger than needed is kept.
      grow = grow || (x->buffers[i] != VK_NULL_HANDLE && x->bufferSizes[i] < n * size);
   }
   // Buffers too small go (after the GPU is done with them); the others are
   // refilled behind a barrier.
   if (grow) {
      // This releases the buffers of all excess elements, so the loop below creates new ones for
      // those that were large enough too.
      VKR_CommandEncoder_ReleaseExcessVertexData(enc);
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_GetTransferBuffer(enc, nullptr, nullptr);
   bool refill = false;
   for (uint32_t i = 0; i < x->count; i++) {
      refill = refill || (src[i].surface != nullptr && x->buffers[i] != VK_NULL_HANDLE);
   }
   if (refill) {
      // Earlier draws may still read the buffers about to be overwritten. One barrier ahead of the
      // loop covers the refills together.
      VKR_Util_MemoryBarrier(cmd, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
   }
   bool copied = false;
   for (uint32_t i = 0; i < x->count; i++) {
      const VKRExcessElement &e = x->elements[i];
      const Source &c = src[i];
      if (c.surface == nullptr) {
         if (x->buffers[i] == VK_NULL_HANDLE) {
            // Where the device accepts null descriptors a null view will do; otherwise the shader
            // gets the device's null buffer view, so the slot has something valid to read.
            VKRResourceView *dummy = dev->robustness2Features.nullDescriptor
                                        ? nullptr
                                        : VKRDevice_GetNullView(dev, TARGI_DIM_BUFFER);
            x->texelBufferView[i] = dummy != nullptr ? dummy->bufferView : VK_NULL_HANDLE;
         }
         continue;
      }
      const uint64_t bytes = c.n * c.size;
      if (x->buffers[i] == VK_NULL_HANDLE) {
         uint32_t memoryFlags = VKR_MEMREQ_DEVICE_LOCAL;
         if (!VKR_Surface_CreateBuffer(dev, bytes,
                                       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                          VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
                                       &memoryFlags, &x->buffers[i], &x->allocations[i])) {
            // On failure the slot is reset to empty, so a later update tries again and a release
            // finds nothing to destroy.
            WarningThrottled(&gExcessThrottle,
                             "Vulkan Renderer: No buffer for excess vertex element %u (%lu "
                             "bytes).\n",
                             i, static_cast<unsigned long>(bytes));
            x->buffers[i] = VK_NULL_HANDLE;
            x->allocations[i] = {};
            x->texelBufferView[i] = VK_NULL_HANDLE;
            continue;
         }
         // Remembered for the size check of later updates, which decides between refilling and
         // recreating.
         x->bufferSizes[i] = bytes;
         VkBufferViewCreateInfo vi{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
         vi.buffer = x->buffers[i];
         vi.format = e.format;
         vi.offset = 0;
         vi.range = VK_WHOLE_SIZE;
         if (VK.CreateBufferView(dev->device, &vi, VK.allocator, &x->texelBufferView[i]) !=
             VK_SUCCESS) {
            Log("Vulkan Renderer: VK.CreateBufferView(enc->dev->device, &bufferViewCreateInfo, "
                "VK.allocator, &enc->current.excessVertexData.texelBufferView[i]) call failed\n");
            x->texelBufferView[i] = VK_NULL_HANDLE;
         }
      }
      // The source is read by transfers; the next draw moves it back.
      VKR_CommandEncoder_UseSurface(enc, c.surface, VKR_USAGE_TRANSFER_SRC);
      VKR_CommandEncoder_AddBoundDirty(enc, QEL3D_SURFACE_BIND_VERTEX_BUFFER);
      cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
      // When the elements lie back to back, or there is just one, the source range is already
      // packed and a single region copies it.
      if (c.stride == c.size || c.n == 1) {
         const VkBufferCopy r{c.first, 0, bytes};
         VK.CmdCopyBuffer(cmd, c.surface->buffer, x->buffers[i], 1, &r);
      } else {
         // Otherwise each element gets its own region that closes the stride gaps: with first 12,
         // stride 32 and size 12, element 2 goes from byte 76 to byte 24. Regions are sent in
         // batches of 32, so 70 elements take three calls of 32, 32 and 6.
         VkBufferCopy regions[32];
         uint32_t k = 0;
         for (uint64_t j = 0; j < c.n; j++) {
            regions[k++] = {c.first + c.stride * j, c.size * j, c.size};
            if (k == 32 || j + 1 == c.n) {
               VK.CmdCopyBuffer(cmd, c.surface->buffer, x->buffers[i], k, regions);
               k = 0;
            }
         }
      }
      copied = true;
   }
   if (copied) {
      // Makes the copies visible to the shaders of the coming draw. It is recorded once after the
      // loop and left out when nothing was copied.
      VKR_Util_MemoryBarrier(VKR_CommandEncoder_GetCommandBuffer(enc), VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_SHADER_READ_BIT);
   }
}
