// A 100-byte line through the log function against a plain two-piece copy
// into a ring of the same size, and an elided signal against a plain atomic
// OR, each pair in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/qelbase/log.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "tools/testpeer/testPeer.h"

namespace {

TestPeer *gPeer;

void EnsureChannel()
{
   if (gPeer == nullptr) {
      gPeer = TestPeer_Create(TestPeerOptions{});
      QELSandboxComm_PowerOn(0, TestPeer_DeviceFd(gPeer), -1, -1);
   }
}

// The peer keeps the log ring empty between lines.
void DrainRing()
{
   uint8_t *idx = TestPeer_Region(gPeer) + kSbxLogRingIndexOffset;
   uint64_t write;
   memcpy(&write, idx, 8);
   memcpy(idx + 8, &write, 8);
}

void BM_LogFuncLine(benchmark::State &state)
{
   EnsureChannel();
   std::string text(100, 'a');
   LogRecord r{5, 0, "2026-12-21T00:00:00.000Z", false, "svga", "qel", nullptr};
   for (auto _ : state) {
      QELSandboxComm_LogFunc(&r, text.data(), text.size());
      state.PauseTiming();
      DrainRing();
      state.ResumeTiming();
   }
}
BENCHMARK(BM_LogFuncLine);

void BM_PlainRingCopy(benchmark::State &state)
{
   std::vector<uint8_t> ring(kSbxLogRingSize);
   std::string text(100, 'a');
   uint64_t w = kSbxLogRingSize - 50;
   for (auto _ : state) {
      uint64_t first = std::min<uint64_t>(text.size(), kSbxLogRingSize - w);
      memcpy(ring.data() + w, text.data(), first);
      memcpy(ring.data(), text.data() + first, text.size() - first);
      w = (w + text.size()) & (kSbxLogRingSize - 1);
      benchmark::DoNotOptimize(ring.data());
   }
}
BENCHMARK(BM_PlainRingCopy);

void BM_ElidedSignal(benchmark::State &state)
{
   EnsureChannel();
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_SURFACE_READY);  // pending from now on
   for (auto _ : state) {
      QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_SURFACE_READY);
   }
}
BENCHMARK(BM_ElidedSignal);

void BM_PlainAtomicOr(benchmark::State &state)
{
   std::atomic<uint32_t> word{1};
   for (auto _ : state) {
      benchmark::DoNotOptimize(word.fetch_or(3, std::memory_order_acq_rel));
   }
}
BENCHMARK(BM_PlainAtomicOr);

}  // namespace

BENCHMARK_MAIN();
