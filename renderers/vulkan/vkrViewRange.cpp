// Texel-buffer placement of a buffer view: pure arithmetic over guest
// element ranges, in 64 bits.
#include <cstdint>

#include "renderers/vulkan/vkrResourceView.h"

bool VKR_ResourceView_TexelRange(uint64_t firstElement, uint64_t count, uint32_t elementSize,
                                 uint32_t alignment, bool bufferFormat, uint32_t blockSize,
                                 uint32_t maxElements, uint64_t bufferSize, VKRTexelRange *out)
{
   if (elementSize == 0 || alignment == 0 || blockSize == 0 || count == 0) {
      return false;
   }
   const uint64_t offset = firstElement * elementSize;
   const uint64_t end = offset + count * elementSize;
   if (firstElement > UINT32_MAX || count > UINT32_MAX || end > bufferSize) {
      return false;
   }
   uint64_t start = offset;
   if (offset % alignment != 0) {
      const uint64_t multiple = bufferFormat ? 4 : elementSize;
      uint64_t unit = alignment;
      while (unit % multiple != 0) {
         unit += alignment;
      }
      start = unit * (offset / unit);
   }
   out->start = start;
   out->range = end - start;
   out->cut = false;
   if (out->range / blockSize > maxElements) {
      out->range = uint64_t(maxElements) * blockSize;
      out->cut = true;
   }
   return true;
}
