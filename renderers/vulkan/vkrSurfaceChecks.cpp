// The device-free checks and decisions of surfaces: whether a guest image
// description can be made, the copier's method choice, whether a guest copy
// or transfer fits its surfaces. The fuzz target reaches them without a GPU.
#include <algorithm>
#include <bit>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dUtil.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceContent.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"

namespace {

// An unknown format yields a static fallback descriptor instead of null, so the format tests below
// can read the result without a check. The reference stays valid for the whole run.
const SVGA3dFormatDesc &DescOf(uint32_t format)
{
   static constexpr SVGA3dFormatDesc kNone{0, 0, 1, 1, 1, 0, 0, {}, {}};
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr ? *d : kNone;
}

bool IsVideo(uint32_t format)
{
   return (DescOf(format).blockDesc & SVGA3D_FMTDESC_YUV) != 0;
}
bool IsSRGB(uint32_t format)
{
   return (DescOf(format).blockDesc & SVGA3D_FMTDESC_SRGB) != 0;
}
bool NormOrFloat(uint32_t format)
{
   return (DescOf(format).blockDesc & (SVGA3D_FMTDESC_NORM | SVGA3D_FMTDESC_FLOAT)) != 0;
}

// A buffer counts as one row of width bytes with height and depth 1, whatever mip is asked for.
// Copy boxes on buffers are therefore measured in bytes along x.
SVGA3dSize MipExtent(const VKRSurface *s, uint32_t mip)
{
   if (VKR_Surface_IsBuffer(s)) {
      return {s->width, 1, 1};
   }
   return {VKR_Surface_MipWidth(s, mip), VKR_Surface_MipHeight(s, mip),
           VKR_Surface_MipDepth(s, mip)};
}

}  // namespace

// The result is a set of bits: 1 for RGBA order, 2 for BGRA order, 4 for an X channel in place of
// alpha, 8 for sRGB. B8G8R8X8 sRGB is thus 2 + 4 + 8 = 14. Zero means the format takes no part in
// this quick comparison, and the caller goes on to its slower rules.
uint32_t VKR_Surface_CopyClass(uint32_t format)
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_B8G8R8X8_TYPELESS:
   case SVGA3D_B8G8R8X8_UNORM:
      return 6;
   case SVGA3D_A8R8G8B8:
   case SVGA3D_B8G8R8A8_TYPELESS:
   case SVGA3D_B8G8R8A8_UNORM:
      return 2;
   case SVGA3D_R8G8B8A8_TYPELESS:
   case SVGA3D_R8G8B8A8_UNORM:
      return 1;
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
      return 9;
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
      return 10;
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
      return 14;
   default:
      return 0;
   }
}

// Returns 0 when a plain copy will do, 1 when a blit is needed for the scaling, and 4 when the
// classes give no answer. A 4 is not a refusal: both choosers go on with their other rules.
uint32_t VKR_Surface_CopyCompatibility(uint32_t srcFormat, uint32_t dstFormat, bool scaling,
                                       uint32_t mode)
{
   uint32_t cs = VKR_Surface_CopyClass(srcFormat);
   uint32_t cd = VKR_Surface_CopyClass(dstFormat);
   if (cs == 0 || cd == 0) {
      return 4;
   }
   // With bit 2 of the mode and a source that is not sRGB, only an unscaled move into an sRGB
   // format qualifies. Dropping the destination's sRGB bit then lets the pair match: classes 1 and
   // 9 become 1 and 1, and the result is 0.
   if ((mode & 2) && !(cs & 8)) {
      if (!(cd & 8) || scaling) {
         return 4;
      }
      cd &= ~8u;
   }
   // Channel order and sRGB must agree, while alpha may be lost but not invented. BGRA to BGRX (2
   // to 6) passes; BGRX to BGRA (6 to 2) fails, as the X bytes would become visible alpha.
   if (((cs ^ cd) & 0xB) != 0 || ((cs & 4) && !(cd & 4))) {
      return 4;
   }
   return scaling ? 1 : 0;
}

bool VKR_Surface_SwizzlesDiffer(uint32_t srcFormat, uint32_t srcSwizzle, uint32_t dstFormat,
                                uint32_t dstSwizzle)
{
   // The wider format sets how many channels must agree. Three matching channels suffice when
   // neither format has more than three, but not when one of them has four.
   uint32_t channels =
      std::max(VKR_Format_ChannelCount(srcFormat), VKR_Format_ChannelCount(dstFormat));
   return VKR_Format_SwizzleMatchCount(srcSwizzle, dstSwizzle) < channels;
}

namespace {

// The rules run from the cheapest and most specific to the most general, and the first match wins,
// so moving one changes the answer for pairs that fit several. The caller still checks the result
// against what Vulkan accepts.
VKRCopyChoice Choose(const VKRCopySide &s, const VKRCopySide &d, bool sizeCompatible,
                     bool amdvlkD32S8Rule)
{
   const bool sameSamples = s.samples == d.samples;
   // Without scaling and with mode 0 the comparison can give only 0 or 4, so anything but 4 is a
   // plain copy.
   if (sameSamples && VKR_Surface_CopyCompatibility(s.format, d.format, false, 0) != 4) {
      return {VKR_COPY_IMAGE, 0};
   }
   bool mismatch = false;
   if (s.swizzle != d.swizzle) {
      const SVGA3dFormatDesc &ds = DescOf(s.format), &dd = DescOf(d.format);
      // Bit-compatible formats differ only if a channel they really have is swizzled differently.
      // For other pairs any difference in swizzle counts, since their channels cannot be compared
      // one to one.
      mismatch = SVGA3dSurface_IsBitCompatible(&ds, &dd)
                    ? VKR_Surface_SwizzlesDiffer(s.format, s.swizzle, d.format, d.swizzle)
                    : true;
   }
   if (s.format == d.format && s.vkFormat == d.vkFormat && sameSamples) {
      // Under this rule a D32S8 image is copied by way of a buffer instead of directly. Buffer
      // copies take single-sampled images only, so a multisampled one is refused.
      if (amdvlkD32S8Rule && s.vkFormat == VK_FORMAT_D32_SFLOAT_S8_UINT) {
         return {s.samples > 1 ? VKR_COPY_UNSUPPORTED : VKR_COPY_TEMP_BUFFER, 0};
      }
      return {VKR_COPY_IMAGE, 0};
   }
   // Identical formats with equal samples have already returned, so what is refused here are
   // conversions into these two formats.
   if (d.format == SVGA3D_LUMINANCE4_ALPHA4 || d.format == SVGA3D_LUMINANCE8_ALPHA8) {
      return {VKR_COPY_UNSUPPORTED, 0};
   }
   // Depth data is moved as bits and is not blitted or converted. Differing Vulkan formats
   // therefore need equal block sizes and single samples to have any route at all.
   if (VKR_Format_IsDepthStencil(s.vkFormat) || VKR_Format_IsDepthStencil(d.vkFormat)) {
      if (s.vkFormat == d.vkFormat) {
         return {sameSamples ? VKR_COPY_IMAGE : VKR_COPY_UNSUPPORTED, 0};
      }
      if (VKR_Format_BlockSize(s.vkFormat) == VKR_Format_BlockSize(d.vkFormat) &&
          s.samples == 1 && d.samples == 1) {
         // These two pairs read depth and draw it into a colour target. The reverse, such as R32
         // to D32, is not listed and goes through the temporary buffer.
         if ((s.vkFormat == VK_FORMAT_D16_UNORM && d.vkFormat == VK_FORMAT_R16_UNORM) ||
             (s.vkFormat == VK_FORMAT_D32_SFLOAT && d.vkFormat == VK_FORMAT_R32_SFLOAT)) {
            return {VKR_COPY_QUAD, 0};
         }
         return {VKR_COPY_TEMP_BUFFER, 0};
      }
      return {VKR_COPY_UNSUPPORTED, 0};
   }
   if (sizeCompatible && !mismatch && sameSamples &&
       VKR_Format_BlockSize(s.vkFormat) == VKR_Format_BlockSize(d.vkFormat)) {
      return {VKR_COPY_IMAGE, 0};
   }
   // The fallback for pairs that need conversion: a quad if the destination can be rendered to,
   // otherwise a refusal. Later rules return F so that this test is made in one place.
   const VKRCopyMethod F =
      (d.usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT))
         ? VKR_COPY_QUAD
         : VKR_COPY_UNSUPPORTED;
   // A video source can be drawn into an ordinary format, but nothing else is converted into a
   // video format. Two equal video formats continue to the rules below.
   if (IsVideo(s.format)) {
      if (!IsVideo(d.format)) {
         return {F, 0};
      }
      if (s.format != d.format) {
         return {VKR_COPY_UNSUPPORTED, 0};
      }
   } else if (IsVideo(d.format)) {
      return {VKR_COPY_UNSUPPORTED, 0};
   }
   if (mismatch) {
      return {F, 0};
   }
   if (IsSRGB(s.format) && NormOrFloat(d.storedAs) && !IsSRGB(d.format)) {
      // The flag goes along only with a quad; when F is a refusal it stays 0.
      return {F, F == VKR_COPY_QUAD ? 2u : 0u};
   }
   if (!IsSRGB(s.format) && NormOrFloat(s.storedAs) && IsSRGB(d.format)) {
      return {F, 0};
   }
   // Neither an image copy nor a blit can spread one sample over several, so this direction is
   // drawn.
   if (s.samples == 1 && d.samples > 1) {
      return {F, 0};
   }
   if (s.storedAs == d.storedAs) {
      // The single to multisampled case has left above, so unequal samples here mean a
      // multisampled source, for example 4 to 1, which is a resolve and not a copy.
      return {sameSamples ? VKR_COPY_IMAGE : VKR_COPY_INVALID, 0};
   }
   const SVGA3dFormatDesc &ss = DescOf(s.storedAs), &sd = DescOf(d.storedAs);
   const uint32_t typeBits = 0xE040;
   bool typesAgree = (ss.blockDesc & typeBits) == (sd.blockDesc & typeBits);
   if (SVGA3dSurface_IsBitCompatible(&ss, &sd)) {
      bool typeless = ((ss.blockDesc | sd.blockDesc) & SVGA3D_FMTDESC_TYPELESS) != 0;
      bool bothBC = (ss.blockDesc & sd.blockDesc & SVGA3D_FMTDESC_COMPRESSED) != 0;
      // The bits can be moved unchanged if the types agree, if a typeless side leaves the meaning
      // open, or if both are block compressed. Otherwise equal bits would mean different values,
      // and the pair has to be drawn.
      return {typesAgree || typeless || bothBC ? VKR_COPY_IMAGE : F, 0};
   }
   // The layouts differ here, so values must be converted. A blit does that between agreeing
   // types, and the fallback handles the rest.
   return {typesAgree ? VKR_COPY_BLIT : F, 0};
}

}  // namespace

VKRCopyChoice VKR_Surface_ChooseCopyMethod(const VKRCopySide &s, const VKRCopySide &d,
                                           bool sizeCompatible, bool amdvlkD32S8Rule)
{
   VKRCopyChoice c = Choose(s, d, sizeCompatible, amdvlkD32S8Rule);
   // The recorders' own requirements: a pair that breaks them would reach
   // Vulkan with an invalid copy, so it is refused here.
   switch (c.method) {
   case VKR_COPY_IMAGE:
      // vkCmdCopyImage moves raw texel blocks: a 4-byte format to an 8-byte one, or 4 samples to
      // 1, cannot be expressed and becomes invalid.
      if (VKR_Format_AspectMask(s.vkFormat, 0) != VKR_Format_AspectMask(d.vkFormat, 0) ||
          s.samples != d.samples ||
          VKR_Format_BlockSize(s.vkFormat) != VKR_Format_BlockSize(d.vkFormat)) {
         c.method = VKR_COPY_INVALID;
      }
      break;
   case VKR_COPY_BLIT:
   case VKR_COPY_TEMP_BUFFER:
      // Blits and copies between buffers and images both demand single-sampled images in Vulkan.
      if (s.samples != 1 || d.samples != 1) {
         c.method = VKR_COPY_INVALID;
      }
      break;
   default:
      break;
   }
   return c;
}

// The subresources are checked before the box, because the extent of a mip the surface does not
// have would make the box test meaningless.
bool VKR_Surface_CopyFits(const VKRSurface *src, const QELRenderOpsImage &sr,
                          const VKRSurface *dst, const QELRenderOpsImage &dr,
                          const SVGA3dBltBox &box)
{
   auto subresourceOK = [](const VKRSurface *s, const QELRenderOpsImage &r) {
      if (VKR_Surface_IsBuffer(s)) {
         // A buffer has exactly one subresource, so any other mip or face is an error, not
         // something to ignore.
         return r.mip == 0 && r.face == 0;
      }
      return r.mip < s->numMips && r.face < s->arraySize;
   };
   if (!subresourceOK(src, sr) || !subresourceOK(dst, dr)) {
      return false;
   }
   return SVGA3dUtil_CopyBoxFits(box, MipExtent(src, sr.mip), MipExtent(dst, dr.mip));
}


bool VKR_Surface_ImageShapeFits(const VKRImageShape &sh, const VkImageFormatProperties &props,
                                const char **what)
{
   auto fail = [what](const char *w) {
      *what = w;
      return false;
   };
   // Depth counts towards the limits and the mip chain for volumes only; the others must have a
   // depth of exactly 1, which is checked separately.
   uint32_t depth = sh.type == VK_IMAGE_TYPE_3D ? sh.depth : 1;
   if (sh.width == 0 || sh.height == 0 || sh.depth == 0) {
      return fail("extent");
   }
   if (sh.type != VK_IMAGE_TYPE_3D && sh.depth != 1) {
      return fail("depth");
   }
   if (sh.width > props.maxExtent.width || sh.height > props.maxExtent.height ||
       depth > props.maxExtent.depth) {
      return fail("extent");
   }
   uint32_t largest = std::max({sh.width, sh.height, depth});
   // The bit width of the largest side is the length of the full chain: 256 gives 9 levels (256
   // down to 1) and 5 gives 3 (5, 2, 1).
   uint32_t fullChain = static_cast<uint32_t>(std::bit_width(largest));
   if (sh.mips == 0 || sh.mips > props.maxMipLevels || sh.mips > fullChain) {
      return fail("mip count");
   }
   if (sh.layers == 0 || sh.layers > props.maxArrayLayers ||
       (sh.type == VK_IMAGE_TYPE_3D && sh.layers != 1)) {
      return fail("layer count");
   }
   uint32_t samples = sh.samples == 0 ? 1 : sh.samples;
   // A Vulkan sample count flag has the value of the count, so the count can be tested against the
   // mask directly. The single-bit test must stay: 3 would otherwise pass against a mask holding 1
   // or 2. A count of 0 was taken as 1.
   if (!std::has_single_bit(samples) || samples > 64 || !(props.sampleCounts & samples)) {
      return fail("sample count");
   }
   // Vulkan allows multisampling only for 2D images with one mip and optimal tiling.
   if (samples > 1 && (sh.mips != 1 || sh.type != VK_IMAGE_TYPE_2D || sh.linearTiling)) {
      return fail("sample count");
   }
   if ((sh.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) &&
       (sh.width != sh.height || sh.layers < 6)) {
      return fail("cube shape");
   }
   return true;
}

uint32_t VKR_Surface_MipWidth(const VKRSurface *s, uint32_t mip)
{
   return SVGA3dSurface_MipDim(s->width, mip);
}
uint32_t VKR_Surface_MipHeight(const VKRSurface *s, uint32_t mip)
{
   return SVGA3dSurface_MipDim(s->height, mip);
}
uint32_t VKR_Surface_MipDepth(const VKRSurface *s, uint32_t mip)
{
   return SVGA3dSurface_MipDim(s->depth, mip);
}

// Checks the guest's buffer layout before anything is recorded. An OK also guarantees that the
// format's block bytes and the row pitch are not zero, and VKR_Surface_TransferFromBuffer divides
// by both.
VKRTransferCheck VKR_Surface_CheckTransferFromBuffer(uint32_t format, uint64_t bufferSize,
                                                     uint32_t offset, uint32_t rowPitch,
                                                     uint32_t slicePitch, const SVGA3dBox &box)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr || d->bytesPerBlock == 0) {
      return VKR_TRANSFER_BAD_FORMAT;
   }
   // This stands before the pitch tests so that an empty box with nonsense pitches is a quiet
   // no-op and not a guest error.
   if (box.w == 0 || box.h == 0 || box.d == 0) {
      return VKR_TRANSFER_EMPTY;
   }
   // Sizes are rounded up to whole blocks: with 4x4 blocks of 8 bytes, a 10x10 box needs 3 blocks
   // or 24 bytes per row, and 3 rows. The 64-bit arithmetic keeps large guest values from
   // wrapping.
   uint64_t rowBytes = (uint64_t{box.w} + d->blockWidth - 1) / d->blockWidth * d->bytesPerBlock;
   uint64_t rows = (uint64_t{box.h} + d->blockHeight - 1) / d->blockHeight;
   if (rowPitch == 0 || rowPitch < rowBytes) {
      return VKR_TRANSFER_BAD_ROW_PITCH;
   }
   // A single slice has no use for the slice pitch, so any value is accepted then. With more, 3
   // rows at a pitch of 256 need at least 768.
   if (box.d > 1 && uint64_t{slicePitch} < rows * rowPitch) {
      return VKR_TRANSFER_BAD_SLICE_PITCH;
   }
   SVGA3dBltImage img{format, box.w, box.h, box.d, rowPitch, slicePitch, nullptr};
   SVGA3dBltExtent e = SVGA3dBlt_ImageExtent(&img, {0, 0, 0, box.w, box.h, box.d});
   // The end is relative to the image's start, so the offset is added in 64 bits. An offset near
   // the 32-bit limit then cannot wrap round and seem to fit.
   if (uint64_t{offset} + e.end > bufferSize) {
      return VKR_TRANSFER_PAST_THE_END;
   }
   return VKR_TRANSFER_OK;
}


// The stretch version of the choice also weighs scaling and the mode, and has no temporary buffer
// route. Its callers may get a quad only for a single-sampled source.
VKRCopyChoice VKR_Surface_ChooseStretchMethod(const VKRCopySide &s, const VKRCopySide &d,
                                              bool scaling, uint32_t mode)
{
   auto blitOrRefuse = [&]() -> VKRCopyChoice {
      // Vulkan blits only single-sampled images.
      return {s.samples == 1 && d.samples == 1 ? VKR_COPY_BLIT : VKR_COPY_UNSUPPORTED, 0};
   };
   if (s.samples == d.samples) {
      uint32_t m = VKR_Surface_CopyCompatibility(s.format, d.format, scaling, mode);
      if (m == 0) {
         return {VKR_COPY_IMAGE, 0};
      }
      if (m == 1) {
         return blitOrRefuse();
      }
   }
   bool mismatch = false;
   if (s.swizzle != d.swizzle) {
      const SVGA3dFormatDesc &ds = DescOf(s.format), &dd = DescOf(d.format);
      mismatch = SVGA3dSurface_IsBitCompatible(&ds, &dd)
                    ? VKR_Surface_SwizzlesDiffer(s.format, s.swizzle, d.format, d.swizzle)
                    : true;
   }
   // Identical sides without scaling are copied whatever their sample count, which is why this
   // stands before the refusal of multisampled sources.
   if (!scaling && s.format == d.format && s.storedAs == d.storedAs &&
       s.vkFormat == d.vkFormat && s.samples == d.samples) {
      return {VKR_COPY_IMAGE, 0};
   }
   if (d.format == SVGA3D_LUMINANCE4_ALPHA4 || d.format == SVGA3D_LUMINANCE8_ALPHA8) {
      return {s.format == d.format && s.samples == 1 && d.samples == 1 ? VKR_COPY_BLIT
                                                                       : VKR_COPY_UNSUPPORTED,
              0};
   }
   // A blit converts between float-class formats by itself, so a plain request (mode 0) needs no
   // shader. With any mode bit set the pair goes on to the quad.
   if (s.samples == 1 && d.samples == 1 && mode == 0 && !mismatch &&
       (s.vkFormat == d.vkFormat ||
        (VKR_Format_ComponentClass(s.vkFormat) == VKR_COMPONENT_FLOAT &&
         VKR_Format_ComponentClass(d.vkFormat) == VKR_COMPONENT_FLOAT))) {
      return {VKR_COPY_BLIT, 0};
   }
   // Equal multisampled images have been dealt with above; the remaining multisampled sources have
   // no method here.
   if (s.samples > 1) {
      return {VKR_COPY_UNSUPPORTED, 0};
   }
   const VkImageUsageFlags attachments =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   if (IsVideo(d.format) || !(d.usage & attachments) || VKR_Format_IsDepthStencil(s.vkFormat) ||
       VKR_Format_IsDepthStencil(d.vkFormat)) {
      return {VKR_COPY_UNSUPPORTED, 0};
   }
   // The mode bits are passed on, with bit 2 added when leaving sRGB: mode 1 from an sRGB source
   // to a linear destination gives 3.
   return {VKR_COPY_QUAD, mode | (IsSRGB(s.format) && !IsSRGB(d.format) ? 2u : 0u)};
}
