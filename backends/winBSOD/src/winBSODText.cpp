/*
 * Reads text from a blue screen by turning the frame into one bit per pixel and matching the
 * CRC-32 of each character cell against a glyph table. WinBSOD_CopyFrame checks the frame and
 * converts the dirty rectangle; WinBSODText_Scan then looks up the cells that rectangle touches
 * and logs old text as it is replaced; WinBSODText_Report logs what is left. They share
 * WinBSODText, where `pending` marks lines with text not yet logged and `changed` marks lines
 * altered, or logged as a follower, since the last clear. Rectangles must be clipped by
 * WinBSODRect_AddClipped, as the scan does no bounds check of its own.
 */
#include "backends/winBSOD/winBSODText.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/raster.h"

namespace {

constexpr std::array<uint8_t, 95> kSearchOrder = {
    32, 101, 111, 114, 116, 115, 97,  110, 105, 100, 112, 109, 99,  117, 104, 108,
    121, 102, 119, 48, 44,  46,  103, 98,  83,  73,  118, 120, 65,  66,  67,  107,
    70,  50,  56,  58, 68,  79,  42,  69,  80,  54,  49,  57,  55,  87,  77,  51,
    52,  84,  53,  39, 40,  41,  64,  96,  43,  59,  75,  91,  123, 38,  86,  33,
    34,  81,  113, 60, 76,  92,  124, 71,  82,  45,  61,  35,  93,  125, 72,  88,
    122, 62,  78,  94, 126, 89,  36,  47,  63,  95,  74,  90,  106, 37,  85};

// Rows with `present` false only reserve a character's place in the order and never match. The
// last row, with CRC and character both 0, ends the lookup.
constexpr std::array<WinBSODGlyph, 96> MakeDefaultGlyphs()
{
   std::array<WinBSODGlyph, 96> t{};
   for (size_t i = 0; i < kSearchOrder.size(); i++) {
      t[i] = {0, kSearchOrder[i], false};
   }
   t[0] = {WINBSOD_BLANK_CRC, ' ', true};
   t[95] = {0, 0, true};
   return t;
}
constexpr std::array<WinBSODGlyph, 96> kDefaultGlyphs = MakeDefaultGlyphs();

bool GetBit(const uint8_t *set, uint32_t i) { return (set[i / 8] >> (i % 8)) & 1; }
void SetBit(uint8_t *set, uint32_t i) { set[i / 8] |= uint8_t(1u << (i % 8)); }
void ClearBit(uint8_t *set, uint32_t i) { set[i / 8] &= uint8_t(~(1u << (i % 8))); }

// Swaps halves, then pairs, then neighbours: 0x01 becomes 0x10, 0x40 and finally 0x80.
uint8_t Reverse(uint8_t b)
{
   b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
   b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
   b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
   return b;
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void LogLine(WinBSODText *t, uint32_t line)
{
   Log("WinBSOD: (%2d) '%s'\n", int(line), t->lines[line]);
   ClearBit(t->pending, line);
}

// Negative values are caught before the cast, which would turn -5 into a huge number and clip it
// to the far edge.
uint32_t Clip(int32_t v, uint32_t limit)
{
   return v < 0 ? 0u : std::min(uint32_t(v), limit);
}

// Does no range check, so WinBSOD_FrameUsable must have passed. The offset is computed in 64 bits,
// and the top byte is dropped: 0x12000082 equals 0xFF000082 here.
uint32_t PixelAt(const WinBSODFrame &f, uint32_t x, uint32_t y)
{
   uint32_t p;
   std::memcpy(&p, static_cast<const uint8_t *>(f.data) + uint64_t(y) * f.pitch + uint64_t(x) * 4,
               sizeof p);
   return p & 0xFFFFFF;
}

bool Expected(uint32_t p) { return p == WINBSOD_TEXT_PIXEL || p == WINBSOD_BACK_PIXEL; }

} // namespace

std::span<const WinBSODGlyph> WinBSOD_DefaultGlyphs(void) { return kDefaultGlyphs; }
std::span<const uint8_t> WinBSOD_SearchOrder(void) { return kSearchOrder; }

// Returns 0 for an unknown cell. `present` is tested because an absent row's CRC of 0 could
// otherwise match.
uint8_t WinBSOD_LookupGlyph(std::span<const WinBSODGlyph> table, uint32_t crc)
{
   for (const WinBSODGlyph &g : table) {
      if (g.crc == 0 && g.ch == 0) {
         break;
      }
      if (g.present && g.crc == crc) {
         return g.ch;
      }
   }
   return 0;
}

bool WinBSODRect_IsEmpty(const WinBSODRect &r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

void WinBSODRect_AddClipped(WinBSODRect *r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
   WinBSODRect c = {Clip(x0, WINBSOD_WIDTH), Clip(y0, WINBSOD_HEIGHT), Clip(x1, WINBSOD_WIDTH),
                    Clip(y1, WINBSOD_HEIGHT)};
   // Off-screen input such as x 700 to 900 clips to 640 to 640; merging it would stretch the
   // rectangle to the edge.
   if (WinBSODRect_IsEmpty(c)) {
      return;
   }
   if (WinBSODRect_IsEmpty(*r)) {
      *r = c;
      return;
   }
   *r = {std::min(r->x0, c.x0), std::min(r->y0, c.y0), std::max(r->x1, c.x1),
         std::max(r->y1, c.y1)};
}

void WinBSODText_Clear(WinBSODText *t)
{
   for (auto &line : t->lines) {
      std::memset(line, ' ', WINBSOD_COLUMNS);
      line[WINBSOD_COLUMNS] = '\0';
   }
   std::memset(t->pending, 0, sizeof t->pending);
   std::memset(t->changed, 0, sizeof t->changed);
}

bool WinBSODText_Pending(const WinBSODText &t, uint32_t line)
{
   return line < WINBSOD_LINES && GetBit(t.pending, line);
}

bool WinBSODText_Changed(const WinBSODText &t, uint32_t line)
{
   return line < WINBSOD_LINES && GetBit(t.changed, line);
}

// Every touched cell is hashed whole, even if only a corner is dirty, so the bits around the
// rectangle must be current too. Returns true only if some cell changed to a letter.
bool WinBSODText_Scan(WinBSODText *t, const uint8_t *bits, const WinBSODRect &dirty,
                      std::span<const WinBSODGlyph> table)
{
   bool letter = false;
   uint8_t logged[5] = {};
   if (WinBSODRect_IsEmpty(dirty)) {
      return false;
   }
   for (uint32_t l = 0; l < WINBSOD_LINES; l++) {
      uint32_t top = l * WINBSOD_LINE_PITCH;
      if (top < dirty.y1 && top + WINBSOD_GLYPH_ROWS > dirty.y0) {
         for (uint32_t c = 0; c < WINBSOD_COLUMNS; c++) {
            if (c * 8 >= dirty.x1 || c * 8 + 8 <= dirty.x0) {
               continue;
            }
            uint8_t rows[WINBSOD_GLYPH_ROWS];
            for (uint32_t r = 0; r < WINBSOD_GLYPH_ROWS; r++) {
               rows[r] = Reverse(bits[(top + r) * WINBSOD_BITS_PITCH + c]);
            }
            uLong crc = crc32(0L, Z_NULL, 0);
            crc = crc32(crc, rows, WINBSOD_GLYPH_ROWS);
            uint8_t ch = WinBSOD_LookupGlyph(table, uint32_t(crc));
            uint8_t old = uint8_t(t->lines[l][c]);
            if (ch == 0 || ch == old) {
               continue;
            }
            SetBit(t->changed, l);
            letter |= IsLetter(ch);
            // A filled blank only makes the line pending. Erasing or replacing a character logs
            // the old line first, which is why the new character is stored last. LogLine clears
            // `pending`, so a replacement sets it again afterwards.
            if (old == ' ') {
               SetBit(t->pending, l);
            } else if (ch == ' ') {
               if (GetBit(t->pending, l)) {
                  LogLine(t, l);
                  SetBit(logged, l);
               }
            } else {
               // The old text is logged once per scan, before its first
               // replaced cell; later cells would log lines never shown.
               if (!GetBit(logged, l)) {
                  LogLine(t, l);
               }
               SetBit(t->pending, l);
               SetBit(logged, l);
            }
            t->lines[l][c] = char(ch);
         }
      }
      if (l >= 1 && GetBit(logged, l - 1) && !GetBit(t->changed, l)) {
         // Only the one line after a logged line follows it.
         SetBit(t->changed, l);
         LogLine(t, l);
      }
   }
   return letter;
}

// Logging clears `pending`, so a second call without new text logs nothing.
void WinBSODText_Report(WinBSODText *t)
{
   uint8_t logged[5] = {};
   for (uint32_t l = 0; l < WINBSOD_LINES; l++) {
      if (GetBit(t->pending, l)) {
         LogLine(t, l);
         SetBit(logged, l);
      } else if (l >= 1 && GetBit(logged, l - 1) && !GetBit(t->changed, l)) {
         // Only the one line after a logged line follows it.
         SetBit(t->changed, l);
         LogLine(t, l);
      }
   }
}

bool WinBSOD_FrameUsable(const WinBSODFrame &f)
{
   if (f.data == nullptr || f.bytesPerPixel != 4 || f.width < WINBSOD_WIDTH ||
       f.height < WINBSOD_HEIGHT || f.pitch < WINBSOD_WIDTH * 4) {
      return false;
   }
   // The last row needs only its pixels, not a full pitch: with pitch 2600 that is 2600 x 479 +
   // 2560 = 1,247,960 bytes.
   return uint64_t(f.pitch) * (WINBSOD_HEIGHT - 1) + WINBSOD_WIDTH * 4 <= f.mappedBytes;
}

bool WinBSOD_CopyFrame(uint8_t *bits, const WinBSODFrame &f, const WinBSODRect &dirty,
                       uint32_t *probeX, uint32_t *probeY)
{
   if (!WinBSOD_FrameUsable(f)) {
      return false;
   }
   if (*probeX >= WINBSOD_WIDTH || *probeY >= WINBSOD_HEIGHT) {
      *probeX = 0;
      *probeY = 0;
   }
   // Both pixels are tested even for an empty rectangle. The probe is where the last conversion
   // failed, so a frame still wrong there is refused without converting anything.
   if (!Expected(PixelAt(f, *probeX, *probeY)) ||
       !Expected(PixelAt(f, WINBSOD_WIDTH - 1, WINBSOD_HEIGHT - 1))) {
      return false;
   }
   if (WinBSODRect_IsEmpty(dirty)) {
      return true;
   }
   // Only the 640x480 corner of the frame is read.
   RasterBitsFailure failure = {};
   if (!Raster_PixelsToBits(bits, WINBSOD_BITS_PITCH, WINBSOD_HEIGHT, f.data, f.pitch,
                            WINBSOD_WIDTH, WINBSOD_HEIGHT, 0xFFFFFFFFu, 0xFF000082u, dirty.x0,
                            dirty.y0, dirty.x1 - dirty.x0, dirty.y1 - dirty.y0, &failure)) {
      *probeX = failure.x;
      *probeY = failure.y;
      return false;
   }
   return true;
}
