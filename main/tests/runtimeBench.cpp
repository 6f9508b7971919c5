// Hot paths of the runtime core against a baseline measured in the same run:
//    QELMM_Alloc + QELMM_Free of 64 bytes      vs malloc + free
//    a statistics timer pair with timing on    vs timing off (stats build;
//                                                 elsewhere both are off)
//    LRUCache_LookupHashed hit                 vs std::unordered_map::find
// Ratios are printed after the table; they are reported, not checked.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/lrucache/lrucache.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "main/settings-seam.h"

// Runs each runtime core operation and its baseline as separate benchmarks in one process, so that
// both times come from the same machine state. The timer defined here is found again at run time
// by its name, which TimerPair passes to QELStats_LookupCounter. The console reporter stores each
// run's time under its benchmark name and divides the pairs once all runs are over. The names
// given to Ratio must therefore match the registered function names; a mismatch drops that ratio
// without a message.
QELSTAT_DEFINE_TIMER(RuntimeBench_Timer);

namespace {

void BM_MallocFree64(benchmark::State &state)
{
   for (auto _ : state) {
      void *p = malloc(64);
      // Makes the compiler treat the pointer as used; otherwise it may remove the malloc and free
      // pair and time an empty loop.
      benchmark::DoNotOptimize(p);
      free(p);
   }
}
BENCHMARK(BM_MallocFree64);

void BM_QELMMAllocFree64(benchmark::State &state)
{
   // Init and Exit stay outside the loop, so only the allocation and the free are timed.
   QELMemMgr_Init();
   for (auto _ : state) {
      void *p = QELMM_Alloc(QELMM_POOL_SHIM3DEMIT, 64);
      benchmark::DoNotOptimize(p);
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   }
   QELMemMgr_Exit();
}
BENCHMARK(BM_QELMMAllocFree64);

// Both settings are in place before QELStats_PowerOn, and QELSetting_ResetAll at the end keeps
// them from reaching the next benchmark.
void TimerPair(benchmark::State &state, bool timing)
{
   QELSetting_SetStatsEnableTiming(timing);
   QELSetting_SetStatsEnabled(false);
   QELStats_PowerOn();
   uint64_t *counter = QELStats_LookupCounter("RuntimeBench_Timer");
   for (auto _ : state) {
      QELStatsTimer t = {counter, 0, 0, nullptr};
      QELStats_TimerStart(&t);
      // Acts as a compiler barrier: memory written by the start must be stored before the stop
      // runs.
      benchmark::ClobberMemory();
      QELStats_TimerStop(&t);
   }
   QELStats_PowerOff();
   QELSetting_ResetAll();
}

// The counter words exist only in the statistics build; elsewhere the pair
// runs on a local record.
uint64_t gLocalTimer[3];

void BM_TimerPairOff(benchmark::State &state)
{
   if (QELStats_LookupCounter("RuntimeBench_Timer") == nullptr) {
      for (auto _ : state) {
         QELStatsTimer t = {gLocalTimer, 0, 0, nullptr};
         QELStats_TimerStart(&t);
         benchmark::ClobberMemory();
         QELStats_TimerStop(&t);
      }
      // A benchmark state can be iterated only once, so this path must not fall through to
      // TimerPair.
      return;
   }
   TimerPair(state, false);
}
BENCHMARK(BM_TimerPairOff);

void BM_TimerPairOn(benchmark::State &state)
{
   if (QELStats_LookupCounter("RuntimeBench_Timer") == nullptr) {
      // Without a counter both benchmarks run the same loop, so their ratio only shows noise
      // around 1. The time is still reported under BM_TimerPairOn, which owns the state.
      BM_TimerPairOff(state);
      return;
   }
   TimerPair(state, true);
}
BENCHMARK(BM_TimerPairOn);

// Must stay a power of two, because the lookups wrap their index with kKeys - 1: index 512 & 511
// is 0 again.
constexpr int kKeys = 512;

uint64_t KeyHash(const void *key)
{
   return *static_cast<const uint64_t *>(key) * 0x9E3779B97F4A7C15ull;
}

bool KeyEqual(const void *a, const void *b)
{
   return *static_cast<const uint64_t *>(a) == *static_cast<const uint64_t *>(b);
}

// Does nothing because the cache only borrows its keys and values; they are elements of the vector
// in Keys().
void Release(void *, void *) {}

// Built on the first call and never resized, so the element addresses stored as map values and
// cache entries stay valid. The keys rise from 13 through 7932 to 4046622, so none repeats.
std::vector<uint64_t> &Keys()
{
   static std::vector<uint64_t> keys = [] {
      std::vector<uint64_t> k(kKeys);
      for (int i = 0; i < kKeys; i++) {
         k[i] = uint64_t(i) * 7919 + 13;
      }
      return k;
   }();
   return keys;
}

void BM_UnorderedMapFind(benchmark::State &state)
{
   std::unordered_map<uint64_t, void *> map;
   for (uint64_t &k : Keys()) {
      map.emplace(k, &k);
   }
   size_t i = 0;
   for (auto _ : state) {
      auto it = map.find(Keys()[i++ & (kKeys - 1)]);
      // The iterator needs no check against end(), since every key looked up was inserted above.
      benchmark::DoNotOptimize(it->second);
   }
}
BENCHMARK(BM_UnorderedMapFind);

void BM_LRULookupHit(benchmark::State &state)
{
   LRUCache *cache = LRUCache_Create(kKeys, KeyHash, KeyEqual, Release);
   for (uint64_t &k : Keys()) {
      LRUCache_Insert(cache, &k, &k);
   }
   size_t i = 0;
   for (auto _ : state) {
      const uint64_t *k = &Keys()[i++ & (kKeys - 1)];
      // The hash is computed inside the timed loop, so the cache pays for hashing just as the map
      // does in find.
      benchmark::DoNotOptimize(LRUCache_LookupHashed(cache, k, KeyHash(k)));
   }
   LRUCache_Destroy(cache);
}
BENCHMARK(BM_LRULookupHit);

// Keeps every run's time per iteration and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      for (const Run &r : runs) {
         // A later run with the same name replaces the earlier one.
         times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
   }
   void Finalize() override
   {
      ConsoleReporter::Finalize();
      Ratio("QELMM_Alloc+Free(64) / malloc+free(64)", "BM_QELMMAllocFree64", "BM_MallocFree64");
      Ratio("timer pair timing on / off", "BM_TimerPairOn", "BM_TimerPairOff");
      Ratio("LRUCache lookup hit / unordered_map::find", "BM_LRULookupHit", "BM_UnorderedMapFind");
   }

private:
   void Ratio(const char *label, const std::string &a, const std::string &b)
   {
      auto ia = times_.find(a), ib = times_.find(b);
      // A benchmark left out by a filter has no entry, and a zero time cannot be a divisor; either
      // way the ratio is skipped.
      if (ia == times_.end() || ib == times_.end() || ib->second <= 0) {
         return;
      }
      // Above 1 means the first is slower: 30 ns against 20 ns prints 1.50.
      printf("ratio %-45s %6.2f\n", label, ia->second / ib->second);
   }
   std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   // Initialize has already removed the options it knows, so whatever is left in argv is an error.
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   return 0;
}
