// ms-transfer: a 4x multisampled surface filled through the peer's
// multisample upload (each sample its own image, one after the other),
// downloaded again through the multisample download, and resolved into a
// single-sample surface that is downloaded too. The multisample download
// is the uploaded bytes; the resolve is the mean of the four samples.
#include <algorithm>

#include "lib/svga/svga3dFormatTable.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kSamples = 4, kImage = N * N * 4;
constexpr uint32_t kSurface = 10, kResolved = 11;

// Sample s of texel (x, y): red 3x + s, green 4y, blue 64 s + (x ^ y) % 16, alpha 255 - 8 s.
std::vector<uint8_t> Samples()
{
   std::vector<uint8_t> d(kImage * kSamples);
   for (uint32_t s = 0; s < kSamples; s++) {
      for (uint32_t y = 0; y < N; y++) {
         for (uint32_t x = 0; x < N; x++) {
            uint8_t *p = &d[s * kImage + (y * N + x) * 4];
            p[0] = uint8_t(3 * x + s);
            p[1] = uint8_t(4 * y);
            p[2] = uint8_t(64 * s + (x ^ y) % 16);
            p[3] = uint8_t(255 - 8 * s);
         }
      }
   }
   return d;
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kSurface, kTestPeerFlagRenderTarget | kTestPeerFlagShaderResource, SVGA3D_R8G8B8A8_UNORM, N, N, 1,
             1, kSamples, kTestPeerFlagHighMultisample);
   b.Surface(kResolved, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   const std::vector<uint8_t> data = Samples();
   b.Control(REPLAY_CONTROL_UPLOAD_IMAGE_MS,
             TestPeerBuild_Fixed(ReplayUploadImageMS{kSurface, 0, 0, N * 4, static_cast<uint32_t>(data.size())}, data));
   b.Cmd(SVGA_3D_CMD_DX_RESOLVE_COPY, {kResolved, 0, kSurface, 0, SVGA3D_R8G8B8A8_UNORM});
   b.Finish([&] {
      ReplaySandboxDownloadImageMS d{kSurface, 0, 0, handles[0], 0};
      b.Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS, TestPeerBuild_Fixed(d));
      b.Download(kResolved, handles[1], kImage);
   });
   return b.out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   const std::vector<uint8_t> data = Samples();
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(kImage)};
   for (uint32_t i = 0; i < kImage; i++) {
      uint32_t sum = 0;
      for (uint32_t s = 0; s < kSamples; s++) {
         sum += data[s * kImage + i];
      }
      ref.rgba[i] = TestPeerScene_Unorm8(sum / (255.0f * kSamples));
   }
   const TestPeerSceneImage image{N, N, {downloads[1].begin(), downloads[1].end()}};
   TestPeerScene_CompareRGBA8(image, ref, 1, nullptr, out);
   if (!std::equal(data.begin(), data.end(), downloads[0].begin())) {
      size_t at = 0;
      while (data[at] == downloads[0][at]) {
         at++;
      }
      out->matched = false;
      out->detail += (out->detail.empty() ? "" : "; ") + std::string("the multisample download differs from the upload at byte ") +
                     std::to_string(at) + " (sample " + std::to_string(at / kImage) + ")";
   }
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneMsTransfer = {
   "ms-transfer",
   "a 4x multisampled surface uploaded sample by sample through the peer's multisample upload, "
   "downloaded through the multisample download and resolved (shown: the resolve)",
   "multisample download byte for byte; resolve one code per channel of the samples' mean", nullptr,
   {kImage * kSamples, kImage}, Stream, Check};
