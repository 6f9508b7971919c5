// Guest surface descriptions, copy subresources and boxes, and transfer
// pitches through the checks that stand between them and Vulkan: none may
// stop, and what a check accepts must lie inside the surfaces (verified here
// with arithmetic of its own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceContent.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

void Require(bool ok)
{
   if (!ok) {
      abort();
   }
}

// A surface record as creation leaves it, from guest values.
VKRSurface Surface(FuzzReader &r)
{
   VKRSurface s{};
   // Reaches two values past the last format, so the checks also meet formats that the table does
   // not have.
   s.format = r.U32() % (SVGA3D_FORMAT_COUNT + 2);
   s.width = r.U32();
   s.height = r.U32();
   s.depth = r.U32();
   // The narrowing casts keep the low bits only: 0x101 becomes one mip, and 0x100 becomes none.
   // Zero counts are therefore possible inputs.
   s.numMips = static_cast<uint8_t>(r.U32());
   s.arraySize = static_cast<uint16_t>(r.U32());
   s.numSamples = static_cast<uint8_t>(r.U32());
   if (s.format == SVGA3D_BUFFER) {
      s.stateFlags = VKR_SURFACE_BUFFER;
   }
   return s;
}

// Size of one mip level, halved per level and never below 1: a base of 10 gives 2 at mip 2 and 1
// at mip 5. Levels from 32 up are answered first because shifting a 32-bit value that far is
// undefined.
uint64_t Mip(uint32_t base, uint32_t mip)
{
   return mip >= 32 ? 1 : ((base >> mip) == 0 ? 1 : (base >> mip));
}

// Takes 64-bit values so that the sums of 32-bit guest numbers cannot wrap: x = 0xFFFFFFFF with w
// = 2 gives 0x100000001, which is beyond any width.
bool Inside(const VKRSurface &s, uint32_t mip, uint64_t x, uint64_t y, uint64_t z, uint64_t w,
            uint64_t h, uint64_t d)
{
   // A buffer is treated as a single row of width bytes, whatever its mip, height or depth fields
   // say.
   uint64_t mw = VKR_Surface_IsBuffer(&s) ? s.width : Mip(s.width, mip);
   uint64_t mh = VKR_Surface_IsBuffer(&s) ? 1 : Mip(s.height, mip);
   uint64_t md = VKR_Surface_IsBuffer(&s) ? 1 : Mip(s.depth, mip);
   return x + w <= mw && y + h <= mh && z + d <= md;
}

}  // namespace

// One reader feeds four groups of checks in turn: copy bounds, copy method, buffer transfer and
// image shape. Surfaces a and b are reused by the later groups, and adding or moving a read
// changes what existing inputs mean from there on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzReader r{data, size};

   // Copies between two surfaces.
   VKRSurface a = Surface(r), b = Surface(r);
   QELRenderOpsImage ar{1, r.U32(), r.U32()}, br{2, r.U32(), r.U32()};
   SVGA3dBltBox box{r.U32(), r.U32(), r.U32(), r.U32(), r.U32(), r.U32(),
                    r.U32(), r.U32(), r.U32()};
   if (VKR_Surface_CopyFits(&a, ar, &b, br, box)) {
      // A buffer has a single subresource, so only mip 0 and face 0 may pass; an image is held to
      // its own mip and array counts.
      Require(VKR_Surface_IsBuffer(&a) ? ar.mip == 0 && ar.face == 0
                                       : ar.mip < a.numMips && ar.face < a.arraySize);
      Require(VKR_Surface_IsBuffer(&b) ? br.mip == 0 && br.face == 0
                                       : br.mip < b.numMips && br.face < b.arraySize);
      // Both ends share one extent and differ only in origin, so the box has to fit twice.
      Require(Inside(a, ar.mip, box.srcx, box.srcy, box.srcz, box.w, box.h, box.d));
      Require(Inside(b, br.mip, box.x, box.y, box.z, box.w, box.h, box.d));
   }

   // The method choice over the table's formats (a surface has an image, and
   // so a copy, only with a VkFormat the lookup chose).
   auto side = [&r](uint32_t format) {
      // Formats past the table borrow row 0 to keep the lookup in bounds, while the format number
      // itself is passed on unchanged.
      uint32_t row = format < VKR_NUM_FORMAT_ROWS ? format : 0;
      return VKRCopySide{format, VKRFormatTable[row].storedAs,
                         static_cast<VkFormat>(VKRFormatTable[row].vkFormat),
                         r.U32() % VKR_NUM_SWIZZLES, 1u << (r.U32() % 4), r.U32()};
   };
   VKRCopySide s = side(a.format), d = side(b.format);
   if (s.vkFormat != VK_FORMAT_UNDEFINED && d.vkFormat != VK_FORMAT_UNDEFINED) {
      VKRCopyChoice c = VKR_Surface_ChooseCopyMethod(s, d, r.U32() & 1, r.U32() & 1);
      Require(c.method <= VKR_COPY_INVALID);
      if (c.method == VKR_COPY_BLIT || c.method == VKR_COPY_TEMP_BUFFER) {
         // Vulkan's blits and its copies between buffers and images take only single-sampled
         // images.
         Require(s.samples == 1 && d.samples == 1);
      }
      if (c.method == VKR_COPY_IMAGE) {
         // A Vulkan image copy requires equal sample counts on both sides.
         Require(s.samples == d.samples);
      }
      VKRCopyChoice st = VKR_Surface_ChooseStretchMethod(s, d, r.U32() & 1, r.U32() & 3);
      if (st.method == VKR_COPY_BLIT) {
         Require(s.samples == 1 && d.samples == 1);
      }
   }
   (void)VKR_Surface_CopyCompatibility(a.format, b.format, r.U32() & 1, r.U32());

   // Transfers from a buffer surface.
   uint32_t bufferSize = r.U32(), offset = r.U32(), pitch = r.U32(), slicePitch = r.U32();
   // The masks cap width and height at 65535 and depth at 255, which keeps the 64-bit products
   // below from overflowing even with the largest pitches.
   SVGA3dBox tb{0, 0, 0, r.U32() & 0xFFFF, r.U32() & 0xFFFF, r.U32() & 0xFF};
   if (VKR_Surface_CheckTransferFromBuffer(b.format, bufferSize, offset, pitch, slicePitch, tb) ==
       VKR_TRANSFER_OK) {
      const SVGA3dFormatDesc *fd = SVGA3dSurface_LookupDesc(b.format);
      // Rounds up to whole blocks: a height of 10 with blocks 4 high gives (10 + 3) / 4 = 3 rows.
      uint64_t rows = (uint64_t{tb.h} + fd->blockHeight - 1) / fd->blockHeight;
      uint64_t rowBytes = (uint64_t{tb.w} + fd->blockWidth - 1) / fd->blockWidth *
                          fd->bytesPerBlock;
      Require(pitch >= rowBytes && pitch > 0);
      uint64_t slices = (uint64_t{tb.d} + fd->blockDepth - 1) / fd->blockDepth;
      // Bytes up to the end of the last row, without its padding. Two slices 200 apart, three rows
      // 64 apart and 48 bytes per row give 200 + 128 + 48 = 376.
      uint64_t last = (slices - 1) * slicePitch + (rows - 1) * pitch + rowBytes;
      Require(offset + last <= bufferSize);
   }

   // Image descriptions against a scripted set of device limits.
   VkImageFormatProperties props{};
   // The masks let any limit be zero, so a device that offers nothing is among the cases.
   props.maxExtent = {r.U32() & 0x7FFF, r.U32() & 0x7FFF, r.U32() & 0x7FF};
   props.maxMipLevels = r.U32() & 31;
   props.maxArrayLayers = r.U32() & 0xFFF;
   props.sampleCounts = r.U32() & 0x7F;
   VKRImageShape shape{(r.U32() & 1) ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D,
                       (r.U32() & 1) ? VkImageCreateFlags{VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT} : 0,
                       a.width, a.height, a.depth, r.U32(), r.U32(), r.U32(), (r.U32() & 1) != 0};
   const char *what = nullptr;
   if (VKR_Surface_ImageShapeFits(shape, props, &what)) {
      // The lower bounds matter as much as the limits, since a zero size would pass the upper
      // comparison alone.
      Require(shape.width >= 1 && shape.width <= props.maxExtent.width);
      Require(shape.height >= 1 && shape.height <= props.maxExtent.height);
      Require(shape.mips >= 1 && shape.mips <= props.maxMipLevels);
      Require(shape.layers >= 1 && shape.layers <= props.maxArrayLayers);
   }
   return 0;
}
