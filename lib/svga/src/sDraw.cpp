// Software texel access: texels of every supported format to float colours
// and back, driven by the format table plus the formats with encodings of
// their own (depth/stencil, luminance, the XR-bias format, AYUV, bump).
#include "lib/svga/sDraw.h"

#include <cmath>
#include <initializer_list>

#include "lib/svga/src/sDrawChannel.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/panic.h"

using namespace sdraw;

namespace {

// Decodes single texels to float RGBA colours and encodes them again, using the bit widths and
// offsets in a format descriptor. SDraw_Get and SDraw_Put find the texel: formats with 1x1 blocks
// go straight to SDraw_GetRaw or SDraw_PutRaw, while four video formats go through separate
// pointers to their Y, U and V bytes. sRGB formats are converted on the way, so callers see linear
// values. A format that cannot be handled ends in a panic, so callers that are unsure should ask
// the format predicates first or use SDraw_ReadViewColor, which returns false instead.
constexpr uint32_t kBump4 = 0x50000f;  // bump with U, V, W and Q
constexpr uint32_t kBump3 = 0x500007;  // bump with U, V and L

// Being noreturn, it lets callers end a branch without a dummy return value.
[[noreturn]] void NotSupported(const char *op, uint32_t format)
{
   Panic("SDraw: %s: format %s not supported\n", op, SVGA3dUtil_FormatName(format));
}

// Integer channels take the normalized kinds, so they reach the caller scaled like colours. The
// unsigned flag is tested first and wins if both are set.
ChannelKind KindOf(uint32_t blockDesc)
{
   if (blockDesc & SVGA3D_FMTDESC_UINT) {
      return kUnorm;
   }
   if (blockDesc & SVGA3D_FMTDESC_SINT) {
      return kSnorm;
   }
   return kFloat;
}

// A width of 0 means the format lacks the channel, and the default stands in for it: callers pass
// 1 for alpha and 0 for the others.
float Get(const uint8_t *t, ChannelKind kind, uint32_t bits, uint32_t offset, float dflt)
{
   return bits == 0 ? dflt : UnpackChannel(kind, bits, ReadBits(t, bits, offset));
}

void Put(uint8_t *t, ChannelKind kind, uint32_t bits, uint32_t offset, float v)
{
   if (bits != 0) {
      WriteBits(t, bits, offset, PackChannel(kind, bits, v));
   }
}

// The whole pattern must be present, not just one of its bits. kBump4 contains all bits of kBump3,
// so a format that passes here passes IsBump3 too, and SDraw_GetRaw must ask this one first.
bool IsBump4(uint32_t d) { return (d & kBump4) == kBump4; }
bool IsBump3(uint32_t d) { return (d & kBump3) == kBump3; }

// Studio-range YUV (bytes) to RGB.
SDrawColor YUVToColor(uint8_t y, uint8_t u, uint8_t v, float alpha)
{
   // Y of 16 comes out near 0 and 235 near 1. The resulting colour is not clamped, so extreme
   // codes can leave 0..1.
   const float yp = 1.16894976f * (float(y) / 255.0f - 0.0625f);
   const float up = float(u) / 255.0f - 0.5f;
   const float vp = float(v) / 255.0f - 0.5f;
   return {1.60228608f * vp + yp, -0.81615616f * vp - 0.39329792f * up + yp, 2.02514176f * up + yp,
           alpha};
}

struct YUVf {
   float y, u, v;
};

// Results are on a 0..1 scale but not clamped, which is left to the callers. The U and V weights
// each add up to about 0, so a grey lands at 0.5 in both.
YUVf ColorToYUV(const SDrawColor &c)
{
   return {0.255785242282f * c.r + 0.502160190982f * c.g + 0.0975233252907f * c.b + 0.0625f,
           -0.147644033362f * c.r - 0.289856268991f * c.g + 0.437500302353f * c.b + 0.5f,
           0.437499839244f * c.r - 0.366351578571f * c.g - 0.0711482606732f * c.b + 0.5f};
}

// NaN fails both comparisons and becomes 0.
float Clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

// XR-bias 10-bit code: the inverse of the decode (code - 384) / 510, rounded
// and clamped (NaN gives code 0).
uint32_t XRBiasCode(float v)
{
   // 0 maps to code 384 and 1 to 894, which leaves codes for values from about -0.75 to 1.25.
   const float c = v * 510.0f + 384.0f;
   if (!(c > 0.0f)) {
      return 0;
   }
   // The limit is tested before rounding, so the result never needs more than ten bits.
   return c >= 1023.0f ? 1023 : uint32_t(c + 0.5f);
}

// These are the formats that SDraw_GetYUVPointers has a layout for.
bool IsVideo(uint32_t f)
{
   return f == SVGA3D_YV12 || f == SVGA3D_NV12 || f == SVGA3D_UYVY || f == SVGA3D_YUY2;
}

// Valid for 1x1 blocks only, where bytes per block equals bytes per texel. Coordinates are not
// checked.
uint8_t *TexelAddress(const SVGA3dBltImage *image, const SVGA3dFormatDesc *desc, uint32_t x,
                      uint32_t y, uint32_t z)
{
   return static_cast<uint8_t *>(image->data) + size_t(z) * image->slicePitch +
          size_t(y) * image->rowPitch + size_t(x) * desc->bytesPerBlock;
}

}  // namespace

// Clamps to 0..1 and turns NaN into 0 before applying the curve.
float SDraw_LinearToSRGB(float v)
{
   if (std::isnan(v) || v <= 0.0f) {
      return 0.0f;
   }
   if (v >= 1.0f) {
      return 1.0f;
   }
   // The straight part near black: 0.002 gives 0.02584.
   if (v < 0.0031308f) {
      return 12.92f * v;
   }
   return 1.055f * powf(v, 0.41666f) - 0.055f;
}

float SDraw_SRGBToLinear(float v)
{
   if (std::isnan(v) || v <= 0.0f) {
      return 0.0f;
   }
   if (v >= 1.0f) {
      return 1.0f;
   }
   // The limit is 12.92 * 0.0031308, the point where SDraw_LinearToSRGB changes from line to
   // curve.
   if (v < 0.04045f) {
      return v / 12.92f;
   }
   return powf((v + 0.055f) / 1.055f, 2.4f);
}

// Alpha is left alone, as it is stored linearly in sRGB formats.
void SDraw_LinearToSRGBColor(SDrawColor *c)
{
   c->r = SDraw_LinearToSRGB(c->r);
   c->g = SDraw_LinearToSRGB(c->g);
   c->b = SDraw_LinearToSRGB(c->b);
}

bool SDraw_IsFormatSupported(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   // Typeless formats have a layout but no rule for turning bits into numbers.
   if (d == nullptr || (d->blockDesc & SVGA3D_FMTDESC_TYPELESS)) {
      return false;
   }
   if (d->blockDesc & (SVGA3D_FMTDESC_COMPRESSED | SVGA3D_FMTDESC_EXP)) {
      return false;
   }
   if (d->blockDesc & SVGA3D_FMTDESC_FLOAT) {
      // A width of 0 marks a missing channel; a float channel of any other unlisted width rules
      // the format out.
      for (uint32_t b : {d->bitDepth.blue, d->bitDepth.green, d->bitDepth.red, d->bitDepth.alpha}) {
         if (b != 0 && b != 10 && b != 11 && b != 16 && b != 32) {
            return false;
         }
      }
      return true;
   }
   return d->blockDesc != 0;
}

bool SDraw_CanConvertFormat(uint32_t format)
{
   return format != SVGA3D_BUFFER && format != SVGA3D_FORMAT_DEAD1 &&
          format != SVGA3D_FORMAT_DEAD2 && SDraw_IsFormatSupported(format);
}

bool SDraw_IsSimpleFormat(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   // The block test comes on top because formats whose texels share a block cannot be addressed
   // one texel at a time.
   return d != nullptr && d->blockWidth == 1 && d->blockHeight == 1 &&
          SDraw_CanConvertFormat(format);
}

SDrawColor SDraw_GetRaw(const void *texel, const SVGA3dFormatDesc *desc)
{
   const auto *t = static_cast<const uint8_t *>(texel);
   const uint32_t bd = desc->blockDesc;
   const SVGA3dChannelBytes &n = desc->bitDepth;
   const SVGA3dChannelBytes &o = desc->bitOffset;
   // Formats whose encoding the channel flags do not describe are handled first and return from
   // here.
   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: {
      const uint32_t w = uint32_t(ReadBits(t, 32, 0));
      // Code 384 gives 0 and 894 gives 1; the top two bits hold alpha in steps of 1/3.
      const auto f = [w](uint32_t shift) { return (float(int32_t(w >> shift & 0x3FF)) - 384.0f) / 510.0f; };
      return {f(0), f(10), f(20), float(w >> 30) / 3.0f};
   }
   case SVGA3D_LUMINANCE8: {
      const float l = float(t[0]) / 255.0f;
      return {l, l, l, 1.0f};
   }
   case SVGA3D_LUMINANCE16: {
      const float l = float(ReadBits(t, 16, 0)) / 65535.0f;
      return {l, l, l, 1.0f};
   }
   case SVGA3D_LUMINANCE8_ALPHA8: {
      const float l = float(t[0]) / 255.0f;
      return {l, l, l, float(t[1]) / 255.0f};
   }
   case SVGA3D_LUMINANCE4_ALPHA4: {
      // Luminance is in the low four bits and alpha in the high four, so 0xF0 is opaque black.
      const float l = float(t[0] & 0xF) / 15.0f;
      return {l, l, l, float(t[0] >> 4) / 15.0f};
   }
   case SVGA3D_AYUV:
      // The bytes lie in memory as V, U, Y, A.
      return YUVToColor(t[2], t[1], t[0], float(t[3]) / 255.0f);
   case SVGA3D_D32_FLOAT_S8X24_UINT:
      // Depth goes to red and stencil to green. The two need different kinds, which the single
      // kind from KindOf could not give.
      return {Get(t, kFloat, n.red, o.red, 0.0f), Get(t, kUnorm, n.green, o.green, 0.0f), 0.0f, 1.0f};
   default:
      break;
   }
   if (IsBump4(bd)) {
      return {Get(t, kSnorm, n.red, o.red, 0.0f), Get(t, kSnorm, n.green, o.green, 0.0f),
              Get(t, kSnorm, n.blue, o.blue, 0.0f), Get(t, kUnorm, n.alpha, o.alpha, 1.0f)};
   }
   if (IsBump3(bd)) {
      // The third channel is unsigned here, unlike in the four-channel bump formats, and alpha is
      // fixed at 1.
      return {Get(t, kSnorm, n.red, o.red, 0.0f), Get(t, kSnorm, n.green, o.green, 0.0f),
              Get(t, kUnorm, n.blue, o.blue, 0.0f), 1.0f};
   }
   if (!SVGA3dSurface_IsNumeric(bd)) {
      NotSupported("SDraw_GetRaw", desc->format);
   }
   const ChannelKind k = KindOf(bd);
   SDrawColor c = {Get(t, k, n.red, o.red, 0.0f), Get(t, k, n.green, o.green, 0.0f),
                   Get(t, k, n.blue, o.blue, 0.0f), Get(t, k, n.alpha, o.alpha, 1.0f)};
   if (bd & SVGA3D_FMTDESC_SRGB) {
      c.r = SDraw_SRGBToLinear(c.r);
      c.g = SDraw_SRGBToLinear(c.g);
      c.b = SDraw_SRGBToLinear(c.b);
   }
   return c;
}

void SDraw_PutRaw(void *texel, const SVGA3dFormatDesc *desc, const SDrawColor &color)
{
   auto *t = static_cast<uint8_t *>(texel);
   const uint32_t bd = desc->blockDesc;
   const SVGA3dChannelBytes &n = desc->bitDepth;
   const SVGA3dChannelBytes &o = desc->bitOffset;
   switch (desc->format) {
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D32_FLOAT:
      Put(t, kFloat, n.red, o.red, color.r);
      // Does nothing when the descriptor gives green no bits.
      Put(t, kUnorm, n.green, o.green, color.g);
      return;
   case SVGA3D_D24_UNORM_S8_UINT:
      Put(t, kUnorm, n.red, o.red, color.r);
      Put(t, kUnorm, n.green, o.green, color.g);
      return;
   case SVGA3D_AYUV: {
      const YUVf yuv = ColorToYUV(color);
      t[3] = Unorm8(color.a);
      // Strong colours can push Y, U or V out of range, so they are clamped before conversion to a
      // byte.
      t[2] = Unorm8(Clamp01(yuv.y));
      t[1] = Unorm8(Clamp01(yuv.u));
      t[0] = Unorm8(Clamp01(yuv.v));
      return;
   }
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: {
      // XRBiasCode returns at most 1023, so no field can spill into its neighbour.
      const uint32_t w = XRBiasCode(color.r) | XRBiasCode(color.g) << 10 |
                         XRBiasCode(color.b) << 20 |
                         uint32_t(PackChannel(kUnorm, 2, color.a)) << 30;
      WriteBits(t, 32, 0, w);
      return;
   }
   default:
      break;
   }
   if (IsBump4(bd) || IsBump3(bd)) {
      Put(t, kSnorm, n.red, o.red, color.r);
      Put(t, kSnorm, n.green, o.green, color.g);
      Put(t, IsBump4(bd) ? kSnorm : kUnorm, n.blue, o.blue, color.b);
      Put(t, kUnorm, n.alpha, o.alpha, color.a);
      return;
   }
   if (!SVGA3dSurface_IsNumeric(bd)) {
      NotSupported("SDraw_PutRaw", desc->format);
   }
   // Works on a copy, because the sRGB step changes the colour and the caller's is const.
   SDrawColor c = color;
   if (bd & SVGA3D_FMTDESC_SRGB) {
      SDraw_LinearToSRGBColor(&c);
   }
   const ChannelKind k = KindOf(bd);
   Put(t, k, n.red, o.red, c.r);
   Put(t, k, n.green, o.green, c.g);
   Put(t, k, n.blue, o.blue, c.b);
   Put(t, k, n.alpha, o.alpha, c.a);
}

SDrawYUVPointers SDraw_GetYUVPointers(uint32_t format, void *data, uint32_t rowPitch,
                                      uint32_t height, uint32_t x, uint32_t y)
{
   auto *base = static_cast<uint8_t *>(data);
   const size_t pitch = rowPitch;
   // The chroma data of the planar formats starts right after this many bytes, so height must be
   // that of the full image.
   const size_t lumaSize = pitch * height;
   SDrawYUVPointers p = {};
   switch (format) {
   case SVGA3D_NV12:
      p.y = base + y * pitch + x;
      // U and V alternate in one plane of half-height rows. With pitch 16 and height 8, texel (5,
      // 3) has Y at 53, U at 128 + 16 + 4 = 148 and V at 149.
      p.u = base + lumaSize + (y / 2) * pitch + size_t(x / 2) * 2;
      p.v = p.u + 1;
      break;
   case SVGA3D_YV12:
      p.y = base + y * pitch + x;
      // The V plane comes first, then U, both at half the pitch. With the same numbers V is at 128
      // + 8 + 2 = 138 and U at 138 + 32 = 170.
      p.v = base + lumaSize + (y / 2) * (pitch / 2) + x / 2;
      p.u = p.v + (pitch / 2) * (height / 2);
      break;
   case SVGA3D_UYVY:
   case SVGA3D_YUY2: {
      // Two texels share four bytes, ordered U Y V Y or Y U Y V. The flag as 0 or 1 shifts Y and U
      // by one byte between the two orders.
      const size_t uyvy = format == SVGA3D_UYVY;
      p.y = base + y * pitch + size_t(x) * 2 + uyvy;
      p.u = base + y * pitch + size_t(x / 2) * 4 + (1 - uyvy);
      p.v = p.u + 2;
      break;
   }
   default:
      NotSupported("SDraw_GetYUVPointers", format);
   }
   return p;
}

SDrawColor SDraw_Get(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(image->format);
   if (d != nullptr && d->blockWidth == 1 && d->blockHeight == 1) {
      return SDraw_GetRaw(TexelAddress(image, d, x, y, z), d);
   }
   if (!IsVideo(image->format)) {
      NotSupported("SDraw_Get", image->format);
   }
   uint8_t *slice = static_cast<uint8_t *>(image->data) + size_t(z) * image->slicePitch;
   const SDrawYUVPointers p =
      SDraw_GetYUVPointers(image->format, slice, image->rowPitch, image->height, x, y);
   // The video formats store no alpha, so it reads as 1.
   return YUVToColor(*p.y, *p.u, *p.v, 1.0f);
}

void SDraw_Put(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z,
               const SDrawColor &color)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(image->format);
   if (d != nullptr && d->blockWidth == 1 && d->blockHeight == 1) {
      SDraw_PutRaw(TexelAddress(image, d, x, y, z), d, color);
      return;
   }
   if (!IsVideo(image->format)) {
      NotSupported("SDraw_Put", image->format);
   }
   uint8_t *slice = static_cast<uint8_t *>(image->data) + size_t(z) * image->slicePitch;
   const SDrawYUVPointers p =
      SDraw_GetYUVPointers(image->format, slice, image->rowPitch, image->height, x, y);
   // Neighbours share the U and V bytes, so writing one texel also changes their colour and the
   // last write wins. Alpha is dropped.
   const YUVf yuv = ColorToYUV(color);
   *p.y = TruncByte(yuv.y * 255.0f);
   *p.u = TruncByte(yuv.u * 255.0f);
   *p.v = TruncByte(yuv.v * 255.0f);
}

bool SDraw_ReadViewColor(const SVGA3dFormatDesc *desc, const uint8_t texel[16], float out[4])
{
   // Cleared first, so the caller has defined values even when the result is false.
   out[0] = out[1] = out[2] = out[3] = 0.0f;
   if (desc == nullptr) {
      return false;
   }
   const uint32_t format = desc->format;
   // The raw index goes to red, scaled to 0..1; no palette is consulted.
   if (format == SVGA3D_P8) {
      out[0] = float(texel[0]) / 255.0f;
      out[3] = 1.0f;
      return true;
   }
   // Formats with a case of their own in SDraw_GetRaw, which returns before its numeric test; they
   // are let through here without passing that test.
   const bool special = format == SVGA3D_R10G10B10_XR_BIAS_A2_UNORM || format == SVGA3D_LUMINANCE8 ||
                        format == SVGA3D_LUMINANCE16 || format == SVGA3D_LUMINANCE8_ALPHA8 ||
                        format == SVGA3D_LUMINANCE4_ALPHA4 || format == SVGA3D_AYUV ||
                        format == SVGA3D_D32_FLOAT_S8X24_UINT;
   // The size limit matches the 16 bytes of the texel parameter.
   if (!SDraw_CanConvertFormat(format) || desc->bytesPerBlock > 16 ||
       !(special || (desc->blockDesc & SVGA3D_FMTDESC_BUMP) || SVGA3dSurface_IsNumeric(desc->blockDesc))) {
      return false;
   }
   const SDrawColor c = SDraw_GetRaw(texel, desc);
   out[0] = c.r;
   out[1] = c.g;
   out[2] = c.b;
   out[3] = c.a;
   return true;
}
