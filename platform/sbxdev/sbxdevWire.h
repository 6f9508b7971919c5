// The emulated device's set-up message (host to process, first message on
// the socket), shared by both sides.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSbxDevHelloMagic = 0x48584253u;  // "SBXH"
inline constexpr uint32_t kSbxDevHelloVersion = 1;
inline constexpr uint32_t kSbxDevHelloMaxChunks = 128;
inline constexpr int kSbxDevHelloFds = 3;  // memfd, eventfd to the peer, eventfd from the peer

// Fault knobs, applied by the process side of the emulation.
struct SbxDevKnobs {
   uint32_t failSignalAt;       // 1-based index of the signal request that fails (0 = none)
   uint32_t eintrOnce;          // the first wait fails with EINTR
   int32_t waitErrno;           // the first wait (after any EINTR) fails with this errno (0 = none)
   int32_t reportedChunkCount;  // reported chunk count instead of the true one (-1 = true count)
   uint32_t failSizeQuery;      // the size request fails with EIO
   uint32_t pad;
};

struct SbxDevHello {
   uint32_t magic;
   uint32_t version;
   uint64_t regionSize;
   uint64_t chunkCount;  // true number of chunks; entries beyond the array are not sent
   uint64_t chunks[kSbxDevHelloMaxChunks];
   SbxDevKnobs knobs;
};
