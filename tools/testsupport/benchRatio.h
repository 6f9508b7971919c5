// Benchmark reporter that keeps each run's adjusted real time (and CPU time
// of the benchmark's thread), or with --benchmark_repetitions the median of
// the repetitions, so that a benchmark program can print ratios against a
// baseline measured in the same run, and the main that such a program runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

class BenchRatioReporter : public benchmark::ConsoleReporter {
 public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      for (const Run &r : runs) {
         if (r.run_type == Run::RT_Aggregate) {
            // With repetitions, a benchmark stands for the median of its
            // repetitions; its other aggregates are only printed.
            if (r.aggregate_name == "median") {
               ns_[r.run_name.str()] = r.GetAdjustedRealTime();
               cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
               medians_.insert(r.run_name.str());
            }
         } else if (r.iterations > 0 && !medians_.count(r.benchmark_name())) {
            ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
            cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }
   // Prints num's time over den's, when both ran; with `cpu` also the ratio
   // of their threads' CPU times.
   void Ratio(const char *what, const char *num, const char *den, bool cpu = false)
   {
      if (ns_.count(num) && ns_.count(den) && ns_[den] > 0) {
         std::printf("ratio %s: %.2f (%s / %s)\n", what, ns_[num] / ns_[den], num, den);
      }
      if (cpu && cpu_.count(num) && cpu_.count(den) && cpu_[den] > 0) {
         std::printf("ratio (thread CPU) %s: %.2f (%s / %s)\n", what, cpu_[num] / cpu_[den], num,
                     den);
      }
   }

 private:
   std::map<std::string, double> ns_, cpu_;
   std::set<std::string> medians_;
};

// One ratio a benchmark program prints: what it compares, the measured
// benchmark's name and its baseline's; `cpu` adds the thread-CPU ratio.
struct BenchRatio {
   std::string what, num, den;
   bool cpu = false;
};

// The body of a benchmark program's main: runs the benchmarks the command
// line selects, then prints each ratio whose two sides ran. An argument the
// library does not know fails the run.
inline int BenchRatio_Main(int argc, char **argv, const std::vector<BenchRatio> &ratios)
{
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   BenchRatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   for (const BenchRatio &r : ratios) {
      reporter.Ratio(r.what.c_str(), r.num.c_str(), r.den.c_str(), r.cpu);
   }
   benchmark::Shutdown();
   return 0;
}
