// The channel powered on inside the test process against the emulated
// device's host side: signals, fences, query results, data buffers, the log
// ring and the statistics table.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/qelSandbox/qelSandboxCommInt.h"
#include "main/qelAction.h"
#include "main/qelPollClients.h"
#include "tools/testpeer/testPeer.h"

namespace {

// Runs the sandbox side of the channel inside the test process and checks it against what an
// emulated peer sees. The fixture creates a peer, powers the channel on over the peer's device
// descriptor and keeps a pointer to the shared header. Tests then call the channel's functions
// directly and look at the outcome from the peer's side: signal word, doorbell count, region
// bytes, drained log lines or statistics. The channel is process-wide state, so TearDown powers it
// off before destroying the peer that backs it. Calls that must end the process run as death
// tests, in a child process.
class ChannelTest : public ::testing::Test {
protected:
   void PowerOn(TestPeerOptions o = {})
   {
      peer_ = TestPeer_Create(o);
      ASSERT_NE(peer_, nullptr);
      ASSERT_TRUE(QELSandboxComm_PowerOn(7, TestPeer_DeviceFd(peer_), -1, -1));
      h_ = TestPeer_Header(peer_);
   }
   void TearDown() override
   {
      if (peer_ != nullptr) {
         QELSandboxComm_PowerOff();
         TestPeer_Destroy(peer_);
      }
   }
   // Takes the outgoing word as the peer does after a doorbell.
   uint32_t TakeSignal() { return TestPeer_WaitSignal(peer_, 1000); }

   TestPeer *peer_ = nullptr;
   // Belongs to the peer and is set only once power-on has succeeded.
   QELSandboxHeader *h_ = nullptr;
};

TEST_F(ChannelTest, PowerOnAnswersTheHeaderAndLoadsTheSettings)
{
   TestPeerOptions o;
   o.settings["qel.sandbox.aliveTimeoutMS"] = "300";
   // The program's log output, as init installs it.
   LogOutput *out = Log_NewCustomOutputEx("custom", QELSandboxComm_LogFunc, LOG_OUTPUT_ALL, nullptr);
   // The output is added before PowerOn because the line looked for below is logged before the
   // ring exists and has to be held until the ring can take it.
   Log_AddOutput(out);
   PowerOn(o);
   Log_FreeOutput(out);
   auto lines = TestPeer_DrainLog(peer_);
   EXPECT_EQ(h_->regionNumber, 7u);
   EXPECT_EQ(h_->sandboxStage, 1u);
   EXPECT_EQ(h_->buildType, static_cast<uint32_t>(QEL_BUILD_TYPE));
   EXPECT_EQ(QELConfig.qel_sandbox_aliveTimeoutMS, 300);
   EXPECT_EQ(QELSandboxComm_DataChannelSize(), 64ull << 20);
   bool sawPowerOn = false;
   std::string all;
   for (const TestPeerLogLine &l : lines) {
      sawPowerOn = sawPowerOn || l.text.find("QELSandboxComm: PowerOn") != std::string::npos;
      all += l.text;
   }
   EXPECT_TRUE(sawPowerOn) << "a line from before the ring existed reaches the ring:\n" << all;
}

TEST_F(ChannelTest, SignalsAreCoalescedUntilThePeerConsumesThem)
{
   PowerOn();
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_SURFACE_READY);
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_SURFACE_READY);
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_DRAIN_FENCES);
   uint32_t word = TakeSignal();
   // Bit 0 is set along with both kinds, which take bits 1 and 2, so the word is 7. The repeated
   // surface signal sets a bit that is already there and leaves no trace.
   EXPECT_EQ(word, 1u | (1u << 1) | (1u << 2));
   EXPECT_EQ(TestPeer_Doorbells(peer_), 1u) << "one doorbell for the pending signal";
   // A Nop always rings, also with a signal pending.
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_RESET_RENDERER);
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_NOP);
   TakeSignal();
   TestPeer_WaitSignal(peer_, 200);
   // One doorbell for the first three posts together, one for the reset posted after the word was
   // taken, and one for the Nop: 1 + 1 + 1 = 3.
   EXPECT_EQ(TestPeer_Doorbells(peer_), 3u);
}

TEST_F(ChannelTest, FenceDomainsSignalTheirKinds)
{
   PowerOn();
   // Domain 0 stores its value but signals nothing, domains 1 and 2 each raise their own kind, and
   // domain 3 has no signal and no slot to check.
   struct Case {
      uint32_t domain;
      uint32_t expected;  // signal word, 0 for none
   } cases[] = {{0, 0}, {1, 1u | (1u << QELSANDBOX_SIGNAL_DRAIN_FENCES)},
                {2, 1u | (1u << QELSANDBOX_SIGNAL_SURFACE_READY)}, {3, 0}};
   for (const Case &c : cases) {
      QELSandbox_UpdateFence(c.domain, 100 + c.domain);
      // Where no signal is expected the wait has to run out, so it gets 50 ms instead of a full
      // second.
      uint32_t word = TestPeer_WaitSignal(peer_, c.expected ? 1000 : 50);
      EXPECT_EQ(word, c.expected) << c.domain;
      if (c.domain < 3) {
         EXPECT_EQ(h_->fence[c.domain], 100 + c.domain);
      }
   }
   // While the renderer is lost fence updates are dropped.
   QELSandboxComm_PostLostRenderer(false);
   TakeSignal();
   QELSandbox_UpdateFence(1, 999);
   // Still 101, the 100 + 1 stored by the loop above, so 999 never reached the header.
   EXPECT_EQ(h_->fence[1], 101u);
   EXPECT_EQ(h_->lostRenderer, 1u);
   EXPECT_TRUE(QELSandboxComm_IsRendererLost());
}

TEST_F(ChannelTest, QueryResultsStayInsideTheirTable)
{
   PowerOn();
   uint8_t result[88];
   for (int i = 0; i < 88; i++) {
      // The bytes run from 1 to 88, so none is zero and a slot that was never written cannot pass
      // for a published one.
      result[i] = static_cast<uint8_t>(i + 1);
   }
   uint8_t *region = TestPeer_Region(peer_);
   uint8_t uuid[16];
   // Kept so that a write beyond the query table can be noticed: ids 4097 and 0xFFFFFFFF must
   // leave these bytes unchanged, while 4096 is the last id with a slot.
   memcpy(uuid, region + kSbxUUIDOffset, 16);
   QELSandbox_PublishQueryResult(4096, result);
   QELSandbox_PublishQueryResult(4097, result);
   QELSandbox_PublishQueryResult(0xFFFFFFFF, result);
   QELSandboxQuerySlot slot;
   memcpy(&slot, region + kSbxQueryTableOffset + 4096 * kSbxQuerySlotSize, sizeof slot);
   EXPECT_EQ(slot.state, kSbxQueryStateReady);
   // The 88 bytes are split in the slot: the first 80 go to result and the last 8 to resultTail.
   EXPECT_EQ(memcmp(slot.result, result, 80), 0);
   uint64_t tail;
   memcpy(&tail, result + 80, 8);
   EXPECT_EQ(slot.resultTail, tail);
   EXPECT_EQ(memcmp(region + kSbxUUIDOffset, uuid, 16), 0) << "ids above 4096 write nothing";
}

TEST_F(ChannelTest, DataBufferRangesInsideTheBufferResolve)
{
   TestPeerOptions o;
   o.privateSize = 4096;
   PowerOn(o);
   uint64_t limit = 0;
   // Offset 4095 plus 1 byte ends exactly at the limit of 4096, the last range that still fits.
   uint8_t *p = QELSandbox_GetDataBuffer(QELSandbox_MakeHandle(QELSANDBOX_BUFFER_PRIVATE, 4095), 1, &limit);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(limit, 4096u);
   EXPECT_EQ(*p, 0) << "the private buffer starts zeroed";
   // Asks for 32 MB at offset 16. The limit reported is the size of the whole buffer, 64 MB, not
   // what remains after the offset.
   uint8_t *d = QELSandbox_GetDataBuffer(QELSandbox_MakeHandle(QELSANDBOX_BUFFER_DATA_CHANNEL, 16), 64ull << 19, &limit);
   EXPECT_EQ(d, QELSandboxComm_Region() + kSbxFixedAreaSize + 16);
   EXPECT_EQ(limit, 64ull << 20);
   QELSandboxComm_Cleanup();
}

using ChannelDeathTest = ChannelTest;

TEST_F(ChannelDeathTest, DataBufferHandlesOutsideTheirBufferStop)
{
   TestPeerOptions o;
   o.privateSize = 4096;
   PowerOn(o);
   const uint64_t data = 64ull << 20;
   // Type 1 is the data channel and type 2 the private buffer, here 4096 bytes long. Offset 4096
   // is refused even for 0 bytes, and 4095 + 2 = 4097 ends one byte too far. The huge offset
   // checks that a range far outside is caught as well, and type 3 names no buffer.
   struct Case {
      uint64_t handle;
      uint64_t bytes;
      const char *message;
   } cases[] = {
      {QELSandbox_MakeHandle(2, 4096), 0, "Bad range in GetDataBuffer: type=2 off=0x1000 size=0 limit=0x1000"},
      {QELSandbox_MakeHandle(2, 4095), 2, "Bad range in GetDataBuffer: type=2"},
      {QELSandbox_MakeHandle(1, 0), data + 1, "Bad range in GetDataBuffer: type=1"},
      {QELSandbox_MakeHandle(1, (1ull << 56) - 1), 2, "Bad range in GetDataBuffer: type=1"},
      {QELSandbox_MakeHandle(1, data - 8), 16, "Bad range in GetDataBuffer: type=1"},
      {QELSandbox_MakeHandle(3, 0), 1, "Bad handle in GetDataBuffer: type=3"},
   };
   for (const Case &c : cases) {
      // The call runs in a child process, so the fixture's channel survives for the next case. The
      // message is matched as a regular expression against the child's standard error.
      EXPECT_DEATH(QELSandbox_GetDataBuffer(c.handle, c.bytes, nullptr), c.message);
   }
}

TEST(ChannelSettingsDeathTest, BadSettingsBuffersStop)
{
   struct Case {
      const char *name;
      // Damages one thing between creating the peer and powering on. The last argument points at
      // the settings buffer, whose first 8 bytes hold the record length.
      std::function<void(TestPeerOptions &, QELSandboxHeader *, uint8_t *)> spoil;
      const char *message;
   } cases[] = {
      {"record length below the block", [](TestPeerOptions &, QELSandboxHeader *, uint8_t *s) {
          uint64_t l = kSbxSettingsSize - 1;
          memcpy(s, &l, 8);
       }, "Bad settings buffer"},
      {"record length past the buffer", [](TestPeerOptions &, QELSandboxHeader *h, uint8_t *s) {
          // A length equal to the whole buffer size is already too long.
          uint64_t l = h->settingsSize64;
          memcpy(s, &l, 8);
       }, "Bad settings buffer"},
      {"buffer too small", [](TestPeerOptions &, QELSandboxHeader *h, uint8_t *) { h->settingsSize64 = 100; },
       "Bad settings buffer \\(size=100"},
      {"size past the data channel", [](TestPeerOptions &, QELSandboxHeader *h, uint8_t *) {
          // One byte more than the 64 MB channel, so the range check of GetDataBuffer stops it
          // before the settings checks do.
          h->settingsSize64 = (64ull << 20) + 1;
       }, "Bad range in GetDataBuffer"},
      {"truncated dictionary", [](TestPeerOptions &, QELSandboxHeader *h, uint8_t *) { h->settingsSize64 -= 3; },
       "QELConfig: Bad settings dictionary"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Peer and channel are created inside the death statement, so they exist only in the child
      // and the parent never has a channel to power off.
      EXPECT_DEATH(
         {
            TestPeerOptions o;
            o.settings["x.key"] = "value";
            TestPeer *peer = TestPeer_Create(o);
            QELSandboxHeader *h = TestPeer_Header(peer);
            c.spoil(o, h, TestPeer_Region(peer) + kSbxFixedAreaSize + TestPeer_SettingsOffset(peer));
            QELSandboxComm_PowerOn(0, TestPeer_DeviceFd(peer), -1, -1);
         },
         c.message);
   }
}

// Log ring: lines written straight through the output function.
class LogRingTest : public ChannelTest {
protected:
   void Log(const std::string &text)
   {
      // Calls the log function directly, so only this text is written. Level 5 and the three
      // strings give the 16-byte prefix "T In(05) th grp ".
      LogRecord r{5, 0, "T", false, "th", "grp", nullptr};
      QELSandboxComm_LogFunc(&r, text.data(), text.size());
   }
   // Moves the peer's read index so that exactly `freeBytes` are free.
   void SetFree(uint64_t freeBytes)
   {
      uint8_t *idx = TestPeer_Region(peer_) + kSbxLogRingIndexOffset;
      uint64_t write;
      memcpy(&write, idx, 8);
      // One byte of the ring always stays unused, so that a full ring differs from an empty one.
      // With write at 100 and 10 bytes wanted free, read becomes 111, and 111 - 100 - 1 = 10. The
      // mask wraps the index and needs a ring size that is a power of two.
      uint64_t read = (write + freeBytes + 1) & (kSbxLogRingSize - 1);
      memcpy(idx + 8, &read, 8);
   }
   uint64_t Written()
   {
      uint64_t write;
      memcpy(&write, TestPeer_Region(peer_) + kSbxLogRingIndexOffset, 8);
      return write;
   }
};

TEST_F(LogRingTest, RecordsLayoutTruncationAndSpace)
{
   PowerOn();
   // Removes the lines logged by power-on, so that the next drain returns only the test's own.
   TestPeer_DrainLog(peer_);
   const std::string prefix = "T In(05) th grp ";
   Log("hello\n");
   auto lines = TestPeer_DrainLog(peer_);
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0].prefix, prefix);
   EXPECT_EQ(lines[0].text, "hello\n");
   EXPECT_EQ(lines[0].level, 5);

   Log(std::string(70000, 'x'));
   lines = TestPeer_DrainLog(peer_);
   ASSERT_EQ(lines.size(), 2u);
   // Of the 70000 bytes 65535 are kept, and a separate Truncated record follows to tell the peer
   // that the rest is gone.
   EXPECT_EQ(lines[0].text.size(), 65535u);
   EXPECT_EQ(lines[1].kind, TestPeerLogLine::Truncated);

   // Exactly w + 10 bytes free: written; w + 9: a lines-dropped record instead.
   const std::string text(70, 'y');
   // A full record is the header, the 16-byte prefix and the 70 bytes of text.
   const uint64_t w = kSbxLogRecordHeaderSize + prefix.size() + text.size();
   SetFree(w + 10);
   uint64_t before = Written();
   Log(text);
   EXPECT_EQ(Written() - before, w);
   SetFree(w + 9);
   before = Written();
   Log(text);
   ASSERT_EQ(Written() - before, kSbxLogRecordHeaderSize);
   // The write index from before the call is the offset at which the next record starts.
   const uint8_t *marker = TestPeer_Region(peer_) + kSbxLogRingDataOffset + before;
   EXPECT_EQ(marker[0], kSbxLogRecordDropped);
   EXPECT_EQ(marker[1] | marker[2] | marker[3] | marker[4], 0);
   // Four bytes or fewer: nothing at all.
   SetFree(4);
   before = Written();
   Log(text);
   EXPECT_EQ(Written(), before);
}

TEST_F(LogRingTest, LowSpaceAsksThePeerToDrain)
{
   PowerOn();
   TestPeer_DrainLog(peer_);
   SetFree(60000);
   Log("line\n");
   // Only loads the word and does not consume it, so the bit is still there for TakeSignal after
   // the flush.
   EXPECT_NE(QELSandbox_Load(h_->outSignal) & (1u << QELSANDBOX_SIGNAL_DRAIN_LOG_FIFO), 0u);
   // The quasi-signal rings no doorbell by itself; the flush sends a Nop.
   EXPECT_EQ(TestPeer_Doorbells(peer_), 0u);
   QELSandboxComm_FlushQuasiSignals();
   EXPECT_NE(TakeSignal() & (1u << QELSANDBOX_SIGNAL_DRAIN_LOG_FIFO), 0u);
}

// The drain request of a nearly full ring posts an action, which queues a
// main-loop callback; a seam there logs again from inside the log function.
// The nested line is dropped: no deadlock on the log lock, no recursion.
TEST_F(LogRingTest, ALineLoggedWhileALineIsWrittenIsDropped)
{
   PowerOn();
   TestPeer_DrainLog(peer_);
   SetFree(60000);
   // Static because the seam takes plain function pointers, and a lambda that captures cannot
   // become one. It is set to 0 separately so that a repeated run starts afresh.
   static int nested;
   nested = 0;
   static const QELMainLoopSeam seam = {
      [](uint32_t, QELLoopFn, void *, uint64_t) {
         nested++;
         LogRecord r{5, 0, "T", false, "th", "grp", nullptr};
         QELSandboxComm_LogFunc(&r, "nested\n", 7);
         return 0;
      },
      [](uint32_t, QELLoopFn, void *) { return false; },
   };
   QELAction_Reset();
   QELPollClients_SetSeamForTest(&seam);
   uint64_t before = Written();
   Log("outer\n");
   QELPollClients_SetSeamForTest(nullptr);
   QELAction_Reset();
   // Shows that the nested call really happened; without this the size check below would also pass
   // if the seam had never run.
   EXPECT_EQ(nested, 1);
   // One record: the outer line only ("T In(05) th grp " and its text).
   EXPECT_EQ(Written(), before + kSbxLogRecordHeaderSize + 16 + 6);
}

TEST_F(LogRingTest, AGarbageReadIndexIsMasked)
{
   PowerOn();
   TestPeer_DrainLog(peer_);
   uint8_t *idx = TestPeer_Region(peer_) + kSbxLogRingIndexOffset;
   uint64_t write;
   memcpy(&write, idx, 8);
   // Sets high bits only, so masking gives back the write index. Read then equals write, which
   // means an empty ring with room for the line.
   uint64_t garbage = write | (0xABCDull << 40);
   memcpy(idx + 8, &garbage, 8);
   Log("still fine\n");
   EXPECT_EQ(Written(), write + kSbxLogRecordHeaderSize + 16 + 11) << "the masked read index leaves the ring free";
}

TEST_F(LogRingTest, DisabledLoggingOnlyCounts)
{
   TestPeerOptions o;
   o.settings["qel.sandbox.log.disableSandboxLogging"] = "TRUE";
   PowerOn(o);
   uint64_t before = Written();
   Log("dropped\n");
   EXPECT_EQ(Written(), before);
}

TEST_F(ChannelTest, StatisticsPublicationKeepsNamesAndRefreshesValues)
{
   PowerOn();
   QELSandboxComm_PublishStats();
   uint64_t g1 = TestPeer_StatsGeneration(peer_);
   auto first = TestPeer_ReadStats(peer_);
   QELSandboxComm_PublishStats();
   EXPECT_EQ(TestPeer_StatsGeneration(peer_), g1 + 1);
   auto second = TestPeer_ReadStats(peer_);
   // Must stop the test on a difference, since the loop uses one index for both lists.
   ASSERT_EQ(first.size(), second.size());
   for (size_t i = 0; i < first.size(); i++) {
      EXPECT_EQ(first[i].name, second[i].name);
      EXPECT_EQ(first[i].kind, second[i].kind);
   }
#if QEL_BUILD_STATS
   EXPECT_GT(first.size(), 10u);
#endif
   // Concurrent publishers: the generation counts every publication.
   std::thread a([] {
      for (int i = 0; i < 50; i++) {
         QELSandboxComm_PublishStats();
      }
   });
   std::thread b([] {
      for (int i = 0; i < 50; i++) {
         QELSandboxComm_PublishStats();
      }
   });
   a.join();
   b.join();
   // The second publication above plus two threads of 50 each: 1 + 100 = 101. A lost update
   // between the threads would leave it lower.
   EXPECT_EQ(TestPeer_StatsGeneration(peer_), g1 + 101);
}

}  // namespace
