// Capability levels, their chosen format values, clamping and the summary.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "lib/svga/svga3dClamp.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Hands back the filled caps by value so a test can build a level inside an expression. The number
// SVGA3dClamp_GetLevelCaps returns is dropped here; LevelCaps checks it directly.
SVGA3dDevCaps Level(uint32_t n)
{
   SVGA3dDevCaps c;
   SVGA3dClamp_GetLevelCaps(&c, n);
   return c;
}

TEST(SVGA3dClampLevels, LevelCaps)
{
   SVGA3dDevCaps c;
   // Level 0 still returns 1, although the loop below finds each capability at zero.
   EXPECT_EQ(SVGA3dClamp_GetLevelCaps(&c, 0), 1u);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // A fatal assert, so the loop stops at the first nonzero index instead of reporting hundreds
      // of them.
      ASSERT_EQ(SVGA3dDevCaps_Get(&c, i), 0u);
   }
   EXPECT_EQ(SVGA3dClamp_GetLevelCaps(&c, 1), 79u);
   EXPECT_EQ(SVGA3dClamp_GetLevelCaps(&c, 10), 262u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&c, SVGA3D_DEVCAP_GL43), 1u);
   SVGA3dDevCaps devel;
   // Asking for level 11 gives the same count and values as level 10. The loop compares against c,
   // which must still hold level 10 at this point.
   EXPECT_EQ(SVGA3dClamp_GetLevelCaps(&devel, 11), 262u);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      EXPECT_EQ(SVGA3dDevCaps_Get(&c, i), SVGA3dDevCaps_Get(&devel, i)) << i;
   }
   // The telling values.
   const SVGA3dDevCaps l1 = Level(1), l5 = Level(5), l9 = Level(9);
   EXPECT_EQ(SVGA3dDevCaps_Get(&l1, SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8), 0x18EC1Fu);
   EXPECT_EQ(SVGA3dDevCaps_Get(&l1, SVGA3D_DEVCAP_SURFACEFMT_Z_D16), 0xC1u);
   EXPECT_EQ(SVGA3dDevCaps_GetFloat(&l1, SVGA3D_DEVCAP_MAX_POINT_SIZE), 63.0f);
   EXPECT_EQ(SVGA3dDevCaps_Get(&l5, SVGA3D_DEVCAP_DXFMT_X8R8G8B8), 0xE7u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&l5, SVGA3D_DEVCAP_DXFMT_A8R8G8B8), 0x1E7u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&l9, SVGA3D_DEVCAP_DXFMT_BC7_UNORM), 0xE3u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&l9, SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS), 0xE1u);
   EXPECT_EQ(SVGA3dDevCaps_GetFloat(&l9, SVGA3D_DEVCAP_MAX_POINT_SIZE), 189.0f);
   // Level 1's legacy rows are the legacy defaults (Z_D16 aside).
   for (uint32_t i = 32; i <= 67; i++) {
      if (SVGA3dDevCaps_IsLegacyFormatCap(i) && i != SVGA3D_DEVCAP_SURFACEFMT_Z_D16) {
         EXPECT_EQ(SVGA3dDevCaps_Get(&l1, i), SVGA3dDevCaps_DefaultValue(i)) << i;
      }
   }
}

// Checks the level 10 values against the format description table. A capability index counts as a
// legacy format, a DX format or neither, and indices that are neither are skipped.
TEST(SVGA3dClampLevels, ChosenFormatValuesArePlausible)
{
   const SVGA3dDevCaps top = Level(10);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const uint32_t v = SVGA3dDevCaps_Get(&top, i);
      if (SVGA3dDevCaps_IsLegacyFormatCap(i)) {
         const uint32_t f = SVGA3dDevCaps_LegacyCapToFormat(i);
         const uint32_t desc = SVGA3dFormatDescTable[f].blockDesc;
         // A value of 0 fails here too, so each legacy depth format has to be usable at level 10.
         if (desc & SVGA3D_FMTDESC_DEPTH) {
            EXPECT_TRUE(v & SVGA3D_FORMAT_OP_ZSTENCIL) << i;
         }
         if (desc & SVGA3D_FMTDESC_COMPRESSED) {
            EXPECT_FALSE(v & SVGA3D_FORMAT_OP_RT_MASK) << i;
         }
         EXPECT_EQ(v & SVGA3D_FORMAT_OP_NEG_MASK, 0u) << i;
      } else if (SVGA3dDevCaps_IsDXFormatCap(i)) {
         const uint32_t f = SVGA3dDevCaps_DXCapToFormat(i);
         const uint32_t desc = SVGA3dFormatDescTable[f].blockDesc;
         // Zero means the DX format is not offered at all, which is allowed. A nonzero value must
         // carry the supported bit, since other bits make no sense without it. Depth formats get
         // no such exemption: the check further down fails for them on zero.
         if (v != 0) {
            EXPECT_TRUE(v & SVGA3D_DXFMT_SUPPORTED) << i;
         }
         if (desc & SVGA3D_FMTDESC_COMPRESSED) {
            EXPECT_FALSE(v & SVGA3D_DXFMT_COLOR_RENDERTARGET) << i;
         }
         if (desc & SVGA3D_FMTDESC_DEPTH) {
            EXPECT_TRUE(v & SVGA3D_DXFMT_DEPTH_RENDERTARGET) << i;
         }
      }
   }
}

// Walks levels 1 to 10 and checks that each one strictly contains the one below, and that the
// level number can be recovered from the capabilities, both directly and through the feature
// summary.
TEST(SVGA3dClampLevels, LevelsAreCumulativeAndComputeBack)
{
   for (uint32_t n = 1; n <= 10; n++) {
      const SVGA3dDevCaps cur = Level(n), prev = Level(n - 1);
      // The first argument is what is required and the second what is available. Swapping them, as
      // the next line does, must give the opposite answer, which proves that neighbouring levels
      // are never equal.
      EXPECT_FALSE(SVGA3dDevCaps_Unsatisfied(&prev, &cur)) << "level " << n << " satisfies " << n - 1;
      EXPECT_TRUE(SVGA3dDevCaps_Unsatisfied(&cur, &prev)) << "level " << n - 1 << " does not satisfy " << n;
      // The flag selects rounding up (true) or down (false). Capabilities that match a level
      // exactly must give the same number either way.
      EXPECT_EQ(SVGA3dClamp_ComputeLevel(&cur, true, nullptr), n);
      EXPECT_EQ(SVGA3dClamp_ComputeLevel(&cur, false, nullptr), n);
      EXPECT_EQ(SVGA3dClamp_GetClampLevel(&cur, false), n);

      SVGAFeatureSet set;
      // Only the resulting clamp level is compared after the round trip, not the single
      // capabilities, because the summary holds far fewer fields than there are capabilities.
      SVGA3dDevCaps_ToFeatures(&set, &cur, false);
      SVGA3dDevCaps back;
      SVGA3dDevCaps_FromFeatures(&back, &set);
      EXPECT_EQ(SVGA3dClamp_GetClampLevel(&back, false), n) << "round trip of level " << n;
      EXPECT_EQ(SVGA3dClamp_GetClampLevel(&back, true), n) << "round trip of level " << n;
      // Every row of this level satisfies the same index at every lower level.
      for (uint32_t lower = 1; lower < n; lower++) {
         const SVGA3dDevCaps low = Level(lower);
         for (const SVGA3dCapsLevelRow &row : SVGA3dCapsLevelTable) {
            if (row.level == n) {
               EXPECT_FALSE(SVGA3dDevCaps_CapUnsatisfied(SVGA3dDevCaps_Get(&low, row.index), row.value,
                                                         row.index))
                  << "level " << n << " index " << row.index << " against level " << lower;
            }
         }
      }
   }
   // Level 0 stands outside the main loop because n - 1 would wrap around for an unsigned n of 0.
   const SVGA3dDevCaps zero = Level(0);
   EXPECT_EQ(SVGA3dClamp_GetClampLevel(&zero, true), 0u);
   EXPECT_EQ(SVGA3dClamp_ComputeLevel(&zero, true, nullptr), 0u);
}

TEST(SVGA3dClampLevels, BeyondLevel10IsDevel)
{
   SVGA3dDevCaps c = Level(10);
   // One capability above level 10 is enough to give 11, even when rounding down.
   SVGA3dDevCaps_Set(&c, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 65536);
   EXPECT_EQ(SVGA3dClamp_ComputeLevel(&c, true, nullptr), 11u);
   EXPECT_EQ(SVGA3dClamp_ComputeLevel(&c, false, nullptr), 11u);
   EXPECT_STREQ(SVGA3dClamp_LevelName(11), "Devel");
   EXPECT_STREQ(SVGA3dClamp_LevelName(12), "Unknown");
   EXPECT_STREQ(SVGA3dClamp_LevelName(0xFFFFFFFF), "Invalid");
   EXPECT_STREQ(SVGA3dClamp_LevelName(10), "10");
   // Between two levels: rounding up and down differ.
   SVGA3dDevCaps mid = Level(5);
   // Eight textures is more than level 5 offers but within level 6. Rounding down gives 5, which
   // is still fully met, and rounding up gives 6, the first level that covers the change.
   SVGA3dDevCaps_Set(&mid, SVGA3D_DEVCAP_MAX_TEXTURES, 8);
   EXPECT_EQ(SVGA3dClamp_ComputeLevel(&mid, false, nullptr), 5u);
   EXPECT_EQ(SVGA3dClamp_ComputeLevel(&mid, true, nullptr), 6u);
}

TEST(SVGA3dClampFeatures, Summary)
{
   SVGAFeatureSet set;
   // Fills the set with a junk pattern, then clears only the present field. The conversion must
   // then yield all zeros and let none of the junk through.
   std::memset(static_cast<void *>(&set), 0x5A, sizeof set);
   set.present = 0;
   SVGA3dDevCaps caps;
   SVGA3dDevCaps_FromFeatures(&caps, &set);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      ASSERT_EQ(SVGA3dDevCaps_Get(&caps, i), 0u) << i;
   }

   const SVGA3dDevCaps l10 = Level(10);
   SVGA3dDevCaps_ToFeatures(&set, &l10, false);
   // Builds a contradictory set: the later features are on while sm41 is off. The conversion must
   // drop those that depend on it instead of passing them on.
   set.sm41 = 0;
   set.sm5 = 1;
   set.multisample8x = 1;
   set.gl43 = 1;
   SVGA3dDevCaps_FromFeatures(&caps, &set);
   EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_SM5), 0u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_MULTISAMPLE_8X), 0u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_GL43), 0u);

   // Refills the set, since the edits above left it contradictory. Both limits are then pushed
   // over level 10, so clamping has to bring 65536 down to 32768 and 300 down to 189.
   SVGA3dDevCaps_ToFeatures(&set, &l10, false);
   set.maxTextureSize = 65536;
   set.maxPointSize = 300;
   SVGA3dClamp_ClampFeatures(&set, 10);
   EXPECT_EQ(uint32_t(set.maxTextureSize), 32768u);
   EXPECT_EQ(uint32_t(set.maxPointSize), 189u);
   EXPECT_EQ(uint32_t(set.baseCapsLevel), 9u);  // level 10 adds only summary fields

   SVGA3dDevCaps c = l10;
   // Only one of the capabilities behind maxTextureSize is raised. Rounding up takes the larger
   // figure, 65536, while rounding down stays at the 32768 that the others still allow.
   SVGA3dDevCaps_Set(&c, SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, 65536);
   SVGA3dDevCaps_ToFeatures(&set, &c, true);
   EXPECT_EQ(uint32_t(set.maxTextureSize), 65536u);
   SVGA3dDevCaps_ToFeatures(&set, &c, false);
   EXPECT_EQ(uint32_t(set.maxTextureSize), 32768u);
}

TEST(SVGA3dClampFeatures, PointSizeConversion)
{
   // Expected results of turning a float point size into an integer: down for a false flag, up for
   // true. 63.5 gives 63 or 64. NaN and negative sizes become 0, and sizes too large for 32 bits
   // stick at 0xFFFFFFFF, because C++ leaves such casts undefined.
   struct Case {
      float size;
      uint32_t down, up;
   };
   const Case cases[] = {
      {63.5f, 63, 64}, {63.0f, 63, 63}, {NAN, 0, 0}, {-1.0f, 0, 0}, {1e10f, 0xFFFFFFFF, 0xFFFFFFFF},
      {0.25f, 0, 1},   {INFINITY, 0xFFFFFFFF, 0xFFFFFFFF}, {-INFINITY, 0, 0},
   };
   for (const Case &c : cases) {
      SVGA3dDevCaps caps = Level(10);
      SVGA3dDevCaps_SetFloat(&caps, SVGA3D_DEVCAP_MAX_POINT_SIZE, c.size);
      SVGAFeatureSet set;
      SVGA3dDevCaps_ToFeatures(&set, &caps, false);
      EXPECT_EQ(uint32_t(set.maxPointSize), c.down) << c.size;
      SVGA3dDevCaps_ToFeatures(&set, &caps, true);
      EXPECT_EQ(uint32_t(set.maxPointSize), c.up) << c.size;
   }
}

// Pins the numbering of the summary fields, so inserting or reordering a field breaks this test.
// Index 20 is one past the last: its value reads 0, which a real field may also hold, so only the
// name "unknown" tells them apart.
TEST(SVGA3dClampFeatures, Accessors)
{
   SVGAFeatureSet set;
   const SVGA3dDevCaps l10 = Level(10);
   SVGA3dDevCaps_ToFeatures(&set, &l10, false);
   EXPECT_EQ(SVGAFeature_GetValue(&set, 0), 1u);
   EXPECT_EQ(SVGAFeature_GetValue(&set, 3), 32768u);
   EXPECT_EQ(SVGAFeature_GetValue(&set, 13), 9u);
   EXPECT_EQ(SVGAFeature_GetValue(&set, 18), 16u);
   EXPECT_EQ(SVGAFeature_GetValue(&set, 19), 1u);
   EXPECT_EQ(SVGAFeature_GetValue(&set, 20), 0u);
   EXPECT_STREQ(SVGAFeature_GetName(0), "present");
   EXPECT_STREQ(SVGAFeature_GetName(19), "gl43");
   EXPECT_STREQ(SVGAFeature_GetName(20), "unknown");
}

TEST(SVGA3dClampLevels, LogLevels)
{
   // Has to exist before the logging call whose lines it collects.
   LogCapture capture;
   const SVGA3dDevCaps l8 = Level(8);
   SVGA3dClamp_LogLevels("host", true, &l8);
   const auto lines = capture.Lines();
   // Fatal, because the checks below index the first three lines.
   ASSERT_EQ(lines.size(), 3u);
   // Level 8 has no BC6H/BC7 formats, and over the base capabilities it
   // equals level 7 (level 8 changes summary fields only).
   EXPECT_EQ(lines[0].text, "SVGA3dClamp:     host Provides     BC67Level:     0 (    0,     0)\n");
   EXPECT_EQ(lines[1].text, "SVGA3dClamp:     host Provides BaseCapsLevel:     7 (    7,     7)\n");
   EXPECT_EQ(lines[2].text, "SVGA3dClamp:     host Provides    ClampLevel:     8 (    8,     8)\n");
   capture.Clear();
   SVGA3dClamp_LogLevels("guest", false, &l8);
   EXPECT_EQ(capture.Count("SVGA3dClamp:    guest Requires    ClampLevel:     8 (    8,     8)\n"), 1u);
   capture.Clear();
   SVGA3dDevCaps mid = Level(5);
   // The same in-between capabilities as in BeyondLevel10IsDevel. The brackets show the level
   // rounded down and then up, 5 and 6, and for a "Requires" line the rounded-up one is printed in
   // front.
   SVGA3dDevCaps_Set(&mid, SVGA3D_DEVCAP_MAX_TEXTURES, 8);
   SVGA3dClamp_LogLevels("mid", false, &mid);
   EXPECT_EQ(capture.Count("SVGA3dClamp:      mid Requires BaseCapsLevel:     6 (    5,     6)\n"), 1u);
}

// Clamping level 10 to 5 must leave capabilities that report as level 5, with SM41 reading 0.
TEST(SVGA3dClampLevels, ClampDevCaps)
{
   SVGA3dDevCaps c = Level(10);
   SVGA3dClamp_ClampDevCaps(&c, 5);
   EXPECT_EQ(SVGA3dClamp_GetClampLevel(&c, true), 5u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&c, SVGA3D_DEVCAP_SM41), 0u);
}

}  // namespace
