// The scenes' references and comparison, and the PNG files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/testpeer/scenes/testPeerSceneRegistry.h"
#include "tools/testpeer/scenes/testPeerScenes.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;

std::vector<uint8_t> FlipVertically(const std::vector<uint8_t> &in)
{
   std::vector<uint8_t> out(in.size());
   for (uint32_t y = 0; y < N; y++) {
      memcpy(&out[y * N * 4], &in[(N - 1 - y) * N * 4], N * 4);
   }
   return out;
}

uint32_t FirstIndexInside(const TestPeerReference &ref)
{
   const float *c = TestPeerScene_ClearColor();
   for (uint32_t i = 0; i < N * N; i++) {
      if (!ref.eitherSide[i] && ref.rgba[i * 4 + 2] != uint8_t(c[2] * 255 + 0.5f)) {
         return i;
      }
   }
   return N * N;
}

TEST(TestPeerScenes, NamesAreParsed)
{
   TestPeerSceneKind k;
   EXPECT_TRUE(TestPeerScene_Parse("triangle", &k));
   EXPECT_EQ(k, TESTPEER_SCENE_TRIANGLE);
   EXPECT_TRUE(TestPeerScene_Parse("quad", &k));
   EXPECT_EQ(k, TESTPEER_SCENE_QUAD);
   EXPECT_TRUE(TestPeerScene_Parse("legacy", &k));
   EXPECT_EQ(k, TESTPEER_SCENE_LEGACY);
   EXPECT_FALSE(TestPeerScene_Parse("cube", &k));
}

TEST(TestPeerScenes, TheLegacyReferenceIsTheTriangleSampledAtPixelCorners)
{
   // Pre-DX rasterisation puts pixel centres on integer coordinates: the
   // legacy reference is the triangle reference half a pixel to the right
   // and down, so each one fails the other somewhere.
   const TestPeerReference legacy = TestPeerScene_Reference(TESTPEER_SCENE_LEGACY);
   const TestPeerReference dx = TestPeerScene_Reference(TESTPEER_SCENE_TRIANGLE);
   EXPECT_NE(legacy.rgba, dx.rgba);
   EXPECT_TRUE(TestPeerScene_Matches(TESTPEER_SCENE_LEGACY, legacy.rgba.data(), nullptr));
   EXPECT_FALSE(TestPeerScene_Matches(TESTPEER_SCENE_LEGACY, dx.rgba.data(), nullptr));
   EXPECT_FALSE(TestPeerScene_Matches(TESTPEER_SCENE_TRIANGLE, legacy.rgba.data(), nullptr));
   // Vertex 2 (blue) is at (22.4, 4.8): the centre of pixel (22, 5) lies in
   // the apex, its top-left corner beside it.
   const uint8_t clear[4] = {32, 64, 128, 255};
   EXPECT_EQ(0, memcmp(&legacy.rgba[(5 * N + 22) * 4], clear, 4));
   EXPECT_NE(0, memcmp(&dx.rgba[(5 * N + 22) * 4], clear, 4));
}

TEST(TestPeerScenes, OnlyTheLegacyTargetIsSwizzledToRGBA)
{
   const uint8_t bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   const uint8_t rgba[8] = {3, 2, 1, 4, 7, 6, 5, 8};
   std::vector<uint8_t> px(N * N * 4);
   for (size_t i = 0; i < px.size(); i++) {
      px[i] = bgra[i % 8];
   }
   std::vector<uint8_t> same = px;
   TestPeerScene_ToRGBA(TESTPEER_SCENE_TRIANGLE, same.data());
   EXPECT_EQ(same, px);
   TestPeerScene_ToRGBA(TESTPEER_SCENE_LEGACY, px.data());
   for (size_t i = 0; i < px.size(); i++) {
      ASSERT_EQ(px[i], rgba[i % 8]) << i;
   }
}

TEST(TestPeerScenes, TheTriangleReferenceIsABarycentricRasterisation)
{
   const TestPeerReference ref = TestPeerScene_Reference(TESTPEER_SCENE_TRIANGLE);
   // The pixel nearest each vertex (inside) is near that vertex's colour;
   // corners are the clear colour.
   const uint8_t clear[4] = {32, 64, 128, 255};
   EXPECT_EQ(0, memcmp(&ref.rgba[0], clear, 4));
   EXPECT_EQ(0, memcmp(&ref.rgba[(N * N - 1) * 4], clear, 4));
   // Vertex 0 (red) at pixel (8, 56), vertex 2 (blue) at (22.4, 4.8).
   const uint8_t *nearRed = &ref.rgba[(54 * N + 10) * 4];
   EXPECT_GT(nearRed[0], 200);
   EXPECT_LT(nearRed[2], 40);
   const uint8_t *nearBlue = &ref.rgba[(7 * N + 22) * 4];
   EXPECT_GT(nearBlue[2], 200);
   EXPECT_TRUE(TestPeerScene_Matches(TESTPEER_SCENE_TRIANGLE, ref.rgba.data(), nullptr));
   EXPECT_FALSE(TestPeerScene_Matches(TESTPEER_SCENE_TRIANGLE, FlipVertically(ref.rgba).data(),
                                      nullptr))
      << "the apex is off centre: a flip shows";
}

TEST(TestPeerScenes, InteriorPixelsMayBeOneCodeOffOutsidePixelsNone)
{
   const TestPeerReference ref = TestPeerScene_Reference(TESTPEER_SCENE_TRIANGLE);
   const uint32_t inside = FirstIndexInside(ref);
   ASSERT_LT(inside, N * N);
   struct Row {
      uint32_t pixel;
      int delta;
      bool matches;
   };
   const Row rows[] = {{inside, 1, true}, {inside, -1, true}, {inside, 2, false},
                       {0, 1, false}, {N * N - 1, -1, false}};
   for (const Row &r : rows) {
      std::vector<uint8_t> px = ref.rgba;
      uint8_t &g = px[r.pixel * 4 + 1];
      g = uint8_t(int(g) + (g == 0 && r.delta < 0 ? -r.delta : r.delta));
      EXPECT_EQ(TestPeerScene_Matches(TESTPEER_SCENE_TRIANGLE, px.data(), nullptr), r.matches)
         << r.pixel << " " << r.delta;
   }
   // A pixel within 1/256 of an edge may take either side.
   for (uint32_t i = 0; i < N * N; i++) {
      if (ref.eitherSide[i]) {
         std::vector<uint8_t> px = ref.rgba;
         px[i * 4] ^= 0xFF;
         EXPECT_TRUE(TestPeerScene_Matches(TESTPEER_SCENE_TRIANGLE, px.data(), nullptr)) << i;
      }
   }
}

TEST(TestPeerScenes, TheQuadIsTheTextureInRGBAByteForByte)
{
   const TestPeerReference ref = TestPeerScene_Reference(TESTPEER_SCENE_QUAD);
   const std::vector<uint8_t> tex = TestPeerScene_QuadTexture();
   EXPECT_TRUE(TestPeerScene_Matches(TESTPEER_SCENE_QUAD, ref.rgba.data(), nullptr));
   std::vector<uint8_t> heat;
   EXPECT_FALSE(TestPeerScene_Matches(TESTPEER_SCENE_QUAD, tex.data(), &heat))
      << "BGRA into RGBA shows a channel swap";
   ASSERT_EQ(heat.size(), size_t{N * N * 4});
   std::vector<uint8_t> px = ref.rgba;
   px[5 * 4 + 1] ^= 1;
   EXPECT_FALSE(TestPeerScene_Matches(TESTPEER_SCENE_QUAD, px.data(), nullptr));
   EXPECT_FALSE(TestPeerScene_Matches(TESTPEER_SCENE_QUAD, FlipVertically(ref.rgba).data(), nullptr));
}

TEST(TestPeerScenes, APngDecodesToTheBytesWritten)
{
   char dir[] = "/tmp/testpeer-png-XXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   const std::string path = std::string(dir) + "/quad.png";
   const TestPeerReference ref = TestPeerScene_Reference(TESTPEER_SCENE_QUAD);
   ASSERT_TRUE(TestPeerPng_Write(path, N, N, ref.rgba.data()));
   uint32_t w = 0, h = 0;
   std::vector<uint8_t> back;
   ASSERT_TRUE(TestPeerPng_Read(path, &w, &h, &back));
   EXPECT_EQ(w, N);
   EXPECT_EQ(h, N);
   EXPECT_EQ(back, ref.rgba);
   EXPECT_FALSE(TestPeerPng_Read(std::string(dir) + "/missing.png", &w, &h, &back));
   // Damaged files are refused: a flipped data byte (CRC), a cut file, and a
   // header that is not 8-bit RGBA (with its CRC mended).
   std::vector<uint8_t> file;
   {
      FILE *f = fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      for (int c; (c = fgetc(f)) != EOF;) {
         file.push_back(static_cast<uint8_t>(c));
      }
      fclose(f);
   }
   auto readBack = [&](const std::vector<uint8_t> &bytes) {
      const std::string damaged = std::string(dir) + "/damaged.png";
      FILE *f = fopen(damaged.c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
      const bool ok = TestPeerPng_Read(damaged, &w, &h, &back);
      unlink(damaged.c_str());
      return ok;
   };
   EXPECT_TRUE(readBack(file));
   std::vector<uint8_t> flipped = file;
   flipped[45] ^= 0x40;  // inside the IDAT data
   EXPECT_FALSE(readBack(flipped));
   EXPECT_FALSE(readBack(std::vector<uint8_t>(file.begin(), file.begin() + 40)));
   std::vector<uint8_t> grey = file;
   grey[8 + 8 + 9] = 0;  // colour type 0
   const uLong crc = crc32(0, grey.data() + 12, 17);
   for (int i = 0; i < 4; i++) {
      grey[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
   }
   EXPECT_FALSE(readBack(grey));
   EXPECT_FALSE(TestPeerPng_Write(std::string(dir) + "/no/such/dir.png", N, N, ref.rgba.data()));
   unlink(path.c_str());
   rmdir(dir);
}

// The registry: every row of the list is the scene of that name (the build
// makes the tests from the list's names), names are unique, and each scene
// downloads something and has a stream and a check.
TEST(TestPeerSceneRegistry, EachRowOfTheListIsTheSceneOfItsName)
{
#define TESTPEER_SCENE(variable, name) name,
   const char *const listed[] = {
#include "tools/testpeer/scenes/testPeerSceneList.h"
   };
#undef TESTPEER_SCENE
   const auto all = TestPeerScene_All();
   ASSERT_EQ(all.size(), std::size(listed));
   for (size_t i = 0; i < all.size(); i++) {
      EXPECT_STREQ(all[i]->name, listed[i]);
      EXPECT_EQ(TestPeerScene_Find(listed[i]), all[i]) << listed[i] << " is found and unique";
      EXPECT_GE(TestPeerScene_DownloadCount(*all[i]), 1u) << listed[i];
      EXPECT_NE(all[i]->stream, nullptr);
      EXPECT_NE(all[i]->check, nullptr);
      EXPECT_NE(std::string(all[i]->checks), "");
      EXPECT_NE(std::string(all[i]->tolerance), "");
      EXPECT_NE(std::string(listed[i]), "all") << "\"all\" runs every scene";
   }
   EXPECT_EQ(TestPeerScene_Find("cube"), nullptr);
}

// The comparison helper: a channel within the tolerance passes, one code
// more fails with a diff image and the pixel named, a free pixel passes
// whatever it holds, and a size mismatch fails.
TEST(TestPeerSceneRegistry, TheComparisonHoldsEachChannelToTheTolerance)
{
   const TestPeerSceneImage ref{2, 1, {10, 20, 30, 255, 100, 100, 100, 255}};
   struct Row {
      int pixel, channel, delta;
      bool freeSecond;
      bool matches;
   } rows[] = {
      {0, 0, 2, false, true},  {0, 0, 3, false, false}, {1, 3, -2, false, true},
      {1, 2, -3, false, false}, {1, 1, 90, true, true}, {0, 1, 3, true, false},
   };
   for (const Row &r : rows) {
      TestPeerSceneImage img = ref;
      img.rgba[r.pixel * 4 + r.channel] = static_cast<uint8_t>(img.rgba[r.pixel * 4 + r.channel] + r.delta);
      const std::vector<uint8_t> any = {0, uint8_t(r.freeSecond ? 1 : 0)};
      TestPeerSceneOutcome out;
      TestPeerScene_CompareRGBA8(img, ref, 2, &any, &out);
      EXPECT_EQ(out.matched, r.matches) << r.pixel << " " << r.channel << " " << r.delta;
      EXPECT_EQ(out.diff.rgba.empty(), r.matches);
      if (!r.matches) {
         EXPECT_NE(out.detail.find("pixel (" + std::to_string(r.pixel) + ", 0)"), std::string::npos)
            << out.detail;
      }
   }
   TestPeerSceneOutcome out;
   TestPeerScene_CompareRGBA8(TestPeerSceneImage{1, 1, {0, 0, 0, 0}}, ref, 255, nullptr, &out);
   EXPECT_FALSE(out.matched);
}

}  // namespace
