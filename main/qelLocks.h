// The process's global ranked locks and their wrappers.
//
// All are base-library locks with a rank; a thread takes them in increasing
// rank only. The ones used together: glLock (1260), then qelHostEventsLock
// (1270), then qelLock (1310), then qelInputLock (1400). A shadow lock (rank
// one below its lock) is taken only by the wrappers, just before its lock,
// so that contenders queue on a plain exclusive lock.
//
// QELLocks_Init creates the 21 locks before any thread is started;
// QELLocks_Exit destroys them in the same order after all threads ended and
// clears every handle.
#pragma once

#include <cstdint>
#include <span>

#include "platform/qelbase/mxuser.h"

extern MXUserRecLock *qelLock;
extern MXUserExclLock *qelShadowLock;
extern MXUserRankLock *qelShadowRankLock;
extern MXUserExclLock *glLock;
extern MXUserExclLock *glShadowLock;
extern MXUserRecLock *qelSocketLock;
extern MXUserExclLock *qelInputLock;
extern MXUserExclLock *qelScreenBufferLock;
extern MXUserExclLock *qelHostEventsLock;
extern MXUserRecLock *qelXlibLock;
extern MXUserExclLock *KeyboardLock;
extern MXUserExclLock *QVNCClientLock;
extern MXUserRecLock *QVNCServerLock;
extern MXUserExclLock *QVNCServerShadowLock;
extern MXUserRankLock *QVNCServerShadowRankLock;
extern MXUserExclLock *qelBackdoorPtrLock;
extern MXUserExclLock *qelCursorPosLock;
extern MXUserExclLock *qelRemoteMgrConsoleLock;
extern MXUserExclLock *qelGuestStatsLock;
extern MXUserExclLock *qelStatsTelemetryLock;
extern MXUserRecLock *bigUserLevelLock;

enum QELLockKind : uint8_t {
   QEL_LOCK_EXCLUSIVE,
   QEL_LOCK_RECURSIVE,
   QEL_LOCK_RANK,
};

// One row of the lock table, in creation order; handle points at the global.
struct QELLockInfo {
   const char *name;
   QELLockKind kind;
   MX_Rank rank;
   void **handle;
};

void QELLocks_Init(void);
void QELLocks_Exit(void);
std::span<const QELLockInfo> QELLocks_Table(void);

// qelLock: a try first; on contention queue on qelShadowLock. Released with
// QEL_Unlock (MXUser_ReleaseRecLock).
void QEL_Lock(void);
void QEL_Unlock(void);
// qelLock exists and the calling thread holds it.
bool QEL_IsLocked(void);

// glLock, normally held by the svga thread for its whole loop. A thread that
// finds it taken asks the svga thread to let it go (action DropGLLock) and
// waits; the svga thread itself just waits.
void QELGL_Lock(void);
void QELGL_Unlock(void);

// What QELGL_Lock needs from the worker threads and actions. Function
// pointers, filled by the thread module at start-up (tests fill their own):
//   isSvgaThread    TRUE on the svga thread. NULL: no thread is the svga
//                   thread.
//   postDropGLLock  posts action 3 (DropGLLock) with wake-up, so that the svga
//                   thread releases glLock at its next action drain and takes
//                   it again with QELGL_Lock. NULL: nothing is posted.
struct QELGLLockHooks {
   bool (*isSvgaThread)(void);
   void (*postDropGLLock)(void);
};
// Installs the hooks (copied); NULL clears them.
void QELGL_SetHooks(const QELGLLockHooks *hooks);

void QVNCServer_Lock(void);
void QVNCServer_Unlock(void);
// TRUE while a QVNCServer_Lock is blocked on QVNCServerLock.
bool QVNCServer_IsWaiting(void);

// Takes qelBackdoorPtrLock; the caller releases it with MXUser_ReleaseExclLock.
void QELBackdoorPtr_Lock(void);

// Host window-system lock with its nesting count. The last unlock (nesting
// 1 -> 0) with the flush flag runs the host-event flush hook once, unless
// flushing is suppressed or a flush is already running.
void QELXlib_Lock(void);
void QELXlib_Unlock(bool flush);
void QELXlib_UnlockFlush(void);
void QELXlib_UnlockNoFlush(void);
void QELXlib_SetFlushSuppressed(bool suppressed);
uint32_t QELXlib_Nesting(void);
// The host-event hook run by a flushing unlock (none in this program; tests
// install one). Returns the previous hook.
typedef void (*QELXlibFlushFn)(void);
QELXlibFlushFn QELXlib_SetFlushHook(QELXlibFlushFn fn);
