// Checks of the format table against transcription slips.
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "lib/svga/svga3dSurface.h"

namespace {

// Walks the static format table and checks that its rows agree with themselves and with the format
// ids used to index them. The checks cover planar pitch, block compression, channel layout and the
// sRGB flag. Loops name the failing format, so a wrong row can be found directly. The last test
// covers the bounds-checked lookup.
TEST(SVGA3dFormatTable, RowIndexIsFormatId)
{
   for (uint32_t i = 0; i < SVGA3D_FORMAT_COUNT; i++) {
      EXPECT_EQ(SVGA3dFormatDescTable[i].format, i);
   }
}

TEST(SVGA3dFormatTable, PitchBytesDifferOnlyForTheTwoPlanarFormats)
{
   for (uint32_t i = 0; i < SVGA3D_FORMAT_COUNT; i++) {
      const SVGA3dFormatDesc &d = SVGA3dFormatDescTable[i];
      const bool planar = i == SVGA3D_NV12 || i == SVGA3D_YV12;
      EXPECT_EQ(d.bytesPerBlock != d.pitchBytesPerBlock, planar) << "format " << i;
      EXPECT_EQ(SVGA3dSurface_IsPlanar(d.blockDesc), planar) << "format " << i;
   }
}

TEST(SVGA3dFormatTable, BlockCompressedRowsAreConsistent)
{
   int compressed = 0;
   for (uint32_t i = 0; i < SVGA3D_FORMAT_COUNT; i++) {
      const SVGA3dFormatDesc &d = SVGA3dFormatDescTable[i];
      if (d.blockWidth == 4 && d.blockHeight == 4) {
         compressed++;
         EXPECT_EQ(d.blockDepth, 1u);
         EXPECT_TRUE(d.blockDesc & SVGA3D_FMTDESC_COMPRESSED) << "format " << i;
         // Exactly one BC kind bit may be set, so code that switches on the kind has a single
         // match.
         EXPECT_EQ(std::popcount(SVGA3dSurface_BCKind(d.blockDesc)), 1) << "format " << i;
         // Compressed rows keep the size of the whole block in the red depth: an 8-byte block
         // gives 64.
         EXPECT_EQ(d.bitDepth.red, 8 * d.bytesPerBlock) << "format " << i;
      } else {
         EXPECT_FALSE(d.blockDesc & SVGA3D_FMTDESC_COMPRESSED) << "format " << i;
         EXPECT_EQ(SVGA3dSurface_BCKind(d.blockDesc), 0u) << "format " << i;
      }
      EXPECT_FALSE(d.blockDesc & 0x400) << "bit 10 is never set, format " << i;
   }
   // Without this, a table that had lost its compressed rows would pass the loop.
   EXPECT_GT(compressed, 0);
}

TEST(SVGA3dFormatTable, ChannelsFitInTheirTexel)
{
   for (uint32_t i = 0; i < SVGA3D_FORMAT_COUNT; i++) {
      const SVGA3dFormatDesc &d = SVGA3dFormatDescTable[i];
      // In larger blocks the depths do not describe one texel, so the bound below would not apply.
      if (d.blockWidth != 1 || d.blockHeight != 1 || d.blockDepth != 1) {
         continue;
      }
      const uint32_t bits = 8 * d.bytesPerBlock;
      const uint8_t depths[] = {d.bitDepth.blue, d.bitDepth.green, d.bitDepth.red, d.bitDepth.alpha};
      const uint8_t offsets[] = {d.bitOffset.blue, d.bitOffset.green, d.bitOffset.red,
                                 d.bitOffset.alpha};
      for (int c = 0; c < 4; c++) {
         EXPECT_LE(uint32_t(offsets[c]) + depths[c], bits) << "format " << i << " channel " << c;
      }
   }
}

TEST(SVGA3dFormatTable, SrgbFlagOnExactlyTheSrgbFormats)
{
   const std::set<uint32_t> srgb = {69, 102, 104, 106, 115, 117, 151};
   for (uint32_t i = 0; i < SVGA3D_FORMAT_COUNT; i++) {
      EXPECT_EQ((SVGA3dFormatDescTable[i].blockDesc & SVGA3D_FMTDESC_SRGB) != 0, srgb.count(i) == 1)
         << "format " << i;
   }
}

TEST(SVGA3dFormatTable, CheckedLookupStopsAtTheLastRow)
{
   EXPECT_EQ(SVGA3dSurface_LookupDesc(153), &SVGA3dFormatDescTable[153]);
   // Row 153 is the last, so 154 must give null, and the block description falls back to 0.
   EXPECT_EQ(SVGA3dSurface_LookupDesc(154), nullptr);
   EXPECT_EQ(SVGA3dSurface_LookupDesc(0xFFFFFFFF), nullptr);
   EXPECT_EQ(SVGA3dSurface_BlockDesc(154), 0u);
}

}  // namespace
