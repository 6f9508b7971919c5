// The fixed-function pre-DX scenes: their draws, the legacy command stream
// that sends them, and the CPU reference computed from the same numbers.
#include "tools/testpeer/scenes/legacy/testPeerLegacyScenes.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstring>

#include "lib/stateFFP/tests/sm3Asm.h"
#include "public/qel3dContext.h"
#include "public/replayWire.h"
#include "lib/svga/svga3dFormatTable.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t cid = kTestPeerSceneContext;

// Device numbers of the legacy states the scenes set.
enum : uint32_t {
   RS_ZENABLE = 1,
   RS_ZWRITEENABLE = 2,
   RS_ALPHATESTENABLE = 3,
   RS_FOGENABLE = 6,
   RS_SPECULARENABLE = 7,
   RS_LIGHTINGENABLE = 9,
   RS_NORMALIZENORMALS = 10,
   RS_POINTSPRITEENABLE = 11,
   RS_POINTSCALEENABLE = 12,
   RS_POINTSIZE = 19,
   RS_POINTSIZEMIN = 20,
   RS_POINTSIZEMAX = 21,
   RS_POINTSCALE_A = 22,
   RS_POINTSCALE_B = 23,
   RS_POINTSCALE_C = 24,
   RS_FOGSTART = 16,
   RS_FOGEND = 17,
   RS_FOGDENSITY = 18,
   RS_FOGCOLOR = 25,
   RS_AMBIENT = 26,
   RS_CLIPPLANEENABLE = 27,
   RS_FOGMODE = 28,
   RS_SHADEMODE = 30,
   RS_CULLMODE = 35,
   RS_ZFUNC = 36,
   RS_ALPHAFUNC = 37,
   RS_ALPHAREF = 42,
   RS_VERTEXMATERIALENABLE = 48,
   RS_DIFFUSEMATERIALSOURCE = 49,
   RS_SPECULARMATERIALSOURCE = 50,
   RS_AMBIENTMATERIALSOURCE = 51,
   RS_EMISSIVEMATERIALSOURCE = 52,
   RS_TEXTUREFACTOR = 53,
   RS_LOCALVIEWER = 54,
   TS_BIND_TEXTURE = 1,
   TS_COLOROP = 2,
   TS_COLORARG1 = 3,
   TS_COLORARG2 = 4,
   TS_ALPHAOP = 5,
   TS_ALPHAARG1 = 6,
   TS_ALPHAARG2 = 7,
   TS_ADDRESSU = 8,
   TS_ADDRESSV = 9,
   TS_MIPFILTER = 10,
   TS_MAGFILTER = 11,
   TS_MINFILTER = 12,
   TS_TEXCOORDINDEX = 14,
   TS_TEXTURETRANSFORMFLAGS = 15,
   TS_TEXCOORDGEN = 16,
   TS_BUMPENVMAT00 = 17,
   TRANSFORM_TEXTURE0 = 4,
   TA_TFACTOR = 1,
   TA_PREVIOUS = 2,
   TA_DIFFUSE = 3,
   TA_TEXTURE = 4,
   TA_SPECULAR = 5,
   TA_ALPHAREPLICATE = 16,
   TA_COMPLEMENT = 32,
   TC_DISABLE = 1,
   TC_SELECTARG1 = 2,
   TC_SELECTARG2 = 3,
   TC_MODULATE = 4,
   TC_ADD = 5,
   TC_ADDSIGNED = 6,
   TC_SUBTRACT = 7,
   TC_BLENDTEXTUREALPHA = 8,
   TC_BLENDDIFFUSEALPHA = 9,
   TC_MODULATE2X = 12,
   TC_MODULATE4X = 13,
   TC_BUMPENVMAP = 14,
   TC_DOTPRODUCT3 = 15,
   TC_MODULATEALPHA_ADDCOLOR = 20,
   TEXGEN_NONE = 0,
   TEXGEN_EYE_POSITION = 1,
   TEXGEN_EYE_NORMAL = 2,
   TEXGEN_SPHERE_MAP = 4,
   TRANSFORM_COUNT2 = 3, // the S and T flags
   FILTER_NONE = 0,
   FILTER_POINT = 1,
   FILTER_LINEAR = 2,
   TS_COLOR_KEY_ENABLE = 31,
   TS_COLOR_KEY = 32,
   ADDRESS_CLAMP = 3,
   kFirstTexture = 20,   // surface ids of the scene's textures
   TRANSFORM_WORLD = 1,
   TRANSFORM_VIEW = 2,
   TRANSFORM_PROJECTION = 3,
   LIGHT_POINT = 1,
   LIGHT_SPOT = 3,
   LIGHT_DIRECTIONAL = 4,
   FOG_NONE = 0,
   FOG_EXP = 1,
   FOG_EXP2 = 2,
   FOG_LINEAR = 3,
   FOGTYPE_VERTEX = 1,
   FOGTYPE_PIXEL = 2,
   DECL_FLOAT2 = 1,
   DECL_FLOAT3 = 2,
   DECL_FLOAT4 = 3,
   USAGE_POSITION = 0,
   USAGE_NORMAL = 3,
   USAGE_TEXCOORD = 5,
   USAGE_COLOR = 10,
   CULL_NONE = 1,
   SHADE_SMOOTH = 2,
   SOURCE_MATERIAL = 0,
   SOURCE_COLOR0 = 1,
   SOURCE_COLOR1 = 2,
};

struct V3 {
   double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Normalise(V3 a)
{
   const double l = std::sqrt(Dot(a, a));
   return l == 0 ? a : a * (1.0 / l);
}

using Colour = std::array<double, 4>;
using Matrix = std::array<float, 16>; // row-major, row vectors: p' = p M

Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
Matrix ScaleTranslate(V3 s, V3 t)
{
   return {float(s.x), 0, 0, 0, 0, float(s.y), 0, 0, 0, 0, float(s.z), 0, float(t.x), float(t.y), float(t.z), 1};
}

struct Light {
   uint32_t type;
   Colour diffuse, specular, ambient;
   V3 position, direction;
   double range, falloff, att0, att1, att2, theta, phi;
};

struct Material {
   Colour diffuse, ambient, specular, emissive;
   double power;
};

struct Vertex {
   float pos[3];
   float normal[3];
   float c0[4];
   float c1[4];
   float tc[2][2];
};
constexpr uint32_t kStride = sizeof(Vertex);
static_assert(kStride == 72);

void SetNormal(Vertex *p, V3 n)
{
   p->normal[0] = float(n.x);
   p->normal[1] = float(n.y);
   p->normal[2] = float(n.z);
}

// A 16 x 16 A8R8G8B8 texture whose channels are affine in the texel
// indices: channel k of texel (i, j) is a i + b j + c for row k of `f`
// (red, green, blue, alpha). Linear filtering with clamped addressing then
// reproduces the affine function exactly, f(clamp(16 u - 0.5)), so the
// reference needs no filter model beyond the clamp.
constexpr uint32_t kTexSize = 16;
struct Texture {
   int f[4][3];
   // Or explicit texels (row-major, kTexSize^2) in `format`: A8R8G8B8 or
   // X8R8G8B8 words, or R5G6B5 in their low 16 bits.
   uint32_t format = SVGA3D_A8R8G8B8;
   std::vector<uint32_t> texels = {};
};

// One texture stage. Combiner and argument numbers are the device's.
struct Stage {
   int texture = -1; // index into the scene's textures
   uint32_t colorOp = 1, colorArg1 = 4, colorArg2 = 2, alphaOp = 1, alphaArg1 = 4, alphaArg2 = 2;
   uint32_t texCoordIndex = 0, transformFlags = 0, gen = 0;
   Matrix texMatrix = Identity();
   float bump[4] = {0, 0, 0, 0}; // M00, M01, M10, M11
   bool point = false;           // point filtering instead of linear
   bool colorKey = false;
   uint32_t key = 0;             // in the texture's format
};

// A stage reading `texture` (-1: none) that combines its colour and alpha
// arguments by the given operations.
Stage MakeStage(int texture, uint32_t colorOp, uint32_t colorArg1, uint32_t colorArg2, uint32_t alphaOp,
                uint32_t alphaArg1)
{
   Stage st;
   st.texture = texture;
   st.colorOp = colorOp, st.colorArg1 = colorArg1, st.colorArg2 = colorArg2;
   st.alphaOp = alphaOp, st.alphaArg1 = alphaArg1;
   return st;
}

// A stage modulating `texture` by the diffuse colour, the diffuse alpha kept.
Stage ModulateTexture(int texture)
{
   return MakeStage(texture, TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_DIFFUSE);
}

struct Shaded {
   double wx, wy, wz;  // window position (pixel centres on integers), depth
   Colour diffuse, specular;
   double fog;         // vertex fog factor
   double clip[6];     // clip distances of the enabled planes
   double tex[8][4];   // texture coordinates of each stage
   double px, py;      // the pixel's window position (the pixel shader's vPos)
   bool front;         // the triangle is clockwise on the screen
};

// A texture sampled with linear filtering and clamped addressing: the
// affine channels at the clamped texel-space coordinate.
Colour FromARGB(uint32_t w)
{
   return {((w >> 16) & 255) / 255.0, ((w >> 8) & 255) / 255.0, (w & 255) / 255.0, (w >> 24) / 255.0};
}

// An explicit texel as floats by its format.
Colour Texel(const Texture &t, uint32_t w)
{
   if (t.format == SVGA3D_R5G6B5) {
      return {((w >> 11) & 31) / 31.0, ((w >> 5) & 63) / 63.0, (w & 31) / 31.0, 1.0};
   }
   Colour c = FromARGB(w);
   if (t.format == SVGA3D_X8R8G8B8) {
      c[3] = 1.0;
   }
   return c;
}

// Point sampling of explicit texels, clamped; the coordinates the scenes
// use never lie near a texel boundary.
Colour SamplePoint(const Texture &t, double u, double v, bool *keyed, const Stage &st)
{
   const int i = std::clamp(int(std::floor(u * kTexSize)), 0, int(kTexSize) - 1);
   const int j = std::clamp(int(std::floor(v * kTexSize)), 0, int(kTexSize) - 1);
   const uint32_t w = t.texels[size_t(j) * kTexSize + size_t(i)];
   const Colour c = Texel(t, w);
   if (st.colorKey) {
      // The key, converted by the format, matches within half a step of an
      // 8-bit channel (1/512); the formats here are exact, so equality.
      const Colour k = Texel(t, st.key);
      bool all = true;
      for (int n = 0; n < 4; n++) {
         all &= std::fabs(c[n] - k[n]) <= 1.0 / 512;
      }
      *keyed |= all;
   }
   return c;
}

Colour Sample(const Texture &t, double u, double v)
{
   const double x = std::clamp(u * kTexSize - 0.5, 0.0, kTexSize - 1.0);
   const double y = std::clamp(v * kTexSize - 0.5, 0.0, kTexSize - 1.0);
   Colour c;
   for (int k = 0; k < 4; k++) {
      c[k] = std::clamp(t.f[k][0] * x + t.f[k][1] * y + t.f[k][2], 0.0, 255.0) / 255;
   }
   return c;
}

struct Draw {
   std::vector<Vertex> vertices; // a triangle list
   bool hasNormal = false, hasColor0 = true, hasColor1 = false;
   Matrix world = Identity(), view = Identity(), projection = Identity();
   bool lighting = false, specular = false, localViewer = false, normalize = true;
   uint32_t ambientARGB = 0;
   bool vertexMaterial = false;
   uint32_t diffuseSource = SOURCE_COLOR0, ambientSource = SOURCE_MATERIAL, specularSource = SOURCE_MATERIAL,
            emissiveSource = SOURCE_MATERIAL;
   Material material{};
   std::vector<Light> lights;
   bool fog = false;
   uint32_t fogFunction = FOG_NONE, fogType = FOGTYPE_VERTEX;
   float fogStart = 0, fogEnd = 1, fogDensity = 1;
   uint32_t fogARGB = 0;
   bool alphaTest = false;
   uint32_t alphaFunc = 8;
   float alphaRef = 0;
   uint32_t clipMask = 0;
   float planes[6][4] = {};
   bool hasTexCoord[2] = {false, false};
   uint32_t tfactorARGB = 0xFFFFFFFF;
   std::vector<Stage> stages; // stage 0 upwards; the rest disabled
   // Guest shaders (empty: the fixed-function stage), the float constants
   // they are given, and what they compute: the vertex outputs (position is
   // taken from the vertex) and the pixel colour.
   // Points: a point list drawn as sprites of POINTSIZE pixels, scaled by
   // viewport height / sqrt(a + b d + c d^2) with point scale, clamped.
   bool points = false, pointScale = false;
   float pointSize = 1, pointMin = 1, pointMax = 64, pointA = 1, pointB = 0, pointC = 0;
   // The vertices come from a 20-element declaration (FatElements) in a
   // second buffer instead of the plain one.
   bool fat = false;
   // The depth test (against a D24S8 buffer cleared to 1) and write; the
   // pixel shader's depth output, when it writes one.
   bool zEnable = false, zWrite = false;
   uint32_t zFunc = 8;
   double (*psDepth)(const Shaded &s) = nullptr;
   std::vector<uint32_t> vs, ps;
   std::vector<std::pair<uint32_t, std::array<float, 4>>> vsConsts, psConsts;
   void (*vsRef)(const Vertex &v, Shaded *out) = nullptr;
   Colour (*psRef)(const Shaded &s, const std::vector<Texture> &textures) = nullptr;
};

struct Scene {
   float clear[4];
   std::vector<Draw> draws;
   std::vector<Texture> textures;
   bool depthBuffer = false;
};


double Sat(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

uint32_t FloatBits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// ---- geometry ----

// A grid of cells x cells quads over object-space [-1, 1]^2 at z 0, each
// split along its top-left to bottom-right diagonal; `fill` gives each
// vertex its normal and colours from the grid coordinates (u, v in [0, 1],
// v growing downwards).
template <typename Fill> std::vector<Vertex> Grid(uint32_t cells, Fill fill)
{
   std::vector<Vertex> out;
   auto at = [&](uint32_t i, uint32_t j) {
      const double u = double(i) / cells, v = double(j) / cells;
      Vertex p{};
      p.pos[0] = float(-1 + 2 * u);
      p.pos[1] = float(1 - 2 * v);
      p.pos[2] = 0;
      fill(u, v, &p);
      return p;
   };
   for (uint32_t j = 0; j < cells; j++) {
      for (uint32_t i = 0; i < cells; i++) {
         const Vertex a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
         out.insert(out.end(), {a, b, d, a, d, c});
      }
   }
   return out;
}

// A quadrant's world matrix: object [-1, 1]^2 scaled to 0.425 (27.2 pixels,
// cells of 6.8) about the quadrant's centre moved 0.35 pixel right and 0.3
// down, so that no grid line or diagonal passes within 1/256 pixel of a
// pixel centre. `zScale` makes the transform non-uniform (normals then go
// through its inverse transpose).
Matrix Quadrant(uint32_t q, double zScale, double z)
{
   const double cx = ((q & 1) ? 0.5 : -0.5) + 0.35 / 32;
   const double cy = ((q & 2) ? -0.5 : 0.5) - 0.3 / 32;
   return ScaleTranslate({0.425, 0.425, zScale}, {cx, cy, z});
}

// Eye space to clip space: x and y kept, z scaled by 0.1, w 1.
Matrix FlatProjection() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1}; }

// ---- the scenes ----

Scene Lighting()
{
   Scene s{{0.1f, 0.1f, 0.15f, 1.0f}, {}, {}};
   // The surface faces the viewer (-z); the normals tilt across it.
   auto tilted = [](double u, double v, Vertex *p) {
      const V3 n = Normalise({0.9 * (u - 0.5), -0.7 * (v - 0.5), -1});
      SetNormal(p, n);
      const float c0[4] = {float(0.3 + 0.6 * u), float(0.8 - 0.5 * v), float(0.2 + 0.5 * u * v), 1.0f};
      const float c1[4] = {float(0.2 + 0.6 * v), 0.5f, float(0.9 - 0.6 * u), 0.75f};
      memcpy(p->c0, c0, sizeof c0);
      memcpy(p->c1, c1, sizeof c1);
   };
   const Matrix view = ScaleTranslate({1, 1, 1}, {0, 0, 1}); // the eye one unit back
   Draw base;
   base.vertices = Grid(4, tilted);
   base.hasNormal = base.hasColor0 = base.hasColor1 = true;
   base.view = view;
   base.projection = FlatProjection();
   base.lighting = true;
   base.specular = true;
   base.ambientARGB = 0xFF182028;
   base.material = {{0.8, 0.6, 0.4, 0.9}, {0.5, 0.5, 0.6, 1}, {0.6, 0.6, 0.5, 1}, {0.05, 0.0, 0.1, 1}, 12};

   // 0: a directional light, material colours, the distant viewer; the
   // world matrix stretches z threefold.
   Draw d = base;
   d.world = Quadrant(0, 3.0, 4.0);
   d.lights = {{LIGHT_DIRECTIONAL, {0.9, 0.8, 0.7, 1}, {1, 1, 1, 1}, {0.1, 0.1, 0.1, 1}, {}, {0.3, -0.4, 1},
                0, 0, 0, 0, 0, 0, 0}};
   s.draws.push_back(d);

   // 1: a point light with attenuation, the diffuse colour from vertex
   // colour 0, the local viewer; z squashed instead.
   d = base;
   d.world = Quadrant(1, 0.4, 4.0);
   d.localViewer = true;
   d.vertexMaterial = true;
   d.diffuseSource = SOURCE_COLOR0;
   d.material.power = 20;
   d.lights = {{LIGHT_POINT, {1.0, 0.9, 0.8, 1}, {0.9, 0.9, 1.0, 1}, {0.2, 0.1, 0.0, 1}, {0.7, 0.6, 3.2}, {},
                100, 0, 0.5, 0.3, 0.2, 0, 0}};
   s.draws.push_back(d);

   // 2: a spot light whose penumbra crosses the surface, falloff 1.5.
   d = base;
   d.world = Quadrant(2, 2.0, 4.0);
   d.localViewer = true;
   d.lights = {{LIGHT_SPOT, {1.0, 1.0, 0.9, 1}, {0.8, 0.8, 0.8, 1}, {0.05, 0.05, 0.05, 1}, {-0.6, -0.4, 2.8},
                {0.1, -0.1, 1}, 100, 1.5, 1.0, 0.05, 0.0, 0.3, 0.9}};
   s.draws.push_back(d);

   // 3: a directional and a point light together; ambient from vertex
   // colour 0, specular from vertex colour 1 and emissive from the material.
   d = base;
   d.world = Quadrant(3, 1.0, 4.0);
   d.vertexMaterial = true;
   d.diffuseSource = SOURCE_MATERIAL;
   d.ambientSource = SOURCE_COLOR0;
   d.specularSource = SOURCE_COLOR1;
   d.material.power = 6;
   d.lights = {{LIGHT_DIRECTIONAL, {0.3, 0.4, 0.6, 1}, {0.5, 0.5, 0.5, 1}, {0.2, 0.2, 0.2, 1}, {}, {-0.5, 0.2, 1},
                0, 0, 0, 0, 0, 0, 0},
               {LIGHT_POINT, {0.6, 0.3, 0.2, 1}, {0.7, 0.7, 0.7, 1}, {0.0, 0.1, 0.0, 1}, {0.2, -0.2, 3.5}, {},
                100, 0, 1.0, 0.0, 0.1, 0, 0}};
   s.draws.push_back(d);
   return s;
}

Scene Fog()
{
   Scene s{{0.2f, 0.2f, 0.2f, 1.0f}, {}, {}};
   // Each surface leans back: eye z runs from 2 at its top to 8 at its
   // bottom. The colours vary across it; no lighting.
   auto coloured = [](double u, double v, Vertex *p) {
      const float c0[4] = {float(0.2 + 0.7 * u), float(0.9 - 0.6 * v), float(0.3 + 0.4 * u * v), 1.0f};
      memcpy(p->c0, c0, sizeof c0);
   };
   Draw base;
   base.vertices = Grid(4, coloured);
   base.projection = FlatProjection();
   base.fog = true;
   base.fogARGB = 0xFFE0C040;
   for (uint32_t q = 0; q < 4; q++) {
      Draw d = base;
      // z = 5 - 3 * object y: the world matrix's y row carries z.
      d.world = Quadrant(q, 1.0, 5.0);
      d.world[6] = -3.0f;
      switch (q) {
      case 0: // vertex fog, linear in eye z
         d.fogFunction = FOG_LINEAR;
         d.fogStart = 1.5f;
         d.fogEnd = 9.0f;
         break;
      case 1: // vertex fog, exp
         d.fogFunction = FOG_EXP;
         d.fogDensity = 0.2f;
         break;
      case 2: // pixel fog, exp2 of the depth (0.2 .. 0.8)
         d.fogFunction = FOG_EXP2;
         d.fogType = FOGTYPE_PIXEL;
         d.fogDensity = 1.6f;
         break;
      default: // pixel fog, linear in the depth
         d.fogFunction = FOG_LINEAR;
         d.fogType = FOGTYPE_PIXEL;
         d.fogStart = 0.1f;
         d.fogEnd = 0.95f;
         break;
      }
      s.draws.push_back(d);
   }
   return s;
}

// A quad from window x0 to x1 and y0 to y1 (pixels), alpha a0 at its left
// and a1 at its right.
std::vector<Vertex> WindowQuad(double x0, double x1, double y0, double y1, const float rgb[3], double a0,
                               double a1)
{
   auto v = [&](double x, double y, double a) {
      Vertex p{};
      p.pos[0] = float(x / N * 2 - 1);
      p.pos[1] = float(1 - y / N * 2);
      p.pos[2] = 0.5f;
      p.c0[0] = rgb[0];
      p.c0[1] = rgb[1];
      p.c0[2] = rgb[2];
      p.c0[3] = float(a);
      return p;
   };
   const Vertex a = v(x0, y0, a0), b = v(x1, y0, a1), c = v(x0, y1, a0), d = v(x1, y1, a1);
   return {a, b, d, a, d, c};
}

Scene AlphaClip()
{
   Scene s{{0.0f, 0.0f, 0.25f, 1.0f}, {}, {}};
   // Rows of 6 pixels, one per alpha function (never .. always) against
   // 128/255: flat alphas 64, 128 and 192 (of 255), then a ramp from 0 to 1.
   for (uint32_t f = 1; f <= 8; f++) {
      Draw d;
      const double y0 = (f - 1) * 6 + 0.3, y1 = y0 + 5.4;
      const float rgb[3] = {0.1f * f, 0.9f - 0.1f * f, 0.5f};
      for (const auto &seg : {std::array<double, 4>{0.3, 10.6, 64, 64}, std::array<double, 4>{10.6, 20.6, 128, 128},
                              std::array<double, 4>{20.6, 30.6, 192, 192}, std::array<double, 4>{30.6, 63.6, 0, 255}}) {
         const std::vector<Vertex> q = WindowQuad(seg[0], seg[1], y0, y1, rgb, seg[2] / 255, seg[3] / 255);
         d.vertices.insert(d.vertices.end(), q.begin(), q.end());
      }
      d.alphaTest = true;
      d.alphaFunc = f;
      d.alphaRef = 128.0f / 255.0f;
      s.draws.push_back(d);
   }
   // Below them, two user clip planes (planes 1 and 4, in clip space) cut
   // the corners off a quad: x + 2 y + 2.1 >= 0 and x + 3 y + 1.85 <= 0.
   Draw d;
   const float rgb[3] = {0.9f, 0.7f, 0.2f};
   d.vertices = WindowQuad(0.3, 63.6, 48.3, 63.7, rgb, 1, 1);
   d.clipMask = (1u << 1) | (1u << 4);
   const float p1[4] = {1, 2, 0, 2.1f}, p4[4] = {-1, -3, 0, -1.85f};
   memcpy(d.planes[1], p1, sizeof p1);
   memcpy(d.planes[4], p4, sizeof p4);
   s.draws.push_back(d);
   return s;
}

// A quad from window (x0, y0) with side `size` pixels, in clip space at
// depth 0.5, as two triangles; `fill` gives each corner its attributes from
// (u, v) in {0, 1}^2.
template <typename Fill> std::vector<Vertex> SquareAt(double x0, double y0, double size, Fill fill)
{
   auto v = [&](double u, double w) {
      Vertex p{};
      p.pos[0] = float((x0 + u * size) / N * 2 - 1);
      p.pos[1] = float(1 - (y0 + w * size) / N * 2);
      p.pos[2] = 0.5f;
      fill(u, w, &p);
      return p;
   };
   const Vertex a = v(0, 0), b = v(1, 0), c = v(0, 1), d = v(1, 1);
   return {a, b, d, a, d, c};
}

// The square of quadrant q (0..3, left to right, top to bottom): 27.2 pixels,
// moved off the pixel centres as Quadrant's.
template <typename Fill> std::vector<Vertex> QuadrantSquare(uint32_t q, Fill fill)
{
   return SquareAt(2.75 + 32 * (q & 1), 2.7 + 32 * (q >> 1), 27.2, fill);
}

Matrix Rows2(float m00, float m01, float m10, float m11, float t0, float t1, bool translationInRow3)
{
   Matrix m{m00, m01, 0, 0, m10, m11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
   const int row = translationInRow3 ? 3 : 2;
   m[row * 4 + 0] = t0;
   m[row * 4 + 1] = t1;
   m[15] = 1;
   return m;
}

Scene Stages()
{
   Scene s{{0.05f, 0.05f, 0.1f, 1.0f}, {}, {}};
   s.textures = {
      {{{16, 0, 8}, {0, 16, 8}, {0, 0, 60}, {0, 0, 255}}},      // 0: red along u, green along v
      {{{0, 8, 20}, {4, 0, 30}, {10, 5, 40}, {0, 0, 255}}},     // 1
      {{{0, 0, 200}, {10, 0, 20}, {0, -10, 250}, {15, 0, 15}}}, // 2: alpha along u
      {{{6, 0, 80}, {0, 5, 88}, {0, 0, 220}, {0, 0, 255}}},     // 3: a normal map
      {{{12, 0, 30}, {0, -8, 200}, {0, 0, 0}, {0, 0, 255}}},    // 4: du along u, dv along v
   };
   auto fill = [](double u, double v, Vertex *p) {
      const float c0[4] = {float(0.9 - 0.5 * u), float(0.4 + 0.5 * v), float(0.3 + 0.4 * u * v), float(0.2 + 0.7 * u)};
      memcpy(p->c0, c0, sizeof c0);
      const V3 n = Normalise({1.2 * (u - 0.5), 1.0 * (v - 0.5), -1});
      SetNormal(p, n);
      p->tc[0][0] = float(0.05 + 0.9 * u);
      p->tc[0][1] = float(0.05 + 0.9 * v);
      p->tc[1][0] = float(0.9 - 0.8 * v);
      p->tc[1][1] = float(0.1 + 0.8 * u);
   };
   Draw base;
   base.hasNormal = true;
   base.hasTexCoord[0] = base.hasTexCoord[1] = true;
   base.tfactorARGB = 0xC0A0FF80;
   auto at = [&](uint32_t q) { return QuadrantSquare(q, fill); };

   // 0: modulate, add and blend by texture alpha over three stages; stage 1
   // reads set 0 through a 2D texture transform, stage 2 the camera-space
   // position through another.
   Draw d = base;
   d.vertices = at(0);
   Stage a = ModulateTexture(0);
   Stage b = MakeStage(1, TC_ADD, TA_TEXTURE, TA_PREVIOUS, TC_SELECTARG1, TA_PREVIOUS);
   b.transformFlags = TRANSFORM_COUNT2;
   b.texMatrix = Rows2(0.5f, -0.2f, 0.3f, 0.6f, 0.1f, 0.3f, false);
   Stage c = MakeStage(2, TC_BLENDTEXTUREALPHA, TA_TEXTURE, TA_PREVIOUS, TC_SELECTARG1, TA_PREVIOUS);
   c.gen = TEXGEN_EYE_POSITION;
   c.transformFlags = TRANSFORM_COUNT2;
   c.texMatrix = Rows2(0.5f, 0, 0, -0.5f, 0.5f, 0.5f, true);
   d.stages = {a, b, c};
   s.draws.push_back(d);

   // 1: dot3 of a normal map with the diffuse colour (alpha too), times the
   // texture factor, then modulate2x with a texture at the camera-space
   // normal.
   d = base;
   d.vertices = at(1);
   a = Stage{};
   a.texture = 3;
   a.texCoordIndex = 1;
   a.colorOp = TC_DOTPRODUCT3, a.colorArg1 = TA_TEXTURE, a.colorArg2 = TA_DIFFUSE;
   b = MakeStage(-1, TC_MODULATE, TA_PREVIOUS, TA_TFACTOR, TC_SELECTARG1, TA_TFACTOR);
   c = MakeStage(0, TC_MODULATE2X, TA_TEXTURE, TA_PREVIOUS, TC_SELECTARG1, TA_PREVIOUS);
   c.gen = TEXGEN_EYE_NORMAL;
   c.transformFlags = TRANSFORM_COUNT2;
   c.texMatrix = Rows2(0.4f, 0, 0, -0.4f, 0.5f, 0.5f, true);
   d.stages = {a, b, c};
   s.draws.push_back(d);

   // 2: a bump-environment stage offsets stage 1's lookup through its 2x2
   // matrix; stage 2 adds the diffuse colour signed, with the complement of
   // the diffuse alpha as its alpha.
   d = base;
   d.vertices = at(2);
   a = MakeStage(4, TC_BUMPENVMAP, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_DIFFUSE);
   const float bump[4] = {0.1f, -0.05f, 0.04f, 0.12f};
   memcpy(a.bump, bump, sizeof bump);
   b = Stage{};
   b.texture = 1;
   b.texCoordIndex = 1;
   b.colorOp = TC_MODULATE, b.colorArg1 = TA_TEXTURE, b.colorArg2 = TA_DIFFUSE;
   b.alphaOp = TC_SELECTARG1, b.alphaArg1 = TA_PREVIOUS;
   c = Stage{};
   c.colorOp = TC_ADDSIGNED, c.colorArg1 = TA_PREVIOUS, c.colorArg2 = TA_DIFFUSE;
   c.alphaOp = TC_SELECTARG1, c.alphaArg1 = TA_DIFFUSE | TA_COMPLEMENT;
   d.stages = {a, b, c};
   s.draws.push_back(d);

   // 3: a sphere map, then a blend by the diffuse alpha with a second
   // texture, then the colour plus its alpha times a third.
   d = base;
   d.vertices = at(3);
   a = Stage{};
   a.texture = 2;
   a.gen = TEXGEN_SPHERE_MAP;
   a.colorOp = TC_SELECTARG1, a.colorArg1 = TA_TEXTURE;
   a.alphaOp = TC_SELECTARG2, a.alphaArg2 = TA_DIFFUSE;
   b = MakeStage(0, TC_BLENDDIFFUSEALPHA, TA_TEXTURE, TA_PREVIOUS, TC_SELECTARG1, TA_PREVIOUS);
   c = Stage{};
   c.texture = 1;
   c.texCoordIndex = 1;
   c.colorOp = TC_MODULATEALPHA_ADDCOLOR, c.colorArg1 = TA_PREVIOUS, c.colorArg2 = TA_TEXTURE;
   c.alphaOp = TC_SELECTARG1, c.alphaArg1 = TA_PREVIOUS;
   d.stages = {a, b, c};
   s.draws.push_back(d);
   return s;
}

// A scene over the textures of the stages scene, with no draws yet and its
// own clear colour.
Scene StageTextures(float r, float g, float b)
{
   Scene s = Stages();
   s.draws.clear();
   s.clear[0] = r, s.clear[1] = g, s.clear[2] = b;
   return s;
}

// ---- guest shader scenes ----

enum : uint32_t {
   OP_MOV = 1, OP_ADD = 2, OP_MAD = 4, OP_MUL = 5, OP_FRC = 19, OP_LOOP = 27, OP_ENDLOOP = 29, OP_REP = 38, OP_ENDREP = 39,
   OP_MOVA = 46, OP_TEX = 66, OP_CMP = 88, OP_TEXLDD = 93, OP_SETP = 94, OP_TEXLDL = 95,
   CMP_GT = 1, CMP_LT = 4,
   USE_POSITION = 0, USE_TEXCOORD = 5, USE_COLOR = 10,
   SAMPLER_2D = 2,
};

uint32_t Rel(uint32_t srcToken) { return srcToken | 1u << 13; }

// Both quadrants' vertex data: texture coordinates 0 over the surface,
// colour 0 varying across it.
void ShaderFill(double u, double v, Vertex *p)
{
   const float c0[4] = {float(0.2 + 0.5 * u), float(0.7 - 0.4 * v), float(0.3 + 0.3 * u * v), float(0.5 + 0.4 * v)};
   memcpy(p->c0, c0, sizeof c0);
   p->tc[0][0] = float(0.05 + 0.9 * u);
   p->tc[0][1] = float(0.05 + 0.9 * v);
}

// Quadrant 0, vs_2_0: DEF constants, a loop over c[aL + 10] and a constant
// read through a0: oD0 = v2 * c[a0.x + 20] * 0.5 + c10 + c11 + c12.
std::vector<uint32_t> Vs20()
{
   return SM3Asm(SM3_Version(false, 2, 0))
      .Def(0, 0.25f, 0.5f, 0.125f, 1.0f)
      .Defi(0, 3, 0, 1, 0)
      .Dcl(USE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 2))
      .Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_XYZW, 0)})
      .Op(OP_MUL, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_CONST, 3)}) // c3 = 0
      .Op(OP_LOOP, {SM3_Src(SM3_REG_LOOP, 0), SM3_Src(SM3_REG_CONSTINT, 0)})
      .Op(OP_ADD, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_TEMP, 0), Rel(SM3_Src(SM3_REG_CONST, 10)),
                   SM3_Src(SM3_REG_LOOP, 0, SM3_SWZ_XXXX)})
      .Op(OP_ENDLOOP, {})
      .Op(OP_MOVA, {SM3_Dst(SM3_REG_ADDR, 0, 0x1), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_WWWW)})
      .Op(OP_MUL, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_INPUT, 2), Rel(SM3_Src(SM3_REG_CONST, 20)),
                   SM3_Src(SM3_REG_ADDR, 0, SM3_SWZ_XXXX)})
      .Op(OP_MAD, {SM3_Dst(SM3_REG_ATTROUT, 0), SM3_Src(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_YYYY),
                   SM3_Src(SM3_REG_TEMP, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 0), SM3_Src(SM3_REG_INPUT, 1)})
      .End();
}
constexpr std::array<float, 4> kC10{0.05f, 0.1f, 0.0f, 0.1f}, kC11{0.1f, 0.0f, 0.05f, 0.05f},
   kC12{0.0f, 0.05f, 0.15f, 0.05f}, kC20{9, 9, 9, 9}, kC21{1.2f, 0.8f, 1.0f, 0.6f};
void Vs20Ref(const Vertex &v, Shaded *out)
{
   for (int k = 0; k < 4; k++) {
      out->diffuse[k] = Sat(v.c0[k] * kC21[k] * 0.5 + kC10[k] + kC11[k] + kC12[k]);
   }
   out->tex[0][0] = v.tc[0][0];
   out->tex[0][1] = v.tc[0][1];
}

// Quadrant 0, ps_2_0: oC0 = texld(t0) * c1 + v0, with c1 a DEF.
std::vector<uint32_t> Ps20()
{
   return SM3Asm(SM3_Version(true, 2, 0))
      .Def(1, 0.5f, 0.25f, 0.75f, 1.0f)
      .Dcl(0, 0, SM3_Dst(SM3_REG_ADDR, 0, 0x3))
      .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .DclSampler(0, SAMPLER_2D)
      .Op(OP_TEX, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_ADDR, 0), SM3_Src(SM3_REG_SAMPLER, 0)})
      .Op(OP_MAD, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_CONST, 1),
                   SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 1)})
      .End();
}
Colour Ps20Ref(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour x = Sample(t[1], s.tex[0][0], s.tex[0][1]);
   const double c1[4] = {0.5, 0.25, 0.75, 1.0};
   Colour c;
   for (int k = 0; k < 4; k++) {
      c[k] = x[k] * c1[k] + s.diffuse[k];
   }
   return c;
}

// Quadrants 1 and 2, vs_3_0: declared outputs; with `predicated`, colour 0
// has red and blue swapped where u > 0.5 (setp_gt, then a predicated mov),
// and c30 is added four times by a rep loop.
std::vector<uint32_t> Vs30(bool predicated)
{
   SM3Asm a(SM3_Version(false, 3, 0));
   a.Def(0, 0.5f, 0.0f, 0.0f, 0.0f)
      .Defi(1, 4, 0, 0, 0)
      .Dcl(USE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 2))
      .Dcl(USE_POSITION, 0, SM3_Dst(SM3_REG_OUTPUT, 0))
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_OUTPUT, 1))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_OUTPUT, 2))
      .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 1), SM3_Src(SM3_REG_INPUT, 1)});
   if (!predicated) {
      a.Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 2), SM3_Src(SM3_REG_INPUT, 2)});
      return a.End();
   }
   SM3InstrFields pm;
   pm.opcode = OP_MOV;
   pm.predicated = true;
   a.Op(OP_SETP, {SM3_Dst(SM3_REG_PREDICATE, 0), SM3_Src(SM3_REG_INPUT, 1, SM3_SWZ_XXXX),
                  SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_XXXX)},
        CMP_GT)
      .Op(OP_MOV, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_INPUT, 2)})
      .OpEx(pm, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_PREDICATE, 0), SM3_Src(SM3_REG_INPUT, 2, SM3_Swizzle(2, 1, 0, 3))})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_YYYY)})
      .Op(OP_REP, {SM3_Src(SM3_REG_CONSTINT, 1)})
      .Op(OP_ADD, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_CONST, 30)})
      .Op(OP_ENDREP, {})
      .Op(OP_ADD, {SM3_Dst(SM3_REG_OUTPUT, 2), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_TEMP, 1)});
   return a.End();
}
constexpr std::array<float, 4> kC30{0.02f, 0.04f, 0.01f, 0.0f};
void Vs30PredRef(const Vertex &v, Shaded *out)
{
   const bool swap = v.tc[0][0] > 0.5f;
   for (int k = 0; k < 4; k++) {
      const int from = swap && k != 1 && k != 3 ? 2 - k : k;
      out->diffuse[k] = v.c0[from] + 4.0 * kC30[k];
   }
   out->tex[0][0] = v.tc[0][0];
   out->tex[0][1] = v.tc[0][1];
}
void Vs30Ref(const Vertex &v, Shaded *out)
{
   for (int k = 0; k < 4; k++) {
      out->diffuse[k] = v.c0[k];
   }
   out->tex[0][0] = v.tc[0][0];
   out->tex[0][1] = v.tc[0][1];
}

// Quadrant 1, ps_3_0: texldl at level 0 and vPos: oC0 = (frc(vPos.x / 4),
// tex.g / 2 + v1.g / 2, tex.b / 2 + v1.b / 2, frc(vPos.y / 8)).
std::vector<uint32_t> Ps30Pos()
{
   return SM3Asm(SM3_Version(true, 3, 0))
      .Def(0, 0.25f, 0.0f, 0.5f, 0.125f)
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 0, 0x3))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 0, 0x3))
      .DclSampler(0, SAMPLER_2D)
      .Op(OP_MOV, {SM3_Dst(SM3_REG_TEMP, 0, 0x3), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_TEMP, 0, 0xC), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_YYYY)})
      .Op(OP_TEXLDL, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_SAMPLER, 0)})
      .Op(OP_MUL, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_ZZZZ)})
      .Op(OP_MAD, {SM3_Dst(SM3_REG_TEMP, 2), SM3_Src(SM3_REG_INPUT, 1), SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_ZZZZ),
                   SM3_Src(SM3_REG_TEMP, 1)})
      .Op(OP_MUL, {SM3_Dst(SM3_REG_TEMP, 3, 0x9), SM3_Src(SM3_REG_MISCTYPE, 0, SM3_Swizzle(0, 1, 1, 1)),
                   SM3_Src(SM3_REG_CONST, 0, SM3_Swizzle(0, 1, 2, 3))})
      .Op(OP_FRC, {SM3_Dst(SM3_REG_TEMP, 2, 0x9), SM3_Src(SM3_REG_TEMP, 3)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 2)})
      .End();
}
Colour Ps30PosRef(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour x = Sample(t[0], s.tex[0][0], s.tex[0][1]);
   // Pre-DX pixel centres lie on integer coordinates: vPos is the pixel's.
   auto frc = [](double v) { return v - std::floor(v); };
   return {frc(s.px / 4), x[1] * 0.5 + s.diffuse[1] * 0.5, x[2] * 0.5 + s.diffuse[2] * 0.5, frc(s.py / 8)};
}

// Quadrant 2, ps_3_0: texldd with explicit gradients, scaled by 1 on front
// faces and 0.3 on back faces through cmp of vFace.
std::vector<uint32_t> Ps30Face()
{
   return SM3Asm(SM3_Version(true, 3, 0))
      .Def(0, 0.01f, 0.0f, 0.0f, 0.0f)
      .Def(1, 1.0f, 0.3f, 0.0f, 0.0f)
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 0, 0x3))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 1, 0x1))
      .DclSampler(0, SAMPLER_2D)
      .Op(OP_TEXLDD, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_INPUT, 0), SM3_Src(SM3_REG_SAMPLER, 0),
                      SM3_Src(SM3_REG_CONST, 0), SM3_Src(SM3_REG_CONST, 0)})
      .Op(OP_CMP, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_MISCTYPE, 1, SM3_SWZ_XXXX),
                   SM3_Src(SM3_REG_CONST, 1, SM3_SWZ_XXXX), SM3_Src(SM3_REG_CONST, 1, SM3_SWZ_YYYY)})
      .Op(OP_MUL, {SM3_Dst(SM3_REG_TEMP, 0, 0x7), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_TEMP, 1)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_TEMP, 0, 0x8), SM3_Src(SM3_REG_INPUT, 1, SM3_SWZ_WWWW)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 0)})
      .End();
}
Colour Ps30FaceRef(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour x = Sample(t[2], s.tex[0][0], s.tex[0][1]);
   const double f = s.front ? 1.0 : 0.3;
   return {x[0] * f, x[1] * f, x[2] * f, s.diffuse[3]};
}

// Quadrant 3, vs_2_0 passing position, texture coordinates and colour on;
// ps_2_x: a rep loop adds c2 three times to the sample, and where
// t0.y < 0.5 a predicated mul by the colour follows.
std::vector<uint32_t> Vs20Pass()
{
   return SM3Asm(SM3_Version(false, 2, 0))
      .Dcl(USE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 2))
      .Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_ATTROUT, 0), SM3_Src(SM3_REG_INPUT, 2)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 0), SM3_Src(SM3_REG_INPUT, 1)})
      .End();
}
std::vector<uint32_t> Ps2x()
{
   SM3InstrFields pm;
   pm.opcode = OP_MUL;
   pm.predicated = true;
   return SM3Asm(SM3_Version(true, 2, 1))
      .Def(0, 0.5f, 0.0f, 0.0f, 0.0f)
      .Defi(0, 3, 0, 0, 0)
      .Dcl(0, 0, SM3_Dst(SM3_REG_ADDR, 0, 0x3))
      .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .DclSampler(0, SAMPLER_2D)
      .Op(OP_TEX, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_ADDR, 0), SM3_Src(SM3_REG_SAMPLER, 0)})
      .Op(OP_REP, {SM3_Src(SM3_REG_CONSTINT, 0)})
      .Op(OP_ADD, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_CONST, 2)})
      .Op(OP_ENDREP, {})
      .Op(OP_SETP, {SM3_Dst(SM3_REG_PREDICATE, 0), SM3_Src(SM3_REG_ADDR, 0, SM3_SWZ_YYYY),
                    SM3_Src(SM3_REG_CONST, 0, SM3_SWZ_XXXX)},
          CMP_LT)
      .OpEx(pm, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_PREDICATE, 0), SM3_Src(SM3_REG_TEMP, 0),
                 SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 0)})
      .End();
}
constexpr std::array<float, 4> kPsC2{0.1f, 0.05f, 0.02f, 0.0f};
Colour Ps2xRef(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour x = Sample(t[0], s.tex[0][0], s.tex[0][1]);
   Colour c;
   for (int k = 0; k < 4; k++) {
      c[k] = x[k] + 3.0 * kPsC2[k];
      if (s.tex[0][1] < 0.5) {
         c[k] *= s.diffuse[k];
      }
   }
   return c;
}

Scene Shaders()
{
   Scene s = StageTextures(0.1f, 0.0f, 0.1f);
   Draw base;
   base.hasTexCoord[0] = true;
   Stage linear;
   linear.texture = 1;
   auto at = [&](uint32_t q, bool reversed) {
      std::vector<Vertex> v = QuadrantSquare(q, ShaderFill);
      if (reversed) {
         std::swap(v[4], v[5]); // the second triangle anticlockwise
      }
      return v;
   };
   Draw d = base;
   d.vertices = at(0, false);
   d.vs = Vs20();
   d.ps = Ps20();
   d.vsConsts = {{3, {0, 0, 0, 0}}, {10, kC10}, {11, kC11}, {12, kC12}, {20, kC20}, {21, kC21}};
   d.vsRef = Vs20Ref;
   d.psRef = Ps20Ref;
   d.stages = {linear};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(1, false);
   d.vs = Vs30(true);
   d.ps = Ps30Pos();
   d.vsConsts = {{30, kC30}};
   d.vsRef = Vs30PredRef;
   d.psRef = Ps30PosRef;
   linear.texture = 0;
   d.stages = {linear};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(2, true);
   d.vs = Vs30(false);
   d.ps = Ps30Face();
   d.vsRef = Vs30Ref;
   d.psRef = Ps30FaceRef;
   linear.texture = 2;
   d.stages = {linear};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(3, false);
   d.vs = Vs20Pass();
   d.ps = Ps2x();
   d.psConsts = {{2, kPsC2}};
   d.vsRef = Vs30Ref;
   d.psRef = Ps2xRef;
   linear.texture = 0;
   d.stages = {linear};
   s.draws.push_back(d);
   return s;
}


// ---- ps_1_x scene ----

enum : uint32_t {
   OP_TEXCOORD = 64, OP_TEXDEPTH = 87, OP_TEXBEM = 67, OP_TEXM3X3PAD = 73, OP_TEXM3X3 = 86, OP_PHASE = 0xFFFD, OP_LRP = 18,
   MOD_BIAS = 2, MOD_SIGNSCALE = 4, MOD_COMPLEMENT = 6,
   REG_TEXTURE = SM3_REG_ADDR, // t# in pixel shaders
};

uint32_t Dst1(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t mod = 0, uint32_t shift = 0)
{
   return SM3Asm_EncodeDst({type, num, mask, mod, shift, false});
}

// The vertex shader of the ps_1_x quadrants: oD0 = v2, oT0 = v1 and
// oT1..3 = v1.xyxy * c[10 + 2k] + c[11 + 2k], affine in the coordinates.
std::vector<uint32_t> Vs20Coords()
{
   SM3Asm a(SM3_Version(false, 2, 0));
   a.Dcl(USE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .Dcl(USE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Dcl(USE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 2))
      .Op(OP_MOV, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_ATTROUT, 0), SM3_Src(SM3_REG_INPUT, 2)})
      .Op(OP_MOV, {SM3_Dst(SM3_REG_OUTPUT, 0), SM3_Src(SM3_REG_INPUT, 1)});
   for (uint32_t k = 1; k <= 3; k++) {
      a.Op(OP_MAD, {SM3_Dst(SM3_REG_OUTPUT, k), SM3_Src(SM3_REG_INPUT, 1, SM3_Swizzle(0, 1, 0, 1)),
                    SM3_Src(SM3_REG_CONST, 8 + 2 * k), SM3_Src(SM3_REG_CONST, 9 + 2 * k)});
   }
   return a.End();
}

struct Sm1Coords {
   std::array<float, 4> scale[3], offset[3];
};

std::vector<std::pair<uint32_t, std::array<float, 4>>> Sm1Consts(const Sm1Coords &c)
{
   std::vector<std::pair<uint32_t, std::array<float, 4>>> out;
   for (uint32_t k = 0; k < 3; k++) {
      out.push_back({10 + 2 * k, c.scale[k]});
      out.push_back({11 + 2 * k, c.offset[k]});
   }
   return out;
}

// Colours within [0.1, 0.5] so that no ps_1_x intermediate leaves [-1, 1].
void Sm1Fill(double u, double v, Vertex *p)
{
   const float c0[4] = {float(0.1 + 0.4 * u), float(0.5 - 0.3 * v), float(0.2 + 0.2 * u * v), float(0.1 + 0.4 * v)};
   memcpy(p->c0, c0, sizeof c0);
   p->tc[0][0] = float(0.05 + 0.9 * u);
   p->tc[0][1] = float(0.05 + 0.9 * v);
}

const Sm1Coords kSm1Coords[4] = {
   {{{0.8f, 0.7f, 0, 0}, {0.6f, -0.5f, 0, 0}, {0, 0, 0, 0}}, {{0.1f, 0.2f, 0, 1}, {0.2f, 0.6f, 0, 1}, {0, 0, 0, 1}}},
   {{{0.7f, 0.6f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0.1f, 0.15f, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}},
   // texm3x3 rows: (0.3 + 0.2u, 0.2, 0.6), (0.1, 0.4v, 0.5), (-0.2, 0.3, 0.9 - 0.3u)
   {{{0.2f, 0, 0, 0}, {0, 0.4f, 0, 0}, {0, 0, -0.3f, 0}}, {{0.3f, 0.2f, 0.6f, 1}, {0.1f, 0, 0.5f, 1}, {-0.2f, 0.3f, 0.9f, 1}}},
   // t2 = (0.3 + 0.5 (u' - 0.05) / 0.9 ..., 1): see Sm1Depth.
   {{{0.5f, 0.4f, 0.3f, 0}, {0.5f / 0.9f, 0, 0, 0}, {0, 0, 0, 0}},
    {{0.3f, 0.4f, 0.6f, 1}, {0.3f - 0.025f / 0.9f, 1, 0, 1}, {0, 0, 0, 1}}},
};
// The depth that quadrant 3's texdepth writes.
double Sm1Depth(const Shaded &s) { return std::clamp(s.tex[2][0] / s.tex[2][1], 0.0, 1.0); }

template <int kQ> void Sm1VsRef(const Vertex &v, Shaded *out)
{
   for (int k = 0; k < 4; k++) {
      out->diffuse[k] = v.c0[k];
   }
   const double in[4] = {v.tc[0][0], v.tc[0][1], v.tc[0][0], v.tc[0][1]};
   out->tex[0][0] = in[0], out->tex[0][1] = in[1];
   for (int t = 1; t <= 3; t++) {
      for (int k = 0; k < 4; k++) {
         out->tex[t][k] = in[k] * kSm1Coords[kQ].scale[t - 1][k] + kSm1Coords[kQ].offset[t - 1][k];
      }
   }
}

constexpr std::array<float, 4> kSm1C0{0.6f, 0.4f, 0.8f, 0.0f};

// Quadrant 0, ps_1_1: tex t0, t1; mul_x2 r0, t0, v0; mad r0, t1_bias, c0,
// r0; mul r0.a, 1 - v0, t1.
std::vector<uint32_t> Ps11()
{
   return SM3Asm(SM3_Version(true, 1, 1))
      .Def(0, kSm1C0[0], kSm1C0[1], kSm1C0[2], kSm1C0[3])
      .Op(OP_TEX, {Dst1(REG_TEXTURE, 0)})
      .Op(OP_TEX, {Dst1(REG_TEXTURE, 1)})
      .Op(OP_MUL, {Dst1(SM3_REG_TEMP, 0, 0xF, 0, 1), SM3_Src(REG_TEXTURE, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_MAD, {Dst1(SM3_REG_TEMP, 0), SM3_Src(REG_TEXTURE, 1, SM3_SWZ_XYZW, MOD_BIAS),
                   SM3_Src(SM3_REG_CONST, 0), SM3_Src(SM3_REG_TEMP, 0)})
      .Op(OP_MUL, {Dst1(SM3_REG_TEMP, 0, 0x8), SM3_Src(SM3_REG_INPUT, 0, SM3_SWZ_XYZW, MOD_COMPLEMENT),
                   SM3_Src(REG_TEXTURE, 1)})
      .End();
}
Colour Ps11Ref(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour t0 = Sample(t[0], s.tex[0][0], s.tex[0][1]);
   const Colour t1 = Sample(t[1], s.tex[1][0], s.tex[1][1]);
   Colour c;
   for (int k = 0; k < 4; k++) {
      c[k] = (t1[k] - 0.5) * kSm1C0[k] + 2 * t0[k] * s.diffuse[k];
   }
   c[3] = (1 - s.diffuse[3]) * t1[3];
   return c;
}

// Quadrant 1, ps_1_2: tex t0 (du, dv: its red and green); texbem t1, t0
// through stage 1's matrix; mul r0, t1, 1 - v0.
constexpr float kSm1Bump[4] = {0.15f, -0.06f, 0.05f, 0.1f};
std::vector<uint32_t> Ps12()
{
   return SM3Asm(SM3_Version(true, 1, 2))
      .Op(OP_TEX, {Dst1(REG_TEXTURE, 0)})
      .Op(OP_TEXBEM, {Dst1(REG_TEXTURE, 1), SM3_Src(REG_TEXTURE, 0)})
      .Op(OP_MUL, {Dst1(SM3_REG_TEMP, 0), SM3_Src(REG_TEXTURE, 1),
                   SM3_Src(SM3_REG_INPUT, 0, SM3_SWZ_XYZW, MOD_COMPLEMENT)})
      .End();
}
Colour Ps12Ref(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour b = Sample(t[4], s.tex[0][0], s.tex[0][1]);
   const double u = s.tex[1][0] + kSm1Bump[0] * b[0] + kSm1Bump[2] * b[1];
   const double v = s.tex[1][1] + kSm1Bump[1] * b[0] + kSm1Bump[3] * b[1];
   const Colour t1 = Sample(t[0], u, v);
   Colour c;
   for (int k = 0; k < 4; k++) {
      c[k] = t1[k] * (1 - s.diffuse[k]);
   }
   return c;
}

// Quadrant 2, ps_1_3: tex t0 (a normal map); texm3x3pad t1, t0_bx2;
// texm3x3pad t2, t0_bx2; texm3x3 t3, t0_bx2; mov r0, t3: the rows t1..t3
// times the signed normal, alpha 1.
std::vector<uint32_t> Ps13()
{
   return SM3Asm(SM3_Version(true, 1, 3))
      .Op(OP_TEX, {Dst1(REG_TEXTURE, 0)})
      .Op(OP_TEXM3X3PAD, {Dst1(REG_TEXTURE, 1), SM3_Src(REG_TEXTURE, 0, SM3_SWZ_XYZW, MOD_SIGNSCALE)})
      .Op(OP_TEXM3X3PAD, {Dst1(REG_TEXTURE, 2), SM3_Src(REG_TEXTURE, 0, SM3_SWZ_XYZW, MOD_SIGNSCALE)})
      .Op(OP_TEXM3X3, {Dst1(REG_TEXTURE, 3), SM3_Src(REG_TEXTURE, 0, SM3_SWZ_XYZW, MOD_SIGNSCALE)})
      .Op(OP_MOV, {Dst1(SM3_REG_TEMP, 0), SM3_Src(REG_TEXTURE, 3)})
      .End();
}
Colour Ps13Ref(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour n = Sample(t[3], s.tex[0][0], s.tex[0][1]);
   Colour c{0, 0, 0, 1};
   for (int row = 0; row < 3; row++) {
      for (int k = 0; k < 3; k++) {
         c[row] += s.tex[row + 1][k] * (2 * n[k] - 1);
      }
   }
   return c;
}

// Quadrant 3, ps_1_4: texld r0, t0; texcrd r1.rgb, t1; texcrd r5.rgb, t2;
// phase; texdepth r5 (depth r5.x / r5.y = 0.3 + 0.5 u); texld r2, r0 (a
// dependent read of stage 2); mul r0.rgb, r2, r1; mov r0.a, v0;
// add_d2 r0.rgb, r0, v0. A flat quad at depth 0.55 drawn over it with the
// depth test "less" then shows where u > 0.5.
std::vector<uint32_t> Ps14()
{
   return SM3Asm(SM3_Version(true, 1, 4))
      .Op(OP_TEX, {Dst1(SM3_REG_TEMP, 0), SM3_Src(REG_TEXTURE, 0)})
      .Op(OP_TEXCOORD, {Dst1(SM3_REG_TEMP, 1, 0x7), SM3_Src(REG_TEXTURE, 1)})
      .Op(OP_TEXCOORD, {Dst1(SM3_REG_TEMP, 5, 0x7), SM3_Src(REG_TEXTURE, 2)})
      .Raw(OP_PHASE)
      .Op(OP_TEXDEPTH, {Dst1(SM3_REG_TEMP, 5)})
      .Op(OP_TEX, {Dst1(SM3_REG_TEMP, 2), SM3_Src(SM3_REG_TEMP, 0)})
      .Op(OP_MUL, {Dst1(SM3_REG_TEMP, 0, 0x7), SM3_Src(SM3_REG_TEMP, 2), SM3_Src(SM3_REG_TEMP, 1)})
      .Op(OP_MOV, {Dst1(SM3_REG_TEMP, 0, 0x8), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(OP_ADD, {Dst1(SM3_REG_TEMP, 0, 0x7, 0, 0xF), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .End();
}
Colour Ps14Ref(const Shaded &s, const std::vector<Texture> &t)
{
   const Colour r0 = Sample(t[0], s.tex[0][0], s.tex[0][1]);
   const Colour r2 = Sample(t[1], r0[0], r0[1]);
   Colour c;
   for (int k = 0; k < 3; k++) {
      c[k] = (r2[k] * s.tex[1][k] + s.diffuse[k]) * 0.5;
   }
   c[3] = s.diffuse[3];
   return c;
}

Scene Sm1Pixel()
{
   Scene s = StageTextures(0.0f, 0.1f, 0.1f);
   Draw base;
   base.hasTexCoord[0] = true;
   base.vs = Vs20Coords();
   auto at = [&](uint32_t q) { return QuadrantSquare(q, Sm1Fill); };
   auto stage = [](int texture) {
      Stage st;
      st.texture = texture;
      return st;
   };
   Draw d = base;
   d.vertices = at(0);
   d.ps = Ps11();
   d.vsConsts = Sm1Consts(kSm1Coords[0]);
   d.vsRef = Sm1VsRef<0>;
   d.psRef = Ps11Ref;
   d.stages = {stage(0), stage(1)};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(1);
   d.ps = Ps12();
   d.vsConsts = Sm1Consts(kSm1Coords[1]);
   d.vsRef = Sm1VsRef<1>;
   d.psRef = Ps12Ref;
   d.stages = {stage(4), stage(0)};
   memcpy(d.stages[1].bump, kSm1Bump, sizeof kSm1Bump);
   s.draws.push_back(d);

   d = base;
   d.vertices = at(2);
   d.ps = Ps13();
   d.vsConsts = Sm1Consts(kSm1Coords[2]);
   d.vsRef = Sm1VsRef<2>;
   d.psRef = Ps13Ref;
   d.stages = {stage(3)};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(3);
   d.ps = Ps14();
   d.vsConsts = Sm1Consts(kSm1Coords[3]);
   d.vsRef = Sm1VsRef<3>;
   d.psRef = Ps14Ref;
   d.stages = {stage(0), Stage{}, stage(1)};
   d.zEnable = d.zWrite = true;
   d.zFunc = 2;
   d.psDepth = Sm1Depth;
   s.draws.push_back(d);
   // The flat quad at depth 0.55 over quadrant 3, fixed-function, not
   // writing depth.
   Draw flat;
   flat.vertices = SquareAt(34.75, 34.7, 27.2, [](double, double, Vertex *p) {
      const float c[4] = {0.9f, 0.9f, 0.2f, 1.0f};
      memcpy(p->c0, c, sizeof c);
   });
   for (Vertex &v : flat.vertices) {
      v.pos[2] = 0.55f;
   }
   flat.zEnable = true;
   flat.zFunc = 2;
   s.draws.push_back(flat);
   s.depthBuffer = true;
   return s;
}

Scene PointSpritesScene();
Scene Declarations();

// Keyed texels: a third of the texels are the key; a sixth differ from it
// by one step of one channel and must survive.
std::vector<uint32_t> KeyedTexels(uint32_t key, uint32_t nearKey, uint32_t (*colour)(uint32_t i, uint32_t j))
{
   std::vector<uint32_t> t(kTexSize * kTexSize);
   for (uint32_t j = 0; j < kTexSize; j++) {
      for (uint32_t i = 0; i < kTexSize; i++) {
         const uint32_t m = (i + 2 * j) % 3;
         t[j * kTexSize + i] = m == 0 ? key : m == 1 && i % 2 == 0 ? nearKey : colour(i, j);
      }
   }
   return t;
}

// One texture per quadrant sampled with point filtering, 2 pixels per texel
// and each pixel centre a quarter texel from a texel's edge: the colour key
// on the fixed-function stages (A8R8G8B8, the key magenta), on a guest
// ps_2_0 (the same texture), on X8R8G8B8 with a key whose unused alpha byte
// is 0, and on R5G6B5.
Scene ColourKey()
{
   Scene s = StageTextures(0.0f, 0.2f, 0.2f);
   const uint32_t kBase = uint32_t(s.textures.size());
   auto argb = [](uint32_t i, uint32_t j) { return 0xFF000000u | (i * 16) << 16 | (j * 16) << 8 | 0x60u; };
   auto rgb565 = [](uint32_t i, uint32_t j) { return (i * 2) << 11 | (j * 4) << 5 | 12u; };
   s.textures.push_back({{}, SVGA3D_A8R8G8B8, KeyedTexels(0xFFFF00FF, 0xFFFF01FF, argb)});
   s.textures.push_back({{}, SVGA3D_X8R8G8B8, KeyedTexels(0x00FF00FF, 0x00FE00FF, argb)});
   s.textures.push_back({{}, SVGA3D_R5G6B5, KeyedTexels(0xF81F, 0xF83F, rgb565)});
   auto fill = [](double u, double v, Vertex *p) {
      ShaderFill(u, v, p);
      p->tc[0][0] = float(u);
      p->tc[0][1] = float(v);
   };
   auto at = [&](uint32_t q) { return SquareAt(0.25 + 32 * (q & 1), 0.65 + 32 * (q >> 1), 32, fill); };
   Draw base;
   base.hasTexCoord[0] = true;
   Stage keyed;
   keyed.point = true;
   keyed.colorKey = true;
   keyed.colorOp = TC_SELECTARG1, keyed.colorArg1 = TA_TEXTURE;
   keyed.alphaOp = TC_SELECTARG1, keyed.alphaArg1 = TA_TEXTURE;

   Draw d = base;
   d.vertices = at(0);
   keyed.texture = int(kBase);
   keyed.key = 0xFFFF00FF;
   d.stages = {keyed};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(1);
   d.vs = Vs20Pass();
   d.ps = SM3Asm(SM3_Version(true, 2, 0))
             .Dcl(0, 0, SM3_Dst(SM3_REG_ADDR, 0, 0x3))
             .DclSampler(0, SAMPLER_2D)
             .Op(OP_TEX, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_ADDR, 0), SM3_Src(SM3_REG_SAMPLER, 0)})
             .Op(OP_MOV, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 0)})
             .End();
   d.vsRef = Vs30Ref;
   d.stages = {keyed};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(2);
   keyed.texture = int(kBase + 1);
   keyed.key = 0x00FF00FF;
   d.stages = {keyed};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(3);
   keyed.texture = int(kBase + 2);
   keyed.key = 0xF81F;
   d.stages = {keyed};
   s.draws.push_back(d);
   return s;
}

// One frame that switches between the two roads of each stage: a guest
// vertex shader with the fixed-function texture stages, the lit
// fixed-function vertex stage with a guest pixel shader, both fixed, and
// both guest.
Scene Mixed()
{
   Scene s = StageTextures(0.1f, 0.1f, 0.0f);
   auto fill = [](double u, double v, Vertex *p) {
      ShaderFill(u, v, p);
      const V3 n = Normalise({0.8 * (u - 0.5), -0.6 * (v - 0.5), -1});
      SetNormal(p, n);
   };
   auto at = [&](uint32_t q) { return QuadrantSquare(q, fill); };
   Draw base;
   base.hasTexCoord[0] = true;
   base.hasNormal = true;
   Stage modulate = ModulateTexture(0);
   Stage add = MakeStage(-1, TC_ADD, TA_PREVIOUS, TA_TFACTOR, TC_SELECTARG1, TA_PREVIOUS);
   base.tfactorARGB = 0xFF201008;

   Draw d = base;
   d.vertices = at(0);
   d.vs = Vs20Pass();
   d.vsRef = Vs30Ref;
   d.stages = {modulate, add};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(1);
   d.lighting = true;
   d.ambientARGB = 0xFF202020;
   d.material = {{0.9, 0.7, 0.5, 0.8}, {0.4, 0.4, 0.4, 1}, {0, 0, 0, 1}, {0.05, 0.05, 0.0, 1}, 10};
   d.lights = {{LIGHT_DIRECTIONAL, {0.8, 0.9, 1.0, 1}, {0, 0, 0, 1}, {0.1, 0.1, 0.1, 1}, {}, {0.4, -0.3, 1},
                0, 0, 0, 0, 0, 0, 0}};
   d.ps = Ps20();
   d.psRef = Ps20Ref;
   Stage linear;
   linear.texture = 1;
   d.stages = {linear};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(2);
   d.stages = {modulate, add};
   s.draws.push_back(d);

   d = base;
   d.vertices = at(3);
   d.vs = Vs20();
   d.ps = Ps20();
   d.vsConsts = {{3, {0, 0, 0, 0}}, {10, kC10}, {11, kC11}, {12, kC12}, {20, kC20}, {21, kC21}};
   d.vsRef = Vs20Ref;
   d.psRef = Ps20Ref;
   d.stages = {linear};
   s.draws.push_back(d);
   return s;
}

Scene Build(TestPeerLegacySceneId id)
{
   switch (id) {
   case TESTPEER_LEGACY_FFP_LIGHTING: return Lighting();
   case TESTPEER_LEGACY_FFP_FOG: return Fog();
   case TESTPEER_LEGACY_FFP_STAGES: return Stages();
   case TESTPEER_LEGACY_SM2_SM3: return Shaders();
   case TESTPEER_LEGACY_SM1_PIXEL: return Sm1Pixel();
   case TESTPEER_LEGACY_FFP_POINT_SPRITES: return PointSpritesScene();
   case TESTPEER_LEGACY_MIXED: return Mixed();
   case TESTPEER_LEGACY_FFP_COLOUR_KEY: return ColourKey();
   case TESTPEER_LEGACY_FFP_DECLARATIONS: return Declarations();
   default: return AlphaClip();
   }
}

// Tolerances: the vertex colours are saturated per vertex and interpolated
// in single precision, so a lit or fogged pixel lies within half a step of
// its 8-bit rounding plus the float error of the GPU's reciprocal square
// roots, powers and exponentials (well under a step): two steps. The alpha
// and clip scene only interpolates constant and linear colours.
constexpr TestPeerLegacySceneInfo kInfo[TESTPEER_LEGACY_SCENE_COUNT] = {
   {"ffp-lighting",
    "directional, point and spot lights with attenuation, material and vertex colours as material sources, "
    "specular with the distant and the local viewer, normals through non-uniform world matrices",
    2.0f},
   {"ffp-fog", "vertex fog (linear, exp) from eye depth and pixel fog (exp2, linear) from the depth buffer value",
    2.0f},
   {"ffp-alpha-clip", "the alpha test with each compare function against 128/255, and two user clip planes", 1.5f},
   {"ffp-stages",
    "three texture stages: modulate, add, blend by texture, diffuse and current alpha, dot3, modulate2x, signed "
    "add, bump-environment offsets through their matrix, texture transforms, and coordinates generated from the "
    "camera-space position and normal and the sphere map; linear filtering of textures affine in their texels",
    2.0f},
   {"sm2-sm3",
    "guest vs_2_0 with DEF constants, a loop over aL-relative constants and an a0-relative constant; ps_2_0; "
    "vs_3_0 with a predicated mov and a rep loop; ps_3_0 with texldl and vPos (fractions of vPos / 4 and / 8), and with texldd and vFace on "
    "triangles of both windings; ps_2_x with a rep loop and a predicated mul",
    2.0f},
   {"sm1-pixel",
    "ps_1_1 with tex, the x2 scale, bias and complement modifiers; ps_1_2 texbem through its stage's matrix; "
    "ps_1_3 texm3x3pad and texm3x3 of a signed-scaled normal; ps_1_4 texld, texcrd, a phase, a dependent "
    "read, the d2 scale and texdepth (seen through the depth test of a later draw)",
    2.0f},
   {"ffp-point-sprites",
    "textured point sprites of a set size, scaled with the eye distance (viewport height / sqrt(a + b d + c d^2)), "
    "and clamped to the minimum and maximum",
    2.0f},
   {"legacy-mixed",
    "in one frame: a guest vertex shader with fixed-function texture stages, fixed-function lighting with a guest "
    "pixel shader, then both fixed and both guest",
    2.0f},
   {"ffp-colour-key",
    "the legacy colour key on point-sampled A8R8G8B8, X8R8G8B8 (a key with its unused alpha byte 0) and R5G6B5 "
    "textures through the texture stages and a guest ps_2_0: keyed texels discarded, texels one step off kept",
    1.0f},
   {"ffp-declarations",
    "the lit surfaces of ffp-lighting from a 20-element declaration: SHORT4N normals, a D3DCOLOR colour, an "
    "integer UBYTE4 specular source, UBYTE4N texture coordinates; TANGENT, BINORMAL, blend, SHORT2 and SHORT4 "
    "elements carried unread",
    2.0f},
};


// ---- the 20-element declaration ----

enum : uint32_t {
   DECL_FLOAT1 = 0, DECL_D3DCOLOR = 4, DECL_UBYTE4 = 5, DECL_SHORT2 = 6, DECL_SHORT4 = 7, DECL_UBYTE4N = 8,
   DECL_SHORT4N = 10, DECL_USHORT2N = 11,
   USAGE_BLENDWEIGHT = 1, USAGE_BLENDINDICES = 2, USAGE_TANGENT = 6, USAGE_BINORMAL = 7, USAGE_TESSFACTOR = 8,
   USAGE_FOG = 11, USAGE_DEPTH = 12, USAGE_SAMPLE = 13,
   kFatVertices = 13, // the second vertex buffer's surface id
};

struct FatElement {
   uint32_t type, usage, usageIndex, offset;
};
// Position, normal (SHORT4N), colour 0 (D3DCOLOR), colour 1 (UBYTE4, an
// integer input: 0 or 1 per channel, its w read as 1) and texture
// coordinates 0 (UBYTE4N) feed the draw; blend weight and indices
// (UBYTE4), tangent, binormal, the other coordinate sets (SHORT2, SHORT4,
// USHORT2N, floats), tessellation factor, fog, depth and sample are carried
// and not read.
constexpr FatElement kFat[20] = {
   {DECL_FLOAT3, USAGE_POSITION, 0, 0},      {DECL_FLOAT1, USAGE_BLENDWEIGHT, 0, 12},
   {DECL_UBYTE4, USAGE_BLENDINDICES, 0, 16}, {DECL_SHORT4N, USAGE_NORMAL, 0, 20},
   {DECL_UBYTE4N, USAGE_TEXCOORD, 0, 28},     {DECL_FLOAT3, USAGE_TANGENT, 0, 32},
   {DECL_FLOAT3, USAGE_BINORMAL, 0, 44},     {DECL_FLOAT1, USAGE_TESSFACTOR, 0, 56},
   {DECL_D3DCOLOR, USAGE_COLOR, 0, 60},      {DECL_UBYTE4, USAGE_COLOR, 1, 64},
   {DECL_SHORT2, USAGE_TEXCOORD, 1, 68},     {DECL_SHORT4, USAGE_TEXCOORD, 2, 72},
   {DECL_FLOAT2, USAGE_TEXCOORD, 3, 80},     {DECL_FLOAT4, USAGE_TEXCOORD, 4, 88},
   {DECL_USHORT2N, USAGE_TEXCOORD, 5, 104},  {DECL_FLOAT1, USAGE_TEXCOORD, 6, 108},
   {DECL_FLOAT2, USAGE_TEXCOORD, 7, 112},    {DECL_FLOAT1, USAGE_FOG, 0, 120},
   {DECL_FLOAT1, USAGE_DEPTH, 0, 124},       {DECL_FLOAT1, USAGE_SAMPLE, 0, 128},
};
constexpr uint32_t kFatStride = 132;

// Quantises a vertex to what the declaration carries (the reference then
// reads these values): SHORT4N normals, 8-bit colour 0 and coordinates,
// colour 1 rounded to 0 or 1 (its w 1).
Vertex Quantised(const Vertex &v)
{
   Vertex q = v;
   for (int k = 0; k < 3; k++) {
      q.normal[k] = float(std::lround(v.normal[k] * 32767.0) / 32767.0);
   }
   for (int k = 0; k < 4; k++) {
      q.c0[k] = float(std::lround(Sat(v.c0[k]) * 255) / 255.0);
      q.c1[k] = k == 3 ? 1.0f : v.c1[k] > 0.5f ? 1.0f : 0.0f;
   }
   q.tc[0][0] = float(std::lround(v.tc[0][0] * 255) / 255.0);
   q.tc[0][1] = float(std::lround(v.tc[0][1] * 255) / 255.0);
   return q;
}

void FatBytes(const Vertex &v, uint8_t *out)
{
   memset(out, 0, kFatStride);
   auto byte = [](float c) { return uint8_t(std::lround(Sat(c) * 255)); };
   auto f32 = [&](uint32_t at, float x) { memcpy(out + at, &x, 4); };
   auto i16 = [&](uint32_t at, int v16) {
      const int16_t x = int16_t(v16);
      memcpy(out + at, &x, 2);
   };
   for (int k = 0; k < 3; k++) {
      f32(4 * k, v.pos[k]);
      i16(20 + 2 * k, int(std::lround(v.normal[k] * 32767.0)));
      f32(32 + 4 * k, 0.5f);   // tangent
      f32(44 + 4 * k, -0.5f);  // binormal
   }
   f32(12, 0.25f);
   out[16] = 1, out[17] = 2, out[18] = 3, out[19] = 4;
   out[28] = byte(v.tc[0][0]), out[29] = byte(v.tc[0][1]), out[30] = 7, out[31] = 9;
   f32(56, 1.0f);
   // D3DCOLOR: blue, green, red, alpha in memory; UBYTE4: x, y, z, w, the w
   // byte 0 (read as 1).
   out[60] = byte(v.c0[2]), out[61] = byte(v.c0[1]), out[62] = byte(v.c0[0]), out[63] = byte(v.c0[3]);
   for (int k = 0; k < 3; k++) {
      out[64 + k] = uint8_t(v.c1[k]);
   }
   i16(68, -300), i16(70, 1200);
   i16(72, 5), i16(74, -6), i16(76, 7), i16(78, -8);
   f32(80, 0.1f), f32(84, 0.2f);
   for (int k = 0; k < 4; k++) {
      f32(88 + 4 * k, 0.3f + k);
   }
   i16(104, 20000), i16(106, 40000 - 65536);
   f32(108, 0.6f), f32(112, 0.7f), f32(116, 0.8f), f32(120, 0.9f), f32(124, 0.4f), f32(128, 0.0f);
}

Scene Lighting();

// The lit surfaces of the lighting frame (its directional-light and its
// two-light quadrants, and the point light's with vertex colour 0 as the
// diffuse source) from the 20-element declaration, textured through
// normalised 8-bit coordinates.
Scene Declarations()
{
   Scene lit = Lighting();
   Scene s = StageTextures(lit.clear[0], lit.clear[1], lit.clear[2]);
   Stage modulate = ModulateTexture(0);
   for (size_t i = 0; i < lit.draws.size(); i++) {
      Draw d = lit.draws[i];
      d.fat = true;
      d.hasTexCoord[0] = true;
      if (i == 2) {
         d.specular = false; // the spot light's quadrant: lit and textured, no specular add
      }
      for (Vertex &v : d.vertices) {
         // Texture coordinates from the object position, in [0.05, 0.95].
         v.tc[0][0] = float(0.5 + 0.45 * v.pos[0]);
         v.tc[0][1] = float(0.5 - 0.45 * v.pos[1]);
         v = Quantised(v);
      }
      d.stages = {modulate};
      s.draws.push_back(d);
   }
   return s;
}

// ---- the stream ----

struct Out {
   std::vector<TestPeerCommand> cmds;
   void Cmd(uint32_t id, const std::vector<uint32_t> &w)
   {
      std::vector<uint8_t> b(w.size() * 4);
      if (!w.empty()) {
         memcpy(b.data(), w.data(), b.size());
      }
      cmds.push_back({id, 0, std::move(b)});
   }
   template <typename T> void Body(uint32_t id, const T &body)
   {
      std::vector<uint8_t> b(sizeof(T));
      memcpy(b.data(), &body, sizeof(T));
      cmds.push_back({id, 0, std::move(b)});
   }
   template <typename T> void Control(uint32_t index, const T &body, const std::vector<uint8_t> &tail = {})
   {
      std::vector<uint8_t> b(sizeof(T));
      memcpy(b.data(), &body, sizeof(T));
      b.insert(b.end(), tail.begin(), tail.end());
      cmds.push_back({0, index, std::move(b)});
   }
};

template <typename T> void Append(std::vector<uint32_t> *w, const T &body)
{
   static_assert(sizeof(T) % 4 == 0);
   const size_t at = w->size();
   w->resize(at + sizeof(T) / 4);
   memcpy(w->data() + at, &body, sizeof(T));
}

uint32_t ARGB(const float c[4])
{
   auto byte = [](float v) { return uint32_t(std::lround(Sat(v) * 255)); };
   return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

ReplaySetLightData LightBody(uint32_t index, const Light &l)
{
   QEL3dLightData d{};
   d.type = l.type;
   d.inWorldSpace = 1;
   for (int k = 0; k < 4; k++) {
      d.diffuse[k] = float(l.diffuse[k]);
      d.specular[k] = float(l.specular[k]);
      d.ambient[k] = float(l.ambient[k]);
   }
   const float pos[4] = {float(l.position.x), float(l.position.y), float(l.position.z), 1};
   const float dir[4] = {float(l.direction.x), float(l.direction.y), float(l.direction.z), 0};
   memcpy(d.position, pos, sizeof pos);
   memcpy(d.direction, dir, sizeof dir);
   d.range = float(l.range);
   d.falloff = float(l.falloff);
   d.attenuation0 = float(l.att0);
   d.attenuation1 = float(l.att1);
   d.attenuation2 = float(l.att2);
   d.theta = float(l.theta);
   d.phi = float(l.phi);
   ReplaySetLightData b{cid, index, {}};
   static_assert(sizeof d == sizeof b.data);
   memcpy(b.data, &d, sizeof d);
   return b;
}

void DrawStream(Out *o, const Draw &d, uint32_t firstVertex)
{
   auto transform = [&](uint32_t type, const Matrix &m) {
      ReplaySetTransform t{cid, type, {}};
      memcpy(t.matrix, m.data(), sizeof t.matrix);
      o->Body(SVGA_3D_CMD_SETTRANSFORM, t);
   };
   transform(TRANSFORM_WORLD, d.world);
   transform(TRANSFORM_VIEW, d.view);
   transform(TRANSFORM_PROJECTION, d.projection);
   const uint32_t fogMode = (d.fogFunction & 0xFFFF) | d.fogType << 16 | 1u << 24;
   const std::vector<std::pair<uint32_t, uint32_t>> states = {
      {RS_ZENABLE, d.zEnable},
      {RS_ZWRITEENABLE, d.zWrite},
      {RS_ZFUNC, d.zFunc},
      {RS_CULLMODE, CULL_NONE},
      {RS_SHADEMODE, SHADE_SMOOTH},
      {RS_LIGHTINGENABLE, d.lighting},
      {RS_SPECULARENABLE, d.specular},
      {RS_LOCALVIEWER, d.localViewer},
      {RS_NORMALIZENORMALS, d.normalize},
      {RS_AMBIENT, d.ambientARGB},
      {RS_VERTEXMATERIALENABLE, d.vertexMaterial},
      {RS_DIFFUSEMATERIALSOURCE, d.diffuseSource},
      {RS_AMBIENTMATERIALSOURCE, d.ambientSource},
      {RS_SPECULARMATERIALSOURCE, d.specularSource},
      {RS_EMISSIVEMATERIALSOURCE, d.emissiveSource},
      {RS_FOGENABLE, d.fog},
      {RS_FOGMODE, fogMode},
      {RS_FOGSTART, FloatBits(d.fogStart)},
      {RS_FOGEND, FloatBits(d.fogEnd)},
      {RS_FOGDENSITY, FloatBits(d.fogDensity)},
      {RS_FOGCOLOR, d.fogARGB},
      {RS_ALPHATESTENABLE, d.alphaTest},
      {RS_ALPHAFUNC, d.alphaFunc},
      {RS_ALPHAREF, FloatBits(d.alphaRef)},
      {RS_CLIPPLANEENABLE, d.clipMask},
      {RS_TEXTUREFACTOR, d.tfactorARGB},
      {RS_POINTSPRITEENABLE, d.points},
      {RS_POINTSCALEENABLE, d.pointScale},
      {RS_POINTSIZE, FloatBits(d.pointSize)},
      {RS_POINTSIZEMIN, FloatBits(d.pointMin)},
      {RS_POINTSIZEMAX, FloatBits(d.pointMax)},
      {RS_POINTSCALE_A, FloatBits(d.pointA)},
      {RS_POINTSCALE_B, FloatBits(d.pointB)},
      {RS_POINTSCALE_C, FloatBits(d.pointC)},
   };
   std::vector<uint32_t> rs = {cid};
   for (const auto &[state, value] : states) {
      rs.insert(rs.end(), {state, value});
   }
   o->Cmd(SVGA_3D_CMD_SETRENDERSTATE, rs);
   ReplaySetMaterial m{cid, 4, {}, {}, {}, {}, float(d.material.power)};
   for (int k = 0; k < 4; k++) {
      m.diffuse[k] = float(d.material.diffuse[k]);
      m.ambient[k] = float(d.material.ambient[k]);
      m.specular[k] = float(d.material.specular[k]);
      m.emissive[k] = float(d.material.emissive[k]);
   }
   o->Body(SVGA_3D_CMD_SETMATERIAL, m);
   for (uint32_t i = 0; i < 8; i++) {
      if (i < d.lights.size()) {
         o->Body(SVGA_3D_CMD_SETLIGHTDATA, LightBody(i, d.lights[i]));
      }
      o->Body(SVGA_3D_CMD_SETLIGHTENABLED, ReplaySetLightEnabled{cid, i, i < d.lights.size() ? 1u : 0u});
   }
   std::vector<uint32_t> ts = {cid};
   for (uint32_t i = 0; i < 8; i++) {
      const Stage off{};
      const Stage &st = i < d.stages.size() ? d.stages[i] : off;
      const uint32_t sid = st.texture >= 0 ? kFirstTexture + uint32_t(st.texture) : kNoId;
      const uint32_t op = i < d.stages.size() ? st.colorOp : TC_DISABLE;
      const uint32_t aop = i < d.stages.size() ? st.alphaOp : TC_DISABLE;
      const std::vector<std::pair<uint32_t, uint32_t>> rows = {
         {TS_BIND_TEXTURE, sid},         {TS_COLOROP, op},
         {TS_COLORARG1, st.colorArg1},   {TS_COLORARG2, st.colorArg2},
         {TS_ALPHAOP, aop},              {TS_ALPHAARG1, st.alphaArg1},
         {TS_ALPHAARG2, st.alphaArg2},   {TS_ADDRESSU, ADDRESS_CLAMP},
         {TS_ADDRESSV, ADDRESS_CLAMP},   {TS_MIPFILTER, FILTER_NONE},
         {TS_MAGFILTER, st.point ? FILTER_POINT : FILTER_LINEAR},
         {TS_MINFILTER, st.point ? FILTER_POINT : FILTER_LINEAR},
         {TS_COLOR_KEY_ENABLE, st.colorKey},   {TS_COLOR_KEY, st.key},
         {TS_TEXCOORDINDEX, st.texCoordIndex}, {TS_TEXTURETRANSFORMFLAGS, st.transformFlags},
         {TS_TEXCOORDGEN, st.gen},
         {TS_BUMPENVMAT00, FloatBits(st.bump[0])}, {TS_BUMPENVMAT00 + 1, FloatBits(st.bump[1])},
         {TS_BUMPENVMAT00 + 2, FloatBits(st.bump[2])}, {TS_BUMPENVMAT00 + 3, FloatBits(st.bump[3])},
      };
      for (const auto &[name, value] : rows) {
         ts.insert(ts.end(), {i, name, value});
      }
      if (i < d.stages.size()) {
         transform(TRANSFORM_TEXTURE0 + i, st.texMatrix);
      }
   }
   o->Cmd(SVGA_3D_CMD_SETTEXTURESTATE, ts);
   for (uint32_t p = 0; p < 6; p++) {
      if (d.clipMask & (1u << p)) {
         ReplaySetClipPlane c{cid, p, {}};
         memcpy(c.plane, d.planes[p], sizeof c.plane);
         o->Body(SVGA_3D_CMD_SETCLIPPLANE, c);
      }
   }
   auto shader = [&](uint32_t type, const std::vector<uint32_t> &code,
                     const std::vector<std::pair<uint32_t, std::array<float, 4>>> &consts) {
      const uint32_t shid = 100 + firstVertex * 2 + type; // unique per draw
      if (!code.empty()) {
         std::vector<uint32_t> w = {cid, shid, type};
         w.insert(w.end(), code.begin(), code.end());
         o->Cmd(SVGA_3D_CMD_SHADER_DEFINE, w);
      }
      o->Body(SVGA_3D_CMD_SET_SHADER, ReplaySetShader{cid, type, code.empty() ? kNoId : shid});
      for (const auto &[reg, value] : consts) {
         std::vector<uint32_t> c;
         Append(&c, ReplaySetShaderConst{cid, reg, type, 0});
         Append(&c, value);
         o->Cmd(SVGA_3D_CMD_SET_SHADER_CONST, c);
      }
   };
   shader(1, d.vs, d.vsConsts);
   shader(2, d.ps, d.psConsts);
   std::vector<ReplayVertexDecl> decls;
   const uint32_t base = firstVertex * kStride;
   const uint32_t count = uint32_t(d.vertices.size());
   if (d.fat) {
      for (const FatElement &e : kFat) {
         decls.push_back({e.type, 0, e.usage, e.usageIndex, kFatVertices, firstVertex * kFatStride + e.offset,
                          kFatStride, 0, count});
      }
   } else {
   decls.push_back({DECL_FLOAT3, 0, USAGE_POSITION, 0, kTestPeerSceneVertices, base, kStride, 0, count});
   if (d.hasNormal) {
      decls.push_back({DECL_FLOAT3, 0, USAGE_NORMAL, 0, kTestPeerSceneVertices, base + 12, kStride, 0, count});
   }
   if (d.hasColor0) {
      decls.push_back({DECL_FLOAT4, 0, USAGE_COLOR, 0, kTestPeerSceneVertices, base + 24, kStride, 0, count});
   }
   if (d.hasColor1) {
      decls.push_back({DECL_FLOAT4, 0, USAGE_COLOR, 1, kTestPeerSceneVertices, base + 40, kStride, 0, count});
   }
   for (uint32_t t = 0; t < 2; t++) {
      if (d.hasTexCoord[t]) {
         decls.push_back({DECL_FLOAT2, 0, USAGE_TEXCOORD, t, kTestPeerSceneVertices, base + 56 + 8 * t, kStride, 0,
                          count});
      }
   }
   }
   std::vector<uint32_t> draw;
   Append(&draw, ReplayDrawPrimitives{cid, uint32_t(decls.size()), 1});
   for (const ReplayVertexDecl &e : decls) {
      Append(&draw, e);
   }
   Append(&draw, d.points ? ReplayPrimitiveRange{2, count, kNoId, 0, 0, 0, 0}
                          : ReplayPrimitiveRange{1, count / 3, kNoId, 0, 0, 0, 0});
   o->Cmd(SVGA_3D_CMD_DRAW_PRIMITIVES, draw);
}

// The texels of a texture, A8R8G8B8 (blue first in memory).
std::vector<uint8_t> TexelBytes(const Texture &t)
{
   if (!t.texels.empty()) {
      const uint32_t bpp = t.format == SVGA3D_R5G6B5 ? 2 : 4;
      std::vector<uint8_t> b(t.texels.size() * bpp);
      for (size_t i = 0; i < t.texels.size(); i++) {
         memcpy(&b[i * bpp], &t.texels[i], bpp);
      }
      return b;
   }
   std::vector<uint8_t> b(kTexSize * kTexSize * 4);
   for (uint32_t j = 0; j < kTexSize; j++) {
      for (uint32_t i = 0; i < kTexSize; i++) {
         uint8_t *p = &b[(j * kTexSize + i) * 4];
         for (int k = 0; k < 4; k++) {
            const int v = t.f[k][0] * int(i) + t.f[k][1] * int(j) + t.f[k][2];
            p[k == 3 ? 3 : 2 - k] = uint8_t(std::clamp(v, 0, 255));
         }
      }
   }
   return b;
}

// ---- the reference ----


Colour Source(uint32_t source, const Colour &material, const Vertex &v, const Draw &d)
{
   if (!d.vertexMaterial) {
      return material;
   }
   if (source == SOURCE_COLOR0 && d.hasColor0) {
      return {v.c0[0], v.c0[1], v.c0[2], v.c0[3]};
   }
   if (source == SOURCE_COLOR1 && d.hasColor1) {
      return {v.c1[0], v.c1[1], v.c1[2], v.c1[3]};
   }
   return material;
}

std::array<double, 4> Mul(const std::array<double, 4> &p, const Matrix &m)
{
   std::array<double, 4> r{};
   for (int j = 0; j < 4; j++) {
      r[j] = p[0] * m[0 * 4 + j] + p[1] * m[1 * 4 + j] + p[2] * m[2 * 4 + j] + p[3] * m[3 * 4 + j];
   }
   return r;
}

// The inverse transpose of a matrix's upper 3x3, applied to a row vector.
V3 NormalTransform(V3 n, const Matrix &m)
{
   const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
   const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
   // inverse = adj / det; the normal is n * (M^-1)^T, that is (M^-1 n^T)^T.
   const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
   return {inv[0] * n.x + inv[1] * n.y + inv[2] * n.z, inv[3] * n.x + inv[4] * n.y + inv[5] * n.z,
           inv[6] * n.x + inv[7] * n.y + inv[8] * n.z};
}

Matrix Multiply(const Matrix &a, const Matrix &b)
{
   Matrix r{};
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         double s = 0;
         for (int k = 0; k < 4; k++) {
            s += double(a[i * 4 + k]) * b[k * 4 + j];
         }
         r[i * 4 + j] = float(s);
      }
   }
   return r;
}

V3 ToEye(V3 p, const Matrix &view, double w)
{
   const auto e = Mul({p.x, p.y, p.z, w}, view);
   return {e[0], e[1], e[2]};
}

// Direct3D 9 vertex lighting: diffuse = Ma (ambient + sum att spot La) +
// Md sum att spot max(N.L, 0) Ld + Me, specular = Ms sum att spot
// max(N.H, 0)^power Ls where N.L > 0, each saturated.
void LightVertex(const Draw &d, const Vertex &v, V3 eye, Shaded *out)
{
   const Colour white{1, 1, 1, 1}, black{0, 0, 0, 0};
   if (!d.lighting) {
      out->diffuse = d.hasColor0 ? Colour{v.c0[0], v.c0[1], v.c0[2], v.c0[3]} : white;
      out->specular = d.hasColor1 ? Colour{v.c1[0], v.c1[1], v.c1[2], v.c1[3]} : black;
      return;
   }
   const Matrix wv = Multiply(d.world, d.view);
   V3 n = NormalTransform({v.normal[0], v.normal[1], v.normal[2]}, wv);
   if (d.normalize) {
      n = Normalise(n);
   }
   const Colour global = FromARGB(d.ambientARGB);
   double amb[3] = {global[0], global[1], global[2]}, dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
   const V3 toViewer = d.localViewer ? Normalise(eye * -1.0) : V3{0, 0, -1};
   for (const Light &l : d.lights) {
      V3 L;
      double att = 1, spot = 1;
      if (l.type == LIGHT_DIRECTIONAL) {
         L = Normalise(ToEye(l.direction, d.view, 0) * -1.0);
      } else {
         const V3 toLight = ToEye(l.position, d.view, 1) - eye;
         const double dist = std::sqrt(Dot(toLight, toLight));
         L = toLight * (1.0 / dist);
         att = dist < l.range ? 1.0 / (l.att0 + l.att1 * dist + l.att2 * dist * dist) : 0.0;
         if (l.type == LIGHT_SPOT) {
            const double rho = Dot(L, Normalise(ToEye(l.direction, d.view, 0) * -1.0));
            const double cosPhi = std::cos(l.phi / 2), cosTheta = std::cos(l.theta / 2);
            spot = rho > cosTheta ? 1.0 : rho <= cosPhi ? 0.0 : std::pow((rho - cosPhi) / (cosTheta - cosPhi), l.falloff);
         }
      }
      const double nl = std::max(Dot(n, L), 0.0) * att * spot;
      const V3 h = Normalise(L + toViewer);
      const double nh = nl > 0 ? std::pow(std::max(Dot(n, h), 0.0), d.material.power) * att * spot : 0.0;
      for (int k = 0; k < 3; k++) {
         amb[k] += att * spot * l.ambient[k];
         dif[k] += nl * l.diffuse[k];
         spe[k] += nh * l.specular[k];
      }
   }
   const Colour ma = Source(d.ambientSource, d.material.ambient, v, d);
   const Colour md = Source(d.diffuseSource, d.material.diffuse, v, d);
   const Colour ms = Source(d.specularSource, d.material.specular, v, d);
   const Colour me = Source(d.emissiveSource, d.material.emissive, v, d);
   for (int k = 0; k < 3; k++) {
      out->diffuse[k] = Sat(ma[k] * amb[k] + md[k] * dif[k] + me[k]);
      out->specular[k] = Sat(ms[k] * spe[k]);
   }
   out->diffuse[3] = Sat(md[3]);
   out->specular[3] = Sat(ms[3]);
}

double FogFactor(uint32_t function, double dist, const Draw &d)
{
   switch (function) {
   case FOG_LINEAR: return Sat((d.fogEnd - dist) / (d.fogEnd - d.fogStart));
   case FOG_EXP: return Sat(std::exp(-d.fogDensity * dist));
   case FOG_EXP2: return Sat(std::exp(-(d.fogDensity * dist) * (d.fogDensity * dist)));
   default: return 1.0;
   }
}

// The texture coordinates of each stage: a coordinate set, or generated
// from the camera-space position, the camera-space normal or the sphere map
// (the reflection of the distant viewer's direction (0, 0, -1) about the
// normal, R' = R - (0, 0, 1), s = R'.xy / 2|R'| + 1/2); then the stage's
// texture matrix when it has a transform: coordinates of a components take
// row a as their translation.
void TexCoords(const Draw &d, const Vertex &v, V3 eye, Shaded *out)
{
   const Matrix wv = Multiply(d.world, d.view);
   V3 n = NormalTransform({v.normal[0], v.normal[1], v.normal[2]}, wv);
   if (d.normalize) {
      n = Normalise(n);
   }
   for (size_t i = 0; i < d.stages.size() && i < 8; i++) {
      const Stage &st = d.stages[i];
      double c[3] = {0, 0, 0};
      int a = 2;
      switch (st.gen) {
      case TEXGEN_EYE_POSITION:
         c[0] = eye.x, c[1] = eye.y, c[2] = eye.z, a = 3;
         break;
      case TEXGEN_EYE_NORMAL:
         c[0] = n.x, c[1] = n.y, c[2] = n.z, a = 3;
         break;
      case TEXGEN_SPHERE_MAP: {
         const V3 view{0, 0, -1};
         const V3 r = n * (2 * Dot(n, view)) - view;
         const V3 rp = r - V3{0, 0, 1};
         const double len = std::sqrt(Dot(rp, rp));
         c[0] = rp.x / (2 * len) + 0.5;
         c[1] = rp.y / (2 * len) + 0.5;
         break;
      }
      default:
         c[0] = v.tc[st.texCoordIndex & 1][0];
         c[1] = v.tc[st.texCoordIndex & 1][1];
         break;
      }
      if (st.transformFlags != 0) {
         const Matrix &m = st.texMatrix;
         double r[2];
         for (int k = 0; k < 2; k++) {
            r[k] = m[a * 4 + k];
            for (int row = 0; row < a; row++) {
               r[k] += c[row] * m[row * 4 + k];
            }
         }
         c[0] = r[0], c[1] = r[1];
      }
      out->tex[i][0] = c[0];
      out->tex[i][1] = c[1];
   }
}

Shaded ShadeVertex(const Draw &d, const Vertex &v)
{
   Shaded s{};
   const auto world = Mul({v.pos[0], v.pos[1], v.pos[2], 1}, d.world);
   const auto eye4 = Mul(world, d.view);
   const auto clip = Mul(eye4, d.projection);
   const V3 eye{eye4[0], eye4[1], eye4[2]};
   LightVertex(d, v, eye, &s);
   s.wx = (clip[0] / clip[3] + 1) * 0.5 * N;
   s.wy = (1 - clip[1] / clip[3]) * 0.5 * N;
   s.wz = clip[2] / clip[3];
   s.fog = d.fog && d.fogType == FOGTYPE_VERTEX ? FogFactor(d.fogFunction, std::fabs(eye.z), d) : 1.0;
   TexCoords(d, v, eye, &s);
   if (d.vsRef != nullptr) {
      d.vsRef(v, &s);
   }
   for (int p = 0; p < 6; p++) {
      s.clip[p] = clip[0] * d.planes[p][0] + clip[1] * d.planes[p][1] + clip[2] * d.planes[p][2] +
                  clip[3] * d.planes[p][3];
   }
   return s;
}

// The texture-stage cascade. CURRENT is the diffuse colour in components no
// stage has written; each combiner result is saturated (after its scale).
Colour Combine(const Draw &d, const Shaded &s, const std::vector<Texture> &textures, bool *keyed)
{
   Colour result = s.diffuse;
   bool written[4] = {false, false, false, false};
   double offset[2] = {0, 0};
   bool bumped = false;
   const Colour tfactor = FromARGB(d.tfactorARGB);
   for (size_t i = 0; i < d.stages.size(); i++) {
      const Stage &st = d.stages[i];
      Colour texel{0, 0, 0, 1};
      if (st.texture >= 0) {
         const Texture &tx = textures[size_t(st.texture)];
         const double u = s.tex[i][0] + offset[0], v = s.tex[i][1] + offset[1];
         texel = tx.texels.empty() ? Sample(tx, u, v) : SamplePoint(tx, u, v, keyed, st);
      }
      bumped = false;
      Colour current;
      for (int k = 0; k < 4; k++) {
         current[k] = written[k] ? result[k] : s.diffuse[k];
      }
      auto arg = [&](uint32_t a) {
         Colour x;
         switch (a & 15) {
         case TA_TFACTOR: x = tfactor; break;
         case TA_PREVIOUS: x = current; break;
         case TA_DIFFUSE: x = s.diffuse; break;
         case TA_TEXTURE: x = texel; break;
         default: x = s.specular; break;
         }
         if (a & TA_ALPHAREPLICATE) {
            x = {x[3], x[3], x[3], x[3]};
         }
         if (a & TA_COMPLEMENT) {
            for (double &e : x) {
               e = 1 - e;
            }
         }
         return x;
      };
      auto op = [&](uint32_t code, uint32_t a1, uint32_t a2, int k) {
         const Colour x = arg(a1), y = arg(a2);
         switch (code) {
         case TC_SELECTARG1: return Sat(x[k]);
         case TC_SELECTARG2: return Sat(y[k]);
         case TC_MODULATE: return Sat(x[k] * y[k]);
         case TC_ADD: return Sat(x[k] + y[k]);
         case TC_ADDSIGNED: return Sat(x[k] + y[k] - 0.5);
         case TC_SUBTRACT: return Sat(x[k] - y[k]);
         case TC_BLENDTEXTUREALPHA: return Sat(texel[3] * x[k] + (1 - texel[3]) * y[k]);
         case TC_BLENDDIFFUSEALPHA: return Sat(s.diffuse[3] * x[k] + (1 - s.diffuse[3]) * y[k]);
         case TC_MODULATE2X: return Sat(2 * x[k] * y[k]);
         case TC_MODULATE4X: return Sat(4 * x[k] * y[k]);
         case TC_MODULATEALPHA_ADDCOLOR: return Sat(x[k] + x[3] * y[k]);
         case TC_DOTPRODUCT3:
            return Sat(4 * ((x[0] - 0.5) * (y[0] - 0.5) + (x[1] - 0.5) * (y[1] - 0.5) + (x[2] - 0.5) * (y[2] - 0.5)));
         default: return 0.0;
         }
      };
      Colour next = result;
      if (st.colorOp == TC_BUMPENVMAP) {
         // (du, dv) are the red and green of the sample.
         offset[0] = st.bump[0] * texel[0] + st.bump[2] * texel[1];
         offset[1] = st.bump[1] * texel[0] + st.bump[3] * texel[1];
         bumped = true;
      } else if (st.colorOp == TC_DOTPRODUCT3) {
         const double v = op(TC_DOTPRODUCT3, st.colorArg1, st.colorArg2, 0);
         next = {v, v, v, v};
         written[0] = written[1] = written[2] = written[3] = true;
      } else if (st.colorOp != TC_DISABLE) {
         for (int k = 0; k < 3; k++) {
            next[k] = op(st.colorOp, st.colorArg1, st.colorArg2, k);
            written[k] = true;
         }
      }
      if (st.colorOp != TC_DOTPRODUCT3 && st.alphaOp != TC_DISABLE && st.alphaOp != TC_BUMPENVMAP) {
         next[3] = op(st.alphaOp, st.alphaArg1, st.alphaArg2, 3);
         written[3] = true;
      }
      result = next;
      if (!bumped) {
         offset[0] = offset[1] = 0;
      }
   }
   for (int k = 0; k < 4; k++) {
      if (!written[k]) {
         result[k] = s.diffuse[k];
      }
   }
   return result;
}

struct Pixel {
   Colour c;
   bool either;
};

// The pixel operations on an interpolated vertex: specular add, fog, alpha
// test, clip planes. False when the pixel is not written; `either` when it
// lies within half a step of the alpha reference or 1/256 pixel of a clip
// plane.
bool ShadePixel(const Draw &d, const Shaded &s, const Shaded &dx, const Shaded &dy,
                const std::vector<Texture> &tex, Pixel *out)
{
   out->either = false;
   for (int p = 0; p < 6; p++) {
      if (d.clipMask & (1u << p)) {
         const double g = std::hypot(dx.clip[p] - s.clip[p], dy.clip[p] - s.clip[p]);
         if (g > 0 && std::fabs(s.clip[p]) / g < 1.0 / 256) {
            out->either = true;
         }
         if (s.clip[p] < 0 && !out->either) {
            return false;
         }
      }
   }
   bool keyed = false;
   Colour c = d.stages.empty() ? s.diffuse : Combine(d, s, tex, &keyed);
   if (d.psRef != nullptr) {
      c = d.psRef(s, tex);
   }
   if (keyed) {
      return false; // the colour key discards the pixel
   }
   if (d.specular) {
      for (int k = 0; k < 3; k++) {
         c[k] += s.specular[k];
      }
   }
   if (d.fog) {
      const double f = d.fogType == FOGTYPE_PIXEL ? FogFactor(d.fogFunction, std::fabs(s.wz), d) : Sat(s.fog);
      const Colour fc = FromARGB(d.fogARGB);
      for (int k = 0; k < 3; k++) {
         c[k] = Sat(f * c[k] + (1 - f) * fc[k]);
      }
   }
   if (d.alphaTest && d.alphaFunc != 8) {
      const double a = c[3] * 255;
      const double ref = std::floor(255.0 * d.alphaRef + 0.5);
      const double r = std::round(a);
      if (std::fabs(a - std::floor(a) - 0.5) < 0.01) {
         out->either = true;
      }
      bool pass = false;
      switch (d.alphaFunc) {
      case 2: pass = r < ref; break;
      case 3: pass = r == ref; break;
      case 4: pass = r <= ref; break;
      case 5: pass = r > ref; break;
      case 6: pass = r != ref; break;
      case 7: pass = r >= ref; break;
      default: pass = false; break;
      }
      if (!pass && !out->either) {
         return false;
      }
   }
   for (int k = 0; k < 4; k++) {
      out->c[k] = Sat(c[k]);
   }
   return true;
}

Shaded Blend(const Shaded *v, const double w[3])
{
   Shaded r{};
   auto mix = [&](auto member) {
      return w[0] * (v[0].*member) + w[1] * (v[1].*member) + w[2] * (v[2].*member);
   };
   r.wx = mix(&Shaded::wx);
   r.wy = mix(&Shaded::wy);
   r.wz = mix(&Shaded::wz);
   r.fog = mix(&Shaded::fog);
   for (int k = 0; k < 4; k++) {
      r.diffuse[k] = w[0] * v[0].diffuse[k] + w[1] * v[1].diffuse[k] + w[2] * v[2].diffuse[k];
      r.specular[k] = w[0] * v[0].specular[k] + w[1] * v[1].specular[k] + w[2] * v[2].specular[k];
   }
   for (int p = 0; p < 6; p++) {
      r.clip[p] = w[0] * v[0].clip[p] + w[1] * v[1].clip[p] + w[2] * v[2].clip[p];
   }
   for (int t = 0; t < 8; t++) {
      for (int k = 0; k < 4; k++) {
         r.tex[t][k] = w[0] * v[0].tex[t][k] + w[1] * v[1].tex[t][k] + w[2] * v[2].tex[t][k];
      }
   }
   return r;
}

uint8_t Unorm8(double v) { return uint8_t(std::lround(Sat(v) * 255)); }

// Barycentric weights of window point (x, y); false when the triangle is
// degenerate. `edge` receives the smallest signed distance to an edge's line
// in pixels, positive inside.
bool Weights(const Shaded *v, double x, double y, double w[3], double *edge)
{
   const double area = (v[1].wx - v[0].wx) * (v[2].wy - v[0].wy) - (v[2].wx - v[0].wx) * (v[1].wy - v[0].wy);
   if (area == 0) {
      return false;
   }
   *edge = 1e9;
   for (int e = 0; e < 3; e++) {
      const Shaded &a = v[(e + 1) % 3], &b = v[(e + 2) % 3];
      const double f = (b.wx - a.wx) * (y - a.wy) - (b.wy - a.wy) * (x - a.wx);
      w[e] = f / area;
      *edge = std::min(*edge, (area > 0 ? f : -f) / std::hypot(b.wx - a.wx, b.wy - a.wy));
   }
   return true;
}

// Point sprites: each point a square of its size in pixels about its
// window position, sprite coordinates (0, 0) at its top-left corner and
// (1, 1) at its bottom-right, through the draw's stages.
void PointSprites(const Draw &d, const std::vector<Texture> &textures, TestPeerLegacyReference &ref,
                  std::vector<uint8_t> *next, std::vector<uint8_t> *covered)
{
   for (const Vertex &v : d.vertices) {
      Shaded p = ShadeVertex(d, v);
      double size = d.pointSize;
      if (d.pointScale) {
         const auto eye = Mul(Mul({v.pos[0], v.pos[1], v.pos[2], 1}, d.world), d.view);
         const double dist = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
         size = size * N / std::sqrt(d.pointA + d.pointB * dist + d.pointC * dist * dist);
      }
      size = std::min(std::max(size, double(d.pointMin)), double(d.pointMax));
      const double x0 = p.wx - size / 2, y0 = p.wy - size / 2;
      for (uint32_t y = 0; y < N; y++) {
         for (uint32_t x = 0; x < N; x++) {
            const double edge = std::min(std::min(x - x0, x0 + size - x), std::min(y - y0, y0 + size - y));
            if (edge < -1.0 / 256) {
               continue;
            }
            const uint32_t i = y * N + x;
            Shaded at = p;
            at.tex[0][0] = (x - x0) / size;
            at.tex[0][1] = (y - y0) / size;
            at.px = x, at.py = y;
            Pixel px;
            if (ShadePixel(d, at, at, at, textures, &px)) {
               for (int k = 0; k < 4; k++) {
                  (*next)[i * 4 + k] = Unorm8(px.c[k]);
               }
            }
            ref.eitherSide[i] = std::fabs(edge) < 1.0 / 256 ? 1 : 0;
            (*covered)[i] = 1;
         }
      }
   }
}

Scene PointSpritesScene()
{
   Scene s = StageTextures(0.15f, 0.1f, 0.0f);
   Stage modulate = ModulateTexture(0);
   auto point = [](double wx, double wy, double z, const float c[4]) {
      Vertex p{};
      p.pos[0] = float(wx / N * 2 - 1);
      p.pos[1] = float(1 - wy / N * 2);
      p.pos[2] = float(z);
      memcpy(p.c0, c, 16);
      return p;
   };
   const float white[4] = {1, 1, 1, 1}, warm[4] = {1, 0.7f, 0.5f, 1}, cool[4] = {0.5f, 0.8f, 1, 0.8f};
   Draw base;
   base.points = true;
   base.projection = FlatProjection();
   base.stages = {modulate};
   // Row 1: sprites of 9 and 13.4 pixels.
   Draw d = base;
   d.pointSize = 9;
   d.vertices = {point(8.3, 9.2, 5, white), point(24.6, 9.7, 5, warm)};
   s.draws.push_back(d);
   d.pointSize = 13.4f;
   d.vertices = {point(45.2, 10.4, 5, cool)};
   s.draws.push_back(d);
   // Row 2: size 0.25 scaled by 64 / sqrt(0.5 + 0.1 d^2) at eye depths 2,
   // 4 and 7.
   d = base;
   d.pointSize = 0.25f;
   d.pointScale = true;
   d.pointA = 0.5f, d.pointB = 0.0f, d.pointC = 0.1f;
   d.vertices = {point(10.3, 31.6, 2, white), point(31.7, 31.3, 4, warm), point(52.4, 30.8, 7, cool)};
   s.draws.push_back(d);
   // Row 3: a size of 30 clamped to the maximum 11.5, one of 1 raised to the
   // minimum 6.2.
   d = base;
   d.pointSize = 30;
   d.pointMax = 11.5f;
   d.vertices = {point(12.6, 52.3, 5, warm)};
   s.draws.push_back(d);
   d.pointSize = 1;
   d.pointMin = 6.2f;
   d.pointMax = 64;
   d.vertices = {point(40.3, 51.6, 5, white)};
   s.draws.push_back(d);
   return s;
}

}  // namespace

const TestPeerLegacySceneInfo &TestPeerLegacyScene_Info(TestPeerLegacySceneId id)
{
   return kInfo[uint32_t(id) < TESTPEER_LEGACY_SCENE_COUNT ? uint32_t(id) : 0u];
}

bool TestPeerLegacyScene_Parse(const std::string &name, TestPeerLegacySceneId *id)
{
   for (uint32_t i = 0; i < TESTPEER_LEGACY_SCENE_COUNT; i++) {
      if (name == kInfo[i].name) {
         *id = TestPeerLegacySceneId(i);
         return true;
      }
   }
   return false;
}

std::vector<TestPeerCommand> TestPeerLegacyScene_Stream(TestPeerLegacySceneId id, uint64_t downloadHandle)
{
   const Scene s = Build(id);
   Out o;
   constexpr uint32_t kFlagVertexBuffer = 1u << 20, kFlagShaderResource = 1u << 23, kFlagRenderTarget = 1u << 24;
   o.Cmd(SVGA_3D_CMD_CONTEXT_DEFINE, {cid});
   o.Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, {kTestPeerSceneTarget, kFlagRenderTarget | kFlagShaderResource, 0,
                                            SVGA3D_A8R8G8B8, 1, 0, 0, 0, 0, N, N, 1, 1, 0});
   std::vector<uint8_t> vertices, fat;
   for (const Draw &d : s.draws) {
      if (d.fat) {
         for (const Vertex &v : d.vertices) {
            const size_t at = fat.size();
            fat.resize(at + kFatStride);
            FatBytes(v, fat.data() + at);
         }
         continue;
      }
      const size_t at = vertices.size();
      vertices.resize(at + d.vertices.size() * kStride);
      memcpy(vertices.data() + at, d.vertices.data(), d.vertices.size() * kStride);
   }
   if (vertices.empty()) {
      vertices.resize(kStride); // a buffer is never empty
   }
   o.Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, {kTestPeerSceneVertices, kFlagVertexBuffer, 0, SVGA3D_BUFFER, 1, 0, 0,
                                            0, 0, uint32_t(vertices.size()), 1, 1, 1, 0});
   o.Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE,
             ReplayUploadEntireImage{kTestPeerSceneVertices, 0, 0, uint32_t(vertices.size())}, vertices);
   if (!fat.empty()) {
      o.Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4,
            {kFatVertices, kFlagVertexBuffer, 0, SVGA3D_BUFFER, 1, 0, 0, 0, 0, uint32_t(fat.size()), 1, 1, 1, 0});
      o.Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{kFatVertices, 0, 0, uint32_t(fat.size())},
                fat);
   }
   for (size_t t = 0; t < s.textures.size(); t++) {
      const uint32_t sid = kFirstTexture + uint32_t(t);
      o.Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4,
            {sid, kFlagShaderResource, 0, s.textures[t].format, 1, 0, 0, 0, 0, kTexSize, kTexSize, 1, 1, 0});
      const std::vector<uint8_t> texels = TexelBytes(s.textures[t]);
      o.Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{sid, 0, 0, uint32_t(texels.size())},
                texels);
   }
   o.Body(SVGA_3D_CMD_SETRENDERTARGET, ReplaySetRenderTarget{cid, 2, {kTestPeerSceneTarget, 0, 0}});
   if (s.depthBuffer) {
      constexpr uint32_t kDepth = 14, kFlagDepthStencil = 1u << 25;
      o.Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4,
            {kDepth, kFlagDepthStencil, 0, SVGA3D_Z_D24S8, 1, 0, 0, 0, 0, N, N, 1, 1, 0});
      o.Body(SVGA_3D_CMD_SETRENDERTARGET, ReplaySetRenderTarget{cid, 0, {kDepth, 0, 0}});
   }
   o.Body(SVGA_3D_CMD_SETVIEWPORT, ReplaySetRect{cid, {0, 0, N, N}});
   o.Body(SVGA_3D_CMD_SETZRANGE, ReplaySetZRange{cid, 0.0f, 1.0f});
   std::vector<uint32_t> clear;
   Append(&clear, ReplayClear{cid, s.depthBuffer ? 3u : 1u, ARGB(s.clear), 1.0f, 0});
   Append(&clear, ReplayRect{0, 0, N, N});
   o.Cmd(SVGA_3D_CMD_CLEAR, clear);
   uint32_t first = 0, firstFat = 0;
   for (const Draw &d : s.draws) {
      DrawStream(&o, d, d.fat ? firstFat : first);
      (d.fat ? firstFat : first) += uint32_t(d.vertices.size());
   }
   o.Control(REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody{kTestPeerSceneFirstFence});
   o.Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
             ReplaySandboxDownloadEntireImage{kTestPeerSceneTarget, 0, 0, downloadHandle, N * N * 4});
   o.Control(REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody{kTestPeerSceneLastFence});
   return o.cmds;
}

TestPeerLegacyReference TestPeerLegacyScene_Reference(TestPeerLegacySceneId id)
{
   const Scene s = Build(id);
   TestPeerLegacyReference ref;
   ref.rgba.resize(N * N * 4);
   ref.eitherSide.assign(N * N, 0);
   const uint8_t clear[4] = {Unorm8(s.clear[0]), Unorm8(s.clear[1]), Unorm8(s.clear[2]), Unorm8(s.clear[3])};
   for (uint32_t i = 0; i < N * N; i++) {
      memcpy(&ref.rgba[i * 4], clear, 4);
   }
   ref.background = ref.rgba;
   std::vector<double> depth(N * N, 1.0);
   for (const Draw &d : s.draws) {
      std::vector<uint8_t> next = ref.rgba;
      std::vector<uint8_t> covered(N * N, 0); // 1 inside, 2 near an edge only
      if (d.points) {
         PointSprites(d, s.textures, ref, &next, &covered);
      }
      for (size_t t = 0; !d.points && t + 2 < d.vertices.size(); t += 3) {
         const Shaded v[3] = {ShadeVertex(d, d.vertices[t]), ShadeVertex(d, d.vertices[t + 1]),
                              ShadeVertex(d, d.vertices[t + 2])};
         // The pixels of the triangle's bounding box, one pixel wider.
         auto span = [](double a, double b, double c) {
            const double lo = std::floor(std::min({a, b, c})) - 1, hi = std::ceil(std::max({a, b, c})) + 1;
            return std::pair<uint32_t, uint32_t>{uint32_t(std::clamp(lo, 0.0, double(N))),
                                                 uint32_t(std::clamp(hi, 0.0, double(N)))};
         };
         const auto [x0, x1] = span(v[0].wx, v[1].wx, v[2].wx);
         const auto [y0, y1] = span(v[0].wy, v[1].wy, v[2].wy);
         for (uint32_t y = y0; y < y1; y++) {
            for (uint32_t x = x0; x < x1; x++) {
               // Pre-DX pixel centres lie on integer coordinates.
               double w[3], wx[3], wy[3], edge, unused;
               if (!Weights(v, x, y, w, &edge) || !Weights(v, x + 1.0, y, wx, &unused) ||
                   !Weights(v, x, y + 1.0, wy, &unused)) {
                  continue;
               }
               const bool inside = edge >= 0;
               const bool near = std::fabs(edge) < 1.0 / 256;
               if (!inside && !near) {
                  continue;
               }
               const uint32_t i = y * N + x;
               if (covered[i] == 1 && !(inside && !near)) {
                  continue; // already inside another triangle of the draw
               }
               Pixel p;
               Shaded at = Blend(v, w);
               at.px = x, at.py = y;
               at.front = (v[1].wx - v[0].wx) * (v[2].wy - v[0].wy) - (v[2].wx - v[0].wx) * (v[1].wy - v[0].wy) > 0;
               bool depthPass = true, zEither = false;
               if (d.zEnable) {
                  const double z = d.psDepth != nullptr ? d.psDepth(at) : at.wz;
                  zEither = std::fabs(z - depth[i]) < 1e-4; // too close to call at 24 bits
                  depthPass = d.zFunc == 2 ? z < depth[i] : true;
                  if (depthPass && d.zWrite) {
                     depth[i] = z;
                  }
               }
               if (depthPass && ShadePixel(d, at, Blend(v, wx), Blend(v, wy), s.textures, &p)) {
                  for (int k = 0; k < 4; k++) {
                     next[i * 4 + k] = Unorm8(p.c[k]);
                  }
                  ref.eitherSide[i] = p.either || zEither || (near && covered[i] != 1) ? 1 : 0;
               } else {
                  memcpy(&next[i * 4], &ref.rgba[i * 4], 4);
                  ref.eitherSide[i] = zEither ? 1 : 0;
               }
               covered[i] = inside && !near ? 1 : 2;
            }
         }
      }
      for (uint32_t i = 0; i < N * N; i++) {
         if (covered[i] != 0) {
            memcpy(&ref.background[i * 4], &ref.rgba[i * 4], 4);
         }
      }
      ref.rgba = next;
   }
   return ref;
}

bool TestPeerLegacyScene_Matches(TestPeerLegacySceneId id, const uint8_t *rgba, std::vector<uint8_t> *diff,
                                 uint32_t *mismatches)
{
   const TestPeerLegacyReference ref = TestPeerLegacyScene_Reference(id);
   const float tol = TestPeerLegacyScene_Info(id).toleranceCodes;
   auto within = [&](const uint8_t *a, const uint8_t *b) {
      for (int k = 0; k < 4; k++) {
         if (std::fabs(float(a[k]) - float(b[k])) > tol) {
            return false;
         }
      }
      return true;
   };
   uint32_t bad = 0;
   std::vector<uint8_t> out(N * N * 4);
   for (uint32_t i = 0; i < N * N; i++) {
      const uint8_t *got = &rgba[i * 4];
      const bool ok = within(got, &ref.rgba[i * 4]) || (ref.eitherSide[i] && within(got, &ref.background[i * 4]));
      bad += ok ? 0 : 1;
      for (int k = 0; k < 3; k++) {
         out[i * 4 + k] = uint8_t(std::min(255, 16 * std::abs(int(got[k]) - int(ref.rgba[i * 4 + k]))));
      }
      if (!ok) {
         out[i * 4 + 0] = 255;
      }
      out[i * 4 + 3] = 255;
   }
   if (mismatches != nullptr) {
      *mismatches = bad;
   }
   if (bad != 0 && diff != nullptr) {
      *diff = out;
   }
   return bad == 0;
}

namespace {

template <TestPeerLegacySceneId kId> std::vector<TestPeerCommand> SceneStream(std::span<const uint64_t> handles)
{
   return TestPeerLegacyScene_Stream(kId, handles[0]);
}

template <TestPeerLegacySceneId kId>
void SceneCheck(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   // The A8R8G8B8 target is B8G8R8A8 in memory.
   std::vector<uint8_t> target(downloads[0].begin(), downloads[0].end());
   for (size_t i = 0; i + 3 < target.size(); i += 4) {
      std::swap(target[i], target[i + 2]);
   }
   std::vector<uint8_t> diff;
   uint32_t bad = 0;
   out->matched = target.size() == N * N * 4 && TestPeerLegacyScene_Matches(kId, target.data(), &diff, &bad);
   out->reference = {N, N, TestPeerLegacyScene_Reference(kId).rgba};
   out->image = {N, N, std::move(target)};
   out->diff = {};
   out->detail.clear();
   if (!out->matched) {
      out->diff = {N, N, std::move(diff)};
      out->detail = std::to_string(bad) + " pixels out of tolerance";
   }
}

template <TestPeerLegacySceneId kId> constexpr TestPeerSceneDef Def(const char *tolerance)
{
   return {kInfo[kId].name, kInfo[kId].checks, tolerance, nullptr, {N * N * 4}, SceneStream<kId>, SceneCheck<kId>};
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneFfpLighting =
   Def<TESTPEER_LEGACY_FFP_LIGHTING>("two codes per channel (colours lit per vertex, then interpolated); within "
                                     "1/256 pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneFfpFog =
   Def<TESTPEER_LEGACY_FFP_FOG>("two codes per channel (fog factors per vertex or per pixel); within 1/256 "
                                "pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneFfpStages =
   Def<TESTPEER_LEGACY_FFP_STAGES>("two codes per channel (linear filtering of affine texels, then three "
                                   "combiners); within 1/256 pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneSm2Sm3 =
   Def<TESTPEER_LEGACY_SM2_SM3>("two codes per channel (linear filtering of affine texels, then a few "
                                "instructions); within 1/256 pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneSm1Pixel =
   Def<TESTPEER_LEGACY_SM1_PIXEL>("two codes per channel (linear filtering of affine texels, then a few "
                                  "instructions); within 1/256 pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneFfpPointSprites =
   Def<TESTPEER_LEGACY_FFP_POINT_SPRITES>("two codes per channel (linear filtering of affine texels); within 1/256 "
                                          "pixel of a sprite's edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneLegacyMixed =
   Def<TESTPEER_LEGACY_MIXED>("two codes per channel (lit or passed colours, linear filtering of affine texels); "
                              "within 1/256 pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneFfpColourKey =
   Def<TESTPEER_LEGACY_FFP_COLOUR_KEY>("one code per channel (point-sampled texels); keyed pixels show the clear "
                                       "colour exactly");
extern const TestPeerSceneDef kTestPeerSceneFfpDeclarations =
   Def<TESTPEER_LEGACY_FFP_DECLARATIONS>("two codes per channel (colours lit per vertex, linear filtering of affine "
                                         "texels); within 1/256 pixel of a surface's outer edge the clear colour too");
extern const TestPeerSceneDef kTestPeerSceneFfpAlphaClip = Def<TESTPEER_LEGACY_FFP_ALPHA_CLIP>(
   "one code per channel; within half a step of a rounding boundary of the alpha, or 1/256 pixel of an edge or "
   "a clip plane, the clear colour too");
