// LVG device client: the client side of a small shared-memory device.
//
// One process-wide client talks to the device through a register block (u64
// words at fixed byte offsets) and a set of memory areas attached to the
// selected entry of the device's entry table. Changes are signalled by
// setting numbered event bits in a shared pending bitmap; when an enabled
// bit rises, the doorbell register is rung. Fixed-size records go through
// double-buffered slots guarded by a lock word (`LVGSlotBits`).
//
// Everything here is shared with the device, so every layout is pinned by
// static_assert. The device may write any word at any time: the lock word
// only changes by compare-and-swap (a value other than 0, 1 or 2 simply makes
// every try fail), and no index read from shared memory is used to address
// memory. Slot numbers, event bits and entry indexes come from the caller and
// are VERIFY stops when out of range.
//
// The client itself is single-threaded; the device runs concurrently.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- Register block (byte offsets of u64 words) ----
inline constexpr uint32_t LVG_REG_VERSION = 0;
inline constexpr uint32_t LVG_REG_DEVICE_VALUE = 8;
inline constexpr uint32_t LVG_REG_TABLE_BASE = 32;
inline constexpr uint32_t LVG_REG_TABLE_VALID = 40;
inline constexpr uint32_t LVG_REG_TABLE_SIZE = 48;
inline constexpr uint32_t LVG_REG_TABLE_ENABLED = 56;
inline constexpr uint32_t LVG_REG_SELECT_INDEX = 64;
inline constexpr uint32_t LVG_REG_SELECT_LENGTH = 80;
inline constexpr uint32_t LVG_REG_SELECT_ACTIVE = 88;
inline constexpr uint32_t LVG_REG_EVENTS1 = 96; // pending desc 96..112, enable desc 120..136
inline constexpr uint32_t LVG_REG_EVENTS1_VALID = 144;
inline constexpr uint32_t LVG_REG_DOORBELL = 152;
inline constexpr uint32_t LVG_REG_EVENTS2 = 160;
inline constexpr uint32_t LVG_REG_EVENTS2_VALID = 208;
inline constexpr uint32_t LVG_REG_BLOCK_SIZE = 216;

inline constexpr uint32_t LVG_VERSION = 1;

// Event numbers the client signals.
enum : uint32_t {
   LVG_EVENT_DOORBELL = 0,
   LVG_EVENT_SLOT_AREA = 2,
   LVG_EVENT_SLOT1 = 3,
   LVG_EVENT_SLOT0 = 4,
   LVG_EVENT_BUFFER_ATTACH = 5,
   LVG_EVENT_BUFFER_DETACH = 6,
   LVG_EVENT_BUFFER_FLAGS = 7,
   LVG_EVENT_RECORDS_ATTACH = 8,
   LVG_EVENT_RECORDS_DETACH = 9,
   LVG_EVENT_QUEUE_AREA = 10,
   LVG_EVENT_QUEUE = 11,
   LVG_EVENT_SUBMIT = 12,
   LVG_EVENT_KICK = 13,
};

// A memory descriptor; the empty one is {all ones, 0, 0}.
struct LVGMemDesc {
   uint64_t handle;
   uint64_t offset;
   uint64_t size;
};
static_assert(sizeof(LVGMemDesc) == 24);
inline constexpr LVGMemDesc LVG_EMPTY_DESC = {~0ull, 0, 0};

// Entry table: size / 32 entries of 32 bytes, a descriptor first.
struct LVGTableEntry {
   LVGMemDesc desc;
   uint64_t reserved;
};
static_assert(sizeof(LVGTableEntry) == 32);

// The selected entry's memory holds four attachments.
struct LVGAttachment {
   uint64_t valid;
   LVGMemDesc desc;
};
static_assert(sizeof(LVGAttachment) == 32);
enum LVGAttachKind : uint32_t {
   LVG_ATTACH_SLOT_AREA = 0, // at 0
   LVG_ATTACH_BUFFER = 1,    // at 32
   LVG_ATTACH_RECORDS = 2,   // at 64
   LVG_ATTACH_QUEUE = 3,     // at 96
   LVG_ATTACH_COUNT = 4,
};
inline constexpr uint64_t LVG_ENTRY_MIN_LENGTH = LVG_ATTACH_COUNT * sizeof(LVGAttachment);

// ---- Slot bits: the header at the start of every slot area ----
struct LVGSlotBits {
   uint32_t lock; // 0 free, 1 held by the reader, 2 held by the writer
   uint32_t unused;
   uint32_t readBits;
   uint32_t publishedBits;
   uint64_t publishCount;
   uint64_t ackCount;
};
static_assert(sizeof(LVGSlotBits) == 32);
static_assert(offsetof(LVGSlotBits, readBits) == 8 && offsetof(LVGSlotBits, publishCount) == 16);

inline constexpr uint32_t LVG_SLOT_COUNT = 32;
inline constexpr uint32_t LVG_LOCK_FREE = 0;
inline constexpr uint32_t LVG_LOCK_READER = 1;
inline constexpr uint32_t LVG_LOCK_WRITER = 2;
inline constexpr uint32_t LVG_SLOT_BUSY = 2; // result of a failed try

// The slot area attached at the selected entry's offset 0.
inline constexpr size_t LVG_SLOT0_RECORD = 72;
inline constexpr size_t LVG_SLOT1_RECORD = 25;
struct LVGSlotArea {
   LVGSlotBits bits;
   uint8_t slot0[2][LVG_SLOT0_RECORD];
   uint8_t slot1[2][LVG_SLOT1_RECORD];
};
static_assert(offsetof(LVGSlotArea, slot0) == 32);
static_assert(offsetof(LVGSlotArea, slot1) == 176);
static_assert(offsetof(LVGSlotArea, slot1) + sizeof(LVGSlotArea::slot1) == 226);

// The exchange buffer: two slot areas of 32 slots with two 48-byte buffers
// each, and a flag word.
inline constexpr size_t LVG_RECORD = 48;
struct LVGExchangeArea {
   LVGSlotBits bits;
   uint8_t slots[LVG_SLOT_COUNT][2][LVG_RECORD];
};
static_assert(sizeof(LVGExchangeArea) == 3104);
struct LVGExchangeBuffer {
   LVGExchangeArea a;
   LVGExchangeArea b;
   uint32_t flags;
   uint32_t pad;
};
static_assert(offsetof(LVGExchangeBuffer, b) == 3104);
static_assert(offsetof(LVGExchangeBuffer, flags) == 6208);
static_assert(sizeof(LVGExchangeBuffer) == 6216);

// The caller's configuration. Its layout is our own assumption: the fields
// in the order the device's client documentation names them, naturally
// aligned: 16 opaque bytes, the register block pointer twice, 16 more opaque
// bytes, a u64 twice.
struct LVGConfig {
   uint8_t opaque0[16];
   volatile uint64_t *regs;
   volatile uint64_t *regs2;
   uint8_t opaque1[16];
   uint64_t value;
   uint64_t value2;
};
static_assert(sizeof(LVGConfig) == 64);

// The 256-byte state block: first byte 1 once initialised.
struct LVGStateBlock {
   uint8_t initialised;
   uint8_t pad[7];
   LVGConfig config;
   uint64_t deviceValue;
   uint8_t reserved[256 - 80];
};
static_assert(offsetof(LVGStateBlock, config) == 8);
static_assert(offsetof(LVGStateBlock, deviceValue) == 72);
static_assert(sizeof(LVGStateBlock) == 256);

// Queue records (56 bytes, u64 words): state at 0, 32 cleared on submit,
// 40 "next valid" and 48 the next record's address.
inline constexpr size_t LVG_QUEUE_RECORD = 56;
inline constexpr uint64_t LVG_QREC_STATE = 0;
inline constexpr uint64_t LVG_QREC_STATUS = 32;
inline constexpr uint64_t LVG_QREC_NEXT_VALID = 40;
inline constexpr uint64_t LVG_QREC_NEXT = 48;
// Queue state (32 bytes): flags at 0, state at 8 (1 idle), head valid at 16,
// head address at 24. The queue area's flag word is at 32.
inline constexpr size_t LVG_QUEUE_STATE = 32;
inline constexpr size_t LVG_QUEUE_AREA_MIN = 40;

struct LVGQueueNode {
   uint64_t *record; // LVG_QUEUE_RECORD bytes, 8-byte aligned
   LVGQueueNode *next;
};

// ---- Register accessors ----
// A test double of the device may observe every register write; in the
// program there is none and the write is one store.
using LVGRegWriteHook = void (*)(void *ctx, uint32_t offset, uint64_t value);
struct LVGRegHook {
   LVGRegWriteHook write;
   void *ctx;
};
extern LVGRegHook gLVGRegHook;
volatile uint64_t *LVGDevice_Regs(void);

inline uint64_t LVGDevice_RegRead(uint32_t offset)
{
   return LVGDevice_Regs()[offset / 8];
}
inline void LVGDevice_RegWrite(uint32_t offset, uint64_t value)
{
   LVGDevice_Regs()[offset / 8] = value;
   if (gLVGRegHook.write != nullptr) {
      gLVGRegHook.write(gLVGRegHook.ctx, offset, value);
   }
}

// ---- Slot bits ----
uint32_t LVGSlotBits_WriterTryLock(LVGSlotBits *h, uint32_t slot);
uint32_t LVGSlotBits_WriterLock(LVGSlotBits *h, uint32_t slot);
uint64_t LVGSlotBits_Publish(LVGSlotBits *h, uint32_t slot, uint32_t buffer);
uint32_t LVGSlotBits_Published(LVGSlotBits *h, uint32_t slot);
uint32_t LVGSlotBits_ReaderTryLock(LVGSlotBits *h, uint32_t slot);
void LVGSlotBits_ReaderDone(LVGSlotBits *h, uint32_t slot);
uint32_t LVGSlotBits_ReadBit(LVGSlotBits *h, uint32_t slot);
bool LVGSlotBits_Acknowledged(LVGSlotBits *h, uint64_t count);

// ---- Device client ----
void LVGDevice_Init(const LVGConfig *config, bool checkVersion);
void LVGDevice_CheckVersion(void);
void LVGDevice_ClearState(void);
const LVGStateBlock *LVGDevice_State(void);

void LVGDevice_SetupEntryTable(const LVGMemDesc *desc, LVGTableEntry *table);
void LVGDevice_SelectEntry(uint64_t index, void *entry, uint64_t length);

void LVGDevice_SetEventBitmaps1(const LVGMemDesc *pendingDesc, void *pending,
                                const LVGMemDesc *enableDesc, void *enable);
void LVGDevice_SetEventBitmaps2(const LVGMemDesc *pendingDesc, void *pending,
                                const LVGMemDesc *enableDesc, void *enable);
void LVGDevice_ResetEventBitmaps1(void);
void LVGDevice_ResetEventBitmaps2(void);

void LVGDevice_RaiseEvent(uint32_t bit);
void LVGDevice_Flush(void);
void LVGDevice_Signal(uint32_t bit);
void LVGDevice_Kick(void);
bool LVGDevice_Kicked(void);
bool LVGDevice_TakeAck(void);

void LVGDevice_AttachSlotArea(const LVGMemDesc *desc, LVGSlotArea *area);
void LVGDevice_DetachSlotArea(void);
void LVGDevice_AttachBuffer(const LVGMemDesc *desc, LVGExchangeBuffer *buffer);
void LVGDevice_DetachBuffer(void);
void LVGDevice_AttachRecords(const LVGMemDesc *desc, void *records);
void LVGDevice_DetachRecords(void);

bool LVGDevice_WriteRecordA(uint32_t slot, const uint8_t record[LVG_RECORD], bool wait);
bool LVGDevice_WriteRecordB(uint32_t slot, const uint8_t record[LVG_RECORD], bool wait);
void LVGDevice_SetBufferFlags(uint32_t mask);
void LVGDevice_ClearSlot0(void);
void LVGDevice_WriteSlot0(const uint8_t record[LVG_SLOT0_RECORD]);
void LVGDevice_WriteSlot1(const uint8_t record[LVG_SLOT1_RECORD]);

// Record initialisers.
void LVGDevice_InitExchangeBuffer(LVGExchangeBuffer *buffer);
void LVGDevice_InitRecord48(void *record, uint64_t count);
void LVGDevice_InitRecord232(void *record);
void LVGDevice_InitRecord40(void *record);
void LVGDevice_InitRecord56(void *record);
void LVGDevice_InitRecord32(void *record);

// Queue.
void LVGDevice_AttachQueue(const LVGMemDesc *desc, uint64_t *area, uint64_t *queueState);
void LVGDevice_DetachQueue(void);
void LVGDevice_Submit(uint64_t address, LVGQueueNode *node);
LVGQueueNode *LVGDevice_TakeCompleted(void);
bool LVGDevice_QueueIdle(void);
bool LVGDevice_ResetQueue(void);
