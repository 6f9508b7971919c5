/*
 * Drives the command ring reader with two test handlers, one that counts its calls and one that
 * records its bodies. A typical test fills an in-memory ring, runs iterations, then compares
 * gCalls with the reader's cursor and the shared read index. A probe command usually follows the
 * case under test: if the reader consumes too much or too little, the probe does not run as
 * expected. The fixture rebuilds the command table before each test, and a ring must be set up
 * before the reader is called. The death tests at the end expect the process to stop with a given
 * message.
 */
#include <gtest/gtest.h>

#include <thread>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "role/replay/tests/replayHarness.h"

namespace {

// Test handlers on own-handler slots: the probe (DX_DRAW) and a recorder
// (SVGA 3D SURFACE_DESTROY, with a minimum length of 8 bytes).
constexpr uint32_t kProbeId = SVGA_3D_CMD_DX_DRAW;
constexpr uint32_t kRecordId = SVGA_3D_CMD_SURFACE_DESTROY;

// Global because the handlers are plain functions with no fixture to write to. It is replaced as a
// whole between tests and cases, which also drops a hook whose captured locals are gone.
struct Calls {
   int probes = 0;
   std::vector<std::vector<uint8_t>> bodies;
   // Runs inside Record, so a test can read trailing bytes or post an action while the command is
   // still being handled.
   std::function<void(const uint8_t *, uint32_t)> recordHook;
};
Calls gCalls;

uint32_t Probe(const uint8_t *, uint32_t)
{
   gCalls.probes++;
   return REPLAY_STATUS_HANDLED;
}

uint32_t Record(const uint8_t *body, uint32_t length)
{
   // Copied before the hook runs, so the record holds the body as dispatched, whatever the hook
   // then reads from the ring.
   gCalls.bodies.emplace_back(body, body + length);
   if (gCalls.recordHook) {
      gCalls.recordHook(body, length);
   }
   return REPLAY_STATUS_HANDLED;
}

class ReplayFifoTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      gCalls = Calls{};
      // The last field is the minimum body length in bytes; 0 lets the probe run with an empty
      // body.
      static const ReplayFifoCmdRegistration regs[] = {
         {ReplayWire_SlotOfId(kProbeId), Probe, 0},
         {ReplayWire_SlotOfId(kRecordId), Record, 8},
      };
      ReplayFifo_BuildCmdTable(regs);
   }
};

TEST_F(ReplayFifoTest, SevenBytesAreNotACommand)
{
   // A header is two 32-bit words, so seven bytes are one short. The iteration must return without
   // moving a cursor or counting a header.
   ReplayRing ring;
   ring.SetUp();
   uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
   ring.Put(seven, sizeof seven);
   EXPECT_FALSE(ReplayFifo_HasCommand());
   ReplayFifo_RunIteration();
   EXPECT_EQ(ReplayFifo_ReadCursor(), 0u);
   EXPECT_EQ(ring.SharedRead(), 0u);
   EXPECT_EQ(ReplayFifo_SequenceNumber(), 0u);
}

TEST_F(ReplayFifoTest, CasesEndWithAProbeThatRuns)
{
   struct Case {
      const char *name;
      uint64_t start;  // ring position the case starts at
      std::function<void(ReplayRing &)> write;
      std::function<void(ReplayRing &)> check;
      bool probeByPeer = false;  // the case's own peer script sends the probe
   } cases[] = {
      {"header and body across the ring end", 4096 - 12,
       [](ReplayRing &r) { r.PutSVGA(kRecordId, {0x11111111, 0x22222222, 0x33333333}); },
       [](ReplayRing &) {
          // From 4084 the 8-byte header and the first word reach the ring's end at 4096. The other
          // two words start again at offset 0, yet the handler must see one contiguous body.
          ASSERT_EQ(gCalls.bodies.size(), 1u);
          EXPECT_EQ(gCalls.bodies[0], Bytes({0x11111111, 0x22222222, 0x33333333}));
       }},
      {"body finished later by the peer", 0,
       [](ReplayRing &r) {
          // The header promises three words but only one is there. The chunk written on the first
          // wait brings the other two and the probe's header {kProbeId, 0}, hence probeByPeer.
          ReplayCmdHeader h{kRecordId, 3};
          r.Put(&h, sizeof h);
          r.Put(Bytes({7}).data(), 4);
          r.Later(Bytes({8, 9, kProbeId, 0}));
       },
       [](ReplayRing &r) {
          ASSERT_EQ(gCalls.bodies.size(), 1u);
          EXPECT_EQ(gCalls.bodies[0], Bytes({7, 8, 9}));
          EXPECT_GE(r.waits.load(), 1);
       },
       true},
      {"unknown and out-of-range ids are consumed", 100,
       [](ReplayRing &r) {
          // Each id has a two-word body, so the reader must step over it by the header's size
          // although no handler takes it.
          for (uint32_t id : {1305u, 2u, 957u, 1039u, 1040u, 0xFFFFFFFFu}) {
             r.PutSVGA(id, {id, id});
          }
       },
       [](ReplayRing &) { EXPECT_TRUE(gCalls.bodies.empty()); }},
      {"PRESENT_READBACK is ignored", 0, [](ReplayRing &r) { r.PutSVGA(SVGA_3D_CMD_PRESENT_READBACK, {1}); },
       [](ReplayRing &) {}},
      {"dead and reserved controls are consumed", 0,
       [](ReplayRing &r) {
          // With id 0 the second header word is the control's index, not a size; no body follows
          // here.
          r.PutCommand(0, REPLAY_CONTROL_DEAD1);
          r.PutCommand(0, 42);
          r.PutCommand(0, 63);
       },
       [](ReplayRing &) {}},
      {"a body shorter than its minimum is refused", 0, [](ReplayRing &r) { r.PutSVGA(kRecordId, {1}); },
       [](ReplayRing &) { EXPECT_TRUE(gCalls.bodies.empty()); }},
      {"a body of exactly its minimum is dispatched", 0, [](ReplayRing &r) { r.PutSVGA(kRecordId, {1, 2}); },
       [](ReplayRing &) { EXPECT_EQ(gCalls.bodies.size(), 1u); }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // SetUp runs once for the whole table, so each case clears the records itself. The ring is
      // local to the loop: its destructor detaches the reader before the next case sets it up.
      gCalls = Calls{};
      ReplayRing ring(4096, c.start);
      ring.SetUp();
      c.write(ring);
      if (!c.probeByPeer) {
         ring.PutSVGA(kProbeId, {});
      }
      while (ReplayFifo_HasCommand()) {
         ReplayFifo_RunIteration();
      }
      EXPECT_EQ(gCalls.probes, 1);
      // Equality of both positions with the write index shows that the case was consumed to the
      // byte and that the peer can see it.
      EXPECT_EQ(ReplayFifo_ReadCursor(), ring.Write());
      EXPECT_EQ(ring.SharedRead(), ring.Write());
      c.check(ring);
   }
}

TEST_F(ReplayFifoTest, LargestBodyIsDispatched)
{
   ReplayRing ring(1 << 17);
   ring.SetUp();
   // 0x3FFF words are 65532 bytes; one word more makes 65536, which stops the reader. With two
   // headers the total is 65548 bytes, so a 64 KiB ring would be too small.
   std::vector<uint32_t> words(0x3FFF, 0xAB);
   ring.PutSVGA(kRecordId, words);
   ring.PutSVGA(kProbeId, {});
   ReplayFifo_RunIteration();
   ASSERT_EQ(gCalls.bodies.size(), 1u);
   EXPECT_EQ(gCalls.bodies[0].size(), 0x3FFFu * 4);
   EXPECT_EQ(gCalls.probes, 1);
}

TEST_F(ReplayFifoTest, TrailingReadLargerThanTheRingIsWrittenConcurrently)
{
   ReplayRing ring(4096);
   ring.SetUp();
   constexpr uint64_t kTrailing = 3 * 4096 + 123;
   std::vector<uint8_t> got(kTrailing);
   // The hook asks for 12411 bytes through a 4096-byte ring. The read must publish its progress as
   // it goes, or the writer would find no room and both sides would wait for ever.
   gCalls.recordHook = [&](const uint8_t *, uint32_t) { ReplayFifo_ReadBytes(got.data(), kTrailing); };

   std::vector<uint8_t> trailing(kTrailing);
   for (uint64_t i = 0; i < kTrailing; i++) {
      trailing[i] = static_cast<uint8_t>(i * 7 + 3);
   }
   std::atomic<uint64_t> sent{0};
   // Set before the writer starts; the reader then just yields on a wait, and the data comes from
   // the other thread.
   ring.onWait = [] { std::this_thread::yield(); };
   ring.PutSVGA(kRecordId, {1, 2});
   std::thread writer([&] {
      while (sent < kTrailing) {
         // One byte stays free because equal indices mean an empty ring: with both at 0 this gives
         // (0 - 0 - 1) & 4095 = 4095. The mask needs a power-of-two size.
         uint64_t freeBytes = (ring.SharedRead() - ring.Write() - 1) & (ring.Size() - 1);
         uint64_t n = std::min<uint64_t>({freeBytes, kTrailing - sent, 1000});
         if (n > 0) {
            ring.Put(trailing.data() + sent, n);
            sent += n;
         }
      }
      ReplayCmdHeader probe{kProbeId, 0};
      // Put does not check for room, so the writer spins until the 8 header bytes fit without
      // overwriting unread data.
      while (((ring.SharedRead() - ring.Write() - 1) & (ring.Size() - 1)) < sizeof probe) {
      }
      ring.Put(&probe, sizeof probe);
   });
   ReplayFifo_RunIteration();
   writer.join();
   // The probe may arrive after the iteration above has ended, so what is left is drained once the
   // writer has finished.
   while (ReplayFifo_HasCommand()) {
      ReplayFifo_RunIteration();
   }
   EXPECT_EQ(got, trailing);
   EXPECT_EQ(gCalls.probes, 1);
}

TEST_F(ReplayFifoTest, SkipBytesConsumesExactlyItsCount)
{
   ReplayRing ring(4096);
   ring.SetUp();
   // The skip is larger than the ring and is fed by two waits, 3000 + 2000 = 5000 bytes. One byte
   // too many would need a third chunk that never comes.
   gCalls.recordHook = [](const uint8_t *, uint32_t) { ReplayFifo_SkipBytes(5000); };
   ring.PutSVGA(kRecordId, {1, 2});
   ring.Later(std::vector<uint8_t>(3000, 1));
   ring.Later(std::vector<uint8_t>(2000, 2));
   ReplayFifo_RunIteration();
   EXPECT_EQ(ReplayFifo_ReadCursor(), ring.Write()) << "the skip consumed both chunks";
   ring.PutSVGA(kProbeId, {});
   ReplayFifo_RunIteration();
   EXPECT_EQ(gCalls.probes, 1);
   EXPECT_EQ(ReplayFifo_ReadCursor(), ring.Write());
}

TEST_F(ReplayFifoTest, PendingActionsEndTheIteration)
{
   ReplayRing ring;
   ring.SetUp();
   ring.pending = true;
   ring.PutSVGA(kProbeId, {});
   ReplayFifo_RunIteration();
   EXPECT_EQ(gCalls.probes, 0) << "an action pending before the iteration reads nothing";
   EXPECT_EQ(ReplayFifo_ReadCursor(), 0u);

   // The first probe is still unread in the ring, so the next iteration runs it before the record.
   ring.pending = false;
#if QEL_BUILD_STATS
   uint64_t *counter = QELStats_LookupCounter("ReplayFifo_Run_PendingActions");
   ASSERT_NE(counter, nullptr);
   // Taken after the first pending iteration, so only the one cut short by the handler below adds
   // to the difference.
   uint64_t before = *counter;
#endif
   // The flag goes up in the middle of an iteration: the reader has to look at it between commands
   // and leave the second probe in the ring.
   gCalls.recordHook = [&](const uint8_t *, uint32_t) { ring.pending = true; };
   ring.PutSVGA(kRecordId, {1, 2});
   ring.PutSVGA(kProbeId, {});
   ReplayFifo_RunIteration();
   EXPECT_EQ(gCalls.bodies.size(), 1u);
   EXPECT_EQ(gCalls.probes, 1) << "the first probe ran before the record";
   ring.pending = false;
   EXPECT_TRUE(ReplayFifo_HasCommand()) << "the probe after the posting handler waits";
   ReplayFifo_RunIteration();
   EXPECT_EQ(gCalls.probes, 2);
#if QEL_BUILD_STATS
   EXPECT_EQ(*counter, before + 1);
#endif
}

TEST_F(ReplayFifoTest, SequenceCountsHeadersAndDrainAllocatesNothing)
{
   // The 10000 commands take 119996 bytes and are written before any is read, so they must fit at
   // once.
   ReplayRing ring(1 << 20);
   ring.SetUp();
   for (int i = 0; i < 10000; i++) {
      if (i % 3 == 0) {
         ring.PutCommand(0, REPLAY_CONTROL_DEAD1);
      } else if (i % 3 == 1) {
         ring.PutSVGA(SVGA_3D_CMD_PRESENT_READBACK, {1});
      } else {
         ring.PutSVGA(2000, {1, 2});
      }
   }
   uint64_t blocks = 0;
   for (QELMMPoolId p = 0; p < QELMM_POOL_COUNT; p++) {
      blocks += QELMM_GetPoolActiveCount(p);
   }
   while (ReplayFifo_HasCommand()) {
      ReplayFifo_RunIteration();
   }
   uint64_t after = 0;
   for (QELMMPoolId p = 0; p < QELMM_POOL_COUNT; p++) {
      after += QELMM_GetPoolActiveCount(p);
   }
   EXPECT_EQ(after, blocks);
   // Dead, ignored and unknown commands all count, since the number follows headers and not
   // handler calls.
   EXPECT_EQ(ReplayFifo_SequenceNumber(), 10000u);
}

TEST_F(ReplayFifoTest, PeerRewritingTheSharedReadIndexDoesNotMoveTheReader)
{
   ReplayRing ring;
   ring.SetUp();
   ring.PutSVGA(kRecordId, {5, 6});
   // The record takes 16 bytes, so the probe lies at 16. A reader that believed 1000 would take
   // the 0xCC fill for a header.
   ring.Positions()[1] = 1000;  // scribbled by the peer
   ring.PutSVGA(kProbeId, {});
   ReplayFifo_RunIteration();
   ASSERT_EQ(gCalls.bodies.size(), 1u);
   EXPECT_EQ(gCalls.bodies[0], Bytes({5, 6}));
   EXPECT_EQ(gCalls.probes, 1);
   EXPECT_EQ(ring.SharedRead(), ring.Write()) << "the shared index is rewritten from the private cursor";
}

TEST(ReplayFifoElementCount, ShortBodiesGiveZero)
{
   // 3 - 4 would wrap to a huge count in unsigned arithmetic, so a body shorter than its fixed
   // part has to give 0.
   EXPECT_EQ(ReplayFifo_ElementCount(3, 4, 8), 0u);
   EXPECT_EQ(ReplayFifo_ElementCount(4, 4, 8), 0u);
   // (27 - 4) / 8 is 2; the 7 bytes left over do not make an element.
   EXPECT_EQ(ReplayFifo_ElementCount(27, 4, 8), 2u);
   EXPECT_EQ(ReplayFifo_ElementCount(0xFFFF, 20, 16), (0xFFFFu - 20) / 16);
}

using ReplayFifoDeathTest = ReplayFifoTest;

TEST_F(ReplayFifoDeathTest, ProtocolViolationsStop)
{
   // 0x4000 words are 65536 bytes. 0x40000001 words are 4294967300 bytes, which would wrap to 4 in
   // 32 bits and pass for a small body, so the product has to be 64 bits wide.
   struct Case {
      const char *name;
      ReplayCmdHeader header;
      const char *message;
   } cases[] = {
      {"control 83", {0, 83}, "ReplayFifo: Invalid control id: 83\n"},
      {"control -1", {0, 0xFFFFFFFF}, "ReplayFifo: Invalid control id: -1\n"},
      {"body of 65536 bytes", {kProbeId, 0x4000}, "ReplayFifo: Command is too large: 65536\n"},
      {"size x 4 beyond 32 bits", {kProbeId, 0x40000001}, "ReplayFifo: Command is too large: 4294967300\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The ring is built inside the statement, so it and the reader's set-up exist only in the
      // child process that dies.
      EXPECT_DEATH(
         {
            ReplayRing ring;
            ring.SetUp();
            ring.Put(&c.header, sizeof c.header);
            ReplayFifo_RunIteration();
         },
         c.message);
   }
}

TEST_F(ReplayFifoDeathTest, CommandsThatMustNeverArriveStop)
{
   for (const ReplayFifoCmdRegistration &r : ReplayFifo_BuiltinRegistrations()) {
      if (r.handler == ReplayFifo_CmdIgnored) {
         continue;
      }
      SCOPED_TRACE(r.slot);
      EXPECT_DEATH(
         {
            ReplayRing ring(1 << 16);
            ring.SetUp();
            if (r.slot < kReplayControlCount) {
               // A control's body must have its full table length, or the reader would wait for
               // the rest instead of dispatching. Other slots turn back into ids by adding
               // kReplaySlotBase.
               ring.PutCommand(0, r.slot, std::vector<uint8_t>(kReplayControlTable[r.slot].length, 0));
            } else {
               ring.PutSVGA(r.slot + kReplaySlotBase, {0, 0});
            }
            ReplayFifo_RunIteration();
         },
         "VERIFY role/replay/replayFifoCmdTable.cpp");
   }
}

TEST_F(ReplayFifoDeathTest, BadIndicesStop)
{
   // Valid indices run from 0 to size - 1, so an index equal to the size is the first bad one. The
   // write index is checked when a command is looked for, the read index already at set-up.
   EXPECT_DEATH(
      {
         ReplayRing ring(kReplayMaxBodyBytes + 1);
         ring.Positions()[0] = ring.Size();
         ring.SetUp();
         ReplayFifo_HasCommand();
      },
      "QELSandboxComm: Bad command ring write index \\(0x10000\\)");
   EXPECT_DEATH(
      {
         ReplayRing ring(1 << 25);
         ring.Positions()[0] = 1 << 25;
         ring.SetUp();
         ReplayFifo_HasCommand();
      },
      "QELSandboxComm: Bad command ring write index \\(0x2000000\\)");
   EXPECT_DEATH(
      {
         ReplayRing ring(1 << 25);
         ring.Positions()[1] = 1 << 25;
         ring.SetUp();
      },
      "ReplayFifo: Bad command ring read index \\(0x2000000\\)");
}

}  // namespace
