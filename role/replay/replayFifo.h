// The replay ring reader and dispatch loop.
//
// The peer appends commands to a byte ring in the shared region; the svga
// thread reads headers and bodies and calls each command's handler through
// the write-protected command table (replayFifoCmdTable.h). Every position
// and header in the ring is peer data.
//
// The read cursor is private: it is taken once from the shared read index at
// set-up and afterwards only published (release store) after every copy, so a
// peer that rewrites the shared read index cannot move the reader. The write
// index is read through one checked load per computation.
#pragma once

#include <cstddef>
#include <cstdint>

// The command ring as the channel hands it over.
struct ReplayFifoRingDesc {
   uint64_t *positions;  // [0] write index (peer), [1] read index (this reader)
   uint64_t size;        // a power of two
   const uint8_t *data;
};

// What the reader needs from its surroundings. Production binds the channel's
// wait and the action word; tests bind scripts.
struct ReplayFifoHooks {
   // Waits until the ring may hold `needed` more bytes; returns early when the
   // peer may have written anything. Never returns for ever when the peer is
   // gone (the channel's lost-connection path ends the process).
   void (*wait)(uint64_t needed);
   // True when an action is pending for the svga thread.
   bool (*hasPendingActions)(void);
};

inline constexpr uint32_t kReplayFifoBodyBufferSize = 0x10000;

// Takes the ring and allocates the body buffer (pool ReplayFifo). A shared
// read index at or beyond the ring size stops the process.
void ReplayFifo_InitRing(const ReplayFifoRingDesc &ring, const ReplayFifoHooks &hooks);
void ReplayFifo_CleanupRing(void);
bool ReplayFifo_RingIsSetUp(void);

// Bytes the peer has written and the reader not yet consumed, and the free
// space behind them; also used by the channel's ring wait.
uint64_t ReplayFifo_AvailableBytes(void);
uint64_t ReplayFifo_FreeBytes(void);
uint64_t ReplayFifo_ReadCursor(void);

// Copies the next count bytes of the ring to dst, waiting for the peer as
// needed (count may exceed the ring size).
void ReplayFifo_ReadBytes(void *dst, uint64_t count);
// Consumes count bytes without keeping them (trailing data of refused
// commands), in bounded chunks.
void ReplayFifo_SkipBytes(uint64_t count);

// At least one command header is in the ring.
bool ReplayFifo_HasCommand(void);
// One replay iteration on the svga thread.
void ReplayFifo_RunIteration(void);
// Headers read since the replay was set up.
uint64_t ReplayFifo_SequenceNumber(void);

// Element count of a body with a k-byte head and n-byte elements: 0 when the
// body is shorter than its head.
constexpr uint32_t ReplayFifo_ElementCount(uint32_t length, uint32_t k, uint32_t n)
{
   return length < k ? 0 : (length - k) / n;
}
