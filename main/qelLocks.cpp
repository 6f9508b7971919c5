/*
 * Creates, destroys and wraps the process's ranked locks. One table ties each global handle to its
 * name, kind and rank; set-up and tear-down both walk it, and the wrappers work only between those
 * two calls. The wrappers for qelLock, glLock and QVNCServerLock line contenders up on a shadow
 * lock, so that one thread at a time waits for the main lock through them. Their timers start only
 * after a first try has failed. The host window-system wrappers instead keep a nesting count and
 * may run a flush hook on the way out.
 */
#include "main/qelLocks.h"

#include "main/qelStats.h"
#include "main/settings-seam.h"
#include "platform/qelbase/panic.h"

MXUserRecLock *qelLock;
MXUserExclLock *qelShadowLock;
MXUserRankLock *qelShadowRankLock;
MXUserExclLock *glLock;
MXUserExclLock *glShadowLock;
MXUserRecLock *qelSocketLock;
MXUserExclLock *qelInputLock;
MXUserExclLock *qelScreenBufferLock;
MXUserExclLock *qelHostEventsLock;
MXUserRecLock *qelXlibLock;
MXUserExclLock *KeyboardLock;
MXUserExclLock *QVNCClientLock;
MXUserRecLock *QVNCServerLock;
MXUserExclLock *QVNCServerShadowLock;
MXUserRankLock *QVNCServerShadowRankLock;
MXUserExclLock *qelBackdoorPtrLock;
MXUserExclLock *qelCursorPosLock;
MXUserExclLock *qelRemoteMgrConsoleLock;
MXUserExclLock *qelGuestStatsLock;
MXUserExclLock *qelStatsTelemetryLock;
MXUserRecLock *bigUserLevelLock;

QELSTAT_DEFINE_COUNTER(QEL_Lock);
QELSTAT_DEFINE_TIMER(QEL_LockContention);
QELSTAT_DEFINE_COUNTER(QELGL_Lock);
QELSTAT_DEFINE_TIMER(QELGL_LockSVGAThreadWait);
QELSTAT_DEFINE_TIMER(QELGL_LockContention);
QELSTAT_DEFINE_COUNTER(QVNCServer_Lock);
// Takes of qelHostEventsLock by the modules that count them (render main, SWB).
QELSTAT_DEFINE_COUNTER(QELHostEvents_Lock);
QELSTAT_DEFINE_TIMER(QVNCServer_LockContention);
QELSTAT_DEFINE_COUNTER(QELBackdoorPtr_Lock);
QELSTAT_DEFINE_TIMER(QELBackdoorPtr_LockContention);

namespace {

// The cast to void ** lets one table hold handles of three lock types, but it also hides a
// mismatch: the kind in a row has to agree with the declared type of the global, since it selects
// the create and destroy calls.
#define QEL_LOCK_ROW(name, kind, rank) {#name, kind, rank, reinterpret_cast<void **>(&name)}

// Several locks share a rank, such as qelSocketLock and qelStatsTelemetryLock at 2000. As ranks
// must increase, a thread may not take one of these while it holds the other.
const QELLockInfo kLocks[] = {
   QEL_LOCK_ROW(qelLock, QEL_LOCK_RECURSIVE, 1310),
   QEL_LOCK_ROW(qelShadowLock, QEL_LOCK_EXCLUSIVE, 1309),
   QEL_LOCK_ROW(qelShadowRankLock, QEL_LOCK_RANK, 1309),
   QEL_LOCK_ROW(glLock, QEL_LOCK_EXCLUSIVE, 1260),
   QEL_LOCK_ROW(glShadowLock, QEL_LOCK_EXCLUSIVE, 1259),
   QEL_LOCK_ROW(qelSocketLock, QEL_LOCK_RECURSIVE, 2000),
   QEL_LOCK_ROW(qelInputLock, QEL_LOCK_EXCLUSIVE, 1400),
   QEL_LOCK_ROW(qelScreenBufferLock, QEL_LOCK_EXCLUSIVE, 1330),
   QEL_LOCK_ROW(qelHostEventsLock, QEL_LOCK_EXCLUSIVE, 1270),
   QEL_LOCK_ROW(qelXlibLock, QEL_LOCK_RECURSIVE, 1999),
   QEL_LOCK_ROW(KeyboardLock, QEL_LOCK_EXCLUSIVE, 1995),
   QEL_LOCK_ROW(QVNCClientLock, QEL_LOCK_EXCLUSIVE, 1340),
   QEL_LOCK_ROW(QVNCServerLock, QEL_LOCK_RECURSIVE, 1350),
   QEL_LOCK_ROW(QVNCServerShadowLock, QEL_LOCK_EXCLUSIVE, 1349),
   QEL_LOCK_ROW(QVNCServerShadowRankLock, QEL_LOCK_RANK, 1349),
   QEL_LOCK_ROW(qelBackdoorPtrLock, QEL_LOCK_EXCLUSIVE, 1993),
   QEL_LOCK_ROW(qelCursorPosLock, QEL_LOCK_EXCLUSIVE, 1994),
   QEL_LOCK_ROW(qelRemoteMgrConsoleLock, QEL_LOCK_EXCLUSIVE, 2000),
   QEL_LOCK_ROW(qelGuestStatsLock, QEL_LOCK_EXCLUSIVE, 1998),
   QEL_LOCK_ROW(qelStatsTelemetryLock, QEL_LOCK_EXCLUSIVE, 2000),
   QEL_LOCK_ROW(bigUserLevelLock, QEL_LOCK_RECURSIVE, 1000),
};
static_assert(sizeof kLocks / sizeof kLocks[0] == 21);

#undef QEL_LOCK_ROW

QELGLLockHooks gGLHooks;

bool gVNCWaiting;

struct XlibState {
   uint32_t nesting;
   bool flushSuppressed;
   bool inFlush; // re-entry guard
};
XlibState gXlib;

void NoHostEvents(void) {}
QELXlibFlushFn gXlibFlush = NoHostEvents;

}  // namespace

std::span<const QELLockInfo> QELLocks_Table(void)
{
   return kLocks;
}

void QELLocks_Init(void)
{
   for (const QELLockInfo &l : kLocks) {
      switch (l.kind) {
      case QEL_LOCK_EXCLUSIVE:
         *l.handle = MXUser_CreateExclLock(l.name, l.rank);
         break;
      case QEL_LOCK_RECURSIVE:
         *l.handle = MXUser_CreateRecLock(l.name, l.rank);
         break;
      case QEL_LOCK_RANK:
         *l.handle = MXUser_CreateRankLock(l.name, l.rank);
         break;
      }
      VERIFY(*l.handle != nullptr);
   }
   // Tuning comes after the loop because it passes the handles just created.
   MXUser_SetRecContentionRatioFloor(qelLock, 0.085);
   MXUser_SetRecContentionRatioFloor(QVNCServerLock, 0.07);
   MXUser_SetExclContentionRatioFloor(qelBackdoorPtrLock, 0.07);
   MXUser_DisableExclStats(QVNCServerShadowLock);
   MXUser_DisableExclStats(glLock);
   MXUser_DisableExclStats(glShadowLock);
}

void QELLocks_Exit(void)
{
   for (const QELLockInfo &l : kLocks) {
      switch (l.kind) {
      case QEL_LOCK_EXCLUSIVE:
         MXUser_DestroyExclLock(static_cast<MXUserExclLock *>(*l.handle));
         break;
      case QEL_LOCK_RECURSIVE:
         MXUser_DestroyRecLock(static_cast<MXUserRecLock *>(*l.handle));
         break;
      case QEL_LOCK_RANK:
         MXUser_DestroyRankLock(static_cast<MXUserRankLock *>(*l.handle));
         break;
      }
      *l.handle = nullptr;
   }
}

void QEL_Lock(void)
{
   QELSTAT_INC(QEL_Lock);
   // The try also succeeds when the caller already holds this recursive lock, so a nested call
   // never goes for qelShadowLock, whose rank 1309 is below the 1310 already held.
   if (MXUser_TryAcquireRecLock(qelLock)) {
      return;
   }
   QELSTAT_SCOPED_TIMER(QEL_LockContention);
   MXUser_AcquireExclLock(qelShadowLock);
   MXUser_AcquireRecLock(qelLock);
   MXUser_ReleaseExclLock(qelShadowLock);
}

void QEL_Unlock(void)
{
   MXUser_ReleaseRecLock(qelLock);
}

bool QEL_IsLocked(void)
{
   // The null test gives false before QELLocks_Init and after QELLocks_Exit.
   return qelLock != nullptr && MXUser_IsCurThreadHoldingRecLock(qelLock);
}

void QELGL_SetHooks(const QELGLLockHooks *hooks)
{
   gGLHooks = hooks != nullptr ? *hooks : QELGLLockHooks{};
}

void QELGL_Lock(void)
{
   QELSTAT_INC(QELGL_Lock);
   MXUser_AcquireExclLock(glShadowLock);
   // A waiter keeps glShadowLock until it has glLock. When the svga thread lets glLock go and
   // comes back through this function, it therefore queues behind the waiter instead of taking the
   // lock straight back.
   if (!MXUser_TryAcquireExclLock(glLock)) {
      if (gGLHooks.isSvgaThread != nullptr && gGLHooks.isSvgaThread()) {
         QELSTAT_SCOPED_TIMER(QELGL_LockSVGAThreadWait);
         MXUser_AcquireExclLock(glLock);
      } else {
         // The request has to go out before blocking, or the wait would last until the holder
         // released glLock of its own accord.
         if (gGLHooks.postDropGLLock != nullptr) {
            gGLHooks.postDropGLLock();
         }
         QELSTAT_SCOPED_TIMER(QELGL_LockContention);
         MXUser_AcquireExclLock(glLock);
      }
   }
   MXUser_ReleaseExclLock(glShadowLock);
}

void QELGL_Unlock(void)
{
   MXUser_ReleaseExclLock(glLock);
}

void QVNCServer_Lock(void)
{
   QELSTAT_INC(QVNCServer_Lock);
   if (MXUser_TryAcquireRecLock(QVNCServerLock)) {
      return;
   }
   QELSTAT_SCOPED_TIMER(QVNCServer_LockContention);
   MXUser_AcquireExclLock(QVNCServerShadowLock);
   // Set under QVNCServerShadowLock, so one thread at a time owns the flag and a bool is enough.
   // Relaxed order will do because the flag publishes no other data.
   __atomic_store_n(&gVNCWaiting, true, __ATOMIC_RELAXED);
   MXUser_AcquireRecLock(QVNCServerLock);
   __atomic_store_n(&gVNCWaiting, false, __ATOMIC_RELAXED);
   MXUser_ReleaseExclLock(QVNCServerShadowLock);
}

void QVNCServer_Unlock(void)
{
   MXUser_ReleaseRecLock(QVNCServerLock);
}

bool QVNCServer_IsWaiting(void)
{
   return __atomic_load_n(&gVNCWaiting, __ATOMIC_RELAXED);
}

void QELBackdoorPtr_Lock(void)
{
   QELSTAT_INC(QELBackdoorPtr_Lock);
   // The try serves only to keep uncontended calls out of the timer; without timing, a single
   // plain acquire does.
   if (QELSetting_StatsEnableTiming()) {
      if (MXUser_TryAcquireExclLock(qelBackdoorPtrLock)) {
         return;
      }
      QELSTAT_SCOPED_TIMER(QELBackdoorPtr_LockContention);
      MXUser_AcquireExclLock(qelBackdoorPtrLock);
      return;
   }
   MXUser_AcquireExclLock(qelBackdoorPtrLock);
}

void QELXlib_Lock(void)
{
   MXUser_AcquireRecLock(qelXlibLock);
   gXlib.nesting++;
}

void QELXlib_Unlock(bool flush)
{
   VERIFY(gXlib.nesting > 0);
   gXlib.nesting--;
   // Only the outermost unlock decides: at nesting 2 a flushing unlock just drops to 1, and if the
   // last one is non-flushing no hook runs. The hook runs with qelXlibLock held and nesting 0, so
   // a lock and unlock pair inside it reaches 0 again; inFlush stops that from calling the hook
   // recursively.
   if (gXlib.nesting == 0 && flush && !gXlib.flushSuppressed && !gXlib.inFlush) {
      gXlib.inFlush = true;
      gXlibFlush();
      gXlib.inFlush = false;
   }
   MXUser_ReleaseRecLock(qelXlibLock);
}

void QELXlib_UnlockFlush(void)
{
   QELXlib_Unlock(true);
}

void QELXlib_UnlockNoFlush(void)
{
   QELXlib_Unlock(false);
}

void QELXlib_SetFlushSuppressed(bool suppressed)
{
   gXlib.flushSuppressed = suppressed;
}

uint32_t QELXlib_Nesting(void)
{
   return gXlib.nesting;
}

QELXlibFlushFn QELXlib_SetFlushHook(QELXlibFlushFn fn)
{
   QELXlibFlushFn old = gXlibFlush;
   gXlibFlush = fn != nullptr ? fn : NoHostEvents;
   return old;
}
