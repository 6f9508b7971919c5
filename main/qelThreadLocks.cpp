/*
 * Forwards each lock call to the runtime core and adds two pieces: the hooks through which a
 * waiting thread asks svga to let go, and the unlock-and-relock that answers them. The hooks go in
 * only after the locks exist and come out before the locks are destroyed.
 */
#include "main/qelThreadLocks.h"

#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"

namespace {

// Turns the action number into a mask bit, so action 3 posts 0x8.
void PostDropGLLock(void)
{
   QELThread_PostActions(1u << QELACTION_DROP_GL_LOCK, false);
}

const QELGLLockHooks kHooks = {QELThread_IsSVGAThread, PostDropGLLock};

}  // namespace

void QELSpineLock_Init(void)
{
   QELLocks_Init();
   QELGL_SetHooks(&kHooks);
}

void QELSpineLock_Exit(void)
{
   QELGL_SetHooks(nullptr);
   QELLocks_Exit();
}

void QELSpineLock_GL(void)
{
   QELGL_Lock();
}

void QELSpineLock_GLUnlock(void)
{
   QELGL_Unlock();
}

bool QELSpineLock_GLIsHeld(void)
{
   // The null test comes first, so asking before the locks exist gives false.
   return glLock != nullptr && MXUser_IsCurThreadHoldingExclLock(glLock);
}

void QELSpineLock_GLDrop(void)
{
   // A contender queued behind glLock's shadow lock gets glLock in between.
   QELGL_Unlock();
   QELGL_Lock();
}

void QELSpineLock_HostEvents(void)
{
   MXUser_AcquireExclLock(qelHostEventsLock);
}

void QELSpineLock_HostEventsUnlock(void)
{
   MXUser_ReleaseExclLock(qelHostEventsLock);
}

void QELSpineLock_QEL(void)
{
   QEL_Lock();
}

void QELSpineLock_QELUnlock(void)
{
   QEL_Unlock();
}

bool QELSpineLock_QELIsHeld(void)
{
   return QEL_IsLocked();
}
