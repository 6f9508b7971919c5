// The scenes' references and comparison, and the PNG files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/testpeer/scenes/testPeerLegacyScenes.h"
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

}  // namespace

namespace {

TEST(TestPeerLegacyScenes, NamesAreParsedToTheirFrames)
{
   for (uint32_t i = 0; i < TESTPEER_LEGACY_SCENE_COUNT; i++) {
      const TestPeerLegacySceneInfo &info = TestPeerLegacyScene_Info(TestPeerLegacySceneId(i));
      TestPeerLegacySceneId id;
      ASSERT_TRUE(TestPeerLegacyScene_Parse(info.name, &id)) << info.name;
      EXPECT_EQ(id, TestPeerLegacySceneId(i));
      TestPeerSceneKind kind;
      ASSERT_TRUE(TestPeerScene_Parse(info.name, &kind));
      EXPECT_TRUE(TestPeerScene_IsFixedFunction(kind));
      EXPECT_TRUE(TestPeerScene_IsLegacy(kind)) << "an A8R8G8B8 target, swizzled on download";
   }
   TestPeerLegacySceneId id;
   EXPECT_FALSE(TestPeerLegacyScene_Parse("ffp-", &id));
}

// Each frame's reference matches itself, and fails when its pixels move by
// one row, when they come from another frame, or when one pixel inside a
// lit surface is three steps off.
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
      // The centre of the top-left quadrant (row 12 for the alpha rows).
      std::vector<uint8_t> off = ref.rgba;
      const uint32_t at = (12 * N + 16) * 4;
      ASSERT_EQ(ref.eitherSide[12 * N + 16], 0);
      off[at + 1] = uint8_t(off[at + 1] > 128 ? off[at + 1] - 3 : off[at + 1] + 3);
      EXPECT_FALSE(TestPeerLegacyScene_Matches(id, off.data(), nullptr, &bad));
      EXPECT_EQ(bad, 1u);
   }
}

// The alpha rows against 128/255: never draws nothing, always the whole
// row, equal only the flat 128 segment; the pixels that fail show the clear
// colour.
TEST(TestPeerLegacyScenes, TheAlphaRowsKeepWhatTheirFunctionPasses)
{
   const TestPeerLegacyReference ref = TestPeerLegacyScene_Reference(TESTPEER_LEGACY_FFP_ALPHA_CLIP);
   auto drawn = [&](uint32_t function, uint32_t x) {
      const uint32_t y = (function - 1) * 6 + 3;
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
      EXPECT_EQ(drawn(r.function, 5), r.at64);
      EXPECT_EQ(drawn(r.function, 15), r.at128);
      EXPECT_EQ(drawn(r.function, 25), r.at192);
   }
}

}  // namespace
