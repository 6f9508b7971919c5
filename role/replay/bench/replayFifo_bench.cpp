// Commands dispatched per second for a stream of small no-op-class commands,
// against a plain memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "public/replayWire.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replayFifoCmdTable.h"

namespace {

// Times the ring reader and the command table with no renderer set up. The stream is built once
// and copied to the start of the ring; each iteration then sets the two positions, opens the ring,
// drains it and closes it. The memcpy benchmark moves the same number of bytes, so the two
// bytes-per-second figures can be compared.
constexpr uint64_t kRingSize = 1 << 25;
constexpr uint64_t kStreamBytes = 16 << 20;

struct Stream {
   std::vector<uint8_t> bytes;
   uint64_t commands = 0;
};

Stream MakeStream()
{
   Stream s;
   auto put = [&](std::initializer_list<uint32_t> words) {
      size_t at = s.bytes.size();
      s.bytes.resize(at + words.size() * 4);
      memcpy(s.bytes.data() + at, std::data(words), words.size() * 4);
      s.commands++;
   };
   // A round adds 36 bytes and three commands, and the 64-byte margin keeps the last round within
   // the limit: 466,032 rounds give 16,777,152 bytes and 1,398,096 commands.
   while (s.bytes.size() + 64 < kStreamBytes) {
      put({0, REPLAY_CONTROL_DEAD1});
      put({SVGA_3D_CMD_PRESENT_READBACK, 1, 0});
      put({2000, 2, 0, 0});
   }
   return s;
}

uint64_t gPositions[2];
std::vector<uint8_t> gRing(kRingSize);
void NoWait(uint64_t) {}
bool NoActions() { return false; }

void BM_ReplayDispatch(benchmark::State &state)
{
   static Stream s = MakeStream();
   ReplayFifo_BuildCmdTable({});
   memcpy(gRing.data(), s.bytes.data(), s.bytes.size());
   for (auto _ : state) {
      // The bytes stay in the ring between iterations, so rewinding the positions is enough. The
      // stream starts at 0 and is shorter than the ring, so it does not wrap.
      gPositions[1] = 0;
      gPositions[0] = s.bytes.size();
      ReplayFifo_InitRing(ReplayFifoRingDesc{gPositions, kRingSize, gRing.data()}, ReplayFifoHooks{&NoWait, &NoActions});
      while (ReplayFifo_HasCommand()) {
         ReplayFifo_RunIteration();
      }
      benchmark::DoNotOptimize(gPositions[1]);
      ReplayFifo_CleanupRing();
   }
   state.counters["commands/s"] = benchmark::Counter(static_cast<double>(s.commands) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
   state.SetBytesProcessed(static_cast<int64_t>(s.bytes.size()) * state.iterations());
}
BENCHMARK(BM_ReplayDispatch)->Unit(benchmark::kMillisecond);

void BM_PlainMemcpyBaseline(benchmark::State &state)
{
   static Stream s = MakeStream();
   std::vector<uint8_t> dst(s.bytes.size());
   for (auto _ : state) {
      memcpy(dst.data(), gRing.data(), s.bytes.size());
      // Marks dst as used, so that the compiler cannot drop the copy.
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(static_cast<int64_t>(s.bytes.size()) * state.iterations());
}
BENCHMARK(BM_PlainMemcpyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
