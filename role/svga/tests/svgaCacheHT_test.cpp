// The object hash table on small tables, against a model, and the table rows:
// start-bucket formulas and rehash triggers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <unordered_map>

#include "main/qelMemMgr.h"
#include "role/svga/svgaCacheHT.h"
#include "role/svga/svgaObjectCache.h"

namespace {

// DestroyGivesThePoolEveryByteBack compares this pool's active size before Make and after Destroy,
// so the tables have to take their memory from this one pool.
constexpr QELMMPoolId kPool = QELMM_POOL_SVGADXQUERYTABLE;

// Add writes the id into the record as well as handing it to the table, so that a test holding
// just the pointer can work out the start bucket again and remove the object.
struct Record {
   uint32_t id;
   uint32_t payload[3];
};

// The members are public because the lambdas in EdgeCases reach them through a CacheHTTest
// reference from inside the class that TEST_F derives, where protected access through the base
// type would not compile.
class CacheHTTest : public ::testing::Test {
 public:
   void TearDown() override
   {
      if (made_) {
         SVGACacheHT_Destroy(&t);
      }
   }
   // Init runs over t without releasing what it held, so a test that calls Make twice has to
   // destroy the first table in between.
   void Make(uint32_t buckets, uint32_t maxObjects)
   {
      SVGACacheHT_Init(&t, "test", buckets, maxObjects, kPool, sizeof(Record));
      made_ = true;
   }
   // The caller chooses the start bucket. Later Get and Remove calls must pass the same one, until
   // a Rehash places the ids by another formula.
   Record *Add(uint32_t id, uint32_t start)
   {
      Record *r = static_cast<Record *>(SVGACacheHT_Alloc(&t, id, start));
      r->id = id;
      return r;
   }
   // Tombstones are counted along with live ids, since their marker differs from
   // SVGACACHEHT_EMPTY. That makes this a recount of usedBuckets taken from the array itself.
   uint32_t NonEmpty() const
   {
      uint32_t n = 0;
      for (uint32_t b = 0; b < t.bucketCount; b++) {
         n += t.buckets[b].id != SVGACACHEHT_EMPTY;
      }
      return n;
   }
   std::vector<void *> Iterate() const
   {
      std::vector<void *> out;
      SVGACacheHTIter it;
      SVGACacheHT_IterFirst(&it, &t);
      while (it.left != 0) {
         void *o = SVGACacheHT_IterNext(&it, &t);
         // The iterator may run out of objects while left is still above 0, so a null also ends
         // the walk.
         if (o == nullptr) {
            break;
         }
         out.push_back(o);
         EXPECT_LE(out.size(), t.bucketCount);
      }
      return out;
   }

   SVGACacheHT t{};

 private:
   bool made_ = false;
};

// With one start bucket for all ids, a rehash packs the live ones into a single run from bucket 0,
// and Get must then be called with start 0.
uint32_t StartAtZero(uint32_t, uint32_t) { return 0; }

TEST_F(CacheHTTest, EdgeCases)
{
   struct Case {
      const char *name;
      std::function<void(CacheHTTest &)> run;
   };
   const Case cases[] = {
      {"markers give NULL without probing",
       [](CacheHTTest &f) {
          // Buckets whose id equals a marker but that carry an object: a probe
          // comparing ids would return it.
          static Record r;
          f.t.buckets[3] = {SVGACACHEHT_DELETED, &r};
          f.t.buckets[4] = {SVGACACHEHT_EMPTY, &r};
          EXPECT_EQ(SVGACacheHT_Get(&f.t, SVGACACHEHT_DELETED, 3), nullptr);
          EXPECT_EQ(SVGACacheHT_Get(&f.t, SVGACACHEHT_EMPTY, 4), nullptr);
          // The two buckets were written by hand, without count or usedBuckets following, so they
          // go back to empty before the table is destroyed.
          f.t.buckets[3] = {SVGACACHEHT_EMPTY, nullptr};
          f.t.buckets[4] = {SVGACACHEHT_EMPTY, nullptr};
       }},
      {"a chain through a removed bucket still finds its id",
       [](CacheHTTest &f) {
          f.Add(10, 5);
          Record *b = f.Add(11, 5); // bucket 6
          // Removal leaves a tombstone in bucket 5. The probe for 11 starts there and must step
          // over it to reach bucket 6; an empty bucket would end the search and lose the id.
          SVGACacheHT_Remove(&f.t, 10, 5);
          EXPECT_EQ(SVGACacheHT_Get(&f.t, 11, 5), b);
          EXPECT_EQ(SVGACacheHT_Get(&f.t, 10, 5), nullptr);
       }},
      {"a put reuses the first tombstone on its path",
       [](CacheHTTest &f) {
          f.Add(10, 5);
          f.Add(11, 5);
          SVGACacheHT_Remove(&f.t, 10, 5);
          // This is 2: the tombstone in bucket 5 and id 11 in bucket 6. Reusing the tombstone
          // turns one non-empty bucket into another, so the number must not grow.
          const uint32_t used = f.t.usedBuckets;
          Record *c = f.Add(12, 5);
          EXPECT_EQ(f.t.buckets[5].id, 12u);
          EXPECT_EQ(f.t.buckets[5].object, c);
          EXPECT_EQ(f.t.usedBuckets, used);
       }},
      {"trailing tombstones end the iteration inside the array",
       [](CacheHTTest &f) {
          // Starting at 13 of 16 buckets, the three ids fill the array to its end. Once 2 and 3
          // are gone, the walk after the first object meets nothing but tombstones and has to stop
          // at bucket 15.
          Record *a = f.Add(1, 13);
          f.Add(2, 13);
          f.Add(3, 13); // buckets 13, 14, 15
          SVGACacheHT_Remove(&f.t, 2, 13);
          SVGACacheHT_Remove(&f.t, 3, 13);
          EXPECT_EQ(f.Iterate(), std::vector<void *>{a});
       }},
      {"rehash of an empty table with tombstones clears it",
       [](CacheHTTest &f) {
          f.Add(1, 2);
          f.Add(2, 2);
          SVGACacheHT_Remove(&f.t, 1, 2);
          SVGACacheHT_Remove(&f.t, 2, 2);
          // No object is left, yet both tombstones still count as used; only a rehash or a clear
          // can bring this number down.
          EXPECT_EQ(f.t.usedBuckets, 2u);
          SVGACacheHT_Rehash(&f.t, StartAtZero);
          EXPECT_EQ(f.t.usedBuckets, 0u);
          EXPECT_EQ(f.NonEmpty(), 0u);
       }},
      {"rehash keeps every live id and pointer and drops tombstones",
       [](CacheHTTest &f) {
          std::vector<Record *> live;
          // Ten ids from start 7 fill buckets 7 to 15, and the last one, id 9, wraps round to
          // bucket 0.
          for (uint32_t id = 0; id < 10; id++) {
             live.push_back(f.Add(id, 7));
          }
          // Removes ids 0, 3, 6 and 9, which leaves 6 live ids among 10 used buckets.
          for (uint32_t id = 0; id < 10; id += 3) {
             SVGACacheHT_Remove(&f.t, id, 7);
          }
          SVGACacheHT_Rehash(&f.t, StartAtZero);
          EXPECT_EQ(f.t.usedBuckets, f.t.count);
          EXPECT_EQ(f.t.count, 6u);
          for (uint32_t id = 0; id < 10; id++) {
             // Lookups now start at 0, not 7, because the rehash used StartAtZero. The pointers
             // must match the ones Add returned: a rehash moves buckets, not objects.
             EXPECT_EQ(SVGACacheHT_Get(&f.t, id, 0), id % 3 == 0 ? nullptr : live[id]) << id;
          }
       }},
      {"clear of a table that never held anything touches no bucket",
       [](CacheHTTest &f) {
          // The id is planted behind the table's back while usedBuckets is 0. A clear that swept
          // the array would reset it, so finding 42 afterwards shows that the sweep was skipped.
          f.t.buckets[5].id = 42;
          SVGACacheHT_Clear(&f.t);
          EXPECT_EQ(f.t.buckets[5].id, 42u);
          f.t.buckets[5].id = SVGACACHEHT_EMPTY;
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Make(16, 16);
      c.run(*this);
      SVGACacheHT_Destroy(&t);
   }
   // The loop destroyed its last table, and made_ is still true, so TearDown needs a live table to
   // destroy.
   Make(16, 16);
}

// A model run: random Alloc, Remove, Get, Rehash and iteration on a table
// whose start buckets collide heavily, checked against std::unordered_map.
TEST_F(CacheHTTest, MatchesAModelUnderCollisions)
{
   constexpr uint32_t kBuckets = 64;
   Make(kBuckets, kBuckets);
   // Yields only 0, 17, 34 and 51, so the 96 possible ids share four start buckets, 24 ids to
   // each. Chains can outgrow the gap of 17 and run into one another. Rehash gets the same
   // formula, which keeps the start buckets valid after it.
   auto start = [](uint32_t id, uint32_t buckets) { return ((id & 3) * 17) & (buckets - 1); };
   std::unordered_map<uint32_t, Record *> model;
   // The fixed seed repeats the same sequence on each run, so the step number in a failure message
   // can be reached again.
   std::mt19937 rng(1234);
   for (int step = 0; step < 20000; step++) {
      const uint32_t id = rng() % 96;
      const uint32_t op = rng() % 100;
      if (op < 40) {
         // Alloc is called only for an absent id and below maxObjects; a second entry for one id
         // would have no counterpart in the model.
         if (model.count(id) == 0 && t.count < t.maxObjects) {
            model[id] = Add(id, start(id, kBuckets));
         }
      } else if (op < 75) {
         if (model.count(id) != 0) {
            SVGACacheHT_Remove(&t, id, start(id, kBuckets));
            model.erase(id);
         }
      } else if (op < 98) {
         auto it = model.find(id);
         // The id is often absent from the model, so this checks misses through long chains of
         // tombstones as well as hits.
         ASSERT_EQ(SVGACacheHT_Get(&t, id, start(id, kBuckets)), it == model.end() ? nullptr : it->second)
            << "step " << step;
      } else {
         SVGACacheHT_Rehash(&t, start);
         ASSERT_EQ(t.usedBuckets, t.count);
      }
      ASSERT_EQ(t.count, model.size()) << "step " << step;
      // usedBuckets is live ids plus tombstones, so between rehashes it may exceed count but must
      // agree with the array.
      ASSERT_EQ(t.usedBuckets, NonEmpty()) << "step " << step;
      std::set<void *> seen;
      for (void *o : Iterate()) {
         ASSERT_TRUE(seen.insert(o).second) << "an object came twice, step " << step;
      }
      std::set<void *> expected;
      for (auto &kv : model) {
         expected.insert(kv.second);
      }
      ASSERT_EQ(seen, expected) << "step " << step;
   }
}

// Since 7 is odd, (id * 7) & 31 gives 20 different start buckets and no chains form; id 5, for
// example, starts at 35 & 31 = 3.
TEST_F(CacheHTTest, RemovingDuringIterationVisitsEveryObjectOnce)
{
   Make(32, 32);
   std::set<void *> all;
   for (uint32_t id = 0; id < 20; id++) {
      all.insert(Add(id, (id * 7) & 31));
   }
   std::set<void *> seen;
   SVGACacheHTIter it;
   SVGACacheHT_IterFirst(&it, &t);
   while (it.left != 0) {
      Record *r = static_cast<Record *>(SVGACacheHT_IterNext(&it, &t));
      if (r == nullptr) {
         break;
      }
      EXPECT_TRUE(seen.insert(r).second);
      // Removing the object just returned puts a tombstone in its bucket and moves no other entry,
      // so the iterator's position stays good.
      SVGACacheHT_Remove(&t, r->id, (r->id * 7) & 31);
   }
   EXPECT_EQ(seen, all);
   EXPECT_EQ(t.count, 0u);
}

TEST_F(CacheHTTest, DestroyGivesThePoolEveryByteBack)
{
   const uint64_t before = QELMM_GetPoolActiveSize(kPool);
   Make(128, 100); // segments of 4 records: 25 of them for 100 objects
   for (uint32_t id = 0; id < 100; id++) {
      Add(id, id & 127);
   }
   for (uint32_t id = 0; id < 100; id += 2) {
      SVGACacheHT_Remove(&t, id, id & 127);
   }
   // Half of the objects were removed, yet all 25 segments remain: freed records stay with the
   // slab until Destroy, which here has to release live and freed records alike.
   EXPECT_EQ(t.slab.segmentCount, 25u);
   EXPECT_GT(QELMM_GetPoolActiveSize(kPool), before);
   SVGACacheHT_Destroy(&t);
   EXPECT_EQ(QELMM_GetPoolActiveSize(kPool), before);
   EXPECT_EQ(t.buckets, nullptr);
   EXPECT_EQ(t.bucketCount, 0u);
   EXPECT_EQ(t.slab.segmentCount, 0u);
   Make(16, 16);
}

TEST(SVGAObjectTables, LegacyShaderHashAgreesEveryWayItIsWritten)
{
   // The four written forms: table, rehash, define command and set-shader.
   auto byKey = [](uint32_t key) { return SVGA_ShaderStartBucket(key); };
   // Takes the fields back out of the key: shid in the low 16 bits, cid in the next 12, type from
   // bit 28 up.
   auto rehash = [](uint32_t key) {
      return ((key & 0xFFFF) * 32497u + (key >> 28) * 5u + ((key >> 16) & 0xFFF) * 131u) & 0xFFFF;
   };
   auto define = [](uint32_t key, uint32_t shid, uint32_t type) {
      return (shid * 32497u + type * 5u + ((key >> 16) & 0xFFF) * 131u) & 0xFFFF;
   };
   // On unsigned values % 65536 equals & 0xFFFF. For type 2, cid 2 and shid 5 the sum is 162485 +
   // 10 + 262 = 162757, which gives bucket 31685.
   auto setShader = [](uint32_t cid, uint32_t shid, uint32_t type) {
      return (shid * 32497u + type * 5u + cid * 131u) % 65536u;
   };
   std::mt19937 rng(7);
   // The fixed values sit at the ends and around the middle of the 12-bit and 16-bit fields;
   // random ones fill in between.
   std::vector<uint32_t> cids = {0, 1, 2, 0x7FF, 0x800, 0xFFE, 0xFFF};
   std::vector<uint32_t> shids = {0, 1, 5, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
   for (int i = 0; i < 2000; i++) {
      cids.push_back(rng() & 0xFFF);
      shids.push_back(rng() & 0xFFFF);
   }
   for (uint32_t type : {1u, 2u}) {
      for (size_t i = 0; i < cids.size(); i++) {
         for (uint32_t shid : {shids[i], shids[(i * 7) % shids.size()], 0xFFFFu}) {
            const uint32_t cid = cids[i];
            ASSERT_TRUE(SVGA_ShaderKeyAdmitted(type, cid, shid));
            const uint32_t key = SVGA_ShaderKey(type, cid, shid);
            const uint32_t b = byKey(key);
            ASSERT_EQ(b, rehash(key)) << std::hex << key;
            ASSERT_EQ(b, define(key, shid, type)) << std::hex << key;
            ASSERT_EQ(b, setShader(cid, shid, type)) << std::hex << key;
         }
      }
   }
   EXPECT_EQ(SVGA_ShaderKey(2, 2, 5), (2u << 28) | (2u << 16) | 5u);
}

// A value too wide for its field would spill into the next one. With the key layout checked above,
// shid 0x10000 would read as cid 1, and cid 0x1000 would land on the lowest type bit.
TEST(SVGAObjectTables, KeysThatWouldCollideAreNotAdmitted)
{
   struct Case {
      uint32_t type, cid, shid;
      bool admitted;
   } cases[] = {
      {1, 0, 0, true},          {2, 0xFFF, 0xFFFF, true}, {0, 0, 0, false},
      {3, 0, 0, false},         {1, 0x1000, 0, false},    {1, 0, 0x10000, false},
      {2, 0, 0xFFFFFFFF, false}, {0xFFFFFFFF, 0, 0, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA_ShaderKeyAdmitted(c.type, c.cid, c.shid), c.admitted)
         << c.type << " " << c.cid << " " << c.shid;
   }
}

// Both edges of every table's trigger.
TEST(SVGAObjectTables, TriggersHoldExactlyInsideTheirWindows)
{
   struct Edge {
      uint32_t usedBuckets;
      uint32_t bytes;
      bool holds;
   };
   for (const SVGATableDesc &d : kSVGATables) {
      SCOPED_TRACE(d.name);
      std::vector<Edge> edges;
      switch (d.id) {
      case SVGA_TABLE_SURFACE:
         // Holds once fewer than 0x20000 buckets are unused, and stays true up to a full table.
         edges = {{0, 0, false}, {d.buckets - 0x20000, 0, false}, {d.buckets - 0x1FFFF, 0, true},
                  {d.buckets, 0, true}};
         break;
      case SVGA_TABLE_SHADER:
         // Two windows, either of which is enough: 0xBFFE to 0xC000 used buckets, or 0x780001 to
         // 0x800000 bytes. Past its upper end a window no longer holds. The last row is outside
         // the first window and inside the second.
         edges = {{0xBFFD, 0, false},         {0xBFFE, 0, true},         {0xC000, 0, true},
                  {0xC001, 0, false},         {0, 0x780000, false},      {0, 0x780001, true},
                  {0, 0x800000, true},        {0, 0x800001, false},      {0x10000, 0x7FFFFF, true}};
         break;
      case SVGA_TABLE_CONTEXT:
         edges = {{255, 0, false}, {256, 0, true}, {512, 0, true}};
         break;
      default:
         // The remaining tables trigger from exactly half of their buckets upwards.
         edges = {{d.buckets / 2 - 1, 0, false}, {d.buckets / 2, 0, true}, {d.buckets, 0, true}};
         break;
      }
      for (const Edge &e : edges) {
         EXPECT_EQ(d.trigger(e.usedBuckets, d.buckets, e.bytes), e.holds)
            << "used " << std::hex << e.usedBuckets << " bytes " << e.bytes;
      }
   }
}

TEST(SVGAObjectTables, RowsNameTheirPoolsAndFormulas)
{
   EXPECT_STREQ(QELMemMgr_PoolName(kSVGATables[SVGA_TABLE_SURFACE].pool), "SVGASurfaceTable");
   EXPECT_STREQ(QELMemMgr_PoolName(kSVGATables[SVGA_TABLE_CONTEXT].pool), "SVGAContextCache");
   EXPECT_STREQ(QELMemMgr_PoolName(kSVGATables[SVGA_TABLE_DX_RASTERIZER].pool),
                "SVGADXRasterizerStateTable");
   // 0x15555 * 3 is 0x3FFFF, so this id starts at the last bucket.
   EXPECT_EQ(kSVGATables[SVGA_TABLE_SURFACE].startBucket(0x15555, 0x40000), (0x15555u * 3) & 0x3FFFF);
   EXPECT_EQ(kSVGATables[SVGA_TABLE_CONTEXT].startBucket(200, 512), 600u & 0x1FF);
   // DX: ((id & 0xFFFF) x 5 + (id >> 16) x 131) masked.
   EXPECT_EQ(kSVGATables[SVGA_TABLE_DX_SAMPLER].startBucket(0x00030007, 8192), (7u * 5 + 3 * 131) & 8191);
   // The largest id gives 0xFFFF * 136, which the mask reduces to bucket 8056.
   EXPECT_EQ(kSVGATables[SVGA_TABLE_DX_QUERY].startBucket(0xFFFFFFFF, 8192),
             (0xFFFFu * 5 + 0xFFFFu * 131) & 8191);
}

} // namespace
