/*
 * Forwards main-loop callbacks to the base library's poll module in the main callback class.
 * Adding and removing OR in the same two flags, so caller flags 1 become 0x23 in both and a
 * removal can match.
 */
#include "main/qelPoll.h"

#include "platform/qelbase/poll.h"

namespace {

constexpr int kAddedFlags = POLL_FLAG_REMOVE_AT_POWEROFF | POLL_FLAG_LOOP_THREAD; // 0x22

}  // namespace

int QELPoll_Callback(uint32_t flags, QELPollCallbackFn callback, void *clientData, uint32_t type,
                     uint64_t delayUs)
{
   return Poll_Callback(POLL_CS_MAIN, int(flags) | kAddedFlags, callback, clientData,
                        static_cast<PollEventType>(type), int64_t(delayUs));
}

bool QELPoll_CallbackRemove(uint32_t flags, QELPollCallbackFn callback, void *clientData,
                            uint32_t type)
{
   return Poll_CallbackRemove(POLL_CS_MAIN, int(flags) | kAddedFlags, callback, clientData,
                              static_cast<PollEventType>(type));
}
