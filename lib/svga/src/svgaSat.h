// Saturating 32-bit arithmetic of the size helpers: a result that does not
// fit becomes 0xFFFFFFFF, and 0xFFFFFFFF stays 0xFFFFFFFF under every later
// addition, multiplication by a non-zero value and alignment.
#pragma once

#include <cstdint>

namespace svgasat {

inline constexpr uint32_t kMax = 0xFFFFFFFFu;

inline constexpr uint32_t Clamp(uint64_t v) { return v > kMax ? kMax : static_cast<uint32_t>(v); }
inline constexpr uint32_t Clamp128(unsigned __int128 v) { return v > kMax ? kMax : static_cast<uint32_t>(v); }
inline constexpr uint32_t Mul(uint32_t a, uint32_t b) { return Clamp(uint64_t(a) * b); }
inline constexpr uint32_t Add(uint32_t a, uint32_t b) { return Clamp(uint64_t(a) + b); }

// Rounds v up to a multiple of 1 << shift (shifts above 31 only keep 0 at 0).
inline constexpr uint64_t Align64(uint64_t v, uint32_t shift)
{
   if (shift > 40) {
      shift = 40;
   }
   const uint64_t mask = (uint64_t(1) << shift) - 1;
   return (v + mask) & ~mask;
}
inline constexpr uint32_t Align(uint32_t v, uint32_t shift) { return Clamp(Align64(v, shift)); }

inline constexpr uint32_t CeilDiv(uint32_t v, uint32_t d) { return uint32_t((uint64_t(v) + d - 1) / d); }

}  // namespace svgasat
