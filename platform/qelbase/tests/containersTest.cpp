/*
 * Exercises the containers and the random generators through their public functions. Each test
 * builds its own object, drives it through growth, removal and refused calls, and then frees it.
 * The hash map is checked against std::map under a seeded random workload, while the other tests
 * use small hand-worked cases. Several checks follow a refused call to show that it left the state
 * unchanged, so the order of statements within a test matters.
 */
#include "platform/qelbase/bitvector.h"
#include "platform/qelbase/dimArray.h"
#include "platform/qelbase/dynArray.h"
#include "platform/qelbase/dynbuf.h"
#include "platform/qelbase/hashMap.h"
#include "platform/qelbase/hashTable.h"
#include "platform/qelbase/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(DynBuf, AppendDetachAndSizes)
{
   DynBuf b;
   DynBuf_Init(&b);
   std::string expect;
   for (int i = 0; i < 1000; i++) {
      std::string piece = std::to_string(i) + ",";
      ASSERT_TRUE(DynBuf_Append(&b, piece.data(), piece.size()));
      expect += piece;
   }
   EXPECT_EQ(DynBuf_GetSize(&b), expect.size());
   // Append of a length that would overflow is refused and changes nothing.
   EXPECT_FALSE(DynBuf_Append(&b, "x", SIZE_MAX));
   EXPECT_EQ(DynBuf_GetSize(&b), expect.size());
   // Detaching hands the heap block to the caller, who frees it, and leaves the buffer empty but
   // usable. The text comes back terminated although no terminator was ever appended.
   char *s = DynBuf_DetachString(&b);
   EXPECT_EQ(expect, s);
   free(s);
   EXPECT_EQ(DynBuf_GetSize(&b), 0u);
   // An empty buffer still detaches as an allocated empty string, whereas plain DynBuf_Detach
   // below gives null.
   char *empty = DynBuf_DetachString(&b);
   EXPECT_STREQ(empty, "");
   free(empty);
   // Growing by SetSize must zero the new bytes, which the next check reads.
   ASSERT_TRUE(DynBuf_SetSize(&b, 10));
   EXPECT_EQ(std::string(static_cast<char *>(DynBuf_Get(&b)), 10), std::string(10, '\0'));
   DynBuf_Destroy(&b);
   EXPECT_EQ(DynBuf_Detach(&b), nullptr);
}

TEST(DynArray, CountAndBounds)
{
   DynArray a;
   ASSERT_TRUE(DynArray_Init(&a, 3, sizeof(uint64_t)));
   EXPECT_EQ(DynArray_Count(&a), 3u);
   EXPECT_EQ(*static_cast<uint64_t *>(DynArray_AddressOf(&a, 2)), 0u);
   // Valid indexes end at count - 1, so index 3 of three elements gives null until the push below
   // fills it.
   EXPECT_EQ(DynArray_AddressOf(&a, 3), nullptr);
   uint64_t v = 77;
   ASSERT_TRUE(DynArray_Push(&a, &v));
   EXPECT_EQ(*static_cast<uint64_t *>(DynArray_AddressOf(&a, 3)), 77u);
   EXPECT_FALSE(DynArray_SetCount(&a, SIZE_MAX / 4)); // count x width overflows
   EXPECT_EQ(DynArray_Count(&a), 4u);
   ASSERT_TRUE(DynArray_SetCount(&a, 1));
   EXPECT_EQ(DynArray_AddressOf(&a, 1), nullptr);
   DynArray_Destroy(&a);
}

// Random puts and removes against std::map as the reference, for keys of
// one word, two words (both compared as words) and three (bytewise). The
// keys of more than one word also differ outside their last word.
TEST(HashMap, AgreesWithReferenceUnderChurn)
{
   for (uint32_t words : {1u, 2u, 3u}) {
      SCOPED_TRACE(words);
      auto keyOf = [words](uint32_t a) {
         // Spreads a over the key: 513 becomes {8, 1} for two words and {8, 8, 1} for three, while
         // 1 becomes {7, 1} and {7, 7, 1}. A comparison that looked only at the last word would
         // confuse them. With one word both collapse to {1}, leaving 512 distinct keys.
         std::vector<uint32_t> k(words, 7 + (a >> 9));
         k[words - 1] = a & 511;
         return k;
      };
      HashMap *m = HashMap_AllocMap(4, words * 4, sizeof(uint64_t));
      ASSERT_NE(m, nullptr);
      std::map<std::vector<uint32_t>, uint64_t> ref;
      RandomFastState rng;
      Random_FastSeed(&rng, 42);
      for (int step = 0; step < 20000; step++) {
         const std::vector<uint32_t> k = keyOf(Random_Fast(&rng) % 1024);
         uint64_t v = Random_Fast64(&rng);
         // About one step in three removes. With 20000 steps over at most 1024 keys, the run also
         // overwrites present keys and removes absent ones, and Remove must report which case it
         // met.
         if (Random_Fast(&rng) % 3 == 0) {
            EXPECT_EQ(HashMap_Remove(m, k.data()), ref.erase(k) == 1);
         } else {
            ASSERT_TRUE(HashMap_Put(m, k.data(), &v));
            ref[k] = v;
         }
      }
      ASSERT_EQ(HashMap_Count(m), ref.size());
      // Probes every key that could have been used, so entries that should be gone are checked as
      // well as those that remain.
      for (uint32_t a = 0; a < 1024; a++) {
         const std::vector<uint32_t> k = keyOf(a);
         // A value after a three-word key is not 8-byte aligned: read it bytewise.
         const void *got = HashMap_Get(m, k.data());
         auto it = ref.find(k);
         if (it == ref.end()) {
            EXPECT_EQ(got, nullptr) << a;
         } else {
            ASSERT_NE(got, nullptr) << a;
            uint64_t value;
            memcpy(&value, got, sizeof value);
            EXPECT_EQ(value, it->second);
         }
      }
      struct Sum {
         uint64_t total = 0;
         uint32_t n = 0;
      } sum;
      // The callback captures nothing and reaches sum through the client data pointer. Count and
      // total together expose skipped or repeated entries; both totals wrap modulo 2^64 alike, so
      // overflow does no harm.
      HashMap_Iterate(
          m,
          [](void *, void *value, void *cd) {
             auto *s = static_cast<Sum *>(cd);
             uint64_t v;
             memcpy(&v, value, sizeof v);
             s->total += v;
             s->n++;
          },
          true, &sum);
      uint64_t refTotal = 0;
      for (auto &e : ref) {
         refTotal += e.second;
      }
      EXPECT_EQ(sum.n, ref.size());
      EXPECT_EQ(sum.total, refTotal);
      EXPECT_EQ(HashMap_Count(m), 0u); // cleared by the iteration
      HashMap_DestroyMap(m);
   }
}

TEST(HashTable, KeyTypesAndFreeFunction)
{
   // Static, because the captureless lambda below could not reach an ordinary local; the reset
   // lets the test run repeatedly in one process.
   static int freed;
   freed = 0;
   HashTable *ht = HashTable_Alloc(8, HASH_ISTRING_KEY, [](void *) { freed++; });
   ASSERT_NE(ht, nullptr);
   EXPECT_TRUE(HashTable_Insert(ht, "Key", reinterpret_cast<void *>(1)));
   EXPECT_FALSE(HashTable_Insert(ht, "KEY", reinterpret_cast<void *>(2))); // same key, any case
   void *out = nullptr;
   EXPECT_TRUE(HashTable_Lookup(ht, "kEy", &out));
   EXPECT_EQ(out, reinterpret_cast<void *>(1));
   HashTable_ReplaceOrInsert(ht, "key", reinterpret_cast<void *>(3));
   // Only the replaced value was released. The refused insert of "KEY" did not call the free
   // function.
   EXPECT_EQ(freed, 1);
   EXPECT_TRUE(HashTable_Insert(ht, "other", nullptr));
   EXPECT_EQ(HashTable_GetNumElements(ht), 2u);
   EXPECT_TRUE(HashTable_Delete(ht, "OTHER"));
   EXPECT_FALSE(HashTable_Delete(ht, "OTHER"));
   // Deleting "other" calls the free function even though its value is null, and the failed second
   // delete does not.
   EXPECT_EQ(freed, 2);
   HashTable_Free(ht);
   EXPECT_EQ(freed, 3);

   int objects[3];
   HashTable *set = HashTable_Alloc(4, HASH_INT_KEY, nullptr);
   // The addresses themselves act as keys; the ints are never given a value, so nothing may read
   // them.
   for (int &o : objects) {
      EXPECT_TRUE(HashTable_Insert(set, &o, nullptr));
   }
   EXPECT_FALSE(HashTable_Insert(set, &objects[1], nullptr));
   std::set<const void *> seen;
   EXPECT_EQ(HashTable_ForEach(
                 set,
                 [](const void *key, void *, void *ud) {
                    static_cast<std::set<const void *> *>(ud)->insert(key);
                    return 0;
                 },
                 &seen),
             0);
   EXPECT_EQ(seen, (std::set<const void *>{&objects[0], &objects[1], &objects[2]}));
   // A non-zero visit result stops the walk.
   EXPECT_EQ(HashTable_ForEach(
                 set, [](const void *, void *, void *) { return 5; }, nullptr),
             5);
   HashTable_Clear(set);
   EXPECT_EQ(HashTable_GetNumElements(set), 0u);
   HashTable_Free(set);
}

TEST(BitVector, NextBitTable)
{
   BitVector *bv = BitVector_SafeAlloc(70);
   EXPECT_EQ(bv->numBits, 70u);
   // 70 bits round up to three 32-bit words, which leaves 26 spare bits in the last word.
   EXPECT_EQ(bv->numWords, 3u);
   for (uint32_t i : {0u, 31u, 32u, 69u}) {
      BitVector_Set(bv, i);
   }
   BitVector_Set(bv, 70); // past the end: ignored
   EXPECT_FALSE(BitVector_Test(bv, 70));
   struct Case {
      uint32_t start;
      bool value;
      bool found;
      uint32_t at;
   };
   // Each row is start, value sought, whether it is found, and where. From 31, the search for a
   // clear bit passes the set bits 31 and 32, crossing a word boundary, and stops at 33. From 69
   // it finds none, because the spare bits beyond the end must not count as clear.
   const Case cases[] = {
       {0, true, true, 0},    {1, true, true, 31},   {32, true, true, 32},
       {33, true, true, 69},  {70, true, false, 0},  {0, false, true, 1},
       {31, false, true, 33}, {69, false, false, 0}, {500, false, false, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.start << " " << c.value);
      uint32_t at = 12345;
      EXPECT_EQ(BitVector_NextBit(bv, c.start, c.value, &at), c.found);
      if (c.found) {
         EXPECT_EQ(at, c.at);
      }
   }
   EXPECT_EQ(BitVector_Count(bv), 4u);
   BitVector *copy = BitVector_SafeDuplicate(bv);
   BitVector_Clear(bv, 31);
   EXPECT_TRUE(BitVector_Test(copy, 31));
   EXPECT_FALSE(BitVector_Test(bv, 31));
   BitVector_SetAll(copy, true);
   // The result must be 70 and not 96, so the spare bits stay out of the count.
   EXPECT_EQ(BitVector_Count(copy), 70u);
   uint32_t at;
   EXPECT_FALSE(BitVector_NextBit(copy, 0, false, &at)); // no clear bit inside the vector
   BitVector_Free(copy);
   BitVector_Free(bv);
}

TEST(Random, CryptoFillsAndFastIsDeterministic)
{
   uint8_t a[64] = {}, b[64] = {};
   ASSERT_TRUE(Random_Crypto(sizeof a, a));
   ASSERT_TRUE(Random_Crypto(sizeof b, b));
   // Two independent 64-byte draws match with probability 2^-512, so equality would mean the
   // buffers were not filled randomly.
   EXPECT_NE(memcmp(a, b, sizeof a), 0);
   RandomFastState s1, s2;
   Random_FastSeed(&s1, 0);
   Random_FastSeed(&s2, 0);
   std::set<uint32_t> values;
   for (int i = 0; i < 1000; i++) {
      uint32_t v = Random_Fast(&s1);
      EXPECT_EQ(v, Random_Fast(&s2));
      values.insert(v);
   }
   // Repeats among 1000 random 32-bit values are very unlikely; the bound still tolerates nine.
   // Seed 0 must therefore not leave the generator stuck.
   EXPECT_GT(values.size(), 990u);
}

} // namespace

namespace {

TEST(DimArray, PresenceCountAndTrim)
{
   DimArray a;
   ASSERT_TRUE(DimArray_Init(&a, sizeof(uint32_t)));
   EXPECT_EQ(DimArray_Get(&a, 0), nullptr);
   ASSERT_TRUE(DimArray_SetCount(&a, 4));
   EXPECT_FALSE(DimArray_IsPresent(&a, 2));                // new slots are absent
   auto *v = static_cast<uint32_t *>(DimArray_Put(&a, 9)); // beyond the count: grows
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(*v, 0u);
   *v = 99;
   *static_cast<uint32_t *>(DimArray_Put(&a, 2)) = 22;
   // Putting index 9 raised the count to 10, though only slots 2 and 9 are present.
   EXPECT_EQ(DimArray_Count(&a), 10u);
   EXPECT_EQ(*static_cast<uint32_t *>(DimArray_Put(&a, 9)), 99u); // present: kept
   DimArray_Remove(&a, 9);
   EXPECT_EQ(DimArray_Get(&a, 9), nullptr);
   // Trim drops absent slots from the end only: with 9 removed, the highest present slot is 2, so
   // the count becomes 3 and slots 0 and 1 stay absent.
   ASSERT_TRUE(DimArray_Trim(&a));
   EXPECT_EQ(DimArray_Count(&a), 3u);
   EXPECT_EQ(*static_cast<uint32_t *>(DimArray_Get(&a, 2)), 22u);
   EXPECT_EQ(DimArray_Get(&a, 5), nullptr);
   // A count that does not fit in 32 bits is refused and the array keeps its three slots.
   EXPECT_FALSE(DimArray_SetCount(&a, static_cast<size_t>(UINT32_MAX) + 1));
   EXPECT_EQ(DimArray_Count(&a), 3u);
   DimArray_Remove(&a, 2);
   // No slot is present any more, so trimming goes all the way to zero.
   ASSERT_TRUE(DimArray_Trim(&a));
   EXPECT_EQ(DimArray_Count(&a), 0u);
   DimArray_Destroy(&a);
}

} // namespace
