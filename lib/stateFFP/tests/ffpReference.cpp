// Fixed-function equations (test support).
#include "lib/stateFFP/tests/ffpReference.h"

#include <algorithm>
#include <cmath>

namespace FFPRef {

bool AlphaTestKeeps(uint32_t func, float alpha, float alphaRef)
{
   // The shader scales in single precision before rounding; so does this.
   const double a = std::nearbyint(static_cast<double>(alpha * 255.0f));
   const double r = std::floor(255.0 * static_cast<double>(alphaRef) + 0.5);
   switch (func) {
   case 0: return true;
   case 1: return false;
   case 2: return a < r;
   case 3: return a == r;
   case 4: return a <= r;
   case 5: return a > r;
   case 6: return a != r;
   default: return a >= r;
   }
}

Vec4 ColorKeyTolerance(uint32_t format)
{
   const double q8 = 1.0 / 512;
   switch (format) {
   case 1: case 2: case 11: case 14: case 142: return {q8, q8, q8, q8};
   case 3: return {1.0 / 64, 1.0 / 128, 1.0 / 64, 1.0 / 64};
   case 4: return {1.0 / 64, 1.0 / 64, 1.0 / 64, 1.0 / 64};
   case 5: return {1.0 / 64, 1.0 / 64, 1.0 / 64, 0.25};
   case 6: return {1.0 / 32, 1.0 / 32, 1.0 / 32, 1.0 / 32};
   default: return {0, 0, 0, 0};
   }
}

bool ColorKeyMatches(uint32_t format, const Vec4 &value, const Vec4 &key)
{
   const Vec4 e = ColorKeyTolerance(format);
   for (int c = 0; c < 4; c++) {
      if (!(std::fabs(value[c] - key[c]) <= e[c])) {
         return false;
      }
   }
   return true;
}

double FogFactor(uint32_t code, double d, double start, double end, double density)
{
   double f;
   switch (code) {
   case 1: f = (end - d) / (end - start); break;
   case 2: f = std::exp(-density * d); break;
   default: f = std::exp(-(density * d) * (density * d)); break;
   }
   return std::clamp(f, 0.0, 1.0);
}

Vec4 FogBlend(const Vec4 &col, const Vec4 &fog, double f)
{
   return {f * col[0] + (1 - f) * fog[0], f * col[1] + (1 - f) * fog[1], f * col[2] + (1 - f) * fog[2], col[3]};
}

Vec4 SpecularAdd(const Vec4 &col, const Vec4 &spec)
{
   return {col[0] + spec[0], col[1] + spec[1], col[2] + spec[2], col[3]};
}

double LinearToSRGB(double v, bool atOrBelowIsLinear)
{
   const double t = 0.0031308;
   const bool linear = atOrBelowIsLinear ? v <= t : v < t;
   return linear ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double ClipDistance(const Vec4 &p, const Vec4 &plane)
{
   return p[0] * plane[0] + p[1] * plane[1] + p[2] * plane[2] + p[3] * plane[3];
}

}  // namespace FFPRef
