// Blit strategies for the YUV video formats: packed 4:2:2 (UYVY, YUY2) and
// planar 4:2:0 (NV12, YV12) to RGB, between the planar layouts, between
// planar and packed, and between the two packed orders.
//
// Packed texel pairs are 32-bit words: UYVY bytes U, Y0, V, Y1; YUY2 bytes
// Y0, U, Y1, V. NV12 chroma pairs are (U, V); YV12's first chroma plane is V,
// its second U.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/svga/sDraw.h"
#include "lib/svga/src/svga3dBltInt.h"
#include "lib/svga/svga3dUtil.h"

namespace svgablt {

namespace {

// Byte offsets let one loop serve both packed layouts: s[o.y0] reads byte 1 of a UYVY pair and
// byte 0 of a YUY2 pair.
struct PackedOrder {
   uint32_t y0, u, y1, v;  // byte positions inside the pair word
};
constexpr PackedOrder kUYVY = {1, 0, 3, 2};
constexpr PackedOrder kYUY2 = {0, 1, 2, 3};

// Any format other than UYVY gets the YUY2 order, so callers must pass one of the two packed
// formats.
const PackedOrder &OrderOf(uint32_t format) { return format == SVGA3D_UYVY ? kUYVY : kYUY2; }

// Packed rows to X8R8G8B8 with the integer formulas. A box ending on the first
// texel of a pair converts that texel from the pair's Y0.
void PackedToXRGB(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox *b)
{
   // An odd srcx starts on the second texel of a pair, so each destination pair would take texels
   // from two source pairs. The loop below converts one source pair per step and can't express
   // that, so the generic path takes the box.
   if (b->srcx & 1) {
      SVGA3dBlt_GenericBlock_Slice(src, dst, b);
      return;
   }
   const PackedOrder &o = OrderOf(src->format);
   for (uint32_t i = 0; i < b->h; i++) {
      // srcx is even here, so srcx / 2 is the pair index: srcx 6 starts at byte 12. Widening to
      // size_t before adding keeps the row number from wrapping in 32 bits.
      const uint8_t *s = At(src, size_t(b->srcx / 2) * 4, size_t(b->srcy) + i);
      uint8_t *d = At(dst, size_t(b->x) * 4, size_t(b->y) + i);
      // One 4-byte pair expands to two 4-byte pixels, hence the steps of 4 and 8. A width of 5
      // makes two passes here and leaves one texel for the tail.
      for (uint32_t p = 0; p < b->w / 2; p++, s += 4, d += 8) {
         Store32(d, YUVToXRGB(s[o.y0], s[o.u], s[o.v]));
         Store32(d + 4, YUVToXRGB(s[o.y1], s[o.u], s[o.v]));
      }
      // s and d already stand just past the full pairs. Only one pixel is stored, so nothing is
      // written beyond the width of the box.
      if (b->w & 1) {
         Store32(d, YUVToXRGB(s[o.y0], s[o.u], s[o.v]));
      }
   }
}

// Chroma geometry of a planar image, for chroma row r and chroma column c.
struct Chroma {
   const SVGA3dBltImage *image;
   // The lookup takes luma coordinates, so the chroma column and row are doubled before the call.
   // Leaving the NV12 or YV12 layout to the lookup lets PlanarToPlanar copy in either direction
   // without testing formats.
   uint8_t *U(uint32_t c, uint32_t r) const
   {
      return SDraw_GetYUVPointers(image->format, image->data, image->rowPitch, image->height, 2 * c,
                                  2 * r).u;
   }
   uint8_t *V(uint32_t c, uint32_t r) const
   {
      return SDraw_GetYUVPointers(image->format, image->data, image->rowPitch, image->height, 2 * c,
                                  2 * r).v;
   }
   // Rounds up, so a height of 5 has 3 chroma rows. The 64-bit sum keeps the largest 32-bit height
   // from wrapping to 0.
   uint32_t Rows() const { return uint32_t((uint64_t(image->height) + 1) / 2); }
   uint32_t Cols() const { return uint32_t((uint64_t(image->width) + 1) / 2); }
};

// Luma rows, then the chroma columns x/2 .. (x + w)/2 - 1 of every chroma row
// the destination rows cover, kept inside both chroma planes.
void PlanarToPlanar(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dBltBox *b)
{
   // Luma is one byte per texel in both planar formats, so x serves directly as the byte offset
   // and w as the byte count.
   for (uint32_t i = 0; i < b->h; i++) {
      memcpy(At(dst, b->x, size_t(b->y) + i), At(src, b->srcx, size_t(b->srcy) + i), b->w);
   }
   const Chroma s = {src}, d = {dst};
   const uint32_t c0 = b->x / 2;
   // With x = 2 and w = 6, c0 is 1 and c1 is 4, giving chroma columns 1 to 3. The sum is taken in
   // 64 bits so that x + w can't wrap.
   const uint32_t c1 = uint32_t((uint64_t(b->x) + b->w) / 2);
   uint32_t srow = b->srcy / 2;
   // Starting at the even row at or above b->y includes the chroma row that an odd first row
   // shares. For y = 3 and h = 2 the loop visits 2 and 4, which are chroma rows 1 and 2.
   for (uint64_t y = b->y & ~1u; y < uint64_t(b->y) + b->h; y += 2, srow++) {
      const uint32_t drow = uint32_t(y / 2);
      // Rounding the start down can add a chroma row that the source lacks. Copying rows 0 and 1
      // of a source of height 2 to y = 1 visits destination chroma rows 0 and 1, but the source
      // has only row 0, so the loop stops there.
      if (drow >= d.Rows() || srow >= s.Rows()) {
         break;
      }
      for (uint32_t c = c0; c < c1 && c < d.Cols(); c++) {
         // Source columns are counted from the rounded-down half of srcx, in step with c0, so both
         // sides advance one chroma sample at a time.
         const uint32_t sc = b->srcx / 2 + (c - c0);
         if (sc >= s.Cols()) {
            break;
         }
         *d.U(c, drow) = *s.U(sc, srow);
         *d.V(c, drow) = *s.V(sc, srow);
      }
   }
}

}  // namespace

// Writes two output rows from one chroma row, because 4:2:0 stores one (U, V) sample for each 2 x
// 2 block. It also finishes the pairs that the vector loop in NV12ToYUY2Rows leaves over.
void NV12ToYUY2RowsScalar(const uint8_t *luma0, const uint8_t *luma1, const uint8_t *uv,
                          uint8_t *out0, uint8_t *out1, size_t pairs)
{
   for (size_t p = 0; p < pairs; p++) {
      const uint8_t u = uv[2 * p], v = uv[2 * p + 1];
      // The bytes are gathered in YUY2 order and stored with memcpy, so the output needs no
      // alignment.
      const uint8_t a[4] = {luma0[2 * p], u, luma0[2 * p + 1], v};
      const uint8_t c[4] = {luma1[2 * p], u, luma1[2 * p + 1], v};
      memcpy(out0 + 4 * p, a, 4);
      memcpy(out1 + 4 * p, c, 4);
   }
}

// Gives the same bytes as the scalar routine. With SSE2 and 37 pairs, two vector passes cover 32
// and the scalar call does the last 5; without SSE2, p stays 0 and the scalar call does them all.
void NV12ToYUY2Rows(const uint8_t *luma0, const uint8_t *luma1, const uint8_t *uv, uint8_t *out0,
                    uint8_t *out1, size_t pairs)
{
   size_t p = 0;
#if defined(__SSE2__)
   // 16 pairs at a time: interleaving the luma bytes with the (U, V) bytes
   // gives Y0 U Y1 V directly.
   for (; p + 16 <= pairs; p += 16) {
      // Sixteen pairs use 32 chroma bytes and 32 luma bytes per row, so each takes two 16-byte
      // loads and each output row takes four stores. The chroma is loaded once and used for both
      // rows.
      const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(uv + 2 * p));
      const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(uv + 2 * p + 16));
      const uint8_t *rows[2] = {luma0, luma1};
      uint8_t *outs[2] = {out0, out1};
      for (int r = 0; r < 2; r++) {
         const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + 2 * p));
         const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + 2 * p + 16));
         auto *o = reinterpret_cast<__m128i *>(outs[r] + 4 * p);
         // Luma must be the first operand: interleaving Y0 Y1 with U V gives Y0 U Y1 V, while
         // swapping the operands would give the UYVY order.
         _mm_storeu_si128(o + 0, _mm_unpacklo_epi8(l0, c0));
         _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(l0, c0));
         _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(l1, c1));
         _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(l1, c1));
      }
   }
#endif
   // Each pointer moves by its own size per pair: 2 bytes of luma, 2 of chroma and 4 of output.
   NV12ToYUY2RowsScalar(luma0 + 2 * p, luma1 + 2 * p, uv + 2 * p, out0 + 4 * p, out1 + 4 * p,
                        pairs - p);
}

namespace {

// Planar rows (y, y + 1) to packed rows: both get the chroma of the 2 x 2 block.
void PlanarToPackedRows(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t sx,
                        uint32_t sy, uint32_t dx, uint32_t dy, uint32_t pairs)
{
   const SDrawYUVPointers p =
      SDraw_GetYUVPointers(src->format, src->data, src->rowPitch, src->height, sx, sy);
   const uint8_t *luma0 = p.y;
   // The second luma row is read unconditionally, so the caller must have two rows left.
   // SVGA3dBlt_PlanarSwizzle_Slice ensures this by looping only while i + 1 < b.h.
   const uint8_t *luma1 = p.y + src->rowPitch;
   uint8_t *out0 = At(dst, size_t(dx / 2) * 4, dy);
   uint8_t *out1 = At(dst, size_t(dx / 2) * 4, size_t(dy) + 1);
   // The direct interleave works for this combination only, since NV12 chroma is already stored as
   // U, V, the order in which YUY2 needs it. The other combinations use the table-driven loop
   // below.
   if (src->format == SVGA3D_NV12 && dst->format == SVGA3D_YUY2) {
      NV12ToYUY2Rows(luma0, luma1, p.u, out0, out1, pairs);
      return;
   }
   const PackedOrder &o = OrderOf(dst->format);
   const bool nv12 = src->format == SVGA3D_NV12;
   for (uint32_t k = 0; k < pairs; k++) {
      // NV12 keeps both samples in one plane, at 2k and 2k + 1 from p.u, and p.v is not used. YV12
      // has a plane for each, both indexed by k.
      const uint8_t u = nv12 ? p.u[2 * k] : p.u[k];
      const uint8_t v = nv12 ? p.u[2 * k + 1] : p.v[k];
      uint8_t *outs[2] = {out0 + 4 * size_t(k), out1 + 4 * size_t(k)};
      const uint8_t *rows[2] = {luma0, luma1};
      for (int r = 0; r < 2; r++) {
         outs[r][o.y0] = rows[r][2 * size_t(k)];
         outs[r][o.y1] = rows[r][2 * size_t(k) + 1];
         outs[r][o.u] = u;
         outs[r][o.v] = v;
      }
   }
}

// Packed rows to planar rows: both luma rows, and the chroma of each row into
// the same chroma position, so that the lower row's chroma is kept.
void PackedToPlanarRows(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint32_t sx,
                        uint32_t sy, uint32_t dx, uint32_t dy, uint32_t pairs)
{
   const SDrawYUVPointers p =
      SDraw_GetYUVPointers(dst->format, dst->data, dst->rowPitch, dst->height, dx, dy);
   const PackedOrder &o = OrderOf(src->format);
   const bool nv12 = dst->format == SVGA3D_NV12;
   // The order of the rows matters: r = 1 overwrites the chroma written by r = 0. Running them the
   // other way round would keep the upper row's chroma.
   for (int r = 0; r < 2; r++) {
      const uint8_t *in = At(src, size_t(sx / 2) * 4, size_t(sy) + r);
      uint8_t *luma = p.y + size_t(r) * dst->rowPitch;
      for (uint32_t k = 0; k < pairs; k++, in += 4) {
         luma[2 * size_t(k)] = in[o.y0];
         luma[2 * size_t(k) + 1] = in[o.y1];
         if (nv12) {
            p.u[2 * size_t(k)] = in[o.u];
            p.u[2 * size_t(k) + 1] = in[o.v];
         } else {
            p.u[k] = in[o.u];
            p.v[k] = in[o.v];
         }
      }
   }
}

}  // namespace

void SVGA3dBlt_YUY2ToXRGB8_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                 const SVGA3dBltBox *b)
{
   // The byte order is looked up from src->format, so YUY2 and UYVY share one routine.
   PackedToXRGB(src, dst, b);
}

void SVGA3dBlt_UYVYToXRGB8_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                 const SVGA3dBltBox *b)
{
   PackedToXRGB(src, dst, b);
}

void SVGA3dBlt_YV12ToXRGB8_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                 const SVGA3dBltBox *b)
{
   const uint32_t packedPitch = SVGA3dSurface_CalculatePitch(Desc(src), {src->width, src->height, 1});
   // The loop below works out the plane addresses itself from pitch and height, so it takes only a
   // whole source image with the computed pitch. Any other box goes to the generic path. The
   // destination may start at any x and y.
   if (src->rowPitch != packedPitch || b->srcx != 0 || b->srcy != 0 || b->w != src->width ||
       b->h != src->height) {
      SVGA3dBlt_GenericBlock_Slice(src, dst, b);
      return;
   }
   const uint8_t *base = static_cast<const uint8_t *>(src->data);
   const size_t pitch = src->rowPitch;
   // The V plane follows the luma rows, and U follows height / 2 rows of pitch / 2 bytes. With
   // pitch 8 and height 4, V starts at byte 32 and U at 32 + 4 * 2 = 40.
   const uint8_t *vRow = base + pitch * src->height;
   const uint8_t *uRow = vRow + (pitch / 2) * (src->height / 2);
   for (uint32_t r = 0; r < b->h; r++) {
      const uint8_t *luma = base + r * pitch;
      uint8_t *d = At(dst, size_t(b->x) * 4, size_t(b->y) + r);
      uint32_t j = 0;
      for (; j + 1 < b->w; j += 2) {
         const uint8_t u = uRow[j / 2], v = vRow[j / 2];
         Store32(d + 4 * size_t(j), YUVToXRGB(luma[j], u, v));
         Store32(d + 4 * size_t(j) + 4, YUVToXRGB(luma[j + 1], u, v));
      }
      // An odd width leaves one texel, which takes the chroma sample at j / 2 with no right-hand
      // neighbour to share it.
      if (j < b->w) {
         Store32(d + 4 * size_t(j), YUVToXRGB(luma[j], uRow[j / 2], vRow[j / 2]));
      }
      // The chroma pointers advance only after odd rows, so rows 0 and 1 share chroma row 0 and
      // rows 2 and 3 share row 1.
      if (r & 1) {
         uRow += pitch / 2;
         vRow += pitch / 2;
      }
   }
}

void SVGA3dBlt_YV12ToNV12_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dBltBox *b)
{
   PlanarToPlanar(src, dst, b);
}

void SVGA3dBlt_NV12ToYV12_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dBltBox *b)
{
   PlanarToPlanar(src, dst, b);
}

void SVGA3dBlt_PlanarCopy_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dBltBox *b)
{
   // The views let the copy run as plain byte blits, one per part. The split is computed from the
   // original format and sizes, not from the views, and it must yield no more than the five parts
   // the array holds.
   const SVGA3dBltImage sv = PlanarByteView(src), dv = PlanarByteView(dst);
   SVGA3dBltBox parts[5];
   const uint32_t n = SVGA3dSurface_SplitPlanarCopyBox(src->format, {src->width, src->height, 1},
                                                       {dst->width, dst->height, 1}, *b, parts);
   for (uint32_t i = 0; i < n; i++) {
      SVGA3dBlt_Image(&sv, &dv, &parts[i]);
   }
}

void SVGA3dBlt_PlanarSwizzle_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                   const SVGA3dBltBox *box)
{
   SVGA3dBltBox b;
   // Chroma covers 2 x 2 texels, so the box is first widened to such blocks in a local copy. If
   // the widening fails or fewer than two rows remain, nothing is written.
   if (!WidenToBlocks(src, dst, {2, 2, 1}, *box, &b) || b.h < 2) {
      return;
   }
   // The source format alone picks the direction; a source that is neither NV12 nor YV12 is read
   // as packed.
   const bool fromPlanar = src->format == SVGA3D_NV12 || src->format == SVGA3D_YV12;
   const uint32_t pairs = b.w / 2;
   for (uint32_t i = 0; i + 1 < b.h; i += 2) {
      if (fromPlanar) {
         PlanarToPackedRows(src, dst, b.srcx, b.srcy + i, b.x, b.y + i, pairs);
      } else {
         PackedToPlanarRows(src, dst, b.srcx, b.srcy + i, b.x, b.y + i, pairs);
      }
   }
}

void SVGA3dBlt_VideoSwizzle_Slice(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dBltBox *box)
{
   SVGA3dBltBox b;
   // Packed chroma is shared only between horizontal neighbours, so the blocks are 2 x 1 and each
   // row is converted alone.
   if (!WidenToBlocks(src, dst, {2, 1, 1}, *box, &b)) {
      return;
   }
   const uint32_t pairs = b.w / 2;
   for (uint32_t i = 0; i < b.h; i++) {
      const uint8_t *s = At(src, size_t(b.srcx / 2) * 4, size_t(b.srcy) + i);
      uint8_t *d = At(dst, size_t(b.x / 2) * 4, size_t(b.y) + i);
      for (uint32_t k = 0; k < pairs; k++) {
         const uint32_t w = Load32(s + 4 * size_t(k));
         // Swapping the two bytes in each 16-bit half turns U Y0 V Y1 into Y0 U Y1 V and back
         // again, so no direction test is needed. For example, 0x44332211 becomes 0x33441122.
         Store32(d + 4 * size_t(k), (w & 0xFF00FF00u) >> 8 | (w & 0x00FF00FFu) << 8);
      }
   }
}

}  // namespace svgablt
