// The three big process locks as the spine uses them: glLock (the renderer
// lock, handed over by the svga thread through the DropGLLock action),
// qelHostEventsLock and the recursive qelLock, taken in that order.
//
// Thin forms over the runtime core's ranked locks (QELGL_Lock, qelHostEventsLock,
// QEL_Lock); QELSpineLock_Init creates the locks and fills glLock's hooks
// (is-svga-thread, post DropGLLock).
#pragma once

void QELSpineLock_Init(void);
void QELSpineLock_Exit(void);

// glLock. A thread other than svga that finds it taken posts DropGLLock
// (action 3) with wake-up, then waits.
void QELSpineLock_GL(void);
void QELSpineLock_GLUnlock(void);
bool QELSpineLock_GLIsHeld(void);  // by the calling thread
// Handler of DropGLLock (caller holds glLock): lets every thread that waits
// for the lock have it once, then takes it back.
void QELSpineLock_GLDrop(void);

void QELSpineLock_HostEvents(void);
void QELSpineLock_HostEventsUnlock(void);

void QELSpineLock_QEL(void);
void QELSpineLock_QELUnlock(void);
bool QELSpineLock_QELIsHeld(void);

// RAII forms for local scopes.
struct QELSpineGLScope {
   QELSpineGLScope() { QELSpineLock_GL(); }
   ~QELSpineGLScope() { QELSpineLock_GLUnlock(); }
   QELSpineGLScope(const QELSpineGLScope &) = delete;
   QELSpineGLScope &operator=(const QELSpineGLScope &) = delete;
};
struct QELSpineQELScope {
   QELSpineQELScope() { QELSpineLock_QEL(); }
   ~QELSpineQELScope() { QELSpineLock_QELUnlock(); }
   QELSpineQELScope(const QELSpineQELScope &) = delete;
   QELSpineQELScope &operator=(const QELSpineQELScope &) = delete;
};
