// Test support: the fixed-function equations, written from their
// definitions (never from the emitted sequences), in double precision.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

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


// ---- Fixed-function vertex stage ----
// Matrices are row-major; a vector v transforms as v x M (row vectors).
using Mat4 = std::array<double, 16>;

Vec4 Transform(const Vec4 &v, const Mat4 &m);
Mat4 Multiply(const Mat4 &a, const Mat4 &b);
// Transpose of the inverse (the normal matrix of a point transform).
Mat4 InverseTranspose(const Mat4 &m);
// Blended world position: count weights w.x..; the last matrix gets one
// minus the sum of the others; count 0 is v x world[0].
Vec4 BlendTransform(const Vec4 &v, const Mat4 world[4], const Vec4 &weights, uint32_t count, bool direction);
// The clip-space position of a pre-transformed vertex (window x, y, depth z,
// reciprocal clip w) in a viewport (x, y, width, height).
Vec4 ClipFromWindow(const Vec4 &posT, const Vec4 &viewport);
// The window position of a clip-space position.
Vec4 WindowFromClip(const Vec4 &clip, const Vec4 &viewport);

// One light in eye space. type 1 point, 3 spot, 4 directional. direction is
// the light's direction of travel (spot axis, directional rays).
struct Light {
   uint32_t type;
   Vec4 position, direction;
   Vec4 ambient, diffuse, specular;
   double att0, att1, att2, range;
   double theta, phi, falloff; // spot cone angles (radians)
};
struct LitColors {
   Vec4 diffuse, specular;
};
// Direct3D 9 vertex lighting of an eye-space vertex P with eye-space normal
// N (used as given), materials Ma, Md, Ms, Me, power, global ambient.
LitColors Lighting(const Vec4 &P, const Vec4 &N, bool localViewer, const Light *lights, uint32_t numLights,
                   const Vec4 &ambient, const Vec4 &Ma, const Vec4 &Md, const Vec4 &Ms, const Vec4 &Me,
                   double power);
// Point size: with scale, size * viewportHeight / sqrt(a + b d + c d^2) for the
// eye distance d; then clamped to [min, max], the minimum applied first.
double PointSize(double size, bool scale, double d, double a, double b, double c, double viewportHeight,
                 double minSize, double maxSize);
// Texture coordinate: coord (a components, a of 4 treated as w = 1) times the
// texture matrix, the row after the last component as translation, the first
// n components kept; projected with n < 4 copies component n-1 to the rest.
// written: the components the output receives.
Vec4 TexCoordTransform(const Vec4 &coord, uint32_t a, uint32_t n, bool projected, const Mat4 &m,
                       uint32_t *written);
// Reflection 2(N.V)N - V, w 1; sphere-map coordinates of a reflection R.
Vec4 Reflection(const Vec4 &N, const Vec4 &V);
Vec4 SphereMap(const Vec4 &R);

// ---- Texture stages ----
// One stage as the Direct3D 9 texture-stage states set it: colour and alpha
// operation (combiner values 0..31) and their arguments 0..2 (source in
// bits 0-3: 1 texture factor, 2 current, 3 diffuse, 4 texture, 5 specular,
// 6 the stage constant; bit 4 alpha replicate, bit 5 complement), the
// stage constant, the bump-environment matrix (m00, m01, m10, m11) and the
// luminance scale and offset.
struct TexStage {
   uint32_t colorOp, colorArg[3];
   uint32_t alphaOp, alphaArg[3];
   Vec4 constant;
   Vec4 bumpMat;
   double lumScale, lumOffset;
};
struct StageColors {
   Vec4 diffuse, specular, tfactor;
};
// The texel stage i reads at its coordinate moved by (du, dv).
using StageSampler = std::function<Vec4(uint32_t stage, double du, double dv)>;
// The result of one combiner on its three argument values (only the ones
// the operation names are used), per component, clamped to [0, 1] after
// any scale. texAlpha, diffuseAlpha, currentAlpha, factorAlpha: the blend
// factors of the BLEND...ALPHA combiners; current: CURRENT (ADDSMOOTH and
// the others read only their arguments).
Vec4 CombinerResult(uint32_t op, const Vec4 &arg0, const Vec4 &arg1, const Vec4 &arg2, double texAlpha,
                    double diffuseAlpha, double currentAlpha, double factorAlpha);
// The colour that the first count stages make from the interpolated
// colours: CURRENT starts as the diffuse colour; each stage samples its
// texel (offset by the previous stage's bump offset, scaled by its
// luminance), premodulates CURRENT when the previous stage asked for it,
// writes rgb with its colour operation (all four with DOTPRODUCT3) and
// alpha with its alpha operation; DISABLE as the alpha operation keeps
// CURRENT's alpha, the bump combiners keep CURRENT.
Vec4 TextureStages(const TexStage *stages, uint32_t count, const StageColors &colors, const StageSampler &sample);

// ---- Fixed-function geometry ----
// Quad corner k (0..3) of an expanded point: offset in units of the size,
// in strip order, and its sprite coordinate (plain, or flipped when the
// point-rendering z is negative).
void SpriteCorner(uint32_t k, bool flipped, double *dx, double *dy, double *u, double *v);
// The window-aligned corner of a point at clip position pos: (x/w, y/w, z/w,
// 1) moved by dx, dy times the clamped size times (2/width, 2/height),
// y additionally times mirror (the point-rendering z for points and lines,
// y times the triangle's orientation for filled triangles).
Vec4 PointCorner(const Vec4 &pos, double dx, double dy, double size, double minSize, double maxSize,
                 double width, double height, double mirrorX, double mirrorY);
// Cylindrical wrap of vertex value x within a primitive whose component
// maxima are max: each flagged component more than 0.5 below the maximum
// rises by 1.
Vec4 Wrap(const Vec4 &x, const Vec4 &max, uint32_t flags);

}  // namespace FFPRef
