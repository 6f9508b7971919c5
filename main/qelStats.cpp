// Statistics registry, timers and dumps.
#include "main/qelStats.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <x86intrin.h>

#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/settings-seam.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

// Counters of this module. The telemetry counter is kept in every build, so
// both sections exist in every program that links the statistics.
QELSTAT_DEFINE_ALWAYS_COUNTER(QELStats_TelemetryObjStat);
QELSTAT_DEFINE_COUNTER(QELStats_Timer);
QELSTAT_DEFINE_COUNTER(QELStats_ElapsedCycles);
QELSTAT_DEFINE_TIMER(QELStats_CalibrationOuter);
QELSTAT_DEFINE_TIMER(QELStats_CalibrationInner);

extern "C" {
// The GNU linker supplies __start_ and __stop_ symbols for a section whose name is a valid C
// identifier. Weak makes them null when the section is absent, which Descriptors and StorageWords
// test for; hidden binds them to this module's own sections.
extern QELStatDesc __start___qelstatinfo[] __attribute__((weak, visibility("hidden")));
extern QELStatDesc __stop___qelstatinfo[] __attribute__((weak, visibility("hidden")));
extern uint64_t __start___qelstatvars[] __attribute__((weak, visibility("hidden")));
extern uint64_t __stop___qelstatvars[] __attribute__((weak, visibility("hidden")));
}

namespace {

constexpr uint32_t kStatsRouting = 5;
constexpr uint32_t kPowerOnRouting = 4073;
[[maybe_unused]] constexpr uint64_t kDumpPeriodUs = 10000000;  // the statistics build dumps every 10 s
constexpr const char *kStringNames[QELSTATS_STRING_COUNT] = {"QEL_Renderer"};

uint64_t ReadRealTSC(void)
{
   return __rdtsc();
}

QELStatsTSCFn gTSC = ReadRealTSC;
// Innermost running timer on this thread, the head of a list linked through parent. Timers live in
// stack frames, so a thread must stop them in the reverse order of starting.
thread_local QELStatsTimer *tTop;

struct StatsState {
   bool poweredOn;
   bool timingEnabled;
   uint64_t baseTSC;
   char *strings[QELSTATS_STRING_COUNT];
   // One bit per string slot, set when its text changes and cleared once a dump handles it;
   // guarded by the telemetry lock.
   uint32_t dirtyMask;
   uint32_t sequence;
   uint8_t *snapshot;
   bool dumpRegistered;
};
StatsState gStats;

void StatsLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void StatsLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kStatsRouting, fmt, ap);
   va_end(ap);
}

void PowerOnLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void PowerOnLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kPowerOnRouting, fmt, ap);
   va_end(ap);
}

std::span<QELStatDesc> Descriptors()
{
   if (__start___qelstatinfo == nullptr || __stop___qelstatinfo == nullptr) {
      return {};
   }
   return {__start___qelstatinfo, static_cast<size_t>(__stop___qelstatinfo - __start___qelstatinfo)};
}

size_t StorageWords()
{
   if (__start___qelstatvars == nullptr || __stop___qelstatvars == nullptr) {
      return 0;
   }
   return static_cast<size_t>(__stop___qelstatvars - __start___qelstatvars);
}

// Index of a descriptor's first counter word in the storage.
size_t WordIndex(const QELStatDesc &d)
{
   return static_cast<size_t>(d.counter - __start___qelstatvars);
}

bool DescriptorUsable(const QELStatDesc &d)
{
   if (d.name == nullptr || d.counter == nullptr) {
      return false;
   }
   size_t words = (d.kind & QELSTAT_KIND_TIMER) ? 3 : 1;
   // The lower bound is tested first because WordIndex would turn a negative distance into a huge
   // size_t. With 10 storage words, a timer at index 7 fits (7 + 3 = 10) and one at index 8 does
   // not.
   return d.counter >= __start___qelstatvars && WordIndex(d) + words <= StorageWords();
}

uint64_t Load(const uint64_t *w)
{
   // Relaxed loads keep each word whole but give no common moment across words, so a timer's count
   // and cycles may differ by an update in flight.
   return __atomic_load_n(w, __ATOMIC_RELAXED);
}

void SetElapsedCycles()
{
   QELSTAT_SET(QELStats_ElapsedCycles, gTSC() - gStats.baseTSC);
}

// Prints the counters; words is the live storage or a snapshot's payload.
void DumpCounters(const char *prefix, const uint64_t *words)
{
   char name[256];
   for (const QELStatDesc &d : Descriptors()) {
      if (!DescriptorUsable(d)) {
         continue;
      }
      const uint64_t *w = words + WordIndex(d);
      uint64_t count = Load(&w[0]);
      // Zero values are left out, so a dump of a delta lists just the counters that moved, plus
      // nonzero point-in-time values, which stay absolute readings.
      if (count == 0) {
         continue;
      }
      if (d.kind & QELSTAT_KIND_PIT) {
         snprintf(name, sizeof name, "%s_PIT", d.name);
         StatsLog("%s%-26s %10" PRIu64 "\n", prefix, name, count);
         continue;
      }
      StatsLog("%s%-26s %10" PRIu64 "\n", prefix, d.name, count);
      if ((d.kind & QELSTAT_KIND_TIMER) && gStats.timingEnabled && Load(&w[2]) != 0) {
         snprintf(name, sizeof name, "%s_SelfCycles", d.name);
         StatsLog("%s%-26s %10" PRIu64 "\n", prefix, name, Load(&w[1]));
         snprintf(name, sizeof name, "%s_TotalCycles", d.name);
         StatsLog("%s%-26s %10" PRIu64 "\n", prefix, name, Load(&w[2]));
      }
   }
}

void TelemetryLock()
{
   if (qelStatsTelemetryLock != nullptr) {
      MXUser_AcquireExclLock(qelStatsTelemetryLock);
   }
}

void TelemetryUnlock()
{
   if (qelStatsTelemetryLock != nullptr) {
      MXUser_ReleaseExclLock(qelStatsTelemetryLock);
   }
}

void Dump(uint32_t label)
{
   SetElapsedCycles();
   if (!QELSetting_SandboxLogStats()) {
      return;
   }
   char prefix[32];
   snprintf(prefix, sizeof prefix, "qelStats %u ", label);
   DumpCounters(prefix, __start___qelstatvars);

   TelemetryLock();
   // Takes the lowest set bit each round; clearing it before use guarantees that the loop ends.
   // The lock stays held while printing because QELStats_SetString frees the text it replaces.
   while (gStats.dirtyMask != 0) {
      uint32_t bit = static_cast<uint32_t>(__builtin_ctz(gStats.dirtyMask));
      gStats.dirtyMask &= ~(1u << bit);
      if (bit < QELSTATS_STRING_COUNT) {
         StatsLog("qelStrStats %u %-26s %10s\n", label, kStringNames[bit],
                  gStats.strings[bit] != nullptr ? gStats.strings[bit] : "");
      }
   }
   TelemetryUnlock();
   StatsLog("%send\n", prefix);
}

[[maybe_unused]] void PeriodicDump(void *)
{
   gStats.sequence += 1;
   Dump(gStats.sequence);
}

[[maybe_unused]] void FreeStrings()
{
   // Null slots make the next QELStats_SetString mark its string dirty even when the text is the
   // same as before.
   TelemetryLock();
   for (char *&s : gStats.strings) {
      free(s);
      s = nullptr;
   }
   TelemetryUnlock();
}

}  // namespace

QELStatsTSCFn QELStats_SetTSCSource(QELStatsTSCFn fn)
{
   QELStatsTSCFn old = gTSC;
   gTSC = fn != nullptr ? fn : ReadRealTSC;
   return old;
}

uint64_t QELStats_ReadTSC(void)
{
   return gTSC();
}

bool QELStats_TimingEnabled(void)
{
   return gStats.timingEnabled;
}

// Pushes the timer on this thread's list. With timing off, start stays 0 and the matching stop
// adds to the count alone, leaving the list untouched.
void QELStats_TimerStart(QELStatsTimer *timer)
{
   if (!gStats.timingEnabled) {
      timer->start = 0;
      return;
   }
   QELSTAT_INC(QELStats_Timer);
   uint64_t t = gTSC();
   timer->start = t != 0 ? t : 1; // 0 means "not started"
   timer->selfStart = timer->start;
   timer->parent = tTop;
   tTop = timer;
}

// Self time excludes nested timers: each stop moves its parent's selfStart forward by the child's
// total. If outer runs from 100 to 200 and inner from 120 to 150, inner records 30 and 30, outer's
// selfStart becomes 130, and outer records self 70 and total 100.
void QELStats_TimerStop(QELStatsTimer *timer)
{
   __atomic_fetch_add(&timer->counter[0], 1, __ATOMIC_RELAXED);
   if (timer->start == 0) {
      return;
   }
   if (gStats.timingEnabled) {
      uint64_t t = gTSC();
      __atomic_fetch_add(&timer->counter[1], t - timer->selfStart, __ATOMIC_RELAXED);
      __atomic_fetch_add(&timer->counter[2], t - timer->start, __ATOMIC_RELAXED);
      if (timer->parent != nullptr) {
         timer->parent->selfStart += t - timer->start;
      }
   }
   // The list is popped even if timing was switched off after the start, so tTop does not keep
   // pointing at a finished frame.
   tTop = timer->parent;
   timer->start = 0;
}

void QELStats_SpanTimerStart(QELStatsSpanTimer *span)
{
   span->running = 1;
   if (gStats.timingEnabled) {
      QELSTAT_INC(QELStats_Timer);
      span->start = gTSC();
   }
}

// Takes no part in the nesting list, since start and stop come from different callbacks; the
// self-cycles word is left alone.
void QELStats_SpanTimerStop(QELStatsSpanTimer *span)
{
   __atomic_fetch_add(&span->counter[0], 1, __ATOMIC_RELAXED);
   span->running = 0;
   if (gStats.timingEnabled) {
      __atomic_fetch_add(&span->counter[2], gTSC() - span->start, __ATOMIC_RELAXED);
   }
}

void QELStats_SetString(uint32_t index, const char *text)
{
   VERIFY(index < QELSTATS_STRING_COUNT && text != nullptr);
   TelemetryLock();
   char *&slot = gStats.strings[index];
   // Unchanged text causes no copy, no dirty bit and no telemetry count. The slot owns its strdup
   // copy, which is freed when replaced.
   if (slot == nullptr || strcmp(slot, text) != 0) {
      free(slot);
      slot = strdup(text);
      VERIFY(slot != nullptr);
      gStats.dirtyMask |= 1u << index;
      QELSTAT_ALWAYS_INC(QELStats_TelemetryObjStat);
   }
   TelemetryUnlock();
}

void QELStats_LogRendererName(const char *name, bool sandbox)
{
   StatsLog(sandbox ? "qelSandboxRenderer: %s\n" : "qelRenderer: %s\n", name);
}

void QELStats_DumpNow(void)
{
#if QEL_BUILD_STATS
   // The stored sequence is not advanced, so after dump 4 this prints label 5, and so does the
   // next periodic dump.
   Dump(gStats.sequence + 1);
#endif
}

void QELStats_PowerOn(void)
{
   PowerOnLog("QELStats: Powering on QELStats\n");
#if QEL_BUILD_STATS
   gStats.poweredOn = true;
   gStats.baseTSC = gTSC();
   FreeStrings();
   gStats.timingEnabled = QELSetting_StatsEnableTiming();
   if (QELSetting_StatsEnabled()) {
      uint32_t mhz = 0;
      if (Hostinfo_GetRatedCpuMhz(0, &mhz)) {
         Log("QELStats: RatedCPUMHz: %u\n", mhz);
      }
   }
   if (QELSetting_EnableStatsHotkey() && gStats.snapshot == nullptr) {
      gStats.snapshot = static_cast<uint8_t *>(calloc(1, QELStats_SnapshotSize()));
      VERIFY(gStats.snapshot != nullptr);
   }
   if (QELSetting_StatsEnabled() && !gStats.dumpRegistered) {
      // A nonzero result leaves the flag false, so power-off does not remove a callback that was
      // not registered.
      gStats.dumpRegistered = QELPoll_Callback(1, PeriodicDump, nullptr, 1, kDumpPeriodUs) == 0;
   }
   // Measures the timers' own cost: inner times an empty span, and outer times one nested pair.
   // Each name gains 100 counts, and with timing on QELStats_Timer gains 200.
   for (int i = 0; i < 100; i++) {
      QELSTAT_TIMER_BEGIN(outer, QELStats_CalibrationOuter);
      QELSTAT_TIMER_BEGIN(inner, QELStats_CalibrationInner);
      QELSTAT_TIMER_END(inner);
      QELSTAT_TIMER_END(outer);
   }
#endif
}

void QELStats_PowerOff(void)
{
#if QEL_BUILD_STATS
   SetElapsedCycles();
   // The periodic dump is removed first, then the final dump runs while timingEnabled is still set
   // and the strings still exist; clearing them earlier would drop cycles and text from the last
   // output.
   if (gStats.dumpRegistered) {
      QELPoll_CallbackRemove(1, PeriodicDump, nullptr, 1);
      gStats.dumpRegistered = false;
   }
   if (QELSetting_StatsEnabled()) {
      gStats.sequence += 1;
      Dump(gStats.sequence);
   }
   free(gStats.snapshot);
   gStats.snapshot = nullptr;
   gStats.timingEnabled = false;
   FreeStrings();
   TelemetryLock();
   gStats.dirtyMask = 0;
   TelemetryUnlock();
   gStats.poweredOn = false;
#endif
}

uint8_t *QELStats_HotkeyBuffer(void)
{
   return gStats.snapshot;
}

size_t QELStats_SnapshotSize(void)
{
   return QELSTATS_SNAPSHOT_HEADER + StorageWords() * sizeof(uint64_t);
}

void QELStats_Snapshot(uint8_t *buffer)
{
   SetElapsedCycles();
   memset(buffer, 0, QELSTATS_SNAPSHOT_HEADER);
   buffer[0] = 0;
   buffer[1] = 1;
   auto *out = reinterpret_cast<uint64_t *>(buffer + QELSTATS_SNAPSHOT_HEADER);
   for (size_t i = 0; i < StorageWords(); i++) {
      out[i] = Load(&__start___qelstatvars[i]);
   }
}

// Needs a buffer filled by QELStats_Snapshot and turns it into differences in place. A counter
// that went from 40 to 55 becomes 15, while a point-in-time value becomes 55. Running it twice on
// one buffer would subtract a difference, so take a fresh snapshot each time.
void QELStats_Delta(uint8_t *buffer)
{
   SetElapsedCycles();
   buffer[0] = 1;
   auto *out = reinterpret_cast<uint64_t *>(buffer + QELSTATS_SNAPSHOT_HEADER);
   for (const QELStatDesc &d : Descriptors()) {
      if (!DescriptorUsable(d)) {
         continue;
      }
      size_t base = WordIndex(d);
      size_t words = (d.kind & QELSTAT_KIND_TIMER) ? 3 : 1;
      for (size_t i = 0; i < words; i++) {
         uint64_t now = Load(&__start___qelstatvars[base + i]);
         out[base + i] = (d.kind & QELSTAT_KIND_PIT) ? now : now - out[base + i];
      }
   }
}

void QELStats_DumpBuffer(const uint8_t *buffer, const char *label)
{
   if (!QELSetting_SandboxLogStats()) {
      return;
   }
   char prefix[64];
   snprintf(prefix, sizeof prefix, "qelStats %s ", label);
   DumpCounters(prefix, reinterpret_cast<const uint64_t *>(buffer + QELSTATS_SNAPSHOT_HEADER));
   StatsLog("%send\n", prefix);
}

const char *QELStats_CounterName(const void *counter)
{
   auto *w = static_cast<const uint64_t *>(counter);
   if (__start___qelstatvars == nullptr || w < __start___qelstatvars ||
       w >= __start___qelstatvars + StorageWords()) {
      return "QELStat_Unknown";
   }
   for (const QELStatDesc &d : Descriptors()) {
      // Matches a counter's first word only; the address of a timer's cycle words gives the
      // unknown name.
      if (d.name != nullptr && d.counter == w) {
         return d.name;
      }
   }
   return "QELStat_Unknown";
}

uint64_t *QELStats_LookupCounter(const char *name)
{
   for (const QELStatDesc &d : Descriptors()) {
      if (DescriptorUsable(d) && strcmp(d.name, name) == 0) {
         return d.counter;
      }
   }
   return nullptr;
}
