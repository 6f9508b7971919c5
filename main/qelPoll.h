// Main-loop callbacks on the qel thread (the base library's poll loop).
#pragma once

#include <cstdint>

typedef void (*QELPollCallbackFn)(void *clientData);

// Queues a callback in the main callback class (1) with the flags ORed with
// 0x22. Flag 1 makes it periodic; type 1 is a timer with delayUs in
// microseconds. Returns the base library's status (0 = success).
int QELPoll_Callback(uint32_t flags, QELPollCallbackFn callback, void *clientData, uint32_t type,
                     uint64_t delayUs);
// Removes a callback queued with the same flags, callback, data and type;
// true when one was removed.
bool QELPoll_CallbackRemove(uint32_t flags, QELPollCallbackFn callback, void *clientData,
                            uint32_t type);
