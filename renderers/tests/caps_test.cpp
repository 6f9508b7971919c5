// Renderer caps: intersecting, the feature summary, logging and comparing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <regex>
#include <set>

#include "lib/svga/svga3dClamp.h"
#include "lib/svga/svga3dDevCaps.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelRenderOpsCaps.h"
#include "public/svgaFeatureSet.h"

namespace {

// Checks how renderer caps are intersected, turned into the feature summary and device caps,
// logged and compared. Each test starts from this one well-equipped set and changes a few fields,
// so a differing result can be traced to those fields. The logging checks read the output back
// through a capture object, which has to exist before the logging call.
QELRenderOpsCaps FullCaps()
{
   QELRenderOpsCaps c{};
   c.has3D = 1;
   c.maxPointSize = 189.0f;
   c.maxTextureSize = 16384;
   c.maxVolumeExtent = 2048;
   c.maxAnisotropy = 16;
   c.lineStipple = 1;
   c.provokingVertex = 1;
   c.maxConstantBuffers = 15;
   c.sm41 = 1;
   c.sm5 = 1;
   c.multisample2x = 1;
   c.multisample4x = 1;
   c.msFullQuality = 1;
   c.logicOps = 1;
   c.logicBlendOps = 1;
   c.maxForcedSampleCount = 16;
   c.gl43 = 1;
   return c;
}

// The lowered fields are spread over both inputs, so a function that merely copied one side would
// fail. The fields left alone on both sides, such as provokingVertex, must come through as set.
TEST(QELCaps, IntersectTakesTheSmallerLimitAndBothBooleans)
{
   QELRenderOpsCaps a = FullCaps();
   QELRenderOpsCaps b = FullCaps();
   a.maxPointSize = 63.0f;
   b.maxTextureSize = 8192;
   a.maxVolumeExtent = 256;
   b.maxAnisotropy = 4;
   a.maxConstantBuffers = 14;
   b.maxForcedSampleCount = 8;
   b.lineStipple = 0;
   a.multisample4x = 0;
   QELRenderOpsCaps out;
   EXPECT_TRUE(QELCaps_Intersect(&a, &b, &out));
   EXPECT_EQ(out.maxPointSize, 63.0f);
   EXPECT_EQ(out.maxTextureSize, 8192u);
   EXPECT_EQ(out.maxVolumeExtent, 256u);
   EXPECT_EQ(out.maxAnisotropy, 4u);
   EXPECT_EQ(out.maxConstantBuffers, 14u);
   EXPECT_EQ(out.maxForcedSampleCount, 8u);
   EXPECT_EQ(out.lineStipple, 0);
   EXPECT_EQ(out.multisample4x, 0);
   EXPECT_EQ(out.provokingVertex, 1);
   EXPECT_EQ(out.has3D, 1);
}

TEST(QELCaps, IntersectReturnsTheIntersectedGL43Flag)
{
   struct Case {
      uint8_t aSM5, bSM5, aGL43, bGL43;
      bool gl43;
   } cases[] = {
      {1, 1, 1, 1, true},
      {1, 0, 1, 1, true}, // GL 4.3 is its own byte; sm5 drops on one side
      {1, 1, 1, 0, false},
      {0, 0, 0, 0, false},
   };
   // The return value is checked against the GL 4.3 column only, while out.sm5 must be the AND of
   // both inputs. In the second row the call returns true although out.sm5 is 0.
   for (const Case &c : cases) {
      QELRenderOpsCaps a = FullCaps(), b = FullCaps(), out;
      a.sm5 = c.aSM5;
      b.sm5 = c.bSM5;
      a.gl43 = c.aGL43;
      b.gl43 = c.bGL43;
      EXPECT_EQ(QELCaps_Intersect(&a, &b, &out), c.gl43);
      EXPECT_EQ(out.sm5, c.aSM5 && c.bSM5);
   }
}

TEST(QELCaps, SM5OnOneSideOnlyIntersectsToFalse)
{
   QELRenderOpsCaps a = FullCaps(), b = FullCaps(), out;
   b.sm5 = 0;
   b.gl43 = 0;
   EXPECT_FALSE(QELCaps_Intersect(&a, &b, &out));
   EXPECT_EQ(out.sm5, 0);
}

// Passing false truncates and passing true rounds up: 63.5 gives 63 or 64, and 0.25 gives 0 or 1,
// while whole sizes agree. Converting a float outside the range of uint32_t is undefined in C++,
// so NaN and negative sizes are expected as 0 and sizes such as 5e9 as the largest value.
TEST(QELCaps, PointSizeTruncatesOrRoundsUp)
{
   struct Case {
      float size;
      uint32_t down, up;
   } cases[] = {
      {63.5f, 63, 64},
      {64.0f, 64, 64},
      {0.25f, 0, 1},
      {189.0f, 189, 189},
      // Saturation: a renderer's limits never make the conversion undefined.
      {NAN, 0, 0},
      {-1.0f, 0, 0},
      {-INFINITY, 0, 0},
      {0.0f, 0, 0},
      {5e9f, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {INFINITY, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {FLT_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu},
   };
   for (const Case &c : cases) {
      QELRenderOpsCaps caps = FullCaps();
      caps.maxPointSize = c.size;
      SVGAFeatureSet down, up;
      QELCaps_ToFeatures(&down, &caps, false);
      QELCaps_ToFeatures(&up, &caps, true);
      EXPECT_EQ(uint32_t(down.maxPointSize), c.down) << c.size;
      EXPECT_EQ(uint32_t(up.maxPointSize), c.up) << c.size;
   }
}

TEST(QELCaps, FeaturesFollowTheCaps)
{
   QELRenderOpsCaps caps = FullCaps();
   // Only the 2x flag is cleared, and 4x must stay set, which shows that the two are carried over
   // separately.
   caps.multisample2x = 0;
   SVGAFeatureSet f;
   QELCaps_ToFeatures(&f, &caps, false);
   EXPECT_EQ(f.present, 1);
   EXPECT_EQ(uint32_t(f.baseCapsLevel), SVGA3D_CAPS_LEVEL_DEVEL);
   EXPECT_EQ(uint32_t(f.maxTextureSize), 16384u);
   EXPECT_EQ(uint32_t(f.maxVolumeExtent), 2048u);
   EXPECT_EQ(uint32_t(f.maxAnisotropy), 16u);
   EXPECT_EQ(uint32_t(f.maxConstantBuffers), 15u);
   EXPECT_EQ(uint32_t(f.maxForcedSampleCount), 16u);
   EXPECT_EQ(f.multisample2x, 0);
   EXPECT_EQ(f.multisample4x, 1);
   EXPECT_EQ(uint32_t(f.bc67Level), 9u);
   EXPECT_EQ(f.sm5, 1);
   EXPECT_EQ(f.multisample8x, 1);
   EXPECT_EQ(f.gl43, 1);
}

// Here sm5 gates the result: gl43 is set in the caps but must be 0 in the features. Intersecting
// differs, as it keeps gl43 independent of sm5.
TEST(QELCaps, WithoutSM5TheDX11FeaturesAreZeroEvenWithGL43Set)
{
   QELRenderOpsCaps caps = FullCaps();
   caps.sm5 = 0;
   caps.gl43 = 1;
   SVGAFeatureSet f;
   QELCaps_ToFeatures(&f, &caps, false);
   EXPECT_EQ(uint32_t(f.bc67Level), 0u);
   EXPECT_EQ(f.sm5, 0);
   EXPECT_EQ(f.multisample8x, 0);
   EXPECT_EQ(f.gl43, 0);
}

TEST(QELCaps, DevCapsComeFromTheFeatures)
{
   QELRenderOpsCaps caps = FullCaps();
   // A fractional size separates the two roundings, 63 against 64. The expected device caps are
   // built from the truncating conversion.
   caps.maxPointSize = 63.5f;
   SVGA3dDevCaps fromCaps, fromFeatures;
   QELCaps_GetDevCaps(&fromCaps, &caps);
   SVGAFeatureSet f;
   QELCaps_ToFeatures(&f, &caps, false);
   SVGA3dDevCaps_FromFeatures(&fromFeatures, &f);
   EXPECT_EQ(memcmp(&fromCaps, &fromFeatures, sizeof fromCaps), 0);
   EXPECT_EQ(SVGA3dDevCaps_Get(&fromCaps, SVGA3D_DEVCAP_3D), 1u);
}

TEST(QELCaps, LogPrintsExactlyTheListedIndices)
{
   QELRenderOpsCaps caps = FullCaps();
   LogCapture capture;
   QELCaps_Log(&caps);
   std::set<uint32_t> seen;
   size_t capLines = 0;
   // Spaces before the number are allowed for padded output, and the group holds digits only, so
   // std::stoul can parse it.
   std::regex re("cap\\[ *([0-9]+)\\]");
   for (const LogCapture::Line &l : capture.Lines()) {
      std::smatch m;
      if (std::regex_search(l.text, m, re)) {
         capLines++;
         seen.insert(uint32_t(std::stoul(m[1])));
      }
   }
   std::set<uint32_t> want(std::begin(QELCaps_LoggedIndices), std::end(QELCaps_LoggedIndices));
   // Lines and distinct indices are counted separately. An index logged twice would raise capLines
   // to 23 while the set stayed at 22, and a duplicate in the list itself would shrink this set
   // below 22.
   EXPECT_EQ(want.size(), 22u);
   EXPECT_EQ(capLines, 22u);
   EXPECT_EQ(seen, want);
}

// The order of arguments matters: the wanted caps come first and the present ones second. Weaker
// wishes are met by stronger caps, so swapping the two turns the result to false.
TEST(QELCaps, UnsatisfiedWhenTheHadCapsAreWeaker)
{
   QELRenderOpsCaps wanted = FullCaps();
   QELRenderOpsCaps same = FullCaps();
   QELRenderOpsCaps weaker = FullCaps();
   weaker.maxTextureSize = 4096;
   weaker.sm5 = 0;
   EXPECT_FALSE(QELCaps_Unsatisfied(&wanted, &same));
   EXPECT_TRUE(QELCaps_Unsatisfied(&wanted, &weaker));
   EXPECT_FALSE(QELCaps_Unsatisfied(&weaker, &wanted));

   LogCapture capture;
   QELCaps_LogDiff(&wanted, &weaker);
   EXPECT_TRUE(capture.Contains("want")) << "the difference names what was wanted";
   // Without this the text from the first comparison would still be captured and the last check
   // would fail.
   capture.Clear();
   QELCaps_LogDiff(&wanted, &same);
   EXPECT_FALSE(capture.Contains("want"));
}

} // namespace
