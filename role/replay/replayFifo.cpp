/*
 * Reads commands from a byte ring shared with the peer and hands each body to the handler of its
 * slot. ReplayFifo_InitRing must come first. ReplayFifo_RunIteration then copies a header, checks
 * it, copies the body into one reused buffer and calls the handler, until an action is pending or
 * no full header is left. All reads go through Consume, which waits for the peer when the ring
 * runs short and publishes the read position after every copy.
 */
#include "role/replay/replayFifo.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/replayWire.h"
#include "role/replay/replayFifoCmdTable.h"

QELSTAT_DEFINE_COUNTER(ReplayFifo_CmdFifoReadBytes);
QELSTAT_DEFINE_COUNTER(ReplayFifo_Run_PendingActions);
QELSTAT_DEFINE_COUNTER(ReplayFifo_Error);
QELSTAT_DEFINE_TIMER(ReplayFifo_RunIteration);

namespace {

struct RingState {
   bool setUp = false;
   uint64_t *positions = nullptr;
   uint64_t size = 0;
   uint64_t mask = 0;
   const uint8_t *data = nullptr;
   uint64_t cursor = 0;  // private read position
   uint64_t sequence = 0;
   // Overwritten by each command, so a handler must not keep a pointer into it.
   uint8_t *body = nullptr;
   ReplayFifoHooks hooks{};
};

RingState gRing;

// The one checked read of the peer's write index.
uint64_t LoadWriteIndex()
{
   // The acquire load makes the bytes the peer stored before it released this index visible to the
   // copy that follows.
   uint64_t write = std::atomic_ref<uint64_t>(gRing.positions[0]).load(std::memory_order_acquire);
   if (write >= gRing.size) {
      Panic("QELSandboxComm: Bad command ring write index (%#" PRIx64 ")\n", write);
   }
   return write;
}

void PublishCursor()
{
   // The release store comes after the copy, so the peer cannot see the space as free while its
   // bytes are still being read.
   std::atomic_ref<uint64_t>(gRing.positions[1]).store(gRing.cursor, std::memory_order_release);
}

uint64_t Available()
{
   uint64_t write = LoadWriteIndex();
   // Equal positions mean empty. With size 16, cursor 12 and write index 4, 4 + 16 - 12 gives 8
   // bytes.
   return write >= gRing.cursor ? write - gRing.cursor : write + gRing.size - gRing.cursor;
}

// Copies up to count bytes that are in the ring now; returns how many.
uint64_t CopyAvailable(uint8_t *dst, uint64_t count)
{
   uint64_t k = std::min(Available(), count);
   if (k > 0) {
      // A run past the end is copied in two parts: with size 16, cursor 12 and k 8, four bytes
      // come from offset 12 and four from offset 0, and the cursor becomes 20 & 15 = 4.
      uint64_t first = std::min(k, gRing.size - gRing.cursor);
      if (dst != nullptr) {
         memcpy(dst, gRing.data + gRing.cursor, first);
         memcpy(dst + first, gRing.data, k - first);
      }
      gRing.cursor = (gRing.cursor + k) & gRing.mask;
      PublishCursor();
   }
   QELSTAT_ADD(ReplayFifo_CmdFifoReadBytes, k);
   return k;
}

// Takes whatever is there and waits for the rest, so a count larger than the ring arrives in
// pieces. A null dst discards the bytes.
void Consume(uint8_t *dst, uint64_t count)
{
   for (;;) {
      uint64_t k = CopyAvailable(dst, count);
      count -= k;
      if (dst != nullptr) {
         dst += k;
      }
      if (count == 0) {
         return;
      }
      // The ring can never hold more than size - 1 bytes: ask for at most that.
      gRing.hooks.wait(std::min(count, gRing.size - 1));
   }
}

}  // namespace

void ReplayFifo_InitRing(const ReplayFifoRingDesc &ring, const ReplayFifoHooks &hooks)
{
   VERIFY(ring.positions != nullptr && ring.data != nullptr && ring.size >= 16 &&
          (ring.size & (ring.size - 1)) == 0 && hooks.wait != nullptr && hooks.hasPendingActions != nullptr);
   uint64_t read = std::atomic_ref<uint64_t>(ring.positions[1]).load(std::memory_order_acquire);
   if (read >= ring.size) {
      Panic("ReplayFifo: Bad command ring read index (%#" PRIx64 ")\n", read);
   }
   gRing.positions = ring.positions;
   gRing.size = ring.size;
   gRing.mask = ring.size - 1;
   gRing.data = ring.data;
   gRing.cursor = read;
   gRing.sequence = 0;
   gRing.hooks = hooks;
   // A repeated set-up keeps the existing buffer; only ReplayFifo_CleanupRing frees it.
   if (gRing.body == nullptr) {
      gRing.body = static_cast<uint8_t *>(QELMM_SafeMalloc(QELMM_POOL_REPLAYFIFO, kReplayFifoBodyBufferSize));
   }
   gRing.setUp = true;
}

void ReplayFifo_CleanupRing(void)
{
   QELMM_Free(QELMM_POOL_REPLAYFIFO, gRing.body);
   gRing = RingState{};
}

bool ReplayFifo_RingIsSetUp(void) { return gRing.setUp; }

uint64_t ReplayFifo_AvailableBytes(void) { return Available(); }

uint64_t ReplayFifo_FreeBytes(void) { return gRing.size - 1 - Available(); }

uint64_t ReplayFifo_ReadCursor(void) { return gRing.cursor; }

void ReplayFifo_ReadBytes(void *dst, uint64_t count) { Consume(static_cast<uint8_t *>(dst), count); }

void ReplayFifo_SkipBytes(uint64_t count) { Consume(nullptr, count); }

// The set-up test must come first, because Available reads through a null pointer before that.
bool ReplayFifo_HasCommand(void) { return gRing.setUp && Available() >= sizeof(ReplayCmdHeader); }

uint64_t ReplayFifo_SequenceNumber(void) { return gRing.sequence; }

void ReplayFifo_RunIteration(void)
{
   if (gRing.hooks.hasPendingActions() || Available() < sizeof(ReplayCmdHeader)) {
      return;
   }
   QELSTAT_SCOPED_TIMER(ReplayFifo_RunIteration);
   do {
      ReplayCmdHeader header;
      // Copied out of shared memory before any check, so the peer cannot change a header once it
      // has been checked.
      Consume(reinterpret_cast<uint8_t *>(&header), sizeof header);
      gRing.sequence++;

      uint32_t slot;
      uint64_t length;  // in 64 bits: size x 4 must not wrap
      bool control = header.id == kReplayControlCmdId;
      if (control) {
         // For a control command the size field carries the control id, and the body length comes
         // from the table.
         if (header.size >= kReplayControlCount) {
            Panic("ReplayFifo: Invalid control id: %d\n", static_cast<int>(header.size));
         }
         slot = header.size;
         length = kReplayControlTable[slot].length;
      } else {
         length = static_cast<uint64_t>(header.size) * 4;
         if (length > kReplayMaxBodyBytes) {
            Panic("ReplayFifo: Command is too large: %" PRIu64 "\n", length);
         }
         // Ids below the first SVGA 3D id would land on the control slots.
         slot = header.id >= kReplaySVGA3dFirstId && header.id <= kReplaySVGA3dLastId
                   ? ReplayWire_SlotOfId(header.id)
                   : kReplayFifoUnsupportedSlot;
      }
      // The body is consumed even if the command is then rejected as too short or has no supported
      // slot, so the cursor lands on the next header.
      Consume(gRing.body, length);

      uint32_t len32 = static_cast<uint32_t>(length);
      if (!control && len32 < ReplayFifo_SlotMinLength(slot)) {
         QELSTAT_INC(ReplayFifo_Error);
      } else {
#if QEL_BUILD_STATS
         QELStatsScopedTimer slotTimer(ReplayFifo_SlotTimer(slot));
#endif
         ReplayFifo_SlotHandler(slot)(gRing.body, len32);
      }

      // Checked after every command, so an action posted by a handler, such as a fence drain, runs
      // before the next command. The remaining commands stay in the ring.
      if (gRing.hooks.hasPendingActions()) {
         QELSTAT_INC(ReplayFifo_Run_PendingActions);
         break;
      }
   } while (Available() >= sizeof(ReplayCmdHeader));
}
