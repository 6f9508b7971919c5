// Stream-output layouts.
#include "renderers/vulkan/vkrTransformFeedback.h"

#include <algorithm>
#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// Turns a guest stream-output description into a packed, reference-counted layout and manages its
// lifetime. Defining one allocates a zeroed record and fills it through the build step, which
// filters and merges declarations and works out the strides of four buffers. The record starts
// with one reference; retain and release adjust it, and the last release bumps the release counter
// before freeing the memory.
LogThrottle gBadEntryThrottle;
LogThrottle gStrideThrottle;

// The mask must not be zero, since __builtin_ctz has no defined result for it.
uint32_t LowestBit(uint32_t mask)
{
   return static_cast<uint32_t>(__builtin_ctz(mask));
}

// Undefined for zero as well; both uses below test for an empty mask first.
uint32_t HighestBit(uint32_t mask)
{
   return 31u - static_cast<uint32_t>(__builtin_clz(mask));
}

}  // namespace

void VKR_TransformFeedback_Build(const QELDXStreamOutputDesc *desc, uint32_t maxStride,
                                 VKRStreamOutput *out)
{
   memset(out, 0, sizeof *out);
   out->refCount = 1;
   // Clamped before narrowing, since a plain cast would turn 256 into stream 0.
   out->rasterizedStream = static_cast<uint8_t>(std::min<uint32_t>(desc->rasterizedStream, 255));
   // The device model caps the strides it passes.
   VERIFY(desc->numStrides <= QELDX_MAX_SO_STRIDES);
   uint32_t sizes[4] = {};
   const uint32_t n = std::min<uint32_t>(desc->numEntries, VKR_MAX_SO_ENTRIES);
   // The last entry kept. A dropped declaration leaves it alone, so the declarations around it can
   // still merge.
   VKRStreamOutputEntry *last = nullptr;
   for (uint32_t i = 0; i < n; i++) {
      const QELDXStreamOutputDecl &d = desc->decls[i];
      const bool gap = d.registerIndex == 0xFFFFFFFFu;
      if (d.outputSlot > 3 || d.stream > 3 || (d.registerIndex > 31 && !gap)) {
         WarningThrottled(&gBadEntryThrottle,
                          "Vulkan Renderer: Stream-output entry %u (slot %u, register %u, "
                          "stream %u) dropped\n",
                          i, d.outputSlot, d.registerIndex, d.stream);
         continue;
      }
      uint32_t mask = d.registerMask;
      if ((mask & ~0xFu) != 0) {
         WarningThrottled(&gBadEntryThrottle,
                          "Vulkan Renderer: Stream-output entry %u has mask 0x%x, cut to 0x%x\n", i,
                          mask, mask & 0xFu);
         mask &= 0xFu;
      }
      const uint8_t reg = gap ? uint8_t(VKR_SO_GAP_REGISTER) : static_cast<uint8_t>(d.registerIndex);
      out->bufferMask |= static_cast<uint16_t>(1u << d.outputSlot);
      // Four bytes per component, gaps included: masks 0x7 and 0x3 in one slot add up to 12 + 8 =
      // 20 bytes.
      sizes[d.outputSlot] += 4u * static_cast<uint32_t>(__builtin_popcount(mask));
      // Joins a declaration to the previous entry when it continues the same slot, register and
      // stream right after the highest component. Mask 0x3 then 0xC has both positions at 2 and
      // merges into 0xF; 0x3 then 0x8 leaves a hole and stays a separate entry.
      if (last != nullptr && last->buffer == d.outputSlot && last->reg == reg &&
          last->stream == d.stream && mask != 0) {
         const uint32_t next = last->mask == 0 ? 0 : HighestBit(last->mask) + 1;
         if (LowestBit(mask) == next) {
            last->mask = static_cast<uint8_t>(last->mask | mask);
            continue;
         }
      }
      last = &out->entries[out->entryCount++];
      *last = {static_cast<uint8_t>(d.outputSlot), reg, static_cast<uint8_t>(mask),
               static_cast<uint8_t>(d.stream)};
   }
   // Counts up to the highest slot used, holes included, so slots 0 and 2 give 3.
   out->bufferCount =
      out->bufferMask == 0 ? 0 : static_cast<uint8_t>(HighestBit(out->bufferMask) + 1);
   for (uint32_t b = 0; b < 4; b++) {
      // A missing or zero guest stride falls back to the packed size of the slot's components.
      uint32_t stride = b < desc->numStrides && desc->strides[b] != 0 ? desc->strides[b] : sizes[b];
      if (stride > maxStride) {
         LogThrottled(&gStrideThrottle,
                      "Vulkan Renderer:  streamOutputStrideInBytes(%d) exceeds maximum xfb data "
                      "size(%d). Intended xfb capture is not guaranteed.\n",
                      static_cast<int>(stride), static_cast<int>(maxStride));
      }
      out->strides[b] = static_cast<uint16_t>(std::min<uint32_t>(stride, 0xFFFF));
   }
}

void *VKR_TransformFeedback_DefineStreamOutput(const QELDXStreamOutputDesc *desc)
{
   const VKRDevice *dev = VKRenderer.device;
   const uint32_t maxStride =
      dev != nullptr ? dev->xfbProps.maxTransformFeedbackBufferDataSize : UINT32_MAX;
   auto *so = static_cast<VKRStreamOutput *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRStreamOutput)));
   VKR_TransformFeedback_Build(desc, maxStride, so);
   return so;
}

void VKR_TransformFeedback_Retain(void *layout)
{
   if (layout != nullptr) {
      static_cast<VKRStreamOutput *>(layout)->refCount++;
   }
}

void VKR_TransformFeedback_ReleaseStreamOutput(void *layout)
{
   if (layout == nullptr) {
      return;
   }
   auto *so = static_cast<VKRStreamOutput *>(layout);
   VERIFY(so->refCount > 0);
   if (--so->refCount == 0) {
      // Must be noted because the allocator may reuse this address, and a kept pointer would then
      // seem to match a different layout.
      VKR_SurfaceUsage_NoteRelease();
      QELMM_Free(QELMM_POOL_VULKANRENDERER, so);
   }
}

uint32_t VKR_TransformFeedback_RasterizedStream(const void *layout)
{
   return layout != nullptr ? static_cast<const VKRStreamOutput *>(layout)->rasterizedStream : 0;
}
