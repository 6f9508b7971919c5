// Shared surfaces, screens and the end of frame on the spy renderer, with
// recording screen and frame services: the domain-2 fence waits for the
// shared surface, a renderer without shared surfaces refuses, the screen
// update fills or copies the clipped rectangle, the backing surface of a
// screen slot is made, and malformed commands are refused through the ring.
#include <cstring>
#include <string>

#include "main/qelMemMgr.h"
#include "renderers/qelBasicOps.h"
#include "role/replay/replayFifoScreen.h"
#include "role/replay/tests/replayDXFixture.h"

namespace {

constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t R = REPLAY_STATUS_UNSUPPORTED;
// As the sid of a screen update this value selects the colour fill instead of a copy. The
// malformed cases also use it as a screen id that is out of range.
constexpr uint32_t kNone = 0xFFFFFFFFu;

template <typename T> std::vector<uint8_t> Raw(const T &v) { return ReplayTest_Raw(v); }

// ---- recording screen services ----
QELReplayScreen gSlots[kQELReplayScreenSlots];
// The one screen the lookup hook below knows; other ids give a null pointer.
SWBScreen gScreen3 = {{3, 0, 64, 32, 0, 0}, 1};
int gLockDepth;
std::vector<std::string> gServiceCalls;  // each with the lock depth it ran at
std::vector<std::pair<uint32_t, QRect>> gRects;
std::vector<std::pair<uint32_t, uint32_t>> gScreenSurfaces;
std::vector<SWBScreenDef> gDefines;
uint32_t gFrames;

// Reports "locked" at a depth of exactly 1, so a service call under a nested lock shows up as a
// failure just like one without the lock.
std::string Locked(const char *name) { return std::string(name) + (gLockDepth == 1 ? " locked" : " unlocked"); }

// The lambdas capture nothing, so what they record goes to the globals above, which Prepare clears
// for the next test. The initialisers are positional and must follow the field order of
// ReplayScreenHooks.
ReplayScreenHooks RecordingHooks(void)
{
   return ReplayScreenHooks{
      gSlots,
      [] { gLockDepth++; },
      [] { gLockDepth--; },
      [](uint32_t id) -> SWBScreen * { return id == 3 ? &gScreen3 : nullptr; },
      [](const SWBScreenDef *d) {
         gServiceCalls.push_back(Locked("define"));
         // The definition is copied, because the pointer need not stay valid after the hook
         // returns.
         gDefines.push_back(*d);
      },
      [](SWBScreen *s) { gServiceCalls.push_back(Locked(s == &gScreen3 ? "destroy 3" : "destroy ?")); },
      [](uint32_t id, const QRect *r) { gRects.push_back({id, *r}); },
      [](uint32_t id, uint32_t sid) {
         gServiceCalls.push_back(Locked("set surface"));
         gScreenSurfaces.push_back({id, sid});
      },
      [] { gFrames++; },
   };
}

bool operator==(const QRect &a, const QRect &b)
{
   return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Surface 1: a 16 x 8 guest surface. Screen slot 3: a 64 x 32 backing
// surface of the render-ops layer.
class ReplayScreenTest : public ReplayDXTest {
protected:
   // The base fixture comes first: Prepare sends a surface definition and uses the active
   // render-ops layer, and both need replay running.
   void SetUp() override
   {
      ReplayDXTest::SetUp();
      Prepare();
   }
   // Kept apart from SetUp so that a test which restarts replay on another table can rebuild the
   // surfaces and records. It overwrites the slots without destroying their surfaces, so the old
   // layer must already be gone or the slots empty.
   void Prepare()
   {
      for (QELReplayScreen &s : gSlots) {
         // A rendererSid of -1 marks a slot without a backing surface; 0 would be a possible id.
         s = QELReplayScreen{0, -1, 0, 0, nullptr};
      }
      gLockDepth = 0;
      gServiceCalls.clear();
      gRects.clear();
      gScreenSurfaces.clear();
      gDefines.clear();
      gFrames = 0;
      ReplayScreen_SetHooks(RecordingHooks());
      ASSERT_EQ(DefineSurface(1, 16, 8), H);
      gSlots[3] = QELReplayScreen{1, int32_t(DefineBacking(64, 32)), 64, 32, nullptr};
      // Defining the two surfaces may itself reach the spy, and the tests count calls from zero.
      spy.calls.clear();
   }
   void TearDown() override
   {
      // Backing surfaces and saved blocks are released before the base TearDown, while there is
      // still an active layer to destroy them on. A slot whose layer was stopped earlier must be
      // set to -1 by its test.
      for (QELReplayScreen &s : gSlots) {
         if (s.rendererSid != -1) {
            QELRenderOps_DestroySurfaceInternal(QELRenderOps_Active(), uint32_t(s.rendererSid));
         }
         if (s.savedContent != nullptr) {
            QELMM_Free(QELMM_POOL_REPLAYFIFO, s.savedContent);
         }
         s = QELReplayScreen{0, -1, 0, 0, nullptr};
      }
      // Each lock taken through the hooks must have been released by now.
      EXPECT_EQ(gLockDepth, 0);
      ReplayDXTest::TearDown();
   }
   static uint32_t DefineBacking(uint32_t w, uint32_t h)
   {
      // Width and height travel in one 64-bit value, height in the upper half: 64 x 32 becomes
      // 0x2000000040.
      return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Active(), 0, 0, 2, 0, QEL3D_SURFACE_TYPE_SVGA_SCREEN, 2, 1,
                                                1, 0, 0, uint64_t(h) << 32 | w, 1, 1, 0);
   }
   // Maps a guest surface id to the id the renderer sees. The guest surface must exist, since the
   // lookup result is dereferenced at once.
   uint32_t Rsid(uint32_t sid) { return uint32_t(QSVGASurface_Lookup(sid)->rendererHandle); }
   bool Published(uint32_t domain, uint64_t value)
   {
      for (const ReplayPublished &p : gReplayTestPublished) {
         if (p.domain == domain && p.value == value) {
            return true;
         }
      }
      return false;
   }
};

TEST_F(ReplayScreenTest, ABlitToOrFromASharedSurfacePassesDomain2OnlyOnceItIsReady)
{
   struct Case {
      uint32_t index, slot;
   } cases[] = {{REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, QELRO_SLOT_BlitSurfaceToSharedSurface},
                {REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, QELRO_SLOT_BlitSharedSurfaceToSurface}};
   // Incremented per case to 21 and 22, so the value published in the first case cannot satisfy
   // the check in the second.
   uint64_t value = 20;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.index);
      value++;
      spy.calls.clear();
      // The spy's answer to the readiness query: the fence sent below must stay queued while this
      // is false.
      spy.boolResult = false;
      ASSERT_EQ(Control(c.index, ReplaySandboxBlitShared{1, 40}), H);
      ASSERT_EQ(spy.Count(c.slot), 1u);
      SpyCall blit = spy.CallsOf(c.slot)[0];
      // Arguments run from source to destination, so the guest surface and shared handle 40 swap
      // places between the two commands.
      if (c.slot == QELRO_SLOT_BlitSurfaceToSharedSurface) {
         EXPECT_EQ(blit.args, (std::vector<uint64_t>{Rsid(1), 40}));
      } else {
         EXPECT_EQ(blit.args, (std::vector<uint64_t>{40, Rsid(1)}));
      }
      ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, ReplaySandboxFence64{2, 0, value}), H);
      // Draining asks the renderer about handle 40, gets "not ready" and publishes nothing. The
      // second drain, after the answer changes, passes the wait and the fence behind it and leaves
      // the queue empty.
      ReplayFence_Drain();
      EXPECT_FALSE(Published(2, value)) << "the shared surface is not ready";
      ASSERT_GE(spy.Count(QELRO_SLOT_IsSharedSurfaceReady), 1u);
      EXPECT_EQ(spy.CallsOf(QELRO_SLOT_IsSharedSurfaceReady)[0].args[0], 40u);
      spy.boolResult = true;
      ReplayFence_Drain();
      EXPECT_TRUE(Published(2, value));
      EXPECT_EQ(gReplayFence.queues[2].count, 0u);
   }
}

// The basic renderer's table: no shared-surface slots (and no surface can be
// defined on it, so any sid is missing too).
TEST_F(ReplayScreenTest, TheBasicRendererRefusesTheSharedSurfaceCommands)
{
   // Clearing the slot keeps TearDown from destroying, on the new layer, an id that belonged to
   // the old one.
   gSlots[3] = QELReplayScreen{0, -1, 0, 0, nullptr};  // its surface goes with the spy's layer
   Stop();
   QELRenderOpsSeams_Reset();
   // Resetting the seams drops the fixture's replacements, so the lock check and the post actions
   // are stubbed again before power-on.
   gQELRenderOpsSeams.glLockHeld = [] { return true; };
   gQELRenderOpsSeams.postActions = [](uint32_t) {};
   QELRenderOps_PowerOn();
   // The table is installed before its capabilities are cached, and replay starts last.
   QELRenderOps_SetOps(&QELBasicOps);
   QELRenderOps_CacheQELCaps();
   QELRenderOpsCaps none{};
   StartReplay(none, false);
   // The recording hooks are set again without Prepare, which would fail here at its surface
   // definition.
   ReplayScreen_SetHooks(RecordingHooks());
   const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, ReplaySandboxBlitShared{1, 40}), R);
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, ReplaySandboxBlitShared{1, 40}), R);
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, ReplayId{40}), R);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, ReplaySandboxFence64{2, 0, 9}), H);
   // The refused blits queued no wait for a shared surface, so one drain is enough for the fence
   // to pass.
   ReplayFence_Drain();
   EXPECT_EQ(gReplayFence.queues[2].count, 0u) << "only the guest fence was queued, and it passed";
#if QEL_BUILD_STATS
   // One error for each of the three refused commands; the fence was handled and adds none.
   EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors + 3);
#else
   (void)errors;
#endif
}

// A table without the shared-surface slots (the spy's, NULL there).
TEST_F(ReplayScreenTest, ARendererWithoutSharedSurfacesRefusesAndIsNeverCalled)
{
   Stop();
   QELRenderOpsSeams_Reset();
   gQELRenderOpsSeams.glLockHeld = [] { return true; };
   gQELRenderOpsSeams.postActions = [](uint32_t) {};
   QELRenderOps_PowerOn();
   // The slots listed here are left NULL in the spy's table. The others still work, so surfaces
   // can be defined.
   table = SpyRenderOps::Table({QELRO_SLOT_DefineSharedSurfaceHandle, QELRO_SLOT_DestroySharedSurfaceHandle,
                                QELRO_SLOT_BlitSharedSurfaceToSurface, QELRO_SLOT_BlitSurfaceToSharedSurface,
                                QELRO_SLOT_IsSharedSurfaceReady, QELRO_SLOT_SyncToSharedSurfaceReady});
   QELRenderOps_SetOps(&table);
   QELRenderOps_CacheQELCaps();
   StartReplay(ReplayTest_DXCaps(), true);
   // Surface 1 exists again after this, so the refusals below cannot come from a missing sid, as
   // they could with the basic renderer.
   Prepare();
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, ReplaySandboxBlitShared{1, 40}), R);
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, ReplaySandboxBlitShared{1, 40}), R);
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, ReplayId{40}), R);
   // Walks the slot numbers from the first to the last shared-surface slot, which relies on these
   // values being consecutive.
   for (uint32_t slot = QELRO_SLOT_DefineSharedSurfaceHandle; slot <= QELRO_SLOT_SyncToSharedSurfaceReady; slot++) {
      EXPECT_EQ(spy.Count(slot), 0u) << slot;
   }
   // A refused blit must not leave a wait behind, or later domain-2 fences would be held up by it.
   EXPECT_EQ(gReplayFence.queues[2].count, 0u);
}

TEST_F(ReplayScreenTest, DestroyingASharedHandleReachesTheRenderer)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, ReplayId{41}), H);
   ASSERT_EQ(spy.Count(QELRO_SLOT_DestroySharedSurfaceHandle), 1u);
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_DestroySharedSurfaceHandle)[0].args[0], 41u);
}

TEST_F(ReplayScreenTest, UpdateScreenFillsOrCopiesTheClippedRectangle)
{
   const uint32_t screen = uint32_t(gSlots[3].rendererSid);
   // Worked cases on the 64 x 32 backing surface: {60, 30, 70, 40} keeps 64 - 60 = 4 by 32 - 30 =
   // 2. From INT32_MIN to INT32_MAX the width saturates at INT32_MAX, which puts the right edge at
   // -1 and leaves width 0. The clipped copy is also bound by the 16 x 8 guest surface: from x = 8
   // there are 8 columns left, and the top moves from -2 to 0.
   struct Case {
      const char *name;
      uint32_t sid;
      ReplaySignedRect dirty;
      QELRenderOpsRect want;  // x, y, w, h after clipping
   } cases[] = {
      {"fill", kNone, {2, 3, 12, 9}, {2, 3, 10, 6}},
      {"right below left: width 0", kNone, {10, 2, 5, 6}, {10, 2, 0, 4}},
      {"negative left and top clipped", kNone, {-4, -3, 8, 5}, {0, 0, 8, 5}},
      {"past the backing surface", kNone, {60, 30, 70, 40}, {60, 30, 4, 2}},
      {"an overflowing width saturates", kNone, {-10, -10, INT32_MAX, INT32_MAX}, {0, 0, 64, 32}},
      {"saturated from the far left ends left of the surface", kNone, {INT32_MIN, 0, INT32_MAX, 4}, {0, 0, 0, 4}},
      {"copy", 1, {2, 1, 12, 6}, {2, 1, 10, 5}},
      {"copy clipped to the guest surface", 1, {8, -2, 100, 100}, {8, 0, 8, 8}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      spy.calls.clear();
      gRects.clear();
      ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN, ReplaySandboxUpdateScreen{3, c.sid, c.dirty}), H);
      if (c.sid == kNone) {
         // The fill is expected even when clipping leaves width 0: an empty rectangle still
         // reaches the renderer and the command still counts as handled.
         ASSERT_EQ(spy.Count(QELRO_SLOT_BasicColorFill), 1u);
         SpyCall f = spy.CallsOf(QELRO_SLOT_BasicColorFill)[0];
         QELRenderOpsImage dst = f.Pointee<QELRenderOpsImage>(0);
         EXPECT_EQ(dst.sid, screen);
         EXPECT_EQ(f.args[1], 0xFF000000u);
         QELRenderOpsRect r = f.Pointee<QELRenderOpsRect>(2);
         EXPECT_EQ((std::vector<uint32_t>{r.x, r.y, r.w, r.h}),
                   (std::vector<uint32_t>{c.want.x, c.want.y, c.want.w, c.want.h}));
         EXPECT_EQ(spy.Count(QELRO_SLOT_BasicSurfaceCopy), 0u);
      } else {
         ASSERT_EQ(spy.Count(QELRO_SLOT_BasicSurfaceCopy), 1u);
         SpyCall cp = spy.CallsOf(QELRO_SLOT_BasicSurfaceCopy)[0];
         EXPECT_EQ(cp.Pointee<QELRenderOpsImage>(0).sid, Rsid(1));
         EXPECT_EQ(cp.Pointee<QELRenderOpsImage>(1).sid, screen);
         QELRenderOpsCopyBox b = cp.Pointee<QELRenderOpsCopyBox>(2);
         // Source and destination corners are equal, so clipping moves both together and the copy
         // does not shift the picture. Depth is 1 at z = 0.
         EXPECT_EQ((std::vector<uint32_t>{b.x, b.y, b.z, b.w, b.h, b.d, b.srcx, b.srcy, b.srcz}),
                   (std::vector<uint32_t>{c.want.x, c.want.y, 0, c.want.w, c.want.h, 1, c.want.x, c.want.y, 0}));
         EXPECT_EQ(spy.Count(QELRO_SLOT_BasicColorFill), 0u);
      }
      ASSERT_EQ(gRects.size(), 1u);
      EXPECT_EQ(gRects[0].first, 3u);
      // The screen service gets the unclipped rectangle, with negative or reversed edges intact;
      // clipping applies to the renderer call alone.
      EXPECT_TRUE(gRects[0].second == (QRect{c.dirty.left, c.dirty.top, c.dirty.right, c.dirty.bottom}))
         << "the rectangle as sent";
   }
}

TEST_F(ReplayScreenTest, EndFrameReachesFramePacingWithNothingDrawn)
{
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_END_FRAME, ReplaySandboxEndFrame{0}), H);
   EXPECT_EQ(gFrames, 1u);
   // The end of frame goes to the frame hook and makes no renderer call.
   EXPECT_TRUE(spy.calls.empty());
}

TEST_F(ReplayScreenTest, ManageScreenNamesTheScreenBackend)
{
   // The last field selects the action: 1 destroys the screen with that id, 0 defines it. Screen 3
   // is found by the lookup hook; 7 is unknown to it and can still be defined.
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, ReplaySandboxManageScreen{3, 0, 0, 0, 0, 1}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, ReplaySandboxManageScreen{7, 640, 480, -10, 20, 0}), H);
   EXPECT_EQ(gServiceCalls, (std::vector<std::string>{"destroy 3 locked", "define locked"}));
   ASSERT_EQ(gDefines.size(), 1u);
   const SWBScreenDef &d = gDefines[0];
   // Signed 64-bit elements hold both the sizes and the negative x of -10 without changing them.
   EXPECT_EQ((std::vector<int64_t>{d.id, d.flags, d.width, d.height, d.x, d.y}),
             (std::vector<int64_t>{7, 0, 640, 480, -10, 20}));
}

TEST_F(ReplayScreenTest, SetScreenSurfaceMakesTheBackingSurfaceOnce)
{
   // Slot 5 with saved content: a new 32 x 16 surface gets those bytes.
   void *saved = QELMM_SafeCalloc(QELMM_POOL_REPLAYFIFO, 32 * 16 * 4, 1);
   // The slot takes over the saved block: the call below frees it, so the test must not.
   gSlots[5] = QELReplayScreen{1, -1, 32, 16, saved};
   ReplayScreen_SetScreenSurface(5);
   ASSERT_NE(gSlots[5].rendererSid, -1);
   const uint32_t first = uint32_t(gSlots[5].rendererSid);
   const QELRenderOpsSurface *row = QELRenderOps_GetSurfaceSpec(first);
   EXPECT_EQ((std::vector<uint32_t>{row->width, row->height, row->mipLevels, row->arraySize, row->sampleCount}),
             (std::vector<uint32_t>{32, 16, 1, 1, 1}));
   ASSERT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurface), 1u);
   SpyCall up = spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface)[0];
   EXPECT_EQ(up.Pointee<QELRenderOpsImage>(0).sid, first);
   // Compares the recorded address with the old pointer. The block has been freed by now and must
   // not be read through either.
   EXPECT_EQ(up.Pointee<QELRenderOpsTransfer>(2).memory, saved);
   EXPECT_EQ(up.Pointee<QELRenderOpsTransfer>(2).sizeInBytes, 32u * 16 * 4);
   // Saved content takes the place of initialisation: a new surface gets either the upload or the
   // initial content, not both.
   EXPECT_EQ(spy.Count(QELRO_SLOT_InitSurfaceContent), 0u);
   EXPECT_EQ(gSlots[5].savedContent, nullptr) << "the saved block is freed";
   EXPECT_EQ(gScreenSurfaces, (std::vector<std::pair<uint32_t, uint32_t>>{{5, first}}));
   EXPECT_EQ(gServiceCalls, (std::vector<std::string>{"set surface locked"}));

   // The same size again: nothing happens.
   spy.calls.clear();
   ReplayScreen_SetScreenSurface(5);
   EXPECT_TRUE(spy.calls.empty());
   EXPECT_EQ(gScreenSurfaces.size(), 1u);

   // A new size without saved content: the old surface goes, the new one is
   // initialised.
   gSlots[5].width = 48;
   ReplayScreen_SetScreenSurface(5);
   ASSERT_EQ(spy.Count(QELRO_SLOT_DestroySurface), 1u);
   // The id destroyed is the first surface's, so the size change does not leak it.
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_DestroySurface)[0].args[0], first);
   const uint32_t second = uint32_t(gSlots[5].rendererSid);
   EXPECT_EQ(QELRenderOps_GetSurfaceSpec(second)->width, 48u);
   ASSERT_EQ(spy.Count(QELRO_SLOT_InitSurfaceContent), 1u);
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_InitSurfaceContent)[0].args, (std::vector<uint64_t>{second, kNone}));
   EXPECT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurface), 0u);
   EXPECT_EQ(gScreenSurfaces.back(), (std::pair<uint32_t, uint32_t>{5, second}));
}

// Through the ring: each malformed command is refused and counted, draws,
// blits and queues nothing, and the probe after it runs.
TEST_F(ReplayScreenTest, MalformedCommandsAreRefusedAndTheRingGoesOn)
{
   struct Bad {
      const char *name;
      uint32_t index;
      std::vector<uint8_t> body;
   };
   // Every body here has its proper type, and the fault lies in a value: sid 9 was not defined,
   // slot 4 was reset to have no backing surface, and the lookup hook knows no screen 5.
   const Bad cases[] = {
      {"blit to shared: missing sid", 72, Raw(ReplaySandboxBlitShared{9, 40})},
      {"blit from shared: missing sid", 80, Raw(ReplaySandboxBlitShared{9, 40})},
      {"update: screen id 16", 78, Raw(ReplaySandboxUpdateScreen{16, kNone, {0, 0, 4, 4}})},
      {"update: screen id 0xFFFFFFFF", 78, Raw(ReplaySandboxUpdateScreen{kNone, 1, {0, 0, 4, 4}})},
      {"update: a slot without a backing surface", 78, Raw(ReplaySandboxUpdateScreen{4, kNone, {0, 0, 4, 4}})},
      {"update: missing sid", 78, Raw(ReplaySandboxUpdateScreen{3, 9, {0, 0, 4, 4}})},
      {"manage: destroy a screen that is not there", 77, Raw(ReplaySandboxManageScreen{5, 0, 0, 0, 0, 1})},
   };
   for (const Bad &c : cases) {
      SCOPED_TRACE(c.name);
      spy.calls.clear();
      gRects.clear();
      gServiceCalls.clear();
      // Frame and error counts carry over from case to case, so they are compared with values
      // taken just before the commands.
      const uint32_t frames = gFrames;
      const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
      ring.PutCommand(kReplayControlCmdId, c.index, c.body);
      // The probe: it runs only if the refused command was consumed at its right length, leaving
      // the reader on the next header.
      ring.PutCommand(kReplayControlCmdId, REPLAY_CONTROL_SANDBOX_END_FRAME, Raw(ReplaySandboxEndFrame{0}));
      Run();
      EXPECT_EQ(ReplayFifo_AvailableBytes(), 0u);
      EXPECT_EQ(gFrames, frames + 1) << "the probe ran";
      for (uint32_t slot : {QELRO_SLOT_BasicColorFill, QELRO_SLOT_BasicSurfaceCopy, QELRO_SLOT_BlitSurfaceToSharedSurface,
                            QELRO_SLOT_BlitSharedSurfaceToSurface}) {
         EXPECT_EQ(spy.Count(slot), 0u) << slot;
      }
      EXPECT_TRUE(gRects.empty());
      EXPECT_TRUE(gServiceCalls.empty());
      // Checked for the blits above all: a refused one must not queue a wait that a later fence
      // would have to sit behind.
      EXPECT_EQ(gReplayFence.queues[2].count, 0u);
#if QEL_BUILD_STATS
      // Exactly one error, so the refusal is counted once and the probe not at all.
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors + 1);
#else
      (void)errors;
#endif
   }
   EXPECT_EQ(gLockDepth, 0);
}

TEST_F(ReplayScreenTest, StopsOfThisProcess)
{
   // In this style each death test runs the program anew to reach its statement instead of
   // continuing in a bare fork, which matters when other threads exist.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Defining screen 16 stops the process, whereas an update naming screen 16 is merely refused in
   // the test above.
   EXPECT_DEATH(Control(REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, ReplaySandboxManageScreen{16, 64, 64, 0, 0, 0}),
                "VERIFY");
   EXPECT_DEATH(Control(REPLAY_CONTROL_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE,
                        ReplaySandboxDefineSharedSurfaceHandle{2, 64, 64, 1, 0, ReplayTest_Handle(0), 16}),
                "VERIFY");
   // Without a screen backend (the defaults), defining or destroying a screen
   // stops the process.
   ReplayScreen_ResetHooks();
   EXPECT_DEATH(Control(REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, ReplaySandboxManageScreen{1, 64, 64, 0, 0, 0}),
                "VERIFY");
   // Destroying without a backend is refused before any backend is called, so it runs in this
   // process and returns, unlike the definition above.
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, ReplaySandboxManageScreen{1, 0, 0, 0, 0, 1}), R)
      << "no screen to destroy";
   // Slot 3 of gSlots still has its surface, but resetting the hooks took that array out of use.
   // TearDown still releases the surface through gSlots.
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN, ReplaySandboxUpdateScreen{3, kNone, {0, 0, 4, 4}}), R)
      << "no slot has a backing surface";
}

}  // namespace
