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


Vec4 Transform(const Vec4 &v, const Mat4 &m)
{
   Vec4 r{};
   for (int c = 0; c < 4; c++) {
      for (int k = 0; k < 4; k++) {
         r[c] += v[k] * m[4 * k + c];
      }
   }
   return r;
}

Mat4 Multiply(const Mat4 &a, const Mat4 &b)
{
   Mat4 r{};
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         for (int k = 0; k < 4; k++) {
            r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
         }
      }
   }
   return r;
}

Mat4 InverseTranspose(const Mat4 &m)
{
   // Gauss-Jordan with partial pivoting.
   double a[4][8];
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         a[i][j] = m[4 * i + j];
         a[i][4 + j] = i == j ? 1.0 : 0.0;
      }
   }
   for (int c = 0; c < 4; c++) {
      int p = c;
      for (int r = c + 1; r < 4; r++) {
         if (std::fabs(a[r][c]) > std::fabs(a[p][c])) {
            p = r;
         }
      }
      for (int j = 0; j < 8; j++) {
         std::swap(a[c][j], a[p][j]);
      }
      const double d = a[c][c];
      for (int j = 0; j < 8; j++) {
         a[c][j] /= d;
      }
      for (int r = 0; r < 4; r++) {
         if (r != c) {
            const double f = a[r][c];
            for (int j = 0; j < 8; j++) {
               a[r][j] -= f * a[c][j];
            }
         }
      }
   }
   Mat4 t{};
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         t[4 * j + i] = a[i][4 + j];
      }
   }
   return t;
}

Vec4 BlendTransform(const Vec4 &v, const Mat4 world[4], const Vec4 &weights, uint32_t count, bool direction)
{
   auto xf = [&](const Mat4 &m) {
      Vec4 r = Transform(direction ? Vec4{v[0], v[1], v[2], 0.0} : v, m);
      if (direction) {
         r[3] = v[3];
      }
      return r;
   };
   if (count == 0) {
      return xf(world[0]);
   }
   Vec4 r{};
   double rest = 1.0;
   for (uint32_t i = 0; i < count; i++) {
      const Vec4 t = xf(world[i]);
      for (int c = 0; c < 4; c++) {
         r[c] += weights[i] * t[c];
      }
      rest -= weights[i];
   }
   const Vec4 t = xf(world[count]);
   for (int c = 0; c < 4; c++) {
      r[c] += rest * t[c];
   }
   return r;
}

Vec4 ClipFromWindow(const Vec4 &posT, const Vec4 &viewport)
{
   const double w = 1.0 / posT[3];
   const double ndcX = 2.0 * (posT[0] - viewport[0]) / viewport[2] - 1.0;
   const double ndcY = 1.0 - 2.0 * (posT[1] - viewport[1]) / viewport[3];
   return {ndcX * w, ndcY * w, posT[2] * w, w};
}

Vec4 WindowFromClip(const Vec4 &clip, const Vec4 &viewport)
{
   const double x = clip[0] / clip[3], y = clip[1] / clip[3];
   return {viewport[0] + (x + 1.0) * 0.5 * viewport[2], viewport[1] + (1.0 - y) * 0.5 * viewport[3],
           clip[2] / clip[3], 1.0 / clip[3]};
}

namespace {
double Dot3(const Vec4 &a, const Vec4 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec4 Normalize3(const Vec4 &v)
{
   const double l = std::sqrt(Dot3(v, v));
   return {v[0] / l, v[1] / l, v[2] / l, 0.0};
}
double Sat(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
} // namespace

LitColors Lighting(const Vec4 &P, const Vec4 &N, bool localViewer, const Light *lights, uint32_t numLights,
                   const Vec4 &ambient, const Vec4 &Ma, const Vec4 &Md, const Vec4 &Ms, const Vec4 &Me,
                   double power)
{
   Vec4 amb = ambient, dif{}, spec{};
   const Vec4 V = localViewer ? Normalize3({-P[0], -P[1], -P[2], 0.0}) : Vec4{0.0, 0.0, -1.0, 0.0};
   for (uint32_t i = 0; i < numLights; i++) {
      const Light &l = lights[i];
      Vec4 L;
      double factor = 1.0;
      if (l.type == 4) {
         L = Normalize3({-l.direction[0], -l.direction[1], -l.direction[2], 0.0});
      } else {
         const Vec4 toLight{l.position[0] - P[0], l.position[1] - P[1], l.position[2] - P[2], 0.0};
         const double d = std::sqrt(Dot3(toLight, toLight));
         L = Normalize3(toLight);
         factor = d < l.range ? 1.0 / (l.att0 + l.att1 * d + l.att2 * d * d) : 0.0;
         if (l.type == 3) {
            const Vec4 axis = Normalize3(l.direction);
            const double rho = -Dot3(axis, L);
            const double cosPhi = std::cos(l.phi / 2), cosTheta = std::cos(l.theta / 2);
            factor *= std::pow(Sat((rho - cosPhi) / (cosTheta - cosPhi)), l.falloff);
         }
      }
      const double nl = std::max(Dot3(N, L), 0.0) * factor;
      Vec4 H = Normalize3({V[0] + L[0], V[1] + L[1], V[2] + L[2], 0.0});
      const double s = nl > 0.0 ? factor * std::pow(std::max(Dot3(H, N), 0.0), power) : 0.0;
      for (int c = 0; c < 3; c++) {
         amb[c] += factor * l.ambient[c];
         dif[c] += nl * l.diffuse[c];
         spec[c] += s * l.specular[c];
      }
   }
   LitColors r{};
   for (int c = 0; c < 3; c++) {
      r.diffuse[c] = Sat(Ma[c] * amb[c] + Md[c] * dif[c] + Me[c]);
      r.specular[c] = Sat(Ms[c] * spec[c]);
   }
   r.diffuse[3] = Sat(Md[3]);
   r.specular[3] = Sat(Ms[3]);
   return r;
}

double PointSize(double size, bool scale, double d, double a, double b, double c, double viewportHeight,
                 double minSize, double maxSize)
{
   if (scale) {
      size = size * viewportHeight / std::sqrt(a + b * d + c * d * d);
   }
   return std::min(std::max(size, minSize), maxSize);
}

Vec4 TexCoordTransform(const Vec4 &coord, uint32_t a, uint32_t n, bool projected, const Mat4 &m,
                       uint32_t *written)
{
   Vec4 v{};
   for (uint32_t k = 0; k < a && k < 3; k++) {
      v[k] = coord[k];
   }
   v[std::min(a, 3u)] = 1.0;
   const Vec4 t = Transform(v, m);
   Vec4 r{};
   for (uint32_t k = 0; k < n; k++) {
      r[k] = t[k];
   }
   *written = (1u << n) - 1;
   if (projected && n < 4) {
      for (uint32_t k = n; k < 4; k++) {
         r[k] = t[n - 1];
      }
      *written = 0xF;
   }
   return r;
}

Vec4 Reflection(const Vec4 &N, const Vec4 &V)
{
   const double nv = Dot3(N, V);
   return {2 * nv * N[0] - V[0], 2 * nv * N[1] - V[1], 2 * nv * N[2] - V[2], 1.0};
}

Vec4 SphereMap(const Vec4 &R)
{
   const Vec4 r{R[0], R[1], R[2] - 1.0, 0.0};
   const double l = std::sqrt(Dot3(r, r));
   return {r[0] / (2 * l) + 0.5, r[1] / (2 * l) + 0.5, r[2] / l, 1.0 / l};
}
}  // namespace FFPRef
