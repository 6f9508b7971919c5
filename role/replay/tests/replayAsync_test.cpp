// The async-buffer commands on the in-memory fallback renderer: fenced
// readbacks with QEL capability 9 (the emulated buffers of the render-ops
// layer), synchronous per-image downloads without it, slot redefinition and
// clean-up, and a table of malformed commands through the ring.
#include <cstring>
#include <functional>
#include <string>

#include "lib/svga/svga3dSurface.h"
#include "renderers/testsupport/memRenderer.h"
#include "role/replay/tests/replayDXFixture.h"

namespace {

// Runs the async-buffer commands against a renderer in memory and follows the bytes from its
// images to the guest's data channel. The fixture fills each surface image with its own pattern; a
// test then defines a buffer for a surface, reads it back to an offset in the channel, and
// compares the channel with the images packed by the test itself. With the capability a readback
// waits in fence queue 1 until a drain, a destroy or a clean-up completes it, and without it the
// bytes are there when the command returns. The channel, the list of resolved ranges and the list
// of published fences are globals shared by the tests, so Begin resets them. Bytes of 0xEE in the
// channel are ones that nothing has written.
constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t kCap9 = 1u << 9;
constexpr uint32_t kFmtRGBA8 = 2;

template <typename T> std::vector<uint8_t> Raw(const T &v) { return ReplayTest_Raw(v); }

// Makes bytes that show a misplaced copy. The step of 5 alone would repeat after 256 bytes; the
// term i >> 7 adds 1 every 128 bytes, so byte 0 is the seed and byte 256 is the seed plus 2.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
   std::vector<uint8_t> b(n);
   for (size_t i = 0; i < n; i++) {
      b[i] = uint8_t(seed + i * 5 + (i >> 7));
   }
   return b;
}

// The data channel of the fixture; the fence hook records each published
// value with whether the readback's bytes were there when it was published.
std::vector<uint8_t> &gData = gReplayTestChannel;
// One pair of offset and size for each time a command or a retire asks for channel memory, in the
// order of asking.
std::vector<std::pair<uint64_t, uint64_t>> &gAsked = gReplayTestAsked;
// Taking the byte at publication and not after the test is what proves the order: a fence that
// passes before its data would record 0xEE.
struct Published {
   uint32_t domain;
   uint64_t value;
   uint8_t firstByte;  // gData[4096] at publication
};
std::vector<Published> gPublished;

ReplayFenceHooks DataHooks(void)
{
   // The lambdas capture nothing and work on the globals. The last hook gives out memory of the
   // test channel, which is how readbacks and uploads reach it.
   return ReplayFenceHooks{[](uint32_t d, uint64_t v) { gPublished.push_back({d, v, gData[4096]}); },
                           [](uint32_t) {}, [] {}, &ReplayTest_ResolveChannel};
}

// Counts the buffers the render-ops layer holds, where a format of 0 marks a free record. This
// finds leaked buffers that the replay's own slot table no longer knows.
uint32_t InUseRecords(void)
{
   uint32_t n = 0;
   for (const QELRenderOpsAsyncBuffer &ab : gQELRenderOpsState.asyncBuffers) {
      n += ab.format != 0;
   }
   return n;
}

// Surfaces: 1 16 x 8 of 2 faces and 2 mips (1280 bytes in all), 2 8 x 8, and
// 4 8 x 8 of 6 faces and 3 mips. Every image holds its own pattern.
class ReplayAsyncTest : public ReplayDXTest {
protected:
   void SetUp() override { Begin(kCap9); }
   void TearDown() override
   {
      // Has to run before the base class tears down, while the images still exist.
      EXPECT_TRUE(mem.GuardsIntact());
      ReplayDXTest::TearDown();
   }
   // Shared by both fixtures, which differ only in the capability mask they pass.
   void Begin(uint32_t capMask)
   {
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      // Set before the capabilities are cached below, as the layer keeps the cached value.
      mem.qelCapMask = capMask;
      QELRenderOps_SetOps(mem.Table());
      QELRenderOps_CacheQELCaps();
      StartReplay(ReplayTest_DXCaps(), true);
      ReplayTest_ResetChannel();
      gPublished.clear();
      ReplayFence_SetHooks(DataHooks());
      // One face holds 16 * 8 * 4 = 512 and 8 * 4 * 4 = 128 bytes, and two faces of 640 give the
      // 1280 that the readbacks below use as their size.
      ASSERT_EQ(DefineSurface(1, 16, 8, kFmtRGBA8, 0, 0, 2, 2), H);
      ASSERT_EQ(DefineSurface(2, 8, 8), H);
      ASSERT_EQ(DefineSurface(4, 8, 8, kFmtRGBA8, 0, 0, 6, 3), H);
      for (uint32_t sid : {1u, 2u, 4u}) {
         const QSVGASurface *s = QSVGASurface_Lookup(sid);
         for (uint32_t face = 0; face < s->arraySize; face++) {
            for (uint32_t mip = 0; mip < s->numMipLevels; mip++) {
               SVGA3dSize l = SVGA3dSurface_MipSize(s->size, mip);
               // The seeds differ for all images and fit in a byte: surface 1 uses 50 to 58,
               // surface 2 uses 100, and surface 4 goes up to 200 + 5 * 7 + 2 = 237.
               std::vector<uint8_t> img = Pattern(l.width * l.height * 4, uint8_t(sid * 50 + face * 7 + mip));
               ASSERT_EQ(Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE,
                                 ReplayUploadEntireImage{sid, face, mip, uint32_t(img.size())}, img),
                         H);
            }
         }
      }
      // Drops the ranges recorded during the set-up, so a test sees only those of its own
      // commands.
      gAsked.clear();
   }
   // The surface's images packed at their linear-layout offsets.
   std::vector<uint8_t> Packed(uint32_t sid)
   {
      // Reads the renderer's images directly, without the readback path, so the result is an
      // independent expectation. The surface must still be defined.
      const QSVGASurface *s = QSVGASurface_Lookup(sid);
      uint32_t total = SVGA3dSurface_GetTotalSize(s->format, s->size, s->numMipLevels, s->arraySize, 1, 0);
      std::vector<uint8_t> out(total, 0);
      for (uint32_t mip = 0; mip < s->numMipLevels; mip++) {
         for (uint32_t face = 0; face < s->arraySize; face++) {
            const MemRenderer::GuardedImage *img = mem.Image(uint32_t(s->rendererHandle), face, mip);
            uint32_t at = SVGA3dSurface_GetImageOffset(s->format, s->size, s->numMipLevels, s->arraySize, mip, face,
                                                       0, 0);
            memcpy(out.data() + at, const_cast<MemRenderer::GuardedImage *>(img)->data(), img->size());
         }
      }
      return out;
   }
   // Returns a copy. The range must lie inside the channel, as the iterators are not checked.
   std::vector<uint8_t> DataAt(uint64_t at, size_t n) { return {gData.begin() + at, gData.begin() + at + n}; }
   void PutControl(uint32_t index, const std::vector<uint8_t> &body) { ring.PutCommand(kReplayControlCmdId, index, body); }

   MemRenderer mem{MemRenderer::Mode::Fallbacks};
};

TEST_F(ReplayAsyncTest, DestroyRightAfterAReadbackWaitsForItsBytes)
{
   // The fields are the slot, the surface and a last one that is 0 throughout these tests. The
   // readback below repeats slot and surface and adds the target handle and the size.
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0}), H);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_DefineAsyncBuffer), 1u);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{0, 1, ReplayTest_Handle(4096), 1280}),
             H);
   // A drain alone must not complete the readback here; it stays queued, and the target still
   // holds the fill byte.
   ReplayFence_Drain();
   EXPECT_EQ(gData[4096], 0xEE) << "the readback's fence has not passed yet";
   EXPECT_EQ(gReplayFence.queues[1].count, 1u);
   // The destroy has to finish the queued readback first, because the bytes are still in the
   // buffer that is about to go.
   ASSERT_EQ(Control(REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, ReplayId{0}), H);
   EXPECT_EQ(gReplayFence.queues[1].count, 0u);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_DestroyAsyncBuffer), 1u);
   EXPECT_EQ(DataAt(4096, 1280), Packed(1)) << "the bytes arrived before the buffer went";
   // The byte right after the 1280 is untouched, so the copy did not run over its end.
   EXPECT_EQ(gData[4096 + 1280], 0xEE);
   EXPECT_EQ(gAsked, (std::vector<std::pair<uint64_t, uint64_t>>{{4096, 1280}, {4096, 1280}}))
      << "resolved by the command and by the retire";
   EXPECT_EQ(InUseRecords(), 0u);
}

TEST_F(ReplayAsyncTest, CleanupWithAReadbackStillQueuedDeliversItFirst)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{2, 1, 0}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{2, 1, ReplayTest_Handle(4096), 1280}),
             H);
   // Taken before the clean-up, since Packed needs the surface's record and the renderer's images.
   const std::vector<uint8_t> want = Packed(1);
   ReplayFifo_Cleanup();
   EXPECT_EQ(gReplayFence.queues[1].count, 0u);
   EXPECT_EQ(InUseRecords(), 0u);
   EXPECT_EQ(DataAt(4096, 1280), want);
   EXPECT_EQ(gData[4096 + 1280], 0xEE);
}

TEST_F(ReplayAsyncTest, TheGuestFenceAfterAReadbackPublishesWithItsBytes)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{3, 1, 0}), H);
   // The size of 4000 is more than the buffer's 1280 bytes. That is allowed, but the rest of the
   // range must stay as it was.
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{3, 1, ReplayTest_Handle(4096), 4000}),
             H);
   // The guest's fence is queued behind the readback, so it may be published only once the bytes
   // have been written.
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, ReplaySandboxFence64{1, 0, 77}), H);
   ReplayFence_Drain();
   ASSERT_EQ(gPublished.size(), 1u);
   EXPECT_EQ(gPublished[0].domain, 1u);
   EXPECT_EQ(gPublished[0].value, 77u);
   // The first byte of surface 1 is its seed, 50, which differs from the fill byte 0xEE, so the
   // comparison tells early from late.
   EXPECT_EQ(gPublished[0].firstByte, Packed(1)[0]) << "the bytes were there when the fence passed";
   EXPECT_EQ(DataAt(4096, 1280), Packed(1));
   EXPECT_EQ(gData[4096 + 1280], 0xEE) << "only the buffer's bytes are written";
}

TEST_F(ReplayAsyncTest, InvalidateReachesTheRendererOnlyWithTheCapability)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{9, 2, 0}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER, ReplayId{9}), H);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_InvalidateAsyncBuffer), 1u);
}

TEST_F(ReplayAsyncTest, RedefiningASlotKeepsOneRendererBufferAndCleanupFreesAll)
{
   // The first definition finds slot 7 free and each of the other 99 replaces a buffer, which must
   // be destroyed; hence 99 destroys and one record in use.
   for (int i = 0; i < 100; i++) {
      ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{7, 1, 0}), H) << i;
   }
   EXPECT_EQ(InUseRecords(), 1u);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_DestroyAsyncBuffer), 99u);
   // Every slot holds a buffer: the 64 render-ops ids are all taken, none leaked.
   for (uint32_t abid = 0; abid < kReplayFifoAsyncSlots; abid++) {
      // Slot 7 is still taken from the loop above, so it is replaced once more, which brings the
      // destroys to 100. The clean-up then adds one for each of the 64 slots.
      ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{abid, 2, 0}), H) << abid;
   }
   EXPECT_EQ(InUseRecords(), 64u);
   ReplayFifo_Cleanup();
   EXPECT_EQ(InUseRecords(), 0u);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_DestroyAsyncBuffer), 100u + 64u) << "slot 7 redefined once more, then 64 freed";
}

// Repeats the set-up with an empty capability mask, so the commands take the path that downloads
// the images one by one.
class ReplayAsyncNoCapTest : public ReplayAsyncTest {
protected:
   void SetUp() override { Begin(0); }
};

TEST_F(ReplayAsyncNoCapTest, AReadbackDownloadsEveryImageMipMajorAtItsOffset)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{5, 4, 0}), H);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_DefineAsyncBuffer), 0u);
   // A size of 0 is accepted on this path, although the surface's images need far more.
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, ReplaySandboxAsyncReadback{5, 4, ReplayTest_Handle(256), 0}),
             H);
   const QSVGASurface *s = QSVGASurface_Lookup(4);
   // 6 faces times 3 mips make 18 downloads, each resolved on its own. The assertion guards the
   // indexing in the loop below.
   ASSERT_EQ(gAsked.size(), 18u);
   for (uint32_t k = 0; k < 18; k++) {
      // All faces of a mip come before the next mip: k = 7 is mip 1, face 1.
      uint32_t mip = k / 6, face = k % 6;
      SCOPED_TRACE("mip " + std::to_string(mip) + " face " + std::to_string(face));
      uint32_t at = SVGA3dSurface_GetImageOffset(s->format, s->size, 3, 6, mip, face, 0, 0);
      // The widths are 8, 4 and 2, so at 4 bytes a texel the images take 256, 64 and 16 bytes.
      uint32_t w = 8 >> mip;
      EXPECT_EQ(gAsked[k], (std::pair<uint64_t, uint64_t>{256 + at, w * w * 4}));
   }
   const std::vector<uint8_t> packed = Packed(4);
   EXPECT_EQ(DataAt(256, packed.size()), packed);
   EXPECT_EQ(gData[256 + packed.size()], 0xEE);
   EXPECT_EQ(gReplayFence.queues[1].count, 0u) << "complete when the command returns";
   // Invalidate does nothing; destroy has no renderer buffer to give back.
   ASSERT_EQ(Control(REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER, ReplayId{5}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, ReplayId{5}), H);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_InvalidateAsyncBuffer), 0u);
   EXPECT_EQ(mem.Calls(QELRO_SLOT_DestroyAsyncBuffer), 0u);
}

// Through the ring, with and without the capability: each malformed command
// is refused and counted, queues, resolves and writes nothing, and the probe
// after it runs.
void MalformedTable(MemRenderer &mem, bool cap9,
                    const std::function<void(uint32_t, const std::vector<uint8_t> &)> &put,
                    const std::function<void()> &run)
{
   // The two flags say in which mode the row is run and refused, as some checks belong to one path
   // only.
   struct Bad {
      const char *name;
      uint32_t index;
      std::vector<uint8_t> body;
      bool withCap, withoutCap;
   };
   const uint64_t h = ReplayTest_Handle(4096);
   // A handle keeps the offset above its low 8 bits, so 2^56 - 1 is the largest offset, and adding
   // the 1280 bytes of the surface goes past it.
   const uint64_t edge = ((1ull << 56) - 1) << 8 | 1;  // the last offset a handle holds
   // The rows count on the caller having put a buffer for surface 1 in slot 0 and left slot 3
   // free. Slot 64 is the first one beyond the table. The rows on shape and size compare against
   // the renderer's buffer, so they apply only with the capability.
   const Bad cases[] = {
      {"define: abid 64", 37, Raw(ReplayDefineAsyncBuffer{64, 1, 0}), true, true},
      {"define: missing sid", 37, Raw(ReplayDefineAsyncBuffer{1, 9, 0}), true, false},
      {"destroy: abid 64", 38, Raw(ReplayId{64}), true, true},
      {"destroy: a free slot", 38, Raw(ReplayId{3}), true, true},
      {"invalidate: abid 64", 40, Raw(ReplayId{0xFFFFFFFFu}), true, true},
      {"invalidate: a free slot", 40, Raw(ReplayId{3}), true, true},
      {"readback: abid 64", 81, Raw(ReplaySandboxAsyncReadback{64, 1, h, 1280}), true, true},
      {"readback: a free slot", 81, Raw(ReplaySandboxAsyncReadback{3, 1, h, 1280}), true, true},
      {"readback: missing sid", 81, Raw(ReplaySandboxAsyncReadback{0, 9, h, 1280}), true, true},
      {"readback: another surface's shape", 81, Raw(ReplaySandboxAsyncReadback{0, 2, h, 1280}), true, false},
      {"readback: size below the buffer", 81, Raw(ReplaySandboxAsyncReadback{0, 1, h, 1279}), true, false},
      {"readback: offset overflow", 81, Raw(ReplaySandboxAsyncReadback{0, 1, edge, 1280}), false, true},
   };
   for (const Bad &c : cases) {
      if (!(cap9 ? c.withCap : c.withoutCap)) {
         continue;
      }
      SCOPED_TRACE(c.name);
      // Wipes what the probe of the previous row wrote, so that its bytes cannot pass for this
      // row's.
      std::fill(gData.begin(), gData.end(), 0xEE);
      gAsked.clear();
      // The counts are taken before the command and must be the same after it: a refusal may not
      // reach the renderer.
      uint32_t defines = mem.Calls(QELRO_SLOT_DefineAsyncBuffer), destroys = mem.Calls(QELRO_SLOT_DestroyAsyncBuffer);
      uint32_t readbacks = mem.Calls(QELRO_SLOT_AsyncReadback), invalidates = mem.Calls(QELRO_SLOT_InvalidateAsyncBuffer);
      const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
      put(c.index, c.body);
      // The probe writes at 65536, well away from the 4096 that the malformed readbacks aim at, so
      // the two cannot be confused.
      put(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
          Raw(ReplaySandboxDownloadEntireImage{1, 0, 0, ReplayTest_Handle(65536), 0}));
      run();
      EXPECT_EQ(ReplayFifo_AvailableBytes(), 0u);
      // Stops on a mismatch, as the next line reads element 0.
      ASSERT_EQ(gAsked.size(), 1u) << "only the probe resolves";
      EXPECT_EQ(gAsked[0].first, 65536u);
      EXPECT_NE(gData[65536], 0xEE) << "the probe ran";
      EXPECT_EQ(gData[4096], 0xEE);
      EXPECT_EQ(gReplayFence.queues[1].count, 0u) << "nothing queued";
      EXPECT_EQ(mem.Calls(QELRO_SLOT_DefineAsyncBuffer), defines);
      EXPECT_EQ(mem.Calls(QELRO_SLOT_DestroyAsyncBuffer), destroys);
      EXPECT_EQ(mem.Calls(QELRO_SLOT_AsyncReadback), readbacks);
      EXPECT_EQ(mem.Calls(QELRO_SLOT_InvalidateAsyncBuffer), invalidates);
      // A refused define or destroy must leave the slot table as it was, which the following rows
      // depend on too.
      EXPECT_TRUE(gReplayFifo.asyncSlots[0].inUse) << "slot 0 kept";
      EXPECT_FALSE(gReplayFifo.asyncSlots[3].inUse);
#if QEL_BUILD_STATS
      // Exactly one more error: the malformed command counts once and the probe not at all.
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors + 1);
#else
      (void)errors;
#endif
   }
}

TEST_F(ReplayAsyncTest, MalformedCommandsAreRefusedWithTheCapability)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0}), H);
   // Kept to show that slot 0 still has the same renderer buffer after the table, and not one that
   // was destroyed and defined again.
   const int32_t id = gReplayFifo.asyncSlots[0].rendererId;
   // MalformedTable is a free function and cannot call the fixture's protected members, so these
   // are handed over as lambdas.
   MalformedTable(mem, true, [&](uint32_t i, const std::vector<uint8_t> &b) { PutControl(i, b); },
                  [&] { Run(); });
   EXPECT_EQ(gReplayFifo.asyncSlots[0].rendererId, id);
   EXPECT_EQ(InUseRecords(), 1u);
}

TEST_F(ReplayAsyncNoCapTest, MalformedCommandsAreRefusedWithoutTheCapability)
{
   // Fills slot 0, which the table's rows need. No renderer buffer stands behind it in this mode,
   // so there is no renderer id to compare.
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0}), H);
   MalformedTable(mem, false, [&](uint32_t i, const std::vector<uint8_t> &b) { PutControl(i, b); },
                  [&] { Run(); });
}

TEST_F(ReplayAsyncTest, TheSynchronousFormsOfThePeerProtocolStop)
{
   // In this style the child process starts the test binary afresh and runs just this test up to
   // the dying statement, which avoids a fork in the middle of a process that may have threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The command runs in the child only, so the state of this process is unchanged for the second
   // check. The child must end with VERIFY in its error output; a plain refusal that returns a
   // status would fail here.
   EXPECT_DEATH(Control(REPLAY_CONTROL_ASYNC_READBACK, ReplayAsyncReadback{0, 1}), "VERIFY");
   EXPECT_DEATH(Control(REPLAY_CONTROL_MAP_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0}), "VERIFY");
}

}  // namespace
