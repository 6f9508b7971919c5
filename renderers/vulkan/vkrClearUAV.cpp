// UAV clears: value conversion, packing and the choice of command.
#include "renderers/vulkan/vkrClearUAV.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "hostops/shim/shim3d.h"
#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderFill.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// The number Vulkan gives to VK_FORMAT_A8_UNORM_KHR, written out so that the code builds with
// headers that do not declare the name.
constexpr VkFormat kFormatA8UnormKHR = static_cast<VkFormat>(1000470001);

LogOnce gPartial3DWarned;
LogThrottle gElementSizeThrottle;
// Shared by the packed and the float clear, so an unsupported format met in one also counts toward
// the throttling of the other's message.
LogThrottle gFormatThrottle;

const char *FormatName(uint32_t f)
{
   // The table has SVGA3D_FORMAT_COUNT names, so a number past its end gets a fixed name instead
   // of an out-of-bounds read.
   return f < SVGA3D_FORMAT_COUNT ? SVGA3dFormatNameTable[f] : "SVGA3D_FORMAT_INVALID";
}

// Null for a number outside the table. The class lookup then answers float and the channel width
// 0.
const SVGA3dFormatDesc *Desc(uint32_t f)
{
   return f < SVGA3D_FORMAT_COUNT ? &SVGA3dFormatDescTable[f] : nullptr;
}

// Null until a device exists. Usable() tests this once per host operation, and the clears below it
// use the encoder without testing again.
VKRCommandEncoder *Enc()
{
   return VKRenderer.device != nullptr ? VKRenderer.device->encoder : nullptr;
}

bool IsBufferView(const VKRResourceView *v)
{
   return v->viewType == VKR_VIEW_TYPE_BUFFER;
}

// Surfaces in these two formats are cleared as a bound framebuffer over a rectangle, not by the
// image or buffer clear commands.
bool IsVideoSurface(const VKRResourceView *v)
{
   return v->surface != nullptr &&
          (v->surface->format == SVGA3D_YUY2 || v->surface->format == SVGA3D_NV12);
}

// Float to integer by the signed rule: NaN 0, clamped, truncated toward zero.
uint32_t ToSigned(float f, uint32_t bits)
{
   // NaN has to be caught before the clamp, since comparisons with it are false and converting it
   // to an integer is undefined.
   if (std::isnan(f)) {
      return 0;
   }
   // Limits of a two's complement field: 8 bits give -128 to 127, so 300.0 becomes 127 and -1.5
   // becomes -1. They are doubles because a float cannot hold the 32-bit limit 2147483647 exactly.
   const double hi = std::ldexp(1.0, int(bits) - 1) - 1.0;
   const double lo = -std::ldexp(1.0, int(bits) - 1);
   // Going through int64_t keeps negative values defined: -1 comes out as 0xFFFFFFFF. The result
   // is sign-extended to 32 bits, and the packing step masks it to the channel's width.
   return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(std::clamp(double(f), lo, hi))));
}

// A negative `hi` stands for the full range of `bits`; a caller may pass a tighter limit. With 8
// bits, 300.0 gives 255 and -5.0 gives 0.
uint32_t ToUnsigned(float f, uint32_t bits, double hi = -1.0)
{
   if (std::isnan(f)) {
      return 0;
   }
   if (hi < 0) {
      hi = std::ldexp(1.0, int(bits)) - 1.0;
   }
   return static_cast<uint32_t>(static_cast<uint64_t>(std::trunc(std::clamp(double(f), 0.0, hi))));
}

// Integer path shared by the host operations: the values are packed in the view's format and
// cleared over `range`, where null means an image. A partial 3D view is cleared as a whole, so
// `range` is not used for it.
void ClearUavUint(VKRResourceView *view, const uint32_t values[4], const VKRClearRange *range)
{
   if (view->partial3D) {
      if ((values[0] | values[1] | values[2] | values[3]) != 0 && Log_FirstTime(&gPartial3DWarned)) {
         Warning("%s: Nonzero color not implemented for partial 3D UAV.\n", "ClearUavUint");
      }
      VKR_ClearUAV_ClearPartial3D(view, values);
      return;
   }
   VKR_ClearUAV_ClearPacked(view, VKR_ClearUAV_PackUint(view->format, values), range);
}

// A view the clears can use: a record with a Vulkan object on a surface.
bool Usable(const VKRResourceView *v)
{
   // The host operations call this before anything else, and the helpers below dereference the
   // view, its surface and the encoder on the strength of it.
   return v != nullptr && v->surface != nullptr && VKR_ResourceView_HasObject(v) &&
          Enc() != nullptr;
}

// Binds the target as the only colour attachment, with no depth, in place of the framebuffer set
// before, which is not put back here. A null `rect` is passed on as a rectangle count of 0.
void BindAndClear(VKRResourceView *target, uint32_t flags, const uint32_t value[4],
                  const VKRGuestRect *rect)
{
   VKRCommandEncoder *enc = Enc();
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &target, nullptr);
   VKR_CommandEncoder_ClearAttachments(enc, flags, value, 0, rect != nullptr ? 1 : 0, rect, 0.0f);
}

// The render-target view over a partial-3D view's depth slices, made on
// first use.
VKRResourceView *Partial3DTarget(VKRResourceView *view)
{
   // The view is made once and kept in the record, so later clears reuse it. The result may lack a
   // Vulkan object, which is why callers test it before binding.
   if (view->clearTargetView == nullptr) {
      Shim3DViewDesc d{};
      d.kind = SHIM3D_VIEW_RT;
      d.format = view->format;
      d.dimension = SHIM3D_DIM_3D;
      d.firstMip = view->firstMip;
      d.mipCount = 1;
      // A render-target view of a 3D image addresses depth slices as layers, so slices 4 and 5
      // become firstLayer 4 with layerCount 2.
      d.firstLayer = view->firstDepthSlice;
      d.layerCount = view->depthSliceCount;
      view->clearTargetView = VKR_ResourceView_Define(VKRenderer.device, view->surface, &d);
   }
   return view->clearTargetView;
}

// The SVGA3D format a texel of an image of each VkFormat is read in.
struct Row {
   VkFormat vk;
   uint32_t svga;
};
// Searched both ways: by Vulkan format to find how an image's texels are decoded, and by SVGA3D
// format to check that a float-class format is one the image clear supports. Each Vulkan format
// stands in one row only, so the order of rows does not matter.
constexpr Row kImageFormats[] = {
   {VK_FORMAT_R5G6B5_UNORM_PACK16, SVGA3D_B5G6R5_UNORM},
   {VK_FORMAT_A1R5G5B5_UNORM_PACK16, SVGA3D_A1R5G5B5},
   {VK_FORMAT_R8_UNORM, SVGA3D_R8_UNORM},
   {VK_FORMAT_R8_SNORM, SVGA3D_R8_SNORM},
   {VK_FORMAT_R8_UINT, SVGA3D_R8_UINT},
   {VK_FORMAT_R8_SINT, SVGA3D_R8_SINT},
   {VK_FORMAT_R8G8_UNORM, SVGA3D_R8G8_UNORM},
   {VK_FORMAT_R8G8_SNORM, SVGA3D_R8G8_SNORM},
   {VK_FORMAT_R8G8_UINT, SVGA3D_R8G8_UINT},
   {VK_FORMAT_R8G8_SINT, SVGA3D_R8G8_SINT},
   {VK_FORMAT_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM},
   {VK_FORMAT_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_SNORM},
   {VK_FORMAT_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UINT},
   {VK_FORMAT_R8G8B8A8_SINT, SVGA3D_R8G8B8A8_SINT},
   {VK_FORMAT_R8G8B8A8_SRGB, SVGA3D_R8G8B8A8_UNORM_SRGB},
   {VK_FORMAT_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM},
   {VK_FORMAT_B8G8R8A8_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB},
   {VK_FORMAT_A2R10G10B10_UNORM_PACK32, SVGA3D_A2R10G10B10},
   {VK_FORMAT_A2B10G10R10_UNORM_PACK32, SVGA3D_R10G10B10A2_UNORM},
   {VK_FORMAT_A2B10G10R10_UINT_PACK32, SVGA3D_R10G10B10A2_UINT},
   {VK_FORMAT_R16_UNORM, SVGA3D_R16_UNORM},
   {VK_FORMAT_R16_SNORM, SVGA3D_R16_SNORM},
   {VK_FORMAT_R16_UINT, SVGA3D_R16_UINT},
   {VK_FORMAT_R16_SINT, SVGA3D_R16_SINT},
   {VK_FORMAT_R16_SFLOAT, SVGA3D_R16_FLOAT},
   {VK_FORMAT_R16G16_UNORM, SVGA3D_R16G16_UNORM},
   {VK_FORMAT_R16G16_SNORM, SVGA3D_R16G16_SNORM},
   {VK_FORMAT_R16G16_UINT, SVGA3D_R16G16_UINT},
   {VK_FORMAT_R16G16_SINT, SVGA3D_R16G16_SINT},
   {VK_FORMAT_R16G16_SFLOAT, SVGA3D_R16G16_FLOAT},
   {VK_FORMAT_R16G16B16A16_UNORM, SVGA3D_R16G16B16A16_UNORM},
   {VK_FORMAT_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SNORM},
   {VK_FORMAT_R16G16B16A16_UINT, SVGA3D_R16G16B16A16_UINT},
   {VK_FORMAT_R16G16B16A16_SINT, SVGA3D_R16G16B16A16_SINT},
   {VK_FORMAT_R16G16B16A16_SFLOAT, SVGA3D_R16G16B16A16_FLOAT},
   {VK_FORMAT_R32_UINT, SVGA3D_R32_UINT},
   {VK_FORMAT_R32_SINT, SVGA3D_R32_SINT},
   {VK_FORMAT_R32_SFLOAT, SVGA3D_R32_FLOAT},
   {VK_FORMAT_R32G32_UINT, SVGA3D_R32G32_UINT},
   {VK_FORMAT_R32G32_SINT, SVGA3D_R32G32_SINT},
   {VK_FORMAT_R32G32_SFLOAT, SVGA3D_R32G32_FLOAT},
   {VK_FORMAT_R32G32B32_UINT, SVGA3D_R32G32B32_UINT},
   {VK_FORMAT_R32G32B32_SINT, SVGA3D_R32G32B32_SINT},
   {VK_FORMAT_R32G32B32_SFLOAT, SVGA3D_R32G32B32_FLOAT},
   {VK_FORMAT_R32G32B32A32_UINT, SVGA3D_R32G32B32A32_UINT},
   {VK_FORMAT_R32G32B32A32_SINT, SVGA3D_R32G32B32A32_SINT},
   {VK_FORMAT_R32G32B32A32_SFLOAT, SVGA3D_R32G32B32A32_FLOAT},
   {VK_FORMAT_B10G11R11_UFLOAT_PACK32, SVGA3D_R11G11B10_FLOAT},
   {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, SVGA3D_R9G9B9E5_SHAREDEXP},
   {kFormatA8UnormKHR, SVGA3D_A8_UNORM},
};

}  // namespace

// ---- Value rules ----

VKRClearClass VKR_ClearUAV_FormatClass(uint32_t f)
{
   const SVGA3dFormatDesc *d = Desc(f);
   if (d == nullptr) {
      return VKR_CLEAR_CLASS_FLOAT;
   }
   // Signed needs bit 0x2000 set with 0x80000, 0x8000 and 0x800 clear; the next test asks the same
   // of bit 0x4000 for unsigned. A format with one of those three shared bits set therefore ends
   // up in the float class.
   if ((d->blockDesc & 0x8A800) == 0x2000) {
      return VKR_CLEAR_CLASS_SINT;
   }
   if ((d->blockDesc & 0x8C800) == 0x4000) {
      return VKR_CLEAR_CLASS_UINT;
   }
   return VKR_CLEAR_CLASS_FLOAT;
}

// Gives the widest channel, not a width common to all: a 10-10-10-2 format answers 10, so its
// 2-bit alpha needs separate handling wherever this number is used.
uint32_t VKR_ClearUAV_ChannelBits(uint32_t f)
{
   const SVGA3dFormatDesc *d = Desc(f);
   if (d == nullptr) {
      return 0;
   }
   return std::max({d->bitDepth.red, d->bitDepth.green, d->bitDepth.blue, d->bitDepth.alpha});
}

void VKR_ClearUAV_FloatsToIntegers(uint32_t f, const float in[4], uint32_t out[4])
{
   // A format without a descriptor reports 0 bits; the lower bound of 1 keeps the shift exponents
   // in the conversions from going negative.
   const uint32_t bits = std::clamp<uint32_t>(VKR_ClearUAV_ChannelBits(f), 1, 32);
   switch (VKR_ClearUAV_FormatClass(f)) {
   case VKR_CLEAR_CLASS_SINT:
      for (int i = 0; i < 4; i++) {
         out[i] = ToSigned(in[i], bits);
      }
      return;
   case VKR_CLEAR_CLASS_UINT:
      for (int i = 0; i < 4; i++) {
         out[i] = ToUnsigned(in[i], bits);
      }
      // The shared width of 10 bits would let alpha reach 1023, so it is converted again with its
      // own limit: 5.0 becomes 3.
      if (f == SVGA3D_R10G10B10A2_UINT) {
         out[3] = ToUnsigned(in[3], 2, 3.0);
      }
      return;
   case VKR_CLEAR_CLASS_FLOAT:
      // Float-class formats are not converted; the output holds the floats' bit patterns.
      memcpy(out, in, 16);
      return;
   }
}

// Builds the bits of one texel from four channel values, red lowest. Bits beyond a channel's width
// are dropped, not clamped, and words not written stay zero.
VKRClearTexel VKR_ClearUAV_PackUint(uint32_t f, const uint32_t v[4])
{
   VKRClearTexel t{};
   switch (f) {
   case SVGA3D_BUFFER: t.words[0] = v[0]; return t;
   case SVGA3D_R10G10B10A2_UINT:
   case SVGA3D_R10G10B10A2_UNORM:
      // Values 1, 2, 3, 1 pack to 0x40300801. The last channel needs no mask because the shift by
      // 30 pushes its upper bits out.
      t.words[0] = (v[0] & 0x3FF) | (v[1] & 0x3FF) << 10 | (v[2] & 0x3FF) << 20 | v[3] << 30;
      return t;
   case SVGA3D_R11G11B10_FLOAT:
      t.words[0] = (v[0] & 0x7FF) | (v[1] & 0x7FF) << 11 | v[2] << 22;
      return t;
   case SVGA3D_A8_UNORM: t.words[0] = v[3] & 0xFF; return t;
   default: break;
   }
   // Four channels are packed even when the format has fewer. The surplus is harmless for buffers,
   // because the fill plan takes only the low byte or half-word of 1- and 2-byte elements.
   switch (VKR_ClearUAV_ChannelBits(f)) {
   case 8:
      t.words[0] = (v[0] & 0xFF) | (v[1] & 0xFF) << 8 | (v[2] & 0xFF) << 16 | (v[3] & 0xFF) << 24;
      break;
   case 16:
      t.words[0] = (v[0] & 0xFFFF) | (v[1] & 0xFFFF) << 16;
      t.words[1] = (v[2] & 0xFFFF) | (v[3] & 0xFFFF) << 16;
      break;
   default: memcpy(t.words, v, 16); break;
   }
   return t;
}

// Returns 0 when no row matches.
uint32_t VKR_ClearUAV_ImageFormat(VkFormat format)
{
   for (const Row &r : kImageFormats) {
      if (r.vk == format) {
         return r.svga;
      }
   }
   return 0;
}

// Undoes the packing in the image's own format, because vkCmdClearColorImage takes channel values
// and not texel bits. A texel of 0x04030201 written through an R32_UINT view thus becomes 1, 2, 3,
// 4 for an R8G8B8A8_UINT image. False means the format cannot be decoded.
bool VKR_ClearUAV_UnpackForImage(uint32_t f, const VKRClearTexel &t, VkClearColorValue *out)
{
   *out = {};
   const VKRClearClass cls = VKR_ClearUAV_FormatClass(f);
   const uint32_t bits = VKR_ClearUAV_ChannelBits(f);
   uint8_t bytes[16];
   memcpy(bytes, t.words, sizeof bytes);
   // Handled apart because the loop below assumes four channels of equal width.
   if (f == SVGA3D_R10G10B10A2_UINT) {
      const uint32_t w = t.words[0];
      out->uint32[0] = w & 0x3FF;
      out->uint32[1] = (w >> 10) & 0x3FF;
      out->uint32[2] = (w >> 20) & 0x3FF;
      out->uint32[3] = w >> 30;
      return true;
   }
   if (cls != VKR_CLEAR_CLASS_FLOAT) {
      const bool sign = cls == VKR_CLEAR_CLASS_SINT;
      for (int i = 0; i < 4; i++) {
         if (bits == 8) {
            // Signed channels are widened with their sign, since the clear colour is read as
            // 32-bit integers: byte 0xFF must arrive as -1 for a signed format and as 255 for an
            // unsigned one.
            out->uint32[i] = sign ? uint32_t(int32_t(int8_t(bytes[i]))) : bytes[i];
         } else if (bits == 16) {
            uint16_t h;
            memcpy(&h, bytes + 2 * i, 2);
            out->uint32[i] = sign ? uint32_t(int32_t(int16_t(h))) : h;
         } else {
            memcpy(&out->uint32[i], bytes + 4 * i, 4);
         }
      }
      return true;
   }
   bool known = false;
   for (const Row &r : kImageFormats) {
      // Testing for 0 keeps the "no match" answer of the image format lookup from counting as a
      // known format.
      known = known || (f != 0 && r.svga == f);
   }
   if (!known || !SDraw_IsSimpleFormat(f)) {
      return false;
   }
   const SDrawColor c = SDraw_GetRaw(bytes, Desc(f));
   out->float32[0] = c.r;
   out->float32[1] = c.g;
   out->float32[2] = c.b;
   out->float32[3] = c.a;
   return true;
}

// Cuts a range to the view. With 100 elements, first 90 and count 20 give {90, 10}, and first 150
// gives {100, 0}. The start is limited first, so the subtraction cannot wrap.
VKRClearRange VKR_ClearUAV_ClampRange(uint32_t viewElements, uint64_t first, uint64_t count)
{
   const uint64_t f = std::min<uint64_t>(first, viewElements);
   const uint64_t n = std::min<uint64_t>(count, viewElements - f);
   return {static_cast<uint32_t>(f), static_cast<uint32_t>(n)};
}

// Chooses how to clear `n` elements of `s` bytes from element `e` of the buffer. vkCmdFillBuffer
// repeats one 32-bit word over a range whose offset and size are multiples of 4; a clear that does
// not fit this goes to a compute fill or is skipped.
VKRBufferClear VKR_ClearUAV_PlanBufferClear(uint32_t s, bool bufferFormat,
                                            const VKRClearTexel &t, uint64_t e, uint64_t n)
{
   VKRBufferClear c{};
   c.kind = VKR_BUFFER_CLEAR_FILL;
   c.offset = e * s;
   c.size = n * s;
   c.word = t.words[0];
   // A structured element has its whole stride filled with the first word, the only one the
   // packing sets for this format.
   if (bufferFormat) {
      // A stride that is not a multiple of 4 puts the fill off vkCmdFillBuffer's
      // 4-byte grain.
      if (s == 0 || s % 4 != 0) {
         c.kind = VKR_BUFFER_CLEAR_SKIP;
      }
      return c;
   }
   switch (s) {
   case 1:
      // The byte is repeated across the word, so 0xAB becomes 0xABABABAB.
      c.word = (t.words[0] & 0xFF) * 0x01010101u;
      // The OR tests start and count together: both must be multiples of 4. Start 4 with count 8
      // is a plain fill, while start 4 with count 6 needs the compute pass.
      if (((n | e) & 3) != 0) {
         c.kind = VKR_BUFFER_CLEAR_COMPUTE;
         c.computeFormat = VK_FORMAT_R8_UINT;
      }
      break;
   case 2:
      c.word = (t.words[0] & 0xFFFF) * 0x00010001u;
      // Two elements share a word, so an odd start or count would begin or end in the middle of
      // one.
      if (((n | e) & 1) != 0) {
         c.kind = VKR_BUFFER_CLEAR_COMPUTE;
         c.computeFormat = VK_FORMAT_R16_UINT;
      }
      break;
   case 4: break;
   case 8:
      // One repeated word can produce the texel only when its words are equal, as in a clear to
      // zero. Alignment is no concern from 4 bytes up.
      if (t.words[0] != t.words[1]) {
         c.kind = VKR_BUFFER_CLEAR_COMPUTE;
         c.computeFormat = VK_FORMAT_R32G32_UINT;
      }
      break;
   case 16:
      if (t.words[0] != t.words[1] || t.words[0] != t.words[2] || t.words[0] != t.words[3]) {
         c.kind = VKR_BUFFER_CLEAR_COMPUTE;
         c.computeFormat = VK_FORMAT_R32G32B32A32_UINT;
      }
      break;
   // Other sizes, such as 12-byte elements or the 0 of a format without a descriptor, have no
   // plan.
   default: c.kind = VKR_BUFFER_CLEAR_SKIP; break;
   }
   return c;
}

VKRGuestRect VKR_ClearUAV_VideoRect(uint32_t w, uint32_t h, uint32_t viewFormat)
{
   // A two-channel view addresses the chroma plane, which has half the size in both directions:
   // 1920 x 1080 becomes 960 x 540.
   if (viewFormat == SVGA3D_R8G8_UNORM || viewFormat == SVGA3D_R8G8_UINT) {
      w /= 2;
      h /= 2;
   }
   return {0, 0, w, h};
}

// ---- Clears ----

void VKR_ClearUAV_ClearPacked(VKRResourceView *view, const VKRClearTexel &texel,
                              const VKRClearRange *range)
{
   VKRCommandEncoder *enc = Enc();
   VKRSurface *s = view->surface;
   if (range == nullptr) {
      // Decoded by the surface's format, not the view's, because the command converts the colour
      // by the image's format. This is what keeps the bits right when the two differ.
      const uint32_t f = VKR_ClearUAV_ImageFormat(static_cast<VkFormat>(s->vkFormat));
      VkClearColorValue color;
      if (!VKR_ClearUAV_UnpackForImage(f, texel, &color)) {
         WarningThrottled(&gFormatThrottle,
                          "Vulkan Renderer: UAV clear of an image in format %s not supported.\n",
                          FormatName(s->format));
         return;
      }
      // A 3D image has a single array layer in Vulkan, so the range names layer 0 and the clear
      // covers the full depth of the mips. Views of only some slices must take the partial 3D path
      // instead.
      const bool volume = s->imageType == VK_IMAGE_TYPE_3D;
      const VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, view->mipCount,
                                      volume ? 0 : view->firstSlice,
                                      volume ? 1 : view->sliceCount};
      VKR_CommandEncoder_ClearColorImage(enc, s, color, r);
      return;
   }
   // A buffer view without elements ends here; vkCmdFillBuffer does not accept a size of 0.
   if (range->count == 0) {
      return;
   }
   const bool bufferFormat = view->format == SVGA3D_BUFFER;
   const SVGA3dFormatDesc *d = Desc(view->format);
   const uint32_t size = bufferFormat ? s->structureStride : (d != nullptr ? d->bytesPerBlock : 0);
   // Counted from the start of the buffer and summed in 64 bits, so that a large view offset
   // cannot wrap.
   const uint64_t e = uint64_t(range->first) + view->firstElement;
   const VKRBufferClear plan =
      VKR_ClearUAV_PlanBufferClear(size, bufferFormat, texel, e, range->count);
   switch (plan.kind) {
   case VKR_BUFFER_CLEAR_FILL:
      VKR_CommandEncoder_FillBuffer(enc, s, plan.offset, plan.size, plan.word);
      return;
   case VKR_BUFFER_CLEAR_COMPUTE: {
      VKRMetaFillConstants fill{};
      memcpy(fill.value, texel.words, sizeof fill.value);
      // Relative to the view, unlike the plan's offset, since the view itself goes along with the
      // fill. Adding firstElement here would count it twice.
      fill.first = range->first;
      fill.count = range->count;
      VKR_CommandEncoder_FillUAV(enc, view, plan.computeFormat, fill);
      return;
   }
   case VKR_BUFFER_CLEAR_SKIP:
      WarningThrottled(&gElementSizeThrottle,
                       "Vulkan Renderer: UAV clear of %u-byte elements (format %s) skipped.\n",
                       size, FormatName(view->format));
      return;
   }
}

// Tries the cheapest exact route first: a direct image clear, then raw bits for structured
// buffers, and last a texel encoded in the view's format and handed to the packed clear.
void VKR_ClearUAV_ClearFloat(VKRResourceView *view, const float values[4],
                             const VKRClearRange *range)
{
   uint32_t bits[4];
   memcpy(bits, values, sizeof bits);
   if (view->partial3D) {
      VKR_ClearUAV_ClearPartial3D(view, bits);
      return;
   }
   VKRSurface *s = view->surface;
   // The direct clear is right only when view and image share a format. An A8 view on an image of
   // another format is kept out, because its alpha value lives in a different channel there; the
   // packed path moves it as bits.
   if (range == nullptr && view->vkFormat == static_cast<VkFormat>(s->vkFormat) &&
       (view->format != SVGA3D_A8_UNORM || view->vkFormat == kFormatA8UnormKHR)) {
      VkClearColorValue color;
      memcpy(color.float32, values, sizeof color.float32);
      const bool volume = s->imageType == VK_IMAGE_TYPE_3D;
      const VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, view->mipCount,
                                      volume ? 0 : view->firstSlice,
                                      volume ? 1 : view->sliceCount};
      VKR_CommandEncoder_ClearColorImage(Enc(), s, color, r);
      return;
   }
   if (view->format == SVGA3D_BUFFER) {
      // Structured buffers hold no format to convert to: the floats' bits,
      // as a box clear writes them.
      ClearUavUint(view, bits, range);
      return;
   }
   if (!SDraw_IsSimpleFormat(view->format)) {
      WarningThrottled(&gFormatThrottle, "Vulkan Renderer: UAV clear in format %s not supported.\n",
                       FormatName(view->format));
      return;
   }
   // Zeroed because the encoder may write fewer than 16 bytes and all of them are copied into the
   // texel.
   uint8_t texel[16] = {};
   SDraw_PutRaw(texel, Desc(view->format), {values[0], values[1], values[2], values[3]});
   VKRClearTexel t;
   memcpy(t.words, texel, sizeof t.words);
   VKR_ClearUAV_ClearPacked(view, t, range);
}

// Clears the view's depth slices through a render-target view. When that view has no Vulkan
// object, nothing is cleared.
void VKR_ClearUAV_ClearPartial3D(VKRResourceView *view, const uint32_t value[4])
{
   VKRResourceView *target = Partial3DTarget(view);
   if (VKR_ResourceView_HasObject(target)) {
      BindAndClear(target, VKR_CLEAR_COLOR, value, nullptr);
   }
}

void VKR_ClearUAV_ClearVideoView(VKRResourceView *view, const uint32_t value[4])
{
   const VKRGuestRect r =
      VKR_ClearUAV_VideoRect(view->surface->width, view->surface->height, view->format);
   // The rectangle always covers the whole plane that the view addresses.
   BindAndClear(view, VKR_CLEAR_COLOR | VKR_CLEAR_RAW_COLOR, value, &r);
}

// ---- Host operations ----

void VKR_ClearUAV_ClearUAViewUint(SHIM3D_HOSTCTX, void *uaView, const uint32_t *values)
{
   (void)cid;
   (void)dirty;
   auto *view = static_cast<VKRResourceView *>(uaView);
   // A failed predicate drops the clear, as does an unusable view; neither is reported to the
   // caller.
   if (!VKR_CheckPredication(state) || !Usable(view)) {
      return;
   }
   if (IsVideoSurface(view)) {
      uint32_t v[4];
      if (VKR_ClearUAV_FormatClass(view->format) == VKR_CLEAR_CLASS_UINT) {
         memcpy(v, values, sizeof v);
      } else {
         for (int i = 0; i < 4; i++) {
            // Views that are not unsigned integer take floats, so the low 8 bits are scaled to
            // 0..1 and stored as float bits: 255 gives 1.0 and 0x1FF gives the same.
            const float f = float(values[i] & 0xFF) / 255.0f;
            memcpy(&v[i], &f, 4);
         }
      }
      VKR_ClearUAV_ClearVideoView(view, v);
      return;
   }
   const VKRClearRange whole{0, view->elementCount};
   // The range pointer also selects the path: buffers pass their full element range, images pass
   // null.
   ClearUavUint(view, values, IsBufferView(view) ? &whole : nullptr);
}

void VKR_ClearUAV_ClearUAViewFloat(SHIM3D_HOSTCTX, void *uaView, const float *values)
{
   (void)cid;
   (void)dirty;
   auto *view = static_cast<VKRResourceView *>(uaView);
   if (!VKR_CheckPredication(state) || !Usable(view)) {
      return;
   }
   if (IsVideoSurface(view)) {
      uint32_t v[4];
      // Only the bits are carried over; no conversion by the view's format takes place here.
      memcpy(v, values, sizeof v);
      VKR_ClearUAV_ClearVideoView(view, v);
      return;
   }
   const VKRClearRange whole{0, view->elementCount};
   VKR_ClearUAV_ClearFloat(view, values, IsBufferView(view) ? &whole : nullptr);
}

void VKR_ClearUAV_ClearUAViewBox(SHIM3D_HOSTCTX, void *uaView, QELRO_BOX box,
                                 const uint32_t *values)
{
   (void)cid;
   (void)dirty;
   auto *view = static_cast<VKRResourceView *>(uaView);
   if (!VKR_CheckPredication(state) || !Usable(view) || box == nullptr) {
      return;
   }
   // The values arrive typed as integers but hold float bits. Both readings are kept, since some
   // paths below want the bits and others the numbers.
   float f[4];
   memcpy(f, values, sizeof f);
   // Images go through a bound framebuffer because vkCmdClearColorImage cannot be limited to a
   // rectangle.
   if (!IsBufferView(view)) {
      VKRResourceView *target = view->partial3D ? Partial3DTarget(view) : view;
      if (!VKR_ResourceView_HasObject(target)) {
         return;
      }
      // The box is unsigned and the rectangle signed: without the limit, an x of 0x80000000 would
      // turn negative and move the clear to the left edge.
      const VKRGuestRect r{static_cast<int32_t>(std::min<uint32_t>(box->x, INT32_MAX)),
                           static_cast<int32_t>(std::min<uint32_t>(box->y, INT32_MAX)), box->w,
                           box->h};
      BindAndClear(target, VKR_CLEAR_COLOR, values, &r);
      return;
   }
   // The box's x and w are the first element and the count, cut to the view.
   const VKRClearRange range = VKR_ClearUAV_ClampRange(view->elementCount, box->x, box->w);
   if (range.count == 0) {
      return;
   }
   if (view->format == SVGA3D_BUFFER) {
      ClearUavUint(view, values, &range);
      return;
   }
   // Integer formats store the number, not the float's bits: 3.7 in an R32_UINT view is written as
   // 3.
   if (VKR_ClearUAV_FormatClass(view->format) != VKR_CLEAR_CLASS_FLOAT) {
      uint32_t ints[4];
      VKR_ClearUAV_FloatsToIntegers(view->format, f, ints);
      ClearUavUint(view, ints, &range);
      return;
   }
   // The range is not null, so this skips the direct image clear and writes an encoded texel.
   VKR_ClearUAV_ClearFloat(view, f, &range);
}
