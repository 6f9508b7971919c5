// Typeless mapping, compatibility predicates and planar splits.
#include <gtest/gtest.h>

#include <vector>

#include "lib/svga/svga3dSurface.h"

namespace {

// Checks how the surface library relates formats and surfaces to one another and how it cuts boxes
// of planar YUV images into byte boxes. The first tests run tables of format pairs or surface
// shapes through the predicates, then check mip chains, byte boxes and texel pages. The planar
// tests paint the boxes returned by a split into a byte buffer and compare it with a buffer built
// texel by texel, so a wrong split cannot confirm itself. D indexes the descriptor table directly,
// so its argument must be below SVGA3D_FORMAT_COUNT.
const SVGA3dFormatDesc *D(uint32_t f) { return &SVGA3dFormatDescTable[f]; }

TEST(SVGA3dSurfaceCompat, TypelessToTyped)
{
   struct Case {
      uint32_t in;
      bool depth;
      uint32_t want;
   };
   // The depth flag matters where one layout has both a colour and a depth reading: R32 becomes
   // R32_FLOAT or D32_FLOAT, and R16 becomes R16_UNORM or D16_UNORM. R24G8 gives the depth-stencil
   // format with either flag, and R16G16B16A16 gives UNORM even when depth is asked for. Ids that
   // are already typed, and id 0, come back unchanged.
   const Case cases[] = {
      {SVGA3D_R11G11B10_TYPELESS, false, SVGA3D_R11G11B10_TYPELESS},
      {SVGA3D_R24G8_TYPELESS, false, SVGA3D_D24_UNORM_S8_UINT},
      {SVGA3D_R24G8_TYPELESS, true, SVGA3D_D24_UNORM_S8_UINT},
      {SVGA3D_R32G8X24_TYPELESS, false, SVGA3D_D32_FLOAT_S8X24_UINT},
      {SVGA3D_R32_TYPELESS, false, SVGA3D_R32_FLOAT},
      {SVGA3D_R32_TYPELESS, true, SVGA3D_D32_FLOAT},
      {SVGA3D_R16_TYPELESS, false, SVGA3D_R16_UNORM},
      {SVGA3D_R16_TYPELESS, true, SVGA3D_D16_UNORM},
      {SVGA3D_R16G16B16A16_TYPELESS, true, SVGA3D_R16G16B16A16_UNORM},
      {SVGA3D_BC4_TYPELESS, false, SVGA3D_BC4_UNORM},
      {SVGA3D_BC6H_TYPELESS, false, SVGA3D_BC6H_UF16},
      {SVGA3D_BC7_TYPELESS, false, SVGA3D_BC7_UNORM},
      {SVGA3D_B8G8R8X8_TYPELESS, false, SVGA3D_B8G8R8X8_UNORM},
      {SVGA3D_R8G8B8A8_UNORM, true, SVGA3D_R8G8B8A8_UNORM},
      {0, false, 0},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_TypelessToTyped(c.in, c.depth), c.want) << "format " << c.in;
   }
   // Every typeless format but R11G11B10 maps to a typed member of the same layout.
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      // R11G11B10_TYPELESS has to be skipped because it maps to itself, so the check for a typed
      // result would fail on it.
      if (!(D(f)->blockDesc & SVGA3D_FMTDESC_TYPELESS) || f == SVGA3D_R11G11B10_TYPELESS) {
         continue;
      }
      const uint32_t t = SVGA3dSurface_TypelessToTyped(f, false);
      EXPECT_FALSE(D(t)->blockDesc & SVGA3D_FMTDESC_TYPELESS) << "format " << f;
      // The layout check matters as much as the typed check, since a result with another block
      // size would make later size and offset calculations disagree with the stored data.
      EXPECT_TRUE(SVGA3dSurface_SameBlockLayout(D(f), D(t))) << "format " << f;
   }
}

// Two format ids and the expected answer, shared by the predicate tests below.
struct PairCase {
   uint32_t a, b;
   bool want;
};

TEST(SVGA3dSurfaceCompat, IsBitCompatible)
{
   // Bit compatibility is about layout and channel order, not about how values are read: R8G8B8A8
   // UNORM and UINT match, while R8G8B8A8 and B8G8R8A8 do not. Equal size is not enough either, as
   // R32_FLOAT and R16G16_FLOAT both have 32 bits and are refused. DXT1 and BC1_UNORM count as the
   // same layout.
   const PairCase cases[] = {
      {SVGA3D_R32G8X24_TYPELESS, SVGA3D_X32_G8X24_UINT, true},
      {SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT, true},
      {SVGA3D_R24G8_TYPELESS, SVGA3D_R32G8X24_TYPELESS, false},
      {SVGA3D_NV12, SVGA3D_NV12, true},
      {SVGA3D_NV12, SVGA3D_YV12, false},
      {SVGA3D_FORMAT_DEAD2, SVGA3D_A8R8G8B8, false},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, true},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, false},
      {SVGA3D_BC1_UNORM, SVGA3D_BC4_UNORM, false},
      {SVGA3D_DXT1, SVGA3D_BC1_UNORM, true},
      {SVGA3D_R32_FLOAT, SVGA3D_R16G16_FLOAT, false},
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dSurface_IsBitCompatible(D(c.a), D(c.b)), c.want) << c.a << " " << c.b;
      // The swapped call proves that the answer does not depend on argument order.
      EXPECT_EQ(SVGA3dSurface_IsBitCompatible(D(c.b), D(c.a)), c.want) << c.b << " " << c.a;
   }
}

TEST(SVGA3dSurfaceCompat, IsCopyCompatible)
{
   // Copying follows different rules from bit compatibility. UNORM pairs with UINT and SNORM with
   // SINT, but UINT does not pair with SINT, nor a typeless format with its typed member.
   // BC1_UNORM and DXT1 fail here although they pass the bit test above.
   const PairCase cases[] = {
      {SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB, false},
      {SVGA3D_R16_UNORM, SVGA3D_R16_UINT, true},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, true},
      {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, false},
      {SVGA3D_R16_SNORM, SVGA3D_R16_SINT, true},
      {SVGA3D_R16_UINT, SVGA3D_R16_SINT, false},
      {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, false},
      {SVGA3D_BC1_UNORM, SVGA3D_DXT1, false},
      {SVGA3D_BUFFER, SVGA3D_BUFFER, true},
      {SVGA3D_V8U8, SVGA3D_R8G8_SNORM, false},
      {SVGA3D_R32_FLOAT, SVGA3D_R32_FLOAT, true},
      {SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, false},
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dSurface_IsCopyCompatible(c.a, c.b), c.want) << c.a << " " << c.b;
      EXPECT_EQ(SVGA3dSurface_IsCopyCompatible(c.b, c.a), c.want) << c.b << " " << c.a;
   }
}

TEST(SVGA3dSurfaceCompat, FamilyAndViewPredicates)
{
   // A compressed block is matched with one uncompressed texel of the same size: BC2 and BC3 go
   // with 128-bit formats, BC1 and BC4 with 64-bit ones. A BC5 block takes 16 bytes, so it fails
   // against the 8-byte R16G16B16A16. Two equal ids are not a family pair, and D32_FLOAT is
   // refused where R32_FLOAT and R32_UINT pass.
   const PairCase family[] = {
      {SVGA3D_R32G32B32A32_UINT, SVGA3D_BC2_UNORM, true},
      {SVGA3D_BC3_UNORM_SRGB, SVGA3D_R32G32B32A32_FLOAT, true},
      {SVGA3D_R16G16B16A16_FLOAT, SVGA3D_BC1_UNORM, true},
      {SVGA3D_R32G32_SINT, SVGA3D_BC4_SNORM, true},
      {SVGA3D_R32_UINT, SVGA3D_R9G9B9E5_SHAREDEXP, true},
      {SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R32_FLOAT, true},
      {SVGA3D_D32_FLOAT, SVGA3D_R9G9B9E5_SHAREDEXP, false},
      {SVGA3D_ATI1, SVGA3D_R32G32_UINT, false},
      {SVGA3D_BC5_UNORM, SVGA3D_R16G16B16A16_UNORM, false},
      {SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM, false},
      {0, 0, false},
   };
   for (const PairCase &c : family) {
      // These pairs are tried in the listed order alone; the table makes no statement about the
      // swapped call.
      EXPECT_EQ(SVGA3dSurface_IsFamilySizeCompatible(c.a, c.b), c.want) << c.a << " " << c.b;
   }
   // A view may change how values are read within one layout, for example UNORM to its SRGB form
   // or typeless to SINT. It may not cross from a compressed format to an uncompressed one, so
   // BC1_TYPELESS with R16G16B16A16_UINT fails even though the block and the texel are both 8
   // bytes.
   const PairCase view[] = {
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, true},
      {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_SINT, true},
      {SVGA3D_BUFFER, SVGA3D_R8_UINT, false},
      {SVGA3D_BUFFER, SVGA3D_BUFFER, true},
      {SVGA3D_NV12, SVGA3D_NV12, true},
      {SVGA3D_YUY2, SVGA3D_UYVY, false},
      {SVGA3D_V8U8, SVGA3D_R8G8_SNORM, false},
      {SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM_SRGB, true},
      {SVGA3D_BC1_TYPELESS, SVGA3D_R16G16B16A16_UINT, false},
      {SVGA3D_R32_FLOAT, SVGA3D_R16G16_FLOAT, false},
   };
   for (const PairCase &c : view) {
      EXPECT_EQ(SVGA3dSurface_IsViewCompatible(c.a, c.b), c.want) << c.a << " " << c.b;
   }
}

TEST(SVGA3dSurfaceCompat, DimensionClassAndSurfacePredicates)
{
   const SVGA3dSurfaceShape tex2d = {0, SVGA3D_R8G8B8A8_UNORM, {16, 16, 1}};
   // This shape has no volume flag but a depth of 4, while vol below has the flag and a depth of
   // 1. Both must land in the same dimension class, so either sign is enough to make a surface
   // three-dimensional.
   const SVGA3dSurfaceShape tex3d = {0, SVGA3D_R8G8B8A8_UNORM, {16, 16, 4}};
   const SVGA3dSurfaceShape vol = {SVGA3D_SURFACE_VOLUME, SVGA3D_R8G8B8A8_UINT, {16, 16, 1}};
   const SVGA3dSurfaceShape tex1d = {SVGA3D_SURFACE_1D, SVGA3D_R8G8B8A8_UNORM, {16, 1, 1}};
   const SVGA3dSurfaceShape buf = {0, SVGA3D_BUFFER, {64, 1, 1}};
   // The mipmap flag leaves the dimension class alone, yet it blocks the compressed copy and the
   // surface view checked further down.
   const SVGA3dSurfaceShape autoMip = {SVGA3D_SURFACE_AUTOGENMIPMAPS, SVGA3D_R8G8B8A8_UINT, {16, 16, 1}};
   // 64x64 texels of BC2 are 16x16 blocks, which is the extent of rgba32, so one block lines up
   // with one texel.
   const SVGA3dSurfaceShape bc2 = {0, SVGA3D_BC2_UNORM, {64, 64, 1}};
   const SVGA3dSurfaceShape rgba32 = {0, SVGA3D_R32G32B32A32_UINT, {16, 16, 1}};
   EXPECT_TRUE(SVGA3dSurface_SameDimensionClass(tex3d, vol));
   EXPECT_TRUE(SVGA3dSurface_SameDimensionClass(buf, buf));
   EXPECT_TRUE(SVGA3dSurface_SameDimensionClass(tex1d, tex1d));
   EXPECT_TRUE(SVGA3dSurface_SameDimensionClass(tex2d, autoMip));
   EXPECT_FALSE(SVGA3dSurface_SameDimensionClass(tex2d, tex3d));
   EXPECT_FALSE(SVGA3dSurface_SameDimensionClass(tex2d, tex1d));
   EXPECT_FALSE(SVGA3dSurface_SameDimensionClass(tex2d, buf));

   EXPECT_TRUE(SVGA3dSurface_IsCompressedCopyCompatible(bc2, rgba32));
   // The formats and the width and height still fit; the second slice is the difference that must
   // cause the refusal.
   EXPECT_FALSE(SVGA3dSurface_IsCompressedCopyCompatible(bc2, {0, SVGA3D_R32G32B32A32_UINT, {16, 16, 2}}));
   EXPECT_FALSE(SVGA3dSurface_IsCompressedCopyCompatible(
      bc2, {SVGA3D_SURFACE_AUTOGENMIPMAPS, SVGA3D_R32G32B32A32_UINT, {16, 16, 1}}));

   EXPECT_TRUE(SVGA3dSurface_IsSurfaceViewCompatible(tex2d, {0, SVGA3D_R8G8B8A8_UINT, {16, 16, 1}}));
   EXPECT_FALSE(SVGA3dSurface_IsSurfaceViewCompatible(tex2d, autoMip));
   // The formats alone would allow this view, so the refusal comes from the volume flag on the
   // second surface.
   EXPECT_FALSE(SVGA3dSurface_IsSurfaceViewCompatible(tex2d, vol));

   const SVGA3dSurfaceShape typeless = {0, SVGA3D_R8G8B8A8_TYPELESS, {16, 16, 1}};
   EXPECT_TRUE(SVGA3dSurface_IsCopyThroughViewSupported(typeless, tex2d, SVGA3D_R8G8B8A8_UNORM));
   // UNORM and UINT are copy compatible in the table above, but a UINT view onto a UNORM
   // destination is still refused.
   EXPECT_FALSE(SVGA3dSurface_IsCopyThroughViewSupported(typeless, tex2d, SVGA3D_R8G8B8A8_UINT));
   EXPECT_FALSE(SVGA3dSurface_IsCopyThroughViewSupported(typeless, tex2d, SVGA3D_R8G8B8A8_TYPELESS));
   EXPECT_FALSE(SVGA3dSurface_IsCopyThroughViewSupported(typeless, buf, SVGA3D_R8G8B8A8_UNORM));
   // Id 154 lies just past the last format, so it must be rejected before any table lookup.
   EXPECT_FALSE(SVGA3dSurface_IsCopyThroughViewSupported(typeless, tex2d, 154));
   EXPECT_FALSE(SVGA3dSurface_IsCopyThroughViewSupported(typeless, tex2d, SVGA3D_D32_FLOAT));
}

TEST(SVGA3dSurfaceCompat, ChannelMasksAndMipChains)
{
   // NV12 and LUMINANCE8 count as having the same channels as formats with an unused X channel,
   // whereas A8R8G8B8 differs from X8R8G8B8 by its alpha.
   EXPECT_TRUE(SVGA3dSurface_SameChannelMask(SVGA3D_NV12, SVGA3D_X8R8G8B8));
   EXPECT_FALSE(SVGA3dSurface_SameChannelMask(SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8));
   EXPECT_TRUE(SVGA3dSurface_SameChannelMask(SVGA3D_LUMINANCE8, SVGA3D_B8G8R8X8_UNORM));

   // Extents halve per level and stop at 1, so height goes 4, 2, 1, 1. A chain may end early, as
   // the call with two levels shows, but a chain of zero levels is not consistent.
   const SVGA3dSize chain[] = {{8, 4, 1}, {4, 2, 1}, {2, 1, 1}, {1, 1, 1}};
   EXPECT_TRUE(SVGA3dSurface_IsMipChainConsistent(chain, 4, false));
   EXPECT_TRUE(SVGA3dSurface_IsMipChainConsistent(chain, 2, false));
   EXPECT_FALSE(SVGA3dSurface_IsMipChainConsistent(chain, 0, false));
   // Nothing may follow the 1x1x1 level, even though clamping would give the same extent again.
   const SVGA3dSize tooMany[] = {{2, 1, 1}, {1, 1, 1}, {1, 1, 1}};
   EXPECT_FALSE(SVGA3dSurface_IsMipChainConsistent(tooMany, 3, false));
   const SVGA3dSize broken[] = {{8, 4, 1}, {4, 4, 1}};
   EXPECT_FALSE(SVGA3dSurface_IsMipChainConsistent(broken, 2, false));
   std::vector<SVGA3dSize> cube;
   // Cube images are stored face by face with the mips of a face together, and the count passed
   // below is levels per face, not the length of the array.
   for (int f = 0; f < 6; f++) {
      cube.push_back({4, 4, 1});
      cube.push_back({2, 2, 1});
   }
   EXPECT_TRUE(SVGA3dSurface_IsMipChainConsistent(cube.data(), 2, true));
   // Index 11 is level 1 of the last face (5 * 2 + 1), so this fails unless all six faces are
   // examined.
   cube[11] = {1, 1, 1};
   EXPECT_FALSE(SVGA3dSurface_IsMipChainConsistent(cube.data(), 2, true));
}

TEST(SVGA3dSurfaceCompat, ByteBoxesAndTexelPages)
{
   // A DXT1 block covers 4x4 texels in 8 bytes. x = 4 is block 1 and so byte 8, a width of 8 is
   // two blocks or 16 bytes, and y = 8 with height 4 becomes block row 2 with one row.
   const SVGA3dBox dxt = SVGA3dSurface_BoxToBytes(SVGA3D_DXT1, {4, 8, 0, 8, 4, 1});
   EXPECT_EQ(dxt.x, 8u);
   EXPECT_EQ(dxt.w, 16u);
   EXPECT_EQ(dxt.y, 2u);
   EXPECT_EQ(dxt.h, 1u);
   const SVGA3dBox back = SVGA3dSurface_BoxFromBytes(SVGA3D_DXT1, dxt);
   EXPECT_EQ(back.x, 4u);
   EXPECT_EQ(back.w, 8u);
   EXPECT_EQ(back.h, 4u);
   // The box passes through bytes: x = 1 at 4 bytes per texel is byte 4, which is texel 2 at 2
   // bytes, and width 3 becomes 12 bytes or 6 texels. Rows stay as they are.
   const SVGA3dBox conv = SVGA3dSurface_ConvertBox(SVGA3D_A8R8G8B8, {1, 2, 0, 3, 4, 1}, SVGA3D_R16_UINT);
   EXPECT_EQ(conv.x, 2u);
   EXPECT_EQ(conv.w, 6u);
   EXPECT_EQ(SVGA3dSurface_BoxFromBytes(SVGA3D_FORMAT_INVALID, {1, 1, 1, 1, 1, 1}).w, 0u);
   const SVGA3dBltImage img = {SVGA3D_A8R8G8B8, 5, 3, 2, 20, 60, nullptr};
   const SVGA3dBltImage bytes = SVGA3dSurface_ImageAsBytes(img);
   EXPECT_EQ(bytes.format, uint32_t(SVGA3D_R8_UINT));
   EXPECT_EQ(bytes.width, 20u);
   EXPECT_EQ(bytes.height, 3u);
   EXPECT_EQ(bytes.slicePitch, 60u);

   uint32_t page = 0, offset = 0;
   // 1024x1024 A8R8G8B8: row pitch 4096, so row 3 column 5 is page 3, offset 20.
   SVGA3dSurface_GetTexelPage(SVGA3D_A8R8G8B8, {1024, 1024, 1}, 0, 1, 1, 0, 0, 0, 0, 5, 3, 0, &page,
                              &offset);
   EXPECT_EQ(page, 3u);
   EXPECT_EQ(offset, 20u);
   // Format 200 does not exist. The expected page is 0xFFFFFFFF >> 12, the page of a saturated
   // offset.
   SVGA3dSurface_GetTexelPage(200, {1024, 1024, 1}, 0, 1, 1, 0, 0, 0, 0, 5, 3, 0, &page, &offset);
   EXPECT_EQ(page, 0xFFFFFu);
}

// Planar splits: paint the returned boxes into a byte view and compare with
// the bytes that the planar layout assigns to the texels of the box.
using ByteView = std::vector<uint8_t>;

void Paint(ByteView &view, uint32_t pitch, const SVGA3dBox &b)
{
   for (uint32_t y = b.y; y < b.y + b.h; y++) {
      for (uint32_t x = b.x; x < b.x + b.w; x++) {
         // Counting instead of setting makes a byte covered by two boxes end at 2, which then
         // differs from the expected 1. The checked access throws if a box leaves the buffer.
         view.at(size_t(y) * pitch + x)++;
      }
   }
}

ByteView Expected(uint32_t format, const SVGA3dSize &s, const SVGA3dBox &b)
{
   // The luma plane takes width * height bytes and the chroma data half as much again; for 16x12
   // that is 12 + 6 rows of 16 bytes.
   ByteView v(size_t(s.width) * s.height * 3 / 2, 0);
   for (uint32_t y = b.y; y < b.y + b.h; y++) {
      for (uint32_t x = b.x; x < b.x + b.w; x++) {
         // Bytes are set, not counted, because up to four luma texels share the same chroma bytes.
         v.at(size_t(y) * s.width + x) = 1;
         if (format == SVGA3D_NV12) {
            const size_t row = s.height + y / 2;
            // NV12 keeps both chroma values side by side, so a texel at an odd x still needs the
            // whole pair.
            v.at(row * s.width + (x & ~1u)) = 1;
            v.at(row * s.width + (x | 1u)) = 1;
         } else {
            for (uint32_t plane = 0; plane < 2; plane++) {
               // Chroma rows are half a pitch wide and numbered through both planes. For 16x12,
               // plane 1 starts at row 6. Row k sits in buffer row height + k / 2, and an odd k
               // uses the right half: k = 1 is row 12 from byte 8, k = 2 is row 13 from byte 0.
               const uint32_t k = plane * s.height / 2 + y / 2;
               const size_t row = s.height + k / 2;
               v.at(row * s.width + ((k & 1) ? s.width / 2 : 0) + x / 2) = 1;
            }
         }
      }
   }
   return v;
}

TEST(SVGA3dSurfacePlanar, SplitBoxCoversTheLayout)
{
   struct Case {
      uint32_t format;
      SVGA3dBox box;
      uint32_t boxes;
   };
   const SVGA3dSize size = {16, 12, 1};
   // NV12 needs one luma and one chroma box. YV12 needs one luma box and, for each plane, one box
   // per parity of chroma row present, since even rows lie in the left half and odd rows in the
   // right. One chroma row therefore gives 3 boxes and several give 5, the capacity of out.
   const Case cases[] = {
      {SVGA3D_NV12, {0, 0, 0, 16, 12, 1}, 2},
      {SVGA3D_NV12, {2, 4, 0, 5, 3, 1}, 2},
      {SVGA3D_YV12, {0, 0, 0, 16, 12, 1}, 5},
      {SVGA3D_YV12, {4, 4, 0, 6, 2, 1}, 3},   // one chroma row (even)
      {SVGA3D_YV12, {4, 2, 0, 6, 2, 1}, 3},   // one chroma row (odd)
      {SVGA3D_YV12, {2, 2, 0, 8, 6, 1}, 5},   // starts at an odd chroma row
      {SVGA3D_YV12, {0, 4, 0, 4, 5, 1}, 5},   // starts at an even chroma row
   };
   for (const Case &c : cases) {
      SVGA3dBox out[5];
      const uint32_t n = SVGA3dSurface_SplitPlanarBox(c.format, size, c.box, out);
      EXPECT_EQ(n, c.boxes) << "format " << c.format << " y " << c.box.y;
      ByteView painted(size_t(size.width) * size.height * 3 / 2, 0);
      for (uint32_t i = 0; i < n; i++) {
         Paint(painted, size.width, out[i]);
      }
      EXPECT_EQ(painted, Expected(c.format, size, c.box)) << "format " << c.format << " y " << c.box.y;
   }
}

TEST(SVGA3dSurfacePlanar, OddChromaRowGroupComesFirst)
{
   SVGA3dBox out[5];
   // The box covers luma rows 2 to 5, hence chroma rows 1 and 2. Entry 0 is the luma box, so the
   // plane 0 groups start at entry 1.
   ASSERT_EQ(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, {16, 12, 1}, {0, 2, 0, 16, 4, 1}, out), 5u);
   // Chroma rows 1 and 2 of plane 0: half row 1 (odd, x offset 8) first.
   EXPECT_EQ(out[1].x, 8u);
   EXPECT_EQ(out[1].y, 12u);
   EXPECT_EQ(out[2].x, 0u);
   EXPECT_EQ(out[2].y, 13u);
}

TEST(SVGA3dSurfacePlanar, SplitCopyBox)
{
   SVGA3dBltBox out[5];
   // With equal sizes and a full box the two planes form one block of bytes, so a single box of 12
   // + 6 = 18 rows replaces the split.
   ASSERT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_NV12, {16, 12, 1}, {16, 12, 1},
                                              {0, 0, 0, 16, 12, 1, 0, 0, 0}, out),
             1u);
   EXPECT_EQ(out[0].h, 18u);
   EXPECT_EQ(out[0].w, 16u);
   ASSERT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_YV12, {16, 12, 1}, {32, 12, 1},
                                              {8, 4, 0, 8, 4, 1, 0, 0, 0}, out),
             5u);
   EXPECT_EQ(out[0].x, 8u);
   EXPECT_EQ(out[0].srcx, 0u);
   EXPECT_EQ(out[1].srcy, 12u);
   EXPECT_EQ(out[1].y, 12u + 1);  // destination chroma row 2 of 32x12
   EXPECT_EQ(out[1].x, 4u);
}

TEST(SVGA3dSurfacePlanarDeathTest, OtherFormatsStop)
{
   SVGA3dBox out[5];
   // A format without separate planes stops the program instead of returning zero boxes, so
   // callers must test the format first.
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_YUY2, {4, 4, 1}, {0, 0, 0, 4, 4, 1}, out), "VERIFY");
   SVGA3dBltBox cout[5];
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_A8R8G8B8, {4, 4, 1}, {4, 4, 1},
                                                 {0, 0, 0, 4, 4, 1, 0, 0, 0}, cout),
                "VERIFY");
}

}  // namespace
