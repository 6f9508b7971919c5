// DX_SET_VERTEX_BUFFERS + DX_DRAW on a prepared context through the ring and
// the production table, against a stream of ignored commands of the same
// sizes in the same run; prints the ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Measures what binding a vertex buffer and drawing cost in the replay beyond stepping over
// commands that do nothing. One World, built on first use, prepares the ops table, the context and
// the buffer surface, and both benchmarks push their own prebuilt stream through its Run. Ring
// positions and replay state carry over from one run to the next, so a stream has to find the ring
// drained.
constexpr uint64_t kRingSize = 1 << 24;
constexpr uint32_t kPairs = 100000;

// Index 0 is the write position and index 1 the read position, both byte offsets below kRingSize;
// equal values mean an empty ring.
uint64_t gPositions[2];
std::vector<uint8_t> gRing(kRingSize);
void NoWait(uint64_t) {}
bool NoActions() { return false; }

void Put(std::vector<uint8_t> &s, std::initializer_list<uint32_t> words)
{
   size_t at = s.size();
   s.resize(at + words.size() * 4);
   memcpy(s.data() + at, std::data(words), words.size() * 4);
}

// The draw stream, or the same sizes as ignored commands.
std::vector<uint8_t> MakeStream(bool draws)
{
   std::vector<uint8_t> s;
   for (uint32_t i = 0; i < kPairs; i++) {
      uint32_t vb = draws ? uint32_t(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS) : uint32_t(SVGA_3D_CMD_PRESENT_READBACK);
      uint32_t draw = draws ? uint32_t(SVGA_3D_CMD_DX_DRAW) : uint32_t(SVGA_3D_CMD_PRESENT_READBACK);
      // The stride word alternates between 16 and 32, so no bind repeats the one before it. A pair
      // takes 6 + 4 words, or 40 bytes, so the stream is 4,000,000 bytes and fits the
      // 16,777,216-byte ring.
      Put(s, {vb, 4, 0, 2, 16 + (i & 1) * 16, 0});
      Put(s, {draw, 2, 3, 0});
   }
   return s;
}

struct World {
   SpyRenderOps spy;
   QELRenderOps table{};
   QELRenderOpsCaps caps{};
   World()
   {
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      caps.has3D = 1;
      caps.maxTextureSize = 16384;
      caps.maxConstantBuffers = 14;
      caps.sm41 = caps.sm5 = 1;
      ReplayFence_SetHooks(ReplayFenceHooks{[](uint32_t, uint64_t) {}, [](uint32_t) {}, [] {},
                                            [](uint64_t, uint64_t) -> uint8_t * { return nullptr; }});
      std::vector<uint8_t> prologue;
      Put(prologue, {0, REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, 1});
      Put(prologue, {SVGA_3D_CMD_DX_DEFINE_CONTEXT, 1, 1});
      // Defines surface 2, which the vertex-buffer commands of the draw stream name, so this has
      // to run before them.
      Put(prologue, {1267, 14, 2, 0, 0, 37, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});
      Run(prologue);
      // The draws themselves go to a renderer that does nothing.
      table.DXDraw = [](int32_t, QEL3dDXContext *, QEL3dDXContextDirty *, uint32_t, uint32_t) {};
      QELRenderOps_SetOps(&table);
   }
   void Run(const std::vector<uint8_t> &s)
   {
      // The first call comes from the constructor, once caps is filled in; later calls carry on
      // from the current read position.
      if (!ReplayFifo_IsInitialised()) {
         ReplayFifoSetup setup{};
         setup.ring = ReplayFifoRingDesc{gPositions, kRingSize, gRing.data()};
         setup.ringHooks = ReplayFifoHooks{&NoWait, &NoActions};
         setup.rendererCaps = &caps;
         setup.reportDXContext = true;
         gPositions[0] = gPositions[1] = 0;
         ReplayFifo_Init(setup);
      }
      // After the 88-byte prologue and four streams the read position is 16,000,088, so the fifth
      // stream wraps and ends at 3,222,872. The write position moves only when all the bytes are
      // in place, since NoWait can deliver no more.
      uint64_t at = gPositions[1];
      for (size_t i = 0; i < s.size(); i++) {
         gRing[(at + i) & (kRingSize - 1)] = s[i];
      }
      gPositions[0] = (at + s.size()) & (kRingSize - 1);
      while (ReplayFifo_HasCommand()) {
         ReplayFifo_RunIteration();
      }
      spy.calls.clear();
   }
};

World &TheWorld()
{
   static World w;
   return w;
}

void BM_DXVertexBuffersAndDraw(benchmark::State &state)
{
   static const std::vector<uint8_t> s = MakeStream(true);
   // Fetched before the loop, so building the World is not timed.
   World &w = TheWorld();
   for (auto _ : state) {
      w.Run(s);
   }
   state.counters["draws/s"] = benchmark::Counter(double(kPairs) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DXVertexBuffersAndDraw)->Unit(benchmark::kMillisecond);

void BM_IgnoredCommandsBaseline(benchmark::State &state)
{
   static const std::vector<uint8_t> s = MakeStream(false);
   World &w = TheWorld();
   for (auto _ : state) {
      w.Run(s);
   }
}
BENCHMARK(BM_IgnoredCommandsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(argc, argv,
                          {
                              {"vertex buffers + draw over ignored commands",
                               "BM_DXVertexBuffersAndDraw", "BM_IgnoredCommandsBaseline"},
                          });
}
