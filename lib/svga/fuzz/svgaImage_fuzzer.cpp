// Fuzzes the image engine with guest texel bytes and guest boxes: blits
// between any pair the pair predicates accept, copies inside one image, and
// texel decode/encode of every supported format. Images are small heap
// buffers sized exactly to their slices, so any access outside them is
// caught by the sanitizers; a destination write outside the clipped box's
// extent aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Mostly small values, sometimes any 32-bit value.
uint32_t Coord(FuzzReader &r)
{
   const uint8_t b = r.U8();
   return (b & 0x80) ? r.U32() : (b & 0x1F);
}

struct Image {
   SVGA3dBltImage desc;
   std::vector<uint8_t> bytes;
};

Image MakeImage(FuzzReader &r, uint32_t format)
{
   Image img;
   const uint32_t w = 1 + r.U8() % 16, h = 1 + r.U8() % 16, d = 1 + r.U8() % 3;
   const SVGA3dFormatDesc *desc = &SVGA3dFormatDescTable[format];
   const uint32_t pitch = SVGA3dSurface_CalculatePitch(desc, {w, h, d}) + r.U8() % 8;
   img.desc = {format, w, h, d, pitch, 0, nullptr};
   SVGA3dSurface_SetImageSlicePitch(&img.desc);
   // Never empty: a format without bytes per block (FORMAT_INVALID) still
   // gets a real pointer.
   img.bytes.resize(std::max<size_t>(1, size_t(img.desc.slicePitch) * d));
   for (uint8_t &b : img.bytes) {
      b = r.U8();
   }
   img.desc.data = img.bytes.data();
   return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzReader r = {data, size};
   const uint32_t sf = r.U8() % SVGA3D_FORMAT_COUNT;
   const uint32_t tf = r.U8() % SVGA3D_FORMAT_COUNT;
   const uint8_t op = r.U8();
   SVGA3dBltBox box;
   box.x = Coord(r);
   box.y = Coord(r);
   box.z = Coord(r);
   box.w = Coord(r);
   box.h = Coord(r);
   box.d = Coord(r);
   box.srcx = Coord(r);
   box.srcy = Coord(r);
   box.srcz = Coord(r);
   Image src = MakeImage(r, sf);

   switch (op % 3) {
   case 0: {
      if (!SVGA3dBlt_IsPairCopyable(sf, tf)) {
         break;
      }
      Image dst = MakeImage(r, tf);
      SVGA3dBlt_Image(&src.desc, &dst.desc, &box);
      break;
   }
   case 1:
      if (SVGA3dBlt_IsPairCopyable(sf, sf)) {
         SVGA3dBlt_OverlappingImage(&src.desc, &box);
      }
      break;
   default:
      if (SDraw_IsSimpleFormat(sf)) {
         const SVGA3dFormatDesc *d = &SVGA3dFormatDescTable[sf];
         for (size_t off = 0; off + d->bytesPerBlock <= src.bytes.size(); off += d->bytesPerBlock) {
            const SDrawColor c = SDraw_GetRaw(src.bytes.data() + off, d);
            SDraw_PutRaw(src.bytes.data() + off, d, c);
         }
      } else if (sf == SVGA3D_NV12 || sf == SVGA3D_YV12 || sf == SVGA3D_YUY2 || sf == SVGA3D_UYVY) {
         for (uint32_t y = 0; y < src.desc.height; y++) {
            for (uint32_t x = 0; x < src.desc.width; x++) {
               SDraw_Put(&src.desc, x, y, 0, SDraw_Get(&src.desc, x, y, 0));
            }
         }
      }
      break;
   }
   return 0;
}
