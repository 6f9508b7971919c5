// The log ring (every log line goes to the peer) and the statistics table.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "main/qelAction.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/qelSandbox/qelSandboxCommInt.h"

// Turns log lines into ring records and copies the stats counters into the shared region. A line
// is formatted with its prefix, then takes one of two paths under the log lock: into the ring once
// it is ready, or into an early buffer and standard error before that. Power-on replays the early
// records into the ring and only then marks it ready; power-off clears that mark under the same
// lock. When the ring runs low, the writer asks the peer to drain it and drops lines instead of
// waiting. Stats publishing has its own lock and touches neither the ring nor the early buffer.
QELSTAT_DEFINE_TIMER(QELSandboxComm_LogFunc);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_LogFuncLines);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_LogFuncBytes);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_LogFuncDroppedLines);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_LogFuncDroppedBytes);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_LogFuncThrottleLines);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_LogFuncTruncatedLines);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBQuasiSignal_DrainLogFifo);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBQuasiSignal);

// The statistics registry: descriptors gathered by the linker.
extern "C" {
extern const QELStatDesc __start___qelstatinfo[] __attribute__((weak));
extern const QELStatDesc __stop___qelstatinfo[] __attribute__((weak));
}

namespace {

// Wrapping by mask works only while the ring size is a power of two.
constexpr uint64_t kRingMask = kSbxLogRingSize - 1;
// A record header stores the text length in 16 bits, so 65535 is the longest text it can describe.
constexpr uint32_t kMaxText = 65535;
constexpr size_t kEarlyBufferSize = 64 * 1024;

MXUserRecLock *gLogLock;
std::once_flag gLogLockOnce;
// Guarded by the log lock. That lock is recursive, so a line logged from inside the writer gets
// past it on the same thread; this flag then turns the line away before it can land in the middle
// of a record.
bool gWriting;

// Lines from before the ring exists: records in ring format, replayed into
// the ring when it is set up.
uint8_t gEarly[kEarlyBufferSize];
size_t gEarlyUsed;
bool gEarlyOverflow;

MXUserExclLock *gStatsLock;
std::once_flag gStatsLockOnce;
bool gStatsOverflowWarned;

MXUserRecLock *LogLock()
{
   // Created on first use, because lines can arrive before the channel is powered on.
   std::call_once(gLogLockOnce, [] { gLogLock = MXUser_CreateRecLock("qelSandboxLogLock", 0xFF000002u); });
   return gLogLock;
}

uint64_t *WriteIndex() { return reinterpret_cast<uint64_t *>(gSbx.base + kSbxLogRingIndexOffset); }
const uint64_t *ReadIndex() { return WriteIndex() + 1; }
uint8_t *RingData() { return gSbx.base + kSbxLogRingDataOffset; }

uint64_t FreeSpace()
{
   uint64_t write = QELSandbox_Load(*WriteIndex()) & kRingMask;
   uint64_t read = QELSandbox_Load(*ReadIndex()) & kRingMask;  // the peer's word: masked
   // One byte stays unused so that equal indexes can only mean an empty ring. With write equal to
   // read the result is size - 1; with write 10 and read 4 it is size - 7; with read one ahead of
   // write it is 0.
   uint64_t f = read - write - 1;
   if (write >= read) {
      f += kSbxLogRingSize;
   }
   return f & kRingMask;
}

// Copies one part in at most two pieces and advances the write index.
void Put(const void *bytes, uint64_t n)
{
   uint64_t write = QELSandbox_Load(*WriteIndex()) & kRingMask;
   // The peer may have changed its read index since WriteLine looked, so the space is measured
   // again before any byte is copied.
   VERIFY(n <= FreeSpace());
   // Example: with write 3 bytes before the end and n = 5, 3 bytes go to the end, 2 to the start,
   // and the new index is 2. Without a wrap the second copy has length 0.
   uint64_t first = std::min(n, kSbxLogRingSize - write);
   memcpy(RingData() + write, bytes, first);
   memcpy(RingData(), static_cast<const uint8_t *>(bytes) + first, n - first);
   // The index moves only after the bytes are in place. It moves once per part, so a reader can
   // see a record's header before its text has arrived.
   QELSandbox_Store(*WriteIndex(), (write + n) & kRingMask);
}

// A marker is a bare record header with both lengths zero, its first byte holding a kind instead
// of a level.
void PutMarker(uint8_t kind)
{
   const uint8_t marker[kSbxLogRecordHeaderSize] = {kind, 0, 0, 0, 0};
   Put(marker, sizeof marker);
}

void QuasiSignalDrain()
{
   // The OR keeps other pending signal bits, and repeated requests before the peer reacts collapse
   // into one.
   std::atomic_ref<uint32_t>(reinterpret_cast<QELSandboxHeader *>(gSbx.base)->outSignal)
      .fetch_or(1u << QELSANDBOX_SIGNAL_DRAIN_LOG_FIFO, std::memory_order_acq_rel);
   // With the svga thread outside its loop the qel thread must send the Nop.
   QELThread_PostActions(1u << QELACTION_SANDBOX_FLUSH_QUASI_SIGNALS, QELThread_SVGAThreadIsRunning());
   QELSTAT_INC(QELSandboxComm_ISBQuasiSignal_DrainLogFifo);
   QELSTAT_INC(QELSandboxComm_ISBQuasiSignal);
}

// Writes one line record (header, prefix, text) under the log lock.
void WriteLine(uint8_t level, const char *prefix, uint16_t l, const char *text, uint16_t t, bool truncated)
{
   uint64_t w = kSbxLogRecordHeaderSize + l + t;
   uint64_t f = FreeSpace();
   // The drain is requested before the fit check, so a line that is about to be dropped still
   // prompts the peer to make room.
   if (f <= 65535) {
      QuasiSignalDrain();
   }
   // A 60-byte prefix and 100 bytes of text give w = 5 + 60 + 100 = 165, so at least 175 bytes
   // must be free. The surplus guarantees that the 5-byte truncation marker below still fits after
   // the record.
   if (w + 10 > f) {
      QELSTAT_INC(QELSandboxComm_LogFuncThrottleLines);
      // A marker needs 5 bytes; with less room the drop shows up only in the counter.
      if (f > 4) {
         PutMarker(kSbxLogRecordDropped);
      }
      return;
   }
   uint8_t head[kSbxLogRecordHeaderSize] = {level};
   memcpy(head + 1, &l, 2);
   memcpy(head + 3, &t, 2);
   Put(head, sizeof head);
   Put(prefix, l);
   Put(text, t);
   if (truncated) {
      QELSTAT_INC(QELSandboxComm_LogFuncTruncatedLines);
      PutMarker(kSbxLogRecordTruncated);
   }
}

void KeepEarly(uint8_t level, const char *prefix, uint16_t l, const char *text, uint16_t t)
{
   size_t need = kSbxLogRecordHeaderSize + l + t;
   // A record is kept whole or not at all. After one is refused, a shorter one may still fit, so
   // the gap need not be at the end. Text of 65535 bytes does not fit even an empty buffer, since
   // 5 + 65535 exceeds 65536.
   if (gEarlyUsed + need > sizeof gEarly) {
      gEarlyOverflow = true;
      return;
   }
   uint8_t *p = gEarly + gEarlyUsed;
   p[0] = level;
   memcpy(p + 1, &l, 2);
   memcpy(p + 3, &t, 2);
   memcpy(p + kSbxLogRecordHeaderSize, prefix, l);
   memcpy(p + kSbxLogRecordHeaderSize + l, text, t);
   gEarlyUsed += need;
}

}  // namespace

void QELSandboxComm_LogFunc(const LogRecord *r, const char *text, size_t length)
{
   QELSTAT_SCOPED_TIMER(QELSandboxComm_LogFunc);
   if (QELConfig.qel_sandbox_log_disableSandboxLogging) {
      QELSTAT_INC(QELSandboxComm_LogFuncDroppedLines);
      return;
   }
   bool truncated = length > kMaxText;
   uint16_t t = static_cast<uint16_t>(truncated ? kMaxText : length);
   char prefix[1024];
   int n = snprintf(prefix, sizeof prefix, "%s %s(%02d)%s %s %s ", r->timeText, Log_MapByLevel(r->level),
                    static_cast<int>(r->level), r->continuation ? "+" : "", r->threadName, r->groupName);
   // snprintf returns the length it wanted, not what it stored: 1500 becomes 1023, the characters
   // the buffer really holds, and a negative error result becomes an empty prefix.
   uint16_t l = static_cast<uint16_t>(std::clamp(n, 0, static_cast<int>(sizeof prefix) - 1));
   [[maybe_unused]] uint64_t w = kSbxLogRecordHeaderSize + l + t;  // counted in the stats build
   // Counted on arrival, so these totals include lines that are dropped further down, but not
   // those refused by the setting above.
   QELSTAT_INC(QELSandboxComm_LogFuncLines);
   QELSTAT_ADD(QELSandboxComm_LogFuncBytes, w);

   MXUserRecLock *lock = LogLock();
   MXUser_AcquireRecLock(lock);
   if (gWriting) {
      // A line logged while a line is being written on this thread.
      MXUser_ReleaseRecLock(lock);
      QELSTAT_INC(QELSandboxComm_LogFuncDroppedLines);
      QELSTAT_ADD(QELSandboxComm_LogFuncDroppedBytes, w);
      return;
   }
   gWriting = true;
   if (gSbx.logReady.load(std::memory_order_acquire) && !gSbx.poweringOff) {
      WriteLine(static_cast<uint8_t>(r->level), prefix, l, text, t, truncated);
   } else {
      // The ring cannot take the line: keep it for the ring if it is still to
      // come, and show it on standard error so that nothing is lost.
      if (!gSbx.poweringOff) {
         KeepEarly(static_cast<uint8_t>(r->level), prefix, l, text, t);
      }
      QELSTAT_INC(QELSandboxComm_LogFuncDroppedLines);
      // Standard error gets the full text without the prefix, even where the kept record was cut
      // to 65535 bytes.
      ssize_t ignored = write(STDERR_FILENO, text, length);
      (void)ignored;
   }
   gWriting = false;
   MXUser_ReleaseRecLock(lock);
}

void QELSandboxCommLog_PowerOn(void)
{
   MXUserRecLock *lock = LogLock();
   MXUser_AcquireRecLock(lock);
   // Lines logged on this thread during the replay are turned away, so the early buffer cannot
   // grow while it is being walked. Other threads wait at the lock, and their lines follow the
   // early ones.
   gWriting = true;
   for (size_t at = 0; at + kSbxLogRecordHeaderSize <= gEarlyUsed;) {
      const uint8_t *p = gEarly + at;
      uint16_t l, t;
      memcpy(&l, p + 1, 2);
      memcpy(&t, p + 3, 2);
      WriteLine(p[0], reinterpret_cast<const char *>(p + kSbxLogRecordHeaderSize), l,
                reinterpret_cast<const char *>(p + kSbxLogRecordHeaderSize + l), t, false);
      // Must advance by the same sum KeepEarly used, or the next header would be read from the
      // middle of a record.
      at += kSbxLogRecordHeaderSize + l + t;
   }
   if (gEarlyOverflow && FreeSpace() > 4) {
      PutMarker(kSbxLogRecordDropped);
   }
   // Emptied so that a later power-on does not replay these lines again.
   gEarlyUsed = 0;
   gEarlyOverflow = false;
   gSbx.logReady.store(true, std::memory_order_release);
   gWriting = false;
   MXUser_ReleaseRecLock(lock);
}

void QELSandboxCommLog_PowerOff(void)
{
   MXUserRecLock *lock = LogLock();
   // Waits for a line another thread is still writing. Lines that come later find logReady false
   // and leave the ring alone.
   MXUser_AcquireRecLock(lock);
   gSbx.logReady.store(false, std::memory_order_release);
   MXUser_ReleaseRecLock(lock);
}

void QELSandboxComm_PublishStats(void)
{
   if (gSbx.base == nullptr) {
      return;
   }
   std::call_once(gStatsLockOnce, [] { gStatsLock = MXUser_CreateExclLock("qelSandboxStatsLock", 2000); });
   MXUser_AcquireExclLock(gStatsLock);
   auto *countWord = reinterpret_cast<uint32_t *>(gSbx.base + kSbxStatsCountOffset);
   auto *generation = reinterpret_cast<uint64_t *>(gSbx.base + kSbxStatsGenerationOffset);
   auto *entries = reinterpret_cast<QELSandboxStatsEntry *>(gSbx.base + kSbxStatsEntriesOffset);
   // Our own count, not the word in the region, decides which entries are new.
   static uint32_t published = 0;
   uint32_t i = 0;
   size_t records = 0;
   // The section symbols are weak, so they are null when no descriptor was linked in.
   if (__start___qelstatinfo != nullptr) {
      for (const QELStatDesc *d = __start___qelstatinfo; d < __stop___qelstatinfo; d++) {
         records++;
         if (d->name == nullptr || i >= kSbxMaxStatsEntries) {
            // Goes on instead of stopping, so that records counts the whole registry for the
            // overflow check.
            continue;
         }
         QELSandboxStatsEntry &e = entries[i];
         if (i >= published) {
            // Clearing first and copying one byte less than the field leaves a terminated name
            // even when a long one is cut.
            memset(e.name, 0, sizeof e.name);
            strncpy(e.name, d->name, sizeof e.name - 1);
            e.kind = d->kind;
         }
         // Other threads may be counting meanwhile. Each value is read whole, but a timer's three
         // values need not belong to the same moment.
         e.value[0] = __atomic_load_n(&d->counter[0], __ATOMIC_RELAXED);
         if (d->kind & QELSTAT_KIND_TIMER) {
            e.value[1] = __atomic_load_n(&d->counter[1], __ATOMIC_RELAXED);
            e.value[2] = __atomic_load_n(&d->counter[2], __ATOMIC_RELAXED);
         }
         i++;
      }
   }
   if (records > kSbxMaxStatsEntries - 1 && !gStatsOverflowWarned) {
      gStatsOverflowWarned = true;
      Warning("QELSandboxComm: Maximum statsChannel size exceeded.\n");
   }
   published = std::max(published, i);
   QELSandbox_Store(*countWord, i);
   // Raised last, after the values and the count, so a reader that sees the new generation also
   // sees what was stored before it.
   std::atomic_ref<uint64_t>(*generation).fetch_add(1, std::memory_order_acq_rel);
   MXUser_ReleaseExclLock(gStatsLock);
}
