// video: whole-image video blits from a 64x64 YUY2 surface into the shown
// 64x64 A8R8G8B8 target and from a 16x16 NV12 surface into a second
// A8R8G8B8 target, then a video box clear of a corner of the shown target.
// The reference converts each pixel's Y, U, V with the Rec. 601
// limited-range matrix: R = a (Y - 16) + b (V - 128), G = a (Y - 16) -
// c (U - 128) - d (V - 128), B = a (Y - 16) + e (U - 128) with a 1.16436303,
// b 1.59602702, c 0.391761988, d 0.812968016, e 2.01723194. YUY2
// samples are the same along each row of pixel pairs and NV12 chroma is
// one pair, so the filter reproduces the texels.
//
// A device without YCbCr conversion (lavapipe) keeps YUV surfaces as RGBA
// converted at upload: a whole-image blit copies that. Blits of part of a
// YUV surface, which sample it through the conversion shader, and video
// clears of a YUV surface are not shown here: on such a device they read
// and write plane views that have no Vulkan object.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "lib/svga/svga3dFormatTable.h"
#include "public/svga3dVideoBlt.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kImage = N * N * 4;
constexpr uint32_t kCmdClearVideoBox = 1294, kCmdVideoBlt = 1295;
constexpr uint32_t kTarget = 10, kYuy2 = 11, kNv12 = 12, kNv12Target = 13;
constexpr uint32_t kNv12Image = 16 * 16 * 4;
constexpr uint32_t kYuy2W = 64, kYuy2H = 64, kNv12W = 16, kNv12H = 16;
constexpr float kBackground[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr uint32_t kTargetClear = 0xFF336699;  // A8R8G8B8

struct Yuv {
   uint8_t y, u, v;
};
// YUY2 row r: pixel pairs Y0 U Y1 V, the same along the row.
Yuv Yuy2At(uint32_t x, uint32_t r)
{
   r %= 16;
   const uint8_t y0 = uint8_t(40 + 10 * r), y1 = uint8_t(200 - 8 * r);
   return {x % 2 == 0 ? y0 : y1, uint8_t(90 + 5 * r), uint8_t(170 - 6 * r)};
}
// NV12: luma rising in x and y, chroma one pair.
Yuv Nv12At(uint32_t x, uint32_t y) { return {uint8_t(20 + 13 * x - y), 100, 180}; }

std::vector<uint8_t> Yuy2Bytes()
{
   std::vector<uint8_t> d;
   for (uint32_t r = 0; r < kYuy2H; r++) {
      for (uint32_t x = 0; x < kYuy2W; x += 2) {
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
   b.Upload(kYuy2, Yuy2Bytes());
   b.Upload(kNv12, Nv12Bytes());
   Blit(&b, kTarget, kYuy2, 0, Rect(0, 0, kYuy2W, kYuy2H), Rect(0, 0, N, N), Rect(0, 0, N, N));
   Blit(&b, kNv12Target, kNv12, 0, Rect(0, 0, kNv12W, kNv12H), Rect(0, 0, 16, 16), Rect(0, 0, 16, 16));
   Clear(&b, kTarget, {48, 48, 16, 16}, kTargetClear);
   b.Finish([&] {
      b.Download(kTarget, handles[0], kImage);
      b.Download(kNv12Target, handles[1], kNv12Image);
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
   // The NV12 blit: its first mismatch joins the detail.
   for (uint32_t i = 0; i < kNv12W * kNv12H; i++) {
      const uint32_t x = i % kNv12W, y = i / kNv12W;
      float c[4];
      Rgb(Nv12At(x, y), c);
      const uint8_t *p = &downloads[1][i * 4];
      const uint8_t got[4] = {p[2], p[1], p[0], p[3]};
      for (int k = 0; k < 4; k++) {
         const int want = TestPeerScene_Unorm8(c[k]);
         if (std::abs(int(got[k]) - want) > 2) {
            out->matched = false;
            out->detail += (out->detail.empty() ? "" : "; ") + std::string("the NV12 blit's pixel (") +
                           std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(k) + " is " +
                           std::to_string(got[k]) + ", the reference " + std::to_string(want);
            return;
         }
      }
   }
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneVideo = {
   "video",
   "whole-image video blits from a YUY2 surface (shown) and an NV12 surface into A8R8G8B8 targets against the "
   "Rec. 601 limited-range conversion, and a video box clear of the shown target (partial YUV blits and YUV clears "
   "are not shown: lavapipe stores YUV surfaces as RGBA)",
   "two codes per channel (the conversion's single-precision arithmetic), both targets", "qel.shim.enableVideoBlitter=TRUE",
   {kImage, kNv12Image}, Stream, Check};
