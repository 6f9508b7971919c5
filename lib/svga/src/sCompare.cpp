// Image comparer.
#include "lib/svga/sCompare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace {

// Compares two equally sized images in memory, from an exact match through per-channel tolerances
// to RMS, PSNR and SSIM figures, and can paint the differences as a picture. The exact match loads
// elements and masks them with a row of a table built at compile time, so unused bits do not
// count. The tolerance path decodes texels to float colours through SDraw and drops back to the
// exact match when the format is not simple or the tolerances are all zero. The RMS figures rest
// on a per-texel distance, with a faster integer row loop for X8R8G8B8, and the tile variant
// reruns the same routine on 8x8 rectangles. Nothing mutable is shared between calls.
struct MaskGroup {
   uint32_t size;
   // Applied to the element after its bytes are joined with the first byte lowest, so bits 0 to 7
   // belong to the first byte in memory.
   uint64_t mask;
   std::initializer_list<uint32_t> formats;
};

// Formats not listed compare byte by byte.
constexpr std::array<SCompareBitsRow, SVGA3D_FORMAT_COUNT> BuildBitsTable()
{
   std::array<SCompareBitsRow, SVGA3D_FORMAT_COUNT> t{};
   // Fill the whole table first, so a lookup of a format outside the groups still finds a usable
   // element size.
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      t[f] = {f, 1, 0xFF};
   }
   // With mask 0xFFFFFF the texels 10 20 30 00 and 10 20 30 FF load as 0x00302010 and 0xFF302010,
   // and both become 0x302010, so the fourth byte has no say in the result.
   const MaskGroup groups[] = {
      {4, 0xFFFFFFFF,
       {SVGA3D_A8R8G8B8, SVGA3D_Z_D32, SVGA3D_Z_D24S8, SVGA3D_A2R10G10B10, SVGA3D_Q8W8V8U8,
        SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UINT, SVGA3D_R10G10B10A2_UNORM,
        SVGA3D_R11G11B10_FLOAT, SVGA3D_R11G11B10_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS,
        SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UINT,
        SVGA3D_R8G8B8A8_SINT, SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UINT,
        SVGA3D_R16G16_SINT, SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM, SVGA3D_R16G16_SNORM,
        SVGA3D_R32_TYPELESS, SVGA3D_D32_FLOAT, SVGA3D_R32_UINT, SVGA3D_R32_SINT, SVGA3D_R32_FLOAT,
        SVGA3D_R24G8_TYPELESS, SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM_SRGB,
        SVGA3D_B8G8R8A8_UNORM}},
      {4, 0xFFFFFF,
       {SVGA3D_X8R8G8B8, SVGA3D_BUMPX8L8V8U8, SVGA3D_X8L8V8U8, SVGA3D_R24_UNORM_X8,
        SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM}},
      // The depth of both 24-bit depth formats sits in bits 8..31.
      {4, 0xFFFFFF00, {SVGA3D_Z_D24X8, SVGA3D_Z_DF24}},
      {4, 0xFF000000, {SVGA3D_X24_G8_UINT}},
      {2, 0xFFFF,
       {SVGA3D_R5G6B5, SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_Z_D16, SVGA3D_LUMINANCE16,
        SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_CxV8U8, SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UNORM,
        SVGA3D_R8G8_UINT, SVGA3D_R8G8_SINT, SVGA3D_R8G8_SNORM, SVGA3D_R16_TYPELESS,
        SVGA3D_R16_UNORM, SVGA3D_R16_UINT, SVGA3D_R16_SNORM, SVGA3D_R16_SINT, SVGA3D_R16_FLOAT,
        SVGA3D_Z_DF16, SVGA3D_D16_UNORM, SVGA3D_B5G6R5_UNORM, SVGA3D_B5G5R5A1_UNORM,
        SVGA3D_B4G4R4A4_UNORM}},
      {2, 0x7FFF, {SVGA3D_X1R5G5B5}},
      {8, ~uint64_t(0),
       {SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UINT, SVGA3D_R16G16B16A16_SNORM,
        SVGA3D_R16G16B16A16_SINT, SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16B16A16_UNORM,
        SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_UINT, SVGA3D_R32G32_SINT, SVGA3D_R32G32_FLOAT,
        SVGA3D_R32G8X24_TYPELESS, SVGA3D_D32_FLOAT_S8X24_UINT}},
      {8, 0xFFFFFFFF, {SVGA3D_R32_FLOAT_X8X24}},
      {8, 0xFFFFFFFFFF, {SVGA3D_X32_G8X24_UINT}},
   };
   // Rows are simply overwritten: a format named in two groups would end up with the later group's
   // row.
   for (const MaskGroup &g : groups) {
      for (uint32_t f : g.formats) {
         t[f] = {f, g.size, g.mask};
      }
   }
   return t;
}

constexpr std::array<SCompareBitsRow, SVGA3D_FORMAT_COUNT> kBitsTable = BuildBitsTable();
// Build-time checks of one format taken from a group and of one left on the default row.
static_assert(kBitsTable[SVGA3D_X1R5G5B5].mask == 0x7FFF);
static_assert(kBitsTable[SVGA3D_DXT1].elementSize == 1);

// Joins bytes one at a time, so the pointer needs no alignment and the result does not depend on
// the host's byte order: 34 12 gives 0x1234. The size must not exceed 8, or the shift would pass
// the width of the 64-bit value.
uint64_t LoadElement(const uint8_t *p, uint32_t size)
{
   uint64_t v = 0;
   for (uint32_t i = 0; i < size; i++) {
      v |= uint64_t(p[i]) << (8 * i);
   }
   return v;
}

// Takes the values as loaded, before masking, so the printed numbers can also differ in bits that
// the compare ignores. The default case serves size 8, the one size left after the check in
// SCompare_CompareBits.
void LogDifference(uint32_t size, size_t offset, uint64_t a, uint64_t b)
{
   const unsigned off = unsigned(offset);
   switch (size) {
   case 1:
      Log("SCompare:   uint8  differs at srcOffset %u: expected 0x%02X, got 0x%02X\n", off, unsigned(a), unsigned(b));
      break;
   case 2:
      Log("SCompare:   uint16 differs at srcOffset %u: expected 0x%04X, got 0x%04X\n", off, unsigned(a), unsigned(b));
      break;
   case 4:
      Log("SCompare:   uint32 differs at srcOffset %u: expected 0x%08X, got 0x%08X\n", off, unsigned(a), unsigned(b));
      break;
   default:
      Log("SCompare:   uint64 differs at srcOffset %u: expected 0x%016lX, got 0x%016lX\n", off,
          (unsigned long)a, (unsigned long)b);
      break;
   }
}

// Has no slice term, so the callers that address texels through it work on the first slice.
const uint8_t *Texel(const SVGA3dBltImage *i, uint32_t x, uint32_t y, size_t bpp)
{
   return static_cast<const uint8_t *>(i->data) + size_t(y) * i->rowPitch + x * bpp;
}

// Copies the bytes because a texel pointer need not be aligned for a float, and reading it through
// a float pointer would break the aliasing rules.
float LoadF(const uint8_t *p)
{
   float v;
   memcpy(&v, p, 4);
   return v;
}

// Distance of two texels for the RMS error.
double TexelDistance(uint32_t format, const uint8_t *a, const uint8_t *b)
{
   // Adds up absolute channel differences, not their squares; the callers square the total. Black
   // against white in X8R8G8B8 gives 3 * 255 = 765, the figure that SCompare_RMSError treats as
   // 100 percent.
   switch (format) {
   case SVGA3D_X8R8G8B8:
      return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
   case SVGA3D_R32G32B32_FLOAT:
      // The factor 255 puts floats in 0..1 on the same scale as bytes. The left operand is widened
      // first, so the subtraction runs in double.
      return 255.0 * (std::fabs(double(LoadF(a)) - LoadF(b)) + std::fabs(double(LoadF(a + 4)) - LoadF(b + 4)) +
                      std::fabs(double(LoadF(a + 8)) - LoadF(b + 8)));
   case SVGA3D_R32_FLOAT:
      return 255.0 * std::fabs(double(LoadF(a)) - LoadF(b));
   default:
      NOT_IMPLEMENTED();
   }
}

// Sum of the squared byte distances of one X8R8G8B8 row.
uint64_t ByteRowSquares(const uint8_t *a, const uint8_t *b, uint32_t n)
{
   // A texel adds at most 765 * 765 = 585225, so even a row of 2^32 texels stays far below the
   // 64-bit limit.
   uint64_t sum = 0;
   uint32_t i = 0;
#if defined(__SSE2__)
   // Clears the fourth byte of each texel, which takes no part in the distance.
   const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
   const __m128i zero = _mm_setzero_si128();
   const __m128i ones = _mm_set1_epi16(1);
   __m128i acc = _mm_setzero_si128();
   // Takes four texels per step and leaves i at the first one not yet handled, where the scalar
   // loop carries on.
   for (; i + 4 <= n; i += 4) {
      // Unaligned loads, since a rectangle may start at any texel and the pitch need not be a
      // multiple of 16.
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * size_t(i)));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * size_t(i)));
      // Saturating subtraction gives 0 in one of the two directions, so the OR is the absolute
      // difference: 10 and 14 give 0 and 4, hence 4.
      const __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va)), rgb);
      for (const __m128i half : {_mm_unpacklo_epi8(d, zero), _mm_unpackhi_epi8(d, zero)}) {
         // Per texel: (b + g) and (r + 0), summed into lanes 0 and 2, squared in 64 bits.
         const __m128i m = _mm_madd_epi16(half, ones);
         // The shuffle swaps neighbouring lanes, so the sum b + g + r lands in lanes 0 and 2, the
         // two that _mm_mul_epu32 reads. Differences of 1, 2 and 3 give 3 and 3, then 6, and 36 is
         // added to the total.
         const __m128i t = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
         acc = _mm_add_epi64(acc, _mm_mul_epu32(t, t));
      }
   }
   uint64_t lanes[2];
   _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
   sum = lanes[0] + lanes[1];
#endif
   // Handles the last 0 to 3 texels after the vector loop, or the entire row in a build without
   // SSE2. Both ways give the same integer sum.
   for (; i < n; i++) {
      const uint64_t t = uint64_t(TexelDistance(SVGA3D_X8R8G8B8, a + 4 * size_t(i), b + 4 * size_t(i)));
      sum += t * t;
   }
   return sum;
}

// Undoes a 2.2 gamma for each byte and then weights red (p[2]), green and blue (p[0]). The weights
// add up to 1, so black gives 0 and white gives 1.
double Luminance(const uint8_t *p)
{
   const auto lin = [](uint8_t c) { return double(powf(float(c) / 255.0f, 2.2f)); };
   return 0.2126 * lin(p[2]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[0]);
}

// Byte view of an image for the bit compare: rows of whole blocks.
SVGA3dBltImage BlockBytes(const SVGA3dBltImage *i)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(i->format);
   VERIFY(d != nullptr);
   SVGA3dBltImage v = *i;
   // R8_UINT is in none of the mask groups, so the view is compared one byte at a time with mask
   // 0xFF.
   v.format = SVGA3D_R8_UINT;
   // Partial blocks count in full: width 10 with blocks 4 wide and 8 bytes long gives 3 blocks, or
   // 24 bytes. The 64-bit sum cannot wrap, and a result too large for the field is held at
   // 0xFFFFFFFF.
   v.width = uint32_t(std::min<uint64_t>((uint64_t(i->width) + d->blockWidth - 1) / d->blockWidth * d->bytesPerBlock, 0xFFFFFFFFu));
   v.height = (i->height + d->blockHeight - 1) / d->blockHeight;
   v.depth = (i->depth + d->blockDepth - 1) / d->blockDepth;
   return v;
}

}  // namespace

// The reference points into the constant table, so it stays valid for the life of the program.
const SCompareBitsRow &SCompare_BitsRow(uint32_t format)
{
   VERIFY(format < SVGA3D_FORMAT_COUNT);
   return kBitsTable[format];
}

// Looks at the extents alone; formats and pitches may differ.
bool SCompare_SameSize(const SVGA3dBltImage *a, const SVGA3dBltImage *b)
{
   return a->width == b->width && a->height == b->height && a->depth == b->depth;
}

// Walks both images with the layout of a's format and never reads b's format, so the two must
// share a layout; SCompare_CompareBitsAnyFormat sees to that. It stops at the first difference,
// and an image with no texels counts as equal.
bool SCompare_CompareBits(const SVGA3dBltImage *a, const SVGA3dBltImage *b, bool log)
{
   VERIFY(SCompare_SameSize(a, b));
   const SCompareBitsRow &row = SCompare_BitsRow(a->format);
   const uint32_t s = row.elementSize;
   // The table yields only these four sizes today; a new row with another size would stop here
   // instead of being loaded and logged wrongly.
   if (s != 1 && s != 2 && s != 4 && s != 8) {
      NOT_IMPLEMENTED();
   }
   const SVGA3dFormatDesc *d = &SVGA3dFormatDescTable[a->format];
   // Bytes of whole blocks in a row. Anything between this length and the row pitch is padding and
   // is not read.
   const size_t span = (size_t(a->width) + d->blockWidth - 1) / d->blockWidth * d->bytesPerBlock;
   const uint32_t rows = (a->height + d->blockHeight - 1) / d->blockHeight;
   const uint32_t slices = (a->depth + d->blockDepth - 1) / d->blockDepth;
   const auto *pa = static_cast<const uint8_t *>(a->data);
   const auto *pb = static_cast<const uint8_t *>(b->data);
   for (uint32_t z = 0; z < slices; z++) {
      for (uint32_t y = 0; y < rows; y++) {
         // Each image uses its own pitches, so a tightly packed copy can be compared with a padded
         // one.
         const size_t oa = size_t(z) * a->slicePitch + size_t(y) * a->rowPitch;
         const size_t ob = size_t(z) * b->slicePitch + size_t(y) * b->rowPitch;
         for (size_t x = 0; x + s <= span; x += s) {
            const uint64_t va = LoadElement(pa + oa + x, s);
            const uint64_t vb = LoadElement(pb + ob + x, s);
            if ((va & row.mask) != (vb & row.mask)) {
               if (log) {
                  // The reported offset is counted in image a, with its pitches included.
                  LogDifference(s, oa + x, va, vb);
               }
               return false;
            }
         }
      }
   }
   return true;
}

// Formats with different layouts have no common element, so both images are recast as rows of
// bytes. The size check then applies to bytes: 8 texels of 4 bytes and 16 texels of 2 bytes both
// make 32 and can be compared.
bool SCompare_CompareBitsAnyFormat(const SVGA3dBltImage *a, const SVGA3dBltImage *b, bool log)
{
   if (a->format != b->format && !SVGA3dBlt_IsSameLayout(a->format, b->format)) {
      // The byte views carry no format mask, so bits that a same-format compare would skip do
      // count here.
      const SVGA3dBltImage va = BlockBytes(a), vb = BlockBytes(b);
      return SCompare_CompareBits(&va, &vb, log);
   }
   return SCompare_CompareBits(a, b, log);
}

// Returns an error from 0 to 1 for one channel. Infinities and NaN are settled first, so the
// arithmetic below sees finite numbers only.
float SCompare_ChannelError(bool clamp, bool halve, float a, float b)
{
   const bool fa = std::isfinite(a), fb = std::isfinite(b);
   // Two non-finite values count as equal, even an infinity against a NaN.
   if (!fa && !fb) {
      return 0.0f;
   }
   if (fa != fb) {
      // With one finite value, an exact 0 or 1 on that side is accepted as a match for the
      // non-finite one; any other finite value gets the full error.
      if (a == 0.0f || a == 1.0f || b == 0.0f || b == 1.0f) {
         return 0.0f;
      }
      return halve ? 0.5f : 1.0f;
   }
   if (a == 0.0f && b == 0.0f) {
      return 0.0f;
   }
   // Values beyond 0..1 are pulled to the nearest end first, so 1.5 against 1.0 gives no error.
   if (clamp) {
      a = std::clamp(a, 0.0f, 1.0f);
      b = std::clamp(b, 0.0f, 1.0f);
   }
   float e = std::fabs(b - a);
   // Signed channels span -1..1, a width of 2, so halving brings the largest distance back to 1.
   if (halve) {
      e *= 0.5f;
   }
   // Because of this cap a tolerance of 1 accepts any pair of values.
   return std::min(1.0f, e);
}

bool SCompare_CompareTolerance(const SVGA3dBltImage *a, const SVGA3dBltImage *b,
                               const SCompareTolerance &tol, bool log)
{
   VERIFY(SCompare_SameSize(a, b));
   // SDraw refuses typeless formats, so four of them are read as a typed format with the same bit
   // layout. Other typeless formats fall through to the bit compare below.
   uint32_t format = a->format;
   switch (format) {
   case SVGA3D_R32G8X24_TYPELESS:
      format = SVGA3D_D32_FLOAT_S8X24_UINT;
      break;
   case SVGA3D_R32_TYPELESS:
      format = SVGA3D_D32_FLOAT;
      break;
   case SVGA3D_R24G8_TYPELESS:
      format = SVGA3D_D24_UNORM_S8_UINT;
      break;
   case SVGA3D_R11G11B10_TYPELESS:
      format = SVGA3D_R11G11B10_FLOAT;
      break;
   default:
      break;
   }
   // Zero tolerances mean an exact match, which is stricter than a zero error: 0.0 and -0.0 have
   // no distance but differ in their bits.
   if (!SDraw_IsSimpleFormat(format) ||
       (tol.r == 0.0f && tol.g == 0.0f && tol.b == 0.0f && tol.a == 0.0f)) {
      return SCompare_CompareBitsAnyFormat(a, b, log);
   }
   // The direct index is valid because SDraw_IsSimpleFormat has already found this format in the
   // table. The descriptor decodes both images, so b is read in a's format from here on.
   const SVGA3dFormatDesc *d = &SVGA3dFormatDescTable[format];
   const bool clamp = d->blockDesc & (SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_STENCIL);
   const bool halve = d->blockDesc & (SVGA3D_FMTDESC_SINT | SVGA3D_FMTDESC_MIXED);
   const size_t bpp = d->bytesPerBlock;
   uint64_t compared = 0;
   for (uint32_t z = 0; z < a->depth; z++) {
      for (uint32_t y = 0; y < a->height; y++) {
         for (uint32_t x = 0; x < a->width; x++, compared++) {
            const size_t off = size_t(y) * a->rowPitch + x * bpp;
            const size_t offb = size_t(y) * b->rowPitch + x * bpp;
            const SDrawColor ca = SDraw_GetRaw(static_cast<const uint8_t *>(a->data) + size_t(z) * a->slicePitch + off, d);
            const SDrawColor cb = SDraw_GetRaw(static_cast<const uint8_t *>(b->data) + size_t(z) * b->slicePitch + offb, d);
            const float lhs[4] = {ca.r, ca.g, ca.b, ca.a};
            const float rhs[4] = {cb.r, cb.g, cb.b, cb.a};
            const float limit[4] = {tol.r, tol.g, tol.b, tol.a};
            float err[4];
            bool bad = false;
            for (int c = 0; c < 4; c++) {
               // All four errors are worked out before the verdict, so the log can show the
               // channels that passed as well.
               err[c] = SCompare_ChannelError(clamp, halve, lhs[c], rhs[c]);
               // An error equal to its limit still passes.
               bad |= err[c] > limit[c];
            }
            if (!bad) {
               continue;
            }
            if (log) {
               static const char *const kNames[4] = {"red", "green", "blue", "alpha"};
               for (int c = 0; c < 4; c++) {
                  // The offset counts texels visited, as if the rows were packed without padding:
                  // texel (2, 1) of an image 16 wide with 4-byte texels gives 18 * 4 = 72.
                  Log("SCompare: (%5s) offset=%d, error=%f, tolerance=%f, lhs=%f, rhs=%f\n", kNames[c],
                      int(compared * bpp), double(err[c]), double(limit[c]), double(lhs[c]),
                      double(rhs[c]));
               }
            }
            return false;
         }
      }
   }
   return true;
}

bool SCompare_CompareDefault(const SVGA3dBltImage *a, const SVGA3dBltImage *b, bool log)
{
   SCompareTolerance t = {0.1f, 0.1f, 0.1f, 0.1f};
   if (a->format == SVGA3D_BUFFER) {
      // Zero tolerances send buffers to the bit compare.
      t = {0, 0, 0, 0};
   } else if (a->format == SVGA3D_R10G10B10A2_UNORM || a->format == SVGA3D_A2R10G10B10) {
      // Two-bit alpha moves in steps of 1/3, about 0.333, so 0.34 lets it be off by one step but
      // not by two.
      t.a = 0.34f;
   } else if (a->format == SVGA3D_Z_D24S8) {
      // Errors are capped at 1, so this limit takes green out of the verdict.
      t.g = 1.0f;
   }
   return SCompare_CompareTolerance(a, b, t, log);
}

// The rectangle must lie inside the first slice of both images, as it is not checked here. Image b
// is read in a's format.
SCompareRMS SCompare_RMSError(const SVGA3dBltImage *a, const SVGA3dBltImage *b, const SVGA3dRect &r)
{
   VERIFY(SCompare_SameSize(a, b));
   if (a->format != SVGA3D_X8R8G8B8 && a->format != SVGA3D_R32G32B32_FLOAT &&
       a->format != SVGA3D_R32_FLOAT) {
      NOT_IMPLEMENTED();
   }
   // An empty rectangle would otherwise divide 0 by 0.
   if (r.w == 0 || r.h == 0) {
      return {0.0, 0.0};
   }
   const size_t bpp = SVGA3dFormatDescTable[a->format].bytesPerBlock;
   double sum = 0.0;
   uint64_t bytesSum = 0;
   for (uint32_t i = 0; i < r.h; i++) {
      const uint8_t *ra = Texel(a, r.x, r.y + i, bpp);
      const uint8_t *rb = Texel(b, r.x, r.y + i, bpp);
      if (a->format == SVGA3D_X8R8G8B8) {
         // Byte images are summed as integers, which is exact and independent of the order of
         // addition; the total becomes a double once, after the last row.
         bytesSum += ByteRowSquares(ra, rb, r.w);
         continue;
      }
      for (uint32_t j = 0; j < r.w; j++) {
         const double t = TexelDistance(a->format, ra + j * bpp, rb + j * bpp);
         sum += t * t;
      }
   }
   if (a->format == SVGA3D_X8R8G8B8) {
      sum = double(bytesSum);
   }
   const double rms = std::sqrt(sum / (double(r.w) * double(r.h)));
   // If one of four texels is off by a distance of 30, the sum is 900, the mean 225 and the RMS
   // 15, which is about 1.96 percent of 765.
   return {rms / 765.0 * 100.0, rms};
}

SCompareRMS SCompare_RMSErrorWhole(const SVGA3dBltImage *a, const SVGA3dBltImage *b)
{
   return SCompare_RMSError(a, b, {0, 0, a->width, a->height});
}

// Gives the peak signal-to-noise ratio as a base-2 logarithm, so halving the squared error adds
// about one.
double SCompare_PSNRBits(const SVGA3dBltImage *a, const SVGA3dBltImage *b)
{
   VERIFY(SCompare_SameSize(a, b));
   if (a->format != SVGA3D_X8R8G8B8) {
      NOT_IMPLEMENTED();
   }
   uint64_t s = 0;
   for (uint32_t y = 0; y < a->height; y++) {
      for (uint32_t x = 0; x < a->width; x++) {
         const uint8_t *pa = Texel(a, x, y, 4), *pb = Texel(b, x, y, 4);
         for (int c = 0; c < 3; c++) {
            const int64_t d = int64_t(pa[c]) - pb[c];
            s += uint64_t(d * d);
         }
      }
   }
   // 390150 is 2 * 3 * 255 * 255, twice the largest error of a pixel. The + 1 keeps the logarithm
   // finite for identical images: one matching pixel gives log2(390150), about 18.57, while black
   // against white comes out near 0.
   return -std::log2((2.0 * double(s) + 1.0) / (double(a->width) * double(a->height) * 390150.0));
}

void SCompare_BlockRMSError(const SVGA3dBltImage *a, const SVGA3dBltImage *b, double *maxPercent,
                            double *meanPercent)
{
   VERIFY(SCompare_SameSize(a, b));
   // Too small for a single tile, so the whole image acts as one. This also keeps size - 8 below
   // from wrapping.
   if (a->width < 8 || a->height < 8) {
      const double p = SCompare_RMSErrorWhole(a, b).percent;
      *maxPercent = p;
      *meanPercent = p;
      return;
   }
   // Full tiles, plus one more column at width - 8 and one more row at
   // height - 8 when the size is not a multiple of 8.
   const auto origins = [](uint32_t size) {
      // Holds the start of the extra tile and whether it is needed. Size 20 gives {12, 1} and
      // tiles at 0, 8 and 12, so texels 12 to 15 weigh twice in the mean; size 16 gives tiles at 0
      // and 8 alone.
      std::array<uint32_t, 2> last = {size - 8, size % 8 != 0};
      return last;
   };
   const auto ox = origins(a->width), oy = origins(a->height);
   const uint32_t nx = a->width / 8 + ox[1], ny = a->height / 8 + oy[1];
   double mx = 0.0, total = 0.0;
   for (uint32_t ty = 0; ty < ny; ty++) {
      const uint32_t y = ty < a->height / 8 ? ty * 8 : oy[0];
      for (uint32_t tx = 0; tx < nx; tx++) {
         const uint32_t x = tx < a->width / 8 ? tx * 8 : ox[0];
         const double p = SCompare_RMSError(a, b, {x, y, 8, 8}).percent;
         mx = std::max(mx, p);
         total += p;
      }
   }
   *maxPercent = mx;
   *meanPercent = total / (double(nx) * double(ny));
}

// Averages the structural similarity of square windows that do not overlap, on luminance. Both
// buffers hold 4-byte pixels with blue first and share one row pitch.
double SCompare_SSIM(const void *a, const void *b, uint32_t width, uint32_t height,
                     uint32_t rowPitch, uint32_t window, double *minimum)
{
   VERIFY(window >= 1);
   // No whole window fits, so there is nothing to measure and the images count as identical.
   if (std::min(width, height) < window) {
      if (minimum != nullptr) {
         *minimum = 1.0;
      }
      return 1.0;
   }
   // These terms keep the quotient defined when both windows are flat black and the means and
   // variances are all zero.
   constexpr double C1 = 6.5025, C2 = 58.5225;
   const auto *pa = static_cast<const uint8_t *>(a);
   const auto *pb = static_cast<const uint8_t *>(b);
   // Whole windows only: a width of 100 with a window of 8 gives 12 windows, and the last 4
   // columns are not looked at.
   const uint32_t bw = width / window, bh = height / window;
   const double n = double(window) * double(window);
   double sum = 0.0, mn = 1.0;
   for (uint32_t by = 0; by < bh; by++) {
      for (uint32_t bx = 0; bx < bw; bx++) {
         double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
         for (uint32_t i = 0; i < window; i++) {
            const size_t row = (size_t(by) * window + i) * rowPitch;
            for (uint32_t j = 0; j < window; j++) {
               const size_t off = row + (size_t(bx) * window + j) * 4;
               const double x = Luminance(pa + off), y = Luminance(pb + off);
               sx += x;
               sy += y;
               sxx += x * x;
               syy += y * y;
               sxy += x * y;
            }
         }
         const double mx = sx / n, my = sy / n;
         // Variance and covariance come from the running sums as the mean of the products minus
         // the product of the means, so one pass over the window is enough.
         const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cxy = sxy / n - mx * my;
         // Identical windows give equal numerator and denominator; the cap removes any rounding
         // above 1.
         const double s = std::min(1.0, ((2 * mx * my + C1) * (2 * cxy + C2)) /
                                           ((mx * mx + my * my + C1) * (vx + vy + C2)));
         sum += s;
         mn = std::min(mn, s);
      }
   }
   if (minimum != nullptr) {
      *minimum = mn;
   }
   return sum / (double(bw) * double(bh));
}

double SCompare_ImageSSIM(const SVGA3dBltImage *a, const SVGA3dBltImage *b, uint32_t window,
                          double *minimum)
{
   VERIFY(SCompare_SameSize(a, b));
   return SCompare_SSIM(a->data, b->data, a->width, a->height, a->rowPitch, window, minimum);
}

// Writes 4 bytes per pixel in blue, green, red, 0 order whatever the input format is, so out must
// have room for that.
void SCompare_DiffImage(const SVGA3dBltImage *a, const SVGA3dBltImage *b, const SVGA3dBltImage *out)
{
   VERIFY(SCompare_SameSize(a, b) && SCompare_SameSize(a, out));
   const uint32_t f = a->format;
   if (f != SVGA3D_X8R8G8B8 && f != SVGA3D_R32G32B32_FLOAT && f != SVGA3D_R32_FLOAT) {
      NOT_IMPLEMENTED();
   }
   const size_t bpp = SVGA3dFormatDescTable[f].bytesPerBlock;
   // Float channels scaled to bytes, saturated (NaN gives 0).
   const auto toByte = [](float v) {
      const float s = v * 255.0f;
      return s >= 255.0f ? 255u : (s > 0.0f ? uint32_t(s) : 0u);
   };
   for (uint32_t y = 0; y < a->height; y++) {
      for (uint32_t x = 0; x < a->width; x++) {
         const uint8_t *pa = Texel(a, x, y, bpp), *pb = Texel(b, x, y, bpp);
         uint32_t base[3];  // blue, green, red of image a
         uint32_t l;
         if (f == SVGA3D_X8R8G8B8) {
            int e = 0;
            for (int c = 0; c < 3; c++) {
               e = std::max(e, std::abs(int(pa[c]) - int(pb[c])));
               base[c] = pa[c];
            }
            // The largest channel difference is amplified 20 times: 12 gives 240, and from 13 on
            // the heat is full.
            l = e < 13 ? uint32_t(20 * e) : 255u;
         } else {
            const int channels = f == SVGA3D_R32_FLOAT ? 1 : 3;
            float e = 0.0f;
            for (int c = 0; c < channels; c++) {
               // std::max keeps e when the difference is NaN, so such a channel adds no heat.
               e = std::max(e, std::fabs(LoadF(pa + 4 * c) - LoadF(pb + 4 * c)));
            }
            const float cv = 255.0f * 20.0f * e;
            // The limit is tested before the cast, because converting a float too large for the
            // integer type is undefined.
            l = cv < 255.0f ? uint32_t(cv) : 255u;
            if (channels == 1) {
               base[0] = base[1] = base[2] = toByte(LoadF(pa));
            } else {
               // R, G, B in memory order; base is blue, green, red.
               base[2] = toByte(LoadF(pa));
               base[1] = toByte(LoadF(pa + 4));
               base[0] = toByte(LoadF(pa + 8));
            }
         }
         // Blends from near white at l = 0, where all three come to 254, to a strong red at l =
         // 255, where blue, green and red are 29, 0 and 240.
         const uint32_t heat[3] = {(30 * l + 255 * (255 - l)) >> 8, ((255 - l) * 255) >> 8,
                                   (241 * l + 255 * (255 - l)) >> 8};
         uint8_t *po = static_cast<uint8_t *>(out->data) + size_t(y) * out->rowPitch + size_t(x) * 4;
         for (int c = 0; c < 3; c++) {
            // One fifth image and four fifths heat. The weights add up to 255, so the result fits
            // a byte; a black pixel without a difference becomes 202.
            po[c] = uint8_t((51 * base[c] + 204 * heat[c]) >> 8);
         }
         po[3] = 0;
      }
   }
}
