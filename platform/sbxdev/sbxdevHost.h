// Host side of the emulated sandbox device, used by the test peer and tests.
//
// It creates the region (whole 64 MB chunks in a memfd, chunk i of the region
// at device chunk chunks[i]), a socket pair whose client end is the handle the
// process receives with -a, and one eventfd per direction; the set-up message
// is queued on the socket at creation, so the process finds it on first use.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sbxdev/sbxdevWire.h"

struct SbxDevHostOptions {
   uint64_t regionSize = 0;
   // Device chunk of each region chunk; empty = a non-identity permutation
   // (reversed order) of ceil(regionSize / 64 MB) chunks.
   std::vector<uint64_t> chunks;
   // Chunk count the device reports as its true count; -1 = chunks.size().
   int64_t trueChunkCount = -1;
   SbxDevKnobs knobs{0, 0, 0, -1, 0, 0};
};

struct SbxDevHost;

// Returns nullptr (errno set) when the region cannot be created.
SbxDevHost *SbxDevHost_Create(const SbxDevHostOptions &options);
void SbxDevHost_Destroy(SbxDevHost *host);

// The handle to pass to the process (not close-on-exec).
int SbxDevHost_ClientFd(const SbxDevHost *host);
// Closes this process's copy of the client handle (after it was handed over).
void SbxDevHost_CloseClientFd(SbxDevHost *host);

// The region, mapped contiguously in chunk order.
uint8_t *SbxDevHost_Region(const SbxDevHost *host);
uint64_t SbxDevHost_RegionSize(const SbxDevHost *host);

// Raises the process's wait (the peer's signal).
bool SbxDevHost_Signal(SbxDevHost *host);
// Waits up to timeoutMs for the process's signals; returns how many arrived.
uint64_t SbxDevHost_WaitDoorbell(SbxDevHost *host, int timeoutMs);
// Total signals (doorbells) received from the process so far.
uint64_t SbxDevHost_Doorbells(const SbxDevHost *host);
// The peer's end goes away (as when the peer dies): the process's waits and
// signals fail with EPIPE from now on.
void SbxDevHost_Hangup(SbxDevHost *host);
// True once the process has closed its handle (or died), within timeoutMs.
bool SbxDevHost_WaitClientClosed(SbxDevHost *host, int timeoutMs);
