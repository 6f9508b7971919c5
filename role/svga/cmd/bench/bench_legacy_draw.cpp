// Pre-DX draws: SETRENDERSTATE (8 states) + DRAW_PRIMITIVES through the ring,
// the production table and Shim3D with cached variants (a host whose draws do
// nothing, the builders' doubles), against ignored commands of the same
// sizes; and Shim3D_DrawPrimitives with nothing changed against every render
// state dirty. Ratios from one run are printed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "hostops/shim/testsupport/fakeHostOps.h"
#include "hostops/shim/testsupport/shimTestRenderOps.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaSurface.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// A power of two, because Run wraps ring offsets with the mask kRingSize - 1.
constexpr uint64_t kRingSize = 1 << 24;
// A pair takes 19 + 21 words, or 160 bytes, so a stream is 3,200,000 bytes and fits the
// 16,777,216-byte ring in one piece. Raising the count has to keep it below the ring size.
constexpr uint32_t kPairs = 20000;
constexpr uint32_t kN = 0xFFFFFFFFu;

// Element 1 is where Run starts writing a stream, element 0 the end of what it has written.
uint64_t gPositions[2];
std::vector<uint8_t> gRing(kRingSize);
void NoWait(uint64_t) {}
bool NoActions() { return false; }

// Appends the words as raw bytes in host order. The offset is taken before the resize and data()
// after it, since growing may move the storage.
void Put(std::vector<uint8_t> &s, std::initializer_list<uint32_t> words)
{
   size_t at = s.size();
   s.resize(at + words.size() * 4);
   memcpy(s.data() + at, std::data(words), words.size() * 4);
}

// With draws false only the command words differ. Lengths and payloads stay the same, so the
// baseline moves exactly as many bytes through the ring.
std::vector<uint8_t> MakeStream(bool draws)
{
   std::vector<uint8_t> s;
   const uint32_t ignored = SVGA_3D_CMD_PRESENT_READBACK;
   for (uint32_t i = 0; i < kPairs; i++) {
      // Alternates between 0 and 1, so five of the eight states (1, 2, 8, 35 and 13) change from
      // one pair to the next while 29, 36 and 14 keep their values.
      const uint32_t v = i & 1;
      // The length counts the words behind it: one context id and eight state and value pairs make
      // 17.
      Put(s, {draws ? uint32_t(SVGA_3D_CMD_SETRENDERSTATE) : ignored, 17, 1, 1, v, 2, v, 8, v, 29, 3, 35, 2 + v,
              36, 4, 13, v, 14, 0xFF});
      // 19 words: three leading ones, nine for the vertex element and seven for the range.
      // DirectDraw passes the same element and range, with a renderer handle in place of surface
      // id 1.
      Put(s, {draws ? uint32_t(SVGA_3D_CMD_DRAW_PRIMITIVES) : ignored, 19, 1, 1, 1, 3, 0, 0, 0, 1, 0, 16, 0, 2,
              4, 1, kN, 0, 2, 2, 0});
   }
   return s;
}

// Takes the place of the fake host's draw and only resets the recorded render state changes, so
// that the next draw starts with its own changes instead of a growing set.
void NoDraw(uint32_t, Shim3DDrawState *, Shim3DDirtyState *dirty, uint32_t, uint32_t)
{
   Shim3D_ResetRenderStateChanges(dirty);
}

struct World {
   SpyRenderOps spy;
   FakeHostOps fake;
   HostOps host = FakeHostOps::Table();
   QELRenderOps table = ShimTestRenderOps_Table();
   QELRenderOpsCaps caps{};
   World()
   {
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      QELRenderOps_SetOps(&table);
      // Replaced before Shim3D_Start receives the table.
      host.Draw = NoDraw;
      Shim3D_Start(&host, nullptr);
      caps.has3D = 1;
      caps.maxTextureSize = 16384;
      ReplayFence_SetHooks(ReplayFenceHooks{[](uint32_t, uint64_t) {}, [](uint32_t) {}, [] {},
                                            [](uint64_t, uint64_t) -> uint8_t * { return nullptr; }});
      std::vector<uint8_t> prologue;
      Put(prologue, {SVGA_3D_CMD_CONTEXT_DEFINE, 1, 1});
      // Surface 1 is the 4096-byte-wide buffer that the draws read vertices from, and DirectDraw
      // looks it up too. The context comes before the shaders, and both shaders are defined before
      // SET_SHADER names them, because that command refuses an unknown id.
      Put(prologue, {1267, 14, 1, 0, 0, 37, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});
      Put(prologue, {SVGA_3D_CMD_SHADER_DEFINE, 5, 1, 1, 1, 0xFFFE0200, 0xFFFF});
      Put(prologue, {SVGA_3D_CMD_SHADER_DEFINE, 5, 1, 2, 2, 0xFFFF0200, 0xFFFF});
      Put(prologue, {SVGA_3D_CMD_SET_SHADER, 3, 1, 1, 1});
      Put(prologue, {SVGA_3D_CMD_SET_SHADER, 3, 1, 2, 2});
      Run(prologue);
      Run(MakeStream(true)); // the variants are cached from here on
   }
   // Feeds one stream through the ring and runs iterations until no command is left, so each call
   // starts with an empty ring.
   void Run(const std::vector<uint8_t> &s)
   {
      // Set up on the first call only; later runs continue at the position the last one reached.
      // The setup keeps a pointer to caps, which the constructor fills before its first Run.
      if (!ReplayFifo_IsInitialised()) {
         ReplayFifoSetup setup{};
         setup.ring = ReplayFifoRingDesc{gPositions, kRingSize, gRing.data()};
         setup.ringHooks = ReplayFifoHooks{&NoWait, &NoActions};
         setup.rendererCaps = &caps;
         setup.reportDXContext = true;
         gPositions[0] = gPositions[1] = 0;
         ReplayFifo_Init(setup);
      }
      uint64_t at = gPositions[1];
      for (size_t i = 0; i < s.size(); i++) {
         // Wraps byte by byte: from position 16,777,210, byte 10 of the stream lands at offset 4.
         gRing[(at + i) & (kRingSize - 1)] = s[i];
      }
      // A stream of exactly kRingSize bytes would leave both positions equal, the same as an empty
      // ring.
      gPositions[0] = (at + s.size()) & (kRingSize - 1);
      while (ReplayFifo_HasCommand()) {
         ReplayFifo_RunIteration();
      }
      // The doubles record calls; dropping the records after each stream keeps them from growing
      // with the iteration count.
      spy.calls.clear();
      fake.calls.clear();
   }
};

World &TheWorld()
{
   static World w;
   return w;
}

void BM_LegacyRenderStatesAndDraw(benchmark::State &state)
{
   // Built once, ahead of the timed loop, so that generating the stream is not measured.
   static const std::vector<uint8_t> s = MakeStream(true);
   World &w = TheWorld();
   for (auto _ : state) {
      w.Run(s);
   }
   // As a rate, the total of kPairs draws per iteration is divided by the elapsed time.
   state.counters["draws/s"] = benchmark::Counter(double(kPairs) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LegacyRenderStatesAndDraw)->Unit(benchmark::kMillisecond);

void BM_IgnoredCommandsBaseline(benchmark::State &state)
{
   static const std::vector<uint8_t> s = MakeStream(false);
   World &w = TheWorld();
   for (auto _ : state) {
      w.Run(s);
   }
}
BENCHMARK(BM_IgnoredCommandsBaseline)->Unit(benchmark::kMillisecond);

// Shim3D_DrawPrimitives alone on the replay's context record.
void DirectDraw(benchmark::State &state, bool allDirty)
{
   // Called for its side effect: the constructor's streams create context 1 and surface 1, which
   // are looked up next, and warm the variant caches.
   World &w = TheWorld();
   (void)w;
   SVGA3dContext *c = SVGA_LookupContext(1);
   // The call bypasses command decoding, so the element has to carry the renderer handle, not the
   // sid.
   StateFFPVertexElement decl{3, 0, 0, 0, uint32_t(QSVGASurface_Lookup(1)->rendererHandle), 0, 16, 0, 2};
   const uint32_t range[7] = {4, 1, kN, 0, 2, 2, 0};
   for (auto _ : state) {
      // Cleared in both variants on each iteration, so that its cost is in both times and the
      // unchanged case really starts without dirty state.
      QEL3dContext_ClearDirty(&c->dirty);
      if (allDirty) {
         // Marks all 128 bits of the two mask words, and sets the flag that announces them.
         c->dirty.flags = QEL3D_DIRTY_RENDERSTATES;
         c->dirty.renderStates[0] = c->dirty.renderStates[1] = ~uint64_t(0);
      }
      Shim3D_DrawPrimitives(c->rendererId, &c->state, &c->dirty, 1, &decl, false, nullptr, 1, range);
   }
}
void BM_ShimDrawUnchanged(benchmark::State &state) { DirectDraw(state, false); }
void BM_ShimDrawAllRenderStatesDirty(benchmark::State &state) { DirectDraw(state, true); }
BENCHMARK(BM_ShimDrawUnchanged);
BENCHMARK(BM_ShimDrawAllRenderStatesDirty);

}  // namespace

int main(int argc, char **argv)
{
   // The ratio labels read as first name over second: draws over ignored commands, and unchanged
   // over all dirty.
   return BenchRatio_Main(argc, argv,
                          {
                              {"render states + pre-DX draw over ignored commands",
                               "BM_LegacyRenderStatesAndDraw", "BM_IgnoredCommandsBaseline"},
                              {"Shim3D draw, unchanged over all render states dirty",
                               "BM_ShimDrawUnchanged", "BM_ShimDrawAllRenderStatesDirty"},
                          });
}
