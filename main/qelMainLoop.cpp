/*
 * Hands timer callbacks to the base library's Poll, with gInit as the gate: it is set once Poll is
 * up and cleared before Poll goes down, so queueing outside that span returns an error.
 */
#include "main/qelMainLoop.h"

#include "platform/qelbase/poll.h"

namespace {

std::atomic<bool> gInit;

// Every callback of this program goes to the main class and runs on the
// loop's thread.
constexpr int kBaseFlags = POLL_FLAG_REMOVE_AT_POWEROFF | POLL_FLAG_LOOP_THREAD;

}  // namespace

void QELMainLoop_Init(QELLoopInvokeFn invoke)
{
   PollConfig cfg = {invoke};
   Poll_InitDefaultEx(&cfg);
   gInit.store(true);
}

void QELMainLoop_Exit(void)
{
   gInit.store(false);
   Poll_Exit();
}

bool QELMainLoop_IsInitialised(void)
{
   return gInit.load();
}

int QELMainLoop_Callback(uint32_t flags, QELLoopFn fn, void *clientData, uint64_t delayUS)
{
   if (!gInit.load()) {
      return POLL_ERR_NO_LOOP;
   }
   return Poll_Callback(POLL_CS_MAIN, (int)flags | kBaseFlags, fn, clientData, POLL_REALTIME,
                        (int64_t)delayUS);
}

bool QELMainLoop_Remove(uint32_t flags, QELLoopFn fn, void *clientData)
{
   // Class, base flags and type repeat those of QELMainLoop_Callback, so both calls describe the
   // same entry.
   return Poll_CallbackRemove(POLL_CS_MAIN, (int)flags | kBaseFlags, fn, clientData,
                              POLL_REALTIME);
}

void QELMainLoop_Run(const volatile bool *stop)
{
   Poll_Loop(true, stop, POLL_CS_MAIN);
}
