// A synthetic 8x13 test font for the blue-screen detector's tests: every
// printable character gets 13 distinct row bytes, and its CRC-32 is computed
// with zlib. Frames of 4-byte pixels draw text in it, white on blue.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/winBSOD/winBSODText.h"
#include "platform/qelbase/logCapture.h"

namespace winbsodtest {

using Rows = std::array<uint8_t, WINBSOD_GLYPH_ROWS>;

// A space keeps 13 zero rows, so its CRC is the one WINBSOD_BLANK_CRC stands for.
inline Rows TestGlyph(uint8_t ch)
{
   Rows rows{};
   if (ch == ' ') {
      return rows;
   }
   for (uint32_t r = 0; r < rows.size(); r++) {
      // The cast keeps the low byte: for 'A' (65) in row 0, 65 * 37 = 0x965, ^ 0x41 = 0x924, ^
      // 0x5A = 0x97E, stored as 0x7E.
      rows[r] = uint8_t((ch * 37u + r * 101u) ^ (ch >> (r % 3)) ^ 0x5A);
   }
   return rows;
}

inline uint32_t RowsCrc(const Rows &rows)
{
   return uint32_t(crc32(crc32(0L, Z_NULL, 0), rows.data(), uInt(rows.size())));
}

inline std::vector<WinBSODGlyph> TestTable()
{
   std::vector<WinBSODGlyph> t;
   for (uint8_t ch : WinBSOD_SearchOrder()) {
      t.push_back({RowsCrc(TestGlyph(ch)), ch, true});
   }
   // The {0, 0} row ends the table, as the lookup expects.
   t.push_back({0, 0, true});
   return t;
}

// A 640x480 frame of 4-byte pixels with a pitch of its own.
struct Frame {
   uint32_t pitch = WINBSOD_WIDTH * 4;
   std::vector<uint8_t> bytes;
   // The pitch must be at least 2560 bytes, or the last row's pixels would land past the buffer. A
   // larger pitch leaves zeroed padding after each row.
   explicit Frame(uint32_t p = WINBSOD_WIDTH * 4) : pitch(p), bytes(size_t(p) * WINBSOD_HEIGHT)
   {
      for (uint32_t y = 0; y < WINBSOD_HEIGHT; y++) {
         for (uint32_t x = 0; x < WINBSOD_WIDTH; x++) {
            Put(x, y, 0xFF000082);
         }
      }
   }
   void Put(uint32_t x, uint32_t y, uint32_t p) { std::memcpy(&bytes[y * pitch + x * 4], &p, 4); }
   void Text(uint32_t line, uint32_t col, const std::string &s)
   {
      for (size_t i = 0; i < s.size(); i++) {
         Rows rows = TestGlyph(uint8_t(s[i]));
         for (uint32_t r = 0; r < WINBSOD_GLYPH_ROWS; r++) {
            for (uint32_t b = 0; b < 8; b++) {
               bool on = rows[r] & (0x80 >> b);
               Put(uint32_t((col + i) * 8 + b), line * WINBSOD_LINE_PITCH + r,
                   on ? 0xFFFFFFFF : 0xFF000082);
            }
         }
      }
   }
   // The view points into bytes, so the Frame must outlive it.
   WinBSODFrame View() const
   {
      return {bytes.data(), 4, WINBSOD_WIDTH, WINBSOD_HEIGHT, pitch, bytes.size()};
   }
};

// Takes at most 80 characters; a longer string would wrap the unsigned subtraction.
inline std::string Padded(const std::string &s) { return s + std::string(WINBSOD_COLUMNS - s.size(), ' '); }

inline std::string Logged(uint32_t line, const std::string &s)
{
   char head[16];
   snprintf(head, sizeof head, "(%2u)", line);
   return std::string("WinBSOD: ") + head + " '" + Padded(s) + "'\n";
}

inline std::vector<std::string> DetectorLines(const LogCapture &capture)
{
   std::vector<std::string> out;
   for (const auto &l : capture.Lines()) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (l.text.rfind("WinBSOD: ", 0) == 0) {
         out.push_back(l.text);
      }
   }
   return out;
}

}  // namespace winbsodtest
