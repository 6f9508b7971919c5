// Locks keep their owner's VThread id; every thread keeps the list of ranked
// locks it holds so that an acquisition can be checked against the highest.
#include "platform/qelbase/mxuser.h"

#include "platform/qelbase/panic.h"
#include "platform/qelbase/vthread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace {

enum class Kind { Excl, Rec, Rank };

// Common head of the three lock types. The held list stores pointers to it, so a lock must stay
// allocated while a thread has it listed.
struct LockHeader {
   Kind kind;
   // Ranks must rise strictly in the order a thread takes its locks. Rank 0 means unranked: such a
   // lock is neither checked nor listed.
   MX_Rank rank;
   char name[64];
   // Statistics settings: kept for the caller, no statistics are gathered.
   double contentionRatioFloor;
   bool statsDisabled;
};

constexpr int kMaxHeld = 64;

struct Held {
   const LockHeader *lock;
};

// Entries 0 to tNumHeld - 1 are in use, in no fixed order once PopHeld has filled a gap. Being
// thread-local, the list needs no lock. The initial-exec model reaches it at a fixed offset from
// the thread pointer, with no call into the dynamic loader that could allocate.
__attribute__((tls_model("initial-exec"))) thread_local Held tHeld[kMaxHeld];
__attribute__((tls_model("initial-exec"))) thread_local int tNumHeld;

// Once set, rank checks are skipped, a release by a non-owner is ignored and a held lock may be
// destroyed, so that cleanup during a panic does not raise another one for these reasons.
std::atomic<bool> gInPanic{false};

void InitHeader(LockHeader *h, Kind kind, const char *name, MX_Rank rank)
{
   h->kind = kind;
   h->rank = rank;
   // A name longer than 63 characters is cut, and null becomes an empty name.
   snprintf(h->name, sizeof h->name, "%s", name ? name : "");
}

// Scans the whole list because locks may be released in any order, so the last entry need not be
// the highest. Null means the thread holds no ranked lock.
const LockHeader *HighestHeld()
{
   const LockHeader *top = nullptr;
   for (int i = 0; i < tNumHeld; i++) {
      if (top == nullptr || tHeld[i].lock->rank > top->rank) {
         top = tHeld[i].lock;
      }
   }
   return top;
}

// Called before blocking on the mutex, so a wrong order is reported even when it would not have
// deadlocked this time.
void CheckRank(const LockHeader *h)
{
   if (h->rank == 0 || gInPanic.load(std::memory_order_relaxed)) {
      return;
   }
   const LockHeader *top = HighestHeld();
   // Equal ranks fail too: holding rank 20, a thread may take 21 but neither 20 nor 10. Two locks
   // of one rank therefore cannot be nested.
   if (top != nullptr && h->rank <= top->rank) {
      Panic("MXUser: rank violation: %s (%u) after %s (%u)\n", h->name, h->rank, top->name,
            top->rank);
   }
}

void PushHeld(const LockHeader *h)
{
   if (h->rank == 0) {
      return;
   }
   // Checked before the write, as index kMaxHeld is already past the end of tHeld.
   if (tNumHeld == kMaxHeld) {
      Panic("MXUser: %s: thread holds too many ranked locks\n", h->name);
   }
   tHeld[tNumHeld++].lock = h;
}

void PopHeld(const LockHeader *h)
{
   if (h->rank == 0) {
      return;
   }
   // Searches from the newest entry, since locks are mostly released in reverse order. A lock that
   // is not listed is ignored.
   for (int i = tNumHeld - 1; i >= 0; i--) {
      if (tHeld[i].lock == h) {
         // The last entry fills the gap: removing A from {A, B, C} leaves {C, B}.
         tHeld[i] = tHeld[--tNumHeld];
         return;
      }
   }
}

// Turns a relative timeout into a point on the monotonic clock. With tv_nsec at 800,000,000 and a
// timeout of 1,500,000,000 ns, ns is 1,300,000,000, so tv_sec grows by 1 + 1 and tv_nsec becomes
// 300,000,000. Taking the remainder first keeps the sum from overflowing for any timeout.
void AbsDeadline(uint64_t timeoutNS, struct timespec *ts)
{
   clock_gettime(CLOCK_MONOTONIC, ts);
   uint64_t ns = static_cast<uint64_t>(ts->tv_nsec) + timeoutNS % 1000000000ULL;
   ts->tv_sec += static_cast<time_t>(timeoutNS / 1000000000ULL + ns / 1000000000ULL);
   ts->tv_nsec = static_cast<long>(ns % 1000000000ULL);
}

void InitMonotonicCond(pthread_cond_t *cond)
{
   pthread_condattr_t attr;
   pthread_condattr_init(&attr);
   // Must be the clock AbsDeadline reads. A condition variable uses the realtime clock by default,
   // and a monotonic deadline would then lie far in the past.
   pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
   pthread_cond_init(cond, &attr);
   pthread_condattr_destroy(&attr);
}

constexpr VThreadID kNoOwner = 0;

} // namespace

struct MXUserExclLock {
   LockHeader h;
   pthread_mutex_t mutex;
   // Written only by the thread that has the mutex, but read by others without it, hence atomic.
   // Relaxed order is enough: a thread sees its own id here only if it stored it itself, and any
   // other value just means "not me".
   std::atomic<VThreadID> owner;
};

struct MXUserRecLock {
   LockHeader h;
   pthread_mutex_t mutex;
   std::atomic<VThreadID> owner;
   // Number of acquisitions not yet released. It needs no atomic because it is touched only after
   // owner has been found, or set, to be the caller.
   uint32_t depth; // owner only
};

struct MXUserRankLock {
   LockHeader h;
};

namespace {

// The parts the exclusive and the recursive lock share.
template <typename Lock>
Lock *NewMutexLock(Kind kind, const char *name, MX_Rank rank)
{
   // The zeroed memory also gives the recursive depth and the statistics settings their starting
   // values. Null is passed on to the creator's caller when memory runs out.
   auto *l = static_cast<Lock *>(calloc(1, sizeof(Lock)));
   if (l == nullptr) {
      return nullptr;
   }
   InitHeader(&l->h, kind, name, rank);
   pthread_mutex_init(&l->mutex, nullptr);
   l->owner.store(kNoOwner);
   return l;
}

// False for a release by a thread that does not hold the lock while in panic.
template <typename Lock>
bool CheckReleaser(Lock *l)
{
   if (l->owner.load(std::memory_order_relaxed) != VThreadBase_CurID()) {
      if (gInPanic.load(std::memory_order_relaxed)) {
         return false;
      }
      Panic("MXUser: %s: released by a thread that does not hold it\n", l->h.name);
   }
   return true;
}

// The owner is cleared while the mutex is still held. After the unlock another thread could
// already have stored its id, and this store would wipe it out.
template <typename Lock>
void UnlockOwned(Lock *l)
{
   PopHeld(&l->h);
   l->owner.store(kNoOwner, std::memory_order_relaxed);
   pthread_mutex_unlock(&l->mutex);
}

// Null is accepted. The lock must be free unless a panic is under way.
template <typename Lock>
void DestroyMutexLock(Lock *l)
{
   if (l == nullptr) {
      return;
   }
   if (l->owner.load() != kNoOwner && !gInPanic.load()) {
      Panic("MXUser: %s: destroyed while held\n", l->h.name);
   }
   pthread_mutex_destroy(&l->mutex);
   free(l);
}

// Answers for the calling thread alone: false says nothing about whether another thread has the
// lock.
template <typename Lock>
bool HeldByCaller(Lock *l)
{
   return l != nullptr && l->owner.load(std::memory_order_relaxed) == VThreadBase_CurID();
}

}  // namespace

struct MXUserSemaphore {
   char name[64];
   MX_Rank rank;
   pthread_mutex_t mutex;
   pthread_cond_t cond;
   uint64_t count;
   bool binary;
};

// Exclusive --------------------------------------------------------------

extern "C" MXUserExclLock *MXUser_CreateExclLock(const char *name, MX_Rank rank)
{
   return NewMutexLock<MXUserExclLock>(Kind::Excl, name, rank);
}

extern "C" void MXUser_AcquireExclLock(MXUserExclLock *l)
{
   VThreadID self = VThreadBase_CurID();
   // A second lock of the plain mutex by its owner would hang, so it is turned into a panic that
   // names the lock.
   if (l->owner.load(std::memory_order_relaxed) == self) {
      Panic("MXUser: %s: exclusive lock taken twice by one thread\n", l->h.name);
   }
   CheckRank(&l->h);
   pthread_mutex_lock(&l->mutex);
   l->owner.store(self, std::memory_order_relaxed);
   PushHeld(&l->h);
}

// False when anyone has the lock, the caller included. The rank rule applies although the call
// never blocks, so an attempt out of order panics instead of returning false.
extern "C" bool MXUser_TryAcquireExclLock(MXUserExclLock *l)
{
   VThreadID self = VThreadBase_CurID();
   if (l->owner.load(std::memory_order_relaxed) == self) {
      return false;
   }
   CheckRank(&l->h);
   if (pthread_mutex_trylock(&l->mutex) != 0) {
      return false;
   }
   l->owner.store(self, std::memory_order_relaxed);
   PushHeld(&l->h);
   return true;
}

extern "C" void MXUser_ReleaseExclLock(MXUserExclLock *l)
{
   if (CheckReleaser(l)) {
      UnlockOwned(l);
   }
}

extern "C" void MXUser_DestroyExclLock(MXUserExclLock *l)
{
   DestroyMutexLock(l);
}

extern "C" bool MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *l)
{
   return HeldByCaller(l);
}

// Recursive --------------------------------------------------------------

extern "C" MXUserRecLock *MXUser_CreateRecLock(const char *name, MX_Rank rank)
{
   return NewMutexLock<MXUserRecLock>(Kind::Rec, name, rank);
}

extern "C" void MXUser_AcquireRecLock(MXUserRecLock *l)
{
   VThreadID self = VThreadBase_CurID();
   // Re-entry skips the rank check, which would otherwise reject the lock against its own entry in
   // the held list. The list keeps one entry however deep the nesting.
   if (l->owner.load(std::memory_order_relaxed) == self) {
      l->depth++;
      return;
   }
   CheckRank(&l->h);
   pthread_mutex_lock(&l->mutex);
   l->owner.store(self, std::memory_order_relaxed);
   l->depth = 1;
   PushHeld(&l->h);
}

extern "C" bool MXUser_TryAcquireRecLock(MXUserRecLock *l)
{
   VThreadID self = VThreadBase_CurID();
   if (l->owner.load(std::memory_order_relaxed) == self) {
      // Counts as a full acquisition and needs its own release.
      l->depth++;
      return true;
   }
   CheckRank(&l->h);
   if (pthread_mutex_trylock(&l->mutex) != 0) {
      return false;
   }
   l->owner.store(self, std::memory_order_relaxed);
   l->depth = 1;
   PushHeld(&l->h);
   return true;
}

extern "C" void MXUser_ReleaseRecLock(MXUserRecLock *l)
{
   // CheckReleaser comes first so that a thread without the lock never changes the depth. After
   // three acquisitions the depth goes 3, 2, 1, 0 and the mutex is unlocked on the third release.
   if (CheckReleaser(l) && --l->depth == 0) {
      UnlockOwned(l);
   }
}

extern "C" void MXUser_DestroyRecLock(MXUserRecLock *l)
{
   DestroyMutexLock(l);
}

extern "C" bool MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *l)
{
   return HeldByCaller(l);
}

extern "C" uint32_t MXUser_GetRecLockDepth(MXUserRecLock *l)
{
   // The depth is read only when the caller is the owner, which keeps it from racing with another
   // thread's changes.
   return MXUser_IsCurThreadHoldingRecLock(l) ? l->depth : 0;
}

// Rank markers -----------------------------------------------------------

extern "C" MXUserRankLock *MXUser_CreateRankLock(const char *name, MX_Rank rank)
{
   auto *l = static_cast<MXUserRankLock *>(calloc(1, sizeof(MXUserRankLock)));
   if (l != nullptr) {
      InitHeader(&l->h, Kind::Rank, name, rank);
   }
   return l;
}

// There is no mutex behind a marker: it never blocks and several threads may hold the same one. It
// only puts its rank on the thread's list, so that later acquisitions are checked against it.
extern "C" void MXUser_AcquireRankLock(MXUserRankLock *l)
{
   CheckRank(&l->h);
   PushHeld(&l->h);
}

extern "C" void MXUser_ReleaseRankLock(MXUserRankLock *l)
{
   PopHeld(&l->h);
}

extern "C" bool MXUser_IsCurThreadHoldingRankLock(MXUserRankLock *l)
{
   // Markers have no owner field, so the held list is the only record. A marker of rank 0 is not
   // entered there and is reported as not held.
   for (int i = 0; i < tNumHeld; i++) {
      if (tHeld[i].lock == &l->h) {
         return true;
      }
   }
   return false;
}

extern "C" void MXUser_DestroyRankLock(MXUserRankLock *l)
{
   free(l);
}

extern "C" void MXUser_SetExclContentionRatioFloor(MXUserExclLock *l, double floor)
{
   l->h.contentionRatioFloor = floor;
}

extern "C" void MXUser_SetRecContentionRatioFloor(MXUserRecLock *l, double floor)
{
   l->h.contentionRatioFloor = floor;
}

extern "C" void MXUser_DisableExclStats(MXUserExclLock *l)
{
   l->h.statsDisabled = true;
}

extern "C" double MXUser_GetExclContentionRatioFloor(const MXUserExclLock *l)
{
   return l->h.contentionRatioFloor;
}

extern "C" double MXUser_GetRecContentionRatioFloor(const MXUserRecLock *l)
{
   return l->h.contentionRatioFloor;
}

extern "C" bool MXUser_ExclStatsDisabled(const MXUserExclLock *l)
{
   return l->h.statsDisabled;
}

extern "C" void MXUser_SetInPanic(void)
{
   gInPanic.store(true);
}

extern "C" bool MXUser_InPanic(void)
{
   return gInPanic.load();
}

// A lock taken next must have a rank above this value, or rank 0. The result is 0 when no ranked
// lock is held.
extern "C" MX_Rank MXUser_CurThreadRank(void)
{
   const LockHeader *top = HighestHeld();
   return top == nullptr ? 0 : top->rank;
}

// Semaphores -------------------------------------------------------------

namespace {

MXUserSemaphore *NewSema(const char *name, MX_Rank rank, bool binary)
{
   auto *s = static_cast<MXUserSemaphore *>(calloc(1, sizeof(MXUserSemaphore)));
   if (s == nullptr) {
      return nullptr;
   }
   snprintf(s->name, sizeof s->name, "%s", name ? name : "");
   s->rank = rank;
   s->binary = binary;
   pthread_mutex_init(&s->mutex, nullptr);
   InitMonotonicCond(&s->cond);
   return s;
}

void FreeSema(MXUserSemaphore *s)
{
   if (s != nullptr) {
      pthread_cond_destroy(&s->cond);
      pthread_mutex_destroy(&s->mutex);
      free(s);
   }
}

void Up(MXUserSemaphore *s)
{
   pthread_mutex_lock(&s->mutex);
   // A binary semaphore stops at 1, so two ups in a row let only one down through; a counting one
   // lets two through.
   if (!s->binary || s->count == 0) {
      s->count++;
   }
   pthread_cond_signal(&s->cond);
   pthread_mutex_unlock(&s->mutex);
}

void Down(MXUserSemaphore *s)
{
   pthread_mutex_lock(&s->mutex);
   // Tested in a loop because a wait can end without a signal, and because another thread can take
   // the count before the woken one gets the mutex back.
   while (s->count == 0) {
      pthread_cond_wait(&s->cond, &s->mutex);
   }
   s->count--;
   pthread_mutex_unlock(&s->mutex);
}

bool TryDown(MXUserSemaphore *s)
{
   pthread_mutex_lock(&s->mutex);
   bool got = s->count != 0;
   if (got) {
      s->count--;
   }
   pthread_mutex_unlock(&s->mutex);
   return got;
}

bool TimedDown(MXUserSemaphore *s, uint64_t timeoutNS)
{
   struct timespec deadline;
   // Computed before the mutex is taken, so time spent waiting for the mutex counts against the
   // timeout.
   AbsDeadline(timeoutNS, &deadline);
   pthread_mutex_lock(&s->mutex);
   while (s->count == 0) {
      // The deadline is absolute on the monotonic clock, so spurious wake-ups
      // and signals never shorten the wait.
      if (pthread_cond_timedwait(&s->cond, &s->mutex, &deadline) == ETIMEDOUT && s->count == 0) {
         pthread_mutex_unlock(&s->mutex);
         return false;
      }
   }
   s->count--;
   pthread_mutex_unlock(&s->mutex);
   return true;
}

uint64_t UsToNs(uint64_t us)
{
   // A product that would overflow is replaced by UINT64_MAX / 2 ns, roughly 292 years, instead of
   // wrapping to a short wait. An ordinary 2,500 us becomes 2,500,000 ns.
   return us > UINT64_MAX / 1000 ? UINT64_MAX / 2 : us * 1000;
}

} // namespace

struct MXUserBinSemaphore {
   MXUserSemaphore s;
};

extern "C" MXUserSemaphore *MXUser_CreateSemaphore(const char *name, MX_Rank rank)
{
   return NewSema(name, rank, false);
}
extern "C" void MXUser_DestroySemaphore(MXUserSemaphore *s)
{
   FreeSema(s);
}
extern "C" void MXUser_UpSemaphore(MXUserSemaphore *s)
{
   Up(s);
}
extern "C" void MXUser_DownSemaphore(MXUserSemaphore *s)
{
   Down(s);
}
extern "C" bool MXUser_TryDownSemaphore(MXUserSemaphore *s)
{
   return TryDown(s);
}
extern "C" bool MXUser_TimedDownSemaphore(MXUserSemaphore *s, uint64_t timeoutUS)
{
   return TimedDown(s, UsToNs(timeoutUS));
}
extern "C" bool MXUser_TimedDownSemaphoreNS(MXUserSemaphore *s, uint64_t timeoutNS)
{
   return TimedDown(s, timeoutNS);
}

extern "C" MXUserBinSemaphore *MXUser_CreateBinSemaphore(const char *name, MX_Rank rank)
{
   return reinterpret_cast<MXUserBinSemaphore *>(NewSema(name, rank, true));
}
extern "C" void MXUser_DestroyBinSemaphore(MXUserBinSemaphore *b)
{
   if (b != nullptr) {
      FreeSema(&b->s);
   }
}
extern "C" void MXUser_UpBinSemaphore(MXUserBinSemaphore *b)
{
   Up(&b->s);
}
extern "C" void MXUser_DownBinSemaphore(MXUserBinSemaphore *b)
{
   Down(&b->s);
}
extern "C" bool MXUser_TryDownBinSemaphore(MXUserBinSemaphore *b)
{
   return TryDown(&b->s);
}
extern "C" bool MXUser_TimedDownBinSemaphore(MXUserBinSemaphore *b, uint64_t timeoutUS)
{
   return TimedDown(&b->s, UsToNs(timeoutUS));
}
extern "C" bool MXUser_TimedDownBinSemaphoreNS(MXUserBinSemaphore *b, uint64_t timeoutNS)
{
   return TimedDown(&b->s, timeoutNS);
}
