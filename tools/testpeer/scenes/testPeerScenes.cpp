// Scene data, CPU references and PNG files of the test peer.
#include "tools/testpeer/scenes/testPeerScenes.h"


#include <cmath>
#include <cstring>
#include <utility>

#include "lib/svga/sCompare.h"
#include "lib/svga/svga3dFormatTable.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;

// Apex off centre (left of it and high), so a vertical or horizontal flip shows.
constexpr TestPeerVertex kTriangle[3] = {
   {-0.75f, -0.75f, 1.0f, 0.0f, 0.0f, 1.0f},
   {0.8f, -0.5f, 0.0f, 1.0f, 0.0f, 1.0f},
   {-0.3f, 0.85f, 0.0f, 0.0f, 1.0f, 1.0f},
};
constexpr float kClear[4] = {0.125f, 0.25f, 0.5f, 1.0f};

uint8_t Unorm8(float v)
{
   v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
   return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// Target pixel coordinates of a clip-space position (row 0 at the top).
void ToPixels(const TestPeerVertex &v, double *x, double *y)
{
   *x = (v.x + 1.0) * 0.5 * N;
   *y = (1.0 - v.y) * 0.5 * N;
}

SVGA3dBltImage Image(uint32_t format, const uint8_t *data)
{
   return {format, N, N, 1, N * 4, N * N * 4, const_cast<uint8_t *>(data)};
}

}  // namespace

bool TestPeerScene_Parse(const std::string &name, TestPeerSceneKind *kind)
{
   if (name == "triangle") {
      *kind = TESTPEER_SCENE_TRIANGLE;
      return true;
   }
   if (name == "quad") {
      *kind = TESTPEER_SCENE_QUAD;
      return true;
   }
   if (name == "legacy") {
      *kind = TESTPEER_SCENE_LEGACY;
      return true;
   }
   if (name == "legacy-textured") {
      *kind = TESTPEER_SCENE_LEGACY_TEXTURED;
      return true;
   }
   return false;
}

const TestPeerVertex *TestPeerScene_TriangleVertices(void)
{
   return kTriangle;
}

const float *TestPeerScene_ClearColor(void)
{
   return kClear;
}

std::vector<uint8_t> TestPeerScene_QuadTexture(void)
{
   // Blue grows to the right, green downwards, red is a diagonal band, and a
   // block in the top-left corner: no flip, rotation or channel swap keeps it.
   std::vector<uint8_t> t(N * N * 4);
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         uint8_t *p = &t[(y * N + x) * 4];
         p[0] = static_cast<uint8_t>(x * 4);             // blue
         p[1] = static_cast<uint8_t>(y * 4);             // green
         p[2] = (x < 16 && y < 8) ? 255 : static_cast<uint8_t>((x + 2 * y) * 2); // red
         p[3] = static_cast<uint8_t>(255 - (x + y));     // alpha
      }
   }
   return t;
}

void TestPeerScene_ToRGBA(TestPeerSceneKind kind, uint8_t *pixels)
{
   if (!TestPeerScene_IsLegacy(kind)) {
      return;
   }
   for (uint32_t i = 0; i < N * N; i++) {
      std::swap(pixels[i * 4 + 0], pixels[i * 4 + 2]);
   }
}

TestPeerReference TestPeerScene_Reference(TestPeerSceneKind kind)
{
   TestPeerReference ref;
   ref.rgba.resize(N * N * 4);
   ref.eitherSide.assign(N * N, 0);
   if (TestPeerScene_IsTextured(kind)) {
      const std::vector<uint8_t> t = TestPeerScene_QuadTexture();
      for (uint32_t i = 0; i < N * N; i++) {
         ref.rgba[i * 4 + 0] = t[i * 4 + 2];
         ref.rgba[i * 4 + 1] = t[i * 4 + 1];
         ref.rgba[i * 4 + 2] = t[i * 4 + 0];
         ref.rgba[i * 4 + 3] = t[i * 4 + 3];
      }
      return ref;
   }
   double px[3], py[3];
   for (int i = 0; i < 3; i++) {
      ToPixels(kTriangle[i], &px[i], &py[i]);
   }
   const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
   // Pre-DX contexts rasterise with pixel centres on integer coordinates
   // (the renderer shifts their viewport by half a pixel): the legacy scene
   // samples the triangle at each pixel's top-left corner.
   const double centre = kind == TESTPEER_SCENE_LEGACY ? 0.0 : 0.5;
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const double cx = x + centre, cy = y + centre;
         double w[3];
         bool nearEdge = false;
         for (int e = 0; e < 3; e++) {
            const int a = (e + 1) % 3, b = (e + 2) % 3;
            // Edge function of the edge opposite vertex e, signed like the area.
            const double f = (px[b] - px[a]) * (cy - py[a]) - (py[b] - py[a]) * (cx - px[a]);
            w[e] = f / area;
            const double len = std::hypot(px[b] - px[a], py[b] - py[a]);
            nearEdge |= std::fabs(f) / len < 1.0 / 256.0;
         }
         uint8_t *p = &ref.rgba[(y * N + x) * 4];
         const bool inside = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
         if (inside) {
            const float c[4] = {
               static_cast<float>(w[0] * kTriangle[0].r + w[1] * kTriangle[1].r + w[2] * kTriangle[2].r),
               static_cast<float>(w[0] * kTriangle[0].g + w[1] * kTriangle[1].g + w[2] * kTriangle[2].g),
               static_cast<float>(w[0] * kTriangle[0].b + w[1] * kTriangle[1].b + w[2] * kTriangle[2].b),
               static_cast<float>(w[0] * kTriangle[0].a + w[1] * kTriangle[1].a + w[2] * kTriangle[2].a)};
            for (int k = 0; k < 4; k++) {
               p[k] = Unorm8(c[k]);
            }
         } else {
            for (int k = 0; k < 4; k++) {
               p[k] = Unorm8(kClear[k]);
            }
         }
         ref.eitherSide[y * N + x] = nearEdge ? 1 : 0;
      }
   }
   return ref;
}

bool TestPeerScene_Matches(TestPeerSceneKind kind, const uint8_t *rgba,
                           std::vector<uint8_t> *heatMap)
{
   const TestPeerReference ref = TestPeerScene_Reference(kind);
   SVGA3dBltImage actual = Image(SVGA3D_R8G8B8A8_UNORM, rgba);
   bool ok;
   if (TestPeerScene_IsTextured(kind)) {
      SVGA3dBltImage expected = Image(SVGA3D_R8G8B8A8_UNORM, ref.rgba.data());
      ok = SCompare_CompareBits(&expected, &actual, true);
   } else {
      // Edge pixels take what was drawn; interior pixels within one code;
      // outside pixels exactly the clear colour.
      std::vector<uint8_t> within = ref.rgba;
      std::vector<uint8_t> outside = ref.rgba;
      const uint8_t clear[4] = {Unorm8(kClear[0]), Unorm8(kClear[1]), Unorm8(kClear[2]),
                                Unorm8(kClear[3])};
      for (uint32_t i = 0; i < N * N; i++) {
         const bool isClear = memcmp(&ref.rgba[i * 4], clear, 4) == 0;
         if (ref.eitherSide[i]) {
            memcpy(&within[i * 4], &rgba[i * 4], 4);
         }
         if (ref.eitherSide[i] || !isClear) {
            memcpy(&outside[i * 4], &rgba[i * 4], 4);
         }
      }
      SVGA3dBltImage a = Image(SVGA3D_R8G8B8A8_UNORM, within.data());
      SVGA3dBltImage b = Image(SVGA3D_R8G8B8A8_UNORM, outside.data());
      const float code = 1.5f / 255.0f;
      ok = SCompare_CompareTolerance(&a, &actual, {code, code, code, code}, true) &&
           SCompare_CompareBits(&b, &actual, true);
   }
   if (!ok && heatMap != nullptr) {
      // The heat map is an X8R8G8B8 image of the reference against the target.
      std::vector<uint8_t> refBGRA(N * N * 4), gotBGRA(N * N * 4), out(N * N * 4);
      for (uint32_t i = 0; i < N * N; i++) {
         const uint8_t *r = &ref.rgba[i * 4];
         const uint8_t *g = &rgba[i * 4];
         const uint8_t rb[4] = {r[2], r[1], r[0], 0};
         const uint8_t gb[4] = {g[2], g[1], g[0], 0};
         memcpy(&refBGRA[i * 4], rb, 4);
         memcpy(&gotBGRA[i * 4], gb, 4);
      }
      SVGA3dBltImage a = Image(SVGA3D_X8R8G8B8, refBGRA.data());
      SVGA3dBltImage b = Image(SVGA3D_X8R8G8B8, gotBGRA.data());
      SVGA3dBltImage o = Image(SVGA3D_X8R8G8B8, out.data());
      SCompare_DiffImage(&a, &b, &o);
      heatMap->resize(N * N * 4);
      for (uint32_t i = 0; i < N * N; i++) {
         (*heatMap)[i * 4 + 0] = out[i * 4 + 2];
         (*heatMap)[i * 4 + 1] = out[i * 4 + 1];
         (*heatMap)[i * 4 + 2] = out[i * 4 + 0];
         (*heatMap)[i * 4 + 3] = 255;
      }
   }
   return ok;
}

