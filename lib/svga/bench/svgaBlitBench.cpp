// The blitter's common pairs on a 1920 x 1080 image, each against a memcpy of
// the same destination bytes in the same run; the ratios at the end are what
// to read, not the absolute times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

struct Image {
   // The padding bytes are added to the pitch of each row, so a nonzero value leaves a gap between
   // the end of one row and the start of the next.
   Image(uint32_t format, uint32_t padding = 0)
   {
      const SVGA3dFormatDesc *d = &SVGA3dFormatDescTable[format];
      desc = {format, kW, kH, 1, SVGA3dSurface_CalculatePitch(d, {kW, kH, 1}) + padding, 0, nullptr};
      // The slice pitch starts as 0 in the initialiser and has to be set before the resize, which
      // takes its size from it. With a depth of 1, one slice is the whole image.
      SVGA3dSurface_SetImageSlicePitch(&desc);
      bytes.resize(desc.slicePitch);
      for (size_t i = 0; i < bytes.size(); i++) {
         // Takes bits 13 to 20 of the product, so neighbouring bytes differ without a random
         // generator and the contents repeat from run to run: i = 0, 1, 2 give 0, 187, 119.
         bytes[i] = uint8_t(i * 2654435761u >> 13);
      }
      // Set after the resize, because resizing may move the storage. The descriptor only borrows
      // the pointer, so the vector must outlive its use.
      desc.data = bytes.data();
   }
   SVGA3dBltImage desc;
   std::vector<uint8_t> bytes;
};

struct Pair {
   const char *name;
   uint32_t src, dst, padding;
};

// The name is both the benchmark suffix and the key that main looks up afterwards, so it must be
// unique. The padding applies to source and destination alike.
constexpr Pair kPairs[] = {
   {"RGBA8_packed", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 0},
   {"RGBA8_padded", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 64},
   {"BGRA8_raster", SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 0},
   {"XRGB8_to_ARGB8", SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, 0},
   {"RGBA8_to_BGRA8", SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 0},
   {"R5G6B5_to_ARGB8", SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, 0},
   {"YUY2_to_XRGB8", SVGA3D_YUY2, SVGA3D_X8R8G8B8, 0},
   {"NV12_to_YUY2", SVGA3D_NV12, SVGA3D_YUY2, 0},
   {"RGBA8_to_RGBA16F", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, 0},
};

void BM_Blit(benchmark::State &state, Pair pair)
{
   Image src(pair.src, pair.padding), dst(pair.dst, pair.padding);
   // Covers the full image from origin to origin, so no clipping enters the measurement.
   const SVGA3dBltBox box = {0, 0, 0, kW, kH, 1, 0, 0, 0};
   for (auto _ : state) {
      SVGA3dBlt_Image(&src.desc, &dst.desc, &box);
      // Makes the compiler treat the written pixels as observed, so the work cannot be dropped.
      benchmark::ClobberMemory();
   }
   // Counts destination bytes, padding included, the same measure as BM_Memcpy, so the two rates
   // compare directly even when source and destination texels differ in size.
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bytes.size()));
   state.SetLabel(SVGA3dBlt_StrategyName(SVGA3dBlt_ChooseStrategy(pair.src, pair.dst)));
}

// memcpy of as many bytes as the destination image holds.
void BM_Memcpy(benchmark::State &state, uint32_t dstFormat, uint32_t padding)
{
   Image a(dstFormat, padding), b(dstFormat, padding);
   for (auto _ : state) {
      memcpy(b.bytes.data(), a.bytes.data(), a.bytes.size());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.bytes.size()));
}

// Prints results as the console reporter does and also keeps them by name, so that main can
// combine two benchmarks once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
         // Leaves out aggregates such as mean and median. With repetitions, a later run overwrites
         // an earlier one of the same name.
         if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
            rates[r.benchmark_name()] = r.counters.count("bytes_per_second")
                                           ? double(r.counters.at("bytes_per_second"))
                                           : 0.0;
         }
      }
   }
   std::map<std::string, double> times, rates;
};

}  // namespace

int main(int argc, char **argv)
{
   for (const Pair &p : kPairs) {
      benchmark::RegisterBenchmark((std::string("BM_Blit/") + p.name).c_str(), BM_Blit, p);
      benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + p.name).c_str(), BM_Memcpy, p.dst,
                                   p.padding);
   }
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   for (const Pair &p : kPairs) {
      const std::string blit = std::string("BM_Blit/") + p.name;
      const std::string copy = std::string("BM_Memcpy/") + p.name;
      // A command-line filter can leave out either half of a pair. The test also keeps the
      // division below away from zero.
      if (!reporter.times.count(blit) || !reporter.times.count(copy) || reporter.times[copy] <= 0) {
         continue;
      }
      printf("ratio %-18s %-32s %7.2f x memcpy  (%.2f GB/s)\n", p.name,
             SVGA3dBlt_StrategyName(SVGA3dBlt_ChooseStrategy(p.src, p.dst)),
             reporter.times[blit] / reporter.times[copy], reporter.rates[blit] / 1e9);
   }
   benchmark::Shutdown();
   return 0;
}
