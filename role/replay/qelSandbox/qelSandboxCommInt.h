// State shared by the channel's source files.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/vthread.h"
#include "public/sandboxRegion.h"

struct QELSandboxCommState {
   int handle = -1;
   uint8_t *base = nullptr;
   uint64_t mappedSize = 0;
   uint64_t dataSize = 0;
   uint8_t *privateBuffer = nullptr;
   uint64_t privateSize = 0;
   int pipeIn = -1;
   int pipeOut = -1;

   VThreadID sbxThread = VTHREAD_INVALID_ID;
   std::atomic<int> sbxState{0};  // 0 none, 1 running, 2 stop requested
   MXUserSemaphore *sleepSignal = nullptr;
   std::atomic<bool> poweringOff{false};
   std::atomic<bool> logReady{false};  // the log ring may take lines

   // Liveness check.
   uint64_t lastProgress = 0;
   uint64_t probeTimeMS = 0;
   bool probeOutstanding = false;
   bool unresponsiveReported = false;

   // Thread sbx's wait results.
   uint64_t signals = 0;
   uint64_t etime = 0;
   uint64_t eintr = 0;
};

extern QELSandboxCommState gSbx;

inline QELSandboxHeader *QELSandboxComm_Header() { return reinterpret_cast<QELSandboxHeader *>(gSbx.base); }

// Log ring set-up and the lines kept from before it existed.
void QELSandboxCommLog_PowerOn(void);
void QELSandboxCommLog_PowerOff(void);
