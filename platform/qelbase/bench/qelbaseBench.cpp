// Hot paths of the base layer against the standard library, measured in one
// run; the ratios at the end are what to read, not the absolute times.
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/random.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Times an uncontended nested pair, taken in rising rank (1260, then 1310) and released in
// reverse. The locks are created outside the loop, so their setup isn't measured.
void BM_RankCheckedLockPair(benchmark::State &state)
{
   MXUserExclLock *outer = MXUser_CreateExclLock("benchOuter", 1260);
   MXUserRecLock *inner = MXUser_CreateRecLock("benchInner", 1310);
   for (auto _ : state) {
      MXUser_AcquireExclLock(outer);
      MXUser_AcquireRecLock(inner);
      // Stands for the guarded work: the compiler must assume memory is touched here and can't
      // move memory accesses across it.
      benchmark::ClobberMemory();
      MXUser_ReleaseRecLock(inner);
      MXUser_ReleaseExclLock(outer);
   }
   MXUser_DestroyRecLock(inner);
   MXUser_DestroyExclLock(outer);
}
BENCHMARK(BM_RankCheckedLockPair);

// Mirrors the pair above, a plain outer lock around a recursive inner one, so that the ratio
// compares like with like.
void BM_StdMutexPair(benchmark::State &state)
{
   std::mutex outer;
   std::recursive_mutex inner;
   for (auto _ : state) {
      outer.lock();
      inner.lock();
      benchmark::ClobberMemory();
      inner.unlock();
      outer.unlock();
   }
}
BENCHMARK(BM_StdMutexPair);

std::vector<std::string> Keys()
{
   RandomFastState rng;
   // The fixed seed gives both hash benchmarks the same 256 keys of 64 random bytes.
   Random_FastSeed(&rng, 7);
   std::vector<std::string> keys(256, std::string(64, '\0'));
   for (auto &k : keys) {
      for (auto &c : k) {
         c = static_cast<char>(Random_Fast(&rng));
      }
   }
   return keys;
}

void BM_CityHash64_64B(benchmark::State &state)
{
   auto keys = Keys();
   size_t i = 0;
   for (auto _ : state) {
      // The mask wraps the index because there are 256 keys: after key 255 comes key 0. Another
      // key count needs another mask.
      const std::string &k = keys[i++ & 255];
      benchmark::DoNotOptimize(CityHash64(k.data(), k.size()));
   }
   // The 64 is the key length chosen in Keys; the two must change together.
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_CityHash64_64B);

void BM_StdHash_64B(benchmark::State &state)
{
   auto keys = Keys();
   std::hash<std::string_view> hash;
   size_t i = 0;
   for (auto _ : state) {
      const std::string &k = keys[i++ & 255];
      benchmark::DoNotOptimize(hash(std::string_view(k)));
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_StdHash_64B);

// Prints as usual and keeps each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
         // Skips aggregates such as means, and runs without iterations. With repetitions, the last
         // one overwrites the earlier times.
         if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
         }
      }
   }
   std::map<std::string, double> times;
};

// Divides a's time by b's, so 40 ns against 20 ns prints 2.00 and a value above 1 means a is
// slower. Prints nothing if either benchmark did not run, as under a filter, or if the divisor is
// not positive.
void PrintRatio(const RatioReporter &rep, const char *what, const char *a, const char *b)
{
   auto ia = rep.times.find(a);
   auto ib = rep.times.find(b);
   if (ia == rep.times.end() || ib == rep.times.end() || ib->second <= 0) {
      return;
   }
   printf("ratio %-48s %6.2f  (%s / %s)\n", what, ia->second / ib->second, a, b);
}

} // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   // Initialize has removed the flags it knows from argv, so whatever is left is an error.
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   // The names must match the registered functions exactly; a renamed benchmark would make its
   // ratio vanish without a message.
   PrintRatio(reporter, "rank-checked lock pair vs std::mutex pair", "BM_RankCheckedLockPair",
              "BM_StdMutexPair");
   PrintRatio(reporter, "CityHash64 vs std::hash<string_view> (64 B)", "BM_CityHash64_64B",
              "BM_StdHash_64B");
   benchmark::Shutdown();
   return 0;
}
