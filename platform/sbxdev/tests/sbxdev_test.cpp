/*
 * Runs both halves of the emulated device in one process: the host API plays the peer and the
 * SbxDev functions play the sandboxed process. The tests cover the size and chunk queries, mapping
 * through a permuted chunk list, signals in both directions, injected faults, and the loss of
 * either side. Device ties the two halves together and cleans up after each test. The last test
 * feeds in handles that are not a usable device.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sbxdev/sbxdev.h"
#include "platform/sbxdev/sbxdevHost.h"
#include "public/sandboxRegion.h"

namespace {

// A host plus the process-side handle, both in this test process.
struct Device {
   SbxDevHost *host = nullptr;
   int fd = -1;

   explicit Device(SbxDevHostOptions o)
   {
      host = SbxDevHost_Create(o);
      if (host != nullptr) {
         // The duplicate becomes the process's handle and the host's own copy is closed. Otherwise
         // the host would keep the client end open itself and could never see it close.
         fd = dup(SbxDevHost_ClientFd(host));
         SbxDevHost_CloseClientFd(host);
      }
   }
   ~Device()
   {
      // Tests that close the handle or destroy the host early reset the field to -1 or null, so
      // nothing is released twice here.
      if (fd >= 0) {
         SbxDev_Close(fd);
      }
      SbxDevHost_Destroy(host);
   }
   int Ioctl(unsigned long req, uintptr_t arg) const { return SbxDev_Ioctl(fd, req, arg); }
};

SbxDevHostOptions Options(uint64_t size)
{
   SbxDevHostOptions o;
   o.regionSize = size;
   return o;
}

std::vector<uint64_t> QueryChunks(const Device &d, uint64_t *count)
{
   // 0xDEAD marks entries that the query did not write.
   std::vector<uint64_t> chunks(kSbxMaxChunks, 0xDEAD);
   SbxDevChunkQuery q{reinterpret_cast<uint64_t>(chunks.data()), kSbxMaxChunks,
                      reinterpret_cast<uint64_t>(count)};
   // A fatal ASSERT is not possible here, because GoogleTest allows it only in functions returning
   // void.
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_GET_CHUNKS, reinterpret_cast<uintptr_t>(&q)), 0);
   return chunks;
}

TEST(SbxDev, SizeAndChunkListDescribeThePermutedRegion)
{
   // Not a multiple of the chunk size: the size must come back exact while the chunk count is
   // rounded up to 3.
   const uint64_t size = 3 * kSbxChunkSize - 4096;
   Device d(Options(size));
   ASSERT_NE(d.host, nullptr);

   uint64_t reported = 0;
   ASSERT_EQ(d.Ioctl(SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&reported)), 0);
   EXPECT_EQ(reported, size);

   uint64_t count = 0;
   std::vector<uint64_t> chunks = QueryChunks(d, &count);
   ASSERT_EQ(count, 3u);
   EXPECT_NE(chunks[0], 0u) << "the default permutation is not the identity";
   EXPECT_EQ(chunks[3], 0xDEADu) << "only reported entries are written";

   // Map as the channel does: region chunk i from device chunk chunks[i].
   uint8_t *base = static_cast<uint8_t *>(mmap(nullptr, 3 * kSbxChunkSize, PROT_NONE,
                                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
   ASSERT_NE(base, MAP_FAILED);
   for (uint64_t i = 0; i < 3; i++) {
      // With the default order 2, 1, 0, region chunk 0 comes from the last device chunk. MAP_FIXED
      // places each piece inside the range reserved above.
      void *p = SbxDev_Mmap(base + (i << kSbxChunkShift), kSbxChunkSize, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_FIXED, d.fd, static_cast<off_t>(chunks[i] << kSbxChunkShift));
      ASSERT_NE(p, MAP_FAILED);
   }
   uint8_t *peer = SbxDevHost_Region(d.host);
   for (uint64_t i = 0; i < 3; i++) {
      // A different value per chunk, written through the host's mapping, so chunks mapped in the
      // wrong order show up as a mismatch.
      peer[(i << kSbxChunkShift) + 17] = static_cast<uint8_t>(0xA0 + i);
   }
   for (uint64_t i = 0; i < 3; i++) {
      EXPECT_EQ(base[(i << kSbxChunkShift) + 17], 0xA0 + i) << "chunk " << i;
   }
   munmap(base, 3 * kSbxChunkSize);
}

TEST(SbxDev, TrueChunkCountIsReportedBeyondTheCapacity)
{
   SbxDevHostOptions o = Options(kSbxChunkSize);
   // The region has a single chunk, whose default device chunk is 0; only the announced count is
   // raised to 70.
   o.trueChunkCount = 70;
   Device d(o);
   uint64_t count = 0;
   std::vector<uint64_t> chunks = QueryChunks(d, &count);
   EXPECT_EQ(count, 70u);
   EXPECT_EQ(chunks[0], 0u);
}

TEST(SbxDev, SignalsTravelBothWays)
{
   Device d(Options(kSbxChunkSize));
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_SIGNAL, 0), 0);
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_SIGNAL, 0), 0);
   // Both signals add up in the eventfd, so a single wait collects 2.
   EXPECT_EQ(SbxDevHost_WaitDoorbell(d.host, 1000), 2u);
   EXPECT_EQ(SbxDevHost_Doorbells(d.host), 2u);

   errno = 0;
   // Nothing has been signalled yet, so the wait runs out its 20 ms.
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_WAIT, 20), -1);
   EXPECT_EQ(errno, ETIME);
   ASSERT_TRUE(SbxDevHost_Signal(d.host));
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_WAIT, 20), 0);
   errno = 0;
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_WAIT, 20), -1) << "a wait consumes the peer's signal";
   EXPECT_EQ(errno, ETIME);
}

TEST(SbxDev, KnobsInjectTheirFaults)
{
   // The knob initialisers are positional: failing signal index, EINTR flag, wait errno, reported
   // chunk count (-1 for the true one), size failure, padding.
   struct Case {
      const char *name;
      SbxDevKnobs knobs;
      unsigned long request;
      int expectedErrno;
   } cases[] = {
      {"failed size query", {0, 0, 0, -1, 1, 0}, SBXDEV_IOCTL_GET_SIZE, EIO},
      {"first signal fails", {1, 0, 0, -1, 0, 0}, SBXDEV_IOCTL_SIGNAL, EIO},
      {"one EINTR", {0, 1, 0, -1, 0, 0}, SBXDEV_IOCTL_WAIT, EINTR},
      {"unknown wait errno", {0, 0, 5, -1, 0, 0}, SBXDEV_IOCTL_WAIT, 5},
   };
   for (const Case &c : cases) {
      SbxDevHostOptions o = Options(kSbxChunkSize);
      o.knobs = c.knobs;
      Device d(o);
      uint64_t out = 0;
      errno = 0;
      // The size query needs an address to write to. For a wait, 20 is the time-out in
      // milliseconds, and a signal ignores its argument.
      EXPECT_EQ(d.Ioctl(c.request, c.request == SBXDEV_IOCTL_GET_SIZE ? reinterpret_cast<uintptr_t>(&out) : 20), -1)
         << c.name;
      EXPECT_EQ(errno, c.expectedErrno) << c.name;
      // The fault happens once; the next request behaves.
      if (c.request != SBXDEV_IOCTL_GET_SIZE) {
         if (c.request == SBXDEV_IOCTL_WAIT) {
            // Without a pending signal the repeated wait would end in ETIME and hide that the
            // fault is over.
            SbxDevHost_Signal(d.host);
         }
         EXPECT_EQ(d.Ioctl(c.request, 20), 0) << c.name;
      }
   }

   SbxDevHostOptions o = Options(kSbxChunkSize);
   // Unlike -1, 0 is a real override: the query reports no chunks although one exists.
   o.knobs.reportedChunkCount = 0;
   Device wrong(o);
   uint64_t count = 99;
   QueryChunks(wrong, &count);
   EXPECT_EQ(count, 0u);
}

TEST(SbxDev, PeerHangUpFailsWaitAndSignalWithEPIPE)
{
   Device d(Options(kSbxChunkSize));
   uint64_t size;
   // Completes the set-up while the host is alive, so the failures below come from the wait and
   // the signal themselves.
   ASSERT_EQ(d.Ioctl(SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&size)), 0);
   SbxDevHost_Destroy(d.host);
   // Keeps the Device destructor from destroying the host a second time.
   d.host = nullptr;
   // The host's eventfds are closed too, but the process's own copies remain valid; the EPIPE
   // comes from the hang-up on the socket.
   errno = 0;
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_WAIT, 20), -1);
   EXPECT_EQ(errno, EPIPE);
   errno = 0;
   EXPECT_EQ(d.Ioctl(SBXDEV_IOCTL_SIGNAL, 0), -1);
   EXPECT_EQ(errno, EPIPE);
}

TEST(SbxDev, HostSeesTheProcessCloseTheDevice)
{
   Device d(Options(kSbxChunkSize));
   uint64_t size;
   ASSERT_EQ(d.Ioctl(SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&size)), 0);
   // A zero time-out only samples the state: the process still holds its handle.
   EXPECT_FALSE(SbxDevHost_WaitClientClosed(d.host, 0));
   ASSERT_EQ(SbxDev_Close(d.fd), 0);
   d.fd = -1;
   EXPECT_TRUE(SbxDevHost_WaitClientClosed(d.host, 1000));
}

TEST(SbxDev, OtherHandlesAreNotTheDevice)
{
   int fd = open("/dev/null", O_RDWR);  // a character device, but not ours: the kernel refuses
   ASSERT_GE(fd, 0);
   errno = 0;
   uint64_t size;
   // The request reaches the real ioctl, so only the failure is checked and not which errno the
   // kernel chose.
   EXPECT_EQ(SbxDev_Ioctl(fd, SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&size)), -1);
   close(fd);

   char path[] = "/tmp/sbxdev-test-XXXXXX";
   int file = mkstemp(path);
   ASSERT_GE(file, 0);
   // The file stays usable through its descriptor and disappears when that is closed, even if an
   // assertion ends the test early.
   unlink(path);
   errno = 0;
   EXPECT_EQ(SbxDev_Ioctl(file, SBXDEV_IOCTL_SIGNAL, 0), -1);
   EXPECT_EQ(errno, ENOTTY);
   EXPECT_EQ(SbxDev_Mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0), MAP_FAILED);
   close(file);

   // A socket without the set-up message is an unusable device.
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
   const char junk[] = "not a hello";
   ASSERT_GT(send(sv[1], junk, sizeof junk, 0), 0);
   errno = 0;
   // The text is far shorter than the set-up message and brings no descriptors, so set-up fails
   // with EIO and no table entry is made. Plain close is therefore enough below.
   EXPECT_EQ(SbxDev_Ioctl(sv[0], SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&size)), -1);
   EXPECT_EQ(errno, EIO);
   close(sv[0]);
   close(sv[1]);
}

}  // namespace
