/*
 * Builds the peer's half of the emulated device: a memfd for the region, a socket pair and two
 * eventfds, announced in one message queued on the host socket. The host maps the same memfd in
 * region order, so both sides share memory without copying. Signals travel through the eventfds,
 * and closing a socket end tells the other side that its partner has gone. SbxDevHost_Create
 * either returns a complete host or releases everything and keeps errno.
 */
#include "platform/sbxdev/sbxdevHost.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "public/sandboxRegion.h"

// Owns all five descriptors and the mapping, which SbxDevHost_Destroy releases. The eventfds are
// named from the process's side, so the host reads toPeer and writes fromPeer.
struct SbxDevHost {
   int hostSock = -1;
   int clientSock = -1;
   int memfd = -1;
   int toPeer = -1;    // the process writes, we read
   int fromPeer = -1;  // we write, the process reads
   uint8_t *region = nullptr;
   uint64_t regionSize = 0;
   uint64_t mappedSize = 0;
   uint64_t doorbells = 0;
};

namespace {

void CloseFd(int &fd)
{
   if (fd >= 0) {
      close(fd);
      fd = -1;
   }
}

bool SendHello(SbxDevHost *h, const SbxDevHostOptions &o, const std::vector<uint64_t> &chunks)
{
   SbxDevHello hello{};
   hello.magic = kSbxDevHelloMagic;
   hello.version = kSbxDevHelloVersion;
   hello.regionSize = o.regionSize;
   // The announced count is independent of the entries sent, so a test can claim more chunks than
   // the list holds.
   hello.chunkCount = o.trueChunkCount >= 0 ? static_cast<uint64_t>(o.trueChunkCount) : chunks.size();
   for (size_t i = 0; i < chunks.size() && i < kSbxDevHelloMaxChunks; i++) {
      hello.chunks[i] = chunks[i];
   }
   hello.knobs = o.knobs;

   // The order is part of the protocol: the receiver assigns these three by position.
   int fds[kSbxDevHelloFds] = {h->memfd, h->toPeer, h->fromPeer};
   alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
   iovec iov{&hello, sizeof hello};
   msghdr msg{};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof control;
   cmsghdr *c = CMSG_FIRSTHDR(&msg);
   c->cmsg_level = SOL_SOCKET;
   c->cmsg_type = SCM_RIGHTS;
   c->cmsg_len = CMSG_LEN(sizeof fds);
   memcpy(CMSG_DATA(c), fds, sizeof fds);
   // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The kernel
   // duplicates the descriptors for the receiver, so the host keeps its own.
   return sendmsg(h->hostSock, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof hello);
}

}  // namespace

SbxDevHost *SbxDevHost_Create(const SbxDevHostOptions &o)
{
   auto *h = new SbxDevHost;
   h->regionSize = o.regionSize;
   // Rounds up to whole chunks: a region 4096 bytes short of three chunks still gives 3.
   uint64_t count = (o.regionSize + kSbxChunkSize - 1) >> kSbxChunkShift;
   std::vector<uint64_t> chunks = o.chunks;
   if (chunks.empty()) {
      for (uint64_t i = 0; i < count; i++) {
         // Reversed order, so three chunks give 2, 1, 0 and code that ignores the chunk list maps
         // the wrong memory.
         chunks.push_back(count - 1 - i);
      }
   }
   uint64_t deviceChunks = 0;
   for (uint64_t c : chunks) {
      // The memfd must reach the highest chunk used, not just hold as many chunks as listed: a
      // list of 5 and 2 needs 6.
      deviceChunks = c + 1 > deviceChunks ? c + 1 : deviceChunks;
   }

   int sv[2];
   // SOCK_SEQPACKET keeps message boundaries, so the receiver gets the set-up message whole with
   // one recvmsg.
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      delete h;
      return nullptr;
   }
   h->hostSock = sv[0];
   h->clientSock = sv[1];
   // The client end is inherited by the process we start.
   fcntl(h->clientSock, F_SETFD, 0);

   h->memfd = memfd_create("corvel-region", MFD_CLOEXEC);
   h->toPeer = eventfd(0, EFD_CLOEXEC);
   // Non-blocking, so that a waiter who finds the signal already consumed gets EAGAIN instead of
   // hanging in read. The flag belongs to the shared open file and so holds for the process's copy
   // as well.
   h->fromPeer = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   bool ok = h->memfd >= 0 && h->toPeer >= 0 && h->fromPeer >= 0 &&
             ftruncate(h->memfd, static_cast<off_t>(deviceChunks << kSbxChunkShift)) == 0;

   // Map the region contiguously: region chunk i from device chunk chunks[i].
   if (ok && count > 0 && chunks.size() >= count) {
      // Reached only when the list covers the whole region. With a shorter list the host is still
      // created, but its region pointer stays null.
      h->mappedSize = count << kSbxChunkShift;
      // Reserves one contiguous address range first, so that the MAP_FIXED mappings below replace
      // only pages of this reservation.
      void *base = mmap(nullptr, h->mappedSize, PROT_NONE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      ok = base != MAP_FAILED;
      if (ok) {
         h->region = static_cast<uint8_t *>(base);
         for (uint64_t i = 0; ok && i < count; i++) {
            void *p = mmap(h->region + (i << kSbxChunkShift), kSbxChunkSize, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_FIXED, h->memfd, static_cast<off_t>(chunks[i] << kSbxChunkShift));
            ok = p != MAP_FAILED;
         }
      }
   }
   ok = ok && SendHello(h, o, chunks);
   if (!ok) {
      // Destroying the host makes system calls that could overwrite the errno the caller needs.
      int saved = errno;
      SbxDevHost_Destroy(h);
      errno = saved;
      return nullptr;
   }
   return h;
}

void SbxDevHost_Destroy(SbxDevHost *h)
{
   if (h == nullptr) {
      return;
   }
   if (h->region != nullptr) {
      munmap(h->region, h->mappedSize);
   }
   CloseFd(h->hostSock);
   CloseFd(h->clientSock);
   CloseFd(h->memfd);
   CloseFd(h->toPeer);
   CloseFd(h->fromPeer);
   delete h;
}

int SbxDevHost_ClientFd(const SbxDevHost *h) { return h->clientSock; }

void SbxDevHost_CloseClientFd(SbxDevHost *h) { CloseFd(h->clientSock); }

// Null when the host was created with too few chunks or a region size of 0.
uint8_t *SbxDevHost_Region(const SbxDevHost *h) { return h->region; }

uint64_t SbxDevHost_RegionSize(const SbxDevHost *h) { return h->regionSize; }

bool SbxDevHost_Signal(SbxDevHost *h)
{
   uint64_t one = 1;
   return write(h->fromPeer, &one, sizeof one) == sizeof one;
}

// One read takes the whole eventfd counter: two signals sent before the call return 2 at once. A
// time-out or failure returns 0 and leaves the total unchanged.
uint64_t SbxDevHost_WaitDoorbell(SbxDevHost *h, int timeoutMs)
{
   pollfd p{h->toPeer, POLLIN, 0};
   if (poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) {
      return 0;
   }
   uint64_t value = 0;
   if (read(h->toPeer, &value, sizeof value) != sizeof value) {
      return 0;
   }
   h->doorbells += value;
   return value;
}

uint64_t SbxDevHost_Doorbells(const SbxDevHost *h) { return h->doorbells; }

// Closes only the socket. The region and eventfds stay open, so signals already raised can still
// be read.
void SbxDevHost_Hangup(SbxDevHost *h) { CloseFd(h->hostSock); }

bool SbxDevHost_WaitClientClosed(SbxDevHost *h, int timeoutMs)
{
   if (h->clientSock >= 0 || h->hostSock < 0) {
      return false;  // our own copy keeps the socket open, or we hung up
   }
   pollfd p{h->hostSock, POLLIN, 0};
   int r = poll(&p, 1, timeoutMs);
   // The hang-up appears once the last copy of the client end is closed, whichever process held
   // it.
   return r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}
