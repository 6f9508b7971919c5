// Channel coding of software texel access, shared by the texel functions and
// their tests: locating a channel in a texel, normalised integer coding and
// the small float formats. Every float-to-integer step saturates first.
#pragma once

#include <cstdint>

namespace sdraw {

enum ChannelKind : uint32_t { kUnorm, kSnorm, kFloat };

// Reads the b bits at bit offset o of the texel (little-endian).
uint64_t ReadBits(const uint8_t *texel, uint32_t bits, uint32_t offset);
// Replaces the b bits at bit offset o, keeping every other bit of the texel.
void WriteBits(uint8_t *texel, uint32_t bits, uint32_t offset, uint64_t value);

float UnpackChannel(ChannelKind kind, uint32_t bits, uint64_t raw);
uint64_t PackChannel(ChannelKind kind, uint32_t bits, float v);

uint16_t FloatToHalf(float v);
float HalfToFloat(uint16_t h);
// Unsigned small floats of 11 bits (6-bit mantissa) and 10 bits (5-bit).
uint32_t FloatToSmall(float v, uint32_t bits);
float SmallToFloat(uint32_t raw, uint32_t bits);

// 8-bit unsigned-normalised code of v (v >= 1: 255; NaN and v <= 0: 0).
uint8_t Unorm8(float v);
// v truncated toward zero to a 32-bit integer (NaN and values outside its
// range give 0), low byte.
uint8_t TruncByte(float v);

}  // namespace sdraw
