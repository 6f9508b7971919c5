/*
 * Checks the peer's half of a shared-memory protocol by playing the sandbox's half in the same
 * process. Each test creates a peer, and most map its region a second time through the device
 * descriptor, so that what one side writes is read back through the other mapping. Control passes
 * through header fields, two rings whose indices live in the region, and device ioctls that signal
 * and wait. The ring tests set the indices by hand before the first append or drain, which puts a
 * record across the ring's end at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

#include "platform/sbxdev/sbxdev.h"
#include "tools/testpeer/testPeer.h"

namespace {

// The sandbox's view of the peer's region, mapped through the device as the
// channel maps it.
struct SandboxView {
   uint8_t *base = nullptr;
   uint64_t length = 0;

   // Builds one contiguous view from chunks that may lie anywhere in the device. The length comes
   // from the chunk count. EXPECT is used because the fatal ASSERT macros return from the function
   // and cannot be used in a constructor.
   explicit SandboxView(TestPeer *peer)
   {
      int fd = TestPeer_DeviceFd(peer);
      uint64_t size = 0;
      EXPECT_EQ(SbxDev_Ioctl(fd, SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&size)), 0);
      uint64_t chunks[kSbxMaxChunks] = {};
      uint64_t count = 0;
      SbxDevChunkQuery q{reinterpret_cast<uint64_t>(chunks), kSbxMaxChunks, reinterpret_cast<uint64_t>(&count)};
      EXPECT_EQ(SbxDev_Ioctl(fd, SBXDEV_IOCTL_GET_CHUNKS, reinterpret_cast<uintptr_t>(&q)), 0);
      length = count << kSbxChunkShift;
      // Reserves the whole range first, without access, so that the MAP_FIXED mappings below
      // replace only pages this view owns. Chunk i lands at i << kSbxChunkShift whatever its
      // device offset is.
      base = static_cast<uint8_t *>(mmap(nullptr, length, PROT_NONE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
      for (uint64_t i = 0; i < count; i++) {
         EXPECT_NE(SbxDev_Mmap(base + (i << kSbxChunkShift), kSbxChunkSize, PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(chunks[i] << kSbxChunkShift)),
                   MAP_FAILED);
      }
   }
   // One munmap covers the reservation and the chunks mapped into it. It needs no descriptor, so
   // it may run after TestPeer_Destroy, as it does at the end of each test's scope.
   ~SandboxView() { munmap(base, length); }
   QELSandboxHeader *Header() const { return reinterpret_cast<QELSandboxHeader *>(base); }

   // Writes one log ring record the way the sandbox does, wrapping at the end.
   void WriteLog(uint8_t level, const std::string &prefix, const std::string &text)
   {
      uint8_t *idx = base + kSbxLogRingIndexOffset;
      uint8_t *data = base + kSbxLogRingDataOffset;
      uint64_t w;
      memcpy(&w, idx, 8);
      // A record is a level byte, two 16-bit lengths, then prefix and text without terminators: "P
      // " and "a" make 5 + 2 + 1 = 8 bytes.
      std::string rec(5, '\0');
      rec[0] = static_cast<char>(level);
      uint16_t l = static_cast<uint16_t>(prefix.size()), t = static_cast<uint16_t>(text.size());
      memcpy(&rec[1], &l, 2);
      memcpy(&rec[3], &t, 2);
      rec += prefix + text;
      for (char c : rec) {
         data[w] = static_cast<uint8_t>(c);
         // The mask stands for a modulo, which holds only while the ring size is a power of two.
         w = (w + 1) & (kSbxLogRingSize - 1);
      }
      // The index is published after the last byte, so a reader that sees the new index finds a
      // whole record behind it.
      QELSandbox_Store(*reinterpret_cast<uint64_t *>(idx), w);
   }
};

TestPeerOptions SmallRegion()
{
   TestPeerOptions o;
   o.dataChannelBytes = 64ull << 20;
   return o;
}

TEST(TestPeer, WritesThePeerHeaderAndSettingsBuffer)
{
   TestPeerOptions o = SmallRegion();
   o.settings["qel.sandbox.aliveTimeoutMS"] = "300";
   TestPeer *peer = TestPeer_Create(o);
   ASSERT_NE(peer, nullptr);
   SandboxView view(peer);
   QELSandboxHeader *h = view.Header();
   EXPECT_EQ(h->magic, kSbxMagic);
   EXPECT_EQ(h->buildType, static_cast<uint32_t>(QEL_BUILD_TYPE));
   EXPECT_EQ(h->peerStage, 1u);
   // A handle keeps the buffer kind in its low 8 bits and the offset within the data channel above
   // them. The channel begins after the fixed area, hence the sum on the next line.
   EXPECT_EQ(h->settingsHandle & 0xFF, QELSANDBOX_BUFFER_DATA_CHANNEL);
   const uint8_t *settings = view.base + kSbxFixedAreaSize + (h->settingsHandle >> 8);
   uint64_t length;
   memcpy(&length, settings, 8);
   EXPECT_EQ(length, kSbxSettingsSize);
   int32_t alive;
   memcpy(&alive, settings + kSbxSettingsBufferHeader + 0x758, 4);
   EXPECT_EQ(alive, 300) << "the record carries the given key";
   int32_t spin;
   memcpy(&spin, settings + kSbxSettingsBufferHeader + 0x750, 4);
   EXPECT_EQ(spin, 60) << "and the defaults of the others";
   // The tag sits directly behind the record, so it moves if the record's length changes.
   EXPECT_EQ(memcmp(settings + kSbxSettingsBufferHeader + length, "QDC1", 4), 0);
   EXPECT_GT(h->settingsSize64, kSbxSettingsBufferHeader + length);
   EXPECT_EQ(h->descSize, kSbxDescriptionBytes);
   EXPECT_GE(h->descHandle >> 8, h->settingsSize64) << "the buffers do not overlap";
   EXPECT_EQ(memcmp(view.base + kSbxUUIDOffset, o.uuid, 16), 0);
   TestPeer_Destroy(peer);
}

TEST(TestPeer, ParsesLogRecordsAcrossTheRingEnd)
{
   TestPeer *peer = TestPeer_Create(SmallRegion());
   ASSERT_NE(peer, nullptr);
   SandboxView view(peer);
   // Start both indices just before the end so that the second record wraps.
   uint64_t start = kSbxLogRingSize - 12;
   // The write index comes first and the read index 8 bytes later; equal values mean an empty
   // ring. The first record takes 8 of the 12 bytes left. The second has 5 + 7 + 13 = 25 bytes, so
   // even its 5-byte header is split, 4 bytes before the end and 1 after.
   memcpy(view.base + kSbxLogRingIndexOffset, &start, 8);
   memcpy(view.base + kSbxLogRingIndexOffset + 8, &start, 8);

   view.WriteLog(5, "P ", "a");
   view.WriteLog(3, "prefix ", "wrapped text\n");
   uint8_t dropped[5] = {kSbxLogRecordDropped, 0, 0, 0, 0};
   view.WriteLog(dropped[0], "", "");
   auto lines = TestPeer_DrainLog(peer);
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_EQ(lines[0].text, "a");
   EXPECT_EQ(lines[0].prefix, "P ");
   EXPECT_EQ(lines[1].level, 3);
   EXPECT_EQ(lines[1].text, "wrapped text\n");
   EXPECT_EQ(lines[2].kind, TestPeerLogLine::Dropped);
   EXPECT_TRUE(TestPeer_DrainLog(peer).empty()) << "the read index advanced";
   TestPeer_Destroy(peer);
}

TEST(TestPeer, AppendsCommandsAcrossTheRingEndAndRefusesOverflow)
{
   TestPeer *peer = TestPeer_Create(SmallRegion());
   ASSERT_NE(peer, nullptr);
   SandboxView view(peer);
   QELSandboxHeader *h = view.Header();
   // Equal indices make the ring empty with 4 bytes before its end. The command takes 12 bytes, so
   // the write index becomes (size - 4 + 12) masked, which is 8.
   h->cmdRingRead = h->cmdRingWrite = kSbxCmdRingSize - 4;
   ASSERT_TRUE(TestPeer_AppendCommand(peer, 1068, {0x11223344}));
   EXPECT_EQ(h->cmdRingWrite, 8u);
   const uint8_t *ring = view.base + kSbxCmdRingOffset;
   uint32_t words[3];
   uint8_t bytes[12];
   for (int i = 0; i < 12; i++) {
      bytes[i] = ring[(kSbxCmdRingSize - 4 + i) & (kSbxCmdRingSize - 1)];
   }
   memcpy(words, bytes, 12);
   // The words are the command's id, the number of payload words and the payload.
   EXPECT_EQ(words[0], 1068u);
   EXPECT_EQ(words[1], 1u);
   EXPECT_EQ(words[2], 0x11223344u);

   std::vector<uint8_t> big(kSbxCmdRingSize, 0);
   // A completely filled ring would have equal indices and look empty. The read index never moves
   // here, so the 12 bytes of the command stay in use: size - 13 more fit exactly, and then not
   // even one.
   EXPECT_FALSE(TestPeer_AppendBytes(peer, big.data(), big.size())) << "one byte always stays free";
   EXPECT_TRUE(TestPeer_AppendBytes(peer, big.data(), kSbxCmdRingSize - 1 - 12));
   EXPECT_FALSE(TestPeer_AppendBytes(peer, big.data(), 1));
   TestPeer_Destroy(peer);
}

TEST(TestPeer, AppendingNoBytesLeavesTheRingAlone)
{
   TestPeer *peer = TestPeer_Create(SmallRegion());
   ASSERT_NE(peer, nullptr);
   SandboxView view(peer);
   QELSandboxHeader *h = view.Header();
   // Both at the ring end, and a full ring: neither may move or be written.
   for (uint64_t start : {kSbxCmdRingSize - 1, uint64_t{0}}) {
      h->cmdRingWrite = start;
      // A read index one past the write index means full. Starting at size - 1 it wraps to 0,
      // starting at 0 it is 1.
      h->cmdRingRead = (start + 1) & (kSbxCmdRingSize - 1);
      // With the sandbox marked asleep, an append that did write would wake it, so an unchanged
      // peerWakeSeq carries meaning.
      h->svgaAsleep = 1;
      uint64_t wakeSeq = h->peerWakeSeq;
      std::vector<uint8_t> empty;
      EXPECT_TRUE(TestPeer_AppendBytes(peer, nullptr, 0));
      EXPECT_TRUE(TestPeer_AppendBytes(peer, empty.data(), empty.size()));
      EXPECT_EQ(h->cmdRingWrite, start);
      EXPECT_EQ(h->peerWakeSeq, wakeSeq) << "nothing was written, so nobody is woken";
      h->svgaAsleep = 0;
   }
   TestPeer_Destroy(peer);
}

TEST(TestPeer, AppendWakesASleepingSandboxAndSignalsTravel)
{
   TestPeer *peer = TestPeer_Create(SmallRegion());
   ASSERT_NE(peer, nullptr);
   SandboxView view(peer);
   int fd = TestPeer_DeviceFd(peer);
   // Must be set before the append, which looks at it to decide whether to wake. The wake shows in
   // three places: the sequence number, the inSignal bit and the device wait that returns 0.
   view.Header()->svgaAsleep = 1;
   ASSERT_TRUE(TestPeer_AppendCommand(peer, 1068, {}));
   EXPECT_EQ(view.Header()->peerWakeSeq, 1u);
   EXPECT_EQ(view.Header()->inSignal, 1u << QELSANDBOX_PEER_WAKEUP);
   EXPECT_EQ(SbxDev_Ioctl(fd, SBXDEV_IOCTL_WAIT, 100), 0);

   // The sandbox's signal: bit 0 pending plus the kind; the peer takes the word.
   view.Header()->outSignal = 1u | (1u << QELSANDBOX_SIGNAL_SURFACE_READY);
   // The word is stored before the device is signalled, so that the woken peer finds it. Taking it
   // also clears it, as the zero outSignal below shows.
   ASSERT_EQ(SbxDev_Ioctl(fd, SBXDEV_IOCTL_SIGNAL, 0), 0);
   EXPECT_EQ(TestPeer_WaitSignal(peer, 1000), 1u | (1u << QELSANDBOX_SIGNAL_SURFACE_READY));
   EXPECT_EQ(view.Header()->outSignal, 0u);
   EXPECT_EQ(TestPeer_Doorbells(peer), 1u);

   EXPECT_FALSE(TestPeer_AckLostRenderer(peer)) << "nothing to acknowledge";
   view.Header()->lostRenderer = 1;
   EXPECT_TRUE(TestPeer_AckLostRenderer(peer));
   EXPECT_EQ(view.Header()->lostRendererAck, 1u);

   view.Header()->sandboxStage = 2;
   EXPECT_TRUE(TestPeer_WaitSandboxStage(peer, 2, 100));
   // Nothing raises the stage to 3, so this call has to run out its 20 and report failure.
   EXPECT_FALSE(TestPeer_WaitSandboxStage(peer, 3, 20));
   TestPeer_Destroy(peer);
}

}  // namespace

namespace {

TEST(TestPeer, ReservedDataBuffersComeFromTheChannelEndAndNeverOverlap)
{
   TestPeerOptions o = SmallRegion();
   TestPeer *peer = TestPeer_Create(o);
   ASSERT_NE(peer, nullptr);
   uint8_t *a = nullptr, *b = nullptr, *c = nullptr;
   const uint64_t ha = TestPeer_ReserveData(peer, 16384, &a);
   const uint64_t hb = TestPeer_ReserveData(peer, 100, &b);
   ASSERT_NE(ha, 0u);
   ASSERT_NE(hb, 0u);
   EXPECT_EQ(ha & 0xFF, QELSANDBOX_BUFFER_DATA_CHANNEL);
   // Reservations grow downwards: with a channel of 67108864 bytes the first offset is 67092480.
   // The 100 bytes must then start on a 4096 boundary and end at or below that, as 67088384 would.
   EXPECT_EQ(ha >> 8, o.dataChannelBytes - 16384);
   EXPECT_EQ((hb >> 8) % 4096, 0u);
   EXPECT_LE((hb >> 8) + 100, ha >> 8);
   // Handle and pointer name the same byte, the pointer in the peer's own mapping of the region.
   EXPECT_EQ(a, TestPeer_Region(peer) + kSbxFixedAreaSize + (ha >> 8));
   EXPECT_EQ(b, TestPeer_Region(peer) + kSbxFixedAreaSize + (hb >> 8));
   // Nothing below the peer's own buffers, nothing empty.
   EXPECT_EQ(TestPeer_ReserveData(peer, o.dataChannelBytes, &c), 0u);
   // A zero handle is the failure value, so callers test the handle and not the pointer.
   EXPECT_EQ(TestPeer_ReserveData(peer, 0, &c), 0u);
   TestPeer_Destroy(peer);
}

}  // namespace
