// A 1 MiB image (512 x 512 A8R8G8B8) uploaded through the replay and the
// production table into the in-memory renderer: by UploadImage with the data
// behind the command in the ring, and by SandboxUploadPartialImage from a
// data buffer, each against a memcpy of the same bytes in the same run;
// prints the two ratios. The ring is filled outside the timed region.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "renderers/testsupport/memRenderer.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Compares two ways of getting one image's pixels to the renderer with the cost of a bare copy.
// World defines the target surface and opens the ring; each upload benchmark builds its command
// once, then alternates Fill, with the clock stopped, and Run, which is the timed part. Fill
// writes at the read position, so each Fill needs a Run before the next one, or the second would
// overwrite the first.
constexpr uint64_t kRingSize = 1 << 22;
constexpr uint32_t kSide = 512;
constexpr uint32_t kPitch = kSide * 4;
constexpr uint32_t kBytes = kPitch * kSide;  // 1 MiB

uint64_t gPositions[2];
std::vector<uint8_t> gRing(kRingSize);
std::vector<uint8_t> gData(kBytes);
void NoWait(uint64_t) {}
bool NoActions() { return false; }

template <typename T> void PutControl(std::vector<uint8_t> &s, uint32_t index, const T &body)
{
   // Id 0 marks a control command, and the second header word is then its index, not a length.
   // Data that follows the body is left to the caller to append.
   ReplayCmdHeader h{0, index};
   size_t at = s.size();
   s.resize(at + sizeof h + sizeof body);
   memcpy(s.data() + at, &h, sizeof h);
   memcpy(s.data() + at + sizeof h, &body, sizeof body);
}

struct World {
   MemRenderer mem;
   QELRenderOpsCaps caps{};
   World()
   {
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      QELRenderOps_SetOps(mem.Table());
      QELRenderOps_CacheQELCaps();
      caps = mem.caps;
      // The resolver ignores the handle and the count and hands out the start of gData, so a
      // command here may ask for at most kBytes.
      ReplayFence_SetHooks(ReplayFenceHooks{[](uint32_t, uint64_t) {}, [](uint32_t) {}, [] {},
                                            [](uint64_t, uint64_t) -> uint8_t * { return gData.data(); }});
      ReplayFifoSetup setup{};
      setup.ring = ReplayFifoRingDesc{gPositions, kRingSize, gRing.data()};
      setup.ringHooks = ReplayFifoHooks{&NoWait, &NoActions};
      setup.rendererCaps = &caps;
      setup.reportDXContext = true;
      ReplayFifo_Init(setup);
      // Surface 1, one 512 x 512 image, is the target of both upload commands.
      std::vector<uint32_t> define = {1267, 14, 1, 0, 0, 2, 1, 0, 0, 0, 0, kSide, kSide, 1, 1, 0};
      std::vector<uint8_t> s(define.size() * 4);
      memcpy(s.data(), define.data(), s.size());
      Fill(s);
      Run();
      for (uint32_t i = 0; i < kBytes; i++) {
         gData[i] = uint8_t(i * 7);
      }
   }
   // Puts a stream at the read position (the ring is drained).
   void Fill(const std::vector<uint8_t> &s)
   {
      uint64_t at = gPositions[1];
      for (size_t done = 0; done < s.size();) {
         // Copies up to the end of the ring, then goes on from its start. From offset 4,000,000
         // the first piece is at most 194,304 bytes, and a longer stream continues at 0. The
         // stream has to be shorter than the ring, because a full ring would leave the positions
         // equal and look empty.
         size_t n = std::min<size_t>(s.size() - done, kRingSize - ((at + done) & (kRingSize - 1)));
         memcpy(gRing.data() + ((at + done) & (kRingSize - 1)), s.data() + done, n);
         done += n;
      }
      gPositions[0] = (at + s.size()) & (kRingSize - 1);
   }
   void Run()
   {
      while (ReplayFifo_HasCommand()) {
         ReplayFifo_RunIteration();
      }
   }
};

World &TheWorld()
{
   static World w;
   return w;
}

void BM_UploadImageFromTheRing(benchmark::State &state)
{
   // Has to come before the stream is built: the World constructor fills gData, which is copied in
   // behind the command below.
   World &w = TheWorld();
   std::vector<uint8_t> s;
   PutControl(s, REPLAY_CONTROL_UPLOAD_IMAGE,
              ReplayUploadImage{1, 0, 0, 0, {0, 0, 0, kSide, kSide, 1, 0, 0, 0}, kPitch, kBytes});
   s.insert(s.end(), gData.begin(), gData.end());
   for (auto _ : state) {
      state.PauseTiming();
      w.Fill(s);
      state.ResumeTiming();
      w.Run();
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_UploadImageFromTheRing)->Unit(benchmark::kMicrosecond);

void BM_SandboxUploadPartialImage(benchmark::State &state)
{
   World &w = TheWorld();
   std::vector<uint8_t> s;
   // The stream holds just the header and the body; the pixels are read from gData through the
   // resolver hook. The box covers the whole image, as in the ring upload, so both move kBytes.
   PutControl(s, REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE,
              ReplaySandboxUploadPartialImage{1, 0, 0, 0, {0, 0, 0, kSide, kSide, 1}, 2, kPitch, kBytes, kBytes,
                                              1});
   for (auto _ : state) {
      state.PauseTiming();
      w.Fill(s);
      state.ResumeTiming();
      w.Run();
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_SandboxUploadPartialImage)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBaseline(benchmark::State &state)
{
   std::vector<uint8_t> dst(kBytes);
   for (auto _ : state) {
      // Reads the same gData that the uploads take their pixels from, at the same size, which
      // makes it the divisor for both ratios.
      memcpy(dst.data(), gData.data(), kBytes);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
   const int rc = BenchRatio_Main(argc, argv,
                                  {
                                      {"UploadImage from the ring over memcpy",
                                       "BM_UploadImageFromTheRing", "BM_MemcpyBaseline"},
                                      {"SandboxUploadPartialImage over memcpy",
                                       "BM_SandboxUploadPartialImage", "BM_MemcpyBaseline"},
                                  });
   // Checked after the benchmarks have run, because badCalls gathers over all of them. A rejected
   // call makes the process fail even when rc is 0, as the ratios would then not stand for real
   // uploads.
   if (TheWorld().mem.badCalls != 0) {
      std::fprintf(stderr, "in-memory renderer: %s\n", TheWorld().mem.firstBadCall.c_str());
      return 1;
   }
   return rc;
}
