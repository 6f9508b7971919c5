// The sandbox glue over a channel powered on in this process: the lost
// renderer, the replay's run hook while it is lost, the ring wait at exit and
// the power-on refusals that need no process.
#include <gtest/gtest.h>

#include <thread>

#include "main/qelAction.h"
#include "main/qelThread.h"
#include "main/qelThreadLocks.h"
#include "public/qelConfig.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/svgaSDirtyCache.h"
#include "tools/testpeer/testPeer.h"

namespace {

// The process locks exist before any of this runs in the program.
class LocksEnvironment : public ::testing::Environment {
public:
   // Runs once, before the first test.
   void SetUp() override { QELSpineLock_Init(); }
};
// Registered during static initialization, ahead of the test run. GoogleTest takes ownership of
// the object, so nothing here deletes it.
const auto *const kLocks = ::testing::AddGlobalTestEnvironment(new LocksEnvironment);

// Ties a powered-on channel to a scope. A failed power-on is recorded as a test failure but does
// not stop the test body.
struct Channel {
   TestPeer *peer = nullptr;
   explicit Channel(TestPeerOptions o = {})
   {
      peer = TestPeer_Create(o);
      EXPECT_TRUE(QELSandboxComm_PowerOn(0, TestPeer_DeviceFd(peer), -1, -1));
   }
   ~Channel()
   {
      // The channel is closed before the peer that supplied its device descriptor is destroyed.
      QELSandboxComm_PowerOff();
      TestPeer_Destroy(peer);
   }
   QELSandboxHeader *Header() const { return TestPeer_Header(peer); }
};

TEST(ChannelGlue, LostRendererWaitsForTheAckAndStopsTheReplay)
{
   TestPeerOptions o;
   o.settings["qel.sandbox.exitOnLostRenderer"] = "FALSE";
   o.settings["qel.sandbox.lostRendererSpinSeconds"] = "30";
   Channel c(o);
   // Needs its own thread, started first, because the call below blocks the test until the
   // acknowledgement is written.
   std::thread ack([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      QELSandbox_Store(c.Header()->lostRendererAck, uint8_t{1});
   });
   auto start = std::chrono::steady_clock::now();
   QELSandboxComm_PostLostRenderer(true);
   auto waited = std::chrono::steady_clock::now() - start;
   ack.join();
   // The acknowledgement comes after 200 ms and the spin limit is 30 seconds, so finishing within
   // 5 seconds shows that the acknowledgement ended the wait and not the limit.
   EXPECT_LT(waited, std::chrono::seconds(5)) << "the wait ends at the acknowledgement";
   EXPECT_EQ(c.Header()->lostRenderer, 1u);
   uint32_t word = TestPeer_WaitSignal(c.peer, 1000);
   EXPECT_NE(word & (1u << QELSANDBOX_SIGNAL_LOST_RENDERER), 0u);
   // While lost, the run hook reports work without touching the ring.
   EXPECT_TRUE(QELSandbox_RunIteration());
   // Fence 2 still holds 0, so a value of 5 getting through would be visible.
   QELSandbox_UpdateFence(2, 5);
   EXPECT_EQ(c.Header()->fence[2], 0u) << "fence updates are dropped";
}

// Two surfaces of the device model, one rendered and one clean.
struct Surfaces {
   Surfaces()
   {
      SVGA3d_InitTables(false);
      QSVGASurfaceDef d{};
      d.format = 2;
      d.numMipLevels = 1;
      d.size = {4, 4, 1};
      d.arraySize = 1;
      a = QSVGASurface_Define(1, &d);
      b = QSVGASurface_Define(2, &d);
      // Only a is marked; b keeps the state it was defined with. The two different starting states
      // show whether a call changed both surfaces or left both alone.
      SVGASDirtyCache_SetFully(a, SVGASDIRTY_RENDERED);
   }
   ~Surfaces() { SVGA3d_ExitTables(); }
   QSVGASurface *a;
   QSVGASurface *b;
};

// Each block builds its own channel and surfaces, so the lost flag and the image states from one
// case do not leak into the next.
TEST(ChannelGlue, LostRendererMatrix)
{
   // Without glLock and with neither setting, nothing happens.
   {
      Channel c;
      Surfaces s;
      EXPECT_FALSE(QELSandbox_LostRenderer());
      EXPECT_EQ(c.Header()->lostRenderer, 0u);
      EXPECT_EQ(s.a->imageState, SVGASDIRTY_RENDERED);
      EXPECT_EQ(s.b->imageState, SVGASDIRTY_CLEAN);
   }
   // Holding glLock, every surface is invalidated, the peer is told and the
   // call returns.
   {
      Channel c;
      Surfaces s;
      // Holding this lock is the only difference in set-up from the block above, so it alone
      // accounts for the different outcome.
      QELSpineLock_GL();
      EXPECT_TRUE(QELSandbox_LostRenderer());
      QELSpineLock_GLUnlock();
      EXPECT_EQ(c.Header()->lostRenderer, 1u);
      EXPECT_EQ(s.a->imageState, SVGASDIRTY_INVALIDATED);
      EXPECT_EQ(s.b->imageState, SVGASDIRTY_INVALIDATED);
   }
}

// The statements run in a child process, so the channel opened there and the exit do not affect
// this one. Nothing here writes an acknowledgement, and the spin times are 0 and negative, so both
// cases must end without one.
TEST(ChannelGlueDeathTest, LostRendererSettingsEndTheProcess)
{
   EXPECT_DEATH(
      {
         TestPeerOptions o;
         o.settings["qel.sandbox.panicOnLostRenderer"] = "TRUE";
         o.settings["qel.sandbox.lostRendererSpinSeconds"] = "0";
         Channel c(o);
         QELSandbox_LostRenderer();
      },
      "QELSandbox: Lost Renderer");
   // EXPECT_DEATH accepts any abnormal end, while this form also requires a normal exit with code
   // 1, which tells the exit setting from the panic setting.
   EXPECT_EXIT(
      {
         TestPeerOptions o;
         o.settings["qel.sandbox.exitOnLostRenderer"] = "TRUE";
         o.settings["qel.sandbox.lostRendererSpinSeconds"] = "-5";
         Channel c(o);
         QELSandbox_LostRenderer();
      },
      ::testing::ExitedWithCode(1), "QELSandbox: Exiting on LostRenderer");
}

TEST(ChannelGlueDeathTest, ExitWithAnEmptyRingIsALostConnection)
{
   EXPECT_DEATH(
      {
         Channel c;
         ReplayFifo_InitRing(QELSandboxComm_GetCmdRing(),
                             ReplayFifoHooks{&QELSandbox_CmdChnlWait, &QELThread_HasPendingActions});
         QELThread_RequestExit();
         uint32_t word;
         ReplayFifo_ReadBytes(&word, sizeof word);
      },
      "ISB closed the channel while reading(.|\n)*Lost connection to isbRenderer \\(575\\)");
}

TEST(ChannelGlue, PowerOnRefusals)
{
   struct Case {
      const char *name;
      std::function<void(TestPeerOptions &)> set;
   } cases[] = {
      {"private buffer above 4 GB", [](TestPeerOptions &o) { o.privateSize = (1ull << 32) + 1; }},
      {"failed size query", [](TestPeerOptions &o) { o.device.knobs.failSizeQuery = 1; }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TestPeerOptions o;
      c.set(o);
      TestPeer *peer = TestPeer_Create(o);
      EXPECT_FALSE(QELSandboxComm_PowerOn(0, TestPeer_DeviceFd(peer), -1, -1));
      // Power-off is called after a refused power-on too, so it has to cope with a channel that
      // was only partly set up.
      QELSandboxComm_PowerOff();
      TestPeer_Destroy(peer);
   }
   EXPECT_FALSE(QELSandboxComm_PowerOn(0, -1, -1, -1)) << "no device handle";
   QELSandboxComm_PowerOff();
}

}  // namespace
