// A full-screen update of the blue-screen detector (the one-bit copy of a
// 640x480 frame and the text scan of all 33 lines) against a plain copy of
// the same frame's 1,228,800 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "backends/winBSOD/testsupport/winBSODTestFont.h"
#include "backends/winBSOD/winBSODText.h"
#include "tools/testsupport/benchRatio.h"

namespace {

using namespace winbsodtest;

// A screen full of text, so that every cell is looked up.
Frame TextScreen()
{
   Frame f;
   const char *words = "A problem has been detected and the system has been shut down 0x0000007B ";
   for (uint32_t line = 0; line < WINBSOD_LINES; line++) {
      std::string s;
      while (s.size() < WINBSOD_COLUMNS) {
         s += words;
      }
      f.Text(line, 0, s.substr(line % 7, WINBSOD_COLUMNS - line % 7));
   }
   return f;
}

void BM_FullScreenUpdate(benchmark::State &state)
{
   Frame f = TextScreen();
   std::vector<WinBSODGlyph> table = TestTable();
   std::vector<uint8_t> bits(WINBSOD_BITS_SIZE);
   WinBSODText text{};
   const WinBSODRect full = {0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT};
   for (auto _ : state) {
      uint32_t px = 0, py = 0;
      // A cleared buffer each time: every cell changes, as on a new screen.
      WinBSODText_Clear(&text);
      bool ok = WinBSOD_CopyFrame(bits.data(), f.View(), full, &px, &py);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(WinBSODText_Scan(&text, bits.data(), full, table));
   }
}
BENCHMARK(BM_FullScreenUpdate);

void BM_FrameMemcpy(benchmark::State &state)
{
   Frame f = TextScreen();
   std::vector<uint8_t> dst(f.bytes.size());
   for (auto _ : state) {
      std::memcpy(dst.data(), f.bytes.data(), f.bytes.size());
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_FrameMemcpy);

}  // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(argc, argv,
                          {
                              {"full-screen detector update vs memcpy of the frame",
                               "BM_FullScreenUpdate", "BM_FrameMemcpy"},
                          });
}
