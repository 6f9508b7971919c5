// Main loop of thread qel: timer callbacks (once or periodic) queued from any
// thread, run by QELMainLoop_Run until its stop flag is set.
//
// A thin layer over the base library's Poll (main class, timer callbacks):
// flag bit 0 = periodic, delay in µs; the flags 0x22 are added to every call.
#pragma once

#include <atomic>
#include <cstdint>

typedef void (*QELLoopFn)(void *clientData);
typedef void (*QELLoopInvokeFn)(QELLoopFn fn, void *clientData);

void QELMainLoop_Init(QELLoopInvokeFn invoke);
void QELMainLoop_Exit(void);
bool QELMainLoop_IsInitialised(void);
// 0 on success, non-zero when the loop is not initialised.
int QELMainLoop_Callback(uint32_t flags, QELLoopFn fn, void *clientData, uint64_t delayUS);
bool QELMainLoop_Remove(uint32_t flags, QELLoopFn fn, void *clientData);
void QELMainLoop_Run(const volatile bool *stop);
