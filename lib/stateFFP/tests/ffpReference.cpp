// Fixed-function equations (test support).
#include "lib/stateFFP/tests/ffpReference.h"

#include <algorithm>
#include <cmath>

namespace FFPRef {

// Computes in double precision what the fixed-function pipeline should produce, as the expected
// side of the shader tests. The functions keep no state: each takes plain numbers or Vec4 and Mat4
// values and returns its result. They cover pixel tests and fog, vertex transforms and lighting,
// texture coordinates, the texture-stage cascade and point sprites. Matrices are stored by rows
// and vectors multiply from the left. Larger functions build on smaller ones: BlendTransform on
// Transform, and TextureStages on CombinerResult.
bool AlphaTestKeeps(uint32_t func, float alpha, float alphaRef)
{
   // The shader scales in single precision before rounding; so does this.
   const double a = std::nearbyint(static_cast<double>(alpha * 255.0f));
   // Halves round up here, while nearbyint above rounds them to even in the default rounding mode.
   // Both turn 0.5 into 128.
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

// The tolerances follow the width of each channel: 1/64 is half of a 1/32 step, 1/128 half of
// 1/64, and the 0.25 for format 5's alpha half of 1/2. Formats not listed get 0 and match only on
// equality.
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
      // Written as a negated <= so that a NaN component counts as a mismatch.
      if (!(std::fabs(value[c] - key[c]) <= e[c])) {
         return false;
      }
   }
   return true;
}

// Code 1 is linear, 2 exponential, and the rest squared exponential. With density 0.5 and distance
// 4 the last two give e^-2 = 0.135 and e^-4 = 0.018. The linear form needs start and end to
// differ.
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

// A factor of 1 keeps the colour and 0 gives pure fog. Alpha comes from the colour in either case.
Vec4 FogBlend(const Vec4 &col, const Vec4 &fog, double f)
{
   return {f * col[0] + (1 - f) * fog[0], f * col[1] + (1 - f) * fog[1], f * col[2] + (1 - f) * fog[2], col[3]};
}

// The sum is not clamped, so a component can pass 1.
Vec4 SpecularAdd(const Vec4 &col, const Vec4 &spec)
{
   return {col[0] + spec[0], col[1] + spec[1], col[2] + spec[2], col[3]};
}

// The flag only decides which formula applies at exactly 0.0031308, so that the caller can match
// the comparison its shader uses.
double LinearToSRGB(double v, bool atOrBelowIsLinear)
{
   const double t = 0.0031308;
   const bool linear = atOrBelowIsLinear ? v <= t : v < t;
   return linear ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Positive or zero means the point is on the kept side of the plane.
double ClipDistance(const Vec4 &p, const Vec4 &plane)
{
   return p[0] * plane[0] + p[1] * plane[1] + p[2] * plane[2] + p[3] * plane[3];
}


// Row vector times matrix: component c sums v[k] * m[4k + c], so a translation sits in m[12] to
// m[14] and is scaled by v[3].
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

// With row vectors the left matrix acts first: transforming by Multiply(a, b) equals transforming
// by a and then by b.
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

// The left half of the 4x8 array is reduced to the identity while the same steps turn the right
// half into the inverse. The matrix must be invertible, since each pivot is divided by.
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
      // Picking the largest entry in the column avoids dividing by a zero or tiny pivot when a
      // better row exists. If the row is already in place, the swap changes nothing.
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
      // Rows above the pivot are cleared as well as those below, so no back substitution is
      // needed.
      for (int r = 0; r < 4; r++) {
         if (r != c) {
            // Saved first, because the loop overwrites a[r][c] itself when j reaches c.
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
         // The swapped indices do the transposing.
         t[4 * j + i] = a[i][4 + j];
      }
   }
   return t;
}

// Blends count + 1 matrices from count weights, the last matrix taking what is left of 1: weights
// 0.5 and 0.25 leave 0.25 for world[2]. The count may be at most 3, as world holds four matrices.
Vec4 BlendTransform(const Vec4 &v, const Mat4 world[4], const Vec4 &weights, uint32_t count, bool direction)
{
   auto xf = [&](const Mat4 &m) {
      // A direction goes in with w 0 so that translation does not move it; its own w is put back
      // afterwards.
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

// The fourth component of posT is 1/w. The viewport is (x, y, width, height), and window y grows
// downwards, hence the flip. In a 640-wide viewport at 0, x = 320 gives 0. Multiplying by w
// cancels the later perspective divide.
Vec4 ClipFromWindow(const Vec4 &posT, const Vec4 &viewport)
{
   const double w = 1.0 / posT[3];
   const double ndcX = 2.0 * (posT[0] - viewport[0]) / viewport[2] - 1.0;
   const double ndcY = 1.0 - 2.0 * (posT[1] - viewport[1]) / viewport[3];
   return {ndcX * w, ndcY * w, posT[2] * w, w};
}

// Undoes ClipFromWindow for the same viewport, including the 1/w in the last component.
Vec4 WindowFromClip(const Vec4 &clip, const Vec4 &viewport)
{
   const double x = clip[0] / clip[3], y = clip[1] / clip[3];
   return {viewport[0] + (x + 1.0) * 0.5 * viewport[2], viewport[1] + (1.0 - y) * 0.5 * viewport[3],
           clip[2] / clip[3], 1.0 / clip[3]};
}

namespace {
double Dot3(const Vec4 &a, const Vec4 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The vector must not have zero length; w is dropped.
Vec4 Normalize3(const Vec4 &v)
{
   const double l = std::sqrt(Dot3(v, v));
   return {v[0] / l, v[1] / l, v[2] / l, 0.0};
}
double Sat(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
} // namespace

// Sums the lights first and applies the material and the clamp once at the end, so strong lights
// can add up past 1 before saturation. P and N are in the space where the viewer is at the origin,
// and N must already have unit length.
LitColors Lighting(const Vec4 &P, const Vec4 &N, bool localViewer, const Light *lights, uint32_t numLights,
                   const Vec4 &ambient, const Vec4 &Ma, const Vec4 &Md, const Vec4 &Ms, const Vec4 &Me,
                   double power)
{
   Vec4 amb = ambient, dif{}, spec{};
   // A viewer that is not local looks from the same direction for all points, along negative z.
   const Vec4 V = localViewer ? Normalize3({-P[0], -P[1], -P[2], 0.0}) : Vec4{0.0, 0.0, -1.0, 0.0};
   for (uint32_t i = 0; i < numLights; i++) {
      const Light &l = lights[i];
      Vec4 L;
      double factor = 1.0;
      // Type 4 uses only the light's direction and has no attenuation. Other types use position
      // and range, and type 3 adds a cone.
      if (l.type == 4) {
         L = Normalize3({-l.direction[0], -l.direction[1], -l.direction[2], 0.0});
      } else {
         const Vec4 toLight{l.position[0] - P[0], l.position[1] - P[1], l.position[2] - P[2], 0.0};
         const double d = std::sqrt(Dot3(toLight, toLight));
         L = Normalize3(toLight);
         // A point exactly at the range already gets nothing.
         factor = d < l.range ? 1.0 / (l.att0 + l.att1 * d + l.att2 * d * d) : 0.0;
         if (l.type == 3) {
            const Vec4 axis = Normalize3(l.direction);
            // The axis points away from the light and L points towards it, so the sign is turned
            // to make rho 1 on the axis.
            const double rho = -Dot3(axis, L);
            const double cosPhi = std::cos(l.phi / 2), cosTheta = std::cos(l.theta / 2);
            // Saturation gives full strength inside the inner cone and zero outside the outer one.
            // With cosines 1 and 0.5, rho 0.75 gives 0.5, and a falloff of 2 makes that 0.25.
            factor *= std::pow(Sat((rho - cosPhi) / (cosTheta - cosPhi)), l.falloff);
         }
      }
      const double nl = std::max(Dot3(N, L), 0.0) * factor;
      Vec4 H = Normalize3({V[0] + L[0], V[1] + L[1], V[2] + L[2], 0.0});
      // Without the nl test, a surface facing away from the light could still show a highlight.
      const double s = nl > 0.0 ? factor * std::pow(std::max(Dot3(H, N), 0.0), power) : 0.0;
      for (int c = 0; c < 3; c++) {
         // Ambient light is attenuated but does not depend on the surface's direction.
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
   // Alpha comes from the material alone; the lights do not touch it.
   r.diffuse[3] = Sat(Md[3]);
   r.specular[3] = Sat(Ms[3]);
   return r;
}

// With scaling, size 2, height 480, a = b = 0, c = 1 and distance 4 give 2 * 480 / 4 = 240. The
// maximum is applied last, so it wins over a larger minimum.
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
   // The 1 goes right after the supplied components: two of them give (x, y, 1, 0), so the
   // matrix's third row acts as the translation. With three or four the input is (x, y, z, 1), and
   // coord[3] is not read.
   v[std::min(a, 3u)] = 1.0;
   const Vec4 t = Transform(v, m);
   Vec4 r{};
   for (uint32_t k = 0; k < n; k++) {
      r[k] = t[k];
   }
   *written = (1u << n) - 1;
   // The last transformed component is repeated up to w, so that a divide by w uses it: n = 3
   // gives (t0, t1, t2, t2). A projected call needs n of at least 1.
   if (projected && n < 4) {
      for (uint32_t k = n; k < 4; k++) {
         r[k] = t[n - 1];
      }
      *written = 0xF;
   }
   return r;
}

// Computes 2(N.V)N - V, which mirrors V about N and expects N to have unit length.
Vec4 Reflection(const Vec4 &N, const Vec4 &V)
{
   const double nv = Dot3(N, V);
   return {2 * nv * N[0] - V[0], 2 * nv * N[1] - V[1], 2 * nv * N[2] - V[2], 1.0};
}

// R = (0, 0, -1) gives r = (0, 0, -2) and l = 2, so the result is the map's centre (0.5, 0.5),
// with -1 in z and 0.5 in w.
Vec4 SphereMap(const Vec4 &R)
{
   const Vec4 r{R[0], R[1], R[2] - 1.0, 0.0};
   const double l = std::sqrt(Dot3(r, r));
   return {r[0] / (2 * l) + 0.5, r[1] / (2 * l) + 0.5, r[2] / l, 1.0 / l};
}
// ---- Texture stages ----

namespace {

Vec4 SatV(const Vec4 &v)
{
   return {Sat(v[0]), Sat(v[1]), Sat(v[2]), Sat(v[3])};
}

Vec4 Splat(double a) { return {a, a, a, a}; }

}  // namespace

// Works out all four components with one operation; the caller picks the ones it wants. Only the
// final result is clamped, so 0.25 - 0.75 gives 0 and 0.75 + 0.75 gives 1.
Vec4 CombinerResult(uint32_t op, const Vec4 &a0, const Vec4 &a1, const Vec4 &a2, double texAlpha,
                    double diffuseAlpha, double currentAlpha, double factorAlpha)
{
   Vec4 r{};
   for (int c = 0; c < 4; c++) {
      const double x0 = a0[c], x1 = a1[c], x2 = a2[c];
      double v;
      switch (op & 31) {
      case 3: v = x2; break;                                           // SELECTARG2
      case 4: v = x1 * x2; break;                                      // MODULATE
      case 5: v = x1 + x2; break;                                      // ADD
      case 6: v = x1 + x2 - 0.5; break;                                // ADDSIGNED
      case 7: v = x1 - x2; break;                                      // SUBTRACT
      case 8: v = texAlpha * x1 + (1 - texAlpha) * x2; break;          // BLENDTEXTUREALPHA
      case 9: v = diffuseAlpha * x1 + (1 - diffuseAlpha) * x2; break;  // BLENDDIFFUSEALPHA
      case 10: v = currentAlpha * x1 + (1 - currentAlpha) * x2; break; // BLENDCURRENTALPHA
      case 11: v = factorAlpha * x1 + (1 - factorAlpha) * x2; break;   // BLENDFACTORALPHA
      case 12: v = 2 * x1 * x2; break;                                 // MODULATE2X
      case 13: v = 4 * x1 * x2; break;                                 // MODULATE4X
      case 15:                                                         // DOTPRODUCT3
         // Each component gets the same value, alpha included.
         v = 4 * ((a1[0] - 0.5) * (a2[0] - 0.5) + (a1[1] - 0.5) * (a2[1] - 0.5) + (a1[2] - 0.5) * (a2[2] - 0.5));
         break;
      case 16: v = x1 + x2 * (1 - texAlpha); break;                    // BLENDTEXTUREALPHAPM
      case 17: v = 2 * (x1 + x2 - 0.5); break;                         // ADDSIGNED2X
      case 18: v = x1 + x2 * (1 - x1); break;                          // ADDSMOOTH
      case 20: v = x1 + a1[3] * x2; break;                             // MODULATEALPHA_ADDCOLOR
      case 21: v = x1 * x2 + a1[3]; break;                             // MODULATECOLOR_ADDALPHA
      case 22: v = x1 + (1 - a1[3]) * x2; break;                       // MODULATEINVALPHA_ADDCOLOR
      case 23: v = (1 - x1) * x2 + a1[3]; break;                       // MODULATEINVCOLOR_ADDALPHA
      case 25: v = x1 * x2 + x0; break;                                // MULTIPLYADD
      case 26: v = x0 * x1 + (1 - x0) * x2; break;                     // LERP
      // Premodulate passes argument 1 through here; its real effect comes in the next stage of
      // TextureStages.
      default: v = x1; break;  // SELECTARG1, PREMODULATE, INVALID and 27..31
      }
      r[c] = v;
   }
   return SatV(r);
}

// Runs the stages in order, carrying the current colour, the bump offsets, the luminance and the
// premodulate mask to the next one. With no stages the result is the diffuse colour. An operation
// of 1 leaves its components alone but does not end the loop.
Vec4 TextureStages(const TexStage *stages, uint32_t count, const StageColors &colors, const StageSampler &sample)
{
   Vec4 current = colors.diffuse;
   double du = 0, dv = 0, luminance = 1;
   bool bumpBefore = false, lumBefore = false;
   uint32_t premodulate = 0;  // components of CURRENT the previous stage asked to premodulate
   for (uint32_t i = 0; i < count; i++) {
      const TexStage &st = stages[i];
      // Offsets apply only when the stage just before was a bump stage; older ones stay in du and
      // dv but are not used.
      Vec4 texel = sample(i, bumpBefore ? du : 0.0, bumpBefore ? dv : 0.0);
      if (lumBefore) {
         for (double &t : texel) {
            t *= luminance;
         }
      }
      // Arguments see this premodulated copy. Components that the stage does not write keep the
      // unmultiplied value, since next starts from current.
      Vec4 cur = current;
      for (int c = 0; c < 4; c++) {
         if (premodulate & (1u << c)) {
            cur[c] = current[c] * texel[c];
         }
      }
      auto arg = [&](uint32_t a) {
         Vec4 x;
         // The low four bits choose the source, 16 spreads its alpha and 32 takes the complement.
         // With both, an alpha of 0.4 gives 0.6 in each component.
         switch (a & 15) {
         case 1: x = colors.tfactor; break;
         case 2: x = cur; break;
         case 3: x = colors.diffuse; break;
         case 4: x = texel; break;
         case 5: x = colors.specular; break;
         default: x = st.constant; break;
         }
         if (a & 16) {
            x = Splat(x[3]);
         }
         if (a & 32) {
            x = {1 - x[0], 1 - x[1], 1 - x[2], 1 - x[3]};
         }
         return x;
      };
      auto apply = [&](uint32_t op, const uint32_t *args) {
         return CombinerResult(op, arg(args[0]), arg(args[1]), arg(args[2]), texel[3], colors.diffuse[3], cur[3],
                               colors.tfactor[3]);
      };
      const uint32_t colorOp = st.colorOp & 31, alphaOp = st.alphaOp & 31;
      // Set only after the sample above has used the previous stage's flags; moving this up would
      // make a stage perturb itself.
      bumpBefore = colorOp == 14 || colorOp == 24;
      lumBefore = colorOp == 24;
      Vec4 next = current;
      if (bumpBefore) {
         // The matrix is stored as m00, m01, m10, m11, so du uses entries 0 and 2 and dv entries 1
         // and 3.
         du = st.bumpMat[0] * texel[0] + st.bumpMat[2] * texel[1];
         dv = st.bumpMat[1] * texel[0] + st.bumpMat[3] * texel[1];
         luminance = Sat(st.lumScale * texel[2] + st.lumOffset);
      } else if (colorOp == 15) {
         // The dot product writes alpha too, which is why the alpha operation is skipped below.
         next = apply(colorOp, st.colorArg);
      } else if (colorOp != 1) {
         const Vec4 r = apply(colorOp, st.colorArg);
         next = {r[0], r[1], r[2], current[3]};
      }
      if (colorOp != 15 && alphaOp != 1 && alphaOp != 14 && alphaOp != 24) {
         const Vec4 r = apply(alphaOp, st.alphaArg);
         // As an alpha operation the dot product replaces the colour as well.
         if (alphaOp == 15) {
            next = r;
         } else {
            next[3] = r[3];
         }
      }
      current = next;
      // Bits 0 to 2 stand for the colour and bit 3 for alpha. The mask is replaced at each stage,
      // so a request lasts for one stage only.
      premodulate = (colorOp == 19 ? 7u : 0u) | (colorOp != 15 && alphaOp == 19 ? 8u : 0u);
   }
   return current;
}

// ---- Fixed-function geometry ----

void SpriteCorner(uint32_t k, bool flipped, double *dx, double *dy, double *u, double *v)
{
   *dx = (k & 2) ? 0.5 : -0.5;
   *dy = (k & 1) ? 0.5 : -0.5;
   *u = (k & 2) ? 1.0 : 0.0;
   // Plain: the upper corner (dy > 0) is v 0; flipped: v 1.
   const double up = (k & 1) ? 1.0 : 0.0;
   *v = flipped ? up : 1.0 - up;
}

// Divides by w first and returns w 1, so the offset is a fixed number of pixels at any depth. A
// size of 8 with dx 0.5 is 4 pixels, or 4 * 2 / 640 = 0.0125 at width 640. The mirror factors
// multiply the offset, not the position.
Vec4 PointCorner(const Vec4 &pos, double dx, double dy, double size, double minSize, double maxSize,
                 double width, double height, double mirrorX, double mirrorY)
{
   const double s = std::min(std::max(size, minSize), maxSize);
   return {pos[0] / pos[3] + dx * mirrorX * s * 2.0 / width, pos[1] / pos[3] + dy * mirrorY * s * 2.0 / height,
           pos[2] / pos[3], 1.0};
}

// Bit c of flags enables wrapping for component c. With x 0.1 and max 0.9 the result is 1.1, so
// interpolation takes the short way across the seam. A gap of exactly 0.5 is left alone.
Vec4 Wrap(const Vec4 &x, const Vec4 &max, uint32_t flags)
{
   Vec4 r = x;
   for (int c = 0; c < 4; c++) {
      if ((flags & (1u << c)) && max[c] - x[c] > 0.5) {
         r[c] += 1.0;
      }
   }
   return r;
}

}  // namespace FFPRef
