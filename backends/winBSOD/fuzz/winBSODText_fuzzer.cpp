// Fuzzes the detector's frame copy and text scan with guest-chosen frame
// shapes, probe positions, damage rectangles and pixels. The frame block is
// exactly as large as its mapping claims, so no read may leave it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "backends/winBSOD/winBSODText.h"

namespace {

uint32_t Take32(const uint8_t *&p, size_t &n)
{
   uint32_t v = 0;
   size_t k = n < 4 ? n : 4;
   if (k == 0) {
      return 0;
   }
   std::memcpy(&v, p, k);
   p += k;
   n -= k;
   return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const uint8_t *p = data;
   size_t n = size;
   uint32_t shape = Take32(p, n);
   WinBSODFrame f = {};
   f.bytesPerPixel = (shape & 1) ? 4 : 2 + (shape & 2);
   f.width = 636 + (shape >> 2 & 7);
   f.height = 476 + (shape >> 5 & 7);
   f.pitch = 2552 + (shape >> 8 & 15);
   int32_t slack = int32_t(shape >> 12 & 7) - 2;
   uint64_t need = uint64_t(f.pitch) * 479 + 2560;
   uint64_t mapped = uint64_t(int64_t(need) + slack);
   std::vector<uint8_t> block(mapped);
   // The pixels: background, text or the input's words, as the input says.
   for (size_t i = 0; i + 4 <= block.size(); i += 4) {
      uint8_t sel = n > 0 ? p[(i / 4) % n] : 0;
      uint32_t px = (sel & 3) == 0 ? 0xFFFFFFFF : (sel & 3) == 3 ? sel * 0x01030507u : 0xFF000082;
      std::memcpy(&block[i], &px, 4);
   }
   f.data = (shape >> 15 & 1) ? nullptr : block.data();
   f.mappedBytes = mapped;

   std::vector<uint8_t> bits(WINBSOD_BITS_SIZE);
   WinBSODText text;
   WinBSODText_Clear(&text);
   uint32_t px = Take32(p, n), py = Take32(p, n);
   std::vector<WinBSODGlyph> table(WinBSOD_DefaultGlyphs().begin(), WinBSOD_DefaultGlyphs().end());
   for (size_t i = 1; i + 1 < table.size() && n >= 4; i++) {
      table[i].crc = Take32(p, n) | (i & 1);
      table[i].present = true;
   }
   for (int round = 0; round < 3 && n > 0; round++) {
      WinBSODRect dirty = {};
      int32_t c[4];
      for (int32_t &v : c) {
         v = int32_t(Take32(p, n));
      }
      WinBSODRect_AddClipped(&dirty, c[0], c[1], c[2], c[3]);
      if (WinBSOD_CopyFrame(bits.data(), f, dirty, &px, &py)) {
         WinBSODText_Scan(&text, bits.data(), dirty, table);
      }
   }
   WinBSODText_Report(&text);
   for (const auto &line : text.lines) {
      if (line[WINBSOD_COLUMNS] != '\0') {
         __builtin_trap();
      }
      for (uint32_t i = 0; i < WINBSOD_COLUMNS; i++) {
         if (line[i] < 32 || line[i] > 126) {
            __builtin_trap();
         }
      }
   }
   return 0;
}
