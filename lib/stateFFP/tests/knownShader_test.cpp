// The known-shader matcher over injected tables: a stream matches only when
// it equals a reference word for word, the flag picks the table, and
// references may share a kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "public/shaderTransSM4.h"

namespace {

// A reference-shaped stream: version token, length, then filler words that
// differ per seed.
std::vector<uint32_t> Stream(uint32_t version, uint32_t length, uint32_t seed)
{
   std::vector<uint32_t> w(length);
   uint32_t x = seed * 2654435761u + 1;
   for (uint32_t i = 0; i < length; i++) {
      x = x * 1664525u + 1013904223u;
      w[i] = x;
   }
   w[0] = version;
   if (length > 1 && version == 0x00000040) {
      w[1] = length;
   }
   return w;
}

class KnownShaderTest : public ::testing::Test {
protected:
   // SM4: a plain copy (7) and an alpha-forced copy (6). SM2: two streams of
   // kind 6 and two of kind 4.
   std::vector<uint32_t> sm4Copy = Stream(0x00000040, 25, 1);
   std::vector<uint32_t> sm4Alpha = Stream(0x00000040, 37, 2);
   std::vector<uint32_t> sm2AlphaA = Stream(0xFFFF0200, 24, 3);
   std::vector<uint32_t> sm2AlphaB = Stream(0xFFFF0200, 27, 4);
   std::vector<uint32_t> sm2ModA = Stream(0xFFFF0200, 22, 5);
   std::vector<uint32_t> sm2ModB = Stream(0xFFFF0200, 32, 6);
   KnownShaderEntry sm4Entries[2] = {{sm4Copy.data(), 25, 7}, {sm4Alpha.data(), 37, 6}};
   KnownShaderEntry sm2Entries[4] = {
      {sm2AlphaA.data(), 24, 6}, {sm2AlphaB.data(), 27, 6}, {sm2ModA.data(), 22, 4}, {sm2ModB.data(), 32, 4}};
   KnownShaderTables tables{{sm4Entries, 2}, {sm2Entries, 4}};

   uint32_t Match(const std::vector<uint32_t> &w, bool sm2) const
   {
      // A heap copy of exactly the stream, so that a read past it shows.
      std::vector<uint32_t> exact(w);
      return KnownShader_MatchIn(tables, exact.data(), static_cast<uint32_t>(exact.size()), sm2);
   }
};

TEST_F(KnownShaderTest, ExactStreamsMatchTheirKind)
{
   EXPECT_EQ(Match(sm4Copy, false), 7u);
   EXPECT_EQ(Match(sm4Alpha, false), 6u);
   // References may share a kind.
   EXPECT_EQ(Match(sm2AlphaA, true), 6u);
   EXPECT_EQ(Match(sm2AlphaB, true), 6u);
   EXPECT_EQ(Match(sm2ModA, true), 4u);
   EXPECT_EQ(Match(sm2ModB, true), 4u);
}

TEST_F(KnownShaderTest, OneWordLongerOrShorterMatchesNothing)
{
   for (const auto *ref : {&sm4Copy, &sm4Alpha}) {
      std::vector<uint32_t> longer(*ref);
      longer.push_back(0);
      EXPECT_EQ(Match(longer, false), 0u);
      std::vector<uint32_t> shorter(ref->begin(), ref->end() - 1);
      EXPECT_EQ(Match(shorter, false), 0u);
   }
   EXPECT_EQ(Match({}, false), 0u);
}

TEST_F(KnownShaderTest, AnySingleBitDifferenceMatchesNothing)
{
   for (const auto *ref : {&sm4Copy, &sm2ModB}) {
      const bool sm2 = ref == &sm2ModB;
      for (size_t word = 0; word < ref->size(); word++) {
         for (uint32_t bit : {0u, 7u, 31u}) {
            std::vector<uint32_t> w(*ref);
            w[word] ^= 1u << bit;
            ASSERT_EQ(Match(w, sm2), 0u) << "word " << word << " bit " << bit;
         }
      }
   }
}

TEST_F(KnownShaderTest, TheFlagSelectsTheTable)
{
   EXPECT_EQ(Match(sm4Copy, true), 0u);
   EXPECT_EQ(Match(sm2AlphaA, false), 0u);
   // A stream of the same length as an entry of the other table is not
   // compared with it.
   KnownShaderEntry same[1] = {{sm4Copy.data(), 25, 5}};
   KnownShaderTables t{{nullptr, 0}, {same, 1}};
   EXPECT_EQ(KnownShader_MatchIn(t, sm4Copy.data(), 25, false), 0u);
   EXPECT_EQ(KnownShader_MatchIn(t, sm4Copy.data(), 25, true), 5u);
}

TEST_F(KnownShaderTest, TheFirstMatchingEntryWins)
{
   KnownShaderEntry twice[2] = {{sm4Copy.data(), 25, 3}, {sm4Copy.data(), 25, 1}};
   KnownShaderTables t{{twice, 2}, {nullptr, 0}};
   EXPECT_EQ(KnownShader_MatchIn(t, sm4Copy.data(), 25, false), 3u);
}

TEST(KnownShader, TheShippedTablesMatchNothing)
{
   const std::vector<uint32_t> w = Stream(0x00000040, 25, 1);
   EXPECT_EQ(KnownShader_Match(w.data(), 25, false), 0u);
   EXPECT_EQ(KnownShader_Match(w.data(), 25, true), 0u);
}

}  // namespace
