#include "main/qelThreadLocks.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "main/qelAction.h"
#include "main/qelThread.h"
#include "platform/qelbase/panic.h"

namespace {

struct GLLock {
   std::mutex m;
   std::condition_variable cv;
   bool held = false;
   pthread_t owner{};
   int waiters = 0;
   uint64_t acquisitions = 0;
};
GLLock gGL;

std::mutex gHostEvents;
std::recursive_mutex gQEL;
thread_local int tQELDepth;

// Caller counted itself in `waiters`.
void TakeLocked(std::unique_lock<std::mutex> &lk)
{
   gGL.cv.wait(lk, [] { return !gGL.held; });
   gGL.waiters--;
   gGL.held = true;
   gGL.owner = pthread_self();
   gGL.acquisitions++;
}

}  // namespace

void QELSpineLock_Init(void) {}
void QELSpineLock_Exit(void) {}

void QELSpineLock_GL(void)
{
   std::unique_lock<std::mutex> lk(gGL.m);
   VERIFY(!(gGL.held && pthread_equal(gGL.owner, pthread_self())));
   if (!gGL.held) {
      gGL.held = true;
      gGL.owner = pthread_self();
      gGL.acquisitions++;
      return;
   }
   // Counted before asking, so that the svga thread's hand-over sees us.
   gGL.waiters++;
   if (!QELThread_IsSVGAThread()) {
      // The svga thread holds the lock for its whole loop: ask it to let go.
      lk.unlock();
      QELThread_PostActions(1u << QELACTION_DROP_GL_LOCK, false);
      lk.lock();
   }
   TakeLocked(lk);
}

void QELSpineLock_GLUnlock(void)
{
   {
      std::lock_guard<std::mutex> g(gGL.m);
      VERIFY(gGL.held && pthread_equal(gGL.owner, pthread_self()));
      gGL.held = false;
   }
   gGL.cv.notify_all();
}

bool QELSpineLock_GLIsHeld(void)
{
   std::lock_guard<std::mutex> g(gGL.m);
   return gGL.held && pthread_equal(gGL.owner, pthread_self());
}

void QELSpineLock_GLDrop(void)
{
   std::unique_lock<std::mutex> lk(gGL.m);
   VERIFY(gGL.held && pthread_equal(gGL.owner, pthread_self()));
   gGL.held = false;
   if (gGL.waiters > 0) {
      // Hand the lock over: wait until a waiter had it, then queue again.
      uint64_t seen = gGL.acquisitions;
      gGL.cv.notify_all();
      gGL.cv.wait(lk, [seen] { return gGL.acquisitions != seen; });
   }
   gGL.waiters++;
   TakeLocked(lk);
}

void QELSpineLock_HostEvents(void)
{
   gHostEvents.lock();
}

void QELSpineLock_HostEventsUnlock(void)
{
   gHostEvents.unlock();
}

void QELSpineLock_QEL(void)
{
   gQEL.lock();
   tQELDepth++;
}

void QELSpineLock_QELUnlock(void)
{
   VERIFY(tQELDepth > 0);
   tQELDepth--;
   gQEL.unlock();
}

bool QELSpineLock_QELIsHeld(void)
{
   return tQELDepth > 0;
}
