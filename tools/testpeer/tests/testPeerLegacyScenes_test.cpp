// The fixed-function scenes' references and comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/testpeer/scenes/legacy/testPeerLegacyScenes.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;

TEST(TestPeerLegacyScenes, EachFrameIsASceneOfTheList)
{
   for (uint32_t i = 0; i < TESTPEER_LEGACY_SCENE_COUNT; i++) {
      const TestPeerLegacySceneInfo &info = TestPeerLegacyScene_Info(TestPeerLegacySceneId(i));
      TestPeerLegacySceneId id;
      ASSERT_TRUE(TestPeerLegacyScene_Parse(info.name, &id)) << info.name;
      EXPECT_EQ(id, TestPeerLegacySceneId(i));
      const TestPeerSceneDef *def = TestPeerScene_Find(info.name);
      ASSERT_NE(def, nullptr) << info.name;
      EXPECT_EQ(TestPeerScene_DownloadCount(*def), 1u);
      EXPECT_EQ(def->downloadBytes[0], N * N * 4);
   }
   TestPeerLegacySceneId id;
   EXPECT_FALSE(TestPeerLegacyScene_Parse("ffp-", &id));
}

// Each frame's reference matches itself, and fails when its pixels move by
// one row, when they come from another frame, or when one pixel is three
// steps off.
TEST(TestPeerLegacyScenes, TheReferenceMatchesItselfAndNothingNear)
{
   for (uint32_t i = 0; i < TESTPEER_LEGACY_SCENE_COUNT; i++) {
      const TestPeerLegacySceneId id = TestPeerLegacySceneId(i);
      SCOPED_TRACE(TestPeerLegacyScene_Info(id).name);
      const TestPeerLegacyReference ref = TestPeerLegacyScene_Reference(id);
      uint32_t bad = 1;
      EXPECT_TRUE(TestPeerLegacyScene_Matches(id, ref.rgba.data(), nullptr, &bad));
      EXPECT_EQ(bad, 0u);
      std::vector<uint8_t> shifted(ref.rgba.size());
      memcpy(shifted.data(), ref.rgba.data() + N * 4, (N - 1) * N * 4);
      memcpy(shifted.data() + (N - 1) * N * 4, ref.rgba.data() + (N - 1) * N * 4, N * 4);
      std::vector<uint8_t> diff;
      EXPECT_FALSE(TestPeerLegacyScene_Matches(id, shifted.data(), &diff, &bad));
      EXPECT_GT(bad, 0u);
      EXPECT_EQ(diff.size(), ref.rgba.size());
      const TestPeerLegacySceneId other = TestPeerLegacySceneId((i + 1) % TESTPEER_LEGACY_SCENE_COUNT);
      EXPECT_FALSE(TestPeerLegacyScene_Matches(other, ref.rgba.data(), nullptr, &bad));
      // Pixel (16, 12): inside the top-left surface, or the clear colour
      // between two alpha rows.
      std::vector<uint8_t> off = ref.rgba;
      const uint32_t at = (12 * N + 16) * 4;
      ASSERT_EQ(ref.eitherSide[12 * N + 16], 0);
      off[at + 1] = uint8_t(off[at + 1] > 128 ? off[at + 1] - 3 : off[at + 1] + 3);
      EXPECT_FALSE(TestPeerLegacyScene_Matches(id, off.data(), nullptr, &bad));
      EXPECT_EQ(bad, 1u);
   }
}

// The lit, fogged and textured surfaces are placed so that no grid line or diagonal
// passes near a pixel centre: no pixel of theirs may take the clear colour.
TEST(TestPeerLegacyScenes, OnlyTheAlphaAndClipFrameHasPixelsOfEitherSide)
{
   for (TestPeerLegacySceneId id :
        {TESTPEER_LEGACY_FFP_LIGHTING, TESTPEER_LEGACY_FFP_FOG, TESTPEER_LEGACY_FFP_STAGES, TESTPEER_LEGACY_SM2_SM3,
         TESTPEER_LEGACY_SM1_PIXEL, TESTPEER_LEGACY_FFP_POINT_SPRITES, TESTPEER_LEGACY_MIXED,
         TESTPEER_LEGACY_FFP_COLOUR_KEY, TESTPEER_LEGACY_FFP_DECLARATIONS}) {
      const TestPeerLegacyReference ref = TestPeerLegacyScene_Reference(id);
      uint32_t either = 0;
      for (uint8_t e : ref.eitherSide) {
         either += e;
      }
      EXPECT_EQ(either, 0u) << TestPeerLegacyScene_Info(id).name;
   }
}

// The alpha rows against 128/255: never draws nothing, always the whole
// row, equal only the flat 128 segment; the pixels that fail show the clear
// colour. Below them the two clip planes cut the bottom-left and the
// top-right corners off the last quad.
TEST(TestPeerLegacyScenes, TheAlphaRowsKeepWhatTheirFunctionPassesAndThePlanesCut)
{
   const TestPeerLegacyReference ref = TestPeerLegacyScene_Reference(TESTPEER_LEGACY_FFP_ALPHA_CLIP);
   auto drawn = [&](uint32_t x, uint32_t y) {
      return memcmp(&ref.rgba[(y * N + x) * 4], &ref.background[(y * N + x) * 4], 4) != 0;
   };
   struct Row {
      uint32_t function;
      bool at64, at128, at192;
   };
   for (const Row &r : {Row{1, false, false, false}, Row{2, true, false, false}, Row{3, false, true, false},
                        Row{4, true, true, false}, Row{5, false, false, true}, Row{6, true, false, true},
                        Row{7, false, true, true}, Row{8, true, true, true}}) {
      SCOPED_TRACE(r.function);
      const uint32_t y = (r.function - 1) * 6 + 3;
      EXPECT_EQ(drawn(5, y), r.at64);
      EXPECT_EQ(drawn(15, y), r.at128);
      EXPECT_EQ(drawn(25, y), r.at192);
   }
   EXPECT_TRUE(drawn(32, 56));   // the middle of the quad
   EXPECT_FALSE(drawn(2, 62));   // x + 2y + 2.1 < 0
   EXPECT_FALSE(drawn(62, 50));  // x + 3y + 1.85 > 0
}

}  // namespace
