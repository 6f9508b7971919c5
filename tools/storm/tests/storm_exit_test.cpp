// Exit while the device is still busy: the program on lavapipe gets a draw
// that keeps the device busy far longer than the test runs, then a readback
// that waits for it, then the peer's Exit. The process must end in order
// within a few seconds of Exit.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "public/replayWire.h"
#include "tools/storm/stormRun.h"
#include "tools/storm/stormStream.h"

namespace {

constexpr uint32_t kNoId = 0xFFFFFFFFu;

void SetWords(TestPeerCommand *c, std::initializer_list<uint32_t> words)
{
   c->body.resize(words.size() * 4);
   size_t at = 0;
   for (uint32_t w : words) {
      memcpy(c->body.data() + at, &w, 4);
      at += 4;
   }
}

// The triangle scene with no element layout (the draw reads no vertex
// buffer, so no count is refused) and its draw made `instances` instances of
// `vertices` vertices; the scene's download of the target follows it.
StormRun BusyDeviceRun(uint32_t vertices, uint32_t instances)
{
   StormRun run;
   run.scene = TESTPEER_SCENE_TRIANGLE;
   run.commands = TestPeerScene_Stream(TESTPEER_SCENE_TRIANGLE, Storm_DownloadHandle());
   bool layout = false, draw = false;
   for (TestPeerCommand &c : run.commands) {
      if (c.id == SVGA_3D_CMD_DX_SET_INPUT_LAYOUT) {
         SetWords(&c, {kNoId});
         layout = true;
      } else if (c.id == SVGA_3D_CMD_DX_DRAW) {
         c.id = SVGA_3D_CMD_DX_DRAW_INSTANCED;
         SetWords(&c, {vertices, instances, 0, 0});
         draw = true;
      }
   }
   EXPECT_TRUE(layout && draw) << "the triangle scene no longer has its layout binding and draw";
   return run;
}

const char *Program(void)
{
   const char *p = getenv("CORVEL_PROGRAM");
   return p != nullptr ? p : "";
}

// Exit reaches the program while its svga thread waits for the busy device.
// 2^31 vertices in each of 64 instances keep lavapipe busy for far longer
// than the run may last; the process must still end, in order, well within
// the limit after Exit.
TEST(StormExit, ExitEndsTheProcessWhileTheDeviceIsStillBusy)
{
   ASSERT_STRNE(Program(), "") << "CORVEL_PROGRAM names the program";
   const StormRun run = BusyDeviceRun(0x80000000u, 64);
   StormPlayOptions o;
   o.corvel = Program();
   o.exitMs = 10000;
   // The readback cannot finish and the ring waits behind it: Exit goes two
   // seconds after the last command went in, long before a stall is called.
   o.exitAfterMs = 2000;
   o.stallMs = 60000;
   const StormVerdict v = Storm_Play(run, o);
   EXPECT_EQ(v.outcome, STORM_ORDERLY) << Storm_VerdictLine(run, v);
   EXPECT_EQ(v.status, 0);
}

// The same stream with a draw the device finishes at once: the download still
// completes before Exit, so the wait that gives way to Exit is not taken for
// a wait that merely lasts.
TEST(StormExit, ASmallDrawStillEndsInOrder)
{
   ASSERT_STRNE(Program(), "") << "CORVEL_PROGRAM names the program";
   const StormRun run = BusyDeviceRun(3, 1);
   StormPlayOptions o;
   o.corvel = Program();
   o.exitMs = 10000;
   const StormVerdict v = Storm_Play(run, o);
   EXPECT_EQ(v.outcome, STORM_ORDERLY) << Storm_VerdictLine(run, v);
}

}  // namespace
