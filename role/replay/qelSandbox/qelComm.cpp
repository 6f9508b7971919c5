/*
 * Maps a region made of separate device chunks into one contiguous address range, unmaps it, and
 * judges whether the peer's header fits this build. Mapping reserves the whole range first and
 * then lays the chunks over it; a failure after that gives the range back before null is returned.
 * The header check gathers the mismatches into one verdict and then applies the ignore switches.
 * Separate helpers map a single descriptor, pass descriptors over a socket and log a UUID.
 */
#include "role/replay/qelSandbox/qelComm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>

#include "platform/qelbase/log.h"
#include "platform/qelbase/uuid.h"
#include "platform/sbxdev/sbxdev.h"
#include "public/qelBuild.h"

#ifndef MADV_DONTFORK
#define MADV_DONTFORK 10
#endif

namespace {

// The host's advice value for shared regions; MADV_DONTFORK is the fallback.
constexpr int kRegionAdvice = 26;

// The fork advice is tried only when the kernel refuses the first one. Its own result is ignored,
// so a mapping stays in use even if both are refused.
void Advise(void *base, uint64_t length)
{
   if (madvise(base, length, kRegionAdvice) != 0) {
      madvise(base, length, MADV_DONTFORK);
   }
}

}  // namespace

uint8_t *QELComm_MapChunks(const int *fds, const uint64_t *chunks, uint64_t count, uint64_t length,
                           bool locked)
{
   // The PROT_NONE mapping reserves enough addresses for all pieces. The MAP_FIXED mappings below
   // then replace pages of this range and not some unrelated mapping.
   void *base = mmap(nullptr, length, PROT_NONE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   if (base == MAP_FAILED) {
      Log("QELComm: mmap failed (size=%ld, errno=%d)\n", static_cast<long>(length), errno);
      return nullptr;
   }
   auto *b = static_cast<uint8_t *>(base);
   uint64_t mapped = 0;
   for (uint64_t i = 0; i < count && mapped < length; i++) {
      // A length of 150 MB gives pieces of 64, 64 and 22 MB.
      uint64_t piece = length - mapped < kSbxChunkSize ? length - mapped : kSbxChunkSize;
      int flags = MAP_SHARED | MAP_FIXED | (locked ? MAP_LOCKED : 0);
      void *p = SbxDev_Mmap(b + mapped, piece, PROT_READ | PROT_WRITE, flags, fds[i],
                            static_cast<off_t>(chunks[i] << kSbxChunkShift));
      if (p == MAP_FAILED) {
         Log("QELComm: mmap failed (errno=%d)\n", errno);
         // Pages not yet overlaid still belong to the reservation, so unmapping the full length
         // releases both kinds.
         QELComm_Unmap(base, length, true);
         return nullptr;
      }
      mapped += piece;
   }
   // The loop also ends when the chunks run out. No system call has failed in that case, so EINVAL
   // is logged in place of errno.
   if (mapped < length) {
      Log("QELComm: mmap failed (errno=%d)\n", EINVAL);
      QELComm_Unmap(base, length, true);
      return nullptr;
   }
   Advise(base, length);
   return b;
}

// Goes in chunk-sized steps when chunked, otherwise in a single step. A piece that fails is logged
// and the loop goes on, so the rest is still released and the result is false. A length of zero
// does nothing and returns true.
bool QELComm_Unmap(void *base, uint64_t length, bool chunked)
{
   auto *b = static_cast<uint8_t *>(base);
   uint64_t step = chunked ? kSbxChunkSize : length;
   bool ok = true;
   for (uint64_t done = 0; done < length; done += step) {
      uint64_t piece = length - done < step ? length - done : step;
      if (munmap(b + done, piece) != 0) {
         Log("QELComm: munmap failed (addr=%p, size=%ld, errno=%d)\n", static_cast<void *>(b + done),
             static_cast<long>(piece), errno);
         ok = false;
      }
   }
   return ok;
}

uint8_t *QELComm_MapFile(int fd, uint64_t length)
{
   void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
   if (p == MAP_FAILED) {
      Log("QELComm: mmap failed (handle=%d, size=%ld, errno=%d)\n", fd, static_cast<long>(length), errno);
      return nullptr;
   }
   Advise(p, length);
   return static_cast<uint8_t *>(p);
}

// A failed transfer is skipped, so a true result does not mean that every descriptor went through;
// on receive, the entry of a failed one keeps its old value.
bool QELComm_TransferHandles(bool send, int socket, int *fds, uint32_t count)
{
   bool any = false;
   for (uint32_t i = 0; i < count; i++) {
      char payload[256] = {};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      static_assert(sizeof control == 24);
      iovec iov{payload, sizeof payload};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (send) {
         cmsghdr *c = CMSG_FIRSTHDR(&msg);
         c->cmsg_level = SOL_SOCKET;
         c->cmsg_type = SCM_RIGHTS;
         c->cmsg_len = CMSG_LEN(sizeof(int));
         memcpy(CMSG_DATA(c), &fds[i], sizeof(int));
         // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which would otherwise raise
         // SIGPIPE.
         if (sendmsg(socket, &msg, MSG_NOSIGNAL) < 0) {
            Log("QELComm: Transfer file handles sendmsg failed errno=%d\n", errno);
            continue;
         }
      } else {
         if (recvmsg(socket, &msg, MSG_CMSG_CLOEXEC) < 0) {
            Log("QELComm: Transfer file handles recvmsg failed errno=%d\n", errno);
            continue;
         }
         cmsghdr *c = CMSG_FIRSTHDR(&msg);
         // A peer that closed its end makes recvmsg return 0, which is no error there; it is
         // caught here because no control message came with it.
         if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) {
            Log("QELComm: Transfer file handles recvmsg failed errno=%d\n", EBADMSG);
            continue;
         }
         memcpy(&fds[i], CMSG_DATA(c), sizeof(int));
      }
      any = true;
   }
   return any;
}

bool QELComm_ValidateHeader(const QELSandboxHeader *h, uint32_t expectedSettingsSize, bool ignoreBuildNumber,
                            bool ignoreBuildType, bool ignoreProtocol)
{
   bool protocolOk = true;
   // Each field is loaded once, so the value that is tested is also the one that is logged, even
   // if the peer writes meanwhile.
   uint32_t magic = QELSandbox_Load(h->magic);
   uint32_t protocol = QELSandbox_Load(h->protocolVersion);
   uint32_t replay = QELSandbox_Load(h->replayVersion);
   uint32_t settings = QELSandbox_Load(h->settingsSize);
   uint32_t buildType = QELSandbox_Load(h->buildType);
   uint32_t buildNumber = QELSandbox_Load(h->buildNumber);
   if (magic != kSbxMagic) {
      Warning("QELComm: magicNumber mismatch (found=0x%X, expected=0x%X)\n", magic, kSbxMagic);
      protocolOk = false;
   }
   if (protocol != kSbxProtocolVersion) {
      Warning("QELComm: sandboxProtocolVersion mismatch (found=%d, expected=%d)\n", protocol,
              kSbxProtocolVersion);
      protocolOk = false;
   }
   if (replay != kSbxReplayVersion) {
      Warning("QELComm: qelReplayVersion mismatch (found=%d, expected=%d)\n", replay, kSbxReplayVersion);
      protocolOk = false;
   }
   if (settings != expectedSettingsSize) {
      Warning("QELComm: qelConfigSize mismatch (found=%d, expected=%d)\n", settings, expectedSettingsSize);
      protocolOk = false;
   }

   // The build number check, shared by both build-type branches.
   auto checkBuildNumber = [&](bool *valid) {
      if (buildNumber == kQELBuildNumber) {
         if (!protocolOk) {
            Warning("QELComm: qelSandbox binary using incompatible protocol\n");
         }
         *valid = protocolOk;
         return;
      }
      Warning("QELComm: buildNumber mismatch (found=%d, expected=%d)\n", buildNumber, kQELBuildNumber);
      Warning("QELComm: qelSandbox binary using incompatible protocol\n");
      if (ignoreBuildNumber) {
         Warning("QELComm: Ignoring buildNumber mismatch due to qel.sandbox.ignoreBuildNumberMismatch");
         *valid = protocolOk;
      } else {
         *valid = false;
      }
   };

   bool valid = false;
   if (buildType == kQELBuildType) {
      checkBuildNumber(&valid);
   } else {
      Warning("QELComm: buildType mismatch (found=0x%X, expected=0x%X)\n", buildType, kQELBuildType);
      // When type and number both differ, both ignore switches are needed: afterNumber holds the
      // verdict of the number check, and ignoreBuildType only lets that verdict through.
      bool afterNumber = false;
      if (buildNumber == kQELBuildNumber) {
         Warning("QELComm: qelSandbox binary using incompatible protocol\n");
         afterNumber = protocolOk;
      } else {
         checkBuildNumber(&afterNumber);
      }
      if (ignoreBuildType) {
         Warning("QELComm: Ignoring buildNumber mismatch due to qel.sandbox.ignoreBuildTypeMismatch");
         valid = afterNumber;
      } else {
         valid = false;
      }
   }
   // This switch overrides everything before it, a wrong magic included. The other two excuse only
   // their own mismatch: a differing build number with ignoreBuildNumber set still fails when the
   // settings size is wrong.
   if (!valid && ignoreProtocol) {
      Warning("QELComm: Ignoring protocol mismatch due to qel.sandbox.ignoreProtocolMismatch");
      valid = true;
   }
   return valid;
}

void QELComm_LogUUID(const uint8_t uuid[16])
{
   char *text = UUID_ConvertToText(uuid);
   Log("%s: QEL_UUID=%s\n", "QELSandbox", text);
   free(text);
}
