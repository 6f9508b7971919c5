// Our CityHash64 against the one that ships inside libabsl.
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/random.h"

#include <absl/hash/internal/city.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t n, uint64_t seed)
{
   // The fixed seed yields the same bytes on every run, so a mismatch can be reproduced.
   RandomFastState rng;
   Random_FastSeed(&rng, seed);
   std::vector<uint8_t> v(n);
   for (auto &b : v) {
      b = static_cast<uint8_t>(Random_Fast(&rng));
   }
   return v;
}

TEST(CityHash64, EqualsReferenceForEveryLengthAndOffset)
{
   // The 16 spare bytes keep the largest offset plus the longest length, 13 + 1100 = 1113, inside
   // the 1116-byte vector.
   std::vector<uint8_t> data = Bytes(1100 + 16, 1);
   // The nonzero offsets are all odd, so the hash also has to read its wider words from unaligned
   // addresses.
   for (size_t offset : {0u, 1u, 3u, 7u, 13u}) {
      for (size_t len = 0; len <= 1100; len++) {
         const uint8_t *p = data.data() + offset;
         // ASSERT stops at the first mismatch instead of reporting up to 5505 of them.
         ASSERT_EQ(CityHash64(p, len),
                   absl::hash_internal::CityHash64(reinterpret_cast<const char *>(p), len))
             << "offset " << offset << " length " << len;
      }
   }
}

TEST(CityHash64, EqualsReferenceOnOneMebibyte)
{
   std::vector<uint8_t> data = Bytes(1 << 20, 2);
   EXPECT_EQ(
       CityHash64(data.data(), data.size()),
       absl::hash_internal::CityHash64(reinterpret_cast<const char *>(data.data()), data.size()));
}

TEST(CityHash64, KnownEmptyValue)
{
   // The hash of no bytes is the constant k2 of the algorithm.
   EXPECT_EQ(CityHash64("", 0), 0x9ae16a3b2f90404fULL);
}

} // namespace
