// Placement of a buffer view's elements (in a texel buffer, or in the bytes
// of an image): pure arithmetic over guest element ranges, in 64 bits.
#include <cstdint>

#include "renderers/vulkan/vkrResourceView.h"

// Turns guest element ranges into byte placements and refuses those that do not fit their buffer
// or image. The two functions share no state, and both leave the output untouched when they return
// false. The texel-buffer one also lowers the start to an aligned offset, widening the range so
// that its end stays put.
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
      // With elementSize 12 and alignment 16, unit grows 16, 32, 48 when bufferFormat is false,
      // and offset 36 starts at 0; when it is true, unit stays 16 and start is 32.
      while (unit % multiple != 0) {
         unit += alignment;
      }
      start = unit * (offset / unit);
   }
   out->start = start;
   out->range = end - start;
   out->cut = false;
   // The limit counts from the aligned start, so a cut drops the tail.
   if (out->range / blockSize > maxElements) {
      out->range = uint64_t(maxElements) * blockSize;
      out->cut = true;
   }
   return true;
}

bool VKR_ResourceView_ImageElementOffset(uint32_t firstElement, uint32_t count,
                                         uint32_t elementSize, uint64_t imageBytes,
                                         uint32_t *offset)
{
   // First element and count are guest values.
   const uint64_t start = uint64_t(firstElement) * elementSize;
   if (elementSize == 0 || count == 0 || start + uint64_t(count) * elementSize > imageBytes ||
       start > UINT32_MAX) {
      return false;
   }
   *offset = static_cast<uint32_t>(start);
   return true;
}
