// Surface format helpers: sizes, offsets, typeless mapping, compatibility
// predicates and the planar video splits.
//
// Every size and offset saturates: a value that does not fit in 32 bits is
// 0xFFFFFFFF, which then propagates; callers treat it as too large.
//
// Format ids come from the guest. Every function that takes an id accepts any
// u32: an id above 153 gives a saturated size, a false predicate, 0 bytes per
// pixel, or is returned unchanged by TypelessToTyped. Functions that take a
// row pointer expect a row of the table; use SVGA3dSurface_LookupDesc at a
// command boundary to get one (it returns null for ids out of range).
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dFormatTypes.h"

// Row of an id, or null when the id is above 153.
inline const SVGA3dFormatDesc *SVGA3dSurface_LookupDesc(uint32_t format)
{
   return format < SVGA3D_FORMAT_COUNT ? &SVGA3dFormatDescTable[format] : nullptr;
}

inline bool SVGA3dSurface_IsValidFormat(uint32_t format)
{
   return format < SVGA3D_FORMAT_COUNT;
}

// Block-description bits of an id (0 for ids out of range).
inline uint32_t SVGA3dSurface_BlockDesc(uint32_t format)
{
   return format < SVGA3D_FORMAT_COUNT ? SVGA3dFormatDescTable[format].blockDesc : 0;
}

// Derived classes of the block description.
inline bool SVGA3dSurface_IsPureUint(uint32_t desc) { return (desc & 0x8c800) == 0x4000; }
inline bool SVGA3dSurface_IsPureSint(uint32_t desc) { return (desc & 0x8a800) == 0x2000; }
inline bool SVGA3dSurface_IsNumeric(uint32_t desc) { return (desc & 0x6040) != 0; }
inline bool SVGA3dSurface_IsPlanar(uint32_t desc) { return (desc & SVGA3D_FMTDESC_PLANAR_YUV) != 0; }
inline uint32_t SVGA3dSurface_BCKind(uint32_t desc) { return desc & SVGA3D_FMTDESC_BC_MASK; }

// Extent of mip level `level` of a base extent: max(1, base >> level) per axis
// (1 for levels of 32 and above).
inline uint32_t SVGA3dSurface_MipDim(uint32_t base, uint32_t level)
{
   const uint32_t v = level >= 32 ? 0 : (base >> level);
   return v == 0 ? 1 : v;
}
SVGA3dSize SVGA3dSurface_MipSize(const SVGA3dSize &base, uint32_t level);

uint32_t SVGA3dSurface_CalculatePitch(const SVGA3dFormatDesc *desc, const SVGA3dSize &size);
uint32_t SVGA3dSurface_GetImageSize(const SVGA3dFormatDesc *desc, const SVGA3dSize &size, uint32_t pitch);
uint32_t SVGA3dSurface_GetSlicePitch(const SVGA3dFormatDesc *desc, const SVGA3dSize &size, uint32_t pitch);
void SVGA3dSurface_SetImageSlicePitch(SVGA3dBltImage *image);

uint32_t SVGA3dSurface_GetMipChainSize(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                       uint32_t alignShift, bool alignTotal);
uint32_t SVGA3dSurface_GetFaceArraySize(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                        uint32_t faces, uint32_t alignShift, bool alignTotal);
uint32_t SVGA3dSurface_GetTotalSize(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                    uint32_t faces, uint32_t samples, uint32_t alignShift);
uint32_t SVGA3dSurface_GetImageOffset(uint32_t format, const SVGA3dSize &base, uint32_t mips,
                                      uint32_t faces, uint32_t mipLevel, uint32_t face,
                                      uint32_t sample, uint32_t alignShift);
uint32_t SVGA3dSurface_GetSurfaceSize(uint32_t format, uint64_t flags, const SVGA3dSize &base,
                                      uint32_t mips, uint32_t faces, uint32_t samples);
uint32_t SVGA3dSurface_GetSurfaceSizeNoAutoMip(uint32_t format, uint64_t flags,
                                               const SVGA3dSize &base, uint32_t mips,
                                               uint32_t faces, uint32_t samples);
uint32_t SVGA3dSurface_GetBackingSize(uint32_t format, uint64_t flags, const SVGA3dSize &base,
                                      uint32_t mips, uint32_t faces, uint32_t samples,
                                      uint32_t pitch);
uint32_t SVGA3dSurface_GetBytesPerPixel(uint32_t format);

uint32_t SVGA3dSurface_TypelessToTyped(uint32_t format, bool depthPreferred);
bool SVGA3dSurface_SameBlockLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b);
bool SVGA3dSurface_IsBitCompatible(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b);
bool SVGA3dSurface_IsCopyCompatible(uint32_t a, uint32_t b);

// Whether the device may copy between surfaces of these formats, by the
// usable-caps bitmaps (formats out of range or undefined: false).
struct SVGAUseCaps;
bool SVGA3dSurface_IsCopySupported(uint32_t src, uint32_t dst, const SVGAUseCaps *caps);
// Whether the device copies between these formats with a conversion: copy
// support, the blitter's supported-pair test, then a fixed matrix by source.
bool SVGA3dSurface_IsConvertingCopySupported(uint32_t src, uint32_t dst, const SVGAUseCaps *caps);

// Planar splits (NV12 or YV12 only; any other format is a VERIFY stop, these
// have internal callers only). Output boxes are in the planar byte view.
uint32_t SVGA3dSurface_SplitPlanarBox(uint32_t format, const SVGA3dSize &size, const SVGA3dBox &box,
                                      SVGA3dBox out[5]);
uint32_t SVGA3dSurface_SplitPlanarCopyBox(uint32_t format, const SVGA3dSize &srcSize,
                                          const SVGA3dSize &dstSize, const SVGA3dBltBox &box,
                                          SVGA3dBltBox out[5]);

// Stream-output offset record.
struct SVGA3dSOOffset {
   uint32_t offset;
   uint32_t delta;
   uint32_t reserved0;
   uint32_t reserved1;
};
uint32_t SVGA3dSurface_GetSOOffset(const SVGA3dSOOffset *rec);
void SVGA3dSurface_InitSOState(uint32_t offset, SVGA3dSOOffset *rec);

// Helpers without a caller in this program.
struct SVGA3dChannelMask {
   bool blue, green, red, alpha;
};
SVGA3dChannelMask SVGA3dSurface_GetChannelMask(uint32_t format);
bool SVGA3dSurface_SameChannelMask(uint32_t a, uint32_t b);
SVGA3dBox SVGA3dSurface_BoxToBytes(uint32_t format, const SVGA3dBox &box);
SVGA3dBox SVGA3dSurface_BoxFromBytes(uint32_t format, const SVGA3dBox &box);
SVGA3dBox SVGA3dSurface_ConvertBox(uint32_t formatA, const SVGA3dBox &box, uint32_t formatB);
SVGA3dBltImage SVGA3dSurface_ImageAsBytes(const SVGA3dBltImage &image);
bool SVGA3dSurface_SameDimensionClass(const SVGA3dSurfaceShape &a, const SVGA3dSurfaceShape &b);
uint32_t SVGA3dSurface_TypelessFamily(uint32_t format);
bool SVGA3dSurface_IsFamilySizeCompatible(uint32_t a, uint32_t b);
bool SVGA3dSurface_IsCompressedCopyCompatible(const SVGA3dSurfaceShape &a, const SVGA3dSurfaceShape &b);
bool SVGA3dSurface_IsViewCompatible(uint32_t a, uint32_t b);
bool SVGA3dSurface_IsSurfaceViewCompatible(const SVGA3dSurfaceShape &a, const SVGA3dSurfaceShape &b);
bool SVGA3dSurface_IsCopyThroughViewSupported(const SVGA3dSurfaceShape &a,
                                              const SVGA3dSurfaceShape &b, uint32_t view);
bool SVGA3dSurface_IsMipChainConsistent(const SVGA3dSize *sizes, uint32_t mips, bool cube);
void SVGA3dSurface_GetTexelPage(uint32_t format, const SVGA3dSize &base, uint64_t flags,
                                uint32_t mips, uint32_t faces, uint32_t mipLevel, uint32_t face,
                                uint32_t sample, uint32_t pitch, uint32_t x, uint32_t y,
                                uint32_t z, uint32_t *page, uint32_t *pageOffset);
