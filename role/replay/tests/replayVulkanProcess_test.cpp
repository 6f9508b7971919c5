// The peer's data path through the real program on lavapipe, under the
// validation layer: a 64 x 64 A8R8G8B8 image uploaded by each upload command
// comes back byte for byte in the data channel, by SandboxDownloadEntireImage,
// by SandboxDownloadPartialImage and by an async readback (the Vulkan
// renderer has QEL capability 9), once the guest fence after them passed.
// (The multisample transfers draw through shaders and pipelines that the
// renderer does not have yet, so zeros come back: the multisample round
// trips run on the in-memory renderer only.) BasicColorFill (control 26) on
// a surface that is no render target takes the layer's software fill through
// the renderer's map and unmap: the image read back by a download and by an
// async readback equals the uploaded image with the clipped rectangles filled
// by the CPU image engine. An upload one byte short in the same stream is
// refused and changes nothing. Colour fills of A8R8G8B8, B8G8R8A8 and
// R8G8B8A8 surfaces give the same texels whether the surface is a render
// target (a clear on the GPU) or not (the software fill): the colour reads as
// A8R8G8B8 on both. ApplyColorKey (control 29) reads its images, point and
// rectangle in the guest's order and gives the CPU reference's texels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "public/replayWire.h"
#include "renderers/vulkan/testsupport/vkrChildEnv.h"
#include "role/replay/tests/colorKeyCase.h"
#include "tools/testpeer/testPeerSession.h"

#ifndef CORVEL_BINARY
#error "CORVEL_BINARY names the program under test"
#endif

namespace {

constexpr uint32_t kSide = 64, kPitch = kSide * 4, kBytes = kPitch * kSide;
constexpr uint32_t kFmtA8R8G8B8 = 2;
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSourceAt = 60 * kMiB;  // data of the data-buffer upload

uint64_t Handle(uint64_t at) { return at << 8 | QELSANDBOX_BUFFER_DATA_CHANNEL; }

template <typename T> void Control(TestPeer *p, uint32_t index, const T &body, const std::vector<uint8_t> &trailing = {})
{
   std::vector<uint8_t> b(8 + sizeof(T));
   ReplayCmdHeader h{0, index};
   memcpy(b.data(), &h, 8);
   memcpy(b.data() + 8, &body, sizeof(T));
   b.insert(b.end(), trailing.begin(), trailing.end());
   ASSERT_TRUE(TestPeer_AppendBytes(p, b.data(), b.size()));
}

std::vector<uint8_t> Pattern(uint8_t seed)
{
   std::vector<uint8_t> b(kBytes);
   for (uint32_t i = 0; i < kBytes; i++) {
      b[i] = uint8_t(seed + i * 3 + (i >> 8) * 5);
   }
   return b;
}

// Packed rows at a wider pitch, the padding 0xAB.
std::vector<uint8_t> Pitched(const std::vector<uint8_t> &packed, uint32_t pitch)
{
   std::vector<uint8_t> out;
   for (uint32_t row = 0; row < kSide; row++) {
      out.insert(out.end(), packed.begin() + row * kPitch, packed.begin() + (row + 1) * kPitch);
      out.insert(out.end(), pitch - kPitch, 0xAB);
   }
   return out;
}

std::string Slurp(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// The child's environment for lavapipe under the validation layer, whose
// errors go to a log file; undone when it goes.
struct LavapipeChild {
   std::string dir, log;
   LavapipeChild()
   {
      char tmpl[] = "/tmp/replayVulkanXXXXXX";
      dir = mkdtemp(tmpl);
      log = dir + "/validation.log";
      std::ofstream(dir + "/vk_layer_settings.txt") << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                                                      << "khronos_validation.report_flags = error\n"
                                                      << "khronos_validation.log_filename = " << log << "\n";
      setenv("VK_LAYER_SETTINGS_PATH", dir.c_str(), 1);
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      VKRTest_PrepareChildEnvironment();
   }
   ~LavapipeChild()
   {
      unsetenv("VK_LAYER_SETTINGS_PATH");
      std::filesystem::remove_all(dir);
   }
   static TestPeerOptions Options()
   {
      TestPeerOptions o;
      o.settings["qel.vk.forceDevice"] = "llvmpipe";
      o.settings["qel.vk.validate"] = "TRUE";
      return o;
   }
};

// Runs the program on lavapipe: at stage 2 `write` puts its commands into the
// ring (it is given the data channel), then the guest fence `fence` goes out
// with a wake-up; the session ends once the fence passed.
void RunStream(Session &s, uint64_t fence, const std::function<void(TestPeer *, uint8_t *)> &write)
{
   bool written = false;
   RunSession(CORVEL_BINARY, s, LavapipeChild::Options(), [&](Session &ss) {
      if (!Stage2(ss)) {
         return false;
      }
      TestPeer *p = ss.peer;
      if (written) {
         return QELSandbox_Load(TestPeer_Header(p)->fence[1]) == fence;
      }
      write(p, TestPeer_Region(p) + kSbxFixedAreaSize);
      Control(p, REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody{uint32_t(fence)});
      TestPeer_Signal(p, QELSANDBOX_PEER_WAKEUP);
      written = true;
      return false;
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->fence[1], fence) << s.Dump();
}

// Reports the first 4-byte texel of a side x side image that differs.
void ExpectTexels(const uint8_t *got, const std::vector<uint8_t> &want, uint32_t side)
{
   for (uint32_t i = 0; i < want.size(); i += 4) {
      if (memcmp(got + i, want.data() + i, 4) != 0) {
         ADD_FAILURE() << "first texel off: (" << (i / 4) % side << ", " << (i / 4) / side << ")";
         return;
      }
   }
}

struct RoundTrip {
   const char *name;
   std::vector<uint8_t> image;
   uint64_t at;  // where its download lands in the data channel
};

TEST(ReplayVulkanProcess, EveryUploadComesBackByteForByteOnLavapipe)
{
   LavapipeChild child;

   std::vector<RoundTrip> trips = {
      {"UploadEntireImage", Pattern(1), 1 * kMiB},     {"UploadImage, pitch 0", Pattern(2), 2 * kMiB},
      {"UploadImage, padded pitch", Pattern(3), 3 * kMiB}, {"UploadImage2", Pattern(4), 4 * kMiB},
      {"UploadImage3", Pattern(5), 5 * kMiB},          {"SandboxUploadPartialImage", Pattern(6), 6 * kMiB},
   };
   constexpr uint64_t kPartialAt = 7 * kMiB, kReadbackAt = 8 * kMiB;
   constexpr uint32_t kPartialPitch = 100;  // a 16 x 8 box from (8, 4)
   Session s;
   RunStream(s, 5, [&](TestPeer *p, uint8_t *data) {
      for (uint64_t at = 1; at <= 8; at++) {
         memset(data + at * kMiB, 0xEE, kBytes + 1);
      }
      const uint32_t svga[] = {1267, 14, 1, 0, 0, kFmtA8R8G8B8, 1, 0, 0, 0, 0, kSide, kSide, 1, 1, 0};
      EXPECT_TRUE(TestPeer_AppendBytes(p, svga, sizeof svga));
      auto download = [&](uint64_t at) {
         Control(p, REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, ReplaySandboxDownloadEntireImage{1, 0, 0, Handle(at), 0});
      };
      Control(p, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{1, 0, 0, kBytes}, trips[0].image);
      download(trips[0].at);
      Control(p, REPLAY_CONTROL_UPLOAD_IMAGE,
              ReplayUploadImage{1, 0, 0, 0, {0, 0, 0, kSide, kSide, 1, 0, 0, 0}, 0, kBytes}, trips[1].image);
      download(trips[1].at);
      std::vector<uint8_t> padded = Pitched(trips[2].image, kPitch + 16);
      Control(p, REPLAY_CONTROL_UPLOAD_IMAGE,
              ReplayUploadImage{1, 0, 0, 2, {0, 0, 0, kSide, kSide, 1, 0, 0, 0}, kPitch + 16, uint32_t(padded.size())},
              padded);
      download(trips[2].at);
      Control(p, REPLAY_CONTROL_UPLOAD_IMAGE2, ReplayUploadImage2{1, 0, 0, 0, {}, {0, 0, 0, kSide, kSide, 1}, kPitch, kBytes},
              trips[3].image);
      download(trips[3].at);
      Control(p, REPLAY_CONTROL_UPLOAD_IMAGE3,
              ReplayUploadImage3{1, 0, 0, 1, {0, 0, 0, kSide, kSide, 1}, kFmtA8R8G8B8, kPitch, kBytes}, trips[4].image);
      download(trips[4].at);
      std::vector<uint8_t> wide = Pitched(trips[5].image, kPitch + 128);
      memcpy(data + kSourceAt, wide.data(), wide.size());
      Control(p, REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE,
              ReplaySandboxUploadPartialImage{1, 0, 0, 0, {0, 0, 0, kSide, kSide, 1}, kFmtA8R8G8B8, kPitch + 128,
                                              uint32_t(wide.size()), uint32_t(wide.size()), Handle(kSourceAt)});
      download(trips[5].at);
      Control(p, REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE,
              ReplaySandboxDownloadPartialImage{1, 0, 0, Handle(kPartialAt), 7 * kPartialPitch + 64, {8, 4, 0, 16, 8, 1},
                                                kPartialPitch});
      Control(p, REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0});
      Control(p, REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, ReplaySandboxAsyncReadback{0, 1, Handle(kReadbackAt), kBytes});
   });
   EXPECT_TRUE(s.Has("Vulkan Renderer: Using device 0 of 1")) << s.Dump();
   EXPECT_TRUE(s.Has("Vulkan Renderer: Validation Layer is enabled.")) << s.Dump();
   const uint8_t *data = TestPeer_Region(s.peer) + kSbxFixedAreaSize;
   for (const RoundTrip &t : trips) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(std::vector<uint8_t>(data + t.at, data + t.at + kBytes), t.image);
      EXPECT_EQ(data[t.at + kBytes], 0xEE);
   }
   const std::vector<uint8_t> &last = trips[5].image;
   for (uint32_t row = 0; row < 8; row++) {
      EXPECT_EQ(0, memcmp(data + kPartialAt + row * kPartialPitch, &last[(4 + row) * kPitch + 8 * 4], 64)) << row;
   }
   EXPECT_EQ(data[kPartialAt + 64], 0xEE) << "the pitch's padding stays";
   EXPECT_EQ(std::vector<uint8_t>(data + kReadbackAt, data + kReadbackAt + kBytes), last) << "the async readback";
   EXPECT_EQ(Slurp(child.log), "") << "validation errors";
}

struct FillCase {
   const char *what;
   uint32_t color;
   ReplayRect rect;
};

// The image with each rectangle, clipped to it, filled with its colour by the
// CPU image engine.
std::vector<uint8_t> FilledReference(std::vector<uint8_t> image, const std::vector<FillCase> &fills)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(kFmtA8R8G8B8);
   SVGA3dBltImage img{kFmtA8R8G8B8, kSide, kSide, 1, kPitch, kBytes, image.data()};
   for (const FillCase &f : fills) {
      uint64_t x1 = std::min<uint64_t>(uint64_t(f.rect.x) + f.rect.w, kSide);
      uint64_t y1 = std::min<uint64_t>(uint64_t(f.rect.y) + f.rect.h, kSide);
      if (f.rect.x >= x1 || f.rect.y >= y1) {
         continue;
      }
      SDraw_FillRect(&img, f.rect.x, f.rect.y, 0, uint32_t(x1 - f.rect.x), uint32_t(y1 - f.rect.y),
                     SDraw_GetRaw(&f.color, desc));
   }
   return image;
}

TEST(ReplayVulkanProcess, ColorFillOfANonRenderTargetMatchesTheCpuFillOnLavapipe)
{
   LavapipeChild child;

   const std::vector<FillCase> fills = {
      {"inside", 0x80FF4020u, {8, 4, 16, 8}},
      {"across the right and bottom edges", 0xFF00FF00u, {50, 56, 100, 100}},
      {"one column at the right edge", 0x12345678u, {63, 0, 1, 64}},
      {"beyond the image", 0xFFFFFFFFu, {64, 10, 5, 5}},
      {"empty width", 0xFFFFFFFFu, {10, 10, 0, 5}},
      {"empty height", 0xFFFFFFFFu, {10, 10, 5, 0}},
      {"far outside, its end wrapping in 32 bits", 0xFFFFFFFFu, {0xFFFFFFF0u, 0, 0x20, 4}},
   };
   const std::vector<uint8_t> image = Pattern(9);
   const std::vector<uint8_t> reference = FilledReference(image, fills);
   ASSERT_NE(reference, image);
   constexpr uint64_t kDownloadAt = 1 * kMiB, kReadbackAt = 2 * kMiB;
   Session s;
   RunStream(s, 6, [&](TestPeer *p, uint8_t *data) {
      for (uint64_t at : {kDownloadAt, kReadbackAt}) {
         memset(data + at, 0xEE, kBytes + 1);
      }
      // Surface 1: flags 0, no render target.
      const uint32_t svga[] = {1267, 14, 1, 0, 0, kFmtA8R8G8B8, 1, 0, 0, 0, 0, kSide, kSide, 1, 1, 0};
      EXPECT_TRUE(TestPeer_AppendBytes(p, svga, sizeof svga));
      Control(p, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{1, 0, 0, kBytes}, image);
      // An upload of other bytes one byte short: refused, its data skipped,
      // the stream goes on and the image keeps the whole upload's bytes.
      std::vector<uint8_t> shortUpload = Pattern(77);
      shortUpload.pop_back();
      Control(p, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{1, 0, 0, kBytes - 1}, shortUpload);
      for (const FillCase &f : fills) {
         Control(p, REPLAY_CONTROL_BASIC_COLOR_FILL, ReplayBasicColorFill{{1, 0, 0}, f.color, f.rect});
      }
      Control(p, REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
              ReplaySandboxDownloadEntireImage{1, 0, 0, Handle(kDownloadAt), 0});
      Control(p, REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0});
      Control(p, REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, ReplaySandboxAsyncReadback{0, 1, Handle(kReadbackAt), kBytes});
   });
   EXPECT_TRUE(s.Has("Vulkan Renderer: Using device 0 of 1")) << s.Dump();
   const uint8_t *data = TestPeer_Region(s.peer) + kSbxFixedAreaSize;
   for (uint64_t at : {kDownloadAt, kReadbackAt}) {
      SCOPED_TRACE(at == kDownloadAt ? "download" : "async readback");
      ExpectTexels(data + at, reference, kSide);
      EXPECT_EQ(data[at + kBytes], 0xEE);
   }
   EXPECT_EQ(Slurp(child.log), "") << "validation errors";
}

// Surface flags of the guest: shader resource and render target bindings.
constexpr uint32_t kBindShaderResourceAndRenderTarget = (1u << 23) | (1u << 24);

void DefineSurface(TestPeer *p, uint32_t sid, uint32_t flags, uint32_t format, uint32_t side)
{
   const uint32_t svga[] = {1267, 14, sid, flags, 0, format, 1, 0, 0, 0, 0, side, side, 1, 1, 0};
   EXPECT_TRUE(TestPeer_AppendBytes(p, svga, sizeof svga));
}

template <typename T> std::vector<uint8_t> Bytes(const std::vector<T> &v)
{
   std::vector<uint8_t> b(v.size() * sizeof(T));
   memcpy(b.data(), v.data(), b.size());
   return b;
}

TEST(ReplayVulkanProcess, ColorFillsOfRenderTargetsAndOfOtherSurfacesAgreeOnLavapipe)
{
   // Each format twice: bound as a render target (the fill is a clear on the
   // GPU) and not (the layer's software fill over the renderer's map). The
   // colour is A8R8G8B8 on both; the CPU image engine writes the reference.
   constexpr uint32_t kFillSide = 16, kFillBytes = kFillSide * kFillSide * 4;
   const uint32_t formats[] = {SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UNORM};
   const std::vector<FillCase> fills = {
      {"inside", 0x80FF4020u, {2, 3, 5, 4}},
      {"across the right and bottom edges", 0xFF00FF80u, {12, 13, 100, 100}},
      {"beyond the image", 0xFFFFFFFFu, {16, 2, 4, 4}},
      {"empty width", 0xFFFFFFFFu, {4, 4, 0, 4}},
   };
   struct Surface {
      uint32_t sid, format, flags;
      std::vector<uint8_t> image, reference;
      uint64_t at;
   };
   std::vector<Surface> surfaces;
   for (uint32_t f : formats) {
      for (uint32_t flags : {kBindShaderResourceAndRenderTarget, 0u}) {
         Surface sf{uint32_t(surfaces.size() + 1), f, flags, {}, {}, (surfaces.size() + 1) * kMiB};
         sf.image.resize(kFillBytes);
         for (uint32_t i = 0; i < kFillBytes; i++) {
            sf.image[i] = uint8_t(i * 7 + sf.sid);
         }
         std::vector<uint8_t> ref = sf.image;
         const SVGA3dFormatDesc *argb = SVGA3dSurface_LookupDesc(kFmtA8R8G8B8);
         SVGA3dBltImage img{f, kFillSide, kFillSide, 1, kFillSide * 4, kFillBytes, ref.data()};
         for (const FillCase &c : fills) {
            uint64_t x1 = std::min<uint64_t>(uint64_t(c.rect.x) + c.rect.w, kFillSide);
            uint64_t y1 = std::min<uint64_t>(uint64_t(c.rect.y) + c.rect.h, kFillSide);
            if (c.rect.x < x1 && c.rect.y < y1) {
               SDraw_FillRect(&img, c.rect.x, c.rect.y, 0, uint32_t(x1 - c.rect.x), uint32_t(y1 - c.rect.y),
                              SDraw_GetRaw(&c.color, argb));
            }
         }
         sf.reference = ref;
         surfaces.push_back(sf);
      }
   }
   LavapipeChild child;
   Session s;
   RunStream(s, 7, [&](TestPeer *p, uint8_t *data) {
      for (const Surface &sf : surfaces) {
         memset(data + sf.at, 0xEE, kFillBytes + 1);
         DefineSurface(p, sf.sid, sf.flags, sf.format, kFillSide);
         Control(p, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{sf.sid, 0, 0, kFillBytes}, sf.image);
         for (const FillCase &c : fills) {
            Control(p, REPLAY_CONTROL_BASIC_COLOR_FILL, ReplayBasicColorFill{{sf.sid, 0, 0}, c.color, c.rect});
         }
         Control(p, REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
                 ReplaySandboxDownloadEntireImage{sf.sid, 0, 0, Handle(sf.at), 0});
      }
   });
   const uint8_t *data = TestPeer_Region(s.peer) + kSbxFixedAreaSize;
   for (const Surface &sf : surfaces) {
      SCOPED_TRACE(std::string("format ") + std::to_string(sf.format) + (sf.flags != 0 ? ", render target" : ", no render target"));
      ExpectTexels(data + sf.at, sf.reference, kFillSide);
      EXPECT_EQ(data[sf.at + kFillBytes], 0xEE);
   }
   EXPECT_EQ(Slurp(child.log), "") << "validation errors";
}

TEST(ReplayVulkanProcess, ColorKeyFollowsTheGuestsArgumentOrderOnLavapipe)
{
   namespace ck = colorkeycase;
   constexpr uint32_t kKeyBytes = ck::kSide * ck::kSide * 4;
   constexpr uint64_t kDownloadAt = 1 * kMiB;
   const std::vector<uint32_t> dst = ck::Image(1), key = ck::Key(), src = ck::Image(2);
   const std::vector<uint32_t> want = ck::Reference(dst, key, src);
   ASSERT_NE(want, dst);
   LavapipeChild child;
   Session s;
   RunStream(s, 8, [&](TestPeer *p, uint8_t *data) {
      memset(data + kDownloadAt, 0xEE, kKeyBytes + 1);
      const std::vector<uint32_t> *images[3] = {&dst, &key, &src};
      for (uint32_t sid = 1; sid <= 3; sid++) {
         DefineSurface(p, sid, kBindShaderResourceAndRenderTarget, kFmtA8R8G8B8, ck::kSide);
         Control(p, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{sid, 0, 0, kKeyBytes},
                 Bytes(*images[sid - 1]));
      }
      Control(p, REPLAY_CONTROL_APPLY_COLOR_KEY, ck::Body(1, 2, 3));
      Control(p, REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
              ReplaySandboxDownloadEntireImage{1, 0, 0, Handle(kDownloadAt), 0});
   });
   const uint8_t *data = TestPeer_Region(s.peer) + kSbxFixedAreaSize + kDownloadAt;
   std::vector<uint32_t> got(ck::kSide * ck::kSide);
   memcpy(got.data(), data, kKeyBytes);
   EXPECT_EQ(got, want);
   EXPECT_EQ(data[kKeyBytes], 0xEE);
   EXPECT_EQ(Slurp(child.log), "") << "validation errors";
}

}  // namespace
