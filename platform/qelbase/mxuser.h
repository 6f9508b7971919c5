// Locks and semaphores with lock ranks.
//
// Ranks are checked in every build: a thread that takes a lock (also by try)
// whose rank is at or below the highest rank it already holds stops the process
// with "MXUser: rank violation: %s (%u) after %s (%u)" (taken, held). Rank 0 is
// never checked and never counts as held. Re-entering a recursive lock that the
// thread already holds is always allowed. After MXUser_SetInPanic nothing is
// checked any more.
//
// Rank locks hold no mutex: acquiring one only records its rank on the thread
// (a marker of where the thread stands in the hierarchy).
//
// Misuse stops the process too: releasing a lock that the thread does not hold,
// taking an exclusive lock twice on one thread, destroying a held lock. A try
// on an exclusive lock that the thread already holds just fails.
#pragma once

#include <cstdint>

typedef uint32_t MX_Rank;

struct MXUserExclLock;
struct MXUserRecLock;
struct MXUserRankLock;
struct MXUserSemaphore;
struct MXUserBinSemaphore;

extern "C" {
MXUserExclLock *MXUser_CreateExclLock(const char *name, MX_Rank rank);
void MXUser_AcquireExclLock(MXUserExclLock *lock);
bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
void MXUser_ReleaseExclLock(MXUserExclLock *lock);
void MXUser_DestroyExclLock(MXUserExclLock *lock); // NULL is ignored
bool MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock);

MXUserRecLock *MXUser_CreateRecLock(const char *name, MX_Rank rank);
void MXUser_AcquireRecLock(MXUserRecLock *lock);
bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
void MXUser_ReleaseRecLock(MXUserRecLock *lock);
void MXUser_DestroyRecLock(MXUserRecLock *lock);
bool MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock);
uint32_t MXUser_GetRecLockDepth(MXUserRecLock *lock); // of the calling thread

MXUserRankLock *MXUser_CreateRankLock(const char *name, MX_Rank rank);
void MXUser_AcquireRankLock(MXUserRankLock *lock);
void MXUser_ReleaseRankLock(MXUserRankLock *lock);
void MXUser_DestroyRankLock(MXUserRankLock *lock);
bool MXUser_IsCurThreadHoldingRankLock(MXUserRankLock *lock);

// Lock statistics are not collected; these keep the settings callers make,
// and the getters read them back (floor 0 and statistics enabled until set).
void MXUser_SetExclContentionRatioFloor(MXUserExclLock *lock, double floor);
void MXUser_SetRecContentionRatioFloor(MXUserRecLock *lock, double floor);
void MXUser_DisableExclStats(MXUserExclLock *lock);
double MXUser_GetExclContentionRatioFloor(const MXUserExclLock *lock);
double MXUser_GetRecContentionRatioFloor(const MXUserRecLock *lock);
bool MXUser_ExclStatsDisabled(const MXUserExclLock *lock);

void MXUser_SetInPanic(void);
bool MXUser_InPanic(void);
// Highest rank the calling thread holds (0 when none).
MX_Rank MXUser_CurThreadRank(void);

// Counting semaphores. Timed downs report whether the semaphore was taken;
// FALSE comes no earlier than the time-out.
MXUserSemaphore *MXUser_CreateSemaphore(const char *name, MX_Rank rank);
void MXUser_DestroySemaphore(MXUserSemaphore *sema);
void MXUser_UpSemaphore(MXUserSemaphore *sema);
void MXUser_DownSemaphore(MXUserSemaphore *sema);
bool MXUser_TryDownSemaphore(MXUserSemaphore *sema);
bool MXUser_TimedDownSemaphore(MXUserSemaphore *sema, uint64_t timeoutUS);
bool MXUser_TimedDownSemaphoreNS(MXUserSemaphore *sema, uint64_t timeoutNS);

// Binary semaphores: ups while the semaphore is already up collapse into one.
MXUserBinSemaphore *MXUser_CreateBinSemaphore(const char *name, MX_Rank rank);
void MXUser_DestroyBinSemaphore(MXUserBinSemaphore *sema);
void MXUser_UpBinSemaphore(MXUserBinSemaphore *sema);
void MXUser_DownBinSemaphore(MXUserBinSemaphore *sema);
bool MXUser_TryDownBinSemaphore(MXUserBinSemaphore *sema);
bool MXUser_TimedDownBinSemaphore(MXUserBinSemaphore *sema, uint64_t timeoutUS);
bool MXUser_TimedDownBinSemaphoreNS(MXUserBinSemaphore *sema, uint64_t timeoutNS);
}
