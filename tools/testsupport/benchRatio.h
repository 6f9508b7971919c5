// Benchmark reporter that keeps each run's adjusted real time, so that a
// benchmark program can print ratios against a baseline measured in the same
// run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchRatioReporter : public benchmark::ConsoleReporter {
 public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      for (const Run &r : runs) {
         if (r.iterations > 0) {
            ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }
   // Prints num's time over den's, when both ran.
   void Ratio(const char *what, const char *num, const char *den)
   {
      if (ns_.count(num) && ns_.count(den) && ns_[den] > 0) {
         std::printf("ratio %s: %.2f (%s / %s)\n", what, ns_[num] / ns_[den], num, den);
      }
   }

 private:
   std::map<std::string, double> ns_;
};
