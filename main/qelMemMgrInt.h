// Memory manager internals shared by its source files (not for other modules).
#pragma once

#include <cstdint>

#include "main/qelMemMgr.h"
#include "main/qelMemMgrPools.h"
#include "platform/qelbase/log.h"

struct QELMMPool {
   uint32_t id;
   uint32_t parent; // QELMM_POOL_NONE = none; changed by up-front reservation
   uint32_t configuredParent;
   uint8_t strict;
   uint8_t directAllocAllowed;
   uint8_t align16;
   uint8_t reserveUpFront;
   uint8_t checkAtPowerOff;
   uint8_t checkAtExit;
   uint8_t underflowAllowed;
   uint8_t logLimitFailures;
   uint8_t active;
   uint64_t cookie;
   uint64_t limit;
   uint64_t childReserved;
   uint64_t activeSize;
   uint64_t activeCount;
   uint64_t maxSize;
   uint64_t reportedActiveSize;
   uint64_t reportedMaxSize;
   uint64_t reportedLimit;
   LogThrottle throttle;
};

enum QELMMState : uint32_t {
   QELMM_STATE_NONE = 0,
   QELMM_STATE_INITIALIZED = 1,
   QELMM_STATE_EXITED = 2,
};

struct QELMMGlobals {
   QELMMPool pools[QELMM_POOL_COUNT];
   uint32_t state;
   bool poweredOn;
   bool limitsExceeded;
   bool reportRegistered;
   bool frequencyClampLogged;
   uint64_t reportDelta;
   uint64_t totalSize;
   uint64_t totalMax;
   uint64_t overheadSize;
   uint64_t overheadMax;
   uint64_t numAllocations;
};

extern QELMMGlobals gQELMM;

// Records with the table's values and no cookie (what the manager uses
// before QELMemMgr_Init).
void QELMMInt_ResetPools(void);

// Counters are read without the lock (limit test, getters) and written under
// it; relaxed atomics keep both sides well defined.
static inline uint64_t QELMMInt_Load(const uint64_t *p)
{
   return __atomic_load_n(p, __ATOMIC_RELAXED);
}
static inline uint32_t QELMMInt_Load32(const uint32_t *p)
{
   return __atomic_load_n(p, __ATOMIC_RELAXED);
}
static inline void QELMMInt_Store(uint64_t *p, uint64_t v)
{
   __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

// "qelMemMgr.writeLock": exists between QELMemMgr_Init and QELMemMgr_Exit.
void QELMMInt_LockCreate(void);
void QELMMInt_LockDestroy(void);
bool QELMMInt_LockExists(void);
void QELMMInt_Lock(void);
void QELMMInt_Unlock(void);
bool QELMMInt_LockHeld(void);

static inline bool QELMMInt_Accounting(void)
{
   return __atomic_load_n(&gQELMM.state, __ATOMIC_ACQUIRE) == QELMM_STATE_INITIALIZED;
}

// Limit test of allocSize from pool up the parent chain; the failing pool
// or QELMM_POOL_NONE.
uint32_t QELMMInt_LimitTest(QELMMPoolId pool, uint64_t allocSize);

// Writes the report; the caller may already hold the lock.
void QELMMInt_DumpPoolsWithDelta(uint64_t delta);

// Debug-build warning that becomes a leak panic with qel.memMgr.panicOnLeak.
void QELMMInt_LeakWarning(const char *poolName, const char *fmt, const char *what);
