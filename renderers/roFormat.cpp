// Format facts for the transfer checks and byte statistics, from the
// support library's format table.
#include "renderers/roPrivate.h"

#include "lib/svga/svga3dSurface.h"

bool ROFormat_GetInfo(uint32_t format, ROFormatInfo *info)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr || d->bytesPerBlock == 0 || d->blockWidth == 0 || d->blockHeight == 0 ||
       d->blockDepth == 0) {
      return false;
   }
   *info = {d->blockWidth, d->blockHeight, d->blockDepth, d->bytesPerBlock,
            d->pitchBytesPerBlock, SVGA3dSurface_IsPlanar(d->blockDesc)};
   return true;
}

static uint64_t RODivUp(uint64_t v, uint64_t d)
{
   return (v + d - 1) / d;
}

uint64_t ROFormat_BoxBytes(const ROFormatInfo &fmt, uint32_t w, uint32_t h, uint32_t d,
                           uint32_t rowPitch, uint32_t slicePitch)
{
   if (w == 0 || h == 0 || d == 0) {
      return 0;
   }
   uint64_t rowBytes = RODivUp(w, fmt.blockWidth) * fmt.bytesPerBlock;
   uint64_t rows = RODivUp(h, fmt.blockHeight);
   uint64_t slices = RODivUp(d, fmt.blockDepth);
   if (fmt.planar) {
      // Luma rows, then half as many chroma rows at the luma pitch; one slice.
      rowBytes = RODivUp(w, fmt.blockWidth) * fmt.pitchBytesPerBlock;
      rows = rows * 3;
      slices = 1;
   }
   uint64_t pitch = rowPitch ? rowPitch : rowBytes;
   uint64_t slice = slicePitch ? slicePitch : pitch * rows;
   return (slices - 1) * slice + (rows - 1) * pitch + rowBytes;
}

uint64_t ROFormat_PackedBytes(const ROFormatInfo &fmt, uint32_t w, uint32_t h, uint32_t d)
{
   return ROFormat_BoxBytes(fmt, w, h, d, 0, 0);
}

