// Lookups in the surface table against std::unordered_map::find over the
// same 10,000 sids, hits and misses, in the same run; the ratios are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "role/svga/svgaCacheHT.h"
#include "role/svga/svgaObjectCache.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Both sid lists are filled to exactly this length, which keeps the index i++ % kSids in bounds.
constexpr uint32_t kSids = 10000;

// A record takes 84 bytes, 4 for the sid and 80 of payload; the table is initialised with this
// size.
struct Record {
   uint32_t sid;
   uint32_t payload[20];
};

struct Tables {
   SVGACacheHT table{};
   std::unordered_map<uint32_t, Record *> map;
   std::vector<uint32_t> hits;
   std::vector<uint32_t> misses;

   // Fills both containers with the same sids; the map stores pointers to the table's own records,
   // so both lookups end at the same object. The fixed seed repeats the same sids in each run.
   Tables()
   {
      SVGATable_Init(&table, SVGA_TABLE_SURFACE, sizeof(Record));
      std::mt19937 rng(99);
      while (hits.size() < kSids) {
         uint32_t sid = rng() % 0x100000;
         // The generator can repeat a sid. The map filters duplicates, so the table gets one
         // allocation per sid.
         if (map.count(sid) != 0) {
            continue;
         }
         Record *r = static_cast<Record *>(
            SVGACacheHT_Alloc(&table, sid, SVGA_SurfaceStartBucket(sid, table.bucketCount)));
         r->sid = sid;
         map[sid] = r;
         hits.push_back(sid);
      }
      while (misses.size() < kSids) {
         // Misses lie in 0x100000 to 0x1FFFFF, above all hits, so none can be found. Repeats among
         // them do no harm.
         uint32_t sid = 0x100000 + rng() % 0x100000;
         misses.push_back(sid);
      }
   }
};

Tables &Get(void)
{
   static Tables t;
   return t;
}

void BM_CacheHTGetHit(benchmark::State &state)
{
   Tables &t = Get();
   size_t i = 0;
   for (auto _ : state) {
      uint32_t sid = t.hits[i++ % kSids];
      // The start bucket is computed inside the loop because it belongs to the cost of a lookup,
      // as hashing does in the map's find.
      benchmark::DoNotOptimize(SVGACacheHT_Get(&t.table, sid, SVGA_SurfaceStartBucket(sid, t.table.bucketCount)));
   }
}
BENCHMARK(BM_CacheHTGetHit);

void BM_UnorderedMapFindHit(benchmark::State &state)
{
   Tables &t = Get();
   size_t i = 0;
   for (auto _ : state) {
      auto it = t.map.find(t.hits[i++ % kSids]);
      // Yields the record pointer or null, so that the map delivers a comparable result to the
      // table lookup.
      benchmark::DoNotOptimize(it == t.map.end() ? nullptr : it->second);
   }
}
BENCHMARK(BM_UnorderedMapFindHit);

void BM_CacheHTGetMiss(benchmark::State &state)
{
   Tables &t = Get();
   size_t i = 0;
   for (auto _ : state) {
      uint32_t sid = t.misses[i++ % kSids];
      benchmark::DoNotOptimize(SVGACacheHT_Get(&t.table, sid, SVGA_SurfaceStartBucket(sid, t.table.bucketCount)));
   }
}
BENCHMARK(BM_CacheHTGetMiss);

void BM_UnorderedMapFindMiss(benchmark::State &state)
{
   Tables &t = Get();
   size_t i = 0;
   for (auto _ : state) {
      auto it = t.map.find(t.misses[i++ % kSids]);
      benchmark::DoNotOptimize(it == t.map.end() ? nullptr : it->second);
   }
}
BENCHMARK(BM_UnorderedMapFindMiss);

} // namespace

int main(int argc, char **argv)
{
   // In each pair the table's benchmark comes first and the map's second.
   return BenchRatio_Main(
       argc, argv,
       {
           {"surface table hit vs unordered_map", "BM_CacheHTGetHit", "BM_UnorderedMapFindHit"},
           {"surface table miss vs unordered_map", "BM_CacheHTGetMiss", "BM_UnorderedMapFindMiss"},
       });
}
