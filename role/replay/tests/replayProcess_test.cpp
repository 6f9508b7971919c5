// Commands written by the test peer into the ring of a running corvel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "public/replayWire.h"
#include "tools/testpeer/testPeerSession.h"

#ifndef CORVEL_PROGRAM
#error "CORVEL_PROGRAM names the program under test"
#endif

namespace {

// Returns the first value of the named statistic, read afresh from the peer. An absent name gives
// UINT64_MAX, so it cannot pass for one of the small counts the tests expect. The calls sit under
// QEL_BUILD_STATS, hence maybe_unused.
[[maybe_unused]] uint64_t StatValue(TestPeer *peer, const std::string &name)
{
   for (const TestPeerStat &s : TestPeer_ReadStats(peer)) {
      if (s.name == name) {
         return s.value[0];
      }
   }
   return UINT64_MAX;
}

// Plays a script once stage 2 is reached, then waits for the ring to drain and
// asks for a statistics dump before the Exit.
struct Script {
   // The flags make the script a small state machine that does at most one step per poll. Tests
   // pass it through std::ref or call it by reference, so these fields keep their values between
   // polls.
   std::function<void(TestPeer *)> write;
   bool written = false;
   bool dumpAsked = false;
   uint64_t generation = 0;

   bool operator()(Session &s)
   {
      if (!Stage2(s)) {
         return false;
      }
      if (!written) {
         write(s.peer);
         written = true;
         return false;
      }
      QELSandboxHeader *h = TestPeer_Header(s.peer);
      // Equal indices mean the reader has taken everything written. Asking for the dump earlier
      // could give counters that miss the last commands.
      if (QELSandbox_Load(h->cmdRingRead) != QELSandbox_Load(h->cmdRingWrite)) {
         return false;
      }
      if (!dumpAsked) {
         // The generation is read before the signal. Read afterwards, it could already include the
         // new dump, and the comparison below would then wait for one more that nobody asked for.
         generation = TestPeer_StatsGeneration(s.peer);
         TestPeer_Signal(s.peer, QELSANDBOX_PEER_DUMP_STATS);
         dumpAsked = true;
         return false;
      }
      return TestPeer_StatsGeneration(s.peer) > generation;
   }
};

TEST(ReplayProcess, UnsupportedCommandsAreConsumed)
{
   uint64_t bytes = 0;
   Script script{[&](TestPeer *p) {
      auto put = [&](uint32_t id, std::vector<uint32_t> body) {
         ASSERT_TRUE(TestPeer_AppendCommand(p, id, body));
         // Eight header bytes plus four per body word. With the four controls the total here is 32
         // + 12 + 20 + 8 + 12 = 84 bytes.
         bytes += 8 + body.size() * 4;
      };
      // A control command goes in as raw bytes: a header with id 0 whose second word is the
      // control index, and no body.
      auto control = [&](uint32_t index) {
         ReplayCmdHeader h{0, index};
         ASSERT_TRUE(TestPeer_AppendBytes(p, &h, sizeof h));
         bytes += 8;
      };
      control(REPLAY_CONTROL_DEAD1);
      control(REPLAY_CONTROL_DEAD3);
      control(42);
      control(63);
      put(SVGA_3D_CMD_PRESENT_READBACK, {1});
      put(SVGA_3D_CMD_SURFACE_DEFINE, {1, 2, 3});
      put(1305, {});
      put(5, {9});
   }};
   Session s;
   RunSession(CORVEL_PROGRAM, s, TestPeerOptions{}, std::ref(script));
   EXPECT_EQ(s.status, 0) << s.Dump();
   QELSandboxHeader *h = TestPeer_Header(s.peer);
   EXPECT_EQ(h->cmdRingRead, h->cmdRingWrite);
   // No modulo is needed: the few bytes written here end well before the ring does.
   EXPECT_EQ(h->cmdRingRead, bytes);
   EXPECT_EQ(h->poweredOff, 1u);
#if QEL_BUILD_STATS
   EXPECT_EQ(StatValue(s.peer, "ReplayFifo_CmdFifoReadBytes"), bytes);
   EXPECT_EQ(StatValue(s.peer, "ReplayFifoCmdInvalid"), 7u) << "every command but PRESENT_READBACK";
#endif
}

TEST(ReplayProcess, CommandsCrossTheRingEnd)
{
   uint64_t bytes = 0;
   Script script{[&](TestPeer *p) {
      // Large unsupported commands until one header and then one body cross the end.
      std::vector<uint32_t> body(0x3FFF, 0x5A5A5A5A);
      QELSandboxHeader *h = TestPeer_Header(p);
      // One of these commands takes 8 + 0x3FFF * 4 = 65540 bytes. The loop stops when another
      // would bring the total to the ring size plus 4096 or more.
      while (bytes + 8 + body.size() * 4 < kSbxCmdRingSize + 4096) {
         // A failed append is retried until the reader has made room, so this callback depends on
         // the program draining the ring at the same time.
         while (!TestPeer_AppendCommand(p, 2000, body)) {
            std::this_thread::yield();
         }
         bytes += 8 + body.size() * 4;
      }
      // A header split by the ring end: the next command starts 4 bytes before it.
      uint64_t w = QELSandbox_Load(h->cmdRingWrite);
      // Distance from the write index to the point 4 bytes before the ring end, taken around the
      // ring. An index of 0 gives the ring size less 4; an index already at that point gives 0.
      uint64_t pad = (kSbxCmdRingSize - 4 - w) % kSbxCmdRingSize;
      while (pad >= 8) {
         // The filler's 8 header bytes come off first and the rest becomes body. For a pad of 100,
         // n is 23 and the command takes 8 + 92 = 100 bytes, leaving 0. The cap keeps a body at
         // the size used above.
         uint32_t n = static_cast<uint32_t>(std::min<uint64_t>((pad - 8) / 4, 0x3FFF));
         while (!TestPeer_AppendCommand(p, 2000, std::vector<uint32_t>(n, 1))) {
            std::this_thread::yield();
         }
         pad -= 8 + n * 4;
         bytes += 8 + n * 4;
      }
      while (!TestPeer_AppendCommand(p, 2000, {7, 7})) {
         std::this_thread::yield();
      }
      bytes += 16;
   }};
   Session s;
   RunSession(CORVEL_PROGRAM, s, TestPeerOptions{}, std::ref(script), true, 60000);
   EXPECT_EQ(s.status, 0) << s.Dump();
   QELSandboxHeader *h = TestPeer_Header(s.peer);
   EXPECT_EQ(h->cmdRingRead, h->cmdRingWrite);
   // The cursor wraps at the ring size while the statistic below keeps the full total, so just the
   // cursor is compared modulo the ring.
   EXPECT_EQ(h->cmdRingRead, bytes % kSbxCmdRingSize);
#if QEL_BUILD_STATS
   EXPECT_EQ(StatValue(s.peer, "ReplayFifo_CmdFifoReadBytes"), bytes);
#endif
}

TEST(ReplayProcess, AScribbledReadIndexIsRewritten)
{
   Script script{[](TestPeer *p) {
      ASSERT_TRUE(TestPeer_AppendCommand(p, 2000, {1}));
   }};
   bool scribbled = false;
   Session s;
   RunSession(CORVEL_PROGRAM, s, TestPeerOptions{}, [&](Session &ss) {
      // The finished script is still called on later polls and returns false while the two indices
      // differ. After the scribble, the code below is therefore reached again once the reader has
      // stored its index anew.
      if (!script(ss)) {
         return false;
      }
      QELSandboxHeader *h = TestPeer_Header(ss.peer);
      if (!scribbled) {
         // The first command left the cursor at 12. A reader that resumed from shared memory would
         // go on from 1000; one with its own cursor adds the next 12 bytes and stores 24.
         QELSandbox_Store(h->cmdRingRead, uint64_t{1000});
         TestPeer_AppendCommand(ss.peer, SVGA_3D_CMD_PRESENT_READBACK, {2});
         scribbled = true;
         return false;
      }
      return QELSandbox_Load(h->cmdRingRead) == 24;
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->cmdRingRead, 24u) << "the reader's own cursor";
}

TEST(ReplayProcess, ProtocolStops)
{
   // `then` runs on every poll after the write until it returns true: the
   // Exit of the third case goes out only once the reader has taken the
   // 12 bytes there are (its cursor moved) and waits for the rest.
   struct Case {
      const char *name;
      std::function<void(TestPeer *)> write;
      std::function<bool(TestPeer *)> then;
      const char *line;
      int status;
   } cases[] = {
      {"bad write index", [](TestPeer *p) { QELSandbox_Store(TestPeer_Header(p)->cmdRingWrite, uint64_t{1} << 25);
                                            TestPeer_Signal(p, QELSANDBOX_PEER_WAKEUP); },
       nullptr, "QELSandboxComm: Bad command ring write index (0x2000000)", 255},
      {"DefineScreens", [](TestPeer *p) {
          uint32_t words[3] = {0, REPLAY_CONTROL_DEFINE_SCREENS, 0};
          TestPeer_AppendBytes(p, words, sizeof words);
       }, nullptr, "VERIFY role/replay/replayFifoCmdTable.cpp", 255},
      {"half a body, then Exit", [](TestPeer *p) {
          // The header announces 4 body words and one follows, so 12 of the command's 24 bytes are
          // in the ring.
          uint32_t words[3] = {2000, 4, 1};
          TestPeer_AppendBytes(p, words, sizeof words);
       }, [](TestPeer *p) {
          if (QELSandbox_Load(TestPeer_Header(p)->cmdRingRead) != 12) {
             return false;
          }
          TestPeer_Signal(p, QELSANDBOX_PEER_EXIT);
          return true;
       }, "QELSandboxComm: ISB closed the channel while reading", 255},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      bool written = false, done = false;
      Session s;
      RunSession(CORVEL_PROGRAM, s, TestPeerOptions{}, [&](Session &ss) {
         // The write and the follow-up fall on different polls, and `done` keeps the Exit from
         // being signalled twice.
         if (Stage2(ss) && !written) {
            c.write(ss.peer);
            written = true;
         } else if (written && !done && c.then) {
            done = c.then(ss.peer);
         }
         // The callback does not report success in these cases: the session has to end because the
         // program stops by itself.
         return false;
      }, false, 15000);
      EXPECT_TRUE(s.Has(c.line)) << s.Dump();
      EXPECT_EQ(s.status, c.status) << s.Dump();
      if (c.then) {
         EXPECT_TRUE(done) << "the reader took the partial command";
         EXPECT_TRUE(s.Has("Lost connection to isbRenderer (575)")) << s.Dump();
      }
   }
}

}  // namespace
