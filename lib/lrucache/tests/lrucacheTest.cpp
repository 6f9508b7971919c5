#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "lib/lrucache/lrucache.h"
#include "main/qelHost.h"

namespace {

// Keys and values are slots of these arrays; a key's identity is its number,
// so two key pointers (primary and alternate) can hold equal keys.
int gKeys[64];
int gAltKeys[64];
int gValues[64];
std::vector<std::pair<int, int>> gReleased; // (key number, value number)
int gEqualCalls;

uint64_t KeyHash(const void *key)
{
   return uint64_t(*static_cast<const int *>(key)) * 0x9E3779B97F4A7C15ull;
}

bool KeyEqual(const void *a, const void *b)
{
   gEqualCalls++;
   return *static_cast<const int *>(a) == *static_cast<const int *>(b);
}

void Release(void *key, void *value)
{
   gReleased.emplace_back(*static_cast<int *>(key), int(static_cast<int *>(value) - gValues));
}

class LRUCacheTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      for (int i = 0; i < 64; i++) {
         gKeys[i] = i;
         gAltKeys[i] = i;
      }
      gReleased.clear();
   }
};

// One step of a scripted run.
struct Step {
   char op;   // I insert, A insert with the alternate key pointer, L lookup,
              // R remove, E evict LRU, N count
   int key;   // key number (N: expected count)
   int value; // I/A: value number; L: expected value number or -1; R: 1/0
};

struct Case {
   const char *name;
   uint32_t n;
   std::vector<Step> steps;
   std::vector<std::pair<int, int>> released; // in order, before Destroy
};

const Case kCases[] = {
   {"ZeroCapacityHoldsOneEntry",
    0,
    {{'I', 1, 1}, {'N', 1, 0}, {'I', 2, 2}, {'N', 1, 0}, {'L', 1, -1}, {'L', 2, 2}, {'I', 3, 3}},
    {{1, 1}, {2, 2}}},
   {"OverflowReleasesFirstInserted",
    3,
    {{'I', 1, 1}, {'I', 2, 2}, {'I', 3, 3}, {'I', 4, 4}, {'L', 1, -1}, {'L', 4, 4}, {'N', 3, 0}},
    {{1, 1}}},
   {"LookupProtectsFromEviction",
    3,
    {{'I', 1, 1}, {'I', 2, 2}, {'I', 3, 3}, {'L', 1, 1}, {'I', 4, 4}, {'L', 2, -1}, {'L', 1, 1}},
    {{2, 2}}},
   {"SameValueReinsertReleasesNothingAndRefreshes",
    2,
    {{'I', 1, 1}, {'I', 2, 2}, {'I', 1, 1}, {'I', 3, 3}, {'L', 1, 1}, {'L', 2, -1}},
    {{2, 2}}},
   {"OtherValueReleasesOldPairOnce",
    2,
    {{'I', 1, 1}, {'I', 1, 5}, {'L', 1, 5}, {'N', 1, 0}},
    {{1, 1}}},
   {"SameValueOtherKeyPointerReleasesNothing",
    2,
    {{'I', 1, 1}, {'A', 1, 1}, {'L', 1, 1}, {'N', 1, 0}},
    {}},
   {"EvictOnEmptyDoesNothing", 4, {{'E', 0, 0}, {'N', 0, 0}}, {}},
   {"EvictTakesLeastRecent",
    4,
    {{'I', 1, 1}, {'I', 2, 2}, {'L', 1, 1}, {'E', 0, 0}, {'L', 2, -1}, {'N', 1, 0}},
    {{2, 2}}},
   {"RemoveHitAndMiss",
    4,
    {{'I', 1, 1}, {'R', 1, 1}, {'R', 1, 0}, {'R', 9, 0}, {'L', 1, -1}, {'N', 0, 0}},
    {{1, 1}}},
   {"RemovedSlotIsReused",
    2,
    {{'I', 1, 1}, {'I', 2, 2}, {'R', 1, 1}, {'I', 3, 3}, {'L', 2, 2}, {'L', 3, 3}, {'N', 2, 0}},
    {{1, 1}}},
};

void PrintTo(const Case &c, std::ostream *os)
{
   *os << c.name;
}

class LRUCacheScriptTest : public LRUCacheTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LRUCacheScriptTest, Runs)
{
   const Case &c = GetParam();
   LRUCache *cache = LRUCache_Create(c.n, KeyHash, KeyEqual, Release);
   for (size_t i = 0; i < c.steps.size(); i++) {
      const Step &s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " op " + s.op);
      switch (s.op) {
      case 'I':
         LRUCache_Insert(cache, &gKeys[s.key], &gValues[s.value]);
         break;
      case 'A':
         LRUCache_Insert(cache, &gAltKeys[s.key], &gValues[s.value]);
         break;
      case 'L': {
         void *v = LRUCache_Lookup(cache, &gKeys[s.key]);
         EXPECT_EQ(v, s.value < 0 ? nullptr : &gValues[s.value]);
         break;
      }
      case 'R':
         EXPECT_EQ(LRUCache_Remove(cache, &gKeys[s.key]), s.value != 0);
         break;
      case 'E':
         LRUCache_EvictLRU(cache);
         break;
      case 'N':
         EXPECT_EQ(LRUCache_Count(cache), uint32_t(s.key));
         break;
      }
   }
   EXPECT_EQ(gReleased, c.released);
   size_t before = gReleased.size();
   uint32_t live = LRUCache_Count(cache);
   LRUCache_Destroy(cache);
   EXPECT_EQ(gReleased.size() - before, live) << "destroy releases every live entry";
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, LRUCacheScriptTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LRUCacheTest, TableIsSmallestPowerOfTwoOfTwiceTheCapacity)
{
   const std::pair<uint32_t, uint32_t> sizes[] = {{0, 1}, {1, 2}, {3, 8}, {4, 8}, {1000, 2048},
                                                  {16384, 32768}};
   for (auto [n, size] : sizes) {
      LRUCache *cache = LRUCache_Create(n, KeyHash, KeyEqual, Release);
      EXPECT_EQ(LRUCache_TableSize(cache), size) << n;
      LRUCache_Destroy(cache);
   }
}

TEST_F(LRUCacheTest, MissesStopAfterTheTableWhenOnlyTombstonesRemain)
{
   // Fill every slot with tombstones: insert and remove more keys than the
   // table has slots, never clearing.
   LRUCache *cache = LRUCache_Create(4, KeyHash, KeyEqual, Release);
   for (int round = 0; round < 8; round++) {
      for (int k = 0; k < 4; k++) {
         LRUCache_Insert(cache, &gKeys[round * 4 + k], &gValues[k]);
      }
      for (int k = 0; k < 4; k++) {
         EXPECT_TRUE(LRUCache_Remove(cache, &gKeys[round * 4 + k]));
      }
   }
   gEqualCalls = 0;
   EXPECT_EQ(LRUCache_Lookup(cache, &gKeys[63]), nullptr);
   EXPECT_EQ(gEqualCalls, 0) << "tombstones are skipped without comparing";
   LRUCache_Insert(cache, &gKeys[63], &gValues[1]);
   EXPECT_EQ(LRUCache_Lookup(cache, &gKeys[63]), &gValues[1]);
   LRUCache_Destroy(cache);
}

TEST_F(LRUCacheTest, ClearReleasesEverythingAndEmptiesTheTable)
{
   LRUCache *cache = LRUCache_Create(4, KeyHash, KeyEqual, Release);
   for (int k = 0; k < 4; k++) {
      LRUCache_Insert(cache, &gKeys[k], &gValues[k]);
   }
   LRUCache_Remove(cache, &gKeys[0]);
   gReleased.clear();
   LRUCache_Clear(cache);
   EXPECT_EQ(gReleased.size(), 3u);
   EXPECT_EQ(LRUCache_Count(cache), 0u);
   LRUCache_EvictLRU(cache);
   EXPECT_EQ(gReleased.size(), 3u) << "the list is empty after a clear";
   LRUCache_Insert(cache, &gKeys[7], &gValues[7]);
   EXPECT_EQ(LRUCache_Lookup(cache, &gKeys[7]), &gValues[7]);
   LRUCache_Destroy(cache);
}

struct RemoveVisit {
   LRUCache *cache;
   int visits;
};

void RemoveEvenKeys(void *key, void *, void *data)
{
   auto *v = static_cast<RemoveVisit *>(data);
   v->visits++;
   if (*static_cast<int *>(key) % 2 == 0) {
      EXPECT_TRUE(LRUCache_Remove(v->cache, key));
   }
}

TEST_F(LRUCacheTest, ForEachCallbackMayRemoveTheEntryItIsGiven)
{
   LRUCache *cache = LRUCache_Create(8, KeyHash, KeyEqual, Release);
   for (int k = 0; k < 8; k++) {
      LRUCache_Insert(cache, &gKeys[k], &gValues[k]);
   }
   RemoveVisit visit{cache, 0};
   LRUCache_ForEach(cache, RemoveEvenKeys, &visit);
   EXPECT_EQ(visit.visits, 8);
   EXPECT_EQ(LRUCache_Count(cache), 4u);
   for (int k = 0; k < 8; k++) {
      EXPECT_EQ(LRUCache_Lookup(cache, &gKeys[k]), k % 2 ? &gValues[k] : nullptr) << k;
   }
   // The list is intact: evicting drains exactly the remaining four.
   gReleased.clear();
   for (int i = 0; i < 6; i++) {
      LRUCache_EvictLRU(cache);
   }
   EXPECT_EQ(gReleased.size(), 4u);
   LRUCache_Destroy(cache);
}

// A lookup by slot moves the entry as a lookup by key does: the eviction
// order afterwards is the same either way. A slot that holds another key
// pointer, an empty or freed slot, or a slot past the table finds nothing
// and moves nothing.
TEST_F(LRUCacheTest, LookupBySlotMovesTheEntryAsALookupByKey)
{
   struct Way {
      const char *name;
      bool bySlot;
   } const ways[] = {{"by key", false}, {"by slot", true}};
   std::vector<std::pair<int, int>> order[2];
   for (int w = 0; w < 2; w++) {
      LRUCache *cache = LRUCache_Create(4, KeyHash, KeyEqual, Release);
      uint32_t slots[4] = {};
      for (int k = 0; k < 4; k++) {
         LRUCache_Insert(cache, &gKeys[k], &gValues[k]);
         ASSERT_EQ(LRUCache_LookupHashedSlot(cache, &gKeys[k], KeyHash(&gKeys[k]), &slots[k]),
                   &gValues[k]);
         ASSERT_LT(slots[k], LRUCache_TableSize(cache));
      }
      // Most recent first: 3 2 1 0; touching 1 then 0 leaves 2 and 3 oldest.
      for (int k : {1, 0}) {
         void *v = ways[w].bySlot ? LRUCache_LookupSlot(cache, slots[k], &gKeys[k])
                                  : LRUCache_Lookup(cache, &gKeys[k]);
         EXPECT_EQ(v, &gValues[k]) << ways[w].name;
      }
      // Refused: another pointer to an equal key, another entry's slot, a
      // slot past the table; none of them moves key 3 from the oldest end
      // but one.
      EXPECT_EQ(LRUCache_LookupSlot(cache, slots[3], &gAltKeys[3]), nullptr);
      EXPECT_EQ(LRUCache_LookupSlot(cache, slots[2], &gKeys[3]), nullptr);
      EXPECT_EQ(LRUCache_LookupSlot(cache, LRUCache_TableSize(cache), &gKeys[3]), nullptr);
      gReleased.clear();
      for (int i = 0; i < 4; i++) {
         LRUCache_EvictLRU(cache);
      }
      order[w] = gReleased;
      // A freed slot finds nothing.
      EXPECT_EQ(LRUCache_LookupSlot(cache, slots[0], &gKeys[0]), nullptr);
      LRUCache_Destroy(cache);
   }
   const std::vector<std::pair<int, int>> want = {{2, 2}, {3, 3}, {1, 1}, {0, 0}};
   EXPECT_EQ(order[0], want);
   EXPECT_EQ(order[1], want);
}

TEST_F(LRUCacheTest, CachesWithTheSameCallbacksShareOneClass)
{
   LRUCache *a = LRUCache_Create(2, KeyHash, KeyEqual, Release);
   uint32_t classes = LRUCache_ClassCount();
   LRUCache *b = LRUCache_Create(5, KeyHash, KeyEqual, Release);
   EXPECT_EQ(LRUCache_ClassCount(), classes);
   LRUCache_Destroy(a);
   LRUCache_Destroy(b);
}

TEST(LRUCacheDeathTest, CapacityAboveSixteenKIsFatal)
{
   EXPECT_DEATH(LRUCache_Create(16385, KeyHash, KeyEqual, Release), "VERIFY lib/lrucache/lrucache");
}

// 170 distinct classes: each hash differs in code, so no two share an address.
template <int I>
uint64_t NumberedHash(const void *key)
{
   return KeyHash(key) + uint64_t(I);
}

template <int... I>
constexpr std::array<LRUCacheHashFn, sizeof...(I)> MakeHashes(std::integer_sequence<int, I...>)
{
   return {&NumberedHash<I>...};
}

constexpr auto kHashes = MakeHashes(std::make_integer_sequence<int, 170>{});

TEST(LRUCacheDeathTest, RegistryHolds169ClassesAndThe170thIsFatal)
{
   size_t next = 0;
   while (LRUCache_ClassCount() < LRUCACHE_MAX_CLASSES) {
      ASSERT_LT(next, kHashes.size());
      LRUCache_Destroy(LRUCache_Create(1, kHashes[next++], KeyEqual, Release));
   }
   EXPECT_EQ(LRUCache_ClassCount(), 169u);
   // Known classes still resolve.
   LRUCache_Destroy(LRUCache_Create(1, kHashes[0], KeyEqual, Release));
   EXPECT_EQ(LRUCache_ClassCount(), 169u);
   ASSERT_LT(next, kHashes.size());
   EXPECT_DEATH(LRUCache_Create(1, kHashes[next], KeyEqual, Release), "VERIFY lib/lrucache/lrucache");
}

TEST(LRUCacheDeathTest, RegistryPageIsReadOnly)
{
   LRUCache_Destroy(LRUCache_Create(1, KeyHash, KeyEqual, Release));
   auto *page = const_cast<volatile uint32_t *>(static_cast<const volatile uint32_t *>(LRUCache_RegistryPage()));
#if defined(__SANITIZE_ADDRESS__)
   EXPECT_DEATH(*page = 0, "SEGV");
#else
   EXPECT_EXIT(*page = 0, ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace
