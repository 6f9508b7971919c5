// Size and offset helpers: the documented edge cases and a randomized
// comparison with an exact reference that saturates once at the end.
#include <gtest/gtest.h>

#include <random>

#include "lib/svga/svga3dSurface.h"

namespace {

// Tests the helpers that compute sizes, pitches and offsets of surfaces in 32 bits, where a result
// too large to represent must become 0xFFFFFFFF instead of wrapping. A table of worked cases comes
// first, then format ids out of range, then random inputs. The random test compares the helpers
// with a second implementation, the Ref functions, which build up from one image to a mip chain, a
// face array and an offset in 128-bit integers and apply Sat to the finished value.
constexpr uint32_t kSat = 0xFFFFFFFFu;

const SVGA3dFormatDesc *D(uint32_t f) { return &SVGA3dFormatDescTable[f]; }

struct SizeCase {
   const char *what;
   uint32_t got;
   uint32_t want;
};

TEST(SVGA3dSurfaceSize, EdgeCases)
{
   // The last level of a chain is not padded unless the total is aligned: a 2x2 R8 chain with
   // shift 4 is 16 + 1 = 17 bytes, or 32 with align-total. Faces and samples are padded before
   // they are multiplied, so two faces of 3 bytes take 32. In the backing cases 0xFFFFFFEF + 16
   // reaches 0xFFFFFFFF exactly, while 0xFFFFFFF0 + 16 saturates to the same number. Levels of 32
   // and more must give extent 1, although a 32-bit value cannot be shifted that far in C++.
   const SizeCase cases[] = {
      {"DXT1 pitch at width 5", SVGA3dSurface_CalculatePitch(D(SVGA3D_DXT1), {5, 1, 1}), 16},
      {"NV12 pitch at width 5", SVGA3dSurface_CalculatePitch(D(SVGA3D_NV12), {5, 1, 1}), 6},
      {"NV12 4x4 image", SVGA3dSurface_GetImageSize(D(SVGA3D_NV12), {4, 4, 1}, 0), 24},
      {"NV12 4x4 image ignores depth", SVGA3dSurface_GetImageSize(D(SVGA3D_NV12), {4, 4, 9}, 0), 24},
      {"NV12 slice pitch", SVGA3dSurface_GetSlicePitch(D(SVGA3D_NV12), {4, 4, 1}, 4), 24},
      {"DXT1 8x8x3 image", SVGA3dSurface_GetImageSize(D(SVGA3D_DXT1), {8, 8, 3}, 0), 96},
      {"0 mips with align-total",
       SVGA3dSurface_GetMipChainSize(SVGA3D_R8_UNORM, {2, 2, 1}, 0, 4, true), 0},
      {"2x2 R8 2 mips, shift 4", SVGA3dSurface_GetMipChainSize(SVGA3D_R8_UNORM, {2, 2, 1}, 2, 4, false),
       17},
      {"2x2 R8 2 mips, shift 4, align-total",
       SVGA3dSurface_GetMipChainSize(SVGA3D_R8_UNORM, {2, 2, 1}, 2, 4, true), 32},
      {"product above 32 bits",
       SVGA3dSurface_GetImageSize(D(SVGA3D_R32G32B32A32_FLOAT), {0x10000, 0x10000, 1}, 0), kSat},
      {"sum with a saturated term",
       SVGA3dSurface_GetMipChainSize(SVGA3D_R32G32B32A32_FLOAT, {0x10000, 0x10000, 1}, 3, 0, false),
       kSat},
      {"saturated pitch", SVGA3dSurface_CalculatePitch(D(SVGA3D_R32G32B32A32_FLOAT), {0x10000000, 1, 1}),
       kSat},
      {"auto mips 1x1x1",
       SVGA3dSurface_GetSurfaceSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_AUTOGENMIPMAPS, {1, 1, 1}, 7, 1, 1), 1},
      {"auto mips 256x1x1 (9 levels)",
       SVGA3dSurface_GetSurfaceSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_AUTOGENMIPMAPS, {256, 1, 1}, 1, 1, 1),
       256 + 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1},
      {"no auto mips ignores flag 0x400",
       SVGA3dSurface_GetSurfaceSizeNoAutoMip(SVGA3D_R8_UNORM, SVGA3D_SURFACE_AUTOGENMIPMAPS, {256, 1, 1},
                                             1, 1, 1),
       256},
      {"samples used only with bit 32", SVGA3dSurface_GetSurfaceSize(SVGA3D_R8_UNORM, 0, {4, 4, 1}, 1, 1, 4),
       16},
      {"samples with bit 32",
       SVGA3dSurface_GetSurfaceSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_MULTISAMPLE, {4, 4, 1}, 1, 1, 4), 64},
      {"align16 flag", SVGA3dSurface_GetSurfaceSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_ALIGN16, {2, 2, 1}, 2, 1, 1),
       17},
      {"backing +16 for stream output",
       SVGA3dSurface_GetBackingSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, {100, 1, 1}, 1, 1, 1, 0),
       116},
      {"backing 0xFFFFFFF0 with bit 26",
       SVGA3dSurface_GetBackingSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_BIND_STREAM_OUTPUT,
                                    {0xFFFFFFF0, 1, 1}, 1, 1, 1, 0),
       kSat},
      {"backing 0xFFFFFFEF with bit 26",
       SVGA3dSurface_GetBackingSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_BIND_STREAM_OUTPUT,
                                    {0xFFFFFFEF, 1, 1}, 1, 1, 1, 0),
       0xFFFFFFFF},
      {"backing with explicit pitch",
       SVGA3dSurface_GetBackingSize(SVGA3D_R8_UNORM, 0, {4, 4, 2}, 3, 6, 1, 10), 80},
      {"backing with mob pitch ignores mips",
       SVGA3dSurface_GetBackingSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_MOB_PITCH, {4, 4, 1}, 3, 1, 1, 0), 16},
      {"backing ignores auto mips",
       SVGA3dSurface_GetBackingSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_AUTOGENMIPMAPS, {256, 1, 1}, 1, 1, 1, 0),
       256},
      {"two faces aligned", SVGA3dSurface_GetFaceArraySize(SVGA3D_R8_UNORM, {3, 1, 1}, 1, 2, 4, false), 32},
      {"two samples aligned", SVGA3dSurface_GetTotalSize(SVGA3D_R8_UNORM, {3, 1, 1}, 1, 1, 2, 4), 32},
      {"offset of mip 1 face 1",
       SVGA3dSurface_GetImageOffset(SVGA3D_R8_UNORM, {4, 4, 1}, 3, 2, 1, 1, 0, 0), 21 + 16},
      {"offset of sample 1", SVGA3dSurface_GetImageOffset(SVGA3D_R8_UNORM, {4, 4, 1}, 1, 2, 0, 0, 1, 0), 32},
      {"mip level 40 extent", SVGA3dSurface_MipDim(0xFFFFFFFF, 40), 1},
      {"mip level 31 extent", SVGA3dSurface_MipDim(0xFFFFFFFF, 31), 1},
      {"mip level 32 of 2^31", SVGA3dSurface_MipDim(0x80000000, 32), 1},
      {"2^32-1 mips of 1x1 R8",
       SVGA3dSurface_GetMipChainSize(SVGA3D_R8_UNORM, {1, 1, 1}, 0xFFFFFFFF, 0, false), 0xFFFFFFFF},
      {"100 mips of 1x1 R8", SVGA3dSurface_GetMipChainSize(SVGA3D_R8_UNORM, {1, 1, 1}, 100, 0, false), 100},
      {"100 mips of 1x1 R8 shift 4",
       SVGA3dSurface_GetMipChainSize(SVGA3D_R8_UNORM, {1, 1, 1}, 100, 4, false), 99 * 16 + 1},
      {"offset of mip 100 of 1x1 R8",
       SVGA3dSurface_GetImageOffset(SVGA3D_R8_UNORM, {1, 1, 1}, 200, 1, 100, 0, 0, 4), 1600},
      {"bytes per pixel A8R8G8B8", SVGA3dSurface_GetBytesPerPixel(SVGA3D_A8R8G8B8), 4},
      {"bytes per pixel DXT1", SVGA3dSurface_GetBytesPerPixel(SVGA3D_DXT1), 0},
      {"bytes per pixel NV12", SVGA3dSurface_GetBytesPerPixel(SVGA3D_NV12), 0},
      {"bytes per pixel YUY2", SVGA3dSurface_GetBytesPerPixel(SVGA3D_YUY2), 0},
   };
   for (const SizeCase &c : cases) {
      EXPECT_EQ(c.got, c.want) << c.what;
   }
}

TEST(SVGA3dSurfaceSize, FormatIdsOutOfRange)
{
   // The smallest id here is the first one past the table. Sizes and offsets answer with the
   // saturated value, so a failed lookup looks too big, never small enough to allocate. Bytes per
   // pixel gives 0, and the typeless mapping returns the id unchanged.
   for (uint32_t f : {154u, 155u, 0x80000000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, {4, 4, 1}, 1, 0, false), kSat);
      EXPECT_EQ(SVGA3dSurface_GetFaceArraySize(f, {4, 4, 1}, 1, 1, 0, false), kSat);
      EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, {4, 4, 1}, 1, 1, 1, 0), kSat);
      EXPECT_EQ(SVGA3dSurface_GetImageOffset(f, {4, 4, 1}, 1, 1, 0, 0, 0, 0), kSat);
      EXPECT_EQ(SVGA3dSurface_GetSurfaceSize(f, 0, {4, 4, 1}, 1, 1, 1), kSat);
      EXPECT_EQ(SVGA3dSurface_GetBackingSize(f, 0, {4, 4, 1}, 1, 1, 1, 0), kSat);
      EXPECT_EQ(SVGA3dSurface_GetBytesPerPixel(f), 0u);
      EXPECT_EQ(SVGA3dSurface_TypelessToTyped(f, true), f);
      // Even an id compared with itself is refused, so validity has to be tested before equality.
      EXPECT_FALSE(SVGA3dSurface_IsCopyCompatible(f, f));
      EXPECT_FALSE(SVGA3dSurface_IsViewCompatible(f, f));
      // The slice pitch starts at 0, so the check below proves that the call stored the saturated
      // value.
      SVGA3dBltImage image = {f, 4, 4, 1, 16, 0, nullptr};
      SVGA3dSurface_SetImageSlicePitch(&image);
      EXPECT_EQ(image.slicePitch, kSat);
   }
}

TEST(SVGA3dSurfaceSize, SetImageSlicePitch)
{
   // The row pitch of 32 is taken from the image, although 8 texels of DXT1 need just 16 bytes.
   // Ten rows of texels are 3 rows of blocks, which gives 96, and the depth of 2 plays no part.
   SVGA3dBltImage image = {SVGA3D_DXT1, 8, 10, 2, 32, 0, nullptr};
   SVGA3dSurface_SetImageSlicePitch(&image);
   EXPECT_EQ(image.slicePitch, 32u * 3);
}

// Exact reference: 128-bit arithmetic, saturated once at the end.
using U128 = unsigned __int128;

uint32_t Sat(U128 v) { return v > kSat ? kSat : uint32_t(v); }
// Rounds up to a multiple of 2^s. A shift of 0 leaves the value unchanged, because the mask is
// then empty.
U128 RefAlign(U128 v, uint32_t s) { return (v + ((U128(1) << s) - 1)) & ~((U128(1) << s) - 1); }
U128 RefCeil(U128 v, U128 d) { return (v + d - 1) / d; }

U128 RefImage(const SVGA3dFormatDesc &d, uint32_t level, const SVGA3dSize &b)
{
   // Extent of one dimension at a level, at least 1 even for an input of 0. Levels from 64 on skip
   // the shift, which C++ leaves undefined for a 64-bit value.
   auto dim = [&](uint32_t v) -> U128 {
      const uint64_t s = level >= 64 ? 0 : (uint64_t(v) >> level);
      return s == 0 ? 1 : s;
   };
   const U128 pitch = RefCeil(dim(b.width), d.blockWidth) * d.pitchBytesPerBlock;
   const U128 rows = RefCeil(dim(b.height), d.blockHeight);
   // For planar formats a block row carries luma and chroma together, and depth is ignored. NV12
   // at 4x4 has a pitch of 4 and 2 block rows, so 4 * 2 * 3 = 24 bytes.
   if (d.blockDesc & SVGA3D_FMTDESC_PLANAR_YUV) {
      return pitch * rows * 3;
   }
   return pitch * rows * RefCeil(dim(b.depth), d.blockDepth);
}

// Sum of align(image i) over levels i < n. Levels from 40 on are all 1x1x1
// and are counted together.
U128 RefAlignedLevels(const SVGA3dFormatDesc &d, const SVGA3dSize &b, uint64_t n, uint32_t s)
{
   U128 sum = 0;
   for (uint64_t i = 0; i < n && i < 40; i++) {
      sum += RefAlign(RefImage(d, uint32_t(i), b), s);
   }
   // Counts reach 2^32 - 1, so the tail is multiplied instead of looped over. This works because a
   // 32-bit extent has been shifted down to 1 long before level 40.
   if (n > 40) {
      sum += U128(n - 40) * RefAlign(RefImage(d, 40, b), s);
   }
   return sum;
}

U128 RefMipChain(const SVGA3dFormatDesc &d, const SVGA3dSize &b, uint64_t n, uint32_t s)
{
   // Without this return n - 1 would wrap around and describe an enormous chain.
   if (n == 0) {
      return 0;
   }
   // All levels but the last are padded, and the last is added at its plain size. Clamping its
   // index to 63 changes nothing, since such levels are 1x1x1, and it keeps the cast to 32 bits
   // exact.
   const uint32_t last = n - 1 > 63 ? 63 : uint32_t(n - 1);
   return RefAlignedLevels(d, b, n - 1, s) + RefImage(d, last, b);
}

U128 RefFaceArray(const SVGA3dFormatDesc &d, const SVGA3dSize &b, uint64_t n, uint64_t f, uint32_t s,
                  bool alignTotal)
{
   U128 m = RefMipChain(d, b, n, s);
   // Counts of 0 and 1 both mean a single chain without padding. From two faces on, each chain is
   // padded first, the last one included, so face i starts at i times the padded size.
   if (f >= 2) {
      m = RefAlign(m, s) * f;
   }
   return alignTotal ? RefAlign(m, s) : m;
}

uint32_t RandomDim(std::mt19937_64 &rng)
{
   // The four cases aim at different errors: tiny sizes including 0, ordinary sizes, powers of two
   // up to 2^31, and arbitrary values whose products overflow 32 bits.
   switch (rng() % 4) {
   case 0:
      return uint32_t(rng() % 9);
   case 1:
      return uint32_t(rng() % 5000);
   case 2:
      return uint32_t(1) << (rng() % 32);
   default:
      return uint32_t(rng());
   }
}

uint32_t RandomCount(std::mt19937_64 &rng)
{
   // The second range goes past 40 and so covers both branches of RefAlignedLevels. The third
   // stays within 3 of 2^32 - 1, where a count plus a small number would wrap.
   switch (rng() % 4) {
   case 0:
      return uint32_t(rng() % 4);
   case 1:
      return uint32_t(rng() % 48);
   case 2:
      return 0xFFFFFFFF - uint32_t(rng() % 4);
   default:
      return uint32_t(rng());
   }
}

TEST(SVGA3dSurfaceSize, MatchesExactReference)
{
   // The fixed seed makes a failure repeatable. Adding, removing or moving a call to rng changes
   // all the inputs drawn after it.
   std::mt19937_64 rng(1234);
   for (int iter = 0; iter < 20000; iter++) {
      const uint32_t f = uint32_t(rng() % SVGA3D_FORMAT_COUNT);
      const SVGA3dFormatDesc &d = SVGA3dFormatDescTable[f];
      const SVGA3dSize b = {RandomDim(rng), RandomDim(rng), RandomDim(rng)};
      const uint32_t n = RandomCount(rng);
      const uint32_t faces = RandomCount(rng);
      const uint32_t samples = RandomCount(rng);
      // One draw in three takes a shift from 0 to 31; otherwise it is 0 or 4, so the usual
      // alignments are tested most often.
      const uint32_t s = (rng() % 3 == 0) ? uint32_t(rng() % 32) : (rng() % 2) * 4;
      const bool alignTotal = rng() % 2;
      SCOPED_TRACE(testing::Message() << "format " << f << " size " << b.width << "x" << b.height << "x"
                                      << b.depth << " mips " << n << " faces " << faces << " samples "
                                      << samples << " shift " << s);

      EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, b, n, s, alignTotal),
                Sat(alignTotal ? RefAlign(RefMipChain(d, b, n, s), s) : RefMipChain(d, b, n, s)));
      EXPECT_EQ(SVGA3dSurface_GetFaceArraySize(f, b, n, faces, s, alignTotal),
                Sat(RefFaceArray(d, b, n, faces, s, alignTotal)));
      U128 total = RefFaceArray(d, b, n, faces, s, false);
      // Samples follow the same rule as faces: fewer than two leave the size alone, otherwise it
      // is padded and multiplied.
      if (samples >= 2) {
         total = RefAlign(total, s) * samples;
      }
      EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, b, n, faces, samples, s), Sat(total));

      // These indices are not limited by the counts above, so the helper must apply the same
      // formula to a level, face or sample beyond the surface.
      const uint32_t level = RandomCount(rng);
      const uint32_t face = RandomCount(rng);
      const uint32_t sample = RandomCount(rng);
      // The offset adds the padded levels before this one, whole padded face arrays for the
      // samples before it, and padded chains for the faces before it. With 4x4 R8, 3 mips and
      // shift 0, level 1 of face 1 is at 16 + 21 = 37.
      const U128 offset = RefAlignedLevels(d, b, level, s) +
                          U128(sample) * RefFaceArray(d, b, n, faces, s, true) +
                          U128(face) * RefAlign(RefMipChain(d, b, n, s), s);
      EXPECT_EQ(SVGA3dSurface_GetImageOffset(f, b, n, faces, level, face, sample, s), Sat(offset));
   }
}

}  // namespace
