// Surface arithmetic: memory requests, the staging choice, cube
// compatibility and staged offsets.
#include <gtest/gtest.h>

#include "lib/svga/svga3dFormatTable.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"

namespace {

// Each row checks the request number returned for a bind, usage and width. The first two rows pin
// a size limit for dynamic vertex buffers: 0x400000 bytes gives 1, one byte less gives 10. A
// constant buffer of the larger size still gives 10.
TEST(VkrSurfaceLayout, BufferMemoryRequest)
{
   struct Case {
      uint32_t bind, usage, width, expected;
   };
   const Case cases[] = {
      {QEL3D_SURFACE_BIND_VERTEX_BUFFER, QEL3D_SURFACE_USAGE_DYNAMIC, 0x400000, 1},
      {QEL3D_SURFACE_BIND_VERTEX_BUFFER, QEL3D_SURFACE_USAGE_DYNAMIC, 0x3FFFFF, 10},
      {QEL3D_SURFACE_BIND_CONSTANT_BUFFER, QEL3D_SURFACE_USAGE_DYNAMIC, 0x400000, 10},
      {QEL3D_SURFACE_BIND_VERTEX_BUFFER, QEL3D_SURFACE_USAGE_DEFAULT, 16, 1},
      {0, QEL3D_SURFACE_USAGE_STAGING_COPY, 16, 10},
      {QEL3D_SURFACE_BIND_UAVIEW, QEL3D_SURFACE_USAGE_STAGING_COPY, 16, 1},
      {QEL3D_SURFACE_BIND_STREAM_OUTPUT, 5, 16, 1},  // kind 5 with a device-only bind
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_Surface_BufferMemoryRequest(c.bind, c.usage, c.width), c.expected)
         << c.bind << " " << c.usage << " " << c.width;
   }
}

// The same usage 5 is accepted above with a stream output bind, so it is the missing bind that
// stops here. Googletest runs suites whose names end in DeathTest ahead of the others.
TEST(VkrSurfaceLayoutDeathTest, UsageKindFiveStops)
{
   EXPECT_DEATH(VKR_Surface_BufferMemoryRequest(0, 5, 16), "NOT_REACHED renderers/vulkan");
}

TEST(VkrSurfaceLayout, StagingChoiceAndCubes)
{
   // The staged case needs all three: a colour format, staging usage and no bind flags. Each of
   // the next three checks changes one of them.
   EXPECT_TRUE(VKR_Surface_IsStaged(SVGA3D_A8R8G8B8, QEL3D_SURFACE_USAGE_STAGING_COPY, 0));
   EXPECT_FALSE(VKR_Surface_IsStaged(SVGA3D_D24_UNORM_S8_UINT, QEL3D_SURFACE_USAGE_STAGING_COPY,
                                     0));
   EXPECT_FALSE(VKR_Surface_IsStaged(SVGA3D_A8R8G8B8, QEL3D_SURFACE_USAGE_STAGING_COPY,
                                     QEL3D_SURFACE_BIND_SHADER_RESOURCE));
   EXPECT_FALSE(VKR_Surface_IsStaged(SVGA3D_A8R8G8B8, QEL3D_SURFACE_USAGE_DEFAULT, 0));

   // A 2D surface qualifies with 6 layers, square faces and one sample; the next three lines break
   // these in turn.
   EXPECT_TRUE(VKR_Surface_IsCubeCompatible(QEL3D_SURFACE_DIM_TEXTURE2D, 6, 64, 64, 1));
   EXPECT_FALSE(VKR_Surface_IsCubeCompatible(QEL3D_SURFACE_DIM_TEXTURE2D, 6, 64, 32, 1));
   EXPECT_FALSE(VKR_Surface_IsCubeCompatible(QEL3D_SURFACE_DIM_TEXTURE2D, 6, 64, 64, 4));
   EXPECT_FALSE(VKR_Surface_IsCubeCompatible(QEL3D_SURFACE_DIM_TEXTURE2D, 5, 64, 64, 1));
   // A surface declared as a cube passes even at 64x32, so the square test does not apply to it.
   EXPECT_TRUE(VKR_Surface_IsCubeCompatible(QEL3D_SURFACE_DIM_TEXTURECUBE, 6, 64, 32, 1));
}

TEST(VkrSurfaceLayout, StagedOffsetsAreMipMajor)
{
   // 16 x 8 A8R8G8B8, 3 mips, 2 layers: mip images 512, 128, 32 bytes.
   VKRStagedShape s = VKR_Surface_StagedShape(SVGA3D_A8R8G8B8, 16, 8, 1, 3, 2);
   VKRStagedImage m;
   // The arguments after the shape are x, y, z, layer, mip. Layer 1 of mip 0 starts right after
   // layer 0, at 512.
   ASSERT_TRUE(VKR_Surface_StagedOffset(s, 0, 0, 0, 1, 0, &m));
   EXPECT_EQ(m.offset, 512u);
   ASSERT_TRUE(VKR_Surface_StagedOffset(s, 3, 2, 0, 1, 1, &m));
   EXPECT_EQ(m.rowPitch, 32u);
   // Both layers of mip 0 come first, then layer 0 of mip 1, then 2 rows and 3 texels: 1024 + 128
   // + 64 + 12 = 1228.
   EXPECT_EQ(m.offset, 2 * 512u + 128u + 2 * 32u + 3 * 4u);
   ASSERT_TRUE(VKR_Surface_StagedMip(s, 0, 2, &m));
   EXPECT_EQ(m.offset, 2 * (512u + 128u));
   EXPECT_EQ(m.width, 4u);
   EXPECT_EQ(m.height, 2u);
   EXPECT_EQ(VKR_Surface_StagedTotalSize(s), 2 * (512u + 128u + 32u));
   // Outside the surface.
   EXPECT_FALSE(VKR_Surface_StagedMip(s, 2, 0, &m));
   EXPECT_FALSE(VKR_Surface_StagedMip(s, 0, 3, &m));
   // Mip 2 is 4 texels wide, so x = 4 is one past its end although it fits mip 0.
   EXPECT_FALSE(VKR_Surface_StagedOffset(s, 4, 0, 0, 0, 2, &m));
}

TEST(VkrSurfaceLayout, StagedBlocksAndDepthPitch)
{
   // DXT1 10 x 10: 3 x 3 blocks of 8 bytes; mips of 5 x 5 (2 x 2 blocks) and 2 x 2 (one block).
   VKRStagedShape bc = VKR_Surface_StagedShape(SVGA3D_DXT1, 10, 10, 1, 3, 1);
   VKRStagedImage m;
   // Texel (9, 5) falls in block (2, 1), as coordinates are divided by 4 and rounded down.
   ASSERT_TRUE(VKR_Surface_StagedOffset(bc, 9, 5, 0, 0, 0, &m));
   EXPECT_EQ(m.rowPitch, 24u);
   EXPECT_EQ(m.slicePitch, 72u);
   EXPECT_EQ(m.offset, 1 * 24u + 2 * 8u);
   ASSERT_TRUE(VKR_Surface_StagedMip(bc, 0, 2, &m));
   // Mip 0 takes 9 blocks, 72 bytes, and mip 1 takes 4 blocks, 32 bytes, so mip 2 starts at 104.
   EXPECT_EQ(m.offset, 72u + 32u);
   EXPECT_EQ(m.imageSize, 8u);

   // 16-bit depth, 3 texels wide: the row pitch rounds 6 up to 8.
   VKRStagedShape d16 = VKR_Surface_StagedShape(SVGA3D_Z_D16, 3, 2, 1, 1, 1);
   ASSERT_TRUE(VKR_Surface_StagedMip(d16, 0, 0, &m));
   EXPECT_EQ(m.rowPitch, 8u);
   EXPECT_EQ(m.imageSize, 16u);
   VKRStagedShape r16 = VKR_Surface_StagedShape(SVGA3D_R16_UNORM, 3, 2, 1, 1, 1);
   ASSERT_TRUE(VKR_Surface_StagedMip(r16, 0, 0, &m));
   // The colour format of the same texel size keeps its 6-byte rows, so the rounding belongs to
   // depth.
   EXPECT_EQ(m.rowPitch, 6u);

   // A volume: slices of the mip follow each other.
   VKRStagedShape vol = VKR_Surface_StagedShape(SVGA3D_R8_UNORM, 4, 4, 4, 2, 1);
   ASSERT_TRUE(VKR_Surface_StagedOffset(vol, 1, 1, 1, 0, 1, &m));
   // Mip 0 fills 4 * 4 * 4 = 64 bytes. Mip 1 is 2x2x2, so one slice is 4 bytes, one row 2 and one
   // texel 1, giving 71.
   EXPECT_EQ(m.offset, 64u + 4u + 2u + 1u);

   // Extents near 2^32 stay in 64 bits.
   VKRStagedShape big = VKR_Surface_StagedShape(SVGA3D_A8R8G8B8, 0xFFFFFFFFu, 2, 1, 1, 1);
   // In 32 bits the product would wrap to 0xFFFFFFF8.
   EXPECT_EQ(VKR_Surface_StagedTotalSize(big), 0xFFFFFFFFull * 4 * 2);
}

}  // namespace
