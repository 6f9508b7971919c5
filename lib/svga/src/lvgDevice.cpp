// LVG device client and slot bits. See lvgDevice.h.
#include "lib/svga/lvgDevice.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/qelbase/panic.h"

// Drives a device through registers and shared memory, with the client state held in one global. A
// caller runs LVGDevice_Init, sets up the table, selects an entry and registers event bitmaps 1;
// after that the attach calls can work, since each writes a descriptor into the selected entry and
// raises an event. Records travel through two-buffer slots: a writer locks, fills the buffer the
// reader is not on, publishes and, for slots 0 and 1, signals. Queue work is a linked list kept
// twice, as client nodes and as links inside the shared records. Events gather as pending bits,
// and one doorbell write can cover several.
LVGRegHook gLVGRegHook = {nullptr, nullptr};

namespace {

// CPU pointers to one pair of shared bitmaps; null pointers mean the pair is not registered.
struct LVGEventPair {
   uint32_t *pending;
   uint32_t *enable;
   uint64_t size; // bytes of each bitmap
};

struct LVGClient {
   LVGStateBlock block;
   LVGEventPair events1;
   LVGEventPair events2;
   // An enabled event became pending since the last flush, so LVGDevice_Flush has a doorbell to
   // raise.
   bool doorbellPending;
   // Set by LVGDevice_Kick and held until LVGDevice_TakeAck sees the answer.
   bool kick;
   LVGTableEntry *table;
   uint64_t tableSize;
   // Selected entry, read as an array of LVGAttachment indexed by kind.
   uint8_t *entry;
   uint64_t entryLength;
   LVGSlotArea *slotArea;
   LVGExchangeBuffer *buffer;
   void *records;
   uint64_t *queueArea;
   uint64_t *queueState;
   // Oldest submitted node not yet taken; head and tail are null together when the list is empty.
   LVGQueueNode *head;
   LVGQueueNode *tail;
};

// Plain fields without a lock: the atomics below cover the shared memory words, not this struct,
// so callers must serialise calls that change it.
LVGClient gLVG;

void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
   _mm_pause();
#endif
}

// Atomic access to an ordinary word of a shared structure. The word must be naturally aligned,
// which is why pointers are checked before they get here.
std::atomic_ref<uint32_t> Word(uint32_t &w)
{
   return std::atomic_ref<uint32_t>(w);
}
std::atomic_ref<uint64_t> Word64(uint64_t &w)
{
   return std::atomic_ref<uint64_t>(w);
}

// Moves the lock from one state to another, or fails without waiting. The lock word belongs to the
// whole header, so holding it for one slot shuts out users of every other slot too. Acquire and
// release ordering on success lets the bit words be accessed relaxed while it is held.
bool LockCas(LVGSlotBits *h, uint32_t from, uint32_t to)
{
   uint32_t expected = from;
   return Word(h->lock).compare_exchange_strong(expected, to, std::memory_order_acq_rel,
                                                std::memory_order_acquire);
}

void CheckSlot(LVGSlotBits *h, uint32_t slot)
{
   VERIFY(h != nullptr);
   VERIFY((reinterpret_cast<uintptr_t>(h) & 7) == 0);
   VERIFY(slot < LVG_SLOT_COUNT);
}

uint32_t Bit(uint32_t word, uint32_t slot)
{
   return (word >> slot) & 1;
}

void CheckAligned(const void *p)
{
   VERIFY(p != nullptr);
   VERIFY((reinterpret_cast<uintptr_t>(p) & 7) == 0);
}

void ResetPair(LVGEventPair *pair)
{
   *pair = {nullptr, nullptr, 0};
}

void ResetClient()
{
   gLVG.table = nullptr;
   gLVG.tableSize = 0;
   ResetPair(&gLVG.events1);
   ResetPair(&gLVG.events2);
   gLVG.doorbellPending = false;
   gLVG.kick = false;
}

// A descriptor fills three 8-byte registers, 24 bytes in all, so a second one starts at offset +
// 24.
void WriteDesc(uint32_t offset, const LVGMemDesc &d)
{
   LVGDevice_RegWrite(offset, d.handle);
   LVGDevice_RegWrite(offset + 8, d.offset);
   LVGDevice_RegWrite(offset + 16, d.size);
}

void SetPair(LVGEventPair *pair, uint32_t regBase, uint32_t regValid, const LVGMemDesc *pendingDesc,
             void *pending, const LVGMemDesc *enableDesc, void *enable)
{
   VERIFY(pendingDesc != nullptr && enableDesc != nullptr);
   CheckAligned(pending);
   CheckAligned(enable);
   // Bits live in u32 words: a size that is not a whole number of words
   // would leave a partial word the atomics cannot address.
   VERIFY(pendingDesc->size % 4 == 0);
   // Both clears use the pending size, so the enable bitmap must be at least as long. Enable bits
   // start at 0, and until one is set its event is recorded as pending but rings no doorbell.
   std::memset(pending, 0, pendingDesc->size);
   std::memset(enable, 0, pendingDesc->size);
   *pair = {static_cast<uint32_t *>(pending), static_cast<uint32_t *>(enable), pendingDesc->size};
   WriteDesc(regBase, *pendingDesc);
   WriteDesc(regBase + 24, *enableDesc);
   // The valid register is written last, once both descriptors are in place.
   LVGDevice_RegWrite(regValid, 1);
}

void ResetPairRegs(LVGEventPair *pair, uint32_t regBase, uint32_t regValid)
{
   ResetPair(pair);
   WriteDesc(regBase, LVG_EMPTY_DESC);
   WriteDesc(regBase + 24, LVG_EMPTY_DESC);
   LVGDevice_RegWrite(regValid, 0);
}

// Sets an event's pending bit; true when it was newly set.
bool RaisePending(uint32_t bit, bool *enabled)
{
   // Works on bitmap pair 1 only. Bit 37, for example, is word 1, mask 1 << 5. The enabled result
   // is filled in even when the bit was already pending.
   LVGEventPair &p = gLVG.events1;
   VERIFY(p.pending != nullptr);
   VERIFY(bit < p.size * 8);
   const uint32_t mask = 1u << (bit % 32);
   uint32_t &word = p.pending[bit / 32];
   *enabled = (Word(p.enable[bit / 32]).load(std::memory_order_acquire) & mask) != 0;
   if ((Word(word).load(std::memory_order_acquire) & mask) != 0) {
      return false;
   }
   // Another party may set the bit after the load above; the old value from fetch_or lets just one
   // of them see it as newly set.
   const uint32_t old = Word(word).fetch_or(mask, std::memory_order_acq_rel);
   return (old & mask) == 0;
}

LVGAttachment *Attachment(LVGAttachKind kind)
{
   VERIFY(gLVG.entry != nullptr);
   return reinterpret_cast<LVGAttachment *>(gLVG.entry) + kind;
}

void Attach(LVGAttachKind kind, const LVGMemDesc *desc)
{
   VERIFY(desc != nullptr);
   LVGAttachment *a = Attachment(kind);
   a->desc = *desc;
   // Release order makes the whole descriptor visible to whoever reads valid as 1 with acquire.
   Word64(a->valid).store(1, std::memory_order_release);
}

void Detach(LVGAttachKind kind)
{
   LVGAttachment *a = Attachment(kind);
   Word64(a->valid).store(0, std::memory_order_release);
   a->desc = LVG_EMPTY_DESC;
}

// Copies one record into a slot and publishes it. Without wait, a held lock gives false and
// nothing is written; with wait the call spins until it gets the lock, so it returns true.
bool WriteExchange(LVGExchangeArea *area, uint32_t slot, const uint8_t *record, bool wait)
{
   CheckAligned(area);
   VERIFY(record != nullptr);
   const uint32_t buf = wait ? LVGSlotBits_WriterLock(&area->bits, slot)
                             : LVGSlotBits_WriterTryLock(&area->bits, slot);
   if (buf == LVG_SLOT_BUSY) {
      return false;
   }
   std::memcpy(area->slots[slot][buf], record, LVG_RECORD);
   LVGSlotBits_Publish(&area->bits, slot, buf);
   return true;
}

// The offset is in bytes and must be a multiple of 8: offset 24 is p[3].
uint64_t Load(uint64_t *p, uint64_t offset)
{
   return Word64(p[offset / 8]).load(std::memory_order_acquire);
}
void Store(uint64_t *p, uint64_t offset, uint64_t v)
{
   Word64(p[offset / 8]).store(v, std::memory_order_release);
}

} // namespace

// Stops the process until LVGDevice_Init has stored a configuration with a register base.
volatile uint64_t *LVGDevice_Regs(void)
{
   volatile uint64_t *regs = gLVG.block.config.regs;
   VERIFY(regs != nullptr);
   return regs;
}

// ---- Slot bits ----

uint32_t LVGSlotBits_WriterTryLock(LVGSlotBits *h, uint32_t slot)
{
   CheckSlot(h, slot);
   if (!LockCas(h, LVG_LOCK_FREE, LVG_LOCK_WRITER)) {
      return LVG_SLOT_BUSY;
   }
   // Picks the buffer the reader did not finish last. With read bit 0 the writer gets buffer 1; if
   // it writes again before a read it gets buffer 1 again, so the newer record replaces the unread
   // one.
   return 1 - Bit(Word(h->readBits).load(std::memory_order_relaxed), slot);
}

// Spins without a limit. The lock is not recursive: a thread that already holds it would wait
// forever.
uint32_t LVGSlotBits_WriterLock(LVGSlotBits *h, uint32_t slot)
{
   for (;;) {
      const uint32_t buf = LVGSlotBits_WriterTryLock(h, slot);
      if (buf != LVG_SLOT_BUSY) {
         return buf;
      }
      CpuPause();
   }
}

// Call only while holding the writer lock, with the buffer the lock call returned. The returned
// count can be passed to LVGSlotBits_Acknowledged.
uint64_t LVGSlotBits_Publish(LVGSlotBits *h, uint32_t slot, uint32_t buffer)
{
   CheckSlot(h, slot);
   VERIFY(buffer < 2);
   const uint32_t mask = 1u << slot;
   const uint32_t bits = Word(h->publishedBits).load(std::memory_order_relaxed);
   Word(h->publishedBits)
       .store(buffer != 0 ? bits | mask : bits & ~mask, std::memory_order_relaxed);
   const uint64_t count = Word64(h->publishCount).load(std::memory_order_relaxed) + 1;
   Word64(h->publishCount).store(count, std::memory_order_relaxed);
   // Unlocking comes last: its release order makes the record, the published bit and the count
   // visible to the next holder.
   LockCas(h, LVG_LOCK_WRITER, LVG_LOCK_FREE);
   return count;
}

uint32_t LVGSlotBits_Published(LVGSlotBits *h, uint32_t slot)
{
   CheckSlot(h, slot);
   return Bit(Word(h->publishedBits).load(std::memory_order_acquire), slot);
}

uint32_t LVGSlotBits_ReaderTryLock(LVGSlotBits *h, uint32_t slot)
{
   CheckSlot(h, slot);
   if (!LockCas(h, LVG_LOCK_FREE, LVG_LOCK_READER)) {
      return LVG_SLOT_BUSY;
   }
   const uint32_t published = Bit(Word(h->publishedBits).load(std::memory_order_relaxed), slot);
   const uint32_t read = Bit(Word(h->readBits).load(std::memory_order_relaxed), slot);
   // Differing bits mean an unread record. After a publish of buffer 1 with read bit 0, the reader
   // gets buffer 1 and keeps the lock until LVGSlotBits_ReaderDone. Equal bits mean nothing new,
   // so the lock is given back and the result is LVG_SLOT_BUSY, the same as for a held lock.
   if (published != read) {
      return published;
   }
   LockCas(h, LVG_LOCK_READER, LVG_LOCK_FREE);
   return LVG_SLOT_BUSY;
}

void LVGSlotBits_ReaderDone(LVGSlotBits *h, uint32_t slot)
{
   CheckSlot(h, slot);
   const uint32_t bits = Word(h->readBits).load(std::memory_order_relaxed);
   // The flip makes the read bit equal the published bit, marking the record consumed and steering
   // the next writer to the other buffer.
   Word(h->readBits).store(bits ^ (1u << slot), std::memory_order_relaxed);
   Word64(h->ackCount)
       .store(Word64(h->publishCount).load(std::memory_order_relaxed), std::memory_order_relaxed);
   LockCas(h, LVG_LOCK_READER, LVG_LOCK_FREE);
}

uint32_t LVGSlotBits_ReadBit(LVGSlotBits *h, uint32_t slot)
{
   CheckSlot(h, slot);
   return Bit(Word(h->readBits).load(std::memory_order_acquire), slot);
}

bool LVGSlotBits_Acknowledged(LVGSlotBits *h, uint64_t count)
{
   VERIFY(h != nullptr);
   return Word64(h->ackCount).load(std::memory_order_acquire) >= count;
}

// ---- Device client ----

void LVGDevice_ClearState(void)
{
   std::memset(&gLVG.block, 0, sizeof gLVG.block);
}

const LVGStateBlock *LVGDevice_State(void)
{
   return &gLVG.block;
}

// The configuration must not point into the block LVGDevice_State returns, because that block is
// zeroed before the copy. Pointers from earlier attach calls are dropped without a detach or an
// event.
void LVGDevice_Init(const LVGConfig *config, bool checkVersion)
{
   VERIFY(config != nullptr);
   LVGDevice_ClearState();
   gLVG = LVGClient{};
   gLVG.block.initialised = 1;
   ResetClient();
   // Stored ahead of the first register access, since LVGDevice_Regs takes the base from it.
   gLVG.block.config = *config;
   if (checkVersion) {
      LVGDevice_CheckVersion();
   }
   gLVG.block.deviceValue = LVGDevice_RegRead(LVG_REG_DEVICE_VALUE);
}

void LVGDevice_CheckVersion(void)
{
   LVGDevice_RegWrite(LVG_REG_VERSION, 0);
   const uint64_t version = LVGDevice_RegRead(LVG_REG_VERSION);
   if (version != LVG_VERSION) {
      Panic("LVGDevice: VG device using unexpected version: %ld\n", static_cast<long>(version));
   }
   // Forgets the table and both bitmap pairs, so they have to be set up again after a version
   // check; the selected entry and attached areas are kept.
   ResetClient();
}

void LVGDevice_SetupEntryTable(const LVGMemDesc *desc, LVGTableEntry *table)
{
   VERIFY(desc != nullptr);
   CheckAligned(table);
   gLVG.table = table;
   gLVG.tableSize = desc->size;
   // Clears the descriptors before the registers below announce the table. Only whole entries
   // count; leftover bytes at the end are untouched.
   for (uint64_t i = 0; i < desc->size / sizeof(LVGTableEntry); i++) {
      table[i].desc = {0, 0, 0};
   }
   LVGDevice_RegWrite(LVG_REG_TABLE_BASE, desc->offset);
   LVGDevice_RegWrite(LVG_REG_TABLE_VALID, 1);
   LVGDevice_RegWrite(LVG_REG_TABLE_SIZE, desc->size);
   LVGDevice_RegWrite(LVG_REG_TABLE_ENABLED, 1);
}

void LVGDevice_SelectEntry(uint64_t index, void *entry, uint64_t length)
{
   VERIFY(gLVG.table != nullptr);
   VERIFY(index < gLVG.tableSize / sizeof(LVGTableEntry));
   CheckAligned(entry);
   VERIFY(length >= LVG_ENTRY_MIN_LENGTH);
   std::memset(entry, 0, length);
   // Must precede the Attachment call below, which stops the process while no entry is selected.
   gLVG.entry = static_cast<uint8_t *>(entry);
   gLVG.entryLength = length;
   Attachment(LVG_ATTACH_SLOT_AREA)->desc = LVG_EMPTY_DESC;
   LVGDevice_RegWrite(LVG_REG_SELECT_INDEX, index);
   LVGDevice_RegWrite(LVG_REG_SELECT_LENGTH, length);
   LVGDevice_RegWrite(LVG_REG_SELECT_ACTIVE, 1);
}

void LVGDevice_SetEventBitmaps1(const LVGMemDesc *pendingDesc, void *pending,
                                const LVGMemDesc *enableDesc, void *enable)
{
   SetPair(&gLVG.events1, LVG_REG_EVENTS1, LVG_REG_EVENTS1_VALID, pendingDesc, pending, enableDesc,
           enable);
}

void LVGDevice_SetEventBitmaps2(const LVGMemDesc *pendingDesc, void *pending,
                                const LVGMemDesc *enableDesc, void *enable)
{
   SetPair(&gLVG.events2, LVG_REG_EVENTS2, LVG_REG_EVENTS2_VALID, pendingDesc, pending, enableDesc,
           enable);
}

void LVGDevice_ResetEventBitmaps1(void)
{
   ResetPairRegs(&gLVG.events1, LVG_REG_EVENTS1, LVG_REG_EVENTS1_VALID);
}

void LVGDevice_ResetEventBitmaps2(void)
{
   ResetPairRegs(&gLVG.events2, LVG_REG_EVENTS2, LVG_REG_EVENTS2_VALID);
}

// Records the event without ringing, so several raises can share one LVGDevice_Flush. An event
// that was already pending, or is not enabled, asks for no doorbell.
void LVGDevice_RaiseEvent(uint32_t bit)
{
   bool enabled = false;
   if (RaisePending(bit, &enabled) && enabled) {
      gLVG.doorbellPending = true;
   }
}

void LVGDevice_Flush(void)
{
   if (!gLVG.doorbellPending) {
      return;
   }
   gLVG.doorbellPending = false;
   bool enabled = false;
   // The doorbell has a pending bit of its own. While it is still set from an earlier ring, the
   // register is not written again.
   if (RaisePending(LVG_EVENT_DOORBELL, &enabled) && enabled) {
      gLVG.doorbellPending = false;
      LVGDevice_RegWrite(LVG_REG_DOORBELL, 1);
   }
}

void LVGDevice_Signal(uint32_t bit)
{
   LVGDevice_RaiseEvent(bit);
   LVGDevice_Flush();
}

void LVGDevice_Kick(void)
{
   gLVG.kick = true;
   LVGDevice_Signal(LVG_EVENT_KICK);
}

bool LVGDevice_Kicked(void)
{
   return gLVG.kick;
}

bool LVGDevice_TakeAck(void)
{
   LVGEventPair &p = gLVG.events2;
   // Word 0 exists only when the bitmap has at least 4 bytes; an unregistered pair reads as no
   // acknowledgement.
   if (p.pending == nullptr || p.size < 4) {
      return false;
   }
   if ((Word(p.pending[0]).load(std::memory_order_acquire) & 2u) == 0) {
      return false;
   }
   // Takes bit 1 alone, leaving other pending events in the word for their own handlers.
   Word(p.pending[0]).fetch_and(~2u, std::memory_order_acq_rel);
   gLVG.kick = false;
   return true;
}

// Needs a selected entry and event bitmaps 1, or a check stops the process. The area stays the
// caller's and must remain mapped until it is detached.
void LVGDevice_AttachSlotArea(const LVGMemDesc *desc, LVGSlotArea *area)
{
   CheckAligned(area);
   Attach(LVG_ATTACH_SLOT_AREA, desc);
   gLVG.slotArea = area;
   LVGDevice_Signal(LVG_EVENT_SLOT_AREA);
}

void LVGDevice_DetachSlotArea(void)
{
   Detach(LVG_ATTACH_SLOT_AREA);
   gLVG.slotArea = nullptr;
   LVGDevice_Signal(LVG_EVENT_SLOT_AREA);
}

void LVGDevice_AttachBuffer(const LVGMemDesc *desc, LVGExchangeBuffer *buffer)
{
   CheckAligned(buffer);
   Attach(LVG_ATTACH_BUFFER, desc);
   gLVG.buffer = buffer;
   LVGDevice_Signal(LVG_EVENT_BUFFER_ATTACH);
}

void LVGDevice_DetachBuffer(void)
{
   Detach(LVG_ATTACH_BUFFER);
   gLVG.buffer = nullptr;
   LVGDevice_Signal(LVG_EVENT_BUFFER_DETACH);
}

void LVGDevice_AttachRecords(const LVGMemDesc *desc, void *records)
{
   CheckAligned(records);
   Attach(LVG_ATTACH_RECORDS, desc);
   gLVG.records = records;
   LVGDevice_Signal(LVG_EVENT_RECORDS_ATTACH);
}

void LVGDevice_DetachRecords(void)
{
   Detach(LVG_ATTACH_RECORDS);
   gLVG.records = nullptr;
   LVGDevice_Signal(LVG_EVENT_RECORDS_DETACH);
}

// Unlike the slot 0 and slot 1 writers, this raises no event.
bool LVGDevice_WriteRecordA(uint32_t slot, const uint8_t record[LVG_RECORD], bool wait)
{
   VERIFY(gLVG.buffer != nullptr);
   return WriteExchange(&gLVG.buffer->a, slot, record, wait);
}

bool LVGDevice_WriteRecordB(uint32_t slot, const uint8_t record[LVG_RECORD], bool wait)
{
   VERIFY(gLVG.buffer != nullptr);
   return WriteExchange(&gLVG.buffer->b, slot, record, wait);
}

void LVGDevice_SetBufferFlags(uint32_t mask)
{
   VERIFY(gLVG.buffer != nullptr);
   const uint32_t old = Word(gLVG.buffer->flags).fetch_or(mask, std::memory_order_acq_rel);
   // Signals only for newly set flags: with old flags 2, mask 6 adds 4 and signals, while mask 2
   // does not.
   if ((mask & ~old) != 0) {
      LVGDevice_Signal(LVG_EVENT_BUFFER_FLAGS);
   }
}

void LVGDevice_ClearSlot0(void)
{
   LVGSlotArea *area = gLVG.slotArea;
   if (area == nullptr) {
      return;
   }
   const uint32_t published = LVGSlotBits_Published(&area->bits, 0);
   uint64_t first;
   std::memcpy(&first, area->slot0[published], sizeof first);
   // A zero first word counts as already cleared, which avoids a needless publish and event.
   if (first == 0) {
      return;
   }
   const uint32_t buf = LVGSlotBits_WriterLock(&area->bits, 0);
   // Only the first 8 bytes are zeroed; the rest of this buffer keeps what an earlier write left
   // there.
   std::memset(area->slot0[buf], 0, sizeof(uint64_t));
   LVGSlotBits_Publish(&area->bits, 0, buf);
   LVGDevice_Signal(LVG_EVENT_SLOT0);
}

void LVGDevice_WriteSlot0(const uint8_t record[LVG_SLOT0_RECORD])
{
   LVGSlotArea *area = gLVG.slotArea;
   VERIFY(area != nullptr && record != nullptr);
   const uint32_t buf = LVGSlotBits_WriterLock(&area->bits, 0);
   std::memcpy(area->slot0[buf], record, LVG_SLOT0_RECORD);
   LVGSlotBits_Publish(&area->bits, 0, buf);
   LVGDevice_Signal(LVG_EVENT_SLOT0);
}

void LVGDevice_WriteSlot1(const uint8_t record[LVG_SLOT1_RECORD])
{
   LVGSlotArea *area = gLVG.slotArea;
   VERIFY(area != nullptr && record != nullptr);
   const uint32_t published = LVGSlotBits_Published(&area->bits, 1);
   // An unchanged record is neither published nor signalled.
   if (std::memcmp(area->slot1[published], record, LVG_SLOT1_RECORD) == 0) {
      return;
   }
   const uint32_t buf = LVGSlotBits_WriterLock(&area->bits, 1);
   std::memcpy(area->slot1[buf], record, LVG_SLOT1_RECORD);
   LVGSlotBits_Publish(&area->bits, 1, buf);
   LVGDevice_Signal(LVG_EVENT_SLOT1);
}

// ---- Record initialisers ----

namespace {
// Word n sits at byte 8 n; memcpy lets the record have any alignment.
void SetWord(void *record, uint32_t word, uint64_t v)
{
   std::memcpy(static_cast<uint8_t *>(record) + word * 8, &v, sizeof v);
}
} // namespace

void LVGDevice_InitExchangeBuffer(LVGExchangeBuffer *buffer)
{
   // Zeroed bits make published and read equal, so a reader finds nothing until the first publish,
   // and the first writer gets buffer 1. This also overwrites the lock words without atomics, so
   // nobody may be using the buffer.
   std::memset(buffer, 0, sizeof *buffer);
}

void LVGDevice_InitRecord48(void *record, uint64_t count)
{
   for (uint64_t i = 0; i < count; i++) {
      void *r = static_cast<uint8_t *>(record) + i * 48;
      std::memset(r, 0, 48);
      SetWord(r, 3, ~0ull);
   }
}

// The record is 29 words; words 10 and 19, at bytes 80 and 152, start as all ones.
void LVGDevice_InitRecord232(void *record)
{
   std::memset(record, 0, 232);
   SetWord(record, 10, ~0ull);
   SetWord(record, 19, ~0ull);
}

void LVGDevice_InitRecord40(void *record)
{
   std::memset(record, 0, 40);
   SetWord(record, 1, ~0ull);
}

void LVGDevice_InitRecord56(void *record)
{
   std::memset(record, 0, 56);
   SetWord(record, 1, 1);
   SetWord(record, 2, ~0ull);
   SetWord(record, 6, ~0ull);
}

void LVGDevice_InitRecord32(void *record)
{
   std::memset(record, 0, 32);
   SetWord(record, 1, 2);
   SetWord(record, 3, ~0ull);
}

// ---- Queue ----

void LVGDevice_AttachQueue(const LVGMemDesc *desc, uint64_t *area, uint64_t *queueState)
{
   CheckAligned(area);
   CheckAligned(queueState);
   VERIFY(desc != nullptr && desc->size >= LVG_QUEUE_AREA_MIN);
   Attach(LVG_ATTACH_QUEUE, desc);
   gLVG.queueArea = area;
   gLVG.queueState = queueState;
   // Raised without a flush, so the Signal below covers both events with at most one doorbell.
   LVGDevice_RaiseEvent(LVG_EVENT_QUEUE_AREA);
   LVGDevice_Signal(LVG_EVENT_QUEUE);
}

void LVGDevice_DetachQueue(void)
{
   Detach(LVG_ATTACH_QUEUE);
   gLVG.queueArea = nullptr;
   gLVG.queueState = nullptr;
   LVGDevice_RaiseEvent(LVG_EVENT_QUEUE_AREA);
   LVGDevice_Signal(LVG_EVENT_QUEUE);
}

// The address is the one written into the shared links, while the node is the client's handle on
// the same record. Both must stay alive until LVGDevice_TakeCompleted returns the node.
void LVGDevice_Submit(uint64_t address, LVGQueueNode *node)
{
   VERIFY(gLVG.queueState != nullptr);
   VERIFY(node != nullptr);
   CheckAligned(node->record);
   // State and status are set before the record is linked, because the link makes it reachable
   // from the shared side.
   Store(node->record, LVG_QREC_STATE, 2);
   Store(node->record, LVG_QREC_STATUS, 0);
   node->next = nullptr;
   if (gLVG.tail != nullptr) {
      Store(gLVG.tail->record, LVG_QREC_NEXT, address);
      // Marked valid only after the address is stored, so a reader that acquires the 1 sees the
      // right address.
      Store(gLVG.tail->record, LVG_QREC_NEXT_VALID, 1);
      gLVG.tail->next = node;
   } else {
      // With no node outstanding there is no record to chain from, so the link goes into the queue
      // state: address at byte 24, valid word at byte 16.
      Store(gLVG.queueState, 24, address);
      Store(gLVG.queueState, 16, 1);
      gLVG.head = node;
   }
   gLVG.tail = node;
   LVGDevice_Signal(LVG_EVENT_SUBMIT);
}

LVGQueueNode *LVGDevice_TakeCompleted(void)
{
   LVGQueueNode *node = gLVG.head;
   // Ignoring bit 2, the state must be 1: states 1 and 5 count as complete, while 2, set by
   // LVGDevice_Submit, does not. Only the head is examined, so a later record that finishes first
   // waits for those before it.
   if (node == nullptr || (Load(node->record, LVG_QREC_STATE) & ~4ull) != 1) {
      return nullptr;
   }
   gLVG.head = node->next;
   if (gLVG.head == nullptr) {
      gLVG.tail = nullptr;
   }
   node->next = nullptr;
   return node;
}

bool LVGDevice_QueueIdle(void)
{
   VERIFY(gLVG.queueState != nullptr);
   return Load(gLVG.queueState, 8) == 1;
}

// Every submitted node must have been taken first. False means the queue has not stopped yet: bit
// 0 stays cleared in both words, and the caller has to call again.
bool LVGDevice_ResetQueue(void)
{
   VERIFY(gLVG.head == nullptr);
   VERIFY(gLVG.queueArea != nullptr && gLVG.queueState != nullptr);
   Word64(gLVG.queueArea[32 / 8]).fetch_and(~1ull, std::memory_order_acq_rel);
   Word64(gLVG.queueState[0]).fetch_and(~1ull, std::memory_order_acq_rel);
   const uint64_t state = Load(gLVG.queueState, 8);
   if (state != 1 && state != 3) {
      LVGDevice_Signal(LVG_EVENT_SUBMIT);
      return false;
   }
   // The valid word goes to 0 before the address is replaced, and bit 0 is set again in both words
   // only after the fields are reset.
   Store(gLVG.queueState, 16, 0);
   Store(gLVG.queueState, 24, ~0ull);
   Store(gLVG.queueState, 8, 2);
   Word64(gLVG.queueArea[32 / 8]).fetch_or(1ull, std::memory_order_acq_rel);
   Word64(gLVG.queueState[0]).fetch_or(1ull, std::memory_order_acq_rel);
   return true;
}
