// Channel coding of software texel access.
#include "lib/svga/src/sDrawChannel.h"

#include <cmath>
#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace sdraw {

namespace {

// Moves channel values between texel memory and floats in two separate stages. ReadBits and
// WriteBits locate a bit field in the texel's bytes and transfer it as a raw integer, while
// PackChannel and UnpackChannel convert between that integer and a float according to kind and
// width. The half and small float codings work directly on the 32-bit float pattern. No state is
// kept between calls.
uint64_t Mask(uint32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

uint32_t FloatBits(float v)
{
   uint32_t u;
   memcpy(&u, &v, 4);
   return u;
}

float BitsFloat(uint32_t u)
{
   float v;
   memcpy(&v, &u, 4);
   return v;
}

// Bytes a channel spans; only 1, 2, 3, 4 and 8 have a coding.
uint32_t SpanBytes(uint32_t bits, uint32_t offset)
{
   // The span starts at the byte that holds the first bit, so only offset % 8 counts. 10 bits at
   // offset 20 give (4 + 10 + 7) / 8 = 2 bytes; 64 bits at offset 4 would give 9, which is
   // rejected.
   const uint32_t n = (offset % 8 + bits + 7) / 8;
   if (n != 1 && n != 2 && n != 3 && n != 4 && n != 8) {
      Log("SDraw: numBytes=%d\n", int(n));
      NOT_IMPLEMENTED();
   }
   return n;
}

// Assembling the value byte by byte makes it little-endian on every host and needs no alignment of
// p.
uint64_t LoadSpan(const uint8_t *p, uint32_t n)
{
   uint64_t v = 0;
   for (uint32_t i = 0; i < n; i++) {
      v |= uint64_t(p[i]) << (8 * i);
   }
   return v;
}

void StoreSpan(uint8_t *p, uint32_t n, uint64_t v)
{
   for (uint32_t i = 0; i < n; i++) {
      p[i] = uint8_t(v >> (8 * i));
   }
}

// Integer part of a non-negative float below 2^64.
uint64_t TruncU64(float v) { return v >= 18446744073709551616.0f ? ~uint64_t(0) : uint64_t(v); }

}  // namespace

uint64_t ReadBits(const uint8_t *texel, uint32_t bits, uint32_t offset)
{
   const uint32_t n = SpanBytes(bits, offset);
   return (LoadSpan(texel + offset / 8, n) >> (offset % 8)) & Mask(bits);
}

void WriteBits(uint8_t *texel, uint32_t bits, uint32_t offset, uint64_t value)
{
   const uint32_t n = SpanBytes(bits, offset);
   const uint32_t shift = offset % 8;
   // The mask confines the write to the field: 5 bits at offset 5 give 0x1F << 5 = 0x3E0 over two
   // bytes. Excess high bits of value are dropped.
   const uint64_t mask = Mask(bits) << shift;
   uint8_t *p = texel + offset / 8;
   const uint64_t old = LoadSpan(p, n);
   StoreSpan(p, n, (old & ~mask) | ((value << shift) & mask));
}

uint16_t FloatToHalf(float v)
{
   const uint32_t u = FloatBits(v);
   const uint32_t sign = (u >> 16) & 0x8000;
   const uint32_t e = (u >> 23) & 0xFF;
   const uint32_t m = u & 0x7FFFFF;
   if (e == 0xFF) {
      if (m == 0) {
         return uint16_t(sign | 0x7C00);
      }
      // Quiet NaNs stay NaN; signalling NaNs become infinity.
      return uint16_t(sign | ((m & 0x400000) ? 0x7E00 : 0x7C00));
   }
   // Exponent 143 means 2^16 or more, beyond the largest half of 65504.
   if (e >= 143) {
      return uint16_t(sign | 0x7C00);
   }
   // The bias changes from 127 to 15, hence the 112: 1.0 has e = 127 and becomes 15 << 10 =
   // 0x3C00.
   if (e >= 113) {
      // Half away from zero: add the highest discarded bit; a carry out of
      // the mantissa raises the exponent (up to infinity).
      const uint32_t rounded = ((e - 112) << 10) + ((m + 0x1000) >> 13);
      return uint16_t(sign | (rounded >= 0x7C00 ? 0x7C00 : rounded));
   }
   // Below the normal range: units of 2^-24, truncated.
   const uint32_t shift = 113 - e;
   // Nothing survives such a shift. This also catches zero, where e = 0 gives 113, and keeps its
   // sign.
   if (shift > 12) {
      return uint16_t(sign);
   }
   // The implicit leading one is added, the significand is rounded to 11 bits, and the shift then
   // truncates. For 2^-15, e is 112 and 0x400 >> 1 = 512 units of 2^-24.
   const uint32_t mr = ((0x800000 | m) + 0x1000) >> 13;
   return uint16_t(sign | (mr >> shift));
}

float HalfToFloat(uint16_t h)
{
   const uint32_t sign = uint32_t(h & 0x8000) << 16;
   const uint32_t e = (h >> 10) & 0x1F;
   const uint32_t m = h & 0x3FF;
   if (e == 31) {
      return BitsFloat(sign | 0x7F800000 | (m << 13));
   }
   if (e != 0) {
      return BitsFloat(sign | ((e + 112) << 23) | (m << 13));
   }
   const float mag = std::ldexp(float(m), -24);
   return sign ? -mag : mag;
}

uint32_t FloatToSmall(float v, uint32_t bits)
{
   const uint32_t mbits = bits == 11 ? 6 : 5;
   const uint32_t all = bits == 11 ? 0x7FF : 0x3FF;
   const uint32_t inf = bits == 11 ? 0x7C0 : 0x3E0;
   const uint32_t u = FloatBits(v);
   const uint32_t e = (u >> 23) & 0xFF;
   const uint32_t m = u & 0x7FFFFF;
   // NaN is tested before the sign, so a negative NaN gives all ones too, while other negative
   // values, including minus infinity, give 0.
   if (e == 0xFF && m != 0) {
      return all;
   }
   if (u & 0x80000000) {
      return 0;
   }
   if (e == 0xFF) {
      return inf;
   }
   // Finite values that are too large saturate to the largest finite code; only a real infinity
   // yields inf.
   if (e >= 143) {
      return inf - 1;
   }
   if (e >= 113) {
      return ((e - 112) << mbits) | (m >> (23 - mbits));
   }
   // Subnormal: units of 2^-(14 + mantissa bits).
   const uint32_t shift = 136 - mbits - e;
   // The limit also keeps the shift count below 32: for zero, e = 0 would ask for a shift of 130
   // or 131.
   return shift >= 25 ? 0 : ((0x800000 | m) >> shift);
}

float SmallToFloat(uint32_t raw, uint32_t bits)
{
   const uint32_t mbits = bits == 11 ? 6 : 5;
   const uint32_t e = (raw >> mbits) & 0x1F;
   const uint32_t m = raw & ((1u << mbits) - 1);
   if (e == 31) {
      return BitsFloat(0x7F800000 | (m << (23 - mbits)));
   }
   if (e != 0) {
      return BitsFloat(((e + 112) << 23) | (m << (23 - mbits)));
   }
   return std::ldexp(float(m), -int(14 + mbits));
}

float UnpackChannel(ChannelKind kind, uint32_t bits, uint64_t raw)
{
   switch (kind) {
   case kUnorm:
      return float(double(raw) / double(Mask(bits)));
   case kSnorm: {
      // Shifting up and back down copies the channel's sign bit into the upper bits.
      const int64_t r = bits >= 64 ? int64_t(raw) : int64_t(raw << (64 - bits)) >> (64 - bits);
      const int64_t max = int64_t(Mask(bits - 1));
      // The most negative code has no positive partner and also reads as -1: for 8 bits both -128
      // and -127 do.
      if (r <= -max) {
         return -1.0f;
      }
      return float(double(r) / double(max));
   }
   case kFloat:
      switch (bits) {
      case 32:
         return BitsFloat(uint32_t(raw));
      case 16:
         return HalfToFloat(uint16_t(raw));
      case 11:
      case 10:
         return SmallToFloat(uint32_t(raw), bits);
      default:
         NOT_IMPLEMENTED();
      }
   }
   NOT_REACHED();
}

uint64_t PackChannel(ChannelKind kind, uint32_t bits, float v)
{
   switch (kind) {
   case kUnorm: {
      const uint64_t max = Mask(bits);
      // NaN fails both comparisons and falls through to 0.
      if (v >= 1.0f) {
         return max;
      }
      if (v > 0.0f) {
         const uint64_t q = TruncU64(v * float(max) + 0.5f);
         // float(max) can round up, as 32 bits give 2^32, so the result is bounded again.
         return q > max ? max : q;
      }
      return 0;
   }
   case kSnorm: {
      const uint64_t mask = Mask(bits);
      const uint64_t max = Mask(bits - 1);
      const auto scaled = [max](float m) {
         const uint64_t q = TruncU64(m * float(max) + 0.5f);
         return q > max ? max : q;
      };
      uint64_t q = 0;  // two's complement in 64 bits
      if (v >= 1.0f) {
         q = max;
      } else if (v > 0.0f) {
         q = scaled(v);
      } else if (v <= -1.0f) {
         // For 8 bits this is -127, masked to 0x81; the code 0x80 is never produced.
         q = 0 - max;
      } else if (v < 0.0f) {
         q = 0 - scaled(-v);
      }
      return q & mask;
   }
   case kFloat:
      switch (bits) {
      case 32:
         return FloatBits(v);
      case 16:
         return FloatToHalf(v);
      case 11:
      case 10:
         return FloatToSmall(v, bits);
      default:
         NOT_IMPLEMENTED();
      }
   }
   NOT_REACHED();
}

uint8_t Unorm8(float v) { return uint8_t(PackChannel(kUnorm, 8, v)); }

uint8_t TruncByte(float v)
{
   // The range test precedes the cast because converting an out-of-range float is undefined. The
   // lower literal rounds to -2^31, which is therefore excluded, but its low byte is 0 anyway.
   if (!(v > -2147483649.0f && v < 2147483648.0f)) {
      return 0;
   }
   return uint8_t(uint32_t(int32_t(v)));
}

}  // namespace sdraw
