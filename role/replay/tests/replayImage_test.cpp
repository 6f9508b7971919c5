// The image upload and download commands: round trips through the ring and
// data buffers on the in-memory renderer, the flags and sizes the render ops
// see (on the spy), the stops, and a table of malformed commands.
#include <cstring>
#include <functional>
#include <string>

#include "main/qelMemMgr.h"
#include "renderers/testsupport/memRenderer.h"
#include "role/replay/tests/replayDXFixture.h"

namespace {

constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t R = REPLAY_STATUS_UNSUPPORTED;
constexpr uint32_t kFmtX8R8G8B8 = 1;
constexpr uint32_t kFmtNV12 = 44;

template <typename T> std::vector<uint8_t> Raw(const T &v) { return ReplayTest_Raw(v); }

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
   std::vector<uint8_t> b(n);
   for (size_t i = 0; i < n; i++) {
      // The i >> 8 term keeps bytes 256 apart different: 256 * 7 is 0 modulo 256, so without it
      // the pattern would repeat and a row taken from the wrong place could go unseen.
      b[i] = uint8_t(seed + i * 7 + (i >> 8));
   }
   return b;
}

// The data buffer that handles point into, and the list of (offset, size) ranges the commands
// asked to resolve in it. Both belong to the shared fixture, so tests clear them when they need a
// fresh count.
std::vector<uint8_t> &gData = gReplayTestChannel;
std::vector<std::pair<uint64_t, uint64_t>> &gAsked = gReplayTestAsked;

ReplayFenceHooks DataHooks(void)
{
   // Only the resolver does work here, turning a handle into a place in gData; the other hooks are
   // empty.
   return ReplayFenceHooks{[](uint32_t, uint64_t) {}, [](uint32_t) {}, [] {}, &ReplayTest_ResolveChannel};
}

// Surfaces of every test: 1 a 16x8 A8R8G8B8 image of 2 faces and 2 mips,
// 2 a 16x16 NV12 image, 3 a 4x4 A8R8G8B8 render target of two samples.
class ReplayImageBase : public ReplayDXTest {
protected:
   void DefineAll()
   {
      // Sizes the tests rely on: surface 1 has 16 * 8 * 4 = 512 bytes in mip 0 and 128 in mip 1,
      // surface 2 has 256 + 128 = 384, and surface 3 has 64 for each sample, 128 in all.
      ASSERT_EQ(DefineSurface(1, 16, 8, kFmtRGBA8, 0, 0, 2, 2), H);
      ASSERT_EQ(DefineSurface(2, 16, 16, kFmtNV12), H);
      ASSERT_EQ(Cmd(1267, {3, 1u << 24 | 1u << 23, 1, kFmtRGBA8, 1, 2, 0, 0, 0, 4, 4, 1, 1, 0}), H);
      ReplayTest_ResetChannel();
      ReplayFence_SetHooks(DataHooks());
   }
   // Gives the renderer's own handle, for looking at an image behind the commands' back. The
   // surface must exist, as the lookup is dereferenced unchecked.
   uint32_t Rsid(uint32_t sid) { return uint32_t(QSVGASurface_Lookup(sid)->rendererHandle); }
   // The header carries the control's index, so the trailing bytes are announced only by a field
   // in the body. A handler has to consume them itself.
   void PutControl(uint32_t index, const std::vector<uint8_t> &body, const std::vector<uint8_t> &trailing = {})
   {
      ring.PutCommand(kReplayControlCmdId, index, body);
      if (!trailing.empty()) {
         ring.Put(trailing.data(), trailing.size());
      }
   }
   uint64_t Error() { return ReplayTest_Counter("ReplayFifo_Error"); }
};

class ReplayImageTest : public ReplayImageBase {
protected:
   void SetUp() override
   {
      // Does not call the base SetUp: the in-memory renderer is installed here in place of the
      // spy, so that bytes really move. The table goes in before the caps are cached and the
      // replay started, as both come after the choice of renderer.
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      QELRenderOps_SetOps(mem.Table());
      QELRenderOps_CacheQELCaps();
      StartReplay(ReplayTest_DXCaps(), true);
      DefineAll();
   }
   void TearDown() override
   {
      // Checked after every test, so a call the renderer objects to fails the test even when the
      // bytes came out right.
      EXPECT_EQ(mem.badCalls, 0u) << mem.firstBadCall;
      ReplayDXTest::TearDown();
   }
   // Downloads to the start of gData, which must be larger than the image: the byte just past it
   // is checked against the 0xEE fill. A nonzero ms picks the multisample command, which returns
   // all samples one after the other.
   std::vector<uint8_t> Downloaded(uint32_t sid, uint32_t face, uint32_t mip, uint32_t bytes, uint32_t ms = 0)
   {
      std::fill(gData.begin(), gData.end(), 0xEE);
      if (ms) {
         ReplaySandboxDownloadImageMS b{sid, face, mip, ReplayTest_Handle(0), 0};
         EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS, b), H);
      } else {
         // The last field says 1 byte, yet the whole image comes back, because the size is taken
         // from the surface.
         ReplaySandboxDownloadEntireImage b{sid, face, mip, ReplayTest_Handle(0), 1};
         EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, b), H);
      }
      EXPECT_EQ(gData[bytes], 0xEE) << "no byte past the image";
      return std::vector<uint8_t>(gData.begin(), gData.begin() + bytes);
   }
   MemRenderer mem;
};

// Rows of w bytes at a pitch, padding bytes 0xAB.
std::vector<uint8_t> Pitched(const std::vector<uint8_t> &packed, uint32_t w, uint32_t pitch)
{
   std::vector<uint8_t> out;
   // The packed size must be a multiple of w, and pitch at least w, or pitch - w would wrap. The
   // last row is padded too, so 8 rows at pitch 80 give 640 bytes.
   for (size_t at = 0; at < packed.size(); at += w) {
      out.insert(out.end(), packed.begin() + at, packed.begin() + at + w);
      out.insert(out.end(), pitch - w, 0xAB);
   }
   return out;
}

TEST_F(ReplayImageTest, UploadedBytesComeBackByEveryCommand)
{
   // Face 1, mip 0 of surface 1: 16 x 8 texels, 64-byte rows.
   const std::vector<uint8_t> image = Pattern(512, 3);
   struct Case {
      const char *name;
      std::function<void()> upload;
   };
   const Case cases[] = {
      {"UploadEntireImage", [&] {
          EXPECT_EQ(Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{1, 1, 0, 512}, image), H);
       }},
      {"UploadImage pitch 0", [&] {
          // Pitch 0 stands for tightly packed rows, here 16 * 4 = 64 bytes.
          ReplayUploadImage b{1, 1, 0, 0, {0, 0, 0, 16, 8, 1, 0, 0, 0}, 0, 512};
          EXPECT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE, b, image), H);
       }},
      {"UploadImage padded pitch, more data than needed", [&] {
          ReplayUploadImage b{1, 1, 0, 0, {0, 0, 0, 16, 8, 1, 0, 0, 0}, 80, 700};
          std::vector<uint8_t> d = Pitched(image, 64, 80);
          // 8 rows at 80 bytes need 640; the 60 bytes of 0x11 behind them are sent as well and
          // must not reach the image.
          d.resize(700, 0x11);
          EXPECT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE, b, d), H);
       }},
      {"UploadImage2", [&] {
          ReplayUploadImage2 b{1, 1, 0, 0, {}, {0, 0, 0, 16, 8, 1}, 64, 512};
          EXPECT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE2, b, image), H);
       }},
      {"UploadImage3 from another format", [&] {
          // The format given is that of the source data. It also has 4 bytes a texel, so the bytes
          // are expected back unchanged.
          ReplayUploadImage3 b{1, 1, 0, 0, {0, 0, 0, 16, 8, 1}, kFmtX8R8G8B8, 64, 512};
          EXPECT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE3, b, image), H);
       }},
      {"SandboxUploadPartialImage", [&] {
          std::vector<uint8_t> d = Pitched(image, 64, 96);
          // The data lies in the buffer at 4096, where the handle points, and not in the ring: 8
          // rows of 96 bytes are the 768 in the body.
          std::copy(d.begin(), d.end(), gData.begin() + 4096);
          ReplaySandboxUploadPartialImage b{1, 1, 0, 0, {0, 0, 0, 16, 8, 1}, kFmtRGBA8, 96, 768, 768,
                                            ReplayTest_Handle(4096)};
          EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE, b), H);
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The image is zeroed first, or the bytes left by the case before would let an upload that
      // does nothing pass.
      ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{1, 1, 0, 512},
                        std::vector<uint8_t>(512, 0)),
                H);
      c.upload();
      EXPECT_EQ(Downloaded(1, 1, 0, 512), image);
      // Looks into the renderer directly as well, since an upload and a download that are wrong in
      // matching ways would cancel out.
      EXPECT_EQ(mem.Image(Rsid(1), 1, 0)->Bytes(), image);
   }
}

TEST_F(ReplayImageTest, PartialBoxesPlanarAndMultisampleRoundTrips)
{
   // A box of UploadImage's source origin lands at the box's destination.
   const std::vector<uint8_t> src = Pattern(16 * 4 * 4, 9);  // 16 x 4 source, 64-byte rows
   // The box puts 4 x 2 texels at (2, 1), taken from (8, 2) of the source: the first byte read is
   // 2 * 64 + 8 * 4 = 160.
   ReplayUploadImage up{1, 0, 0, 0, {2, 1, 0, 4, 2, 1, 8, 2, 0}, 64, uint32_t(src.size())};
   ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE, up, src), H);
   // SandboxDownloadPartialImage of the same box at a 20-byte pitch.
   ReplaySandboxDownloadPartialImage down{1, 0, 0, ReplayTest_Handle(64), 36, {2, 1, 0, 4, 2, 1}, 20};
   // Two rows at pitch 20 need only 20 + 16 = 36 bytes, because the last row has no padding behind
   // it.
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, down), H);
   for (uint32_t row = 0; row < 2; row++) {
      EXPECT_EQ(0, memcmp(&gData[64 + row * 20], &src[(2 + row) * 64 + 8 * 4], 16)) << row;
   }
   // The range resolved is exactly the 36 bytes needed, starting at the handle's offset.
   EXPECT_EQ(gAsked.back(), (std::pair<uint64_t, uint64_t>{64, 36}));

   // Mip 1 of face 0 (8 x 4) by UploadImage2's box.
   const std::vector<uint8_t> half = Pattern(2 * 3 * 4, 5);
   // The box is 2 x 3 texels at (5, 1), so its rows are 8 bytes and 24 in all. In the downloaded
   // mip, with 32-byte rows, they begin at (1 + row) * 32 + 20.
   ReplayUploadImage2 u2{1, 0, 1, 0, {}, {5, 1, 0, 2, 3, 1}, 8, 24};
   ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE2, u2, half), H);
   std::vector<uint8_t> mip1 = Downloaded(1, 0, 1, 128);
   for (uint32_t row = 0; row < 3; row++) {
      EXPECT_EQ(0, memcmp(&mip1[(1 + row) * 32 + 5 * 4], &half[row * 8], 8)) << row;
   }

   // NV12: the whole planar image (16 x 16 luma and 16 x 8 chroma bytes).
   const std::vector<uint8_t> nv12 = Pattern(384, 1);
   ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{2, 0, 0, 384}, nv12), H);
   EXPECT_EQ(Downloaded(2, 0, 0, 384), nv12);
   // An empty box of the planar image moves nothing.
   ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE2, ReplayUploadImage2{2, 0, 0, 0, {}, {0, 0, 0, 0, 0, 0}, 0, 0}), H);
   // Downloaded again to show that the accepted empty box left the earlier bytes alone.
   EXPECT_EQ(Downloaded(2, 0, 0, 384), nv12);

   // Two samples, each 4 x 4: from the ring at the natural pitch, then from a
   // data buffer at a padded pitch; SandboxDownloadImageMS gives both back.
   const std::vector<uint8_t> ms = Pattern(128, 77);
   ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE_MS, ReplayUploadImageMS{3, 0, 0, 16, 128}, ms), H);
   EXPECT_EQ(Downloaded(3, 0, 0, 128, 1), ms);
   // Sample 1 starts at byte 64, so the samples are stored whole, one behind the other, and not
   // interleaved.
   EXPECT_EQ(mem.Image(Rsid(3), 0, 0, 1)->Bytes(), std::vector<uint8_t>(ms.begin() + 64, ms.end()));
   const std::vector<uint8_t> ms2 = Pattern(128, 200);
   // Eight rows of 16 bytes, four for each sample, become 8 * 24 = 192 bytes. The padding must be
   // left out when the samples are stored.
   std::vector<uint8_t> padded = Pitched(ms2, 16, 24);
   std::copy(padded.begin(), padded.end(), gData.begin() + 8192);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_UPLOAD_IMAGE_MS,
                     ReplaySandboxUploadImageMS{3, 0, 0, 24, 192, ReplayTest_Handle(8192)}),
             H);
   EXPECT_EQ(Downloaded(3, 0, 0, 128, 1), ms2);
}

TEST_F(ReplayImageTest, DownloadEntireImageResolvesTheWholeImageWhateverThePeerSays)
{
   // The body claims 4 bytes for mip 1, which has 8 * 4 * 4 = 128. The range resolved must follow
   // the surface, or the download would run past what was checked.
   ReplaySandboxDownloadEntireImage b{1, 0, 1, ReplayTest_Handle(256), 4};
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, b), H);
   ASSERT_EQ(gAsked.size(), 1u);
   EXPECT_EQ(gAsked[0], (std::pair<uint64_t, uint64_t>{256, 128}));  // 8 x 4 texels
   // The multisample download: the base mip times the samples.
   gAsked.clear();
   ReplaySandboxDownloadImageMS m{3, 0, 0, ReplayTest_Handle(0), 0};
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS, m), H);
   // 4 * 4 * 4 = 64 bytes times two samples; this body has no size field to go by.
   EXPECT_EQ(gAsked.at(0).second, 128u);
}

TEST_F(ReplayImageTest, MemcopyMovesOverlappingRanges)
{
   for (uint32_t i = 0; i < 64; i++) {
      gData[i] = uint8_t(i);
   }
   // Copies 48 bytes from offset 0 to offset 16, so bytes 16 to 47 are both source and
   // destination. A plain forward copy would repeat the first 16 bytes instead of moving them all.
   ReplaySandboxMemcopyData b{ReplayTest_Handle(16), ReplayTest_Handle(0), 48};
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_MEMCOPY_DATA, b), H);
   for (uint32_t i = 0; i < 48; i++) {
      ASSERT_EQ(gData[16 + i], uint8_t(i));
   }
}

// Through the ring: each malformed command is refused, counted, writes
// nothing, consumes its trailing data, and the probe after it runs.
TEST_F(ReplayImageTest, MalformedCommandsAreRefusedAndTheRingGoesOn)
{
   struct Bad {
      const char *name;
      uint32_t index;
      std::vector<uint8_t> body;
      // Zero for the commands whose data lies in a buffer, as nothing follows their body in the
      // ring.
      uint32_t trailing;  // bytes the peer sends behind the body
   };
   const uint64_t h0 = ReplayTest_Handle(0);
   // Some cases aim at arithmetic. The source origin 0xFFFFFFF8 plus a width of 16 wraps to 8,
   // which looks harmless. A pitch of 0xFFFFFFF0 over 8 rows exceeds 32 bits, and 0x40000000 * 8
   // wraps to 0. Short cases miss by a single byte where they can, such as 511 of 512 or 63 of 64.
   // NV12 shares chroma between 2 x 2 texels, so a box starting at an odd x or y would cut a
   // block.
   const Bad cases[] = {
      {"entire: missing sid", 1, Raw(ReplayUploadEntireImage{9, 0, 0, 512}), 512},
      {"entire: face out", 1, Raw(ReplayUploadEntireImage{1, 2, 0, 512}), 512},
      {"entire: mip out", 1, Raw(ReplayUploadEntireImage{1, 0, 2, 512}), 512},
      {"entire: one byte short", 1, Raw(ReplayUploadEntireImage{1, 0, 0, 511}), 511},
      {"image: short", 4, Raw(ReplayUploadImage{1, 0, 0, 0, {0, 0, 0, 16, 8, 1, 0, 0, 0}, 0, 100}), 100},
      {"image: box outside the mip", 4, Raw(ReplayUploadImage{1, 0, 0, 0, {10, 0, 0, 16, 8, 1, 0, 0, 0}, 0, 512}),
       512},
      {"image: source origin wraps", 4,
       Raw(ReplayUploadImage{1, 0, 0, 0, {0, 0, 0, 16, 8, 1, 0xFFFFFFF8u, 0, 0}, 0, 64}), 64},
      {"image: saturated size", 4,
       Raw(ReplayUploadImage{1, 0, 0, 0, {0, 0, 0, 16, 8, 1, 0, 0, 0}, 0xFFFFFFF0u, 64}), 64},
      {"image2: mip out", 34, Raw(ReplayUploadImage2{1, 0, 5, 0, {}, {0, 0, 0, 1, 1, 1}, 4, 4}), 4},
      {"image3: format 0", 36, Raw(ReplayUploadImage3{1, 0, 0, 0, {0, 0, 0, 1, 1, 1}, 0, 4, 4}), 4},
      {"image3: format 154", 36, Raw(ReplayUploadImage3{1, 0, 0, 0, {0, 0, 0, 1, 1, 1}, 154, 4, 4}), 4},
      {"ms: missing sid", 23, Raw(ReplayUploadImageMS{9, 0, 0, 16, 128}), 128},
      {"ms: short", 23, Raw(ReplayUploadImageMS{3, 0, 0, 16, 127}), 127},
      {"sandbox ms: short", 74, Raw(ReplaySandboxUploadImageMS{3, 0, 0, 16, 127, h0}), 0},
      {"sandbox ms: face out", 74, Raw(ReplaySandboxUploadImageMS{3, 1, 0, 16, 128, h0}), 0},
      {"partial upload: format 0", 73,
       Raw(ReplaySandboxUploadPartialImage{1, 0, 0, 0, {0, 0, 0, 1, 1, 1}, 0, 4, 4, 4, h0}), 0},
      {"partial upload: short", 73,
       Raw(ReplaySandboxUploadPartialImage{1, 0, 0, 0, {0, 0, 0, 16, 8, 1}, kFmtRGBA8, 64, 512, 511, h0}), 0},
      {"partial upload: box outside", 73,
       Raw(ReplaySandboxUploadPartialImage{1, 0, 0, 0, {8, 0, 0, 16, 8, 1}, kFmtRGBA8, 64, 512, 512, h0}), 0},
      {"download entire: missing sid", 65, Raw(ReplaySandboxDownloadEntireImage{9, 0, 0, h0, 512}), 0},
      {"download entire: face out", 65, Raw(ReplaySandboxDownloadEntireImage{1, 7, 0, h0, 512}), 0},
      {"download ms: mip out", 67, Raw(ReplaySandboxDownloadImageMS{3, 0, 1, h0, 0}), 0},
      {"download partial: short", 76,
       Raw(ReplaySandboxDownloadPartialImage{1, 0, 0, h0, 63, {0, 0, 0, 16, 1, 1}, 64}), 0},
      {"download partial: box outside", 76,
       Raw(ReplaySandboxDownloadPartialImage{1, 0, 0, h0, 512, {0, 4, 0, 16, 8, 1}, 64}), 0},
      {"download partial: slice pitch wraps", 76,
       Raw(ReplaySandboxDownloadPartialImage{1, 0, 0, h0, 512, {0, 0, 0, 1, 8, 2}, 0x40000000u}), 0},
      {"init content: missing sid", 50, Raw(ReplayId{9}), 0},
      {"image: NV12 box inside a block", 4, Raw(ReplayUploadImage{2, 0, 0, 0, {1, 0, 0, 4, 4, 1, 0, 0, 0}, 0, 384}),
       384},
      {"image2: NV12 box inside a block", 34, Raw(ReplayUploadImage2{2, 0, 0, 0, {}, {0, 1, 0, 4, 4, 1}, 4, 24}), 24},
      {"partial upload: NV12 box inside a block", 73,
       Raw(ReplaySandboxUploadPartialImage{2, 0, 0, 0, {1, 0, 0, 2, 2, 1}, kFmtNV12, 16, 384, 384, h0}), 0},
      {"download partial: NV12 box inside a block", 76,
       Raw(ReplaySandboxDownloadPartialImage{2, 0, 0, h0, 384, {0, 1, 0, 2, 2, 1}, 16}), 0},
   };
   // Compared after all cases, so a refusal that returns early without freeing its buffer shows up
   // here.
   const uint64_t poolBefore = QELMM_GetPoolActiveSize(QELMM_POOL_REPLAYFIFO);
   for (const Bad &c : cases) {
      SCOPED_TRACE(c.name);
      std::fill(gData.begin(), gData.end(), 0xEE);
      gAsked.clear();
      // Taken before the command, for two uses: the probe must download these bytes, and the image
      // must still hold them afterwards.
      const std::vector<uint8_t> before = mem.Image(Rsid(1), 0, 0)->Bytes();
      const uint64_t errors = Error();
      // If a refusal left the 0x5C bytes in the ring, the reader would take them for the next
      // header and the probe would be lost.
      PutControl(c.index, c.body, std::vector<uint8_t>(c.trailing, 0x5C));
      // The probe: a download that must run after the refused command.
      PutControl(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
                 Raw(ReplaySandboxDownloadEntireImage{1, 0, 0, ReplayTest_Handle(65536), 0}));
      Run();
      EXPECT_EQ(ReplayFifo_AvailableBytes(), 0u);
      // A refused command must fail its checks before it resolves its handle. The single range is
      // the probe's, told apart by its offset 65536.
      ASSERT_EQ(gAsked.size(), 1u) << "only the probe resolves";
      EXPECT_EQ(gAsked[0].first, 65536u);
      EXPECT_EQ(0, memcmp(&gData[65536], before.data(), before.size())) << "the probe ran";
      EXPECT_EQ(gData[0], 0xEE);
      EXPECT_EQ(mem.Image(Rsid(1), 0, 0)->Bytes(), before);
#if QEL_BUILD_STATS
      // Counted exactly once for each refusal; the counter is compared only in builds that keep
      // statistics.
      EXPECT_EQ(Error(), errors + 1);
#else
      (void)errors;
#endif
   }
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_REPLAYFIFO), poolBefore);
}

TEST_F(ReplayImageTest, AHugeSizeInBytesIsSkippedNotAllocated)
{
   // The peer claims 0xFFFFFFFF bytes behind a 16 x 8 upload: 512 are read,
   // the rest skipped; nothing of the claimed size is allocated.
   std::vector<uint8_t> image = Pattern(512, 42);
   ReplayUploadEntireImage b{1, 0, 0, 0xFFFFFFFFu};
   uint64_t skipped = 0;
   const uint64_t total = 0xFFFFFFFFull;
   // Acts as the peer while the handler waits. The first wait delivers the real image; later ones
   // only advance the write index, so almost 4 GiB go by without being written.
   ring.onWait = [&] {
      if (skipped == 0) {
         ring.Put(image.data(), image.size());
         skipped = image.size();
         return;
      }
      // Filler: the write index moves on over whatever the ring holds.
      uint64_t n = std::min<uint64_t>(total - skipped, ring.Size() - 1 - ReplayFifo_AvailableBytes());
      // The step n leaves one byte of the ring free; a completely full ring would have equal
      // indices and look empty.
      std::atomic_ref<uint64_t> w(ring.Positions()[0]);
      w.store((w.load() + n) % ring.Size());
      skipped += n;
      // Checked while the skip is under way, since an allocation of the claimed size would already
      // be freed after the handler returns.
      EXPECT_LT(QELMM_GetPoolActiveSize(QELMM_POOL_REPLAYFIFO), 1u << 20);
   };
   std::vector<uint8_t> body = Raw(b);
   // Called directly with the body from memory, so the ring carries nothing but the trailing data.
   EXPECT_EQ(ReplayFifo_SlotHandler(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE)(body.data(), uint32_t(body.size())), H);
   // Even the useless bytes must be taken from the peer, or the next header would be read from the
   // middle of them.
   EXPECT_EQ(skipped, total);
   EXPECT_EQ(mem.Image(Rsid(1), 0, 0)->Bytes(), image);
}

// The stops: malformed in the way the peer's protocol forbids.
TEST_F(ReplayImageTest, StopsOfThePeerProtocol)
{
   // This style runs the test binary again for each death test instead of going on in a forked
   // copy.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const std::vector<uint8_t> image(512, 1);
   // One byte short of the 8 rows of 64. UploadImage refuses such a size and goes on, while
   // UploadImage2 stops.
   EXPECT_DEATH(Control(REPLAY_CONTROL_UPLOAD_IMAGE2, ReplayUploadImage2{1, 0, 0, 0, {}, {0, 0, 0, 16, 8, 1}, 64, 511},
                        std::vector<uint8_t>(511, 1)),
                "VERIFY");
   // x = 1 plus a width of 16 passes the mip's width of 16; this command stops on it too.
   EXPECT_DEATH(Control(REPLAY_CONTROL_UPLOAD_IMAGE2, ReplayUploadImage2{1, 0, 0, 0, {}, {1, 0, 0, 16, 8, 1}, 64, 512},
                        image),
                "VERIFY");
   // The pitch of 60 is below the 64 bytes of a row, so rows would overlap, although 512 bytes
   // would be enough data.
   EXPECT_DEATH(Control(REPLAY_CONTROL_UPLOAD_IMAGE, ReplayUploadImage{1, 0, 0, 0, {0, 0, 0, 16, 8, 1, 0, 0, 0}, 60, 512},
                        image),
                "VERIFY");
   // The size agrees with the pitch, 32 * 8 = 256, so it is the pitch below the row length that
   // stops it.
   EXPECT_DEATH(Control(REPLAY_CONTROL_UPLOAD_IMAGE3,
                        ReplayUploadImage3{1, 0, 0, 0, {0, 0, 0, 16, 8, 1}, kFmtRGBA8, 32, 256},
                        std::vector<uint8_t>(256, 1)),
                "VERIFY");
   // 8 rows at pitch 8 make the 64 bytes given, but a row of 4 texels needs 16.
   EXPECT_DEATH(Control(REPLAY_CONTROL_UPLOAD_IMAGE_MS, ReplayUploadImageMS{3, 0, 0, 8, 64}, std::vector<uint8_t>(64)),
                "VERIFY");
   // The first length that does not fit in 32 bits; cut to 32 bits it would be 0 and pass as an
   // empty copy.
   EXPECT_DEATH(Control(REPLAY_CONTROL_SANDBOX_MEMCOPY_DATA,
                        ReplaySandboxMemcopyData{ReplayTest_Handle(0), ReplayTest_Handle(0), 0x100000000ull}),
                "VERIFY");
   EXPECT_DEATH(Control(REPLAY_CONTROL_DEBUG_FILL, ReplayDebugFill{1, 0, 0}), "VERIFY");
}

// On the spy: the flags and descriptions the render ops receive.
class ReplayImageSpyTest : public ReplayImageBase {
protected:
   void SetUp() override
   {
      ReplayDXTest::SetUp();
      DefineAll();
      // Defining the surfaces may itself call the renderer, so the record starts empty for the
      // test.
      spy.calls.clear();
   }
};

TEST_F(ReplayImageSpyTest, UnsynchronizedGivesFlag4AndInitContentNamesBothIds)
{
   const std::vector<uint8_t> image(512, 1);
   // For UploadImage the bit of value 2 asks for no waiting, so flags 2 and 3 carry it while 0 and
   // 1 do not.
   for (uint32_t flags : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(flags);
      spy.calls.clear();
      ReplayUploadImage b{1, 0, 0, flags, {0, 0, 0, 16, 8, 1, 0, 0, 0}, 0, 512};
      ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE, b, image), H);
      ASSERT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurface), 1u);
      SpyCall c = spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface)[0];
      EXPECT_EQ(c.args[1] & QELRO_MAP_NOWAIT, (flags & 2) ? QELRO_MAP_NOWAIT : 0u);
      QELRenderOpsTransfer t = c.Pointee<QELRenderOpsTransfer>(2);
      EXPECT_EQ(t.rowPitch, 64u);  // pitch 0: the natural pitch
      EXPECT_EQ(t.sizeInBytes, 512u);
   }
   spy.calls.clear();
   // UploadImage3 uses another bit: here the flag value 1 already gives QELRO_MAP_NOWAIT, which it
   // does not for UploadImage.
   ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_IMAGE3, ReplayUploadImage3{1, 0, 0, 1, {0, 0, 0, 1, 1, 1}, kFmtX8R8G8B8, 4, 4},
                     std::vector<uint8_t>(4, 2)),
             H);
   SpyCall c3 = spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface).at(0);
   EXPECT_EQ(c3.args[1] & QELRO_MAP_NOWAIT, QELRO_MAP_NOWAIT);
   // The renderer is told the format of the source data, not that of the surface, which is
   // A8R8G8B8.
   EXPECT_EQ(c3.Pointee<QELRenderOpsTransfer>(2).format, kFmtX8R8G8B8);

   ASSERT_EQ(Control(REPLAY_CONTROL_INIT_SURFACE_CONTENT, ReplayId{1}), H);
   SpyCall ci = spy.CallsOf(QELRO_SLOT_InitSurfaceContent).at(0);
   // The first argument is the renderer's handle, the second the surface id from the command.
   EXPECT_EQ(ci.args[0], Rsid(1));
   EXPECT_EQ(ci.args[1], 1u);
   // DownloadImageMS is accepted and does nothing.
   spy.calls.clear();
   ASSERT_EQ(Control(REPLAY_CONTROL_DOWNLOAD_IMAGE_MS, ReplayDownloadImageMS{1, 0, 0}), H);
   EXPECT_TRUE(spy.calls.empty());
}

}  // namespace
