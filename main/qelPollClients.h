// Main-loop poll clients and the 1 Hz poll of thread qel.
//
// A component registers its client once and later fires it, which queues the
// client's callback once on the main loop. Callbacks are stored XOR-masked
// with a random cookie and checked against the caller's on every firing.
// The 1 Hz poll runs only while one of its client bits is set.
#pragma once

#include <cstdint>

#include "main/qelMainLoop.h"

struct QELPollClient {
   uint8_t pending;  // cleared just before the callback runs
   uint8_t slot;     // 1..63, 0 = never registered
};

typedef void (*QELPollClientFn)(void);

enum QELPoll1HzBit : uint32_t {
   QELPOLL_1HZ_SCHEDULER = 0,
   QELPOLL_1HZ_GRAB = 1,
   QELPOLL_1HZ_SWBWINDOW = 2,
   QELPOLL_1HZ_RENDERMAIN = 3,
   QELPOLL_1HZ_REMOTEMGR = 4,
   QELPOLL_1HZ_VNCSERVER = 5,
   QELPOLL_1HZ_VNCCLIENT = 6,
   QELPOLL_1HZ_MACOS = 7,
   QELPOLL_1HZ_ISB = 9,
   QELPOLL_1HZ_MEMMGR = 10,
   QELPOLL_1HZ_ROLESERVERLINUX = 11,
   QELPOLL_1HZ_ROLESANDBOX = 12,
   QELPOLL_1HZ_STATSTIMING = 13,
};

void QELPoll_Init(void);
void QELPoll_Exit(void);
void QELPoll_Register(QELPollClient *client, QELPollClientFn callback);
bool QELPoll_Fire(QELPollClient *client, QELPollClientFn callback, uint32_t delayUS);
void QELPoll_Set1HzClient(uint32_t bit, bool on);
// Marks the poll module initialised (QEL_Init) or not (QEL_Exit).
void QELPoll_SetInitialised(bool on);

// Queues a plain main-loop callback through QELPoll_Callback: flags bit 0 =
// periodic, delay in µs; 0 on success, non-zero when no main loop exists.
int QELPollClients_Queue(uint32_t flags, QELLoopFn fn, void *clientData, uint64_t delayUS);
bool QELPollClients_Remove(uint32_t flags, QELLoopFn fn, void *clientData);

// Test seam over both calls above (and so over every firing): with a seam
// installed they go to it instead of the main loop. NULL removes it.
struct QELMainLoopSeam {
   int (*queue)(uint32_t flags, QELLoopFn fn, void *clientData, uint64_t delayUS);
   bool (*remove)(uint32_t flags, QELLoopFn fn, void *clientData);
};
void QELPollClients_SetSeamForTest(const QELMainLoopSeam *seam);

// The callback-invocation hook given to the main loop at early init.
void QELThread_PollFire(QELLoopFn fn, void *clientData);

// Introspection for tests.
uint32_t QELPoll_Get1HzMask(void);
bool QELPoll_Is1HzArmed(void);
uint32_t QELPoll_GetTicks(void);
uint64_t QELPoll_1HzCount(uint32_t bit);  // runs of a client bit
void QELPoll_Run1HzNow(void);             // one 1 Hz run, as the periodic callback does
