// blits: the 2D blits of the guest into one 64x64 A8R8G8B8 target, each in
// its own 16x16 tile over a background pattern: a logic-op copy, stretches
// with the linear and the point filter, stretches mirrored in x and in y, the
// per-pixel alpha blend with constant alpha 255 (opaque) and 128
// (translucent), a colour-keyed blit, a stretch from an R8G8B8A8 source
// (another format), and from slice 1 of a two-slice array source a copy, a
// mirrored stretch and an opaque alpha blend. The reference is computed
// from the texels below and the blits' formulas (bilinear filtering at pixel
// centres with clamped edges; dst = src * k + dst * (1 - srcA * k) for
// constant alpha k).
#include <algorithm>
#include <cmath>

#include "lib/svga/svga3dFormatTable.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t T = 16;  // tile and source size
constexpr uint32_t kImage = N * N * 4;
constexpr uint32_t kTarget = 10, kSource = 11, kAlphaSource = 12, kKeySource = 13, kRgbaSource = 14,
                   kArraySource = 15;
constexpr uint32_t kLogicOpsHigh = 1u << 3;  // surface flag bit 35: the logic-op blits may use it
constexpr uint32_t kLogicOpCopy = 1, kNoRop3 = 0xFFFF;
constexpr uint32_t kKey = 0xFF102030;  // A8R8G8B8
constexpr uint32_t kHalfAlpha = 128;

struct Texel {
   uint8_t r, g, b, a;
};
using Picture = std::vector<Texel>;  // row-major

Picture Make(uint32_t w, uint32_t h, Texel (*f)(uint32_t x, uint32_t y))
{
   Picture p(w * h);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         p[y * w + x] = f(x, y);
      }
   }
   return p;
}

Picture Background()
{
   return Make(N, N, [](uint32_t x, uint32_t y) { return Texel{uint8_t(x * 4), uint8_t(y * 4), 128, 255}; });
}
// Linear ramps: bilinear filtering of them stays on the ramp away from the edges.
Picture Source()
{
   return Make(T, T, [](uint32_t x, uint32_t y) { return Texel{uint8_t(16 * x + 8), uint8_t(16 * y + 8), uint8_t(x * y), 255}; });
}
// Premultiplied colours with alpha rising in x.
Picture AlphaSource()
{
   return Make(T, T, [](uint32_t x, uint32_t y) {
      const uint32_t a = 16 * x + 8;
      return Texel{uint8_t(a / 2), uint8_t(a * y / 16), uint8_t(a / 4), uint8_t(a)};
   });
}
// Every third texel the key colour.
Picture KeySource()
{
   return Make(T, T, [](uint32_t x, uint32_t y) {
      return (x + y) % 3 == 0 ? Texel{0x10, 0x20, 0x30, 0xFF} : Texel{uint8_t(x * 16), uint8_t(y * 16), 200, 255};
   });
}
Picture RgbaSource()
{
   return Make(T, T, [](uint32_t x, uint32_t y) { return Texel{uint8_t(250 - 8 * x), 40, uint8_t(12 * y), 255}; });
}
Picture Slice(uint32_t s)
{
   return s == 0 ? Make(T, T, [](uint32_t, uint32_t) { return Texel{255, 0, 0, 255}; })
                 : Make(T, T, [](uint32_t x, uint32_t y) { return Texel{uint8_t(x * 15), 255, uint8_t(255 - y * 15), 128}; });
}

// The bytes of a picture in A8R8G8B8 (B, G, R, A) or R8G8B8A8 order.
std::vector<uint8_t> Bytes(const Picture &p, bool bgra)
{
   std::vector<uint8_t> d;
   for (const Texel &t : p) {
      if (bgra) {
         d.insert(d.end(), {t.b, t.g, t.r, t.a});
      } else {
         d.insert(d.end(), {t.r, t.g, t.b, t.a});
      }
   }
   return d;
}

std::vector<uint32_t> Image(uint32_t sid, uint32_t face = 0) { return {sid, face, 0}; }
std::vector<uint32_t> Box(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return {x, y, 0, w, h, 1}; }
std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts)
{
   std::vector<uint32_t> w;
   for (const auto &p : parts) {
      w.insert(w.end(), p.begin(), p.end());
   }
   return w;
}

// Tile (column, row) of the target.
uint32_t TX(uint32_t c) { return c * T; }

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   const uint32_t flags = kTestPeerFlagRenderTarget | kTestPeerFlagShaderResource;
   b.Surface(kTarget, flags, SVGA3D_A8R8G8B8, N, N, 1, 1, 0, kLogicOpsHigh);
   b.Surface(kSource, flags, SVGA3D_A8R8G8B8, T, T, 1, 1, 0, kLogicOpsHigh);
   b.Surface(kAlphaSource, flags, SVGA3D_A8R8G8B8, T, T, 1, 1, 0, kLogicOpsHigh);
   b.Surface(kKeySource, flags, SVGA3D_A8R8G8B8, T, T, 1, 1, 0, kLogicOpsHigh);
   b.Surface(kRgbaSource, flags, SVGA3D_R8G8B8A8_UNORM, T, T);
   b.Surface(kArraySource, flags, SVGA3D_A8R8G8B8, T, T, 1, 2, 0, kLogicOpsHigh);
   b.Upload(kTarget, Bytes(Background(), true));
   b.Upload(kSource, Bytes(Source(), true));
   b.Upload(kAlphaSource, Bytes(AlphaSource(), true));
   b.Upload(kKeySource, Bytes(KeySource(), true));
   b.Upload(kRgbaSource, Bytes(RgbaSource(), false));
   b.Upload(kArraySource, Bytes(Slice(0), true), 0);
   b.Upload(kArraySource, Bytes(Slice(1), true), 1);

   auto bitBlt = [&](uint32_t sid, uint32_t face, uint32_t x, uint32_t y) {
      b.Cmd(SVGA_3D_CMD_LOGICOPS_BITBLT, Join({Image(sid, face), Image(kTarget), {kLogicOpCopy | (kNoRop3 << 16)},
                                               {x, y, 0, T, T, 1, 0, 0, 0}}));
   };
   auto stretch = [&](uint32_t sid, uint32_t sw, uint32_t sh, uint32_t x, uint32_t y, uint32_t mode) {
      b.Cmd(SVGA_3D_CMD_SURFACE_STRETCHBLT, Join({Image(sid), Image(kTarget), Box(0, 0, sw, sh), Box(x, y, T, T), {mode}}));
   };
   auto mirrored = [&](uint32_t sid, uint32_t face, uint32_t x, uint32_t y, uint32_t mode) {
      b.Cmd(SVGA_3D_CMD_LOGICOPS_STRETCHBLT,
            Join({Image(sid, face), Image(kTarget), {mode}, Box(0, 0, T, T), Box(x, y, T, T), Box(x, y, T, T)}));
   };
   auto alphaBlend = [&](uint32_t sid, uint32_t face, uint32_t x, uint32_t y, uint32_t alpha) {
      b.Cmd(SVGA_3D_CMD_LOGICOPS_ALPHABLEND,
            Join({Image(sid, face), Image(kTarget), {alpha, 1}, Box(0, 0, T, T), Box(x, y, T, T), Box(x, y, T, T)}));
   };
   bitBlt(kSource, 0, TX(0), TX(0));
   stretch(kSource, T / 2, T / 2, TX(1), TX(0), 1);
   stretch(kSource, T / 2, T / 2, TX(2), TX(0), 0);
   mirrored(kSource, 0, TX(3), TX(0), 1);
   mirrored(kSource, 0, TX(0), TX(1), 2);
   alphaBlend(kAlphaSource, 0, TX(1), TX(1), 255);
   alphaBlend(kAlphaSource, 0, TX(2), TX(1), kHalfAlpha);
   b.Cmd(SVGA_3D_CMD_LOGICOPS_TRANSBLT,
         Join({Image(kKeySource), Image(kTarget), {kKey, 1}, Box(0, 0, T, T), Box(TX(3), TX(1), T, T)}));
   stretch(kRgbaSource, T, T, TX(0), TX(2), 0);
   bitBlt(kArraySource, 1, TX(1), TX(2));
   mirrored(kArraySource, 1, TX(2), TX(2), 3);
   alphaBlend(kArraySource, 1, TX(3), TX(2), 255);
   b.Finish([&] { b.Download(kTarget, handles[0], kImage); });
   return b.out;
}

struct Colour {
   float c[4];
};
Colour Of(const Texel &t) { return {{t.r / 255.0f, t.g / 255.0f, t.b / 255.0f, t.a / 255.0f}}; }

// Bilinear filtering of a picture at (u, v) in texels, edges clamped.
Colour Bilinear(const Picture &p, uint32_t w, uint32_t h, float u, float v)
{
   const float fx = u - 0.5f, fy = v - 0.5f;
   const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
   const float ax = fx - float(x0), ay = fy - float(y0);
   auto at = [&](int x, int y) {
      x = std::clamp(x, 0, int(w) - 1);
      y = std::clamp(y, 0, int(h) - 1);
      return Of(p[uint32_t(y) * w + uint32_t(x)]);
   };
   Colour out{};
   const Colour a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
   for (int i = 0; i < 4; i++) {
      out.c[i] = (a.c[i] * (1 - ax) + b.c[i] * ax) * (1 - ay) + (c.c[i] * (1 - ax) + d.c[i] * ax) * ay;
   }
   return out;
}

std::vector<uint8_t> Reference()
{
   std::vector<Colour> ref(N * N);
   const Picture bg = Background();
   for (uint32_t i = 0; i < N * N; i++) {
      ref[i] = Of(bg[i]);
   }
   auto tile = [&](uint32_t col, uint32_t row, auto texel) {
      for (uint32_t y = 0; y < T; y++) {
         for (uint32_t x = 0; x < T; x++) {
            Colour &d = ref[(row * T + y) * N + col * T + x];
            d = texel(x, y, d);
         }
      }
   };
   const Picture src = Source(), alpha = AlphaSource(), key = KeySource(), rgba = RgbaSource(), slice = Slice(1);
   auto copyOf = [](const Picture &p, bool mx, bool my) {
      return [&p, mx, my](uint32_t x, uint32_t y, Colour) { return Of(p[(my ? T - 1 - y : y) * T + (mx ? T - 1 - x : x)]); };
   };
   // Premultiplied source over the destination with constant alpha k.
   auto over = [](const Picture &p, float k) {
      return [&p, k](uint32_t x, uint32_t y, Colour d) {
         const Colour s = Of(p[y * T + x]);
         Colour o;
         for (int i = 0; i < 4; i++) {
            o.c[i] = std::min(1.0f, s.c[i] * k + d.c[i] * (1 - s.c[3] * k));
         }
         return o;
      };
   };
   tile(0, 0, copyOf(src, false, false));
   // 8x8 source texels onto 16x16 pixels: pixel x samples source x (x + 0.5) / 2.
   tile(1, 0, [&](uint32_t x, uint32_t y, Colour) { return Bilinear(src, T, T, (x + 0.5f) / 2, (y + 0.5f) / 2); });
   tile(2, 0, [&](uint32_t x, uint32_t y, Colour) { return Of(src[(y / 2) * T + x / 2]); });
   tile(3, 0, copyOf(src, true, false));
   tile(0, 1, copyOf(src, false, true));
   tile(1, 1, over(alpha, 1.0f));
   tile(2, 1, over(alpha, kHalfAlpha / 255.0f));
   tile(3, 1, [&](uint32_t x, uint32_t y, Colour d) { return (x + y) % 3 == 0 ? d : Of(key[y * T + x]); });
   tile(0, 2, copyOf(rgba, false, false));
   tile(1, 2, copyOf(slice, false, false));
   tile(2, 2, copyOf(slice, true, true));
   tile(3, 2, over(slice, 1.0f));
   std::vector<uint8_t> out(kImage);
   for (uint32_t i = 0; i < N * N; i++) {
      for (int c = 0; c < 4; c++) {
         out[i * 4 + c] = TestPeerScene_Unorm8(ref[i].c[c]);
      }
   }
   return out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage image{N, N, std::vector<uint8_t>(kImage)};
   for (uint32_t i = 0; i < N * N; i++) {  // B, G, R, A to R, G, B, A
      const uint8_t *p = &downloads[0][i * 4];
      image.rgba[i * 4 + 0] = p[2];
      image.rgba[i * 4 + 1] = p[1];
      image.rgba[i * 4 + 2] = p[0];
      image.rgba[i * 4 + 3] = p[3];
   }
   TestPeerScene_CompareRGBA8(image, TestPeerSceneImage{N, N, Reference()}, 2, nullptr, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneBlits = {
   "blits",
   "the 2D blits into 16x16 tiles over a background: logic-op copy, linear and point stretches, "
   "stretches mirrored in x and y, per-pixel alpha blends with constant alpha 255 and 128, a colour-keyed "
   "blit, a stretch from an R8G8B8A8 source, and from slice 1 of an array a copy, a mirrored stretch and an "
   "opaque alpha blend (translucent, keyed and palette blits from a later slice are not shown: lavapipe reads "
   "their first slice)",
   "two codes per channel (filtering and constant-alpha rounding)", nullptr,
   {kImage}, Stream, Check};
