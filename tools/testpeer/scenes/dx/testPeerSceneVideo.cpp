// video: whole-image video blits from a 64x64 YUY2 surface into the shown
// 64x64 A8R8G8B8 target and from a 16x16 NV12 surface into a second
// A8R8G8B8 target; then blits of part of each YUV surface into parts of the
// shown target (the NV12 one inside a larger target rectangle, whose rest
// takes the background colour), a video box clear of a corner of the shown
// target, and video box clears of part of the NV12 surface and of a 16x16
// YUY2 surface, each then blitted whole into a target of its own.
// The reference converts each pixel's Y, U, V with the Rec. 601
// limited-range matrix: R = a (Y - 16) + b (V - 128), G = a (Y - 16) -
// c (U - 128) - d (V - 128), B = a (Y - 16) + e (U - 128) with a 1.16436303,
// b 1.59602702, c 0.391761988, d 0.812968016, e 2.01723194, channels
// clamped to 0..1; a cleared box holds the clear's Y, U, V converted so.
// YUY2 samples are the same along each row of pixel pairs and NV12 chroma
// is one pair, and every blit here maps texels one to one, so the filter
// reproduces the texels.
//
// A device without YCbCr conversion (lavapipe) keeps YUV surfaces as RGBA
// converted at upload: a whole-image blit copies that, a blit of part of
// such a surface samples the stored RGB, and a video clear writes the
// clear colour converted to RGB.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/svga/svga3dFormatTable.h"
#include "public/svga3dVideoBlt.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kImage = N * N * 4;
constexpr uint32_t kCmdClearVideoBox = 1294, kCmdVideoBlt = 1295;
constexpr uint32_t kTarget = 10, kYuy2 = 11, kNv12 = 12, kNv12Target = 13, kYuy2Small = 14, kNv12Cleared = 15,
                   kYuy2Cleared = 16;
constexpr uint32_t kNv12Image = 16 * 16 * 4;
constexpr uint32_t kYuy2W = 64, kYuy2H = 64, kNv12W = 16, kNv12H = 16;
constexpr float kBackground[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr uint32_t kTargetClear = 0xFF336699;  // A8R8G8B8

struct Yuv {
   uint8_t y, u, v;
};
// The video clears: a box of each YUV surface, colour words Y | U << 8 | V << 16.
constexpr Yuv kNv12Clear = {81, 90, 240}, kYuy2Clear = {145, 54, 34};
constexpr uint32_t kNv12ClearBox[4] = {0, 0, 8, 8}, kYuy2ClearBox[4] = {4, 4, 8, 8};
// The partial blits into the shown target: source rectangle, stream
// destination rectangle and target rectangle {left, top, right, bottom}.
constexpr int32_t kYuy2PartSrc[4] = {8, 8, 40, 40}, kYuy2PartDst[4] = {0, 0, 32, 32};
constexpr int32_t kNv12PartSrc[4] = {2, 3, 14, 13}, kNv12PartDst[4] = {40, 4, 52, 14},
                  kNv12PartTarget[4] = {36, 0, 56, 20};
uint32_t Word(Yuv c) { return uint32_t(c.y) | uint32_t(c.u) << 8 | uint32_t(c.v) << 16; }
bool Inside(const int32_t r[4], uint32_t x, uint32_t y)
{
   return int32_t(x) >= r[0] && int32_t(x) < r[2] && int32_t(y) >= r[1] && int32_t(y) < r[3];
}
bool InBox(const uint32_t b[4], uint32_t x, uint32_t y)
{
   return x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3];
}
// YUY2 row r: pixel pairs Y0 U Y1 V, the same along the row.
Yuv Yuy2At(uint32_t x, uint32_t r)
{
   r %= 16;
   const uint8_t y0 = uint8_t(40 + 10 * r), y1 = uint8_t(200 - 8 * r);
   return {x % 2 == 0 ? y0 : y1, uint8_t(90 + 5 * r), uint8_t(170 - 6 * r)};
}
// NV12: luma rising in x and y, chroma one pair.
Yuv Nv12At(uint32_t x, uint32_t y) { return {uint8_t(20 + 13 * x - y), 100, 180}; }

std::vector<uint8_t> Yuy2Bytes(uint32_t w = kYuy2W, uint32_t h = kYuy2H)
{
   std::vector<uint8_t> d;
   for (uint32_t r = 0; r < h; r++) {
      for (uint32_t x = 0; x < w; x += 2) {
         const Yuv a = Yuy2At(x, r), b = Yuy2At(x + 1, r);
         d.insert(d.end(), {a.y, a.u, b.y, a.v});
      }
   }
   return d;
}
std::vector<uint8_t> Nv12Bytes()
{
   std::vector<uint8_t> d;
   for (uint32_t r = 0; r < kNv12H; r++) {
      for (uint32_t x = 0; x < kNv12W; x++) {
         d.push_back(Nv12At(x, r).y);
      }
   }
   for (uint32_t r = 0; r < kNv12H / 2; r++) {
      for (uint32_t x = 0; x < kNv12W; x += 2) {
         d.insert(d.end(), {Nv12At(x, r).u, Nv12At(x, r).v});
      }
   }
   return d;
}

SVGA3dVideoSignedRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }

void Blit(TestPeerStreamBuilder *b, uint32_t dst, uint32_t src, uint32_t range, SVGA3dVideoSignedRect srcRect,
          SVGA3dVideoSignedRect dstRect, SVGA3dVideoSignedRect targetRect)
{
   ReplayVideoBltHead head{};
   head.dst = {dst, 0, 0, 0, 1};
   SVGA3dVideoBltDesc desc{};
   memcpy(desc.background, kBackground, sizeof desc.background);
   desc.optionWord = range;
   desc.targetRect = targetRect;
   memcpy(head.desc, &desc, sizeof desc);
   SVGA3dVideoBltEntry e{};
   e.sourceSid = src;
   e.sourceLayerCount = 1;
   e.srcRect = srcRect;
   e.dstRect = dstRect;
   std::vector<uint8_t> body(sizeof head + sizeof e);
   memcpy(body.data(), &head, sizeof head);
   memcpy(body.data() + sizeof head, &e, sizeof e);
   std::vector<uint32_t> words(body.size() / 4);
   memcpy(words.data(), body.data(), body.size());
   b->Cmd(kCmdVideoBlt, words);
}

void Clear(TestPeerStreamBuilder *b, uint32_t sid, ReplayRect box, uint32_t colour)
{
   ReplayClearVideoBox c{{sid, 0, 0, 0, 1}, box, colour};
   b->Cmd(kCmdClearVideoBox, TestPeerBuild_Words(c));
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   const uint32_t flags = kTestPeerFlagRenderTarget | kTestPeerFlagShaderResource;
   b.Surface(kTarget, flags, SVGA3D_A8R8G8B8, N, N);
   b.Surface(kYuy2, kTestPeerFlagShaderResource, SVGA3D_YUY2, kYuy2W, kYuy2H);
   b.Surface(kNv12, flags, SVGA3D_NV12, kNv12W, kNv12H);
   b.Surface(kNv12Target, flags, SVGA3D_A8R8G8B8, kNv12W, kNv12H);
   b.Surface(kYuy2Small, flags, SVGA3D_YUY2, 16, 16);
   b.Surface(kNv12Cleared, flags, SVGA3D_A8R8G8B8, 16, 16);
   b.Surface(kYuy2Cleared, flags, SVGA3D_A8R8G8B8, 16, 16);
   b.Upload(kYuy2, Yuy2Bytes());
   b.Upload(kNv12, Nv12Bytes());
   b.Upload(kYuy2Small, Yuy2Bytes(16, 16));
   Blit(&b, kTarget, kYuy2, 0, Rect(0, 0, kYuy2W, kYuy2H), Rect(0, 0, N, N), Rect(0, 0, N, N));
   Blit(&b, kNv12Target, kNv12, 0, Rect(0, 0, kNv12W, kNv12H), Rect(0, 0, 16, 16), Rect(0, 0, 16, 16));
   auto rect = [](const int32_t r[4]) { return Rect(r[0], r[1], r[2], r[3]); };
   Blit(&b, kTarget, kYuy2, 0, rect(kYuy2PartSrc), rect(kYuy2PartDst), rect(kYuy2PartDst));
   Blit(&b, kTarget, kNv12, 0, rect(kNv12PartSrc), rect(kNv12PartDst), rect(kNv12PartTarget));
   Clear(&b, kTarget, {48, 48, 16, 16}, kTargetClear);
   auto box = [](const uint32_t c[4]) { return ReplayRect{c[0], c[1], c[2], c[3]}; };
   Clear(&b, kNv12, box(kNv12ClearBox), Word(kNv12Clear));
   Clear(&b, kYuy2Small, box(kYuy2ClearBox), Word(kYuy2Clear));
   Blit(&b, kNv12Cleared, kNv12, 0, Rect(0, 0, 16, 16), Rect(0, 0, 16, 16), Rect(0, 0, 16, 16));
   Blit(&b, kYuy2Cleared, kYuy2Small, 0, Rect(0, 0, 16, 16), Rect(0, 0, 16, 16), Rect(0, 0, 16, 16));
   b.Finish([&] {
      b.Download(kTarget, handles[0], kImage);
      b.Download(kNv12Target, handles[1], kNv12Image);
      b.Download(kNv12Cleared, handles[2], kNv12Image);
      b.Download(kYuy2Cleared, handles[3], kNv12Image);
   });
   return b.out;
}

void Rgb(Yuv p, float out[4])
{
   const float y = p.y / 255.0f - 0.0627451017f, u = p.u / 255.0f - 0.501960814f, v = p.v / 255.0f - 0.501960814f;
   out[0] = 1.16436303f * y + 1.59602702f * v;
   out[1] = 1.16436303f * y - 0.391761988f * u - 0.812968016f * v;
   out[2] = 1.16436303f * y + 2.01723194f * u;
   out[3] = 1.0f;
}

std::vector<uint8_t> Reference()
{
   std::vector<uint8_t> ref(kImage);
   for (uint32_t py = 0; py < N; py++) {
      for (uint32_t px = 0; px < N; px++) {
         float c[4];
         Rgb(Yuy2At(px, py), c);
         if (Inside(kYuy2PartDst, px, py)) {
            Rgb(Yuy2At(px - kYuy2PartDst[0] + kYuy2PartSrc[0], py - kYuy2PartDst[1] + kYuy2PartSrc[1]), c);
         }
         if (Inside(kNv12PartDst, px, py)) {
            Rgb(Nv12At(px - kNv12PartDst[0] + kNv12PartSrc[0], py - kNv12PartDst[1] + kNv12PartSrc[1]), c);
         } else if (Inside(kNv12PartTarget, px, py)) {
            memcpy(c, kBackground, sizeof c);
         }
         if (py >= 48 && px >= 48) {
            c[0] = ((kTargetClear >> 16) & 0xFF) / 255.0f;
            c[1] = ((kTargetClear >> 8) & 0xFF) / 255.0f;
            c[2] = (kTargetClear & 0xFF) / 255.0f;
            c[3] = (kTargetClear >> 24) / 255.0f;
         }
         for (int i = 0; i < 4; i++) {
            ref[(py * N + px) * 4 + i] = TestPeerScene_Unorm8(c[i]);
         }
      }
   }
   return ref;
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
   // The 16x16 targets: the first mismatch of each joins the detail.
   const struct {
      const char *what;
      Yuv (*at)(uint32_t, uint32_t);
      const uint32_t *box; // the cleared box, or none
      Yuv clear;
   } small[3] = {
      {"the NV12 blit", [](uint32_t x, uint32_t y) { return Nv12At(x, y); }, nullptr, {}},
      {"the cleared NV12 surface", [](uint32_t x, uint32_t y) { return Nv12At(x, y); }, kNv12ClearBox, kNv12Clear},
      {"the cleared YUY2 surface", [](uint32_t x, uint32_t y) { return Yuy2At(x, y); }, kYuy2ClearBox, kYuy2Clear},
   };
   for (uint32_t d = 0; d < 3; d++) {
      for (uint32_t i = 0; i < kNv12W * kNv12H; i++) {
         const uint32_t x = i % kNv12W, y = i / kNv12W;
         float c[4];
         Rgb(small[d].box != nullptr && InBox(small[d].box, x, y) ? small[d].clear : small[d].at(x, y), c);
         const uint8_t *p = &downloads[d + 1][i * 4];
         const uint8_t got[4] = {p[2], p[1], p[0], p[3]};
         bool bad = false;
         for (int k = 0; k < 4 && !bad; k++) {
            const int want = TestPeerScene_Unorm8(c[k]);
            if (std::abs(int(got[k]) - want) > 2) {
               out->matched = false;
               out->detail += (out->detail.empty() ? "" : "; ") + std::string(small[d].what) + "'s pixel (" +
                              std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(k) +
                              " is " + std::to_string(got[k]) + ", the reference " + std::to_string(want);
               bad = true;
            }
         }
         if (bad) {
            break;
         }
      }
   }
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneVideo = {
   "video",
   "whole-image video blits from a YUY2 surface (shown) and an NV12 surface into A8R8G8B8 targets, blits of part of "
   "each (shown, the NV12 one inside a larger target rectangle cleared to the background), video box clears of the "
   "shown target, of part of the NV12 surface and of part of a YUY2 surface (each then blitted whole into a target), "
   "against the Rec. 601 limited-range conversion",
   "two codes per channel (the conversion's single-precision arithmetic), every target",
   "qel.shim.enableVideoBlitter=TRUE", {kImage, kNv12Image, kNv12Image, kNv12Image}, Stream, Check};
