/*
 * Routes device requests by the type of the handle: a character device goes to the kernel, a
 * socket to an in-process emulation, and anything else fails with ENOTTY. The first request or
 * mapping on a socket receives the set-up message and stores the device in a small table under
 * gLock; later calls find it there by descriptor and inode. Emulated signals and waits run over
 * two eventfds, while the socket itself then serves only to show that the peer has gone.
 * SbxDev_Close drops the table entry before it closes the handle.
 */
#include "platform/sbxdev/sbxdev.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sbxdev/sbxdevWire.h"

#ifndef CORVEL_SBXDEV_EMULATION
// Building with 0 makes KindOf classify sockets as Other, so they fail with ENOTTY.
#define CORVEL_SBXDEV_EMULATION 1
#endif

namespace {

// Owns memfd and the two eventfds, which Forget closes. The socket fd belongs to the caller and is
// closed only through SbxDev_Close. The counters are atomic because requests run after Lookup has
// released gLock.
struct EmulatedDevice {
   int fd = -1;  // the socket
   ino_t inode = 0;  // of the socket: a reused descriptor number is another device
   int memfd = -1;
   int toPeer = -1;
   int fromPeer = -1;
   uint64_t regionSize = 0;
   uint64_t chunkCount = 0;
   std::array<uint64_t, kSbxDevHelloMaxChunks> chunks{};
   SbxDevKnobs knobs{};
   std::atomic<uint32_t> signals{0};
   std::atomic<uint32_t> waits{0};
};

constexpr int kMaxDevices = 8;
// Guards gDevices. Lookup holds it while receiving the set-up message too, so two threads making
// the first request cannot both try to consume that message.
std::mutex gLock;
std::array<EmulatedDevice *, kMaxDevices> gDevices{};

enum class Kind { Real, Emulated, Other };

// A descriptor that fstat refuses counts as Other, so callers see ENOTTY rather than EBADF. The
// inode is written only when fstat succeeds.
Kind KindOf(int fd, ino_t *inode = nullptr)
{
   struct stat st;
   if (fstat(fd, &st) != 0) {
      return Kind::Other;
   }
   if (inode != nullptr) {
      *inode = st.st_ino;
   }
   if (S_ISCHR(st.st_mode)) {
      return Kind::Real;
   }
   if (CORVEL_SBXDEV_EMULATION && S_ISSOCK(st.st_mode)) {
      return Kind::Emulated;
   }
   return Kind::Other;
}

void CloseIfOpen(int &fd)
{
   if (fd >= 0) {
      close(fd);
      fd = -1;
   }
}

// Receives the set-up message; on any malformation the device is unusable.
EmulatedDevice *ReceiveHello(int fd)
{
   SbxDevHello hello{};
   alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kSbxDevHelloFds)];
   iovec iov{&hello, sizeof hello};
   msghdr msg{};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof control;

   ssize_t n;
   do {
      // Received descriptors are marked close-on-exec on arrival, so they do not leak into
      // programs this process starts.
      n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
   } while (n < 0 && errno == EINTR);

   int fds[kSbxDevHelloFds] = {-1, -1, -1};
   for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
         // Payload bytes divided by the descriptor size: on a 64-bit system three descriptors give
         // a cmsg_len of 28 and a header of 16, so (28 - 16) / 4 = 3.
         size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
         for (size_t i = 0; i < count && i < kSbxDevHelloFds; i++) {
            memcpy(&fds[i], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
         }
         // Extra descriptors are already open in this process and would leak if ignored. One can
         // fit, since CMSG_SPACE may round the buffer up beyond three ints.
         for (size_t i = kSbxDevHelloFds; i < count; i++) {
            int extra;
            memcpy(&extra, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            close(extra);
         }
      }
   }
   // The flags are needed besides the length: an oversized message is cut to sizeof hello and
   // would otherwise look complete.
   bool ok = n == static_cast<ssize_t>(sizeof hello) && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
             hello.magic == kSbxDevHelloMagic && hello.version == kSbxDevHelloVersion &&
             fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0;
   if (!ok) {
      for (int &f : fds) {
         CloseIfOpen(f);
      }
      // Set after the closes, which could change errno.
      errno = EIO;
      return nullptr;
   }
   auto *dev = new EmulatedDevice;
   dev->fd = fd;
   dev->memfd = fds[0];
   dev->toPeer = fds[1];
   dev->fromPeer = fds[2];
   dev->regionSize = hello.regionSize;
   dev->chunkCount = hello.chunkCount;
   dev->chunks = std::to_array(hello.chunks);
   dev->knobs = hello.knobs;
   return dev;
}

// Takes the table slot by reference so that the entry is cleared along with the device. The socket
// stays open because it is the caller's.
void Forget(EmulatedDevice *&slot)
{
   CloseIfOpen(slot->memfd);
   CloseIfOpen(slot->toPeer);
   CloseIfOpen(slot->fromPeer);
   delete slot;
   slot = nullptr;
}

EmulatedDevice *Lookup(int fd, ino_t inode)
{
   std::lock_guard<std::mutex> guard(gLock);
   for (EmulatedDevice *&d : gDevices) {
      if (d != nullptr && d->fd == fd) {
         if (d->inode == inode) {
            return d;
         }
         Forget(d);  // the descriptor was closed without SbxDev_Close and reused
      }
   }
   // Reached once per device, as the set-up message can be read from the socket only once and its
   // content is kept in the table.
   EmulatedDevice *dev = ReceiveHello(fd);
   if (dev == nullptr) {
      return nullptr;
   }
   dev->inode = inode;
   for (EmulatedDevice *&slot : gDevices) {
      if (slot == nullptr) {
         slot = dev;
         return dev;
      }
   }
   // All kMaxDevices slots are taken, so the descriptors just received are closed again.
   Forget(dev);
   errno = EMFILE;
   return nullptr;
}

bool PeerGone(const EmulatedDevice *dev)
{
   // A zero time-out makes this a snapshot that never blocks. POLLHUP and POLLERR are reported
   // even though only POLLIN is requested.
   pollfd p{dev->fd, POLLIN, 0};
   return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

int Fail(int err)
{
   errno = err;
   return -1;
}

int EmulatedIoctl(EmulatedDevice *dev, unsigned long request, uintptr_t arg)
{
   switch (request) {
   case SBXDEV_IOCTL_GET_SIZE: {
      if (dev->knobs.failSizeQuery) {
         return Fail(EIO);
      }
      uint64_t size = dev->regionSize;
      memcpy(reinterpret_cast<void *>(arg), &size, sizeof size);
      return 0;
   }
   case SBXDEV_IOCTL_GET_CHUNKS: {
      SbxDevChunkQuery q;
      memcpy(&q, reinterpret_cast<const void *>(arg), sizeof q);
      // Two limits apply: the entries held here (at most 128) and the caller's capacity. A count
      // of 70 with capacity 64 copies 64 entries but still reports 70; a count of 200 with
      // capacity 150 copies 128.
      uint64_t sent = dev->chunkCount < kSbxDevHelloMaxChunks ? dev->chunkCount : kSbxDevHelloMaxChunks;
      uint64_t n = sent < q.capacity ? sent : q.capacity;
      if (n > 0) {
         memcpy(reinterpret_cast<void *>(q.chunks), dev->chunks.data(), n * sizeof(uint64_t));
      }
      uint64_t reported = dev->knobs.reportedChunkCount >= 0
                             ? static_cast<uint64_t>(dev->knobs.reportedChunkCount)
                             : dev->chunkCount;
      memcpy(reinterpret_cast<void *>(q.countPtr), &reported, sizeof reported);
      return 0;
   }
   case SBXDEV_IOCTL_SIGNAL: {
      // fetch_add returns the old value, so adding 1 gives the 1-based index that failSignalAt
      // uses. Failed signals count too, so the knob hits a single request.
      uint32_t index = dev->signals.fetch_add(1) + 1;
      if (dev->knobs.failSignalAt != 0 && index == dev->knobs.failSignalAt) {
         return Fail(EIO);
      }
      // Writing to an eventfd succeeds even when nobody will read it, so a lost peer has to be
      // detected on the socket.
      if (PeerGone(dev)) {
         return Fail(EPIPE);
      }
      uint64_t one = 1;
      return write(dev->toPeer, &one, sizeof one) == sizeof one ? 0 : -1;
   }
   case SBXDEV_IOCTL_WAIT: {
      uint32_t index = dev->waits.fetch_add(1);
      // Waits are counted from 0. With eintrOnce set, wait 0 returns EINTR and waitErrno moves to
      // wait 1; without it, waitErrno applies to wait 0.
      uint32_t firstError = dev->knobs.eintrOnce ? 1 : 0;
      if (dev->knobs.eintrOnce && index == 0) {
         return Fail(EINTR);
      }
      if (dev->knobs.waitErrno != 0 && index == firstError) {
         return Fail(dev->knobs.waitErrno);
      }
      // The time-out unit is milliseconds.
      pollfd p[2] = {{dev->fromPeer, POLLIN, 0}, {dev->fd, POLLIN, 0}};
      // Capped at one minute, which also keeps the value within int for poll.
      int timeout = static_cast<int>(arg > 60000 ? 60000 : arg);
      int r = poll(p, 2, timeout);
      if (r < 0) {
         return -1;
      }
      // Tested before the hang-up, so a signal raised before the peer went away is still
      // delivered.
      if (p[0].revents & POLLIN) {
         uint64_t value;
         // Reading resets the counter, so several pending signals end one wait together. EAGAIN
         // means that another waiter took the value first, and this wait still reports success.
         if (read(dev->fromPeer, &value, sizeof value) != sizeof value && errno != EAGAIN) {
            return -1;
         }
         return 0;
      }
      if (p[1].revents & (POLLHUP | POLLERR)) {
         return Fail(EPIPE);
      }
      return Fail(ETIME);
   }
   default:
      return Fail(ENOTTY);
   }
}

}  // namespace

int SbxDev_Ioctl(int fd, unsigned long request, uintptr_t arg)
{
   ino_t inode = 0;
   switch (KindOf(fd, &inode)) {
   case Kind::Real:
      return ioctl(fd, request, arg);
   case Kind::Emulated: {
      EmulatedDevice *dev = Lookup(fd, inode);
      return dev == nullptr ? -1 : EmulatedIoctl(dev, request, arg);
   }
   case Kind::Other:
      break;
   }
   return Fail(ENOTTY);
}

void *SbxDev_Mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
   ino_t inode = 0;
   switch (KindOf(fd, &inode)) {
   case Kind::Real:
      return mmap(addr, length, prot, flags, fd, offset);
   case Kind::Emulated: {
      EmulatedDevice *dev = Lookup(fd, inode);
      // The socket cannot be mapped, so the memfd stands in for it. The offset is passed
      // unchanged, since device offsets are memfd offsets.
      return dev == nullptr ? MAP_FAILED : mmap(addr, length, prot, flags, dev->memfd, offset);
   }
   case Kind::Other:
      break;
   }
   errno = ENOTTY;
   return MAP_FAILED;
}

int SbxDev_Close(int fd)
{
   {
      // The entry goes before the descriptor is closed: once closed, its number could be reused at
      // once by another thread, whose new entry would then be removed here.
      std::lock_guard<std::mutex> guard(gLock);
      for (EmulatedDevice *&slot : gDevices) {
         if (slot != nullptr && slot->fd == fd) {
            Forget(slot);
         }
      }
   }
   return close(fd);
}
