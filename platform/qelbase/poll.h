// The poll loop: timers, periodic callbacks, descriptor callbacks and
// callbacks posted from any thread, run one at a time on the thread that
// runs Poll_Loop.
//
//    Poll_Callback(POLL_CS_MAIN, 0, Fn, data, POLL_REALTIME, 1000);  // once, in 1 ms
//    Poll_Callback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Tick, data, POLL_REALTIME, 1000000);
//    Poll_Callback(POLL_CS_MAIN, POLL_FLAG_READ, OnFd, data, POLL_DEVICE, fd);
//    Poll_Loop(true, &stop, POLL_CS_MAIN);  // until stop becomes true
//
// Types: POLL_REALTIME (1): info is a delay in microseconds (0 = as soon as the
// loop runs); due timers run in deadline order, ties in registration order.
// POLL_DEVICE (2): info is a file descriptor; the callback runs when it is
// readable - once, unless POLL_FLAG_PERIODIC keeps it (then the callback must
// consume what made it readable).
// A periodic timer is re-armed, delay after its run began, before it runs, so
// that it may remove itself.
//
// Any thread may add or remove callbacks at any time, also from inside a
// callback; adding wakes the loop (an eventfd). The stop flag is read after
// every callback and every wake-up. Removal matches (class, flags, function,
// client data, type) and removes the oldest match.
#pragma once

#include <cstdint>

typedef void (*PollerFunction)(void *clientData);
// Runs one callback; installed with Poll_InitDefaultEx to wrap every callback.
typedef void (*PollInvokeHook)(PollerFunction fn, void *clientData);

typedef uint32_t PollClassSet;
enum : PollClassSet {
   POLL_CS_MAIN = 1,
};

enum PollEventType : int {
   POLL_REALTIME = 1,
   POLL_DEVICE = 2,
};

enum : int {
   POLL_FLAG_PERIODIC = 0x01,
   POLL_FLAG_REMOVE_AT_POWEROFF = 0x02, // kept for matching; Poll_Exit removes everything
   POLL_FLAG_READ = 0x08,               // POLL_DEVICE: wait for readable (the default)
   POLL_FLAG_WRITE = 0x10,              // POLL_DEVICE: wait for writable instead
   POLL_FLAG_LOOP_THREAD = 0x20,        // kept for matching; every callback runs on the loop thread
};

// Results of Poll_Callback.
enum : int {
   POLL_OK = 0,
   POLL_ERR_BAD_ARG = 1,
   POLL_ERR_NO_LOOP = 2,
};

struct PollConfig {
   PollInvokeHook invoke; // NULL: call the callback directly
};

extern "C" {
// Sets the loop up (again after Poll_Exit). Callbacks added before any init
// set up a loop without hook.
void Poll_InitDefaultEx(const PollConfig *config);
void Poll_InitDefault(void);
// Runs callbacks of the class set on the calling thread. With loop TRUE it
// returns once *stop is true; with loop FALSE after one round (one wait and
// what was due). stop may be NULL with loop FALSE.
void Poll_Loop(bool loop, const volatile bool *stop, PollClassSet classSet);
int Poll_Callback(PollClassSet classSet, int flags, PollerFunction fn, void *clientData,
                  PollEventType type, int64_t info);
bool Poll_CallbackRemove(PollClassSet classSet, int flags, PollerFunction fn, void *clientData,
                         PollEventType type);
// Wakes the loop so that it rechecks its stop flag.
void Poll_Wakeup(void);
// Drops every callback and releases the loop's descriptor.
void Poll_Exit(void);
}
