// The input core's record, shared by the core and the source module.
#pragma once

#include "input/qelInput.h"
#include "main/qelPollClients.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/pooledList.h"

// Everything the core shares with the source module sits in this one record: the source table, and
// two queues that each have their own pool, lock and count.
struct QELInputCore {
   uint8_t powered;
   PooledLinkPool *spareRecordPool;
   PooledLinkPool *incomingPool;
   PooledLinkPool *outgoingPool;
   MXUserExclLock *incomingLock;
   PooledLinkList incomingQueue;
   uint32_t incomingCount;
   QELPollClient drainClient;
   MXUserExclLock *outgoingLock;
   PooledLinkList outgoingQueue;
   uint32_t outgoingCount;
   QELInputSource *pointerSource;
   QELInputSource *keyboardSource;
   QELInputSource *convertedPointerSource;
   QELInputState currentStates[QELINPUT_NUM_SOURCES];
   uint8_t slotInUse[QELINPUT_NUM_SOURCES];
   QELInputSource sources[QELINPUT_NUM_SOURCES];
   // Read and changed under drainLock; while it is set, the drain callback returns without
   // touching the queues.
   uint8_t drainQuiesced;
   MXUserExclLock *drainLock;
};

extern QELInputCore gQELInput;

// qelInputLock, counted in the statistics configuration.
void QELInput_Lock(void);
void QELInput_Unlock(void);
