// Worker threads "qel" and "svga" and the staged handshake with the main
// thread: 1 alive, 2 power on, 3 start, 4 stop, 5 power off, 6 exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "public/qelBuild.h"

struct QELThreadSem;

struct QELThread {
   const char *name;
   std::atomic<uint32_t> id;    // VThread id; VTHREAD_INVALID_ID when not created
   bool exists;
   QELThreadSem *threadSignal;  // main -> worker, one raise per stage released
   QELThreadSem *mainSignal;    // worker -> main, one raise per stage completed
   uint32_t released;           // written by main
   std::atomic<uint32_t> reached;  // written by the worker
   uint32_t seen;               // written by main
   struct MXUserRankLock *rankLock;  // held by the worker while it runs
   size_t stackSize;
};

extern QELThread gQELThreadQEL;
extern QELThread gQELThreadSVGA;

void QELThread_CreateThreads(void);
void QELThread_Go(QELThread *t, uint32_t stage);
void QELThread_GoQEL(uint32_t stage);
void QELThread_GoSVGA(uint32_t stage);
void QELThreadWaitFor(QELThread *t, uint32_t stage);
void QELThreadWaitAs(QELThread *t, uint32_t stage);
// The highest stage a handshake function takes (debug builds stop on more).
inline constexpr uint32_t kQELThreadLastStage = 7;
#if QEL_BUILD_DEBUG
// Stage names for the debug build's handshake log lines: 0 "invalid" ..
// 7 "destoyed", "unknown" above.
const char *QELThread_StageName(uint32_t stage);
#endif
void QEL_StartThreads(void);
void QELThread_StopThreads(void);
void QELThread_DestroyThreads(void);
void QELThread_RequestExit(void);
bool QELThread_ExitRequested(void);
bool QELThread_ThreadsCreated(void);
bool QELThread_IsQELThread(void);
bool QELThread_IsSVGAThread(void);
bool QELThread_SVGAThreadIsRunning(void);
bool QELThread_SVGAThreadIsSleeping(void);
void QELThread_WakeSVGA(void);
bool QELThread_HasWork(void);
// The threads' own "QEL powered on" flag (set by thread qel at the end of a
// successful power-on, cleared at power-off); one of three such flags, with
// the role main driver's and the component layer's.
void QELThread_SetQELPoweredOn(bool on);
bool QELThread_QELPoweredOn(void);
void QELThread_Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void QELThread_FullscreenRemoved(void);

// Thread-creation seam: tests make creation of a named thread fail.
void QELThread_SetCreateFailureForTest(const char *name);
// Number of times the svga thread went to sleep and woke (tests).
uint64_t QELThread_SVGASleepCount(void);
