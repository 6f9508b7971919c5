// The blue-screen detector's text reader: the glyph table, the 33 x 80 text
// buffer with its pending and changed line sets, the copy of a guest frame
// into the one-bit image and the scan of that image for text.
//
// Everything here works on plain memory; the frame it copies is the guest's
// and is checked before any pixel is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint32_t WINBSOD_WIDTH = 640;
inline constexpr uint32_t WINBSOD_HEIGHT = 480;
inline constexpr uint32_t WINBSOD_BITS_PITCH = WINBSOD_WIDTH / 8;                 // 80
inline constexpr size_t WINBSOD_BITS_SIZE = WINBSOD_BITS_PITCH * WINBSOD_HEIGHT;   // 38,400
inline constexpr uint32_t WINBSOD_LINES = 33;
inline constexpr uint32_t WINBSOD_COLUMNS = 80;
inline constexpr uint32_t WINBSOD_LINE_BYTES = WINBSOD_COLUMNS + 1;
inline constexpr uint32_t WINBSOD_LINE_PITCH = 14;   // pixel rows from one line to the next
inline constexpr uint32_t WINBSOD_GLYPH_ROWS = 13;
inline constexpr uint32_t WINBSOD_TEXT_PIXEL = 0xFFFFFF;
inline constexpr uint32_t WINBSOD_BACK_PIXEL = 0x000082;
inline constexpr uint32_t WINBSOD_BLANK_CRC = 0x0F744682;   // 13 zero bytes

// One glyph: the CRC-32 of its 13 row bytes (leftmost pixel in bit 7) and
// its character. A row that is not present is skipped by the lookup; the
// table ends with the row {0, 0}.
struct WinBSODGlyph {
   uint32_t crc;
   uint8_t ch;
   bool present;
};

// The checked-in table, in search order (most frequent characters first).
// Only the blank cell's CRC is known; the guest console font's other values
// are not, so those rows are marked absent.
std::span<const WinBSODGlyph> WinBSOD_DefaultGlyphs(void);
// The search order of the 95 printable characters.
std::span<const uint8_t> WinBSOD_SearchOrder(void);

// Returns the character whose CRC matches, or 0 for an unknown glyph.
uint8_t WinBSOD_LookupGlyph(std::span<const WinBSODGlyph> table, uint32_t crc);

// A rectangle of screen pixels, [x0, x1) x [y0, y1), inside 640x480; empty
// when x0 >= x1 or y0 >= y1.
struct WinBSODRect {
   uint32_t x0, y0, x1, y1;
};
bool WinBSODRect_IsEmpty(const WinBSODRect &r);
// Adds a guest rectangle given by signed corners (possibly empty or outside
// the screen): it is clipped to 640x480 first.
void WinBSODRect_AddClipped(WinBSODRect *r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

struct WinBSODText {
   char lines[WINBSOD_LINES][WINBSOD_LINE_BYTES];
   uint8_t pending[5];
   uint8_t changed[5];
};

// Spaces in every cell, a NUL after each line, both line sets cleared.
void WinBSODText_Clear(WinBSODText *t);
bool WinBSODText_Pending(const WinBSODText &t, uint32_t line);
bool WinBSODText_Changed(const WinBSODText &t, uint32_t line);

// Reads the cells of the one-bit image that meet the dirty rectangle into the
// text buffer, logging lines as they are replaced. Returns true when a
// letter changed (a final report becomes due).
bool WinBSODText_Scan(WinBSODText *t, const uint8_t *bits, const WinBSODRect &dirty,
                      std::span<const WinBSODGlyph> table);

// The final report: logs every pending line and the line that follows a
// logged one.
void WinBSODText_Report(WinBSODText *t);

// A mapped guest frame as the render-ops layer hands it out.
struct WinBSODFrame {
   const void *data;
   uint32_t bytesPerPixel;
   uint32_t width;
   uint32_t height;
   uint32_t pitch;
   uint64_t mappedBytes;
};

// True when the frame can be read as a 640x480 image of 4-byte pixels.
bool WinBSOD_FrameUsable(const WinBSODFrame &f);

// Copies the copy-dirty rectangle of the frame into the one-bit image. It
// checks the probe position and the corner pixel first; a foreign colour
// becomes the new probe position. Returns false when the frame is unusable
// or not white on blue.
bool WinBSOD_CopyFrame(uint8_t *bits, const WinBSODFrame &f, const WinBSODRect &dirty,
                       uint32_t *probeX, uint32_t *probeY);
