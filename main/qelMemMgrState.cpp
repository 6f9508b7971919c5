// Pooled memory manager: pool records, lifecycle, activation and the report.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "main/qelMemMgr.h"
#include "main/qelMemMgrInt.h"
#include "main/qelPoll.h"
#include "main/qelStats.h"
#include "main/settings-seam.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/random.h"

namespace {

// Owns the one global manager record, gQELMM, and the write lock that guards changes to it. The
// record is filled from the pool table at compile time, and QELMemMgr_Init then rebuilds it, adds
// random cookies and turns accounting on. Power-on applies the settings and starts the periodic
// report, power-off stops it, and exit turns accounting off before the lock goes away. In between,
// QELMM_SetPoolActive moves limit bytes between a reserving pool and its parent, and the report
// prints pools whose figures moved far enough since they were last reported.
constexpr uint32_t kReportRouting = 4073;
// A factor to multiply bytes by, not a divisor: 1572864 * kMiB is 1.5.
constexpr double kMiB = 1.0 / (1024.0 * 1024.0);

constexpr QELMMPool MakePool(uint32_t id)
{
   const QELMMPoolDesc &d = kQELMMPoolTable[id];
   // Value initialization zeroes what the table does not supply: the cookie, the counters, the
   // reported figures and the throttle.
   QELMMPool p{};
   p.id = id;
   p.parent = d.parent;
   // The permanent link. The parent field is cut while an up-front reservation is in force, and
   // this copy is what restores it.
   p.configuredParent = d.parent;
   p.strict = (d.flags & QELMM_F_S) != 0;
   p.directAllocAllowed = (d.flags & QELMM_F_ND) == 0;
   p.align16 = d.align == 16;
   p.reserveUpFront = (d.flags & QELMM_F_R) != 0;
   p.checkAtPowerOff = (d.flags & QELMM_F_NP) == 0;
   p.checkAtExit = (d.flags & QELMM_F_NE) == 0;
   p.underflowAllowed = (d.flags & QELMM_F_U) != 0;
   p.logLimitFailures = (d.flags & QELMM_F_L) != 0;
   p.active = (d.flags & QELMM_F_I) == 0;
   p.limit = d.limit;
   return p;
}

constexpr QELMMGlobals MakeGlobals()
{
   QELMMGlobals g{};
   for (uint32_t id = 0; id < QELMM_POOL_COUNT; id++) {
      g.pools[id] = MakePool(id);
   }
   return g;
}

// Null except between QELMemMgr_Init and QELMemMgr_Exit. It lives outside gQELMM so that resetting
// the record does not lose it.
MXUserExclLock *gWriteLock;

void ReportLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ReportLine(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kReportRouting, fmt, ap);
   va_end(ap);
}

uint64_t Distance(uint64_t a, uint64_t b)
{
   // The values are unsigned, so the smaller must be subtracted from the larger; 3 - 5 would wrap
   // to a huge change.
   return a > b ? a - b : b - a;
}

void ReportPeriodic(void *)
{
   QELMemMgr_DumpPools();
}

bool Unlimited(uint64_t limit)
{
   return limit == QELMM_NOLIMIT;
}

#if QEL_BUILD_DEBUG
// Debug check of outstanding blocks at power-off or exit.
void CheckOutstanding(bool atExit)
{
   bool reported = false;
   for (QELMMPool &p : gQELMM.pools) {
      bool check = atExit ? p.checkAtExit : p.checkAtPowerOff;
      // Either counter being nonzero is enough to report the pool, so a count and a size that
      // disagree also show up.
      if (!check || (QELMMInt_Load(&p.activeCount) == 0 && QELMMInt_Load(&p.activeSize) == 0)) {
         continue;
      }
      // The full report is written once, ahead of the first warning, to give the warnings their
      // context.
      if (!reported) {
         QELMMInt_DumpPoolsWithDelta(0);
         reported = true;
      }
      QELMMInt_LeakWarning(QELMemMgr_PoolName(p.id),
                           atExit ? "QEL-MEMMGR: Outstanding allocations in pool %s at Exit\n"
                                  : "QEL-MEMMGR: Outstanding allocations in pool %s at PowerOff\n",
                           nullptr);
   }
}
#endif

}  // namespace

// constinit makes the compiler reject a run-time initializer, so allocations made by static
// constructors already find valid pools.
constinit QELMMGlobals gQELMM = MakeGlobals();

// Clears everything in gQELMM, including state, cookies and counters, so it must not run while
// accounted blocks are live.
void QELMMInt_ResetPools(void)
{
   gQELMM = MakeGlobals();
}

void QELMMInt_LockCreate(void)
{
   gWriteLock = MXUser_CreateExclLock("qelMemMgr.writeLock", 0);
}

void QELMMInt_LockDestroy(void)
{
   MXUserExclLock *lock = gWriteLock;
   // Cleared before the destroy call, so QELMMInt_LockExists stops reporting a lock that is about
   // to vanish.
   gWriteLock = nullptr;
   MXUser_DestroyExclLock(lock);
}

bool QELMMInt_LockExists(void)
{
   return gWriteLock != nullptr;
}

void QELMMInt_Lock(void)
{
   MXUser_AcquireExclLock(gWriteLock);
}

void QELMMInt_Unlock(void)
{
   MXUser_ReleaseExclLock(gWriteLock);
}

bool QELMMInt_LockHeld(void)
{
   return gWriteLock != nullptr && MXUser_IsCurThreadHoldingExclLock(gWriteLock);
}

void QELMMInt_LeakWarning(const char *poolName, const char *fmt, const char *what)
{
   if (QELSetting_MemMgrPanicOnLeak()) {
      Panic("QEL-MEMMGR: Leak detected in pool %s\n", poolName);
   }
   // The extra argument is harmless when the format uses only the pool name, as the callers here
   // do; printf-style formatting ignores surplus arguments.
   Warning(fmt, poolName, what);
}

void QELMMInt_DumpPoolsWithDelta(uint64_t delta)
{
   // Lets a caller that already holds the lock, such as a failed reservation, produce the report
   // without acquiring it twice. Only a lock taken here is released at the end.
   bool locked = QELMMInt_LockExists() && !QELMMInt_LockHeld();
   if (locked) {
      QELMMInt_Lock();
   }
   bool any = false;
   for (QELMMPool &p : gQELMM.pools) {
      uint64_t active = QELMMInt_Load(&p.activeSize);
      uint64_t max = QELMMInt_Load(&p.maxSize);
      uint64_t limit = QELMMInt_Load(&p.limit);
      uint64_t change = Distance(active, p.reportedActiveSize);
      change = std::max(change, Distance(max, p.reportedMaxSize));
      change = std::max(change, Distance(limit, p.reportedLimit));
      // The largest of the three changes decides. With a delta of 1 MiB, a pool whose active size
      // moved 300 KiB but whose limit moved 2 MiB is reported. A delta of 0 skips nothing.
      if (change < delta) {
         continue;
      }
      // Updated only when the threshold is reached, so small changes add up across reports until
      // they are large enough to show.
      p.reportedActiveSize = active;
      p.reportedMaxSize = max;
      p.reportedLimit = limit;
      if (!any) {
         ReportLine("QEL-MEMMGR: %s %26s %19s %19s %19s %10s\n", "pool:", "", "active", "max",
                    "limit", "count");
         any = true;
      }
      // Hides pools that were never used and have no meaningful limit. The header is already out
      // by then, so a report may consist of the header and totals alone.
      if ((limit == 0 || Unlimited(limit)) && active == 0 && max == 0) {
         continue;
      }
      // Shown as signed so that a counter that has gone below zero prints as -1 rather than as
      // 18446744073709551615.
      int64_t count = int64_t(QELMMInt_Load(&p.activeCount));
      if (Unlimited(limit)) {
         ReportLine("QEL-MEMMGR: %s %-26s %10" PRIu64 "(%5.1fMB), %10" PRIu64 "(%5.1fMB), %11s, %10" PRId64 "\n",
                    "pool:", QELMemMgr_PoolName(p.id), active, active * kMiB, max, max * kMiB,
                    "max", count);
      } else {
         ReportLine("QEL-MEMMGR: %s %-26s %10" PRIu64 "(%5.1fMB), %10" PRIu64 "(%5.1fMB), %10" PRIu64
                    "(%6.1fMB), %10" PRId64 "\n",
                    "pool:", QELMemMgr_PoolName(p.id), active, active * kMiB, max, max * kMiB,
                    limit, limit * kMiB, count);
      }
   }
   if (any) {
      ReportLine("QEL-MEMMGR: Totals: totalSize=%" PRIu64 " (%.1fMB) totalMax=%" PRIu64 " (%.1fMB)\n",
                 gQELMM.totalSize, gQELMM.totalSize * kMiB, gQELMM.totalMax,
                 gQELMM.totalMax * kMiB);
      ReportLine("QEL-MEMMGR: QELMM : overheadSize=%" PRIu64 " (%.1fMB) overheadMax=%" PRIu64
                 " (%.1fMB) numAllocations=%" PRIu64 "\n",
                 gQELMM.overheadSize, gQELMM.overheadSize * kMiB, gQELMM.overheadMax,
                 gQELMM.overheadMax * kMiB, gQELMM.numAllocations);
   }
   if (locked) {
      QELMMInt_Unlock();
   }
}

void QELMemMgr_DumpPools(void)
{
   QELMMInt_DumpPoolsWithDelta(gQELMM.reportDelta);
}

void QELMemMgr_Init(void)
{
   // After QELMemMgr_Exit the state is no longer INITIALIZED, so a later call passes this test and
   // starts afresh.
   if (QELMMInt_Accounting()) {
      return; // already initialized: keep the counters and cookies of live blocks
   }
   QELMMInt_LockCreate();
   QELMMInt_ResetPools();
   for (QELMMPool &p : gQELMM.pools) {
      if (!Random_Crypto(sizeof p.cookie, &p.cookie)) {
         Panic("QEL-MEMMGR: QELMemMgrInitPoolData: Random_Crypto failed.\n");
      }
   }
   gQELMM.reportDelta = uint64_t(QELSetting_LogMemMgrUsageDelta());
   // Must come last: the release store pairs with the acquire load in QELMMInt_Accounting, so a
   // thread that sees accounting on also sees the lock, cookies and limits.
   __atomic_store_n(&gQELMM.state, QELMM_STATE_INITIALIZED, __ATOMIC_RELEASE);
}

int64_t QELMemMgr_ReportPeriodSeconds(int64_t frequency)
{
   return frequency < 1 ? 1 : frequency;
}

void QELMemMgr_PowerOn(void)
{
   ReportLine("QEL-MEMMGR: Powering on QELMemMgr\n");
   // Requires QELMemMgr_Init to have run, since the lock does not exist before that.
   QELMMInt_Lock();
   QELMMInt_Store(&gQELMM.pools[QELMM_POOL_LLVM].limit, uint64_t(QELSetting_SwLlvmMemory()));
   gQELMM.reportDelta = uint64_t(QELSetting_LogMemMgrUsageDelta());
   if (QELSetting_LogMemMgrUsage() && !gQELMM.reportRegistered) {
      int64_t frequency = QELSetting_LogMemMgrUsageFrequency();
      int64_t seconds = QELMemMgr_ReportPeriodSeconds(frequency);
      if (seconds != frequency && !gQELMM.frequencyClampLogged) {
         gQELMM.frequencyClampLogged = true;
         Log("QEL-MEMMGR: qel.logMemMgrUsageFrequency %" PRId64 " is below 1 s; reporting every %" PRId64 " s\n",
             frequency, seconds);
      }
      // A return of 0 means registered. After a failure the flag stays false, so the next power-on
      // tries again. The period is passed in microseconds: 60 s becomes 60000000.
      gQELMM.reportRegistered =
         QELPoll_Callback(1, ReportPeriodic, nullptr, 1, uint64_t(seconds) * 1000000) == 0;
   }
   gQELMM.poweredOn = true;
   QELMMInt_Unlock();
}

bool QELMemMgr_ReportRegistered(void)
{
   return gQELMM.reportRegistered;
}

void QELMemMgr_PowerOff(void)
{
   if (gQELMM.reportRegistered) {
      // The arguments repeat those of the registration, and the periodic report is stopped before
      // the final one is written.
      QELPoll_CallbackRemove(1, ReportPeriodic, nullptr, 1);
      gQELMM.reportRegistered = false;
   }
   if (QELSetting_LogMemMgrUsage()) {
      QELMMInt_DumpPoolsWithDelta(0);
   }
#if QEL_BUILD_DEBUG
   CheckOutstanding(false);
#endif
   gQELMM.poweredOn = false;
}

void QELMemMgr_Exit(void)
{
   if (!QELMMInt_Accounting()) {
      return;
   }
#if QEL_BUILD_DEBUG
   // Has to run while the lock and the accounting still exist, because it may write the full
   // report.
   CheckOutstanding(true);
   if (gQELMM.limitsExceeded && QELSetting_MemMgrPanicOnLeak()) {
      Panic("QEL-MEMMGR: Memory pool limits exceeded during runtime.\n");
   }
#endif
   // Holding the lock lets a counter update in progress finish before the state changes.
   QELMMInt_Lock();
   __atomic_store_n(&gQELMM.state, QELMM_STATE_EXITED, __ATOMIC_RELEASE);
   QELMMInt_Unlock();
   QELMMInt_LockDestroy();
}

void QELMemMgr_ReloadLLVMLimit(void)
{
   // Also works before QELMemMgr_Init, but Init then restores the table's limit and power-on loads
   // the setting again.
   bool locked = QELMMInt_LockExists();
   if (locked) {
      QELMMInt_Lock();
   }
   QELMMInt_Store(&gQELMM.pools[QELMM_POOL_LLVM].limit, uint64_t(QELSetting_SwLlvmMemory()));
   if (locked) {
      QELMMInt_Unlock();
   }
}

void QELMM_SetPoolActive(QELMMPoolId pool, bool active)
{
   VERIFY(pool < QELMM_POOL_COUNT);
   VERIFY(QELMMInt_LockExists());
   QELMMInt_Lock();
   QELMMPool &p = gQELMM.pools[pool];
   // Repeating a request must do nothing, or a second activation would take the reservation from
   // the parent twice.
   if (bool(p.active) == active) {
      QELMMInt_Unlock();
      return;
   }
#if QEL_BUILD_DEBUG
   if (p.activeCount != 0 || p.activeSize != 0 || p.childReserved != 0) {
      Log("QEL-MEMMGR: Pool %s:%u, activeCount=%" PRId64 ", activeSize=%" PRId64
          ", childReserved=%" PRId64 "\n",
          QELMemMgr_PoolName(pool), pool, int64_t(p.activeCount), int64_t(p.activeSize),
          int64_t(p.childReserved));
      // QELMMInt_LeakWarning panics under this same setting, so the lock is released first;
      // otherwise it stays held for the steps below.
      if (QELSetting_MemMgrPanicOnLeak()) {
         QELMMInt_Unlock();
      }
      QELMMInt_LeakWarning(QELMemMgr_PoolName(pool),
                           "QEL-MEMMGR: Outstanding allocations in pool %s while going %s\n",
                           active ? "active" : "inactive");
   }
#endif
   p.active = active;
   if (!p.reserveUpFront || p.configuredParent == QELMM_POOL_NONE) {
      QELMMInt_Unlock();
      return;
   }
   QELMMPool &parent = gQELMM.pools[p.configuredParent];
   if (active) {
      // Starts at the parent, because the question is whether the ancestors can spare the whole
      // limit, not whether this pool can.
      uint32_t failing = QELMMInt_LimitTest(p.configuredParent, p.limit);
      if (failing != QELMM_POOL_NONE) {
         Log("QELMemMgr childPool(%s) of pool(%s) request size 0x%" PRIx64
             " would exceed pool limit of 0x%" PRIx64 " (numAllocations=%" PRIu64 ")\n",
             QELMemMgr_PoolName(pool), QELMemMgr_PoolName(failing), p.limit,
             gQELMM.pools[failing].limit, gQELMM.pools[failing].activeCount);
         gQELMM.reportDelta = 0;
         QELStats_DumpNow();
         QELMMInt_DumpPoolsWithDelta(0);
         Panic("QEL-MEMMGR: Unable to reserve pool %s:%u up-front.\n", QELMemMgr_PoolName(pool),
               pool);
      }
      // The parent gives up the bytes once, through its limit. Leaving the link in place would
      // charge it again for each block allocated in this pool.
      __atomic_store_n(&p.parent, uint32_t(QELMM_POOL_NONE), __ATOMIC_RELAXED);
      QELMMInt_Store(&parent.limit, parent.limit - p.limit);
      parent.childReserved += p.limit;
   } else {
      __atomic_store_n(&p.parent, p.configuredParent, __ATOMIC_RELAXED);
      // Only the unused part goes back: a 1120 MiB reservation with 20 MiB still active returns
      // 1100 MiB. The comparison prevents wrapping when usage exceeds the limit.
      uint64_t back = p.limit > p.activeSize ? p.limit - p.activeSize : 0;
      QELMMInt_Store(&parent.limit, parent.limit + back);
      parent.childReserved -= p.limit;
   }
   QELMMInt_Unlock();
}

uint64_t QELMM_GetPoolActiveSize(QELMMPoolId pool)
{
   // An id out of range, including QELMM_POOL_NONE, reads as 0. No lock is taken, so two getters
   // called in a row may reflect different moments.
   return pool < QELMM_POOL_COUNT ? QELMMInt_Load(&gQELMM.pools[pool].activeSize) : 0;
}

uint64_t QELMM_GetPoolActiveCount(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? QELMMInt_Load(&gQELMM.pools[pool].activeCount) : 0;
}

uint64_t QELMM_GetPoolMaxSize(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? QELMMInt_Load(&gQELMM.pools[pool].maxSize) : 0;
}

uint64_t QELMM_GetPoolLimit(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? QELMMInt_Load(&gQELMM.pools[pool].limit) : 0;
}

uint64_t QELMM_GetPoolChildReserved(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? QELMMInt_Load(&gQELMM.pools[pool].childReserved) : 0;
}

bool QELMM_IsPoolActive(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT && gQELMM.pools[pool].active;
}

void QELMemMgr_GetTotals(QELMMTotals *out)
{
   // The lock makes the five figures belong to the same moment; a caller that already holds it may
   // call this too.
   bool locked = QELMMInt_LockExists() && !QELMMInt_LockHeld();
   if (locked) {
      QELMMInt_Lock();
   }
   out->totalSize = gQELMM.totalSize;
   out->totalMax = gQELMM.totalMax;
   out->overheadSize = gQELMM.overheadSize;
   out->overheadMax = gQELMM.overheadMax;
   out->numAllocations = gQELMM.numAllocations;
   if (locked) {
      QELMMInt_Unlock();
   }
}

const char *QELMemMgr_PoolName(QELMMPoolId pool)
{
   // Reads the constant table rather than the live record, so names are available before Init and
   // after Exit and the pointer stays valid.
   return pool < QELMM_POOL_COUNT ? kQELMMPoolTable[pool].name : "Unknown";
}
