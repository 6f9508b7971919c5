// Sizes and offsets of the linear surface layout.
//
// A surface is S sample blocks of F faces of M mip levels; every mip image
// starts aligned to 1 << shift inside its face. All arithmetic saturates.
// Mip levels and counts are guest values: levels of 32 and above all have the
// extent 1x1x1, so their sizes are summed in one step instead of a loop.
#include "lib/svga/svga3dSurface.h"

#include <bit>

#include "lib/svga/src/svgaSat.h"

using namespace svgasat;

namespace {

// Levels from this one on are all 1x1x1.
constexpr uint32_t kFlatLevel = 32;

uint32_t ImageSizeOfLevel(const SVGA3dFormatDesc *desc, const SVGA3dSize &base, uint32_t level)
{
   // Pitch 0 asks for the tight pitch, so mip images are laid out without row padding.
   return SVGA3dSurface_GetImageSize(desc, SVGA3dSurface_MipSize(base, level), 0);
}

// Bytes of mip levels 0..n-1 of one face, unaligned at the end.
uint32_t MipChain(const SVGA3dFormatDesc *desc, const SVGA3dSize &base, uint32_t n, uint32_t shift)
{
   uint32_t total = 0;
   const uint32_t stepped = n < kFlatLevel ? n : kFlatLevel;
   for (uint32_t i = 0; i < stepped; i++) {
      // The running total is aligned before a level is added, not after, so the last level keeps
      // its bare end. With image sizes 64, 16 and 4 and shift 4 the total goes 64, 80, 84.
      total = Add(Align(total, shift), ImageSizeOfLevel(desc, base, i));
   }
   if (n > kFlatLevel) {
      // k identical levels: align(t) + (k - 1) x align(img) + img.
      const uint64_t k = n - kFlatLevel;
      const uint32_t img = ImageSizeOfLevel(desc, base, kFlatLevel);
      // The closed form bounds the work for a huge guest count: n = 34 leaves k = 2, one padded
      // flat image and one bare one. The product is taken in 128 bits and clamped, so it cannot
      // wrap.
      const unsigned __int128 sum = (unsigned __int128)Align(total, shift) +
                                    (unsigned __int128)(k - 1) * Align(img, shift) + img;
      total = Clamp128(sum);
   }
   return total;
}

// Sum over levels i < level of align(image size of level i).
uint32_t LevelsBefore(const SVGA3dFormatDesc *desc, const SVGA3dSize &base, uint32_t level,
                      uint32_t shift)
{
   uint32_t total = 0;
   const uint32_t stepped = level < kFlatLevel ? level : kFlatLevel;
   for (uint32_t i = 0; i < stepped; i++) {
      // Here the size is aligned before it is added, since the next level starts on that boundary.
      // Sizes 64, 16 and 4 with shift 4 put level 2 at 80 and the end of level 2 at 96, where
      // MipChain stops at 84.
      total = Add(total, Align(ImageSizeOfLevel(desc, base, i), shift));
   }
   if (level > kFlatLevel) {
      const uint64_t k = level - kFlatLevel;
      const uint32_t img = Align(ImageSizeOfLevel(desc, base, kFlatLevel), shift);
      total = Clamp128((unsigned __int128)total + (unsigned __int128)k * img);
   }
   return total;
}

uint32_t FaceArray(const SVGA3dFormatDesc *desc, const SVGA3dSize &base, uint32_t mips,
                   uint32_t faces, uint32_t shift, bool alignTotal)
{
   uint32_t size = MipChain(desc, base, mips, shift);
   // With two or more faces the chain is padded to the face stride, the last face included. A
   // count of 0 is sized like 1. A chain of 84 bytes with shift 4 gives 2 x 96 = 192 for two
   // faces.
   if (faces >= 2) {
      size = Mul(Align(size, shift), faces);
   }
   return alignTotal ? Align(size, shift) : size;
}

uint32_t TotalSize(const SVGA3dFormatDesc *desc, const SVGA3dSize &base, uint32_t mips,
                   uint32_t faces, uint32_t samples, uint32_t shift)
{
   uint32_t size = FaceArray(desc, base, mips, faces, shift, false);
   // Sample blocks follow the rule of the faces: 0 and 1 both mean a single block without end
   // padding.
   if (samples >= 2) {
      size = Mul(Align(size, shift), samples);
   }
   return size;
}

uint32_t FullMipCount(const SVGA3dSize &base)
{
   uint32_t m = base.width;
   if (base.height > m) {
      m = base.height;
   }
   if (base.depth > m) {
      m = base.depth;
   }
   // The bit width of the largest dimension counts the levels down to 1: 5 gives 3, for 5, 2 and
   // 1. An extent of zeros has no levels and so takes no bytes.
   return m == 0 ? 0 : uint32_t(std::bit_width(m));
}

uint32_t SurfaceSize(uint32_t format, uint64_t flags, const SVGA3dSize &base, uint32_t mips,
                     uint32_t faces, uint32_t samples)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   if (desc == nullptr) {
      return kMax;
   }
   // The flag replaces the caller's mip count by the full chain. Callers that want their count
   // taken as given clear the flag first, as SVGA3dSurface_GetBackingSize does.
   if (flags & SVGA3D_SURFACE_AUTOGENMIPMAPS) {
      mips = FullMipCount(base);
   }
   // Without the multisample flag the sample count is ignored, however large it is.
   const uint32_t usedSamples = (flags & SVGA3D_SURFACE_MULTISAMPLE) ? samples : 1;
   const uint32_t shift = (flags & SVGA3D_SURFACE_ALIGN16) ? 4 : 0;
   return TotalSize(desc, base, mips, faces, usedSamples, shift);
}

}  // namespace

SVGA3dSize SVGA3dSurface_MipSize(const SVGA3dSize &base, uint32_t level)
{
   return {SVGA3dSurface_MipDim(base.width, level), SVGA3dSurface_MipDim(base.height, level),
           SVGA3dSurface_MipDim(base.depth, level)};
}

uint32_t SVGA3dSurface_CalculatePitch(const SVGA3dFormatDesc *desc, const SVGA3dSize &size)
{
   // A partly covered block takes a whole one: width 5 with 4-wide blocks is 2 blocks.
   return Mul(CeilDiv(size.width, desc->blockWidth), desc->pitchBytesPerBlock);
}

uint32_t SVGA3dSurface_GetImageSize(const SVGA3dFormatDesc *desc, const SVGA3dSize &size,
                                    uint32_t pitch)
{
   if (pitch == 0) {
      pitch = SVGA3dSurface_CalculatePitch(desc, size);
   }
   const uint32_t rows = CeilDiv(size.height, desc->blockHeight);
   // A planar block row stands for three rows of bytes: with 2-high blocks, height 4 makes 2 block
   // rows and 6 byte rows. The depth does not enter the planar size.
   if (SVGA3dSurface_IsPlanar(desc->blockDesc)) {
      return Mul(pitch, Mul(rows, 3));
   }
   return Mul(Mul(pitch, rows), CeilDiv(size.depth, desc->blockDepth));
}

uint32_t SVGA3dSurface_GetSlicePitch(const SVGA3dFormatDesc *desc, const SVGA3dSize &size,
                                     uint32_t pitch)
{
   // Unlike in SVGA3dSurface_GetImageSize, a pitch of 0 is not replaced by the tight one and gives
   // a slice of 0, so callers must settle the pitch first.
   const uint32_t slice = Mul(pitch, CeilDiv(size.height, desc->blockHeight));
   return SVGA3dSurface_IsPlanar(desc->blockDesc) ? Mul(slice, 3) : slice;
}

void SVGA3dSurface_SetImageSlicePitch(SVGA3dBltImage *image)
{
   // The row pitch must be set before this call, because the slice pitch is derived from it.
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(image->format);
   image->slicePitch =
      desc == nullptr
         ? kMax
         : SVGA3dSurface_GetSlicePitch(desc, {image->width, image->height, image->depth},
                                       image->rowPitch);
}

uint32_t SVGA3dSurface_GetMipChainSize(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                       uint32_t alignShift, bool alignTotal)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   if (desc == nullptr) {
      return kMax;
   }
   const uint32_t size = MipChain(desc, base, mips, alignShift);
   return alignTotal ? Align(size, alignShift) : size;
}

uint32_t SVGA3dSurface_GetFaceArraySize(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                        uint32_t faces, uint32_t alignShift, bool alignTotal)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   return desc == nullptr ? kMax : FaceArray(desc, base, mips, faces, alignShift, alignTotal);
}

uint32_t SVGA3dSurface_GetTotalSize(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                    uint32_t faces, uint32_t samples, uint32_t alignShift)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   return desc == nullptr ? kMax : TotalSize(desc, base, mips, faces, samples, alignShift);
}

uint32_t SVGA3dSurface_GetImageOffset(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                      uint32_t faces, uint32_t mipLevel, uint32_t face,
                                      uint32_t sample, uint32_t alignShift)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   if (desc == nullptr) {
      return kMax;
   }
   // The offset adds three independent strides and does not check level, face or sample against
   // their counts. With level sizes 64, 16 and 4, two faces and shift 4, level 1 of face 1 in
   // sample 1 lies at 64 + 192 + 96 = 352.
   uint32_t offset = LevelsBefore(desc, base, mipLevel, alignShift);
   if (sample != 0) {
      offset = Add(offset, Mul(sample, FaceArray(desc, base, mips, faces, alignShift, true)));
   }
   if (face != 0) {
      offset = Add(offset, Mul(face, Align(MipChain(desc, base, mips, alignShift), alignShift)));
   }
   return offset;
}

uint32_t SVGA3dSurface_GetSurfaceSize(uint32_t format, uint64_t flags, const SVGA3dSize &base,
                                      uint32_t mips, uint32_t faces, uint32_t samples)
{
   return SurfaceSize(format, flags, base, mips, faces, samples);
}

uint32_t SVGA3dSurface_GetSurfaceSizeNoAutoMip(uint32_t format, uint64_t flags,
                                               const SVGA3dSize &base, uint32_t mips,
                                               uint32_t faces, uint32_t samples)
{
   return SurfaceSize(format, flags & ~SVGA3D_SURFACE_AUTOGENMIPMAPS, base, mips, faces, samples);
}

uint32_t SVGA3dSurface_GetBackingSize(uint32_t format, uint64_t flags, const SVGA3dSize &base,
                                      uint32_t mips, uint32_t faces, uint32_t samples,
                                      uint32_t pitch)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   if (desc == nullptr) {
      return kMax;
   }
   // With the flag or an explicit pitch the backing holds one image of the base extent, so mips,
   // faces and samples do not count. The flag with pitch 0 falls back to the tight pitch.
   if ((flags & SVGA3D_SURFACE_MOB_PITCH) || pitch != 0) {
      return SVGA3dSurface_GetImageSize(desc, base, pitch);
   }
   const uint32_t size = SurfaceSize(format, flags & ~SVGA3D_SURFACE_AUTOGENMIPMAPS, base, mips,
                                     faces, samples);
   if (flags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) {
      // This sum is not a saturating one, so the bound is tested first: 0xFFFFFFEF + 16 still fits
      // as 0xFFFFFFFF, while 0xFFFFFFF0 + 16 would wrap to 0.
      return size >= 0xFFFFFFF0u ? kMax : size + 16;
   }
   return size;
}

uint32_t SVGA3dSurface_GetBytesPerPixel(uint32_t format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   // Formats without a whole byte count per single texel report 0, as do unknown ones, so callers
   // must test the result before dividing by it.
   if (desc == nullptr || SVGA3dSurface_IsPlanar(desc->blockDesc)) {
      return 0;
   }
   if (desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1) {
      return desc->bytesPerBlock;
   }
   return 0;
}

uint32_t SVGA3dSurface_GetSOOffset(const SVGA3dSOOffset *rec)
{
   return rec->offset + rec->delta;
}

void SVGA3dSurface_InitSOState(uint32_t offset, SVGA3dSOOffset *rec)
{
   *rec = {};
   rec->offset = offset;
}

void SVGA3dSurface_GetTexelPage(uint32_t format, const SVGA3dSize &base, uint64_t flags,
                                uint32_t mips, uint32_t faces, uint32_t mipLevel, uint32_t face,
                                uint32_t sample, uint32_t pitch, uint32_t x, uint32_t y,
                                uint32_t z, uint32_t *page, uint32_t *pageOffset)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   uint32_t offset = kMax;
   if (desc != nullptr) {
      const SVGA3dSize mip = SVGA3dSurface_MipSize(base, mipLevel);
      const uint32_t rowPitch = pitch != 0 ? pitch : SVGA3dSurface_CalculatePitch(desc, mip);
      const uint32_t slicePitch = SVGA3dSurface_GetSlicePitch(desc, mip, rowPitch);
      const uint32_t shift = (flags & SVGA3D_SURFACE_ALIGN16) ? 4 : 0;
      // x, y and z count blocks here, since they are multiplied directly by the block bytes, the
      // row pitch and the slice pitch.
      offset = Add(Add(Mul(z, slicePitch), Mul(y, rowPitch)), Mul(x, desc->bytesPerBlock));
      offset = Add(offset, SVGA3dSurface_GetImageOffset(format, base, mips, faces, mipLevel, face,
                                                        sample, shift));
   }
   // Pages are 4096 bytes: offset 0x12345 splits into page 0x12 and page offset 0x345. Either
   // output may be null.
   if (page != nullptr) {
      *page = offset >> 12;
   }
   if (pageOffset != nullptr) {
      *pageOffset = offset & 0xFFF;
   }
}
