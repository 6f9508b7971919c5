// Built-in 8x8 bitmap font: printable ASCII (32..126) and a box drawn for
// every other character, into any image software texel access can write.
#pragma once

#include <cstdint>

#include "lib/svga/sDraw.h"

struct SFontGlyph {
   uint32_t unused[2];
   uint8_t rows[8];  // top row first, bit 7 = leftmost pixel
};
static_assert(sizeof(SFontGlyph) == 16);

inline constexpr uint32_t SFONT_GLYPH_COUNT = 96;   // characters 32..127
inline constexpr uint32_t SFONT_FALLBACK = 95;      // glyph of characters outside 32..126
inline constexpr uint32_t SFONT_MAX_STRING = 1024;  // longest string DrawString takes

const SFontGlyph &SFont_Glyph(uint32_t index);
// Sets the pixels of the glyph's set bits; the others are left as they are.
void SFont_DrawChar(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z,
                    const SDrawColor &color, char c);
// Characters at x, x + 8, ...; a string with no NUL within 1024 characters
// stops the process.
void SFont_DrawString(const SVGA3dBltImage *image, uint32_t x, uint32_t y, uint32_t z,
                      const SDrawColor &color, const char *text);
// Fills count 8x8 cells from (x, y) in slice 0.
void SFont_FillCells(const SVGA3dBltImage *image, uint32_t x, uint32_t y, const SDrawColor &color,
                     uint32_t count);
