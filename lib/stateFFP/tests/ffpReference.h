// Test support: the fixed-function equations, written from their
// definitions (never from the emitted sequences), in double precision.
#pragma once

#include <array>
#include <cstdint>

namespace FFPRef {

using Vec4 = std::array<double, 4>;

// Alpha test: true when the pixel is kept. func 0 none, 1 never, 2 less,
// 3 equal, 4 less or equal, 5 greater, 6 not equal, 7 greater or equal; the
// comparison is on the 0..255 scale, the alpha rounded to nearest (even on
// a tie), the reference floor(255 x alphaRef + 0.5).
bool AlphaTestKeeps(uint32_t func, float alpha, float alphaRef);

// Per-component tolerance of a colour-key format (half a quantisation step);
// zeros for a format outside the table.
Vec4 ColorKeyTolerance(uint32_t format);
// True when every component of value lies within tolerance of key.
bool ColorKeyMatches(uint32_t format, const Vec4 &value, const Vec4 &key);

// Fog factor for a distance d: 1 LINEAR (end - d) / (end - start),
// 2 EXP e^(-density d), 3 EXP2 e^(-(density d)^2), clamped to [0, 1].
double FogFactor(uint32_t code, double d, double start, double end, double density);
// col.rgb = f col.rgb + (1 - f) fog.rgb; alpha kept.
Vec4 FogBlend(const Vec4 &col, const Vec4 &fog, double f);
// col.rgb + spec.rgb; alpha kept.
Vec4 SpecularAdd(const Vec4 &col, const Vec4 &spec);

// The sRGB transfer function (IEC 61966-2-1); atOrBelowIsLinear picks the
// linear branch for v equal to the threshold.
double LinearToSRGB(double v, bool atOrBelowIsLinear);

// Signed distance of a clip-space position to a plane (the dot product).
double ClipDistance(const Vec4 &position, const Vec4 &plane);

}  // namespace FFPRef
