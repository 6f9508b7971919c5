// Names, flag texts, box arithmetic and command utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"

namespace {

// Tests the utility layer beside the surface code: names for ids, texts for flag sets, arithmetic
// on boxes and coordinates, view sizes, command and table sizes, and display timing. Most tests
// are tables of inputs with expected results that run through one loop. The box tests concentrate
// on coordinates near 2^32 and near the signed limits, where plain 32-bit sums would wrap and turn
// a box that does not fit into one that does. Some checks reuse the output of an earlier call in
// the same test, so their order matters.
TEST(SVGA3dUtilNames, FormatNameOverEveryId)
{
   // The bound is inclusive on purpose, so the first id past the table is tested as well and must
   // still give a name with the prefix.
   for (uint32_t f = 0; f <= SVGA3D_FORMAT_COUNT; f++) {
      const std::string name = SVGA3dUtil_FormatName(f);
      EXPECT_EQ(name.rfind("SVGA3D_", 0), 0u) << f;
   }
   EXPECT_STREQ(SVGA3dUtil_FormatName(0), "SVGA3D_FORMAT_INVALID");
   EXPECT_STREQ(SVGA3dUtil_FormatName(1), "SVGA3D_X8R8G8B8");
   EXPECT_STREQ(SVGA3dUtil_FormatName(44), "SVGA3D_NV12");
   EXPECT_STREQ(SVGA3dUtil_FormatName(153), "SVGA3D_R11G11B10_TYPELESS");
   EXPECT_STREQ(SVGA3dUtil_FormatName(154), "SVGA3D_FORMAT_UNKNOWN");
   EXPECT_STREQ(SVGA3dUtil_FormatName(0xFFFFFFFF), "SVGA3D_FORMAT_UNKNOWN");
   // Names are distinct.
   for (uint32_t a = 0; a < SVGA3D_FORMAT_COUNT; a++) {
      // Starting at a + 1 compares each pair once and never a name with itself. The unknown id is
      // left out.
      for (uint32_t b = a + 1; b < SVGA3D_FORMAT_COUNT; b++) {
         EXPECT_STRNE(SVGA3dUtil_FormatName(a), SVGA3dUtil_FormatName(b));
      }
   }
}

TEST(SVGA3dUtilNames, EnumerationTables)
{
   struct Case {
      const char *got;
      const char *want;
   };
   // Most tables distinguish two kinds of bad id. A gap inside the range gives the prefix with the
   // number, such as SVGA3D_TRANSFORM_7, while an id past the end gives a fixed fallback that
   // differs from table to table. Command names use the fallback for gaps too, as 1039 shows.
   // Higher bits are ignored for primitive types and comparison functions: 0x301 reads as 1 and
   // 0x108 as 8.
   const Case cases[] = {
      {SVGA3dUtil_StretchBltModeName(1), "SVGA3D_STRETCH_BLT_LINEAR"},
      {SVGA3dUtil_StretchBltModeName(2), "SVGA3D_STRETCH_BLT_UNKNOWN"},
      {SVGA3dUtil_TransformTypeName(0), "SVGA3D_TRANSFORM_INVALID"},
      {SVGA3dUtil_TransformTypeName(7), "SVGA3D_TRANSFORM_7"},
      {SVGA3dUtil_TransformTypeName(14), "SVGA3D_TRANSFORM_WORLD3"},
      {SVGA3dUtil_TransformTypeName(15), "SVGA3D_TRANSFORM_UNKNOWN"},
      {SVGA3dUtil_RenderTargetTypeName(0), "SVGA3D_RT_DEPTH"},
      {SVGA3dUtil_RenderTargetTypeName(9), "SVGA3D_RT_COLOR7"},
      {SVGA3dUtil_RenderTargetTypeName(10), "SVGA3D_RT_INVALID"},
      {SVGA3dUtil_RenderTargetTypeName(0xFFFFFFFF), "SVGA3D_RT_INVALID"},
      {SVGA3dUtil_ShaderTypeName(6), "CS"},
      {SVGA3dUtil_ShaderTypeName(7), "UNKNOWN"},
      {SVGA3dUtil_ShaderConstTypeName(2), "BOOL"},
      {SVGA3dUtil_PrimitiveTypeName(1), "SVGA3D_PRIMITIVE_TRIANGLELIST"},
      {SVGA3dUtil_PrimitiveTypeName(0x301), "SVGA3D_PRIMITIVE_TRIANGLELIST"},
      {SVGA3dUtil_PrimitiveTypeName(42), "SVGA3D_PRIMITIVE_32_CONTROL_POINT_PATCH"},
      {SVGA3dUtil_PrimitiveTypeName(20), "SVGA3D_PRIMITIVE_20"},
      {SVGA3dUtil_PrimitiveTypeName(43), "SVGA3D_PRIMITIVE_UNKNOWN"},
      {SVGA3dUtil_BlendEquationName(5), "SVGA3D_BLENDEQ_MAXIMUM"},
      {SVGA3dUtil_BlendEquationName(2), "SVGA3D_BLENDEQ_2"},
      {SVGA3dUtil_BlendEquationName(6), "SVGA3D_BLENDEQ_UNKNOWN"},
      {SVGA3dUtil_ComparisonFuncName(0x108), "ALWAYS"},
      {SVGA3dUtil_ComparisonFuncName(9), "SVGA3D_COMPARISON_UNKNOWN"},
      {SVGA3dUtil_StencilOpName(8), "DECR"},
      {SVGA3dUtil_StencilOpName(9), "SVGA3D_STENCILOP_UNKNOWN"},
      {SVGA3dUtil_ShadeModeName(3), "SVGA3D_SHADEMODE_PHONG"},
      {SVGA3dUtil_TexCoordGenName(4), "SVGA3D_TEXCOORD_GEN_SPHERE"},
      {SVGA3dUtil_BlendOpName(18), "SVGA3D_BLENDOP_BLENDFACTORALPHA"},
      {SVGA3dUtil_BlendOpName(19), "SVGA3D_BLENDOP_INVBLENDFACTORALPHA"},
      {SVGA3dUtil_BlendOpName(3), "SVGA3D_BLENDOP_3"},
      {SVGA3dUtil_BlendOpName(20), "UNKNOWN"},
      {SVGA3dUtil_TexAddressName(6), "SVGA3D_TEX_ADDRESS_EDGE"},
      {SVGA3dUtil_LightTypeName(4), "SVGA3D_LIGHTTYPE_DIRECTIONAL"},
      {SVGA3dUtil_TextureCombinerName(25), "SVGA3D_TC_MULTIPLYADD"},
      {SVGA3dUtil_TextureCombinerName(26), "SVGA3D_TC_LERP"},
      {SVGA3dUtil_TextureCombinerName(27), "UNKNOWN"},
      {SVGA3dUtil_CoordinateTypeName(2), "SVGA3D_COORDINATE_RIGHTHANDED"},
      {SVGA3dUtil_FrontWindingName(2), "SVGA3D_FRONTWINDING_CCW"},
      {SVGA3dUtil_FaceName(4), "SVGA3D_FACE_FRONT_BACK"},
      {SVGA3dUtil_TransparencyAntialiasName(2), "SVGA3D_TRANSPARENCYANTIALIAS_SUPERSAMPLE"},
      {SVGA3dUtil_TexFilterName(7), "SVGA3D_TEX_FILTER_GAUSSIANQUAD"},
      {SVGA3dUtil_VertexMaterialName(2), "SVGA3D_VERTEXMATERIAL_SPECULAR"},
      {SVGA3dUtil_TextureArgName(6), "SVGA3D_TA_CONSTANT"},
      {SVGA3dUtil_RenderStateName(1), "SVGA3D_RS_ZENABLE"},
      {SVGA3dUtil_RenderStateName(17), "SVGA3D_RS_17"},
      {SVGA3dUtil_RenderStateName(98), "SVGA3D_RS_LINEWIDTH"},
      {SVGA3dUtil_RenderStateName(99), "SVGA3D_RS_UNKNOWN"},
      {SVGA3dUtil_TextureStateName(1), "SVGA3D_TS_BIND_TEXTURE"},
      {SVGA3dUtil_TextureStateName(32), "SVGA3D_TS_COLOR_KEY"},
      {SVGA3dUtil_TextureStateName(33), "SVGA3D_TS_UNKNOWN"},
      {SVGA3dUtil_QueryTypeName(7), "Occlusion64"},
      {SVGA3dUtil_QueryTypeName(15), "StreamOverflowPredicateStream3"},
      {SVGA3dUtil_QueryTypeName(16), "QueryTypeUnknown"},
      {SVGACmdUtil_CommandName(1303), "DXMobFenceWithFlags"},
      {SVGACmdUtil_CommandName(1040), "DefineSurface"},
      {SVGACmdUtil_CommandName(1200), "DXDestroySamplerState"},
      {SVGACmdUtil_CommandName(1304), "UnknownCommand"},
      {SVGACmdUtil_CommandName(2), "UnknownCommand"},
      {SVGACmdUtil_CommandName(46), "NopError_2D"},
      {SVGACmdUtil_CommandName(1039), "UnknownCommand"},
   };
   for (const Case &c : cases) {
      // Compares the characters, because two equal texts need not share an address.
      EXPECT_STREQ(c.got, c.want);
   }
}

TEST(SVGA3dUtilFlags, Texts)
{
   char buf[256];
   EXPECT_STREQ(SVGA3dUtil_SurfaceFlagsToString(0x1000000 | 0x800000, buf, sizeof buf),
                "BIND_SHADER_RESOURCE|BIND_RENDER_TARGET");
   EXPECT_STREQ(SVGA3dUtil_SurfaceFlagsToString(0x1, buf, sizeof buf), "UNKNOWN");
   EXPECT_STREQ(SVGA3dUtil_SurfaceFlagsToString(0, buf, sizeof buf), "NONE");
   // Surface flags are 64 bits wide, so the shifts need a 64-bit operand. Bits without a name are
   // reported by a single UNKNOWN after the named ones, while a value of 0 gives NONE.
   EXPECT_STREQ(SVGA3dUtil_SurfaceFlagsToString((1ull << 43) | 0x4000 | (1ull << 41), buf, sizeof buf),
                "RT_LOCAKBLE|LO_STAGING|UNKNOWN");
   EXPECT_STREQ(SVGA3dUtil_ClearFlagsToString(0x3, buf, sizeof buf), "COLOR|DEPTH");
   EXPECT_STREQ(SVGA3dUtil_WrapCoordFlagsToString(0xF, buf, sizeof buf),
                "SVGA3D_WRAPCOORD_0|SVGA3D_WRAPCOORD_1|SVGA3D_WRAPCOORD_2|SVGA3D_WRAPCOORD_3");
   EXPECT_STREQ(SVGA3dUtil_VertexBlendFlagsToString(0x3, buf, sizeof buf), "SVGA3D_VBLEND_1WEIGHT|SVGA3D_VBLEND_2WEIGHT");
   EXPECT_STREQ(SVGA3dUtil_TexTransformFlagsToString(0x8001, buf, sizeof buf),
                "SVGA3D_TEX_TRANSFORM_S|SVGA3D_TEX_PROJECTED");
   // The low-level form appends.
   std::strcpy(buf, "x=");
   // A row with value 0 must never match, or it would be printed for all inputs. In 0x6 the bit
   // 0x2 gives TWO and the remaining 0x4 gives UNKNOWN, and both follow the text already in the
   // buffer.
   const SVGA3dFlagName rows[] = {{0, "ZERO"}, {0x2, "TWO"}};
   SVGA3dUtil_FlagsToString(0x6, rows, 2, buf, sizeof buf);
   EXPECT_STREQ(buf, "x=TWO|UNKNOWN");
}

TEST(SVGA3dUtilFlags, NeverWritesPastTheBuffer)
{
   struct Case {
      uint32_t flags;
      const char *want;
   };
   const Case cases[] = {
      {0x3, "COLOR"},  // "COLOR|DEPTH" cut to 5 characters
      {0x0, "NONE"},
      {0x4, "STENC"},
      {0x10, "UNKNO"},
   };
   for (const Case &c : cases) {
      // The function is told 6 bytes of an 8-byte buffer, which leaves room for 5 characters and
      // the terminator. The last two bytes keep their fill value unless something is written too
      // far.
      char buf[8];
      std::memset(buf, 'Z', sizeof buf);
      SVGA3dUtil_ClearFlagsToString(c.flags, buf, 6);
      EXPECT_STREQ(buf, c.want);
      EXPECT_EQ(buf[6], 'Z');
      EXPECT_EQ(buf[7], 'Z');
   }
   // An unterminated buffer is terminated, not overrun.
   char full[4] = {'a', 'b', 'c', 'd'};
   const SVGA3dFlagName rows[] = {{1, "ONE"}};
   // No terminator lies within the 4 bytes, so the search for the end of the text must stop at the
   // size. The last byte becomes the terminator, which drops the d and leaves no room for ONE.
   SVGA3dUtil_FlagsToString(1, rows, 1, full, sizeof full);
   EXPECT_STREQ(full, "abc");
   SVGA3dUtil_FlagsToString(1, rows, 1, full, 0);  // size 0 writes nothing
}

TEST(SVGA3dUtilBox, BlockRounding)
{
   const SVGA3dSize b4 = {4, 4, 1};
   SVGA3dBox out;
   // Texels 2 to 6 touch blocks 0 and 1, so the start is rounded down and the end up. Rounding the
   // width alone would also give 2 here, but it would fail for boxes that straddle one more block.
   SVGA3dUtil_BoxToBlocks(b4, {2, 0, 0, 5, 4, 1}, &out);
   EXPECT_EQ(out.x, 0u);
   EXPECT_EQ(out.w, 2u);
   EXPECT_FALSE(SVGA3dUtil_IsBoxBlockAligned(b4, {2, 0, 0, 5, 4, 1}));
   EXPECT_TRUE(SVGA3dUtil_IsBoxBlockAligned(b4, {4, 8, 0, 8, 4, 1}));
   // Widths near 2^32 do not wrap.
   SVGA3dUtil_BoxToBlocks(b4, {3, 0, 0, 0xFFFFFFF0, 1, 1}, &out);
   EXPECT_EQ(out.w, 0x3FFFFFFDu);  // ceil((0xFFFFFFF0 + 3) / 4)
   // The end is 0xFFFFFFFF + 3 = 0x100000002, which needs more than 32 bits before it is divided
   // by 4 and rounded up.
   SVGA3dUtil_BoxToBlocks(b4, {3, 0, 0, 0xFFFFFFFF, 1, 1}, &out);
   EXPECT_EQ(out.w, 0x40000001u);
   EXPECT_FALSE(SVGA3dUtil_IsBoxBlockAligned(b4, {0, 0, 0, 0xFFFFFFFF, 4, 1}));
   SVGA3dUtil_BlocksToBox(b4, {1, 2, 0, 3, 4, 1}, &out);
   EXPECT_EQ(out.x, 4u);
   EXPECT_EQ(out.h, 16u);

   SVGA3dBltBox cb;
   SVGA3dUtil_CopyBoxToBlocks(b4, {1, 0, 0, 0xFFFFFFF0, 4, 1, 3, 0, 0}, &cb);
   EXPECT_EQ(cb.w, 0x3FFFFFFDu);
   EXPECT_EQ(cb.srcx, 0u);
   // A box may end in the middle of a block if it ends at the image edge: 8 + 2 = 10 is the edge
   // here. The next box ends at 6, which is neither a block boundary nor the edge.
   EXPECT_TRUE(SVGA3dUtil_IsBoxBlockAlignedInImage(b4, {10, 10, 1}, {8, 8, 0, 2, 2, 1}));
   EXPECT_FALSE(SVGA3dUtil_IsBoxBlockAlignedInImage(b4, {10, 10, 1}, {4, 4, 0, 2, 2, 1}));
   // Level 1 of a 20x20 image is 10x10, so this is the edge case from above again. At level 40 the
   // image is 1x1, and a 1x1 box covers it.
   EXPECT_TRUE(SVGA3dUtil_IsBoxBlockAlignedInMip(SVGA3D_DXT1, 20, 20, 1, 1, {8, 8, 0, 2, 2, 1}));
   EXPECT_TRUE(SVGA3dUtil_IsBoxBlockAlignedInMip(SVGA3D_DXT1, 20, 20, 1, 40, {0, 0, 0, 1, 1, 1}));
   EXPECT_FALSE(SVGA3dUtil_IsBoxBlockAlignedInMip(200, 20, 20, 1, 0, {0, 0, 0, 4, 4, 1}));
   // Size 2 reaches the end of the destination but not of the source.
   EXPECT_FALSE(SVGA3dUtil_IsCopyBoxBlockAligned(SVGA3D_DXT1, SVGA3D_DXT1, {8, 8, 1}, {10, 10, 1},
                                                 {8, 8, 0, 2, 2, 1, 4, 4, 0}));
   // Both images are 10x10 and both boxes end at 10, so the partial block is allowed on either
   // side.
   EXPECT_TRUE(SVGA3dUtil_IsCopyBoxBlockAligned(SVGA3D_DXT1, SVGA3D_DXT1, {10, 10, 1}, {10, 10, 1},
                                                {8, 8, 0, 2, 2, 1, 8, 8, 0}));
}

TEST(SVGA3dUtilBox, ClipFitIntersect)
{
   SVGA3dBox out;
   // The end is 2^32 + 0x10, which would wrap to 0x10 and seem to fit. The next box ends exactly
   // at 0xFFFFFFFF and does fit.
   EXPECT_FALSE(SVGA3dUtil_BoxFitsSize({0xFFFFFFF0, 0, 0, 0x20, 1, 1}, {0xFFFFFFFF, 1, 1}));
   EXPECT_TRUE(SVGA3dUtil_BoxFitsSize({0xFFFFFFF0, 0, 0, 0xF, 1, 1}, {0xFFFFFFFF, 1, 1}));
   // Two halves of 2^31 add up to 2^32, which would wrap to 0.
   EXPECT_FALSE(SVGA3dUtil_BoxFitsSize({0x80000000, 0, 0, 0x80000000, 1, 1}, {0xFFFFFFFF, 1, 1}));
   EXPECT_FALSE(SVGA3dUtil_RectFitsSize({0, 0xFFFFFFF0, 1, 0x20}, {1, 0xFFFFFFFF, 1}));
   // The box would end at 13 and is cut to the size of 10. A box that starts at the edge, or that
   // has no height, leaves nothing and gives false.
   EXPECT_TRUE(SVGA3dUtil_ClipBox({10, 10, 1}, {8, 8, 0, 5, 5, 1}, &out));
   EXPECT_EQ(out.w, 2u);
   EXPECT_FALSE(SVGA3dUtil_ClipBox({10, 10, 1}, {10, 0, 0, 5, 5, 1}, &out));
   EXPECT_FALSE(SVGA3dUtil_ClipBox({10, 10, 1}, {0, 0, 0, 5, 0, 1}, &out));

   SVGA3dBltBox cb;
   // Without sizes the limit is the largest 32-bit coordinate: 0xFFFFFFFF - 0xFFFFFFF0 leaves a
   // width of 0xF. An empty box is still refused.
   EXPECT_TRUE(SVGA3dUtil_ClipCopyBox(nullptr, nullptr, {0xFFFFFFF0, 0, 0, 0xFFFFFFFF, 1, 1, 0, 0, 0}, &cb));
   EXPECT_EQ(cb.w, 0xFu);
   EXPECT_FALSE(SVGA3dUtil_ClipCopyBox(nullptr, nullptr, {0, 0, 0, 1, 0, 1, 0, 0, 0}, &cb));
   const SVGA3dSize s = {8, 8, 1}, d = {4, 16, 1};
   // Both sides limit the same extent. Width is held by the destination (4 - 1 = 3) and height by
   // the source (8 - 3 = 5), so the two images stay in step.
   EXPECT_TRUE(SVGA3dUtil_ClipCopyBox(&s, &d, {1, 0, 0, 8, 8, 1, 2, 3, 0}, &cb));
   EXPECT_EQ(cb.w, 3u);
   EXPECT_EQ(cb.h, 5u);
   EXPECT_FALSE(SVGA3dUtil_ClipCopyBox(&s, &d, {4, 0, 0, 1, 1, 1, 0, 0, 0}, &cb));

   EXPECT_TRUE(SVGA3dUtil_IntersectBoxes({0, 0, 0, 10, 10, 1}, {5, 5, 0, 10, 10, 1}, &out));
   EXPECT_EQ(out.x, 5u);
   EXPECT_EQ(out.w, 5u);
   // Boxes that merely touch share no texel. The output may be null when just the answer is
   // wanted.
   EXPECT_FALSE(SVGA3dUtil_IntersectBoxes({0, 0, 0, 5, 5, 1}, {5, 0, 0, 5, 5, 1}, nullptr));
   // Ends past 2^32 do not wrap into an overlap.
   EXPECT_TRUE(SVGA3dUtil_IntersectBoxes({0xFFFFFFF0, 0, 0, 0x20, 1, 1}, {0xFFFFFFF8, 0, 0, 0x20, 1, 1}, &out));
   // The overlap runs from 0xFFFFFFF8 to 2^32 + 0x10, which is 0x18 wide.
   EXPECT_EQ(out.w, 0x18u);
   EXPECT_FALSE(SVGA3dUtil_IntersectBoxes({0xFFFFFFF0, 0, 0, 0x20, 1, 1}, {0, 0, 0, 4, 1, 1}, nullptr));
   EXPECT_TRUE(SVGA3dUtil_CopyBoxOverlaps({0, 0, 0, 4, 4, 1, 2, 2, 0}));
   EXPECT_FALSE(SVGA3dUtil_CopyBoxOverlaps({0xFFFFFFF0, 0, 0, 0x20, 1, 1, 0, 0, 0}));
   // The source part ends at 4 + 4 = 8 and the destination part at 4, both exactly on the limit.
   // Moving the destination by one in the next call makes it end at 5.
   EXPECT_TRUE(SVGA3dUtil_CopyBoxFits({0, 0, 0, 4, 4, 1, 4, 4, 0}, {8, 8, 1}, {4, 4, 1}));
   EXPECT_FALSE(SVGA3dUtil_CopyBoxFits({1, 0, 0, 4, 4, 1, 4, 4, 0}, {8, 8, 1}, {4, 4, 1}));

   // The containing box has signed origins. It spans -1 to 3 in x, and the inner box ends exactly
   // at 3, while the next one ends at 5 and sticks out.
   EXPECT_TRUE(SVGA3dUtil_BoxInsideBox({1, 1, 0, 2, 2, 1}, {-1, 0, 0, 4, 4, 1}));
   EXPECT_FALSE(SVGA3dUtil_BoxInsideBox({1, 1, 0, 4, 2, 1}, {-1, 0, 0, 4, 4, 1}));
   EXPECT_FALSE(SVGA3dUtil_BoxInsideBox({0, 0, 0, 1, 1, 1}, {-0x10000, 0, 0, 0x7FFFFFFF, 4, 1}));
   EXPECT_FALSE(SVGA3dUtil_BoxInsideBox({0x7FFFFFFF, 0, 0, 1, 1, 1}, {0, 0, 0, 0x7FFFFFFF, 4, 1}));
   EXPECT_FALSE(SVGA3dUtil_BoxInsideBox({0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 4, 1}));

   SVGA3dBltBox boxes[] = {{0, 0, 0, 4, 4, 1, 10, 0, 0}, {0xFFFFFFF0, 0, 0, 0x20, 1, 1, 0, 0, 0}};
   SVGA3dSize se, de;
   // The extent is the largest end over all boxes, per axis and per side. Source ends are 14 and
   // 0x20, and the second destination end passes 2^32 and is held at 0xFFFFFFFF.
   SVGA3dUtil_GetCopyBoxesExtent(boxes, 2, &se, &de);
   EXPECT_EQ(se.width, 0x20u);
   EXPECT_EQ(de.width, 0xFFFFFFFFu);
   EXPECT_EQ(de.height, 4u);

   SVGA3dBox a = {10, 10, 3, 4, 4, 2};
   // The position is carried over relative to the two origins: x = 10 - 5 + 1 = 6 and y = 10 - 5 +
   // 2 = 7. Width and height come from the target box, and z stays unchanged.
   EXPECT_TRUE(SVGA3dUtil_RemapBox2D(&a, {5, 5, 0, 4, 4, 1}, {1, 2, 0, 6, 7, 1}));
   EXPECT_EQ(a.x, 6u);
   EXPECT_EQ(a.y, 7u);
   EXPECT_EQ(a.w, 6u);
   EXPECT_EQ(a.z, 3u);
   // The first call changed the box to 6x7, so the same remap is refused the second time and
   // cannot be applied twice by mistake.
   EXPECT_FALSE(SVGA3dUtil_RemapBox2D(&a, {5, 5, 0, 4, 4, 1}, {1, 2, 0, 6, 7, 1}));
}

TEST(SVGA3dUtilBox, ScaleCoord)
{
   struct Case {
      int32_t fromOrigin;
      uint32_t fromSize;
      int32_t toOrigin;
      uint32_t toSize;
      int32_t value;
      bool up;
      int32_t want;
   };
   // The result is toOrigin + (value - fromOrigin) * toSize / fromSize, rounded down, or up when
   // asked. One third of 10 gives 3 or 4, and for -1 it gives -4 or -3, so integer division, which
   // rounds towards zero, would be wrong for negatives. The last row multiplies two values of 2^32
   // - 1, a product too large for a signed 64-bit integer.
   const Case cases[] = {
      {0, 3, 0, 10, 1, false, 3},
      {0, 3, 0, 10, 1, true, 4},
      {0, 3, 0, 10, -1, false, -4},  // towards minus infinity
      {0, 3, 0, 10, -1, true, -3},
      {5, 3, 100, 10, 5, false, 100},
      {0, 1, 0, 0xFFFFFFFF, 0x7FFFFFFF, false, INT32_MAX},  // saturated
      {0, 1, 0, 0xFFFFFFFF, INT32_MIN, false, INT32_MIN},
      {0, 0, 42, 10, 7, false, 42},  // from size 0 gives the to origin
      {0, 0, -5, 10, 7, true, -5},
      {INT32_MIN, 0xFFFFFFFF, INT32_MIN, 0xFFFFFFFF, INT32_MAX, false, INT32_MAX},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dUtil_ScaleCoord(c.fromOrigin, c.fromSize, c.toOrigin, c.toSize, c.value, c.up), c.want)
         << c.value << " up " << c.up;
   }
   SVGA3dSignedPoint p;
   SVGA3dUtil_ScalePoint({0, 0, 0, 4, 4, 1}, {10, 20, 0, 4, 4, 1}, {1, 2, 0}, &p);
   EXPECT_EQ(p.x, 11);
   EXPECT_EQ(p.y, 22);
   // Points round down on each axis: 3 * 2 / 4 = 1.5 becomes 1.
   SVGA3dUtil_ScalePoint({0, 0, 0, 4, 4, 1}, {0, 0, 0, 8, 2, 1}, {1, 3, 0}, &p);
   EXPECT_EQ(p.x, 2);
   EXPECT_EQ(p.y, 1);
   SVGA3dSignedBox b;
   // The start is rounded down and the end up, so the scaled box covers all that the original
   // touched: 10 / 3 gives 3 and 20 / 3 gives 7.
   SVGA3dUtil_ScaleBox({0, 0, 0, 3, 3, 1}, {0, 0, 0, 10, 10, 1}, {1, 1, 0, 1, 1, 1}, &b);
   EXPECT_EQ(b.x, 3);
   EXPECT_EQ(b.w, 4);  // [3, 7)
   // A zero source width sends both edges to the target origin, which leaves an empty box and
   // avoids a division by zero.
   SVGA3dUtil_ScaleBox({0, 0, 0, 0, 3, 1}, {0, 0, 0, 10, 10, 1}, {1, 1, 0, 1, 1, 1}, &b);
   EXPECT_EQ(b.x, 0);
   EXPECT_EQ(b.w, 0);
}

TEST(SVGA3dUtilBox, ClipSignedRect)
{
   struct Case {
      SVGASignedRect in;
      SVGA3dRect want;
      bool ok;
   };
   // Input is left, top, right, bottom; output is position and size. The answer is false when a
   // negative left or top had to be raised to 0, not when the result is empty: the reversed {10,
   // 10, 0, 0} gives size 0 and true. The last row would overflow if right minus left were taken
   // in 32 bits.
   const Case cases[] = {
      {{1, 2, 11, 22}, {1, 2, 10, 20}, true},
      {{-5, 0, 10, 10}, {0, 0, 10, 10}, false},
      {{0, -20, 10, 10}, {0, 0, 10, 10}, false},
      {{0, -20, 10, -30}, {0, 0, 10, 0}, false},
      {{10, 10, 0, 0}, {10, 10, 0, 0}, true},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}, false},
      {{0, 0, INT32_MAX, INT32_MAX}, {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}, true},
      {{INT32_MAX, 0, INT32_MIN, 1}, {0x7FFFFFFF, 0, 0, 1}, true},
   };
   for (const Case &c : cases) {
      SVGA3dRect r;
      EXPECT_EQ(SVGA3dUtil_ClipSignedRect(c.in, &r), c.ok) << c.in.left;
      // The rectangle is checked in the failing cases too, because the function fills it in
      // whatever it returns.
      EXPECT_EQ(r.x, c.want.x);
      EXPECT_EQ(r.y, c.want.y);
      EXPECT_EQ(r.w, c.want.w) << c.in.left;
      EXPECT_EQ(r.h, c.want.h) << c.in.left;
   }
}

TEST(SVGA3dUtilBox, ViewSizes)
{
   struct Case {
      uint32_t view, kind, elements, mipTex, mipOther, arraySize, surface;
      SVGA3dSize extent, want;
   };
   // Kind 1 takes its width from the element count and ignores the surface size. Kinds 2 and 3
   // read the level from mipTex, while kind 4 reads mipOther and puts the array size in depth. The
   // view format also scales the result: an R8G8 view of NV12 is halved to 32x16, and a 4-byte
   // view of YUY2 holds two texels per element, so 64 becomes 32.
   const Case cases[] = {
      {SVGA3D_R8_UINT, 1, 77, 3, 3, 9, SVGA3D_BUFFER, {1000, 1, 1}, {77, 1, 1}},
      {SVGA3D_R8G8_UNORM, 3, 0, 0, 0, 1, SVGA3D_NV12, {64, 32, 1}, {32, 16, 1}},
      {SVGA3D_R8_UNORM, 3, 0, 0, 0, 1, SVGA3D_NV12, {64, 32, 1}, {64, 32, 1}},
      {SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1, SVGA3D_YUY2, {64, 32, 1}, {16, 16, 1}},
      {SVGA3D_R32_UINT, 3, 0, 0, 0, 1, SVGA3D_YUY2, {64, 32, 1}, {32, 32, 1}},
      {SVGA3D_R8G8B8A8_UNORM, 3, 0, 40, 0, 1, SVGA3D_R8G8B8A8_UNORM, {64, 32, 8}, {1, 1, 1}},
      {SVGA3D_R8G8B8A8_UNORM, 4, 0, 0, 40, 6, SVGA3D_R8G8B8A8_UNORM, {64, 32, 1}, {1, 1, 6}},
      {SVGA3D_R8G8B8A8_UNORM, 4, 0, 0, 2, 6, SVGA3D_R8G8B8A8_UNORM, {64, 32, 1}, {16, 8, 6}},
   };
   for (const Case &c : cases) {
      SVGA3dSize out;
      SVGA3dUtil_ComputeViewSize(&out, c.view, c.kind, c.elements, c.mipTex, c.mipOther, c.arraySize,
                                 c.surface, c.extent);
      EXPECT_EQ(out.width, c.want.width) << "kind " << c.kind << " view " << c.view;
      EXPECT_EQ(out.height, c.want.height) << "kind " << c.kind << " view " << c.view;
      EXPECT_EQ(out.depth, c.want.depth) << "kind " << c.kind << " view " << c.view;
   }
   SVGA3dSize out;
   // The three numbers change meaning with the kind. For kind 4 they are read as level 1 and a
   // depth of 3, whereas the kind 1 call below takes the middle one as its width.
   SVGA3dUtil_GetViewSize(&out, SVGA3D_R8G8B8A8_UNORM, 4, {1, 2, 3}, SVGA3D_R8G8B8A8_UNORM, {64, 32, 1});
   EXPECT_EQ(out.width, 32u);
   EXPECT_EQ(out.depth, 3u);
   SVGA3dUtil_GetViewSize(&out, SVGA3D_R8_UINT, 1, {1, 2, 3}, SVGA3D_BUFFER, {64, 1, 1});
   EXPECT_EQ(out.width, 2u);
   // Level 2 shrinks all three axes here, so the depth of 8 becomes 2.
   SVGA3dUtil_ComputeMipSize(&out, 3, 2, SVGA3D_R8G8B8A8_UNORM, {64, 32, 8});
   EXPECT_EQ(out.width, 16u);
   EXPECT_EQ(out.depth, 2u);
}

TEST(SVGA3dUtilMisc, SizesAndTables)
{
   // The index is the query type. Types 16 and 17 have no name in the table tested above and get
   // the default of 8 bytes, as does 0xFFFFFFFF below.
   const uint32_t query[] = {4, 8, 12, 88, 4, 16, 4, 8, 16, 16, 16, 16, 4, 4, 4, 4, 8, 8};
   for (uint32_t t = 0; t < 18; t++) {
      EXPECT_EQ(SVGA3dUtil_QueryResultSize(t), query[t]) << t;
   }
   EXPECT_EQ(SVGA3dUtil_QueryResultSize(0xFFFFFFFF), 8u);
   // Some indices are redirected, such as 7 to 2 and 11 to 1, while 12 passes through unchanged.
   EXPECT_EQ(SVGA3dUtil_RemapIndex(7), 2u);
   EXPECT_EQ(SVGA3dUtil_RemapIndex(11), 1u);
   EXPECT_EQ(SVGA3dUtil_RemapIndex(12), 12u);
   EXPECT_EQ(SVGACmdUtil_2DCommandBodySize(1), 16u);
   EXPECT_EQ(SVGACmdUtil_2DCommandBodySize(44), 8u);
   // A body size of 0 marks an id without a known body, whether it is dead like 2 or lies past the
   // end like 45.
   EXPECT_EQ(SVGACmdUtil_2DCommandBodySize(2), 0u);
   EXPECT_EQ(SVGACmdUtil_2DCommandBodySize(45), 0u);
   EXPECT_EQ(SVGACmdUtil_2DCommandBodySize(0), 0u);
   EXPECT_TRUE(SVGACmdUtil_Is2DCommandDead(2));
   EXPECT_TRUE(SVGACmdUtil_Is2DCommandDead(32));
   EXPECT_FALSE(SVGACmdUtil_Is2DCommandDead(30));
   EXPECT_FALSE(SVGACmdUtil_Is2DCommandDead(33));
   EXPECT_FALSE(SVGACmdUtil_Is2DCommandDead(1));
   EXPECT_EQ(SVGAUtil_OTableEntrySize(4), 64u);
   EXPECT_EQ(SVGAUtil_COTableEntrySize(8), 2048u);
   EXPECT_EQ(SVGAUtil_COTableEntrySize(11), 64u);

   uint8_t src[32] = {};
   // Distinct bytes in otherwise empty input show where each field ends up: the byte at 4 goes to
   // 0 and the one at 8 goes to 4, while 16 and 24 keep their place.
   src[4] = 0x20;
   src[8] = 0x10;
   src[16] = 0x80;
   src[24] = 0xAB;
   uint8_t out[1064];
   // The fill value makes the final check meaningful: byte 1063 can be 0 only if the function
   // clears the output up to its end.
   std::memset(out, 0xCC, sizeof out);
   SVGA3dUtil_DescribeImage32(src, out);
   EXPECT_EQ(out[0], 0x20);
   EXPECT_EQ(out[4], 0x10);
   EXPECT_EQ(out[8], 24);
   EXPECT_EQ(out[12], 32);
   EXPECT_EQ(out[16], 0x80);
   EXPECT_EQ(out[24], 0xAB);
   EXPECT_EQ(out[34], 0xFF);
   EXPECT_EQ(out[1063], 0);
}

TEST(SVGA3dUtilMiscDeathTest, UnknownOTableType)
{
   // An unknown type ends the program, and the pattern also ties the message to its source.
   // Callers cannot use the size function to probe for valid types.
   EXPECT_DEATH(SVGAUtil_OTableEntrySize(6), "NOT_IMPLEMENTED .*svgaUtil");
}

TEST(SVGA3dUtilMisc, CVTTiming)
{
   SVGACVTTiming t;
   // The refresh rate is in thousandths of a hertz, so 60000 means 60 Hz. The clock is 60 * (1920
   // + 80) * (1080 + 31) = 133320000, the totals being the visible size plus the blanking.
   const uint64_t clock = SVGACmdUtil_ComputeCVTTiming(1920, 1080, 60000, &t);
   EXPECT_EQ(t.vBlank, 31u);
   EXPECT_EQ(t.vFrontPorch, 17u);
   EXPECT_EQ(t.hBlank, 80u);
   EXPECT_EQ(t.hSync, 32u);
   EXPECT_EQ(t.vSync, 8u);
   EXPECT_EQ(clock, 60000ull * 2000 * 1111 / 1000);
   EXPECT_EQ(t.pixelClock, clock);
   // Low resolutions keep the minimum of 15 lines.
   SVGACmdUtil_ComputeCVTTiming(640, 10, 60000, &t);
   EXPECT_EQ(t.vBlank, 15u);

   struct Zero {
      uint32_t w, h, rate;
   };
   const Zero zeroed[] = {
      {1920, 1080, 2173914},     // blanking divisor no longer positive
      {1920, 1080, 0xFFFFFFFF},
      {0xFFFFFFFF, 0xFFFFFFFF, 2173913},  // blanking lines beyond 32 bits
   };
   for (const Zero &z : zeroed) {
      // Filling the record first shows that a failed call clears it, so a caller that ignores the
      // returned 0 finds no leftover timing.
      std::memset(&t, 0xAA, sizeof t);
      EXPECT_EQ(SVGACmdUtil_ComputeCVTTiming(z.w, z.h, z.rate, &t), 0u) << z.rate;
      EXPECT_EQ(t.pixelClock, 0u);
      EXPECT_EQ(t.width, 0u);
      EXPECT_EQ(t.vBlank, 0u);
   }
   // The highest rate with a positive divisor still gives a record.
   EXPECT_NE(SVGACmdUtil_ComputeCVTTiming(640, 1, 2173913, &t), 0u);
   // One step below the first rejected rate the divisor is tiny, so the blanking explodes to
   // almost 50 million lines but still fits in 32 bits. With the huge height in the table above it
   // no longer fits, and that call fails.
   EXPECT_EQ(t.vBlank, 49999999u);
}

}  // namespace
