// Threads of the base layer: named threads with small integer ids.
//
// Every thread gets an id on first use (VThreadBase_CurID): small integers
// from 1 in order of first use, never reused within the process (0 and
// VTHREAD_INVALID_ID are never an id). Names come from VThread_Init (the calling thread) or from
// the create calls; an unnamed thread is called "vthread-<id>".
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t VThreadID;
enum : VThreadID { VTHREAD_INVALID_ID = 0xFFFFFFFFu };

typedef void (*VThreadStartFn)(void *data);

extern "C" {
// Names the calling thread (the process's main thread calls it first).
void VThread_Init(const char *name);
VThreadID VThreadBase_CurID(void);
// The calling thread's name (valid while the thread runs).
const char *VThread_CurName(void);
void VThread_SetName(const char *name);

// Starts a thread; stackBytes 0 takes the default. On success *out is its id.
bool VThread_CreateThreadWithStack(VThreadStartFn start, void *data, const char *name,
                                   size_t stackBytes, VThreadID *out);
bool VThread_CreateThread(VThreadStartFn start, void *data, const char *name, VThreadID *out);
// Waits for the thread to end and releases it. Unknown ids are ignored.
void VThread_DestroyThread(VThreadID id);
// On the process's main thread: ends the process in order with status 0
// (exit handlers run). On any other thread: ends that thread.
[[noreturn]] void VThread_ExitThread(int status);
// Nice value of the calling thread (-20..19); false when refused.
bool VThread_SetThreadPriority(int priority);
// True when the calling thread is the process's first thread.
bool VThread_IsMainThread(void);
}
