// Wire layout of the region shared with the peer: one definition for the
// process and for the test peer. All integers are little-endian.
//
// Cross-process words are accessed through std::atomic_ref (acquire loads,
// release stores; read-modify-write for the signal words and the wake
// counter), never through plain loads a compiler could hoist out of a loop.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the region is little-endian");

inline constexpr uint32_t kSbxMagic = 0x92547395u;
inline constexpr uint32_t kSbxProtocolVersion = 50;
inline constexpr uint32_t kSbxReplayVersion = 24;
inline constexpr uint32_t kSbxSettingsSize = 6144;

inline constexpr uint64_t kSbxChunkShift = 26;  // chunks of 64 MB
inline constexpr uint64_t kSbxChunkSize = 1ull << kSbxChunkShift;
inline constexpr uint64_t kSbxMaxChunks = 65;

inline constexpr uint64_t kSbxCmdRingOffset = 0xE0;
inline constexpr uint64_t kSbxCmdRingSize = 0x2000000;
inline constexpr uint64_t kSbxQueryTableOffset = 0x20000E0;
inline constexpr uint64_t kSbxQuerySlotSize = 96;
inline constexpr uint32_t kSbxMaxQueryId = 4096;
inline constexpr uint64_t kSbxUUIDOffset = 0x2060148;
inline constexpr uint64_t kSbxLogRingIndexOffset = 0x2060158;  // u64 write, u64 read
inline constexpr uint64_t kSbxLogRingDataOffset = 0x2060168;
inline constexpr uint64_t kSbxLogRingSize = 0x40000;
inline constexpr uint64_t kSbxStatsCountOffset = 0x20A0168;
inline constexpr uint64_t kSbxStatsGenerationOffset = 0x20A0170;
inline constexpr uint64_t kSbxStatsEntriesOffset = 0x20A0178;
inline constexpr uint64_t kSbxStatsEntrySize = 136;
inline constexpr uint32_t kSbxMaxStatsEntries = 4096;
inline constexpr uint64_t kSbxFixedAreaSize = 0x212C000;  // the data channel follows

static_assert(kSbxQueryTableOffset == kSbxCmdRingOffset + kSbxCmdRingSize);
static_assert(kSbxQueryTableOffset + (kSbxMaxQueryId + 1) * kSbxQuerySlotSize == 0x2060140);
static_assert(kSbxLogRingDataOffset + kSbxLogRingSize == kSbxStatsCountOffset);
static_assert(kSbxStatsEntriesOffset + kSbxMaxStatsEntries * kSbxStatsEntrySize <= kSbxFixedAreaSize);

// Signals from the sandbox to the peer: bit k of outSignal (bit 0 = pending).
enum QELSandboxSignal : uint32_t {
   QELSANDBOX_SIGNAL_NOP = 0,
   QELSANDBOX_SIGNAL_SURFACE_READY = 1,
   QELSANDBOX_SIGNAL_DRAIN_FENCES = 2,
   QELSANDBOX_SIGNAL_LOST_RENDERER = 3,
   QELSANDBOX_SIGNAL_RESET_RENDERER = 4,
   QELSANDBOX_SIGNAL_DRAIN_LOG_FIFO = 5,
};

// Signals from the peer: bit k of inSignal.
enum QELSandboxPeerSignal : uint32_t {
   QELSANDBOX_PEER_NOP = 0,
   QELSANDBOX_PEER_WAKEUP = 1,
   QELSANDBOX_PEER_DUMP_STATS = 2,
   QELSANDBOX_PEER_EXIT = 3,
   QELSANDBOX_PEER_CURSOR = 4,
   QELSANDBOX_PEER_DRAIN_FENCES = 5,
};

// Data-buffer handles: low 8 bits the kind, upper 56 bits a byte offset.
enum : uint32_t {
   QELSANDBOX_BUFFER_DATA_CHANNEL = 1,
   QELSANDBOX_BUFFER_PRIVATE = 2,
};
inline constexpr uint64_t QELSandbox_MakeHandle(uint32_t kind, uint64_t offset)
{
   return (offset << 8) | (kind & 0xFF);
}

struct QELSandboxHeader {
   uint32_t magic;               // 0x00 both
   uint32_t protocolVersion;     // 0x04 both
   uint32_t replayVersion;       // 0x08 both
   uint32_t settingsSize;        // 0x0C both
   uint32_t buildType;           // 0x10 both
   uint32_t buildNumber;         // 0x14 both
   uint8_t ignoreBuildNumber;    // 0x18 peer
   uint8_t ignoreBuildType;      // 0x19 peer
   uint8_t ignoreProtocol;       // 0x1A peer
   uint8_t pad1B[5];
   uint8_t poweredOff;           // 0x20 sandbox
   uint8_t pad21[7];
   uint16_t regionNumber;        // 0x28 sandbox
   uint8_t pad2A[6];
   uint64_t fence[3];            // 0x30 sandbox, by fence domain
   uint8_t lostRenderer;         // 0x48 sandbox
   uint8_t pad49[7];
   uint8_t lostRendererAck;      // 0x50 peer
   uint8_t pad51[7];
   uint64_t rendererLUID;        // 0x58 sandbox
   uint32_t outSignal;           // 0x60 sandbox sets, peer clears
   uint32_t pad64;
   uint32_t inSignal;            // 0x68 peer sets, sandbox clears
   uint32_t pad6C;
   uint64_t peerProgress;        // 0x70 peer
   uint64_t wakeCounter;         // 0x78 sandbox
   uint8_t svgaAsleep;           // 0x80 sandbox
   uint8_t pad81[7];
   uint64_t peerWakeSeq;         // 0x88 peer
   uint64_t wakeSeqSeen;         // 0x90 sandbox
   uint32_t peerStage;           // 0x98 peer
   uint32_t pad9C;
   uint32_t sandboxStage;        // 0xA0 sandbox
   uint32_t padA4;
   uint64_t settingsHandle;      // 0xA8 peer
   uint64_t settingsSize64;      // 0xB0 peer
   uint64_t descHandle;          // 0xB8 peer
   uint64_t descSize;            // 0xC0 peer
   uint64_t privateSize;         // 0xC8 peer
   uint64_t cmdRingWrite;        // 0xD0 peer
   uint64_t cmdRingRead;         // 0xD8 sandbox
};

static_assert(offsetof(QELSandboxHeader, buildType) == 0x10);
static_assert(offsetof(QELSandboxHeader, ignoreBuildNumber) == 0x18);
static_assert(offsetof(QELSandboxHeader, ignoreProtocol) == 0x1A);
static_assert(offsetof(QELSandboxHeader, poweredOff) == 0x20);
static_assert(offsetof(QELSandboxHeader, regionNumber) == 0x28);
static_assert(offsetof(QELSandboxHeader, fence) == 0x30);
static_assert(offsetof(QELSandboxHeader, lostRenderer) == 0x48);
static_assert(offsetof(QELSandboxHeader, lostRendererAck) == 0x50);
static_assert(offsetof(QELSandboxHeader, rendererLUID) == 0x58);
static_assert(offsetof(QELSandboxHeader, outSignal) == 0x60);
static_assert(offsetof(QELSandboxHeader, inSignal) == 0x68);
static_assert(offsetof(QELSandboxHeader, peerProgress) == 0x70);
static_assert(offsetof(QELSandboxHeader, wakeCounter) == 0x78);
static_assert(offsetof(QELSandboxHeader, svgaAsleep) == 0x80);
static_assert(offsetof(QELSandboxHeader, peerWakeSeq) == 0x88);
static_assert(offsetof(QELSandboxHeader, wakeSeqSeen) == 0x90);
static_assert(offsetof(QELSandboxHeader, peerStage) == 0x98);
static_assert(offsetof(QELSandboxHeader, sandboxStage) == 0xA0);
static_assert(offsetof(QELSandboxHeader, settingsHandle) == 0xA8);
static_assert(offsetof(QELSandboxHeader, settingsSize64) == 0xB0);
static_assert(offsetof(QELSandboxHeader, descHandle) == 0xB8);
static_assert(offsetof(QELSandboxHeader, descSize) == 0xC0);
static_assert(offsetof(QELSandboxHeader, privateSize) == 0xC8);
static_assert(offsetof(QELSandboxHeader, cmdRingWrite) == 0xD0);
static_assert(offsetof(QELSandboxHeader, cmdRingRead) == 0xD8);
static_assert(sizeof(QELSandboxHeader) == kSbxCmdRingOffset);

// Query-result slot: state 3 = ready for the peer, written last.
struct QELSandboxQuerySlot {
   uint32_t state;
   uint32_t pad;
   uint8_t result[80];
   uint64_t resultTail;
};
static_assert(sizeof(QELSandboxQuerySlot) == kSbxQuerySlotSize);
inline constexpr uint32_t kSbxQueryStateReady = 3;

// Statistics entry: name at 0 (NUL-terminated, at most 99 characters), kind at
// 104 (bit 0 = timer), then a counter value or three timer words.
struct QELSandboxStatsEntry {
   char name[100];
   uint8_t pad[4];
   uint64_t kind;
   uint64_t value[3];
};
static_assert(sizeof(QELSandboxStatsEntry) == kSbxStatsEntrySize);
static_assert(offsetof(QELSandboxStatsEntry, kind) == 104);
static_assert(offsetof(QELSandboxStatsEntry, value) == 112);

// Log ring records: a line is {u8 level, u16 prefix length, u16 text length,
// prefix, text}; two 5-byte markers use the level byte alone.
inline constexpr uint8_t kSbxLogRecordDropped = 0xFF;
inline constexpr uint8_t kSbxLogRecordTruncated = 0xFE;
inline constexpr uint32_t kSbxLogRecordHeaderSize = 5;

// Settings buffer: u64 record length L, u64 unused, record at 16, dictionary at 16 + L.
inline constexpr uint64_t kSbxSettingsBufferHeader = 16;
// Renderer-description buffer: u32 registry index, then 44 bytes of the description.
inline constexpr uint64_t kSbxDescriptionBytes = 48;

template <typename T>
inline T QELSandbox_Load(const T &word)
{
   return std::atomic_ref<T>(const_cast<T &>(word)).load(std::memory_order_acquire);
}

template <typename T>
inline void QELSandbox_Store(T &word, T value)
{
   std::atomic_ref<T>(word).store(value, std::memory_order_release);
}
