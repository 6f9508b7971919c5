// Statistics counters and cycle timers.
//
// Counters are defined statically where they are used; the linker gathers the
// descriptors into section "__qelstatinfo" and the counter words into
// "__qelstatvars", so the registry is two arrays walked in link order (fixed
// from run to run) with no registration at run time.
//
// Which build keeps what:
//   - stats build (type 3): every counter, the timers, the dumps, calibration;
//   - release and debug: only the counters defined with the _ALWAYS_ macros
//     (kind bit 2); every other QELSTAT_ macro expands to nothing, and its
//     arguments are not evaluated.
//
// Defining (file scope; the name is the counter's name and must be unique in
// the program):
//    QELSTAT_DEFINE_COUNTER(QEL_Lock);            plain count
//    QELSTAT_DEFINE_PIT(SWBScreen_Width);         point-in-time value
//    QELSTAT_DEFINE_TIMER(QEL_LockContention);    count, self and total cycles
//    QELSTAT_DEFINE_ALWAYS_COUNTER(SVGA_ContextsDefined);   in every build
//    QELSTAT_DEFINE_ALWAYS_PIT(SVGA_ContextsLoaded);        in every build
//    QELSTAT_DECLARE_COUNTER(Name) / QELSTAT_DECLARE_TIMER(Name): use a counter
//    defined in another file.
// Using:
//    QELSTAT_INC(QEL_Lock); QELSTAT_ADD(Name, n); QELSTAT_SET(Name, v);
//    QELSTAT_ALWAYS_INC / _ADD / _SET for the _ALWAYS_ counters;
//    { QELSTAT_SCOPED_TIMER(QEL_LockContention); ... }  times the scope;
//    QELSTAT_TIMER_BEGIN(t, Name); ... QELSTAT_TIMER_END(t);  explicit pair;
//    QELSTAT_DEFINE_SPAN(span, Name) (a static span record), then
//    QELSTAT_SPAN_START(span) / QELSTAT_SPAN_STOP(span) across callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qelBuild.h"

// Kind bits of a descriptor.
enum : uint64_t {
   QELSTAT_KIND_TIMER = 1,
   QELSTAT_KIND_ALWAYS = 2, // kept in every build
   QELSTAT_KIND_PIT = 4,    // point-in-time value
};

struct QELStatDesc {
   const char *name; // NULL: skipped
   uint64_t kind;
   uint64_t *counter; // 1 word, 3 for a timer: count, self cycles, total cycles
   uint64_t reserved;
};
static_assert(sizeof(QELStatDesc) == 32);

// Nesting timer: lives in the timed scope's frame; set counter, then start.
struct QELStatsTimer {
   uint64_t *counter;
   uint64_t start; // 0: not started (timing disabled)
   uint64_t selfStart;
   QELStatsTimer *parent;
};

// Non-nesting timer kept in a static record, started and stopped from
// different callbacks.
struct QELStatsSpanTimer {
   uint64_t *counter;
   uint64_t start;
   uint8_t running;
};

// Snapshot buffers: 16-byte header (byte 0: 0 snapshot / 1 delta; byte 1: 1
// once filled, cleared by the consumer), then a copy of the counter words.
enum : size_t { QELSTATS_SNAPSHOT_HEADER = 16 };

enum : uint32_t { QELSTATS_STRING_RENDERER = 0, QELSTATS_STRING_COUNT = 1 };

void QELStats_TimerStart(QELStatsTimer *timer);
void QELStats_TimerStop(QELStatsTimer *timer);
void QELStats_SpanTimerStart(QELStatsSpanTimer *span);
void QELStats_SpanTimerStop(QELStatsSpanTimer *span);

void QELStats_SetString(uint32_t index, const char *text);
void QELStats_LogRendererName(const char *name, bool sandbox);
void QELStats_DumpNow(void);
void QELStats_PowerOn(void);
void QELStats_PowerOff(void);

// Size in bytes of a snapshot buffer (header and counter words).
size_t QELStats_SnapshotSize(void);
void QELStats_Snapshot(uint8_t *buffer);
void QELStats_Delta(uint8_t *buffer);
void QELStats_DumpBuffer(const uint8_t *buffer, const char *label);
// The snapshot buffer allocated at power-on when the statistics hotkey is
// enabled, or NULL.
uint8_t *QELStats_HotkeyBuffer(void);

// Name of the counter at this address, "QELStat_Unknown" when the address is
// outside the counter words or no descriptor names it.
const char *QELStats_CounterName(const void *counter);
// Counter words of the named counter, NULL when this build has no such
// counter (tools and tests).
uint64_t *QELStats_LookupCounter(const char *name);
bool QELStats_TimingEnabled(void);

// Cycle source (rdtsc). Tests install a fake; returns the previous source.
typedef uint64_t (*QELStatsTSCFn)(void);
QELStatsTSCFn QELStats_SetTSCSource(QELStatsTSCFn fn);
uint64_t QELStats_ReadTSC(void);

// ---------------------------------------------------------------------------
// Macros.

#define QELSTAT_DEFINE_RAW_(ident, kind, words)                                                    \
   __attribute__((section("__qelstatvars"), used, aligned(8))) uint64_t QELStatVar_##ident[words]; \
   __attribute__((section("__qelstatinfo"), used, aligned(8))) QELStatDesc QELStatDesc_##ident = { \
      #ident, (kind), QELStatVar_##ident, 0}

#define QELSTAT_DEFINE_ALWAYS_COUNTER(name) QELSTAT_DEFINE_RAW_(name, QELSTAT_KIND_ALWAYS, 1)
#define QELSTAT_DEFINE_ALWAYS_PIT(name)                                                            \
   QELSTAT_DEFINE_RAW_(name, QELSTAT_KIND_ALWAYS | QELSTAT_KIND_PIT, 1)
#define QELSTAT_DECLARE_ALWAYS_COUNTER(name) extern uint64_t QELStatVar_##name[1]
#define QELSTAT_ALWAYS_ADD(name, n) __atomic_fetch_add(&QELStatVar_##name[0], (uint64_t)(n), __ATOMIC_RELAXED)
#define QELSTAT_ALWAYS_INC(name) QELSTAT_ALWAYS_ADD(name, 1)
#define QELSTAT_ALWAYS_SET(name, v) __atomic_store_n(&QELStatVar_##name[0], (uint64_t)(v), __ATOMIC_RELAXED)

#if QEL_BUILD_STATS
#define QELSTAT_DEFINE_COUNTER(name) QELSTAT_DEFINE_RAW_(name, 0, 1)
#define QELSTAT_DEFINE_PIT(name) QELSTAT_DEFINE_RAW_(name, QELSTAT_KIND_PIT, 1)
#define QELSTAT_DEFINE_TIMER(name) QELSTAT_DEFINE_RAW_(name, QELSTAT_KIND_TIMER, 3)
#define QELSTAT_DECLARE_COUNTER(name) extern uint64_t QELStatVar_##name[1]
#define QELSTAT_DECLARE_TIMER(name) extern uint64_t QELStatVar_##name[3]
#define QELSTAT_ADD(name, n) __atomic_fetch_add(&QELStatVar_##name[0], (uint64_t)(n), __ATOMIC_RELAXED)
#define QELSTAT_INC(name) QELSTAT_ADD(name, 1)
#define QELSTAT_SET(name, v) __atomic_store_n(&QELStatVar_##name[0], (uint64_t)(v), __ATOMIC_RELAXED)
// Adds to the counter words given by pointer (tables of counters).
#define QELSTAT_ADD_PTR(words, n) __atomic_fetch_add(&(words)[0], (uint64_t)(n), __ATOMIC_RELAXED)

struct QELStatsScopedTimer {
   QELStatsTimer timer;
   explicit QELStatsScopedTimer(uint64_t *counter) : timer{counter, 0, 0, nullptr}
   {
      QELStats_TimerStart(&timer);
   }
   ~QELStatsScopedTimer() { QELStats_TimerStop(&timer); }
   QELStatsScopedTimer(const QELStatsScopedTimer &) = delete;
   QELStatsScopedTimer &operator=(const QELStatsScopedTimer &) = delete;
};
#define QELSTAT_CONCAT2_(a, b) a##b
#define QELSTAT_CONCAT_(a, b) QELSTAT_CONCAT2_(a, b)
#define QELSTAT_SCOPED_TIMER(name)                                                                 \
   QELStatsScopedTimer QELSTAT_CONCAT_(qelStatScope_, __LINE__)(QELStatVar_##name)
#define QELSTAT_TIMER_BEGIN(var, name)                                                             \
   QELStatsTimer var = {QELStatVar_##name, 0, 0, nullptr};                                         \
   QELStats_TimerStart(&var)
#define QELSTAT_TIMER_END(var) QELStats_TimerStop(&var)
#define QELSTAT_DEFINE_SPAN(var, name) QELStatsSpanTimer var = {QELStatVar_##name, 0, 0}
#define QELSTAT_SPAN_START(var) QELStats_SpanTimerStart(&(var))
#define QELSTAT_SPAN_STOP(var) QELStats_SpanTimerStop(&(var))
#else
#define QELSTAT_DEFINE_COUNTER(name) static_assert(true)
#define QELSTAT_DEFINE_PIT(name) static_assert(true)
#define QELSTAT_DEFINE_TIMER(name) static_assert(true)
#define QELSTAT_DECLARE_COUNTER(name) static_assert(true)
#define QELSTAT_DECLARE_TIMER(name) static_assert(true)
#define QELSTAT_ADD(name, n) ((void)0)
#define QELSTAT_INC(name) ((void)0)
#define QELSTAT_SET(name, v) ((void)0)
#define QELSTAT_ADD_PTR(words, n) ((void)0)
#define QELSTAT_SCOPED_TIMER(name) static_assert(true)
#define QELSTAT_TIMER_BEGIN(var, name) ((void)0)
#define QELSTAT_TIMER_END(var) ((void)0)
#define QELSTAT_DEFINE_SPAN(var, name) static_assert(true)
#define QELSTAT_SPAN_START(var) ((void)0)
#define QELSTAT_SPAN_STOP(var) ((void)0)
#endif
