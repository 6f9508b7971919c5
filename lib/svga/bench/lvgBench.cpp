// One LVG record published by the client and read back by the device side, on
// one thread, against a pair of std::atomic exchanges of the same record's
// first word: the ratio is the cost of the slot protocol over a bare
// hand-off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "lib/svga/lvgDevice.h"
#include "lib/svga/testsupport/lvgFakeDevice.h"

namespace {

void BM_AtomicExchangePair(benchmark::State &state)
{
   std::atomic<uint64_t> word{0};
   uint64_t seq = 0;
   for (auto _ : state) {
      word.exchange(++seq, std::memory_order_acq_rel);
      benchmark::DoNotOptimize(word.exchange(0, std::memory_order_acq_rel));
   }
}
BENCHMARK(BM_AtomicExchangePair);

void BM_LVGPublishAndRead(benchmark::State &state)
{
   LVGFakeDevice dev;
   dev.Bring();
   dev.AttachAll();
   uint8_t rec[LVG_RECORD] = {};
   uint8_t out[LVG_RECORD];
   uint64_t seq = 0;
   for (auto _ : state) {
      ++seq;
      std::memcpy(rec, &seq, sizeof seq);
      LVGDevice_WriteRecordA(3, rec, false);
      benchmark::DoNotOptimize(dev.Read(&dev.buffer.a.bits, 3, dev.buffer.a.slots[3], out));
   }
}
BENCHMARK(BM_LVGPublishAndRead);

} // namespace

BENCHMARK_MAIN();
